// Throughput of the MATPOWER case reader (and of the writers) on the largest
// public cases at hand and on a synthetic 100,000-bus case, in MB/s of case
// text on one core.
//
// Usage: bench_matpower [testdata-dir] [--json]
//        bench_matpower --write-synthetic PATH   (writes the synthetic case)
//        bench_matpower --profile-read|--profile-pm-read N
//                       (reads the synthetic case N times, for a profiler)
//        bench_matpower --profile-file PATH N
//                       (reads a case N times giving its ids, and fills
//                       any missing, as the Python road does)
//        bench_matpower --phases PATH N
//                       (N rounds, the phases of a read alternating: the
//                       matrix scan alone, the tables built, the whole read
//                       with its ids and check, then its teardown; the best
//                       of each)
//        bench_matpower --dump FILE...
//                       (prints what each read gives: the failure with its
//                       byte range, or the ids filled and both texts written)
//        bench_matpower --dump-with-ids FILE...
//                       (the same, the ids given while reading)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/resource.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/matpower/reader.hpp"
#include "tx/format/matpower/writer.hpp"
#include "tx/format/powermodels/reader.hpp"
#include "tx/format/powermodels/writer.hpp"
#include "tx/network/generated_uids.hpp"
#include "tx/network/identity.hpp"
#include "tx/network/identity_by_text.hpp"

namespace fs = std::filesystem;
namespace mp = kelvane::tx::format::matpower;
namespace pm = kelvane::tx::format::powermodels;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A connected synthetic case: a ring of buses with chords, one generator per
// ten buses, polynomial costs.
std::string synthetic_case(int buses) {
  std::string t;
  t.reserve(static_cast<std::size_t>(buses) * 260);
  t += "function mpc = synthetic\nmpc.version = '2';\nmpc.baseMVA = 100;\nmpc.bus = [\n";
  char line[256];
  for (int i = 1; i <= buses; ++i) {
    std::snprintf(line, sizeof line,
                  "\t%d\t%d\t%.3f\t%.3f\t0\t0\t1\t1.0%03d\t-%d.%04d\t345\t1\t1.1\t0.9;\n", i,
                  i == 1 ? 3 : (i % 10 == 0 ? 2 : 1), (i % 97) * 1.25, (i % 31) * 0.5, i % 50,
                  i % 40, (i * 37) % 10000);
    t += line;
  }
  t += "];\nmpc.gen = [\n";
  for (int i = 1; i <= buses; i += 10) {
    std::snprintf(
        line, sizeof line,
        "\t%d\t%d.5\t0\t300\t-300\t1.02\t100\t1\t%d\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0;\n", i,
        50 + i % 100, 250 + i % 100);
    t += line;
  }
  t += "];\nmpc.branch = [\n";
  for (int i = 1; i <= buses; ++i) {
    int j = i % buses + 1;
    std::snprintf(line, sizeof line,
                  "\t%d\t%d\t0.00%d\t0.0%d5\t0.1%d76\t250\t250\t250\t0\t0\t1\t-360\t360;\n", i, j,
                  i % 9 + 1, i % 9 + 1, i % 10);
    t += line;
    if (i % 3 == 0) {
      int k = (i * 7) % buses + 1;
      if (k != i) {
        std::snprintf(line, sizeof line,
                      "\t%d\t%d\t0.01\t0.085\t0.176\t150\t150\t150\t0.978\t0\t1\t-360\t360;\n", i,
                      k);
        t += line;
      }
    }
  }
  t += "];\nmpc.gencost = [\n";
  for (int i = 1; i <= buses; i += 10) {
    std::snprintf(line, sizeof line, "\t2\t1500\t0\t3\t0.11%d\t5\t150;\n", i % 10);
    t += line;
  }
  t += "];\n";
  return t;
}

// CPU time of this thread: the measure of one core's work, unaffected by
// other load on the machine.
double thread_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <class F>
double seconds_per_run(F&& f, double min_seconds = 0.5) {
  f();  // warm-up
  int runs = 0;
  const double start = thread_seconds();
  double elapsed = 0;
  do {
    f();
    ++runs;
    elapsed = thread_seconds() - start;
  } while (elapsed < min_seconds);
  return elapsed / runs;
}

struct Result {
  std::string name;
  std::size_t bytes;
  double read_s, write_s, pm_write_s, pm_read_s;
  std::size_t pm_bytes;
};

