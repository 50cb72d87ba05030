#include "kelvane/transform/instances.hpp"

#include <string>
#include <string_view>

#include "core/diagnostic/codes.hpp"
#include "core/module/assemble.hpp"
#include "kelvane/transform/frame.hpp"
#include "kelvane/write/calculation_values.hpp"

namespace kelvane::transform {

namespace {

namespace codes = core::diagnostic::codes;
namespace pi = prob::instance;
using core::error::Error;
using core::module::HistoryEntry;
using core::module::ValueKind;

// Whether a member takes a balanced or a multiconductor network.
template <class Network>
constexpr std::string_view network_type_name() {
  if constexpr (std::is_same_v<Network, tx::network::BalancedNetwork>)
    return "kelvane.BalancedNetwork";
  else
    return "kelvane.MulticonductorNetwork";
}

Result<HistoryEntry> start_entry(const Module& module, std::string_view operation,
                                 std::string_view input_type, std::string_view output_type) {
  auto id =
      core::module::check_history_id_str(allocate_history_id(module.records.history, operation));
  if (!id.ok()) return std::move(id).error();
  auto entry = core::module::check_history_operation_name(
      std::move(id).value(), core::module::HistoryKind::Transform, operation);
  if (!entry.ok()) return std::move(entry).error();
  auto typed = HistoryEntry::set_input_type(std::move(entry).value(), input_type);
  if (!typed.ok()) return std::move(typed).error();
  return HistoryEntry::set_output_type(std::move(typed).value(), output_type);
}

template <class Network>
Error wrong_kind(const Module& module, std::string_view operation) {
  return Error::from_registry(codes::REQUEST_MODULE_WRONG_MODEL_KIND,
                              std::string(operation) + " requires " +
                                  std::string(network_type_name<Network>()) +
                                  "; the module contains " + std::string(module.value.type_name()));
}

// The one build every member shares: same-kind copy, kind check, history
// entry, construction on the shared network, record rules, push and checks.
template <class Instance, class Network, class Construct>
Result<Module> build(const Module& module, std::string_view operation, ValueKind output,
                     core::json::Value::Object parameters, Construct construct) {
  if (module.value.get_if<Instance>() != nullptr) return Module(module);
  const Network* network = module.value.get_if<Network>();
  if (network == nullptr) return wrong_kind<Network>(module, operation);
  auto entry = start_entry(module, operation, network_type_name<Network>(),
                           core::module::static_type_name(output));
  if (!entry.ok()) return std::move(entry).error();
  if (!parameters.empty()) {
    core::module::JsonMap map;
    for (const auto& m : parameters) map.insert_or_assign(m.key, m.value);
    auto with = HistoryEntry::with_parameters(std::move(entry).value(), std::move(map));
    if (!with.ok()) return std::move(with).error();
    entry = std::move(with).value();
  }
  Result<Instance> built = construct(Network(*network));
  if (!built.ok()) return std::move(built).error();
  Module out{ModuleValue(std::move(built).value()), module.diagnostics, module.records.clone()};
  for (auto& d : out.diagnostics) d.clear_target();
  if (auto r = core::module::rebuild_records(out.records, out.diagnostics, core::module::Producer{},
                                             std::move(entry).value());
      !r.ok())
    return std::move(r).error();
  return out;
}

using BN = tx::network::BalancedNetwork;
using MN = dist::model::MulticonductorNetwork;

}  // namespace

Result<Module> to_dc_pf_instance(const Module& module) {
  return build<pi::DcPfInstance, BN>(module, "to_dc_pf_instance", ValueKind::DcPfInstance, {},
                                     pi::new_dc_pf_instance);
}

Result<Module> to_ac_pf_instance(const Module& module) {
  return build<pi::AcPfInstance, BN>(module, "to_ac_pf_instance", ValueKind::AcPfInstance, {},
                                     pi::new_ac_pf_instance);
}

Result<Module> to_dc_opf_instance(const Module& module) {
  return build<pi::DcOpfInstance, BN>(module, "to_dc_opf_instance", ValueKind::DcOpfInstance, {},
                                      pi::new_dc_opf_instance);
}

Result<Module> to_ac_opf_instance(const Module& module) {
  return build<pi::AcOpfInstance, BN>(module, "to_ac_opf_instance", ValueKind::AcOpfInstance, {},
                                      pi::new_ac_opf_instance);
}

Result<Module> to_mc_ac_pf_instance(const Module& module) {
  return build<pi::McAcPfInstance, MN>(module, "to_mc_ac_pf_instance", ValueKind::McAcPfInstance,
                                       {}, pi::new_mc_ac_pf_instance);
}

Result<Module> to_mc_ac_opf_instance(const Module& module) {
  return build<pi::McAcOpfInstance, MN>(module, "to_mc_ac_opf_instance", ValueKind::McAcOpfInstance,
                                        {}, pi::new_mc_ac_opf_instance);
}

core::json::Value build_options_json(const LinDist3FlowBuildOptions& options) {
  core::json::Value::Object o;
  o.insert_or_assign("reference_policy",
                     core::json::Value(pi::lindist3flow::policy_text(options.reference_policy)));
  o.insert_or_assign("require_neutral_provenance",
                     core::json::Value(options.require_neutral_provenance));
  o.insert_or_assign("unsupported",
                     core::json::Value(dist::lindist3flow::text(options.unsupported)));
  return core::json::Value(std::move(o));
}

namespace {

// The options recorded as parameters; an options value that is not an
// object cannot be recorded.
Result<core::json::Value::Object> options_parameters(const LinDist3FlowBuildOptions& options) {
  core::json::Value v = build_options_json(options);
  if (!v.is_object())
    return Error::from_registry(codes::TRANSFORM_LINDIST3FLOW_OPTIONS_SERIALIZE_FAILED,
                                "LinDist3Flow build options did not serialize as an object");
  return std::move(v.as_object());
}

template <class Instance, class Make>
Result<Module> build_lindist3flow(const Module& module, std::string_view operation,
                                  ValueKind output, const LinDist3FlowBuildOptions& options,
                                  Make make) {
  if (module.value.get_if<Instance>() != nullptr) return Module(module);
  if (module.value.get_if<MN>() == nullptr) return wrong_kind<MN>(module, operation);
  auto parameters = options_parameters(options);
  if (!parameters.ok()) return std::move(parameters).error();
  return build<Instance, MN>(module, operation, output, std::move(parameters).value(),
                             [&](MN network) -> Result<Instance> {
                               auto base = pi::new_mc_ac_opf_instance(std::move(network));
                               if (!base.ok()) return std::move(base).error();
                               return make(std::move(base).value(), options);
                             });
}

}  // namespace

Result<Module> to_lindist3flow_pf_instance(const Module& module,
                                           const LinDist3FlowBuildOptions& options) {
  return build_lindist3flow<pi::LinDist3FlowPfInstance>(
      module, "to_lindist3flow_pf_instance", ValueKind::LinDist3FlowPfInstance, options,
      pi::lindist3flow::new_lindist3flow_pf_instance);
}

Result<Module> to_lindist3flow_opf_instance(const Module& module,
                                            const LinDist3FlowBuildOptions& options) {
  return build_lindist3flow<pi::LinDist3FlowOpfInstance>(
      module, "to_lindist3flow_opf_instance", ValueKind::LinDist3FlowOpfInstance, options,
      pi::lindist3flow::new_lindist3flow_opf_instance);
}

tx::network::BalancedNetwork operating_point_network(
    const prob::operating::BalancedOperatingPoint& point) {
  return write::emit_operating_point_quantities(point, "network").first;
}

}  // namespace kelvane::transform
