// Row values to Python objects. Every dict key text is made once per call
// and reused, so a table of many rows shares its key objects (and their
// cached hashes) across rows.
#include "py/convert_rows.hpp"

#include "core/num/format.hpp"
#include "core/table/text_hasher.hpp"
#include "py/convert.hpp"
#include "py/errors.hpp"
#include "py/rows/balanced_write.hpp"
#include "py/rows/multiconductor_write.hpp"

#include <cmath>
#include <cstring>

#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvane::py::convert {
namespace {

// Holds off the cyclic garbage collector while a table is built: the new
// dicts and lists cannot form cycles, and collections triggered by their
// allocation would only traverse them.
class GcPause {
 public:
  GcPause() : was_enabled_(PyGC_Disable() == 1) {}
  ~GcPause() {
    if (was_enabled_) PyGC_Enable();
  }
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  bool was_enabled_;
};

class RowConverter {
 public:
  ~RowConverter() {
    for (auto& [k, v] : keys_) Py_DECREF(v);
  }

  Ref value(const rows::Value& v) {
    if (v.is_object()) return object(v.as_object(), nullptr);
    if (!v.is_array()) return json_scalar_to_python(v);
    const auto& a = v.as_array();
    Ref list = Ref::checked(PyList_New(Py_ssize_t(a.size())));
    Template shape;
    for (std::size_t i = 0; i < a.size(); ++i) {
      Ref item = a[i].is_object() ? object(a[i].as_object(), &shape) : value(a[i]);
      check_status(PyList_SetItem(list.get(), Py_ssize_t(i), item.release()));
    }
    return list;
  }

 private:
  // The key set of the previous row of a list: a dict with those keys (all
  // None), copied for the next row with the same keys so that the row's dict
  // is made at its final size with its key hashes in place.
  struct Template {
    const rows::Object* keys = nullptr;
    Ref dict;
    std::vector<PyObject*> key_objects;  // borrowed from the key cache, in order
  };

  static bool same_keys(const rows::Object& a, const rows::Object& b) {
    if (a.size() != b.size()) return false;
    auto j = b.begin();
    for (auto i = a.begin(); i != a.end(); ++i, ++j)
      if (i->key != j->key) return false;
    return true;
  }

  Ref object(const rows::Object& o, Template* shape) {
    Ref dict;
    if (shape && shape->keys && same_keys(*shape->keys, o)) {
      dict = Ref::checked(PyDict_Copy(shape->dict.get()));
      std::size_t i = 0;
      for (const auto& m : o) {
        Ref item = value(m.value);
        check_status(PyDict_SetItem(dict.get(), shape->key_objects[i++], item.get()));
      }
      return dict;
    } else {
      dict = Ref::checked(PyDict_New());
      if (shape && o.size() > 4) {
        shape->key_objects.clear();
        for (const auto& m : o) {
          shape->key_objects.push_back(key(m.key));
          check_status(PyDict_SetItem(dict.get(), shape->key_objects.back(), Py_None));
        }
        shape->keys = &o;
        shape->dict = Ref::checked(PyDict_Copy(dict.get()));
      }
    }
    for (const auto& m : o) {
      Ref item = value(m.value);
      check_status(PyDict_SetItem(dict.get(), key(m.key), item.get()));
    }
    return dict;
  }

  // Borrowed from the cache.
  PyObject* key(std::string_view k) {
    auto it = keys_.find(k);
    if (it != keys_.end()) return it->second;
    Ref s = make_str(k);
    keys_.emplace(k, s.get());
    return s.release();
  }
  core::table::TextViewMap<PyObject*> keys_;
};

}  // namespace

Ref row_value_to_python(const rows::Value& v) {
  GcPause pause;
  RowConverter c;
  return c.value(v);
}

}  // namespace kelvane::py::convert

