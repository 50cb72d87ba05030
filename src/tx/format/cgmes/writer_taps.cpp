// Tap changers a network retains from its source, written as tabular tap
// changers with their tables, controls, positions and solved steps; and the
// transformer ends they hang on.
#include <cmath>

#include <algorithm>
#include <cstdlib>
#include "core/diagnostic/codes.hpp"
#include "core/table/text_hasher.hpp"
#include "tx/format/cgmes/writer_emission.hpp"

namespace kelvane::tx::format::cgmes::write {

namespace codes = core::diagnostic::codes;

// The zero bytes keep the three parts from running together: without them transformer `T1` winding
// 1 and transformer `T` winding 11 would both give `T11r`. Lookups in tap_changers_by_winding go
// through this text, so the map has to be filled with exactly the same form, kind letter included.
std::string tap_key(std::string_view transformer, int winding, net::TapChangerKind kind) {
  std::string k(transformer);
  k.push_back('\0');
  k.append(std::to_string(winding));
  k.push_back('\0');
  k.push_back(kind == net::TapChangerKind::ratio ? 'r' : 'p');
  return k;
}

// Null means either that the network keeps no detailed connectivity or that this winding has no
// changer of this kind; callers can't tell the two apart. The record is borrowed from the
// connectivity view and must not outlive it.
const net::TapChanger* tap_changer_record(const Emission& e, std::string_view transformer,
                                          int winding, net::TapChangerKind kind) {
  if (!e.connectivity) return nullptr;
  const auto& m = e.connectivity->tap_changers_by_winding;
  auto it = m.find(tap_key(transformer, winding, kind));
  return it == m.end() ? nullptr : it->second;
}

// A recorded position decides alone. Without one, the first step that changes nothing is taken,
// and failing that the first step in stored order. A ratio changer is judged by rho only, so its
// step with rho 1 counts as neutral whatever its angle.
std::optional<net::TapChangerStep> current_tap_step(const net::TapChanger& t) {
  if (t.tap_position) {
    for (const auto& s : t.steps)
      if (s.position == *t.tap_position) return s;
    // A recorded position with no matching step gives nothing, not the neutral step, so the caller
    // can't mistake a substitute for the recorded state.
    return std::nullopt;
  }
  const bool phase = t.kind == net::TapChangerKind::phase;
  for (const auto& s : t.steps)
    if (s.rho == 1.0 && (!phase || s.alpha_degrees == 0.0)) return s;
  // Keeps front() below from being called on an empty list.
  if (t.steps.empty()) return std::nullopt;
  return t.steps.front();
}

// The two IIDM formats hold the ratio the other way up, so a rho of 0.8 from them is written as
// 1.25, while other sources pass through unchanged. Zero, infinite and NaN values are returned as
// they are: 1 / 0 would turn a zero into infinity, and 1 / infinity would hide a bad value as 0
// from the finite() check made before writing.
double written_ratio(const Emission& e, double rho) {
  const auto source = e.network->source_format;
  const bool iidm = source == net::SourceFormat::xiidm || source == net::SourceFormat::jiidm;
  return iidm && rho != 0 && std::isfinite(rho) ? 1 / rho : rho;
}

// Two kinds of evidence count: the branch carries a retained tap changer, or its metadata names
// the class it was read as. The set is tried first because it needs no valid component id; a name
// that CompId rejects is then simply not a transformer.
bool is_power_transformer(const Emission& e, std::string_view branch) {
  if (!e.connectivity) return false;
  const auto& v = *e.connectivity;
  if (v.tap_changer_transformer_set.count(std::string(branch))) return true;
  auto c = CompId::checked("branch", branch);
  if (!c) return false;
  auto it = v.metadata_by_component.find(*c);
  if (it == v.metadata_by_component.end()) return false;
  auto cls = it->second.record->properties.find("cgmes_class");
  return cls != it->second.record->properties.end() && cls->second == "PowerTransformer";
}

namespace {

// A retained end number: a finite whole number.
std::optional<long long> end_number(const net::ComponentMetadata& m) {
  auto it = m.properties.find("TransformerEnd.endNumber");
  if (it == m.properties.end()) return std::nullopt;
  const std::string t = it->second.str();
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  // strtod stops at the first character it can't use, so `end` must reach the end of the text:
  // `2x` is refused while `2.0` is accepted as 2. Empty text needs its own test, since there `end`
  // equals both start and end and the value would pass as 0. The floor test refuses `1.5`, and the
  // 1e15 bound keeps the cast to long long within range.
  if (t.empty() || end != t.c_str() + t.size() || !std::isfinite(v) || v != std::floor(v) ||
      std::abs(v) > 1e15)
    return std::nullopt;
  return static_cast<long long>(v);
}

}  // namespace

// Prefers the identity of an end retained from the source and derives one from the transformer and
// winding only when none matches. Two different retained ends for one winding are an error,
// because choosing either would be arbitrary.
TxResult<std::string> transformer_end_mrid(Emission& e, std::string_view local,
                                           const std::string& transformer, int winding) {
  if (!e.connectivity) return name_based_mrid("xfend", transformer + ":" + std::to_string(winding));
  const auto& v = *e.connectivity;
  // Retained ends may be filed under the transformer's written identity or under another CGMES
  // identifier of the same branch, so all of these names are searched.
  std::vector<std::string> names{transformer};
  if (auto c = CompId::checked("branch", local)) {
    if (auto it = v.metadata_by_component.find(*c); it != v.metadata_by_component.end()) {
      for (const auto& x : it->second.record->external_identifiers)
        if (cgmes_authority(x.authority)) names.push_back(x.value);
    }
  }
  const net::ComponentMetadata* found = nullptr;
  std::vector<const net::ComponentMetadata*> seen;
  for (const auto& name : names) {
    auto it = v.transformer_ends_by_transformer.find(name);
    if (it == v.transformer_ends_by_transformer.end()) continue;
    for (const auto* m : it->second) {
      // One end record can be reached through several names. Comparing pointers makes it count
      // once; otherwise the second visit would be reported as a duplicate identity.
      if (std::find(seen.begin(), seen.end(), m) != seen.end()) continue;
      seen.push_back(m);
      // An end without a usable number yields an empty optional, which never equals a winding, so
      // it is passed over.
      if (end_number(*m) != winding) continue;
      if (found) {
        return TxError::emit("CGMES", "PowerTransformer `" + std::string(local) +
                                          "` has more than one retained PowerTransformerEnd "
                                          "identity for winding " +
                                          std::to_string(winding));
      }
      found = m;
    }
  }
  if (found) return mrid_by_metadata(e, found->component);
  // The seed is the same as in the case without connectivity, such as `<transformer>:2` for
  // winding 2, so the derived identity doesn't depend on which path led here.
  return name_based_mrid("xfend", transformer + ":" + std::to_string(winding));
}

// Tries the identity retained from the source first, then the row of the balanced table that the
// type names, then the component metadata. Most known types end at their table: when no row
// matches they return nothing and do not reach the metadata.
std::optional<std::string> equipment_mrid(Emission& e, const CompId& equipment) {
  const std::string& type = equipment.component_type();
  const std::string& id = equipment.local_id();
  if (e.connectivity) {
    if (const std::string* found = e.connectivity->source_identity(type, id)) return *found;
  }
  const auto& n = e.network;
  auto match = [&](const auto& rows, std::string_view kind,
                   auto key) -> std::optional<std::string> {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& r = rows[i];
      // A row with a uid answers to that uid only; the generated key is for rows without one. For
      // a load on bus 5 at table index 3 the key is `5-3`. The index counts over the whole table,
      // so reordering rows changes the identities of those without a uid.
      if ((r.uid && *r.uid == id) || (!r.uid && key(r, i) == id))
        return uid_or_derived(kind, r.uid ? std::string(*r.uid) : key(r, i));
    }
    return std::nullopt;
  };
  auto one = [](const auto& r, std::size_t i) {
    return std::to_string(r.bus) + "-" + std::to_string(i);
  };
  auto two = [](const auto& r, std::size_t i) {
    return std::to_string(r.from) + "-" + std::to_string(r.to) + "-" + std::to_string(i);
  };
  if (type == "load") return match(*n->loads, "load", one);
  if (type == "generator") return match(*n->generators, "generator", one);
  if (type == "shunt") return match(*n->shunts, "shunt", one);
  if (type == "static_var_compensator")
    return match(*n->static_var_compensators, "static_var_compensator", one);
  // Some readers name a transformer's terminals by the type "transformer".
  if (type == "branch" || type == "transformer") {
    // Two-winding rows come first, then three-winding ones, so a three-winding transformer
    // referred to as a `branch` is found as well.
    if (auto m = match(*n->branches, "branch", two)) return m;
    const auto& rows = *n->transformers_3w;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::string local = rows[i].uid ? *rows[i].uid : "transformer3w-" + std::to_string(i);
      if (local == id) return uid_or_derived("transformer_3w", local);
    }
    return std::nullopt;
  }
  if (type == "transformer_3w" || type == "transformer") {
    const auto& rows = *n->transformers_3w;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::string local = rows[i].uid ? *rows[i].uid : "transformer3w-" + std::to_string(i);
      if (local == id) return uid_or_derived("transformer_3w", local);
    }
    return std::nullopt;
  }
  if (type == "switch") {
    // Unlike the types above, a switch with no matching row goes on to the metadata lookup below.
    if (auto m = match(*n->switches, "switch", two)) return m;
  }
  if (!e.connectivity) return std::nullopt;
  return mrid_by_metadata(e, equipment);
}

