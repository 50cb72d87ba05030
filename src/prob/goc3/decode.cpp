/*
 * Checks a GOC3 problem document and decodes it into SCUC inputs, or into an error with the first
 * failure's text. Decoding runs in two phases: check_document tests the top level, then the
 * sections, then the links between them; after that decode_goc3_document indexes the sections by
 * uid and passes them to the projection. Checks return nothing on success and a message on
 * failure, and stop at the first problem. Order matters throughout, because helpers that read
 * values dereference fields without testing them and count on an earlier check of presence and
 * kind. The indexes point into the document, which has to outlive them.
 */
#include "prob/goc3/decode.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_set>

#include "core/num/format.hpp"
#include "core/table/text_hasher.hpp"
#include "core/text/lists.hpp"

namespace kelvane::prob::goc3::decode {
namespace {

namespace g3 = tx::format::goc3;
using json::Kind;
using K = Goc3FieldKind;
using Keys = std::span<const std::string_view>;

// Returns from the enclosing function as soon as a check yields a message; an empty result falls
// through. The do/while wrapper makes it a single statement, which the unbraced loops below need.
// It fits only functions whose return type can be built from a Check, which is why
// decode_goc3_document spells the test out and wraps the message itself.
#define GOC3_TRY(expr)               \
  do {                               \
    if (auto f_ = (expr)) return f_; \
  } while (0)

std::string bq(std::string_view s) {
  return std::string(1, '`').append(s).append(1, '`');
}
std::string join(std::string_view label, std::string_view field) {
  return std::string(label) + "." + std::string(field);
}

// Dereferences the lookup at once, so the key must already have passed a check for a number.
double num(const Value& object, std::string_view key) {
  return object.get(key)->number_f64();
}
// Meant for fields that passed K::Integer. That kind caps unsigned values at INT64_MAX, so the
// cast cannot wrap to a negative number.
std::int64_t integer(const Value& object, std::string_view key) {
  const Value* v = object.get(key);
  return v->kind() == Kind::U64 ? static_cast<std::int64_t>(v->as_u64()) : v->as_i64();
}

// The items of a network or time-series section; a listing failure becomes
// its transmission error text.
Check list_items(const Value& root, bool series, std::string_view section,
                 std::vector<g3::SectionItem>& out) {
  auto items = series ? g3::time_series_section_items(root, section)
                      : g3::network_section_items(root, section);
  if (!items) return items.error().display();
  // Assignment replaces whatever the vector held, so a caller may reuse one vector for several
  // sections, as validate_devices does for its network and time-series lists.
  out = std::move(items).value();
  return std::nullopt;
}

// The position stands in the message because an item that is not an object has no uid to show.
// Callers run this before any field lookup on the item.
Check item_object(const g3::SectionItem& item, std::string_view section, std::size_t i) {
  if (!item.value->is_object()) {
    return bq(std::string(section) + "[" + std::to_string(i) + "]") + " is not an object";
  }
  return std::nullopt;
}

// Required fields in order, all of one kind.
Check require_all(const Value& o, std::string_view label, Keys fields, K kind) {
  // Fields are tested in list order, so the message names the first bad one, and the fields after
  // it are not looked at.
  for (std::string_view f : fields) GOC3_TRY(require_field(o, label, f, kind));
  return std::nullopt;
}

// Expects the fields to have passed a number check, since num does not test for a missing key.
// Zero is accepted.
Check require_nonnegative_all(const Value& o, std::string_view label, Keys fields) {
  for (std::string_view f : fields) {
    if (num(o, f) < 0.0) return bq(join(label, f)) + " must be nonnegative";
  }
  return std::nullopt;
}

// An array of T nonnegative numbers (zone requirement series).
Check check_series(const Value& o, std::string_view label, std::string_view field,
                   std::uint64_t periods) {
  // The field must already be known to be an array of numbers: neither its presence nor its
  // element kinds are tested here. Length comes first, so a series with 23 values for 24 periods
  // is reported as such even if it also holds a negative value.
  const auto& a = o.get(field)->as_array();
  if (a.size() != periods) {
    return bq(join(label, field)) + " has " + std::to_string(a.size()) + " periods; expected " +
           std::to_string(periods);
  }
  for (std::size_t t = 0; t < a.size(); ++t) {
    if (a[t].number_f64() < 0.0) {
      return bq(join(label, field) + "[" + std::to_string(t) + "]") +
             " must be nonnegative, found " + number_text(a[t].number_f64());
    }
  }
  return std::nullopt;
}

// The uid set of one section (ascending bytes, repeats collapsed).
Check uid_set(std::span<const g3::SectionItem> items, std::string_view section,
              std::set<std::string>& out) {
  // Uids are added to the set without clearing it. validate_contingencies relies on this to gather
  // three branch sections into one set, while callers wanting a single section pass an empty set.
  for (std::size_t i = 0; i < items.size(); ++i) {
    GOC3_TRY(item_object(items[i], section, i));
    const std::string label = item_label(section, *items[i].value, i);
    const Value* uid = nullptr;
    GOC3_TRY(require_field(*items[i].value, label, "uid", K::String, &uid));
    out.insert(uid->as_string());
  }
  return std::nullopt;
}

constexpr std::string_view kRootKeys[] = {"network", "reliability", "time_series_input"};
constexpr std::string_view kNetworkKeys[] = {"general",
                                             "violation_cost",
                                             "bus",
                                             "shunt",
                                             "simple_dispatchable_device",
                                             "ac_line",
                                             "two_winding_transformer",
                                             "dc_line",
                                             "active_zonal_reserve",
                                             "reactive_zonal_reserve",
                                             "development"};
constexpr std::string_view kSeriesKeys[] = {"general", "simple_dispatchable_device",
                                            "active_zonal_reserve", "reactive_zonal_reserve",
                                            "development"};
constexpr std::string_view kReliabilityKeys[] = {"contingency"};
constexpr std::string_view kGeneralText[] = {"timestamp_start",
                                             "timestamp_stop",
                                             "season",
                                             "electricity_demand",
                                             "vre_availability",
                                             "solar_availability",
                                             "wind_availability",
                                             "weather_temperature",
                                             "day_type",
                                             "net_load"};
// Repeats the names in kGeneralText and adds base_norm_mva. The two lists have to move together: a
// text field added only above would be turned away as unknown before its kind is tested.
constexpr std::string_view kGeneralKeys[] = {
    "timestamp_start",    "timestamp_stop",      "season",
    "electricity_demand", "vre_availability",    "solar_availability",
    "wind_availability",  "weather_temperature", "day_type",
    "net_load",           "base_norm_mva"};
constexpr std::string_view kViolationKeys[] = {"p_bus_vio_cost", "q_bus_vio_cost", "s_vio_cost",
                                               "e_vio_cost"};
// Serves two loops: check_document requires these to be arrays, and validate_component_uids scans
// them for repeated uids. A section left out here would escape both.
constexpr std::string_view kNetworkSections[] = {"bus",
                                                 "shunt",
                                                 "simple_dispatchable_device",
                                                 "ac_line",
                                                 "two_winding_transformer",
                                                 "dc_line",
                                                 "active_zonal_reserve",
                                                 "reactive_zonal_reserve"};
// These sections exist under the network as well as under the time series, and check_document
// requires both sides to carry the same uids.
constexpr std::string_view kSeriesSections[] = {"simple_dispatchable_device",
                                                "active_zonal_reserve", "reactive_zonal_reserve"};

}  // namespace

// Accepts what fits a signed 64-bit integer. An unsigned value of 9223372036854775807 passes and
// one higher fails, which is what allows the cast in integer().
bool is_integer(const Value& v) noexcept {
  return v.kind() == Kind::I64 ||
         (v.kind() == Kind::U64 && v.as_u64() <= static_cast<std::uint64_t>(INT64_MAX));
}
// Accepts the unsigned kind alone, with value 0 or 1, so code that runs after this check may call
// as_u64 directly.
bool is_flag(const Value& v) noexcept {
  return v.kind() == Kind::U64 && v.as_u64() <= 1;
}
// Shutting out NaN and infinity here matters later: the range checks are written as "fail if lb >
// vm", and a NaN would slip through such a comparison.
bool is_finite_number(const Value& v) noexcept {
  return v.is_number() && std::isfinite(v.number_f64());
}

bool field_kind_accepts(Goc3FieldKind kind, const Value& v) noexcept {
  auto all = [&](auto pred) {
    if (!v.is_array()) return false;
    // all_of is true for an empty range, so an empty array passes all three element kinds. Where
    // the length matters, the caller compares it separately.
    return std::all_of(v.as_array().begin(), v.as_array().end(), pred);
  };
  switch (kind) {
    case K::String:
      return v.is_string();
    case K::FiniteNumber:
      return is_finite_number(v);
    case K::Integer:
      return is_integer(v);
    case K::Flag:
      return is_flag(v);
    case K::Object:
      return v.is_object();
    case K::Array:
      return v.is_array();
    case K::StringArray:
      return all([](const Value& e) { return e.is_string(); });
    case K::NumberArray:
      return all([](const Value& e) { return is_finite_number(e); });
    case K::FlagArray:
      return all([](const Value& e) { return is_flag(e); });
  }
  // Reached only by a value outside the enumeration, which accepts nothing.
  return false;
}

// Prefers the uid and falls back to the position when the item is not an object or its uid is
// missing, not a string or empty. The item at position 3 of network.bus is named network.bus[b7]
// if its uid is b7, and otherwise network.bus[3]. Because it copes with malformed items, it can be
// called before the uid itself is checked.
std::string item_label(std::string_view section, const Value& item, std::size_t position) {
  if (item.is_object()) {
    if (const Value* uid = item.get("uid");
        uid != nullptr && uid->is_string() && !uid->as_string().empty()) {
      return std::string(section) + "[" + uid->as_string() + "]";
    }
  }
  return std::string(section) + "[" + std::to_string(position) + "]";
}

std::string number_text(double v) {
  return core::num::plain(v);
}

std::string fmt_uid_list(std::span<const std::string> uids) {
  return core::text::bracketed_quoted(uids);
}

// Looks only for names that are not on the list and says nothing about listed ones that are
// absent; those are left to require_field. The value must be an object, and the first stranger in
// member order is the one reported.
Check check_permitted_keys(const Value& object, std::string_view label, Keys permitted) {
  for (const auto& m : object.as_object()) {
    if (std::find(permitted.begin(), permitted.end(), std::string_view(m.key)) == permitted.end()) {
      return bq(label) + " contains unknown field " + bq(m.key);
    }
  }
  return std::nullopt;
}

// Tells a missing field from one of the wrong kind. out may be null, and is written only on
// success, so a caller must not read it after a failure.
Check require_field(const Value& object, std::string_view label, std::string_view field,
                    Goc3FieldKind kind, const Value** out) {
  const Value* v = object.get(field);
  if (v == nullptr) return "missing required " + bq(join(label, field));
  if (!field_kind_accepts(kind, *v)) {
    return "required " + bq(join(label, field)) + " has the wrong JSON type or value";
  }
  if (out != nullptr) *out = v;
  return std::nullopt;
}

Check check_optional_field(const Value& object, std::string_view label, std::string_view field,
                           Goc3FieldKind kind) {
  // Absence is fine, but a field that is present has to be of the right kind, just like a required
  // one.
  if (object.get(field) == nullptr) return std::nullopt;
  return require_field(object, label, field, kind);
}

Check require_nonnegative(const Value& object, std::string_view label, std::string_view field) {
  const Value* v = nullptr;
  GOC3_TRY(require_field(object, label, field, K::FiniteNumber, &v));
  if (v->number_f64() < 0.0) return bq(join(label, field)) + " must be nonnegative";
  return std::nullopt;
}

// Unlike require_field, this gives one message for both an absent field and one that is not an
// object.
Check require_object(const Value& object, std::string_view label, std::string_view field,
                     const Value** out) {
  const Value* v = object.get(field);
  if (v == nullptr || !v->is_object()) return "missing required object " + bq(join(label, field));
  if (out != nullptr) *out = v;
  return std::nullopt;
}

// An empty array passes. The one section that must have items is the bus list, which
// decode_goc3_document tests after indexing.
Check require_section_array(const Value& object, std::string_view label, std::string_view field) {
  const Value* v = object.get(field);
  if (v == nullptr) return "missing required section " + bq(join(label, field));
  if (!v->is_array()) return "required " + bq(join(label, field)) + " is not an array";
  return std::nullopt;
}

// Tests the shape of a table: each row must be an array of exactly width entries, and the entries
// must be finite numbers. A table without rows passes. Signs and ordering are left to later checks
// such as check_time_windows, which index the rows without testing their size.
Check check_number_rows(const Value& value, std::string_view label, std::size_t width,
                        bool last_is_count) {
  if (!value.is_array()) return bq(label) + " is not an array";
  const auto& rows = value.as_array();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const std::string rl = std::string(label) + "[" + std::to_string(r) + "]";
    if (!rows[r].is_array()) return bq(rl) + " is not an array";
    const auto& row = rows[r].as_array();
    if (row.size() != width) {
      return bq(rl) + " has " + std::to_string(row.size()) + " fields; expected " +
             std::to_string(width);
    }
    for (std::size_t j = 0; j < width; ++j) {
      // With last_is_count, the final column must be an unsigned integer instead of just a finite
      // number. For width 3 that concerns j = 2, while columns 0 and 1 keep the ordinary test.
      const bool ok =
          last_is_count && j + 1 == width ? row[j].kind() == Kind::U64 : is_finite_number(row[j]);
      if (!ok) return bq(rl + "[" + std::to_string(j) + "]") + " has the wrong JSON type or value";
    }
  }
  return std::nullopt;
}

