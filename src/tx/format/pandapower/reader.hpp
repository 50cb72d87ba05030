// The pandapower JSON reader: a `pandapowerNet` document into a network.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "tx/collect/findings.hpp"
#include "tx/format/pandapower/table.hpp"
#include "tx/network/network.hpp"

namespace kelvane::tx::format::pandapower {

// The element kinds a cost row prices, in their map order.
enum class CostElement : std::uint8_t { Gen, ExtGrid, Sgen };
using CostMap = std::map<std::pair<CostElement, std::uint64_t>, network::GenCost>;
using ResultPowers = std::unordered_map<std::uint64_t, std::pair<double, double>>;

TxResult<CostMap> read_poly_cost(const NetworkMap& map, collect::FindingCollector& findings);
TxResult<CostMap> read_pwl_cost(const NetworkMap& map, collect::FindingCollector& findings);
TxResult<ResultPowers> read_result_powers(const NetworkMap& map, std::string_view name);

// Line, transformer and DC line rows; `base` is the network's MVA base.
TxResult<network::Branch> convert_line(
    const PandapowerTable& t, std::size_t row, const BusMap& buses,
    const std::vector<network::Bus>& list,
    const std::unordered_map<network::BusNumber, std::size_t>& pos, double base, double f_hz);
struct TrafoRow {
  network::Branch branch;
  bool unsupported_tap = false;
};
TxResult<TrafoRow> convert_trafo(const PandapowerTable& t, std::size_t row, const BusMap& buses,
                                 const std::vector<network::Bus>& list,
                                 const std::unordered_map<network::BusNumber, std::size_t>& pos,
                                 double base, bool has_tap_changer_type);
TxResult<network::Hvdc> convert_dcline(const PandapowerTable& t, std::size_t row,
                                       const BusMap& buses);

// Reads a document into a validated network; warnings go to the collector.
TxResult<network::BalancedNetwork> read_json(std::string_view text,
                                             std::optional<std::string_view> fallback_name,
                                             collect::FindingCollector& findings);

}  // namespace kelvane::tx::format::pandapower
