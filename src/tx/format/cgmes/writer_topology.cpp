// The detailed connectivity of a network as CGMES: the lookup view, the
// projection onto the written topology, containers, nodes, terminals and
// the switching equipment of the detail.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "core/diagnostic/codes.hpp"
#include "core/text/lists.hpp"
#include "core/uuid/uuid.hpp"
#include "tx/format/cgmes/classes.hpp"
#include "tx/format/cgmes/writer_emission.hpp"
#include "tx/network/dc_nodes.hpp"

namespace kelvane::tx::format::cgmes::write {

namespace codes = core::diagnostic::codes;

void Emission::drop(std::string message) {
  push(codes::EMIT_CGMES_RECORD_DROPPED, std::move(message));
}

namespace {

// Whether the tasks joined before a task written again took a node.
bool node_joined_before(const Emission& e, const std::string& id) {
  return e.joined_before && e.joined_before->nodes.contains(id);
}

}  // namespace

bool node_defined(Emission& e, const std::string& id) {
  if (e.emitted_connectivity_nodes.contains(id)) return true;
  if (!e.is_task()) return false;
  if (node_joined_before(e, id) || e.takings.nodes.contains(id)) return true;
  e.takings.node_list.push_back(id);
  return false;
}

bool take_node(Emission& e, const std::string& id) {
  if (!e.is_task()) return e.emitted_connectivity_nodes.insert(id);
  if (e.emitted_connectivity_nodes.contains(id) || node_joined_before(e, id) ||
      !e.takings.nodes.insert(id))
    return false;
  e.takings.node_list.push_back(id);
  return true;
}

bool take_control(Emission& e, const std::string& id) {
  if (!e.is_task()) return e.written_controls.insert(id).second;
  if (e.joined_before && e.joined_before->controls.count(id)) return false;
  return !e.written_controls.count(id) && e.takings.controls.insert(id).second;
}

namespace {

std::string bus_text(net::BusNumber n) {
  return std::to_string(n);
}

// Equipment with more terminals than this finds them through a keyed map.
constexpr std::size_t kScannedTerminals = 16;

std::string terminal_key(std::string_view type, std::string_view id, int number) {
  std::string k = pair_key(type, id);
  k.push_back('\0');
  k.append(std::to_string(number));
  return k;
}

std::optional<TxError> emit_failure(std::string message) {
  return TxError::emit("CGMES", std::move(message));
}

}  // namespace

const std::string& base_voltage_identity(Emission& e, double kv) {
  std::uint64_t bits;
  std::memcpy(&bits, &kv, sizeof bits);
  // A task writes one the shared state lacks into its own document.
  auto& written = e.is_task() ? e.takings.base_voltages : e.base_voltages;
  if (e.is_task()) {
    if (auto it = e.base_voltages.find(bits); it != e.base_voltages.end()) return it->second;
    if (const auto* before = e.joined_before) {
      auto it = before->base_voltages.find(bits);
      if (it != before->base_voltages.end()) return it->second;
    }
  }
  auto [it, fresh] = written.try_emplace(bits);
  if (fresh) {
    it->second = name_based_mrid("basevoltage", number_text(kv));
    open_named_object(e.eq, "BaseVoltage", it->second, number_text(kv) + " kV");
    float_property(e.eq, "BaseVoltage.nominalVoltage", kv);
    close_object(e.eq, "BaseVoltage");
  }
  return it->second;
}

std::string metadata_mrid(const net::ComponentMetadata* record, const CompId& component) {
  if (record) {
    for (const auto& x : record->external_identifiers) {
      if (cgmes_authority(x.authority) && core::uuid::is_uuid_text(x.value)) return x.value;
    }
  }
  return name_based_mrid(component.component_type(), text_of(component));
}

std::string mrid_by_metadata(Emission& e, const CompId& component) {
  if (e.connectivity) {
    if (const CompId* first = joined_node(*e.connectivity, component))
      return mrid_by_metadata(e, *first);
    auto it = e.connectivity->metadata_by_component.find(component);
    if (it != e.connectivity->metadata_by_component.end()) {
      return cached_identity(e, it->second.mrid,
                             [&] { return metadata_mrid(it->second.record, component); });
    }
    // Components without a record are named many times (containers, nodes):
    // their name-based identities are kept too.
    const auto& prepared = e.connectivity->derived_by_component;
    if (!prepared.empty()) {
      if (const auto* found = prepared.find(component)) return found->second;
    }
    auto& derived = e.connectivity->derived_mrids;
    std::string key = pair_key(component.component_type(), component.local_id());
    if (auto found = derived.find(std::string_view(key)); found != derived.end())
      return found->second;
    if (e.is_task()) return metadata_mrid(nullptr, component);
    return derived.emplace(std::move(key), metadata_mrid(nullptr, component)).first->second;
  }
  return metadata_mrid(nullptr, component);
}

ComponentFacts::ComponentFacts(Emission& e, const CompId& component)
    : e_(e),
      component_(component),
      entry_(e.connectivity ? e.connectivity->metadata_by_component.find(component) : nullptr) {}

std::string ComponentFacts::mrid() {
  if (!entry_ || joined_node(*e_.connectivity, component_)) return mrid_by_metadata(e_, component_);
  return cached_identity(e_, entry_->second.mrid,
                         [&] { return metadata_mrid(entry_->second.record, component_); });
}

std::string ComponentFacts::name() const {
  if (entry_ && entry_->second.record->name) return *entry_->second.record->name;
  return component_.local_id();
}

std::string detail_name(const Emission& e, const CompId& component) {
  if (e.connectivity) {
    auto it = e.connectivity->metadata_by_component.find(component);
    if (it != e.connectivity->metadata_by_component.end() && it->second.record->name)
      return *it->second.record->name;
  }
  return component.local_id();
}

const net::Terminal* terminal_record(const Emission& e, std::string_view type, std::string_view id,
                                     int number) {
  if (!e.connectivity) return nullptr;
  // A tie line's half stands on its boundary line's terminal; its end at
  // the boundary node has no record.
  if (!e.state.ties.halves.empty() && type == "branch" &&
      e.state.ties.halves.count(std::string(id)))
    return number == 1 ? terminal_record(e, "boundary_line", id, 1) : nullptr;
  const auto* list = e.connectivity->terminals_of.find(type, id);
  if (!list) return nullptr;
  if (list->second.size > kScannedTerminals) {
    auto it = e.connectivity->terminals_by_equipment.find(terminal_key(type, id, number));
    return it == e.connectivity->terminals_by_equipment.end() ? nullptr : it->second;
  }
  for (const net::Terminal* t : e.connectivity->terminals(list->second))
    if (t->terminal == number) return t;
  return nullptr;
}

bool is_omitted_field(const Emission& e, std::string_view type, std::string_view id,
                      std::string_view field) {
  if (!e.connectivity || e.connectivity->omitted_field_set.empty()) return false;
  std::string k = pair_key(type, id);
  k.push_back('\0');
  k.append(field);
  return e.connectivity->omitted_field_set.count(k) != 0;
}

const CompId* joined_node(const CgmesConnectivityView& v, const CompId& node) {
  if (!v.joined_nodes || node.component_type() != "connectivity_node") return nullptr;
  const auto* entry = v.connectivity_nodes_by_component.find(node);
  return entry ? entry->second.joined_to : nullptr;
}

// ------------------------------------------------------------------ the view

namespace {

// Nodes of one level and one calculated bus that internal connections join
// are one ConnectivityNode, the first of them in the detail's node list:
// pypowsybl builds buses from switches only, and its own export writes such
// nodes as one. A boundary node keeps its own.
void join_internally_connected_nodes(CgmesConnectivityView& v) {
  const auto& d = *v.detail;
  if (d.internal_connections.empty()) return;
  const auto nodes = v.connectivity_nodes_by_component.entries();
  // Union-find over the entries, the root of a group its first entry.
  std::vector<std::uint32_t> parent(nodes.size());
  for (std::uint32_t i = 0; i < parent.size(); ++i) parent[i] = i;
  auto root = [&](std::uint32_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  auto index = [&](const CompId& c) -> std::optional<std::uint32_t> {
    const auto* entry = v.connectivity_nodes_by_component.find(c);
    if (!entry) return std::nullopt;
    const auto* meta = v.metadata_by_component.find(c);
    if (meta && is_boundary_node(meta->second.record)) return std::nullopt;
    return static_cast<std::uint32_t>(entry - nodes.data());
  };
  for (const auto& c : d.internal_connections) {
    const auto a = index(c.node1), b = index(c.node2);
    if (!a || !b) continue;
    const auto &x = nodes[*a].second, &y = nodes[*b].second;
    if (x.calculated_bus != y.calculated_bus ||
        !(x.record->voltage_level == y.record->voltage_level))
      continue;
    const std::uint32_t ra = root(*a), rb = root(*b);
    if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
  }
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    const std::uint32_t r = root(i);
    if (r == i) continue;
    nodes[i].second.joined_to = nodes[r].key;
    v.joined_nodes = true;
  }
}

template <class Rows>
void register_rows(CgmesConnectivityView& v, const Rows& rows, std::string_view type,
                   std::string_view kind) {
  for (const auto& r : rows) {
    if (!r.uid) continue;
    const std::string uid(*r.uid);
    auto [it, fresh] = v.source_identities.try_emplace(pair_key(type, uid));
    if (!fresh) continue;
    it->second = uid_or_derived(kind, uid);
    if (!v.row_identities.insert(it->second).second) {
      it->second = name_based_mrid(kind, uid);
      v.row_identities.insert(it->second);
    }
  }
}

void identity_notes(Emission& e) {
  auto& v = *e.connectivity;
  for (const auto& m : v.detail->component_metadata) {
    const std::string comp = text_of(m.component);
    std::optional<std::string> short_name;
    for (const auto& a : m.aliases) {
      if (a.alias_type && *a.alias_type == "short_name") {
        if (!short_name) {
          short_name = a.value;
        } else {
          e.push(codes::EMIT_CGMES_FIELD_DROPPED,
                 "component `" + comp + "` has more than one CGMES short name; emitted `" +
                     *short_name + "` and omitted `" + a.value + "`");
        }
      }
    }
    for (const auto& a : m.aliases) {
      if (a.alias_type && *a.alias_type == "short_name") continue;
      e.push(codes::EMIT_CGMES_FIELD_DROPPED,
             "component `" + comp + "` alias `" + a.value + "` of type `" +
                 a.alias_type.value_or("unspecified") +
                 "` has no CGMES IdentifiedObject.shortName mapping");
    }
    for (const auto& x : m.external_identifiers) {
      if (cgmes_authority(x.authority)) {
        if (core::uuid::is_uuid_text(x.value)) continue;
        e.push(codes::EMIT_CGMES_VALUE_SUBSTITUTED,
               "component `" + comp + "` has non-UUID CGMES identifier `" + x.value +
                   "`; fresh CGMES uses a deterministic UUID");
      } else {
        e.push(codes::EMIT_CGMES_FIELD_DROPPED,
               "component `" + comp + "` external identifier `" + x.value + "` from authority `" +
                   x.authority.value_or("unspecified") + "` has no CGMES IdentifiedObject field");
      }
    }
    // A node joined to its group's first node names nothing of its own.
    if (joined_node(v, m.component)) continue;
    std::string mrid = mrid_by_metadata(e, m.component);
    // Only identities with something to write are kept: an object without
    // one writes the same as one with an empty entry, and most lookups then
    // end at the empty table. A later record of the same identity still
    // replaces an earlier one.
    if (!m.name && !short_name && !m.fictitious) {
      if (!e.identity_metadata.empty()) e.identity_metadata.erase(mrid);
      continue;
    }
    e.identity_metadata.insert_or_assign(std::move(mrid),
                                         CgmesIdentityAttributes{m.name, short_name, m.fictitious});
  }
}

}  // namespace

// Networks with this many detailed records build their indexes on threads.
constexpr std::size_t kThreadedViewFrom = 20000;

namespace {

// Calls fill(i) for every i below n, in slices of rows shared out over
// threads.
template <class Fill>
void in_slices(std::size_t n, std::size_t threads, Fill fill) {
  constexpr std::size_t kSlice = 4096;
  for_each_on_threads((n + kSlice - 1) / kSlice, threads, [&](std::size_t slice) {
    const std::size_t end = std::min(n, (slice + 1) * kSlice);
    for (std::size_t i = slice * kSlice; i < end; ++i) fill(i);
  });
}

// The identity of every component without a metadata record that the
// documents name, and of the view's containers and nodes, computed up front
// on threads and kept in the caches (the records' are filled already):
// tasks writing on threads only read them. Each is the one mrid_by_metadata
// gives.
void prepare_identities(Emission& e, std::size_t threads) {
  auto& v = *e.connectivity;
  const auto& d = *v.detail;
  // Components without a record, by the name-based identity of their text.
  std::vector<const CompId*> unrecorded;
  auto consider = [&](const CompId& c) {
    if (!v.metadata_by_component.find(c)) unrecorded.push_back(&c);
  };
  for (const auto& s : d.substations) consider(s.component);
  for (const auto& l : d.voltage_levels) consider(l.component);
  for (const auto& b : d.bus_breaker_buses) consider(b.component);
  for (const auto& n : d.connectivity_nodes) consider(n.component);
  std::vector<std::string> derived(unrecorded.size());
  in_slices(unrecorded.size(), threads,
            [&](std::size_t i) { derived[i] = metadata_mrid(nullptr, *unrecorded[i]); });
  v.derived_by_component.reserve(derived.size());
  for (std::size_t i = 0; i < derived.size(); ++i)
    v.derived_by_component.try_emplace(*unrecorded[i], std::move(derived[i]));
  auto identity = [&v](const CompId& c) -> const std::string& {
    if (const auto* m = v.metadata_by_component.find(c)) return *m->second.mrid;
    return v.derived_by_component.find(c)->second;
  };
  const auto levels = v.voltage_levels_by_component.entries();
  in_slices(levels.size(), threads,
            [&](std::size_t i) { levels[i].second.mrid = identity(*levels[i].key); });
  const auto nodes = v.connectivity_nodes_by_component.entries();
  in_slices(nodes.size(), threads, [&](std::size_t i) {
    const auto& node = nodes[i].second;
    nodes[i].second.mrid = identity(node.joined_to ? *node.joined_to : *nodes[i].key);
  });
  const auto buses = v.bus_breaker_buses_by_component.entries();
  in_slices(buses.size(), threads, [&](std::size_t i) {
    buses[i].second.mrid = identity(*buses[i].key);
    buses[i].second.node_mrid = name_based_mrid("connectivity_node", text_of(*buses[i].key));
  });
}

}  // namespace

namespace {

// What a CGMES DC model needs and a detail from IIDM's detailed DC model or
// a bus-branch CGMES set leaves out. A DC terminal on a DC topological node
// only stands on a DCNode made on that node: CGMES EQ names a terminal's
// DCNode. A DCNode and a converter sit in a DC equipment container: each
// converter without one gets the unit of a node at its DC terminals,
// else a unit made for it, which the nodes at its terminals without one
// join; a node no converter reaches gets a unit of its own. DC equipment
// without a rated DC voltage takes its first DC node's nominal voltage; a
// line-commutated converter without an operating mode rectifies when its
// active power target is positive, inverts when negative; a converter
// without its power at the point of common coupling draws its active power
// target and no reactive power. None when the detail states all of it.
std::optional<net::DetailedConnectivity> completed_dc_detail(const net::DetailedConnectivity& d,
                                                             DcCompletion& done) {
  auto lacks_unit = [](const auto& x) { return !x.dc_converter_unit; };
  auto lacks_rating = [](const auto& x) { return !x.rated_dc_voltage_kv; };
  auto lacks_power = [](const auto& c) {
    return !c.active_power_at_pcc_mw || !c.reactive_power_at_pcc_mvar;
  };
  auto any = [](const auto& rows, auto f) { return std::any_of(rows.begin(), rows.end(), f); };
  const bool needed =
      net::has_dc_terminal_on_topological_node_only(d) || any(d.dc_nodes, lacks_unit) ||
      any(d.voltage_source_converters, lacks_unit) ||
      any(d.line_commutated_converters, lacks_unit) ||
      any(d.voltage_source_converters, lacks_rating) ||
      any(d.line_commutated_converters, lacks_rating) || any(d.dc_switches, lacks_rating) ||
      any(d.dc_busbars, lacks_rating) || any(d.dc_series_devices, lacks_rating) ||
      any(d.line_commutated_converters, [](const auto& c) { return !c.operating_mode; }) ||
      any(d.voltage_source_converters, lacks_power) ||
      any(d.line_commutated_converters, lacks_power);
  if (!needed) return std::nullopt;
  net::DetailedConnectivity out = d;
  for (std::size_t i : net::add_dc_nodes_for_topological_nodes(out))
    done.nodes.add(text_of(*out.dc_nodes[i].dc_topological_node));
  CompMap<std::size_t> node_at;
  for (std::size_t i = 0; i < out.dc_nodes.size(); ++i)
    node_at.try_emplace(out.dc_nodes[i].component, i);
  auto make = [&](const CompId& owner) {
    const auto id = CompId::checked_owned("dc_converter_unit", text_of(owner) + "-unit");
    if (!id) return std::optional<CompId>();
    out.dc_converter_units.push_back(net::DcConverterUnit{*id, std::nullopt});
    done.units.add(text_of(owner));
    return std::optional<CompId>(*id);
  };
  auto node_of = [&](const net::DcTerminal* t) -> const net::DcNode* {
    if (!t || !t->dc_node) return nullptr;
    const auto* n = node_at.find(*t->dc_node);
    return n ? &out.dc_nodes[n->second] : nullptr;
  };
  auto rate = [&](auto& x, const net::DcTerminal* t1, const net::DcTerminal* t2) {
    if (x.rated_dc_voltage_kv) return;
    for (const net::DcTerminal* t : {t1, t2}) {
      const net::DcNode* n = node_of(t);
      if (n && n->nominal_voltage_kv && !x.rated_dc_voltage_kv) {
        x.rated_dc_voltage_kv = n->nominal_voltage_kv;
        done.ratings.add(text_of(x.component));
      }
    }
  };
  auto opt = [](const std::optional<net::DcTerminal>& t) { return t ? &*t : nullptr; };
  auto place = [&](auto& converters) {
    for (auto& c : converters) {
      rate(c, &c.dc_terminal1, &c.dc_terminal2);
      std::vector<std::size_t> nodes;
      for (const net::DcTerminal* t : {&c.dc_terminal1, &c.dc_terminal2})
        if (t->dc_node)
          if (const auto* n = node_at.find(*t->dc_node)) nodes.push_back(n->second);
      if (!c.dc_converter_unit) {
        for (std::size_t n : nodes)
          if (!c.dc_converter_unit && out.dc_nodes[n].dc_converter_unit)
            c.dc_converter_unit = out.dc_nodes[n].dc_converter_unit;
        if (!c.dc_converter_unit) c.dc_converter_unit = make(c.component);
      }
      for (std::size_t n : nodes)
        if (!out.dc_nodes[n].dc_converter_unit)
          out.dc_nodes[n].dc_converter_unit = c.dc_converter_unit;
    }
  };
  place(out.voltage_source_converters);
  place(out.line_commutated_converters);
  auto power = [&](auto& converters) {
    for (auto& c : converters) {
      if (!lacks_power(c)) continue;
      if (!c.active_power_at_pcc_mw)
        c.active_power_at_pcc_mw = c.target_active_power_mw.value_or(0.0);
      if (!c.reactive_power_at_pcc_mvar) c.reactive_power_at_pcc_mvar = 0.0;
      done.powers.add(text_of(c.component));
    }
  };
  power(out.voltage_source_converters);
  power(out.line_commutated_converters);
  for (auto& c : out.line_commutated_converters) {
    if (c.operating_mode || !c.target_active_power_mw || *c.target_active_power_mw == 0) continue;
    c.operating_mode = *c.target_active_power_mw > 0 ? net::LccOperatingMode::rectifier
                                                     : net::LccOperatingMode::inverter;
    done.modes.add(text_of(c.component));
  }
  for (auto& n : out.dc_nodes)
    if (!n.dc_converter_unit) n.dc_converter_unit = make(n.component);
  for (auto& x : out.dc_switches) rate(x, opt(x.dc_terminal1), opt(x.dc_terminal2));
  for (auto& x : out.dc_series_devices) rate(x, opt(x.dc_terminal1), opt(x.dc_terminal2));
  for (auto& x : out.dc_busbars) rate(x, opt(x.dc_terminal), nullptr);
  return out;
}

}  // namespace

void build_connectivity_view(Emission& e) {
  const auto& dc = e.network->detailed_connectivity;
  if (!dc) return;
  auto& v = e.connectivity.emplace();
  e.state.contained_detail = completed_dc_detail(**dc, e.state.dc_completion);
  const net::DetailedConnectivity& d =
      e.state.contained_detail ? *e.state.contained_detail : **dc;
  v.detail = &d;
  // The indexes below are independent of each other: each is built by one
  // task, which only reads the network and fills its own members, so the
  // tasks may run on threads of their own; each index is built in the same
  // order either way.
  // 1. Metadata.
  auto metadata = [&] {
    v.metadata_by_component.reserve(d.component_metadata.size());
    v.metadata_by_cgmes_identifier.reserve(d.component_metadata.size());
    for (const auto& m : d.component_metadata) {
      auto cls = m.properties.find("cgmes_class");
      auto owner = m.properties.find("PowerTransformerEnd.PowerTransformer");
      if (cls != m.properties.end() && cls->second == "PowerTransformerEnd" &&
          owner != m.properties.end()) {
        v.transformer_ends_by_transformer[owner->second.str()].push_back(&m);
      }
      v.metadata_by_component.try_emplace(m.component,
                                          CgmesConnectivityView::MetadataEntry{&m, {}});
      for (const auto& x : m.external_identifiers)
        if (cgmes_authority(x.authority)) v.metadata_by_cgmes_identifier.try_emplace(x.value, &m);
    }
  };
  // 2. Source identities of the table records.
  auto rows = [&] {
    // Branches first: an injection or a bus that shares a line's source
    // identity (a boundary line read as a line and its boundary injection)
    // takes the derived identity, the line keeps its own.
    register_rows(v, *e.network->branches, "branch", "branch");
    register_rows(v, *e.network->transformers_3w, "branch", "transformer_3w");
    register_rows(v, *e.network->switches, "switch", "switch");
    register_rows(v, *e.network->loads, "load", "load");
    register_rows(v, *e.network->generators, "generator", "generator");
    register_rows(v, *e.network->shunts, "shunt", "shunt");
    register_rows(v, *e.network->static_var_compensators, "static_var_compensator",
                  "static_var_compensator");
  };
  // 3. The other indexes: terminals, then the topology and the rest.
  auto terminals = [&] {
    v.terminals_of.reserve(d.terminals.size());
    for (const auto& t : d.terminals) ++v.terminals_of[t.equipment].size;
    std::uint32_t placed = 0;
    v.terminals_of.each([&](auto& entry) {
      entry.second.begin = placed;
      placed += entry.second.size;
    });
    v.terminal_list.resize(placed);
    for (const auto& t : d.terminals) {
      auto& range = v.terminals_of.find(t.equipment)->second;
      v.terminal_list[range.begin + range.filled++] = &t;
      if (range.size > kScannedTerminals)
        v.terminals_by_equipment.try_emplace(
            terminal_key(t.equipment.component_type(), t.equipment.local_id(), t.terminal), &t);
    }
  };
  auto topology = [&] {
    v.connectivity_nodes_by_component.reserve(d.connectivity_nodes.size());
    for (const auto& l : d.voltage_levels)
      v.voltage_levels_by_component.try_emplace(l.component, {&l, std::nullopt});
    for (const auto& s : d.substations) v.substation_set.insert(s.component);
    for (const auto& b : d.bus_breaker_buses) {
      v.bus_breaker_buses_by_component.try_emplace(b.component, {&b, false, {}, {}, false});
      if (b.calculated_bus) v.bus_breaker_bus_by_calculated_bus.try_emplace(*b.calculated_bus, &b);
    }
    for (const auto& n : d.connectivity_nodes) {
      v.connectivity_nodes_by_component.try_emplace(
          n.component, CgmesConnectivityView::NodeEntry{&n, n.calculated_bus, std::nullopt, false});
    }
    for (const auto& c : d.calculated_buses) {
      for (const auto& n : c.nodes) {
        auto it = v.connectivity_nodes_by_component.find(n);
        if (it != v.connectivity_nodes_by_component.end() && !it->second.calculated_bus)
          it->second.calculated_bus = c.calculated_bus;
      }
    }
    for (const auto& t : d.tap_changers) {
      // Three-winding transformers are named "branch" or "transformer_3w".
      if (t.transformer.component_type() != "branch" &&
          t.transformer.component_type() != "transformer_3w")
        continue;
      v.tap_changers_by_winding.try_emplace(tap_key(t.transformer.local_id(), t.winding, t.kind),
                                            &t);
      v.tap_changer_transformer_set.insert(t.transformer.local_id());
    }
    for (const auto& g : d.operational_limit_groups)
      v.limit_group_equipment_set.insert(g.equipment);
    v.reactive_limits_by_equipment.reserve(d.equipment_reactive_limits.size());
    for (const auto& r : d.equipment_reactive_limits) {
      auto [entry, fresh] = v.reactive_limits_by_equipment.try_emplace(r.equipment, {&r, false});
      if (!fresh) entry->second.repeated = true;
    }
    for (const auto& o : d.omitted_fields) {
      std::string k = pair_key(o.component.component_type(), o.component.local_id());
      k.push_back('\0');
      k.append(net::enum_text(o.field));
      v.omitted_field_set.insert(std::move(k));
    }
  };
  const bool large = d.component_metadata.size() + d.terminals.size() >= kThreadedViewFrom;
  const std::size_t threads = large ? worker_threads() : 1;
  for_each_on_threads(4, threads, [&](std::size_t task) {
    switch (task) {
      case 0:
        return metadata();
      case 1:
        return rows();
      case 2:
        return terminals();
      default:
        return topology();
    }
  });
  // Every record's identity is asked for below (identity notes), and tasks
  // writing on threads only read the identity caches: the identities of the
  // metadata entries are computed here in slices on threads.
  if (large || e.state.threads > 1) {
    const auto entries = v.metadata_by_component.entries();
    in_slices(entries.size(), large ? threads : e.state.threads, [&](std::size_t i) {
      entries[i].second.mrid = metadata_mrid(entries[i].second.record, *entries[i].key);
    });
  }
  join_internally_connected_nodes(v);
  if (e.state.threads > 1) prepare_identities(e, e.state.threads);
  // 6. A TopologicalNode keeps the identity of the bus-breaker bus standing for it; one
  // whose identity a table record holds takes an identity derived from the bus.
  for (const auto& [bus, bb] : v.bus_breaker_bus_by_calculated_bus) {
    e.bus_topological_nodes[bus] = mrid_by_metadata(e, bb->component);
  }
  for (auto& [bus, node] : e.bus_topological_nodes)
    if (v.row_identities.count(node)) node = name_based_mrid("bus", node);
  // 7. Identity metadata and its notes.
  identity_notes(e);
}

void distinct_topological_nodes(Emission& e) {
  // Taken first: the identities of the buses standing for a bus-breaker
  // bus, which its terminals name too, and those of the table records.
  IdentitySet taken;
  std::unordered_set<net::BusNumber> kept;
  if (e.connectivity) {
    for (const auto& entry : e.connectivity->bus_breaker_bus_by_calculated_bus) {
      auto it = e.bus_topological_nodes.find(entry.first);
      if (it == e.bus_topological_nodes.end()) continue;
      taken.insert(it->second);
      kept.insert(entry.first);
    }
  }
  const auto row_identity = [&](const std::string& id) {
    return e.connectivity && e.connectivity->row_identities.count(id) != 0;
  };
  // Then every other bus in table order: one whose identity is taken (a
  // bus numbered as another's identity reads, or the bus added for a
  // boundary line named as a bus's record) takes one derived from it.
  for (const auto& b : *e.network->buses) {
    if (kept.count(b.id)) continue;
    auto it = e.bus_topological_nodes.find(b.id);
    if (it == e.bus_topological_nodes.end()) continue;
    std::string& node = it->second;
    while (row_identity(node) || !taken.insert(node)) node = name_based_mrid("bus", node);
  }
}

// ------------------------------------------------------------ the projection

namespace {

bool is_line_container(const CompId& c) {
  return c.component_type() == "line";
}

// A calculated bus the balanced network holds, or none.
std::optional<net::BusNumber> known(const Emission& e, std::optional<net::BusNumber> bus) {
  if (bus && e.buses_by_number.count(*bus) && e.bus_topological_nodes.count(*bus)) return bus;
  return std::nullopt;
}

const CompId* bus_key(const net::Terminal& t) {
  if (t.connectable_bus) return &*t.connectable_bus;
  return t.bus ? &*t.bus : nullptr;
}

bool real_terminal(const net::Terminal& t) {
  return t.equipment.component_type() != "cgmes_object";
}

void add_line(CgmesTopologyProjection& p, const CompId& value) {
  if (p.line_container_set.insert(value)) p.line_containers.push_back(value);
}

const net::VoltageLevel* level_of(const Emission& e, const CompId& c) {
  auto it = e.connectivity->voltage_levels_by_component.find(c);
  return it == e.connectivity->voltage_levels_by_component.end() ? nullptr : it->second.record;
}

bool has_cgmes_identifier(const Emission& e, const CompId& c) {
  auto it = e.connectivity->metadata_by_component.find(c);
  if (it == e.connectivity->metadata_by_component.end()) return false;
  for (const auto& x : it->second.record->external_identifiers)
    if (cgmes_authority(x.authority)) return true;
  return false;
}

// The local text of a table row: its uid, else the place `place` gives
// (built only then).
template <class Place>
std::string row_local(const std::optional<std::string>& uid, Place place) {
  return uid ? *uid : place();
}
auto one_bus_place(net::BusNumber bus, std::size_t i) {
  return [=] { return bus_text(bus) + "-" + std::to_string(i); };
}
auto two_bus_place(net::BusNumber from, net::BusNumber to, std::size_t i) {
  return [=] { return bus_text(from) + "-" + bus_text(to) + "-" + std::to_string(i); };
}

using DcIsland = std::unordered_set<CompId, CompHash>;

bool dc_terminal_in_island(const DcIsland& island, const net::DcTerminal* t) {
  return t && ((t->dc_node && island.count(*t->dc_node)) ||
               (t->dc_topological_node && island.count(*t->dc_topological_node)));
}

bool add_dc_terminal_to_island(DcIsland& island, const net::DcTerminal* t) {
  if (!t) return false;
  bool added = false;
  if (t->dc_node) added |= island.insert(*t->dc_node).second;
  if (t->dc_topological_node) added |= island.insert(*t->dc_topological_node).second;
  return added;
}

template <class T>
const net::DcTerminal* dc_terminal_ptr(const T& t) {
  if constexpr (std::is_same_v<T, net::DcTerminal>) {
    return &t;
  } else {
    return t ? &*t : nullptr;
  }
}

// When the DC nodes of one terminal are in the island, those of the other
// join it; true when something was added.
bool grow_dc_island(DcIsland& island, const net::DcTerminal* a, const net::DcTerminal* b) {
  bool added = false;
  if (dc_terminal_in_island(island, a)) added |= add_dc_terminal_to_island(island, b);
  if (dc_terminal_in_island(island, b)) added |= add_dc_terminal_to_island(island, a);
  return added;
}

// Transformers whose bus-breaker bus is shared only with converters of a
// back-to-back DC island: PowSybl drops such an island and with it the
// transformer's connection.
void back_to_back_notes(Emission& e) {
  const auto& d = *e.connectivity->detail;
  DcIsland island;
  for (const auto& s : d.dc_series_devices) {
    add_dc_terminal_to_island(island, dc_terminal_ptr(s.dc_terminal1));
    add_dc_terminal_to_island(island, dc_terminal_ptr(s.dc_terminal2));
  }
  if (island.empty()) return;
  for (bool added = true; added;) {
    added = false;
    for (const auto& l : d.dc_lines)
      added |=
          grow_dc_island(island, dc_terminal_ptr(l.dc_terminal1), dc_terminal_ptr(l.dc_terminal2));
    for (const auto& s : d.dc_series_devices)
      added |=
          grow_dc_island(island, dc_terminal_ptr(s.dc_terminal1), dc_terminal_ptr(s.dc_terminal2));
    for (const auto& s : d.dc_switches)
      added |=
          grow_dc_island(island, dc_terminal_ptr(s.dc_terminal1), dc_terminal_ptr(s.dc_terminal2));
  }
  std::unordered_set<CompId, CompHash> converters;
  auto consider = [&](const auto& c) {
    if (dc_terminal_in_island(island, &c.dc_terminal1) ||
        dc_terminal_in_island(island, &c.dc_terminal2))
      converters.insert(c.component);
  };
  for (const auto& c : d.voltage_source_converters) consider(c);
  for (const auto& c : d.line_commutated_converters) consider(c);
  if (converters.empty()) return;
  std::unordered_map<CompId, std::vector<const net::Terminal*>, CompHash> by_bus;
  for (const auto& t : d.terminals)
    if (auto key = bus_key(t)) by_bus[*key].push_back(&t);
  for (const auto& t : d.terminals) {
    if (!real_terminal(t) || t.equipment.component_type() != "branch") continue;
    const auto* level = level_of(e, t.voltage_level);
    if (!level || level->topology_kind != net::TopologyKind::bus_breaker) continue;
    const std::string& id = t.equipment.local_id();
    bool transformer = is_power_transformer(e, id);
    for (const auto& b : *e.network->branches) {
      if (transformer) break;
      transformer = b.uid && *b.uid == id && (!(b.tap == 0) || !(b.shift == 0));
    }
    const auto key = bus_key(t);
    if (!transformer || !key) continue;
    std::vector<CompId> at_bus;
    bool only_converters = true;
    for (const auto* other : by_bus[*key]) {
      if (other->equipment == t.equipment) continue;
      if (converters.count(other->equipment)) {
        if (real_terminal(*other)) at_bus.push_back(other->equipment);
      } else if (real_terminal(*other)) {
        only_converters = false;
      }
    }
    if (!only_converters || at_bus.empty()) continue;
    std::sort(at_bus.begin(), at_bus.end());
    at_bus.erase(std::unique(at_bus.begin(), at_bus.end()), at_bus.end());
    std::string list;
    for (const auto& c : at_bus) list.append(list.empty() ? "" : ", ").append(text_of(c));
    e.drop("mixed topology projection preserves transformer `" + text_of(t.equipment) +
           "` terminal " + std::to_string(t.terminal) + " as connected at configured bus `" +
           text_of(*key) +
           "`, but its projected ConnectivityNode is shared only with converter(s) [" + list +
           "] in a DC island containing DCSeriesDevice; PowSybl 7.3.0 reports that source island "
           "as unsupported BACK_TO_BACK, drops the converter(s), and reloads this transformer "
           "terminal as disconnected; Kelvane retains the source connection");
  }
}

}  // namespace

namespace {

// 1. Flags: a model is mixed when it has levels of both topology kinds,
// detailed when it has any container or node, bus-branch when every level
// is bus-breaker. Returns the count of bus-breaker levels.
std::size_t projection_flags(Emission& e) {
  auto& p = e.projection;
  const auto& d = *e.connectivity->detail;
  std::size_t node_breaker = 0, bus_breaker = 0;
  for (const auto& l : d.voltage_levels)
    (l.topology_kind == net::TopologyKind::node_breaker ? node_breaker : bus_breaker) += 1;
  // A boundary node is a ConnectivityNode (pypowsybl finds boundary points
  // on those only): a bus-breaker model with one is promoted as a mixed one.
  const bool boundary = bus_breaker > 0 && node_breaker == 0 &&
                        (std::any_of(d.connectivity_nodes.begin(), d.connectivity_nodes.end(),
                                     [&](const net::ConnectivityNode& n) {
                                       const auto* m = e.connectivity->metadata_by_component.find(
                                           n.component);
                                       return m && is_boundary_node(m->second.record);
                                     }) ||
                         std::any_of(d.boundary_lines.begin(), d.boundary_lines.end(),
                                     [](const net::BoundaryLine& b) {
                                       return b.calculation_load && !b.calculation_generator;
                                     }) ||
                         !e.state.ties.ties.empty());
  p.mixed_topology = (node_breaker > 0 && bus_breaker > 0) || boundary;
  p.detailed_topology = !d.substations.empty() || !d.voltage_levels.empty() ||
                        !d.connectivity_nodes.empty() || !d.bus_breaker_buses.empty();
  p.bus_branch = bus_breaker > 0 && node_breaker == 0 && !boundary;
  return bus_breaker;
}

// 5. Promoted buses: in a mixed model the bus-breaker ones, else the buses
// of node-breaker terminals that name no node.
void scan_promoted_buses(Emission& e) {
  auto& p = e.projection;
  for (const auto& t : e.connectivity->detail->terminals) {
    if (!real_terminal(t)) continue;
    auto key = bus_key(t);
    if (!key) continue;
    const auto* level = level_of(e, t.voltage_level);
    bool add;
    if (p.mixed_topology) {
      add = (level && level->topology_kind == net::TopologyKind::bus_breaker) || !t.node;
    } else {
      add = level && level->topology_kind == net::TopologyKind::node_breaker && !t.node;
    }
    if (add) p.promoted_buses.insert(*key);
  }
}

// 6. The nodes and buses the detail's terminals, switches, busbar sections
// and calculated buses refer to.
void scan_referenced(const net::DetailedConnectivity& d, CompSet& referenced_nodes,
                     CompSet& referenced_buses) {
  for (const auto& t : d.terminals) {
    if (!real_terminal(t)) continue;
    if (t.node) referenced_nodes.insert(*t.node);
    if (t.bus) referenced_buses.insert(*t.bus);
    if (t.connectable_bus) referenced_buses.insert(*t.connectable_bus);
  }
  for (const auto& s : d.switches) {
    for (const auto* ep : {&s.endpoint1, &s.endpoint2})
      if (ep->kind == net::TopologyEndpointKind::node) referenced_nodes.insert(ep->component);
  }
  for (const auto& b : d.busbar_sections) referenced_nodes.insert(b.node);
  for (const auto& c : d.calculated_buses)
    for (const auto& n : c.nodes) referenced_nodes.insert(n);
}

// 11. Buses with an equipment terminal that has no detailed record (used
// only for a detailed topology).
void scan_unrecorded(Emission& e, std::unordered_set<net::BusNumber>& marked) {
  const auto& d = *e.connectivity->detail;
  auto check = [&](std::string_view type, const std::string& key, int n, net::BusNumber bus) {
    if (!terminal_record(e, type, key, n)) marked.insert(bus);
  };
  const auto& net = e.network;
  auto check_one_bus = [&](std::string_view type, const auto& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& r = rows[i];
      check(type, row_local(r.uid, one_bus_place(r.bus, i)), 1, r.bus);
    }
  };
  check_one_bus("load", *net->loads);
  check_one_bus("generator", *net->generators);
  check_one_bus("shunt", *net->shunts);
  check_one_bus("static_var_compensator", *net->static_var_compensators);
  if (d.switches.empty()) {
    for (std::size_t i = 0; i < net->switches->size(); ++i) {
      const auto& r = (*net->switches)[i];
      const std::string k = row_local(r.uid, two_bus_place(r.from, r.to, i));
      check("switch", k, 1, r.from);
      check("switch", k, 2, r.to);
    }
  }
  for (std::size_t i = 0; i < net->branches->size(); ++i) {
    const auto& r = (*net->branches)[i];
    const std::string k = row_local(r.uid, two_bus_place(r.from, r.to, i));
    check("branch", k, 1, r.from);
    check("branch", k, 2, r.to);
  }
  for (std::size_t i = 0; i < net->transformers_3w->size(); ++i) {
    const auto& r = (*net->transformers_3w)[i];
    const std::string k = r.uid ? std::string(*r.uid) : "transformer3w-" + std::to_string(i);
    for (int w = 0; w < 3; ++w) {
      if (!terminal_record(e, "transformer_3w", k, w + 1))
        check("branch", k, w + 1, r.windings[w].bus);
    }
  }
  // The converters of DC links written outside the detailed DC model.
  for (const auto& end : link_converter_ends(e)) check("hvdc_converter", end.local, 1, end.bus);
}

// A source node that nothing written stands on, left out.
void drop_unconnected(Emission& e, std::string_view cls, const CompId& node,
                      const CompId& container) {
  e.drop("source CGMES " + std::string(cls) + " `" + text_of(node) +
         "` in ConnectivityNodeContainer `" + text_of(container) +
         "` is not connected to a calculated bus or retained equipment and was omitted from "
         "fresh CGMES emission; no VoltageLevel or BaseVoltage was generated for that "
         "container");
}

// 7. Connectivity nodes; a bus-branch model writes none.
void project_connectivity_nodes(Emission& e, const CompSet& referenced_nodes) {
  auto& p = e.projection;
  const auto& v = *e.connectivity;
  const auto& d = *v.detail;
  CountedIds unwritten;
  for (const auto& n : d.connectivity_nodes) {
    const auto* level = level_of(e, n.voltage_level);
    if (p.bus_branch && !(level && level->topology_kind == net::TopologyKind::bus_breaker)) {
      unwritten.add(text_of(n.component));
      continue;
    }
    if (level && level->topology_kind == net::TopologyKind::bus_breaker) {
      if (!p.mixed_topology && has_cgmes_identifier(e, n.component)) {
        e.drop("source CGMES ConnectivityNode `" + text_of(n.component) +
               "` belongs to typed bus breaker VoltageLevel `" + text_of(n.voltage_level) +
               "` and was omitted from fresh emission so the voltage level remains bus breaker");
      }
      continue;
    }
    auto entry = v.connectivity_nodes_by_component.find(n.component);
    const bool has_bus = entry != v.connectivity_nodes_by_component.end() &&
                         entry->second.calculated_bus.has_value();
    if (has_bus || referenced_nodes.count(n.component)) {
      p.projected_connectivity_nodes.push_back(&n);
      if (is_line_container(n.voltage_level)) add_line(p, n.voltage_level);
      const auto* meta = v.metadata_by_component.find(n.component);
      if (meta && is_boundary_node(meta->second.record)) {
        p.boundary_nodes.push_back(&n);
        if (has_bus) {
          p.boundary_buses.insert(*entry->second.calculated_bus);
          p.boundary_node_ids.try_emplace(*entry->second.calculated_bus,
                                          mrid_by_metadata(e, n.component));
        }
      }
    } else {
      drop_unconnected(e, "ConnectivityNode", n.component, n.voltage_level);
    }
  }
  if (auto text = unwritten.note(
          " source ConnectivityNode(s) outside the bus breaker VoltageLevels were omitted from "
          "fresh CGMES emission: every VoltageLevel is bus breaker, so their terminals state "
          "their TopologicalNode only"))
    e.drop(std::move(*text));
}

// 8. Bus-breaker buses: those a calculated bus or the detail names.
void project_bus_breaker_buses(Emission& e, const CompSet& referenced_buses) {
  auto& p = e.projection;
  const auto& d = *e.connectivity->detail;
  for (const auto& b : d.bus_breaker_buses) {
    if (b.calculated_bus || referenced_buses.count(b.component)) {
      p.projected_bus_breaker_buses.push_back(&b);
      // The first entry of a component stands for it, as in every lookup.
      if (auto* entry = e.connectivity->bus_breaker_buses_by_component.find(b.component);
          entry && entry->second.record == &b)
        entry->second.projected = true;
      const auto* level = level_of(e, b.voltage_level);
      if (p.mixed_topology && level && level->topology_kind == net::TopologyKind::bus_breaker)
        p.promoted_buses.insert(b.component);
      if (is_line_container(b.voltage_level)) add_line(p, b.voltage_level);
    } else {
      drop_unconnected(e, "TopologicalNode", b.component, b.voltage_level);
    }
  }
}

// 9. Calculated buses, each once: those of the projected bus-breaker buses,
// the detail's, those of projected connectivity nodes and voltage levels.
std::unordered_set<net::BusNumber> project_calculated_buses(Emission& e) {
  auto& p = e.projection;
  const auto& v = *e.connectivity;
  const auto& d = *v.detail;
  std::unordered_set<net::BusNumber> covered;
  for (const auto* b : p.projected_bus_breaker_buses)
    if (b->calculated_bus) covered.insert(*b->calculated_bus);
  auto cover = [&](net::BusNumber n, const CompId& container, std::optional<double> kv,
                   std::optional<double> angle) {
    if (!covered.insert(n).second) return;
    p.projected_calculated_buses.push_back({n, container, kv, angle});
  };
  for (const auto& c : d.calculated_buses)
    cover(c.calculated_bus, c.voltage_level, c.voltage_kv, c.angle_degrees);
  // A bus the detail lists no calculated bus for (those of a node-breaker
  // PSS/E case) has its solved voltage on the bus table; the flat 1 pu at 0
  // degrees that a reader gives a bus whose source states none is no solved
  // state and is not written.
  auto cover_bus = [&](net::BusNumber n, const CompId& container) {
    auto it = e.buses_by_number.find(n);
    const net::Bus* bus = it == e.buses_by_number.end() ? nullptr : it->second;
    if (!bus || (bus->vm == 1.0 && bus->va == 0.0))
      return cover(n, container, std::nullopt, std::nullopt);
    cover(n, container, bus->vm * bus->base_kv, bus->va);
  };
  for (const auto* n : p.projected_connectivity_nodes) {
    auto entry = v.connectivity_nodes_by_component.find(n->component);
    if (entry != v.connectivity_nodes_by_component.end() && entry->second.calculated_bus)
      cover_bus(*entry->second.calculated_bus, n->voltage_level);
  }
  for (const auto& l : d.voltage_levels)
    for (auto n : l.buses) cover_bus(n, l.component);
  return covered;
}

// 10. Balanced buses the detail does not represent, the containers of the
// nodes generated for buses, and the buses that get one.
void project_generated_nodes(Emission& e, const std::unordered_set<net::BusNumber>& covered,
                             const std::unordered_set<net::BusNumber>& marked) {
  auto& p = e.projection;
  const auto& v = *e.connectivity;
  const auto& d = *v.detail;
  for (const auto& b : *e.network->buses) {
    if (!covered.count(b.id)) {
      p.fallback_buses.push_back(b.id);
      p.fallback_set.insert(b.id);
    }
  }
  // The containers of generated nodes: the bus-breaker bus of a bus, else
  // the first calculated bus, connectivity node or voltage level naming it.
  for (const auto& [bus, bb] : v.bus_breaker_bus_by_calculated_bus)
    p.bus_containers.try_emplace(bus, bb->voltage_level);
  for (const auto& c : d.calculated_buses)
    p.bus_containers.try_emplace(c.calculated_bus, c.voltage_level);
  for (const auto& c : d.connectivity_nodes) {
    auto it = v.connectivity_nodes_by_component.find(c.component);
    if (it != v.connectivity_nodes_by_component.end() && it->second.record == &c &&
        it->second.calculated_bus)
      p.bus_containers.try_emplace(*it->second.calculated_bus, c.voltage_level);
  }
  for (const auto& l : d.voltage_levels)
    for (auto n : l.buses) p.bus_containers.try_emplace(n, l.component);
  // A terminal without a record at a bus of node-breaker nodes stands on the
  // first of them: a node of its own, joined to no switch, would be a bus of
  // its own (or none, the terminal then disconnected) to a reader that builds
  // buses from the switches.
  if (!marked.empty()) {
    for (const auto* n : p.projected_connectivity_nodes) {
      const auto* level = level_of(e, n->voltage_level);
      if (!level || level->topology_kind != net::TopologyKind::node_breaker) continue;
      const auto* entry = v.connectivity_nodes_by_component.find(n->component);
      if (entry && entry->second.calculated_bus)
        p.bus_nodes.try_emplace(*entry->second.calculated_bus, n);
    }
  }
  if (p.bus_branch) return;
  for (const auto& b : *e.network->buses)
    if (marked.count(b.id) || p.fallback_set.count(b.id)) p.generated_node_buses.push_back(b.id);
}

// 12. An unpaired boundary line ends at a bus of its own holding its
// injection: written as a boundary node (pypowsybl reads the line as the
// boundary line) where the detail has no node for that bus. One with
// generation stays a line to a bus with its load and generator.
std::string bus_connectivity_node(Emission& e, net::BusNumber n);
void project_boundary_line_buses(Emission& e) {
  auto& p = e.projection;
  for (const auto& b : e.connectivity->detail->boundary_lines)
    if (b.calculation_load && !b.calculation_generator)
      p.boundary_injections.insert(std::string(b.calculation_load->local_id()));
  if (p.boundary_injections.empty()) return;
  for (const auto& l : *e.network->loads) {
    if (!l.uid || !p.boundary_injections.count(std::string(*l.uid)) ||
        !p.fallback_set.count(l.bus) || !p.boundary_buses.insert(l.bus).second)
      continue;
    p.boundary_line_buses.push_back(l.bus);
    p.boundary_node_ids.try_emplace(l.bus, bus_connectivity_node(e, l.bus));
  }
}

// The boundary nodes of the tie lines written as their halves, and the
// injections there holding the halves' set points.
void project_tie_line_points(Emission& e) {
  auto& p = e.projection;
  for (const auto& [id, injection] : e.state.ties.injections) p.boundary_injections.insert(id);
  for (const auto& t : e.state.ties.ties) {
    if (!p.fallback_set.count(t.point) || !p.boundary_buses.insert(t.point).second) continue;
    p.boundary_line_buses.push_back(t.point);
    p.boundary_node_ids.try_emplace(t.point, bus_connectivity_node(e, t.point));
  }
  // The nodes where tie line halves meeting at a bus have their set points.
  if (e.state.ties.node_set_points.empty()) return;
  for (const auto& l : *e.network->loads) {
    if (!l.uid || !e.state.ties.injections.count(*l.uid) || !p.fallback_set.count(l.bus) ||
        !p.boundary_buses.insert(l.bus).second)
      continue;
    p.boundary_line_buses.push_back(l.bus);
    p.boundary_node_ids.try_emplace(l.bus, bus_connectivity_node(e, l.bus));
  }
}

// A network without detail states its X-nodes as buses of a cross-border
// area: one that only lines and loads join is a boundary node, each line to
// it a boundary line with the loads there as its injection.
void project_cross_border_buses(Emission& e) {
  const auto& n = *e.network.operator->();
  std::unordered_set<std::uint64_t> areas;
  for (const auto& a : *n.areas)
    if (a.area_type && *a.area_type == "CrossBorder") areas.insert(a.number);
  if (areas.empty()) return;
  std::unordered_set<net::BusNumber> lines, other;
  for (const auto& b : *n.buses)
    if (!areas.count(b.area)) other.insert(b.id);
  for (const auto& b : *n.branches) {
    const bool line = (b.tap == 0 || b.tap == 1.0) && b.shift == 0 && !b.control;
    for (net::BusNumber at : {b.from, b.to}) (line ? lines : other).insert(at);
  }
  const auto exclude = [&](const auto& rows) {
    for (const auto& r : rows) other.insert(r.bus);
  };
  exclude(*n.generators);
  exclude(*n.shunts);
  exclude(*n.static_var_compensators);
  exclude(*n.storage);
  for (const auto& t : *n.transformers_3w)
    for (const auto& w : t.windings) other.insert(w.bus);
  for (const auto& h : *n.hvdc) other.insert(h.from), other.insert(h.to);
  for (const auto& s : *n.switches) other.insert(s.from), other.insert(s.to);
  auto& p = e.projection;
  for (const auto& b : *n.buses) {
    if (!lines.count(b.id) || other.count(b.id)) continue;
    p.boundary_buses.insert(b.id);
    p.boundary_line_buses.push_back(b.id);
  }
  if (p.boundary_buses.empty()) return;
  for (std::size_t i = 0; i < n.loads->size(); ++i) {
    const auto& l = (*n.loads)[i];
    if (p.boundary_buses.count(l.bus))
      p.boundary_injections.insert(l.uid ? std::string(*l.uid) : one_bus_key(l.bus, i));
  }
}

}  // namespace

