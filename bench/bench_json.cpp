// JSON layer throughput on a ~50 MB number-heavy document shaped like a
// PowerModels network of 200,000 buses: tree parse, skip, pretty and compact
// writes. Usage: bench_json [--write PATH] [--buses N]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

using namespace kelvane::core::json;

namespace {

struct Rng {
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

std::string make_document(int buses) {
  Rng rng;
  std::string out;
  Writer w(out, WriteStyle{false});
  auto num = [&](double x) { w.f64(x); };
  w.begin_object();
  w.key("baseMVA");
  num(100.0);
  w.key("bus");
  w.begin_object();
  for (int i = 1; i <= buses; ++i) {
    w.key(std::to_string(i));
    w.begin_object();
    w.key("base_kv");
    num(230.0);
    w.key("bus_i");
    w.u64(static_cast<std::uint64_t>(i));
    w.key("bus_type");
    w.u64(1 + rng.next() % 3);
    w.key("index");
    w.u64(static_cast<std::uint64_t>(i));
    w.key("source_id");
    w.begin_array();
    w.string("bus");
    w.u64(static_cast<std::uint64_t>(i));
    w.end_array();
    w.key("va");
    num(-0.5 + rng.unit());
    w.key("vm");
    num(0.95 + 0.1 * rng.unit());
    w.key("vmax");
    num(1.1);
    w.key("vmin");
    num(0.9);
    w.key("zone");
    w.u64(1);
    w.end_object();
  }
  w.end_object();
  w.key("branch");
  w.begin_object();
  for (int i = 1; i <= buses / 2; ++i) {
    w.key(std::to_string(i));
    w.begin_object();
    w.key("br_r");
    num(0.001 + 0.01 * rng.unit());
    w.key("br_x");
    num(0.01 + 0.1 * rng.unit());
    w.key("b_fr");
    num(0.5 * rng.unit());
    w.key("b_to");
    num(0.5 * rng.unit());
    w.key("f_bus");
    w.u64(1 + rng.next() % static_cast<std::uint64_t>(buses));
    w.key("t_bus");
    w.u64(1 + rng.next() % static_cast<std::uint64_t>(buses));
    w.key("rate_a");
    num(static_cast<double>(rng.next() % 1000));
    w.key("angmin");
    num(-1.0471975511965976);
    w.key("angmax");
    num(1.0471975511965976);
    w.key("br_status");
    w.u64(1);
    w.end_object();
  }
  w.end_object();
  w.key("per_unit");
  w.boolean(true);
  w.end_object();
  return out;
}

template <class F>
double best_seconds(int reps, F&& f) {
  double best = 1e300;
  for (int k = 0; k < reps; ++k) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int buses = 200000;
  const char* write_path = nullptr;
  std::string only;
  for (int k = 1; k < argc; ++k) {
    if (!std::strcmp(argv[k], "--write") && k + 1 < argc)
      write_path = argv[++k];
    else if (!std::strcmp(argv[k], "--buses") && k + 1 < argc)
      buses = std::atoi(argv[++k]);
  }
  std::string doc = make_document(buses);
  // Reformat pretty so the document carries ordinary whitespace.
  std::string text = to_pretty(*parse_document(doc));
  if (write_path) {
    std::ofstream(write_path, std::ios::binary) << text;
  }
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("document: %.1f MB (%d buses)\n", mb, buses);

  if (only == "parse" || only == "skip") {
    for (int k = 0; k < 10; ++k) {
      if (only == "parse") {
        if (!parse_document(text)) return 1;
      } else {
        Reader r(text);
        if (!r.skip_value()) return 1;
      }
    }
    return 0;
  }
  // Parse time excludes releasing the previous tree; that is timed apart.
  Value tree;
  double t_release = 1e300, t_parse = 1e300;
  for (int k = 0; k < 5; ++k) {
    auto t0 = std::chrono::steady_clock::now();
    tree = Value();
    auto t1 = std::chrono::steady_clock::now();
    auto v = parse_document(text);
    auto t2 = std::chrono::steady_clock::now();
    if (!v) std::abort();
    tree = std::move(*v);
    if (k) t_release = std::min(t_release, std::chrono::duration<double>(t1 - t0).count());
    t_parse = std::min(t_parse, std::chrono::duration<double>(t2 - t1).count());
  }
  double t_skip = best_seconds(5, [&] {
    Reader r(text);
    if (!r.skip_value() || !r.expect_end()) std::abort();
  });
  std::size_t pretty_bytes = 0, compact_bytes = 0;
  double t_pretty = best_seconds(5, [&] { pretty_bytes = to_pretty(tree).size(); });
  double t_compact = best_seconds(5, [&] { compact_bytes = to_compact(tree).size(); });
  std::printf("tree parse:    %8.1f MB/s  (%.3f s)\n", mb / t_parse, t_parse);
  std::printf("tree release:  %8.3f s\n", t_release);
  std::printf("skip:          %8.1f MB/s  (%.3f s)\n", mb / t_skip, t_skip);
  std::printf("pretty write:  %8.1f MB/s  (%.3f s, %.1f MB out)\n",
              static_cast<double>(pretty_bytes) / 1e6 / t_pretty, t_pretty,
              static_cast<double>(pretty_bytes) / 1e6);
  std::printf("compact write: %8.1f MB/s  (%.3f s, %.1f MB out)\n",
              static_cast<double>(compact_bytes) / 1e6 / t_compact, t_compact,
              static_cast<double>(compact_bytes) / 1e6);
  return 0;
}
