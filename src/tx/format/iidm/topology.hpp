// Calculation buses of an IIDM document and the placement of terminals on
// them: the working structures the network builder shares between its steps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tx/format/iidm/document.hpp"

namespace kelvane::tx::format::xiidm {

using network::BusNumber;

// The calculation buses of one read and, per voltage level, the numbers of its
// configured buses and nodes.
struct XiidmTopology {
  std::vector<network::Bus> buses;
  std::vector<std::string> empty_node_breaker_levels;
  std::vector<std::string> derived_node_breaker_levels;
  std::vector<std::pair<std::string, std::size_t>> joined_bus_breaker_levels;
  const IidmDocument* document = nullptr;
  // The numbered buses and nodes in insertion order: (voltage level, bus id).
  std::vector<std::pair<std::string, std::string>> bus_entries;
  std::vector<std::pair<std::string, std::int32_t>> node_entries;

  // A key joining a voltage level id (which holds no NUL) and a bus id with a NUL.
  static std::string bus_key(std::string_view vl, std::string_view bus);
  void set_bus_number(std::string_view vl, std::string_view bus, BusNumber number);
  // Numbers the sorted distinct `nodes` of one level; numbers[i] is that of nodes[i].
  void set_node_numbers(std::string_view vl, const std::vector<std::int32_t>& nodes,
                        const std::vector<BusNumber>& numbers);
  std::optional<BusNumber> bus_number(std::string_view vl, std::string_view bus) const;
  std::optional<BusNumber> node_number(std::string_view vl, std::int32_t node) const;

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using TextMap = std::unordered_map<std::string, BusNumber, TextHash, std::equal_to<>>;
  struct Level {
    TextMap by_bus;
    // Nodes from `node_base` held densely (0: not numbered) when they are
    // compact, else in `sparse_nodes`.
    std::int64_t node_base = 0;
    std::vector<BusNumber> dense_nodes;
    std::unordered_map<std::int32_t, BusNumber> sparse_nodes;
  };
  // Voltage level ids to their position in `levels_`: open addressing over
  // one flat array (a power of two long, at most half full) with the hash
  // kept beside the position; the ids are held in `level_ids_`.
  struct LevelSlot {
    std::uint64_t hash = 0;
    std::uint32_t level = UINT32_MAX;
  };
  std::vector<LevelSlot> level_table_;
  std::vector<std::string> level_ids_;
  std::vector<Level> levels_;
  // The slot holding `vl` (hashed to `h`), or the empty slot where it goes.
  std::size_t level_slot(std::string_view vl, std::uint64_t h) const;
  // The level of the last lookup: terminals of one level come together.
  mutable std::string last_level_id_;
  mutable std::uint32_t last_slot_ = UINT32_MAX;
  Level& level_for_update(std::string_view vl);
  const Level* level(std::string_view vl) const;
};

// Voltage level id to its record, looked up by viewed text as well.
struct VoltageLevelIdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using VoltageLevelIndex =
    std::unordered_map<std::string, const IidmVoltageLevel*, VoltageLevelIdHash, std::equal_to<>>;

Status build_calculation_buses(XiidmTopology& topology, collect::FindingCollector& findings);
// The voltage level of terminal `side`, viewed in the equipment record.
TxResult<std::string_view> terminal_voltage_level(const IidmEquipment& e, unsigned side);

// A node number or a bus id (viewed).
using BusReference = std::variant<std::int32_t, std::string_view>;
TxResult<BusNumber> resolve_bus_reference(const XiidmTopology& t, std::string_view vl,
                                          const BusReference& ref);

struct TerminalConnection {
  BusNumber bus_number = 0;
  bool connected = false;
  std::optional<ComponentId> bus;
  std::optional<ComponentId> connectable_bus;
  std::optional<ComponentId> node;
};
TxResult<TerminalConnection> resolve_terminal_connection(const XiidmTopology& t,
                                                         std::string_view vl,
                                                         const XiidmAttributes& a, unsigned side);

// One placed terminal: the retained record and its calculation bus.
struct PlacedTerminal {
  network::Terminal record;
  BusNumber bus = 0;
  std::string voltage_level;
};

TxResult<std::optional<double>> side_number_attribute(const XiidmAttributes& a,
                                                      std::string_view base, unsigned side);
TxResult<std::vector<PlacedTerminal>> place_equipment_terminals(const IidmEquipment& e,
                                                                const VoltageLevelIndex& index,
                                                                const XiidmTopology& t);
TxResult<std::optional<BusNumber>> terminal_reference_bus(const IidmTerminalRef& ref,
                                                          const IidmDocument& doc,
                                                          const VoltageLevelIndex& index,
                                                          const XiidmTopology& t);

// Notes: at most 8 ids give one note each, more give one note with five
// samples.
void note_node_breaker_levels(collect::FindingCollector& findings,
                              const std::vector<std::string>& ids, std::string_view singular,
                              std::string_view plural);
std::string sample_list(const std::vector<std::string>& ids);

}  // namespace kelvane::tx::format::xiidm
