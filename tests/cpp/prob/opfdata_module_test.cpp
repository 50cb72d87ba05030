// An OPFData sample read as an AC OPF solution module: the instance and its
// solver-initial point, injections and residuals, records and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "../tx/opfdata_fixture.hpp"
#include "core/source/source.hpp"
#include "prob/formats/opfdata/module.hpp"
#include "prob/solution/solutions.hpp"

namespace kelvane {
namespace {

namespace pod = prob::formats::opfdata;
namespace net = tx::network;
using opfdata_fixture::Doc;

// Dereferences the result unchecked, so callers must pass a name and text from which a source can
// be made.
core::source::Source memory(const std::string& name, std::string_view text) {
  return *core::source::Source::from_memory(name, core::source::Bytes::copy_of(text));
}

TEST(OpfDataModule, BuildsTheSolutionWithItsInitialPoint) {
  // The directory part of the name matters: the source record checked below keeps just
  // `example_0.json`.
  auto m = pod::read_opfdata_module(memory("set/example_0.json", Doc{}.text()));
  ASSERT_TRUE(m) << m.error().fmt_display();
  const auto* sol = m->value.get_if<prob::solution::AcOpfSolution>();
  ASSERT_NE(sol, nullptr);
  // The sample has an objective and flows but no solver status, so termination must stay
  // unreported instead of being inferred as converged.
  EXPECT_EQ(sol->termination, prob::solution::Termination::not_reported);
  EXPECT_FALSE(sol->producer);
  EXPECT_TRUE(sol->three_winding_transformer_terminal_powers.empty());
  EXPECT_EQ(sol->objective, 34.125);
  EXPECT_EQ(sol->generator_active_power, (std::vector<double>{150.0}));
  // Flows are scaled by the 100 MVA base. The expectation repeats the multiplication because
  // equality is exact: 0.29 * 100 is not exactly 29 in binary floating point.
  EXPECT_EQ(sol->branch_from_active_flow,
            (std::vector<double>{0.51 * 100, -0.29 * 100, 0.71 * 100}));
  // Injections: generation less load per bus.
  EXPECT_EQ(sol->bus_active_injection, (std::vector<double>{0.0, -90.0, 150.0}));
  EXPECT_EQ(sol->bus_reactive_injection, (std::vector<double>{0.0, -30.0, 20.0}));
  // Residuals: bus 3 has 150 - 30 + 70 = 190 MW and 20 - 2 + 20 = 38 MVAr.
  ASSERT_TRUE(sol->residuals.max_active_power_mismatch);
  // The residual is the largest mismatch over the buses. It sums several scaled flows, hence a
  // tolerance in place of exact equality.
  EXPECT_NEAR(*sol->residuals.max_active_power_mismatch, 190.0, 1e-9);
  EXPECT_NEAR(*sol->residuals.max_reactive_power_mismatch, 38.0, 1e-9);

  const auto& inst = *sol->instance;
  ASSERT_TRUE(inst.initial_point);
  // The loop tests that a uid is present, not what it says.
  for (const auto& g : *inst.network->generators) EXPECT_TRUE(g.uid);

  ASSERT_EQ(m->records.sources.size(), 1u);
  EXPECT_EQ(m->records.sources[0].name, "example_0.json");
  EXPECT_EQ(m->records.sources[0].format->view(), "opfdata-json");
  ASSERT_EQ(m->diagnostics.size(), 2u);
  EXPECT_EQ(m->diagnostics[0].code(), "READ.OPFDATA.RETAINED_SOURCE_ONLY");
}

TEST(OpfDataModule, TextAndFailures) {
  // A byte-order mark is skipped; two bytes of one are not a mark.
  auto bom = pod::read_opfdata_module(memory("a.json", "\xEF\xBB\xBF" + Doc{}.text()));
  ASSERT_TRUE(bom) << bom.error().fmt_display();
  // These two bytes open a three-byte UTF-8 sequence that is cut short, so the text fails as
  // invalid UTF-8 instead of being taken for an empty document.
  auto half = pod::read_opfdata_module(memory("a.json", "\xEF\xBB"));
  ASSERT_FALSE(half);
  EXPECT_NE(half.error().fmt_display().find("PARSE.SOURCE.MALFORMED"), std::string::npos);
  EXPECT_NE(half.error().fmt_display().find("case text read error: not valid UTF-8"),
            std::string::npos);
  // The source must travel with the error, since no module exists to hold it after a failure.
  EXPECT_TRUE(half.error().has_retained_source());

  // A reader failure keeps its display text under PARSE.SOURCE.MALFORMED.
  Doc bad;
  // Makes the base zero, which the reader refuses because it must be positive.
  bad.context = "[[[0]]]";
  auto base = pod::read_opfdata_module(memory("a.json", bad.text()));
  ASSERT_FALSE(base);
  EXPECT_NE(base.error().fmt_display().find(
                "DeepMind OPFData JSON read error: `grid.context` baseMVA must be positive"),
            std::string::npos);
  EXPECT_TRUE(base.error().has_retained_source());

  // Without a reference bus the instance constructor refuses.
  Doc no_ref;
  no_ref.bus = "[[138,2,0.9,1.1],[138,1,0.94,1.06],[138,2,0.95,1.05]]";
  auto inst = pod::read_opfdata_module(memory("a.json", no_ref.text()));
  ASSERT_FALSE(inst);
  // This refusal comes after the text was read, and the source has to survive on that path too.
  EXPECT_TRUE(inst.error().has_retained_source());
}

TEST(OpfDataModule, InjectionsAndResidualsSkipWhatNamesNoBus) {
  auto n = net::BalancedNetwork::new_named("t", 100.0);
  auto& body = n.make_mut();
  auto bus = [](net::BusNumber id) {
    net::Bus b;
    b.id = id;
    return b;
  };
  // Service status is left at its default, which counts as in service: the 10 MW at bus 2 appears
  // in the injection.
  auto gen = [](net::BusNumber at, double p, double q) {
    net::Generator g;
    g.bus = at;
    g.pg = p;
    g.qg = q;
    return g;
  };
  auto load = [](net::BusNumber at, double p, double q, bool on) {
    net::Load l;
    l.bus = at;
    l.p = p;
    l.q = q;
    l.in_service = on;
    return l;
  };
  auto branch = [](net::BusNumber from, net::BusNumber to) {
    net::Branch b;
    b.from = from;
    b.to = to;
    return b;
  };
  body.buses.mut() = {bus(1), bus(2)};
  // The second generator names bus 99, which does not exist. Its 1000 MW must vanish without an
  // error or a shift onto another bus.
  body.generators.mut() = {gen(2, 10, 1), gen(99, 1000, 1000)};
  // The second load is out of service, so bus 1 injects -4 instead of -54.
  body.loads.mut() = {load(1, 4, 2, true), load(1, 50, 50, false)};
  body.branches.mut() = {branch(1, 2), branch(2, 7)};
  const auto inj = pod::bus_injections(n);
  EXPECT_EQ(inj.active, (std::vector<double>{-4.0, 10.0}));
  EXPECT_EQ(inj.reactive, (std::vector<double>{-2.0, 1.0}));

  tx::format::opfdata::OpfDataSolution s;
  s.bus_voltage_magnitude = {1.0, 1.0};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  s.branch_from_active_flow = {-4.0, nan};  // bus 2 drops out of the active maximum
  s.branch_from_reactive_flow = {-2.0, 0.0};
  s.branch_to_active_flow = {3.0, 100.0};  // the far end names no bus
  s.branch_to_reactive_flow = {0.5, 0.0};
  // Flow leaving a bus is subtracted from its injection. Active power at bus 1 gives -4 - (-4) =
  // 0, and bus 2 is NaN and ignored, so the maximum is 0. Reactive power gives -2 - (-2) = 0 at
  // bus 1 and 1 - 0.5 - 0 = 0.5 at bus 2.
  const auto [p, q] = pod::power_balance_residuals(n, s);
  EXPECT_EQ(p, 0.0);
  EXPECT_EQ(q, 0.5);

  const auto empty = net::BalancedNetwork::new_named("e", 100.0);
  EXPECT_TRUE(pod::bus_injections(empty).active.empty());
  // With no buses the maximum stays at its zero start, so even a default solution yields a valid
  // pair.
  EXPECT_EQ(pod::power_balance_residuals(empty, {}), (std::pair<double, double>{0.0, 0.0}));
}

}  // namespace
}  // namespace kelvane
