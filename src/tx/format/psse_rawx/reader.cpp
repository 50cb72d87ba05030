#include "tx/format/psse_rawx/reader.hpp"

#include <algorithm>
#include <array>

#include "core/diagnostic/codes.hpp"
#include "core/json/json.hpp"
#include "tx/format/psse/numbers.hpp"
#include "tx/format/psse/reader.hpp"
#include "tx/format/psse/try.hpp"
#include "tx/format/psse_rawx/layout.hpp"
#include "tx/format/psse_rawx/substations.hpp"
#include "tx/format/psse_rawx/tables.hpp"
#include "tx/network/identity.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::tx::format::psse_rawx {

namespace codes = core::diagnostic::codes;
namespace net = tx::network;

namespace {

constexpr std::string_view kRetainedSame = "; retained only in the same format source";

struct Caseid {
  const Value::Array* row = nullptr;
  std::unordered_map<std::string, std::size_t> index;
  const Value* cell(std::string_view field) const {
    auto it = index.find(std::string(field));
    if (it == index.end() || it->second >= row->size()) return nullptr;
    const Value* v = &(*row)[it->second];
    return v->is_null() ? nullptr : v;
  }
};

TxResult<Caseid> read_caseid(const Value& network, collect::FindingCollector& collector) {
  const Value* caseid = network.get("caseid");
  if (!caseid) return rawx_error("RAWX network has no `caseid` parameter set");
  if (!caseid->is_object()) return rawx_error("RAWX `caseid` parameter set must be an object");
  const Value* fields = caseid->get("fields");
  if (!fields) return rawx_error("RAWX caseid has no fields array");
  if (!fields->is_array()) return rawx_error("RAWX caseid fields must be an array");
  const Value* data = caseid->get("data");
  if (!data || !data->is_array()) return rawx_error("RAWX caseid has no data array");
  const auto& names = fields->as_array();
  if (data->as_array().size() != names.size())
    return rawx_error("RAWX caseid has " + std::to_string(data->as_array().size()) +
                      " values for " + std::to_string(names.size()) + " fields");
  Caseid c;
  c.row = &data->as_array();
  std::vector<std::string> unknown;
  static constexpr std::array<std::string_view, 8> kKnown{"ic",     "sbase",  "rev",    "xfrrat",
                                                          "nxfrat", "basfrq", "title1", "title2"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!names[i].is_string())
      return rawx_error("RAWX caseid field " + std::to_string(i) + " is not a string");
    std::string name = ascii_lower(names[i].as_string());
    if (std::find(kKnown.begin(), kKnown.end(), name) == kKnown.end()) unknown.push_back(name);
    if (!c.index.emplace(name, i).second)
      return rawx_error("RAWX caseid repeats field `" + name + "`");
  }
  const auto join = [](const std::vector<std::string>& list) {
    std::string s;
    for (const auto& n : list) {
      if (!s.empty()) s += ", ";
      s += n;
    }
    return s;
  };
  if (!unknown.empty()) {
    std::sort(unknown.begin(), unknown.end());
    collect::push_finding(collector, codes::READ_PSSE_FIELD_DROPPED,
                          "PSS/E RAWX `caseid` fields " + join(unknown) + " are not modeled" +
                              std::string(kRetainedSame));
  }
  std::vector<std::string> members;
  for (const auto& m : caseid->as_object())
    if (m.key != "fields" && m.key != "data") members.push_back(m.key);
  if (!members.empty())
    collect::push_finding(collector, codes::READ_PSSE_FIELD_DROPPED,
                          "PSS/E RAWX `caseid` object members " + join(members) +
                              " are not modeled" + std::string(kRetainedSame));
  return c;
}

struct Renderer {
  const Value& network;
  collect::FindingCollector& collector;
  std::string& text;
  std::size_t substitutions = 0;

  std::optional<TxError> line_table(const LineTable& layout) {
    KV_TRY(table, read_table_rows(network, layout.name));
    if (!table) return std::nullopt;
    report_unmodeled_fields(*table, layout.fields, collector);
    const LinePlan plan = plan_line(*table, layout.fields, layout.string_fields);
    for (std::size_t r = 0; r < table->size(); ++r) KV_CHECK(append(*table, table->row(r), plan));
    return std::nullopt;
  }

