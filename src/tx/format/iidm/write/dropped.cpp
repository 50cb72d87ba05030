// The XIIDM writer's summary of what the document cannot state: the
// fields of the hierarchy, the DC grid and the converters that XIIDM has
// no place for, each kind in one note.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

#include "core/diagnostic/codes.hpp"
#include "core/table/text_hasher.hpp"
#include "tx/format/iidm/shared.hpp"
#include "tx/format/iidm/write/writer_prepared.hpp"
#include "tx/network/dc_links.hpp"
#include "tx/network/dc_nodes.hpp"

namespace kelvane::tx::format::iidm {
namespace {

using core::diagnostic::Diagnostic;
using core::diagnostic::WriterKind;

// Writes at most eight items and marks a longer list: ten items give the first eight and then ",
// ...". The messages that use it put a count before the list, so the reader still learns the
// total.
std::string join_samples(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < 8; ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  if (items.size() > 8) out += ", ...";
  return out;
}

// A terminal's DC topological node is dropped unless its dcNode is the one
// written for that node.
void note_dc_terminal(std::vector<Diagnostic>& notes, const Prepared& p,
                      const ComponentId& owner, std::string_view label,
                      const network::DcTerminal& t) {
  // What one terminal loses is gathered first and noted once under its owner; the label tells
  // which of the owner's terminals is meant.
  Unrepresented u;
  u.add(t.component.has_value(), "terminal identity");
  u.add(t.sequence_number.has_value(), "terminal sequence number");
  // A topological node stated beside a dcNode counts as lost. Stated alone, it counts as lost just
  // when dc_node_of finds no node for the terminal.
  u.add(t.dc_topological_node && (t.dc_node || !p.dc_node_of(t)), "DC topological node");
  u.add(t.polarity.has_value(), "terminal polarity");
  u.note(notes, bq(owner.text()) + " " + std::string(label));
}
void note_dc_terminal(std::vector<Diagnostic>& notes, const Prepared& p,
                      const ComponentId& owner, std::string_view label,
                      const std::optional<network::DcTerminal>& t) {
  // An absent terminal loses nothing and gets no note.
  if (t) note_dc_terminal(notes, p, owner, label, *t);
}

template <class T>
std::string identities(const std::vector<T>& list) {
  // Lists every identity in record order, with no cut as in join_samples, because a refusal or an
  // omission has to name all the records it concerns.
  std::string out;
  for (const auto& r : list) comma_append(out, r.component.text());
  return out;
}

template <class C>
void converter_common(Unrepresented& u, const C& c) {
  // The fields go into the caller's collection, so those shared by both converter kinds and those
  // of one kind end up in the same note. A record type used here must have all these members under
  // the same names.
  auto add = [&](bool present, const char* what) { u.add(present, what); };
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
  // The survey's terminal rows run parallel to h.terminals: index i means the same terminal in
  // both, and also in the switchless test.
  const auto& rows = survey.terminals;
  SwitchlessDisconnection switchless(h, survey);
  // Those behind a breaker and those written connected: their count and
  // the equipment of the first few, named by kind ("line `L1`").
  constexpr std::size_t kSampleCount = 5;
  // Slot 0 counts the terminals written behind a breaker of their own, slot 1 those written as
  // connected.
  std::size_t n[2] = {0, 0};
  std::string named[2];
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!switchless(i)) continue;
    const auto& t = h.terminals[i];
    // A breaker needs a terminal that is written at a node and a level that exists. A level index
    // outside voltage_levels therefore sends the terminal to slot 1.
    const int k = writes_at_node(rows[i], t) && rows[i].level < h.voltage_levels.size() ? 0 : 1;
    // The old count is compared while the count goes up, so the first five terminals are named and
    // the later ones are still counted: seven terminals give the number 7, five names and ", ...".
    if (n[k]++ < kSampleCount) {
      std::string kind = t.equipment.component_type();
      // Component types are written with underscores, which become spaces so that the message
      // reads as prose.
      std::replace(kind.begin(), kind.end(), '_', ' ');
      named[k] += (named[k].empty() ? "" : ", ") + kind + " " + bq(t.equipment.local_id());
    }
  }
  // The two outcomes are reported under different kinds. Here the disconnection survives and the
  // breaker is an added default; in the second note the disconnected state itself is lost.
  if (n[0]) {
    push_xiidm_note(notes, WriterKind::ValueDefaulted,
         std::to_string(n[0]) +
             " disconnected terminal(s) sit in a node breaker voltage level with no switch; "
             "XIIDM states a node breaker disconnection as an open switch position, so each "
             "was written at a node of its own joined to its node by an open fictitious breaker "
             "(`<equipment>_<side>_open`), which a reading gives back as one more switch and one "
             "more bus each (their `count`): " +
             named[0] + (n[0] > kSampleCount ? ", ..." : ""));
  }
  if (n[1]) {
    push_xiidm_note(notes, WriterKind::FieldDropped,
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
  // Entry i of the survey describes h.component_metadata[i], so the two lists must keep the same
  // length and order.
  const auto& stated = survey.metadata;
  IdSet meta;
  for (std::size_t i = 0; i < stated.size(); ++i) {
    // Records are taken in order and a later one overrides an earlier one for the same component.
    // If the first record of a component states something and the second nothing, the component is
    // inserted and then erased; in the reverse order it stays.
    if (stated[i].states & HierarchySurvey::kStatesAnything) {
      meta.insert(h.component_metadata[i].component);
    } else if (!meta.empty()) {
      // With an empty set there is nothing to erase, which saves a lookup for each blank record.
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
  // The test for an empty set comes first, so a network without metadata pays for no lookups.
  auto attached = [&](const ComponentId& id) { return !meta.empty() && meta.count(id) > 0; };
  std::vector<std::string> samples;
  std::size_t m = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // This flag also guards the dereferences of t.component below: a row that carries it must
    // belong to a terminal that has an identity.
    if (!(rows[i].flags & HierarchySurvey::kIdentity)) continue;
    const auto& t = h.terminals[i];
    // All the texts are kept, since the size of the list is the count in the message; join_samples
    // cuts them to eight at the end.
    samples.push_back(bq(t.component->text()) + " on " + bq(t.equipment.text()) + " terminal " +
                      std::to_string(t.terminal));
    if (attached(*t.component)) ++m;
  }
  if (!samples.empty()) {
    push_xiidm_note(notes, WriterKind::FieldDropped,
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
    // Without any metadata an unnamed node cannot become listed, so it is passed over before its
    // record is read.
    if (!listed && meta.empty()) continue;
    const auto& n = h.connectivity_nodes[i];
    if (!n.node_number) ++a;
    const bool meta_attached = attached(n.component);
    // Metadata is enough to list a node that the survey does not name, because the metadata hangs
    // on an identity that is not written.
    if (meta_attached) listed = true;
    if (!listed) continue;
    if (meta_attached) ++b;
    samples.push_back(bq(n.component.text()));
  }
  if (!samples.empty()) {
    push_xiidm_note(notes, WriterKind::FieldDropped,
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
  // The findings of one tap changer are put under its transformer's identity, as the changer's own
  // identity is optional and may be the very thing that is lost.
  for (const auto& tc : h.tap_changers) {
    Unrepresented u;
    u.add(tc.component.has_value(), "tap changer identity");
    u.add(!tc.neutral_tap_position || *tc.neutral_tap_position != tc.low_tap_position,
          "neutral tap position distinct from low tap position");
    u.add(tc.normal_tap_position != tc.tap_position,
          "normal tap position distinct from assigned tap position");
    u.add(tc.voltage_step_increment_percent.has_value(), "voltage step increment");
    u.note(notes, bq(tc.transformer.text()));
  }
}

// External identifiers (written as aliases) and explicit equipment
// containers (stated only through nesting).
void note_identifiers_and_containers(const network::DetailedConnectivity& h,
                                     const HierarchySurvey& survey,
                                     std::vector<Diagnostic>& notes) {
  const auto& stated = survey.metadata;
  // One metadata record can state both external identifiers and a container, and then appears in
  // both lists.
  std::vector<std::string> ext, cont;
  for (std::size_t i = 0; i < stated.size(); ++i) {
    if (!(stated[i].states & HierarchySurvey::kExternalIds)) continue;
    ext.push_back(bq(h.component_metadata[i].component.text()));
  }
  for (std::size_t i = 0; i < stated.size(); ++i) {
    // The flag has to be set just for records with an equipment container, which is dereferenced
    // below without another test.
    if (!(stated[i].states & HierarchySurvey::kContainer)) continue;
    const auto& m = h.component_metadata[i];
    cont.push_back(bq(m.component.text()) + " in " + bq(m.equipment_container->text()));
  }
  // External identifiers survive as aliases and merely lose their distinction, hence a collapsed
  // value. The container relation in the next note has no attribute at all and counts as a dropped
  // field.
  if (!ext.empty()) {
    push_xiidm_note(notes, WriterKind::ValueCollapsed,
         std::to_string(ext.size()) +
             " component(s) state external identifiers, emitted as XIIDM aliases: XIIDM has "
             "no attribute that tells an alias from an external identifier: " +
             join_samples(ext));
  }
  if (!cont.empty()) {
    push_xiidm_note(notes, WriterKind::FieldDropped,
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
  // Both pointers are kept without a copy, so the texts must outlive the tally; its users pass
  // string literals. The text in carried follows "are not written" directly and so begins with its
  // own space, or is empty.
  ReducedDcTally(const char* kind, const char* carried) : kind_(kind), carried_(carried) {}
  // An element whose identity reaches no written record.
  void element(const ComponentId& id, bool identity_written = false) {
    // The identity is tallied like any other field, so an element without a written identity
    // leaves at least one entry, and emit then has something to report.
    field(!identity_written, "identity");
    ++count_;
    // Samples stop at eight, while the count above goes on for the message.
    if (samples_.size() < 8) samples_.push_back(bq(id.text()));
  }
  void field(bool stated, const char* what) {
    if (!stated) return;
    // Labels are matched by address and not by their text. Within one tally a label therefore has
    // to come from a single place in the code, as it does for the four tallies below; the list is
    // short enough for a linear search.
    for (auto& [name, n] : fields_) {
      if (name == what) {
        ++n;
        return;
      }
    }
    // A new label goes to the end, so the message lists the fields in the order in which they were
    // first met. Three lines with an inductance give "inductance (3)".
    fields_.emplace_back(what, 1);
  }
  void terminal(const std::optional<network::DcTerminal>& t) {
    // Both ends of a line or switch pass through here, so these counts are of terminals: one line
    // with a polarity at each end adds 2.
    if (!t) return;
    field(t->component.has_value(), "DC terminal identity");
    field(t->sequence_number.has_value(), "DC terminal sequence number");
    field(t->dc_topological_node.has_value(), "DC terminal topological node");
    field(t->polarity.has_value(), "DC terminal polarity");
  }
  void emit(std::vector<Diagnostic>& notes) const {
    // Elements may have been counted without any loss, such as a DC line whose stated values all
    // reach its hvdcLine. No note is given then.
    if (fields_.empty()) return;
    std::string list;
    for (const auto& [name, n] : fields_) {
      comma_append(list, std::string(name) + " (" + std::to_string(n) + ")");
    }
    push_xiidm_note(notes, WriterKind::FieldDropped,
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
  // Finds the hvdc row of a DC line by the line's local id. The map holds pointers to rows of the
  // body, which must stay unchanged while it is used.
  core::table::TextViewMap<const network::Hvdc*> rows;
  for (std::size_t i = 0; i < body.hvdc->size(); ++i) {
    const auto& r = (*body.hvdc)[i];
    // Only rows marked as made from a grid are entered. A row beyond the end of hvdc_from_grid
    // counts as unmarked, and one without a uid cannot be matched to a line.
    if (i < p.hvdc_from_grid.size() && p.hvdc_from_grid[i] && r.uid) rows.emplace(*r.uid, &r);
  }
  ReducedDcTally nodes("DC node", "");
  for (const auto& n : h.dc_nodes) {
    // note_dc_grid_fields makes the opposite test on the same set, so an element is reported by
    // one of the two functions and never by both.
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
    // Without a row nothing of the line is known to be written: its identity, and its rated
    // voltage and resistance if stated, are then all tallied as lost.
    const network::Hvdc* row = it == rows.end() ? nullptr : it->second;
    lines.element(l.component, row != nullptr);
    lines.field(l.equipment_container.has_value(), "equipment container");
    // A stated voltage is carried when the row holds exactly the same number. With a rated voltage
    // of 320, a row at 320 adds nothing, while a row at 400 or no row adds one.
    lines.field(l.rated_dc_voltage_kv &&
                    !(row && row->nominal_voltage_kv == *l.rated_dc_voltage_kv),
                "rated DC voltage other than the hvdcLine's nominalV");
    // The same rule holds for the resistance; one that is not stated is no loss, whatever the row
    // says.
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
    // Grounds and switches have no counterpart in an hvdcLine, so even their resistance is tallied
    // here, unlike the ground resistance in note_dc_grid_fields.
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
  // The tallies are written out after all the loops, since their counts are complete only then.
  // This list sets the order of the notes, with grounds before lines.
  for (const auto* t : {&nodes, &grounds, &lines, &switches}) t->emit(notes);
}

void note_dc_grid_fields(const network::DetailedConnectivity& h, const Prepared& p,
                         std::vector<Diagnostic>& notes) {
  // These elements are written as DC records of their own, so each gets its own findings in place
  // of a tally, and just the fields that such a record lacks are named.
  for (const auto& n : h.dc_nodes) {
    if (p.dc_as_hvdc.count(n.component)) continue;
    Unrepresented u;
    u.add(n.dc_converter_unit.has_value(), "DC converter unit");
    u.add(n.dc_topological_node.has_value(), "DC topological node");
    u.note(notes, bq(n.component.text()));
  }
  for (const auto& g : h.dc_grounds) {
    // The resistance of a ground is not listed among its losses here, nor is that of a line below.
    if (p.dc_as_hvdc.count(g.component)) continue;
    Unrepresented u;
    u.add(g.equipment_container.has_value(), "equipment container");
    u.add(g.rated_dc_voltage_kv.has_value(), "rated DC voltage");
    u.add(g.inductance_h.has_value(), "inductance");
    u.note(notes, bq(g.component.text()));
    // Terminal findings are noted apart from those of the element, after them and under the same
    // identity, so that the message can name the terminal.
    note_dc_terminal(notes, p, g.component, "DC terminal", g.dc_terminal);
  }
  for (const auto& l : h.dc_lines) {
    if (p.dc_as_hvdc.count(l.component)) continue;
    Unrepresented u;
    u.add(l.equipment_container.has_value(), "equipment container");
    // The rated voltage is always a loss for a line written as a DC line, whereas a line written
    // as an hvdcLine can carry it as nominalV.
    u.add(l.rated_dc_voltage_kv.has_value(), "rated DC voltage");
    u.add(l.inductance_h.has_value(), "inductance");
    u.add(l.capacitance_f.has_value(), "capacitance");
    u.add(l.length_km.has_value(), "length");
    u.note(notes, bq(l.component.text()));
    note_dc_terminal(notes, p, l.component, "first DC terminal", l.dc_terminal1);
    note_dc_terminal(notes, p, l.component, "second DC terminal", l.dc_terminal2);
  }
  for (const auto& s : h.dc_switches) {
    // As with the other kinds, switches of reduced grids are left to the tally. The open state is
    // not named as a loss here, though it is there.
    if (p.dc_as_hvdc.count(s.component)) continue;
    Unrepresented u;
    u.add(s.equipment_container.has_value(), "equipment container");
    u.add(s.rated_dc_voltage_kv.has_value(), "rated DC voltage");
    u.note(notes, bq(s.component.text()));
    note_dc_terminal(notes, p, s.component, "first DC terminal", s.dc_terminal1);
    note_dc_terminal(notes, p, s.component, "second DC terminal", s.dc_terminal2);
  }
}

// The AC/DC converter fields that IIDM converters do not hold.
void note_converter_fields(const network::DetailedConnectivity& h, const Prepared& p,
                           std::vector<Diagnostic>& notes) {
  // Converters are not tested against dc_as_hvdc: these fields are reported for every converter,
  // whichever way its grid is written.
  for (const auto& c : h.voltage_source_converters) {
    Unrepresented u;
    // The shared fields are added first, so they come before the fields of this converter kind.
    converter_common(u, c);
    auto add = [&](bool present, const char* what) { u.add(present, what); };
    add(c.droop.has_value(), "scalar droop");
    add(c.droop_compensation.has_value(), "droop compensation");
    add(c.q_share.has_value(), "reactive power sharing factor");
    add(c.maximum_modulation_index.has_value(), "maximum modulation index");
    add(c.maximum_valve_current_a.has_value(), "maximum valve current");
    add(c.pole_loss_active_power_mw.has_value(), "pole loss active power");
    // From here on the fields are solved results and not settings; a network without a solution
    // will normally state none of them.
    add(c.dc_current_a.has_value(), "solved DC current");
    add(c.ac_voltage_kv.has_value(), "solved AC voltage");
    add(c.dc_voltage_kv.has_value(), "solved DC voltage");
    add(c.delta_degrees.has_value(), "solved converter angle");
    add(c.uf_kv.has_value(), "solved filter voltage");
    add(c.uv_kv.has_value(), "solved valve voltage");
    u.note(notes, bq(c.component.text()));
    note_dc_terminal(notes, p, c.component, "first DC terminal", c.dc_terminal1);
    note_dc_terminal(notes, p, c.component, "second DC terminal", c.dc_terminal2);
  }
  // Line commutated converters follow the same steps with their own fields, mainly the limits,
  // targets and solved values of the alpha and gamma angles.
  for (const auto& c : h.line_commutated_converters) {
    Unrepresented u;
    converter_common(u, c);
    auto add = [&](bool present, const char* what) { u.add(present, what); };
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
    u.note(notes, bq(c.component.text()));
    // Both DC terminals are optional, and the overload for optional terminals skips an absent one.
    note_dc_terminal(notes, p, c.component, "first DC terminal", c.dc_terminal1);
    note_dc_terminal(notes, p, c.component, "second DC terminal", c.dc_terminal2);
  }
}

}  // namespace

std::optional<TxError> summarize_dropped_fields(const network::DetailedConnectivity& h,
                                                const HierarchySurvey& survey,
                                                std::vector<Diagnostic>& notes) {
  // The notes are added before the checks that can refuse the write, so the caller may find new
  // notes in the list even when an error comes back.
  note_disconnected_nodes(h, survey, notes);
  // The set is built once and shared by the next two steps, which both count identities with
  // metadata attached.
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
  // Busbars are checked first: a network with both busbars and series devices is refused with the
  // busbars alone in the message.
  if (!h.dc_busbars.empty()) return refuse("DC busbar", identities(h.dc_busbars));
  if (!h.dc_series_devices.empty()) {
    return refuse("DC series device", identities(h.dc_series_devices));
  }
  // A junction (a boundary point) joins nothing by itself: the terminals on
  // its node stay connected without it, so omitting it keeps connectivity.
  if (!h.junctions.empty()) {
    push_xiidm_note(notes, WriterKind::FieldDropped,
         "XIIDM 1.17 has no junction record; omitted " + identities(h.junctions));
  }
  // Converter units are left out with a note and do not refuse the write. A converter that names
  // its unit also has that field reported by summarize_dc_fields.
  if (!h.dc_converter_units.empty()) {
    push_xiidm_note(notes, WriterKind::FieldDropped,
         "XIIDM 1.17 has no DC converter unit record; omitted " + identities(h.dc_converter_units));
  }
  // An empty result means that nothing refuses the write; the losses are in the notes.
  return std::nullopt;
}

void summarize_dc_fields(const network::DetailedConnectivity& h, const Prepared& p,
                         const network::NetworkBody& body, std::vector<Diagnostic>& notes) {
  std::string omitted;
  // The two outcomes are kept in different forms: the omitted nodes as one full list, the written
  // ones as separate texts, because their message needs a count and a sample.
  std::vector<std::string> written;
  for (const auto& n : h.dc_topological_nodes) {
    // The set holds local ids, not full identities, so the lookup must use local_id() as well.
    if (p.topological_dc_node_ids.count(n.component.local_id())) {
      written.push_back(bq(n.component.text()));
    } else {
      comma_append(omitted, n.component.text());
    }
  }
  if (!omitted.empty()) {
    push_xiidm_note(notes, WriterKind::FieldDropped,
         "XIIDM 1.17 has no DC topological node record; omitted " + omitted);
  }
  if (!written.empty()) {
    // These nodes are not lost but become DC nodes, with a nominal voltage taken from the
    // equipment, so the note reports a default and not a dropped field.
    push_xiidm_note(notes, WriterKind::ValueDefaulted,
         std::to_string(written.size()) +
             " DC topological node(s) hold DC terminals that name no DC node, which XIIDM "
             "requires: each was written as the dcNode of its id, those terminals on it, its "
             "nominalV the rated DC voltage of its DC equipment (converters first): " +
             join_samples(written));
  }
  // The first two calls share out the nodes, grounds, lines and switches between them by
  // dc_as_hvdc, and the third takes all converters. Their order is the order of the notes.
  note_dc_grid_fields(h, p, notes);
  note_reduced_dc_grids(h, p, body, notes);
  note_converter_fields(h, p, notes);
}

}  // namespace kelvane::tx::format::iidm
