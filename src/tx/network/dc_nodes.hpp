// DC terminals that stand on a DC topological node and name no DC node: a
// bus-branch CGMES set states its DC topology in TP only, so its reading
// gives its DC terminals their DC topological nodes alone. The writers of
// a model that connects DC equipment at DC nodes (XIIDM's dcNode, CGMES
// EQ's DCBaseTerminal.DCNode) give each such terminal a DC node made for
// its topological node.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "tx/network/detailed.hpp"
#include "core/table/text_hasher.hpp"

namespace kelvane::tx::network {

// Calls `f` with each DC terminal of the detail's DC equipment and
// converters, in list order.
template <class Detail, class F>
void for_each_dc_terminal(Detail& d, F&& f) {
  // Equipment terminals are optional, converter terminals are not.
  auto one = [&](auto& t) {
    if constexpr (requires { t.has_value(); }) {
      if (t) f(*t);
    } else {
      f(t);
    }
  };
  auto two = [&](auto& rows) {
    for (auto& x : rows) {
      one(x.dc_terminal1);
      one(x.dc_terminal2);
    }
  };
  for (auto& g : d.dc_grounds) one(g.dc_terminal);
  for (auto& b : d.dc_busbars) one(b.dc_terminal);
  two(d.dc_lines);
  two(d.dc_series_devices);
  two(d.dc_switches);
  two(d.voltage_source_converters);
  two(d.line_commutated_converters);
}

inline bool on_topological_node_only(const DcTerminal& t) {
  return !t.dc_node && t.dc_topological_node;
}

inline bool has_dc_terminal_on_topological_node_only(const DetailedConnectivity& d) {
  bool any = false;
  for_each_dc_terminal(d, [&](const DcTerminal& t) { any = any || on_topological_node_only(t); });
  return any;
}

// Gives each terminal on a DC topological node only the DC node of that
// topological node: the detail's DC node of the topological node's local
// id where there is one, else one added for it (on it, in its converter
// unit). Returns the positions of the added nodes in `d.dc_nodes`.
inline std::vector<std::size_t> add_dc_nodes_for_topological_nodes(DetailedConnectivity& d) {
  std::vector<std::size_t> added;
  core::table::TextHashMap<std::size_t> node_at;
  for (std::size_t i = 0; i < d.dc_nodes.size(); ++i)
    node_at.try_emplace(d.dc_nodes[i].component.local_id(), i);
  core::table::TextHashMap<const DcTopologicalNode*> topological;
  for (const auto& n : d.dc_topological_nodes) topological.try_emplace(n.component.local_id(), &n);
  std::vector<DcNode> made;
  for_each_dc_terminal(d, [&](DcTerminal& t) {
    if (!on_topological_node_only(t)) return;
    const std::string& local = t.dc_topological_node->local_id();
    auto it = node_at.find(local);
    if (it == node_at.end()) {
      auto id = ComponentId::checked("dc_node", local);
      if (!id) return;
      DcNode n{*id};
      n.dc_topological_node = t.dc_topological_node;
      if (auto tn = topological.find(local); tn != topological.end())
        n.dc_converter_unit = tn->second->dc_converter_unit;
      it = node_at.emplace(local, d.dc_nodes.size() + made.size()).first;
      added.push_back(it->second);
      made.push_back(std::move(n));
    }
    t.dc_node = it->second < d.dc_nodes.size() ? d.dc_nodes[it->second].component
                                                : made[it->second - d.dc_nodes.size()].component;
  });
  for (auto& n : made) d.dc_nodes.push_back(std::move(n));
  return added;
}

}  // namespace kelvane::tx::network
