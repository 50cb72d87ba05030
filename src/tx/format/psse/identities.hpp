// PSS/E equipment identities: the ID or CKT text each written record
// carries, allocated per bus, per bus pair or per bus triple while a file is
// written. Resolving contingency element references calls the same
// operations in the same order to learn the identities a written file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "tx/format/common/ids.hpp"
#include "tx/network/network.hpp"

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

// Three-winding transformer identities written so far, per set of three
// buses (in any winding order): how many transformers were seen and which
// identities were written.
struct ThreeWindingIds {
  struct Entry {
    std::uint32_t count = 0;
    std::set<std::string, std::less<>> written;
  };
  std::map<std::array<network::BusNumber, 3>, Entry> by_buses;
};

// The identity of a three-winding transformer: its "id" extra, else its
// retained psse_eqid, else the number of transformers seen on its buses;
// sanitised, and replaced by that number (or, when it is taken too, the
// first free number) when it was already written for the same three buses.
std::string equipment_ids(const network::BalancedNetwork& net, const network::Transformer3W& t,
                          ThreeWindingIds& map, std::size_t& altered);

// The PSS/E bus and node to write for a regulating terminal; a terminal
// the detail cannot place gives the regulated bus with node 0 and a
// FIELD_DROPPED note.
BusNode note_regulating_terminal_dropped(const network::BalancedNetwork& net,
                                         const std::optional<network::TerminalReference>& terminal,
                                         std::optional<network::BusNumber> regulated_bus,
                                         std::string_view label,
                                         std::vector<core::diagnostic::Diagnostic>& notes);

}  // namespace kelvane::tx::format::psse
