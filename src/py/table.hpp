// The declarative registry of everything Python sees on the module: the 36
// classes with their slots, and every module function, static method,
// method, constructor and read-only attribute with its text signature,
// docstring and body. Type objects, method tables, getter tables, argument
// descriptors and module functions are all built from these two tables.
//
// A member's kind follows from its row: no signature is a read-only
// attribute; a module row is a module function; a signature starting with
// "($self" is an instance method (without parameters when it is exactly
// "($self)"); the name "__new__" is a constructor; anything else is a static
// method. A null body means the member's back end is not built yet: the
// member binds its arguments and then raises the unavailable-back-end error.
#pragma once

#include "py/bodies.hpp"
#include "py/classes.hpp"
#include "py/scuc_views.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvane::py {

// Holds the C function for each Python type slot that a class row can fill, with null for a slot
// the row leaves out. Rows fill it by position, so the field order is part of the table's format:
// `{quantity_repr, quantity_repr}` sets repr and str, and the UpdateReport row passes three nulls
// after its repr to get past str, hash and richcompare to len and nb_bool. A new field belongs at
// the end, or the existing rows shift.
struct ClassSlots {
  // Filled by every row that does not use kNone, so the classes without their own repr are exactly
  // the unit-commitment views. It comes first because it is the slot most often set alone, as in
  // `{kvn_module_repr}`.
  reprfunc repr = nullptr;
  // Python's default str of an object calls its repr, so a row needs this only when it wants to
  // set str itself. ComponentId and Diagnostic give a different function here, while the three
  // quantities and SourceSpan name the same function in both places.
  reprfunc str = nullptr;
  // Set by ComponentId alone. In Python a type that defines comparison without a hash does not
  // inherit one and its instances become unhashable, which is the rule that applies to Diagnostic
  // and SourceSpan: both give a richcompare and leave this null. Adding equality to a class that
  // is used as a dict key therefore means adding a hash in the same row.
  hashfunc hash = nullptr;
  // Serves all six comparison operators through one function that receives the operator code.
  // Where a row also sets hash, as ComponentId does, the two must agree: Python requires objects
  // that compare equal to have equal hashes, or dict and set lookups miss them.
  richcmpfunc richcompare = nullptr;
  // Set by UpdateReport alone. It gives the class `len()`, and Python would also use it for truth
  // tests if nb_bool were null, treating a length of zero as false.
  lenfunc len = nullptr;
  // Python asks this slot before the length when it tests an object's truth, so UpdateReport,
  // which fills both, gets its truth value from here and not from its number of items. The slot's
  // contract is 1 for true, 0 for false and -1 with an exception set for an error.
  inquiry nb_bool = nullptr;
};

// One row describes one Python class: its identity, its visible name and documentation, and its
// slots. Methods and attributes are not stored here; they live in kMembers and point back through
// their own `cls` value. Adding a class therefore takes a Cls value, a row at the matching
// position in kClasses, and member rows that name the same Cls.
struct ClassSpec {
  // Repeats what the row's position already says. The repetition is what lets classes_in_order
  // compare the two at compile time; class_spec itself looks only at the position and does not
  // read this field.
  Cls cls;
  // The name given to Python, which need not match the enumerator. Cls::BalancedNetwork,
  // Cls::MulticonductorNetwork and Cls::KvnModule carry a leading underscore here, and the
  // docstrings of the two network classes say that public Python classes wrap them. Renaming an
  // enumerator does not change this string, and the other way round.
  const char* name;
  // Points at a string literal, which lives as long as the program, so the pointer can be kept
  // without a copy. Only the two network handles, Diagnostic and SourceSpan have text here. Line
  // breaks are written out as `\n` inside the adjacent literals, so a missing one joins two lines
  // of the docstring.
  const char* doc;  // null: no docstring
  // True for _BalancedNetwork and _KvnModule and false for the other classes. It has no default
  // and sits between two other positional fields, so each row must state it. The members marked
  // `exclusive` all belong to _KvnModule, one of the two classes that have this set.
  bool borrow_flag;
  // Stored by value, so rows that name kNone each hold their own copy of the empty set and a
  // change to one row's slots cannot reach another class.
  ClassSlots slots;
};

// The ways a member can be exposed to Python. The value is computed by Member::kind from the row
// and is not stored in it, so a row cannot claim one kind while its signature says another. The
// no-argument kinds are separate from their counterparts because they have nothing to bind, which
// is also the distinction has_params reports.
enum class Kind : std::uint8_t {
  // A module row with any signature other than exactly `()`. For example, resolve_format has
  // `(name)` and parse_display has `(path, from_=None)`; a function whose parameters are all
  // optional still belongs here, since the text is not empty between the brackets.
  ModuleFunction,
  // A module row whose signature is exactly `()`, as for json_classes and versions_json. A space
  // between the brackets would already break the match and turn the row into ModuleFunction.
  ModuleFunctionNoArgs,
  // What remains when no other test applies to a class row, such as `watts` on ActivePower with
  // `(value)`. There is no separate kind for a static method without parameters: a class row with
  // `()` would land here too, and has_params would answer true for it.
  StaticMethod,
  // An instance method with something after the receiver, such as `_emit_memory` with `($self,
  // format)`. Keyword-only options count as well, so `lacpf` belongs here although it can be
  // called with no arguments.
  Method,
  // An instance method that takes nothing but its receiver, such as `component_counts` with
  // `($self)`. Giving such a method its first optional parameter changes its kind to Method, with
  // no other edit to the row.
  MethodNoArgs,
  // Chosen by name and not by signature. The `__new__` rows of ComponentId and CalculationUpdate
  // are written without a receiver, for example `(component_type, local_id)`, so by signature
  // alone they would look like static methods.
  Constructor,
  // A read-only attribute, recognised by its null signature. The same word can be an attribute on
  // one class and a method on another: `n_buses` is a Getter on _BalancedNetwork, but on
  // _MulticonductorNetwork it has `($self)` and must be called.
  Getter,
};

// One row describes one name that Python can reach on the module or on a class. Rows are filled by
// position, and `sig` and `doc` have the same type, so swapping them still compiles. The `n_lines`
// attribute has a null signature followed by text; with the two exchanged the text would be taken
// as a signature and the row would be classed as a static method.
struct Member {
  // The owner of the member. Cls::Module stands for the module itself and has no row in kClasses,
  // so code that walks the members must treat module rows apart before it looks up a class with
  // class_spec.
  Cls cls;
  // Identifies a member only together with `cls`. `value` and `unit` appear on all three quantity
  // classes, and `name` appears on both network classes with different kinds. The spelling
  // `__new__` is reserved, since kind() turns any class row of that name with a signature into a
  // constructor.
  const char* name;
  // Does two jobs: it is the signature shown to Python and the text from which kind() and
  // has_params() work. Spelling is therefore significant. `($self)` makes an instance method,
  // whereas `(self)` would make a static method with one parameter called self. The `$` is
  // Python's own text-signature mark for the receiver, which introspection hides on a bound
  // method.
  const char* sig;  // text signature after the name; null for attributes
  // Independent of the kind: attributes may carry text, as `n_islands` does, and methods may have
  // none, as `adjacency` does. A row without documentation must still write the null, because the
  // body comes after it.
  const char* doc;  // docstring after the signature lines; null for none
  // The function that does the work. The view bodies in this table show the form: they take the
  // Call, read the payload of `call.self`, and hand back a reference released from its Ref, so the
  // caller owns the result. Several rows may share one body, as the `value` rows of the three
  // quantities share quantity_value. The body plays no part in kind(), so a null here leaves the
  // member's kind as its signature gives it.
  Body body;        // null: back end not built yet
  // True for three _KvnModule methods: `_apply_updates`, `_apply_bus_load_active_power` and
  // `_apply_collection_updates`. It is last and has a default so that the other rows can stop at
  // the body. A new row that leaves it out gets false without any notice from the compiler.
  bool exclusive = false;

