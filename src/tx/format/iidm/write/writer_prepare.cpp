// The XIIDM writer's preparation: the indexes of one document (plans,
// node numbers, terminal slots, level contents, DC grids) and the tap
// step check.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "core/diagnostic/codes.hpp"
#include "core/table/text_hasher.hpp"
#include "tx/format/iidm/shared.hpp"
#include "tx/format/iidm/write/writer_prepared.hpp"
#include "tx/network/dc_links.hpp"
#include "tx/network/dc_nodes.hpp"

namespace kelvane::tx::format::iidm {
namespace {

using network::BusNumber;

// Whether a numbered node's identity is the one its number gives:
// "connectivity_node/<voltage level>/<number>".
bool default_node_identity(const network::ConnectivityNode& n) {
  if (std::string_view(n.component.component_type()) != "connectivity_node") return false;
  const std::string_view local = n.component.local_id();
  const std::string_view level = n.voltage_level.local_id();
  char digits[16];
  const char* end = std::to_chars(digits, digits + sizeof digits, *n.node_number).ptr;
  const std::string_view number(digits, static_cast<std::size_t>(end - digits));
  return local.size() == level.size() + 1 + number.size() && local.starts_with(level) &&
         local[level.size()] == '/' && local.ends_with(number);
}

}  // namespace

// ---------------------------------------------------------------------------
// Preparation

HierarchySurvey survey_hierarchy(const network::BalancedNetwork& net,
                                 const network::DetailedConnectivity& h) {
  HierarchySurvey s;
  const auto& body = net.body();
  auto& tables = s.tables;
  tables[static_cast<std::size_t>(Table::load)].index(*body.loads);
  tables[static_cast<std::size_t>(Table::generator)].index(*body.generators);
  tables[static_cast<std::size_t>(Table::storage)].index(*body.storage);
  tables[static_cast<std::size_t>(Table::shunt)].index(*body.shunts);
  tables[static_cast<std::size_t>(Table::svc)].index(*body.static_var_compensators);
  tables[static_cast<std::size_t>(Table::branch)].index(*body.branches);
  tables[static_cast<std::size_t>(Table::transformer_3w)].index(*body.transformers_3w);

  s.levels = LevelLookup(h.voltage_levels);
  const LevelLookup& levels = s.levels;
  const auto& nodes = h.connectivity_nodes;
  s.node_positions.size_for(nodes.size());
  s.node_named.assign(nodes.size(), false);
  s.node_level.assign(nodes.size(), HierarchySurvey::kNone);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& n = nodes[i];
    if (const auto vl = levels.find(n.voltage_level)) {
      s.node_level[i] = static_cast<std::uint32_t>(*vl);
    }
    s.node_positions.enter(nodes, static_cast<std::uint32_t>(i));
    if (!n.node_number || !default_node_identity(n)) s.node_named[i] = true;
  }

  s.metadata.resize(h.component_metadata.size());
  for (std::size_t i = 0; i < h.component_metadata.size(); ++i) {
    const auto& m = h.component_metadata[i];
    auto& row = s.metadata[i];
    if (states_anything(m)) row.states |= HierarchySurvey::kStatesAnything;
    if (!m.external_identifiers.empty()) row.states |= HierarchySurvey::kExternalIds;
    if (m.equipment_container) row.states |= HierarchySurvey::kContainer;
    if (const auto table = table_of_type(m.component.component_type())) {
      row.kind = static_cast<std::uint8_t>(*table);
      if (const auto at = tables[row.kind].find(m.component.local_id())) {
        row.record = static_cast<std::uint32_t>(*at);
      }
    }
  }

  s.terminals.resize(h.terminals.size());
  std::size_t node_hint = 0;
  for (std::size_t i = 0; i < h.terminals.size(); ++i) {
    const auto& t = h.terminals[i];
    auto& row = s.terminals[i];
    row.side = t.terminal;
    if (t.active_power_mw || t.reactive_power_mvar) row.flags |= HierarchySurvey::kFlows;
    if (t.node && !t.connected) row.flags |= HierarchySurvey::kDisconnectedNode;
    if (t.component) row.flags |= HierarchySurvey::kIdentity;
    const std::string& type = t.equipment.component_type();
    if (const auto table = table_of_type(type)) {
      row.kind = static_cast<std::uint8_t>(*table);
      if (const auto at = tables[row.kind].find(t.equipment.local_id())) {
        row.record = static_cast<std::uint32_t>(*at);
      } else if (*table == Table::branch) {
        // A CGMES transformer names its terminals' equipment as a branch
        // whatever its number of windings.
        const auto t3 = static_cast<std::uint8_t>(Table::transformer_3w);
        if (const auto at3 = tables[t3].find(t.equipment.local_id())) {
          row.kind = t3;
          row.record = static_cast<std::uint32_t>(*at3);
        }
      }
    } else if (same_text(type, "transformer")) {
      row.kind = HierarchySurvey::kTransformer;
    }
    if (const auto vl = levels.find(t.voltage_level)) row.level = static_cast<std::uint32_t>(*vl);
    if (t.node) {
      if (const auto at = node_position(nodes, s.node_positions, node_hint, *t.node)) row.node = *at;
    }
  }
  return s;
}

TxResult<Prepared> prepare_emission(const network::BalancedNetwork& net,
                                    const network::DetailedConnectivity& h, bool retained) {
  return prepare_emission(net, h, retained, survey_hierarchy(net, h));
}

namespace {

// The plans' join cursors back at the start, before a hierarchy table whose
// records name the planned records is walked.
void rewind_plans(Prepared& p) {
  for (auto& t : p.tables) t.cursor = 0;
}

// The plan of the record `id` names, when its type is a planned table's.
RecordPlan* plan_named(Prepared& p, const ComponentId& id) {
  const auto t = table_of_type(id.component_type());
  return t ? p.join(*t, id) : nullptr;
}

// Each component's metadata record (a checked hierarchy has one per
// component): records of the planned tables land in their plans, the
// others in the table when they state something.
void plan_metadata(Prepared& p, const network::DetailedConnectivity& h,
                   const HierarchySurvey& survey) {
  const auto& rows = survey.metadata;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    const auto& m = h.component_metadata[i];
    const bool states = (row.states & HierarchySurvey::kStatesAnything) != 0;
    if (row.kind >= kTables) {
      if (states) p.metadata.try_emplace(&m.component, &m);
      continue;
    }
    if (row.record == HierarchySurvey::kNone) continue;
    auto& r = p.tables[row.kind].plans[row.record];
    r.metadata = states ? &m : nullptr;
    if (row.kind == static_cast<std::uint8_t>(Table::shunt)) r.flags |= RecordPlan::kShuntMetadata;
  }
}

// A terminal that keeps the node its hierarchy gives it.
constexpr std::int32_t kNodeKept = -1;

// The numbering of the connectivity nodes: each node's container as a dense
// position (a voltage level its place in the list, any other container one
// past the list), the numbers taken per (position, number), and the next
// free number to try per position.
struct NodeNumbering {
  std::vector<std::size_t> level_of;
  std::size_t n_levels = 0;
  core::table::FlatTable<LevelBusTraits> used;
  std::vector<std::int32_t> next;
  // The (position, number) pairs a connectable holds.
  core::table::FlatTable<LevelBusTraits> held;

  LevelBusTraits::Key key(std::size_t node, std::int32_t number) const {
    return LevelBusTraits::Key{level_of[node],
                               static_cast<BusNumber>(static_cast<std::int64_t>(number))};
  }
  // The next number of position `level` that no node takes, taken (none
  // past INT32_MAX).
  std::optional<std::int32_t> take_free(std::size_t node) {
    if (next.empty()) next.assign(n_levels, 0);
    std::int32_t& c = next[level_of[node]];
    while (c != INT32_MAX && used.contains(key(node, c))) ++c;
    if (c == INT32_MAX) return std::nullopt;
    used.insert(key(node, c));
    return c++;
  }
};

