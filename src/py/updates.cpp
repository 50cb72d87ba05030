// OperatingPointUpdate, NetworkUpdate and CalculationUpdate: static
// constructors that copy a ComponentId, a quantity or plain value and an
// optional terminal into an update record; `field`, `data_role` and reprs.
#include "py/updates.hpp"

#include "py/bodies.hpp"
#include "py/text.hpp"
#include "py/types.hpp"
#include "py/values.hpp"

#include <memory>

namespace kelvane::py::updates {
namespace {

using namespace prob::update;

// A wrong type is caught here and passed to fail_processing with the parameter's name, so the
// failure is reported against that argument.
tx::network::ComponentId target_of(const Call& call, std::size_t i) {
  PyObject* obj = call.slot(i);
  try {
    types::extract(Cls::ComponentId, obj);
  } catch (const PyErrorPending&) {
    fail_processing(call.param_name(i));
  }
  const auto& p = payload_of<values::ComponentIdPayload>(obj);
  auto id = tx::network::ComponentId::checked(p.component_type, p.local_id);
  // component_id_new validates the parts before it builds an instance, so a rejection at this
  // point counts as an internal fault and not as a user error.
  KELVANE_PY_CHECK(id.has_value());
  return std::move(*id);
}

// The class must be passed in because the three quantity classes share one payload type: the
// payload alone cannot tell watts from vars. The reference points into the argument object and is
// good only while that object lives.
const values::QuantityPayload& quantity_of(const Call& call, std::size_t i, Cls c) {
  PyObject* obj = call.slot(i);
  try {
    types::extract(c, obj);
  } catch (const PyErrorPending&) {
    fail_processing(call.param_name(i));
  }
  return payload_of<values::QuantityPayload>(obj);
}

// Carries over the flag set by new_quantity without scaling the number: 5 megawatts arrives as
// value 5 with unit 1 and becomes {5, mega}.
PowerUnit unit_of(const values::QuantityPayload& q) {
  return q.unit ? PowerUnit::mega : PowerUnit::base;
}

// Copies the text into a string of its own, as the record outlives the call; an absent terminal
// stays nullopt.
std::optional<std::string> terminal_of(const Call& call, std::size_t i) {
  auto t = call.opt_str(i);
  if (!t) return std::nullopt;
  return std::string(*t);
}

// Shared body of the operating point setters. K fixes at compile time which type slot 1 must have,
// and it is also stored as the record's kind. Slots are converted in the order 0, 1, 2, so with
// several wrong arguments the first one is reported.
template <OperatingPointKind K>
PyObject* build(Call& call) {
  tx::network::ComponentId target = target_of(call, 0);
  using Value = decltype(OperatingPointUpdate::value);
  // Starts as false only to have a value; the case for K replaces it.
  Value value = false;
  switch (K) {
    case OperatingPointKind::load_active_power:
    case OperatingPointKind::generator_active_power: {
      const auto& q = quantity_of(call, 1, Cls::ActivePower);
      value = ActivePower{q.value, unit_of(q)};
      break;
    }
    case OperatingPointKind::load_reactive_power:
    case OperatingPointKind::generator_reactive_power: {
      const auto& q = quantity_of(call, 1, Cls::ReactivePower);
      value = ReactivePower{q.value, unit_of(q)};
      break;
    }
    case OperatingPointKind::generator_voltage_magnitude:
    case OperatingPointKind::transformer_tap_ratio:
    case OperatingPointKind::transformer_phase_shift:
      // Plain numbers, with no unit to carry along.
      value = call.f64(1);
      break;
    case OperatingPointKind::generator_in_service:
    case OperatingPointKind::branch_in_service:
    case OperatingPointKind::switch_closed:
      value = call.boolean(1, false);
      break;
  }
  std::optional<std::string> terminal;
  // Depends on the order of the enumerators: kinds up to generator_reactive_power read slot 2, and
  // the rest leave the terminal empty without touching that slot. Adding or moving an enumerator
  // can change which setters look for a terminal.
  if constexpr (K <= OperatingPointKind::generator_reactive_power) terminal = terminal_of(call, 2);
  auto p = std::make_unique<OperatingPointUpdatePayload>(
      OperatingPointUpdate{K, std::move(target), std::move(value), std::move(terminal)});
  return types::new_instance(Cls::OperatingPointUpdate, std::move(p)).release();
}

}  // namespace

// Null means another class and sets no Python error, so callers can probe one class after another.
// A non-null pointer refers into obj and lasts only as long as obj does.
const OperatingPointUpdate* as_operating_point_update(PyObject* obj) {
  if (!types::is_instance(Cls::OperatingPointUpdate, obj)) return nullptr;
  return &payload_of<OperatingPointUpdatePayload>(obj).update;
}

const NetworkUpdate* as_network_update(PyObject* obj) {
  if (!types::is_instance(Cls::NetworkUpdate, obj)) return nullptr;
  return &payload_of<NetworkUpdatePayload>(obj).update;
}

const CalculationUpdate* as_calculation_update(PyObject* obj) {
  if (!types::is_instance(Cls::CalculationUpdate, obj)) return nullptr;
  return &payload_of<CalculationUpdatePayload>(obj).update;
}

}  // namespace kelvane::py::updates

