#include "py/convert.hpp"

#include <algorithm>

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

// Columns are listed (one shared int each) when there are no more of them
// than entries, or, for an unknown entry count, up to this many.
constexpr std::uint64_t kListedColumns = std::uint64_t{1} << 22;

}  // namespace

CooBuilder::CooBuilder(std::uint64_t rows, std::uint64_t cols, std::optional<std::size_t> entries)
    : rows_(rows), cols_(cols), entries_(entries) {
  check_coo_shape(rows, cols);
  const std::size_t n = entries.value_or(0);
  if (entries)
    held_values_.reserve(n);
  else
    values_ = list_of(0);
  row_list_ = list_of(n);
  col_list_ = list_of(n);
  share_cols_ = entries ? cols <= *entries : cols <= kListedColumns;
  if (share_cols_) col_ints_.assign(cols, nullptr);
}

CooBuilder::~CooBuilder() {
  for (PyObject* o : col_ints_) Py_XDECREF(o);
}

void CooBuilder::set_row(std::uint32_t row) {
  if (!row_int_ || row != current_row_) {
    current_row_ = row;
    row_int_ = py_i64(row);
  }
}

void CooBuilder::add(std::uint32_t row, std::uint32_t col, double value) {
  KELVANE_PY_CHECK(row < rows_ && col < cols_ && (!entries_ || next_ < *entries_));
  set_row(row);
  PyObject* r = row_int_.get();
  PyObject* c;
  Ref own_col;
  if (share_cols_) {
    PyObject*& slot = col_ints_[col];
    if (slot == nullptr) slot = py_i64(col).release();
    c = slot;
  } else {
    own_col = py_i64(col);
    c = own_col.get();
  }
  if (entries_) {
    // PyList_SetItem takes over one reference of each item.
    const Py_ssize_t k = Py_ssize_t(next_);
    Py_INCREF(r);
    check_status(PyList_SetItem(row_list_.get(), k, r));
    Py_INCREF(c);
    check_status(PyList_SetItem(col_list_.get(), k, c));
    held_values_.push_back(value);
  } else {
    // Made last: nothing between here and the list taking it can throw.
    PyObject* v = PyFloat_FromDouble(value);
    if (v == nullptr) throw PyErrorPending{};
    // PyList_Append takes a reference of its own.
    const int rc = PyList_Append(values_.get(), v);
    Py_DECREF(v);
    check_status(rc);
    check_status(PyList_Append(row_list_.get(), r));
    check_status(PyList_Append(col_list_.get(), c));
  }
  ++next_;
}

namespace {

// Rows, and runs of consecutive columns, at least this long go into the
// lists in slices.
constexpr std::size_t kSliceRun = 32;

// Puts `items` (a list) at [at, at + its length) of a list made at its
// final size; the slots replaced are still empty.
void list_put_slice(PyObject* list, std::size_t at, PyObject* items) {
  check_status(PyList_SetSlice(list, Py_ssize_t(at), Py_ssize_t(at) + PyList_Size(items), items));
}

// The floats of `values` in a new list, made by `memoryview.tolist()`.
Ref floats_of(const std::vector<double>& values) {
  if (values.empty()) return list_of(0);
  Ref bytes = Ref::checked(PyMemoryView_FromMemory(
      reinterpret_cast<char*>(const_cast<double*>(values.data())),
      Py_ssize_t(values.size() * sizeof(double)), PyBUF_READ));
  Ref view = Ref::checked(PyObject_CallMethod(bytes.get(), "cast", "s", "d"));
  return Ref::checked(PyObject_CallMethod(view.get(), "tolist", nullptr));
}

}  // namespace

void CooBuilder::add_row(std::uint32_t row, std::span<const std::size_t> cols,
                         std::span<const double> values) {
  KELVANE_PY_CHECK(cols.size() == values.size());
  const std::size_t count = cols.size();
  if (count < kSliceRun || !entries_ || !share_cols_) {
    for (std::size_t e = 0; e < count; ++e) {
      KELVANE_PY_CHECK(cols[e] < cols_);
      add(row, std::uint32_t(cols[e]), values[e]);
    }
    return;
  }
  // A long row into lists made at their final size: the row's int is
  // repeated and long runs of consecutive columns are sliced from the list
  // of every column's int, so that few items go into the lists one call at
  // a time.
  KELVANE_PY_CHECK(row < rows_ && next_ + count <= *entries_);
  for (std::size_t e = 0; e < count; ++e) KELVANE_PY_CHECK(cols[e] < cols_);
  set_row(row);
  if (!all_cols_) {
    all_cols_ = list_of(cols_);
    for (std::size_t c = 0; c < cols_; ++c) {
      PyObject*& slot = col_ints_[c];
      if (slot == nullptr) slot = py_i64(c).release();
      Py_INCREF(slot);
      check_status(PyList_SetItem(all_cols_.get(), Py_ssize_t(c), slot));
    }
  }
  Ref one = list_of(1);
  Py_INCREF(row_int_.get());
  check_status(PyList_SetItem(one.get(), 0, row_int_.get()));
  Ref repeated = Ref::checked(PySequence_Repeat(one.get(), Py_ssize_t(count)));
  list_put_slice(row_list_.get(), next_, repeated.get());
  for (std::size_t e = 0; e < count;) {
    std::size_t end = e + 1;
    while (end < count && cols[end] == cols[end - 1] + 1) ++end;
    if (end - e >= kSliceRun) {
      Ref run = Ref::checked(
          PyList_GetSlice(all_cols_.get(), Py_ssize_t(cols[e]), Py_ssize_t(cols[end - 1] + 1)));
      list_put_slice(col_list_.get(), next_ + e, run.get());
      e = end;
    }
    for (; e < end; ++e) {
      PyObject* c = col_ints_[cols[e]];
      Py_INCREF(c);
      check_status(PyList_SetItem(col_list_.get(), Py_ssize_t(next_ + e), c));
    }
  }
  held_values_.insert(held_values_.end(), values.begin(), values.end());
  next_ += count;
}

Ref CooBuilder::finish() {
  KELVANE_PY_CHECK(!entries_ || next_ == *entries_);
  if (entries_) {
    values_ = floats_of(held_values_);
    std::vector<double>().swap(held_values_);
  }
  Ref shape = Ref::checked(PyTuple_New(2));
  tuple_put(shape.get(), 0, py_u64(rows_));
  tuple_put(shape.get(), 1, py_u64(cols_));
  Ref out = Ref::checked(PyTuple_New(4));
  tuple_put(out.get(), 0, std::move(values_));
  tuple_put(out.get(), 1, std::move(row_list_));
  tuple_put(out.get(), 2, std::move(col_list_));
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
