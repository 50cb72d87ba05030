// The XIIDM writer's voltage levels: their node-breaker or bus-breaker
// topology and their equipment (loads, generators, batteries, static var
// compensators, shunts and boundary lines).
#include "tx/format/iidm/write/xml_writer.hpp"

namespace kelvane::tx::format::iidm::write {
namespace {

// The library's names of an enumeration in capitals, the form IIDM gives
// them (HYDRO for hydro, LOAD_BREAK_SWITCH for load_break_switch).
template <class E>
struct CapitalTexts {
  // A reference to the library's own table, so the sizes of both arrays below follow it when an
  // enumerator is added.
  static constexpr const auto& entries = network::EnumTexts<E>::entries;
  // A name may have at most 32 characters. The constructor runs during constant evaluation, where
  // a write past the inner array's end is an error, so a longer name stops the build instead of
  // being cut.
  std::array<std::array<char, 32>, entries.size()> text{};
  // The lengths are kept because the text has no terminator of its own: a name of exactly 32
  // characters fills its row.
  std::array<std::size_t, entries.size()> size{};
  // Entry i is the enumerator of value i, so that a value finds its text.
  constexpr CapitalTexts() {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // This throw is a compile-time check: constant evaluation that reaches it is ill-formed, so
      // an enumeration listed out of value order, or with a gap in its values, does not build.
      if (static_cast<std::size_t>(entries[i].first) != i) throw "entries out of value order";
      const std::string_view name = entries[i].second;
      for (std::size_t k = 0; k < name.size(); ++k) {
        const char c = name[k];
        // Characters other than a to z, such as the underscore and digits, are copied unchanged.
        text[i][k] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      }
      size[i] = name.size();
    }
  }
};
// One table per enumeration, with static storage duration, so the views that capital_text hands
// out stay valid for the whole run.
template <class E>
inline constexpr CapitalTexts<E> kCapitalTexts{};

// Finds the text by using the value as an index, which the order check in CapitalTexts makes
// correct. The returned view points into the static table and owns nothing.
template <class E>
std::string_view capital_text(E value) {
  const auto& t = kCapitalTexts<E>;
  const auto i = static_cast<std::size_t>(value);
  // A value outside the enumeration gives an empty view. A negative one is caught too, since the
  // cast to an unsigned type makes it very large.
  return i < t.entries.size() ? std::string_view(t.text[i].data(), t.size[i]) : std::string_view();
}

}  // namespace

// A node-breaker level's topology: busbar sections and switches at
// numbered nodes, internal connections (the hierarchy's, then those joining
// a moved connectable to its node), and the calculated buses as node lists.
void Writer::node_breaker_topology(std::size_t vi, const VoltageLevelContent& c,
                                   const Filter& f) {
  open(6, "iidm:nodeBreakerTopology");
  end_start();
  for (const auto* s : c.busbars) {
    if (!f(s->component)) continue;
    // The format places equipment of such a level by node number, so a section whose node has none
    // is left out. Switches and internal connections below follow the same rule for both of their
    // ends.
    auto node = p_.node_number_of(s->node);
    if (!node) continue;
    // The map holds replacement ids for sections whose own id cannot be used as it stands. The
    // view passed on refers to the string inside the map, so the map must not change before
    // open_named returns.
    const auto renamed = renamed_busbars_.find(std::string(s->component.local_id()));
    const auto* m = open_named(8, "iidm:busbarSection", s->component,
                               renamed == renamed_busbars_.end() ? s->component.local_id()
                                                                 : std::string_view(renamed->second));
    attr_int("node", *node);
    end_simple(m, 8, "iidm:busbarSection");
  }
  // These sections are not in the hierarchy. Each takes its id from the connectivity node it is
  // anchored to, for example N7 gives N7_busbar, which unique_id then receives, and it is marked
  // fictitious.
  for (const auto& b : p_.added_busbars_at(vi)) {
    std::string id =
        unique_id(std::string(hier_->connectivity_nodes[b.anchor].component.local_id()) +
                  "_busbar");
    open(8, "iidm:busbarSection");
    attr("id", id);
    attr_raw("fictitious", "true");
    attr_int("node", b.node);
    end_empty();
    // The counter rises for each added section, while the samples stop at kMaxSamples, so the
    // total stays exact and the list stays short.
    if (lone_busbars_++ < kMaxSamples) lone_busbar_samples_.push_back(bq(id));
  }
  for (const auto* s : c.switches) {
    // A switch with an end that is not a node is passed over, because its endpoint component could
    // not be looked up as a node.
    if (!f(s->component) || s->endpoint1.kind != network::TopologyEndpointKind::node ||
        s->endpoint2.kind != network::TopologyEndpointKind::node) {
      continue;
    }
    auto n1 = p_.node_number_of(s->endpoint1.component);
    auto n2 = p_.node_number_of(s->endpoint2.component);
    if (!n1 || !n2) continue;
    const auto* m = open_named(8, "iidm:switch", s->component, s->component.local_id());
    attr_raw("kind", capital_text(s->kind));
    attr_bool("open", s->open);
    attr_bool("retained", s->retained);
    attr_int("node1", *n1);
    attr_int("node2", *n2);
    end_simple(m, 8, "iidm:switch");
  }
  // An opened end becomes a fictitious open breaker between the node of the level and the
  // equipment's own node, so the equipment keeps a node yet stays disconnected. Side 2 of L1 asks
  // for the id L1_2_open.
  for (const auto& o : p_.opened_ends_at(vi)) {
    open(8, "iidm:switch");
    attr("id", unique_id(std::string(o.equipment) + "_" + std::to_string(o.side) + "_open"));
    attr_raw("fictitious", "true");
    attr_raw("kind", "BREAKER");
    attr_bool("open", true);
    attr_bool("retained", false);
    attr_int("node1", o.node);
    attr_int("node2", o.own);
    end_empty();
  }
  for (const auto* ic : c.internal) {
    auto n1 = p_.node_number_of(ic->node1);
    auto n2 = p_.node_number_of(ic->node2);
    if (!n1 || !n2) continue;
    open(8, "iidm:internalConnection");
    attr_int("node1", *n1);
    attr_int("node2", *n2);
    end_empty();
  }
  // Fetched once and used three times: written as connections here, joined in made_buses_hold, and
  // followed in calculated_bus. The three must see the same pairs, or the node lists would not
  // agree with the written connections.
  const auto added = p_.added_internal_at(vi);
  for (const auto& [n1, n2] : added) {
    open(8, "iidm:internalConnection");
    attr_int("node1", n1);
    attr_int("node2", n2);
    end_empty();
  }
  // The vector may be shorter than the list of levels. A level past its end counts as not made, so
  // its calculated buses are written without the check.
  const bool made = vi < p_.made_calculated_level.size() && p_.made_calculated_level[vi];
  // The check applies just to buses made by this program. If it fails, the level loses the whole
  // set of buses, not just the ones in conflict, and the note below tells the user.
  if (!made || made_buses_hold(c, f, added)) {
    for (const auto* cb : c.calculated) calculated_bus(vi, *cb, added);
  } else {
    note(WriterKind::FieldDropped,
         "bus solved voltage (`vm`, `va`) of the buses of node-breaker voltage level " +
             bq(hier_->voltage_levels[vi].component.local_id()) +
             " dropped: its closed switches join nodes of different buses, and XIIDM states a "
             "node-breaker level's voltages by the buses its switches make");
  }
  close(6, "iidm:nodeBreakerTopology");
}

