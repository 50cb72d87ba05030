// Throughput of the PSLF EPC reader and writer in MB/s of case text on one
// core: a synthetic case of about 100,000 buses written by the writer, its
// scaling as rows double and as records widen, the public EPC cases at hand,
// and the MATPOWER reader on the same network for comparison.
//
// Usage: bench_pslf [testdata-dir]
//        bench_pslf --profile R [buses (20,000)]
//          (reads and writes the synthetic case R times, for a profiler)
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "tx/collect/findings.hpp"
#include "tx/format/matpower/reader.hpp"
#include "tx/format/matpower/writer.hpp"
#include "tx/format/pslf/epc.hpp"
#include "tx/format/pslf/writer.hpp"

namespace fs = std::filesystem;
namespace net = kelvane::tx::network;
namespace pslf = kelvane::tx::format::pslf;
namespace matpower = kelvane::tx::format::matpower;

namespace {

// CPU time of the calling thread, so time spent waiting or preempted is left out, and so is work
// done on other threads. Only the difference between two readings means anything.
double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Mean thread CPU seconds per call of `f`. It runs at least once and repeats until the total
// reaches `min_seconds`, so short calls are averaged over many runs: a call of 0.2 s runs three
// times (0.6 s) and returns 0.2.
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

// A ring of `n` buses with chords, a load per bus, a generator per fifth bus
// and a transformer per tenth.
net::BalancedNetwork synthetic(std::size_t n) {
  auto network = net::BalancedNetwork::new_named("synthetic", 100.0);
  auto& body = network.make_mut();
  auto& buses = body.buses.mut();
  auto& branches = body.branches.mut();
  for (std::size_t i = 1; i <= n; ++i) {
    net::Bus b;
    b.id = i;
    b.kind = i == 1 ? net::BusType::ref : (i % 5 == 0 ? net::BusType::pv : net::BusType::pq);
    // Values come from the index alone, so the same `n` gives the same case on every run, and the
    // differing moduli keep the columns from repeating in step. Bus 12 gets vm 1.015, va -4.44,
    // area 1 and zone 4.
    b.vm = 1.0 + static_cast<double>(i % 7) * 0.003;
    b.va = -static_cast<double>(i % 31) * 0.37;
    b.base_kv = i % 10 == 0 ? 138.0 : 345.0;
    b.area = 1 + i % 4;
    b.zone = 1 + i % 9;
    b.name = "BUS " + std::to_string(i);
    buses.push_back(std::move(b));
    net::Branch br;
    br.from = i;
    // Closes the ring: with n = 5, bus 4 leads to 5 and bus 5 back to 1.
    br.to = i % n + 1;
    br.r = 0.001 * static_cast<double>(1 + i % 13);
    br.x = 0.01 * static_cast<double>(1 + i % 17);
    br.b = 0.02;
    br.rate_a = 400;
    if (i % 10 == 0) br.tap = 1.0125;
    branches.push_back(std::move(br));
  }
  auto& loads = network.loads_mut();
  for (std::size_t i = 1; i <= n; ++i) {
    net::Load l;
    l.bus = i;
    l.p = 10.0 + static_cast<double>(i % 50) * 0.25;
    l.q = 3.1;
    loads.push_back(std::move(l));
  }
  auto& gens = network.generators_mut();
  for (std::size_t i = 1; i <= n; i += 5) {
    net::Generator g;
    g.bus = i;
    g.pg = 50.5;
    g.pmax = 100;
    g.qmax = 50;
    g.qmin = -50;
    g.vg = 1.02;
    g.mbase = 100;
    gens.push_back(std::move(g));
  }
  return network;
}

// Reads the text once untimed to get the network that both writers need; a text that fails to read
// prints one line and the benchmark goes on with the next. EPC read, EPC write and MATPOWER read
// are then timed one after another.
void measure(const char* label, const std::string& text) {
  const double mb = static_cast<double>(text.size()) / 1e6;
  kelvane::tx::collect::FindingCollector c;
  auto first = pslf::read_epc(text, std::nullopt, c);
  if (!first.ok()) {
    std::printf("%-28s read failed: %s\n", label, first.error().display().c_str());
    return;
  }
  const net::BalancedNetwork network = first.value();
  const double read_s = seconds_per_run([&] {
    // A fresh collector per run keeps findings from piling up across the repetitions.
    kelvane::tx::collect::FindingCollector f;
    auto r = pslf::read_epc(text, std::nullopt, f);
    (void)r;
  });
  std::string written;
  // The last text is kept because write speed is counted over the bytes written, which may differ
  // in number from the bytes read.
  const double write_s = seconds_per_run([&] { written = pslf::write_epc(network).text; });
  // Made outside the timer, so only the MATPOWER read is measured below.
  const std::string m = matpower::write_m_text(network).text;
  const double mp_s = seconds_per_run([&] {
    kelvane::tx::collect::FindingCollector f;
    auto r = matpower::read_case(m, std::nullopt, f);
    (void)r;
  });
  // The ratio is EPC read time over MATPOWER read time for the same network: 0.3 s against 0.2 s
  // prints 1.50, and above 1 EPC is the slower.
  std::printf(
      "%-28s %8.1f MB  read %7.1f MB/s (%.3f s)  write %7.1f MB/s  "
      "matpower read %.3f s  ratio %.2f\n",
      label, mb, mb / read_s, read_s, static_cast<double>(written.size()) / 1e6 / write_s, mp_s,
      read_s / mp_s);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string_view(argv[1]) == "--profile") {
    const int runs = std::atoi(argv[2]);
    const std::size_t n = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20000;
    const std::string text = pslf::write_epc(synthetic(n)).text;
    std::size_t bytes = 0;
    for (int r = 0; r < runs; ++r) {
      kelvane::tx::collect::FindingCollector f;
      auto read = pslf::read_epc(text, std::nullopt, f);
      if (!read.ok()) return 1;
      // Sums the output over all runs, so the printed size is for every write together, not for
      // one text.
      bytes += pslf::write_epc(read.value()).text.size();
    }
    std::printf("%d reads and writes of %zu buses: %zu bytes written\n", runs, n, bytes);
    return 0;
  }
  // Scaling in rows: time must double with the rows.
  for (std::size_t n : {25000u, 50000u, 100000u}) {
    const std::string text = pslf::write_epc(synthetic(n)).text;
    const std::string label = "synthetic " + std::to_string(n) + " buses";
    measure(label.c_str(), text);
  }
  // Scaling in record width: one bus record with ever longer tails.
  for (std::size_t width : {10000u, 20000u, 40000u}) {
    // Each added field is four bytes, so 10,000 fields make a text of about 0.04 MB. Seconds
    // should double from one width to the next; a fourfold step would point to quadratic work in
    // the record.
    std::string text = "bus data [1]\n1 \"wide\" 138 : 1";
    for (std::size_t k = 0; k < width; ++k) text += " 0.5";
    text += "\nend\n";
    const std::string label = "one record, " + std::to_string(width) + " fields";
    const double mb = static_cast<double>(text.size()) / 1e6;
    const double s = seconds_per_run([&] {
      kelvane::tx::collect::FindingCollector f;
      auto r = pslf::read_epc(text, std::nullopt, f);
      (void)r;
    });
    std::printf("%-28s %8.2f MB  read %7.1f MB/s (%.4f s)\n", label.c_str(), mb, mb / s, s);
  }
  // Scaling in continuation chains: one record over ever more lines.
  for (std::size_t lines : {10000u, 20000u, 40000u}) {
    // A trailing slash carries the record on to the next line. The closing "0" has none, so it
    // ends the record before "end".
    std::string text = "bus data [1]\n1 \"long\" 138 : 1 /\n";
    for (std::size_t k = 0; k < lines; ++k) text += "0.5 /\n";
    text += "0\nend\n";
    const std::string label = "one record, " + std::to_string(lines) + " lines";
    const double mb = static_cast<double>(text.size()) / 1e6;
    const double s = seconds_per_run([&] {
      kelvane::tx::collect::FindingCollector f;
      auto r = pslf::read_epc(text, std::nullopt, f);
      (void)r;
    });
    std::printf("%-28s %8.2f MB  read %7.1f MB/s (%.4f s)\n", label.c_str(), mb, mb / s, s);
  }
  // The argument names the parent folder, and "pslf" is appended to it. The default is relative to
  // the working directory.
  const fs::path dir = argc > 1 ? fs::path(argv[1]) / "pslf" : fs::path("../shared/testdata/pslf");
  std::error_code ec;
  // With the error code overload a missing folder gives false instead of throwing, so the run
  // still ends normally after the synthetic cases.
  if (fs::is_directory(dir, ec)) {
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().extension() != ".epc") continue;
      // Binary mode keeps line endings as stored, so the size behind MB/s is that of the file.
      std::ifstream f(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      measure(e.path().filename().string().c_str(), ss.str());
    }
  }
  return 0;
}
