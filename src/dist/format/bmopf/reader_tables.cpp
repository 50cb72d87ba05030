// The element-table pass of the BMOPF reader and the readers of buses, line
// codes, lines, switches, loads, generators, shunts, capacitors and voltage
// sources.
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <unordered_map>

#include "core/diagnostic/codes.hpp"
#include "core/json/writer.hpp"
#include "core/table/text_hasher.hpp"
#include "core/text/text.hpp"
#include "dist/format/bmopf/reader.hpp"
#include "dist/model/services.hpp"

namespace kelvane::dist::format::bmopf {

namespace codes = core::diagnostic::codes;
using namespace model;

namespace {

// False for a null pointer too, so callers can pass the result of a lookup directly.
bool is_nonempty_array(const Value* v) {
  return v && v->is_array() && !v->as_array().empty();
}

// For model fields that are plain lists: an absent member and an empty list become the same thing.
// Fields that must tell the two apart keep the optional from number_list instead.
Floats list_or_empty(const Value* v) {
  auto l = number_list(v);
  return l ? std::move(*l) : Floats{};
}

// The base frequency source: meta.frequency, base_frequency, frequency; an
// empty array passes on to the next.
void base_frequency(BmopfReader& r, const Value& doc) {
  // Anything present except an empty array counts as a source, whatever its type.
  auto usable_source = [](const Value* v) {
    return v && !(v->is_array() && v->as_array().empty());
  };
  const Value* source = nullptr;
  const Value* meta = doc.get("meta");
  if (meta && meta->is_object() && !meta->as_object().empty() &&
      usable_source(meta->get("frequency")))
    source = meta->get("frequency");
  else if (usable_source(doc.get("base_frequency")))
    source = doc.get("base_frequency");
  else if (usable_source(doc.get("frequency")))
    source = doc.get("frequency");
  if (!source) return;
  // The choice of source is final. If meta.frequency holds text, base_frequency is not tried in
  // its place; frequency_stated just stays false, which read_element_tables acts on in its last
  // step.
  const auto f = leading_number(source);
  if (f && std::isfinite(*f) && *f > 0.0) {
    r.tables().base_frequency = *f;
    r.frequency_stated = true;
  }
}

// Gives one finding for the whole member but one untyped object for each key inside it. A member
// `relay` holding `a` and `b` becomes two objects of class `relay`, named `a` and `b`, each with
// its value as compact JSON in a single unnamed property.
void unlisted_member(BmopfReader& r, const std::string& key, const Value& object) {
  r.push(codes::READ_BMOPF_RETAINED_SOURCE_ONLY,
         "top level `" + key + "` has no typed Kelvane representation; kept as named JSON data");
  auto& untyped = r.tables().untyped;
  for (const auto& m : object.as_object()) {
    UntypedObject u;
    u.class_name = key;
    u.name = m.key;
    u.props.push_back(UntypedProperty{std::nullopt, core::json::to_compact(m.value)});
    untyped.push_back(std::move(u));
  }
}

// The document's voltage-source table completed from extras.voltage_source.
Value completed_sources(const Value& table, const Value* extra) {
  // The document is const, so the completion is done on a copy that the caller must keep alive
  // while it is read.
  Value copy = table;
  if (!extra || !extra->is_object() || extra->as_object().empty()) return copy;
  for (const auto& m : extra->as_object()) {
    Value* mine = copy.as_object().find(m.key);
    // A source that stands only under extras is passed over: extras can add fields to a declared
    // source but cannot declare one.
    if (!mine || !mine->is_object() || !m.value.is_object() || m.value.as_object().empty())
      continue;
    // The document's own field wins. With bus stated in the table and bus and cost under extras,
    // cost is taken over and bus is left alone.
    for (const auto& f : m.value.as_object())
      if (!mine->get(f.key)) mine->as_object().insert_or_assign(f.key, f.value);
  }
  return copy;
}

// The transformer table completed from extras.transformer. `dropped` is set
// when a transformer named only under extras could not be placed.
Value completed_transformers(const Value& table, const Value& extra, bool& dropped) {
  // Works on a copy and merges at one of two depths. For the three kinds named below, whole
  // transformers are added; for the other kinds, single fields are added to transformers that the
  // table already declares.
  Value c = table;
  for (const auto& k : extra.as_object()) {
    if (!k.value.is_object()) continue;
    const auto& v = k.value.as_object();
    if (k.key == "n_winding" || k.key == "open_delta_regulator" ||
        k.key == "single_phase_autotransformer") {
      // These kinds may stand under extras alone, so their table is created when the document has
      // none. The lookup is repeated below because the entry may just have been inserted.
      if (!c.as_object().find(k.key)) c.as_object().insert_or_assign(k.key, Value(JsonObject{}));
      Value* mine = c.as_object().find(k.key);
      if (mine->is_object()) {
        // The merge is by transformer name: one declared in both places keeps the document's
        // record as it is, without taking single fields from extras.
        for (const auto& t : v)
          if (!mine->get(t.key)) mine->as_object().insert_or_assign(t.key, t.value);
      } else if (!v.empty()) {
        dropped = true;
      }
      continue;
    }
    Value* mine = c.as_object().find(k.key);
    // For the remaining kinds a missing kind table means that no declared transformer can receive
    // the fields. Empty extras lose nothing and leave `dropped` alone.
    if (!mine || !mine->is_object()) {
      if (!v.empty()) dropped = true;
      continue;
    }
    for (const auto& t : v) {
      Value* target = mine->as_object().find(t.key);
      // Same rule one level down: fields for an undeclared transformer count as dropped when there
      // are some, while a value that is no object is passed over silently.
      if (!target || !target->is_object()) {
        if (t.value.is_object() && !t.value.as_object().empty()) dropped = true;
        continue;
      }
      if (!t.value.is_object()) continue;
      for (const auto& f : t.value.as_object())
        if (!target->get(f.key)) target->as_object().insert_or_assign(f.key, f.value);
    }
  }
  return c;
}

}  // namespace

// Fills the network tables in an order that does not depend on the order of members in the
// document. Line codes precede the walk because line_table checks its synthesized names against
// them. Transformers follow it because they look up buses, lines, switches and source voltages
// that the walk reads.
void read_element_tables(BmopfReader& r, const Value& doc) {
  // 1. Name.
  if (const Value* name = doc.get("name"); name && name->is_string())
    r.tables().name = name->as_string();
  // 2. Base frequency.
  base_frequency(r, doc);
  // 3 to 5. Line codes first, then the resources and their profiles.
  if (const Value* t = doc.get("linecode"); t && t->is_object()) linecode_table(r, *t);
  if (const Value* t = doc.get("ibr"); t && t->is_object()) ibr_table(r, *t);
  if (const Value* t = doc.get("control_profile"); t && t->is_object())
    control_profile_table(r, *t);

  // May be null or something other than an object; the uses below test for that or go through a
  // lookup.
  const Value* extras = doc.get("extras");
  // 6. Member walk.
  for (const auto& m : doc.as_object()) {
    // A table that is not an object is skipped here without a finding, as are top level scalars
    // such as the name and the frequency.
    if (!m.value.is_object()) continue;
    const std::string& k = m.key;
    if (k == "bus") {
      bus_table(r, m.value);
    } else if (k == "capacitor") {
      capacitor_table(r, m.value);
    } else if (k == "extras") {
      // Gathers what is left of extras once the parts with typed readers are taken out. The test
      // on each entry includes its type, so an `ibr` entry that is an array, for example, is kept
      // as plain data.
      JsonObject kept;
      for (const auto& e : m.value.as_object()) {
        if (e.key == "control_profile" && e.value.is_object()) {
          control_profile_table(r, e.value);
        } else if (e.key == "ibr" && e.value.is_object()) {
          ibr_table(r, e.value);
        } else if (e.key == "transformer" && e.value.is_object()) {
          // Completes the transformer table below.
        } else {
          kept.insert_or_assign(e.key, e.value);
        }
      }
      // Stored under a prefixed key, and left out altogether when the typed readers took
      // everything.
      if (!kept.empty()) r.tables().extras.insert_or_assign("bmopf_extras", Value(std::move(kept)));
    } else if (k == "generator") {
      generator_table(r, m.value);
    } else if (k == "line") {
      line_table(r, m.value);
    } else if (k == "load") {
      load_table(r, m.value);
    } else if (k == "meta") {
      r.tables().extras.insert_or_assign("bmopf_meta", m.value);
    } else if (k == "shunt") {
      shunt_table(r, m.value);
    } else if (k == "switch") {
      switch_table(r, m.value);
    } else if (k == "terminal_conventions") {
      r.tables().extras.insert_or_assign("bmopf_terminal_conventions", m.value);
    } else if (k == "voltage_source") {
      // Named so that the completed copy outlives the call that reads it.
      const Value table =
          completed_sources(m.value, extras ? extras->get("voltage_source") : nullptr);
      voltage_source_table(r, table);
    } else if (k == "ibr" || k == "control_profile" || k == "linecode" || k == "name" ||
               k == "transformer") {
      // Read in their own steps.
    } else {
      // Reached by object members with a name not handled above. Adding a new table therefore
      // takes a branch in this walk, or its content is kept as untyped data.
      unlisted_member(r, k, m.value);
    }
  }

  // 7. Transformers.
  static const Value kEmpty{JsonObject{}};
  const Value* t = doc.get("transformer");
  if (!t || !t->is_object()) t = &kEmpty;
  const Value* x = extras ? extras->get("transformer") : nullptr;
  if (x && !x->is_object()) x = nullptr;
  if (!x) {
    transformer_table(r, *t);
  } else {
    bool dropped = false;
    const Value c = completed_transformers(*t, *x, dropped);
    // Must run before the test below, which looks at whether the network ended up with any
    // transformers.
    transformer_table(r, c);
    // Fields for transformers the document does not declare are reported
    // whether or not other transformers were read.
    if (!x->as_object().empty() && (r.tables().transformers.empty() || dropped))
      r.push(codes::READ_BMOPF_FIELD_DROPPED,
             "`extras.transformer` carries fields for transformers the document does not "
             "declare; the fields are dropped");
  }

  // 8. Missing frequency.
  if (!r.frequency_stated)
    model::default_line_susceptance(r.network.tables(), "frequency", r.findings);
}

// ---------------------------------------------------------------------------
// Line codes and buses.

void linecode_table(BmopfReader& r, const Value& table) {
  static constexpr std::string_view kKnown[] = {"i_max", "s_max", "source"};
  for (const auto& m : table.as_object()) {
    if (!m.value.is_object()) continue;
    const Value& o = m.value;
    const std::string label = "linecode " + m.key;
    auto mats = linecode_matrices(o, r);
    if (!mats) {
      // No matrices exist at this point, so the size for the message is worked out from the keys
      // again.
      const unsigned n = linecode_dimension(o);
      r.push(codes::READ_BMOPF_RECORD_DROPPED,
             label + ": its " + std::to_string(n) + "x" + std::to_string(n) +
                 " matrices exceed what this document's size allows to allocate; dropped");
      continue;
    }
    if (mats->padded) {
      const std::string n = std::to_string(mats->dimension);
      r.push(codes::READ_BMOPF_VALUE_DEFAULTED,
             label + ": matrix sizes disagree; smaller ones padded with zeros to " + n + "x" + n);
    }
    DistLineCode c;
    c.name = m.key;
    c.n_conductors = mats->dimension;
    c.r_series = std::move(mats->r_series);
    c.x_series = std::move(mats->x_series);
    c.g_from = std::move(mats->g_from);
    c.b_from = std::move(mats->b_from);
    c.g_to = std::move(mats->g_to);
    c.b_to = std::move(mats->b_to);
    // Kept as optionals, so a missing limit stays distinct from an empty list.
    c.i_max = number_list(o.get("i_max"));
    c.s_max = number_list(o.get("s_max"));
    if (const Value* s = o.get("source"); s && s->is_string()) c.source = s->as_string();
    // The prefixes tell the helper which indexed matrix keys were read above; without them each
    // matrix entry would be treated as an unknown key.
    c.extras = retain_unknown_keys(o, kKnown, label, r, kLinecodePrefixes);
    r.tables().linecodes.push_back(std::move(c));
  }
}

// Reads each bus together with its voltage limits. The limits come from the current per-sequence
// members and, where those are absent, from the older vsym arrays.
void bus_table(BmopfReader& r, const Value& table) {
  static constexpr std::string_view kKnown[] = {"terminal_names", "perfectly_grounded_terminals",
                                                "longitude",      "latitude",
                                                "v_min",          "v_max",
                                                "vpn_min",        "vpn_max",
                                                "vpp_min",        "vpp_max",
                                                "vpos_min",       "vpos_max",
                                                "vneg_max",       "vzero_max",
                                                "vn_max",         "vsym_min",
                                                "vsym_max"};
  for (const auto& m : table.as_object()) {
    if (!m.value.is_object()) continue;
    const Value& o = m.value;
    const std::string label = "bus " + m.key;
    DistBus b;
    // 1. Coordinates.
    const Value* lon = o.get("longitude");
    const Value* lat = o.get("latitude");
    // Accepts a number or a non-empty array, whose leading number is taken. Null, text and
    // non-finite values give nothing, which counts as a missing coordinate.
    auto coordinate = [](const Value* v) -> std::optional<double> {
      if (!v || !(v->is_number() || is_nonempty_array(v))) return std::nullopt;
      const auto x = leading_number(v);
      if (!x || !std::isfinite(*x)) return std::nullopt;
      return x;
    };
    const auto x = coordinate(lon), y = coordinate(lat);
    // A location needs both coordinates. One located bus is enough to set the geographic metadata
    // of the whole network, and further ones set the same value again.
    if (x && y) {
      b.location = DistLocation{*x, *y, std::nullopt};
      r.tables().geo = DistGeoMeta{core::geo::GeographicSpace{}, DistLocationKind::Source};
    } else if (lon || lat) {
      r.push(codes::READ_BMOPF_RETAINED_SOURCE_ONLY,
             label + ": longitude/latitude sideload is incomplete or nonfinite; kept in extras");
    }
    // 2, 3. Extras.
    b.extras = retain_unknown_keys(o, kKnown, label, r);
    // Both names are in the known list, so the helper above passes over them. They are put back by
    // hand here, or a half-stated position would be lost.
    if (!b.location) {
      if (lon) b.extras.insert_or_assign("longitude", *lon);
      if (lat) b.extras.insert_or_assign("latitude", *lat);
    }
    // 4. Legacy sequence bounds.
    const auto lo = number_list(o.get("vsym_min"));
    const auto hi = number_list(o.get("vsym_max"));
    std::optional<double> f_vpos_min, f_vzero_max, f_vpos_max, f_vneg_max;
    if (lo || hi)
      r.push(codes::READ_BMOPF_VALUE_INFERRED,
             label +
                 ": legacy vsym_min/vsym_max arrays mapped to the per-sequence scalars assuming "
                 "zero/positive/negative order");
    // Each entry is taken only if the array is long enough, so a short array supplies a part of
    // the limits and leaves the others unset.
    if (lo && lo->size() >= 2) f_vpos_min = (*lo)[1];
    if (hi && hi->size() >= 1) f_vzero_max = (*hi)[0];
    if (hi && hi->size() >= 2) f_vpos_max = (*hi)[1];
    if (hi && hi->size() >= 3) f_vneg_max = (*hi)[2];
    // The zero and negative entries of the lower array have no target. They are reported when they
    // differ from 0, since a 0 loses nothing.
    if (lo && ((!lo->empty() && (*lo)[0] != 0.0) || (lo->size() >= 3 && (*lo)[2] != 0.0)))
      r.push(codes::READ_BMOPF_FIELD_DROPPED,
             label +
                 ": legacy vsym_min zero/negative sequence lower bounds have no slot in schema "
                 "0.1.0 (fixed at 0); dropped");
    // 5 to 8.
    b.id = m.key;
    b.terminals = string_list(o.get("terminal_names"));
    b.grounded = string_list(o.get("perfectly_grounded_terminals"));
    // v_min and v_max are each read twice, once as a single number for the bus and once as
    // per-phase values for the bounds.
    b.v_min = uniform_number(o.get("v_min"));
    DistBusBounds rare;
    rare.v_min_phase = per_phase_numbers(o.get("v_min"));
    b.v_max = uniform_number(o.get("v_max"));
    rare.v_max_phase = per_phase_numbers(o.get("v_max"));
    rare.vpn_min = number_list(o.get("vpn_min"));
    rare.vpn_max = number_list(o.get("vpn_max"));
    rare.vpp_min = number_list(o.get("vpp_min"));
    rare.vpp_max = number_list(o.get("vpp_max"));
    // The fallback is for an absent member or an empty array. A member that is present but has no
    // leading number does not fall back, so the bus then has no such limit even if a legacy array
    // gave one.
    auto scalar = [&](std::string_view key, std::optional<double> fallback) {
      const Value* v = o.get(key);
      if (v && !(v->is_array() && v->as_array().empty())) return leading_number(v);
      return fallback;
    };
    rare.vpos_min = scalar("vpos_min", f_vpos_min);
    rare.vpos_max = scalar("vpos_max", f_vpos_max);
    rare.vneg_max = scalar("vneg_max", f_vneg_max);
    rare.vzero_max = scalar("vzero_max", f_vzero_max);
    rare.vn_max = scalar("vn_max", std::nullopt);
    // Set even when the bus states no limits at all. The transformer code dereferences `bounds`
    // without a test, so a bus without it would break that code.
    b.bounds = std::move(rare);
    r.tables().buses.push_back(std::move(b));
  }
}

// ---------------------------------------------------------------------------
// Lines and switches.

void line_table(BmopfReader& r, const Value& table) {
  static constexpr std::string_view kKnown[] = {
      "length",          "linecode", "bus_from", "bus_to", "terminal_map_from",
      "terminal_map_to", "i_max",    "s_max"};
  // Holds lower-cased names, so two line codes that differ only in case count as the same name.
  std::set<std::string, std::less<>> names;
  for (const auto& c : r.network.tables().linecodes) names.insert(core::text::ascii_lower(c.name));
  // By lower-cased line name: how many underscores every taken name of it
  // has below (names are only added, so the search resumes there).
  core::table::TextHashMap<std::size_t> tried;
  for (const auto& m : table.as_object()) {
    if (!m.value.is_object()) continue;
    const Value& o = m.value;
    const std::string label = "line " + m.key;
    DistLine l;
    l.name = m.key;
    l.linecode = text_or_empty(o.get("linecode"));
    l.length = number(o.get("length"));
    // A stated line code wins over inline matrices. The entry at 1, 1 is the sign of an inline
    // line; without it other matrix keys do not make one.
    const bool inline_line = l.linecode.empty() && o.get("R_series_1_1") != nullptr;
    if (inline_line) {
      // With a line code `l1` already there, line `L1` tries `L1`, finds it taken and becomes
      // `L1_`, leaving the count at 2. A later line `l1` then starts at `l1__` and does not test
      // the shorter names again.
      std::size_t& below = tried[core::text::ascii_lower(m.key)];
      std::string name = m.key + std::string(below, '_');
      std::string folded = core::text::ascii_lower(name);
      while (names.count(folded)) name += '_', folded += '_', ++below;
      names.insert(std::move(folded));
      // Steps past the name just taken, so the next line with the same folded name starts one
      // underscore further on.
      ++below;
      r.push(codes::READ_BMOPF_VALUE_INFERRED,
             label + ": inline impedance matrices read into synthesized linecode `" + name + "`");
      auto mats = linecode_matrices(o, r);
      if (!mats) {
        const unsigned n = linecode_dimension(o);
        r.push(codes::READ_BMOPF_RECORD_DROPPED,
               label + ": its " + std::to_string(n) + "x" + std::to_string(n) +
                   " inline matrices exceed what this document's size allows to allocate; "
                   "linecode `" +
                   name + "` dropped");
      } else {
        if (mats->padded) {
          const std::string n = std::to_string(mats->dimension);
          r.push(codes::READ_BMOPF_VALUE_DEFAULTED,
                 label + ": inline matrix sizes disagree; smaller ones padded with zeros to " + n +
                     "x" + n);
        }
        DistLineCode c;
        c.name = name;
        c.n_conductors = mats->dimension;
        c.r_series = std::move(mats->r_series);
        c.x_series = std::move(mats->x_series);
        c.g_from = std::move(mats->g_from);
        c.b_from = std::move(mats->b_from);
        c.g_to = std::move(mats->g_to);
        c.b_to = std::move(mats->b_to);
        r.tables().linecodes.push_back(std::move(c));
      }
      // The length is about to be replaced, so the loss is reported where it matters: a length of
      // 1 changes nothing, and a missing or non-finite one has no value to report.
      if (std::isfinite(l.length) &&
          std::fabs(l.length - 1.0) > std::numeric_limits<double>::epsilon())
        r.push(codes::READ_BMOPF_VALUE_DEFAULTED,
               label + ": inline impedance matrices are absolute, so the descriptive `length` " +
                   collect::number_text(l.length) +
                   " does not scale them; the model keeps the line at unit length");
      // The matrices are totals for the line, and a length other than 1 would scale them a second
      // time.
      l.length = 1.0;
      l.linecode = name;
    } else if (!std::isfinite(l.length)) {
      r.push(codes::READ_BMOPF_VALUE_DEFAULTED,
             label +
                 ": `length` missing or non-finite; impedances derived from this line are "
                 "undefined");
    }
    l.bus_from = text_or_empty(o.get("bus_from"));
    l.bus_to = text_or_empty(o.get("bus_to"));
    l.terminal_map_from = string_list(o.get("terminal_map_from"));
    l.terminal_map_to = string_list(o.get("terminal_map_to"));
    l.i_max = number_list(o.get("i_max"));
    l.s_max = number_list(o.get("s_max"));
    // An inline line has had its matrix keys read, so they are known. On a line with a named code
    // the same keys were not used, and the plain call treats them as unknown.
    l.extras = inline_line ? retain_unknown_keys(o, kKnown, label, r, kLinecodePrefixes)
                           : retain_unknown_keys(o, kKnown, label, r);
    r.tables().lines.push_back(std::move(l));
  }
}

void switch_table(BmopfReader& r, const Value& table) {
  static constexpr std::string_view kKnown[] = {
      "bus_from", "bus_to", "terminal_map_from", "terminal_map_to", "open_switch", "i_max"};
  for (const auto& m : table.as_object()) {
    if (!m.value.is_object()) continue;
    const Value& o = m.value;
    DistSwitch s;
    s.name = m.key;
    s.bus_from = text_or_empty(o.get("bus_from"));
    s.bus_to = text_or_empty(o.get("bus_to"));
    s.terminal_map_from = string_list(o.get("terminal_map_from"));
    s.terminal_map_to = string_list(o.get("terminal_map_to"));
    const Value* open = o.get("open_switch");
    // Open needs a literal true. A missing member, a number or text leaves the switch closed.
    s.open = open && open->is_bool() && open->as_bool();
    s.i_max = number_list(o.get("i_max"));
    s.extras = retain_unknown_keys(o, kKnown, "switch " + m.key, r);
    r.tables().switches.push_back(std::move(s));
  }
}

// ---------------------------------------------------------------------------
// Loads and generators.

void load_table(BmopfReader& r, const Value& table) {
  static constexpr std::string_view kKnown[] = {
      "p_nom",  "q_nom",  "bus",     "configuration", "terminal_map",
      "model",  "v_nom",  "alpha_z", "alpha_i",       "alpha_p",
      "beta_z", "beta_i", "beta_p",  "gamma_p",       "gamma_q"};
  for (const auto& m : table.as_object()) {
    if (!m.value.is_object()) continue;
    const Value& o = m.value;
    const std::string label = "load " + m.key;
    Floats v = list_or_empty(o.get("v_nom"));
    // One coefficient is enough to make the load a ZIP load; the coefficients not stated become
    // empty lists.
    bool zip = false;
    for (auto k : {"alpha_z", "alpha_i", "alpha_p", "beta_z", "beta_i", "beta_p"})
      if (o.get(k)) zip = true;
    const bool exponential = o.get("gamma_p") || o.get("gamma_q");
    std::string model_text = "POWER";
    if (const Value* mt = o.get("model"); mt && mt->is_string())
      model_text = core::text::ascii_upper(mt->as_string());
    DistLoad d;
    // Exactly one branch runs, which is what makes it sound for each of them to move from `v`.
    if (exponential) {
      d.voltage_model = ExponentialModel{std::move(v), list_or_empty(o.get("gamma_p")),
                                         list_or_empty(o.get("gamma_q"))};
    } else if (zip) {
      d.voltage_model = ZipModel{std::move(v),
                                 list_or_empty(o.get("alpha_z")),
                                 list_or_empty(o.get("alpha_i")),
                                 list_or_empty(o.get("alpha_p")),
                                 list_or_empty(o.get("beta_z")),
                                 list_or_empty(o.get("beta_i")),
                                 list_or_empty(o.get("beta_p"))};
    } else if (model_text.find("IMPEDANCE") != std::string::npos) {
      d.voltage_model = ConstantImpedanceModel{std::move(v)};
    } else if (model_text.find("CURRENT") != std::string::npos) {
      d.voltage_model = ConstantCurrentModel{std::move(v)};
    } else {
      d.voltage_model = ConstantPowerModel{std::move(v)};
    }
    d.name = m.key;
    d.bus = text_or_empty(o.get("bus"));
    d.terminal_map = string_list(o.get("terminal_map"));
    d.configuration = configuration(o.get("configuration"), label, r);
    d.p_nom = list_or_empty(o.get("p_nom"));
    d.q_nom = list_or_empty(o.get("q_nom"));
    d.extras = retain_unknown_keys(o, kKnown, label, r);
    r.tables().loads.push_back(std::move(d));
  }
}

void generator_table(BmopfReader& r, const Value& table) {
  static constexpr std::string_view kKnown[] = {
      "p_min", "p_max",         "q_min",       "q_max",
      "s_max", "i_max",         "cost",        "energy_cost_rate",
      "bus",   "configuration", "terminal_map"};
  // A nominal output is derived where the limits leave no freedom. Limits [5, 5] and [5, 5] give
  // [5, 5]; one differing phase, unequal lengths, an empty list or a NaN gives an empty result,
  // since NaN equals nothing.
  auto equal_limits = [](const std::optional<Floats>& lo, const std::optional<Floats>& hi) {
    if (!lo || !hi || lo->empty() || lo->size() != hi->size()) return Floats{};
    for (std::size_t k = 0; k < lo->size(); ++k)
      if (!((*lo)[k] == (*hi)[k])) return Floats{};
    return *lo;
  };
  for (const auto& m : table.as_object()) {
    if (!m.value.is_object()) continue;
    const Value& o = m.value;
    const std::string label = "generator " + m.key;
    DistGenerator g;
    g.name = m.key;
    g.p_min = number_list(o.get("p_min"));
    g.p_max = number_list(o.get("p_max"));
    g.q_min = number_list(o.get("q_min"));
    g.q_max = number_list(o.get("q_max"));
    g.bus = text_or_empty(o.get("bus"));
    g.terminal_map = string_list(o.get("terminal_map"));
    // energy_cost_rate takes precedence, with `cost` as the fallback when it is absent. A single
    // number becomes a list of one.
    const Value* cost = o.get("energy_cost_rate");
    if (!cost) cost = o.get("cost");
    if (cost) g.cost = cost->is_array() ? *number_list(cost) : Floats{number(cost)};
    g.configuration = configuration(o.get("configuration"), label, r);
    g.p_nom = equal_limits(g.p_min, g.p_max);
    g.q_nom = equal_limits(g.q_min, g.q_max);
    g.s_max = number_list(o.get("s_max"));
    g.i_max = number_list(o.get("i_max"));
    g.extras = retain_unknown_keys(o, kKnown, label, r);
    r.tables().generators.push_back(std::move(g));
  }
}

// ---------------------------------------------------------------------------
// Shunts, capacitors and voltage sources.

void shunt_table(BmopfReader& r, const Value& table) {
  static constexpr std::string_view kKnown[] = {"bus", "terminal_map"};
  static constexpr std::string_view kPrefixes[] = {"G", "B"};
  for (const auto& m : table.as_object()) {
    if (!m.value.is_object()) continue;
    const Value& o = m.value;
    const std::string label = "shunt " + m.key;
    const unsigned gn = indexed_dimension(o, "G"), bn = indexed_dimension(o, "B");
    // G and B share one size, the larger of the two. A 3x3 G with a 2x2 B gives 3x3 for both.
    const unsigned n = std::max(gn, bn);
    DistShunt h;
    h.name = m.key;
    // Asked before the matrices are built, since a few keys with high indices could call for a
    // very large allocation. The product starts from a 64-bit 2 and so stays in 64 bits: n = 70000
    // gives 9.8 billion, which would wrap in 32.
    if (!r.take_cells(std::uint64_t{2} * n * n)) {
      r.push(codes::READ_BMOPF_RECORD_DROPPED,
             label + ": its " + std::to_string(n) + "x" + std::to_string(n) +
                 " matrices exceed what this document's size allows to allocate; dropped");
      continue;
    }
    if (gn != bn) {
      auto dim = [](unsigned d) { return std::to_string(d) + "x" + std::to_string(d); };
      r.push(codes::READ_BMOPF_VALUE_DEFAULTED, label + ": G is " + dim(gn) + " but B is " +
                                                    dim(bn) +
                                                    "; the smaller padded with zeros to " + dim(n));
    }
    h.bus = text_or_empty(o.get("bus"));
    h.terminal_map = string_list(o.get("terminal_map"));
    auto g = indexed_matrix(o, "G");
    auto b = indexed_matrix(o, "B");
    // A missing matrix enters as an empty one and comes out as n by n zeros, so the two matrices
    // of a stored shunt have the same size.
    h.g = pad_square_matrix(g ? std::move(*g) : Matrix{}, n);
    h.b = pad_square_matrix(b ? std::move(*b) : Matrix{}, n);
    h.extras = retain_unknown_keys(o, kKnown, label, r, kPrefixes);
    r.tables().shunts.push_back(std::move(h));
  }
}

void capacitor_table(BmopfReader& r, const Value& table) {
  static constexpr std::string_view kKnown[] = {"bus", "terminal_map", "configuration", "q_rated",
                                                "v_nom"};
  for (const auto& m : table.as_object()) {
    if (!m.value.is_object()) continue;
    const Value& o = m.value;
    const std::string label = "capacitor " + m.key;
    // Covers members that are absent. One that is present but no number is found by
    // report_non_numbers, which has both names in its list.
    for (auto f : {"q_rated", "v_nom"})
      if (!o.get(f))
        r.push(codes::READ_BMOPF_VALUE_DEFAULTED,
               label + ": `" + std::string(f) + "` missing; read as NaN");
    DistCapacitor c;
    c.name = m.key;
    c.bus = text_or_empty(o.get("bus"));
    c.terminal_map = string_list(o.get("terminal_map"));
    c.configuration = configuration(o.get("configuration"), label, r);
    c.q_rated = number(o.get("q_rated"));
    c.v_nom = number(o.get("v_nom"));
    c.extras = retain_unknown_keys(o, kKnown, label, r);
    r.tables().capacitors.push_back(std::move(c));
  }
}

// The table may be the completed copy from completed_sources, so fields given under extras are
// read here like the document's own.
void voltage_source_table(BmopfReader& r, const Value& table) {
  static constexpr std::string_view kKnown[] = {"v_magnitude",  "v_angle",          "bus",
                                                "terminal_map", "energy_cost_rate", "cost"};
  for (const auto& m : table.as_object()) {
    if (!m.value.is_object()) continue;
    const Value& o = m.value;
    VoltageSource s;
    s.name = m.key;
    const Value* cost = o.get("energy_cost_rate");
    if (!cost) cost = o.get("cost");
    // `cost` may still be null here when neither member exists; the result is an optional list,
    // unlike the voltage lists below, which are empty when absent.
    s.energy_cost_rate = number_list(cost);
    s.bus = text_or_empty(o.get("bus"));
    s.terminal_map = string_list(o.get("terminal_map"));
    s.v_magnitude = list_or_empty(o.get("v_magnitude"));
    s.v_angle = list_or_empty(o.get("v_angle"));
    s.extras = retain_unknown_keys(o, kKnown, "voltage source " + m.key, r);
    r.tables().sources.push_back(std::move(s));
  }
}

}  // namespace kelvane::dist::format::bmopf
