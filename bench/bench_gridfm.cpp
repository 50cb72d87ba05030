// The GridFM dataset road end to end: a 10,000-bus synthetic network
// exported as 100 scenarios (loads scaled per scenario), its Parquet tables
// decoded again, and the whole dataset read back into networks. With a
// folder argument the tables are also written there, so that
// bench/gridfm_dataset_bench.py can time pyarrow on the same files.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "core/parquet/parquet.hpp"
#include "core/source/source.hpp"
#include "kelvane/gridfm/reader.hpp"
#include "matrix/io/gridfm/export.hpp"

namespace gf = kelvane::matrix::io::gridfm;

// Times are CPU seconds of this thread: the machine may be shared.
static double since(double t0) {
  return kelvane::bench::thread_seconds() - t0;
}

int main(int argc, char** argv) {
  const int buses = 10000, scenarios = 100;
  const std::string dir = argc > 1 ? argv[1] : "";
  const auto base = kelvane::bench::synthetic(buses);
  std::vector<kelvane::tx::network::BalancedNetwork> snaps;
  for (int s = 0; s < scenarios; ++s) {
    auto n = base;
    for (auto& l : n.loads_mut()) l.p *= 1.0 + 0.001 * s;
    snaps.push_back(std::move(n));
  }
  auto batch = gf::number_snapshots(snaps, 0);
  if (!batch) return 1;

  double best_export = 1e9, best_decode = 1e9, best_read = 1e9;
  std::size_t bytes = 0;
  gf::GridfmExport written;
  for (int rep = 0; rep < 3; ++rep) {
    double t0 = kelvane::bench::thread_seconds();
    auto out = gf::export_dataset(batch.value(), {});
    best_export = std::min(best_export, since(t0));
    if (!out) {
      std::fprintf(stderr, "export failed\n");
      return 1;
    }
    written = std::move(out.value());
    bytes = 0;
    t0 = kelvane::bench::thread_seconds();
    for (const auto& f : written.artifacts) {
      bytes += f.bytes.size();
      if (!f.name.ends_with(".parquet")) continue;
      kelvane::core::parquet::Table t;
      std::string err;
      if (!kelvane::core::parquet::read_table(f.bytes.data(), f.bytes.size(), t, err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
      }
    }
    best_decode = std::min(best_decode, since(t0));
  }
  if (!dir.empty()) {
    for (const auto& f : written.artifacts) {
      const std::filesystem::path p = std::filesystem::path(dir) / f.name;
      std::filesystem::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary)
          .write(reinterpret_cast<const char*>(f.bytes.data()),
                 static_cast<std::streamsize>(f.bytes.size()));
    }
    for (int rep = 0; rep < 3; ++rep) {
      auto source = kelvane::core::source::Source::from_path(dir);
      if (!source) return 1;
      double t0 = kelvane::bench::thread_seconds();
      auto module = kelvane::gridfm::read_gridfm_dataset(std::move(*source));
      best_read = std::min(best_read, since(t0));
      if (!module) {
        std::fprintf(stderr, "read failed: %s\n", module.error().fmt_display().c_str());
        return 1;
      }
    }
  }
  std::printf(
      "kelvane gridfm: %d buses x %d scenarios, %zu bytes; export (write) %.1f ms, "
      "Parquet decode %.1f ms",
      buses, scenarios, bytes, best_export * 1e3, best_decode * 1e3);
  if (!dir.empty()) std::printf(", dataset read into networks %.1f ms", best_read * 1e3);
  std::printf("\n");
  return 0;
}
