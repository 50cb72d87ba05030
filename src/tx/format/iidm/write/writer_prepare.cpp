// The XIIDM writer's hierarchy work: the indexes of one document, the
// hierarchy derived from the buses, the joining of substations that
// transformers connect, the dropped-field summary and the tap step check.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "core/diagnostic/codes.hpp"
#include "tx/format/iidm/shared.hpp"
#include "tx/format/iidm/write/writer_prepared.hpp"
#include "tx/network/dc_links.hpp"
#include "tx/network/dc_nodes.hpp"

namespace kelvane::tx::format::iidm {
namespace {

using core::diagnostic::Diagnostic;
using core::diagnostic::WriterKind;
namespace codes = core::diagnostic::codes;
using network::BusNumber;

void push(std::vector<Diagnostic>& notes, WriterKind kind, const std::string& message) {
  notes.push_back(Diagnostic::from_entry(codes::EMIT_XIIDM_FAMILY[kind], message));
}

ComponentId fixed_id(std::string_view type, std::string_view local) {
  // Callers pass parts that are never empty, NUL-free and short.
  return *ComponentId::checked(type, local);
}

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

// Whether a terminal of the survey is written at a node of its level.
bool writes_at_node(const HierarchySurvey::TerminalRow& row, const network::Terminal& t) {
  const std::string_view type = t.equipment.component_type();
  const bool written = (row.kind < kTables && row.record != HierarchySurvey::kNone) ||
                       row.kind == HierarchySurvey::kTransformer || type == "boundary_line" ||
                       type == "voltage_source_converter" || type == "line_commutated_converter";
  return row.node != HierarchySurvey::kNone && written && row.side >= 1 && row.side <= 3;
}

// Whether a terminal is disconnected at a node of a node-breaker level
// without a switch, where XIIDM states a disconnection only as an open
// switch. The levels with a switch are gathered at the first disconnected
// node terminal (most networks have none).
class SwitchlessDisconnection {
 public:
  SwitchlessDisconnection(const network::DetailedConnectivity& h, const HierarchySurvey& survey)
      : h_(h), survey_(survey) {}
  bool operator()(std::size_t i) {
    if (!(survey_.terminals[i].flags & HierarchySurvey::kDisconnectedNode)) return false;
    if (!gathered_) {
      for (const auto& s : h_.switches) with_switch_.insert(&s.voltage_level);
      gathered_ = true;
    }
    return !with_switch_.count(h_.terminals[i].voltage_level);
  }

