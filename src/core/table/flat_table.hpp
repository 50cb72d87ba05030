// Flat hash tables: open addressing with linear probing over one array of
// slots, at most half full, every slot holding its key, its value and its
// key's hash (the tag). One mixer hashes every key (core/table/hash.hpp).
//
// A table is told how to hash and compare its keys by a traits type:
//   using Key = ...;
//   static std::uint64_t hash(const Q&) noexcept;      // for Key and any Q looked up by
//   static bool equal(const Key&, const Q&) noexcept;
// `HashTraits<K>` serves integers, pairs of them, pointers and texts; a
// text-keyed table is looked up by std::string_view without making a string.
//
// The hash may be computed once and passed in (`*_hashed`), so a loop can
// fetch the slot a later key probes (`prefetch`) before it gets there.
// Iteration order is the slots' order, which depends on the hashes: nothing
// that is written out may follow it.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/table/hash.hpp"

namespace kelvane::core::table {

// The value of a set's slot: no room taken.
struct NoValue {};

template <class K>
struct HashTraits;

template <class K>
  requires(std::integral<K> || std::is_enum_v<K>)
struct HashTraits<K> {
  using Key = K;
  static std::uint64_t hash(K k) noexcept { return mix(static_cast<std::uint64_t>(k)); }
  static bool equal(K a, K b) noexcept { return a == b; }
};

template <class T>
struct HashTraits<T*> {
  using Key = T*;
  static std::uint64_t hash(const T* k) noexcept {
    return mix(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(k)));
  }
  static bool equal(const T* a, const T* b) noexcept { return a == b; }
};

// Pairs of integers (such as a branch's two bus numbers), in order.
template <class A, class B>
  requires((std::integral<A> || std::is_enum_v<A>) && (std::integral<B> || std::is_enum_v<B>))
struct HashTraits<std::pair<A, B>> {
  using Key = std::pair<A, B>;
  static std::uint64_t hash(const Key& k) noexcept {
    return mix(static_cast<std::uint64_t>(k.first) * kGolden ^
               static_cast<std::uint64_t>(k.second));
  }
  static bool equal(const Key& a, const Key& b) noexcept { return a == b; }
};

// Owned texts, looked up by any text.
template <>
struct HashTraits<std::string> {
  using Key = std::string;
  static std::uint64_t hash(std::string_view k) noexcept { return hash_text(k); }
  static bool equal(const std::string& a, std::string_view b) noexcept { return a == b; }
};

// Borrowed texts: the table holds views of texts that outlive it.
template <>
struct HashTraits<std::string_view> {
  using Key = std::string_view;
  static std::uint64_t hash(std::string_view k) noexcept { return hash_text(k); }
  static bool equal(std::string_view a, std::string_view b) noexcept { return a == b; }
};

template <class Traits, class V = NoValue>
class FlatTable {
 public:
  using Key = typename Traits::Key;
  using Value = V;

  FlatTable() = default;
  explicit FlatTable(std::size_t expected) { reserve(expected); }

  // Room for `expected` keys without a rehash.
  void reserve(std::size_t expected) {
    std::size_t cap = 16;
    while (cap < expected * 2) cap *= 2;
    if (cap > slots_.size()) rehash(cap);
  }

  template <class Q>
  static std::uint64_t hash_of(const Q& q) noexcept {
    return Traits::hash(q);
  }
  // Fetches the first slot a probe under hash `h` reads (while the table
  // holds any room).
  void prefetch(std::uint64_t h) const noexcept {
    if (!slots_.empty()) __builtin_prefetch(&slots_[h & mask_]);
  }
  // Where keys are pointers, fetches what the key of that first slot
  // points at, which a probe compares when the tags agree (the slot itself
  // fetched before, else this reads it).
  // Text keys: fetches the first bytes of the text that slot views.
  void prefetch_key(std::uint64_t h) const noexcept
    requires(std::is_pointer_v<Key> || std::is_same_v<Key, std::string_view>)
  {
    if (slots_.empty()) return;
    const Slot& s = slots_[h & mask_];
    if (s.tag == 0) return;
    if constexpr (std::is_pointer_v<Key>)
      __builtin_prefetch(s.key);
    else
      __builtin_prefetch(s.key.data());
  }

