/*
 * Checks the tables of a parsed RAWX document and turns their cells into typed values, into record
 * text or into split fields. A table goes through read_table_member first, which lowers and
 * indexes the field names and proves that each row is as wide as the field list. From there,
 * single cells are found by name with row_cell and converted, or a plan is made once with
 * plan_line and used for row after row by append_line or line_fields. A table only points at its
 * rows, so the JSON it came from must outlive it. Problems are returned as error values, and texts
 * changed by sanitizing are counted in a tally owned by the caller.
 */
#include "tx/format/psse_rawx/tables.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/diagnostic/codes.hpp"
#include "core/json/float_text.hpp"
#include "core/text/text.hpp"
#include "tx/format/psse/fields.hpp"
#include "tx/format/psse/numbers.hpp"
#include "tx/format/psse/try.hpp"

namespace kelvane::tx::format::psse_rawx {

namespace codes = core::diagnostic::codes;
using core::json::Kind;

TxError rawx_error(std::string message) {
  return TxError::format_read(std::string(kRawxLabel), std::move(message));
}

namespace {

std::string table_text(std::string_view table) {
  std::string m = "RAWX table `";
  m += table;
  m += '`';
  return m;
}

std::string dotted(std::string_view table, std::string_view field) {
  std::string m(table);
  m += '.';
  m += field;
  return m;
}

// A text that parses to infinity or NaN is refused along with one that does not parse at all.
bool finite_decimal(std::string_view t) {
  const auto v = psse::parse_number(t);
  return v && std::isfinite(*v);
}

}  // namespace

// Changes only the bytes A to Z, whatever the locale, so multibyte UTF-8 characters pass through
// whole.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Integers are printed from their own kind and keep all their digits instead of passing through a
// double. A cell that is not a number gives an empty text.
std::string number_cell_text(const Value& v) {
  switch (v.kind()) {
    case Kind::U64:
      return std::to_string(v.as_u64());
    case Kind::I64:
      return std::to_string(v.as_i64());
    case Kind::F64:
      return core::json::float_text(v.as_f64(), core::json::FloatForm::Generic);
    default:
      return {};
  }
}

TxResult<std::optional<RawxTable>> read_table_rows(const Value& network, std::string_view name) {
  return read_table_member(network.get(name), name);
}

TxResult<std::optional<RawxTable>> read_table_rows(const Value::Object& network,
                                                   std::string_view name) {
  return read_table_member(network.find(name), name);
}

// There are three outcomes: an empty optional when the member is absent, an error when it is
// malformed, and otherwise a table. A member that is present but JSON null is malformed, since it
// is not an object.
TxResult<std::optional<RawxTable>> read_table_member(const Value* member, std::string_view name) {
  if (!member) return std::optional<RawxTable>{};
  if (!member->is_object()) return rawx_error(table_text(name) + " must be an object");
  const Value* fields = member->get("fields");
  if (!fields || !fields->is_array()) return rawx_error(table_text(name) + " has no fields array");
  RawxTable table;
  table.name = std::string(name);
  const auto& names = fields->as_array();
  table.fields.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!names[i].is_string())
      return rawx_error(table_text(name) + " field name " + std::to_string(i) + " is not a string");
    // Lookups use lower case names, so "IBUS" in the source is found as "ibus".
    table.fields.push_back(ascii_lower(names[i].as_string()));
  }
  const Value* data = member->get("data");
  if (!data || !data->is_array()) return rawx_error(table_text(name) + " has no data array");
  const auto& rows = data->as_array();
  // The special case applies only if the subswd header is exactly these ten names in this order
  // and each row has 12 values. The header is then rewritten to fit the rows.
  static constexpr std::string_view kCompat[] = {"isub", "inode", "jnode", "swdid", "name",
                                                 "type", "stat",  "nstat", "xpu",   "rsetnam"};
  if (name == "subswd" && table.fields.size() == std::size(kCompat) &&
      std::equal(table.fields.begin(), table.fields.end(), std::begin(kCompat))) {
    // An empty data array leaves this true, so the header is rewritten for a table without rows as
    // well. If a single row has another width, the header stays as it is and the width check below
    // refuses the 12 value rows.
    bool all12 = true;
    for (const auto& r : rows) all12 = all12 && r.is_array() && r.as_array().size() == 12;
    if (all12) {
      // Dropping rsetnam and adding three ratings gives 10 - 1 + 3 = 12 fields, the width of the
      // rows.
      table.fields.pop_back();
      table.fields.insert(table.fields.end(), {"rate1", "rate2", "rate3"});
      table.subswd_ratings_compat = true;
    }
  }
  // The index must be built after the header rewrite above, or the rating columns would be missing
  // from it.
  table.field_index.reserve(table.fields.size());
  for (std::size_t i = 0; i < table.fields.size(); ++i) {
    const auto& f = table.fields[i];
    if (f.empty()) return rawx_error(table_text(name) + " contains an empty field name");
    // Names are already in lower case, so "Name" and "NAME" count as a repeat.
    if (!table.field_index.try_emplace(f, i).second)
      return rawx_error(table_text(name) + " repeats field `" + f + "`");
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (!rows[r].is_array())
      return rawx_error(table_text(name) + " row " + std::to_string(r) + " is not an array");
    const std::size_t n = rows[r].as_array().size();
    if (n != table.fields.size())
      return rawx_error(table_text(name) + " row " + std::to_string(r) + " has " +
                        std::to_string(n) + " values for " + std::to_string(table.fields.size()) +
                        " fields");
  }
  // Only the address is stored; the rows are not copied.
  table.rows = &rows;
  return std::optional<RawxTable>(std::move(table));
}

