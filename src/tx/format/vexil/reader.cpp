/*
 * Turns a Vexil JSON text into a balanced network. `read_json` checks the header, notes the
 * content that stays behind in the source text, reads the tables into rows and passes the
 * assembled body through `checked_network`. A record reader takes one JSON value and gives back a
 * row or an error, and the first error ends the whole read. The `*_retains_fields` tests run on
 * the raw records before that and feed the notes alone, so they have no effect on the rows. Angles
 * arrive in radians and are stored in degrees.
 */
#include "tx/format/vexil/reader.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "tx/network/assemble.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::tx::format::vexil {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Slack for telling a stated value from its default: a tap of 1.0000000000001 is 1e-13 away from
// 1.0 and still counts as 1.0.
constexpr double kTolerance = 1e-12;

TxError not_an_object(std::string_view label) {
  return fail(std::string(label) + " is not a JSON object");
}

// ---- Inventory criteria ----

// Present, read as a number, and further than 1e-12 from `d`.
bool off(const json::Object& o, std::string_view key, double d) {
  auto v = inventory_number(o, key);
  return v && std::fabs(*v - d) > kTolerance;
}

// True, or a nonzero number.
bool on(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  if (!v) return false;
  if (v->is_bool()) return v->as_bool();
  // Text such as "true" and a null are neither a boolean nor a number, so they count as not set.
  return v->is_number() && v->number_f64() != 0.0;
}

template <std::size_t N>
bool any_off(const json::Object& o, const std::string_view (&keys)[N], double d) {
  for (std::string_view k : keys)
    if (off(o, k, d)) return true;
  return false;
}

template <std::size_t N>
bool any_content(const json::Object& o, const std::string_view (&keys)[N]) {
  for (std::string_view k : keys)
    if (has_content(o, k)) return true;
  return false;
}

// The notes made here share one code, so the message alone tells them apart.
void add_note(std::vector<core::diagnostic::Diagnostic>& notes, std::string message) {
  notes.push_back(tx::diag::diagnostic_from_entry(
      core::diagnostic::codes::READ_VEXIL_RETAINED_SOURCE_ONLY, std::move(message)));
}

// ---- Buses ----

TxResult<net::BusType> bus_kind(const json::Object& o) {
  auto text = optional_str(o, "bus_type");
  // A record without a bus type is a PQ bus, but a word that is present and unknown is an error,
  // so a misspelt type cannot turn into PQ unnoticed.
  if (!text) return net::BusType::pq;
  if (auto kind = common::bus_type_of_word<kVexilBusTypes>(*text)) return *kind;
  // Older files name the reference bus "REF" or "Ref".
  if (*text == "REF" || *text == "Ref") return net::BusType::ref;
  return fail("unknown bus_type `" + std::string(*text) + "`");
}

// A bus record carries its shunt inline, while the network keeps shunts as rows of their own. `g`
// and `b` therefore travel beside the bus until `read_json` makes a shunt row of them.
struct BusRead {
  net::Bus bus;
  double g = 0.0;
  double b = 0.0;
};

TxResult<BusRead> read_bus(const json::Value& value) {
  if (!value.is_object()) return not_an_object("bus record");
  const json::Object& o = value.as_object();
  BusRead out;
  net::Bus& bus = out.bus;
  // The fields are read one by one and the first bad one returns its error, so this order decides
  // which error is reported when several fields are bad.
  VEXIL_TRY(bus.id, read_id(o, "number"));
  VEXIL_TRY(out.g, read_number_or(o, "shunt_conductance_mw", 0.0));
  VEXIL_TRY(out.b, read_number_or(o, "shunt_susceptance_mvar", 0.0));
  VEXIL_TRY(bus.kind, bus_kind(o));
  VEXIL_TRY(bus.vm, read_number_or(o, "voltage_magnitude_pu", 1.0));
  double va = 0.0;
  VEXIL_TRY(va, read_number_or(o, "voltage_angle_rad", 0.0));
  // The network holds degrees: an angle of 0.5 rad is stored as about 28.65.
  bus.va = va * kRadToDeg;
  VEXIL_TRY(bus.base_kv, read_number_or(o, "base_kv", 0.0));
  VEXIL_TRY(bus.vmax, read_number_or(o, "voltage_max_pu", 1.1));
  VEXIL_TRY(bus.vmin, read_number_or(o, "voltage_min_pu", 0.9));
  VEXIL_TRY(bus.area, read_id_or_one(o, "area"));
  VEXIL_TRY(bus.zone, read_id_or_one(o, "zone"));
  // An empty name is treated like a missing one and leaves the bus unnamed.
  if (auto name = optional_str(o, "name"); name && !name->empty()) bus.name = std::string(*name);
  return out;
}

// ---- Generators ----