namespace kelvane::py::convert {
namespace {

using rows::FloatPolicy;

Ref f64_object(double v, FloatPolicy p) {
  if (std::isfinite(v)) return py_f64(v);
  if (p == FloatPolicy::null) return Ref::borrowed(Py_None);
  return make_str(core::num::non_finite_word(v));
}

// A stored JSON value with the float policy applied (extras).
Ref extra_to_python(const rows::Value& v, FloatPolicy p) {
  using core::json::Kind;
  switch (v.kind()) {
    case Kind::F64:
      return f64_object(v.as_f64(), p);
    case Kind::Array: {
      const auto& a = v.as_array();
      Ref list = Ref::checked(PyList_New(Py_ssize_t(a.size())));
      for (std::size_t i = 0; i < a.size(); ++i)
        check_status(PyList_SetItem(list.get(), Py_ssize_t(i), extra_to_python(a[i], p).release()));
      return list;
    }
    case Kind::Object: {
      Ref dict = Ref::checked(PyDict_New());
      for (const auto& m : v.as_object())
        dict_set_object(dict.get(), m.key, extra_to_python(m.value, p));
      return dict;
    }
    default:
      return json_value_to_python(v);
  }
}

// Key objects of one call, by the address of the writers' key literals.
class KeyCache {
 public:
  ~KeyCache() {
    for (auto& [k, v] : keys_) Py_DECREF(v);
  }
  PyObject* get(const char* k) {
    auto it = keys_.find(k);
    if (it != keys_.end()) return it->second;
    Ref s = make_str(k);
    keys_.emplace(k, s.get());
    return s.release();
  }

 private:
  std::unordered_map<const char*, PyObject*> keys_;
};

// The keys of the previous row of a table, and a dict holding them (values
// None). A row with the same keys starts as a copy of that dict: made at
// its final size with the key hashes in place.
struct RowShape {
  std::vector<const char*> names;
  std::vector<PyObject*> keys;  // borrowed from the cache
  Ref dict;
};

// Builds one dict from a templated row writer (py/rows/balanced_write.hpp).
// With a shape it fills a copy of the shape's dict and reports a row whose
// keys differ, which the caller then writes again without the shape.
class PySink {
 public:
  PySink(FloatPolicy p, KeyCache& keys, const RowShape* shape = nullptr)
      : p_(p), keys_(keys), shape_(shape) {
    dict_ = Ref::checked(shape ? PyDict_Copy(shape->dict.get()) : PyDict_New());
  }

  void null(const char* k) { put(k, Ref::borrowed(Py_None)); }
  void boolean(const char* k, bool v) { put(k, py_bool(v)); }
  void u64(const char* k, std::uint64_t v) { put(k, py_u64(v)); }
  void i64(const char* k, std::int64_t v) { put(k, py_i64(v)); }
  void f64(const char* k, double v) { put(k, f64_object(v, p_)); }
  void str(const char* k, std::string_view v) { put(k, make_str(v)); }
  void f64_list(const char* k, std::span<const double> v) {
    if (skip()) return;
    put(k, floats(v));
  }
  void extras(const tx::network::Extras& e) {
    if (skip()) return;
    Ref dict = Ref::checked(PyDict_New());
    for (const auto& [key, value] : e) dict_set_object(dict.get(), key, extra_to_python(value, p_));
    put("extras", std::move(dict));
  }
  void extras(const rows::Object& e) {
    if (skip()) return;
    Ref dict = Ref::checked(PyDict_New());
    for (const auto& m : e) dict_set_object(dict.get(), m.key, extra_to_python(m.value, p_));
    put("extras", std::move(dict));
  }
  void str_list(const char* k, dist::model::TextList v) {
    if (skip()) return;
    Ref list = Ref::checked(PyList_New(Py_ssize_t(v.size())));
    for (std::size_t i = 0; i < v.size(); ++i)
      check_status(PyList_SetItem(list.get(), Py_ssize_t(i), make_str(v[i]).release()));
    put(k, std::move(list));
  }
  void f64_matrix(const char* k, std::span<const std::vector<double>> m) {
    if (skip()) return;
    Ref list = Ref::checked(PyList_New(Py_ssize_t(m.size())));
    for (std::size_t i = 0; i < m.size(); ++i)
      check_status(PyList_SetItem(list.get(), Py_ssize_t(i), floats(m[i]).release()));
    put(k, std::move(list));
  }
  template <class Range>
  void text_pairs(const char* k, const Range& pairs) {
    if (skip()) return;
    Ref list = Ref::checked(PyList_New(Py_ssize_t(pairs.size())));
    Py_ssize_t i = 0;
    for (const auto& pr : pairs) {
      Ref pair = Ref::checked(PyList_New(2));
      Ref name = pr.name ? make_str(*pr.name) : Ref::borrowed(Py_None);
      check_status(PyList_SetItem(pair.get(), 0, name.release()));
      check_status(PyList_SetItem(pair.get(), 1, make_str(pr.value).release()));
      check_status(PyList_SetItem(list.get(), i++, pair.release()));
    }
    put(k, std::move(list));
  }
  template <class F>
  void object(const char* k, F&& fn) {
    if (skip()) return;
    PySink child(p_, keys_);
    fn(child);
    put(k, child.take());
  }
  template <class Range, class F>
  void objects(const char* k, const Range& items, F&& fn) {
    if (skip()) return;
    Ref list = Ref::checked(PyList_New(0));
    for (const auto& item : items) {
      PySink child(p_, keys_);
      fn(child, item);
      check_status(PyList_Append(list.get(), child.take().get()));
    }
    put(k, std::move(list));
  }

