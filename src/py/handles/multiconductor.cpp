// `_MulticonductorNetwork`: the frozen handle of a distribution network in
// wire coordinates: its scalars, table counts, the bus and terminal graph as
// JSON, and the representation.
#include "dist/graph/graph.hpp"
#include "py/bodies.hpp"
#include "py/convert.hpp"
#include "py/convert_rows.hpp"
#include "py/handles/handles.hpp"
#include "py/types.hpp"

#include <string>

namespace kelvane::py::handles {

// Takes the module by value and moves it into the payload, so the new handle holds it from then
// on. The kind is checked first: a module of another kind fails before a payload or Python object
// exists, which is what lets the members below ask the payload for its network without testing
// again.
Ref new_multiconductor_network(Module inner) {
  KELVANE_PY_CHECK(inner.value.get_if<dist::model::MulticonductorNetwork>() != nullptr);
  return types::new_instance(Cls::MulticonductorNetwork,
                             std::make_unique<MulticonductorNetworkPayload>(std::move(inner)));
}

}  // namespace kelvane::py::handles

namespace kelvane::py::handles::bodies {
namespace {

using dist::model::MulticonductorNetworkTables;

// Hands out a reference into the payload of `call.self`, so no table is copied. Use it within the
// call and do not store it, since it is tied to that payload.
const MulticonductorNetworkTables& tables(const Call& call) {
  return payload_of<handles::MulticonductorNetworkPayload>(call.self).network().tables();
}

// `release()` gives the new reference to the interpreter, as a member body must; keeping it in the
// Ref would drop the object on return.
PyObject* count(std::size_t n) {
  return convert::py_u64(n).release();
}

// The rows of one table, rebuilt on every call.
PyObject* table_rows(Call& call, std::string_view table) {
  const auto& net = payload_of<handles::MulticonductorNetworkPayload>(call.self).network();
  std::optional<Ref> rows = convert::multiconductor_table_to_python(net, table);
  // The table names come from the literals in this file, not from Python, so an answer without
  // rows is a programming error and fails the check instead of turning into None.
  KELVANE_PY_CHECK(rows.has_value());
  return rows->release();
}

}  // namespace

PyObject* mc_name(Call& call) {
  const auto& t = tables(call);
  // Only an absent name becomes None; a name that is present but empty still comes back as an
  // empty str.
  if (!t.name) Py_RETURN_NONE;
  return make_str(*t.name).release();
}
PyObject* mc_source_format(Call& call) {
  const auto& t = tables(call);
  if (!t.source_format) Py_RETURN_NONE;
  return make_str(dist::model::text(*t.source_format)).release();
}
PyObject* mc_base_frequency(Call& call) {
  return convert::py_f64(tables(call).base_frequency).release();
}
PyObject* mc_n_buses(Call& call) {
  return count(tables(call).buses.size());
}
PyObject* mc_n_line_codes(Call& call) {
  return count(tables(call).linecodes.size());
}
PyObject* mc_n_lines(Call& call) {
  return count(tables(call).lines.size());
}
PyObject* mc_n_switches(Call& call) {
  return count(tables(call).switches.size());
}
PyObject* mc_n_transformers(Call& call) {
  return count(tables(call).transformers.size());
}
PyObject* mc_n_loads(Call& call) {
  return count(tables(call).loads.size());
}
PyObject* mc_n_generators(Call& call) {
  return count(tables(call).generators.size());
}
PyObject* mc_n_ibrs(Call& call) {
  return count(tables(call).ibrs.size());
}
PyObject* mc_n_control_profiles(Call& call) {
  return count(tables(call).control_profiles.size());
}
PyObject* mc_n_shunts(Call& call) {
  return count(tables(call).shunts.size());
}
PyObject* mc_n_capacitors(Call& call) {
  return count(tables(call).capacitors.size());
}
PyObject* mc_n_voltage_sources(Call& call) {
  return count(tables(call).sources.size());
}
PyObject* mc_n_untyped_objects(Call& call) {
  return count(tables(call).untyped.size());
}

// This and the members below pass the name of the table's field, which can differ from the Python
// member's name: `mc_line_codes` asks for "linecodes" and `mc_voltage_sources` for "sources". A
// new member needs a name the converter knows, or `table_rows` fails its check.
PyObject* mc_buses(Call& call) {
  return table_rows(call, "buses");
}
PyObject* mc_line_codes(Call& call) {
  return table_rows(call, "linecodes");
}
PyObject* mc_lines(Call& call) {
  return table_rows(call, "lines");
}
PyObject* mc_switches(Call& call) {
  return table_rows(call, "switches");
}
PyObject* mc_transformers(Call& call) {
  return table_rows(call, "transformers");
}
PyObject* mc_loads(Call& call) {
  return table_rows(call, "loads");
}
PyObject* mc_generators(Call& call) {
  return table_rows(call, "generators");
}
PyObject* mc_ibrs(Call& call) {
  return table_rows(call, "ibrs");
}
PyObject* mc_control_profiles(Call& call) {
  return table_rows(call, "control_profiles");
}
PyObject* mc_shunts(Call& call) {
  return table_rows(call, "shunts");
}
PyObject* mc_capacitors(Call& call) {
  return table_rows(call, "capacitors");
}
PyObject* mc_voltage_sources(Call& call) {
  return table_rows(call, "sources");
}
PyObject* mc_untyped_objects(Call& call) {
  return table_rows(call, "untyped");
}

// Builds the whole graph and its text again on each call and caches neither, so a caller that
// needs it repeatedly should keep the string.
PyObject* mc_graph_json(Call& call) {
  const auto& net = payload_of<handles::MulticonductorNetworkPayload>(call.self).network();
  return make_str(dist::graph::graph_json(dist::graph::build_graph(net))).release();
}

}  // namespace kelvane::py::handles::bodies

namespace kelvane::py::handles::slots {

// Receives the bare object, not a Call, so it sets up its own guard: a C++ exception must not
// travel into the interpreter's C code. With 3 buses, 2 lines, 1 transformer and no loads it
// answers `MulticonductorNetwork(n_buses=3, n_lines=2, n_transformers=1, n_loads=0)`.
PyObject* multiconductor_network_repr(PyObject* self) {
  return guard_object([&] {
    const auto& t = payload_of<handles::MulticonductorNetworkPayload>(self).network().tables();
    std::string s = "MulticonductorNetwork(n_buses=" + std::to_string(t.buses.size());
    s += ", n_lines=" + std::to_string(t.lines.size());
    s += ", n_transformers=" + std::to_string(t.transformers.size());
    s += ", n_loads=" + std::to_string(t.loads.size());
    s += ")";
    return make_str(s).release();
  });
}

}  // namespace kelvane::py::handles::slots