// Whether calculated buses made from the nodes' calculation buses stand as
// the written switches make them: each one's nodes joined by closed
// switches and internal connections, and no two joined (a reading refuses
// two calculated buses of one connected component).
bool Writer::made_buses_hold(const VoltageLevelContent& c, const Filter& f,
                             std::span<const std::pair<std::int32_t, std::int32_t>> added) {
  // Parent links of a disjoint-set forest over node numbers. A node enters it, as its own root,
  // the first time it is asked for, so a node without any connection still forms a component.
  std::unordered_map<std::int32_t, std::int32_t> up;
  auto root = [&](std::int32_t x) {
    for (;;) {
      // try_emplace inserts x as its own parent when it is new and otherwise leaves the stored
      // parent alone, so one call covers both cases.
      const auto it = up.try_emplace(x, x).first;
      if (it->second == x) return x;
      x = it->second;
    }
  };
  auto join = [&](std::int32_t a, std::int32_t b) {
    const std::int32_t ra = root(a), rb = root(b);
    // Joining two nodes already in one component must do nothing: the guard keeps roots pointing
    // at themselves, which is what ends the loop in root.
    if (ra != rb) up[ra] = rb;
  };
  // Open switches join nothing. The fictitious breakers of opened ends are written open, so they
  // need no place here.
  for (const auto* s : c.switches) {
    if (s->open || !f(s->component)) continue;
    const auto n1 = p_.node_number_of(s->endpoint1.component);
    const auto n2 = p_.node_number_of(s->endpoint2.component);
    if (n1 && n2) join(*n1, *n2);
  }
  for (const auto* ic : c.internal) {
    const auto n1 = p_.node_number_of(ic->node1);
    const auto n2 = p_.node_number_of(ic->node2);
    if (n1 && n2) join(*n1, *n2);
  }
  // The last of the joins. They must be complete before the roots are compared below, since a
  // later join could change the root of a component already recorded.
  for (const auto& [n1, n2] : added) join(n1, n2);
  // Maps the root of a component to the first calculated bus found in it.
  std::unordered_map<std::int32_t, const network::CalculatedBus*> owner;
  for (const auto* cb : c.calculated) {
    std::optional<std::int32_t> first;
    for (const auto& n : cb->nodes) {
      const auto k = p_.node_number_of(n);
      if (!k) continue;
      const std::int32_t r = root(*k);
      // The bus spans two components. With nodes 1, 2 and 3 and one closed switch from 1 to 2, the
      // roots are 2, 2 and 3, so the third node ends the check with false.
      if (first && *first != r) return false;
      first = r;
      const auto [it, fresh] = owner.try_emplace(r, cb);
      // Another bus already holds this component. The pointers are compared because one bus meets
      // its own entry again at its second node, which is no conflict.
      if (!fresh && it->second != cb) return false;
    }
  }
  return true;
}

// A calculated bus of a node-breaker level: its numbered nodes, ascending,
// with those a connectable moved to from one of them; a bus without any is
// dropped, as an empty node list reads back as no bus at all.
void Writer::calculated_bus(std::size_t vi, const network::CalculatedBus& cb,
                            std::span<const std::pair<std::int32_t, std::int32_t>> added) {
  std::vector<std::int32_t> nodes;
  for (const auto& n : cb.nodes) {
    if (auto k = p_.node_number_of(n)) nodes.push_back(*k);
  }
  if (!added.empty()) {
    // Marks the end of the bus's own nodes. The search below stops there, so nodes appended by the
    // loop are not followed further.
    const std::size_t listed = nodes.size();
    for (const auto& [n1, n2] : added) {
      // With own nodes 3 and 5 and the pairs (3, 9) and (9, 11), node 9 is appended through 3, but
      // 11 is not, as 9 lies past the mark. The iterators are taken afresh on each pass because
      // push_back may move the storage.
      if (std::find(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(listed), n1) !=
          nodes.begin() + static_cast<std::ptrdiff_t>(listed)) {
        nodes.push_back(n2);
      }
    }
  }
  if (nodes.empty()) {
    note(WriterKind::RecordDropped,
         "calculated bus " + std::to_string(cb.calculated_bus) + " of voltage level " +
             bq(hier_->voltage_levels[vi].component.local_id()) +
             " has no numbered node; XIIDM cannot state it");
    return;
  }
  // Sorted as numbers before they become text, so 2 comes before 10.
  std::sort(nodes.begin(), nodes.end());
  std::string list;
  for (std::int32_t k : nodes) {
    if (!list.empty()) list += ',';
    list += std::to_string(k);
  }
  open(8, "iidm:bus");
  attr_raw("nodes", list);
  attr_opt_num("v", cb.voltage_kv, "bus");
  attr_opt_num("angle", cb.angle_degrees, "bus");
  end_empty_spaced();
}

