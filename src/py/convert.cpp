#include "py/convert.hpp"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace kelvane::py::convert {
namespace {

constexpr std::uint64_t kI32Max = 2147483647;

Ref list_of(std::size_t n) {
  return Ref::checked(PyList_New(Py_ssize_t(n)));
}

// PyList_SetItem / PyTuple_SetItem steal the item.
void list_put(PyObject* list, std::size_t i, Ref item) {
  check_status(PyList_SetItem(list, Py_ssize_t(i), item.release()));
}
void tuple_put(PyObject* tuple, std::size_t i, Ref item) {
  check_status(PyTuple_SetItem(tuple, Py_ssize_t(i), item.release()));
}

}  // namespace

Ref py_u64(std::uint64_t v) {
  return Ref::checked(PyLong_FromUnsignedLongLong(v));
}
Ref py_i64(std::int64_t v) {
  return Ref::checked(PyLong_FromLongLong(v));
}
Ref py_f64(double v) {
  return Ref::checked(PyFloat_FromDouble(v));
}
Ref py_bool(bool v) {
  return Ref::borrowed(v ? Py_True : Py_False);
}

namespace {

// Raises ValueError when a dimension does not fit a signed 32-bit index.
void check_coo_shape(std::uint64_t rows, std::uint64_t cols) {
  if (rows > kI32Max || cols > kI32Max) {
    raise_text(PyExc_ValueError, "matrix is " + std::to_string(rows) + "x" +
                                     std::to_string(cols) +
                                     "; an index exceeds i32 range; rebuild with i64 indices");
  }
}

// A column whose float is shared under no key.
constexpr std::uint32_t kNoKey = ~std::uint32_t{0};

// Columns are listed (one shared int each) when there are no more of them
// than entries, or, for an unknown entry count, up to this many.
constexpr std::uint64_t kListedColumns = std::uint64_t{1} << 22;

}  // namespace

namespace {

// A list of `count` slots, every one holding `item`. Made by repetition,
// which only writes the fresh slots; PyList_SetItem reads a slot before
// writing it, so on a list made empty each page would be faulted in twice.
Ref list_repeating(PyObject* item, std::size_t count) {
  Ref one = list_of(1);
  Py_INCREF(item);
  PyList_SetItem(one.get(), 0, item);
  return Ref::checked(PySequence_Repeat(one.get(), Py_ssize_t(count)));
}

// Puts `item` (a new reference when `made`, else borrowed) in slot `at`, or
// appends it when `at` is kAppend; the list holds it after, the caller's new
// reference is used up either way.
constexpr std::size_t kAppend = ~std::size_t{0};
[[gnu::always_inline]] inline void list_take(PyObject* list, std::size_t at, PyObject* item,
                                             bool made) {
  if (at != kAppend) {
    if (!made) Py_INCREF(item);
    // In range on a list of its final size: cannot fail.
    PyList_SetItem(list, Py_ssize_t(at), item);
    return;
  }
  const int status = PyList_Append(list, item);
  if (made) Py_DECREF(item);
  if (status != 0) throw PyErrorPending{};
}

}  // namespace

