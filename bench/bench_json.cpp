// JSON layer throughput on a ~66 MB number-heavy document shaped like a
// PowerModels network of 200,000 buses: tree parse, skip, pretty and compact
// writes; simdjson's DOM parse of the same text in the same run when the
// bench was built with it (libsimdjson-dev installed); format detection,
// full and quick. Usage: bench_json [--write PATH] [--buses N]
// [--only parse|skip|pretty|compact] [--reps N (rounds of --only, 10; each
// parse round prints its CPU and system time and page faults)]
// [--file PATH (parse that text instead)];
// bench_json --dump FILE... prints each file's sorted and document-order
// trees (kinds, float bits, string bytes) or the failure with its position,
// for comparing builds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include <sys/resource.h>

#if KELVANE_BENCH_SIMDJSON
#include <simdjson.h>
#endif

#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "tx/format/classify/json_class.hpp"

using namespace kelvane::core::json;

namespace {

struct Rng {
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

std::string make_document(int buses) {
  Rng rng;
  std::string out;
  Writer w(out, WriteStyle{false});
  auto num = [&](double x) { w.f64(x); };
  w.begin_object();
  w.key("baseMVA");
  num(100.0);
  w.key("bus");
  w.begin_object();
  for (int i = 1; i <= buses; ++i) {
    w.key(std::to_string(i));
    w.begin_object();
    w.key("base_kv");
    num(230.0);
    w.key("bus_i");
    w.u64(static_cast<std::uint64_t>(i));
    w.key("bus_type");
    w.u64(1 + rng.next() % 3);
    w.key("index");
    w.u64(static_cast<std::uint64_t>(i));
    w.key("source_id");
    w.begin_array();
    w.string("bus");
    w.u64(static_cast<std::uint64_t>(i));
    w.end_array();
    w.key("va");
    num(-0.5 + rng.unit());
    w.key("vm");
    num(0.95 + 0.1 * rng.unit());
    w.key("vmax");
    num(1.1);
    w.key("vmin");
    num(0.9);
    w.key("zone");
    w.u64(1);
    w.end_object();
  }
  w.end_object();
  w.key("branch");
  w.begin_object();
  for (int i = 1; i <= buses / 8; ++i) {
    w.key(std::to_string(i));
    w.begin_object();
    w.key("br_r");
    num(0.001 + 0.01 * rng.unit());
    w.key("br_x");
    num(0.01 + 0.1 * rng.unit());
    w.key("b_fr");
    num(0.5 * rng.unit());
    w.key("b_to");
    num(0.5 * rng.unit());
    w.key("f_bus");
    w.u64(1 + rng.next() % static_cast<std::uint64_t>(buses));
    w.key("t_bus");
    w.u64(1 + rng.next() % static_cast<std::uint64_t>(buses));
    w.key("rate_a");
    num(static_cast<double>(rng.next() % 1000));
    w.key("angmin");
    num(-1.0471975511965976);
    w.key("angmax");
    num(1.0471975511965976);
    w.key("br_status");
    w.u64(1);
    w.end_object();
  }
  w.end_object();
  w.key("per_unit");
  w.boolean(true);
  w.end_object();
  return out;
}

// CPU time of this thread: on a busy machine wall time also counts waiting
// for a core, so both are reported.
double cpu_now() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}
double wall_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
// This process's CPU and system time and its page faults so far.
struct Usage {
  double cpu = 0;
  double system = 0;
  long faults = 0;
};
Usage usage_now() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
  };
  return {seconds(ru.ru_utime) + seconds(ru.ru_stime), seconds(ru.ru_stime),
          ru.ru_minflt + ru.ru_majflt};
}
struct Times {
  double wall = 1e300;
  double cpu = 1e300;
};
template <class F>
Times best_times(int reps, F&& f) {
  Times best;
  for (int k = 0; k < reps; ++k) {
    double w0 = wall_now(), c0 = cpu_now();
    f();
    double c1 = cpu_now(), w1 = wall_now();
    best.wall = std::min(best.wall, w1 - w0);
    best.cpu = std::min(best.cpu, c1 - c0);
  }
  return best;
}
void report(const char* what, double mb, Times t) {
  std::printf("%-14s %8.1f MB/s wall  %8.1f MB/s cpu  (%.3f s wall, %.3f s cpu, %.1f MB)\n", what,
              mb / t.wall, mb / t.cpu, t.wall, t.cpu, mb);
}

template <class V>
void dump_tree(const V& v, std::string& out) {
  char buf[64];
  switch (v.kind()) {
    case Kind::Null:
      out += 'n';
      break;
    case Kind::Bool:
      out += v.as_bool() ? 't' : 'f';
      break;
    case Kind::U64:
      std::snprintf(buf, sizeof buf, "u%llu", static_cast<unsigned long long>(v.as_u64()));
      out += buf;
      break;
    case Kind::I64:
      std::snprintf(buf, sizeof buf, "i%lld", static_cast<long long>(v.as_i64()));
      out += buf;
      break;
    case Kind::F64: {
      std::uint64_t bits;
      double d = v.as_f64();
      std::memcpy(&bits, &d, 8);
      std::snprintf(buf, sizeof buf, "d%016llx", static_cast<unsigned long long>(bits));
      out += buf;
      break;
    }
    case Kind::String:
      std::snprintf(buf, sizeof buf, "s%zu:", v.as_string().size());
      out += buf;
      out += v.as_string();
      break;
    case Kind::Array:
      out += '[';
      for (auto& e : v.as_array()) dump_tree(e, out), out += ',';
      out += ']';
      break;
    case Kind::Object:
      out += '{';
      for (auto& m : v.as_object()) {
        std::snprintf(buf, sizeof buf, "k%zu:", m.key.size());
        out += buf;
        out += m.key;
        out += '=';
        dump_tree(m.value, out);
        out += ',';
      }
      out += '}';
      break;
  }
}

