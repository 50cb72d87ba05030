// The substation block of a RAW text read as the four node-breaker tables,
// and the element tables that name equipment, taken from the same text.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>

#include "core/text/text.hpp"
#include "tx/format/psse/fields.hpp"
#include "tx/format/psse/numbers.hpp"
#include "tx/format/psse/structure.hpp"
#include "tx/format/psse/try.hpp"
#include "tx/format/psse_rawx/substations.hpp"
#include "tx/format/psse_rawx/tables.hpp"
#include "tx/format/psse_rawx/writer.hpp"
#include "tx/network/identity.hpp"

namespace kelvane::tx::format::psse_rawx {

namespace net = tx::network;
using core::json::Kind;

namespace {

// A bus token without the sign PSS/E uses to mark the metered end.
std::string bus_token(const std::vector<std::string>& t, std::size_t i) {
  if (i >= t.size()) return {};
  std::string_view s = t[i];
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  return std::string(s);
}
std::string token(const std::vector<std::string>& t, std::size_t i) {
  return i < t.size() ? t[i] : std::string();
}

// A table of the identity fields of a one-line record: the fields are
// taken from the given token positions.
struct Pick {
  std::string_view field;
  std::size_t at;
  bool bus;
};

std::optional<TxError> one_line_table(TableObject& out, const std::vector<std::string_view>& lines,
                                      std::string_view table, const std::vector<Pick>& picks,
                                      const FieldList& strings) {
  if (lines.empty()) return std::nullopt;
  FieldList fields;
  std::vector<bool> is_string;
  std::size_t used = 0;  // fields of the line the picks need
  for (const auto& p : picks) {
    used = std::max(used, p.at + 1);
    fields.push_back(p.field);
    is_string.push_back(std::find(strings.begin(), strings.end(), p.field) != strings.end());
  }
  Value::Array rows;
  rows.reserve(lines.size());
  psse::Fields tokens;
  for (const auto& line : lines) {
    psse::split_fields_into(line, tokens, used);
    Value::Array row;
    row.reserve(picks.size());
    for (std::size_t i = 0; i < picks.size(); ++i) {
      const auto& p = picks[i];
      std::string_view t = p.at < tokens.size() ? tokens[p.at].view() : std::string_view();
      if (p.bus && !t.empty() && t.front() == '-') t.remove_prefix(1);
      KV_TRY(cell, token_cell(t, p.field, is_string[i]));
      row.push_back(std::move(cell));
    }
    rows.emplace_back(std::move(row));
  }
  out.insert_or_assign(std::string(table), table_value(fields, std::move(rows)));
  return std::nullopt;
}

}  // namespace

TxResult<TableObject> identity_tables_from_raw(const RawSections& sections,
                                               std::uint32_t revision) {
  KV_TRY(lines, identity_lines_from_raw(sections));
  return identity_tables_from_lines(lines, revision);
}

TxResult<IdentityLines> identity_lines_from_raw(const RawSections& sections) {
  IdentityLines lines;
  const auto take = [&](std::string_view name, std::vector<std::string_view>& into) {
    auto it = sections.sections.find(name);
    if (it != sections.sections.end()) into.assign(it->second.begin(), it->second.end());
  };
  take("LOAD", lines.load);
  take("FIXED SHUNT", lines.fixshunt);
  take("GENERATOR", lines.generator);
  take("BRANCH", lines.branch);
  take("SWITCHED SHUNT", lines.swshunt);
  if (auto it = sections.sections.find("TRANSFORMER"); it != sections.sections.end()) {
    const auto& all = it->second;
    psse::Fields t;
    std::size_t i = 0;
    while (i < all.size()) {
      // The third bus of the first line: a record of three windings has
      // five lines.
      psse::split_fields_into(all[i], t, 3);
      std::string_view kbus = t.size() > 2 ? t[2].view() : std::string_view();
      if (!kbus.empty() && kbus.front() == '-') kbus.remove_prefix(1);
      const auto k = psse::parse_number(kbus);
      const std::size_t need = k && *k != 0.0 ? 5 : 4;
      if (all.size() - i < need) return rawx_error("PSS/E transformer record is truncated");
      lines.transformer.push_back(all[i]);
      i += need;
    }
  }
  if (auto it = sections.sections.find("TWO-TERMINAL DC"); it != sections.sections.end()) {
    const auto& all = it->second;
    if (all.size() % 3 != 0) return rawx_error("PSS/E two-terminal DC record is truncated");
    for (std::size_t i = 0; i < all.size(); i += 3)
      lines.dc.push_back({all[i], all[i + 1], all[i + 2]});
  }
  if (auto it = sections.sections.find("VSC DC LINE"); it != sections.sections.end()) {
    const auto& all = it->second;
    if (all.size() % 3 != 0) return rawx_error("PSS/E VSC DC line record is truncated");
    for (std::size_t i = 0; i < all.size(); i += 3)
      lines.vsc.push_back({all[i], all[i + 1], all[i + 2]});
  }
  return lines;
}

namespace {

// A bus field without the sign of a metered end, when it is a plain
// decimal number the tables read as that integer.
std::optional<std::uint64_t> plain_bus(std::string_view t) {
  if (!t.empty() && t.front() == '-') t.remove_prefix(1);
  if (t.empty() || t.size() > 15) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : t) {
    const unsigned d = static_cast<unsigned char>(c) - '0';
    if (d > 9) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// An identifier field as a key holds it.
std::string key_id(std::string_view t) {
  const std::string_view trimmed = core::text::trim(t);
  return trimmed.empty() ? std::string("1") : std::string(trimmed);
}

}  // namespace

std::optional<IdentityRows> identity_rows_from_lines(const IdentityLines& lines,
                                                     std::uint32_t revision) {
  IdentityRows rows;
  psse::Fields tokens;
  // Records of one line: `buses` bus fields, then the identifier when
  // `with_id`.
  const auto one_line = [&](const std::vector<std::string_view>& from, std::size_t buses,
                            bool with_id, std::vector<IdentityRow>& into) {
    into.reserve(from.size());
    const std::size_t used = buses + (with_id ? 1 : 0);
    for (const auto& line : from) {
      psse::split_fields_into(line, tokens, used);
      IdentityRow& row = into.emplace_back();
      for (std::size_t i = 0; i < buses; ++i) {
        const auto bus = plain_bus(i < tokens.size() ? tokens[i].view() : std::string_view());
        if (!bus) return false;
        row.buses[i] = *bus;
      }
      std::sort(row.buses.begin(), row.buses.end());
      row.id = key_id(with_id && buses < tokens.size() ? tokens[buses].view() : std::string_view());
    }
    return true;
  };
  const auto dc = [&](const std::vector<std::array<std::string_view, 3>>& from,
                      std::vector<IdentityRow>& into) {
    for (const auto& rec : from) {
      const auto name = tokens_of(rec[0]), first = tokens_of(rec[1]), second = tokens_of(rec[2]);
      const auto a = plain_bus(first.empty() ? std::string_view() : first[0]);
      const auto b = plain_bus(second.empty() ? std::string_view() : second[0]);
      if (!a || !b) return false;
      IdentityRow& row = into.emplace_back();
      row.buses = {0, std::min(*a, *b), std::max(*a, *b)};
      row.id = key_id(name.empty() ? std::string_view() : name[0]);
    }
    return true;
  };
  if (!one_line(lines.load, 1, true, rows[0]) || !one_line(lines.fixshunt, 1, true, rows[1]) ||
      !one_line(lines.generator, 1, true, rows[2]) || !one_line(lines.branch, 2, true, rows[3]) ||
      !one_line(lines.transformer, 3, true, rows[4]) ||
      !one_line(lines.swshunt, 1, revision >= 35, rows[5]) || !dc(lines.dc, rows[6]) ||
      !dc(lines.vsc, rows[7]))
    return std::nullopt;
  return rows;
}

TxResult<TableObject> identity_tables_from_lines(const IdentityLines& lines,
                                                 std::uint32_t revision) {
  TableObject out;
  KV_CHECK(one_line_table(out, lines.load, "load", {{"ibus", 0, true}, {"loadid", 1, false}},
                          {"loadid"}));
  KV_CHECK(one_line_table(out, lines.fixshunt, "fixshunt",
                          {{"ibus", 0, true}, {"shntid", 1, false}}, {"shntid"}));
  KV_CHECK(one_line_table(out, lines.generator, "generator",
                          {{"ibus", 0, true}, {"machid", 1, false}}, {"machid"}));
  KV_CHECK(one_line_table(out, lines.branch, "acline",
                          {{"ibus", 0, true}, {"jbus", 1, true}, {"ckt", 2, false}}, {"ckt"}));
  KV_CHECK(one_line_table(
      out, lines.transformer, "transformer",
      {{"ibus", 0, true}, {"jbus", 1, true}, {"kbus", 2, true}, {"ckt", 3, false}}, {"ckt"}));
  // Revision 34 switched shunts carry no identifier: they read as "1".
  if (revision >= 35)
    KV_CHECK(one_line_table(out, lines.swshunt, "swshunt",
                            {{"ibus", 0, true}, {"shntid", 1, false}}, {"shntid"}));
  else
    KV_CHECK(one_line_table(out, lines.swshunt, "swshunt", {{"ibus", 0, true}}, {}));
  // A DC line record names its line and its two converter buses.
  const auto dc_table = [&](const std::vector<std::array<std::string_view, 3>>& records,
                            const char* table, const FieldList& fields) -> std::optional<TxError> {
    if (records.empty()) return std::nullopt;
    Value::Array rows;
    for (const auto& rec : records) {
      KV_TRY(row, row_from_tokens({token(tokens_of(rec[0]), 0), bus_token(tokens_of(rec[1]), 0),
                                   bus_token(tokens_of(rec[2]), 0)},
                                  fields, {"name"}));
      rows.push_back(std::move(row));
    }
    out.insert_or_assign(table, table_value(fields, std::move(rows)));
    return std::nullopt;
  };
  static const FieldList kDcFields{"name", "ipr", "ipi"}, kVscFields{"name", "ibus1", "ibus2"};
  KV_CHECK(dc_table(lines.dc, "twotermdc", kDcFields));
  KV_CHECK(dc_table(lines.vsc, "vscdc", kVscFields));
  return out;
}

namespace {

// The text of a kept field: a view of the case text, or of a copy kept in
// `owned` when the field held quotes that could not stay in place.
std::string_view kept_text(const psse::Fields& f, std::size_t i, std::deque<std::string>& owned,
                           bool bus) {
  if (i >= f.size()) return {};
  std::string_view t = f[i].view();
  if (f[i].is_owned) t = owned.emplace_back(t);
  if (bus && !t.empty() && t.front() == '-') t.remove_prefix(1);
  return t;
}

// The endings a terminator line of a substation block names, as bits. The
// words it looks for, in any mix of letter cases and anywhere in the line,
// all start "END OF SUBSTATION ": the line is scanned once for that, and
// the endings after it decide.
enum : std::uint8_t { kNamesNode = 1, kNamesSwitching = 2, kNamesTerminal = 4, kNamesEnd = 8 };
std::uint8_t terminator_endings(std::string_view line) {
  using core::text::ascii_istarts_with;
  static constexpr std::string_view kLead = "END OF SUBSTATION ";
  std::uint8_t names = 0;
  // Four bytes with bit 5 set read "end " wherever the lead starts (and at
  // a few other places): only there is the whole lead compared.
  constexpr std::uint32_t kEnd = 'e' | 'n' << 8 | 'd' << 16 | ' ' << 24;
  for (std::size_t i = 0; i + kLead.size() <= line.size(); ++i) {
    std::uint32_t four;
    std::memcpy(&four, line.data() + i, 4);
    if constexpr (std::endian::native == std::endian::big) four = __builtin_bswap32(four);
    if ((four | 0x20202020U) != kEnd || !ascii_istarts_with(line.substr(i), kLead)) continue;
    const std::string_view rest = line.substr(i + kLead.size());
    // The endings differ in their first letters: only the one of the
    // rest's is compared.
    static constexpr struct {
      char first;
      std::string_view text;
      std::uint8_t name;
    } kEndings[] = {{'N', "NODE DATA", kNamesNode},
                    {'S', "SWITCHING DEVICE DATA", kNamesSwitching},
                    {'E', "EQUIPMENT TERMINAL DATA", kNamesTerminal},
                    {'T', "TERMINAL DATA", kNamesTerminal},
                    {'D', "DATA", kNamesEnd}};
    const char first = rest.empty() ? '\0' : core::text::ascii_upper(rest.front());
    for (const auto& e : kEndings)
      if (e.first == first && (names & e.name) == 0 && ascii_istarts_with(rest, e.text))
        names |= e.name;
  }
  return names;
}

// The endings of terminator lines, remembered for the last few distinct
// line texts: a block repeats the same few terminator lines for every
// substation.
class TerminatorEndings {
 public:
  std::uint8_t operator()(std::string_view line) {
    for (const Seen& s : seen_)
      if (s.line.size() == line.size() && s.line == line) return s.names;
    Seen& s = seen_[next_++ % std::size(seen_)];
    s.line = line;
    s.names = terminator_endings(line);
    return s.names;
  }

