// Stored calculation instances and solutions: every kind round-trips on both
// roads with the same bytes again, columns are laid out over the network's
// tables, restoring goes through the constructors, and the two roads refuse
// malformed records with their own texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../dist/fixtures.hpp"
#include "stored_doc_helpers.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "kelvane/stored/document.hpp"
#include "prob/instance/lindist3flow.hpp"

namespace kelvane::stored {
namespace calculation_test {

using namespace stored_doc_test;

namespace json = core::json;
namespace inst = prob::instance;
namespace sol = prob::solution;
using sol::Column;
using sol::Termination;

// NaN compares unequal to itself, so tests that expect it look at the written text or use
// std::isnan rather than EXPECT_EQ on the value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// JSON numbers have no spelling for infinity, so values built from this constant exercise the
// string form, such as "-Infinity".
constexpr double kInf = std::numeric_limits<double>::infinity();

// Bus 7 (reference) and bus 8 with a generator each, one branch between
// them, identities filled by the constructors.
tx::network::BalancedNetwork two_bus_case(bool reference = true) {
  // The network ends up with two bus rows, one branch row and two generator rows. Those counts fix
  // the length of the balanced columns used below: two values per bus or generator quantity, one
  // per branch quantity.
  tx::network::BalancedNetwork net("calc", 100.0);
  // The reference matters: the edits go through it into the body that net holds, so a copy here
  // would leave the returned network empty.
  auto& body = net.make_mut();
  body.buses.mut().resize(2);
  body.buses.mut()[0].id = 7;
  // With reference false both buses are pq and the network has no reference bus.
  // RestoringGoesThroughTheConstructors uses that to get a record which can be written but must
  // not be restored.
  body.buses.mut()[0].kind = reference ? tx::network::BusType::ref : tx::network::BusType::pq;
  body.buses.mut()[0].base_kv = 100;
  body.buses.mut()[1].id = 8;
  body.buses.mut()[1].kind = tx::network::BusType::pq;
  body.buses.mut()[1].base_kv = 100;
  tx::network::Branch br;
  br.from = 7;
  br.to = 8;
  br.x = 0.1;
  body.branches.mut().push_back(br);
  tx::network::Generator g;
  g.bus = 7;
  // push_back stores a copy, so moving g to bus 8 afterwards leaves the first generator at bus 7.
  body.generators.mut().push_back(g);
  g.bus = 8;
  body.generators.mut().push_back(g);
  return net;
}

// Members are initialised in the order they are declared, and later ones read earlier ones: the
// balanced instances need net, the multiconductor ones need feeder, and both LinDist3Flow
// instances need *mc_opf. Keep that order when adding or moving a member. The instances are shared
// and const, so a test that wants a variant copies one first.
struct Fixtures {
  tx::network::BalancedNetwork net = two_bus_case();
  std::shared_ptr<const inst::DcPfInstance> dc_pf =
      std::make_shared<const inst::DcPfInstance>(ok(inst::new_dc_pf_instance(net)));
  std::shared_ptr<const inst::AcPfInstance> ac_pf =
      std::make_shared<const inst::AcPfInstance>(ok(inst::new_ac_pf_instance(net)));
  std::shared_ptr<const inst::DcOpfInstance> dc_opf =
      std::make_shared<const inst::DcOpfInstance>(ok(inst::new_dc_opf_instance(net)));
  std::shared_ptr<const inst::AcOpfInstance> ac_opf =
      std::make_shared<const inst::AcOpfInstance>(ok(inst::new_ac_opf_instance(net)));
  // The multiconductor tests below size their columns to this feeder: six values for terminal
  // quantities and three for the last voltage-solution column.
  dist::model::MulticonductorNetwork feeder = dist_fixtures::three_phase_feeder();
  std::shared_ptr<const inst::McAcPfInstance> mc_pf =
      std::make_shared<const inst::McAcPfInstance>(ok(inst::new_mc_ac_pf_instance(feeder)));
  std::shared_ptr<const inst::McAcOpfInstance> mc_opf =
      std::make_shared<const inst::McAcOpfInstance>(ok(inst::new_mc_ac_opf_instance(feeder)));
  // Posed from the multiconductor optimal power flow instance rather than from the feeder, with
  // default options. The power flow variant after it starts from the same instance.
  std::shared_ptr<const inst::LinDist3FlowOpfInstance> ld_opf =
      std::make_shared<const inst::LinDist3FlowOpfInstance>(
          ok(inst::lindist3flow::new_lindist3flow_opf_instance(*mc_opf, {})));
  std::shared_ptr<const inst::LinDist3FlowPfInstance> ld_pf =
      std::make_shared<const inst::LinDist3FlowPfInstance>(
          ok(inst::lindist3flow::new_lindist3flow_pf_instance(*mc_opf, {})));