TxResult<net::GenCost> read_polynomial(const json::Value& value) {
  if (!value.is_object()) return not_an_object("Polynomial cost");
  const json::Object& o = value.as_object();
  const json::Array* coeffs = nullptr;
  VEXIL_TRY(coeffs, read_array(o, "coeffs", true));
  net::GenCost cost;
  // Model 2 marks a polynomial, for which `ncost` counts coefficients. They keep the order of the
  // file: `coeffs` of [0.02, 20, 5] gives three entries and an `ncost` of 3.
  cost.model = 2;
  cost.coeffs.reserve(coeffs->size());
  for (std::size_t i = 0; i < coeffs->size(); ++i) {
    double c = 0.0;
    VEXIL_TRY(c, number_list_next(*coeffs, "coeffs", i));
    cost.coeffs.push_back(c);
  }
  VEXIL_TRY(cost.startup, read_number_or(o, "startup", 0.0));
  VEXIL_TRY(cost.shutdown, read_number_or(o, "shutdown", 0.0));
  cost.ncost = coeffs->size();
  return cost;
}

TxResult<net::GenCost> read_piecewise(const json::Value& value) {
  if (!value.is_object()) return not_an_object("PiecewiseLinear cost");
  const json::Object& o = value.as_object();
  const json::Array* points = nullptr;
  VEXIL_TRY(points, read_array(o, "points", true));
  net::GenCost cost;
  // Model 1 marks a piecewise curve. Its points are flattened into MW, cost, MW, cost, while
  // `ncost` counts points: [[0, 0], [100, 2500]] gives four coefficients and an `ncost` of 2. Code
  // that walks `coeffs` must step by two.
  cost.model = 1;
  cost.coeffs.reserve(points->size() * 2);
  for (const json::Value& p : *points) {
    if (!p.is_array()) return piecewise_point_error();
    const json::Array& pair = p.as_array();
    // A pair of the wrong length would shift the later points in the flat list, so it is refused
    // here.
    if (pair.size() != 2) return fail("piecewise cost point must have two elements");
    double mw = 0.0;
    double c = 0.0;
    VEXIL_TRY(mw, number_value(pair[0], "piecewise cost MW"));
    VEXIL_TRY(c, number_value(pair[1], "piecewise cost value"));
    cost.coeffs.push_back(mw);
    cost.coeffs.push_back(c);
  }
  VEXIL_TRY(cost.startup, read_number_or(o, "startup", 0.0));
  VEXIL_TRY(cost.shutdown, read_number_or(o, "shutdown", 0.0));
  cost.ncost = points->size();
  return cost;
}

// ---- HVDC ----

struct Side {
  const json::Object* object = nullptr;
  net::BusNumber bus = 0;
};

// Reads one link from its two converter objects. The first side gives the `from` end and the
// second the `to` end, and power counts as positive from first to second.
TxResult<net::Hvdc> read_link(const json::Value& value) {
  if (!value.is_object()) return not_an_object("hvdc link");
  const json::Object& o = value.as_object();
  // The key names for LCC, which also hold for a link that states no technology. VSC links name
  // their sides differently, and another technology is an error because its side keys would be
  // unknown.
  std::string_view key1 = "rectifier";
  std::string_view key2 = "inverter";
  if (auto tech = optional_str(o, "technology")) {
    if (*tech == "vsc" || *tech == "Vsc" || *tech == "VSC") {
      key1 = "converter1";
      key2 = "converter2";
    } else if (!(*tech == "lcc" || *tech == "Lcc" || *tech == "LCC")) {
      return fail("unsupported hvdc technology `" + std::string(*tech) + "`");
    }
  }
  const json::Object* s1 = nullptr;
  const json::Object* s2 = nullptr;
  // Both pointers are dereferenced from here on, so a side that cannot be had as an object has to
  // end the read at this point.
  VEXIL_TRY(s1, read_object(o, key1));
  VEXIL_TRY(s2, read_object(o, key2));
  net::Hvdc h;
  VEXIL_TRY(h.from, read_id(*s1, "bus"));
  VEXIL_TRY(h.to, read_id(*s2, "bus"));
  double dc_setpoint = 0.0;
  // The first side's setpoint is the fallback for a link that states no scheduled setpoint under
  // either of its two names.
  VEXIL_TRY(dc_setpoint, read_number_or(*s1, "dc_setpoint", 0.0));
  double p = 0.0;
  VEXIL_TRY(p, read_number_or_alias(o, "scheduled_setpoint", "scheduled_setpoint_mw", dc_setpoint));
  // Without stated limits the range runs between zero and the setpoint: 200 MW gives 0 to 200, and
  // -150 MW gives -150 to 0. The setpoint must therefore be known before the limits are read.
  VEXIL_TRY(h.pmin, read_number_or(o, "p_dc_min_mw", std::min(p, 0.0)));
  VEXIL_TRY(h.pmax, read_number_or(o, "p_dc_max_mw", std::max(p, 0.0)));
  auto mode = optional_str(o, "mode");
  // A blocked link is out of service whatever its converters say, so their flags are not read. The
  // word is matched exactly, capital letter included.
  if (mode && *mode == "Blocked") {
    h.in_service = false;
  } else {
    bool on1 = true;
    VEXIL_TRY(on1, read_flag(*s1, "in_service"));
    bool on2 = false;
    // The link runs only when both converters do. Once the first is out, the second flag cannot
    // change the result and is left unread.
    if (on1) VEXIL_TRY(on2, read_flag(*s2, "in_service"));
    h.in_service = on1 && on2;
  }
  double lc1 = 0.0, lc2 = 0.0, ll1 = 0.0, ll2 = 0.0;
  VEXIL_TRY(lc1, read_number_or(*s1, "loss_constant_mw", 0.0));
  VEXIL_TRY(lc2, read_number_or(*s2, "loss_constant_mw", 0.0));
  VEXIL_TRY(ll1, read_number_or(*s1, "loss_linear", 0.0));
  VEXIL_TRY(ll2, read_number_or(*s2, "loss_linear", 0.0));
  VEXIL_TRY(h.vf, read_number_or(*s1, "ac_setpoint", 1.0));
  VEXIL_TRY(h.vt, read_number_or(*s2, "ac_setpoint", 1.0));
  VEXIL_TRY(h.qminf, read_number_or(*s1, "q_min_mvar", 0.0));
  VEXIL_TRY(h.qmaxf, read_number_or(*s1, "q_max_mvar", 0.0));
  VEXIL_TRY(h.qmint, read_number_or(*s2, "q_min_mvar", 0.0));
  VEXIL_TRY(h.qmaxt, read_number_or(*s2, "q_max_mvar", 0.0));
  // The network's link has one constant and one linear loss term, so the two converters' shares
  // are added up.
  h.loss0 = lc1 + lc2;
  h.loss1 = ll1 + ll2;
  h.pf = p;
  // The receiving end gets the setpoint less both losses. For 500 MW, a constant loss of 2 MW and
  // a linear loss of 0.015, that is 500 - 2 - 7.5 = 490.5 MW. The linear part is taken on the
  // sending end's power.
  h.pt = p - h.loss0 - p * h.loss1;
  h.qf = 0.0;
  h.qt = 0.0;
  return h;
}