// A flag of 1 makes the gated fields required, and a flag of 0 forbids them. So g_fr next to
// additional_shunt = 0 is refused even when g_fr is itself 0. After success, code may read the
// gated fields only where the flag is 1.
Check check_flag_gated_fields(const Value& object, std::string_view label, std::string_view flag,
                              Keys gated) {
  const Value* f = nullptr;
  GOC3_TRY(require_field(object, label, flag, K::Flag, &f));
  if (f->as_u64() == 1) return require_all(object, label, gated, K::FiniteNumber);
  for (std::string_view g : gated) {
    if (object.get(g) != nullptr) {
      return bq(join(label, g)) + " is present while " + bq(join(label, flag)) + " is 0";
    }
  }
  return std::nullopt;
}

// Fills two views of a section: uids keeps document order, items maps a uid to its object. The
// object pointers refer to the document and hold only as long as it does. Nothing is cleared
// first, so out should come in empty.
Check build_uid_index(std::span<const g3::SectionItem> items, std::string_view label,
                      Goc3UidIndex& out) {
  out.label = std::string(label);
  out.uids.reserve(items.size());
  out.items.reserve(items.size());
  for (const g3::SectionItem& item : items) {
    if (!item.value->is_object()) return std::string(label) + " item is not an object";
    if (!item.label) return std::string(label) + " item missing `uid`";
    // The map insert comes before the push to uids, so a repeated uid ends the build without
    // entering the ordered list twice.
    if (!out.items.emplace(*item.label, item.value).second) {
      return "duplicate " + std::string(label) + " uid " + bq(*item.label);
    }
    out.uids.push_back(*item.label);
  }
  return std::nullopt;
}

// Leaves out untouched when the uid is unknown; the message does not say which index was searched.
Check lookup_uid(const Goc3UidIndex& index, std::string_view uid, const Value** out) {
  auto it = index.items.find(std::string(uid));
  if (it == index.items.end()) return "unknown uid " + bq(uid);
  *out = it->second;
  return std::nullopt;
}

