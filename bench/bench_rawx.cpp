// Throughput of the RAWX reader and writer on documents written from the
// largest public MATPOWER cases at hand and from synthetic cases of 25,000,
// 50,000 and 100,000 buses, plain and with a node-breaker substation per bus
// (times must grow linearly with size), in MB/s of
// document text on one core.
//
// Usage: bench_rawx [testdata-dir] [--write DIR] [--file DOC]
//        (--write also saves every document to DIR, for bench/rawx_bench.py;
//        --file times only the given document, read and written back)
//        bench_rawx --profile-read DOC | --profile-write DOC [OUT]  (one read, or
//        one read and one write, for a profiler; a .raw DOC is read as RAW; OUT
//        keeps the written text)
//        bench_rawx --make N SUBS DIR  (the synthetic N-bus network with SUBS
//        substations written to DIR as RAWX and RAW 35, for a profiler)
//        bench_rawx --time DOC [RUNS] | --time-write DOC [RUNS]  (the best
//        thread CPU time of RUNS reads and RUNS writes of one document, or of
//        the writes alone, each with its page faults and time per byte, for
//        comparing sizes; a .raw DOC is read as RAW and written as RAW 35)
//        bench_rawx --dump FILE...  (what each RAW or RAWX file reads to and
//        writes back as, for comparing builds; "nodebreaker10k/N" stands for
//        the synthetic 10,000-bus network with N substations)
#include <ctime>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "core/diagnostic/codes.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/matpower/reader.hpp"
#include "kelvane/stored/network.hpp"
#include "tx/format/psse/reader.hpp"
#include "tx/format/psse/writer.hpp"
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

