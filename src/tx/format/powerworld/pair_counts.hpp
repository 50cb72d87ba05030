// How many times each ordered pair of bus numbers has been counted: an open
// addressing table, one probe per count in the common case. Its own shape
// rather than a core::table::FlatMap: a count of 0 marks a free slot, so a
// slot is 24 bytes where a tagged one takes 32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/memory/prefetch.hpp"
#include "core/table/hash.hpp"

namespace kelvane::tx::format::powerworld {

class PairCounts {
 public:
  // Room for `pairs` distinct pairs without growing, so that `prefetch`
  // addresses stay valid while they are counted.
  void reserve(std::size_t pairs) {
    std::size_t size = 64;
    while (size < 2 * (pairs + 1)) size *= 2;
    if (size > slots_.size()) grow_to(size);
  }

  // Asks for the slot of the pair ahead of counting it: the table is far
  // larger than the caches, and consecutive pairs land in random slots.
  // Inlined by force: as a call without effects it would be dropped.
  [[gnu::always_inline]] void prefetch(std::uint64_t a, std::uint64_t b) const {
    if (!slots_.empty())
      core::memory::prefetch_read(slots_.data() + (hash(a, b) & (slots_.size() - 1)));
  }

  // Counts the pair once more and gives its count.
  std::uint64_t bump(std::uint64_t a, std::uint64_t b) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    Slot& s = slot(a, b, slots_);
    if (s.count == 0) {
      s.a = a;
      s.b = b;
      ++used_;
    }
    return ++s.count;
  }

 private:
  struct Slot {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::uint64_t count = 0;  // 0: empty
  };
  static std::size_t hash(std::uint64_t a, std::uint64_t b) {
    return static_cast<std::size_t>(core::table::mix(a * core::table::kGolden ^ b));
  }
  static Slot& slot(std::uint64_t a, std::uint64_t b, std::vector<Slot>& slots) {
    const std::size_t mask = slots.size() - 1;
    std::size_t i = hash(a, b) & mask;
    while (slots[i].count != 0 && (slots[i].a != a || slots[i].b != b)) i = (i + 1) & mask;
    return slots[i];
  }
  void grow() { grow_to(slots_.empty() ? 64 : slots_.size() * 2); }
  void grow_to(std::size_t size) {
    std::vector<Slot> bigger(size);
    for (const Slot& s : slots_)
      if (s.count != 0) slot(s.a, s.b, bigger) = s;
    slots_ = std::move(bigger);
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace kelvane::tx::format::powerworld