// Read at its size in one block: a text grown piece by piece would leave
// freed pages behind that a first parse reuses, which a user's process
// reading a document does not have.
std::string read_file(const char* path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  std::string text(static_cast<std::size_t>(std::max<std::streamoff>(f.tellg(), 0)), '\0');
  f.seekg(0);
  f.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(f.gcount()));
  return text;
}

template <class R>
void dump_result(R&& r, std::string& out) {
  if (!r) {
    out += "error: " + r.error().display();
  } else {
    dump_tree(*r, out);
  }
  out += '\n';
}

int dump(int argc, char** argv, int from) {
  for (int k = from; k < argc; ++k) {
    const std::string text = read_file(argv[k]);
    std::string out = std::string("== ") + argv[k] + "\n";
    dump_result(parse_document(text), out);
    {
      Reader r(text);
      dump_result(parse_ordered(r), out);
    }
    {
      Reader r(text);
      dump_result(parse_ordered_finite(r), out);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int buses = 200000;
  int reps = 10;
  const char* write_path = nullptr;
  const char* file = nullptr;
  std::string only;
  for (int k = 1; k < argc; ++k) {
    if (!std::strcmp(argv[k], "--dump")) return dump(argc, argv, k + 1);
    if (!std::strcmp(argv[k], "--file") && k + 1 < argc)
      file = argv[++k];
    else if (!std::strcmp(argv[k], "--write") && k + 1 < argc)
      write_path = argv[++k];
    else if (!std::strcmp(argv[k], "--buses") && k + 1 < argc)
      buses = std::atoi(argv[++k]);
    else if (!std::strcmp(argv[k], "--only") && k + 1 < argc)
      only = argv[++k];
    else if (!std::strcmp(argv[k], "--reps") && k + 1 < argc)
      reps = std::atoi(argv[++k]);
  }
  // Reformat pretty so the document carries ordinary whitespace.
  std::string text = file ? read_file(file) : to_pretty(*parse_document(make_document(buses)));
  if (write_path) {
    std::ofstream(write_path, std::ios::binary) << text;
  }
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("document: %.1f MB (%d buses)\n", mb, buses);

  if (only == "parse" || only == "skip") {
    for (int k = 0; k < reps; ++k) {
      if (only == "parse") {
        // Each round's own cost, the tree's release excluded: the first
        // round is the one a user's process makes, on fresh pages.
        const Usage u0 = usage_now();
        auto v = parse_document(text);
        const Usage u1 = usage_now();
        if (!v) return 1;
        std::printf("round %d: %.3f s cpu (%.3f s system), %ld page faults\n", k, u1.cpu - u0.cpu,
                    u1.system - u0.system, u1.faults - u0.faults);
      } else {
        Reader r(text);
        if (!r.skip_value()) return 1;
      }
    }
    return 0;
  }
  if (only == "pretty" || only == "compact") {
    Value t = *parse_document(text);
    std::size_t n = 0;
    for (int k = 0; k < reps; ++k) n += (only == "pretty" ? to_pretty(t) : to_compact(t)).size();
    return reps > 0 && n == 0;
  }
  // Parse time excludes releasing the previous tree.
  Value tree;
  Times t_parse;
  for (int k = 0; k < 5; ++k) {
    tree = Value();
    Times t = best_times(1, [&] {
      auto v = parse_document(text);
      if (!v) std::abort();
      tree = std::move(*v);
    });
    t_parse.wall = std::min(t_parse.wall, t.wall);
    t_parse.cpu = std::min(t_parse.cpu, t.cpu);
  }
  Times t_skip = best_times(5, [&] {
    Reader r(text);
    if (!r.skip_value() || !r.expect_end()) std::abort();
  });
  std::size_t pretty_bytes = 0, compact_bytes = 0;
  Times t_pretty = best_times(5, [&] { pretty_bytes = to_pretty(tree).size(); });
  Times t_compact = best_times(5, [&] { compact_bytes = to_compact(tree).size(); });
  report("tree parse", mb, t_parse);
#if KELVANE_BENCH_SIMDJSON
  {
    simdjson::padded_string padded(text);
    simdjson::dom::parser parser;
    std::size_t members = 0;
    Times t_simd = best_times(5, [&] {
      simdjson::dom::element doc;
      if (parser.parse(padded).get(doc)) std::abort();
      members += simdjson::dom::object(doc).size();
    });
    report("simdjson dom", mb, t_simd);
    std::printf("%-14s %8.2f x simdjson time (cpu)\n", "tree/simdjson", t_parse.cpu / t_simd.cpu);
    if (members == 0) return 1;
  }
#endif
  report("skip", mb, t_skip);
  // Format detection of the same document: the full pass and the quick one
  // (presence-only values passed over by their brackets).
  namespace jc = kelvane::tx::format::classify;
  Times t_class = best_times(5, [&] {
    if (jc::classify_json_document(text).status != jc::JsonClassStatus::KnownTransmission)
      std::abort();
  });
  Times t_quick = best_times(5, [&] {
    if (jc::classify_json_quick(text).status != jc::JsonClassStatus::KnownTransmission)
      std::abort();
  });
  report("classify full", mb, t_class);
  report("classify quick", mb, t_quick);
  report("pretty write", static_cast<double>(pretty_bytes) / 1e6, t_pretty);
  report("compact write", static_cast<double>(compact_bytes) / 1e6, t_compact);
  return 0;
}
