// The detailed connectivity of a CGMES set: substations, voltage levels,
// connectivity nodes, bus-breaker and calculated buses, busbar sections,
// junctions, terminals and topology switches.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <set>
#include <tuple>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "tx/format/cgmes/assembly.hpp"
#include "tx/format/cgmes/classes.hpp"

namespace kelvane::tx::format::cgmes {

namespace codes = core::diagnostic::codes;
namespace net = network;

namespace read {

namespace {

// The values a metadata record reads of the object itself, by their names'
// numbers in the store, found once per read.
enum class Meta : std::uint8_t {
  end_transformer,
  end_number,
  r0,
  x0,
  varistor_current,
  varistor_voltage,
  varistor_present,
  generating_unit,
  machine_type,
  operating_mode,
  reference_priority,
  control_enabled,
  regulating_control,
  description,
  initial_p,
  nominal_p,
  aggregate,
  control_source,
  name,
  container,
  short_name,
  fictitious,
};
constexpr std::string_view kMetaNames[] = {"PowerTransformerEnd.PowerTransformer",
                                           "TransformerEnd.endNumber",
                                           "SeriesCompensator.r0",
                                           "SeriesCompensator.x0",
                                           "SeriesCompensator.varistorRatedCurrent",
                                           "SeriesCompensator.varistorVoltageThreshold",
                                           "SeriesCompensator.varistorPresent",
                                           "RotatingMachine.GeneratingUnit",
                                           "SynchronousMachine.type",
                                           "SynchronousMachine.operatingMode",
                                           "SynchronousMachine.referencePriority",
                                           "RegulatingCondEq.controlEnabled",
                                           "RegulatingCondEq.RegulatingControl",
                                           "IdentifiedObject.description",
                                           "GeneratingUnit.initialP",
                                           "GeneratingUnit.nominalP",
                                           "Equipment.aggregate",
                                           "GeneratingUnit.genControlSource",
                                           "IdentifiedObject.name",
                                           "Equipment.EquipmentContainer",
                                           "IdentifiedObject.shortName",
                                           "IdentifiedObject.isFictitious"};
static_assert(std::size(kMetaNames) == static_cast<std::size_t>(Meta::fictitious) + 1);

}  // namespace

// What a metadata record reads of an object's class, found once per class
// name instead of once per object.
enum class MetaShape : std::uint8_t {
  other,
  class_only,
  transformer_end,
  series_compensator,
  synchronous_machine
};
struct MetaClass {
  MetaShape shape = MetaShape::other;
  bool limit_record = false;
  bool generating_unit = false;
  bool node = false;
  bool topological_node = false;
  std::string_view component_type;
};

static MetaClass meta_class(std::string_view cls) {
  // The classes whose record names its class alone, beside the switches.
  static constexpr std::string_view kClassOnly[] = {"EnergyConsumer",
                                                    "ConformLoad",
                                                    "NonConformLoad",
                                                    "StationSupply",
                                                    "AsynchronousMachine",
                                                    "ExternalNetworkInjection",
                                                    "EquivalentInjection",
                                                    "PowerTransformer"};
  MetaClass c;
  if (is_switch_class(cls) ||
      std::find(std::begin(kClassOnly), std::end(kClassOnly), cls) != std::end(kClassOnly))
    c.shape = MetaShape::class_only;
  else if (cls == "PowerTransformerEnd")
    c.shape = MetaShape::transformer_end;
  else if (cls == "SeriesCompensator")
    c.shape = MetaShape::series_compensator;
  else if (cls == "SynchronousMachine")
    c.shape = MetaShape::synchronous_machine;
  c.limit_record = cls == "CurrentLimit" || cls == "ActivePowerLimit" ||
                   cls == "ApparentPowerLimit" || cls == "OperationalLimitSet" ||
                   cls == "OperationalLimitType";
  c.generating_unit = cls.ends_with("GeneratingUnit");
  c.topological_node = cls == "TopologicalNode";
  c.node = c.topological_node || cls == "ConnectivityNode";
  c.component_type = component_type_of_class(cls);
  return c;
}

struct MetadataNames {
  explicit MetadataNames(const CgmesObjectStore& store) {
    for (std::size_t k = 0; k < std::size(kMetaNames); ++k)
      numbers[k] = store.name_number(kMetaNames[k]);
    classes.reserve(store.name_count());
    for (std::uint32_t n = 0; n < store.name_count(); ++n)
      classes.push_back(meta_class(store.name_of(n)));
  }
  std::optional<std::uint32_t> operator[](Meta n) const {
    return numbers[static_cast<std::size_t>(n)];
  }
  // The facts of an object's class: by its number, which names the class.
  MetaClass of(const CgmesObjectStore& store, const CgmesObject& o) const {
    if (o.class_id < classes.size() && store.name_of(o.class_id).data() == o.class_name.data())
      return classes[o.class_id];
    return meta_class(o.class_name);
  }
  std::array<std::optional<std::uint32_t>, std::size(kMetaNames)> numbers{};
  std::vector<MetaClass> classes;
};

namespace {

// The identity of a container: the component type of its class, made once
// per container the set defines.
TxResult<net::ComponentId> container_id(const CgmesObjectStore& store, std::string_view container,
                                        CgmesIdentities& identities) {
  const auto at = object_index(store, container);
  const std::string_view type =
      component_type_of_class(at ? store.objects()[*at].class_name : std::string_view());
  if (at) return identities.of(store, *at, type);
  return component_id(type, container);
}

constexpr std::pair<std::string_view, net::TopologySwitchKind> kSwitchKinds[] = {
    {"Breaker", net::TopologySwitchKind::breaker},
    {"Disconnector", net::TopologySwitchKind::disconnector},
    {"LoadBreakSwitch", net::TopologySwitchKind::load_break_switch},
    {"Switch", net::TopologySwitchKind::breaker},
    {"Fuse", net::TopologySwitchKind::breaker},
    {"Jumper", net::TopologySwitchKind::breaker},
    {"GroundDisconnector", net::TopologySwitchKind::disconnector},
    {"DisconnectingCircuitBreaker", net::TopologySwitchKind::breaker}};

// The first eight bytes of an identity's local text as one number that
// orders as the bytes do (zero past the text's end).
std::uint64_t local_prefix(const net::ComponentId& id) {
  const std::string& text = id.local_id();
  unsigned char bytes[8] = {};
  std::memcpy(bytes, text.data(), std::min<std::size_t>(sizeof bytes, text.size()));
  std::uint64_t prefix = 0;
  for (unsigned char b : bytes) prefix = prefix << 8 | b;
  return prefix;
}

// Sorts `rows` by `compare` (a three-way order whose first key is the
// identity `key` gives), rows that compare equal in their order. The
// comparisons run over a table of positions and the leading bytes of each
// key's local text, so most of them read no row; each row then moves once,
// along the cycles of the order, in place.
template <class Row, class Key, class Compare>
void stable_sort_by_id(std::vector<Row>& rows, Key key, Compare compare) {
  struct Place {
    std::uint64_t prefix;
    // The place of the identity's component type among the types the rows
    // have: identities of types of different places order by them, of one
    // place by their local texts.
    std::uint32_t type;
    std::size_t row;
  };
  // The rows' types (few), each with an identity of the type.
  std::vector<std::pair<const std::string*, const net::ComponentId*>> types;
  std::vector<Place> order;
  order.reserve(rows.size());
  std::uint32_t last = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const net::ComponentId& id = key(rows[i]);
    const std::string* type = &id.component_type();
    if (last >= types.size() || types[last].first != type) {
      last = 0;
      while (last < types.size() && types[last].first != type) ++last;
      if (last == types.size()) types.emplace_back(type, &id);
    }
    order.push_back(Place{local_prefix(id), last, i});
  }
  // Two types order as identities of them do: by the types alone, unless
  // their texts are equal (the identities then order by their local texts).
  std::vector<std::uint32_t> by_type(types.size());
  for (std::uint32_t k = 0; k < by_type.size(); ++k) by_type[k] = k;
  const auto type_less = [&](std::uint32_t a, std::uint32_t b) {
    return *types[a].first != *types[b].first && (*types[a].second <=> *types[b].second) < 0;
  };
  std::sort(by_type.begin(), by_type.end(), type_less);
  std::vector<std::uint32_t> rank(types.size());
  for (std::uint32_t k = 0; k < by_type.size(); ++k)
    rank[by_type[k]] =
        k > 0 && !type_less(by_type[k - 1], by_type[k]) ? rank[by_type[k - 1]] : k;
  for (Place& p : order) p.type = rank[p.type];
  std::sort(order.begin(), order.end(), [&](const Place& a, const Place& b) {
    if (a.type != b.type) return a.type < b.type;
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    if (const auto c = compare(rows[a.row], rows[b.row]); c != 0) return c < 0;
    return a.row < b.row;
  });
  // order[j].row is the row that goes to place j; a place done points at itself.
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (order[start].row == start) continue;
    Row held = std::move(rows[start]);
    std::size_t j = start;
    while (true) {
      const std::size_t from = order[j].row;
      order[j].row = j;
      if (from == start) {
        rows[j] = std::move(held);
        break;
      }
      rows[j] = std::move(rows[from]);
      j = from;
    }
  }
}

// Voltage levels that the topology joins: a ConnectivityNode of one level
// whose TopologicalNode another level contains makes the two one bus, and
// the two are read as one level (the level of the smallest identity), as
// the format's reference tool merges them. Each merged level names its
// representative.
TextMap<std::string> joined_voltage_levels(const CgmesObjectStore& store) {
  TextMap<std::string> parent;
  const auto root = [&](std::string v) {
    for (auto it = parent.find(v); it != parent.end() && it->second != v; it = parent.find(v)) {
      v = it->second;
    }
    return v;
  };
  for (std::size_t i : objects_of_class(store, "ConnectivityNode")) {
    const std::string_view n = object_id_at(store, i);
    const auto tn = property_reference(store, n, "ConnectivityNode.TopologicalNode");
    if (!tn) continue;
    const auto a = connectivity_node_container(store, n);
    const auto b = topological_node_own_container(store, *tn);
    if (!a || !b || *a == *b) continue;
    if (object_class(store, *a) != "VoltageLevel" || object_class(store, *b) != "VoltageLevel")
      continue;
    std::string ra = root(*a), rb = root(*b);
    if (ra == rb) continue;
    if (rb < ra) std::swap(ra, rb);
    parent[ra] = ra;
    parent[rb] = ra;
  }
  TextMap<std::string> out;
  for (const auto& [v, p] : parent) {
    std::string r = root(v);
    if (r != v) out.emplace(v, std::move(r));
  }
  return out;
}

}  // namespace