namespace kelvane::py::handles::bodies {
using namespace updates;
using prob::update::OperatingPointKind;

// This and the setters after it only choose K; argument checks and record building are done in
// build.
PyObject* op_set_load_active_power(Call& c) {
  return build<OperatingPointKind::load_active_power>(c);
}
PyObject* op_set_load_reactive_power(Call& c) {
  return build<OperatingPointKind::load_reactive_power>(c);
}
PyObject* op_set_generator_active_power(Call& c) {
  return build<OperatingPointKind::generator_active_power>(c);
}
PyObject* op_set_generator_reactive_power(Call& c) {
  return build<OperatingPointKind::generator_reactive_power>(c);
}
// Reads just two slots: the target and a float.
PyObject* op_set_generator_voltage_magnitude(Call& c) {
  return build<OperatingPointKind::generator_voltage_magnitude>(c);
}
// Slot 1 is a boolean here, and no terminal is read.
PyObject* op_set_generator_in_service(Call& c) {
  return build<OperatingPointKind::generator_in_service>(c);
}
PyObject* op_set_branch_in_service(Call& c) {
  return build<OperatingPointKind::branch_in_service>(c);
}
PyObject* op_set_transformer_tap_ratio(Call& c) {
  return build<OperatingPointKind::transformer_tap_ratio>(c);
}
PyObject* op_set_transformer_phase_shift(Call& c) {
  return build<OperatingPointKind::transformer_phase_shift>(c);
}
PyObject* op_set_switch_closed(Call& c) {
  return build<OperatingPointKind::switch_closed>(c);
}

PyObject* op_field(Call& call) {
  return make_str(prob::update::kind_text(
                      payload_of<OperatingPointUpdatePayload>(call.self).update.kind))
      .release();
}

// Follows the same steps as build but is written out because it produces a NetworkUpdate. An
// ApparentPower of 100 megavolt-amperes is stored as {100, mega}, not as 100000000.
PyObject* nu_set_branch_thermal_rating(Call& call) {
  tx::network::ComponentId branch = target_of(call, 0);
  const auto& q = quantity_of(call, 1, Cls::ApparentPower);
  std::optional<std::string> terminal = terminal_of(call, 2);
  auto p = std::make_unique<NetworkUpdatePayload>(prob::update::NetworkUpdate{
      std::move(branch), prob::update::ApparentPower{q.value, unit_of(q)}, std::move(terminal)});
  return types::new_instance(Cls::NetworkUpdate, std::move(p)).release();
}

// The name is a constant because nu_set_branch_thermal_rating is the only setter here that makes a
// NetworkUpdate. network_update_repr repeats the same text, so a second kind of update would mean
// changing both.
PyObject* nu_field(Call&) {
  return make_str("branch_thermal_rating").release();
}

// Tries the two accepted classes in turn. The probes return null instead of raising, so the
// TypeError comes only after both have missed.
PyObject* calculation_update_new(Call& call) {
  PyObject* arg = call.slot(0);
  std::unique_ptr<CalculationUpdatePayload> p;
  if (const auto* op = as_operating_point_update(arg))
    p = std::make_unique<CalculationUpdatePayload>(prob::update::CalculationUpdate{*op});
  else if (const auto* nu = as_network_update(arg))
    p = std::make_unique<CalculationUpdatePayload>(prob::update::CalculationUpdate{*nu});
  else
    raise_text(PyExc_TypeError, "CalculationUpdate takes an OperatingPointUpdate or NetworkUpdate");
  return types::new_instance(Cls::CalculationUpdate, std::move(p)).release();
}

// Asks the stored update for its role at each read; calculation_update_repr takes its text from
// the same call, so the two agree.
PyObject* calculation_update_data_role(Call& call) {
  return make_str(prob::update::data_role_text(
                      payload_of<CalculationUpdatePayload>(call.self).update.role()))
      .release();
}

}  // namespace kelvane::py::handles::bodies

namespace kelvane::py::handles::slots {
using namespace updates;

// The interpreter calls repr slots directly and not through invoke_with, so each one needs its own
// guard_object and runs without borrow guard or CallDepth.
PyObject* operating_point_update_repr(PyObject* self) {
  return guard_object([&] {
    const auto& u = payload_of<OperatingPointUpdatePayload>(self).update;
    return make_str("OperatingPointUpdate(field=" + text::quoted(prob::update::kind_text(u.kind)) +
                    ")")
        .release();
  });
}

PyObject* network_update_repr(PyObject*) {
  return guard_object([&] {
    return make_str("NetworkUpdate(field=" + text::quoted("branch_thermal_rating") + ")").release();
  });
}

PyObject* calculation_update_repr(PyObject* self) {
  return guard_object([&] {
    const auto& u = payload_of<CalculationUpdatePayload>(self).update;
    return make_str("CalculationUpdate(data_role=" +
                    text::quoted(prob::update::data_role_text(u.role())) + ")")
        .release();
  });
}

}  // namespace kelvane::py::handles::slots
