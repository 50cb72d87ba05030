// IIDM writing throughput: each MATPOWER (.m), XIIDM (.xiidm, .xml) or
// JIIDM (.jiidm) file named on the command line is read, and the network is
// written as XIIDM and as JIIDM (written afresh: the writers never replay a
// source); prints, per file and form, the output size, the best of three
// times and MB/s. bench/iidm_bench.py makes the synthetic documents and
// times pypowsybl saving the same networks. Times are of the thread's CPU
// (the wall time and the last run's minor page faults follow). With
// KELVANE_BENCH_IIDM_DUMP set to a folder, each output is also written there
// (to compare two builds' bytes); with KELVANE_BENCH_IIDM_FORM set to "xiidm"
// or "jiidm", only that form is written.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>

#include "bench_common.hpp"
#include "core/diagnostic/codes.hpp"
#include "tx/format/iidm/document/document.hpp"
#include "tx/format/iidm/write/writer.hpp"
#include "tx/format/matpower/reader.hpp"

using kelvane::bench::thread_seconds;

// Minor page faults of the calling thread so far.
long thread_faults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

int main(int argc, char** argv) {
  const char* dump = std::getenv("KELVANE_BENCH_IIDM_DUMP");
  // "xiidm" or "jiidm": that form alone.
  const char* only = std::getenv("KELVANE_BENCH_IIDM_FORM");
  namespace iidm = kelvane::tx::format::iidm;
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    kelvane::tx::collect::FindingCollector findings;
    auto net = path.ends_with(".m")
                   ? kelvane::tx::format::matpower::read_case(text, std::nullopt, findings)
               : path.ends_with(".jiidm") ? iidm::read_jiidm_text(text, findings)
                                          : iidm::xiidm_read_xml(text, findings);
    if (!net.ok()) {
      std::printf("%s\tREAD ERROR\t%s\n", path.c_str(), net.error().display().c_str());
      continue;
    }
    for (int json = 0; json < 2; ++json) {
      if (only && std::string_view(only) != (json ? "jiidm" : "xiidm")) continue;
      double best = 1e300, best_wall = 1e300;
      std::size_t bytes = 0;
      long faults = 0;
      std::string error;
      for (int run = 0; run < 3; ++run) {
        auto t0 = std::chrono::steady_clock::now();
        const double c0 = thread_seconds();
        const long f0 = thread_faults();
        kelvane::tx::format::LossReport losses;
        auto r = json ? iidm::jiidm_write(net.value(), losses)
                      : iidm::xiidm_write(net.value(), losses);
        best = std::min(best, thread_seconds() - c0);
        faults = thread_faults() - f0;
        best_wall =
            std::min(best_wall,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (r.ok()) {
          bytes = r.value().text.size();
          if (dump && run == 0) {
            const std::string name = path.substr(path.find_last_of('/') + 1);
            const std::string stem =
                std::string(dump) + "/" + name + (json ? ".out.jiidm" : ".out.xiidm");
            std::ofstream(stem, std::ios::binary) << r.value().text;
            std::ofstream notes(stem + ".notes", std::ios::binary);
            std::vector<kelvane::core::diagnostic::Diagnostic> rendered;
            losses.render(json ? kelvane::core::diagnostic::codes::EMIT_JIIDM_FAMILY
                               : kelvane::core::diagnostic::codes::EMIT_XIIDM_FAMILY,
                          rendered);
            for (const auto& d : rendered) notes << d.code() << '\t' << d.message() << '\n';
          }
        } else {
          error = r.error().display();
          if (dump && run == 0) {
            const std::string name = path.substr(path.find_last_of('/') + 1);
            std::ofstream(std::string(dump) + "/" + name + (json ? ".out.jiidm" : ".out.xiidm") +
                              ".error",
                          std::ios::binary)
                << error << '\n';
          }
        }
      }
      if (!error.empty()) {
        std::printf("%s\t%s\tERROR\t%s\n", path.c_str(), json ? "jiidm" : "xiidm", error.c_str());
        continue;
      }
      std::printf("%s\t%s\t%zu buses\t%zu bytes\t%.4f s\t%.1f MB/s\t%.4f s wall\t%ld faults\n",
                  path.c_str(), json ? "jiidm" : "xiidm", net.value()->buses->size(), bytes, best,
                  bytes / 1e6 / best, best_wall, faults);
    }
  }
}
