// Network assembly of a merged CGMES object store: terminal order, state
// variables, buses from TopologicalNodes or calculated from switches, the
// equipment readers, the reference bus, base voltage checks and the reports
// of what the network does not hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tx/format/cgmes/reader.hpp"
#include "tx/network/component_id.hpp"
#include "tx/network/network.hpp"

namespace kelvane::tx::format::cgmes {

// Terminals by their equipment and nodes by their terminal, in views of the
// store's identity texts. Built from a store, they are kept by the objects'
// positions in it, so that a lookup finds the object once; the maps hold
// what names no object of the store (or what a caller enters itself).
struct CgmesTerminalIndex {
  ViewMap<std::vector<std::string_view>> equipment_terminals;
  ViewMap<std::string_view> terminal_node;
  ViewMap<bool> terminal_connected;

  const std::vector<std::string_view>* terminals_of(std::string_view equipment) const;
  const std::string_view* node_of(std::string_view terminal) const;
  // The connected flag the terminal states, if it states one.
  std::optional<bool> connected_of(std::string_view terminal) const;
  // Whether any terminal states its connected flag.
  bool states_connections() const { return connected_stated_ || !terminal_connected.empty(); }

  // Building by positions: `place` first, then the facts of each terminal.
  void place(const CgmesObjectStore& store);
  std::vector<std::string_view>& terminals_at(std::size_t equipment);
  void set_node(std::size_t terminal, std::string_view node);
  void set_connected(std::size_t terminal, bool connected);
  void set_sequence(std::size_t terminal, std::uint8_t number);
  // The sequence number found for the terminal at `terminal` while building.
  std::optional<std::uint8_t> sequence_at(std::size_t terminal) const;

 private:
  struct TerminalFacts {
    std::string_view node;
    bool has_node = false;
    std::int8_t connected = -1;
    std::int16_t sequence = -1;
  };
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::optional<std::size_t> position(std::string_view id) const;
  const TerminalFacts* facts_of(std::string_view terminal) const;
  TerminalFacts& facts_at(std::size_t terminal);

  const CgmesObjectStore* store_ = nullptr;
  // Per object, its list of terminals and its facts as a terminal.
  std::vector<std::uint32_t> list_slot_, facts_slot_;
  std::vector<std::vector<std::string_view>> lists_;
  std::vector<TerminalFacts> facts_;
  bool connected_stated_ = false;
};

// The identities made for the store's objects, by the objects' positions:
// an object that several records name takes the identity made for it first
// instead of making it anew from its text.
class CgmesIdentities {
 public:
  TxResult<network::ComponentId> of(const CgmesObjectStore& store, std::size_t index,
                                    std::string_view component_type);
  // The identity of the object a reference names, or made from its text
  // where the set defines none.
  TxResult<network::ComponentId> of(const CgmesObjectStore& store, const read::ReferenceAt& ref,
                                    std::string_view component_type);
  void release() { slots_ = {}; }

 private:
  std::vector<network::OptionalComponentId> slots_;
};

struct CalculatedTopologyEntry {
  std::string container;
  std::vector<std::string> nodes;
  std::uint64_t bus = 0;
};

// The bus of each node by its identity, in an open-addressing table that
// owns its keys: every reader looks nodes up, a few steps enter them.
class NodeBuses {
 public:
  std::optional<std::uint64_t> find(std::string_view node) const {
    if (const auto* bus = table_.find(node)) return *bus;
    return std::nullopt;
  }
  // Enters the node's bus unless it has one.
  void add(std::string_view node, std::uint64_t bus) {
    table_.try_emplace(std::string(node), bus);
  }
  // Enters the node's bus or replaces the one it has.
  void set(std::string_view node, std::uint64_t bus) {
    *table_.try_emplace(std::string(node), bus).first = bus;
  }
  bool empty() const { return table_.empty(); }

