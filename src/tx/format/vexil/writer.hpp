// Writing Vexil JSON: one document of the network profile, sorted and pretty,
// with a note for every loss the writer reports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/json/value.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/network/network.hpp"

namespace kelvane::tx::format::vexil {

struct VexilText {
  std::string text;
};

// Writes the network; never fails. What the document cannot carry goes to
// `losses` (EMIT.VEXIL.*): the notes, then the losses per element kind.
VexilText write_json(const network::BalancedNetwork& net, LossReport& losses);
// The same, its losses not kept.
VexilText write_json(const network::BalancedNetwork& net);

// The count of units per bus of one write, shared by generators and storage.
using UnitCounter = std::unordered_map<network::BusNumber, std::uint64_t>;
// "<prefix>_<bus>_<k>", k counting the units of the bus from 1.
std::string next_unit_id(std::string_view prefix, UnitCounter& counter, network::BusNumber bus);

// One converter of a line-commutated link.
core::json::Value write_lcc_converter(network::BusNumber bus, bool in_service, double ac_setpoint,
                                      double q_min, double q_max, double loss_constant,
                                      double loss_linear);

}  // namespace kelvane::tx::format::vexil
