// IIDM reading throughput: each XIIDM (.xiidm, .xml) or JIIDM (.jiidm) file
// named on the command line is read to a validated network; prints one line
// per file with its size, the best of three CPU times (the process's, as the
// machine may be shared and loaded) and MB/s. The documents
// are made by bench/iidm_bench.py (which also times pypowsybl on them).
// With KELVANE_BENCH_IIDM_DUMP set to a folder, each network read is also
// written there as its tables, its findings and its XIIDM and JIIDM texts
// (to compare two builds' results byte for byte). With KELVANE_BENCH_INTERN
// set, each read is made inside an InternScope (equal local identities one
// text), to weigh what interning the reader's identities costs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <time.h>

#include "bench_common.hpp"
#include "kelvane/stored/network.hpp"
#include "tx/format/iidm/document/document.hpp"
#include "tx/format/iidm/write/writer.hpp"
#include "tx/network/component_id.hpp"

using kelvane::bench::cpu_seconds;

namespace {

// The tables, the findings (code, severity, message) and the XIIDM text of
// one network read.
void dump(const std::string& folder, const std::string& path,
          const kelvane::tx::network::BalancedNetwork& net,
          const kelvane::tx::collect::FindingCollector& findings) {
  namespace iidm = kelvane::tx::format::iidm;
  const std::string stem = folder + "/" + path.substr(path.find_last_of('/') + 1);
  std::ofstream(stem + ".tables", std::ios::binary) << kelvane::stored::network_compact(net);
  std::ofstream f(stem + ".findings", std::ios::binary);
  for (const auto& d : findings.findings)
    f << d.code() << '\t' << static_cast<int>(d.severity()) << '\t' << d.message() << '\n';
  // The detailed connectivity shows in the documents written back.
  auto w = iidm::xiidm_write(net);
  std::ofstream(stem + ".xiidm.out", std::ios::binary)
      << (w.ok() ? w.value().text : "ERROR " + w.error().display());
  auto j = iidm::jiidm_write(net);
  std::ofstream(stem + ".jiidm.out", std::ios::binary)
      << (j.ok() ? j.value().text : "ERROR " + j.error().display());
}

}  // namespace

int main(int argc, char** argv) {
  namespace iidm = kelvane::tx::format::iidm;
  const char* dump_folder = std::getenv("KELVANE_BENCH_IIDM_DUMP");
  const bool interned = std::getenv("KELVANE_BENCH_INTERN") != nullptr;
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
      std::optional<kelvane::tx::network::InternScope> scope;
      if (interned) scope.emplace();
      const double t0 = cpu_seconds();
      auto r =
          json ? iidm::read_jiidm_text(text, findings) : iidm::xiidm_read_xml(text, findings);
      const double s = cpu_seconds() - t0;
      best = std::min(best, s);
      if (r) {
        buses = r.value()->buses->size();
        if (dump_folder && run == 0) dump(dump_folder, path, r.value(), findings);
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
