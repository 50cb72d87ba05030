// PowerModels JSON component tables read as rows.
//
// A component table is a JSON object whose members are records; each record
// is read into a row: one optional field per listed key (converted by the
// key's kind), the unlisted keys kept as JSON values in `extras`, and for
// generator and DC line records the five cost keys gathered apart. The rows
// hold the document's own values and units; the reader gives them meaning.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/open_record.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"

namespace kelvane::tx::format::powermodels {

// The listed keys of a row are declared as open-record fields; a value of
// another kind than its key's leaves the field absent.
using core::json::FieldKind;
using core::json::FieldSpec;
using core::json::FieldValue;
using core::json::read_field;

// The cost group of a generator or DC line record.
struct CostFields {
  std::optional<core::json::Value> model;
  std::optional<std::uint64_t> ncost;
  std::optional<double> startup;
  std::optional<double> shutdown;
  std::optional<core::json::Value> cost;

  // Takes the pairs keyed "model", "ncost", "startup", "shutdown" or "cost"
  // out of `kept` and fills the group. Fails with "duplicate field `<key>`"
  // when one of them occurs twice; the failure carries no position.
  static core::json::Result<CostFields> deserialize_flat(
      std::vector<std::pair<std::string, core::json::Value>>& kept);
};

// The cost group of a row's unlisted keys (taken out of `kept`).
inline core::json::Result<CostFields> read_row_cost_fields(
    std::vector<std::pair<std::string, core::json::Value>>& kept) {
  return CostFields::deserialize_flat(kept);
}

// The row types and their listed keys, in order.
enum class RowType : std::uint8_t { Bus, Load, Shunt, Branch, Switch, Gen, Storage, Dcline };

// The type name in failures ("BusRow" and so on).
std::string_view row_type_name(RowType t);
std::span<const FieldSpec> row_fields(RowType t);
// The open-record spec of a row type ("struct BusRow" and so on).
const core::json::OpenRecordSpec& row_spec(RowType t);
bool row_has_cost(RowType t);

struct Row {
  RowType type = RowType::Bus;
  std::vector<FieldValue> fields;  // one per listed key, in the table's order
  core::json::Object extras;       // unlisted keys, ascending byte order
  CostFields cost;                 // generator and DC line rows only

  // Field access by key; the kind must match the key's table entry.
  const FieldValue& field(std::string_view key) const;
  std::optional<double> number(std::string_view key) const;
  std::optional<std::uint64_t> unsigned_int(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;
  std::optional<bool> status(std::string_view key) const;  // also flags and presence
  std::optional<std::string> text(std::string_view key) const;
};

struct Entry {
  std::string key;  // the member key, escapes resolved
  Row row;
};

// Reads the value at the reader's position as the component table of the
// row type. An object gives one entry per member; an array or a scalar gives
// no entries once read completely; any member value that is not an object
// fails with "invalid type: <found>, expected struct <RowType>".
core::json::Result<std::vector<Entry>> read_table(core::json::Reader& r, RowType type);

inline core::json::Result<std::vector<Entry>> read_bus_table(core::json::Reader& r) {
  return read_table(r, RowType::Bus);
}
inline core::json::Result<std::vector<Entry>> read_load_table(core::json::Reader& r) {
  return read_table(r, RowType::Load);
}
inline core::json::Result<std::vector<Entry>> read_shunt_table(core::json::Reader& r) {
  return read_table(r, RowType::Shunt);
}
inline core::json::Result<std::vector<Entry>> read_branch_table(core::json::Reader& r) {
  return read_table(r, RowType::Branch);
}
inline core::json::Result<std::vector<Entry>> read_switch_table(core::json::Reader& r) {
  return read_table(r, RowType::Switch);
}
inline core::json::Result<std::vector<Entry>> read_gen_table(core::json::Reader& r) {
  return read_table(r, RowType::Gen);
}
inline core::json::Result<std::vector<Entry>> read_storage_table(core::json::Reader& r) {
  return read_table(r, RowType::Storage);
}
inline core::json::Result<std::vector<Entry>> read_dcline_table(core::json::Reader& r) {
  return read_table(r, RowType::Dcline);
}

}  // namespace kelvane::tx::format::powermodels
