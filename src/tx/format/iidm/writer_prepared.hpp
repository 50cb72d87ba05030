// The XIIDM writer's view of one document: the hierarchy it writes (the
// network's own or one derived from the buses) and the indexes through which
// every element writer finds what belongs inside the element it writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "tx/format/iidm/shared.hpp"
#include "tx/network/component_id.hpp"
#include "tx/network/detailed.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"
#include "tx/network/validate_tables.hpp"

namespace kelvane::tx::format::xiidm {

using network::ComponentId;
template <class V>
using IdMap = std::unordered_map<ComponentId, V, network::ComponentIdHash>;
using IdSet = std::unordered_set<ComponentId, network::ComponentIdHash>;
// An identity's hash, inline: the local id's bytes (up to 16 read as two
// words, longer ones through the library hash) mixed with the type's
// length (a long type's bytes live apart from the identity; the types of
// one table's keys are mostly the same anyway).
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
inline std::uint64_t held_id_hash(const ComponentId& id) noexcept {
  return network::validate_tables::mix64(text_words(id.local_id()) ^
                                         id.component_type().size() * 0xc2b2ae3d27d4eb4fULL);
}

// Keys: texts (borrowed).
struct TextTraits {
  using Key = std::string_view;
  static std::uint64_t hash(Key k) noexcept {
    return network::validate_tables::mix64(text_words(k));
  }
  static bool equal(Key a, Key b) noexcept { return a == b; }
};

// Keys: identities, hashed inline and compared local id first (types are
// few and mostly equal).
struct HeldIdTraits {
  using Key = const ComponentId*;
  static std::uint64_t hash(Key k) noexcept { return held_id_hash(*k); }
  static bool equal(Key a, Key b) noexcept {
    return a == b ||
           (a->local_id() == b->local_id() && a->component_type() == b->component_type());
  }
};

// Keyed by identities the hierarchy holds (borrowed: the hierarchy outlives
// the indexes); any identity may be looked up.
template <class V>
using HeldIdMap = network::validate_tables::FlatTable<HeldIdTraits, V>;
template <class V>
struct HeldLookup : HeldIdMap<V> {
  const V* get(const ComponentId& id) const { return this->find(&id); }
  bool count(const ComponentId& id) const { return this->contains(&id); }
  bool empty() const { return this->size() == 0; }
};
using HeldIdSet = HeldLookup<network::validate_tables::NoValue>;

// Keys: a voltage level's position and a bus number.
struct LevelBusTraits {
  using Key = std::pair<std::size_t, network::BusNumber>;
  static std::uint64_t hash(const Key& k) noexcept {
    return network::validate_tables::mix64(k.second * 0x9e3779b97f4a7c15ULL ^ k.first);
  }
  static bool equal(const Key& a, const Key& b) noexcept { return a == b; }
};

// The records written inside one voltage level, in the order of their lists.
struct VoltageLevelContent {
  std::vector<const network::BusBreakerBus*> buses;
  std::vector<const network::CalculatedBus*> calculated;
  std::vector<const network::BusbarSection*> busbars;
  std::vector<const network::TopologySwitch*> switches;
  std::vector<const network::InternalConnection*> internal;
  // Positions in the network's tables.
  std::vector<std::size_t> loads, generators, storage, shunts, svcs;
  std::vector<const network::BoundaryLine*> boundary_lines;
  std::vector<const network::VoltageSourceConverter*> vscs;
  std::vector<const network::LineCommutatedConverter*> lccs;
  // (position in the HVDC table, side 1 or 2).
  std::vector<std::pair<std::size_t, int>> hvdc_sides;
};

// Whether a metadata record states anything at all.
inline bool states_anything(const network::ComponentMetadata& m) {
  return m.name || m.equipment_container || !m.aliases.empty() || !m.external_identifiers.empty() ||
         !m.properties.empty() || m.fictitious;
}

struct Prepared {
  static constexpr std::size_t kNoLevel = static_cast<std::size_t>(-1);
  const network::DetailedConnectivity* hierarchy = nullptr;
  bool retained = false;
  double base_mva = 100.0;