 private:
  struct Seen {
    std::string_view line;
    std::uint8_t names = 0;
  };
  Seen seen_[8];
  std::size_t next_ = 0;
};

// Where a substation block stands between its record kinds.
enum class BlockState { Substation, Node, Switch, Terminal };

// What a terminator line of a substation block says: the record kind that
// follows it, or the end of the block (`nullopt`); `state` as it was when
// the line names neither. The node data comes first, then switching
// devices, terminals and the block's end.
std::optional<BlockState> after_terminator(std::string_view line, BlockState state,
                                           TerminatorEndings& endings) {
  const std::uint8_t names = endings(line);
  if (names & kNamesNode) return BlockState::Switch;
  if (names & kNamesSwitching) return BlockState::Terminal;
  if (names & kNamesTerminal) return BlockState::Substation;
  if (names & kNamesEnd) return std::nullopt;
  return state;
}

// The data lines of each record kind in a substation block starting at
// `pos`, as a quick scan of the lines finds them (a terminator is a line
// whose first non-blank byte is a 0 not followed by a digit, a point or an
// exponent): room to reserve for the rows, not their count.
struct BlockLines {
  std::size_t subs = 0, nodes = 0, switches = 0, terminals = 0;
};
BlockLines block_line_estimate(std::string_view text, std::size_t pos,
                               TerminatorEndings& endings) {
  BlockLines n;
  BlockState state = BlockState::Substation;
  while (pos < text.size()) {
    const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
    const std::size_t end =
        nl == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(nl) - text.data());
    std::size_t at = pos;
    while (at < end && (text[at] == ' ' || text[at] == '\t')) ++at;
    const char c = at < end ? text[at] : '\n';
    if (c == '0') {
      const char next = at + 1 < end ? text[at + 1] : '\n';
      if (!(next >= '0' && next <= '9') && next != '.' && next != 'e' && next != 'E') {
        const auto after = after_terminator(text.substr(at, end - at), state, endings);
        if (!after) break;
        state = *after;
        pos = end + 1;
        continue;
      }
    }
    if (c != '\n' && c != '\r' && c != '/' && c != '@') {
      switch (state) {
        case BlockState::Substation:
          ++n.subs;
          state = BlockState::Node;
          break;
        case BlockState::Node:
          ++n.nodes;
          break;
        case BlockState::Switch:
          ++n.switches;
          break;
        case BlockState::Terminal:
          ++n.terminals;
          break;
      }
    }
    pos = end + 1;
  }
  return n;
}

}  // namespace

void IdentityFields::keep(Table table, const psse::Fields& record, std::uint32_t revision) {
  auto& out = rows[table];
  const std::size_t buses = table == kAcline ? 2 : table == kTransformer ? 3 : 1;
  for (std::size_t b = 0; b < buses; ++b) out.push_back(kept_text(record, b, owned, true));
  if (table != kSwshunt || revision >= 35) out.push_back(kept_text(record, buses, owned, false));
}

void IdentityFields::keep_dc(const psse::Fields& line1, std::string_view rectifier,
                             std::string_view inverter) {
  auto& out = rows[kTwotermdc];
  psse::Fields f;
  for (const std::string_view line : {rectifier, inverter}) {
    psse::split_fields_into(line, f, 1);
    out.push_back(kept_text(f, 0, owned, true));
  }
  out.push_back(kept_text(line1, 0, owned, false));
}

namespace {

// Which fields of each record hold text, as their RAWX tables say.
constexpr bool kRawSubText[] = {false, true, false, false, false};
constexpr std::string_view kRawSubFields[] = {"isub", "name", "lati", "long", "srg"};
constexpr bool kRawNodeText[] = {false, true, false, false, false, false};
constexpr std::string_view kRawNodeFields[] = {"inode", "name", "ibus", "stat", "vm", "va"};
constexpr bool kRawSwdText[] = {false, false, true,  true,  false, false,
                             false, false, false, false, false};
constexpr std::string_view kRawSwdFields[] = {"inode", "jnode", "swdid", "name",
                                           "type",  "stat",  "nstat", "xpu",
                                           "rate1", "rate2", "rate3"};
// Terminal records hold ibus, inode, type, then the buses they have and
// eqid last.
constexpr std::string_view kRawTermFields[3][6] = {{"ibus", "inode", "type", "eqid"},
                                                {"ibus", "inode", "type", "jbus", "eqid"},
                                                {"ibus", "inode", "type", "jbus", "kbus", "eqid"}};

// The substation block of a RAW text, read record by record into the
// node-breaker tables.
//
// Each row is built once typed, in the order of the text. A failure of the
// build is held back: a field that fails to type anywhere in the block fails
// the read instead, and so does a failure of an earlier step of the build
// (the order `build_substations` takes them in: the element tables' cells,
// then substations, nodes, switching devices, the equipment identities and
// terminals), which the rows of each substation interleave. Once a step
// holds a failure, neither it nor a later step takes more rows.
class RawSubstationBlock {
 public:
  RawSubstationBlock(std::string_view text, std::uint32_t revision,
                     net::BalancedNetwork& network, collect::FindingCollector& collector,
                     const IdentityFields& fields)
      : text_(text),
        revision_(revision),
        network_(network),
        collector_(collector),
        fields_(fields),
        findings_before_(collector.findings.size()),
        identities_([this]() {
          auto made = identities_of(identity_, network_);
          identity_ = {};
          return made;
        }) {}

