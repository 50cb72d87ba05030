/*
 * Sums scattered (row, col, value) contributions into compressed matrices and reshapes or
 * multiplies such matrices. Contributions first go to a log that needs no hashing; the first one
 * to break the column-by-column order moves the log into a hash table, which takes the rest.
 * Conversion drains whichever of the two is in use and lays the cells out by rows in two passes,
 * one to count and one to place. Both passes must accept the same cells, because the counts fix
 * where each row begins and ends.
 */
#include "matrix/triplet.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "matrix/error.hpp"

namespace kelvane::matrix::triplet {
namespace {

// Builds row storage from entries given as (row, col, value) in any order
// with unique coordinates.
struct RowAssembler {
  SparseMatrix m;
  // The next free position in each row; it exists only between reserve and finish.
  std::vector<std::size_t> next;

  RowAssembler(std::size_t rows, std::size_t cols) {
    m.n_rows = rows;
    m.n_cols = cols;
    m.storage = Storage::Rows;
    m.outer.assign(rows + 1, 0);
  }
  // Counting one place to the right lets reserve turn counts into row starts in place: rows of 2,
  // 0 and 3 entries give 0, 2, 0, 3 and then 0, 2, 2, 5.
  void count(std::size_t r) { ++m.outer[r + 1]; }
  void reserve() {
    for (std::size_t r = 0; r < m.n_rows; ++r) m.outer[r + 1] += m.outer[r];
    m.inner.resize(m.outer.back());
    m.values.resize(m.outer.back());
    next.assign(m.outer.begin(), m.outer.end() - 1);
  }
  // Must be called for a row exactly as often as count was; one call too many would write into the
  // next row's range.
  void place(std::size_t r, std::size_t c, double v) {
    std::size_t k = next[r]++;
    m.inner[k] = c;
    m.values[k] = v;
  }
  // Pass false only when every row received its columns in ascending order, since lookups by
  // binary search rely on it.
  SparseMatrix finish(bool sort) {
    next.clear();
    next.shrink_to_fit();
    if (sort) {
      std::vector<std::pair<std::size_t, double>> row;
      for (std::size_t r = 0; r < m.n_rows; ++r) {
        std::size_t a = m.outer[r], b = m.outer[r + 1];
        bool sorted = true;
        for (std::size_t k = a + 1; k < b; ++k)
          if (m.inner[k - 1] > m.inner[k]) {
            sorted = false;
            break;
          }
        if (sorted) continue;
        row.clear();
        for (std::size_t k = a; k < b; ++k) row.emplace_back(m.inner[k], m.values[k]);
        std::sort(row.begin(), row.end(),
                  [](const auto& x, const auto& y) { return x.first < y.first; });
        for (std::size_t k = a; k < b; ++k) {
          m.inner[k] = row[k - a].first;
          m.values[k] = row[k - a].second;
        }
      }
    }
    // m is a member, so a plain return would copy it; the move leaves the assembler spent.
    return std::move(m);
  }
};

}  // namespace

// Rows of a matrix are the columns of its transpose, so no entry is touched and the arrays are
// handed on to the result.
SparseMatrix SparseMatrix::transposed() && noexcept {
  std::swap(n_rows, n_cols);
  storage = storage == Storage::Rows ? Storage::Columns : Storage::Rows;
  return std::move(*this);
}

SparseMatrix SparseMatrix::transposed() const& {
  SparseMatrix copy = *this;
  // The cast picks the rvalue overload; without it this function would call itself without end.
  return std::move(copy).transposed();
}

SparseMatrix SparseMatrix::to_rows() const {
  if (storage == Storage::Rows) return *this;
  // Stored by columns: a counting pass over the row indices, then placement
  // column by column, which leaves every row sorted.
  RowAssembler a(n_rows, n_cols);
  for (std::size_t r : inner) a.count(r);
  a.reserve();
  for (std::size_t c = 0; c < n_cols; ++c)
    for (std::size_t e = outer[c]; e < outer[c + 1]; ++e) a.place(inner[e], c, values[e]);
  return a.finish(false);
}

double SparseMatrix::at(std::size_t row, std::size_t col) const {
  const std::size_t s = storage == Storage::Rows ? row : col;
  const std::size_t i = storage == Storage::Rows ? col : row;
  // Only the slice number needs a bounds check, as it indexes outer; the other coordinate is
  // merely searched for and gives 0 when absent.
  if (s >= outer_count()) return 0.0;
  auto b = inner.begin() + std::ptrdiff_t(outer[s]);
  auto e = inner.begin() + std::ptrdiff_t(outer[s + 1]);
  auto it = std::lower_bound(b, e, i);
  if (it == e || *it != i) return 0.0;
  return values[std::size_t(it - inner.begin())];
}

SparseMatrix multiply(const SparseMatrix& a_in, const SparseMatrix& b_in) {
  if (a_in.n_cols != b_in.n_rows)
    throw InvariantViolation("sparse product of " + std::to_string(a_in.n_rows) + "x" +
                             std::to_string(a_in.n_cols) + " and " + std::to_string(b_in.n_rows) +
                             "x" + std::to_string(b_in.n_cols));
  const SparseMatrix a = a_in.to_rows();
  const SparseMatrix b = b_in.to_rows();
  SparseMatrix c;
  c.n_rows = a.n_rows;
  c.n_cols = b.n_cols;
  c.storage = Storage::Rows;
  c.outer.assign(a.n_rows + 1, 0);
  // Row by row with a dense accumulator and a marker per column (the
  // classic Gustavson product); columns of each row sorted at the end.
  std::vector<double> acc(b.n_cols, 0.0);
  // Holds the last row of the product that touched each column. The start value equals no row
  // number, and moving on to the next row makes all marks stale, so nothing is cleared between
  // rows.
  std::vector<std::size_t> mark(b.n_cols, ~std::size_t{0});
  std::vector<std::size_t> cols;
  for (std::size_t i = 0; i < a.n_rows; ++i) {
    cols.clear();
    for (std::size_t e = a.outer[i]; e < a.outer[i + 1]; ++e) {
      const std::size_t k = a.inner[e];
      const double av = a.values[e];
      for (std::size_t f = b.outer[k]; f < b.outer[k + 1]; ++f) {
        const std::size_t j = b.inner[f];
        if (mark[j] != i) {
          mark[j] = i;
          // The first touch in a row assigns rather than adds, which discards the sum an earlier
          // row left here.
          acc[j] = av * b.values[f];
          cols.push_back(j);
        } else {
          acc[j] += av * b.values[f];
        }
      }
    }
    std::sort(cols.begin(), cols.end());
    for (std::size_t j : cols) {
      c.inner.push_back(j);
      c.values.push_back(acc[j]);
    }
    c.outer[i + 1] = c.inner.size();
  }
  return c;
}

CooBuilder::CooBuilder(std::size_t n_rows, std::size_t n_cols, std::size_t capacity)
    : n_rows_(n_rows), n_cols_(n_cols), capacity_(capacity) {}

// Creates the table or doubles it. The slot count stays a power of two, which the probe mask and
// the hash shift both need. An estimate of 100 cells gives 256 slots, the first power of two not
// below 200, hence 8 bits and a shift of 56.
void CooBuilder::grow() {
  std::vector<std::uint64_t> keys = std::move(keys_);
  std::vector<double> vals = std::move(vals_);
  std::size_t slots = keys.size() * 2;
  if (slots == 0) {
    // Room for the expected cells at a load of at most one half, bounded so
    // that a wild estimate cannot reserve a large table up front.
    const std::size_t want =
        std::min<std::size_t>(std::max(capacity_, count_), std::size_t{1} << 24);
    slots = 16;
    while (slots < 2 * want) slots <<= 1;
  }
  unsigned bits = 0;
  while ((std::size_t{1} << bits) < slots) ++bits;
  keys_.assign(slots, kEmpty);
  vals_.assign(slots, 0.0);
  shift_ = 64 - bits;
  const std::size_t mask = slots - 1;
  for (std::size_t s = 0; s < keys.size(); ++s) {
    if (keys[s] == kEmpty) continue;
    // The shift has changed, so each key is hashed afresh. Keys are distinct, so the probe looks
    // only for an empty slot, and count_ stays as it was.
    std::size_t p = slot_of(keys[s]);
    while (keys_[p] != kEmpty) p = (p + 1) & mask;
    keys_[p] = keys[s];
    vals_[p] = vals[s];
  }
}

void CooBuilder::hash_add(std::uint64_t key, double value) {
  if (key == kEmpty) {
    if (has_top_)
      top_ = top_ + value;
    else {
      has_top_ = true;
      top_ = value;
    }
    return;
  }
  if (keys_.empty()) grow();
  while (true) {
    const std::size_t mask = keys_.size() - 1;
    std::size_t p = slot_of(key);
    while (true) {
      const std::uint64_t k = keys_[p];
      if (k == key) {
        vals_[p] = vals_[p] + value;
        return;
      }
      if (k == kEmpty) break;
      p = (p + 1) & mask;
    }
    // Checked only for a new key, so adding to an existing cell never grows the table. With 16
    // slots the ninth cell triggers growth. At least half the slots stay empty, which is what ends
    // the probe loop.
    if (2 * (count_ + 1) > keys_.size()) {
      grow();
      // The slot found belongs to the old table, so the probe starts over.
      continue;
    }
    keys_[p] = key;
    vals_[p] = value;
    ++count_;
    return;
  }
}

void CooBuilder::migrate() {
  sequential_ = false;
  // Leaves room for the logged cells and the one that ended the sequence.
  capacity_ = std::max(capacity_, log_.size() + 1);
  for (std::size_t c = 0; c < log_cols_.size(); ++c) {
    const std::size_t col = log_cols_[c].first;
    // A column's entries run up to the first entry of the next column, or to the end of the log
    // for the last one.
    const std::size_t end = c + 1 < log_cols_.size() ? log_cols_[c + 1].second : log_.size();
    for (std::size_t e = log_cols_[c].second; e < end; ++e)
      hash_add(std::uint64_t(log_[e].row) * n_cols_ + col, log_[e].value);
  }
  log_.clear();
  log_cols_.clear();
  log_cols_.shrink_to_fit();
}

void CooBuilder::add(std::size_t row, std::size_t col, double value) {
  // Negative zero is skipped too, while NaN compares unequal and goes on.
  if (value == 0.0) return;
  if (row >= n_rows_ || col >= n_cols_)
    throw InvariantViolation("COO coordinate (" + std::to_string(row) + ", " + std::to_string(col) +
                             ") out of bounds for shape " + std::to_string(n_rows_) + "x" +
                             std::to_string(n_cols_));
  std::uint64_t key;
  // Checked even while logging, so that migrate can later form the same keys without a check.
  if (__builtin_mul_overflow(std::uint64_t(row), std::uint64_t(n_cols_), &key) ||
      __builtin_add_overflow(key, std::uint64_t(col), &key))
    throw InvariantViolation("COO matrix dimensions overflow usize");
  if (sequential_) {
    const bool empty = log_cols_.empty();
    const std::size_t last_col = empty ? 0 : log_cols_.back().first;
    if (empty || col > last_col) {
      log_cols_.emplace_back(col, log_.size());
      log_.push(row, value);
      return;
    }
    if (col == last_col) {
      // A column is recorded together with its first entry, so the log is not empty here. After
      // (5, 2) and (7, 2), another (7, 2) adds to the last entry, whereas (6, 2) or anything in
      // column 1 forces the migration.
      EntryLog::Entry& last = log_.back();
      if (row > last.row) {
        log_.push(row, value);
        return;
      }
      if (row == last.row) {
        last.value = last.value + value;
        return;
      }
    }
    migrate();
  }
  hash_add(key, value);
}

SparseMatrix CooBuilder::to_csr() && {
  RowAssembler a(n_rows_, n_cols_);
  // NaN is unequal to zero and therefore stays.
  auto live = [](double v) { return !(v == 0.0); };
  if (sequential_) {
    const std::size_t total = log_.size();
    for (std::size_t e = 0; e < total; ++e)
      if (live(log_[e].value)) a.count(log_[e].row);
    a.reserve();
    // Columns ascend in the log, so every row receives its columns in
    // ascending order; the log is released chunk by chunk as it is read.
    for (std::size_t c = 0; c < log_cols_.size(); ++c) {
      const std::size_t col = log_cols_[c].first;
      const std::size_t next = c + 1 < log_cols_.size() ? log_cols_[c + 1].second : total;
      for (std::size_t e = log_cols_[c].second; e < next; ++e) {
        const EntryLog::Entry& en = log_[e];
        if (live(en.value)) a.place(en.row, col, en.value);
        // Entry 65535 is the last of the first chunk, so that chunk goes once it is placed. This
        // must follow the use of en, which refers into the chunk; clear frees a partly filled last
        // one.
        if (((e + 1) & (EntryLog::kChunk - 1)) == 0) log_.release_chunk_of(e);
      }
    }
    log_.clear();
    log_cols_.clear();
    return a.finish(false);
  }
  // Keys split back by division: with 10 columns, key 37 is row 3, column 7. The divisor is not
  // zero here, since a shape without columns accepts no cell and so never leaves the log.
  const std::uint64_t nc = n_cols_;
  for (std::size_t s = 0; s < keys_.size(); ++s)
    if (keys_[s] != kEmpty && live(vals_[s])) a.count(std::size_t(keys_[s] / nc));
  if (has_top_ && live(top_)) a.count(std::size_t(kEmpty / nc));
  a.reserve();
  for (std::size_t s = 0; s < keys_.size(); ++s)
    if (keys_[s] != kEmpty && live(vals_[s]))
      a.place(std::size_t(keys_[s] / nc), std::size_t(keys_[s] % nc), vals_[s]);
  if (has_top_ && live(top_)) a.place(std::size_t(kEmpty / nc), std::size_t(kEmpty % nc), top_);
  keys_.clear();
  keys_.shrink_to_fit();
  vals_.clear();
  vals_.shrink_to_fit();
  count_ = 0;
  has_top_ = false;
  // Slots are visited in hash order, so the rows still need sorting.
  return a.finish(true);
}

}  // namespace kelvane::matrix::triplet
