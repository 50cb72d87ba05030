/*
 * GoogleTest cases that build small networks in memory, pass them to the instance constructors and
 * compare the outcome with exact error text or values. The small helpers at the top make single
 * elements and assemble them into a network, and a result is flattened to one string so that a
 * success and a refusal can be tested by the same comparison. Later cases feed a built instance
 * into the rebuild functions together with an edited network. These show which parts are carried
 * over, which are derived again and which edits are refused. Row order matters throughout, because
 * expected specifications and point values are matched by position.
 */
#include "prob/instance/instances.hpp"

#include <gtest/gtest.h>

#include <string>

#include "../dist/fixtures.hpp"
#include "tx/network/identity.hpp"

namespace kelvane::prob::instance {
namespace {

using tx::network::BusType;

tx::network::Bus tx_bus(std::uint64_t id, BusType kind, double vm = 1.0, double va = 0.0) {
  tx::network::Bus b;
  b.id = id;
  b.kind = kind;
  b.vm = vm;
  b.va = va;
  return b;
}

// Reactive output is set to half of `pg`, so a test that gives only active power still has a known
// reactive injection. A `pg` of 1.0 yields `qg` 0.5.
tx::network::Generator gen(std::uint64_t at, double vg, double pg = 0.0, bool on = true) {
  tx::network::Generator g;
  g.bus = at;
  g.vg = vg;
  g.pg = pg;
  g.qg = pg / 2;
  g.in_service = on;
  return g;
}

tx::network::Load load(std::uint64_t at, double p, double q, bool on = true) {
  tx::network::Load l;
  l.bus = at;
  l.p = p;
  l.q = q;
  l.in_service = on;
  return l;
}

// Takes the vectors by value and moves them in, so a call with only buses gives a network without
// generators or loads. No ids are assigned here; tests that need stable identities call
// `fill_component_ids` themselves.
BalancedNetwork network(std::vector<tx::network::Bus> buses,
                        std::vector<tx::network::Generator> gens = {},
                        std::vector<tx::network::Load> loads = {}) {
  BalancedNetwork net;
  auto& body = net.make_mut();
  body.buses.mut() = std::move(buses);
  body.generators.mut() = std::move(gens);
  body.loads.mut() = std::move(loads);
  return net;
}

// Joins code and principal message with one space, so a single comparison pins both the rule that
// fired and its wording. The result must carry a principal finding when it is not ok.
template <class R>
std::string failure(const R& r) {
  if (r.ok()) return "ok";
  return std::string(r.error().code()) + " " + r.error().principal()->message();
}

constexpr const char* kNoRef =
    "BUILD.INSTANCE.NO_REFERENCE_BUS the network states no reference "
    "(slack) bus";

TEST(Instances, BalancedConstructorsRequireAReferenceBus) {
  // The empty network has no generators either, yet the OPF constructors must still report the
  // reference bus, which fixes the order of those two checks. The second network shows that a pv
  // bus with a generator does not stand in for a reference.
  for (auto net :
       {network({}), network({tx_bus(1, BusType::pq), tx_bus(2, BusType::pv), tx_bus(3, BusType::isolated)},
                             {gen(2, 1.0)})}) {
    EXPECT_EQ(failure(new_dc_pf_instance(net)), kNoRef);
    EXPECT_EQ(failure(new_ac_pf_instance(net)), kNoRef);
    EXPECT_EQ(failure(new_dc_opf_instance(net)), kNoRef);
    EXPECT_EQ(failure(new_ac_opf_instance(net)), kNoRef);
  }
}

TEST(Instances, VoltageControlConflicts) {
  const std::string tail =
      "; resolve the conflict explicitly before constructing the power flow instance";
  // The rows pin the comparison closely. Of 1.0, 1.05 and 1.1 only the first differing pair is
  // named. 0.0 and -0.0 conflict although `==` calls them equal. With buses listed 1, 3, 2 the
  // report names bus 3, so the search follows bus rows, not generator rows or ids. Setpoints on a
  // pq bus and those of generators out of service do not count.
  struct Case {
    const char* what;
    BalancedNetwork net;
    std::string expected;
  } cases[] = {
      {"equal setpoints",
       network({tx_bus(1, BusType::ref), tx_bus(2, BusType::pv)}, {gen(2, 1.02), gen(2, 1.02)}), "ok"},
      {"pv conflict",
       network({tx_bus(1, BusType::ref), tx_bus(2, BusType::pv)}, {gen(2, 1.02), gen(2, 1.03)}),
       "BUILD.INSTANCE.VOLTAGE_CONTROL_CONFLICT bus 2 has in service generators stating voltage "
       "setpoints 1.02 and 1.03" +
           tail},
      {"first differing only",
       network({tx_bus(7, BusType::ref)}, {gen(7, 1.0), gen(7, 1.05), gen(7, 1.1)}),
       "BUILD.INSTANCE.VOLTAGE_CONTROL_CONFLICT bus 7 has in service generators stating voltage "
       "setpoints 1 and 1.05" +
           tail},
      {"signed zeros",
       network({tx_bus(1, BusType::ref), tx_bus(2, BusType::pv)}, {gen(2, 0.0), gen(2, -0.0)}),
       "BUILD.INSTANCE.VOLTAGE_CONTROL_CONFLICT bus 2 has in service generators stating voltage "
       "setpoints 0 and -0" +
           tail},
      {"pq bus", network({tx_bus(1, BusType::ref), tx_bus(2, BusType::pq)}, {gen(2, 1.0), gen(2, 1.1)}),
       "ok"},
      {"out of service",
       network({tx_bus(1, BusType::ref), tx_bus(2, BusType::pv)}, {gen(2, 1.0), gen(2, 1.1, 0.0, false)}),
       "ok"},
      {"first bus reported",
       network({tx_bus(1, BusType::ref), tx_bus(3, BusType::pv), tx_bus(2, BusType::pv)},
               {gen(2, 1.0), gen(2, 1.1), gen(3, 0.9), gen(3, 0.95)}),
       "BUILD.INSTANCE.VOLTAGE_CONTROL_CONFLICT bus 3 has in service generators stating voltage "
       "setpoints 0.9 and 0.95" +
           tail},
  };
  for (auto& c : cases) EXPECT_EQ(failure(new_ac_pf_instance(c.net)), c.expected) << c.what;
}

TEST(Instances, AcSpecificationsFromInjections) {
  // Each bus exercises one rule. Bus 1 has a generator, bus 2 is pv without one, bus 3 mixes a
  // generator with a load in service and one out of service, bus 4 is isolated and bus 5 has two
  // generators. The generator at 99 matches no bus, so its 50.0 must appear nowhere.
  auto net = network({tx_bus(1, BusType::ref, 1.01, 0.2), tx_bus(2, BusType::pv, 0.98),
                      tx_bus(3, BusType::pq), tx_bus(4, BusType::isolated), tx_bus(5, BusType::pv, 1.0)},
                     {gen(1, 1.04, 10.0), gen(5, 1.03, 4.0), gen(5, 1.03, 2.0), gen(3, 1.2, 1.0),
                      gen(99, 1.0, 50.0)},
                     {load(2, 3.0, 1.0), load(3, 2.0, 0.5), load(3, 9.0, 9.0, false)});
  auto inst = new_ac_pf_instance(net);
  ASSERT_TRUE(inst.ok()) << failure(inst);
  using S = AcBusSpecification;
  // Setpoints come from a generator where a voltage controlled bus has one: 1.04 replaces the 1.01
  // of bus 1, while bus 2 keeps its own 0.98. Injections are generation minus load: bus 3 gets 1.0
  // - 2.0 = -1.0 active and 0.5 - 0.5 = 0 reactive, and bus 5 sums 4.0 + 2.0 = 6.0.
  std::vector<S> expected = {S::make_reference(1.04, 0.2), S::make_pv(-3.0, 0.98),
                             S::make_pq(-1.0, 0.0), S::make_isolated(), S::make_pv(6.0, 1.03)};
  EXPECT_EQ(inst->specifications, expected);
  EXPECT_FALSE(inst->initial_point.has_value());

  auto dc = new_dc_pf_instance(net);
  ASSERT_TRUE(dc.ok());
  using D = DcBusSpecification;
  // The meaning of the number depends on the kind: an angle for the reference, a net active power
  // for an injection. Voltage setpoints and reactive power play no part here.
  std::vector<D> dc_expected = {{D::Kind::Reference, 0.2},
                                {D::Kind::Injection, -3.0},
                                {D::Kind::Injection, -1.0},
                                {D::Kind::Isolated, 0.0},
                                {D::Kind::Injection, 6.0}};
  EXPECT_EQ(dc->bus_specifications, dc_expected);
  EXPECT_EQ(dc->approximation, "series_susceptance");
  // Generators and loads received uids; every element now has one.
  for (const auto& g : *dc->network->generators) EXPECT_TRUE(g.uid.has_value());
}

TEST(Instances, ExplicitSpecificationsAreCountedNotCompared) {
  using S = AcBusSpecification;
  // Neither bus is a reference in the network, so the first check passes only because the given
  // list states one itself. Bus kinds are not held against the specifications.
  auto all_pq = network({tx_bus(1, BusType::pq), tx_bus(2, BusType::pq)});
  EXPECT_EQ(
      failure(check_ac_pf_specifications(all_pq, {S::make_reference(1, 0), S::make_pq(0, 0)})),
      "ok");
  // The single row is a reference, so the row count alone causes this refusal.
  EXPECT_EQ(failure(check_ac_pf_specifications(all_pq, {S::make_reference(1, 0)})),
            "BUILD.INSTANCE.SHAPE_MISMATCH AC power flow specifications carry 1 rows; the network "
            "has 2 buses");
  EXPECT_EQ(failure(check_ac_pf_specifications(all_pq, {S::make_pq(0, 0), S::make_pv(0, 1)})),
            "BUILD.INSTANCE.NO_REFERENCE_BUS the AC power flow specifications state no reference "
            "(slack) bus");
  // Zero rows match zero buses, so the count check passes and the missing reference is what
  // remains to report.
  EXPECT_EQ(failure(check_ac_pf_specifications(network({}), {})),
            "BUILD.INSTANCE.NO_REFERENCE_BUS the AC power flow specifications state no reference "
            "(slack) bus");
}

TEST(Instances, OpfGeneratorsAndObjective) {
  const char* no_gen =
      "BUILD.INSTANCE.NO_GENERATORS the network has no in service generator for the problem to "
      "dispatch";
  // The generator is in service but sits at bus 2, which the network does not have, so it does not
  // count as dispatchable.
  EXPECT_EQ(failure(new_dc_opf_instance(network({tx_bus(1, BusType::ref)}, {gen(2, 1.0)}))), no_gen);
  EXPECT_EQ(
      failure(new_ac_opf_instance(network({tx_bus(1, BusType::ref)}, {gen(1, 1.0, 0.0, false)}))),
      no_gen);

  auto plain = new_ac_opf_instance(network({tx_bus(1, BusType::ref)}, {gen(1, 1.0)}));
  ASSERT_TRUE(plain.ok());
  // Without a generator cost the objective stays empty and the problem is one of feasibility.
  EXPECT_TRUE(plain->objective.terms.empty());
  EXPECT_EQ(plain->constraints, ActiveConstraints{});
  EXPECT_EQ(plain->constraints.thermal_limits.select, ConstraintSelection::Select::all);

  auto costed = gen(1, 1.0);
  // A default-constructed cost is enough, since the term depends on a cost being present.
  costed.cost.emplace();
  auto stray = costed;
  stray.bus = 42;  // at no bus: neither dispatchable nor costed
  // One costed generator at a real bus is enough for the cost term, even next to one without cost.
  // The next network keeps only the stray's cost, and the term disappears.
  auto dc = new_dc_opf_instance(network({tx_bus(1, BusType::ref)}, {stray, gen(1, 1.0), costed}));
  ASSERT_TRUE(dc.ok());
  EXPECT_EQ(dc->objective.terms, std::vector{ObjectiveTerm::network_generator_cost});
  auto dc2 = new_dc_opf_instance(network({tx_bus(1, BusType::ref)}, {stray, gen(1, 1.0)}));
  ASSERT_TRUE(dc2.ok());
  EXPECT_TRUE(dc2->objective.terms.empty());
}

TEST(Instances, NetworkIsSharedWhenIdentitiesArePresent) {
  auto net = network({tx_bus(1, BusType::ref)}, {gen(1, 1.0)});
  // With ids already present the constructor has nothing to fill in, so the instance can share the
  // caller's body instead of holding a changed copy. Leaving out this call would defeat the
  // `same_body` check.
  tx::network::fill_component_ids(net);
  auto inst = new_dc_opf_instance(net);
  ASSERT_TRUE(inst.ok());
  EXPECT_TRUE(inst->network.same_body(net));
}

TEST(Instances, Multiconductor) {
  auto feeder = dist_fixtures::four_wire_feeder();
  auto opf = new_mc_ac_opf_instance(feeder);
  ASSERT_TRUE(opf.ok()) << failure(opf);
  EXPECT_EQ(opf->objective.terms, std::vector{ObjectiveTerm::active_power_dispatch_cost});
  EXPECT_EQ(opf->constraints, MulticonductorActiveConstraints{});
  EXPECT_TRUE(new_mc_ac_pf_instance(feeder).ok());

  auto no_source = feeder;
  // The copy is edited, so the original feeder can still be used for the successful builds.
  no_source.tables_mut().sources.clear();
  const char* expected =
      "BUILD.INSTANCE.SHAPE_MISMATCH the multiconductor network states no "
      "voltage source to anchor the calculation";
  EXPECT_EQ(failure(new_mc_ac_pf_instance(no_source)), expected);
  EXPECT_EQ(failure(new_mc_ac_opf_instance(no_source)), expected);

  // Readiness is checked before the sources.
  auto unready = no_source;
  // This network now lacks both line codes and sources, so the returned code reveals which check
  // runs first.
  unready.tables_mut().linecodes.clear();
  EXPECT_EQ(new_mc_ac_pf_instance(unready).error().code(), "BUILD.DIST.ELECTRICAL_INCOMPLETE");
  // A rebuild applies the same source check as a fresh build, so a valid earlier instance does not
  // help. `opf` is moved from here and must not be used afterwards.
  EXPECT_EQ(failure(rebuild_mc_ac_opf_instance(std::move(*opf), no_source)), expected);
}

// Builds an operating point with one dense column. `values` must follow the identity order that
// `identity_layout` gives for the quantity, one value per element, and the quantity must be one it
// can lay out, since its result is dereferenced.
operating::BalancedOperatingPoint point_over(const BalancedNetwork& net, std::string quantity,
                                             std::vector<double> values) {
  auto layout = operating::balanced::identity_layout(net, quantity);
  EXPECT_TRUE(layout.ok());
  operating::QuantityTable table;
  table.emplace(quantity, operating::QuantityColumn{std::move(*layout),
                                                    operating::DenseStorage{std::move(values)}});
  operating::BalancedOperatingPoint p;
  p.network = net;
  p.quantities = std::make_shared<const operating::QuantityTable>(std::move(table));
  return p;
}

TEST(Instances, RebuildsCarryOverAndRebind) {
  auto net = network({tx_bus(1, BusType::ref), tx_bus(2, BusType::pv)}, {gen(1, 1.0), gen(2, 1.0)},
                     {load(2, 1.0, 0.0)});
  // Ids are filled before any copy is made, so the edited networks and the point's column refer to
  // the same identities.
  tx::network::fill_component_ids(net);

  auto dc = new_dc_pf_instance(net);
  ASSERT_TRUE(dc.ok());
  dc->approximation = std::string(kReactanceOnly);
  dc->initial_point = point_over(net, "generator_active_power", {1.0, 2.0});
  auto edited = net;
  edited.make_mut().loads.mut()[0].p = 5.0;
  auto rebuilt = rebuild_dc_pf_instance(std::move(*dc), edited);
  ASSERT_TRUE(rebuilt.ok()) << failure(rebuilt);
  EXPECT_EQ(rebuilt->approximation, "reactance_only");
  // The specification is derived from the edited load: bus 2 generates 0 and now draws 5.0, giving
  // -5.0. The approximation, in contrast, is carried over from the old instance.
  EXPECT_EQ(rebuilt->bus_specifications[1].value, -5.0);
  ASSERT_TRUE(rebuilt->initial_point.has_value());
  // The point must refer to the rebuilt instance's network, not to the one it was created over.
  // Its values stay as they were.
  EXPECT_TRUE(rebuilt->initial_point->network.same_body(rebuilt->network));
  EXPECT_EQ(rebuilt->initial_point->column("generator_active_power")->value_at(0, 1), 2.0);

  // Reordered generators change the identity order of the point's column.
  auto reordered = net;
  auto& gens = reordered.make_mut().generators.mut();
  std::swap(gens[0], gens[1]);
  auto opf = new_ac_opf_instance(net);
  ASSERT_TRUE(opf.ok());
  // These generators have no cost, so a fresh build would give an empty objective. Finding this
  // term after the rebuild proves that it was carried over.
  opf->objective.terms = {ObjectiveTerm::active_power_dispatch_cost};
  auto kept = rebuild_ac_opf_instance(*opf, edited);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->objective.terms, opf->objective.terms);
  EXPECT_TRUE(kept->network.same_body(edited));
  // The point is added only after the successful rebuild above. Swapping the generators leaves the
  // count at two, so the refusal has to come from comparing identities in order.
  opf->initial_point = point_over(net, "generator_active_power", {1.0, 2.0});
  EXPECT_EQ(failure(rebuild_ac_opf_instance(std::move(*opf), reordered)),
            "BUILD.OPERATING_POINT.SHAPE_MISMATCH generator_active_power: edited network changes "
            "the initial point's element identity order");

