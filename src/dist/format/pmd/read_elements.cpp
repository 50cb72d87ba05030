// PMD buses, line codes, lines, switches, loads, generators, shunts and
// voltage sources.
#include <algorithm>
#include <cmath>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/text/text.hpp"
#include "dist/format/pmd/read.hpp"
#include "dist/model/services.hpp"

namespace kelvane::dist::format::pmd::read {

namespace codes = core::diagnostic::codes;
using model::Floats;

namespace {

// A missing key and a value that is not a text both give the empty text. Numbers are not converted
// here, unlike in terminal_names, where 4 becomes "4".
std::string text_or_empty(const JsonObject& e, std::string_view key) {
  const Json* v = e.find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

// For values where null means unknown, not unbounded: a null or non-number entry becomes NaN, and
// the factor leaves it NaN. A missing key and an empty array both give an empty list.
Floats nan_list(const JsonObject& e, std::string_view key, double factor) {
  Floats out;
  const Json* v = e.find(key);
  if (!v || !v->is_array()) return out;
  out.reserve(v->as_array().size());
  for (const Json& x : v->as_array()) out.push_back(number_or_nan(x) * factor);
  return out;
}

// A null entry takes the meaning of the key's suffix, so `cm_ub`: [400, null] gives {400, +inf}.
// Values keep their stated unit, unlike in kilo_list. No value means the key is missing or not an
// array; a stated empty array gives an empty list.
std::optional<Floats> bound_list(const JsonObject& e, std::string_view key) {
  const Json* v = e.find(key);
  if (!v || !v->is_array()) return std::nullopt;
  Floats out;
  out.reserve(v->as_array().size());
  for (const Json& x : v->as_array()) out.push_back(number_or_bound(key, x));
  return out;
}

// Whether a bound array states something at a terminal that is not a phase.
bool bound_needs_copy(const Json& member, std::size_t terminals,
                      const std::vector<std::size_t>& phases, const Json& neutral) {
  // kilo_by_terminal types nothing from such a member, so the copy is the one place where it
  // survives.
  if (!member.is_array()) return true;
  const auto& arr = member.as_array();
  // A length that differs from the terminal count cannot be rebuilt from the typed bounds, which
  // cover the phases only.
  if (arr.size() != terminals) return true;
  // `k` walks `phases` in step with the array, so the positions must be in ascending order; one
  // out of order would be compared with `neutral` like any other terminal.
  std::size_t k = 0;
  for (std::size_t i = 0; i < arr.size(); ++i) {
    if (k < phases.size() && phases[k] == i) {
      ++k;
      continue;
    }
    // With phases {0, 1, 2} and neutral 0.0, [0.9, 0.9, 0.9, 0.0] needs no copy, while [0.9, 0.9,
    // 0.9, 0.1] does, because the 0.1 has no typed field.
    if (!core::json::json_equal(arr[i], neutral)) return true;
  }
  return false;
}

}  // namespace

// Works out which terminals are phases before it reads the voltage bounds, since those are picked
// by phase position. What the typed bounds cannot express is copied to extras.
void read_bus(PmdReader& reader, const std::string& id, const JsonObject& e) {
  const std::string label = "bus " + id;
  model::DistBus bus;
  bus.extras = collect_unknown_keys(
      e, {"terminals", "grounded", "rg", "xg", "status", "lat", "lon", "vm_lb", "vm_ub"});
  // Longitude becomes x and latitude y, copied as stated without a check of their type. Both
  // replace a member that the document itself calls "x" or "y".
  if (const Json* lon = e.find("lon")) bus.extras.insert_or_assign("x", *lon);
  if (const Json* lat = e.find("lat")) bus.extras.insert_or_assign("y", *lat);
  const Floats rg = nan_list(e, "rg", 1.0), xg = nan_list(e, "xg", 1.0);
  // An entry that is not a number reads as NaN, and NaN differs from 0.0, so [0.0, null] counts as
  // a grounding impedance while [0.0, 0.0] does not.
  bool grounding = false;
  for (const Floats* l : {&rg, &xg})
    for (double v : *l)
      if (v != 0.0) grounding = true;  // NaN included
  if (grounding) {
    reader.findings.push(codes::READ_PMD_RETAINED_SOURCE_ONLY,
                         label + ": nonzero grounding impedance is not typed; kept in extras");
    // Both keys are written even when the document states one of them; the other becomes null.
    const Json* r = e.find("rg");
    const Json* x = e.find("xg");
    bus.extras.insert_or_assign("rg", r ? *r : Json());
    bus.extras.insert_or_assign("xg", x ? *x : Json());
  }
  retain_status(reader, e, bus.extras, label);
  bus.id = id;
  bus.terminals = terminal_names(e.find("terminals"));
  bus.grounded = terminal_names(e.find("grounded"));
  // The roles depend on the terminals and grounded names set just above, and on conventions held
  // in the network's extras, which must be there before the first bus is read. Without them a null
  // pointer is passed.
  const Json* conventions = reader.network->extras.find("bmopf_terminal_conventions");
  const auto phases = model::bus_terminal_roles(bus, conventions);
  auto bound = [&](std::string_view key, std::optional<double>& one,
                   core::memory::OptionalBox<Floats>& per_phase) {
    // With phases {0, 1, 2}, [0.9, 0.9, 0.9, 0] sets the single bound to 900 V, and [0.9, 0.95,
    // 0.9, 0] sets the per-phase list {900, 950, 900}. A missing or too short array sets neither.
    auto v = kilo_by_terminal(e, phases, key);
    if (auto* d = std::get_if<double>(&v)) one = *d;
    if (auto* l = std::get_if<Floats>(&v)) per_phase = std::move(*l);
  };
  model::DistBusBounds rare;
  bound("vm_lb", bus.v_min, rare.v_min_phase);
  bound("vm_ub", bus.v_max, rare.v_max_phase);
  bus.bounds = std::move(rare);
  // The value expected at a non-phase terminal differs by side: 0.0 for the lower bound and null,
  // meaning unbounded, for the upper one.
  if (const Json* lb = e.find("vm_lb");
      lb && bound_needs_copy(*lb, bus.terminals.size(), phases, Json(0.0)))
    bus.extras.insert_or_assign("pmd_vm_lb", *lb);
  if (const Json* ub = e.find("vm_ub");
      ub && bound_needs_copy(*ub, bus.terminals.size(), phases, Json()))
    bus.extras.insert_or_assign("pmd_vm_ub", *ub);
  reader.network->buses.push_back(std::move(bus));
}

void read_linecode(PmdReader& reader, const std::string& id, const JsonObject& e) {
  // Capacitances are converted at the network's base frequency, so that must be final before the
  // first line code is read.
  model::DistLineCode lc = read_linecode_matrices(reader, id, e, reader.network->base_frequency);
  // The copies of the document's capacitances win over members of the same
  // name: they are what the writer gives back.
  for (auto& m :
       collect_unknown_keys(e, {"rs", "xs", "g_fr", "g_to", "b_fr", "b_to", "cm_ub", "sm_ub"})) {
    // Without a `b_fr` or `b_to` of its own, the line code has no such copy yet and the document's
    // "pmd_" member is kept.
    if ((m.key == "pmd_b_fr" || m.key == "pmd_b_to") && lc.extras.find(m.key)) continue;
    lc.extras.insert_or_assign(m.key, std::move(m.value));
  }
  reader.network->linecodes.push_back(std::move(lc));
}

// Three cases: a named line code, an impedance stated on the line itself, which becomes a line
// code of its own, or neither, which leaves the line without a code.
void read_line(PmdReader& reader, const std::string& id, const JsonObject& e,
               InlineNames& names) {
  const std::string label = "line " + id;
  model::DistLine line;
  const Json* lc = e.find("linecode");
  // A `linecode` that is empty or not a text counts as absent. A usable name wins over inline
  // matrices, which then stay in the extras as unknown keys.
  const bool named = lc && lc->is_string() && !lc->as_string().empty();
  const bool inline_z = !named && e.find("rs") != nullptr;
  if (inline_z) {
    // The limits `cm_ub` and `sm_ub` go into the synthesized line code here, so the line's own
    // limits stay unset. In the other branch they belong to the line.
    line.extras = collect_unknown_keys(
        e, {"f_bus", "t_bus", "f_connections", "t_connections", "linecode", "length", "status",
            "source_id", "rs", "xs", "g_fr", "g_to", "b_fr", "b_to", "cm_ub", "sm_ub"});
  } else {
    line.extras =
        collect_unknown_keys(e, {"f_bus", "t_bus", "f_connections", "t_connections", "linecode",
                                 "length", "status", "source_id", "cm_ub", "sm_ub"});
    line.i_max = bound_list(e, "cm_ub");
    line.s_max = bound_list(e, "sm_ub");
    if (named) line.linecode = lc->as_string();
  }
  if (inline_z) {
    // `_z`, then `_z2`, `_z3`, ...: the first not taken, from where the
    // last line of the same lower-cased id stopped.
    std::uint64_t& n = names.next.try_emplace(core::text::ascii_lower(id), 1).first->second;
    auto candidate = [&] { return n == 1 ? id + "_z" : id + "_z" + core::num::u64_text(n); };
    std::string name = candidate();
    // Names are compared in lower case: for line "L1" with "l1_z" taken, the result is "L1_z2".
    // read_linecode does not add to `taken`, so the caller has to enter the document's own line
    // code names first.
    for (; names.taken.contains(core::text::ascii_lower(name)); name = candidate()) ++n;
    names.taken.insert(core::text::ascii_lower(name));
    ++n;
    // The matrices are read from the line's own object, and `name` is moved away only after the
    // finding has used it.
    reader.network->linecodes.push_back(
        read_linecode_matrices(reader, name, e, reader.network->base_frequency));
    reader.findings.push(codes::READ_PMD_VALUE_INLINED,
                         label + ": inline impedance materialized as linecode " + name +
                             "; the PMD writer re-inlines it");
    line.extras.insert_or_assign("pmd_inline", Json(true));
    line.linecode = std::move(name);
  }
  retain_status(reader, e, line.extras, label);
  line.name = id;
  line.bus_from = text_or_empty(e, "f_bus");
  line.bus_to = text_or_empty(e, "t_bus");
  line.terminal_map_from = terminal_names(e.find("f_connections"));
  line.terminal_map_to = terminal_names(e.find("t_connections"));
  const Json* length = e.find("length");
  // "length" has no bound suffix, so null gives NaN, the same as a missing length.
  line.length = length ? number_or_bound("length", *length) : std::nan("");
  reader.network->lines.push_back(std::move(line));
}

void read_switch(PmdReader& reader, const std::string& id, const JsonObject& e) {
  model::DistSwitch sw;
  sw.extras = collect_unknown_keys(
      e, {"f_bus", "t_bus", "f_connections", "t_connections", "state", "cm_ub", "status",
          "source_id", "dispatchable", "rs", "xs", "g_fr", "g_to", "b_fr", "b_to"});
  // The series matrices have no typed field on a switch, so they are kept raw, neither checked nor
  // charged to the cell allowance.
  if (const Json* rs = e.find("rs")) sw.extras.insert_or_assign("pmd_rs", *rs);
  if (const Json* xs = e.find("xs")) sw.extras.insert_or_assign("pmd_xs", *xs);
  retain_status(reader, e, sw.extras, "switch " + id);
  sw.name = id;
  sw.bus_from = text_or_empty(e, "f_bus");
  sw.bus_to = text_or_empty(e, "t_bus");
  sw.terminal_map_from = terminal_names(e.find("f_connections"));
  sw.terminal_map_to = terminal_names(e.find("t_connections"));
  const Json* state = e.find("state");
  // Only the exact text "OPEN" opens the switch; a missing state, another type or another spelling
  // leaves it closed.
  sw.open = state && state->is_string() && state->as_string() == "OPEN";
  sw.i_max = bound_list(e, "cm_ub");
  reader.network->switches.push_back(std::move(sw));
}

void read_load(PmdReader& reader, const std::string& id, const JsonObject& e) {
  model::DistLoad load;
  load.terminal_map = terminal_names(e.find("connections"));
  const bool delta = text_or_empty(e, "configuration") == "DELTA";
  // The terminal count comes first because it decides the configuration: DELTA across two
  // terminals becomes SinglePhase, as does any load with fewer than three. With three or more,
  // anything but DELTA is Wye.
  const std::size_t n = load.terminal_map.size();
  load.configuration = delta && n >= 3 ? model::DistConfiguration::Delta
                       : n < 3         ? model::DistConfiguration::SinglePhase
                                       : model::DistConfiguration::Wye;
  load.extras = collect_unknown_keys(e, {"bus", "connections", "configuration", "pd_nom", "qd_nom",
                                         "status", "source_id", "dispatchable", "vm_nom", "model"});
  const Json* vm_nom = e.find("vm_nom");
  // A scalar is kept twice: 7.2 stays 7.2 under "kv" and becomes {7200} in the typed voltage
  // below. An array gets no "kv".
  if (vm_nom && !vm_nom->is_array()) load.extras.insert_or_assign("kv", *vm_nom);
  const std::string model = text_or_empty(e, "model");
  // The text under "model" was left out of the extras above and a number takes its place. A text
  // without a case here or below leaves no entry and reads as constant power.
  if (model == "IMPEDANCE") load.extras.insert_or_assign("model", Json(2));
  if (model == "CURRENT") load.extras.insert_or_assign("model", Json(5));
  if (model == "ZIPV") load.extras.insert_or_assign("model", Json(8));
  retain_status(reader, e, load.extras, "load " + id);
  load.name = id;
  load.bus = text_or_empty(e, "bus");
  load.p_nom = kilo_list_or_empty(e, "pd_nom");
  load.q_nom = kilo_list_or_empty(e, "qd_nom");
  Floats v_nom;
  if (vm_nom && vm_nom->is_array()) {
    v_nom = nan_list(e, "vm_nom", 1000.0);
  } else if (vm_nom) {
    v_nom.push_back(number_or_bound("vm_nom", *vm_nom) * 1000.0);
  }
  if (model == "IMPEDANCE") {
    load.voltage_model = model::ConstantImpedanceModel{std::move(v_nom)};
  } else if (model == "CURRENT") {
    load.voltage_model = model::ConstantCurrentModel{std::move(v_nom)};
  } else if (const Json *pe = e.find("pd_exp"), *qe = e.find("qd_exp");
             model == "EXPONENTIAL" && pe && qe && pe->is_number() && qe->is_number()) {
    // One exponent of P and one of Q for every phase: OpenDSS's model 4.
    load.extras.erase("pd_exp");
    // `pe` and `qe` point into the document object, not into the extras, so they stay valid after
    // both entries are erased.
    load.extras.erase("qd_exp");
    load.extras.insert_or_assign("model", Json(4));
    // At least one entry, so the exponents survive when `pd_nom` is missing or empty. The Q
    // exponents are also sized by the P list.
    const std::size_t p = std::max<std::size_t>(load.p_nom.size(), 1);
    load.voltage_model = model::ExponentialModel{std::move(v_nom), Floats(p, pe->number_f64()),
                                                 Floats(p, qe->number_f64())};
  } else if (model == "ZIPV") {
    model::ZipModel zip;
    zip.v_nom = std::move(v_nom);
    // `zipv`: the Z, I and P shares of P, then of Q, then the cutoff
    // voltage, kept as OpenDSS writes it.
    // Any other `zipv` stays in extras.
    const Json* z = e.find("zipv");
    // At least six entries, all of them numbers. Otherwise the model is still ZIP, but without
    // shares.
    const bool shares = z && z->is_array() && z->as_array().size() >= 6 &&
                        std::all_of(z->as_array().begin(), z->as_array().end(),
                                    [](const Json& x) { return x.is_number(); });
    if (shares) {
      load.extras.erase("zipv");
      std::vector<double> v;
      for (const Json& x : z->as_array()) v.push_back(x.number_f64());
      const std::size_t p = std::max<std::size_t>(load.p_nom.size(), 1);
      // Every phase gets the whole list, including a cutoff voltage in seventh place.
      zip.shares.mut().assign(p, v);
      // The text form is written only for a nonzero cutoff and holds the first seven values. With
      // six values, or a cutoff of 0, the shares alone carry the data.
      if (v.size() >= 7 && v[6] != 0.0) {
        std::string text = "(";
        for (std::size_t i = 0; i < 7; ++i) text += (i ? ", " : "") + core::num::plain(v[i]);
        load.extras.insert_or_assign("zipv", Json(text + ")"));
      }
    }
    load.voltage_model = std::move(zip);
  } else {
    // Also the fallback for EXPONENTIAL when either exponent is missing or is not a single number;
    // the stated exponents then remain in the extras.
    load.voltage_model = model::ConstantPowerModel{std::move(v_nom)};
  }
  reader.network->loads.push_back(std::move(load));
}

void read_generator(PmdReader& reader, const std::string& id, const JsonObject& e) {
  model::DistGenerator g;
  g.extras = collect_unknown_keys(e, {"bus", "connections", "configuration", "pg", "qg", "pg_lb",
                                      "pg_ub", "qg_lb", "qg_ub", "status", "source_id"});
  retain_status(reader, e, g.extras, "generator " + id);
  g.name = id;
  g.bus = text_or_empty(e, "bus");
  g.terminal_map = terminal_names(e.find("connections"));
  // Unlike for loads, the terminal count plays no part: two terminals without DELTA are still Wye.
  g.configuration = text_or_empty(e, "configuration") == "DELTA" ? model::DistConfiguration::Delta
                                                                 : model::DistConfiguration::Wye;
  g.p_nom = kilo_list_or_empty(e, "pg");
  g.q_nom = kilo_list_or_empty(e, "qg");
  // Missing limits stay unset, while missing setpoints become empty lists. A null in `pg_lb` is
  // -inf and in `pg_ub` +inf; in `pg` it is NaN.
  g.p_min = kilo_list(e, "pg_lb");
  g.p_max = kilo_list(e, "pg_ub");
  g.q_min = kilo_list(e, "qg_lb");
  g.q_max = kilo_list(e, "qg_ub");
  reader.network->generators.push_back(std::move(g));
}

// A `solar` element: a photovoltaic resource whose available power is the
// sum of its `pg`, rated `sm_ub` (kVA) over its phases.
void read_solar(PmdReader& reader, const std::string& id, const JsonObject& e) {
  model::DistIbr r;
  r.extras = collect_unknown_keys(e, {"bus", "connections", "configuration", "pg", "qg", "pg_lb",
                                      "pg_ub", "qg_lb", "qg_ub", "sm_ub", "status", "source_id"});
  retain_status(reader, e, r.extras, "ibr " + id);
  r.name = id;
  r.bus = text_or_empty(e, "bus");
  r.terminal_map = terminal_names(e.find("connections"));
  r.prime_mover = model::IbrPrimeMover::Pv;
  const Floats pg = kilo_list_or_empty(e, "pg");
  // An empty `pg` counts as one phase, which also keeps the division of the rating below from
  // dividing by zero.
  const std::size_t k = std::max<std::size_t>(pg.size(), 1);
  // Legs follow from the counts: three powers on four terminals give FourLeg, three on three give
  // ThreeLeg, and a single power gives SinglePhase whatever the terminals.
  r.topology = k == 1                          ? model::IbrTopology::SinglePhase
               : r.terminal_map.size() > k ? model::IbrTopology::FourLeg
                                               : model::IbrTopology::ThreeLeg;
  double avail = 0;
  // One NaN entry makes the whole sum NaN, and with it the rating when `sm_ub` is not stated.
  for (double v : pg) avail += v;
  r.p_avail = avail;
  const Json* sm = e.find("sm_ub");
  const double rating = sm && sm->is_number() ? sm->number_f64() * 1000.0 : avail;
  // The rating is split evenly: `sm_ub` 30 over three phases gives 10000 each. A null `sm_ub`
  // falls back to the available power, not to infinity.
  r.s_max = Floats(k, rating / static_cast<double>(k));
  r.p_min = kilo_list(e, "pg_lb");
  r.p_max = kilo_list(e, "pg_ub");
  r.q_min = kilo_list(e, "qg_lb");
  r.q_max = kilo_list(e, "qg_ub");
  reader.network->ibrs.push_back(std::move(r));
}

void read_shunt(PmdReader& reader, const std::string& id, const JsonObject& e) {
  const std::string label = "shunt " + id;
  model::DistShunt s;
  // Each matrix takes its own cells, `gs` first, so when the allowance is short `bs` can be
  // dropped alone. Values keep their stated unit, unlike the capacitances of a line code.
  auto g = read_matrix(reader, label, "gs", e.find("gs"));
  auto b = read_matrix(reader, label, "bs", e.find("bs"));
  s.extras = collect_unknown_keys(e, {"bus", "connections", "gs", "bs", "status", "source_id"});
  retain_status(reader, e, s.extras, label);
  s.name = id;
  s.bus = text_or_empty(e, "bus");
  s.terminal_map = terminal_names(e.find("connections"));
  if (g) s.g = std::move(*g);
  if (b) s.b = std::move(*b);
  reader.network->shunts.push_back(std::move(s));
}

void read_voltage_source(PmdReader& reader, const std::string& id, const JsonObject& e) {
  model::VoltageSource v;
  v.extras = collect_unknown_keys(e, {"bus", "connections", "vm", "va", "status", "source_id"});
  retain_status(reader, e, v.extras, "voltage source " + id);
  v.name = id;
  v.bus = text_or_empty(e, "bus");
  v.terminal_map = terminal_names(e.find("connections"));
  // Null entries become NaN in both lists. The angle factor is pi/180, so 120 degrees become about
  // 2.0944 radians.
  v.v_magnitude = nan_list(e, "vm", 1000.0);
  v.v_angle = nan_list(e, "va", 0.017453292519943295);
  reader.network->sources.push_back(std::move(v));
}

}  // namespace kelvane::dist::format::pmd::read
