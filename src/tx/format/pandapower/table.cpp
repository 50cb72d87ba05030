/*
 * Unwraps a pandapowerNet document into its network map, turns one DataFrame member at a time into
 * a PandapowerTable, and reads typed values out of that table's cells. Control runs from
 * open_document to read_table to the per-row readers. Cell lookups go through column_position and
 * cell_at, which report anything absent as a null pointer, so each reader decides whether absence
 * means a default, an empty optional or a failure. Column positions and the unconsumed-column mask
 * are cached inside the table, so its columns must stay unchanged once rows are being read.
 */
#include "tx/format/pandapower/table.hpp"

#include <algorithm>
#include <cmath>

#include "core/json/writer.hpp"
#include "core/num/format.hpp"
#include "core/text/decimal.hpp"
#include "core/text/text.hpp"

namespace kelvane::tx::format::pandapower {

namespace json = core::json;
namespace text = core::text;

namespace {

std::string quoted_name(std::string_view t) {
  std::string s = "`";
  s += t;
  s += '`';
  return s;
}

// Blanks are not trimmed here and a non-finite result is refused, so a caller that tolerates
// padding has to trim first, as bus_reference does.
std::optional<double> text_number(std::string_view s) {
  return text::parse_decimal(s, text::DecimalGrammar::Std,
                             {.trim = false, .words = false, .finite_only = true});
}

// "+"? digits below 2^63, nothing else.
std::optional<std::uint64_t> digits_id(std::string_view s) {
  // One leading plus is dropped; a lone "+" is then empty and refused, and a second sign fails the
  // digit test.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    // Tests before multiplying, so v * 10 + digit can neither wrap nor pass the limit. With a
    // limit of 127 and v = 12, digit 7 gives (127 - 7) / 10 = 12 and is accepted, while digit 8
    // gives 119 / 10 = 11 and is refused.
    if (v > (network::kMaxBusNumber - static_cast<std::uint64_t>(ch - '0')) / 10)
      return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return v;
}

}  // namespace

bool PandapowerTable::has_column(std::string_view column) const {
  return std::find(columns.begin(), columns.end(), column) != columns.end();
}

// Checks the envelope from the outside in and moves the network map out of the parsed tree instead
// of copying it. The class name must match exactly.
TxResult<Cell> open_document(std::string_view doc) {
  auto parsed = json::parse_document(doc);
  if (!parsed) return fail(parsed.error().display());
  Cell& top = *parsed;
  if (!top.is_object()) return fail("top level is not a JSON object");
  const Cell* cls = top.get("_class");
  if (!cls || !cls->is_string() || cls->as_string() != "pandapowerNet")
    return fail("top level `_class` is not `pandapowerNet`");
  Cell* object = top.as_object().find("_object");
  if (!object) return fail("missing `_object` network map");
  // The map may be nested directly or stored as JSON text inside a string; the text form needs a
  // second parse, and its errors name `_object` to tell them from errors of the outer document.
  if (object->is_string()) {
    auto inner = json::parse_document(object->as_string());
    if (!inner) return fail("top level `_object`: " + inner.error().display());
    if (!inner->is_object()) return fail("top level `_object` string is not a network map");
    return std::move(*inner);
  }
  if (!object->is_object()) return fail("top level `_object` is not a network map");
  return std::move(*object);
}

// Has three outcomes: an empty optional when the member is absent, an error when it is present but
// malformed, and otherwise a table whose index and rows have equal length.
TxResult<std::optional<PandapowerTable>> read_table(NetworkMap& map, std::string_view name) {
  Cell* member = map.find(name);
  if (!member) return std::optional<PandapowerTable>{};
  const std::string t = quoted_name(name);
  if (!member->is_object()) return fail(t + " table is not a DataFrame object");
  if (const Cell* multi = member->get("is_multicolumn");
      multi && multi->is_bool() && multi->as_bool())
    return fail(t + " table: multi-column frames are unsupported");
  Cell* object = member->as_object().find("_object");
  if (!object || !object->is_string()) return fail(t + " table missing string `_object`");
  auto parsed = json::parse_document(object->as_string());
  if (!parsed) return fail(t + " table: " + parsed.error().display());
  // Swapping with a temporary releases the string's storage, which clear() need not do. From here
  // on the map no longer holds this table's text, even if a later check fails.
  std::string().swap(object->as_string());
  Cell& payload = *parsed;
  if (!payload.is_object()) return fail(t + " split payload is not an object");
  auto& fields = payload.as_object();
  PandapowerTable out;
  out.name = std::string(name);
  Cell* columns = fields.find("columns");
  if (!columns || !columns->is_array()) return fail(t + " split payload missing columns");
  for (auto& c : columns->as_array()) {
    if (!c.is_string()) return fail(t + " table: column names must be strings");
    out.columns.push_back(std::move(c.as_string()));
  }
  // A missing or non-array index is not refused here. It leaves the index empty, and the length
  // check below then fails unless the table has no rows: three rows without an index report length
  // 0 against 3.
  if (Cell* index = fields.find("index"); index && index->is_array())
    out.index = std::move(index->as_array());
  Cell* data = fields.find("data");
  if (!data || !data->is_array()) return fail(t + " split payload missing data");
  auto& rows = data->as_array();
  out.rows.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].is_array())
      return fail(t + " table: row " + std::to_string(i) + " is not an array");
    // Row widths are not compared with the column count; cell_at treats a position past the end of
    // a short row as a missing cell.
    out.rows.push_back(std::move(rows[i].as_array()));
  }
  if (out.index.size() != out.rows.size())
    return fail(t + " table: index length " + std::to_string(out.index.size()) +
                " does not match data length " + std::to_string(out.rows.size()));
  return std::optional<PandapowerTable>(std::move(out));
}