// Each node's container position: the surveyed level, else a position past
// the list per other container (nodes of one container mostly come
// together, so a run reuses the last one).
void node_containers(NodeNumbering& n, const network::DetailedConnectivity& h,
                     const HierarchySurvey& survey) {
  const auto& nodes = h.connectivity_nodes;
  n.level_of.resize(nodes.size());
  HeldIdMap<std::size_t> others;
  n.n_levels = h.voltage_levels.size();
  const ComponentId* last = nullptr;
  std::size_t last_pos = 0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (survey.node_level[i] != HierarchySurvey::kNone) {
      n.level_of[i] = survey.node_level[i];
      continue;
    }
    const ComponentId& vl = nodes[i].voltage_level;
    if (!last || !(*last == vl)) {
      auto [pos, fresh] = others.try_emplace(&vl, n.n_levels);
      if (fresh) ++n.n_levels;
      last = &vl;
      last_pos = *pos;
    }
    n.level_of[i] = last_pos;
  }
}

// Node numbers: the explicit ones first (a container repeats none), then
// the lowest free ones from 0.
Status number_nodes(Prepared& p, NodeNumbering& n, const network::DetailedConnectivity& h) {
  const auto& nodes = h.connectivity_nodes;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& node = nodes[i];
    if (!node.node_number) continue;
    if (!n.used.insert(n.key(i, *node.node_number))) {
      return emit_error("node breaker voltage level " + bq(node.voltage_level.text()) +
                        " repeats node number " + std::to_string(*node.node_number));
    }
    p.node_number_at[i] = *node.node_number;
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& node = nodes[i];
    if (node.node_number) continue;
    if (n.next.empty()) n.next.assign(n.n_levels, 0);
    std::int32_t& c = n.next[n.level_of[i]];
    while (n.used.contains(n.key(i, c))) {
      if (c == INT32_MAX) {
        return emit_error("node breaker voltage level " + bq(node.voltage_level.text()) +
                          " has no available XIIDM node number");
      }
      ++c;
    }
    n.used.insert(n.key(i, c));
    p.node_number_at[i] = c;
    if (c != INT32_MAX) ++c;
  }
  return std::nullopt;
}

// The equipment and side of an end, which name the open breaker of an
// end out of service.
struct EndName {
  std::string_view equipment;
  int side = 1;
};

// Moves an end at `node` (numbered `number`) to the level's next free
// node, which it then holds: joined to `number` by an internal connection,
// or, for an end out of service (`opened` names it), by an open breaker the
// writer adds. None when the level has no free number left.
std::optional<std::int32_t> move_to_free_node(Prepared& p, NodeNumbering& n,
                                              std::size_t n_written, std::size_t node,
                                              std::int32_t number, const EndName* opened) {
  const std::optional<std::int32_t> c = n.take_free(node);
  if (!c) return std::nullopt;
  n.held.insert(n.key(node, *c));
  const std::size_t level = n.level_of[node];
  if (opened != nullptr) {
    if (p.opened_ends.size() <= level) p.opened_ends.resize(n_written);
    p.opened_ends[level].push_back({number, *c, opened->equipment, opened->side});
  } else {
    if (p.added_internal.size() <= level) p.added_internal.resize(n_written);
    p.added_internal[level].emplace_back(number, *c);
  }
  return c;
}

// One connectable per node (a busbar section is one): the second and later
// ones on a node of a written level move to the level's next free node
// (`moved_to`, per terminal; kNodeKept where none moves), joined to theirs
// by an internal connection.
Status one_connectable_per_node(Prepared& p, NodeNumbering& n,
                                const network::DetailedConnectivity& h,
                                const HierarchySurvey& survey,
                                std::vector<std::int32_t>& moved_to) {
  const auto& nodes = h.connectivity_nodes;
  const std::size_t n_written = h.voltage_levels.size();
  auto& held = n.held;
  held.reserve(nodes.size());
  std::size_t hint = 0;
  for (const auto& bb : h.busbar_sections) {
    if (const auto at = node_position(nodes, p.node_positions, hint, bb.node))
      held.insert(n.key(*at, p.node_number_at[*at]));
  }
  SwitchlessDisconnection opened(h, survey);
  for (std::size_t i = 0; i < h.terminals.size(); ++i) {
    const auto& row = survey.terminals[i];
    if (!writes_at_node(row, h.terminals[i])) continue;
    const std::size_t at = row.node;
    const std::size_t level = n.level_of[at];
    if (level >= n_written) continue;
    const std::int32_t number = p.node_number_at[at];
    const bool open = opened(i);
    if (!open && held.insert(n.key(at, number))) continue;
    const auto& t = h.terminals[i];
    const EndName name{t.equipment.local_id(), t.terminal};
    const std::optional<std::int32_t> c =
        move_to_free_node(p, n, n_written, at, number, open ? &name : nullptr);
    if (!c) {
      return emit_error("node breaker voltage level " + bq(nodes[at].voltage_level.text()) +
                        " has no available XIIDM node number");
    }
    if (moved_to.empty()) moved_to.assign(h.terminals.size(), kNodeKept);
    moved_to[i] = *c;
    if (open) p.opened_terminals.insert(&t);
  }
  return std::nullopt;
}

// Plans whose records boundary lines and tie lines write as parts of
// theirs.
constexpr std::uint8_t kPartOfBoundary = RecordPlan::kBoundaryLoad |
                                         RecordPlan::kBoundaryGenerator | RecordPlan::kTieLine |
                                         RecordPlan::kBoundaryBranch;

// A connectable written at a node of a node-breaker level, as a reading
// counts it toward a bus: the connectivity node it stands at, or the one
// the node it moved to is joined to (a position in the hierarchy's list);
// whether it is a branch end (a line, transformer, boundary line or
// converter station side); whether its equipment is in service there.
struct NodeFeeder {
  std::uint32_t node = 0;
  bool branch = false;
  bool live = false;
};

// Equipment that no terminal of the source places stands at the node of its
// bus (`node_of`) in a node-breaker level. IIDM connects one connectable at
// a node: where that node is held (a busbar section, a terminal, an earlier
// such end), the end takes the level's next free node (its slot's
// `bare_node`), joined to the bus's node by an internal connection.
// The ends out of service named in the note of those opened.
constexpr std::size_t kOpenedSamples = 5;

class BareEnds {
 public:
  BareEnds(Prepared& p, NodeNumbering& n, const network::DetailedConnectivity& h)
      : p_(p), n_(n), h_(h) {}