// A bus-breaker level's topology: its buses (named as the calculation bus
// they stand for when the hierarchy was derived) and the switches between
// them.
void Writer::bus_breaker_topology(const VoltageLevelContent& c, const Filter& f) {
  const auto& b = use_->body();
  open(6, "iidm:busBreakerTopology");
  end_start();
  for (const auto* bb : c.buses) {
    if (!f(bb->component)) continue;
    const auto* m = p_.metadata_of(bb->component);
    std::optional<std::string> fallback;
    // The fallback name is for a derived hierarchy, where the bus stands for a row of the bus
    // table. bus_pos turns the bus number into that row's position; a number it does not know
    // leaves the fallback unset.
    if (!p_.retained && bb->calculated_bus) {
      if (const auto* at = p_.bus_pos.find(*bb->calculated_bus)) fallback = (*b.buses)[*at].name;
    }
    open(8, "iidm:bus");
    attr("id", bb->component.local_id());
    name_attrs(m, fallback);
    attr_opt_num("v", bb->voltage_kv, "bus");
    attr_opt_num("angle", bb->angle_degrees, "bus");
    end_simple(m, 8, "iidm:bus");
  }
  for (const auto* s : c.switches) {
    // The counterpart of the test in node_breaker_topology: here both ends must be buses. They are
    // written by local id, so no node number is needed.
    if (!f(s->component) || s->endpoint1.kind != network::TopologyEndpointKind::bus ||
        s->endpoint2.kind != network::TopologyEndpointKind::bus) {
      continue;
    }
    const auto* m = open_named(8, "iidm:switch", s->component, s->component.local_id());
    attr_raw("kind", capital_text(s->kind));
    attr_bool("open", s->open);
    attr_bool("retained", s->retained);
    attr("bus1", s->endpoint1.component.local_id());
    attr("bus2", s->endpoint2.component.local_id());
    end_simple(m, 8, "iidm:switch");
  }
  close(6, "iidm:busBreakerTopology");
}

// A load: UNDEFINED type, p0/q0, and its ZIP (as shares of each total) or
// exponential voltage model.
void Writer::write_load(const network::Load& l, const RecordPlan& r, std::size_t vi) {
  using F = network::OmittedFieldName;
  // The uid is dereferenced without a test here and in the other equipment writers, which holds
  // because voltage_level passes over records that have none.
  const auto* m = open_plain(6, "iidm:load", r.metadata, *l.uid);
  attr_raw("loadType", "UNDEFINED");
  const std::uint8_t omitted = r.omitted;
  attr_setpoint("p0", l.p, omitted, F::active_power, "load");
  attr_setpoint("q0", l.q, omitted, F::reactive_power, "load");
  record_terminal(r, l.bus, vi, l.in_service);
  // Constant power needs no child element, so a load with that model is written just like a load
  // with no model.
  const bool model =
      l.voltage_model && !std::holds_alternative<network::LoadConstantPower>(*l.voltage_model);
  if (!model && !has_children(m)) {
    end_empty();
    return;
  }
  // Attributes belong inside the start tag, so they must be written before this call, and child
  // elements after it. The other writers keep the same order.
  end_start();
  aliases_and_properties(m, 6);
  if (model) {
    if (const auto* z = std::get_if<network::LoadZip>(&*l.voltage_model)) {
      // The totals come from the parts of the model, not from the load's p and q. Parts of 60, 30
      // and 10 make 100 and are written as 0.6, 0.3 and 0.1.
      const double p = z->p_constant_power + z->p_constant_current + z->p_constant_impedance;
      const double q = z->q_constant_power + z->q_constant_current + z->q_constant_impedance;
      // Guards the division: a zero total would otherwise give NaN or infinity.
      auto share = [](double part, double total) { return total == 0.0 ? 0.0 : part / total; };
      open(8, "iidm:zipModel");
      // With a zero total the constant-power share is 1 and the other two are 0, so the
      // coefficients still add up to 1.
      attr_num("c0p", p == 0.0 ? 1.0 : share(z->p_constant_power, p), "load");
      attr_num("c1p", share(z->p_constant_current, p), "load");
      attr_num("c2p", share(z->p_constant_impedance, p), "load");
      attr_num("c0q", q == 0.0 ? 1.0 : share(z->q_constant_power, q), "load");
      attr_num("c1q", share(z->q_constant_current, q), "load");
      attr_num("c2q", share(z->q_constant_impedance, q), "load");
      end_empty();
    } else if (const auto* e = std::get_if<network::LoadExponential>(&*l.voltage_model)) {
      open(8, "iidm:exponentialModel");
      attr_num("np", e->gamma_p, "load");
      attr_num("nq", e->gamma_q, "load");
      end_empty();
    }
  }
  close(6, "iidm:load");
}

