// `_KvnModule` readers of calculation values: AC unit commitment inputs and
// solutions, LinDist3Flow metadata, limit checks and columns, the instance a
// solution solved.
// Results are plain Python values or read-only views holding copies.
#include <string>

#include "prob/value/module_ops.hpp"
#include "py/bodies.hpp"
#include "py/convert.hpp"
#include "py/errors.hpp"
#include "py/handles/handles.hpp"
#include "py/scuc_views.hpp"

namespace kelvane::py::handles::bodies {

namespace {

using handles::module_of;
namespace sol = prob::solution;
namespace l3f = prob::instance::lindist3flow;

// The returned reference points into the module held by the handle, so it is usable only while
// that module is alive. The error text names the type the module does hold, which tells a caller
// that passed an instance where a solution was needed what went wrong.
const sol::AcScucSolution& scuc_solution_of(const Call& call) {
  const Module& m = module_of(call.self);
  if (const auto* s = m.value.get_if<sol::AcScucSolution>()) return *s;
  raise_text(PyExc_TypeError, std::string(type_name(m.value)) +
                                  " is not an AC security constrained unit commitment solution");
}

// PyDict_SetItemString takes its own reference instead of stealing one. The value is therefore
// passed with get(), and the Ref drops its share on return; releasing it here would leak the
// object.
void set_item(PyObject* dict, const char* key, Ref value) {
  check_status(PyDict_SetItemString(dict, key, value.get()));
}

// The slots of a new list start out null, so a list of size n must have indexes 0 to n - 1 filled
// through put before Python code sees it.
Ref list_of(std::size_t n) {
  return Ref::checked(PyList_New(Py_ssize_t(n)));
}
// PyList_SetItem steals the reference, even when it fails, which is why the item is released and
// not just lent. The index must lie below the size given to list_of.
void put(PyObject* list, std::size_t i, Ref item) {
  check_status(PyList_SetItem(list, Py_ssize_t(i), item.release()));
}

// Both references move into the tuple, because PyTuple_SetItem steals what it is given. If a step
// throws, the Ref around the tuple frees it along with the items already stored.
Ref pair_of(Ref a, Ref b) {
  Ref t = Ref::checked(PyTuple_New(2));
  check_status(PyTuple_SetItem(t.get(), 0, a.release()));
  check_status(PyTuple_SetItem(t.get(), 1, b.release()));
  return t;
}

Ref node_tuple(const l3f::NodeName& n) {
  return pair_of(make_str(n.first), make_str(n.second));
}

Ref node_list(const std::vector<l3f::NodeName>& nodes) {
  Ref out = list_of(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) put(out.get(), i, node_tuple(nodes[i]));
  return out;
}

Ref float_list(const std::vector<double>& v) {
  Ref out = list_of(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) put(out.get(), i, convert::py_f64(v[i]));
  return out;
}

// The LinDist3Flow OPF formulation a value carries, or null.
const prob::instance::LinDist3FlowOpfInstance* lindist3flow_formulation(const ModuleValue& v) {
  // The pointer refers to storage owned by the value or by the instance it holds, so callers must
  // not keep it beyond the value's life.
  if (const auto* i = v.get_if<prob::instance::LinDist3FlowOpfInstance>()) return i;
  // A PF instance wraps an OPF formulation, so both problem kinds end in the same type and the
  // metadata reader needs only one path.
  if (const auto* i = v.get_if<prob::instance::LinDist3FlowPfInstance>()) return &i->formulation;
  // A solution has no formulation of its own and reaches it through the instance it carries.
  // Without an instance the result is null, just as for an unrelated value.
  if (const auto* s = v.get_if<sol::LinDist3FlowOpfSolution>())
    return s->instance ? s->instance.get() : nullptr;
  if (const auto* s = v.get_if<sol::LinDist3FlowPfSolution>())
    return s->instance ? &s->instance->formulation : nullptr;
  return nullptr;
}

// PF and OPF solutions share one values type, so a column can be looked up without knowing which
// of the two was solved. The reference points into the module passed in.
const sol::LinDist3FlowOpfValues& lindist3flow_values(const Module& m) {
  if (const auto* s = m.value.get_if<sol::LinDist3FlowPfSolution>()) return s->values;
  if (const auto* s = m.value.get_if<sol::LinDist3FlowOpfSolution>()) return s->values;
  raise_text(PyExc_TypeError, "expected a LinDist3Flow solution");
}

// A module holding `value` with a copy of the held module's records; the
// value is not the one read from the retained source.
Ref module_with_value(const Module& held, ModuleValue value) {
  auto m = prob::value::assemble_module_a(held, std::move(value));
  if (!m.ok()) raise_instance(errors::diagnostic_failure_to_pyerr(m.error()));
  // The flag is cleared before the module moves into its handle, since the records were copied
  // from a module whose own value may have come from the source.
  m.value().records.value_read_from_source = false;
  return handles::new_kvn_module(std::move(m).value());
}

// Serves the solution types whose instance member can be tested and dereferenced. The module value
// is built from the dereferenced instance, and the solution itself stays as it was.
template <class S>
Ref instance_value(const S& s, const Module& m) {
  // A solution may exist without the instance it solved, so the pointer is tested before it is
  // dereferenced. The caller gets a TypeError, not None.
  if (!s.instance)
    raise_text(PyExc_TypeError, std::string(type_name(m.value)) + " holds no instance");
  return module_with_value(m, ModuleValue(*s.instance));
}

}  // namespace

PyObject* kvn_ac_scuc_inputs(Call& call) {
  const Module& m = module_of(call.self);
  // Only an instance is accepted here. A solution raises the TypeError even when it carries an
  // instance; kvn_calculation_solution_instance gets that instance as a handle of its own first.
  const auto* inst = m.value.get_if<prob::instance::AcScucInstance>();
  if (!inst)
    raise_text(PyExc_TypeError, std::string(type_name(m.value)) +
                                    " is not an AC security constrained unit commitment instance");
  // Releasing the Ref hands its reference to the caller, as the bodies returning a PyObject
  // pointer do throughout.
  return views::view_of(inst->inputs).release();
}

PyObject* kvn_ac_scuc_solution_termination(Call& call) {
  return make_str(sol::termination_text(scuc_solution_of(call).termination)).release();
}

PyObject* kvn_ac_scuc_solution_residuals(Call& call) {
  return views::view_of(scuc_solution_of(call).residuals).release();
}

PyObject* kvn_ac_scuc_solution_producer(Call& call) {
  const auto& s = scuc_solution_of(call);
  // None marks an absent producer and so stays distinct from a producer whose text is empty.
  if (!s.producer) return Ref::borrowed(Py_None).release();
  return make_str(*s.producer).release();
}

PyObject* kvn_ac_scuc_solution_network_outputs(Call& call) {
  return views::view_of(scuc_solution_of(call).network_outputs).release();
}

PyObject* kvn_ac_scuc_solution_device_outputs(Call& call) {
  return views::view_of(scuc_solution_of(call).device_outputs).release();
}

PyObject* kvn_ac_scuc_solution_objective(Call& call) {
  const auto& s = scuc_solution_of(call);
  // An absent objective becomes None, so a caller can tell it from an objective of 0.0.
  if (!s.objective) return Ref::borrowed(Py_None).release();
  return convert::py_f64(*s.objective).release();
}

PyObject* kvn_lindist3flow_metadata(Call& call) {
  const Module& m = module_of(call.self);
  // Instances and solutions of both LinDist3Flow kinds are accepted. A solution without an
  // instance yields null as well, so it fails with the same message as a value of an unrelated
  // type.
  const auto* f = lindist3flow_formulation(m.value);
  if (!f) raise_text(PyExc_TypeError, "expected a LinDist3Flow calculation");
  Ref out = Ref::checked(PyDict_New());
  set_item(out.get(), "nodes", node_list(f->topology.nodes));
  const auto& conductors = f->topology.conductors;
  // The dicts keep the order of the topology's conductors, so entry i of the list describes
  // conductor i. Each dict is filled completely before it moves into its slot.
  Ref list = list_of(conductors.size());
  for (std::size_t i = 0; i < conductors.size(); ++i) {
    const auto& c = conductors[i];
    Ref d = Ref::checked(PyDict_New());
    set_item(d.get(), "line", make_str(c.line));
    set_item(d.get(), "source_line_row", convert::py_u64(c.source_line_row));
    set_item(d.get(), "conductor_position", convert::py_u64(c.conductor_position));
    set_item(d.get(), "parent", node_tuple(c.parent));
    set_item(d.get(), "child", node_tuple(c.child));
    set_item(d.get(), "reversed", convert::py_bool(c.reversed));
    put(list.get(), i, std::move(d));
  }
  set_item(out.get(), "conductors", std::move(list));
  set_item(out.get(), "meshed", convert::py_bool(f->topology.meshed));
  set_item(out.get(), "preparation_policy",
           make_str(dist::lindist3flow::text(f->options.unsupported)));
  const auto& actions = f->preparation_actions;
  Ref acts = list_of(actions.size());
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const auto& a = actions[i];
    Ref d = Ref::checked(PyDict_New());
    set_item(d.get(), "kind", make_str(dist::lindist3flow::text(a.kind)));
    set_item(d.get(), "source", make_str(a.source));
    // The key is present for every action and holds None when the action has no target, so readers
    // need not test for the key.
    set_item(d.get(), "target", a.target ? make_str(*a.target) : Ref::borrowed(Py_None));
    // The details are wrapped in a JSON value because the converter takes one; the result is a
    // plain dict nested in the action's dict.
    set_item(d.get(), "details", convert::json_object_to_dict(core::json::Value(a.details)));
    put(acts.get(), i, std::move(d));
  }
  set_item(out.get(), "preparation_actions", std::move(acts));
  set_item(out.get(), "roots", node_list(f->topology.roots));
  const auto& refs = f->reference.reference_voltages;
  // Voltages become (magnitude, angle) tuples in stored order, with both numbers passed on
  // unscaled.
  Ref voltages = list_of(refs.size());
  for (std::size_t i = 0; i < refs.size(); ++i)
    put(voltages.get(), i,
        pair_of(convert::py_f64(refs[i].magnitude), convert::py_f64(refs[i].angle)));
  set_item(out.get(), "reference_voltages", std::move(voltages));
  set_item(out.get(), "reference_provenance",
           make_str(l3f::provenance_text(f->reference.reference_provenance)));
  return out.release();
}