namespace {

// The views point at string literals, so rows can be copied or referred to freely.
struct ModeRow {
  net::TapChangerRegulationMode mode;
  std::string_view text, multiplier;
};
// The first row doubles as the default in write_tap_changer when no row has the wanted mode, so
// voltage has to stay first. The multiplier states the unit of the target value: a voltage target
// of 110 is written with k and reads as 110 kV.
constexpr ModeRow kModes[] = {
    {net::TapChangerRegulationMode::voltage, "RegulatingControlModeKind.voltage",
     "UnitMultiplier.k"},
    {net::TapChangerRegulationMode::reactive_power, "RegulatingControlModeKind.reactivePower",
     "UnitMultiplier.M"},
    {net::TapChangerRegulationMode::active_power, "RegulatingControlModeKind.activePower",
     "UnitMultiplier.M"},
    {net::TapChangerRegulationMode::current, "RegulatingControlModeKind.currentFlow",
     "UnitMultiplier.none"},
};

// The position closest to ratio 1 and angle 0; the first on ties.
std::int32_t neutral_position(const net::TapChanger& t) {
  // Needs at least one step, which refusal() ensures before this is called.
  std::int32_t best = t.steps.front().position;
  double best_error = std::abs(t.steps.front().rho - 1) + std::abs(t.steps.front().alpha_degrees);
  for (const auto& s : t.steps) {
    // Ratio and angle errors are added as plain numbers, so one degree weighs as much as a ratio
    // error of 1. A step with rho 1.05 and 0 degrees (0.05) therefore beats one with rho 1 and 0.1
    // degrees (0.1).
    const double err = std::abs(s.rho - 1) + std::abs(s.alpha_degrees);
    if (err < best_error) {
      best_error = err;
      best = s.position;
    }
  }
  return best;
}

// Percent of voltage per tap position. A stated increment wins; otherwise it is the slope between
// neighbouring steps, and it exists only when all the slopes agree. It is worked out on the
// written ratios, so it matches the table points.
double step_increment(const Emission& e, const net::TapChanger& t) {
  if (t.voltage_step_increment_percent) return *t.voltage_step_increment_percent;
  std::optional<double> inc;
  for (std::size_t i = 1; i < t.steps.size(); ++i) {
    const auto& a = t.steps[i - 1];
    const auto& b = t.steps[i];
    // Equal positions would divide by zero below, so such a pair has no say in the slope.
    if (a.position == b.position) continue;
    // Dividing by the position gap allows for missing positions: ratios 0.98 at 1 and 1.00 at 3
    // give 2 / 2 = 1 percent. The cast makes the subtraction run in double, where distant
    // positions can't overflow an integer.
    const double v = (written_ratio(e, b.rho) - written_ratio(e, a.rho)) * 100 /
                     (static_cast<double>(b.position) - a.position);
    if (!inc) {
      // Each slope is held against the first one, with a tolerance that only absorbs rounding and
      // is never smaller than 1e-12.
      inc = v;
    } else if (std::abs(*inc - v) > std::max({std::abs(*inc), std::abs(v), 1.0}) * 1e-12) {
      // Zero stands for no uniform increment. Inverted ratios often end here: rho 0.9, 1.0, 1.1 at
      // successive positions is written as 1.111, 1, 0.909, with slopes of about -11.1 and -9.1.
      // The table points still carry the exact ratios.
      return 0;
    }
  }
  return inc.value_or(0);
}

// Branch rows by local text, built on first use.
const core::table::TextHashMap<std::size_t>& branch_row_index(Emission& e) {
  // Filling the cache changes the shared Emission, so it has to happen before several tasks run;
  // write_retained_tap_changers sees to that.
  if (!e.branch_rows) {
    const auto& branches = *e.network->branches;
    auto& rows_by_local = e.branch_rows.emplace();
    for (std::size_t i = 0; i < branches.size(); ++i) {
      const auto& b = branches[i];
      // try_emplace keeps the first row when two share a local text, so lookups return the lowest
      // index.
      rows_by_local.try_emplace(local_text(b.uid, two_bus_key(b.from, b.to, i)), i);
    }
  }
  return *e.branch_rows;
}

// Nominal voltage in kV of the winding the changer sits on. Three-winding rows are searched before
// branches, and 0 is returned when the transformer, winding or bus can't be found.
double neutral_u(Emission& e, const net::TapChanger& t) {
  const std::string& id = t.transformer.local_id();
  const auto& rows = *e.network->transformers_3w;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string local = rows[i].uid ? *rows[i].uid : "transformer3w-" + std::to_string(i);
    if (local != id || t.winding < 1 || t.winding > 3) continue;
    const auto& w = rows[i].windings[t.winding - 1];
    // A three-winding transformer may state its own winding voltage; only when it is not positive
    // does the base voltage of the winding's bus stand in.
    if (w.nominal_kv > 0) return w.nominal_kv;
    auto b = e.buses_by_number.find(w.bus);
    return b == e.buses_by_number.end() ? 0.0 : b->second->base_kv;
  }
  const auto& branches = *e.network->branches;
  const auto& rows_by_local = branch_row_index(e);
  auto it = rows_by_local.find(id);
  // A branch has just two windings: 1 is its from bus and 2 its to bus, so winding 3 on a branch
  // gives 0.
  if (it == rows_by_local.end() || (t.winding != 1 && t.winding != 2)) return 0.0;
  const auto& b = branches[it->second];
  auto bus = e.buses_by_number.find(t.winding == 1 ? b.from : b.to);
  return bus == e.buses_by_number.end() ? 0.0 : bus->second->base_kv;
}

