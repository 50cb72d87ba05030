// An optional value held behind one pointer: eight bytes when absent, for
// members of large records that few sources set. It reads, assigns and
// compares like std::optional<T>; copies are deep. A moved-from box is empty.
#pragma once

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace kelvane::core::memory {

// Keeps a T on the heap behind a unique_ptr, where a null pointer is the absent state, so there is
// no separate flag to keep in step. Constructors and assignments that need a new T go through
// make, while copying or assigning a value into a box that already holds one writes to the
// existing T. Moves pass the pointer over, so they touch no T and leave the source null. The
// dereferencing operators expect a value to be present; value() checks and throws.
template <class T>
class OptionalBox {
  // Shuts out the box itself, nullopt and std::optional<T>, so that the greedy U&& overloads do
  // not win over the ones written for those types.
  template <class U>
  static constexpr bool kFrom = !std::is_same_v<std::remove_cvref_t<U>, OptionalBox> &&
                                !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
                                !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> &&
                                std::is_constructible_v<T, U>;

  template <class... A>
  static T* make(A&&... a) {
    // Parentheses come first, so for a std::vector<int> the arguments (3, 1) give three ones, not
    // the list {3, 1}; braces serve types that parentheses cannot build.
    if constexpr (std::is_constructible_v<T, A...>)
      return new T(std::forward<A>(a)...);
    else
      return new T{std::forward<A>(a)...};
  }

 public:
  using value_type = T;

  OptionalBox() noexcept = default;
  OptionalBox(std::nullopt_t) noexcept {}
  template <class U = T, std::enable_if_t<kFrom<U>, int> = 0>
  OptionalBox(U&& v) : p_(make(std::forward<U>(v))) {}
  OptionalBox(const std::optional<T>& v) : p_(v ? make(*v) : nullptr) {}
  OptionalBox(std::optional<T>&& v) : p_(v ? make(std::move(*v)) : nullptr) {}
  OptionalBox(const OptionalBox& o) : p_(o.p_ ? make(*o.p_) : nullptr) {}
  OptionalBox(OptionalBox&&) noexcept = default;

  OptionalBox& operator=(const OptionalBox& o) {
    if (this == &o) return *this;
    if (!o.p_)
      p_.reset();
    else if (p_)
      *p_ = *o.p_;
    else
      p_.reset(make(*o.p_));
    return *this;
  }
  OptionalBox& operator=(OptionalBox&&) noexcept = default;
  OptionalBox& operator=(std::nullopt_t) noexcept {
    p_.reset();
    return *this;
  }
  // Both traits are needed because whether T is assigned or built depends on the box's state at
  // run time.
  template <class U = T,
            std::enable_if_t<kFrom<U> && std::is_assignable_v<T&, U>, int> = 0>
  OptionalBox& operator=(U&& v) {
    if (p_)
      *p_ = std::forward<U>(v);
    else
      p_.reset(make(std::forward<U>(v)));
    return *this;
  }
  OptionalBox& operator=(const std::optional<T>& v) {
    if (v)
      *this = *v;
    else
      p_.reset();
    return *this;
  }
  OptionalBox& operator=(std::optional<T>&& v) {
    if (v)
      *this = std::move(*v);
    else
      p_.reset();
    return *this;
  }

  bool has_value() const noexcept { return p_ != nullptr; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  const T& operator*() const noexcept { return *p_; }
  T& operator*() noexcept { return *p_; }
  const T* operator->() const noexcept { return p_.get(); }
  T* operator->() noexcept { return p_.get(); }
  const T& value() const {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  T& value() {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  template <class U>
  T value_or(U&& fallback) const {
    return p_ ? *p_ : static_cast<T>(std::forward<U>(fallback));
  }
  void reset() noexcept { p_.reset(); }
  template <class... A>
  T& emplace(A&&... a) {
    // The new T is built before the old one is released, so the arguments may refer to the held
    // value and a throwing constructor leaves the box as it was.
    p_.reset(make(std::forward<A>(a)...));
    return *p_;
  }
  operator std::optional<T>() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }

  friend bool operator==(const OptionalBox& a, const OptionalBox& b) {
    // Two empty boxes are equal and an empty one equals no full one; past this line both pointers
    // can be followed.
    if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
    return *a.p_ == *b.p_;
  }
  friend bool operator==(const OptionalBox& a, std::nullopt_t) noexcept { return !a.p_; }
  friend bool operator==(const OptionalBox& a, const T& b) { return a.p_ && *a.p_ == b; }
  // Spelled out: std::optional's own operator== would take a box as a value
  // and find an absent box unequal to an absent optional.
  friend bool operator==(const OptionalBox& a, const std::optional<T>& b) {
    if (!a.p_ || !b) return !a.p_ && !b;
    return *a.p_ == *b;
  }

 private:
  std::unique_ptr<T> p_;
};

}  // namespace kelvane::core::memory
