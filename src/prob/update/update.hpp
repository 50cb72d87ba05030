#pragma once
// Typed update records: one field of one component and the value to put
// there. Quantities keep the unit their caller chose; the appliers scale.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/value.hpp"
#include "tx/network/component_id.hpp"

namespace kelvane::prob::update {

using tx::network::ComponentId;

// 0 the base unit (watts, vars, volt-amperes), 1 the mega unit.
enum class PowerUnit : std::uint8_t { base = 0, mega = 1 };

struct ActivePower {
  double value = 0.0;
  PowerUnit unit = PowerUnit::base;
};
struct ReactivePower {
  double value = 0.0;
  PowerUnit unit = PowerUnit::base;
};
struct ApparentPower {
  double value = 0.0;
  PowerUnit unit = PowerUnit::base;
};

std::string_view unit_text(const ActivePower& q);
std::string_view unit_text(const ReactivePower& q);
std::string_view unit_text(const ApparentPower& q);

// Kinds in tag order.
enum class OperatingPointKind : std::uint8_t {
  load_active_power,
  load_reactive_power,
  generator_active_power,
  generator_reactive_power,
  generator_voltage_magnitude,
  generator_in_service,
  branch_in_service,
  transformer_tap_ratio,
  transformer_phase_shift,
  switch_closed,
};
inline constexpr std::size_t kOperatingPointKinds = 10;

std::string_view kind_text(OperatingPointKind k);
// The name of the target argument: "load", "generator", "branch",
// "transformer" or "switch".
std::string_view target_name(OperatingPointKind k);
// The name of the value argument ("p", "q", "vm_pu", "in_service", ...).
std::string_view value_name(OperatingPointKind k);
// Whether the kind carries an optional terminal (the four power kinds).
bool has_terminal(OperatingPointKind k);

struct OperatingPointUpdate {
  OperatingPointKind kind = OperatingPointKind::load_active_power;
  ComponentId target;  // the load, generator, branch, transformer or switch
  // ActivePower for the active kinds, ReactivePower for the reactive ones,
  // double for vm_pu, tap_ratio and shift_degrees, bool for in_service and
  // closed.
  std::variant<ActivePower, ReactivePower, double, bool> value;
  std::optional<std::string> terminal;
};

struct NetworkUpdate {
  ComponentId branch;
  ApparentPower rating;
  std::optional<std::string> terminal;
};

enum class DataRole : std::uint8_t { operating_point, network };
std::string_view data_role_text(DataRole r);

struct CalculationUpdate {
  std::variant<OperatingPointUpdate, NetworkUpdate> update;
  DataRole role() const {
    return update.index() == 0 ? DataRole::operating_point : DataRole::network;
  }
};

// The eleven changed-field values, in report order.
enum class UpdateField : std::uint8_t {
  load_active_power,
  load_reactive_power,
  generator_active_power,
  generator_reactive_power,
  generator_voltage_magnitude,
  generator_in_service,
  branch_thermal_rating,
  branch_in_service,
  transformer_tap_ratio,
  transformer_phase_shift,
  switch_closed,
};
std::string_view field_text(UpdateField f);
std::optional<UpdateField> field_from_text(std::string_view text);
UpdateField field_of(OperatingPointKind k);

// One field of one component that a batch changed.
struct UpdateChange {
  ComponentId component_id;
  UpdateField field = UpdateField::load_active_power;
  std::optional<std::string> terminal;
};

// The answer to one batch: the changes in the order they were made, and
// whether the grouping of buses into connected parts changed.
struct UpdateReport {
  std::vector<UpdateChange> changes;
  bool connectivity_changed = false;
};

// History JSON forms: an object with one key, the kind text, holding the
// kind's fields ("terminal" always written for the kinds that have one,
// null when absent); quantities as {"unit", "value"}; a non-finite number
// as null.
core::json::Value to_json_value(const OperatingPointUpdate& u);
core::json::Value to_json_value(const NetworkUpdate& u);
// {"data_role": ..., "update": <the wrapped update's form>}.
core::json::Value to_json_value(const CalculationUpdate& u);
// {"component_id": {...}, "field": ..., "terminal": ...}, "terminal" left
// out when the change names none.
core::json::Value to_json_value(const UpdateChange& c);
// The changes of a report as an array, in order.
core::json::Value changes_to_json(const UpdateReport& r);
// {"component_type": ..., "local_id": ...}.
core::json::Value component_ref_json(const ComponentId& id);

}  // namespace kelvane::prob::update
