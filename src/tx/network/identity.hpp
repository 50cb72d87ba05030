#pragma once
// Component identities of network records: collection and generation of
// the `uid`s a network lacks.

#include <set>
#include <string>
#include <string_view>

#include "tx/network/network.hpp"

namespace kelvane::tx::network {

// Component type text of each identity-bearing table.
inline constexpr std::string_view kBusType = "bus";
inline constexpr std::string_view kLoadType = "load";
inline constexpr std::string_view kShuntType = "shunt";
inline constexpr std::string_view kStaticVarCompensatorType = "static_var_compensator";
inline constexpr std::string_view kBranchType = "branch";
inline constexpr std::string_view kSwitchType = "switch";
inline constexpr std::string_view kGeneratorType = "generator";
inline constexpr std::string_view kStorageType = "storage";
inline constexpr std::string_view kHvdcType = "hvdc";
inline constexpr std::string_view kTransformer3WType = "transformer_3w";
inline constexpr std::string_view kAreaType = "area";

using UidSet = std::set<std::string, std::less<>>;

// Every present `uid` of the ten identity-bearing tables (areas excluded).
UidSet collect_used_uids(const BalancedNetwork& net);

// Gives every record of the ten tables that has no `uid` a generated one,
// unique across tables, and records the generated texts in
// `generated_uids`. A table whose records all carry a uid is not copied. A
// network marked as checked keeps its mark; one marked as having its ids
// given is left as it is.
void fill_component_ids(BalancedNetwork& net);

}  // namespace kelvane::tx::network