TxResult<net::TopologyEndpoint> switch_terminal_endpoint(const CgmesObjectStore& store,
                                                         std::string_view sw,
                                                         std::string_view terminal) {
  if (auto cn = property_reference(store, terminal, "Terminal.ConnectivityNode")) {
    auto id = component_id("connectivity_node", *cn);
    if (!id) return std::move(id).error();
    return net::TopologyEndpoint{net::TopologyEndpointKind::node, std::move(id).value()};
  }
  if (auto tn = property_reference(store, terminal, "Terminal.TopologicalNode")) {
    auto id = component_id("bus", *tn);
    if (!id) return std::move(id).error();
    return net::TopologyEndpoint{net::TopologyEndpointKind::bus, std::move(id).value()};
  }
  return read_error("switch `" + std::string(sw) + "` terminal has no topology connection");
}

#define KV_TRY(var, expr)                          \
  auto var##_r = (expr);                           \
  if (!var##_r) return std::move(var##_r).error(); \
  auto var = std::move(var##_r).value()

namespace {

// The state the steps of the detailed connectivity share: the assembly
// context, the record being filled and the voltage levels read as one.
struct ConnectivityReading {
  CgmesAssemblyContext& ctx;
  const CgmesObjectStore& store;
  net::DetailedConnectivity& dc;
  TextMap<std::string> joined;

  std::optional<net::BusNumber> bus_of(std::string_view node) const {
    return ctx.node_bus.find(node);
  }
  // The level a container is read as: a joined level names its representative.
  std::optional<std::string> level(std::optional<std::string> c) const {
    if (c && !joined.empty()) {
      if (auto it = joined.find(*c); it != joined.end()) c = it->second;
    }
    return c;
  }
};

// A Substation with the country of its region (entsoe:Substation.Country
// names an enumeration member; its last segment is the country).
std::optional<TxError> read_substation_records(ConnectivityReading& r) {
  for (std::size_t i : objects_of_class(r.store, "Substation")) {
    const std::string s(object_id_at(r.store, i));
    KV_TRY(id, component_id("substation", s));
    std::optional<std::string> country;
    if (auto c = property_reference(r.store, s, "entsoe:Substation.Country")) {
      const auto dot = c->rfind('.');
      country = dot == std::string::npos ? *c : c->substr(dot + 1);
    }
    r.dc.substations.push_back(
        net::Substation{std::move(id), std::move(country), std::nullopt, {}});
  }
  return std::nullopt;
}

// Voltage levels that share TopologicalNodes are read as one (a set with a
// calculated topology has no TopologicalNodes to share); one note names them.
void join_voltage_levels(ConnectivityReading& r) {
  if (r.ctx.calculated) return;
  r.joined = joined_voltage_levels(r.store);
  if (r.joined.empty()) return;
  std::vector<std::string> pairs;
  for (const auto& [v, rep] : r.joined) pairs.push_back("`" + v + "` into `" + rep + "`");
  std::sort(pairs.begin(), pairs.end());
  std::string list;
  for (std::size_t k = 0; k < pairs.size() && k < 5; ++k) list += (k ? ", " : "") + pairs[k];
  r.ctx.sink.add(std::to_string(r.joined.size()) +
                     " VoltageLevel(s) share TopologicalNodes with another VoltageLevel and were "
                     "read as one with it: " + list,
                 &codes::READ_CGMES_VALUE_APPROXIMATED);
}

// A VoltageLevel is node-breaker when a ConnectivityNode lies in it, else
// bus-breaker; its nominal voltage is its BaseVoltage's, and its buses are
// those of the TopologicalNodes it contains (or of the calculated buses
// placed in it).
std::optional<TxError> read_voltage_level_records(ConnectivityReading& r) {
  const CgmesObjectStore& store = r.store;
  // Membership only: what a level holds is looked up by its view.
  TextMap<bool> node_containers;
  for (std::size_t i : objects_of_class(store, "ConnectivityNode"))
    if (auto c = r.level(connectivity_node_container(store, object_id_at(store, i))))
      node_containers.try_emplace(std::move(*c), true);
  // The nodes are views of the store's identities.
  TextMap<std::vector<std::string_view>> nodes_by_container;
  for (std::size_t i : objects_of_class(store, "TopologicalNode")) {
    const std::string_view n = object_id_at(store, i);
    if (auto c = r.level(topological_node_own_container(store, n)))
      nodes_by_container[std::move(*c)].push_back(n);
  }
  for (std::size_t i : objects_of_class(store, "VoltageLevel")) {
    const std::string_view v = object_id_at(store, i);
    if (r.joined.count(v)) continue;
    double nominal_kv = 0.0;
    if (auto bv = property_reference(store, v, "VoltageLevel.BaseVoltage")) {
      KV_TRY(kv, property_f64(store, *bv, "BaseVoltage.nominalVoltage"));
      nominal_kv = kv.value_or(0.0);
    }
    const auto topology = node_containers.find(v) != node_containers.end()
                              ? net::TopologyKind::node_breaker
                              : net::TopologyKind::bus_breaker;
    std::set<net::BusNumber> buses;
    if (r.ctx.calculated) {
      for (const auto& e : r.ctx.calculated_entries)
        if (e.container == v) buses.insert(e.bus);
    } else if (auto it = nodes_by_container.find(v); it != nodes_by_container.end()) {
      for (const auto& n : it->second)
        if (auto b = r.bus_of(n)) buses.insert(*b);
    }
    KV_TRY(id, component_id("voltage_level", v));
    std::optional<net::ComponentId> substation;
    if (auto s = property_reference(store, v, "VoltageLevel.Substation")) {
      KV_TRY(sid, component_id("substation", *s));
      substation = std::move(sid);
    }
    KV_TRY(low, property_f64(store, v, "VoltageLevel.lowVoltageLimit"));
    KV_TRY(high, property_f64(store, v, "VoltageLevel.highVoltageLimit"));
    net::VoltageLevel level{std::move(id),
                            std::move(substation),
                            nominal_kv,
                            low,
                            high,
                            topology,
                            std::vector<net::BusNumber>(buses.begin(), buses.end())};
    r.dc.voltage_levels.push_back(std::move(level));
  }
  return std::nullopt;
}

// A ConnectivityNode lies on the bus of its TopologicalNode (or its
// calculated bus); a TP profile may state the TopologicalNode of the
// terminals only, and the node is then on the one its terminals name.
std::optional<TxError> read_connectivity_node_records(ConnectivityReading& r) {
  const CgmesObjectStore& store = r.store;
  for (std::size_t i : objects_of_class(store, "ConnectivityNode")) {
    const std::string_view n = object_id_at(store, i);
    const auto c = r.level(connectivity_node_container(store, n));
    if (!c) continue;
    KV_TRY(id, r.ctx.identities.of(store, i, "connectivity_node"));
    KV_TRY(vl, container_id(store, *c, r.ctx.identities));
    std::optional<net::BusNumber> bus;
    if (r.ctx.calculated || boundary_node_without_topology(store, n)) {
      bus = r.bus_of(n);
    } else if (auto tn = property_reference(store, n, "ConnectivityNode.TopologicalNode")) {
      bus = r.bus_of(*tn);
    } else {
      for (const auto& t : reverse_references(store, "Terminal.ConnectivityNode", n)) {
        if (auto terminal_tn = property_reference(store, t, "Terminal.TopologicalNode")) {
          bus = r.bus_of(*terminal_tn);
          if (bus) break;
        }
      }
    }
    r.dc.connectivity_nodes.push_back(
        net::ConnectivityNode{std::move(id), std::move(vl), std::nullopt, bus});
  }
  return std::nullopt;
}

// Every TopologicalNode is a bus-breaker bus of the level that contains it.
std::optional<TxError> read_bus_breaker_bus_records(ConnectivityReading& r) {
  const CgmesObjectStore& store = r.store;
  for (std::size_t i : objects_of_class(store, "TopologicalNode")) {
    const std::string_view n = object_id_at(store, i);
    const auto c = r.level(topological_node_container(store, n));
    if (!c) continue;
    KV_TRY(id, r.ctx.identities.of(store, i, "bus"));
    KV_TRY(vl, container_id(store, *c, r.ctx.identities));
    KV_TRY(sv, node_sv_voltage(store, n));
    r.dc.bus_breaker_buses.push_back(
        net::BusBreakerBus{std::move(id), std::move(vl),
                           r.ctx.calculated ? std::nullopt : r.bus_of(n), sv.first, sv.second});
  }
  return std::nullopt;
}

// A calculated bus lists the ConnectivityNodes of its level: those the
// calculated topology joined, or those a TopologicalNode groups (nodes of
// another level map to the bus without being listed).
std::optional<TxError> read_calculated_bus_records(ConnectivityReading& r) {
  const CgmesObjectStore& store = r.store;
  if (r.ctx.calculated) {
    for (const auto& e : r.ctx.calculated_entries) {
      KV_TRY(vl, container_id(store, e.container, r.ctx.identities));
      net::CalculatedBus b{std::move(vl), e.bus, {}, std::nullopt, std::nullopt};
      for (const auto& n : e.nodes) {
        KV_TRY(id, component_id("connectivity_node", n));
        b.nodes.push_back(std::move(id));
      }
      r.dc.calculated_buses.push_back(std::move(b));
    }
    return std::nullopt;
  }
  std::unordered_map<net::BusNumber, std::size_t> record_of_bus;
  for (std::size_t i : objects_of_class(store, "TopologicalNode")) {
    const std::string_view n = object_id_at(store, i);
    const auto own = r.level(topological_node_own_container(store, n));
    const auto effective = r.level(topological_node_container(store, n));
    const auto bus = bus_index_of_topological_node(r.ctx, n);
    if (!own || !effective || !bus) continue;
    // The member nodes by their positions.
    const auto referring = referring_objects(store, "ConnectivityNode.TopologicalNode", n);
    const std::vector<std::size_t> members(referring.begin(), referring.end());
    if (members.empty()) continue;
    if (*own != *effective)
      r.ctx.sink.add("TopologicalNode `" + std::string(n) + "` is contained by `" + *own +
                         "` while its ConnectivityNodes are contained by `" + *effective +
                         "`; the topology records follow the ConnectivityNodes",
                     &codes::READ_CGMES_VALUE_APPROXIMATED);
    KV_TRY(vl, container_id(store, *effective, r.ctx.identities));
    // TopologicalNodes joined into one bus make one record, the first's;
    // nodes of another level map to it without being listed.
    auto [at, first] = record_of_bus.emplace(*bus, r.dc.calculated_buses.size());
    if (first) {
      KV_TRY(sv, node_sv_voltage(store, n));
      r.dc.calculated_buses.push_back(net::CalculatedBus{vl, *bus, {}, sv.first, sv.second});
    }
    net::CalculatedBus& b = r.dc.calculated_buses[at->second];
    if (b.voltage_level != vl) continue;
    for (const std::size_t m : members) {
      if (r.level(connectivity_node_container(store, object_id_at(store, m))) != effective)
        continue;
      KV_TRY(id, r.ctx.identities.of(store, m, "connectivity_node"));
      b.nodes.push_back(std::move(id));
    }
  }
  return std::nullopt;
}

// A BusbarSection stands on its terminal's ConnectivityNode; one whose
// terminal states a TopologicalNode only gets a substitute node on that bus
// (returned by terminal, for the terminal records), or is skipped with a
// note when its containers disagree.
TxResult<TextMap<net::ComponentId>> read_busbar_section_records(ConnectivityReading& r) {
  const CgmesObjectStore& store = r.store;
  TextMap<net::ComponentId> substitutes;
  for (std::size_t i : objects_of_class(store, "BusbarSection")) {
    const std::string bb(object_id_at(store, i));
    const auto* ts = r.ctx.terminals.terminals_of(bb);
    if (!ts || ts->empty()) continue;
    const std::string_view t = ts->front();
    const auto container = r.level(terminal_container(store, t));
    if (!container) continue;
    KV_TRY(vl, container_id(store, *container, r.ctx.identities));
    KV_TRY(id, component_id("busbar_section", bb));
    std::optional<net::ComponentId> node;
    if (auto cn = property_reference(store, t, "Terminal.ConnectivityNode")) {
      KV_TRY(nid, component_id("connectivity_node", *cn));
      node = std::move(nid);
    } else {
      const std::string label = object_name(store, bb);
      const auto tn = property_reference(store, t, "Terminal.TopologicalNode");
      if (!tn) {
        r.ctx.sink.add("BusbarSection " + label +
                       " has neither a ConnectivityNode nor a TopologicalNode and was skipped");
        continue;
      }
      const auto own = r.level(topological_node_own_container(store, *tn));
      if (!own) {
        r.ctx.sink.add("BusbarSection " + label +
                       " has no unambiguous VoltageLevel through TopologicalNode " +
                       object_name(store, *tn) + " and was skipped");
        continue;
      }
      const auto bus = bus_index_of_topological_node(r.ctx, *tn);
      if (!bus) {
        r.ctx.sink.add("BusbarSection " + label + " TopologicalNode " + object_name(store, *tn) +
                       " has no calculated bus and was skipped");
        continue;
      }
      if (*own != *container || object_class(store, *own) != "VoltageLevel") {
        r.ctx.sink.add("BusbarSection " + label +
                       " has inconsistent topology and equipment containers and was skipped");
        continue;
      }
      KV_TRY(sid, component_id("connectivity_node", "terminal-" + std::string(t)));
      KV_TRY(svl, component_id("voltage_level", *own));
      r.dc.connectivity_nodes.push_back(
          net::ConnectivityNode{sid, std::move(svl), std::nullopt, *bus});
      substitutes.emplace(t, sid);
      node = std::move(sid);
    }
    r.dc.busbar_sections.push_back(
        net::BusbarSection{std::move(id), std::move(vl), std::move(*node)});
  }
  return substitutes;
}

std::optional<TxError> read_junction_records(ConnectivityReading& r) {
  for (std::size_t i : objects_of_class(r.store, "Junction")) {
    KV_TRY(id, component_id("junction", object_id_at(r.store, i)));
    r.dc.junctions.push_back(net::Junction{std::move(id)});
  }
  return std::nullopt;
}

// A Terminal of conducting equipment: its number follows the transformer
// winding (a stated sequenceNumber that differs is noted), it is placed on
// its TopologicalNode and ConnectivityNode (or its busbar's substitute node),
// connected unless ACDCTerminal.connected says otherwise, and carries its
// SvPowerFlow. A connected terminal that nothing places states no
// connection.
std::optional<TxError> read_terminal_records(ConnectivityReading& r,
                                             const TextMap<net::ComponentId>& substitutes) {
  const CgmesObjectStore& store = r.store;
  std::vector<std::string> unplaced;
  r.dc.terminals.reserve(r.dc.terminals.size() + objects_of_class(store, "Terminal").size());
  // The terminals of one equipment, and of one level, mostly come one after
  // another: the identity made for the text before is taken again.
  struct Kept {
    std::string text;
    std::optional<net::ComponentId> id;
  };
  Kept equipment, level;
  const auto kept = [](Kept& k, std::string_view text,
                       const auto& make) -> TxResult<net::ComponentId> {
    if (k.id && k.text == text) return *k.id;
    auto id = make();
    if (!id) return id;
    k.text = text;
    k.id = id.value();
    return id;
  };
  // Each terminal's values are read by its position and the names' numbers.
  const auto name_ce = store.name_number("Terminal.ConductingEquipment");
  const auto name_acdc_number = store.name_number("ACDCTerminal.sequenceNumber");
  const auto name_own_number = store.name_number("Terminal.sequenceNumber");
  const auto name_tn = store.name_number("Terminal.TopologicalNode");
  const auto name_cn = store.name_number("Terminal.ConnectivityNode");
  const auto name_connected = store.name_number("ACDCTerminal.connected");
  // The level of a terminal on a ConnectivityNode is the node's: found once
  // per node the set defines, for all of its terminals.
  std::vector<std::uint32_t> node_level;
  std::deque<std::optional<std::string>> levels;
  std::optional<std::string> own_level;
  constexpr std::uint32_t kNotYet = UINT32_MAX;
  const auto level_of = [&](std::size_t i,
                            std::string_view t) -> const std::optional<std::string>& {
    const auto cn = reference_at(store, i, name_cn);
    if (!cn || !cn->target) return own_level = r.level(terminal_container(store, t));
    if (node_level.empty()) node_level.assign(store.size(), kNotYet);
    std::uint32_t& slot = node_level[*cn->target];
    if (slot == kNotYet) {
      slot = static_cast<std::uint32_t>(levels.size());
      levels.emplace_back(r.level(terminal_container(store, t)));
    }
    return levels[slot];
  };
  for (std::size_t i : objects_of_class(store, "Terminal")) {
    const std::string_view t = object_id_at(store, i);
    const auto ce = reference_at(store, i, name_ce);
    if (!ce) continue;
    const std::optional<std::string>& container = level_of(i, t);
    if (!container) continue;
    KV_TRY(acdc, property_f64_at(store, i, name_acdc_number));
    std::optional<double> stated = acdc;
    if (!stated) {
      KV_TRY(own, property_f64_at(store, i, name_own_number));
      stated = own;
    }
    // The terminal index found its number for every terminal of equipment.
    std::uint8_t number = 0;
    if (const auto known = r.ctx.terminals.sequence_at(i)) {
      number = *known;
    } else {
      KV_TRY(found, terminal_sequence_number(store, t));
      number = found;
    }
    if (stated && std::trunc(std::clamp(*stated, 0.0, 255.0)) != number)
      r.ctx.sink.add("Terminal `" + std::string(t) + "` sequenceNumber " + core::num::plain(*stated) +
                         " differs from its transformer winding " + std::to_string(number) +
                         "; the neutral terminal number follows the winding, and fresh output "
                         "uses that number",
                     &codes::READ_CGMES_FIELD_UNMAPPED);
    const auto tn = reference_at(store, i, name_tn);
    const auto cn = reference_at(store, i, name_cn);
    KV_TRY(connected, property_bool_at(store, i, name_connected));
    KV_TRY(tid, r.ctx.identities.of(store, i, "terminal"));
    KV_TRY(eid, kept(equipment, ce->text, [&] {
             return r.ctx.identities.of(
                 store, *ce,
                 component_type_of_class(ce->target ? store.objects()[*ce->target].class_name
                                                    : ""));
           }));
    KV_TRY(vl, kept(level, *container,
                    [&] { return container_id(store, *container, r.ctx.identities); }));
    net::Terminal rec{std::move(tid), std::move(eid), number, std::move(vl)};
    if (tn) {
      KV_TRY(bid, r.ctx.identities.of(store, *tn, "bus"));
      rec.bus = bid;
      rec.connectable_bus = std::move(bid);
    }
    if (cn) {
      KV_TRY(nid, r.ctx.identities.of(store, *cn, "connectivity_node"));
      rec.node = std::move(nid);
    } else if (auto it = substitutes.find(t); it != substitutes.end()) {
      rec.node = it->second;
    }
    rec.connected = connected.value_or(true);
    if (!rec.node && !tn) {
      if (rec.connected) unplaced.emplace_back(t);
      rec.connected = false;
    }
    if (auto it = r.ctx.power_flows.find(t); it != r.ctx.power_flows.end()) {
      rec.active_power_mw = it->second.first;
      rec.reactive_power_mvar = it->second.second;
    }
    r.dc.terminals.push_back(std::move(rec));
  }
  if (!unplaced.empty())
    r.ctx.sink.add(std::to_string(unplaced.size()) + " connected terminal(s) (sample `" +
                   unplaced.front() +
                   "`) reference neither a ConnectivityNode nor a TopologicalNode, so nothing "
                   "places them on a bus; "
                   "their records state no connection");
  return std::nullopt;
}

// A switch of any switch class with two terminals joins their nodes (or
// buses); it is open when Switch.open (SSH) or else Switch.normalOpen says
// so, or when a terminal is disconnected (the bus table reads it so), and
// retained as Switch.retained states.
std::optional<TxError> read_topology_switch_records(ConnectivityReading& r) {
  const CgmesObjectStore& store = r.store;
  const auto name_open = store.name_number("Switch.open");
  const auto name_normal_open = store.name_number("Switch.normalOpen");
  const auto name_retained = store.name_number("Switch.retained");
  for (const auto& [cls, kind] : kSwitchKinds) {
    for (std::size_t i : objects_of_class(store, cls)) {
      const std::string_view sw = object_id_at(store, i);
      const auto* ts = r.ctx.terminals.terminals_of(sw);
      if (!ts || ts->size() < 2) continue;
      const auto container = r.level(terminal_container(store, (*ts)[0]));
      if (!container) continue;
      KV_TRY(e1, switch_terminal_endpoint(store, sw, (*ts)[0]));
      KV_TRY(e2, switch_terminal_endpoint(store, sw, (*ts)[1]));
      KV_TRY(open, property_bool_at(store, i, name_open));
      if (!open) {
        KV_TRY(normal, property_bool_at(store, i, name_normal_open));
        open = normal;
      }
      KV_TRY(retained, property_bool_at(store, i, name_retained));
      KV_TRY(id, r.ctx.identities.of(store, i, "switch"));
      KV_TRY(vl, container_id(store, *container, r.ctx.identities));
      r.dc.switches.push_back(net::TopologySwitch{std::move(id), std::move(vl), kind,
                                                  std::move(e1), std::move(e2),
                                                  open.value_or(false) ||
                                                      disconnected_terminal(r.ctx.terminals, sw),
                                                  retained.value_or(false)});
    }
  }
  return std::nullopt;
}

// The equipment records that hang on the containers, each in identity
// order: terminals, the objects' metadata, the operational limit groups,
// the tap changers and the DC model.
std::optional<TxError> read_equipment_lists(ConnectivityReading& r, std::uint8_t release) {
  net::DetailedConnectivity& dc = r.dc;
  stable_sort_by_id(
      dc.terminals, [](const net::Terminal& t) -> const auto& { return t.equipment; },
      [](const net::Terminal& a, const net::Terminal& b) {
        if (const auto c = a.equipment <=> b.equipment; c != 0) return c;
        if (a.terminal != b.terminal) return a.terminal <=> b.terminal;
        return *a.component <=> *b.component;
      });
  // Every object but a few limit records has its record: one room for them all.
  dc.component_metadata.reserve(dc.component_metadata.size() + r.store.size());
  const MetadataNames names(r.store);
  for (const auto& o : r.store.objects()) {
    KV_TRY(meta, component_metadata_of_object(r.store, o, r.ctx, names));
    if (meta) dc.component_metadata.push_back(std::move(*meta));
  }
  stable_sort_by_id(
      dc.component_metadata,
      [](const net::ComponentMetadata& m) -> const auto& { return m.component; },
      [](const net::ComponentMetadata& a, const net::ComponentMetadata& b) {
        return a.component <=> b.component;
      });
  KV_TRY(groups, read_operational_limit_sets(r.ctx, release));
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
    if (const auto c = a.equipment <=> b.equipment; c != 0) return c < 0;
    return std::tie(a.terminal, a.id) < std::tie(b.terminal, b.id);
  });
  dc.operational_limit_groups = std::move(groups);
  KV_TRY(taps, read_transformer_tap_data(r.store, r.ctx.sink));
  dc.tap_changers = std::move(taps);
  return read_dc_model(r.store, r.ctx.sink, release, dc);
}

}  // namespace

