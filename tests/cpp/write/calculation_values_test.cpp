/*
 * Checks how the columns of an operating point and the values of a solution are placed on a
 * network before it is written. Small helpers build a network, quantity columns and a point that
 * ties them to one row. Most tests call the placing functions directly and compare the result with
 * the network passed in, to show that changes land on a copy while unchanged tables stay shared.
 * The two road tests send a whole module through an emit request and search the written text for
 * the placed number.
 */
#include "kelvane/write/calculation_values.hpp"

#include "../dist/fixtures.hpp"
#include "kelvane/emit/emit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace kelvane::write {
namespace {

using prob::operating::QuantityColumn;
using prob::operating::QuantityTable;
using tx::network::BalancedNetwork;

// Identities are the element indexes as text. The values are padded with zeros or cut to `elements
// * points`, so `column({1.0}, 2)` holds 1.0 and 0.0. A column meant to be short must therefore
// pass a smaller element count.
QuantityColumn column(std::vector<double> values, std::size_t elements, std::size_t points = 1) {
  QuantityColumn c;
  for (std::size_t i = 0; i < elements; ++i) c.layout.identities.push_back(std::to_string(i));
  values.resize(elements * points, 0.0);
  c.storage = prob::operating::DenseStorage{std::move(values)};
  return c;
}

// The table sizes (2 buses, 3 generators, 2 branches, 1 load, 3 switches) are what the column
// lengths in the tests are measured against. Fields not set here keep their defaults, which
// several checks rely on.
BalancedNetwork network() {
  BalancedNetwork net;
  auto& body = net.make_mut();
  body.buses.mut().resize(2);
  body.buses.mut()[0].id = 1;
  body.buses.mut()[1].id = 2;
  body.generators.mut().resize(3);
  body.branches.mut().resize(2);
  body.branches.mut()[1].uid = "L7";
  body.loads.mut().resize(1);
  body.switches.mut().resize(3);
  return net;
}

// The table moves into shared constant storage and `row` picks the point read from it. The network
// is taken by value, so the caller keeps its own handle to compare with afterwards.
template <class Net>
prob::operating::OperatingPoint<Net> point(Net net, QuantityTable table, std::size_t row = 0) {
  return {std::move(net), std::make_shared<const QuantityTable>(std::move(table)), row};
}

TEST(OperatingPointEmission, WritesFieldsOnACopy) {
  auto net = network();
  QuantityTable t;
  // Bus angles are given in radians and written in degrees: pi/2 becomes 90 and 0.1 becomes about
  // 5.7296. The phase shift below is placed unscaled.
  t["bus_voltage_angle"] = column({std::numbers::pi / 2, 0.1}, 2);
  // A status is on when it differs from zero: 0.5 and NaN both compare unequal to 0 and count as
  // in service, while -0.0 equals 0 and does not.
  t["generator_in_service"] = column({0.5, std::nan(""), -0.0}, 3);
  t["branch_tap_ratio"] = column({1.05}, 1);  // shorter than the table
  t["branch_phase_shift"] = column({0.2, -0.3}, 2);
  t["switch_closed"] = column({1.0, 1.0, 0.0}, 3);
  auto p = point(net, t);
  auto [out, findings] = emit_operating_point_quantities(p, "matpower");
  EXPECT_TRUE(findings.empty());
  EXPECT_EQ((*out->buses)[0].va, 90.0);
  EXPECT_NEAR((*out->buses)[1].va, 5.729577951308232, 1e-12);
  EXPECT_TRUE((*out->generators)[0].in_service);
  EXPECT_TRUE((*out->generators)[1].in_service);
  EXPECT_FALSE((*out->generators)[2].in_service);
  EXPECT_EQ((*out->branches)[0].tap, 1.05);
  // The tap column has one entry for two branches, so the second keeps its default instead of
  // being cleared or read past the end.
  EXPECT_EQ((*out->branches)[1].tap, 0.0);
  EXPECT_EQ((*out->branches)[1].shift, -0.3);
  EXPECT_TRUE((*out->switches)[0].closed);
  EXPECT_TRUE((*out->switches)[1].closed);
  EXPECT_FALSE((*out->switches)[2].closed);
  // The point's own network is untouched and the unwritten tables shared.
  EXPECT_EQ((*net->buses)[0].va, 0.0);
  // Equal storage pointers show that the loads table was not copied, since no column writes to it.
  EXPECT_EQ(out->loads.storage(), net->loads.storage());
}

// Net injections have no field to go to. With nothing else to place, the very same network body
// comes back with one finding, and a second injection column adds no second finding.
TEST(OperatingPointEmission, InjectionsGiveOneWarning) {
  auto net = network();
  QuantityTable only;
  only["bus_active_injection"] = column({1.0, 2.0}, 2);
  auto [same, one] = emit_operating_point_quantities(point(net, only), "psse-raw");
  EXPECT_TRUE(same.same_body(net));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].code(), "EMIT.OPERATING_POINT.DATA_OMITTED");
  EXPECT_EQ(one[0].message(),
            "psse-raw has no source-neutral field for net bus injection columns; emitted the "
            "other operating point quantities");
  only["bus_reactive_injection"] = column({1.0, 2.0}, 2);
  EXPECT_EQ(emit_operating_point_quantities(point(net, only), "x").second.size(), 1u);
  // A column whose storage does not hold the point's row is not read.
  QuantityTable short_rows;
  short_rows["bus_voltage_magnitude"] = column({1.1, 1.2}, 2);
  // The storage holds 2 values for 2 elements, which is one row, but the point asks for row 3. The
  // voltage stays as it was.
  auto [unread, _] = emit_operating_point_quantities(point(net, short_rows, 3), "x");
  EXPECT_EQ((*unread->buses)[0].vm, (*net->buses)[0].vm);
  auto [empty_net, none] = emit_operating_point_quantities(point(net, {}), "x");
  EXPECT_TRUE(empty_net.same_body(net) && none.empty());
}

