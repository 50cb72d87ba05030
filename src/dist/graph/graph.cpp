/*
 * Collapses a network into a list of buses and a list of edges and prints that graph as JSON.
 * build_graph enters the declared buses first, then the edges of lines, switches and transformers,
 * and last the attached elements with their summed powers. Elements and edges reach their node
 * through bus_node, which looks the folded identifier up in the builder's index and adds a node
 * when nothing matches, so an undeclared bus becomes a node and not an error. Nodes are addressed
 * by position because graph.buses may move when it grows. graph_json only reads the finished
 * graph.
 */
#include "dist/graph/graph.hpp"

#include <algorithm>
#include <cmath>

#include "core/json/writer.hpp"
#include "dist/model/services.hpp"

namespace kelvane::dist::graph {

using namespace model;

// The enumerator's value is the index, so the array must keep the declaration order of
// AttachmentKind: Ibr is 2 and gives "ibr".
std::string_view text(AttachmentKind k) {
  constexpr std::string_view t[] = {"load", "generator", "ibr", "shunt", "source"};
  return t[static_cast<std::size_t>(k)];
}
// Indexed by value like the overload above; a new EdgeKind needs its word at the same place.
std::string_view text(EdgeKind k) {
  constexpr std::string_view t[] = {"line", "switch", "transformer"};
  return t[static_cast<std::size_t>(k)];
}

namespace {
// Compares a stored entry with a bare label, so that a binary search needs no temporary entry.
auto label_less = [](const std::pair<std::string, std::vector<TerminalAttachment>>& e,
                     std::string_view label) { return std::string_view(e.first) < label; };
}  // namespace

// lower_bound yields the first entry not less than the label, which may be a different label or
// the end; hence the equality test. The search depends on the entries being sorted.
const std::vector<TerminalAttachment>* GraphBus::attachments(std::string_view label) const {
  auto it =
      std::lower_bound(terminal_attachments.begin(), terminal_attachments.end(), label, label_less);
  return it != terminal_attachments.end() && it->first == label ? &it->second : nullptr;
}

// Inserting at the lower_bound position keeps the entries sorted and unique. The returned
// reference lasts only until another label is inserted, since that may move the lists.
std::vector<TerminalAttachment>& GraphBus::attachments_mut(std::string_view label) {
  auto it =
      std::lower_bound(terminal_attachments.begin(), terminal_attachments.end(), label, label_less);
  if (it == terminal_attachments.end() || it->first != label)
    it = terminal_attachments.emplace(it, std::string(label), std::vector<TerminalAttachment>{});
  return it->second;
}

// The first spelling seen becomes the node's id: once "Bus1" is entered, a reference "bus1"
// returns the same node and the id stays "Bus1".
std::size_t bus_node(GraphBuilder& g, std::string_view reference) {
  std::string key = fold(reference);
  auto it = g.index.find(key);
  if (it != g.index.end()) return it->second;
  const std::size_t n = g.graph.buses.size();
  GraphBus b;
  b.id = std::string(reference);
  g.graph.buses.push_back(std::move(b));
  g.index.emplace(std::move(key), n);
  return n;
}

std::size_t attach_element(GraphBuilder& g, std::string_view reference, const TerminalMap& map,
                           AttachmentKind kind, std::string_view name) {
  const std::size_t node = bus_node(g, reference);
  // Taken only after bus_node has returned, because a new node may move the vector.
  GraphBus& b = g.graph.buses[node];
  b.attached = true;
  if (map.empty()) {
    b.attachments_mut("").push_back({kind, std::string(name)});
    return node;
  }
  // A label that occurs twice in the map records the element twice under that label.
  for (const auto& label : map) b.attachments_mut(label).push_back({kind, std::string(name)});
  return node;
}

namespace {

// The order of the keys is their priority. A value that is missing, not a number or not finite is
// passed over: with "x" a string and "lon" 4.5 the result is 4.5.
std::optional<double> first_number(const Extras& extras,
                                   std::initializer_list<std::string_view> keys) {
  for (auto k : keys) {
    const core::json::Value* v = extras.find(k);
    if (v && v->is_number()) {
      double d = v->number_f64();
      if (std::isfinite(d)) return d;
    }
  }
  return std::nullopt;
}

// The typed location counts only when both parts are finite. Otherwise the two axes are searched
// separately, so "x" may pair with "lat"; one axis alone gives no coordinates.
std::optional<std::pair<double, double>> coordinates(const DistBus& bus) {
  if (bus.location && std::isfinite(bus.location->x) && std::isfinite(bus.location->y))
    return std::pair{bus.location->x, bus.location->y};
  auto x = first_number(bus.extras, {"x", "lon", "lng", "longitude"});
  auto y = first_number(bus.extras, {"y", "lat", "latitude"});
  if (x && y) return std::pair{*x, *y};
  return std::nullopt;
}

double sum(const Floats& v) {
  double s = 0.0;
  for (double x : v) s += x;
  return s;
}

}  // namespace

BusTerminalGraph build_graph(const MulticonductorNetwork& network) {
  const auto& t = network.tables();
  GraphBuilder g;
  g.graph.buses.reserve(t.buses.size());
  g.index.reserve(2 * t.buses.size());
  for (const auto& bus : t.buses) {
    const std::size_t n = g.graph.buses.size();
    // When two declared buses fold to one identifier, both keep a node, but later references reach
    // the last one. n is the position the push_back below will fill.
    g.index.insert_or_assign(fold(bus.id), n);
    GraphBus b;
    b.id = bus.id;
    b.terminals = bus.terminals.texts();
    b.grounded = bus.grounded.texts();
    b.xy = coordinates(bus);
    // Sorted and deduplicated to set up the order attachments_mut relies on: terminals n, a, a
    // give the entries a, n, while b.terminals keeps the declared order.
    std::vector<std::string_view> labels(bus.terminals.begin(), bus.terminals.end());
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    b.terminal_attachments.reserve(labels.size());
    for (auto label : labels)
      b.terminal_attachments.emplace_back(std::string(label), std::vector<TerminalAttachment>{});
    g.graph.buses.push_back(std::move(b));
  }
  g.graph.edges.reserve(t.lines.size() + t.switches.size() + t.transformers.size());
  auto two_bus = [&](EdgeKind kind, const std::string& name, const std::string& from,
                     const std::string& to, const TerminalMap& mf, const TerminalMap& mt,
                     bool closed) {
    // The endpoints start empty and take the id of the node found, not the spelling used in the
    // reference.
    GraphEdge e{kind, name, {}, {}, model::zip_terminal_pairs(mf, mt), closed, 0};
    const std::size_t a = bus_node(g, from);
    // The id is copied out before the second bus_node call, which may move the buses. n_phases is
    // the length of the shorter map, so maps of 4 and 3 give 3.
    e.from = g.graph.buses[a].id;
    e.to = g.graph.buses[bus_node(g, to)].id;
    e.n_phases = std::min(mf.size(), mt.size());
    g.graph.edges.push_back(std::move(e));
  };
  for (const auto& l : t.lines)
    two_bus(EdgeKind::Line, l.name, l.bus_from, l.bus_to, l.terminal_map_from, l.terminal_map_to,
            true);
  for (const auto& s : t.switches)
    two_bus(EdgeKind::Switch, s.name, s.bus_from, s.bus_to, s.terminal_map_from, s.terminal_map_to,
            !s.open);
  // One edge for each pair of windings, all under the transformer's name: 3 windings give (0,1),
  // (0,2) and (1,2), and the cap of 64 gives at most 2016. A single winding gives no edge.
  for (const auto& x : t.transformers) {
    const std::size_t n = std::min(x.windings.size(), kMaxGraphWindings);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        const auto& wi = x.windings[i];
        const auto& wj = x.windings[j];
        GraphEdge e{EdgeKind::Transformer,
                    x.name,
                    {},
                    {},
                    model::zip_terminal_pairs(wi.terminal_map, wj.terminal_map),
                    true,
                    x.phases};
        e.from = g.graph.buses[bus_node(g, wi.bus)].id;
        e.to = g.graph.buses[bus_node(g, wj.bus)].id;
        g.graph.edges.push_back(std::move(e));
      }
    }
  }
  for (const auto& e : t.loads) {
    const std::size_t node = attach_element(g, e.bus, e.terminal_map, AttachmentKind::Load, e.name);
    g.graph.buses[node].load_kw += sum(e.p_nom) / 1000.0;
  }
  for (const auto& e : t.generators) {
    const std::size_t node =
        attach_element(g, e.bus, e.terminal_map, AttachmentKind::Generator, e.name);
    g.graph.buses[node].gen_kw += sum(e.p_nom) / 1000.0;
  }
  for (const auto& e : t.ibrs) {
    auto& b = g.graph.buses[attach_element(g, e.bus, e.terminal_map, AttachmentKind::Ibr, e.name)];
    // p_avail takes precedence and p_max is only the fallback; with neither, the inverter is
    // attached but adds no power.
    if (e.p_avail) {
      b.gen_kw += *e.p_avail / 1000.0;
    } else if (e.p_max) {
      b.gen_kw += sum(*e.p_max) / 1000.0;
    }
  }
  for (const auto& e : t.shunts)
    attach_element(g, e.bus, e.terminal_map, AttachmentKind::Shunt, e.name);
  // Capacitors share the Shunt kind, so the graph does not tell them from shunts.
  for (const auto& e : t.capacitors)
    attach_element(g, e.bus, e.terminal_map, AttachmentKind::Shunt, e.name);
  for (const auto& e : t.sources) {
    const std::size_t node =
        attach_element(g, e.bus, e.terminal_map, AttachmentKind::Source, e.name);
    g.graph.buses[node].has_source = true;
  }
  // A member of a local is not moved implicitly on return; without std::move the graph would be
  // copied.
  return std::move(g.graph);
}