// ---- The document ----

// The dispatch and solution notes, by profile.
void profile_notes(std::vector<core::diagnostic::Diagnostic>& notes, const json::Object& root,
                   std::optional<std::string_view> profile) {
  // The profile "results" brings both notes even when the sections are empty, and "dispatch"
  // brings the first. Under another profile, or none, the content of the section itself decides.
  const bool results = profile && *profile == "results";
  const bool dispatch = profile && *profile == "dispatch";
  if (results || dispatch || has_content(root, "dispatch"))
    add_note(notes, "Vexil dispatch profile data retained only in source text");
  if (results || has_content(root, "solution"))
    add_note(notes, "Vexil solution profile data retained only in source text");
}

void section_note(std::vector<core::diagnostic::Diagnostic>& notes, const json::Object& network) {
  std::string sections;
  // The sections found are joined into a single note, in the order of the table and not of the
  // file.
  for (std::string_view key : RETAINED_NETWORK_SECTIONS) {
    if (!has_content(network, key)) continue;
    if (!sections.empty()) sections += ", ";
    sections += key;
  }
  if (!sections.empty())
    add_note(notes, "Vexil network sections retained only in source text: " + sections);
}

// Applies `read` to the records in order, so row i comes from record i. The first error is passed
// on and the rows read until then are dropped.
template <class T, class F>
TxResult<std::vector<T>> read_records(const json::Array& array, F&& read) {
  std::vector<T> out;
  out.reserve(array.size());
  for (const json::Value& v : array) {
    auto r = read(v);
    if (!r) return std::move(r).error();
    out.push_back(std::move(r).value());
  }
  return out;
}

}  // namespace

// ---- Inventory tests ----

bool load_retains_fields(const json::Object& o) {
  static constexpr std::string_view kFreq[] = {"freq_sensitivity_p_pct_per_hz",
                                               "freq_sensitivity_q_pct_per_hz"};
  static constexpr std::string_view kMotor[] = {"frac_motor_a", "frac_motor_b", "frac_motor_c",
                                                "frac_motor_d", "frac_electronic"};
  static constexpr std::string_view kContent[] = {"owners", "load_class", "classification"};
  // The defaults describe a wholly static load: a static fraction of 1 and motor and electronic
  // fractions of 0. A record that spells out these values loses nothing and is not counted.
  if (any_off(o, kFreq, 0.0) || off(o, "frac_static", 1.0) || any_off(o, kMotor, 0.0)) return true;
  // A load is conforming unless the record says otherwise, so an explicit false or 0 counts, while
  // true, 1 or a missing field does not.
  if (const json::Value* c = o.find("conforming")) {
    if (c->is_bool() ? !c->as_bool() : (c->is_number() && c->number_f64() == 0.0)) return true;
  }
  return str_differs(o, "connection", "WyeGrounded") || any_content(o, kContent);
}

bool branch_retains_fields(const json::Object& o) {
  static constexpr std::string_view kZero[] = {
      "g_pi",          "g_mag",         "b_mag",
      "bi0",           "bj0",           "gi0",
      "gj0",           "r_temp_coeff",  "skin_effect_alpha",
      "cost_startup",  "cost_shutdown", "tap_step",
      "phase_step_rad"};
  static constexpr std::string_view kPhase[] = {"phase_min_rad", "phase_max_rad"};
  static constexpr std::string_view kTap[] = {"tap_min", "tap_max"};
  static constexpr std::string_view kContent[] = {"opf_control", "owners", "zero_sequence"};
  // The tap bounds are compared with 1.0, so a `tap_min` of 0.9 counts and a `tap_max` of 1.0 does
  // not. The phase bounds are tested for content instead of against a default.
  return any_off(o, kZero, 0.0) || any_content(o, kPhase) || any_off(o, kTap, 1.0) ||
         on(o, "bypassed") || on(o, "delta_connected") || str_differs(o, "phase_mode", "fixed") ||
         str_differs(o, "tap_mode", "fixed") || str_differs(o, "circuit", "1") ||
         any_content(o, kContent);
}

