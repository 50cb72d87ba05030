/*
 * Turns the balanced network's own records into row values. The overloads for single records go
 * through one helper, which runs the matching field list from balanced_write.hpp into a fresh
 * TreeSink and takes the finished tree. Whole tables are picked by name and converted record by
 * record through the same overloads.
 */
#include "py/rows/balanced.hpp"

#include "py/rows/balanced_write.hpp"

namespace kelvane::py::rows {

namespace net = tx::network;

namespace {

template <class T>
Value tree_row(const T& record, FloatPolicy p) {
  TreeSink s(p);
  write::row(s, record);
  return s.take();
}

}  // namespace

Value to_row_value(const net::StaticVarCompensator& s, FloatPolicy p) {
  return tree_row(s, p);
}
Value to_row_value(const net::Storage& s, FloatPolicy p) {
  return tree_row(s, p);
}
Value to_row_value(const net::HvdcConverter& c, FloatPolicy p) {
  return tree_row(c, p);
}
Value to_row_value(const net::Hvdc& h, FloatPolicy p) {
  return tree_row(h, p);
}
Value to_row_value(const net::Winding& w, FloatPolicy p) {
  return tree_row(w, p);
}
Value to_row_value(const net::Impedance& z, FloatPolicy p) {
  return tree_row(z, p);
}
Value to_row_value(const net::Transformer3W& t, FloatPolicy p) {
  return tree_row(t, p);
}
Value to_row_value(const net::Area& a, FloatPolicy p) {
  return tree_row(a, p);
}

// An unknown name leaves `out` unset, while a known but empty table gives an engaged optional that
// holds an empty array.
std::optional<Value> network_table(const net::BalancedNetwork& n, std::string_view table) {
  std::optional<Value> out;
  write::with_table(n.body(), table,
                    [&](const auto& rows) { out = table_rows(rows, FloatPolicy::text); });
  return out;
}

}  // namespace kelvane::py::rows
