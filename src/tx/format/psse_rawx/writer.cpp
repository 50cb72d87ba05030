#include "tx/format/psse_rawx/writer.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "core/diagnostic/codes.hpp"
#include "core/json/json.hpp"
#include "core/json/writer.hpp"
#include "core/memory/large_table.hpp"
#include "core/num/shortest.hpp"
#include "tx/format/psse/fields.hpp"
#include "tx/format/psse/identities.hpp"
#include "tx/format/psse/reader.hpp"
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
  double number = 0.0;
  KV_TRY(cell, typed_cell(text, field, is_string, &number));
  switch (cell.kind) {
    case SubstationCell::Kind::Text:
      return Value(std::string(cell.text()));
    case SubstationCell::Kind::Int:
      return Value(cell.i);
    case SubstationCell::Kind::Float:
      return Value(number);
    default:
      return Value(nullptr);
  }
}

namespace {

// The failure of writing a record whose first field reads "0": the RAWX
// reader takes such a row as the end of its section, so the document would
// read back as something else.
TxError zero_first_field(std::string_view table, std::size_t row, std::string_view field) {
  return TxError::emit(std::string(kRawxLabel),
                       "`" + std::string(table) + "` row " + std::to_string(row + 1) +
                           " cannot be written: its first field `" + std::string(field) +
                           "` is 0, which ends the section when read");
}
// A failure of the passes the writer shares with the reader, as the
// writer's own: a read failure's message without its read prefix.
TxError as_write_failure(const TxError& e) {
  if (e.get_if<tx_error::Emit>() != nullptr) return e;
  if (const auto* read = e.get_if<tx_error::FormatRead>())
    return TxError::emit(std::string(kRawxLabel), read->message);
  return TxError::emit(std::string(kRawxLabel), e.display());
}

// Whether a field's RAW text reads as 0 there: a text field "0", or a
// number field of zeros (which the row holds as the integer 0).
bool reads_zero(std::string_view t, bool is_string) {
  if (is_string) return psse::trim_field(t) == "0";
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
  return !t.empty() && t.find_first_not_of('0') == std::string_view::npos;
}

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
    // 'B' and 'b' alone read as 'b' with the lower-case bit set.
    if ((line[i] | 0x20) != 'b') continue;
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

std::optional<TxError> emit_transformer_table(TableSink& sink, const RawSections& sections) {
  const auto* lines = section_lines(sections, "TRANSFORMER");
  if (!lines) return std::nullopt;
  sink.begin_table("transformer", transformer_fields());
  std::vector<std::string> tokens;
  std::size_t i = 0, rows = 0;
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
    tokens.clear();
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
    if (reads_zero(tokens[0], contains(kTransformerStrings, transformer_fields()[0])))
      return zero_first_field("transformer", rows, transformer_fields()[0]);
    ++rows;
    sink.row(row.as_array());
    i += need;
  }
  sink.end_table(false);
  return std::nullopt;
}

std::optional<TxError> emit_two_terminal_dc_table(TableSink& sink, const RawSections& sections) {
  const auto* lines = section_lines(sections, "TWO-TERMINAL DC");
  if (!lines) return std::nullopt;
  if (lines->size() % 3 != 0)
    return rawx_error("internal PSS/E two-terminal DC record is truncated");
  sink.begin_table("twotermdc", dc_fields());
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < lines->size(); i += 3) {
    // Each line is padded to its own width so that a short line cannot
    // shift the next line's fields into its columns.
    tokens.clear();
    tokens.reserve(48);
    fit_fields(tokens, (*lines)[i], dc_line1().size());
    fit_fields(tokens, (*lines)[i + 1], dc_rectifier().size());
    fit_fields(tokens, (*lines)[i + 2], dc_inverter().size());
    KV_TRY(row, row_from_tokens(tokens, dc_fields(), kDcStrings));
    if (reads_zero(tokens[0], contains(kDcStrings, dc_fields()[0])))
      return zero_first_field("twotermdc", i / 3, dc_fields()[0]);
    sink.row(row.as_array());
  }
  sink.end_table(false);
  return std::nullopt;
}

