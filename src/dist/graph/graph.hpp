// The bus and terminal graph: the network collapsed onto its buses (nodes
// with terminals, coordinates, attached elements and summed powers) and its
// branches (edges with the conductor pairing).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/table/text_hasher.hpp"
#include "dist/model/network.hpp"

namespace kelvane::dist::graph {

enum class AttachmentKind : std::uint8_t { Load, Generator, Ibr, Shunt, Source };
enum class EdgeKind : std::uint8_t { Line, Switch, Transformer };
std::string_view text(AttachmentKind k);
std::string_view text(EdgeKind k);

struct TerminalAttachment {
  AttachmentKind kind;
  std::string id;
  bool operator==(const TerminalAttachment&) const = default;
};

struct GraphBus {
  std::string id;
  std::vector<std::string> terminals;
  std::vector<std::string> grounded;
  std::optional<std::pair<double, double>> xy;
  double load_kw = 0.0;
  double gen_kw = 0.0;
  bool has_source = false;
  // By terminal label, labels unique and sorted; each list in attachment
  // order.
  std::vector<std::pair<std::string, std::vector<TerminalAttachment>>> terminal_attachments;
  // Whether any element was attached (the JSON form writes the attachment
  // map only then).
  bool attached = false;

  // The attachments of a label, or null when the bus has no such entry.
  const std::vector<TerminalAttachment>* attachments(std::string_view label) const;
  // The list of a label, created in label order when absent.
  std::vector<TerminalAttachment>& attachments_mut(std::string_view label);
};

struct GraphEdge {
  EdgeKind kind;
  std::string id;
  std::string from;
  std::string to;
  std::vector<model::TextPair> conductors;
  bool closed = true;
  std::uint64_t n_phases = 0;
};

struct BusTerminalGraph {
  std::vector<GraphBus> buses;
  std::vector<GraphEdge> edges;
};

// Transformer edges come from at most this many windings.
inline constexpr std::size_t kMaxGraphWindings = 64;

// A graph under construction: the graph and its folded-identifier map.
struct GraphBuilder {
  BusTerminalGraph graph;
  core::table::TextHashMap<std::size_t> index;
};

// Finds or creates the node of a bus reference.
std::size_t bus_node(GraphBuilder& g, std::string_view reference);
// Records an element at every terminal label of its map (the empty label for
// an empty map); returns the node.
std::size_t attach_element(GraphBuilder& g, std::string_view reference,
                           const model::TerminalMap& map, AttachmentKind kind,
                           std::string_view name);

// The graph of the network; never fails.
BusTerminalGraph build_graph(const model::MulticonductorNetwork& network);

// Compact JSON of the graph: "xy" only with coordinates, non-finite numbers
// as null, "terminal_attachments" only when an element is attached.
std::string graph_json(const BusTerminalGraph& graph);

}  // namespace kelvane::dist::graph
