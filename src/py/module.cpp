#include <Python.h>

namespace {

int module_exec(PyObject* m) {
  return PyModule_AddStringConstant(m, "__version__", "0.11.5");
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_kelvane",
    "Power-system network data: read, hold, write and compute on cases.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__kelvane() {
  PyObject* m = PyModuleDef_Init(&module_def);
  return m;
}