  bool find_section(std::size_t word_from);
  TxResult<bool> read();

 private:
  enum Step : int { kElementCells, kSubs, kNodes, kSwitches, kIdentities, kTerminals, kNoStep };

  bool next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    const auto lf = text_.find('\n', pos_);
    const std::size_t end = lf == std::string_view::npos ? text_.size() : lf;
    line = text_.substr(pos_, end - pos_);
    pos_ = lf == std::string_view::npos ? text_.size() : lf + 1;
    return true;
  }
  void split_line(std::string_view line);
  // Types field i of the record (blank past its end), of RAWX name
  // `fields[i]`, into `c`. (Inlined into the record steps: it runs for every
  // field of the block.)
  [[gnu::always_inline]] std::optional<TxError> cell(std::size_t i,
                                                     const std::string_view* fields,
                                                     bool is_string, SubstationCell& c) const {
    const std::string_view v = i < tokens_.size() ? tokens_.views[i] : std::string_view();
    c = SubstationCell();
    if (typed_cell_in_place(v, is_string, c)) return std::nullopt;
    return typed_cell(v, fields[i], is_string).error();
  }
  std::optional<TxError> type_fields(SubstationCell* out, const std::string_view* fields,
                                     const bool* text, std::size_t n) const {
    for (std::size_t i = 0; i < n; ++i) KV_CHECK(cell(i, fields, text[i], out[i]));
    return std::nullopt;
  }
  void hold(int step, std::optional<TxError> failure) {
    if (failure && step < held_step_) {
      held_step_ = step;
      held_ = std::move(failure);
    }
  }
  bool takes(int step) const { return step < held_step_; }
  // Only terminals report findings while building: they go again with a
  // failure of the block before them.
  void drop_findings() {
    collector_.findings.erase(
        collector_.findings.begin() + static_cast<std::ptrdiff_t>(findings_before_),
        collector_.findings.end());
  }
  TxError fail(TxError error) {
    drop_findings();
    return error;
  }
  void index_nodes() {
    if (nodes_open_ && takes(kNodes)) hold(kNodes, build_->index_substation_nodes());
    nodes_open_ = false;
  }
  std::optional<TxError> substation_record();
  std::optional<TxError> node_record();
  std::optional<TxError> switch_record();
  std::optional<TxError> terminal_record();

