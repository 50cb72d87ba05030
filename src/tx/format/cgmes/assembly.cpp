/*
 * Builds a balanced network from a store of CGMES objects in one fixed sequence. Terminals are
 * indexed first and service states read next; then buses are formed, either calculated from
 * ConnectivityNodes and switches or taken from TopologicalNodes, and equipment, detailed
 * connectivity and limits are attached to them. The steps share a CgmesAssemblyContext, whose
 * node_bus maps node mRIDs to bus numbers. Bus number n is element n - 1 of the bus vector, so a
 * step that adds, joins or drops buses has to keep the numbers contiguous. Errors end the build at
 * once, while findings go to the sink and let it continue.
 */
#include "tx/format/cgmes/assembly.hpp"

#include <algorithm>
#include <set>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/uuid/uuid.hpp"
#include "tx/format/cgmes/classes.hpp"
#include "tx/format/common/union_find.hpp"
#include "tx/network/identity.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::tx::format::cgmes {

namespace codes = core::diagnostic::codes;
using core::num::plain;
using network::Bus;
using network::BusType;

namespace {

// Each new bus starts as pq, and mark_reference_and_pv_buses changes some of them later. Voltage,
// angle and limits stay at the defaults of Bus, which the SvVoltage and voltage level steps
// override only where the set states a value.
Bus make_bus(std::uint64_t id, std::string name, std::string uid, double base_kv) {
  Bus b;
  b.id = id;
  b.kind = BusType::pq;
  b.base_kv = base_kv;
  b.area = 1;
  b.zone = 1;
  b.name = std::move(name);
  b.uid = std::move(uid);
  return b;
}

std::string optional_number(const std::optional<double>& v) {
  return v ? plain(*v) : "None";
}

// Collects the terminals of each piece of equipment in the order of their sequence numbers, and
// the node and connected state of each terminal. A terminal without a ConductingEquipment
// reference joins no list and gets no sequence number, but its node and connected flag are still
// recorded.
TxResult<CgmesTerminalIndex> build_terminal_index(const CgmesObjectStore& store, bool calculated) {
  using namespace read;
  CgmesTerminalIndex index;
  index.place(store);
  // Per equipment (its position in the store), its terminals with their
  // numbers; a reference naming no object keeps its text.
  std::vector<std::uint32_t> list_of(store.size(), UINT32_MAX);
  // list_of leads from a store position to an index in lists, with UINT32_MAX for none yet, so
  // lists grows only for equipment that has terminals.
  std::vector<std::pair<std::size_t, std::vector<std::pair<std::uint8_t, std::string_view>>>> lists;
  ViewMap<std::vector<std::pair<std::uint8_t, std::string_view>>> unplaced;
  const auto name_ce = store.name_number("Terminal.ConductingEquipment");
  for (std::size_t i : objects_of_class(store, "Terminal")) {
    const std::string_view t = object_id_at(store, i);
    if (const auto ref = reference_at(store, i, name_ce)) {
      const std::string_view* ce = &ref->text;
      auto n = terminal_sequence_number(store, t);
      if (!n) return std::move(n).error();
      index.set_sequence(i, n.value());
      if (const auto e = ref->target) {
        if (list_of[*e] == UINT32_MAX) {
          list_of[*e] = static_cast<std::uint32_t>(lists.size());
          // The 0 constructs an empty vector inside the pair; the terminal itself is added just
          // below.
          lists.emplace_back(*e, 0);
        }
        lists[list_of[*e]].second.emplace_back(n.value(), t);
      } else {
        unplaced[*ce].emplace_back(n.value(), t);
      }
    }
    std::optional<std::string_view> node;
    // A calculated topology works on ConnectivityNodes alone. Otherwise the TopologicalNode named
    // by the terminal wins, and the one of its ConnectivityNode is asked for only when the
    // terminal names none.
    if (calculated) {
      node = reference_view(store, t, "Terminal.ConnectivityNode");
    } else {
      node = reference_view(store, t, "Terminal.TopologicalNode");
      if (!node)
        if (const auto cn = reference_view(store, t, "Terminal.ConnectivityNode")) {
          node = reference_view(store, *cn, "ConnectivityNode.TopologicalNode");
          // A boundary point with no TopologicalNode (a CGMES 3.0 boundary
          // set has none) is a node of its own.
          if (!node && read::boundary_node_without_topology(store, *cn)) node = cn;
        }
    }
    if (node) index.set_node(i, *node);
    auto connected = property_bool(store, t, "ACDCTerminal.connected");
    if (!connected) return std::move(connected).error();
    if (connected.value()) index.set_connected(i, *connected.value());
  }
  const auto in_order = [](std::vector<std::pair<std::uint8_t, std::string_view>>& list,
                           std::vector<std::string_view>& out) {
    // The stable sort keeps terminals with equal numbers in store order: (2, a), (1, b), (1, c)
    // come out as b, c, a. The switch joining below takes the first two terminals, so it depends
    // on this order.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    out.reserve(list.size());
    for (auto& [n, t] : list) out.push_back(t);
  };
  for (auto& [equipment, list] : lists) in_order(list, index.terminals_at(equipment));
  for (auto& [equipment, list] : unplaced) in_order(list, index.equipment_terminals[equipment]);
  return index;
}

// Records the same facts twice: in_service by mRID, and in_service_at by store position with -1
// for not stated, 0 for out of service and 1 for in service. The vector stays empty until a status
// refers to an object in the store, so a reader has to check for that before indexing it.
std::optional<TxError> read_sv_status(const CgmesObjectStore& store, TextMap<bool>& in_service,
                                      std::vector<std::int8_t>& in_service_at) {
  using namespace read;
  const auto equipment = store.name_number("SvStatus.ConductingEquipment");
  for (std::size_t i : objects_of_class(store, "SvStatus")) {
    const std::string_view s = object_id_at(store, i);
    const auto ref = reference_at(store, i, equipment);
    std::optional<std::string> ce;
    if (ref) ce = std::string(ref->text);
    if (!ce)
      return read_error("SvStatus " + object_name(store, s) +
                        " has no SvStatus.ConductingEquipment reference");
    auto value = property_bool(store, s, "SvStatus.inService");
    if (!value) return std::move(value).error();
    if (!value.value())
      return read_error("SvStatus " + object_name(store, s) +
                        " has no boolean SvStatus.inService value");
    // Repeated statuses for one piece of equipment pass when they agree and fail the read when
    // they do not. Unlike with SvVoltage, the later record does not win.
    auto [it, inserted] = in_service.emplace(*ce, *value.value());
    if (!inserted && it->second != *value.value())
      return read_error("conducting equipment " + object_name(store, *ce) +
                        " has conflicting SvStatus.inService values");
    if (ref->target) {
      if (in_service_at.empty()) in_service_at.assign(store.size(), -1);
      in_service_at[*ref->target] = it->second ? 1 : 0;
    }
  }
  return std::nullopt;
}

// Puts the stated voltages and angles on the buses, which needs the final bus numbering and so
// runs after read_set_buses. In calculated mode the records are only parsed and counted, which
// still fails on a malformed number.
std::optional<TxError> read_sv_voltages(const CgmesObjectStore& store, bool calculated,
                                        const NodeBuses& node_bus,
                                        std::vector<Bus>& buses, CgmesFindingSink& sink) {
  using namespace read;
  // The last usable observation of each node as a voltage and angle pair. A missing half differs
  // from a stated one when two pairs are compared.
  TextMap<std::pair<std::optional<double>, std::optional<double>>> seen;
  std::size_t counted = 0;
  // Observations of nodes the set does not define (a boundary node of a
  // model saved without its boundary set), and nodes observed twice with
  // different values; the later observation is the node's, as pypowsybl
  // reads it.
  std::vector<std::string> undefined, conflicting, unsolved, joined;
  for (std::size_t i : objects_of_class(store, "SvVoltage")) {
    const std::string_view s = object_id_at(store, i);
    auto node = property_reference(store, s, "SvVoltage.TopologicalNode");
    if (!node) continue;
    auto v = property_f64(store, s, "SvVoltage.v");
    if (!v) return std::move(v).error();
    auto a = property_f64(store, s, "SvVoltage.angle");
    if (!a) return std::move(a).error();
    if (calculated) {
      ++counted;
      continue;
    }
    // An undefined node or an unsolved voltage is turned away before it reaches `seen`, so it
    // neither counts as a conflict nor replaces an earlier usable observation.
    if (!object_index(store, *node)) {
      undefined.emplace_back(s);
      continue;
    }
    // The bus keeps its default voltage.
    if (states_no_voltage(v.value())) {
      unsolved.emplace_back(s);
      continue;
    }
    const std::pair obs{v.value(), a.value()};
    auto [it, inserted] = seen.emplace(*node, obs);
    if (!inserted && it->second != obs) {
      // Lists a node once, however many of its observations differ.
      if (std::find(conflicting.begin(), conflicting.end(), *node) == conflicting.end())
        conflicting.push_back(*node);
      it->second = obs;
    }
    const auto bus = node_bus.find(*node);
    if (!bus) continue;
    Bus& b = buses[*bus - 1];
    // A bus joined from several TopologicalNodes takes its first one's
    // state, as pypowsybl reads it.
    if (b.uid != *node) {
      joined.emplace_back(*node);
      continue;
    }
    // Per unit of the bus's own base: 225.5 kV on a 220 kV bus gives 1.025. The divisor is
    // positive because the functions that form buses refuse or pass over a base voltage of zero or
    // below. An absent voltage or angle leaves the bus value as it was.
    if (obs.first) b.vm = *obs.first / b.base_kv;
    if (obs.second) b.va = *obs.second;
  }
  // Compared only after the loop, since the first node's observation may come later in the store
  // than those of the nodes joined to it. A name in `joined` has already been put in `seen` and
  // has a bus, so both of its lookups can be dereferenced.
  std::vector<std::string> differing;
  for (const auto& node : joined) {
    const auto rep = seen.find(*buses[*node_bus.find(node) - 1].uid);
    // A first node without a usable observation counts as differing too, because the bus then
    // keeps its default voltage although a joined node states one.
    if ((rep == seen.end() || rep->second != seen.find(node)->second) &&
        std::find(differing.begin(), differing.end(), node) == differing.end())
      differing.push_back(node);
  }
  if (!differing.empty())
    sink.add(std::to_string(differing.size()) + " TopologicalNode(s) " + sample_list(differing) +
                 " joined through closed switches into the bus of another state another "
                 "SvVoltage than that bus's first TopologicalNode; the bus takes the first one's",
             &codes::READ_CGMES_VALUE_APPROXIMATED);
  if (calculated && counted > 0)
    sink.add(std::to_string(counted) +
             " SvVoltage record(s) observe TopologicalNode identities the set does not define; the "
             "calculated buses "
             "keep their default voltage because no TP data ties those observations to "
             "ConnectivityNodes");
  if (!undefined.empty())
    sink.add(std::to_string(undefined.size()) + " SvVoltage record(s) " + sample_list(undefined) +
             " observe TopologicalNode identities the set does not define; no bus takes their "
             "voltage");
  if (!unsolved.empty())
    sink.add(std::to_string(unsolved.size()) + " SvVoltage record(s) " + sample_list(unsolved) +
                 " state a voltage of 0 kV or below, which is no solved voltage; their buses keep "
                 "the default voltage and angle",
             &codes::READ_CGMES_VALUE_DEFAULTED);
  if (!conflicting.empty())
    sink.add(std::to_string(conflicting.size()) + " TopologicalNode(s) " +
                 sample_list(conflicting) +
                 " have SvVoltage observations that differ; each bus takes the last in document "
                 "order",
             &codes::READ_CGMES_VALUE_APPROXIMATED);
  return std::nullopt;
}

}  // namespace

