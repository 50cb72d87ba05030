#include "tx/format/psse_rawx/writer.hpp"

#include <charconv>
#include <cmath>
#include <unordered_map>

#include "core/diagnostic/codes.hpp"
#include "core/json/json.hpp"
#include "tx/format/psse/fields.hpp"
#include "tx/format/psse/try.hpp"
#include "tx/format/psse/writer.hpp"
#include "tx/format/psse_rawx/substations.hpp"
#include "tx/format/psse_rawx/tables.hpp"
#include "tx/network/identity.hpp"

namespace kelvane::tx::format::psse_rawx {

namespace codes = core::diagnostic::codes;
namespace net = tx::network;
using core::json::Value;

namespace {

bool contains(const FieldList& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

TxResult<Value> token_cell(std::string_view text, std::string_view field, bool is_string) {
  KV_TRY(cell, typed_cell(text, field, is_string));
  switch (cell.kind) {
    case SubstationCell::Kind::Text:
      return Value(std::string(cell.text()));
    case SubstationCell::Kind::Int:
      return Value(cell.i);
    case SubstationCell::Kind::Float:
      return Value(cell.f);
    default:
      return Value(nullptr);
  }
}

namespace {

TxResult<Value> field_cell(std::string_view text, std::string_view field,
                           const FieldList& string_fields) {
  return token_cell(text, field, contains(string_fields, field));
}

const std::vector<std::string_view>* section_lines(const RawSections& s, std::string_view name) {
  auto it = s.sections.find(name);
  return it == s.sections.end() ? nullptr : &it->second;
}

}  // namespace

namespace {

// True when the line holds "BEGIN " in any letter case: every marker does.
bool names_a_beginning(std::string_view line) {
  constexpr std::string_view kBegin = "BEGIN ";
  for (std::size_t i = 0; i + kBegin.size() <= line.size(); ++i) {
    std::size_t k = 0;
    while (k < kBegin.size()) {
      char c = line[i + k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != kBegin[k]) break;
      ++k;
    }
    if (k == kBegin.size()) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> section_marker_name(std::string_view line) {
  // The first field must read "0": a line whose first byte past the blanks
  // is plain ASCII other than 0, a quote or a comma cannot be a marker.
  {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || (line[i] >= '\t' && line[i] <= '\r'))) ++i;
    if (i == line.size()) return std::nullopt;
    const char c = line[i];
    if (c != '0' && c != '\'' && c != '"' && c != ',' && static_cast<unsigned char>(c) < 0x80)
      return std::nullopt;
  }
  if (!names_a_beginning(line)) return std::nullopt;
  const auto fields = psse::split_fields(line);
  if (fields.empty() || fields.front().view() != "0") return std::nullopt;
  std::string upper(line);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const auto begin = upper.find("BEGIN ");
  if (begin == std::string::npos) return std::nullopt;
  const std::string_view rest = std::string_view(upper).substr(begin + 6);
  const auto data = rest.find(" DATA");
  if (data == std::string_view::npos) return std::nullopt;
  return std::string(trim(rest.substr(0, data)));
}

TxResult<RawSections> split_raw_sections(std::string_view text) {
  RawSections out;
  std::size_t pos = 0;
  const auto next = [&](std::string_view& line) {
    if (pos > text.size() || (pos == text.size())) return false;
    const auto lf = text.find('\n', pos);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
    return true;
  };
  std::string_view line;
  bool header = false;
  while (next(line)) {
    if (trim(line).empty()) continue;
    out.header = tokens_of(line);
    header = true;
    break;
  }
  if (!header) return rawx_error("internal PSS/E writer returned no header");
  if (next(line)) out.title = std::string(trim(line));
  std::vector<std::string_view>* current = nullptr;
  while (next(line)) {
    const std::string_view t = trim(line);
    if (t == "q" || t == "Q") break;
    if (!t.empty() && (t.front() == '/' || t.front() == '@')) continue;
    if (auto name = section_marker_name(t)) {
      current = name->empty() ? nullptr : &out.sections[*name];
      continue;
    }
    if (current) current->emplace_back(t);
  }
  return out;
}

TxResult<Value> row_from_tokens(const std::vector<std::string>& tokens, const FieldList& fields,
                                const FieldList& string_fields) {
  Value::Array row;
  row.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string_view t = i < tokens.size() ? std::string_view(tokens[i]) : std::string_view();
    KV_TRY(cell, field_cell(t, fields[i], string_fields));
    row.push_back(std::move(cell));
  }
  return Value(std::move(row));
}

void fit_fields(std::vector<std::string>& target, std::string_view line, std::size_t n) {
  auto tokens = tokens_of(line);
  tokens.resize(n);
  for (auto& t : tokens) target.push_back(std::move(t));
}

TxResult<bool> emit_line_table(TableObject& tables, const LineTable& layout,
                               const RawSections& sections) {
  const auto* lines = section_lines(sections, layout.section);
  if (!lines || lines->empty()) return false;
  Value::Array rows;
  rows.reserve(lines->size());
  std::vector<bool> is_string;
  is_string.reserve(layout.fields.size());
  for (std::string_view f : layout.fields) is_string.push_back(contains(layout.string_fields, f));
  psse::Fields tokens;
  for (const auto& line : *lines) {
    psse::split_fields_into(line, tokens);
    Value::Array row;
    row.reserve(layout.fields.size());
    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
      const std::string_view t = i < tokens.size() ? tokens[i].view() : std::string_view();
      KV_TRY(cell, token_cell(t, layout.fields[i], is_string[i]));
      row.push_back(std::move(cell));
    }
    rows.emplace_back(std::move(row));
  }
  tables.insert_or_assign(std::string(layout.name), table_value(layout.fields, std::move(rows)));
  return true;
}

std::optional<TxError> emit_transformer_table(TableObject& tables, const RawSections& sections) {
  const auto* lines = section_lines(sections, "TRANSFORMER");
  if (!lines) return std::nullopt;
  Value::Array rows;
  std::size_t i = 0;
  while (i < lines->size()) {
    const auto first = psse::split_fields((*lines)[i]);
    bool three = false;
    if (first.size() >= 3) {
      const auto k = psse::parse_number(first[2].view());
      three = k && *k != 0.0;
    }
    const std::size_t need = three ? 5 : 4;
    if (lines->size() - i < need)
      return rawx_error("internal PSS/E transformer record is truncated");
    std::vector<std::string> tokens;
    tokens.reserve(114);
    fit_fields(tokens, (*lines)[i], 22);
    fit_fields(tokens, (*lines)[i + 1], 11);
    fit_fields(tokens, (*lines)[i + 2], 27);
    fit_fields(tokens, (*lines)[i + 3], 27);
    if (three)
      fit_fields(tokens, (*lines)[i + 4], 27);
    else
      tokens.resize(tokens.size() + 27);
    KV_TRY(row, row_from_tokens(tokens, transformer_fields(), kTransformerStrings));
    rows.push_back(std::move(row));
    i += need;
  }
  if (!rows.empty())
    tables.insert_or_assign("transformer", table_value(transformer_fields(), std::move(rows)));
  return std::nullopt;
}

std::optional<TxError> emit_two_terminal_dc_table(TableObject& tables,
                                                  const RawSections& sections) {
  const auto* lines = section_lines(sections, "TWO-TERMINAL DC");
  if (!lines) return std::nullopt;
  if (lines->size() % 3 != 0)
    return rawx_error("internal PSS/E two-terminal DC record is truncated");
  Value::Array rows;
  for (std::size_t i = 0; i < lines->size(); i += 3) {
    // Each line is padded to its own width so that a short line cannot
    // shift the next line's fields into its columns.
    std::vector<std::string> tokens;
    tokens.reserve(48);
    fit_fields(tokens, (*lines)[i], dc_line1().size());
    fit_fields(tokens, (*lines)[i + 1], dc_rectifier().size());
    fit_fields(tokens, (*lines)[i + 2], dc_inverter().size());
    KV_TRY(row, row_from_tokens(tokens, dc_fields(), kDcStrings));
    rows.push_back(std::move(row));
  }
  if (!rows.empty())
    tables.insert_or_assign("twotermdc", table_value(dc_fields(), std::move(rows)));
  return std::nullopt;
}

namespace {

std::optional<TxError> set_row_text(TableObject& tables, std::string_view table, std::size_t row,
                                    std::string_view field, const std::string& text) {
  Value* t = tables.find(table);
  if (!t || !t->is_object())
    return rawx_error("internal RAWX output has no `" + std::string(table) + "` table");
  const Value* fields = t->get("fields");
  std::optional<std::size_t> at;
  if (fields && fields->is_array()) {
    const auto& names = fields->as_array();
    for (std::size_t i = 0; i < names.size() && !at; ++i)
      if (names[i].is_string() && names[i].as_string() == field) at = i;
  }
  if (!at)
    return rawx_error("internal RAWX `" + std::string(table) + "` table has no `" +
                      std::string(field) + "` field");
  Value* data = t->as_object().find("data");
  if (!data || !data->is_array() || row >= data->as_array().size() ||
      !data->as_array()[row].is_array() || *at >= data->as_array()[row].as_array().size())
    return rawx_error("internal RAWX `" + std::string(table) + "` row is absent");
  data->as_array()[row].as_array()[*at] = Value(text);
  return std::nullopt;
}

// Generator and transformer ids the network keeps as retained properties.
std::optional<TxError> restore_equipment_ids(TableObject& tables,
                                             const net::BalancedNetwork& network) {
  // Keyed by views of the metadata's own identities; the first record of
  // an identity counts. A uid that is no valid identity part matches none.
  std::unordered_map<ComponentIdView, const std::string*, ComponentIdViewHash> eqid;
  for (const auto& m : (*network->detailed_connectivity)->component_metadata) {
    auto it = m.properties.find("psse_eqid");
    if (it != m.properties.end())
      eqid.try_emplace(ComponentIdView{m.component.component_type(), m.component.local_id()},
                       &it->second);
  }
  if (eqid.empty()) return std::nullopt;
  const auto find = [&](std::string_view type,
                        const std::optional<std::string>& uid) -> const std::string* {
    if (!uid) return nullptr;
    auto it = eqid.find(ComponentIdView{type, *uid});
    return it == eqid.end() ? nullptr : it->second;
  };
  const auto& gens = *network->generators;
  for (std::size_t i = 0; i < gens.size(); ++i)
    if (const auto* t = find(net::kGeneratorType, gens[i].uid))
      KV_CHECK(set_row_text(tables, "generator", i, "machid", *t));
  std::size_t k = 0;
  for (const auto& b : *network->branches) {
    if (b.tap == 0.0 && b.shift == 0.0) continue;
    if (const auto* t = find("transformer", b.uid))
      KV_CHECK(set_row_text(tables, "transformer", k, "ckt", *t));
    ++k;
  }
  for (const auto& t3 : *network->transformers_3w) {
    if (const auto* t = find("transformer", t3.uid))
      KV_CHECK(set_row_text(tables, "transformer", k, "ckt", *t));
    ++k;
  }
  return std::nullopt;
}

TxResult<std::string> build_document(const std::string& raw, const net::BalancedNetwork& network,
                                     collect::FindingCollector& collector) {
  KV_TRY(sections, split_raw_sections(raw));
  TableObject tables;
  static const FieldList kCaseid{"ic", "sbase", "rev", "xfrrat", "nxfrat", "basfrq"};
  KV_TRY(caseid, row_from_tokens(sections.header, kCaseid, {}));
  caseid.as_array().emplace_back(sections.title);
  caseid.as_array().emplace_back(std::string());
  {
    Value::Array names;
    for (auto f : {"ic", "sbase", "rev", "xfrrat", "nxfrat", "basfrq", "title1", "title2"})
      names.emplace_back(f);
    TableObject table;
    table.insert_or_assign("data", std::move(caseid));
    table.insert_or_assign("fields", Value(std::move(names)));
    tables.insert_or_assign("caseid", Value(std::move(table)));
  }
  const auto& lt = line_tables();
  for (std::size_t i = 0; i < 5; ++i) {
    KV_TRY(done, emit_line_table(tables, lt[i], sections));
    (void)done;
  }
  KV_CHECK(emit_transformer_table(tables, sections));
  {
    KV_TRY(done, emit_line_table(tables, lt[5], sections));
    (void)done;
  }
  KV_CHECK(emit_two_terminal_dc_table(tables, sections));
  {
    KV_TRY(done, emit_line_table(tables, lt[6], sections));
    (void)done;
  }
  emit_system_switching_devices(tables, network, collector);
  if (network->detailed_connectivity) KV_CHECK(restore_equipment_ids(tables, network));
  KV_CHECK(write_substations(tables, network, collector));
  TableObject root;
  root.insert_or_assign("network", Value(std::move(tables)));
  std::string text = core::json::to_pretty(Value(std::move(root)));
  text += '\n';
  return text;
}

}  // namespace

WriterResult write_json(const net::BalancedNetwork& given) {
  std::size_t allocated = 0;
  auto copy = allocate_node_numbers(given, allocated);
  if (!copy) return std::move(copy).error();
  const net::BalancedNetwork& network = copy.value() ? *copy.value() : given;
  WriterOutput raw = psse::write_raw(network, 35, false);
  collect::FindingCollector collector;
  if (allocated != 0)
    collect::push_finding(collector, codes::EMIT_PSSE_VALUE_DEFAULTED,
                          std::to_string(allocated) +
                              " connectivity node(s) state no PSS/E node number; RAWX requires "
                              "one, so deterministic positive numbers were allocated within each "
                              "substation");
  auto text = build_document(raw.bytes, network, collector);
  if (!text) {
    const TxError& e = text.error();
    return TxError::emit(std::string(kRawxLabel), e.display());
  }
  if (network->solver)
    collect::push_finding(collector, codes::EMIT_PSSE_FIELD_DROPPED,
                          "solver parameters dropped: PSS/E RAWX 35 has no system wide table");
  for (auto& f : collector.findings) raw.diagnostics.push_back(std::move(f));
  raw.bytes = std::move(text).value();
  return raw;
}

}  // namespace kelvane::tx::format::psse_rawx
