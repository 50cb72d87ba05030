// `_BalancedNetwork` members over the PSS/E contingency and subsystem
// languages: subsystem bus selection, automatic expansion and the binding
// of contingency cases to the handle's network.
#include <vector>

#include "py/bodies.hpp"
#include "py/convert.hpp"
#include "py/diagnostics.hpp"
#include "py/errors.hpp"
#include "py/handles/handles.hpp"
#include "py/text.hpp"
#include "tx/contingency/con.hpp"
#include "tx/contingency/expand.hpp"
#include "tx/contingency/resolve.hpp"
#include "tx/contingency/sub.hpp"

namespace kelvane::py::handles::bodies {
namespace {

namespace con = tx::contingency;
using handles::BalancedNetworkPayload;

const tx::network::BalancedNetwork& network_of(const Call& call) {
  return payload_of<BalancedNetworkPayload>(call.self).network();
}

// Takes the result by value so that the content can be moved out instead of copied. Calls wrapped
// in it either yield usable content or leave the body with a Python exception.
template <class T>
T read_or_raise(tx::TxResult<T> r) {
  if (!r.ok()) raise_instance(errors::tx_error_to_pyerr(r.error()));
  return std::move(r).value();
}

}  // namespace

PyObject* bn_select_subsystem_buses(Call& call) {
  const std::string_view sub_text = call.str(0);
  const std::string_view name = call.str(1);
  // The text is parsed before the name is looked up, so a parse failure is reported ahead of an
  // unknown name. The parsed set must stay alive while the subsystem pointer taken from it is in
  // use.
  auto sub = read_or_raise(con::read_psse_sub(sub_text));
  const con::Subsystem* found = con::sub::find_subsystem(sub.set, name);
  if (!found) raise_text(PyExc_ValueError, "unknown subsystem " + text::quoted(name));
  // The selection is evaluated against the handle's network, so the same subsystem text can give
  // different buses for different networks. The list keeps the order in which the selection
  // returns them.
  const auto buses = con::expand::subsystem_bus_set(*found, network_of(call));
  Ref list = Ref::checked(PyList_New(Py_ssize_t(buses.size())));
  for (std::size_t i = 0; i < buses.size(); ++i) {
    check_status(PyList_SetItem(list.get(), Py_ssize_t(i), convert::py_u64(buses[i]).release()));
  }
  return list.release();
}

PyObject* bn_expand_contingencies(Call& call) {
  const std::string_view con_text = call.str(0);
  const std::string_view sub_text = call.str(1);
  // Both texts are parsed before the network is consulted. If both are faulty, the contingency
  // text's error is the one raised.
  auto con_read = read_or_raise(con::read_psse_con(con_text));
  auto sub_read = read_or_raise(con::read_psse_sub(sub_text));
  std::string text;
  std::vector<core::diagnostic::Diagnostic> notes = std::move(con_read.notes);
  {
    // The lookup maps are needed only for the expansion, so the block drops them before the Python
    // objects are built.
    const con::ResolutionContext ctx = con::resolve::build_lookup_maps(network_of(call));
    auto expanded = con::expand::expand_automatic(con_read.set, ctx, sub_read.set);
    // Notes are joined in processing order: those of the contingency text first, then those of the
    // subsystem text, then those of the expansion.
    for (auto& n : sub_read.notes) notes.push_back(std::move(n));
    for (auto& n : expanded.notes) notes.push_back(std::move(n));
    // The expanded set is written back in the contingency language, the same form that
    // bn_resolve_contingencies reads.
    text = con::write_psse_con(expanded.set);
  }
  Ref py_text = make_str(text);
  Ref py_notes = convert::diagnostics_to_list(notes);
  Ref tuple = Ref::checked(PyTuple_New(2));
  check_status(PyTuple_SetItem(tuple.get(), 0, py_text.release()));
  check_status(PyTuple_SetItem(tuple.get(), 1, py_notes.release()));
  return tuple.release();
}

PyObject* bn_resolve_contingencies(Call& call) {
  const std::string_view con_text = call.str(0);
  auto read = read_or_raise(con::read_psse_con(con_text));
  con::ContingencyResolution res;
  {
    const con::ResolutionContext ctx = con::resolve::build_lookup_maps(network_of(call));
    // The resolution is declared outside this block because it is read long after the lookup maps
    // are gone.
    res = con::resolve::resolve_actions(read.set, ctx);
  }
  Ref out = Ref::checked(PyDict_New());
  convert::dict_set_u64(out.get(), "cases", res.cases.size());
  convert::dict_set_u64(out.get(), "resolved", res.resolved_cases);
  convert::dict_set_u64(out.get(), "unresolved", res.unresolved_cases);
  // The dict key says statements while the field says actions; Python callers depend on the key,
  // so renaming the field must not change it.
  convert::dict_set_u64(out.get(), "unrecognized_statements", res.unrecognized_actions);
  Ref cases = Ref::checked(PyList_New(0));
  for (const con::CaseResolution& c : res.cases) {
    Ref item = Ref::checked(PyDict_New());
    convert::dict_set_str(item.get(), "name", c.name);
    // A case counts as resolved only when its unresolved list is empty. One failed action is
    // enough for False, yet the components that were found are still listed. A case with no
    // unresolved entries is True even if it has no components.
    convert::dict_set_object(item.get(), "resolved", convert::py_bool(c.unresolved.empty()));
    Ref components = Ref::checked(PyList_New(0));
    for (const con::ResolvedComponent& k : c.components) {
      Ref d = Ref::checked(PyDict_New());
      convert::dict_set_str(d.get(), "type", k.component_type);
      // The id key is present either way, with None for a component that has no id; such a
      // component can still be told apart by its type and row.
      if (k.id) {
        convert::dict_set_str(d.get(), "id", k.id->local_id());
      } else {
        convert::dict_set_none(d.get(), "id");
      }
      convert::dict_set_u64(d.get(), "row", k.row);
      convert::dict_set_object(d.get(), "in_service", convert::py_bool(k.in_service));
      convert::list_append(components.get(), std::move(d));
    }
    convert::dict_set_object(item.get(), "components", std::move(components));
    Ref unresolved = Ref::checked(PyList_New(0));
    // Each failed action is rendered back to text next to its status token, so a caller can see
    // which statement failed and why.
    for (const con::UnresolvedAction& u : c.unresolved) {
      Ref d = Ref::checked(PyDict_New());
      convert::dict_set_string(d.get(), "action", con::render_action(u.action));
      convert::dict_set_str(d.get(), "reason", con::status_token(u.status));
      convert::list_append(unresolved.get(), std::move(d));
    }
    convert::dict_set_object(item.get(), "unresolved", std::move(unresolved));
    convert::list_append(cases.get(), std::move(item));
  }
  convert::dict_set_object(out.get(), "case_results", std::move(cases));
  // Only the notes from reading the text go here. Actions that could not be bound to the network
  // appear under their case, not among the diagnostics.
  convert::dict_set_object(out.get(), "diagnostics", convert::diagnostics_to_list(read.notes));
  return out.release();
}

}  // namespace kelvane::py::handles::bodies
