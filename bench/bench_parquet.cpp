// The Parquet codec on a GridFM-shaped table: 10,000 buses x 100 scenarios
// (1,000,000 rows) of 17 Int64 / Float64 columns, written with Snappy and read
// back. bench/gridfm_parquet_bench.py runs pyarrow on the same shape beside it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/parquet/parquet.hpp"

// Encodes an in-memory table of five integer and twelve floating-point columns to Parquet bytes
// and decodes those bytes again, timing the two steps apart. The column descriptors hold pointers
// into the source vectors, so these must stay alive and unresized until the last repetition. The
// fastest write and the fastest read are kept separately and may come from different repetitions.
// A failed decode ends the run with status 1.
int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const int reps = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<std::vector<std::int64_t>> ints(5, std::vector<std::int64_t>(rows));
  std::vector<std::vector<double>> floats(12, std::vector<double>(rows));
  for (std::size_t i = 0; i < rows; ++i) {
    // Long runs of one value here against a value that changes on every row in the next column:
    // row 25,000 gives 2 and 5,000.
    ints[0][i] = static_cast<std::int64_t>(i / 10000);
    ints[1][i] = static_cast<std::int64_t>(i % 10000);
    ints[2][i] = (i % 7) == 0;
    ints[3][i] = (i % 5) == 0;
    ints[4][i] = i % 10000 == 0;
    for (std::size_t c = 0; c < floats.size(); ++c) {
      // Each column steps through 997 distinct values from 1.0 to 1.996 at its own stride. In
      // column 0, row 1,000 gives 3000 % 997 = 9, so 1.009.
      floats[c][i] = 1.0 + 0.001 * static_cast<double>((i * (c + 3)) % 997);
    }
  }
  std::vector<kelvane::core::parquet::WriteColumn> cols;
  for (std::size_t c = 0; c < ints.size(); ++c)
    cols.push_back({std::string("i").append(std::to_string(c)), true, &ints[c], nullptr});
  for (std::size_t c = 0; c < floats.size(); ++c) {
    cols.push_back({std::string("f").append(std::to_string(c)), false, nullptr, &floats[c]});
  }
  using clock = std::chrono::steady_clock;
  double best_w = 1e9, best_r = 1e9;
  std::vector<std::uint8_t> bytes;
  for (int r = 0; r < reps; ++r) {
    std::string err;
    auto t0 = clock::now();
    bytes = kelvane::core::parquet::write_table(cols, err);
    auto t1 = clock::now();
    kelvane::core::parquet::Table t;
    if (!kelvane::core::parquet::read_table(bytes.data(), bytes.size(), t, err)) {
      std::fprintf(stderr, "%s\n", err.c_str());
      return 1;
    }
    auto t2 = clock::now();
    best_w = std::min(best_w, std::chrono::duration<double>(t1 - t0).count());
    best_r = std::min(best_r, std::chrono::duration<double>(t2 - t1).count());
  }
  std::printf("kelvane parquet: %zu rows x %zu columns, %zu bytes, write %.1f ms, read %.1f ms\n",
              rows, cols.size(), bytes.size(), best_w * 1e3, best_r * 1e3);
  return 0;
}
