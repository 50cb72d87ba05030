// The UCTE-DEF writer's loss report: one diagnostic per kind of loss, in a
// fixed order, from the writer's tally and a scan of what it never writes.

#include <cmath>
#include <set>
#include <string>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "tx/format/notes/writer_notes.hpp"
#include "tx/format/ucte/writer.hpp"

namespace kelvane::tx::format::ucte {

namespace {

namespace net = kelvane::tx::network;
using core::diagnostic::WriterKind;
using core::num::u64_text;

// Counts the records that hold at least one extra from outside UCTE-DEF and gathers the keys of
// those extras. Both results are added to what the caller passes in, so one counter and one key
// set can run over several tables.
template <class Table>
void collect_foreign_keys(const Table& table, std::uint64_t& elements,
                          std::set<std::string>& keys) {
  for (const auto& record : table) {
    bool foreign = false;
    for (const auto& [key, value] : record.extras) {
      // The UCTE reader keeps what its own format states under keys with this prefix, such as
      // ucte_order_code, so they are not foreign.
      if (key.starts_with("ucte_")) continue;
      foreign = true;
      keys.insert(key);
    }
    // A record counts once however many foreign keys it has: three on one record add 1 to elements
    // and up to 3 names to keys.
    if (foreign) ++elements;
  }
}

// A record without an id of its own is named by its bus: no uid at bus 12 gives "bus 12".
std::string at_bus(const std::optional<std::string>& uid, net::BusNumber bus) {
  return uid ? *uid : "bus " + u64_text(bus);
}

// The notes of one write, in the UCTE writer's code family.
struct UcteNoteSink {
  // Held by reference, so the sink must not outlive the NotePlace it was made with.
  NotePlace& place;
  void add(WriterKind kind, std::string message) const { place(kind, std::move(message)); }
  // A zero count adds no note, so callers can pass each tally untested. The text has to start with
  // a space, because the number is put right before it.
  void counted(std::uint64_t n, WriterKind kind, std::string_view text) const {
    if (n > 0) add(kind, u64_text(n) + std::string(text));
  }
  // A table no record holds: its count, then the first elements' ids.
  template <class Table, class Sample>
  void dropped(const Table& table, std::string_view text, Sample sample) const {
    if (table.empty()) return;
    std::vector<std::string> ids;
    // At most six ids are collected, while the count in the message is that of the whole table:
    // nine shunts give the number 9 and six ids.
    for (std::size_t i = 0; i < table.size() && i < 6; ++i) ids.push_back(sample(table[i]));
    add(WriterKind::RecordDropped,
        u64_text(table.size()) + std::string(text) + " (first: " + join_note_samples(ids) + ")");
  }
  // The count is the length of the list, so the list must hold each case and not a selection.
  void sampled(const std::vector<std::string>& list, WriterKind kind,
               std::string_view text) const {
    if (!list.empty())
      add(kind, u64_text(list.size()) + std::string(text) + join_note_samples(list));
  }
  // The count is kept apart from the names here, so it can be higher than the number of names in
  // first.
  void sampled(const NoteSamples& s, WriterKind kind, std::string_view text) const {
    if (s.count > 0) add(kind, u64_text(s.count) + std::string(text) + join_note_samples(s.first));
  }
};

// The losses the writer counted while writing, one note per kind.
void note_tallies(const network::BalancedNetwork& network, const UcteEmitNotes& t,
                  const UcteNoteSink& sink) {
  // The order of these calls is the order of the notes in the report, and a tally of zero or an
  // empty list leaves no gap in it.
  sink.sampled(t.widened_generation_limits, WriterKind::ValueSubstituted,
          " bus generation limit set(s) did not contain the dispatch and were widened before "
          "UCTE emission, matching UCTE consistency rules: ");
  sink.sampled(t.new_node_codes, WriterKind::ValueSubstituted,
          " bus name(s) are not UCTE node codes; each was given <country letter of the area's "
          "ISO name, else the area number's UCTE country in ISO order><bus id in base 36, five "
          "characters><voltage level digit><busbar 1, bumped on collision>: ");
  sink.sampled(t.relevelled_codes, WriterKind::ValueSubstituted,
          " bus name(s) are UCTE node codes whose voltage level digit names another level than "
          "the bus's base kV; each was written with the digit of its base kV's level, since a "
          "UCTE reader takes a node's nominal voltage from that digit: ");
  sink.sampled(t.off_level_base_kv, WriterKind::ValueSubstituted,
          " bus(es) have a base kV that is not one of the ten UCTE voltage levels and were "
          "written under the nearest level; their per-unit values are kept, so their ohm and kV "
          "values are those of the level's nominal voltage: ");
  sink.sampled(t.non_positive_base_kv, WriterKind::ValueDefaulted,
          " bus(es) state no positive base kV; each was written at its voltage level's nominal "
          "voltage, which the physical ohm and kV values are computed on: ");
  sink.counted(t.shortened_names, WriterKind::ValueTruncated,
          " name(s) shortened to the 12 characters a UCTE name field holds");
  sink.counted(t.line_breaks, WriterKind::ValueSubstituted,
          " name(s) contained a line break that was replaced with a space");
  sink.sampled(t.clamped_values, WriterKind::ValueSubstituted,
          " value(s) do not fit their fixed width field and were clamped: ");
  sink.counted(t.non_finite_values, WriterKind::NotANumber,
          " non-finite value(s) left blank: UCTE-DEF has no Inf or NaN");
  sink.counted(t.merged_generators, WriterKind::ValueCollapsed,
          " bus(es) host several in service generators; a UCTE node carries one generation "
          "record, so their set points and limits were summed");
  sink.counted(t.out_of_service_generators, WriterKind::RecordDropped,
          " out of service generator(s) dropped: a UCTE node record has no generator status");
  sink.counted(t.out_of_service_loads, WriterKind::RecordDropped,
          " out of service load(s) dropped: a UCTE node record has no load status");
  sink.counted(t.isolated_buses, WriterKind::ValueCollapsed,
          " isolated bus(es) written as PQ nodes: UCTE-DEF has no isolated node type");
  sink.counted(t.line_conductance, WriterKind::FieldDropped,
          " line(s) carry terminal conductance, which a UCTE line record has no field for; "
          "dropped");
  // The reader halves the one stated total, so ends of 0.02 and 0.06 per unit sum to 0.08 and come
  // back as 0.04 each.
  sink.counted(t.unequal_line_susceptance, WriterKind::ValueCollapsed,
          " line(s) carry unequal terminal susceptance; a UCTE line states one total that reads "
          "back split evenly");
  // The reader puts the whole admittance at the from end of the branch, which is the second node
  // of the record, so admittance from the other winding changes sides.
  sink.counted(t.node1_admittance, WriterKind::ValueCollapsed,
          " transformer(s) carry admittance on the non regulated winding side; a UCTE "
          "transformer states one magnetizing admittance that reads back on the regulated side");
  sink.counted(t.remote_regulation_targets, WriterKind::FieldDropped,
          " transformer(s) regulate the voltage of a bus other than their regulated winding; a "
          "UCTE phase regulation targets that winding, so the target was dropped");
  // With neighbouring positions at 1.00 and 1.01, a ratio of 1.004 would be written as 1.00.
  sink.counted(t.off_position_ratios, WriterKind::ValueCollapsed,
          " transformer tap ratio(s) sit between the positions of their tap range and were "
          "written at the nearest position");
  sink.counted(t.star_transformers, WriterKind::ValueCollapsed,
          " three winding transformer(s) written as a star node and three two winding "
          "transformers each, the first holding the magnetizing admittance: UCTE-DEF has two "
          "winding transformers only");
  sink.counted(t.relabelled_lines, WriterKind::ElementRelabeled,
          " line(s) join two voltage levels or bases and were written as transformers with "
          "nominal rated voltages");
  sink.counted(t.extra_ratings, WriterKind::FieldDropped,
          " branch(es) carry rate_b or rate_c; a UCTE element has one permanent current limit, "
          "so they were dropped");
  sink.counted(t.dropped_switches, WriterKind::RecordDropped,
          " switch(es) join two voltage levels or one bus to itself; a UCTE busbar coupler joins "
          "two nodes of one level, so they were dropped");
  sink.counted(t.self_loop_branches, WriterKind::RecordDropped,
          " branch(es) join a bus to itself; dropped");
  // The helper hands back finished messages, so each one becomes a note of its own, unlike the
  // counted tallies above.
  for (std::string& m : note_rating_sets_dropped(*network->branches, "UCTE-DEF")) {
    sink.add(WriterKind::RatingSetDropped, std::move(m));
  }

}

// What the writer never looks at: the tables and fields no UCTE-DEF record
// has.
void note_unwritten(const network::BalancedNetwork& network, const UcteEmitNotes& t,
                    const UcteNoteSink& sink) {
  // The tables from here on are read from the network itself, not from the tallies, since the
  // writer has no record to put their elements in. An empty table adds no note.
  sink.dropped(*network->shunts, " shunt(s) dropped: UCTE-DEF has no shunt record",
               [](const net::Shunt& s) { return at_bus(s.uid, s.bus); });
  sink.dropped(*network->static_var_compensators,
               " static VAR compensator(s) dropped: UCTE-DEF has no such record",
               [](const net::StaticVarCompensator& s) { return at_bus(s.uid, s.bus); });
  sink.dropped(*network->hvdc, " HVDC link(s) dropped: UCTE-DEF has no DC record",
               [](const net::Hvdc& h) { return hvdc_sample(h); });
  // No uid is passed, so a storage unit is named by its bus alone.
  sink.dropped(*network->storage, " storage unit(s) dropped: UCTE-DEF has no storage record",
               [](const net::Storage& s) { return at_bus(std::nullopt, s.bus); });
  sink.dropped(*network->transformers_3w,
               " three winding transformer(s) dropped: UCTE-DEF has two winding transformers only",
               [](const net::Transformer3W& w) { return transformer_3w_sample(w); });
  sink.counted(t.idle_star_transformers, WriterKind::RecordDropped,
          " three winding transformer(s) dropped: UCTE-DEF has two winding transformers only "
          "(out of service: a node record has no status)");
  const auto& gens = *network->generators;
  // These two flags give one note for the whole network, whatever the number of generators, while
  // remote is a count that goes into its message.
  bool cost = false, caps = false;
  std::uint64_t remote = 0;
  for (const net::Generator& g : gens) {
    cost = cost || g.cost.has_value();
    // Compared with a default set of capabilities, so a generator that states none of them raises
    // no note.
    caps = caps || g.caps != net::GeneratorCaps{};
    // Generators out of service are left out, as the tallies already report them as dropped whole.
    // A generator that regulates its own bus loses nothing.
    if (g.in_service && g.regulated_bus && *g.regulated_bus != g.bus) ++remote;
  }
  if (cost)
    sink.add(WriterKind::FieldDropped, "generator cost curves dropped: UCTE-DEF has no cost data");
  if (caps) {
    sink.add(WriterKind::FieldDropped,
        "generator ramp/capability columns dropped: UCTE-DEF has no equivalent fields");
  }
  sink.counted(remote, WriterKind::FieldDropped,
          " generator(s) regulate a remote bus; a UCTE node regulates its own voltage, so the "
          "remote target was dropped");
  bool angles = false;
  std::uint64_t solutions = 0;
  for (const net::Branch& b : *network->branches) {
    // The reader gives its branches -360 and 360, which stand here for no limit. A range of -30 to
    // 30 sets the flag, and so does one narrowed end.
    angles = angles || b.angmin > -360.0 || b.angmax < 360.0;
    if (b.solution) ++solutions;
  }
  if (angles) {
    sink.add(WriterKind::FieldDropped,
        "branch angle limits (angmin/angmax) dropped: UCTE element records carry none");
  }
  sink.counted(solutions, WriterKind::FieldDropped,
          " branch solution value set(s) dropped: UCTE-DEF carries no flow results");
  std::uint64_t va = 0, bands = 0;
  for (const net::Bus& b : *network->buses) {
    if (b.va != 0.0) ++va;
    // 0.9 and 1.1 are the band the reader gives a bus, so a bus still at these values is not
    // counted. A bus that differs in several of the four fields counts once.
    if (b.vmax != 1.1 || b.vmin != 0.9 || b.evhi || b.evlo) ++bands;
  }
  sink.counted(va, WriterKind::FieldDropped,
          " bus voltage angle(s) dropped: a UCTE node states a voltage reference magnitude only");
  sink.counted(bands, WriterKind::FieldDropped,
          " bus voltage band(s) dropped: a UCTE node has no voltage limit fields");
  std::uint64_t models = 0;
  for (const net::Load& l : *network->loads) {
    if (l.voltage_model) ++models;
  }
  sink.counted(models, WriterKind::FieldDropped,
          " load voltage model(s) dropped: a UCTE node states constant power only");
  std::uint64_t interchange = 0;
  for (const net::Area& a : *network->areas) {
    // An area with nothing but its number, name and type, as the reader makes them, has no
    // interchange to lose.
    if (a.net_interchange != 0.0 || a.tolerance != 0.0 || a.slack_bus) ++interchange;
  }
  sink.counted(interchange, WriterKind::FieldDropped,
          " area interchange record(s) dropped: fresh UCTE output writes no ##E block");
  // A base within 1e-9 of 100 counts as 100. NaN needs a test of its own, because a comparison
  // with it is false and would let it pass without a note.
  if (std::fabs(network->base_mva - 100.0) > 1e-9 || std::isnan(network->base_mva)) {
    sink.add(WriterKind::ValueSubstituted,
        "system base " + core::num::plain(network->base_mva) +
            " MVA not written: UCTE-DEF states physical units, so a re-read uses 100 MVA");
  }
}

// The fields of other formats kept as extras, which no record holds.
void note_foreign_extras(const network::BalancedNetwork& network, const UcteNoteSink& sink) {
  std::uint64_t elements = 0;
  // The set holds each key once and in sorted order, so the message does not depend on the order
  // of the records.
  std::set<std::string> keys;
  collect_foreign_keys(*network->buses, elements, keys);
  collect_foreign_keys(*network->branches, elements, keys);
  collect_foreign_keys(*network->loads, elements, keys);
  collect_foreign_keys(*network->shunts, elements, keys);
  collect_foreign_keys(*network->switches, elements, keys);
  collect_foreign_keys(*network->storage, elements, keys);
  collect_foreign_keys(*network->hvdc, elements, keys);
  collect_foreign_keys(*network->transformers_3w, elements, keys);
  if (elements > 0) {
    std::string names;
    std::size_t k = 0;
    for (const std::string& key : keys) {
      // Six keys are named at most; the total is completed below.
      if (k == 6) break;
      // The separator closes the quote around one key and opens the next, which is why the outer
      // quotes are added only where the message is built.
      if (k > 0) names += "`, `";
      names += key;
      ++k;
    }
    std::string message = u64_text(elements) + " element(s) state field(s) `" + names + "`";
    // With eight distinct keys, six are named and the message goes on with "and 2 more".
    if (keys.size() > 6) message += " and " + u64_text(keys.size() - 6) + " more";
    message += " that no UCTE-DEF record holds; dropped";
    sink.add(WriterKind::ExtrasDropped, std::move(message));
  }
}

}  // namespace

void emit_loss_notes(const network::BalancedNetwork& network, const UcteEmitNotes& t,
                     NotePlace& place, LossReport& losses) {
  const UcteNoteSink sink{place};
  // Three groups in a fixed order: what the writer counted as it wrote, the tables and fields it
  // has no record for, then the foreign extras. These go to the note place, while the calls after
  // them report to the losses.
  note_tallies(network, t, sink);
  note_unwritten(network, t, sink);
  note_foreign_extras(network, sink);
  // Then, after the losses per element kind and field the write counted,
  // the values rounded to their field's width.
  note_rounded_values(t, losses);
  // Of the values many formats do not carry, the one this writer does not
  // name above.
  report_unkept_values(network,
                       {.energy_source = true, .voltage_regulation_off = true,
                        .regulated_bus = true, .regulating_terminal = true,
                        .branch_control = true, .shunt_sections = true, .areas = true,
                        .switches = true, .transformers_3w = true,
                        .static_var_compensators = true, .hvdc_detail = true},
                       "UCTE-DEF", losses);
  report_emergency_bands(network, "UCTE-DEF", losses);
}

}  // namespace kelvane::tx::format::ucte