Check validate_buses(const Value& root) {
  static constexpr std::string_view kKeys[] = {"uid",
                                               "vm_ub",
                                               "vm_lb",
                                               "active_reserve_uids",
                                               "reactive_reserve_uids",
                                               "base_nom_volt",
                                               "initial_status",
                                               "area",
                                               "zone",
                                               "city",
                                               "county",
                                               "state",
                                               "country",
                                               "type",
                                               "longitude",
                                               "latitude",
                                               "con_loss_factor"};
  std::vector<g3::SectionItem> items;
  GOC3_TRY(list_items(root, false, "bus", items));
  for (std::size_t i = 0; i < items.size(); ++i) {
    GOC3_TRY(item_object(items[i], "network.bus", i));
    const Value& o = *items[i].value;
    const std::string label = item_label("network.bus", o, i);
    // Unknown names are turned away first, so a misspelt optional field fails instead of being
    // silently ignored.
    GOC3_TRY(check_permitted_keys(o, label, kKeys));
    GOC3_TRY(require_field(o, label, "uid", K::String));
    GOC3_TRY(require_field(o, label, "vm_ub", K::FiniteNumber));
    GOC3_TRY(require_field(o, label, "vm_lb", K::FiniteNumber));
    GOC3_TRY(require_field(o, label, "active_reserve_uids", K::StringArray));
    GOC3_TRY(require_field(o, label, "reactive_reserve_uids", K::StringArray));
    GOC3_TRY(require_field(o, label, "base_nom_volt", K::FiniteNumber));
    const Value* st = nullptr;
    GOC3_TRY(require_field(o, label, "initial_status", K::Object, &st));
    const std::string sl = label + ".initial_status";
    static constexpr std::string_view kStatus[] = {"vm", "va"};
    GOC3_TRY(check_permitted_keys(*st, sl, kStatus));
    GOC3_TRY(require_all(*st, sl, kStatus, K::FiniteNumber));
    // The three values have passed K::FiniteNumber above, so num may dereference them and no NaN
    // reaches the comparisons.
    const double lb = num(o, "vm_lb"), ub = num(o, "vm_ub"), vm = num(*st, "vm");
    if (lb <= 0.0) return bq(label + ".vm_lb") + " must be greater than zero";
    // Both ends are inclusive. Bounds 0.95 and 1.05 accept a vm of 1.05 and refuse 1.06. Bounds
    // given the wrong way round fail as well, since no vm can satisfy both halves.
    if (lb > vm || vm > ub) {
      return bq(label) + " requires vm_lb <= initial_status.vm <= vm_ub; found " + number_text(lb) +
             ", " + number_text(vm) + ", " + number_text(ub);
    }
    static constexpr std::string_view kText[] = {"area",  "zone",    "city", "county",
                                                 "state", "country", "type"};
    for (auto f : kText) GOC3_TRY(check_optional_field(o, label, f, K::String));
    static constexpr std::string_view kNum[] = {"longitude", "latitude", "con_loss_factor"};
    for (auto f : kNum) GOC3_TRY(check_optional_field(o, label, f, K::FiniteNumber));
  }
  return std::nullopt;
}

Check validate_shunts(const Value& root) {
  static constexpr std::string_view kKeys[] = {"uid",     "bus",           "gs", "bs", "step_ub",
                                               "step_lb", "initial_status"};
  std::vector<g3::SectionItem> items;
  GOC3_TRY(list_items(root, false, "shunt", items));
  for (std::size_t i = 0; i < items.size(); ++i) {
    GOC3_TRY(item_object(items[i], "network.shunt", i));
    const Value& o = *items[i].value;
    const std::string label = item_label("network.shunt", o, i);
    GOC3_TRY(check_permitted_keys(o, label, kKeys));
    GOC3_TRY(require_field(o, label, "uid", K::String));
    GOC3_TRY(require_field(o, label, "bus", K::String));
    GOC3_TRY(require_field(o, label, "gs", K::FiniteNumber));
    GOC3_TRY(require_field(o, label, "bs", K::FiniteNumber));
    GOC3_TRY(require_field(o, label, "step_ub", K::Integer));
    GOC3_TRY(require_field(o, label, "step_lb", K::Integer));
    const Value* st = nullptr;
    GOC3_TRY(require_field(o, label, "initial_status", K::Object, &st));
    const std::string sl = label + ".initial_status";
    static constexpr std::string_view kStatus[] = {"step"};
    GOC3_TRY(check_permitted_keys(*st, sl, kStatus));
    GOC3_TRY(require_field(*st, sl, "step", K::Integer));
    // The steps are compared as signed integers, so a negative step_lb arrives as such and is
    // caught by lb < 0.
    const auto step = integer(*st, "step"), lb = integer(o, "step_lb"), ub = integer(o, "step_ub");
    // The three tests together give 0 <= step_lb <= step <= step_ub. With bounds 0 and 3 a step of
    // 2 passes and a step of 4 fails; because the step lies between them, the bounds need no
    // comparison of their own.
    if (step > ub || lb < 0 || lb > step) {
      return bq(label) + " requires 0 <= step_lb <= initial_status.step <= step_ub";
    }
  }
  return std::nullopt;
}