  // Classifies the row by a chain of tests in which the first match wins, so their order carries
  // meaning. Take `sever_source` with `($self)`: the signature is not null, the class is not
  // Module, the name is not `__new__`, and the exact match gives MethodNoArgs. `_serialize_path`
  // with `($self, path)` fails that match and becomes Method at the prefix test. It is constexpr,
  // so tables can be sized or filtered by kind at compile time.
  constexpr Kind kind() const {
    // Building a string_view from a null pointer is undefined, and attribute rows have a null
    // signature, so an empty string takes its place before the conversion. This line runs ahead of
    // the null test below and must be valid for those rows too.
    std::string_view s = sig ? sig : "";
    // Tests the pointer and not the view, because after the substitution above a null signature
    // and an empty one look the same in `s`. It comes before the class and name tests, so a null
    // signature means an attribute whatever the rest of the row says.
    if (sig == nullptr) return Kind::Getter;
    // Has to come before the tests for class members. A module signature has no receiver, so
    // `(name)` would otherwise run through to the end and be reported as a static method. It
    // settles both module kinds at once, and nothing after this line has to consider Cls::Module.
    if (cls == Cls::Module) return s == "()" ? Kind::ModuleFunctionNoArgs : Kind::ModuleFunction;
    // The string_view makes this a comparison of characters; `==` on two `const char*` would
    // compare addresses, and equal literals need not share one. The test must stand before the
    // final return, since constructor signatures such as `(update)` have no receiver to tell them
    // from a static method.
    if (std::string_view(name) == "__new__") return Kind::Constructor;
    // The exact match must precede the prefix match, because `($self)` also begins with `($self`.
    // With the two lines exchanged this kind would never be returned, and has_params would be true
    // for every method that takes no arguments.
    if (s == "($self)") return Kind::MethodNoArgs;
    // The prefix stops before the comma, so it accepts whatever follows the receiver: `($self,
    // id)` as well as `($self, *, include_taps=True, ...)`. It also does not check that the
    // receiver's name ends there, so a first parameter spelled `$selfish` would match.
    if (s.starts_with("($self")) return Kind::Method;
    // The fallback for a class row with a signature but no receiver, such as `_parse_path` with
    // `(path, format=None)`. Nothing is reported when a row gets here by mistake: an instance
    // method whose `$` was forgotten becomes a static method and the build still succeeds.
    return Kind::StaticMethod;
  }
  // Tells whether the member's kind has arguments to bind. The answer comes from the kind and not
  // from counting names, so it is true for `lacpf`, whose options can all be left out, and false
  // for attributes and for the two kinds without arguments.
  constexpr bool has_params() const {
    // Taken once into a local because kind() works the answer out from the strings on each call.
    Kind k = kind();
    // Lists the kinds that have parameters and leaves the rest to be false. A new Kind enumerator
    // therefore counts as having none until it is added here, and the compiler gives no hint,
    // since this is not a switch.
    return k == Kind::ModuleFunction || k == Kind::StaticMethod || k == Kind::Method ||
           k == Kind::Constructor;
  }
};

