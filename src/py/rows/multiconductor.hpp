// Rows of the multiconductor distribution network's tables, in the model's
// serialized field names; every float follows the caller's float policy.
#pragma once

#include <optional>
#include <string_view>

#include "dist/model/network.hpp"
#include "py/rows/value.hpp"

namespace kelvane::py::rows {

Value to_row_value(const dist::model::DistLocation& l, FloatPolicy p);
Value to_row_value(const dist::model::DistBus& b, FloatPolicy p);
Value to_row_value(const dist::model::DistLineCode& c, FloatPolicy p);
Value to_row_value(const dist::model::DistLine& l, FloatPolicy p);
Value to_row_value(const dist::model::DistSwitch& s, FloatPolicy p);
Value to_row_value(const dist::model::DistWinding& w, FloatPolicy p);
Value to_row_value(const dist::model::DistTransformer& t, FloatPolicy p);
Value to_row_value(const dist::model::DistLoad& d, FloatPolicy p);
Value to_row_value(const dist::model::DistGenerator& g, FloatPolicy p);
Value to_row_value(const dist::model::DistIbr& r, FloatPolicy p);
Value to_row_value(const dist::model::DistControlProfile& c, FloatPolicy p);
Value to_row_value(const dist::model::DistShunt& s, FloatPolicy p);
Value to_row_value(const dist::model::DistCapacitor& c, FloatPolicy p);
Value to_row_value(const dist::model::VoltageSource& v, FloatPolicy p);
Value to_row_value(const dist::model::UntypedObject& u, FloatPolicy p);

// The serialized names of the tables `multiconductor_table` writes, in
// table order.
inline constexpr std::string_view kMulticonductorRowTables[] = {
    "buses", "linecodes",        "lines",  "switches",   "transformers", "loads",  "generators",
    "ibrs",  "control_profiles", "shunts", "capacitors", "sources",      "untyped"};

// The rows of one of those tables, with non-finite floats as text (an empty
// table gives an empty list). Nothing when `table` names no such table.
std::optional<Value> multiconductor_table(const dist::model::MulticonductorNetwork& n,
                                          std::string_view table);

}  // namespace kelvane::py::rows
