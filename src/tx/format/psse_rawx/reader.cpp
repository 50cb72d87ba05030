/*
 * Turns a parsed RAWX document into a balanced network, along one of two roads that are meant to
 * give the same result. The quick road splits each table row into record fields and hands them to
 * the RAW record builder; the other renders the tables as revision 35 RAW text and runs the RAW
 * reader on it. Both share one helper that reads the case identification, opens tables, counts
 * text substitutions and reports what the network does not model. When the quick road meets a row
 * it can't vouch for, its findings are thrown away and the text road starts afresh. The
 * document-level read then adds switching devices, component identities, substations and regulated
 * nodes, in that order, before validating the result.
 */
#include "tx/format/psse_rawx/reader.hpp"

#include <algorithm>
#include <array>

#include "core/diagnostic/codes.hpp"
#include "core/json/json.hpp"
#include "core/table/text_hasher.hpp"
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

// Starts with its own separator, so it is joined straight onto the end of a finding's sentence.
constexpr std::string_view kRetainedSame = "; retained only in the same format source";

// A view of the `caseid` values: `row` points into the parsed JSON, which must outlive it, and
// `index` maps lower-cased field names to positions in that row.
struct Caseid {
  const Value::Array* row = nullptr;
  core::table::TextHashMap<std::size_t> index;
  // A field that is not declared and a field holding JSON null both come back as a null pointer,
  // so callers have a single missing case to give a fallback for. `field` must be in lower case,
  // as the index keys are.
  const Value* cell(std::string_view field) const {
    auto it = index.find(std::string(field));
    if (it == index.end() || it->second >= row->size()) return nullptr;
    const Value* v = &(*row)[it->second];
    return v->is_null() ? nullptr : v;
  }
};

// Structural problems fail the read, while content that is merely not modeled becomes a finding.
// Unlike the other tables, `data` here is taken as the single row itself, not as a list of rows.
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
  // Values pair with fields by position alone, so a count mismatch is refused: with 8 fields and 7
  // values there is no telling which value is absent.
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
    // Lower-casing comes before the repeat check, so `SBASE` and `sbase` in one document count as
    // the same field and fail the read.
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
    // Sorting makes the message independent of the order in which the document declares its
    // fields.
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
  // Plans tie record fields to this table's columns once, so that the work is not repeated for
  // each row. They belong to the table they were built from.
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
    // A missing `kbus` reads as 0 and so means two windings; a value that is not an integer is an
    // error, which the two roads treat differently.
    KV_TRY(k, integer_field(cell_at(row, kbus), "transformer.kbus", true, 0));
    return k != 0;
  }
};

// The record lines of a VSC DC line row.
struct VscPlans {
  LinePlan line1, converter1, converter2;
  explicit VscPlans(const RawxTable& table)
      : line1(plan_line(table, vsc_line1(), kVscStrings)),
        converter1(plan_line(table, vsc_converter(1), kVscConverterStrings)),
        converter2(plan_line(table, vsc_converter(2), kVscConverterStrings)) {}
};

// The record lines of a two-terminal DC row.
struct DcPlans {
  LinePlan line1, rectifier, inverter;
  explicit DcPlans(const RawxTable& table)
      : line1(plan_line(table, dc_line1(), kDcLine1Strings)),
        rectifier(plan_line(table, dc_rectifier(), kDcRectifierStrings)),
        inverter(plan_line(table, dc_inverter(), kDcInverterStrings)) {}
};

// Pairs a table name with the wording its finding uses for the records.
struct UnmodeledSection {
  std::string_view table;
  std::string_view description;
};

constexpr UnmodeledSection kUnmodeledSections[] = {
    {"impcor", "transformer impedance correction tables"},
    {"ntermdc", "multi-terminal DC lines"},
    {"ntermdcconv", "multi-terminal DC converters"},
    {"ntermdcbus", "multi-terminal DC buses"},
    {"ntermdclink", "multi-terminal DC links"},
    {"msline", "multi-section line groups"},
    {"zone", "zones"},
    {"iatransfer", "interarea transfers"},
    {"owner", "owners"},
    {"gne", "GNE devices"},
    {"indmach", "induction machines"},
};

