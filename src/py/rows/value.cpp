/*
 * Builds the JSON-shaped values that rows are made of. The field functions each put one value
 * under one key of an object owned by the caller, and TreeSink's members are built on many of
 * them, so a change here reaches the templated writers too. Doubles are funnelled through
 * f64_value, alone, in lists, in matrices or deep inside extras, which keeps the float policy in
 * one place. The to_row_value overloads return finished nested records, most of them by running a
 * shared writer over a TreeSink.
 */
#include "py/rows/value.hpp"

#include <cmath>

#include "core/num/format.hpp"
#include "py/rows/balanced_write.hpp"

namespace kelvane::py::rows {

namespace net = tx::network;

Value f64_value(double v, FloatPolicy policy) {
  // Finite numbers ignore the policy. For example, 1.5 stays a number under both, while a NaN
  // becomes null under FloatPolicy::null and the string "NaN" under FloatPolicy::text.
  if (std::isfinite(v)) return Value(v);
  if (policy == FloatPolicy::null) return Value(nullptr);
  return Value(std::string(core::num::non_finite_word(v)));
}

void field_str(Object& o, std::string_view key, std::string_view v) {
  o.insert_or_assign(std::string(key), Value(v));
}
void field_opt_string(Object& o, std::string_view key, const std::optional<std::string>& v) {
  o.insert_or_assign(std::string(key), v ? Value(*v) : Value(nullptr));
}
void field_uid(Object& o, const std::optional<std::string>& v) {
  field_opt_string(o, "uid", v);
}
void field_bool(Object& o, std::string_view key, bool v) {
  o.insert_or_assign(std::string(key), Value(v));
}
void field_opt_bool(Object& o, std::string_view key, const std::optional<bool>& v) {
  o.insert_or_assign(std::string(key), v ? Value(*v) : Value(nullptr));
}
void field_u8(Object& o, std::string_view key, std::uint8_t v) {
  // Widened so that small unsigned integers are stored through the same Value constructor as
  // field_u64.
  o.insert_or_assign(std::string(key), Value(std::uint64_t(v)));
}
void field_u32(Object& o, std::string_view key, std::uint32_t v) {
  o.insert_or_assign(std::string(key), Value(std::uint64_t(v)));
}
void field_u64(Object& o, std::string_view key, std::uint64_t v) {
  o.insert_or_assign(std::string(key), Value(v));
}
void field_opt_u32(Object& o, std::string_view key, const std::optional<std::uint32_t>& v) {
  o.insert_or_assign(std::string(key), v ? Value(std::uint64_t(*v)) : Value(nullptr));
}
void field_opt_u64(Object& o, std::string_view key, const std::optional<std::uint64_t>& v) {
  o.insert_or_assign(std::string(key), v ? Value(*v) : Value(nullptr));
}
void field_i32(Object& o, std::string_view key, std::int32_t v) {
  // Widened as signed, so -1 stays -1 and does not turn into a large unsigned number.
  o.insert_or_assign(std::string(key), Value(std::int64_t(v)));
}
void field_opt_i32(Object& o, std::string_view key, const std::optional<std::int32_t>& v) {
  o.insert_or_assign(std::string(key), v ? Value(std::int64_t(*v)) : Value(nullptr));
}
void field_f64(Object& o, std::string_view key, double v, FloatPolicy p) {
  o.insert_or_assign(std::string(key), f64_value(v, p));
}
void field_f64_or_nonfinite(Object& o, std::string_view key, const std::optional<double>& v,
                            FloatPolicy p) {
  // Under the text policy an absent value (null) and a NaN ("NaN") remain distinct; under the null
  // policy both come out as null.
  o.insert_or_assign(std::string(key), v ? f64_value(*v, p) : Value(nullptr));
}
void field_kind_tag(Object& o, std::string_view kind) {
  field_str(o, "kind", kind);
}

Value f64_list(std::span<const double> v, FloatPolicy p) {
  Array a;
  a.reserve(v.size());
  // Non-finite entries are replaced, not skipped, so the output has the same length and positions
  // as the input.
  for (double x : v) a.push_back(f64_value(x, p));
  return Value(std::move(a));
}
void field_f64_list(Object& o, std::string_view key, std::span<const double> v, FloatPolicy p) {
  o.insert_or_assign(std::string(key), f64_list(v, p));
}
void field_opt_f64_list(Object& o, std::string_view key,
                        const std::optional<std::vector<double>>& v, FloatPolicy p) {
  // Absent gives null; present but empty gives an empty list.
  o.insert_or_assign(std::string(key), v ? f64_list(*v, p) : Value(nullptr));
}
void field_f64_matrix(Object& o, std::string_view key, std::span<const std::vector<double>> rows,
                      FloatPolicy p) {
  Array a;
  a.reserve(rows.size());
  // Each row is converted at its own length, so uneven rows stay uneven.
  for (const auto& r : rows) a.push_back(f64_list(r, p));
  o.insert_or_assign(std::string(key), Value(std::move(a)));
}

Value component_ref(const net::ComponentId& id) {
  Object o;
  o.insert_or_assign("component_type", Value(id.component_type()));
  o.insert_or_assign("local_id", Value(id.local_id()));
  return Value(std::move(o));
}
void field_component_ref(Object& o, std::string_view key,
                         const std::optional<net::ComponentId>& id) {
  // An absent reference is null, not an object with empty parts.
  o.insert_or_assign(std::string(key), id ? component_ref(*id) : Value(nullptr));
}
void field_component_refs(Object& o, std::string_view key, std::span<const net::ComponentId> ids) {
  Array a;
  a.reserve(ids.size());
  for (const auto& id : ids) a.push_back(component_ref(id));
  o.insert_or_assign(std::string(key), Value(std::move(a)));
}

Value extra_value(const Value& v, FloatPolicy p) {
  using core::json::Kind;
  // Walks the stored value recursively and rebuilds arrays and objects, because a non-finite float
  // may sit at any depth. With the text policy, {"a": [1.5, inf]} becomes {"a": [1.5,
  // "Infinity"]}. Keys and array positions are kept.
  switch (v.kind()) {
    case Kind::F64:
      return f64_value(v.as_f64(), p);
    case Kind::Array: {
      Array a;
      a.reserve(v.as_array().size());
      for (const Value& e : v.as_array()) a.push_back(extra_value(e, p));
      return Value(std::move(a));
    }
    case Kind::Object: {
      Object o;
      for (const auto& m : v.as_object()) o.insert_or_assign(m.key, extra_value(m.value, p));
      return Value(std::move(o));
    }
    default:
      // Other kinds are returned as a copy, untouched by the policy.
      return v;
  }
}

// The key is written even for an empty map, which gives an empty object.
void field_extras(Object& o, const net::Extras& extras, FloatPolicy p) {
  Object m;
  for (const auto& [k, v] : extras) m.insert_or_assign(k, extra_value(v, p));
  o.insert_or_assign("extras", Value(std::move(m)));
}

// Same result for extras already held as a JSON object, whose entries expose key and value members
// instead of a pair.
void field_extras(Object& o, const Object& extras, FloatPolicy p) {
  Object m;
  for (const auto& e : extras) m.insert_or_assign(e.key, extra_value(e.value, p));
  o.insert_or_assign("extras", Value(std::move(m)));
}

void field_terminal_map(Object& o, std::string_view key, dist::model::TextList labels) {
  Array a;
  a.reserve(labels.size());
  // Labels become strings, even those that look like numbers.
  for (const auto& l : labels) a.push_back(Value(l));
  o.insert_or_assign(std::string(key), Value(std::move(a)));
}

Value to_row_value(const net::TerminalReference& t) {
  // The caller has no say in the policy here, so field_terminal_reference takes none either.
  TreeSink s(FloatPolicy::text);
  write::component(s, "equipment", t.equipment);
  s.u64("terminal", t.terminal);
  return s.take();
}

void field_terminal_reference(Object& o, std::string_view key,
                              const std::optional<net::TerminalReference>& t) {
  o.insert_or_assign(std::string(key), t ? to_row_value(*t) : Value(nullptr));
}

Value to_row_value(const net::ActivePowerControl& c, FloatPolicy p) {
  TreeSink s(p);
  write::row(s, c);
  return s.take();
}

Value to_row_value(const net::TransformerControl& c, FloatPolicy p) {
  TreeSink s(p);
  write::row(s, c);
  return s.take();
}

Value to_row_value(const net::GenCost& c, FloatPolicy p) {
  TreeSink s(p);
  write::row(s, c);
  return s.take();
}

Value to_row_value(const net::CaseMetadata& m) {
  Object o;
  // Absent fields are left out, not written as null, so metadata with nothing set gives an empty
  // object. The presence tests must stay ahead of the dereferences.
  if (m.case_date) field_str(o, "case_date", *m.case_date);
  if (m.forecast_distance) field_i32(o, "forecast_distance", *m.forecast_distance);
  if (m.minimum_validation_level)
    field_str(o, "minimum_validation_level", *m.minimum_validation_level);
  if (m.source_model_format) field_str(o, "source_model_format", *m.source_model_format);
  return Value(std::move(o));
}

}  // namespace kelvane::py::rows
