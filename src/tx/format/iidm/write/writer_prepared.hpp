// The XIIDM writer's view of one document: the hierarchy it writes (the
// network's own or one derived from the buses) and the indexes through which
// every element writer finds what belongs inside the element it writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "core/table/text_hasher.hpp"
#include "tx/format/iidm/by_level.hpp"
#include "tx/format/iidm/shared.hpp"
#include "tx/network/component_id.hpp"
#include "tx/network/detailed.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"
#include "core/table/flat_table.hpp"
#include "core/table/hash.hpp"
#include "tx/network/validate_tables.hpp"

namespace kelvane::tx::format::iidm {

using network::ComponentId;

// A note of the XIIDM writer's family.
inline void push_xiidm_note(std::vector<core::diagnostic::Diagnostic>& notes,
                            core::diagnostic::WriterKind kind, const std::string& message) {
  notes.push_back(core::diagnostic::Diagnostic::from_entry(
      core::diagnostic::codes::EMIT_XIIDM_FAMILY[kind], message));
}

// Appends `item` to a list of items joined by ", ".
inline void comma_append(std::string& list, std::string_view item) {
  if (!list.empty()) list += ", ";
  list += item;
}
// The items joined by ", ".
inline std::string comma_list(const std::vector<std::string>& items) {
  std::string list;
  for (const auto& item : items) comma_append(list, item);
  return list;
}
// The first names of a tally of `count`, joined by ", ", with ", ..." when
// the tally holds more.
inline std::string tally_samples(const std::vector<std::string>& samples, std::size_t count) {
  std::string text = comma_list(samples);
  if (count > samples.size()) text += ", ...";
  return text;
}

// What one record states that XIIDM has no place for, phrase by phrase,
// noted as "<subject> has no XIIDM 1.17 representation for: <phrases>".
class Unrepresented {
 public:
  void add(bool stated, std::string_view what) {
    if (stated) comma_append(list_, what);
  }
  void note(std::vector<core::diagnostic::Diagnostic>& notes, const std::string& subject) const {
    if (list_.empty()) return;
    push_xiidm_note(notes, core::diagnostic::WriterKind::FieldDropped,
                    subject + " has no XIIDM 1.17 representation for: " + list_);
  }

 private:
  std::string list_;
};

// The identity of a component the writer makes, of parts that are never
// empty, NUL-free and short.
inline ComponentId fixed_id(std::string_view type, std::string_view local) {
  return *ComponentId::checked(type, local);
}
template <class V>
using IdMap = std::unordered_map<ComponentId, V, network::ComponentIdHash>;
using IdSet = std::unordered_set<ComponentId, network::ComponentIdHash>;
// The writer's tables are the library's flat tables, each keyed as below.
// An identity's hash, inline: the local id's words mixed with the type's
// length (a long type's bytes live apart from the identity; the types of
// one table's keys are mostly the same anyway).
using core::table::fold_text;
inline std::uint64_t held_id_hash(const ComponentId& id) noexcept {
  return core::table::mix(fold_text(id.local_id()) ^
                          id.component_type().size() * 0xc2b2ae3d27d4eb4fULL);
}

// Keys: texts (borrowed).
struct TextTraits {
  using Key = std::string_view;
  static std::uint64_t hash(Key k) noexcept { return core::table::mix(fold_text(k)); }
  static bool equal(Key a, Key b) noexcept { return same_text(a, b); }
};

// Whether two identities are equal: copies of one identity are told equal,
// and two texts of one interning scope apart, without reading them; else
// compared local id first (local ids differ sooner; types are few and
// mostly equal).
[[gnu::always_inline]] inline bool same_id(const ComponentId& a, const ComponentId& b) noexcept {
  if (a.shared_mark() == b.shared_mark()) return true;
  if (a.interned_apart(b)) return false;
  return same_text(a.local_id(), b.local_id()) &&
         same_text(a.component_type(), b.component_type());
}

// Keys: identities, hashed inline.
struct HeldIdTraits {
  using Key = const ComponentId*;
  static std::uint64_t hash(Key k) noexcept { return held_id_hash(*k); }
  static bool equal(Key a, Key b) noexcept { return a == b || same_id(*a, *b); }
};

// Keyed by identities the hierarchy holds (borrowed: the hierarchy outlives
// the indexes); any identity may be looked up.
template <class V>
using HeldIdMap = core::table::FlatTable<HeldIdTraits, V>;
template <class V>
struct HeldLookup : HeldIdMap<V> {
  const V* get(const ComponentId& id) const { return this->find(&id); }
  bool count(const ComponentId& id) const { return this->contains(&id); }
  bool empty() const { return this->size() == 0; }
};
using HeldIdSet = HeldLookup<core::table::NoValue>;

// Keys: a voltage level's position and a bus number.
struct LevelBusTraits {
  using Key = std::pair<std::size_t, network::BusNumber>;
  static std::uint64_t hash(const Key& k) noexcept {
    return core::table::mix(k.second * core::table::kGolden ^ k.first);
  }
  static bool equal(const Key& a, const Key& b) noexcept { return a == b; }
};

// Voltage levels by identity (the last of the list with an identity).
// Records name a few levels in turn (an equipment's ends, the levels of one
// substation): the last two found are kept, and the two after the last in
// the list are tried before the table (records of one kind often stand in
// every other level). The table holds a word a level, its identity read
// from the list.
class LevelLookup {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  LevelLookup() = default;
  explicit LevelLookup(const std::vector<network::VoltageLevel>& levels) : levels_(&levels) {
    if (levels.empty()) return;
    index_.size_for(levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const ComponentId& id = levels[i].component;
      index_.enter_or_replace(held_id_hash(id), static_cast<std::uint32_t>(i),
                              [&](std::uint32_t k) { return same_id(levels[k].component, id); });
    }
  }
  std::optional<std::size_t> find(const ComponentId& vl) const {
    const auto& levels = *levels_;
    for (std::size_t k = 0; k < 2; ++k) {
      const std::size_t i = recent_[k];
      if (i < levels.size() && same_id(levels[i].component, vl)) return i;
    }
    std::size_t found = recent_[0] + 1;
    if (!(found < levels.size() && same_id(levels[found].component, vl)) &&
        !(++found < levels.size() && same_id(levels[found].component, vl))) {
      const std::uint32_t at = index_.find(
          held_id_hash(vl), [&](std::uint32_t k) { return same_id(levels[k].component, vl); });
      if (at == core::table::RecordIndex::kNone) return std::nullopt;
      found = at;
    }
    recent_[1] = recent_[0];
    recent_[0] = found;
    return found;
  }