std::optional<TxError> emit_vsc_dc_table(TableSink& sink, const RawSections& sections) {
  const auto* lines = section_lines(sections, "VSC DC LINE");
  if (!lines) return std::nullopt;
  if (lines->size() % 3 != 0) return rawx_error("internal PSS/E VSC DC line record is truncated");
  sink.begin_table("vscdc", vsc_fields());
  std::vector<std::string> tokens;
  for (std::size_t i = 0; i < lines->size(); i += 3) {
    tokens.clear();
    tokens.reserve(vsc_fields().size());
    fit_fields(tokens, (*lines)[i], vsc_line1().size());
    fit_fields(tokens, (*lines)[i + 1], vsc_converter(1).size());
    fit_fields(tokens, (*lines)[i + 2], vsc_converter(2).size());
    KV_TRY(row, row_from_tokens(tokens, vsc_fields(), kVscStrings));
    if (reads_zero(tokens[0], true)) return zero_first_field("vscdc", i / 3, vsc_fields()[0]);
    sink.row(row.as_array());
  }
  sink.end_table(false);
  return std::nullopt;
}

// Decimals of at most 15 digits read back to doubles whose shortest digits
// are their own, and the JSON layout writes such values positionally.
bool plain_number(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  const std::size_t int_start = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  const std::size_t int_len = i - int_start;
  if (int_len == 0) return false;
  if (int_len > 1 && t[int_start] == '0') return false;
  if (i == t.size()) {
    if (int_len > 18) return false;
    return !(int_len == 1 && t[int_start] == '0' && int_start == 1);
  }
  if (t[i] != '.') return false;
  const std::size_t frac_start = ++i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  const std::size_t frac_len = i - frac_start;
  if (i != t.size() || frac_len == 0) return false;
  if (frac_len > 1 && t.back() == '0') return false;
  if (t[int_start] != '0') return int_len + frac_len <= 15;
  if (frac_len == 1 && t[frac_start] == '0') return true;  // 0.0 and -0.0
  std::size_t zeros = 0;
  while (zeros < frac_len && t[frac_start + zeros] == '0') ++zeros;
  return zeros <= 5 && frac_len - zeros <= 15;
}

namespace {


// The text of the RAWX document, laid out as the pretty tree writer lays
// out the same tree, its tables joined in byte order of their names. A
// table that comes after every table written so far (by name) and before
// `kFirstAside` is written straight into the document; any other is made
// aside and appended when the document is finished, so the tables made
// aside must all be named after the document's own (the caller begins
// them first). The cells that name
// equipment are also kept as small tables for the terminal rows, and
// restored identifiers replace the cells of their rows as they are written.
class DocumentText final : public TableSink {
 public:
  // The first name of the tables written before those that come ahead of
  // them by name (the substation tables need their naming cells).
  static constexpr std::string_view kFirstAside = "swshunt";

  DocumentText() {
    doc_ = "{\n  \"network\": {";
    doc_used_ = doc_.size();
  }

  // Room for about `bytes` of document text: taken, not touched.
  void reserve(std::size_t bytes) {
    core::memory::reserve_table(doc_, doc_.size() + bytes);
  }

