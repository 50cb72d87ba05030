/*
 * Checks the unit commitment instance, the solution tables attached to it, and the conversions to
 * and from per-interval arrays. An instance is built from a network and a set of inputs whose ids
 * must match network uids. A solution is then tested against the counts that instance states, and
 * its tables are read back as one row per component. Several tests plant two faults at once, so
 * the expected message also fixes the order of the checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "prob/formats/goc3/output_rows.hpp"
#include "prob/instance/instances.hpp"
#include "prob/solution/solutions.hpp"

namespace kelvane::prob {
namespace {

using tx::network::BalancedNetwork;
using tx::network::ComponentId;

template <class R>
std::string failure(const R& r) {
  if (r.ok()) return "ok";
  return std::string(r.error().code()) + " " + r.error().principal()->message();
}

// Messages print such an id as type, slash, local part. The result is dereferenced unchecked, so
// both parts must be acceptable to the check.
ComponentId id(const char* type, const char* local) {
  return *ComponentId::checked(type, local);
}

// Buses b1,b2; load L1; generators G1,G2; shunt S1; branches A (line) and
// T1 (transformer); HVDC link H1.
BalancedNetwork network() {
  BalancedNetwork net;
  auto& body = net.make_mut();
  for (const char* uid : {"b1", "b2"}) {
    tx::network::Bus b;
    // The size is read before the push, so the buses get numbers 1 and 2. Bus `b2` therefore has a
    // number that differs from its uid, which a reserve zone case relies on.
    b.id = body.buses->size() + 1;
    b.uid = uid;
    body.buses.mut().push_back(b);
  }
  tx::network::Load l;
  l.uid = "L1";
  body.loads.mut().push_back(l);
  for (const char* uid : {"G1", "G2"}) {
    tx::network::Generator g;
    g.uid = uid;
    body.generators.mut().push_back(g);
  }
  tx::network::Shunt s;
  s.uid = "S1";
  body.shunts.mut().push_back(s);
  // Both entries go into the same table and nothing set here marks `T1` as a transformer. That
  // distinction comes from the id types in the inputs.
  for (const char* uid : {"A", "T1"}) {
    tx::network::Branch br;
    br.uid = uid;
    body.branches.mut().push_back(br);
  }
  tx::network::Hvdc h;
  h.uid = "H1";
  body.hvdc.mut().push_back(h);
  return net;
}

// The initializer is positional, so a change to the field order of the struct must be mirrored
// here. The consumer flag has to agree with the id type: false for a generator, true for a load.
scuc::ScucDevice device(ComponentId who, bool consumer, std::size_t periods) {
  scuc::ScucDevice d{std::move(who), consumer, 0,  0, {}, 0, {}, {}, {}, 0, 0, {}, {},
                     false,          {},       {}, {}};
  d.periods.resize(periods);
  return d;
}

// Leaves the ramping requirements empty. A caller must give both one value per interval before the
// zone can pass the length check.
scuc::ScucActiveReserveZone active_zone(ComponentId who) {
  return {std::move(who), {}, 0, 0, 0, 0, {}, {}, 0, 0, 0, 0, 0, 0};
}

// A valid two-interval input set.
scuc::ScucInputs inputs() {
  scuc::ScucInputs in;
  in.interval_durations = {1.0, 0.5};
  in.devices = {device(id("generator", "G1"), false, 2), device(id("load", "L1"), true, 2)};
  in.shunts = {{id("shunt", "S1")}};
  // The id types matter beyond matching: the solution test finds one line and one transformer
  // although the network table holds two alike branches.
  in.branch_switching_costs = {{id("branch", "A")}, {id("transformer", "T1")}, {id("hvdc", "H1")}};
  return in;
}

TEST(AcScucInstance, ChecksInOrder) {
  using In = scuc::ScucInputs;
  struct Case {
    const char* what;
    // A plain function pointer, so the edits must be lambdas without captures.
    void (*edit)(In&);
    const char* expect;
  };
  // Each failing case expects the first fault met. The empty horizon is reported although the
  // devices still carry 2 periods, so the horizon is tested before them. Likewise the device
  // `nope` with 3 periods fails on its count before its missing component is noticed.
  const Case cases[] = {
      {"valid", [](In&) {}, "ok"},
      {"zero duration",
       [](In& in) {
         in.interval_durations = {1.0, 0.0};
         in.devices.clear();
       },
       "the AC SCUC horizon must contain positive finite interval durations"},
      {"NaN duration", [](In& in) { in.interval_durations[0] = std::nan(""); },
       "the AC SCUC horizon must contain positive finite interval durations"},
      {"empty horizon", [](In& in) { in.interval_durations.clear(); },
       "the AC SCUC horizon must contain positive finite interval durations"},
      {"subnormal passes",
       [](In& in) { in.interval_durations[1] = std::numeric_limits<double>::denorm_min(); }, "ok"},
      {"periods before component",
       [](In& in) { in.devices[0] = device(id("generator", "nope"), false, 3); },
       "device generator/nope has 3 intervals; expected 2"},
      {"producer on a load", [](In& in) { in.devices[0] = device(id("load", "L1"), false, 2); },
       "device load/L1 has no matching component in the balanced network"},
      {"repeated device", [](In& in) { in.devices.push_back(in.devices[0]); },
       "component identity generator/G1 is repeated"},
      {"shunt id reused by a zone",
       [](In& in) {
         auto z = active_zone(id("shunt", "S1"));
         // Both requirements have the right length, leaving the reused id as the fault. Uniqueness
         // spans kinds: a zone may not take the id of a shunt.
         z.ramping_up_requirement = z.ramping_down_requirement = {0, 0};
         in.active_reserve_zones.push_back(z);
       },
       "component identity shunt/S1 is repeated"},
      {"shunt type", [](In& in) { in.shunts[0].id = id("Shunt", "S1"); },
       "shunt Shunt/S1 has no matching component in the balanced network"},
      {"transformer control names a branch by its other type",
       [](In& in) {
         // Either type name finds `T1` in the branch table, and naming it twice is accepted:
         // transformer controls are not held to the uniqueness rule for devices, shunts and zones.
         in.transformer_controls = {{id("branch", "T1")}, {id("branch", "T1")}};
       },
       "ok"},
      {"switching cost of an unknown branch",
       [](In& in) { in.branch_switching_costs = {{id("branch", "Z")}}; },
       "branch/Z has no matching branch in the balanced network"},
      {"zone requirement length",
       [](In& in) {
         auto z = active_zone(id("zone", "z"));
         z.ramping_up_requirement = {0, 0};
         // One value for two intervals. The upward requirement is correct, so the message must
         // name the downward one.
         z.ramping_down_requirement = {0};
         in.active_reserve_zones.push_back(z);
       },
       "zone/z ramping down requirement has 1 intervals; expected 2"},
      {"zone bus by uid, not by number",
       [](In& in) {
         scuc::ScucReactiveReserveZone z{id("qzone", "z"), {}, {}, {}, 0, 0};
         z.reactive_up_requirement = z.reactive_down_requirement = {0, 0};
         // The first entry matches by uid. The second uses the number of that same bus and is
         // refused.
         z.buses = {id("bus", "b2"), id("bus", "2")};
         in.reactive_reserve_zones.push_back(z);
       },
       "reserve zone bus bus/2 has no matching bus in the balanced network"},
      {"empty contingency",
       [](In& in) {
         in.contingencies.push_back({id("contingency", "c"), {}});
       },
       "contingency contingency/c contains no component"},
      {"contingency of a generator",
       [](In& in) {
         in.contingencies.push_back(
             {id("contingency", "c"), {id("hvdc", "H1"), id("generator", "G1")}});
       },
       "generator/G1 has no matching branch in the balanced network"},
  };
  for (const auto& c : cases) {
    // Every case starts from fresh valid inputs, so edits cannot leak from one case to the next.
    auto in = inputs();
    c.edit(in);
    auto r = instance::new_ac_scuc_instance(network(), std::move(in));
    std::string expect = c.expect;
    // The failing cases share one error code, so the table lists just the message.
    if (expect != "ok") expect = "BUILD.INSTANCE.SHAPE_MISMATCH " + expect;
    EXPECT_EQ(failure(r), expect) << c.what;
  }
  // Elements without uids never match.
  BalancedNetwork bare;
  bare.make_mut().generators.mut().resize(1);
  EXPECT_EQ(failure(instance::new_ac_scuc_instance(bare, inputs())),
            "BUILD.INSTANCE.SHAPE_MISMATCH device generator/G1 has no matching component in the "
            "balanced network");
}

// Uses EXPECT because the fatal ASSERT macros need a function returning void. The shared pointer
// lets a later test check that a solution holds this very instance.
std::shared_ptr<const instance::AcScucInstance> scuc_instance() {
  auto r = instance::new_ac_scuc_instance(network(), inputs());
  EXPECT_TRUE(r.ok()) << failure(r);
  return std::make_shared<const instance::AcScucInstance>(std::move(*r));
}

TEST(AcScucSolution, TablesAreTestedNetworkFirst) {
  using solution::Termination;
  auto inst =
      scuc_instance();  // 2 intervals, 2 buses, 1 shunt, 1 line, 1 transformer, 1 dc, 2 devices
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Takes both sets by value, so moving them into the constructor leaves the caller's tables
  // intact for the next edit.
  auto run = [&](scuc::ScucNetworkOutputs n, scuc::ScucDeviceOutputs d) {
    return failure(solution::new_ac_scuc_solution(inst, Termination::converged, std::move(n),
                                                  std::move(d), std::nullopt));
  };
  // A table without rows counts as not supplied, so a solution may carry none at all.
  EXPECT_EQ(run({}, {}), "ok");

  scuc::ScucNetworkOutputs n;
  n.bus_vm = {{1.0, 1.0}};
  scuc::ScucDeviceOutputs d;
  // Both tables are one row short of the 2 intervals. The bus message wins, which shows that
  // network tables are tested before device tables.
  d.on_status = {{1}};
  EXPECT_EQ(run(n, d),
            "BUILD.SOLUTION.SHAPE_MISMATCH bus vm carries 1 time rows; the instance states 2 "
            "intervals");
  n.bus_vm = {{1.0, 1.0}, {1.0, 1.0}};
  EXPECT_EQ(run(n, d),
            "BUILD.SOLUTION.SHAPE_MISMATCH device on status carries 1 time rows; the instance "
            "states 2 intervals");
  n.bus_va = {{0.0, 0.0}, {0.0, 0.0, 0.0}};
  // The NaN sits in row 0 and the extra value in row 1, yet the length is reported: the whole
  // shape of a table is settled before its values are examined.
  n.bus_va[0][1] = nan;
  EXPECT_EQ(run(n, {}),
            "BUILD.SOLUTION.SHAPE_MISMATCH bus va time row 1 carries 3 values; the instance "
            "states 2 components");
  n.bus_va[1].pop_back();
  EXPECT_EQ(run(n, {}), "BUILD.SOLUTION.SHAPE_MISMATCH bus va[0][1] is not finite: NaN");
  n.bus_va[0][1] = 0.0;
  n.shunt_step = {{1, 2}, {3, 4}};
  EXPECT_EQ(run(n, {}),
            "BUILD.SOLUTION.SHAPE_MISMATCH shunt step time row 0 carries 2 values; the instance "
            "states 1 components");
  n.shunt_step = {{1}, {3}};
  // One line and one transformer: the "hvdc" entry counts for neither.
  n.ac_line_on_status = {{1}, {0}};
  n.transformer_on_status = {{1}, {1}};
  // Infinities are refused like NaN, and the message gives time row first, then component.
  n.transformer_tm = {{1.0}, {-std::numeric_limits<double>::infinity()}};
  EXPECT_EQ(run(n, {}), "BUILD.SOLUTION.SHAPE_MISMATCH transformer tm[1][0] is not finite: -inf");
  n.transformer_tm = {{1.0}, {1.0}};
  // Two empty rows are not the same as no table. Once rows exist, each needs one value per
  // component, here 1.
  n.dc_line_qdc_to = {{}, {}};
  EXPECT_EQ(run(n, {}),
            "BUILD.SOLUTION.SHAPE_MISMATCH dc line qdc_to time row 0 carries 0 values; the "
            "instance states 1 components");
  n.dc_line_qdc_to = {{0.0}, {0.5}};
  d.on_status = {{1, 0}, {1, 1}};
  d.p_ramp_res_down_offline = {{0.0, 0.0}, {0.0, nan}};
  EXPECT_EQ(run(n, d),
            "BUILD.SOLUTION.SHAPE_MISMATCH device p_ramp_res_down_offline[1][1] is not finite: "
            "NaN");
  // The values differ from cell to cell so that a mix-up of table, row or column would show in the
  // rows read below.
  d.p_ramp_res_down_offline = {{0.0, 0.0}, {0.0, 1.0}};
  d.p_ramp_res_up_offline = {{5.0, 6.0}, {7.0, 8.0}};
  d.p_ramp_res_down_online = {{9.0, 10.0}, {11.0, 12.0}};
  // An infeasible termination does not bar tables or an objective; both are stored as given.
  auto sol = solution::new_ac_scuc_solution(inst, Termination::infeasible, n, d, 4.5);
  ASSERT_TRUE(sol.ok()) << failure(sol);
  EXPECT_EQ(sol->objective, 4.5);
  EXPECT_FALSE(sol->producer);
  // Compares pointers: the solution shares the instance instead of holding a copy.
  EXPECT_EQ(sol->instance, inst);

  // Rows take the values at first + k across time rows.
  namespace g3 = formats::goc3;
  auto uids = g3::device_uids(*inst);
  ASSERT_EQ(uids, (std::vector<std::string_view>{"G1", "L1"}));
  // With first at 0, `L1` is k = 1 and reads column 1 of every time row. The status rows {1, 0}
  // and {1, 1} therefore become {false, true}.
  auto devices = g3::device_output_rows(uids, 0, sol->device_outputs);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[1].uid, "L1");
  EXPECT_EQ(devices[1].on_status, (std::vector<bool>{false, true}));
  EXPECT_EQ(devices[1].p_ramp_res_down_online, (std::vector<double>{10.0, 12.0}));
  EXPECT_EQ(devices[1].p_ramp_res_up_offline, (std::vector<double>{6.0, 8.0}));
  // A table that was not supplied gives an empty series, not zeros.
  EXPECT_TRUE(devices[1].p_on.empty());
  std::vector<std::string_view> buses = {"b2"};
  // The uid list covers just the second bus, so first must be 1 to read its column and not that of
  // `b1`.
  auto bus_rows = g3::bus_output_rows(buses, 1, sol->network_outputs);
  EXPECT_EQ(bus_rows[0].vm, (std::vector<double>{1.0, 1.0}));
  auto shunts = g3::shunt_output_rows(g3::shunt_uids(*inst), 0, sol->network_outputs);
  EXPECT_EQ(shunts[0].step, (std::vector<std::int64_t>{1, 3}));
  std::vector<std::string_view> lines = {"A"};
  EXPECT_EQ(g3::ac_line_output_rows(lines, 0, sol->network_outputs)[0].on_status,
            (std::vector<bool>{true, false}));
  EXPECT_EQ(g3::dc_line_output_rows(std::vector<std::string_view>{"H1"}, 0, sol->network_outputs)[0]
                .qdc_to,
            (std::vector<double>{0.0, 0.5}));
}

TEST(AcScucSolution, DevicePeriods) {
  namespace pj = formats::goc3;
  const bool lb[] = {false, true, false}, ub[] = {true, true, true};
  const double p[] = {1, 2, 3}, q[] = {4, 5, 6};
  const std::vector<scuc::ScucEnergyCostBlock> cost[] = {{{1, 2}}, {}, {{3, 4}, {5, 6}}};
  // The arrays are matched by position. Among the ten reserve costs after the energy blocks, the
  // sixth and tenth use q and the rest p, so the checks below catch a slip between neighbours.
  pj::DevicePeriodArrays a{lb, ub, p, p, q, q, cost, p, p, p, p, p, q, p, p, p, q};
  // The first two arguments are a half-open range: 2 to 2 is empty, and a reversed 3 to 1 is empty
  // too, not an error.
  EXPECT_TRUE(pj::device_periods(2, 2, a).empty());
  EXPECT_TRUE(pj::device_periods(3, 1, a).empty());
  // Covers indices 1 and 2, so the first period takes its lower status bound from index 1, which
  // is true, and the second takes the two cost blocks at index 2.
  auto periods = pj::device_periods(1, 3, a);
  ASSERT_EQ(periods.size(), 2u);
  EXPECT_TRUE(periods[0].on_status_min);
  EXPECT_EQ(periods[1].energy_cost_blocks.size(), 2u);
  EXPECT_EQ(periods[1].reserve_costs.ramping_down_online, 6.0);
  EXPECT_EQ(periods[1].reserve_costs.reactive_down, 6.0);
  EXPECT_EQ(periods[1].reserve_costs.ramping_up_offline, 3.0);
  // Intervals the arrays do not cover are not built.
  EXPECT_EQ(pj::device_periods(0, 9, a).size(), 3u);
}

}  // namespace
}  // namespace kelvane::prob