  // The value of `key`, inserted with `value` when absent; whether it was.
  std::pair<V*, bool> try_emplace(Key key, V value = V{}) {
    const std::uint64_t h = Traits::hash(key);
    return try_emplace_hashed(h, std::move(key), std::move(value));
  }
  // The same for a key whose hash is `h`.
  std::pair<V*, bool> try_emplace_hashed(std::uint64_t h, Key key, V value = V{}) {
    if ((size_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
    const std::uint64_t tag = h | kFull;
    std::size_t i = h & mask_;
    while (slots_[i].tag != 0) {
      if (slots_[i].tag == tag && Traits::equal(slots_[i].key, key))
        return {&slots_[i].value, false};
      i = (i + 1) & mask_;
    }
    slots_[i].key = std::move(key);
    slots_[i].tag = tag;
    slots_[i].value = std::move(value);
    ++size_;
    return {&slots_[i].value, true};
  }
  // True when `key` was not there.
  bool insert(Key key) { return try_emplace(std::move(key)).second; }

  // By the key itself (which may be written as a braced list), or by any
  // other type the traits hash and compare with keys.
  const V* find(const Key& k) const { return find_hashed(Traits::hash(k), k); }
  V* find(const Key& k) { return const_cast<V*>(std::as_const(*this).find(k)); }
  bool contains(const Key& k) const { return find(k) != nullptr; }
  template <class Q>
  const V* find(const Q& q) const {
    return find_hashed(Traits::hash(q), q);
  }
  template <class Q>
  V* find(const Q& q) {
    return const_cast<V*>(std::as_const(*this).find_hashed(Traits::hash(q), q));
  }
  template <class Q>
  const V* find_hashed(std::uint64_t h, const Q& q) const {
    const Slot* s = slot_of(h, q);
    return s ? &s->value : nullptr;
  }
  // The key equal to `q`, whose hash is `h`, or null: for a set whose keys
  // are what it finds.
  template <class Q>
  const Key* find_key_hashed(std::uint64_t h, const Q& q) const {
    const Slot* s = slot_of(h, q);
    return s ? &s->key : nullptr;
  }
  template <class Q>
  bool contains(const Q& q) const {
    return find(q) != nullptr;
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // Drops every key; keeps the room.
  void clear() noexcept {
    for (Slot& s : slots_) s = Slot{};
    size_ = 0;
  }

  // `f(key, value)` for every key, in slot order.
  template <class F>
  void for_each(F&& f) const {
    for (const Slot& s : slots_)
      if (s.tag != 0) f(s.key, s.value);
  }
  template <class F>
  void for_each(F&& f) {
    for (Slot& s : slots_)
      if (s.tag != 0) f(std::as_const(s.key), s.value);
  }

 private:
  // A slot's tag is its key's hash with the top bit set, so that it is
  // never 0, which marks a free slot; the probe starts from the low bits,
  // which the tag keeps.
  static constexpr std::uint64_t kFull = std::uint64_t{1} << 63;
  struct Slot {
    Key key{};
    std::uint64_t tag = 0;
    [[no_unique_address]] V value{};
  };

  template <class Q>
  const Slot* slot_of(std::uint64_t h, const Q& q) const {
    if (size_ == 0) return nullptr;
    const std::uint64_t tag = h | kFull;
    std::size_t i = h & mask_;
    while (slots_[i].tag != 0) {
      if (slots_[i].tag == tag && Traits::equal(slots_[i].key, q)) return &slots_[i];
      i = (i + 1) & mask_;
    }
    return nullptr;
  }
  void rehash(std::size_t cap) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(cap, Slot{});
    mask_ = cap - 1;
    for (Slot& s : old) {
      if (s.tag == 0) continue;
      std::size_t i = s.tag & mask_;
      while (slots_[i].tag != 0) i = (i + 1) & mask_;
      slots_[i] = std::move(s);
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  std::size_t mask_ = 0;
};

template <class K, class V, class Traits = HashTraits<K>>
using FlatMap = FlatTable<Traits, V>;
template <class K, class Traits = HashTraits<K>>
using FlatSet = FlatTable<Traits>;

// Record numbers by a key the records hold: one word a slot, the upper half
// of the key's hash (its lowest bit set, so a used word is never 0) over the
// record's number. A third of the room of a slot holding key and value; the
// caller tells whether a record holds the key asked for (`match(number)`).
// Holds at most the count it was sized for; a caller that keeps its records'
// hashes may size it again for more (`holds`, `resize_for`).
class RecordIndex {
 public:
  static constexpr std::uint32_t kNone = 0xffffffffU;

  // Room for `count` records, at most two thirds full.
  void size_for(std::size_t count) {
    std::size_t cap = 16;
    while (cap * 2 < count * 3) cap *= 2;
    words_.assign(cap, 0);
    mask_ = cap - 1;
  }
  // Whether `count` records fit within the load `size_for` allows.
  bool holds(std::size_t count) const noexcept { return count * 3 <= words_.size() * 2; }
  // Room for `count` records, the records numbered below `entered` entered
  // again under their hashes (`hash_of(number)`).
  template <class HashOf>
  void resize_for(std::size_t count, std::uint32_t entered, HashOf&& hash_of) {
    size_for(count);
    for (std::uint32_t k = 0; k < entered; ++k) place(hash_of(k), k);
  }
  // Room for `count` records, keeping the records entered so far, whatever
  // their numbers (`hash_of(number)` gives each one's hash again): for a
  // caller that enters only some of its records.
  template <class HashOf>
  void grow_for(std::size_t count, HashOf&& hash_of) {
    if (holds(count) && !words_.empty()) return;
    std::vector<std::uint64_t> old = std::move(words_);
    size_for(count);
    for (const std::uint64_t w : old)
      if (w != 0) place(hash_of(static_cast<std::uint32_t>(w)), static_cast<std::uint32_t>(w));
  }
  // Fetches the word a probe under `h` reads first (a hint: none while the
  // index has no room).
  void prefetch(std::uint64_t h) const noexcept { __builtin_prefetch(words_.data() + (h & mask_)); }
  // Whether the index has no room (never sized, or cleared).
  bool empty() const noexcept { return words_.empty(); }
  // Drops every record and the room.
  void clear() noexcept {
    words_ = {};
    mask_ = 0;
  }

  // The record entered under `h` that `match` takes, or kNone.
  template <class Match>
  std::uint32_t find(std::uint64_t h, Match&& match) const {
    if (words_.empty()) return kNone;
    const std::uint64_t tag = tag_of(h);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const std::uint64_t w = words_[i];
      if (w == 0) return kNone;
      if ((w & kTagBits) == tag && match(static_cast<std::uint32_t>(w)))
        return static_cast<std::uint32_t>(w);
    }
  }
  // Enters record `at` under `h` unless `match` takes a record entered
  // before, which is returned; else kNone.
  template <class Match>
  std::uint32_t enter(std::uint64_t h, std::uint32_t at, Match&& match) {
    const std::uint64_t tag = tag_of(h);
    std::size_t i = h & mask_;
    for (std::uint64_t w; (w = words_[i]) != 0; i = (i + 1) & mask_)
      if ((w & kTagBits) == tag && match(static_cast<std::uint32_t>(w)))
        return static_cast<std::uint32_t>(w);
    words_[i] = tag | at;
    return kNone;
  }
  // Enters record `at` under `h`, known to hold a key no record entered
  // before holds.
  void enter_distinct(std::uint64_t h, std::uint32_t at) noexcept { place(h, at); }
  // Enters record `at` under `h`, in place of the record entered before
  // that `match` takes, which is returned; else kNone.
  template <class Match>
  std::uint32_t enter_or_replace(std::uint64_t h, std::uint32_t at, Match&& match) {
    const std::uint64_t tag = tag_of(h);
    std::size_t i = h & mask_;
    std::uint32_t before = kNone;
    for (std::uint64_t w; (w = words_[i]) != 0; i = (i + 1) & mask_)
      if ((w & kTagBits) == tag && match(static_cast<std::uint32_t>(w))) {
        before = static_cast<std::uint32_t>(w);
        break;
      }
    words_[i] = tag | at;
    return before;
  }

 private:
  static constexpr std::uint64_t kTagBits = ~std::uint64_t{0} << 32;
  static std::uint64_t tag_of(std::uint64_t h) noexcept {
    return (h | std::uint64_t{1} << 32) & kTagBits;
  }
  // Enters record `k` under `h` in the first free word of its probe.
  void place(std::uint64_t h, std::uint32_t k) noexcept {
    std::size_t i = h & mask_;
    while (words_[i] != 0) i = (i + 1) & mask_;
    words_[i] = tag_of(h) | k;
  }

  std::vector<std::uint64_t> words_;
  std::size_t mask_ = 0;
};

}  // namespace kelvane::core::table
