// Notes on the retained detail and case metadata that a CGMES profile set
// has no place for, filed once, in a fixed order, before any document text.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/table/text_hasher.hpp"
#include "core/text/lists.hpp"
#include "core/uuid/uuid.hpp"
#include "tx/network/dc_links.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/format/cgmes/writer_emission.hpp"
#include "tx/format/psse/kept_fields.hpp"

namespace kelvane::tx::format::cgmes::write {

namespace codes = core::diagnostic::codes;

namespace detail_notes {

// An absent id becomes the word none, so a note that names an optional load, generator or branch
// still reads as a whole sentence. That text only fills a message; no lookup uses it.
std::string optional_text(const std::optional<CompId>& c) {
  return c ? text_of(*c) : std::string("none");
}

// The metadata properties some stage of the writer reads.
constexpr std::array<std::string_view, 28> kMappedProperties = {
    "cgmes_class",
    "kelvane.cgmes.sv_voltage_authority_mismatch",
    "kelvane.cgmes.boundary_node",
    "IdentifiedObject.description",
    "Equipment.aggregate",
    "SvStatus.inService",
    "GeneratingUnit.initialP",
    "GeneratingUnit.nominalP",
    "GeneratingUnit.genControlSource",
    "RotatingMachine.GeneratingUnit",
    "SynchronousMachine.type",
    "SynchronousMachine.operatingMode",
    "SynchronousMachine.referencePriority",
    "RegulatingCondEq.controlEnabled",
    "RegulatingCondEq.RegulatingControl",
    "RegulatingControl.mode",
    "RegulatingControl.enabled",
    "RegulatingControl.discrete",
    "RegulatingControl.targetValue",
    "RegulatingControl.targetDeadband",
    "RegulatingControl.targetValueUnitMultiplier",
    "TransformerEnd.endNumber",
    "PowerTransformerEnd.PowerTransformer",
    "SeriesCompensator.r0",
    "SeriesCompensator.x0",
    "SeriesCompensator.varistorPresent",
    "SeriesCompensator.varistorRatedCurrent",
    "SeriesCompensator.varistorVoltageThreshold",
};

// The match is exact and case-sensitive. A key the writer starts to read must be entered in the
// list, or retained_detail_notes reports it as unmapped although it is written. The array's size
// is stated as well: a surplus entry does not compile, and a removed one without a smaller size
// leaves an empty view that would match an empty key.
bool is_mapped(std::string_view key) {
  return std::find(kMappedProperties.begin(), kMappedProperties.end(), key) !=
         kMappedProperties.end();
}

// Works for any table whose rows have an optional uid and a bus. A row without a uid is entered
// under the key one_bus_key makes from its bus and its row index, so the index must be the
// position in the full table; passing a filtered or reordered copy would change those keys.
template <class Rows>
core::table::TextHashSet equipment_keys(const Rows& rows) {
  core::table::TextHashSet keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    keys.insert(rows[i].uid ? *rows[i].uid : one_bus_key(rows[i].bus, i));
  return keys;
}

// A compensator's set point or a DC line's that the source leaves unstated
// and the write states as the read's default (named by a note of its own).
bool written_unstated(const Emission& e, const net::OmittedField& o) {
  using F = net::OmittedFieldName;
  // The answer depends on the component's type first: a DC line counts only for its active power,
  // a static var compensator for its voltage set point and in some modes its reactive power, and
  // other types not at all. Both retained_detail_notes and unstated_losses ask here, so a change
  // moves a field between their notes together.
  const std::string& type = o.component.component_type();
  if (type == "hvdc") return o.field == F::active_power;
  if (type != "static_var_compensator") return false;
  if (o.field == F::voltage_setpoint) return true;  // EQ voltageSetPoint
  if (o.field != F::reactive_power) return false;
  // Reactive power counts only when the compensator is found by uid and does not regulate voltage.
  // One in voltage mode gives false, and so does an id that matches no row, which falls through to
  // the return below.
  for (const auto& c : *e.network->static_var_compensators)
    if (c.uid && *c.uid == o.component.local_id())
      return c.regulation_mode != net::SvcRegulationMode::voltage;
  return false;
}

}  // namespace detail_notes

// Lists the stated fields in a fixed order and skips the absent ones, so empty metadata gives an
// empty list. Texts are set in backticks and the number is bare: a forecast distance of 60 becomes
// forecast_distance=60. Subnetworks are listed with their date; the network's own call leaves the
// date out, so no note is filed for it.
std::vector<std::string> case_metadata_items(const net::CaseMetadata& m, bool include_date) {
  std::vector<std::string> items;
  if (include_date && m.case_date) items.push_back("case_date=`" + *m.case_date + "`");
  if (m.forecast_distance)
    items.push_back("forecast_distance=" + std::to_string(*m.forecast_distance));
  if (m.source_model_format)
    items.push_back("source_model_format=`" + *m.source_model_format + "`");
  if (m.minimum_validation_level)
    items.push_back("minimum_validation_level=`" + *m.minimum_validation_level + "`");
  return items;
}

// Files at most one note of its own for each boundary line, by the first case that fits: half of a
// written tie line (none here), own set points at its node, load written as an injection, else
// retained only. The cases overlap, so their order decides which text a line gets. One summary
// about generation may follow.
void boundary_line_notes(Emission& e) {
  using detail_notes::optional_text;
  if (!e.connectivity) return;
  const auto& written = e.projection.boundary_injections;
  const auto& halves = e.state.ties.halves;
  // The loads on the buses given to boundary lines of no impedance
  // (place_boundary_injections).
  core::table::TextViewSet placed_loads;
  // The scan of the loads is skipped when no bus was given to a line of no impedance; the set then
  // stays empty and the later lookup picks the plain wording. Loads without a uid cannot be named
  // by a boundary line, so they are left out.
  if (!e.state.ties.injection_points.empty())
    for (const auto& l : *e.network->loads)
      if (l.uid && e.state.ties.injection_points.count(l.bus)) placed_loads.insert(*l.uid);
  const auto& node_set_points = e.state.ties.node_set_points;
  const core::table::TextViewSet tie_halves =
      net::tie_line_half_ids(*e.connectivity->detail);
  std::vector<std::string> generation;  // of tie line halves, which CGMES does not carry
  for (const auto& b : e.connectivity->detail->boundary_lines) {
    // This stands before the skip of tie line halves further down, because those halves are the
    // ones it collects. Moved below that skip, it would miss the halves that are written as part
    // of a tie line and the closing summary would lose them.
    if (b.generation && tie_halves.count(b.component.local_id()))
      generation.push_back(text_of(b.component));
    // With an empty map the end iterator stands for not found, which spares a lookup per line. The
    // test against end below must use this same map, since iterators of different containers may
    // not be compared.
    const auto own = node_set_points.empty() ? node_set_points.end()
                                             : node_set_points.find(b.component.local_id());
    // A tie line's half: its tie line's note says how it is written.
    if (!halves.empty() && halves.count(b.component.local_id())) continue;
    // This case comes before the load case because the set points are written under the injection
    // id held in the map, not through the load. A line with an entry here would otherwise be
    // described as written with its load, or as not written.
    if (own != node_set_points.end()) {
      e.drop("BoundaryLine `" + text_of(b.component) +
             "` is written as its line to a boundary point of the EQ_BD document with its set "
             "points (p0, q0) as EquivalentInjection `" + own->second +
             "` of its own model there, in place of load `" + optional_text(b.calculation_load) +
             "`, which holds none; the retained record itself (pairing key, source voltage "
             "level) has no fresh CGMES place");
      continue;
    }
    // All three conditions are needed: a load, no generator, and the load's id among the boundary
    // injections of the projection. A line with a generator therefore falls to the last note even
    // if its load is in that set, and that note names both its load and its generator.
    if (b.calculation_load && !b.calculation_generator &&
        written.count(std::string(b.calculation_load->local_id()))) {
      // Changes only the wording. The load is already known to be written as an injection; the set
      // tells whether it stands on a bus given to a line of no impedance, where the text speaks of
      // a line from its bus.
      const bool placed = placed_loads.count(b.calculation_load->local_id()) != 0;
      e.drop("BoundaryLine `" + text_of(b.component) +
             (placed ? "` of no impedance is written as a line of no impedance from its bus"
                     : "` is written as its line") +
             " to a boundary point of the EQ_BD document with load `" +
             optional_text(b.calculation_load) +
             "` as the EquivalentInjection there; the retained record itself (pairing key, "
             "source voltage level) has no fresh CGMES place");
      continue;
    }
    e.drop("BoundaryLine `" + text_of(b.component) +
           "` is retained in Kelvane detailed connectivity but fresh CGMES does not emit EQBD "
           "or TPBD boundary records; its balanced calculation projections are load `" +
           optional_text(b.calculation_load) + "` and generator `" +
           optional_text(b.calculation_generator) + "`");
  }
  // One note covers all the collected halves, with their number and a list held to 5 names, so a
  // large network does not get one message per half. With none collected, nothing is filed.
  if (!generation.empty())
    e.push(codes::EMIT_CGMES_FIELD_DROPPED,
           std::to_string(generation.size()) +
               " tie line half(s) state generation (target active and reactive power, target "
               "voltage, voltage regulation, limits), which the EquivalentInjection at the "
               "boundary node cannot carry beside the half's set points; it is not written: " +
               core::text::backticked_with_more(generation, 5));
}

// The sections run in a fixed order: tie lines, node numbers, DC, component properties, limit
// group properties, omitted fields, subnetworks, then the network's case metadata. Diagnostics are
// pushed as they are met, so moving a section changes the order of the output. All but the last
// need the detailed connectivity.
void retained_detail_notes(Emission& e) {
  using namespace detail_notes;
  if (e.connectivity) {
    const auto& d = *e.connectivity->detail;
    for (const auto& t : d.tie_lines) {
      const std::string joined = "TieLine `" + text_of(t.component) + "` joining BoundaryLines `" +
                                 text_of(t.boundary_line1) + "` and `" +
                                 text_of(t.boundary_line2) + "`";
      // A tie line is looked up by the id of its calculation branch. Without a branch the end
      // iterator is used, so one test covers both no branch and a branch that was not split.
      const auto split = t.calculation_branch
                             ? e.state.ties.by_branch.find(t.calculation_branch->local_id())
                             : e.state.ties.by_branch.end();
      // Three outcomes follow. A branch found in the map was split, and the entry is an index into
      // the list of ties, which gives both halves and the boundary node. A branch not found there
      // is written whole as one segment. Without a branch only the lines themselves are written,
      // as their own notes tell.
      if (split != e.state.ties.by_branch.end()) {
        const auto& tie = e.state.ties.ties[split->second];
        const std::string set_points =
            tie.set_points ? "; each half's set points (p0, q0) are written as an "
                             "EquivalentInjection of its own model at that node"
                           : "";
        e.push(codes::EMIT_CGMES_VALUE_SUBSTITUTED,
               joined + " is written as its two halves, ACLineSegments `" + tie.half1 +
                   "` and `" + tie.half2 + "`, meeting at boundary node `" + tie.key +
                   "` of the boundary set, each on its own side's model, in place of its "
                   "balanced calculation branch `" +
                   optional_text(t.calculation_branch) + "`" + set_points);
      } else if (t.calculation_branch)
        e.drop(joined + " is written as one plain ACLineSegment, its balanced calculation branch `" +
               optional_text(t.calculation_branch) +
               "`: its two halves and their boundary node are not written, so a CGMES reader "
               "finds no tie line there");
      else
        e.drop(joined +
               " is not written as a record of its own: CGMES states a tie line as its two "
               "halves meeting at a boundary node, and the BoundaryLine notes say how each half "
               "is written");
    }
    for (const auto& n : d.connectivity_nodes) {
      // Zero is a node number like others: the test asks whether one is stated, not whether it is
      // nonzero.
      if (!n.node_number) continue;
      e.push(codes::EMIT_CGMES_FIELD_DROPPED,
             "ConnectivityNode `" + text_of(n.component) + "` has source node number " +
                 std::to_string(*n.node_number) +
                 "; CGMES identifies connectivity nodes by mRID and has no node number field");
    }
    dc_notes(e);
    for (const auto& m : d.component_metadata) {
      for (const auto& [key, value] : m.properties) {
        // Properties that some stage of the writer reads are passed over by key alone; the value
        // is not looked at. The limit group properties below have no such filter, so each of them
        // gets a note.
        if (is_mapped(key)) continue;
        e.push(codes::EMIT_CGMES_FIELD_DROPPED, "component `" + text_of(m.component) +
                                                    "` metadata property `" + key +
                                                    "` has no fresh CGMES mapping");
      }
    }
    for (const auto& g : d.operational_limit_groups) {
      for (const auto& [key, value] : g.properties) {
        e.push(codes::EMIT_CGMES_FIELD_DROPPED,
               "operational limit group `" + g.id + "` on equipment `" + text_of(g.equipment) +
                   "` metadata property `" + key + "` has no fresh CGMES mapping");
      }
    }
    // The key sets are built when the first omitted field of their kind turns up and are reused
    // afterwards. This keeps the work near one pass over each table instead of one per record, and
    // a case without such records builds none. The optional tells a set not built yet from one
    // built from an empty table.
    std::optional<core::table::TextHashSet> loads, generators, shunts;
    for (const auto& o : d.omitted_fields) {
      const std::string& type = o.component.component_type();
      const std::string& id = o.component.local_id();
      bool suppressible = false;
      // The field and the component must both fit. Loads qualify for active and reactive power,
      // generators for every field except shunt conductance per section, shunts for that field
      // alone. Even then the id must be a key of the matching table; a record naming an unknown
      // load 'L9' stays unsuppressible and is reported.
      if (type == "load" && (o.field == net::OmittedFieldName::active_power ||
                             o.field == net::OmittedFieldName::reactive_power)) {
        if (!loads) loads = equipment_keys(*e.network->loads);
        suppressible = loads->count(id) != 0;
      } else if (type == "generator" &&
                 o.field != net::OmittedFieldName::shunt_conductance_per_section) {
        if (!generators) generators = equipment_keys(*e.network->generators);
        suppressible = generators->count(id) != 0;
      } else if (type == "shunt" &&
                 o.field == net::OmittedFieldName::shunt_conductance_per_section) {
        if (!shunts) shunts = equipment_keys(*e.network->shunts);
        suppressible = shunts->count(id) != 0;
      }
      // Fields that written_unstated accepts are skipped here because unstated_losses reports them
      // as defaulted. Saying here that they have no effect on the output would contradict that
      // note.
      if (suppressible || written_unstated(e, o)) continue;
      e.push(codes::EMIT_CGMES_FIELD_DROPPED,
             "omitted field record for component `" + text_of(o.component) + "` field `" +
                 std::string(net::enum_text(o.field)) +
                 "` does not match a CGMES assignment the writer can suppress and has no effect "
                 "on fresh output");
    }
    for (const auto& s : d.subnetworks) {
      std::string metadata = "no subnetwork case metadata";
      if (s.case_metadata) {
        const auto items = case_metadata_items(*s.case_metadata, true);
        // Metadata may be present with no field stated. The list is then empty and the default
        // phrase stays, instead of a pair of empty brackets. With two items the text is bracketed
        // and joined by a comma, the separator being left out before the first.
        if (!items.empty()) {
          metadata = "subnetwork case metadata [";
          for (std::size_t k = 0; k < items.size(); ++k)
            metadata.append(k ? ", " : "").append(items[k]);
          metadata += "]";
        }
      }
      e.push(codes::EMIT_CGMES_VALUE_COLLAPSED,
             "subnetwork `" + text_of(s.component) + "` with parent `" + text_of(s.parent) +
                 "` and " + std::to_string(s.components.size()) +
                 " component reference(s) is flattened into the single fresh CGMES model set; its "
                 "component grouping and " +
                 metadata + " are not emitted separately");
    }
  }
  // Stands outside the connectivity block because case metadata belongs to the network itself: a
  // network with no detailed connectivity still gets these notes, one per stated field.
  if (const auto& m = e.network->case_metadata) {
    for (const auto& item : case_metadata_items(*m, false)) {
      e.push(codes::EMIT_CGMES_FIELD_DROPPED,
             "network case metadata `" + item +
                 "` has no field in the fresh CGMES EQ, TP, SSH, or SV FullModel headers");
    }
  }
}

namespace {

// The buses' kinds, voltages, areas and zones as a reading gives them back.
void bus_losses(Emission& e, LossReport& r) {
  const auto& n = e.network.body();
  // The first reference bus in table order stays the reference and sets this flag; later ones are
  // reported. With buses 3 and 8 both of that kind, in that order, only bus 8 gets a note.
  bool reference = false;
  // Both sets are filled from the generators before the buses are walked, so each bus is settled
  // by a lookup. The regulated buses are a subset of the machine buses, which is why the PQ test
  // below must ask for regulation first: the other way round, its note would never be reached.
  std::unordered_set<net::BusNumber> regulated, machines;
  for (const auto& g : *n.generators) {
    machines.insert(g.bus);
    if (g.voltage_regulation_on) regulated.insert(g.bus);
  }
  for (const auto& b : *n.buses) {
    const std::string id = "bus " + std::to_string(b.id);
    if (b.kind == net::BusType::ref) {
      if (reference)
        r.add(WriterKind::ValueSubstituted, "bus", "kind",
              "written as PV: the CGMES model written here states one reference bus", id);
      reference = true;
    }
    if (b.kind == net::BusType::pq && regulated.contains(b.id))
      r.add(WriterKind::ValueSubstituted, "bus", "kind",
            "written as PV: a CGMES machine that regulates voltage makes its bus PV", id);
    else if (b.kind == net::BusType::pq && machines.contains(b.id))
      r.add(WriterKind::ValueSubstituted, "bus", "kind",
            "reads back as PV: a bus with a CGMES machine reads as PV, regulating or not", id);
    // The kind tests exclude each other, so a bus gets at most one note about its kind. Here the
    // machine set decides between PV and PQ as the kind read back.
    if (b.kind == net::BusType::isolated)
      r.add(WriterKind::ValueSubstituted, "bus", "kind",
            machines.contains(b.id) ? "reads back as PV: CGMES states no isolated bus kind"
                                    : "reads back as PQ: CGMES states no isolated bus kind",
            id);
    if (b.kind == net::BusType::pv && !machines.contains(b.id))
      r.add(WriterKind::ValueSubstituted, "bus", "kind",
            "reads back as PQ: no CGMES machine stands at it", id);
    // pypowsybl saves 0 kV for a bus it has no voltage for, and a CGMES
    // reading takes an SvVoltage of 0 kV or below so.
    if (!(b.vm > 0) && !std::isnan(b.vm))
      r.add(WriterKind::ValueSubstituted, "bus", "vm, va",
            "read back as 1 pu and 0 degrees: a CGMES reading takes a voltage of 0 kV or below "
            "for no solved voltage",
            id);
    if (b.area != 1)
      r.add(WriterKind::FieldDropped, "bus", "area",
            "dropped: the CGMES documents written here state no control area, and it reads back "
            "as 1",
            id);
    if (b.zone != 1)
      r.add(WriterKind::FieldDropped, "bus", "zone",
            "dropped: a CGMES topological node states no zone, and it reads back as 1", id);
  }
}

// Voltage limits of levels and boundary points, buses joined by closed
// switches, and limits without bound.
void limit_and_switch_losses(Emission& e, LossReport& r) {
  const auto& n = e.network.body();
  // A level written from the detailed connectivity states one pair of
  // limits, which bound every bus of it on reading (a side it leaves out
  // keeps the default).
  if (e.connectivity) {
    const net::Bus defaults{};
    // The tolerance is relative, but not below 1e-9 for values under 1. It is needed because a
    // limit in kV divided by the base voltage can miss the stored per unit value by a rounding
    // error, and an exact test would then report a loss where there is none.
    const auto differs = [](double a, double b) {
      return std::fabs(a - b) > 1e-9 * std::max(1.0, std::fabs(b));
    };
    for (const auto& level : e.connectivity->detail->voltage_levels)
      for (net::BusNumber number : level.buses) {
        const auto found = e.buses_by_number.find(number);
        // The base voltage is the divisor in the bound below, so a bus with zero, negative or NaN
        // base is left out, as is a number with no entry in the bus map.
        if (found == e.buses_by_number.end() || !(found->second->base_kv > 0)) continue;
        const net::Bus& b = *found->second;
        // Turns the level's limit into per unit on this bus, or gives the default where the level
        // states none. A high limit of 420 kV on a 400 kV bus gives 1.05; a bus with vmax 1.1
        // differs from that and is reported. One note covers both limits of a bus.
        const auto bound = [&](const std::optional<double>& kv, double fallback) {
          return kv ? *kv / b.base_kv : fallback;
        };
        if (differs(b.vmax, bound(level.high_voltage_limit_kv, defaults.vmax)) ||
            differs(b.vmin, bound(level.low_voltage_limit_kv, defaults.vmin)))
          r.add(WriterKind::ValueSubstituted, "bus", "vmax, vmin",
                "read back as their voltage level's limits: a CGMES voltage level states one "
                "pair of limits for all its buses",
                "bus " + std::to_string(b.id));
      }
  }
  // A bus written as a boundary point (a boundary line's open end, a tie
  // line's X-node) stands in no voltage level, which is where CGMES states
  // voltage limits: a reading gives it the default band.
  {
    const net::Bus defaults{};
    for (net::BusNumber number : e.projection.boundary_line_buses) {
      const auto found = e.buses_by_number.find(number);
      if (found == e.buses_by_number.end()) continue;
      const net::Bus& b = *found->second;
      // An exact comparison is enough here: nothing is converted, and the value read back is the
      // default itself, so any other stored value is lost.
      if (b.vmax != defaults.vmax || b.vmin != defaults.vmin)
        r.add(WriterKind::FieldDropped, "bus", "vmax, vmin",
              "dropped: a bus written as a boundary point stands in no CGMES voltage level, "
              "which holds the voltage limits, and reads back with the default band " +
                  number_text(defaults.vmin) + "-" + number_text(defaults.vmax) + " pu",
              "bus " + std::to_string(b.id));
    }
  }
  // A closed switch between two buses of one nominal voltage is written
  // between their topological nodes, which a reading joins into one bus, as
  // pypowsybl's calculation buses join them.
  for (const auto& s : *n.switches) {
    // An open switch joins nothing, and one with both ends on the same bus takes no bus away. The
    // pair below is also passed over when an end is not in the bus map or the two base voltages
    // are not equal.
    if (!s.closed || s.from == s.to) continue;
    const auto a = e.buses_by_number.find(s.from), b = e.buses_by_number.find(s.to);
    if (a == e.buses_by_number.end() || b == e.buses_by_number.end() ||
        a->second->base_kv != b->second->base_kv)
      continue;
    r.add(WriterKind::ValueSubstituted, "switch", "count",
          "written closed between the topological nodes of two buses, which a reading joins "
          "into one bus as pypowsybl's calculation buses join them: one bus and one switch "
          "fewer in the count",
          s.uid ? *s.uid : "switch " + std::to_string(s.from) + "-" + std::to_string(s.to));
  }
  // IIDM states a temporary limit without bound as the largest double, which
  // its own reading gives no rating; a CGMES limit of that value is one.
  if (e.connectivity) {
    for (const auto& g : e.connectivity->detail->operational_limit_groups) {
      // The flag gathers over the current, active power and apparent power limits of a group, so a
      // group with several unbounded temporary limits still gets one note. Infinity passes the
      // test as well, being above the largest double.
      bool unbounded = false;
      for (const auto* l : {&g.current_limits, &g.active_power_limits, &g.apparent_power_limits})
        if (*l)
          for (const auto& t : (*l)->temporary_limits)
            unbounded = unbounded || t.value >= std::numeric_limits<double>::max();
      if (unbounded)
        r.add(WriterKind::ValueSubstituted, "branch", "rate_b, rate_c",
              "written with a temporary limit of the largest double, a limit without bound, "
              "which a reading of the CGMES limits takes for a rating",
              text_of(g.equipment));
    }
  }
}

// Values the source leaves unstated that the documents state otherwise, or
// leave out where a reading takes its own default.
void unstated_losses(const Emission& e, LossReport& r) {
  // Everything in this function rests on records of the detailed connectivity, the DC converter
  // check included, so a network without it gets none of these notes.
  if (!e.connectivity) return;
  const auto& d = *e.connectivity->detail;
  for (const auto& t : d.tap_changers) {
    // A three-winding transformer's changers are told apart by winding.
    auto changer = [&t] {
      return t.transformer.component_type() == "transformer_3w"
                 ? t.transformer.local_id() + " winding " + std::to_string(t.winding)
                 : t.transformer.local_id();
    };
    if (!t.tap_position)
      r.add(WriterKind::ValueDefaulted, "tap changer", "tap_position",
            "is unstated in the source: TapChanger.step written at the neutral step, else the "
            "lowest",
            changer());
    // Any one of these marks the changer as controlled. Without a sign of control there is no
    // deadband to miss, and a CGMES source is left out of the note below altogether.
    const bool controlled =
        t.regulating || t.regulation_mode || t.regulation_value || t.regulation_terminal;
    if (controlled && !t.target_deadband && e.network->source_format != net::SourceFormat::cgmes)
      r.add(WriterKind::ValueDefaulted, "tap changer", "target_deadband",
            "is unstated in the source: RegulatingControl.targetDeadband is left out, which a "
            "CGMES reading may take as 0",
            changer());
  }
  // An IIDM converter station leaves out the set point it does not regulate
  // by; CGMES states both, the other taken from the line's end.
  const auto source = e.network->source_format;
  // The converter notes apply to the two IIDM source formats alone. The two set points are tested
  // independently, so a converter that states neither gets two notes; an absent converter or one
  // that is not a VSC is passed over.
  if (source == net::SourceFormat::xiidm || source == net::SourceFormat::jiidm) {
    for (const auto& h : *e.network->hvdc)
      for (const auto* c : {&h.converter1, &h.converter2}) {
        if (!*c || (*c)->kind != net::HvdcConverterKind::vsc) continue;
        if (!(*c)->voltage_setpoint_kv)
          r.add(WriterKind::ValueDefaulted, "VSC converter", "voltage_setpoint_kv",
                "is unstated in the source: VsConverter.targetUpcc written as the line's voltage "
                "at that end",
                (*c)->component.local_id());
        if (!(*c)->reactive_power_setpoint_mvar)
          r.add(WriterKind::ValueDefaulted, "VSC converter", "reactive_power_setpoint_mvar",
                "is unstated in the source: VsConverter.targetQpcc written as the line's reactive "
                "power at that end",
                (*c)->component.local_id());
      }
  }
  using F = net::OmittedFieldName;
  for (const auto& o : d.omitted_fields) {
    const std::string& type = o.component.component_type();
    const std::string& id = o.component.local_id();
    // A generator record is finished here: the check that follows knows only DC lines and static
    // var compensators and returns false for it, so it gets no second note. After that check, what
    // is not a DC line must be a compensator, which the plain else relies on.
    if (type == "generator" && o.field == F::voltage_setpoint)
      r.add(WriterKind::ValueDefaulted, "generator", "vg",
            "is unstated in the source: RegulatingControl.targetValue is left out, which a CGMES "
            "reading may take as the nominal voltage",
            id);
    if (!detail_notes::written_unstated(e, o)) continue;
    if (type == "hvdc")
      r.add(WriterKind::ValueDefaulted, "DC line", "pf",
            "is unstated in the source: ACDCConverter.targetPpcc written as 0", id);
    else
      r.add(WriterKind::ValueDefaulted, "static var compensator",
            o.field == F::voltage_setpoint ? "voltage_setpoint_kv" : "reactive_power_setpoint_mvar",
            "is unstated in the source: written as 0", id);
  }
}

// Generators, DC lines and shunts: values and identities a reading gives
// back otherwise.
void equipment_losses(Emission& e, LossReport& r) {
  const auto& n = e.network.body();
  for (const auto& g : *n.generators)
    report_non_finite(g, "nothing: the value is left out and reads back as CGMES's default", r);
  for (const auto& g : *n.generators)
    if (!g.regulating_terminal)
      r.add(WriterKind::ValueDefaulted, "generator", "regulating_terminal",
            "written as the unit's own terminal: a CGMES regulating control names the terminal "
            "it regulates",
            generator_sample(g));
  // An identity that is not a UUID is written under a name-based mRID, and
  // a reference to it reads back naming that mRID.
  const auto renamed = [](const net::ComponentId& c) {
    return !core::uuid::is_uuid_text(c.local_id());
  };
  for (const auto& g : *n.generators) {
    const auto& t = g.regulating_terminal;
    // True when the terminal names the generator itself, which needs the generator type as well as
    // the same id, since another kind of equipment could carry that id. Such a generator regulates
    // at its own terminal and gets no renaming note, even when its id is not a UUID.
    const bool own = t && g.uid && t->equipment.component_type() == "generator" &&
                     t->equipment.local_id() == *g.uid;
    if (t && !own && renamed(t->equipment))
      r.add(WriterKind::ValueSubstituted, "generator", "regulating_terminal",
            "reads back naming the regulated equipment by its mRID: an id that is not a UUID "
            "is written as a name-based one",
            generator_sample(g));
  }
  // Without detailed connectivity the set is empty, and the loop still runs. The test for a link
  // in the detail comes first and keeps out links the detailed DC model does not write, whose
  // converters are named another way.
  const auto detailed = e.connectivity ? net::detailed_converter_ids(*e.connectivity->detail)
                                       : core::table::TextViewSet{};
  for (const auto& h : *n.hvdc)
    // A link the detailed DC model writes; the others name their own.
    if (net::link_in_detail(h, detailed) &&
        ((h.converter1 && renamed(h.converter1->component)) ||
         (h.converter2 && renamed(h.converter2->component))))
      r.add(WriterKind::ValueSubstituted, "DC line", "converter1, converter2",
            "read back naming the converters by their mRIDs: an id that is not a UUID is "
            "written as a name-based one",
            hvdc_sample(h));
  for (const auto& s : *n.shunts)
    if (!s.section_count)
      r.add(WriterKind::ValueDefaulted, "shunt", "section_count",
            "written as the sections its admittance makes: a CGMES shunt compensator states "
            "them",
            s.uid ? *s.uid : "bus " + std::to_string(s.bus));
}

// Branches and three-winding transformers.
void branch_losses(Emission& e, LossReport& r) {
  const auto& n = e.network.body();
  // Written as a negated equality so that a NaN base counts as a change too. On a 50 MVA base, a
  // resistance of 0.01 at 100 kV is 2 ohm, which reads back as 0.02 on 100 MVA; hence the note
  // goes to every branch of such a case.
  const bool rebased = !(n.base_mva == 100.0);
  for (std::size_t i = 0; i < n.branches->size(); ++i) {
    const auto& b = (*n.branches)[i];
    const std::string id = branch_sample(b);
    // A branch the source held as a power transformer stays one even when its values look like a
    // line's. It is looked up by uid, or by a key from its buses and row index, so the index must
    // be the position in the full branch table.
    const bool source_transformer =
        e.connectivity &&
        is_power_transformer(e, local_text(b.uid, two_bus_key(b.from, b.to, i)));
    const bool line = plain_line(e, b) && !source_transformer;
    if (!(b.angmin == -360.0 && b.angmax == 360.0))
      r.add(WriterKind::FieldDropped, "branch", "angmin, angmax",
            "dropped: a CGMES line or transformer states no angle difference limit, and it "
            "reads back as -360 to 360",
            id);
    if (line && b.tap != 0.0)
      r.add(WriterKind::ValueSubstituted, "branch", "tap",
            "1 written as a line: a CGMES line states no ratio, and it reads back as 0", id);
    if (!line && b.tap == 0.0)
      r.add(WriterKind::ValueSubstituted, "branch", "tap",
            "0 written as a transformer of ratio 1 (its buses differ in base voltage or it is "
            "controlled), and it reads back as 1",
            id);
    // Only what sits on the far end has to move. With separate charging values that is b_to and
    // g_to; with the single b, any nonzero value counts. A source transformer with separate
    // charging is exempt, but one with only the single b is not.
    if (!line && !(source_transformer && b.charging) &&
        (b.charging ? !(b.charging->b_to == 0.0 && b.charging->g_to == 0.0) : !(b.b == 0.0)))
      r.add(WriterKind::ValueCollapsed, "branch", "b_fr, b_to, g_fr, g_to",
            "moved to winding 1: a CGMES two-winding transformer states its magnetizing "
            "admittance on its first end",
            id);
    if (rebased)
      r.add(WriterKind::ValueSubstituted, "branch", "r, x, b, b_fr, b_to, g_fr, g_to",
            "restated per unit on 100 MVA: CGMES states ohm and siemens, which read back on "
            "that base",
            id);
  }
  for (std::size_t i = 0; i < n.transformers_3w->size(); ++i) {
    const auto& t = (*n.transformers_3w)[i];
    // A winding's source limit groups are written as they are; a CGMES
    // reading rates the winding from them.
    const std::string local = t.uid ? *t.uid : "transformer3w-" + std::to_string(i);
    // One winding is enough to set this, and the transformer gets one note however many windings
    // it concerns. A winding counts when all three of its ratings are 0 and the source has limits
    // for it, looked up under both type names with windings numbered from 1.
    bool rated_by_limits = false;
    for (int k = 0; k < 3; ++k) {
      const auto& w = t.windings[k];
      rated_by_limits = rated_by_limits ||
                        (w.rate_a == 0.0 && w.rate_b == 0.0 && w.rate_c == 0.0 &&
                         (has_source_limits(e, "branch", local, k + 1) ||
                          has_source_limits(e, "transformer_3w", local, k + 1)));
    }
    if (rated_by_limits)
      r.add(WriterKind::ValueSubstituted, "3-winding transformer", "winding rate_a, rate_b, rate_c",
            "written as the source's limit groups, from which a CGMES reading rates the "
            "winding at its rated voltage",
            transformer_3w_sample(t));
    if (!(t.z[0].base_mva == 100.0 && t.z[1].base_mva == 100.0 && t.z[2].base_mva == 100.0))
      r.add(WriterKind::FieldDropped, "3-winding transformer", "z",
            "winding-pair MVA base dropped: CGMES states each end's impedance in ohms, and the "
            "pairs read back on 100 MVA",
            transformer_3w_sample(t));
    // A negative result means that no winding alone is out. The note needs the transformer itself
    // to be in service, since the loss is that this flag reads back as false; for one already out
    // of service there is nothing to lose.
    if (t.in_service && psse::winding_out_of_service(t) >= 0)
      r.add(WriterKind::ValueSubstituted, "3-winding transformer", "in_service",
            "one winding alone out of service (PSS/E STAT 2, 3 or 4), written as that winding's "
            "terminal disconnected; `in_service` reads back as false",
            transformer_3w_sample(t));
    if (!(t.star_vm == 1.0 && t.star_va == 0.0))
      r.add(WriterKind::FieldDropped, "3-winding transformer", "star_vm, star_va",
            "dropped: the CGMES documents written here state no star point voltage",
            transformer_3w_sample(t));
  }
}

}  // namespace

// The steps share one report and do not read each other's results, so their order affects only the
// order in which losses are added. The connectivity, the boundary projection and the bus map must
// be filled beforehand, because the steps look things up in them.
void round_trip_losses(Emission& e, LossReport& r) {
  bus_losses(e, r);
  limit_and_switch_losses(e, r);
  equipment_losses(e, r);
  unstated_losses(e, r);
  branch_losses(e, r);
}

}  // namespace kelvane::tx::format::cgmes::write
