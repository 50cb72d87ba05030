// Throughput of the PSS/E RAW reader and writer on RAW texts written from the
// largest public MATPOWER cases at hand, from a synthetic 100,000-bus case and
// from that case with every record kind added (transformers of two and three
// windings, fixed and switched shunts, two-terminal DC links), in revisions 33
// and 35, in MB/s of case text on one core. A text that does not read back,
// or reads back with other record counts, fails the run.
//
// Usage: bench_psse [testdata-dir] [--write DIR] [--file RAW]
//        (--write also saves every RAW text to DIR, for bench/psse_bench.py;
//        --file times only the given text, read and written at its revision)
//        bench_psse --profile-write RAW [RUNS] [OUT]  (one read and RUNS writes,
//        default 1, of the given text at its revision, for a profiler; OUT
//        keeps the written text)
//        bench_psse --emit DIR DOC...  (each document, RAW or RAWX, written as
//        RAW 33, 34 and 35 into DIR with its notes, to compare two builds;
//        DOC nodebreaker:N:SUBS stands for the made node-breaker network)
#include <ctime>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "core/diagnostic/codes.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/matpower/reader.hpp"
#include "tx/format/psse/reader.hpp"
#include "tx/format/psse/writer.hpp"
#include "tx/format/psse_rawx/reader.hpp"

namespace fs = std::filesystem;
namespace mp = kelvane::tx::format::matpower;
namespace ps = kelvane::tx::format::psse;
namespace rx = kelvane::tx::format::psse_rawx;
namespace net = kelvane::tx::network;

