// Reading the node-breaker substation tables into the detailed
// connectivity, and the equipment identities their terminals name.
#include "tx/format/psse_rawx/substations.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "core/diagnostic/codes.hpp"
#include "core/json/float_text.hpp"
#include "core/json/json.hpp"
#include "core/memory/made_in_slot.hpp"
#include "core/text/decimal.hpp"
#include "core/text/text.hpp"
#include "tx/format/psse/fields.hpp"
#include "tx/format/psse/numbers.hpp"
#include "tx/format/psse/try.hpp"
#include "tx/format/psse/vsc.hpp"
#include "tx/format/psse_rawx/writer.hpp"
#include "tx/network/component_order.hpp"
#include "tx/network/identity.hpp"

namespace kelvane::tx::format::psse_rawx {

namespace codes = core::diagnostic::codes;
namespace net = tx::network;

namespace {

constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

constexpr std::string_view kSubstationType = "substation";
constexpr std::string_view kVoltageLevelType = "voltage_level";
constexpr std::string_view kConnectivityNodeType = "connectivity_node";
constexpr std::string_view kBusbarSectionType = "busbar_section";

// A record of the identity alone, copying it or taking it over.
template <class Id>
net::ComponentMetadata metadata_of(Id&& id) {
  return net::ComponentMetadata{.component = std::forward<Id>(id),
                                .name = {},
                                .equipment_container = {},
                                .aliases = {},
                                .external_identifiers = {},
                                .properties = {},
                                .fictitious = false};
}

bool in_i32(std::int64_t v) {
  return v >= kI32Min && v <= kI32Max;
}

// A retained cell: the cell as compact JSON (a finite number straight in
// the writer's float form).
std::string retained_text(const Value& cell) {
  if (cell.kind() == core::json::Kind::F64 && std::isfinite(cell.as_f64()))
    return core::json::float_text(cell.as_f64(), core::json::FloatForm::Generic);
  return core::json::to_compact(cell);
}

const FieldList kSubFields{"isub", "name", "lati", "long", "srg"};
const FieldList kSubnodeFields{"isub", "inode", "name", "ibus", "stat", "vm", "va"};
const FieldList kSubswdFields{"isub", "inode", "jnode", "swdid", "name",  "type",
                              "stat", "nstat", "xpu",   "rate1", "rate2", "rate3"};
const FieldList kSubtermFields{"isub", "inode", "type", "eqid", "ibus", "jbus", "kbus"};

}  // namespace

TxResult<net::ComponentId> component_id(std::string_view type, std::string_view local_id) {
  auto id = net::ComponentId::create(type, local_id);
  if (!id.ok()) return rawx_error(id.error().fmt_display());
  return std::move(id).value();
}

namespace {

// A component identity taking over `local`; the checks and texts of
// `component_id`.
TxResult<net::ComponentId> owned_id(std::string_view type, std::string local) {
  auto id = net::ComponentId::from_strings(type, std::move(local));
  if (!id.ok()) return rawx_error(id.error().fmt_display());
  return std::move(id).value();
}

// The model's entry of one of the types this reader makes, found by its
// text once.
net::ComponentId::ModelType model_type_of(std::string_view type) {
  static const net::ComponentId::ModelType kTypes[] = {
      net::ComponentId::model_type(kSubstationType),
      net::ComponentId::model_type(kConnectivityNodeType),
      net::ComponentId::model_type(kBusbarSectionType), net::ComponentId::model_type(net::kSwitchType)};
  static constexpr std::string_view kTexts[] = {kSubstationType, kConnectivityNodeType,
                                                kBusbarSectionType, net::kSwitchType};
  for (std::size_t i = 0; i < std::size(kTexts); ++i)
    if (type.data() == kTexts[i].data()) return kTypes[i];
  return net::ComponentId::model_type(type);
}

// The identity of a substation, node or busbar section, whose local
// identity is made of numbers only and so is always valid.
net::ComponentId numbered_id(std::string_view type, std::string local) {
  if (const auto model = model_type_of(type))
    return std::move(net::ComponentId::checked_owned(model, std::move(local))).value();
  return std::move(net::ComponentId::checked_owned(type, std::move(local))).value();
}

// A switch identity taking over `local`, as `owned_id` makes it.
TxResult<net::ComponentId> switch_id(std::string local) {
  if (const auto model = model_type_of(net::kSwitchType);
      model && net::ComponentId::valid_part(local))
    return std::move(net::ComponentId::checked_owned(model, std::move(local))).value();
  return owned_id(net::kSwitchType, std::move(local));
}

// "<a>/<b>", and "<a>/<b>-<c>/" when `c` is given.
std::string numbered_local(std::int64_t a, std::int64_t b, std::optional<std::int64_t> c = {}) {
  char buf[72];
  char* p = std::to_chars(buf, buf + 20, a).ptr;
  *p++ = '/';
  p = std::to_chars(p, p + 20, b).ptr;
  if (c) {
    *p++ = '-';
    p = std::to_chars(p, p + 20, *c).ptr;
    *p++ = '/';
  }
  return std::string(buf, p);
}

}  // namespace

KeyColumns key_columns(const RawxTable& table, const std::vector<std::string_view>& bus_fields,
                       std::string_view id_field_name) {
  KeyColumns k;
  for (std::size_t i = 0; i < bus_fields.size() && i < 3; ++i) {
    k.buses[i] = column_of(table, bus_fields[i]);
    k.bus_names[i] = bus_fields[i];
    k.bus_count = i + 1;
  }
  k.id = column_of(table, id_field_name);
  k.id_name = id_field_name;
  return k;
}

TxResult<EquipmentKey> key_at(const RawxTable& table, const Value::Array& row,
                              std::string_view type_code, const KeyColumns& k) {
  EquipmentKey key;
  for (std::size_t i = 0; i < k.bus_count; ++i) {
    KV_TRY(bus, id_value(cell_at(row, k.buses[i]), table.name, k.bus_names[i]));
    key.buses[i] = bus;
  }
  std::sort(key.buses.begin(), key.buses.end());
  // Trimmed as a RAW field is, and blank as the default identifier "1":
  // so the RAW reader names the record, and so its written form reads back.
  KV_TRY(id, text_value(cell_at(row, k.id), table.name, k.id_name, "1"));
  const std::string_view trimmed = core::text::trim(id);
  key.id = trimmed.empty() ? std::string("1") : std::string(trimmed);
  key.type = std::string(type_code);
  for (char& c : key.type)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

std::string format_equipment_key(const EquipmentKeyView& key) {
  std::string s(key.type);
  for (auto b : key.buses) {
    s += '.';
    s += std::to_string(b);
  }
  s += '.';
  s += key.id;
  return s;
}

namespace {

// The parts of a key folded together, mixed once.
std::uint64_t key_hash(const EquipmentKeyView& k) noexcept {
  std::uint64_t h =
      core::table::fold_text(k.id) ^ core::table::fold_text(k.type) * core::table::kGolden;
  for (auto b : k.buses) h = (h ^ b) * core::table::kGolden;
  return core::table::mix(h);
}

// The halves of a slot: the key's hash, and its position plus one.
constexpr std::uint64_t kHashBits = 0xffffffff00000000ULL;
constexpr std::uint64_t kPositionBits = 0xffffffffULL;

}  // namespace

void EquipmentKeyIndex::reserve(std::size_t n) {
  keys_.reserve(n);
  if (slots_.size() >= 2 * n && !slots_.empty()) return;
  std::size_t size = 16;
  while (size < 2 * n) size *= 2;
  std::vector<std::uint64_t> slots(size, 0);
  slots_.swap(slots);
  const std::size_t mask = slots_.size() - 1;
  for (const std::uint64_t held : slots) {
    if (held == 0) continue;
    std::size_t at = (held >> 32) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = held;
  }
}

std::size_t EquipmentKeyIndex::slot_of(const EquipmentKeyView& key, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t tag = hash & kHashBits;
  for (std::size_t at = (hash >> 32) & mask;; at = (at + 1) & mask) {
    const std::uint64_t held = slots_[at];
    if (held == 0 || ((held & kHashBits) == tag && keys_[(held & kPositionBits) - 1] == key))
      return at;
  }
}

std::pair<std::size_t, bool> EquipmentKeyIndex::insert(const EquipmentKeyView& key) {
  if (2 * (keys_.size() + 1) > slots_.size()) reserve(std::max<std::size_t>(2 * keys_.size(), 8));
  const std::uint64_t hash = key_hash(key);
  const std::size_t at = slot_of(key, hash);
  if (slots_[at] != 0) return {(slots_[at] & kPositionBits) - 1, false};
  keys_.push_back(key);
  slots_[at] = (hash & kHashBits) | keys_.size();
  return {keys_.size() - 1, true};
}

std::size_t EquipmentKeyIndex::find(const EquipmentKeyView& key) const {
  if (slots_.empty()) return npos;
  const std::uint64_t held = slots_[slot_of(key, key_hash(key))];
  return held == 0 ? npos : (held & kPositionBits) - 1;
}

// ------------------------------------------------------------ substations

bool number_cell(std::string_view text, SubstationCell& cell, double* number) {
  const std::optional<double> v = psse::parse_number(text);
  if (!v) return false;
  cell.kind = SubstationCell::Kind::Null;
  if (std::isfinite(*v)) {
    if (number != nullptr) *number = *v;
    cell.kind = SubstationCell::Kind::Float;
    cell.text_data = text.data();
    cell.text_size = text.size();
  }
  return true;
}

bool long_typed_cell(std::string_view text, SubstationCell& cell, double* number) {
  if (const auto v = core::text::parse_i64(text)) {
    cell.kind = SubstationCell::Kind::Int;
    cell.i = *v;
    return true;
  }
  return number_cell(text, cell, number);
}

TxResult<SubstationCell> typed_cell(std::string_view text, std::string_view field,
                                    bool is_string, double* number) {
  SubstationCell cell;
  if (typed_cell_in_place(text, is_string, cell, number)) return cell;
  return rawx_error("internal PSS/E field `" + std::string(field) + "` is not numeric");
}

namespace {

using Cell = SubstationCell;
using Rows = SubstationRows;

constexpr std::int64_t kExactInteger = std::int64_t{1} << 53;

// The JSON cell a typed cell stands for (null for none), made in `scratch`
// when the cell is no JSON cell: the slow roads go through the JSON cell
// conversions so that both readers fail with the same texts.
const Value* json_of(const Cell& c, Value& scratch) {
  switch (c.kind) {
    case Cell::Kind::Json:
      return c.json;
    case Cell::Kind::Int:
      scratch = Value(c.i);
      return &scratch;
    case Cell::Kind::Float:
      scratch = Value(c.number());
      return &scratch;
    case Cell::Kind::Text:
      scratch = Value(std::string(c.text()));
      return &scratch;
    default:
      return nullptr;
  }
}

// `integer_field` of a cell that is no integer in range.
[[gnu::noinline]] TxResult<std::int64_t> cell_integer_slow(const Cell& c, std::string_view name,
                                                           bool missing_allowed,
                                                           std::int64_t fallback) {
  // A missing cell that may be missing reads as its fallback.
  if ((c.kind == Cell::Kind::Null || c.kind == Cell::Kind::Absent) && missing_allowed &&
      fallback >= -kExactInteger && fallback <= kExactInteger)
    return fallback;
  if (c.kind == Cell::Kind::Json) return integer_field(c.json, name, missing_allowed, fallback);
  Value scratch;
  return integer_field(json_of(c, scratch), name, missing_allowed, fallback);
}

// `integer_field` of the cell: an integer cell in range in place.
inline TxResult<std::int64_t> cell_integer(const Cell& c, std::string_view name,
                                           bool missing_allowed, std::int64_t fallback) {
  if (c.kind == Cell::Kind::Int && c.i >= -kExactInteger && c.i <= kExactInteger) return c.i;
  return cell_integer_slow(c, name, missing_allowed, fallback);
}

// `id_value` of a cell that is no integer id in range.
[[gnu::noinline]] TxResult<std::uint64_t> cell_id_slow(const Cell& c, std::string_view table,
                                                       std::string_view field) {
  // A missing id reads as 0.
  if (c.kind == Cell::Kind::Null || c.kind == Cell::Kind::Absent) return std::uint64_t{0};
  if (c.kind == Cell::Kind::Json) return id_value(c.json, table, field);
  Value scratch;
  return id_value(json_of(c, scratch), table, field);
}

// `id_value` of the cell: an integer cell in range in place.
inline TxResult<std::uint64_t> cell_id(const Cell& c, std::string_view table,
                                       std::string_view field) {
  if (c.kind == Cell::Kind::Int && c.i >= 0 && c.i <= kExactInteger)
    return static_cast<std::uint64_t>(c.i);
  return cell_id_slow(c, table, field);
}

// `text_value` of the cell.
TxResult<std::string> cell_text_value(const Cell& c, std::string_view table,
                                      std::string_view field, std::string_view fallback) {
  if (c.kind == Cell::Kind::Text) return std::string(trim(c.text()));
  if (c.kind == Cell::Kind::Json) return text_value(c.json, table, field, fallback);
  Value scratch;
  return text_value(json_of(c, scratch), table, field, fallback);
}

// `string_field` of the cell.
TxResult<std::optional<std::string>> cell_string(const Cell& c, std::string_view name) {
  if (c.kind == Cell::Kind::Text) return std::optional<std::string>(std::string(c.text()));
  Value scratch;
  return string_field(json_of(c, scratch), name);
}

// Sets a record's name from the cell as `cell_string` reads it, a text
// cell straight into place.
std::optional<TxError> take_name(const Cell& c, std::string_view field,
                                 std::optional<std::string>& name) {
  if (c.kind == Cell::Kind::Text) {
    name.emplace(c.text());
    return std::nullopt;
  }
  KV_TRY(text, cell_string(c, field));
  name = std::move(text);
  return std::nullopt;
}

// The text a cell is retained as, or nothing for an absent column or a
// null cell ("null" for a null cell when `keep_null`).
std::optional<std::string> retained_cell(const Cell& c, bool keep_null = false) {
  switch (c.kind) {
    case Cell::Kind::Absent:
      return std::nullopt;
    case Cell::Kind::Null:
      if (!keep_null) return std::nullopt;
      return std::string("null");
    case Cell::Kind::Int:
      return std::to_string(c.i);
    case Cell::Kind::Float: {
      // A decimal already in the value's shortest positional form is kept.
      const std::string_view t = c.text();
      if (t.find('.') != std::string_view::npos && plain_number(t)) return std::string(t);
      break;
    }
    default:
      break;
  }
  Value scratch;
  const Value* cell = json_of(c, scratch);
  if (cell->kind() == core::json::Kind::I64) return std::to_string(cell->as_i64());
  if (cell->kind() == core::json::Kind::U64) return std::to_string(cell->as_u64());
  return retained_text(*cell);
}

// Whether `retained_cell` keeps a cell of this kind without `keep_null`.
bool retained_cell_kind(const Cell& c) {
  return c.kind != Cell::Kind::Absent && c.kind != Cell::Kind::Null;
}

// Sets `key` ("psse_<field>") from the cell, when it is retained. Keys set
// in ascending order go straight to the end of the map.
void retain_cell(net::Properties& props, const Cell& c, std::string_view key,
                 bool keep_null = false) {
  // The common cells straight into their entry, without a text to move.
  switch (c.kind) {
    case Cell::Kind::Absent:
      return;
    case Cell::Kind::Int: {
      char buf[24];
      const char* const end = std::to_chars(buf, buf + sizeof buf, c.i).ptr;
      props.emplace_hint(props.end(), key, std::string_view(buf, end - buf));
      return;
    }
    case Cell::Kind::Float: {
      const std::string_view t = c.text();
      if (t.find('.') != std::string_view::npos && plain_number(t)) {
        props.emplace_hint(props.end(), key, t);
        return;
      }
      break;
    }
    default:
      break;
  }
  if (auto text = retained_cell(c, keep_null))
    props.emplace_hint(props.end(), key, std::move(*text));
}

// The cells of a RAWX table's rows at the given fields, in that order.
std::vector<Cell> json_cells(const std::optional<RawxTable>& table,
                             std::initializer_list<std::string_view> fields) {
  std::vector<Cell> out;
  if (!table) return out;
  std::vector<Column> columns;
  for (std::string_view f : fields) columns.push_back(column_of(*table, f));
  out.resize(table->size() * columns.size());
  std::size_t k = 0;
  for (std::size_t r = 0; r < table->size(); ++r) {
    const auto& row = table->row(r);
    for (const Column& column : columns) {
      Cell& c = out[k++];
      if (!column) continue;
      const Value* v = cell_at(row, column);
      if (!v) {
        c.kind = Cell::Kind::Null;
      } else {
        c.kind = Cell::Kind::Json;
        c.json = v;
      }
    }
  }
  return out;
}

// Whether a text begins and ends with a printable ASCII byte.
inline bool printable_ends(std::string_view t) {
  if (t.empty()) return false;
  const auto f = static_cast<unsigned char>(t.front());
  const auto b = static_cast<unsigned char>(t.back());
  return f > 0x20 && f < 0x80 && b > 0x20 && b < 0x80;
}

// Upper-case bytes: one-byte type codes are viewed here.
constexpr std::array<char, 256> kUpperBytes = [] {
  std::array<char, 256> a{};
  for (int i = 0; i < 256; ++i)
    a[static_cast<std::size_t>(i)] = static_cast<char>(i >= 'a' && i <= 'z' ? i - 'a' + 'A' : i);
  return a;
}();

// A type code in upper case, viewing a static byte or `owned`.
std::string_view upper_code(std::string_view code, std::deque<std::string>& owned) {
  if (code.size() == 1) return {&kUpperBytes[static_cast<unsigned char>(code[0])], 1};
  return owned.emplace_back(core::text::ascii_upper(code));
}

// The equipment key of cells, as `key_at` makes it: the bus cells, then
// the identifier's (trimmed, `blank` when blank). The identifier views its
// cell's text, `owned` or `blank`.
TxResult<EquipmentKeyView> cells_key(const Cell* buses, std::size_t bus_count,
                                     const std::string_view* bus_names, const Cell& id,
                                     std::string_view table, std::string_view id_name,
                                     std::string_view type_code, std::deque<std::string>& owned,
                                     std::string_view blank = "1",
                                     std::array<std::uint64_t, 3>* stated = nullptr) {
  EquipmentKeyView key;
  for (std::size_t i = 0; i < bus_count; ++i) {
    KV_TRY(bus, cell_id(buses[i], table, bus_names[i]));
    key.buses[i] = bus;
  }
  if (stated != nullptr) *stated = key.buses;
  // Three numbers in ascending order, by three exchanges.
  auto& b = key.buses;
  if (b[0] > b[1]) std::swap(b[0], b[1]);
  if (b[1] > b[2]) std::swap(b[1], b[2]);
  if (b[0] > b[1]) std::swap(b[0], b[1]);
  // Either trim leaves a text that begins and ends with a printable ASCII
  // byte as it is.
  std::string_view text;
  if (id.kind == Cell::Kind::Text) {
    text = id.text();
    if (!printable_ends(text)) text = trim(text);
  } else if (id.kind == Cell::Kind::Json && id.json->is_string()) {
    text = id.json->as_string();
    if (!printable_ends(text)) text = trim(text);
  } else {
    KV_TRY(t, cell_text_value(id, table, id_name, "1"));
    text = owned.emplace_back(std::move(t));
  }
  if (!printable_ends(text)) text = core::text::trim(text);
  key.id = text.empty() ? blank : text;
  key.type = upper_code(type_code, owned);
  return key;
}

// The equipment key of a `subterm` row. A VSC DC line's row ('V') names
// one converter, at its bus: a jbus there (PowSybl writes the line's other
// converter bus) names no other end of it.
TxResult<EquipmentKeyView> terminal_key(const Cell* row, std::string_view type_code,
                                        std::deque<std::string>& owned) {
  static constexpr std::string_view kBuses[] = {"ibus", "jbus", "kbus"};
  const bool vsc = type_code == "V" || type_code == "v";
  return cells_key(row + Rows::kTermIbus, vsc ? 1 : 3, kBuses, row[Rows::kTermEqid], "subterm",
                   "eqid", type_code, owned);
}

// How one element table names equipment: its bus fields and identifier.
struct IdentityLayout {
  std::string_view table;
  std::string_view code;  // type code; transformers take theirs from kbus
  std::array<std::string_view, 3> buses;
  std::size_t bus_count;
  std::string_view id;
};
constexpr IdentityLayout kIdentityLayouts[IdentityFields::kTables] = {
    {"load", "L", {"ibus"}, 1, "loadid"},
    {"fixshunt", "F", {"ibus"}, 1, "shntid"},
    {"generator", "M", {"ibus"}, 1, "machid"},
    {"acline", "B", {"ibus", "jbus"}, 2, "ckt"},
    {"transformer", "", {"ibus", "jbus", "kbus"}, 3, "ckt"},
    {"swshunt", "S", {"ibus"}, 1, "shntid"},
    {"twotermdc", "D", {"ipr", "ipi"}, 2, "name"}};

// Adds the component of one element table row under its key.
std::optional<TxError> insert_identity(EquipmentIdentities& map, const EquipmentKeyView& key,
                                       std::string_view type, const std::string& local,
                                       const std::array<std::uint64_t, 3>& sides) {
  auto [at, fresh] = map.keys.insert(key);
  if (!fresh)
    return rawx_error("RAWX equipment identity `" + format_equipment_key(map.keys[at]) +
                      "` is repeated");
  map.named.push_back({type, &local, sides});
  return std::nullopt;
}

// The stable identity of a row's record, checked as a component identity.
TxResult<const std::string*> row_identity(std::string_view type,
                                          const std::optional<std::string>& uid,
                                          std::string_view table, std::size_t row) {
  if (!uid)
    return rawx_error("internal RAWX " + std::string(table) + " row " + std::to_string(row + 1) +
                      " has no stable component identity");
  if (!net::ComponentId::valid_part(type) || !net::ComponentId::valid_part(*uid)) {
    auto id = component_id(type, *uid);
    if (!id) return std::move(id).error();
  }
  return &*uid;
}

}  // namespace

TxResult<EquipmentIdentities> identities_of(const IdentityTables& tables,
                                            const net::BalancedNetwork& network) {
  EquipmentIdentities map;
  {
    std::size_t rows = 0;
    for (std::size_t t = 0; t < IdentityFields::kTables; ++t)
      rows += tables[t].cells.size() / (kIdentityLayouts[t].bus_count + 1);
    map.keys.reserve(rows);
    map.named.reserve(rows);
  }
  const auto& n = network.body();
  const auto width = [](std::size_t t) { return kIdentityLayouts[t].bus_count + 1; };
  const auto rows_of = [&](std::size_t t) { return tables[t].cells.size() / width(t); };
  // The buses of the row `key_of` read last, in the row's order.
  std::array<std::uint64_t, 3> sides{};
  const auto key_of = [&](std::size_t t, std::size_t r,
                          std::string_view code) -> TxResult<EquipmentKeyView> {
    const IdentityLayout& l = kIdentityLayouts[t];
    const Cell* row = &tables[t].cells[r * width(t)];
    // A two-terminal DC line without a name reads as named by its place,
    // and is written so.
    const std::string_view blank =
        t == IdentityFields::kTwotermdc ? map.owned.emplace_back("DC" + std::to_string(r + 1))
                                        : std::string_view("1");
    return cells_key(row, l.bus_count, l.buses.data(), row[l.bus_count], l.table, l.id, code,
                     map.owned, blank, &sides);
  };
  struct Paired {
    std::size_t table;
    std::string_view type;
    std::string_view message;
  };
  const auto paired = [&](const Paired& s, std::size_t records, bool equal,
                          auto&& uid_of) -> std::optional<TxError> {
    if (!tables[s.table].present) return std::nullopt;
    const std::size_t rows = rows_of(s.table);
    if (equal ? rows != records : rows > records)
      return rawx_error("RAWX " + std::string(s.message) + " table did not map one for one");
    const IdentityLayout& l = kIdentityLayouts[s.table];
    for (std::size_t r = 0; r < rows; ++r) {
      KV_TRY(key, key_of(s.table, r, l.code));
      KV_TRY(local, row_identity(s.type, uid_of(r), l.table, r));
      KV_CHECK(insert_identity(map, key, s.type, *local, sides));
    }
    return std::nullopt;
  };
  using F = IdentityFields;
  const auto& loads = *n.loads;
  const auto& shunts = *n.shunts;
  const auto& gens = *n.generators;
  const auto& branches = *n.branches;
  const auto& t3 = *n.transformers_3w;
  const auto& links = *n.hvdc;
  KV_CHECK(paired({F::kLoad, net::kLoadType, "load"}, loads.size(), true,
                  [&](std::size_t i) -> const auto& { return loads[i].uid; }));
  // The uid of the record of row r of a table: at the row's stated
  // position, else at `fallback` (both within the table).
  const auto record_of = [&](std::size_t table, std::size_t r, std::size_t fallback,
                             const auto& records) -> const std::optional<std::string>& {
    const auto& at = tables[table].records;
    return records[r < at.size() ? at[r] : fallback].uid;
  };
  const std::size_t fixed_rows = rows_of(F::kFixshunt);
  KV_CHECK(paired({F::kFixshunt, net::kShuntType, "fixed shunt"}, shunts.size(), false,
                  [&](std::size_t i) -> const auto& {
                    return record_of(F::kFixshunt, i, i, shunts);
                  }));
  KV_CHECK(paired({F::kGenerator, net::kGeneratorType, "generator"}, gens.size(), true,
                  [&](std::size_t i) -> const auto& { return gens[i].uid; }));
  const std::size_t line_rows = rows_of(F::kAcline);
  KV_CHECK(paired({F::kAcline, net::kBranchType, "AC line"}, branches.size(), false,
                  [&](std::size_t i) -> const auto& {
                    return record_of(F::kAcline, i, i, branches);
                  }));

  if (tables[F::kTransformer].present) {
    std::size_t next_branch = line_rows, next_t3 = 0;
    const std::size_t w = width(F::kTransformer);
    for (std::size_t r = 0; r < rows_of(F::kTransformer); ++r) {
      KV_TRY(kbus, cell_id(tables[F::kTransformer].cells[r * w + 2], "transformer", "kbus"));
      const std::optional<std::string>* uid;
      if (kbus == 0) {
        if (next_branch >= branches.size())
          return rawx_error("RAWX two winding transformer table did not map one for one");
        uid = &record_of(F::kTransformer, r, next_branch++, branches);
      } else {
        if (next_t3 >= t3.size())
          return rawx_error("RAWX three winding transformer table did not map one for one");
        uid = &record_of(F::kTransformer, r, next_t3++, t3);
      }
      // Its terminals name the record the transformer reads into: a branch
      // (two windings) or a three-winding transformer.
      const std::string_view type = kbus == 0 ? net::kBranchType : net::kTransformer3WType;
      KV_TRY(local, row_identity(type, *uid, "transformer", r));
      KV_TRY(key, key_of(F::kTransformer, r, kbus == 0 ? "2" : "3"));
      KV_CHECK(insert_identity(map, key, type, *local, sides));
    }
    if (next_branch != branches.size() || next_t3 != t3.size())
      return rawx_error("RAWX transformer table did not map one for one");
  }

  if (tables[F::kSwshunt].present) {
    const std::size_t left = shunts.size() > fixed_rows ? shunts.size() - fixed_rows : 0;
    const std::size_t rows = rows_of(F::kSwshunt);
    if (rows != left) return rawx_error("RAWX switched shunt table did not map one for one");
    for (std::size_t r = 0; r < rows; ++r) {
      KV_TRY(key, key_of(F::kSwshunt, r, "S"));
      KV_TRY(local, row_identity(net::kShuntType, record_of(F::kSwshunt, r, fixed_rows + r, shunts),
                                 "swshunt", r));
      KV_CHECK(insert_identity(map, key, net::kShuntType, *local, sides));
    }
  }
  // The VSC DC lines follow the two-terminal ones.
  std::size_t two_terminal = 0;
  while (two_terminal < links.size() && !psse::is_vsc_link(links[two_terminal])) ++two_terminal;
  KV_CHECK(paired({F::kTwotermdc, net::kHvdcType, "two terminal DC"}, two_terminal, true,
                  [&](std::size_t i) -> const auto& { return links[i].uid; }));
  return map;
}

TxResult<IdentityTables> identity_cells(const IdentityFields& fields, std::uint32_t revision) {
  IdentityTables out;
  for (std::size_t t = 0; t < IdentityFields::kTables; ++t) {
    const auto& texts = fields.rows[t];
    if (texts.empty()) continue;
    const IdentityLayout& l = kIdentityLayouts[t];
    // Revision 34 switched shunts carry no identifier.
    const bool has_id = !(t == IdentityFields::kSwshunt && revision < 35);
    const std::size_t stored = l.bus_count + (has_id ? 1 : 0);
    IdentityCells& table = out[t];
    table.present = true;
    table.records = fields.records[t];
    table.cells.reserve(texts.size() / stored * (l.bus_count + 1));
    for (std::size_t at = 0; at < texts.size(); at += stored) {
      for (std::size_t b = 0; b < l.bus_count; ++b) {
        Cell& c = table.cells.emplace_back();
        if (!typed_cell_in_place(texts[at + b], false, c))
          return typed_cell(texts[at + b], l.buses[b], false).error();
      }
      // Identifiers are texts, always typed.
      if (has_id)
        table.cells.emplace_back().set_text(texts[at + l.bus_count]);
      else
        table.cells.emplace_back();
    }
  }
  return out;
}

TxResult<EquipmentIdentities> equipment_identities(const Value& tables,
                                                   const net::BalancedNetwork& network) {
  IdentityTables cells;
  for (std::size_t t = 0; t < IdentityFields::kTables; ++t) {
    const IdentityLayout& l = kIdentityLayouts[t];
    KV_TRY(table, read_table_rows(tables, l.table));
    cells[t].present = table.has_value();
    if (l.bus_count == 1)
      cells[t].cells = json_cells(table, {l.buses[0], l.id});
    else if (l.bus_count == 2)
      cells[t].cells = json_cells(table, {l.buses[0], l.buses[1], l.id});
    else
      cells[t].cells = json_cells(table, {l.buses[0], l.buses[1], l.buses[2], l.id});
  }
  return identities_of(cells, network);
}

namespace {

// One connectivity node read from `subnode`.
struct NodeRow {
  std::int64_t isub = 0;
  std::int32_t inode = 0;
  std::uint32_t substation = 0;  // index into the substation list
  net::BusNumber bus = 0;
  std::size_t level = 0;  // index into the level list
  std::size_t meta = 0;   // index of its metadata in the made list
  std::size_t at = 0;     // its place in the node table
};

// The voltage level of one substation and nominal voltage text.
struct LevelRow {
  std::string local;  // "<isub>/<kv>"
  net::ComponentId id;
  std::vector<net::BusNumber> buses;
  std::size_t substation = 0;
  double nominal = 0.0;
  double low = 0.0;
  double high = 0.0;
};

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Lets the cells of a table go once its rows are read.
void release(std::vector<Cell>& cells) { std::vector<Cell>().swap(cells); }

using core::memory::emplace_made;

// Terminal `number` of the equipment, connected at a node of the level.
net::Terminal node_terminal(const net::ComponentId& equipment, std::uint8_t number,
                            const net::ComponentId& level, const net::ComponentId& node) {
  return net::Terminal{.component = {},
                       .equipment = equipment,
                       .terminal = number,
                       .voltage_level = level,
                       .bus = {},
                       .connectable_bus = {},
                       .node = node,
                       .connected = true,
                       .active_power_mw = {},
                       .reactive_power_mvar = {}};
}

// The connectivity nodes of each substation, found by its run and their
// number. A run whose numbers lie close together holds a slot per number of
// its range (the node's place plus one, or 0); any other holds its nodes
// side by side in number order. The nodes of all substations are placed
// run by run by a counting sort over the substations.
class NodeIndex {
 public:
  // Indexes `nodes`; the position of the first node (in row order) whose
  // substation already had its number, or kNone.
  std::size_t build(const std::vector<NodeRow>& nodes, std::size_t substation_count) {
    std::vector<std::uint32_t> begin(substation_count + 1, 0);
    for (const NodeRow& n : nodes) ++begin[n.substation + 1];
    for (std::size_t s = 0; s < substation_count; ++s) begin[s + 1] += begin[s];
    std::vector<std::uint32_t> placed(nodes.size());
    {
      std::vector<std::uint32_t> fill(begin.begin(), begin.end() - 1);
      for (std::size_t i = 0; i < nodes.size(); ++i)
        placed[fill[nodes[i].substation]++] = static_cast<std::uint32_t>(i);
    }
    runs_.clear();
    runs_.reserve(substation_count);
    std::size_t repeat = kNone;
    for (std::size_t s = 0; s < substation_count; ++s)
      repeat = std::min(repeat, index_run(nodes, std::span<const std::uint32_t>(
                                                     placed.data() + begin[s], begin[s + 1] - begin[s])));
    return repeat;
  }
  // Indexes the nodes from the last indexed on, all of the next substation
  // (one indexed run per substation, in order); the position of the first
  // of them whose number an earlier one of its run had, or kNone.
  std::size_t append_run(const std::vector<NodeRow>& nodes) {
    run_rows_.clear();
    for (std::size_t i = indexed_; i < nodes.size(); ++i)
      run_rows_.push_back(static_cast<std::uint32_t>(i));
    indexed_ = nodes.size();
    return index_run(nodes, run_rows_);
  }
  // The position of node `inode` of substation `substation`, or kNone.
  std::size_t find(std::size_t substation, std::int64_t inode) const {
    if (substation >= runs_.size() || !in_i32(inode)) return kNone;
    const Run& run = runs_[substation];
    if (run.dense) {
      const std::int64_t d = inode - run.low;
      if (d < 0 || d >= static_cast<std::int64_t>(run.size)) return kNone;
      const std::uint32_t held = slots_[run.begin + static_cast<std::size_t>(d)];
      return held == 0 ? kNone : held - 1;
    }
    const auto first = entries_.begin() + run.begin, last = first + run.size;
    const auto it = std::lower_bound(
        first, last, std::pair<std::int32_t, std::uint32_t>{static_cast<std::int32_t>(inode), 0});
    return it != last && it->first == inode ? it->second : kNone;
  }

 private:
  struct Run {
    std::uint32_t begin = 0;  // into `slots_` or `entries_`
    std::uint32_t size = 0;   // slots or entries
    std::int32_t low = 0;     // the number of the first slot
    bool dense = false;
  };
  // Indexes one substation's nodes, given by position in row order, as its
  // run; the position of the first that repeats a number of an earlier one,
  // or kNone.
  std::size_t index_run(const std::vector<NodeRow>& nodes, std::span<const std::uint32_t> rows) {
    Run& run = runs_.emplace_back();
    if (rows.empty()) return kNone;
    std::int64_t low = nodes[rows[0]].inode, high = low;
    for (const std::uint32_t i : rows) {
      low = std::min<std::int64_t>(low, nodes[i].inode);
      high = std::max<std::int64_t>(high, nodes[i].inode);
    }
    std::size_t repeat = kNone;
    if (high - low < 2 * static_cast<std::int64_t>(rows.size()) + 8) {
      run.dense = true;
      run.low = static_cast<std::int32_t>(low);
      run.size = static_cast<std::uint32_t>(high - low + 1);
      run.begin = static_cast<std::uint32_t>(slots_.size());
      slots_.resize(slots_.size() + run.size, 0);
      // In row order: the first node of a number keeps its slot, and the
      // first to find its slot taken is the first repeat.
      for (const std::uint32_t i : rows) {
        std::uint32_t& slot = slots_[run.begin + static_cast<std::size_t>(nodes[i].inode - low)];
        if (slot == 0)
          slot = i + 1;
        else if (repeat == kNone)
          repeat = i;
      }
      return repeat;
    }
    run.begin = static_cast<std::uint32_t>(entries_.size());
    run.size = static_cast<std::uint32_t>(rows.size());
    for (const std::uint32_t i : rows) entries_.emplace_back(nodes[i].inode, i);
    const auto first = entries_.begin() + run.begin, last = entries_.end();
    // Placed in row order, so equal numbers stay in row order.
    if (!std::is_sorted(first, last)) std::sort(first, last);
    for (auto it = first; it != last && it + 1 != last; ++it)
      if (it->first == (it + 1)->first) repeat = std::min<std::size_t>(repeat, (it + 1)->second);
    return repeat;
  }

  std::vector<Run> runs_;
  std::vector<std::uint32_t> slots_;
  std::vector<std::pair<std::int32_t, std::uint32_t>> entries_;
  std::vector<std::uint32_t> run_rows_;
  std::size_t indexed_ = 0;  // nodes indexed by `append_run`
};

TxError repeated_node(const NodeRow& node) {
  return rawx_error("RAWX substation " + std::to_string(node.isub) + " repeats node " +
                    std::to_string(node.inode));
}

// Substation number to position, remembering the last one found: rows come
// grouped by substation.
class SubstationLookup {
 public:
  explicit SubstationLookup(const std::unordered_map<std::int64_t, std::size_t>& at) : at_(at) {}
  std::size_t operator()(std::int64_t isub) {
    if (last_ != kNone && isub == last_isub_) return last_;
    const auto it = at_.find(isub);
    if (it == at_.end()) return kNone;
    last_isub_ = isub;
    return last_ = it->second;
  }

 private:
  const std::unordered_map<std::int64_t, std::size_t>& at_;
  std::int64_t last_isub_ = 0;
  std::size_t last_ = kNone;
};

// A position keyed by the first sixteen bytes of its text, as
// net::order_prefix gives them.
struct TextKey {
  std::uint64_t head, tail;  // bytes 0-7 and 8-15 of the text
  std::size_t at;
};

// Orders `keys` by head, keys of one head staying in the order given: a
// radix sort by the bytes of the head from the last, passing over the
// bytes that every key shares.
void radix_by_head(std::span<TextKey> keys, std::vector<TextKey>& scratch) {
  const std::size_t n = keys.size();
  std::array<std::array<std::uint32_t, 256>, 8> count{};
  for (const TextKey& k : keys)
    for (int b = 0; b < 8; ++b) ++count[b][(k.head >> (8 * b)) & 0xff];
  scratch.resize(n);
  TextKey* from = keys.data();
  TextKey* to = scratch.data();
  for (int b = 0; b < 8; ++b) {
    auto& c = count[b];
    if (c[(from[0].head >> (8 * b)) & 0xff] == n) continue;
    std::uint32_t sum = 0;
    for (std::uint32_t& x : c) sum += std::exchange(x, sum);
    for (std::size_t i = 0; i < n; ++i) to[c[(from[i].head >> (8 * b)) & 0xff]++] = from[i];
    std::swap(from, to);
  }
  if (from != keys.data()) std::copy(from, from + n, keys.data());
}

// The positions 0..n-1 ordered by their run (`run_of(i)`, below `runs`),
// then by the text `rest_of(i)` and, where equal, by position. Of the
// positions of one run and text only the last is given. The positions are
// placed run by run by a counting sort, and each run is sorted on its own:
// a long one by the heads of its keys first.
template <class RunOf, class RestOf>
std::vector<std::size_t> positions_by_run_and_text(std::size_t n, std::size_t runs,
                                                   const RunOf& run_of, const RestOf& rest_of) {
  using Key = TextKey;
  // One pass over the positions: each one's run and key.
  std::vector<std::uint32_t> run(n);
  std::vector<Key> by_position(n);
  std::vector<std::size_t> begin(runs + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t r = run_of(i);
    run[i] = static_cast<std::uint32_t>(r);
    ++begin[r + 1];
    const std::string_view t = rest_of(i);
    by_position[i] =
        Key{net::order_prefix(t), t.size() > 8 ? net::order_prefix(t.substr(8)) : 0, i};
  }
  // The keys placed run by run in position order.
  for (std::size_t r = 0; r < runs; ++r) begin[r + 1] += begin[r];
  std::vector<Key> keys(n);
  {
    std::vector<std::size_t> fill(begin.begin(), begin.end() - 1);
    for (std::size_t i = 0; i < n; ++i) keys[fill[run[i]]++] = by_position[i];
  }
  // The order of the texts past their first sixteen bytes.
  const auto tail_order = [&](const Key& a, const Key& b) {
    const std::string_view ra = rest_of(a.at), rb = rest_of(b.at);
    return ra.substr(std::min<std::size_t>(16, ra.size()))
        .compare(rb.substr(std::min<std::size_t>(16, rb.size())));
  };
  const auto less = [&](const Key& a, const Key& b) {
    if (a.head != b.head) return a.head < b.head;
    if (a.tail != b.tail) return a.tail < b.tail;
    const int c = tail_order(a, b);
    return c != 0 ? c < 0 : a.at < b.at;
  };
  // Runs up to this long are sorted whole.
  constexpr std::ptrdiff_t kShortRun = 64;
  std::vector<Key> scratch;
  std::vector<std::size_t> order;
  order.reserve(n);
  for (std::size_t r = 0; r < runs; ++r) {
    const auto first = keys.begin() + static_cast<std::ptrdiff_t>(begin[r]),
               last = keys.begin() + static_cast<std::ptrdiff_t>(begin[r + 1]);
    if (last - first <= kShortRun) {
      if (last - first > 1) std::sort(first, last, less);
    } else {
      // In position order, so keys of one head stay in position order; the
      // few of a head are then sorted on.
      radix_by_head(std::span<Key>(&*first, static_cast<std::size_t>(last - first)), scratch);
      for (auto from = first; from != last;) {
        auto to = from + 1;
        while (to != last && to->head == from->head) ++to;
        if (to - from > 1) std::sort(from, to, less);
        from = to;
      }
    }
    for (auto it = first; it != last; ++it)
      if (it + 1 == last || it->head != (it + 1)->head || it->tail != (it + 1)->tail ||
          tail_order(*it, *(it + 1)) != 0)
        order.push_back(it->at);
  }
  return order;
}

// The positions of the `n` distinct texts `text_of(k)` in text order.
template <class TextOf>
std::vector<std::size_t> positions_by_text(std::size_t n, const TextOf& text_of) {
  return positions_by_run_and_text(n, 1, [](std::size_t) { return 0; }, text_of);
}

// The rank of each of the `n` distinct texts `text_of(k)` in text order.
template <class TextOf>
std::vector<std::uint32_t> text_ranks(std::size_t n, const TextOf& text_of) {
  const std::vector<std::size_t> by_text = positions_by_text(n, text_of);
  std::vector<std::uint32_t> rank(n);
  for (std::size_t k = 0; k < n; ++k) rank[by_text[k]] = static_cast<std::uint32_t>(k);
  return rank;
}

// The positions of the `n` identities `id_of` gives in identity order, as
// net::positions_in_component_order gives them, when each record was made
// for a row of the substation at `substation_of[i]`: its local identity is
// that substation's number text, alone or followed by '/' and the rest. Such
// a text ends where a longer number's would go on with a digit, which orders
// after '/': so the records go by type, then by their substation's number
// text, then by the rest and, where equal, by position. `type_rank(i)` is
// the rank of the record's type in text order among `type_count` types. Of
// a run of records of one identity only the last is given.
template <class IdOf, class TypeRank>
std::vector<std::size_t> made_in_component_order(std::size_t n, const IdOf& id_of,
                                                 std::size_t type_count, const TypeRank& type_rank,
                                                 const std::vector<std::uint32_t>& substation_of,
                                                 const std::vector<net::Substation>& substations) {
  const std::size_t subs = substations.size();
  const std::vector<std::uint32_t> sub_rank = text_ranks(
      subs, [&](std::size_t k) -> std::string_view { return substations[k].component.local_id(); });
  // The rest of a local identity, after its substation's number and '/'.
  const auto rest = [&](std::size_t i) {
    const std::string_view local = id_of(i).local_id();
    const std::size_t number = substations[substation_of[i]].component.local_id().size();
    return local.substr(std::min(local.size(), number + 1));
  };
  return positions_by_run_and_text(
      n, type_count * subs,
      [&](std::size_t i) { return type_rank(i) * subs + sub_rank[substation_of[i]]; }, rest);
}

}  // namespace

std::optional<TxError> read_substations(const Value& tables, net::BalancedNetwork& network,
                                        collect::FindingCollector& collector) {
  KV_TRY(sub, read_table_rows(tables, "sub"));
  KV_TRY(subnode, read_table_rows(tables, "subnode"));
  KV_TRY(subswd, read_table_rows(tables, "subswd"));
  KV_TRY(subterm, read_table_rows(tables, "subterm"));
  if (!sub && !subnode && !subswd && !subterm) return std::nullopt;
  if (!sub) return rawx_error("RAWX node breaker tables require a `sub` table");

  report_unmodeled_fields(*sub, kSubFields, collector);
  if (subnode) report_unmodeled_fields(*subnode, kSubnodeFields, collector);
  if (subswd) {
    if (subswd->subswd_ratings_compat)
      collect::push_finding(collector, codes::READ_PSSE_VALUE_SUBSTITUTED,
                            "PSS/E RAWX `subswd` declared `rsetnam` as its final field but "
                            "supplied three numeric values after `xpu`; read them as `rate1`, "
                            "`rate2`, and `rate3`");
    report_unmodeled_fields(*subswd, kSubswdFields, collector);
  }
  if (subterm) report_unmodeled_fields(*subterm, kSubtermFields, collector);

  SubstationRows rows;
  rows.subs = json_cells(sub, {"isub", "name", "lati", "long", "srg"});
  rows.has_nodes = subnode.has_value();
  rows.nodes = json_cells(subnode, {"isub", "inode", "name", "ibus", "stat", "vm", "va"});
  rows.has_switches = subswd.has_value();
  rows.switches = json_cells(subswd, {"isub", "inode", "jnode", "swdid", "name", "type", "stat",
                                      "nstat", "xpu", "rate1", "rate2", "rate3", "rsetnam"});
  rows.has_terminals = subterm.has_value();
  rows.terminals =
      json_cells(subterm, {"isub", "inode", "type", "eqid", "ibus", "jbus", "kbus"});
  return build_substations(
      std::move(rows), [&]() { return equipment_identities(tables, network); }, network,
      collector);
}

// The state of one build of the detailed connectivity from substation rows.
// Rows come table by table (`build_substations`) or, for a RAW block, each
// substation followed by its own nodes, switching devices and terminals.
struct SubstationBuilder::State {
  State(const IdentitySource& identity_source, net::BalancedNetwork& net,
        collect::FindingCollector& findings, const SubstationRowCounts& room, bool has_nodes)
      : identities(identity_source), network(net), collector(findings),
        terminal_room(room.terminals), substation_of(substations) {
    // Metadata made here, in the order made; the network's own come first.
    const std::size_t kept = network->detailed_connectivity
                                 ? (*network->detailed_connectivity)->component_metadata.size()
                                 : 0;
    made.reserve(kept + room.subs + 2 * room.nodes + room.switches);
    if (kept == 0) made_sub.reserve(room.subs + 2 * room.nodes + room.switches);
    if (kept != 0) {
      kept_metadata = (*network->detailed_connectivity)->component_metadata;
      for (std::size_t k = 0; k < kept; ++k) made_record(MadeKind::kept, k);
    }
    substations.reserve(room.subs);
    dc.substations.reserve(room.subs);
    if (has_nodes) {
      // The position of each bus by number (the first of a number), and the
      // nominal voltage text its levels are named by, made once a node
      // needs it.
      const auto& bus_table = *network->buses;
      bus_at.reserve(bus_table.size());
      for (std::size_t i = 0; i < bus_table.size(); ++i)
        bus_at.try_emplace(bus_table[i].id, static_cast<std::uint32_t>(i));
      bus_kv.resize(bus_table.size());
      nodes.reserve(room.nodes);
      dc.connectivity_nodes.reserve(room.nodes);
    }
    dc.switches.reserve(room.switches);
    dc.terminals.reserve(room.terminals + room.nodes);
  }

  std::optional<TxError> substation(const Cell* row);
  std::optional<TxError> node(const Cell* row);
  std::optional<TxError> switching_device(const Cell* row);
  std::optional<TxError> terminal(const Cell* row);
  std::optional<TxError> identities_once();
  void voltage_levels();
  std::optional<TxError> finish();

  const IdentitySource& identities;
  net::BalancedNetwork& network;
  collect::FindingCollector& collector;
  // Terminal rows to make room for.
  std::size_t terminal_room;

  // Where two metadata records share an identity the later one wins, except
  // that terminals only add their properties to their equipment's. A record
  // made from a row holds no identity of its own until the records are put
  // in identity order: it is the identity of the row's record in the list
  // its kind names, at `at`.
  enum class MadeKind : std::uint8_t { kept, substation, node, switching, busbar };
  struct MadeRecord {
    std::optional<std::string> name;
    net::Properties properties;
    std::uint32_t at = 0;
    MadeKind kind = MadeKind::kept;
  };
  std::vector<MadeRecord> made;
  // The network's own metadata, when it had some.
  std::vector<net::ComponentMetadata> kept_metadata;
  MadeRecord& made_record(MadeKind kind, std::size_t at) {
    MadeRecord& r = made.emplace_back();
    r.kind = kind;
    r.at = static_cast<std::uint32_t>(at);
    return r;
  }
  const net::ComponentId& made_id(const MadeRecord& r) const {
    switch (r.kind) {
      case MadeKind::substation:
        return dc.substations[r.at].component;
      case MadeKind::node:
        return dc.connectivity_nodes[r.at].component;
      case MadeKind::switching:
        return dc.switches[r.at].component;
      case MadeKind::busbar:
        return dc.busbar_sections[r.at].component;
      case MadeKind::kept:
        break;
    }
    return kept_metadata[r.at].component;
  }
  // The network's record of `r`, made once in its final list.
  net::ComponentMetadata made_metadata(MadeRecord& r) {
    if (r.kind == MadeKind::kept) return std::move(kept_metadata[r.at]);
    return net::ComponentMetadata{.component = made_id(r),
                                  .name = std::move(r.name),
                                  .equipment_container = {},
                                  .aliases = {},
                                  .external_identifiers = {},
                                  .properties = std::move(r.properties),
                                  .fictitious = false};
  }
  // The substation of each record made here from the rows: with none kept,
  // one for each record of `made`.
  std::vector<std::uint32_t> made_sub;
  net::DetailedConnectivity dc;

  std::unordered_map<std::int64_t, std::size_t> substations;
  SubstationLookup substation_of;

  std::vector<NodeRow> nodes;
  NodeIndex node_at;
  std::vector<LevelRow> levels;
  net::validate_tables::BusMap<std::uint32_t> bus_at;
  std::vector<std::string> bus_kv;
  core::table::FlatMap<std::string, std::size_t> level_at;
  std::string local;
  // The level of the last node: the next node of its substation and bus
  // voltage has it too.
  std::size_t last_level = kNone, last_level_sub = kNone;
  const std::string* last_level_kv = nullptr;

  std::optional<EquipmentIdentities> identity;
  // The type of the last equipment named by an element row, and its model
  // entry: the rows name a few types, in runs.
  std::string_view equipment_type;
  net::ComponentId::ModelType equipment_model = nullptr;
  std::uint32_t equipment_type_at = 0;  // into `equipment_types`
  // Each equipment keeps the key of its last terminal row. One slot per
  // equipment key met: what it names and how many terminals it has had on
  // each of its buses (by the first place of the bus among the key's: a
  // terminal's bus is always one of them).
  static constexpr std::uint32_t kNoText = static_cast<std::uint32_t>(-1);
  struct KeySlot {
    EquipmentKeyView key;  // as the first terminal row gave it
    std::uint32_t equipment = 0;
    std::uint32_t unknown = kNoText;  // into `unknown_texts`, when it names nothing typed
    std::array<std::uint32_t, 3> counts{};
  };
  // The key texts of the slots that name nothing typed.
  std::vector<std::string> unknown_texts;
  struct EquipmentUse {
    // Built in place in the deque (a constructor, as not every compiler
    // builds an aggregate from parentheses).
    EquipmentUse(net::ComponentId i, std::size_t l, std::uint32_t t)
        : id(std::move(i)), last(l), type(t) {}
    net::ComponentId id;
    std::size_t last = 0;    // the key of its last terminal row
    std::uint32_t type = 0;  // into `equipment_types`
  };
  // The types of the equipment, by first appearance.
  std::vector<std::string> equipment_types;
  std::uint32_t equipment_type_of(std::string_view type) {
    const std::size_t at = static_cast<std::size_t>(
        std::find(equipment_types.begin(), equipment_types.end(), type) - equipment_types.begin());
    if (at == equipment_types.size()) equipment_types.emplace_back(type);
    return static_cast<std::uint32_t>(at);
  }
  // The slots of the keys of the terminal rows, by first appearance. A key
  // of an element row finds its slot by its place among the identities'
  // keys, any other key by its place among the others.
  std::vector<KeySlot> slots;
  std::vector<std::uint32_t> known_slot;  // by identity key, kNoText before its first row
  EquipmentKeyIndex unknown_keys;
  std::vector<std::uint32_t> unknown_slot;  // by place in `unknown_keys`
  std::deque<std::string> key_texts;
  // In a deque, so that the identities `keyed` points at stay in place.
  std::deque<EquipmentUse> equipment_keys;
  // The position of each equipment in `equipment_keys`, by its identity.
  net::validate_tables::IdMap<std::size_t> keyed;
  std::vector<char> reached;  // by node

  // The converter station a VSC DC line's terminal row ('V', the line's
  // name, a converter's bus) names: by the name the line was read with
  // and the converter's bus; none when the name is blank or names two.
  std::optional<std::map<std::pair<std::string, net::BusNumber>, const net::ComponentId*>>
      vsc_converters;
  const net::ComponentId* vsc_converter(const EquipmentKeyView& key) {
    if (!vsc_converters) {
      vsc_converters.emplace();
      std::set<std::pair<std::string, net::BusNumber>> repeated;
      for (const auto& h : *network->hvdc) {
        const auto name = h.extras.find("psse_vsc_name");
        if (name == h.extras.end() || !name->second.is_string() || !psse::is_vsc_link(h)) continue;
        const bool side1_rect =
            h.converters_mode.value_or(net::ConvertersMode::side1_rectifier_side2_inverter) ==
            net::ConvertersMode::side1_rectifier_side2_inverter;
        const std::string text(trim(name->second.as_string()));
        const std::pair<net::BusNumber, const net::ComponentId*> ends[2] = {
            {side1_rect ? h.from : h.to, &h.converter1->component},
            {side1_rect ? h.to : h.from, &h.converter2->component}};
        for (const auto& [bus, id] : ends)
          if (!vsc_converters->try_emplace({text, bus}, id).second) repeated.insert({text, bus});
      }
      for (const auto& k : repeated) vsc_converters->erase(k);
    }
    // A key's buses are sorted: a row naming one bus holds it last.
    if (key.buses[0] != 0 || key.buses[1] != 0) return nullptr;
    const auto it = vsc_converters->find({std::string(key.id), key.buses[2]});
    return it == vsc_converters->end() ? nullptr : it->second;
  }

  // The two-terminal DC line a terminal row of one bus ('D', the line's
  // name, one of its converter buses, as PowSybl writes it) names: the
  // line's identity of that name holding the bus; none when the name names
  // two lines or the line has no converter there.
  std::optional<std::map<std::string_view, std::size_t>> two_terminal_lines;
  std::size_t two_terminal_line(const EquipmentKeyView& key) {
    constexpr std::size_t npos = EquipmentKeyIndex::npos;
    if (key.buses[0] != 0 || key.buses[1] != 0 || key.buses[2] == 0) return npos;
    if (!two_terminal_lines) {
      two_terminal_lines.emplace();
      std::set<std::string_view> repeated;
      for (std::size_t i = 0; i < identity->keys.size(); ++i) {
        const EquipmentKeyView& line = identity->keys[i];
        if (line.type != "D") continue;
        if (!two_terminal_lines->try_emplace(line.id, i).second) repeated.insert(line.id);
      }
      for (const auto r : repeated) two_terminal_lines->erase(r);
    }
    const auto it = two_terminal_lines->find(key.id);
    if (it == two_terminal_lines->end()) return npos;
    const auto& buses = identity->keys[it->second].buses;
    return buses[1] == key.buses[2] || buses[2] == key.buses[2] ? it->second : npos;
  }
};

std::optional<TxError> SubstationBuilder::State::substation(const Cell* row) {
  KV_TRY(isub, cell_integer(row[Rows::kSubIsub], "sub.isub", false, 0));
  net::ComponentId id = numbered_id(kSubstationType, std::to_string(isub));
  if (!substations.emplace(isub, dc.substations.size()).second)
    return rawx_error("RAWX substation " + std::to_string(isub) + " is repeated");
  MadeRecord& meta = made_record(MadeKind::substation, dc.substations.size());
  made_sub.push_back(static_cast<std::uint32_t>(dc.substations.size()));
  meta.properties.reserve(4);
  dc.substations.push_back(net::Substation{std::move(id), {}, {}, {}});
  meta.properties.emplace_hint(meta.properties.end(), "psse_isub", std::to_string(isub));
  retain_cell(meta.properties, row[Rows::kSubLati], "psse_lati");
  retain_cell(meta.properties, row[Rows::kSubLong], "psse_long");
  retain_cell(meta.properties, row[Rows::kSubSrg], "psse_srg");
  KV_CHECK(take_name(row[Rows::kSubName], "sub.name", meta.name));
  return std::nullopt;
}

std::optional<TxError> SubstationBuilder::State::node(const Cell* row) {
  const auto& bus_table = *network->buses;
  KV_TRY(isub, cell_integer(row[Rows::kNodeIsub], "subnode.isub", false, 0));
  const std::size_t s = substation_of(isub);
  if (s == kNone)
    return rawx_error("RAWX node refers to unknown substation " + std::to_string(isub));
  KV_TRY(inode, cell_integer(row[Rows::kNodeInode], "subnode.inode", false, 0));
  if (!in_i32(inode)) return rawx_error("RAWX subnode.inode is outside the i32 range");
  KV_TRY(ibus, cell_id(row[Rows::kNodeIbus], "subnode", "ibus"));
  const std::uint32_t* b = bus_at.find(ibus);
  if (b == nullptr) return rawx_error("RAWX node refers to unknown bus " + std::to_string(ibus));
  const net::Bus& bus = bus_table[*b];
  std::string& kv = bus_kv[*b];
  if (kv.empty()) kv = psse::number_text(bus.base_kv, psse::kPlainNumber);
  std::size_t lv = last_level;
  if (s != last_level_sub || !last_level_kv || *last_level_kv != kv) {
    local = std::to_string(isub);
    local += '/';
    local += kv;
    const std::size_t* found = level_at.find(std::string_view(local));
    if (found == nullptr) {
      KV_TRY(level, component_id(kVoltageLevelType, local));
      found = level_at.try_emplace(local, levels.size()).first;
      levels.push_back(LevelRow{local, std::move(level), {}, s, 0.0, 0.0, 0.0});
      levels.back().low = bus.base_kv * bus.vmin;
      levels.back().high = bus.base_kv * bus.vmax;
    }
    lv = *found;
    last_level = lv;
    last_level_sub = s;
    last_level_kv = &kv;
  }
  net::ComponentId node = numbered_id(kConnectivityNodeType, numbered_local(isub, inode));
  LevelRow& agg = levels[lv];
  agg.buses.push_back(ibus);
  agg.substation = s;
  agg.nominal = bus.base_kv;
  const double lo = bus.base_kv * bus.vmin, hi = bus.base_kv * bus.vmax;
  agg.low = std::min(agg.low, lo);
  agg.high = std::max(agg.high, hi);
  const std::size_t meta_at = made.size();
  MadeRecord& meta = made_record(MadeKind::node, dc.connectivity_nodes.size());
  made_sub.push_back(static_cast<std::uint32_t>(s));
  meta.properties.reserve(3);
  emplace_made(dc.connectivity_nodes, [&] {
    return net::ConnectivityNode{std::move(node), agg.id, static_cast<std::int32_t>(inode),
                                 std::optional<net::BusNumber>(ibus)};
  });
  nodes.push_back(NodeRow{isub, static_cast<std::int32_t>(inode), static_cast<std::uint32_t>(s),
                          ibus, lv, meta_at, dc.connectivity_nodes.size() - 1});
  retain_cell(meta.properties, row[Rows::kNodeStat], "psse_stat");
  retain_cell(meta.properties, row[Rows::kNodeVa], "psse_va", true);
  retain_cell(meta.properties, row[Rows::kNodeVm], "psse_vm", true);
  KV_CHECK(take_name(row[Rows::kNodeName], "subnode.name", meta.name));
  return std::nullopt;
}

void SubstationBuilder::State::voltage_levels() {
  // In identity order, as the network keeps them (each level's text is
  // its own).
  const std::vector<std::size_t> order = positions_by_text(
      levels.size(), [&](std::size_t i) -> std::string_view { return levels[i].local; });
  dc.voltage_levels.reserve(levels.size());
  for (std::size_t i : order) {
    auto& agg = levels[i];
    std::sort(agg.buses.begin(), agg.buses.end());
    agg.buses.erase(std::unique(agg.buses.begin(), agg.buses.end()), agg.buses.end());
    dc.voltage_levels.push_back(
        net::VoltageLevel{.component = agg.id,
                          .substation = dc.substations[agg.substation].component,
                          .nominal_kv = agg.nominal,
                          .low_voltage_limit_kv = agg.low,
                          .high_voltage_limit_kv = agg.high,
                          .topology_kind = net::TopologyKind::node_breaker,
                          .buses = std::move(agg.buses)});
  }
}

std::optional<TxError> SubstationBuilder::State::switching_device(const Cell* row) {
  // The retained fields, type to rsetnam, as `psse_<field>` in key order;
  // `psse_swdid` goes between `psse_stat` and `psse_type`.
  struct Retained {
    std::size_t cell;
    std::string_view key;
  };
  static constexpr Retained kBeforeSwdid[] = {
      {Rows::kSwNstat, "psse_nstat"}, {Rows::kSwRate1, "psse_rate1"},
      {Rows::kSwRate2, "psse_rate2"}, {Rows::kSwRate3, "psse_rate3"},
      {Rows::kSwRsetnam, "psse_rsetnam"}, {Rows::kSwStat, "psse_stat"}};
  static constexpr Retained kAfterSwdid[] = {{Rows::kSwType, "psse_type"},
                                             {Rows::kSwXpu, "psse_xpu"}};
  KV_TRY(isub, cell_integer(row[Rows::kSwIsub], "subswd.isub", false, 0));
  KV_TRY(inode, cell_integer(row[Rows::kSwInode], "subswd.inode", false, 0));
  KV_TRY(jnode, cell_integer(row[Rows::kSwJnode], "subswd.jnode", false, 0));
  if (!in_i32(inode)) return rawx_error("RAWX subswd.inode is outside the i32 range");
  if (!in_i32(jnode)) return rawx_error("RAWX subswd.jnode is outside the i32 range");
  const NodeRow* ends[2] = {nullptr, nullptr};
  for (int e = 0; e < 2; ++e) {
    const std::int64_t nd = e == 0 ? inode : jnode;
    const std::size_t at = node_at.find(substation_of(isub), nd);
    if (at == kNone)
      return rawx_error("RAWX switch refers to unknown node " + std::to_string(isub) + "/" +
                        std::to_string(nd));
    ends[e] = &nodes[at];
  }
  if (ends[0]->level != ends[1]->level)
    return rawx_error("RAWX switch joins nodes " + std::to_string(isub) + "/" +
                      std::to_string(inode) + " and " + std::to_string(isub) + "/" +
                      std::to_string(jnode) + " in different voltage levels");
  KV_TRY(swdid, cell_text_value(row[Rows::kSwSwdid], "subswd", "swdid", "1"));
  KV_TRY(id, switch_id(numbered_local(isub, std::min(inode, jnode), std::max(inode, jnode)) +
                       swdid));
  KV_TRY(type, cell_integer(row[Rows::kSwType], "subswd.type", true, 1));
  KV_TRY(stat, cell_integer(row[Rows::kSwStat], "subswd.stat", true, 1));
  MadeRecord& meta = made_record(MadeKind::switching, dc.switches.size());
  made_sub.push_back(ends[0]->substation);
  std::size_t retained = 1;  // psse_swdid
  for (const Retained& f : kBeforeSwdid) retained += retained_cell_kind(row[f.cell]);
  for (const Retained& f : kAfterSwdid) retained += retained_cell_kind(row[f.cell]);
  meta.properties.reserve(retained);
  emplace_made(dc.switches, [&] {
    return net::TopologySwitch{
        .component = std::move(id),
        .voltage_level = levels[ends[0]->level].id,
        .kind = type == 2 ? net::TopologySwitchKind::breaker : net::TopologySwitchKind::disconnector,
        .endpoint1 = {net::TopologyEndpointKind::node, dc.connectivity_nodes[ends[0]->at].component},
        .endpoint2 = {net::TopologyEndpointKind::node, dc.connectivity_nodes[ends[1]->at].component},
        .open = stat != 1,
        .retained = false};
  });
  for (const Retained& f : kBeforeSwdid) retain_cell(meta.properties, row[f.cell], f.key);
  meta.properties.emplace_hint(meta.properties.end(), "psse_swdid", std::move(swdid));
  for (const Retained& f : kAfterSwdid) retain_cell(meta.properties, row[f.cell], f.key);
  KV_CHECK(take_name(row[Rows::kSwName], "subswd.name", meta.name));
  return std::nullopt;
}

std::optional<TxError> SubstationBuilder::State::identities_once() {
  if (identity) return std::nullopt;
  KV_TRY(made_identities, identities());
  identity = std::move(made_identities);
  // The terminal rows name at most one key each, and mostly the equipment
  // of the element rows, each met again on its other ends: the keys' tables
  // (cleared slots, all touched) are sized for the fewer of the two.
  const std::size_t keys = std::min(terminal_room, identity->keys.size());
  slots.reserve(keys);
  keyed.reserve(keys);
  known_slot.assign(identity->keys.size(), kNoText);
  return std::nullopt;
}

std::optional<TxError> SubstationBuilder::State::terminal(const Cell* row) {
  KV_TRY(isub, cell_integer(row[Rows::kTermIsub], "subterm.isub", false, 0));
  KV_TRY(inode, cell_integer(row[Rows::kTermInode], "subterm.inode", false, 0));
  if (!in_i32(inode)) return rawx_error("RAWX subterm.inode is outside the i32 range");
  const std::size_t nd = node_at.find(substation_of(isub), inode);
  if (nd == kNone)
    return rawx_error("RAWX equipment terminal refers to unknown node " + std::to_string(isub) +
                      "/" + std::to_string(inode));
  const NodeRow& node = nodes[nd];
  // A text cell's type is viewed in place; other cells take the conversion
  // road.
  std::string_view type;
  std::string type_text;
  if (const Cell& c = row[Rows::kTermType]; c.kind == Cell::Kind::Text) {
    type = printable_ends(c.text()) ? c.text() : trim(c.text());
  } else {
    KV_TRY(converted, cell_text_value(c, "subterm", "type", ""));
    type_text = std::move(converted);
    type = type_text;
  }
  if (type.empty()) return rawx_error("RAWX subterm.type is empty");
  const std::size_t texts_before = key_texts.size();
  KV_TRY(key, terminal_key(row, type, key_texts));
  std::size_t known = identity->keys.find(key);
  if (known == EquipmentKeyIndex::npos && key.type == "D") known = two_terminal_line(key);
  const net::ComponentId* converter =
      known == EquipmentKeyIndex::npos && key.type == "V" ? vsc_converter(key) : nullptr;
  std::size_t slot_at = slots.size();
  bool fresh_key = false;
  if (known != EquipmentKeyIndex::npos) {
    std::uint32_t& held = known_slot[known];
    fresh_key = held == kNoText;
    if (fresh_key) held = static_cast<std::uint32_t>(slot_at);
    slot_at = held;
  } else {
    const auto [at, fresh] = unknown_keys.insert(key);
    fresh_key = fresh;
    if (fresh) unknown_slot.push_back(static_cast<std::uint32_t>(slot_at));
    slot_at = unknown_slot[at];
  }
  // Texts made for a key already met are not kept.
  if (!fresh_key) key_texts.resize(texts_before);
  if (fresh_key) {
    slots.push_back(KeySlot{key});
    std::optional<net::ComponentId> equipment;
    std::uint32_t type_at = 0;  // into `equipment_types`
    if (known != EquipmentKeyIndex::npos) {
      // Checked when the identities were made.
      const std::string_view type = identity->named[known].component_type;
      if (type.data() != equipment_type.data() || type.size() != equipment_type.size()) {
        equipment_type = type;
        equipment_model = net::ComponentId::model_type(type);
        equipment_type_at = equipment_type_of(type);
      }
      type_at = equipment_type_at;
      equipment = equipment_model
                      ? net::ComponentId::of_valid_part(equipment_model, *identity->named[known].local)
                      : net::ComponentId::checked(type, *identity->named[known].local);
    } else if (converter != nullptr) {
      equipment = *converter;
      type_at = equipment_type_of(converter->component_type());
    } else {
      std::string text = format_equipment_key(key);
      auto id = component_id("equipment", text);
      if (!id) {
        collect::push_finding(collector, codes::READ_PSSE_RETAINED_SOURCE_ONLY,
                              "PSS/E RAWX terminal refers to equipment `" + text +
                                  "` outside the typed balanced calculation view");
        return std::move(id).error();
      }
      equipment = std::move(id).value();
      type_at = equipment_type_of(equipment->component_type());
      slots.back().unknown = static_cast<std::uint32_t>(unknown_texts.size());
      unknown_texts.push_back(std::move(text));
    }
    if (const std::size_t* met = keyed.find(&*equipment)) {
      slots.back().equipment = static_cast<std::uint32_t>(*met);
    } else {
      equipment_keys.emplace_back(std::move(*equipment), 0, type_at);
      keyed.try_emplace(&equipment_keys.back().id, equipment_keys.size() - 1);
      slots.back().equipment = static_cast<std::uint32_t>(equipment_keys.size() - 1);
    }
  }
  KeySlot& slot = slots[slot_at];
  const EquipmentKeyView& slot_key = slot.key;
  if (slot.unknown != kNoText)
    collect::push_finding(collector, codes::READ_PSSE_RETAINED_SOURCE_ONLY,
                          "PSS/E RAWX terminal refers to equipment `" +
                              unknown_texts[slot.unknown] +
                              "` outside the typed balanced calculation view");
  EquipmentUse& use = equipment_keys[slot.equipment];
  KV_TRY(ibus, cell_id(row[Rows::kTermIbus], "subterm", "ibus"));
  // The terminal's place among its record's nonzero buses (in the record's
  // order: the from end of a branch is terminal 1; the key's sorted order
  // for equipment of no record), and the first place of its bus there.
  const std::array<std::uint64_t, 3>& sides =
      known != EquipmentKeyIndex::npos ? identity->named[known].sides : slot_key.buses;
  std::optional<std::uint32_t> position;
  std::size_t first = 0;
  std::uint32_t passed = 0;
  for (; first < sides.size(); ++first) {
    const auto b = sides[first];
    if (b == 0) continue;
    if (b == ibus) {
      position = passed;
      break;
    }
    ++passed;
  }
  if (!position) return rawx_error("RAWX subterm.ibus is absent from its equipment buses");
  // A terminal stands on its node's bus; another bus would name other
  // equipment once written back.
  if (ibus != node.bus)
    return rawx_error("RAWX equipment terminal at node " + std::to_string(isub) + "/" +
                      std::to_string(inode) + " names bus " + std::to_string(ibus) +
                      ", but the node belongs to bus " + std::to_string(node.bus));
  std::uint32_t& counter = slot.counts[first];
  const std::uint64_t number = std::uint64_t{*position} + counter + 1;
  ++counter;
  if (number > 255) return rawx_error("RAWX equipment has more than 255 terminals");
  emplace_made(dc.terminals, [&] {
    return node_terminal(use.id, static_cast<std::uint8_t>(number), levels[node.level].id,
                         dc.connectivity_nodes[node.at].component);
  });
  if (reached.size() < nodes.size()) reached.resize(nodes.size(), 0);
  reached[nd] = 1;
  use.last = slot_at;
  return std::nullopt;
}

std::optional<TxError> SubstationBuilder::State::finish() {
  KV_CHECK(identities_once());
  identity.reset();
  std::vector<std::uint32_t>().swap(known_slot);
  reached.resize(nodes.size(), 0);
  voltage_levels();

  // Busbar sections for the nodes no terminal reached, in node order.
  {
    std::vector<std::size_t> bare;
    for (std::size_t i = 0; i < nodes.size(); ++i)
      if (!reached[i]) bare.push_back(i);
    std::sort(bare.begin(), bare.end(), [&](std::size_t a, std::size_t b) {
      return std::pair{nodes[a].isub, nodes[a].inode} < std::pair{nodes[b].isub, nodes[b].inode};
    });
    for (std::size_t i : bare) {
      const NodeRow& entry = nodes[i];
      const net::ComponentId& node = dc.connectivity_nodes[entry.at].component;
      net::ComponentId id = numbered_id(kBusbarSectionType, numbered_local(entry.isub, entry.inode));
      MadeRecord& meta = made_record(MadeKind::busbar, dc.busbar_sections.size());
      emplace_made(dc.terminals, [&] { return node_terminal(id, 1, levels[entry.level].id, node); });
      dc.busbar_sections.push_back(net::BusbarSection{std::move(id), levels[entry.level].id, node});
      made_sub.push_back(entry.substation);
      meta.name = made[entry.meta].name;
    }
  }

  // One record per identity, the later winning, in identity order, with the
  // equipment named by terminals joined in: their own record, or a new one.
  // `order` holds the record of each identity made here, the last made for
  // it, in identity order.
  const auto id_of = [&](std::size_t i) -> const net::ComponentId& { return made_id(made[i]); };
  std::vector<std::size_t> order;
  if (made_sub.size() == made.size()) {
    // Each kind's records have the one type: busbar_section, then
    // connectivity_node, substation and switch in text order.
    static_assert(kBusbarSectionType < kConnectivityNodeType &&
                  kConnectivityNodeType < kSubstationType && kSubstationType < net::kSwitchType);
    const auto type_rank = [&](std::size_t i) -> std::size_t {
      switch (made[i].kind) {
        case MadeKind::busbar:
          return 0;
        case MadeKind::node:
          return 1;
        case MadeKind::substation:
          return 2;
        case MadeKind::switching:
        case MadeKind::kept:
          break;
      }
      return 3;
    };
    order = made_in_component_order(made.size(), id_of, 4, type_rank, made_sub, dc.substations);
  } else {
    order = net::positions_in_component_order(made.size(), id_of);
    std::size_t winners = 0;
    for (std::size_t i = 0; i < order.size(); ++i)
      if (i + 1 == order.size() || !(id_of(order[i + 1]) == id_of(order[i])))
        order[winners++] = order[i];
    order.resize(winners);
  }
  // The equipment by type and local identity (each identity is used once).
  const std::vector<std::uint32_t> equipment_rank = text_ranks(
      equipment_types.size(), [&](std::size_t k) -> std::string_view { return equipment_types[k]; });
  const std::vector<std::size_t> by_id = positions_by_run_and_text(
      equipment_keys.size(), equipment_types.size(),
      [&](std::size_t i) { return equipment_rank[equipment_keys[i].type]; },
      [&](std::size_t i) -> std::string_view { return equipment_keys[i].id.local_id(); });
  std::vector<net::ComponentMetadata> merged;
  merged.reserve(order.size() + by_id.size());
  std::size_t m = 0;  // into `order`
  const auto made_at = [&]() -> MadeRecord* {
    return m == order.size() ? nullptr : &made[order[m]];
  };
  // Each record made here goes straight into its place.
  const auto take = [&](MadeRecord& r) {
    emplace_made(merged, [&] { return made_metadata(r); });
    ++m;
  };
  for (std::size_t u : by_id) {
    EquipmentUse& use = equipment_keys[u];
    net::ComponentId& id = use.id;
    const EquipmentKeyView& key = slots[use.last].key;
    MadeRecord* next = made_at();
    for (; next && made_id(*next) < id; next = made_at()) take(*next);
    if (next && made_id(*next) == id) {
      take(*next);
    } else {
      // The identity's last use.
      emplace_made(merged, [&] { return metadata_of(std::move(id)); }).properties.reserve(5);
    }
    // In key order, each at the end of a record that has none after it.
    char bus[3][24];
    std::string_view bus_text[3];
    for (int i = 0; i < 3; ++i)
      bus_text[i] = std::string_view(
          bus[i], static_cast<std::size_t>(std::to_chars(bus[i], bus[i] + 24, key.buses[i]).ptr - bus[i]));
    const std::pair<std::string_view, std::string_view> retained[] = {
        {"psse_bus_1", bus_text[0]}, {"psse_bus_2", bus_text[1]}, {"psse_bus_3", bus_text[2]},
        {"psse_eqid", key.id},       {"psse_type", key.type}};
    merged.back().properties.assign_ascending(retained);
  }
  for (MadeRecord* next = made_at(); next; next = made_at()) take(*next);
  dc.component_metadata = std::move(merged);
  network.clear_omitted_fields() = net::Shared<net::DetailedConnectivity>(std::move(dc));
  return std::nullopt;
}

SubstationBuilder::SubstationBuilder(const IdentitySource& identities,
                                     net::BalancedNetwork& network,
                                     collect::FindingCollector& collector,
                                     const SubstationRowCounts& room, bool has_nodes)
    : state_(std::make_unique<State>(identities, network, collector, room, has_nodes)) {}
SubstationBuilder::~SubstationBuilder() = default;

std::optional<TxError> SubstationBuilder::substation(const SubstationCell* row) {
  return state_->substation(row);
}
std::optional<TxError> SubstationBuilder::node(const SubstationCell* row) {
  return state_->node(row);
}
std::optional<TxError> SubstationBuilder::index_nodes() {
  State& s = *state_;
  if (const std::size_t repeat = s.node_at.build(s.nodes, s.dc.substations.size());
      repeat != kNone)
    return repeated_node(s.nodes[repeat]);
  return std::nullopt;
}
std::optional<TxError> SubstationBuilder::index_substation_nodes() {
  State& s = *state_;
  if (const std::size_t repeat = s.node_at.append_run(s.nodes); repeat != kNone)
    return repeated_node(s.nodes[repeat]);
  return std::nullopt;
}
std::optional<TxError> SubstationBuilder::switching_device(const SubstationCell* row) {
  return state_->switching_device(row);
}
std::optional<TxError> SubstationBuilder::identities() { return state_->identities_once(); }
std::optional<TxError> SubstationBuilder::terminal(const SubstationCell* row) {
  return state_->terminal(row);
}
std::optional<TxError> SubstationBuilder::finish() { return state_->finish(); }

std::optional<TxError> build_substations(SubstationRows rows, const IdentitySource& identities,
                                         net::BalancedNetwork& network,
                                         collect::FindingCollector& collector) {
  const SubstationRowCounts counts{rows.subs.size() / Rows::kSubWidth,
                                   rows.nodes.size() / Rows::kNodeWidth,
                                   rows.switches.size() / Rows::kSwWidth,
                                   rows.terminals.size() / Rows::kTermWidth};
  SubstationBuilder build(identities, network, collector, counts, rows.has_nodes);
  for (std::size_t r = 0; r < counts.subs; ++r)
    KV_CHECK(build.substation(&rows.subs[r * Rows::kSubWidth]));
  release(rows.subs);
  if (rows.has_nodes) {
    // A repeated node number is found once the nodes are indexed, and
    // reported before any failure of a later row, as if checked row by row.
    std::optional<TxError> failure;
    for (std::size_t r = 0; r < counts.nodes && !failure; ++r)
      failure = build.node(&rows.nodes[r * Rows::kNodeWidth]);
    // A row that failed before its node was kept failed before its number
    // was checked.
    KV_CHECK(build.index_nodes());
    if (failure) return failure;
  }
  release(rows.nodes);
  for (std::size_t r = 0; r < counts.switches; ++r)
    KV_CHECK(build.switching_device(&rows.switches[r * Rows::kSwWidth]));
  release(rows.switches);
  KV_CHECK(build.identities());
  for (std::size_t r = 0; r < counts.terminals; ++r)
    KV_CHECK(build.terminal(&rows.terminals[r * Rows::kTermWidth]));
  release(rows.terminals);
  return build.finish();
}

}  // namespace kelvane::tx::format::psse_rawx
