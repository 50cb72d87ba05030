// RAWX tables: the JSON shape of a PSS/E revision 35 case (named tables of
// field names and rows), the table reader and the cell conversions shared by
// the reader and the writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/value.hpp"
#include "core/table/flat_table.hpp"
#include "tx/format/psse/fields.hpp"
#include "tx/collect/findings.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::psse_rawx {

using core::json::Value;

// The format label of every failure.
inline constexpr std::string_view kRawxLabel = "PSS/E RAWX 35";

// A read failure labelled "PSS/E RAWX 35".
TxError rawx_error(std::string message);

// One table of the `network` object: lower-case field names and the rows
// (each exactly one cell per field), cells converted on demand.
struct RawxTable {
  std::string name;
  std::vector<std::string> fields;
  core::table::FlatMap<std::string, std::size_t> field_index;
  const Value::Array* rows = nullptr;
  // The ten-field `subswd` list was widened to three ratings.
  bool subswd_ratings_compat = false;

  std::size_t size() const { return rows ? rows->size() : 0; }
  const Value::Array& row(std::size_t i) const { return (*rows)[i].as_array(); }
};

// The named table of `network`: absent, or checked and indexed.
TxResult<std::optional<RawxTable>> read_table_rows(const Value& network, std::string_view name);
TxResult<std::optional<RawxTable>> read_table_rows(const Value::Object& network,
                                                   std::string_view name);
// The same for a member already looked up (null: absent).
TxResult<std::optional<RawxTable>> read_table_member(const Value* member, std::string_view name);
// The cell of a row under a field name, or null for no cell.
const Value* row_cell(const RawxTable& table, const Value::Array& row, std::string_view field);

// The position of a field in a table's rows, looked up once for all rows.
using Column = std::optional<std::size_t>;
inline Column column_of(const RawxTable& table, std::string_view field) {
  const std::size_t* at = table.field_index.find(field);
  return at == nullptr ? Column{} : Column{*at};
}
// The cell of a row at a column, or null for no cell (as `row_cell`).
inline const Value* cell_at(const Value::Array& row, Column column) {
  if (!column || *column >= row.size()) return nullptr;
  const Value* cell = &row[*column];
  return cell->is_null() ? nullptr : cell;
}

// Lower-cases ASCII letters.
std::string ascii_lower(std::string_view text);

// Replaces apostrophes, line feeds and carriage returns by blanks, counting
// one per altered value.
std::string sanitize_text(std::string_view text, std::size_t& substitutions);

// The text of a cell inside a generated RAW record line.
TxResult<std::string> cell_value(const Value* cell, bool is_string_field, std::string_view table,
                                 std::string_view field, std::size_t& substitutions);
// The same appended to `out` (which holds a part of it on failure).
std::optional<TxError> append_cell_value(std::string& out, const Value* cell, bool is_string_field,
                                         std::string_view table, std::string_view field,
                                         std::size_t& substitutions);
// The columns of one record line of a table, found once for all its rows.
struct LinePlan {
  struct Cell {
    Column column;
    std::string_view field;
    bool is_string = false;
  };
  std::vector<Cell> cells;
};
LinePlan plan_line(const RawxTable& table, const std::vector<std::string_view>& fields,
                   const std::vector<std::string_view>& string_fields);
// Appends a row's record line (no line feed) as `join_values` makes it.
std::optional<TxError> append_line(std::string& out, const RawxTable& table,
                                   const Value::Array& row, const LinePlan& plan,
                                   std::size_t& substitutions);
// The fields the RAW reader splits the record line `append_line` renders
// into, made straight from the cells of a row; number texts live in
// `numbers`. Nothing when rendering would refuse a cell (the alterations it
// would make are counted in `substitutions`), else whether a text field
// holds a value.
std::optional<bool> line_fields(const Value::Array& row, const LinePlan& plan, psse::Fields& out,
                                std::string& numbers, std::size_t& substitutions);
// One RAW record line: the cells of `fields` joined by ", ".
TxResult<std::string> join_values(const RawxTable& table, const Value::Array& row,
                                  const std::vector<std::string_view>& fields,
                                  const std::vector<std::string_view>& string_fields,
                                  std::size_t& substitutions);

// Typed cells under a dotted name ("caseid.ic").
TxResult<double> numeric_field(const Value* cell, std::string_view name, bool missing_allowed,
                               double fallback);
TxResult<std::int64_t> integer_field(const Value* cell, std::string_view name, bool missing_allowed,
                                     std::int64_t fallback);
TxResult<std::optional<std::string>> string_field(const Value* cell, std::string_view name);
TxResult<std::uint64_t> id_field(const RawxTable& table, const Value::Array& row,
                                 std::string_view field);
TxResult<std::string> cell_text(const RawxTable& table, const Value::Array& row,
                                std::string_view field, std::string_view fallback);
// The same two for a cell already found, named `table.field` in errors.
TxResult<std::uint64_t> id_value(const Value* cell, std::string_view table, std::string_view field);
TxResult<std::string> text_value(const Value* cell, std::string_view table, std::string_view field,
                                 std::string_view fallback);

// Pushes one FIELD_DROPPED finding naming the fields outside `known`.
void report_unmodeled_fields(const RawxTable& table, const std::vector<std::string_view>& known,
                             collect::FindingCollector& collector);

// The shortest text of a JSON number (integers without a point).
std::string number_cell_text(const Value& number);

// The text without ASCII blanks at either end.
std::string_view trim(std::string_view t);
// The fields of one RAW record line, as owned texts.
std::vector<std::string> tokens_of(std::string_view line);

}  // namespace kelvane::tx::format::psse_rawx