  Status run(const network::NetworkBody& body, const std::vector<bool>& boundary_branches) {
    // Only a bus's node in a node-breaker level stands for equipment.
    if (p_.node_of.size() == 0) return std::nullopt;
    // Records without a uid are not written.
    auto injections = [&](Table kind, const auto& table) {
      for (std::size_t i = 0; i < table.size() && !error_; ++i) {
        if (table[i].uid) planned(kind, i, 1, table[i].bus, table[i].in_service, *table[i].uid);
      }
    };
    injections(Table::load, *body.loads);
    injections(Table::generator, *body.generators);
    injections(Table::storage, *body.storage);
    injections(Table::shunt, *body.shunts);
    injections(Table::svc, *body.static_var_compensators);
    const auto& branches = *body.branches;
    for (std::size_t i = 0; i < branches.size() && !error_; ++i) {
      if (!branches[i].uid || (i < boundary_branches.size() && boundary_branches[i])) continue;
      planned(Table::branch, i, 1, branches[i].from, branches[i].in_service, *branches[i].uid);
      planned(Table::branch, i, 2, branches[i].to, branches[i].in_service, *branches[i].uid);
    }
    const auto& t3 = *body.transformers_3w;
    for (std::size_t i = 0; i < t3.size() && !error_; ++i) {
      // Only one substation holds a written three-winding transformer.
      if (!t3[i].uid || !p_.transformer_3w_in_substation[i]) continue;
      for (int k = 0; k < 3; ++k) {
        planned(Table::transformer_3w, i, k + 1, t3[i].windings[k].bus, t3[i].in_service,
                *t3[i].uid);
      }
    }
    for (const auto& l : *body.hvdc) {
      if (!l.converters_mode || error_) continue;
      const bool forward =
          *l.converters_mode == network::ConvertersMode::side1_rectifier_side2_inverter;
      for (int side = 1; side <= 2; ++side) {
        const auto& conv = side == 1 ? l.converter1 : l.converter2;
        if (!conv) continue;
        if (side == 2 && l.converter1 && l.converter1->component == conv->component) break;
        station(conv->component.local_id(), forward == (side == 1) ? l.from : l.to, l.in_service);
      }
    }
    return std::move(error_);
  }

  // The ends placed at the nodes of their buses, as they count toward a
  // bus of a reading.
  const std::vector<NodeFeeder>& placed() const { return placed_; }

 private:
  void planned(Table kind, std::size_t row, int side, BusNumber bus, bool in_service,
               std::string_view equipment) {
    auto& r = p_.tables[static_cast<std::size_t>(kind)].plans[row];
    if (r.flags & kPartOfBoundary) return;
    const bool branch = kind == Table::branch || kind == Table::transformer_3w;
    if (const auto c = fresh_node(Prepared::terminal_at(p_.slots_of(r), side), bus,
                                  {0, branch, in_service}, {equipment, side})) {
      Prepared::list_at(r.slots, p_.terminal_slots);
      mark(r.slots, side, *c);
    }
  }

  void station(const std::string& local, BusNumber bus, bool in_service) {
    auto id = ComponentId::checked("hvdc_converter", local);
    if (!id) return;
    const auto c = fresh_node(p_.terminal_at(*id, 1), bus, {0, true, in_service}, {local, 1});
    if (!c) return;
    const ComponentId& key = p_.bare_station_ids.emplace_back(std::move(*id));
    auto [found, fresh] = p_.terminals.try_emplace(
        &key, static_cast<std::uint32_t>(p_.terminal_slots.size()));
    if (fresh) p_.terminal_slots.emplace_back();
    mark(*found, 1, *c);
  }

  void mark(std::uint32_t at, int side, std::int32_t number) {
    auto& slots = p_.terminal_slots[at];
    slots.bare_node[side - 1] = number;
    slots.bare |= static_cast<std::uint8_t>(1u << (side - 1));
  }

  // The fresh node of an end the writer would place at its bus's node while
  // that node is held, or of an end out of service (joined to the bus's
  // node by an open breaker, as XIIDM states a node-breaker disconnection);
  // none when the end keeps what the writer gives it. An end in service
  // placed there is kept in `placed_` as `feeder` at that node.
  std::optional<std::int32_t> fresh_node(const Prepared::End& end, BusNumber bus,
                                         NodeFeeder feeder, EndName name) {
    const auto& levels = h_.voltage_levels;
    const auto vl = p_.level_of_end(end, bus);
    if (!vl) return std::nullopt;
    const network::Terminal* t = end.terminal;
    if (t && (end.level == *vl || levels[*vl].component == t->voltage_level)) return std::nullopt;
    const auto* home = p_.vl_of_bus.find(bus);
    if (!home || *home != *vl || levels[*vl].topology_kind == network::TopologyKind::bus_breaker)
      return std::nullopt;
    const auto* node = p_.node_of.find(bus);
    if (!node || n_.level_of[*node] >= levels.size()) return std::nullopt;
    const std::int32_t number = p_.node_number_at[*node];
    feeder.node = static_cast<std::uint32_t>(*node);
    if (feeder.live) {
      placed_.push_back(feeder);
      if (n_.held.insert(n_.key(*node, number))) return std::nullopt;
    }
    const std::optional<std::int32_t> c =
        move_to_free_node(p_, n_, levels.size(), *node, number, feeder.live ? nullptr : &name);
    if (!c) {
      error_ = emit_error("node breaker voltage level " + bq(levels[*vl].component.text()) +
                          " has no available XIIDM node number");
      return std::nullopt;
    }
    if (!feeder.live && p_.opened_bare++ < kOpenedSamples)
      p_.opened_bare_samples.push_back(bq(name.equipment));
    return c;
  }

  Prepared& p_;
  NodeNumbering& n_;
  const network::DetailedConnectivity& h_;
  Status error_;
  std::vector<NodeFeeder> placed_;
};

// Whether the record at `row` of a planned table is in service.
bool record_in_service(const network::NetworkBody& body, Table table, std::size_t row) {
  switch (table) {
    case Table::load:
      return (*body.loads)[row].in_service;
    case Table::generator:
      return (*body.generators)[row].in_service;
    case Table::storage:
      return (*body.storage)[row].in_service;
    case Table::shunt:
      return (*body.shunts)[row].in_service;
    case Table::svc:
      return (*body.static_var_compensators)[row].in_service;
    case Table::branch:
      return (*body.branches)[row].in_service;
    case Table::transformer_3w:
      return (*body.transformers_3w)[row].in_service;
  }
  return true;
}

