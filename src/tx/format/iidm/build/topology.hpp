// Calculation buses of an IIDM document and the placement of terminals on
// them: the working structures the network builder shares between its steps.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/memory/made_in_slot.hpp"
#include "core/memory/optional_box.hpp"
#include "core/memory/prefetch.hpp"
#include "tx/format/iidm/by_level.hpp"
#include "tx/format/iidm/document/document.hpp"

namespace kelvane::tx::format::iidm {

using network::BusNumber;

using core::memory::emplace_made;

// The terminal attributes of one side of an element: each the side's own
// ("bus2") or, for side 1 only, the bare name ("bus") where the side's own is
// absent; null where neither is there. The voltage level is the side's own
// `voltageLevelId` only (single-terminal equipment states its level apart).
struct TerminalTexts {
  enum Field : std::uint8_t { level, bus, connectable, node, p, q };
  static constexpr std::size_t kFields = 6;
  std::array<const std::string_view*, kFields> value{};
  // The digit of the name each value was found under (0: the bare name).
  std::array<std::uint8_t, kFields> digit{};

  const std::string_view* operator[](Field f) const { return value[f]; }
  // The attribute name of field `f` as found (or, when absent, as asked for).
  std::string_view name(Field f) const;
};

// The terminal texts and voltage level places of one equipment's sides, as
// the build kept them (null: not kept).
struct KnownSides {
  const TerminalTexts* texts = nullptr;
  const std::uint32_t* levels = nullptr;
};

// The calculation buses of one read and, per voltage level, the numbers of its
// configured buses and nodes.
struct XiidmTopology {
  std::vector<network::Bus> buses;
  // The ids of the levels each note names, viewed in the document.
  std::vector<std::string_view> empty_node_breaker_levels;
  std::vector<std::string_view> derived_node_breaker_levels;
  std::vector<std::pair<std::string_view, std::size_t>> joined_bus_breaker_levels;
  // The calculation buses of node-breaker levels that hold no busbar
  // section with a feeder, nor a branch end with another feeder (a node
  // behind open switches) where equipment stands: ascending. Their
  // terminals read disconnected.
  std::vector<BusNumber> unenergized_buses;
  bool unenergized(BusNumber bus) const {
    return std::binary_search(unenergized_buses.begin(), unenergized_buses.end(), bus);
  }
  // The buses of node-breaker levels whose solved state an IIDM 1.0
  // busbar section gives (1.0 has no calculated bus records; later
  // versions state that state as one): the level's place, the bus, its
  // nodes ascending and the state.
  struct BusbarState {
    std::uint32_t level = 0;
    BusNumber number = 0;
    std::vector<std::int32_t> nodes;
    double v = 0.0, angle = 0.0;
  };
  std::vector<BusbarState> busbar_states;
  const IidmDocument* document = nullptr;
  // The numbered buses and nodes, each level's together: (voltage level,
  // bus id), viewed in the document, in the order numbered; (voltage level,
  // node), a level's in node order.
  std::vector<std::pair<std::string_view, std::string_view>> bus_entries;
  std::vector<std::pair<std::string_view, std::int32_t>> node_entries;
  // The place of the level of each bus and node entry (the entries are
  // visited out of level order, where finding the level by its id would
  // wait on memory).
  std::vector<std::uint32_t> bus_entry_levels;
  std::vector<std::uint32_t> node_entry_levels;
  // The identity of each node entry, made once as it is numbered (absent
  // where it cannot be made): the terminals and connectivity node records
  // copy it.
  std::vector<network::OptionalComponentId> node_ids;
  // Each equipment side as the build finds it once, for the steps that
  // number the buses and then place the terminals: its terminal texts and
  // the place of the voltage level they name (UINT32_MAX where they name
  // none the document has: placing then looks again, and fails). The sides
  // of equipment record i (document order) start at first_side[i]. Made by
  // `build_calculation_buses`, emptied once the terminals are placed.
  std::vector<TerminalTexts> side_texts;
  std::vector<std::uint32_t> side_levels;
  std::vector<std::uint32_t> first_side;
  // The kept sides of equipment record `i` (all null when none are kept).
  KnownSides sides_of(std::size_t i) const {
    if (i >= first_side.size()) return {};
    return {side_texts.data() + first_side[i], side_levels.data() + first_side[i]};
  }
  // The empty sides lists.
  void drop_sides() {
    side_texts = {};
    side_levels = {};
    first_side = {};
  }