 private:
  const std::vector<network::VoltageLevel>* levels_ = nullptr;
  core::table::RecordIndex index_;
  mutable std::array<std::size_t, 2> recent_{kNone, kNone};
};

// Positions by bus number: a flat array over the numbers up to a bound
// (bus numbers are mostly dense), a hash table beyond it.
class BusPositions {
 public:
  // Flat room for the numbers up to `largest`.
  void reserve_flat(network::BusNumber largest) { flat_.assign(largest + 1, kAbsent); }
  std::pair<std::size_t*, bool> try_emplace(network::BusNumber bus, std::size_t value) {
    if (bus < flat_.size()) {
      std::size_t& at = flat_[bus];
      if (at != kAbsent) return {&at, false};
      at = value;
      ++flat_size_;
      return {&at, true};
    }
    return rest_.try_emplace(bus, value);
  }
  const std::size_t* find(network::BusNumber bus) const {
    if (bus < flat_.size()) return flat_[bus] == kAbsent ? nullptr : &flat_[bus];
    return rest_.find(bus);
  }
  std::size_t size() const { return flat_size_ + rest_.size(); }

 private:
  static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);
  std::vector<std::size_t> flat_;
  std::size_t flat_size_ = 0;
  network::validate_tables::BusMap<std::size_t> rest_;
};

// The records written inside one voltage level, in the order of their lists.
struct VoltageLevelContent {
  std::span<const network::BusBreakerBus* const> buses;
  std::span<const network::CalculatedBus* const> calculated;
  std::span<const network::BusbarSection* const> busbars;
  std::span<const network::TopologySwitch* const> switches;
  std::span<const network::InternalConnection* const> internal;
  // Positions in the network's tables.
  std::span<const std::size_t> loads, generators, storage, shunts, svcs;
  std::span<const network::BoundaryLine* const> boundary_lines;
  std::span<const network::VoltageSourceConverter* const> vscs;
  std::span<const network::LineCommutatedConverter* const> lccs;
  // (position in the HVDC table, side 1 or 2).
  std::span<const std::pair<std::size_t, int>> hvdc_sides;
};

// The records of every voltage level.
struct LevelContents {
  ByLevel<const network::BusBreakerBus*> buses;
  ByLevel<const network::CalculatedBus*> calculated;
  ByLevel<const network::BusbarSection*> busbars;
  ByLevel<const network::TopologySwitch*> switches;
  ByLevel<const network::InternalConnection*> internal;
  ByLevel<std::size_t> loads, generators, storage, shunts, svcs;
  ByLevel<const network::BoundaryLine*> boundary_lines;
  ByLevel<const network::VoltageSourceConverter*> vscs;
  ByLevel<const network::LineCommutatedConverter*> lccs;
  ByLevel<std::pair<std::size_t, int>> hvdc_sides;

  void group(std::size_t levels) {
    buses.group(levels);
    calculated.group(levels);
    busbars.group(levels);
    switches.group(levels);
    internal.group(levels);
    loads.group(levels);
    generators.group(levels);
    storage.group(levels);
    shunts.group(levels);
    svcs.group(levels);
    boundary_lines.group(levels);
    vscs.group(levels);
    lccs.group(levels);
    hvdc_sides.group(levels);
  }
  VoltageLevelContent operator[](std::size_t vl) const {
    return {buses.at(vl),          calculated.at(vl), busbars.at(vl), switches.at(vl),
            internal.at(vl),       loads.at(vl),      generators.at(vl), storage.at(vl),
            shunts.at(vl),         svcs.at(vl),       boundary_lines.at(vl), vscs.at(vl),
            lccs.at(vl),           hvdc_sides.at(vl)};
  }
};

