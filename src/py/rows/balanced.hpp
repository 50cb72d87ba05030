// Rows of the balanced network's own tables (static var compensators,
// storage, HVDC links, three-winding transformers, areas), in the model's
// serialized field names.
#pragma once

#include <string_view>

#include "py/rows/value.hpp"
#include "tx/network/network.hpp"

namespace kelvane::py::rows {

Value to_row_value(const tx::network::StaticVarCompensator& s, FloatPolicy p);
Value to_row_value(const tx::network::Storage& s, FloatPolicy p);
Value to_row_value(const tx::network::HvdcConverter& c, FloatPolicy p);
Value to_row_value(const tx::network::Hvdc& h, FloatPolicy p);
Value to_row_value(const tx::network::Winding& w, FloatPolicy p);
Value to_row_value(const tx::network::Impedance& z, FloatPolicy p);
Value to_row_value(const tx::network::Transformer3W& t, FloatPolicy p);
Value to_row_value(const tx::network::Area& a, FloatPolicy p);

// One row per record, in table order.
template <class T>
Value table_rows(const std::vector<T>& table, FloatPolicy p) {
  Array a;
  a.reserve(table.size());
  for (const T& r : table) a.push_back(to_row_value(r, p));
  return Value(std::move(a));
}

// The names of the tables `network_table` writes.
inline constexpr std::string_view kBalancedRowTables[] = {"static_var_compensators", "storage",
                                                          "hvdc", "transformers_3w", "areas"};

// The rows of one of those tables, with non-finite floats as text. Nothing
// when `table` names no such table.
std::optional<Value> network_table(const tx::network::BalancedNetwork& n, std::string_view table);

}  // namespace kelvane::py::rows
