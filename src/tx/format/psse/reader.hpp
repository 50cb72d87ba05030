// Reading a PSS/E RAW case text (revisions 32 to 35) into a balanced network.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/table/flat_table.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/psse/fields.hpp"
#include "tx/format/psse/node_numbers.hpp"
#include "tx/format/psse/structure.hpp"
#include "tx/network/detailed.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"
#include "tx/network/validate_tables.hpp"

namespace kelvane::tx::format::psse {

struct RawReadOptions {
  // Node numbers of regulated buses are left alone (the RAWX reader resolves
  // them itself).
  bool skip_regulated_nodes = false;
  // Findings get the record's byte range as their location. When off (text
  // assembled by another reader) the collector's location is never touched.
  bool track_location = true;
};

// Reads the case. Findings go to the collector and never stop the read; a
// failure ends it and nothing else is returned. When tracking, the
// collector's location at the call supplies the source name and base
// offset of the spans.
TxResult<network::BalancedNetwork> read_raw(std::string_view text,
                                            std::optional<std::string_view> case_name,
                                            collect::FindingCollector& collector,
                                            RawReadOptions options = {});

// The records of a case, read one by one from their fields and assembled
// into the network: the text reader above feeds it line by line; a reader
// that holds the records as rows of cells may feed it the same fields.
class RawCaseBuilder {
 public:
  RawCaseBuilder(std::uint32_t revision, double sbase, collect::FindingCollector& collector);
  ~RawCaseBuilder();
  RawCaseBuilder(const RawCaseBuilder&) = delete;
  RawCaseBuilder& operator=(const RawCaseBuilder&) = delete;

  // Room for about `records` more records of a section.
  void reserve(RawSection section, std::size_t records);

  std::optional<TxError> bus(const Fields& f);
  std::optional<TxError> load(const Fields& f);
  std::optional<TxError> fixed_shunt(const Fields& f);
  std::optional<TxError> generator(const Fields& f);
  std::optional<TxError> branch(const Fields& f);
  std::optional<TxError> switching_device(const Fields& f);
  // A transformer of two windings (`more` holds three lines) or three
  // (four lines), as field 2 of its first line says.
  std::optional<TxError> transformer(const Fields& line1, const Fields* more, bool three);
  std::optional<TxError> two_terminal_dc(const Fields& control, const Fields& rectifier,
                                         const Fields& inverter);
  // A VSC DC line: its control line and its two converter lines.
  std::optional<TxError> vsc_dc(const Fields& control, const Fields& converter1,
                                const Fields& converter2);
  // A FACTS device: read into a static var compensator when it has no
  // series element.
  std::optional<TxError> facts(const Fields& f);
  std::optional<TxError> switched_shunt(const Fields& f);
  std::optional<TxError> area(const Fields& f);
  void system_wide(const Fields& f);

  // The tables records are read into, and how many each holds so far:
  // branches (lines and two-winding transformers), three-winding
  // transformers, shunts (fixed and switched).
  enum class Table : std::uint8_t { Branches, ThreeWinding, Shunts };
  std::uint32_t count(Table table) const;

  // The network of the records read (generators given their retained
  // texts); a substation block may be read into it before `complete`.
  TxResult<network::BalancedNetwork> assemble(std::string name, double base_frequency);
  // Resolves regulated nodes (unless the options skip them), drops control
  // pointers to missing buses, validates and marks the network.
  std::optional<TxError> complete(network::BalancedNetwork& network, RawReadOptions options);

 private:
  struct State;
  std::unique_ptr<State> s_;
  std::uint32_t revision_;
  double sbase_;
  collect::FindingCollector& collector_;
};

// A regulated node met on a record, resolved after the case is assembled.
struct PendingRegulatedNode {
  enum class Kind : std::uint8_t { Generator, SwitchedShunt, TwoWinding, ThreeWindingWinding };
  Kind kind = Kind::Generator;
  std::size_t index = 0;
  std::uint8_t winding = 0;
  std::int32_t node = 0;
};

// Gives generators with retained texts their retained source records.
std::optional<TxError> attach_generator_source_fields(network::BalancedNetwork& net,
                                                      std::vector<network::Properties>& retained);
// The terminal at a bus and node of the node-breaker detail: the first
// terminal on the node, a busbar section's before any other.
std::optional<network::TerminalReference> terminal_node_lookup(
    const network::DetailedConnectivity& detail, network::BusNumber bus, std::int32_t node);
// The same lookup over an index built once, for many lookups in one detail;
// a node's number is the one `numbers` gives it, where given.
class TerminalNodeIndex {
 public:
  explicit TerminalNodeIndex(const network::DetailedConnectivity& detail,
                             const NodeNumbers* numbers = nullptr);
  std::optional<network::TerminalReference> find(network::BusNumber bus, std::int32_t node) const;

 private:
  // Keys: a node number at a bus.
  struct NodeKey {
    network::BusNumber bus = 0;
    std::int32_t node = 0;
    bool operator==(const NodeKey&) const = default;
  };
  struct NodeKeyTraits {
    using Key = NodeKey;
    static std::uint64_t hash(const NodeKey& k) noexcept {
      return core::table::mix(k.bus * core::table::kGolden ^ static_cast<std::uint32_t>(k.node));
    }
    static bool equal(const NodeKey& a, const NodeKey& b) noexcept { return a == b; }
  };
  core::table::FlatTable<NodeKeyTraits, const network::ComponentId*> nodes_;
  // The terminal of each node (keys: the nodes the detail's terminals name).
  network::validate_tables::IdMap<const network::Terminal*> terminals_;
};

void resolve_regulated_nodes(network::BalancedNetwork& net,
                             const std::vector<PendingRegulatedNode>& pending,
                             collect::FindingCollector& collector);
// Clears control pointers that name a bus the case does not declare.
void drop_missing_control_buses(network::BalancedNetwork& net,
                                collect::FindingCollector& collector);

}  // namespace kelvane::tx::format::psse
