// PowerModels JSON component tables read as rows.
//
// A component table is a JSON object whose members are records; each record
// is read into a row: one optional field per listed key (converted by the
// key's kind), the unlisted keys kept as JSON values in `extras`; generator
// and DC line rows end with the five cost fields. The rows hold the
// document's own values and units; the reader gives them meaning.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/json/open_record.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "tx/network/extras.hpp"

namespace kelvane::tx::format::powermodels {

// The listed keys of a row are declared as open-record fields; a value of
// another kind than its key's leaves the field absent.
using core::json::FieldKind;
using core::json::FieldSpec;
using core::json::FieldValue;
using core::json::read_field;

// The cost group of a generator or DC line record: the fields "model",
// "ncost", "startup", "shutdown" and "cost" of its row.
struct CostFields {
  std::optional<core::json::Value> model;
  std::optional<std::uint64_t> ncost;
  std::optional<double> startup;
  std::optional<double> shutdown;
  std::optional<core::json::Value> cost;
};

// The same group seen where its row or table holds it: "model" and "cost"
// point at the stored values (null when absent) and live as long as their
// holder.
struct CostView {
  const core::json::Value* model = nullptr;
  std::optional<std::uint64_t> ncost;
  std::optional<double> startup;
  std::optional<double> shutdown;
  const core::json::Value* cost = nullptr;
};

// The row types and their listed keys, in order.
enum class RowType : std::uint8_t { Bus, Load, Shunt, Branch, Switch, Gen, Storage, Dcline };

// The listed keys of each row type, in field order. Generator and DC line
// rows end with the cost group, whose keys given twice are refused once the
// record is read; the generator's capability keys before it keep their last
// value.
namespace fields {
using K = FieldKind;
using R = core::json::Repeat;
inline constexpr FieldSpec kBus[] = {
    {"bus_i", K::Unsigned}, {"index", K::Integer}, {"bus_type", K::Integer},
    {"vm", K::Number},      {"va", K::Number},     {"base_kv", K::Number},
    {"vmax", K::Number},    {"vmin", K::Number},   {"area", K::Unsigned},
    {"zone", K::Unsigned},  {"name", K::Text},     {"source_id", K::Presence},
};
inline constexpr FieldSpec kGen[] = {
    {"gen_bus", K::Unsigned}, {"index", K::Integer}, {"pg", K::Number},         {"qg", K::Number},
    {"pmax", K::Number},      {"pmin", K::Number},   {"qmax", K::Number},       {"qmin", K::Number},
    {"vg", K::Number},        {"mbase", K::Number},  {"gen_status", K::Status},
    {"pc1", K::Number, R::LastWins},      {"pc2", K::Number, R::LastWins},
    {"qc1min", K::Number, R::LastWins},   {"qc1max", K::Number, R::LastWins},
    {"qc2min", K::Number, R::LastWins},   {"qc2max", K::Number, R::LastWins},
    {"ramp_agc", K::Number, R::LastWins}, {"ramp_10", K::Number, R::LastWins},
    {"ramp_30", K::Number, R::LastWins},  {"ramp_q", K::Number, R::LastWins},
    {"apf", K::Number, R::LastWins},      {"model", K::Any, R::RefusedAtEnd},
    {"ncost", K::Unsigned, R::RefusedAtEnd}, {"startup", K::Number, R::RefusedAtEnd},
    {"shutdown", K::Number, R::RefusedAtEnd}, {"cost", K::Any, R::RefusedAtEnd},
};
inline constexpr FieldSpec kLoad[] = {
    {"load_bus", K::Unsigned}, {"index", K::Integer},      {"pd", K::Number},
    {"qd", K::Number},         {"source_id", K::Presence}, {"status", K::Status},
};
inline constexpr FieldSpec kShunt[] = {
    {"shunt_bus", K::Unsigned}, {"index", K::Integer},      {"gs", K::Number},
    {"bs", K::Number},          {"source_id", K::Presence}, {"status", K::Status},
};
inline constexpr FieldSpec kSwitch[] = {
    {"f_bus", K::Unsigned},
    {"t_bus", K::Unsigned},
    {"index", K::Integer},
    {"thermal_rating", K::Number},
    {"current_rating", K::Number},
    {"pf", K::Number},
    {"qf", K::Number},
    {"pt", K::Number},
    {"qt", K::Number},
    {"source_id", K::Presence},
    {"state", K::Status},
    {"status", K::Status},
};
inline constexpr FieldSpec kBranch[] = {
    {"f_bus", K::Unsigned},    {"t_bus", K::Unsigned},    {"index", K::Integer},
    {"br_r", K::Number},       {"br_x", K::Number},       {"b_fr", K::Number},
    {"b_to", K::Number},       {"g_fr", K::Number},       {"g_to", K::Number},
    {"rate_a", K::Number},     {"rate_b", K::Number},     {"rate_c", K::Number},
    {"c_rating_a", K::Number}, {"c_rating_b", K::Number}, {"c_rating_c", K::Number},
    {"tap", K::Number},        {"shift", K::Number},      {"angmin", K::Number},
    {"angmax", K::Number},     {"pf", K::Number},         {"qf", K::Number},
    {"pt", K::Number},         {"qt", K::Number},         {"source_id", K::Presence},
    {"transformer", K::Flag},  {"br_status", K::Status},
};
inline constexpr FieldSpec kDcline[] = {
    {"f_bus", K::Unsigned},   {"t_bus", K::Unsigned}, {"index", K::Integer},
    {"pf", K::Number},        {"pt", K::Number},      {"qf", K::Number},
    {"qt", K::Number},        {"vf", K::Number},      {"vt", K::Number},
    {"pmin", K::Number},      {"pmax", K::Number},    {"mp_pmin", K::Number},
    {"mp_pmax", K::Number},   {"pminf", K::Number},   {"pmaxf", K::Number},
    {"pmint", K::Number},     {"pmaxt", K::Number},   {"qminf", K::Number},
    {"qmaxf", K::Number},     {"qmint", K::Number},   {"qmaxt", K::Number},
    {"loss0", K::Number},     {"loss1", K::Number},   {"source_id", K::Presence},
    {"br_status", K::Status}, {"model", K::Any, R::RefusedAtEnd},
    {"ncost", K::Unsigned, R::RefusedAtEnd}, {"startup", K::Number, R::RefusedAtEnd},
    {"shutdown", K::Number, R::RefusedAtEnd}, {"cost", K::Any, R::RefusedAtEnd},
};
inline constexpr FieldSpec kStorage[] = {
    {"storage_bus", K::Unsigned},
    {"index", K::Integer},
    {"ps", K::Number},
    {"qs", K::Number},
    {"energy", K::Number},
    {"energy_rating", K::Number},
    {"charge_rating", K::Number},
    {"discharge_rating", K::Number},
    {"charge_efficiency", K::Number},
    {"discharge_efficiency", K::Number},
    {"thermal_rating", K::Number},
    {"current_rating", K::Number},
    {"qmin", K::Number},
    {"qmax", K::Number},
    {"r", K::Number},
    {"x", K::Number},
    {"p_loss", K::Number},
    {"q_loss", K::Number},
    {"source_id", K::Presence},
    {"status", K::Status},
};
}  // namespace fields

constexpr std::span<const FieldSpec> row_fields(RowType t) {
  switch (t) {
    case RowType::Bus:
      return fields::kBus;
    case RowType::Load:
      return fields::kLoad;
    case RowType::Shunt:
      return fields::kShunt;
    case RowType::Branch:
      return fields::kBranch;
    case RowType::Switch:
      return fields::kSwitch;
    case RowType::Gen:
      return fields::kGen;
    case RowType::Storage:
      return fields::kStorage;
    case RowType::Dcline:
      return fields::kDcline;
  }
  return {};
}

// The position of a listed key, found while compiling (a key the row type
// does not list does not compile): `row.number(field_at(RowType::Bus, "vm"))`.
struct FieldAt {
  std::size_t i;
};
consteval FieldAt field_at(RowType t, std::string_view key) {
  const auto f = row_fields(t);
  for (std::size_t i = 0; i < f.size(); ++i)
    if (f[i].key == key) return FieldAt{i};
  throw "not a listed key";
}

// The type name in failures ("BusRow" and so on).
std::string_view row_type_name(RowType t);
// The open-record spec of a row type ("struct BusRow" and so on).
const core::json::OpenRecordSpec& row_spec(RowType t);
bool row_has_cost(RowType t);

struct Row {
  RowType type = RowType::Bus;
  std::vector<FieldValue> fields;  // one per listed key, in the table's order
  core::json::Object extras;       // unlisted keys, ascending byte order

