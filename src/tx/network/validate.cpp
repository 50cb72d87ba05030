#include "tx/network/validate.hpp"

#include <algorithm>
#include <string>

#include "core/memory/prefetch.hpp"

namespace kelvane::tx::network {

namespace {

using validate_tables::IdMap;
using validate_tables::IdSet;

using validate_detail::fail;
using validate_detail::num;

std::string unknown_bus(std::string_view what, BusNumber bus) {
  std::string m(what);
  m += " references unknown bus ";
  m += num(bus);
  return m;
}

// The transformer-control rule shared by branches and windings; the
// winding-side message is built only on failure.
template <class Message>
TxCheck check_control(const TransformerControl& c, const KnownBuses& known, std::string_view label,
                      Message&& winding_side_message, std::string_view word) {
  if (c.controlled_bus_on_winding_side) {
    if (!c.controlled_bus || *c.controlled_bus == 0) return fail(label, winding_side_message());
  }
  if (c.controlled_bus && !known.contains(*c.controlled_bus))
    return fail(label, unknown_bus(word, *c.controlled_bus));
  return std::nullopt;
}

template <class Rec>
TxCheck check_bus_field(const std::vector<Rec>& rows, const KnownBuses& known,
                        std::string_view label, std::string_view word) {
  for (const Rec& r : rows)
    if (!known.contains(r.bus)) return fail(label, unknown_bus(word, r.bus));
  return std::nullopt;
}

TxCheck check_cross_references(const DetailedConnectivity& dc, const KnownBuses& known,
                               const MetadataSummary& metadata, std::string_view label) {
  IdSet nodes;
  if (!dc.calculated_buses.empty()) {
    nodes.reserve(dc.connectivity_nodes.size());
    for (const auto& n : dc.connectivity_nodes) nodes.insert(&n.component);
  }
  for (const auto& cb : dc.calculated_buses) {
    if (!known.contains(cb.calculated_bus))
      return fail(label, unknown_bus("calculated bus", cb.calculated_bus));
    if (cb.nodes.empty()) return fail(label, "calculated bus has no connectivity nodes");
    for (const auto& n : cb.nodes)
      if (!nodes.contains(&n))
        return fail(label,
                    "calculated bus references unknown connectivity node `" + n.local_id() + "`");
  }
  // The declared components and the equipment with terminals are gathered
  // only when something refers to them.
  if (!metadata.containers_named && dc.junctions.empty()) return std::nullopt;
  if (dc.junctions.empty()) {
    // Only the containers named are looked for: the declared components are
    // looked up in a table of those few (each marked once declared), not
    // entered into one of them all.
    IdMap<bool> named;
    for (const auto& m : dc.component_metadata)
      if (m.equipment_container) named.try_emplace(&*m.equipment_container, false);
    const auto mark = [&](const ComponentId& c) {
      if (bool* found = named.find(&c)) *found = true;
    };
    for (const auto& m : dc.component_metadata) mark(m.component);
    for (const auto& s : dc.substations) mark(s.component);
    for (const auto& v : dc.voltage_levels) mark(v.component);
    for (const auto& u : dc.dc_converter_units) mark(u.component);
    for (const auto& m : dc.component_metadata)
      if (m.equipment_container && !*named.find(&*m.equipment_container))
        return fail(label, "component `" + m.component.text() +
                               "` references unknown equipment container `" +
                               m.equipment_container->text() + "`");
    return std::nullopt;
  }
  IdSet declared;
  declared.reserve(dc.component_metadata.size() + dc.substations.size() + dc.voltage_levels.size() +
                   dc.dc_converter_units.size());
  for (const auto& m : dc.component_metadata) declared.insert(&m.component);
  for (const auto& s : dc.substations) declared.insert(&s.component);
  for (const auto& v : dc.voltage_levels) declared.insert(&v.component);
  for (const auto& u : dc.dc_converter_units) declared.insert(&u.component);
  for (const auto& m : dc.component_metadata)
    if (m.equipment_container && !declared.contains(&*m.equipment_container))
      return fail(label, "component `" + m.component.text() +
                             "` references unknown equipment container `" +
                             m.equipment_container->text() + "`");
  IdSet equipment;
  equipment.reserve(dc.terminals.size());
  for (const auto& t : dc.terminals) equipment.insert(&t.equipment);
  IdSet junctions;
  for (const auto& j : dc.junctions) {
    const std::string& local = j.component.local_id();
    if (!junctions.insert(&j.component)) return fail(label, "duplicate Junction `" + local + "`");
    if (!declared.contains(&j.component))
      return fail(label, "Junction `" + local + "` has no component metadata");
    if (!equipment.contains(&j.component))
      return fail(label, "Junction `" + local + "` has no terminal");
  }
  return std::nullopt;
}

}  // namespace

KnownBuses::KnownBuses(const std::vector<Bus>& buses) {
  if (buses.empty()) return;
  BusNumber lo = buses.front().id, hi = lo;
  for (const Bus& b : buses) {
    lo = std::min(lo, b.id);
    hi = std::max(hi, b.id);
  }
  if (bus_numbers_as_bits(lo, hi, buses.size())) {
    base_ = lo;
    span_ = hi - lo + 1;
    bits_.assign(static_cast<std::size_t>((span_ + 63) / 64), 0);
  } else {
    others_.reserve(buses.size());
  }
}

namespace {

// Bus numbers lie below 2^63 and no two buses share one. Enters every
// number into `known`.
TxCheck check_bus_numbers(const std::vector<Bus>& buses, KnownBuses& known,
                          std::string_view label) {
  for (const Bus& b : buses) {
    if (b.id > kMaxBusNumber)
      return fail(label, "bus id " + num(b.id) + " is outside the int64 id space");
    if (!known.insert(b.id)) return fail(label, "duplicate bus id " + num(b.id));
  }
  return std::nullopt;
}

// A branch's ends are buses, and so is the bus its transformer control
// regulates, which is given (nonzero) when it lies on the winding side.
TxCheck check_branches(const std::vector<Branch>& branches, const KnownBuses& known,
                       std::string_view label) {
  for (std::size_t i = 0; i < branches.size(); ++i) {
    // A branch is large and its ends and control lie apart: both parts of
    // one a few places ahead are loaded early.
    constexpr std::size_t kAhead = 8;
    if (i + kAhead < branches.size()) {
      core::memory::prefetch_read(&branches[i + kAhead].from);
      core::memory::prefetch_read(&branches[i + kAhead].control);
    }
    const Branch& br = branches[i];
    for (BusNumber bus : {br.from, br.to})
      if (!known.contains(bus))
        return fail(label, "branch " + num(i) + " references unknown bus " + num(bus));
    if (br.control) {
      auto message = [i] {
        return "transformer control on branch " + num(i) +
               " marks its controlled bus as lying on the winding side but has no nonzero "
               "controlled bus";
      };
      if (auto e = check_control(*br.control, known, label, message, "transformer control"))
        return e;
    }
  }
  return std::nullopt;
}

// A switch's ends are buses.
TxCheck check_switches(const std::vector<Switch>& switches, const KnownBuses& known,
                       std::string_view label) {
  for (std::size_t i = 0; i < switches.size(); ++i)
    for (BusNumber bus : {switches[i].from, switches[i].to})
      if (!known.contains(bus))
        return fail(label, "switch " + num(i) + " references unknown bus " + num(bus));
  return std::nullopt;
}

// A shunt sits at a bus, and its switched-shunt control regulates one.
TxCheck check_shunts(const std::vector<Shunt>& shunts, const KnownBuses& known,
                     std::string_view label) {
  for (const Shunt& s : shunts) {
    if (!known.contains(s.bus)) return fail(label, unknown_bus("shunt", s.bus));
    if (s.control && s.control->control_bus && !known.contains(*s.control->control_bus))
      return fail(label, unknown_bus("switched-shunt control", *s.control->control_bus));
  }
  return std::nullopt;
}

// A generator sits at a bus and regulates the voltage of one.
TxCheck check_generators(const std::vector<Generator>& generators, const KnownBuses& known,
                         std::string_view label) {
  for (const Generator& g : generators) {
    if (!known.contains(g.bus)) return fail(label, unknown_bus("generator", g.bus));
    if (g.regulated_bus && !known.contains(*g.regulated_bus))
      return fail(label, unknown_bus("generator voltage control", *g.regulated_bus));
  }
  return std::nullopt;
}

// An HVDC link's ends are buses.
TxCheck check_hvdc(const std::vector<Hvdc>& links, const KnownBuses& known,
                   std::string_view label) {
  for (const Hvdc& h : links)
    for (BusNumber bus : {h.from, h.to})
      if (!known.contains(bus)) return fail(label, unknown_bus("dcline", bus));
  return std::nullopt;
}

// An area's swing bus is a bus; `known(bus)` tells.
template <class Known>
TxCheck check_area_swing_buses(const std::vector<Area>& areas, const Known& known,
                               std::string_view label) {
  for (const Area& a : areas)
    if (a.slack_bus && !known(*a.slack_bus))
      return fail(label, unknown_bus("area swing", *a.slack_bus));
  return std::nullopt;
}

// Every winding of a three-winding transformer sits at a bus, and its
// control follows the rule of a branch's.
TxCheck check_three_winding(const std::vector<Transformer3W>& transformers,
                            const KnownBuses& known, std::string_view label) {
  for (const Transformer3W& t : transformers) {
    for (const Winding& w : t.windings) {
      if (!known.contains(w.bus)) return fail(label, unknown_bus("3-winding transformer", w.bus));
      if (w.control) {
        auto message = [&w] {
          return "3-winding transformer control at bus " + num(w.bus) +
                 " marks its controlled bus as lying on the winding side but has no nonzero "
                 "controlled bus";
        };
        if (auto e =
                check_control(*w.control, known, label, message, "3-winding transformer control"))
          return e;
      }
    }
  }
  return std::nullopt;
}

// The three-winding expansion gives each transformer in service (at least
// one) a star bus numbered after the largest bus number: the numbers must
// stay below 2^63.
TxCheck check_star_room(const NetworkBody& n, std::string_view label) {
  if (n.transformers_3w->empty() || n.buses->empty()) return std::nullopt;
  BusNumber m = 0;
  for (const Bus& b : *n.buses) m = std::max(m, b.id);
  std::uint64_t count = static_cast<std::uint64_t>(
      std::count_if(n.transformers_3w->begin(), n.transformers_3w->end(),
                    [](const Transformer3W& t) { return t.in_service; }));
  count = std::max<std::uint64_t>(count, 1);
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(m, count, &sum) || sum > kMaxBusNumber)
    return fail(label, "bus id " + num(m) +
                           " leaves no room to allocate synthetic star bus ids for 3-winding "
                           "transformers");
  return std::nullopt;
}

// The detailed connectivity's references, identities and DC grid.
TxCheck check_detailed(const BalancedNetwork& net, const KnownBuses& known,
                       std::string_view label) {
  const NetworkBody& n = net.body();
  MetadataSummary metadata;
  if (n.detailed_connectivity) {
    metadata = summarize_metadata((*n.detailed_connectivity)->component_metadata);
    if (auto e = check_cross_references(**n.detailed_connectivity, known, metadata, label))
      return e;
  }
  if (auto e = validate_detailed_connectivity(net, label, known, metadata)) return e;
  return validate_dc_topology(net, label);
}

// Whether `facts` prove every rule but the areas' swing buses for `n`: the
// tables they say nothing of are empty.
bool facts_cover(const NetworkBody& n, const ReadFacts& facts) {
  return facts.bus_numbers_unique && facts.equipment_buses_known &&
         facts.no_remote_references && facts.buses != nullptr && n.switches->empty() &&
         n.static_var_compensators->empty() && n.transformers_3w->empty() &&
         !n.detailed_connectivity;
}

}  // namespace