void build_projection(Emission& e) {
  auto& p = e.projection;
  if (!e.connectivity) return project_cross_border_buses(e);
  const auto& d = *e.connectivity->detail;
  const std::size_t bus_breaker = projection_flags(e);
  // 2. Mixed models promote their bus-breaker levels.
  if (p.mixed_topology) {
    e.push(codes::EMIT_CGMES_VALUE_SUBSTITUTED,
           "source detailed connectivity contains both node breaker and bus breaker "
           "VoltageLevels; fresh CGMES emission promotes " +
               std::to_string(bus_breaker) +
               " bus breaker VoltageLevel(s) to node breaker connectivity by adding one "
               "ConnectivityNode per TopologicalNode because PowSybl imports one topology mode "
               "per CGMES profile set; Kelvane's typed voltage level topology is unchanged");
  }
  // 3. Transformers next to a back-to-back DC island.
  if (p.mixed_topology) back_to_back_notes(e);
  // 4. Line containers named by equipment.
  for (const auto& m : d.component_metadata)
    if (m.equipment_container && is_line_container(*m.equipment_container))
      add_line(p, *m.equipment_container);
  // Steps 5 and 6, and the scan of step 11, only read the view and each
  // fill sets of their own: tasks, on threads for large networks.
  CompSet referenced_nodes, referenced_buses;
  std::unordered_set<net::BusNumber> marked;
  const std::size_t threads = d.terminals.size() >= kThreadedViewFrom ? worker_threads() : 1;
  for_each_on_threads(p.detailed_topology ? 3 : 2, threads, [&](std::size_t task) {
    if (task == 0) return scan_promoted_buses(e);
    if (task == 1) return scan_referenced(d, referenced_nodes, referenced_buses);
    scan_unrecorded(e, marked);
  });
  project_connectivity_nodes(e, referenced_nodes);
  project_bus_breaker_buses(e, referenced_buses);
  const std::unordered_set<net::BusNumber> covered = project_calculated_buses(e);
  if (!p.detailed_topology) return;
  project_generated_nodes(e, covered, marked);
  project_boundary_line_buses(e);
  project_tie_line_points(e);
}

