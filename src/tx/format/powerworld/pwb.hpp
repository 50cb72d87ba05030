// PowerWorld binary cases (.pwb): the header checks and the record probes
// that test one byte offset for one record layout. Layout notes are in
// FORMAT.md beside this file.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "core/table/text_hasher.hpp"
#include "tx/collect/findings.hpp"
#include "tx/network/network.hpp"
#include "tx/network/records.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::powerworld::pwb {

inline constexpr std::string_view kLabel = "PowerWorld .pwb";

// The vintage word of an accepted header, or the refusal. Also runs the gate
// over the leading 64 KiB (two bus records must decode there).
TxResult<std::uint64_t> check_header(std::string_view bytes);

// A probe's rejection reason.
struct Reject {
  std::string_view reason;
};

template <class T>
using Probe = std::variant<T, Reject>;

using KnownBuses = std::unordered_set<std::uint32_t>;
using BusNameIndex = core::table::TextHashMap<std::uint32_t>;

struct ShortString {
  std::string_view text;
  std::size_t end = 0;
};
Probe<ShortString> read_short_string(std::string_view bytes, std::size_t at);

struct FixedId {
  std::string_view text;
  std::size_t end = 0;
};
Probe<FixedId> read_fixed_capacity_id(std::string_view bytes, std::size_t at);

struct BusRecord {
  network::Bus bus;
  std::optional<network::Shunt> shunt;
  std::uint32_t flags = 0;
  std::size_t end = 0;
};
// `vintage` selects the location block (425 and 537).
Probe<BusRecord> probe_bus_record(std::string_view bytes, std::size_t o, std::uint64_t vintage);

struct GeneratorRecord {
  network::Generator generator;
  std::size_t end = 0;
};
Probe<GeneratorRecord> read_generator_values(std::string_view bytes, std::size_t v);
Probe<GeneratorRecord> probe_generator_presence_layout(std::string_view bytes, std::size_t o,
                                                       const KnownBuses& known);
Probe<GeneratorRecord> probe_generator_separator_layout(std::string_view bytes, std::size_t o,
                                                        const KnownBuses& known);
// Device layout; `status_tail` chooses the variant.
Probe<GeneratorRecord> probe_generator_device_layout(std::string_view bytes, std::size_t o,
                                                     const KnownBuses& known, bool status_tail);

struct BranchRecord {
  network::Branch branch;
  std::uint16_t flags = 0;
  std::size_t end = 0;
};
// The step-up transformer layout anchored at o, else the regular layout.
Probe<BranchRecord> probe_branch_record(std::string_view bytes, std::size_t o,
                                        const KnownBuses& known, const BusNameIndex& names);

struct LoadRecord {
  network::Load load;
  std::size_t end = 0;
};
Probe<LoadRecord> probe_load_record(std::string_view bytes, std::size_t s, const KnownBuses& known);

struct ShuntRecord {
  network::Shunt shunt;
  std::size_t end = 0;
};
Probe<ShuntRecord> probe_shunt_record(std::string_view bytes, std::size_t s,
                                      const KnownBuses& known);

// The work budget of one read, shared by all its attempts: probes tried
// (spent above 128,000,000), records accepted, weighted (spent above
// 16,000,000), and the memory the accepted records hold (spent above
// 1 GiB, so hostile bytes cannot make the search hold gigabytes). All
// saturate. Each operation answers whether it is spent.
struct SearchBudget {
  std::uint64_t probes = 0;
  std::uint64_t cost = 0;
  std::uint64_t bytes = 0;
  std::uint64_t probe_limit = 128'000'000;
  std::uint64_t cost_limit = 16'000'000;
  std::uint64_t byte_limit = std::uint64_t{1} << 30;
  bool probe();
  bool probes_spent() const;
  bool add_cost(std::uint64_t n);
  bool cost_spent() const;
  bool retain(std::uint64_t bytes);
  bool bytes_spent() const;
};

// The network of one candidate chain, validated.
TxResult<network::BalancedNetwork> assemble_network(std::optional<std::string_view> name,
                                                    std::vector<network::Bus> buses,
                                                    std::vector<network::Load> loads,
                                                    std::vector<network::Shunt> shunts,
                                                    std::vector<network::Branch> branches,
                                                    std::vector<network::Generator> generators);

// Reads a binary case ("powerworld-pwb"): header checks, then up to four
// searches for the table chain under one budget.
TxResult<network::BalancedNetwork> read_pwb(std::string_view bytes,
                                            std::optional<std::string_view> case_name,
                                            collect::FindingCollector& findings);
// The same under a given budget (its limits), for tests of exhaustion.
TxResult<network::BalancedNetwork> read_pwb(std::string_view bytes,
                                            std::optional<std::string_view> case_name,
                                            collect::FindingCollector& findings,
                                            SearchBudget budget);

// Reading the bytes of a record.

// Whether n bytes starting at `at` lie inside the bytes.
inline bool fits(std::string_view b, std::size_t at, std::size_t n) {
  return at <= b.size() && n <= b.size() - at;
}

// Little-endian words.
template <class T>
T load_le(std::string_view b, std::size_t at) {
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    v |= static_cast<T>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}
inline std::uint8_t u8(std::string_view b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]);
}
inline std::uint16_t u16(std::string_view b, std::size_t at) {
  return load_le<std::uint16_t>(b, at);
}
inline std::uint32_t u32(std::string_view b, std::size_t at) {
  return load_le<std::uint32_t>(b, at);
}
inline std::uint64_t u64(std::string_view b, std::size_t at) {
  return load_le<std::uint64_t>(b, at);
}
inline std::int32_t i32(std::string_view b, std::size_t at) {
  return static_cast<std::int32_t>(u32(b, at));
}
inline double f32(std::string_view b, std::size_t at) {
  return static_cast<double>(std::bit_cast<float>(u32(b, at)));
}
inline double f64(std::string_view b, std::size_t at) {
  return std::bit_cast<double>(u64(b, at));
}

inline bool printable(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
  return true;
}

}  // namespace kelvane::tx::format::powerworld::pwb