// A generator: energy source, active limits, regulation, ratedS (the machine
// base), set points (targetV on the regulated bus's base when a regulating
// terminal names it), its regulating terminal and reactive limits.
void Writer::write_generator(const network::Generator& gen, const RecordPlan& r,
                             std::size_t vi) {
  using F = network::OmittedFieldName;
  const auto& b = use_->body();
  const auto* m = open_plain(6, "iidm:generator", r.metadata, *gen.uid);
  attr_raw("energySource", capital_text(gen.energy_source));
  attr_num("minP", gen.pmin, "generator");
  attr_num("maxP", gen.pmax, "generator");
  attr_bool("voltageRegulatorOn", gen.voltage_regulation_on);
  const std::uint8_t omitted = r.omitted;
  const bool rated_omitted = Prepared::has_bit(omitted, F::rated_apparent_power);
  // Written as a negation so that NaN takes this branch along with zero and negative values. If
  // the source left the rating out, nothing is lost, so no note is made.
  if (!rated_omitted && !(gen.mbase > 0.0)) {
    note(WriterKind::FieldDropped, "`generator/" + *gen.uid +
                                       "` has no XIIDM 1.17 representation for: machine base " +
                                       message_number(gen.mbase) + " MVA");
  } else {
    attr_setpoint("ratedS", gen.mbase, omitted, F::rated_apparent_power, "generator");
  }
  attr_setpoint("targetP", gen.pg, omitted, F::active_power, "generator");
  attr_setpoint("targetQ", gen.qg, omitted, F::reactive_power, "generator");
  // The voltage set point is per unit and the file wants kV, so it needs a base: 1.02 on a 225 kV
  // bus becomes 229.5.
  double base = bus_of(gen.bus).base_kv;
  // Both conditions are needed. Without a regulating terminal the output regulates at the
  // generator's own terminal, so the target must then stay on the base of its own bus. A regulated
  // bus missing from the table also leaves that base in place.
  if (gen.regulated_bus && gen.regulating_terminal) {
    if (const auto* at = p_.bus_pos.find(*gen.regulated_bus)) base = (*b.buses)[*at].base_kv;
  }
  attr_setpoint("targetV", gen.vg * base, omitted, F::voltage_setpoint, "generator");
  record_terminal(r, gen.bus, vi, gen.in_service);
  end_start();
  aliases_and_properties(m, 6);
  // A terminal is written when there is one. A remote bus known by number alone cannot be
  // expressed and is noted, while a generator regulating its own bus needs neither.
  if (gen.regulating_terminal) {
    terminal_ref("regulatingTerminal", *gen.regulating_terminal);
  } else if (gen.regulated_bus && *gen.regulated_bus != gen.bus) {
    note(WriterKind::FieldDropped,
         "generator " + bq(*gen.uid) + " names remote regulated bus " +
             std::to_string(*gen.regulated_bus) +
             " without an exact regulating terminal; XIIDM output uses the generator terminal");
  }
  reactive_limits_or(r.reactive, gen.qmin, gen.qmax, "generator");
  close(6, "iidm:generator");
  if (gen.cost) {
    note(WriterKind::FieldDropped,
         "generator " + bq(*gen.uid) + " dispatch cost has no XIIDM field");
  }
}

// A storage unit as a battery: set points, charge and discharge ratings as
// minP/maxP, reactive limits; the energy fields have no battery field.
void Writer::write_battery(const network::Storage& s, const RecordPlan& r, std::size_t vi) {
  using F = network::OmittedFieldName;
  const auto* m = open_plain(6, "iidm:battery", r.metadata, *s.uid);
  const std::uint8_t omitted = r.omitted;
  attr_setpoint("targetP", s.ps, omitted, F::active_power, "battery");
  attr_setpoint("targetQ", s.qs, omitted, F::reactive_power, "battery");
  // Charging counts as negative output, so a unit rated 50 for charging and 40 for discharging
  // gets minP -50 and maxP 40.
  attr_num("minP", -s.charge_rating, "battery");
  attr_num("maxP", s.discharge_rating, "battery");
  record_terminal(r, s.bus, vi, s.in_service);
  end_start();
  aliases_and_properties(m, 6);
  reactive_limits_or(r.reactive, s.qmin, s.qmax, "battery");
  close(6, "iidm:battery");
  // A NaN counts as a stated value.
  if (s.energy != 0.0 || s.energy_rating != 0.0) {
    note(WriterKind::FieldDropped,
         "storage " + bq(*s.uid) + " energy fields have no XIIDM battery field");
  }
  // The fields a battery does not state, where they differ from what a read
  // gives.
  const network::Storage plain;
  // Pairs each field name with a pointer to its member, so one loop can compare and report them. A
  // new field without a battery counterpart belongs in this list.
  for (const auto& [name, member] :
       {std::pair<std::string_view, double network::Storage::*>{"energy_rating",
                                                                &network::Storage::energy_rating},
        {"charge_efficiency", &network::Storage::charge_efficiency},
        {"discharge_efficiency", &network::Storage::discharge_efficiency},
        {"thermal_rating", &network::Storage::thermal_rating},
        {"r", &network::Storage::r},
        {"x", &network::Storage::x},
        {"p_loss", &network::Storage::p_loss},
        {"q_loss", &network::Storage::q_loss}}) {
    // A NaN equals nothing, not even a NaN default, so it is reported as lost.
    if (!(s.*member == plain.*member)) {
      losses_.add(WriterKind::FieldDropped, "storage unit", name,
                  "has no XIIDM battery field and reads back as the default", *s.uid);
    }
  }
  // Handled apart from the loop because it is optional: being stated at all is the loss, whatever
  // its value.
  if (s.current_rating) {
    losses_.add(WriterKind::FieldDropped, "storage unit", "current_rating",
                "has no XIIDM battery field", *s.uid);
  }
}

