#pragma once
// Lookup tables of the network checks: open addressing over one flat array,
// sized once from the record counts, keys borrowed from the network (which
// outlives the check). Bus numbers hash as integers; identities hash their
// local part once, with the component type's own hash folded in.

#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "tx/network/component_id.hpp"
#include "tx/network/records.hpp"

namespace kelvane::tx::network::validate_tables {

inline std::uint64_t mix64(std::uint64_t x) noexcept {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// A text's bytes folded to one word, unmixed: up to 16 read as two
// (possibly overlapping) words, longer ones through the library hash.
inline std::uint64_t text_words(std::string_view l) noexcept {
  const char* p = l.data();
  const std::size_t n = l.size();
  std::uint64_t a = 0, b = 0;
  if (n > 16) {
    a = std::hash<std::string_view>{}(l);
  } else if (n >= 8) {
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
  } else if (n >= 4) {
    std::uint32_t x, y;
    std::memcpy(&x, p, 4);
    std::memcpy(&y, p + n - 4, 4);
    a = x;
    b = y;
  } else if (n > 0) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    a = u[0] | std::uint64_t{u[n / 2]} << 8 | std::uint64_t{u[n - 1]} << 16;
  }
  return a ^ (b + n) * 0x9e3779b97f4a7c15ULL;
}

// The local part's hash with the component type's (kept with its entry)
// folded in.
inline std::uint64_t id_hash(const ComponentId& id) noexcept {
  return mix64(text_words(id.local_id()) ^ id.component_type_hash());
}

struct NoValue {};

// Keys: bus numbers.
struct BusTraits {
  using Key = BusNumber;
  static std::uint64_t hash(Key k) noexcept { return mix64(k); }
  static bool equal(Key a, Key b) noexcept { return a == b; }
};

// Keys: identities.
struct IdTraits {
  using Key = const ComponentId*;
  static std::uint64_t hash(Key k) noexcept { return id_hash(*k); }
  static bool equal(Key a, Key b) noexcept { return a == b || *a == *b; }
};

// Keys: an equipment's terminal (or another small number beside an
// identity).
struct TerminalRef {
  const ComponentId* equipment;
  std::uint16_t terminal;
};
struct TerminalTraits {
  using Key = TerminalRef;
  static std::uint64_t hash(Key k) noexcept {
    return id_hash(*k.equipment) ^ mix64(k.terminal + 1);
  }
  static bool equal(Key a, Key b) noexcept {
    return a.terminal == b.terminal && IdTraits::equal(a.equipment, b.equipment);
  }
};

template <class Traits, class V = NoValue>
class FlatTable {
 public:
  using Key = typename Traits::Key;

  FlatTable() = default;
  explicit FlatTable(std::size_t expected) { reserve(expected); }

  void reserve(std::size_t expected) {
    std::size_t cap = 16;
    while (cap < expected * 2) cap *= 2;
    if (cap > slots_.size()) rehash(cap);
  }

  // The value of `key`, inserted with `value` when absent; whether it was.
  std::pair<V*, bool> try_emplace(Key key, V value = V{}) {
    if ((size_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
    const std::uint64_t h = Traits::hash(key);
    const std::uint64_t tag = h | kFull;
    std::size_t i = h & mask_;
    while (slots_[i].tag != 0) {
      if (slots_[i].tag == tag && Traits::equal(slots_[i].key, key))
        return {&slots_[i].value, false};
      i = (i + 1) & mask_;
    }
    slots_[i] = Slot{key, tag, std::move(value)};
    ++size_;
    return {&slots_[i].value, true};
  }
  bool insert(Key key) { return try_emplace(key).second; }

  const V* find(Key key) const {
    if (size_ == 0) return nullptr;
    const std::uint64_t h = Traits::hash(key);
    const std::uint64_t tag = h | kFull;
    std::size_t i = h & mask_;
    while (slots_[i].tag != 0) {
      if (slots_[i].tag == tag && Traits::equal(slots_[i].key, key)) return &slots_[i].value;
      i = (i + 1) & mask_;
    }
    return nullptr;
  }
  bool contains(Key key) const { return find(key) != nullptr; }
  std::size_t size() const { return size_; }

 private:
  // A slot's tag is its key's hash with the top bit set, so that it is
  // never 0, which marks a free slot; the probe starts from the low bits,
  // which the tag keeps. A value without data takes no room.
  static constexpr std::uint64_t kFull = std::uint64_t{1} << 63;
  struct Slot {
    Key key{};
    std::uint64_t tag = 0;
    [[no_unique_address]] V value{};
  };

  void rehash(std::size_t cap) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(cap, Slot{});
    mask_ = cap - 1;
    for (auto& s : old) {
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

using IdSet = FlatTable<IdTraits>;
template <class V>
using IdMap = FlatTable<IdTraits, V>;
using BusSet = FlatTable<BusTraits>;
template <class V>
using BusMap = FlatTable<BusTraits, V>;
using TerminalSet = FlatTable<TerminalTraits>;

}  // namespace kelvane::tx::network::validate_tables