  void begin_table(std::string_view name, const std::vector<std::string_view>& fields) override {
    auto [at, fresh] = tables_.try_emplace(std::string(name));
    cur_ = &at->second;
    *cur_ = Table{};
    direct_ = fresh && name < kFirstAside && (last_direct_.empty() || name > last_direct_);
    cur_->direct = direct_;
    rows_ = 0;
    fields_ = fields;
    if (direct_) {
      last_direct_ = at->first;
      buf_ = doc_.data();
      cap_ = doc_.size();
      used_ = doc_used_;
      if (direct_present_) put(",");
    } else {
      buf_ = nullptr;
      cap_ = 0;
      used_ = 0;
    }
    put("\n    ");
    quoted(name);
    put(": {\n      \"data\": [");
    key_columns_.clear();
    key_column_.assign(fields.size(), 0);
    key_names_.clear();
    key_rows_.clear();
    key_table_ = {};
    for (const auto& k : equipment_key_fields()) {
      if (k.table != name) continue;
      key_table_ = k.table;
      for (std::size_t i = 0; i < fields.size(); ++i)
        if (contains(k.buses, fields[i]) || k.id == fields[i]) {
          key_columns_.push_back(i);
          key_column_[i] = 1;
          key_names_.push_back(fields[i]);
        }
    }
    override_ = nullptr;
    for (const auto& o : overrides_)
      if (o.table == name) override_ = &o;
  }

  void expect_rows(std::size_t rows) override {
    // About twenty bytes a cell: its indent, separator and a short value.
    const std::size_t bytes = rows * (fields_.size() * 20 + 24);
    if (direct_) {
      if (doc_.capacity() - used_ < bytes) core::memory::reserve_table(doc_, used_ + bytes);
      buf_ = doc_.data();
      return;
    }
    if (cap_ - used_ < bytes) grow(used_ + bytes);
  }

  void row(Value::Array& cells) override {
    if (override_ && rows_ < override_->texts.size() && override_->texts[rows_] &&
        override_->column < cells.size())
      cells[override_->column] = Value(override_->texts[rows_]->str());
    put(rows_ == 0 ? std::string_view("\n        [") : std::string_view(",\n        ["));
    for (std::size_t i = 0; i < cells.size(); ++i) {
      cell_prefix(i == 0);
      cell(cells[i]);
    }
    put(cells.empty() ? std::string_view("]") : std::string_view("\n        ]"));
    ++rows_;
    if (!key_table_.empty()) {
      Value::Array keys;
      keys.reserve(key_columns_.size());
      for (std::size_t c : key_columns_) keys.push_back(std::move(cells[c]));
      key_rows_.emplace_back(std::move(keys));
    }
    cells.clear();
  }

  void end_table(bool keep_empty) override {
    if (rows_ == 0 && !keep_empty) {
      // Left out: a table in the document is taken back to where it began.
      if (direct_) used_ = doc_used_;
      *cur_ = Table{};
      return;
    }
    put(rows_ == 0 ? std::string_view("]") : std::string_view("\n      ]"));
    put(",\n      \"fields\": [");
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      put(i == 0 ? std::string_view("\n        ") : std::string_view(",\n        "));
      quoted(fields_[i]);
    }
    put(fields_.empty() ? std::string_view("]") : std::string_view("\n      ]"));
    put("\n    }");
    if (direct_) {
      doc_used_ = used_;
      direct_present_ = true;
    } else {
      cur_->text.size = used_;
    }
    cur_->present = true;
    cur_->rows = rows_;
    if (!key_table_.empty())
      keys_.insert_or_assign(std::string(key_table_),
                             table_value(key_names_, std::move(key_rows_)));
    key_rows_ = Value::Array();
  }