bool generator_retains_fields(const json::Object& o) {
  static constexpr std::string_view kContent[] = {
      "commitment",        "ramping",         "market",        "reserve_offers",
      "qualifications",    "emission_rates",  "fuel_type",     "machine_id",
      "commitment_status", "ramp_down_curve", "ramp_up_curve", "min_down_time_hr",
      "min_up_time_hr",    "hours_offline",   "hours_online"};
  if (any_content(o, kContent)) return true;
  if (on(o, "quick_start") || on(o, "grid_forming") || on(o, "curtailable")) return true;
  if (str_differs(o, "gen_type", "Synchronous")) return true;
  // The storage object nested in a generator is tested as part of it, so a generator adds one to
  // the count however many of its own or its storage's fields stay behind.
  const json::Value* s = o.find("storage");
  return s && s->is_object() && storage_retains_fields(s->as_object());
}

bool storage_retains_fields(const json::Object& o) {
  static constexpr std::string_view kZero[] = {"variable_cost_per_mwh", "degradation_cost_per_mwh",
                                               "self_schedule_mw"};
  return any_off(o, kZero, 0.0) || has_content(o, "chemistry") ||
         str_differs(o, "dispatch_mode", "CostMinimization");
}

// Tells whether a link states detail beyond what `read_link` takes from it: a DC voltage, a
// resistance, or a converter value away from its default.
bool hvdc_link_retains_fields(const json::Object& o) {
  if (off(o, "scheduled_voltage_kv", 0.0) || off(o, "resistance_ohm", 0.0)) return true;
  // The side names of both technologies are tried without looking at `technology`. Names the link
  // does not use are skipped, as is a side that is not an object.
  for (std::string_view side : {"rectifier", "inverter", "converter1", "converter2"}) {
    const json::Value* c = o.find(side);
    if (!c || !c->is_object()) continue;
    for (const ConverterDefault& d : CONVERTER_DEFAULTS) {
      if (off(c->as_object(), d.key, d.value)) return true;
    }
  }
  return false;
}

// Counts the records of one table that pass `test` and adds a single note with that count. A null
// object, a missing key, a value that is not an array or a count of zero adds nothing. `text` must
// read on from the count, as in "3 Vexil load composition, ...".
void note_retained_fields(std::vector<core::diagnostic::Diagnostic>& notes,
                          const json::Object* object, std::string_view key, std::string_view text,
                          bool (*test)(const json::Object&)) {
  if (!object) return;
  const json::Value* v = object->find(key);
  if (!v || !v->is_array()) return;
  std::size_t count = 0;
  for (const json::Value& record : v->as_array()) {
    // A record that is not an object is passed over here; the table's own reader refuses it later
    // with an error.
    if (record.is_object() && test(record.as_object())) ++count;
  }
  if (count == 0) return;
  add_note(notes, core::num::u64_text(count) + " Vexil " + std::string(text));
}

// ---- Branches, fixed shunts, loads ----

TxResult<std::optional<net::BranchCurrentRatings>> read_branch_current_ratings(
    const json::Object& o) {
  static constexpr std::string_view kKeys[] = {"current_rating_a", "current_rating_b",
                                               "current_rating_c", "c_rating_a",
                                               "c_rating_b",       "c_rating_c"};
  // With none of the keys present the branch has no current ratings at all, which is not the same
  // as ratings of zero. One key is enough to create the set, and the ratings not given are then
  // 0.0.
  if (std::none_of(std::begin(kKeys), std::end(kKeys),
                   [&](std::string_view k) { return o.find(k) != nullptr; }))
    return std::optional<net::BranchCurrentRatings>();
  net::BranchCurrentRatings c;
  VEXIL_TRY(c.c_rating_a, read_number_or_alias(o, "current_rating_a", "c_rating_a", 0.0));
  VEXIL_TRY(c.c_rating_b, read_number_or_alias(o, "current_rating_b", "c_rating_b", 0.0));
  VEXIL_TRY(c.c_rating_c, read_number_or_alias(o, "current_rating_c", "c_rating_c", 0.0));
  return std::optional<net::BranchCurrentRatings>(c);
}

TxResult<std::optional<net::BranchSolution>> read_branch_flows(const json::Object& o) {
  static constexpr std::string_view kKeys[] = {"pf_mw", "qf_mvar", "pt_mw", "qt_mvar",
                                               "pf",    "qf",      "pt",    "qt"};
  // Flows work like the current ratings: no key means no solution, and a single key creates one
  // with 0.0 for the flows that are missing.
  if (std::none_of(std::begin(kKeys), std::end(kKeys),
                   [&](std::string_view k) { return o.find(k) != nullptr; }))
    return std::optional<net::BranchSolution>();
  net::BranchSolution s;
  VEXIL_TRY(s.pf, read_number_or_alias(o, "pf_mw", "pf", 0.0));
  VEXIL_TRY(s.qf, read_number_or_alias(o, "qf_mvar", "qf", 0.0));
  VEXIL_TRY(s.pt, read_number_or_alias(o, "pt_mw", "pt", 0.0));
  VEXIL_TRY(s.qt, read_number_or_alias(o, "qt_mvar", "qt", 0.0));
  return std::optional<net::BranchSolution>(s);
}

