#pragma once
// Compressed sparse matrices and their assembly by summation at
// coordinates.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/table/hash.hpp"

namespace kelvane::matrix::triplet {

enum class Storage : std::uint8_t { Columns, Rows };

// A compressed sparse matrix. `outer` has one entry more than there are
// outer slices (rows when stored by rows, columns when stored by columns);
// `inner` holds the other coordinate of every entry, strictly ascending
// within a slice; `values` one value per entry.
struct SparseMatrix {
  std::size_t n_rows = 0;
  std::size_t n_cols = 0;
  Storage storage = Storage::Rows;
  std::vector<std::size_t> outer{0};
  std::vector<std::size_t> inner;
  std::vector<double> values;

  std::size_t nnz() const noexcept { return values.size(); }
  std::size_t outer_count() const noexcept { return storage == Storage::Rows ? n_rows : n_cols; }

  // The same arrays read the other way: storage flipped, shape swapped.
  SparseMatrix transposed() && noexcept;
  SparseMatrix transposed() const&;
  // The same matrix stored by rows (a copy when already so).
  SparseMatrix to_rows() const;
  // The value at (row, col); 0 when nothing is stored there.
  double at(std::size_t row, std::size_t col) const;
  // Calls f(row, col, value) for every entry in storage order.
  template <class F>
  void for_each(F&& f) const {
    const std::size_t slices = outer_count();
    for (std::size_t s = 0; s < slices; ++s)
      for (std::size_t e = outer[s]; e < outer[s + 1]; ++e) {
        if (storage == Storage::Rows)
          f(s, inner[e], values[e]);
        else
          f(inner[e], s, values[e]);
      }
  }
  // Multiplies every stored value by -1; the structure stays.
  void negate() noexcept {
    for (double& v : values) v = -v;
  }
};

// The product a * b (inner dimensions must agree), stored by rows. Entries
// that sum to exactly zero are still stored; NaN propagates.
SparseMatrix multiply(const SparseMatrix& a, const SparseMatrix& b);

// An append-only list of (row, value) entries in chunks, so that a long
// log neither moves when it grows nor outlives its consumption.
class EntryLog {
 public:
  struct Entry {
    std::size_t row;
    double value;
  };
  static constexpr unsigned kShift = 16;
  static constexpr std::size_t kChunk = std::size_t{1} << kShift;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  void push(std::size_t row, double value) {
    if ((size_ & (kChunk - 1)) == 0) chunks_.emplace_back(new Entry[kChunk]);
    chunks_.back()[size_ & (kChunk - 1)] = {row, value};
    ++size_;
  }
  Entry& back() { return chunks_.back()[(size_ - 1) & (kChunk - 1)]; }
  const Entry& operator[](std::size_t i) const { return chunks_[i >> kShift][i & (kChunk - 1)]; }
  // Frees the chunk holding entry i (every entry of it must be consumed).
  void release_chunk_of(std::size_t i) { chunks_[i >> kShift].reset(); }
  void clear() {
    chunks_.clear();
    chunks_.shrink_to_fit();
    size_ = 0;
  }

 private:
  std::vector<std::unique_ptr<Entry[]>> chunks_;
  std::size_t size_ = 0;
};

// Sums values at (row, col) coordinates as they arrive; converted once into
// a matrix stored by rows. An exact zero never creates a cell; cells whose
// contributions cancel to zero are dropped on conversion; NaN is kept.
class CooBuilder {
 public:
  // `capacity` is the caller's estimate of the number of distinct cells.
  CooBuilder(std::size_t n_rows, std::size_t n_cols, std::size_t capacity = 0);

  // Adds `value` to cell (row, col) (sums follow the order of the calls).
  // A coordinate outside the shape is an invariant violation.
  void add(std::size_t row, std::size_t col, double value);

  std::size_t n_rows() const noexcept { return n_rows_; }
  std::size_t n_cols() const noexcept { return n_cols_; }
  // Distinct cells held (cancelled ones included until conversion).
  std::size_t cells() const noexcept {
    return sequential_ ? log_.size() : count_ + (has_top_ ? 1 : 0);
  }

  SparseMatrix to_csr() &&;

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  void grow();
  void migrate();
  void hash_add(std::uint64_t key, double value);
  std::size_t slot_of(std::uint64_t key) const noexcept {
    return std::size_t((key * core::table::kGolden) >> shift_);
  }

  std::size_t n_rows_, n_cols_;
  std::size_t capacity_;
  // Cells arriving column by column with ascending rows (the order in
  // which column-wise solvers produce them) are logged without hashing;
  // the first cell out of that order moves the log into the hash table.
  bool sequential_ = true;
  EntryLog log_;
  std::vector<std::pair<std::size_t, std::size_t>> log_cols_;  // (column, first entry)
  // Open addressing with linear probing, keys row * n_cols + col. Kept
  // apart from the core flat map: its 24-byte slots (key, tag, sum) against
  // these 16 raised bench_matrix's peak (synthetic 3,000 buses) 206.4 -> 207.2-209.3 MB.
  std::vector<std::uint64_t> keys_;
  std::vector<double> vals_;
  std::size_t count_ = 0;
  unsigned shift_ = 64;
  // The key 2^64 - 1 doubles as the empty marker, so its cell lives apart.
  bool has_top_ = false;
  double top_ = 0.0;
};

}  // namespace kelvane::matrix::triplet
