#include "py/held_array.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kelvane::py {
namespace {

// Storage of at least this many bytes is mapped; less comes from malloc.
constexpr std::size_t kMapped = std::size_t{1} << 20;

std::size_t page_rounded(std::size_t bytes) {
  static const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
  if (bytes > std::size_t(-1) - page) throw std::bad_alloc();
  return (bytes + page - 1) / page * page;
}

}  // namespace

void HeldBytes::reserve(std::size_t bytes) {
  if (bytes <= cap_) return;
  if (bytes < kMapped) {
    void* p = std::realloc(p_, bytes);
    if (p == nullptr) throw std::bad_alloc();
    p_ = p;
    cap_ = bytes;
    return;
  }
  bytes = page_rounded(bytes);
  void* p;
  if (mapped_) {
    p = ::mremap(p_, cap_, bytes, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::bad_alloc();
  } else {
    p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    if (p_ != nullptr) {
      std::memcpy(p, p_, cap_);
      std::free(p_);
    }
    mapped_ = true;
  }
  // Large pages where the system grants them: far fewer faults while the
  // array fills (a hint only; its refusal changes nothing).
  (void)::madvise(p, bytes, MADV_HUGEPAGE);
  p_ = p;
  cap_ = bytes;
}

void HeldBytes::release() noexcept {
  if (mapped_)
    ::munmap(p_, cap_);
  else
    std::free(p_);
  p_ = nullptr;
  cap_ = 0;
  mapped_ = false;
}

}  // namespace kelvane::py
