#include "tx/format/pypsa/csv.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/text/decimal.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "tx/format/common/helpers.hpp"

namespace kelvane::tx::format::pypsa {

namespace text = core::text;

bool FolderView::lists(std::string_view name) const {
  return std::binary_search(entries.begin(), entries.end(), name,
                            [](std::string_view a, std::string_view b) { return a < b; }) ||
         std::find(entries.begin(), entries.end(), name) != entries.end();
}

FolderView folder_view(const core::source::Source& source, std::vector<std::string> entries) {
  FolderView view;
  view.entries = std::move(entries);
  view.fetch = [source](std::string_view name) -> core::Result<std::string> {
    auto buffer = source.child_buffer(name);
    if (!buffer) return std::move(buffer).error();
    return std::string((*buffer)->view());
  };
  std::string_view path =
      source.root() ? std::string_view(source.root()->path()) : std::string_view(source.name());
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!last.empty() && last != "." && last != ".." && last != "/" && text::is_valid_utf8(last))
    view.folder_name = std::string(last);
  else
    view.folder_name = "pypsa";
  return view;
}

TxError read_error(std::string message) {
  return TxError::format_read(std::string(kLabel), std::move(message));
}

TxError error_from_core(const core::Error& error) {
  return read_error(error.fmt_display());
}

TxError no_snapshot_columns() {
  return read_error("`snapshots.csv` has no columns");
}
TxError snapshots_required() {
  return read_error("a time series folder needs `snapshots.csv`");
}

TxResult<std::vector<std::vector<std::string>>> lex(std::string_view s, std::string_view file) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  std::size_t width = 0;  // fields of the last record, to size the next one
  bool quoted = false;
  const std::size_t n = s.size();
  const char* const data = s.data();
  std::size_t i = 0;
  while (i < n) {
    if (quoted) {
      // A run up to the next quote is copied whole.
      const void* q = std::memchr(data + i, '"', n - i);
      const std::size_t end = q ? static_cast<std::size_t>(static_cast<const char*>(q) - data) : n;
      field.append(data + i, end - i);
      i = end;
      if (i == n) break;
      if (i + 1 < n && data[i + 1] == '"') {
        field += '"';
        i += 2;
      } else {
        quoted = false;
        ++i;
      }
      continue;
    }
    // A run of plain bytes is copied whole.
    std::size_t j = i;
    while (j < n) {
      const char c = data[j];
      if (c == ',' || c == '\r' || c == '\n' || c == '"') break;
      ++j;
    }
    if (j > i) field.append(data + i, j - i);
    i = j;
    if (i == n) break;
    switch (data[i]) {
      case ',':
        if (record.empty()) record.reserve(width);
        record.push_back(std::move(field));
        field.clear();
        break;
      case '\r':
        // The LF after it ends the record; a lone CR stays in the cell.
        if (!(i + 1 < n && data[i + 1] == '\n')) field += '\r';
        break;
      case '\n':
        if (record.empty()) record.reserve(width);
        record.push_back(std::move(field));
        field.clear();
        width = record.size();
        records.push_back(std::move(record));
        record.clear();
        break;
      default:  // '"'
        quoted = true;
        break;
    }
    ++i;
  }
  if (quoted)
    return read_error(std::string(file) + ": unterminated quoted field (unbalanced `\"`)");
  if (!field.empty() || !record.empty()) {
    record.push_back(std::move(field));
    records.push_back(std::move(record));
  }
  return records;
}

TxResult<Table> decode_table(std::string_view bytes, std::string_view file) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (auto fault = text::validate_utf8(bytes)) {
    std::string detail =
        fault->length ? "invalid utf-8 sequence of " + std::to_string(fault->length) +
                            " bytes from index " + std::to_string(fault->index)
                      : "incomplete utf-8 byte sequence from index " + std::to_string(fault->index);
    return read_error("`" + std::string(file) + "` is not valid UTF-8: " + detail);
  }
  auto records = lex(bytes, file);
  if (!records) return std::move(records).error();
  Table t;
  bool header = true;
  for (auto& r : records.value()) {
    if (r.size() == 1 && text::is_blank(r[0])) continue;
    if (header) {
      t.csv.header = std::move(r);
      for (std::size_t k = 0; k < t.csv.header.size(); ++k)
        t.columns.insert_or_assign(t.csv.header[k], k);
      header = false;
    } else {
      t.csv.rows.push_back(std::move(r));
    }
  }
  return t;
}

TxResult<std::optional<Table>> read_table(const FolderView& folder, std::string_view file) {
  if (!folder.lists(file)) return std::optional<Table>{};
  auto path = artifact_path_from_str(file);
  if (!path) return error_from_core(path.error());
  auto bytes = folder.fetch(*path);
  if (!bytes) return error_from_core(bytes.error());
  auto t = decode_table(*bytes, file);
  if (!t) return std::move(t).error();
  return std::optional<Table>(std::move(t).value());
}

std::size_t Table::column_position(std::string_view column) const {
  return recent_.get(column, [this](std::string_view name) {
    auto it = columns.find(std::string(name));
    return it == columns.end() ? npos : it->second;
  });
}

std::optional<std::string_view> Table::cell_text(std::size_t row, std::string_view column) const {
  const std::size_t k = column_position(column);
  if (k == npos || row >= csv.rows.size()) return std::nullopt;
  const auto& r = csv.rows[row];
  if (k >= r.size() || r[k].empty()) return std::nullopt;
  return std::string_view(r[k]);
}

std::optional<double> Table::number_cell(std::size_t row, std::string_view column) const {
  auto c = cell_text(row, column);
  if (!c) return std::nullopt;
  static constexpr text::DecimalOpts kWords{.words = true};
  return text::parse_decimal(*c, text::DecimalGrammar::Std, kWords);
}

std::optional<bool> Table::active_flag(std::size_t row) const {
  auto c = cell_text(row, "active");
  if (!c) return std::nullopt;
  std::string lower = text::ascii_lower(*c);
  if (lower == "1" || lower == "true") return true;
  if (lower == "0" || lower == "false") return false;
  return std::nullopt;
}

bool Table::active(std::size_t row) const {
  return active_flag(row).value_or(true);
}

double Table::abs_p_set(std::size_t row) const {
  auto v = number_cell(row, "p_set");
  return v ? std::fabs(*v) : 0.0;
}

TxResult<Table> require_buses(const FolderView& folder) {
  auto t = read_table(folder, "buses.csv");
  if (!t) return std::move(t).error();
  if (!t.value()) return read_error("missing required `buses.csv`");
  return std::move(*t.value());
}

std::unordered_map<std::string, std::size_t> name_positions(const Table& table) {
  std::unordered_map<std::string, std::size_t> out;
  for (std::size_t i = 0; i < table.size(); ++i)
    if (auto name = table.cell_text(i, "name")) out.insert_or_assign(std::string(*name), i);
  return out;
}

TxResult<std::unordered_map<std::string, std::size_t>> name_positions(const FolderView& folder,
                                                                      std::string_view file) {
  auto t = read_table(folder, file);
  if (!t) return std::move(t).error();
  if (!t.value()) return std::unordered_map<std::string, std::size_t>{};
  return name_positions(*t.value());
}

std::string quote_field(std::string_view s) {
  if (s.find_first_of(",\"\n") == std::string_view::npos) return std::string(s);
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace kelvane::tx::format::pypsa