// Tables read here and by the later passes.
constexpr std::string_view kReadTables[] = {
    "caseid",    "bus",     "load",   "fixshunt", "generator", "acline", "transformer", "area",
    "twotermdc", "vscdc",   "swshunt", "sysswd",  "sub",      "subnode",   "subswd", "subterm",
    "facts"};

// Absent and empty tables are passed over in silence. A table that is present but cannot be read
// as rows still fails the document, even though its content would not be used.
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

// Decides whether a member carries nothing worth reporting. Numbers fall to the default and count
// as content, even 0, whereas false, null and an empty string do not.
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
      // A table that declares fields but has `"data": []` counts as empty. An object with members
      // but no `data` array counts as content.
      const Value* data = v.get("data");
      return data && data->is_array() && data->as_array().empty();
    }
    default:
      return false;
  }
}

// Covers members named in neither list above, in document order. Names are compared exactly, so a
// table added to the reader must also be added to `kReadTables`, or it would be reported as
// unmodeled.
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

// The document as the RAW case text it renders to: the case identification
// first, then the tables in section order (each reported for the fields it
// holds beyond its record lines), then the findings about the document as
// a whole.
class Renderer {
 public:
  // Only references are held, so the network and the collector must outlive the renderer.
  Renderer(const Value& network, collect::FindingCollector& collector)
      : network_(network), collector_(collector) {}

  // The case identification: its findings, then the header record and the
  // title as the text holds them.
  std::optional<TxError> begin() {
    KV_TRY(caseid, read_caseid(network_, collector_));
    struct Dropped {
      std::string_view field;
      double fallback;
    };
    // Each field is reported only when it differs from its default: `nxfrat` 1 or a missing
    // `nxfrat` passes quietly, while `nxfrat` 0 gives a finding. The values still go into the
    // header record below.
    for (const Dropped d : {Dropped{"ic", 0.0}, Dropped{"xfrrat", 0.0}, Dropped{"nxfrat", 1.0}}) {
      const std::string name = "caseid." + std::string(d.field);
      KV_TRY(v, numeric_field(caseid.cell(d.field), name, true, d.fallback));
      if (v != d.fallback)
        collect::push_finding(
            collector_, codes::READ_PSSE_FIELD_DROPPED,
            "PSS/E RAWX `" + name + "` value " + psse::number_text(v, psse::kPlainNumber) +
                " is not retained in the balanced network" + std::string(kRetainedSame));
    }
    KV_TRY(title2, string_field(caseid.cell("title2"), "caseid.title2"));
    if (title2 && !title2->empty())
      collect::push_finding(collector_, codes::READ_PSSE_FIELD_DROPPED,
                            "PSS/E RAWX `caseid.title2` is not retained in the balanced network" +
                                std::string(kRetainedSame));
    // A missing revision is taken as 35. Any other number, such as 34, ends the read here, because
    // the record layouts used afterwards are those of revision 35.
    KV_TRY(rev, integer_field(caseid.cell("rev"), "caseid.rev", true, 35));
    if (rev != 35)
      return rawx_error("RAWX revision " + std::to_string(rev) +
                        " is unsupported; expected revision 35");
    struct Header {
      std::string_view field;
      std::string_view fallback;
    };
    // The order is the header record's field order, which is read by position. If every cell comes
    // back empty the header becomes "0, 100, 35, 0, 1, 60".
    constexpr Header kHeader[] = {{"ic", "0"},     {"sbase", "100"}, {"rev", "35"},
                                  {"xfrrat", "0"}, {"nxfrat", "1"},  {"basfrq", "60"}};
    for (std::size_t i = 0; i < std::size(kHeader); ++i) {
      KV_TRY(cell, cell_value(caseid.cell(kHeader[i].field), false, "caseid", kHeader[i].field,
                              substitutions));
      if (i) header += ", ";
      header += cell.empty() ? std::string(kHeader[i].fallback) : cell;
    }
    KV_TRY(title1, string_field(caseid.cell("title1"), "caseid.title1"));
    // A line break left in the title would shift the lines that follow it in the rendered text, so
    // it is cleaned here and counted with the other substitutions.
    if (title1) title = sanitize_text(*title1, substitutions);
    return std::nullopt;
  }

