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

// The calculation buses of one read and the maps from configured buses and
// nodes to their numbers. Keys join the voltage level id (which holds no NUL)
// and the bus id or node with a NUL.
struct XiidmTopology {
  std::vector<network::Bus> buses;
  std::vector<std::string> empty_node_breaker_levels;
  std::vector<std::string> derived_node_breaker_levels;
  std::vector<std::pair<std::string, std::size_t>> joined_bus_breaker_levels;
  const IidmDocument* document = nullptr;
  std::unordered_map<std::string, BusNumber> bus_numbers_by_bus;
  std::unordered_map<std::string, BusNumber> bus_numbers_by_node;
  // The entries of the two maps in insertion order: (voltage level, bus id).
  std::vector<std::pair<std::string, std::string>> bus_entries;
  std::vector<std::pair<std::string, std::int32_t>> node_entries;

  static std::string bus_key(std::string_view vl, std::string_view bus);
  static std::string node_key(std::string_view vl, std::int32_t node);
  std::optional<BusNumber> bus_number(std::string_view vl, std::string_view bus) const;
  std::optional<BusNumber> node_number(std::string_view vl, std::int32_t node) const;

 private:
  // The key of the last lookup, kept so that lookups do not allocate.
  mutable std::string lookup_key_;
};

using VoltageLevelIndex = std::unordered_map<std::string, const IidmVoltageLevel*>;

Status build_calculation_buses(XiidmTopology& topology, collect::FindingCollector& findings);
TxResult<std::string> terminal_voltage_level(const IidmEquipment& e, unsigned side);

using BusReference = std::variant<std::int32_t, std::string>;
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
