#pragma once
// Per-bus and per-bus-pair identifier allocation of the PSS/E and PSLF
// writers, and the PSS/E bus and node pair a regulating terminal is written as.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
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
    return (held_ && first_ == id) || (rest_ != nullptr && rest_->contains(id));
  }
  // True when the identifier was not taken yet.
  bool insert(std::string_view id) {
    if (!held_) {
      first_ = id;
      held_ = true;
      return true;
    }
    if (first_ == id) return false;
    if (rest_ == nullptr) rest_ = std::make_unique<std::set<std::string, std::less<>>>();
    return rest_->emplace(id).second;
  }
  // The first of "1", "2", "3", ... not taken; not recorded.
  std::string first_free();
  // first_free(), recorded.
  std::string take_first_free();

 private:
  // The first identifier given, held apart: most keys are given one, and
  // the others' set is made only for a key given more (a registry holds
  // one per key, so it stays small).
  std::string first_;
  bool held_ = false;
  std::unique_ptr<std::set<std::string, std::less<>>> rest_;
};

// The identifiers already given out, per key (looked up, never walked).
// One registry serves one writing pass. While the keys come in ascending
// order (records sorted by bus, as most cases hold them), a key is new
// exactly when it is above the last one, and no index is made; the first
// key that comes out of order indexes every key met so far, and the lookups
// go through that index from then on. The index holds positions in a list
// of the keys' identifiers, so that growing it moves words, not sets.
// A pass whose keys come in no order may tell them ahead (`expect`): they
// are indexed at once, and its lookups then read where each key's
// identifiers lie in order instead of probing the index at random.
template <class Key>
class IdRegistry {
 public:
  // Room for the identifiers of `keys` keys, so that a pass over a table
  // neither moves them nor grows an index as it goes.
  void reserve(std::size_t keys) {
    ids_.reserve(keys);
    if (indexed_)
      index_.reserve(keys);
    else
      keys_.reserve(keys);
    room_ = keys;
  }
  // The keys of the lookups to come, in the order they come. Keys in
  // ascending order need nothing. Others are indexed now, in one pass that
  // fetches each key's slot a few keys ahead, each new key given its (empty)
  // identifiers; each expected lookup then finds its key's place in the
  // list of expected keys, read in order. A lookup of any other key, or out
  // of that order, is found by the index.
  void expect(std::vector<Key> keys) {
    const bool ascending = !indexed_ && std::is_sorted(keys.begin(), keys.end()) &&
                           std::adjacent_find(keys.begin(), keys.end()) == keys.end() &&
                           (keys.empty() || keys_.empty() || keys_.back() < keys.front());
    if (ascending) return;
    if (!indexed_) make_index();
    index_.reserve(index_.size() + keys.size());
    expected_.clear();
    expected_.reserve(keys.size());
    next_expected_ = 0;
    constexpr std::size_t kAhead = 16;
    using Traits = core::table::HashTraits<Key>;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i + kAhead < keys.size()) index_.prefetch(Traits::hash(keys[i + kAhead]));
      const auto [at, fresh] =
          index_.try_emplace(keys[i], static_cast<std::uint32_t>(ids_.size()));
      if (fresh) ids_.emplace_back();
      expected_.push_back(Expected{keys[i], *at});
    }
  }
  // The identifiers of `key`, made from `taken` when the key is new (then
  // `second`; an expected key's are made empty by `expect`); valid until
  // the next key is added.
  std::pair<TakenIds*, bool> try_emplace(const Key& key, TakenIds taken = {}) {
    if (next_expected_ < expected_.size() && expected_[next_expected_].key == key)
      return {&ids_[expected_[next_expected_++].at], false};
    if (!indexed_) {
      if (keys_.empty() || keys_.back() < key) {
        keys_.push_back(key);
        ids_.push_back(std::move(taken));
        return {&ids_.back(), true};
      }
      if (keys_.back() == key) return {&ids_.back(), false};
      make_index();
    }
    const auto [at, fresh] = index_.try_emplace(key, static_cast<std::uint32_t>(ids_.size()));
    if (fresh) ids_.push_back(std::move(taken));
    return {&ids_[*at], fresh};
  }

 private:
  struct Expected {
    Key key;
    std::uint32_t at;  // in ids_
  };
  void make_index() {
    indexed_ = true;
    index_.reserve(std::max(room_, keys_.size()));
    for (std::size_t i = 0; i < keys_.size(); ++i)
      index_.try_emplace(keys_[i], static_cast<std::uint32_t>(i));
    std::vector<Key>().swap(keys_);
  }

  // The keys met, in ascending order, until an index is made.
  std::vector<Key> keys_;
  bool indexed_ = false;
  std::size_t room_ = 0;
  core::table::FlatMap<Key, std::uint32_t> index_;
  std::vector<TakenIds> ids_;
  // The expected keys (see `expect`) and the next one to come.
  std::vector<Expected> expected_;
  std::size_t next_expected_ = 0;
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
