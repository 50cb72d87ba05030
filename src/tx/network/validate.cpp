#include "tx/network/validate.hpp"

#include <algorithm>
#include <string>

namespace kelvane::tx::network {

namespace {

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
  if (dc.junctions.empty()) return std::nullopt;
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

TxCheck validate_network(const BalancedNetwork& net, std::string_view label) {
  const NetworkBody& n = net.body();
  KnownBuses known(*n.buses);

  // 1. Buses: range, then duplicates.
  for (const Bus& b : *n.buses) {
    if (b.id > kMaxBusNumber)
      return fail(label, "bus id " + num(b.id) + " is outside the int64 id space");
    if (!known.insert(b.id)) return fail(label, "duplicate bus id " + num(b.id));
  }

  // 2. Branches and their transformer controls.
  const auto& branches = *n.branches;
  for (std::size_t i = 0; i < branches.size(); ++i) {
    // A branch is large and its ends and control lie apart: both parts of
    // one a few places ahead are loaded early.
    constexpr std::size_t kAhead = 8;
    if (i + kAhead < branches.size()) {
      __builtin_prefetch(&branches[i + kAhead].from);
      __builtin_prefetch(&branches[i + kAhead].control);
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

  // 3. Switches.
  const auto& switches = *n.switches;
  for (std::size_t i = 0; i < switches.size(); ++i)
    for (BusNumber bus : {switches[i].from, switches[i].to})
      if (!known.contains(bus))
        return fail(label, "switch " + num(i) + " references unknown bus " + num(bus));

  // 4. Loads.
  if (auto e = check_bus_field(*n.loads, known, label, "load")) return e;

  // 5. Shunts and their switched-shunt controls.
  for (const Shunt& s : *n.shunts) {
    if (!known.contains(s.bus)) return fail(label, unknown_bus("shunt", s.bus));
    if (s.control && s.control->control_bus && !known.contains(*s.control->control_bus))
      return fail(label, unknown_bus("switched-shunt control", *s.control->control_bus));
  }

  // 6. Static var compensators.
  if (auto e = check_bus_field(*n.static_var_compensators, known, label, "static VAR compensator"))
    return e;

  // 7. Generators.
  for (const Generator& g : *n.generators) {
    if (!known.contains(g.bus)) return fail(label, unknown_bus("generator", g.bus));
    if (g.regulated_bus && !known.contains(*g.regulated_bus))
      return fail(label, unknown_bus("generator voltage control", *g.regulated_bus));
  }

  // 8. HVDC links.
  for (const Hvdc& h : *n.hvdc)
    for (BusNumber bus : {h.from, h.to})
      if (!known.contains(bus)) return fail(label, unknown_bus("dcline", bus));

  // 9. Storage.
  if (auto e = check_bus_field(*n.storage, known, label, "storage")) return e;

  // 10. Areas.
  for (const Area& a : *n.areas)
    if (a.slack_bus && !known.contains(*a.slack_bus))
      return fail(label, unknown_bus("area swing", *a.slack_bus));

  // 11. Three-winding transformers, winding by winding.
  for (const Transformer3W& t : *n.transformers_3w) {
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

  // 12. Detailed connectivity cross-references.
  MetadataSummary metadata;
  if (n.detailed_connectivity) {
    metadata = summarize_metadata((*n.detailed_connectivity)->component_metadata);
    if (auto e = check_cross_references(**n.detailed_connectivity, known, metadata, label))
      return e;
  }

  // 13, 14.
  if (auto e = validate_detailed_connectivity(net, label, known, metadata)) return e;
  if (auto e = validate_dc_topology(net, label)) return e;

  // 15. Room for the star buses of three-winding expansion.
  if (!n.transformers_3w->empty() && !n.buses->empty()) {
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
  }
  return std::nullopt;
}

}  // namespace kelvane::tx::network
