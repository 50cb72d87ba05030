/*
 * Turns multiconductor network records into row values, one record or one whole table at a time.
 * Each to_row_value overload goes through conductor_row, where the record's type selects the
 * matching write::row field list and a TreeSink collects the fields. multiconductor_table takes
 * the same path for every record of a table chosen by name, but fixes the float policy to text
 * instead of asking the caller.
 */
#include "py/rows/multiconductor.hpp"

#include "py/rows/multiconductor_write.hpp"

namespace kelvane::py::rows {

namespace dm = dist::model;

namespace {

template <class T>
Value conductor_row(const T& record, FloatPolicy p) {
  // A fresh sink for each record keeps fields from leaking between rows; take() moves the object
  // out, so it must come last.
  TreeSink s(p);
  write::row(s, record);
  return s.take();
}

}  // namespace

Value to_row_value(const dm::DistLocation& l, FloatPolicy p) {
  return conductor_row(l, p);
}
Value to_row_value(const dm::DistBus& b, FloatPolicy p) {
  return conductor_row(b, p);
}
Value to_row_value(const dm::DistLineCode& c, FloatPolicy p) {
  return conductor_row(c, p);
}
Value to_row_value(const dm::DistLine& l, FloatPolicy p) {
  return conductor_row(l, p);
}
Value to_row_value(const dm::DistSwitch& s, FloatPolicy p) {
  return conductor_row(s, p);
}
Value to_row_value(const dm::DistWinding& w, FloatPolicy p) {
  return conductor_row(w, p);
}
Value to_row_value(const dm::DistTransformer& t, FloatPolicy p) {
  return conductor_row(t, p);
}
Value to_row_value(const dm::DistLoad& d, FloatPolicy p) {
  return conductor_row(d, p);
}
Value to_row_value(const dm::DistGenerator& g, FloatPolicy p) {
  return conductor_row(g, p);
}
Value to_row_value(const dm::DistIbr& r, FloatPolicy p) {
  return conductor_row(r, p);
}
Value to_row_value(const dm::DistControlProfile& c, FloatPolicy p) {
  return conductor_row(c, p);
}
Value to_row_value(const dm::DistShunt& s, FloatPolicy p) {
  return conductor_row(s, p);
}
Value to_row_value(const dm::DistCapacitor& c, FloatPolicy p) {
  return conductor_row(c, p);
}
Value to_row_value(const dm::VoltageSource& v, FloatPolicy p) {
  return conductor_row(v, p);
}
Value to_row_value(const dm::UntypedObject& u, FloatPolicy p) {
  return conductor_row(u, p);
}

std::optional<Value> multiconductor_table(const dm::MulticonductorNetwork& n,
                                          std::string_view table) {
  // Stays empty unless with_table finds the name and runs the callback, which is why its bool
  // result can be ignored.
  std::optional<Value> out;
  write::with_table(n.tables(), table, [&](const auto& rows) {
    Array a;
    a.reserve(rows.size());
    for (const auto& r : rows) a.push_back(conductor_row(r, FloatPolicy::text));
    out = Value(std::move(a));
  });
  return out;
}

}  // namespace kelvane::py::rows
