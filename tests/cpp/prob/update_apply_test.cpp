/*
 * Checks how batches of updates are applied to networks, to operating points and to problem
 * instances. An update names a component, a field and a value; it is resolved to a row, checked,
 * written and noted in a register that refuses a second assignment of the same field. Network
 * updates write the tables themselves, while operating point updates write quantity columns and
 * leave the network alone. A failed batch leaves the caller's network or instance as it was. The
 * report lists real changes only and says whether buses may have to be regrouped, which the
 * grouping tests cover separately.
 */
#include "prob/update/apply.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "../dist/fixtures.hpp"

namespace kelvane::prob::update {
namespace {

using tx::network::BusType;
using K = OperatingPointKind;

// Dereferences the checked result directly, so the type and local name passed in must form a valid
// identity.
ComponentId cid(std::string type, std::string local) {
  return *ComponentId::checked(type, local);
}

template <class R>
std::string failure(const R& r) {
  if (r.ok()) return "ok";
  return std::string(r.error().code()) + " " + r.error().principal()->message();
}

// Power is given in megawatts. Without a terminal the update suits balanced networks;
// multiconductor loads need one.
OperatingPointUpdate load_p(std::string uid, double mw, std::optional<std::string> t = {}) {
  return {K::load_active_power, cid("load", uid), ActivePower{mw, PowerUnit::mega}, std::move(t)};
}
OperatingPointUpdate flag(K k, std::string type, std::string uid, bool v) {
  return {k, cid(type, uid), v, std::nullopt};
}
// The value keeps its C++ type in the update, so on/off fields go through flag with a bool and
// numeric fields through here.
OperatingPointUpdate number(K k, std::string type, std::string uid, double v) {
  return {k, cid(type, uid), v, std::nullopt};
}

// A tap of 0 and a shift of 0 describe a plain line, which cannot be addressed as a transformer.
tx::network::Branch branch(std::uint64_t f, std::uint64_t t, std::optional<std::string> uid,
                           double tap = 0.0, double shift = 0.0) {
  tx::network::Branch b;
  b.from = f;
  b.to = t;
  b.x = 0.1;
  b.tap = tap;
  b.shift = shift;
  b.uid = std::move(uid);
  return b;
}

// Buses 1-2-3 in a line (branches B12, B23), a parallel branch P12, a switch
// S34 to bus 4, two loads at bus 2, one generator at bus 1, a transformer T13.
BalancedNetwork sample() {
  BalancedNetwork net;
  auto& b = net.make_mut();
  for (std::uint64_t id : {1, 2, 3, 4}) {
    tx::network::Bus bus;
    bus.id = id;
    // Bus 1 is the only reference bus and also carries the generator.
    bus.kind = id == 1 ? BusType::ref : BusType::pq;
    b.buses.mut().push_back(bus);
  }
  b.branches.mut() = {branch(1, 2, "B12"), branch(2, 3, "B23"), branch(1, 2, "P12"),
                      branch(1, 3, "T13", 0.0, -0.0)};
  // Transformers share the branches table, and the tap of 1.05 lets row 3 be found under the
  // transformer type. Tests rely on this value when they assign 1.05 again and expect no change.
  b.branches.mut()[3].tap = 1.05;
  tx::network::Switch s;
  s.from = 3;
  s.to = 4;
  s.uid = "S34";
  b.switches.mut() = {s};
  tx::network::Load l1, l2;
  l1.bus = l2.bus = 2;
  l1.p = 10;
  l2.p = 30;
  l1.uid = "L1";
  l2.uid = "L2";
  b.loads.mut() = {l1, l2};
  tx::network::Generator g;
  g.bus = 1;
  g.pg = 40;
  g.vg = 1.0;
  g.uid = "G1";
  b.generators.mut() = {g};
  return net;
}

TEST(UpdateRegister, DuplicatesAndChangesByBits) {
  // The two flags passed to record_assignment say whether the value changed and whether
  // connectivity did. An unchanged assignment adds nothing to changes but is still remembered, so
  // the next one for the same component, field and terminal is refused.
  ChangeRegister reg;
  EXPECT_TRUE(record_assignment(reg, cid("load", "L1"), UpdateField::load_active_power,
                                std::nullopt, false, false)
                  .ok());
  EXPECT_TRUE(reg.changes.empty());
  EXPECT_EQ(failure(record_assignment(reg, cid("load", "L1"), UpdateField::load_active_power,
                                      std::nullopt, true, false)),
            "VALIDATE.UPDATE.DUPLICATE_FIELD the batch assigns load/L1 LoadActivePower more than "
            "once");
  // Terminals distinguish assignments; an empty terminal is not an absent one.
  EXPECT_TRUE(record_assignment(reg, cid("load", "L1"), UpdateField::load_active_power,
                                std::string(), true, true)
                  .ok());
  EXPECT_TRUE(reg.connectivity_changed);
  EXPECT_EQ(reg.changes.size(), 1u);

  // Values are compared by their bits: -0.0 to 0.0 counts as a change although the two are equal,
  // and writing the same NaN again does not although NaN never equals itself.
  operating::QuantityStorage dense = operating::DenseStorage{{-0.0, std::nan("")}};
  EXPECT_TRUE(set_quantity_value(dense, 0, 0, 2, 0.0));
  EXPECT_FALSE(set_quantity_value(dense, 0, 1, 2, std::nan("")));
  // The storage holds one base row and a set of overrides per point. The calls pass point,
  // position and row width, so point 1, position 1 gets 5.0 while point 0 still reads 2.0 from the
  // base.
  operating::QuantityStorage over = operating::BaseWithChangesStorage{{1.0, 2.0}, {{}, {}}};
  EXPECT_TRUE(set_quantity_value(over, 1, 1, 2, 5.0));
  EXPECT_EQ(quantity_value_at(over, 1, 1, 2), 5.0);
  EXPECT_EQ(quantity_value_at(over, 0, 1, 2), 2.0);
  EXPECT_TRUE(set_quantity_value(over, 1, 1, 2, 2.0));  // back to base: override removed
  EXPECT_TRUE(std::get<operating::BaseWithChangesStorage>(over).overrides[1].empty());
}

TEST(UpdateValidation, MessagesAndOrder) {
  BalancedNetwork net = sample();
  auto& b = net.make_mut();
  tx::network::Load anon;
  anon.bus = 3;
  b.loads.mut().push_back(anon);                        // a load without uid
  b.generators.mut().push_back(b.generators->front());  // G1 twice
  struct Case {
    OperatingPointUpdate u;
    const char* expected;
  };
  // Many cases carry two faults, so the expected text fixes the order of the checks. A row
  // spelling such as loads:0042 is refused before any lookup, and a wrong component type is
  // refused before the identity is searched. The load without a uid does no harm while the wanted
  // one is found, as L1 shows; it changes the message only when the lookup fails. In the last case
  // 1e303 W becomes 1e297 MW, which is still finite.
  const Case cases[] = {
      {load_p("loads:0042", 1),
       "VALIDATE.UPDATE.STABLE_ID_REQUIRED `loads:0042` is a table row "
       "spelling; assign a persistent component identity first"},
      {load_p("L1", 1), "ok"},
      // Not row spellings: an unknown identity with an unidentified load.
      {load_p("loads:", 1),
       "VALIDATE.UPDATE.STABLE_ID_REQUIRED the target contains an "
       "unidentified load; assign persistent identities before applying "
       "updates"},
      {load_p("loads:-1", 1),
       "VALIDATE.UPDATE.STABLE_ID_REQUIRED the target contains an "
       "unidentified load; assign persistent identities before applying "
       "updates"},
      {{K::load_active_power, cid("generator", "L1"), ActivePower{1, PowerUnit::mega}, {}},
       "VALIDATE.UPDATE.COMPONENT_TYPE generator/L1 has component type `generator`; this field "
       "requires `load`"},
      {number(K::generator_voltage_magnitude, "generator", "G1", 1.0),
       "VALIDATE.UPDATE.COMPONENT_AMBIGUOUS the target contains more than one component "
       "`generator/G1`"},
      // On a network the value is checked before the target.
      {number(K::generator_voltage_magnitude, "generator", "nope", -0.0),
       "VALIDATE.UPDATE.VALUE_INVALID generator voltage magnitude must be greater than zero"},
      // The terminal refusal comes before a NaN value.
      {load_p("L1", std::nan(""), std::string()),
       "VALIDATE.UPDATE.FIELD_UNSUPPORTED a balanced load active power update does not name a "
       "terminal"},
      {number(K::transformer_tap_ratio, "transformer", "B12", 1.0),
       "VALIDATE.UPDATE.COMPONENT_UNKNOWN the target contains no transformer `transformer/B12`"},
      {number(K::transformer_phase_shift, "transformer", "T13", INFINITY),
       "VALIDATE.UPDATE.VALUE_INVALID transformer phase shift must be finite"},
      {{K::load_active_power, cid("load", "L1"), ActivePower{1e303, PowerUnit::base}, {}}, "ok"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh copy and a fresh register, so an earlier success cannot make a later
    // case a duplicate.
    BalancedNetwork work = net;
    ChangeRegister reg;
    EXPECT_EQ(failure(apply_balanced_network_update(work, c.u, reg)), c.expected)
        << c.u.target.text();
  }
  // Two rows with one uid fail only when that uid is looked up; a scan and
  // the batch index agree.
  EXPECT_EQ(failure(resolve_generator(net, cid("generator", "G1"))),
            "VALIDATE.UPDATE.COMPONENT_AMBIGUOUS the target contains more than one component "
            "`generator/G1`");
  // The load without a uid does not get in the way when the wanted uid exists.
  EXPECT_EQ(*resolve_load(net, cid("load", "L2")), 1u);
}

TEST(UpdateBalancedNetwork, BatchIsAtomicAndReportsConnectivity) {
  const BalancedNetwork original = sample();
  BalancedNetwork net = original;
  // A failing last update leaves the caller's network and its tables alone.
  std::vector<OperatingPointUpdate> bad = {load_p("L1", 2), load_p("L9", 1)};
  EXPECT_EQ(failure(apply_balanced_network_point_updates(net, bad)),
            "VALIDATE.UPDATE.COMPONENT_UNKNOWN the target contains no component `load/L9`");
  // Comparing the body shows that the network still shares its storage with the original, which is
  // stricter than equal values.
  EXPECT_TRUE(net.same_body(original));
  EXPECT_EQ((*net->loads)[0].p, 10.0);

  // 2 000 000 W is 2 MW; a parallel branch out does not regroup; the tap 0
  // of a phase shifter compares as 1.0.
  std::vector<OperatingPointUpdate> ok = {
      {K::load_active_power, cid("load", "L1"), ActivePower{2e6, PowerUnit::base}, {}},
      flag(K::branch_in_service, "branch", "P12", false),
      number(K::transformer_tap_ratio, "transformer", "T13", 1.05),
  };
  auto report = apply_balanced_network_point_updates(net, ok);
  ASSERT_TRUE(report.ok()) << failure(report);
  // Three updates give two changes: the load goes from 10 to 2 MW and P12 goes out, but T13
  // already has a tap of 1.05.
  EXPECT_EQ(report->changes.size(), 2u);
  EXPECT_FALSE(report->connectivity_changed);
  EXPECT_EQ((*net->loads)[0].p, 2.0);
  EXPECT_EQ((*original->loads)[0].p, 10.0);
  // Tables are copied one by one on writing, so the switch table, which no update touched, is
  // still shared with the original.
  EXPECT_TRUE(net->switches.same_storage(original->switches));

  // The only link to bus 4 opens; a second assignment fails even unchanged.
  BalancedNetwork n2 = original;
  // Opening S34 cuts bus 4 off from bus 3, which is why connectivity is reported here and was not
  // for P12, where B12 still joins buses 1 and 2.
  std::vector<OperatingPointUpdate> open = {flag(K::switch_closed, "switch", "S34", false)};
  auto r2 = apply_balanced_network_point_updates(n2, open);
  ASSERT_TRUE(r2.ok());
  EXPECT_TRUE(r2->connectivity_changed);
  EXPECT_EQ(r2->changes[0].field, UpdateField::switch_closed);
  // S34 is closed already, so neither update would change anything, yet the repetition alone fails
  // the batch.
  std::vector<OperatingPointUpdate> twice = {flag(K::switch_closed, "switch", "S34", true),
                                             flag(K::switch_closed, "switch", "S34", true)};
  BalancedNetwork n3 = original;
  EXPECT_EQ(failure(apply_balanced_network_point_updates(n3, twice)),
            "VALIDATE.UPDATE.DUPLICATE_FIELD the batch assigns switch/S34 SwitchClosed more than "
            "once");

  BalancedNetwork n4 = original;
  // A rating of 0.0 meets the nonnegative rule and -1.0 does not. The valid first rating is
  // dropped together with the second.
  std::vector<NetworkUpdate> ratings = {{cid("branch", "B12"), {0.0, PowerUnit::mega}, {}},
                                        {cid("branch", "B23"), {-1.0, PowerUnit::mega}, {}}};
  EXPECT_EQ(failure(apply_balanced_network_updates(n4, ratings)),
            "VALIDATE.UPDATE.VALUE_INVALID apparent power rating must be nonnegative");
  EXPECT_TRUE(n4.same_body(original));
}

TEST(UpdateGrouping, BalancedRules) {
  BalancedNetwork net = sample();
  auto& b = net.make_mut();
  b.branches.mut().push_back(branch(3, 99, "X"));  // unknown bus joins nothing
  b.branches.mut().push_back(branch(4, 4, "Self"));
  // Each entry holds the row of the bus that stands for the group. All four buses hang together
  // through the line and the closed switch, so all point to row 0; the branch from bus 4 to itself
  // changes nothing.
  EXPECT_EQ(regroup_balanced_buses(net), (BusGroups{0, 0, 0, 0}));
  b.switches.mut()[0].closed = false;
  // With the switch open, bus 4 is alone and stands for itself as row 3.
  EXPECT_EQ(regroup_balanced_buses(net), (BusGroups{0, 0, 0, 3}));
  tx::network::Transformer3W t;
  t.windings[0].bus = 4;
  t.windings[1].bus = 1;
  // The unknown bus 77 is skipped, but the other two windings still join bus 4 to bus 1.
  t.windings[2].bus = 77;
  t.in_service = false;  // joins whatever its status
  b.transformers_3w.mut() = {t};
  EXPECT_EQ(regroup_balanced_buses(net), (BusGroups{0, 0, 0, 0}));
  // Without links every bus is its own group.
  EXPECT_EQ(component_representatives(3, {}), (BusGroups{0, 1, 2}));
}

TEST(UpdateBalancedPoint, ColumnsFromDefaultsAndIdentityRules) {
  BalancedOperatingPoint point;
  point.network = sample();
  auto table = std::make_shared<QuantityTable>();
  // A two-point table: one existing column fixes T.
  (*table)["generator_active_power"] =
      QuantityColumn{*operating::identity_positions("generator_active_power", {"G1"}),
                     operating::DenseStorage{{40.0, 41.0}}};
  point.quantities = table;
  // The batch applies to the second point only; the first point must keep its values.
  point.row = 1;
  // A second holder of the table, used below to show that the update writes to a copy.
  const auto before = point.quantities;

  std::vector<OperatingPointUpdate> batch = {
      load_p("L2", 7),
      number(K::transformer_tap_ratio, "transformer", "T13", 1.05),  // default: no change
      flag(K::switch_closed, "switch", "S34", false),
  };
  auto r = apply_balanced_operating_point_updates(point, batch);
  ASSERT_TRUE(r.ok()) << failure(r);
  // The tap column does not exist, so the value is compared with the network's 1.05 and no change
  // is reported. The load and the switch make two.
  EXPECT_EQ(r->changes.size(), 2u);
  EXPECT_TRUE(r->connectivity_changed);
  const QuantityColumn* loads = point.column("load_active_power");
  ASSERT_NE(loads, nullptr);
  // The missing column is first filled from the network for both points, giving 10, 30, 10, 30.
  // Then the second load at the second point becomes 7.
  EXPECT_EQ(std::get<operating::DenseStorage>(loads->storage).values,
            (std::vector<double>{10, 30, 10, 7}));
  EXPECT_EQ(before->count("load_active_power"), 0u);  // the other holder is untouched
  EXPECT_EQ(*(*point.network->loads)[1].uid, "L2");
  // The network keeps its 30 MW, because at an operating point the column carries the value.
  EXPECT_EQ((*point.network->loads)[1].p, 30.0);

  // The target is resolved before the value is checked.
  std::vector<OperatingPointUpdate> both_bad = {load_p("L9", std::nan(""))};
  EXPECT_EQ(failure(apply_balanced_operating_point_updates(point, both_bad)),
            "VALIDATE.UPDATE.COMPONENT_UNKNOWN the target contains no component `load/L9`");
  // An identity a column does not list.
  std::vector<OperatingPointUpdate> gen = {
      {K::generator_active_power, cid("generator", "G1"), ActivePower{1, PowerUnit::mega}, {}}};
  // The table is copied and its generator column relabelled, so G1 exists in the network but has
  // no position in the column.
  auto other = std::make_shared<QuantityTable>(*point.quantities);
  (*other)["generator_active_power"].layout = *operating::identity_positions("x", {"Other"});
  point.quantities = other;
  EXPECT_EQ(failure(apply_balanced_operating_point_updates(point, gen)),
            "BUILD.OPERATING_POINT.IDENTITY_UNKNOWN generator_active_power: unknown component "
            "identity `G1`");
  // A row spelling identity that collides with an unidentified row.
  BalancedOperatingPoint clash;
  clash.network = sample();
  auto& cb = clash.network.make_mut();
  cb.branches.mut()[1].uid.reset();  // branches:1
  cb.branches.mut()[2].uid = "branches:1";
  // The update targets B12, which is not part of the clash. It still fails, because the new column
  // has to name every branch.
  std::vector<OperatingPointUpdate> svc = {flag(K::branch_in_service, "branch", "B12", false)};
  EXPECT_EQ(failure(apply_balanced_operating_point_updates(clash, svc)),
            "BUILD.OPERATING_POINT.IDENTITY_UNKNOWN branch_in_service: duplicate element identity "
            "`branches:1`");
}

TEST(UpdateMulticonductor, NetworkFieldsAndGroups) {
  using namespace dist_fixtures;
  MulticonductorNetwork original = four_wire_feeder();
  {
    auto& t = original.tables_mut();
    // Three terminals but only two power values: terminal 3 carries no value and is refused as
    // unknown in the cases below.
    t.loads[0].terminal_map = {"1", "2", "3"};
    t.loads[0].p_nom = {1000, 2000};
    DistSwitch s;
    s.name = "sw";
    s.bus_from = "B2";  // case-insensitive bus lookup
    s.bus_to = "b3";
    // The switch starts open, so closing it later is a real change that joins b3 to the rest.
    s.open = true;
    t.switches = {s};
    t.buses.push_back(bus("b3", {"1"}));
  }
  struct Case {
    OperatingPointUpdate u;
    const char* expected;
  };
  // The generator setpoint is refused as a field before anybody looks for the component none. A
  // missing terminal is reported before the NaN value. Loads are stored in watts here, so 1e303 MW
  // would become 1e309, beyond the range of a double, and is refused as not finite.
  const Case cases[] = {
      {number(K::generator_voltage_magnitude, "generator", "none", 1.0),
       "VALIDATE.UPDATE.FIELD_UNSUPPORTED MulticonductorNetwork does not define a generator "
       "voltage setpoint"},
      {load_p("ld", std::nan("")),
       "VALIDATE.UPDATE.TERMINAL_UNKNOWN a conductor resolved load active power update must name "
       "a terminal"},
      {load_p("ld", 1, "3"), "VALIDATE.UPDATE.TERMINAL_UNKNOWN load/ld has no terminal `3`"},
      {load_p("ld", 1e303, "1"), "VALIDATE.UPDATE.VALUE_INVALID active power must be finite"},
      {load_p("zz", 1, "1"),
       "VALIDATE.UPDATE.COMPONENT_UNKNOWN the target contains no component "
       "`load/zz`"},
      {load_p("ld", 2, "2"), "ok"},
  };
  for (const Case& c : cases) {
    // Works on a copy, since a successful case would otherwise change the input of the ones after
    // it.
    MulticonductorNetwork work = original;
    std::vector<OperatingPointUpdate> one = {c.u};
    EXPECT_EQ(failure(apply_multiconductor_point_updates(work, one)), c.expected);
  }
  // A repeated label counts among the terminals that carry values only.
  for (const auto& [labels, expected] :
       {std::pair<TerminalMap, const char*>{{"1", "2", "1"}, "ok"},
        {{"1", "1", "2"}, "VALIDATE.UPDATE.TERMINAL_UNKNOWN load/ld repeats terminal `1`"}}) {
    MulticonductorNetwork work = original;
    // There are two power values, so only the first two labels are compared. In 1, 2, 1 the
    // repetition lies outside them; in 1, 1, 2 it lies inside.
    work.tables_mut().loads[0].terminal_map = labels;
    std::vector<OperatingPointUpdate> one = {load_p("ld", 1, "1")};
    EXPECT_EQ(failure(apply_multiconductor_point_updates(work, one)), expected);
  }
  MulticonductorNetwork net = original;
  std::vector<OperatingPointUpdate> batch = {load_p("ld", 2, "2"),
                                             flag(K::switch_closed, "switch", "sw", true)};
  auto r = apply_multiconductor_point_updates(net, batch);
  ASSERT_TRUE(r.ok()) << failure(r);
  EXPECT_TRUE(r->connectivity_changed);
  // Megawatts are converted on writing: 2 MW is stored as 2e6 W, in second place because terminal
  // 2 is the second label.
  EXPECT_EQ(net.tables().loads[0].p_nom[1], 2e6);
  // The copied network must not see the write.
  EXPECT_EQ(original.tables().loads[0].p_nom[1], 2000);
  EXPECT_EQ(*r->changes[0].terminal, "2");

  MulticonductorNetwork lines = original;
  // The rating names one conductor and is given in base units, so 5.0 is stored without scaling.
  std::vector<NetworkUpdate> rating = {{cid("line", "l1"), {5.0, PowerUnit::base}, "2"}};
  ASSERT_TRUE(apply_multiconductor_network_updates(lines, rating).ok());
  const auto& s_max = *lines.tables().lines[0].s_max;
  // The limit vector has one entry per conductor, and the three that were not named hold infinity,
  // which means no limit.
  EXPECT_EQ(s_max, (std::vector<double>{INFINITY, 5.0, INFINITY, INFINITY}));
}

TEST(UpdateGrouping, PointColumnsOverrideServiceFlags) {
  BalancedOperatingPoint point;
  point.network = sample();
  auto& b = point.network.make_mut();
  b.branches.mut()[1].uid.reset();  // B23 is branches:1
  // The network's own flag says out of service, so it disagrees with the column set up below.
  b.branches.mut()[1].in_service = false;
  b.switches.mut()[0].closed = true;
  // The branch has no uid, so the column has to list it under its derived name branches:1; the
  // switch is listed under its uid.
  auto table = std::make_shared<QuantityTable>();
  (*table)["branch_in_service"] =
      QuantityColumn{*operating::identity_positions("branch_in_service", {"branches:1"}),
                     operating::DenseStorage{{std::nan("")}}};
  (*table)["switch_closed"] = QuantityColumn{
      *operating::identity_positions("switch_closed", {"S34"}), operating::DenseStorage{{0.0}}};
  point.quantities = table;
  // NaN counts as in service; the column's 0.0 opens the closed switch.
  EXPECT_EQ(regroup_balanced_point_buses(point), (BusGroups{0, 0, 0, 3}));
}

TEST(UpdateMulticonductor, OperatingPointColumns) {
  using namespace dist_fixtures;
  MulticonductorOperatingPoint point;
  point.network = four_wire_feeder();  // ld: terminals 1..4, p_nom of three values
  {
    auto& t = point.network.tables_mut();
    DistSwitch s;
    s.name = "sw";
    s.bus_from = "src";
    s.bus_to = "b3";
    t.switches = {s};
    t.buses.push_back(bus("b3", {"1"}));
  }
  // Two points for one switch, open at the first and closed at the second. With row 0 selected,
  // assigning true is a real change.
  auto table = std::make_shared<QuantityTable>();
  (*table)["switch_closed"] = QuantityColumn{
      *operating::identity_positions("switch_closed", {"sw"}), operating::DenseStorage{{0.0, 1.0}}};
  point.quantities = table;
  point.row = 0;  // the column opens sw at this point
  std::vector<OperatingPointUpdate> batch = {load_p("ld", 0.25, "2"),
                                             flag(K::switch_closed, "switch", "sw", true)};
  auto r = apply_multiconductor_operating_point_updates(point, batch);
  ASSERT_TRUE(r.ok()) << failure(r);
  // The comparison is made with the column's value at the selected point, so closing the switch
  // counts as a change of connectivity.
  EXPECT_TRUE(r->connectivity_changed);
  EXPECT_EQ(r->changes.size(), 2u);
  const QuantityColumn* loads = point.column("load_active_power");
  ASSERT_NE(loads, nullptr);
  // A conductor value is identified by component and terminal joined with a slash, so one load
  // takes four positions.
  EXPECT_EQ(loads->layout.identities, (std::vector<std::string>{"ld/1", "ld/2", "ld/3", "ld/4"}));
  // The column is built for both points from the three nominal powers, with 0 for the fourth
  // terminal that has none. Only terminal 2 at the first point changes: 0.25 MW is 250000 W.
  EXPECT_EQ(std::get<operating::DenseStorage>(loads->storage).values,
            (std::vector<double>{1000, 250000, 3000, 0, 1000, 2000, 3000, 0}));
  EXPECT_EQ(point.network.tables().loads[0].p_nom[1], 2000);  // the network is not written
  // The test still holds the first table, and its switch value stays 0.0 because the update wrote
  // to a copy.
  EXPECT_EQ(std::get<operating::DenseStorage>((*table)["switch_closed"].storage).values[0], 0.0);

  // The network type decides which fields exist: a multiconductor point takes switch states but no
  // branch service status.
  std::vector<OperatingPointUpdate> svc = {flag(K::branch_in_service, "branch", "l1", false)};
  EXPECT_EQ(failure(apply_multiconductor_operating_point_updates(point, svc)),
            "VALIDATE.UPDATE.FIELD_UNSUPPORTED OperatingPoint<MulticonductorNetwork> does not "
            "define branch service status");
  // The column exists since the first batch and the next update names terminal 3. A NaN default at
  // terminal 1 still refuses it, so the defaults are checked as a whole.
  point.network.tables_mut().loads[0].p_nom[0] = std::nan("");
  std::vector<OperatingPointUpdate> again = {load_p("ld", 1, "3")};
  EXPECT_EQ(failure(apply_multiconductor_operating_point_updates(point, again)),
            "BUILD.OPERATING_POINT.SHAPE_MISMATCH load_active_power defaults do not align with the "
            "component terminals");
}

TEST(UpdateInstances, RebuildFailureKeepsTheInstance) {
  auto inst = instance::new_ac_opf_instance(sample());
  ASSERT_TRUE(inst.ok()) << failure(inst);
  instance::AcOpfInstance held = *inst;
  // Kept so that the network can later be compared with its state before the failed edit.
  const BalancedNetwork before = held.network;
  // Each update is valid for the network alone. The refusal comes from the problem's own rule,
  // since G1 is the only generator and the batch switches it off.
  std::vector<CalculationUpdate> off = {{OperatingPointUpdate{load_p("L1", 11)}},
                                        {flag(K::generator_in_service, "generator", "G1", false)}};
  EXPECT_EQ(failure(edit_ac_opf_instance(held, off)),
            "BUILD.INSTANCE.NO_GENERATORS the network has no in service generator for the problem "
            "to dispatch");
  // The load update is dropped too, so the instance keeps the very network body it had.
  EXPECT_TRUE(held.network.same_body(before));

  // One batch may mix operating point updates with network updates. Both kinds are counted in the
  // same report.
  std::vector<CalculationUpdate> fine = {
      {OperatingPointUpdate{load_p("L1", 11)}},
      {NetworkUpdate{cid("branch", "B12"), {250.0, PowerUnit::mega}, {}}}};
  auto r = edit_ac_opf_instance(held, fine);
  ASSERT_TRUE(r.ok()) << failure(r);
  EXPECT_EQ(r->changes.size(), 2u);
  EXPECT_EQ((*held.network->loads)[0].p, 11.0);
  EXPECT_EQ((*held.network->branches)[0].rate_a, 250.0);
  // The earlier copy keeps 10 MW, so a successful edit does not write through shared storage.
  EXPECT_EQ((*before->loads)[0].p, 10.0);
  // An empty batch is accepted.
  EXPECT_TRUE(edit_ac_opf_instance(held, {}).ok());

  auto mc = instance::new_mc_ac_pf_instance(dist_fixtures::four_wire_feeder());
  ASSERT_TRUE(mc.ok()) << failure(mc);
  std::vector<CalculationUpdate> mcb = {{OperatingPointUpdate{load_p("ld", 0.5, "1")}}};
  auto mr = edit_mc_ac_pf_instance(*mc, mcb);
  ASSERT_TRUE(mr.ok()) << failure(mr);
  // 0.5 MW is stored as 5e5 W at the first terminal, the same conversion as when a network is
  // updated directly.
  EXPECT_EQ(mc->network.tables().loads[0].p_nom[0], 5e5);
  // Multiconductor transformers have a tap per winding, so an update that names no winding is
  // refused as a field.
  std::vector<CalculationUpdate> tap = {
      {number(K::transformer_tap_ratio, "transformer", "t", 1.0)}};
  EXPECT_EQ(failure(edit_mc_ac_pf_instance(*mc, tap)),
            "VALIDATE.UPDATE.FIELD_UNSUPPORTED MulticonductorNetwork does not define one "
            "transformer tap ratio without a winding number");
}

}  // namespace
}  // namespace kelvane::prob::update