  // A row written cell by cell: `begin_row`, a typed cell per field in
  // order, `end_row`; as `row` writes the cells `token_cell` makes.
  void begin_row() override {
    put(rows_ == 0 ? std::string_view("\n        [") : std::string_view(",\n        ["));
    cells_ = 0;
    restored_ = override_ && rows_ < override_->texts.size() ? override_->texts[rows_] : nullptr;
    if (!key_table_.empty()) key_row_.reserve(key_columns_.size());
  }
  // True when the next cell is neither kept as a naming cell nor restored:
  // then a plain number may be written as its text (`verbatim`).
  bool plain_next() const {
    const std::size_t i = cells_;
    if (restored_ && i == override_->column) return false;
    return !key_at(i);
  }
  void verbatim(std::string_view text) {
    // The separator, indent and text in one room.
    char* const w = room(12 + text.size());
    char* p = w;
    if (cells_++ != 0) *p++ = ',';
    std::memcpy(p, "\n          ", 11);
    p += 11;
    std::memcpy(p, text.data(), text.size());
    used_ += static_cast<std::size_t>(p - w) + text.size();
  }
  // A RAW field's typed cell (of value `number` when a Float cell),
  // written as the same sink cell.
  void typed(const SubstationCell& c, double number) {
    SinkCell sink;
    switch (c.kind) {
      case SubstationCell::Kind::Text:
        sink.kind = SinkCell::Kind::Text;
        sink.text = c.text();
        break;
      case SubstationCell::Kind::Int:
        sink.kind = SinkCell::Kind::Int;
        sink.i = c.i;
        break;
      case SubstationCell::Kind::Float:
        sink.kind = SinkCell::Kind::Float;
        sink.f = number;
        break;
      default:
        break;
    }
    cell(sink);
  }
  void cell(const SinkCell& c) override {
    const std::size_t i = cells_++;
    cell_prefix(i == 0);
    const bool key = key_at(i);
    if (restored_ && i == override_->column) {
      text_cell(*restored_);
      if (key) key_row_.emplace_back(*restored_);
      return;
    }
    switch (c.kind) {
      case SinkCell::Kind::Int: {
        char* w = room(24);
        used_ += static_cast<std::size_t>(std::to_chars(w, w + 24, c.i).ptr - w);
        break;
      }
      case SinkCell::Kind::UInt: {
        char* w = room(24);
        used_ += static_cast<std::size_t>(std::to_chars(w, w + 24, c.u).ptr - w);
        break;
      }
      case SinkCell::Kind::Float:
        real(c.f);
        break;
      case SinkCell::Kind::Text:
        text_cell(c.text);
        break;
      case SinkCell::Kind::PlainInt:
      case SinkCell::Kind::PlainFloat:
        put(c.text);
        break;
      default:
        put("null");
        break;
    }
    if (key) key_row_.push_back(sink_value(c));
  }
  void end_row() override {
    put(cells_ == 0 ? std::string_view("]") : std::string_view("\n        ]"));
    ++rows_;
    if (!key_table_.empty()) key_rows_.emplace_back(std::move(key_row_));
    key_row_ = Value::Array();
  }