PyObject* kvn_lindist3flow_limit_checks(Call& call) {
  const Module& m = module_of(call.self);
  // Limit checks are read from the PF solution alone. An OPF solution raises the TypeError instead
  // of giving an empty list, which would look like a solution with no checks.
  const auto* s = m.value.get_if<sol::LinDist3FlowPfSolution>();
  if (!s) raise_text(PyExc_TypeError, "expected a fixed-dispatch LinDist3Flow solution");
  Ref out = list_of(s->limit_checks.size());
  for (std::size_t i = 0; i < s->limit_checks.size(); ++i) {
    const auto& c = s->limit_checks[i];
    Ref d = Ref::checked(PyDict_New());
    set_item(d.get(), "line", make_str(c.line));
    set_item(d.get(), "conductor", convert::py_u64(c.conductor));
    set_item(d.get(), "kind", make_str(sol::limit_kind_text(c.kind)));
    // The unit follows from the kind: line_apparent_power gives "VA" and every other kind gives
    // "A". A new kind measured in something else needs its own case here, or it will be labelled
    // as amperes.
    set_item(d.get(), "unit",
             make_str(c.kind == sol::LinDist3FlowLimitKind::line_apparent_power ? "VA" : "A"));
    set_item(d.get(), "value", convert::py_f64(c.value));
    set_item(d.get(), "limit", convert::py_f64(c.limit));
    set_item(d.get(), "loading_ratio", convert::py_f64(c.loading_ratio));
    set_item(d.get(), "overloaded", convert::py_bool(c.overloaded));
    set_item(d.get(), "constraint_enforced", convert::py_bool(c.constraint_enforced));
    put(out.get(), i, std::move(d));
  }
  return out.release();
}

