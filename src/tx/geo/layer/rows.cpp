/*
 * Reads bus points and branch routes from JSON values and CSV text into GeoFeatures. JSON objects
 * and CSV records under a header become a CoordinateRow, which maps normalised column names to
 * borrowed json::Value pointers, and read_row turns that row into features. CSV without a
 * recognised header goes through read_buscoords instead. Features and notes are appended to the
 * GeoReadState passed along, and an unusable row is skipped without ending the read. The JSON tree
 * or cell buffer must stay alive while rows point into it.
 */
#include "tx/geo/layer/rows.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/diagnostic/codes.hpp"
#include "core/json/float_text.hpp"
#include "core/num/format.hpp"
#include "core/text/decimal.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "tx/collect/findings.hpp"

namespace kelvane::tx::geo::layer {

namespace json = core::json;
namespace text = core::text;
namespace codes = core::diagnostic::codes;

// Replaces the value in place when the name exists, so names stay unique and keep their first
// position. read_csv relies on that to pair names with columns by index.
void CoordinateRow::set(std::string name, const json::Value* value) {
  for (auto& c : cells_) {
    if (c.first == name) {
      c.second = value;
      return;
    }
  }
  cells_.emplace_back(std::move(name), value);
}

// Null is returned both for an unknown name and for a name bound to no value, so a cell missing
// from a short CSV record looks like an absent column.
const json::Value* CoordinateRow::find(std::string_view name) const {
  for (const auto& c : cells_)
    if (c.first == name) return c.second;
  return nullptr;
}

namespace {

// Spelled as normalize_column_name returns them. The array size must equal the number of entries:
// a larger one would add empty names, and a blank cell in the first CSV record would then pass for
// a header.
constexpr std::array<std::string_view, 45> kRecognised = {
    "x",         "y",           "id",          "to",       "bus",      "lat",      "lon",
    "lng",       "uid",         "busi",        "fbus",     "from",     "tbus",     "path",
    "name",      "lat1",        "lon1",        "lng1",     "lat2",     "lon2",     "lng2",
    "kind",      "busid",       "tobus",       "busto",    "tolat",    "tolon",    "tolng",
    "number",    "branch",      "catsid",      "target",   "frombus",  "busfrom",  "busname",
    "fromlat",   "fromlon",     "fromlng",     "latitude", "branchid", "geometry", "busnumber",
    "longitude", "coordinates", "branchnumber"};

std::optional<double> row_number(const CoordinateRow& row, Aliases aliases) {
  const json::Value* v = row_lookup(row, aliases);
  return v ? cell_number(*v) : std::nullopt;
}

// An optional "+" and one or more ASCII digits whose value fits 64 bits.
std::optional<std::uint64_t> unsigned_decimal(std::string_view t) {
  return text::parse_u64(t);
}

void push_direct(GeoReadState& state, std::string_view message) {
  state.notes.push_back(diag::diagnostic_from_entry_str(codes::READ_GEO_SOURCE_MALFORMED, message));
}

}  // namespace

bool is_recognised_column(std::string_view normalised) {
  return std::find(kRecognised.begin(), kRecognised.end(), normalised) != kRecognised.end();
}

// Drops repeated messages and caps the list. With 15 notes present, a new one becomes the 16th and
// the truncation note the 17th; from then on the size test returns at once.
void push_note(GeoReadState& state, std::string_view message) {
  if (state.notes.size() > 15) return;
  for (const Diagnostic& d : state.notes)
    if (d.message() == message) return;
  push_direct(state, message);
  if (state.notes.size() == 16) {
    state.notes.push_back(diag::diagnostic_from_entry_str(codes::READ_GEO_NOTES_TRUNCATED,
                                                          "further reader notes suppressed"));
  }
}

// "Bus_ID" and "bus id" both become "busid". Bytes other than ASCII letters and digits are
// dropped, so a name made of punctuation becomes empty.
std::string normalize_column_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      out.push_back(c);
    else if (c >= 'A' && c <= 'Z')
      out.push_back(static_cast<char>(c + 32));
  }
  return out;
}

// The first alias with a value decides, even when that value is blank or unparseable; row_text and
// row_number then return nothing and do not try the next alias.
const json::Value* row_lookup(const CoordinateRow& row, Aliases aliases) {
  for (std::string_view a : aliases)
    if (const json::Value* v = row.find(a)) return v;
  return nullptr;
}

