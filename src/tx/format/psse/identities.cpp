#include "tx/format/psse/identities.hpp"

#include <algorithm>

#include "core/diagnostic/codes.hpp"
#include "core/text/text.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/common/helpers.hpp"
#include "tx/format/psse/reader.hpp"
#include "tx/network/identity.hpp"

namespace kelvane::tx::format::psse {

namespace net = kelvane::tx::network;

std::string sanitize_name(std::optional<std::string_view> candidate, net::BusNumber bus,
                          BusIdRegistry& map, std::size_t& altered) {
  return bus_equipment_id(map, bus, candidate, altered);
}

std::string sanitize_name_owned(std::optional<std::string_view> candidate, net::BusNumber from,
                                net::BusNumber to, PairIdRegistry& allocator,
                                std::size_t& altered) {
  const BusPair key{std::min(from, to), std::max(from, to)};
  return branch_circuit_id(allocator, key, candidate, altered);
}

std::string equipment_ids(const net::BalancedNetwork& network, const net::Transformer3W& t,
                          ThreeWindingIds& map, std::size_t& altered,
                          const RetainedFields* retained) {
  std::array<net::BusNumber, 3> key{t.windings[0].bus, t.windings[1].bus, t.windings[2].bus};
  std::sort(key.begin(), key.end());
  ThreeWindingIds::Entry& entry = map.by_buses[key];
  entry.count += 1;
  std::string candidate;
  const auto id = t.extras.find("id");
  if (id != t.extras.end() && id->second.is_string()) {
    candidate = id->second.as_string();
  } else if (auto eqid = retained ? retained->find(net::kTransformer3WType, t.uid, "psse_eqid")
                                  : net::retained_field(network, net::kTransformer3WType, t.uid,
                                                        "psse_eqid")) {
    candidate = std::move(*eqid);
  } else if (auto older = retained ? retained->find("transformer", t.uid, "psse_eqid")
                                   : net::retained_field(network, "transformer", t.uid,
                                                         "psse_eqid")) {
    // As networks read before their terminals named the transformer kept it.
    candidate = std::move(*older);
  } else {
    candidate = std::to_string(entry.count);
  }
  auto replaced = core::text::replace_line_breaks(candidate, {U'\'', U'/'}, U' ');
  if (replaced) {
    ++altered;
    candidate = std::move(*replaced);
  }
  if (entry.written.contains(candidate)) {
    // Taken: the transformer's default number when free (what the text read
    // back gives it again), else the first free number.
    std::string number = std::to_string(entry.count);
    if (!entry.written.contains(number)) {
      candidate = std::move(number);
      entry.written.insert(candidate);
      return candidate;
    }
    return entry.written.take_first_free();
  }
  entry.written.insert(candidate);
  return candidate;
}

std::optional<std::string> RetainedFields::find(std::string_view component_type,
                                                std::optional<std::string_view> local_id,
                                                std::string_view property) const {
  if (!local_id || !net_->detailed_connectivity) return std::nullopt;
  // A type none of whose entries holds a property finds nothing: the types
  // that hold any are listed on the first look-up, in one walk that reads
  // no identity of an entry without properties.
  const auto& entries = (*net_->detailed_connectivity)->component_metadata;
  if (!walked_) {
    walked_ = true;
    for (const auto& entry : entries) {
      if (entry.properties.empty()) continue;
      const std::string& type = entry.component.component_type();
      if (std::find(holding_.begin(), holding_.end(), type) == holding_.end())
        holding_.push_back(type);
    }
  }
  if (std::find(holding_.begin(), holding_.end(), component_type) == holding_.end())
    return std::nullopt;
  // The entries of a type are indexed when it is first asked for: a writer
  // asks of one or two types, and most entries are of others.
  if (std::find(types_.begin(), types_.end(), component_type) == types_.end()) {
    types_.emplace_back(component_type);
    for (const auto& entry : entries) {
      const auto& id = entry.component;
      if (id.component_type() == component_type)
        first_.try_emplace(Key{id.component_type(), id.local_id()}, &entry);
    }
  }
  const network::ComponentMetadata* const* at = first_.find(Key{component_type, *local_id});
  if (!at) return std::nullopt;
  const auto it = (*at)->properties.find(property);
  if (it == (*at)->properties.end()) return std::nullopt;
  return it->second.str();
}

std::size_t RegulatingTerminals::KeyHash::operator()(const Key& k) const noexcept {
  return net::ComponentIdHash{}(*k.equipment) * 31 + k.terminal;
}

void RegulatingTerminals::build() const {
  built_ = true;
  if (!net_->detailed_connectivity) return;
  const auto& dc = **net_->detailed_connectivity;
  std::unordered_map<net::ComponentId, const net::ConnectivityNode*, net::ComponentIdHash> nodes;
  nodes.reserve(dc.connectivity_nodes.size());
  for (const auto& n : dc.connectivity_nodes) nodes.try_emplace(n.component, &n);
  placed_.reserve(dc.terminals.size());
  for (const auto& t : dc.terminals) {
    std::optional<BusNode> at;
    if (t.node)
      if (auto it = nodes.find(*t.node); it != nodes.end())
        if (it->second->calculated_bus && it->second->node_number)
          at = BusNode{*it->second->calculated_bus, *it->second->node_number};
    placed_.try_emplace(Key{&t.equipment, t.terminal}, at);
  }
}

std::optional<BusNode> RegulatingTerminals::find(const net::TerminalReference& terminal) const {
  if (!built_) build();
  auto it = placed_.find(Key{&terminal.equipment, terminal.terminal});
  return it == placed_.end() ? std::nullopt : it->second;
}

BusNode note_regulating_terminal_dropped(const RegulatingTerminals& terminals,
                                         const std::optional<net::TerminalReference>& terminal,
                                         std::optional<net::BusNumber> regulated_bus,
                                         std::string_view label,
                                         std::vector<core::diagnostic::Diagnostic>& notes) {
  const BusNode fallback{regulated_bus.value_or(0), 0};
  if (!terminal) return fallback;
  if (auto at = terminals.find(*terminal)) return *at;
  collect::FindingCollector collector;
  std::string message = "PSS/E ";
  message += label;
  message +=
      ": the regulating terminal has no PSS/E bus and node mapping; emitted the regulated bus "
      "with node 0";
  collect::push_finding(collector, core::diagnostic::codes::EMIT_PSSE_FIELD_DROPPED,
                        std::move(message));
  for (auto& d : collector.findings) notes.push_back(std::move(d));
  return fallback;
}

void report_regulated_nodes(const net::BalancedNetwork& network, LossReport& report) {
  if (!network->detailed_connectivity) return;
  const RegulatingTerminals terminals(network);
  // The first terminal of each node, indexed when a terminal is first
  // placed (most networks regulate through none).
  std::optional<TerminalNodeIndex> first;
  std::size_t count = 0;
  std::string sample;
  std::vector<std::string_view> kinds;
  // `own`: the element's component type and uid, when it has one.
  const auto add = [&](const std::optional<net::TerminalReference>& t, std::string_view kind,
                       std::string_view own_type, const std::optional<std::string>& own) {
    if (!t) return;
    const auto at = terminals.find(*t);
    if (!at || at->node == 0) return;
    if (!first) first.emplace(**network->detailed_connectivity);
    const auto back = first->find(at->bus, at->node);
    const std::string& type = t->equipment.component_type();
    const bool renamed = (type == "generator" || type == "load" || type == "shunt" ||
                          type == "static_var_compensator") &&
                         !t->equipment.local_id().starts_with("bus-");
    const bool stays = type == "busbar_section" ||
                       (own && type == own_type && t->equipment.local_id() == *own);
    if (back && *back == *t && stays && !renamed) return;
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
    if (++count <= 5) sample += (count > 1 ? ", " : "") + t->equipment.text();
  };
  for (const auto& g : *network->generators)
    add(g.regulating_terminal, "generator", "generator", g.uid);
  for (const auto& s : *network->shunts)
    if (s.control) add(s.control->regulating_terminal, "switched shunt", "shunt", s.uid);
  // A static var compensator's is named where its FACTS record is written.
  for (const auto& b : *network->branches)
    if (b.control) add(b.control->regulating_terminal, "transformer", "branch", b.uid);
  for (const auto& t : *network->transformers_3w)
    for (const auto& w : t.windings)
      if (w.control) add(w.control->regulating_terminal, "3-winding transformer", "", std::nullopt);
  if (count == 0) return;
  std::string of;
  for (const auto k : kinds) of += (of.empty() ? "" : ", ") + std::string(k);
  report.add_note(core::diagnostic::WriterKind::ValueSubstituted, "regulating terminal", "node",
                  count,
                  std::to_string(count) + " regulating terminal(s) of " + of +
                      " written as the node they stand on: a PSS/E record names a regulated "
                      "node, not its equipment, and it reads back as the first terminal written "
                      "at that node (first: " +
                      sample + (count > 5 ? ", ...)" : ")"));
}

}  // namespace kelvane::tx::format::psse
