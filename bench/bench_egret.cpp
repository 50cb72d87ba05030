// EGRET JSON reading and writing: throughput of the one-pass snapshot road
// and of the writer on a synthetic 13,000-bus case, the time-series road on
// 8,760 points of a 70-bus system, and how reading time grows with the
// number of rows, the width of a record and the depth of a nested value
// (each doubling should double the time, not quadruple it).
//
// Usage: bench_egret [buses] [--profile-read]   (reads the snapshot 20 times)
//        bench_egret [buses] [--profile-write]  (writes the snapshot 20 times)
//        bench_egret [buses] [--profile-series] (reads the time series 5 times)
//        bench_egret --dump FILE...  (what each file reads to, for comparing builds)
//        bench_egret --scaling [buses]  (time and peak memory of reads 1 to 8 times as large,
//                    as wide and nested 8 and 64 deep, and of series 1 to 4 times as long)
//        bench_egret --scale-case I [buses]  (makes and reads case I of that table once)
//        bench_egret --profile-file FILE [N [--use]]  (reads a snapshot or series file N times,
//                    20 by default; --use: and uses the loads and generators of every point)
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "bench_common.hpp"
#include "core/diagnostic/codes.hpp"
#include "tx/format/classify/json_class.hpp"
#include "tx/format/egret/reader.hpp"
#include "tx/format/egret/rows.hpp"
#include "tx/format/egret/writer.hpp"

namespace eg = kelvane::tx::format::egret;
namespace net = kelvane::tx::network;

