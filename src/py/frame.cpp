/*
 * Native failures become C++ exceptions here, and Python errors are set before PyErrorPending is
 * thrown. The raising helpers rely on an enclosing call guard to turn that signal into the entry
 * point's failure value. Borrow guards share one atomic flag per instance, taken in the
 * constructor and given back in the destructor.
 */
#include "py/frame.hpp"

#include "py/errors.hpp"

#include <cstdio>
#include <cstdlib>

namespace kelvane::py {

void internal_fault(std::string message) {
  throw InternalFault(std::move(message));
}

void failed_check(const char* condition, const char* file, int line) {
  std::string msg = "internal invariant violated: ";
  msg += condition;
  msg += " (";
  msg += file;
  msg += ":";
  msg += std::to_string(line);
  msg += ")";
  throw InternalFault(std::move(msg));
}

void abort_uncaught() {
  std::fputs("uncaught panic at ffi boundary\n", stderr);
  std::abort();
}

void raise_memory_error(const char* what) noexcept {
  // When even the message cannot be made, the interpreter's own MemoryError
  // is pending instead.
  PyErr_SetString(PyExc_MemoryError, what != nullptr ? what : "out of memory");
}

void raise_panic(std::string_view message) {
  PyObject* type = errors::panic_exception_type();
  // Throwing here, from inside a guard's handler, ends in abort_uncaught, since no Python
  // exception can be reported.
  if (type == nullptr) throw InternalFault("PanicException type is unavailable");
  PyObject* text = PyUnicode_FromStringAndSize(message.data(), Py_ssize_t(message.size()));
  if (text == nullptr) {
    // A message that is not valid UTF-8: keep what can be shown.
    PyErr_Clear();
    text = PyUnicode_DecodeUTF8(message.data(), Py_ssize_t(message.size()), "replace");
    if (text == nullptr) throw InternalFault("cannot build the panic message");
  }
  PyObject* exc = PyObject_CallFunctionObjArgs(type, text, nullptr);
  Py_DECREF(text);
  if (exc == nullptr) throw InternalFault("cannot build PanicException");
  PyErr_SetObject(type, exc);
  Py_DECREF(exc);
}

void raise_text(PyObject* type, std::string_view message) {
  Ref text = make_str(message);
  // PyErr_SetObject takes its own reference, so `text` may drop its one during the throw.
  PyErr_SetObject(type, text.get());
  throw PyErrorPending{};
}

void raise_instance(Ref exc) {
  KELVANE_PY_CHECK(exc);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
  throw PyErrorPending{};
}

Ref make_str(std::string_view text) {
  PyObject* s = PyUnicode_FromStringAndSize(text.data(), Py_ssize_t(text.size()));
  if (s == nullptr) {
    // The interpreter's error is cleared because the fault is later reported as PanicException
    // instead.
    PyErr_Clear();
    internal_fault("cannot create a Python str from native text");
  }
  return Ref(s);
}

std::string_view utf8_of(PyObject* str) {
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(str, &n);
  if (p == nullptr) throw PyErrorPending{};
  // The explicit length keeps embedded NUL characters in the view.
  return {p, std::size_t(n)};
}

BorrowGuard::BorrowGuard(PyObject* self, bool exclusive)
    : inst_(as_instance(self)), exclusive_(exclusive) {
  std::atomic_ref<Py_ssize_t> flag(inst_->borrow);
  if (exclusive) {
    Py_ssize_t expected = 0;
    // Only 0 can become -1, so even one shared borrow refuses an exclusive one.
    if (!flag.compare_exchange_strong(expected, -1)) {
      inst_ = nullptr;
      raise_text(PyExc_RuntimeError, "Already borrowed");
    }
    return;
  }
  Py_ssize_t cur = flag.load();
  for (;;) {
    if (cur == -1) {
      inst_ = nullptr;
      raise_text(PyExc_RuntimeError, "Already mutably borrowed");
    }
    // A failed exchange reloads `cur`, so the -1 test runs again before the next try.
    if (flag.compare_exchange_weak(cur, cur + 1)) return;
  }
}

BorrowGuard::~BorrowGuard() {
  if (inst_ == nullptr) return;
  std::atomic_ref<Py_ssize_t> flag(inst_->borrow);
  if (exclusive_) {
    flag.store(0);
  } else {
    flag.fetch_sub(1);
  }
}

}  // namespace kelvane::py
