// The calling frame shared by every entry point of the extension module:
// owned references, the "Python error is pending" signal, internal faults,
// instances with their native payload and borrow flag, and the call guards.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "alloc/alloc.hpp"
#include "core/parallel/thread_storage.hpp"

namespace kelvane::py {

// Thrown by native code after it has set a Python exception; the call guard
// turns it into the failure value of the entry point's convention.
struct PyErrorPending {};

// A broken invariant inside the native code. The call guard turns it (and any
// other C++ exception) into PanicException.
class InternalFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void internal_fault(std::string message);
[[noreturn]] void failed_check(const char* condition, const char* file, int line);

#define KELVANE_PY_CHECK(cond) \
  ((cond) ? void(0) : ::kelvane::py::failed_check(#cond, __FILE__, __LINE__))

// Throws PyErrorPending when `p` is null (a Python error is then pending).
inline PyObject* check(PyObject* p) {
  if (p == nullptr) throw PyErrorPending{};
  return p;
}
inline void check_status(int rc) {
  if (rc < 0) throw PyErrorPending{};
}

// An owned (strong) reference.
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* p) : p_(p) {}
  static Ref checked(PyObject* p) { return Ref(check(p)); }
  static Ref borrowed(PyObject* p) {
    Py_XINCREF(p);
    return Ref(p);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      Py_XDECREF(p_);
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }
  PyObject* get() const { return p_; }
  PyObject* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  PyObject* p_ = nullptr;
};

// Everything a class instance owns natively. Each class derives its payload.
struct Payload {
  virtual ~Payload() = default;
};

// Memory layout shared by the instances of all 36 classes. The borrow flag is
// used by `_KvnModule` and `_BalancedNetwork` only: 0 not borrowed, n > 0
// shared borrows, -1 one exclusive borrow.
struct Instance {
  PyObject_HEAD Payload* payload;
  Py_ssize_t borrow;
};

inline Instance* as_instance(PyObject* o) {
  return reinterpret_cast<Instance*>(o);
}

template <class P>
P& payload_of(PyObject* o) {
  Payload* p = as_instance(o)->payload;
  KELVANE_PY_CHECK(p != nullptr);
  auto* typed = dynamic_cast<P*>(p);
  KELVANE_PY_CHECK(typed != nullptr);
  return *typed;
}

// Shared or exclusive borrow of a handle, released on every path out.
class BorrowGuard {
 public:
  BorrowGuard() = default;
  BorrowGuard(PyObject* self, bool exclusive);
  BorrowGuard(const BorrowGuard&) = delete;
  BorrowGuard& operator=(const BorrowGuard&) = delete;
  ~BorrowGuard();

 private:
  Instance* inst_ = nullptr;
  bool exclusive_ = false;
};

// Raises PanicException with `message` as its single argument.
void raise_panic(std::string_view message);
// Sets MemoryError with the allocation failure's text as the pending
// exception.
void raise_memory_error(const char* what) noexcept;

[[noreturn]] void abort_uncaught();

// The call guards: run a body, turning PyErrorPending into the convention's
// failure value, an allocation failure into MemoryError and any other C++
// exception into PanicException. Nothing
// unwinds into the interpreter.
template <class R, class F>
R guarded(R failure, F&& body) noexcept {
  // A thread's first call makes its thread-local storage before the body's
  // allocations can exhaust memory (without room for it, the call is out of
  // memory); large blocks kept since an earlier call and idle since go back
  // to the system.
  if (!core::parallel::prepare_thread()) {
    raise_memory_error("no room for the thread's storage");
    return failure;
  }
  alloc::release_idle_memory();
  try {
    try {
      return body();
    } catch (const PyErrorPending&) {
      return failure;
    } catch (const std::bad_alloc& e) {
      // A working array the allocator refused (or whose size overflows).
      raise_memory_error(e.what());
      return failure;
    } catch (const std::exception& e) {
      raise_panic(e.what());
      return failure;
    } catch (...) {
      raise_panic("internal fault without a message");
      return failure;
    }
  } catch (...) {
    abort_uncaught();
  }
}

template <class F>
PyObject* guard_object(F&& body) noexcept {
  return guarded<PyObject*>(nullptr, std::forward<F>(body));
}

// Sets a Python exception of `type` with a text and throws PyErrorPending.
[[noreturn]] void raise_text(PyObject* type, std::string_view message);
// Raises an already built exception instance.
[[noreturn]] void raise_instance(Ref exc);

// str object from UTF-8 text (an internal fault when the interpreter cannot
// build it, which only happens when memory runs out).
Ref make_str(std::string_view text);
// The UTF-8 text of a str object; the view lives as long as the object.
std::string_view utf8_of(PyObject* str);

}  // namespace kelvane::py