// The first of several equal names wins. The scan runs only when the cache has no answer for the
// name.
std::size_t PandapowerTable::column_position(std::string_view column) const {
  return recent_.get(column, [this](std::string_view name) {
    auto it = std::find(columns.begin(), columns.end(), name);
    return it == columns.end() ? npos : static_cast<std::size_t>(it - columns.begin());
  });
}

// Folds an unknown column, a row past the end and a short row into one null result. A JSON null is
// different: it comes back as a real cell.
const Cell* cell_at(const PandapowerTable& t, std::size_t row, std::size_t pos) {
  if (pos == PandapowerTable::npos || row >= t.rows.size()) return nullptr;
  const auto& r = t.rows[row];
  return pos < r.size() ? &r[pos] : nullptr;
}

const Cell* cell(const PandapowerTable& t, std::size_t row, std::string_view column) {
  return cell_at(t, row, t.column_position(column));
}

// Accepts JSON numbers and decimal text. Nulls, booleans and other text give nothing, so number_or
// replaces a JSON null with its default just as it does a missing column.
std::optional<double> numeric_value(const Cell* c) {
  if (!c) return std::nullopt;
  if (c->is_number()) return c->number_f64();
  if (c->is_string()) return text_number(c->as_string());
  return std::nullopt;
}

double number_or(const PandapowerTable& t, std::size_t row, std::string_view column, double dflt) {
  return numeric_value(cell(t, row, column)).value_or(dflt);
}

double number_at_or(const PandapowerTable& t, std::size_t row, std::size_t pos, double dflt) {
  return numeric_value(cell_at(t, row, pos)).value_or(dflt);
}

// A missing column, a short row, a null and unreadable text all produce the same error, labelled
// with the row's index value where it has one.
TxResult<double> required_number(const PandapowerTable& t, std::size_t row,
                                 std::string_view column) {
  if (auto v = numeric_value(cell(t, row, column))) return *v;
  return fail(quoted_name(t.name) + " row " + row_label(t, row) + ": required column " +
              quoted_name(column) + " is missing or not numeric");
}

std::optional<double> finite_number(const PandapowerTable& t, std::size_t row,
                                    std::string_view column) {
  return numeric_value(cell(t, row, column));
}

// A number counts as true unless it is zero, and text only as "true" or "false" in either case.
// Everything else, including null and the text "1", yields the default.
bool flag_or(const PandapowerTable& t, std::size_t row, std::string_view column, bool dflt) {
  const Cell* c = cell(t, row, column);
  if (!c) return dflt;
  if (c->is_bool()) return c->as_bool();
  if (c->is_number()) return c->number_f64() != 0.0;
  if (c->is_string()) {
    if (text::ascii_ieq(c->as_string(), "true")) return true;
    if (text::ascii_ieq(c->as_string(), "false")) return false;
  }
  return dflt;
}

