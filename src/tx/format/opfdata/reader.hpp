// Reading an OPFData sample: the document's tables checked against each
// other and turned into a balanced network carrying the solved state, beside
// the solved quantities, the solver's initial generator values and the
// reported objective. Quantities leave per unit for MW and MVAr, angles
// leave radians for degrees.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/opfdata/document.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::opfdata {

inline constexpr std::string_view kFormatLabel = "DeepMind OPFData JSON";

// One list per quantity, in table order (branches: lines, then
// transformers).
struct OpfDataSolution {
  std::vector<double> bus_voltage_magnitude;    // per unit
  std::vector<double> bus_voltage_angle;        // degrees
  std::vector<double> branch_from_active_flow;  // MW
  std::vector<double> branch_from_reactive_flow;
  std::vector<double> branch_to_active_flow;
  std::vector<double> branch_to_reactive_flow;
  std::vector<double> generator_active_power;  // MW
  std::vector<double> generator_reactive_power;
  std::vector<double> initial_generator_active_power;  // MW
  std::vector<double> initial_generator_reactive_power;
  std::vector<double> initial_generator_voltage_setpoint;  // per unit
  double objective = 0.0;                                  // the document's units
};

struct OpfDataRead {
  network::BalancedNetwork network;
  OpfDataSolution solution;
};

// The format reader: findings go to `findings` as they arise (and stay there
// when a later step fails).
TxResult<OpfDataRead> opfdata_read(std::string_view text, std::optional<std::string_view> name,
                                   collect::FindingCollector& findings);

struct OperatingPointRead {
  OpfDataSolution solution;
  network::BalancedNetwork network;
  std::vector<core::diagnostic::Diagnostic> findings;
};
// The read for the solution road: network named "opfdata", findings without
// spans.
TxResult<OperatingPointRead> read_for_operating_point(std::string_view text);

// The registered text reader: the network alone.
TxResult<network::BalancedNetwork> read_case(std::string_view text,
                                             std::optional<std::string_view> name,
                                             collect::FindingCollector& findings);

// The checks and builders, each a failure of the format or nothing.
using Check = std::optional<TxError>;
Check check_edge_table(std::string_view table, const Indices& senders, const Indices& receivers,
                       std::size_t feature_rows, std::size_t bus_count);
Check check_solution_edges(std::string_view table, const Indices& grid_senders,
                           const Indices& grid_receivers, const SolutionBranchEdges& solution,
                           std::size_t bus_count);
TxResult<std::vector<network::BusNumber>> resolve_links(std::string_view table,
                                                        const LinkEdges& links,
                                                        std::size_t node_rows,
                                                        std::size_t bus_count);
void report_unknown_fields(std::string_view path, const Extra& extra,
                           collect::FindingCollector& findings);

// Walks the bus rows: each call yields the next bus, nothing at the end, or
// the invalid bus type failure.
class BusRows {
 public:
  BusRows(const Rows<4>& grid, const Rows<2>& solution) : grid_(grid), solution_(solution) {}
  TxResult<std::optional<network::Bus>> next_bus();

 private:
  const Rows<4>& grid_;
  const Rows<2>& solution_;
  std::size_t position_ = 0;
};

}  // namespace kelvane::tx::format::opfdata
