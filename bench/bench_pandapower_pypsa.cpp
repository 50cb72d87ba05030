// pandapower JSON and PyPSA CSV folders through the module roads the Python
// layer calls (`_parse_path`, `_emit_memory`, `_emit_path`): CPU time per run,
// best of several, for profiling without the interpreter in the picture.
// bench/pandapower_pypsa_bench.py makes the inputs and compares against the
// Python packages.
//
// Usage: bench_pandapower_pypsa read <file-or-folder> [runs] [snapshot-threads]
//        bench_pandapower_pypsa emit <file-or-folder> <format> [runs] [out-folder]
//        bench_pandapower_pypsa parts <file-or-folder> <branch-parts> [runs]
//   emit reads the input once, drops its source (as `sever_source` does) and
//   writes it to memory, or under out-folder (one subfolder per run).
//   snapshot-threads sets how many threads a series read makes its
//   snapshots on (0, the default, chooses by size and idle processors).
//   parts writes pandapower JSON to memory with the branch rows made in
//   that many parts (0: chosen by size and idle processors), giving the
//   wall time beside the CPU time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_common.hpp"
#include "core/output/output.hpp"
#include "core/source/source.hpp"
#include "kelvane/emit/emit.hpp"
#include "kelvane/read/parse_request.hpp"
#include "tx/format/pandapower/writer.hpp"
#include "tx/format/pypsa/reader.hpp"

namespace {

kelvane::Module read_module(const std::string& path) {
  auto source = kelvane::core::source::Source::from_path(path);
  if (!source.ok()) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    std::exit(1);
  }
  auto module = kelvane::read::parse_request(std::move(source).value(), {});
  if (!module.ok()) {
    std::fprintf(stderr, "read failed: %s\n", module.error().fmt_display().c_str());
    std::exit(1);
  }
  return std::move(module).value();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s read <path> [runs] [snapshot-threads] | emit <path> <format> [runs] "
                 "[out-folder] | parts <path> <branch-parts> [runs]\n",
                 argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string path = argv[2];
  double best = 1e300;
  if (mode == "read") {
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    if (argc > 4)
      kelvane::tx::format::pypsa::set_snapshot_threads(
          static_cast<std::size_t>(std::max(0, std::atoi(argv[4]))));
    // Work may be spread over threads: the wall time is reported beside
    // the process's CPU time.
    double best_wall = 1e300;
    for (int i = 0; i < runs; ++i) {
      const double t0 = kelvane::bench::cpu_seconds();
      const auto w0 = std::chrono::steady_clock::now();
      { auto m = read_module(path); }
      best = std::min(best, kelvane::bench::cpu_seconds() - t0);
      best_wall = std::min(
          best_wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count());
    }
    std::printf("read %s: %.2f ms CPU, %.2f ms wall\n", path.c_str(), best * 1e3,
                best_wall * 1e3);
    return 0;
  }
  if (mode == "parts" && argc > 3) {
    kelvane::tx::format::pandapower::set_branch_parts(
        static_cast<std::size_t>(std::max(0, std::atoi(argv[3]))));
    const int runs = argc > 4 ? std::atoi(argv[4]) : 5;
    const kelvane::Module m = read_module(path).sever_source();
    double best_wall = 1e300;
    for (int i = 0; i < runs; ++i) {
      auto target = kelvane::core::output::check_output_root("case").value();
      const double t0 = kelvane::bench::cpu_seconds();
      const auto w0 = std::chrono::steady_clock::now();
      auto r = kelvane::emit::emit_module_request(m, "pandapower", std::move(target));
      best = std::min(best, kelvane::bench::cpu_seconds() - t0);
      best_wall = std::min(
          best_wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count());
      if (!r.ok()) {
        std::fprintf(stderr, "emit failed: %s\n", r.error().fmt_display().c_str());
        return 1;
      }
    }
    std::printf("emit %s as pandapower in %s branch part(s): %.2f ms CPU, %.2f ms wall\n",
                path.c_str(), argv[3], best * 1e3, best_wall * 1e3);
    return 0;
  }
  if (mode == "emit" && argc > 3) {
    const std::string format = argv[3];
    const int runs = argc > 4 ? std::atoi(argv[4]) : 5;
    const std::string out = argc > 5 ? argv[5] : std::string();
    const kelvane::Module m = read_module(path).sever_source();
    for (int i = 0; i < runs; ++i) {
      auto target = out.empty()
                        ? kelvane::core::output::check_output_root("case").value()
                        : kelvane::core::output::OutputTarget::path(out + "/" + std::to_string(i));
      const double t0 = kelvane::bench::cpu_seconds();
      auto r = kelvane::emit::emit_module_request(m, format, std::move(target));
      best = std::min(best, kelvane::bench::cpu_seconds() - t0);
      if (!r.ok()) {
        std::fprintf(stderr, "emit failed: %s\n", r.error().fmt_display().c_str());
        return 1;
      }
    }
    std::printf("emit %s as %s: %.2f ms\n", path.c_str(), format.c_str(), best * 1e3);
    return 0;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