// Load columns run over terminals, not loads: the first load has two terminals and takes 1 and 2,
// the second takes 3. Misreading the terminal counts would shift every later load.
TEST(MulticonductorPointEmission, TerminalsSwitchesAndNote) {
  dist::model::MulticonductorNetworkTables t;
  t.loads.resize(2);
  t.loads[0].terminal_map = {"1", "2"};
  t.loads[0].p_nom = {0, 0};
  t.loads[1].terminal_map = {"3"};
  t.loads[1].p_nom = {0};
  t.switches.resize(3);
  dist::model::MulticonductorNetwork net(t);
  QuantityTable q;
  q["load_active_power"] = column({1, 2, 3}, 3);
  // The column says closed while the table stores `open`, so the value is inverted: 1.0 gives open
  // = false and 0.0 gives open = true. NaN counts as closed, as for the generators above.
  q["switch_closed"] = column({1.0, 0.0, std::nan("")}, 3);
  q["transformer_tap"] = column({1.0}, 1);
  q["terminal_voltage_angle"] = column({1.0}, 1);
  auto [out, notes] = apply_multiconductor_operating_point(point(net, q), "dss");
  EXPECT_EQ(out.tables().loads[0].p_nom, (std::vector<double>{1, 2}));
  EXPECT_EQ(out.tables().loads[1].p_nom, (std::vector<double>{3}));
  EXPECT_FALSE(out.tables().switches[0].open);
  EXPECT_TRUE(out.tables().switches[1].open);
  EXPECT_FALSE(out.tables().switches[2].open);
  // Two unsupported columns share one note that names both.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].message(),
            "dss cannot represent these operating point quantities in the source-neutral network "
            "model: terminal voltage angle, transformer tap; emitted the other quantities");
  EXPECT_EQ(net.tables().loads[0].p_nom, (std::vector<double>{0, 0}));
  QuantityTable plain;
  plain["load_reactive_power"] = column({1, 2, 3}, 3);
  EXPECT_TRUE(apply_multiconductor_operating_point(point(net, plain), "dss").second.empty());
}