namespace {

// The order carries meaning: the first three entries are costs that may be negative, and
// validate_network_device requires those from index 3 on to be nonnegative. A new name must go on
// the proper side of that boundary.
constexpr std::string_view kDeviceNumbers[] = {"startup_cost",
                                               "shutdown_cost",
                                               "on_cost",
                                               "in_service_time_lb",
                                               "down_time_lb",
                                               "p_ramp_up_ub",
                                               "p_ramp_down_ub",
                                               "p_startup_ramp_ub",
                                               "p_shutdown_ramp_ub",
                                               "p_reg_res_up_ub",
                                               "p_reg_res_down_ub",
                                               "p_syn_res_ub",
                                               "p_nsyn_res_ub",
                                               "p_ramp_res_up_online_ub",
                                               "p_ramp_res_down_online_ub",
                                               "p_ramp_res_up_offline_ub",
                                               "p_ramp_res_down_offline_ub"};

// Needs rows already shaped by check_number_rows with width 3, since it indexes entries 0 to 2
// directly. A window with equal start and end passes: [4, 4, 1] is accepted, [5, 4, 1] is not.
// Overlap between rows is not examined.
Check check_time_windows(const Value& rows, std::string_view label) {
  const auto& a = rows.as_array();
  for (std::size_t r = 0; r < a.size(); ++r) {
    const auto& row = a[r].as_array();
    const double start = row[0].number_f64(), end = row[1].number_f64();
    const std::string rl = std::string(label) + "[" + std::to_string(r) + "]";
    if (start < 0.0 || start > end) {
      return bq(rl) + " requires 0 <= start time <= end time; found " + number_text(start) + ", " +
             number_text(end);
    }
    if (row[2].number_f64() < 0.0) return bq(rl + "[2]") + " must be nonnegative";
  }
  return std::nullopt;
}

// Works from shape to meaning: names, then kinds, then table rows, then signs, and last the rules
// that tie several fields together. The later steps dereference fields freely because the earlier
// ones have established them.
Check validate_network_device(const Value& o, const std::string& label) {
  static constexpr std::string_view kKeys[] = {"uid",
                                               "bus",
                                               "device_type",
                                               "description",
                                               "vm_setpoint",
                                               "nameplate_capacity",
                                               "startup_cost",
                                               "shutdown_cost",
                                               "on_cost",
                                               "startup_states",
                                               "startups_ub",
                                               "energy_req_ub",
                                               "energy_req_lb",
                                               "in_service_time_lb",
                                               "down_time_lb",
                                               "p_ramp_up_ub",
                                               "p_ramp_down_ub",
                                               "p_startup_ramp_ub",
                                               "p_shutdown_ramp_ub",
                                               "p_reg_res_up_ub",
                                               "p_reg_res_down_ub",
                                               "p_syn_res_ub",
                                               "p_nsyn_res_ub",
                                               "p_ramp_res_up_online_ub",
                                               "p_ramp_res_down_online_ub",
                                               "p_ramp_res_up_offline_ub",
                                               "p_ramp_res_down_offline_ub",
                                               "initial_status",
                                               "q_linear_cap",
                                               "q_bound_cap",
                                               "q_0",
                                               "beta",
                                               "q_0_ub",
                                               "q_0_lb",
                                               "beta_ub",
                                               "beta_lb"};
  GOC3_TRY(check_permitted_keys(o, label, kKeys));
  static constexpr std::string_view kText[] = {"uid", "bus", "device_type"};
  GOC3_TRY(require_all(o, label, kText, K::String));
  static constexpr std::string_view kArrays[] = {"startup_states", "startups_ub", "energy_req_ub",
                                                 "energy_req_lb"};
  // Only establishes that these four are arrays. Their rows are tested further down, where the
  // lookups are dereferenced without a null test.
  GOC3_TRY(require_all(o, label, kArrays, K::Array));
  const Value* st = nullptr;
  GOC3_TRY(require_field(o, label, "initial_status", K::Object, &st));
  GOC3_TRY(require_field(o, label, "q_linear_cap", K::Flag));
  GOC3_TRY(require_field(o, label, "q_bound_cap", K::Flag));
  const std::string& type = o.get("device_type")->as_string();
  // The text must match exactly, including case.
  if (type != "producer" && type != "consumer") {
    return bq(label + ".device_type") + " must be `producer` or `consumer`";
  }
  GOC3_TRY(require_all(o, label, kDeviceNumbers, K::FiniteNumber));
  GOC3_TRY(check_optional_field(o, label, "description", K::String));
  GOC3_TRY(check_optional_field(o, label, "vm_setpoint", K::FiniteNumber));
  GOC3_TRY(check_optional_field(o, label, "nameplate_capacity", K::FiniteNumber));
  // Rows here hold two finite numbers, and no sign or order is imposed on them.
  GOC3_TRY(check_number_rows(*o.get("startup_states"), label + ".startup_states", 2, false));
  // The third column of startups_ub is a count and must be an unsigned integer, whereas the energy
  // tables below accept any finite number there and then have its sign tested by
  // check_time_windows.
  GOC3_TRY(check_number_rows(*o.get("startups_ub"), label + ".startups_ub", 3, true));
  GOC3_TRY(check_time_windows(*o.get("startups_ub"), label + ".startups_ub"));
  for (std::string_view k : {"energy_req_ub", "energy_req_lb"}) {
    const std::string wl = join(label, k);
    GOC3_TRY(check_number_rows(*o.get(k), wl, 3, false));
    GOC3_TRY(check_time_windows(*o.get(k), wl));
  }
  const std::string sl = label + ".initial_status";
  static constexpr std::string_view kStatus[] = {"on_status", "p", "q", "accu_down_time",
                                                 "accu_up_time"};
  GOC3_TRY(check_permitted_keys(*st, sl, kStatus));
  GOC3_TRY(require_field(*st, sl, "on_status", K::Flag));
  // Skips on_status, which the line above tests as a flag, and asks for numbers in the remaining
  // four. It depends on on_status staying first in kStatus.
  GOC3_TRY(require_all(*st, sl, std::span(kStatus).subspan(1), K::FiniteNumber));
  // Starts after the three leading costs, so startup_cost, shutdown_cost and on_cost keep the
  // right to be negative.
  GOC3_TRY(require_nonnegative_all(o, label, std::span(kDeviceNumbers).subspan(3)));
  const double down = num(*st, "accu_down_time"), up = num(*st, "accu_up_time");
  if (down < 0.0 || up < 0.0) return bq(sl) + " accumulated up and down times must be nonnegative";
  const std::uint64_t on = st->get("on_status")->as_u64();
  // Exactly one of the two times must be positive, and it must be the one matching the status.
  // on_status 1 with up 5 and down 0 passes; on_status 1 with both at 0 fails, as does on_status 0
  // with up 5 and down 0.
  const bool consistent = on == 1 ? (up > 0.0 && down == 0.0) : (down > 0.0 && up == 0.0);
  if (!consistent) {
    return bq(sl) + " is inconsistent: on_status=" + std::to_string(on) +
           ", accu_up_time=" + number_text(up) + ", accu_down_time=" + number_text(down);
  }
  // Both flags at 0 is allowed, leaving the device with neither form. Testing the pair before the
  // gated fields means that a device with both flags set gets this message and not one about a
  // missing field.
  if (o.get("q_linear_cap")->as_u64() == 1 && o.get("q_bound_cap")->as_u64() == 1) {
    return bq(label) + " reactive capability forms are mutually exclusive";
  }
  static constexpr std::string_view kLinear[] = {"q_0", "beta"};
  GOC3_TRY(check_flag_gated_fields(o, label, "q_linear_cap", kLinear));
  static constexpr std::string_view kBound[] = {"q_0_ub", "q_0_lb", "beta_ub", "beta_lb"};
  GOC3_TRY(check_flag_gated_fields(o, label, "q_bound_cap", kBound));
  // With equal slopes the lower and upper lines are parallel, so a lower offset above the upper
  // one leaves no room at any active power: slopes of 0.1 with offsets 0.5 below and 0.3 above
  // stay 0.2 apart the wrong way. Lines of unequal slope cross somewhere and are not refused here.
  // The flag is tested first because the four fields exist only when it is 1.
  if (o.get("q_bound_cap")->as_u64() == 1 && num(o, "q_0_lb") > num(o, "q_0_ub") &&
      num(o, "beta_lb") == num(o, "beta_ub")) {
    return bq(label) +
           " bounded reactive capability is empty: beta_lb equals beta_ub but q_0_lb exceeds "
           "q_0_ub";
  }
  return std::nullopt;
}

// Grouped by position, which the subspans in validate_series_device depend on: entries 0 and 1 are
// flags, 2 to 5 are the power bounds, and 6 onwards are reserve costs. cost is kept out because
// its elements are arrays of blocks, not numbers.
constexpr std::string_view kSeriesArrays[] = {"on_status_ub",
                                              "on_status_lb",
                                              "p_ub",
                                              "p_lb",
                                              "q_ub",
                                              "q_lb",
                                              "p_reg_res_up_cost",
                                              "p_reg_res_down_cost",
                                              "p_syn_res_cost",
                                              "p_nsyn_res_cost",
                                              "p_ramp_res_up_online_cost",
                                              "p_ramp_res_down_online_cost",
                                              "p_ramp_res_up_offline_cost",
                                              "p_ramp_res_down_offline_cost",
                                              "q_res_up_cost",
                                              "q_res_down_cost"};

Check validate_series_device(const Value& o, const std::string& label, std::uint64_t periods) {
  static constexpr std::string_view kKeys[] = {"uid",
                                               "on_status_ub",
                                               "on_status_lb",
                                               "p_ub",
                                               "p_lb",
                                               "q_ub",
                                               "q_lb",
                                               "cost",
                                               "p_reg_res_up_cost",
                                               "p_reg_res_down_cost",
                                               "p_syn_res_cost",
                                               "p_nsyn_res_cost",
                                               "p_ramp_res_up_online_cost",
                                               "p_ramp_res_down_online_cost",
                                               "p_ramp_res_up_offline_cost",
                                               "p_ramp_res_down_offline_cost",
                                               "q_res_up_cost",
                                               "q_res_down_cost"};
  GOC3_TRY(check_permitted_keys(o, label, kKeys));
  GOC3_TRY(require_field(o, label, "uid", K::String));
  GOC3_TRY(require_field(o, label, "on_status_ub", K::FlagArray));
  GOC3_TRY(require_field(o, label, "on_status_lb", K::FlagArray));
  // Takes entries 2 to 5: p_ub, p_lb, q_ub and q_lb.
  GOC3_TRY(require_all(o, label, std::span(kSeriesArrays).subspan(2, 4), K::NumberArray));
  GOC3_TRY(require_field(o, label, "cost", K::Array));
  GOC3_TRY(require_all(o, label, std::span(kSeriesArrays).subspan(6), K::NumberArray));
  auto periods_message = [&](std::string_view f, std::size_t n) {
    return bq(join(label, f)) + " has " + std::to_string(n) + " periods; expected " +
           std::to_string(periods);
  };
  // Lengths are settled before the loops below, which index the bound, status and cost arrays by
  // period without testing their size again.
  for (std::string_view f : kSeriesArrays) {
    const std::size_t n = o.get(f)->as_array().size();
    if (n != periods) return periods_message(f, n);
  }
  const auto& cost = o.get("cost")->as_array();
  if (cost.size() != periods) return periods_message("cost", cost.size());
  const auto& p_ub = o.get("p_ub")->as_array();
  const auto& p_lb = o.get("p_lb")->as_array();
  const auto& q_ub = o.get("q_ub")->as_array();
  const auto& q_lb = o.get("q_lb")->as_array();
  for (std::size_t t = 0; t < periods; ++t) {
    const double plb = p_lb[t].number_f64(), pub = p_ub[t].number_f64();
    // Active power bounds must be nonnegative, for consumers as well as producers, and equal
    // bounds are accepted. The reactive bounds below need only be in order, so a range such as
    // -0.3 to 0.2 is fine there.
    if (plb < 0.0 || plb > pub) {
      return bq(label) + " period " + std::to_string(t) + " requires 0 <= p_lb <= p_ub; found " +
             number_text(plb) + ", " + number_text(pub);
    }
    const double qlb = q_lb[t].number_f64(), qub = q_ub[t].number_f64();
    if (qlb > qub) {
      return bq(label) + " period " + std::to_string(t) + " requires q_lb <= q_ub; found " +
             number_text(qlb) + ", " + number_text(qub);
    }
    const std::string cl = label + ".cost[" + std::to_string(t) + "]";
    if (!cost[t].is_array()) return bq(cl) + " is not an array";
    // Adds up the block sizes of one period, the second number of each pair, to see whether the
    // cost curve reaches p_ub. Blocks of 0.5 and 0.25 cover 0.75, so a p_ub of 1 is refused. A
    // period without blocks sums to 0 and passes only if p_ub is 0.
    double total = 0.0;
    const auto& blocks = cost[t].as_array();
    for (std::size_t j = 0; j < blocks.size(); ++j) {
      const std::string bl = cl + "[" + std::to_string(j) + "]";
      if (!blocks[j].is_array()) return bq(bl) + " is not an array";
      const auto& b = blocks[j].as_array();
      // The size test stands first, so a shorter pair is never indexed.
      if (b.size() != 2 || !is_finite_number(b[0]) || !is_finite_number(b[1])) {
        return bq(bl) + " must contain exactly two finite numbers";
      }
      // Only the block size is bound to be nonnegative; the first number of the pair may have
      // either sign.
      if (b[1].number_f64() < 0.0) return bq(bl + "[1]") + " must be nonnegative";
      total += b[1].number_f64();
    }
    if (pub > total) {
      return bq(cl) + " covers " + number_text(total) + " per unit active power but p_ub is " +
             number_text(pub);
    }
  }
  const auto& on_lb = o.get("on_status_lb")->as_array();
  const auto& on_ub = o.get("on_status_ub")->as_array();
  for (std::size_t t = 0; t < periods; ++t) {
    // With flags, the one failing combination is a lower bound of 1 against an upper bound of 0,
    // which no status could satisfy.
    if (on_lb[t].as_u64() > on_ub[t].as_u64()) {
      return bq(label) + " has on_status_lb greater than on_status_ub";
    }
  }
  return std::nullopt;
}

}  // namespace