  // The cost group (the last five fields of generator and DC line rows; an
  // empty group for other rows).
  CostFields cost() const;

  // Field access by key; the kind must match the key's table entry.
  const FieldValue& field(std::string_view key) const;
  std::optional<double> number(std::string_view key) const;
  std::optional<std::uint64_t> unsigned_int(std::string_view key) const;
  std::optional<std::int64_t> integer(std::string_view key) const;
  std::optional<bool> status(std::string_view key) const;  // also flags and presence
  std::optional<std::string> text(std::string_view key) const;

  // The same by position (see field_at), without a key lookup.
  const FieldValue& field(FieldAt at) const {
    static const FieldValue kAbsent;
    return at.i < fields.size() ? fields[at.i] : kAbsent;
  }
  template <class T>
  std::optional<T> get(FieldAt at) const {
    if (auto* v = std::get_if<T>(&field(at))) return *v;
    return std::nullopt;
  }
  std::optional<double> number(FieldAt at) const { return get<double>(at); }
  std::optional<std::uint64_t> unsigned_int(FieldAt at) const { return get<std::uint64_t>(at); }
  std::optional<std::int64_t> integer(FieldAt at) const { return get<std::int64_t>(at); }
  std::optional<bool> status(FieldAt at) const { return get<bool>(at); }
  std::optional<std::string> text(FieldAt at) const { return get<std::string>(at); }
};

struct Entry {
  std::string key;  // the member key, escapes resolved
  Row row;
};

// One listed field of a row stored flat (see core/json/open_record.hpp).
using core::json::FieldSlot;

// A component table read flat: one key, `width` field slots and the
// extras of one record per row (read straight into the form a record keeps
// them in, so a reader moves them over), in document order; whole values
// ("model", "cost") and texts are held once in the side lists. Rows of a large table take a few words each instead of a
// vector of their own.
struct Table {
  RowType type = RowType::Bus;
  std::size_t width = 0;
  std::vector<std::string> keys;
  // The slots in chunks of kChunkRows rows: a growing table copies at most
  // one chunk's rows at a time.
  static constexpr std::size_t kChunkRows = 4096;
  std::vector<std::vector<FieldSlot>> chunks;
  std::vector<network::Extras> extras;
  std::vector<std::string> texts;
  std::vector<core::json::Value> values;

