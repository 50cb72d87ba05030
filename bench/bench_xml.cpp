// XML tokenizer throughput, each document tokenized with namespace
// resolution and its attributes read, repeated to about 64 MB of text per
// configuration (best of five passes, process CPU time):
//
//   bench_xml [--once] [PATH...]
//
// A folder stands for the .xml documents under it (the CGMES sets of the
// shared test data when no path is given); a file is one document, as the
// synthetic XIIDM network bench/iidm_synthetic.py writes (read the way the
// XIIDM reader reads: trimmed text, encoding detected, the attributes the
// tokenizer kept with each tag). Each line gives MB/s and, where the kernel
// grants a counter, instructions per byte and per attribute. --once makes a
// single pass per configuration (for callgrind).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#if defined(__linux__)
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "bench_common.hpp"
#include "core/xml/tokenizer.hpp"

using namespace kelvane::core::xml;
namespace fs = std::filesystem;

namespace {

// Counts the user-space instructions of this thread where the kernel
// allows it.
class InstructionCounter {
 public:
  InstructionCounter() {
#if defined(__linux__)
    perf_event_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_HARDWARE;
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
#endif
  }
  ~InstructionCounter() {
#if defined(__linux__)
    if (fd_ >= 0) close(fd_);
#endif
  }
  bool available() const { return fd_ >= 0; }
  // The instructions so far, or 0.
  unsigned long long read_count() const {
    unsigned long long n = 0;
#if defined(__linux__)
    if (fd_ >= 0 && ::read(fd_, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) n = 0;
#endif
    return n;
  }

 private:
  int fd_ = -1;
};

struct Counts {
  std::size_t sink = 0;
  std::size_t attributes = 0;
};

// `xiidm`: the options and attribute road of the XIIDM reader.
void tokenize(std::string_view doc, bool attributes, bool trim, bool xiidm, Counts& c) {
  TokenizerOptions opt;
  opt.trim_text = trim;
  if (xiidm) {
    opt.require_closed = false;
    opt.detect_encoding = true;
  }
  Tokenizer t(doc, opt);
  Event e;
  while (t.next(e) && e.kind != EventKind::Eof) {
    ++c.sink;
    if (!attributes) continue;
    const bool start = e.kind == EventKind::Start || e.kind == EventKind::Empty;
    if (start || (xiidm && e.kind == EventKind::End))
      c.sink += (xiidm ? t.element_namespace(e) : t.element_namespace(e.raw)).uri.size();
    if (!start) continue;
    if (const KeptAttributes* kept = xiidm ? t.tag_attributes(e) : nullptr) {
      for (std::size_t i = 0; i < kept->size(); ++i)
        c.sink += kept->begin()[i].second.size() + kept->has_reference(i);
      c.attributes += kept->size();
      continue;
    }
    auto a = t.attributes(e);
    for (Attribute at; a.next(at); ++c.attributes) c.sink += at.value.size();
  }
}

struct Set {
  std::string label;
  std::vector<std::string> docs;
  std::size_t bytes = 0;
  bool xiidm = false;
};

void run(const Set& set, bool once) {
  InstructionCounter counter;
  const std::size_t rounds = once ? 5 : std::max<std::size_t>(5, (64u << 20) / set.bytes);
  const std::size_t per_pass = rounds / 5;
  for (int mode = 0; mode < 3; ++mode) {
    const bool attributes = mode >= 1, trim = mode == 2;
    Counts counts;
    double best = 1e300;
    unsigned long long fewest = 0;
    for (int pass = 0; pass < (once ? 1 : 5); ++pass) {
      Counts c;
      const unsigned long long i0 = counter.read_count();
      const double t0 = kelvane::bench::cpu_seconds();
      for (std::size_t r = 0; r < per_pass; ++r)
        for (const auto& d : set.docs) tokenize(d, attributes, trim, set.xiidm, c);
      best = std::min(best, kelvane::bench::cpu_seconds() - t0);
      const unsigned long long n = counter.read_count() - i0;
      if (pass == 0 || n < fewest) fewest = n;
      counts = c;
    }
    const double text = double(set.bytes) * double(per_pass);
    std::printf("xml tokenize %-10s %-26s %8.1f MB/s", set.label.c_str(),
                mode == 0   ? "events only"
                : mode == 1 ? "+ namespaces, attributes"
                            : "+ trimmed text",
                text / best / 1e6);
    if (counter.available() && fewest > 0) {
      std::printf("  %5.2f instr/byte", double(fewest) / text);
      if (counts.attributes)
        std::printf("  %6.1f instr/attribute", double(fewest) / double(counts.attributes));
    }
    std::printf("  (%zu docs, %.1f MB x %zu, %zu attributes, sink %zu)\n", set.docs.size(),
                double(set.bytes) / 1e6, per_pass, counts.attributes / per_pass, counts.sink);
  }
}

fs::path default_cgmes() {
  if (const char* env = std::getenv("KELVANE_TESTDATA")) return fs::path(env) / "cgmes";
  // Beside the checkout, or beside the repository of a work tree.
  const fs::path src = fs::path(__FILE__).parent_path().parent_path();
  for (fs::path p : {src / ".." / "shared" / "testdata", src / ".." / ".." / "shared" / "testdata"})
    if (fs::is_directory(p / "cgmes")) return p / "cgmes";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  bool once = false;
  std::vector<fs::path> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--once") == 0)
      once = true;
    else
      paths.emplace_back(argv[i]);
  }
  if (paths.empty()) paths.push_back(default_cgmes());
  for (const fs::path& path : paths) {
    Set set;
    if (fs::is_directory(path)) {
      set.label = "cgmes";
      for (const auto& entry : fs::recursive_directory_iterator(path))
        if (entry.path().extension() == ".xml")
          set.docs.push_back(kelvane::bench::slurp(entry.path()));
    } else if (fs::is_regular_file(path)) {
      set.label = "xiidm";
      set.xiidm = true;
      set.docs.push_back(kelvane::bench::slurp(path));
    }
    for (const auto& d : set.docs) set.bytes += d.size();
    if (set.bytes == 0) {
      std::printf("no XML documents under %s\n", path.string().c_str());
      continue;
    }
    run(set, once);
  }
  return 0;
}
