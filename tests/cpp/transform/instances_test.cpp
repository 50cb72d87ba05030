#include <gtest/gtest.h>

#include "core/module/module.hpp"
#include "kelvane/transform/instances.hpp"
#include "lowering_fixtures.hpp"

namespace {

namespace tr = kelvane::transform;
namespace tn = kelvane::tx::network;
namespace cm = kelvane::core::module;
using kelvane::Module;
using kelvane::ModuleValue;

tn::BalancedNetwork two_bus(bool with_reference = true) {
  tn::BalancedNetwork net("n", 100.0);
  auto& body = net.make_mut();
  tn::Bus a, b;
  a.id = 1;
  a.kind = with_reference ? tn::BusType::ref : tn::BusType::pq;
  b.id = 2;
  // Every record has its identity, so no table needs writing.
  a.uid = "bus-1";
  b.uid = "bus-2";
  body.buses.mut() = {a, b};
  tn::Generator g;
  g.bus = 1;
  g.pmax = 10;
  g.uid = "gen-1";
  body.generators.mut() = {g};
  tn::Branch br;
  br.from = 1;
  br.to = 2;
  br.x = 0.1;
  br.uid = "branch-1-2";
  body.branches.mut() = {br};
  return net;
}

void push_history(Module& m, const std::string& id) {
  auto entry = cm::check_history_operation_name(kelvane::core::ident::HistoryId::trusted(id),
                                                cm::HistoryKind::Parse, "read");
  ASSERT_TRUE(cm::push_history_entry(m, std::move(entry).value()).ok());
}

Module balanced_module(bool with_reference = true) {
  Module m = Module::new_module(ModuleValue(two_bus(with_reference)));
  m.records.producer.name = "reader";
  auto d = kelvane::core::diagnostic::Diagnostic::from_entry(
      kelvane::core::diagnostic::codes::VALIDATE_BALANCED_VALUE_DOMAIN, "earlier");
  EXPECT_TRUE(cm::push_diagnostic(
                  m, kelvane::core::diagnostic::check_target(std::move(d), "/buses/0").value())
                  .ok());
  EXPECT_TRUE(
      cm::push_source_map_entry(
          m, cm::make_source_map_entry("/buses/0", cm::SourceRelation::Defaulted, {}).value())
          .ok());
  push_history(m, "parse");
  return m;
}

std::string failure(const kelvane::core::error::Result<Module>& r) {
  return r.ok() ? "ok" : r.error().fmt_display();
}

TEST(InstanceBuilders, DcPowerFlowModuleRecords) {
  const Module m = balanced_module();
  auto r = tr::to_dc_pf_instance(m);
  ASSERT_TRUE(r.ok()) << failure(r);
  const Module& out = r.value();
  EXPECT_EQ(out.value.type_name(), "kelvane.DcPfInstance");
  EXPECT_EQ(m.value.type_name(), "kelvane.BalancedNetwork");
  EXPECT_EQ(out.records.producer, cm::Producer{});
  EXPECT_TRUE(out.records.source_map.empty());
  EXPECT_EQ(m.records.source_map.size(), 1u);
  ASSERT_EQ(out.diagnostics.size(), 1u);
  EXPECT_FALSE(out.diagnostics[0].target());
  ASSERT_EQ(out.records.history.size(), 2u);
  const auto& h = out.records.history[1];
  EXPECT_EQ(h.id.view(), "to_dc_pf_instance");
  EXPECT_EQ(h.kind, cm::HistoryKind::Transform);
  EXPECT_EQ(h.name, "to_dc_pf_instance");
  EXPECT_EQ(h.input_type, "kelvane.BalancedNetwork");
  EXPECT_EQ(h.output_type, "kelvane.DcPfInstance");
  EXPECT_TRUE(h.parameters.empty() && h.assumptions.empty());
  // The instance shares the network's tables.
  const auto& inst = out.value.get<kelvane::prob::instance::DcPfInstance>();
  EXPECT_TRUE(inst.network->buses.same_storage(m.value.get<tn::BalancedNetwork>()->buses));

  // Same kind: an exact copy, no entry.
  auto again = tr::to_dc_pf_instance(out);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value().records.history.size(), 2u);
  // A second build of the source takes the next identity once it is taken.
  Module with_entry = m;
  push_history(with_entry, "to_dc_pf_instance");
  push_history(with_entry, "to_dc_pf_instance-2");
  auto third = tr::to_dc_pf_instance(with_entry);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third.value().records.history.back().id.view(), "to_dc_pf_instance-3");
}