  std::optional<TxError> append(const RawxTable& table, const Value::Array& row,
                                const LinePlan& plan) {
    KV_CHECK(append_line(text, table, row, plan, substitutions));
    text += '\n';
    return std::nullopt;
  }

  std::optional<TxError> transformers() {
    KV_TRY(table, read_table_rows(network, "transformer"));
    if (!table) return std::nullopt;
    report_unmodeled_fields(*table, transformer_fields(), collector);
    const FieldList none;
    const LinePlan line1 = plan_line(*table, transformer_line1(), kTransformerStrings),
                   line2 = plan_line(*table, transformer_line2(), none),
                   w1 = plan_line(*table, winding_fields(1), none),
                   w2 = plan_line(*table, winding_fields(2), none),
                   w3 = plan_line(*table, winding_fields(3), none);
    const Column kbus_at = column_of(*table, "kbus");
    for (std::size_t r = 0; r < table->size(); ++r) {
      const auto& row = table->row(r);
      KV_CHECK(append(*table, row, line1));
      KV_CHECK(append(*table, row, line2));
      KV_CHECK(append(*table, row, w1));
      KV_CHECK(append(*table, row, w2));
      KV_TRY(kbus, integer_field(cell_at(row, kbus_at), "transformer.kbus", true, 0));
      if (kbus != 0) KV_CHECK(append(*table, row, w3));
    }
    return std::nullopt;
  }

  std::optional<TxError> two_terminal_dc() {
    KV_TRY(table, read_table_rows(network, "twotermdc"));
    if (!table) return std::nullopt;
    report_unmodeled_fields(*table, dc_fields(), collector);
    const LinePlan line1 = plan_line(*table, dc_line1(), kDcLine1Strings),
                   rectifier = plan_line(*table, dc_rectifier(), kDcRectifierStrings),
                   inverter = plan_line(*table, dc_inverter(), kDcInverterStrings);
    for (std::size_t r = 0; r < table->size(); ++r) {
      const auto& row = table->row(r);
      KV_CHECK(append(*table, row, line1));
      KV_CHECK(append(*table, row, rectifier));
      KV_CHECK(append(*table, row, inverter));
    }
    return std::nullopt;
  }
};

struct UnmodeledSection {
  std::string_view table;
  std::string_view description;
};

constexpr UnmodeledSection kUnmodeledSections[] = {
    {"vscdc", "voltage source converter DC lines"},
    {"impcor", "transformer impedance correction tables"},
    {"ntermdc", "multi-terminal DC lines"},
    {"ntermdcconv", "multi-terminal DC converters"},
    {"ntermdcbus", "multi-terminal DC buses"},
    {"ntermdclink", "multi-terminal DC links"},
    {"msline", "multi-section line groups"},
    {"zone", "zones"},
    {"iatransfer", "interarea transfers"},
    {"owner", "owners"},
    {"facts", "FACTS devices"},
    {"gne", "GNE devices"},
    {"indmach", "induction machines"},
};

// Tables read here and by the later passes.
constexpr std::string_view kReadTables[] = {
    "caseid",    "bus",     "load",   "fixshunt", "generator", "acline", "transformer", "area",
    "twotermdc", "swshunt", "sysswd", "sub",      "subnode",   "subswd", "subterm"};

std::optional<TxError> note_unmodeled_sections(const Value& network,
                                               collect::FindingCollector& collector) {
  for (const auto& s : kUnmodeledSections) {
    KV_TRY(table, read_table_rows(network, s.table));
    if (!table || table->size() == 0) continue;
    collect::push_finding(collector, codes::READ_PSSE_SECTION_UNSUPPORTED,
                          "PSS/E RAWX `" + std::string(s.table) + "` table contains " +
                              std::to_string(table->size()) + " " + std::string(s.description) +
                              " record(s); retained only in a same format source echo");
  }
  return std::nullopt;
}