// Whether a metadata record states anything at all.
inline bool states_anything(const network::ComponentMetadata& m) {
  return m.name || m.equipment_container || !m.aliases.empty() || !m.external_identifiers.empty() ||
         !m.properties.empty() || m.fictitious;
}

// The network tables whose records the writer plans one by one, by the
// component type of their identities.
enum class Table : std::uint8_t {
  load,
  generator,
  storage,
  shunt,
  svc,
  branch,
  transformer_3w
};
inline constexpr std::size_t kTables = 7;

// Whether `text` holds the `N - 1` bytes of `word` (its length checked by
// the caller).
template <std::size_t N>
inline bool holds(const char* text, const char (&word)[N]) noexcept {
  return std::memcmp(text, word, N - 1) == 0;
}

// The table a component type names, if the writer plans its records.
inline std::optional<Table> table_of_type(std::string_view type) {
  const char* t = type.data();
  switch (type.size()) {
    case 4:
      if (holds(t, "load")) return Table::load;
      break;
    case 5:
      if (holds(t, "shunt")) return Table::shunt;
      break;
    case 6:
      if (holds(t, "branch")) return Table::branch;
      break;
    case 7:
      if (holds(t, "storage")) return Table::storage;
      break;
    case 9:
      if (holds(t, "generator")) return Table::generator;
      break;
    case 14:
      if (holds(t, "transformer_3w")) return Table::transformer_3w;
      break;
    case 22:
      if (holds(t, "static_var_compensator")) return Table::svc;
      break;
    default:
      break;
  }
  return std::nullopt;
}

// What the writer needs of one record of a planned table, gathered by one
// walk of the hierarchy's tables, so that writing the record searches
// nothing.
struct RecordPlan {
  static constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
  enum Flag : std::uint8_t {
    kBoundaryLoad = 1,        // a boundary line's calculation load
    kBoundaryGenerator = 2,   // a boundary line's calculation generator
    kWithFlows = 4,           // a terminal of the record states flows
    kTieLine = 8,             // a tie line's calculation branch
    kShuntMetadata = 16,      // a metadata record names it, empty or not
    kBoundaryBranch = 32,     // an unpaired boundary line's calculation branch
    kPairedBoundary = 64,     // its boundary line is half of a tie line
  };
  // The component's metadata record, when it states anything.
  const network::ComponentMetadata* metadata = nullptr;
  // The first reactive limits record of the equipment.
  const network::EquipmentReactiveLimits* reactive = nullptr;
  std::uint32_t slots = kNone;   // position in `terminal_slots`
  std::uint32_t groups = kNone;  // position in `group_lists`
  std::uint32_t taps = kNone;    // position in `tap_lists`
  std::uint8_t omitted = 0;      // bit per omitted field kind
  std::uint8_t flags = 0;
  bool has(Flag f) const { return (flags & f) != 0; }
};

// The plans of one table's records, and its records by uid.
struct TablePlans {
  static constexpr std::uint32_t kNone = core::table::RecordIndex::kNone;
  std::vector<RecordPlan> plans;  // parallel to the table
  std::vector<std::string_view> uids;  // empty: no uid
  // The first record of each uid, a word a record (its uid read from
  // `uids`): a third of the room of a table holding the uids, for tables
  // as long as the network's loads and branches, live while it is written.
  core::table::RecordIndex by_uid;
  // Some uid names more than one record: every record of a uid shares the
  // first one's plan, and lookups skip the cursor.
  bool repeated = false;
  // The record after the last one found: hierarchy tables mostly list
  // records in table order.
  std::size_t cursor = 0;

  template <class Rows>
  void index(const Rows& rows) {
    plans.assign(rows.size(), RecordPlan{});
    uids.resize(rows.size());
    if (rows.size() == 0) return;
    by_uid.size_for(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!rows[i].uid) continue;
      const std::string_view uid = uids[i] = *rows[i].uid;
      const auto same = [&](std::uint32_t k) { return same_text(uids[k], uid); };
      if (by_uid.enter(TextTraits::hash(uid), static_cast<std::uint32_t>(i), same) != kNone)
        repeated = true;
    }
  }
  // The position of the first record with uid `local`, or kNone.
  std::uint32_t position(std::string_view local) const {
    return by_uid.find(TextTraits::hash(local),
                       [&](std::uint32_t k) { return same_text(uids[k], local); });
  }
  // The position of the record with uid `local`, if any.
  std::optional<std::size_t> find(std::string_view local) {
    if (!repeated) {
      // The same record again (its other terminals), else the next one.
      if (cursor > 0 && same_text(uids[cursor - 1], local)) return cursor - 1;
      if (cursor < uids.size() && same_text(uids[cursor], local)) return cursor++;
    }
    const std::uint32_t at = position(local);
    if (at == kNone) return std::nullopt;
    cursor = at + 1u;
    return at;
  }
  const RecordPlan* find_const(std::string_view local) const {
    const std::uint32_t at = position(local);
    return at == kNone ? nullptr : &plans[at];
  }
  // Gives records that repeat a uid the plan of its first record.
  void share_repeated() {
    if (!repeated) return;
    for (std::size_t i = 0; i < uids.size(); ++i) {
      if (uids[i].empty()) continue;
      const std::uint32_t first = position(uids[i]);
      if (first != i) plans[i] = plans[first];
    }
  }
};