namespace read {
// Whether the first SvVoltage of a TopologicalNode was defined under another
// modeling authority than the node's container.
bool sv_voltage_authority_differs(const CgmesObjectStore& store, std::string_view node) {
  // A missing link anywhere gives false, be it the observation, an object, the container or an
  // authority. Only two authorities that are both stated can differ.
  const auto observations = reverse_references(store, "SvVoltage.TopologicalNode", node);
  if (observations.empty()) return false;
  const auto sv = object_index(store, observations[0]);
  if (!sv || !store.objects()[*sv].authority) return false;
  const auto container =
      property_reference(store, node, "TopologicalNode.ConnectivityNodeContainer");
  if (!container) return false;
  const auto c = object_index(store, *container);
  if (!c || !store.objects()[*c].authority) return false;
  return *store.objects()[*c].authority != *store.objects()[*sv].authority;
}
// A boundary point with no TopologicalNode: a ConnectivityNode of the
// boundary set that no TopologicalNode holds.
bool boundary_node_without_topology(const CgmesObjectStore& store, std::string_view cn) {
  const auto i = object_index(store, cn);
  return i && store.objects()[*i].defined_in_boundary &&
         store.objects()[*i].class_name == "ConnectivityNode" &&
         !property_reference(store, cn, "ConnectivityNode.TopologicalNode");
}
}  // namespace read

