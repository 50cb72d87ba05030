#pragma once
// Copy-on-write storage shared between network copies.

#include <memory>
#include <utility>

namespace kelvane::tx::network {

// A value held behind an atomic reference count. Copies share the storage;
// `mut()` gives a private copy first when other holders exist.
template <class T>
class Shared {
 public:
  Shared() : p_(std::make_shared<T>()) {}
  explicit Shared(T value) : p_(std::make_shared<T>(std::move(value))) {}

  const T& get() const { return *p_; }
  const T& operator*() const { return *p_; }
  const T* operator->() const { return p_.get(); }

  // Makes this holder the only one and returns the value for change.
  T& mut() {
    if (p_.use_count() != 1) p_ = std::make_shared<T>(std::as_const(*p_));
    return *p_;
  }

  // True when both hold the very same storage.
  bool same_storage(const Shared& other) const { return p_ == other.p_; }
  long use_count() const { return p_.use_count(); }
  const void* storage() const { return p_.get(); }

  // Drops this holder's reference and shares `other`'s storage instead.
  void share_from(const Shared& other) { p_ = other.p_; }

  // Value equality (the record equality of the held value).
  friend bool operator==(const Shared& a, const Shared& b) { return *a.p_ == *b.p_; }

 private:
  std::shared_ptr<T> p_;
};

}  // namespace kelvane::tx::network
