#include "tx/format/powermodels/rows.hpp"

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

json::Result<std::vector<Entry>> read_table(json::Reader& r, RowType type) {
  std::vector<Entry> entries;
  const bool has_cost = row_has_cost(type);
  CostFields cost;
  // Generator and DC line rows take their cost keys out of the unlisted ones.
  auto take_cost = [&](json::OpenRecord& record) -> json::Status {
    if (!has_cost) return {};
    auto c = CostFields::deserialize_flat(record.kept);
    if (!c) return std::move(c).error();
    cost = std::move(*c);
    return {};
  };
  auto add = [&](std::string key, json::OpenRecord record) -> json::Status {
    Entry& e = entries.emplace_back();
    e.key = std::move(key);
    e.row.type = type;
    e.row.fields = std::move(record.fields);
    if (has_cost) e.row.cost = std::move(cost);
    e.row.extras = json::kept_object(std::move(record.kept));
    return {};
  };
  KELVANE_JSON_TRY(json::read_open_table(r, row_spec(type), take_cost, add));
  return entries;
}

}  // namespace kelvane::tx::format::powermodels
