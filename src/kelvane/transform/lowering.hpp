// The lowering of a multiconductor distribution network onto a balanced
// positive-sequence network on a given power base: the readiness check that
// reports every problem at once, the driver that merges the buses closed
// switches join, and the module-level pass that records the result.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/error/error.hpp"
#include "core/json/value.hpp"
#include "core/module/records.hpp"
#include "core/table/text_hasher.hpp"
#include "dist/model/network.hpp"
#include "kelvane/read/module.hpp"
#include "tx/network/network.hpp"

namespace kelvane::transform {

using core::diagnostic::Diagnostic;
using GroundedNames = std::set<std::string, std::less<>>;

inline constexpr std::string_view kLoweringIdentity = "multiconductor-to-balanced";
inline constexpr std::string_view kLoweringName = "to_balanced";
inline constexpr std::string_view kConventionText = "fortescue_power_invariant";

struct LoweringReadiness {
  std::vector<std::string> assumptions;
  std::vector<std::string> approximations;
  std::vector<Diagnostic> findings;
  double base_mva = 0.0;

  // No finding of severity error.
  bool ready() const;
};

struct LoweringRefusal {
  std::vector<Diagnostic> findings;
  double base_mva = 0.0;
};

struct LoweredNetwork {
  tx::network::BalancedNetwork network;
  std::vector<Diagnostic> findings;
  core::module::HistoryEntry history;
  std::vector<std::string> removed_switches;
  // Merged bus id -> surviving bus id, as written in the bus table.
  std::map<std::string, std::string> merges;
};

// ASCII-only lower case; other bytes unchanged.
std::string ascii_lower(std::string_view text);

// Every terminal name some bus lists among its grounded terminals.
GroundedNames grounded_terminal_names(const std::vector<dist::model::DistBus>& buses);

// "0", "n", "N", a grounded terminal of the connected bus, or a name some
// bus grounds: not an active phase conductor.
bool terminal_is_inactive(std::string_view name, const dist::model::DistBus* bus,
                          const GroundedNames& grounded);

// Positions of the active (or inactive) names of the map, ascending.
std::vector<std::size_t> active_terminal_indices(const dist::model::TerminalMap& map,
                                                 const dist::model::DistBus* bus,
                                                 const GroundedNames& grounded);
std::vector<std::size_t> inactive_terminal_indices(const dist::model::TerminalMap& map,
                                                   const dist::model::DistBus* bus,
                                                   const GroundedNames& grounded);

// Both ends map the same active conductors (ASCII case-insensitive) in the
// same order.
bool phase_maps_agree(const dist::model::DistBus* from_bus, const dist::model::TerminalMap& from,
                      const dist::model::DistBus* to_bus, const dist::model::TerminalMap& to,
                      const GroundedNames& grounded);

// The first bus in table order whose id equals `name` ignoring ASCII case,
// through an index built once per network.
class BusLookup {
 public:
  explicit BusLookup(const std::vector<dist::model::DistBus>& buses);
  std::optional<std::size_t> position(std::string_view name) const;
  const dist::model::DistBus* find(std::string_view name) const;

 private:
  const std::vector<dist::model::DistBus>* buses_;
  core::table::TextHashMap<std::size_t> first_;
};

// The two windings of a transformer the lowering can represent, or the
// reason it cannot (the text that follows the transformer's name).
using TransformerShape =
    std::variant<std::pair<const dist::model::DistWinding*, const dist::model::DistWinding*>,
                 std::string>;
TransformerShape check_transformer_shape(const BusLookup& buses,
                                         const dist::model::DistTransformer& transformer,
                                         const GroundedNames& grounded);

// Every problem the lowering of this network would meet, as findings with
// targets into the network; never fails.
LoweringReadiness check_lowering_readiness(const dist::model::MulticonductorNetwork& network,
                                           double base_mva);

// The readiness of a module's value, or TRANSFORM.MULTI_TO_BALANCED.
// WRONG_MODEL_KIND for a value that is not a multiconductor network.
core::error::Result<LoweringReadiness> lowering_readiness(const ModuleValue& value,
                                                          double base_mva);

// The report as compact JSON with sorted keys.
std::string readiness_json(const LoweringReadiness& report);

// The finding object {"code", "message", "severity", "target"} of the JSON
// report and of a refusal's diagnostics.
core::json::Value finding_json(const Diagnostic& finding);

// Joins the groups of positions a and b; a group's root is always its
// smallest position.
void join_bus_groups(std::vector<std::size_t>& parent, std::size_t a, std::size_t b);
std::size_t find_bus_group(std::vector<std::size_t>& parent, std::size_t x);

std::variant<LoweredNetwork, LoweringRefusal> lower_network_to_balanced(
    const dist::model::MulticonductorNetwork& network, double base_mva);

struct ModuleLoweringFailure {
  Module input;
  LoweringRefusal refusal;
};

// The lowered module (records carried over, retained source and source map
// dropped, targets cleared, findings and one history entry appended), or the
// input module handed back unchanged with the refusal.
std::variant<Module, ModuleLoweringFailure> lower_module_to_balanced(Module module,
                                                                     double base_mva);

}  // namespace kelvane::transform