 private:
  core::table::FlatMap<std::string, std::uint64_t> table_;
};

struct CalculatedTopology {
  std::vector<network::Bus> buses;
  std::vector<CalculatedTopologyEntry> entries;
  NodeBuses node_bus;
  std::unordered_map<std::uint64_t, double> bus_nominal_kv;
};

struct CgmesAssemblyContext {
  std::vector<CalculatedTopologyEntry> calculated_entries;
  const CgmesObjectStore& store;
  CgmesTerminalIndex terminals;
  NodeBuses node_bus;
  std::unordered_map<std::uint64_t, double> bus_nominal_kv;
  TextMap<std::pair<double, double>> power_flows;
  TextMap<bool> in_service;
  CgmesFindingSink& sink;
  bool calculated = false;
  mutable CgmesIdentities identities;
  // SvStatus.inService of the store's objects by their positions (-1 where
  // none is stated), as `in_service` holds it by text.
  std::vector<std::int8_t> in_service_at;
};

TxResult<network::BalancedNetwork> cgmes_build_network(const CgmesObjectStore& store,
                                                       std::uint8_t release, bool calculated,
                                                       const std::optional<std::string>& name,
                                                       const std::optional<std::string>& case_date,
                                                       const std::optional<std::string>& case_name,
                                                       CgmesFindingSink& sink);

TxResult<CalculatedTopology> cgmes_calculate_topology(const CgmesObjectStore& store,
                                                      const CgmesTerminalIndex& terminals,
                                                      const TextMap<bool>& in_service,
                                                      CgmesFindingSink& sink);

// The equipment readers: each reads exactly the properties it maps, so what
// no reader consumed is reported afterwards.
struct MachineRecords {
  std::vector<network::Generator> generators;
  std::optional<std::uint64_t> reference_bus;
  std::vector<network::EquipmentReactiveLimits> reactive_limits;
};
struct LineRecords {
  std::vector<network::Branch> branches;
  std::vector<network::Transformer3W> transformers_3w;
};

namespace read {

// "[`a`, `b`, ...`]" with at most five identities, then " and <k> more".
std::string sample_list(const std::vector<std::string>& ids);
std::string_view component_type_of_class(std::string_view class_name);
bool is_mapped_class(std::string_view class_name);
TxResult<network::ComponentId> component_id(std::string_view component_type,
                                            std::string_view local);

std::optional<std::string> connectivity_node_container(const CgmesObjectStore& store,
                                                       std::string_view node);
std::optional<std::string> topological_node_own_container(const CgmesObjectStore& store,
                                                          std::string_view node);
std::optional<std::string> topological_node_container(const CgmesObjectStore& store,
                                                      std::string_view node);
std::optional<std::string> terminal_container(const CgmesObjectStore& store,
                                              std::string_view terminal);
TxResult<std::optional<std::pair<network::ComponentId, std::uint8_t>>> terminal_equipment_id(
    const CgmesObjectStore& store, std::string_view terminal);
TxResult<std::optional<network::ComponentId>> equipment_container_id(const CgmesObjectStore& store,
                                                                     std::string_view equipment);
// An SvVoltage magnitude of zero or below states no solved voltage
// (pypowsybl saves 0 for a bus it has none for, and reads it so).
inline bool states_no_voltage(const std::optional<double>& v) { return v && !(*v > 0); }
// A node's solved voltage and angle for its detailed record: its last
// SvVoltage that states a voltage, the one its bus takes.
TxResult<std::pair<std::optional<double>, std::optional<double>>> node_sv_voltage(
    const CgmesObjectStore& store, std::string_view node);

TxResult<std::uint8_t> terminal_sequence_number(const CgmesObjectStore& store,
                                                std::string_view terminal);

std::optional<std::uint64_t> bus_index_of_topological_node(const CgmesAssemblyContext& context,
                                                           std::string_view node);
void note_base_frequency_defaulted(CgmesFindingSink& sink);
bool boundary_node_without_topology(const CgmesObjectStore& store, std::string_view cn);

// The equipment lookups of the readers: in-service state (SvStatus over SSH,
// else the terminals' connected flags), SSH p and q with the SvPowerFlow of a
// terminal standing in for a missing value (the properties `p_name` and
// `q_name` of the class), and the bus of a terminal.
TxResult<bool> equipment_in_service(CgmesAssemblyContext& context, std::string_view equipment);
// The SvStatus.inService stated for an object, by its position where the
// context holds the states by position, else by its identity.
std::optional<bool> stated_in_service(const CgmesAssemblyContext& context,
                                      std::optional<std::size_t> at, std::string_view equipment);
TxResult<std::pair<double, double>> ssh_pq(CgmesAssemblyContext& context,
                                           std::string_view equipment,
                                           std::string_view class_prefix,
                                           std::string_view p_name = "p",
                                           std::string_view q_name = "q");
std::optional<std::uint64_t> terminal_bus(const CgmesAssemblyContext& context,
                                          std::string_view equipment, std::size_t position);
double bus_base_kv(const CgmesAssemblyContext& context, std::uint64_t bus);
std::string_view default_case_name();

TxResult<std::vector<network::Load>> read_loads(CgmesAssemblyContext& context);
TxResult<MachineRecords> read_machines(CgmesAssemblyContext& context);
TxResult<std::vector<network::Shunt>> read_shunts(CgmesAssemblyContext& context);
TxResult<std::vector<network::StaticVarCompensator>> read_static_var_compensators(
    CgmesAssemblyContext& context);
TxResult<LineRecords> read_lines(CgmesAssemblyContext& context, std::uint8_t release);
// Whether an EquivalentShunt is the end charging of an EquivalentBranch: at
// one of its ends, in service as it is, in the EquivalentNetwork holding both.
TxResult<bool> equivalent_branch_end(CgmesAssemblyContext& context, std::string_view shunt);
// Whether the first or second terminal of a switch states
// ACDCTerminal.connected false: such a switch connects nothing.
bool disconnected_terminal(const CgmesTerminalIndex& terminals, std::string_view equipment);
TxResult<std::vector<network::Switch>> read_switches(CgmesAssemblyContext& context);
std::optional<TxError> read_equivalent_injections(CgmesAssemblyContext& context,
                                                  std::vector<network::Load>& loads,
                                                  std::vector<network::Generator>& generators);
// Each SvInjection at a bus as a load of its pInjection and qInjection:
// the injection a solved state leaves at a node beyond its equipment's (a
// load flow's mismatch, as an exporter states it at its slack buses), which
// the IIDM tools read as a fictitious load so that the state balances.
void read_sv_injections(CgmesAssemblyContext& context, std::vector<network::Load>& loads);

// The container reader and the equipment tables it gathers.
TxResult<network::DetailedConnectivity> read_detailed_connectivity(
    CgmesAssemblyContext& context, std::uint8_t release,
    std::vector<network::EquipmentReactiveLimits> reactive_limits);
TxResult<network::TopologyEndpoint> switch_terminal_endpoint(const CgmesObjectStore& store,
                                                             std::string_view sw,
                                                             std::string_view terminal);
std::optional<TxError> read_voltage_limits(const CgmesObjectStore& store, std::uint8_t release,
                                           std::vector<network::VoltageLevel>& levels,
                                           CgmesFindingSink& sink);
TxResult<std::vector<network::OperationalLimitGroup>> read_operational_limit_sets(
    CgmesAssemblyContext& context, std::uint8_t release);
TxResult<std::vector<network::TapChanger>> read_transformer_tap_data(const CgmesObjectStore& store,
                                                                     CgmesFindingSink& sink);
// Each boundary node joining a line segment of each of two models and
// nothing else but those models' equivalent injections as a tie line of two
// boundary lines: the node, the injections and the segments' boundary ends
// leave the tables.
void pair_tie_lines(const CgmesAssemblyContext& ctx, std::vector<network::Bus>& buses,
                    std::vector<network::Load>& loads,
                    std::vector<network::Generator>& generators,
                    std::vector<network::Shunt>& shunts,
                    std::vector<network::StaticVarCompensator>& svcs, LineRecords& lines,
                    const std::vector<network::Switch>& switches,
                    network::DetailedConnectivity& d);
// The point-to-point links of the DC tables as rows of the HVDC table.
std::vector<network::Hvdc> read_dc_links(const CgmesAssemblyContext& context,
                                         const network::DetailedConnectivity& dc);
// Appends the DC tables.
std::optional<TxError> read_dc_model(const CgmesObjectStore& store, CgmesFindingSink& sink,
                                     std::uint8_t release, network::DetailedConnectivity& out);
// The numbers of the names a metadata record reads, found once per store.
struct MetadataNames;
TxResult<std::optional<network::ComponentMetadata>> component_metadata_of_object(
    const CgmesObjectStore& store, const CgmesObject& object, const CgmesAssemblyContext& context,
    const MetadataNames& names);

bool sv_voltage_authority_differs(const CgmesObjectStore& store, std::string_view node);

void report_subordinate_identities(const CgmesObjectStore& store, CgmesFindingSink& sink);
void report_unmapped_fields(const CgmesObjectStore& store, CgmesFindingSink& sink);
std::optional<TxError> check_equipment_base_voltages(CgmesAssemblyContext& context);
std::optional<TxError> report_shared_base_voltages(const CgmesObjectStore& store,
                                                   CgmesFindingSink& sink);

}  // namespace read

}  // namespace kelvane::tx::format::cgmes
