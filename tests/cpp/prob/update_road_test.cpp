/*
 * Runs update batches and bus load allocations against modules and checks the resulting value,
 * history entry, producer and refusal text. An apply call returns either an Outcome holding a new
 * module, an Error or a Refusal, and the source module must keep its old values. History matters
 * throughout: a changing batch adds one entry under an unused identity, while a batch that changes
 * nothing adds none.
 */
#include "kelvane/update/road.hpp"

#include <gtest/gtest.h>

#include <string>

#include "../dist/fixtures.hpp"
#include "core/module/record_checks.hpp"
#include "prob/value/module_ops.hpp"

namespace kelvane::update {
namespace {

using prob::update::ActivePower;
using prob::update::OperatingPointKind;
using prob::update::PowerUnit;
using tx::network::ComponentId;

// Bus 1 is the reference and bus 2 carries the only load, L, at 5. The tests rely on that 5 to
// build batches that change nothing.
tx::network::BalancedNetwork small() {
  tx::network::BalancedNetwork net;
  auto& b = net.make_mut();
  for (std::uint64_t id : {1, 2}) {
    tx::network::Bus bus;
    bus.id = id;
    bus.kind = id == 1 ? tx::network::BusType::ref : tx::network::BusType::pq;
    b.buses.mut().push_back(bus);
  }
  tx::network::Load l;
  l.bus = 2;
  l.p = 5;
  l.uid = "L";
  b.loads.mut() = {l};
  return net;
}

// Mega units match the scale of the stored load, so set_load(5) on small() is a batch without
// effect.
UpdateBatch set_load(double mw) {
  return std::vector<OperatingPointUpdate>{{OperatingPointKind::load_active_power,
                                            *ComponentId::checked("load", "L"),
                                            ActivePower{mw, PowerUnit::mega}, std::nullopt}};
}

core::module::HistoryEntry entry(std::string id) {
  return *core::module::check_history_operation_name(*core::module::check_history_id_str(id),
                                                     core::module::HistoryKind::Edit, "x");
}

// Returns a reference into r, so the result must be kept in a named variable for as long as the
// Outcome is read. ADD_FAILURE does not stop the test; std::get then throws if r holds another
// alternative.
const Outcome& ok(const ApplyResult& r) {
  if (const auto* e = std::get_if<core::error::Error>(&r))
    ADD_FAILURE() << e->code() << " " << e->principal()->message();
  return std::get<Outcome>(r);
}

TEST(UpdateRoad, HistoryIdentitiesAndUnchangedBatches) {
  Module m = Module::new_module(ModuleValue(small()));
  // Taking the plain name and suffix 3 leaves a gap, so the next identities must be 2 and then 4.
  ASSERT_TRUE(core::module::push_history_entry(m, entry("apply-updates")).ok());
  ASSERT_TRUE(core::module::push_history_entry(m, entry("apply-updates-3")).ok());
  // A non-default producer shows whether it is kept or reset: the unchanged batch keeps it, the
  // changing one puts back a default Producer.
  m.records.producer.name = "reader";

  // Nothing changed: nothing recorded, no identity consumed.
  ApplyResult unchanged = apply_updates_core(m, set_load(5));
  const Outcome& same = ok(unchanged);
  EXPECT_TRUE(same.report.changes.empty());
  EXPECT_EQ(same.module.records.history.size(), 2u);
  EXPECT_EQ(same.module.records.producer.name, "reader");

  ApplyResult first = apply_updates_core(m, set_load(6));
  const Outcome& o = ok(first);
  ASSERT_EQ(o.module.records.history.size(), 3u);
  const auto& h = o.module.records.history.back();
  EXPECT_EQ(h.id.view(), "apply-updates-2");
  EXPECT_EQ(h.name, "apply_updates");
  EXPECT_EQ(h.parameters.size(), 3u);
  EXPECT_EQ(o.module.records.producer, core::module::Producer{});
  // The edit lands in the outcome's module only; the source still reads 5.
  EXPECT_EQ((*m.value.get<tx::network::BalancedNetwork>()->loads)[0].p, 5.0);
  EXPECT_EQ((*o.module.value.get<tx::network::BalancedNetwork>()->loads)[0].p, 6.0);
  // Starts from the first outcome, whose history already holds the plain name, 2 and 3, so the
  // search goes on to 4.
  ApplyResult second = apply_updates_core(o.module, set_load(7));
  EXPECT_EQ(ok(second).module.records.history.back().id.view(), "apply-updates-4");

  // Kind refusals name the full type.
  Module point = Module::new_module(ModuleValue(prob::operating::BalancedOperatingPoint{}));
  // The batch is empty, yet it is refused: the kind of update is matched against the module's
  // value even when there is nothing to apply.
  auto refused = apply_updates_core(point, UpdateBatch(std::vector<NetworkUpdate>{}));
  ASSERT_TRUE(std::holds_alternative<Refusal>(refused));
  EXPECT_EQ(std::get<Refusal>(refused).message,
            "NetworkUpdate cannot be applied to kelvane.OperatingPoint<kelvane.BalancedNetwork>");
}

TEST(UpdateRoad, FullHistoryRefusesOnlyChangingBatches) {
  Module m = Module::new_module(ModuleValue(small()));
  // Fills the history exactly to its limit, so the last push must still succeed and the next entry
  // cannot fit.
  for (int i = 0; i < 65536; ++i)
    ASSERT_TRUE(core::module::push_history_entry(m, entry("h" + std::to_string(i))).ok());
  // The load is already 5, so no entry is needed and the full history does not matter.
  EXPECT_TRUE(std::holds_alternative<Outcome>(apply_updates_core(m, set_load(5))));
  auto r = apply_updates_core(m, set_load(9));
  ASSERT_TRUE(std::holds_alternative<core::error::Error>(r));
  EXPECT_EQ(std::get<core::error::Error>(r).principal()->message(),
            "the module already holds the maximum 65536 history entries");
  EXPECT_EQ((*m.value.get<tx::network::BalancedNetwork>()->loads)[0].p, 5.0);
}

TEST(UpdateRoad, MulticonductorInstanceAndAllocation) {
  auto inst = prob::instance::new_mc_ac_opf_instance(dist_fixtures::four_wire_feeder());
  ASSERT_TRUE(inst.ok());
  Module m = Module::new_module(ModuleValue(std::move(inst).value()));
  // Terminal "4" selects index 3 of s_max, and 1 mega is stored as 1e6, since this network keeps
  // the rating in base units.
  std::vector<CalculationUpdate> batch = {{NetworkUpdate{
      *ComponentId::checked("line", "l1"), {1.0, PowerUnit::mega}, std::string("4")}}};
  ApplyResult applied = apply_updates_core(m, UpdateBatch(batch));
  const Outcome& o = ok(applied);
  EXPECT_EQ(o.module.records.history.back().id.view(), "apply-updates");
  const auto& edited = o.module.value.get<prob::instance::McAcOpfInstance>();
  EXPECT_EQ((*edited.network.tables().lines[0].s_max)[3], 1e6);

  auto refused =
      apply_bus_load_active_power(m, 1, ActivePower{1, PowerUnit::mega}, Allocation::equal);
  ASSERT_TRUE(std::holds_alternative<Refusal>(refused));
  EXPECT_EQ(std::get<Refusal>(refused).message,
            "a bus load allocation requires a balanced power flow or optimal power flow "
            "instance; received kelvane.McAcOpfInstance");

  // Shares: (w / sum) x T, the last max(T - assigned, 0).
  auto net = small();
  auto& loads = net.make_mut().loads.mut();
  loads[0].p = 10;
  // Both copies are taken after p became 10, so L3 keeps 10 while out of service. They are also
  // made before push_back, which may move the elements.
  tx::network::Load l2 = loads[0], l3 = loads[0];
  l2.uid = "L2";
  l2.p = 30;
  l3.uid = "L3";
  l3.in_service = false;
  loads.push_back(l2);
  loads.push_back(l3);
  auto dc = prob::instance::new_dc_pf_instance(net);
  ASSERT_TRUE(dc.ok());
  Module dm = Module::new_module(ModuleValue(std::move(dc).value()));
  // 20e6 base units are 20 MW. The in-service weights are 10 and 30, so L gets 10 / 40 x 20 = 5
  // and L2, the last, gets 20 - 5 = 15. L3 takes no share and stays at 10.
  ApplyResult allocated = apply_bus_load_active_power(
      dm, 2, ActivePower{20e6, PowerUnit::base}, Allocation::proportional_to_current_active_power);
  const Outcome& a = ok(allocated);
  const auto& shared = *a.module.value.get<prob::instance::DcPfInstance>().network->loads;
  EXPECT_EQ(shared[0].p, 5.0);
  EXPECT_EQ(shared[1].p, 15.0);
  EXPECT_EQ(shared[2].p, 10.0);
  // Bus 1 exists but has no load. That comes back as an Error, whereas the wrong instance type
  // above gives a Refusal.
  auto none =
      apply_bus_load_active_power(dm, 1, ActivePower{1, PowerUnit::mega}, Allocation::equal);
  ASSERT_TRUE(std::holds_alternative<core::error::Error>(none));
  EXPECT_EQ(std::get<core::error::Error>(none).principal()->message(),
            "bus `1` has no in service load to receive active demand");
}

}  // namespace
}  // namespace kelvane::update
