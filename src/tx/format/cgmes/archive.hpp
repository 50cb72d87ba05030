// ZIP archives of CGMES profile sets: a census of end records before the
// archive reader runs, consistency checks on what it found and per-entry
// refusals before any entry is inflated in full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/zip/zip.hpp"
#include "tx/format/cgmes/profile_set.hpp"

namespace kelvane::tx::format::cgmes {

inline constexpr std::size_t kMaxEndRecords = 8;
inline constexpr std::size_t kMaxArchiveEntries = 4096;
inline constexpr std::uint64_t kMaxExpansionRatio = 200;

TxError entry_read_error(std::size_t index, std::string_view archive, std::string_view reason);
TxError decompress_error(std::string_view entry, std::string_view reason);
enum class InflateFailure { Stream = 0, Reservation = 1, Short = 2, Long = 3 };
TxError inflate_error(std::string_view archive, std::string_view entry, std::uint64_t declared,
                      InflateFailure kind, std::uint64_t inflated, std::string_view reason);

struct EntryRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::size_t index = 0;
};
// From `cursor` on, the first adjacent pair of the sorted ranges whose later
// range starts before the earlier one ends (the index of the earlier range),
// advancing the cursor past the pairs looked at.
std::optional<std::size_t> next_overlapping_entry(const std::vector<EntryRange>& sorted,
                                                  std::size_t& cursor);

TxResult<core::zip::Archive> cgmes_open_archive(std::string_view archive_name,
                                                std::string_view bytes);

std::optional<TxError> read_profile_archive(std::string_view archive_name, std::string_view bytes,
                                            CgmesAdmission& admission);

}  // namespace kelvane::tx::format::cgmes