// The positions of the hierarchy's connectivity nodes by identity, the
// first node of each: a word a node, its identity read from the node list
// (the one indexed, or a copy that keeps its nodes). A third of the room of
// a table holding the identities, for a list as long as a node-breaker
// network's nodes, live while it is written.
class NodePositions {
 public:
  static constexpr std::uint32_t kNone = core::table::RecordIndex::kNone;
  // Room for the `n` nodes of a list.
  void size_for(std::size_t n) {
    if (n != 0) index_.size_for(n);
  }
  // Enters node `i` of `nodes` unless a node before it has its identity.
  void enter(const std::vector<network::ConnectivityNode>& nodes, std::uint32_t i) {
    const ComponentId& id = nodes[i].component;
    index_.enter(held_id_hash(id), i,
                 [&](std::uint32_t k) { return same_id(nodes[k].component, id); });
  }
  // The position of the first node of `nodes` with identity `id`, or kNone.
  std::uint32_t find(const std::vector<network::ConnectivityNode>& nodes,
                     const ComponentId& id) const {
    return index_.find(held_id_hash(id),
                       [&](std::uint32_t k) { return same_id(nodes[k].component, id); });
  }

 private:
  core::table::RecordIndex index_;
};

// The position of a connectivity node in the hierarchy's list: the two
// nodes after the last one found are tried first (nodes are mostly named in
// list order), then the few before it, then the table.
inline std::optional<std::uint32_t> node_position(
    const std::vector<network::ConnectivityNode>& nodes, const NodePositions& positions,
    std::size_t& hint, const ComponentId& id) {
  // The nodes just after the last one found, then the few before it (the
  // nodes of one voltage level are named again and again, in any order).
  for (std::size_t k = hint; k < hint + 2 && k < nodes.size(); ++k) {
    if (same_id(nodes[k].component, id)) {
      hint = k + 1;
      return static_cast<std::uint32_t>(k);
    }
  }
  for (std::size_t k = std::min(hint, nodes.size()); k > 0 && k + 6 > hint; --k) {
    if (same_id(nodes[k - 1].component, id)) {
      hint = k;
      return static_cast<std::uint32_t>(k - 1);
    }
  }
  const std::uint32_t found = positions.find(nodes, id);
  if (found == NodePositions::kNone) return std::nullopt;
  hint = found + 1u;
  return found;
}

// The hierarchy's terminals and connectivity nodes read once, before any
// pass that needs them: each terminal's record, voltage level and node as
// positions, and what the later passes (the dropped-field summary, the
// joining of substations, the plans) ask of it, so that none of them reads
// a terminal or compares its identities again. Positions hold for any copy
// of the hierarchy that keeps its terminals, levels and nodes.
struct HierarchySurvey {
  static constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
  // Terminal kinds past the planned tables.
  static constexpr std::uint8_t kTransformer = kTables;  // "transformer" equipment
  static constexpr std::uint8_t kOther = kTables + 1;
  enum Flag : std::uint8_t {
    kFlows = 1,              // states active or reactive power
    kDisconnectedNode = 2,   // stands on a node and is not connected
    kIdentity = 4,           // states its own identity
  };
  struct TerminalRow {
    std::uint32_t record = kNone;  // position in its planned table
    std::uint32_t level = kNone;   // position in the voltage level list
    std::uint32_t node = kNone;    // position in the connectivity node list
    std::uint8_t kind = kOther;    // a `Table`, kTransformer or kOther
    std::uint8_t side = 0;         // the terminal number as stated
    std::uint8_t flags = 0;
  };
  // What the metadata records state, a bit each.
  enum Stating : std::uint8_t {
    kStatesAnything = 1,   // see `states_anything`
    kExternalIds = 2,      // external identifiers
    kContainer = 4,        // an equipment container
  };
  struct MetadataRow {
    std::uint32_t record = kNone;  // position in its planned table
    std::uint8_t kind = kOther;    // a `Table` or kOther
    std::uint8_t states = 0;
  };
  // The records of the planned tables, by uid.
  std::array<TablePlans, kTables> tables;
  LevelLookup levels;  // over the surveyed hierarchy's list
  std::vector<TerminalRow> terminals;  // parallel to the hierarchy's
  std::vector<MetadataRow> metadata;   // parallel to the hierarchy's
  NodePositions node_positions;  // connectivity node -> position
  // By node position: whether the dropped-field summary lists the node for
  // its identity alone (no number, or not the identity its number gives),
  // and the position of its voltage level in the list.
  std::vector<bool> node_named;
  std::vector<std::uint32_t> node_level;
};

