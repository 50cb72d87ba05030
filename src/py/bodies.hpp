// The bodies and slot entry points named by the class and member tables.
#pragma once

#include "py/call.hpp"

namespace kelvane::py::handles::bodies {

// Module-level functions.
PyObject* json_classes(Call&);
// Like the other declarations in this namespace, this matches the `Body` pointer type; a different
// parameter list or return type would no longer convert to it.
PyObject* versions_json(Call&);
PyObject* resolve_format(Call&);
// Argument slots are borrowed, so a body that returns or stores one of its arguments must take a
// new reference first.
PyObject* classify_json_text(Call&);
PyObject* parse_display(Call&);
PyObject* parse_geo(Call&);

// `_KvnModule` acquisition members: argument conversion is done here, the
// acquisition itself needs the read dispatch.
PyObject* kvn_parse_path(Call&);
// The Call conversions fail by throwing PyErrorPending, not by returning null, so code that runs a
// body must catch it before control returns to the interpreter.
PyObject* kvn_parse_memory(Call&);
PyObject* kvn_deserialize_path(Call&);
PyObject* kvn_deserialize_memory(Call&);

// `_KvnModule` members.
PyObject* kvn_operating_point_network(Call&);
// The eight names from here to the LinDist3Flow OPF one follow the instance alternatives of
// ModuleValueVariant; AcScucInstance is the instance kind with no such name.
PyObject* kvn_to_dc_pf_instance(Call&);
PyObject* kvn_to_ac_pf_instance(Call&);
PyObject* kvn_to_dc_opf_instance(Call&);
PyObject* kvn_to_ac_opf_instance(Call&);
PyObject* kvn_to_mc_ac_pf_instance(Call&);
PyObject* kvn_to_mc_ac_opf_instance(Call&);
PyObject* kvn_to_lindist3flow_pf_instance(Call&);
PyObject* kvn_to_lindist3flow_opf_instance(Call&);
PyObject* kvn_lowering_readiness_json(Call&);
PyObject* kvn_lower_to_balanced(Call&);
PyObject* kvn_balanced_calculation_network(Call&);
PyObject* kvn_multiconductor_calculation_network(Call&);
PyObject* kvn_ac_scuc_inputs(Call&);
// A module value holds one kind at a time. Where a body reads a ModuleValue, `get` throws
// std::bad_variant_access for another kind and `get_if` returns null, so the wrong kind must be
// handled.
PyObject* kvn_ac_scuc_solution_termination(Call&);
PyObject* kvn_ac_scuc_solution_residuals(Call&);
PyObject* kvn_ac_scuc_solution_producer(Call&);
PyObject* kvn_ac_scuc_solution_network_outputs(Call&);
PyObject* kvn_ac_scuc_solution_device_outputs(Call&);
PyObject* kvn_ac_scuc_solution_objective(Call&);
PyObject* kvn_lindist3flow_metadata(Call&);
PyObject* kvn_lindist3flow_limit_checks(Call&);
PyObject* kvn_lindist3flow_solution_values(Call&);
PyObject* kvn_lindist3flow_solution_objective(Call&);
PyObject* kvn_lindist3flow_solution_termination(Call&);
PyObject* kvn_calculation_solution_instance(Call&);
PyObject* kvn_from_time_series(Call&);
PyObject* kvn_from_scenario_set(Call&);
// Returns a Python object like any body; a length slot would return Py_ssize_t, as
// update_report_len does below.
PyObject* kvn_time_series_len(Call&);
PyObject* kvn_time_series_points(Call&);
// Call has no integer conversion. A body with an integer parameter reads the raw slot itself, and
// needs fail_processing to give errors the same parameter note.
PyObject* kvn_time_series_get(Call&);
PyObject* kvn_scenario_entries(Call&);
PyObject* kvn_scenario_get(Call&);
PyObject* kvn_sever_source(Call&);
PyObject* kvn_diagnostics(Call&);
PyObject* kvn_as_balanced_network(Call&);
PyObject* kvn_as_multiconductor_network(Call&);
PyObject* kvn_from_balanced_network(Call&);
PyObject* kvn_copy(Call&);
PyObject* kvn_emit_memory(Call&);
PyObject* kvn_emit_path(Call&);
PyObject* kvn_serialize_memory(Call&);
PyObject* kvn_serialize_path(Call&);
PyObject* kvn_type_name(Call&);
// A body can have at most kMaxParams (4) positional and 4 keyword-only parameters, the fixed array
// sizes in Descriptor.
PyObject* kvn_apply_updates(Call&);
PyObject* kvn_apply_collection_updates(Call&);
PyObject* kvn_apply_bus_load_active_power(Call&);

// `_MulticonductorNetwork` members.
PyObject* mc_name(Call&);
PyObject* mc_source_format(Call&);
PyObject* mc_base_frequency(Call&);
PyObject* mc_n_buses(Call&);
PyObject* mc_to_geo_layer_json(Call&);
PyObject* mc_apply_geo_layer(Call&);
// Each of the 13 `mc_n_` counts has a list of the same name further down, so a new element type
// would touch both groups.
PyObject* mc_n_line_codes(Call&);
PyObject* mc_n_lines(Call&);
PyObject* mc_n_switches(Call&);
PyObject* mc_n_transformers(Call&);
PyObject* mc_n_loads(Call&);
PyObject* mc_n_generators(Call&);
PyObject* mc_n_ibrs(Call&);
PyObject* mc_n_control_profiles(Call&);
PyObject* mc_n_shunts(Call&);
PyObject* mc_n_capacitors(Call&);
PyObject* mc_n_voltage_sources(Call&);
PyObject* mc_n_untyped_objects(Call&);
PyObject* mc_buses(Call&);
PyObject* mc_line_codes(Call&);
PyObject* mc_lines(Call&);
PyObject* mc_switches(Call&);
PyObject* mc_transformers(Call&);
PyObject* mc_loads(Call&);
PyObject* mc_generators(Call&);
PyObject* mc_ibrs(Call&);
PyObject* mc_control_profiles(Call&);
PyObject* mc_shunts(Call&);
PyObject* mc_capacitors(Call&);
PyObject* mc_voltage_sources(Call&);
PyObject* mc_untyped_objects(Call&);
PyObject* mc_graph_json(Call&);

// `_BalancedNetwork` members.
PyObject* bn_select_subsystem_buses(Call&);
PyObject* bn_expand_contingencies(Call&);
PyObject* bn_resolve_contingencies(Call&);
PyObject* bn_component_counts(Call&);
PyObject* bn_reference_bus_index(Call&);
PyObject* bn_reference_bus_indices(Call&);
PyObject* bn_calc_connectivity_report(Call&);
PyObject* bn_adjacency(Call&);
PyObject* bn_name(Call&);
PyObject* bn_base_mva(Call&);
PyObject* bn_base_frequency(Call&);
PyObject* bn_source_format(Call&);
PyObject* bn_n_buses(Call&);
PyObject* bn_n_branches(Call&);
// Lines and substations have a count but no list body of the same name, unlike buses, branches or
// loads.
PyObject* bn_n_lines(Call&);
PyObject* bn_n_substations(Call&);
PyObject* bn_n_generators(Call&);
PyObject* bn_n_loads(Call&);
PyObject* bn_n_shunts(Call&);
PyObject* bn_n_static_var_compensators(Call&);
PyObject* bn_n_switches(Call&);
PyObject* bn_n_storage(Call&);
PyObject* bn_n_hvdc(Call&);
PyObject* bn_n_transformers_3w(Call&);
PyObject* bn_n_areas(Call&);
PyObject* bn_is_radial(Call&);
PyObject* bn_n_islands(Call&);
PyObject* bn_buses(Call&);
PyObject* bn_loads(Call&);
PyObject* bn_shunts(Call&);
PyObject* bn_branches(Call&);
PyObject* bn_switches(Call&);
PyObject* bn_generators(Call&);

// `_BalancedNetwork` network matrices, DC operators and normalized copies.
PyObject* bn_to_normalized(Call&);
PyObject* bn_to_geo_layer_json(Call&);
PyObject* bn_apply_geo_layer(Call&);
PyObject* bn_to_normalized_with_options(Call&);
PyObject* bn_bprime(Call&);
PyObject* bn_calc_incidence_matrix(Call&);
PyObject* bn_calc_branch_susceptances(Call&);
// An array argument read through Call::f64_sequence can come back shorter than its stated length,
// because a sequence that ends early is not an error there; a body needing an exact size must
// check it.
PyObject* bn_calc_branch_flow_matrix(Call&);
PyObject* bn_calc_bus_susceptance_matrix(Call&);
PyObject* bn_calc_branch_phase_shift_injection(Call&);
PyObject* bn_calc_bus_phase_shift_injection(Call&);
PyObject* bn_calc_dc_index_map(Call&);
PyObject* bn_matrix_index_map(Call&);
PyObject* bn_calc_branch_flow_dc(Call&);
PyObject* bn_calc_bus_injection_dc(Call&);
PyObject* bn_bdoubleprime(Call&);
PyObject* bn_lacpf(Call&);
PyObject* bn_ybus_parts(Call&);
PyObject* bn_ptdf(Call&);
PyObject* bn_lodf(Call&);
PyObject* bn_weighted_laplacian(Call&);
// The element lists resume here; those for buses through generators are in the group before the
// matrices.
PyObject* bn_static_var_compensators(Call&);
PyObject* bn_storage(Call&);
PyObject* bn_hvdc(Call&);
PyObject* bn_transformers_3w(Call&);
PyObject* bn_areas(Call&);
PyObject* bn_detailed_connectivity(Call&);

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

// Update classes.
PyObject* op_set_load_active_power(Call&);
PyObject* op_set_load_reactive_power(Call&);
PyObject* op_set_generator_active_power(Call&);
PyObject* op_set_generator_reactive_power(Call&);
PyObject* op_set_generator_voltage_magnitude(Call&);
// A flag read with Call::boolean must be True or False itself; 1 or 0 raises TypeError.
PyObject* op_set_generator_in_service(Call&);
PyObject* op_set_branch_in_service(Call&);
// Call::f64 lets nan and infinity through, so any range rule for a number has to be applied after
// the conversion.
PyObject* op_set_transformer_tap_ratio(Call&);
PyObject* op_set_transformer_phase_shift(Call&);
PyObject* op_set_switch_closed(Call&);
PyObject* op_field(Call&);
PyObject* nu_set_branch_thermal_rating(Call&);
PyObject* nu_field(Call&);
PyObject* calculation_update_new(Call&);
PyObject* calculation_update_data_role(Call&);

// Quantities.
PyObject* active_power_watts(Call&);
// The unit is part of the name: 5 megawatts and 5,000,000 watts are the same power.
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
// Byte offsets do not index a Python str directly once the text is not ASCII: in UTF-8 "éa", the
// "a" is at byte 2 but at index 1.
PyObject* source_span_byte_start(Call&);
PyObject* source_span_byte_end(Call&);

}  // namespace kelvane::py::handles::bodies