// -------------------------------------------------------------- containers

namespace {

std::optional<TxError> check_node_container(Emission& e, const CompId& container,
                                            std::optional<net::BusNumber> bus,
                                            std::string_view kind, const CompId& node) {
  if (level_of(e, container)) return std::nullopt;
  if (is_line_container(container) && kind == "ConnectivityNode") return std::nullopt;
  const std::string head = "source ConnectivityNodeContainer `" + text_of(container) + "` ";
  const std::string subject = std::string(kind) + " `" + text_of(node) + "`";
  if (!bus)
    return emit_failure(head + "for " + subject +
                        " has no calculated bus from which to preserve its required voltage base");
  auto it = e.buses_by_number.find(*bus);
  if (it == e.buses_by_number.end())
    return emit_failure(head + "for " + subject + " references unknown calculated bus " +
                        bus_text(*bus));
  const double kv = it->second->base_kv;
  if (!(kv > 0 && std::isfinite(kv)))
    return emit_failure(head + "for " + subject + " has calculated bus " + bus_text(*bus) +
                        " with nonpositive or nonfinite base_kv " + number_text(kv));
  if (is_line_container(container)) return std::nullopt;
  auto [at, fresh] =
      e.retained_container_index.try_emplace(container, e.retained_container_bases.size());
  if (fresh) {
    e.retained_container_bases.emplace_back(container, kv);
    return std::nullopt;
  }
  const double recorded = e.retained_container_bases[at->second].second;
  if (recorded == kv) return std::nullopt;
  return emit_failure(head + "gives " + subject + " voltage base " + number_text(kv) +
                      " kV, inconsistent with its other retained topology at " +
                      number_text(recorded) + " kV");
}

}  // namespace