// Reads the network's planned tables and the hierarchy's terminals and
// connectivity nodes once.
HierarchySurvey survey_hierarchy(const network::BalancedNetwork& net,
                                 const network::DetailedConnectivity& hierarchy);

struct Prepared {
  static constexpr std::size_t kNoLevel = static_cast<std::size_t>(-1);
  const network::DetailedConnectivity* hierarchy = nullptr;
  // The calculated buses of node-breaker levels whose hierarchy states
  // none, made from their nodes' calculation buses (a deque: the level
  // contents point into it).
  std::deque<network::CalculatedBus> made_calculated;
  std::vector<bool> made_calculated_level;  // by level position
  bool retained = false;
  double base_mva = 100.0;

  HeldLookup<std::uint8_t> omitted;  // bit per omitted field kind
  // The metadata record of each component outside the planned tables that
  // states something.
  HeldLookup<const network::ComponentMetadata*> metadata;
  // An equipment's terminals by side, with the position of each one's
  // voltage level in the list (npos when the list has no such level).
  struct TerminalSlots {
    std::array<const network::Terminal*, 3> at{};
    std::array<std::size_t, 3> level{};
    // The number of each terminal's node; a bit per side in `numbered`.
    std::array<std::int32_t, 3> node{};
    std::uint8_t numbered = 0;
    // The node of a side no terminal places, when it is not its bus's node
    // (a bit per side in `bare`).
    std::array<std::int32_t, 3> bare_node{};
    std::uint8_t bare = 0;
  };
  // One end: its terminal, the position of the terminal's voltage level and
  // the number of its node.
  struct End {
    const network::Terminal* terminal = nullptr;
    std::size_t level = 0;
    std::optional<std::int32_t> node{};
    std::optional<std::int32_t> bare_node{};
  };
  // Keyed by equipment: a position in `terminal_slots` (small slots keep
  // the table compact). Records of the planned tables find theirs through
  // their plans.
  HeldIdMap<std::uint32_t> terminals;
  std::vector<TerminalSlots> terminal_slots;
  // The plans of the planned tables' records, and the lists they point to.
  std::array<TablePlans, kTables> tables;
  std::vector<std::vector<const network::OperationalLimitGroup*>> group_lists;
  std::vector<std::array<std::vector<const network::TapChanger*>, 3>> tap_lists;
  const RecordPlan& plan(Table t, std::size_t row) const {
    return tables[static_cast<std::size_t>(t)].plans[row];
  }
  // The plan of the record a component names (preparation only).
  RecordPlan* join(Table t, const ComponentId& id) {
    auto& table = tables[static_cast<std::size_t>(t)];
    const auto row = table.find(id.local_id());
    return row ? &table.plans[*row] : nullptr;
  }
  // The plan of any component of a planned type; null when no record of
  // its table has its uid.
  const RecordPlan* plan_of(const ComponentId& id, Table t) const {
    return tables[static_cast<std::size_t>(t)].find_const(id.local_id());
  }
  // Whether a component is of a planned type, and then its plan (null:
  // no record has its uid).
  std::pair<bool, const RecordPlan*> planned(const ComponentId& id) const {
    const auto t = table_of_type(id.component_type());
    if (!t) return {false, nullptr};
    return {true, plan_of(id, *t)};
  }
  // The list at position `at`, made when the plan has none yet.
  template <class L>
  static L& list_at(std::uint32_t& at, std::vector<L>& lists) {
    if (at == RecordPlan::kNone) {
      at = static_cast<std::uint32_t>(lists.size());
      lists.emplace_back();
    }
    return lists[at];
  }
  // The position of a voltage level in the list (see `LevelLookup`).
  std::optional<std::size_t> level_index(const ComponentId& vl) const { return levels.find(vl); }
  // The positions of the connectivity nodes and their numbers; a lookup
  // tries the nodes around the last one found first (see `node_position`).
  NodePositions node_positions;
  std::vector<std::int32_t> node_number_at;
  // Internal connections the writer adds, by voltage level position: IIDM
  // connects one connectable at a node, so a second connectable on a node
  // moves to a new node (second) joined to the first.
  std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> added_internal;
  // Identities of the converter stations `terminals` holds without a
  // terminal of the source, or at their DC line's terminals.
  std::deque<ComponentId> bare_station_ids;
  std::span<const std::pair<std::int32_t, std::int32_t>> added_internal_at(std::size_t vl) const {
    if (vl >= added_internal.size()) return {};
    return added_internal[vl];
  }
  // Disconnected terminals at nodes of node-breaker levels without a
  // switch, and ends of equipment out of service that no terminal places,
  // by voltage level position: XIIDM states a node-breaker disconnection by
  // an open switch alone, so each stands at a new node (`own`) joined to
  // its node by an open breaker the writer adds, named after the
  // equipment's local id and the end's side.
  struct OpenedEnd {
    std::int32_t node = 0, own = 0;
    std::string_view equipment;
    int side = 1;
  };
  std::vector<std::vector<OpenedEnd>> opened_ends;
  // How many of them are ends no terminal of their own places (none, or
  // their DC line's), and the first few's equipment.
  std::size_t opened_bare = 0;
  std::vector<std::string> opened_bare_samples;
  std::unordered_set<const network::Terminal*> opened_terminals;
  std::span<const OpenedEnd> opened_ends_at(std::size_t vl) const {
    if (vl >= opened_ends.size()) return {};
    return opened_ends[vl];
  }
  // Fictitious busbar sections the writer adds, by voltage level position:
  // a bus of a node-breaker level with equipment in service that would
  // not count as a bus of a reading (no busbar section with a feeder, nor
  // a branch end with another feeder) gets one at a new node (`node`),
  // joined by an added internal connection to the connectivity node at
  // `anchor` (a position in the hierarchy's list), whose identity names it.
  struct AddedBusbar {
    std::int32_t node = 0;
    std::uint32_t anchor = 0;
  };
  std::vector<std::vector<AddedBusbar>> added_busbars;
  std::span<const AddedBusbar> added_busbars_at(std::size_t vl) const {
    if (vl >= added_busbars.size()) return {};
    return added_busbars[vl];
  }
  mutable std::size_t node_hint_ = 0;
  LevelLookup levels;  // voltage level -> position in the list
  BusPositions bus_pos;
  // Bus number -> the first voltage level listing it.
  BusPositions vl_of_bus;
  // (voltage level, bus) pairs the retained levels list, other than each
  // bus's first level.
  core::table::FlatTable<LevelBusTraits> listed_again;
  // Substations are numbered by position in the list; the stand-in
  // "kelvane-substation" that holds the levels naming none takes its
  // position when listed, else the number after the list.
  std::uint32_t fallback_substation = 0;
  // Positions of the voltage levels and of the transformers inside one
  // substation, by the substation's number.
  ByLevel<std::size_t> vls_by_substation, transformers_by_substation,
      transformers_3w_by_substation;
  LevelContents content;  // by position in voltage_levels
  // Bus number -> bus-breaker bus or connectivity node standing for it in
  // the voltage level that holds the bus (positions in their lists).
  BusPositions bus_breaker_bus_of, node_of;
  // By position in the branch and three-winding tables.
  std::vector<bool> transformer_in_substation, transformer_3w_in_substation;
  // Limits of equipment of the types without plans, by identity.
  HeldLookup<std::vector<const network::OperationalLimitGroup*>> limit_groups;
  HeldLookup<const network::EquipmentReactiveLimits*> reactive_limits;
  // Records that no voltage level holds, by table ("load", ...) and uid.
  std::vector<std::pair<std::string, std::string>> unplaced;
  // HVDC lines one of whose stations no voltage level holds.
  std::vector<bool> hvdc_unplaced;
  // The lines whose converters the detail states: written from the detail.
  std::vector<bool> hvdc_in_detail;
  // The lines a point-to-point DC grid of the detail states, written as
  // hvdcLines; the detailed DC elements of those grids, not written.
  std::vector<bool> hvdc_from_grid;
  HeldIdSet dc_as_hvdc;
  // The VSC converters of those grids by local id: their stations state
  // the converters' own reactive limits.
  core::table::TextViewMap<const network::VoltageSourceConverter*> grid_vscs;
  // The DC topological nodes that terminals of DC elements written in
  // detail stand on with no DC node (a bus-branch CGMES set states its DC
  // topology so), each written as a dcNode of its local id, its nominal
  // voltage the rated DC voltage of its DC equipment (converters first;
  // none when none states one). A detail's DC node of that local id is
  // that dcNode already.
  struct TopologicalDcNode {
    const ComponentId* component = nullptr;
    std::optional<double> nominal_voltage_kv;
  };
  std::vector<TopologicalDcNode> topological_dc_nodes;
  core::table::TextViewSet topological_dc_node_ids;
  // The local id of the dcNode a DC terminal is written on, or none.
  const std::string* dc_node_of(const network::DcTerminal& t) const {
    if (t.dc_node) return &t.dc_node->local_id();
    if (t.dc_topological_node && topological_dc_node_ids.count(t.dc_topological_node->local_id()))
      return &t.dc_topological_node->local_id();
    return nullptr;
  }
  // Local ids of the converter stations some voltage level writes.
  core::table::TextHashSet stations_placed;

