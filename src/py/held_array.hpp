// A growable array of plain values for results held natively until Python
// takes them. Large storage is mapped from the system and grown by
// remapping, so that growing never copies and every page is touched once.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>

namespace kelvane::py {

class HeldBytes {
 public:
  HeldBytes() = default;
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;
  ~HeldBytes() { release(); }
  // Room for at least `bytes` bytes, the bytes held kept; throws
  // std::bad_alloc when the system refuses.
  void reserve(std::size_t bytes);
  void release() noexcept;
  void* data() const { return p_; }
  std::size_t capacity() const { return cap_; }

 private:
  void* p_ = nullptr;
  std::size_t cap_ = 0;
  bool mapped_ = false;
};

template <class T>
class HeldArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  void reserve(std::size_t n) {
    if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
    if (n > room()) bytes_.reserve(n * sizeof(T));
  }
  // Room for `count` more values at the end, which the caller fills.
  T* extend(std::size_t count) {
    if (count > room() - size_) grow(count);
    T* at = data() + size_;
    size_ += count;
    return at;
  }
  void push_back(const T& v) { *extend(1) = v; }
  T* data() const { return static_cast<T*>(bytes_.data()); }
  std::size_t size() const { return size_; }
  void release() noexcept {
    bytes_.release();
    size_ = 0;
  }

 private:
  HeldBytes bytes_;
  std::size_t size_ = 0;
  std::size_t room() const { return bytes_.capacity() / sizeof(T); }
  void grow(std::size_t count) {
    const std::size_t need = size_ + count;
    if (need < size_ || need > std::size_t(-1) / 2 / sizeof(T)) throw std::bad_alloc();
    const std::size_t twice = 2 * room();
    bytes_.reserve((need > twice ? need : twice) * sizeof(T));
  }
};

}  // namespace kelvane::py
