// Times storing and restoring a large balanced network module as a Kelvane
// IR document: the record writers alone, the whole encode (identity filling
// and checks included), decode on the tag-first road and on the data-first
// road, with document size, throughput and resident memory.
//
//     build/bench/bench/bench_ir [buses]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kelvane/stored/document.hpp"
#include "kelvane/stored/network.hpp"

using namespace kelvane;
using namespace kelvane::tx::network;
using Clock = std::chrono::steady_clock;

namespace {

long rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

BalancedNetwork synthetic(std::size_t n_bus) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  BalancedNetwork net("synthetic", 100.0);
  auto& body = net.make_mut();
  body.source_format = SourceFormat::matpower;
  auto& buses = body.buses.mut();
  for (std::size_t i = 0; i < n_bus; ++i) {
    Bus& b = buses.emplace_back();
    b.id = i + 1;
    b.kind = i == 0 ? BusType::ref : BusType::pq;
    b.vm = 0.95 + 0.1 * u(rng);
    b.va = -30 + 60 * u(rng);
    b.base_kv = 230.0;
    b.area = 1 + i % 10;
    b.zone = 1 + i % 7;
  }
  std::uniform_int_distribution<std::size_t> pick(1, n_bus);
  auto& branches = body.branches.mut();
  for (std::size_t i = 0; i < n_bus * 3 / 2; ++i) {
    Branch& br = branches.emplace_back();
    br.from = i + 1 < n_bus ? i + 1 : pick(rng);
    br.to = i + 1 < n_bus ? i + 2 : pick(rng);
    br.r = 0.001 + 0.05 * u(rng);
    br.x = 0.01 + 0.3 * u(rng);
    br.b = 0.2 * u(rng);
    br.rate_a = br.rate_b = br.rate_c = 250.0;
  }
  auto& gens = body.generators.mut();
  for (std::size_t i = 0; i < n_bus / 5; ++i) {
    Generator& g = gens.emplace_back();
    g.bus = 1 + (i * 3) % n_bus;
    g.pg = 300 * u(rng);
    g.pmax = 300.0;
    g.qmax = 300;
    g.qmin = -300;
    g.mbase = 100.0;
    g.cost = GenCost{2, 0.0, 0.0, 3, {0.1 * u(rng), 5 + 35 * u(rng), 0.0}};
  }
  auto& loads = body.loads.mut();
  for (std::size_t i = 0; i < n_bus * 3 / 5; ++i) {
    Load& l = loads.emplace_back();
    l.bus = 1 + (i * 7) % n_bus;
    l.p = 1 + 89 * u(rng);
    l.q = -10 + 40 * u(rng);
  }
  return net;
}

template <class F>
double best_seconds(int reps, F f) {
  double best = 1e300;
  for (int i = 0; i < reps; ++i) {
    auto a = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - a).count());
  }
  return best;
}

std::string data_first(std::string doc) {
  const std::string tag = "\"type\": \"kelvane.BalancedNetwork\",\n    ";
  auto at = doc.find(tag);
  doc.erase(at, tag.size());
  auto end = doc.rfind("\n  }\n}");
  doc.insert(end, ",\n    \"type\": \"kelvane.BalancedNetwork\"");
  return doc;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  Module m = Module::new_module(ModuleValue(synthetic(n)));
  const int reps = 3;
  std::string doc;
  long before = rss_kb();
  double t_enc = best_seconds(reps, [&] { doc = std::move(*stored::encode_module(m)); });
  long enc_peak = rss_kb() - before;
  double mb = doc.size() / 1e6;
  std::string compact;
  double t_compact = best_seconds(
      reps, [&] { compact = stored::network_compact(m.value.get<BalancedNetwork>()); });
  before = rss_kb();
  double t_dec = best_seconds(reps, [&] {
    if (!stored::decode_module(doc).ok()) std::abort();
  });
  long dec_peak = rss_kb() - before;
  std::string swapped = data_first(doc);
  before = rss_kb();
  double t_df = best_seconds(reps, [&] {
    if (!stored::decode_module(swapped).ok()) std::abort();
  });
  long df_peak = rss_kb() - before;
  std::printf("buses %zu, document %.1f MB\n", n, mb);
  std::printf("encode      %.3f s %7.0f MB/s  peak growth %ld MB\n", t_enc, mb / t_enc,
              enc_peak / 1024);
  std::printf("compact net %.3f s %7.0f MB/s\n", t_compact, compact.size() / 1e6 / t_compact);
  std::printf("decode      %.3f s %7.0f MB/s  peak growth %ld MB\n", t_dec, mb / t_dec,
              dec_peak / 1024);
  std::printf("data-first  %.3f s %7.0f MB/s  peak growth %ld MB\n", t_df, mb / t_df,
              df_peak / 1024);
  return 0;
}
