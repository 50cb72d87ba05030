#pragma once
// Record numbers by the local text an identity holds: a lookup that tells
// an identity sharing its local text with one entered (a copy of it, or an
// equal one made in the same InternScope) by comparing integers, never the
// texts. It belongs with ComponentId, which alone knows where its texts
// lie; its users see identities and numbers only.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/table/hash.hpp"
#include "tx/network/component_id.hpp"

namespace kelvane::tx::network {

namespace detail {

// Values by a nonzero integer key. Its own shape rather than a
// core::table::FlatTable: a key is never 0, so a slot is the key and the
// value alone (16 bytes, at most two thirds full, where a tagged slot takes
// 24 at most half full): a table sized for every record of a large list.
template <class V>
class KeyedSlots {
 public:
  void size_for(std::size_t count) {
    std::size_t cap = 16;
    while (cap * 2 < count * 3) cap *= 2;
    slots_.assign(cap, Slot{});
    mask_ = cap - 1;
  }
  bool sized() const { return !slots_.empty(); }
  // At most the count sized for, each key once.
  void insert(std::uint64_t key, V value) {
    std::size_t i = start(key);
    while (slots_[i].key != 0) i = (i + 1) & mask_;
    slots_[i] = Slot{key, value};
  }
  const V* find(std::uint64_t key) const {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = start(key);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.key == key) return &s.value;
      if (s.key == 0) return nullptr;
    }
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    [[no_unique_address]] V value{};
  };
  std::size_t start(std::uint64_t key) const { return core::table::mix(key) & mask_; }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

}  // namespace detail

// A reader makes its identities' texts side by side, in about the order it
// reads them, and references to them mostly come in that order too. So the
// numbers are kept in a run of words per block of texts, one word per text:
// a run of lookups walks a few runs, where a hash of the text's handle
// would scatter it over a whole table. The blocks' runs are found through a
// small table. Once the runs hold a budget of words (the entered texts lie
// thinly among others), the texts of further blocks go to a hashed table.
class LocalTextIndex {
 public:
  static constexpr std::uint32_t kNone = 0xffffffffU;

  // Room for `count` identities.
  void size_for(std::size_t count) {
    count_ = count;
    // Sixteen words an identity, and room for two blocks however few the
    // identities. The words are reserved, not yet touched.
    budget_blocks_ = count * 16 / kSlots + 2;
    std::size_t cap = 16;
    shift_ = 60;
    while (cap < budget_blocks_ * 2) cap *= 2, --shift_;
    chunks_.assign(cap, ChunkSlot{});
    blocks_.clear();
    blocks_.reserve(budget_blocks_ * kSlots);
  }
  // Enters the local text of `id` under `at`: each text once, at most the
  // count sized for. A moved-from identity holds no text and is not entered.
  void insert(const ComponentId& id, std::uint32_t at) {
    const ComponentId::TextHandle w = id.text_handle();
    if (!w.held()) return;
    ChunkSlot& c = chunks_[chunk_at(w.block)];
    if (c.chunk == w.block || (c.chunk == 0 && add_block(c, w.block))) {
      blocks_[std::size_t{c.block} * kSlots + w.slot] = at + 1;
      return;
    }
    // Sized on first need.
    if (!others_.sized()) others_.size_for(count_);
    others_.insert(w.key(), at);
  }
  // The number entered for the local text `id` holds, or kNone. An
  // identity of another type may hold the same text: the caller compares
  // the types.
  std::uint32_t find(const ComponentId& id) const {
    const ComponentId::TextHandle w = id.text_handle();
    if (!w.held()) return kNone;
    const ChunkSlot& c = chunks_[chunk_at(w.block)];
    if (c.chunk == w.block) return blocks_[std::size_t{c.block} * kSlots + w.slot] - 1;
    const std::uint32_t* at = others_.find(w.key());
    return at ? *at : kNone;
  }

 private:
  static constexpr std::size_t kSlots = ComponentId::kTextsPerBlock;

  struct ChunkSlot {
    std::uint64_t chunk = 0;
    std::uint32_t block = 0;
  };
  // Where block `chunk` is in the table of blocks, or the free slot where it
  // would go. Block numbers are consecutive more often than not: they are
  // hashed by one multiplication. Its own shape: on a core::table::FlatTable
  // (the one mixer) the network check cost +0.54 % instructions on a
  // 20,000-bus IIDM read and +0.25 % on RAWX node-breaker reads.
  std::size_t chunk_at(std::uint64_t chunk) const {
    const std::size_t mask = chunks_.size() - 1;
    std::size_t i = (chunk * core::table::kGolden) >> shift_;
    while (chunks_[i].chunk != chunk && chunks_[i].chunk != 0) i = (i + 1) & mask;
    return i;
  }
  // Gives `chunk` a block in the free slot `c`, unless the budget is spent.
  [[gnu::noinline]] bool add_block(ChunkSlot& c, std::uint64_t chunk) {
    const std::size_t used = blocks_.size() / kSlots;
    if (used == budget_blocks_) return false;
    c = ChunkSlot{chunk, static_cast<std::uint32_t>(used)};
    blocks_.resize(blocks_.size() + kSlots, 0);
    return true;
  }

  // Open addressing, at most half full.
  std::vector<ChunkSlot> chunks_;
  int shift_ = 60;
  // Number + 1 by text slot, kSlots words per block; 0 for none.
  std::vector<std::uint32_t> blocks_;
  std::size_t budget_blocks_ = 0;
  detail::KeyedSlots<std::uint32_t> others_;
  std::size_t count_ = 0;
};

}  // namespace kelvane::tx::network