// An empty string counts as absent, so callers never receive an empty name.
std::optional<std::string> text_cell(const PandapowerTable& t, std::size_t row,
                                     std::string_view column) {
  const Cell* c = cell(t, row, column);
  if (c && c->is_string() && !c->as_string().empty()) return c->as_string();
  return std::nullopt;
}

// Never fails: a missing zone, a fractional number or a text label such as "north" all become zone
// 1.
std::uint64_t zone_id(const PandapowerTable& t, std::size_t row) {
  const Cell* c = cell(t, row, "zone");
  if (!c) return 1;
  return parse_id(*c).value_or(1);
}

// Floating-point cells are refused even when whole; index_id and bus_reference handle those
// themselves. Text is not trimmed, so " 7" is refused too.
std::optional<std::uint64_t> parse_id(const Cell& c) {
  if (c.kind() == json::Kind::U64) {
    if (c.as_u64() <= network::kMaxBusNumber) return c.as_u64();
    return std::nullopt;
  }
  if (c.is_string()) return digits_id(c.as_string());
  return std::nullopt;
}

// The row must be below t.size(); the index is read without a bounds check, relying on read_table
// having matched its length to the rows.
TxResult<std::uint64_t> index_id(const PandapowerTable& t, std::size_t row) {
  const Cell& entry = t.index[row];
  if (auto id = parse_id(entry)) return *id;
  if (entry.is_number()) {
    double v = entry.number_f64();
    // Lets an index stored as a float through, so 3.0 becomes 3 while 3.5 and -1.0 fail. The upper
    // bound comes before the cast because converting a double outside the target's range is
    // undefined; NaN fails the floor comparison.
    if (std::floor(v) == v && v >= 0.0 && v < kTwo63) return static_cast<std::uint64_t>(v);
  }
  return fail(quoted_name(t.name) + " row at position " + std::to_string(row) + ": index `" +
              value_text(entry) + "` is not a non-negative integer in the id range 0..2^63");
}

// Meant for messages, so it cannot fail: an index entry that is absent or neither text nor number
// falls back to the row's position.
std::string row_label(const PandapowerTable& t, std::size_t row) {
  if (row < t.index.size()) {
    const Cell& e = t.index[row];
    if (e.is_string()) return e.as_string();
    if (e.is_number()) return json::to_compact(e);
  }
  return "position " + std::to_string(row);
}

std::string value_text(const Cell& c) {
  if (c.is_string()) return c.as_string();
  return json::to_compact(c);
}

// Reduces the cell to a non-negative integer, then translates it through `buses`. The result is
// the mapped bus number, not the integer found in the cell.
TxResult<network::BusNumber> bus_reference(const PandapowerTable& t, std::size_t row,
                                           std::string_view column, const BusMap& buses) {
  // The message head is built only for a refusal.
  auto head = [&] { return quoted_name(t.name) + " row " + row_label(t, row) + ": "; };
  const Cell* c = cell(t, row, column);
  if (!c || c->is_null()) return fail(head() + "missing bus reference " + quoted_name(column));
  // This refusal and the two after it dereference c, so they may be called only past the null
  // check above.
  auto outside = [&] {
    return fail(head() + "bus reference " + quoted_name(column) +
                " is outside the id range 0..2^63 (" + value_text(*c) + ")");
  };
  auto negative = [&] {
    return fail(head() + "bus reference " + quoted_name(column) + " is negative (" +
                value_text(*c) + ")");
  };
  auto not_integer = [&] {
    return fail(head() + "bus reference " + quoted_name(column) + " is not an integer (`" +
                value_text(*c) + "`)");
  };
  auto from_float = [&](double v) -> TxResult<std::uint64_t> {
    // Wholeness is tested before sign, so -2.5 is reported as not an integer and -2.0 as negative.
    // The range test has to precede the cast.
    if (!std::isfinite(v) || std::floor(v) != v) return not_integer();
    if (v < 0.0) return negative();
    if (v >= kTwo63) return outside();
    return static_cast<std::uint64_t>(v);
  };
  std::uint64_t candidate = 0;
  switch (c->kind()) {
    case json::Kind::String: {
      std::string_view s = text::trim(c->as_string());
      std::string_view digits = s;
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      bool all_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char ch) {
        return ch >= '0' && ch <= '9';
      });
      // The order of attempts selects the message. "7" is taken as an unsigned integer, "-3" is
      // reported negative, "2.0" goes through the float path and becomes 2, and "2.5" is not an
      // integer. Digits too long for 64 bits also reach the float path, where they are reported as
      // outside the range.
      if (auto u = all_digits ? text::parse_u64(s) : std::nullopt) {
        if (*u > network::kMaxBusNumber) return outside();
        candidate = *u;
      } else if (auto i = text::parse_i64(s); i && *i < 0) {
        return negative();
      } else if (auto f = text_number(s)) {
        auto r = from_float(*f);
        if (!r) return std::move(r).error();
        candidate = r.value();
      } else {
        return not_integer();
      }
      break;
    }
    case json::Kind::U64:
      if (c->as_u64() > network::kMaxBusNumber) return outside();
      candidate = c->as_u64();
      break;
    // Refused on kind alone, without looking at the value; non-negative integers are expected to
    // arrive as U64.
    case json::Kind::I64:
      return negative();
    case json::Kind::F64: {
      auto r = from_float(c->as_f64());
      if (!r) return std::move(r).error();
      candidate = r.value();
      break;
    }
    default:
      return not_integer();
  }
  auto it = buses.find(candidate);
  if (it == buses.end())
    return fail(head() + "bus reference " + quoted_name(column) + " points to unknown bus " +
                std::to_string(candidate));
  return it->second;
}

