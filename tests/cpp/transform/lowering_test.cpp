#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

#include "core/diagnostic/codes.hpp"
#include "core/module/module.hpp"
#include "core/module/record_checks.hpp"
#include "core/num/format.hpp"
#include "kelvane/transform/lowering.hpp"
#include "lowering_fixtures.hpp"

namespace {

namespace tr = kelvane::transform;
namespace tn = kelvane::tx::network;
namespace codes = kelvane::core::diagnostic::codes;
using namespace lowering_fixtures;
using kelvane::Module;
using kelvane::ModuleValue;

tr::LoweredNetwork lowered(MulticonductorNetworkTables t, double base = 100.0) {
  auto r = tr::lower_network_to_balanced(MulticonductorNetwork(std::move(t)), base);
  if (auto* refusal = std::get_if<tr::LoweringRefusal>(&r)) {
    std::string s;
    for (const auto& f : refusal->findings) s += std::string(f.code()) + " " + f.message() + "\n";
    ADD_FAILURE() << s;
    std::abort();
  }
  return std::get<tr::LoweredNetwork>(std::move(r));
}

tr::LoweringRefusal refused(MulticonductorNetworkTables t) {
  auto r = tr::lower_network_to_balanced(MulticonductorNetwork(std::move(t)), 100.0);
  EXPECT_TRUE(std::holds_alternative<tr::LoweringRefusal>(r));
  if (!std::holds_alternative<tr::LoweringRefusal>(r)) std::abort();
  return std::get<tr::LoweringRefusal>(std::move(r));
}

bool has(const std::vector<std::string>& notes, const std::string& note) {
  return std::find(notes.begin(), notes.end(), note) != notes.end();
}

TEST(Lowering, WyeDeltaFeederEndToEnd) {
  const auto out = lowered(wye_delta_feeder());
  const auto& net = out.network;
  EXPECT_EQ(net->name, "wd");
  EXPECT_EQ(net->base_mva, 100.0);
  ASSERT_EQ(net->buses->size(), 4u);
  const double vb0 = 7200.0 * std::sqrt(3.0);
  const auto& buses = *net->buses;
  EXPECT_EQ(buses[0].id, 1u);
  EXPECT_EQ(buses[0].kind, tn::BusType::ref);
  EXPECT_NEAR(buses[0].vm, 1.0, 1e-15);
  EXPECT_NEAR(buses[0].va, 0.0, 1e-12);
  EXPECT_NEAR(buses[0].base_kv, vb0 / 1000.0, 1e-9);
  EXPECT_EQ(buses[3].id, 4u);
  EXPECT_EQ(buses[3].kind, tn::BusType::pq);
  EXPECT_DOUBLE_EQ(buses[2].base_kv, 4.16);  // carried across T1 by its winding rating
  EXPECT_EQ(buses[3].name, "b3");
  EXPECT_EQ(buses[3].extras.at("multiconductor_bus_id").as_string(), "b3");
  EXPECT_EQ(buses[3].vmin, 0.9);

  ASSERT_EQ(net->branches->size(), 3u);  // L1, L2, then T1
  const auto& l1 = (*net->branches)[0];
  const double zb0 = vb0 * vb0 / 1e8;
  // Kron reduction cancels in the positive sequence of a transposed line:
  // Z1 = (zs - zm) x length.
  EXPECT_NEAR(l1.r, 0.2 / zb0, 1e-12);
  EXPECT_NEAR(l1.x, 0.5 / zb0, 1e-12);
  EXPECT_NEAR(l1.charging->b_fr, 2.5e-6 * zb0, 1e-15);
  EXPECT_NEAR(l1.b, 2 * 2.5e-6 * zb0, 1e-15);
  EXPECT_EQ(l1.rate_a, 0.0);
  const auto& l2 = (*net->branches)[1];
  EXPECT_EQ(l2.from, 3u);
  EXPECT_NEAR(l2.r, 0.16 / (4160.0 * 4160.0 / 1e8), 1e-12);
  EXPECT_NEAR(l2.x, 0.32 / (4160.0 * 4160.0 / 1e8), 1e-12);
  const auto& t1 = (*net->branches)[2];
  EXPECT_EQ(t1.extras.at("multiconductor_transformer").as_string(), "T1");
  EXPECT_EQ(t1.from, 2u);
  EXPECT_EQ(t1.to, 3u);
  EXPECT_NEAR(t1.tap, 12470.0 / vb0, 1e-15);
  EXPECT_EQ(t1.shift, 30.0);
  const double factor = (12470.0 / vb0) * (12470.0 / vb0) * 100.0;
  EXPECT_NEAR(t1.r, 0.01 * factor, 1e-14);
  EXPECT_NEAR(t1.x, 0.06 * factor, 1e-14);
  EXPECT_EQ(t1.rate_a, 1.0);

  ASSERT_EQ(net->loads->size(), 1u);
  EXPECT_EQ((*net->loads)[0].bus, 4u);  // named "B3"
  EXPECT_NEAR((*net->loads)[0].p, 0.3, 1e-15);
  EXPECT_NEAR((*net->loads)[0].q, 0.09, 1e-15);

  // Findings: only the neutral remark; notes in the history entry.
  ASSERT_EQ(out.findings.size(), 1u);
  EXPECT_TRUE(out.findings[0].is(codes::TRANSFORM_MULTI_TO_BALANCED_KRON_REDUCTION_REQUIRED));
  const auto& h = out.history;
  EXPECT_EQ(h.id.view(), "multiconductor-to-balanced");
  EXPECT_EQ(h.name, "to_balanced");
  EXPECT_EQ(h.input_type, "kelvane.MulticonductorNetwork");
  EXPECT_EQ(h.output_type, "kelvane.BalancedNetwork");
  EXPECT_EQ(h.parameters.at("convention").as_string(), "fortescue_power_invariant");
  EXPECT_EQ(h.parameters.at("base_mva").as_f64(), 100.0);
  ASSERT_GE(h.assumptions.size(), 5u);
  EXPECT_EQ(h.assumptions[0], "sequence transform convention: FortescuePowerInvariant");
  EXPECT_EQ(h.assumptions[1], "balanced power base: 100 MVA");
  EXPECT_TRUE(h.assumptions[3].starts_with(
      "voltage base synthesized from source vs positive-sequence voltage: 12.4707658"));
  EXPECT_TRUE(has(h.assumptions,
                  "transformer T1 lowered as a balanced branch with tap 0.999939 and the ANSI 30 "
                  "degree connection shift (high voltage side leads)"));
  EXPECT_TRUE(has(h.assumptions,
                  "approximation: Kron reduction of neutral conductor before sequence transform"));
  EXPECT_TRUE(has(h.losses, "line L1 thermal rating defaulted to 0 MVA"));
  EXPECT_TRUE(
      has(h.losses, "bus b1 voltage magnitude and angle defaulted to 1.0 p.u. and 0 degrees"));
  EXPECT_FALSE(has(h.losses, "bus b2 voltage base defaulted to the reference base"));
}

TEST(Lowering, SequenceCouplingIsARemarkWithItsNorm) {
  auto t = wye_delta_feeder();
  t.linecodes[0].x_series[0][1] += 1e-6;
  t.linecodes[0].x_series[1][0] += 1e-6;
  const auto out = lowered(std::move(t));
  ASSERT_EQ(out.findings.size(), 2u);
  const auto& f = out.findings[1];
  EXPECT_TRUE(f.is(codes::TRANSFORM_MULTI_TO_BALANCED_SEQUENCE_COUPLING_DROPPED));
  EXPECT_EQ(f.message(),
            "linecode LC4 series impedance has nonzero sequence coupling; the balanced model "
            "keeps the positive-sequence diagonal");
  EXPECT_EQ(f.target(), "/lines/0/linecode");
  const double norm = f.details().at("sequence_coupling_norm").as_f64();
  EXPECT_GT(norm, 1e-4);
  EXPECT_LT(norm, 1e-2);
  EXPECT_TRUE(has(out.history.assumptions,
                  "approximation: linecode LC4 series impedance has sequence coupling norm " +
                      kelvane::core::num::plain(norm) + "; positive-sequence diagonal retained"));
}

TEST(Lowering, ClosedSwitchMergeKeepsTheFirstBusOfTheGroup) {
  auto t = wye_delta_feeder();
  t.buses.push_back(bus("b4", {"1", "2", "3"}));
  DistSwitch s;
  s.name = "s1";
  s.bus_from = "b4";
  s.bus_to = "b2";
  s.terminal_map_from = s.terminal_map_to = {"1", "2", "3"};
  t.switches = {s};
  t.loads.push_back(load("l4", "b4", {"1", "2", "3"}, {1e3, 1e3, 1e3}));
  const auto out = lowered(std::move(t));
  EXPECT_EQ(out.network->buses->size(), 4u);
  EXPECT_EQ((*out.network->loads)[1].bus, 3u);
  EXPECT_EQ(out.merges, (std::map<std::string, std::string>{{"b4", "b2"}}));
  EXPECT_EQ(out.removed_switches, std::vector<std::string>{"s1"});
  const auto& a = out.history.assumptions;
  EXPECT_TRUE(has(a,
                  "closed switch s1 merged bus b2 into bus b4 and was removed; no impedance was "
                  "invented for it"));
  EXPECT_TRUE(has(a, "bus b4 merged into bus b2"));
  EXPECT_TRUE(has(a, "switch s1 removed by its bus merge"));
}

TEST(Lowering, UnionKeepsTheSmallestPositionAsRoot) {
  std::vector<std::size_t> p{0, 1, 2, 3, 4, 5};
  tr::join_bus_groups(p, 4, 2);
  tr::join_bus_groups(p, 5, 4);
  tr::join_bus_groups(p, 3, 3);
  for (std::size_t x : {2, 4, 5}) EXPECT_EQ(tr::find_bus_group(p, x), 2u);
  EXPECT_EQ(tr::find_bus_group(p, 3), 3u);
}

TEST(Lowering, NonFiniteLengthEndsAtOnceAndUnknownBusesAtTheGate) {
  auto t = wye_delta_feeder();
  t.lines[0].length = NAN;
  t.loads.push_back(load("lost", "zz", {"1", "2", "3"}, {1, 1, 1}));
  auto r = refused(std::move(t));
  ASSERT_EQ(r.findings.size(), 2u);
  EXPECT_TRUE(r.findings[0].is(codes::TRANSFORM_MULTI_TO_BALANCED_KRON_REDUCTION_REQUIRED));
  EXPECT_EQ(r.findings[1].message(),
            "line L1 has no finite length (NaN), so its impedance cannot be scaled");
  EXPECT_EQ(r.findings[1].target(), "/lines/0/length");
  EXPECT_EQ(r.findings[1].suggested_action(),
            "give the line a length in meters, or drop it from the network");

  t = wye_delta_feeder();
  t.loads.push_back(load("lost", "zz", {"1", "2", "3"}, {1, 1, 1}));
  DistGenerator g;
  g.name = "g1";
  g.bus = "zz";
  t.generators = {g};
  r = refused(std::move(t));
  std::vector<std::string> seen;
  for (const auto& f : r.findings)
    if (f.is(codes::TRANSFORM_MULTI_TO_BALANCED_UNKNOWN_BUS)) seen.push_back(*f.target());
  EXPECT_EQ(seen, (std::vector<std::string>{"/loads/1/bus", "/generators/0/bus"}));
}

TEST(Lowering, ShuntAndLineMatrixFailuresAreFatal) {
  auto t = wye_delta_feeder();
  DistShunt sh;
  sh.name = "sh";
  sh.bus = "src";
  sh.terminal_map = {"1", "2", "3", "4"};
  sh.g = square(4, 0.0);
  sh.b = square(4, 1e-3, 1e-4);
  sh.b[3][3] = 0.0;  // neutral self zero, coupled to the phases
  t.shunts = {sh};
  auto r = refused(t);
  EXPECT_EQ(r.findings.back().message(), "shunt sh cannot be lowered: neutral block is singular");

  // Two active conductors: the diagonal projection, divided by three.
  t.shunts[0].terminal_map = {"1", "2"};
  t.shunts[0].g = square(2, 3e-3);
  t.shunts[0].b = square(2, 6e-3);
  const auto out = lowered(t);
  const double vb = 7200.0 * std::sqrt(3.0);
  EXPECT_NEAR((*out.network->shunts)[0].g, 2 * 3e-3 / 3 * vb * vb / 1e6, 1e-9);
  EXPECT_TRUE(has(out.history.assumptions,
                  "approximation: shunt sh has 2 active terminal(s); diagonal admittance projected "
                  "with missing phases as zero"));
}

TEST(Lowering, GeneratorLimitsDefaultAndSecondSourceIsRepaired) {
  auto t = wye_delta_feeder();
  DistGenerator g;
  g.name = "g1";
  g.bus = "b3";
  g.p_nom = {1e5, 1e5, 1e5};
  g.q_nom = {};
  g.q_max = Floats{};
  g.cost = Floats{1.0};
  t.generators = {g};
  t.sources.push_back(source("v2", "b1", 21600.0));
  const auto out = lowered(std::move(t));
  const auto& gen = (*out.network->generators)[0];
  EXPECT_EQ(gen.bus, 4u);
  EXPECT_NEAR(gen.pmin, 0.3, 1e-15);
  EXPECT_TRUE(std::signbit(gen.qg) && gen.qg == 0.0);      // an empty sum is -0.0
  EXPECT_TRUE(std::signbit(gen.qmax) && gen.qmax == 0.0);  // present but empty: no default
  EXPECT_EQ(gen.vg, 1.0);
  EXPECT_EQ(gen.mbase, 100.0);
  const auto& l = out.history.losses;
  const auto p_min = std::find(l.begin(), l.end(), "generator g1 p_min defaulted to pg");
  ASSERT_NE(p_min, l.end());
  EXPECT_EQ(*(p_min + 1), "generator g1 p_max defaulted to pg");
  EXPECT_EQ(*(p_min + 2), "generator g1 q_min defaulted to qg");
  EXPECT_EQ(*(p_min + 3), "generator g1 scalar distribution cost dropped");
  // b1 carries a source three times the island base: vm 3, repaired.
  EXPECT_EQ((*out.network->buses)[1].kind, tn::BusType::ref);
  EXPECT_EQ((*out.network->buses)[1].vm, 1.0);
  ASSERT_EQ(out.findings.size(), 2u);
  EXPECT_EQ(out.findings[1].message(),
            "bus 2 field `vm` is outside its value domain after lowering");
  EXPECT_EQ(out.findings[1].severity(), kelvane::core::diagnostic::Severity::Warning);
}

TEST(Lowering, BusIdsDifferingInCaseLowerTheSameEveryRun) {
  auto t = wye_delta_feeder();
  t.buses.push_back(bus("B1", {"1", "2", "3"}));
  t.buses.push_back(bus("Src", {"1", "2", "3"}));
  const auto a = lowered(t);
  const auto b = lowered(t);
  EXPECT_EQ(*a.network->buses, *b.network->buses);
  EXPECT_EQ(*a.network->branches, *b.network->branches);
  EXPECT_EQ(a.findings, b.findings);
  EXPECT_EQ(a.history, b.history);
  // Names resolve to the first bus of that spelling.
  EXPECT_EQ((*a.network->branches)[0].to, 2u);
}

Module multiconductor_module() {
  Module m = Module::new_module(ModuleValue(MulticonductorNetwork(wye_delta_feeder())));
  m.records.producer.name = "reader";
  auto d = kelvane::core::diagnostic::Diagnostic::from_entry(
      codes::TRANSFORM_MULTI_TO_BALANCED_DROPPED_OPEN_SWITCH, "earlier");
  auto targeted = kelvane::core::diagnostic::check_target(std::move(d), "/buses/0");
  EXPECT_TRUE(kelvane::core::module::push_diagnostic(m, std::move(targeted).value()).ok());
  auto entry = kelvane::core::module::make_source_map_entry(
      "/buses/0", kelvane::core::module::SourceRelation::Defaulted, {});
  EXPECT_TRUE(kelvane::core::module::push_source_map_entry(m, std::move(entry).value()).ok());
  return m;
}

void lowering_push_history(Module& m, const std::string& id) {
  auto entry = kelvane::core::module::check_history_operation_name(
      kelvane::core::ident::HistoryId::trusted(id), kelvane::core::module::HistoryKind::Parse,
      "read");
  ASSERT_TRUE(kelvane::core::module::push_history_entry(m, std::move(entry).value()).ok());
}

TEST(LoweringModule, RecordsAfterALowering) {
  Module m = multiconductor_module();
  lowering_push_history(m, "multiconductor-to-balanced");
  auto r = tr::lower_module_to_balanced(m, 100.0);
  ASSERT_TRUE(std::holds_alternative<Module>(r));
  const Module& out = std::get<Module>(r);
  EXPECT_EQ(out.value.type_name(), "kelvane.BalancedNetwork");
  EXPECT_EQ(out.records.producer.name, "reader");
  EXPECT_TRUE(out.records.source_map.empty());
  EXPECT_FALSE(out.records.retained_source);
  ASSERT_EQ(out.diagnostics.size(), 2u);
  EXPECT_EQ(out.diagnostics[0].message(), "earlier");
  EXPECT_FALSE(out.diagnostics[0].target());
  EXPECT_TRUE(out.diagnostics[1].is(codes::TRANSFORM_MULTI_TO_BALANCED_KRON_REDUCTION_REQUIRED));
  ASSERT_EQ(out.records.history.size(), 2u);
  EXPECT_EQ(out.records.history[1].id.view(), "multiconductor-to-balanced-2");
  EXPECT_EQ(out.records.history[1].kind, kelvane::core::module::HistoryKind::Transform);
}

TEST(LoweringModule, RefusalsHandTheModuleBackUnchanged) {
  // Kind gate.
  auto r =
      tr::lower_module_to_balanced(Module::new_module(ModuleValue(tn::BalancedNetwork())), 100.0);
  ASSERT_TRUE(std::holds_alternative<tr::ModuleLoweringFailure>(r));
  EXPECT_EQ(std::get<tr::ModuleLoweringFailure>(r).refusal.findings[0].message(),
            "the module carries a kelvane.BalancedNetwork value; the balanced lowering takes a "
            "multiconductor network");

  // A full history.
  Module m = multiconductor_module();
  for (std::size_t i = 0; i < kelvane::core::module::kMaxHistoryEntries; ++i)
    lowering_push_history(m, "h" + std::to_string(i));
  const Module before = m;
  r = tr::lower_module_to_balanced(std::move(m), 100.0);
  ASSERT_TRUE(std::holds_alternative<tr::ModuleLoweringFailure>(r));
  const auto& failure = std::get<tr::ModuleLoweringFailure>(r);
  EXPECT_TRUE(failure.refusal.findings[0].is(codes::TRANSFORM_MULTI_TO_BALANCED_RECORD_CAP));
  EXPECT_TRUE(kelvane::core::module::same_records(failure.input, before));
  EXPECT_EQ(failure.input.diagnostics[0].target(), "/buses/0");

  // A readiness error refuses with every finding, targets kept.
  auto t = wye_delta_feeder();
  t.sources.clear();
  r = tr::lower_module_to_balanced(Module::new_module(ModuleValue(MulticonductorNetwork(t))),
                                   100.0);
  const auto& refusal = std::get<tr::ModuleLoweringFailure>(r).refusal;
  ASSERT_EQ(refusal.findings.size(), 2u);
  EXPECT_FALSE(refusal.findings[0].is_error());
  EXPECT_TRUE(refusal.findings[1].is(codes::TRANSFORM_MULTI_TO_BALANCED_MISSING_PHASE_REFERENCE));
}

}  // namespace
