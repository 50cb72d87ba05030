// Builds synthetic balanced networks and times copying with one change,
// validation, and the bus index with its connectivity report.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tx/indexed/index.hpp"
#include "tx/network/identity.hpp"
#include "tx/network/network.hpp"
#include "tx/network/validate.hpp"

using namespace kelvane::tx;
using namespace kelvane::tx::network;
using Clock = std::chrono::steady_clock;

namespace {

// Reads the resident size from Linux's process status file. substr(6) drops the "VmRSS:" prefix,
// and stol skips the padding and stops before the unit. Without the file or that line the result
// is 0.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Bus ids run from 1 to n_bus and the other tables refer to them, so n_bus must be at least 1. The
// fixed seed makes equal arguments give equal networks from run to run.
BalancedNetwork synthetic(std::size_t n_bus, std::size_t n_branch, std::size_t n_gen,
                          std::size_t n_load) {
  std::mt19937_64 rng(42);
  BalancedNetwork net("synthetic", 100.0);
  auto& body = net.make_mut();
  auto& buses = body.buses.mut();
  buses.reserve(n_bus);
  for (std::size_t i = 0; i < n_bus; ++i) {
    Bus& b = buses.emplace_back();
    b.id = i + 1;
    b.kind = i == 0 ? BusType::ref : BusType::pq;
    b.base_kv = 230.0;
    b.area = 1 + i % 10;
  }
  auto& branches = body.branches.mut();
  branches.reserve(n_branch);
  std::uniform_int_distribution<std::size_t> pick(1, n_bus);
  // With 1,000 buses and 1,500 branches, the first 999 join 1-2, 2-3 up to 999-1000, which
  // connects every bus, and the other 501 take random ends. Fewer than n_bus - 1 branches would
  // leave the chain unfinished.
  for (std::size_t i = 0; i < n_branch; ++i) {
    Branch& br = branches.emplace_back();
    // A spanning chain first, then random extra lines.
    br.from = i + 1 < n_bus ? i + 1 : pick(rng);
    br.to = i + 1 < n_bus ? i + 2 : pick(rng);
    br.r = 0.01;
    br.x = 0.1;
    br.rate_a = 100.0;
  }
  auto& gens = body.generators.mut();
  gens.reserve(n_gen);
  for (std::size_t i = 0; i < n_gen; ++i) {
    Generator& g = gens.emplace_back();
    // Steps of three spread the generators: i = 0, 1, 2 land on buses 1, 4, 7. The modulo comes
    // before the + 1, so the result stays within 1 to n_bus.
    g.bus = 1 + (i * 3) % n_bus;
    g.pg = 50.0;
    g.pmax = 100.0;
    g.mbase = 100.0;
  }
  auto& loads = body.loads.mut();
  loads.reserve(n_load);
  for (std::size_t i = 0; i < n_load; ++i) {
    Load& l = loads.emplace_back();
    // Steps of seven wrap around: with 100,000 buses, i = 14,286 gives 100,002 % 100,000 + 1 = bus
    // 3. Load 0 is at bus 1, which copy_and_change relies on.
    l.bus = 1 + (i * 7) % n_bus;
    l.p = 10.0;
    l.q = 2.0;
  }
  return net;
}

// Times each call separately and takes the middle sample, so a few slow calls, such as the first,
// hardly move the result. reps must be at least 1; with 11 samples the sixth smallest is returned.
template <class F>
double median_seconds(int reps, F f) {
  std::vector<double> t;
  for (int i = 0; i < reps; ++i) {
    auto a = Clock::now();
    f();
    t.push_back(std::chrono::duration<double>(Clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

double copy_and_change(const BalancedNetwork& base) {
  // Made once, outside the timing. It names the load at index 0, whose bus is 1.
  auto id = *ComponentId::checked("load", "bus-1");
  return median_seconds(2001, [&] {
    // A new copy each time shares its tables with base again, so every repetition pays for
    // separating the load table. Reusing one copy would pay for it only once.
    BalancedNetwork copy = base;
    set_load_active_power(copy, 0, id, 11.0);
    if ((*copy->loads)[0].p != 11.0) std::abort();
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t kBuses = 100000, kBranches = 150000, kGens = 30000, kLoads = 60000;
  // --profile-fill N: only N identity fillings of fresh large networks, for
  // a profiler.
  if (argc == 3 && std::string(argv[1]) == "--profile-fill") {
    const int n = std::atoi(argv[2]);
    double total = 0;
    for (int i = 0; i < n; ++i) {
      BalancedNetwork fresh = synthetic(kBuses, kBranches, kGens, kLoads);
      // The clock starts after the network is built, so only the filling is counted.
      auto a = Clock::now();
      fill_component_ids(fresh);
      total += std::chrono::duration<double>(Clock::now() - a).count();
    }
    std::printf("fill_component_ids, unshared: %.2f ms per call\n", total / n * 1e3);
    return 0;
  }

  // Both readings enclose the building of big alone; small is created later so that it does not
  // add to the growth.
  const long before = resident_kib();
  BalancedNetwork big = synthetic(kBuses, kBranches, kGens, kLoads);
  const long after = resident_kib();
  std::printf("network: %zu buses, %zu branches, %zu generators, %zu loads\n", kBuses, kBranches,
              kGens, kLoads);
  std::printf("record sizes: Bus %zu B, Branch %zu B, Generator %zu B, Load %zu B\n", sizeof(Bus),
              sizeof(Branch), sizeof(Generator), sizeof(Load));
  std::printf("resident growth while building: %.1f MiB\n", (after - before) / 1024.0);

  // One hundredth of big in all four tables, so the two sets of figures differ by size and not by
  // proportion.
  BalancedNetwork small = synthetic(1000, 1500, 300, 600);
  for (const auto* net : {&small, &big}) {
    const double copy = median_seconds(20001, [&] {
      BalancedNetwork c = *net;
      // Confirms that the copy still shares its body, which is what this figure is meant to
      // measure.
      if (!c.same_body(*net)) std::abort();
    });
    const double scalar = median_seconds(20001, [&] {
      BalancedNetwork c = *net;
      // c shares its body with *net until this call, so the time includes separating the two.
      c.make_mut().base_mva = 50.0;
    });
    std::printf("%zu buses: copy %.3f us, copy + change a network-wide value %.3f us (median)\n",
                (*net)->buses->size(), copy * 1e6, scalar * 1e6);
  }
  // Changing one load makes the load table unique: one copy of that table
  // (600 and 60,000 loads), no other table.
  std::printf("copy + set one load p, 1,000 buses (600 loads):      %.2f us (median)\n",
              copy_and_change(small) * 1e6);
  std::printf("copy + set one load p, 100,000 buses (60,000 loads): %.2f us (median)\n",
              copy_and_change(big) * 1e6);

  const double validate = median_seconds(11, [&] {
    if (validate_network(big, "bench")) std::abort();
  });
  std::printf("validate_network, 100,000 buses: %.2f ms (median)\n", validate * 1e3);

  const double index = median_seconds(11, [&] {
    // The index is rebuilt in every repetition, so its construction is timed together with the
    // report.
    indexed::IndexedNetwork ix(big);
    auto report = indexed::connectivity_report(ix);
    if (report.n_buses != kBuses) std::abort();
  });
  std::printf("bus index + connectivity report, 100,000 buses: %.2f ms (median)\n", index * 1e3);

  const double fill = median_seconds(5, [&] {
    // Filling the copy leaves big as it was, so each repetition starts from the same state.
    BalancedNetwork copy = big;
    fill_component_ids(copy);
  });
  std::printf("fill_component_ids, 100,000 buses, on a copy: %.2f ms (median)\n", fill * 1e3);
  // As after a read: the network is held once, so its tables are filled in
  // place without copies.
  std::vector<double> own;
  for (int i = 0; i < 5; ++i) {
    // A fresh network per round, since a second filling of the same one would start with the ids
    // already there. own[2] is then the middle of the five sorted times.
    BalancedNetwork fresh = synthetic(kBuses, kBranches, kGens, kLoads);
    auto a = Clock::now();
    fill_component_ids(fresh);
    own.push_back(std::chrono::duration<double>(Clock::now() - a).count());
  }
  std::sort(own.begin(), own.end());
  std::printf("fill_component_ids, 100,000 buses, unshared: %.2f ms (median)\n", own[2] * 1e3);
  return 0;
}