  // Adds the voltage levels in order: each one's place in `levels` is its
  // place here (their ids are distinct, as identities).
  void add_levels(const std::vector<IidmVoltageLevel>& levels);
  // The place of voltage level `vl`, or UINT32_MAX when it is not there.
  std::uint32_t level_index(std::string_view vl) const;
  // Fetches the slot a lookup of `vl` probes first.
  void prefetch_level(std::string_view vl) const {
    if (!level_table_.empty())
      core::memory::prefetch_read(&level_table_[id_text_hash(vl) & (level_table_.size() - 1)]);
  }
  // Fetches the id of the level in that slot (which `prefetch_level`
  // fetched a while before), that the lookup compares.
  void prefetch_level_id(std::string_view vl) const {
    if (level_table_.empty()) return;
    const std::uint32_t at = level_table_[id_text_hash(vl) & (level_table_.size() - 1)].level;
    if (at != UINT32_MAX) core::memory::prefetch_read(&level_ids_[at]);
  }
  // The bus numbers of each voltage level place, ascending and distinct:
  // the buses numbered while that level was built, which are consecutive.
  ByLevel<BusNumber> level_bus_numbers() const;
  // The buses numbered before the level at each place was built, and after
  // the last (made by `build_calculation_buses`).
  std::vector<std::size_t> level_bus_starts;
  // The place of the voltage level of document record `r`: the place it
  // was read in where that level has its id, else found by the id.
  template <class Record>
  std::uint32_t record_level(const Record& r) const {
    return level_index(r.voltage_level, r.level_place);
  }
  // The place of voltage level `vl`: `hint` or one of the few places
  // before it where the level there has that id (the levels of the hint's
  // substation mostly come just before it; the ids are read beside each
  // other, not through their records), else found by the id.
  // A record's text that views the hinted level's own id is taken as is,
  // unread (its block is far from the record).
  std::uint32_t level_index(std::string_view vl, std::uint32_t hint) const {
    constexpr std::uint32_t kHinted = 4;
    if (hint < level_ids_.size()) {
      if (vl.data() == level_texts_[hint] && vl.size() == level_ids_[hint].size()) return hint;
      for (std::uint32_t k = 0; k < kHinted && k <= hint; ++k)
        if (same_text(level_ids_[hint - k], vl)) return hint - k;
    }
    return level_index(vl);
  }
  // The id of the level at place `at`: the topology's copy, to read, and
  // the document's own text, to keep (either found without going through
  // the level's record).
  std::string_view level_id(std::uint32_t at) const { return level_ids_[at]; }
  std::string_view level_text(std::uint32_t at) const {
    return {level_texts_[at], level_ids_[at].size()};
  }
  // The registered identity of the level at place `at`, copied once per
  // level: the records of a level take theirs from here, not through the
  // level's record and its identity.
  const ComponentId& level_component(std::uint32_t at) const { return level_components_[at]; }
  // The document's record of voltage level `vl`, or null.
  const IidmVoltageLevel* voltage_level(std::string_view vl) const {
    const std::uint32_t at = level_index(vl);
    return at == UINT32_MAX ? nullptr : &document->voltage_levels[at];
  }
  // A configured bus of a level: its id (viewed in the document), its
  // number and its document record.
  struct LevelBus {
    std::string_view id;
    BusNumber number = 0;
    const IidmBus* record = nullptr;
    // `text_head` of the id: the id is found by it without reading the
    // id's own text (in the bus's record) where the id is no longer.
    std::uint64_t head = 0;
    // A copy of the registered identity of the record (absent: none),
    // taken as the bus is numbered: the terminals and switches that name
    // the bus copy theirs from here, not through the record.
    network::OptionalComponentId component;
    // The registered identity of the bus, or null.
    const ComponentId* identity() const { return component ? &*component : nullptr; }
  };
  // The bytes of a text up to its eighth as one word, alike for alike
  // texts, so that two texts of one size up to 8 bytes are the same exactly
  // where their heads are.
  static std::uint64_t text_head(std::string_view text) {
    const char* p = text.data();
    const std::size_t n = text.size();
    if (n >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      return w;
    }
    if (n >= 4) {
      // Two words that overlap: with the size they hold every byte.
      std::uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      return a | std::uint64_t{b} << 32;
    }
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return n == 0 ? 0 : u[0] | std::uint64_t{u[n / 2]} << 8 | std::uint64_t{u[n - 1]} << 16;
  }
  // Numbers bus `bus` of the level at place `at` (a place `add_levels`
  // made). `bus` is viewed: it must outlive the topology (a document text),
  // as must `record`. A level's buses are numbered together, after those of
  // every level numbered before it.
  void set_bus_number_at(std::uint32_t at, std::string_view bus, BusNumber number,
                         const IidmBus* record);
  // Makes room for `count` configured buses in all.
  void reserve_buses(std::size_t count) { level_buses_.reserve(count); }
  // Makes room for about `count` numbered nodes in all (more only grow the
  // tables): their entries, identities and dense slots.
  void reserve_nodes(std::size_t count) {
    node_entries.reserve(node_entries.size() + count);
    node_entry_levels.reserve(node_entry_levels.size() + count);
    node_ids.reserve(node_ids.size() + count);
    dense_nodes_.reserve(dense_nodes_.size() + count);
  }
  // Numbers the sorted distinct `nodes` of the level at place `at`, which has
  // none numbered yet; numbers[i] is that of nodes[i], and entries[i] its
  // place in `node_entries`.
  void set_node_numbers_at(std::uint32_t at, std::span<const std::int32_t> nodes,
                           std::span<const BusNumber> numbers,
                           std::span<const std::uint32_t> entries);
  std::optional<BusNumber> bus_number(std::string_view vl, std::string_view bus) const;
  std::optional<BusNumber> node_number(std::string_view vl, std::int32_t node) const;
  // The same for the level at place `at` (a place `level_index` gave).
  std::optional<BusNumber> bus_number_at(std::uint32_t at, std::string_view bus) const {
    return bus_number_in(levels_[at], bus);
  }
  // The configured bus `bus` of level `vl` (of the level at place `at`
  // where that is not UINT32_MAX), or null.
  const LevelBus* level_bus(std::string_view vl, std::uint32_t at, std::string_view bus) const;
  std::optional<BusNumber> node_number_at(std::uint32_t at, std::int32_t node) const {
    const NumberedNode* n = numbered_node(levels_[at], node);
    if (!n) return std::nullopt;
    return n->number;
  }
  // The identity kept for numbered node `node` of the level at place `at`
  // (null where the node is not numbered there).
  const network::OptionalComponentId* node_identity_at(std::uint32_t at, std::int32_t node) const {
    const NumberedNode* n = numbered_node(levels_[at], node);
    return n ? &node_ids[n->entry] : nullptr;
  }