// A static var compensator: susceptance range, set points, regulation mode
// and its regulating terminal.
void Writer::write_svc(const network::StaticVarCompensator& s, const RecordPlan& r,
                       std::size_t vi) {
  const auto* m = open_plain(6, "iidm:staticVarCompensator", r.metadata, *s.uid);
  attr_num("bMin", s.b_min_siemens, "static var compensator");
  attr_num("bMax", s.b_max_siemens, "static var compensator");
  // A set point the source left unstated stays unstated.
  using F = network::OmittedFieldName;
  if (!Prepared::has_bit(r.omitted, F::voltage_setpoint))
    attr_opt_num("voltageSetpoint", s.voltage_setpoint_kv, "static var compensator");
  if (!Prepared::has_bit(r.omitted, F::reactive_power))
    attr_opt_num("reactivePowerSetpoint", s.reactive_power_setpoint_mvar, "static var compensator");
  // Modes other than voltage are written as REACTIVE_POWER. Whether the device regulates at all is
  // stated separately by the next attribute.
  attr_raw("regulationMode", s.regulation_mode == network::SvcRegulationMode::voltage
                                 ? "VOLTAGE"
                                 : "REACTIVE_POWER");
  attr_bool("regulating", s.regulating);
  // The terminal call is an argument, so it runs first: the terminal's attributes come before the
  // flows, and its result goes to injection_flows.
  injection_flows(record_terminal(r, s.bus, vi, s.in_service), s.p, s.q, "static var compensator");
  // The short form is possible just when there is nothing to nest, neither aliases or properties
  // nor a regulating terminal.
  if (!has_children(m) && !s.regulating_terminal) {
    end_empty();
    return;
  }
  end_start();
  aliases_and_properties(m, 6);
  if (s.regulating_terminal) terminal_ref("regulatingTerminal", *s.regulating_terminal);
  close(6, "iidm:staticVarCompensator");
}

// A voltage level: its attributes, its topology, then its equipment by
// kind (loads, generators, batteries, shunts, static var compensators, HVDC
// stations, AC/DC converters, boundary lines).
void Writer::voltage_level(std::size_t vi, const Filter& f) {
  const auto& b = use_->body();
  const auto& vl = hier_->voltage_levels[vi];
  const auto& c = p_.content[vi];
  // A bus-breaker level of no bus has no XIIDM form a reading takes (a
  // bus-breaker topology needs a bus): it is written as a node-breaker level
  // of no node, which holds nothing either.
  const bool empty = vl.topology_kind != network::TopologyKind::node_breaker &&
                     std::none_of(c.buses.begin(), c.buses.end(),
                                  [&](const auto* bb) { return f(bb->component); });
  // The buses were counted through the filter, so a bus-breaker level whose buses are all turned
  // away is also written as a node-breaker level.
  const bool node_breaker = vl.topology_kind == network::TopologyKind::node_breaker || empty;
  // The increment sits behind the test of empty, so other levels are not counted. The count goes
  // on after the samples are full.
  if (empty && empty_levels_++ < kMaxSamples)
    empty_level_samples_.push_back(bq(vl.component.local_id()));
  open(4, "iidm:voltageLevel");
  attr("id", vl.component.local_id());
  name_attrs(p_.metadata_of(vl.component));
  attr_num("nominalV", vl.nominal_kv, "voltage level");
  attr_raw("topologyKind", node_breaker ? "NODE_BREAKER" : "BUS_BREAKER");
  const auto [low_limit, high_limit] = written_voltage_limits(vi);
  attr_opt_num("lowVoltageLimit", low_limit, "voltage level");
  attr_opt_num("highVoltageLimit", high_limit, "voltage level");
  end_start();
  aliases_and_properties(p_.metadata_of(vl.component), 6);
  if (node_breaker)
    node_breaker_topology(vi, c, f);
  else
    bus_breaker_topology(c, f);
  // The records of a planned table at this level that belong to the
  // element written, but for those a boundary line writes (flags `skip`).
  auto records = [&](std::span<const std::size_t> at, const auto& rows, Table table,
                     std::string_view type, std::uint8_t skip, auto write) {
    // The indices are positions in the table's rows, and the same index finds the record's plan,
    // so rows and plans must stay in step.
    for (std::size_t i : at) {
      const auto& rec = rows[i];
      // A record without a uid has no id to write. Skipping it here is what lets the equipment
      // writers dereference the uid.
      if (!rec.uid) continue;
      const RecordPlan& r = p_.plan(table, i);
      // A skip mask of 0 matches no flag, so the kinds called with 0 are limited by the filter
      // alone.
      if (!f(type, *rec.uid) || (r.flags & skip) != 0) continue;
      write(rec, r);
    }
  };
  // Loads flagged as part of a boundary line are left out, since write_boundary_line states their
  // values; writing both would count them twice. The same holds for the generators below.
  records(c.loads, *b.loads, Table::load, "load", RecordPlan::kBoundaryLoad,
          [&](const auto& l, const RecordPlan& r) { write_load(l, r, vi); });
  records(c.generators, *b.generators, Table::generator, "generator",
          RecordPlan::kBoundaryGenerator,
          [&](const auto& g, const RecordPlan& r) { write_generator(g, r, vi); });
  records(c.storage, *b.storage, Table::storage, "storage", 0,
          [&](const auto& s, const RecordPlan& r) { write_battery(s, r, vi); });
  records(c.shunts, *b.shunts, Table::shunt, "shunt", 0,
          [&](const auto& s, const RecordPlan& r) { write_shunt(s, r, vi); });
  records(c.svcs, *b.static_var_compensators, Table::svc, "static_var_compensator", 0,
          [&](const auto& s, const RecordPlan& r) { write_svc(s, r, vi); });
  // Each entry names a row of the HVDC table and the end that lies in this level. A line with both
  // ends here therefore gives two stations.
  for (const auto& [hi, side] : c.hvdc_sides) {
    const auto& h = (*b.hvdc)[hi];
    // The converter of the named side must be set, because it is dereferenced directly.
    const auto& conv = side == 1 ? *h.converter1 : *h.converter2;
    if (!f("hvdc_converter", conv.component.local_id())) continue;
    write_station(h, side, vi, p_.hvdc_from_grid[hi]);
  }
  // Both kinds of converter go through one method, and the flag tells the voltage-source kind from
  // the line-commutated one.
  for (const auto* cv : c.vscs) {
    if (f(cv->component)) write_converter(*cv, true);
  }
  for (const auto* cv : c.lccs) {
    if (f(cv->component)) write_converter(*cv, false);
  }
  for (const auto* bl : c.boundary_lines) {
    if (f(bl->component)) write_boundary_line(*bl);
  }
  close(4, "iidm:voltageLevel");
}
namespace {

// Whether two values agree to a relative 1e-9; NaN never does.
bool matches(double x, double y) {
  // The added 1 makes the tolerance about 1e-9 absolute near zero, where a purely relative one
  // would vanish. At 100 it is about 1e-7, so 100.00000005 agrees and 100.000001 does not.
  return std::fabs(x - y) <= (std::max(std::fabs(x), std::fabs(y)) + 1) * 1e-9;
}

// The sections in service that the blocks of a switched shunt give for its
// admittance, or nothing when no count gives it.
std::optional<std::uint64_t> resolve_sections(const network::Shunt& s) {
  // No admittance means no section in service, settled before the blocks are looked at.
  if (matches(s.g, 0) && matches(s.b, 0)) return 0;
  // The admittance and section count of the blocks already passed, which are taken as fully in
  // service.
  double g = 0, b = 0;
  std::uint64_t n = 0;
  for (const auto& blk : s.control->blocks) {
    double k = 0;
    // The count is derived from the larger of the block's two parts, which avoids dividing by zero
    // or by a tiny value. A block with neither part leaves k at 0.
    if (std::fabs(blk.g) > std::fabs(blk.b)) {
      k = (s.g - g) / blk.g;
    } else if (blk.b != 0) {
      k = (s.b - b) / blk.b;
    }
    k = std::round(k);
    // Rounding finds a candidate, and this test decides. Take blocks of 2 steps at b = 10 and 3
    // steps at b = 5, with a target of 30: the first gives 3, over its 2 steps; the second gives
    // (30 - 20) / 5 = 2, so the answer is 4. A target of 27 fits neither.
    if (k >= 0 && k <= blk.steps && matches(g + blk.g * k, s.g) && matches(b + blk.b * k, s.b)) {
      n += static_cast<std::uint64_t>(k);
      // Keeps the result within 32 unsigned bits; a larger count is treated as not resolved.
      if (n > UINT32_MAX) return std::nullopt;
      return n;
    }
    // Blocks are switched in order, so going on to the next one means that this one is fully in.
    n += blk.steps;
    if (n > UINT32_MAX) return std::nullopt;
    g += blk.g * blk.steps;
    b += blk.b * blk.steps;
  }
  // Without any block the sums are still zero here, and a nonzero admittance gives no count.
  if (matches(g, s.g) && matches(b, s.b)) return n;
  return std::nullopt;
}

// Sections beyond this are written as one fixed section.
constexpr std::uint64_t kMaxShuntSections = 65536;

}  // namespace