  // Whether the row's keys were exactly the shape's (always true without
  // a shape).
  bool matched() const { return !mismatch_ && (!shape_ || next_ == shape_->names.size()); }
  // Makes this row's keys the shape for the rows after it.
  void record_shape(RowShape& shape) const {
    shape.names = names_;
    shape.keys = key_objects_;
    Ref d = Ref::checked(PyDict_New());
    for (PyObject* k : key_objects_) check_status(PyDict_SetItem(d.get(), k, Py_None));
    shape.dict = std::move(d);
  }
  Ref take() { return std::move(dict_); }

 private:
  bool skip() const { return mismatch_; }
  Ref floats(std::span<const double> v) const {
    Ref list = Ref::checked(PyList_New(Py_ssize_t(v.size())));
    for (std::size_t i = 0; i < v.size(); ++i)
      check_status(PyList_SetItem(list.get(), Py_ssize_t(i), f64_object(v[i], p_).release()));
    return list;
  }
  void put(const char* k, Ref value) {
    if (mismatch_) return;
    if (shape_) {
      if (next_ < shape_->names.size() &&
          (shape_->names[next_] == k || std::strcmp(shape_->names[next_], k) == 0)) {
        check_status(PyDict_SetItem(dict_.get(), shape_->keys[next_++], value.get()));
      } else {
        mismatch_ = true;
      }
      return;
    }
    // Writers write their keys in ascending byte order: the dict keeps
    // insertion order, so that is the order Python sees.
    KELVANE_PY_CHECK(names_.empty() || std::strcmp(names_.back(), k) < 0);
    PyObject* key = keys_.get(k);
    names_.push_back(k);
    key_objects_.push_back(key);
    check_status(PyDict_SetItem(dict_.get(), key, value.get()));
  }

  FloatPolicy p_;
  KeyCache& keys_;
  const RowShape* shape_;
  Ref dict_;
  bool mismatch_ = false;
  std::size_t next_ = 0;
  std::vector<const char*> names_;
  std::vector<PyObject*> key_objects_;
};

template <class T>
Ref table_to_python(const std::vector<T>& table) {
  GcPause pause;
  KeyCache keys;
  RowShape shape;
  Ref list = Ref::checked(PyList_New(Py_ssize_t(table.size())));
  for (std::size_t i = 0; i < table.size(); ++i) {
    Ref dict;
    if (shape.dict) {
      PySink s(FloatPolicy::text, keys, &shape);
      rows::write::row(s, table[i]);
      if (s.matched()) dict = s.take();
    }
    if (!dict) {
      PySink s(FloatPolicy::text, keys);
      rows::write::row(s, table[i]);
      s.record_shape(shape);
      dict = s.take();
    }
    check_status(PyList_SetItem(list.get(), Py_ssize_t(i), dict.release()));
  }
  return list;
}

}  // namespace

std::optional<Ref> balanced_table_to_python(const tx::network::BalancedNetwork& n,
                                            std::string_view table) {
  std::optional<Ref> out;
  rows::write::with_table(n.body(), table, [&](const auto& rows) { out = table_to_python(rows); });
  return out;
}

std::optional<Ref> multiconductor_table_to_python(const dist::model::MulticonductorNetwork& n,
                                                  std::string_view table) {
  std::optional<Ref> out;
  rows::write::with_table(n.tables(), table,
                          [&](const auto& rows) { out = table_to_python(rows); });
  return out;
}

}  // namespace kelvane::py::convert