 private:
  // A level's bus ids (viewed in the document) with their numbers, in the
  // order first numbered, as `bus_count` entries of `level_buses_` from
  // `bus_from`; a level of more than `kScannedBuses` also indexes them by id
  // (most levels hold one to a few buses).
  static constexpr std::size_t kScannedBuses = 8;
  struct NumberedNode {
    BusNumber number = 0;
    std::uint32_t entry = UINT32_MAX;
  };
  using TextMap = std::unordered_map<std::string_view, std::size_t, IdTextHasher, std::equal_to<>>;
  using NodeMap = std::unordered_map<std::int32_t, NumberedNode>;
  // Every level's lists are held together in the topology: a network of
  // many small levels then makes no allocation per level.
  struct Level {
    std::uint32_t bus_from = 0;
    std::uint32_t bus_count = 0;
    // The place of the level's bus id index in `bus_maps_`, and of its
    // sparse nodes in `node_maps_` (UINT32_MAX: none).
    std::uint32_t bus_map = UINT32_MAX;
    std::uint32_t node_map = UINT32_MAX;
    // Nodes from `node_base` held densely when they are compact, as
    // `dense_count` slots of `dense_nodes_` from `dense_from` (number 0:
    // not numbered), else in the level's node map.
    std::int64_t node_base = 0;
    std::uint32_t dense_from = 0;
    std::uint32_t dense_count = 0;
  };
  // The place of `bus` of `level` in `level_buses_`, or SIZE_MAX.
  std::size_t find_bus(const Level& level, std::string_view bus) const;
  std::optional<BusNumber> bus_number_in(const Level& level, std::string_view bus) const;
  std::vector<LevelBus> level_buses_;
  std::vector<TextMap> bus_maps_;
  std::vector<NodeMap> node_maps_;
  // The number of node `node` of `level` and its place in `node_entries`,
  // or null where it is not numbered.
  const NumberedNode* numbered_node(const Level& level, std::int32_t node) const;
  // The dense node slots of every level, each level's together.
  std::vector<NumberedNode> dense_nodes_;
  // Voltage level ids to their position in `levels_`: open addressing over
  // one flat array (a power of two long, at most half full) with the hash
  // kept beside the position; the ids are held in `level_ids_`.
  struct LevelSlot {
    std::uint64_t hash = 0;
    std::uint32_t level = UINT32_MAX;
  };
  std::vector<LevelSlot> level_table_;
  std::vector<std::string> level_ids_;
  // Where the document holds each level's id.
  std::vector<const char*> level_texts_;
  std::vector<ComponentId> level_components_;
  std::vector<Level> levels_;
  // The slot holding `vl` (hashed to `h`), or the empty slot where it goes.
  std::size_t level_slot(std::string_view vl, std::uint64_t h) const;
  // The levels of the last two lookups, the latest first: terminals of one
  // level come together, or alternate between the two levels of a
  // transformer or a substation.
  mutable std::array<std::uint32_t, 2> recent_{UINT32_MAX, UINT32_MAX};
  // Adds level `vl` (hashed to `h`) unless it is there.
  void insert_level(std::string_view vl, std::uint64_t h);
  const Level* level(std::string_view vl) const;
};


Status build_calculation_buses(XiidmTopology& topology, collect::FindingCollector& findings);

// A node number or a bus id (viewed).
using BusReference = std::variant<std::int32_t, std::string_view>;
TxResult<BusNumber> resolve_bus_reference(const XiidmTopology& t, std::string_view vl,
                                          const BusReference& ref);
// The same with the level's place in the topology where it is known (else
// UINT32_MAX: found by its id).
TxResult<BusNumber> resolve_bus_reference_at(const XiidmTopology& t, std::string_view vl,
                                             std::uint32_t level, const BusReference& ref);

// The texts of sides 1 to `sides` (at most 3) into `out`, found in one pass
// over the attributes.
void terminal_texts(const XiidmAttributes& a, unsigned sides, TerminalTexts* out);

// The identity of bus `id`: a copy of `known` (the bus's registered
// identity) where that is given, else made from the text as
// `known_identity` makes it.
std::optional<ComponentId> bus_identity(const IidmDocument& doc, const ComponentId* known,
                                        std::string_view id);

// The identity of connectivity node `node` of voltage level `vl`.
TxResult<ComponentId> node_id(std::string_view vl, std::int32_t node);
// The same without the failure's text: nothing where `node_id` fails. Made
// with one move, for the paths that make one per node.
std::optional<ComponentId> node_identity(std::string_view vl, std::int32_t node);

struct TerminalConnection {
  BusNumber bus_number = 0;
  bool connected = false;
  // Held as the terminal record holds them, so that they move into it.
  core::memory::OptionalBox<ComponentId> bus;
  core::memory::OptionalBox<ComponentId> connectable_bus;
  network::OptionalComponentId node;
};
// The connection of terminal `side` (in level `vl`, at place `level` in the
// topology when that is known, else UINT32_MAX) into `c`, which starts
// empty.
Status resolve_terminal_connection(const XiidmTopology& t, std::string_view vl,
                                   std::uint32_t level, const TerminalTexts& texts,
                                   unsigned side, TerminalConnection& c);

// One placed terminal side: its calculation bus, whether it is connected and
// its voltage level.
struct PlacedSide {
  BusNumber bus = 0;
  bool connected = false;
  const IidmVoltageLevel* level = nullptr;
};

// Places the terminals of `e` (sides 1 to its terminal count) in `sides` and
// appends their records to `records`; the first failure in side order.
// `known`: the sides of `e` as the build kept them, or none (found here).
Status place_equipment_terminals(const IidmEquipment& e, const XiidmTopology& t,
                                 KnownSides known, std::array<PlacedSide, 3>& sides,
                                 std::vector<network::Terminal>& records);
TxResult<std::optional<BusNumber>> terminal_reference_bus(const IidmTerminalRef& ref,
                                                          const IidmDocument& doc,
                                                          const XiidmTopology& t);

// Notes: at most 8 ids give one note each, more give one note with five
// samples.
void note_node_breaker_levels(collect::FindingCollector& findings,
                              std::span<const std::string_view> ids, std::string_view singular,
                              std::string_view plural);
std::string sample_list(const std::vector<std::string>& ids);

}  // namespace kelvane::tx::format::iidm
