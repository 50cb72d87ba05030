// BMOPF writing speed in C++: the four-wire radial feeder of
// bmopf_write_bench.py (n buses, one line and one load per bus after the
// first, one shared line code), written through the dispatch (the document
// streamed as it is written) and through the document tree rendered
// afterwards, in the same run. Process CPU time, best of several runs, so
// that the figures hold on a loaded machine.
//
//     build/bench/bench/bench_bmopf_write [buses] [runs] [streamed]
//
// With a third argument only the streamed road is timed (for profiling).
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "bench_common.hpp"
#include "core/json/writer.hpp"
#include "dist/emit/lower.hpp"
#include "dist/format/bmopf/writer.hpp"

using namespace kelvane;
using namespace kelvane::dist::model;

namespace {

using bench::cpu_seconds;

MulticonductorNetwork feeder(std::size_t n) {
  MulticonductorNetworkTables t;
  const TerminalMap four{"1", "2", "3", "4"};
  DistLineCode code;
  code.name = "lc4";
  code.n_conductors = 4;
  code.r_series = code.x_series = Matrix(4, Floats(4, 0.0));
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 4; ++c) {
      code.r_series[r - 1][c - 1] = 0.1234567 + r * 0.01 + c * 0.001;
      code.x_series[r - 1][c - 1] = 0.2345678 + r * 0.01 + c * 0.001;
    }
  t.linecodes = {code};
  t.base_frequency = 50.0;
  core::json::Object conventions;
  conventions.insert_or_assign(
      "phase", core::json::Value(core::json::Array{core::json::Value("1"), core::json::Value("2"),
                                                   core::json::Value("3")}));
  conventions.insert_or_assign("neutral",
                               core::json::Value(core::json::Array{core::json::Value("4")}));
  t.extras.insert_or_assign("bmopf_terminal_conventions",
                            core::json::Value(std::move(conventions)));
  t.buses.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    DistBus b;
    b.id = "b" + std::to_string(i);
    b.terminals = four;
    b.grounded = {"4"};
    b.bounds.mut().vpn_min = Floats(3, 0.9 * 230);
    b.bounds.mut().vpn_max = Floats(3, 1.1 * 230);
    t.buses.push_back(std::move(b));
    if (i == 0) continue;
    DistLine l;
    l.name = "l" + std::to_string(i);
    l.bus_from = "b" + std::to_string(i - 1);
    l.bus_to = "b" + std::to_string(i);
    l.linecode = "lc4";
    l.terminal_map_from = l.terminal_map_to = four;
    l.length = 1.0 + double(i % 5);
    l.i_max = Floats(4, 400.0);
    t.lines.push_back(std::move(l));
    DistLoad d;
    d.name = "d" + std::to_string(i);
    d.bus = "b" + std::to_string(i);
    d.terminal_map = {"1", "4"};
    d.configuration = DistConfiguration::Wye;
    d.p_nom = {1000.0 + double(i % 7)};
    d.q_nom = {300.0};
    d.voltage_model = ConstantPowerModel{Floats{230.0}};
    t.loads.push_back(std::move(d));
  }
  VoltageSource s;
  s.name = "src";
  s.bus = "b0";
  s.terminal_map = four;
  s.v_magnitude = Floats(4, 230.0);
  s.v_angle = {0.0, -2.0944, 2.0944, 0.0};
  t.sources = {s};
  return MulticonductorNetwork(std::move(t));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const bool streamed_only = argc > 3;
  const MulticonductorNetwork net = feeder(n);
  double streamed = 1e300, tree = 1e300;
  std::size_t size = 0;
  for (int r = 0; r < runs; ++r) {
    double t0 = cpu_seconds();
    auto out = dist::emit::lower_for_target(net, DistSourceFormat::BmopfJson, {});
    double t1 = cpu_seconds();
    if (!out.ok()) return 1;
    size = out->payload.size();
    streamed = std::min(streamed, t1 - t0);
    if (streamed_only) continue;
    t0 = cpu_seconds();
    dist::format::bmopf::BmopfWriteContext context;
    std::string text =
        core::json::to_pretty(dist::format::bmopf::write::write_document(context, net));
    text += '\n';
    t1 = cpu_seconds();
    tree = std::min(tree, t1 - t0);
    if (text != out->payload) {
      std::puts("the streamed text differs from the tree's rendering");
      return 1;
    }
  }
  const double mb = double(size) / 1e6;
  std::printf("%zu buses, %.1f MB\n", n, mb);
  std::printf("streamed (dispatch): %.3f s, %.0f MB/s\n", streamed, mb / streamed);
  if (!streamed_only) std::printf("tree then rendered:  %.3f s, %.0f MB/s\n", tree, mb / tree);
  return 0;
}
