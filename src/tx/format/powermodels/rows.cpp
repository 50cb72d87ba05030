#include "tx/format/powermodels/rows.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace kelvane::tx::format::powermodels {

namespace json = kelvane::core::json;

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

// The cost group is the last five fields of both row types.
static_assert(field_at(RowType::Gen, "model").i == std::size(kGen) - 5 &&
              field_at(RowType::Gen, "cost").i == std::size(kGen) - 1 &&
              field_at(RowType::Dcline, "model").i == std::size(kDcline) - 5 &&
              field_at(RowType::Dcline, "cost").i == std::size(kDcline) - 1);

CostView Table::cost(std::size_t row) const {
  CostView c;
  if (!row_has_cost(type)) return c;
  const FieldSlot* s = row_slots(row) + (width - 5);
  if (s[0].tag == variant_index<json::Value>()) c.model = &values[s[0].bits];
  c.ncost = value_of<std::uint64_t>(s[1]);
  c.startup = value_of<double>(s[2]);
  c.shutdown = value_of<double>(s[3]);
  if (s[4].tag == variant_index<json::Value>()) c.cost = &values[s[4].bits];
  return c;
}

CostFields Row::cost() const {
  CostFields c;
  if (!row_has_cost(type) || fields.size() < 5) return c;
  const FieldValue* f = fields.data() + (fields.size() - 5);
  if (auto* v = std::get_if<json::Value>(&f[0])) c.model = *v;
  if (auto* v = std::get_if<std::uint64_t>(&f[1])) c.ncost = *v;
  if (auto* v = std::get_if<double>(&f[2])) c.startup = *v;
  if (auto* v = std::get_if<double>(&f[3])) c.shutdown = *v;
  if (auto* v = std::get_if<json::Value>(&f[4])) c.cost = *v;
  return c;
}

Row Table::row(std::size_t i) const {
  Row out;
  out.type = type;
  out.fields.reserve(width);
  for (std::size_t k = 0; k < width; ++k)
    out.fields.push_back(json::from_slot(slot(i, FieldAt{k}), texts, values));
  for (const auto& [key, value] : extras[i]) out.extras.insert_or_assign(key, value);
  return out;
}

json::Result<Table> read_flat_table(json::Reader& r, RowType type) {
  Table t;
  t.type = type;
  t.width = row_fields(type).size();
  auto add = [&](std::string&& key) -> FieldSlot* {
    t.keys.push_back(std::move(key));
    return t.add_row();
  };
  // The last of repeated keys wins, as in the value tree. Many keys are put
  // in order first, so that each goes in at the map's end.
  std::vector<std::uint32_t> order;
  auto finish = [&](json::KeptMembers& kept) -> json::Status {
    network::Extras& extras = t.extras.emplace_back();
    if (kept.size() <= 8) {
      for (auto& [key, value] : kept) extras.insert_or_assign(std::move(key), std::move(value));
    } else {
      order.resize(kept.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
      std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return kept[a].first < kept[b].first;
      });
      for (std::size_t k = 0; k < order.size(); ++k) {
        if (k + 1 < order.size() && kept[order[k + 1]].first == kept[order[k]].first) continue;
        auto& [key, value] = kept[order[k]];
        extras.emplace_hint(extras.end(), std::move(key), std::move(value));
      }
    }
    kept.clear();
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