namespace table_detail {
using namespace handles::bodies;
using handles::slots::balanced_network_repr;
using handles::slots::calculation_update_repr;
using handles::slots::component_id_hash;
using handles::slots::component_id_repr;
using handles::slots::component_id_richcompare;
using handles::slots::component_id_str;
using handles::slots::diagnostic_repr;
using handles::slots::diagnostic_richcompare;
using handles::slots::diagnostic_str;
using handles::slots::kvn_module_repr;
using handles::slots::multiconductor_network_repr;
using handles::slots::network_update_repr;
using handles::slots::operating_point_update_repr;
using handles::slots::quantity_repr;
using handles::slots::source_span_repr;
using handles::slots::source_span_richcompare;
using handles::slots::unavailable_repr;
using handles::slots::update_change_repr;
using handles::slots::update_report_bool;
using handles::slots::update_report_len;
using handles::slots::update_report_repr;

inline constexpr ClassSlots kReprOnly{unavailable_repr};
// Every slot is null. The 22 unit-commitment view rows use it, from ScucStartupCostAdjustment to
// ScucDeviceOutputs, so those classes take printing, comparison and hashing from Python's defaults
// and differ from each other only in their attributes. Naming it keeps those rows to one line
// each.
inline constexpr ClassSlots kNone{};

// Indexed directly by Cls, so a row's position is significant and must follow the enumeration. The
// explicit size catches a mismatch in both directions: one row too many is an initialiser error,
// and one too few leaves a zero-filled last row. With 35 rows for 36 classes, row 35 would hold
// `cls` 0, which differs from 35, and the classes_in_order assertion would stop the build.
inline constexpr ClassSpec kClasses[kClassCount] = {
    {Cls::BalancedNetwork,
     "_BalancedNetwork",
     "Low level handle around a parsed [`BalancedNetwork`]. The public `kelvane.BalancedNetwork`\n"
     "(pure Python) wraps this: the IO getters and topology methods delegate\n"
     "straight to it, and the matrix methods turn its COO tuples into scipy.\n"
     "\n"
     "The derived [`IndexCore`] is built once and cached alongside `inner`, so the\n"
     "matrix calculations and topology getters reuse it instead of rebuilding the\n"
     "bus-id map per call.",
     true,
     {balanced_network_repr}},
    {Cls::MulticonductorNetwork,
     "_MulticonductorNetwork",
     "Low-level handle around a parsed multiconductor distribution network in\n"
     "wire coordinates (OpenDSS, PMD ENGINEERING JSON, BMOPF JSON). The\n"
     "user-facing `kelvane.dist.MulticonductorNetwork` wraps it.",
     false,
     {multiconductor_network_repr}},
    {Cls::KvnModule, "_KvnModule", nullptr, true, {kvn_module_repr}},
    {Cls::ComponentId,
     "ComponentId",
     nullptr,
     false,
     {component_id_repr, component_id_str, component_id_hash, component_id_richcompare}},
    {Cls::ScucStartupCostAdjustment, "ScucStartupCostAdjustment", nullptr, false, kNone},
    {Cls::ScucStartupLimit, "ScucStartupLimit", nullptr, false, kNone},
    {Cls::ScucEnergyRequirement, "ScucEnergyRequirement", nullptr, false, kNone},
    {Cls::ScucInitialCommitment, "ScucInitialCommitment", nullptr, false, kNone},
    {Cls::ScucRampLimits, "ScucRampLimits", nullptr, false, kNone},
    {Cls::ScucReserveLimits, "ScucReserveLimits", nullptr, false, kNone},
    {Cls::ScucReactiveCapability, "ScucReactiveCapability", nullptr, false, kNone},
    {Cls::ScucEnergyCostBlock, "ScucEnergyCostBlock", nullptr, false, kNone},
    {Cls::ScucReserveCosts, "ScucReserveCosts", nullptr, false, kNone},
    {Cls::ScucDevicePeriod, "ScucDevicePeriod", nullptr, false, kNone},
    {Cls::ScucDevice, "ScucDevice", nullptr, false, kNone},
    {Cls::ScucShunt, "ScucShunt", nullptr, false, kNone},
    {Cls::ScucBranchSwitchingCost, "ScucBranchSwitchingCost", nullptr, false, kNone},
    {Cls::ScucTransformerControl, "ScucTransformerControl", nullptr, false, kNone},
    {Cls::ScucActiveReserveZone, "ScucActiveReserveZone", nullptr, false, kNone},
    {Cls::ScucReactiveReserveZone, "ScucReactiveReserveZone", nullptr, false, kNone},
    {Cls::ScucContingency, "ScucContingency", nullptr, false, kNone},
    {Cls::ScucViolationCosts, "ScucViolationCosts", nullptr, false, kNone},
    {Cls::ScucInputs, "ScucInputs", nullptr, false, kNone},
    {Cls::Residuals, "Residuals", nullptr, false, kNone},
    {Cls::ScucNetworkOutputs, "ScucNetworkOutputs", nullptr, false, kNone},
    {Cls::ScucDeviceOutputs, "ScucDeviceOutputs", nullptr, false, kNone},
    {Cls::ActivePower, "ActivePower", nullptr, false, {quantity_repr, quantity_repr}},
    {Cls::ReactivePower, "ReactivePower", nullptr, false, {quantity_repr, quantity_repr}},
    {Cls::ApparentPower, "ApparentPower", nullptr, false, {quantity_repr, quantity_repr}},
    {Cls::OperatingPointUpdate,
     "OperatingPointUpdate",
     nullptr,
     false,
     {operating_point_update_repr}},
    {Cls::NetworkUpdate, "NetworkUpdate", nullptr, false, {network_update_repr}},
    {Cls::CalculationUpdate, "CalculationUpdate", nullptr, false, {calculation_update_repr}},
    {Cls::UpdateChange, "UpdateChange", nullptr, false, {update_change_repr}},
    {Cls::UpdateReport,
     "UpdateReport",
     nullptr,
     false,
     {update_report_repr, nullptr, nullptr, nullptr, update_report_len, update_report_bool}},
    {Cls::Diagnostic,
     "Diagnostic",
     "One coded, user facing finding from a parse, read, transform, or write\n"
     "pass: the Python mirror of `kelvane_core::Diagnostic`. Every module\n"
     "carries a list of these; `KvnModule.diagnostics` returns them natively\n"
     "instead of the `diagnostics_json` string form.",
     false,
     {diagnostic_repr, diagnostic_str, nullptr, diagnostic_richcompare}},
    {Cls::SourceSpan,
     "SourceSpan",
     "One source byte range a diagnostic points at: the Python mirror of\n"
     "`kelvane_core::SourceSpan`. `source` is the source ID string, not the\n"
     "bytes themselves; a caller resolves it against the owning module's\n"
     "sources.",
     false,
     {source_span_repr, source_span_repr, nullptr, source_span_richcompare}},
};

using C = Cls;
// Shared by seven DC methods, from `calc_incidence_matrix` to `calc_dc_index_map`, so that their
// defaults cannot drift apart. `formula` may be given by position or by name;
// `skip_zero_impedance` follows the bare `*` and must be named, so a call cannot pass an
// unexplained True. A change here alters the public signature of all seven at once.
inline constexpr const char* kDcDefaults =
    "($self, formula=\"series_susceptance\", *, skip_zero_impedance=False)";
// The variant for `calc_branch_flow_dc` and `calc_bus_injection_dc`, which need bus angles as
// input. `voltage_angles` stands before `formula` because Python does not allow a parameter
// without a default after one that has a default. The rest repeats kDcDefaults by hand, so a
// changed default has to be edited in both strings.
inline constexpr const char* kDcVaDefaults =
    "($self, voltage_angles, formula=\"series_susceptance\", *, skip_zero_impedance=False)";
// Shared by `lacpf` and `ybus_parts`. The bare `*` directly after the receiver makes all three
// flags keyword-only, so neither method accepts a positional argument. With both include flags on
// by default, a caller who says nothing gets taps and shifts, and a zero-impedance branch is
// skipped only on request.
inline constexpr const char* kAcFlags =
    "($self, *, include_taps=True, include_shifts=True, skip_zero_impedance=False)";
// Documents `to_geo_layer_json` on both network classes. The two rows have different bodies but
// promise the same result, and the shared text keeps that promise worded the same.
inline constexpr const char* kGeoLayerDoc =
    "Transform this network's coordinates to the canonical GeoJSON layer.";

// Holds the members of all classes and of the module in one list, tied to their owners by `cls`.
// Rows are grouped for the reader; unlike kClasses, no check depends on their order. In a view row
// the Cls and the member pointer must belong together: view_attr reads the payload as the
// pointer's own record type, and the compiler does not compare that with the row's class. So
// Residuals rows must use ScucResiduals fields, the pairing given by ViewClass.
inline constexpr Member kMembers[] = {
    // Module-level functions.
    {C::Module, "json_classes", "()",
     "The closed set of JSON classification families, in the spelling every\n"
     "Kelvane surface uses.",
     json_classes},
    {C::Module, "parse_display", "(path, from_=None)",
     "Parse a display file from a path, inferring the format from the extension\n"
     "unless `from_` is given. Returns `(kind, payload)`.",
     parse_display},
    {C::Module, "versions_json", "()",
     "Release and schema identity for this build.\n"
     "\n"
     "The package carries its native core directly, so there is no C ABI version\n"
     "integer to report.",
     versions_json},
    {C::Module, "resolve_format", "(name)",
     "Resolve a format alias to `(token, extension, is_directory, can_emit)`.", resolve_format},
    {C::Module, "classify_json_text", "(text)",
     "Classify top level JSON markers. Returns `(status, domain, format)`.\n"
     "\n"
     "`status` is `known` for a case document, or the classification family\n"
     "itself for the outcomes that are not one: `module` (Kelvane IR),\n"
     "`ambiguous`, or `unknown`. `domain` is `transmission` or `distribution`,\n"
     "and both it and `format` are set only when `status` is `known`.\n"
     "`json_classes()` returns the closed set of families.",
     classify_json_text},
    {C::Module, "parse_geo", "(text, name_hint=None)",
     "Tolerant read of a geographic sidecar (headerless buscoords CSV, aliased\n"
     "CSV/JSON records, GeoJSON): returns `{\"geojson\": <canonical form>,\n"
     "\"diagnostics\": [...]}`. `name_hint` (a file name) picks CSV against JSON;\n"
     "otherwise the content is sniffed.",
     parse_geo},

    // _BalancedNetwork methods.
    {C::BalancedNetwork, "component_counts", "($self)",
     "Native electrical table counts, without materializing Python rows.\n"
     "Lines exclude transformer branches; loads include equivalent injections\n"
     "mapped to the load table. Substations are the retained source hierarchy.",
     bn_component_counts},
    {C::BalancedNetwork, "reference_bus_index", "($self)",
     "Dense `[0, n)` index of the single reference bus. Raises if not exactly\n"
     "one reference bus is present; for the multi-reference case use\n"
     ":meth:`reference_bus_indices`.",
     bn_reference_bus_index},
    {C::BalancedNetwork, "reference_bus_indices", "($self)",
     "Dense `[0, n)` indices of every reference (slack) bus, ascending. May be\n"
     "empty (no reference) or hold several (a slack per island, or a normalized\n"
     "case that kept the file's multiple references).",
     bn_reference_bus_indices},
    {C::BalancedNetwork, "calc_connectivity_report", "($self)", nullptr,
     bn_calc_connectivity_report},
    {C::BalancedNetwork, "to_normalized", "($self)",
     "A normalized, computation-ready copy of this case: per unit, radians,\n"
     "out-of-service filtered, densely reindexed (1-based), bus types\n"
     "canonicalized. The raw case is unchanged; the result carries no retained\n"
     "source, so writing it serializes the per-unit model rather than echoing.",
     bn_to_normalized},
    {C::BalancedNetwork, "to_normalized_with_options",
     "($self, *, clamp_angle_bounds=False, angle_bound_pad=None)", nullptr,
     bn_to_normalized_with_options},
    {C::BalancedNetwork, "bprime", "($self, scheme=None, *, skip_zero_impedance=False)",
     "MATPOWER FDPF Bp matrix. `skip_zero_impedance=False` refuses a zero\n"
     "impedance branch (`r` and `x` both zero); pass `True` to drop it\n"
     "instead.",
     bn_bprime},
    {C::BalancedNetwork, "calc_incidence_matrix", kDcDefaults,
     "Calculate the PowerModels branch by bus incidence matrix.", bn_calc_incidence_matrix},
    {C::BalancedNetwork, "calc_branch_susceptances", kDcDefaults,
     "Calculate the per branch susceptances.", bn_calc_branch_susceptances},
    {C::BalancedNetwork, "calc_branch_flow_matrix", kDcDefaults,
     "Calculate `Bf = diag(b) A`, branches by buses.", bn_calc_branch_flow_matrix},
    {C::BalancedNetwork, "calc_bus_susceptance_matrix", kDcDefaults,
     "Calculate `B = A' diag(b) A`, buses by buses.", bn_calc_bus_susceptance_matrix},
    {C::BalancedNetwork, "calc_branch_phase_shift_injection", kDcDefaults,
     "Calculate `b .* shift` in branch order.", bn_calc_branch_phase_shift_injection},
    {C::BalancedNetwork, "calc_bus_phase_shift_injection", kDcDefaults,
     "Calculate `A' (b .* shift)` in bus order.", bn_calc_bus_phase_shift_injection},
    {C::BalancedNetwork, "calc_dc_index_map", kDcDefaults,
     "Calculate the bus and branch axes the DC calculations share.", bn_calc_dc_index_map},
    {C::BalancedNetwork, "_matrix_index_map",
     "($self, *, zero_resistance=False, skip_zero_impedance=False)",
     "Analysis identities for graph, sensitivity and admittance matrices.", bn_matrix_index_map},
    {C::BalancedNetwork, "calc_branch_flow_dc", kDcVaDefaults,
     "Calculate `-Bf * va + b .* shift` in active branch order.", bn_calc_branch_flow_dc},
    {C::BalancedNetwork, "calc_bus_injection_dc", kDcVaDefaults,
     "Calculate `-B * va + p_shift` in bus order.", bn_calc_bus_injection_dc},
    {C::BalancedNetwork, "bdoubleprime", "($self, scheme=None, *, skip_zero_impedance=False)",
     "MATPOWER FDPF Bpp matrix. `skip_zero_impedance` as in `bprime`.", bn_bdoubleprime},
    {C::BalancedNetwork, "lacpf", kAcFlags, "`skip_zero_impedance` as in `bprime`.", bn_lacpf},
    {C::BalancedNetwork, "adjacency", "($self)", nullptr, bn_adjacency},
    {C::BalancedNetwork, "ybus_parts", kAcFlags,
     "`(Re(Y_bus), Im(Y_bus))` as two COO tuples. `skip_zero_impedance` as\n"
     "in `bprime`.",
     bn_ybus_parts},
    {C::BalancedNetwork, "ptdf", "($self, formula=None, solver=None)", nullptr, bn_ptdf},
    {C::BalancedNetwork, "lodf", "($self, formula=None, solver=None)", nullptr, bn_lodf},
    {C::BalancedNetwork, "weighted_laplacian", "($self, formula=None)",
     "Weighted Laplacian `L = -B` for the chosen formula.", bn_weighted_laplacian},
    {C::BalancedNetwork, "to_geo_layer_json", "($self)", kGeoLayerDoc, bn_to_geo_layer_json},
    {C::BalancedNetwork, "apply_geo_layer", "($self, text, name_hint=None)",
     "Apply a geographic sidecar (any form `parse_geo` accepts) and return\n"
     "`(placed_network, report)`; this network is unchanged, matching\n"
     "`to_normalized` and the distribution equivalent. The placed copy drops\n"
     "the retained source text, so a same-format write re-serializes.",
     bn_apply_geo_layer},
    {C::BalancedNetwork, "resolve_contingencies", "($self, text)",
     "Read `text` as a PSS/E contingency description file and bind every case\n"
     "to this network. See `resolve_contingencies` in the Python wrapper for\n"
     "the dict shape.",
     bn_resolve_contingencies},
    {C::BalancedNetwork, "expand_contingencies", "($self, con_text, sub_text)",
     "Expand the automatic specifications of `con_text` against this network\n"
     "and the subsystems of `sub_text`. Returns the expanded `.con` text and\n"
     "the notes from both readers followed by the expansion's own notes.",
     bn_expand_contingencies},
    {C::BalancedNetwork, "select_subsystem_buses", "($self, sub_text, name)",
     "The bus numbers one named subsystem of `sub_text` selects over this\n"
     "network, in ascending order.",
     bn_select_subsystem_buses},
    // _BalancedNetwork attributes.
    {C::BalancedNetwork, "name", nullptr, nullptr, bn_name},
    {C::BalancedNetwork, "base_mva", nullptr, nullptr, bn_base_mva},
    {C::BalancedNetwork, "base_frequency", nullptr, nullptr, bn_base_frequency},
    {C::BalancedNetwork, "source_format", nullptr, nullptr, bn_source_format},
    {C::BalancedNetwork, "n_buses", nullptr, nullptr, bn_n_buses},
    {C::BalancedNetwork, "n_branches", nullptr, nullptr, bn_n_branches},
    {C::BalancedNetwork, "n_lines", nullptr,
     "AC line branches in an unnormalized network, excluding transformers.", bn_n_lines},
    {C::BalancedNetwork, "n_substations", nullptr, "Substations in the retained source hierarchy.",
     bn_n_substations},
    {C::BalancedNetwork, "n_generators", nullptr, nullptr, bn_n_generators},
    {C::BalancedNetwork, "n_loads", nullptr, nullptr, bn_n_loads},
    {C::BalancedNetwork, "n_shunts", nullptr, nullptr, bn_n_shunts},
    {C::BalancedNetwork, "n_static_var_compensators", nullptr, nullptr,
     bn_n_static_var_compensators},
    {C::BalancedNetwork, "n_switches", nullptr, nullptr, bn_n_switches},
    {C::BalancedNetwork, "n_storage", nullptr, nullptr, bn_n_storage},
    {C::BalancedNetwork, "n_hvdc", nullptr, nullptr, bn_n_hvdc},
    {C::BalancedNetwork, "n_transformers_3w", nullptr, nullptr, bn_n_transformers_3w},
    {C::BalancedNetwork, "n_areas", nullptr, nullptr, bn_n_areas},
    {C::BalancedNetwork, "detailed_connectivity", nullptr,
     "The exact source neutral hierarchy and connectivity records, or\n"
     "`None` when the source supplied only the balanced calculation tables.\n"
     "Python's network tables are immutable dictionary copies, so this uses\n"
     "the same representation as `hvdc`, `transformers_3w`, and `areas`.",
     bn_detailed_connectivity},
    {C::BalancedNetwork, "is_radial", nullptr, nullptr, bn_is_radial},
    {C::BalancedNetwork, "n_islands", nullptr,
     "The number of connected components, in power system terminology.", bn_n_islands},
    {C::BalancedNetwork, "buses", nullptr, nullptr, bn_buses},
    {C::BalancedNetwork, "loads", nullptr, nullptr, bn_loads},
    {C::BalancedNetwork, "shunts", nullptr, nullptr, bn_shunts},
    {C::BalancedNetwork, "static_var_compensators", nullptr, nullptr, bn_static_var_compensators},
    {C::BalancedNetwork, "branches", nullptr, nullptr, bn_branches},
    {C::BalancedNetwork, "switches", nullptr, nullptr, bn_switches},
    {C::BalancedNetwork, "generators", nullptr, nullptr, bn_generators},
    {C::BalancedNetwork, "storage", nullptr,
     "Complete storage rows using the balanced model's own serialized field\n"
     "names. Returning copies keeps the native network immutable.",
     bn_storage},
    {C::BalancedNetwork, "hvdc", nullptr,
     "Complete HVDC rows using the balanced model's own serialized field\n"
     "names. Returning copies keeps the native network immutable.",
     bn_hvdc},
    {C::BalancedNetwork, "transformers_3w", nullptr,
     "Complete three winding transformer rows using the balanced model's\n"
     "own serialized field names.",
     bn_transformers_3w},
    {C::BalancedNetwork, "areas", nullptr,
     "Complete area rows using the balanced model's own serialized field\n"
     "names.",
     bn_areas},

    // _MulticonductorNetwork: every member is a method.
    {C::MulticonductorNetwork, "name", "($self)", nullptr, mc_name},
    {C::MulticonductorNetwork, "source_format", "($self)",
     "Format the case was parsed from (`dss`, `pmd-json`, `bmopf-json`).", mc_source_format},
    {C::MulticonductorNetwork, "base_frequency", "($self)", "System base frequency in hertz.",
     mc_base_frequency},
    {C::MulticonductorNetwork, "to_geo_layer_json", "($self)", kGeoLayerDoc, mc_to_geo_layer_json},
    {C::MulticonductorNetwork, "apply_geo_layer", "($self, text, name_hint=None)",
     "Apply a geographic sidecar (any form `parse_geo` accepts) and return\n"
     "`(placed_network, report)`; this network is unchanged. The placed copy\n"
     "drops the retained source text, so a same-format write re-serializes.",
     mc_apply_geo_layer},
    {C::MulticonductorNetwork, "n_buses", "($self)", nullptr, mc_n_buses},
    {C::MulticonductorNetwork, "n_lines", "($self)", nullptr, mc_n_lines},
    {C::MulticonductorNetwork, "n_line_codes", "($self)", nullptr, mc_n_line_codes},
    {C::MulticonductorNetwork, "n_switches", "($self)", nullptr, mc_n_switches},
    {C::MulticonductorNetwork, "n_transformers", "($self)", nullptr, mc_n_transformers},
    {C::MulticonductorNetwork, "n_loads", "($self)", nullptr, mc_n_loads},
    {C::MulticonductorNetwork, "n_generators", "($self)", nullptr, mc_n_generators},
    {C::MulticonductorNetwork, "n_ibrs", "($self)", nullptr, mc_n_ibrs},
    {C::MulticonductorNetwork, "n_control_profiles", "($self)", nullptr, mc_n_control_profiles},
    {C::MulticonductorNetwork, "n_shunts", "($self)", nullptr, mc_n_shunts},
    {C::MulticonductorNetwork, "n_capacitors", "($self)", nullptr, mc_n_capacitors},
    {C::MulticonductorNetwork, "n_voltage_sources", "($self)", nullptr, mc_n_voltage_sources},
    {C::MulticonductorNetwork, "n_untyped_objects", "($self)", nullptr, mc_n_untyped_objects},
    {C::MulticonductorNetwork, "buses", "($self)", nullptr, mc_buses},
    {C::MulticonductorNetwork, "line_codes", "($self)", nullptr, mc_line_codes},
    {C::MulticonductorNetwork, "lines", "($self)", nullptr, mc_lines},
    {C::MulticonductorNetwork, "switches", "($self)", nullptr, mc_switches},
    {C::MulticonductorNetwork, "transformers", "($self)", nullptr, mc_transformers},
    {C::MulticonductorNetwork, "loads", "($self)", nullptr, mc_loads},
    {C::MulticonductorNetwork, "generators", "($self)", nullptr, mc_generators},
    {C::MulticonductorNetwork, "ibrs", "($self)", nullptr, mc_ibrs},
    {C::MulticonductorNetwork, "control_profiles", "($self)", nullptr, mc_control_profiles},
    {C::MulticonductorNetwork, "shunts", "($self)", nullptr, mc_shunts},
    {C::MulticonductorNetwork, "capacitors", "($self)", nullptr, mc_capacitors},
    {C::MulticonductorNetwork, "voltage_sources", "($self)", nullptr, mc_voltage_sources},
    {C::MulticonductorNetwork, "untyped_objects", "($self)", nullptr, mc_untyped_objects},
    {C::MulticonductorNetwork, "graph_json", "($self)",
     "The collapsed bus and terminal graph projection as JSON.", mc_graph_json},

    // _KvnModule static methods.
    {C::KvnModule, "_from_time_series", "(values, time_points)",
     "Construct one typed time series from owner rooted Kelvane values.", kvn_from_time_series},
    {C::KvnModule, "_from_scenario_set", "(values, ids, probabilities=None)",
     "Construct one typed scenario set from owner rooted Kelvane values.", kvn_from_scenario_set},
    {C::KvnModule, "from_balanced_network", "(network)",
     "Wrap an existing balanced network value in a module without serializing\n"
     "or reparsing it. Common records and retained source remain attached.",
     kvn_from_balanced_network},
    {C::KvnModule, "from_multiconductor_network", "(network)",
     "Wrap an existing multiconductor network value in a module without\n"
     "serializing or reparsing it. Common records and retained source remain\n"
     "attached.",
     nullptr},
    {C::KvnModule, "_parse_path", "(path, format=None)",
     "Private path acquisition used by the public `parse` function.", kvn_parse_path},
    {C::KvnModule, "_parse_memory", "(data, name, format=None)",
     "Private memory acquisition used for bytes-like and file-like sources.", kvn_parse_memory},
    {C::KvnModule, "_deserialize_path", "(path)", nullptr, kvn_deserialize_path},
    {C::KvnModule, "_deserialize_memory", "(data)", nullptr, kvn_deserialize_memory},
    // _KvnModule methods.
    {C::KvnModule, "_copy", "($self)",
     "Clone this owner rooted module without serializing its value.", kvn_copy},
    {C::KvnModule, "sever_source", "($self)",
     "Return a copy that emits from its value instead of replaying source bytes.",
     kvn_sever_source},
    {C::KvnModule, "_emit_memory", "($self, format)", nullptr, kvn_emit_memory},
    {C::KvnModule, "_emit_path", "($self, format, path)", nullptr, kvn_emit_path},
    {C::KvnModule, "_serialize_memory", "($self)", nullptr, kvn_serialize_memory},
    {C::KvnModule, "_serialize_path", "($self, path)", nullptr, kvn_serialize_path},
    {C::KvnModule, "_to_dc_pf_instance", "($self)", nullptr, kvn_to_dc_pf_instance},
    {C::KvnModule, "_to_ac_pf_instance", "($self)", nullptr, kvn_to_ac_pf_instance},
    {C::KvnModule, "_to_dc_opf_instance", "($self)", nullptr, kvn_to_dc_opf_instance},
    {C::KvnModule, "_to_ac_opf_instance", "($self)", nullptr, kvn_to_ac_opf_instance},
    {C::KvnModule, "_to_mc_ac_pf_instance", "($self)", nullptr, kvn_to_mc_ac_pf_instance},
    {C::KvnModule, "_to_mc_ac_opf_instance", "($self)", nullptr, kvn_to_mc_ac_opf_instance},
    {C::KvnModule, "_to_lindist3flow_opf_instance", "($self)", nullptr, kvn_to_lindist3flow_opf_instance},
    {C::KvnModule, "_to_lindist3flow_pf_instance", "($self)", nullptr, kvn_to_lindist3flow_pf_instance},
    {C::KvnModule, "_balanced_calculation_network", "($self)",
     "The balanced network shared by a balanced calculation instance or\n"
     "solution. `BalancedNetwork::clone` only retains its copy on write\n"
     "tables; it does not copy them.",
     kvn_balanced_calculation_network},
    {C::KvnModule, "_operating_point_network", "($self)",
     "The balanced network a balanced operating point states, with the\n"
     "point's values applied to a copy.",
     kvn_operating_point_network},
    {C::KvnModule, "_multiconductor_calculation_network", "($self)",
     "The multiconductor network shared by a multiconductor calculation\n"
     "instance or solution.",
     kvn_multiconductor_calculation_network},
    {C::KvnModule, "_lindist3flow_solution_values", "($self, quantity)", nullptr,
     kvn_lindist3flow_solution_values},
    {C::KvnModule, "_lindist3flow_solution_objective", "($self)", nullptr,
     kvn_lindist3flow_solution_objective},
    {C::KvnModule, "_lindist3flow_solution_termination", "($self)", nullptr,
     kvn_lindist3flow_solution_termination},
    {C::KvnModule, "_lindist3flow_metadata", "($self)", nullptr, kvn_lindist3flow_metadata},
    {C::KvnModule, "_lindist3flow_limit_checks", "($self)", nullptr, kvn_lindist3flow_limit_checks},
    {C::KvnModule, "_calculation_solution_instance", "($self)",
     "The exact typed instance solved by a calculation solution.", kvn_calculation_solution_instance},
    {C::KvnModule, "_ac_scuc_inputs", "($self)",
     "The source neutral scheduling, reserve, and contingency inputs of an\n"
     "AC security constrained unit commitment instance.",
     kvn_ac_scuc_inputs},
    {C::KvnModule, "_ac_scuc_solution_termination", "($self)",
     "How an AC security constrained unit commitment calculation ended.",
     kvn_ac_scuc_solution_termination},
    {C::KvnModule, "_ac_scuc_solution_residuals", "($self)",
     "Numerical residuals reported with an AC SCUC solution.", kvn_ac_scuc_solution_residuals},
    {C::KvnModule, "_ac_scuc_solution_producer", "($self)",
     "Producer or solver identity recorded with an AC SCUC solution.",
     kvn_ac_scuc_solution_producer},
    {C::KvnModule, "_ac_scuc_solution_network_outputs", "($self)",
     "Per interval network outputs from an AC SCUC solution.",
     kvn_ac_scuc_solution_network_outputs},
    {C::KvnModule, "_ac_scuc_solution_device_outputs", "($self)",
     "Per interval dispatchable device outputs from an AC SCUC solution.",
     kvn_ac_scuc_solution_device_outputs},
    {C::KvnModule, "_ac_scuc_solution_objective", "($self)",
     "Objective value reported with an AC SCUC solution.",
     kvn_ac_scuc_solution_objective},
    {C::KvnModule, "_apply_updates", "($self, updates)",
     "Validate and apply one homogeneous batch of typed updates atomically.", kvn_apply_updates,
     true},
    {C::KvnModule, "_apply_bus_load_active_power",
     "($self, bus_id, total, *, allocation=\"proportional_to_current_active_power\")",
     "Replace one bus's aggregate active demand through a named allocation\n"
     "rule owned by Kelvane.",
     kvn_apply_bus_load_active_power, true},
    {C::KvnModule, "_apply_collection_updates",
     "($self, updates, *, time_index=None, scenario_id=None)",
     "Apply updates to one collection entry while retaining the collection.",
     kvn_apply_collection_updates, true},
    {C::KvnModule, "_time_series_len", "($self)", nullptr, kvn_time_series_len},
    {C::KvnModule, "_time_series_points", "($self)", nullptr, kvn_time_series_points},
    {C::KvnModule, "_time_series_get", "($self, index)", nullptr, kvn_time_series_get},
    {C::KvnModule, "_scenario_entries", "($self)", nullptr, kvn_scenario_entries},
    {C::KvnModule, "_scenario_get", "($self, id)", nullptr, kvn_scenario_get},
    {C::KvnModule, "lowering_readiness_json", "($self, base_mva=100.0)",
     "Readiness of the multiconductor value for the balanced lowering, as\n"
     "JSON: the inspect half of the transformation.",
     kvn_lowering_readiness_json},
    {C::KvnModule, "lower_to_balanced", "($self, base_mva=100.0)",
     "Lower the multiconductor value to a balanced module. Common records\n"
     "carry over, retained source is severed after the kind-changing pass,\n"
     "and the pass appends its findings and one Transform history entry. On\n"
     "refusal the handle keeps its module and\n"
     "the raised `KelvaneDataError` carries the refusal's diagnostic code as\n"
     "`.code` and its structured findings as `.diagnostics` (a list of\n"
     "dicts with `code`/`severity`/`message`/`target`).",
     kvn_lower_to_balanced},
    {C::KvnModule, "as_balanced_network", "($self)",
     "The balanced network value as a network handle (cheap table share).",
     kvn_as_balanced_network},
    {C::KvnModule, "as_multiconductor_network", "($self)",
     "The multiconductor network value as a network handle.", kvn_as_multiconductor_network},
    {C::KvnModule, "_type_name", nullptr,
     "Canonical structural type name; the wrapper exposes it as\n"
     "`KvnModule.type_name`.",
     kvn_type_name},
    {C::KvnModule, "diagnostics", nullptr, "The module's diagnostics, in encounter order.",
     kvn_diagnostics},

    // ComponentId.
    {C::ComponentId, "__new__", "(component_type, local_id)", nullptr, component_id_new},
    {C::ComponentId, "component_type", nullptr, nullptr, component_id_component_type},
    {C::ComponentId, "local_id", nullptr, nullptr, component_id_local_id},

    // Unit-commitment input views.
    {C::ScucStartupCostAdjustment, "cost", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucStartupCostAdjustment::cost>},
    {C::ScucStartupCostAdjustment, "maximum_down_time", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucStartupCostAdjustment::maximum_down_time>},
    {C::ScucStartupLimit, "start_time", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucStartupLimit::start_time>},
    {C::ScucStartupLimit, "end_time", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucStartupLimit::end_time>},
    {C::ScucStartupLimit, "maximum_startups", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucStartupLimit::maximum_startups>},
    {C::ScucEnergyRequirement, "start_time", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucEnergyRequirement::start_time>},
    {C::ScucEnergyRequirement, "end_time", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucEnergyRequirement::end_time>},
    {C::ScucEnergyRequirement, "energy", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucEnergyRequirement::energy>},
    {C::ScucInitialCommitment, "accumulated_up_time", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucInitialCommitment::accumulated_up_time>},
    {C::ScucInitialCommitment, "accumulated_down_time", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucInitialCommitment::accumulated_down_time>},
    {C::ScucRampLimits, "up", nullptr, nullptr, views::view_attr<&views::scuc::ScucRampLimits::up>},
    {C::ScucRampLimits, "down", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucRampLimits::down>},
    {C::ScucRampLimits, "startup", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucRampLimits::startup>},
    {C::ScucRampLimits, "shutdown", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucRampLimits::shutdown>},
    {C::ScucReserveLimits, "regulation_up", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucReserveLimits::regulation_up>},
    {C::ScucReserveLimits, "regulation_down", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucReserveLimits::regulation_down>},
    {C::ScucReserveLimits, "synchronized", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucReserveLimits::synchronized>},
    {C::ScucReserveLimits, "nonsynchronized", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucReserveLimits::nonsynchronized>},
    {C::ScucReserveLimits, "ramping_up_online", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucReserveLimits::ramping_up_online>},
    {C::ScucReserveLimits, "ramping_down_online", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucReserveLimits::ramping_down_online>},
    {C::ScucReserveLimits, "ramping_up_offline", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucReserveLimits::ramping_up_offline>},
    {C::ScucReserveLimits, "ramping_down_offline", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucReserveLimits::ramping_down_offline>},
    {C::ScucReactiveCapability, "kind", nullptr, nullptr, views::reactive_capability_kind},
    {C::ScucReactiveCapability, "reactive_power_at_zero_active_power", nullptr, nullptr,
     views::reactive_capability_value<
         &views::scuc::ReactiveCapabilityLinear::reactive_power_at_zero_active_power>},
    {C::ScucReactiveCapability, "reactive_power_at_zero_active_power_min", nullptr, nullptr,
     views::reactive_capability_value<
         &views::scuc::ReactiveCapabilityBounded::reactive_power_at_zero_active_power_min>},
    {C::ScucReactiveCapability, "reactive_power_at_zero_active_power_max", nullptr, nullptr,
     views::reactive_capability_value<
         &views::scuc::ReactiveCapabilityBounded::reactive_power_at_zero_active_power_max>},
    {C::ScucReactiveCapability, "slope", nullptr, nullptr,
     views::reactive_capability_value<&views::scuc::ReactiveCapabilityLinear::slope>},
    {C::ScucReactiveCapability, "slope_min", nullptr, nullptr,
     views::reactive_capability_value<&views::scuc::ReactiveCapabilityBounded::slope_min>},
    {C::ScucReactiveCapability, "slope_max", nullptr, nullptr,
     views::reactive_capability_value<&views::scuc::ReactiveCapabilityBounded::slope_max>},
    {C::ScucEnergyCostBlock, "marginal_cost", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucEnergyCostBlock::marginal_cost>},
    {C::ScucEnergyCostBlock, "block_size", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucEnergyCostBlock::block_size>},
    {C::ScucReserveCosts, "regulation_up", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucReserveCosts::regulation_up>},
    {C::ScucReserveCosts, "regulation_down", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucReserveCosts::regulation_down>},
    {C::ScucReserveCosts, "synchronized", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucReserveCosts::synchronized>},
    {C::ScucReserveCosts, "nonsynchronized", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucReserveCosts::nonsynchronized>},
    {C::ScucReserveCosts, "ramping_up_online", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucReserveCosts::ramping_up_online>},
    {C::ScucReserveCosts, "ramping_down_online", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucReserveCosts::ramping_down_online>},
    {C::ScucReserveCosts, "ramping_up_offline", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucReserveCosts::ramping_up_offline>},
    {C::ScucReserveCosts, "ramping_down_offline", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucReserveCosts::ramping_down_offline>},
    {C::ScucReserveCosts, "reactive_up", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucReserveCosts::reactive_up>},
    {C::ScucReserveCosts, "reactive_down", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucReserveCosts::reactive_down>},
    {C::ScucDevicePeriod, "on_status_min", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDevicePeriod::on_status_min>},
    {C::ScucDevicePeriod, "on_status_max", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDevicePeriod::on_status_max>},
    {C::ScucDevicePeriod, "active_power_min", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDevicePeriod::active_power_min>},
    {C::ScucDevicePeriod, "active_power_max", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDevicePeriod::active_power_max>},
    {C::ScucDevicePeriod, "reactive_power_min", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDevicePeriod::reactive_power_min>},
    {C::ScucDevicePeriod, "reactive_power_max", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDevicePeriod::reactive_power_max>},
    {C::ScucDevicePeriod, "energy_cost_blocks", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDevicePeriod::energy_cost_blocks>},
    {C::ScucDevicePeriod, "reserve_costs", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDevicePeriod::reserve_costs>},
    {C::ScucDevice, "id", nullptr, nullptr, views::view_attr<&views::scuc::ScucDevice::id>},
    {C::ScucDevice, "kind", nullptr, nullptr, views::device_kind},
    {C::ScucDevice, "on_cost", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDevice::on_cost>},
    {C::ScucDevice, "startup_cost", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDevice::startup_cost>},
    {C::ScucDevice, "startup_cost_adjustments", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDevice::startup_cost_adjustments>},
    {C::ScucDevice, "shutdown_cost", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDevice::shutdown_cost>},
    {C::ScucDevice, "startup_limits", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDevice::startup_limits>},
    {C::ScucDevice, "energy_upper_bounds", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDevice::energy_upper_bounds>},
    {C::ScucDevice, "energy_lower_bounds", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDevice::energy_lower_bounds>},
    {C::ScucDevice, "minimum_up_time", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDevice::minimum_up_time>},
    {C::ScucDevice, "minimum_down_time", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDevice::minimum_down_time>},
    {C::ScucDevice, "ramp_limits", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDevice::ramp_limits>},
    {C::ScucDevice, "reserve_limits", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDevice::reserve_limits>},
    {C::ScucDevice, "initial_on_status", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDevice::initial_on_status>},
    {C::ScucDevice, "initial_commitment", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDevice::initial_commitment>},
    {C::ScucDevice, "reactive_capability", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDevice::reactive_capability>},
    {C::ScucDevice, "periods", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDevice::periods>},
    {C::ScucShunt, "id", nullptr, nullptr, views::view_attr<&views::scuc::ScucShunt::id>},
    {C::ScucShunt, "conductance_per_step", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucShunt::conductance_per_step>},
    {C::ScucShunt, "susceptance_per_step", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucShunt::susceptance_per_step>},
    {C::ScucShunt, "step_min", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucShunt::step_min>},
    {C::ScucShunt, "step_max", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucShunt::step_max>},
    {C::ScucShunt, "initial_step", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucShunt::initial_step>},
    {C::ScucBranchSwitchingCost, "id", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucBranchSwitchingCost::id>},
    {C::ScucBranchSwitchingCost, "connection_cost", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucBranchSwitchingCost::connection_cost>},
    {C::ScucBranchSwitchingCost, "disconnection_cost", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucBranchSwitchingCost::disconnection_cost>},
    {C::ScucTransformerControl, "id", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucTransformerControl::id>},
    {C::ScucTransformerControl, "tap_ratio_min", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucTransformerControl::tap_ratio_min>},
    {C::ScucTransformerControl, "tap_ratio_max", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucTransformerControl::tap_ratio_max>},
    {C::ScucTransformerControl, "phase_shift_min", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucTransformerControl::phase_shift_min>},
    {C::ScucTransformerControl, "phase_shift_max", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucTransformerControl::phase_shift_max>},
    {C::ScucActiveReserveZone, "id", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucActiveReserveZone::id>},
    {C::ScucActiveReserveZone, "buses", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucActiveReserveZone::buses>},
    {C::ScucActiveReserveZone, "regulation_up_requirement_fraction", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucActiveReserveZone::regulation_up_requirement_fraction>},
    {C::ScucActiveReserveZone, "regulation_down_requirement_fraction", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucActiveReserveZone::regulation_down_requirement_fraction>},
    {C::ScucActiveReserveZone, "synchronized_requirement_fraction", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucActiveReserveZone::synchronized_requirement_fraction>},
    {C::ScucActiveReserveZone, "nonsynchronized_requirement_fraction", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucActiveReserveZone::nonsynchronized_requirement_fraction>},
    {C::ScucActiveReserveZone, "ramping_up_requirement", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucActiveReserveZone::ramping_up_requirement>},
    {C::ScucActiveReserveZone, "ramping_down_requirement", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucActiveReserveZone::ramping_down_requirement>},
    {C::ScucActiveReserveZone, "regulation_up_violation_cost", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucActiveReserveZone::regulation_up_violation_cost>},
    {C::ScucActiveReserveZone, "regulation_down_violation_cost", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucActiveReserveZone::regulation_down_violation_cost>},
    {C::ScucActiveReserveZone, "synchronized_violation_cost", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucActiveReserveZone::synchronized_violation_cost>},
    {C::ScucActiveReserveZone, "nonsynchronized_violation_cost", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucActiveReserveZone::nonsynchronized_violation_cost>},
    {C::ScucActiveReserveZone, "ramping_up_violation_cost", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucActiveReserveZone::ramping_up_violation_cost>},
    {C::ScucActiveReserveZone, "ramping_down_violation_cost", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucActiveReserveZone::ramping_down_violation_cost>},
    {C::ScucReactiveReserveZone, "id", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucReactiveReserveZone::id>},
    {C::ScucReactiveReserveZone, "buses", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucReactiveReserveZone::buses>},
    {C::ScucReactiveReserveZone, "reactive_up_requirement", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucReactiveReserveZone::reactive_up_requirement>},
    {C::ScucReactiveReserveZone, "reactive_down_requirement", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucReactiveReserveZone::reactive_down_requirement>},
    {C::ScucReactiveReserveZone, "reactive_up_violation_cost", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucReactiveReserveZone::reactive_up_violation_cost>},
    {C::ScucReactiveReserveZone, "reactive_down_violation_cost", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucReactiveReserveZone::reactive_down_violation_cost>},
    {C::ScucContingency, "id", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucContingency::id>},
    {C::ScucContingency, "components", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucContingency::components>},
    {C::ScucViolationCosts, "active_power_balance", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucViolationCosts::active_power_balance>},
    {C::ScucViolationCosts, "reactive_power_balance", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucViolationCosts::reactive_power_balance>},
    {C::ScucViolationCosts, "branch_thermal_limit", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucViolationCosts::branch_thermal_limit>},
    {C::ScucViolationCosts, "energy_requirement", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucViolationCosts::energy_requirement>},
    {C::ScucInputs, "interval_durations", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucInputs::interval_durations>},
    {C::ScucInputs, "devices", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucInputs::devices>},
    {C::ScucInputs, "shunts", nullptr, nullptr, views::view_attr<&views::scuc::ScucInputs::shunts>},
    {C::ScucInputs, "branch_switching_costs", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucInputs::branch_switching_costs>},
    {C::ScucInputs, "transformer_controls", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucInputs::transformer_controls>},
    {C::ScucInputs, "active_reserve_zones", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucInputs::active_reserve_zones>},
    {C::ScucInputs, "reactive_reserve_zones", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucInputs::reactive_reserve_zones>},
    {C::ScucInputs, "contingencies", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucInputs::contingencies>},
    {C::ScucInputs, "violation_costs", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucInputs::violation_costs>},
    // Unit-commitment output views.
    {C::Residuals, "max_active_power_mismatch", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucResiduals::max_active_power_mismatch>},
    {C::Residuals, "max_reactive_power_mismatch", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucResiduals::max_reactive_power_mismatch>},
    {C::ScucNetworkOutputs, "bus_vm", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucNetworkOutputs::bus_vm>},
    {C::ScucNetworkOutputs, "bus_va", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucNetworkOutputs::bus_va>},
    {C::ScucNetworkOutputs, "shunt_step", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucNetworkOutputs::shunt_step>},
    {C::ScucNetworkOutputs, "ac_line_on_status", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucNetworkOutputs::ac_line_on_status>},
    {C::ScucNetworkOutputs, "transformer_tm", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucNetworkOutputs::transformer_tm>},
    {C::ScucNetworkOutputs, "transformer_ta", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucNetworkOutputs::transformer_ta>},
    {C::ScucNetworkOutputs, "transformer_on_status", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucNetworkOutputs::transformer_on_status>},
    {C::ScucNetworkOutputs, "dc_line_pdc_fr", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucNetworkOutputs::dc_line_pdc_fr>},
    {C::ScucNetworkOutputs, "dc_line_qdc_fr", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucNetworkOutputs::dc_line_qdc_fr>},
    {C::ScucNetworkOutputs, "dc_line_qdc_to", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucNetworkOutputs::dc_line_qdc_to>},
    {C::ScucDeviceOutputs, "on_status", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDeviceOutputs::on_status>},
    {C::ScucDeviceOutputs, "startup_status", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDeviceOutputs::startup_status>},
    {C::ScucDeviceOutputs, "shutdown_status", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDeviceOutputs::shutdown_status>},
    {C::ScucDeviceOutputs, "p_on", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDeviceOutputs::p_on>},
    {C::ScucDeviceOutputs, "q", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDeviceOutputs::q>},
    {C::ScucDeviceOutputs, "p_reg_res_up", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDeviceOutputs::p_reg_res_up>},
    {C::ScucDeviceOutputs, "p_reg_res_down", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDeviceOutputs::p_reg_res_down>},
    {C::ScucDeviceOutputs, "p_syn_res", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDeviceOutputs::p_syn_res>},
    {C::ScucDeviceOutputs, "p_nsyn_res", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDeviceOutputs::p_nsyn_res>},
    {C::ScucDeviceOutputs, "p_ramp_res_up_online", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDeviceOutputs::p_ramp_res_up_online>},
    {C::ScucDeviceOutputs, "p_ramp_res_up_offline", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDeviceOutputs::p_ramp_res_up_offline>},
    {C::ScucDeviceOutputs, "p_ramp_res_down_online", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDeviceOutputs::p_ramp_res_down_online>},
    {C::ScucDeviceOutputs, "p_ramp_res_down_offline", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDeviceOutputs::p_ramp_res_down_offline>},
    {C::ScucDeviceOutputs, "q_res_up", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDeviceOutputs::q_res_up>},
    {C::ScucDeviceOutputs, "q_res_down", nullptr, nullptr,
     views::view_attr<&views::scuc::ScucDeviceOutputs::q_res_down>},

    // Quantities.
    {C::ActivePower, "watts", "(value)", nullptr, active_power_watts},
    {C::ActivePower, "megawatts", "(value)", nullptr, active_power_megawatts},
    {C::ActivePower, "value", nullptr, nullptr, quantity_value},
    {C::ActivePower, "unit", nullptr, nullptr, quantity_unit},
    {C::ReactivePower, "vars", "(value)", nullptr, reactive_power_vars},
    {C::ReactivePower, "megavars", "(value)", nullptr, reactive_power_megavars},
    {C::ReactivePower, "value", nullptr, nullptr, quantity_value},
    {C::ReactivePower, "unit", nullptr, nullptr, quantity_unit},
    {C::ApparentPower, "volt_amperes", "(value)", nullptr, apparent_power_volt_amperes},
    {C::ApparentPower, "megavolt_amperes", "(value)", nullptr, apparent_power_megavolt_amperes},
    {C::ApparentPower, "value", nullptr, nullptr, quantity_value},
    {C::ApparentPower, "unit", nullptr, nullptr, quantity_unit},

    // Update classes.
    {C::OperatingPointUpdate, "set_load_active_power", "(load, p, *, terminal=None)", nullptr,
     op_set_load_active_power},
    {C::OperatingPointUpdate, "set_load_reactive_power", "(load, q, *, terminal=None)", nullptr,
     op_set_load_reactive_power},
    {C::OperatingPointUpdate, "set_generator_active_power", "(generator, p, *, terminal=None)",
     nullptr, op_set_generator_active_power},
    {C::OperatingPointUpdate, "set_generator_reactive_power", "(generator, q, *, terminal=None)",
     nullptr, op_set_generator_reactive_power},
    {C::OperatingPointUpdate, "set_generator_voltage_magnitude", "(generator, vm_pu)", nullptr,
     op_set_generator_voltage_magnitude},
    {C::OperatingPointUpdate, "set_generator_in_service", "(generator, in_service)", nullptr,
     op_set_generator_in_service},
    {C::OperatingPointUpdate, "set_branch_in_service", "(branch, in_service)", nullptr,
     op_set_branch_in_service},
    {C::OperatingPointUpdate, "set_transformer_tap_ratio", "(transformer, tap_ratio)", nullptr,
     op_set_transformer_tap_ratio},
    {C::OperatingPointUpdate, "set_transformer_phase_shift", "(transformer, shift_degrees)",
     nullptr, op_set_transformer_phase_shift},
    {C::OperatingPointUpdate, "set_switch_closed", "(switch, closed)", nullptr,
     op_set_switch_closed},
    {C::OperatingPointUpdate, "field", nullptr, nullptr, op_field},
    {C::NetworkUpdate, "set_branch_thermal_rating", "(branch, rating, *, terminal=None)", nullptr,
     nu_set_branch_thermal_rating},
    {C::NetworkUpdate, "field", nullptr, nullptr, nu_field},
    {C::CalculationUpdate, "__new__", "(update)", nullptr, calculation_update_new},
    {C::CalculationUpdate, "data_role", nullptr, nullptr, calculation_update_data_role},
    {C::UpdateChange, "component_id", nullptr, nullptr, update_change_component_id},
    {C::UpdateChange, "field", nullptr, nullptr, update_change_field},
    {C::UpdateChange, "terminal", nullptr, nullptr, update_change_terminal},
    {C::UpdateReport, "changes", nullptr, nullptr, update_report_changes},
    {C::UpdateReport, "connectivity_changed", nullptr, nullptr, update_report_connectivity_changed},

    // Diagnostic and SourceSpan.
    {C::Diagnostic, "code", nullptr, nullptr, diagnostic_code},
    {C::Diagnostic, "severity", nullptr,
     "One of `\"error\"`, `\"warning\"`, `\"remark\"`, or `\"note\"`.", diagnostic_severity},
    {C::Diagnostic, "message", nullptr, nullptr, diagnostic_message},
    {C::Diagnostic, "id", nullptr, nullptr, diagnostic_id},
    {C::Diagnostic, "target", nullptr, nullptr, diagnostic_target},
    {C::Diagnostic, "suggested_action", nullptr, nullptr, diagnostic_suggested_action},
    {C::Diagnostic, "related", nullptr, nullptr, diagnostic_related},
    {C::Diagnostic, "spans", nullptr, nullptr, diagnostic_spans},
    {C::Diagnostic, "details", nullptr,
     "Free form structured detail, or `None` when the finding carries none.", diagnostic_details},
    {C::SourceSpan, "source", nullptr, nullptr, source_span_source},
    {C::SourceSpan, "byte_start", nullptr, nullptr, source_span_byte_start},
    {C::SourceSpan, "byte_end", nullptr, nullptr, source_span_byte_end},
};
}  // namespace table_detail

