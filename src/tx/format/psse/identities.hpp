// PSS/E equipment identities: the ID or CKT text each written record
// carries, allocated per bus, per bus pair or per bus triple while a file is
// written. Resolving contingency element references calls the same
// operations in the same order to learn the identities a written file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/table/flat_table.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/common/ids.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/format/psse/node_numbers.hpp"
#include "tx/network/network.hpp"
#include "tx/network/validate_tables.hpp"

namespace kelvane::tx::format::psse {

// The identity of an element at a bus (loads, fixed shunts, generators,
// switched shunts): the candidate with CR, LF, apostrophe and slash made
// blanks (counted in `altered`) when its trimmed form is free at the bus,
// else the first free "1", "2", ...
std::string sanitize_name(std::optional<std::string_view> candidate, network::BusNumber bus,
                          BusIdRegistry& map, std::size_t& altered);

// The same for a circuit between two buses (branches, switching devices,
// two-winding transformers). The pair is unordered: a circuit 1-2 and a
// circuit 2-1 are parallel and never share an identity.
std::string sanitize_name_owned(std::optional<std::string_view> candidate, network::BusNumber from,
                                network::BusNumber to, PairIdRegistry& allocator,
                                std::size_t& altered);
// The key of a circuit between two buses in `sanitize_name_owned`.
inline BusPair circuit_key(network::BusNumber from, network::BusNumber to) {
  return {std::min(from, to), std::max(from, to)};
}
// Tells `allocator` the circuits of the records `keep` takes, in the order
// their identities will be asked for (records of buses `from` and `to`).
template <class Record, class Keep>
void expect_circuits(PairIdRegistry& allocator, const std::vector<Record>& records, Keep&& keep) {
  std::vector<BusPair> keys;
  keys.reserve(records.size());
  for (const Record& r : records)
    if (keep(r)) keys.push_back(circuit_key(r.from, r.to));
  allocator.expect(std::move(keys));
}

// Three-winding transformer identities written so far, per set of three
// buses (in any winding order): how many transformers were seen and which
// identities were written.
struct ThreeWindingIds {
  struct Entry {
    std::uint32_t count = 0;
    TakenIds written;
  };
  std::map<std::array<network::BusNumber, 3>, Entry> by_buses;
};

// network::retained_field for a writer that asks it of many components:
// the first metadata entry of each component. The entries of a type that
// hold a property are indexed on the first look-up of that type and
// property, with the components whose first entry lacks it: where no entry
// holds it (most networks retain no property a writer asks for), a look-up
// reads nothing. The network must outlive it.
class RetainedFields {
 public:
  explicit RetainedFields(const network::BalancedNetwork& net) : net_(net) {}
  std::optional<std::string> find(std::string_view component_type,
                                  std::optional<std::string_view> local_id,
                                  std::string_view property) const;

 private:
  // A component's type and local id, borrowed from its metadata entry.
  struct KeyTraits {
    using Key = std::pair<std::string_view, std::string_view>;
    static std::uint64_t hash(const Key& k) noexcept {
      return core::table::mix(core::table::fold_text(k.first) * core::table::kGolden ^
                              core::table::fold_text(k.second));
    }
    static bool equal(const Key& a, const Key& b) noexcept { return a == b; }
  };
  using Key = KeyTraits::Key;
  // The first entry of each component of a type whose entries hold a
  // property (null where its first entry lacks it).
  struct Index {
    std::string type, property;
    core::table::FlatTable<KeyTraits, const network::ComponentMetadata*> first;
  };
  Index& index(std::string_view component_type, std::string_view property) const;
  const network::BalancedNetwork& net_;
  mutable bool walked_ = false;
  mutable std::vector<std::string> holding_;  // the types of entries holding properties
  mutable std::deque<Index> indexes_;
};

// The identity of a three-winding transformer: its "id" extra, else its
// retained psse_eqid, else the number of transformers seen on its buses;
// sanitised, and replaced by that number (or, when it is taken too, the
// first free number) when it was already written for the same three buses.
// `retained`, when given, is the network's index of retained fields.
std::string equipment_ids(const network::BalancedNetwork& net, const network::Transformer3W& t,
                          ThreeWindingIds& map, std::size_t& altered,
                          const RetainedFields* retained = nullptr);

// The calculated bus and node number of equipment terminals of the
// detailed connectivity: the first terminal listed for an equipment and
// number, on the first node listed with its identity. Built on the first
// lookup for the terminals the network's units, shunts, compensators and
// transformer controls regulate through (a few of the detail's terminals),
// in one pass over the terminals and one over the nodes; a terminal asked
// for beyond those indexes every terminal then. A node's number is the one
// `numbers` gives it, where given. The network (and `numbers`) must outlive
// it.
class RegulatingTerminals {
 public:
  explicit RegulatingTerminals(const network::BalancedNetwork& net,
                               const NodeNumbers* numbers = nullptr)
      : net_(net), numbers_(numbers) {}
  // Nothing when the terminal is not listed or its node has no calculated
  // bus or node number.
  std::optional<BusNode> find(const network::TerminalReference& terminal) const;

 private:
  using Traits = network::validate_tables::TerminalTraits;
  using Key = Traits::Key;
  // An asked terminal: its first listed terminal's node, while the nodes
  // are passed over, then where that node stands.
  struct Placed {
    bool listed = false;
    const network::ComponentId* node = nullptr;
    std::optional<BusNode> at;
  };
  void build() const;
  void build_all() const;
  std::optional<BusNode> node_place(const network::ConnectivityNode* n) const;
  const network::BalancedNetwork& net_;
  const NodeNumbers* numbers_;
  mutable bool built_ = false;
  mutable bool all_ = false;  // every terminal indexed, not only those asked
  mutable core::table::FlatTable<Traits, Placed> placed_;
};

// The PSS/E bus and node to write for a regulating terminal; a terminal
// the detail cannot place gives the regulated bus with node 0 and a
// FIELD_DROPPED note, put at `notes`.
BusNode note_regulating_terminal_dropped(const RegulatingTerminals& terminals,
                                         const std::optional<network::TerminalReference>& terminal,
                                         std::optional<network::BusNumber> regulated_bus,
                                         std::string_view label, NotePlace& notes);

// Counts into `report` the note of the regulating terminals a revision 35
// record (or RAWX) writes as the node they stand on (NREG, NODE) that read
// back as another terminal: a record names the regulated node, not its
// equipment, which reads back as the first terminal written at that node,
// and a unit, load or shunt under PSS/E's own identity ("bus-" and its
// bus). Only a busbar section's terminal, or the element's own, at the head
// of its node is taken to read back as itself. A node's number is the one
// `numbers` gives it, where given.
void report_regulated_nodes(const network::BalancedNetwork& network, LossReport& report,
                            const NodeNumbers* numbers = nullptr);

}  // namespace kelvane::tx::format::psse