TxResult<net::Branch> read_branch(const json::Value& value) {
  if (!value.is_object()) return not_an_object("branch record");
  const json::Object& o = value.as_object();
  const json::Value* type = o.find("branch_type");
  // A branch counts as a line unless it states another type as text; a `branch_type` that is not a
  // string is ignored.
  const bool line = !type || !type->is_string() || type->as_string() == "Line";
  net::Branch br;
  VEXIL_TRY(br.tap, read_number_or(o, "tap", 1.0));
  double shift = 0.0;
  VEXIL_TRY(shift, read_number_or(o, "phase_shift_rad", 0.0));
  br.shift = shift * kRadToDeg;
  // A line at nominal tap is stored with tap 0, while any other type keeps its 1.0. This is what
  // still tells a transformer at nominal tap from a line, as the branch type itself is not stored.
  if (line && std::fabs(br.tap - 1.0) < kTolerance) br.tap = 0.0;
  VEXIL_TRY(br.b, read_number_or(o, "b", 0.0));
  VEXIL_TRY(br.from, read_id(o, "from_bus"));
  VEXIL_TRY(br.to, read_id(o, "to_bus"));
  VEXIL_TRY(br.r, read_number_or(o, "r", 0.0));
  VEXIL_TRY(br.x, read_number_or(o, "x", 0.0));
  static constexpr std::string_view kCharging[] = {
      "g_shunt_from", "b_shunt_from", "g_shunt_to", "b_shunt_to", "g_fr", "b_fr", "g_to", "b_to"};
  // Terminal admittances are set only when the record names at least one of them. Otherwise
  // `charging` stays unset and the total `b` stands alone.
  if (std::any_of(std::begin(kCharging), std::end(kCharging),
                  [&](std::string_view k) { return o.find(k) != nullptr; })) {
    // A susceptance missing at one end takes half of the total. With `b` at 0.04 and only
    // `b_shunt_from` given as 0.03, the `to` end gets 0.02. `b` must be read before this point.
    const double half = br.b / 2.0;
    net::BranchCharging c;
    VEXIL_TRY(c.g_fr, read_number_or_alias(o, "g_shunt_from", "g_fr", 0.0));
    VEXIL_TRY(c.b_fr, read_number_or_alias(o, "b_shunt_from", "b_fr", half));
    VEXIL_TRY(c.g_to, read_number_or_alias(o, "g_shunt_to", "g_to", 0.0));
    VEXIL_TRY(c.b_to, read_number_or_alias(o, "b_shunt_to", "b_to", half));
    br.charging = c;
  }
  VEXIL_TRY(br.rate_a, read_number_or(o, "rating_a_mva", 0.0));
  VEXIL_TRY(br.rate_b, read_number_or(o, "rating_b_mva", 0.0));
  VEXIL_TRY(br.rate_c, read_number_or(o, "rating_c_mva", 0.0));
  VEXIL_TRY(br.current_ratings, read_branch_current_ratings(o));
  VEXIL_TRY(br.in_service, read_flag(o, "in_service"));
  double angmin = 0.0;
  double angmax = 0.0;
  // Missing angle limits default to a full turn either way, which becomes -360 and 360 degrees
  // after the conversion below.
  VEXIL_TRY(angmin, read_number_or(o, "angle_diff_min_rad", -kTwoPi));
  VEXIL_TRY(angmax, read_number_or(o, "angle_diff_max_rad", kTwoPi));
  br.angmin = angmin * kRadToDeg;
  br.angmax = angmax * kRadToDeg;
  VEXIL_TRY(br.solution, read_branch_flows(o));
  return br;
}

TxResult<net::Shunt> read_fixed_shunt(const json::Value& value) {
  if (!value.is_object()) return not_an_object("fixed_shunt record");
  const json::Object& o = value.as_object();
  net::Shunt s;
  VEXIL_TRY(s.bus, read_id(o, "bus"));
  // Both values can go by a second name; with neither name present the value is 0.0.
  VEXIL_TRY(s.g, read_number_or_alias(o, "g_mw", "conductance_mw", 0.0));
  VEXIL_TRY(s.b, read_number_or_alias(o, "b_mvar", "susceptance_mvar", 0.0));
  VEXIL_TRY(s.in_service, read_flag(o, "in_service"));
  return s;
}

