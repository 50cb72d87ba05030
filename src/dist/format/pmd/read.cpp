// The PMD document entry and the fixed order of its tables.
#include "dist/format/pmd/read.hpp"

#include <set>

#include "core/diagnostic/codes.hpp"
#include "core/json/writer.hpp"
#include "core/text/text.hpp"
#include "dist/model/services.hpp"

namespace kelvane::dist::format::pmd::read {

namespace codes = core::diagnostic::codes;

namespace {

constexpr std::string_view kFormat = "PMD";

DistError malformed(std::string message) {
  return DistError(error::Json{kFormat, std::move(message)});
}

// Terminal names that act as the neutral of a wye-connected element.
void wye_neutral_prepass(PmdReader& reader, const JsonObject& root) {
  // A sorted set, so a name found on many elements is listed once and the list does not depend on
  // the order of the elements.
  std::set<std::string, std::less<>> neutral;
  auto is_wye = [](const JsonObject& e) {
    const Json* c = e.find("configuration");
    return c && c->is_string() && c->as_string() == "WYE";
  };
  for (std::string_view table : {"load", "generator", "voltage_source", "shunt", "solar"}) {
    const Json* t = root.find(table);
    if (!t || !t->is_object()) continue;
    for (const auto& m : t->as_object()) {
      if (!m.value.is_object()) continue;
      const JsonObject& e = m.value.as_object();
      if (!is_wye(e)) continue;
      auto names = terminal_names(e.find("connections"));
      if (names.empty()) continue;
      // A voltage source shows its neutral by a magnitude of exactly zero in last place: `vm`
      // [0.23, 0.23, 0.23, 0] with connections [1, 2, 3, 4] gives "4". Without that zero it adds
      // nothing, whatever its terminal count.
      if (table == "voltage_source") {
        const Json* vm = e.find("vm");
        if (!vm || !vm->is_array() || vm->as_array().empty()) continue;
        const Json& last = vm->as_array().back();
        if (last.is_number() && last.number_f64() == 0.0) neutral.insert(names.back());
      } else if (names.size() == 2 || names.size() == 4) {
        neutral.insert(names.back());
      }
    }
  }
  if (const Json* t = root.find("transformer"); t && t->is_object()) {
    for (const auto& m : t->as_object()) {
      const Json* conf = m.value.get("configuration");
      const Json* conn = m.value.get("connections");
      if (!conf || !conn || !conf->is_array() || !conn->is_array()) continue;
      const auto& cf = conf->as_array();
      const auto& cn = conn->as_array();
      // Each winding pairs its configuration with the connections at the same index, and the
      // shorter array bounds the walk. For ["DELTA", "WYE"] with [[1, 2, 3], [1, 2, 3, 4]] only
      // the second winding counts, giving "4".
      for (std::size_t i = 0; i < std::min(cf.size(), cn.size()); ++i) {
        if (!cf[i].is_string() || cf[i].as_string() != "WYE" || !cn[i].is_array()) continue;
        const std::size_t k = cn[i].as_array().size();
        if (k != 2 && k != 4) continue;
        neutral.insert(terminal_names(&cn[i]).back());
      }
    }
  }
  // With no neutral found the extras get no conventions entry at all, rather than one with an
  // empty list.
  if (neutral.empty()) return;
  Json::Array names;
  names.reserve(neutral.size());
  for (const auto& n : neutral) names.emplace_back(n);
  JsonObject conventions;
  conventions.insert_or_assign("neutral", Json(std::move(names)));
  reader.network->extras.insert_or_assign("bmopf_terminal_conventions",
                                          Json(std::move(conventions)));
}

// Calls `read_one` for the entries of one table in document order. An absent table, or one that is
// not an object, counts as empty, and entries that are not objects are passed over without a
// finding.
template <class F>
void each_element(const JsonObject& root, std::string_view table, F&& read_one) {
  const Json* t = root.find(table);
  if (!t || !t->is_object()) return;
  for (const auto& m : t->as_object())
    if (m.value.is_object()) read_one(m.key, m.value.as_object());
}

// Must name each component table that `read_tables` reads by type: one left out here would be read
// and then kept a second time as untyped objects.
bool is_typed_key(std::string_view key) {
  static constexpr std::string_view kTyped[] = {"bus",    "generator",   "line",           "load",
                                                "name",   "transformer", "voltage_source", "shunt",
                                                "switch", "linecode",    "settings",       "solar"};
  for (auto k : kTyped)
    if (k == key) return true;
  return false;
}

}  // namespace

// Fills the reader's network table by table in a fixed order, whatever order the document has.
// Line codes must come before lines, and the susceptance default after both the settings and the
// lines.
void read_tables(PmdReader& reader, const JsonObject& root) {
  auto& net = *reader.network;
  wye_neutral_prepass(reader, root);
  if (const Json* name = root.find("name"); name && name->is_string()) net.name = name->as_string();
  if (const Json* settings = root.find("settings"); settings && settings->is_object()) {
    if (const Json* f = settings->get("base_frequency"); f && f->is_number()) {
      net.base_frequency = f->number_f64();
      // Set only for a numeric frequency. Otherwise the network keeps the frequency it had, and
      // the flag sends it through the default at the end. The settings object is kept whole either
      // way.
      reader.frequency_stated = true;
    }
    net.extras.insert_or_assign("pmd_settings", *settings);
  }
  for (std::string_view key : {"data_model", "files", "conductor_ids", "per_unit"})
    if (const Json* v = root.find(key)) net.extras.insert_or_assign("pmd_" + std::string(key), *v);

  each_element(root, "bus",
               [&](const std::string& id, const JsonObject& e) { read_bus(reader, id, e); });
  each_element(root, "linecode",
               [&](const std::string& id, const JsonObject& e) { read_linecode(reader, id, e); });
  if (const Json* t = root.find("line"); t && t->is_object()) {
    InlineNames names;
    // Filled from the line codes already read, so this must follow the linecode table. Names are
    // lower-cased: "LC1" and "lc1" take up the same entry. One object serves all lines, not one
    // per line.
    for (const auto& c : net.linecodes) names.taken.insert(core::text::ascii_lower(c.name));
    each_element(root, "line", [&](const std::string& id, const JsonObject& e) {
      read_line(reader, id, e, names);
    });
  }
  each_element(root, "switch",
               [&](const std::string& id, const JsonObject& e) { read_switch(reader, id, e); });
  each_element(root, "load",
               [&](const std::string& id, const JsonObject& e) { read_load(reader, id, e); });
  each_element(root, "generator",
               [&](const std::string& id, const JsonObject& e) { read_generator(reader, id, e); });
  each_element(root, "shunt",
               [&](const std::string& id, const JsonObject& e) { read_shunt(reader, id, e); });
  each_element(root, "voltage_source", [&](const std::string& id, const JsonObject& e) {
    read_voltage_source(reader, id, e);
  });
  each_element(root, "solar",
               [&](const std::string& id, const JsonObject& e) { read_solar(reader, id, e); });
  each_element(root, "transformer", [&](const std::string& id, const JsonObject& e) {
    read_transformer(reader, id, e);
  });

  // Tables with no typed reader are kept: one finding per table, and one untyped object per entry,
  // holding the entry's whole value as compact JSON. Top-level values that are not objects get no
  // finding here.
  for (const auto& m : root) {
    if (is_typed_key(m.key) || !m.value.is_object()) continue;
    reader.findings.push(codes::READ_PMD_RETAINED_SOURCE_ONLY,
                         "ENGINEERING `" + m.key + "` components are not typed; kept untyped");
    for (const auto& e : m.value.as_object()) {
      model::UntypedObject u;
      u.class_name = m.key;
      u.name = e.key;
      u.props.push_back(model::UntypedProperty{std::nullopt, core::json::to_compact(e.value)});
      net.untyped.push_back(std::move(u));
    }
  }
  if (!reader.frequency_stated)
    model::default_line_susceptance(net, "settings.base_frequency", reader.findings);
}

// Syntax, top-level type and data model are checked before a network is built, so a failure
// returns an error and leaves `diagnostics` as it was.
DistResult<model::MulticonductorNetwork> read_document(std::string_view text,
                                                       collect::Findings& diagnostics) {
  auto parsed = core::json::parse_document(text);
  if (!parsed.ok()) return malformed(parsed.error().display());
  if (!parsed->is_object()) return malformed("top level is not an object");
  const JsonObject& root = parsed->as_object();
  // A document without a `data_model`, or with one that is not a string, is read as ENGINEERING.
  // The comparison ignores ASCII case, so "engineering" passes too.
  if (const Json* dm = root.find("data_model"); dm && dm->is_string()) {
    if (!core::text::ascii_ieq(dm->as_string(), "ENGINEERING")) {
      return malformed("`data_model` is `" + dm->as_string() +
                       "`; this reader supports the ENGINEERING model (convert MATHEMATICAL "
                       "output back with PowerModelsDistribution.transform_solution or export "
                       "the ENGINEERING model)");
    }
  }
  model::MulticonductorNetwork network;
  PmdReader reader;
  // The reader writes straight into the local network's tables, so `network` must outlive its use.
  reader.network = &network.tables_mut();
  reader.network->source_format = model::DistSourceFormat::PmdJson;
  reader.cell_allowance = cell_allowance_for(text.size());
  read_tables(reader, root);
  // The reader's findings are appended to what the caller already holds, ahead of those from
  // resolving references. That step needs the tables complete, since an element may name one read
  // later.
  for (auto& f : reader.findings.findings) diagnostics.findings.push_back(std::move(f));
  model::resolve_references(network.tables(), diagnostics);
  return network;
}

}  // namespace kelvane::dist::format::pmd::read