  HeldLookup<std::uint8_t> omitted;  // bit per omitted field kind
  // The last metadata record of each component; null when it states
  // nothing.
  HeldLookup<const network::ComponentMetadata*> metadata;
  // Shunts that have a metadata record, empty or not.
  HeldIdSet shunts_with_metadata;
  // An equipment's terminals by side, with the position of each one's
  // voltage level in the list (npos when the list has no such level).
  struct TerminalSlots {
    std::array<const network::Terminal*, 3> at{};
    std::array<std::size_t, 3> level{};
  };
  // Keyed by equipment: a position in `terminal_slots` (small slots keep
  // the table compact).
  HeldIdMap<std::uint32_t> terminals;
  std::vector<TerminalSlots> terminal_slots;
  // The position of a voltage level in the list, remembering the last one
  // asked for: records of one level mostly come together.
  std::optional<std::size_t> level_index(const ComponentId& vl) const {
    // Local ids differ sooner than types: compared first.
    if (last_level_ && last_level_->local_id() == vl.local_id() &&
        last_level_->component_type() == vl.component_type()) {
      return last_level_index_;
    }
    const auto* index = vl_index.find(&vl);
    if (!index) return std::nullopt;
    last_level_ = &hierarchy->voltage_levels[*index].component;  // outlives the indexes
    last_level_index_ = *index;
    return *index;
  }
  mutable const ComponentId* last_level_ = nullptr;
  mutable std::size_t last_level_index_ = 0;
  HeldIdMap<std::int32_t> node_numbers;
  HeldIdMap<std::size_t> vl_index;  // voltage level -> position in the list
  network::validate_tables::BusMap<std::size_t> bus_pos;
  // Bus number -> the first voltage level listing it.
  network::validate_tables::BusMap<std::size_t> vl_of_bus;
  // (voltage level, bus) pairs the retained levels list.
  network::validate_tables::FlatTable<LevelBusTraits> listed;
  HeldLookup<std::vector<std::size_t>> vls_by_substation;
  std::vector<VoltageLevelContent> content;  // parallel to voltage_levels
  // Bus number -> bus-breaker bus or connectivity node standing for it in
  // the voltage level that holds the bus.
  std::unordered_map<network::BusNumber, const network::BusBreakerBus*> bus_breaker_bus_of;
  std::unordered_map<network::BusNumber, const network::ConnectivityNode*> node_of;
  HeldLookup<std::vector<std::size_t>> transformers_by_substation, transformers_3w_by_substation;
  // By position in the branch and three-winding tables.
  std::vector<bool> transformer_in_substation, transformer_3w_in_substation;
  HeldLookup<std::array<std::vector<const network::TapChanger*>, 3>> tap_changers;
  HeldLookup<std::vector<const network::OperationalLimitGroup*>> limit_groups;
  HeldLookup<const network::EquipmentReactiveLimits*> reactive_limits;
  HeldIdSet with_flows, tie_line_branches, boundary_loads, boundary_generators;
  // Records that no voltage level holds, by table ("load", ...) and uid.
  std::vector<std::pair<std::string, std::string>> unplaced;
  // HVDC lines one of whose stations no voltage level holds.
  std::vector<bool> hvdc_unplaced;
  // Local ids of the converter stations some voltage level writes.
  std::unordered_set<std::string> stations_placed;