  const network::ComponentMetadata* metadata_of(const ComponentId& id) const {
    if (const auto [is, r] = planned(id); is) return r ? r->metadata : nullptr;
    if (metadata.empty()) return nullptr;
    const auto* found = metadata.get(id);
    return found ? *found : nullptr;
  }
  const network::Terminal* terminal_of(const ComponentId& id, int side) const {
    return terminal_at(id, side).terminal;
  }
  // The terminal of one side, the position of its voltage level and its
  // node's number.
  End terminal_at(const ComponentId& id, int side) const {
    if (side < 1 || side > 3) return {};
    return terminal_at(slots_of(id), side);
  }
  // An equipment's terminals (null: none), looked up once for all sides.
  const TerminalSlots* slots_of(const ComponentId& id) const {
    if (const auto [is, r] = planned(id); is) return r ? slots_of(*r) : nullptr;
    if (terminals.size() == 0) return nullptr;
    const auto* found = terminals.find(&id);
    return found ? &terminal_slots[*found] : nullptr;
  }
  const TerminalSlots* slots_of(const RecordPlan& r) const {
    return r.slots == RecordPlan::kNone ? nullptr : &terminal_slots[r.slots];
  }
  static End terminal_at(const TerminalSlots* slots, int side) {
    if (!slots || side < 1 || side > 3) return {};
    const auto k = static_cast<std::size_t>(side - 1);
    End end{slots->at[k], slots->level[k], std::nullopt};
    if ((slots->numbered >> k) & 1u) end.node = slots->node[k];
    if ((slots->bare >> k) & 1u) end.bare_node = slots->bare_node[k];
    return end;
  }
  // An equipment's retained limits groups (null: none).
  using LimitGroups = std::vector<const network::OperationalLimitGroup*>;
  const LimitGroups* groups_of(const RecordPlan& r) const {
    return r.groups == RecordPlan::kNone ? nullptr : &group_lists[r.groups];
  }
  const LimitGroups* groups_of(const ComponentId& id) const {
    if (const auto [is, r] = planned(id); is) return r ? groups_of(*r) : nullptr;
    return limit_groups.get(id);
  }
  using TapLists = std::array<std::vector<const network::TapChanger*>, 3>;
  const TapLists* taps_of(const RecordPlan& r) const {
    return r.taps == RecordPlan::kNone ? nullptr : &tap_lists[r.taps];
  }
  const network::EquipmentReactiveLimits* reactive_of(const ComponentId& id) const {
    if (const auto [is, r] = planned(id); is) return r ? r->reactive : nullptr;
    if (reactive_limits.empty()) return nullptr;
    const auto* found = reactive_limits.get(id);
    return found ? *found : nullptr;
  }