// With a known entry count the three lists are made at their final size and
// filled slot by slot; otherwise they grow by appending (an appended slot is
// written once and never read, and a large list grows by remapping its
// pages), so that nothing is held beside them. No container is made
// meanwhile, so no collection of the young generation (which would walk the
// lists being filled) starts. Each list of a row is filled in a loop of its
// own, over locals only, so that nothing but the Python calls is left in it.
//
// The floats: a value takes the float of the entry before it in its row,
// of the last entry in its column, or of the last float made in its row
// under its column's key, when their bits are equal (branches in series
// have equal PTDF rows; radial parts repeat values along rows; the buses
// hanging from one bus of a meshed block repeat its value in the block's
// rows).
template <class Col>
void CooBuilder::Sharing::put_values(PyObject* list, std::size_t at, const Col* cols,
                                     const double* values, std::size_t count) {
  Last* const last = in_col.empty() ? nullptr : in_col.data();
  const std::uint32_t* const keys = key.empty() ? nullptr : key.data();
  Keyed* const keyed = in_key.data();
  const std::uint64_t here = row;
  std::uint64_t before_bits = prev_bits;
  PyObject* before = prev;
  // Without keys the loop takes no key lookup at all.
  auto run = [&](auto with_keys) {
    for (std::size_t e = 0; e < count; ++e) {
      std::uint64_t bits;
      std::memcpy(&bits, &values[e], sizeof bits);
      Keyed* k = nullptr;
      if constexpr (decltype(with_keys)::value) {
        if (keys[cols[e]] != kNoKey) k = &keyed[keys[cols[e]]];
      }
      PyObject* f;
      bool made = false;
      if (before != nullptr && bits == before_bits) {
        f = before;
      } else if (last != nullptr && last[cols[e]].object != nullptr &&
                 last[cols[e]].bits == bits) {
        f = last[cols[e]].object;
      } else if (k != nullptr && k->row == here && k->bits == bits) {
        f = k->object;
      } else {
        f = PyFloat_FromDouble(values[e]);
        if (f == nullptr) {
          prev = nullptr;
          throw PyErrorPending{};
        }
        made = true;
      }
      try {
        list_take(list, at == kAppend ? kAppend : at + e, f, made);
      } catch (...) {
        prev = nullptr;
        throw;
      }
      if (k != nullptr && (made || k->row != here)) *k = {bits, f, here};
      if (last != nullptr) last[cols[e]] = {bits, f};
      before_bits = bits;
      before = f;
    }
  };
  if (keys != nullptr)
    run(std::true_type{});
  else
    run(std::false_type{});
  prev_bits = before_bits;
  prev = before;
}

template <class Col>
void CooBuilder::Sharing::put_cols(PyObject* list, std::size_t at, const Col* cols,
                                   std::size_t count, bool share) {
  Ref* const ints = share ? col_ints.data() : nullptr;
  for (std::size_t e = 0; e < count; ++e) {
    const std::size_t slot = at == kAppend ? kAppend : at + e;
    if (ints == nullptr) {
      list_take(list, slot, py_i64(std::int64_t(cols[e])).release(), true);
    } else {
      Ref& shared = ints[cols[e]];
      if (!shared) shared = py_i64(std::int64_t(cols[e]));
      list_take(list, slot, shared.get(), false);
    }
  }
}

namespace {

// `count` slots from `at` on (or appended), every one holding `item`.
void put_repeated(PyObject* list, std::size_t at, PyObject* item, std::size_t count) {
  if (at != kAppend) {
    for (std::size_t e = 0; e < count; ++e) Py_INCREF(item);
    for (std::size_t e = 0; e < count; ++e) PyList_SetItem(list, Py_ssize_t(at + e), item);
    return;
  }
  for (std::size_t e = 0; e < count; ++e) check_status(PyList_Append(list, item));
}

}  // namespace

CooBuilder::CooBuilder(std::uint64_t rows, std::uint64_t cols, std::optional<std::size_t> entries)
    : rows_(rows), cols_(cols), entries_(entries) {
  check_coo_shape(rows, cols);
  // Columns are listed when there are no more of them than entries, or, for
  // an unknown entry count, when they are few enough.
  share_cols_ = entries ? cols <= *entries : cols <= kListedColumns;
  // The lists at their final size when it is known, the floats' first.
  value_out_ = entries ? list_repeating(Py_None, *entries) : list_of(0);
  row_out_ = entries ? list_repeating(Py_None, *entries) : list_of(0);
  col_out_ = entries ? list_repeating(Py_None, *entries) : list_of(0);
  if (share_cols_) {
    sharing_.in_col.resize(cols_);
    sharing_.col_ints.resize(cols_);
  }
}

void CooBuilder::start_row(std::uint32_t row) {
  if (std::int64_t(row) == row_of_int_) return;
  row_int_ = py_i64(row);
  row_of_int_ = row;
  sharing_.next_row();
}

