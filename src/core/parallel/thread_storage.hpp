// The thread-local storage of the library, made ready before a thread works.
//
// In a module loaded at run time (the Python extension) the C library
// allocates a thread's thread-local block, and registers the destructor of a
// thread-local object, on the thread's first use of it, and ends the process
// when that allocation fails ("cannot allocate memory for thread-local
// data"). The C++ runtime keeps its exception state in such a block too, so
// a thread's first exception (a refused allocation among them) would use it.
// `prepare_thread` makes all of them before the thread's work starts: at the
// module's import for the importing thread, at a call's entry for any other
// caller, at the start of each worker. Running out of memory later is then
// an exception like any other.
#pragma once

namespace kelvane::core::parallel {

// Registers, at static initialisation, a function that reaches one
// thread-local of its file (and so builds it and its destructor's
// registration for the calling thread).
class ThreadStorage {
 public:
  explicit ThreadStorage(void (*reach)()) noexcept;
};

// Makes this thread's storage ready: the library's thread-locals and the
// C++ runtime's exception state. Cheap after the thread's first call.
void prepare_thread() noexcept;

// Keeps the address of a thread-local observable, so that reaching it is
// not optimised away.
void keep_reached(const void* p) noexcept;

}  // namespace kelvane::core::parallel
