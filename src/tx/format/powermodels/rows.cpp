#include "tx/format/powermodels/rows.hpp"

#include <limits>
#include <utility>

#include "core/json/writer.hpp"
#include "core/num/format.hpp"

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

FieldValue convert_number(const json::Number& n, FieldKind kind) {
  switch (kind) {
    case K::Number:
      return n.as_f64();
    case K::Unsigned:
      if (n.kind == json::Number::Kind::U64) return n.u;
      return {};
    case K::Integer:
      if (n.kind == json::Number::Kind::U64 &&
          n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(n.u);
      if (n.kind == json::Number::Kind::NegI64) return n.i;
      return {};
    case K::Status:
      return !(n.as_f64() == 0.0);
    case K::Flag:
    case K::Text:
    case K::Presence:
      return {};
  }
  return {};
}

// The number of a JSON value tree, when it is one.
std::optional<double> tree_number(const json::Value& v) {
  if (!v.is_number()) return std::nullopt;
  return v.number_f64();
}

}  // namespace

// The longest list of listed keys that a row may have.
constexpr std::size_t kMaxFields = 64;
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

namespace {

// Key equality with the length and first byte checked before the bytes.
inline bool same_key(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a == b));
}

// Per row type, the position of each listed key, found through a small
// open-addressing table hashed on the key's length and first, middle and
// last bytes, so a lookup costs one comparison instead of a scan of the
// list. The first listing of a key wins, as a scan would find it.
class KeyIndex {
 public:
  static constexpr std::size_t kNone = ~std::size_t{0};

  explicit KeyIndex(std::span<const FieldSpec> specs) : specs_(specs) {
    slots_.fill(kEmpty);
    for (std::size_t i = 0; i < specs.size(); ++i) {
      std::size_t h = slot_of(specs[i].key);
      bool present = false;
      while (slots_[h] != kEmpty) {
        if (specs[slots_[h]].key == specs[i].key) present = true;
        h = (h + 1) & kMask;
      }
      if (!present) slots_[h] = static_cast<std::uint16_t>(i);
    }
  }

  // The position of `key` in the list, or kNone.
  std::size_t find(std::string_view key) const {
    for (std::size_t h = slot_of(key);; h = (h + 1) & kMask) {
      const std::uint16_t i = slots_[h];
      if (i == kEmpty) return kNone;
      if (same_key(specs_[i].key, key)) return i;
    }
  }

 private:
  static constexpr std::size_t kSize = 256;  // more than four times the longest list
  static constexpr std::size_t kMask = kSize - 1;
  static constexpr std::uint16_t kEmpty = 0xFFFF;

  static std::size_t slot_of(std::string_view k) {
    std::size_t h = k.size() * 0x9E3779B1u;
    if (!k.empty()) {
      h ^= static_cast<unsigned char>(k[0]) * 0x85EBCA77u;
      h ^= static_cast<unsigned char>(k[k.size() / 2]) * 0xC2B2AE3Du;
      h ^= static_cast<unsigned char>(k.back()) * 0x27D4EB2Fu;
    }
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 13;
    return h & kMask;
  }

  std::span<const FieldSpec> specs_;
  std::array<std::uint16_t, kSize> slots_;
};

const KeyIndex& key_index(RowType t) {
  static const std::array<KeyIndex, 8> indexes = {
      KeyIndex(row_fields(RowType::Bus)),     KeyIndex(row_fields(RowType::Load)),
      KeyIndex(row_fields(RowType::Shunt)),   KeyIndex(row_fields(RowType::Branch)),
      KeyIndex(row_fields(RowType::Switch)),  KeyIndex(row_fields(RowType::Gen)),
      KeyIndex(row_fields(RowType::Storage)), KeyIndex(row_fields(RowType::Dcline))};
  return indexes[static_cast<std::size_t>(t)];
}

}  // namespace

