#pragma once
// Properties of a load's voltage dependence.

#include <variant>

#include "tx/network/records.hpp"

namespace kelvane::tx::network {

// Whether the load's demand depends on the voltage: an exponential model, or
// a ZIP model with a constant-current or constant-impedance part or with any
// of its optional parameters stated. Formats that carry constant power only
// lose this.
inline bool is_voltage_dependent(const Load& l) {
  if (!l.voltage_model) return false;
  const auto& m = *l.voltage_model;
  if (std::holds_alternative<LoadExponential>(m)) return true;
  if (const auto* z = std::get_if<LoadZip>(&m)) {
    return !(z->p_constant_current == 0.0) || !(z->q_constant_current == 0.0) ||
           !(z->p_constant_impedance == 0.0) || !(z->q_constant_impedance == 0.0) ||
           z->v_nom.has_value() || z->load_type.has_value() || z->scaling.has_value();
  }
  return false;
}

}  // namespace kelvane::tx::network
