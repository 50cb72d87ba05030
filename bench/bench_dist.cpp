// A synthetic 100,000-bus four-wire feeder (neutral "4" grounded at every
// bus, one line and one three-phase load per bus): times the bus and terminal
// graph with its JSON, neutral Kron reduction and the "approximate"
// LinDist3Flow preparation; then the read dispatch's own time on a 100 MB
// JSON document with the format declared, against a reader that parses the
// document.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/source/source.hpp"
#include "dist/format/read.hpp"
#include "dist/graph/graph.hpp"
#include "dist/kron/kron.hpp"
#include "dist/lindist3flow/prepare.hpp"

using namespace kelvane::dist;
using namespace kelvane::dist::model;
// Process CPU time: the figures stay meaningful on a shared, loaded machine.
struct Clock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<Clock, duration>;
  // This clock sums the CPU time of all threads in the process: waiting is not counted, and
  // parallel work adds up. Seconds and nanoseconds are joined in one 64-bit count, so 2 s and 500
  // ns become 2,000,000,500.
  static time_point now() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return time_point(duration(std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec));
  }
};

namespace {

// Builds n + 1 buses, with the source at bus 0, and gives each further bus one line from its
// parent and one load. With n = 0 only the source bus remains.
MulticonductorNetwork feeder(std::size_t n) {
  MulticonductorNetworkTables t;
  t.name = "synthetic";
  const std::vector<std::string> four{"1", "2", "3", "4"};
  DistLineCode lc;
  lc.name = "lc4";
  lc.n_conductors = 4;
  // All entries first get the mutual value 1e-4, then the loop raises the diagonal to the self
  // value 4e-4.
  lc.r_series = lc.x_series = Matrix(4, Floats(4, 1e-4));
  for (int i = 0; i < 4; ++i) lc.r_series[i][i] = lc.x_series[i][i] = 4e-4;
  lc.g_from = lc.b_from = lc.g_to = lc.b_to = Matrix(4, Floats(4, 0.0));
  t.linecodes.push_back(lc);
  t.buses.reserve(n + 1);
  for (std::size_t i = 0; i <= n; ++i) {
    DistBus b;
    b.id = i == 0 ? "sourcebus" : "b" + std::to_string(i);
    b.terminals = four;
    b.grounded = {"4"};
    t.buses.push_back(std::move(b));
  }
  for (std::size_t i = 1; i <= n; ++i) {
    DistLine l;
    l.name = "l" + std::to_string(i);
    // Parents are numbered as in a binary heap: buses 1 and 2 hang from bus 0, buses 3 and 4 from
    // bus 1. A parent's index is always below its child's, so the feeder is a tree, and 100,000
    // lines reach only 16 levels deep.
    l.bus_from = t.buses[(i - 1) / 2].id;
    l.bus_to = t.buses[i].id;
    l.terminal_map_from = l.terminal_map_to = four;
    l.linecode = "lc4";
    l.length = 50.0;
    t.lines.push_back(std::move(l));
    DistLoad d;
    d.name = "d" + std::to_string(i);
    d.bus = t.buses[i].id;
    d.terminal_map = four;
    // Three values for four terminals: one per phase, with the neutral "4" last in the map and
    // carrying none of its own.
    d.p_nom = {1000.0, 1000.0, 1000.0};
    d.q_nom = {100.0, 100.0, 100.0};
    d.voltage_model = ConstantCurrentModel{{230.0}};
    t.loads.push_back(std::move(d));
  }
  VoltageSource s;
  s.name = "source";
  s.bus = "sourcebus";
  s.terminal_map = four;
  s.v_magnitude = {230.0, 230.0, 230.0, 0.0};
  // The phase angles are 0 and minus and plus 2π/3 radians, a balanced three-phase set; the
  // neutral has zero magnitude and angle.
  s.v_angle = {0.0, -2.0943951023931953, 2.0943951023931953, 0.0};
  t.sources.push_back(std::move(s));
  return MulticonductorNetwork(std::move(t));
}

// The median keeps one slow run from shifting the figure. An even count takes the upper middle
// value, ms[2] of four, and a count of zero gives 0.0. Whatever f destroys before returning is
// timed too.
template <class F>
double median_ms(int runs, F f) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms.empty() ? 0.0 : ms[ms.size() / 2];
}

