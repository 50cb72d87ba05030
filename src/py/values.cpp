/*
 * Implements component ids, power quantities and update reports as Python values. Constructors
 * store their converted arguments in a payload, which types::new_instance wraps in an object;
 * getters and slots read that payload and build new Python objects from it. The slots are called
 * by the interpreter directly, so they bring their own guards, which turn C++ exceptions into a
 * null or -1 result. Component ids compare and hash by their two strings, and these two operations
 * must stay in step.
 */
#include "py/values.hpp"

#include "core/error/error.hpp"
#include "core/hash/siphash.hpp"
#include "core/ident/ident.hpp"
#include "core/num/format.hpp"

#include "py/bodies.hpp"
#include "py/errors.hpp"
#include "py/text.hpp"
#include "py/types.hpp"

#include <memory>

namespace kelvane::py::values {
namespace {

// Unit 0 is the base unit and any other value the mega one, so ReactivePower with unit 1 gives
// "megavars".
const char* unit_name(Cls c, std::uint8_t unit) {
  switch (c) {
    case Cls::ActivePower:
      return unit ? "megawatts" : "watts";
    case Cls::ReactivePower:
      return unit ? "megavars" : "vars";
    case Cls::ApparentPower:
      return unit ? "megavolt_amperes" : "volt_amperes";
    default:
      internal_fault("not a quantity class");
  }
}

// Finds the class from the object itself, because the shared QuantityPayload does not record it.
Cls quantity_class_of(PyObject* self) {
  for (Cls c : {Cls::ActivePower, Cls::ReactivePower, Cls::ApparentPower})
    if (types::is_instance(c, self)) return c;
  internal_fault("not a quantity instance");
}

// Keeps the number as given and only notes the unit: 2.5 megawatts is stored as value 2.5 with
// unit 1, not as 2500000.
PyObject* new_quantity(Call& call, Cls c, std::uint8_t unit) {
  double v = call.f64(0);
  auto p = std::make_unique<QuantityPayload>();
  p->value = v;
  p->unit = unit;
  return types::new_instance(c, std::move(p)).release();
}

// Gives None or a string in the same Ref form, so the caller can treat both alike.
Ref opt_str_object(const std::optional<std::string>& s) {
  if (!s) return Ref::borrowed(Py_None);
  return make_str(*s);
}

}  // namespace

std::int64_t component_id_hash_value(std::string_view component_type, std::string_view local_id) {
  core::hash::SipHash13 h;
  h.write(component_type);
  // The byte 0xff does not occur in UTF-8, so it marks where a part ends. The pairs ("ab", "c")
  // and ("a", "bc") thus feed different bytes: a b ff c ff against a ff b c ff.
  h.write_byte(0xff);
  h.write(local_id);
  h.write_byte(0xff);
  auto v = static_cast<std::int64_t>(h.finish());
  // CPython reserves -1 as the error result of a hash slot, so that value is moved to -2.
  return v == -1 ? -2 : v;
}

// Does not validate the parts; callers must pass ones already checked, as component_id_new does,
// or taken from an existing id.
Ref new_component_id(std::string component_type, std::string local_id) {
  auto p = std::make_unique<ComponentIdPayload>();
  p->component_type = std::move(component_type);
  p->local_id = std::move(local_id);
  return types::new_instance(Cls::ComponentId, std::move(p));
}

Ref new_update_report(prob::update::UpdateReport report) {
  return types::new_instance(Cls::UpdateReport,
                             std::make_unique<UpdateReportPayload>(std::move(report)));
}

// The caller supplies the argument name under which a wrong type is reported. The returned
// reference is valid only while obj is alive.
const QuantityPayload& extract_active_power(PyObject* obj, std::string_view argument) {
  try {
    types::extract(Cls::ActivePower, obj);
  } catch (const PyErrorPending&) {
    fail_processing(argument);
  }
  return payload_of<QuantityPayload>(obj);
}

const QuantityPayload& extract_reactive_power(PyObject* obj) {
  try {
    types::extract(Cls::ReactivePower, obj);
  } catch (const PyErrorPending&) {
    fail_processing("q");
  }
  return payload_of<QuantityPayload>(obj);
}

// Lets the type mismatch through as it is, without tying it to an argument name.
PyObject* extract_component_id(PyObject* obj) {
  return types::extract(Cls::ComponentId, obj);
}

}  // namespace kelvane::py::values

