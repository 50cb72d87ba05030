#pragma once
// Lookup tables of the network checks: the library's flat tables, keys
// borrowed from the network (which outlives the check). Bus numbers hash as
// integers; identities by their own hash (ComponentId::hash).

#include <cstdint>
#include <string_view>

#include "core/table/flat_table.hpp"
#include "core/table/hash.hpp"

#include "tx/network/component_id.hpp"
#include "tx/network/records.hpp"

namespace kelvane::tx::network::validate_tables {

using core::table::mix;
using core::table::NoValue;

inline std::uint64_t id_hash(const ComponentId& id) noexcept {
  return id.hash();
}

// Keys: bus numbers.
struct BusTraits {
  using Key = BusNumber;
  static std::uint64_t hash(Key k) noexcept { return mix(k); }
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
    return id_hash(*k.equipment) ^ mix(k.terminal + 1);
  }
  static bool equal(Key a, Key b) noexcept {
    return a.terminal == b.terminal && IdTraits::equal(a.equipment, b.equipment);
  }
};

using core::table::FlatTable;

using IdSet = FlatTable<IdTraits>;
template <class V>
using IdMap = FlatTable<IdTraits, V>;
using BusSet = FlatTable<BusTraits>;
template <class V>
using BusMap = FlatTable<BusTraits, V>;
using TerminalSet = FlatTable<TerminalTraits>;

}  // namespace kelvane::tx::network::validate_tables
