// IIDM reading throughput: each XIIDM (.xiidm, .xml) or JIIDM (.jiidm) file
// named on the command line is read to a validated network; prints one line
// per file with its size, the best of three CPU times (the process's, as the
// machine may be shared and loaded) and MB/s. The documents
// are made by bench/iidm_bench.py (which also times pypowsybl on them).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <time.h>

#include "bench_common.hpp"
#include "tx/format/iidm/document.hpp"

using kelvane::bench::cpu_seconds;

int main(int argc, char** argv) {
  namespace xiidm = kelvane::tx::format::xiidm;
  for (int i = 1; i < argc; ++i) {
    std::string path = argv[i];
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    const bool json = path.ends_with(".jiidm");
    double best = 1e300;
    std::size_t buses = 0;
    std::string error;
    for (int run = 0; run < 3; ++run) {
      kelvane::tx::collect::FindingCollector findings;
      const double t0 = cpu_seconds();
      auto r =
          json ? xiidm::read_jiidm_text(text, findings) : xiidm::xiidm_read_xml(text, findings);
      const double s = cpu_seconds() - t0;
      best = std::min(best, s);
      if (r) {
        buses = r.value()->buses->size();
      } else {
        error = r.error().display();
      }
    }
    if (!error.empty()) {
      std::printf("%s\tERROR\t%s\n", path.c_str(), error.c_str());
      continue;
    }
    std::printf("%s\t%zu bytes\t%zu buses\t%.4f s\t%.1f MB/s\n", path.c_str(), text.size(), buses,
                best, text.size() / 1e6 / best);
  }
}