// Entries of the current row, into the lists (every check passed).
void CooBuilder::put(const std::size_t* cols, const double* values, std::size_t count) {
  const std::size_t at = entries_ ? put_ : kAppend;
  sharing_.put_values(value_out_.get(), at, cols, values, count);
  put_repeated(row_out_.get(), at, row_int_.get(), count);
  sharing_.put_cols(col_out_.get(), at, cols, count, share_cols_);
  put_ += count;
}

void CooBuilder::add(std::uint32_t row, std::uint32_t col, double value) {
  KELVANE_PY_CHECK(row < rows_ && col < cols_ && (!entries_ || put_ < *entries_));
  start_row(row);
  const std::size_t c = col;
  put(&c, &value, 1);
}

void CooBuilder::add_row(std::uint32_t row, std::span<const std::size_t> cols,
                         std::span<const double> values) {
  KELVANE_PY_CHECK(cols.size() == values.size());
  const std::size_t count = cols.size();
  if (count == 0) return;
  KELVANE_PY_CHECK(row < rows_ && (!entries_ || count <= *entries_ - put_));
  bool in_range = true;
  for (std::size_t e = 0; e < count; ++e) in_range &= cols[e] < cols_;
  KELVANE_PY_CHECK(in_range);
  start_row(row);
  put(cols.data(), values.data(), count);
}

void CooBuilder::share_by_keys(std::vector<std::uint32_t> keys) {
  KELVANE_PY_CHECK(put_ == 0 && keys.size() == cols_);
  bool in_range = true;
  for (const std::uint32_t k : keys) in_range &= k < cols_;
  KELVANE_PY_CHECK(in_range);
  // Only the columns of a key that another column shares keep it.
  std::vector<char> shared(keys.size(), 0);
  for (std::size_t c = 0; c < keys.size(); ++c) shared[keys[c]] |= char(keys[c] != c);
  for (std::uint32_t& k : keys)
    if (!shared[k]) k = kNoKey;
  sharing_.in_key.assign(cols_, {});
  sharing_.key = std::move(keys);
}

Ref CooBuilder::finish() {
  KELVANE_PY_CHECK(!entries_ || put_ == *entries_);
  Ref values = std::move(value_out_);
  Ref rows = std::move(row_out_);
  Ref cols = std::move(col_out_);
  sharing_ = {};
  Ref shape = Ref::checked(PyTuple_New(2));
  tuple_put(shape.get(), 0, py_u64(rows_));
  tuple_put(shape.get(), 1, py_u64(cols_));
  Ref out = Ref::checked(PyTuple_New(4));
  tuple_put(out.get(), 0, std::move(values));
  tuple_put(out.get(), 1, std::move(rows));
  tuple_put(out.get(), 2, std::move(cols));
  tuple_put(out.get(), 3, std::move(shape));
  return out;
}