Result measure(const std::string& name, const std::string& text) {
  Result r{name, text.size(), 0, 0, 0, 0, 0};
  r.read_s = seconds_per_run([&] {
    kelvane::tx::collect::FindingCollector ctx;
    auto n = mp::read_case(text, std::nullopt, ctx);
    if (!n.ok()) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), n.error().display().c_str());
      std::exit(1);
    }
  });
  kelvane::tx::collect::FindingCollector ctx;
  auto net = mp::read_case(text, std::nullopt, ctx).value();
  r.write_s = seconds_per_run([&] { (void)mp::write_m(net); });
  std::string doc = pm::write_json(net).text;
  r.pm_bytes = doc.size();
  r.pm_write_s = seconds_per_run([&] { (void)pm::write_json(net); });
  r.pm_read_s = seconds_per_run([&] {
    kelvane::tx::collect::FindingCollector c;
    (void)pm::read_json(doc, std::nullopt, c);
  });
  return r;
}

// The network's set of generated uids, as the readers fill it and the
// writers' dropped-identity note asks it: the ordered std::set it used to be
// (filled from texts sorted first, as the filler did) against GeneratedUids.
void uid_set_bench(int records) {
  std::vector<std::string> texts;
  for (int i = 0; i < records; ++i) {
    const int bus = 100001 + i / 4;
    switch (i % 4) {
      case 0:
        texts.push_back(std::to_string(bus));
        break;
      case 1:
        texts.push_back("bus-" + std::to_string(bus));
        break;
      case 2:
        texts.push_back(std::to_string(bus) + "-" + std::to_string(bus + 1));
        break;
      default:
        texts.push_back("bus-" + std::to_string(bus) + "-2");
    }
  }
  std::vector<std::string_view> views(texts.begin(), texts.end());
  const double set_fill = seconds_per_run([&] {
    std::vector<std::string_view> v = views;
    std::sort(v.begin(), v.end());
    std::set<std::string, std::less<>> s;
    for (std::string_view t : v) s.emplace_hint(s.end(), t);
    if (s.size() != texts.size()) std::abort();
  });
  const double flat_fill = seconds_per_run([&] {
    kelvane::tx::network::GeneratedUids g;
    g.insert_all(views);
    if (g.size() != texts.size()) std::abort();
  });
  std::set<std::string, std::less<>> s(texts.begin(), texts.end());
  kelvane::tx::network::GeneratedUids g(texts.begin(), texts.end());
  std::size_t hits = 0;
  const double set_find = seconds_per_run([&] {
    for (const std::string& t : texts) hits += s.contains(t);
  });
  const double flat_find = seconds_per_run([&] {
    for (const std::string& t : texts) hits += g.contains(t);
  });
  if (hits == 0) std::abort();
  std::printf(
      "generated uid set, %d texts: fill %.2f ms (std::set %.2f ms), look up all %.2f ms "
      "(std::set %.2f ms)\n",
      records, flat_fill * 1e3, set_fill * 1e3, flat_find * 1e3, set_find * 1e3);
}

// Id filling of a read network: the numbered road the readers take against
// the filling by text.
void fill_bench(const std::string& text) {
  kelvane::tx::collect::FindingCollector ctx;
  const auto net = mp::read_case(text, std::nullopt, ctx).value();
  const double numbered = seconds_per_run([&] {
    auto n = net;
    kelvane::tx::network::fill_component_ids(n);
  });
  const double by_text = seconds_per_run([&] {
    auto n = net;
    kelvane::tx::network::fill_component_ids_by_text(n);
  });
  std::printf("id filling, %zu records (each run copies the tables): numbered %.2f ms, by text %.2f ms\n",
              net->buses->size() + net->loads->size() + net->shunts->size() +
                  net->branches->size() + net->generators->size(),
              numbered * 1e3, by_text * 1e3);
}

