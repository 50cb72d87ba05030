// The working state of one network build from an IIDM document.
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tx/format/iidm/build/topology.hpp"

namespace kelvane::tx::format::iidm {

// Per (component type, attribute): the elements that lack it in equipment
// mode, with up to five sample ids.
struct MissingEntry {
  std::uint64_t count = 0;
  std::vector<std::string> samples;
};
using MissingValueSummary = std::map<std::pair<std::string, std::string>, MissingEntry>;

struct ConverterStation {
  BusNumber bus = 0;
  bool connected = false;
  const IidmEquipment* element = nullptr;
  bool named = false;  // some HVDC line names it
};

struct Builder {
  IidmDocument doc;
  collect::FindingCollector& findings;
  bool equipment_mode = false;
  bool legacy_svc = false;
  XiidmTopology topo;
  MissingValueSummary missing;

  std::vector<network::Load> loads;
  std::vector<network::Shunt> shunts;
  std::vector<network::StaticVarCompensator> svcs;
  std::vector<network::Generator> generators;
  std::vector<network::Storage> storage;
  std::vector<network::Branch> branches;
  std::vector<network::Transformer3W> transformers_3w;
  std::vector<network::Switch> switches;
  std::vector<network::Hvdc> hvdc;
  std::vector<network::Area> areas;
  std::vector<network::Terminal> terminals;
  std::unordered_map<std::string, std::pair<BusNumber, bool>> terminal_bus_index;
  std::unordered_map<std::string, ConverterStation> station_index;
  std::vector<network::BoundaryLine> boundary_lines;
  std::vector<network::TieLine> tie_lines;

  Builder(IidmDocument d, collect::FindingCollector& f) : doc(std::move(d)), findings(f) {}

  double nominal_v(std::string_view vl) const { return topo.voltage_level(vl)->nominal_v; }
  TxResult<double> equipment_mode_number(const IidmEquipment& e, std::string_view attribute);

  // The bus numbers of each voltage level place (made once the calculation
  // buses are).
  const ByLevel<BusNumber>& level_buses() {
    if (!level_buses_) level_buses_ = topo.level_bus_numbers();
    return *level_buses_;
  }

 private:
  std::optional<ByLevel<BusNumber>> level_buses_;
};

// A line as a calculation branch between buses `from` and `to` of nominal
// voltages `v1` and `v2`.
TxResult<network::Branch> line_branch(const XiidmAttributes& a, BusNumber from, BusNumber to,
                                      double v1, double v2);

// The areas, each with the buses of its voltage levels.
Status build_areas(Builder& b);
// The reference bus: the slack terminal's bus, else one chosen (noted).
Status choose_reference(Builder& b);

}  // namespace kelvane::tx::format::iidm