  // The named table (absent: nothing), reported for the fields outside
  // `known`.
  TxResult<std::optional<RawxTable>> open(std::string_view name, const FieldList& known) {
    // An absent table is a success holding nothing, which callers skip. Opening a table also
    // reports its extra fields, so opening it twice in one pass would repeat those findings.
    KV_TRY(table, read_table_rows(network_, name));
    if (table) report_unmodeled_fields(*table, known, collector_);
    return table;
  }

  // The findings about the whole document.
  std::optional<TxError> end() {
    // The count is complete only once the title and the record lines have been handled, which is
    // why this must run after the last table.
    if (substitutions != 0)
      collect::push_finding(collector_, codes::READ_PSSE_VALUE_SUBSTITUTED,
                            std::to_string(substitutions) +
                                " RAWX string value(s) contained an apostrophe, newline, or "
                                "carriage return that the shared PSS/E record reader cannot "
                                "carry; replaced with spaces");
    KV_CHECK(note_unmodeled_sections(network_, collector_));
    note_unmodeled_tables(network_, collector_);
    return std::nullopt;
  }

  // Grows in `begin` and while record lines are made, since callers pass it by reference to the
  // functions that clean cell texts.
  std::size_t substitutions = 0;
  std::string header;
  std::string title;

 private:
  const Value& network_;
  collect::FindingCollector& collector_;
};

// Reads the records the tables render to straight from their rows, as the
// RAW reader reads the rendered text: each row split into the fields its
// record line splits into (its cells checked as rendering checks them) and
// given to the same record readers. Their findings are kept apart and
// follow the document's own, as they follow them on the text. Nothing when
// the text must be read instead: a row whose record line would read
// otherwise (its first field "0" ends its section, a transformer's winding
// count disagrees with the lines rendered), a cell rendering refuses or a
// record that fails (a later table's failure, or the text's, decides).
class RowReader {
 public:
  RowReader(const Value& network, collect::FindingCollector& collector)
      : render_(network, collector), collector_(collector) {}

  // There are three outcomes: a network, an error, or an empty result that asks the caller to take
  // the text road. Errors from the shared renderer are returned directly because the text road
  // would meet the same ones; trouble in a header or record only gives the empty result.
  TxResult<std::optional<net::BalancedNetwork>> read(std::optional<std::string_view> case_name) {
    using Result = std::optional<net::BalancedNetwork>;
    KV_CHECK(render_.begin());
    const psse::Fields header = psse::split_fields(core::text::trim(render_.header));
    auto h = psse::read_header(header);
    // A header the record reader refuses is left to the text road, which then produces the error.
    if (!h || h.value().revision != 35) return Result{};
    std::string name(core::text::trim(render_.title));
    // The document's title wins over the caller's name, and "case" is used when the title is blank
    // and no name was given.
    if (name.empty()) name = case_name ? std::string(*case_name) : std::string("case");

    psse::RawCaseBuilder records(35, h.value().sbase, raw_);
    const auto& layouts = line_tables();
    using Section = psse::RawSection;
    struct OneLine {
      std::size_t table;
      Section section;
    };
    // The numbers are positions in `line_tables()`, the same ones `render_raw_text` uses;
    // reordering that list would pair a table with the wrong section.
    constexpr OneLine kFirst[] = {{0, Section::Bus},
                                  {1, Section::Load},
                                  {2, Section::FixedShunt},
                                  {3, Section::Generator},
                                  {4, Section::Branch}};
    for (const auto& t : kFirst) {
      // Two checks are needed after each table: the returned error covers opening it, and `stop_`
      // covers a row that has to be left to the text.
      KV_CHECK(one_line(layouts[t.table], t.section, records));
      if (stop_) return Result{};
    }
    KV_CHECK(transformers(records));
    if (stop_) return Result{};
    KV_CHECK(one_line(layouts[5], Section::Area, records));
    if (stop_) return Result{};
    KV_CHECK(two_terminal_dc(records));
    if (stop_) return Result{};
    KV_CHECK(vsc_dc(records));
    if (stop_) return Result{};
    // Entry 7 is read before entry 6 because the rendered text puts FACTS devices ahead of
    // switched shunts, and records and findings should come in the same order on both roads.
    KV_CHECK(one_line(layouts[7], Section::Facts, records));
    if (stop_) return Result{};
    KV_CHECK(one_line(layouts[6], Section::SwitchedShunt, records));
    if (stop_) return Result{};
    // Runs before the first flush, so the findings about the document precede those of the record
    // readers.
    KV_CHECK(render_.end());

    flush();
    auto network = records.assemble(std::move(name), h.value().basfrq);
    // Flushing before the result is tested keeps the findings that led up to a failure. From here
    // on a failure is a real error and no longer falls back to the text.
    flush();
    if (!network) return std::move(network).error();
    auto done = records.complete(
        network.value(),
        psse::RawReadOptions{.skip_regulated_nodes = true, .track_location = false});
    flush();
    if (done) return std::move(*done);
    return Result(std::move(network).value());
  }

