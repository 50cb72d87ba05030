#pragma once
// Closed switches merged away: the buses each closed switch joins become one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/memory/prefetch.hpp"
#include "core/table/flat_table.hpp"
#include "tx/network/network.hpp"

namespace kelvane::tx::network {

struct SwitchMerge {
  BalancedNetwork network;
  std::size_t closed = 0;             // closed switches between two listed buses
  std::vector<BusNumber> merged;      // the buses written as another, in table order
};

// The position of a bus number the bus table does not list.
inline constexpr std::size_t kUnlisted = static_cast<std::size_t>(-1);

// Each bus number's table position (the first, for a number listed twice,
// or the last when asked):
// a table by number when the numbers are dense enough; pages of such tables
// by the number's high bits when the numbers come in dense runs (as in
// networks made of numbered regions), so that numbers close together are
// looked up in memory close together; else a hash table.
class BusPositions {
 public:
  // Which position a number listed more than once has.
  enum class Repeats { first, last };

  BusPositions() = default;
  explicit BusPositions(const std::vector<Bus>& buses, Repeats repeats = Repeats::first);
  // The same of bus numbers kept apart from their records, by position.
  explicit BusPositions(const std::vector<BusNumber>& ids, Repeats repeats = Repeats::first);

  // The position of bus number `id`, or null for an unlisted number
  // (inlined: writers ask once per record end).
  [[gnu::always_inline]] const std::size_t* find(BusNumber id) const {
    if (!dense_.empty())
      return id < dense_.size() && dense_[id] != kUnlisted ? &dense_[id] : nullptr;
    if (!pages_.empty()) {
      const std::size_t* at = paged(id);
      return at && *at != kUnlisted ? at : nullptr;
    }
    return sparse_.find(id);
  }
  bool contains(BusNumber id) const { return find(id) != nullptr; }
  // Fetches what find(id) reads first (a hint). Inlined: a call of no
  // other effect that g++ 12 does not inline early is dropped.
  [[gnu::always_inline]] void prefetch(BusNumber id) const {
    if (!dense_.empty()) {
      if (id < dense_.size()) core::memory::prefetch_read(&dense_[id]);
    } else if (!pages_.empty()) {
      if (const std::size_t* at = paged(id)) core::memory::prefetch_read(at);
    } else {
      sparse_.prefetch(sparse_.hash_of(id));
    }
  }

 private:
  // Sets the positions of the n numbers id_at(0) to id_at(n - 1).
  template <class IdAt>
  void build(std::size_t n, IdAt id_at, Repeats repeats);

  static constexpr unsigned kPageBits = 9;
  static constexpr std::size_t kPage = std::size_t{1} << kPageBits;
  static constexpr std::uint32_t kNoPage = static_cast<std::uint32_t>(-1);
  // The slot of `id` in its page, or null when no listed number shares it.
  const std::size_t* paged(BusNumber id) const {
    const BusNumber page = id >> kPageBits;
    if (page >= page_of_.size() || page_of_[page] == kNoPage) return nullptr;
    return &pages_[std::size_t{page_of_[page]} * kPage + (id & (kPage - 1))];
  }

  std::vector<std::size_t> dense_;  // by number, when the numbers are dense
  std::vector<std::uint32_t> page_of_;  // by the number's page: its place in pages_
  std::vector<std::size_t> pages_;      // the pages used, kPage positions each
  core::table::FlatMap<BusNumber, std::size_t> sparse_;
};
BusPositions bus_positions(const std::vector<Bus>& buses);

// The positions of each branch's from and to buses (kUnlisted for a number
// the table does not list): looked up once, each a few branches ahead of its
// use, for writers that pass over the branches by bus more than once.
struct BranchEnds {
  std::size_t from, to;
};
std::vector<BranchEnds> branch_end_positions(const std::vector<Branch>& branches,
                                             const BusPositions& pos);

// The groups of buses that closed switches join: `group[k]` is the table
// position of the first bus of bus k's group (k itself when no closed switch
// reaches it). `pos` gives each bus number's table position; a switch naming
// an unlisted bus joins nothing.
std::vector<std::size_t> closed_switch_groups(const std::vector<Bus>& buses,
                                              const std::vector<Switch>& switches,
                                              const BusPositions& pos);

// Returns `net` itself (nothing copied) when no closed switch joins two
// distinct listed buses; otherwise a copy in which the buses of each group
// that closed switches join are one bus, the first of the group in table
// order. That bus keeps its own record, with the strongest type of the group
// (reference over PV over PQ; isolated only when all are); every reference to
// a merged bus names it instead; the closed switches are gone and open ones
// stay. The input is never changed.
SwitchMerge merge_closed_switches(const BalancedNetwork& net);

}  // namespace kelvane::tx::network