// A reading takes the nodes that closed switches and internal connections
// join as a bus only where they hold a busbar section and a feeder, or a
// branch end and another feeder; the equipment of any other group reads
// disconnected. Each group holding equipment in service that would not
// count gets a fictitious busbar section of its own (`added_busbars`), at
// a new node joined by an internal connection to the node of its first
// such connectable. A group of equipment out of service alone stays as it
// is: a reading gives it back disconnected, as it was. `bare` holds the
// ends no terminal places.
Status busbars_for_lone_buses(Prepared& p, NodeNumbering& n, const network::DetailedConnectivity& h,
                              const HierarchySurvey& survey, const network::NetworkBody& body,
                              const std::vector<NodeFeeder>& bare) {
  const auto& nodes = h.connectivity_nodes;
  const std::size_t n_written = h.voltage_levels.size();
  std::vector<NodeFeeder> feeders;
  for (std::size_t i = 0; i < h.terminals.size(); ++i) {
    const auto& row = survey.terminals[i];
    const auto& t = h.terminals[i];
    if (!writes_at_node(row, t) || n.level_of[row.node] >= n_written ||
        p.opened_terminals.count(&t)) {
      continue;
    }
    // Past the planned tables, only transformers, boundary lines and
    // converters are written at nodes.
    NodeFeeder f{row.node, row.kind >= kTables, t.connected};
    if (row.kind < kTables) {
      if (p.tables[row.kind].plans[row.record].flags & kPartOfBoundary) continue;
      const auto table = static_cast<Table>(row.kind);
      f.branch = table == Table::branch || table == Table::transformer_3w;
      f.live = f.live && record_in_service(body, table, row.record);
    }
    feeders.push_back(f);
  }
  feeders.insert(feeders.end(), bare.begin(), bare.end());
  if (feeders.empty()) return std::nullopt;
  std::vector<std::size_t> parent(nodes.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  std::size_t hint = 0;
  auto join = [&](const ComponentId& a, const ComponentId& b) {
    const auto x = node_position(nodes, p.node_positions, hint, a);
    const auto y = node_position(nodes, p.node_positions, hint, b);
    if (x && y) parent[find_root(parent, *x)] = find_root(parent, *y);
  };
  for (const auto& s : h.switches) {
    if (!s.open && s.endpoint1.kind == network::TopologyEndpointKind::node &&
        s.endpoint2.kind == network::TopologyEndpointKind::node) {
      join(s.endpoint1.component, s.endpoint2.component);
    }
  }
  for (const auto& c : h.internal_connections) join(c.node1, c.node2);
  // What each group holds, a bit each: a busbar section, one feeder, two
  // or more, a branch end, equipment in service; and whether it was given
  // a section here.
  enum : std::uint8_t { kSection = 1, kOne = 2, kMore = 4, kBranch = 8, kLive = 16, kGiven = 32 };
  std::vector<std::uint8_t> holds(nodes.size(), 0);
  for (const auto& bb : h.busbar_sections) {
    const auto at = node_position(nodes, p.node_positions, hint, bb.node);
    if (at && n.level_of[*at] < n_written) holds[find_root(parent, *at)] |= kSection;
  }
  for (const auto& f : feeders) {
    std::uint8_t& g = holds[find_root(parent, f.node)];
    g |= (g & kOne) ? kMore : kOne;
    if (f.branch) g |= kBranch;
    if (f.live) g |= kLive;
  }
  for (const auto& f : feeders) {
    if (!f.live) continue;
    std::uint8_t& g = holds[find_root(parent, f.node)];
    if ((g & (kSection | kGiven)) || ((g & kBranch) && (g & kMore))) continue;
    g |= kGiven;
    const std::optional<std::int32_t> c =
        move_to_free_node(p, n, n_written, f.node, p.node_number_at[f.node], nullptr);
    if (!c) {
      return emit_error("node breaker voltage level " + bq(nodes[f.node].voltage_level.text()) +
                        " has no available XIIDM node number");
    }
    const std::size_t level = n.level_of[f.node];
    if (p.added_busbars.size() <= level) p.added_busbars.resize(n_written);
    p.added_busbars[level].push_back({*c, f.node});
  }
  return std::nullopt;
}

// Each terminal in its record's slot for its side, with its voltage level's
// position and its node's number, as the survey found them; the last
// terminal of a side holds it (a checked hierarchy has one).
void place_terminals(Prepared& p, const network::DetailedConnectivity& h,
                     const HierarchySurvey& survey, const std::vector<std::int32_t>& moved_to) {
  for (std::size_t i = 0; i < h.terminals.size(); ++i) {
    const auto& row = survey.terminals[i];
    const auto& t = h.terminals[i];
    RecordPlan* r = nullptr;
    const bool planned = row.kind < kTables;
    if (planned && row.record != HierarchySurvey::kNone) {
      r = &p.tables[row.kind].plans[row.record];
      if (row.flags & HierarchySurvey::kFlows) r->flags |= RecordPlan::kWithFlows;
    }
    if (row.side < 1 || row.side > 3) continue;
    std::uint32_t at;
    if (planned) {
      if (!r) continue;  // no record of its table: nothing writes it
      Prepared::list_at(r->slots, p.terminal_slots);
      at = r->slots;
    } else {
      auto [found, fresh] = p.terminals.try_emplace(
          &t.equipment, static_cast<std::uint32_t>(p.terminal_slots.size()));
      if (fresh) p.terminal_slots.emplace_back();
      at = *found;
    }
    auto& slots = p.terminal_slots[at];
    const std::size_t k = row.side - 1u;
    slots.at[k] = &t;
    slots.level[k] = row.level == HierarchySurvey::kNone ? Prepared::kNoLevel : row.level;
    if (row.node != HierarchySurvey::kNone) {
      slots.node[k] =
          !moved_to.empty() && moved_to[i] != kNodeKept ? moved_to[i] : p.node_number_at[row.node];
      slots.numbered |= static_cast<std::uint8_t>(1u << k);
    }
  }
}

// The bus indexes: flat arrays when the bus numbers are dense enough, and
// each bus's position.
void index_buses(Prepared& p, const std::vector<network::Bus>& buses) {
  BusNumber largest = 0;
  for (const auto& b : buses) largest = std::max(largest, b.id);
  if (largest < 4 * buses.size() + 1024) {
    p.bus_pos.reserve_flat(largest);
    p.vl_of_bus.reserve_flat(largest);
    p.bus_breaker_bus_of.reserve_flat(largest);
    p.node_of.reserve_flat(largest);
  }
  for (std::size_t i = 0; i < buses.size(); ++i) *p.bus_pos.try_emplace(buses[i].id, i).first = i;
}

// Substations are numbered by position (their identities are distinct); the
// stand-in "kelvane-substation" takes its position when listed, else the
// number after the list, and a level naming no listed substation the number
// after that (held apart, never written). Returns each voltage level's
// substation number; each bus belongs to the first voltage level that lists
// it.
std::vector<std::uint32_t> number_substations(Prepared& p, const network::DetailedConnectivity& h,
                                              bool retained, std::uint32_t& unlisted) {
  static const ComponentId fallback = fixed_id("substation", "kelvane-substation");
  const auto& vls = h.voltage_levels;
  const auto n_substations = static_cast<std::uint32_t>(h.substations.size());
  HeldIdMap<std::uint32_t> substation_at(h.substations.size());
  for (std::uint32_t i = 0; i < n_substations; ++i)
    substation_at.try_emplace(&h.substations[i].component, i);
  const auto* listed_fallback = substation_at.find(&fallback);
  p.fallback_substation = listed_fallback ? *listed_fallback : n_substations;
  unlisted = n_substations + 1;
  std::vector<std::uint32_t> level_substation(vls.size());
  for (std::size_t i = 0; i < vls.size(); ++i) {
    if (!vls[i].substation) {
      level_substation[i] = p.fallback_substation;
    } else {
      const auto* at = substation_at.find(&*vls[i].substation);
      level_substation[i] = at ? *at : unlisted;
    }
    p.vls_by_substation.add(level_substation[i], i);
    for (BusNumber b : vls[i].buses) {
      const auto [home, fresh] = p.vl_of_bus.try_emplace(b, i);
      if (retained && !fresh && *home != i) p.listed_again.insert({i, b});
    }
  }
  return level_substation;
}

// The omitted fields: on the plans of planned records, else by component.
void join_omitted_fields(Prepared& p, const network::DetailedConnectivity& h) {
  rewind_plans(p);
  for (const auto& o : h.omitted_fields) {
    const auto bit = static_cast<std::uint8_t>(1u << static_cast<unsigned>(o.field));
    if (const auto t = table_of_type(o.component.component_type())) {
      if (auto* r = p.join(*t, o.component)) r->omitted |= bit;
      continue;
    }
    *p.omitted.try_emplace(&o.component, 0).first |= bit;
  }
}

// The topology of each voltage level: its bus-breaker buses (and the one
// that stands for each calculation bus the level holds), each calculated
// bus's first node in its level, the calculated buses, busbar sections,
// switches and internal connections.
void level_topology(Prepared& p, const network::DetailedConnectivity& h,
                    const HierarchySurvey& survey, const std::vector<network::Bus>& buses) {
  auto& content = p.content;
  for (const auto& b : h.bus_breaker_buses) {
    const auto vl = p.level_index(b.voltage_level);
    if (vl) content.buses.add(*vl, &b);
    if (b.calculated_bus) {
      const auto* home = p.vl_of_bus.find(*b.calculated_bus);
      if (vl && home && *home == *vl) {
        p.bus_breaker_bus_of.try_emplace(*b.calculated_bus,
                                         static_cast<std::size_t>(&b - h.bus_breaker_buses.data()));
      }
    }
  }
  for (std::size_t i = 0; i < h.connectivity_nodes.size(); ++i) {
    const auto& n = h.connectivity_nodes[i];
    if (!n.calculated_bus) continue;
    const std::uint32_t index = survey.node_level[i];
    const auto* home = p.vl_of_bus.find(*n.calculated_bus);
    if (index != HierarchySurvey::kNone && home && *home == index) {
      p.node_of.try_emplace(*n.calculated_bus, i);
    }
  }
  std::vector<bool> stated(h.voltage_levels.size(), false);
  for (const auto& c : h.calculated_buses) {
    if (const auto vl = p.level_index(c.voltage_level)) {
      content.calculated.add(*vl, &c);
      if (*vl < stated.size()) stated[*vl] = true;
    }
  }
  // A node-breaker level whose hierarchy states no calculated bus (a PSS/E
  // substation's) gets one per calculation bus of its nodes, with that bus's
  // solved voltage: XIIDM keeps a node-breaker level's state there alone. A
  // bus at 1 pu and 0 degrees, what a reading without a state gives, gets
  // none.
  BusPositions made_at;
  for (std::size_t i = 0; i < h.connectivity_nodes.size(); ++i) {
    const auto& n = h.connectivity_nodes[i];
    const std::uint32_t index = survey.node_level[i];
    if (!n.calculated_bus || index == HierarchySurvey::kNone || index >= stated.size() ||
        stated[index]) {
      continue;
    }
    const auto* home = p.vl_of_bus.find(*n.calculated_bus);
    const auto* at = p.bus_pos.find(*n.calculated_bus);
    if (!home || *home != index || !at) continue;
    if (buses[*at].vm == 1.0 && buses[*at].va == 0.0) continue;
    auto [slot, fresh] = made_at.try_emplace(*n.calculated_bus, p.made_calculated.size());
    if (fresh) {
      const network::Bus& bus = buses[*at];
      p.made_calculated.push_back(
          network::CalculatedBus{n.voltage_level, bus.id, {}, bus.vm * bus.base_kv, bus.va});
      content.calculated.add(index, &p.made_calculated.back());
      if (p.made_calculated_level.size() <= index) p.made_calculated_level.resize(index + 1);
      p.made_calculated_level[index] = true;
    }
    p.made_calculated[*slot].nodes.push_back(n.component);
  }
  for (const auto& s : h.busbar_sections) {
    if (const auto vl = p.level_index(s.voltage_level)) content.busbars.add(*vl, &s);
  }
  for (const auto& s : h.switches) {
    if (const auto vl = p.level_index(s.voltage_level)) content.switches.add(*vl, &s);
  }
  for (const auto& s : h.internal_connections) {
    if (const auto vl = p.level_index(s.voltage_level)) content.internal.add(*vl, &s);
  }
}

// Boundary lines in their levels, the calculation load, generator and
// branch of an unpaired one marked (the branch to its open end bears its
// id), and the AC/DC converters in the level of their first terminal.
void place_boundary_lines_and_converters(Prepared& p, const network::DetailedConnectivity& h) {
  auto& content = p.content;
  const core::table::TextViewSet paired = network::tie_line_half_ids(h);
  rewind_plans(p);
  for (const auto& bl : h.boundary_lines) {
    if (const auto vl = p.level_index(bl.voltage_level)) content.boundary_lines.add(*vl, &bl);
    const std::uint8_t half =
        paired.count(bl.component.local_id()) ? RecordPlan::kPairedBoundary : 0;
    if (bl.calculation_load) {
      if (auto* r = plan_named(p, *bl.calculation_load))
        r->flags |= RecordPlan::kBoundaryLoad | half;
    }
    if (bl.calculation_generator) {
      if (auto* r = plan_named(p, *bl.calculation_generator))
        r->flags |= RecordPlan::kBoundaryGenerator | half;
    }
  }
  rewind_plans(p);
  for (const auto& bl : h.boundary_lines) {
    if (!bl.calculation_load) continue;
    if (const auto id = ComponentId::checked("branch", bl.component.local_id())) {
      if (auto* r = plan_named(p, *id)) r->flags |= RecordPlan::kBoundaryBranch;
    }
  }
  for (const auto& c : h.voltage_source_converters) {
    if (p.dc_as_hvdc.count(c.component)) continue;
    if (const auto* t = p.terminal_of(c.component, 1)) {
      if (const auto vl = p.level_index(t->voltage_level)) content.vscs.add(*vl, &c);
    }
  }
  for (const auto& c : h.line_commutated_converters) {
    if (p.dc_as_hvdc.count(c.component)) continue;
    if (const auto* t = p.terminal_of(c.component, 1)) {
      if (const auto vl = p.level_index(t->voltage_level)) content.lccs.add(*vl, &c);
    }
  }
}

// The equipment's parts on their plans: tap changers by winding, limit
// groups, the first reactive limits, and the tie line a branch stands for;
// parts of other components by component.
void join_equipment_parts(Prepared& p, const network::DetailedConnectivity& h) {
  rewind_plans(p);
  for (const auto& tc : h.tap_changers) {
    if (tc.winding < 1 || tc.winding > 3) continue;
    if (const auto t = table_of_type(tc.transformer.component_type())) {
      auto* r = p.join(*t, tc.transformer);
      // A CGMES reading names a three-winding transformer's changers as a
      // branch's: they are its legs'.
      if (!r && *t == Table::branch) r = p.join(Table::transformer_3w, tc.transformer);
      if (r) Prepared::list_at(r->taps, p.tap_lists)[tc.winding - 1u].push_back(&tc);
    }
  }
  rewind_plans(p);
  for (const auto& g : h.operational_limit_groups) {
    if (const auto t = table_of_type(g.equipment.component_type())) {
      if (auto* r = p.join(*t, g.equipment)) {
        Prepared::list_at(r->groups, p.group_lists).push_back(&g);
      }
      continue;
    }
    p.limit_groups.try_emplace(&g.equipment).first->push_back(&g);
  }
  rewind_plans(p);
  for (const auto& lim : h.equipment_reactive_limits) {
    if (const auto t = table_of_type(lim.equipment.component_type())) {
      auto* r = p.join(*t, lim.equipment);
      if (r && !r->reactive) r->reactive = &lim;
      continue;
    }
    p.reactive_limits.try_emplace(&lim.equipment, &lim);
  }
  rewind_plans(p);
  for (const auto& t : h.tie_lines) {
    if (!t.calculation_branch) continue;
    if (auto* r = plan_named(p, *t.calculation_branch)) r->flags |= RecordPlan::kTieLine;
  }
}

// Single-terminal equipment in the voltage level of its terminal when that
// level holds its bus, else in the first voltage level listing the bus;
// unplaced where none does.
void place_injections(Prepared& p, const network::NetworkBody& body) {
  auto place = [&](std::string_view type, Table kind, const auto& table, auto member) {
    for (std::size_t i = 0; i < table.size(); ++i) {
      const auto& r = table[i];
      const auto& plan = p.plan(kind, i);
      const auto vl = p.level_of_end(Prepared::terminal_at(p.slots_of(plan), 1), r.bus);
      if (vl) {
        (p.content.*member).add(*vl, i);
      } else if (plan.has(RecordPlan::kPairedBoundary) ||
                 (!plan.has(RecordPlan::kBoundaryLoad) &&
                  !plan.has(RecordPlan::kBoundaryGenerator))) {
        // An unpaired boundary line's load or generator is written as its
        // p0, q0 and generation and read back so; a tie line's reading
        // takes its halves as one line, without them.
        p.unplaced.emplace_back(std::string(type), r.uid ? *r.uid : std::string());
      }
    }
  };
  place("load", Table::load, *body.loads, &LevelContents::loads);
  place("generator", Table::generator, *body.generators, &LevelContents::generators);
  place("storage", Table::storage, *body.storage, &LevelContents::storage);
  place("shunt", Table::shunt, *body.shunts, &LevelContents::shunts);
  place("static_var_compensator", Table::svc, *body.static_var_compensators,
        &LevelContents::svcs);
}

// The DC grids of the detail (the DC nodes that lines, switches, grounds
// and converters join) that are point-to-point: each converter of the grid
// is a station of exactly one HVDC row whose two stations are converters of
// the grid. Such a grid is written as those rows' hvdcLines with their
// converter stations, the form every IIDM reader takes; its DC nodes,
// lines, grounds, switches and converters are then not written. A grid of
// any other shape stays the detailed DC model. Each station finds the AC
// terminal of its converter.
void reduce_point_to_point_grids(Prepared& p, const network::DetailedConnectivity& h,
                                 const network::NetworkBody& body) {
  const auto& hvdc = *body.hvdc;
  p.hvdc_from_grid.assign(hvdc.size(), false);
  if (hvdc.empty() || (h.voltage_source_converters.empty() && h.line_commutated_converters.empty()))
    return;
  core::table::TextViewMap<std::size_t> index;
  std::vector<std::size_t> parent;
  // A DC terminal's node: its DC node, else its DC topological node.
  auto node_id = [](const network::DcTerminal& t) -> const network::OptionalComponentId& {
    return t.dc_node ? t.dc_node : t.dc_topological_node;
  };
  auto node = [&](const network::DcTerminal& t) -> std::optional<std::size_t> {
    const auto& id = node_id(t);
    if (!id) return std::nullopt;
    auto [it, fresh] = index.try_emplace(id->local_id(), parent.size());
    if (fresh) parent.push_back(parent.size());
    return it->second;
  };
  auto find = [&](std::size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  auto join = [&](const network::DcTerminal* a, const network::DcTerminal* b) {
    const auto x = a ? node(*a) : std::nullopt;
    const auto y = b ? node(*b) : std::nullopt;
    if (x && y) parent[find(*x)] = find(*y);
  };
  auto opt = [](const std::optional<network::DcTerminal>& t) { return t ? &*t : nullptr; };
  for (const auto& l : h.dc_lines) join(opt(l.dc_terminal1), opt(l.dc_terminal2));
  for (const auto& s : h.dc_switches) join(opt(s.dc_terminal1), opt(s.dc_terminal2));
  for (const auto& s : h.dc_series_devices) join(opt(s.dc_terminal1), opt(s.dc_terminal2));
  for (const auto& g : h.dc_grounds) join(opt(g.dc_terminal), opt(g.dc_terminal));
  // Converters by local id: their grid, and the rows naming them.
  struct Converter {
    std::optional<std::size_t> grid;
    const ComponentId* component = nullptr;
    std::size_t rows = 0;
  };
  core::table::TextViewMap<Converter> converters;
  auto add_converter = [&](const auto& c) {
    join(&c.dc_terminal1, &c.dc_terminal2);
    converters[c.component.local_id()].component = &c.component;
  };
  for (const auto& c : h.voltage_source_converters) add_converter(c);
  for (const auto& c : h.line_commutated_converters) add_converter(c);
  auto grid_of = [&](const network::DcTerminal& t) -> std::optional<std::size_t> {
    const auto& id = node_id(t);
    if (!id) return std::nullopt;
    auto it = index.find(id->local_id());
    return it == index.end() ? std::nullopt : std::optional<std::size_t>(find(it->second));
  };
  auto set_grid = [&](const auto& c) {
    converters[c.component.local_id()].grid = grid_of(c.dc_terminal1);
  };
  for (const auto& c : h.voltage_source_converters) set_grid(c);
  for (const auto& c : h.line_commutated_converters) set_grid(c);
  // A grid is refused when a converter has no grid, serves no row or more
  // than one, or a row's stations stand in two grids.
  std::unordered_map<std::size_t, bool> point_to_point;
  auto converter_of = [&](const std::optional<network::HvdcConverter>& s) -> Converter* {
    if (!s) return nullptr;
    auto it = converters.find(s->component.local_id());
    return it == converters.end() ? nullptr : &it->second;
  };
  for (const auto& l : hvdc) {
    Converter* a = converter_of(l.converter1);
    Converter* b = converter_of(l.converter2);
    if (!a || !b || a == b || !l.uid || !l.converters_mode) {
      for (Converter* c : {a, b})
        if (c && c->grid) point_to_point[*c->grid] = false;
      continue;
    }
    ++a->rows;
    ++b->rows;
    if (a->grid != b->grid) {
      for (Converter* c : {a, b})
        if (c->grid) point_to_point[*c->grid] = false;
    }
  }
  for (const auto& [local, c] : converters) {
    if (!c.grid) continue;
    auto [it, fresh] = point_to_point.try_emplace(*c.grid, true);
    if (c.rows != 1) it->second = false;
  }
  auto reduced = [&](const network::DcTerminal* t) {
    if (!t) return false;
    const auto g = grid_of(*t);
    if (!g) return false;
    auto it = point_to_point.find(*g);
    return it != point_to_point.end() && it->second;
  };
  bool any = false;
  for (std::size_t i = 0; i < hvdc.size(); ++i) {
    const Converter* a = converter_of(hvdc[i].converter1);
    if (!a || a->rows != 1 || !a->grid || !point_to_point[*a->grid]) continue;
    p.hvdc_from_grid[i] = true;
    any = true;
  }
  if (!any) return;
  auto mark = [&](const ComponentId& id, const network::DcTerminal* t) {
    if (reduced(t)) p.dc_as_hvdc.insert(&id);
  };
  for (const auto& n : h.dc_nodes) {
    const auto it = index.find(n.component.local_id());
    if (it == index.end()) continue;
    auto g = point_to_point.find(find(it->second));
    if (g != point_to_point.end() && g->second) p.dc_as_hvdc.insert(&n.component);
  }
  for (const auto& l : h.dc_lines) {
    mark(l.component, opt(l.dc_terminal1));
    // The hvdcLine a row of the grid's line writes takes the line's name.
    const auto* m = p.metadata.get(l.component);
    if (!m || !p.dc_as_hvdc.count(l.component)) continue;
    if (auto id = ComponentId::checked("hvdc", l.component.local_id()))
      p.metadata.try_emplace(&p.bare_station_ids.emplace_back(std::move(*id)), *m);
  }
  for (const auto& s : h.dc_switches) mark(s.component, opt(s.dc_terminal1));
  for (const auto& g : h.dc_grounds) mark(g.component, opt(g.dc_terminal));
  // Each station of a reduced grid stands at its converter's AC terminal.
  auto station_at_terminal = [&](const auto& c) {
    if (!reduced(&c.dc_terminal1)) return;
    p.dc_as_hvdc.insert(&c.component);
    const auto* found = p.terminals.find(&c.component);
    if (!found) return;
    auto id = ComponentId::checked("hvdc_converter", c.component.local_id());
    if (!id) return;
    const ComponentId& key = p.bare_station_ids.emplace_back(std::move(*id));
    p.terminals.try_emplace(&key, *found);
    if (const auto* m = p.metadata.get(c.component)) p.metadata.try_emplace(&key, *m);
  };
  for (const auto& c : h.voltage_source_converters) {
    station_at_terminal(c);
    if (p.dc_as_hvdc.count(c.component)) p.grid_vscs.emplace(c.component.local_id(), &c);
  }
  for (const auto& c : h.line_commutated_converters) station_at_terminal(c);
}

// The DC topological nodes that terminals of DC elements written in detail
// stand on with no DC node, each to be written as a dcNode of its local id
// with the rated DC voltage of its DC equipment (converters first, as a
// reading gives DC nodes theirs) as its nominal voltage.
void plan_topological_dc_nodes(Prepared& p, const network::DetailedConnectivity& h) {
  if (!network::has_dc_terminal_on_topological_node_only(h)) return;
  core::table::TextViewSet dc_nodes;
  for (const auto& n : h.dc_nodes) dc_nodes.insert(n.component.local_id());
  core::table::TextViewMap<std::size_t> planned;
  auto use = [&](const ComponentId& owner, const network::DcTerminal* t,
                 std::optional<double> rated) {
    if (!t || !network::on_topological_node_only(*t) || p.dc_as_hvdc.count(owner)) return;
    if (rated && !(*rated > 0)) rated.reset();
    const ComponentId& tn = *t->dc_topological_node;
    if (!p.topological_dc_node_ids.insert(tn.local_id()).second) {
      auto at = planned.find(tn.local_id());
      if (at == planned.end()) return;
      auto& kv = p.topological_dc_nodes[at->second].nominal_voltage_kv;
      if (!kv) kv = rated;
      return;
    }
    if (dc_nodes.count(tn.local_id())) return;
    planned.emplace(tn.local_id(), p.topological_dc_nodes.size());
    p.topological_dc_nodes.push_back({&tn, rated});
  };
  auto opt = [](const std::optional<network::DcTerminal>& t) { return t ? &*t : nullptr; };
  for (const auto& c : h.voltage_source_converters) {
    use(c.component, &c.dc_terminal1, c.rated_dc_voltage_kv);
    use(c.component, &c.dc_terminal2, c.rated_dc_voltage_kv);
  }
  for (const auto& c : h.line_commutated_converters) {
    use(c.component, &c.dc_terminal1, c.rated_dc_voltage_kv);
    use(c.component, &c.dc_terminal2, c.rated_dc_voltage_kv);
  }
  for (const auto& l : h.dc_lines) {
    use(l.component, opt(l.dc_terminal1), l.rated_dc_voltage_kv);
    use(l.component, opt(l.dc_terminal2), l.rated_dc_voltage_kv);
  }
  for (const auto& g : h.dc_grounds) use(g.component, opt(g.dc_terminal), g.rated_dc_voltage_kv);
  for (const auto& s : h.dc_switches) {
    use(s.component, opt(s.dc_terminal1), s.rated_dc_voltage_kv);
    use(s.component, opt(s.dc_terminal2), s.rated_dc_voltage_kv);
  }
}

// An HVDC line's converter stations, each in the level of its bus (the
// rectifier at the from end); a line naming one station at both ends writes
// it once.
// A converter station with no terminal of its own stands at its DC line's
// terminal at the station's end (a PSS/E two-terminal line's 'D' rows name
// the line, not its converters): the line's terminal in the level of the
// station's bus, or, where both ends share a level, the one of its side.
// IIDM connects one connectable at a node: where the node is held, the
// station takes the level's next free node, joined to it by an internal
// connection.
Status stations_at_line_terminals(Prepared& p, NodeNumbering& n,
                                  const network::DetailedConnectivity& h,
                                  const HierarchySurvey& survey, const network::NetworkBody& body) {
  core::table::TextViewMap<const network::Hvdc*> lines;
  for (const auto& l : *body.hvdc)
    if (l.uid && l.converter1 && l.converter2 && l.converters_mode) lines.emplace(*l.uid, &l);
  if (lines.empty()) return std::nullopt;
  for (std::size_t i = 0; i < h.terminals.size(); ++i) {
    const auto& t = h.terminals[i];
    const auto& row = survey.terminals[i];
    if (t.equipment.component_type() != "hvdc" || row.node == HierarchySurvey::kNone ||
        row.level == HierarchySurvey::kNone || n.level_of[row.node] >= h.voltage_levels.size() ||
        (t.terminal != 1 && t.terminal != 2)) {
      continue;
    }
    const auto found = lines.find(t.equipment.local_id());
    if (found == lines.end()) continue;
    const network::Hvdc& l = *found->second;
    const bool forward = *l.converters_mode == network::ConvertersMode::side1_rectifier_side2_inverter;
    // The side whose bus stands in the terminal's level; the terminal's own
    // number where both or neither do.
    int side = t.terminal;
    const auto* home1 = p.vl_of_bus.find(forward ? l.from : l.to);
    const auto* home2 = p.vl_of_bus.find(forward ? l.to : l.from);
    const bool at1 = home1 && *home1 == row.level, at2 = home2 && *home2 == row.level;
    if (at1 != at2) side = at1 ? 1 : 2;
    const auto& conv = side == 1 ? *l.converter1 : *l.converter2;
    auto id = ComponentId::checked("hvdc_converter", conv.component.local_id());
    if (!id || p.terminals.find(&*id)) continue;
    // A line out of service: the station stands behind an open breaker of
    // its own, as XIIDM states a node-breaker disconnection.
    std::int32_t number = p.node_number_at[row.node];
    if (!l.in_service || !n.held.insert(n.key(row.node, number))) {
      const EndName name{conv.component.local_id(), 1};
      const std::optional<std::int32_t> c =
          move_to_free_node(p, n, h.voltage_levels.size(), row.node, number,
                            l.in_service ? nullptr : &name);
      if (!c) {
        return emit_error("node breaker voltage level " +
                          bq(h.connectivity_nodes[row.node].voltage_level.text()) +
                          " has no available XIIDM node number");
      }
      if (!l.in_service) {
        p.opened_terminals.insert(&t);
        if (p.opened_bare++ < kOpenedSamples) p.opened_bare_samples.push_back(bq(name.equipment));
      }
      number = *c;
    }
    const ComponentId& key = p.bare_station_ids.emplace_back(std::move(*id));
    p.terminals.try_emplace(&key, static_cast<std::uint32_t>(p.terminal_slots.size()));
    auto& slots = p.terminal_slots.emplace_back();
    slots.at[0] = &t;
    slots.level[0] = row.level;
    slots.node[0] = number;
    slots.numbered = 1;
  }
  return std::nullopt;
}

void place_hvdc_stations(Prepared& p, const network::NetworkBody& body) {
  auto home_of = [&](std::string_view type, const std::optional<std::string>& uid,
                     BusNumber bus) -> std::optional<std::size_t> {
    if (uid) {
      if (auto id = ComponentId::checked(type, *uid)) return p.level_of_end(*id, 1, bus);
    }
    const auto* home = p.vl_of_bus.find(bus);
    if (!home) return std::nullopt;
    return *home;
  };
  const auto& hvdc = *body.hvdc;
  p.hvdc_unplaced.assign(hvdc.size(), false);
  p.hvdc_in_detail.assign(hvdc.size(), false);
  const auto detailed = p.hierarchy ? network::detailed_converter_ids(*p.hierarchy)
                                    : core::table::TextViewSet{};
  for (std::size_t i = 0; i < hvdc.size(); ++i) {
    const auto& l = hvdc[i];
    if (!p.hvdc_from_grid[i] && network::link_in_detail(l, detailed)) {
      p.hvdc_in_detail[i] = true;
      continue;
    }
    if (!l.converters_mode) continue;
    for (int side = 1; side <= 2; ++side) {
      if (side == 2 && l.converter1 && l.converter2 &&
          l.converter1->component == l.converter2->component) {
        break;
      }
      const bool at_from = (side == 1) == (*l.converters_mode ==
                                           network::ConvertersMode::side1_rectifier_side2_inverter);
      const auto& conv = side == 1 ? l.converter1 : l.converter2;
      std::optional<std::string> local;
      if (conv) local = conv->component.local_id();
      if (auto vl = home_of("hvdc_converter", local, at_from ? l.from : l.to)) {
        p.content.hvdc_sides.add(*vl, {i, side});
        if (local) p.stations_placed.insert(*local);
      } else {
        p.hvdc_unplaced[i] = true;
        p.unplaced.emplace_back("hvdc_converter", local.value_or(std::string()));
      }
    }
  }
}

// Transformers inside one substation (written inside it): every end's
// level in that substation, compared by number.
void transformers_in_substations(Prepared& p, const network::DetailedConnectivity& h,
                                 const network::NetworkBody& body,
                                 const std::vector<std::uint32_t>& level_substation) {
  constexpr std::uint32_t kNoSubstation = static_cast<std::uint32_t>(-1);
  const auto& vls = h.voltage_levels;
  auto substation_of_side = [&](const Prepared::TerminalSlots* slots, int side, BusNumber bus) {
    const std::optional<std::size_t> vl = p.level_of_end(Prepared::terminal_at(slots, side), bus);
    if (!vl || !vls[*vl].substation) return kNoSubstation;
    return level_substation[*vl];
  };
  const auto& branches = *body.branches;
  p.transformer_in_substation.assign(branches.size(), false);
  for (std::size_t i = 0; i < branches.size(); ++i) {
    const auto& br = branches[i];
    if (!is_transformer(br) || !br.uid || !ComponentId::valid_part(*br.uid)) continue;
    const auto* slots = p.slots_of(p.plan(Table::branch, i));
    const std::uint32_t s1 = substation_of_side(slots, 1, br.from);
    const std::uint32_t s2 = substation_of_side(slots, 2, br.to);
    if (s1 != kNoSubstation && s1 == s2) {
      p.transformer_in_substation[i] = true;
      p.transformers_by_substation.add(s1, i);
    }
  }
  const auto& t3 = *body.transformers_3w;
  p.transformer_3w_in_substation.assign(t3.size(), false);
  for (std::size_t i = 0; i < t3.size(); ++i) {
    const auto& t = t3[i];
    if (!t.uid || !ComponentId::valid_part(*t.uid)) continue;
    const auto* slots = p.slots_of(p.plan(Table::transformer_3w, i));
    std::uint32_t s[3];
    bool same = true;
    for (int k = 0; k < 3; ++k) {
      s[k] = substation_of_side(slots, k + 1, t.windings[k].bus);
      same = same && s[k] != kNoSubstation && s[k] == s[0];
    }
    if (same) {
      p.transformer_3w_in_substation[i] = true;
      p.transformers_3w_by_substation.add(s[0], i);
    }
  }
}

}  // namespace

TxResult<Prepared> prepare_emission(const network::BalancedNetwork& net,
                                    const network::DetailedConnectivity& h, bool retained,
                                    HierarchySurvey survey,
                                    const std::vector<bool>& boundary_branches) {
  Prepared p;
  p.hierarchy = &h;
  p.retained = retained;
  p.base_mva = net->base_mva;
  const auto& body = net.body();
  // The records of the planned tables, by uid; each hierarchy table is
  // walked once and what it says of such a record lands in its plan.
  p.tables = std::move(survey.tables);
  plan_metadata(p, h, survey);
  // The hierarchy keeps the surveyed level list's order and identities.
  p.levels = std::move(survey.levels);
  p.node_positions = std::move(survey.node_positions);
  p.node_number_at.assign(h.connectivity_nodes.size(), 0);
  std::vector<std::int32_t> moved_to;
  NodeNumbering numbering{{}, 0, core::table::FlatTable<LevelBusTraits>(
                                     h.connectivity_nodes.size()), {}, {}};
  node_containers(numbering, h, survey);
  if (auto e = number_nodes(p, numbering, h)) return std::move(*e);
  if (auto e = one_connectable_per_node(p, numbering, h, survey, moved_to)) return std::move(*e);
  place_terminals(p, h, survey, moved_to);
  index_buses(p, *body.buses);
  std::uint32_t unlisted = 0;
  const std::vector<std::uint32_t> level_substation = number_substations(p, h, retained, unlisted);
  join_omitted_fields(p, h);
  level_topology(p, h, survey, *body.buses);
  reduce_point_to_point_grids(p, h, body);
  plan_topological_dc_nodes(p, h);
  place_boundary_lines_and_converters(p, h);
  join_equipment_parts(p, h);
  for (auto& t : p.tables) t.share_repeated();
  place_injections(p, body);
  if (auto e = stations_at_line_terminals(p, numbering, h, survey, body)) return std::move(*e);
  place_hvdc_stations(p, body);
  transformers_in_substations(p, h, body, level_substation);
  BareEnds bare(p, numbering, h);
  if (auto e = bare.run(body, boundary_branches)) return std::move(*e);
  if (auto e = busbars_for_lone_buses(p, numbering, h, survey, body, bare.placed()))
    return std::move(*e);
  p.vls_by_substation.group(unlisted + 1u);
  p.transformers_by_substation.group(unlisted + 1u);
  p.transformers_3w_by_substation.group(unlisted + 1u);
  p.content.group(h.voltage_levels.size());
  return p;
}

// ---------------------------------------------------------------------------
// Tap steps

TxResult<std::vector<const network::TapChangerStep*>> tap_step_positions(
    const network::TapChanger& tc) {
  std::vector<const network::TapChangerStep*> steps;
  steps.reserve(tc.steps.size());
  for (const auto& s : tc.steps) steps.push_back(&s);
  auto before = [](const auto* a, const auto* b) { return a->position < b->position; };
  // Steps mostly come in position order already.
  if (!std::is_sorted(steps.begin(), steps.end(), before)) {
    std::stable_sort(steps.begin(), steps.end(), before);
  }
  auto head = [&] {
    return "cannot emit transformer " + bq(tc.transformer.local_id()) + " tap changer on winding " +
           std::to_string(tc.winding) + ": ";
  };
  for (std::size_t j = 0; j < steps.size(); ++j) {
    if (j >= (std::size_t{1} << 31)) return emit_error(head() + "too many tap steps");
    const std::int64_t required =
        static_cast<std::int64_t>(tc.low_tap_position) + static_cast<std::int64_t>(j);
    if (required > INT32_MAX) return emit_error(head() + "tap step position overflows i32");
    if (steps[j]->position != required) {
      return emit_error(head() + "XIIDM assigns consecutive step positions from lowTapPosition " +
                        std::to_string(tc.low_tap_position) + ", but found position " +
                        std::to_string(steps[j]->position) + " where " + std::to_string(required) +
                        " was required");
    }
  }
  auto has = [&](std::int32_t pos) {
    return std::any_of(steps.begin(), steps.end(),
                       [&](const auto* s) { return s->position == pos; });
  };
  if (tc.tap_position && !has(*tc.tap_position)) {
    return emit_error(head() + "tapPosition " + std::to_string(*tc.tap_position) +
                      " has no matching step");
  }
  if (tc.solved_tap_position && !has(*tc.solved_tap_position)) {
    return emit_error(head() + "solvedTapPosition " + std::to_string(*tc.solved_tap_position) +
                      " has no matching step");
  }
  return steps;
}

std::string message_number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return format_number(v);
}

}  // namespace kelvane::tx::format::iidm