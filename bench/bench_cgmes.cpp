// CGMES read throughput over the profile sets under the shared test data's
// cgmes/ folder (or the folders given as arguments), split into the stages of
// a read: collecting the documents (inflating when zipped), tokenizing,
// building the object store, and network assembly. MB/s are of profile text.
//
//   bench_cgmes --memory SET...
// reads each set once and prints the resident memory after each stage and
// what the store holds.
//
//   bench_cgmes --write [--dump DIR] [--threads N] [--task-rows R] FILE...
// writes each MATPOWER (.m), XIIDM (.xiidm, .xml) or JIIDM (.jiidm) network
// as a CGMES 3.0 profile set instead (self-check included) and prints the
// output size, the best process CPU time of five, MB/s of it and the best
// wall time; with --dump the documents are saved under DIR for comparing two
// builds byte for byte. --threads and --task-rows fix the writer's threads
// and the rows of each of its tasks (the output must not change with them).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <ctime>
#include <fstream>
#include <sstream>

#include "core/xml/tokenizer.hpp"
#include "tx/format/cgmes/assembly.hpp"
#include "tx/format/cgmes/reader.hpp"
#include "tx/format/cgmes/writer.hpp"
#include "tx/format/cgmes/writer_emission.hpp"
#include "tx/format/iidm/document/document.hpp"
#include "tx/format/matpower/reader.hpp"

using namespace kelvane;
using namespace kelvane::tx::format::cgmes;
namespace fs = std::filesystem;

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long max_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A line of /proc/self/status in bytes ("VmRSS:", "VmHWM:").
double status_mb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + std::strlen(key), nullptr) / 1024;
  return 0;
}

// One read of a set with the resident memory after each stage (the peak so
// far and what stays), and what the store holds.
void run_memory(const fs::path& set) {
  auto source = core::source::Source::from_path(set.string());
  if (!source) return;
  const auto line = [](const char* stage) {
    std::printf("  %-22s rss %8.1f MB  peak %8.1f MB\n", stage, status_mb("VmRSS:"),
                status_mb("VmHWM:"));
  };
  line("start");
  auto collected = collect_profile_set(source.value());
  if (!collected) return;
  std::size_t bytes = 0;
  for (const auto& d : collected.value().documents) bytes += d.view().size();
  std::printf("%s: %.2f MB text\n", set.filename().c_str(), bytes / 1e6);
  line("collected");
  CgmesFindingSink sink;
  auto merged = merge_documents(std::move(collected.value().documents), sink);
  if (!merged) return;
  line("merged");
  const auto& store = merged.value().store;
  std::size_t values = 0, capacity = 0;
  for (const auto& o : store.objects()) {
    values += o.properties.size();
    capacity += o.properties.capacity();
  }
  std::printf("  store: %zu objects of %zu bytes (room for %zu), %zu values (room for %zu), %zu names\n",
              store.size(), sizeof(CgmesObject), store.objects().capacity(), values, capacity,
              store.name_count());
  auto& m = merged.value();
  auto net = cgmes_build_network(m.store, static_cast<std::uint8_t>(m.release), m.calculated,
                                 m.network_name, m.case_date, std::nullopt, sink);
  line("assembled");
}

void run(const fs::path& set) {
  auto source = core::source::Source::from_path(set.string());
  if (!source) return;
  const int rounds = 30;
  double t_collect = 1e9, t_tokenize = 1e9, t_store = 1e9, t_assembly = 1e9;
  std::size_t bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    auto fresh = core::source::Source::from_path(set.string());
    double t0 = now();
    auto collected = collect_profile_set(fresh.value());
    double t1 = now();
    if (!collected) {
      std::printf("%s: %s\n", set.filename().c_str(), collected.error().display().c_str());
      return;
    }
    bytes = 0;
    std::size_t events = 0;
    for (const auto& d : collected.value().documents) {
      bytes += d.view().size();
      core::xml::Tokenizer t(d.view());
      core::xml::Event e;
      while (t.next(e) && e.kind != core::xml::EventKind::Eof) ++events;
    }
    double t2 = now();
    CgmesFindingSink sink;
    auto merged = merge_documents(std::move(collected.value().documents), sink);
    double t3 = now();
    if (!merged) {
      std::printf("%s: %s\n", set.filename().c_str(), merged.error().display().c_str());
      return;
    }
    auto& m = merged.value();
    auto net = cgmes_build_network(m.store, static_cast<std::uint8_t>(m.release), m.calculated,
                                   m.network_name, m.case_date, std::nullopt, sink);
    double t4 = now();
    if (!net) {
      std::printf("%s: %s\n", set.filename().c_str(), net.error().display().c_str());
      return;
    }
    t_collect = std::min(t_collect, t1 - t0);
    t_tokenize = std::min(t_tokenize, t2 - t1);
    // Decoding (tokenizing again) and merging into the store.
    t_store = std::min(t_store, t3 - t2);
    t_assembly = std::min(t_assembly, t4 - t3);
    (void)events;
  }
  const double mb = bytes / 1e6;
  std::printf(
      "%-28s %7.2f MB text | collect %7.1f MB/s | tokenize %7.1f MB/s | decode+store %7.1f MB/s | "
      "assembly %6.1f ms "
      "| whole read %6.1f MB/s | max rss %ld MB\n",
      set.filename().c_str(), mb, mb / t_collect, mb / t_tokenize, mb / t_store, t_assembly * 1e3,
      mb / (t_collect + t_store + t_assembly), max_rss_kb() / 1024);
}