// An unknown column, a row too short for it and a JSON null all give a null pointer, so callers
// handle "no value" with a single test.
const Value* row_cell(const RawxTable& table, const Value::Array& row, std::string_view field) {
  const std::size_t* at = table.field_index.find(field);
  if (at == nullptr || *at >= row.size()) return nullptr;
  const Value* cell = &row[*at];
  return cell->is_null() ? nullptr : cell;
}

// A quote would end the quoted field early and a line break would end the record, so each becomes
// a blank. The tally goes up by one per changed text, not per character: "it's" followed by a
// newline becomes "it s " and counts once.
std::string sanitize_text(std::string_view text, std::size_t& substitutions) {
  if (text.find_first_of("'\n\r") == std::string_view::npos) return std::string(text);
  std::string out(text);
  for (char& c : out)
    if (c == '\'' || c == '\n' || c == '\r') c = ' ';
  ++substitutions;
  return out;
}

namespace {

void append_number_cell(std::string& out, const Value& v) {
  // The longest integer texts, for the largest unsigned and the smallest signed 64-bit value, take
  // 20 characters. No terminator is needed because the text is appended by its end pointer.
  char buf[24];
  switch (v.kind()) {
    case Kind::U64:
      out.append(buf, std::to_chars(buf, buf + sizeof buf, v.as_u64()).ptr);
      return;
    case Kind::I64:
      out.append(buf, std::to_chars(buf, buf + sizeof buf, v.as_i64()).ptr);
      return;
    case Kind::F64:
      core::json::append_float(out, v.as_f64(), core::json::FloatForm::Generic);
      return;
    default:
      return;
  }
}

// Follows the same rule as sanitize_text but writes straight into the line, saving a temporary
// string.
void append_sanitized(std::string& out, std::string_view text, std::size_t& substitutions) {
  if (text.find_first_of("'\n\r") == std::string_view::npos) {
    out += text;
    return;
  }
  // Only the part added here is scanned. Starting at 0 would blank out the quotes that delimit
  // this field and the ones before it.
  const std::size_t from = out.size();
  out += text;
  for (std::size_t i = from; i < out.size(); ++i)
    if (out[i] == '\'' || out[i] == '\n' || out[i] == '\r') out[i] = ' ';
  ++substitutions;
}

}  // namespace

