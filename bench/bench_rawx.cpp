// Throughput of the RAWX reader and writer on documents written from the
// largest public MATPOWER cases at hand and from synthetic cases of 25,000,
// 50,000 and 100,000 buses (times must grow linearly with size), in MB/s of
// document text on one core.
//
// Usage: bench_rawx [testdata-dir] [--write DIR]
//        (--write also saves every document to DIR, for bench/rawx_bench.py)
#include <ctime>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tx/collect/findings.hpp"
#include "tx/format/matpower/reader.hpp"
#include "tx/format/psse_rawx/reader.hpp"
#include "tx/format/psse_rawx/writer.hpp"

namespace fs = std::filesystem;
namespace mp = kelvane::tx::format::matpower;
namespace rx = kelvane::tx::format::psse_rawx;
namespace net = kelvane::tx::network;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

double thread_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <class F>
double seconds_per_run(F&& f, double min_seconds = 0.5) {
  f();  // warm-up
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

// A connected synthetic network: a ring of buses with chords, a load on most
// buses, a generator on every tenth, named buses and lines.
net::BalancedNetwork synthetic(int n) {
  net::NetworkBody body;
  body.name = "synthetic";
  body.base_mva = 100;
  std::vector<net::Bus> buses(static_cast<std::size_t>(n));
  std::vector<net::Load> loads;
  std::vector<net::Generator> gens;
  std::vector<net::Branch> branches;
  for (int i = 1; i <= n; ++i) {
    net::Bus& b = buses[static_cast<std::size_t>(i - 1)];
    b.id = static_cast<net::BusNumber>(i);
    b.name = "BUS " + std::to_string(i);
    b.kind = i == 1 ? net::BusType::ref : (i % 10 == 0 ? net::BusType::pv : net::BusType::pq);
    b.base_kv = 345;
    b.vm = 1.0 + (i % 50) * 0.001;
    b.va = -(i % 40) - (i * 37 % 10000) * 1e-4;
    b.area = 1 + i % 7;
    b.zone = 1 + i % 13;
    if (i % 5 != 0) {
      net::Load l;
      l.bus = b.id;
      l.p = (i % 97) * 1.25;
      l.q = (i % 31) * 0.5;
      loads.push_back(l);
    }
    if (i % 10 == 1) {
      net::Generator g;
      g.bus = b.id;
      g.pg = 50.5 + i % 100;
      g.pmax = 250 + i % 100;
      g.qmax = 300;
      g.qmin = -300;
      g.vg = 1.02;
      g.mbase = 100;
      gens.push_back(g);
    }
    auto line = [&](int to, double x) {
      net::Branch br;
      br.from = b.id;
      br.to = static_cast<net::BusNumber>(to);
      br.r = 0.001 * (1 + i % 9);
      br.x = x;
      br.b = 0.02 + (i % 11) * 0.001;
      br.rate_a = 400;
      br.rate_b = 450;
      br.rate_c = 500;
      branches.push_back(br);
    };
    line(i % n + 1, 0.01 + (i % 17) * 0.001);
    if (i % 3 == 0) line((i + n / 2 - 1) % n + 1, 0.05);
  }
  body.buses = net::Table<net::Bus>(std::move(buses));
  body.loads = net::Table<net::Load>(std::move(loads));
  body.generators = net::Table<net::Generator>(std::move(gens));
  body.branches = net::Table<net::Branch>(std::move(branches));
  return net::BalancedNetwork(std::move(body));
}

void run(const std::string& name, const net::BalancedNetwork& source, const char* out_dir) {
  auto written = rx::write_json(source);
  if (!written.ok()) {
    std::printf("%-22s write failed: %s\n", name.c_str(), written.error().display().c_str());
    return;
  }
  const std::string text = written.value().bytes;
  if (out_dir != nullptr)
    std::ofstream(fs::path(out_dir) / (name + ".rawx"), std::ios::binary) << text;
  kelvane::tx::collect::FindingCollector probe;
  auto parsed = rx::read_document(text, std::nullopt, probe);
  if (!parsed.ok()) {
    std::printf("%-22s read failed: %s\n", name.c_str(), parsed.error().display().c_str());
    return;
  }
  const double read_s = seconds_per_run([&] {
    kelvane::tx::collect::FindingCollector c;
    (void)rx::read_document(text, std::nullopt, c);
  });
  const double write_s = seconds_per_run([&] { (void)rx::write_json(parsed.value()); });
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("%-22s %8.2f MB  read %7.1f MB/s (%8.2f ms)  write %7.1f MB/s (%8.2f ms)\n",
              name.c_str(), mb, mb / read_s, read_s * 1e3, mb / write_s, write_s * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path data = "../shared/testdata";
  const char* out_dir = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--write") == 0 && i + 1 < argc) {
      out_dir = argv[++i];
      fs::create_directories(out_dir);
    } else {
      data = argv[i];
    }
  }
  std::vector<fs::path> cases;
  if (fs::is_directory(data / "matpower")) {
    for (const auto& e : fs::directory_iterator(data / "matpower"))
      if (e.path().extension() == ".m") cases.push_back(e.path());
    std::sort(cases.begin(), cases.end(), [](const fs::path& a, const fs::path& b) {
      return fs::file_size(a) > fs::file_size(b);
    });
    if (cases.size() > 3) cases.resize(3);
  }
  for (const auto& p : cases) {
    kelvane::tx::collect::FindingCollector c;
    auto n = mp::read_case(slurp(p), std::nullopt, c);
    if (n.ok()) run(p.stem().string(), n.value(), out_dir);
  }
  for (int n : {25000, 50000, 100000})
    run("synthetic" + std::to_string(n / 1000) + "k", synthetic(n), out_dir);
  return 0;
}
