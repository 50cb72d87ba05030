// JSON values to Python objects.
#include "core/json/value.hpp"
#include "py/convert.hpp"
#include "py/errors.hpp"
#include "py/text.hpp"

namespace kelvane::py::convert {

// Turns a JSON tree into Python objects by recursion. json_value_to_python sends objects to
// json_object_to_dict and other non-arrays to json_scalar_to_python, and builds lists itself; dict
// members and list items come back through it.
Ref json_object_to_dict(const core::json::Value& object) {
  KELVANE_PY_CHECK(object.is_object());
  Ref dict = Ref::checked(PyDict_New());
  for (const core::json::Member& m : object.as_object()) {
    dict_set_object(dict.get(), m.key, json_value_to_python(m.value));
  }
  return dict;
}

Ref json_scalar_to_python(const core::json::Value& v) {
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
    case Kind::Array:
    case Kind::Object:
      break;
  }
  // Reached for the two container kinds, which break out of the switch.
  internal_fault("a JSON array or object is not a scalar");
}

Ref json_value_to_python(const core::json::Value& v) {
  if (v.is_object()) return json_object_to_dict(v);
  if (!v.is_array()) return json_scalar_to_python(v);
  const auto& a = v.as_array();
  Ref list = Ref::checked(PyList_New(Py_ssize_t(a.size())));
  for (std::size_t i = 0; i < a.size(); ++i) {
    // PyList_SetItem steals the reference, even when it fails, hence release(). The slots are null
    // until filled, so the list must not reach other code before the loop ends.
    check_status(PyList_SetItem(list.get(), Py_ssize_t(i), json_value_to_python(a[i]).release()));
  }
  return list;
}

Ref native_field_to_python(core::json::Value&& tree, std::string_view name) {
  // The local takes over the tree, which is then freed on return or throw. member points into it,
  // so it has to outlive the conversion.
  core::json::Value owned = std::move(tree);
  if (const core::json::Value* member = owned.get(name)) return json_value_to_python(*member);
  raise_instance(
      errors::plain(check(errors::kelvane_error_type()),
                    "the native model serialization has no " + text::quoted(name) + " field"));
}

}  // namespace kelvane::py::convert