Ref sparse_to_coo_tuple(const SparseView& m) {
  check_coo_shape(m.rows, m.cols);
  const std::size_t outer = m.storage == SparseView::Storage::Row ? m.rows : m.cols;
  KELVANE_PY_CHECK(m.offsets.size() == outer + 1);
  const std::size_t first = m.offsets.front();
  const std::size_t last = m.offsets.back();
  KELVANE_PY_CHECK(first <= last && last <= m.indices.size() && last <= m.values.size());
  const std::size_t nnz = last - first;

  // Row storage is read in place; column storage is first put in row order
  // (a counting pass plus a placement pass, or a stable sort by row when
  // there are far more rows than entries).
  std::vector<std::uint32_t> row_of, col_of;
  std::vector<double> val;
  if (m.storage == SparseView::Storage::Column) {
    row_of.resize(nnz);
    col_of.resize(nnz);
    val.resize(nnz);
  }
  if (m.storage == SparseView::Storage::Row) {
    for (std::size_t r = 0; r < m.rows; ++r) {
      KELVANE_PY_CHECK(m.offsets[r] <= m.offsets[r + 1]);
      for (std::size_t e = m.offsets[r]; e < m.offsets[r + 1]; ++e)
        KELVANE_PY_CHECK(m.indices[e] < m.cols);
    }
  } else if (m.rows <= 2 * nnz + 1024) {
    // Counting pass over the rows, then one placement pass.
    std::vector<std::size_t> next(m.rows + 1, 0);
    for (std::size_t e = first; e < last; ++e) {
      KELVANE_PY_CHECK(m.indices[e] < m.rows);
      ++next[m.indices[e] + 1];
    }
    for (std::size_t r = 0; r < m.rows; ++r) next[r + 1] += next[r];
    for (std::size_t c = 0; c < m.cols; ++c) {
      KELVANE_PY_CHECK(m.offsets[c] <= m.offsets[c + 1]);
      for (std::size_t e = m.offsets[c]; e < m.offsets[c + 1]; ++e) {
        std::size_t r = m.indices[e];
        std::size_t k = next[r]++;
        row_of[k] = std::uint32_t(r);
        col_of[k] = std::uint32_t(c);
        val[k] = m.values[e];
      }
    }
  } else {
    // Far more rows than entries: a stable sort of the entries by row keeps
    // the memory bounded by the entry count and the same order as counting.
    std::vector<std::size_t> order;
    order.reserve(nnz);
    std::size_t k = 0;
    for (std::size_t c = 0; c < m.cols; ++c) {
      KELVANE_PY_CHECK(m.offsets[c] <= m.offsets[c + 1]);
      for (std::size_t e = m.offsets[c]; e < m.offsets[c + 1]; ++e, ++k) {
        KELVANE_PY_CHECK(m.indices[e] < m.rows);
        row_of[k] = std::uint32_t(m.indices[e]);
        col_of[k] = std::uint32_t(c);
        val[k] = m.values[e];
        order.push_back(k);
      }
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return row_of[a] < row_of[b]; });
    std::vector<std::uint32_t> r2(nnz), c2(nnz);
    std::vector<double> v2(nnz);
    for (std::size_t i = 0; i < nnz; ++i) {
      r2[i] = row_of[order[i]];
      c2[i] = col_of[order[i]];
      v2[i] = val[order[i]];
    }
    row_of.swap(r2);
    col_of.swap(c2);
    val.swap(v2);
  }

  CooBuilder out(m.rows, m.cols, nnz);
  if (m.storage == SparseView::Storage::Row) {
    for (std::size_t r = 0; r < m.rows; ++r) {
      const std::size_t b = m.offsets[r], count = m.offsets[r + 1] - b;
      out.add_row(std::uint32_t(r), m.indices.subspan(b, count), m.values.subspan(b, count));
    }
  } else {
    for (std::size_t k = 0; k < nnz; ++k) out.add(row_of[k], col_of[k], val[k]);
    // The builder holds its own copy now.
    std::vector<std::uint32_t>().swap(row_of);
    std::vector<std::uint32_t>().swap(col_of);
    std::vector<double>().swap(val);
  }
  return out.finish();
}

void dict_set_object(PyObject* dict, std::string_view key, Ref value) {
  Ref k = make_str(key);
  check_status(PyDict_SetItem(dict, k.get(), value.get()));
}

void dict_set_str(PyObject* dict, std::string_view key, std::string_view value) {
  dict_set_object(dict, key, make_str(value));
}

void dict_set_opt_str(PyObject* dict, std::string_view key, const std::optional<std::string>& v) {
  dict_set_object(dict, key, v ? make_str(*v) : Ref::borrowed(Py_None));
}

void dict_set_f64(PyObject* dict, std::string_view key, std::optional<double> v) {
  dict_set_object(dict, key, v ? py_f64(*v) : Ref::borrowed(Py_None));
}

void dict_set_u64(PyObject* dict, std::string_view key, std::optional<std::uint64_t> v) {
  dict_set_object(dict, key, v ? py_u64(*v) : Ref::borrowed(Py_None));
}

void dict_set_none(PyObject* dict, std::string_view key) {
  dict_set_object(dict, key, Ref::borrowed(Py_None));
}

