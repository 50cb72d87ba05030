// Reading the node-breaker substation tables into the detailed
// connectivity, and the equipment identities their terminals name.
#include "tx/format/psse_rawx/substations.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include "core/diagnostic/codes.hpp"
#include "core/json/json.hpp"
#include "core/text/text.hpp"
#include "tx/format/psse/numbers.hpp"
#include "tx/format/psse/try.hpp"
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

net::ComponentMetadata metadata_of(const net::ComponentId& id) {
  return net::ComponentMetadata{.component = id,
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

// A retained cell: the cell as compact JSON.
std::string retained_text(const Value& cell) {
  return core::json::to_compact(cell);
}

bool has_field(const RawxTable& t, std::string_view f) {
  return t.field_index.find(f) != t.field_index.end();
}

// Sets "psse_<field>" from the row's cell; null and absent cells retain
// nothing unless `keep_null`, which keeps a null cell as "null".
void retain(net::Properties& props, const RawxTable& t, const Value::Array& row,
            std::string_view field, bool keep_null = false) {
  const Value* cell = row_cell(t, row, field);
  std::string key = "psse_" + std::string(field);
  if (cell) {
    props.insert_or_assign(std::move(key), retained_text(*cell));
  } else if (keep_null && has_field(t, field)) {
    props.insert_or_assign(std::move(key), "null");
  }
}

const FieldList kSubFields{"isub", "name", "lati", "long", "srg"};
const FieldList kSubnodeFields{"isub", "inode", "name", "ibus", "stat", "vm", "va"};
const FieldList kSubswdFields{"isub", "inode", "jnode", "swdid", "name",  "type",
                              "stat", "nstat", "xpu",   "rate1", "rate2", "rate3"};
const FieldList kSubtermFields{"isub", "inode", "type", "eqid", "ibus", "jbus", "kbus"};

struct NodeEntry {
  net::ComponentId node;
  net::ComponentId level;
  net::BusNumber bus = 0;
};

struct LevelAggregate {
  std::set<net::BusNumber> buses;
  std::optional<net::ComponentId> substation;
  double nominal = 0.0;
  std::optional<double> low;
  std::optional<double> high;
};

}  // namespace

TxResult<net::ComponentId> component_id(std::string_view type, std::string_view local_id) {
  auto id = net::ComponentId::create(type, local_id);
  if (!id.ok()) return rawx_error(id.error().fmt_display());
  return std::move(id).value();
}

TxResult<EquipmentKey> equipment_key(const RawxTable& table, const Value::Array& row,
                                     std::string_view type_code,
                                     const std::vector<std::string_view>& bus_fields,
                                     std::string_view id_field_name) {
  EquipmentKey key;
  for (std::size_t i = 0; i < bus_fields.size() && i < 3; ++i) {
    KV_TRY(bus, id_field(table, row, bus_fields[i]));
    key.buses[i] = bus;
  }
  std::sort(key.buses.begin(), key.buses.end());
  // Trimmed as a RAW field is, and blank as the default identifier "1":
  // so the RAW reader names the record, and so its written form reads back.
  KV_TRY(id, cell_text(table, row, id_field_name, "1"));
  const std::string_view trimmed = core::text::trim(id);
  key.id = trimmed.empty() ? std::string("1") : std::string(trimmed);
  key.type = std::string(type_code);
  for (char& c : key.type)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

std::string format_equipment_key(const EquipmentKey& key) {
  std::string s = key.type;
  for (auto b : key.buses) {
    s += '.';
    s += std::to_string(b);
  }
  s += '.';
  s += key.id;
  return s;
}

// ------------------------------------------------------------ identities

namespace {

std::optional<TxError> insert_identity(EquipmentIdentities& map, EquipmentKey key,
                                       net::ComponentId id) {
  auto [it, fresh] = map.emplace(std::move(key), std::move(id));
  if (!fresh)
    return rawx_error("RAWX equipment identity `" + format_equipment_key(it->first) +
                      "` is repeated");
  return std::nullopt;
}

TxResult<net::ComponentId> row_component_id(std::string_view type,
                                            const std::optional<std::string>& uid,
                                            std::string_view table, std::size_t row) {
  if (!uid)
    return rawx_error("internal RAWX " + std::string(table) + " row " + std::to_string(row + 1) +
                      " has no stable component identity");
  return component_id(type, *uid);
}

}  // namespace

TxResult<EquipmentIdentities> equipment_identities(const Value& tables,
                                                   const net::BalancedNetwork& network) {
  EquipmentIdentities map;
  const auto& n = network.body();
  struct Simple {
    std::string_view table;
    std::string_view code;
    std::vector<std::string_view> buses;
    std::string_view id;
    std::string_view type;
    std::string_view message;
  };
  // Loads, fixed shunts, generators and AC lines: row r with record r.
  const auto paired = [&](const Simple& s, std::size_t records, bool equal, std::size_t offset,
                          auto&& uid_of) -> std::optional<TxError> {
    KV_TRY(t, read_table_rows(tables, s.table));
    if (!t) return std::nullopt;
    const std::size_t rows = t->size();
    if (equal ? rows != records : rows > records)
      return rawx_error("RAWX " + std::string(s.message) + " table did not map one for one");
    for (std::size_t r = 0; r < rows; ++r) {
      KV_TRY(key, equipment_key(*t, t->row(r), s.code, s.buses, s.id));
      KV_TRY(id, row_component_id(s.type, uid_of(offset + r), s.table, r));
      KV_CHECK(insert_identity(map, std::move(key), std::move(id)));
    }
    return std::nullopt;
  };
  const auto& loads = *n.loads;
  const auto& shunts = *n.shunts;
  const auto& gens = *n.generators;
  const auto& branches = *n.branches;
  const auto& t3 = *n.transformers_3w;
  const auto& links = *n.hvdc;
  KV_CHECK(paired({"load", "L", {"ibus"}, "loadid", net::kLoadType, "load"}, loads.size(), true, 0,
                  [&](std::size_t i) { return loads[i].uid; }));
  KV_TRY(fix, read_table_rows(tables, "fixshunt"));
  const std::size_t fixed_rows = fix ? fix->size() : 0;
  KV_CHECK(paired({"fixshunt", "F", {"ibus"}, "shntid", net::kShuntType, "fixed shunt"},
                  shunts.size(), false, 0, [&](std::size_t i) { return shunts[i].uid; }));
  KV_CHECK(paired({"generator", "M", {"ibus"}, "machid", net::kGeneratorType, "generator"},
                  gens.size(), true, 0, [&](std::size_t i) { return gens[i].uid; }));
  KV_TRY(ac, read_table_rows(tables, "acline"));
  const std::size_t line_rows = ac ? ac->size() : 0;
  KV_CHECK(paired({"acline", "B", {"ibus", "jbus"}, "ckt", net::kBranchType, "AC line"},
                  branches.size(), false, 0, [&](std::size_t i) { return branches[i].uid; }));

  KV_TRY(tx, read_table_rows(tables, "transformer"));
  if (tx) {
    std::size_t next_branch = line_rows, next_t3 = 0;
    for (std::size_t r = 0; r < tx->size(); ++r) {
      const auto& row = tx->row(r);
      KV_TRY(kbus, id_field(*tx, row, "kbus"));
      std::optional<std::string> uid;
      if (kbus == 0) {
        if (next_branch >= branches.size())
          return rawx_error("RAWX two winding transformer table did not map one for one");
        uid = branches[next_branch++].uid;
      } else {
        if (next_t3 >= t3.size())
          return rawx_error("RAWX three winding transformer table did not map one for one");
        uid = t3[next_t3++].uid;
      }
      KV_TRY(id, row_component_id("transformer", uid, "transformer", r));
      KV_TRY(key, equipment_key(*tx, row, kbus == 0 ? "2" : "3", {"ibus", "jbus", "kbus"}, "ckt"));
      KV_CHECK(insert_identity(map, std::move(key), std::move(id)));
    }
    if (next_branch != branches.size() || next_t3 != t3.size())
      return rawx_error("RAWX transformer table did not map one for one");
  }

  KV_TRY(sw, read_table_rows(tables, "swshunt"));
  if (sw) {
    const std::size_t left = shunts.size() > fixed_rows ? shunts.size() - fixed_rows : 0;
    if (sw->size() != left) return rawx_error("RAWX switched shunt table did not map one for one");
    for (std::size_t r = 0; r < sw->size(); ++r) {
      KV_TRY(key, equipment_key(*sw, sw->row(r), "S", {"ibus"}, "shntid"));
      KV_TRY(id, row_component_id(net::kShuntType, shunts[fixed_rows + r].uid, "swshunt", r));
      KV_CHECK(insert_identity(map, std::move(key), std::move(id)));
    }
  }
  KV_CHECK(paired({"twotermdc", "D", {"ipr", "ipi"}, "name", net::kHvdcType, "two terminal DC"},
                  links.size(), true, 0, [&](std::size_t i) { return links[i].uid; }));
  return map;
}

// ------------------------------------------------------------ substations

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

  std::map<net::ComponentId, net::ComponentMetadata> metadata;
  if (network->detailed_connectivity)
    for (const auto& m : (*network->detailed_connectivity)->component_metadata)
      metadata.insert_or_assign(m.component, m);

  net::DetailedConnectivity dc;

  // Substations.
  std::map<std::int64_t, net::ComponentId> substations;
  for (std::size_t r = 0; r < sub->size(); ++r) {
    const auto& row = sub->row(r);
    KV_TRY(isub, integer_field(row_cell(*sub, row, "isub"), "sub.isub", false, 0));
    KV_TRY(id, component_id(kSubstationType, std::to_string(isub)));
    if (!substations.emplace(isub, id).second)
      return rawx_error("RAWX substation " + std::to_string(isub) + " is repeated");
    dc.substations.push_back(net::Substation{id, {}, {}, {}});
    net::ComponentMetadata meta = metadata_of(id);
    meta.properties.emplace("psse_isub", std::to_string(isub));
    for (std::string_view f : {"lati", "long", "srg"}) retain(meta.properties, *sub, row, f);
    KV_TRY(name, string_field(row_cell(*sub, row, "name"), "sub.name"));
    meta.name = std::move(name);
    metadata.insert_or_assign(id, std::move(meta));
  }

  // Nodes.
  std::map<std::pair<std::int64_t, std::int64_t>, NodeEntry> nodes;
  std::map<net::ComponentId, LevelAggregate> levels;
  if (subnode) {
    std::unordered_map<net::BusNumber, const net::Bus*> buses;
    buses.reserve(network->buses->size());
    for (const auto& b : *network->buses) buses.emplace(b.id, &b);
    dc.connectivity_nodes.reserve(subnode->size());
    for (std::size_t r = 0; r < subnode->size(); ++r) {
      const auto& row = subnode->row(r);
      KV_TRY(isub, integer_field(row_cell(*subnode, row, "isub"), "subnode.isub", false, 0));
      auto s = substations.find(isub);
      if (s == substations.end())
        return rawx_error("RAWX node refers to unknown substation " + std::to_string(isub));
      KV_TRY(inode, integer_field(row_cell(*subnode, row, "inode"), "subnode.inode", false, 0));
      if (!in_i32(inode)) return rawx_error("RAWX subnode.inode is outside the i32 range");
      KV_TRY(ibus, id_field(*subnode, row, "ibus"));
      auto b = buses.find(ibus);
      if (b == buses.end())
        return rawx_error("RAWX node refers to unknown bus " + std::to_string(ibus));
      const net::Bus& bus = *b->second;
      KV_TRY(level, component_id(kVoltageLevelType,
                                 std::to_string(isub) + "/" +
                                     psse::number_text(bus.base_kv, psse::kPlainNumber)));
      KV_TRY(node, component_id(kConnectivityNodeType,
                                std::to_string(isub) + "/" + std::to_string(inode)));
      if (!nodes.emplace(std::pair{isub, inode}, NodeEntry{node, level, ibus}).second)
        return rawx_error("RAWX substation " + std::to_string(isub) + " repeats node " +
                          std::to_string(inode));
      auto& agg = levels[level];
      agg.buses.insert(ibus);
      agg.substation = s->second;
      agg.nominal = bus.base_kv;
      const double lo = bus.base_kv * bus.vmin, hi = bus.base_kv * bus.vmax;
      agg.low = agg.low ? std::min(*agg.low, lo) : lo;
      agg.high = agg.high ? std::max(*agg.high, hi) : hi;
      dc.connectivity_nodes.push_back(
          net::ConnectivityNode{node, level, static_cast<std::int32_t>(inode), ibus});
      net::ComponentMetadata meta = metadata_of(node);
      retain(meta.properties, *subnode, row, "stat");
      retain(meta.properties, *subnode, row, "vm", true);
      retain(meta.properties, *subnode, row, "va", true);
      KV_TRY(name, string_field(row_cell(*subnode, row, "name"), "subnode.name"));
      meta.name = std::move(name);
      metadata.insert_or_assign(node, std::move(meta));
    }
  }
  for (auto& [id, agg] : levels) {
    dc.voltage_levels.push_back(net::VoltageLevel{
        .component = id,
        .substation = agg.substation,
        .nominal_kv = agg.nominal,
        .low_voltage_limit_kv = agg.low,
        .high_voltage_limit_kv = agg.high,
        .topology_kind = net::TopologyKind::node_breaker,
        .buses = std::vector<net::BusNumber>(agg.buses.begin(), agg.buses.end())});
  }

  // Switching devices.
  if (subswd) {
    dc.switches.reserve(subswd->size());
    for (std::size_t r = 0; r < subswd->size(); ++r) {
      const auto& row = subswd->row(r);
      KV_TRY(isub, integer_field(row_cell(*subswd, row, "isub"), "subswd.isub", false, 0));
      KV_TRY(inode, integer_field(row_cell(*subswd, row, "inode"), "subswd.inode", false, 0));
      KV_TRY(jnode, integer_field(row_cell(*subswd, row, "jnode"), "subswd.jnode", false, 0));
      if (!in_i32(inode)) return rawx_error("RAWX subswd.inode is outside the i32 range");
      if (!in_i32(jnode)) return rawx_error("RAWX subswd.jnode is outside the i32 range");
      const NodeEntry* ends[2] = {nullptr, nullptr};
      for (int e = 0; e < 2; ++e) {
        const std::int64_t nd = e == 0 ? inode : jnode;
        auto it = nodes.find({isub, nd});
        if (it == nodes.end())
          return rawx_error("RAWX switch refers to unknown node " + std::to_string(isub) + "/" +
                            std::to_string(nd));
        ends[e] = &it->second;
      }
      if (!(ends[0]->level == ends[1]->level))
        return rawx_error("RAWX switch joins nodes " + std::to_string(isub) + "/" +
                          std::to_string(inode) + " and " + std::to_string(isub) + "/" +
                          std::to_string(jnode) + " in different voltage levels");
      KV_TRY(swdid, cell_text(*subswd, row, "swdid", "1"));
      KV_TRY(id, component_id(net::kSwitchType,
                              std::to_string(isub) + "/" + std::to_string(std::min(inode, jnode)) +
                                  "-" + std::to_string(std::max(inode, jnode)) + "/" + swdid));
      KV_TRY(type, integer_field(row_cell(*subswd, row, "type"), "subswd.type", true, 1));
      KV_TRY(stat, integer_field(row_cell(*subswd, row, "stat"), "subswd.stat", true, 1));
      dc.switches.push_back(
          net::TopologySwitch{.component = id,
                              .voltage_level = ends[0]->level,
                              .kind = type == 2 ? net::TopologySwitchKind::breaker
                                                : net::TopologySwitchKind::disconnector,
                              .endpoint1 = {net::TopologyEndpointKind::node, ends[0]->node},
                              .endpoint2 = {net::TopologyEndpointKind::node, ends[1]->node},
                              .open = stat != 1,
                              .retained = false});
      net::ComponentMetadata meta = metadata_of(id);
      meta.properties.emplace("psse_swdid", swdid);
      for (std::string_view f :
           {"type", "stat", "nstat", "xpu", "rate1", "rate2", "rate3", "rsetnam"})
        retain(meta.properties, *subswd, row, f);
      KV_TRY(name, string_field(row_cell(*subswd, row, "name"), "subswd.name"));
      meta.name = std::move(name);
      metadata.insert_or_assign(id, std::move(meta));
    }
  }

  KV_TRY(identities, equipment_identities(tables, network));

  // Terminals.
  std::set<net::ComponentId> reached;
  if (subterm) {
    std::map<std::pair<EquipmentKey, net::BusNumber>, std::uint32_t> counters;
    dc.terminals.reserve(subterm->size());
    for (std::size_t r = 0; r < subterm->size(); ++r) {
      const auto& row = subterm->row(r);
      KV_TRY(isub, integer_field(row_cell(*subterm, row, "isub"), "subterm.isub", false, 0));
      KV_TRY(inode, integer_field(row_cell(*subterm, row, "inode"), "subterm.inode", false, 0));
      if (!in_i32(inode)) return rawx_error("RAWX subterm.inode is outside the i32 range");
      auto nd = nodes.find({isub, inode});
      if (nd == nodes.end())
        return rawx_error("RAWX equipment terminal refers to unknown node " + std::to_string(isub) +
                          "/" + std::to_string(inode));
      KV_TRY(type, cell_text(*subterm, row, "type", ""));
      if (type.empty()) return rawx_error("RAWX subterm.type is empty");
      KV_TRY(key, equipment_key(*subterm, row, type, {"ibus", "jbus", "kbus"}, "eqid"));
      std::optional<net::ComponentId> equipment;
      if (auto it = identities.find(key); it != identities.end()) {
        equipment = it->second;
      } else {
        const std::string text = format_equipment_key(key);
        collect::push_finding(collector, codes::READ_PSSE_RETAINED_SOURCE_ONLY,
                              "PSS/E RAWX terminal refers to equipment `" + text +
                                  "` outside the typed balanced calculation view");
        KV_TRY(id, component_id("equipment", text));
        equipment = std::move(id);
      }
      KV_TRY(ibus, id_field(*subterm, row, "ibus"));
      std::optional<std::uint32_t> position;
      std::uint32_t passed = 0;
      for (auto b : key.buses) {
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
      if (ibus != nd->second.bus)
        return rawx_error("RAWX equipment terminal at node " + std::to_string(isub) + "/" +
                          std::to_string(inode) + " names bus " + std::to_string(ibus) +
                          ", but the node belongs to bus " + std::to_string(nd->second.bus));
      std::uint32_t& counter = counters[{key, ibus}];
      const std::uint64_t number = std::uint64_t{*position} + counter + 1;
      ++counter;
      if (number > 255) return rawx_error("RAWX equipment has more than 255 terminals");
      dc.terminals.push_back(net::Terminal{.component = {},
                                           .equipment = *equipment,
                                           .terminal = static_cast<std::uint8_t>(number),
                                           .voltage_level = nd->second.level,
                                           .bus = {},
                                           .connectable_bus = {},
                                           .node = nd->second.node,
                                           .connected = true,
                                           .active_power_mw = {},
                                           .reactive_power_mvar = {}});
      reached.insert(nd->second.node);
      auto [m, fresh] = metadata.try_emplace(*equipment, metadata_of(*equipment));
      (void)fresh;
      auto& props = m->second.properties;
      props.insert_or_assign("psse_type", key.type);
      props.insert_or_assign("psse_eqid", key.id);
      for (int i = 0; i < 3; ++i)
        props.insert_or_assign("psse_bus_" + std::to_string(i + 1), std::to_string(key.buses[i]));
    }
  }

  // Busbar sections for the nodes no terminal reached.
  for (const auto& [at, entry] : nodes) {
    if (reached.contains(entry.node)) continue;
    KV_TRY(id, component_id(kBusbarSectionType,
                            std::to_string(at.first) + "/" + std::to_string(at.second)));
    dc.busbar_sections.push_back(net::BusbarSection{id, entry.level, entry.node});
    dc.terminals.push_back(net::Terminal{.component = {},
                                         .equipment = id,
                                         .terminal = 1,
                                         .voltage_level = entry.level,
                                         .bus = {},
                                         .connectable_bus = {},
                                         .node = entry.node,
                                         .connected = true,
                                         .active_power_mw = {},
                                         .reactive_power_mvar = {}});
    net::ComponentMetadata meta = metadata_of(id);
    if (auto nm = metadata.find(entry.node); nm != metadata.end()) meta.name = nm->second.name;
    metadata.insert_or_assign(id, std::move(meta));
  }

  dc.component_metadata.reserve(metadata.size());
  for (auto& [id, m] : metadata) dc.component_metadata.push_back(std::move(m));
  network.clear_omitted_fields() = net::Shared<net::DetailedConnectivity>(std::move(dc));
  return std::nullopt;
}

}  // namespace kelvane::tx::format::psse_rawx
