#pragma once
// The set of `uid` texts a network generated for its records.
//
// Unique texts in ascending bytewise order, kept in one arena, with a
// record index of their positions beside them, so that membership (asked once per
// record by every writer that reports dropped identities) costs one probe
// instead of a walk down a tree of separately allocated strings. The index is
// rebuilt by every change. Reading a shared set from several threads is safe:
// texts whose making was deferred are made once, by the first look (which
// may throw what making them throws), and the other threads wait for it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/table/flat_table.hpp"
#include "core/table/hash.hpp"

namespace kelvane::tx::network {

// The hash of a uid text: the library's text hash; also the identity
// filler's.
inline std::uint64_t uid_text_hash(std::string_view s) noexcept {
  return core::table::hash_text(s);
}

class GeneratedUids {
 public:
  using value_type = std::string_view;
  using size_type = std::size_t;

  // Random access over the texts in ascending order; each element is a view
  // into the set, valid until the set changes.
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    const_iterator() = default;
    std::string_view operator*() const { return (*set_)[i_]; }
    std::string_view operator[](difference_type n) const {
      return (*set_)[static_cast<std::size_t>(static_cast<difference_type>(i_) + n)];
    }
    const_iterator& operator++() { return ++i_, *this; }
    const_iterator operator++(int) {
      const_iterator t = *this;
      ++i_;
      return t;
    }
    const_iterator& operator--() { return --i_, *this; }
    const_iterator operator--(int) {
      const_iterator t = *this;
      --i_;
      return t;
    }
    const_iterator& operator+=(difference_type n) {
      i_ = static_cast<std::size_t>(static_cast<difference_type>(i_) + n);
      return *this;
    }
    const_iterator& operator-=(difference_type n) { return *this += -n; }
    friend const_iterator operator+(const_iterator a, difference_type n) { return a += n; }
    friend const_iterator operator+(difference_type n, const_iterator a) { return a += n; }
    friend const_iterator operator-(const_iterator a, difference_type n) { return a -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.i_ == b.i_;
    }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) {
      return a.i_ <=> b.i_;
    }

   private:
    friend class GeneratedUids;
    const_iterator(const GeneratedUids* s, std::size_t i) : set_(s), i_(i) {}
    const GeneratedUids* set_ = nullptr;
    std::size_t i_ = 0;
  };
  using iterator = const_iterator;

  GeneratedUids() = default;
  GeneratedUids(const GeneratedUids& o);
  GeneratedUids(GeneratedUids&& o) noexcept;
  GeneratedUids& operator=(const GeneratedUids& o);
  GeneratedUids& operator=(GeneratedUids&& o) noexcept;
  ~GeneratedUids();
  // Texts in any order; repeats are kept once.
  GeneratedUids(std::initializer_list<std::string_view> texts);
  template <class It>
  GeneratedUids(It first, It last) {
    std::vector<std::string_view> v;
    for (; first != last; ++first) v.emplace_back(*first);
    insert_all(std::move(v));
  }

  std::size_t size() const {
    settle();
    return ends_.size();
  }
  bool empty() const {
    settle();
    return ends_.empty();
  }
  const_iterator begin() const noexcept { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  // The text at position i of the ascending order.
  std::string_view operator[](std::size_t i) const {
    settle();
    return text_at(i);
  }

  bool contains(std::string_view t) const { return find_index(t) != npos; }
  // The same for a text whose uid_text_hash is known; with prefetch(), a
  // caller asking about many texts loads the slots a few texts ahead.
  bool contains(std::string_view t, std::uint64_t hash) const {
    return find_index(t, hash) != npos;
  }
  void prefetch(std::uint64_t hash) const {
    settle();
    if (!index_.empty()) index_.prefetch(hash);
  }
  std::size_t count(std::string_view t) const { return contains(t) ? 1 : 0; }

  // Adds one text; false when it was there already.
  bool insert(std::string_view t);
  // Adds texts in any order (repeats and texts already held are kept once).
  // Texts already in ascending order are appended or merged without sorting.
  void insert_all(std::vector<std::string_view> texts);
  // Adds texts known to be distinct, each with its uid_text_hash; into an
  // empty set they go without hashing them again, and without sorting them
  // when `ascending` says they come in bytewise order.
  void insert_distinct(std::vector<std::string_view> texts,
                       const std::vector<std::uint64_t>& hashes, bool ascending = false);
  void clear() noexcept;

  // Texts a set is given now and makes only when it is first looked at or
  // changed (a reader's texts that most callers never ask about).
  class Deferred {
   public:
    virtual ~Deferred() = default;
    // Fills `into`, an empty set, with the texts. Called once; called again
    // (into a new empty set) after a call that threw.
    virtual void fill(GeneratedUids& into) = 0;
  };
  // Makes the texts of `texts` the content of this set, made when it is
  // first looked at; a set holding texts already takes them at once.
  // Looking at a set from several threads stays safe.
  void defer(std::unique_ptr<Deferred> texts);

  friend bool operator==(const GeneratedUids& a, const GeneratedUids& b) {
    a.settle();
    b.settle();
    return a.ends_ == b.ends_ && a.arena_ == b.arena_;
  }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t find_index(std::string_view t) const;
  std::size_t find_index(std::string_view t, std::uint64_t h) const;
  // The position of `t`, whose hash is `h`, in a settled set.
  std::size_t probe(std::string_view t, std::uint64_t h) const;
  // The text at position i of a settled set.
  std::string_view text_at(std::size_t i) const {
    const std::size_t b = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(arena_.data() + b, ends_[i] - b);
  }
  // Makes the deferred texts, if any are still to be made.
  void settle() const {
    if (deferred_.load(std::memory_order_acquire)) [[unlikely]]
      settle_pending();
  }
  void settle_pending() const;
  // Takes ascending unique texts as the whole content; their hashes, in
  // order, when known.
  void assign_sorted_unique(const std::vector<std::string_view>& texts,
                            const std::vector<std::uint64_t>* hashes = nullptr);
  void rebuild_index();
  // Indexes the texts held, whose hashes are given in order.
  void build_index(const std::vector<std::uint64_t>& hashes);

  // Texts deferred by defer(), made once by the first look.
  struct Pending {
    std::once_flag made;
    std::unique_ptr<Deferred> texts;  // released once they are made
  };
  // Made by a first look through a const set, hence mutable.
  mutable std::string arena_;
  mutable std::vector<std::size_t> ends_;  // end offset of each text in the arena
  mutable core::table::RecordIndex index_;  // the texts' positions by their hashes
  // Set by defer(); kept by looks (which only make its texts), and let go
  // only by clear(), assignment and the destructor.
  std::unique_ptr<Pending> pending_;
  // Whether texts are deferred and not yet made: the looks' fast test.
  mutable std::atomic<bool> deferred_{false};
};

}  // namespace kelvane::tx::network