// Chooses between three forms: a fixed single section, a linear model for one block, and a list of
// cumulative sections otherwise. A switched shunt falls back to the fixed form when its blocks do
// not explain its admittance or hold too many sections.
void Writer::write_shunt(const network::Shunt& s, const RecordPlan& r, std::size_t vi) {
  const auto& vl = hier_->voltage_levels[vi];
  const auto* m = r.metadata;
  // A shunt read with its metadata and without a section count keeps the
  // count unstated, in an equipment-level document only: a steady-state
  // document requires it.
  const bool has_metadata = r.has(RecordPlan::kShuntMetadata) && level_ == "EQUIPMENT";
  const double vn = vl.nominal_kv;
  // Dividing by the squared nominal voltage in kV turns the shunt's g and b into the written
  // values: b = 40 at 200 kV becomes 40 / 40000 = 0.001.
  const double v2 = vn * vn;
  // A conductance the source left out stays out, unless the shunt states
  // one: dropping a stated value would lose it.
  const bool g_omitted =
      Prepared::has_bit(r.omitted, network::OmittedFieldName::shunt_conductance_per_section);
  // False just for a zero conductance that the source left out. A zero that the source stated is
  // still written.
  auto write_g = [&](double g) { return !g_omitted || nonzero(g); };
  std::optional<std::uint64_t> n;
  std::uint64_t total = 0;
  if (s.control) {
    n = resolve_sections(s);
    for (const auto& blk : s.control->blocks) total += blk.steps;
  }
  // An empty block list counts as nonlinear, so the linear branch can rely on there being a first
  // block.
  const bool nonlinear = s.control && s.control->blocks.size() != 1;
  // The limit concerns the section list alone. One block of 100000 steps is still written, as a
  // linear model states its maximum as a number, but two blocks of 40000 steps make 80000 and are
  // not.
  const bool too_many = n && nonlinear && total > kMaxShuntSections;
  // Writes the present admittance as one section of a maximum of one. Regulation is off, and the
  // block structure is not kept.
  auto fixed = [&](bool always_count) {
    open(6, "iidm:shuntCompensator");
    attr("id", *s.uid);
    name_attrs(m);
    // The fallbacks for a switched shunt force the count to 1: a count that refers to its blocks
    // could exceed the single section written.
    if (always_count) {
      attr_raw("sectionCount", "1");
    } else if (!has_metadata || s.section_count) {
      // The format's required count was never stated, so the default of 1 is recorded as a loss.
      if (!s.section_count) table_loss(kLossShuntSections, *s.uid);
      attr_int("sectionCount", s.section_count.value_or(1));
    }
    attr_raw("voltageRegulatorOn", "false");
    record_terminal(r, s.bus, vi, s.in_service);
    end_start();
    aliases_and_properties(m, 6);
    open(8, "iidm:shuntLinearModel");
    if (write_g(s.g)) attr_num("gPerSection", s.g / v2, "shunt");
    attr_num("bPerSection", s.b / v2, "shunt");
    attr_raw("maximumSectionCount", "1");
    end_empty();
    close(6, "iidm:shuntCompensator");
  };
  if (!s.control) {
    fixed(false);
    return;
  }
  // This return must come before the code below, which dereferences n.
  if (!n) {
    fixed(true);
    note(WriterKind::FieldDropped, "shunt " + bq(*s.uid) +
                                       " initial admittance does not match its section blocks; it "
                                       "was emitted as a fixed shunt");
    return;
  }
  if (too_many) {
    // One element per section would make the document grow without bound.
    fixed(true);
    note(WriterKind::ValueCollapsed, "shunt " + bq(*s.uid) + " has " + std::to_string(total) +
                                         " sections, more than the " +
                                         std::to_string(kMaxShuntSections) +
                                         " written one by one; it was emitted as a fixed shunt");
    return;
  }
  const auto& ctl = *s.control;
  // Modes other than locked count as regulating, so continuous control is also written as a
  // regulated shunt; the note near the end reports that change.
  const bool regulating = ctl.mode != network::SwitchedShuntMode::locked;
  open(6, "iidm:shuntCompensator");
  attr("id", *s.uid);
  name_attrs(m);
  if (!has_metadata || s.section_count) {
    if (!s.section_count) table_loss(kLossShuntSections, *s.uid);
    // A stated count takes precedence over the one derived from the admittance. A disagreement
    // between them is noted further down but does not change what is written.
    attr_int("sectionCount", s.section_count.value_or(*n));
  }
  attr_bool("voltageRegulatorOn", regulating);
  if (regulating) {
    // The middle of the band, scaled to kV, with its width as the deadband. Limits of 1.05 and
    // 0.95 at 100 kV give a target of 100 and a deadband of 10. The absolute value keeps the
    // deadband from being negative if the limits are swapped.
    attr_num("targetV", (ctl.vhigh + ctl.vlow) * vn * 0.5, "shunt");
    attr_num("targetDeadband", std::fabs(ctl.vhigh - ctl.vlow) * vn, "shunt");
  } else if (ctl.vhigh != 0.0 || ctl.vlow != 0.0) {
    // A locked shunt writes no target, so its voltage band would vanish unrecorded. A band of
    // zeros has nothing to lose.
    table_loss(kLossLockedShuntBand, *s.uid);
  }
  record_terminal(r, s.bus, vi, s.in_service);
  end_start();
  aliases_and_properties(m, 6);
  if (s.section_count && *s.section_count != *n) {
    note(
        WriterKind::FieldDropped,
        "shunt " + bq(*s.uid) + " assigned section count does not match its calculated admittance");
  }
  if (!nonlinear) {
    const auto& blk = ctl.blocks.front();
    open(8, "iidm:shuntLinearModel");
    if (write_g(blk.g)) attr_num("gPerSection", blk.g / v2, "shunt");
    attr_num("bPerSection", blk.b / v2, "shunt");
    attr_int("maximumSectionCount", blk.steps);
    end_empty();
  } else {
    // A section states the admittance with it and every section before it.
    open(8, "iidm:shuntNonLinearModel");
    end_start();
    // The sums run on across blocks. Two steps of b = 10 and one of 5 give sections of 10, 20 and
    // 25 before the division, so the block order must match the order used by resolve_sections.
    double sum_g = 0.0, sum_b = 0.0;
    for (const auto& blk : ctl.blocks) {
      for (std::uint32_t k = 0; k < blk.steps; ++k) {
        sum_g += blk.g;
        sum_b += blk.b;
        open(10, "iidm:section");
        // The test looks at the running sum, so with an omitted conductance the attribute first
        // appears at the section where the sum becomes nonzero.
        if (write_g(sum_g)) attr_num("g", sum_g / v2, "shunt");
        attr_num("b", sum_b / v2, "shunt");
        end_empty();
      }
    }
    close(8, "iidm:shuntNonLinearModel");
  }
  // Regulation of a remote bus needs a terminal to point at; a bus number alone is noted as lost.
  if (ctl.regulating_terminal) {
    terminal_ref("regulatingTerminal", *ctl.regulating_terminal);
  } else if (ctl.control_bus && *ctl.control_bus != s.bus) {
    note(WriterKind::FieldDropped,
         "shunt " + bq(*s.uid) + " remote regulated bus has no equipment terminal reference");
  }
  close(6, "iidm:shuntCompensator");
  if (ctl.mode == network::SwitchedShuntMode::continuous) {
    note(WriterKind::ElementRelabeled,
         "shunt " + bq(*s.uid) + " continuous control was emitted as XIIDM section control");
  }
  // A share of 100 percent is the value that loses nothing, so it passes without a note.
  if (std::fabs(ctl.rmpct - 100) > std::numeric_limits<double>::epsilon()) {
    note(WriterKind::FieldDropped,
         "shunt " + bq(*s.uid) + " reactive range percentage has no XIIDM field");
  }
}