 private:
  Renderer render_;
  collect::FindingCollector& collector_;
  // The record readers' findings, without a location.
  collect::FindingCollector raw_;
  // Slot 0 holds a record's first line and the later slots its continuation lines, up to slot 4
  // for a third winding. Slots are overwritten row after row, so a record must be handed over
  // before the next row is split.
  psse::Fields fields_[5];
  std::string numbers_[5];
  // Once set, it must be acted on before another line is split, because `first_line` and
  // `next_line` assign it afresh and would clear it.
  bool stop_ = false;

  // Moves the findings on and empties the holder, so repeated calls never deliver one twice.
  void flush() {
    for (auto& d : raw_.findings) collector_.findings.push_back(std::move(d));
    raw_.findings.clear();
  }

  // A record's first line; false (and the read stops) when it would end
  // its section or rendering refuses a cell.
  bool first_line(const Value::Array& row, const LinePlan& plan) {
    const auto text = line_fields(row, plan, fields_[0], numbers_[0], render_.substitutions);
    // In RAW text a record starting with 0 closes its section, so a row whose first cell is 0,
    // such as a load on bus 0, cannot be taken as a record here.
    stop_ = !text || fields_[0].empty() || fields_[0][0].view() == "0";
    return !stop_;
  }
  // A continuation line: one reading as a section terminator (a first field
  // "0" alone or beside words) stops the read.
  bool next_line(const Value::Array& row, const LinePlan& plan, std::size_t slot) {
    const auto text =
        line_fields(row, plan, fields_[slot], numbers_[slot], render_.substitutions);
    const psse::Fields& f = fields_[slot];
    // More lenient than the first line, since a leading 0 is ordinary data on a continuation line:
    // fields 0 and 1.5 go on, while a lone 0, or a 0 on a line with words, stops the read.
    stop_ = !text || f.empty() || (f[0].view() == "0" && (f.size() == 1 || *text));
    return !stop_;
  }
  // A record read; a failure stops the read.
  void check(std::optional<TxError> failed) { stop_ = stop_ || failed.has_value(); }

  // The returned error comes only from opening the table. A row that can't be used leaves `stop_`
  // set and returns normally, so callers have to look at both.
  std::optional<TxError> one_line(const LineTable& layout, psse::RawSection section,
                                  psse::RawCaseBuilder& records) {
    KV_TRY(table, render_.open(layout.name, layout.fields));
    if (!table) return std::nullopt;
    const LinePlan plan = plan_line(*table, layout.fields, layout.string_fields);
    records.reserve(section, table->size());
    const psse::Fields& f = fields_[0];
    for (std::size_t r = 0; r < table->size() && first_line(table->row(r), plan); ++r) {
      switch (section) {
        case psse::RawSection::Bus:
          check(records.bus(f));
          break;
        case psse::RawSection::Load:
          check(records.load(f));
          break;
        case psse::RawSection::FixedShunt:
          check(records.fixed_shunt(f));
          break;
        case psse::RawSection::Generator:
          check(records.generator(f));
          break;
        case psse::RawSection::Branch:
          check(records.branch(f));
          break;
        case psse::RawSection::Area:
          check(records.area(f));
          break;
        case psse::RawSection::Facts:
          check(records.facts(f));
          break;
        // Switched shunts are the default, so a section newly passed to this method needs its own
        // case or its rows would be read as switched shunts.
        default:
          check(records.switched_shunt(f));
          break;
      }
      // Needed although the loop condition splits the next line: that call would overwrite `stop_`
      // and hide the failed record.
      if (stop_) break;
    }
    return std::nullopt;
  }

