// Rows of a network's detailed connectivity record: one object of 28 lists,
// every optional field left out when absent.
#pragma once

#include "py/rows/value.hpp"
#include "tx/network/detailed.hpp"

namespace kelvane::py::rows {

Value to_row_value(const tx::network::DcTerminal& t, FloatPolicy p);
Value to_row_value(const tx::network::DroopCurve& c, FloatPolicy p);
Value to_row_value(const tx::network::ReactiveLimits& l, FloatPolicy p);
void field_dc_terminal(Object& o, std::string_view key,
                       const std::optional<tx::network::DcTerminal>& t, FloatPolicy p);
void field_reactive_limits(Object& o, const std::optional<tx::network::ReactiveLimits>& l,
                           FloatPolicy p);

// The whole record; `p` is FloatPolicy::null for the Python getter.
Value to_row_value(const tx::network::DetailedConnectivity& d, FloatPolicy p);

}  // namespace kelvane::py::rows