namespace {

// The best CPU time of the thread over `reps` runs (the machine may be
// shared).
template <class F>
double best_seconds(F&& f, int reps = 5) {
  double best = 1e300;
  for (int i = 0; i < reps; ++i) {
    const double t0 = kelvane::bench::thread_seconds();
    f();
    best = std::min(best, kelvane::bench::thread_seconds() - t0);
  }
  return best;
}

// A connected synthetic network: a ring with chords, a load per bus, a
// generator per ten buses with a polynomial cost.
net::BalancedNetwork synthetic(int buses) {
  net::NetworkBody body;
  body.name = "synthetic";
  std::vector<net::Bus> b(static_cast<std::size_t>(buses));
  std::vector<net::Load> loads;
  std::vector<net::Branch> branches;
  std::vector<net::Generator> gens;
  for (int i = 0; i < buses; ++i) {
    b[i].id = static_cast<std::uint64_t>(i + 1);
    b[i].kind = i == 0 ? net::BusType::ref : net::BusType::pq;
    b[i].vm = 1.0 + (i % 50) * 0.001;
    b[i].va = -(i % 40) * 0.37;
    b[i].base_kv = 345;
    b[i].area = 1;
    b[i].zone = 1;
    net::Load l;
    l.bus = b[i].id;
    l.p = (i % 97) * 1.25;
    l.q = (i % 31) * 0.5;
    loads.push_back(l);
    net::Branch br;
    br.from = b[i].id;
    br.to = static_cast<std::uint64_t>((i + 1) % buses + 1);
    br.r = 0.001 * (i % 9 + 1);
    br.x = 0.0105 * (i % 9 + 1);
    br.b = 0.176;
    br.rate_a = 250;
    branches.push_back(br);
    if (i % 3 == 0) {
      br.to = static_cast<std::uint64_t>((i * 7) % buses + 1);
      br.tap = 0.978;
      if (br.to != br.from) branches.push_back(br);
    }
    if (i % 10 == 0) {
      net::Generator g;
      g.bus = b[i].id;
      g.pg = 50.5 + i % 100;
      g.pmax = 300;
      g.qmax = 300;
      g.qmin = -300;
      g.vg = 1.02;
      g.cost = net::GenCost{2, 0, 0, 3, {0.01 + (i % 7) * 0.001, 20.0 + i % 5, 100.0}};
      gens.push_back(g);
    }
  }
  body.buses = net::Table<net::Bus>(std::move(b));
  body.loads = net::Table<net::Load>(std::move(loads));
  body.branches = net::Table<net::Branch>(std::move(branches));
  body.generators = net::Table<net::Generator>(std::move(gens));
  return net::BalancedNetwork(std::move(body));
}

double read_seconds(const std::string& text) {
  return best_seconds([&] {
    auto r = eg::read_snapshot(text, std::nullopt);
    if (!r) {
      std::fprintf(stderr, "read failed: %s\n", r.error().display().c_str());
      std::exit(1);
    }
  });
}

// A document of `buses` buses each holding `width` other members and one
// member nested `depth` levels deep.
std::string shaped(int buses, int width, int depth) {
  std::string t = R"({"system": {"baseMVA": 100}, "elements": {"bus": {)";
  for (int i = 1; i <= buses; ++i) {
    if (i > 1) t += ",";
    t += "\"" + std::to_string(i) + "\": {\"vm\": 1.0";
    for (int w = 0; w < width; ++w) t += ",\"x" + std::to_string(w) + "\": 1.5";
    if (depth > 0) t += ",\"deep\": " + std::string(depth, '[') + std::string(depth, ']');
    t += "}";
  }
  t += "}}}";
  return t;
}

// Members a record does not know, put before its closing brace: `widen`
// times as many scalars as the record has members of its own, and, with
// `nest` levels, one member of objects and arrays in turn that deep.
std::string unknown_members(int own, int widen, int nest) {
  static constexpr const char* kScalars[] = {"1.25", "\"text\"", "true"};
  std::string t;
  for (int j = 0; j < own * widen; ++j)
    t += ", \"extra_" + std::to_string(j) + "\": " + kScalars[j % 3];
  if (nest > 0) {
    t += ", \"nested\": ";
    for (int l = 0; l < nest; ++l) t += l % 2 ? "[" : "{\"n\": ";
    t += "1.5";
    for (int l = nest - 1; l >= 0; --l) t += l % 2 ? "]" : "}";
  }
  return t;
}

// The snapshot of egret_bench.py as Python's json.dumps() writes it: one
// line, members in the order given, numbers as their shortest text (with
// ".0" on whole values, as Python's repr); with `widen` and `nest`, every
// record also holds the unknown members above.
std::string compact_snapshot(int buses, int widen = 0, int nest = 0) {
  auto num = [](double v) {
    char b[32];
    const auto [end, ec] = std::to_chars(b, b + sizeof b, v);
    std::string t(b, end);
    if (t.find_first_of(".e") == std::string::npos) t += ".0";
    return t;
  };
  auto q = [](const std::string& s) { return "\"" + s + "\""; };
  auto close = [&](int own) { return unknown_members(own, widen, nest) + "}"; };
  std::string bus, load, branch, gen;
  int gens = 0;
  for (int i = 1; i <= buses; ++i) {
    const std::string id = std::to_string(i);
    if (i > 1) bus += ", ", load += ", ", branch += ", ";
    bus += q(id) + ": {\"matpower_bustype\": " + (i == 1 ? q("ref") : q("PQ")) +
           ", \"vm\": " + num(1.0 + (i % 50) * 1e-3) + ", \"va\": " + num(-(i % 40) * 0.37) +
           R"(, "base_kv": 345.0, "v_min": 0.9, "v_max": 1.1, "area": "1", "zone": "1")" + close(8);
    load += q("load_" + id) + ": {\"bus\": " + q(id) + ", \"p_load\": " + num((i % 97) * 1.25) +
            ", \"q_load\": " + num((i % 31) * 0.5) + ", \"in_service\": true" + close(4);
    branch += q(id) + ": {\"from_bus\": " + q(id) + ", \"to_bus\": " + q(std::to_string(i % buses + 1)) +
              ", \"resistance\": " + num(0.001 * (i % 9 + 1)) + ", \"reactance\": " +
              num(0.0105 * (i % 9 + 1)) +
              R"(, "charging_susceptance": 0.176, "rating_long_term": 250.0, "in_service": true, )"
              R"("branch_type": "line", "angle_diff_min": -360.0, "angle_diff_max": 360.0)" +
              close(10);
    if (i % 10 == 1) {
      if (gens++) gen += ", ";
      gen += q(std::to_string(gens)) + ": {\"bus\": " + q(id) +
             R"(, "generator_type": "thermal", "in_service": true, "pg": 50.5, "qg": 0.0, )"
             R"("vg": 1.02, "mbase": 100.0, "p_min": 0.0, "p_max": 300.0, "q_min": -300.0, )"
             R"("q_max": 300.0, "p_cost": {"data_type": "cost_curve", )"
             R"("cost_curve_type": "polynomial", "values": {"0": 100.0, "1": 20.0, "2": 0.01}})" +
             close(13);
    }
  }
  return R"({"system": {"baseMVA": 100.0, "reference_bus": "1", "reference_bus_angle": 0.0}, )"
         R"("elements": {"bus": {)" + bus + R"(}, "load": {)" + load + R"(}, "shunt": {}, "branch": {)" +
         branch + R"(}, "generator": {)" + gen + R"(}, "dc_branch": {}}})";
}

// A 70-bus system with `points` time keys, every load and generator varying.
std::string series_document(int points) {
  std::string keys;
  for (int p = 0; p < points; ++p) keys += (p ? ",\"t" : "\"t") + std::to_string(p) + "\"";
  auto values = [&](double base) {
    std::string v = R"({"data_type": "time_series", "values": [)";
    char num[32];
    for (int p = 0; p < points; ++p) {
      std::snprintf(num, sizeof num, p ? ",%.2f" : "%.2f", base + (p % 24) * 0.5);
      v += num;
    }
    return v + "]}";
  };
  std::string t =
      R"({"system": {"baseMVA": 100, "time_keys": [)" + keys + R"(]}, "elements": {"bus": {)";
  for (int i = 1; i <= 70; ++i) {
    if (i > 1) t += ",";
    t += '"';
    t += std::to_string(i) + "\": {\"matpower_bustype\": " + (i == 1 ? "\"ref\"" : "\"PQ\"") + "}";
  }
  t += R"(}, "load": {)";
  for (int i = 1; i <= 70; ++i)
    t += (i > 1 ? "," : "") + ("\"load_" + std::to_string(i) + "\": {\"bus\": \"" +
                               std::to_string(i) + "\", \"p_load\": " + values(10 + i) + "}");
  t += R"(}, "generator": {)";
  for (int i = 1; i <= 10; ++i)
    t += (i > 1 ? "," : "") + ("\"" + std::to_string(i) + "\": {\"bus\": \"" +
                               std::to_string(i * 7) + "\", \"pg\": " + values(50 + i) + "}");
  return t + "}}}";
}

// FNV-1a of a text: the dump prints long texts by their digest.
std::uint64_t digest(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

void dump_network(const net::BalancedNetwork& n, bool whole) {
  kelvane::tx::format::LossReport report;
  auto w = eg::write_json(n, report);
  if (whole)
    std::printf("%s\n", w.text.c_str());
  else
    std::printf("  text %016llx\n", static_cast<unsigned long long>(digest(w.text)));
  std::vector<kelvane::core::diagnostic::Diagnostic> notes;
  report.render(kelvane::core::diagnostic::codes::EMIT_EGRET_FAMILY, notes);
  for (const auto& f : notes) std::printf("  note %s\n", f.debug().c_str());
}

// What a file reads to on every road: probe answers, the snapshot (its
// written text and notes, or the failure) and the series (labels, every
// point's text and which earlier point each table shares, or the failure).
void dump_file(const char* path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string text = ss.str();
  std::printf("== %s\n", path);
  std::printf("probe %d %d %d\n", eg::read_system(text), eg::may_hold_time_keys(text),
              eg::has_time_keys(text));
  auto s = eg::read_snapshot(text, std::string_view("stem"));
  if (s)
    dump_network(s.value(), true);
  else
    std::printf("snapshot error: %s\n", s.error().display().c_str());
  auto t = eg::read_json(text, std::string_view("stem"));
  if (!t) {
    std::printf("series error: %s\n", t.error().display().c_str());
    return;
  }
  const auto& points = *t.value().time_points;
  const auto& nets = *t.value().values;
  std::printf("series %zu points\n", nets.size());
  for (std::size_t i = 0; i < nets.size(); ++i) {
    std::printf("point %zu %s\n", i, points[i].label.c_str());
    dump_network(nets[i], i == 0);
    auto first_sharing = [&](auto member) {
      for (std::size_t j = 0; j < i; ++j)
        if ((nets[j].body().*member).same_storage(nets[i].body().*member)) return long(j);
      return -1L;
    };
    std::printf("  shares %ld %ld %ld %ld %ld %ld body %d\n",
                first_sharing(&net::NetworkBody::buses), first_sharing(&net::NetworkBody::loads),
                first_sharing(&net::NetworkBody::shunts),
                first_sharing(&net::NetworkBody::branches),
                first_sharing(&net::NetworkBody::generators),
                first_sharing(&net::NetworkBody::hvdc),
                i > 0 && nets[i].same_body(nets[i - 1]));
  }
}

// The scaling of the reader with the size and shape of its input. Every case
// is read in a process of its own, so that no earlier case's heap and no
// making of the text is counted: the best CPU time of three reads, and the
// peak memory one read adds to the process that holds the text (VmHWM over
// VmRSS, the peak started again from the resident figure once the text is
// read in).
enum class ReadKind { snapshot, series, series_used };

// Reads a text as `kind` says; kept out of line so that callgrind can count
// it alone (--toggle-collect='*read_case*').
[[gnu::noinline]] std::size_t read_case(const std::string& text, ReadKind kind) {
  if (kind == ReadKind::snapshot) {
    auto r = eg::read_snapshot(text, std::nullopt);
    if (!r) {
      std::fprintf(stderr, "read failed: %s\n", r.error().display().c_str());
      std::exit(1);
    }
    return r.value()->buses->size();
  }
  auto r = eg::read_json(text, std::nullopt);
  if (!r) {
    std::fprintf(stderr, "read failed: %s\n", r.error().display().c_str());
    std::exit(1);
  }
  std::size_t rows = r.value().values->size();
  if (kind == ReadKind::series_used)
    for (const auto& n : *r.value().values)
      rows += n->buses->size() + n->loads->size() + n->shunts->size() + n->branches->size() +
              n->generators->size() + n->hvdc->size();
  return rows;
}

// VmRSS and VmHWM of this process, in bytes.
std::pair<double, double> resident_and_peak() {
  std::ifstream f("/proc/self/status");
  std::string line;
  double rss = 0, hwm = 0;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::atof(line.c_str() + 6) * 1024;
    if (line.rfind("VmHWM:", 0) == 0) hwm = std::atof(line.c_str() + 6) * 1024;
  }
  return {rss, hwm};
}

struct ScaleCase {
  std::string shape;
  std::string size;
  ReadKind kind;
  std::function<std::string()> make;
};

struct ScaleFigures {
  double mb = 0;
  double seconds = 0;
  double peak_mb = 0;
};

// Reads the text of a file, as `kind` says, in a process just begun: the
// figures go to the descriptor `out`.
int measure_file(const char* path, ReadKind kind, int out) {
  const std::string text = kelvane::bench::slurp(path);
  std::ofstream("/proc/self/clear_refs") << "5";
  const double before = resident_and_peak().first;
  ScaleFigures f;
  (void)read_case(text, kind);
  f.peak_mb = (resident_and_peak().second - before) / 1e6;
  f.mb = static_cast<double>(text.size()) / 1e6;
  f.seconds = best_seconds([&] { (void)read_case(text, kind); }, 3);
  return write(out, &f, sizeof f) == sizeof f ? 0 : 1;
}

// Makes the text of a case in a child, which writes it to a file and starts
// this program again to read it: the heap the making leaves is not counted.
ScaleFigures measure_in_child(const ScaleCase& c) {
  int fd[2];
  if (pipe(fd) != 0) std::exit(1);
  char path[] = "/tmp/bench_egret_scale_XXXXXX";
  const int file = mkstemp(path);
  if (file < 0) std::exit(1);
  close(file);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    {
      const std::string text = c.make();
      std::ofstream(path, std::ios::binary)
          .write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const std::string kind = std::to_string(static_cast<int>(c.kind));
    const std::string out = std::to_string(fd[1]);
    execl("/proc/self/exe", "bench_egret", "--measure-file", path, kind.c_str(), out.c_str(),
          static_cast<char*>(nullptr));
    _exit(1);
  }
  close(fd[1]);
  ScaleFigures f;
  const bool got = read(fd[0], &f, sizeof f) == sizeof f;
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::remove(path);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "case %s %s failed\n", c.shape.c_str(), c.size.c_str());
    std::exit(1);
  }
  return f;
}