TxResult<net::Load> read_load(const json::Value& value) {
  if (!value.is_object()) return not_an_object("load record");
  const json::Object& o = value.as_object();
  net::Load l;
  VEXIL_TRY(l.p, read_number_or(o, "active_power_demand_mw", 0.0));
  VEXIL_TRY(l.q, read_number_or(o, "reactive_power_demand_mvar", 0.0));
  VEXIL_TRY(l.bus, read_id(o, "bus"));
  // The shares of constant impedance, current and power, for P and Q apart. The defaults put the
  // whole demand on constant power.
  double pz = 0, pi = 0, pp = 1, qz = 0, qi = 0, qp = 1;
  VEXIL_TRY(pz, read_number_or(o, "zip_p_impedance_frac", 0.0));
  VEXIL_TRY(pi, read_number_or(o, "zip_p_current_frac", 0.0));
  VEXIL_TRY(pp, read_number_or(o, "zip_p_power_frac", 1.0));
  VEXIL_TRY(qz, read_number_or(o, "zip_q_impedance_frac", 0.0));
  VEXIL_TRY(qi, read_number_or(o, "zip_q_current_frac", 0.0));
  VEXIL_TRY(qp, read_number_or(o, "zip_q_power_frac", 1.0));
  // A plain constant power load gets no voltage model, even when its record writes out the default
  // fractions. All six have to match, so a deviation in Q alone is enough to build the model.
  const bool constant_power = std::fabs(pz) <= kTolerance && std::fabs(pi) <= kTolerance &&
                              std::fabs(qi) <= kTolerance && std::fabs(pp - 1.0) <= kTolerance &&
                              std::fabs(qz) <= kTolerance && std::fabs(qp - 1.0) <= kTolerance;
  if (!constant_power) {
    net::LoadZip zip;
    // The model holds MW and Mvar and not shares. A demand of 100 MW with shares of 0.5 power, 0.2
    // current and 0.3 impedance becomes 50, 20 and 30 MW. The fractions are applied as given.
    zip.p_constant_power = pp * l.p;
    zip.q_constant_power = qp * l.q;
    zip.p_constant_current = pi * l.p;
    zip.q_constant_current = qi * l.q;
    zip.p_constant_impedance = pz * l.p;
    zip.q_constant_impedance = qz * l.q;
    l.voltage_model = net::LoadVoltageModel(zip);
  }
  VEXIL_TRY(l.in_service, read_flag(o, "in_service"));
  return l;
}

// ---- Generators, storage and costs ----

TxResult<net::GenCost> read_generator_cost(const json::Value& value) {
  if (!value.is_object()) return not_an_object("generator cost");
  const json::Object& o = value.as_object();
  // The curve is held under a key that names its kind. If a record has several of these keys, the
  // first one tested here wins. `Piecewise` is accepted as a second name for `PiecewiseLinear`.
  if (const json::Value* p = o.find("Polynomial")) return read_polynomial(*p);
  if (const json::Value* p = o.find("PiecewiseLinear")) return read_piecewise(*p);
  if (const json::Value* p = o.find("Piecewise")) return read_piecewise(*p);
  return fail("unsupported generator cost curve");
}

TxResult<std::optional<double>> read_storage_current_rating(const json::Object& storage) {
  const json::Value* v = storage.find("current_rating");
  // A null rating is taken as not given. The result is then empty, which keeps "no rating" apart
  // from a rating of 0.
  if (!v || v->is_null()) return std::optional<double>();
  auto r = number_value(*v, "current_rating");
  if (!r) return std::move(r).error();
  return std::optional<double>(r.value());
}

// Builds a storage unit from the nested storage object and the generator around it. The object
// gives energy and efficiencies; `host` gives the bus, dispatch, limits and status, which must
// have been read before.
TxResult<net::Storage> read_storage_params(const json::Value& value, const StorageHost& host) {
  if (!value.is_object()) return not_an_object("storage params");
  const json::Object& o = value.as_object();
  double e = 1.0;
  VEXIL_TRY(e, read_number_or(o, "efficiency", 1.0));
  // A single efficiency is split evenly over charging and discharging, so that their product gives
  // it back: 0.81 becomes 0.9 each way. A negative value has no real square root and falls back to
  // 1.0. Separately stated efficiencies take precedence below.
  const double d = e >= 0.0 ? std::sqrt(e) : 1.0;
  net::Storage s;
  VEXIL_TRY(s.energy_rating, read_number_or_alias(o, "energy_capacity_mwh", "soc_max_mwh", 0.0));
  VEXIL_TRY(s.energy, read_number_or(o, "soc_initial_mwh", 0.0));
  // Negative power means charging. Limits of -50 and 40 MW give a charge rating of 50, a discharge
  // rating of 40 and a thermal rating of 50, the larger magnitude. A unit whose `pmin` is zero or
  // above gets a charge rating of 0.
  s.charge_rating = host.pmin < 0.0 ? -host.pmin : 0.0;
  s.discharge_rating = host.pmax > 0.0 ? host.pmax : 0.0;
  s.thermal_rating = std::max(std::fabs(host.pmax), std::fabs(host.pmin));
  VEXIL_TRY(s.charge_efficiency, read_number_or(o, "charge_efficiency", d));
  VEXIL_TRY(s.discharge_efficiency, read_number_or(o, "discharge_efficiency", d));
  VEXIL_TRY(s.current_rating, read_storage_current_rating(o));
  s.bus = host.bus;
  s.ps = host.p;
  s.qs = host.q;
  s.qmin = host.qmin;
  s.qmax = host.qmax;
  s.in_service = host.in_service;
  // The whole storage object is kept as well, so fields with no place in the row remain available.
  s.extras.insert_or_assign("vexil_storage", value);
  return s;
}

