/*
 * Turns update records into JSON and maps between kinds, fields and their texts. Each record
 * becomes an object whose keys come from the kind, through kind_text, target_name and value_name,
 * while the form of the value comes from the variant alternative held. Kinds and fields share one
 * text table, and the helpers bridge the one field that has no kind. The functions keep no state,
 * so the order of calls is free, but the table and several index computations depend on the order
 * of the enums in the header.
 */
#include "prob/update/update.hpp"

#include <cmath>

namespace kelvane::prob::update {
namespace {

using core::json::Value;

// Indexed by the numeric value of OperatingPointKind, so the order must follow the enum. Too few
// entries would still compile and leave empty texts at the end.
constexpr std::string_view kKindTexts[kOperatingPointKinds] = {
    "load_active_power",           "load_reactive_power",
    "generator_active_power",      "generator_reactive_power",
    "generator_voltage_magnitude", "generator_in_service",
    "branch_in_service",           "transformer_tap_ratio",
    "transformer_phase_shift",     "switch_closed",
};

// JSON has no spelling for NaN or infinity, so the loss is one way: a reader cannot tell which of
// them a null was.
Value number_or_null(double v) {
  return std::isfinite(v) ? Value(v) : Value(nullptr);
}

// The overload of unit_text is chosen by the type of q. The number is written unscaled: an
// ActivePower of 5 in the mega unit gives megawatts and 5.
template <class Q>
Value quantity_json(const Q& q) {
  Value::Object o;
  o.insert_or_assign("unit", Value(unit_text(q)));
  o.insert_or_assign("value", number_or_null(q.value));
  return Value(std::move(o));
}

Value terminal_json(const std::optional<std::string>& t) {
  return t ? Value(*t) : Value(nullptr);
}

Value one_key(std::string_view key, Value::Object fields) {
  Value::Object o;
  o.insert_or_assign(std::string(key), Value(std::move(fields)));
  return Value(std::move(o));
}

}  // namespace

std::string_view unit_text(const ActivePower& q) {
  return q.unit == PowerUnit::mega ? "megawatts" : "watts";
}
std::string_view unit_text(const ReactivePower& q) {
  return q.unit == PowerUnit::mega ? "megavars" : "vars";
}
std::string_view unit_text(const ApparentPower& q) {
  return q.unit == PowerUnit::mega ? "megavolt_amperes" : "volt_amperes";
}

std::string_view kind_text(OperatingPointKind k) {
  // No range check: k must be a declared kind, or the read goes past the table.
  return kKindTexts[static_cast<std::size_t>(k)];
}

std::string_view target_name(OperatingPointKind k) {
  using K = OperatingPointKind;
  switch (k) {
    case K::load_active_power:
    case K::load_reactive_power:
      return "load";
    case K::generator_active_power:
    case K::generator_reactive_power:
    case K::generator_voltage_magnitude:
    case K::generator_in_service:
      return "generator";
    case K::branch_in_service:
      return "branch";
    case K::transformer_tap_ratio:
    case K::transformer_phase_shift:
      return "transformer";
    case K::switch_closed:
      return "switch";
  }
  // Reached only by a value outside the enum, since every kind has a case above. Leaving out a
  // default lets compilers warn when a new kind is not handled.
  return "switch";
}

std::string_view value_name(OperatingPointKind k) {
  using K = OperatingPointKind;
  switch (k) {
    case K::load_active_power:
    case K::generator_active_power:
      return "p";
    case K::load_reactive_power:
    case K::generator_reactive_power:
      return "q";
    case K::generator_voltage_magnitude:
      return "vm_pu";
    case K::generator_in_service:
    case K::branch_in_service:
      return "in_service";
    case K::transformer_tap_ratio:
      return "tap_ratio";
    case K::transformer_phase_shift:
      return "shift_degrees";
    case K::switch_closed:
      return "closed";
  }
  return "closed";
}

bool has_terminal(OperatingPointKind k) {
  // Holds only while the four power kinds come first in the enum; a kind inserted among them would
  // gain a terminal key in its JSON.
  return k <= OperatingPointKind::generator_reactive_power;
}

std::string_view data_role_text(DataRole r) {
  return r == DataRole::network ? "network" : "operating_point";
}

std::string_view field_text(UpdateField f) {
  if (f == UpdateField::branch_thermal_rating) return "branch_thermal_rating";
  auto i = static_cast<std::size_t>(f);
  // UpdateField has branch_thermal_rating in the middle, at 6, where the kinds have no
  // counterpart, so later fields step back by one: switch_closed is field 10 and text 9.
  return kKindTexts[i > static_cast<std::size_t>(UpdateField::branch_thermal_rating) ? i - 1 : i];
}

std::optional<UpdateField> field_from_text(std::string_view text) {
  // Searches by producing each field's text, so it cannot drift from field_text. The bound
  // requires switch_closed to stay the last field.
  for (std::size_t i = 0; i <= static_cast<std::size_t>(UpdateField::switch_closed); ++i)
    if (field_text(static_cast<UpdateField>(i)) == text) return static_cast<UpdateField>(i);
  return std::nullopt;
}

UpdateField field_of(OperatingPointKind k) {
  auto i = static_cast<std::size_t>(k);
  // The opposite shift to field_text: generator_in_service stays at 5, while transformer_tap_ratio
  // goes from 7 to 8 to skip the rating field.
  if (k >= OperatingPointKind::branch_in_service) ++i;
  return static_cast<UpdateField>(i);
}

Value component_ref_json(const ComponentId& id) {
  Value::Object o;
  o.insert_or_assign("component_type", Value(id.component_type()));
  o.insert_or_assign("local_id", Value(id.local_id()));
  return Value(std::move(o));
}

Value to_json_value(const OperatingPointUpdate& u) {
  Value::Object f;
  f.insert_or_assign(std::string(target_name(u.kind)), component_ref_json(u.target));
  // A terminal set on a kind that has none is left out of the output without an error.
  if (has_terminal(u.kind)) f.insert_or_assign("terminal", terminal_json(u.terminal));
  Value v = std::visit(
      [](const auto& x) -> Value {
        using T = std::decay_t<decltype(x)>;
        // The two plain types are singled out and the rest falls to quantity_json, so a new
        // alternative in the variant needs a unit_text overload or a branch here.
        if constexpr (std::is_same_v<T, double>)
          return number_or_null(x);
        else if constexpr (std::is_same_v<T, bool>)
          return Value(x);
        else
          return quantity_json(x);
      },
      u.value);
  // The key follows the kind and the content follows the variant; nothing here checks that the two
  // agree.
  f.insert_or_assign(std::string(value_name(u.kind)), std::move(v));
  return one_key(kind_text(u.kind), std::move(f));
}

Value to_json_value(const NetworkUpdate& u) {
  Value::Object f;
  f.insert_or_assign("branch", component_ref_json(u.branch));
  f.insert_or_assign("rating", quantity_json(u.rating));
  f.insert_or_assign("terminal", terminal_json(u.terminal));
  return one_key("branch_thermal_rating", std::move(f));
}

Value to_json_value(const CalculationUpdate& u) {
  Value::Object o;
  o.insert_or_assign("data_role", Value(data_role_text(u.role())));
  // The visitor resolves to the overload for the alternative held, so the inner object is the same
  // as for an unwrapped update.
  o.insert_or_assign("update",
                     std::visit([](const auto& x) { return to_json_value(x); }, u.update));
  return Value(std::move(o));
}

Value to_json_value(const UpdateChange& c) {
  Value::Object o;
  o.insert_or_assign("component_id", component_ref_json(c.component_id));
  o.insert_or_assign("field", Value(field_text(c.field)));
  if (c.terminal) o.insert_or_assign("terminal", Value(*c.terminal));
  return Value(std::move(o));
}

Value changes_to_json(const UpdateReport& r) {
  Value::Array a;
  a.reserve(r.changes.size());
  for (const UpdateChange& c : r.changes) a.push_back(to_json_value(c));
  return Value(std::move(a));
}

}  // namespace kelvane::prob::update