// Numbers become text so that an id reads the same with or without quotes in the source: 12 and "
// 12 " both give "12". Blank strings, non-finite numbers and all other kinds give nothing.
std::optional<std::string> value_text(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::String: {
      std::string_view t = text::trim(v.as_string());
      if (t.empty()) return std::nullopt;
      return std::string(t);
    }
    case json::Kind::U64: {
      std::string out;
      core::num::append_u64(out, v.as_u64());
      return out;
    }
    case json::Kind::I64: {
      std::string out;
      core::num::append_i64(out, v.as_i64());
      return out;
    }
    case json::Kind::F64:
      if (!std::isfinite(v.as_f64())) return std::nullopt;
      return json::float_text(v.as_f64(), json::FloatForm::Generic);
    default:
      return std::nullopt;
  }
}

std::optional<std::string> row_text(const CoordinateRow& row, Aliases aliases) {
  const json::Value* v = row_lookup(row, aliases);
  return v ? value_text(*v) : std::nullopt;
}

std::optional<double> parse_cell_float(std::string_view t) {
  text::DecimalOpts opts;
  opts.finite_only = true;
  return text::parse_decimal(t, text::DecimalGrammar::Std, opts);
}

std::optional<double> cell_number(const json::Value& v) {
  if (v.is_number()) {
    double d = v.number_f64();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
  }
  if (!v.is_string()) return std::nullopt;
  // Quotes are stripped from each end without needing a pair, so '12.5' and '12.5 both read as
  // 12.5.
  std::string_view t = text::trim(v.as_string());
  while (!t.empty() && (t.front() == '\'' || t.front() == '"')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '\'' || t.back() == '"')) t.remove_suffix(1);
  return parse_cell_float(t);
}

std::optional<LocationKind> location_kind_from_value(const json::Value& v) {
  if (v.is_string()) return location_kind_from_text(v.as_string());
  if (v.is_object()) {
    const auto& o = v.as_object();
    // An object names the kind by its single key, whose value must be null: {"manual": null} reads
    // like "manual".
    if (o.size() != 1 || !o.begin()->value.is_null()) return std::nullopt;
    return location_kind_from_text(o.begin()->key);
  }
  return std::nullopt;
}

ElementKey bus_key_from_row(const CoordinateRow& row) {
  ElementKey key;
  key.uid = row_text(row, columns::kBusUid);
  key.id = row_text(row, columns::kBusId);
  key.name = row_text(row, columns::kBusName);
  return key;
}

// All or nothing: one bad point empties the result, so a route is not silently bent by a lost
// point. Empty therefore stands for a non-array, an empty path or a bad point. Values after the
// first two of a point are ignored.
std::vector<GeoPoint> parse_path(const json::Value& v) {
  std::vector<GeoPoint> out;
  if (!v.is_array()) return out;
  const auto& a = v.as_array();
  out.reserve(a.size());
  for (const json::Value& p : a) {
    if (!p.is_array() || p.as_array().size() < 2) return {};
    auto x = cell_number(p.as_array()[0]);
    auto y = cell_number(p.as_array()[1]);
    if (!x || !y) return {};
    out.push_back(GeoPoint{*x, *y});
  }
  return out;
}

void read_branch_route(const CoordinateRow& row, std::vector<GeoPoint> route, GeoReadState& state) {
  std::optional<std::string> from = row_text(row, columns::kFrom);
  std::optional<std::string> to = row_text(row, columns::kTo);
  std::optional<std::string> id = row_text(row, columns::kBranchId);
  if (!id) {
    std::optional<std::string> fallback = row_text(row, columns::kFallbackId);
    if (fallback) {
      // A number from the fallback column counts as a branch id only if the row's type says so:
      // "12" with type "Line" gives id "12", without a type it gives none. Text such as "L12" is
      // taken as it is.
      if (unsigned_decimal(*fallback)) {
        std::optional<std::string> type = row_text(row, columns::kBranchType);
        if (type) {
          std::string lower = text::ascii_lower(*type);
          if (lower == "branch" || lower == "line") id = std::move(fallback);
        }
      } else {
        id = std::move(fallback);
      }
    }
  }
  std::optional<std::string> uid = row_text(row, columns::kBranchUid);
  ElementKey key;
  // Must run before the moves below, because a moved-from optional still reports a value. Id "12"
  // without a uid gives index 12, which resolve_branch_feature reads as position 11.
  if (id && !uid) key.index = unsigned_decimal(*id);
  key.uid = std::move(uid);
  key.id = std::move(id);
  key.name = row_text(row, columns::kBranchName);
  std::optional<LocationKind> kind;
  if (const json::Value* k = row_lookup(row, columns::kKind)) kind = location_kind_from_value(*k);
  // The row needs some way to find its branch; one end without the other is not enough.
  if (!key.id && !key.uid && !key.name && !(from && to)) {
    push_note(state, "skipped a branch route with no id, uid, name, or endpoint pair");
    return;
  }
  GeoFeature f;
  f.target = GeoTargetKind::branch;
  f.key = std::move(key);
  f.geometry = GeoLineString{std::move(route)};
  f.from = std::move(from);
  f.to = std::move(to);
  f.kind = kind;
  state.layer.features.push_back(std::move(f));
}