namespace {

// Only reports: it changes no bus, and it fails only on a malformed number in an observation it
// has to describe. The test for a differing authority is the one sv_voltage_authority_differs
// makes for a single node, so the two have to stay in step.
std::optional<TxError> check_sv_voltage_authorities(const CgmesObjectStore& store,
                                                    CgmesFindingSink& sink) {
  using namespace read;
  // Absence has two levels: a null pointer when the mRID names no object, and an empty optional
  // when the object has no authority. Callers test both before they read the text.
  const auto authority_of = [&](std::string_view id) {
    const auto i = object_index(store, id);
    return i ? &store.objects()[*i].authority : nullptr;
  };
  for (std::size_t i : objects_of_class(store, "TopologicalNode")) {
    const std::string node(object_id_at(store, i));
    const auto observations = reverse_references(store, "SvVoltage.TopologicalNode", node);
    if (observations.empty()) continue;
    const std::string& sv = observations[0];
    const auto* sv_auth = authority_of(sv);
    if (!sv_auth || !*sv_auth) continue;
    const auto container =
        property_reference(store, node, "TopologicalNode.ConnectivityNodeContainer");
    if (!container) continue;
    const auto* c_auth = authority_of(*container);
    if (!c_auth || !*c_auth || **c_auth == **sv_auth) continue;
    std::vector<std::string> equipment_authorities;
    // Only a node held by a Line is examined as a shared boundary point. Its terminals come from
    // direct TopologicalNode references and through its ConnectivityNodes; duplicates are removed
    // because one terminal may be found both ways.
    if (object_class(store, *container) == "Line") {
      std::vector<std::string> terminals =
          reverse_references(store, "Terminal.TopologicalNode", node);
      for (const auto& cn : reverse_references(store, "ConnectivityNode.TopologicalNode", node))
        for (auto& t : reverse_references(store, "Terminal.ConnectivityNode", cn))
          terminals.push_back(std::move(t));
      std::sort(terminals.begin(), terminals.end());
      terminals.erase(std::unique(terminals.begin(), terminals.end()), terminals.end());
      for (const auto& t : terminals) {
        // Confirms the node with the precedence build_terminal_index uses, a direct
        // TopologicalNode before that of the ConnectivityNode. A terminal reached through a
        // ConnectivityNode that itself names another TopologicalNode is left out.
        auto own = property_reference(store, t, "Terminal.TopologicalNode");
        if (!own)
          if (auto cn = property_reference(store, t, "Terminal.ConnectivityNode"))
            own = property_reference(store, *cn, "ConnectivityNode.TopologicalNode");
        if (own != node) continue;
        const auto ce = property_reference(store, t, "Terminal.ConductingEquipment");
        if (!ce) continue;
        if (const auto* a = authority_of(*ce); a && *a) equipment_authorities.push_back(**a);
      }
      std::sort(equipment_authorities.begin(), equipment_authorities.end());
      equipment_authorities.erase(
          std::unique(equipment_authorities.begin(), equipment_authorities.end()),
          equipment_authorities.end());
    }
    // Two or more distinct authorities select the shared boundary finding. With one or none, as
    // when the container is not a Line and the list stays empty, the general finding below is
    // used.
    if (equipment_authorities.size() >= 2) {
      auto v = property_f64(store, sv, "SvVoltage.v");
      if (!v) return std::move(v).error();
      auto a = property_f64(store, sv, "SvVoltage.angle");
      if (!a) return std::move(a).error();
      std::string description;
      if (v.value() && a.value())
        description = "v=" + plain(*v.value()) + " kV and angle=" + plain(*a.value()) + " degrees";
      else if (v.value())
        description = "v=" + plain(*v.value()) + " kV with no angle";
      else if (a.value())
        description = "no voltage with angle=" + plain(*a.value()) + " degrees";
      else
        description = "no voltage or angle value";
      std::string list;
      // The separator carries the inner quote marks, so the message itself supplies only the first
      // and the last one.
      for (std::size_t k = 0; k < equipment_authorities.size(); ++k)
        list += (k ? "`, `" : "") + equipment_authorities[k];
      sink.add("SvVoltage `" + sv + "` for boundary TopologicalNode `" + node +
               "` belongs to modelingAuthoritySet `" + **sv_auth + "` and supplies " + description +
               "; the node is shared by conducting equipment from modelingAuthoritySets [`" + list +
               "`]. Kelvane maps the shared node to one boundary bus, so fresh CGMES omits this "
               "observation because it "
               "cannot reproduce distinct per-authority PowSybl boundary bus voltages");
    } else {
      sink.add("SvVoltage `" + sv + "` for TopologicalNode `" + node +
               "` belongs to modelingAuthoritySet `" + **sv_auth +
               "`, while the node's ConnectivityNodeContainer belongs to `" + **c_auth +
               "`; the raw v/angle observation is retained, but fresh single authority CGMES will "
               "omit it so PowSybl "
               "preserves the source network's unavailable bus voltage");
    }
  }
  return std::nullopt;
}

// Fills flows with one pair of p and q per terminal mRID. A record is left out when it names no
// terminal, lacks p or q, or belongs to another authority than the terminal's equipment. Only a
// malformed number or two unequal pairs for one terminal fail the read.
std::optional<TxError> read_sv_power_flows(const CgmesObjectStore& store,
                                           TextMap<std::pair<double, double>>& flows,
                                           CgmesFindingSink& sink) {
  using namespace read;
  for (std::size_t i : objects_of_class(store, "SvPowerFlow")) {
    const std::string_view s = object_id_at(store, i);
    const auto& authority = store.objects()[i].authority;
    auto t = property_reference(store, s, "SvPowerFlow.Terminal");
    if (!t) continue;
    auto p = property_f64(store, s, "SvPowerFlow.p");
    if (!p) return std::move(p).error();
    auto q = property_f64(store, s, "SvPowerFlow.q");
    if (!q) return std::move(q).error();
    // A mismatch needs both authorities. If either is unstated, or the equipment is not in the
    // store, the flow is mapped like any other.
    if (authority) {
      if (auto ce = property_reference(store, *t, "Terminal.ConductingEquipment")) {
        const auto e = object_index(store, *ce);
        if (e && store.objects()[*e].authority && *store.objects()[*e].authority != *authority) {
          // The record holds neither value, so nothing is lost by passing over it and no finding
          // is made.
          if (!p.value() && !q.value()) continue;
          sink.add("SvPowerFlow `" + std::string(s) + "` for terminal `" + *t +
                   "` belongs to modelingAuthoritySet `" + *authority +
                   "`, while conducting equipment `" + *ce + "` belongs to `" +
                   *store.objects()[*e].authority + "`; its p=" + optional_number(p.value()) +
                   " MW and q=" + optional_number(q.value()) +
                   " MVAr observations were not mapped to the other authority's equipment results");
          continue;
        }
      }
    }
    if (p.value() && q.value()) {
      const std::pair pq{*p.value(), *q.value()};
      // emplace keeps the first pair. An equal repeat changes nothing, and an unequal one ends the
      // read instead of replacing it.
      auto [it, inserted] = flows.emplace(*t, pq);
      if (!inserted && it->second != pq)
        return read_error("Terminal `" + *t + "` has conflicting SvPowerFlow observations");
    } else if (p.value()) {
      sink.add("SvPowerFlow `" + std::string(s) + "` for terminal `" + *t + "` has active power " +
               plain(*p.value()) +
               " MW but no reactive power; CGMES requires both p and q, so the partial observation "
               "was not mapped");
    } else if (q.value()) {
      sink.add("SvPowerFlow `" + std::string(s) + "` for terminal `" + *t + "` has reactive power " +
               plain(*q.value()) +
               " MVAr but no active power; CGMES requires both p and q, so the partial observation "
               "was not mapped");
    }
  }
  return std::nullopt;
}

// The state of a topology calculation: the ConnectivityNodes in store order
// and the union-find forest over them, with the switch counts the summary
// reports.
struct SwitchJoining {
  // nodes and node_at are inverses of each other, and parent has one slot per node. A node that is
  // its own parent is the root of its group.
  std::vector<std::string> nodes;
  TextMap<std::size_t> node_at;
  std::vector<std::size_t> parent;
  // join_through_closed_switches puts each switch it finishes in exactly one of these. closed also
  // counts a switch whose nodes were already joined by others, so it can exceed the number of
  // merges.
  std::size_t closed = 0, open = 0, out_of_service = 0, without_two = 0;
};

// A switch joins the ConnectivityNodes of its two terminals when it is
// closed (Switch.open, else Switch.normalOpen; a disconnected terminal
// counts it open, as pypowsybl reads it) and in service (SvStatus, else
// Equipment.inService).
std::optional<TxError> join_through_closed_switches(const CgmesObjectStore& store,
                                                    const CgmesTerminalIndex& terminals,
                                                    const TextMap<bool>& in_service,
                                                    SwitchJoining& j) {
  using namespace read;
  for (std::size_t i : objects_of_class(store, "ConnectivityNode")) {
    // The size is read before the push below, so node_at gets the position the node is about to
    // take in nodes.
    j.node_at.emplace(object_id_at(store, i), j.nodes.size());
    j.nodes.emplace_back(object_id_at(store, i));
  }
  j.parent.resize(j.nodes.size());
  for (std::size_t i = 0; i < j.parent.size(); ++i) j.parent[i] = i;
  for (std::string_view cls : kSwitchClasses) {
    for (std::size_t si : objects_of_class(store, cls)) {
      const std::string sw(object_id_at(store, si));
      const auto* ts = terminals.terminals_of(sw);
      // Only the first two terminals by sequence number matter. Having fewer, a terminal without a
      // ConnectivityNode, or one whose ConnectivityNode is not in the store all end up in
      // without_two.
      if (!ts || ts->size() < 2) {
        ++j.without_two;
        continue;
      }
      const auto c1 = property_reference(store, (*ts)[0], "Terminal.ConnectivityNode");
      const auto c2 = property_reference(store, (*ts)[1], "Terminal.ConnectivityNode");
      const auto n1 = c1 ? j.node_at.find(*c1) : j.node_at.end();
      const auto n2 = c2 ? j.node_at.find(*c2) : j.node_at.end();
      if (n1 == j.node_at.end() || n2 == j.node_at.end()) {
        ++j.without_two;
        continue;
      }
      // The open test comes before the service test, so a switch that is both open and out of
      // service counts as open. With neither Switch.open nor Switch.normalOpen stated, the switch
      // is taken as closed.
      auto is_open = property_bool(store, sw, "Switch.open");
      if (!is_open) return std::move(is_open).error();
      if (!is_open.value()) {
        is_open = property_bool(store, sw, "Switch.normalOpen");
        if (!is_open) return std::move(is_open).error();
      }
      if (is_open.value().value_or(false) || disconnected_terminal(terminals, sw)) {
        ++j.open;
        continue;
      }
      bool serving = true;
      // An SvStatus record decides alone, and Equipment.inService is read only without one. With
      // neither, the switch is in service.
      if (const auto it = in_service.find(sw); it != in_service.end()) {
        serving = it->second;
      } else {
        auto eq = property_bool(store, sw, "Equipment.inService");
        if (!eq) return std::move(eq).error();
        serving = eq.value().value_or(true);
      }
      if (!serving) {
        ++j.out_of_service;
        continue;
      }
      ++j.closed;
      common::union_find::union_(j.parent, n1->second, n2->second);
    }
  }
  return std::nullopt;
}

// The joined nodes, one group per bus, ordered by their lowest node index.
std::vector<std::vector<std::size_t>> joined_node_groups(SwitchJoining& j) {
  // The result does not depend on which node the union made the root. Nodes are visited by
  // ascending index, so a group is opened by its lowest member, and callers use front() as the
  // first node of the bus. With parent {0, 0, 1, 3} the groups are {0, 1, 2} and {3}.
  std::vector<std::size_t>& parent = j.parent;
  const auto root = [&](std::size_t i) {
    // One walk finds the root and a second points each node on the path straight at it, which
    // shortens later lookups. This rewrites parent, so the function cannot take j as const.
    std::size_t r = i;
    while (parent[r] != r) r = parent[r];
    while (parent[i] != r) {
      const std::size_t next = parent[i];
      parent[i] = r;
      i = next;
    }
    return r;
  };
  std::vector<std::vector<std::size_t>> groups;
  std::vector<std::size_t> group_of_root(j.nodes.size(), SIZE_MAX);
  for (std::size_t i = 0; i < j.nodes.size(); ++i) {
    const std::size_t r = root(i);
    if (group_of_root[r] == SIZE_MAX) {
      group_of_root[r] = groups.size();
      groups.emplace_back();
    }
    groups[group_of_root[r]].push_back(i);
  }
  return groups;
}

// What names and grounds a calculated bus: the label of the BusbarSection on
// each node, and the terminals on each node (store indices).
struct CalculatedBusFacts {
  TextMap<std::string> busbar_label;
  // The nodes that some Terminal names. A group with none of them may be dropped for want of a
  // voltage, while a group with one must get a bus.
  std::set<std::string> referenced;
  TextMap<std::vector<std::size_t>> node_terminals;
};

CalculatedBusFacts calculated_bus_facts(const CgmesObjectStore& store,
                                        const CgmesTerminalIndex& terminals) {
  using namespace read;
  CalculatedBusFacts f;
  for (std::size_t bi : objects_of_class(store, "BusbarSection")) {
    const std::string bb(object_id_at(store, bi));
    const auto* ts = terminals.terminals_of(bb);
    if (!ts || ts->empty()) continue;
    const auto cn = property_reference(store, ts->front(), "Terminal.ConnectivityNode");
    if (!cn) continue;
    // The busbar's first terminal decides its node. When several BusbarSections sit on one node,
    // the last in store order gives the label.
    f.busbar_label[*cn] = object_name(store, bb);
  }
  for (std::size_t ti : objects_of_class(store, "Terminal")) {
    if (auto cn = property_reference(store, object_id_at(store, ti), "Terminal.ConnectivityNode")) {
      f.node_terminals[*cn].push_back(ti);
      // Moves the mRID away, so it has to follow the line that still uses it as a key.
      f.referenced.insert(std::move(*cn));
    }
  }
  return f;
}

// A bus whose container states no BaseVoltage takes the nominal voltage of
// the first attached equipment that states one: its
// ConductingEquipment.BaseVoltage, else a transformer end's BaseVoltage or
// ratedU.
TxResult<std::optional<double>> attached_equipment_nominal_kv(const CgmesObjectStore& store,
                                                              const SwitchJoining& j,
                                                              const CalculatedBusFacts& f,
                                                              const std::vector<std::size_t>& group) {
  using namespace read;
  std::optional<double> kv;
  std::vector<std::size_t> attached;
  for (std::size_t i : group)
    if (auto it = f.node_terminals.find(j.nodes[i]); it != f.node_terminals.end())
      attached.insert(attached.end(), it->second.begin(), it->second.end());
  // Terminals were gathered node by node. Sorting them by store position makes "first attached
  // equipment" mean the first in the store, whatever the order of the joined nodes.
  std::sort(attached.begin(), attached.end());
  attached.erase(std::unique(attached.begin(), attached.end()), attached.end());
  for (std::size_t ti : attached) {
    const std::string t(object_id_at(store, ti));
    const auto ce = property_reference(store, t, "Terminal.ConductingEquipment");
    if (!ce) continue;
    if (auto bv = property_reference(store, *ce, "ConductingEquipment.BaseVoltage")) {
      auto v = property_f64(store, *bv, "BaseVoltage.nominalVoltage");
      if (!v) return std::move(v).error();
      // Tests whether a value is present, not whether it is nonzero. A stated 0 kV ends the search
      // and is then refused by the caller, while a BaseVoltage without a nominal value leaves kv
      // empty and the search goes on with the transformer ends.
      if ((kv = v.value())) break;
    }
    // Only ends that name this very terminal are asked, so a transformer contributes the side that
    // is attached to the bus. The breaks inside leave this loop alone, hence the second test of kv
    // after it.
    for (const auto& end : reverse_references(store, "TransformerEnd.Terminal", t)) {
      if (auto bv = property_reference(store, end, "TransformerEnd.BaseVoltage")) {
        auto v = property_f64(store, *bv, "BaseVoltage.nominalVoltage");
        if (!v) return std::move(v).error();
        if ((kv = v.value())) break;
      }
      auto rated = property_f64(store, end, "PowerTransformerEnd.ratedU");
      if (!rated) return std::move(rated).error();
      if ((kv = rated.value())) break;
    }
    if (kv) break;
  }
  return kv;
}

// The one-line summary of a calculated topology.
std::string calculated_topology_summary(const SwitchJoining& j, std::size_t buses,
                                        std::size_t spanning,
                                        const std::vector<std::string>& dropped) {
  // Buses, nodes and closed and open switches are stated even when zero; the later clauses appear
  // only for counts that are not.
  std::string summary = "no TopologicalNode data: " + std::to_string(buses) +
                        " calculated bus(es) joined " + std::to_string(j.nodes.size()) +
                        " ConnectivityNode(s) through " + std::to_string(j.closed) +
                        " closed switch(es); " + std::to_string(j.open) +
                        " open switch(es) separate nodes";
  if (j.out_of_service)
    summary +=
        "; " + std::to_string(j.out_of_service) +
        " closed switch(es) out of service (SvStatus or Equipment.inService false) separate nodes";
  if (j.without_two)
    summary += "; " + std::to_string(j.without_two) +
               " switch(es) without two ConnectivityNode terminals join nothing";
  if (spanning)
    summary +=
        "; " + std::to_string(spanning) + " bus(es) span more than one connectivity container";
  if (!dropped.empty())
    summary +=
        "; " + std::to_string(dropped.size()) +
        " ConnectivityNode(s) outside any VoltageLevel that no terminal references (sample `" +
        dropped.front() + "`) got no bus";
  summary +=
      "; bus identities are UUIDv5 values derived from the joined ConnectivityNode mRIDs, not "
      "source TopologicalNode "
      "mRIDs";
  return summary;
}

}  // namespace