  // The cells of a table whose data is one flat row (`caseid`).
  void flat_row(const Value::Array& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      put(i == 0 ? std::string_view("\n        ") : std::string_view(",\n        "));
      cell(cells[i]);
    }
    rows_ = cells.size();
  }

  // Identifier texts that replace the cells of `field` in the rows of
  // `table` (row by row; null keeps the cell).
  void restore(std::string_view table, std::string_view field,
               std::vector<const net::PropertyText*> texts) {
    const auto& fields = table == "generator" ? line_table("generator").fields
                                              : transformer_fields();
    const auto at = std::find(fields.begin(), fields.end(), field);
    overrides_.push_back(
        Override{table, static_cast<std::size_t>(at - fields.begin()), std::move(texts)});
  }

  // The rows of a written table, or nothing when it was left out.
  std::optional<std::size_t> rows_of(std::string_view table) const {
    const auto t = tables_.find(table);
    return t != tables_.end() && t->second.present ? std::optional<std::size_t>(t->second.rows)
                                                     : std::nullopt;
  }

  // The element tables' naming cells as tables.
  const TableObject& keys() const { return keys_; }

  // Texts written with their double quotes as single ones, and the first.
  std::size_t quotes_replaced() const { return quotes_replaced_; }
  const std::string& quote_samples() const { return quote_samples_; }

  std::string finish() {
    doc_.resize(doc_used_);
    // The tables made aside all come after the document's own.
    bool first = !direct_present_;
    for (auto& [name, t] : tables_) {
      if (!t.present || t.direct) continue;
      assert(name > last_direct_);
      if (!first) doc_ += ',';
      first = false;
      doc_.append(t.text.data.get(), t.text.size);
      t = Table{};
    }
    doc_ += first ? "}" : "\n  }";
    doc_ += "\n}\n";
    return std::move(doc_);
  }

 private:
  struct Override {
    std::string_view table;
    std::size_t column = 0;
    std::vector<const net::PropertyText*> texts;
  };

  // True when cell i of a row is kept as a naming cell.
  bool key_at(std::size_t i) const { return i < key_column_.size() && key_column_[i] != 0; }
  // Room for n more bytes of the current table's text.
  char* room(std::size_t n) {
    if (cap_ - used_ < n) [[unlikely]]
      grow(direct_ ? used_ + n : std::max(cap_ * 2, used_ + n + 4096));
    return buf_ + used_;
  }
  // Moves the current table's text to room for `capacity` bytes, not
  // cleared; a large room is offered for huge pages. The document itself
  // is lengthened a step at a time within the room it has taken (the step
  // cleared just before it is written).
  [[gnu::noinline]] void grow(std::size_t capacity) {
    if (direct_) {
      constexpr std::size_t kStep = std::size_t{1} << 20;
      const std::size_t length = std::max(capacity, doc_.size() + kStep);
      if (length > doc_.capacity())
        core::memory::reserve_table(doc_, std::max(length, doc_.capacity() * 2));
      doc_.resize(length);
      buf_ = doc_.data();
      cap_ = doc_.size();
      return;
    }
    Chunk& out = cur_->text;
    auto data = std::make_unique_for_overwrite<char[]>(capacity);
    if (capacity >= core::memory::kHugePage)
      core::memory::advise_huge_pages(data.get(), capacity);
    if (used_ != 0) std::memcpy(data.get(), out.data.get(), used_);
    out.data = std::move(data);
    out.capacity = capacity;
    buf_ = out.data.get();
    cap_ = capacity;
  }
  // The separator and indent before a row cell.
  void cell_prefix(bool first) {
    char* w = room(12);
    if (!first) *w++ = ',';
    std::memcpy(w, "\n          ", 11);
    used_ += first ? 11 : 12;
  }
  void put(std::string_view t) {
    std::memcpy(room(t.size()), t.data(), t.size());
    used_ += t.size();
  }
  void quoted(std::string_view t) {
    char* w = room(6 * t.size() + 2);
    used_ += static_cast<std::size_t>(core::json::write_quoted(w, t) - w);
  }
  // A text cell. pypowsybl refuses a RAWX document with an escaped double
  // quote in any text, so each is written as a single quote (RAW names are
  // single-quoted and carry neither), counted for the write's note.
  void text_cell(std::string_view t) {
    if (t.find('"') == std::string_view::npos) {
      quoted(t);
      return;
    }
    std::string plain(t);
    std::replace(plain.begin(), plain.end(), '"', '\'');
    if (++quotes_replaced_ <= 3) quote_samples_ += (quotes_replaced_ > 1 ? ", " : "") + plain;
    quoted(plain);
  }
  void cell(const Value& v) {
    char* w = room(core::num::kLayoutBufferSize);
    switch (v.kind()) {
      case core::json::Kind::U64:
        used_ += static_cast<std::size_t>(std::to_chars(w, w + 24, v.as_u64()).ptr - w);
        return;
      case core::json::Kind::I64:
        used_ += static_cast<std::size_t>(std::to_chars(w, w + 24, v.as_i64()).ptr - w);
        return;
      case core::json::Kind::F64:
        real(v.as_f64());
        return;
      case core::json::Kind::String:
        text_cell(v.as_string());
        return;
      case core::json::Kind::Bool:
        put(v.as_bool() ? "true" : "false");
        return;
      case core::json::Kind::Array:
      case core::json::Kind::Object:
        nested(v);
        return;
      default:
        break;
    }
    put("null");
  }
  // An array or object cell (a kept extra), laid out as the pretty writer
  // lays it out at the depth of a row cell.
  void nested(const Value& v) {
    const std::string text = core::json::to_pretty(v);
    std::size_t from = 0;
    for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', from)) {
      put(std::string_view(text).substr(from, nl - from));
      put("\n          ");
      from = nl + 1;
    }
    put(std::string_view(text).substr(from));
  }

  void real(double v) {
    if (!std::isfinite(v)) {
      put("null");
      return;
    }
    char* w = room(core::num::kLayoutBufferSize);
    used_ += core::num::write_layout(w, v, core::json::layout_of(core::json::FloatForm::Generic));
  }

  struct Chunk {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0, size = 0;
  };
  struct Table {
    Chunk text;  // a table made aside
    bool present = false, direct = false;
    std::size_t rows = 0;
  };
  // Joined in byte order of the table names.
  std::size_t quotes_replaced_ = 0;
  std::string quote_samples_;
  std::map<std::string, Table, std::less<>> tables_;
  Table* cur_ = nullptr;
  // The document, of which the first `doc_used_` bytes are written; the
  // name of its last table; whether it has one.
  std::string doc_;
  std::size_t doc_used_ = 0;
  std::string_view last_direct_;
  bool direct_ = false, direct_present_ = false;
  // The current table's text: `cur_->text` as it is written.
  char* buf_ = nullptr;
  std::size_t cap_ = 0;
  std::size_t used_ = 0, rows_ = 0;
  std::vector<std::string_view> fields_;
  std::string_view key_table_;
  std::vector<std::size_t> key_columns_;
  std::vector<char> key_column_;  // per field: 1 for a naming cell
  std::vector<std::string_view> key_names_;
  Value::Array key_rows_;
  Value::Array key_row_;
  std::size_t cells_ = 0;
  const net::PropertyText* restored_ = nullptr;
  TableObject keys_;
  std::vector<Override> overrides_;
  const Override* override_ = nullptr;
};

