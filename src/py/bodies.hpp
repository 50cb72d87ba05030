// The bodies and slot entry points named by the class and member tables.
#pragma once

#include "py/call.hpp"

namespace kelvane::py::bodies {

// Module-level functions.
PyObject* json_classes(Call&);
PyObject* versions_json(Call&);
PyObject* resolve_format(Call&);
PyObject* classify_json_text(Call&);
PyObject* parse_display(Call&);
PyObject* parse_geo(Call&);

// `_KvnModule` acquisition members: argument conversion is done here, the
// acquisition itself needs the read dispatch.
PyObject* kvn_parse_path(Call&);
PyObject* kvn_parse_memory(Call&);
PyObject* kvn_deserialize_path(Call&);
PyObject* kvn_deserialize_memory(Call&);

// ComponentId.
PyObject* component_id_new(Call&);
PyObject* component_id_component_type(Call&);
PyObject* component_id_local_id(Call&);

// UpdateReport and UpdateChange.
PyObject* update_report_changes(Call&);
PyObject* update_report_connectivity_changed(Call&);
PyObject* update_change_component_id(Call&);
PyObject* update_change_field(Call&);
PyObject* update_change_terminal(Call&);

// Quantities.
PyObject* active_power_watts(Call&);
PyObject* active_power_megawatts(Call&);
PyObject* reactive_power_vars(Call&);
PyObject* reactive_power_megavars(Call&);
PyObject* apparent_power_volt_amperes(Call&);
PyObject* apparent_power_megavolt_amperes(Call&);
PyObject* quantity_value(Call&);
PyObject* quantity_unit(Call&);

// Diagnostic and SourceSpan.
PyObject* diagnostic_code(Call&);
PyObject* diagnostic_severity(Call&);
PyObject* diagnostic_message(Call&);
PyObject* diagnostic_id(Call&);
PyObject* diagnostic_target(Call&);
PyObject* diagnostic_suggested_action(Call&);
PyObject* diagnostic_related(Call&);
PyObject* diagnostic_spans(Call&);
PyObject* diagnostic_details(Call&);
PyObject* source_span_source(Call&);
PyObject* source_span_byte_start(Call&);
PyObject* source_span_byte_end(Call&);

}  // namespace kelvane::py::bodies

namespace kelvane::py::slots {

// Slots whose body is not built yet raise the unavailable-back-end error.
PyObject* unavailable_repr(PyObject* self);

PyObject* component_id_repr(PyObject* self);
PyObject* component_id_str(PyObject* self);
Py_hash_t component_id_hash(PyObject* self);
PyObject* component_id_richcompare(PyObject* self, PyObject* other, int op);

Py_ssize_t update_report_len(PyObject* self);
int update_report_bool(PyObject* self);
PyObject* update_report_repr(PyObject* self);
PyObject* update_change_repr(PyObject* self);

PyObject* quantity_repr(PyObject* self);

PyObject* diagnostic_repr(PyObject* self);
PyObject* diagnostic_str(PyObject* self);
PyObject* diagnostic_richcompare(PyObject* self, PyObject* other, int op);
PyObject* source_span_repr(PyObject* self);
PyObject* source_span_richcompare(PyObject* self, PyObject* other, int op);

}  // namespace kelvane::py::slots