// Writes either form of limits at the depth used by the equipment of a level. The last argument of
// properties is the indentation of the nested elements, two more than their parent's.
void Writer::reactive_limits(const network::ReactiveLimits& l) {
  if (const auto* mm = std::get_if<network::MinMaxReactiveLimits>(&l)) {
    open(8, "iidm:minMaxReactiveLimits");
    attr_num("minQ", mm->minimum_reactive_power_mvar, "reactive limits");
    attr_num("maxQ", mm->maximum_reactive_power_mvar, "reactive limits");
    // Without properties the element closes itself and the method ends here.
    if (mm->properties.empty()) {
      end_empty();
      return;
    }
    end_start();
    properties(mm->properties, 10);
    close(8, "iidm:minMaxReactiveLimits");
    return;
  }
  // The remaining form must be the curve: std::get throws if the variant holds something else, so
  // a new kind of limits needs its own branch above.
  const auto& c = std::get<network::ReactiveCapabilityCurve>(l);
  open(8, "iidm:reactiveCapabilityCurve");
  end_start();
  // The curve's own properties come before its points, while a point's properties are nested
  // inside that point.
  properties(c.properties, 10);
  for (const auto& pt : c.points) {
    open(10, "iidm:point");
    attr_num("p", pt.active_power_mw, "reactive capability curve");
    attr_num("minQ", pt.minimum_reactive_power_mvar, "reactive capability curve");
    attr_num("maxQ", pt.maximum_reactive_power_mvar, "reactive capability curve");
    if (pt.properties.empty()) {
      end_empty();
      continue;
    }
    end_start();
    properties(pt.properties, 12);
    close(10, "iidm:point");
  }
  close(8, "iidm:reactiveCapabilityCurve");
}