// The table of a one-line RAW section, cell by cell: false when the
// section has no records.
TxResult<bool> emit_line_table(DocumentText& doc, const LineTable& layout,
                               const RawSections& sections) {
  const auto* lines = section_lines(sections, layout.section);
  if (!lines || lines->empty()) return false;
  std::vector<char> is_string;
  is_string.reserve(layout.fields.size());
  for (std::string_view f : layout.fields) is_string.push_back(contains(layout.string_fields, f));
  doc.begin_table(layout.name, layout.fields);
  doc.expect_rows(lines->size());
  psse::Fields fields;
  for (std::size_t r = 0; r < lines->size(); ++r) {
    psse::split_fields_into((*lines)[r], fields);
    // A row whose first field reads 0 is refused once its cells are typed
    // (a cell that cannot be typed is the first failure).
    const bool zero = !fields.empty() && reads_zero(fields[0].view(), is_string[0]);
    doc.begin_row();
    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
      const std::string_view t = i < fields.size() ? fields[i].view() : std::string_view();
      if (!is_string[i] && doc.plain_next() && plain_number(t)) {
        doc.verbatim(t);
        continue;
      }
      double number = 0.0;
      KV_TRY(cell, typed_cell(t, layout.fields[i], is_string[i], &number));
      doc.typed(cell, number);
    }
    if (zero) return zero_first_field(layout.name, r, layout.fields[0]);
    doc.end_row();
  }
  doc.end_table(false);
  return true;
}

// Generator and transformer ids the network keeps as retained properties,
// by row of their tables (null where none is kept).
struct RestoredIds {
  std::vector<const net::PropertyText*> generators, transformers;
};

