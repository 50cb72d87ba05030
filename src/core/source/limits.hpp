// Byte budgets of a source and the bounds of referenced names.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvane::core::source {

inline constexpr std::string_view kPrimaryBytesVar = "KELVANE_MAX_PRIMARY_BYTES";
inline constexpr std::string_view kReferencedBytesVar = "KELVANE_MAX_REFERENCED_BYTES";
inline constexpr std::uint64_t kDefaultByteLimit = 1073741824;           // 2^30
inline constexpr std::uint64_t kMaxAllocation = 9223372036854775807ULL;  // largest allocation
inline constexpr std::uint64_t kMaxReferencedFiles = 4096;
inline constexpr std::size_t kMaxReferencedNameBytes = 4096;
inline constexpr std::size_t kMaxNameComponents = 64;
inline constexpr std::size_t kMaxListingEntries = 4096;
inline constexpr std::size_t kMaxMemoryNameBytes = 65536;
// The largest byte count that one read or write call is asked to move.
inline constexpr std::size_t kMaxIoChunk = 2147483647;

// Reads a byte count written as ASCII digits only (no sign, no blanks, leading
// zeros allowed), between 1 and kMaxAllocation. Returns nothing otherwise.
std::optional<std::uint64_t> parse_byte_count(std::string_view value);

}  // namespace kelvane::core::source
