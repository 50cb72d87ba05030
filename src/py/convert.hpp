// Conversions of native results to Python values shared by many members.
#pragma once

#include "py/frame.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::py::convert {

// A compressed sparse matrix as the matrix code holds it.
struct SparseView {
  enum class Storage { Row, Column };
  std::uint64_t rows = 0;
  std::uint64_t cols = 0;
  Storage storage = Storage::Row;
  std::span<const std::size_t> offsets;  // rows + 1 (row storage) or cols + 1 entries
  std::span<const std::size_t> indices;  // column (row storage) or row index per entry
  std::span<const double> values;
};

// (values, rows, cols, (n_rows, n_cols)), entries in row-major order, stored
// zeros kept. Raises ValueError when a dimension exceeds 2^31 - 1.
Ref sparse_to_coo_tuple(const SparseView& m);

// Builds the same tuple from entries handed over in row-major order, so that
// a producer need not hold the whole matrix while Python builds its lists.
// Every entry goes straight into the three lists as it is added: lists made
// at their final size when the entry count is known, else lists that grow
// by appending, so that nothing is held beside them. The entries of one row
// share its int; column ints are made once per column when the columns are
// few enough to list; a value shares the float of its row neighbour, of the
// last entry in its column, or (given column keys) of an entry of its row
// under the same key, when their bits are equal.
class CooBuilder {
 public:
  // Raises ValueError when a dimension exceeds 2^31 - 1. `entries`, when
  // known, is the count `finish` expects.
  CooBuilder(std::uint64_t rows, std::uint64_t cols, std::optional<std::size_t> entries);
  CooBuilder(const CooBuilder&) = delete;
  CooBuilder& operator=(const CooBuilder&) = delete;
  // One entry; rows never decrease, columns are below the column count.
  void add(std::uint32_t row, std::uint32_t col, double value);
  // The entries of one row.
  void add_row(std::uint32_t row, std::span<const std::size_t> cols, std::span<const double> values);
  // One key (below the column count) per column, before the first entry:
  // columns of one key often hold equal values within a row.
  void share_by_keys(std::vector<std::uint32_t> keys);
  // The tuple; every entry announced must have been added.
  Ref finish();

 private:
  // Which float and int every next entry takes.
  struct Sharing {
    // The last float of every column (borrowed from the list), when there
    // are no more columns than entries.
    struct Last {
      std::uint64_t bits = 0;
      PyObject* object = nullptr;
    };
    std::vector<Last> in_col;
    // The float of the entry before, in the same row.
    std::uint64_t prev_bits = 0;
    PyObject* prev = nullptr;
    // Per column, its key, and per key the float last made under it in the
    // row numbered `row` (rows are numbered as they start, from 1).
    std::vector<std::uint32_t> key;
    struct Keyed {
      std::uint64_t bits = 0;
      PyObject* object = nullptr;
      std::uint64_t row = 0;
    };
    std::vector<Keyed> in_key;
    std::uint64_t row = 0;
    void next_row() {
      prev = nullptr;
      prev_bits = 0;
      ++row;
    }
    // One int per column, made when first used, when the columns are listed.
    std::vector<Ref> col_ints;
    // The floats of `count` entries of the current row, into list slots
    // `at` on, or appended (`at` all ones).
    template <class Col>
    void put_values(PyObject* list, std::size_t at, const Col* cols, const double* values,
                    std::size_t count);
    // The ints of `count` columns, the same way.
    template <class Col>
    void put_cols(PyObject* list, std::size_t at, const Col* cols, std::size_t count, bool share);
  };
  std::uint64_t rows_, cols_;
  std::optional<std::size_t> entries_;
  bool share_cols_ = false;
  // The lists, the entries put, and the int of the current row.
  Ref value_out_, row_out_, col_out_;
  std::size_t put_ = 0;
  Ref row_int_;
  std::int64_t row_of_int_ = -1;
  Sharing sharing_;
  void start_row(std::uint32_t row);
  void put(const std::size_t* cols, const double* values, std::size_t count);
};

// Dict setters: insert one value under a str key (insertion order kept).
void dict_set_object(PyObject* dict, std::string_view key, Ref value);
void dict_set_str(PyObject* dict, std::string_view key, std::string_view value);
void dict_set_opt_str(PyObject* dict, std::string_view key, const std::optional<std::string>& v);
void dict_set_f64(PyObject* dict, std::string_view key, std::optional<double> v);
void dict_set_u64(PyObject* dict, std::string_view key, std::optional<std::uint64_t> v);
void dict_set_none(PyObject* dict, std::string_view key);
void dict_set_str_list(PyObject* dict, std::string_view key, std::span<const std::string> v);
void dict_set_index_list(PyObject* dict, std::string_view key, std::span<const std::size_t> v);
void dict_set_str_pair(PyObject* dict, std::string_view key, std::string_view a,
                       std::string_view b);
void dict_set_string(PyObject* dict, std::string_view key, std::string&& value);
void dict_set_details(PyObject* dict, Ref value);
void dict_set_source(PyObject* dict, std::string_view value);
void dict_set_roots(PyObject* dict, std::span<const std::pair<std::string, std::string>> roots);
void dict_set_reference_voltages(PyObject* dict,
                                 std::span<const std::pair<double, double>> voltages);
void list_append(PyObject* list, Ref item);

// Tuples and lists of plain values.
Ref f64_slice_to_tuple(std::span<const double> v);
Ref f64_rows_to_list(std::span<const std::vector<double>> rows);
Ref bool_slice_to_tuple(std::span<const bool> v);
Ref i64_slice_to_tuple(std::span<const std::int64_t> v);
// Per-interval status rows (booleans), one tuple of bool per interval.
Ref i64_rows_to_list(std::span<const std::vector<bool>> rows);

// Owned Python scalars.
Ref py_u64(std::uint64_t v);
Ref py_i64(std::int64_t v);
Ref py_f64(double v);
Ref py_bool(bool v);

}  // namespace kelvane::py::convert

namespace kelvane::core::json {
template <template <class> class ObjectT>
class BasicValue;
template <class V>
class SortedObject;
using Value = BasicValue<SortedObject>;
}  // namespace kelvane::core::json

namespace kelvane::py::convert {

// A JSON value as Python objects: null None, booleans, integers exact (u64
// above 2^63 - 1 included), floats, str, list, dict with keys inserted in
// ascending byte order.
Ref json_value_to_python(const core::json::Value& v);
// A JSON value that is neither an array nor an object, converted as above.
Ref json_scalar_to_python(const core::json::Value& v);
Ref json_object_to_dict(const core::json::Value& object);

// The member `name` of a serialised tree, converted; KelvaneError "the native
// model serialization has no "name" field" when absent. The tree is consumed.
Ref native_field_to_python(core::json::Value&& tree, std::string_view name);

}  // namespace kelvane::py::convert