  // Stored specifications give way to derived ones.
  auto stored = check_ac_pf_specifications(
      net, {AcBusSpecification::make_reference(1, 0), AcBusSpecification::make_pq(7, 7)});
  ASSERT_TRUE(stored.ok());
  auto ac = rebuild_ac_pf_instance(std::move(*stored), edited);
  ASSERT_TRUE(ac.ok());
  // The stored pq row of 7 and 7 is dropped. Bus 2 is pv in the network, so it gets -5.0 from the
  // load and 1.0 from its generator's setpoint.
  EXPECT_EQ(ac->specifications[1], AcBusSpecification::make_pv(-5.0, 1.0));
}

TEST(Instances, MulticonductorRebindNamesComponents) {
  auto feeder = dist_fixtures::four_wire_feeder();
  auto opf = new_mc_ac_opf_instance(feeder);
  ASSERT_TRUE(opf.ok());
  auto layout = operating::multiconductor::identity_layout(feeder, "load_active_power");
  ASSERT_TRUE(layout.ok());
  // An identity is the load's name plus a position counted from 1, so renaming the load changes
  // all four.
  EXPECT_EQ(layout->identities, (std::vector<std::string>{"ld/1", "ld/2", "ld/3", "ld/4"}));
  operating::QuantityTable table;
  table.emplace(
      "load_active_power",
      operating::QuantityColumn{std::move(*layout), operating::DenseStorage{{1, 2, 3, 4}}});
  opf->initial_point.emplace();
  opf->initial_point->network = feeder;
  opf->initial_point->quantities = std::make_shared<const operating::QuantityTable>(table);
  auto edited = feeder;
  // Only the name changes, while the number of values stays at four. The rebuild must therefore
  // compare names, or the old values would be attached to a differently named load.
  edited.tables_mut().loads[0].name = "ld2";
  auto r = rebuild_mc_ac_opf_instance(std::move(*opf), edited);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().principal()->message(),
            "load_active_power: edited network changes the initial point's component identity "
            "order");
}

}  // namespace
}  // namespace kelvane::prob::instance