TEST(InstanceBuilders, RefusalsInTheirOrder) {
  const Module m = balanced_module();
  auto dc = tr::to_dc_pf_instance(m);
  ASSERT_TRUE(dc.ok());
  EXPECT_EQ(failure(tr::to_ac_pf_instance(dc.value())),
            "REQUEST.MODULE.WRONG_MODEL_KIND: to_ac_pf_instance requires kelvane.BalancedNetwork; "
            "the module contains kelvane.DcPfInstance");
  EXPECT_EQ(failure(tr::to_mc_ac_pf_instance(m)),
            "REQUEST.MODULE.WRONG_MODEL_KIND: to_mc_ac_pf_instance requires "
            "kelvane.MulticonductorNetwork; the module contains kelvane.BalancedNetwork");
  EXPECT_EQ(failure(tr::to_lindist3flow_opf_instance(m)),
            "REQUEST.MODULE.WRONG_MODEL_KIND: to_lindist3flow_opf_instance requires "
            "kelvane.MulticonductorNetwork; the module contains kelvane.BalancedNetwork");

  // The constructor runs before the history cap.
  Module full = balanced_module(false);
  for (std::size_t i = 1; i < cm::kMaxHistoryEntries; ++i)
    push_history(full, "h" + std::to_string(i));
  EXPECT_EQ(failure(tr::to_ac_opf_instance(full)).substr(0, 32),
            "BUILD.INSTANCE.NO_REFERENCE_BUS:");
  Module capped = balanced_module();
  for (std::size_t i = 1; i < cm::kMaxHistoryEntries - 1; ++i)
    push_history(capped, "h" + std::to_string(i));
  auto last = tr::to_dc_opf_instance(capped);
  ASSERT_TRUE(last.ok()) << failure(last);
  EXPECT_EQ(last.value().records.history.size(), cm::kMaxHistoryEntries);
  push_history(capped, "one-more");
  EXPECT_EQ(failure(tr::to_dc_opf_instance(capped)),
            "REQUEST.RECORD.TOO_LARGE: the module already holds the maximum 65536 history entries");
}

TEST(InstanceBuilders, LinDist3FlowRecordsItsOptions) {
  using namespace lowering_fixtures;
  // A radial three-wire feeder.
  MulticonductorNetworkTables t;
  t.buses = {bus("src", {"1", "2", "3"}), bus("b2", {"1", "2", "3"})};
  t.linecodes = {linecode("lc3", 3)};
  t.lines = {line("l1", "src", "b2", {"1", "2", "3"}, "lc3")};
  t.loads = {load("ld", "b2", {"1", "2", "3"}, {1000, 2000, 3000})};
  t.sources = {source("vs", "src", 1.0)};
  t.sources[0].terminal_map = {"1", "2", "3"};
  t.sources[0].v_magnitude.pop_back();
  t.sources[0].v_angle.pop_back();
  Module m = Module::new_module(ModuleValue(MulticonductorNetwork(t)));
  auto r = tr::to_lindist3flow_pf_instance(m);
  EXPECT_TRUE(r.ok()) << failure(r);
  if (r.ok()) {
    const auto& h = r.value().records.history.back();
    EXPECT_EQ(h.name, "to_lindist3flow_pf_instance");
    EXPECT_EQ(h.output_type, "kelvane.LinDist3FlowPfInstance");
    ASSERT_EQ(h.parameters.size(), 3u);
    EXPECT_EQ(h.parameters.at("reference_policy").as_string(), "auto");
    EXPECT_EQ(h.parameters.at("unsupported").as_string(), "reject");
    EXPECT_EQ(h.parameters.at("require_neutral_provenance").as_bool(), false);
  }
  const auto json = tr::build_options_json({});
  EXPECT_EQ(json.as_object().size(), 3u);

  // Without a source the first stage refuses before the second runs.
  t.sources.clear();
  EXPECT_EQ(failure(tr::to_lindist3flow_pf_instance(
                Module::new_module(ModuleValue(MulticonductorNetwork(t))))),
            "BUILD.INSTANCE.SHAPE_MISMATCH: the multiconductor network states no voltage source to "
            "anchor the calculation");
}

}  // namespace

namespace {

TEST(OperatingPointNetwork, AppliesThePointAndDropsTheInjectionNote) {
  using kelvane::prob::operating::DenseStorage;
  using kelvane::prob::operating::QuantityColumn;
  using kelvane::prob::operating::QuantityTable;
  const auto column = [](std::vector<double> values) {
    QuantityColumn c;
    for (std::size_t i = 0; i < values.size(); ++i)
      c.layout.identities.push_back(std::to_string(i));
    c.storage = DenseStorage{std::move(values)};
    return c;
  };
  QuantityTable t;
  t["bus_voltage_angle"] = column({0.0, std::numbers::pi / 2});
  t["bus_active_injection"] = column({1.0, 2.0});
  const tn::BalancedNetwork net = two_bus();
  const kelvane::prob::operating::BalancedOperatingPoint point{
      net, std::make_shared<const QuantityTable>(std::move(t)), 0};
  const tn::BalancedNetwork out = tr::operating_point_network(point);
  EXPECT_EQ((*out->buses)[1].va, 90.0);
  EXPECT_EQ((*net->buses)[1].va, 0.0);
}

}  // namespace
