// A list held behind one pointer: eight bytes while empty, for list members
// of large records that few sources fill. It reads, grows and compares like
// std::vector<T> over contiguous elements; copies are deep. An empty list
// holds no storage, and a moved-from list is empty.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kelvane::core::memory {

// Wraps a heap-allocated std::vector<T> that is created when first needed; a null p_ reads as size
// zero and null data. Whole-vector assignments go through assign, which drops the vector when the
// new list is empty, and growing calls go through list(), which creates it. After reserve() on a
// new box p_ can point to a vector with no elements, so emptiness has to be tested with empty()
// rather than by the pointer.
template <class T>
class VectorBox {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = T*;
  using const_iterator = const T*;

  VectorBox() noexcept = default;
  VectorBox(std::initializer_list<T> init) { assign(std::vector<T>(init)); }
  VectorBox(const std::vector<T>& v) { assign(std::vector<T>(v)); }
  VectorBox(std::vector<T>&& v) { assign(std::move(v)); }
  // Testing empty() rather than p_ means that a source with reserved room but no elements copies
  // to a null box.
  VectorBox(const VectorBox& o) : p_(o.empty() ? nullptr : std::make_unique<std::vector<T>>(*o.p_)) {}
  VectorBox(VectorBox&&) noexcept = default;

  VectorBox& operator=(const VectorBox& o) {
    if (this != &o) {
      if (o.empty())
        p_.reset();
      else if (p_)
        *p_ = *o.p_;
      else
        p_ = std::make_unique<std::vector<T>>(*o.p_);
    }
    return *this;
  }
  VectorBox& operator=(VectorBox&&) noexcept = default;
  VectorBox& operator=(std::initializer_list<T> init) {
    assign(std::vector<T>(init));
    return *this;
  }
  VectorBox& operator=(const std::vector<T>& v) {
    assign(std::vector<T>(v));
    return *this;
  }
  VectorBox& operator=(std::vector<T>&& v) {
    assign(std::move(v));
    return *this;
  }

  bool empty() const noexcept { return !p_ || p_->empty(); }
  size_type size() const noexcept { return p_ ? p_->size() : 0; }
  T* data() noexcept { return p_ ? p_->data() : nullptr; }
  const T* data() const noexcept { return p_ ? p_->data() : nullptr; }
  iterator begin() noexcept { return data(); }
  // With no vector this is a null pointer plus zero, which C++ defines, so begin() equals end()
  // and a loop runs zero times.
  iterator end() noexcept { return data() + size(); }
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept { return data() + size(); }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }

  // Requires i < size(); with a null p_ there is no vector to index.
  T& operator[](size_type i) noexcept { return (*p_)[i]; }
  const T& operator[](size_type i) const noexcept { return (*p_)[i]; }
  T& at(size_type i) {
    // size() is zero for a null p_, so this test also guards the dereference below.
    if (i >= size()) throw std::out_of_range("VectorBox::at");
    return (*p_)[i];
  }
  const T& at(size_type i) const { return const_cast<VectorBox*>(this)->at(i); }
  T& front() noexcept { return p_->front(); }
  const T& front() const noexcept { return p_->front(); }
  T& back() noexcept { return p_->back(); }
  const T& back() const noexcept { return p_->back(); }

  void reserve(size_type n) {
    // reserve(0) on a null box does not allocate an empty vector.
    if (n != 0) list().reserve(n);
  }
  void push_back(const T& v) { list().push_back(v); }
  void push_back(T&& v) { list().push_back(std::move(v)); }
  template <class... A>
  T& emplace_back(A&&... a) {
    return list().emplace_back(std::forward<A>(a)...);
  }
  // Releases the vector with its capacity, unlike std::vector::clear, so a later push_back starts
  // from a new allocation.
  void clear() noexcept { p_.reset(); }

  // The elements as a vector (an empty one while none are held).
  std::vector<T> to_vector() const { return p_ ? *p_ : std::vector<T>(); }

  friend bool operator==(const VectorBox& a, const VectorBox& b) {
    if (a.empty() || b.empty()) return a.empty() && b.empty();
    return *a.p_ == *b.p_;
  }
  friend bool operator==(const VectorBox& a, const std::vector<T>& b) {
    if (a.empty() || b.empty()) return a.empty() && b.empty();
    return *a.p_ == b;
  }

 private:
  std::vector<T>& list() {
    if (!p_) p_ = std::make_unique<std::vector<T>>();
    return *p_;
  }
  // Callers hand over a vector they can give up, copied first when the argument was const or an
  // initializer list, so v may be moved from here.
  void assign(std::vector<T>&& v) {
    if (v.empty())
      p_.reset();
    else if (p_)
      *p_ = std::move(v);
    else
      p_ = std::make_unique<std::vector<T>>(std::move(v));
  }

  std::unique_ptr<std::vector<T>> p_;
};

}  // namespace kelvane::core::memory