// Without TopologicalNodes, buses are calculated: ConnectivityNodes joined
// through closed, in-service switches make one bus, in the container of its
// first node that has one, at that VoltageLevel's nominal voltage (or the
// attached equipment's); a group that nothing references and that has no
// voltage gets no bus. The bus identity is a name UUID of the joined nodes.
TxResult<CalculatedTopology> cgmes_calculate_topology(const CgmesObjectStore& store,
                                                      const CgmesTerminalIndex& terminals,
                                                      const TextMap<bool>& in_service,
                                                      CgmesFindingSink& sink) {
  using namespace read;
  SwitchJoining j;
  if (auto e = join_through_closed_switches(store, terminals, in_service, j)) return std::move(*e);
  const auto groups = joined_node_groups(j);
  const CalculatedBusFacts facts = calculated_bus_facts(store, terminals);
  const std::vector<std::string>& nodes = j.nodes;
  std::size_t spanning = 0;
  std::vector<std::string> dropped;
  CalculatedTopology out;
  for (const auto& group : groups) {
    const std::string& first = nodes[group.front()];
    // Runs parallel to group, so containers[k] belongs to node group[k]. The first node that has a
    // container decides where the bus is placed, and a group in which none has one fails the read
    // before a voltage is looked for.
    std::vector<std::optional<std::string>> containers;
    std::optional<std::string> container;
    for (std::size_t i : group) {
      containers.push_back(connectivity_node_container(store, nodes[i]));
      if (!container && containers.back()) container = containers.back();
    }
    if (!container)
      return read_error("ConnectivityNode `" + first +
                        "` has no ConnectivityNode.ConnectivityNodeContainer reference, so its "
                        "calculated bus has no "
                        "voltage level");
    std::optional<double> kv;
    // A container gives the voltage only when it is a VoltageLevel. Another class, or a level
    // whose BaseVoltage yields no number, falls through to the attached equipment.
    if (object_class(store, *container) == "VoltageLevel")
      if (auto bv = property_reference(store, *container, "VoltageLevel.BaseVoltage")) {
        auto v = property_f64(store, *bv, "BaseVoltage.nominalVoltage");
        if (!v) return std::move(v).error();
        kv = v.value();
      }
    if (!kv) {
      auto attached = attached_equipment_nominal_kv(store, j, facts, group);
      if (!attached) return std::move(attached).error();
      kv = attached.value();
    }
    if (!kv) {
      // A group without a voltage may go only if no terminal lands on it. Dropping one that is
      // referenced would leave equipment without a bus, so that case is an error.
      const bool any_referenced = std::any_of(group.begin(), group.end(), [&](std::size_t i) {
        return facts.referenced.count(nodes[i]) > 0;
      });
      if (any_referenced)
        return read_error("calculated bus for ConnectivityNode `" + first +
                          "` has no nominal voltage: its container `" + *container +
                          "` is not a VoltageLevel with a BaseVoltage and no attached conducting "
                          "equipment states a "
                          "BaseVoltage");
      dropped.push_back(first);
      continue;
    }
    // Keeps base_kv positive, since per unit limits are later formed by dividing by it.
    if (*kv <= 0)
      return read_error("calculated bus for ConnectivityNode `" + first +
                        "` has nonpositive nominal voltage " + plain(*kv) + " kV");
    // Counted from the buses made so far and not from the group index, so a dropped group leaves
    // no gap: if the second of three groups is dropped, the other two become buses 1 and 2.
    const std::uint64_t n = out.buses.size() + 1;
    CalculatedTopologyEntry entry{*container, {}, n};
    std::vector<std::string> others;
    for (std::size_t k = 0; k < group.size(); ++k) {
      // A node without any container compares unequal to the chosen one and goes to others as
      // well. Those nodes are missing from the entry but still reach the bus through node_bus
      // below.
      if (containers[k] == container)
        entry.nodes.push_back(nodes[group[k]]);
      else
        others.push_back(nodes[group[k]]);
    }
    if (!others.empty()) {
      ++spanning;
      sink.add("calculated bus " + std::to_string(n) +
                   " joins ConnectivityNodes from more than one container through closed switches; "
                   "it is placed in `" +
                   *container + "` and the " + std::to_string(others.size()) +
                   " node(s) from other containers (sample `" + others.front() +
                   "`) map to it without a calculated bus record listing them",
               &codes::READ_CGMES_VALUE_APPROXIMATED);
    }
    std::optional<std::string> name;
    // The first node in the group that has a busbar label names the bus, so the label does not
    // have to be on the group's first node.
    for (std::size_t i : group)
      if (auto it = facts.busbar_label.find(nodes[i]); it != facts.busbar_label.end()) {
        name = it->second;
        break;
      }
    if (!name) name = object_name(store, first);
    // Sorting makes the identity depend on which nodes are joined and not on their order in the
    // store. Nodes b and a give the key calculated-bus:a,b whichever comes first. A change to the
    // prefix, the separator or the order would change the identities of the calculated buses.
    std::vector<std::string> sorted;
    for (std::size_t i : group) sorted.push_back(nodes[i]);
    std::sort(sorted.begin(), sorted.end());
    std::string key = "calculated-bus:";
    for (std::size_t k = 0; k < sorted.size(); ++k) key += (k ? "," : "") + sorted[k];
    out.buses.push_back(make_bus(n, std::move(*name), core::uuid::name_uuid(key), *kv));
    for (std::size_t i : group) out.node_bus.set(nodes[i], n);
    out.bus_nominal_kv[n] = *kv;
    out.entries.push_back(std::move(entry));
  }
  sink.add(calculated_topology_summary(j, out.buses.size(), spanning, dropped),
           &codes::READ_CGMES_TOPOLOGY_CALCULATED);
  return out;
}