TEST(SolutionValues, PlacedByIdentity) {
  namespace sol = prob::solution;
  auto net = network();
  // Set before the instances copy the network, so these values are the ones a solution must
  // overwrite or leave alone.
  net.make_mut().buses.mut()[0].vm = 1.07;
  (*net.make_mut().generators.mut().begin()).qg = 9.0;
  auto pf = std::make_shared<const prob::instance::AcPfInstance>(
      prob::instance::AcPfInstance{net, {}, std::nullopt});
  auto s = sol::check_ac_pf_values(pf, sol::Termination::converged, {1.01, 1.02}, {0.1, 0.2},
                                   {0, 0}, {0, 0}, {10, 20}, {11, 21}, {-10, -20}, {-11, -21}, {});
  ASSERT_TRUE(s.ok());
  // The reactive column is empty, so generator 0 must keep its 9.0. The move uses up `s`; only
  // `s2` is valid from here on.
  auto s2 = sol::check_ac_pf_generator_dispatch(std::move(*s), {{5, 6, 7}, {}});
  ASSERT_TRUE(s2.ok());
  // Dispatch shorter than the table: later generators keep their values.
  s2->generator_dispatch->p_mw = {5, 6};
  // The dispatch was shortened after its check, so two entries meet three generators: the second
  // gets 6 and the third keeps 0.
  auto out = apply_solution_values(*s2);
  EXPECT_EQ((*out->buses)[1].vm, 1.02);
  // Solution angles are placed as given, without the radian conversion that operating points get.
  EXPECT_EQ((*out->buses)[1].va, 0.2);
  ASSERT_TRUE((*out->branches)[1].solution);
  EXPECT_EQ((*out->branches)[1].solution->qt, -21.0);
  EXPECT_EQ((*out->generators)[1].pg, 6.0);
  EXPECT_EQ((*out->generators)[2].pg, 0.0);
  EXPECT_EQ((*out->generators)[0].qg, 9.0);
  EXPECT_FALSE((*net->branches)[1].solution);

  auto dc = std::make_shared<const prob::instance::DcOpfInstance>(
      prob::instance::DcOpfInstance{net, {}, {}, {}, std::nullopt});
  auto d = sol::check_dc_opf_values(dc, sol::Termination::converged, {0.5, 0.6}, {0, 0}, {1, 2},
                                    {3, 4}, {7, 8, 9}, {}, 0.0);
  ASSERT_TRUE(d.ok());
  auto dout = apply_solution_values(*d);
  // A DC solution carries no voltage magnitudes, so the 1.07 set above survives while the angle is
  // replaced. The branches get no solution record either, and their table stays shared with the
  // original.
  EXPECT_EQ((*dout->buses)[0].vm, 1.07);
  EXPECT_EQ((*dout->buses)[0].va, 0.5);
  EXPECT_EQ((*dout->generators)[2].pg, 9.0);
  EXPECT_FALSE((*dout->branches)[0].solution);
  EXPECT_EQ(dout->branches.storage(), net->branches.storage());
}

TEST(SolutionValues, EmittedThroughTheTransmissionRoad) {
  namespace sol = prob::solution;
  BalancedNetwork net;
  auto& body = net.make_mut();
  body.buses.mut().resize(1);
  body.buses.mut()[0].id = 1;
  body.buses.mut()[0].kind = tx::network::BusType::ref;
  body.buses.mut()[0].base_kv = 100;
  auto inst = std::make_shared<const prob::instance::DcPfInstance>(
      prob::instance::DcPfInstance{net, {}, std::nullopt, {}});
  // 12.25 is an angle unlikely to turn up elsewhere in such a small case, so finding it in the
  // text shows that the solved value was written.
  auto s = sol::check_dc_pf_values(inst, sol::Termination::converged, {12.25}, {0}, {}, {}, {});
  ASSERT_TRUE(s.ok());
  Module m{ModuleValue(std::move(*s)), {}, {}};
  auto out = emit::emit_module_request(m, "matpower", *core::output::check_output_root("out"));
  ASSERT_TRUE(out.ok()) << out.error().fmt_display();
  ASSERT_EQ(out->diagnostics.size(), 1u);
  EXPECT_EQ(out->diagnostics[0].message(),
            "matpower cannot represent every kelvane.DcPfSolution result; emitted the network "
            "values it supports, while Kelvane IR retains the complete solution");
  const auto& text = std::get<core::output::MemoryPlace>(out->place).artifacts.front().bytes;
  EXPECT_NE(text.find("12.25"), std::string::npos);
  // The module's own network keeps its angle.
  EXPECT_EQ((*net->buses)[0].va, 0.0);
}

TEST(MulticonductorPointEmission, EmittedThroughTheDistributionRoad) {
  auto net = dist_fixtures::four_wire_feeder();
  QuantityTable q;
  // One value per terminal in watts, the fourth being 0. DSS takes kilowatts for the whole load,
  // hence 7500 W as 7.5.
  q["load_active_power"] = column({1500, 2500, 3500, 0}, 4);
  // This column has no place in the written network and accounts for the single diagnostic
  // expected below.
  q["terminal_voltage_magnitude"] = column({1.0}, 1);
  Module m{ModuleValue(point(net, q)), {}, {}};
  auto out = emit::emit_module_request(m, "dss", *core::output::check_output_root("out"));
  ASSERT_TRUE(out.ok()) << out.error().fmt_display();
  ASSERT_EQ(out->diagnostics.size(), 1u);
  EXPECT_EQ(out->diagnostics[0].code(), "EMIT.OPERATING_POINT.DATA_OMITTED");
  std::string all;
  for (const auto& a : std::get<core::output::MemoryPlace>(out->place).artifacts) all += a.bytes;
  // The trailing space keeps a longer number such as 7.55 from matching.
  EXPECT_NE(all.find("kw=7.5 "), std::string::npos) << all;  // 1.5 + 2.5 + 3.5 kW
}

}  // namespace
}  // namespace kelvane::write
