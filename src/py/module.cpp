// Module entry: the one exported symbol, the module definition and the
// execution step that fills a new module object with its attributes.
#include "kelvane/registry/value_readers.hpp"
#include "py/errors.hpp"
#include "py/testing.hpp"
#include "py/types.hpp"

#include <string_view>

namespace kelvane::py::init {
namespace {

// Appends `name` to the module's `__all__` list (created when absent), then
// sets the attribute. Steals `value`.
void add_attribute(PyObject* module, std::string_view name, Ref value) {
  // A null value means that its creation failed; raising now keeps `__all__` from listing a name
  // that has no attribute.
  check(value.get());
  Ref all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only AttributeError means that the list does not exist yet; any other error is passed on,
    // not hidden by a new list.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PyErrorPending{};
    PyErr_Clear();
    all = Ref::checked(PyList_New(0));
    check_status(PyObject_SetAttrString(module, "__all__", all.get()));
  } else if (!PyList_Check(all.get())) {
    raise_text(PyExc_TypeError, "`__all__` must be a list");
  }
  Ref key = make_str(name);
  // Duplicates are not looked for: adding one name twice would list it twice, while the attribute
  // keeps the later value.
  check_status(PyList_Append(all.get(), key.get()));
  check_status(PyObject_SetAttr(module, key.get(), value.get()));
}

void add_class(PyObject* module, Cls c) {
  PyObject* type = check(types::type_object(c));
  add_attribute(module, class_spec(c).name, Ref::borrowed(type));
}

// Matches class and name together, since one name may occur under several classes. A name without
// a record is an internal fault, not a Python lookup error.
std::size_t member_index(Cls c, std::string_view name) {
  for (std::size_t i = 0; i < kMemberCount; ++i)
    if (kMembers[i].cls == c && kMembers[i].name == name) return i;
  internal_fault("no member record for " + std::string(name));
}

// Exports the function under its own `__name__`, so the attribute, the `__all__` entry and the
// function agree.
void add_function(PyObject* module, std::string_view name) {
  Ref fn = types::new_module_function(member_index(Cls::Module, name), module);
  Ref fn_name = Ref::checked(PyObject_GetAttrString(fn.get(), "__name__"));
  if (!PyUnicode_Check(fn_name.get())) raise_text(PyExc_TypeError, "__name__ must be a str");
  add_attribute(module, utf8_of(fn_name.get()), std::move(fn));
}

// Flags are set for the listed formats only and their value is True. No flag is set to False here,
// so Python code should test for presence.
void set_format_flags(PyObject* module) {
  for (std::string_view flag : kelvane::registry::built_format_flags()) {
    add_attribute(module, flag, Ref::borrowed(Py_True));
  }
}

// Called by the interpreter, so it is noexcept and turns a failure into -1, which makes the import
// fail.
int module_exec(PyObject* module) noexcept {
  return guarded<int>(-1, [&] {
    if (!PyModule_Check(module)) raise_type_mismatch(module, "module");
    add_attribute(module, "__version__", make_str("0.11.5"));
    add_attribute(module, "KelvaneError", Ref::borrowed(check(errors::kelvane_error_type())));
    add_attribute(module, "KelvaneParseError",
                  Ref::borrowed(check(errors::kelvane_parse_error_type())));
    add_attribute(module, "KelvaneDataError",
                  Ref::borrowed(check(errors::kelvane_data_error_type())));
    add_attribute(module, "PanicException", Ref::borrowed(check(errors::panic_exception_type())));
    add_attribute(module, "PANIC_CODE", make_str("BIND.PY.PANIC"));
    add_class(module, Cls::BalancedNetwork);
    add_function(module, "parse_display");
    // Starts at 1 because BalancedNetwork was added above, so entry 0 of `kClasses` must be that
    // class. If the table were reordered, the class at 0 would be missing and BalancedNetwork
    // added twice.
    for (std::size_t i = 1; i < kClassCount; ++i) add_class(module, kClasses[i].cls);
    for (std::string_view f :
         {"versions_json", "classify_json_text", "json_classes", "resolve_format", "parse_geo"})
      add_function(module, f);
    set_format_flags(module);
#ifdef KELVANE_PY_TEST_HOOKS
    testing::add_test_hooks(module);
#endif
    return 0;
  });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

// The size 0 says that the module has no state of its own; a definition with slots needs a size
// that is not negative.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_kelvane", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace kelvane::py::init

// Returns the definition, not a module: the interpreter creates the module object and then runs
// `module_exec` on it. The symbol must be `PyInit_` followed by the module's name, or the import
// will not find it.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__kelvane() {
  return PyModuleDef_Init(&kelvane::py::init::module_def);
}
