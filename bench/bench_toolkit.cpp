// The lookup, arena and prefetching toolkit against the standard pieces it
// stands in for: a flat map of integers and of texts (inserts, then hits
// and misses by view) against std::unordered_map; the record index against
// a flat map of texts; many small objects from an arena against one
// allocation each; a gather over a large table with and without fetching
// ahead.
// Usage: bench_toolkit [--keys N (1,000,000)] [--profile R]
//   --profile R: each loop runs R times (after no warm-up) instead of until a
//   CPU budget, so that a profiler counts the same work on every run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_common.hpp"
#include "core/memory/arena.hpp"
#include "core/memory/prefetch.hpp"
#include "core/table/flat_table.hpp"

namespace {

namespace table = kelvane::core::table;
namespace memory = kelvane::core::memory;

// Runs of each loop for a profiler; 0 times each loop for a CPU budget.
int g_profile_runs = 0;

template <class F>
double seconds_per_run(F&& f) {
  if (g_profile_runs == 0) return kelvane::bench::seconds_per_run(f);
  const double start = kelvane::bench::thread_seconds();
  for (int r = 0; r < g_profile_runs; ++r) f();
  return (kelvane::bench::thread_seconds() - start) / g_profile_runs;
}

std::vector<std::uint64_t> random_keys(std::size_t n, std::uint64_t seed) {
  std::vector<std::uint64_t> out(n);
  std::uint64_t s = seed;
  for (auto& k : out) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    k = s >> 1;
  }
  return out;
}

void report(const char* what, std::size_t n, double flat, double standard) {
  std::printf("%-34s %8.1f ns/key  (other %8.1f ns/key, %.2fx)\n", what, flat * 1e9 / n,
              standard * 1e9 / n, standard / flat);
}

void integers(std::size_t n) {
  const auto keys = random_keys(n, 0x9e3779b97f4a7c15ULL);
  const auto misses = random_keys(n, 12345);
  std::uint64_t sink = 0;
  const double flat = seconds_per_run([&] {
    table::FlatMap<std::uint64_t, std::uint64_t> m;
    m.reserve(n);
    for (std::uint64_t k : keys) m.try_emplace(k, k);
    for (std::uint64_t k : keys) sink += *m.find(k);
    for (std::uint64_t k : misses) sink += m.contains(k);
  });
  const double standard = seconds_per_run([&] {
    std::unordered_map<std::uint64_t, std::uint64_t> m;
    m.reserve(n);
    for (std::uint64_t k : keys) m.try_emplace(k, k);
    for (std::uint64_t k : keys) sink += m.find(k)->second;
    for (std::uint64_t k : misses) sink += m.count(k);
  });
  report("integers: insert + hit + miss", n, flat, standard);
  if (sink == 42) std::puts("");
}

void texts(std::size_t n) {
  std::vector<std::string> keys, probes;
  auto name = [](std::uint64_t k) { return "BUS-" + std::to_string(k % 100000000); };
  for (std::uint64_t k : random_keys(n, 77)) keys.push_back(name(k));
  for (std::uint64_t k : random_keys(n, 99)) probes.push_back(name(k));
  std::uint64_t sink = 0;
  const double flat = seconds_per_run([&] {
    table::FlatMap<std::string_view, std::uint32_t> m;
    m.reserve(n);
    for (std::uint32_t k = 0; k < n; ++k) m.try_emplace(keys[k], k);
    for (const std::string& p : probes) sink += m.contains(std::string_view(p));
  });
  const double standard = seconds_per_run([&] {
    std::unordered_map<std::string_view, std::uint32_t> m;
    m.reserve(n);
    for (std::uint32_t k = 0; k < n; ++k) m.try_emplace(keys[k], k);
    for (const std::string& p : probes) sink += m.count(std::string_view(p));
  });
  report("texts: insert + lookup by view", n, flat, standard);
  if (sink == 42) std::puts("");
}

void records(std::size_t n) {
  // Records that hold their own keys, found through the record index (one
  // word a slot) and through a flat map of views to numbers.
  std::vector<std::string> keys, probes;
  auto name = [](std::uint64_t k) { return "LINE-" + std::to_string(k % 100000000); };
  for (std::uint64_t k : random_keys(n, 31)) keys.push_back(name(k));
  for (std::uint64_t k : random_keys(n, 37)) probes.push_back(name(k));
  std::uint64_t sink = 0;
  const double index = seconds_per_run([&] {
    table::RecordIndex x;
    x.size_for(n);
    for (std::uint32_t k = 0; k < n; ++k)
      sink += x.enter(table::hash_text(keys[k]), k,
                      [&](std::uint32_t j) { return keys[j] == keys[k]; });
    for (const std::string& p : probes)
      sink += x.find(table::hash_text(p), [&](std::uint32_t j) { return keys[j] == p; });
  });
  const double flat = seconds_per_run([&] {
    table::FlatMap<std::string_view, std::uint32_t> m;
    m.reserve(n);
    for (std::uint32_t k = 0; k < n; ++k) sink += m.try_emplace(keys[k], k).second;
    for (const std::string& p : probes) sink += m.contains(std::string_view(p));
  });
  report("records: enter + find by text", n, index, flat);
  if (sink == 42) std::puts("");
}

void arena(std::size_t n) {
  struct Node {
    std::uint64_t a, b, c;
  };
  std::uint64_t sink = 0;
  const double in_arena = seconds_per_run([&] {
    memory::Arena a(1 << 16);
    for (std::size_t k = 0; k < n; ++k) sink += a.make<Node>(Node{k, k, k})->a;
  });
  const double each = seconds_per_run([&] {
    std::vector<std::unique_ptr<Node>> held;
    held.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
      held.push_back(std::make_unique<Node>(Node{k, k, k}));
      sink += held.back()->a;
    }
  });
  report("arena: small objects, then all freed", n, in_arena, each);
  if (sink == 42) std::puts("");
}

void gather(std::size_t n) {
  // A table four times the keys, at eight words a record: far larger than
  // the cache, so every plain lookup misses.
  std::vector<std::uint64_t> big(n * 32, 1);
  std::vector<std::size_t> at;
  for (std::uint64_t k : random_keys(n, 5)) at.push_back(static_cast<std::size_t>(k % (n * 4)) * 8);
  // Each element's work is a chain of mixes of the word it loads, as a
  // lookup's probe and compare would be: long enough that the core runs
  // only a few elements ahead of its own accord.
  auto work = [](std::uint64_t x) {
    for (int r = 0; r < 6; ++r) x = table::mix(x + r);
    return x;
  };
  std::uint64_t sink = 0;
  const double ahead = seconds_per_run([&] {
    memory::for_each_ahead(
        at, [&](std::size_t i) { memory::prefetch_read(&big[i]); },
        [&](std::size_t i) { sink ^= work(big[i] + sink); });
  });
  const double plain = seconds_per_run([&] {
    for (std::size_t i : at) sink ^= work(big[i] + sink);
  });
  report("gather: fetched ahead vs plain", n, ahead, plain);
  if (sink == 42) std::puts("");
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t n = 1000000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--keys") == 0) n = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--profile") == 0) g_profile_runs = std::atoi(argv[i + 1]);
  }
  integers(n);
  texts(n);
  records(n);
  arena(n);
  gather(n);
  return 0;
}