std::optional<TxError> check_node_containers(Emission& e) {
  if (!e.connectivity) return std::nullopt;
  const auto& p = e.projection;
  for (const auto* b : p.projected_bus_breaker_buses)
    if (auto err = check_node_container(e, b->voltage_level, b->calculated_bus, "TopologicalNode",
                                        b->component))
      return err;
  for (const auto* n : p.projected_connectivity_nodes) {
    auto entry = e.connectivity->connectivity_nodes_by_component.find(n->component);
    if (auto err = check_node_container(e, n->voltage_level, entry->second.calculated_bus,
                                        "ConnectivityNode", n->component))
      return err;
  }
  for (const auto& c : p.projected_calculated_buses) {
    auto id = CompId::checked("calculated_bus", bus_text(c.bus));
    if (auto err = check_node_container(e, c.container, c.bus, "TopologicalNode", *id)) return err;
  }
  return std::nullopt;
}

std::string node_container_mrid(Emission& e, const CompId& container) {
  if (e.connectivity) {
    if (auto* level = e.connectivity->voltage_levels_by_component.find(container)) {
      return cached_identity(e, level->second.mrid, [&] { return mrid_by_metadata(e, container); });
    }
  }
  if (is_line_container(container)) return mrid_by_metadata(e, container);
  return name_based_mrid("voltagelevel",
                         "generated-for-connectivity-node-container:" + text_of(container));
}