namespace {

using kelvane::bench::seconds_per_run;
using kelvane::bench::slurp;
using kelvane::bench::synthetic;

std::uint32_t revision_of(const fs::path& raw) {
  const std::string stem = raw.stem().string();
  return stem.ends_with("_v33") ? 33u : stem.ends_with("_v34") ? 34u : 35u;
}

bool failed = false;

// The record counts a PSS/E text written from `n` must read back with.
std::vector<std::size_t> counts(const net::BalancedNetwork& n) {
  std::size_t transformers = 0;
  for (const auto& b : *n->branches) transformers += b.tap != 0.0 || b.shift != 0.0;
  return {n->buses->size(), n->loads->size(),         n->generators->size(), n->branches->size(),
          transformers,     n->transformers_3w->size(), n->shunts->size(),  n->hvdc->size()};
}

void run(const std::string& name, const net::BalancedNetwork& source, std::uint32_t rev,
         const char* out_dir, bool same_counts = false) {
  const std::string text = ps::write_raw(source, rev).bytes;
  if (out_dir != nullptr) {
    std::ofstream(fs::path(out_dir) / (name + "_v" + std::to_string(rev) + ".raw"),
                  std::ios::binary)
        << text;
  }
  kelvane::tx::collect::FindingCollector probe;
  auto parsed = ps::read_raw(text, std::nullopt, probe);
  if (!parsed.ok()) {
    std::printf("%-22s v%u  read failed: %s\n", name.c_str(), rev,
                parsed.error().display().c_str());
    failed = true;
    return;
  }
  if (same_counts && counts(parsed.value()) != counts(source)) {
    std::printf("%-22s v%u  read back with other record counts\n", name.c_str(), rev);
    failed = true;
    return;
  }
  const double read_s = seconds_per_run([&] {
    kelvane::tx::collect::FindingCollector c;
    (void)ps::read_raw(text, std::nullopt, c);
  });
  const double write_s = seconds_per_run([&] { (void)ps::write_raw(parsed.value(), rev); });
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("%-22s v%u %8.2f MB  read %7.1f MB/s (%8.2f ms)  write %7.1f MB/s (%8.2f ms)\n",
              name.c_str(), rev, mb, mb / read_s, read_s * 1e3, mb / write_s, write_s * 1e3);
}

// Writes each revision's text and notes of one document into `dir`.
// The text with the notes of its report, rendered as the emit road renders them.
kelvane::tx::format::WriterOutput write_noted(const net::BalancedNetwork& n, std::uint32_t rev) {
  return kelvane::tx::format::with_losses_rendered(
      kelvane::core::diagnostic::codes::EMIT_PSSE_FAMILY,
      &kelvane::tx::format::WriterOutput::diagnostics,
      [&](kelvane::tx::format::LossReport& r) { return ps::write_raw(n, rev, true, r); });
}

void emit(const fs::path& dir, const std::string& doc) {
  std::optional<net::BalancedNetwork> network;
  std::string name = fs::path(doc).filename().string();
  if (doc.starts_with("nodebreaker:")) {
    const std::size_t colon = doc.find(':', 12);
    network = kelvane::bench::node_breaker(synthetic(std::stoi(doc.substr(12, colon - 12))),
                                           std::stoi(doc.substr(colon + 1)));
    std::replace(name.begin(), name.end(), ':', '_');
  } else {
    const std::string text = slurp(doc);
    kelvane::tx::collect::FindingCollector c;
    auto n = fs::path(doc).extension() == ".raw" ? ps::read_raw(text, std::nullopt, c)
                                                 : rx::read_document(text, std::nullopt, c);
    if (!n.ok()) {
      std::ofstream(dir / (name + ".failed")) << n.error().display() << '\n';
      return;
    }
    network = std::move(n).value();
  }
  for (std::uint32_t rev : {33u, 34u, 35u}) {
    const auto out = write_noted(*network, rev);
    const fs::path stem = dir / (name + "_v" + std::to_string(rev));
    std::ofstream(stem.string() + ".raw", std::ios::binary) << out.bytes;
    std::ofstream notes(stem.string() + ".notes", std::ios::binary);
    for (const auto& d : out.diagnostics) notes << d.code() << ' ' << d.message() << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--emit") == 0) {
    fs::create_directories(argv[2]);
    for (int i = 3; i < argc; ++i) emit(argv[2], argv[i]);
    return 0;
  }
  if (argc > 2 && std::strcmp(argv[1], "--profile-write") == 0) {
    kelvane::tx::collect::FindingCollector c;
    auto n = ps::read_raw(slurp(argv[2]), std::nullopt, c);
    if (!n.ok()) return 1;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    std::string text;
    for (int i = 0; i < runs; ++i) text = ps::write_raw(n.value(), revision_of(argv[2])).bytes;
    if (argc > 4) std::ofstream(argv[4], std::ios::binary) << text;
    return 0;
  }
  fs::path data = "../shared/testdata";
  const char* out_dir = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--write") == 0 && i + 1 < argc) {
      out_dir = argv[++i];
      fs::create_directories(out_dir);
    } else if (std::strcmp(argv[i], "--file") == 0 && i + 1 < argc) {
      const fs::path raw = argv[++i];
      kelvane::tx::collect::FindingCollector c;
      auto n = ps::read_raw(slurp(raw), std::nullopt, c);
      if (!n.ok()) {
        std::printf("%s: read failed: %s\n", raw.c_str(), n.error().display().c_str());
        return 1;
      }
      run(raw.stem().string(), n.value(), revision_of(raw), nullptr);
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
    if (!n.ok()) continue;
    for (std::uint32_t rev : {33u, 35u}) run(p.stem().string(), n.value(), rev, out_dir);
  }
  const net::BalancedNetwork big = synthetic(100000);
  for (std::uint32_t rev : {33u, 35u}) run("synthetic100k", big, rev, out_dir);
  // 10,000 node-breaker substations of ten buses each, in the substation block.
  run("nodebreaker100k", kelvane::bench::node_breaker(big, 10000), 35, out_dir);
  const net::BalancedNetwork all = kelvane::bench::all_kinds(100000);
  for (std::uint32_t rev : {33u, 35u}) run("allkinds100k", all, rev, out_dir, true);
  return failed ? 1 : 0;
}