 private:
  const network::DetailedConnectivity& h_;
  const HierarchySurvey& survey_;
  HeldIdSet with_switch_;
  bool gathered_ = false;
};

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
    const std::optional<std::int32_t> c = n.take_free(at);
    if (!c) {
      return emit_error("node breaker voltage level " + bq(nodes[at].voltage_level.text()) +
                        " has no available XIIDM node number");
    }
    held.insert(n.key(at, *c));
    if (moved_to.empty()) moved_to.assign(h.terminals.size(), kNodeKept);
    moved_to[i] = *c;
    if (open) {
      if (p.opened_ends.size() <= level) p.opened_ends.resize(n_written);
      p.opened_ends[level].push_back({number, *c, &h.terminals[i]});
      p.opened_terminals.insert(&h.terminals[i]);
      continue;
    }
    if (p.added_internal.size() <= level) p.added_internal.resize(n_written);
    p.added_internal[level].emplace_back(number, *c);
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
        if (table[i].uid) planned(kind, i, 1, table[i].bus, table[i].in_service);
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
      planned(Table::branch, i, 1, branches[i].from, branches[i].in_service);
      planned(Table::branch, i, 2, branches[i].to, branches[i].in_service);
    }
    const auto& t3 = *body.transformers_3w;
    for (std::size_t i = 0; i < t3.size() && !error_; ++i) {
      // Only one substation holds a written three-winding transformer.
      if (!t3[i].uid || !p_.transformer_3w_in_substation[i]) continue;
      for (int k = 0; k < 3; ++k) {
        planned(Table::transformer_3w, i, k + 1, t3[i].windings[k].bus, t3[i].in_service);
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
  void planned(Table kind, std::size_t row, int side, BusNumber bus, bool in_service) {
    auto& r = p_.tables[static_cast<std::size_t>(kind)].plans[row];
    if (r.flags & kPartOfBoundary) return;
    const bool branch = kind == Table::branch || kind == Table::transformer_3w;
    if (const auto c =
            fresh_node(Prepared::terminal_at(p_.slots_of(r), side), bus, {0, branch, in_service})) {
      Prepared::list_at(r.slots, p_.terminal_slots);
      mark(r.slots, side, *c);
    }
  }

  void station(const std::string& local, BusNumber bus, bool in_service) {
    auto id = ComponentId::checked("hvdc_converter", local);
    if (!id) return;
    const auto c = fresh_node(p_.terminal_at(*id, 1), bus, {0, true, in_service});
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
  // that node is held; none when the end keeps what the writer gives it.
  // An end placed there is kept in `placed_` as `feeder` at that node.
  std::optional<std::int32_t> fresh_node(const Prepared::End& end, BusNumber bus,
                                         NodeFeeder feeder) {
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
    placed_.push_back(feeder);
    if (n_.held.insert(n_.key(*node, number))) return std::nullopt;
    const std::optional<std::int32_t> c = n_.take_free(*node);
    if (!c) {
      error_ = emit_error("node breaker voltage level " + bq(levels[*vl].component.text()) +
                          " has no available XIIDM node number");
      return std::nullopt;
    }
    n_.held.insert(n_.key(*node, *c));
    const std::size_t level = n_.level_of[*node];
    if (p_.added_internal.size() <= level) p_.added_internal.resize(levels.size());
    p_.added_internal[level].emplace_back(number, *c);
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
    const std::optional<std::int32_t> c = n.take_free(f.node);
    if (!c) {
      return emit_error("node breaker voltage level " + bq(nodes[f.node].voltage_level.text()) +
                        " has no available XIIDM node number");
    }
    n.held.insert(n.key(f.node, *c));
    const std::size_t level = n.level_of[f.node];
    if (p.added_internal.size() <= level) p.added_internal.resize(n_written);
    p.added_internal[level].emplace_back(p.node_number_at[f.node], *c);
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
  std::unordered_set<std::string_view> paired;
  for (const auto& t : h.tie_lines) {
    paired.insert(t.boundary_line1.local_id());
    paired.insert(t.boundary_line2.local_id());
  }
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
  std::unordered_map<std::string_view, std::size_t> index;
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
  std::unordered_map<std::string_view, Converter> converters;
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
  std::unordered_set<std::string_view> dc_nodes;
  for (const auto& n : h.dc_nodes) dc_nodes.insert(n.component.local_id());
  std::unordered_map<std::string_view, std::size_t> planned;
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
                                    : std::unordered_set<std::string_view>{};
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
// Derived hierarchy

TxResult<network::DetailedConnectivity> derive_hierarchy(const network::BalancedNetwork& net,
                                                         std::vector<Diagnostic>& notes) {
  network::DetailedConnectivity d;
  const ComponentId substation = fixed_id("substation", "kelvane-substation");
  d.substations.push_back(network::Substation{substation, std::nullopt, std::nullopt, {}});
  const auto& b = net.body();
  const auto& buses = *b.buses;
  std::unordered_map<BusNumber, std::size_t> pos;
  pos.reserve(buses.size());
  for (std::size_t i = 0; i < buses.size(); ++i) pos.emplace(buses[i].id, i);
  std::vector<std::size_t> parent(buses.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  for (const auto& s : *b.switches) {
    const std::size_t i = pos.at(s.from), j = pos.at(s.to);
    const double a = buses[i].base_kv, c = buses[j].base_kv;
    if (std::memcmp(&a, &c, sizeof a) != 0) {
      return emit_error("switch " + bq(s.uid.value_or("")) + " joins buses " +
                        std::to_string(s.from) + " (" + message_number(a) + " kV) and " +
                        std::to_string(s.to) + " (" + message_number(c) +
                        " kV); one XIIDM switch cannot join different voltage levels");
    }
    std::size_t ri = find_root(parent, i), rj = find_root(parent, j);
    if (ri != rj) parent[std::max(ri, rj)] = std::min(ri, rj);
  }
  std::map<std::size_t, std::vector<std::size_t>> groups;
  for (std::size_t p = 0; p < buses.size(); ++p) groups[find_root(parent, p)].push_back(p);
  std::vector<std::size_t> vl_of(buses.size());
  d.voltage_levels.reserve(groups.size());
  d.bus_breaker_buses.reserve(buses.size());
  for (const auto& [root, members] : groups) {
    const auto& first = buses[root];
    const std::string vl_local = "kelvane-vl-" + std::to_string(first.id);
    double low = std::numeric_limits<double>::quiet_NaN(), high = low;
    for (std::size_t p : members) {
      const double lo = buses[p].vmin * buses[p].base_kv, hi = buses[p].vmax * buses[p].base_kv;
      if (!std::isnan(lo) && (std::isnan(low) || lo > low)) low = lo;
      if (!std::isnan(hi) && (std::isnan(high) || hi < high)) high = hi;
    }
    std::string ids;
    for (std::size_t p : members) {
      if (!ids.empty()) ids += ", ";
      ids += std::to_string(buses[p].id);
    }
    if (low > high) {
      return emit_error("switch-connected buses " + ids +
                        " have no common voltage limit range for XIIDM voltage level " +
                        bq(vl_local));
    }
    if (members.size() > 1) {
      bool differ = false;
      for (std::size_t p : members) {
        const double lo = buses[p].vmin * buses[p].base_kv, hi = buses[p].vmax * buses[p].base_kv;
        if (std::memcmp(&lo, &low, sizeof lo) || std::memcmp(&hi, &high, sizeof hi)) differ = true;
      }
      if (differ) {
        push(notes, WriterKind::ValueCollapsed,
             "switch-connected buses " + ids +
                 " have distinct voltage limits; XIIDM voltage level " + bq(vl_local) +
                 " uses their common range [" + message_number(low) + ", " + message_number(high) +
                 "] kV");
      }
    }
    network::VoltageLevel vl{
        fixed_id("voltage_level", vl_local), substation, first.base_kv, low, high,
        network::TopologyKind::bus_breaker,  {}};
    for (std::size_t p : members) {
      vl.buses.push_back(buses[p].id);
      vl_of[p] = d.voltage_levels.size();
    }
    for (std::size_t p : members) {
      network::BusBreakerBus bb{fixed_id("bus", "kelvane-bus-" + std::to_string(buses[p].id)),
                                vl.component, buses[p].id, buses[p].vm * buses[p].base_kv,
                                buses[p].va};
      d.bus_breaker_buses.push_back(std::move(bb));
    }
    d.voltage_levels.push_back(std::move(vl));
  }
  if (!b.switches->empty()) {
    push(notes, WriterKind::ValueDefaulted,
         std::to_string(b.switches->size()) +
             " balanced switch record(s) carry no physical switch kind; fresh XIIDM emits them "
             "as breakers");
  }
  for (const auto& s : *b.switches) {
    const std::size_t i = pos.at(s.from);
    auto bus_ep = [](BusNumber id) {
      return network::TopologyEndpoint{network::TopologyEndpointKind::bus,
                                       fixed_id("bus", "kelvane-bus-" + std::to_string(id))};
    };
    auto sid = ComponentId::checked("switch", s.uid.value_or(""));
    if (sid) {
      d.switches.push_back(network::TopologySwitch{*sid, d.voltage_levels[vl_of[i]].component,
                                                   network::TopologySwitchKind::breaker,
                                                   bus_ep(s.from), bus_ep(s.to), !s.closed, true});
    }
    std::string fields;
    auto add = [&](bool present, const char* what) {
      if (!present) return;
      if (!fields.empty()) fields += ", ";
      fields += what;
    };
    add(s.thermal_rating.has_value(), "thermal rating");
    add(s.current_rating.has_value(), "current rating");
    add(s.pf.has_value(), "from-side active power");
    add(s.qf.has_value(), "from-side reactive power");
    add(s.pt.has_value(), "to-side active power");
    add(s.qt.has_value(), "to-side reactive power");
    if (!fields.empty()) {
      push(notes, WriterKind::FieldDropped,
           "`switch/" + s.uid.value_or("") + "` has no XIIDM 1.17 representation for: " + fields);
    }
  }
  return d;
}

// ---------------------------------------------------------------------------
// Substation grouping

namespace {

// No substation, or no transformer slot.
constexpr std::size_t kNoneMerged = static_cast<std::size_t>(-1);
constexpr std::uint32_t kNoSlot = static_cast<std::uint32_t>(-1);

// How a terminal names its transformer: as a branch, a transformer or a
// three-winding transformer.
enum Named : std::size_t { kBranch, kTransformer, kTransformer3w };

// The substations at the ends of every transformer, per transformer uid
// (a slot) and per type a terminal names it under (each keeps its own).
struct TransformerEnds {
  using Sides = std::array<std::size_t, 3>;
  std::vector<std::uint32_t> branch_slot, t3w_slot;
  std::array<std::vector<Sides>, 3> sides;
};

// Each voltage level's substation, by position (kNoneMerged: none); the last
// record of an identity decides.
std::vector<std::size_t> level_substation_positions(const network::DetailedConnectivity& h) {
  // Lookups over identities the hierarchy holds; the last record of an
  // identity decides, and a voltage level without substation maps to null.
  HeldIdMap<std::size_t> positions(h.substations.size());
  for (std::size_t i = 0; i < h.substations.size(); ++i) {
    *positions.try_emplace(&h.substations[i].component).first = i;
  }
  std::vector<std::size_t> level_substation(h.voltage_levels.size(), kNoneMerged);
  for (std::size_t i = 0; i < h.voltage_levels.size(); ++i) {
    const auto& sub = h.voltage_levels[i].substation;
    if (!sub) continue;
    if (const auto* at = positions.find(&*sub)) level_substation[i] = *at;
  }
  return level_substation;
}

// The substations of the transformers' ends, found from their terminals.
// Only transformers join substations: terminals of other equipment are not
// looked at.
TransformerEnds transformer_end_substations(const network::BalancedNetwork& net,
                                            const network::DetailedConnectivity& h,
                                            const HierarchySurvey& survey,
                                            const std::vector<std::size_t>& level_substation) {
  TransformerEnds e;
  // Each transformer uid has a slot; a terminal names it
  // under one of three types, and each type keeps its own substations.
  core::table::FlatTable<TextTraits, std::uint32_t> slot_of(
      net->branches->size() + net->transformers_3w->size());
  std::uint32_t n_slots = 0;
  auto slot = [&](const std::string& uid) {
    const auto [at, fresh] = slot_of.try_emplace(uid, n_slots);
    if (fresh) ++n_slots;
    return *at;
  };
  auto& branch_slot = e.branch_slot;
  branch_slot.assign(net->branches->size(), kNoSlot);
  for (std::size_t i = 0; i < net->branches->size(); ++i) {
    const auto& br = (*net->branches)[i];
    if (is_transformer(br) && br.uid) branch_slot[i] = slot(*br.uid);
  }
  auto& t3w_slot = e.t3w_slot;
  t3w_slot.assign(net->transformers_3w->size(), kNoSlot);
  for (std::size_t i = 0; i < net->transformers_3w->size(); ++i) {
    const auto& t = (*net->transformers_3w)[i];
    if (t.uid) t3w_slot[i] = slot(*t.uid);
  }
  auto& sides = e.sides;
  for (auto& s : sides)
    s.assign(n_slots, TransformerEnds::Sides{kNoneMerged, kNoneMerged, kNoneMerged});
  // A terminal finds its transformer's slot through the record the survey
  // joined it to. Where a uid may stand for records of both tables, or for
  // more than one branch, the slot is found by the uid's text.
  const bool by_text =
      !net->transformers_3w->empty() || survey.tables[static_cast<std::size_t>(Table::branch)].repeated;
  auto slot_by_text = [&](std::size_t i) {
    const auto* at = slot_of.find(h.terminals[i].equipment.local_id());
    return at ? *at : kNoSlot;
  };
  for (std::size_t i = 0; i < survey.terminals.size(); ++i) {
    const auto& row = survey.terminals[i];
    if (row.side < 1 || row.side > 3) continue;
    Named named;
    std::uint32_t at = kNoSlot;
    const bool found = row.record != HierarchySurvey::kNone;
    if (row.kind == static_cast<std::uint8_t>(Table::branch)) {
      named = kBranch;
      if (found) at = branch_slot[row.record];
      if (at == kNoSlot && by_text) at = slot_by_text(i);
    } else if (row.kind == static_cast<std::uint8_t>(Table::transformer_3w)) {
      // A uid no three-winding record holds names a slot no one of them
      // reads. A terminal that names its three-winding transformer as a
      // branch keeps that name here.
      named = same_text(h.terminals[i].equipment.component_type(), "branch") ? kBranch
                                                                               : kTransformer3w;
      if (found) at = t3w_slot[row.record];
    } else if (row.kind == HierarchySurvey::kTransformer) {
      named = kTransformer;
      at = slot_by_text(i);
    } else {
      continue;
    }
    if (at == kNoSlot || row.level == HierarchySurvey::kNone) continue;
    if (!h.voltage_levels[row.level].substation) continue;
    sides[named][at][row.side - 1u] = level_substation[row.level];
  }
  return e;
}

// The substations joined, as a union-find forest over their positions: the
// ends of each transformer named in its first type that finds two
// substations or more; returns how many transformers join any.
std::size_t join_transformer_ends(const network::BalancedNetwork& net, const TransformerEnds& e,
                                  std::vector<std::size_t>& parent) {
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  std::size_t joining = 0;
  auto group = [&](Named named, std::uint32_t at, int k) {
    const TransformerEnds::Sides& subs = e.sides[named][at];
    std::size_t found[3];
    std::size_t count = 0;
    for (int n = 0; n < k; ++n) {
      const std::size_t s = subs[static_cast<std::size_t>(n)];
      if (s != kNoneMerged) found[count++] = s;
    }
    // Three at most: sorted in place by insertion.
    for (std::size_t j = 1; j < count; ++j)
      for (std::size_t k = j; k > 0 && found[k - 1] > found[k]; --k)
        std::swap(found[k - 1], found[k]);
    count = static_cast<std::size_t>(std::unique(found, found + count) - found);
    if (count < 2) return false;
    ++joining;
    for (std::size_t j = 1; j < count; ++j) {
      std::size_t ra = find_root(parent, found[0]), rb = find_root(parent, found[j]);
      if (ra != rb) parent[rb] = ra;
    }
    return true;
  };
  for (std::size_t i = 0; i < net->branches->size(); ++i) {
    const auto& br = (*net->branches)[i];
    if (!is_transformer(br) || !br.uid) continue;
    // Both identities are valid or neither: they share the local id.
    if (!ComponentId::valid_part(*br.uid)) continue;
    if (!group(kBranch, e.branch_slot[i], 2)) group(kTransformer, e.branch_slot[i], 2);
  }
  for (std::size_t i = 0; i < net->transformers_3w->size(); ++i) {
    const auto& t = (*net->transformers_3w)[i];
    if (!t.uid || !ComponentId::valid_part(*t.uid)) continue;
    for (Named named : {kTransformer3w, kBranch, kTransformer}) {
      if (group(named, e.t3w_slot[i], 3)) break;
    }
  }
  return joining;
}

}  // namespace

std::optional<network::DetailedConnectivity> merge_transformer_substations(
    const network::BalancedNetwork& net, const network::DetailedConnectivity& h,
    const HierarchySurvey& survey, std::vector<Diagnostic>& notes) {
  if (h.substations.size() < 2) return std::nullopt;
  const std::vector<std::size_t> level_substation = level_substation_positions(h);
  const TransformerEnds ends = transformer_end_substations(net, h, survey, level_substation);
  std::vector<std::size_t> parent(h.substations.size());
  const std::size_t joining = join_transformer_ends(net, ends, parent);
  if (joining == 0) return std::nullopt;
  // Each group keeps its least substation identity, which the levels and
  // subnetworks of the others then name.
  std::map<std::size_t, std::vector<std::size_t>> members;
  for (std::size_t i = 0; i < parent.size(); ++i) members[find_root(parent, i)].push_back(i);
  IdMap<ComponentId> representative;
  std::unordered_set<std::size_t> removed;
  std::size_t m = 0, g = 0;
  for (const auto& [root, list] : members) {
    if (list.size() < 2) continue;
    ++g;
    m += list.size();
    std::size_t best = list.front();
    for (std::size_t i : list) {
      if (h.substations[i].component < h.substations[best].component) best = i;
    }
    for (std::size_t i : list) {
      representative.insert_or_assign(h.substations[i].component, h.substations[best].component);
      if (i != best) removed.insert(i);
    }
  }
  network::DetailedConnectivity out = h;
  out.substations.clear();
  for (std::size_t i = 0; i < h.substations.size(); ++i) {
    if (!removed.count(i)) out.substations.push_back(h.substations[i]);
  }
  for (auto& vl : out.voltage_levels) {
    if (!vl.substation) continue;
    auto it = representative.find(*vl.substation);
    if (it != representative.end()) vl.substation = it->second;
  }
  for (auto& s : out.subnetworks) {
    for (auto& c : s.components) {
      auto it = representative.find(c);
      if (it != representative.end()) c = it->second;
    }
    if (s.components.size() >= 2) {
      std::sort(s.components.begin(), s.components.end());
      s.components.erase(std::unique(s.components.begin(), s.components.end()), s.components.end());
    }
  }
  push(notes, WriterKind::ValueCollapsed,
       std::to_string(joining) +
           " transformer(s) connect voltage levels in different substations; IIDM requires one "
           "containing substation per transformer, so " +
           std::to_string(m) + " source substation records were joined into " + std::to_string(g) +
           " output group(s), and each group retains one substation's fields and metadata");
  return out;
}

// ---------------------------------------------------------------------------
// Dropped-field summary

namespace {

std::string join_samples(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < 8; ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  if (items.size() > 8) out += ", ...";
  return out;
}

void note_fields(std::vector<Diagnostic>& notes, const ComponentId& id,
                 const std::vector<const char*>& phrases) {
  if (phrases.empty()) return;
  std::string list;
  for (const char* p : phrases) {
    if (!list.empty()) list += ", ";
    list += p;
  }
  push(notes, WriterKind::FieldDropped,
       bq(id.text()) + " has no XIIDM 1.17 representation for: " + list);
}

// A terminal's DC topological node is dropped unless its dcNode is the one
// written for that node.
void note_dc_terminal(std::vector<Diagnostic>& notes, const Prepared& p,
                      const ComponentId& owner, std::string_view label,
                      const network::DcTerminal& t) {
  std::string list;
  auto add = [&](bool present, const char* what) {
    if (!present) return;
    if (!list.empty()) list += ", ";
    list += what;
  };
  add(t.component.has_value(), "terminal identity");
  add(t.sequence_number.has_value(), "terminal sequence number");
  add(t.dc_topological_node && (t.dc_node || !p.dc_node_of(t)), "DC topological node");
  add(t.polarity.has_value(), "terminal polarity");
  if (list.empty()) return;
  push(notes, WriterKind::FieldDropped,
       bq(owner.text()) + " " + std::string(label) +
           " has no XIIDM 1.17 representation for: " + list);
}

template <class T>
std::string identities(const std::vector<T>& list) {
  std::string out;
  for (const auto& r : list) {
    if (!out.empty()) out += ", ";
    out += r.component.text();
  }
  return out;
}

template <class C>
void converter_common(std::vector<const char*>& ph, const C& c) {
  auto add = [&](bool present, const char* what) {
    if (present) ph.push_back(what);
  };
  add(c.dc_converter_unit.has_value(), "DC converter unit");
  add(c.base_apparent_power_mva.has_value(), "base apparent power");
  add(c.minimum_dc_voltage_kv.has_value(), "minimum DC voltage");
  add(c.maximum_dc_voltage_kv.has_value(), "maximum DC voltage");
  add(c.rated_dc_voltage_kv.has_value(), "rated DC voltage");
  add(c.valve_u0_kv.has_value(), "valve threshold voltage");
  add(c.number_of_valves.has_value(), "number of valves");
  add(c.active_power_at_pcc_mw.has_value(), "PCC active power");
  add(c.reactive_power_at_pcc_mvar.has_value(), "PCC reactive power");
}

}  // namespace


namespace {

// Disconnected terminals at nodes of a node-breaker level without a switch:
// XIIDM states a node-breaker disconnection as an open switch alone, so
// each written one stands behind an open breaker made for it.
void note_disconnected_nodes(const network::DetailedConnectivity& h, const HierarchySurvey& survey,
                             std::vector<Diagnostic>& notes) {
  const auto& rows = survey.terminals;
  SwitchlessDisconnection switchless(h, survey);
  // Those behind a breaker and those written connected: their count and
  // the equipment of the first few, named by kind ("line `L1`").
  constexpr std::size_t kSampleCount = 5;
  std::size_t n[2] = {0, 0};
  std::string named[2];
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!switchless(i)) continue;
    const auto& t = h.terminals[i];
    const int k = writes_at_node(rows[i], t) && rows[i].level < h.voltage_levels.size() ? 0 : 1;
    if (n[k]++ < kSampleCount) {
      std::string kind = t.equipment.component_type();
      std::replace(kind.begin(), kind.end(), '_', ' ');
      named[k] += (named[k].empty() ? "" : ", ") + kind + " " + bq(t.equipment.local_id());
    }
  }
  if (n[0]) {
    push(notes, WriterKind::ValueDefaulted,
         std::to_string(n[0]) +
             " disconnected terminal(s) sit in a node breaker voltage level with no switch; "
             "XIIDM states a node breaker disconnection as an open switch position, so each "
             "was written at a node of its own joined to its node by an open fictitious breaker "
             "(`<equipment>_<side>_open`), which a reading gives back as one more switch and one "
             "more bus each (their `count`): " +
             named[0] + (n[0] > kSampleCount ? ", ..." : ""));
  }
  if (n[1]) {
    push(notes, WriterKind::FieldDropped,
         std::to_string(n[1]) +
             " disconnected terminal(s) sit in a node breaker voltage level with no switch; "
             "XIIDM states a node breaker disconnection as an open switch position, so they "
             "were emitted connected and their equipment reads back in service (in_service): " +
             named[1] + (n[1] > kSampleCount ? ", ..." : ""));
  }
}

// The components whose last metadata record states something.
IdSet components_with_metadata(const network::DetailedConnectivity& h,
                               const HierarchySurvey& survey) {
  const auto& stated = survey.metadata;
  IdSet meta;
  for (std::size_t i = 0; i < stated.size(); ++i) {
    if (stated[i].states & HierarchySurvey::kStatesAnything) {
      meta.insert(h.component_metadata[i].component);
    } else if (!meta.empty()) {
      meta.erase(h.component_metadata[i].component);
    }
  }
  return meta;
}

// Terminal identities, which XIIDM cannot state, with those of them that
// carry metadata.
void note_terminal_identities(const network::DetailedConnectivity& h, const HierarchySurvey& survey,
                              const IdSet& meta, std::vector<Diagnostic>& notes) {
  const auto& rows = survey.terminals;
  auto attached = [&](const ComponentId& id) { return !meta.empty() && meta.count(id) > 0; };
  std::vector<std::string> samples;
  std::size_t m = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!(rows[i].flags & HierarchySurvey::kIdentity)) continue;
    const auto& t = h.terminals[i];
    samples.push_back(bq(t.component->text()) + " on " + bq(t.equipment.text()) + " terminal " +
                      std::to_string(t.terminal));
    if (attached(*t.component)) ++m;
  }
  if (!samples.empty()) {
    push(notes, WriterKind::FieldDropped,
         std::to_string(samples.size()) +
             " terminal identit(ies) have no XIIDM 1.17 representation, " + std::to_string(m) +
             " of them with attached metadata: " + join_samples(samples));
  }
}

// Connectivity node identities, which XIIDM states as local node numbers
// alone: those the survey names or that carry metadata.
void note_node_identities(const network::DetailedConnectivity& h, const HierarchySurvey& survey,
                          const IdSet& meta, std::vector<Diagnostic>& notes) {
  auto attached = [&](const ComponentId& id) { return !meta.empty() && meta.count(id) > 0; };
  // Nodes are listed for their identity (the survey tells which) or for
  // their metadata.
  std::vector<std::string> samples;
  std::size_t a = 0, b = 0;
  for (std::size_t i = 0; i < h.connectivity_nodes.size(); ++i) {
    bool listed = survey.node_named[i];
    if (!listed && meta.empty()) continue;
    const auto& n = h.connectivity_nodes[i];
    if (!n.node_number) ++a;
    const bool meta_attached = attached(n.component);
    if (meta_attached) listed = true;
    if (!listed) continue;
    if (meta_attached) ++b;
    samples.push_back(bq(n.component.text()));
  }
  if (!samples.empty()) {
    push(notes, WriterKind::FieldDropped,
         std::to_string(samples.size()) +
             " connectivity node identit(ies) are emitted as XIIDM local node numbers alone, " +
             std::to_string(a) + " of them under an allocated number and " + std::to_string(b) +
             " with attached metadata: " + join_samples(samples));
  }
}

// A tap changer's identity, a neutral position other than the low one, a
// normal position other than the assigned one and a voltage step increment,
// none of which an IIDM tap changer states.
void note_tap_changer_fields(const network::DetailedConnectivity& h,
                             std::vector<Diagnostic>& notes) {
  for (const auto& tc : h.tap_changers) {
    std::vector<const char*> ph;
    if (tc.component) ph.push_back("tap changer identity");
    if (!tc.neutral_tap_position || *tc.neutral_tap_position != tc.low_tap_position) {
      ph.push_back("neutral tap position distinct from low tap position");
    }
    if (tc.normal_tap_position != tc.tap_position) {
      ph.push_back("normal tap position distinct from assigned tap position");
    }
    if (tc.voltage_step_increment_percent) ph.push_back("voltage step increment");
    note_fields(notes, tc.transformer, ph);
  }
}

// External identifiers (written as aliases) and explicit equipment
// containers (stated only through nesting).
void note_identifiers_and_containers(const network::DetailedConnectivity& h,
                                     const HierarchySurvey& survey,
                                     std::vector<Diagnostic>& notes) {
  const auto& stated = survey.metadata;
  std::vector<std::string> ext, cont;
  for (std::size_t i = 0; i < stated.size(); ++i) {
    if (!(stated[i].states & HierarchySurvey::kExternalIds)) continue;
    ext.push_back(bq(h.component_metadata[i].component.text()));
  }
  for (std::size_t i = 0; i < stated.size(); ++i) {
    if (!(stated[i].states & HierarchySurvey::kContainer)) continue;
    const auto& m = h.component_metadata[i];
    cont.push_back(bq(m.component.text()) + " in " + bq(m.equipment_container->text()));
  }
  if (!ext.empty()) {
    push(notes, WriterKind::ValueCollapsed,
         std::to_string(ext.size()) +
             " component(s) state external identifiers, emitted as XIIDM aliases: XIIDM has "
             "no attribute that tells an alias from an external identifier: " +
             join_samples(ext));
  }
  if (!cont.empty()) {
    push(notes, WriterKind::FieldDropped,
         std::to_string(cont.size()) +
             " component(s) state an explicit equipment container, expressed through XIIDM "
             "nesting where the hierarchy allows it: XIIDM has no container attribute to state "
             "the relationship itself: " +
             join_samples(cont));
  }
}

// The DC grid's fields that IIDM DC records do not hold, and their DC
// terminals' identity, sequence, topological node and polarity.
// The fields of one kind of DC element of the point-to-point grids written
// as hvdcLines, none of which is written: per field, how many state it.
class ReducedDcTally {
 public:
  ReducedDcTally(const char* kind, const char* carried) : kind_(kind), carried_(carried) {}
  // An element whose identity reaches no written record.
  void element(const ComponentId& id, bool identity_written = false) {
    field(!identity_written, "identity");
    ++count_;
    if (samples_.size() < 8) samples_.push_back(bq(id.text()));
  }
  void field(bool stated, const char* what) {
    if (!stated) return;
    for (auto& [name, n] : fields_) {
      if (name == what) {
        ++n;
        return;
      }
    }
    fields_.emplace_back(what, 1);
  }
  void terminal(const std::optional<network::DcTerminal>& t) {
    if (!t) return;
    field(t->component.has_value(), "DC terminal identity");
    field(t->sequence_number.has_value(), "DC terminal sequence number");
    field(t->dc_topological_node.has_value(), "DC terminal topological node");
    field(t->polarity.has_value(), "DC terminal polarity");
  }
  void emit(std::vector<Diagnostic>& notes) const {
    if (fields_.empty()) return;
    std::string list;
    for (const auto& [name, n] : fields_) {
      if (!list.empty()) list += ", ";
      list += std::string(name) + " (" + std::to_string(n) + ")";
    }
    push(notes, WriterKind::FieldDropped,
         std::to_string(count_) + " " + kind_ +
             "(s) of point-to-point DC grids written as hvdcLines are not written" + carried_ +
             "; XIIDM 1.17 has no hvdcLine place for: " + list + ": " + join_samples(samples_));
  }

 private:
  const char* kind_;
  const char* carried_;
  std::size_t count_ = 0;
  std::vector<std::pair<const char*, std::size_t>> fields_;
  std::vector<std::string> samples_;
};

// The DC elements of the grids written as hvdcLines: only the DC line's
// identity, resistance and rated voltage reach its hvdcLine (id, r and
// nominalV), and only where the line's row states the same values.
void note_reduced_dc_grids(const network::DetailedConnectivity& h, const Prepared& p,
                           const network::NetworkBody& body, std::vector<Diagnostic>& notes) {
  std::unordered_map<std::string_view, const network::Hvdc*> rows;
  for (std::size_t i = 0; i < body.hvdc->size(); ++i) {
    const auto& r = (*body.hvdc)[i];
    if (i < p.hvdc_from_grid.size() && p.hvdc_from_grid[i] && r.uid) rows.emplace(*r.uid, &r);
  }
  ReducedDcTally nodes("DC node", "");
  for (const auto& n : h.dc_nodes) {
    if (!p.dc_as_hvdc.count(n.component)) continue;
    nodes.element(n.component);
    nodes.field(n.nominal_voltage_kv.has_value(), "nominal voltage");
    nodes.field(n.dc_converter_unit.has_value(), "DC converter unit");
    nodes.field(n.dc_topological_node.has_value(), "DC topological node");
    nodes.field(n.voltage_kv.has_value(), "solved voltage");
  }
  ReducedDcTally lines("DC line",
                       " (each line's identity, resistance and rated DC voltage are its "
                       "hvdcLine's id, r and nominalV)");
  for (const auto& l : h.dc_lines) {
    if (!p.dc_as_hvdc.count(l.component)) continue;
    const auto it = rows.find(l.component.local_id());
    const network::Hvdc* row = it == rows.end() ? nullptr : it->second;
    lines.element(l.component, row != nullptr);
    lines.field(l.equipment_container.has_value(), "equipment container");
    lines.field(l.rated_dc_voltage_kv &&
                    !(row && row->nominal_voltage_kv == *l.rated_dc_voltage_kv),
                "rated DC voltage other than the hvdcLine's nominalV");
    lines.field(l.resistance_ohm && !(row && row->resistance_ohm == *l.resistance_ohm),
                "resistance other than the hvdcLine's r");
    lines.field(l.inductance_h.has_value(), "inductance");
    lines.field(l.capacitance_f.has_value(), "capacitance");
    lines.field(l.length_km.has_value(), "length");
    lines.terminal(l.dc_terminal1);
    lines.terminal(l.dc_terminal2);
  }
  ReducedDcTally grounds("DC ground", "");
  for (const auto& g : h.dc_grounds) {
    if (!p.dc_as_hvdc.count(g.component)) continue;
    grounds.element(g.component);
    grounds.field(g.equipment_container.has_value(), "equipment container");
    grounds.field(g.rated_dc_voltage_kv.has_value(), "rated DC voltage");
    grounds.field(g.resistance_ohm.has_value(), "resistance");
    grounds.field(g.inductance_h.has_value(), "inductance");
    grounds.terminal(g.dc_terminal);
  }
  ReducedDcTally switches("DC switch", "");
  for (const auto& s : h.dc_switches) {
    if (!p.dc_as_hvdc.count(s.component)) continue;
    switches.element(s.component);
    switches.field(s.equipment_container.has_value(), "equipment container");
    switches.field(s.rated_dc_voltage_kv.has_value(), "rated DC voltage");
    switches.field(s.open.has_value(), "open state");
    switches.field(s.resistance_ohm.has_value(), "resistance");
    switches.terminal(s.dc_terminal1);
    switches.terminal(s.dc_terminal2);
  }
  for (const auto* t : {&nodes, &grounds, &lines, &switches}) t->emit(notes);
}

void note_dc_grid_fields(const network::DetailedConnectivity& h, const Prepared& p,
                         std::vector<Diagnostic>& notes) {
  for (const auto& n : h.dc_nodes) {
    if (p.dc_as_hvdc.count(n.component)) continue;
    std::vector<const char*> ph;
    if (n.dc_converter_unit) ph.push_back("DC converter unit");
    if (n.dc_topological_node) ph.push_back("DC topological node");
    note_fields(notes, n.component, ph);
  }
  for (const auto& g : h.dc_grounds) {
    if (p.dc_as_hvdc.count(g.component)) continue;
    std::vector<const char*> ph;
    if (g.equipment_container) ph.push_back("equipment container");
    if (g.rated_dc_voltage_kv) ph.push_back("rated DC voltage");
    if (g.inductance_h) ph.push_back("inductance");
    note_fields(notes, g.component, ph);
    if (g.dc_terminal) note_dc_terminal(notes, p, g.component, "DC terminal", *g.dc_terminal);
  }
  for (const auto& l : h.dc_lines) {
    if (p.dc_as_hvdc.count(l.component)) continue;
    std::vector<const char*> ph;
    if (l.equipment_container) ph.push_back("equipment container");
    if (l.rated_dc_voltage_kv) ph.push_back("rated DC voltage");
    if (l.inductance_h) ph.push_back("inductance");
    if (l.capacitance_f) ph.push_back("capacitance");
    if (l.length_km) ph.push_back("length");
    note_fields(notes, l.component, ph);
    if (l.dc_terminal1)
      note_dc_terminal(notes, p, l.component, "first DC terminal", *l.dc_terminal1);
    if (l.dc_terminal2)
      note_dc_terminal(notes, p, l.component, "second DC terminal", *l.dc_terminal2);
  }
  for (const auto& s : h.dc_switches) {
    if (p.dc_as_hvdc.count(s.component)) continue;
    std::vector<const char*> ph;
    if (s.equipment_container) ph.push_back("equipment container");
    if (s.rated_dc_voltage_kv) ph.push_back("rated DC voltage");
    note_fields(notes, s.component, ph);
    if (s.dc_terminal1)
      note_dc_terminal(notes, p, s.component, "first DC terminal", *s.dc_terminal1);
    if (s.dc_terminal2)
      note_dc_terminal(notes, p, s.component, "second DC terminal", *s.dc_terminal2);
  }
}

// The AC/DC converter fields that IIDM converters do not hold.
void note_converter_fields(const network::DetailedConnectivity& h, const Prepared& p,
                           std::vector<Diagnostic>& notes) {
  for (const auto& c : h.voltage_source_converters) {
    std::vector<const char*> ph;
    converter_common(ph, c);
    auto add = [&](bool present, const char* what) {
      if (present) ph.push_back(what);
    };
    add(c.droop.has_value(), "scalar droop");
    add(c.droop_compensation.has_value(), "droop compensation");
    add(c.q_share.has_value(), "reactive power sharing factor");
    add(c.maximum_modulation_index.has_value(), "maximum modulation index");
    add(c.maximum_valve_current_a.has_value(), "maximum valve current");
    add(c.pole_loss_active_power_mw.has_value(), "pole loss active power");
    add(c.dc_current_a.has_value(), "solved DC current");
    add(c.ac_voltage_kv.has_value(), "solved AC voltage");
    add(c.dc_voltage_kv.has_value(), "solved DC voltage");
    add(c.delta_degrees.has_value(), "solved converter angle");
    add(c.uf_kv.has_value(), "solved filter voltage");
    add(c.uv_kv.has_value(), "solved valve voltage");
    note_fields(notes, c.component, ph);
    note_dc_terminal(notes, p, c.component, "first DC terminal", c.dc_terminal1);
    note_dc_terminal(notes, p, c.component, "second DC terminal", c.dc_terminal2);
  }
  for (const auto& c : h.line_commutated_converters) {
    std::vector<const char*> ph;
    converter_common(ph, c);
    auto add = [&](bool present, const char* what) {
      if (present) ph.push_back(what);
    };
    add(c.operating_mode.has_value(), "operating mode");
    add(c.rated_dc_current_a.has_value(), "rated DC current");
    add(c.minimum_alpha_degrees.has_value(), "minimum alpha");
    add(c.maximum_alpha_degrees.has_value(), "maximum alpha");
    add(c.minimum_gamma_degrees.has_value(), "minimum gamma");
    add(c.maximum_gamma_degrees.has_value(), "maximum gamma");
    add(c.target_alpha_degrees.has_value(), "target alpha");
    add(c.target_gamma_degrees.has_value(), "target gamma");
    add(c.target_dc_current_a.has_value(), "target DC current");
    add(c.pole_loss_active_power_mw.has_value(), "pole loss active power");
    add(c.dc_current_a.has_value(), "solved DC current");
    add(c.ac_voltage_kv.has_value(), "solved AC voltage");
    add(c.dc_voltage_kv.has_value(), "solved DC voltage");
    add(c.alpha_degrees.has_value(), "solved alpha");
    add(c.gamma_degrees.has_value(), "solved gamma");
    note_fields(notes, c.component, ph);
    note_dc_terminal(notes, p, c.component, "first DC terminal", c.dc_terminal1);
    note_dc_terminal(notes, p, c.component, "second DC terminal", c.dc_terminal2);
  }
}

}  // namespace

std::optional<TxError> summarize_dropped_fields(const network::DetailedConnectivity& h,
                                                const HierarchySurvey& survey,
                                                std::vector<Diagnostic>& notes) {
  note_disconnected_nodes(h, survey, notes);
  const IdSet meta = components_with_metadata(h, survey);
  note_terminal_identities(h, survey, meta, notes);
  note_node_identities(h, survey, meta, notes);
  note_tap_changer_fields(h, notes);
  note_identifiers_and_containers(h, survey, notes);
  // DC busbars and series devices join DC nodes: omitting them would change
  // connectivity, so the write is refused.
  auto refuse = [&](const char* label, const std::string& ids) {
    return emit_error(std::string("cannot emit ") + label +
                      " records as XIIDM 1.17 without changing connectivity: " + ids);
  };
  if (!h.dc_busbars.empty()) return refuse("DC busbar", identities(h.dc_busbars));
  if (!h.dc_series_devices.empty()) {
    return refuse("DC series device", identities(h.dc_series_devices));
  }
  // A junction (a boundary point) joins nothing by itself: the terminals on
  // its node stay connected without it, so omitting it keeps connectivity.
  if (!h.junctions.empty()) {
    push(notes, WriterKind::FieldDropped,
         "XIIDM 1.17 has no junction record; omitted " + identities(h.junctions));
  }
  if (!h.dc_converter_units.empty()) {
    push(notes, WriterKind::FieldDropped,
         "XIIDM 1.17 has no DC converter unit record; omitted " + identities(h.dc_converter_units));
  }
  return std::nullopt;
}

void summarize_dc_fields(const network::DetailedConnectivity& h, const Prepared& p,
                         const network::NetworkBody& body, std::vector<Diagnostic>& notes) {
  std::string omitted;
  std::vector<std::string> written;
  for (const auto& n : h.dc_topological_nodes) {
    if (p.topological_dc_node_ids.count(n.component.local_id())) {
      written.push_back(bq(n.component.text()));
    } else {
      omitted += (omitted.empty() ? "" : ", ") + n.component.text();
    }
  }
  if (!omitted.empty()) {
    push(notes, WriterKind::FieldDropped,
         "XIIDM 1.17 has no DC topological node record; omitted " + omitted);
  }
  if (!written.empty()) {
    push(notes, WriterKind::ValueDefaulted,
         std::to_string(written.size()) +
             " DC topological node(s) hold DC terminals that name no DC node, which XIIDM "
             "requires: each was written as the dcNode of its id, those terminals on it, its "
             "nominalV the rated DC voltage of its DC equipment (converters first): " +
             join_samples(written));
  }
  note_dc_grid_fields(h, p, notes);
  note_reduced_dc_grids(h, p, body, notes);
  note_converter_fields(h, p, notes);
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
