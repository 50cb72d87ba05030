// CGMES output of the one-terminal equipment of the balanced tables: loads
// with their voltage dependence, generators with their generating units,
// regulating controls and capability curves, the storage notes and shunt
// compensators with their sections and controls.
#include <charconv>
#include <cmath>
#include <limits>

#include "core/diagnostic/codes.hpp"
#include "core/uuid/uuid.hpp"
#include "tx/format/cgmes/writer_emission.hpp"
#include "tx/network/domain.hpp"

namespace kelvane::tx::format::cgmes::write {

namespace codes = core::diagnostic::codes;

namespace injection_detail {

// The namespace is put directly before the value, so callers pass the bare enum literal, such as
// UnitMultiplier.k, with no prefix of their own.
std::string cim_enum(std::string_view value) {
  std::string s(kCimNamespace);
  s.append(value);
  return s;
}

std::string bool_text(bool v) {
  return v ? "true" : "false";
}

// Three outcomes, so that a message can tell a flag the source set to false from one it never
// stated.
std::string flag_text(std::optional<bool> v) {
  return v ? bool_text(*v) : "absent";
}

// One recognised authority among the external identifiers is enough. A null record counts as not
// CGMES, so rows without metadata take the typed path in plan_control.
bool is_cgmes_source(const net::ComponentMetadata* record) {
  if (!record) return false;
  for (const auto& x : record->external_identifiers)
    if (cgmes_authority(x.authority)) return true;
  return false;
}

// The whole text must be a finite number: "110 kV" fails because parsing stops before the end, and
// "inf" fails the last test. The value of out may already have changed when the result is false,
// so callers must test the result first.
bool parse_number(std::string_view text, double& out) {
  const char* first = text.data();
  const char* last = first + text.size();
  // std::from_chars does not accept a leading plus sign, so it is stepped over here; without this
  // "+110" would count as no number.
  if (first != last && *first == '+') ++first;
  auto r = std::from_chars(first, last, out);
  return r.ec == std::errc() && r.ptr == last && std::isfinite(out);
}

// Guards terminal numbers before an identity is derived from them. Numbers start at 1, and types
// that are not listed accept any number from 1 up, so a new one-terminal type has to be added here
// to be limited.
bool is_terminal_number_of(std::string_view type, int n) {
  if (n < 1) return false;
  if (type == "branch" || type == "transformer") return n <= 3;
  if (type == "switch") return n <= 2;
  if (type == "load" || type == "generator" || type == "shunt" || type == "static_var_compensator")
    return n == 1;
  return true;
}

// The decisions on one regulating control, shared by machines and shunts.
enum class ControlOwner { machine, shunt, svc };

// The default branch names the static var compensator, so a further ControlOwner value would be
// reported under that name until it gets its own case.
const char* owner_text(ControlOwner o) {
  switch (o) {
    case ControlOwner::machine:
      return "generator";
    case ControlOwner::shunt:
      return "shunt";
    default:
      return "static var compensator";
  }
}

// The outcome of plan_control for one piece of equipment, read later by write_control_eq,
// write_control_ssh and the equipment writers. The id and name are filled in only when written is
// true; defined_here then decides whether this equipment also writes the control object or merely
// refers to it.
struct ControlPlan {
  ControlOwner owner = ControlOwner::machine;
  bool machine = true;
  // typed is what the network row says about regulation, and represented is what the retained
  // source properties say. They are kept apart because the target and dead band rules ask about
  // both.
  bool typed = false;
  bool represented = false;
  // equipment_flag goes out as RegulatingCondEq.controlEnabled on the equipment and control_flag
  // as RegulatingControl.enabled on the control. They can differ when the source itself stated
  // them differently.
  bool equipment_flag = false;
  bool control_flag = false;
  bool written = false;
  bool defined_here = false;  // false when an earlier equipment defined it
  std::string id;
  std::string name;
};

// Compares the regulation state of the source with the typed one, settles both enable flags, then
// picks the identity and name of the control. It also claims the id through take_control, so it
// should run once per equipment and before anything of the control is written.
ControlPlan plan_control(Emission& e, ControlOwner owner, const net::ComponentMetadata* record,
                         std::string_view local, const std::string& equipment, bool typed,
                         bool has_control, std::string generated_name) {
  ControlPlan p;
  p.owner = owner;
  const bool machine = owner == ControlOwner::machine;
  p.machine = machine;
  p.typed = typed;
  const net::PropertyText* mode = retained_text(record, "RegulatingControl.mode");
  const net::PropertyText* source = retained_text(record, "RegulatingCondEq.RegulatingControl");
  const auto ce = retained_flag(record, "RegulatingCondEq.controlEnabled");
  const auto re = retained_flag(record, "RegulatingControl.enabled");
  // The two optionals are tested differently on purpose of their absent state: a missing enabled
  // flag does not equal true and so means no regulation, while a missing controlEnabled does not
  // equal false and so does no harm. Enabled true with controlEnabled absent therefore counts as
  // regulating.
  bool represented = re == true && ce != false;
  // A machine control in another mode, such as reactive power, is not voltage regulation even when
  // enabled. A missing mode leaves the result as it was.
  if (machine && mode && *mode != "RegulatingControlModeKind.voltage") represented = false;
  if (!machine && !source) represented = false;  // shunts and static var compensators
  p.represented = represented;
  const bool cgmes = is_cgmes_source(record);
  // A disagreement matters only where a CGMES source really named a control. For example, with
  // enabled=false in the source and regulation switched on in the row, both flags are written as
  // true and the substitution is reported.
  if (cgmes && source && represented != typed) {
    // Indexed by the numeric value of ControlOwner, so these texts must stay in the order machine,
    // shunt, svc and grow together with the enum.
    static constexpr const char* kWhat[] = {" represented voltage regulation ",
                                            " represented automatic voltage control ",
                                            " represented regulation "};
    e.push(codes::EMIT_CGMES_VALUE_SUBSTITUTED,
           std::string(owner_text(owner)) + " `" + std::string(local) +
               "` source RegulatingControl.enabled=" + flag_text(re) +
               " and RegulatingCondEq.controlEnabled=" + flag_text(ce) +
               kWhat[static_cast<int>(owner)] + bool_text(represented) + "; the typed value is " +
               bool_text(typed) +
               ", so fresh CGMES output sets both enable flags to the typed value");
    p.equipment_flag = p.control_flag = typed;
  } else {
    // A static var compensator's source control stands for itself.
    const bool fill = owner == ControlOwner::svc && cgmes && source ? represented : typed;
    // Without a conflict each source flag is kept by itself and only a missing one is filled. A
    // source with controlEnabled=true and enabled=false on a row that does not regulate thus keeps
    // that exact pair.
    p.equipment_flag = ce.value_or(fill);
    p.control_flag = re.value_or(fill);
  }
  p.written = has_control;
  // Returning here leaves id and name empty and claims nothing. Code that refers to control.id
  // must therefore test written first.
  if (!p.written) return p;
  const net::ComponentMetadata* found = nullptr;
  if (source && e.connectivity) {
    auto it = e.connectivity->metadata_by_cgmes_identifier.find(source->str());
    if (it != e.connectivity->metadata_by_cgmes_identifier.end()) found = it->second;
  }
  // Identity is chosen in three steps: the mRID of the metadata found for the source control, else
  // the source identifier itself if it is a UUID, else a name-based id derived from the equipment.
  // Equipment that names the same known control gets the same id by the first two steps, which is
  // what makes sharing work.
  if (found) {
    p.id = mrid_by_metadata(e, found->component);
    if (found->name) p.name = *found->name;
  } else if (source && core::uuid::is_uuid_text(*source)) {
    p.id = *source;
  } else {
    p.id = name_based_mrid("regcontrol", equipment);
  }
  // The generated name is a fallback for a control whose metadata has no name, and for those with
  // no metadata at all.
  if (p.name.empty()) p.name = std::move(generated_name);
  // Equipment that share one source control refer to it; the first defines it.
  p.defined_here = take_control(e, p.id);
  return p;
}

// The identity of a regulated terminal, or none when the output has no such
// terminal.
std::optional<std::string> regulated_terminal_identity(Emission& e,
                                                       const net::TerminalReference& ref) {
  // A boundary line's terminal is that of the line written for it.
  auto side = boundary_line_side(e, ref.equipment);
  // The tie line lookup is tried only after the boundary line lookup found nothing, and it also
  // needs the terminal number, since a half has to be told which end is meant.
  if (!side) side = tie_half_side(e, ref.equipment, ref.terminal);
  if (side)
    return regulated_terminal_identity(
        e, net::TerminalReference{std::move(side->first), static_cast<std::uint8_t>(side->second)});
  const std::string& type = ref.equipment.component_type();
  if (!is_terminal_number_of(type, ref.terminal)) return std::nullopt;
  auto equipment = equipment_mrid(e, ref.equipment);
  // Equipment without an mRID in this output has no terminal to point at. The caller decides
  // whether that is an error or a reason to use the own terminal.
  if (!equipment) return std::nullopt;
  const std::string& id = ref.equipment.local_id();
  const auto* record = terminal_record(e, type, id, ref.terminal);
  // A reference may say transformer while the terminal record is filed under branch or
  // transformer_3w. Without these further lookups the source's terminal identity would be missed
  // and a derived one used in its place.
  if (!record && type == "transformer") {
    record = terminal_record(e, "branch", id, ref.terminal);
    if (!record) record = terminal_record(e, "transformer_3w", id, ref.terminal);
  }
  if (e.connectivity && record && record->component) return mrid_by_metadata(e, *record->component);
  // This derived identity has to follow the same rule by which the terminal itself is named, or
  // the reference would point at nothing.
  return terminal_identity_by_number(*equipment, ref.terminal);
}

// Writes the EQ part of a control once, with its mode and the terminal it regulates. The own
// terminal must already have its identity, so callers run write_terminal first and pass on its
// result. An error is returned before the object is opened, so no half-written control comes from
// here.
std::optional<TxError> write_control_eq(
    Emission& e, const ControlPlan& p, const net::ComponentMetadata* record, std::string_view local,
    const std::optional<net::TerminalReference>& regulating, const std::string& own_terminal,
    std::string_view default_mode = "RegulatingControlModeKind.voltage") {
  // Equipment that shares a control defined earlier stops here, before its regulating terminal is
  // looked up. The first equipment's terminal, mode and name are therefore the ones that stand in
  // the output.
  if (!p.written || !p.defined_here) return std::nullopt;
  std::string terminal = own_terminal;
  if (regulating) {
    auto found = regulated_terminal_identity(e, *regulating);
    // A regulating terminal that cannot be found is an error for machines and shunts, but a static
    // var compensator falls back to its own terminal. write_static_var_compensators relies on this
    // when it ignores the result.
    if (!found && p.owner == ControlOwner::svc) {
      found = own_terminal;
    } else if (!found) {
      return TxError::emit("CGMES", std::string(p.machine ? "generator `" : "shunt `") +
                                        std::string(local) + "` references terminal " +
                                        regulating->equipment.text() + " number " +
                                        std::to_string(regulating->terminal) +
                                        ", which cannot be identified in CGMES output");
    }
    terminal = std::move(*found);
  }
  const net::PropertyText* mode = retained_text(record, "RegulatingControl.mode");
  open_named_object(e.eq, "RegulatingControl", p.id, p.name);
  // The source's mode text is passed on unchanged when there is one; the default applies only
  // where the source stated none.
  resource_property(e.eq, "RegulatingControl.mode", kCimNamespace,
                    mode ? std::string_view(*mode) : default_mode);
  reference_property(e.eq, "RegulatingControl.Terminal", terminal);
  close_object(e.eq, "RegulatingControl");
  return std::nullopt;
}

struct Target {
  std::string value;  // empty when the target is not a number
  std::string multiplier;
};

// Keeps the source's own number text while it still agrees with the typed target, and otherwise
// restates the target in the source's multiplier. With a target of 110 and multiplier M the scale
// is 1000, so source text 0.11 stays; if the target has become 115, the text becomes 0.115.
Target control_target(Emission& e, const net::ComponentMetadata* record, double target,
                      bool represented, bool typed, std::string_view local) {
  Target t;
  t.multiplier = "UnitMultiplier.k";
  double scale = 1;
  if (const net::PropertyText* mult =
          retained_text(record, "RegulatingControl.targetValueUnitMultiplier")) {
    if (auto s = unit_multiplier_scale(*mult)) {
      scale = *s;
      t.multiplier = *mult;
    } else {
      // Without a known scale the source number cannot be compared with the target, so its text is
      // dropped together with its multiplier and the target is stated in k.
      e.push(codes::EMIT_CGMES_VALUE_SUBSTITUTED,
             "equipment `" + std::string(local) +
                 "` has unsupported RegulatingControl.targetValueUnitMultiplier `" + *mult +
                 "`; fresh CGMES output uses UnitMultiplier.k");
      if (std::isfinite(target)) t.value = number_text(target);
      return t;
    }
  }
  if (const net::PropertyText* value = retained_text(record, "RegulatingControl.targetValue")) {
    double v = 0;
    // When neither the source nor the row regulates, the source text is kept without a comparison,
    // even if it is not a number. Otherwise the difference must be within one part in 1e9, with a
    // floor of 1 on the size; for 110 that is about 1.1e-7.
    if ((!represented && !typed) ||
        (parse_number(*value, v) &&
         std::abs(v * scale - target) <=
             1e-9 * std::max({std::abs(v * scale), std::abs(target), 1.0}))) {
      t.value = *value;
      return t;
    }
  }
  // The value stays empty if the target is infinite or not a number. write_control_ssh reads that
  // as a sign to report it and to leave out value and multiplier together.
  if (std::isfinite(target / scale)) t.value = number_text(target / scale);
  return t;
}

// What the row states for a control, already turned from per unit into the unit of the control.
// The band and the discrete mode have an effect for shunts only; machines and static var
// compensators pass 0 and false.
struct ControlState {
  double target_kv = 0;
  double band_kv = 0;
  bool discrete_mode = false;
};

// Writes the control's SSH; false when a shunt's dead band is not written
// as its own (a control that does not regulate states none, or its source
// text), so that it reads back otherwise.
bool write_control_ssh(Emission& e, const ControlPlan& p, const net::ComponentMetadata* record,
                       std::string_view local, const ControlState& s, bool omit_target) {
  // True here means there is nothing to report: no control is written, or the equipment that
  // defined it writes its state.
  if (!p.written || !p.defined_here) return true;
  const Target t = control_target(e, record, s.target_kv, p.represented, p.typed, local);
  open_object(e.ssh, "RegulatingControl", p.id, true);
  // The discrete flag is treated by owner: a machine passes the source text on as it is, a static
  // var compensator reads it as a flag and defaults to false, and a shunt falls back to its own
  // switching mode.
  if (p.machine) {
    const net::PropertyText* d = retained_text(record, "RegulatingControl.discrete");
    text_property(e.ssh, "RegulatingControl.discrete", d ? std::string_view(*d) : "false");
  } else if (p.owner == ControlOwner::svc) {
    bool_property(e.ssh, "RegulatingControl.discrete",
                  retained_flag(record, "RegulatingControl.discrete").value_or(false));
  } else {
    const auto d = retained_flag(record, "RegulatingControl.discrete");
    bool_property(e.ssh, "RegulatingControl.discrete", d.value_or(s.discrete_mode));
  }
  bool_property(e.ssh, "RegulatingControl.enabled", p.control_flag);
  // omit_target is set when the source left the set point out, so that the output does not state a
  // value the source never gave.
  if (!omit_target) {
    if (t.value.empty()) {
      e.push(codes::EMIT_CGMES_NOT_A_NUMBER,
             std::string(owner_text(p.owner)) + " `" + std::string(local) +
                 "`: RegulatingControl.targetValue is " + number_text(s.target_kv) +
                 ", which CGMES cannot state; the value was left out");
    } else {
      text_property(e.ssh, "RegulatingControl.targetValue", t.value);
      resource_property(e.ssh, "RegulatingControl.targetValueUnitMultiplier", kCimNamespace,
                        t.multiplier);
    }
  }
  const net::PropertyText* band = retained_text(record, "RegulatingControl.targetDeadband");
  bool kept = true;
  if (p.owner != ControlOwner::shunt) {
    if (band) text_property(e.ssh, "RegulatingControl.targetDeadband", *band);
  } else {
    // The dead band has no multiplier of its own in this output, so it is read and written in that
    // of the target. For a target in M, a band of 2 kV is compared and written as 0.002.
    const double scale = unit_multiplier_scale(t.multiplier).value_or(1.0);
    double v = 0;
    // The order of these cases matters. Matching source text comes first to keep its exact form, a
    // regulating control then states its typed band, and only then is source text that disagrees
    // passed on, with false as the result.
    if (band && parse_number(*band, v) &&
        std::abs(v * scale - s.band_kv) <=
            1e-9 * std::max({std::abs(v * scale), std::abs(s.band_kv), 1.0})) {
      text_property(e.ssh, "RegulatingControl.targetDeadband", *band);
    } else if ((p.represented || p.typed) && std::isfinite(s.band_kv / scale)) {
      float_property(e.ssh, "RegulatingControl.targetDeadband", s.band_kv / scale);
    } else if (band) {
      text_property(e.ssh, "RegulatingControl.targetDeadband", *band);
      kept = false;
    } else {
      // Nothing was written in this case, which loses something only if the row does have a band.
      kept = s.band_kv == 0;
    }
  }
  close_object(e.ssh, "RegulatingControl");
  return kept;
}

// Gives the voltage base for turning per unit values into kV, and fails for an unknown bus or an
// unusable base. Callers multiply by the result, and write_shunts also divides by its square, so
// zero must not get through.
TxResult<double> base_kv_of(const Emission& e, net::BusNumber bus) {
  auto it = e.buses_by_number.find(bus);
  if (it == e.buses_by_number.end())
    return TxError::emit("CGMES", "bus " + std::to_string(bus) + " does not exist");
  const double kv = it->second->base_kv;
  // Written as a negated positive test so that a base that is not a number is refused too; kv <= 0
  // would be false for it.
  if (!(kv > 0 && std::isfinite(kv))) {
    return TxError::emit("CGMES", "bus " + std::to_string(bus) +
                                      " has nonpositive or nonfinite base_kv " + number_text(kv));
  }
  return kv;
}

// Validates an active power control against the limits of its equipment, in MW. Finiteness is
// tested first because comparisons with a NaN are false, and such a value would slip through all
// the range tests below.
std::optional<TxError> check_apc(std::string_view local, const net::ActivePowerControl& c,
                                 double lower, double upper) {
  // The position in this table counts: the loop further down takes entries 2 and 3 as the two
  // target limits. A new field belongs before the end only if that loop is changed with it.
  const std::pair<const std::optional<double>*, const char*> fields[] = {
      {&c.droop_percent, "droop_percent"},
      {&c.participation_factor, "participation_factor"},
      {&c.minimum_target_active_power_mw, "minimum_target_active_power_mw"},
      {&c.maximum_target_active_power_mw, "maximum_target_active_power_mw"}};
  for (const auto& [v, name] : fields) {
    if (*v && !std::isfinite(**v)) {
      return TxError::emit("CGMES", "active power control `" + std::string(name) + "` on `" +
                                        std::string(local) + "` is not finite");
    }
  }
  if (c.participation_factor && *c.participation_factor < 0) {
    return TxError::emit("CGMES", "active power control participation_factor on `" +
                                      std::string(local) + "` is negative");
  }
  for (int k = 2; k < 4; ++k) {
    const auto& v = *fields[k].first;
    if (v && (*v < lower || *v > upper)) {
      return TxError::emit("CGMES", "active power control `" + std::string(fields[k].second) +
                                        "` on `" + std::string(local) +
                                        "` is outside equipment active power limits [" +
                                        number_text(lower) + ", " + number_text(upper) + "] MW");
    }
  }
  // Both targets can lie within the equipment limits and still be the wrong way round, as with a
  // minimum of 80 and a maximum of 60 in [0, 100], so their order needs its own test.
  if (c.minimum_target_active_power_mw && c.maximum_target_active_power_mw &&
      *c.minimum_target_active_power_mw > *c.maximum_target_active_power_mw) {
    return TxError::emit("CGMES", "active power control minimum target on `" + std::string(local) +
                                      "` exceeds its maximum target");
  }
  return std::nullopt;
}

// Sources without a class of their own fall to the plain GeneratingUnit. The same name has to be
// used in EQ and SSH, so write_generating_unit calls this once and keeps the result.
std::string_view unit_class(net::EnergySource s) {
  switch (s) {
    case net::EnergySource::hydro:
      return "HydroGeneratingUnit";
    case net::EnergySource::nuclear:
      return "NuclearGeneratingUnit";
    case net::EnergySource::wind:
      return "WindGeneratingUnit";
    case net::EnergySource::thermal:
      return "ThermalGeneratingUnit";
    case net::EnergySource::solar:
      return "SolarGeneratingUnit";
    default:
      return "GeneratingUnit";
  }
}

// A capability curve and its points in EQ; none for an empty curve.
std::optional<std::string> write_capability_curve(Emission& e, const CompId& component,
                                                  const std::string& equipment,
                                                  const net::ReactiveCapabilityCurve& curve) {
  const std::string label = "ReactiveCapabilityCurve `" + component.text() + "`";
  if (curve.points.empty()) {
    e.drop(label + " has an empty reactive capability curve and was not emitted");
    return std::nullopt;
  }
  if (!curve.properties.empty()) {
    e.push(codes::EMIT_CGMES_FIELD_DROPPED,
           label + ": reactive capability curve properties have no CGMES field");
  }
  // Derived from the equipment's mRID, so the same machine gives the same curve id on each run and
  // different machines do not share one.
  const std::string id = name_based_mrid("reactive_capability_curve", equipment);
  const net::ComponentMetadata* record = nullptr;
  // The record looked up here is that of the generator's own component, so a named generator
  // passes its name on to its curve.
  if (e.connectivity) {
    auto it = e.connectivity->metadata_by_component.find(component);
    if (it != e.connectivity->metadata_by_component.end()) record = it->second.record;
  }
  open_named_object(e.eq, "ReactiveCapabilityCurve", id,
                    record && record->name ? std::string_view(*record->name)
                                           : "generator reactive capability curve");
  resource_property(e.eq, "Curve.curveStyle", kCimNamespace,
                    curve.curve_style == net::CurveStyle::constant_y_value
                        ? "CurveStyle.constantYValue"
                        : "CurveStyle.straightLineYValues");
  resource_property(e.eq, "Curve.xUnit", kCimNamespace, "UnitSymbol.W");
  resource_property(e.eq, "Curve.y1Unit", kCimNamespace, "UnitSymbol.VAr");
  resource_property(e.eq, "Curve.y2Unit", kCimNamespace, "UnitSymbol.VAr");
  close_object(e.eq, "ReactiveCapabilityCurve");
  for (std::size_t j = 0; j < curve.points.size(); ++j) {
    const auto& pt = curve.points[j];
    const std::string subject = label + " point " + std::to_string(j + 1);
    // Points are numbered from 1 and their ids are built from the curve id and that number, for
    // example the curve id followed by :1. Reordering the points therefore changes which point
    // carries which id.
    const std::string point =
        name_based_mrid("reactive_capability_point", id + ":" + std::to_string(j + 1));
    open_object(e.eq, "CurveData", point, false);
    reference_property(e.eq, "CurveData.Curve", id);
    checked_float(e, e.eq, subject, "CurveData.xvalue", pt.active_power_mw);
    checked_float(e, e.eq, subject, "CurveData.y1value", pt.minimum_reactive_power_mvar);
    checked_float(e, e.eq, subject, "CurveData.y2value", pt.maximum_reactive_power_mvar);
    close_object(e.eq, "CurveData");
  }
  return id;
}

// SSH states an equipment's p and q together: readers ignore a lone p or
// q, so a set point the source left out is written unless both were.
bool omit_power_pair(const Emission& e, std::string_view type, const std::string& local) {
  return is_omitted_field(e, type, local, "active_power") &&
         is_omitted_field(e, type, local, "reactive_power");
}

}  // namespace injection_detail

using namespace injection_detail;

// Accepts a null record, so callers need not test for metadata first. The result points into the
// record and is valid only as long as that record is alive and unchanged.
const net::PropertyText* retained_text(const net::ComponentMetadata* record, std::string_view key) {
  if (!record) return nullptr;
  auto it = record->properties.find(key);
  return it == record->properties.end() ? nullptr : &it->second;
}

// Null stands for both no connectivity detail and no entry for this row; the retained_ helpers
// take either as no source property.
const net::ComponentMetadata* row_metadata_record(const Emission& e, std::string_view type,
                                                  const std::string& local) {
  if (!e.connectivity) return nullptr;
  // Only valid ids are stored, so the parts are looked up as they are.
  const auto* it = e.connectivity->metadata_by_component.find(type, local);
  return it ? it->second.record : nullptr;
}

// Exactly true and false are understood. Any other text, such as True or 1, is treated like a
// missing flag, and the caller's default applies.
std::optional<bool> retained_flag(const net::ComponentMetadata* record, std::string_view key) {
  const net::PropertyText* v = retained_text(record, key);
  if (!v) return std::nullopt;
  if (*v == "true") return true;
  if (*v == "false") return false;
  return std::nullopt;
}

// The factor turns a value with this multiplier into kilo units, the scale of the typed voltages:
// 0.11 with M gives 0.11 times 1000, or 110 kV, and 110000 with none gives 110 kV as well.
std::optional<double> unit_multiplier_scale(std::string_view name) {
  // The prefix is optional and has 15 characters, the dot included. Letter case is significant in
  // what remains, as M is mega and m is milli.
  if (name.starts_with("UnitMultiplier.")) name.remove_prefix(15);
  if (name == "G") return 1e6;
  if (name == "M") return 1e3;
  if (name == "k") return 1.0;
  if (name == "m") return 1e-6;
  if (name == "none") return 1e-3;
  return std::nullopt;
}

namespace injection_detail {

// A one-bus row of a table as written: its place (its bus and position),
// its local id (its uid, else the place), its mRID and its metadata record.
struct InjectionRow {
  // Callers unpack this by position with structured bindings. The three strings have the same
  // type, so a change of their order would compile and quietly mix up place, local id and mRID.
  std::string place, local, id;
  const net::ComponentMetadata* record;
};
// Both the mRID and the metadata lookup use the local id, so a row without a uid is found by its
// bus and position. Moving such a row within its table changes its identity in the output.
template <class Row>
InjectionRow injection_row(Emission& e, std::string_view type, const Row& r, std::size_t i) {
  InjectionRow out;
  out.place = one_bus_key(r.bus, i);
  out.local = r.uid ? *r.uid : out.place;
  out.id = row_mrid(e, type, type, out.local);
  out.record = row_metadata_record(e, type, out.local);
  return out;
}

}  // namespace injection_detail

// Writes rows begin up to but not including end. Each row yields its EQ object, an optional load
// response, its terminal, then its SSH state and SV status; each object is closed before the next
// one is opened.
void write_loads(Emission& e, std::size_t begin, std::size_t end) {
  const auto& loads = *e.network->loads;
  for (std::size_t i = begin; i < end; ++i) {
    const auto& l = loads[i];
    const auto [place, local, id, record] = injection_row(e, "load", l, i);
    // The class chosen here names the object in EQ and in SSH and decides which property names are
    // valid, so it has to be settled before anything is written.
    std::string_view cls = "EnergyConsumer";
    if (const net::PropertyText* c = retained_text(record, "cgmes_class")) {
      if (*c == "ConformLoad" || *c == "NonConformLoad" || *c == "StationSupply") cls = *c;
      // An injection at a boundary point stays one: pypowsybl takes a
      // boundary line's power from it. It has no load response.
      if (*c == "EquivalentInjection" && !l.voltage_model) cls = *c;
    }
    // The projection can also mark a load as a boundary injection. This comes after the source
    // class and overrides it, and it too is limited to loads without voltage dependence.
    if (!l.voltage_model && !e.projection.boundary_injections.empty() &&
        e.projection.boundary_injections.count(local))
      cls = "EquivalentInjection";
    const bool injection = cls == "EquivalentInjection";
    const std::string generated = "load" + place;
    // Derived from the load's mRID up front, because the load refers to the response before the
    // response object is written.
    const std::string response =
        l.voltage_model ? name_based_mrid("load_response", id) : std::string();
    const std::string bus_text = std::to_string(l.bus);
    const net::Terminal* terminal = terminal_record(e, "load", local, 1);
    // A tie line half's set points, named after their half.
    const TieHalves::Injection* tie_injection = nullptr;
    // Rows with metadata or a terminal record of their own are not taken for tie line injections,
    // even if their local id happens to match one.
    if (!e.state.ties.injections.empty() && !record && !terminal) {
      const auto it = e.state.ties.injections.find(local);
      if (it != e.state.ties.injections.end()) tie_injection = &it->second;
    }
    open_named_object(e.eq, cls, id,
                      record && record->name ? *record->name
                      : tie_injection        ? local
                                             : generated);
    reference_property(e.eq, "Equipment.EquipmentContainer",
                       equipment_container(e, "load", local, l.bus, terminal));
    // LoadResponse exists on EnergyConsumer and regulationCapability on EquivalentInjection. The
    // class rules above keep the two conditions from both being true.
    if (l.voltage_model) reference_property(e.eq, "EnergyConsumer.LoadResponse", response);
    if (injection) bool_property(e.eq, "EquivalentInjection.regulationCapability", false);
    close_object(e.eq, cls);
    if (l.voltage_model) {
      // exponentModel, the two exponents, then the six fractions.
      bool exponent = false;
      double ep = 0, eq = 0;
      // The default is pure constant power for p and for q. It stays in place for a part whose
      // base power is close to zero, where no fractions can be formed.
      double frac[6] = {1, 0, 0, 1, 0, 0};
      if (const auto* z = std::get_if<net::LoadZip>(&*l.voltage_model)) {
        constexpr double kTiny = 2.220446049250313e-16;
        // The model holds absolute amounts and CGMES wants shares of the total. With p = 10 made
        // up of 5 constant power, 3 constant current and 2 constant impedance, the fractions are
        // 0.5, 0.3 and 0.2. The threshold avoids dividing by zero.
        if (std::abs(l.p) > kTiny) {
          frac[0] = z->p_constant_power / l.p;
          frac[1] = z->p_constant_current / l.p;
          frac[2] = z->p_constant_impedance / l.p;
        }
        if (std::abs(l.q) > kTiny) {
          frac[3] = z->q_constant_power / l.q;
          frac[4] = z->q_constant_current / l.q;
          frac[5] = z->q_constant_impedance / l.q;
        }
        if (z->v_nom || z->load_type || z->scaling) {
          e.push(codes::EMIT_CGMES_FIELD_DROPPED,
                 "load at bus " + bus_text +
                     ": nominal voltage, source load type, and scaling metadata have no "
                     "LoadResponseCharacteristic fields and were omitted");
        }
      } else if (const auto* x = std::get_if<net::LoadExponential>(&*l.voltage_model)) {
        exponent = true;
        ep = x->gamma_p;
        eq = x->gamma_q;
        // With exponentModel set the exponents describe the load, so the constant power default
        // must be cleared or the object would state two models at once.
        for (double& f : frac) f = 0;
        if (x->v_nom) {
          e.push(codes::EMIT_CGMES_FIELD_DROPPED,
                 "load at bus " + bus_text +
                     ": nominal voltage has no LoadResponseCharacteristic field and was omitted");
        }
      }
      const std::string subject = "LoadResponseCharacteristic `" + generated + "-response`";
      open_named_object(e.eq, "LoadResponseCharacteristic", response, generated + "-response");
      bool_property(e.eq, "LoadResponseCharacteristic.exponentModel", exponent);
      checked_float(e, e.eq, subject, "LoadResponseCharacteristic.pVoltageExponent", ep);
      checked_float(e, e.eq, subject, "LoadResponseCharacteristic.qVoltageExponent", eq);
      static constexpr std::string_view kFractions[] = {
          "LoadResponseCharacteristic.pConstantPower",
          "LoadResponseCharacteristic.pConstantCurrent",
          "LoadResponseCharacteristic.pConstantImpedance",
          "LoadResponseCharacteristic.qConstantPower",
          "LoadResponseCharacteristic.qConstantCurrent",
          "LoadResponseCharacteristic.qConstantImpedance"};
      // Pairs names and fractions by index: the first three belong to p and the last three to q,
      // in the order power, current, impedance in each half.
      for (int k = 0; k < 6; ++k) checked_float(e, e.eq, subject, kFractions[k], frac[k]);
      close_object(e.eq, "LoadResponseCharacteristic");
    }
    const std::string terminal_id =
        write_terminal(e, id, "load", local, terminal, 1, l.bus, l.in_service);
    // The flow is attached to the terminal, so it can be written only after write_terminal has
    // returned the terminal's identity.
    if (tie_injection && tie_injection->flow)
      write_sv_power_flow(e, terminal_id, tie_injection->flow->first, tie_injection->flow->second);
    const std::string subject = "load `" + local + "`";
    open_object(e.ssh, cls, id, true);
    if (!omit_power_pair(e, "load", local)) {
      checked_float(e, e.ssh, subject, injection ? "EquivalentInjection.p" : "EnergyConsumer.p",
                    l.p);
      checked_float(e, e.ssh, subject, injection ? "EquivalentInjection.q" : "EnergyConsumer.q",
                    l.q);
    }
    if (injection) bool_property(e.ssh, "EquivalentInjection.regulationStatus", false);
    bool_property(e.ssh, "Equipment.inService", l.in_service);
    close_object(e.ssh, cls);
    write_sv_status(e, id, l.in_service);
  }
}

namespace {

// The source GeneratingUnit of a machine, when the detail knows it.
const net::ComponentMetadata* source_generating_unit(const Emission& e,
                                                     const net::ComponentMetadata* record) {
  const net::PropertyText* u = retained_text(record, "RotatingMachine.GeneratingUnit");
  if (!u || !e.connectivity) return nullptr;
  auto it = e.connectivity->metadata_by_cgmes_identifier.find(u->str());
  return it == e.connectivity->metadata_by_cgmes_identifier.end() ? nullptr : it->second;
}

// The active power control of a unit: its participation factor as the
// GeneratingUnit's normalPF; what CGMES has no property for, a note.
void write_active_power_control(Emission& e, const net::ActivePowerControl& apc,
                                const std::string& subject) {
  if (apc.participate && apc.participation_factor) {
    float_property(e.ssh, "GeneratingUnit.normalPF", *apc.participation_factor);
  } else if (apc.participate) {
    e.push(codes::EMIT_CGMES_FIELD_DROPPED,
           subject +
               ": participate=true without a participation factor cannot be represented by "
               "CGMES GeneratingUnit.normalPF");
  } else {
    e.push(codes::EMIT_CGMES_FIELD_DROPPED,
           subject + ": participate=false" +
               (apc.participation_factor ? " with a participation factor" : "") +
               " cannot be represented by CGMES GeneratingUnit.normalPF");
  }
  if (apc.droop_percent) {
    e.push(codes::EMIT_CGMES_FIELD_DROPPED,
           subject + ": active power control droop has no CGMES property");
  }
  if (apc.minimum_target_active_power_mw || apc.maximum_target_active_power_mw) {
    e.push(codes::EMIT_CGMES_FIELD_DROPPED,
           subject + ": active power control target limits have no CGMES property");
  }
}

// Every machine stands for a GeneratingUnit of its energy source's class
// (EQ: its operating limits and the source's own fields; SSH: in service
// and the participation factor).
std::optional<TxError> write_generating_unit(Emission& e, const net::Generator& g,
                                             const std::string& local, const std::string& unit,
                                             const net::ComponentMetadata* unit_record,
                                             const std::string& place, const std::string& subject,
                                             const std::string& dflt_container) {
  const std::string_view ucls = unit_class(g.energy_source);
  open_named_object(
      e.eq, ucls, unit,
      unit_record && unit_record->name ? *unit_record->name : "gen" + place + "-unit");
  if (unit_record) {
    if (const auto* d = retained_text(unit_record, "IdentifiedObject.description"))
      text_property(e.eq, "IdentifiedObject.description", *d);
    if (const auto* a = retained_text(unit_record, "Equipment.aggregate"))
      text_property(e.eq, "Equipment.aggregate", *a);
    // The container is looked up for the unit's own component, which may differ from the
    // machine's; the machine's default container serves as fallback.
    if (auto c = resolve_equipment_container(e, unit_record->component.component_type(),
                                             unit_record->component.local_id(), dflt_container))
      reference_property(e.eq, "Equipment.EquipmentContainer", *c);
    if (const auto* s = retained_text(unit_record, "GeneratingUnit.genControlSource"))
      resource_property(e.eq, "GeneratingUnit.genControlSource", kCimNamespace, *s);
    if (const auto* p = retained_text(unit_record, "GeneratingUnit.initialP")) {
      e.push(codes::EMIT_CGMES_FIELD_DROPPED, "GeneratingUnit `" + unit + "` source initialP `" +
                                                  *p + "` has no CGMES 3.0 property");
    }
  }
  // An unbounded operating limit is the largest finite double (noted once
  // for the network): a unit without maxOperatingP is no generator for
  // PowSybl, which left every machine of such a set out.
  constexpr double kMax = std::numeric_limits<double>::max();
  // The sign is kept, so a pmin of minus infinity becomes the largest negative finite double. A
  // value that is not a number passes unchanged and is left to checked_float.
  const auto bound = [&](double p) { return std::isinf(p) ? std::copysign(kMax, p) : p; };
  checked_float(e, e.eq, subject, "GeneratingUnit.minOperatingP", bound(g.pmin));
  checked_float(e, e.eq, subject, "GeneratingUnit.maxOperatingP", bound(g.pmax));
  if (unit_record) {
    if (const auto* n = retained_text(unit_record, "GeneratingUnit.nominalP"))
      text_property(e.eq, "GeneratingUnit.nominalP", *n);
  }
  close_object(e.eq, ucls);
  open_object(e.ssh, ucls, unit, true);
  bool_property(e.ssh, "Equipment.inService", g.in_service);
  if (const auto& apc = g.active_power_control) {
    // Checked against the row's limits and not the bounded ones. An infinite pmax thus leaves
    // every finite target within range.
    if (auto err = check_apc(local, *apc, g.pmin, g.pmax)) return err;
    write_active_power_control(e, *apc, subject);
  }
  close_object(e.ssh, ucls);
  return std::nullopt;
}

// A machine's reactive limits: the detail's typed record at the machine's
// p (a capability curve is written and named), else the row's; an
// unbounded limit is the largest finite double (noted once for the network).
struct MachineReactiveLimits {
  double minq, maxq;
  std::optional<std::string> curve;
};

// Starts from the row's limits and replaces them if the connectivity detail has a typed record.
// May write a capability curve to EQ, which is why write_generators calls it before opening the
// machine.
TxResult<MachineReactiveLimits> machine_reactive_limits(Emission& e, const net::Generator& g,
                                                        const std::string& local,
                                                        const std::string& id) {
  constexpr double kMax = std::numeric_limits<double>::max();
  MachineReactiveLimits out{g.qmin, g.qmax, std::nullopt};
  if (e.connectivity) {
    auto component = CompId::checked("generator", local);
    if (!component) {
      return TxError::emit("CGMES", "generator `" + local + "` has no valid component id");
    }
    const net::EquipmentReactiveLimits* limits = nullptr;
    if (const auto* found = e.connectivity->reactive_limits_by_equipment.find(*component)) {
      // With several records for one generator there is no rule for choosing between them, so the
      // export stops instead of taking the first.
      if (found->second.repeated) {
        return TxError::emit("CGMES", "equipment `" + component->text() +
                                          "` has more than one reactive limits record");
      }
      limits = found->second.first;
    }
    if (limits) {
      // The typed limits are evaluated at the machine's present output pg, since a curve gives a
      // different range for each p. The result is either that range or a text saying why the
      // limits are invalid.
      auto range = net::check_reactive_capability_curve("generator `" + component->text() + "`",
                                                        limits->limits, g.pg);
      if (auto* why = std::get_if<std::string>(&range)) return TxError::emit("CGMES", *why);
      const auto [tmin, tmax] = std::get<net::ReactiveRange>(range);
      // The tolerance is relative with a floor of 1: for limits around 300 MVAr a difference of up
      // to 3e-7 passes without a note.
      const double tol = 1e-9 * std::max({std::abs(tmin), std::abs(tmax), std::abs(g.qmin),
                                          std::abs(g.qmax), 1.0});
      if (std::abs(tmin - g.qmin) > tol || std::abs(tmax - g.qmax) > tol) {
        e.push(codes::EMIT_CGMES_VALUE_SUBSTITUTED,
               "generator `" + component->text() + "`: typed reactive limits evaluate to minQ=" +
                   number_text(tmin) + " MVAr and maxQ=" + number_text(tmax) +
                   " MVAr at p=" + number_text(g.pg) +
                   " MW, while the balanced generator row contains minQ=" + number_text(g.qmin) +
                   " MVAr and maxQ=" + number_text(g.qmax) +
                   " MVAr; fresh CGMES uses the typed limits");
      }
      out.minq = tmin;
      out.maxq = tmax;
      // Only a curve becomes an object of its own. std::get in the other branch throws for any
      // alternative but MinMaxReactiveLimits, so a new kind of limits needs its own case here.
      if (const auto* c = std::get_if<net::ReactiveCapabilityCurve>(&limits->limits)) {
        out.curve = write_capability_curve(e, *component, id, *c);
      } else if (!std::get<net::MinMaxReactiveLimits>(limits->limits).properties.empty()) {
        e.push(codes::EMIT_CGMES_FIELD_DROPPED,
               "equipment `" + component->text() +
                   "`: min/max reactive limits properties have no CGMES field");
      }
    }
  }
  // Done last so that it covers limits from the row and from the typed record alike.
  if (std::isinf(out.maxq)) out.maxq = std::copysign(kMax, out.maxq);
  if (std::isinf(out.minq)) out.minq = std::copysign(kMax, out.minq);
  return out;
}

// The machine's SSH: control enabled, its flows (the load sign convention:
// generation negative), its reference priority (1 at the reference bus unless
// the source states one) and operating mode.
void write_machine_ssh(Emission& e, const net::Generator& g, const std::string& local,
                       const std::string& id, const net::ComponentMetadata* record,
                       const ControlPlan& control, const std::string& subject) {
  open_object(e.ssh, "SynchronousMachine", id, true);
  bool_property(e.ssh, "RegulatingCondEq.controlEnabled", control.equipment_flag);
  if (!omit_power_pair(e, "generator", local)) {
    // A row with pg = 100 is written as p = -100. Leaving out the minus sign would turn each
    // generator into a consumer for readers.
    checked_float(e, e.ssh, subject, "RotatingMachine.p", -g.pg);
    checked_float(e, e.ssh, subject, "RotatingMachine.q", -g.qg);
  }
  if (const auto* prio = retained_text(record, "SynchronousMachine.referencePriority")) {
    text_property(e.ssh, "SynchronousMachine.referencePriority", *prio);
  } else {
    const auto* bus = e.buses_by_number.at(g.bus);
    int_property(e.ssh, "SynchronousMachine.referencePriority",
                 bus->kind == net::BusType::ref ? 1 : 0);
  }
  const net::PropertyText* mode = retained_text(record, "SynchronousMachine.operatingMode");
  resource_property(e.ssh, "SynchronousMachine.operatingMode", kCimNamespace,
                    mode ? std::string_view(*mode) : "SynchronousMachineOperatingMode.generator");
  bool_property(e.ssh, "Equipment.inService", g.in_service);
  close_object(e.ssh, "SynchronousMachine");
}

// What a generator row states that no CGMES machine has a place for.
void generator_row_notes(Emission& e, const net::Generator& g, const std::string& subject) {
  // The note is given only when the regulated bus is another bus and no terminal was named.
  // write_generators then writes the control at the machine's own terminal and takes the base
  // voltage of its own bus.
  if (!g.regulating_terminal && g.regulated_bus && *g.regulated_bus != g.bus) {
    e.push(codes::EMIT_CGMES_VALUE_SUBSTITUTED,
           subject + " names remote regulated bus " + std::to_string(*g.regulated_bus) +
               " without an exact regulating terminal; CGMES output uses the generator "
               "terminal");
  }
  if (g.cost) {
    e.push(codes::EMIT_CGMES_FIELD_DROPPED,
           "generator at bus " + std::to_string(g.bus) + ": cost curves have no CGMES slot");
  }
  const auto& c = g.caps;
  if (c.pc1 || c.pc2 || c.qc1min || c.qc1max || c.qc2min || c.qc2max || c.ramp_agc || c.ramp_10 ||
      c.ramp_30 || c.ramp_q || c.apf) {
    e.push(codes::EMIT_CGMES_FIELD_DROPPED, "generator at bus " + std::to_string(g.bus) +
                                                ": capability/ramp columns have no CGMES slot");
  }
}

}  // namespace

// Each generator as a SynchronousMachine with its GeneratingUnit, terminal
// and regulating control.
std::optional<TxError> write_generators(Emission& e, std::size_t begin, std::size_t end) {
  const auto& gens = *e.network->generators;
  for (std::size_t i = begin; i < end; ++i) {
    const auto& g = gens[i];
    const auto [place, local, id, record] = injection_row(e, "generator", g, i);
    const bool cgmes = is_cgmes_source(record);
    const net::Terminal* terminal_rec = terminal_record(e, "generator", local, 1);
    const std::string subject = "generator `" + local + "`";

    // Control decisions: a CGMES machine without a control keeps none.
    const bool has_source_control = retained_text(record, "RegulatingCondEq.RegulatingControl");
    // Only if all four conditions hold is the control left out. A row that does not come from
    // CGMES gets a control even when it does not regulate; its enable flags are then false by
    // default.
    const bool written =
        !(cgmes && !has_source_control && !g.voltage_regulation_on && !g.regulating_terminal);
    const ControlPlan control =
        plan_control(e, ControlOwner::machine, record, local, id, g.voltage_regulation_on, written,
                     "gen" + place + "-avr");

    // A known source unit keeps its mRID. Otherwise the unit id is derived from the machine's,
    // which gives each such machine its own unit.
    const net::ComponentMetadata* unit_record = source_generating_unit(e, record);
    const std::string unit =
        unit_record ? mrid_by_metadata(e, unit_record->component) : name_based_mrid("genunit", id);
    const std::string dflt_container = default_equipment_container(e, g.bus, terminal_rec);
    if (auto err = write_generating_unit(e, g, local, unit, unit_record, place, subject,
                                         dflt_container))
      return err;
    auto reactive = machine_reactive_limits(e, g, local, id);
    if (!reactive.ok()) return std::move(reactive).error();
    const MachineReactiveLimits& q = reactive.value();

    const net::PropertyText* kind = retained_text(record, "SynchronousMachine.type");
    open_named_object(e.eq, "SynchronousMachine", id,
                      record && record->name ? *record->name : "gen" + place);
    resource_property(e.eq, "SynchronousMachine.type", kCimNamespace,
                      kind ? std::string_view(*kind) : "SynchronousMachineKind.generator");
    checked_float(e, e.eq, subject, "SynchronousMachine.maxQ", q.maxq);
    checked_float(e, e.eq, subject, "SynchronousMachine.minQ", q.minq);
    // The rated power is optional in the output; a zero, negative or nonfinite mbase is left out
    // and not reported as a bad number.
    if (g.mbase > 0 && std::isfinite(g.mbase))
      float_property(e.eq, "RotatingMachine.ratedS", g.mbase);
    reference_property(e.eq, "RotatingMachine.GeneratingUnit", unit);
    // The reference is written whenever there is a control, even if another machine defines it;
    // that is how machines share one.
    if (control.written) reference_property(e.eq, "RegulatingCondEq.RegulatingControl", control.id);
    if (q.curve)
      reference_property(e.eq, "SynchronousMachine.InitialReactiveCapabilityCurve", *q.curve);
    reference_property(e.eq, "Equipment.EquipmentContainer",
                       resolve_equipment_container(e, "generator", local, dflt_container)
                           .value_or(dflt_container));
    close_object(e.eq, "SynchronousMachine");
    const std::string terminal =
        write_terminal(e, id, "generator", local, terminal_rec, 1, g.bus, g.in_service);
    if (auto err = write_control_eq(e, control, record, local, g.regulating_terminal, terminal))
      return err;
    write_machine_ssh(e, g, local, id, record, control, subject);

    // The regulating control's target voltage in kV at the regulated bus:
    // the unit's own where the control is written at its own terminal (a
    // remote bus without a terminal), as a reader takes the target on the
    // base of the terminal the control names.
    if (control.written) {
      // With a regulating terminal the base is that of the regulated bus. A vg of 1.02 at a 110 kV
      // bus gives a target of 112.2 kV.
      const net::BusNumber regulated =
          g.regulating_terminal ? g.regulated_bus.value_or(g.bus) : g.bus;
      auto kv = base_kv_of(e, regulated);
      if (!kv.ok()) return std::move(kv).error();
      write_control_ssh(e, control, record, local, ControlState{g.vg * kv.value(), 0, false},
                        is_omitted_field(e, "generator", local, "voltage_setpoint"));
    }
    write_sv_status(e, id, g.in_service);
    generator_row_notes(e, g, subject);
  }
  return std::nullopt;
}

// Storage gets no object here. The active power control is still validated, so bad values stop the
// export, and a valid one is reported as dropped.
std::optional<TxError> write_storage_notes(Emission& e, std::size_t begin, std::size_t end) {
  const auto& rows = *e.network->storage;
  for (std::size_t i = begin; i < end; ++i) {
    const auto& s = rows[i];
    if (!s.active_power_control) continue;
    const std::string local = s.uid ? *s.uid : one_bus_key(s.bus, i);
    // Charging counts as negative power: a charge rating of 50 and a discharge rating of 40 give
    // the permitted range [-50, 40].
    if (auto err = check_apc(local, *s.active_power_control, -s.charge_rating, s.discharge_rating))
      return err;
    e.push(codes::EMIT_CGMES_FIELD_DROPPED,
           "storage `" + local + "`: active power control has no CGMES battery mapping");
  }
  return std::nullopt;
}

// The largest number of sections a switched compensator may state.
constexpr std::uint64_t kMaxShuntSections = 100000;

// Shunts as shunt compensators: one section without blocks, else one per
// block step; equal sections make a linear compensator, others a nonlinear
// one with a point per section. Worked block by block: a block's k-th
// section sum is the sum before the block plus k times the block's step.
std::optional<TxError> write_shunts(Emission& e, std::size_t begin, std::size_t end) {
  const auto& shunts = *e.network->shunts;
  CountedIds unbanded;
  for (std::size_t i = begin; i < end; ++i) {
    const auto& s = shunts[i];
    const auto [place, local, id, record] = injection_row(e, "shunt", s, i);
    const std::string name = record && record->name ? *record->name : "shunt" + place;
    const std::string subject = "shunt `" + local + "`";
    // A locked control is still written, but it counts as not regulating. Rows without any control
    // are not regulating either and get no control object.
    const bool typed = s.control && s.control->mode != net::SwitchedShuntMode::locked;
    const ControlPlan control = plan_control(e, ControlOwner::shunt, record, local, id, typed,
                                             s.control.has_value(), "shunt" + place + "-control");
    auto kv_r = base_kv_of(e, s.bus);
    if (!kv_r.ok()) return std::move(kv_r).error();
    const double kv = kv_r.value();
    // Dividing a power at base voltage by the square of that voltage in kV gives the admittance:
    // 20 MVAr at 100 kV is 20 / 10000 = 0.002 S.
    const double v2 = kv * kv;
    std::vector<net::ShuntBlock> blocks;
    if (s.control) {
      for (const auto& block : s.control->blocks)
        if (block.steps) blocks.push_back(block);
    }
    // With no usable block the shunt becomes a single section that carries the row's whole g and
    // b, so the section search below finds an exact match at one section. It also means
    // blocks.front() is valid from here on.
    if (blocks.empty()) blocks.push_back(net::ShuntBlock{1, s.g, s.b});
    // Summed in 64 bits, as the steps of several blocks together could overflow 32 bits. The limit
    // tested next also bounds the loops below and lets the later casts to int32 hold the value.
    std::uint64_t sections = 0;
    for (const auto& block : blocks) sections += block.steps;
    if (sections > kMaxShuntSections) {
      return TxError::emit("CGMES", "shunt `" + local + "` states " + std::to_string(sections) +
                                        " sections; a CGMES shunt compensator of more than " +
                                        std::to_string(kMaxShuntSections) + " sections is refused");
    }
    // The closest section count; ties keep the smaller count.
    std::uint64_t best = 0, k = 0;
    // The search starts with no section in service, whose error is the size of the target itself;
    // a shunt with g and b of zero therefore ends at a count of 0.
    double best_error = std::abs(s.g) + std::abs(s.b);
    double g_before = 0, b_before = 0;
    for (const auto& block : blocks) {
      for (std::uint32_t m = 1; m <= block.steps; ++m) {
        ++k;
        // Take blocks of 2 steps with b = 10 and 1 step with b = 5, and s.b = 20. The errors for 0
        // to 3 sections are 20, 10, 0 and 5, so best is 2.
        const double err =
            std::abs(s.g - (g_before + m * block.g)) + std::abs(s.b - (b_before + m * block.b));
        if (err < best_error) {
          best_error = err;
          best = k;
        }
      }
      // Moves the base on by the whole block, so that m can start again at 1 for the next one.
      // Sections are switched in block order, and other combinations are not tried.
      g_before += block.steps * block.g;
      b_before += block.steps * block.b;
    }
    std::uint64_t count = best;
    // A count stated by the row wins over the calculated one, but it may not exceed the number of
    // sections. A mismatch is noted and does not stop the export.
    if (s.section_count) {
      if (*s.section_count > sections) {
        return TxError::emit("CGMES", "shunt `" + local + "` assigned section count " +
                                          std::to_string(*s.section_count) +
                                          " exceeds its maximum section count " +
                                          std::to_string(sections));
      }
      if (*s.section_count != best) {
        e.push(codes::EMIT_CGMES_VALUE_SUBSTITUTED,
               "shunt `" + local + "` assigned section count " + std::to_string(*s.section_count) +
                   " does not match the section count " + std::to_string(best) +
                   " calculated from its conductance and susceptance; fresh CGMES uses the "
                   "explicit assigned section count");
      }
      count = *s.section_count;
    } else if (best_error > 1e-9 * (std::abs(s.g) + 1 + std::abs(s.b))) {
      e.push(codes::EMIT_CGMES_VALUE_SUBSTITUTED,
             "shunt at bus " + std::to_string(s.bus) +
                 ": its assigned conductance and susceptance do not equal a prefix of its "
                 "control blocks; CGMES uses the closest section count " +
                 std::to_string(best));
    }
    const double g1 = blocks.front().g, b1 = blocks.front().b;
    bool linear = true;
    for (const auto& block : blocks) {
      // Each step is compared with the first one. A single differing step, in g or in b, makes the
      // whole compensator nonlinear.
      linear &= std::abs(block.g - g1) + std::abs(block.b - b1) <=
                1e-12 * (std::abs(g1) + std::abs(b1) + 1 + std::abs(block.g) + std::abs(block.b));
    }
    // When the source left out the conductance it stays out in both the linear and the nonlinear
    // form, even if g is zero.
    const bool omit_g = is_omitted_field(e, "shunt", local, "shunt_conductance_per_section");
    const char* cls = linear ? "LinearShuntCompensator" : "NonlinearShuntCompensator";
    const net::Terminal* terminal_rec = terminal_record(e, "shunt", local, 1);
    open_named_object(e.eq, cls, id, name);
    if (linear) {
      checked_float(e, e.eq, subject, "LinearShuntCompensator.bPerSection", b1 / v2);
      if (!omit_g) checked_float(e, e.eq, subject, "LinearShuntCompensator.gPerSection", g1 / v2);
    }
    int_property(e.eq, "ShuntCompensator.maximumSections", static_cast<std::int32_t>(sections));
    // The count in service is also written as normalSections, so EQ, SSH and SV state the same
    // number.
    int_property(e.eq, "ShuntCompensator.normalSections", static_cast<std::int32_t>(count));
    float_property(e.eq, "ShuntCompensator.nomU", kv);
    if (control.written) reference_property(e.eq, "RegulatingCondEq.RegulatingControl", control.id);
    reference_property(e.eq, "Equipment.EquipmentContainer",
                       equipment_container(e, "shunt", local, s.bus, terminal_rec));
    close_object(e.eq, cls);
    if (!linear) {
      // Numbering runs on across blocks from 1. With 2 steps of 10 and 1 step of 5 at 100 kV,
      // points 1 and 2 have b = 0.001 and point 3 has 0.0005: the share of each section and not a
      // running sum.
      std::int32_t j = 0;
      for (const auto& block : blocks) {
        for (std::uint32_t m = 0; m < block.steps; ++m) {
          ++j;
          const std::string point = name_based_mrid("shunt_section", id + ":" + std::to_string(j));
          open_object(e.eq, "NonlinearShuntCompensatorPoint", point, false);
          reference_property(e.eq, "NonlinearShuntCompensatorPoint.NonlinearShuntCompensator", id);
          int_property(e.eq, "NonlinearShuntCompensatorPoint.sectionNumber", j);
          checked_float(e, e.eq, subject, "NonlinearShuntCompensatorPoint.b", block.b / v2);
          if (!omit_g)
            checked_float(e, e.eq, subject, "NonlinearShuntCompensatorPoint.g", block.g / v2);
          close_object(e.eq, "NonlinearShuntCompensatorPoint");
        }
      }
    }
    // Needed before the control, which uses this identity when the row names no regulating
    // terminal.
    const std::string terminal =
        write_terminal(e, id, "shunt", local, terminal_rec, 1, s.bus, s.in_service);
    open_object(e.ssh, cls, id, true);
    float_property(e.ssh, "ShuntCompensator.sections", static_cast<double>(count));
    bool_property(e.ssh, "RegulatingCondEq.controlEnabled", control.equipment_flag);
    bool_property(e.ssh, "Equipment.inService", s.in_service);
    close_object(e.ssh, cls);
    if (s.control) {
      const auto& c = *s.control;
      if (auto err = write_control_eq(e, control, record, local, c.regulating_terminal, terminal))
        return err;
      const net::BusNumber regulated = c.control_bus.value_or(s.bus);
      auto rkv = base_kv_of(e, regulated);
      if (!rkv.ok()) return std::move(rkv).error();
      // The target is the middle of the voltage band and the dead band its width, both in kV. With
      // vlow 0.95 and vhigh 1.05 at 100 kV the target is 100 and the band 10; the absolute value
      // allows for swapped limits.
      const ControlState state{(c.vhigh + c.vlow) * rkv.value() * 0.5,
                               std::abs(c.vhigh - c.vlow) * rkv.value(),
                               c.mode == net::SwitchedShuntMode::discrete};
      // False means the band will not read back as stated. Such shunts are collected and reported
      // in one note after the loop instead of one note each.
      if (!write_control_ssh(e, control, record, local, state, false)) unbanded.add(local);
      if (!c.regulating_terminal && c.control_bus && *c.control_bus != s.bus) {
        e.push(codes::EMIT_CGMES_VALUE_SUBSTITUTED,
               "shunt at bus " + std::to_string(s.bus) + ": remote regulated bus " +
                   std::to_string(*c.control_bus) +
                   " is written as local regulation because the balanced model does not identify "
                   "a terminal on the regulated equipment");
      }
    }
    write_sv_status(e, id, s.in_service);
    // The SV object has its own id, derived from the shunt's, and repeats the section count from
    // SSH as the solved state.
    open_object(e.sv, "SvShuntCompensatorSections", name_based_mrid("svshuntsections", id), false);
    reference_property(e.sv, "SvShuntCompensatorSections.ShuntCompensator", id);
    float_property(e.sv, "SvShuntCompensatorSections.sections", static_cast<double>(count));
    close_object(e.sv, "SvShuntCompensatorSections");
  }
  push_counted(e, codes::EMIT_CGMES_FIELD_DROPPED, unbanded,
               " shunt(s): the voltage band of a control that does not regulate was not written as "
               "RegulatingControl.targetDeadband (a locked control states no dead band, or its "
               "source's), and reads back otherwise");
  return std::nullopt;
}

// Static var compensators, each with its own regulating control.
void write_static_var_compensators(Emission& e, std::size_t begin, std::size_t end) {
  const auto& rows = *e.network->static_var_compensators;
  CountedIds own;
  for (std::size_t i = begin; i < end; ++i) {
    const auto& c = rows[i];
    const auto [place, local, id, record] = injection_row(e, "static_var_compensator", c, i);
    if (!c.regulating_terminal) own.add(local);
    const std::string generated = "svc" + place;
    const std::string subject = "static var compensator `" + local + "`";
    const bool voltage = c.regulation_mode == net::SvcRegulationMode::voltage;
    // The control is requested for each row whether it regulates or not, so control.id is filled
    // and can be referred to below without a test.
    const ControlPlan control =
        plan_control(e, ControlOwner::svc, record, local, id, c.regulating, true, generated);
    const net::Terminal* terminal_rec = terminal_record(e, "static_var_compensator", local, 1);
    const std::string dflt = default_equipment_container(e, c.bus, terminal_rec);
    open_named_object(e.eq, "StaticVarCompensator", id,
                      record && record->name ? *record->name : generated);
    reference_property(
        e.eq, "Equipment.EquipmentContainer",
        resolve_equipment_container(e, "static_var_compensator", local, dflt).value_or(dflt));
    reference_property(e.eq, "RegulatingCondEq.RegulatingControl", control.id);
    // The row holds susceptances in siemens while the ratings are reactances, hence the
    // reciprocal: 0.002 S becomes 500 ohm. A susceptance of zero is written as 0, because its
    // reciprocal would be infinite.
    checked_float(e, e.eq, subject, "StaticVarCompensator.inductiveRating",
                  c.b_min_siemens == 0 ? 0.0 : 1 / c.b_min_siemens);
    checked_float(e, e.eq, subject, "StaticVarCompensator.capacitiveRating",
                  c.b_max_siemens == 0 ? 0.0 : 1 / c.b_max_siemens);
    float_property(e.eq, "StaticVarCompensator.slope", 0);
    resource_property(e.eq, "StaticVarCompensator.sVCControlMode", kCimNamespace,
                      voltage ? "SVCControlMode.voltage" : "SVCControlMode.reactivePower");
    checked_float(e, e.eq, subject, "StaticVarCompensator.voltageSetPoint", c.voltage_setpoint_kv);
    close_object(e.eq, "StaticVarCompensator");
    const std::string terminal = write_terminal(e, id, "static_var_compensator", local,
                                                terminal_rec, 1, c.bus, c.in_service);
    // A regulating terminal that does not resolve falls back to the own one.
    (void)write_control_eq(
        e, control, record, local, c.regulating_terminal, terminal,
        voltage ? "RegulatingControlModeKind.voltage" : "RegulatingControlModeKind.reactivePower");
    open_object(e.ssh, "StaticVarCompensator", id, true);
    checked_float(e, e.ssh, subject, "StaticVarCompensator.q", c.q);
    bool_property(e.ssh, "RegulatingCondEq.controlEnabled", control.equipment_flag);
    bool_property(e.ssh, "Equipment.inService", c.in_service);
    close_object(e.ssh, "StaticVarCompensator");
    // The target follows the regulation mode: the voltage set point in kV, or the reactive power
    // set point in any other mode. The zero band is not written, as this owner states a dead band
    // only from source text.
    write_control_ssh(
        e, control, record, local,
        ControlState{voltage ? c.voltage_setpoint_kv : c.reactive_power_setpoint_mvar, 0, false},
        false);
    // The row's own flows go to SV only when the network has no connectivity detail.
    if (!e.connectivity) write_sv_power_flow(e, terminal, c.p, c.q);
    write_sv_status(e, id, c.in_service);
  }
  // Collected over the range, so that many rows without a regulating terminal give one note with a
  // count.
  push_counted(e, codes::EMIT_CGMES_VALUE_SUBSTITUTED, own,
               " static var compensator(s) state no regulating_terminal: their regulating control "
               "is written at their own terminal, which reads back as their regulating terminal");
}

}  // namespace kelvane::tx::format::cgmes::write
