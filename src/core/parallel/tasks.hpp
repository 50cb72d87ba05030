// One task runner for the library's threaded stages: a fixed count of
// independent calls shared out over a few threads, with failures reported
// as a sequential loop would report them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "core/parallel/thread_storage.hpp"

namespace kelvane::core::parallel {

// The processors this process may run on, at least one: the machine's,
// fewer when the process is bound to some of them (hardware_concurrency
// counts the machine's whatever the binding).
inline std::size_t usable_processors() {
  std::size_t n = std::max(1u, std::thread::hardware_concurrency());
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int bound = CPU_COUNT(&set);
    if (bound > 0) n = std::min(n, static_cast<std::size_t>(bound));
  }
#endif
  return n;
}

// The threads a stage's tasks use: a few, as each task's share of a large
// network is a small part of a second, and no more than the processors this
// process may run on.
inline std::size_t worker_threads() { return std::clamp<std::size_t>(usable_processors(), 1, 8); }

// The processors the last minute's load left idle among those this process
// may run on, at least one: threads beyond them wait for a processor and
// add only their own costs.
inline std::size_t idle_processors() {
  std::size_t idle = usable_processors();
  double load = 0.0;
  if (getloadavg(&load, 1) == 1 && load > 0.0)
    idle = load >= static_cast<double>(idle) ? 1 : idle - static_cast<std::size_t>(load);
  return idle;
}

// Calls work(i) for every i below n on up to `threads` threads (this one
// among them). After a call throws no further i is started; once all have
// ended, the exception of the lowest failing i is thrown here, as a
// sequential loop would have thrown it. A thread the system refuses, or
// whose storage cannot be made, leaves its share to the others. Each new
// thread's storage is made before its work; the calling thread's is its
// caller's to make.
template <class Work>
inline void for_each_on_threads(std::size_t n, std::size_t threads, Work work) {
  std::atomic<std::size_t> next{0};
  std::exception_ptr fault;
  std::size_t fault_at = n;
  std::mutex fault_lock;
  auto run = [&] {
    std::size_t i = 0;
    try {
      while ((i = next.fetch_add(1, std::memory_order_relaxed)) < n) work(i);
    } catch (...) {
      std::lock_guard<std::mutex> hold(fault_lock);
      if (i < fault_at) {
        fault_at = i;
        fault = std::current_exception();
      }
      next.store(n, std::memory_order_relaxed);
    }
  };
  const std::size_t wanted = std::min(threads, n);
  std::vector<std::thread> pool;
  if (wanted > 1) {
    try {
      pool.reserve(wanted - 1);
      for (std::size_t t = 1; t < wanted; ++t)
        pool.emplace_back([&run] {
          if (prepare_thread()) run();
        });
    } catch (...) {
      // Go on with the threads already running.
    }
  }
  run();
  for (auto& t : pool) t.join();
  if (fault) std::rethrow_exception(fault);
}

}  // namespace kelvane::core::parallel
