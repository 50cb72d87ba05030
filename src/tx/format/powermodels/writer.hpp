// The PowerModels JSON writer: per unit, angles in radians, sorted keys.
#pragma once

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/json/value.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/network/network.hpp"

namespace kelvane::tx::format::powermodels {

struct PowerModelsText {
  std::string text;
};

// The two-element array [word, number].
core::json::Value source_id_value(std::string_view word, std::uint64_t number);

// The document tree of a network (before it is written).
core::json::Value document_value(const network::BalancedNetwork& net);

// Writes the network; never fails. What no member carries goes to `losses`
// (EMIT.POWERMODELS.*): the notes, then the losses per element kind.
PowerModelsText write_json_text(const network::BalancedNetwork& net, LossReport& losses);
// The same, its losses not kept.
PowerModelsText write_json_text(const network::BalancedNetwork& net);
inline PowerModelsText write_json(const network::BalancedNetwork& net) {
  return write_json_text(net);
}

}  // namespace kelvane::tx::format::powermodels