namespace kelvane::py::handles::bodies {
using namespace values;

PyObject* component_id_new(Call& call) {
  std::string_view type = call.str(0);
  std::string_view local = call.str(1);
  auto checked = core::ident::check_component_parts(type, local);
  // A rejected part becomes a Python exception before any instance has been made.
  if (!checked.ok()) raise_instance(errors::diagnostic_failure_to_pyerr(checked.error()));
  return new_component_id(std::string(type), std::string(local)).release();
}

PyObject* component_id_component_type(Call& call) {
  return make_str(payload_of<ComponentIdPayload>(call.self).component_type).release();
}

PyObject* component_id_local_id(Call& call) {
  return make_str(payload_of<ComponentIdPayload>(call.self).local_id).release();
}

// Builds a new list with new UpdateChange objects on each read, so edits to the list do not reach
// the report.
PyObject* update_report_changes(Call& call) {
  const auto& changes = payload_of<UpdateReportPayload>(call.self).report.changes;
  Ref list = Ref::checked(PyList_New(Py_ssize_t(changes.size())));
  for (std::size_t i = 0; i < changes.size(); ++i) {
    Ref obj =
        types::new_instance(Cls::UpdateChange, std::make_unique<UpdateChangePayload>(changes[i]));
    // PyList_SetItem takes over the reference even when it fails, hence release(). On failure the
    // list's Ref frees what was filled so far.
    check_status(PyList_SetItem(list.get(), Py_ssize_t(i), obj.release()));
  }
  return list.release();
}

PyObject* update_report_connectivity_changed(Call& call) {
  return PyBool_FromLong(payload_of<UpdateReportPayload>(call.self).report.connectivity_changed);
}

// Each read makes a new object: two reads are equal under == but are not the same object.
PyObject* update_change_component_id(Call& call) {
  const auto& id = payload_of<UpdateChangePayload>(call.self).record.component_id;
  return new_component_id(id.component_type(), id.local_id()).release();
}

PyObject* update_change_field(Call& call) {
  return make_str(prob::update::field_text(payload_of<UpdateChangePayload>(call.self).record.field))
      .release();
}

PyObject* update_change_terminal(Call& call) {
  return opt_str_object(payload_of<UpdateChangePayload>(call.self).record.terminal).release();
}

// The last argument here and in the constructors below is the unit flag, which unit_name and
// unit_of in updates.cpp both read: 0 for base, 1 for mega.
PyObject* active_power_watts(Call& call) {
  return new_quantity(call, Cls::ActivePower, 0);
}
PyObject* active_power_megawatts(Call& call) {
  return new_quantity(call, Cls::ActivePower, 1);
}
PyObject* reactive_power_vars(Call& call) {
  return new_quantity(call, Cls::ReactivePower, 0);
}
PyObject* reactive_power_megavars(Call& call) {
  return new_quantity(call, Cls::ReactivePower, 1);
}
PyObject* apparent_power_volt_amperes(Call& call) {
  return new_quantity(call, Cls::ApparentPower, 0);
}
PyObject* apparent_power_megavolt_amperes(Call& call) {
  return new_quantity(call, Cls::ApparentPower, 1);
}

// The number is in the stored unit, so it has to be read together with quantity_unit.
PyObject* quantity_value(Call& call) {
  return PyFloat_FromDouble(payload_of<QuantityPayload>(call.self).value);
}

PyObject* quantity_unit(Call& call) {
  const auto& p = payload_of<QuantityPayload>(call.self);
  return make_str(unit_name(quantity_class_of(call.self), p.unit)).release();
}

}  // namespace kelvane::py::handles::bodies