// The text of a value CGMES can hold, or a note and nothing.
bool finite(Emission& e, const std::string& subject, std::string_view property, double v) {
  // False tells the caller to skip the property, so the object is still written without that one
  // value.
  if (std::isfinite(v)) return true;
  e.push(codes::EMIT_CGMES_NOT_A_NUMBER, subject + ": " + std::string(property) + " is " +
                                             number_text(v) +
                                             ", which CGMES cannot state; the value was left out");
  return false;
}

// Why a retained tap changer cannot be written, or nothing; checked before
// any of its text is written.
std::optional<std::string> refusal(Emission& e, const net::TapChanger& t) {
  // write_tap_changer relies on these checks: it dereferences the result of equipment_mrid and
  // calls steps.front() without testing again.
  const std::string transformer = text_of(t.transformer);
  if (!equipment_mrid(e, t.transformer)) return "unknown transformer `" + transformer + "`";
  if (t.winding == 0) return "transformer `" + transformer + "` has a tap changer on winding 0";
  if (t.steps.empty())
    return "transformer `" + transformer + "` winding " + std::to_string(t.winding) +
           " has a tap changer with no steps";
  return std::nullopt;
}

}  // namespace

namespace {

// A refused changer is dropped with a note and writing goes on; a returned error is kept for
// references that can't be resolved. Everything that can fail is settled before the first object
// is opened, so an error leaves no half-written element. Keep new fallible lookups above that
// point.
std::optional<TxError> write_tap_changer(Emission& e, const net::TapChanger& t) {
  if (auto why = refusal(e, t)) {
    e.drop("tap changer on `" + text_of(t.transformer) + "` winding " +
           std::to_string(t.winding) + " was not emitted: " + *why);
    return std::nullopt;
  }
  const bool phase = t.kind == net::TapChangerKind::phase;
  const std::string word = phase ? "phase" : "ratio";
  const std::string transformer = *equipment_mrid(e, t.transformer);
  // The table, control, table points and solved step all derive their identities from this one, so
  // they stay the same as long as it does. The kind word in the fallback seed keeps a ratio and a
  // phase changer on the same winding apart.
  const std::string id =
      t.component
          ? mrid_by_metadata(e, *t.component)
          : name_based_mrid("source_tap_changer", text_of(t.transformer) + ":" +
                                                      std::to_string(t.winding) + ":" + word);
  const std::string table = name_based_mrid("source_tap_table", id);
  // A deadband alone does not create a control; it is written only where one of these four calls
  // for one.
  const bool has_control =
      t.regulating || t.regulation_mode || t.regulation_value || t.regulation_terminal;
  const std::string control = name_based_mrid("source_tap_control", id);
  // Without a stated regulation terminal, the control watches the transformer's own terminal on
  // the changer's winding.
  std::string regulated = terminal_identity_by_number(transformer, t.winding);
  if (t.regulation_terminal) {
    auto eq = equipment_mrid(e, t.regulation_terminal->equipment);
    const auto& ref = *t.regulation_terminal;
    const net::Terminal* record = terminal_record(e, ref.equipment.component_type(),
                                                  ref.equipment.local_id(), ref.terminal);
    if (!eq) {
      return TxError::emit("CGMES", "regulation terminal `" + text_of(ref.equipment) +
                                        "` terminal " + std::to_string(ref.terminal) +
                                        " does not resolve to an emitted CGMES terminal");
    }
    // A terminal that kept its own component is referred to by that identity; otherwise the
    // identity is built from the equipment and terminal number.
    regulated = record && record->component ? mrid_by_metadata(e, *record->component)
                                            : terminal_identity_by_number(*eq, ref.terminal);
  }
  auto end = transformer_end_mrid(e, t.transformer.local_id(), transformer, t.winding);
  if (!end.ok()) return std::move(end).error();
  const std::string subject =
      "tap changer on `" + text_of(t.transformer) + "` winding " + std::to_string(t.winding);
  // The highest position is searched for, since the steps need not be stored in ascending order.
  std::int32_t high = t.steps.front().position;
  for (const auto& s : t.steps) high = std::max(high, s.position);
  const std::int32_t neutral = t.neutral_tap_position.value_or(neutral_position(t));
  // With no normal position stated, the present one is used and then the neutral one: a changer at
  // tap 5 with neutral 0 gets normalStep 5.
  const std::int32_t normal = t.normal_tap_position ? *t.normal_tap_position
                              : t.tap_position      ? *t.tap_position
                                                    : neutral;
  const std::string cls = phase ? "PhaseTapChangerTabular" : "RatioTapChanger";
  const std::string table_cls = phase ? "PhaseTapChangerTable" : "RatioTapChangerTable";
  const std::string point_cls = phase ? "PhaseTapChangerTablePoint" : "RatioTapChangerTablePoint";
  open_named_object(e.eq, cls, id, word + " tap changer");
  int_property(e.eq, "TapChanger.lowStep", t.low_tap_position);
  int_property(e.eq, "TapChanger.highStep", high);
  int_property(e.eq, "TapChanger.neutralStep", neutral);
  int_property(e.eq, "TapChanger.normalStep", normal);
  const double nu = neutral_u(e, t);
  if (finite(e, subject, "TapChanger.neutralU", nu))
    float_property(e.eq, "TapChanger.neutralU", nu);
  bool_property(e.eq, "TapChanger.ltcFlag", t.load_tap_changing_capabilities);
  if (has_control) reference_property(e.eq, "TapChanger.TapChangerControl", control);
  reference_property(e.eq,
                     phase ? "PhaseTapChanger.TransformerEnd" : "RatioTapChanger.TransformerEnd",
                     end.value());
  reference_property(e.eq,
                     phase ? "PhaseTapChangerTabular.PhaseTapChangerTable"
                           : "RatioTapChanger.RatioTapChangerTable",
                     table);
  if (!phase) {
    const double inc = step_increment(e, t);
    if (finite(e, subject, "RatioTapChanger.stepVoltageIncrement", inc))
      float_property(e.eq, "RatioTapChanger.stepVoltageIncrement", inc);
  }
  close_object(e.eq, cls);
  open_named_object(e.eq, table_cls, table, word + " tap changer table");
  close_object(e.eq, table_cls);
  for (const auto& s : t.steps) {
    // Positions must be unique within a changer for its points to get distinct identities.
    const std::string point =
        name_based_mrid("source_tap_point", id + ":" + std::to_string(s.position));
    open_object(e.eq, point_cls, point, false);
    reference_property(e.eq, point_cls + "." + table_cls, table);
    int_property(e.eq, "TapChangerTablePoint.step", s.position);
    // CGMES takes the opposite angle sign, so 5 degrees is written as -5. Subtracting from 0.0
    // instead of negating keeps a zero angle at 0 and not -0.
    const std::pair<const char*, double> values[] = {
        {"TapChangerTablePoint.ratio", written_ratio(e, s.rho)},
        {"PhaseTapChangerTablePoint.angle", 0.0 - s.alpha_degrees},
        {"TapChangerTablePoint.r", s.resistance_deviation_percent},
        {"TapChangerTablePoint.x", s.reactance_deviation_percent},
        {"TapChangerTablePoint.g", s.conductance_deviation_percent},
        {"TapChangerTablePoint.b", s.susceptance_deviation_percent}};
    for (const auto& [property, value] : values) {
      // The property name itself selects: the angle is the one entry with the `Phase` prefix, so a
      // ratio table point goes without it.
      if (!phase && std::string_view(property).starts_with("Phase")) continue;
      if (finite(e, subject, property, value)) float_property(e.eq, property, value);
    }
    close_object(e.eq, point_cls);
  }
  // The control is split by profile: mode and terminal go to the equipment text, while the enabled
  // flag, target and deadband go to the steady-state text under the same identity.
  if (has_control) {
    const auto mode =
        t.regulation_mode.value_or(phase ? net::TapChangerRegulationMode::active_power
                                         : net::TapChangerRegulationMode::voltage);
    const ModeRow* row = &kModes[0];
    for (const auto& r : kModes)
      if (r.mode == mode) row = &r;
    open_named_object(e.eq, "TapChangerControl", control, "tap changer control");
    resource_property(e.eq, "RegulatingControl.mode", kCimNamespace, row->text);
    reference_property(e.eq, "RegulatingControl.Terminal", regulated);
    close_object(e.eq, "TapChangerControl");
    open_object(e.ssh, "TapChangerControl", control, true);
    bool_property(e.ssh, "RegulatingControl.discrete", true);
    bool_property(e.ssh, "RegulatingControl.enabled", t.regulating);
    // The unit multiplier is written only together with a target value, as it has no meaning
    // alone.
    if (t.regulation_value &&
        finite(e, subject, "RegulatingControl.targetValue", *t.regulation_value)) {
      float_property(e.ssh, "RegulatingControl.targetValue", *t.regulation_value);
      resource_property(e.ssh, "RegulatingControl.targetValueUnitMultiplier", kCimNamespace,
                        row->multiplier);
    }
    if (t.target_deadband &&
        finite(e, subject, "RegulatingControl.targetDeadband", *t.target_deadband))
      float_property(e.ssh, "RegulatingControl.targetDeadband", *t.target_deadband);
    close_object(e.ssh, "TapChangerControl");
  }
  open_object(e.ssh, cls, id, true);
  // A changer of no position stands at the step the balanced view takes (the
  // neutral one, else the lowest), where a reader would take step 0.
  if (t.tap_position) {
    // The recorded position is written even when no table step has it; only the case without a
    // position goes through current_tap_step.
    int_property(e.ssh, "TapChanger.step", *t.tap_position);
  } else {
    const auto step = current_tap_step(t);
    int_property(e.ssh, "TapChanger.step", step ? step->position : t.low_tap_position);
  }
  bool_property(e.ssh, "TapChanger.controlEnabled", t.regulating);
  close_object(e.ssh, cls);
  // The solved position is kept apart from the set one: a changer set to 3 and solved at 5 has
  // step 3 in the steady-state text and 5 here.
  if (t.solved_tap_position) {
    open_object(e.sv, "SvTapStep", name_based_mrid("svtap", id), false);
    reference_property(e.sv, "SvTapStep.TapChanger", id);
    int_property(e.sv, "SvTapStep.position", *t.solved_tap_position);
    close_object(e.sv, "SvTapStep");
  }
  return std::nullopt;
}

}  // namespace

std::optional<TxError> write_retained_tap_changers(Emission& e) {
  if (!e.connectivity) return std::nullopt;
  // Tasks only read the shared state: the branch rows are found first.
  const auto& tap_changers = e.connectivity->detail->tap_changers;
  // write_tap_changer reaches branch_row_index through neutral_u. With several threads, the first
  // tasks would race to fill the cache, so it is filled here; a single thread can leave it to
  // first use.
  if (e.state.threads > 1 && !tap_changers.empty()) branch_row_index(e);
  return write_sections(e, {each_of(tap_changers, write_tap_changer)});
}

}  // namespace kelvane::tx::format::cgmes::write