// FNV-1a of a text: the dump prints long texts by their digest.
std::uint64_t digest(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

void print_text(const char* what, std::string_view text) {
  if (text.size() <= (1u << 16))
    std::printf("%s\n%.*s\n", what, static_cast<int>(text.size()), text.data());
  else
    std::printf("%s %zu bytes %016llx\n", what, text.size(),
                static_cast<unsigned long long>(digest(text)));
}

std::string id_text(const net::ComponentId& id) { return id.text(); }
// An optional identity, held in place or behind a pointer.
template <class Optional>
std::string id_text(const Optional& id) {
  return id ? id_text(*id) : std::string("-");
}

// The node-breaker detail as lines (the stored network text leaves it out).
void dump_detail(const net::BalancedNetwork& n) {
  if (!n->detailed_connectivity) return;
  const auto& dc = **n->detailed_connectivity;
  std::string t;
  for (const auto& m : dc.component_metadata) {
    t += "meta " + m.component.text() + " " + (m.name ? *m.name : "-");
    for (const auto& [k, v] : m.properties) t += " " + k + "=" + v;
    t += '\n';
  }
  for (const auto& s : dc.substations) t += "sub " + s.component.text() + '\n';
  for (const auto& v : dc.voltage_levels)
    t += "vl " + v.component.text() + " " + id_text(v.substation) + '\n';
  for (const auto& c : dc.connectivity_nodes)
    t += "node " + c.component.text() + " " + c.voltage_level.text() + " " +
         (c.node_number ? std::to_string(*c.node_number) : "-") + " " +
         (c.calculated_bus ? std::to_string(*c.calculated_bus) : "-") + '\n';
  for (const auto& b : dc.busbar_sections)
    t += "busbar " + b.component.text() + " " + b.voltage_level.text() + " " + b.node.text() + '\n';
  for (const auto& x : dc.terminals)
    t += "term " + id_text(x.component) + " " + x.equipment.text() + " " +
         std::to_string(x.terminal) + " " + x.voltage_level.text() + " " + id_text(x.node) + " " +
         std::to_string(x.connected) + '\n';
  for (const auto& s : dc.switches)
    t += "switch " + s.component.text() + " " + s.voltage_level.text() + " " +
         std::to_string(static_cast<int>(s.kind)) + " " + s.endpoint1.component.text() + " " +
         s.endpoint2.component.text() + " " + std::to_string(s.open) + '\n';
  print_text("detail", t);
}

void dump_network(const net::BalancedNetwork& n, int depth);

void dump_findings(const std::vector<kelvane::core::diagnostic::Diagnostic>& findings) {
  for (const auto& f : findings) std::printf("  finding %s\n", f.debug().c_str());
}

// Reads a written text back with the reader of its format and dumps that.
void dump_read(std::string_view text, bool rawx, int depth) {
  kelvane::tx::collect::FindingCollector c;
  c.location = kelvane::tx::collect::Location{0, 0, "source", 0};
  auto n = rawx ? rx::read_document(text, std::nullopt, c)
                : kelvane::tx::format::psse::read_raw(text, std::nullopt, c);
  dump_findings(c.findings);
  if (!n.ok()) {
    std::printf("read error: %s\n", n.error().display().c_str());
    return;
  }
  dump_network(n.value(), depth);
}

// A write's output with the notes of its report, rendered as the emit road
// renders them.
template <class Write>
auto noted(Write&& write) {
  return kelvane::tx::format::with_losses_rendered(
      kelvane::core::diagnostic::codes::EMIT_PSSE_FAMILY,
      &kelvane::tx::format::WriterOutput::diagnostics, write);
}

void dump_network(const net::BalancedNetwork& n, int depth) {
  print_text("network", kelvane::stored::network_compact(n));
  dump_detail(n);
  for (std::uint32_t rev : {33u, 34u, 35u}) {
    auto raw = noted([&](kelvane::tx::format::LossReport& r) {
      return kelvane::tx::format::psse::write_raw(n, rev, true, r);
    });
    std::printf("raw%u\n", rev);
    dump_findings(raw.diagnostics);
    print_text("text", raw.bytes);
    if (rev == 35 && depth == 0) dump_read(raw.bytes, false, depth + 1);
  }
  auto w = noted([&](kelvane::tx::format::LossReport& r) { return rx::write_json(n, r); });
  if (!w.ok()) {
    std::printf("rawx write error: %s\n", w.error().display().c_str());
    return;
  }
  std::printf("rawx\n");
  dump_findings(w.value().diagnostics);
  print_text("text", w.value().bytes);
  if (depth < 2) dump_read(w.value().bytes, true, depth + 1);
}

void dump_file(const std::string& path) {
  std::printf("== %s\n", path.c_str());
  if (path.starts_with("nodebreaker10k/")) {
    const int subs = std::stoi(path.substr(15));
    dump_network(kelvane::bench::node_breaker(synthetic(10000), subs), 0);
    return;
  }
  const std::string text = slurp(path);
  dump_read(text, fs::path(path).extension() == ".rawx", 0);
}

long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

// One read of a document: a .raw path's text as RAW, any other as RAWX.
kelvane::tx::TxResult<net::BalancedNetwork> read_any(std::string_view text, bool raw) {
  kelvane::tx::collect::FindingCollector c;
  return raw ? kelvane::tx::format::psse::read_raw(text, std::nullopt, c)
             : rx::read_document(text, std::nullopt, c);
}

// Best-of-runs CPU time and page faults of reading one document and of
// writing what it reads to (a RAW text back as RAW 35).
int time_document(const char* path, int runs, bool reads) {
  const std::string text = slurp(path);
  const bool raw = fs::path(path).extension() == ".raw";
  auto n = read_any(text, raw);
  if (!n.ok()) return 1;
  const auto best = [&](auto&& f, long& faults) {
    double t = 1e30;
    for (int i = 0; i < runs; ++i) {
      const long f0 = minor_faults();
      const double s = kelvane::bench::thread_seconds();
      f();
      const double e = kelvane::bench::thread_seconds() - s;
      if (e < t) {
        t = e;
        faults = minor_faults() - f0;
      }
    }
    return t;
  };
  long read_faults = 0, write_faults = 0;
  std::size_t written = 0;
  const double read_s = !reads ? 0.0 : best([&] { (void)read_any(text, raw); }, read_faults);
  const double write_s = best(
      [&] {
        if (raw) {
          written = kelvane::tx::format::psse::write_raw(n.value(), 35).bytes.size();
          return;
        }
        auto w = rx::write_json(n.value());
        written = w.ok() ? w.value().bytes.size() : 0;
      },
      write_faults);
  const double mb = static_cast<double>(text.size()) / 1e6;
  if (!reads) {
    std::printf("%-28s %8.2f MB  write %7.1f MB/s %6.2f ns/B %7ld faults (%zu bytes)\n",
                fs::path(path).filename().c_str(), mb, mb / write_s, write_s * 1e3 / mb,
                write_faults, written);
    return 0;
  }
  std::printf("%-28s %8.2f MB  read %7.1f MB/s %6.2f ns/B %7ld faults  write %7.1f MB/s %6.2f "
              "ns/B %7ld faults (%zu bytes)\n",
              fs::path(path).filename().c_str(), mb, mb / read_s, read_s * 1e3 / mb, read_faults,
              mb / write_s, write_s * 1e3 / mb, write_faults, written);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && (std::strcmp(argv[1], "--profile-read") == 0 ||
                   std::strcmp(argv[1], "--profile-write") == 0)) {
    auto n = read_any(slurp(argv[2]), fs::path(argv[2]).extension() == ".raw");
    if (!n.ok()) return 1;
    if (argv[1][10] == 'w') {
      auto w = rx::write_json(n.value());
      if (argc > 3 && w.ok()) std::ofstream(argv[3], std::ios::binary) << w.value().bytes;
    }
    return 0;
  }
  if (argc > 2 && (std::strcmp(argv[1], "--time") == 0 || std::strcmp(argv[1], "--time-write") == 0))
    return time_document(argv[2], argc > 3 ? std::atoi(argv[3]) : 5, argv[1][6] == '\0');
  if (argc > 4 && std::strcmp(argv[1], "--make") == 0) {
    const int n = std::atoi(argv[2]), subs = std::atoi(argv[3]);
    const auto network = kelvane::bench::node_breaker(synthetic(n), subs);
    const std::string stem = std::string(argv[4]) + "/nodebreaker" + argv[2] + "_" + argv[3];
    auto written = rx::write_json(network);
    if (!written.ok()) return 1;
    std::ofstream(stem + ".rawx", std::ios::binary) << written.value().bytes;
    std::ofstream(stem + ".raw", std::ios::binary)
        << kelvane::tx::format::psse::write_raw(network, 35).bytes;
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--dump") == 0) {
    for (int i = 2; i < argc; ++i) dump_file(argv[i]);
    return 0;
  }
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