namespace kelvane::py::handles::slots {
using namespace values;

PyObject* unavailable_repr(PyObject* self) {
  return guard_object([&]() -> PyObject* {
    std::string name = "<object>";
    if (PyObject* q = PyType_GetName(Py_TYPE(self))) {
      // The UTF-8 text belongs to q, so it is copied into name before q is released.
      if (const char* u = PyUnicode_AsUTF8AndSize(q, nullptr)) name = u;
      Py_DECREF(q);
    }
    // Drops any error left by a failed name lookup or conversion; the name is then still
    // "<object>".
    PyErr_Clear();
    errors::raise_unavailable(name + ".__repr__()");
  });
}

PyObject* component_id_repr(PyObject* self) {
  return guard_object([&] {
    const auto& p = payload_of<ComponentIdPayload>(self);
    return make_str("ComponentId(component_type=" + text::quoted(p.component_type) +
                    ", local_id=" + text::quoted(p.local_id) + ")")
        .release();
  });
}

// For the parts "load" and "L1" this gives "load/L1".
PyObject* component_id_str(PyObject* self) {
  return guard_object([&] {
    const auto& p = payload_of<ComponentIdPayload>(self);
    return make_str(p.component_type + "/" + p.local_id).release();
  });
}

// On failure the guard returns -1, which the hash value itself cannot be.
Py_hash_t component_id_hash(PyObject* self) {
  return guarded<Py_hash_t>(-1, [&] {
    const auto& p = payload_of<ComponentIdPayload>(self);
    return static_cast<Py_hash_t>(component_id_hash_value(p.component_type, p.local_id));
  });
}

PyObject* component_id_richcompare(PyObject* self, PyObject* other, int op) {
  return guard_object([&]() -> PyObject* {
    // For an ordering operator or another class, NotImplemented hands the decision back to Python:
    // == then falls back to identity, and < raises TypeError.
    if ((op != Py_EQ && op != Py_NE) || !types::is_instance(Cls::ComponentId, other)) {
      Py_INCREF(Py_NotImplemented);
      return Py_NotImplemented;
    }
    const auto& a = payload_of<ComponentIdPayload>(self);
    const auto& b = payload_of<ComponentIdPayload>(other);
    bool eq = a.component_type == b.component_type && a.local_id == b.local_id;
    return PyBool_FromLong(op == Py_EQ ? eq : !eq);
  });
}

Py_ssize_t update_report_len(PyObject* self) {
  return guarded<Py_ssize_t>(-1, [&]() -> Py_ssize_t {
    std::size_t n = payload_of<UpdateReportPayload>(self).report.changes.size();
    // A larger count would turn negative in the cast and look like the error result.
    if (n > std::size_t(PY_SSIZE_T_MAX)) {
      PyErr_SetNone(PyExc_OverflowError);
      throw PyErrorPending{};
    }
    return Py_ssize_t(n);
  });
}

// Python asks this slot before the length. A report is true when it has changes;
// connectivity_changed alone does not make it so.
int update_report_bool(PyObject* self) {
  return guarded<int>(
      -1, [&] { return payload_of<UpdateReportPayload>(self).report.changes.empty() ? 0 : 1; });
}

// Shows the number of changes, not the changes, and writes the flag in lower case:
// UpdateReport(changes=2, connectivity_changed=true).
PyObject* update_report_repr(PyObject* self) {
  return guard_object([&] {
    const auto& p = payload_of<UpdateReportPayload>(self).report;
    return make_str("UpdateReport(changes=" + std::to_string(p.changes.size()) +
                    ", connectivity_changed=" + (p.connectivity_changed ? "true" : "false") + ")")
        .release();
  });
}

PyObject* update_change_repr(PyObject* self) {
  return guard_object([&] {
    const auto& r = payload_of<UpdateChangePayload>(self).record;
    std::string s = "UpdateChange(component_id=" + text::quoted(r.component_id.text()) +
                    ", field=" + text::quoted(prob::update::field_text(r.field)) + ", terminal=";
    // A present terminal is wrapped as Some(...), which keeps a terminal named None apart from an
    // absent one.
    s += r.terminal ? "Some(" + text::quoted(*r.terminal) + ")" : std::string("None");
    s += ")";
    return make_str(s).release();
  });
}

// Joins class, unit and unscaled number, in the form ActivePower.megawatts(...).
PyObject* quantity_repr(PyObject* self) {
  return guard_object([&] {
    const auto& p = payload_of<QuantityPayload>(self);
    Cls c = quantity_class_of(self);
    return make_str(std::string(class_spec(c).name) + "." + unit_name(c, p.unit) + "(" +
                    core::num::repr(p.value) + ")")
        .release();
  });
}

}  // namespace kelvane::py::handles::slots