void dict_set_str_list(PyObject* dict, std::string_view key, std::span<const std::string> v) {
  Ref list = list_of(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) list_put(list.get(), i, make_str(v[i]));
  dict_set_object(dict, key, std::move(list));
}

void dict_set_index_list(PyObject* dict, std::string_view key, std::span<const std::size_t> v) {
  Ref list = list_of(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) list_put(list.get(), i, py_u64(v[i]));
  dict_set_object(dict, key, std::move(list));
}

void dict_set_str_pair(PyObject* dict, std::string_view key, std::string_view a,
                       std::string_view b) {
  Ref t = Ref::checked(PyTuple_New(2));
  tuple_put(t.get(), 0, make_str(a));
  tuple_put(t.get(), 1, make_str(b));
  dict_set_object(dict, key, std::move(t));
}

void dict_set_string(PyObject* dict, std::string_view key, std::string&& value) {
  std::string owned = std::move(value);
  dict_set_object(dict, key, make_str(owned));
}

void dict_set_details(PyObject* dict, Ref value) {
  dict_set_object(dict, "details", std::move(value));
}

void dict_set_source(PyObject* dict, std::string_view value) {
  dict_set_str(dict, "source", value);
}

void dict_set_roots(PyObject* dict, std::span<const std::pair<std::string, std::string>> roots) {
  Ref list = list_of(roots.size());
  for (std::size_t i = 0; i < roots.size(); ++i) {
    Ref t = Ref::checked(PyTuple_New(2));
    tuple_put(t.get(), 0, make_str(roots[i].first));
    tuple_put(t.get(), 1, make_str(roots[i].second));
    list_put(list.get(), i, std::move(t));
  }
  dict_set_object(dict, "roots", std::move(list));
}

void dict_set_reference_voltages(PyObject* dict,
                                 std::span<const std::pair<double, double>> voltages) {
  Ref list = list_of(voltages.size());
  for (std::size_t i = 0; i < voltages.size(); ++i) {
    Ref t = Ref::checked(PyTuple_New(2));
    tuple_put(t.get(), 0, py_f64(voltages[i].first));
    tuple_put(t.get(), 1, py_f64(voltages[i].second));
    list_put(list.get(), i, std::move(t));
  }
  dict_set_object(dict, "reference_voltages", std::move(list));
}

void list_append(PyObject* list, Ref item) {
  check_status(PyList_Append(list, item.get()));
}

Ref f64_slice_to_tuple(std::span<const double> v) {
  Ref t = Ref::checked(PyTuple_New(Py_ssize_t(v.size())));
  for (std::size_t i = 0; i < v.size(); ++i) tuple_put(t.get(), i, py_f64(v[i]));
  return t;
}

Ref f64_rows_to_list(std::span<const std::vector<double>> rows) {
  Ref list = list_of(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    list_put(list.get(), i, f64_slice_to_tuple(rows[i]));
  return list;
}

Ref bool_slice_to_tuple(std::span<const bool> v) {
  Ref t = Ref::checked(PyTuple_New(Py_ssize_t(v.size())));
  for (std::size_t i = 0; i < v.size(); ++i) tuple_put(t.get(), i, py_bool(v[i]));
  return t;
}

Ref i64_slice_to_tuple(std::span<const std::int64_t> v) {
  Ref t = Ref::checked(PyTuple_New(Py_ssize_t(v.size())));
  for (std::size_t i = 0; i < v.size(); ++i) tuple_put(t.get(), i, py_i64(v[i]));
  return t;
}

Ref i64_rows_to_list(std::span<const std::vector<bool>> rows) {
  Ref list = list_of(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Ref t = Ref::checked(PyTuple_New(Py_ssize_t(rows[i].size())));
    for (std::size_t j = 0; j < rows[i].size(); ++j) tuple_put(t.get(), j, py_bool(rows[i][j]));
    list_put(list.get(), i, std::move(t));
  }
  return list;
}

}  // namespace kelvane::py::convert
