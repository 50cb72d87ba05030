// The entry of the BMOPF reader: parse, document-wide checks, element
// tables, geographic side data, references.
#include <set>
#include <string>

#include "core/diagnostic/codes.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "dist/format/bmopf/reader.hpp"
#include "dist/model/services.hpp"

namespace kelvane::dist::format::bmopf {

namespace codes = core::diagnostic::codes;

// Order matters: the explicit version segments are tested before the bare names, so a URI holding
// both "bmopf-report" and "/0.2.0/" gives V020, while "bmopf-report" without a version segment
// gives V010. The slashes are part of the match, so "v0.2.0" is not taken as a version.
BmopfSchemaVersion schema_version_from_uri(std::string_view uri) {
  if (uri.find("/0.1.0/") != std::string_view::npos) return BmopfSchemaVersion::V010;
  if (uri.find("/0.2.0/") != std::string_view::npos) return BmopfSchemaVersion::V020;
  if (uri.find("bmopf-report") != std::string_view::npos) return BmopfSchemaVersion::V010;
  if (uri.find("draft_bmopf_schema") != std::string_view::npos) return BmopfSchemaVersion::V010;
  return BmopfSchemaVersion::Unknown;
}

namespace {

// Adds at most one finding: a version that disagrees with a recognized URI, a missing URI, or an
// unrecognized one. None of them stops the read.
void check_schema(const Value& doc, collect::Findings& findings) {
  const Value* meta = doc.get("meta");
  const Value* schema = meta ? meta->get("$schema") : nullptr;
  // A `$schema` that is not a string is treated as missing from here on.
  if (schema && !schema->is_string()) schema = nullptr;
  const BmopfSchemaVersion u =
      schema ? schema_version_from_uri(schema->as_string()) : BmopfSchemaVersion::Unknown;
  // A known version can only come from a string found through `meta`, so `meta` is not null inside
  // this branch. A missing `schema_version` is accepted; one that is present must be a string
  // equal to the version text, so the number 0.2 counts as a disagreement.
  if (u != BmopfSchemaVersion::Unknown) {
    const Value* stated = meta->get("schema_version");
    if (stated && !(stated->is_string() && stated->as_string() == version_text(u))) {
      findings.push(codes::READ_BMOPF_SCHEMA_MISMATCH,
                    "meta.schema_version " + core::json::to_compact(*stated) +
                        " disagrees with the " + std::string(version_text(u)) + " schema URI");
    }
    return;
  }
  if (!schema) {
    findings.push(codes::READ_BMOPF_SCHEMA_ABSENT,
                  "the document states no `meta.$schema`, so the BMOPF schema version it was "
                  "written against is unknown; both 0.1.0 and 0.2.0 are accepted");
  } else {
    findings.push(codes::READ_BMOPF_SCHEMA_UNKNOWN,
                  "`meta.$schema` is `" + schema->as_string() +
                      "`, which names no known BMOPF schema version; both 0.1.0 and 0.2.0 are "
                      "accepted");
  }
}

void check_conventions(const Value& doc, collect::Findings& findings) {
  const Value* tc = doc.get("terminal_conventions");
  if (!tc || !tc->is_object()) return;
  // One set serves all three roles, so it catches a repeat inside a list and a name shared between
  // lists. The later role gets the finding: with phase ["1", "2"] and neutral ["2"], it is
  // reported on `terminal_conventions.neutral`.
  std::set<std::string_view, std::less<>> seen;
  for (std::string_view role : {"phase", "neutral", "earth"}) {
    for (auto name : string_elements(tc->get(role)))
      if (!seen.insert(name).second)
        report_semantic_invalid(findings, "terminal_conventions." + std::string(role),
                                "role lists must be unique and disjoint");
  }
}

void check_buses(const Value& doc, collect::Findings& findings) {
  const Value* buses = doc.get("bus");
  if (!buses || !buses->is_object()) return;
  const ConductorRoles roles(doc.get("terminal_conventions"));
  for (const auto& m : buses->as_object()) {
    const std::string path = "bus." + m.key;
    const Value& b = m.value;
    const auto names = string_elements(b.get("terminal_names"));
    std::set<std::string_view, std::less<>> unique;
    // Collects the three faults into one flag, so a bus gets a single finding for its names
    // however many are repeated. An empty list fails before the loop starts.
    bool ok = !names.empty();
    for (auto n : names)
      if (n == "g" || !unique.insert(n).second) ok = false;
    if (!ok)
      report_semantic_invalid(findings, path,
                              "terminal_names must be nonempty, unique and exclude implicit "
                              "ground g");
    std::set<std::string_view, std::less<>> all(names.begin(), names.end());
    for (auto g : string_elements(b.get("perfectly_grounded_terminals")))
      if (!all.count(g))
        report_semantic_invalid(findings, path,
                                "a perfectly grounded terminal is absent from terminal_names");
    if (!b.is_object()) continue;
    const std::size_t n = roles.count(names);
    // Number of unordered pairs among n conductors, the length expected of the `vpp` arrays: n = 3
    // gives 3, n = 4 gives 6, and n = 0 or 1 gives 0.
    const std::size_t pp = n == 0 ? 0 : n * (n - 1) / 2;
    for (auto k : {"v_min", "v_max", "vpn_min", "vpn_max"}) {
      const std::size_t allowed[] = {n};
      check_array_length(findings, b, k, allowed, path);
    }
    for (auto k : {"vpp_min", "vpp_max"}) {
      const std::size_t allowed[] = {pp};
      check_array_length(findings, b, k, allowed, path);
    }
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {"v_min", "v_max"}, {"vpn_min", "vpn_max"}, {"vpp_min", "vpp_max"}};
    for (auto [lo_key, hi_key] : pairs) {
      const Value* lo = b.get(lo_key);
      const Value* hi = b.get(hi_key);
      if (!lo || !hi || !lo->is_array() || !hi->is_array()) continue;
      const auto& a = lo->as_array();
      const auto& c = hi->as_array();
      // Compares position by position over the shorter array, because lengths may still differ
      // here: the length checks above report and carry on. Equal bounds pass. With v_min [0.9,
      // 1.1] and v_max [1.1, 1.0], index 1 triggers the finding, and the break limits it to one
      // per pair of keys.
      for (std::size_t k = 0; k < a.size() && k < c.size(); ++k)
        if (a[k].is_number() && c[k].is_number() && a[k].number_f64() > c[k].number_f64()) {
          report_semantic_invalid(findings, path, "a minimum voltage exceeds its maximum");
          break;
        }
    }
  }
}

}  // namespace