  std::optional<std::int32_t> node_number_of(const ComponentId& id) const {
    const auto at = node_position(hierarchy->connectivity_nodes, node_positions, node_hint_, id);
    if (!at) return std::nullopt;
    return node_number_at[*at];
  }
  bool lists(std::size_t vl, network::BusNumber bus) const {
    const auto* home = vl_of_bus.find(bus);
    if (home && *home == vl) return true;
    return retained && listed_again.contains(LevelBusTraits::Key{vl, bus});
  }
  // The voltage level of one end of an equipment: its terminal's level when
  // that level holds the bus, else the first level listing the bus.
  std::optional<std::size_t> level_of_end(const ComponentId& id, int side,
                                          network::BusNumber bus) const {
    return level_of_end(terminal_at(id, side), bus);
  }
  // The same for a terminal found by `terminal_at`.
  std::optional<std::size_t> level_of_end(const End& end, network::BusNumber bus) const {
    if (end.terminal && end.level != kNoLevel && lists(end.level, bus)) return end.level;
    const auto* home = vl_of_bus.find(bus);
    if (!home) return std::nullopt;
    return *home;
  }
  // The omitted field kinds of a component, one bit each.
  std::uint8_t omitted_bits(const ComponentId& id) const {
    if (const auto [is, r] = planned(id); is) return r ? r->omitted : 0;
    if (omitted.empty()) return 0;
    const auto* found = omitted.get(id);
    return found ? *found : 0;
  }
  static bool has_bit(std::uint8_t bits, network::OmittedFieldName field) {
    return (bits >> static_cast<unsigned>(field)) & 1u;
  }
};

// A number's text with NaN and the infinities by name, for messages.
std::string message_number(double v);

// Builds the indexes over the network and the hierarchy in use. Fails on a
// node number repeated within one voltage level or when no number is left.
TxResult<Prepared> prepare_emission(const network::BalancedNetwork& net,
                                    const network::DetailedConnectivity& hierarchy, bool retained);
// The same with the survey already made, of this hierarchy or of one it
// was copied from with the same levels, nodes and terminals.
// `boundary_branches` marks the branches written as boundary lines (by
// position; past its end none is).
TxResult<Prepared> prepare_emission(const network::BalancedNetwork& net,
                                    const network::DetailedConnectivity& hierarchy, bool retained,
                                    HierarchySurvey survey,
                                    const std::vector<bool>& boundary_branches = {});