// The snapshot shapes: as json.dumps() writes it, every record twice as
// wide, every record holding an unknown member 8 or 64 levels deep.
struct Shape {
  const char* name;
  int widen;
  int nest;
};
constexpr Shape kShapes[] = {
    {"plain", 0, 0}, {"wide x2", 1, 0}, {"nested 8", 0, 8}, {"nested 64", 0, 64}};

std::vector<ScaleCase> scale_cases(int buses) {
  std::vector<ScaleCase> cases;
  for (const Shape& s : kShapes)
    for (int k = 1; k <= 8; k *= 2)
      cases.push_back({s.name, std::to_string(buses * k) + " buses", ReadKind::snapshot,
                       [=] { return compact_snapshot(buses * k, s.widen, s.nest); }});
  for (ReadKind kind : {ReadKind::series, ReadKind::series_used})
    for (int k = 1; k <= 4; k *= 2)
      cases.push_back({kind == ReadKind::series ? "series" : "series used",
                       std::to_string(8760 * k) + " points", kind,
                       [=] { return series_document(8760 * k); }});
  return cases;
}

void print_scaling(int buses) {
  std::printf("scaling: best CPU time of 3 reads and the peak memory a read adds, each case in a\n"
              "process of its own; x: the figure against the case above (2.00 per doubling is\n"
              "linear)\n");
  std::printf("  %-12s %-14s %8s %10s %7s %6s %10s %6s %6s\n", "shape", "size", "MB", "ms",
              "MB/s", "x", "peak MB", "x", "/text");
  std::string shape;
  ScaleFigures prev;
  for (const ScaleCase& c : scale_cases(buses)) {
    const ScaleFigures f = measure_in_child(c);
    const bool next = c.shape == shape;
    char t[16] = "", m[16] = "";
    if (next) {
      std::snprintf(t, sizeof t, "%.2f", f.seconds / prev.seconds);
      std::snprintf(m, sizeof m, "%.2f", f.peak_mb / prev.peak_mb);
    }
    std::printf("  %-12s %-14s %8.1f %10.1f %7.0f %6s %10.1f %6s %6.2f\n",
                next ? "" : c.shape.c_str(), c.size.c_str(), f.mb, f.seconds * 1e3,
                f.mb / f.seconds, t, f.peak_mb, m, f.peak_mb / f.mb);
    std::fflush(stdout);
    shape = c.shape;
    prev = f;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--scaling") {
    print_scaling(argc > 2 ? std::atoi(argv[2]) : 13000);
    return 0;
  }
  if (argc > 4 && std::string(argv[1]) == "--measure-file")
    return measure_file(argv[2], static_cast<ReadKind>(std::atoi(argv[3])), std::atoi(argv[4]));
  if (argc > 2 && std::string(argv[1]) == "--scale-case") {
    // One case of the scaling table, made and read once (for callgrind).
    const int which = std::atoi(argv[2]);
    const auto cases = scale_cases(argc > 3 ? std::atoi(argv[3]) : 13000);
    if (which < 0 || which >= static_cast<int>(cases.size())) return 1;
    const ScaleCase& c = cases[static_cast<std::size_t>(which)];
    const std::string text = c.make();
    std::printf("%s %s, %.1f MB: %zu\n", c.shape.c_str(), c.size.c_str(),
                static_cast<double>(text.size()) / 1e6, read_case(text, c.kind));
    return 0;
  }
  if (argc > 1 && std::string(argv[1]) == "--dump") {
    for (int i = 2; i < argc; ++i) dump_file(argv[i]);
    return 0;
  }
  if (argc > 2 && std::string(argv[1]) == "--profile-file") {
    std::ifstream f(argv[2], std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string text = ss.str();
    const int n = argc > 3 ? std::atoi(argv[3]) : 20;
    const bool use = argc > 4 && std::string(argv[4]) == "--use";
    const bool series = eg::has_time_keys(text);
    for (int i = 0; i < n; ++i) {
      if (!series) {
        (void)eg::read_snapshot(text, std::nullopt);
        continue;
      }
      auto r = eg::read_json(text, std::nullopt);
      if (r && use) {
        for (const auto& p : *r.value().values) (void)(p->loads->size() + p->generators->size());
      }
    }
    return 0;
  }
  if (argc > 2 && std::string(argv[2]) == "--profile-series") {
    const std::string series = series_document(8760);
    for (int i = 0; i < 5; ++i) (void)eg::read_json(series, std::nullopt);
    return 0;
  }
  const int buses = argc > 1 ? std::atoi(argv[1]) : 13000;
  const net::BalancedNetwork network = synthetic(buses);
  const std::string text = eg::write_json(network).text;
  const double mb = static_cast<double>(text.size()) / 1e6;
  if (argc > 2 && std::string(argv[2]) == "--profile-read") {
    for (int i = 0; i < 20; ++i) (void)eg::read_snapshot(text, std::nullopt);
    return 0;
  }
  if (argc > 2 && std::string(argv[2]) == "--profile-write") {
    for (int i = 0; i < 20; ++i) (void)eg::write_json(network);
    return 0;
  }
  const double read = read_seconds(text);
  const double write = best_seconds([&] { (void)eg::write_json(network); });
  std::printf("snapshot %d buses, %.1f MB: read %.2f ms (%.0f MB/s), write %.2f ms (%.0f MB/s)\n",
              buses, mb, read * 1e3, mb / read, write * 1e3, mb / write);
  {
    // The document the Python benchmark reads (and gridx-egret with it).
    const std::string compact = compact_snapshot(buses);
    const double cmb = static_cast<double>(compact.size()) / 1e6;
    const double t = read_seconds(compact);
    std::printf("  as json.dumps() writes it, %.1f MB: read %.2f ms (%.0f MB/s)\n", cmb, t * 1e3,
                cmb / t);
  }
  // The passes a read by content makes before the reader: the content check
  // and the time-keys probe.
  const double classify =
      best_seconds([&] { (void)kelvane::tx::format::classify::classify_json_document(text); });
  const double probe = best_seconds([&] { (void)eg::read_system(text); });
  const double guarded = best_seconds([&] { (void)eg::has_time_keys(text); });
  std::printf("  content check %.2f ms, time-keys probe %.2f ms (%.2f ms behind the byte search)\n",
              classify * 1e3, probe * 1e3, guarded * 1e3);

  const std::string series = series_document(8760);
  const double ts = best_seconds(
      [&] {
        auto r = eg::read_json(series, std::nullopt);
        if (!r) std::exit(1);
      },
      3);
  // A later point's changed tables are made when first used: the read and
  // the first use of every table of every point.
  const double ts_used = best_seconds(
      [&] {
        auto r = eg::read_json(series, std::nullopt);
        if (!r) std::exit(1);
        std::size_t rows = 0;
        for (const auto& n : *r.value().values)
          rows += n->buses->size() + n->loads->size() + n->shunts->size() +
                  n->branches->size() + n->generators->size() + n->hvdc->size();
        if (rows == 0) std::exit(1);
      },
      3);
  // A document with time keys is probed in full before the series road.
  const double series_probe = best_seconds([&] { (void)eg::has_time_keys(series); });
  const double skipping = best_seconds([&] { (void)eg::read_system_by_skipping(series); });
  std::printf("time series 70 buses x 8760 points, %.1f MB: read %.1f ms (%.0f MB/s), "
              "%.1f ms with every table used\n",
              static_cast<double>(series.size()) / 1e6, ts * 1e3,
              static_cast<double>(series.size()) / 1e6 / ts, ts_used * 1e3);
  std::printf("  time-keys probe %.2f ms (%.2f ms skipping the elements whole)\n",
              series_probe * 1e3, skipping * 1e3);
  {
    // What the points hold once every table is used: a table changed at a
    // point is a whole copy of its records, so the record bytes of the
    // distinct tables, against the text, are what using every point of a
    // series writes into memory.
    auto r = eg::read_json(series, std::nullopt);
    if (!r) std::exit(1);
    std::size_t tables = 0;
    std::size_t bytes = 0;
    std::unordered_set<const void*> seen;
    auto count = [&](const auto& table) {
      if (!seen.insert(table.storage()).second) return;
      ++tables;
      bytes += table->size() * sizeof(typename std::decay_t<decltype(*table)>::value_type);
    };
    for (const auto& n : *r.value().values) {
      const net::NetworkBody& b = n.body();
      count(b.buses);
      count(b.loads);
      count(b.shunts);
      count(b.branches);
      count(b.generators);
      count(b.hvdc);
    }
    std::printf("  points hold %zu distinct tables, %.1f MB of records (%.0fx the text)\n",
                tables, static_cast<double>(bytes) / 1e6,
                static_cast<double>(bytes) / static_cast<double>(series.size()));
  }

  std::printf("scaling (time ratio per doubling; 2.0 is linear):\n");
  auto ratios = [](const char* what, auto make) {
    double prev = 0;
    std::printf("  %-14s", what);
    for (int k = 0; k < 4; ++k) {
      const double t = read_seconds(make(k));
      if (prev > 0) std::printf(" %.2f", t / prev);
      prev = t;
    }
    std::printf("\n");
  };
  ratios("rows", [&](int k) { return shaped(2000 << k, 4, 0); });
  ratios("record width", [&](int k) { return shaped(500, 32 << k, 0); });
  ratios("kept depth", [&](int k) { return shaped(2000, 0, 15 << k); });
  // Nesting: a value skipped inside a generator dictionary may be of any
  // depth; one kept in a record stops at the reader's limit.
  {
    double prev = 0;
    std::printf("  %-14s", "skipped depth");
    for (int k = 0; k < 4; ++k) {
      const int depth = 100000 << k;
      const std::string t = R"({"system": {"baseMVA": 1}, "elements": {"bus": {"1": {}}, )"
                            R"("generator": {"g": {"bus": 1, "fuel": )" +
                            std::string(depth, '[') + std::string(depth, ']') + "}}}}";
      const double s = read_seconds(t);
      if (prev > 0) std::printf(" %.2f", s / prev);
      prev = s;
    }
    std::printf("\n");
  }
  return 0;
}