// Looks up the limits recorded for the component and leaves the choice to the overload that takes
// a pointer.
void Writer::reactive_limits_or(const ComponentId& id, double qmin, double qmax,
                                std::string_view what) {
  reactive_limits_or(p_.reactive_of(id), qmin, qmax, what);
}

// Recorded limits replace the plain pair completely. The pair is used just when the pointer is
// null, so the caller always gets one limits element.
void Writer::reactive_limits_or(const network::EquipmentReactiveLimits* recorded, double qmin,
                                double qmax, std::string_view what) {
  if (recorded) {
    reactive_limits(recorded->limits);
    return;
  }
  open(8, "iidm:minMaxReactiveLimits");
  attr_num("minQ", qmin, what);
  attr_num("maxQ", qmax, what);
  end_empty();
}

// Works from the boundary line's own record. The set points are checked for omission by component
// id here, as there is no record plan with omitted bits to consult.
void Writer::write_boundary_line(const network::BoundaryLine& bl) {
  using F = network::OmittedFieldName;
  const ComponentId& id = bl.component;
  const auto* m = open_named(6, "iidm:boundaryLine", id, id.local_id());
  attr_setpoint("p0", bl.active_power_setpoint_mw, id, F::active_power, "boundary line");
  attr_setpoint("q0", bl.reactive_power_setpoint_mvar, id, F::reactive_power, "boundary line");
  attr_num("r", bl.resistance_ohm, "boundary line");
  attr_num("x", bl.reactance_ohm, "boundary line");
  attr_num("g", bl.conductance_siemens, "boundary line");
  attr_num("b", bl.susceptance_siemens, "boundary line");
  // An empty key is treated like an absent one, so no blank attribute is written.
  if (bl.pairing_key && !bl.pairing_key->empty()) attr("pairingKey", *bl.pairing_key);
  // The generation part is optional. When present, its regulation flag is written in any case,
  // while its limits and targets are optional values themselves.
  if (const auto& g = bl.generation) {
    attr_bool("generationVoltageRegulationOn", g->voltage_regulation_on);
    attr_opt_num("generationMinP", g->minimum_active_power_mw, "boundary line");
    attr_opt_num("generationMaxP", g->maximum_active_power_mw, "boundary line");
    attr_opt_num("generationTargetP", g->target_active_power_mw, "boundary line");
    attr_opt_num("generationTargetQ", g->target_reactive_power_mvar, "boundary line");
    attr_opt_num("generationTargetV", g->target_voltage_kv, "boundary line");
  }
  // The boundary line is its own terminal's equipment.
  const network::Terminal* t = p_.terminal_of(id, 1);
  // Both the terminal and a known voltage level are needed; otherwise the line is written without
  // terminal attributes.
  if (const auto vl = p_.level_index(bl.voltage_level); t && vl) {
    terminal(id, 1, false, 0, vl, t->connected);
  }
  const std::vector<const network::OperationalLimitGroup*>* groups = nullptr;
  // The result may be null when the line has no groups, so both uses below test it.
  groups = p_.groups_of(id);
  if (groups) {
    std::vector<std::string> ids;
    for (const auto* g : *groups) {
      // A boundary line has a single terminal, so groups of another side are ignored here and in
      // the second loop.
      if (g->terminal == 1 && g->selected) ids.push_back(g->id);
    }
    // The selected ids form an attribute and must be written before end_start, while the groups
    // themselves are child elements. That is why the groups are walked twice.
    if (!ids.empty()) attr("selectedOperationalLimitsGroupIds", write_quoted_list(ids));
  }
  end_start();
  aliases_and_properties(m, 6);
  if (bl.generation && bl.generation->reactive_limits) {
    reactive_limits(*bl.generation->reactive_limits);
  }
  if (groups) {
    for (const auto* g : *groups) {
      // Groups that are not selected are written too; the attribute above tells a reader which
      // ones apply.
      if (g->terminal != 1) continue;
      open(8, "iidm:operationalLimitsGroup");
      attr("id", g->id);
      end_start();
      group_limits(*g, 10);
      close(8, "iidm:operationalLimitsGroup");
    }
  }
  close(6, "iidm:boundaryLine");
}

}  // namespace kelvane::tx::format::iidm::write
