#include "tx/format/psse/identities.hpp"

#include <algorithm>

#include "core/text/text.hpp"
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
  return branch_circuit_id(allocator, circuit_key(from, to), candidate, altered);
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

namespace {

// Whether identities are of one component type: told from the type entry
// of an identity met before where they share one, else by the type's text.
class OfType {
 public:
  explicit OfType(std::string_view type) : type_(type) {}
  bool operator()(const net::ComponentId& id) {
    if (same_ != nullptr && id.shares_type_entry(*same_)) return true;
    if (other_ != nullptr && id.shares_type_entry(*other_)) return false;
    const bool of = id.component_type() == type_;
    (of ? same_ : other_) = &id;
    return of;
  }

 private:
  std::string_view type_;
  const net::ComponentId* same_ = nullptr;   // one of the type
  const net::ComponentId* other_ = nullptr;  // the last of another type met
};

}  // namespace

RetainedFields::Index& RetainedFields::index(std::string_view component_type,
                                             std::string_view property) const {
  for (Index& i : indexes_)
    if (i.type == component_type && i.property == property) return i;
  Index& index = indexes_.emplace_back();
  index.type = component_type;
  index.property = property;
  const auto& entries = (*net_->detailed_connectivity)->component_metadata;
  OfType of_type(component_type);
  const auto holds = [&](const network::ComponentMetadata& entry) {
    return !entry.properties.empty() && entry.properties.find(property) != entry.properties.end();
  };
  for (const auto& entry : entries)
    if (!entry.properties.empty() && of_type(entry.component) && holds(entry))
      index.first.try_emplace(Key{entry.component.component_type(), entry.component.local_id()},
                              &entry);
  if (index.first.empty()) return index;
  // A component whose first entry lacks the property finds none.
  for (const auto& entry : entries) {
    if (!of_type(entry.component) || holds(entry)) continue;
    const network::ComponentMetadata** at =
        index.first.find(Key{entry.component.component_type(), entry.component.local_id()});
    if (at != nullptr && *at != nullptr && *at > &entry) *at = nullptr;
  }
  return index;
}

std::optional<std::string> RetainedFields::find(std::string_view component_type,
                                                std::optional<std::string_view> local_id,
                                                std::string_view property) const {
  if (!local_id || !net_->detailed_connectivity) return std::nullopt;
  // A type none of whose entries holds a property finds nothing: the types
  // that hold any are listed on the first look-up, in one walk that reads
  // no identity of an entry without properties, nor the type of one that
  // shares its type entry with the one before.
  const auto& entries = (*net_->detailed_connectivity)->component_metadata;
  if (!walked_) {
    walked_ = true;
    const network::ComponentId* last = nullptr;
    for (const auto& entry : entries) {
      if (entry.properties.empty()) continue;
      if (last != nullptr && entry.component.shares_type_entry(*last)) continue;
      last = &entry.component;
      const std::string& type = entry.component.component_type();
      if (std::find(holding_.begin(), holding_.end(), type) == holding_.end())
        holding_.push_back(type);
    }
  }
  if (std::find(holding_.begin(), holding_.end(), component_type) == holding_.end())
    return std::nullopt;
  const Index& at_type = index(component_type, property);
  if (at_type.first.empty()) return std::nullopt;
  const network::ComponentMetadata* const* at = at_type.first.find(Key{component_type, *local_id});
  if (at == nullptr || *at == nullptr) return std::nullopt;
  const auto it = (*at)->properties.find(property);
  if (it == (*at)->properties.end()) return std::nullopt;
  return it->second.str();
}

namespace {

// The equipment types of a few identities: whether an identity is of one.
class EquipmentTypes {
 public:
  void add(const net::ComponentId& id) {
    if (!holds(id)) ids_.push_back(&id);
  }
  bool holds(const net::ComponentId& id) const {
    for (const net::ComponentId* t : ids_)
      if (t->shares_type_entry(id)) return true;
    for (const net::ComponentId* t : ids_)
      if (t->component_type() == id.component_type()) return true;
    return false;
  }

 private:
  std::vector<const net::ComponentId*> ids_;
};

}  // namespace

// Where a connectivity node stands, when it has a calculated bus and a node
// number.
std::optional<BusNode> RegulatingTerminals::node_place(const net::ConnectivityNode* n) const {
  if (n == nullptr || !n->calculated_bus) return std::nullopt;
  const auto& dc = **net_->detailed_connectivity;
  const auto number = node_number_of(
      dc, numbers_, static_cast<std::size_t>(n - dc.connectivity_nodes.data()));
  if (!number) return std::nullopt;
  return BusNode{*n->calculated_bus, *number};
}