RestoredIds restored_equipment_ids(const net::BalancedNetwork& network) {
  // Keyed by views of the metadata's own identities; the first record of
  // an identity counts. A uid that is no valid identity part matches none.
  // Only generator and transformer identities are looked up: the records
  // of other types are passed over before their properties are searched.
  RestoredIds out;
  IdentityTable<const net::PropertyText*> eqid;
  for (const auto& m : (*network->detailed_connectivity)->component_metadata) {
    const std::string_view type = m.component.component_type();
    if (type != net::kGeneratorType && type != net::kBranchType &&
        type != net::kTransformer3WType && type != "transformer")
      continue;
    auto it = m.properties.find("psse_eqid");
    if (it != m.properties.end())
      eqid.try_emplace(ComponentIdView{m.component.component_type(), m.component.local_id()},
                       &it->second);
  }
  if (eqid.size() == 0) return out;
  const auto find = [&](std::string_view type,
                        const std::optional<std::string>& uid) -> const net::PropertyText* {
    if (!uid) return nullptr;
    const net::PropertyText* const* at = eqid.find(ComponentIdView{type, *uid});
    return at == nullptr ? nullptr : *at;
  };
  for (const auto& g : *network->generators)
    out.generators.push_back(find(net::kGeneratorType, g.uid));
  // A transformer's terminals name its own record (older networks: a
  // "transformer").
  const auto either = [&](std::string_view type, const std::optional<std::string>& uid) {
    const net::PropertyText* own = find(type, uid);
    return own != nullptr ? own : find("transformer", uid);
  };
  for (const auto& b : *network->branches)
    if (b.tap != 0.0 || b.shift != 0.0) out.transformers.push_back(either(net::kBranchType, b.uid));
  for (const auto& t3 : *network->transformers_3w)
    out.transformers.push_back(either(net::kTransformer3WType, t3.uid));
  return out;
}

// The failure of restoring ids into rows that were not written, as the
// first row it meets.
std::optional<TxError> check_restored(const DocumentText& doc, std::string_view table,
                                      const std::vector<const net::PropertyText*>& texts) {
  const auto rows = doc.rows_of(table);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!texts[i]) continue;
    if (!rows) return rawx_error("internal RAWX output has no `" + std::string(table) + "` table");
    if (i >= *rows) return rawx_error("internal RAWX `" + std::string(table) + "` row is absent");
  }
  return std::nullopt;
}

// The notes of the substation tables as entries of the write's report, in
// their order: each a note of fixed wording under its kind of the PSS/E
// family, counting the elements its text starts with. A note of another
// code stays a note of the write, put at `others` under its own entry.
void report_table_notes(collect::FindingCollector& notes, LossReport& losses, NotePlace& others) {
  const auto& family = codes::EMIT_PSSE_FAMILY;
  for (auto& d : notes.findings) {
    std::size_t kind = 0;
    while (kind < family.entries.size() && family.entries[kind]->code != d.code()) ++kind;
    if (kind == family.entries.size()) {
      if (d.entry() != nullptr) others(*d.entry(), std::string(d.message()));
      continue;
    }
    const std::string_view text = d.message();
    std::size_t count = 0;
    std::from_chars(text.data(), text.data() + text.size(), count);
    losses.add_note(static_cast<core::diagnostic::WriterKind>(kind), "detailed connectivity", "",
                    count, std::string(text));
  }
}

