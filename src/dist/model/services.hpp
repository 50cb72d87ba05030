// Services over the model shared by the distribution readers and writers:
// reference resolution, the frequency-default check, phase-terminal roles and
// terminal label pairing.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "dist/collect/findings.hpp"
#include "dist/model/network.hpp"

namespace kelvane::dist::model {

// ASCII case folding of an identifier (A-Z to a-z, other bytes kept).
std::string fold(std::string_view id);

// One VALIDATE.MULTICONDUCTOR.REFERENCE_UNDEFINED finding per empty or
// undeclared bus or line code reference: bus references of every element
// kind first, then the line codes of the lines.
void resolve_references(const MulticonductorNetworkTables& t, collect::Findings& findings);

// Appends at most one message for one bus reference.
void check_bus_reference(std::vector<std::string>& messages,
                         const std::set<std::string, std::less<>>& folded_buses,
                         std::string_view label, std::string_view field,
                         std::string_view reference);

// One READ.MULTICONDUCTOR.VALUE_DEFAULTED finding when some line code carries
// a finite nonzero susceptance read at a defaulted frequency.
void default_line_susceptance(const MulticonductorNetworkTables& t, std::string_view field,
                              collect::Findings& findings);

// Positions of the bus's phase terminals (those neither neutral nor earth),
// in terminal order. With conventions (a JSON object with "neutral" and
// "earth" label arrays) the labels listed there are excluded; without, "n",
// "N", and "4" on a bus whose terminals are exactly 1, 2, 3, 4.
std::vector<std::size_t> bus_terminal_roles(const DistBus& bus,
                                            const core::json::Value* conventions);

// Whether a two-entry map joins two different phases among 1 to 3 (labels
// are unsigned 8-bit decimals with an optional "+").
struct PhasePair {
  bool is_pair = false;
  std::uint8_t first = 0;
  std::uint8_t second = 0;
};
PhasePair terminal_phase_pair(const TerminalMap& map);

// The loads of a network read from OpenDSS that state no voltage band, so
// that OpenDSS's default one holds them (constant impedance outside 0.95 to
// 1.05 pu): their count and the names of up to three, as "a, b, c, ...".
struct DefaultBandLoads {
  std::size_t count = 0;
  std::string sample;
};
DefaultBandLoads loads_on_default_band(const MulticonductorNetworkTables& t);

// The exponents of P and Q of an exponential model when every phase has the
// same finite one (as OpenDSS's model 4 and PMD's EXPONENTIAL state one per
// load), else none.
std::optional<std::pair<double, double>> uniform_exponents(const ExponentialModel& m);

// (first[i], second[i]) up to the shorter list.
std::vector<model::TextPair> zip_terminal_pairs(const model::TerminalMap& first,
                                                const model::TerminalMap& second);

// The no-load branch stored under "no_load_shunt" as (no-load loss percent,
// magnetising current percent), or none when the extra gives no usable one.
std::optional<std::pair<double, double>> no_load_shunt_extra(const model::DistTransformer& t);

}  // namespace kelvane::dist::model
