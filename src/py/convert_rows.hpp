// Row values (py/rows) to Python: null None, booleans bool, integers int
// (unsigned values exact up to 2^64 - 1), floats float, strings str, lists
// list, objects dict with keys inserted in ascending byte order.
#pragma once

#include "dist/model/network.hpp"
#include "py/frame.hpp"
#include "py/rows/value.hpp"
#include "tx/network/network.hpp"

#include <optional>
#include <string_view>

namespace kelvane::py::convert {

Ref row_value_to_python(const rows::Value& v);

// The rows of one of the balanced network's own tables ("storage", "hvdc",
// "transformers_3w", "areas", "static_var_compensators") as a list of dicts,
// non-finite floats as "NaN", "Infinity", "-Infinity"; nothing for any
// other name. The dicts are the ones row_value_to_python gives for the
// tree of rows::network_table.
std::optional<Ref> balanced_table_to_python(const tx::network::BalancedNetwork& n,
                                            std::string_view table);

// The rows of one of the multiconductor network's tables, by serialized
// name ("buses", "linecodes", ..., "sources", "untyped"), non-finite floats
// as text; an empty table gives []. Nothing for any other name. The dicts
// are the ones row_value_to_python gives for rows::multiconductor_table.
std::optional<Ref> multiconductor_table_to_python(const dist::model::MulticonductorNetwork& n,
                                                  std::string_view table);

}  // namespace kelvane::py::convert