namespace {

// The container a generated node of bus n stands in.
std::string bus_container(Emission& e, net::BusNumber n) {
  if (!e.connectivity || !e.projection.detailed_topology)
    return name_based_mrid("voltagelevel", bus_text(n));
  auto it = e.projection.bus_containers.find(n);
  if (it != e.projection.bus_containers.end()) return node_container_mrid(e, it->second);
  return name_based_mrid("voltagelevel", bus_text(n));
}

}  // namespace

// Whether the documents define the container of a node.
bool node_container_written(const Emission& e, const CompId& c) {
  if (!e.projection.detailed_topology) return false;
  if (level_of(e, c)) return true;
  if (e.projection.line_container_set.count(c)) return true;
  return e.retained_container_index.count(c) != 0;
}

std::string default_equipment_container(Emission& e, net::BusNumber bus,
                                        const net::Terminal* record) {
  if (record && e.connectivity && node_container_written(e, record->voltage_level))
    return node_container_mrid(e, record->voltage_level);
  return bus_container(e, bus);
}

std::optional<std::string> resolve_equipment_container(Emission& e, std::string_view type,
                                                       std::string_view id,
                                                       const std::optional<std::string>& dflt) {
  if (!e.connectivity) return std::nullopt;
  // Only valid ids are stored, so the parts are looked up as they are.
  const auto* it = e.connectivity->metadata_by_component.find(type, id);
  if (!it || !it->second.record->equipment_container) return std::nullopt;
  const CompId* c = it->key;
  const CompId& container = *it->second.record->equipment_container;
  if (container.component_type() == "cgmes_object") {
    if (dflt) {
      e.push(codes::EMIT_CGMES_VALUE_SUBSTITUTED,
             "component `" + text_of(*c) + "` references source EquipmentContainer `" +
                 text_of(container) +
                 "`, whose CGMES class has no typed fresh-emission mapping; fresh CGMES uses the "
                 "equipment terminal's VoltageLevel instead");
      return dflt;
    }
    e.push(codes::EMIT_CGMES_FIELD_DROPPED,
           "component `" + text_of(*c) + "` references source EquipmentContainer `" +
               text_of(container) +
               "`, whose CGMES class has no typed fresh-emission mapping; the "
               "EquipmentContainer reference was omitted");
    return std::nullopt;
  }
  // Only a container the documents define can be referred to.
  const auto& p = e.projection;
  const bool written = (level_of(e, container) && p.detailed_topology) ||
                       (is_line_container(container) && p.line_container_set.count(container)) ||
                       (e.connectivity->substation_set.count(container) && p.detailed_topology);
  if (!written) return std::nullopt;
  return mrid_by_metadata(e, container);
}

namespace {

const std::string& registered_base_voltage(Emission& e, double kv) {
  return base_voltage_identity(e, kv);
}

}  // namespace

std::vector<Section> detailed_container_sections(Emission& e) {
  const auto& d = *e.connectivity->detail;
  const auto& p = e.projection;
  bool needed = false, undeclared = false;
  for (const auto& l : d.voltage_levels) {
    if (!l.substation || !e.connectivity->substation_set.count(*l.substation)) {
      needed = undeclared = true;
      break;
    }
  }
  if (!needed) needed = !e.retained_container_bases.empty() || !p.fallback_buses.empty();
  std::vector<Section> sections;
  sections.push_back(each_of(d.substations, [](Emission& e, const net::Substation& s) {
    open_named_object(e.eq, "Substation", mrid_by_metadata(e, s.component),
                      detail_name(e, s.component));
    reference_property(e.eq, "Substation.Region", e.sub_region);
    close_object(e.eq, "Substation");
    if (s.country || s.operator_ || !s.geographical_tags.empty()) {
      e.push(codes::EMIT_CGMES_FIELD_DROPPED,
             "substation `" + s.component.local_id() +
                 "`: country, operator, and geographical tags are not emitted by the CGMES core "
                 "equipment profile");
    }
  }));
  if (needed) {
    sections.push_back(one_step([undeclared](Emission& e) {
      open_named_object(e.eq, "Substation", e.default_substation, "Kelvane");
      reference_property(e.eq, "Substation.Region", e.sub_region);
      close_object(e.eq, "Substation");
      if (undeclared) {
        e.push(codes::EMIT_CGMES_VALUE_DEFAULTED,
               "voltage levels without a declared substation were placed in the Kelvane "
               "substation");
      }
    }));
  }
  sections.push_back(each_of(d.voltage_levels, [](Emission& e, const net::VoltageLevel& l) {
    open_named_object(e.eq, "VoltageLevel", mrid_by_metadata(e, l.component),
                      detail_name(e, l.component));
    const bool declared = l.substation && e.connectivity->substation_set.count(*l.substation);
    reference_property(e.eq, "VoltageLevel.Substation",
                       declared ? mrid_by_metadata(e, *l.substation) : e.default_substation);
    reference_property(e.eq, "VoltageLevel.BaseVoltage", registered_base_voltage(e, l.nominal_kv));
    const std::string subject = "VoltageLevel " + text_of(l.component);
    auto limit = [&](std::string_view property, const std::optional<double>& value) {
      if (!value) return;
      if (std::isfinite(*value)) {
        float_property(e.eq, property, *value);
      } else {
        e.push(codes::EMIT_CGMES_NOT_A_NUMBER,
               subject + ": " + std::string(property) + " is " + number_text(*value) +
                   ", which CGMES cannot state; the value was left out");
      }
    };
    limit("VoltageLevel.lowVoltageLimit", l.low_voltage_limit_kv);
    limit("VoltageLevel.highVoltageLimit", l.high_voltage_limit_kv);
    close_object(e.eq, "VoltageLevel");
  }));
  sections.push_back(
      each_of(e.retained_container_bases, [](Emission& e, const std::pair<CompId, double>& r) {
        const auto& [container, kv] = r;
        const std::string text = text_of(container);
        open_named_object(
            e.eq, "VoltageLevel",
            name_based_mrid("voltagelevel", "generated-for-connectivity-node-container:" + text),
            "Generated voltage level for " + text);
        reference_property(e.eq, "VoltageLevel.Substation", e.default_substation);
        reference_property(e.eq, "VoltageLevel.BaseVoltage", registered_base_voltage(e, kv));
        close_object(e.eq, "VoltageLevel");
      }));
  sections.push_back(each_of(p.fallback_buses, [](Emission& e, net::BusNumber n) {
    const auto* bus = e.buses_by_number.at(n);
    open_named_object(e.eq, "VoltageLevel", name_based_mrid("voltagelevel", bus_text(n)),
                      "VL" + bus_text(n));
    reference_property(e.eq, "VoltageLevel.Substation", e.default_substation);
    reference_property(e.eq, "VoltageLevel.BaseVoltage", registered_base_voltage(e, bus->base_kv));
    // The bus's voltage limits, as a level of a network without detail
    // states them; a reading bounds the level's bus by them.
    if (bus->base_kv > 0) {
      const std::string subject = "bus " + bus_text(n);
      checked_float(e, e.eq, subject, "VoltageLevel.lowVoltageLimit", bus->vmin * bus->base_kv);
      checked_float(e, e.eq, subject, "VoltageLevel.highVoltageLimit", bus->vmax * bus->base_kv);
    }
    close_object(e.eq, "VoltageLevel");
    if (e.state.ties.injection_points.count(n)) return;
    e.push(codes::EMIT_CGMES_VALUE_DEFAULTED,
           "balanced bus " + bus_text(n) +
               " is absent from detailed connectivity; fresh CGMES emitted its TopologicalNode "
               "and a generated VoltageLevel and ConnectivityNode");
  }));
  sections.push_back(each_of(p.line_containers, [](Emission& e, const CompId& line) {
    open_named_object(e.eq, "Line", mrid_by_metadata(e, line), detail_name(e, line));
    reference_property(e.eq, "Line.Region", e.sub_region);
    close_object(e.eq, "Line");
  }));
  return sections;
}

