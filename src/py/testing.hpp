// Test-only hooks, compiled into test builds of the extension only.
#pragma once

#include <Python.h>

namespace kelvane::py::testing {

#ifdef KELVANE_PY_TEST_HOOKS
// Sets `_testing` on the module (never listed in `__all__`).
void add_test_hooks(PyObject* module);
#endif

}  // namespace kelvane::py::testing