double cpu_now(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

int run_write(int argc, char** argv) {
  namespace iidm = kelvane::tx::format::iidm;
  std::string dump;
  int rounds = 5;
  std::size_t threads = 0, task_rows = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--dump" && i + 1 < argc) {
      dump = argv[++i];
      continue;
    }
    if (arg == "--threads" && i + 1 < argc) {
      threads = std::strtoul(argv[++i], nullptr, 10);
      continue;
    }
    if (arg == "--task-rows" && i + 1 < argc) {
      task_rows = std::strtoul(argv[++i], nullptr, 10);
      continue;
    }
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    auto read = [&]() -> tx::TxResult<tx::network::BalancedNetwork> {
      if (fs::is_directory(arg)) {  // a CGMES profile set
        auto source = core::source::Source::from_path(arg);
        if (!source) return tx::TxError::emit("CGMES", "cannot open " + arg);
        auto collected = collect_profile_set(source.value());
        if (!collected) return collected.error();
        CgmesFindingSink sink;
        auto merged = merge_documents(std::move(collected.value().documents), sink);
        if (!merged) return merged.error();
        auto& m = merged.value();
        return cgmes_build_network(m.store, static_cast<std::uint8_t>(m.release), m.calculated,
                                   m.network_name, m.case_date, std::nullopt, sink);
      }
      std::ifstream in(arg, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string text = ss.str();
      tx::collect::FindingCollector findings;
      return arg.ends_with(".m") ? tx::format::matpower::read_case(text, std::nullopt, findings)
             : arg.ends_with(".jiidm") ? iidm::read_jiidm_text(text, findings)
                                       : iidm::xiidm_read_xml(text, findings);
    };
    auto net = read();
    if (!net.ok()) {
      std::printf("%s: read error: %s\n", arg.c_str(), net.error().display().c_str());
      continue;
    }
    // The calling thread's CPU time: what the write costs on the thread
    // waiting for it, the wall time of a machine with processors to spare.
    double best = 1e300, best_wall = 1e300, best_thread = 1e300;
    std::size_t bytes = 0;
    for (int r = 0; r < rounds; ++r) {
      const double t0 = cpu_now(), w0 = now(), c0 = cpu_now(CLOCK_THREAD_CPUTIME_ID);
      tx::format::LossReport losses;
      auto out = threads || task_rows
                     ? write::cgmes_write_on_threads(
                           net.value(), threads ? threads : write::worker_threads(), task_rows,
                           losses)
                     : write::cgmes_write(net.value(), losses);
      const double t = cpu_now() - t0;
      best_wall = std::min(best_wall, now() - w0);
      best_thread = std::min(best_thread, cpu_now(CLOCK_THREAD_CPUTIME_ID) - c0);
      if (!out.ok()) {
        std::printf("%s: write error: %s\n", arg.c_str(), out.error().display().c_str());
        break;
      }
      best = std::min(best, t);
      bytes = 0;
      for (const auto& a : out.value().artifacts) bytes += a.content.size();
      if (r == 0 && !dump.empty()) {
        std::string flat = arg;
        for (char& c : flat)
          if (c == '/') c = '_';
        const fs::path dir = fs::path(dump) / flat;
        fs::create_directories(dir);
        for (const auto& a : out.value().artifacts)
          std::ofstream(dir / a.name, std::ios::binary) << a.content;
        std::ofstream notes(dir / "notes.txt", std::ios::binary);
        std::vector<core::diagnostic::Diagnostic> rendered;
        losses.render(core::diagnostic::codes::EMIT_CGMES_FAMILY, rendered);
        for (const auto& n : rendered) notes << n.code() << "\t" << n.message() << "\n";
      }
    }
    if (best < 1e300)
      std::printf(
          "%-40s %8zu buses %9.2f MB %8.3f s cpu %7.1f MB/s %8.3f s wall %8.3f s thread\n",
          fs::path(arg).filename().c_str(), net.value()->buses->size(), bytes / 1e6, best,
          bytes / 1e6 / best, best_wall, best_thread);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--write") return run_write(argc, argv);
  if (argc > 1 && std::string_view(argv[1]) == "--memory") {
    for (int i = 2; i < argc; ++i) run_memory(argv[i]);
    return 0;
  }
  std::vector<fs::path> sets;
  for (int i = 1; i < argc; ++i) sets.emplace_back(argv[i]);
  if (sets.empty()) {
    fs::path root;
    if (const char* env = std::getenv("KELVANE_TESTDATA")) {
      root = fs::path(env) / "cgmes";
    } else {
      const fs::path src = fs::path(__FILE__).parent_path().parent_path();
      for (fs::path p :
           {src / ".." / "shared" / "testdata", src / ".." / ".." / "shared" / "testdata"})
        if (fs::is_directory(p)) root = p / "cgmes";
    }
    if (fs::is_directory(root))
      for (const auto& e : fs::directory_iterator(root))
        if (e.is_directory()) sets.push_back(e.path());
  }
  if (sets.empty()) std::printf("no CGMES profile sets found\n");
  for (const auto& s : sets) run(s);
  return 0;
}