// The rules in their fixed order: the first broken one is the failure.
TxCheck validate_network(const BalancedNetwork& net, std::string_view label) {
  const NetworkBody& n = net.body();
  KnownBuses known(*n.buses);
  auto knows = [&known](BusNumber bus) { return known.contains(bus); };
  if (auto e = check_bus_numbers(*n.buses, known, label)) return e;
  if (auto e = check_branches(*n.branches, known, label)) return e;
  if (auto e = check_switches(*n.switches, known, label)) return e;
  if (auto e = check_bus_field(*n.loads, known, label, "load")) return e;
  if (auto e = check_shunts(*n.shunts, known, label)) return e;
  if (auto e = check_bus_field(*n.static_var_compensators, known, label, "static VAR compensator"))
    return e;
  if (auto e = check_generators(*n.generators, known, label)) return e;
  if (auto e = check_hvdc(*n.hvdc, known, label)) return e;
  if (auto e = check_bus_field(*n.storage, known, label, "storage")) return e;
  if (auto e = check_area_swing_buses(*n.areas, knows, label)) return e;
  if (auto e = check_three_winding(*n.transformers_3w, known, label)) return e;
  if (auto e = check_detailed(net, known, label)) return e;
  return check_star_room(n, label);
}

TxCheck validate_network(const BalancedNetwork& net, std::string_view label,
                         const ReadFacts& facts) {
  const NetworkBody& n = net.body();
  if (!facts_cover(n, facts)) return validate_network(net, label);
  // Every rule before the areas' holds, and none after applies.
  const BusLookup& buses = *facts.buses;
  return check_area_swing_buses(
      *n.areas, [&buses](BusNumber bus) { return buses.knows(bus); }, label);
}

}  // namespace kelvane::tx::network
