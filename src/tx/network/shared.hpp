#pragma once
// Copy-on-write storage shared between network copies.

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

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

template <class T>
inline constexpr bool kIsTable = false;
template <class Rec>
inline constexpr bool kIsTable<std::vector<Rec>> = true;

// Gives back a table's storage. Unless `walk` is set, the records are taken
// to own no memory of their own but the blocks listed in `owned`, so their
// destructors would free nothing else: the blocks and the room are freed
// without a pass over the records, which in a large table would load every
// record only to find little or nothing to free.
template <class T>
struct TableRelease {
  bool walk = false;
  std::vector<void*> owned;  // each from ::operator new
  void operator()(T* table) const {
    using Rec = typename T::value_type;
    if (!walk) {
      for (void* block : owned) ::operator delete(block);
      if (table->data() != nullptr) {
        Rec* const data = table->data();
        const std::size_t room = table->capacity();
        // The table forgets its records (ending its life without its
        // destructor), then their room is freed as the table would.
        ::new (static_cast<void*>(table)) T();
        std::allocator<Rec>().deallocate(data, room);
      }
    }
    delete table;
  }
};

// A value held behind an atomic reference count. Copies share the storage;
// `mut()` gives a private copy first when other holders exist. The storage
// may be deferred (Shared::deferred): every access makes it first, so
// holders see the same value and share it as any other, and `mut()` always
// copies it.
template <class T>
class Shared {
 public:
  Shared() : p_(std::make_shared<T>()) {}
  explicit Shared(T value) : p_(std::make_shared<T>(std::move(value))) {}

  // A moved-from holder keeps no pointer into the storage it gave away.
  Shared(const Shared&) = default;
  Shared& operator=(const Shared&) = default;
  Shared(Shared&& o) noexcept
      : p_(std::move(o.p_)),
        deferred_(std::exchange(o.deferred_, nullptr)),
        release_(std::exchange(o.release_, nullptr)) {}
  Shared& operator=(Shared&& o) noexcept {
    p_ = std::move(o.p_);
    deferred_ = std::exchange(o.deferred_, nullptr);
    release_ = std::exchange(o.release_, nullptr);
    return *this;
  }

  // A holder of `table`, whose records the caller knows to own no memory
  // of their own (every text within a string's own room, every optional
  // box, list and map empty) but the blocks in `owned`, each made by
  // ::operator new and owned by one of them (a list's room): its storage
  // and those blocks are freed without a pass over the records. A change
  // through mut() makes it a table as any other.
  static Shared unwalked(T table, std::vector<void*> owned = {})
    requires kIsTable<T>
  {
    Shared s(Pending{});
    s.p_ = std::shared_ptr<T>(new T(std::move(table)), TableRelease<T>{false, std::move(owned)});
    s.release_ = std::get_deleter<TableRelease<T>>(s.p_);
    return s;
  }
  // Whether this holder's storage is freed without a pass over its records.
  bool unwalked_release() const { return release_ != nullptr && !release_->walk; }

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
  // Deferred storage is always copied: its node may give the same value to
  // holders made later.
  T& mut() {
    made();
    if (std::exchange(deferred_, nullptr) != nullptr || p_.use_count() != 1) {
      p_ = std::make_shared<T>(std::as_const(*p_));
    } else if (release_ != nullptr) {
      // A changed record may own memory: the storage is walked when freed.
      release_->walk = true;
    }
    release_ = nullptr;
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
    release_ = other.release_;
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
  // The release of storage made by unwalked(), while its records are known
  // to own no memory (shared by the holders of the storage).
  TableRelease<T>* release_ = nullptr;
};

}  // namespace kelvane::tx::network