// The stand-in reader: parses the whole document.
DistResult<MulticonductorNetwork> parse_reader(std::string_view text, collect::Findings&) {
  // The parsed value is dropped and an almost empty network returned, so the cost measured is the
  // parsing and not the building of a model.
  auto v = kelvane::core::json::parse_document(text);
  if (!v.ok()) return DistError(error::Json{"BMOPF", "parse"});
  MulticonductorNetworkTables t;
  t.source_format = DistSourceFormat::BmopfJson;
  return MulticonductorNetwork(std::move(t));
}

// A reader that reads nothing: the dispatch's own time.
DistResult<MulticonductorNetwork> null_reader(std::string_view, collect::Findings&) {
  // Gives the same empty network as parse_reader, so the two differ only in the parsing.
  MulticonductorNetworkTables t;
  t.source_format = DistSourceFormat::BmopfJson;
  return MulticonductorNetwork(std::move(t));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const MulticonductorNetwork net = feeder(n);
  std::size_t bytes = 0;
  const double graph =
      median_ms(5, [&] { bytes = graph::graph_json(graph::build_graph(net)).size(); });
  std::printf("graph_json, %zu buses: %.1f ms (%zu bytes)\n", n + 1, graph, bytes);
  // The second argument picks where to stop: "graph" here, "kron" after the reduction, and any
  // other value before the large document is built.
  if (argc > 2 && std::string_view(argv[2]) == "graph") return 0;
  const double kron = median_ms(5, [&] {
    auto r = kron::reduce_neutrals(net, {});
    // A failed reduction could return early and look fast, so it ends the program instead of
    // giving a figure.
    if (!r.ok()) std::abort();
  });
  std::printf("Kron reduction: %.1f ms\n", kron);
  if (argc > 2 && std::string_view(argv[2]) == "kron") return 0;
  const double prep = median_ms(5, [&] {
    auto r = lindist3flow::prepare(net, lindist3flow::LinDist3FlowUnsupportedPolicy::Approximate);
    if (!r.ok()) std::abort();
  });
  std::printf("approximate preparation (Kron included): %.1f ms\n", prep);

  if (argc > 2) return 0;  // network figures only

  // A 100 MB JSON document of BMOPF-like shape.
  std::string doc = "{\"bus\":{";
  // The size is tested before each entry, so the document passes 100,000,000 bytes by less than
  // one entry plus the closing text.
  for (std::size_t i = 0; doc.size() < 100'000'000; ++i) {
    if (i) doc += ',';
    doc += "\"b" + std::to_string(i) +
           "\":{\"terminals\":[1,2,3,4],\"grounded\":[4],\"vmin\":0.95,\"vmax\":1.05}";
  }
  doc += "},\"line\":{}}";
  const double reader = median_ms(3, [&] {
    collect::Findings f;
    (void)parse_reader(doc, f);
  });
  format::DistReaders readers;
  readers.of(kelvane::dist::model::DistSourceFormat::BmopfJson).text = null_reader;
  std::vector<double> runs;
  // median_ms is not used here because each run consumes its source. A new one, with its own copy
  // of the document, has to be made before the clock starts, or the copying would count as
  // dispatch time.
  for (int i = 0; i < 3; ++i) {
    auto s = kelvane::core::source::Source::from_memory(
        "case.json", kelvane::core::source::Bytes::from_string(std::string(doc)));
    s->set_declared_format(*kelvane::core::ident::FormatId::parse("bmopf-json"));
    auto t0 = Clock::now();
    auto r = format::read_distribution_case(std::move(*s), readers);
    // The clock is read while r is still alive and before it is checked, so neither step is in the
    // figure.
    runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!r.ok()) std::abort();
  }
  std::sort(runs.begin(), runs.end());
  // The middle of exactly three sorted runs; the index must follow if the loop count changes.
  const double total = runs[1];
  std::printf(
      "100 MB JSON: reader %.1f ms, the read dispatch's own time %.1f ms (%.1f%% of the "
      "reader)\n",
      reader, total, 100.0 * total / reader);
  return 0;
}