// Checks the two device lists separately, each against its own rules. That they name the same
// devices is established later, by match_time_series_uids.
Check validate_devices(const Value& root, std::uint64_t periods) {
  std::vector<g3::SectionItem> items;
  GOC3_TRY(list_items(root, false, "simple_dispatchable_device", items));
  constexpr std::string_view kNet = "network.simple_dispatchable_device";
  for (std::size_t i = 0; i < items.size(); ++i) {
    GOC3_TRY(item_object(items[i], kNet, i));
    GOC3_TRY(validate_network_device(*items[i].value, item_label(kNet, *items[i].value, i)));
  }
  // Refills the same vector with the time-series items; the network ones are no longer needed at
  // this point.
  GOC3_TRY(list_items(root, true, "simple_dispatchable_device", items));
  constexpr std::string_view kTs = "time_series_input.simple_dispatchable_device";
  for (std::size_t i = 0; i < items.size(); ++i) {
    GOC3_TRY(item_object(items[i], kTs, i));
    GOC3_TRY(validate_series_device(*items[i].value, item_label(kTs, *items[i].value, i), periods));
  }
  return std::nullopt;
}

// Serves lines and transformers alike. Common rules come first, and the tap and phase rules follow
// only when transformer is set, which also selects the wider key lists.
Check validate_branches(const Value& root, std::string_view section, bool transformer) {
  static constexpr std::string_view kLine[] = {"uid",
                                               "fr_bus",
                                               "to_bus",
                                               "r",
                                               "x",
                                               "b",
                                               "mva_ub_nom",
                                               "mva_ub_sht",
                                               "mva_ub_em",
                                               "connection_cost",
                                               "disconnection_cost",
                                               "initial_status",
                                               "additional_shunt",
                                               "g_fr",
                                               "b_fr",
                                               "g_to",
                                               "b_to"};
  static constexpr std::string_view kXfmr[] = {"uid",
                                               "fr_bus",
                                               "to_bus",
                                               "r",
                                               "x",
                                               "b",
                                               "mva_ub_nom",
                                               "mva_ub_sht",
                                               "mva_ub_em",
                                               "connection_cost",
                                               "disconnection_cost",
                                               "initial_status",
                                               "additional_shunt",
                                               "g_fr",
                                               "b_fr",
                                               "g_to",
                                               "b_to",
                                               "tm_ub",
                                               "tm_lb",
                                               "ta_ub",
                                               "ta_lb"};
  static constexpr std::string_view kLineStatus[] = {"on_status"};
  static constexpr std::string_view kXfmrStatus[] = {"on_status", "tm", "ta"};
  // mva_ub_sht is missing here on purpose of the rules: it is a permitted name but an optional
  // field, tested on its own further down.
  static constexpr std::string_view kNumbers[] = {
      "r", "x", "b", "mva_ub_nom", "mva_ub_em", "connection_cost", "disconnection_cost"};
  static constexpr std::string_view kShunt[] = {"g_fr", "b_fr", "g_to", "b_to"};
  std::vector<g3::SectionItem> items;
  GOC3_TRY(list_items(root, false, section, items));
  const std::string sec = "network." + std::string(section);
  for (std::size_t i = 0; i < items.size(); ++i) {
    GOC3_TRY(item_object(items[i], sec, i));
    const Value& o = *items[i].value;
    const std::string label = item_label(sec, o, i);
    // The arrays differ in length and so in type; converting both to Keys gives the conditional a
    // common type.
    GOC3_TRY(check_permitted_keys(o, label, transformer ? Keys(kXfmr) : Keys(kLine)));
    static constexpr std::string_view kText[] = {"uid", "fr_bus", "to_bus"};
    GOC3_TRY(require_all(o, label, kText, K::String));
    GOC3_TRY(require_all(o, label, kNumbers, K::FiniteNumber));
    const Value* st = nullptr;
    GOC3_TRY(require_field(o, label, "initial_status", K::Object, &st));
    GOC3_TRY(require_field(o, label, "additional_shunt", K::Flag));
    GOC3_TRY(check_optional_field(o, label, "mva_ub_sht", K::FiniteNumber));
    // When additional_shunt is 1 the four shunt values are required, and when it is 0 none of them
    // may appear.
    GOC3_TRY(check_flag_gated_fields(o, label, "additional_shunt", kShunt));
    const std::string sl = label + ".initial_status";
    GOC3_TRY(check_permitted_keys(*st, sl, transformer ? Keys(kXfmrStatus) : Keys(kLineStatus)));
    GOC3_TRY(require_field(*st, sl, "on_status", K::Flag));
    // Compares uids only. Whether the two buses exist in the bus section is not examined here.
    if (o.get("fr_bus")->as_string() == o.get("to_bus")->as_string()) {
      return bq(label) + " requires fr_bus and to_bus to differ";
    }
    // A branch with both at zero has no impedance, and its series admittance, the inverse, would
    // be undefined. One of them being zero is fine: r = 0 with x = 0.1 passes.
    if (num(o, "r") == 0.0 && num(o, "x") == 0.0) {
      return bq(label) + " requires nonzero series resistance or reactance";
    }
    const double nom = num(o, "mva_ub_nom"), em = num(o, "mva_ub_em");
    // Equal ratings are accepted, and since the nominal one must be positive the emergency one is
    // positive too.
    if (nom <= 0.0 || nom > em) {
      return bq(label) + " requires 0 < mva_ub_nom <= mva_ub_em; found " + number_text(nom) + ", " +
             number_text(em);
    }
    // Lines end here; the remaining fields are not even permitted names for them.
    if (!transformer) continue;
    static constexpr std::string_view kBounds[] = {"tm_ub", "tm_lb", "ta_ub", "ta_lb"};
    GOC3_TRY(require_all(o, label, kBounds, K::FiniteNumber));
    static constexpr std::string_view kTap[] = {"tm", "ta"};
    GOC3_TRY(require_all(*st, sl, kTap, K::FiniteNumber));
    const double tm_lb = num(o, "tm_lb"), tm_ub = num(o, "tm_ub"), tm = num(*st, "tm");
    const double ta_lb = num(o, "ta_lb"), ta_ub = num(o, "ta_ub"), ta = num(*st, "ta");
    // Only the ratio has to stay above zero. The phase bounds may be negative or span zero.
    if (tm_lb <= 0.0) return bq(label + ".tm_lb") + " must be greater than zero";
    if (tm_lb > tm || tm > tm_ub) {
      return bq(label) + " requires tm_lb <= initial_status.tm <= tm_ub; found " +
             number_text(tm_lb) + ", " + number_text(tm) + ", " + number_text(tm_ub);
    }
    if (ta_lb > ta || ta > ta_ub) {
      return bq(label) + " requires ta_lb <= initial_status.ta <= ta_ub; found " +
             number_text(ta_lb) + ", " + number_text(ta) + ", " + number_text(ta_ub);
    }
    // The checks above ensure that neither lower bound exceeds its upper one, so ">" means a real
    // range. At most one of the two may vary: ratio 0.9 to 1.1 with phase 0 to 0 passes, while the
    // same ratio with phase -0.1 to 0.1 fails.
    if (tm_ub > tm_lb && ta_ub > ta_lb) {
      return bq(label) + " requires a fixed tap ratio or a fixed phase shift";
    }
  }
  return std::nullopt;
}