// A missing cell adds nothing, not even quotes; its place is kept by the separators that
// append_line writes. A refused cell is detected before anything is appended, so `out` is
// unchanged on error.
std::optional<TxError> append_cell_value(std::string& out, const Value* cell, bool is_string_field,
                                         std::string_view table, std::string_view field,
                                         std::size_t& substitutions) {
  if (!cell || cell->is_null()) return std::nullopt;
  if (is_string_field) {
    if (cell->is_string()) {
      out += '\'';
      append_sanitized(out, cell->as_string(), substitutions);
      out += '\'';
      return std::nullopt;
    }
    // A number in a text column is quoted like a text, so 7 is written as '7'.
    if (cell->is_number()) {
      out += '\'';
      append_number_cell(out, *cell);
      out += '\'';
      return std::nullopt;
    }
    return rawx_error("RAWX `" + dotted(table, field) + "` must be a string or number");
  }
  if (cell->is_number()) {
    append_number_cell(out, *cell);
    return std::nullopt;
  }
  if (cell->is_string()) {
    // Text in a numeric column is checked as a number but copied as written, less the blanks
    // around it: " 1.50 " gives 1.50 and not 1.5.
    const std::string_view t = trim(cell->as_string());
    if (!finite_decimal(t))
      return rawx_error("RAWX `" + dotted(table, field) + "` is not a finite number");
    out += t;
    return std::nullopt;
  }
  return rawx_error("RAWX `" + dotted(table, field) + "` must be numeric or null");
}

TxResult<std::string> cell_value(const Value* cell, bool is_string_field, std::string_view table,
                                 std::string_view field, std::size_t& substitutions) {
  std::string out;
  KV_CHECK(append_cell_value(out, cell, is_string_field, table, field, substitutions));
  return out;
}

// Resolves column positions and string flags once, so that rows need no search by name. A plan
// holds positions and therefore fits only the table it was made for.
LinePlan plan_line(const RawxTable& table, const std::vector<std::string_view>& fields,
                   const std::vector<std::string_view>& string_fields) {
  LinePlan plan;
  plan.cells.reserve(fields.size());
  for (std::string_view f : fields)
    plan.cells.push_back(LinePlan::Cell{
        column_of(table, f), f,
        std::find(string_fields.begin(), string_fields.end(), f) != string_fields.end()});
  return plan;
}

// Writes the cells in plan order, so 101, null and a text A give 101, , 'A'. If a cell is refused,
// the part of the line already written stays in `out`.
std::optional<TxError> append_line(std::string& out, const RawxTable& table,
                                   const Value::Array& row, const LinePlan& plan,
                                   std::size_t& substitutions) {
  bool first = true;
  for (const auto& c : plan.cells) {
    const Value* cell = cell_at(row, c.column);
    if (!first) {
      out += ", ";
    } else if (cell == nullptr) {
      // Quoted, so that the split keeps it as the line's first field: a
      // null or absent cell is an empty field in its place.
      out += "''";
    }
    first = false;
    KV_CHECK(append_cell_value(out, cell, c.is_string, table.name, c.field, substitutions));
  }
  return std::nullopt;
}