using table_detail::kClasses;
using table_detail::kMembers;
// Taken from the array, whose length the compiler deduces from the rows, so adding or removing a
// member needs no count to be updated. It includes the module rows and the attributes, and is thus
// larger than the number of callable class members. Being a constant, it can size arrays that run
// parallel to kMembers.
inline constexpr std::size_t kMemberCount = std::size(kMembers);

// Finds a class row in constant time. The argument must be a class that has a row; Cls::Module has
// none, so the `cls` of a module member must not be passed on. The reference is to a constant with
// static lifetime, so it may be kept for as long as the program runs.
constexpr const ClassSpec& class_spec(Cls c) {
  // A plain array access with no search and no range check. It is right only because position and
  // `cls` agree, which the assertion on classes_in_order proves for the whole table. In a constant
  // expression an index out of range fails to compile, but at run time it is undefined behaviour.
  return kClasses[static_cast<std::size_t>(c)];
}

// Compile-time checks on the table's shape.
constexpr bool classes_in_order() {
  // Walks the full declared size and not just the rows someone wrote, so zero-filled rows at the
  // end are examined too. Comparing each row with its own index also rules out duplicates: two
  // rows with the same `cls` cannot both equal their positions.
  for (std::size_t i = 0; i < kClassCount; ++i)
    if (static_cast<std::size_t>(kClasses[i].cls) != i) return false;
  // Reached only when each position matched, which is the one property class_spec relies on.
  // Names, docstrings and slots are not examined, so a row with the right `cls` and the wrong name
  // passes.
  return true;
}
// Turns a misplaced row into a build error. If the ActivePower and ReactivePower rows were
// exchanged, class_spec(Cls::ActivePower) would give the name ReactivePower, and nothing at run
// time would point to the cause. The comparison runs during compilation and costs nothing when the
// module loads.
static_assert(classes_in_order(), "class table rows must follow the Cls order");