// Keeps the generator's fields on the storage row that replaces it. The `storage` member is left
// out because `read_storage_params` has already kept it under its own key.
void keep_generator_source(net::Storage& storage, const json::Object& generator) {
  std::vector<json::Member> members;
  members.reserve(generator.size());
  for (const json::Member& m : generator) {
    if (m.key != "storage") members.push_back(m);
  }
  if (members.empty()) return;
  json::Object copy;
  copy.assign_unsorted(std::move(members));
  storage.extras.insert_or_assign("vexil_generator", json::Value(std::move(copy)));
}

// Reads a generator record into one of two kinds of row: a generator, or a storage unit when the
// record has a storage object.
TxResult<GeneratorRecord> read_generator(const json::Value& value) {
  if (!value.is_object()) return not_an_object("generator record");
  const json::Object& o = value.as_object();
  net::Generator g;
  // A factor that is not a number is ignored here without an error.
  if (const json::Value* apf = o.find("agc_participation_factor"); apf && apf->is_number())
    g.caps.apf = apf->number_f64();
  VEXIL_TRY(g.bus, read_id(o, "bus"));
  VEXIL_TRY(g.pg, read_number_or_alias(o, "p", "pg", 0.0));
  VEXIL_TRY(g.qg, read_number_or_alias(o, "q", "qg", 0.0));
  VEXIL_TRY(g.pmax, read_number_or(o, "pmax", 0.0));
  VEXIL_TRY(g.pmin, read_number_or(o, "pmin", 0.0));
  VEXIL_TRY(g.qmax, read_number_or(o, "qmax", 0.0));
  VEXIL_TRY(g.qmin, read_number_or(o, "qmin", 0.0));
  VEXIL_TRY(g.in_service, read_flag(o, "in_service"));
  VEXIL_TRY(g.vg, read_number_or(o, "voltage_setpoint_pu", 1.0));
  VEXIL_TRY(g.mbase, read_number_or(o, "machine_base_mva", 0.0));
  // A null cost is the same as no cost, so `g.cost` stays as it was.
  if (const json::Value* cost = o.find("cost"); cost && !cost->is_null()) {
    auto c = read_generator_cost(*cost);
    if (!c) return std::move(c).error();
    g.cost = std::move(c).value();
  }
  VEXIL_TRY(g.voltage_regulation_on, read_flag(o, "voltage_regulated"));
  VEXIL_TRY(g.regulated_bus, read_reg_bus(o));
  // `fuel_type` is not mapped to a source. It counts towards the note on retained fields, and
  // every generator read here gets the same source.
  g.energy_source = net::EnergySource::other;
  const json::Value* storage = o.find("storage");
  // The generator's fields are read in full before this choice, so a bad cost also fails a record
  // that becomes storage. Such a record yields no generator row; its cost survives only in the
  // kept source.
  if (!storage || storage->is_null()) return GeneratorRecord(std::move(g));
  // The values go in by position, each maximum ahead of its minimum. Swapping a pair would compile
  // and silently reverse the limits.
  const StorageHost host{g.bus, g.pg, g.qg, g.pmax, g.pmin, g.qmax, g.qmin, g.in_service};
  auto s = read_storage_params(*storage, host);
  if (!s) return std::move(s).error();
  // This has to happen before the next line moves the storage row away.
  keep_generator_source(s.value(), o);
  return GeneratorRecord(std::move(s).value());
}

// ---- HVDC ----

TxResult<std::vector<net::Hvdc>> read_hvdc_links(const json::Object& network) {
  const json::Value* hvdc = network.find("hvdc");
  // A missing or null section means a network without links; any other value that is not an object
  // is an error.
  if (!hvdc || hvdc->is_null()) return std::vector<net::Hvdc>();
  if (!hvdc->is_object()) return not_an_object("hvdc");
  const json::Array* links = nullptr;
  VEXIL_TRY(links, read_array(hvdc->as_object(), "links", false));
  return read_records<net::Hvdc>(*links, read_link);
}

// ---- The document ----