PyObject* kvn_lindist3flow_solution_values(Call& call) {
  std::string quantity(call.str(0));
  const Module& m = module_of(call.self);
  const auto& values = lindist3flow_values(m);
  // The lookup returns a pointer into the solution's values, or null for a name it does not know.
  // The column is copied into a Python list below, so nothing handed out refers to the module.
  const auto* column = sol::lindist3flow_value(values, quantity);
  if (!column) {
    // The requested name itself becomes the KeyError's argument, as with a failed dict lookup.
    // PyErr_SetObject takes its own reference, so the local Ref may be dropped while the C++
    // exception carries the already set Python error outwards.
    Ref key = make_str(quantity);
    PyErr_SetObject(PyExc_KeyError, key.get());
    throw PyErrorPending{};
  }
  return float_list(*column).release();
}

PyObject* kvn_lindist3flow_solution_objective(Call& call) {
  const Module& m = module_of(call.self);
  // Only the OPF solution is read for an objective; a PF solution raises the TypeError. Unlike the
  // unit commitment objective, this one is a plain number and does not become None.
  const auto* s = m.value.get_if<sol::LinDist3FlowOpfSolution>();
  if (!s) raise_text(PyExc_TypeError, "expected a LinDist3Flow OPF solution");
  return convert::py_f64(s->objective).release();
}

PyObject* kvn_lindist3flow_solution_termination(Call& call) {
  const Module& m = module_of(call.self);
  // The two solution types are tested one after the other because each has its own termination
  // member, while the text comes from the same function name.
  if (const auto* s = m.value.get_if<sol::LinDist3FlowPfSolution>())
    return make_str(sol::termination_text(s->termination)).release();
  if (const auto* s = m.value.get_if<sol::LinDist3FlowOpfSolution>())
    return make_str(sol::termination_text(s->termination)).release();
  raise_text(PyExc_TypeError, "expected a LinDist3Flow solution");
}

PyObject* kvn_calculation_solution_instance(Call& call) {
  const Module& m = module_of(call.self);
  // The lambda states its return type because one of its branches only raises and would otherwise
  // be deduced as returning nothing.
  return std::visit(
      [&](const auto& v) -> PyObject* {
        using T = std::decay_t<decltype(v)>;
        // The choice is made at compile time for each alternative of the variant: one with an
        // instance member goes to instance_value, any other raises. A new solution type with such
        // a member is picked up without a change here, but its member must work with the test and
        // dereference done there.
        if constexpr (requires { v.instance; } && !std::is_same_v<T, int>)
          return instance_value(v, m).release();
        else
          raise_text(PyExc_TypeError,
                     std::string(type_name(m.value)) + " is not a calculation solution");
      },
      m.value.variant());
}

}  // namespace kelvane::py::handles::bodies
