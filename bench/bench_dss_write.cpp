// OpenDSS writing speed: a synthetic radial feeder of n buses (four-wire
// three-phase trunk with single-phase laterals, a transformer every 500
// buses, one load per bus, coordinates on every bus) built as a network and
// written as a script; and the IEEE 8500-node feeder read from
// ../shared/testdata/dss/ when it is there. Process CPU time, best of
// several runs, so that the figures hold on a loaded machine.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench_common.hpp"
#include "core/source/source.hpp"
#include "dist/emit/lower.hpp"
#include "dist/format/dss/write_context.hpp"
#include "dist/format/read.hpp"

using namespace kelvane;
using namespace kelvane::dist::model;

namespace {

using bench::cpu_seconds;

// Puts d on the diagonal and o everywhere else: square(2, 5, 1) gives {{5, 1}, {1, 5}}.
Matrix square(std::size_t n, double d, double o) {
  Matrix m(n, Floats(n, o));
  for (std::size_t i = 0; i < n; ++i) m[i][i] = d;
  return m;
}

// Every fourth bus (3, 7, 11 and so on) is a single-phase dead end and the others form the trunk.
// Both loops decide this with the same i % 4 == 3 test, which must stay equal, or lines and loads
// would name terminals their bus does not have.
MulticonductorNetwork feeder(std::size_t n) {
  MulticonductorNetworkTables t;
  t.name = "synthetic";
  const TerminalMap four{"1", "2", "3", "4"};
  DistLineCode trunk;
  trunk.name = "trunk";
  trunk.n_conductors = 4;
  trunk.r_series = square(4, 0.000306, 0.0000981);
  trunk.x_series = square(4, 0.000627, 0.000311);
  trunk.b_from = trunk.b_to = square(4, 3.7e-9, -1.1e-9);
  trunk.g_from = trunk.g_to = square(4, 0, 0);
  trunk.i_max = Floats(4, 400);
  // Starts as a copy of the trunk, so everything sized by the conductor count has to be replaced
  // below: any matrix or limit left over would still have four conductors.
  DistLineCode lateral = trunk;
  lateral.name = "lateral";
  lateral.n_conductors = 2;
  lateral.r_series = square(2, 0.000532, 0.000179);
  lateral.x_series = square(2, 0.000781, 0.000392);
  lateral.b_from = lateral.b_to = square(2, 2.9e-9, -0.7e-9);
  lateral.g_from = lateral.g_to = square(2, 0, 0);
  lateral.i_max = Floats(2, 140);
  t.linecodes = {trunk, lateral};
  VoltageSource s;
  s.name = "source";
  s.bus = "b0";
  s.terminal_map = four;
  // 7199.558 V is 12,470 V line to line divided by the square root of 3; the neutral is held at
  // zero.
  s.v_magnitude = {7199.558, 7199.558, 7199.558, 0};
  s.v_angle = {0, -2.0943951023931953, 2.0943951023931953, 0};
  t.sources = {s};
  t.buses.reserve(n + 1);
  for (std::size_t i = 0; i <= n; ++i) {
    DistBus b;
    b.id = "b" + std::to_string(i);
    const bool lat = i % 4 == 3;
    b.terminals = lat ? TerminalMap{"1", "4"} : four;
    b.grounded = {"4"};
    // The first coordinate grows with every bus, so no two buses share a location even though the
    // second repeats every 977 buses.
    b.location =
        DistLocation{1000.0 + 12.5 * double(i), 2000.0 + 0.25 * double(i % 977), std::nullopt};
    t.buses.push_back(std::move(b));
  }
  for (std::size_t i = 1; i <= n; ++i) {
    const bool lat = i % 4 == 3;
    // A lateral hangs from the trunk bus just before it, and the trunk bus after a lateral steps
    // over it. So 3 is fed from 2, 4 also from 2, and 5 from 4; a trunk bus is never fed through a
    // lateral.
    const std::size_t from = lat ? i - 1 : (i % 4 == 0 ? i - 2 : i - 1);
    // A transformer takes the place of the line to its bus, so each bus still has one feeding
    // element. With n = 100,000 that makes 200 transformers and 99,800 lines.
    if (i % 500 == 0 && !lat) {
      DistTransformer x;
      x.name = "t" + std::to_string(i);
      x.phases = 3;
      for (int k = 0; k < 2; ++k) {
        DistWinding w;
        w.bus = "b" + std::to_string(k ? i : from);
        w.terminal_map = four;
        w.conn = k ? WindingConnection::Wye : WindingConnection::Delta;
        // The delta winding on the feeding side has no neutral, so the four-terminal map set above
        // is cut to the three phases.
        if (!k) w.terminal_map = {"1", "2", "3"};
        w.v_ref = k ? 12470 : 12470;
        w.s_rating = 5e6;
        w.r_pct = 0.5;
        x.windings.push_back(std::move(w));
      }
      // Two windings form one pair, hence a single short-circuit reactance.
      x.xsc_pct = {6};
      t.transformers.push_back(std::move(x));
    } else {
      DistLine l;
      l.name = "l" + std::to_string(i);
      l.bus_from = "b" + std::to_string(from);
      l.bus_to = "b" + std::to_string(i);
      l.terminal_map_from = l.terminal_map_to = lat ? TerminalMap{"1", "4"} : four;
      l.linecode = lat ? "lateral" : "trunk";
      // Lengths cycle through 97 values from 30.48 to 193.68, so the writer does not format one
      // number over and over.
      l.length = 30.48 + double(i % 97) * 1.7;
      l.i_max = lat ? Floats(2, 140) : Floats(4, 400);
      t.lines.push_back(std::move(l));
    }
    DistLoad d;
    d.name = "d" + std::to_string(i);
    d.bus = "b" + std::to_string(i);
    if (lat) {
      d.terminal_map = {"1", "4"};
      d.p_nom = {2400};
      d.q_nom = {800};
      d.voltage_model = ConstantPowerModel{Floats{7200}};
    } else {
      d.terminal_map = four;
      d.p_nom = {10000, 10000, 10000};
      d.q_nom = {3300, 3300, 3300};
      // One voltage per phase, matching the three powers; the lateral load above has one of each.
      d.voltage_model = ConstantPowerModel{Floats(3, 7200)};
    }
    t.loads.push_back(std::move(d));
  }
  return MulticonductorNetwork(std::move(t));
}

// Keeps the fastest of five runs, since disturbances from a loaded machine mostly add time. The
// network is built by the caller and is not part of the figure.
void time_write(const char* what, const MulticonductorNetwork& net) {
  double best = 1e300;
  std::size_t bytes = 0;
  for (int run = 0; run < 5; ++run) {
    const double t0 = cpu_seconds();
    auto out = dist::emit::lower_for_target(net, DistSourceFormat::Dss, {});
    // Taken before the check and while the output is still alive, so freeing the result is not
    // counted.
    const double t = cpu_seconds() - t0;
    if (!out.ok()) std::abort();
    bytes = out->payload.size();
    // The script may come with further files, and their bytes belong to the rate as well.
    for (auto& a : out->extra_artifacts) bytes += a.second.size();
    best = std::min(best, t);
  }
  // The bus index is timed by itself on the same tables, to show its cost beside that of a whole
  // write.
  double maps = 1e300;
  for (int run = 0; run < 5; ++run) {
    const double t0 = cpu_seconds();
    auto m = dist::format::dss::dss_bus_index(net.tables());
    maps = std::min(maps, cpu_seconds() - t0);
  }
  std::printf("write %-28s %7.2f MB: %.4f s, %6.1f MB/s (bus index and estimates %.4f s)\n", what,
              double(bytes) / 1e6, best, double(bytes) / 1e6 / best, maps);
}

// Writes what the writer gives for the network into `dir`: the script, the
// other files and the findings, one a line, so that two builds can be
// compared byte for byte.
void dump(const MulticonductorNetwork& net, const std::filesystem::path& dir) {
  auto out = dist::emit::lower_for_target(net, DistSourceFormat::Dss, {});
  if (!out.ok()) std::abort();
  // An existing directory is kept along with its contents. Files of the same name are overwritten
  // but others stay, so a comparison needs a fresh directory for each build.
  std::filesystem::create_directories(dir);
  // Binary mode stops the platform from translating line endings, which would spoil a
  // byte-for-byte comparison.
  std::ofstream(dir / "case.dss", std::ios::binary) << out->payload;
  for (auto& [name, bytes] : out->extra_artifacts)
    std::ofstream(dir / name, std::ios::binary) << bytes;
  std::ofstream f(dir / "findings.txt", std::ios::binary);
  for (auto& d : out->diagnostics) f << d.code() << ": " << d.message() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  // "dump <dir>" after the size: the written files instead of timings.
  if (argc > 3 && std::string_view(argv[2]) == "dump") {
    dump(feeder(n), argv[3]);
    return 0;
  }
  // "writes <k>" after the size: k writes and nothing else, for a profiler.
  if (argc > 3 && std::string_view(argv[2]) == "writes") {
    // Built before the clock starts. The printed time is the total for all k writes, including
    // freeing each result, and not the time of one.
    const MulticonductorNetwork net = feeder(n);
    const double t0 = cpu_seconds();
    for (long k = std::strtol(argv[3], nullptr, 10); k > 0; --k)
      if (!dist::emit::lower_for_target(net, DistSourceFormat::Dss, {}).ok()) std::abort();
    std::printf("%.4f s\n", cpu_seconds() - t0);
    return 0;
  }
  time_write(("synthetic " + std::to_string(n) + " buses").c_str(), feeder(n));
  // Relative to the working directory, so the feeder is found only when the program is started
  // from a suitable place.
  const std::filesystem::path dir = "../shared/testdata/dss";
  bool found = false;
  if (std::filesystem::exists(dir))
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      // Only the feeder's top script is wanted, not the files it includes. Leaving out the first
      // letter lets "aster" match both "Master" and "master".
      const std::string name = e.path().filename().string();
      if (e.path().extension() != ".dss" || name.find("8500") == std::string::npos ||
          name.find("aster") == std::string::npos)
        continue;
      auto src = core::source::Source::from_path(e.path().string());
      if (!src.ok()) continue;
      auto r = dist::format::read_distribution_case(*src);
      if (!r.ok()) continue;
      // Set only after a successful read: a candidate that cannot be opened or read is passed over
      // and does not count as found.
      found = true;
      time_write(name.c_str(), r->value);
    }
  if (!found) std::puts("IEEE 8500-node feeder not found under ../shared/testdata/dss; skipped");
  return 0;
}
