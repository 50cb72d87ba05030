#include "tx/format/psse_rawx/reader.hpp"

#include <algorithm>
#include <array>

#include "core/diagnostic/codes.hpp"
#include "core/json/json.hpp"
#include "core/text/text.hpp"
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

// The record lines of a transformer row.
struct TransformerPlans {
  LinePlan line1, line2, w1, w2, w3;
  Column kbus;
  explicit TransformerPlans(const RawxTable& table)
      : line1(plan_line(table, transformer_line1(), kTransformerStrings)),
        line2(plan_line(table, transformer_line2(), {})),
        w1(plan_line(table, winding_fields(1), {})),
        w2(plan_line(table, winding_fields(2), {})),
        w3(plan_line(table, winding_fields(3), {})),
        kbus(column_of(table, "kbus")) {}
  // Whether the row renders a third winding line (a nonzero `kbus`).
  TxResult<bool> three_windings(const Value::Array& row) const {
    KV_TRY(k, integer_field(cell_at(row, kbus), "transformer.kbus", true, 0));
    return k != 0;
  }
};

// The record lines of a two-terminal DC row.
struct DcPlans {
  LinePlan line1, rectifier, inverter;
  explicit DcPlans(const RawxTable& table)
      : line1(plan_line(table, dc_line1(), kDcLine1Strings)),
        rectifier(plan_line(table, dc_rectifier(), kDcRectifierStrings)),
        inverter(plan_line(table, dc_inverter(), kDcInverterStrings)) {}
};

// The document's tables rendered as a RAW case text, or (without a text)
// only checked as rendering checks them: the same failures, findings and
// alterations counted.
struct Renderer {
  Renderer(const Value& network, collect::FindingCollector& collector, std::string* text)
      : network(network), collector(collector), text(text) {}
  const Value& network;
  collect::FindingCollector& collector;
  std::string* text;
  std::size_t substitutions = 0;
  // The header record and the title, as the text holds them.
  std::string header;
  std::string title;
  // The tables read, in section order: the one-line tables, then the
  // transformers and two-terminal DC links.
  std::optional<RawxTable> tables[9];

  std::optional<TxError> put(const RawxTable& table, const Value::Array& row,
                             const LinePlan& plan) {
    if (!text) return check_line(table, row, plan, substitutions);
    KV_CHECK(append_line(*text, table, row, plan, substitutions));
    *text += '\n';
    return std::nullopt;
  }

  std::optional<TxError> line_table(const LineTable& layout, std::optional<RawxTable>& slot) {
    KV_TRY(table, read_table_rows(network, layout.name));
    if (!table) return std::nullopt;
    report_unmodeled_fields(*table, layout.fields, collector);
    const LinePlan plan = plan_line(*table, layout.fields, layout.string_fields);
    for (std::size_t r = 0; r < table->size(); ++r) KV_CHECK(put(*table, table->row(r), plan));
    slot = std::move(table);
    return std::nullopt;
  }

  std::optional<TxError> transformers(std::optional<RawxTable>& slot) {
    KV_TRY(table, read_table_rows(network, "transformer"));
    if (!table) return std::nullopt;
    report_unmodeled_fields(*table, transformer_fields(), collector);
    const TransformerPlans plans(*table);
    for (std::size_t r = 0; r < table->size(); ++r) {
      const auto& row = table->row(r);
      KV_CHECK(put(*table, row, plans.line1));
      KV_CHECK(put(*table, row, plans.line2));
      KV_CHECK(put(*table, row, plans.w1));
      KV_CHECK(put(*table, row, plans.w2));
      KV_TRY(three, plans.three_windings(row));
      if (three) KV_CHECK(put(*table, row, plans.w3));
    }
    slot = std::move(table);
    return std::nullopt;
  }