TxResult<std::string> build_document(const std::string& raw, const net::BalancedNetwork& network,
                                     LossReport& losses, NotePlace& notes,
                                     const psse::NodeNumbers* numbers) {
  KV_TRY(sections, split_raw_sections(raw));
  DocumentText doc;
  {
    // About three bytes of document a byte of record text, and twenty a
    // cell of the substation tables.
    std::size_t bytes = 3 * raw.size() + 4096;
    if (network->detailed_connectivity) {
      const auto& dc = **network->detailed_connectivity;
      bytes += dc.substations.size() * 124 + dc.connectivity_nodes.size() * 164 +
               dc.switches.size() * 264 + dc.terminals.size() * 164;
    }
    doc.reserve(bytes);
  }
  RestoredIds restored;
  if (network->detailed_connectivity) {
    restored = restored_equipment_ids(network);
    doc.restore("generator", "machid", restored.generators);
    doc.restore("transformer", "ckt", restored.transformers);
  }
  // Each table is written up to its own first failure, and the failure of
  // the table first in the order caseid, bus, load, fixshunt, generator,
  // acline, transformer, area, twotermdc, swshunt, vscdc, facts is reported. The tables
  // whose names come after the substation tables' go first (made aside:
  // the terminal rows need their naming cells), then the others in the
  // order of their names, straight into the document.
  std::optional<TxError> failed[12];
  const auto& lt = line_tables();
  const auto line_table = [&](std::size_t layout) -> std::optional<TxError> {
    auto done = emit_line_table(doc, lt[layout], sections);
    if (!done) return std::move(done).error();
    return std::nullopt;
  };
  failed[9] = line_table(6);  // swshunt
  emit_system_switching_devices(doc, network, losses);
  failed[6] = emit_transformer_table(doc, sections);
  failed[8] = emit_two_terminal_dc_table(doc, sections);
  failed[10] = emit_vsc_dc_table(doc, sections);
  failed[5] = line_table(4);  // acline
  failed[7] = line_table(5);  // area
  failed[1] = line_table(0);  // bus
  static const FieldList kCaseid{"ic", "sbase", "rev", "xfrrat", "nxfrat", "basfrq"};
  if (auto caseid = row_from_tokens(sections.header, kCaseid, {}); !caseid) {
    failed[0] = std::move(caseid).error();
  } else {
    caseid.value().as_array().emplace_back(sections.title);
    caseid.value().as_array().emplace_back(std::string());
    static const FieldList kCaseidNames{"ic",     "sbase",  "rev",    "xfrrat",
                                        "nxfrat", "basfrq", "title1", "title2"};
    doc.begin_table("caseid", kCaseidNames);
    // The one row of `caseid` is flat: its cells are the table's data.
    doc.flat_row(caseid.value().as_array());
    doc.end_table(true);
  }
  failed[11] = line_table(7);  // facts
  failed[3] = line_table(2);  // fixshunt
  failed[4] = line_table(3);  // generator
  failed[2] = line_table(1);  // load
  for (auto& f : failed)
    if (f) return std::move(*f);
  if (network->detailed_connectivity) {
    KV_CHECK(check_restored(doc, "generator", restored.generators));
    KV_CHECK(check_restored(doc, "transformer", restored.transformers));
  }
  {
    collect::FindingCollector tables;
    KV_CHECK(write_substations(doc, doc.keys(), network, tables, numbers));
    report_table_notes(tables, losses, notes);
  }
  if (const std::size_t n = doc.quotes_replaced(); n != 0)
    losses.add_note(core::diagnostic::WriterKind::ValueSubstituted, "text cell", "quotes", n,
                    std::to_string(n) +
                        " text cell(s) written with their double quotes as single quotes: "
                        "pypowsybl refuses a RAWX document with an escaped double quote (first: " +
                        doc.quote_samples() + (n > 3 ? ", ...)" : ")"));
  return doc.finish();
}

}  // namespace

WriterResult write_json(const net::BalancedNetwork& network, LossReport& losses) {
  std::size_t allocated = 0, renumbered = 0;
  auto given = node_numbers(network, allocated, renumbered);
  if (!given) return as_write_failure(given.error());
  const psse::NodeNumbers* numbers = given.value() ? &*given.value() : nullptr;
  // The RAW text's notes are the write's own, put before what it loses; every
  // note after that is counted into the report.
  NotePlace notes(losses);
  WriterOutput raw = psse::write_raw(network, 35, false, losses, notes, numbers);
  report_node_numbers(losses, allocated, renumbered, "RAWX");
  auto text = build_document(raw.bytes, network, losses, notes, numbers);
  if (!text) return as_write_failure(text.error());
  psse::report_regulated_nodes(network, losses, numbers);
  if (network->solver)
    losses.add_note(core::diagnostic::WriterKind::FieldDropped, "network", "solver", 1,
                    "solver parameters dropped: PSS/E RAWX 35 has no system wide table");
  raw.bytes = std::move(text).value();
  return raw;
}

WriterResult write_json(const net::BalancedNetwork& net) {
  LossReport losses;
  return write_json(net, losses);
}

}  // namespace kelvane::tx::format::psse_rawx
