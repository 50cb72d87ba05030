// Binding contingency actions to the rows of a network: the index of one
// network by PSS/E element names, and the resolution of every case.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "tx/contingency/sets.hpp"
#include "tx/network/component_id.hpp"
#include "tx/network/network.hpp"

namespace kelvane::tx::contingency {

// The PSS/E names of one network's elements, built for one call.
struct ResolutionContext {
  using BranchKey = std::tuple<BusNumber, BusNumber, bool, std::string>;
  using IdRows = std::vector<std::pair<std::string, std::size_t>>;

  network::BalancedNetwork network;
  std::vector<std::string> machine_ids;              // per generator row
  std::vector<std::string> branch_circuits;          // per branch row
  std::vector<std::string> transformer_3w_circuits;  // per three-winding row
  std::map<BusNumber, std::size_t> bus_rows;
  std::map<BranchKey, std::vector<std::size_t>, std::less<>> branch_rows;
  std::map<std::pair<BusNumber, std::string>, std::size_t, std::less<>> machine_rows;
  std::map<BusNumber, IdRows> fixed_shunt_rows;
  std::map<BusNumber, std::vector<std::size_t>> switched_shunt_rows;
  std::map<BusNumber, IdRows> load_rows;
  std::map<std::array<BusNumber, 3>, IdRows> transformer_3w_rows;
};

enum class ResolutionStatus : std::uint8_t {
  no_such_bus,
  no_such_branch,
  ambiguous_branch,
  ambiguous_transformer_3w,
  no_such_machine,
  no_such_shunt,
  no_such_load,
  no_such_transformer_3w,
  unrecognized,
};

inline constexpr std::array<std::string_view, 9> kResolutionStatusTokens{
    "no_such_bus",     "no_such_branch", "ambiguous_branch", "ambiguous_transformer_3w",
    "no_such_machine", "no_such_shunt",  "no_such_load",     "no_such_transformer_3w",
    "unrecognized"};

inline std::string_view status_token(ResolutionStatus s) {
  return kResolutionStatusTokens[static_cast<std::size_t>(s)];
}

struct ResolvedComponent {
  std::string_view component_type;  // "bus", "branch", "transformer_3w", ...
  std::optional<network::ComponentId> id;
  std::size_t row = 0;
  bool in_service = true;
};

struct UnresolvedAction {
  ResolutionStatus status = ResolutionStatus::unrecognized;
  ContingencyAction action;
};

struct CaseResolution {
  std::string name;
  std::vector<ResolvedComponent> components;
  std::vector<UnresolvedAction> unresolved;
};

struct ContingencyResolution {
  std::vector<CaseResolution> cases;
  std::size_t resolved_cases = 0;
  std::size_t unresolved_cases = 0;
  std::size_t unrecognized_actions = 0;
};

namespace resolve {

// Indexes the network; never fails.
ResolutionContext build_lookup_maps(const network::BalancedNetwork& network);

// Binds every case of the set; never fails.
ContingencyResolution resolve_actions(const ContingencySet& set, const ResolutionContext& ctx);

std::vector<std::size_t> find_branch_rows(const ResolutionContext& ctx, BusNumber from,
                                          BusNumber to, std::string_view circuit, bool transformer);
std::vector<std::size_t> find_transformer_3w_rows(const ResolutionContext& ctx,
                                                  std::array<BusNumber, 3> buses,
                                                  std::string_view circuit);
std::vector<std::size_t> rows_with_id(const ResolutionContext::IdRows* list,
                                      const std::optional<std::string>& id);

}  // namespace resolve
}  // namespace kelvane::tx::contingency