// Fails only when the text does not parse or the top level is not an object. Other problems seen
// here go to `findings`, and the caller still receives a network.
DistResult<model::MulticonductorNetwork> read_document(std::string_view text,
                                                       collect::Findings& findings) {
  auto parsed = core::json::parse_document(text);
  if (!parsed.ok()) return DistError(error::Json{"BMOPF", parsed.error().display()});
  const Value& doc = *parsed;
  if (!doc.is_object()) return DistError(error::Json{"BMOPF", "top level is not an object"});

  model::MulticonductorNetworkTables start;
  start.source_format = model::DistSourceFormat::BmopfJson;
  model::MulticonductorNetwork network(std::move(start));

  std::string path;
  // These checks work on the raw JSON before tables are built, so their findings come ahead of
  // those the element reader adds.
  report_non_numbers(doc, path, findings);
  check_schema(doc, findings);
  check_conventions(doc, findings);
  check_buses(doc, findings);
  for (const auto& m : doc.as_object()) {
    // `bus`, `meta` and `terminal_conventions` have had their own checks above; `extras` is left
    // out of the semantic checks.
    if (m.key == "bus" || m.key == "meta" || m.key == "extras" || m.key == "terminal_conventions")
      continue;
    validate_semantics(doc, m.value, m.key, findings);
  }

  BmopfReader reader;
  // The reader collects into its own findings with no position set; they are appended to the
  // caller's list once the tables are read.
  reader.findings.position = std::nullopt;
  reader.network = std::move(network);
  // The matrix allowance is derived from the length of the input text and has to be set before
  // read_element_tables runs.
  reader.matrix_cells_left = matrix_cell_budget(text.size());
  read_element_tables(reader, doc);
  for (auto& f : reader.findings.findings) findings.findings.push_back(std::move(f));
  // The network was moved into the reader, so it must be moved back before the two steps below.
  // They need the filled tables: the geographic step indexes the network's elements.
  network = std::move(reader.network);

  apply_geo_side_data(doc, network, findings);
  model::resolve_references(network.tables(), findings);
  return network;
}

}  // namespace kelvane::dist::format::bmopf
