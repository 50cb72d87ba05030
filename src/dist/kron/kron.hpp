// Neutral Kron reduction: under the assumption that every neutral is held at
// ground potential, at most one neutral terminal per bus is eliminated from
// every line code (Schur complement of the series impedance), element and
// bus, and every change is reported. The input network is never changed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/json/value.hpp"
#include "dist/error/dist_error.hpp"
#include "dist/model/network.hpp"

namespace kelvane::dist::kron {

struct KronOptions {
  // Bus id (matched ignoring ASCII case) to the terminal to treat as its
  // neutral.
  std::map<std::string, std::string, std::less<>> neutral_overrides;
  // Treat a neutral that is not grounded as ideally grounded instead of
  // refusing.
  bool allow_forced_ideal_ground = false;
};

struct KronNeutralBus {
  std::string bus;
  std::string neutral_terminal;
  std::uint64_t source_position = 0;
  // Forced to ideal ground ("forced_ideal") rather than listed in the bus's
  // grounded terminals ("perfect").
  bool forced = false;
  bool operator==(const KronNeutralBus&) const = default;
};

struct KronLinecodeRecovery {
  std::string linecode;
  std::string source_linecode;
  std::uint64_t eliminated_position = 0;
  std::vector<std::uint64_t> retained_positions;
  std::vector<double> k_re;
  std::vector<double> k_im;
  bool operator==(const KronLinecodeRecovery&) const = default;
};

struct KronAction {
  std::string component;
  std::string action;
  model::Extras details;
  static KronAction bare(std::string component, std::string_view action) {
    return {std::move(component), std::string(action), {}};
  }
  bool operator==(const KronAction&) const = default;
};

struct KronReport {
  std::vector<KronNeutralBus> buses;
  std::vector<KronLinecodeRecovery> recoveries;
  std::vector<KronAction> actions;
  std::vector<core::diagnostic::Diagnostic> findings;
};

struct KronLinePlan {
  bool neutral_present = false;
  std::size_t neutral_position = 0;
  std::size_t line_index = 0;
  std::size_t line_code_index = 0;
};

struct KronResult {
  model::MulticonductorNetwork network;
  KronReport report;
};

// The reduced copy and its report, or DistError KronReduction.
DistResult<KronResult> reduce_neutrals(const model::MulticonductorNetwork& network,
                                       const KronOptions& options);

// The rewriting steps; each returns a failure message or nothing.
using StepFailure = std::optional<std::string>;
StepFailure reduce_linecodes(model::MulticonductorNetworkTables& t,
                             const std::vector<KronLinePlan>& plan, KronReport& report);
StepFailure rewrite_element_terminals(model::MulticonductorNetworkTables& t, KronReport& report);
StepFailure rewrite_bus_terminals(model::MulticonductorNetworkTables& t, KronReport& report);
void prune_terminal_conventions(model::MulticonductorNetworkTables& t,
                                const std::vector<KronNeutralBus>& buses);

// Positions 0..n-1 without p.
std::vector<std::size_t> retained_positions(std::size_t n, std::size_t p);
// Entry (a, b) = m[positions[a]][positions[b]]; the positions must lie in m.
model::Matrix select_submatrix(const model::Matrix& m, const std::vector<std::size_t>& positions);

// Position of the label in the map, none when absent; a failure message when
// it occurs more than once.
struct NeutralPosition {
  std::optional<std::size_t> position;
  StepFailure failure;
};
NeutralPosition find_neutral_position(const model::TerminalMap& map, std::string_view label,
                                      std::string_view context);

// The JSON records of the report and of the stored entry.
core::json::Value bus_records_json(const std::vector<KronNeutralBus>& buses);
core::json::Value recoveries_json(const std::vector<KronLinecodeRecovery>& recoveries);
core::json::Value actions_json(const std::vector<KronAction>& actions);
void put_details(core::json::Value::Object& object, const model::Extras& details);
core::json::Value method_json();
// {"actions", "buses", "method", "recoveries"}.
core::json::Value report_json(const KronReport& report);

}  // namespace kelvane::dist::kron