  std::size_t size() const { return keys.size(); }
  // The slots of a row, in field order.
  const FieldSlot* row_slots(std::size_t row) const {
    return chunks[row / kChunkRows].data() + (row % kChunkRows) * width;
  }
  const FieldSlot& slot(std::size_t row, FieldAt at) const { return row_slots(row)[at.i]; }
  // Room for the slots of one more row.
  FieldSlot* add_row() {
    // The first chunk grows as any vector does, so a small table holds
    // little; a table that filled one takes each further chunk whole.
    if (chunks.empty() || chunks.back().size() == kChunkRows * width) {
      chunks.emplace_back();
      if (chunks.size() > 1) chunks.back().reserve(kChunkRows * width);
    }
    std::vector<FieldSlot>& c = chunks.back();
    c.resize(c.size() + width);
    return c.data() + c.size() - width;
  }
  // A slot as a value of type T (double, std::uint64_t, std::int64_t,
  // bool), when it holds one.
  template <class T>
  static std::optional<T> value_of(const FieldSlot& s) {
    if (s.tag != variant_index<T>()) return std::nullopt;
    T v;
    if constexpr (std::is_same_v<T, bool>)
      v = s.bits != 0;
    else
      std::memcpy(&v, &s.bits, sizeof v);
    return v;
  }
  // The field of a row as a value of type T.
  template <class T>
  std::optional<T> get(std::size_t row, FieldAt at) const {
    return value_of<T>(slot(row, at));
  }
  std::optional<std::string> text(std::size_t row, FieldAt at) const {
    const FieldSlot& s = slot(row, at);
    if (s.tag != variant_index<std::string>()) return std::nullopt;
    return texts[s.bits];
  }
  // The cost group of a generator or DC line row, seen in the table's
  // slots and side lists (an empty group for other tables).
  CostView cost(std::size_t row) const;
  // The row with its own fields (the form read_table gives).
  Row row(std::size_t i) const;

  // The FieldValue alternative index of T.
  template <class T>
  static constexpr std::uint8_t variant_index() {
    if constexpr (std::is_same_v<T, double>) return 1;
    else if constexpr (std::is_same_v<T, std::uint64_t>) return 2;
    else if constexpr (std::is_same_v<T, std::int64_t>) return 3;
    else if constexpr (std::is_same_v<T, bool>) return 4;
    else if constexpr (std::is_same_v<T, std::string>) return 5;
    else return 6;
  }
};
static_assert(std::is_same_v<std::variant_alternative_t<1, FieldValue>, double> &&
              std::is_same_v<std::variant_alternative_t<2, FieldValue>, std::uint64_t> &&
              std::is_same_v<std::variant_alternative_t<3, FieldValue>, std::int64_t> &&
              std::is_same_v<std::variant_alternative_t<4, FieldValue>, bool> &&
              std::is_same_v<std::variant_alternative_t<5, FieldValue>, std::string> &&
              std::is_same_v<std::variant_alternative_t<6, FieldValue>, core::json::Value>);

// Reads the value at the reader's position as a flat component table; the
// same entries, values and failures as read_table.
core::json::Result<Table> read_flat_table(core::json::Reader& r, RowType type);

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
