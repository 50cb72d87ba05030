// OPFData samples: every *.json of a folder read with the format reader (the
// network and the solution) and with the solution road (the AC OPF module).
// bench/opfdata_bench.py writes 1,000 samples of a 2,000-bus grid and times
// json.loads on the same texts beside it. Times are CPU seconds of this
// thread: the machine may be shared.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "core/source/source.hpp"
#include "prob/formats/opfdata/module.hpp"
#include "tx/format/opfdata/reader.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_opfdata <folder of samples>\n");
    return 2;
  }
  std::vector<std::string> texts;
  std::size_t bytes = 0;
  for (const auto& e : std::filesystem::directory_iterator(argv[1])) {
    if (e.path().extension() != ".json") continue;
    texts.push_back(kelvane::bench::slurp(e.path()));
    bytes += texts.back().size();
  }
  double best_read = 1e9, best_module = 1e9;
  for (int rep = 0; rep < 3; ++rep) {
    const double t0 = kelvane::bench::thread_seconds();
    for (const auto& t : texts) {
      kelvane::tx::collect::FindingCollector findings;
      auto r = kelvane::tx::format::opfdata::opfdata_read(t, std::nullopt, findings);
      if (!r) {
        std::fprintf(stderr, "%s\n", r.error().display().c_str());
        return 1;
      }
    }
    const double t1 = kelvane::bench::thread_seconds();
    for (const auto& t : texts) {
      auto source = kelvane::core::source::Source::from_memory(
          "example.json", kelvane::core::source::Bytes::copy_of(t));
      auto m = kelvane::prob::formats::opfdata::read_opfdata_module(std::move(*source));
      if (!m) {
        std::fprintf(stderr, "%s\n", m.error().fmt_display().c_str());
        return 1;
      }
    }
    const double t2 = kelvane::bench::thread_seconds();
    best_read = std::min(best_read, t1 - t0);
    best_module = std::min(best_module, t2 - t1);
  }
  std::printf("kelvane opfdata: %zu samples, %zu bytes; reader %.1f ms, solution module %.1f ms\n",
              texts.size(), bytes, best_read * 1e3, best_module * 1e3);
  return 0;
}