  const network::ComponentMetadata* metadata_of(const ComponentId& id) const {
    if (metadata.empty()) return nullptr;
    const auto* found = metadata.get(id);
    return found ? *found : nullptr;
  }
  const network::Terminal* terminal_of(const ComponentId& id, int side) const {
    return terminal_at(id, side).first;
  }
  // The terminal of one side and the position of its voltage level.
  std::pair<const network::Terminal*, std::size_t> terminal_at(const ComponentId& id,
                                                              int side) const {
    if (side < 1 || side > 3) return {nullptr, 0};
    return terminal_at(slots_of(id), side);
  }
  // An equipment's terminals (null: none), looked up once for all sides.
  const TerminalSlots* slots_of(const ComponentId& id) const {
    if (terminals.size() == 0) return nullptr;
    const auto* found = terminals.find(&id);
    return found ? &terminal_slots[*found] : nullptr;
  }
  static std::pair<const network::Terminal*, std::size_t> terminal_at(const TerminalSlots* slots,
                                                                     int side) {
    if (!slots || side < 1 || side > 3) return {nullptr, 0};
    const auto k = static_cast<std::size_t>(side - 1);
    return {slots->at[k], slots->level[k]};
  }
  std::optional<std::int32_t> node_number_of(const ComponentId& id) const {
    const auto* found = node_numbers.find(&id);
    if (!found) return std::nullopt;
    return *found;
  }
  bool lists(std::size_t vl, network::BusNumber bus) const {
    if (!retained) {
      const auto* home = vl_of_bus.find(bus);
      return home && *home == vl;
    }
    return listed.contains({vl, bus});
  }
  // The voltage level of one end of an equipment: its terminal's level when
  // that level holds the bus, else the first level listing the bus.
  std::optional<std::size_t> level_of_end(const ComponentId& id, int side,
                                          network::BusNumber bus) const {
    return level_of_end(terminal_at(id, side), bus);
  }
  // The same for a terminal found by `terminal_at`.
  std::optional<std::size_t> level_of_end(std::pair<const network::Terminal*, std::size_t> end,
                                          network::BusNumber bus) const {
    if (end.first && end.second != kNoLevel && lists(end.second, bus)) return end.second;
    const auto* home = vl_of_bus.find(bus);
    if (!home) return std::nullopt;
    return *home;
  }
  // The omitted field kinds of a component, one bit each.
  std::uint8_t omitted_bits(const ComponentId& id) const {
    if (omitted.empty()) return 0;
    const auto* found = omitted.get(id);
    return found ? *found : 0;
  }
  static bool has_bit(std::uint8_t bits, network::OmittedFieldName field) {
    return (bits >> static_cast<unsigned>(field)) & 1u;
  }
  bool is_omitted(const ComponentId& id, network::OmittedFieldName field) const {
    return has_bit(omitted_bits(id), field);
  }
};

// A number's text with NaN and the infinities by name, for messages.
std::string message_number(double v);

// Builds the indexes over the network and the hierarchy in use. Fails on a
// node number repeated within one voltage level or when no number is left.
TxResult<Prepared> prepare_emission(const network::BalancedNetwork& net,
                                    const network::DetailedConnectivity& hierarchy, bool retained);

// A hierarchy derived from the buses: one substation, one bus-breaker
// voltage level per group of buses that switches join, one bus per bus.
// Equipment terminals are not listed: each record stands on its own bus.
TxResult<network::DetailedConnectivity> derive_hierarchy(
    const network::BalancedNetwork& net, std::vector<core::diagnostic::Diagnostic>& notes);

// Joins the substations that transformers connect; nothing when none needs
// joining.
std::optional<network::DetailedConnectivity> merge_transformer_substations(
    const network::BalancedNetwork& net, const network::DetailedConnectivity& hierarchy,
    std::vector<core::diagnostic::Diagnostic>& notes);

// Reports what the retained hierarchy holds that XIIDM has no place for;
// refuses DC records whose removal would change connectivity.
std::optional<TxError> summarize_dropped_fields(const network::DetailedConnectivity& hierarchy,
                                                std::vector<core::diagnostic::Diagnostic>& notes);

// Checks that the steps of a tap changer take consecutive positions from
// its low position; returns them in position order.
TxResult<std::vector<const network::TapChangerStep*>> tap_step_positions(
    const network::TapChanger& tc);

// Whether a branch is written as a transformer: a tap or a shift other
// than 0 (NaN counts).
inline bool is_transformer(const network::Branch& br) {
  return !(br.tap == 0.0) || !(br.shift == 0.0);
}

// A writing failure of the XIIDM target.
inline TxError emit_error(std::string message) {
  return TxError::emit(std::string(kLabel), std::move(message));
}

}  // namespace kelvane::tx::format::xiidm