  std::optional<TxError> two_terminal_dc(std::optional<RawxTable>& slot) {
    KV_TRY(table, read_table_rows(network, "twotermdc"));
    if (!table) return std::nullopt;
    report_unmodeled_fields(*table, dc_fields(), collector);
    const DcPlans plans(*table);
    for (std::size_t r = 0; r < table->size(); ++r) {
      const auto& row = table->row(r);
      KV_CHECK(put(*table, row, plans.line1));
      KV_CHECK(put(*table, row, plans.rectifier));
      KV_CHECK(put(*table, row, plans.inverter));
    }
    slot = std::move(table);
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

namespace {

// Renders (or checks) the whole document: the case identification, the
// tables in section order, then the findings about the document as a whole.
std::optional<TxError> render_document(Renderer& render) {
  const Value& network = render.network;
  collect::FindingCollector& collector = render.collector;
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

  struct Header {
    std::string_view field;
    std::string_view fallback;
  };
  constexpr Header kHeader[] = {{"ic", "0"},     {"sbase", "100"}, {"rev", "35"},
                                {"xfrrat", "0"}, {"nxfrat", "1"},  {"basfrq", "60"}};
  for (std::size_t i = 0; i < std::size(kHeader); ++i) {
    KV_TRY(cell, cell_value(caseid.cell(kHeader[i].field), false, "caseid", kHeader[i].field,
                            render.substitutions));
    if (i) render.header += ", ";
    render.header += cell.empty() ? std::string(kHeader[i].fallback) : cell;
  }
  KV_TRY(title1, string_field(caseid.cell("title1"), "caseid.title1"));
  if (title1) render.title = sanitize_text(*title1, render.substitutions);
  std::string* text = render.text;
  if (text) {
    *text += render.header;
    *text += '\n';
    *text += render.title;
    *text += "\n\n";
  }

  const auto& tables = line_tables();
  const auto section = [&](std::string_view closing) {
    if (!text) return;
    *text += closing;
    *text += '\n';
  };
  auto& slots = render.tables;
  section("0 / END OF SYSTEM-WIDE DATA, BEGIN BUS DATA");
  KV_CHECK(render.line_table(tables[0], slots[0]));
  section("0 / END OF BUS DATA, BEGIN LOAD DATA");
  KV_CHECK(render.line_table(tables[1], slots[1]));
  section("0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA");
  KV_CHECK(render.line_table(tables[2], slots[2]));
  section("0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA");
  KV_CHECK(render.line_table(tables[3], slots[3]));
  section("0 / END OF GENERATOR DATA, BEGIN BRANCH DATA");
  KV_CHECK(render.line_table(tables[4], slots[4]));
  section("0 / END OF BRANCH DATA, BEGIN TRANSFORMER DATA");
  KV_CHECK(render.transformers(slots[7]));
  section("0 / END OF TRANSFORMER DATA, BEGIN AREA DATA");
  KV_CHECK(render.line_table(tables[5], slots[5]));
  section("0 / END OF AREA DATA, BEGIN TWO-TERMINAL DC DATA");
  KV_CHECK(render.two_terminal_dc(slots[8]));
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
  KV_CHECK(render.line_table(tables[6], slots[6]));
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
  return std::nullopt;
}

// Reads the records the checked tables render to straight from their rows,
// as the RAW reader reads the rendered text: each row split into the fields
// its record line splits into and given to the same record readers. Nothing
// when some row would not read back as its own record (its first field reads
// as a section terminator, a transformer's winding count disagrees with the
// lines rendered): the text must be read then.
class RowReader {
 public:
  RowReader(const Renderer& render, collect::FindingCollector& collector)
      : render_(render), collector_(collector) {}

  TxResult<std::optional<net::BalancedNetwork>> read(std::optional<std::string_view> case_name) {
    using Result = std::optional<net::BalancedNetwork>;
    const psse::Fields header = psse::split_fields(core::text::trim(render_.header));
    KV_TRY(h, psse::read_header(header));
    if (h.revision != 35) return Result{};
    std::string name(core::text::trim(render_.title));
    if (name.empty()) name = case_name ? std::string(*case_name) : std::string("case");

    psse::RawCaseBuilder records(h.revision, h.sbase, collector_);
    const auto& layouts = line_tables();
    using Section = psse::RawSection;
    struct OneLine {
      std::size_t table;
      Section section;
    };
    // Bus to branch, then (after the transformers) areas, then (after the DC
    // links) switched shunts.
    constexpr OneLine kFirst[] = {{0, Section::Bus},
                                  {1, Section::Load},
                                  {2, Section::FixedShunt},
                                  {3, Section::Generator},
                                  {4, Section::Branch}};
    for (const auto& t : kFirst) {
      KV_CHECK(one_line(layouts[t.table], t.table, t.section, records));
      if (stop_) return Result{};
    }
    KV_CHECK(transformers(records));
    if (stop_) return Result{};
    KV_CHECK(one_line(layouts[5], 5, Section::Area, records));
    if (stop_) return Result{};
    KV_CHECK(two_terminal_dc(records));
    if (stop_) return Result{};
    KV_CHECK(one_line(layouts[6], 6, Section::SwitchedShunt, records));
    if (stop_) return Result{};

    KV_TRY(network, records.assemble(std::move(name), h.basfrq));
    KV_CHECK(records.complete(
        network, psse::RawReadOptions{.skip_regulated_nodes = true, .track_location = false}));
    return Result(std::move(network));
  }

 private:
  const Renderer& render_;
  collect::FindingCollector& collector_;
  psse::Fields fields_[5];
  std::string numbers_[5];
  bool stop_ = false;

  // Fields of record line `slot` of a row; false (and the read stops) when
  // the line would end its section.
  bool first_line(const Value::Array& row, const LinePlan& plan) {
    line_fields(row, plan, fields_[0], numbers_[0]);
    stop_ = fields_[0].empty() || fields_[0][0].view() == "0";
    return !stop_;
  }
  // A continuation line: one reading as a section terminator (a first field
  // "0" alone or beside words) stops the read.
  bool next_line(const Value::Array& row, const LinePlan& plan, std::size_t slot) {
    const bool text = line_fields(row, plan, fields_[slot], numbers_[slot]);
    const psse::Fields& f = fields_[slot];
    stop_ = f.empty() || (f[0].view() == "0" && (f.size() == 1 || text));
    return !stop_;
  }

  std::optional<TxError> one_line(const LineTable& layout, std::size_t slot,
                                  psse::RawSection section, psse::RawCaseBuilder& records) {
    const auto& table = render_.tables[slot];
    if (!table) return std::nullopt;
    const LinePlan plan = plan_line(*table, layout.fields, layout.string_fields);
    records.reserve(section, table->size());
    const psse::Fields& f = fields_[0];
    for (std::size_t r = 0; r < table->size(); ++r) {
      if (!first_line(table->row(r), plan)) return std::nullopt;
      switch (section) {
        case psse::RawSection::Bus:
          KV_CHECK(records.bus(f));
          break;
        case psse::RawSection::Load:
          KV_CHECK(records.load(f));
          break;
        case psse::RawSection::FixedShunt:
          KV_CHECK(records.fixed_shunt(f));
          break;
        case psse::RawSection::Generator:
          KV_CHECK(records.generator(f));
          break;
        case psse::RawSection::Branch:
          KV_CHECK(records.branch(f));
          break;
        case psse::RawSection::Area:
          KV_CHECK(records.area(f));
          break;
        default:
          KV_CHECK(records.switched_shunt(f));
          break;
      }
    }
    return std::nullopt;
  }

  std::optional<TxError> transformers(psse::RawCaseBuilder& records) {
    const auto& table = render_.tables[7];
    if (!table) return std::nullopt;
    const TransformerPlans plans(*table);
    records.reserve(psse::RawSection::Transformer, table->size());
    for (std::size_t r = 0; r < table->size(); ++r) {
      const auto& row = table->row(r);
      if (!first_line(row, plans.line1)) return std::nullopt;
      KV_TRY(k, psse::read_int_field(fields_[0], 2, 0));
      const bool three = k != 0;
      KV_TRY(rendered_three, plans.three_windings(row));
      if (three != rendered_three) {
        stop_ = true;
        return std::nullopt;
      }
      if (!next_line(row, plans.line2, 1) || !next_line(row, plans.w1, 2) ||
          !next_line(row, plans.w2, 3) || (three && !next_line(row, plans.w3, 4)))
        return std::nullopt;
      KV_CHECK(records.transformer(fields_[0], fields_ + 1, three));
    }
    return std::nullopt;
  }

  std::optional<TxError> two_terminal_dc(psse::RawCaseBuilder& records) {
    const auto& table = render_.tables[8];
    if (!table) return std::nullopt;
    const DcPlans plans(*table);
    for (std::size_t r = 0; r < table->size(); ++r) {
      const auto& row = table->row(r);
      if (!first_line(row, plans.line1) || !next_line(row, plans.rectifier, 1) ||
          !next_line(row, plans.inverter, 2))
        return std::nullopt;
      KV_CHECK(records.two_terminal_dc(fields_[0], fields_[1], fields_[2]));
    }
    return std::nullopt;
  }
};

}  // namespace

TxResult<std::string> render_raw_text(const Value& network, collect::FindingCollector& collector) {
  std::string text;
  Renderer render(network, collector, &text);
  KV_CHECK(render_document(render));
  return text;
}

TxResult<net::BalancedNetwork> read_tables(const Value& network,
                                           std::optional<std::string_view> case_name,
                                           collect::FindingCollector& collector,
                                           TableRoad road, bool* rendered) {
  if (rendered) *rendered = false;
  const std::size_t mark = collector.findings.size();
  // The records read are not read from the source: their findings carry no
  // span.
  const auto without_location = [&](auto&& read) {
    auto saved = std::move(collector.location);
    collector.location.reset();
    auto result = read();
    collector.location = std::move(saved);
    return result;
  };
  if (road == TableRoad::Rows) {
    Renderer render(network, collector, nullptr);
    KV_CHECK(render_document(render));
    KV_TRY(read, without_location([&] { return RowReader(render, collector).read(case_name); }));
    if (read) return std::move(*read);
    // A row the text reads otherwise: the findings start again on that road.
    collector.findings.erase(collector.findings.begin() + static_cast<std::ptrdiff_t>(mark),
                             collector.findings.end());
  }
  if (rendered) *rendered = true;
  KV_TRY(raw, render_raw_text(network, collector));
  return without_location([&] {
    return psse::read_raw(
        raw, case_name, collector,
        psse::RawReadOptions{.skip_regulated_nodes = true, .track_location = false});
  });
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
  KV_TRY(read, read_tables(*network, case_name, collector));
  net::BalancedNetwork result = std::move(read);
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