  std::string_view text_;
  std::uint32_t revision_;
  net::BalancedNetwork& network_;
  collect::FindingCollector& collector_;
  const IdentityFields& fields_;
  std::size_t pos_ = 0;
  BlockState state_ = BlockState::Substation;
  std::optional<SubstationCell> current_;  // isub of the enclosing substation
  TerminatorEndings endings_;
  SubstationRowCounts room_;
  // Quoted fields that could not stay views of the text.
  std::deque<std::string> owned_;
  // The fields of a line: views of the text, or of kept copies for a line
  // the quick split leaves. Past the views' room fields are only counted:
  // no record reads beyond its eleventh.
  psse::FieldViews tokens_;
  std::size_t field_count_ = 0;
  psse::Fields split_;
  int held_step_ = kNoStep;
  std::optional<TxError> held_;
  const std::size_t findings_before_;
  IdentityTables identity_;
  // The identities are asked for once; their cells go when they are made.
  const IdentitySource identities_;
  std::optional<SubstationBuilder> build_;
  // Whether the current substation's nodes are still to be indexed.
  bool nodes_open_ = false;
};

// The header record and the two title lines never open a section, whatever
// their comments and titles say. The section marker is the first line from
// there whose first field is 0 and that names the SUBSTATION section; such a
// line holds the word, so only the lines that do are looked at.
bool RawSubstationBlock::find_section(std::size_t word_from) {
  std::string_view line;
  while (next(line))
    if (!psse::is_skipped_line(core::text::trim(line))) break;
  (void)next(line);
  (void)next(line);
  while (pos_ < text_.size()) {
    const std::size_t word = psse::find_substation_word(text_, std::max(pos_, word_from));
    if (word == std::string_view::npos) break;
    const std::size_t lf_before = text_.rfind('\n', word);
    pos_ = lf_before == std::string_view::npos || lf_before < pos_ ? pos_ : lf_before + 1;
    if (!next(line)) break;
    const std::string_view t = trim(line);
    if (t.empty() || t.front() != '0') continue;
    const auto name = section_marker_name(t);
    if (name && *name == "SUBSTATION") return true;
  }
  return false;
}

void RawSubstationBlock::split_line(std::string_view line) {
  if (tokens_.split(line)) {
    field_count_ = tokens_.count;
    return;
  }
  psse::split_fields_into(line, split_);
  field_count_ = split_.size();
  tokens_.count = std::min(field_count_, psse::FieldViews::kCapacity);
  for (std::size_t i = 0; i < tokens_.count; ++i) {
    const psse::RawField& f = split_[i];
    tokens_.views[i] = f.is_owned ? std::string_view(owned_.emplace_back(f.view())) : f.text;
  }
}

// A substation record opens its node data; the first one also takes the
// element tables' identity cells, which the terminals are matched against.
std::optional<TxError> RawSubstationBlock::substation_record() {
  SubstationCell row[SubstationRows::kSubWidth];
  if (auto e = type_fields(row, kRawSubFields, kRawSubText, std::size(kRawSubFields)))
    return fail(std::move(*e));
  if (row[0].kind != SubstationCell::Kind::Int)
    return fail(rawx_error("PSS/E substation record has no integer IS value"));
  current_ = row[0];
  state_ = BlockState::Node;
  if (!build_) {
    auto cells = identity_cells(fields_, revision_);
    if (cells) {
      identity_ = std::move(cells).value();
      net::fill_component_ids(network_);
    } else {
      hold(kElementCells, std::move(cells).error());
    }
    build_.emplace(identities_, network_, collector_, room_, true);
  }
  index_nodes();
  if (takes(kSubs)) {
    hold(kSubs, build_->substation(row));
    nodes_open_ = true;
  }
  return std::nullopt;
}

// A node of the enclosing substation.
std::optional<TxError> RawSubstationBlock::node_record() {
  if (!current_) return fail(rawx_error("PSS/E substation node has no enclosing substation"));
  SubstationCell row[SubstationRows::kNodeWidth];
  row[0] = *current_;
  if (auto e = type_fields(row + 1, kRawNodeFields, kRawNodeText, std::size(kRawNodeFields)))
    return fail(std::move(*e));
  if (takes(kNodes))
    if (auto failure = build_->node(row)) {
      // A repeated number among the substation's nodes read so far goes
      // first.
      auto repeat = build_->index_substation_nodes();
      nodes_open_ = false;
      hold(kNodes, repeat ? std::move(repeat) : std::move(failure));
    }
  return std::nullopt;
}

// A switching device between two nodes of the enclosing substation.
std::optional<TxError> RawSubstationBlock::switch_record() {
  if (!current_)
    return fail(rawx_error("PSS/E substation switching device has no enclosing substation"));
  SubstationCell row[SubstationRows::kSwWidth];
  row[0] = *current_;
  if (auto e = type_fields(row + 1, kRawSwdFields, kRawSwdText, std::size(kRawSwdFields)))
    return fail(std::move(*e));
  // row[kSwRsetnam] stays absent.
  index_nodes();
  if (takes(kSwitches)) hold(kSwitches, build_->switching_device(row));
  return std::nullopt;
}

// An equipment terminal of 4, 5 or 6 fields (one, two or three buses), put
// into the order of the `subterm` fields: inode, type, eqid, ibus, jbus,
// kbus.
std::optional<TxError> RawSubstationBlock::terminal_record() {
  if (!current_) return fail(rawx_error("PSS/E substation terminal has no enclosing substation"));
  const std::size_t n = field_count_;
  if (n < 4 || n > 6)
    return fail(rawx_error("PSS/E substation terminal has " + std::to_string(n) +
                           " fields; expected 4, 5, or 6"));
  const std::string_view* names = kRawTermFields[n - 4];
  SubstationCell cells[6];
  for (std::size_t i = 0; i < n; ++i)
    if (auto e = cell(i, names, i == 2 || i + 1 == n, cells[i])) return fail(std::move(*e));
  SubstationCell none;
  none.kind = SubstationCell::Kind::Null;
  const SubstationCell row[SubstationRows::kTermWidth] = {
      *current_, cells[1], cells[2], cells[n - 1], cells[0], n >= 5 ? cells[3] : none,
      n >= 6 ? cells[4] : none};
  index_nodes();
  if (takes(kIdentities)) hold(kIdentities, build_->identities());
  if (takes(kTerminals)) hold(kTerminals, build_->terminal(row));
  return std::nullopt;
}

// The records up to the block's end: each kind follows the terminator line
// that ends the kind before it.
TxResult<bool> RawSubstationBlock::read() {
  {
    const BlockLines lines = block_line_estimate(text_, pos_, endings_);
    room_ = {lines.subs, lines.nodes, lines.switches, lines.terminals};
  }
  std::string_view line;
  while (next(line)) {
    const std::string_view t = trim(line);
    if (t.empty() || t.front() == '/' || t.front() == '@') continue;
    split_line(t);
    if (field_count_ != 0 && tokens_.views[0] == "0") {
      const auto after = after_terminator(t, state_, endings_);
      if (!after) break;
      if (*after == BlockState::Substation) current_.reset();
      state_ = *after;
      continue;
    }
    std::optional<TxError> failure;
    switch (state_) {
      case BlockState::Substation:
        failure = substation_record();
        break;
      case BlockState::Node:
        failure = node_record();
        break;
      case BlockState::Switch:
        failure = switch_record();
        break;
      case BlockState::Terminal:
        failure = terminal_record();
        break;
    }
    if (failure) return std::move(*failure);
  }
  if (!build_) return false;
  index_nodes();
  if (held_) {
    if (held_step_ < kTerminals) drop_findings();
    return std::move(*held_);
  }
  KV_CHECK(build_->finish());
  return true;
}

}  // namespace

TxResult<bool> read_raw_substation_block(std::string_view text, std::uint32_t revision,
                                         net::BalancedNetwork& network,
                                         collect::FindingCollector& collector,
                                         const IdentityFields& fields,
                                         std::size_t word_from) {
  if (word_from == std::string_view::npos) return false;
  RawSubstationBlock block(text, revision, network, collector, fields);
  if (!block.find_section(word_from)) return false;
  return block.read();
}

}  // namespace kelvane::tx::format::psse_rawx
