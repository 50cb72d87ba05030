// Throughput of the RAWX reader and writer on documents written from the
// largest public MATPOWER cases at hand and from synthetic cases of 25,000,
// 50,000 and 100,000 buses, plain and with a node-breaker substation per bus
// (times must grow linearly with size), in MB/s of
// document text on one core.
//
// Usage: bench_rawx [testdata-dir] [--write DIR] [--file DOC]
//        (--write also saves every document to DIR, for bench/rawx_bench.py;
//        --file times only the given document, read and written back)
#include <ctime>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/matpower/reader.hpp"
#include "tx/format/psse_rawx/reader.hpp"
#include "tx/format/psse_rawx/writer.hpp"

namespace fs = std::filesystem;
namespace mp = kelvane::tx::format::matpower;
namespace rx = kelvane::tx::format::psse_rawx;
namespace net = kelvane::tx::network;

namespace {

using kelvane::bench::seconds_per_run;
using kelvane::bench::slurp;
using kelvane::bench::synthetic;

void run(const std::string& name, const net::BalancedNetwork& source, const char* out_dir) {
  auto written = rx::write_json(source);
  if (!written.ok()) {
    std::printf("%-22s write failed: %s\n", name.c_str(), written.error().display().c_str());
    return;
  }
  const std::string text = written.value().bytes;
  if (out_dir != nullptr)
    std::ofstream(fs::path(out_dir) / (name + ".rawx"), std::ios::binary) << text;
  kelvane::tx::collect::FindingCollector probe;
  auto parsed = rx::read_document(text, std::nullopt, probe);
  if (!parsed.ok()) {
    std::printf("%-22s read failed: %s\n", name.c_str(), parsed.error().display().c_str());
    return;
  }
  const double read_s = seconds_per_run([&] {
    kelvane::tx::collect::FindingCollector c;
    (void)rx::read_document(text, std::nullopt, c);
  });
  const double write_s = seconds_per_run([&] { (void)rx::write_json(parsed.value()); });
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("%-22s %8.2f MB  read %7.1f MB/s (%8.2f ms)  write %7.1f MB/s (%8.2f ms)\n",
              name.c_str(), mb, mb / read_s, read_s * 1e3, mb / write_s, write_s * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path data = "../shared/testdata";
  const char* out_dir = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--write") == 0 && i + 1 < argc) {
      out_dir = argv[++i];
      fs::create_directories(out_dir);
    } else if (std::strcmp(argv[i], "--file") == 0 && i + 1 < argc) {
      const fs::path doc = argv[++i];
      kelvane::tx::collect::FindingCollector c;
      auto n = rx::read_document(slurp(doc), std::nullopt, c);
      if (!n.ok()) {
        std::printf("%s: read failed: %s\n", doc.c_str(), n.error().display().c_str());
        return 1;
      }
      run(doc.stem().string(), n.value(), nullptr);
      return 0;
    } else {
      data = argv[i];
    }
  }
  std::vector<fs::path> cases;
  if (fs::is_directory(data / "matpower")) {
    for (const auto& e : fs::directory_iterator(data / "matpower"))
      if (e.path().extension() == ".m") cases.push_back(e.path());
    std::sort(cases.begin(), cases.end(), [](const fs::path& a, const fs::path& b) {
      return fs::file_size(a) > fs::file_size(b);
    });
    if (cases.size() > 3) cases.resize(3);
  }
  for (const auto& p : cases) {
    kelvane::tx::collect::FindingCollector c;
    auto n = mp::read_case(slurp(p), std::nullopt, c);
    if (n.ok()) run(p.stem().string(), n.value(), out_dir);
  }
  for (int n : {25000, 50000, 100000})
    run("synthetic" + std::to_string(n / 1000) + "k", synthetic(n), out_dir);
  // Node-breaker: every bus a substation of two nodes and a breaker.
  for (int n : {25000, 50000, 100000})
    run("nodebreaker" + std::to_string(n / 1000) + "k",
        kelvane::bench::node_breaker(synthetic(n), n), out_dir);
  return 0;
}
