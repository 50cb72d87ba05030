// Row values to Python objects. Every dict key text is made once per call
// and reused, so a table of many rows shares its key objects (and their
// cached hashes) across rows.
#include "py/convert_rows.hpp"

#include "py/convert.hpp"
#include "py/errors.hpp"

#include <string_view>
#include <unordered_map>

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
        for (std::size_t i = 0; i < a.size(); ++i)
          check_status(PyList_SetItem(list.get(), Py_ssize_t(i), value(a[i]).release()));
        return list;
      }
      case Kind::Object: {
        Ref dict = Ref::checked(PyDict_New());
        for (const auto& m : v.as_object()) {
          Ref item = value(m.value);
          check_status(PyDict_SetItem(dict.get(), key(m.key), item.get()));
        }
        return dict;
      }
    }
    internal_fault("unknown row value kind");
  }

 private:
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
