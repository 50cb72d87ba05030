// Test-only hooks: reach frame operations that no public member exercises
// yet (fault capture, borrow conflicts, failure mapping, result conversion).
// Compiled only into test builds of the extension.
#ifdef KELVANE_PY_TEST_HOOKS

#include "core/module/record_checks.hpp"
#include "py/testing.hpp"

#include "alloc/alloc.hpp"
#include "core/diagnostic/codes.hpp"
#include "core/error/error.hpp"
#include "core/ident/ident.hpp"
#include "core/json/value.hpp"
#include "dist/model/network.hpp"
#include "matrix/error.hpp"
#include "py/convert.hpp"
#include "py/convert_rows.hpp"
#include "py/diagnostics.hpp"
#include "py/results.hpp"
#include "py/rows/balanced.hpp"
#include "py/rows/multiconductor.hpp"
#include "py/scuc_views.hpp"
#include "tx/network/tx_error.hpp"

#include <cerrno>
#include "py/errors.hpp"
#include "py/handles/handles.hpp"
#include "py/options.hpp"
#include "py/text.hpp"
#include "py/types.hpp"
#include "py/values.hpp"
#include "tx/network/remade.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace kelvane::py::testing {
namespace {

// Adds no data to Payload. testop_instance puts it behind classes other than `_KvnModule` and
// `_BalancedNetwork`, so such an instance has the right Python type but none of that class's
// contents.
struct EmptyPayload final : Payload {};

// Index 0 of the argument tuple is the operation name, so an operation's own arguments start at 1.
// The result is a copy of the text and stays valid after the Python string is gone.
std::string str_arg(PyObject* args, Py_ssize_t i) {
  PyObject* o = check(PyTuple_GetItem(args, i));
  if (!PyUnicode_Check(o)) raise_type_mismatch(o, "str");
  return std::string(utf8_of(o));
}

// PyLong_AsLongLong returns -1 both for the number -1 and for a failure. The pending Python error
// tells them apart, so -1 passes as a normal argument while a text or a too large integer leaves
// by PyErrorPending.
long long int_arg(PyObject* args, Py_ssize_t i) {
  long long v = PyLong_AsLongLong(check(PyTuple_GetItem(args, i)));
  if (v == -1 && PyErr_Occurred()) throw PyErrorPending{};
  return v;
}

// Reads argument i as a list and maps each item through the given function. PySequence_List
// accepts whatever can be iterated and makes a new list, which seq owns. The items passed on are
// borrowed from that list, so the function must copy what it wants to keep or take its own
// reference.
template <class T, class F>
std::vector<T> list_arg(PyObject* args, Py_ssize_t i, F&& each) {
  Ref seq = Ref::checked(PySequence_List(check(PyTuple_GetItem(args, i))));
  std::vector<T> out;
  for (Py_ssize_t k = 0; k < PyList_Size(seq.get()); ++k)
    out.push_back(each(PyList_GetItem(seq.get(), k)));
  return out;
}

// Builds one translation error by variant name, for testop_tx_error. The numbers inside one sample
// differ from each other, so a message that mixes up two fields shows it: ShortRow carries 3, 13
// and 2. An unlisted name ends in internal_fault, which must not return because no value follows
// it.
tx::TxError sample_tx_error(const std::string& name) {
  namespace te = tx::tx_error;
  if (name == "MissingField") return te::MissingField{"bus"};
  if (name == "ShortRow") return te::ShortRow{"bus", 3, 13, 2};
  if (name == "UnknownBus") return te::UnknownBus{42, 7};
  if (name == "GenCostCountMismatch") return te::GenCostCountMismatch{3, 5};
  if (name == "InvalidNormalizeOption") return te::InvalidNormalizeOption{"angle_bound_pad", 2.5};
  if (name == "FormatRead") return tx::TxError::format_read("PowerWorld .pwd", "truncated");
  if (name == "Emit") return tx::TxError::emit("MATPOWER .m", "no buses");
  if (name == "UnknownFormat") return te::UnknownFormat{"xyz"};
  if (name == "WriteUnsupported") return te::WriteUnsupported{"pwb"};
  // The two Io samples differ in their error code. This one carries ENOENT, while IoOther below
  // holds a default std::error_code, whose value is 0, so only its text describes the failure.
  if (name == "IoNotFound")
    return te::Io{std::error_code(ENOENT, std::generic_category()), "No such file (os error 2)"};
  if (name == "IoOther") return te::Io{std::error_code(), "stream failed"};
  internal_fault("no sample for " + name);
}

// One failure of every matrix error variant, by variant name.
matrix::error::MatrixError sample_matrix_error(const std::string& name) {
  namespace mv = matrix::error::variant;
  namespace me = matrix::error;
  // A translation error nested in a matrix error, so the mapping is also tested through the outer
  // type. ZeroImpedance is reached this way only, as sample_tx_error has no name for it.
  if (name == "Transmission") return tx::TxError(tx::tx_error::ZeroImpedance{4});
  if (name == "Io")
    return mv::Io{std::error_code(EACCES, std::generic_category()), "Permission denied"};
  // from_registry needs a registry entry, so the code must be registered. The check stops a
  // renamed or removed code here, before the null pointer is dereferenced. CommitEmpty covers the
  // other form, an error made from no diagnostics at all.
  if (name == "Commit") {
    const core::diagnostic::DiagnosticInfo* entry =
        core::diagnostic::find_entry("PARSE.MATPOWER.MALFORMED");
    KELVANE_PY_CHECK(entry != nullptr);
    return mv::Commit{core::error::Error::from_registry(*entry, "bad row")};
  }
  if (name == "CommitEmpty") return mv::Commit{core::error::Error::from_diagnostics({})};
  if (name == "DimensionMismatch") return mv::DimensionMismatch{3, 4};
  if (name == "ShapeMismatch") return mv::ShapeMismatch{"rhs", 3, 2};
  if (name == "UnsupportedOpfObjective") return mv::UnsupportedOpfObjective{"cubic"};
  if (name == "UnsupportedAcPfSpecification") return mv::UnsupportedAcPfSpecification{};
  if (name == "InvalidLinDist3FlowCoefficients")
    return mv::InvalidLinDist3FlowCoefficients{"no phases"};
  if (name == "UnknownConstraintIdentity") return mv::UnknownConstraintIdentity{"branch", "b9"};
  if (name == "DuplicateElementIdentity") return mv::DuplicateElementIdentity{"gen", "g1"};
  if (name == "SingularNetwork") return mv::SingularNetwork{};
  if (name == "InvalidSensitivityOptions") return mv::InvalidSensitivityOptions{"bad"};
  if (name == "NoGenerators") return mv::NoGenerators{};
  if (name == "UnsupportedCostModel") return mv::UnsupportedCostModel{2, 1, 4};
  // The sample nests two levels: the outer error gives 1 and the inner NonFinitePoint gives 2, so
  // the text can be checked for both numbers in their places.
  if (name == "InvalidPiecewiseCost")
    return mv::InvalidPiecewiseCost{1, me::PiecewiseCostError{me::piecewise::NonFinitePoint{2}}};
  if (name == "NonconvexPiecewiseCost") return mv::NonconvexPiecewiseCost{1, 2};
  if (name == "PiecewiseNodalCost") return mv::PiecewiseNodalCost{5};
  if (name == "ConcaveCost") return mv::ConcaveCost{0, -1.5};
  if (name == "Mtx") return mv::Mtx{"short header"};
  if (name == "Parquet") return mv::Parquet{"schema"};
  if (name == "EmptyScenarioBatch") return mv::EmptyScenarioBatch{};
  if (name == "ScenarioIdOverflow") return mv::ScenarioIdOverflow{9, 2};
  if (name == "NormalizedGridfmSnapshot") return mv::NormalizedGridfmSnapshot{3};
  if (name == "NonFiniteGridfmValue") return mv::NonFiniteGridfmValue{1, "bus", 2, "vm", 0.0};
  if (name == "ScenarioShapeMismatch")
    return mv::ScenarioShapeMismatch{1, me::SnapshotAlignmentError{me::alignment::BusOrder{}}};
  internal_fault("no sample for " + name);
}

// Compares the name with each entry of kClasses and returns the first match. The names are those
// in the table, such as `_KvnModule`, and an unknown one raises ValueError.
Cls class_by_name(std::string_view name) {
  for (const ClassSpec& c : kClasses)
    if (name == c.name) return c.cls;
  raise_text(PyExc_ValueError, "no class " + std::string(name));
}

// A network whose five own tables hold rows with different optional fields
// present, non-finite values and extras.
Ref varied_network() {
  namespace net = tx::network;
  // checked returns an optional that is dereferenced without a test, so the literals passed to
  // this helper must be valid kinds and ids.
  auto id = [](const char* t, const char* l) { return *net::ComponentId::checked(t, l); };
  net::BalancedNetwork n;
  net::NetworkBody& b = n.make_mut();
  auto& st = b.storage.mut();
  // The rows start with default fields and each one then gets its own variation: a uid, a nested
  // control record, non-finite numbers, or extras. A test can thus tie a wrong value to one row.
  st.resize(4);
  st[0].uid = "s0";
  st[1].active_power_control = net::ActivePowerControl{true, 4.0, std::nullopt, std::nullopt, 1.0};
  st[2].energy = std::nan("");
  st[2].current_rating = -std::numeric_limits<double>::infinity();
  // JSON has no number for infinity, so this array takes the conversion of extras past what a
  // parsed JSON text could hold. The finite 1.5 beside it shows that the other elements survive.
  st[3].extras["note"] = core::json::Value(
      core::json::Value::Array{core::json::Value(1.5), core::json::Value(INFINITY)});
  auto& areas = b.areas.mut();
  // Row 0 keeps its defaults and row 1 has its optional fields set, so the same column is seen
  // both absent and present. The compensator and three-winding tables below follow the same
  // pattern.
  areas.resize(2);
  areas[1].area_type = "control";
  areas[1].slack_bus = 3;
  auto& svc = b.static_var_compensators.mut();
  svc.resize(2);
  svc[1].regulating_terminal = net::TerminalReference{id("svc", "x"), 1};
  auto& hv = b.hvdc.mut();
  hv.resize(2);
  // The only cost coefficient is NaN, which puts a non-finite value inside a nested list and not
  // just in a plain column. Row 1 leaves the cost out and carries a converter instead.
  hv[0].cost = net::GenCost{2, 0.0, 0.0, 1, {std::nan("")}};
  hv[1].converter1 = net::HvdcConverter{id("converter", "c"),
                                        net::HvdcConverterKind::lcc,
                                        1.0,
                                        true,
                                        std::nullopt,
                                        std::nullopt,
                                        std::nullopt,
                                        std::nullopt};
  auto& t3 = b.transformers_3w.mut();
  t3.resize(2);
  t3[1].name = "T";
  t3[1].windings[2].control = net::TransformerControl{};
  // The network is moved into a new module, and the handle is made from that module. The table
  // references taken above must not be used after this move.
  return handles::new_balanced_network(Module::new_module(std::move(n)));
}

// A distribution network whose tables hold every record kind, with optional
// fields both present and absent, non-finite values, a positional untyped
// property and extras.
Ref varied_feeder() {
  namespace dm = dist::model;
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::string> abc{"1", "2", "3"};
  dm::MulticonductorNetworkTables t;
  dm::DistBus b0;
  b0.id = "b0";
  b0.terminals = {"1", "2", "3", "4"};
  // Terminal 4 is grounded on b0, while b1 has three terminals and no grounding, so the bus table
  // shows both a filled and an empty list.
  b0.grounded = {"4"};
  b0.v_min = 0.9;
  b0.bounds.mut().v_min_phase = dm::Floats{0.9, 0.9, 0.9};
  // A list of one infinite entry beside the three finite entries of v_min_phase: the bounds are
  // converted with the lengths they have, not with the number of terminals.
  b0.bounds.mut().vpn_max = dm::Floats{inf};
  b0.bounds.mut().vpos_min = 0.95;
  b0.location = dm::DistLocation{1.5, -2.0, dm::DistLocationKind::Manual};
  b0.extras.insert_or_assign("kv", core::json::Value(std::nan("")));
  dm::DistBus b1;
  b1.id = "b1";
  b1.terminals = abc;
  // The buses are copied into the table here, so later changes to b0 or b1 would not reach it.
  t.buses = {b0, b1};
  dm::DistLineCode lc;
  lc.name = "lc";
  lc.n_conductors = 2;
  // Two rows of two entries, in line with n_conductors. NaN and negative infinity sit in different
  // rows, so a conversion that handles only the first row or only one kind of non-finite value is
  // noticed.
  lc.r_series = {{1.0, std::nan("")}, {-inf, 2.0}};
  lc.i_max = dm::Floats{400.0, 400.0};
  lc.source = "dss";
  t.linecodes.push_back(lc);
  dm::DistLine l;
  l.name = "l";
  l.bus_from = "b0";
  l.bus_to = "b1";
  l.terminal_map_from = l.terminal_map_to = abc;
  // Records refer to each other by text. This must equal the name given to the line code above,
  // just as bus_from and bus_to must equal bus ids.
  l.linecode = "lc";
  l.length = 100.0;
  l.route = std::vector<dm::DistLocation>{{0.0, 0.0, std::nullopt}, {1.0, inf, std::nullopt}};
  t.lines.push_back(l);
  dm::DistSwitch sw;
  sw.name = "sw";
  sw.bus_from = "b0";
  sw.bus_to = "b1";
  sw.open = true;
  t.switches.push_back(sw);
  dm::DistTransformer tr;
  tr.name = "t";
  tr.phases = 3;
  tr.xsc_pct = {2.0};
  dm::DistWinding w;
  w.bus = "b0";
  w.terminal_map = abc;
  w.v_ref = 12470.0;
  w.s_rating = 5e5;
  tr.windings.push_back(w);
  // w is reused after its copy went into the transformer. The second winding therefore keeps the
  // terminal map, v_ref and s_rating of the first and differs in its bus, its delta connection and
  // its neutral resistance.
  w.bus = "b1";
  w.conn = dm::WindingConnection::Delta;
  w.r_neutral = 0.5;
  tr.windings.push_back(w);
  t.transformers.push_back(tr);
  dm::DistLoad ld;
  ld.name = "zip";
  ld.bus = "b1";
  ld.terminal_map = {"1", "2"};
  ld.configuration = dm::DistConfiguration::SinglePhase;
  ld.p_nom = {1.0};
  ld.q_nom = {0.5};
  // After the 240.0 come two groups of three shares, and each group sums to 1: 0.1 + 0.2 + 0.7 and
  // 0.3 + 0.3 + 0.4.
  ld.voltage_model = dm::ZipModel{{240.0}, {0.1}, {0.2}, {0.7}, {0.3}, {0.3}, {0.4}};
  t.loads.push_back(ld);
  // The same load record goes in again under a new name. Bus, terminals, configuration and powers
  // stay as they were, so the two rows differ only in name and voltage model.
  ld.name = "exp";
  ld.voltage_model = dm::ExponentialModel{{240.0}, {1.0}, {2.0}};
  t.loads.push_back(ld);
  dm::DistGenerator g;
  g.name = "g";
  g.bus = "b1";
  g.terminal_map = abc;
  g.p_nom = g.q_nom = {1.0, 1.0, 1.0};
  g.cost = dm::Floats{0.0, 10.0};
  g.s_max = dm::Floats{inf, inf, inf};
  t.generators.push_back(g);
  dm::DistIbr ibr;
  ibr.name = "pv";
  ibr.bus = "b1";
  ibr.terminal_map = abc;
  ibr.s_max = {1e4};
  ibr.p_avail = 8e3;
  ibr.control_profile = "vv";
  ibr.voltage_aggregation = dm::VoltageAggregation::Average;
  t.ibrs.push_back(ibr);
  // The second inverter starts as a copy of the first. The resets below are needed because the
  // optional fields would otherwise keep the values set for "pv", and the table would have no row
  // without them.
  ibr.name = "bess";
  ibr.prime_mover = dm::IbrPrimeMover::Battery;
  ibr.topology = dm::IbrTopology::FourLeg;
  ibr.p_avail.reset();
  ibr.control_profile.reset();
  ibr.voltage_aggregation.reset();
  t.ibrs.push_back(ibr);
  dm::DistControlProfile cp;
  cp.name = "vv";
  cp.power_factor = dm::PowerFactorControl{0.95};
  cp.volt_var = dm::VoltVarControl{dm::VoltageReference::PnAveraged,
                                   {0.9, 1.1},
                                   {0.44, -0.44},
                                   dm::VoltVarReactiveUnit::Var,
                                   std::nullopt,
                                   0.2,
                                   std::nullopt};
  cp.volt_watt = dm::VoltWattControl{std::nullopt,
                                     {1.05, 1.1},
                                     {1.0, 0.0},
                                     dm::VoltWattPowerUnit::W,
                                     dm::VoltWattPowerReference::SMax};
  t.control_profiles.push_back(cp);
  // Only the name is set, so this profile has none of the three controls that "vv" carries.
  t.control_profiles.push_back(dm::DistControlProfile{"none"});
  dm::DistShunt sh;
  sh.name = "sh";
  sh.bus = "b1";
  sh.terminal_map = {"1"};
  sh.g = {{0.0}};
  sh.b = {{1e-3}};
  t.shunts.push_back(sh);
  dm::DistCapacitor cap;
  cap.name = "cap";
  cap.bus = "b1";
  cap.terminal_map = abc;
  cap.configuration = dm::DistConfiguration::Delta;
  cap.q_rated = 3e5;
  cap.v_nom = 12470.0;
  t.capacitors.push_back(cap);
  dm::VoltageSource vs;
  vs.name = "src";
  vs.bus = "b0";
  vs.terminal_map = abc;
  vs.v_magnitude = {7200.0, 7200.0, 7200.0};
  vs.v_angle = {0.0, -2.0, 2.0};
  vs.energy_cost_rate = dm::Floats{50.0};
  t.sources.push_back(vs);
  // The first property has no name and is positional, the second is named "mult". Both forms must
  // come through the conversion, so the missing name has to stay distinct from an empty one.
  t.untyped.push_back(
      dm::UntypedObject{"LoadShape", "ls", {{std::nullopt, "8760"}, {"mult", "(1 2)"}}});
  return handles::new_kvn_module(Module::new_module(dm::MulticonductorNetwork(std::move(t))));
}

// Views over small unit-commitment records: (inputs, network outputs,
// device outputs, residuals), two intervals and two devices. Records are
// built from their leading fields.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
Ref scuc_views() {
  namespace sc = prob::scuc;
  auto id = [](const char* t, const char* l) { return *tx::network::ComponentId::checked(t, l); };
  // The inputs hold three devices, one for each form of reactive capability: linear for g1,
  // bounded for l1 and none for g2. Each device gets two periods, matching the two interval
  // durations.
  sc::ScucInputs in;
  in.interval_durations = {1.0, 0.5};
  sc::ScucDevice dev{id("generator", "g1")};
  // The largest 64-bit unsigned value does not fit a signed 64-bit integer, so the view has to
  // convert this count as unsigned. A signed conversion would show it as -1.
  dev.startup_limits.push_back({0.0, 24.0, std::numeric_limits<std::uint64_t>::max()});
  dev.reserve_limits.ramping_down_offline = std::numeric_limits<double>::infinity();
  dev.reactive_capability = sc::ReactiveCapabilityLinear{-5.0, 0.25};
  sc::ScucDevicePeriod period;
  period.energy_cost_blocks.push_back({12.5, 100.0});
  period.reserve_costs.reactive_down = std::nan("");
  // Both periods are copies of one record, so the NaN cost and the cost block appear in each
  // interval.
  dev.periods = {period, period};
  in.devices.push_back(dev);
  sc::ScucDevice load{id("load", "l1")};
  load.consumer = true;
  load.reactive_capability = sc::ReactiveCapabilityBounded{-1.0, 1.0, -0.5, 0.5};
  load.periods = {period, period};
  in.devices.push_back(load);
  sc::ScucDevice plain{id("generator", "g2")};  // reactive capability of form none
  plain.periods = {period, period};
  in.devices.push_back(plain);
  in.shunts.push_back({id("shunt", "s1"), 0.0, 0.1, -2, 3, 0});
  in.active_reserve_zones.push_back({id("zone", "z1"), {id("bus", "1"), id("bus", "2")}});
  in.contingencies.push_back({id("contingency", "c1"), {id("branch", "7")}});
  in.violation_costs.energy_requirement = 1e4;
  // The outer lists have two entries, one per interval. The inner lengths differ on purpose of
  // shape: bus_vm is 2 by 3, shunt_step 2 by 1, and dc_line_pdc_fr has two empty rows, which must
  // remain two rows and not become an empty list.
  sc::ScucNetworkOutputs net_out;
  net_out.bus_vm = {{1.0, 1.01, 0.99}, {1.0, 1.02, 0.98}};
  net_out.ac_line_on_status = {{1, 0}, {2, 1}};
  net_out.shunt_step = {{-1}, {2}};
  net_out.dc_line_pdc_fr = {{}, {}};
  sc::ScucDeviceOutputs dev_out;
  dev_out.on_status = {{1, 0}, {0, 1}};
  dev_out.p_on = {{10.0, 0.0}, {0.0, 5.0}};
  // The second residual is absent, so the view is tested with one number and one missing value.
  sc::ScucResiduals res{1e-6, std::nullopt};
  Ref out = Ref::checked(PyTuple_New(4));
  // PyTuple_SetItem takes over the reference it is given, even when it fails. release gives up the
  // Ref's ownership for that reason; without it the object would be released twice.
  check_status(PyTuple_SetItem(out.get(), 0, views::view_of(in).release()));
  check_status(PyTuple_SetItem(out.get(), 1, views::view_of(net_out).release()));
  check_status(PyTuple_SetItem(out.get(), 2, views::view_of(dev_out).release()));
  check_status(PyTuple_SetItem(out.get(), 3, views::view_of(res).release()));
  return out;
}
#pragma GCC diagnostic pop

// An internal fault with the given text.
PyObject* testop_panic(PyObject* args) {
  // The function has no return statement, so internal_fault must leave by other means than
  // returning. The fault then travels through dispatch to guard_object.
  internal_fault(str_arg(args, 1));
}

// A C++ exception that is no std::exception.
PyObject* testop_panic_without_text(PyObject*) {
  // An int is not caught by a handler for std::exception. guard_object needs a handler for
  // everything else as well, since testing_entry is noexcept and an escaping exception would end
  // the process.
  throw 42;
}

// Whether the extension's operator new takes blocks from mimalloc.
// A block of the library's own, from the extension's operator new.
PyObject* testop_mimalloc_owned(PyObject*) {
  // The address tested is that of the vector's element array, about 8000 bytes taken through
  // std::allocator and so through operator new. The unique_ptr frees the vector and its array on
  // return.
  auto block = std::make_unique<std::vector<double>>(1000, 1.0);
  return PyBool_FromLong(kelvane::alloc::owned_by_mimalloc(block->data()) ? 1 : 0);
}

// A failing internal check (the op is then unknown).
PyObject* testop_check(PyObject* args) {
  // An ordinary call has far fewer than 100 arguments, so the check fails and control leaves here.
  // The ValueError below is reached only by a call with 100 or more.
  KELVANE_PY_CHECK(PyTuple_Size(args) > 99);
  raise_text(PyExc_ValueError, "unknown test operation check");
}

// The views of a small unit-commitment instance.
PyObject* testop_scuc_views(PyObject*) {
  return scuc_views().release();
}

// A balanced network holding every kind of record.
PyObject* testop_varied_network(PyObject*) {
  return varied_network().release();
}

// A multiconductor feeder holding every kind of record.
PyObject* testop_varied_feeder(PyObject*) {
  return varied_feeder().release();
}

// A batch update report.
// The Python report of a batch report: a change on load a"b at terminal
// 2, one on a branch rating without terminal, connectivity changed.
PyObject* testop_batch_report(PyObject*) {
  namespace up = prob::update;
  up::UpdateReport r;
  // The id contains a double quote, so a text form of the report has to deal with a quote inside a
  // quoted name. The terminal is text, while the second change has none.
  r.changes.push_back({*tx::network::ComponentId::checked("load", "a\"b"),
                       up::UpdateField::load_active_power, "2"});
  r.changes.push_back({*tx::network::ComponentId::checked("branch", "7"),
                       up::UpdateField::branch_thermal_rating, std::nullopt});
  r.connectivity_changed = true;
  return values::new_update_report(r).release();
}

// A table through its getter and through the row-value tree.
// (the getter's rows, the same table through the row-value tree)
PyObject* testop_table_both_ways(PyObject* args) {
  // The handle's class selects the pair of functions; a handle that is not a multiconductor
  // network is read as a balanced one. Both routes read the same network object, so differences
  // between the two results come from the conversion alone.
  PyObject* h = check(PyTuple_GetItem(args, 1));
  const std::string table = str_arg(args, 2);
  if (types::is_instance(Cls::MulticonductorNetwork, h)) {
    const auto& n = payload_of<handles::MulticonductorNetworkPayload>(h).network();
    auto direct = convert::multiconductor_table_to_python(n, table);
    auto tree = rows::multiconductor_table(n, table);
    // Both results can be empty. The check requires both before either is dereferenced, so a table
    // that one route does not know fails here and never yields a half-filled tuple.
    KELVANE_PY_CHECK(direct && tree);
    Ref out = Ref::checked(PyTuple_New(2));
    check_status(PyTuple_SetItem(out.get(), 0, direct->release()));
    check_status(PyTuple_SetItem(out.get(), 1, convert::row_value_to_python(*tree).release()));
    return out.release();
  }
  const auto& n = payload_of<handles::BalancedNetworkPayload>(h).network();
  auto direct = convert::balanced_table_to_python(n, table);
  auto tree = rows::network_table(n, table);
  KELVANE_PY_CHECK(direct && tree);
  Ref out = Ref::checked(PyTuple_New(2));
  check_status(PyTuple_SetItem(out.get(), 0, direct->release()));
  check_status(PyTuple_SetItem(out.get(), 1, convert::row_value_to_python(*tree).release()));
  return out.release();
}

// A network holding a detailed connectivity record.
// A network holding a detailed connectivity record: empty when the
// second argument is 0, otherwise one substation and one DC line whose
// resistance is NaN and whose length is infinite.
PyObject* testop_detailed_network(PyObject* args) {
  namespace net = tx::network;
  net::DetailedConnectivity d;
  if (int_arg(args, 1) != 0) {
    d.substations.push_back(net::Substation{
        *net::ComponentId::checked("substation", "S1"), "BE", std::nullopt, {"x"}});
    net::DcLine line{*net::ComponentId::checked("dc_line", "L1"),
                     std::nullopt,
                     std::nullopt,
                     std::nullopt,
                     320.0,
                     std::nan(""),
                     std::nullopt,
                     std::nullopt,
                     std::numeric_limits<double>::infinity()};
    d.dc_lines.push_back(std::move(line));
  }
  net::BalancedNetwork n;
  // The record is attached in both cases. With 0 it is present but has no substations or lines,
  // which differs from a network that has no detailed connectivity at all.
  n.make_mut().detailed_connectivity = net::Shared<net::DetailedConnectivity>(std::move(d));
  return handles::new_balanced_network(Module::new_module(std::move(n))).release();
}

// An instance of a named class in a bare state.
// A `_KvnModule` whose module was taken (the consumed state), a
// `_BalancedNetwork` of an empty network, otherwise an empty payload.
PyObject* testop_instance(PyObject* args) {
  const Cls c = class_by_name(str_arg(args, 1));
  // The default payload is made without a module, which gives the consumed state without having to
  // run an operation that takes the module out.
  if (c == Cls::KvnModule)
    return types::new_instance(c, std::make_unique<handles::KvnModulePayload>()).release();
  if (c == Cls::BalancedNetwork) {
    return handles::new_balanced_network(Module::new_module(tx::network::BalancedNetwork()))
        .release();
  }
  return types::new_instance(c, std::make_unique<EmptyPayload>()).release();
}

// A synthetic radial four-wire feeder.
// A `_KvnModule` holding a radial four-wire feeder of n buses after its
// source bus: neutral "4" grounded everywhere, one line and one load per
// bus, every tenth bus placed at coordinates.
PyObject* testop_multiconductor_feeder(PyObject* args) {
  namespace dm = dist::model;
  // n counts the buses after the source bus, so n = 3 gives four buses, three lines and three
  // loads. With n = 0 only the source bus and its voltage source remain.
  const auto n = std::size_t(int_arg(args, 1));
  dm::MulticonductorNetworkTables t;
  t.name = "synthetic";
  t.source_format = dm::DistSourceFormat::Dss;
  const std::vector<std::string> four{"1", "2", "3", "4"};
  dm::DistLineCode lc;
  lc.name = "lc4";
  lc.n_conductors = 4;
  // Both matrices start with 1e-4 in all 16 entries, and the loop below raises the four diagonal
  // entries to 4e-4. The coupling between conductors is thus a quarter of the self term.
  lc.r_series = lc.x_series = dm::Matrix(4, dm::Floats(4, 1e-4));
  for (int i = 0; i < 4; ++i) lc.r_series[i][i] = lc.x_series[i][i] = 4e-4;
  lc.g_from = lc.b_from = lc.g_to = lc.b_to = dm::Matrix(4, dm::Floats(4, 0.0));
  t.linecodes.push_back(lc);
  t.buses.reserve(n + 1);
  for (std::size_t i = 0; i <= n; ++i) {
    dm::DistBus b;
    b.id = i == 0 ? "sourcebus" : "b" + std::to_string(i);
    b.terminals = four;
    b.grounded = {"4"};
    // Index 0 counts as a tenth bus, so the source bus is placed at (0, 0). The second coordinate
    // wraps at 97: bus 100 lies at (100, 3).
    if (i % 10 == 0) b.location = dm::DistLocation{double(i), double(i % 97), std::nullopt};
    t.buses.push_back(std::move(b));
  }
  t.lines.reserve(n);
  t.loads.reserve(n);
  for (std::size_t i = 1; i <= n; ++i) {
    dm::DistLine l;
    l.name = "l" + std::to_string(i);
    // The parent index is (i - 1) / 2 in whole numbers, which makes a binary tree: buses 1 and 2
    // hang on the source, 3 and 4 on bus 1, 5 and 6 on bus 2. A parent always has a smaller index
    // than its child, so no loop can form. The bus table must be complete before this loop, as
    // both ids are read from it.
    l.bus_from = t.buses[(i - 1) / 2].id;
    l.bus_to = t.buses[i].id;
    l.terminal_map_from = l.terminal_map_to = four;
    l.linecode = "lc4";
    l.length = 50.0;
    t.lines.push_back(std::move(l));
    dm::DistLoad d;
    d.name = "d" + std::to_string(i);
    d.bus = t.buses[i].id;
    d.terminal_map = four;
    // Three powers stand against four terminals: one for each phase, with terminal 4 as the
    // neutral.
    d.p_nom = {1000.0, 1000.0, 1000.0};
    d.q_nom = {100.0, 100.0, 100.0};
    d.voltage_model = dm::ConstantPowerModel{{230.0}};
    t.loads.push_back(std::move(d));
  }
  dm::VoltageSource s;
  s.name = "source";
  s.bus = "sourcebus";
  s.terminal_map = four;
  // Here the lists have one entry per terminal, so the neutral gets a magnitude and an angle of 0.
  // The phase angles are 0 and plus or minus 2π/3 radians, that is 120 degrees apart.
  s.v_magnitude = {230.0, 230.0, 230.0, 0.0};
  s.v_angle = {0.0, -2.0943951023931953, 2.0943951023931953, 0.0};
  t.sources.push_back(std::move(s));
  return handles::new_kvn_module(Module::new_module(dm::MulticonductorNetwork(std::move(t))))
      .release();
}

// The borrow count of a handle.
PyObject* testop_borrow_flag(PyObject* args) {
  PyObject* h = check(PyTuple_GetItem(args, 1));
  // The count is read straight from the instance without taking a borrow, so the reading does not
  // change it. Inside testop_with_borrow's function it shows the borrow then held.
  return PyLong_FromSsize_t(as_instance(h)->borrow);
}

// Calls a function while a handle is borrowed.
PyObject* testop_with_borrow(PyObject* args) {
  PyObject* h = check(PyTuple_GetItem(args, 1));
  if (!types::is_instance(Cls::KvnModule, h) && !types::is_instance(Cls::BalancedNetwork, h))
    raise_type_mismatch(h, "_KvnModule");
  bool exclusive = int_arg(args, 2) != 0;
  PyObject* fn = check(PyTuple_GetItem(args, 3));
  // The arguments are all read before the guard is taken, so a bad one raises with nothing
  // borrowed. The guard lives until the function has returned or raised, and its destructor then
  // ends the borrow on both paths. Operations that the called function tries on the handle
  // therefore meet the conflict.
  BorrowGuard guard(h, exclusive);
  return check(PyObject_CallNoArgs(fn));
}

// An update report from (kind, id, field, terminal) tuples.
PyObject* testop_update_report(PyObject* args) {
  prob::update::UpdateReport r;
  r.changes = list_arg<prob::update::UpdateChange>(args, 1, [](PyObject* t) {
    auto id = tx::network::ComponentId::checked(utf8_of(PyTuple_GetItem(t, 0)),
                                                utf8_of(PyTuple_GetItem(t, 1)));
    auto field = prob::update::field_from_text(utf8_of(PyTuple_GetItem(t, 2)));
    // An invalid id or an unknown field text fails as an internal check and not as a ValueError;
    // the test has to pass valid ones. The optionals are dereferenced only after this.
    KELVANE_PY_CHECK(id && field);
    PyObject* term = PyTuple_GetItem(t, 3);
    std::optional<std::string> terminal;
    if (term != Py_None) terminal = std::string(utf8_of(term));
    return prob::update::UpdateChange{std::move(*id), *field, std::move(terminal)};
  });
  r.connectivity_changed = int_arg(args, 2) != 0;
  return values::new_update_report(std::move(r)).release();
}

// A sparse matrix from its parts as a coordinate-list tuple.
PyObject* testop_coo(PyObject* args) {
  convert::SparseView m;
  m.rows = std::uint64_t(int_arg(args, 1));
  m.cols = std::uint64_t(int_arg(args, 2));
  // Only the exact text "row" selects row storage; other texts mean column storage.
  m.storage = str_arg(args, 3) == "row" ? convert::SparseView::Storage::Row
                                        : convert::SparseView::Storage::Column;
  auto as_size = [](PyObject* o) { return std::size_t(PyLong_AsSize_t(o)); };
  auto offsets = list_arg<std::size_t>(args, 4, as_size);
  auto indices = list_arg<std::size_t>(args, 5, as_size);
  auto vals = list_arg<double>(args, 6, [](PyObject* o) { return PyFloat_AsDouble(o); });
  // The item converters above do not test for failure. A failed one returns -1 and leaves the
  // Python error set, so this single test covers the three lists and must come before their values
  // are used.
  if (PyErr_Occurred()) throw PyErrorPending{};
  // The three vectors are locals that outlive the conversion call below. In row storage the
  // offsets delimit the rows: offsets 0, 2, 3 with indices 0, 2, 1 place two entries in row 0, at
  // columns 0 and 2, and one in row 1, at column 1.
  m.offsets = offsets;
  m.indices = indices;
  m.values = vals;
  return convert::sparse_to_coo_tuple(m).release();
}

// The failure raised for a list of diagnostics.
PyObject* testop_diagnostic_failure(PyObject* args) {
  std::vector<std::string> texts;
  // The views refer to strings held in this vector, and growing it would move them. Each
  // diagnostic adds two texts, so the reserved 64 places serve up to 32 diagnostics. The vector
  // must also outlive the call to diagnostic_failure.
  texts.reserve(64);
  auto views = list_arg<errors::DiagnosticView>(args, 1, [&](PyObject* t) {
    errors::DiagnosticView d{};
    // Severity and category arrive as the plain numbers of their enumerators, so a test depends on
    // the order of those enums. A category of None leaves the field unset.
    d.severity = errors::DiagnosticView::Severity(PyLong_AsLong(PyTuple_GetItem(t, 0)));
    d.code = texts.emplace_back(utf8_of(PyTuple_GetItem(t, 1)));
    PyObject* cat = PyTuple_GetItem(t, 2);
    if (cat != Py_None) d.category = errors::Category(PyLong_AsLong(cat));
    d.message = texts.emplace_back(utf8_of(PyTuple_GetItem(t, 3)));
    return d;
  });
  return errors::diagnostic_failure(views).release();
}

// An exception of a category with a code.
PyObject* testop_raise_with_code(PyObject* args) {
  return errors::raise_with_code(errors::Category(int_arg(args, 1)), str_arg(args, 2),
                                 str_arg(args, 3))
      .release();
}

// The exception of an I/O failure kind.
PyObject* testop_io_error(PyObject* args) {
  // The failure is built from a kind and a text with no OS error number, which is the case
  // testop_errno cannot produce from its number.
  errors::IoFailure f{errors::IoKind(int_arg(args, 1)), std::nullopt, str_arg(args, 2)};
  return errors::io_error(f).release();
}

// The exception of an OS error number.
PyObject* testop_errno(PyObject* args) {
  return errors::io_error(errors::io_failure_from_errno(int(int_arg(args, 1)))).release();
}

// The OS error of an error number naming a path.
PyObject* testop_os_error_with_path(PyObject* args) {
  auto f = errors::io_failure_from_errno(int(int_arg(args, 1)));
  // os_errno is dereferenced directly, so this relies on io_failure_from_errno having filled it
  // in.
  return errors::os_error_with_path(*f.os_errno, f.text, str_arg(args, 2)).release();
}

// The exception of a JSON failure at a line and column.
PyObject* testop_json_error(PyObject* args) {
  return errors::json_error(str_arg(args, 1), std::uint64_t(int_arg(args, 2)),
                            std::uint64_t(int_arg(args, 3)))
      .release();
}

// The fast-decoupled scheme a text names.
PyObject* testop_fdpf_scheme(PyObject* args) {
  // Python gets the enumerator's number, so reordering the enum changes what a test sees.
  return PyLong_FromLong(long(options::fdpf_scheme(str_arg(args, 1))));
}

// The formula and solver of optional texts.
PyObject* testop_formula_and_solver(PyObject* args) {
  auto opt = [&](Py_ssize_t i) -> std::optional<std::string> {
    PyObject* o = check(PyTuple_GetItem(args, i));
    if (o == Py_None) return std::nullopt;
    return str_arg(args, i);
  };
  // f and s own the texts, and the string views made in the next call point into them. They must
  // stay named variables: a view of a temporary result of opt would dangle.
  auto f = opt(1), s = opt(2);
  auto o = options::formula_and_solver(f ? std::optional<std::string_view>(*f) : std::nullopt,
                                       s ? std::optional<std::string_view>(*s) : std::nullopt);
  return Py_BuildValue("(ii)", int(o.formula), int(o.solver));
}

// A JSON text as Python values.
PyObject* testop_json_to_python(PyObject* args) {
  auto parsed = core::json::parse_document(str_arg(args, 1));
  // A parse failure is raised here, whereas testop_json_parse_error returns the same exception
  // object as its result.
  if (!parsed.ok()) raise_instance(errors::json_error_to_pyerr(parsed.error()));
  return convert::json_value_to_python(parsed.value()).release();
}

// One field of a JSON text as its native Python value.
PyObject* testop_native_field(PyObject* args) {
  auto parsed = core::json::parse_document(str_arg(args, 1));
  if (!parsed.ok()) raise_instance(errors::json_error_to_pyerr(parsed.error()));
  return convert::native_field_to_python(std::move(parsed.value()), str_arg(args, 2)).release();
}

// The exception of a JSON text that fails to parse.
PyObject* testop_json_parse_error(PyObject* args) {
  auto parsed = core::json::parse_document(str_arg(args, 1));
  // The text must be one that does not parse; a valid one fails this check, as there would be no
  // error to map.
  KELVANE_PY_CHECK(!parsed.ok());
  return errors::json_error_to_pyerr(parsed.error()).release();
}

// The exception of a sample translation failure.
PyObject* testop_tx_error(PyObject* args) {
  // The exception object is returned and not raised, so a test can look at its type and arguments
  // without catching it. The matrix and registry operations do the same.
  return errors::tx_error_to_pyerr(sample_tx_error(str_arg(args, 1))).release();
}

// A full matrix as a coordinate-list tuple (for the benchmark).
// A fully stored rows x cols matrix in row storage, converted to a
// coordinate-list tuple unless the third argument is 0 (the benchmark
// of the tuple conversion times both).
PyObject* testop_coo_fill(PyObject* args) {
  const auto rows = std::size_t(int_arg(args, 1));
  const auto cols = std::size_t(int_arg(args, 2));
  // There is one offset more than there are rows, and the first stays 0 from the vector's
  // initialisation. For 2 rows of 3 columns the loop gives offsets 0, 3, 6 and indices 0, 1, 2, 0,
  // 1, 2.
  std::vector<std::size_t> offsets(rows + 1), indices(rows * cols);
  std::vector<double> values(rows * cols);
  for (std::size_t r = 0; r < rows; ++r) {
    offsets[r + 1] = (r + 1) * cols;
    for (std::size_t c = 0; c < cols; ++c) {
      indices[r * cols + c] = c;
      // The 0.5 keeps every value above zero, and the row and column can be read back from it for
      // small sizes: row 1, column 2 gives 1.500002.
      values[r * cols + c] = double(r) + double(c) * 1e-6 + 0.5;
    }
  }
  // The matrix is already filled at this point, so a run with 0 costs the same work except for the
  // conversion, and the difference of the two times is the conversion itself.
  if (int_arg(args, 3) == 0) Py_RETURN_NONE;
  // The storage field is left at its default. The offsets above are laid out per row, so the
  // default has to be row storage.
  convert::SparseView m;
  m.rows = rows;
  m.cols = cols;
  m.offsets = offsets;
  m.indices = indices;
  m.values = values;
  return convert::sparse_to_coo_tuple(m).release();
}

// The exception of a sample matrix failure.
PyObject* testop_matrix_error(PyObject* args) {
  return errors::matrix_error_to_pyerr(sample_matrix_error(str_arg(args, 1))).release();
}

// The exception of a registry failure.
// A registry failure from a code, or with an OS error cause for the
// acquisition mapping.
PyObject* testop_core_error(PyObject* args) {
  const core::diagnostic::DiagnosticInfo* entry = core::diagnostic::find_entry(str_arg(args, 1));
  KELVANE_PY_CHECK(entry != nullptr);
  core::error::Error e = core::error::Error::from_registry(*entry, str_arg(args, 2));
  // The count includes the operation name: three arguments are the name, the code and the message,
  // and a fourth is the error number. Its presence selects the acquisition mapping, with a fixed
  // path, over the plain diagnostic mapping.
  if (PyTuple_Size(args) > 3) {
    int err = int(int_arg(args, 3));
    std::unique_ptr<core::error::Cause> cause = std::make_unique<core::error::IoCause>(
        std::error_code(err, std::generic_category()), "open");
    e = std::move(e).with_source(std::move(cause));
    return errors::acquisition_failure_to_pyerr("some/path", e).release();
  }
  return errors::diagnostic_failure_to_pyerr(e).release();
}

// A diagnostic built from its parts.
// (code, severity, message, target|None, action|None, related, spans, details JSON|None)
PyObject* testop_diagnostic(PyObject* args) {
  namespace cd = core::diagnostic;
  const cd::DiagnosticInfo* entry = cd::find_entry(str_arg(args, 1));
  KELVANE_PY_CHECK(entry != nullptr);
  auto severity = cd::severity_from_text(str_arg(args, 2));
  KELVANE_PY_CHECK(severity.has_value());
  cd::Diagnostic d =
      cd::Diagnostic::from_entry_with_severity(*entry, *severity, str_arg(args, 3));
  // Unwraps a result and turns a refused one into a failed internal check. A test therefore has to
  // pass parts that the record checks accept.
  auto must = [](auto r) {
    KELVANE_PY_CHECK(r.ok());
    return std::move(r).value();
  };
  // None skips the step, so the diagnostic keeps the field as from_entry_with_severity left it.
  // Each step moves d in and assigns the new one back, so d must not be read between the two.
  if (PyTuple_GetItem(args, 4) != Py_None)
    d = must(cd::check_target(std::move(d), str_arg(args, 4)));
  if (PyTuple_GetItem(args, 5) != Py_None)
    d = std::move(d).with_suggested_action(str_arg(args, 5));
  for (const std::string& r :
       list_arg<std::string>(args, 6, [](PyObject* o) { return std::string(utf8_of(o)); }))
    d = must(std::move(d).with_related(must(core::module::check_diagnostic_id(r))));
  Ref spans = Ref::checked(PySequence_List(check(PyTuple_GetItem(args, 7))));
  for (Py_ssize_t i = 0; i < PyList_Size(spans.get()); ++i) {
    PyObject* t = PyList_GetItem(spans.get(), i);
    cd::SourceSpan span{
        must(core::module::check_source_id(std::string(utf8_of(PyTuple_GetItem(t, 0))))),
        PyLong_AsUnsignedLongLong(PyTuple_GetItem(t, 1)),
        PyLong_AsUnsignedLongLong(PyTuple_GetItem(t, 2))};
    // with_span changes d in place, unlike the steps above that hand back a new value. The call
    // sits inside the check, so the macro must evaluate its expression in every build or the span
    // would be lost.
    KELVANE_PY_CHECK(d.with_span(std::move(span)).ok());
  }
  if (PyTuple_GetItem(args, 8) != Py_None) {
    auto tree = core::json::parse_document(str_arg(args, 8));
    // The details must be a JSON object at the top level; a text that parses to an array or a
    // number fails here, before as_object is called.
    KELVANE_PY_CHECK(tree.ok() && tree.value().is_object());
    cd::DetailMap details;
    for (const auto& m : tree.value().as_object()) details.emplace(m.key, m.value);
    d = must(std::move(d).with_details(std::move(details)));
  }
  return diagnostics::new_diagnostic(d).release();
}

// The Python dict of an emit result.
// (layout, fidelity, "memory" | target, [(name, bytes)] | [path bytes], diagnostic codes)
PyObject* testop_emit_result(PyObject* args) {
  core::output::ArtifactOutput out;
  // One exact text selects the first value and other texts select the second, here and for the
  // fidelity below. A misspelt "directory" gives a single-file layout without an error.
  out.layout = str_arg(args, 1) == "directory" ? core::output::OutputLayout::Directory
                                               : core::output::OutputLayout::File;
  out.fidelity = str_arg(args, 2) == "exact_same_format" ? core::output::Fidelity::ExactSameFormat
                                                         : core::output::Fidelity::Canonical;
  auto bytes_of = [](PyObject* o) {
    char* p = nullptr;
    Py_ssize_t n = 0;
    // Asking for the size as well allows zero bytes inside the data, and the copy is made by
    // length, so content after a zero byte is kept.
    check_status(PyBytes_AsStringAndSize(o, &p, &n));
    return std::string(p, std::size_t(n));
  };
  const std::string where = str_arg(args, 3);
  if (where == "memory") {
    core::output::MemoryPlace place;
    place.artifacts = list_arg<core::output::Artifact>(args, 4, [&](PyObject* t) {
      // The Python tuple gives the name first, while Artifact takes the bytes first, hence index 1
      // before index 0.
      return core::output::Artifact{bytes_of(PyTuple_GetItem(t, 1)),
                                    std::string(utf8_of(PyTuple_GetItem(t, 0)))};
    });
    out.place = std::move(place);
  } else {
    core::output::PathPlace place;
    place.target = where;
    // Paths are passed as bytes, so they need not be valid UTF-8. In this branch argument 4 is a
    // flat list and not a list of pairs.
    place.written = list_arg<std::string>(args, 4, bytes_of);
    out.place = std::move(place);
  }
  for (const std::string& code :
       list_arg<std::string>(args, 5, [](PyObject* o) { return std::string(utf8_of(o)); })) {
    const auto* entry = core::diagnostic::find_entry(code);
    KELVANE_PY_CHECK(entry != nullptr);
    out.diagnostics.push_back(core::diagnostic::Diagnostic::from_entry(*entry, "note"));
  }
  return kvn_module::emit_result_to_dict(out).release();
}

// The dict of a terminal reference (or of none).
PyObject* testop_terminal_reference(PyObject* args) {
  // A count of 1 means that only the operation name was given, which asks for the dict of an
  // absent reference.
  if (PyTuple_Size(args) == 1) return convert::terminal_reference_to_dict(std::nullopt).release();
  auto id = tx::network::ComponentId::checked(str_arg(args, 1), str_arg(args, 2));
  KELVANE_PY_CHECK(id.has_value());
  return convert::terminal_reference_to_dict(
             tx::network::TerminalReference{*id, std::uint8_t(int_arg(args, 3))})
      .release();
}

// A float sequence read and given back as a tuple.
PyObject* testop_f64_sequence(PyObject* args) {
  std::vector<double> v = f64_sequence_of(check(PyTuple_GetItem(args, 1)));
  return convert::f64_slice_to_tuple(v).release();
}

// The active power read from a value.
PyObject* testop_active_power(PyObject* args) {
  return PyFloat_FromDouble(
      values::extract_active_power(check(PyTuple_GetItem(args, 1)), "p").value);
}

// The reactive power read from a value.
PyObject* testop_reactive_power(PyObject* args) {
  return PyFloat_FromDouble(
      values::extract_reactive_power(check(PyTuple_GetItem(args, 1))).value);
}

// A text quoted as messages quote it.
PyObject* testop_quoted(PyObject* args) {
  return make_str(text::quoted(str_arg(args, 1))).release();
}
// Gives back the made bodies of series points but the one made last; the
// number given back.
PyObject* testop_release_made_bodies(PyObject*) {
  return PyLong_FromSize_t(tx::network::release_made_bodies(0));
}

// The test operations by name.
const std::pair<std::string_view, PyObject* (*)(PyObject*)> kTestOps[] = {
    {"panic", testop_panic},
    {"panic_without_text", testop_panic_without_text},
    {"mimalloc_owned", testop_mimalloc_owned},
    {"check", testop_check},
    {"scuc_views", testop_scuc_views},
    {"varied_network", testop_varied_network},
    {"varied_feeder", testop_varied_feeder},
    {"batch_report", testop_batch_report},
    {"table_both_ways", testop_table_both_ways},
    {"detailed_network", testop_detailed_network},
    {"instance", testop_instance},
    {"multiconductor_feeder", testop_multiconductor_feeder},
    {"borrow_flag", testop_borrow_flag},
    {"with_borrow", testop_with_borrow},
    {"update_report", testop_update_report},
    {"coo", testop_coo},
    {"diagnostic_failure", testop_diagnostic_failure},
    {"raise_with_code", testop_raise_with_code},
    {"io_error", testop_io_error},
    {"errno", testop_errno},
    {"os_error_with_path", testop_os_error_with_path},
    {"json_error", testop_json_error},
    {"fdpf_scheme", testop_fdpf_scheme},
    {"formula_and_solver", testop_formula_and_solver},
    {"json_to_python", testop_json_to_python},
    {"native_field", testop_native_field},
    {"json_parse_error", testop_json_parse_error},
    {"tx_error", testop_tx_error},
    {"coo_fill", testop_coo_fill},
    {"matrix_error", testop_matrix_error},
    {"core_error", testop_core_error},
    {"diagnostic", testop_diagnostic},
    {"emit_result", testop_emit_result},
    {"terminal_reference", testop_terminal_reference},
    {"f64_sequence", testop_f64_sequence},
    {"active_power", testop_active_power},
    {"reactive_power", testop_reactive_power},
    {"quoted", testop_quoted},
    {"release_made_bodies", testop_release_made_bodies},
};

// Looks the name up by a linear search and passes the whole tuple on, name included, which is why
// the operations count their arguments from 1. An operation either returns a new reference, which
// becomes the caller's, or throws. A new operation needs an entry in kTestOps to be reachable.
PyObject* dispatch(PyObject* args) {
  const std::string op = str_arg(args, 0);
  for (const auto& [name, run] : kTestOps)
    if (op == name) return run(args);
  raise_text(PyExc_ValueError, "unknown test operation " + op);
}

// The boundary between C++ and the interpreter: guard_object runs the dispatch and has to turn
// each exception into a Python error, because none may pass through the interpreter's C code.
PyObject* testing_entry(PyObject*, PyObject* args) noexcept {
  return guard_object([&] { return dispatch(args); });
}

// CPython keeps a pointer to this definition in the function object and does not copy it, so it
// must have static lifetime. METH_VARARGS delivers the arguments as the one tuple that dispatch
// reads.
PyMethodDef testing_def{"_testing", testing_entry, METH_VARARGS, "Frame test hooks."};

}  // namespace

void add_test_hooks(PyObject* module) {
  Ref name = Ref::checked(PyModule_GetNameObject(module));
  // The module is bound as the function's self, and its name becomes `__module__`. The defining
  // class is null because the definition does not use METH_METHOD.
  Ref fn = Ref::checked(PyCMethod_New(&testing_def, module, name.get(), nullptr));
  // Setting the attribute takes its own reference, so the function lives on in the module after fn
  // releases its reference at the end of this scope.
  check_status(PyObject_SetAttrString(module, "_testing", fn.get()));
}

}  // namespace kelvane::py::testing

#endif