// The bus part and the route part are tested separately, so one row can yield two features. A bus
// key without both coordinates adds no bus feature and no note.
void read_row(const CoordinateRow& row, GeoReadState& state) {
  ElementKey key = bus_key_from_row(row);
  if (key.uid || key.id || key.name) {
    auto x = row_number(row, columns::kX);
    auto y = row_number(row, columns::kY);
    if (x && y) {
      GeoFeature f;
      f.target = GeoTargetKind::bus;
      f.key = std::move(key);
      f.geometry = GeoPoint{*x, *y};
      state.layer.features.push_back(std::move(f));
    }
  }
  const json::Value* path = row_lookup(row, columns::kPath);
  // An array settles the route: the end columns are not read even when parse_path returns fewer
  // than two points. A path held as text, as in CSV cells, falls through to them.
  if (path && path->is_array()) {
    std::vector<GeoPoint> route = parse_path(*path);
    if (route.size() >= 2) read_branch_route(row, std::move(route), state);
    return;
  }
  auto x1 = row_number(row, columns::kX1);
  auto y1 = row_number(row, columns::kY1);
  auto x2 = row_number(row, columns::kX2);
  auto y2 = row_number(row, columns::kY2);
  if (x1 && y1 && x2 && y2) read_branch_route(row, {GeoPoint{*x1, *y1}, GeoPoint{*x2, *y2}}, state);
}

// The row points into object, which must outlive it. Keys that normalise alike share one cell, and
// the later member wins.
CoordinateRow row_of_object(const json::Value::Object& object) {
  CoordinateRow row;
  for (const auto& m : object) row.set(normalize_column_name(m.key), &m.value);
  return row;
}

namespace {

// Collects the innermost objects. {"buses": [{"id": 1}, {"id": 2}]} gives two rows and none for
// the outer object. Objects held directly as members are not entered, and recursion goes as deep
// as the arrays and objects nest.
void walk(const json::Value& v, std::vector<CoordinateRow>& rows) {
  if (v.is_array()) {
    for (const json::Value& e : v.as_array()) walk(e, rows);
    return;
  }
  if (!v.is_object()) return;
  const std::size_t before = rows.size();
  for (const auto& m : v.as_object()) {
    if (!m.value.is_array()) continue;
    // Only object elements are followed, so an object with "path": [[0, 0], [1, 1]] gains no inner
    // rows and is itself kept as the row.
    for (const json::Value& e : m.value.as_array())
      if (e.is_object()) walk(e, rows);
  }
  if (rows.size() != before) return;
  rows.push_back(row_of_object(v.as_object()));
}

}  // namespace

std::vector<CoordinateRow> collect_json_rows(const json::Value& root) {
  std::vector<CoordinateRow> rows;
  walk(root, rows);
  return rows;
}

// ---------------------------------------------------------------------------
// CSV

namespace {

using Record = std::vector<std::string>;

// Calls `on_record` with the cells of every record of the text (comma-
// separated, LF-terminated, double-quoted cells), every cell trimmed;
// records whose cells are all blank are passed over.
template <class F>
void for_each_csv_record(std::string_view t, F&& on_record) {
  Record rec;
  std::string cell;
  bool quoted = false;
  auto end_cell = [&] {
    std::string_view tr = text::trim(cell);
    // The trimmed text goes into a new string first, since tr points into cell.
    if (tr.size() != cell.size()) cell = std::string(tr);
    rec.push_back(std::move(cell));
    cell.clear();
  };
  auto end_record = [&] {
    bool blank = true;
    for (const std::string& c : rec) {
      if (!c.empty()) {
        blank = false;
        break;
      }
    }
    // on_record may move the cells out, because rec is cleared right after.
    if (!blank) on_record(rec);
    rec.clear();
  };
  const std::size_t n = t.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = t[i];
    // Inside quotes, commas and line ends are plain text and a doubled quote means one: "b ""c"",
    // d" is the single cell b "c", d.
    if (quoted) {
      if (c == '"') {
        if (i + 1 < n && t[i + 1] == '"') {
          cell.push_back('"');
          ++i;
        } else {
          quoted = false;
        }
      } else {
        cell.push_back(c);
      }
      continue;
    }
    switch (c) {
      case ',':
        end_cell();
        break;
      case '\n':
        end_cell();
        end_record();
        break;
      // Dropped outside quotes, so CRLF text reads like LF text.
      case '\r':
        break;
      case '"':
        quoted = true;
        break;
      default: {
        // Plain runs are appended at once.
        std::size_t j = i + 1;
        while (j < n && t[j] != ',' && t[j] != '\n' && t[j] != '\r' && t[j] != '"') ++j;
        cell.append(t.data() + i, j - i);
        // One short of j, because the loop's ++i then lands on the character that ended the run.
        i = j - 1;
        break;
      }
    }
  }
  // Flushes a last record that has no line end. After "1,2," rec is not empty, so the blank third
  // cell is kept; after a final LF both are empty and nothing is added.
  if (!cell.empty() || !rec.empty()) {
    end_cell();
    end_record();
  }
}

