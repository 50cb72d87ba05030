#include "tx/format/powermodels/rows.hpp"

#include <limits>
#include <utility>


namespace kelvane::tx::format::powermodels {

namespace json = kelvane::core::json;

namespace {

using K = FieldKind;

constexpr FieldSpec kBus[] = {
    {"bus_i", K::Unsigned}, {"index", K::Integer}, {"bus_type", K::Integer},
    {"vm", K::Number},      {"va", K::Number},     {"base_kv", K::Number},
    {"vmax", K::Number},    {"vmin", K::Number},   {"area", K::Unsigned},
    {"zone", K::Unsigned},  {"name", K::Text},     {"source_id", K::Presence},
};
constexpr FieldSpec kGen[] = {
    {"gen_bus", K::Unsigned}, {"index", K::Integer}, {"pg", K::Number},         {"qg", K::Number},
    {"pmax", K::Number},      {"pmin", K::Number},   {"qmax", K::Number},       {"qmin", K::Number},
    {"vg", K::Number},        {"mbase", K::Number},  {"gen_status", K::Status},
};
constexpr FieldSpec kLoad[] = {
    {"load_bus", K::Unsigned}, {"index", K::Integer},      {"pd", K::Number},
    {"qd", K::Number},         {"source_id", K::Presence}, {"status", K::Status},
};
constexpr FieldSpec kShunt[] = {
    {"shunt_bus", K::Unsigned}, {"index", K::Integer},      {"gs", K::Number},
    {"bs", K::Number},          {"source_id", K::Presence}, {"status", K::Status},
};
constexpr FieldSpec kSwitch[] = {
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
constexpr FieldSpec kBranch[] = {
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
constexpr FieldSpec kDcline[] = {
    {"f_bus", K::Unsigned},   {"t_bus", K::Unsigned}, {"index", K::Integer},
    {"pf", K::Number},        {"pt", K::Number},      {"qf", K::Number},
    {"qt", K::Number},        {"vf", K::Number},      {"vt", K::Number},
    {"pmin", K::Number},      {"pmax", K::Number},    {"mp_pmin", K::Number},
    {"mp_pmax", K::Number},   {"pminf", K::Number},   {"pmaxf", K::Number},
    {"pmint", K::Number},     {"pmaxt", K::Number},   {"qminf", K::Number},
    {"qmaxf", K::Number},     {"qmint", K::Number},   {"qmaxt", K::Number},
    {"loss0", K::Number},     {"loss1", K::Number},   {"source_id", K::Presence},
    {"br_status", K::Status},
};
constexpr FieldSpec kStorage[] = {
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
static_assert(std::size(kBus) <= kMaxFields && std::size(kGen) <= kMaxFields &&
              std::size(kLoad) <= kMaxFields && std::size(kShunt) <= kMaxFields &&
              std::size(kSwitch) <= kMaxFields && std::size(kBranch) <= kMaxFields &&
              std::size(kDcline) <= kMaxFields && std::size(kStorage) <= kMaxFields);

std::string_view row_type_name(RowType t) {
  constexpr std::string_view names[] = {"BusRow",    "LoadRow", "ShuntRow",   "BranchRow",
                                        "SwitchRow", "GenRow",  "StorageRow", "DclineRow"};
  return names[static_cast<std::size_t>(t)];
}

std::span<const FieldSpec> row_fields(RowType t) {
  switch (t) {
    case RowType::Bus:
      return kBus;
    case RowType::Load:
      return kLoad;
    case RowType::Shunt:
      return kShunt;
    case RowType::Branch:
      return kBranch;
    case RowType::Switch:
      return kSwitch;
    case RowType::Gen:
      return kGen;
    case RowType::Storage:
      return kStorage;
    case RowType::Dcline:
      return kDcline;
  }
  return {};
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