bool empty_member(const Value& v) {
  switch (v.kind()) {
    case core::json::Kind::Null:
      return true;
    case core::json::Kind::Bool:
      return !v.as_bool();
    case core::json::Kind::String:
      return v.as_string().empty();
    case core::json::Kind::Array:
      return v.as_array().empty();
    case core::json::Kind::Object: {
      if (v.as_object().empty()) return true;
      const Value* data = v.get("data");
      return data && data->is_array() && data->as_array().empty();
    }
    default:
      return false;
  }
}

void note_unmodeled_tables(const Value& network, collect::FindingCollector& collector) {
  for (const auto& m : network.as_object()) {
    const bool known =
        std::find(std::begin(kReadTables), std::end(kReadTables), m.key) != std::end(kReadTables) ||
        std::any_of(std::begin(kUnmodeledSections), std::end(kUnmodeledSections),
                    [&](const UnmodeledSection& s) { return s.table == m.key; });
    if (known || empty_member(m.value)) continue;
    const Value* data = m.value.get("data");
    if (data && data->is_array()) {
      collect::push_finding(collector, codes::READ_PSSE_SECTION_UNSUPPORTED,
                            "PSS/E RAWX `" + m.key + "` table contains " +
                                std::to_string(data->as_array().size()) + " unmodeled record(s)" +
                                std::string(kRetainedSame));
    } else {
      collect::push_finding(
          collector, codes::READ_PSSE_SECTION_UNSUPPORTED,
          "PSS/E RAWX network member `" + m.key + "` is not modeled" + std::string(kRetainedSame));
    }
  }
}

}  // namespace