std::string graph_json(const BusTerminalGraph& graph) {
  std::string out;
  out.reserve(128);
  {
    // The writer lives in an inner block, so it is gone before the text is returned.
    core::json::Writer w(out);
    auto strings = [&](const std::vector<std::string>& v) {
      w.begin_array();
      for (const auto& s : v) w.string(s);
      w.end_array();
    };
    w.begin_object();
    w.key("buses");
    w.begin_array();
    for (const auto& b : graph.buses) {
      w.begin_object();
      w.key("id");
      w.string(b.id);
      w.key("terminals");
      strings(b.terminals);
      w.key("grounded");
      strings(b.grounded);
      if (b.xy) {
        w.key("xy");
        w.begin_array();
        w.f64(b.xy->first);
        w.f64(b.xy->second);
        w.end_array();
      }
      w.key("load_kw");
      w.f64(b.load_kw);
      w.key("gen_kw");
      w.f64(b.gen_kw);
      w.key("has_source");
      w.boolean(b.has_source);
      // Once an element is attached, the labels without one are written too, as empty arrays.
      if (b.attached) {
        w.key("terminal_attachments");
        w.begin_object();
        for (const auto& [label, list] : b.terminal_attachments) {
          w.key(label);
          w.begin_array();
          for (const auto& a : list) {
            w.begin_object();
            w.key("kind");
            w.string(text(a.kind));
            w.key("id");
            w.string(a.id);
            w.end_object();
          }
          w.end_array();
        }
        w.end_object();
      }
      w.end_object();
    }
    w.end_array();
    w.key("edges");
    w.begin_array();
    for (const auto& e : graph.edges) {
      w.begin_object();
      w.key("kind");
      w.string(text(e.kind));
      w.key("id");
      w.string(e.id);
      w.key("from");
      w.string(e.from);
      w.key("to");
      w.string(e.to);
      w.key("conductors");
      w.begin_array();
      for (const auto& [f, t] : e.conductors) {
        w.begin_array();
        w.string(f);
        w.string(t);
        w.end_array();
      }
      w.end_array();
      w.key("closed");
      w.boolean(e.closed);
      w.key("n_phases");
      w.u64(e.n_phases);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  return out;
}

}  // namespace kelvane::dist::graph
