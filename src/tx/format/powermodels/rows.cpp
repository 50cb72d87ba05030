#include "tx/format/powermodels/rows.hpp"

#include <cstring>
#include <limits>
#include <utility>

namespace kelvane::tx::format::powermodels {

namespace json = kelvane::core::json;

namespace {

using K = FieldKind;

constexpr std::string_view kCostKeys[] = {"model", "ncost", "startup", "shutdown", "cost"};

json::Error duplicate(std::string_view key) {
  return json::Error("duplicate field `" + std::string(key) + "`");
}

// The number of a JSON value tree, when it is one.
std::optional<double> tree_number(const json::Value& v) {
  if (!v.is_number()) return std::nullopt;
  return v.number_f64();
}

}  // namespace

constexpr std::size_t kMaxFields = json::kMaxOpenFields;
using namespace fields;
static_assert(std::size(kBus) <= kMaxFields && std::size(kGen) <= kMaxFields &&
              std::size(kLoad) <= kMaxFields && std::size(kShunt) <= kMaxFields &&
              std::size(kSwitch) <= kMaxFields && std::size(kBranch) <= kMaxFields &&
              std::size(kDcline) <= kMaxFields && std::size(kStorage) <= kMaxFields);

std::string_view row_type_name(RowType t) {
  constexpr std::string_view names[] = {"BusRow",    "LoadRow", "ShuntRow",   "BranchRow",
                                        "SwitchRow", "GenRow",  "StorageRow", "DclineRow"};
  return names[static_cast<std::size_t>(t)];
}

bool row_has_cost(RowType t) {
  return t == RowType::Gen || t == RowType::Dcline;
}

const json::OpenRecordSpec& row_spec(RowType t) {
  static const std::array<json::OpenRecordSpec, 8> specs = {
      json::OpenRecordSpec("struct BusRow", kBus),
      json::OpenRecordSpec("struct LoadRow", kLoad),
      json::OpenRecordSpec("struct ShuntRow", kShunt),
      json::OpenRecordSpec("struct BranchRow", kBranch),
      json::OpenRecordSpec("struct SwitchRow", kSwitch),
      json::OpenRecordSpec("struct GenRow", kGen),
      json::OpenRecordSpec("struct StorageRow", kStorage),
      json::OpenRecordSpec("struct DclineRow", kDcline)};
  return specs[static_cast<std::size_t>(t)];
}

const FieldValue& Row::field(std::string_view key) const {
  static const FieldValue kAbsent;
  const std::size_t i = row_spec(type).find(key);
  if (i == json::OpenRecordSpec::kNone) return kAbsent;
  return i < fields.size() ? fields[i] : kAbsent;
}

std::optional<double> Row::number(std::string_view key) const {
  if (auto* v = std::get_if<double>(&field(key))) return *v;
  return std::nullopt;
}
std::optional<std::uint64_t> Row::unsigned_int(std::string_view key) const {
  if (auto* v = std::get_if<std::uint64_t>(&field(key))) return *v;
  return std::nullopt;
}
std::optional<std::int64_t> Row::integer(std::string_view key) const {
  if (auto* v = std::get_if<std::int64_t>(&field(key))) return *v;
  return std::nullopt;
}
std::optional<bool> Row::status(std::string_view key) const {
  if (auto* v = std::get_if<bool>(&field(key))) return *v;
  return std::nullopt;
}
std::optional<std::string> Row::text(std::string_view key) const {
  if (auto* v = std::get_if<std::string>(&field(key))) return *v;
  return std::nullopt;
}

json::Result<CostFields> CostFields::deserialize_flat(
    std::vector<std::pair<std::string, json::Value>>& kept) {
  CostFields c;
  bool seen[5] = {};
  std::vector<std::pair<std::string, json::Value>> rest;
  rest.reserve(kept.size());
  for (auto& kv : kept) {
    std::size_t which = 5;
    for (std::size_t i = 0; i < 5; ++i)
      if (kv.first == kCostKeys[i]) which = i;
    if (which == 5) {
      rest.push_back(std::move(kv));
      continue;
    }
    if (seen[which]) return duplicate(kv.first);
    seen[which] = true;
    json::Value& v = kv.second;
    switch (which) {
      case 0:
        if (!v.is_null()) c.model = std::move(v);
        break;
      case 1:
        if (v.kind() == json::Kind::U64) c.ncost = v.as_u64();
        break;
      case 2:
        c.startup = tree_number(v);
        break;
      case 3:
        c.shutdown = tree_number(v);
        break;
      case 4:
        if (!v.is_null()) c.cost = std::move(v);
        break;
      default:
        break;
    }
  }
  kept = std::move(rest);
  return c;
}

Row Table::row(std::size_t i) const {
  Row out;
  out.type = type;
  out.fields.reserve(width);
  for (std::size_t k = 0; k < width; ++k)
    out.fields.push_back(json::from_slot(slot(i, FieldAt{k}), texts, values));
  out.extras = extras[i];
  if (row_has_cost(type)) out.cost = costs[i];
  return out;
}

json::Result<Table> read_flat_table(json::Reader& r, RowType type) {
  Table t;
  t.type = type;
  t.width = row_fields(type).size();
  const bool has_cost = row_has_cost(type);
  auto add = [&](std::string&& key) -> FieldSlot* {
    t.keys.push_back(std::move(key));
    return t.add_row();
  };
  // Generator and DC line rows take their cost keys out of the unlisted
  // ones; the rest are the row's extras.
  auto finish = [&](json::KeptMembers& kept) -> json::Status {
    if (has_cost) {
      auto c = CostFields::deserialize_flat(kept);
      if (!c) return std::move(c).error();
      t.costs.push_back(std::move(*c));
    }
    if (kept.empty())
      t.extras.emplace_back();
    else
      t.extras.push_back(json::kept_object(std::move(kept)));
    return {};
  };
  KELVANE_JSON_TRY(json::read_open_slot_table(r, row_spec(type), json::SlotSides{t.texts, t.values},
                                              add, finish));
  return t;
}

json::Result<std::vector<Entry>> read_table(json::Reader& r, RowType type) {
  auto t = read_flat_table(r, type);
  if (!t) return std::move(t).error();
  std::vector<Entry> entries(t->size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].key = t->keys[i];
    entries[i].row = t->row(i);
  }
  return entries;
}

}  // namespace kelvane::tx::format::powermodels
