// Acquisition and output throughput against cat and cp of the same data:
// a 100 MB file source, a directory source of 4,000 small files, and a
// 100 MB artifact written by staging and exclusive commit.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/output/output.hpp"
#include "core/source/source.hpp"

using namespace kelvane::core;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kBigBytes = 100u * 1000u * 1000u;
constexpr int kSmallFiles = 4000;
constexpr std::size_t kSmallBytes = 2048;
constexpr int kRounds = 5;

// Best of kRounds runs, in seconds; `prepare` runs untimed before each.
double best_of(const std::function<void()>& body, const std::function<void()>& prepare = {}) {
  double best = 1e30;
  for (int i = 0; i < kRounds; ++i) {
    if (prepare) prepare();
    auto t0 = Clock::now();
    body();
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    best = std::min(best, s);
  }
  return best;
}

void run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

void report(const char* what, double bytes, double ours, double theirs, const char* tool) {
  std::printf("%-34s %8.1f MB/s  (%.4f s)   %-22s %8.1f MB/s  (%.4f s)   ratio %.2fx\n", what,
              bytes / ours / 1e6, ours, tool, bytes / theirs / 1e6, theirs, ours / theirs);
}

}  // namespace

int main() {
  std::string base = (std::filesystem::temp_directory_path() / "kelvane-bench-XXXXXX").string();
  if (::mkdtemp(base.data()) == nullptr) return 1;
  std::string big = base + "/big.bin";
  std::string dir = base + "/many";
  std::filesystem::create_directories(dir);

  std::string payload(kBigBytes, '\0');
  std::mt19937_64 rng(42);
  for (std::size_t i = 0; i + 8 <= payload.size(); i += 8) {
    std::uint64_t v = rng();
    std::memcpy(&payload[i], &v, 8);
  }
  { std::ofstream(big, std::ios::binary).write(payload.data(), payload.size()); }
  std::string small(kSmallBytes, 'x');
  for (int i = 0; i < kSmallFiles; ++i) {
    std::ofstream(dir + "/f" + std::to_string(i) + ".csv", std::ios::binary) << small;
  }

  // 1. A 100 MB file source.
  double ours = best_of([&] {
    auto s = source::Source::from_path(big);
    if (!s.ok() || (*s->primary_buffer())->size() != kBigBytes) std::exit(2);
  });
  double cat = best_of([&] { run("cat '" + big + "' > /dev/null"); });
  report("acquire 100 MB file", kBigBytes, ours, cat, "cat > /dev/null");
  // cat into a memory-backed file also lands every byte in fresh memory.
  if (std::filesystem::is_directory("/dev/shm")) {
    std::string shm = "/dev/shm/kelvane-bench-" + std::to_string(::getpid());
    double cat_mem = best_of([&] { run("cat '" + big + "' > '" + shm + "'"); },
                             [&] { std::filesystem::remove(shm); });
    std::filesystem::remove(shm);
    report("acquire 100 MB file", kBigBytes, ours, cat_mem, "cat > /dev/shm file");
  }

  // 2. A directory source of 4,000 files: list and take every child buffer.
  double dir_bytes = double(kSmallFiles) * kSmallBytes;
  ours = best_of([&] {
    auto s = source::Source::from_path(dir);
    auto names = s->list_entries();
    if (!names.ok() || names->size() != kSmallFiles) std::exit(3);
    for (const auto& n : *names) {
      if (!s->child_buffer(n).ok()) std::exit(4);
    }
  });
  cat = best_of([&] { run("cat '" + dir + "'/* > /dev/null"); });
  report("acquire directory of 4,000 files", dir_bytes, ours, cat, "cat dir/*");

  // 3. A 100 MB artifact, staged, flushed and committed.
  std::string target = base + "/out.bin";
  std::string copy = base + "/copy.bin";
  auto remove = [&] {
    std::filesystem::remove(target);
    std::filesystem::remove(copy);
  };
  std::vector<output::Artifact> arts;
  ours = best_of(
      [&] {
        auto r =
            output::write_output(output::OutputTarget::path(target), output::OutputLayout::File,
                                 output::Fidelity::Canonical, std::move(arts), {});
        if (!r.ok()) std::exit(5);
      },
      [&] {
        remove();
        // Building the artifact is the writer's work; only the output is timed.
        arts.clear();
        arts.push_back(output::Artifact{payload, "out.bin"});
      });
  double cp = best_of([&] { run("cp '" + big + "' '" + copy + "'"); }, remove);
  double cp_sync =
      best_of([&] { run("cp '" + big + "' '" + copy + "' && sync '" + copy + "'"); }, remove);
  report("write 100 MB artifact (fsync)", kBigBytes, ours, cp_sync, "cp + sync FILE");
  report("write 100 MB artifact (fsync)", kBigBytes, ours, cp, "cp (no flush)");

  std::filesystem::remove_all(base);
  return 0;
}