void RegulatingTerminals::build() const {
  built_ = true;
  if (!net_->detailed_connectivity) return;
  const auto& dc = **net_->detailed_connectivity;
  EquipmentTypes types;
  const auto ask = [&](const std::optional<net::TerminalReference>& t) {
    if (t && placed_.try_emplace(Key{&t->equipment, t->terminal}).second) types.add(t->equipment);
  };
  for (const auto& g : *net_->generators) ask(g.regulating_terminal);
  for (const auto& s : *net_->shunts)
    if (s.control) ask(s.control->regulating_terminal);
  for (const auto& s : *net_->static_var_compensators) ask(s.regulating_terminal);
  for (const auto& b : *net_->branches)
    if (b.control) ask(b.control->regulating_terminal);
  for (const auto& t : *net_->transformers_3w)
    for (const auto& w : t.windings)
      if (w.control) ask(w.control->regulating_terminal);
  if (placed_.empty()) return;
  // The first terminal listed of each asked one (only the equipment of an
  // asked type is looked up), then the first node listed of each node
  // those stand on.
  std::size_t standing = 0;
  for (const auto& t : dc.terminals) {
    if (!types.holds(t.equipment)) continue;
    Placed* p = placed_.find(Key{&t.equipment, t.terminal});
    if (p == nullptr || p->listed) continue;
    p->listed = true;
    if (t.node) {
      p->node = &*t.node;
      ++standing;
    }
  }
  net::validate_tables::IdMap<const net::ConnectivityNode*> nodes(standing);
  placed_.for_each([&](const Key&, Placed& p) {
    if (p.node) nodes.try_emplace(p.node, nullptr);
  });
  std::size_t found = 0;
  for (const auto& n : dc.connectivity_nodes) {
    if (found == nodes.size()) break;
    const net::ConnectivityNode** at = nodes.find(&n.component);
    if (at != nullptr && *at == nullptr) {
      *at = &n;
      ++found;
    }
  }
  placed_.for_each([&](const Key&, Placed& p) {
    if (p.node) p.at = node_place(*nodes.find(p.node));
  });
}

void RegulatingTerminals::build_all() const {
  all_ = true;
  if (!net_->detailed_connectivity) return;
  const auto& dc = **net_->detailed_connectivity;
  net::validate_tables::IdMap<const net::ConnectivityNode*> nodes(dc.connectivity_nodes.size());
  for (const auto& n : dc.connectivity_nodes) nodes.try_emplace(&n.component, &n);
  placed_.reserve(placed_.size() + dc.terminals.size());
  // The terminals asked for before keep what they were given: the same.
  for (const auto& t : dc.terminals) {
    Placed p;
    p.listed = true;
    if (t.node)
      if (const net::ConnectivityNode* const* at = nodes.find(&*t.node)) p.at = node_place(*at);
    placed_.try_emplace(Key{&t.equipment, t.terminal}, p);
  }
}

std::optional<BusNode> RegulatingTerminals::find(const net::TerminalReference& terminal) const {
  if (!built_) build();
  const Key key{&terminal.equipment, terminal.terminal};
  if (const Placed* p = placed_.find(key)) return p->at;
  if (all_) return std::nullopt;
  build_all();
  const Placed* p = placed_.find(key);
  return p ? p->at : std::nullopt;
}

BusNode note_regulating_terminal_dropped(const RegulatingTerminals& terminals,
                                         const std::optional<net::TerminalReference>& terminal,
                                         std::optional<net::BusNumber> regulated_bus,
                                         std::string_view label, NotePlace& notes) {
  const BusNode fallback{regulated_bus.value_or(0), 0};
  if (!terminal) return fallback;
  if (auto at = terminals.find(*terminal)) return *at;
  std::string message = "PSS/E ";
  message += label;
  message +=
      ": the regulating terminal has no PSS/E bus and node mapping; emitted the regulated bus "
      "with node 0";
  notes(core::diagnostic::WriterKind::FieldDropped, std::move(message));
  return fallback;
}

void report_regulated_nodes(const net::BalancedNetwork& network, LossReport& report,
                            const NodeNumbers* numbers) {
  if (!network->detailed_connectivity) return;
  const RegulatingTerminals terminals(network, numbers);
  // The first terminal of each node, indexed when a terminal that could
  // read back as itself is first placed (most networks regulate through
  // none, or through their units' own terminals, which a reading renames).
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
    const std::string& type = t->equipment.component_type();
    const bool renamed = (type == "generator" || type == "load" || type == "shunt" ||
                          type == "static_var_compensator") &&
                         !t->equipment.local_id().starts_with("bus-");
    const bool stays = type == "busbar_section" ||
                       (own && type == own_type && t->equipment.local_id() == *own);
    if (stays && !renamed) {
      if (!first) first.emplace(**network->detailed_connectivity, numbers);
      const auto back = first->find(at->bus, at->node);
      if (back && *back == *t) return;
    }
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
