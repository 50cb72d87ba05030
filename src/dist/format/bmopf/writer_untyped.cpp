/*
 * Turns the rows of `t.untyped` into JSON entries of the output document or its extras, and pushes
 * a finding for what is dropped, replaced or moved. place_untyped and report_unrepresented_classes
 * split the rows by the same two predicates, so a class skipped by the first is reported by the
 * second. settle_cost_fields works on the tables already in the document; place_untyped can put
 * `ibr` entries there, so they must be placed before the cost fields are settled.
 */
#include <algorithm>
#include <set>
#include <string>

#include "core/diagnostic/codes.hpp"
#include "core/json/reader.hpp"
#include "dist/format/bmopf/writer.hpp"

namespace kelvane::dist::format::bmopf::write {

namespace codes = core::diagnostic::codes;
using namespace model;

namespace {

// Matched whole and case-sensitively. A class that is neither listed here nor prefixed with
// `transformer.` ends up in report_unrepresented_classes.
constexpr std::string_view kPassthrough[] = {"ibr",         "dc_bus",       "dc_load",
                                             "dc_branch",   "dc_source",    "capacitor",
                                             "time_series", "dc_grounding", "control_profile"};
constexpr std::string_view kTransformerPrefix = "transformer.";

bool is_passthrough(std::string_view c) {
  return std::find(std::begin(kPassthrough), std::end(kPassthrough), c) != std::end(kPassthrough);
}
bool is_transformer_passthrough(std::string_view c) {
  return c.starts_with(kTransformerPrefix);
}

// A failed parse is not an error in itself. A record held in one nameless value is then dropped,
// while a named property falls back to its raw text: `12.5` becomes a number, `abc` a string.
std::optional<Json> read_json(std::string_view text) {
  auto v = core::json::parse_document(text);
  if (!v.ok()) return std::nullopt;
  return std::move(*v);
}

// An existing value is returned whatever its type, so callers test is_object before as_object.
Json& object_slot(JsonObject& in, std::string_view key) {
  Json* v = in.find(key);
  if (!v) v = &in.insert_or_assign(std::string(key), Json(JsonObject{}));
  return *v;
}

}  // namespace

void place_untyped(Context& context, const MulticonductorNetworkTables& t, JsonObject& document,
                   JsonObject& extras) {
  const bool v020 = context.schema_version != 0;
  // With schema version 0 every listed class goes to extras; with any other version only
  // `capacitor` does, and the rest go to the document.
  auto staged = [&](std::string_view c) {
    return is_passthrough(c) && (!v020 || c == "capacitor");
  };
  // A set, so a bad extras slot is replaced and reported once per class, however many rows share
  // that class.
  std::set<std::string, std::less<>> classes;
  for (const auto& u : t.untyped)
    if (staged(u.class_name)) classes.insert(u.class_name);
  for (const auto& c : classes) {
    Json* v = extras.find(c);
    if (v && !v->is_object()) {
      context.findings.push(codes::EMIT_BMOPF_VALUE_SUBSTITUTED,
                            "extras `" + c +
                                "`: the source value is not a table; replaced by the top-level `" +
                                c + "` objects");
      *v = Json(JsonObject{});
    }
  }
  for (const auto& u : t.untyped) {
    const std::string& c = u.class_name;
    if (!is_passthrough(c) && !is_transformer_passthrough(c)) continue;
    const std::string id = c + " " + u.name;
    std::optional<Json> value;
    std::vector<const UntypedProperty*> unnamed;
    // A lone nameless property holds the whole record as JSON text, so its parsed value becomes
    // the entry as it is.
    if (u.props.size() == 1 && !u.props[0].name) {
      value = read_json(u.props[0].value);
    } else {
      JsonObject o;
      for (const auto& p : u.props) {
        if (!p.name) {
          unnamed.push_back(&p);
          continue;
        }
        auto v = read_json(p.value);
        o.insert_or_assign(*p.name, v ? std::move(*v) : Json(p.value));
      }
      // With no named property `value` stays empty, so the row is dropped below instead of being
      // written as an empty object.
      bool named = std::any_of(u.props.begin(), u.props.end(),
                               [](const auto& p) { return p.name.has_value(); });
      if (named) value = Json(std::move(o));
    }
    if (!value) {
      context.findings.push(codes::EMIT_BMOPF_RECORD_DROPPED,
                            id + ": the untyped BMOPF object carries no field this writer can "
                                 "place; dropped from the output");
      continue;
    }
    for (const auto* p : unnamed)
      push_finding(
          context, codes::EMIT_BMOPF_FIELD_DROPPED, id,
          id + ": the value `" + p->value +
              "` has no field name; dropped from the output, the named fields beside it are kept");
    Json* slot = nullptr;
    std::string label;
    if (is_transformer_passthrough(c)) {
      // Class `transformer.x` gives `rest` = `x`, so the row lands in document.transformer.x under
      // its own name.
      std::string rest = c.substr(kTransformerPrefix.size());
      Json& tr = object_slot(document, "transformer");
      if (!tr.is_object()) continue;
      slot = &object_slot(tr.as_object(), rest);
      label = c;
    } else if (staged(c)) {
      slot = &object_slot(extras, c);
      label = "extras." + c;
    } else {
      slot = &object_slot(document, c);
      label = c;
    }
    if (!slot->is_object()) {
      context.findings.push(
          codes::EMIT_BMOPF_RECORD_DROPPED,
          id + ": the `" + label + "` slot is not a table; dropped from the output");
      continue;
    }
    JsonObject& table = slot->as_object();
    // Rows placed earlier in this loop are found too, so of two rows with the same class and name
    // the later one stays.
    if (table.find(u.name))
      context.findings.push(
          codes::EMIT_BMOPF_VALUE_SUBSTITUTED,
          id + ": the source `" + label +
              "` carried an entry of the same name; the top-level object replaced it");
    table.insert_or_assign(u.name, std::move(*value));
  }
}

// For a nonzero schema version `cost` is renamed to `energy_cost_rate` inside the document. For
// version 0 both fields of voltage sources move to extras, and the other two tables stay as they
// are.
void settle_cost_fields(Context& context, JsonObject& document, JsonObject& extras) {
  const bool v020 = context.schema_version != 0;
  for (std::string_view name : {"generator", "ibr", "voltage_source"}) {
    Json* table = document.find(name);
    if (!table || !table->is_object()) continue;
    for (auto& entry : table->as_object()) {
      if (!entry.value.is_object()) continue;
      JsonObject& e = entry.value.as_object();
      if (v020) {
        if (Json* cost = e.find("cost")) {
          // The value is taken out before the erase, which would destroy what `cost` points to.
          Json moved = std::move(*cost);
          e.erase("cost");
          // A rate already present wins: cost 5 beside energy_cost_rate 7 leaves only the 7.
          if (!e.find("energy_cost_rate")) e.insert_or_assign("energy_cost_rate", std::move(moved));
        }
        continue;
      }
      if (name != "voltage_source") continue;
      for (std::string_view key : {"cost", "energy_cost_rate"}) {
        Json* v = e.find(key);
        if (!v) continue;
        Json moved = std::move(*v);
        e.erase(key);
        // Created only once a field has to move, so voltage sources without cost fields add
        // nothing to extras.
        Json& vs = object_slot(extras, "voltage_source");
        if (!vs.is_object()) {
          context.findings.push(codes::EMIT_BMOPF_FIELD_DROPPED,
                                "voltage-source extension is not an object");
          continue;
        }
        Json& rec = object_slot(vs.as_object(), entry.key);
        if (!rec.is_object()) {
          context.findings.push(codes::EMIT_BMOPF_FIELD_DROPPED,
                                "voltage-source extension record is not an object");
          continue;
        }
        rec.as_object().insert_or_assign(std::string(key), std::move(moved));
        context.findings.push(codes::EMIT_BMOPF_RETAINED_SOURCE_ONLY,
                              "voltage source " + entry.key + ": " + std::string(key) +
                                  " retained in extras.voltage_source for BMOPF 0.1.0");
      }
    }
  }
}

void report_unrepresented_classes(Context& context, const MulticonductorNetworkTables& t) {
  for (const auto& u : t.untyped) {
    const std::string& c = u.class_name;
    if (is_passthrough(c) || is_transformer_passthrough(c)) continue;
    const std::string id = c + " " + u.name;
    const std::string message = id + ": class is not represented in BMOPF; dropped from the output";
    // These two classes have codes of their own and carry class and name as details; the others
    // share the general dropped-record code.
    if (c == "autotrans" || c == "regcontrol") {
      DetailMap d;
      d.emplace("class", Json(c));
      d.emplace("name", Json(u.name));
      push_finding(context,
                   c == "autotrans" ? codes::EMIT_BMOPF_AUTOTRANSFORMER_DROPPED
                                    : codes::EMIT_BMOPF_REGCONTROL_DROPPED,
                   id, message, std::move(d));
    } else {
      context.findings.push(codes::EMIT_BMOPF_RECORD_DROPPED, message);
    }
  }
}

}  // namespace kelvane::dist::format::bmopf::write
