// Vexil JSON reading and writing: throughput of the reader and of the writer
// on the document the writer makes of a synthetic network (70,000 buses by
// default, with polynomial costs, storage units and HVDC links), and how
// reading time grows with the number of buses (each doubling should double
// the time). bench/vexil_bench.py compares the read road with Python's own
// parse of the same text.
//
// Usage: bench_vexil [buses] [--profile-read]   (reads the document 20 times)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_common.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/vexil/reader.hpp"
#include "tx/format/vexil/writer.hpp"

namespace vx = kelvane::tx::format::vexil;
namespace net = kelvane::tx::network;
using kelvane::bench::seconds_per_run;

namespace {

// The common synthetic network with a cost on every generator, a storage
// unit per hundred buses and an HVDC link per thousand.
net::BalancedNetwork network_of(int buses) {
  net::BalancedNetwork n = kelvane::bench::synthetic(buses);
  net::NetworkBody& body = n.make_mut();
  int i = 0;
  for (net::Generator& g : body.generators.mut()) {
    g.cost = net::GenCost{2, 0, 0, 3, {0.01 + (i++ % 7) * 0.001, 20.0, 100.0}};
  }
  auto& storage = body.storage.mut();
  auto& hvdc = body.hvdc.mut();
  for (int b = 1; b <= buses; ++b) {
    if (b % 100 == 50) {
      net::Storage s;
      s.bus = static_cast<net::BusNumber>(b);
      s.energy_rating = 200;
      s.charge_rating = s.discharge_rating = s.thermal_rating = 50;
      storage.push_back(s);
    }
    if (b % 1000 == 500 && b + 7 <= buses) {
      net::Hvdc h;
      h.from = static_cast<net::BusNumber>(b);
      h.to = static_cast<net::BusNumber>(b + 7);
      h.pf = h.pt = 100;
      h.pmax = 200;
      hvdc.push_back(h);
    }
  }
  return n;
}

void read_or_die(const std::string& text) {
  kelvane::tx::collect::FindingCollector findings;
  auto r = vx::read_json(text, std::nullopt, findings);
  if (!r) {
    std::fprintf(stderr, "read failed: %s\n", r.error().display().c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int buses = argc > 1 ? std::atoi(argv[1]) : 70000;
  const net::BalancedNetwork network = network_of(buses);
  const std::string text = vx::write_json(network).text;
  if (argc > 2 && std::string(argv[2]) == "--profile-read") {
    for (int i = 0; i < 20; ++i) read_or_die(text);
    return 0;
  }
  const double mb = static_cast<double>(text.size()) / 1e6;
  const double read = seconds_per_run([&] { read_or_die(text); }, 2.0);
  const double write = seconds_per_run([&] { (void)vx::write_json(network); }, 2.0);
  std::printf("%d buses, %.1f MB: read %.1f ms (%.0f MB/s), write %.1f ms (%.0f MB/s)\n", buses, mb,
              read * 1e3, mb / read, write * 1e3, mb / write);

  std::printf("read time ratio per doubling of buses (2.0 is linear):");
  double prev = 0;
  for (int k = 0; k < 4; ++k) {
    const std::string t = vx::write_json(network_of(5000 << k)).text;
    const double s = seconds_per_run([&] { read_or_die(t); });
    if (prev > 0) std::printf(" %.2f", s / prev);
    prev = s;
  }
  std::printf("\n");
  return 0;
}