Check validate_dc_lines(const Value& root) {
  static constexpr std::string_view kKeys[] = {"uid",       "fr_bus",    "to_bus",
                                               "pdc_ub",    "qdc_fr_ub", "qdc_fr_lb",
                                               "qdc_to_ub", "qdc_to_lb", "initial_status"};
  static constexpr std::string_view kStatus[] = {"pdc_fr", "qdc_fr", "qdc_to"};
  std::vector<g3::SectionItem> items;
  GOC3_TRY(list_items(root, false, "dc_line", items));
  for (std::size_t i = 0; i < items.size(); ++i) {
    GOC3_TRY(item_object(items[i], "network.dc_line", i));
    const Value& o = *items[i].value;
    const std::string label = item_label("network.dc_line", o, i);
    GOC3_TRY(check_permitted_keys(o, label, kKeys));
    // The key list doubles as the list of required fields: positions 0 to 2 are text and 3 to 7
    // are numbers. Reordering kKeys would shift which kind each field is tested for.
    GOC3_TRY(require_all(o, label, std::span(kKeys).subspan(0, 3), K::String));
    GOC3_TRY(require_all(o, label, std::span(kKeys).subspan(3, 5), K::FiniteNumber));
    const Value* st = nullptr;
    GOC3_TRY(require_field(o, label, "initial_status", K::Object, &st));
    const std::string sl = label + ".initial_status";
    GOC3_TRY(check_permitted_keys(*st, sl, kStatus));
    GOC3_TRY(require_all(*st, sl, kStatus, K::FiniteNumber));
    if (o.get("fr_bus")->as_string() == o.get("to_bus")->as_string()) {
      return bq(label) + " requires fr_bus and to_bus to differ";
    }
    const double pub = num(o, "pdc_ub"), pdc = num(*st, "pdc_fr");
    // One bound limits both directions: with pdc_ub = 2, flows from -2 to 2 pass. A negative
    // pdc_ub fails for any flow, as the two halves cannot hold together.
    if (-pub > pdc || pdc > pub) {
      return bq(label) + " requires -pdc_ub <= initial_status.pdc_fr <= pdc_ub; found " +
             number_text(pub) + ", " + number_text(pdc);
    }
    for (std::string_view end : {"fr", "to"}) {
      // The key names the initial value, and adding _lb or _ub gives its bounds: for "fr" these
      // are qdc_fr, qdc_fr_lb and qdc_fr_ub. The status object and the line object have both been
      // checked for them.
      const std::string key = "qdc_" + std::string(end);
      const std::string lbk = key + "_lb", ubk = key + "_ub";
      const double lb = num(o, lbk), ub = num(o, ubk), v = num(*st, key);
      // Zero must lie within the range, so bounds of 0.1 and 0.5 are refused even when the initial
      // value fits between them.
      if (lb > 0.0 || 0.0 > ub) {
        return bq(label) + " requires " + lbk + " <= 0 <= " + ubk + "; found " + number_text(lb) +
               ", " + number_text(ub);
      }
      if (lb > v || v > ub) {
        return bq(label) + " requires " + lbk + " <= initial_status." + key + " <= " + ubk +
               "; found " + number_text(lb) + ", " + number_text(v) + ", " + number_text(ub);
      }
    }
  }
  return std::nullopt;
}

// Runs the same loop over four lists, the active and reactive zones with their network and
// time-series halves, with the differences held in a small table.
Check validate_zonal_reserves(const Value& root, std::uint64_t periods) {
  static constexpr std::string_view kActive[] = {"uid",
                                                 "REG_UP",
                                                 "REG_DOWN",
                                                 "SYN",
                                                 "NSYN",
                                                 "REG_UP_vio_cost",
                                                 "REG_DOWN_vio_cost",
                                                 "SYN_vio_cost",
                                                 "NSYN_vio_cost",
                                                 "RAMPING_RESERVE_UP_vio_cost",
                                                 "RAMPING_RESERVE_DOWN_vio_cost"};
  static constexpr std::string_view kActiveTs[] = {"uid", "RAMPING_RESERVE_UP",
                                                   "RAMPING_RESERVE_DOWN"};
  static constexpr std::string_view kReactive[] = {"uid", "REACT_UP_vio_cost",
                                                   "REACT_DOWN_vio_cost"};
  static constexpr std::string_view kReactiveTs[] = {"uid", "REACT_UP", "REACT_DOWN"};
  // The first entry of keys has to be uid, since the loop drops it to get the numeric fields.
  struct Pass {
    bool series;
    std::string_view section;
    Keys keys;
  };
  const Pass passes[] = {{false, "active_zonal_reserve", kActive},
                         {true, "active_zonal_reserve", kActiveTs},
                         {false, "reactive_zonal_reserve", kReactive},
                         {true, "reactive_zonal_reserve", kReactiveTs}};
  for (const Pass& p : passes) {
    std::vector<g3::SectionItem> items;
    GOC3_TRY(list_items(root, p.series, p.section, items));
    const std::string sec =
        std::string(p.series ? "time_series_input." : "network.") + std::string(p.section);
    for (std::size_t i = 0; i < items.size(); ++i) {
      GOC3_TRY(item_object(items[i], sec, i));
      const Value& o = *items[i].value;
      const std::string label = item_label(sec, o, i);
      GOC3_TRY(check_permitted_keys(o, label, p.keys));
      GOC3_TRY(require_field(o, label, "uid", K::String));
      // What remains after uid is numeric: whole series in the time-series passes, single numbers
      // in the network passes.
      const Keys rest = p.keys.subspan(1);
      if (p.series) {
        GOC3_TRY(require_all(o, label, rest, K::NumberArray));
        // The kinds were settled by the line above, which check_series relies on when it opens the
        // array.
        for (std::string_view f : rest) GOC3_TRY(check_series(o, label, f, periods));
      } else {
        GOC3_TRY(require_all(o, label, rest, K::FiniteNumber));
        GOC3_TRY(require_nonnegative_all(o, label, rest));
      }
    }
  }
  return std::nullopt;
}

