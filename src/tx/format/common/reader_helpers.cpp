/*
 * Looks buses up by id and judges a parsed network as a whole. The two lookups go through a
 * BusIndex of positions in the bus list, so the index must be built from that same list: an id it
 * lacks, or a position past the list's end, is quietly treated as unknown.
 */
#include "tx/format/common/reader_helpers.hpp"

#include <cmath>

#include "tx/format/registry/format_rows.hpp"

namespace kelvane::tx::format {

void set_bus_type_by_id(std::vector<network::Bus>& buses, const BusIndex& index,
                        network::BusNumber id, network::BusType type) {
  if (index.empty()) return;
  auto it = index.find(id);
  if (it == index.end() || it->second >= buses.size()) return;
  network::Bus& bus = buses[it->second];
  if (bus.kind == network::BusType::isolated) return;
  bus.kind = type;
}

double bus_base_kv_by_id(const std::vector<network::Bus>& buses, const BusIndex& index,
                         network::BusNumber id) {
  if (index.empty()) return 0.0;
  auto it = index.find(id);
  if (it == index.end() || it->second >= buses.size()) return 0.0;
  return buses[it->second].base_kv;
}

std::optional<network::GeoMeta> infer_coordinate_space(const std::vector<network::Bus>& buses) {
  bool located = false;
  bool outside = false;
  for (const network::Bus& b : buses) {
    if (!b.location) continue;
    located = true;
    // The limits themselves count as inside: x = 180 with y = 90 stays geographic, while x = 180.5
    // does not. One bus outside decides for the whole network.
    if (std::fabs(b.location->x) > 180 || std::fabs(b.location->y) > 90) outside = true;
  }
  if (!located) return std::nullopt;
  network::GeoMeta meta;
  if (outside) {
    meta.space = network::UnknownSpace{};
  } else {
    meta.space = network::GeographicSpace{};
  }
  return meta;
}

std::optional<TxError> check_case_not_empty(const network::BalancedNetwork& net,
                                            std::string_view label) {
  if (!net->buses->empty()) return std::nullopt;
  if (net->detailed_connectivity) {
    const network::DetailedConnectivity& d = net->detailed_connectivity->get();
    if (!d.dc_nodes.empty() || !d.dc_grounds.empty() || !d.dc_lines.empty() ||
        !d.dc_switches.empty()) {
      return std::nullopt;
    }
    // Voltage levels count only for source formats that hold a case in them; from other formats, a
    // network with levels but no buses or DC equipment is refused.
    if (voltage_levels_hold_a_case(net->source_format) && !d.voltage_levels.empty()) {
      return std::nullopt;
    }
  }
  return TxError::format_read(std::string(label), "case has no buses or DC equipment");
}

}  // namespace kelvane::tx::format