TxResult<net::DetailedConnectivity> read_detailed_connectivity(
    CgmesAssemblyContext& ctx, std::uint8_t release,
    std::vector<net::EquipmentReactiveLimits> reactive_limits) {
  net::DetailedConnectivity dc;
  ConnectivityReading r{ctx, ctx.store, dc, {}};
  if (auto e = read_substation_records(r)) return std::move(*e);
  join_voltage_levels(r);
  if (auto e = read_voltage_level_records(r)) return std::move(*e);
  if (auto e = read_voltage_limits(ctx.store, release, dc.voltage_levels, ctx.sink))
    return std::move(*e);
  if (auto e = read_connectivity_node_records(r)) return std::move(*e);
  if (auto e = read_bus_breaker_bus_records(r)) return std::move(*e);
  if (auto e = read_calculated_bus_records(r)) return std::move(*e);
  KV_TRY(substitutes, read_busbar_section_records(r));
  if (auto e = read_junction_records(r)) return std::move(*e);
  if (auto e = read_terminal_records(r, substitutes)) return std::move(*e);
  if (auto e = read_topology_switch_records(r)) return std::move(*e);
  if (auto e = read_equipment_lists(r, release)) return std::move(*e);
  dc.equipment_reactive_limits = std::move(reactive_limits);
  return dc;
}
#undef KV_TRY