const FieldValue& Row::field(std::string_view key) const {
  static const FieldValue kAbsent;
  const std::size_t i = key_index(type).find(key);
  if (i == KeyIndex::kNone) return kAbsent;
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

json::Result<std::string> describe_found(json::Reader& r) {
  switch (r.peek_kind()) {
    case json::Peek::Null: {
      KELVANE_JSON_TRY(r.read_null());
      return std::string("unit value");
    }
    case json::Peek::True:
    case json::Peek::False: {
      auto b = r.read_bool();
      if (!b) return std::move(b).error();
      return std::string(*b ? "boolean `true`" : "boolean `false`");
    }
    case json::Peek::Number: {
      auto n = r.read_number();
      if (!n) return std::move(n).error();
      switch (n->kind) {
        case json::Number::Kind::U64:
          return core::num::describe_integer(n->u);
        case json::Number::Kind::NegI64:
          return core::num::describe_integer(n->i);
        case json::Number::Kind::F64:
          return core::num::describe_float(n->f);
      }
      return std::string();
    }
    case json::Peek::String: {
      auto s = r.read_str();
      if (!s) return std::move(s).error();
      std::string out = "string ";
      json::append_quoted(out, *s);
      return out;
    }
    case json::Peek::Array:
      r.bump();
      return std::string("sequence");
    case json::Peek::Object:
      r.bump();
      return std::string("map");
    default: {
      auto v = json::parse_value(r);
      if (!v) return std::move(v).error();
      return std::string("value");
    }
  }
}

json::Result<FieldValue> read_field(json::Reader& r, FieldKind kind) {
  switch (r.peek_kind()) {
    case json::Peek::Number: {
      auto n = r.read_number();
      if (!n) return std::move(n).error();
      return convert_number(*n, kind);
    }
    case json::Peek::String: {
      auto s = r.read_str();
      if (!s) return std::move(s).error();
      if (kind == K::Text) return FieldValue(std::string(*s));
      if (kind == K::Status || kind == K::Presence) return FieldValue(true);
      return FieldValue();
    }
    case json::Peek::True:
    case json::Peek::False: {
      auto b = r.read_bool();
      if (!b) return std::move(b).error();
      if (kind == K::Status || kind == K::Flag) return FieldValue(*b);
      if (kind == K::Presence) return FieldValue(true);
      return FieldValue();
    }
    case json::Peek::Null: {
      KELVANE_JSON_TRY(r.read_null());
      if (kind == K::Presence) return FieldValue(false);
      return FieldValue();
    }
    default: {
      // Arrays and objects are read in full, nesting counted.
      auto v = json::parse_value(r);
      if (!v) return std::move(v).error();
      if (kind == K::Status || kind == K::Presence) return FieldValue(true);
      return FieldValue();
    }
  }
}

namespace {

// Reads one record object (the reader just behind its '{' look-ahead).
json::Status read_row(json::Reader& r, RowType type, Row& row) {
  auto specs = row_fields(type);
  const KeyIndex& index = key_index(type);
  row.type = type;
  row.fields.assign(specs.size(), FieldValue());
  std::array<bool, kMaxFields> seen{};
  std::vector<std::pair<std::string, json::Value>> kept;
  KELVANE_JSON_TRY(r.begin_object());
  bool first = true;
  for (;;) {
    std::string_view key;
    auto more = r.next_key(first, key);
    if (!more) return std::move(more).error();
    if (!*more) break;
    std::size_t idx = index.find(key);
    if (idx == KeyIndex::kNone) idx = specs.size();
    if (idx == specs.size()) {
      std::string k(key);
      KELVANE_JSON_TRY(r.expect_colon());
      auto v = json::parse_value(r);
      if (!v) return std::move(v).error();
      kept.emplace_back(std::move(k), std::move(*v));
      continue;
    }
    if (seen[idx]) return r.placed("duplicate field `" + std::string(specs[idx].key) + "`");
    seen[idx] = true;
    KELVANE_JSON_TRY(r.expect_colon());
    if (specs[idx].kind == K::Presence) {
      if (r.peek() == 'n') {
        KELVANE_JSON_TRY(r.read_null());
        row.fields[idx] = false;
      } else {
        KELVANE_JSON_TRY(r.skip_value());
        row.fields[idx] = true;
      }
      continue;
    }
    auto f = read_field(r, specs[idx].kind);
    if (!f) return std::move(f).error();
    row.fields[idx] = std::move(*f);
  }
  // Presence fields that never appeared read as false.
  for (std::size_t i = 0; i < specs.size(); ++i)
    if (specs[i].kind == K::Presence && !seen[i]) row.fields[i] = false;
  if (row_has_cost(type)) {
    auto c = CostFields::deserialize_flat(kept);
    if (!c) {
      json::Error e = std::move(c).error();
      r.place(e);
      return e;
    }
    row.cost = std::move(*c);
  }
  for (auto& kv : kept) row.extras.insert_or_assign(std::move(kv.first), std::move(kv.second));
  return r.end_object();
}

}  // namespace

json::Result<std::vector<Entry>> read_table(json::Reader& r, RowType type) {
  std::vector<Entry> entries;
  switch (r.peek_kind()) {
    case json::Peek::Object: {
      KELVANE_JSON_TRY(r.begin_object());
      bool first = true;
      for (;;) {
        std::string_view key;
        auto more = r.next_key(first, key);
        if (!more) return std::move(more).error();
        if (!*more) break;
        Entry e;
        e.key = std::string(key);
        KELVANE_JSON_TRY(r.expect_colon());
        if (r.peek() != '{') {
          if (r.peek() < 0) return r.fail_here(json::Syntax::EofValue);
          auto found = describe_found(r);
          if (!found) return std::move(found).error();
          return r.placed("invalid type: " + *found + ", expected struct " +
                          std::string(row_type_name(type)));
        }
        KELVANE_JSON_TRY(read_row(r, type, e.row));
        entries.push_back(std::move(e));
      }
      KELVANE_JSON_TRY(r.end_object());
      return entries;
    }
    case json::Peek::Array: {
      KELVANE_JSON_TRY(r.begin_array());
      bool first = true;
      for (;;) {
        auto more = r.next_element(first);
        if (!more) return std::move(more).error();
        if (!*more) break;
        KELVANE_JSON_TRY(r.skip_value());
      }
      KELVANE_JSON_TRY(r.end_array());
      return entries;
    }
    default: {
      KELVANE_JSON_TRY(r.skip_value());
      return entries;
    }
  }
}

}  // namespace kelvane::tx::format::powermodels
