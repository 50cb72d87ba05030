// What the OpenDSS writer reads and fills, the bus index and maps it looks
// buses up in, and its lowering of a network.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/table/flat_table.hpp"
#include "dist/collect/findings.hpp"
#include "dist/collect/loss_report.hpp"
#include "dist/emit/lower.hpp"
#include "dist/format/dss/extras.hpp"
#include "dist/model/network.hpp"

namespace kelvane::dist::format::dss {

using emit::BusLabels;
using emit::BusVoltages;

// The OpenDSS bus index: the distinct ASCII-lower-cased ids of the buses
// (those of the bus table first, in the order they first appear there), of
// the sources and of the elements' ends, each with the last bus of the
// table that has it and the phase-to-neutral voltage estimate reachable
// from the voltage sources. A key views the id of the tables it was made
// from (which must outlive the index) or a text the index holds.
struct DssBusIndex {
  static constexpr std::uint32_t kNoBus = ~std::uint32_t{0};
  static constexpr std::uint32_t kNoKey = ~std::uint32_t{0};
  std::vector<std::string_view> keys;
  // Per key: its size and, for a key of at most eight bytes, its folded
  // word (else 0), so that a lookup compares a short key without its text.
  struct Word {
    std::uint64_t word;
    std::size_t size;
  };
  std::vector<Word> words;
  // The keys' numbers by their folded hashes.
  core::table::RecordIndex index;
  // Per key: its place in the bus table, or kNoBus.
  std::vector<std::uint32_t> bus;
  // Per key: whether its text holds nothing an OpenDSS bus id cannot
  // carry.
  std::vector<char> bare;
  // Per row of the bus table: the number of its key.
  std::vector<std::uint32_t> key_of_bus;
  // Per key: the estimate, when `has_estimate` is set.
  std::vector<double> estimate;
  std::vector<char> has_estimate;
  // The texts of keys no id holds as they are.
  std::deque<std::string> made;
  // Per line, then per switch: the numbers of the keys of its two ends.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> branch_keys;

  // The number of the key of an id, ASCII case aside, or kNoKey.
  std::uint32_t find(std::string_view id) const;
};
DssBusIndex dss_bus_index(const model::MulticonductorNetworkTables& t);

struct DssWriteSettings {
  std::int32_t load_band_in_force = 1;
  double load_vmin_pu = 0.0;
  double load_vmax_pu = 2.0;
};

// What the OpenDSS writer reads and fills.
struct DssWriteContext {
  DssWriteSettings settings;
  std::optional<std::string> buscoords_file;
  std::optional<std::string> span_source;
  collect::Findings findings;
  std::string script;
  // Extra artifacts: relative file name and bytes.
  std::vector<std::pair<std::string, std::string>> artifacts;
  // The buses by lower-cased id: the index of the tables written, or when
  // there is none, the three maps.
  std::optional<DssBusIndex> bus_index;
  BusLabels grounded_by_bus;
  BusLabels terminals_by_bus;
  BusVoltages voltage_estimate_by_bus;
  // What the script loses beyond the notes above, counted per element kind
  // and field; rendered after them.
  collect::LossReport losses;
};

// The OpenDSS bus maps: grounded and terminal lists by bus key, and the
// phase-to-neutral voltage estimates reachable from the voltage sources.
struct DssBusMaps {
  BusLabels grounded;
  BusLabels terminals;
  BusVoltages voltage_estimates;
};
DssBusMaps dss_bus_maps(const model::MulticonductorNetworkTables& t);
// The maps of an index made from `t`.
DssBusMaps dss_bus_maps(const DssBusIndex& index, const model::MulticonductorNetworkTables& t);

// The writer of a script into its context.
using ScriptWriter = void (*)(DssWriteContext& ctx, const model::MulticonductorNetwork& network);
// Renders the network with `write` into `out`, its losses into `losses`.
void lower_with(ScriptWriter write, const model::MulticonductorNetwork& network,
                const emit::DistWriteOptions& options, emit::LoweredOutput& out,
                collect::LossReport& losses);
// Renders the network with this folder's writer.
void lower_script(const model::MulticonductorNetwork& network,
                  const emit::DistWriteOptions& options, emit::LoweredOutput& out,
                  collect::LossReport& losses);

}  // namespace kelvane::dist::format::dss