TxResult<std::string> render_raw_text(const Value& network, collect::FindingCollector& collector) {
  KV_TRY(caseid, read_caseid(network, collector));
  struct Dropped {
    std::string_view field;
    double fallback;
  };
  for (const Dropped d : {Dropped{"ic", 0.0}, Dropped{"xfrrat", 0.0}, Dropped{"nxfrat", 1.0}}) {
    const std::string name = "caseid." + std::string(d.field);
    KV_TRY(v, numeric_field(caseid.cell(d.field), name, true, d.fallback));
    if (v != d.fallback)
      collect::push_finding(
          collector, codes::READ_PSSE_FIELD_DROPPED,
          "PSS/E RAWX `" + name + "` value " + psse::number_text(v, psse::kPlainNumber) +
              " is not retained in the balanced network" + std::string(kRetainedSame));
  }
  KV_TRY(title2, string_field(caseid.cell("title2"), "caseid.title2"));
  if (title2 && !title2->empty())
    collect::push_finding(collector, codes::READ_PSSE_FIELD_DROPPED,
                          "PSS/E RAWX `caseid.title2` is not retained in the balanced network" +
                              std::string(kRetainedSame));
  KV_TRY(rev, integer_field(caseid.cell("rev"), "caseid.rev", true, 35));
  if (rev != 35)
    return rawx_error("RAWX revision " + std::to_string(rev) +
                      " is unsupported; expected revision 35");

  std::string text;
  Renderer render{network, collector, text};
  struct Header {
    std::string_view field;
    std::string_view fallback;
  };
  constexpr Header kHeader[] = {{"ic", "0"},     {"sbase", "100"}, {"rev", "35"},
                                {"xfrrat", "0"}, {"nxfrat", "1"},  {"basfrq", "60"}};
  for (std::size_t i = 0; i < std::size(kHeader); ++i) {
    KV_TRY(cell, cell_value(caseid.cell(kHeader[i].field), false, "caseid", kHeader[i].field,
                            render.substitutions));
    if (i) text += ", ";
    text += cell.empty() ? std::string(kHeader[i].fallback) : cell;
  }
  text += '\n';
  KV_TRY(title1, string_field(caseid.cell("title1"), "caseid.title1"));
  if (title1) text += sanitize_text(*title1, render.substitutions);
  text += "\n\n";

  const auto& tables = line_tables();
  const auto section = [&](std::string_view closing) {
    text += closing;
    text += '\n';
  };
  section("0 / END OF SYSTEM-WIDE DATA, BEGIN BUS DATA");
  KV_CHECK(render.line_table(tables[0]));
  section("0 / END OF BUS DATA, BEGIN LOAD DATA");
  KV_CHECK(render.line_table(tables[1]));
  section("0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA");
  KV_CHECK(render.line_table(tables[2]));
  section("0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA");
  KV_CHECK(render.line_table(tables[3]));
  section("0 / END OF GENERATOR DATA, BEGIN BRANCH DATA");
  KV_CHECK(render.line_table(tables[4]));
  section("0 / END OF BRANCH DATA, BEGIN TRANSFORMER DATA");
  KV_CHECK(render.transformers());
  section("0 / END OF TRANSFORMER DATA, BEGIN AREA DATA");
  KV_CHECK(render.line_table(tables[5]));
  section("0 / END OF AREA DATA, BEGIN TWO-TERMINAL DC DATA");
  KV_CHECK(render.two_terminal_dc());
  for (std::string_view s : {"0 / END OF TWO-TERMINAL DC DATA, BEGIN VSC DC LINE DATA",
                             "0 / END OF VSC DC LINE DATA, BEGIN IMPEDANCE CORRECTION DATA",
                             "0 / END OF IMPEDANCE CORRECTION DATA, BEGIN MULTI-TERMINAL DC DATA",
                             "0 / END OF MULTI-TERMINAL DC DATA, BEGIN MULTI-SECTION LINE DATA",
                             "0 / END OF MULTI-SECTION LINE DATA, BEGIN ZONE DATA",
                             "0 / END OF ZONE DATA, BEGIN INTER-AREA TRANSFER DATA",
                             "0 / END OF INTER-AREA TRANSFER DATA, BEGIN OWNER DATA",
                             "0 / END OF OWNER DATA, BEGIN FACTS DEVICE DATA"})
    section(s);
  section("0 / END OF FACTS DEVICE DATA, BEGIN SWITCHED SHUNT DATA");
  KV_CHECK(render.line_table(tables[6]));
  section("0 / END OF SWITCHED SHUNT DATA, BEGIN GNE DEVICE DATA");
  section("0 / END OF GNE DEVICE DATA, BEGIN INDUCTION MACHINE DATA");
  section("0 / END OF INDUCTION MACHINE DATA");
  section("Q");

  if (render.substitutions != 0)
    collect::push_finding(collector, codes::READ_PSSE_VALUE_SUBSTITUTED,
                          std::to_string(render.substitutions) +
                              " RAWX string value(s) contained an apostrophe, newline, or "
                              "carriage return that the shared PSS/E record reader cannot "
                              "carry; replaced with spaces");
  KV_CHECK(note_unmodeled_sections(network, collector));
  note_unmodeled_tables(network, collector);
  return text;
}

TxResult<net::BalancedNetwork> read_document(std::string_view text,
                                             std::optional<std::string_view> case_name,
                                             collect::FindingCollector& collector) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto parsed = core::json::parse_document(text);
  if (!parsed) return rawx_error("invalid JSON: " + parsed.error().display());
  const Value& root = parsed.value();
  const Value* network = root.get("network");
  if (!network || !network->is_object())
    return rawx_error("RAWX root must contain a `network` object");
  KV_TRY(raw, render_raw_text(*network, collector));

  // The generated text is not the source: its findings carry no span.
  auto saved = std::move(collector.location);
  collector.location.reset();
  auto read =
      psse::read_raw(raw, case_name, collector,
                     psse::RawReadOptions{.skip_regulated_nodes = true, .track_location = false});
  collector.location = std::move(saved);
  if (!read) return std::move(read).error();
  net::BalancedNetwork result = std::move(read).value();
  result.make_mut().source_format = net::SourceFormat::psse_rawx;
  KV_CHECK(read_system_switching_devices(*network, result, collector));
  net::fill_component_ids(result);
  KV_CHECK(read_substations(*network, result, collector));
  KV_CHECK(resolve_regulated_nodes(*network, result, collector));
  if (auto bad = net::validate_network(result, kRawxLabel)) return std::move(*bad);
  result.mark_validated();
  return result;
}

}  // namespace kelvane::tx::format::psse_rawx
