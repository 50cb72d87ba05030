// Row values: the JSON-shaped tree a record is written into before it
// becomes a Python row. Objects keep their keys in ascending byte order, so
// the order in which a writer writes its fields does not matter. These
// writers use no Python API: the tree is turned into Python objects
// separately (py/convert_rows.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "dist/model/network.hpp"
#include "tx/network/enum_text.hpp"
#include "tx/network/records.hpp"

namespace kelvane::py::rows {

using Value = core::json::Value;
using Object = Value::Object;
using Array = Value::Array;

// How a float that is not finite is written: as the strings "NaN",
// "Infinity", "-Infinity" (whole-network and multiconductor rows), or as
// null (detailed connectivity rows).
enum class FloatPolicy : std::uint8_t { text, null };

Value f64_value(double v, FloatPolicy policy);

// Scalar fields. The optional writers write null for an absent value; a
// record whose field is left out when absent does not call them then.
void field_str(Object& o, std::string_view key, std::string_view v);
void field_opt_string(Object& o, std::string_view key, const std::optional<std::string>& v);
void field_uid(Object& o, const std::optional<std::string>& v);
void field_bool(Object& o, std::string_view key, bool v);
void field_opt_bool(Object& o, std::string_view key, const std::optional<bool>& v);
void field_u8(Object& o, std::string_view key, std::uint8_t v);
void field_u32(Object& o, std::string_view key, std::uint32_t v);
void field_u64(Object& o, std::string_view key, std::uint64_t v);
void field_opt_u32(Object& o, std::string_view key, const std::optional<std::uint32_t>& v);
void field_opt_u64(Object& o, std::string_view key, const std::optional<std::uint64_t>& v);
void field_i32(Object& o, std::string_view key, std::int32_t v);
void field_opt_i32(Object& o, std::string_view key, const std::optional<std::int32_t>& v);
void field_f64(Object& o, std::string_view key, double v, FloatPolicy p);
void field_f64_or_nonfinite(Object& o, std::string_view key, const std::optional<double>& v,
                            FloatPolicy p);
void field_kind_tag(Object& o, std::string_view kind);

// Float sequences: one element per value, each under the float policy.
Value f64_list(std::span<const double> v, FloatPolicy p);
void field_f64_list(Object& o, std::string_view key, std::span<const double> v, FloatPolicy p);
void field_opt_f64_list(Object& o, std::string_view key,
                        const std::optional<std::vector<double>>& v, FloatPolicy p);
void field_f64_matrix(Object& o, std::string_view key, std::span<const std::vector<double>> rows,
                      FloatPolicy p);

// Component references: {"component_type", "local_id"}.
Value component_ref(const tx::network::ComponentId& id);
void field_component_ref(Object& o, std::string_view key,
                         const std::optional<tx::network::ComponentId>& id);
void field_component_refs(Object& o, std::string_view key,
                          std::span<const tx::network::ComponentId> ids);

// Retained maps, always written (an empty map is an empty object).
template <class Map>
void field_properties(Object& o, const Map& properties) {
  Object m;
  for (const auto& [k, v] : properties) m.insert_or_assign(std::string(k), Value(std::string(v)));
  o.insert_or_assign("properties", Value(std::move(m)));
}
// A stored JSON value copied with the road's float policy.
Value extra_value(const Value& v, FloatPolicy p);
void field_extras(Object& o, const tx::network::Extras& extras, FloatPolicy p);
void field_extras(Object& o, const Object& extras, FloatPolicy p);
// Terminal labels, in stored order.
void field_terminal_map(Object& o, std::string_view key, dist::model::TextList labels);
// Name and value pairs: [name or null, value].
template <class Range>
Value text_pairs(const Range& pairs) {
  Array a;
  a.reserve(pairs.size());
  for (const auto& pr : pairs)
    a.push_back(Value(Array{pr.name ? Value(*pr.name) : Value(nullptr), Value(pr.value)}));
  return Value(std::move(a));
}

// The row sink of the templated writers (py/rows/balanced_write.hpp) that
// builds a row value object.
class TreeSink {
 public:
  explicit TreeSink(FloatPolicy p) : p_(p) {}
  void null(const char* k) { o_.insert_or_assign(k, Value(nullptr)); }
  void boolean(const char* k, bool v) { field_bool(o_, k, v); }
  void u64(const char* k, std::uint64_t v) { field_u64(o_, k, v); }
  void i64(const char* k, std::int64_t v) { o_.insert_or_assign(k, Value(v)); }
  void f64(const char* k, double v) { field_f64(o_, k, v, p_); }
  void str(const char* k, std::string_view v) { field_str(o_, k, v); }
  void f64_list(const char* k, std::span<const double> v) { field_f64_list(o_, k, v, p_); }
  void extras(const tx::network::Extras& e) { field_extras(o_, e, p_); }
  void extras(const Object& e) { field_extras(o_, e, p_); }
  void str_list(const char* k, dist::model::TextList v) { field_terminal_map(o_, k, v); }
  void f64_matrix(const char* k, std::span<const std::vector<double>> v) {
    field_f64_matrix(o_, k, v, p_);
  }
  template <class Range>
  void text_pairs(const char* k, const Range& pairs) {
    o_.insert_or_assign(k, rows::text_pairs(pairs));
  }
  template <class F>
  void object(const char* k, F&& fn) {
    TreeSink child(p_);
    fn(child);
    o_.insert_or_assign(k, child.take());
  }
  template <class Range, class F>
  void objects(const char* k, const Range& items, F&& fn) {
    Array a;
    for (const auto& item : items) {
      TreeSink child(p_);
      fn(child, item);
      a.push_back(child.take());
    }
    o_.insert_or_assign(k, Value(std::move(a)));
  }
  Value take() { return Value(std::move(o_)); }

 private:
  Object o_;
  FloatPolicy p_;
};

// Nested records shared by several rows.
Value to_row_value(const tx::network::TerminalReference& t);
void field_terminal_reference(Object& o, std::string_view key,
                              const std::optional<tx::network::TerminalReference>& t);
Value to_row_value(const tx::network::ActivePowerControl& c, FloatPolicy p);
Value to_row_value(const tx::network::TransformerControl& c, FloatPolicy p);
Value to_row_value(const tx::network::GenCost& c, FloatPolicy p);
Value to_row_value(const tx::network::CaseMetadata& m);

}  // namespace kelvane::py::rows
