#pragma once
// Copy-on-write storage shared between network copies.

#include <memory>
#include <mutex>
#include <utility>

namespace kelvane::tx::network {

// The storage of a value made on its first use: `fill` writes the value
// into the (default-constructed) `value`, once, whichever holder of the
// storage asks first, and may then drop what it kept to make it.
template <class T>
struct Deferred {
  T value;
  std::once_flag once;

  Deferred() = default;
  Deferred(const Deferred&) = delete;
  Deferred& operator=(const Deferred&) = delete;
  virtual ~Deferred() = default;
  virtual void fill() = 0;
};

// A value held behind an atomic reference count. Copies share the storage;
// `mut()` gives a private copy first when other holders exist. The storage
// may be deferred (Shared::deferred): every access makes it first, so
// holders see the same value and share it as any other.
template <class T>
class Shared {
 public:
  Shared() : p_(std::make_shared<T>()) {}
  explicit Shared(T value) : p_(std::make_shared<T>(std::move(value))) {}

  // A moved-from holder keeps no pointer into the storage it gave away.
  Shared(const Shared&) = default;
  Shared& operator=(const Shared&) = default;
  Shared(Shared&& o) noexcept : p_(std::move(o.p_)), deferred_(std::exchange(o.deferred_, nullptr)) {}
  Shared& operator=(Shared&& o) noexcept {
    p_ = std::move(o.p_);
    deferred_ = std::exchange(o.deferred_, nullptr);
    return *this;
  }

  // A holder of storage made by `node` on first use (see Deferred).
  static Shared deferred(std::shared_ptr<Deferred<T>> node) {
    Shared s(Pending{});
    s.deferred_ = node.get();
    T* value = &node->value;
    s.p_ = std::shared_ptr<T>(std::move(node), value);
    return s;
  }

  const T& get() const { return made(); }
  const T& operator*() const { return made(); }
  const T* operator->() const { return &made(); }

  // Makes this holder the only one and returns the value for change.
  T& mut() {
    made();
    deferred_ = nullptr;
    if (p_.use_count() != 1) p_ = std::make_shared<T>(std::as_const(*p_));
    return *p_;
  }

  // True when both hold the very same storage.
  bool same_storage(const Shared& other) const { return p_ == other.p_; }
  long use_count() const { return p_.use_count(); }
  const void* storage() const { return p_.get(); }

  // Drops this holder's reference and shares `other`'s storage instead.
  void share_from(const Shared& other) {
    p_ = other.p_;
    deferred_ = other.deferred_;
  }

  // Value equality (the record equality of the held value).
  friend bool operator==(const Shared& a, const Shared& b) { return a.made() == b.made(); }

 private:
  struct Pending {};
  explicit Shared(Pending) {}

  const T& made() const {
    if (deferred_) [[unlikely]]
      std::call_once(deferred_->once, [d = deferred_] { d->fill(); });
    return *p_;
  }

  std::shared_ptr<T> p_;
  // The deferred storage p_ points into, until this holder knows it made.
  Deferred<T>* deferred_ = nullptr;
};

}  // namespace kelvane::tx::network
