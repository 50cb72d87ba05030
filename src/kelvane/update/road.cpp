/*
 * Applies a typed batch of updates to a module's value and returns a new module plus a report of
 * the changes, leaving the const input as it was. apply_updates_core picks a handler by the
 * batch's alternative, the handler picks an edit function by the kind of value held, and
 * typed_road runs that edit on a working copy, records it and commits it. Two further entry points
 * feed the same path: one edits a selected entry inside a time series or scenario set, the other
 * splits a bus demand into one update per load. Values or selectors that do not fit come back as a
 * Refusal, failed steps as an error.
 */
#include "kelvane/update/road.hpp"

#include <cmath>
#include <span>

#include "core/diagnostic/codes.hpp"
#include "core/text/utf8.hpp"
#include "kelvane/transform/frame.hpp"
#include "prob/update/apply.hpp"
#include "prob/value/module_ops.hpp"

namespace kelvane::update {

namespace codes = core::diagnostic::codes;
using core::error::Error;
using core::json::Value;
using core::module::ValueKind;
namespace pu = prob::update;

namespace {

// Keeps the order of the batch; an empty batch becomes an empty array.
template <class U>
Value batch_json(const std::vector<U>& batch) {
  Value::Array a;
  a.reserve(batch.size());
  for (const U& u : batch) a.push_back(pu::to_json_value(u));
  return Value(std::move(a));
}

// Records an applied batch and commits the working copy into `typed`; the
// report without changes records nothing.
template <class V>
core::error::Status record_applied_batch(core::module::WorkingCopy<V> work, const std::string& id,
                                         Value updates, const UpdateReport& report) {
  // Returning here drops the working copy uncommitted, so `typed` keeps its value and its history
  // gains no entry.
  if (report.changes.empty()) return {};
  core::module::JsonMap params;
  params.emplace("updates", std::move(updates));
  params.emplace("changes", pu::changes_to_json(report));
  params.emplace("connectivity_changed", Value(report.connectivity_changed));
  // The id, the operation name and the parameters are checked in turn, each step consuming the
  // previous result. A failure in any of them returns before the commit below, so `typed` is never
  // left with an edit that lacks its history entry.
  auto hid = core::module::check_history_id_str(id);
  if (!hid) return std::move(hid).error();
  auto entry = core::module::check_history_operation_name(
      std::move(hid).value(), core::module::HistoryKind::Edit, "apply_updates");
  if (!entry) return std::move(entry).error();
  auto with =
      core::module::HistoryEntry::with_parameters(std::move(entry).value(), std::move(params));
  if (!with) return std::move(with).error();
  return core::module::assemble_checked(std::move(work), core::module::Producer{},
                                        std::move(with).value());
}

// The road every value kind shares: typed module, identity, working copy,
// the batch on the copy's value, the record and commit, the general module.
template <class V, class Apply, class Json>
ApplyResult typed_road(const Module& module, const V& value, Apply apply, Json updates_json) {
  auto typed = core::module::assemble_module<V>(module, value);
  if (!typed) return std::move(typed).error();
  // The id is chosen from the history as it stands before this batch adds its own entry.
  std::string id = next_update_history_id(typed->records.history);
  auto work = core::module::make_working_copy(*typed);
  auto report = apply(work.module.value);
  if (!report) return std::move(report).error();
  // The report is passed by const reference here because it is still needed for the Outcome below.
  if (auto r = record_applied_batch(std::move(work), id, updates_json(), *report); !r)
    return std::move(r).error();
  // The typed module's records passed every push and the commit's checks;
  // they move into the general module as they are.
  Module general{ModuleValue(std::move(typed->value)), std::move(typed->diagnostics),
                 std::move(typed->records)};
  // `general` was built from `typed`, not from `work`: the commit has already put the edited value
  // and the new record there.
  return Outcome{std::move(general), std::move(report).value()};
}

// The text joins both names, so a NetworkUpdate batch on an unsuitable value reads "NetworkUpdate
// cannot be applied to" followed by the value's type name.
Refusal refuse(std::string_view cls, const ModuleValue& v) {
  return Refusal{Refusal::Kind::type,
                 std::string(cls) + " cannot be applied to " + std::string(type_name(v))};
}

// Operating point updates fit both network kinds and both operating point kinds, each with its own
// edit function. The lambda and the span borrow the caller's batch, which is fine because
// typed_road finishes with them before this function returns.
ApplyResult apply_point_batch(const Module& m, const std::vector<OperatingPointUpdate>& batch) {
  auto json = [&] { return batch_json(batch); };
  std::span<const OperatingPointUpdate> span(batch);
  const ModuleValue& v = m.value;
  if (const auto* n = v.get_if<tx::network::BalancedNetwork>())
    return typed_road(
        m, *n, [&](auto& value) { return pu::apply_balanced_network_point_updates(value, span); },
        json);
  if (const auto* n = v.get_if<dist::model::MulticonductorNetwork>())
    return typed_road(
        m, *n, [&](auto& value) { return pu::apply_multiconductor_point_updates(value, span); },
        json);
  if (const auto* p = v.get_if<prob::operating::BalancedOperatingPoint>())
    return typed_road(
        m, *p, [&](auto& value) { return pu::apply_balanced_operating_point_updates(value, span); },
        json);
  if (const auto* p = v.get_if<prob::operating::MulticonductorOperatingPoint>())
    return typed_road(
        m, *p,
        [&](auto& value) { return pu::apply_multiconductor_operating_point_updates(value, span); },
        json);
  return refuse("OperatingPointUpdate", v);
}

// Accepts the two network kinds alone; an operating point or a calculation instance is refused,
// even though an instance may carry a network of its own.
ApplyResult apply_network_batch(const Module& m, const std::vector<NetworkUpdate>& batch) {
  auto json = [&] { return batch_json(batch); };
  std::span<const NetworkUpdate> span(batch);
  if (const auto* n = m.value.get_if<tx::network::BalancedNetwork>())
    return typed_road(
        m, *n, [&](auto& value) { return pu::apply_balanced_network_updates(value, span); }, json);
  if (const auto* n = m.value.get_if<dist::model::MulticonductorNetwork>())
    return typed_road(
        m, *n, [&](auto& value) { return pu::apply_multiconductor_network_updates(value, span); },
        json);
  return refuse("NetworkUpdate", m.value);
}

// Each of the six instance kinds has its own edit function. A new kind needs a branch here, or its
// batches fall through to the refusal at the end.
ApplyResult apply_calculation_batch(const Module& m, const std::vector<CalculationUpdate>& batch) {
  auto json = [&] { return batch_json(batch); };
  std::span<const CalculationUpdate> span(batch);
  const ModuleValue& v = m.value;
  namespace pi = prob::instance;
  if (const auto* i = v.get_if<pi::DcPfInstance>())
    return typed_road(
        m, *i, [&](auto& x) { return pu::edit_dc_pf_instance(x, span); }, json);
  if (const auto* i = v.get_if<pi::AcPfInstance>())
    return typed_road(
        m, *i, [&](auto& x) { return pu::edit_ac_pf_instance(x, span); }, json);
  if (const auto* i = v.get_if<pi::DcOpfInstance>())
    return typed_road(
        m, *i, [&](auto& x) { return pu::edit_dc_opf_instance(x, span); }, json);
  if (const auto* i = v.get_if<pi::AcOpfInstance>())
    return typed_road(
        m, *i, [&](auto& x) { return pu::edit_ac_opf_instance(x, span); }, json);
  if (const auto* i = v.get_if<pi::McAcPfInstance>())
    return typed_road(
        m, *i, [&](auto& x) { return pu::edit_mc_ac_pf_instance(x, span); }, json);
  if (const auto* i = v.get_if<pi::McAcOpfInstance>())
    return typed_road(
        m, *i, [&](auto& x) { return pu::edit_mc_ac_opf_instance(x, span); }, json);
  return refuse("CalculationUpdate", v);
}

}  // namespace

std::string next_update_history_id(const std::vector<core::module::HistoryEntry>& history) {
  return transform::allocate_history_id(history, kUpdateHistoryOperation);
}

// The case numbers are positions in the UpdateBatch variant, so reordering its alternatives means
// changing the cases and the std::get indexes together.
ApplyResult apply_updates_core(const Module& module, const UpdateBatch& batch) {
  switch (batch.index()) {
    case 1:
      return apply_point_batch(module, std::get<1>(batch));
    case 2:
      return apply_network_batch(module, std::get<2>(batch));
    case 3:
      return apply_calculation_batch(module, std::get<3>(batch));
    // Index 0 lands here: the module is assembled again with its own value, whatever kind that is,
    // and the report is empty. No handler runs, so no kind is refused and no update is recorded.
    default: {
      auto same = core::module::assemble_module<ModuleValue>(module, module.value);
      if (!same) return std::move(same).error();
      return Outcome{std::move(same).value(), UpdateReport{}};
    }
  }
}

namespace {

// The entry of `value` that the selectors address, inside `value` (whose
// lists are made its own on the way down), or the refusal.
std::variant<ModuleValue*, Refusal> select_entry(ModuleValue& value,
                                                 std::optional<std::uint64_t> time_index,
                                                 std::optional<std::string> scenario_id) {
  // Descends one container per turn, and each selector can be used once. With time index 2 and
  // scenario "a", a series of three scenario sets leads to values[2], then to the value of "a" in
  // it; the opposite nesting works too. Without selectors, a plain value is returned itself.
  ModuleValue* cur = &value;
  // Whether the time index is still to be taken by a time series.
  bool time_pending = time_index.has_value();
  // The 0 is a mere filler: without a time index, time_pending is false and a series is refused
  // before `time` is read.
  const std::uint64_t time = time_index.value_or(0);
  for (;;) {
    if (auto* ts = cur->get_if<prob::collect::DynamicTimeSeries>()) {
      if (!time_pending)
        return Refusal{Refusal::Kind::type, "a TimeSeries entry update requires a time index"};
      // A series of 3 accepts 0 to 2, and an empty series accepts nothing.
      if (time >= ts->values.size())
        return Refusal{Refusal::Kind::value, "time series index out of range"};
      // The caller writes through this pointer, so the list has to belong to this value before its
      // address is taken.
      cur = &ts->values.make_own()[time];
      time_pending = false;
      continue;
    }
    if (auto* ss = cur->get_if<prob::collect::DynamicScenarioSet>()) {
      if (!scenario_id)
        return Refusal{Refusal::Kind::type, "a ScenarioSet entry update requires a scenario ID"};
      // A set without an index gives no position and so ends in the same refusal as an unknown ID.
      auto pos = ss->index ? core::collect::scenario_position(*ss->index, *scenario_id,
                                                              ss->scenarios.size())
                           : std::nullopt;
      if (!pos)
        return Refusal{Refusal::Kind::value,
                       "unknown scenario ID " + core::text::quoted(*scenario_id)};
      cur = &ss->scenarios.make_own()[*pos].value;
      // Marks the ID as used. A second scenario set further down is then refused for lacking one,
      // and the leftover check below passes.
      scenario_id.reset();
      continue;
    }
    // A selector still unused at a plain value is refused instead of ignored; when both are left
    // over, the time index is reported first.
    if (time_pending) return Refusal{Refusal::Kind::type, "the selected value is not a TimeSeries"};
    if (scenario_id) return Refusal{Refusal::Kind::type, "the selected value is not a ScenarioSet"};
    return cur;
  }
}

}  // namespace

ApplyResult apply_collection_updates(const Module& module, const UpdateBatch& batch,
                                     std::optional<std::uint64_t> time_index,
                                     std::optional<std::string> scenario_id) {
  // `entry` will point into this local copy, so the copy must stay in place until the edited entry
  // has been written back and the final module assembled.
  ModuleValue collection = module.value;
  auto selected = select_entry(collection, time_index, std::move(scenario_id));
  if (auto* r = std::get_if<Refusal>(&selected)) return std::move(*r);
  ModuleValue* entry = std::get<ModuleValue*>(selected);
  // The entry temporarily becomes the value of a module built from the input, so the ordinary
  // update path can treat it like any standalone value.
  auto working = core::module::assemble_module<ModuleValue>(module, *entry);
  if (!working) return std::move(working).error();
  // The flag describes the whole collection, not the lone entry, so it is cleared for the inner
  // run and worked out afresh at the end.
  working->records.value_read_from_source = false;
  ApplyResult applied = apply_updates_core(*working, batch);
  auto* outcome = std::get_if<Outcome>(&applied);
  // An error or refusal passes through unchanged, and the partly descended copy is discarded.
  if (outcome == nullptr) return applied;
  *entry = outcome->module.value;
  // Built from the outcome's module rather than the input, so that the history entry recorded for
  // the batch is carried over to the whole collection. That is also why the value above is copied
  // out and not moved.
  auto final_module = core::module::assemble_module<ModuleValue>(outcome->module, collection);
  if (!final_module) return std::move(final_module).error();
  // Stays true only if it was true on input and the batch changed nothing; one reported change
  // makes it false.
  final_module->records.value_read_from_source =
      module.records.value_read_from_source && outcome->report.changes.empty();
  return Outcome{std::move(final_module).value(), std::move(outcome->report)};
}

// The match is exact and case sensitive: "Equal" or an empty text gives nullopt.
std::optional<Allocation> allocation_from_text(std::string_view text) {
  if (text == "equal") return Allocation::equal;
  if (text == "proportional_to_current_active_power")
    return Allocation::proportional_to_current_active_power;
  return std::nullopt;
}

namespace {

Error data_error(const core::diagnostic::DiagnosticInfo& info, std::string message) {
  return Error::from_registry(info, message);
}

// The generated batch of the bus load allocation, or the failure.
core::error::Result<std::vector<CalculationUpdate>> allocation_batch(
    const tx::network::BalancedNetwork& net, std::uint64_t bus_id, prob::update::ActivePower total,
    Allocation allocation) {
  // Everything after this works in megawatts: 2500000 in the smaller unit becomes 2.5, while a
  // value already in mega is kept.
  double scale = total.unit == pu::PowerUnit::mega ? 1.0 : 1e-6;
  auto t = pu::finite_scaled_value("active power", total.value, scale);
  if (!t) return std::move(t).error();
  auto target = pu::nonnegative_value("bus active demand", *t);
  if (!target) return std::move(target).error();
  // The bus is looked up apart from its loads so that an unknown bus and a bus without loads in
  // service give different errors.
  bool found = false;
  for (const auto& bus : *net->buses)
    if (bus.id == bus_id) {
      found = true;
      break;
    }
  if (!found)
    return data_error(codes::VALIDATE_UPDATE_COMPONENT_UNKNOWN,
                      "the calculation contains no bus `" + std::to_string(bus_id) + "`");
  // These pointers refer to the network's own load list, so `net` must outlive the loop that
  // builds the batch.
  std::vector<const tx::network::Load*> selected;
  for (const auto& load : *net->loads)
    if (load.in_service && load.bus == bus_id) selected.push_back(&load);
  if (selected.empty())
    return data_error(
        codes::VALIDATE_UPDATE_ALLOCATION_FAILED,
        "bus `" + std::to_string(bus_id) + "` has no in service load to receive active demand");
  // One load without an identity fails the whole allocation, before any share is computed; the
  // later dereference of `uid` relies on this check.
  for (const auto* load : selected)
    if (!load->uid)
      return data_error(
          codes::VALIDATE_UPDATE_STABLE_ID_REQUIRED,
          "an in service load at bus `" + std::to_string(bus_id) + "` has no persistent identity");
  std::vector<double> weights;
  weights.reserve(selected.size());
  double sum = 0.0;
  // Loads of 10 and 30 give weights 10 and 30 and a sum of 40. Only their ratio counts later. A
  // negative load is an error, since it would distort the shares of the others.
  if (allocation == Allocation::proportional_to_current_active_power) {
    for (const auto* load : selected) {
      auto p = pu::nonnegative_value("current load active demand", load->p);
      if (!p) return std::move(p).error();
      weights.push_back(load->p);
      sum += load->p;
    }
    // The sum is a divisor below. Loads that are all zero therefore fail here, though the equal
    // allocation can still serve them.
    auto s = pu::positive_value("current aggregate active demand", sum);
    if (!s) return std::move(s).error();
  } else {
    // Equal weights of 1 give each of four loads a quarter.
    for (std::size_t i = 0; i < selected.size(); ++i) {
      weights.push_back(1.0);
      sum += 1.0;
    }
  }
  const double total_mw = *target;
  std::vector<CalculationUpdate> batch;
  batch.reserve(selected.size());
  double assigned = 0.0;
  for (std::size_t i = 0; i < selected.size(); ++i) {
    double share;
    // With weights 10 and 30 and a total of 8, the first load gets 2 and the last gets the
    // remaining 6. Taking the remainder keeps rounding in the earlier shares from leaving part of
    // the total unassigned, and the clamp stops the last share from turning slightly negative when
    // they round up. A single load receives the full total.
    if (i + 1 < selected.size()) {
      share = (weights[i] / sum) * total_mw;
      assigned += share;
    } else {
      share = std::max(total_mw - assigned, 0.0);
    }
    auto id = tx::network::ComponentId::checked("load", *selected[i]->uid);
    if (!id)
      return data_error(codes::VALIDATE_COMPONENT_INVALID_ID,
                        "a load identity must be nonempty, bounded and free of NUL");
    batch.push_back(CalculationUpdate{
        OperatingPointUpdate{pu::OperatingPointKind::load_active_power, std::move(*id),
                             pu::ActivePower{share, pu::PowerUnit::mega}, std::nullopt}});
  }
  return batch;
}

}  // namespace

// Works on the four balanced instance kinds; a bare network or a multiconductor instance is
// refused. `net` borrows from `module`, and at most one of the tests below can match, since a
// value holds one kind.
ApplyResult apply_bus_load_active_power(const Module& module, std::uint64_t bus_id,
                                        prob::update::ActivePower total, Allocation allocation) {
  namespace pi = prob::instance;
  const tx::network::BalancedNetwork* net = nullptr;
  const ModuleValue& v = module.value;
  if (const auto* i = v.get_if<pi::DcPfInstance>()) net = &i->network;
  if (const auto* i = v.get_if<pi::AcPfInstance>()) net = &i->network;
  if (const auto* i = v.get_if<pi::DcOpfInstance>()) net = &i->network;
  if (const auto* i = v.get_if<pi::AcOpfInstance>()) net = &i->network;
  if (net == nullptr)
    return Refusal{Refusal::Kind::type,
                   "a bus load allocation requires a balanced power flow or optimal power flow "
                   "instance; received " +
                       std::string(type_name(v))};
  auto batch = allocation_batch(*net, bus_id, total, allocation);
  if (!batch) return std::move(batch).error();
  // A vector of CalculationUpdate selects alternative 3, so this runs through
  // apply_calculation_batch. The recorded "updates" parameter hence lists the individual load
  // values, not the bus, the total or the allocation asked for.
  return apply_updates_core(module, UpdateBatch(std::move(batch).value()));
}

}  // namespace kelvane::update
