/*
 * Prepares a multiconductor OPF instance for the LinDist3Flow model, compiles it, and turns error
 * findings into a refusal. The compiler itself only collects findings;
 * new_lindist3flow_opf_instance decides which of them end the build. A power flow takes the same
 * path after its base is put into fixed-dispatch form, and check_fixed_dispatch tests that form on
 * a formulation that already exists. The unprepared base is kept beside the prepared one, because
 * instances are compared by base and options.
 */
#include "prob/instance/lindist3flow.hpp"

#include <cmath>

#include "core/diagnostic/codes.hpp"

namespace kelvane::prob::instance::lindist3flow {

namespace codes = core::diagnostic::codes;
using core::error::Error;

std::string_view policy_text(LinDist3FlowReferencePolicy policy) {
  switch (policy) {
    case LinDist3FlowReferencePolicy::automatic:
      return "auto";
    case LinDist3FlowReferencePolicy::explicit_point:
      return "explicit";
    case LinDist3FlowReferencePolicy::source_propagated:
      return "source_propagated";
  }
  return "auto";
}

// Inverts policy_text by trying each policy, so the two cannot drift apart, but a new policy must
// be added to this list. The match is exact: "auto" is found, "Auto" is not.
std::optional<LinDist3FlowReferencePolicy> reference_policy_from_text(std::string_view text) {
  for (auto p :
       {LinDist3FlowReferencePolicy::automatic, LinDist3FlowReferencePolicy::explicit_point,
        LinDist3FlowReferencePolicy::source_propagated})
    if (policy_text(p) == text) return p;
  return std::nullopt;
}

std::string_view provenance_text(ReferenceProvenance provenance) {
  return provenance == ReferenceProvenance::initial_point ? "initial_point" : "source_propagated";
}

// The enumerator's number is the index, so the names must stay in the order of the enumeration.
// Ten names cover 0 to 9; a larger number gets the last name.
std::string_view kind_message_name(LinDist3FlowPreparationKind kind) {
  constexpr std::string_view names[] = {
      "NeutralKronReduced",   "OpenSwitchOmitted",  "ClosedSwitchLowered", "LineShuntLowered",
      "CapacitorLowered",     "LoadApproximated",   "IbrApproximated",     "StaticControlFrozen",
      "UntypedObjectOmitted", "InitialPointOmitted"};
  auto i = static_cast<std::size_t>(kind);
  return i < std::size(names) ? names[i] : "InitialPointOmitted";
}

core::diagnostic::Diagnostic finding(const core::diagnostic::DiagnosticInfo& entry,
                                     std::string_view message, std::optional<std::string> target) {
  auto d = core::diagnostic::Diagnostic::from_entry(entry, message);
  if (!target) return d;
  auto with = core::diagnostic::check_target(d, std::move(*target));
  if (!with) return d;  // an unusable target is left off
  return std::move(*with);
}

// The phases run in order and share one findings list, so findings come out in phase order.
// Without a topology the reference phase is skipped, since it needs one.
BuilderResult build_lindist3flow_instance(
    const McAcOpfInstance& prepared_base, const LinDist3FlowBuildOptions& options,
    const std::vector<LinDist3FlowPreparationAction>& actions) {
  BuilderResult out;
  out.prepared = !actions.empty();
  check_components(prepared_base, options, actions, out.findings, out.neutral_kron_provenance);
  out.topology = build_topology(prepared_base.network, out.findings);
  if (out.topology && out.topology->meshed)
    out.findings.push_back(finding(
        codes::BUILD_LINDIST3FLOW_MESH_APPROXIMATION,
        "the retained conductor graph contains a cycle or parallel connection; the model keeps "
        "every line but adds no angle, loop-consistency, circulating-flow, or radialisation "
        "constraint"));
  if (out.topology) {
    out.reference =
        build_reference(prepared_base, *out.topology, options.reference_policy, out.findings);
    out.roots = out.topology->roots;
    out.conductor_islands = out.topology->conductor_islands;
  }
  // The enumerators 0 and 1 are stored as numbers; without a reference the default 2 remains.
  if (out.reference)
    out.reference_provenance = static_cast<std::uint8_t>(out.reference->reference_provenance);
  return out;
}

namespace {

// The copy of an instance the preparation did not change.
McAcOpfInstance copy_of(const McAcOpfInstance& base) {
  return base;
}

}  // namespace

Result<LinDist3FlowOpfInstance> new_lindist3flow_opf_instance(McAcOpfInstance base,
                                                              LinDist3FlowBuildOptions options) {
  auto prepared = dist::lindist3flow::prepare(base.network, options.unsupported);
  if (!prepared.ok())
    return Error::from_registry(codes::BUILD_LINDIST3FLOW_PREPARATION_FAILED,
                                prepared.error().fmt_display());
  auto actions = std::move(prepared->actions);
  std::optional<McAcOpfInstance> prepared_base;
  // With no actions the network is unchanged, so the base is copied as it stands and its initial
  // point needs no rebinding.
  if (actions.empty()) {
    prepared_base = copy_of(base);
  } else {
    auto rebuilt = rebuild_mc_ac_opf_instance(copy_of(base), prepared->network);
    if (rebuilt) {
      prepared_base = std::move(*rebuilt);
    } else {
      // Without an initial point the rebinding cannot have failed, so the error concerns the
      // network and is final. With one, the instance is built again without the point; a network
      // error would then return from that second attempt.
      if (!base.initial_point) return std::move(rebuilt).error();
      auto fresh = new_mc_ac_opf_instance(prepared->network);
      if (!fresh) return std::move(fresh).error();
      // The constructor has set its default objective and constraints, so the caller's own are put
      // back.
      fresh->objective = base.objective;
      fresh->constraints = base.constraints;
      fresh->initial_point.reset();
      LinDist3FlowPreparationAction omitted;
      omitted.kind = LinDist3FlowPreparationKind::InitialPointOmitted;
      omitted.source = "initial_point";
      omitted.details.insert_or_assign("reason", core::json::Value(rebuilt.error().fmt_display()));
      // Recorded before compiling, so that the compiler and the finished instance both see that
      // the point was dropped.
      actions.push_back(std::move(omitted));
      prepared_base = std::move(*fresh);
    }
  }
  auto built = build_lindist3flow_instance(*prepared_base, options, actions);
  // The first error finding in phase order becomes the returned error; findings of other
  // severities are stored in the instance.
  for (const auto& f : built.findings)
    if (f.is_error() && f.entry()) return Error::from_registry(*f.entry(), f.message());
  LinDist3FlowOpfInstance out;
  out.base = std::move(base);
  out.options = options;
  out.prepared_base = std::move(*prepared_base);
  out.preparation_actions = std::move(actions);
  out.findings = std::move(built.findings);
  // Both optionals are read without a test, so build_topology and build_reference must add an
  // error finding with an entry whenever they return nothing.
  out.topology = std::move(*built.topology);
  out.reference = std::move(*built.reference);
  out.neutral_kron_provenance = built.neutral_kron_provenance;
  out.prepared = built.prepared;
  return out;
}

// Nominal P and Q must be finite, with one value per channel, even where bounds are given. Bounds
// may be absent, but a lower bound without an upper one is refused. With two channels, p_min {5,
// 5} and p_max {5, 5} pass, while p_min {0, 5} fails on the first channel. The bounds are not
// compared with the nominal values.
core::error::Status check_fixed_generators(const dist::model::MulticonductorNetworkTables& tables) {
  auto finite_all = [](const dist::model::Floats& v) {
    for (double x : v)
      if (!std::isfinite(x)) return false;
    return true;
  };
  auto pair_ok = [&](const std::optional<dist::model::Floats>& lo,
                     const std::optional<dist::model::Floats>& hi, std::size_t n) {
    if (!lo && !hi) return true;
    if (!lo || !hi || lo->size() != n || hi->size() != n) return false;
    for (std::size_t k = 0; k < n; ++k)
      if (!std::isfinite((*lo)[k]) || !std::isfinite((*hi)[k]) || (*lo)[k] != (*hi)[k])
        return false;
    return true;
  };
  for (const auto& g : tables.generators) {
    const std::size_t n = g.p_nom.size();
    bool ok = n >= 1 && g.q_nom.size() == n && finite_all(g.p_nom) && finite_all(g.q_nom) &&
              pair_ok(g.p_min, g.p_max, n) && pair_ok(g.q_min, g.q_max, n);
    if (!ok)
      return Error::from_registry(codes::BUILD_LINDIST3FLOW_FIXED_DISPATCH_REQUIRED,
                                  "generator `" + g.name +
                                      "` must state finite nominal P/Q or equal per-channel "
                                      "lower and upper bounds");
  }
  return {};
}

Result<LinDist3FlowPfInstance> new_lindist3flow_pf_instance(McAcOpfInstance base,
                                                            LinDist3FlowBuildOptions options) {
  // Changed before the build, so the stored base is itself in fixed-dispatch form and later passes
  // check_fixed_dispatch's settings test.
  base.objective.terms.clear();
  base.constraints.conductor_limits = {ConstraintSelection::Select::none, {}};
  base.constraints.generator_capability = {ConstraintSelection::Select::all, {}};
  auto opf = new_lindist3flow_opf_instance(std::move(base), options);
  if (!opf) return std::move(opf).error();
  // Looks at the prepared network, which is the one the model was compiled from.
  if (auto s = check_fixed_generators(opf->prepared_base.network.tables()); !s)
    return std::move(s).error();
  return LinDist3FlowPfInstance{std::move(*opf)};
}

Result<LinDist3FlowPfInstance> check_fixed_dispatch(LinDist3FlowOpfInstance formulation) {
  // Refers into formulation, so it must not be used after the move in the last line.
  const auto& pb = formulation.prepared_base;
  if (!pb.objective.terms.empty() ||
      pb.constraints.conductor_limits.select != ConstraintSelection::Select::none ||
      pb.constraints.generator_capability.select != ConstraintSelection::Select::all)
    return Error::from_registry(
        codes::BUILD_LINDIST3FLOW_FIXED_DISPATCH_REQUIRED,
        "a fixed-dispatch formulation must have no objective, enforce every generator's fixed "
        "capability bounds, and monitor rather than enforce conductor limits");
  if (auto s = check_fixed_generators(pb.network.tables()); !s) return std::move(s).error();
  return LinDist3FlowPfInstance{std::move(formulation)};
}

}  // namespace kelvane::prob::instance::lindist3flow