// ------------------------------------------------------------------- nodes

namespace {

// One value of an SV pair: its property, and the retained field it comes
// from with that field's unit, named in the note of a lone value.
struct SvValue {
  std::optional<double> value;
  std::string_view property, field, unit, lack;  // lack: how the other's absence reads
};

// An SV object of two values of `target` (its `reference`), written where
// both are stated and finite; a lone one is noted (naming the target as a
// `kind`), as is a value CGMES cannot state (`non_finite` gives that note's
// text).
template <class NonFinite>
void write_sv_pair(Emission& e, std::string_view cls, std::string_view prefix,
                   std::string_view reference, std::string_view kind, const std::string& target,
                   const SvValue& a, const SvValue& b, NonFinite non_finite) {
  if (a.value && b.value) {
    for (const SvValue* x : {&a, &b}) {
      if (!std::isfinite(*x->value)) {
        e.push(codes::EMIT_CGMES_NOT_A_NUMBER, non_finite(x->property, *x->value));
        return;
      }
    }
    open_object(e.sv, cls, name_based_mrid(prefix, target), false);
    reference_property(e.sv, reference, target);
    float_property(e.sv, a.property, *a.value);
    float_property(e.sv, b.property, *b.value);
    close_object(e.sv, cls);
    return;
  }
  auto short_name = [](std::string_view property) {
    return property.substr(property.find('.') + 1);
  };
  for (const SvValue* x : {&a, &b}) {
    if (!x->value) continue;
    e.push(codes::EMIT_CGMES_FIELD_DROPPED,
           std::string(kind) + " `" + target + "`: retained " + std::string(x->field) +
               " field " + number_text(*x->value) + " " + std::string(x->unit) + " without " +
               std::string(x->lack) + "; CGMES " +
               std::string(cls) + " requires both " + std::string(short_name(a.property)) +
               " and " + std::string(short_name(b.property)) +
               ", so the partial observation was not emitted");
    return;
  }
}

void write_sv_voltage(Emission& e, const std::string& node, std::optional<double> v,
                      std::optional<double> angle, bool mismatch) {
  if (mismatch) {
    if (v || angle)
      e.push(codes::EMIT_CGMES_FIELD_DROPPED,
             "TopologicalNode `" + node +
                 "`: retained SvVoltage belongs to a different modeling authority than its "
                 "source equipment; the observation remains in Kelvane data but was not emitted "
                 "into the single authority CGMES profile set");
    return;
  }
  write_sv_pair(e, "SvVoltage", "svvoltage", "SvVoltage.TopologicalNode", "TopologicalNode",
                node, {v, "SvVoltage.v", "voltage", "kV", "an angle"},
                {angle, "SvVoltage.angle", "angle", "degrees", "voltage"},
                [&](std::string_view property, double value) {
                  return "TopologicalNode `" + node + "`: " + std::string(property) + " is " +
                         number_text(value) +
                         ", which CGMES cannot state; the value was left out";
                });
}

// The name-based identity of the node generated for a bus-breaker bus; kept
// on the bus's entry when the detail lists it.
std::string bus_node_mrid(Emission& e, const CompId& bus, bool** emitted = nullptr) {
  auto* entry = e.connectivity->bus_breaker_buses_by_component.find(bus);
  if (!entry) return name_based_mrid("connectivity_node", text_of(bus));
  if (emitted) *emitted = &entry->second.node_emitted;
  return cached_identity(e, entry->second.node_mrid,
                         [&] { return name_based_mrid("connectivity_node", text_of(bus)); });
}

std::string bus_connectivity_node(Emission& e, net::BusNumber n) {
  if (e.connectivity) {
    // A bus of node-breaker nodes is on the first of them, which the
    // documents define, even where the detail also names its bus-breaker
    // bus (a CGMES 3.0 reading does), whose node is not written.
    if (auto at = e.projection.bus_nodes.find(n); at != e.projection.bus_nodes.end()) {
      const CompId& node = at->second->component;
      auto* entry = e.connectivity->connectivity_nodes_by_component.find(node);
      return cached_identity(e, entry->second.mrid, [&] { return mrid_by_metadata(e, node); });
    }
    auto it = e.connectivity->bus_breaker_bus_by_calculated_bus.find(n);
    if (it != e.connectivity->bus_breaker_bus_by_calculated_bus.end())
      return bus_node_mrid(e, it->second->component);
  }
  return name_based_mrid("connectivity_node", "bus:" + bus_text(n));
}

bool is_fallback(const Emission& e, net::BusNumber n) {
  return e.projection.fallback_set.count(n) != 0;
}

// A generated node for a bus; written once.
const std::string& generated_node(Emission& e, net::BusNumber n, std::string& id) {
  id = bus_connectivity_node(e, n);
  if (e.projection.bus_nodes.count(n)) {
    // Written with the detail already; said once, by the bus's own pass.
    e.push(codes::EMIT_CGMES_VALUE_DEFAULTED,
           "at least one balanced equipment terminal at bus " + bus_text(n) +
               " is absent from detailed connectivity; fresh CGMES placed it on ConnectivityNode `" +
               id + "` of that bus");
    return id;
  }
  if (!take_node(e, id)) return id;
  // A boundary line's open end is defined by the boundary set's document.
  if (!is_fallback(e, n) || !e.projection.boundary_buses.count(n)) {
    open_named_object(e.eq, "ConnectivityNode", id,
                      "Generated connectivity node for bus " + bus_text(n));
    reference_property(e.eq, "ConnectivityNode.ConnectivityNodeContainer", bus_container(e, n));
    close_object(e.eq, "ConnectivityNode");
  }
  write_tp_node(e, "ConnectivityNode", id, "ConnectivityNode.TopologicalNode",
                e.bus_topological_nodes.at(n));
  if (!is_fallback(e, n)) {
    e.push(codes::EMIT_CGMES_VALUE_DEFAULTED,
           "at least one balanced equipment terminal at bus " + bus_text(n) +
               " is absent from detailed connectivity; fresh CGMES emitted a generated "
               "ConnectivityNode for that terminal");
  }
  return id;
}

std::string bus_name(const net::Bus& b, std::string_view fallback) {
  if (b.name) return *b.name;
  if (b.uid) return std::string(*b.uid);
  return std::string(fallback);
}

}  // namespace

bool is_boundary_node(const net::ComponentMetadata* record) {
  return retained_flag(record, "kelvane.cgmes.boundary_node").value_or(false);
}

namespace {

void write_boundary_node(CgmesDocument& d, const std::string& id, const std::string& name,
                         const std::string& container) {
  open_named_object(d, "ConnectivityNode", id, name);
  reference_property(d, "ConnectivityNode.ConnectivityNodeContainer", container);
  close_object(d, "ConnectivityNode");
  d.text.append("  <eu:BoundaryPoint rdf:ID=\"_")
      .append(name_based_mrid("boundary_point", id))
      .append("\">\n");
  text_property(d, "IdentifiedObject.name", name);
  d.text.append("    <eu:BoundaryPoint.ConnectivityNode rdf:resource=\"#_")
      .append(id)
      .append("\"/>\n  </eu:BoundaryPoint>\n");
}

}  // namespace

// A boundary set defines its nodes and, in CGMES 3.0, a BoundaryPoint for
// each: pypowsybl reads a line to such a node as a boundary line whose
// injection is the EquivalentInjection there.
void write_boundary_set(Emission& e) {
  for (const net::ConnectivityNode* n : e.projection.boundary_nodes) {
    ComponentFacts facts(e, n->component);
    write_boundary_node(e.eq_bd, facts.mrid(), facts.name(),
                        node_container_mrid(e, n->voltage_level));
  }
  // The buses standing for boundary nodes (a boundary line's open end, an
  // X-node), each in its generated voltage level.
  for (net::BusNumber n : e.projection.boundary_line_buses) {
    const auto* bus = e.buses_by_number.at(n);
    write_boundary_node(e.eq_bd, bus_connectivity_node(e, n),
                        bus->name ? *bus->name : bus_text(n), bus_container(e, n));
  }
}

namespace {

// The nodes of node-breaker buses that pypowsybl would take as no bus, with
// the note naming them.
void find_bare_bus_nodes(Emission& e) {
  auto& p = e.projection;
  const auto& v = *e.connectivity;
  std::unordered_set<net::BusNumber> with_section;
  for (const auto& s : v.detail->busbar_sections)
    if (const auto* node = v.connectivity_nodes_by_component.find(s.node);
        node && node->second.calculated_bus)
      with_section.insert(*node->second.calculated_bus);
  std::vector<std::string> named;
  for (const auto* n : p.projected_connectivity_nodes) {
    const auto* level = level_of(e, n->voltage_level);
    if (!level || level->topology_kind != net::TopologyKind::node_breaker ||
        joined_node(v, n->component))
      continue;
    const auto bus = known(e, v.connectivity_nodes_by_component.at(n->component).calculated_bus);
    if (!bus || !lone_bus(e, *bus) || with_section.count(*bus) ||
        p.boundary_buses.count(*bus))
      continue;
    if (p.bare_bus_nodes.try_emplace(*bus, n).second) named.push_back(text_of(n->component));
  }
  if (named.empty()) return;
  e.push(codes::EMIT_CGMES_VALUE_DEFAULTED,
         std::to_string(named.size()) +
             " bus(es) of node breaker voltage levels hold equipment in service but no busbar "
             "section with a feeder nor a branch end with another feeder, which pypowsybl takes "
             "as no bus, its equipment disconnected; each was given a BusbarSection on its "
             "first ConnectivityNode, which a reading gives back as one more busbar section "
             "each (their `count`): " +
             core::text::backticked_with_more(named, 5));
}

}  // namespace