  // One set of values serves both LinDist3Flow solutions, power flow and optimal power flow. The
  // lengths follow the feeder: six terminals, three lines, three source entries.
  sol::LinDist3FlowOpfValues ld_values() const {
    sol::LinDist3FlowOpfValues v;
    // The fifth terminal is NaN, so a round trip must carry a missing value in the middle of a
    // column and keep the 1.0 after it in place.
    v.terminal_voltage_magnitude_squared = {1.0, 0.98, 0.97, 0.99, kNaN, 1.0};
    v.line_active_power = {0.1, 0.2, 0.3};
    // -0.0 equals 0.0 in a comparison, so a lost sign would show up in the written bytes and not
    // in a value check.
    v.line_reactive_power = {0.0, -0.0, 0.05};
    v.source_active_power = {0.1, 0.2, 0.3};
    v.source_reactive_power = {0.0, 0.0, 0.0};
    return v;
  }
};

// Each instance kind is stored once as the fixture builds it or with edits that reach a less
// common form: a second formula name, non-finite specifications, repeated or absent objective
// terms, and the different constraint selections. The type name passed along is the tag the
// document must carry.
TEST(StoredCalculation, EveryInstanceKindRoundTrips) {
  Fixtures f;
  expect_round_trip(*f.dc_pf, "kelvane.DcPfInstance");
  // A copy, because the fixture's instance is const. The edits here and on the copies below set
  // fields directly and do not run the instance constructors again until the document is read
  // back.
  auto dc = *f.dc_pf;
  dc.approximation = std::string(inst::kTapAdjustedReactance);
  expect_round_trip(dc, "kelvane.DcPfInstance");
  // The blank after the colon belongs to the pretty layout that encoded() returns, so this search
  // text depends on that layout.
  EXPECT_NE(encoded(dc).find("\"approximation\": \"tap_adjusted_reactance\""), std::string::npos);
  // Non-finite specification values are written as strings and read back.
  auto ac = ok(inst::check_ac_pf_specifications(
      f.net, {inst::AcBusSpecification::make_reference(1.0, 0.0),
              inst::AcBusSpecification::make_pq(kNaN, -kInf)}));
  expect_round_trip(ac, "kelvane.AcPfInstance");
  // The second bus was given q = -infinity, and it must appear under its own key as a string. The
  // NaN given for p goes through the same round trip.
  EXPECT_NE(encoded(ac).find("\"q\": \"-Infinity\""), std::string::npos);
  auto opf = *f.dc_opf;
  // The same term twice: the list must come back with both entries, not reduced to a set.
  opf.objective.terms = {inst::ObjectiveTerm::active_power_dispatch_cost,
                         inst::ObjectiveTerm::active_power_dispatch_cost};
  // The identities are deliberately out of alphabetical order, so a writer or reader that sorted
  // them would change the bytes.
  opf.constraints.thermal_limits = {inst::ConstraintSelection::Select::only, {"b", "a"}};
  // Selecting "only" with an empty list is a state of its own. It must not turn into "none" or
  // lose its identities list on the way through.
  opf.constraints.angle_bounds = {inst::ConstraintSelection::Select::only, {}};
  opf.constraints.voltage_bounds.select = inst::ConstraintSelection::Select::none;
  expect_round_trip(opf, "kelvane.DcOpfInstance");
  auto ac_opf = *f.ac_opf;
  ac_opf.objective.terms.clear();
  expect_round_trip(ac_opf, "kelvane.AcOpfInstance");
  // An objective without terms is written as an empty object, with no empty "terms" list inside
  // it.
  EXPECT_NE(encoded(ac_opf).find("\"objective\": {}"), std::string::npos);
  expect_round_trip(*f.mc_pf, "kelvane.McAcPfInstance");
  expect_round_trip(*f.mc_opf, "kelvane.McAcOpfInstance");
  expect_round_trip(*f.ld_opf, "kelvane.LinDist3FlowOpfInstance");
  expect_round_trip(*f.ld_pf, "kelvane.LinDist3FlowPfInstance");
}

// Solutions are built through the check functions, which take the shared instance and columns
// sized to its tables. Optional parts are then added by further check calls that return a new
// solution, and the kinds with optional parts are stored at different degrees of completeness.
TEST(StoredCalculation, EverySolutionKindRoundTrips) {
  Fixtures f;
  // The columns are bus voltage angles, bus injections, branch from flows, branch to flows and
  // three-winding terminal powers. The network has no three-winding transformers, so the last is
  // empty. The termination shows that values are kept for a run that stopped without converging.
  auto dc = ok(sol::check_dc_pf_values(f.dc_pf, Termination::iteration_limit, {0.0, -0.1},
                                       {1.0, -1.0}, {1.0}, {-1.0}, {}));
  expect_round_trip(dc, "kelvane.DcPfSolution");
  // Producer and residuals are plain fields set after the checks. The dispatch call below takes
  // this edited solution, so both settings travel into its result and the second round trip covers
  // them together.
  dc.producer = "solver 1";
  dc.residuals.max_active_power_mismatch = kInf;
  // One dispatch column has a value for each of the two generators and the other is given as empty
  // braces, so the record holds a partly filled dispatch.
  dc = ok(sol::check_dc_pf_generator_dispatch(dc, {{1.0, 0.0}, {}}));
  expect_round_trip(dc, "kelvane.DcPfSolution");

  auto ac = ok(sol::check_ac_pf_values(f.ac_pf, Termination::converged, {1.0, 0.99}, {0.0, -0.1},
                                       {1, -1}, {0, 0}, {1}, {0}, {-1}, {0}, {}));
  expect_round_trip(ac, "kelvane.AcPfSolution");

  // An infeasible termination still carries full columns and an objective of 12.5; the status does
  // not strip the values from the record.
  auto dc_opf = ok(sol::check_dc_opf_values(f.dc_opf, Termination::infeasible, {0, 0}, {0, 0},
                                            {0}, {0}, {0.5, 0.5}, {}, 12.5));
  // Negative zero in a marginal must keep its sign through both writes.
  dc_opf = ok(sol::check_dc_opf_bus_marginals(dc_opf, {10.0, -0.0}));
  // The two branch multiplier columns are supplied in one call. A stored record that has one
  // without the other is refused, as RestoringGoesThroughTheConstructors shows.
  dc_opf = ok(sol::check_dc_opf_branch_multipliers(dc_opf, {0.0}, {2.0}));
  expect_round_trip(dc_opf, "kelvane.DcOpfSolution");

  // The objective is NaN here, so a scalar field as well as the columns must pass through the
  // string form.
  auto ac_opf = ok(sol::check_ac_opf_values(f.ac_opf, Termination::converged, {1, 1}, {0, 0},
                                            {0, 0}, {0, 0}, {0}, {0}, {0}, {0}, {1, 2}, {0, 0},
                                            {}, kNaN));
  expect_round_trip(ac_opf, "kelvane.AcOpfSolution");
  // The reactive marginals are added alone, without active ones, so the optional columns of this
  // kind must be stored independently of each other.
  ac_opf = ok(sol::check_ac_opf_bus_reactive_marginals(ac_opf, {1, 2}));
  expect_round_trip(ac_opf, "kelvane.AcOpfSolution");

  sol::SocwrOpfValues w;
  // Vectors follow the network's tables: two values per bus or generator quantity and one per
  // branch quantity. Columns not assigned here keep their defaults.
  w.bus_voltage_magnitude_squared = {1.0, 0.98};
  // Chained assignment runs right to left: the list is assigned to the second vector, which is
  // then copied into the first.
  w.branch_voltage_product_real = w.branch_voltage_product_imaginary = {0.5};
  w.branch_from_active_power = w.branch_from_reactive_power = {0.1};
  w.branch_to_active_power = w.branch_to_reactive_power = {-0.1};
  w.generator_active_power = w.generator_reactive_power = {0.1, 0.2};
  auto socwr = ok(sol::check_socwr_opf_values(f.ac_opf, Termination::not_reported, w, -1.5));
  expect_round_trip(socwr, "kelvane.SocwrOpfSolution");
  // With no dual columns set, the duals key is still written, as an empty object.
  EXPECT_NE(encoded(socwr).find("\"duals\": {}"), std::string::npos);
  // Present and absent columns alternate, so a reader that matched duals by position among the
  // stored ones, instead of by name, would put them in the wrong slots.
  socwr = ok(sol::check_socwr_opf_duals(socwr, {std::nullopt, Column{1.0, 2.0}, std::nullopt,
                                                Column{0.0}}));
  expect_round_trip(socwr, "kelvane.SocwrOpfSolution");

  // Parentheses give a count and a value: Column(6, 1.0) is six ones, one per terminal. Braces, as
  // in Column{1.0, 2.0} above, would list the elements instead.
  auto mc = ok(sol::check_mc_ac_pf_voltages(f.mc_pf, Termination::converged, Column(6, 1.0),
                                            Column(6, 0.0), Column(3, 0.1)));
  expect_round_trip(mc, "kelvane.McAcPfSolution");
  // The optional terminal currents are added to a solution that has already been round-tripped
  // without them, so the kind is stored in both states.
  mc = ok(sol::check_mc_ac_pf_terminal_currents(mc, Column(6, 2.0)));
  expect_round_trip(mc, "kelvane.McAcPfSolution");
  // A failed termination is stored together with voltages and an objective of 3.0.
  auto mc_opf = ok(sol::check_mc_ac_opf_voltages(f.mc_opf, Termination::failed, Column(6, 1.0),
                                                 Column(6, 0.0), Column(3, 0.1), 3.0, {}));
  mc_opf = ok(sol::check_mc_ac_opf_terminal_powers(mc_opf, Column(6, -1.0)));
  expect_round_trip(mc_opf, "kelvane.McAcOpfSolution");

  auto ld = ok(sol::new_lindist3flow_pf_solution(f.ld_pf, Termination::converged, f.ld_values()));
  expect_round_trip(ld, "kelvane.LinDist3FlowPfSolution");
  // Same values as the power flow solution; the extra argument, 2.0, is the objective.
  auto ld_opf =
      ok(sol::new_lindist3flow_solution(f.ld_opf, Termination::converged, f.ld_values(), 2.0));
  expect_round_trip(ld_opf, "kelvane.LinDist3FlowOpfSolution");
}

// A column in memory is indexed through the solution's layout, while a stored column has one entry
// per network row. Removing identities from the layout shows the difference: the vectors stay as
// they were, but rows without a layout entry are written as NaN.
TEST(StoredCalculation, ColumnsAreLaidOutOverTheNetworkTables) {
  Fixtures f;
  // Distinct angles and flows are used so that a value landing in the wrong row would be noticed.
  auto dc = ok(sol::check_dc_pf_values(f.dc_pf, Termination::converged, {0.5, 0.25}, {1.0, -1.0},
                                       {3.0}, {-3.0}, {}));
  // Bus 8 and the branch are not covered by the solution.
  dc.layout.buses.erase(8);
  dc.layout.branches.clear();
  // Encoding takes the trimmed layout as it is, so the stored columns below still have the
  // network's full row counts.
  const std::string doc = encoded(dc);
  auto v = json::parse_document(doc);
  const json::Value& data = *v->get("value")->get("data");
  // Bus 7 keeps 0.5. Bus 8 has no layout entry, so its 0.25 is not written and its row holds "NaN"
  // instead; the array stays two long.
  EXPECT_EQ(compact(*data.get("bus_voltage_angle")), R"([0.5,"NaN"])");
  EXPECT_EQ(compact(*data.get("branch_to_active_flow")), R"(["NaN"])");
  // Unset residuals are written as explicit nulls, in contrast to the optional fields checked
  // below.
  EXPECT_EQ(compact(*data.get("residuals")),
            R"({"max_active_power_mismatch":null,"max_reactive_power_mismatch":null})");
  EXPECT_EQ(compact(*data.get("termination")), R"({"kind":"converged"})");
  // An unset producer or dispatch leaves no key in the record; get returns a null pointer for an
  // absent key, which is not the same as a stored null.
  EXPECT_EQ(data.get("producer"), nullptr);
  EXPECT_EQ(data.get("generator_dispatch"), nullptr);
  auto back = decode_module(doc);
  ASSERT_TRUE(back.ok()) << back.error().fmt_display();
  const auto& restored = back->value.get<sol::DcPfSolution>();
  // After reading, the columns again have a place for each row, so index 1 exists although the
  // writer had no value for bus 8.
  EXPECT_EQ(restored.bus_voltage_angle[0], 0.5);
  EXPECT_TRUE(std::isnan(restored.bus_voltage_angle[1]));
  EXPECT_TRUE(std::isnan(restored.branch_to_active_flow[0]));

  // A multiconductor optional column that covers no terminal is not stored;
  // one that covers (b2, 1) alone is NaN at the other five.
  auto mc = ok(sol::check_mc_ac_pf_voltages(f.mc_pf, Termination::converged, Column(6, 1.0),
                                            Column(6, 0.0), Column(3, 0.1)));
  mc = ok(sol::check_mc_ac_pf_terminal_currents(mc, Column(6, 2.0)));
  // A copy is taken because clear() destroys the entries and would leave a reference or iterator
  // dangling.
  auto first = *mc.layout.begin();
  mc.layout.clear();
  EXPECT_EQ(encoded(mc).find("terminal_current_magnitude"), std::string::npos);
  mc.layout.insert(first);
  auto one = json::parse_document(encoded(mc));
  // The entry that begin() yields is the first in the container's own order, not the first table
  // row: its 2.0 lands at index 3, after three terminals without coverage.
  EXPECT_EQ(compact(*one->get("value")->get("data")->get("terminal_current_magnitude")),
            R"(["NaN","NaN","NaN",2.0,"NaN","NaN"])");
}

TEST(StoredCalculation, RestoringGoesThroughTheConstructors) {
  Fixtures f;
  // A DC power flow posed on a network without a reference bus.
  inst::DcPfInstance no_ref{two_bus_case(false), std::string(inst::kSeriesSusceptance), {}, {}};
  // The instance above is put together field by field, so no constructor check has run and
  // encoding accepts it. Decoding runs the constructor, whose coded message is carried behind the
  // reader's own code.
  EXPECT_EQ(failure(encoded(no_ref)),
            "READ.MODULE.INVALID: BUILD.INSTANCE.NO_REFERENCE_BUS: the network states no "
            "reference (slack) bus");
  const std::string dc_doc = encoded(*f.dc_pf);
  std::string bad = dc_doc;
  // The 20 characters replaced are the 18 of the name and its two quotes. A single capital letter
  // is enough to make the formula unknown, so matching is case-sensitive.
  bad.replace(bad.find("\"series_susceptance\""), 20, "\"Series_susceptance\"");
  EXPECT_EQ(failure(bad),
            "READ.MODULE.INVALID: unknown branch susceptance formula `Series_susceptance`");

  const std::string dc_inst = body_of(dc_doc);
  // Shared start of a solution record. The bus voltage angles are left out of both pieces so that
  // the case below can supply a column of the wrong length.
  const std::string head =
      R"("instance":)" + dc_inst + R"(,"termination":{"kind":"converged"},"residuals":{})";
  const std::string cols =
      R"("bus_active_injection":[0,0],"branch_from_active_flow":[0],"branch_to_active_flow":[0],)"
      R"("three_winding_transformer_terminal_active_powers":[])";
  // The JSON itself is well formed and each field has the right type. The refusal comes from
  // comparing one angle with the two bus rows of the instance stored in the same record.
  EXPECT_EQ(failure(envelope("kelvane.DcPfSolution",
                             "{" + head + R"(,"bus_voltage_angle":[0],)" + cols + "}", false)),
            "READ.MODULE.INVALID: BUILD.SOLUTION.SHAPE_MISMATCH: bus voltage angles carries 1 "
            "values; the instance's table has 2 rows");

  const std::string opf_inst = body_of(encoded(*f.dc_opf));
  // A record may also be an array with fields in order. This one ends after the first of the two
  // thermal multiplier columns: 1.0 is the objective, null skips the bus marginals, and [0.0] is
  // the multiplier left without its partner.
  const std::string lone =
      "[" + opf_inst +
      R"(,{"kind":"converged"},{},null,[0,0],[0,0],[0],[0],[0,0],[],1.0,null,[0.0]])";
  EXPECT_EQ(failure(envelope("kelvane.DcOpfSolution", lone, false)),
            "READ.MODULE.INVALID: branch from and to thermal limit multipliers must appear "
            "together");

  // Stored limit checks are tested, then compared with the computed ones.
  auto ld = ok(sol::new_lindist3flow_pf_solution(f.ld_pf, Termination::converged, f.ld_values()));
  const std::string ld_doc = encoded(ld);
  const std::string ld_body = body_of(ld_doc);
  // Builds a document from a good solution with its limit checks swapped for the given JSON.
  // insert_or_assign covers both a body that already has the key and one that does not, so the
  // remaining fields stay as written.
  auto with_checks = [&](std::string checks) {
    auto v = json::parse_document(ld_body);
    auto c = json::parse_document(checks);
    v->as_object().insert_or_assign("limit_checks", std::move(*c));
    return envelope("kelvane.LinDist3FlowPfSolution", compact(*v), false);
  };
  // The value equals its limit, so the ratio 1.0 is right, yet the overload flag is true. The
  // entry contradicts itself and is refused before any comparison with computed checks.
  EXPECT_EQ(failure(with_checks(R"([["l1",0,"line_current_from",1.0,1.0,1.0,true,false]])")),
            "READ.MODULE.INVALID: stored LinDist3Flow limit check has inconsistent ratio, "
            "overload flag, or enforcement state");
  // Here 1.2 / 1.0 differs from the stored ratio by about 1e-13, which the consistency test
  // tolerates, and the overload flag fits. The entry therefore reaches the second stage and fails
  // there, because the solution does not yield this check.
  EXPECT_EQ(failure(with_checks(
                R"([["l1",0,"line_current_from",1.2,1.0,1.2000000000001,true,false]])")),
            "READ.MODULE.INVALID: stored LinDist3Flow limit checks do not match the converged "
            "values and retained ratings");
  // Control case: the checks the writer produced are put back by the same helper and must be
  // accepted.
  EXPECT_EQ(failure(with_checks(body_of(ld_doc, "limit_checks"))), "ok");
}

// Source-map targets resolve against the record as written.
TEST(StoredCalculation, TargetsResolveIntoTheRecord) {
  Fixtures f;
  auto dc = ok(sol::check_dc_pf_values(f.dc_pf, Termination::converged, {0, 0}, {0, 0}, {0},
                                       {0}, {}));
  auto opf = *f.dc_opf;
  // Only the thermal limits name identities. The other selections keep their defaults, which gives
  // the table one path that exists and a sibling that does not.
  opf.constraints.thermal_limits = {inst::ConstraintSelection::Select::only, {"a"}};
  // found says whether encoding should accept a source-map entry pointing at target.
  struct Case {
    ModuleValue value;
    const char* target;
    bool found;
  };
  // A path must exist in the record as written, not merely in the type. An unset residual is
  // stored as null and resolves, while an unset producer is left out and does not. With two buses,
  // index 1 is the last that resolves; identities exist only under a selection of kind "only".
  const Case cases[] = {
      {dc, "/instance/network/buses/1", true},
      {dc, "/bus_voltage_angle/1", true},
      {dc, "/bus_voltage_angle/2", false},
      {dc, "/residuals/max_active_power_mismatch", true},
      {dc, "/producer", false},
      {dc, "/termination/kind", true},
      {opf, "/constraints/thermal_limits/identities/0", true},
      {opf, "/constraints/angle_bounds/identities", false},
      {opf, "/initial_point", false},
      {*f.ld_pf, "/formulation/base/network/buses", true},
  };
  for (const auto& c : cases) {
    // A fresh module per case keeps one source-map entry each, so a refusal can be due only to the
    // target under test.
    Module m{c.value, {}, {}};
    m.records.source_map.push_back({c.target, core::module::SourceRelation::Synthetic, {}});
    auto text = encode_module(m);
    // An unresolved target is reported when encoding. Where encoding succeeds, the text must also
    // decode, since reading has to accept the same target.
    EXPECT_EQ(text.ok(), c.found) << c.target;
    if (text.ok()) { EXPECT_EQ(failure(*text), "ok") << c.target; }
  }
}

// Malformed records, on the tag-first (text) and data-first (captured)
// roads.
TEST(StoredCalculation, BothRoadsRefuseMalformedRecords) {
  Fixtures f;
  // Valid bodies are taken from the writer instead of being typed out, so each case below differs
  // from a good record in just the piece it replaces.
  const std::string dc_inst = body_of(encoded(*f.dc_pf));
  const std::string net = body_of(encoded(*f.dc_pf), "network");
  const std::string mc_inst = body_of(encoded(*f.mc_pf));
  const std::string acopf_inst = body_of(encoded(*f.ac_opf));
  const std::string cols =
      R"("bus_voltage_angle":[0,0],"bus_active_injection":[0,0],"branch_from_active_flow":[0],)"
      R"("branch_to_active_flow":[0],"three_winding_transformer_terminal_active_powers":[])";
  // extra is spliced in directly before the closing brace, so a nonempty one must begin with a
  // comma.
  auto dc_solution = [&](std::string termination, std::string residuals,
                         std::string extra = "") {
    return "{\"instance\":" + dc_inst + ",\"termination\":" + termination +
           ",\"residuals\":" + residuals + "," + cols + extra + "}";
  };
  // The network and approximation are fixed and valid; the constraints and objective texts are
  // inserted raw and may be malformed.
  auto dc_opf = [&](std::string constraints, std::string objective = "{}") {
    return "{\"network\":" + net + R"(,"approximation":"series_susceptance","objective":)" +
           objective + ",\"constraints\":" + constraints + "}";
  };
  // Places the text under test in generator_capability and selects "all" for the other three, so
  // an error can come only from the first selection.
  auto selections = [](std::string first) {
    return "{\"generator_capability\":" + first +
           R"(,"voltage_bounds":{"select":"all"},"thermal_limits":{"select":"all"},)"
           R"("angle_bounds":{"select":"all"}})";
  };
  const std::string conv = R"({"kind":"converged"})";
  // The message lists the accepted keys in record order, so adding or reordering a field of this
  // solution kind changes the expected text.
  const std::string unknown_solution_key =
      "READ.MODULE.INVALID: unknown field `iterations`, expected one of `instance`, "
      "`termination`, `residuals`, `producer`, `bus_voltage_angle`, `bus_active_injection`, "
      "`branch_from_active_flow`, `branch_to_active_flow`, "
      "`three_winding_transformer_terminal_active_powers`, `generator_dispatch`";
  // The tag-first road parses the data straight from the text; the data-first road must capture
  // the data before it knows the type. Some malformed input is therefore worded differently, or
  // accepted by one road alone, and captured holds that second outcome.
  struct Case {
    const char* type;
    std::string data;
    std::string text;      // tag-first road
    std::string captured;  // data-first road ("" when the same)
  };
  const std::string inv = "READ.MODULE.INVALID: ";
  // Where the roads part: a captured record accepts an integer as a variant index, so 0 passes and
  // 6 is out of range with six terminations, while the text road refuses integers there. Surplus
  // array elements are "trailing characters" in text but a wrong length once captured. Unknown
  // keys are skipped in terminations and residuals, yet refused in the solution itself.
  const std::vector<Case> cases = {
      {"kelvane.DcPfSolution", dc_solution(R"({"kind":"converged","iterations":40})", "{}"), "ok",
       ""},
      {"kelvane.DcPfSolution", dc_solution(R"(["iteration_limit"])", "[null,\"NaN\"]"), "ok", ""},
      {"kelvane.DcPfSolution", dc_solution(R"({"kind":"timeout"})", "{}"),
       inv + "unknown variant `timeout`, expected one of `converged`, `iteration_limit`, "
             "`infeasible`, `unbounded`, `failed`, `not_reported`",
       ""},
      {"kelvane.DcPfSolution", dc_solution("{}", "{}"), inv + "missing field `kind`", ""},
      {"kelvane.DcPfSolution", dc_solution(R"(["failed",1])", "{}"),
       inv + "invalid length 1, expected 0 elements in sequence", ""},
      {"kelvane.DcPfSolution", dc_solution(R"({"kind":0})", "{}"),
       inv + "invalid type: integer `0`, expected variant identifier", "ok"},
      {"kelvane.DcPfSolution", dc_solution(R"({"kind":6})", "{}"),
       inv + "invalid type: integer `6`, expected variant identifier",
       inv + "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {"kelvane.DcPfSolution", dc_solution("null", "{}"),
       inv + "invalid type: null, expected internally tagged enum Termination", ""},
      {"kelvane.DcPfSolution", dc_solution(conv, R"({"iterations":3})"), "ok", ""},
      {"kelvane.DcPfSolution", dc_solution(conv, R"({"max_active_power_mismatch":false})"),
       inv + "invalid type: boolean `false`, expected f64", ""},
      {"kelvane.DcPfSolution", dc_solution(conv, "[null]"),
       inv + "invalid length 1, expected struct Residuals with 2 elements", ""},
      {"kelvane.DcPfSolution", dc_solution(conv, "null"),
       inv + "invalid type: null, expected struct Residuals", ""},
      {"kelvane.DcPfSolution", dc_solution(conv, "{}", R"(,"iterations":1)"),
       unknown_solution_key, ""},
      {"kelvane.DcPfSolution", dc_solution(conv, "{}", R"(,"producer":null,"generator_dispatch":null)"),
       "ok", ""},
      {"kelvane.DcPfSolution",
       dc_solution(conv, "{}", R"(,"generator_dispatch":{"p":[]})"),
       inv + "unknown field `p`, expected `p_mw` or `q_mvar`", ""},
      {"kelvane.DcPfSolution", dc_solution(conv, "{}", R"(,"producer":5)"),
       inv + "invalid type: integer `5`, expected a string", ""},
      {"kelvane.DcPfSolution",
       "{\"instance\":" + dc_inst + ",\"termination\":" + conv +
           R"(,"residuals":{},"bus_voltage_angle":[0,0],"bus_active_injection":null})",
       inv + "invalid type: null, expected a sequence of at most 4194304 operating point values",
       ""},
      {"kelvane.DcPfSolution",
       "{\"instance\":" + dc_inst + ",\"termination\":" + conv +
           R"(,"residuals":{},"bus_voltage_angle":["nan"]})",
       inv + "invalid stored float `nan`", ""},
      {"kelvane.McAcPfSolution",
       "[" + mc_inst + "," + conv + R"(,{},null,[1,1,1,1,1,1],[0,0,0,0,0,0]])",
       inv + "invalid length 8, expected struct McAcPfSolution with 9 elements", ""},
      {"kelvane.AcOpfSolution",
       "[" + acopf_inst + "," + conv + R"(,{},null,[1,1],[0,0],[0,0],[0,0],[0],[0],[0],[0],[0,0],[0,0],[]])",
       inv + "invalid length 15, expected struct AcOpfSolution with 20 elements", ""},
      {"kelvane.AcOpfSolution",
       "[" + acopf_inst + "," + conv +
           R"(,{},null,[1,1],[0,0],[0,0],[0,0],[0],[0],[0],[0],[0,0],[0,0],[],1.0,null,null,null,null,null])",
       inv + "trailing characters", inv + "invalid length 21, expected 20 elements in sequence"},
      {"kelvane.AcOpfSolution",
       "[" + acopf_inst + "," + conv +
           R"(,{},null,[1,1],[0,0],[0,0],[0,0],[0],[0],[0],[0],[0,0],[0,0],[{"p_mw":[1,2],"q_mvar":[0,0,0]}],1.0])",
       inv + "invalid length 2, expected an array of length 3", ""},
      {"kelvane.SocwrOpfSolution",
       "[" + acopf_inst + "," + conv + R"(,{},null,[[],[],[],[],[],[],[],[],[],[]],[]])",
       inv + "invalid length 6, expected struct SocwrOpfSolution with 7 elements", ""},
      {"kelvane.SocwrOpfSolution",
       "{\"instance\":" + acopf_inst + ",\"termination\":" + conv +
           R"(,"residuals":{},"values":[],"duals":null,"objective_lower_bound":0})",
       inv + "invalid length 0, expected struct SocwrOpfValues with 10 elements", ""},
      // Constraint selections.
      {"kelvane.DcOpfInstance", dc_opf(selections(R"({"note":1,"select":"none"})")), "ok", ""},
      {"kelvane.DcOpfInstance", dc_opf(selections(R"({"identities":["a"],"select":"only"})")),
       "ok", ""},
      {"kelvane.DcOpfInstance", dc_opf(selections(R"(["all"])")),
       inv + "invalid length 1, expected adjacently tagged enum ConstraintSelection", ""},
      {"kelvane.DcOpfInstance", dc_opf(selections(R"([2,["a"]])")),
       inv + "invalid type: integer `2`, expected variant identifier", "ok"},
      {"kelvane.DcOpfInstance", dc_opf(selections(R"({"select":1})")), inv + "expected value",
       inv + "invalid type: integer `1`, expected string or map"},
      {"kelvane.DcOpfInstance", dc_opf(selections(R"({"select":{"none":{}}})")),
       inv + "invalid type: map, expected unit", "ok"},
      {"kelvane.DcOpfInstance", dc_opf(selections(R"({"select":"all","identities":[]})")),
       inv + "invalid type: sequence, expected unit variant ConstraintSelection::All", ""},
      {"kelvane.DcOpfInstance", dc_opf(selections(R"({"select":"only"})")),
       inv + "missing field `identities`", ""},
      {"kelvane.DcOpfInstance", dc_opf(selections(R"(["only",["a"],1])")),
       inv + "trailing characters", inv + "invalid length 3, expected 2 elements in sequence"},
      {"kelvane.DcOpfInstance", dc_opf(selections(R"({"select":"ALL"})")),
       inv + "unknown variant `ALL`, expected one of `all`, `none`, `only`", ""},
      {"kelvane.DcOpfInstance", dc_opf(selections("null")),
       inv + "invalid type: null, expected adjacently tagged enum ConstraintSelection", ""},
      {"kelvane.DcOpfInstance",
       dc_opf(R"({"generator_capability":{"select":"all"},"comment":1})"),
       inv + "missing field `voltage_bounds`", ""},
      // Objectives.
      {"kelvane.DcOpfInstance", dc_opf(selections(R"({"select":"all"})"), R"({"terms":[],"cost":[]})"),
       inv + "unknown field `cost`, expected `terms`", ""},
      {"kelvane.DcOpfInstance", dc_opf(selections(R"({"select":"all"})"), "[[],[]]"),
       inv + "trailing characters", inv + "invalid length 2, expected 1 element in sequence"},
      {"kelvane.DcOpfInstance",
       dc_opf(selections(R"({"select":"all"})"), R"({"terms":[{"term":"x"}]})"),
       inv + "unknown variant `x`, expected `network_generator_cost` or "
             "`active_power_dispatch_cost`",
       ""},
      {"kelvane.DcOpfInstance",
       dc_opf(selections(R"({"select":"all"})"), R"({"terms":[["network_generator_cost",1]]})"),
       inv + "invalid length 1, expected 0 elements in sequence", ""},
      // Instances refuse unknown keys; bus specifications skip them.
      {"kelvane.DcPfInstance", "{\"network\":" + net + R"(,"approximation":"x","extra":1})",
       inv + "unknown field `extra`, expected one of `network`, `approximation`, `initial_point`",
       ""},
      {"kelvane.AcPfInstance",
       "{\"network\":" + net +
           R"(,"specifications":[["reference",1,0],{"kind":"pv","p":"NaN","vm":1,"q":2}]})",
       "ok", ""},
      {"kelvane.AcPfInstance",
       "{\"network\":" + net + R"(,"specifications":[["reference",1]]})",
       inv + "invalid length 1, expected struct variant AcBusSpecification::Reference with 2 "
             "elements",
       ""},
      {"kelvane.AcPfInstance",
       "{\"network\":" + net + R"(,"specifications":[{"kind":"pq","p":null,"q":0}]})",
       inv + "a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", "
             "or \"NaN\"",
       ""},
      {"kelvane.AcPfInstance",
       "{\"network\":" + net + R"(,"specifications":[{"kind":"pq","p":0.5}]})",
       inv + "missing field `q`", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(envelope(c.type, c.data, false)), c.text) << c.data.substr(0, 0) << c.type;
    // An empty captured text falls back to the tag-first expectation, so a case needs a second
    // string only if the roads disagree.
    EXPECT_EQ(failure(envelope(c.type, c.data, true)), c.captured.empty() ? c.text : c.captured)
        << "captured " << c.type;
  }
}

}  // namespace calculation_test
}  // namespace kelvane::stored