// Requires uids to be unique over the whole document, not just within a section: a bus and an
// ac_line that are both called x1 clash. Contingencies share the same name space. Time-series
// items are left out, because they repeat the uids of their network counterparts by design.
Check validate_component_uids(const Value& root) {
  core::table::TextHashMap<std::string> seen;
  auto enter = [&](const std::string& uid, const std::string& label) -> Check {
    // emplace leaves an existing entry alone, so on a clash the map still holds the label of the
    // first place and the message can name both.
    auto [it, fresh] = seen.emplace(uid, label);
    if (!fresh) {
      return "component uid " + bq(uid) + " is repeated at " + bq(it->second) + " and " + bq(label);
    }
    return std::nullopt;
  };
  for (std::string_view s : kNetworkSections) {
    std::vector<g3::SectionItem> items;
    GOC3_TRY(list_items(root, false, s, items));
    const std::string sec = "network." + std::string(s);
    for (std::size_t i = 0; i < items.size(); ++i) {
      GOC3_TRY(item_object(items[i], sec, i));
      const std::string label = item_label(sec, *items[i].value, i);
      const Value* uid = nullptr;
      GOC3_TRY(require_field(*items[i].value, label, "uid", K::String, &uid));
      GOC3_TRY(enter(uid->as_string(), label));
    }
  }
  const Value* rel = g3::reliability_object(root);
  const Value* cont = rel != nullptr ? rel->get("contingency") : nullptr;
  // A missing or misshapen list passes here without complaint; validate_contingencies is the one
  // that reports it.
  if (cont == nullptr || !cont->is_array()) return std::nullopt;
  const auto& a = cont->as_array();
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::string label = "reliability.contingency[" + std::to_string(i) + "]";
    if (!a[i].is_object()) return bq(label) + " is not an object";
    const Value* uid = nullptr;
    GOC3_TRY(require_field(a[i], label, "uid", K::String, &uid));
    GOC3_TRY(enter(uid->as_string(), label));
  }
  return std::nullopt;
}

// Gathers the uids of the reserve zones first and then looks up the names listed by the buses.
// Zones that no bus names are accepted, and so is a bus with empty lists.
Check validate_reserve_membership(const Value& root) {
  std::vector<g3::SectionItem> items;
  std::set<std::string> active, reactive;
  GOC3_TRY(list_items(root, false, "active_zonal_reserve", items));
  GOC3_TRY(uid_set(items, "network.active_zonal_reserve", active));
  GOC3_TRY(list_items(root, false, "reactive_zonal_reserve", items));
  GOC3_TRY(uid_set(items, "network.reactive_zonal_reserve", reactive));
  GOC3_TRY(list_items(root, false, "bus", items));
  for (std::size_t i = 0; i < items.size(); ++i) {
    GOC3_TRY(item_object(items[i], "network.bus", i));
    const Value& o = *items[i].value;
    const std::string label = item_label("network.bus", o, i);
    // Pairs each list field with the set it must draw from, so an active zone named under
    // reactive_reserve_uids is refused.
    for (auto [field, zones] :
         {std::pair<std::string_view, const std::set<std::string>*>{"active_reserve_uids", &active},
          {"reactive_reserve_uids", &reactive}}) {
      const Value* list = nullptr;
      GOC3_TRY(require_field(o, label, field, K::StringArray, &list));
      for (const Value& z : list->as_array()) {
        if (!zones->contains(z.as_string())) {
          return bq(join(label, field)) + " names unknown reserve zone " + bq(z.as_string());
        }
      }
    }
  }
  return std::nullopt;
}

// Collects the uids of lines, transformers and DC lines into a single set, then checks that a
// contingency names one member of it. An empty contingency list passes.
Check validate_contingencies(const Value& root) {
  std::set<std::string> branches;
  for (std::string_view s : {"ac_line", "two_winding_transformer", "dc_line"}) {
    std::vector<g3::SectionItem> items;
    GOC3_TRY(list_items(root, false, s, items));
    GOC3_TRY(uid_set(items, "network." + std::string(s), branches));
  }
  const Value* rel = root.get("reliability");
  if (rel == nullptr || !rel->is_object())
    return std::string("missing required object `reliability`");
  const Value* cont = rel->get("contingency");
  if (cont == nullptr || !cont->is_array()) {
    return std::string("missing required array `reliability.contingency`");
  }
  static constexpr std::string_view kKeys[] = {"uid", "components"};
  const auto& a = cont->as_array();
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::string label = "reliability.contingency[" + std::to_string(i) + "]";
    if (!a[i].is_object()) return bq(label) + " is not an object";
    GOC3_TRY(check_permitted_keys(a[i], label, kKeys));
    GOC3_TRY(require_field(a[i], label, "uid", K::String));
    const Value* comps = nullptr;
    GOC3_TRY(require_field(a[i], label, "components", K::StringArray, &comps));
    const auto& c = comps->as_array();
    // Tested before c[0] is read, so an empty list gets this message and is never indexed.
    if (c.size() != 1) {
      return bq(label + ".components") + " has " + std::to_string(c.size()) +
             " entries; Challenge 3 requires exactly one branch outage";
    }
    if (!branches.contains(c[0].as_string())) {
      return bq(label + ".components") + " names " + bq(c[0].as_string()) +
             ", which is not an AC line, transformer, or DC line";
    }
  }
  return std::nullopt;
}

// Compares the two sides as sets, so order does not matter and repeats go unnoticed; repeats are
// caught by build_uid_index. With network uids a and b against series uids b and c, the message
// gives a as missing and c as extra.
Check match_time_series_uids(std::span<const g3::SectionItem> network_items,
                             std::span<const g3::SectionItem> series_items,
                             std::string_view network_label, std::string_view series_label) {
  std::set<std::string> net, ts;
  GOC3_TRY(uid_set(network_items, network_label, net));
  GOC3_TRY(uid_set(series_items, series_label, ts));
  if (net == ts) return std::nullopt;
  std::vector<std::string> missing, extra;
  // set_difference needs sorted input, which std::set provides, and it also makes the lists in the
  // message come out sorted.
  std::set_difference(net.begin(), net.end(), ts.begin(), ts.end(), std::back_inserter(missing));
  std::set_difference(ts.begin(), ts.end(), net.begin(), net.end(), std::back_inserter(extra));
  return bq(network_label) + " and " + bq(series_label) + " uid sets differ; missing time series " +
         fmt_uid_list(missing) + ", extra time series " + fmt_uid_list(extra);
}