NodeSections detailed_node_sections(Emission& e) {
  const auto& p = e.projection;
  find_bare_bus_nodes(e);
  NodeSections sections;
  // 1. Source connectivity nodes.
  sections.detail.push_back(each_of(p.projected_connectivity_nodes, [](Emission& e,
                                                               const net::ConnectivityNode* n) {
    const auto& v = *e.connectivity;
    if (joined_node(v, n->component)) return;  // written as its group's first node
    ComponentFacts facts(e, n->component);
    const std::string id = facts.mrid();
    const std::string container = node_container_mrid(e, n->voltage_level);
    // A boundary node is defined by the boundary set's document.
    if (!is_boundary_node(facts.record())) {
      open_named_object(e.eq, "ConnectivityNode", id, facts.name());
      reference_property(e.eq, "ConnectivityNode.ConnectivityNodeContainer", container);
      close_object(e.eq, "ConnectivityNode");
    }
    take_node(e, id);
    const auto bus = known(e, v.connectivity_nodes_by_component.at(n->component).calculated_bus);
    if (bus) {
      write_tp_node(e, "ConnectivityNode", id, "ConnectivityNode.TopologicalNode",
                    e.bus_topological_nodes.at(*bus));
      if (auto bare = e.projection.bare_bus_nodes.find(*bus);
          bare != e.projection.bare_bus_nodes.end() && bare->second == n)
        write_bus_section(e, text_of(n->component), container, id,
                          e.bus_topological_nodes.at(*bus));
    }
    if (!is_line_container(n->voltage_level) && !level_of(e, n->voltage_level)) {
      const std::string what =
          bus ? "bus " + bus_text(*bus) + " through ConnectivityNode `" + text_of(n->component) +
                    "`"
              : "ConnectivityNode `" + text_of(n->component) + "` with no calculated bus";
      e.push(codes::EMIT_CGMES_VALUE_DEFAULTED,
             "source ConnectivityNodeContainer `" + text_of(n->voltage_level) + "` for " + what +
                 " was not a typed VoltageLevel; during fresh CGMES emission, that topology was "
                 "placed in generated VoltageLevel `" +
                 container + "`");
    }
  }));
  // 2. Calculated buses.
  sections.detail.push_back(each_of(p.projected_calculated_buses, [](Emission& e, const auto& c) {
    if (!known(e, c.bus)) return;
    const auto* bus = e.buses_by_number.at(c.bus);
    const std::string& node = e.bus_topological_nodes.at(c.bus);
    open_named_object(e.tp, "TopologicalNode", node, bus_name(*bus, "calculated bus"));
    reference_property(e.tp, "TopologicalNode.BaseVoltage",
                       registered_base_voltage(e, bus->base_kv));
    reference_property(e.tp, "TopologicalNode.ConnectivityNodeContainer",
                       node_container_mrid(e, c.container));
    close_object(e.tp, "TopologicalNode");
    write_sv_voltage(e, node, c.voltage_kv, c.angle_degrees, false);
  }));
  // 3. Fallback buses.
  sections.detail.push_back(each_of(p.fallback_buses, [](Emission& e, net::BusNumber n) {
    const auto* bus = e.buses_by_number.at(n);
    const std::string& node = e.bus_topological_nodes.at(n);
    open_named_object(e.tp, "TopologicalNode", node, bus->name ? *bus->name : bus_text(n));
    reference_property(e.tp, "TopologicalNode.BaseVoltage",
                       registered_base_voltage(e, bus->base_kv));
    reference_property(e.tp, "TopologicalNode.ConnectivityNodeContainer",
                       name_based_mrid("voltagelevel", bus_text(n)));
    close_object(e.tp, "TopologicalNode");
    write_sv_voltage(e, node, bus->vm * bus->base_kv, bus->va, false);
  }));
  // 4. Nodes of promoted bus-breaker buses.
  sections.detail.push_back(
      each_of(p.projected_bus_breaker_buses, [](Emission& e, const net::BusBreakerBus* b) {
        if (!e.projection.promoted_buses.count(b->component)) return;
        // A boundary bus's node is the boundary set's.
        if (b->calculated_bus && e.projection.boundary_buses.count(*b->calculated_bus)) return;
        const std::string id = bus_node_mrid(e, b->component);
        if (!take_node(e, id)) return;
        open_named_object(e.eq, "ConnectivityNode", id, detail_name(e, b->component));
        reference_property(e.eq, "ConnectivityNode.ConnectivityNodeContainer",
                           node_container_mrid(e, b->voltage_level));
        close_object(e.eq, "ConnectivityNode");
        write_tp_node(e, "ConnectivityNode", id, "ConnectivityNode.TopologicalNode",
                      mrid_by_metadata(e, b->component));
        // A bus-breaker bus is a bus with any terminal; its node needs a
        // busbar section to stay one for pypowsybl.
        if (b->calculated_bus && lone_bus(e, *b->calculated_bus))
          write_bus_section(e, text_of(b->component), node_container_mrid(e, b->voltage_level), id,
                            mrid_by_metadata(e, b->component));
      }));
  // 5. Generated nodes.
  sections.generated.push_back(each_of(p.generated_node_buses, [](Emission& e, net::BusNumber n) {
    std::string scratch;
    generated_node(e, n, scratch);
  }));
  // 6. Topological nodes of bus-breaker buses.
  sections.generated.push_back(
      each_of(p.projected_bus_breaker_buses, [](Emission& e, const net::BusBreakerBus* b) {
        ComponentFacts facts(e, b->component);
        const std::string id = facts.mrid();
        // The base voltage of the bus it is part of, which a reading gives
        // the bus (a source may state another for its level), else its
        // level's.
        double kv = 0;
        const net::Bus* of = nullptr;
        if (b->calculated_bus)
          if (auto it = e.buses_by_number.find(*b->calculated_bus); it != e.buses_by_number.end())
            of = it->second;
        if (of && of->base_kv > 0) {
          kv = of->base_kv;
        } else if (const auto* level = level_of(e, b->voltage_level)) {
          kv = level->nominal_kv;
        } else if (is_line_container(b->voltage_level)) {
          kv = e.base_kv(b->calculated_bus.value_or(0));
        } else if (auto it = e.retained_container_index.find(b->voltage_level);
                   it != e.retained_container_index.end()) {
          kv = e.retained_container_bases[it->second].second;
        }
        const std::string container = node_container_mrid(e, b->voltage_level);
        open_named_object(e.tp, "TopologicalNode", id, facts.name());
        reference_property(e.tp, "TopologicalNode.BaseVoltage", registered_base_voltage(e, kv));
        reference_property(e.tp, "TopologicalNode.ConnectivityNodeContainer", container);
        close_object(e.tp, "TopologicalNode");
        if (!level_of(e, b->voltage_level) && !is_line_container(b->voltage_level)) {
          e.push(codes::EMIT_CGMES_VALUE_DEFAULTED,
                 "source ConnectivityNodeContainer `" + text_of(b->voltage_level) +
                     "` for TopologicalNode `" + text_of(b->component) +
                     "` was not a typed VoltageLevel; during fresh CGMES emission, that topology "
                     "was placed in generated VoltageLevel `" +
                     container + "`");
        }
        bool mismatch = false;
        if (const auto* record = facts.record()) {
          auto prop = record->properties.find("kelvane.cgmes.sv_voltage_authority_mismatch");
          mismatch = prop != record->properties.end() && prop->second == "true";
        }
        write_sv_voltage(e, id, b->voltage_kv, b->angle_degrees, mismatch);
      }));
  return sections;
}

// --------------------------------------------------------------- terminals

std::string terminal_identity_by_number(std::string_view equipment, int number) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  return core::uuid::to_text(core::uuid::uuid5(
      core::uuid::kelvane_namespace(),
      {"terminal", ":", equipment, ":", std::string_view(digits, end - digits)}));
}

void write_sv_power_flow(Emission& e, const std::string& terminal, std::optional<double> p,
                         std::optional<double> q) {
  write_sv_pair(e, "SvPowerFlow", "svpowerflow", "SvPowerFlow.Terminal", "terminal", terminal,
                {p, "SvPowerFlow.p", "active power", "MW", "reactive power"},
                {q, "SvPowerFlow.q", "reactive power", "MVAr", "active power"},
                [&](std::string_view, double value) {
                  return "terminal `" + terminal + "`: SvPowerFlow " + number_text(value) +
                         " cannot be stated in CGMES; the value was left out";
                });
}

void write_sv_status(Emission& e, const std::string& equipment, bool in_service) {
  open_object(e.sv, "SvStatus", name_based_mrid("svstatus", equipment), false);
  reference_property(e.sv, "SvStatus.ConductingEquipment", equipment);
  bool_property(e.sv, "SvStatus.inService", in_service);
  close_object(e.sv, "SvStatus");
}

namespace {

std::string terminal_mrid_of(Emission& e, const net::Terminal* record, std::string_view equipment,
                             int number) {
  if (e.connectivity && record && record->component) return mrid_by_metadata(e, *record->component);
  return terminal_identity_by_number(equipment, number);
}

// The voltage level of a terminal record, when there is a view.
const net::VoltageLevel* terminal_level(const Emission& e, const net::Terminal* record) {
  return record && e.connectivity ? level_of(e, record->voltage_level) : nullptr;
}

// `level` is the terminal's, from terminal_level.
bool node_rule(const Emission& e, const net::Terminal* record, const net::VoltageLevel* level) {
  if (!e.connectivity) return true;
  if (e.projection.bus_branch) return false;
  if (!record) return true;
  if (level)
    return e.projection.mixed_topology || level->topology_kind == net::TopologyKind::node_breaker;
  if (record->node) return true;
  return e.projection.mixed_topology && (record->bus || record->connectable_bus);
}
bool node_rule(const Emission& e, const net::Terminal* record) {
  return node_rule(e, record, terminal_level(e, record));
}

// The node a terminal stands on; a node the documents do not define yet is
// generated for the bus.
std::string terminal_connectivity_node(Emission& e, const net::Terminal* record,
                                       const net::VoltageLevel* level, net::BusNumber bus) {
  std::string id;
  // Where a node's entry remembers that the documents define it: the set
  // only grows, so once found there it is not asked again.
  bool* emitted = nullptr;
  // A terminal at a boundary node is on the boundary set's node.
  if (const auto& at = e.projection.boundary_node_ids; !at.empty()) {
    if (auto it = at.find(bus); it != at.end()) return it->second;
  }
  if (e.connectivity && record) {
    if (record->node && (!e.projection.mixed_topology || !level ||
                         level->topology_kind == net::TopologyKind::node_breaker)) {
      if (auto* entry = e.connectivity->connectivity_nodes_by_component.find(*record->node)) {
        id = cached_identity(e, entry->second.mrid,
                             [&] { return mrid_by_metadata(e, *record->node); });
        emitted = &entry->second.emitted;
      } else {
        id = mrid_by_metadata(e, *record->node);
      }
    } else if (record->connectable_bus || record->bus) {
      id = bus_node_mrid(e, record->connectable_bus ? *record->connectable_bus : *record->bus,
                         &emitted);
    }
  }
  if (id.empty()) id = bus_connectivity_node(e, bus);
  if ((emitted && *emitted) || node_defined(e, id)) {
    if (emitted && !e.is_task()) *emitted = true;
    return id;
  }
  return generated_node(e, bus, id);
}

std::string terminal_topological_node(Emission& e, const net::Terminal* record,
                                      net::BusNumber bus) {
  if (e.connectivity && record) {
    if (record->bus) {
      auto* it = e.connectivity->bus_breaker_buses_by_component.find(*record->bus);
      if (it && it->second.projected) {
        return cached_identity(e, it->second.mrid,
                               [&] { return mrid_by_metadata(e, *record->bus); });
      }
    } else if (record->node) {
      auto it = e.connectivity->connectivity_nodes_by_component.find(*record->node);
      if (it != e.connectivity->connectivity_nodes_by_component.end() &&
          it->second.calculated_bus) {
        auto node = e.bus_topological_nodes.find(*it->second.calculated_bus);
        if (node != e.bus_topological_nodes.end()) return node->second;
      }
    }
  }
  return e.bus_topological_nodes.at(bus);
}

}  // namespace

std::string write_terminal(Emission& e, std::string_view equipment, std::string_view type,
                           std::string_view local, const net::Terminal* record, int number,
                           net::BusNumber bus, bool connected) {
  if (!record && e.connectivity) record = terminal_record(e, type, local, number);
  std::string id = terminal_mrid_of(e, record, equipment, number);
  const net::VoltageLevel* level = terminal_level(e, record);
  const bool with_node = node_rule(e, record, level);
  std::string node;
  if (with_node) node = terminal_connectivity_node(e, record, level, bus);
  open_named_object(e.eq, "Terminal", id, std::string("T").append(std::to_string(number)));
  reference_property(e.eq, "Terminal.ConductingEquipment", equipment);
  int_property(e.eq, "ACDCTerminal.sequenceNumber", number);
  if (with_node) reference_property(e.eq, "Terminal.ConnectivityNode", node);
  close_object(e.eq, "Terminal");
  const bool is_connected = record ? record->connected : connected;
  if (!with_node || is_connected) {
    write_tp_node(e, "Terminal", id, "Terminal.TopologicalNode",
                  terminal_topological_node(e, record, bus));
  }
  write_terminal_connected(e, "Terminal", id, is_connected);
  if (record && record->equipment.component_type() != "voltage_source_converter" &&
      record->equipment.component_type() != "line_commutated_converter") {
    write_sv_power_flow(e, id, record->active_power_mw, record->reactive_power_mvar);
  }
  return id;
}