TxResult<net::BalancedNetwork> read_json(std::string_view text,
                                         std::optional<std::string_view> default_name,
                                         collect::FindingCollector& findings) {
  // `root`, `network` and the array pointers below all refer into this document, so `parsed` has
  // to live until the last table has been read.
  auto parsed = json::parse_document(text);
  if (!parsed) return fail(parsed.error().display());
  const json::Value& root_value = parsed.value();
  if (!root_value.is_object()) return not_an_object("top level");
  const json::Object& root = root_value.as_object();

  // Format and version are checked before anything else is interpreted. The version must match
  // exactly, so 0.1.1 is refused just like 1.0.0.
  const json::Value* format = root.find("format");
  if (!format || !format->is_string()) return fail("missing string `format`");
  if (format->as_string() != "vexil-json") {
    return fail("unsupported `format` value `" + format->as_string() + "`; expected `vexil-json`");
  }
  const json::Value* version = root.find("schema_version");
  if (!version || !version->is_string()) return fail("missing string `schema_version`");
  if (version->as_string() != "0.1.0") {
    return fail("unsupported `schema_version` value `" + version->as_string() +
                "`; expected `0.1.0`");
  }
  const json::Object* meta = nullptr;
  VEXIL_TRY(meta, read_object(root, "meta"));
  // A missing producer or profile is accepted, but one that is stated must be known.
  if (auto producer = optional_str(*meta, "producer"); producer && *producer != "vexil")
    return fail("unsupported `meta.producer` value `" + std::string(*producer) + "`");
  auto profile = optional_str(*meta, "profile");
  if (profile && *profile != "network" && *profile != "results" && *profile != "dispatch")
    return fail("unsupported `meta.profile` value `" + std::string(*profile) + "`");
  const json::Value* network_value = root.find("network");
  if (!network_value) return fail("missing object `network`");
  if (!network_value->is_object()) return fail("network is not a JSON object");
  const json::Object& network = network_value->as_object();

  // The notes, whole, before any table is read.
  {
    std::vector<core::diagnostic::Diagnostic> notes;
    profile_notes(notes, root, profile);
    section_note(notes, network);
    note_retained_fields(notes, &network, "loads",
                         "load composition, frequency, classification, or ownership fields "
                         "retained only in source text",
                         load_retains_fields);
    note_retained_fields(notes, &network, "branches",
                         "branch control, phase shifter bounds, sequence, thermal, cost, or "
                         "circuit metadata retained only in source text",
                         branch_retains_fields);
    note_retained_fields(notes, &network, "generators",
                         "generator commitment, ramping, fuel, market, reserve, emission, "
                         "classification, or richer storage fields retained only in source text",
                         generator_retains_fields);
    // The links sit one level deeper than the other tables. A section that is not an object is
    // passed as null, which adds no note; `read_hvdc_links` deals with it later.
    const json::Value* hvdc = network.find("hvdc");
    note_retained_fields(notes, hvdc && hvdc->is_object() ? &hvdc->as_object() : nullptr, "links",
                         "HVDC link(s) state converter or control detail (firing angles, "
                         "converter transformer taps, commutation impedance, DC voltage "
                         "schedule) the balanced model does not carry",
                         hvdc_link_retains_fields);
    // The notes reach the caller's collector at this point, so they remain there even when a table
    // below fails to read.
    for (auto& n : notes) findings.findings.push_back(collect::attach_span(findings, std::move(n)));
  }

  net::NetworkRows rows;
  const json::Array* bus_array = nullptr;
  VEXIL_TRY(bus_array, read_array(network, "buses", true));
  rows.buses.reserve(bus_array->size());
  for (const json::Value& v : *bus_array) {
    auto r = read_bus(v);
    if (!r) return std::move(r).error();
    BusRead& b = r.value();
    // One nonzero part is enough for a shunt row; a pair of zeros makes none, so buses without a
    // shunt do not fill the table with empty rows.
    if (b.g != 0.0 || b.b != 0.0) {
      net::Shunt s;
      s.bus = b.bus.id;
      s.g = b.g;
      s.b = b.b;
      rows.shunts.push_back(s);
    }
    rows.buses.push_back(std::move(b.bus));
  }

  const json::Array* array = nullptr;
  VEXIL_TRY(array, read_array(network, "fixed_shunts", false));
  // The shunts taken from bus records are already in the list, so they come ahead of the fixed
  // ones. A bus with both kinds ends up with separate rows, which are not merged.
  rows.shunts.reserve(rows.shunts.size() + array->size());
  for (const json::Value& v : *array) {
    auto r = read_fixed_shunt(v);
    if (!r) return std::move(r).error();
    rows.shunts.push_back(std::move(r).value());
  }

  VEXIL_TRY(array, read_array(network, "generators", false));
  rows.generators.reserve(array->size());
  for (const json::Value& v : *array) {
    auto r = read_generator(v);
    if (!r) return std::move(r).error();
    // The record decides its table: a plain generator goes to `generators`, one with storage to
    // `storage`. Each list keeps the order of the file, but an index into one of them is not the
    // index of the record.
    if (auto* g = std::get_if<net::Generator>(&r.value()))
      rows.generators.push_back(std::move(*g));
    else
      rows.storage.push_back(std::get<net::Storage>(std::move(r).value()));
  }

  net::NetworkBody body;
  // The document's own name comes first, then the caller's default, then "case". An empty name in
  // the document counts as missing.
  if (auto name = optional_str(network, "name"); name && !name->empty())
    body.name = std::string(*name);
  else if (default_name)
    body.name = std::string(*default_name);
  else
    body.name = "case";
  VEXIL_TRY(body.base_mva, read_number_or(network, "base_mva", 100.0));
  VEXIL_TRY(body.base_frequency, read_number_or(network, "freq_hz", 60.0));

  // Loads, branches and links come after buses, shunts and generators, so with errors in several
  // tables the one reported belongs to the table read first.
  VEXIL_TRY(array, read_array(network, "loads", false));
  VEXIL_TRY(rows.loads, read_records<net::Load>(*array, read_load));
  VEXIL_TRY(array, read_array(network, "branches", false));
  VEXIL_TRY(rows.branches, read_records<net::Branch>(*array, read_branch));
  VEXIL_TRY(rows.hvdc, read_hvdc_links(network));

  // The rows are handed over whole and `rows` must not be used after this line.
  net::take_rows(body, std::move(rows));
  body.source_format = net::SourceFormat::vexil_json;
  // The readers above look at one record at a time and do not compare bus numbers between tables.
  // The assembled network therefore goes through `checked_network`, and its result is what the
  // caller gets.
  return net::checked_network(net::BalancedNetwork(std::move(body)), kFormatLabel);
}

}  // namespace kelvane::tx::format::vexil
