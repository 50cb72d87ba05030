// The ENGINEERING document: its members, settings, conductor identifiers,
// buses and line codes; the element tables are written by their own files.
#include "dist/format/pmd/write.hpp"

#include <cmath>
#include <map>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/text/text.hpp"
#include "dist/format/dss/extras.hpp"
#include "dist/model/services.hpp"

namespace kelvane::dist::format::pmd::write {

namespace codes = core::diagnostic::codes;
using core::text::ascii_lower;
using core::text::unicode_lower;

namespace {

// Computes the settings block for networks that kept no `pmd_settings`. Voltages go out in kV and
// powers in kW, which is what the two scale factors of 1000 tell the reader, so they must agree
// with the divisions by 1000 made wherever volts and watts are written.
Json settings_object(const model::MulticonductorNetworkTables& t) {
  JsonObject s;
  s.insert_or_assign("base_frequency", number(t.base_frequency));
  s.insert_or_assign("power_scale_factor", Json(1000.0));
  s.insert_or_assign("voltage_scale_factor", Json(1000.0));
  // Only the first source can change the default base. A `basemva` of 100 gives 100 * 1000 =
  // 100000, the same figure used when there is no source or no readable `basemva`.
  double sbase = 100000.0;
  if (!t.sources.empty())
    if (auto mva = extra_number(t.sources.front().extras, "basemva")) sbase = *mva * 1000.0;
  s.insert_or_assign("sbase_default", number(sbase));
  JsonObject vbases;
  for (const auto& src : t.sources) {
    // Counts the energized phases, since `basekv` is divided by the square root of their number:
    // 115 with three positive magnitudes gives 66.4 kV, while with one it stays 115.
    std::size_t n = 0;
    for (double v : src.v_magnitude)
      if (v > 0.0) ++n;
    // A source without a positive magnitude counts as one phase, which keeps the division below
    // from being by zero.
    n = std::max<std::size_t>(n, 1);
    double value;
    if (auto kv = extra_number(src.extras, "basekv")) {
      value = *kv / std::sqrt(static_cast<double>(n));
    } else {
      const double pu = extra_number(src.extras, "pu").value_or(1.0);
      // Without `basekv` the base is the first magnitude with its per-unit setting divided out:
      // 7560 V at `pu` 1.05 gives 7.2 kV.
      value = src.v_magnitude.empty() ? 0.0 / pu : src.v_magnitude.front() / 1000.0 / pu;
    }
    // Keyed like the bus table, so that the base is found under the bus's written name. When two
    // sources share a bus, the later one's value stays.
    vbases.insert_or_assign(unicode_lower(src.bus), number(value));
  }
  s.insert_or_assign("vbases_default", Json(std::move(vbases)));
  return Json(std::move(s));
}

// vm_lb or vm_ub of one bus, or nothing.
std::optional<Json> bus_bound(const model::DistBus& bus, const std::optional<double>& one,
                              const std::optional<model::Floats>& per_phase, const Json* kept,
                              const Json& fill, const std::vector<std::size_t>& phases) {
  // With no bound in the model, a kept document value is returned unchanged, whatever its shape or
  // length.
  if (!one && !per_phase) {
    if (kept) return *kept;
    return std::nullopt;
  }
  Json::Array out;
  // A kept array serves as the base only if it has one entry per terminal; entries of terminals
  // that are not phases, such as a neutral, then survive the overwriting below. Otherwise those
  // entries hold `fill`.
  if (kept && kept->is_array() && kept->as_array().size() == bus.terminals.size()) {
    out = kept->as_array();
  } else {
    out.assign(bus.terminals.size(), fill);
  }
  for (std::size_t k = 0; k < phases.size(); ++k) {
    // `phases` holds positions in the terminal list, while `per_phase` is indexed by phase order.
    // With phases at positions 1 and 2 and bounds 7000 and 7100, entry 1 becomes 7.0 and entry 2
    // becomes 7.1.
    const std::size_t t = phases[k];
    if (t >= out.size()) continue;
    double value;
    if (one) {
      value = *one;
    } else if (k < per_phase->size()) {
      value = (*per_phase)[k];
    } else {
      // A per-phase list shorter than the phases leaves the remaining entries at their kept or
      // fill value.
      continue;
    }
    out[t] = number(value / 1000.0);
  }
  return Json(std::move(out));
}

// Builds one entry of the bus table. Whatever the ENGINEERING bus cannot hold is pushed as a
// finding here, so the caller has only to store the result.
Json bus_object(PmdWriter& writer, const model::MulticonductorNetworkTables& t,
                const model::DistBus& bus) {
  const std::string label = "bus " + bus.id;
  JsonObject o;
  o.insert_or_assign("terminals", int_list_to_json(terminal_numbers(writer, bus.terminals, label)));
  o.insert_or_assign("grounded", int_list_to_json(terminal_numbers(writer, bus.grounded, label)));
  for (std::string_view key : {"rg", "xg"}) {
    if (const Json* v = bus.extras.find(key)) {
      o.insert_or_assign(std::string(key), *v);
    } else {
      // The grounding lists run parallel to `grounded`, so the default is one zero ohm entry per
      // grounded terminal, not one per bus.
      o.insert_or_assign(std::string(key), Json(Json::Array(bus.grounded.size(), Json(0.0))));
    }
  }
  o.insert_or_assign("status", status_value(bus.extras));
  // The `x` and `y` extras are consulted only when the model has no location of its own. A
  // modelled location is written only from a geographic space, because planar coordinates would be
  // read as degrees.
  if (!bus.location) {
    if (auto x = extra_number(bus.extras, "x")) o.insert_or_assign("lon", number(*x));
    if (auto y = extra_number(bus.extras, "y")) o.insert_or_assign("lat", number(*y));
  } else if (!t.geo || !std::holds_alternative<core::geo::GeographicSpace>(t.geo->space)) {
    writer.findings.push(codes::EMIT_PMD_FIELD_DROPPED,
                         label +
                             ": non-geographic or undeclared location is not emitted to PMD "
                             "lon/lat");
  } else if (!std::isfinite(bus.location->x) || !std::isfinite(bus.location->y)) {
    writer.findings.push(codes::EMIT_PMD_FIELD_DROPPED,
                         label + ": nonfinite location is not emitted to PMD JSON");
  } else {
    o.insert_or_assign("lon", Json(bus.location->x));
    o.insert_or_assign("lat", Json(bus.location->y));
  }
  const auto phases = model::bus_terminal_roles(bus, t.extras.find("bmopf_terminal_conventions"));
  // `bounds` is dereferenced without a check, so each bus must carry a bounds object even when
  // none of its members is set.
  const model::DistBusBounds& rare = *bus.bounds;
  // A missing lower bound is filled with 0.0 and a missing upper bound with an empty Json value,
  // so an unbounded terminal is never given an upper limit of zero.
  if (auto lb = bus_bound(bus, bus.v_min, rare.v_min_phase, bus.extras.find("pmd_vm_lb"), Json(0.0),
                          phases))
    o.insert_or_assign("vm_lb", std::move(*lb));
  if (auto ub =
          bus_bound(bus, bus.v_max, rare.v_max_phase, bus.extras.find("pmd_vm_ub"), Json(), phases))
    o.insert_or_assign("vm_ub", std::move(*ub));
  struct Kind {
    std::string_view name;
    bool held;
  };
  for (const Kind& k :
       {Kind{"vpn_min", rare.vpn_min.has_value()}, Kind{"vpn_max", rare.vpn_max.has_value()},
        Kind{"vpp_min", rare.vpp_min.has_value()}, Kind{"vpp_max", rare.vpp_max.has_value()},
        Kind{"vpos_min", rare.vpos_min.has_value()}, Kind{"vpos_max", rare.vpos_max.has_value()},
        Kind{"vneg_max", rare.vneg_max.has_value()}, Kind{"vzero_max", rare.vzero_max.has_value()},
        Kind{"vn_max", rare.vn_max.has_value()}}) {
    if (k.held)
      writer.findings.push(
          codes::EMIT_PMD_FIELD_DROPPED,
          label + ": `" + std::string(k.name) + "` volt bounds have no ENGINEERING field; dropped");
  }
  return Json(std::move(o));
}

// Only a boolean true counts; a text or a number under the key leaves the line on its line code
// reference.
bool is_inline_flag(const model::Extras& extras) {
  const Json* v = extras.find("pmd_inline");
  return v && v->is_bool() && v->as_bool();
}

}  // namespace

// Assembles the document around one `doc` object that the element writers add their tables to. The
// calls also fix the order in which findings reach the user, so moving one reorders the
// diagnostics.
Json write_engineering(PmdWriter& writer, const model::MulticonductorNetwork& network) {
  const auto& t = network.tables();
  JsonObject doc;
  doc.insert_or_assign("data_model", Json("ENGINEERING"));
  doc.insert_or_assign("name", Json(t.name ? unicode_lower(*t.name) : std::string()));
  if (const Json* files = t.extras.find("pmd_files")) {
    doc.insert_or_assign("files", *files);
  } else {
    doc.insert_or_assign("files", Json(Json::Array{}));
  }
  if (const Json* settings = t.extras.find("pmd_settings")) {
    doc.insert_or_assign("settings", *settings);
  } else {
    doc.insert_or_assign("settings", settings_object(t));
  }

  // Conductor identifiers 1..K.
  bool any = false;
  // Starts at the lowest value so that the first identifier seen replaces it, even a negative one;
  // `any` records whether there was one at all.
  std::int64_t m = std::numeric_limits<std::int64_t>::min();
  for (const auto& bus : t.buses)
    for (const auto& name : bus.terminals)
      if (auto v = numeric_terminal(name)) {
        any = true;
        m = std::max(m, *v);
      }
  for (const auto& [name, v] : writer.terminal_numbers) {
    any = true;
    m = std::max(m, v);
  }
  if (!any) m = 4;
  const std::int64_t max = static_cast<std::int64_t>(kMaxConductorCount);
  // The list runs to at least 4 and at most 64: a highest terminal of 3 gives 1 to 4, and one of
  // 70 gives 1 to 64 with a finding.
  const std::int64_t k = m < 4 ? 4 : m > max ? max : m;
  if (m > max)
    writer.findings.push(
        codes::EMIT_PMD_VALUE_CLAMPED,
        "terminal " + core::num::i64_text(m) + " exceeds the supported maximum conductor id of " +
            core::num::i64_text(max) + "; conductor_ids enumerated to " + core::num::i64_text(max));
  {
    Json::Array ids;
    for (std::int64_t i = 1; i <= k; ++i) ids.emplace_back(i);
    doc.insert_or_assign("conductor_ids", Json(std::move(ids)));
  }

  for (const std::string& note : format::dss::dss_unapplied_edit_notes(t))
    writer.findings.push(codes::EMIT_PMD_RECORD_DROPPED, note);
  ElementTable buses;
  for (const auto& bus : t.buses)
    buses.put(writer, unicode_lower(bus.id), "bus " + bus.id, bus_object(writer, t, bus));
  doc.insert_or_assign("bus", buses.take());

  // Line codes every referring line states inline are written on the lines.
  std::map<std::string, bool, std::less<>> all_inline;
  for (const auto& line : t.lines) {
    // Each referenced code starts as inline and a single referring line without the flag clears it
    // for good. A code that no line refers to never enters the map and is therefore written to the
    // table.
    auto [it, fresh] = all_inline.try_emplace(ascii_lower(line.linecode), true);
    if (!is_inline_flag(line.extras)) it->second = false;
  }
  ElementTable linecodes;
  for (const auto& lc : t.linecodes) {
    auto it = all_inline.find(ascii_lower(lc.name));
    if (it != all_inline.end() && it->second) continue;
    JsonObject o;
    linecode_matrices(o, lc, t.base_frequency);
    if (lc.i_max) o.insert_or_assign("cm_ub", float_list(*lc.i_max));
    if (lc.s_max) o.insert_or_assign("sm_ub", float_list(*lc.s_max));
    if (lc.source)
      writer.findings.push(
          codes::EMIT_PMD_FIELD_DROPPED,
          "linecode " + lc.name + ": matrix provenance `source` has no ENGINEERING field; dropped");
    linecodes.put(writer, unicode_lower(lc.name), "linecode " + lc.name, Json(std::move(o)));
  }
  if (!linecodes.empty()) doc.insert_or_assign("linecode", linecodes.take());

  write_lines_switches(writer, network, doc);
  write_bus_elements(writer, network, doc);
  write_transformers(writer, network, doc);

  for (const auto& u : t.untyped)
    writer.findings.push(codes::EMIT_PMD_RECORD_DROPPED,
                         u.class_name + " " + u.name +
                             ": class is not converted to ENGINEERING; dropped from the output");
  // Runs last, since it counts only what the writers above passed over without a finding of their
  // own.
  report_unwritten_values(writer, t);
  return Json(std::move(doc));
}

}  // namespace kelvane::dist::format::pmd::write