// Everything a read of `text` yields, as text: on failure the message and
// the byte range it names; else the filled ids, the generated set and the
// MATPOWER and PowerModels texts written with their notes.
void dump_read(const std::string& name, const std::string& text, bool with_ids) {
  kelvane::tx::collect::FindingCollector ctx;
  ctx.location = kelvane::tx::collect::Location{0, 0, "case", 0};
  auto r = with_ids ? mp::read_case_with_ids(text, std::nullopt, ctx)
                    : mp::read_case(text, std::nullopt, ctx);
  std::printf("== %s\n", name.c_str());
  if (!r.ok()) {
    std::printf("error: %s\n", r.error().display().c_str());
    if (ctx.location)
      std::printf("range: %llu..%llu\n", static_cast<unsigned long long>(ctx.location->start),
                  static_cast<unsigned long long>(ctx.location->end));
    else
      std::printf("range: none\n");
    return;
  }
  auto net = std::move(r).value();
  kelvane::tx::network::fill_component_ids(net);
  std::printf("validated: %d\n", net.validated() ? 1 : 0);
  auto ids = [](const char* what, const auto& rows) {
    std::printf("%s:", what);
    for (const auto& row : rows) std::printf(" %s", row.uid ? row.uid->c_str() : "-");
    std::printf("\n");
  };
  ids("buses", *net->buses);
  ids("loads", *net->loads);
  ids("shunts", *net->shunts);
  ids("branches", *net->branches);
  ids("generators", *net->generators);
  ids("storage", *net->storage);
  ids("hvdc", *net->hvdc);
  std::printf("generated:");
  for (std::string_view t : *net->generated_uids)
    std::printf(" %.*s", static_cast<int>(t.size()), t.data());
  std::printf("\n");
  kelvane::tx::format::LossReport mp_report;
  auto m = mp::write_m(net, mp_report);
  std::vector<kelvane::core::diagnostic::Diagnostic> mp_notes;
  mp_report.render(kelvane::core::diagnostic::codes::EMIT_MATPOWER_FAMILY, mp_notes);
  std::printf("matpower (%zu notes):\n%s\n", mp_notes.size(), m.text.c_str());
  for (const auto& d : mp_notes) std::printf("note: %s\n", d.debug().c_str());
  kelvane::tx::format::LossReport pm_report;
  auto j = pm::write_json_text(net, pm_report);
  std::printf("powermodels:\n%s\n", j.text.c_str());
  std::vector<kelvane::core::diagnostic::Diagnostic> pm_notes;
  pm_report.render(kelvane::core::diagnostic::codes::EMIT_POWERMODELS_FAMILY, pm_notes);
  for (const auto& d : pm_notes) std::printf("note: %s\n", d.debug().c_str());
}

// Counts the values of the rows it is given.
struct CountingSink final : mp::RowSink {
  std::size_t values = 0;
  void reserve(std::size_t) override {}
  bool row(std::span<const double> v, std::size_t) override {
    values += v.size();
    return true;
  }
};