// Tokens of a text split at White_Space.
std::vector<std::string_view> split_white(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = 0;
  bool in = false;
  while (i < s.size()) {
    auto step = text::decode_utf8(s, i);
    // Bytes that do not decode count as part of a token.
    bool ws = step.status == text::Utf8Step::Status::Valid && text::is_white_space(step.code_point);
    if (ws && in) {
      out.push_back(s.substr(start, i - start));
      in = false;
    } else if (!ws && !in) {
      start = i;
      in = true;
    }
    // Advances at least one byte, or a zero-length step would loop for ever.
    i += step.length ? step.length : 1;
  }
  if (in) out.push_back(s.substr(start));
  return out;
}

// Takes id, x and y from the first three columns and ignores the rest. A record of one cell had no
// commas, so it is split at white space: "101 3.5 7" places bus 101 at (3.5, 7).
void read_buscoords(const Record& rec, GeoReadState& state) {
  std::vector<std::string_view> cells;
  if (rec.size() == 1) {
    cells = split_white(rec[0]);
    if (cells.size() < 3) {
      push_note(state, "skipped a buscoords row with fewer than 3 columns");
      return;
    }
  } else if (rec.size() == 2) {
    push_note(state, "skipped a buscoords row with fewer than 3 columns");
    return;
  } else {
    cells.assign(rec.begin(), rec.begin() + 3);
  }
  auto x = parse_cell_float(text::trim(cells[1]));
  auto y = parse_cell_float(text::trim(cells[2]));
  if (!x || !y) {
    push_note(state, "skipped a buscoords row with unparseable coordinates");
    return;
  }
  std::string_view id = text::trim(cells[0]);
  if (id.empty()) return;
  GeoFeature f;
  f.target = GeoTargetKind::bus;
  // Stored as id and name alike, because resolve_bus_feature tries a numeric id only as a bus
  // number; the name lets "101" also match a bus of that name.
  f.key.id = std::string(id);
  f.key.name = std::string(id);
  f.geometry = GeoPoint{*x, *y};
  state.layer.features.push_back(std::move(f));
}

}  // namespace

// The first record that is not blank fixes the form for the whole text: one recognised name makes
// it a header, otherwise it is already data.
void read_csv(std::string_view t, GeoReadState& state) {
  enum class Form { Undecided, Header, Headerless } form = Form::Undecided;
  CoordinateRow row;                // the header's names, bound to each record
  std::vector<std::size_t> column;  // the column of each name (the later of equal names)
  std::vector<json::Value> cells;
  state.layer.features.reserve(state.layer.features.size() +
                               static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n')) + 1);
  for_each_csv_record(t, [&](Record& rec) {
    if (form == Form::Undecided) {
      std::vector<std::string> names;
      names.reserve(rec.size());
      bool header = false;
      for (const std::string& c : rec) {
        names.push_back(normalize_column_name(c));
        if (is_recognised_column(names.back())) header = true;
      }
      if (!header) {
        form = Form::Headerless;
        read_buscoords(rec, state);
        return;
      }
      form = Form::Header;
      // Name k of row is read from column[k], so both grow together. The header "x,y,x" gives
      // names x and y with columns 2 and 1.
      for (std::size_t i = 0; i < names.size(); ++i) {
        bool seen = false;
        for (std::size_t k = 0; k < column.size(); ++k) {
          if (row.find_name(k) == names[i]) {
            column[k] = i;
            seen = true;
          }
        }
        if (!seen) {
          row.set(names[i], nullptr);
          column.push_back(i);
        }
      }
      return;
    }
    if (form == Form::Headerless) {
      read_buscoords(rec, state);
      return;
    }
    // Resized before any pointer is taken, as growth can move the cells. The names are then bound
    // anew for each record, and a record too short for a column leaves its name without a value.
    cells.resize(rec.size());
    for (std::size_t i = 0; i < rec.size(); ++i) cells[i] = json::Value(std::move(rec[i]));
    for (std::size_t k = 0; k < column.size(); ++k)
      row.rebind(k, column[k] < cells.size() ? &cells[column[k]] : nullptr);
    read_row(row, state);
  });
}

}  // namespace kelvane::tx::geo::layer