// A hierarchy derived from the buses: one substation, one bus-breaker
// voltage level per group of buses that switches join, one bus per bus.
// Equipment terminals are not listed: each record stands on its own bus.
TxResult<network::DetailedConnectivity> derive_hierarchy(
    const network::BalancedNetwork& net, std::vector<core::diagnostic::Diagnostic>& notes);

// Joins the substations that transformers connect; nothing when none needs
// joining.
std::optional<network::DetailedConnectivity> merge_transformer_substations(
    const network::BalancedNetwork& net, const network::DetailedConnectivity& hierarchy,
    const HierarchySurvey& survey, std::vector<core::diagnostic::Diagnostic>& notes);

// The hierarchy with a boundary line for each line that ends at a bus no
// voltage level holds (two such lines at one bus paired in a tie line) and
// the open end carries at most one load and one generator; nothing when there
// is none. `written_as_boundary` marks those lines' branch positions.
std::optional<network::DetailedConnectivity> boundary_lines_from_open_ends(
    const network::BalancedNetwork& net, const network::DetailedConnectivity& hierarchy,
    std::vector<bool>& written_as_boundary, std::vector<core::diagnostic::Diagnostic>& notes);

// Notes the boundary lines of the hierarchy (a UCTE X-node line, read with
// its susceptance split between its ends) whose line holds shunt admittance
// at its boundary end: XIIDM places a boundary line's shunt admittance on
// its network side only, so the written line holds all of it there.
void note_boundary_end_admittance(const network::BalancedNetwork& net,
                                  const network::DetailedConnectivity& hierarchy,
                                  std::vector<core::diagnostic::Diagnostic>& notes);

// Notes what the boundary buses of the unpaired boundary lines hold that an
// XIIDM boundary line has no place for: an area, a base voltage or a solved
// voltage other than its network side's (a reading gives the boundary bus
// those of the network side), a load state other than the line's.
void note_boundary_buses(const network::BalancedNetwork& net,
                         const network::DetailedConnectivity& hierarchy,
                         std::vector<core::diagnostic::Diagnostic>& notes);

// Notes the buses whose base voltage is not the nominal voltage of the
// voltage level holding them, which a reading gives them.
void note_level_bases(const network::BalancedNetwork& net,
                      const network::DetailedConnectivity& hierarchy,
                      std::vector<core::diagnostic::Diagnostic>& notes);

// The buses that no voltage level of `hierarchy` holds and that equipment
// other than the lines written as boundary lines uses, each in a bus-breaker
// voltage level of its own (buses a balanced switch joins share one) in one
// added substation; nothing when there is none.
std::optional<network::DetailedConnectivity> levels_for_unheld_buses(
    const network::BalancedNetwork& net, const network::DetailedConnectivity& hierarchy,
    const std::vector<bool>& written_as_boundary, std::vector<core::diagnostic::Diagnostic>& notes);

// Reports what the retained hierarchy holds that XIIDM has no place for;
// refuses DC records whose removal would change connectivity.
std::optional<TxError> summarize_dropped_fields(const network::DetailedConnectivity& hierarchy,
                                                const HierarchySurvey& survey,
                                                std::vector<core::diagnostic::Diagnostic>& notes);

// Reports the DC grid's and converters' fields XIIDM has no place for, once
// the grids written as hvdcLines are known.
void summarize_dc_fields(const network::DetailedConnectivity& hierarchy, const Prepared& p,
                         const network::NetworkBody& body,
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

// Whether a terminal of the survey is written at a node of its level.
inline bool writes_at_node(const HierarchySurvey::TerminalRow& row, const network::Terminal& t) {
  const std::string_view type = t.equipment.component_type();
  const bool written = (row.kind < kTables && row.record != HierarchySurvey::kNone) ||
                       row.kind == HierarchySurvey::kTransformer || type == "boundary_line" ||
                       type == "voltage_source_converter" || type == "line_commutated_converter" ||
                       type == "hvdc_converter";
  return row.node != HierarchySurvey::kNone && written && row.side >= 1 && row.side <= 3;
}

// Whether a terminal is disconnected at a node of a node-breaker level
// without a switch, where XIIDM states a disconnection only as an open
// switch. The levels with a switch are gathered at the first disconnected
// node terminal (most networks have none).
class SwitchlessDisconnection {
 public:
  SwitchlessDisconnection(const network::DetailedConnectivity& h, const HierarchySurvey& survey)
      : h_(h), survey_(survey) {}
  bool operator()(std::size_t i) {
    if (!(survey_.terminals[i].flags & HierarchySurvey::kDisconnectedNode)) return false;
    if (!gathered_) {
      for (const auto& s : h_.switches) with_switch_.insert(&s.voltage_level);
      gathered_ = true;
    }
    return !with_switch_.count(h_.terminals[i].voltage_level);
  }

 private:
  const network::DetailedConnectivity& h_;
  const HierarchySurvey& survey_;
  HeldIdSet with_switch_;
  bool gathered_ = false;
};

}  // namespace kelvane::tx::format::iidm