// Gives the fields of a row without rendering the line and splitting it again. The result is true
// if a text column holds a value, false if none does, and nullopt if some cell cannot be rendered.
// The field texts may be views into the row's strings or into `numbers`, so both must stay
// unchanged while the fields are in use, and another call with the same buffer invalidates them.
std::optional<bool> line_fields(const Value::Array& row, const LinePlan& plan, psse::Fields& out,
                                std::string& numbers, std::size_t& substitutions) {
  // Integers a double holds exactly are given as values beside their text.
  constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
  const std::size_t n = plan.cells.size();
  // A null or absent cell is an empty field in its place, the first one too
  // (as its text reads: '').
  out.resize(n);
  numbers.clear();
  // Where each integer's text starts in `numbers` (its field's index in
  // `at`), made views once the buffer stops growing.
  std::size_t at[64];
  std::size_t starts[64];
  std::size_t count = 0;
  bool text = false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& c = plan.cells[i];
    psse::RawField& f = out[i];
    // `out` is reused from row to row, so the flags must be cleared even for a cell that turns out
    // empty. An old owned text may remain, but is_owned tells that it does not count.
    f.is_owned = f.has_number = f.lazy = false;
    f.text = {};
    const Value* cell = cell_at(row, c.column);
    if (!cell) continue;
    // Inside this switch, `continue` finishes the field, while `break` goes on to the code below
    // that renders the number as text.
    switch (cell->kind()) {
      case Kind::String: {
        const std::string_view s = cell->as_string();
        // The same test as in append_cell_value, so both ways accept the same texts in a numeric
        // column.
        if (!c.is_string) {
          f.text = trim(s);
          if (!finite_decimal(f.text)) return std::nullopt;
          continue;
        }
        text = true;
        if (s.find_first_of("'\n\r") == std::string_view::npos) {
          f.text = psse::trim_field(s);
          continue;
        }
        // Trimming comes after sanitizing, so a line break at the end, by then a blank, can be
        // trimmed too. The temporary string lives until the end of the statement, long enough to
        // be copied into the field.
        f.owned = std::string(psse::trim_field(sanitize_text(s, substitutions)));
        f.is_owned = true;
        continue;
      }
      case Kind::F64:
        if (!c.is_string) {
          // The value alone: its text (as the line holds it) when asked.
          f.number = cell->as_f64();
          f.has_number = f.lazy = true;
          continue;
        }
        break;
      case Kind::U64:
        // Above 2^53 a double may round the integer, so a larger value is given by its text alone.
        if (!c.is_string && cell->as_u64() <= kExact) {
          f.number = static_cast<double>(cell->as_u64());
          f.has_number = true;
        }
        break;
      case Kind::I64: {
        const std::int64_t v = cell->as_i64();
        if (!c.is_string && v >= -static_cast<std::int64_t>(kExact) &&
            v <= static_cast<std::int64_t>(kExact)) {
          f.number = static_cast<double>(v);
          f.has_number = true;
        }
        break;
      }
      default:
        // Rendering refuses the cell.
        return std::nullopt;
    }
    text = text || c.is_string;
    if (count == std::size(at)) {
      // More numbers than the index holds: owned texts.
      f.owned.clear();
      append_number_cell(f.owned, *cell);
      f.is_owned = true;
      continue;
    }
    at[count] = i;
    starts[count++] = numbers.size();
    append_number_cell(numbers, *cell);
  }
  // The texts stand in the buffer without separators, so each ends where the next one starts. For
  // 12 and 345 the buffer is "12345" with starts 0 and 2, which gives lengths 2 and 3.
  for (std::size_t j = 0; j < count; ++j) {
    const std::size_t end = j + 1 < count ? starts[j + 1] : numbers.size();
    out[at[j]].text = std::string_view(numbers).substr(starts[j], end - starts[j]);
  }
  return text;
}

// Makes a new plan at each call. For many rows, make one plan and call append_line instead.
TxResult<std::string> join_values(const RawxTable& table, const Value::Array& row,
                                  const std::vector<std::string_view>& fields,
                                  const std::vector<std::string_view>& string_fields,
                                  std::size_t& substitutions) {
  std::string line;
  KV_CHECK(append_line(line, table, row, plan_line(table, fields, string_fields), substitutions));
  return line;
}

// The fallback stands in for a missing or null cell only. A cell that is present but malformed is
// an error even when missing is allowed.
TxResult<double> numeric_field(const Value* cell, std::string_view name, bool missing_allowed,
                               double fallback) {
  if (!cell || cell->is_null()) {
    if (missing_allowed) return fallback;
    return rawx_error("missing `" + std::string(name) + "`");
  }
  switch (cell->kind()) {
    case Kind::U64:
      return static_cast<double>(cell->as_u64());
    case Kind::I64:
      return static_cast<double>(cell->as_i64());
    case Kind::F64:
      return cell->as_f64();
    case Kind::String: {
      const auto v = psse::parse_number(cell->as_string());
      if (!v || !std::isfinite(*v))
        return rawx_error(std::string("`").append(name) + "` is not a finite number");
      return *v;
    }
    default:
      return rawx_error(std::string("`").append(name) + "` is not numeric");
  }
}