// Measures each signature by its commas and rejects the table if one has more entries than twice
// kMaxParams. The count is of entries and not of real parameters: the receiver and a bare `*` are
// included. kDcDefaults has three commas and so counts as four entries, although a caller can
// supply only `formula` and `skip_zero_impedance`.
constexpr bool params_fit() {
  // Goes over all rows, including those without a body, because the limit concerns the signature
  // text alone. Binding by reference avoids copying a row at each step.
  for (const Member& m : kMembers) {
    // Attributes have no signature and nothing to count. Without this line the loop below would
    // read through a null pointer, which is not allowed in a constant expression, so the assertion
    // would fail to compile at the first attribute row.
    if (!m.sig) continue;
    // Declared inside the loop so that each signature starts from zero. A counter kept across rows
    // would add up the whole table and soon pass any limit.
    std::size_t commas = 0;
    // Adds the result of the comparison, which is 1 for a comma and 0 for any other character, and
    // stops at the terminating null. The text is not parsed, so a comma inside a quoted default
    // value would be counted as a separator as well. `($self, updates, *, time_index=None,
    // scenario_id=None)` gives 4.
    for (const char* p = m.sig; *p; ++p) commas += *p == ',';
    // The added one turns separators into entries, since n entries have n - 1 commas between them:
    // `(value)` has no comma and counts as 1, and `($self, sub_text, name)` has two and counts as
    // 3. An empty `()` also counts as 1, which does no harm to an upper bound. A count equal to
    // the limit still passes.
    if (commas + 1 > kMaxParams * 2) return false;
  }
  // Reached when every signature stayed within the bound. One row over it is enough to return
  // false earlier, and the result does not say which row it was.
  return true;
}
// Evaluated wherever this header is compiled, so an overlong signature stops the build of each
// source that includes the table and does not wait for a call from Python. The message names no
// member; the row to look at is normally the one just added or lengthened.
static_assert(params_fit(), "a member has more parameters than a call can hold");

}  // namespace kelvane::py