  std::optional<TxError> transformers(psse::RawCaseBuilder& records) {
    KV_TRY(table, render_.open("transformer", transformer_fields()));
    if (!table) return std::nullopt;
    const TransformerPlans plans(*table);
    records.reserve(psse::RawSection::Transformer, table->size());
    for (std::size_t r = 0; r < table->size(); ++r) {
      const auto& row = table->row(r);
      if (!first_line(row, plans.line1)) break;
      // Reads the third bus from the split fields, as the record reader will, to compare it with
      // what the cell says. If the field read 7 but the cell gave 0, the text would hold four
      // lines for a record expected to have five.
      const auto k = psse::read_int_field(fields_[0], 2, 0);
      const auto rendered = plans.three_windings(row);
      if (!k || !rendered || (k.value() != 0) != rendered.value()) {
        stop_ = true;
        break;
      }
      const bool three = rendered.value();
      // Evaluation runs left to right and ends at the first refused line, which has already set
      // `stop_`. The third winding's line is split only for a three-winding row.
      if (!next_line(row, plans.line2, 1) || !next_line(row, plans.w1, 2) ||
          !next_line(row, plans.w2, 3) || (three && !next_line(row, plans.w3, 4)))
        break;
      // The pointer covers slots 1 to 4. For a two-winding row slot 4 may still hold an earlier
      // transformer's line, so `three` has to tell the reader whether to look at it.
      check(records.transformer(fields_[0], fields_ + 1, three));
      if (stop_) break;
    }
    return std::nullopt;
  }

  // Each record takes three slots: the line's own data, then the rectifier, then the inverter.
  std::optional<TxError> two_terminal_dc(psse::RawCaseBuilder& records) {
    KV_TRY(table, render_.open("twotermdc", dc_fields()));
    if (!table) return std::nullopt;
    const DcPlans plans(*table);
    for (std::size_t r = 0; r < table->size(); ++r) {
      const auto& row = table->row(r);
      if (!first_line(row, plans.line1) || !next_line(row, plans.rectifier, 1) ||
          !next_line(row, plans.inverter, 2))
        break;
      check(records.two_terminal_dc(fields_[0], fields_[1], fields_[2]));
      if (stop_) break;
    }
    return std::nullopt;
  }

  // Works as for two-terminal lines, with the two converters in slots 1 and 2 in the order of
  // their plans.
  std::optional<TxError> vsc_dc(psse::RawCaseBuilder& records) {
    KV_TRY(table, render_.open("vscdc", vsc_fields()));
    if (!table) return std::nullopt;
    const VscPlans plans(*table);
    for (std::size_t r = 0; r < table->size(); ++r) {
      const auto& row = table->row(r);
      if (!first_line(row, plans.line1) || !next_line(row, plans.converter1, 1) ||
          !next_line(row, plans.converter2, 2))
        break;
      check(records.vsc_dc(fields_[0], fields_[1], fields_[2]));
      if (stop_) break;
    }
    return std::nullopt;
  }
};

}  // namespace

