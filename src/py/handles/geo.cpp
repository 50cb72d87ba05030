// Geographic layers from Python: `parse_geo`, and `to_geo_layer_json` and
// `apply_geo_layer` of the two network handles.
#include "kelvane/dist_geo/placement.hpp"
#include "py/bodies.hpp"
#include "py/convert.hpp"
#include "py/diagnostics.hpp"
#include "py/errors.hpp"
#include "py/handles/body_helpers.hpp"
#include "py/handles/handles.hpp"
#include "py/types.hpp"
#include "tx/geo/layer/geojson.hpp"
#include "tx/geo/layer/placement.hpp"
#include "tx/geo/layer/sidecar.hpp"

namespace kelvane::py::handles::bodies {
namespace {

namespace geo = tx::geo::layer;

// The report of a layer applied to a network, as a dict.
Ref geo_report_to_dict(const geo::GeoApplyReport& report) {
  using namespace convert;
  Ref dict = Ref::checked(PyDict_New());
  dict_set_object(dict.get(), "matched_buses", py_u64(report.matched_buses));
  dict_set_object(dict.get(), "matched_branches", py_u64(report.matched_branches));
  dict_set_object(dict.get(), "unmatched_features", py_u64(report.unmatched_features));
  dict_set_object(dict.get(), "unlocated_buses", py_u64(report.unlocated_buses));
  dict_set_object(dict.get(), "unlocated_branches", py_u64(report.unlocated_branches));
  // PyList_New leaves each slot null, so the loop must fill every index before the list reaches
  // Python. PyList_SetItem takes over the reference it is given, which is why each string is
  // released into it. With no notes the result is an empty list, not None.
  Ref notes = Ref::checked(PyList_New(Py_ssize_t(report.notes.size())));
  for (std::size_t i = 0; i < report.notes.size(); ++i)
    check_status(PyList_SetItem(notes.get(), Py_ssize_t(i), make_str(report.notes[i]).release()));
  dict_set_object(dict.get(), "notes", std::move(notes));
  return dict;
}

// Shared first step of `parse_geo` and both apply members: slot 0 is the sidecar text and slot 1
// an optional hint. A failed read raises here, so callers get a usable state and need no check of
// their own.
geo::GeoReadState read_sidecar(const Call& call) {
  std::string_view text = call.str(0);
  std::optional<std::string_view> hint = call.opt_str(1);
  auto r = geo::read_geo_sidecar(text, hint);
  if (!r.ok()) raise_instance(errors::tx_error_to_pyerr(r.error()));
  return std::move(r).value();
}

}  // namespace

// Needs no network handle. The layer is written out again from its parsed form, so the "geojson"
// text need not match the input character for character.
PyObject* parse_geo(Call& call) {
  geo::GeoReadState state = read_sidecar(call);
  Ref dict = Ref::checked(PyDict_New());
  convert::dict_set_str(dict.get(), "geojson", geo::write_geojson(state.layer));
  convert::dict_set_object(dict.get(), "diagnostics", convert::diagnostics_to_list(state.notes));
  return dict.release();
}

PyObject* bn_to_geo_layer_json(Call& call) {
  const auto& p = payload_of<handles::BalancedNetworkPayload>(call.self);
  return make_str(geo::write_geojson(geo::from_network(p.network()))).release();
}

// Returns a pair of a new handle and the report dict; the handle it is called on keeps its
// network.
PyObject* bn_apply_geo_layer(Call& call) {
  geo::GeoReadState state = read_sidecar(call);
  const auto& p = payload_of<handles::BalancedNetworkPayload>(call.self);
  // A copy is placed, because the payload's bus index was built from its network and the two must
  // stay in step.
  tx::network::BalancedNetwork placed = p.network();
  geo::GeoApplyReport report = geo::apply_to_network(placed, state.layer);
  // The handle's own diagnostics go first and the sidecar's notes after them. The order counts:
  // the push refuses entries once the list is full, so the later ones are the first to be lost.
  std::vector<core::diagnostic::Diagnostic> diagnostics = p.inner.diagnostics;
  diagnostics.insert(diagnostics.end(), state.notes.begin(), state.notes.end());
  Ref handle = handles::network_with_diagnostics(std::move(placed), diagnostics);
  return pair(std::move(handle), geo_report_to_dict(report)).release();
}

PyObject* mc_to_geo_layer_json(Call& call) {
  const auto& p = payload_of<handles::MulticonductorNetworkPayload>(call.self);
  return make_str(geo::write_geojson(dist_geo::from_network(p.network()))).release();
}

// Same steps as the balanced member, but the module is put together here because
// `network_with_diagnostics` takes only a balanced network.
PyObject* mc_apply_geo_layer(Call& call) {
  geo::GeoReadState state = read_sidecar(call);
  const auto& p = payload_of<handles::MulticonductorNetworkPayload>(call.self);
  dist::model::MulticonductorNetwork placed = p.network();
  geo::GeoApplyReport report = dist_geo::apply_to_network(placed, state.layer);
  // The module starts with empty diagnostics and new records, so the source module's history does
  // not carry over; only its diagnostics are pushed again below.
  Module m{ModuleValue(std::move(placed)), {}, Module::new_empty_records()};
  for (const core::diagnostic::Diagnostic& d : p.inner.diagnostics)
    (void)core::module::push_diagnostic(m, d);
  for (const core::diagnostic::Diagnostic& d : state.notes)
    (void)core::module::push_diagnostic(m, d);
  Ref handle = handles::new_multiconductor_network(std::move(m));
  return pair(std::move(handle), geo_report_to_dict(report)).release();
}

}  // namespace kelvane::py::handles::bodies