namespace {

std::string write_disconnected_terminal(Emission& e, std::string_view equipment,
                                        const net::Terminal& record) {
  std::string id = terminal_mrid_of(e, &record, equipment, record.terminal);
  std::string node;
  if (node_rule(e, &record)) {
    if (record.node) {
      node = mrid_by_metadata(e, *record.node);
    } else if (record.connectable_bus || record.bus) {
      node =
          name_based_mrid("connectivity_node",
                          text_of(record.connectable_bus ? *record.connectable_bus : *record.bus));
    }
    // A node the documents do not define is left out rather than dangle.
    if (!node_defined(e, node)) node.clear();
  }
  open_named_object(e.eq, "Terminal", id, std::string("T").append(std::to_string(record.terminal)));
  reference_property(e.eq, "Terminal.ConductingEquipment", equipment);
  int_property(e.eq, "ACDCTerminal.sequenceNumber", record.terminal);
  if (!node.empty()) reference_property(e.eq, "Terminal.ConnectivityNode", node);
  close_object(e.eq, "Terminal");
  write_terminal_connected(e, "Terminal", id, false);
  if (record.equipment.component_type() != "voltage_source_converter" &&
      record.equipment.component_type() != "line_commutated_converter") {
    write_sv_power_flow(e, id, record.active_power_mw, record.reactive_power_mvar);
  }
  return id;
}

std::optional<bool> retained_in_service(const net::ComponentMetadata* record) {
  if (!record) return std::nullopt;
  auto prop = record->properties.find("SvStatus.inService");
  if (prop == record->properties.end()) return std::nullopt;
  if (prop->second == "true") return true;
  if (prop->second == "false") return false;
  return std::nullopt;
}

std::optional<bool> retained_in_service(const Emission& e, const CompId& c) {
  auto it = e.connectivity->metadata_by_component.find(c);
  return retained_in_service(it ? it->second.record : nullptr);
}

std::optional<net::BusNumber> endpoint_bus(const Emission& e, const net::TopologyEndpoint& ep) {
  const auto& v = *e.connectivity;
  if (ep.kind == net::TopologyEndpointKind::node) {
    auto it = v.connectivity_nodes_by_component.find(ep.component);
    if (it != v.connectivity_nodes_by_component.end()) return it->second.calculated_bus;
    return std::nullopt;
  }
  auto it = v.bus_breaker_buses_by_component.find(ep.component);
  if (it != v.bus_breaker_buses_by_component.end()) return it->second.record->calculated_bus;
  return std::nullopt;
}

std::optional<net::BusNumber> node_bus(const Emission& e, const std::optional<CompId>& node) {
  if (!node) return std::nullopt;
  auto it = e.connectivity->connectivity_nodes_by_component.find(*node);
  if (it == e.connectivity->connectivity_nodes_by_component.end()) return std::nullopt;
  return it->second.calculated_bus;
}

std::optional<net::BusNumber> bb_bus(const Emission& e, const std::optional<CompId>& bus) {
  if (!bus) return std::nullopt;
  auto it = e.connectivity->bus_breaker_buses_by_component.find(*bus);
  if (it == e.connectivity->bus_breaker_buses_by_component.end()) return std::nullopt;
  return it->second.record->calculated_bus;
}

bool container_written(const Emission& e, const CompId& c) {
  return node_container_written(e, c);
}

}  // namespace

namespace {

// A busbar section in its voltage level with its one terminal (a record of
// its own when the detail states none); a bus-breaker level states none.
std::optional<TxError> write_busbar_section(Emission& e, const net::BusbarSection& s) {
  const auto& p = e.projection;
  const auto* level = level_of(e, s.voltage_level);
  if (level && level->topology_kind == net::TopologyKind::bus_breaker && !p.mixed_topology) {
    e.drop("BusbarSection `" + text_of(s.component) + "` belongs to bus breaker VoltageLevel `" +
           text_of(s.voltage_level) +
           "`; it remains in Kelvane detailed connectivity but was omitted from fresh CGMES "
           "because CIM100 represents that bus branch topology through TopologicalNode "
           "terminals");
    return std::nullopt;
  }
  ComponentFacts facts(e, s.component);
  const std::string id = facts.mrid();
  const std::string dflt = mrid_by_metadata(e, s.voltage_level);
  open_named_object(e.eq, "BusbarSection", id, facts.name());
  auto container = resolve_equipment_container(e, "busbar_section", s.component.local_id(), dflt);
  if (!container && level) container = dflt;
  if (container) reference_property(e.eq, "Equipment.EquipmentContainer", *container);
  if (level) {
    reference_property(e.eq, "ConductingEquipment.BaseVoltage",
                       registered_base_voltage(e, level->nominal_kv));
  }
  close_object(e.eq, "BusbarSection");
  const auto bus = known(e, node_bus(e, s.node));
  const net::Terminal* found = terminal_record(e, "busbar_section", s.component.local_id(), 1);
  std::optional<net::Terminal> own;
  if (!found) {
    own.emplace(net::Terminal{std::nullopt, s.component, 1, s.voltage_level, std::nullopt,
                              std::nullopt, std::nullopt, true, std::nullopt, std::nullopt});
    own->node = s.node;
    own->connected = bus.has_value();
    found = &*own;
  }
  if (bus) {
    write_terminal(e, id, "busbar_section", s.component.local_id(), found, 1, *bus,
                   found->connected);
  } else if (found->connected) {
    return emit_failure("BusbarSection `" + text_of(s.component) +
                        "` terminal 1 is connected but its ConnectivityNode `" + text_of(s.node) +
                        "` has no calculated bus");
  } else {
    write_disconnected_terminal(e, id, *found);
  }
  if (auto state = retained_in_service(facts.record())) write_sv_status(e, id, *state);
  return std::nullopt;
}

// A junction with its terminals, in the container of its first one.
std::optional<TxError> write_junction(Emission& e, const net::Junction& j) {
  const auto& v = *e.connectivity;
  const std::string id = mrid_by_metadata(e, j.component);
  const auto terminals = v.terminals(j.component);
  std::optional<std::string> dflt;
  if (!terminals.empty()) dflt = node_container_mrid(e, terminals.front()->voltage_level);
  open_named_object(e.eq, "Junction", id, detail_name(e, j.component));
  auto container = resolve_equipment_container(e, "junction", j.component.local_id(), dflt);
  if (!container && dflt && container_written(e, terminals.front()->voltage_level))
    container = dflt;
  if (container) reference_property(e.eq, "Equipment.EquipmentContainer", *container);
  close_object(e.eq, "Junction");
  for (const auto* t : terminals) {
    auto bus = known(e, bb_bus(e, t->bus));
    if (!bus) bus = known(e, bb_bus(e, t->connectable_bus));
    if (!bus) bus = known(e, node_bus(e, t->node));
    if (bus) {
      write_terminal(e, id, "junction", j.component.local_id(), t, t->terminal, *bus,
                     t->connected);
    } else if (t->connected) {
      return emit_failure("Junction `" + text_of(j.component) + "` terminal " +
                          std::to_string(t->terminal) +
                          " is connected but has no calculated bus");
    } else {
      write_disconnected_terminal(e, id, *t);
    }
  }
  if (auto state = retained_in_service(e, j.component)) write_sv_status(e, id, *state);
  return std::nullopt;
}

// A topology switch of its source class (else its kind's), its container,
// its two terminals with the flows of the balanced switch of its id, and
// its state in the SSH.
std::optional<TxError> write_topology_switch(Emission& e, const SwitchTwins& twins,
                                             const net::TopologySwitch& s) {
  const auto bus1 = known(e, endpoint_bus(e, s.endpoint1));
  const auto bus2 = known(e, endpoint_bus(e, s.endpoint2));
  ComponentFacts facts(e, s.component);
  const std::string id = facts.mrid();
  const std::string& local = s.component.local_id();
  const net::Switch* twin = nullptr;
  if (auto it = twins.find(local); it != twins.end()) twin = it->second;
  std::string cls;
  if (const auto* record = facts.record()) {
    auto prop = record->properties.find("cgmes_class");
    if (prop != record->properties.end() && is_switch_class(prop->second)) cls = prop->second;
  }
  if (cls.empty()) {
    cls = s.kind == net::TopologySwitchKind::disconnector        ? "Disconnector"
          : s.kind == net::TopologySwitchKind::load_break_switch ? "LoadBreakSwitch"
                                                                 : "Breaker";
  }
  open_named_object(e.eq, cls, id, facts.name());
  std::optional<std::string> dflt;
  if (container_written(e, s.voltage_level)) {
    dflt = node_container_mrid(e, s.voltage_level);
  } else if (bus1 || bus2) {
    dflt = bus_container(e, bus1 ? *bus1 : *bus2);
  }
  auto container = resolve_equipment_container(e, "switch", local, dflt);
  if (!container) container = dflt;
  if (container) reference_property(e.eq, "Equipment.EquipmentContainer", *container);
  bool_property(e.eq, "Switch.normalOpen", s.open);
  bool_property(e.eq, "Switch.retained", s.retained);
  if (twin && twin->current_rating && std::isfinite(*twin->current_rating))
    float_property(e.eq, "Switch.ratedCurrent", *twin->current_rating);
  close_object(e.eq, cls);
  if (twin && twin->thermal_rating) {
    e.push(codes::EMIT_CGMES_FIELD_DROPPED,
           "switch `" + local + "` thermal rating " + number_text(*twin->thermal_rating) +
               " MVA was not emitted: CGMES Switch carries rated current, not an apparent "
               "power limit");
  }
  const net::TopologyEndpoint* eps[] = {&s.endpoint1, &s.endpoint2};
  const std::optional<net::BusNumber> buses[] = {bus1, bus2};
  for (int k = 0; k < 2; ++k) {
    const int number = k + 1;
    const auto& ep = *eps[k];
    const auto bus = buses[k];
    const bool to_side = twin && (bus ? *bus == twin->to : number == 2);
    std::optional<net::Terminal> stored;
    if (const auto* found = terminal_record(e, "switch", local, number)) {
      stored = *found;
      auto& rec = *stored;
      if (twin) {
        if (!rec.active_power_mw) rec.active_power_mw = to_side ? twin->pt : twin->pf;
        if (!rec.reactive_power_mvar) rec.reactive_power_mvar = to_side ? twin->qt : twin->qf;
      }
    } else {
      stored.emplace(net::Terminal{std::nullopt, s.component, static_cast<std::uint8_t>(number),
                                   s.voltage_level, std::nullopt, std::nullopt, std::nullopt,
                                   true, std::nullopt, std::nullopt});
      auto& rec = *stored;
      if (ep.kind == net::TopologyEndpointKind::node) {
        rec.node = ep.component;
      } else {
        rec.bus = ep.component;
        rec.connectable_bus = ep.component;
      }
      rec.connected = bus.has_value();
      if (twin) {
        rec.active_power_mw = to_side ? twin->pt : twin->pf;
        rec.reactive_power_mvar = to_side ? twin->qt : twin->qf;
      }
    }
    const auto& rec = *stored;
    if (bus) {
      write_terminal(e, id, "switch", local, &rec, rec.terminal, *bus, rec.connected);
    } else if (rec.connected) {
      return emit_failure("switch `" + local + "` terminal " + std::to_string(number) +
                          " is connected but its endpoint has no calculated bus");
    } else {
      write_disconnected_terminal(e, id, rec);
    }
  }
  open_object(e.ssh, cls, id, true);
  bool_property(e.ssh, "Switch.open", s.open);
  close_object(e.ssh, cls);
  if (auto state = retained_in_service(facts.record())) write_sv_status(e, id, *state);
  return std::nullopt;
}

}  // namespace

std::vector<Section> detailed_switching_sections(Emission& e, SwitchTwins& twins) {
  const auto& d = *e.connectivity->detail;
  std::vector<Section> sections;
  // 1. Busbar sections.
  sections.push_back(each_of(d.busbar_sections, [](Emission& e, const net::BusbarSection& s) {
    return write_busbar_section(e, s);
  }));
  // 2. Junctions.
  sections.push_back(each_of(
      d.junctions, [](Emission& e, const net::Junction& j) { return write_junction(e, j); }));
  // 3. Topology switches, each with the balanced switch of its id.
  for (const auto& r : *e.network->switches)
    if (r.uid) twins.try_emplace(*r.uid, &r);
  sections.push_back(each_of(d.switches, [&twins](Emission& e, const net::TopologySwitch& s) {
    return write_topology_switch(e, twins, s);
  }));
  // 4. Internal connections.
  if (!d.internal_connections.empty()) {
    sections.push_back(one_step([](Emission& e) {
      e.push(codes::EMIT_CGMES_VALUE_COLLAPSED,
             std::to_string(e.connectivity->detail->internal_connections.size()) +
                 " internal connection(s) have no distinct CGMES equipment record; the nodes "
                 "they join are written as one ConnectivityNode, and their calculated topology "
                 "is retained through TopologicalNode assignments");
    }));
  }
  return sections;
}

}  // namespace kelvane::tx::format::cgmes::write