// Writes the complete case text, stopping at the first cell or table that cannot be rendered.
// Unlike the row reader, it does not look at whether a line would read as a section end.
TxResult<std::string> render_raw_text(const Value& network, collect::FindingCollector& collector) {
  // A renderer of its own, so the substitution count starts at 0 even when a row read was tried
  // before.
  Renderer render(network, collector);
  KV_CHECK(render.begin());
  std::string text = render.header;
  text += '\n';
  text += render.title;
  // The first break ends the title line and the second leaves the other title line blank; `title2`
  // has only been reported as a finding.
  text += "\n\n";
  const auto section = [&](std::string_view closing) {
    text += closing;
    text += '\n';
  };
  // Writes one row under one plan as one text line; multi-line records call it once for each of
  // their plans.
  const auto line = [&](const RawxTable& table, const Value::Array& row,
                        const LinePlan& plan) -> std::optional<TxError> {
    KV_CHECK(append_line(text, table, row, plan, render.substitutions));
    text += '\n';
    return std::nullopt;
  };
  const auto one_line = [&](const LineTable& layout) -> std::optional<TxError> {
    KV_TRY(table, render.open(layout.name, layout.fields));
    if (!table) return std::nullopt;
    const LinePlan plan = plan_line(*table, layout.fields, layout.string_fields);
    for (std::size_t r = 0; r < table->size(); ++r) KV_CHECK(line(*table, table->row(r), plan));
    return std::nullopt;
  };
  const auto transformers = [&]() -> std::optional<TxError> {
    KV_TRY(table, render.open("transformer", transformer_fields()));
    if (!table) return std::nullopt;
    const TransformerPlans plans(*table);
    for (std::size_t r = 0; r < table->size(); ++r) {
      const auto& row = table->row(r);
      KV_CHECK(line(*table, row, plans.line1));
      KV_CHECK(line(*table, row, plans.line2));
      KV_CHECK(line(*table, row, plans.w1));
      KV_CHECK(line(*table, row, plans.w2));
      // Asked after the four common lines are written, so a bad cell in one of those is reported
      // before a bad `kbus`.
      KV_TRY(three, plans.three_windings(row));
      if (three) KV_CHECK(line(*table, row, plans.w3));
    }
    return std::nullopt;
  };
  const auto two_terminal_dc = [&]() -> std::optional<TxError> {
    KV_TRY(table, render.open("twotermdc", dc_fields()));
    if (!table) return std::nullopt;
    const DcPlans plans(*table);
    for (std::size_t r = 0; r < table->size(); ++r) {
      const auto& row = table->row(r);
      KV_CHECK(line(*table, row, plans.line1));
      KV_CHECK(line(*table, row, plans.rectifier));
      KV_CHECK(line(*table, row, plans.inverter));
    }
    return std::nullopt;
  };
  const auto vsc_dc = [&]() -> std::optional<TxError> {
    KV_TRY(table, render.open("vscdc", vsc_fields()));
    if (!table) return std::nullopt;
    const VscPlans plans(*table);
    for (std::size_t r = 0; r < table->size(); ++r) {
      const auto& row = table->row(r);
      KV_CHECK(line(*table, row, plans.line1));
      KV_CHECK(line(*table, row, plans.converter1));
      KV_CHECK(line(*table, row, plans.converter2));
    }
    return std::nullopt;
  };

  const auto& tables = line_tables();
  // Each section's closing line is written whether or not its table exists, because the sections
  // of RAW text are told apart by their order.
  section("0 / END OF SYSTEM-WIDE DATA, BEGIN BUS DATA");
  KV_CHECK(one_line(tables[0]));
  section("0 / END OF BUS DATA, BEGIN LOAD DATA");
  KV_CHECK(one_line(tables[1]));
  section("0 / END OF LOAD DATA, BEGIN FIXED SHUNT DATA");
  KV_CHECK(one_line(tables[2]));
  section("0 / END OF FIXED SHUNT DATA, BEGIN GENERATOR DATA");
  KV_CHECK(one_line(tables[3]));
  section("0 / END OF GENERATOR DATA, BEGIN BRANCH DATA");
  KV_CHECK(one_line(tables[4]));
  section("0 / END OF BRANCH DATA, BEGIN TRANSFORMER DATA");
  KV_CHECK(transformers());
  section("0 / END OF TRANSFORMER DATA, BEGIN AREA DATA");
  KV_CHECK(one_line(tables[5]));
  section("0 / END OF AREA DATA, BEGIN TWO-TERMINAL DC DATA");
  KV_CHECK(two_terminal_dc());
  section("0 / END OF TWO-TERMINAL DC DATA, BEGIN VSC DC LINE DATA");
  KV_CHECK(vsc_dc());
  // None of these sections is rendered, yet their closing lines must be there, or the FACTS
  // records below would be read as part of an earlier section.
  for (std::string_view s : {"0 / END OF VSC DC LINE DATA, BEGIN IMPEDANCE CORRECTION DATA",
                             "0 / END OF IMPEDANCE CORRECTION DATA, BEGIN MULTI-TERMINAL DC DATA",
                             "0 / END OF MULTI-TERMINAL DC DATA, BEGIN MULTI-SECTION LINE DATA",
                             "0 / END OF MULTI-SECTION LINE DATA, BEGIN ZONE DATA",
                             "0 / END OF ZONE DATA, BEGIN INTER-AREA TRANSFER DATA",
                             "0 / END OF INTER-AREA TRANSFER DATA, BEGIN OWNER DATA",
                             "0 / END OF OWNER DATA, BEGIN FACTS DEVICE DATA"})
    section(s);
  KV_CHECK(one_line(tables[7]));
  section("0 / END OF FACTS DEVICE DATA, BEGIN SWITCHED SHUNT DATA");
  KV_CHECK(one_line(tables[6]));
  section("0 / END OF SWITCHED SHUNT DATA, BEGIN GNE DEVICE DATA");
  section("0 / END OF GNE DEVICE DATA, BEGIN INDUCTION MACHINE DATA");
  section("0 / END OF INDUCTION MACHINE DATA");
  // The closing Q record marks the end of the case data.
  section("Q");
  KV_CHECK(render.end());
  return text;
}

