// OpenDSS script reading and writing: a synthetic feeder of n buses spread
// over Redirect files (one file per 10,000 lines), read typed and written
// back; scaling checks that double the rows, the record width (properties
// per statement) and the include nesting; and the peak memory of a script of
// 64-phase lines. Process CPU time, so that the figures hold on a loaded
// machine.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "bench_common.hpp"
#include "core/source/source.hpp"
#include "dist/emit/lower.hpp"
#include "dist/format/dss/typed.hpp"

using namespace kelvane;
namespace dss = dist::format::dss;
using core::source::Bytes;
using core::source::Source;

namespace {

using bench::cpu_seconds;

struct Case {
  std::string main;
  std::vector<std::pair<std::string, std::string>> files;
  std::size_t bytes() const {
    std::size_t b = main.size();
    for (auto& f : files) b += f.second.size();
    return b;
  }
};

// n buses in a chain, one line and one load per bus, `extra` further
// properties per line statement, lines spread over Redirect files.
Case feeder(std::size_t n, std::size_t extra = 0) {
  Case c;
  c.main =
      "Clear\nNew Circuit.synthetic basekv=12.47 bus1=b0\n"
      "New Linecode.lc nphases=3 r1=0.1 x1=0.2 r0=0.3 x0=0.6 units=km\n";
  std::string file;
  for (std::size_t i = 1; i <= n; ++i) {
    file += "New Line.l" + std::to_string(i) + " bus1=b" + std::to_string(i - 1) + " bus2=b" +
            std::to_string(i) + " linecode=lc length=0.1 units=km";
    for (std::size_t k = 0; k < extra; ++k) file += " normamps=" + std::to_string(k);
    file += "\nNew Load.d" + std::to_string(i) + " bus1=b" + std::to_string(i) +
            " kv=12.47 kw=10 kvar=3\n";
    if (i % 10000 == 0 || i == n) {
      const std::string name = "part" + std::to_string(c.files.size()) + ".dss";
      c.main += "Redirect " + name + "\n";
      c.files.emplace_back(name, std::move(file));
      file.clear();
    }
  }
  return c;
}

// A chain of `depth` files, each redirecting to the next and holding `n`
// lines.
Case nested(std::size_t depth, std::size_t n) {
  Case c;
  c.main = "New Circuit.c bus1=b0\nRedirect f0.dss\n";
  for (std::size_t d = 0; d < depth; ++d) {
    std::string f;
    for (std::size_t i = 0; i < n; ++i)
      f += "New Line.l" + std::to_string(d) + "_" + std::to_string(i) + " bus1=a bus2=b\n";
    if (d + 1 < depth) f += "Redirect f" + std::to_string(d + 1) + ".dss\n";
    c.files.emplace_back(std::string("f").append(std::to_string(d)) + ".dss", std::move(f));
  }
  return c;
}

Source source_of(const Case& c) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (auto& [n, t] : c.files) files.emplace_back(n, Bytes::copy_of(t));
  return *Source::from_memory_with("case.dss", Bytes::copy_of(c.main), std::move(files));
}

// The resources a read used: its user and system time and page faults, the
// process's peak resident memory after it and how much the read raised it.
struct ReadUse {
  rusage times{};
  long peak_kb = 0;
  long peak_rise_kb = 0;
};

// `use`, when given, takes the resources the read itself used.
double read_time(const Case& c, dist::model::MulticonductorNetwork* out = nullptr,
                 ReadUse* use = nullptr) {
  auto src = source_of(c);
  dist::collect::Findings f;
  rusage r0{}, r1{};
  getrusage(RUSAGE_SELF, &r0);
  const double t0 = cpu_seconds();
  auto r = dss::read_dss(src, f);
  const double t = cpu_seconds() - t0;
  getrusage(RUSAGE_SELF, &r1);
  if (use) {
    const auto less = [](timeval a, timeval b) {
      const long us = (a.tv_sec - b.tv_sec) * 1000000L + (a.tv_usec - b.tv_usec);
      return timeval{us / 1000000L, us % 1000000L};
    };
    *use = ReadUse{};
    use->times.ru_utime = less(r1.ru_utime, r0.ru_utime);
    use->times.ru_stime = less(r1.ru_stime, r0.ru_stime);
    use->times.ru_minflt = r1.ru_minflt - r0.ru_minflt;
    use->peak_kb = r1.ru_maxrss;
    use->peak_rise_kb = r1.ru_maxrss - r0.ru_maxrss;
  }
  if (!r.ok()) std::abort();
  if (out) *out = std::move(*r);
  return t;
}

