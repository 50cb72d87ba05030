// LinDist3Flow instances: a linearised three-phase distribution power flow
// (fixed dispatch) or optimal power flow, built from a multiconductor OPF
// instance by preparing its network, rebuilding the instance over the
// prepared network and compiling the model: component checks, costs and
// objective, the conductor topology and the coefficient reference. Every
// check reports a coded finding; the first error finding refuses the build.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "dist/lindist3flow/prepare.hpp"
#include "prob/instance/instances.hpp"

namespace kelvane::prob::instance {

namespace lindist3flow {

using dist::lindist3flow::LinDist3FlowUnsupportedPolicy;
using LinDist3FlowPreparationKind = dist::lindist3flow::PreparationActionKind;
using LinDist3FlowPreparationAction = dist::lindist3flow::PreparationAction;

enum class LinDist3FlowReferencePolicy : std::uint8_t {
  automatic = 0,       // "auto"
  explicit_point = 1,  // "explicit"
  source_propagated = 2
};
std::string_view policy_text(LinDist3FlowReferencePolicy policy);
std::optional<LinDist3FlowReferencePolicy> reference_policy_from_text(std::string_view text);

struct LinDist3FlowBuildOptions {
  LinDist3FlowReferencePolicy reference_policy = LinDist3FlowReferencePolicy::automatic;
  LinDist3FlowUnsupportedPolicy unsupported = LinDist3FlowUnsupportedPolicy::Reject;
  bool require_neutral_provenance = false;
  friend bool operator==(const LinDist3FlowBuildOptions&,
                         const LinDist3FlowBuildOptions&) = default;
};

// The CamelCase name findings use ("CapacitorLowered"); the snake_case
// reported name is dist::lindist3flow::text.
std::string_view kind_message_name(LinDist3FlowPreparationKind kind);

// A node: (bus id, terminal) as the network writes them.
using NodeName = std::pair<std::string, std::string>;

struct LinDist3FlowConductor {
  std::string line;
  NodeName parent;
  NodeName child;
  std::size_t source_line_row = 0;
  std::size_t conductor_position = 0;
  bool reversed = false;
  friend bool operator==(const LinDist3FlowConductor&, const LinDist3FlowConductor&) = default;
};

struct LinDist3FlowTopology {
  std::vector<NodeName> nodes;
  std::vector<LinDist3FlowConductor> conductors;
  std::vector<NodeName> roots;
  std::vector<std::vector<NodeName>> conductor_islands;
  bool meshed = false;
  friend bool operator==(const LinDist3FlowTopology&, const LinDist3FlowTopology&) = default;
};

enum class ReferenceProvenance : std::uint8_t { initial_point = 0, source_propagated = 1 };
std::string_view provenance_text(ReferenceProvenance provenance);

struct ReferenceVoltage {
  std::string bus;
  std::string terminal;
  double magnitude = 0.0;
  double angle = 0.0;
  friend bool operator==(const ReferenceVoltage&, const ReferenceVoltage&) = default;
};

struct LinDist3FlowReference {
  std::vector<ReferenceVoltage> reference_voltages;
  ReferenceProvenance reference_provenance = ReferenceProvenance::source_propagated;
  friend bool operator==(const LinDist3FlowReference&, const LinDist3FlowReference&) = default;
};

using Findings = std::vector<core::diagnostic::Diagnostic>;

// What the model compiler gives back; it never fails.
struct BuilderResult {
  Findings findings;
  std::optional<LinDist3FlowTopology> topology;
  std::optional<LinDist3FlowReference> reference;
  bool neutral_kron_provenance = false;
  bool prepared = false;
  std::uint8_t reference_provenance = 2;  // 0 initial point, 1 source propagated, 2 none
  std::vector<NodeName> roots;
  std::vector<std::vector<NodeName>> conductor_islands;
};

BuilderResult build_lindist3flow_instance(
    const McAcOpfInstance& prepared_base, const LinDist3FlowBuildOptions& options,
    const std::vector<LinDist3FlowPreparationAction>& actions);

// The phases of the compiler, each appending to `findings`.
void check_components(const McAcOpfInstance& prepared_base, const LinDist3FlowBuildOptions& options,
                      const std::vector<LinDist3FlowPreparationAction>& actions, Findings& findings,
                      bool& neutral_kron_provenance);
std::optional<LinDist3FlowTopology> build_topology(const MulticonductorNetwork& network,
                                                   Findings& findings);
std::optional<LinDist3FlowReference> build_reference(const McAcOpfInstance& prepared_base,
                                                     const LinDist3FlowTopology& topology,
                                                     LinDist3FlowReferencePolicy policy,
                                                     Findings& findings);

// A finding of the entry's own severity; the target is kept only when it is
// 1 to 8192 bytes without NUL.
core::diagnostic::Diagnostic finding(const core::diagnostic::DiagnosticInfo& entry,
                                     std::string_view message,
                                     std::optional<std::string> target = std::nullopt);

}  // namespace lindist3flow

struct LinDist3FlowOpfInstance {
  McAcOpfInstance base;
  lindist3flow::LinDist3FlowBuildOptions options;
  McAcOpfInstance prepared_base;
  std::vector<lindist3flow::LinDist3FlowPreparationAction> preparation_actions;
  lindist3flow::Findings findings;
  lindist3flow::LinDist3FlowTopology topology;
  lindist3flow::LinDist3FlowReference reference;
  bool neutral_kron_provenance = false;
  bool prepared = false;

  // Everything else is derived from the stored base and options.
  friend bool operator==(const LinDist3FlowOpfInstance& a, const LinDist3FlowOpfInstance& b) {
    return a.base == b.base && a.options == b.options;
  }
};

struct LinDist3FlowPfInstance {
  LinDist3FlowOpfInstance formulation;  // in fixed-dispatch form
  friend bool operator==(const LinDist3FlowPfInstance&, const LinDist3FlowPfInstance&) = default;
};

namespace lindist3flow {

Result<LinDist3FlowOpfInstance> new_lindist3flow_opf_instance(McAcOpfInstance base,
                                                              LinDist3FlowBuildOptions options);
Result<LinDist3FlowPfInstance> new_lindist3flow_pf_instance(McAcOpfInstance base,
                                                            LinDist3FlowBuildOptions options);
// A stored power-flow formulation becomes the instance when it is in
// fixed-dispatch form.
Result<LinDist3FlowPfInstance> check_fixed_dispatch(LinDist3FlowOpfInstance formulation);
// Every generator states finite nominal P/Q, or equal per-channel bounds.
core::error::Status check_fixed_generators(const dist::model::MulticonductorNetworkTables& tables);

}  // namespace lindist3flow

}  // namespace kelvane::prob::instance