namespace {

// Phase 1: the document as a whole, then every section.
Check check_document(const Value& root, std::uint64_t& periods) {
  GOC3_TRY(check_permitted_keys(root, "root", kRootKeys));
  // These lookups go through the reader's own functions, which give a ready error text when the
  // object cannot be had.
  auto nw = g3::network_object(root);
  if (!nw) return nw.error().display();
  auto tsi = g3::time_series_input_object(root);
  if (!tsi) return tsi.error().display();
  const Value& network = *nw.value();
  const Value& series = *tsi.value();
  const Value* rel = root.get("reliability");
  if (rel == nullptr || !rel->is_object())
    return std::string("missing required object `reliability`");
  GOC3_TRY(check_permitted_keys(network, "network", kNetworkKeys));
  GOC3_TRY(check_permitted_keys(series, "time_series_input", kSeriesKeys));
  GOC3_TRY(check_permitted_keys(*rel, "reliability", kReliabilityKeys));
  GOC3_TRY(check_optional_field(network, "network", "development", K::Object));
  GOC3_TRY(check_optional_field(series, "time_series_input", "development", K::Object));
  const Value* general = nullptr;
  GOC3_TRY(require_object(network, "network", "general", &general));
  GOC3_TRY(check_permitted_keys(*general, "network.general", kGeneralKeys));
  for (auto f : kGeneralText)
    GOC3_TRY(check_optional_field(*general, "network.general", f, K::String));
  const Value* start = general->get("timestamp_start");
  const Value* stop = general->get("timestamp_stop");
  // Compares as text, byte by byte, and only when both stamps are given. That matches time order
  // as long as both are written in one fixed-width form with the year first. Equal stamps fail.
  if (start != nullptr && stop != nullptr && !(start->as_string() < stop->as_string())) {
    return "`network.general` requires timestamp_start < timestamp_stop; found `" +
           start->as_string() + "`, `" + stop->as_string() + "`";
  }
  const Value* base = nullptr;
  GOC3_TRY(require_field(*general, "network.general", "base_norm_mva", K::FiniteNumber, &base));
  if (!(base->number_f64() > 0.0)) {
    return std::string("`network.general.base_norm_mva` must be greater than zero");
  }
  const Value* vio = nullptr;
  GOC3_TRY(require_object(network, "network", "violation_cost", &vio));
  GOC3_TRY(check_permitted_keys(*vio, "network.violation_cost", kViolationKeys));
  GOC3_TRY(require_all(*vio, "network.violation_cost", kViolationKeys, K::FiniteNumber));
  GOC3_TRY(require_nonnegative_all(*vio, "network.violation_cost", kViolationKeys));
  for (auto s : kNetworkSections) GOC3_TRY(require_section_array(network, "network", s));
  const Value* tg = nullptr;
  GOC3_TRY(require_object(series, "time_series_input", "general", &tg));
  static constexpr std::string_view kTimeKeys[] = {"time_periods", "interval_duration"};
  GOC3_TRY(check_permitted_keys(*tg, "time_series_input.general", kTimeKeys));
  const Value* tp = nullptr;
  GOC3_TRY(require_field(*tg, "time_series_input.general", "time_periods", K::Integer, &tp));
  // K::Integer lets both integer kinds through, but periods is read with as_u64, so the signed
  // kind is turned away before that.
  if (tp->kind() == Kind::I64) {
    return std::string("`time_series_input.general.time_periods` is negative");
  }
  if (tp->as_u64() == 0) {
    return std::string("`time_series_input.general.time_periods` must be greater than zero");
  }
  // Set before the section checks run, since the device and reserve checks measure their series
  // against it. It is left unchanged if an earlier test fails.
  periods = tp->as_u64();
  const Value* durations = nullptr;
  GOC3_TRY(require_field(*tg, "time_series_input.general", "interval_duration", K::NumberArray,
                         &durations));
  if (durations->as_array().size() != periods) {
    return "`time_series_input.general.interval_duration` has " +
           std::to_string(durations->as_array().size()) + " periods; expected " +
           std::to_string(periods);
  }
  // Tested after the count, so at this point there is exactly one duration per period; zero is
  // refused along with negative values.
  for (const Value& d : durations->as_array()) {
    if (!(d.number_f64() > 0.0)) {
      return std::string(
          "`time_series_input.general.interval_duration` values must be greater than zero");
    }
  }
  // Together with the loop over kNetworkSections this establishes that the sections are arrays
  // before the validators list their items.
  for (auto s : kSeriesSections) GOC3_TRY(require_section_array(series, "time_series_input", s));
  const Value* cont = rel->get("contingency");
  if (cont == nullptr) return std::string("missing required section `reliability.contingency`");
  if (!cont->is_array()) return std::string("required `reliability.contingency` is not an array");

  // Individual sections come first and the checks that cross them afterwards, so a malformed item
  // is reported for what it is and not as an unknown or mismatched uid.
  GOC3_TRY(validate_buses(root));
  GOC3_TRY(validate_shunts(root));
  GOC3_TRY(validate_devices(root, periods));
  GOC3_TRY(validate_branches(root, "ac_line", false));
  GOC3_TRY(validate_branches(root, "two_winding_transformer", true));
  GOC3_TRY(validate_dc_lines(root));
  GOC3_TRY(validate_zonal_reserves(root, periods));
  GOC3_TRY(validate_component_uids(root));
  GOC3_TRY(validate_reserve_membership(root));
  GOC3_TRY(validate_contingencies(root));
  // Comes last, when the items on both sides have been checked one by one and only their pairing
  // is open.
  for (auto s : kSeriesSections) {
    std::vector<g3::SectionItem> net_items, ts_items;
    GOC3_TRY(list_items(root, false, s, net_items));
    GOC3_TRY(list_items(root, true, s, ts_items));
    GOC3_TRY(match_time_series_uids(net_items, ts_items, "network." + std::string(s),
                                    "time_series_input." + std::string(s)));
  }
  return std::nullopt;
}

// The label is passed apart from the section name, so that messages can tell a time-series index
// from the network index of the same section.
Check index_section(const Value& root, bool series, std::string_view section,
                    std::string_view label, Goc3UidIndex& out) {
  std::vector<g3::SectionItem> items;
  GOC3_TRY(list_items(root, series, section, items));
  return build_uid_index(items, label, out);
}

}  // namespace

// Returns either the inputs or an error, never a partial result: a failure in checking, indexing
// or projection leaves at once with its message.
std::variant<scuc::ScucInputs, Goc3DecodeError> decode_goc3_document(const Value& root) {
  auto fail = [](std::string m) { return Goc3DecodeError{std::move(m)}; };
  std::uint64_t periods = 0;
  // Must stay first. The lookups below dereference network, time_series_input, reliability and
  // their members without a null test, on the strength of this call.
  if (auto f = check_document(root, periods)) return fail(std::move(*f));
  const Value& network = *root.get("network");
  const Value& series = *root.get("time_series_input");
  DecodedProblem p;
  // Like the indexes, this points into the document and does not outlive root.
  p.contingencies = root.get("reliability")->get("contingency");
  p.violation_cost = network.get("violation_cost");
  for (const Value& d : series.get("general")->get("interval_duration")->as_array()) {
    p.interval_durations.push_back(d.number_f64());
  }
  struct Section {
    bool series;
    std::string_view key, label;
    Goc3UidIndex* index;
  };
  // Lists the sections with the index each one fills. The time-series halves share their key with
  // the network ones and differ in the flag, the label and the target.
  const Section sections[] = {
      {false, "bus", "bus", &p.bus},
      {false, "shunt", "shunt", &p.shunt},
      {false, "ac_line", "ac_line", &p.ac_line},
      {false, "two_winding_transformer", "two_winding_transformer", &p.transformer},
      {false, "dc_line", "dc_line", &p.dc_line},
      {false, "simple_dispatchable_device", "simple_dispatchable_device", &p.device},
      {true, "simple_dispatchable_device", "simple_dispatchable_device time series",
       &p.device_series},
      {false, "active_zonal_reserve", "active_zonal_reserve", &p.active_zone},
      {true, "active_zonal_reserve", "active_zonal_reserve time series", &p.active_zone_series},
      {false, "reactive_zonal_reserve", "reactive_zonal_reserve", &p.reactive_zone},
      {true, "reactive_zonal_reserve", "reactive_zonal_reserve time series",
       &p.reactive_zone_series}};
  for (const Section& s : sections) {
    if (auto f = index_section(root, s.series, s.key, s.label, *s.index))
      return fail(std::move(*f));
    // Recognises the bus entry by the address of its index. The bus section is first in the table,
    // so a document without buses fails before another section is indexed; other sections may be
    // empty.
    if (s.index == &p.bus && p.bus.uids.empty()) return fail("missing non-empty `network.bus`");
  }
  scuc::ScucInputs inputs;
  // The projection works from the finished indexes and writes into inputs, which is returned only
  // if no message comes back.
  if (auto f = projection::project_inputs(p, inputs)) return fail(std::move(*f));
  return inputs;
}

}  // namespace kelvane::prob::goc3::decode