namespace {

// A boundary ConnectivityNode that a terminal lands on but no
// TopologicalNode holds (CGMES 3.0 boundary sets have no topology profile)
// is a bus of its own after the TopologicalNodes, at the nominal voltage of
// the first attached equipment stating one, as the format's reference tool
// reads the boundary point of a boundary line.
std::optional<TxError> boundary_point_buses(CgmesAssemblyContext& ctx, std::vector<Bus>& buses) {
  using namespace read;
  const CgmesObjectStore& store = ctx.store;
  // Continues from the buses already formed, so this has to run after join_topological_nodes has
  // renumbered them. Only a point that gets a bus advances it.
  std::uint64_t position = buses.size();
  for (std::size_t i : objects_of_class(store, "ConnectivityNode")) {
    const std::string_view cn = object_id_at(store, i);
    if (!read::boundary_node_without_topology(store, cn)) continue;
    const auto attached = reverse_references(store, "Terminal.ConnectivityNode", cn);
    std::optional<double> kv;
    for (const auto& t : attached) {
      const auto ce = property_reference(store, t, "Terminal.ConductingEquipment");
      const auto bv = ce ? property_reference(store, *ce, "ConductingEquipment.BaseVoltage")
                         : std::nullopt;
      if (!bv) continue;
      auto v = property_f64(store, *bv, "BaseVoltage.nominalVoltage");
      if (!v) return std::move(v).error();
      // A missing, zero or negative voltage is passed over and the next attached terminal is
      // tried, where the TopologicalNode case would fail the read. A point for which none is
      // positive gets no bus.
      if (v.value() && *v.value() > 0) {
        kv = v.value();
        break;
      }
    }
    if (!kv) continue;
    // The key used below has the form that cgmes_calculate_topology builds for a group of one
    // node, so the same node gets the same bus identity in both modes.
    ++position;
    // Identified as a calculated bus of the node: the node keeps its mRID.
    buses.push_back(make_bus(position, object_name(store, cn),
                             core::uuid::name_uuid("calculated-bus:" + std::string(cn)), *kv));
    ctx.node_bus.add(cn, position);
    ctx.bus_nominal_kv[position] = *kv;
  }
  return std::nullopt;
}

// TopologicalNodes that a closed switch joins are one bus, as the format's
// reference tool forms calculation buses: it joins the nodes or buses of a
// level through every closed switch, retained or not, where a TP profile
// states a TopologicalNode per group of nodes between retained switches
// (pypowsybl's own saves of node-breaker models do). A switch with a
// disconnected terminal joins nothing, and nor does one between two
// containers or two nominal voltages. The buses are numbered by their first
// TopologicalNode, whose identity and name they keep; every TopologicalNode
// of a bus maps to it.
std::optional<TxError> join_topological_nodes(CgmesAssemblyContext& ctx, std::vector<Bus>& buses) {
  using namespace read;
  const CgmesObjectStore& store = ctx.store;
  // Here the forest is over the buses, so index i in j and buses[i] stand for the same
  // TopologicalNode. This holds only while buses has one entry per TopologicalNode and nothing
  // else, which is why the boundary points are added later.
  SwitchJoining j;
  for (const Bus& b : buses) {
    j.node_at.emplace(*b.uid, j.nodes.size());
    j.nodes.push_back(*b.uid);
  }
  j.parent.resize(j.nodes.size());
  for (std::size_t i = 0; i < j.parent.size(); ++i) j.parent[i] = i;
  for (std::string_view cls : kSwitchClasses) {
    for (std::size_t si : objects_of_class(store, cls)) {
      const std::string_view sw = object_id_at(store, si);
      const auto* ts = ctx.terminals.terminals_of(sw);
      if (!ts || ts->size() < 2) continue;
      // Uses the nodes build_terminal_index resolved, so a terminal that reaches its
      // TopologicalNode only through a ConnectivityNode takes part as well. A switch with both
      // ends on one node has nothing to join.
      const auto* n1 = ctx.terminals.node_of((*ts)[0]);
      const auto* n2 = ctx.terminals.node_of((*ts)[1]);
      if (!n1 || !n2 || *n1 == *n2) continue;
      const auto a = j.node_at.find(*n1), b = j.node_at.find(*n2);
      // A boundary ConnectivityNode that stands as a node of its own has no entry in node_at, so a
      // switch that ends on one joins nothing here.
      if (a == j.node_at.end() || b == j.node_at.end()) continue;
      if (disconnected_terminal(ctx.terminals, sw)) continue;
      auto is_open = property_bool(store, sw, "Switch.open");
      if (!is_open) return std::move(is_open).error();
      if (!is_open.value()) {
        is_open = property_bool(store, sw, "Switch.normalOpen");
        if (!is_open) return std::move(is_open).error();
      }
      if (is_open.value().value_or(false)) continue;
      // Base voltages are compared exactly, so a closed switch between nodes of 110 kV and 115 kV
      // leaves them as two buses.
      if (buses[a->second].base_kv != buses[b->second].base_kv ||
          topological_node_own_container(store, *n1) != topological_node_own_container(store, *n2))
        continue;
      ++j.closed;
      common::union_find::union_(j.parent, a->second, b->second);
    }
  }
  // Without a join, the numbers and maps filled by topological_node_buses stand as they are.
  if (j.closed == 0) return std::nullopt;
  const auto groups = joined_node_groups(j);
  if (groups.size() == buses.size()) return std::nullopt;
  std::vector<Bus> joined;
  joined.reserve(groups.size());
  // Fewer buses remain after joining, so entries under the old higher numbers have to go. node_bus
  // needs no clearing because each of its nodes is set again. With nodes A, B, C and D and a
  // closed switch from B to D, A becomes bus 1, B and D bus 2, and C bus 3.
  ctx.bus_nominal_kv.clear();
  for (const auto& group : groups) {
    const std::uint64_t id = joined.size() + 1;
    // The first node's bus is taken whole and only its number changes. j.nodes holds its own
    // copies of the mRIDs, so the move does not disturb the mapping below.
    Bus bus = std::move(buses[group.front()]);
    bus.id = id;
    for (std::size_t i : group) ctx.node_bus.set(j.nodes[i], id);
    ctx.bus_nominal_kv[id] = bus.base_kv;
    joined.push_back(std::move(bus));
  }
  // Has to come before buses is replaced: its elements may have been moved from, but its size
  // still gives the number of TopologicalNodes.
  ctx.sink.add(std::to_string(buses.size()) + " TopologicalNode(s) make " +
                   std::to_string(groups.size()) + " bus(es) through " +
                   std::to_string(j.closed) +
                   " closed switch(es) between them: each bus joins the TopologicalNodes its "
                   "closed switches connect, retained or not, and takes the identity, name and "
                   "SvVoltage of its first; the TopologicalNodes stay in the detailed "
                   "connectivity as bus-breaker buses",
               &codes::READ_CGMES_VALUE_APPROXIMATED);
  buses = std::move(joined);
  return std::nullopt;
}

// One bus per TopologicalNode, numbered in store order, at the nominal
// voltage of its (required, positive) TopologicalNode.BaseVoltage.
std::optional<TxError> topological_node_buses(CgmesAssemblyContext& ctx, std::vector<Bus>& buses) {
  using namespace read;
  const CgmesObjectStore& store = ctx.store;
  std::uint64_t position = 0;
  const auto name_bv = store.name_number("TopologicalNode.BaseVoltage");
  const auto name_nominal = store.name_number("BaseVoltage.nominalVoltage");
  for (std::size_t i : objects_of_class(store, "TopologicalNode")) {
    ++position;
    const std::string_view node = object_id_at(store, i);
    const auto ref = reference_at(store, i, name_bv);
    if (!ref)
      return read_error("TopologicalNode `" + std::string(node) +
                        "` has no TopologicalNode.BaseVoltage reference");
    const std::optional<std::string> bv(ref->text);
    // A reference to an object that is not in the store becomes a result without a value, so it
    // ends in the same error as a BaseVoltage without a nominal voltage.
    auto kv = ref->target ? property_f64_at(store, *ref->target, name_nominal)
                          : TxResult<std::optional<double>>(std::optional<double>{});
    if (!kv) return std::move(kv).error();
    if (!kv.value())
      return read_error("TopologicalNode `" + std::string(node) + "` references BaseVoltage `" +
                        *bv + "` without BaseVoltage.nominalVoltage");
    if (*kv.value() <= 0)
      return read_error("TopologicalNode `" + std::string(node) + "` references BaseVoltage `" +
                        *bv + "` with nonpositive nominal voltage " + plain(*kv.value()) + " kV");
    buses.push_back(make_bus(position, object_name(store, node), std::string(node), *kv.value()));
    ctx.node_bus.add(node, position);
    ctx.bus_nominal_kv[position] = *kv.value();
  }
  // This order is fixed: joining renumbers the buses from 1, and the boundary points then take the
  // numbers after them.
  if (auto e = join_topological_nodes(ctx, buses)) return e;
  return boundary_point_buses(ctx, buses);
}

// The buses of the set: calculated from switches, or one per TopologicalNode.
std::optional<TxError> read_set_buses(CgmesAssemblyContext& ctx, std::vector<Bus>& buses) {
  if (!ctx.calculated) return topological_node_buses(ctx, buses);
  auto topology = cgmes_calculate_topology(ctx.store, ctx.terminals, ctx.in_service, ctx.sink);
  if (!topology) return std::move(topology).error();
  CalculatedTopology& t = topology.value();
  // The calculation returns complete maps that replace those in the context, so anything put into
  // them earlier would be lost.
  buses = std::move(t.buses);
  ctx.calculated_entries = std::move(t.entries);
  ctx.node_bus = std::move(t.node_bus);
  ctx.bus_nominal_kv = std::move(t.bus_nominal_kv);
  return std::nullopt;
}

// The reference bus is the first TopologicalIsland's AngleRefTopologicalNode,
// else the machines' choice; a bus with a generator is PV.
void mark_reference_and_pv_buses(const CgmesAssemblyContext& ctx, const MachineRecords& machines,
                                 std::vector<Bus>& buses) {
  using namespace read;
  const CgmesObjectStore& store = ctx.store;
  std::optional<std::uint64_t> reference;
  for (std::size_t i : objects_of_class(store, "TopologicalIsland")) {
    const auto node = property_reference(store, object_id_at(store, i),
                                         "TopologicalIsland.AngleRefTopologicalNode");
    if (!node) continue;
    // Assigns and tests for a value in one step. An island whose reference node maps to no bus is
    // passed over, so the first island that resolves decides.
    if ((reference = bus_index_of_topological_node(ctx, *node))) break;
  }
  if (!reference) reference = machines.reference_bus;
  if (reference && *reference >= 1 && *reference <= buses.size())
    buses[*reference - 1].kind = BusType::ref;
  else
    ctx.sink.add(
        "no angle reference in the set (no TopologicalIsland, reference priority, or external "
        "injection); matrix "
        "consumers will report the missing slack");
  // Only pq buses are changed, so this has to follow the choice of the reference bus, which keeps
  // its kind even with a generator on it. A generator whose bus number is outside the vector is
  // ignored.
  for (const auto& g : machines.generators)
    if (g.bus >= 1 && g.bus <= buses.size() && buses[g.bus - 1].kind == BusType::pq)
      buses[g.bus - 1].kind = BusType::pv;
}

// The voltage level's limits (kV) bound its buses, in per unit of each bus's
// base voltage; a side the level does not state keeps the bus default.
void bound_buses_by_level_limits(const network::DetailedConnectivity& detailed,
                                 std::vector<Bus>& buses) {
  for (const auto& level : detailed.voltage_levels)
    for (network::BusNumber b : level.buses) {
      // Written as a negated comparison, the last test also turns away a base voltage that is not
      // a number.
      if (b < 1 || b > buses.size() || !(buses[b - 1].base_kv > 0)) continue;
      Bus& bus = buses[b - 1];
      // On a 220 kV bus, a high limit of 242 kV gives vmax 1.1 and a low limit of 198 kV gives
      // vmin 0.9.
      if (level.high_voltage_limit_kv) bus.vmax = *level.high_voltage_limit_kv / bus.base_kv;
      if (level.low_voltage_limit_kv) bus.vmin = *level.low_voltage_limit_kv / bus.base_kv;
    }
}

// The first BaseFrequency's frequency, else 50 Hz with a note.
TxResult<double> read_base_frequency(const CgmesObjectStore& store, CgmesFindingSink& sink) {
  using namespace read;
  const auto& frequencies = objects_of_class(store, "BaseFrequency");
  std::optional<double> stated;
  // Only the first record is looked at. If it states no frequency, the default applies even when a
  // later record has one.
  if (!frequencies.empty()) {
    auto f =
        property_f64(store, object_id_at(store, frequencies.front()), "BaseFrequency.frequency");
    if (!f) return std::move(f).error();
    stated = f.value();
  }
  if (stated) return *stated;
  note_base_frequency_defaulted(sink);
  return 50.0;
}

// The tables the equipment readers made, in the order they were read.
struct EquipmentTables {
  std::vector<network::Load> loads;
  MachineRecords machines;
  std::vector<network::Shunt> shunts;
  std::vector<network::StaticVarCompensator> svcs;
  LineRecords lines;
  std::vector<network::Switch> switches;
};

// The tables are read into locals and moved into t only at the end, so a failure leaves t as it
// was passed in.
std::optional<TxError> read_equipment_tables(CgmesAssemblyContext& ctx, std::uint8_t release,
                                             EquipmentTables& t) {
  using namespace read;
  auto loads = read_loads(ctx);
  if (!loads) return std::move(loads).error();
  auto machines = read_machines(ctx);
  if (!machines) return std::move(machines).error();
  auto shunts = read_shunts(ctx);
  if (!shunts) return std::move(shunts).error();
  auto svcs = read_static_var_compensators(ctx);
  if (!svcs) return std::move(svcs).error();
  auto lines = read_lines(ctx, release);
  if (!lines) return std::move(lines).error();
  auto switches = read_switches(ctx);
  if (!switches) return std::move(switches).error();
  // Works on the loads and generators already read, so it has to follow both readers.
  // read_sv_injections likewise needs the loads.
  if (auto e = read_equivalent_injections(ctx, loads.value(), machines.value().generators))
    return std::move(*e);
  read_sv_injections(ctx, loads.value());
  t.loads = std::move(loads).value();
  t.machines = std::move(machines).value();
  t.shunts = std::move(shunts).value();
  t.svcs = std::move(svcs).value();
  t.lines = std::move(lines).value();
  t.switches = std::move(switches).value();
  return std::nullopt;
}

}  // namespace