TxResult<std::optional<net::ComponentMetadata>> component_metadata_of_object(
    const CgmesObjectStore& store, const CgmesObject& object, const CgmesAssemblyContext& ctx,
    const MetadataNames& names) {
  using R = std::optional<net::ComponentMetadata>;
  const std::string_view cls = object.class_name;
  const MetaClass facts = names.of(store, object);
  // The object is the store's: its own values are read by its position.
  const std::size_t at = static_cast<std::size_t>(&object - store.objects().data());
  const std::string_view m = object_id_at(store, at);
  if (store.own_writer_set() && facts.limit_record) return R{};
  net::Properties props;
  const auto key = [](Meta n) { return kMetaNames[static_cast<std::size_t>(n)]; };
  const auto text = [&](Meta n) {
    if (auto v = property_text_at(store, at, names[n])) props[key(n)] = std::move(*v);
  };
  const auto reference = [&](Meta n) {
    if (auto v = reference_view_at(store, at, names[n])) props[key(n)] = *v;
  };
  const auto enumerated = [&](std::string_view name, std::string_view kind,
                              std::optional<std::string_view> v) {
    if (!v) return;
    const auto dot = v->rfind('.');
    props[name] =
        std::string(kind) + "." + std::string(dot == std::string_view::npos ? *v : v->substr(dot + 1));
  };
  const auto enumeration = [&](Meta n, std::string_view kind) {
    enumerated(kMetaNames[static_cast<std::size_t>(n)], kind,
               reference_view_at(store, at, names[n]));
  };
  const auto number = [&](Meta n) -> std::optional<TxError> {
    auto v = property_f64_at(store, at, names[n]);
    if (!v) return std::move(v).error();
    if (v.value()) props[key(n)] = core::num::plain(*v.value());
    return std::nullopt;
  };
  const auto boolean = [&](Meta n) -> std::optional<TxError> {
    auto v = property_bool_at(store, at, names[n]);
    if (!v) return std::move(v).error();
    if (v.value()) props[key(n)] = *v.value() ? "true" : "false";
    return std::nullopt;
  };
  // 1.
  switch (facts.shape) {
    case MetaShape::class_only:
      props["cgmes_class"] = cls;
      break;
    case MetaShape::transformer_end:
      props["cgmes_class"] = cls;
      reference(Meta::end_transformer);
      text(Meta::end_number);
      break;
    case MetaShape::series_compensator:
      props["cgmes_class"] = cls;
      for (Meta n : {Meta::r0, Meta::x0, Meta::varistor_current, Meta::varistor_voltage})
        if (auto e = number(n)) return std::move(*e);
      if (auto e = boolean(Meta::varistor_present)) return std::move(*e);
      break;
    case MetaShape::synchronous_machine:
      reference(Meta::generating_unit);
      enumeration(Meta::machine_type, "SynchronousMachineKind");
      enumeration(Meta::operating_mode, "SynchronousMachineOperatingMode");
      text(Meta::reference_priority);
      break;
    case MetaShape::other:
      break;
  }
  // 2.
  text(Meta::control_enabled);
  if (const auto control = reference_view_at(store, at, names[Meta::regulating_control])) {
    const std::string rc(*control);
    props[key(Meta::regulating_control)] = rc;
    for (std::string_view n : {"RegulatingControl.discrete", "RegulatingControl.enabled",
                               "RegulatingControl.targetDeadband", "RegulatingControl.targetValue"})
      if (auto v = property_text(store, rc, n)) props[n] = std::move(*v);
    enumerated("RegulatingControl.mode", "RegulatingControlModeKind",
               reference_view(store, rc, "RegulatingControl.mode"));
    enumerated("RegulatingControl.targetValueUnitMultiplier", "UnitMultiplier",
               reference_view(store, rc, "RegulatingControl.targetValueUnitMultiplier"));
  }
  // 3.
  if (facts.generating_unit) {
    props["cgmes_class"] = cls;
    text(Meta::description);
    text(Meta::initial_p);
    text(Meta::nominal_p);
    if (auto e = boolean(Meta::aggregate)) return std::move(*e);
    enumeration(Meta::control_source, "GeneratorControlSource");
  }
  // 4.
  if (const auto sv = stated_in_service(ctx, at, m))
    props["SvStatus.inService"] = *sv ? "true" : "false";
  // 5.
  if (facts.topological_node && sv_voltage_authority_differs(store, m))
    props["kelvane.cgmes.sv_voltage_authority_mismatch"] = "true";
  // 5a. A node the boundary set defines: a boundary point of the model.
  if (facts.node && object.defined_in_boundary)
    props["kelvane.cgmes.boundary_node"] = "true";
  // 6.
  auto id = ctx.identities.of(store, at, facts.component_type);
  if (!id) return std::move(id).error();
  net::ComponentMetadata meta{std::move(id).value(),
                              property_text_at(store, at, names[Meta::name]),
                              std::nullopt,
                              {},
                              {},
                              {},
                              false};
  if (const auto c = reference_at(store, at, names[Meta::container])) {
    auto cid = ctx.identities.of(
        store, *c,
        c->target ? names.of(store, store.objects()[*c->target]).component_type
                  : component_type_of_class(""));
    if (!cid) return std::move(cid).error();
    meta.equipment_container = std::move(cid).value();
  }
  if (auto short_name = property_text_at(store, at, names[Meta::short_name]))
    meta.aliases.push_back(net::ComponentAlias{std::move(*short_name), std::string("short_name")});
  meta.external_identifiers.push_back(net::ExternalIdentifier{std::string(m), std::string("CGMES")});
  meta.properties = std::move(props);
  auto fictitious = property_bool_at(store, at, names[Meta::fictitious]);
  if (!fictitious) return std::move(fictitious).error();
  meta.fictitious = fictitious.value().value_or(false);
  return R{std::move(meta)};
}

}  // namespace read

}  // namespace kelvane::tx::format::cgmes