namespace kelvane::py::handles::slots {

// Slots whose body is not built yet raise the unavailable-back-end error.
PyObject* unavailable_repr(PyObject* self);

// Slot functions receive the bare instance instead of a Call, so no argument binding takes place.
// A repr slot must return a str object, or null with an exception set.
PyObject* kvn_module_repr(PyObject* self);
PyObject* balanced_network_repr(PyObject* self);
PyObject* multiconductor_network_repr(PyObject* self);

PyObject* component_id_repr(PyObject* self);
// Python falls back to repr when a type has no str slot; only component ids and diagnostics have a
// separate one here.
PyObject* component_id_str(PyObject* self);
// -1 is reserved for failure with an exception set, so a computed hash of -1 must be changed to
// another value. Ids that compare equal must hash equal, which ties this to the comparison below.
Py_hash_t component_id_hash(PyObject* self);
// `op` is one of the Py_LT to Py_GE codes. For an operand or operator it does not support, a
// comparison slot returns a new reference to NotImplemented, letting Python try the other operand.
PyObject* component_id_richcompare(PyObject* self, PyObject* other, int op);

// A negative result signals an error and needs an exception set.
Py_ssize_t update_report_len(PyObject* self);
// Returns 1, 0, or -1 with an exception set. When a type fills its bool slot, truth tests use that
// and ignore the length.
int update_report_bool(PyObject* self);
PyObject* update_report_repr(PyObject* self);
PyObject* update_change_repr(PyObject* self);

PyObject* quantity_repr(PyObject* self);

PyObject* operating_point_update_repr(PyObject* self);
PyObject* network_update_repr(PyObject* self);
PyObject* calculation_update_repr(PyObject* self);

PyObject* diagnostic_repr(PyObject* self);
PyObject* diagnostic_str(PyObject* self);
// CPython makes a type unhashable if it fills the comparison slot without a hash slot. No hash
// function is declared here for diagnostics or source spans, unlike component ids.
PyObject* diagnostic_richcompare(PyObject* self, PyObject* other, int op);
PyObject* source_span_repr(PyObject* self);
PyObject* source_span_richcompare(PyObject* self, PyObject* other, int op);

}  // namespace kelvane::py::handles::slots
