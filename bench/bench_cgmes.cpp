// CGMES read throughput over the profile sets under the shared test data's
// cgmes/ folder (or the folders given as arguments), split into the stages of
// a read: collecting the documents (inflating when zipped), tokenizing,
// building the object store, and network assembly. MB/s are of profile text.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/xml/tokenizer.hpp"
#include "tx/format/cgmes/assembly.hpp"
#include "tx/format/cgmes/reader.hpp"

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
      bytes += d.text.size();
      core::xml::Tokenizer t(d.text);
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

}  // namespace

int main(int argc, char** argv) {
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
