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
// an exception like any other. Before it makes them it asks the C library
// for room of their size and gives it back: a thread refused that room runs
// no library code (its work goes to others, or its call fails).
#pragma once

#include <atomic>
#include <cstddef>

namespace kelvane::core::parallel {

namespace detail {
// Filled at static initialisation, before any thread but the loading one
// runs library code; a few files register.
inline constexpr std::size_t kMaxReaches = 16;
using Reach = void (*)();
inline constinit Reach reaches[kMaxReaches] = {};
inline constinit std::atomic<std::size_t> reach_count{0};
}  // namespace detail

// Registers, at static initialisation, a function that reaches one
// thread-local of its file (and so builds it and its destructor's
// registration for the calling thread). Inline, so that registering runs in
// the registering file's initialisation and touches no other code.
class ThreadStorage {
 public:
  explicit ThreadStorage(void (*reach)()) noexcept {
    const std::size_t at = detail::reach_count.fetch_add(1, std::memory_order_relaxed);
    if (at < detail::kMaxReaches) detail::reaches[at] = reach;
  }
};

// Makes this thread's storage ready: the library's thread-locals and the
// C++ runtime's exception state. False, with nothing made, when the room
// for them is refused: the thread must then not run library code. Cheap
// after the thread's first call.
[[nodiscard]] bool prepare_thread() noexcept;

// Keeps the address of a thread-local observable, so that reaching it is
// not optimised away.
void keep_reached(const void* p) noexcept;

}  // namespace kelvane::core::parallel