// The phases of a read of `t`, each timed alone and in turn, N rounds: the
// best time of each, so a shared machine's load shows less in the shares.
int phases(const std::string& t, int rounds) {
  std::size_t sink_values = 0;
  auto scan = [&] {
    CountingSink sink;
    for (const mp::MatpowerBlock& b : mp::scan_blocks(t)) {
      std::optional<mp::ByteRange> range;
      if (b.name != "bus_name") (void)mp::read_matrix(b, sink, range);
    }
    sink_values = sink.values;
  };
  auto tables = [&] {
    auto r = mp::read_case_tables(t, std::nullopt);
    if (!r.network) std::exit(1);
  };
  // The network read is kept past the read's timing, so its teardown is
  // timed on its own.
  std::optional<kelvane::tx::network::BalancedNetwork> kept;
  auto read = [&] {
    kelvane::tx::collect::FindingCollector ctx;
    auto r = mp::read_case_with_ids(t, std::nullopt, ctx);
    if (!r.ok()) std::exit(1);
    kept.emplace(std::move(r).value());
    kelvane::tx::network::fill_component_ids(*kept);
  };
  auto teardown = [&] { kept.reset(); };
  constexpr int kPhases = 4;
  double best[kPhases] = {1e300, 1e300, 1e300, 1e300};
  for (int i = 0; i <= rounds; ++i) {
    for (int k = 0; k < kPhases; ++k) {
      const double start = thread_seconds();
      if (k == 0) scan();
      if (k == 1) tables();
      if (k == 2) read();
      if (k == 3) teardown();
      const double dt = thread_seconds() - start;
      if (i > 0) best[k] = std::min(best[k], dt);  // round 0 warms up
    }
  }
  // Shares of the whole: the read and its teardown.
  const double whole = best[2] + best[3];
  const char* names[kPhases] = {"matrix scan", "tables built", "read (ids, check)", "teardown"};
  std::printf("%zu bytes, %zu matrix values, best of %d rounds:\n", t.size(), sink_values, rounds);
  for (int k = 0; k < kPhases; ++k)
    std::printf("  %-34s %8.3f ms %8.1f MB/s %5.1f%%\n", names[k], best[k] * 1e3,
                t.size() / best[k] / 1e6, 100 * best[k] / whole);
  std::printf("  %-34s %8.3f ms %8.1f MB/s %5.1f%%\n", "whole read (ids, check, teardown)",
              whole * 1e3, t.size() / whole / 1e6, 100.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--phases") == 0)
    return phases(slurp(argv[2]), std::atoi(argv[3]));
  if (argc == 4 && std::strcmp(argv[1], "--profile-file") == 0) {
    const std::string t = slurp(argv[2]);
    const int n = std::atoi(argv[3]);
    const double start = thread_seconds();
    for (int i = 0; i < n; ++i) {
      kelvane::tx::collect::FindingCollector ctx;
      auto r = mp::read_case_with_ids(t, std::nullopt, ctx);
      if (!r.ok()) return 1;
      auto net = std::move(r).value();
      kelvane::tx::network::fill_component_ids(net);
    }
    std::printf("%.1f MB/s\n", t.size() / ((thread_seconds() - start) / n) / 1e6);
    return 0;
  }
  if (argc >= 2 && (std::strcmp(argv[1], "--dump") == 0 ||
                    std::strcmp(argv[1], "--dump-with-ids") == 0)) {
    const bool with_ids = std::strcmp(argv[1], "--dump-with-ids") == 0;
    for (int i = 2; i < argc; ++i) dump_read(argv[i], slurp(argv[i]), with_ids);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--write-synthetic") == 0) {
    std::string t = synthetic_case(100000);
    std::ofstream(argv[2], std::ios::binary)
        .write(t.data(), static_cast<std::streamsize>(t.size()));
    return 0;
  }
  if (argc == 3 && (std::strcmp(argv[1], "--profile-read") == 0 ||
                    std::strcmp(argv[1], "--profile-pm-read") == 0)) {
    const std::string t = synthetic_case(100000);
    const bool pm_read = std::strcmp(argv[1], "--profile-pm-read") == 0;
    std::string doc;
    if (pm_read) {
      kelvane::tx::collect::FindingCollector ctx;
      doc = pm::write_json(mp::read_case(t, std::nullopt, ctx).value()).text;
    }
    const int n = std::atoi(argv[2]);
    auto usage = [] {
      rusage u{};
      getrusage(RUSAGE_THREAD, &u);
      auto sec = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
      return std::pair<double, double>(sec(u.ru_utime), sec(u.ru_stime));
    };
    const auto before = usage();
    const double start = thread_seconds();
    for (int i = 0; i < n; ++i) {
      kelvane::tx::collect::FindingCollector ctx;
      const bool ok = pm_read ? pm::read_json(doc, std::nullopt, ctx).ok()
                              : mp::read_case(t, std::nullopt, ctx).ok();
      if (!ok) return 1;
    }
    const double s = (thread_seconds() - start) / n;
    const auto after = usage();
    std::printf("%.1f MB/s (per read: user %.1f ms, system %.1f ms)\n",
                (pm_read ? doc.size() : t.size()) / s / 1e6, (after.first - before.first) / n * 1e3,
                (after.second - before.second) / n * 1e3);
    return 0;
  }
  fs::path dir;
  if (argc > 1 && std::strcmp(argv[1], "--json") != 0) {
    dir = argv[1];
  } else if (const char* env = std::getenv("KELVANE_TESTDATA")) {
    dir = env;
  } else {
    // Beside the checkout, or beside the repository of a work tree.
    fs::path src = fs::path(__FILE__).parent_path().parent_path();
    for (fs::path p :
         {src / ".." / "shared" / "testdata", src / ".." / ".." / "shared" / "testdata"})
      if (fs::is_directory(p)) dir = p;
  }
  bool json = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--json") == 0) json = true;
  std::vector<fs::path> files;
  for (const char* sub : {"matpower", "matpower-edge"}) {
    fs::path d = dir / sub;
    if (!fs::is_directory(d)) continue;
    for (const auto& e : fs::directory_iterator(d))
      if (e.path().extension() == ".m") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return fs::file_size(a) > fs::file_size(b);
  });
  if (files.size() > 5) files.resize(5);

  std::vector<Result> results;
  for (const auto& f : files) results.push_back(measure(f.filename().string(), slurp(f)));
  results.push_back(measure("synthetic-100000-bus", synthetic_case(100000)));

  if (json) {
    std::printf("[");
    for (std::size_t i = 0; i < results.size(); ++i) {
      const auto& r = results[i];
      std::printf("%s{\"case\": \"%s\", \"bytes\": %zu, \"read_s\": %.6g, \"read_mbps\": %.1f}",
                  i ? ", " : "", r.name.c_str(), r.bytes, r.read_s, r.bytes / r.read_s / 1e6);
    }
    std::printf("]\n");
    return 0;
  }
  uid_set_bench(46000);
  fill_bench(synthetic_case(100000));
  std::printf("MB/s of case text per CPU second of one thread\n");
  std::printf("%-24s %10s %12s %12s %14s %14s\n", "case", "MB", "read MB/s", "write MB/s",
              "PM write MB/s", "PM read MB/s");
  for (const auto& r : results)
    std::printf("%-24s %10.2f %12.1f %12.1f %14.1f %14.1f\n", r.name.c_str(), r.bytes / 1e6,
                r.bytes / r.read_s / 1e6, r.bytes / r.write_s / 1e6,
                r.pm_bytes / r.pm_write_s / 1e6, r.pm_bytes / r.pm_read_s / 1e6);
  return 0;
}