TxResult<std::int64_t> integer_field(const Value* cell, std::string_view name, bool missing_allowed,
                                     std::int64_t fallback) {
  // An integer is taken as it is, not through a double, which would round
  // one beyond 2^53 (a substation number of 9007199254740993 is no
  // 9007199254740992).
  if (cell && cell->kind() == Kind::I64) return cell->as_i64();
  if (cell && cell->kind() == Kind::U64 &&
      cell->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(cell->as_u64());
  // What still gets here is a float, a text, a missing cell or an unsigned value above the signed
  // maximum.
  auto v = numeric_field(cell, name, missing_allowed, static_cast<double>(fallback));
  if (!v) return std::move(v).error();
  const double d = v.value();
  constexpr double kTwo63 = 9223372036854775808.0;
  // NaN differs from its own truncation and is caught by the first test; infinity equals its
  // truncation and is caught by the second.
  if (d != std::trunc(d) || std::fabs(d) > kTwo63)
    return rawx_error(std::string("`").append(name) + "` is not an integer");
  // Exactly 2^63 passes the test above but is one more than the type can hold, so it is clamped
  // before the cast. The lower end, -2^63, fits and needs no clamp.
  if (d >= kTwo63) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(d);
}

// A missing cell gives an empty optional, which differs from an empty string. The text is neither
// trimmed nor made from a number, unlike in text_value.
TxResult<std::optional<std::string>> string_field(const Value* cell, std::string_view name) {
  if (!cell || cell->is_null()) return std::optional<std::string>{};
  if (!cell->is_string()) return rawx_error(std::string("`").append(name) + "` is not a string");
  return std::optional<std::string>(cell->as_string());
}

// A missing or null cell gives 0, which callers take as "none", as with a regulated bus or a third
// transformer bus.
TxResult<std::uint64_t> id_value(const Value* cell, std::string_view table,
                                 std::string_view field) {
  // Integers a double holds exactly take the short road (the value is the
  // same); the name is made only for the others.
  constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
  if (cell) {
    if (cell->kind() == Kind::U64 && cell->as_u64() <= kExact) return cell->as_u64();
    if (cell->kind() == Kind::I64 && cell->as_i64() >= 0 &&
        static_cast<std::uint64_t>(cell->as_i64()) <= kExact)
      return static_cast<std::uint64_t>(cell->as_i64());
  }
  const std::string name = dotted(table, field);
  auto v = numeric_field(cell, name, true, 0.0);
  if (!v) return std::move(v).error();
  const double d = v.value();
  // The negated form refuses NaN too, and keeps the cast below within range.
  if (!(d >= 0.0 && d < 9223372036854775808.0))
    return rawx_error("`" + name + "` value " + psse::number_text(d, psse::kPlainNumber) +
                      " is outside the id range 0..2^63");
  return static_cast<std::uint64_t>(d);
}

TxResult<std::uint64_t> id_field(const RawxTable& table, const Value::Array& row,
                                 std::string_view field) {
  return id_value(row_cell(table, row, field), table.name, field);
}

// Only the pointer is tested for a missing cell, so pass what row_cell returns, where JSON null
// has already become a null pointer. A null value handed in directly is refused as neither string
// nor number.
TxResult<std::string> text_value(const Value* cell, std::string_view table, std::string_view field,
                                 std::string_view fallback) {
  if (!cell) return std::string(fallback);
  if (cell->is_string()) return std::string(trim(cell->as_string()));
  if (cell->is_number()) return number_cell_text(*cell);
  return rawx_error("RAWX `" + dotted(table, field) + "` must be a string or number");
}

TxResult<std::string> cell_text(const RawxTable& table, const Value::Array& row,
                                std::string_view field, std::string_view fallback) {
  return text_value(row_cell(table, row, field), table.name, field, fallback);
}

// Pushes at most one finding per table, with the unknown fields in column order. The names in
// `known` must be in lower case, since the table's own names were lowered when it was read.
void report_unmodeled_fields(const RawxTable& table, const std::vector<std::string_view>& known,
                             collect::FindingCollector& collector) {
  std::string list;
  for (const auto& f : table.fields) {
    if (std::find(known.begin(), known.end(), f) != known.end()) continue;
    if (!list.empty()) list += ", ";
    list += f;
  }
  if (list.empty()) return;
  collect::push_finding(collector, codes::READ_PSSE_FIELD_DROPPED,
                        "PSS/E RAWX table `" + table.name + "` fields " + list +
                            " are not modeled; retained only in the same format source");
}

// The result is a view into the same characters, so it lives only as long as they do. A text of
// blanks alone gives an empty view.
std::string_view trim(std::string_view t) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
  };
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  return t;
}

// Each field is copied into its own string, since the split result exists only for the length of
// the loop.
std::vector<std::string> tokens_of(std::string_view line) {
  std::vector<std::string> out;
  for (const auto& f : psse::split_fields(line)) out.emplace_back(f.view());
  return out;
}

}  // namespace kelvane::tx::format::psse_rawx
