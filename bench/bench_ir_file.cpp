// Times storing and restoring the module of one Kelvane IR document file
// (any record kind): decode, the whole encode, and for a multiconductor
// network the compact text its identity is; medians of the repetitions.
//
//     build/bench/bench/bench_ir_file <document.kvn.json> [reps] [decode|encode|compact]
//
// A step named last is the only one timed (for profiling it).
//
// bench/ir_dist_bench.py and bench/ir_detailed_bench.py write documents of
// their synthetic networks with --save <path>.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "kelvane/stored/dist_network.hpp"
#include "kelvane/stored/document.hpp"

using namespace kelvane;
using Clock = std::chrono::steady_clock;

namespace {

// The median and the best of `reps` runs.
struct Times {
  double median, best;
};
template <class F>
Times seconds(int reps, F f) {
  std::vector<double> t;
  for (int i = 0; i < reps; ++i) {
    auto a = Clock::now();
    f();
    t.push_back(std::chrono::duration<double>(Clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return {t[t.size() / 2], t[0]};
}

void print(const char* step, Times t, double mb) {
  std::printf("%-8s %.3f s %7.0f MB/s (best %.3f s, %.0f MB/s)\n", step, t.median, mb / t.median,
              t.best, mb / t.best);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_ir_file <document> [reps]\n");
    return 2;
  }
  int reps = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::string only = argc > 3 ? argv[3] : "";
  auto timed = [&](const char* step) { return only.empty() || only == step; };
  std::ifstream in(argv[1], std::ios::binary);
  std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto first = stored::decode_module(doc);
  if (!first.ok()) {
    std::fprintf(stderr, "%s\n", first.error().fmt_display().c_str());
    return 1;
  }
  Module m = std::move(*first);
  double mb = doc.size() / 1e6;
  std::printf("document %.1f MB\n", mb);
  if (timed("decode")) {
    print("decode", seconds(reps, [&] {
            if (!stored::decode_module(doc).ok()) std::abort();
          }),
          mb);
  }
  if (timed("encode")) {
    std::string out;
    print("encode", seconds(reps, [&] { out = std::move(*stored::encode_module(m)); }), mb);
    if (out != doc) std::printf("(the module encodes to other bytes than the file's)\n");
  }
  const auto* net = m.value.get_if<dist::model::MulticonductorNetwork>();
  if (net && timed("compact")) {
    std::string compact;
    Times t = seconds(reps, [&] { compact = stored::multiconductor_compact(*net); });
    print("compact", t, compact.size() / 1e6);
  }
  return 0;
}
