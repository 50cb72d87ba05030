// The BMOPF JSON writer: a multiconductor network becomes one BMOPF document
// of schema 0.1.0 or 0.2.0 as a JSON value tree (keys in byte order at every
// level). Writing never fails: what the schema cannot carry is defaulted,
// moved to the document extras or dropped, each with a finding, and the tree
// holds no non-finite number.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/json/value.hpp"
#include "dist/emit/lower.hpp"
#include "dist/model/network.hpp"

namespace kelvane::dist::format::bmopf::write {

using Json = core::json::Value;
using JsonObject = core::json::Object;
using JsonArray = core::json::Array;
using Context = emit::BmopfWriteContext;
using core::diagnostic::DetailMap;
using core::diagnostic::DiagnosticInfo;

// The pinned schema documents the writer follows.
inline constexpr std::string_view kSchemaUri010 =
    "https://raw.githubusercontent.com/bmopf/bmopf-schema/main/schema/0.1.0/bmopf.schema.json";
inline constexpr std::string_view kSchemaUri020 =
    "https://raw.githubusercontent.com/bmopf/bmopf-schema/main/schema/0.2.0/bmopf.schema.json";
inline constexpr std::string_view kSchemaId020 = "https://bmopf.org/schema/0.2.0/bmopf.schema.json";
inline constexpr std::string_view kSchemaCommit = "5b0e3c1f9a7d24e86c1b0f3a9d2e7c4b8a6f1e30";
inline constexpr std::string_view kSchemaSha256 =
    "3f1c9a2b7d4e6f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708";
inline constexpr std::string_view kSchemaUpstreamUrl =
    "https://github.com/bmopf/bmopf-schema/blob/5b0e3c1f9a7d24e86c1b0f3a9d2e7c4b8a6f1e30/schema/"
    "0.2.0/bmopf.schema.json";
inline constexpr std::string_view kProducer = "kelvane";
inline constexpr std::string_view kProducerVersion = "0.11.5";
// Largest zero matrix written for an empty stated matrix.
inline constexpr std::size_t kMaxMatrixDimension = 64;

// The dispatch entry.
Json write_document(Context& context, const model::MulticonductorNetwork& network);

// Findings.
void push_finding(Context& context, const DiagnosticInfo& entry, std::string_view target,
                  std::string_view message, DetailMap details = {});
void push_transformer_finding(Context& context, const DiagnosticInfo& entry,
                              std::string_view transformer, std::string_view message,
                              DetailMap details = {});
Json string_array(const std::vector<std::string>& texts);

// Encoders: non-finite numbers become 0 with a finding, or leave the field
// out with a finding where a 0 would state a false limit.
Json number_or_zero(Context& context, double value, std::string_view what);
Json numbers_or_zero(Context& context, const model::Floats& values, std::string_view what);
std::optional<Json> finite_numbers_or_none(Context& context, const model::Floats& values,
                                           std::string_view what);
void write_flat_matrix(Context& context, JsonObject& target, std::string_view name,
                       const model::Matrix& rows, std::string_view owner);
void write_matrix_or_zero(Context& context, JsonObject& target, std::string_view name,
                          const model::Matrix& rows, std::size_t dimension, std::string_view owner);
void note_dropped_extras(Context& context, const model::Extras& extras, std::string_view label);

// An element table gathered in model order and sorted once: a repeated name
// keeps the later element and each replaced one is reported.
struct ElementTable {
  std::string_view kind;
  std::vector<core::json::Member> members;
  Json finish(Context& context);
};
void insert_element(Context& context, ElementTable& table, std::string_view kind,
                    const std::string& name, Json element);

// A voltage source as written: a model source, possibly with the sources
// folded into it.
struct WriterVoltageSource {
  model::VoltageSource source;
  std::vector<std::pair<std::string, model::Extras>> merged_members;
};
std::vector<WriterVoltageSource> merge_phase_sources(const model::MulticonductorNetworkTables& t);

// Tables.
void write_topology_tables(Context& context, const model::MulticonductorNetworkTables& t,
                           JsonObject& document);
void write_injection_tables(Context& context, const model::MulticonductorNetworkTables& t,
                            JsonObject& document);
void write_capacitors(Context& context, const model::MulticonductorNetworkTables& t,
                      JsonObject& document);
// Control profiles and inverter-based resources go into the document for
// schema 0.2.0 and into the document extras for 0.1.0; `target` is that object.
void write_control_profiles(Context& context, const model::MulticonductorNetworkTables& t,
                            JsonObject& target);
void write_ibrs(Context& context, const model::MulticonductorNetworkTables& t, JsonObject& target);
// Untyped objects of the tables BMOPF has but the model does not type, the
// cost fields of each schema version, and the report of untyped objects of
// classes BMOPF does not represent.
void place_untyped(Context& context, const model::MulticonductorNetworkTables& t,
                   JsonObject& document, JsonObject& extras);
void settle_cost_fields(Context& context, JsonObject& document, JsonObject& extras);
void report_unrepresented_classes(Context& context, const model::MulticonductorNetworkTables& t);
JsonObject write_transformers(Context& context, const model::MulticonductorNetworkTables& t);

}  // namespace kelvane::dist::format::bmopf::write