// The steps run in the order of what they need: service states before buses, because a calculated
// topology asks for them, and buses before voltages and equipment, which refer to bus numbers.
// Findings already in the sink stay there when a later step fails.
TxResult<network::BalancedNetwork> cgmes_build_network(const CgmesObjectStore& store,
                                                       std::uint8_t release, bool calculated,
                                                       const std::optional<std::string>& name,
                                                       const std::optional<std::string>& case_date,
                                                       const std::optional<std::string>& case_name,
                                                       CgmesFindingSink& sink) {
  using namespace read;
  // Equal mRIDs referred to are one text: compared by address from here on.
  network::InternScope interned;
  auto terminals = build_terminal_index(store, calculated);
  if (!terminals) return std::move(terminals).error();
  // Filled by position, so these initialisers have to follow the order in which
  // CgmesAssemblyContext declares its fields.
  CgmesAssemblyContext ctx{{},   store,     std::move(terminals).value(), {}, {}, {}, {},
                           sink, calculated, {}, {}};
  if (auto e = read_sv_status(store, ctx.in_service, ctx.in_service_at)) return std::move(*e);
  std::vector<Bus> buses;
  if (auto e = read_set_buses(ctx, buses)) return std::move(*e);
  if (buses.empty())
    return read_error(
        "the set defines no TopologicalNode and no ConnectivityNode records, so it has no buses");
  if (auto e = read_sv_voltages(store, calculated, ctx.node_bus, buses, sink)) return std::move(*e);
  if (auto e = check_sv_voltage_authorities(store, sink)) return std::move(*e);
  if (auto e = read_sv_power_flows(store, ctx.power_flows, sink)) return std::move(*e);
  EquipmentTables t;
  if (auto e = read_equipment_tables(ctx, release, t)) return std::move(*e);
  mark_reference_and_pv_buses(ctx, t.machines, buses);
  report_subordinate_identities(store, sink);
  // Moves only the reactive limits out of t.machines; the generators stay for pair_tie_lines and
  // the network body below.
  auto detailed = read_detailed_connectivity(ctx, release, std::move(t.machines.reactive_limits));
  if (!detailed) return std::move(detailed).error();
  bound_buses_by_level_limits(detailed.value(), buses);
  pair_tie_lines(ctx, buses, t.loads, t.machines.generators, t.shunts, t.svcs, t.lines,
                 t.switches, detailed.value());
  auto links = read_dc_links(ctx, detailed.value());
  auto base_frequency = read_base_frequency(store, sink);
  if (!base_frequency) return std::move(base_frequency).error();
  if (auto e = check_equipment_base_voltages(ctx)) return std::move(*e);
  if (auto e = report_shared_base_voltages(store, sink)) return std::move(*e);
  // The working maps and the store's lookups are done with: their room goes
  // back before the network is built.
  ctx.calculated_entries = decltype(ctx.calculated_entries)();
  // Assigning a fresh object gives the memory back, which clearing a container need not do. From
  // here on, no step may look up a terminal, node or bus through ctx.
  ctx.terminals = CgmesTerminalIndex();
  ctx.node_bus = decltype(ctx.node_bus)();
  ctx.bus_nominal_kv = decltype(ctx.bus_nominal_kv)();
  ctx.power_flows = decltype(ctx.power_flows)();
  ctx.in_service = decltype(ctx.in_service)();
  ctx.in_service_at = decltype(ctx.in_service_at)();
  ctx.identities.release();
  store.release_lookups();
  // An empty name counts as absent, so the case name is taken next and the default name only when
  // there is no case name either.
  std::string network_name = name && !name->empty() ? *name
                             : case_name            ? *case_name
                                                    : std::string(default_case_name());
  network::BalancedNetwork net(std::move(network_name), 100.0);
  {
    auto& body = net.make_mut();
    if (case_date)
      body.case_metadata =
          network::CaseMetadata{case_date, std::nullopt, std::nullopt, std::nullopt};
    body.base_frequency = base_frequency.value();
    body.buses.mut() = std::move(buses);
    body.loads.mut() = std::move(t.loads);
    body.shunts.mut() = std::move(t.shunts);
    body.static_var_compensators.mut() = std::move(t.svcs);
    body.branches.mut() = std::move(t.lines.branches);
    body.transformers_3w.mut() = std::move(t.lines.transformers_3w);
    body.switches.mut() = std::move(t.switches);
    body.generators.mut() = std::move(t.machines.generators);
    body.hvdc.mut() = std::move(links);
  }
  // After the tables: writable access to a table clears its entries from the
  // detailed connectivity.
  net.make_mut().detailed_connectivity =
      network::Shared<network::DetailedConnectivity>(std::move(detailed).value());
  net.make_mut().source_format = network::SourceFormat::cgmes;
  // Ids are filled in first so that validation sees them, and mark_validated is reached only when
  // validation reports no error.
  network::fill_component_ids(net);
  if (auto e = network::validate_network(net, "CGMES")) return std::move(*e);
  net.mark_validated();
  report_unmapped_fields(store, sink);
  return net;
}

}  // namespace kelvane::tx::format::cgmes
