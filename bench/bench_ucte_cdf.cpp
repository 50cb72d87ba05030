// Throughput of the UCTE-DEF reader and writer and of the IEEE CDF reader, in
// MB/s of case text on one core: a synthetic European-size UCTE-DEF model
// (20,000 nodes, written by the writer), the public UCTE-DEF samples and IEEE
// cases at hand, and a synthetic 50,000-bus CDF case.
//
// Usage: bench_ucte_cdf [testdata-dir]
//        bench_ucte_cdf --write-synthetic UCT-PATH CDF-PATH
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tx/collect/findings.hpp"
#include "tx/format/ieee_cdf/reader.hpp"
#include "tx/format/ucte/reader.hpp"
#include "tx/format/ucte/writer.hpp"

namespace fs = std::filesystem;
namespace net = kelvane::tx::network;
namespace ucte = kelvane::tx::format::ucte;
namespace cdf = kelvane::tx::format::ieee_cdf;

namespace {

// Binary mode keeps the bytes as they are on disk, so the size used for the throughput is the
// file's own.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// CPU time of the calling thread alone: time spent waiting, or used by other threads, doesn't
// count.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Repeats the body until the CPU time used reaches min_seconds and returns the mean. The clock is
// read after each run, so even a slow body runs once: one of 0.2 s runs three times for the
// default 0.5 s. The first run counts too, as there is no warm-up.
template <class F>
double seconds_per_run(F&& f, double min_seconds = 0.5) {
  int runs = 0;
  const double start = thread_seconds();
  double elapsed = 0;
  do {
    f();
    ++runs;
    elapsed = thread_seconds() - start;
  } while (elapsed < min_seconds);
  return elapsed / runs;
}

// A meshed model of `nodes` nodes over eight countries: 380 kV nodes with a
// 220 kV node behind every tenth, lines along a ring with chords, a
// transformer with a phase regulation per 220 kV node, a generator per
// fifth node and a load on most.
net::BalancedNetwork synthetic_network(std::size_t nodes) {
  auto n = net::BalancedNetwork::new_named("synthetic", 100.0);
  std::vector<net::Bus> buses;
  std::vector<net::Branch> branches;
  std::vector<net::Generator> gens;
  std::vector<net::Load> loads;
  std::vector<net::Area> areas;
  const char* countries[] = {"DE", "FR", "BE", "NL", "AT", "CH", "IT", "ES"};
  for (std::uint64_t a = 1; a <= 8; ++a) {
    net::Area area;
    area.number = a;
    area.name = countries[a - 1];
    areas.push_back(area);
  }
  for (std::size_t i = 1; i <= nodes; ++i) {
    net::Bus b;
    b.id = i;
    b.base_kv = i % 10 == 0 ? 220.0 : 380.0;
    // Splits the nodes into eight consecutive blocks by integer division. The + 1 in the divisor
    // keeps the last node in area 8: with 20,000 nodes, 160000 / 20001 is 7, while dividing by
    // 20000 would give 8 and so an area 9 that doesn't exist.
    b.area = 1 + (i * 8) / (nodes + 1);
    b.vm = 1.0 + static_cast<double>(i % 7) * 0.003;
    // The same test decides below whether the node gets a generator, so the pv nodes are exactly
    // those with one, and the generator's set voltage is the node's own.
    b.kind = i % 5 == 1 ? net::BusType::pv : net::BusType::pq;
    buses.push_back(b);
    if (i % 5 == 1) {
      net::Generator g;
      g.bus = i;
      g.pg = 100.0 + static_cast<double>(i % 300);
      g.qg = static_cast<double>(i % 50) - 25.0;
      g.pmax = 900.0;
      g.pmin = 50.0;
      g.qmax = 300.0;
      g.qmin = -300.0;
      g.vg = b.vm;
      // Generator nodes are 1, 6, 11, 16 and so on, whose remainders by 6 are 1, 0, 5, 4, 3, 2, so
      // all six values occur in turn.
      g.energy_source = static_cast<net::EnergySource>(i % 6);
      gens.push_back(g);
    }
    if (i % 3 != 0) {
      net::Load l;
      l.bus = i;
      l.p = 20.0 + static_cast<double>(i % 80);
      l.q = 5.0 + static_cast<double>(i % 13);
      loads.push_back(l);
    }
  }
  // Derives the line's values from its from-node alone, so the model is the same on every run.
  // From node 1, r is 0.0005 + 7 * 1e-4 = 0.0012 and x is 0.005 + 11 * 1e-3 = 0.016.
  auto line = [&](std::uint64_t f, std::uint64_t t) {
    net::Branch b;
    b.from = f;
    b.to = t;
    b.r = 0.0005 + static_cast<double>((f * 7) % 13) * 1e-4;
    b.x = 0.005 + static_cast<double>((f * 11) % 17) * 1e-3;
    b.b = 0.01 + static_cast<double>(f % 5) * 0.02;
    b.rate_a = 1500.0;
    branches.push_back(b);
  };
  for (std::uint64_t i = 1; i <= nodes; ++i) {
    // A 220 kV node hangs on the node before it through a transformer and takes no part in the
    // ring, so no line joins two voltage levels.
    if (i % 10 == 0) {
      net::Branch t = {};
      t.from = i - 1;
      t.to = i;
      t.r = 0.0002;
      t.x = 0.02;
      t.tap = 1.0;
      t.rate_a = 600.0;
      net::TransformerControl c;
      c.mode = net::TransformerControlMode::voltage;
      c.enabled = true;
      c.tap_min = 0.9;
      c.tap_max = 1.1;
      // 33 positions from 0.9 to 1.1 make 32 steps of 0.00625.
      c.ntp = 33;
      c.band_min = c.band_max = 1.0;
      c.mva_base = 600.0;
      t.control = c;
      branches.push_back(t);
      continue;
    }
    // Finds the next 380 kV node by stepping over multiples of ten: 9 is followed by 11. Past the
    // last node it wraps to 1, so node 19,999 closes the ring.
    std::uint64_t next = i + 1;
    while (next <= nodes && next % 10 == 0) ++next;
    if (next > nodes) next = 1;
    line(i, next);
    // Chords leave every fourth node that is not a 220 kV one, such as 4 to 41, and stop where the
    // far end would pass the last node.
    if (i % 4 == 0 && i + 37 <= nodes && (i + 37) % 10 != 0) line(i, i + 37);
  }
  n.make_mut().buses.mut() = std::move(buses);
  n.make_mut().branches.mut() = std::move(branches);
  n.make_mut().areas.mut() = std::move(areas);
  n.loads_mut() = std::move(loads);
  n.generators_mut() = std::move(gens);
  return n;
}

// A synthetic CDF case of `buses` buses (at most 9,999) in a ring with three
// sets of chords.
std::string synthetic_cdf(std::size_t buses) {
  std::string t;
  // One bus record and four branch records per bus, at about 130 characters each, so the text
  // grows without reallocating.
  t.reserve(buses * 5 * 130);
  t += " 12/16/26 SYNTHETIC            100.0  2026 W Synthetic case\n";
  t += "BUS DATA FOLLOWS                            " + std::to_string(buses) + " ITEMS\n";
  char f[64];
  // Formats one value and places it at a fixed column of the record. The value goes through
  // snprintf's variable arguments, so its type must match the format exactly: a zero for a %f
  // field has to be written 0.0, not 0.
  auto put = [&](std::string& line, std::size_t col, const char* fmt, auto value) {
    std::snprintf(f, sizeof f, fmt, value);
    ucte::place_text(line, col, f);
  };
  for (std::size_t i = 1; i <= buses; ++i) {
    // In the IEEE CDF, type 3 is the slack bus, 2 a bus that holds its voltage and 0 a load bus.
    // Only the nonzero types get generation, a set voltage and reactive limits below: bus 10 has
    // type 2 and generates 60.0.
    const int type = i == 1 ? 3 : (i % 10 == 0 ? 2 : 0);
    std::string line;
    put(line, 1, "%4zu", i);
    put(line, 6, "Bus %-8zu", i);
    put(line, 19, "%2d", 1);
    put(line, 21, "%3d", 1);
    put(line, 25, "%2d", type);
    put(line, 28, "%6.3f", 1.0 + static_cast<double>(i % 7) * 0.004);
    put(line, 34, "%7.2f", -static_cast<double>(i % 300) * 0.05);
    put(line, 41, "%9.1f", static_cast<double>(i % 97) * 1.25);
    put(line, 50, "%9.1f", static_cast<double>(i % 31) * 0.5);
    put(line, 59, "%9.1f", type ? 50.0 + static_cast<double>(i % 100) : 0.0);
    put(line, 68, "%8.1f", 0.0);
    put(line, 77, "%7.1f", 345.0);
    put(line, 85, "%6.3f", type ? 1.02 : 0.0);
    put(line, 91, "%8.1f", type ? 300.0 : 0.0);
    put(line, 99, "%8.1f", type ? -300.0 : 0.0);
    put(line, 107, "%8.2f", 0.0);
    put(line, 115, "%8.2f", i % 17 == 0 ? 0.19 : 0.0);
    put(line, 124, "%4d", 0);
    t += line;
    t += '\n';
  }
  t += "-999\nBRANCH DATA FOLLOWS                         ITEMS\n";
  for (std::size_t k = 0; k < 4 * buses; ++k) {
    const std::size_t i = k % buses + 1;
    // Each pass over the buses uses a longer stride: 1, 9, 17, then 25. Bus 1 is joined to 2, 10,
    // 18 and 26, and the remainder wraps the last buses round to the first, so 9,999 goes to 1 in
    // the first pass.
    const std::size_t j = (i + 8 * (k / buses)) % buses + 1;
    std::string line;
    put(line, 1, "%4zu", i);
    put(line, 6, "%4zu", j);
    put(line, 11, "%2d", 1);
    put(line, 14, "%2d", 1);
    put(line, 17, "%1d", 1);
    put(line, 19, "%1d", 0);
    put(line, 20, "%10.5f", 0.001 + static_cast<double>(i % 13) * 1e-4);
    put(line, 30, "%10.5f", 0.01 + static_cast<double>(i % 17) * 1e-3);
    put(line, 41, "%9.4f", 0.02 * static_cast<double>(i % 5));
    put(line, 51, "%5d", 500);
    put(line, 57, "%5d", 550);
    put(line, 63, "%5d", 600);
    put(line, 77, "%6.3f", 0.0);
    t += line;
    t += '\n';
  }
  // The line -999 closes a section, here the branches and above the buses.
  t += "-999\nEND OF DATA\n";
  return t;
}

// MB means a million bytes: 5,000,000 bytes in 25 ms print as 200.0 MB/s.
void report(const char* what, std::size_t bytes, double seconds) {
  std::printf("%-38s %9.2f MB %9.2f ms %9.1f MB/s\n", what, bytes / 1e6, seconds * 1e3,
              bytes / 1e6 / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  const net::BalancedNetwork model = synthetic_network(20000);
  // Written once before any timing: this checks that the model can be written, and the text is the
  // input of the read runs and the size for the write throughput.
  auto written = ucte::write_uct(model);
  if (!written.ok()) {
    std::fprintf(stderr, "%s\n", written.error().display().c_str());
    return 1;
  }
  const std::string uct = written.value().text;
  // A CDF bus number has four columns, so 9,999 buses is the largest case;
  // with four branches per bus it holds 50,000 records.
  const std::string cdf_text = synthetic_cdf(9999);
  // Both options are recognised only as the first argument and end the program before any timing;
  // otherwise that argument is the test data directory.
  if (argc > 3 && std::strcmp(argv[1], "--write-synthetic") == 0) {
    std::ofstream(argv[2], std::ios::binary) << uct;
    std::ofstream(argv[3], std::ios::binary) << cdf_text;
    return 0;
  }
  if (argc > 2 && std::strcmp(argv[1], "--profile-read") == 0) {
    // Reads the synthetic UCTE-DEF text N times, for a profiler.
    for (int k = 0; k < std::atoi(argv[2]); ++k) {
      kelvane::tx::collect::FindingCollector c;
      (void)ucte::read_uct(uct, "synthetic", c);
    }
    return 0;
  }
  std::printf("%-38s %12s %12s %14s\n", "case", "size", "per run", "throughput");
  const double write_s = seconds_per_run([&] { (void)ucte::write_uct(model); });
  report("UCTE write, synthetic 20,000 nodes", uct.size(), write_s);
  const double read_s = seconds_per_run([&] {
    // A new collector for each run keeps findings from piling up over the runs; making it is part
    // of the measured time.
    kelvane::tx::collect::FindingCollector c;
    auto r = ucte::read_uct(uct, "synthetic", c);
    if (!r.ok()) std::abort();
  });
  report("UCTE read, synthetic 20,000 nodes", uct.size(), read_s);
  const double cdf_s = seconds_per_run([&] {
    kelvane::tx::collect::FindingCollector c;
    auto r = cdf::read_cdf(cdf_text, std::nullopt, std::nullopt, 0, c);
    if (!r.ok()) {
      std::fprintf(stderr, "%s\n", r.error().display().c_str());
      std::abort();
    }
  });
  report("CDF read, synthetic 9,999 buses", cdf_text.size(), cdf_s);

  fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path("../shared/testdata");
  for (const char* sub : {"ucte", "ieee-cdf"}) {
    // A missing folder is skipped, so the synthetic cases can be measured without the samples.
    if (!fs::is_directory(dir / sub)) continue;
    for (const auto& e : fs::directory_iterator(dir / sub)) {
      const std::string ext = e.path().extension().string();
      if (ext != ".uct" && ext != ".txt") continue;
      // The licence text would otherwise pass the .txt test and be timed as a case.
      if (e.path().filename() == "LICENSE.txt") continue;
      const std::string text = slurp(e.path());
      // The extension, not the folder, picks the reader: .uct goes to the UCTE-DEF reader and .txt
      // to the CDF one.
      const bool is_uct = ext == ".uct";
      const double s = seconds_per_run(
          [&] {
            kelvane::tx::collect::FindingCollector c;
            if (is_uct) {
              (void)ucte::read_uct(text, std::nullopt, c);
            } else {
              (void)cdf::read_cdf(text, std::nullopt, std::nullopt, 0, c);
            }
          },
          0.2);
      report(e.path().filename().string().c_str(), text.size(), s);
    }
  }
  return 0;
}
