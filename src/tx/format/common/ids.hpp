#pragma once
// Per-bus and per-bus-pair identifier allocation of the PSS/E and PSLF
// writers, and the PSS/E bus and node pair a regulating terminal is written as.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/table/flat_table.hpp"
#include "tx/collect/findings.hpp"
#include "tx/network/network.hpp"

namespace kelvane::tx::format {

using network::BusNumber;
using BusPair = std::pair<BusNumber, BusNumber>;

// The identifiers already given out at one key, and a cursor below which
// every ordinal "1", "2", ... is among them. Identifiers are only ever
// added, so the first free ordinal never lies below the cursor and the
// search for it resumes there: repeated allocations at one key cost their
// number, not its square.
struct TakenIds {
  std::uint64_t free_from = 1;

  TakenIds() = default;
  TakenIds(std::initializer_list<std::string> taken) {
    for (const std::string& id : taken) insert(id);
  }
  bool contains(std::string_view id) const {
    return (held_ && first_ == id) || (!rest_.empty() && rest_.contains(id));
  }
  // True when the identifier was not taken yet.
  bool insert(std::string_view id) {
    if (!held_) {
      first_ = id;
      held_ = true;
      return true;
    }
    return first_ != id && rest_.emplace(id).second;
  }
  // The first of "1", "2", "3", ... not taken; not recorded.
  std::string first_free();
  // first_free(), recorded.
  std::string take_first_free();

 private:
  // The first identifier given, held apart: most keys are given one.
  std::string first_;
  bool held_ = false;
  std::set<std::string, std::less<>> rest_;
};

// The identifiers already given out, per key (looked up, never walked).
// One registry serves one writing pass. The table holds positions in a list
// of the keys' identifiers, so that growing it moves words, not sets.
template <class Key>
class IdRegistry {
 public:
  // Room for the identifiers of `keys` keys, so that a pass over a table
  // neither moves them nor grows the index as it goes.
  void reserve(std::size_t keys) {
    ids_.reserve(keys);
    index_.reserve(keys);
  }
  // The identifiers of `key`, made from `taken` when the key is new (then
  // `second`); valid until the next key is added.
  std::pair<TakenIds*, bool> try_emplace(const Key& key, TakenIds taken = {}) {
    const auto [at, fresh] = index_.try_emplace(key, static_cast<std::uint32_t>(ids_.size()));
    if (fresh) ids_.push_back(std::move(taken));
    return {&ids_[*at], fresh};
  }

 private:
  core::table::FlatMap<Key, std::uint32_t> index_;
  std::vector<TakenIds> ids_;
};
using BusIdRegistry = IdRegistry<BusNumber>;
using PairIdRegistry = IdRegistry<BusPair>;

// The preferred text when it is not taken at the key, else the first of
// "1", "2", "3", ... that is free; the result is recorded at the key.
std::string allocate_unique_id(BusIdRegistry& registry, BusNumber key,
                               std::optional<std::string_view> preferred);
std::string allocate_unique_pair_id(PairIdRegistry& registry, BusPair key,
                                    std::optional<std::string_view> preferred);

// The identifier of a machine, load or shunt at a bus: the name with CR,
// LF, apostrophe and slash made blanks (counted in `altered`), kept as it
// stands when its trimmed form is free at the bus, else an allocated one.
std::string bus_equipment_id(BusIdRegistry& registry, BusNumber key,
                             std::optional<std::string_view> name, std::size_t& altered);
// The same for a circuit between two buses (an ordered pair).
std::string branch_circuit_id(PairIdRegistry& registry, BusPair key,
                              std::optional<std::string_view> name, std::size_t& altered);

struct BusNode {
  BusNumber bus = 0;
  std::int32_t node = 0;
  bool operator==(const BusNode&) const = default;
};

}  // namespace kelvane::tx::format
