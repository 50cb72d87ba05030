// Row values to Python objects. Every dict key text is made once per call
// and reused, so a table of many rows shares its key objects (and their
// cached hashes) across rows.
#include "py/convert_rows.hpp"

#include "py/convert.hpp"
#include "py/errors.hpp"

#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvane::py::convert {
namespace {

class RowConverter {
 public:
  ~RowConverter() {
    for (auto& [k, v] : keys_) Py_DECREF(v);
  }

  Ref value(const rows::Value& v) {
    using core::json::Kind;
    switch (v.kind()) {
      case Kind::Null:
        return Ref::borrowed(Py_None);
      case Kind::Bool:
        return py_bool(v.as_bool());
      case Kind::U64:
        return py_u64(v.as_u64());
      case Kind::I64:
        return py_i64(v.as_i64());
      case Kind::F64:
        return py_f64(v.as_f64());
      case Kind::String:
        return make_str(v.as_string());
      case Kind::Array: {
        const auto& a = v.as_array();
        Ref list = Ref::checked(PyList_New(Py_ssize_t(a.size())));
        Template shape;
        for (std::size_t i = 0; i < a.size(); ++i) {
          Ref item = a[i].is_object() ? object(a[i].as_object(), &shape) : value(a[i]);
          check_status(PyList_SetItem(list.get(), Py_ssize_t(i), item.release()));
        }
        return list;
      }
      case Kind::Object:
        return object(v.as_object(), nullptr);
    }
    internal_fault("unknown row value kind");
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
  std::unordered_map<std::string_view, PyObject*> keys_;
};

}  // namespace

Ref row_value_to_python(const rows::Value& v) {
  RowConverter c;
  return c.value(v);
}

}  // namespace kelvane::py::convert