// Prints what reading a case gives that the written formats do not show:
// the findings with their codes and the defaults noted per object, so that
// two builds can be compared byte for byte.
int dump(const char* path) {
  auto src = Source::from_path(path);
  if (!src.ok()) return 1;
  dist::collect::Findings f;
  auto r = dss::read_dss(*src, f);
  for (auto& d : f.findings) std::printf("%s: %s\n", std::string(d.code()).c_str(), d.message().c_str());
  if (!r.ok()) return std::puts("read failed"), 0;
  for (const auto& [k, v] : r->tables().source_defaults) {
    std::printf("default %.*s:", int(k.size()), k.data());
    for (std::string_view p : v) std::printf(" %.*s", int(p.size()), p.data());
    std::puts("");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // "dump <path>": the findings and defaults of reading that case.
  if (argc > 2 && std::string_view(argv[1]) == "dump") return dump(argv[2]);
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const std::string_view mode = argc > 2 ? argv[2] : "";
  const bool read_only = mode == "read", read_write = mode == "write";
  if (!read_only && !read_write) {
    // Amplification: 64-phase lines of their own impedances each ask for six
    // 64x64 matrices. A script at the case's property budget (4194304
    // properties, two per line) is read in a child process forked before
    // anything else is built, so that its peak resident memory is its own.
    for (const std::size_t lines : {std::size_t{200}, std::size_t{2097151}}) {
      std::fflush(stdout);
      const pid_t pid = fork();
      if (pid == 0) {
        std::string wide = "New Circuit.c bus1=b0\n";
        wide.reserve(lines * 40);
        for (std::size_t i = 0; i < lines; ++i)
          wide += "New Line.w" + std::to_string(i) + " phases=64 r1=1\n";
        const double mb = double(wide.size()) / 1e6;
        dist::model::MulticonductorNetwork wnet;
        const double ta = read_time(Case{std::move(wide), {}}, &wnet);
        std::printf("%zu lines of 64 phases (%.1f MB): %.3f s, %zu typed, %zu untyped\n", lines, mb,
                    ta, wnet.tables().lines.size(), wnet.tables().untyped.size());
        std::fflush(stdout);
        std::_Exit(0);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      rusage ru{};
      getrusage(RUSAGE_CHILDREN, &ru);
      std::printf("  peak resident of the largest child so far: %.0f MB\n",
                  double(ru.ru_maxrss) / 1024);
    }
  }
  Case big = feeder(n);
  dist::model::MulticonductorNetwork net;
  // Memory touched for the first time costs a page fault and the kernel's
  // clearing of the page, counted in system time: both are shown apart.
  ReadUse use;
  const double tr = read_time(big, &net, &use);
  std::printf("read  %zu buses, %.1f MB over %zu files: %.3f s, %.1f MB/s\n", n,
              double(big.bytes()) / 1e6, big.files.size() + 1, tr, double(big.bytes()) / 1e6 / tr);
  const auto seconds = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  std::printf("  user %.3f s, system %.3f s, %ld page faults\n", seconds(use.times.ru_utime),
              seconds(use.times.ru_stime), use.times.ru_minflt);
  // Before the read the process holds the case's texts twice (the case's
  // own and its source's copies).
  std::printf("  peak resident %.1f MB, %.1f MB of it reached during the read\n",
              double(use.peak_kb) / 1024, double(use.peak_rise_kb) / 1024);
  // "read" as the second argument: reading only, for profiles.
  if (read_only) return 0;
  const double t0 = cpu_seconds();
  auto out = dist::emit::lower_for_target(net, dist::model::DistSourceFormat::Dss, {});
  const double tw = cpu_seconds() - t0;
  std::printf("write %.1f MB: %.3f s, %.1f MB/s\n", double(out->payload.size()) / 1e6, tw,
              double(out->payload.size()) / 1e6 / tw);
  // "write": reading and writing only, for profiles.
  if (read_write) return 0;

  std::puts("scaling (each ratio should be near 2):");
  const double r1 = read_time(feeder(n / 4)), r2 = read_time(feeder(n / 2));
  std::printf("  rows      %zu -> %zu: %.2f\n", n / 4, n / 2, r2 / r1);
  const double w1 = read_time(feeder(n / 16, 64)), w2 = read_time(feeder(n / 16, 128));
  std::printf("  width     64 -> 128 properties per statement: %.2f\n", w2 / w1);
  const double d1 = read_time(nested(16, n / 32)), d2 = read_time(nested(32, n / 32));
  std::printf("  nesting   16 -> 32 files deep: %.2f\n", d2 / d1);

  return 0;
}