network::Extras extra_cells(const PandapowerTable& t, std::size_t row,
                            std::span<const std::string_view> consumed) {
  network::Extras out;
  if (row >= t.rows.size()) return out;
  const auto& r = t.rows[row];
  // This refers to the table's own cached mask, which a call with a different list overwrites, so
  // it must not be kept beyond this row.
  const std::vector<bool>& keep = t.unconsumed(consumed);
  for (std::size_t k = 0; k < t.columns.size() && k < r.size(); ++k) {
    if (!keep[k] || r[k].is_null()) continue;
    // With repeated column names the last non-null cell wins, whereas lookups by name take the
    // first column.
    out.insert_or_assign(t.columns[k], r[k]);
  }
  return out;
}

const std::vector<bool>& PandapowerTable::unconsumed(
    std::span<const std::string_view> consumed) const {
  // Only the address and length are compared, never the names, so a list rebuilt in the same
  // storage would get the old mask. For columns name, bus, foo and a consumed list of name and
  // bus, the mask is false, false, true.
  const bool same = consumed_key_ && consumed_key_ == consumed.data() &&
                    consumed_size_ == consumed.size();
  if (!same) {
    consumed_key_ = consumed.data();
    consumed_size_ = consumed.size();
    unconsumed_.assign(columns.size(), true);
    for (std::size_t k = 0; k < columns.size(); ++k)
      if (std::find(consumed.begin(), consumed.end(), std::string_view(columns[k])) !=
          consumed.end())
        unconsumed_[k] = false;
  }
  return unconsumed_;
}

// Takes a GeoJSON point either as an object or as JSON text. Anything unusable yields no point
// instead of an error, so bad coordinates do not stop a read. The pair keeps the order of the
// array, and entries after the second are ignored.
std::optional<std::pair<double, double>> geo_point(const Cell* c) {
  if (!c) return std::nullopt;
  // Declared outside the branch because obj may point into it until the function returns.
  std::optional<Cell> parsed;
  const Cell* obj = nullptr;
  if (c->is_string()) {
    auto p = json::parse_document(c->as_string());
    if (!p) return std::nullopt;
    parsed = std::move(*p);
    obj = &*parsed;
  } else {
    obj = c;
  }
  if (!obj->is_object()) return std::nullopt;
  const Cell* type = obj->get("type");
  if (!type || !type->is_string() || type->as_string() != "Point") return std::nullopt;
  const Cell* coords = obj->get("coordinates");
  if (!coords || !coords->is_array() || coords->as_array().size() < 2) return std::nullopt;
  auto x = numeric_value(&coords->as_array()[0]);
  auto y = numeric_value(&coords->as_array()[1]);
  if (!x || !y) return std::nullopt;
  return std::pair{*x, *y};
}

// Tests the class marker only; read_table does not look at that marker and checks the payload's
// structure instead.
bool is_dataframe(const Cell& member) {
  if (!member.is_object()) return false;
  const Cell* cls = member.get("_class");
  return cls && cls->is_string() && cls->as_string() == "DataFrame";
}

}  // namespace kelvane::tx::format::pandapower