TxResult<net::BalancedNetwork> read_tables(const Value& network,
                                           std::optional<std::string_view> case_name,
                                           collect::FindingCollector& collector,
                                           TableRoad road, bool* rendered) {
  // Set at the start so that the caller's flag is also right when the row read returns an error.
  if (rendered) *rendered = false;
  if (road == TableRoad::Rows) {
    // Remembers how many findings the caller already had. With 3 beforehand and 5 added by an
    // abandoned row read, the erase below leaves the first 3, and the text road reports its own
    // without doubling them.
    const std::size_t mark = collector.findings.size();
    KV_TRY(read, RowReader(network, collector).read(case_name));
    if (read) return std::move(*read);
    // The text decides: the findings start again on that road.
    collector.findings.erase(collector.findings.begin() + static_cast<std::ptrdiff_t>(mark),
                             collector.findings.end());
  }
  // Set before rendering, so it is true even when the rendering itself fails.
  if (rendered) *rendered = true;
  KV_TRY(raw, render_raw_text(network, collector));
  // The generated text is not the source: its findings carry no span.
  auto saved = std::move(collector.location);
  // The location is put back after the read and before the result is returned, so a failed text
  // read restores it too.
  collector.location.reset();
  auto read =
      psse::read_raw(raw, case_name, collector,
                     psse::RawReadOptions{.skip_regulated_nodes = true, .track_location = false});
  collector.location = std::move(saved);
  return read;
}

TxResult<net::BalancedNetwork> read_document(std::string_view text,
                                             std::optional<std::string_view> case_name,
                                             collect::FindingCollector& collector) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // `parsed` owns the JSON tree that `network` points into, so it has to stay alive until the last
  // table has been read below.
  auto parsed = core::json::parse_document(text);
  if (!parsed) return rawx_error("invalid JSON: " + parsed.error().display());
  const Value& root = parsed.value();
  const Value* network = root.get("network");
  if (!network || !network->is_object())
    return rawx_error("RAWX root must contain a `network` object");
  KV_TRY(read, read_tables(*network, case_name, collector));
  net::BalancedNetwork result = std::move(read);
  // Replaces whatever format the table read recorded, since the records pass through the RAW
  // readers on either road.
  result.make_mut().source_format = net::SourceFormat::psse_rawx;
  KV_CHECK(read_system_switching_devices(*network, result, collector));
  // Must come before the substations: their terminals find equipment by its stable identity, and
  // an equipment row without one fails that read.
  net::fill_component_ids(result);
  KV_CHECK(read_substations(*network, result, collector));
  // The table read was told to skip regulated nodes; they are resolved here, once the substation
  // nodes exist.
  KV_CHECK(resolve_regulated_nodes(*network, result, collector));
  // Checks the network after the last step that changes its content, and the validated mark is set
  // only if this passes. A step added later belongs above this line.
  if (auto bad = net::validate_network(result, kRawxLabel)) return std::move(*bad);
  result.mark_validated();
  return result;
}

}  // namespace kelvane::tx::format::psse_rawx
