/*
 * Finds what a target format cannot carry from a network, words it as notes, and can replace
 * infinite limits by finite ones. The shared pass reads the target's policy row, runs the checks
 * that row switches on and collects the findings in a loss report, which is rendered under the
 * target's family when notes are wanted. The separate note functions return their text, or nothing
 * when there is nothing to say, and leave its placing to the caller. Clamping is the one step that
 * changes the network, so infinite limits have to be counted before it: afterwards the count is
 * zero.
 */
#include "tx/format/notes/writer_notes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "core/memory/prefetch.hpp"
#include "core/num/format.hpp"
#include "core/table/text_hasher.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/network/dc_links.hpp"

namespace kelvane::tx::format {
namespace {

using network::BalancedNetwork;

// Counts the rows whose uid is stated and is not in the generated set, that is, the uids the
// source assigned. The lookups run eight rows behind the hashing, so that memory has time to
// arrive.
template <class T>
std::size_t count_source_uids(const std::vector<T>& table,
                              const network::GeneratedUids& generated) {
  // The hashes of the next few uids are taken and their slots loaded
  // ahead, so the lookups do not wait on memory one after another.
  constexpr std::size_t kAhead = 8;
  // Slot i % 8 holds the hash of row i from its preparation until its lookup, so the ring never
  // needs more than eight places.
  std::uint64_t ring[kAhead] = {};
  const std::size_t rows = table.size();
  auto prepare = [&](std::size_t i) {
    // Records are large: the one whose uid is hashed next is loaded first.
    if (i + kAhead < rows) core::memory::prefetch_read(&table[i + kAhead].uid);
    // A row without a uid leaves an older hash in its slot. The lookup loop tests the uid first
    // and so does not read it.
    if (!table[i].uid) return;
    const std::uint64_t h = network::uid_text_hash(*table[i].uid);
    ring[i % kAhead] = h;
    generated.prefetch(h);
  };
  // With no generated uids, each stated uid comes from the source: a plain count gives the answer
  // without hashing.
  if (generated.empty()) {
    return static_cast<std::size_t>(
        std::count_if(table.begin(), table.end(), [](const T& row) { return row.uid.has_value(); }));
  }
  // Fills the ring before the first lookup; the minimum keeps a table of fewer than eight rows
  // within bounds.
  for (std::size_t i = 0; i < std::min(rows, kAhead); ++i) prepare(i);
  std::size_t n = 0;
  for (std::size_t i = 0; i < rows; ++i) {
    if (table[i].uid && !generated.contains(*table[i].uid, ring[i % kAhead])) ++n;
    // Must follow the lookup of row i, because both rows share a slot: row 8 overwrites slot 0,
    // which row 0 used. In the other order row 0 would be looked up with the hash of row 8.
    if (i + kAhead < rows) prepare(i + kAhead);
  }
  return n;
}

// Sums the table sizes, so a detailed model that is present but empty gives 0 and no note. A table
// added to the model is counted only once it is added here too.
std::size_t detailed_record_count(const network::DetailedConnectivity& d) {
  return d.omitted_fields.size() + d.component_metadata.size() + d.subnetworks.size() +
         d.substations.size() + d.voltage_levels.size() + d.bus_breaker_buses.size() +
         d.calculated_buses.size() + d.connectivity_nodes.size() + d.busbar_sections.size() +
         d.junctions.size() + d.terminals.size() + d.switches.size() +
         d.internal_connections.size() + d.operational_limit_groups.size() + d.tap_changers.size() +
         d.equipment_reactive_limits.size() + d.boundary_lines.size() + d.tie_lines.size() +
         d.dc_converter_units.size() + d.dc_topological_nodes.size() + d.dc_nodes.size() +
         d.dc_grounds.size() + d.dc_busbars.size() + d.dc_lines.size() +
         d.dc_series_devices.size() + d.dc_switches.size() + d.voltage_source_converters.size() +
         d.line_commutated_converters.size();
}

// True for either sign and false for NaN. Callers add the results up, each counting as 0 or 1.
bool is_infinite(double v) {
  return std::isinf(v);
}

double clamp_infinite(double v) {
  // Finite values and NaN pass through unchanged; only infinities are replaced, by the largest
  // finite double of the same sign.
  if (!std::isinf(v)) return v;
  constexpr double kMax = std::numeric_limits<double>::max();
  return v > 0 ? kMax : -kMax;
}

}  // namespace

const WriterFamily& target_family(EmitTargetKind target) {
  return *target_row(target).family;
}

core::diagnostic::Diagnostic WriterNote::to_diagnostic() const {
  return core::diagnostic::Diagnostic::from_entry(entry(), message);
}

// The order of the checks is the order of the notes, so moving a block reorders what the user
// reads. Whole-network findings go in through `add_note` with a count and finished text, while
// findings per element go through `add` with a sample.
LossReport shared_writer_losses(const BalancedNetwork& net, EmitTarget target) {
  const SharedNotePolicy& row = target.row().notes;
  const std::string_view label = target.label();
  LossReport report;

  if (row.relabeled && net->source_format == network::SourceFormat::normalized) {
    std::size_t n = 0;
    for (const network::Branch& b : *net->branches) {
      // The comparisons are exact: a tap of 1.0001 or any phase shift still marks the branch as a
      // transformer, and it is not counted.
      if (b.tap == 1.0 && b.shift == 0.0) ++n;
    }
    if (n > 0) {
      report.add_note(WriterKind::ElementRelabeled, "branch", "tap", n,
                      "normalized network: " + core::num::u64_text(n) +
                          " branch(es) have unit tap and no phase shift, so the line/transformer "
                          "label is not preserved (the power flow is identical)");
    }
  }
  if (row.reference) {
    bool has_reference = false;
    for (const network::Bus& b : *net->buses) {
      if (b.kind == network::BusType::ref) {
        has_reference = true;
        break;
      }
    }
    if (!has_reference) {
      // The count is 0 because the note is about something absent, with no element to count.
      report.add_note(WriterKind::ReferenceMissing, "bus", "kind", 0,
                      "no reference (slack) bus in the source network; power flow tools reject "
                      "such cases; to_normalized synthesizes a slack at the largest pmax in "
                      "service generator bus");
    }
  }
  // A policy frequency of 0 switches the check off. Otherwise the tolerance absorbs rounding:
  // against a target of 50, a network at 60 is noted and one that differs by 1e-10 is not.
  if (row.frequency != 0) {
    const double f = net->base_frequency;
    if (std::fabs(f - row.frequency) > 1e-9) {
      std::string message = "system base frequency " + core::num::plain(f) + " Hz dropped: ";
      // A reason given by the policy replaces the standard wording entirely, including the part
      // that says which frequency is read back.
      if (!row.frequency_reason.empty()) {
        message += row.frequency_reason;
      } else {
        message += std::string(label) + " has no frequency field (reads back as " +
                   std::to_string(row.frequency) + " Hz)";
      }
      report.add_note(WriterKind::FieldDropped, "network", "base_frequency", 1,
                      std::move(message));
    }
  }
  if (row.coordinates) {
    std::size_t located = 0;
    std::size_t routed = 0;
    // Each test adds 0 or 1. With 3 located buses and 2 routed branches the note's count is 5,
    // while its text names the two numbers separately.
    for (const network::Bus& b : *net->buses) located += b.location.has_value();
    for (const network::Branch& b : *net->branches) routed += !b.route.empty();
    if (located > 0 || routed > 0) {
      report.add_note(WriterKind::FieldDropped, "bus, branch", "location, route",
                      located + routed,
                      core::num::u64_text(located) + " bus location(s) and " +
                          core::num::u64_text(routed) + " branch route(s) dropped: " +
                          std::string(label) +
                          " has no coordinate field (emit a .geo.json sidecar to keep them)");
    }
  }
  if (row.unstated) note_unstated_values(net, report);
  if (row.dropped) {
    if (auto message = note_dropped_on_write(net, label)) {
      report.add_note(WriterKind::FieldDropped, "network", "context", 1, std::move(*message));
    }
  }
  // A bus of the DC carrier, which no target here holds as such.
  std::string dc;
  // Runs whatever the policy row says. The text is built at the first such bus and shared by the
  // rest, which differ only in their sample: the bus name, else its number.
  for (const network::Bus& b : *net->buses) {
    if (!network::states_dc_carrier(b.extras)) continue;
    if (dc.empty())
      dc = "DC written as an AC bus: " + std::string(label) +
           " has no DC bus, and the lines between such buses state resistance only";
    report.add(WriterKind::ValueSubstituted, "bus", "carrier", dc,
               b.name ? *b.name : "bus " + core::num::u64_text(b.id));
  }
  return report;
}

// The same findings as `shared_writer_losses`, for a caller that wants finished notes and no
// report.
std::vector<WriterNote> shared_writer_notes(const BalancedNetwork& net, EmitTarget target) {
  std::vector<WriterNote> notes;
  shared_writer_losses(net, target).render(target_family(target.kind), notes);
  return notes;
}

namespace {

// Whether a shunt's section count is one the source left unstated (IIDM's
// equipment level), where the balanced view has no section in service.
bool section_count_unstated(const BalancedNetwork& net, const network::Shunt& s) {
  // Only a document of the equipment level leaves a stated count out.
  const auto& m = net->case_metadata;
  // The uid test is also a guard: the caller dereferences `s.uid` for every shunt that passes
  // here. A shunt without a uid is therefore never reported as unstated.
  return !s.section_count && s.uid && m && m->minimum_validation_level &&
         *m->minimum_validation_level == "EQUIPMENT";
}

}  // namespace

void note_unstated_values(const BalancedNetwork& net, LossReport& report) {
  // Without detailed connectivity nothing is reported, and that includes the shunt check further
  // down, although it reads the case metadata and not the detail.
  if (!net->detailed_connectivity) return;
  using F = network::OmittedFieldName;
  struct Unstated {
    std::string_view type;
    F field;
    std::string_view element, name, what;
  };
  static constexpr std::string_view kZero = "is unstated in the source: written as 0";
  static constexpr std::string_view kOne = "is unstated in the source: written as 1 pu";
  // The first two columns are matched against an omitted field and the last three are the report's
  // wording: an omitted `active_power` of a "storage" becomes field "ps" of a "storage unit". A
  // pair not listed gets no entry. The array size must equal the number of rows, since a larger
  // one would add blank rows.
  static constexpr std::array<Unstated, 10> kUnstated{{
      {"generator", F::active_power, "generator", "pg", kZero},
      {"generator", F::reactive_power, "generator", "qg", kZero},
      {"generator", F::voltage_setpoint, "generator", "vg", kOne},
      {"load", F::active_power, "load", "p", kZero},
      {"load", F::reactive_power, "load", "q", kZero},
      {"storage", F::active_power, "storage unit", "ps", kZero},
      {"storage", F::reactive_power, "storage unit", "qs", kZero},
      {"boundary_line", F::active_power, "boundary line", "p0", kZero},
      {"boundary_line", F::reactive_power, "boundary line", "q0", kZero},
      {"hvdc", F::active_power, "DC line", "pf", kZero},
  }};
  const network::DetailedConnectivity& d = **net->detailed_connectivity;
  // A tap changer of no position: the balanced view's ratio is a step's.
  for (const network::TapChanger& t : d.tap_changers) {
    // Counts tap changers, not transformers: one with two changers that both lack a position is
    // counted twice, with the same sample.
    if (t.tap_position) continue;
    report.add(WriterKind::ValueDefaulted, "transformer", "tap",
               "is unstated in the source (its tap changer states no position): written at the "
               "neutral step, else the lowest",
               t.transformer.local_id());
  }
  for (const network::Shunt& s : *net->shunts)
    if (section_count_unstated(net, s))
      report.add(WriterKind::ValueDefaulted, "shunt", "section_count",
                 "is unstated in the source: written with no section in service", *s.uid);
  for (const network::OmittedField& o : d.omitted_fields) {
    const std::string& type = o.component.component_type();
    for (const Unstated& u : kUnstated) {
      // The cheap enum comparison comes before the text comparison. No type and field pair is
      // listed twice, so the search can stop at its first match.
      if (u.field != o.field || u.type != type) continue;
      report.add(WriterKind::ValueDefaulted, u.element, u.name, u.what, o.component.local_id());
      break;
    }
  }
}

// Gathers one phrase per kind of lost context in `items` and joins them into a single sentence, or
// returns nothing when no phrase was made.
std::optional<std::string> note_dropped_on_write(const BalancedNetwork& net,
                                                 std::string_view label) {
  std::vector<std::string> items;
  if (net->case_metadata) {
    const network::CaseMetadata& m = *net->case_metadata;
    std::vector<std::string_view> fields;
    if (m.case_date) fields.push_back("case_date");
    if (m.forecast_distance) fields.push_back("forecast_distance");
    if (m.source_model_format) fields.push_back("source_model_format");
    if (m.minimum_validation_level) fields.push_back("minimum_validation_level");
    if (!fields.empty()) {
      std::string item = "case metadata fields `";
      // The opening and closing backquotes stand outside the loop and the separator closes one and
      // opens the next, so two fields read `case_date`, `forecast_distance`.
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) item += "`, `";
        item += fields[i];
      }
      item += '`';
      items.push_back(std::move(item));
    }
  }
  if (net->detailed_connectivity) {
    std::size_t n = detailed_record_count(net->detailed_connectivity->get());
    if (n > 0) {
      items.push_back("the `detailed_connectivity` hierarchy and topology (" +
                      core::num::u64_text(n) + " record(s))");
    }
  }
  std::size_t m = 0;
  // When the network says its uids are generated, the tables are skipped and none is counted as
  // lost. Otherwise each table is compared with the set of generated uids.
  if (!net.uids_generated()) {
    const auto& generated = net->generated_uids.get();
    m = count_source_uids(*net->buses, generated) + count_source_uids(*net->loads, generated) +
        count_source_uids(*net->shunts, generated) +
        count_source_uids(*net->static_var_compensators, generated) +
        count_source_uids(*net->branches, generated) +
        count_source_uids(*net->switches, generated) +
        count_source_uids(*net->generators, generated) +
        count_source_uids(*net->storage, generated) + count_source_uids(*net->hvdc, generated) +
        count_source_uids(*net->transformers_3w, generated);
  }
  // Area uids are added without a look at the generated set, and also when the tables above were
  // skipped.
  for (const network::Area& a : *net->areas) m += a.uid.has_value();
  if (m > 0) {
    items.push_back(core::num::u64_text(m) + " source-assigned stable component identity value(s)");
  }
  if (net->geo) items.emplace_back("geographic coordinate reference metadata");
  if (net->solver) items.emplace_back("solver and solution-control metadata");
  if (items.empty()) return std::nullopt;
  std::string message(label);
  message += " has no complete source-neutral grid exchange context; dropped ";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) message += ", ";
    message += items[i];
  }
  return message;
}

// Has three outcomes: nothing when there are no areas or they state only numbers, a plain count
// when the format writes no bus area number either, and otherwise a list of the attributes that
// are lost.
std::optional<std::string> note_area_records_dropped(const BalancedNetwork& net,
                                                     std::string_view label, bool writes_bus_area) {
  const auto& areas = *net->areas;
  const std::size_t n = areas.size();
  if (n == 0) return std::nullopt;
  if (!writes_bus_area) {
    return core::num::u64_text(n) + (n == 1 ? " area record" : " area records") +
           " dropped: " + std::string(label) +
           " writes neither an area table nor a bus area number";
  }
  // Attribute names in ascending byte order.
  enum Attr { kClassification, kTolerance, kName, kInterchange, kIdentity, kSwing, kAttrCount };
  // Indexed by `Attr`, so the two lists must keep the same order; that order is also the one in
  // which the message lists the attributes.
  constexpr std::array<std::string_view, kAttrCount> kAttrNames{"classification",
                                                                "interchange tolerance",
                                                                "name",
                                                                "scheduled net interchange",
                                                                "source identity",
                                                                "swing bus"};
  // `stated` gathers the attributes over all areas, while `k` counts the areas that state at least
  // one of them.
  std::array<bool, kAttrCount> stated{};
  std::size_t k = 0;
  for (const network::Area& a : areas) {
    std::array<bool, kAttrCount> s{};
    s[kSwing] = a.slack_bus.has_value();
    s[kInterchange] = a.net_interchange != 0.0;
    s[kTolerance] = a.tolerance != 0.0;
    s[kName] = a.name.has_value();
    s[kIdentity] = a.uid.has_value();
    s[kClassification] = a.area_type.has_value();
    bool any = false;
    for (std::size_t i = 0; i < kAttrCount; ++i) {
      stated[i] = stated[i] || s[i];
      any = any || s[i];
    }
    k += any;
  }
  // Areas that state only their number are left to the area entries of `report_unkept_values`.
  if (k == 0) return std::nullopt;
  // With three areas, one stating a name and another a name and a swing bus, the text begins "2 of
  // 3 area records state name, swing bus". A single area needs no numbers, since it must be the
  // one that states something.
  std::string message =
      n == 1 ? std::string("the area record states ")
             : core::num::u64_text(k) + " of " + core::num::u64_text(n) + " area records state ";
  bool first = true;
  for (std::size_t i = 0; i < kAttrCount; ++i) {
    if (!stated[i]) continue;
    if (!first) message += ", ";
    first = false;
    message += kAttrNames[i];
  }
  message += ": ";
  message += label;
  message += " bus rows carry the area number, but ";
  message += label;
  message += " has no record for the area's attributes";
  return message;
}

// Gives one note per dropped rating set, not per branch: a branch with two extra sets yields two
// notes.
std::vector<std::string> note_rating_sets_dropped(const std::vector<network::Branch>& branches,
                                                  std::string_view label) {
  std::vector<std::string> notes;
  for (std::size_t p = 0; p < branches.size(); ++p) {
    const network::Branch& b = branches[p];
    for (const network::BranchRatingSet& set : b.rating_sets) {
      // The branch number is its position counted from 1, so the first row reads "branch 1"; it
      // tells parallel branches between the same buses apart.
      std::string m = "branch " + core::num::u64_text(p + 1) + " (" + core::num::u64_text(b.from) +
                      " to " + core::num::u64_text(b.to) + ") rating set " + set.name + "=" +
                      core::num::plain(set.rate_mva) + " MVA dropped: " + std::string(label) +
                      " has no field for branch rating sets beyond rate_a, rate_b, and rate_c";
      notes.push_back(std::move(m));
    }
  }
  return notes;
}

// Collects the buses without a usable base voltage, which means zero, negative, NaN or infinite.
std::optional<SampleNames> join_sample_names(const std::vector<network::Bus>& buses) {
  SampleNames out;
  for (const network::Bus& b : buses) {
    if (std::isfinite(b.base_kv) && b.base_kv > 0) continue;
    ++out.count;
    // The count goes on past five but the sample does not: seven such buses give five numbers
    // followed by ", ..." and a count of 7.
    if (out.count <= 5) {
      if (out.count > 1) out.sample += ", ";
      out.sample += core::num::u64_text(b.id);
    }
  }
  if (out.count == 0) return std::nullopt;
  if (out.count > 5) out.sample += ", ...";
  return out;
}

std::size_t count_infinite_limits(const BalancedNetwork& net) {
  std::size_t n = 0;
  // Counts limits and not units, so a generator unbounded on both sides adds 2.
  for (const network::Generator& g : *net->generators)
    n += is_infinite(g.qmax) + is_infinite(g.qmin);
  for (const network::Storage& s : *net->storage) n += is_infinite(s.qmin) + is_infinite(s.qmax);
  // A link the detailed DC model states is written from the detail.
  const auto detailed = net->detailed_connectivity
                            ? network::detailed_converter_ids(**net->detailed_connectivity)
                            : core::table::TextViewSet{};
  for (const network::Hvdc& h : *net->hvdc) {
    if (network::link_in_detail(h, detailed)) continue;
    n += is_infinite(h.qminf) + is_infinite(h.qmaxf) + is_infinite(h.qmint) + is_infinite(h.qmaxt);
  }
  return n;
}

// Each table is first scanned through read access, and write access is requested only if an
// infinite limit was found, so a table with nothing to clamp is never opened for writing.
void clamp_infinite_limits(BalancedNetwork& net) {
  bool gens = false;
  for (const network::Generator& g : *net->generators)
    gens = gens || is_infinite(g.qmax) || is_infinite(g.qmin);
  if (gens) {
    for (network::Generator& g : net.generators_mut()) {
      g.qmax = clamp_infinite(g.qmax);
      g.qmin = clamp_infinite(g.qmin);
    }
  }
  bool stor = false;
  for (const network::Storage& s : *net->storage)
    stor = stor || is_infinite(s.qmin) || is_infinite(s.qmax);
  if (stor) {
    for (network::Storage& s : net.storage_mut()) {
      s.qmin = clamp_infinite(s.qmin);
      s.qmax = clamp_infinite(s.qmax);
    }
  }
  bool hvdc = false;
  for (const network::Hvdc& h : *net->hvdc) {
    hvdc = hvdc || is_infinite(h.qminf) || is_infinite(h.qmaxf) || is_infinite(h.qmint) ||
           is_infinite(h.qmaxt);
  }
  if (hvdc) {
    for (network::Hvdc& h : net.make_mut().hvdc.mut()) {
      h.qminf = clamp_infinite(h.qminf);
      h.qmaxf = clamp_infinite(h.qmaxf);
      h.qmint = clamp_infinite(h.qmint);
      h.qmaxt = clamp_infinite(h.qmaxt);
    }
  }
}

// Names the extra fields that the writer does not put back. `replayed` lists the keys it does
// handle; these are left out, and an element that has no others is not counted.
std::optional<std::string> note_extras_not_replayed(const network::BalancedNetwork& net,
                                                    std::span<const std::string_view> replayed,
                                                    std::string_view record) {
  // The ordered set merges equal keys from different elements and makes the sample the same
  // whatever the order of the rows.
  std::set<std::string, std::less<>> keys;
  std::uint64_t holders = 0;
  auto walk = [&](const network::Extras& extras) {
    bool here = false;
    for (const auto& [k, v] : extras) {
      if (std::find(replayed.begin(), replayed.end(), k) != replayed.end()) continue;
      keys.insert(k);
      here = true;
    }
    // An element adds 1 however many such fields it has, so this number and the number of distinct
    // keys are independent.
    holders += here;
  };
  for (const auto& x : *net->buses) walk(x.extras);
  for (const auto& x : *net->branches) walk(x.extras);
  for (const auto& x : *net->loads) walk(x.extras);
  for (const auto& x : *net->shunts) walk(x.extras);
  for (const auto& x : *net->switches) walk(x.extras);
  for (const auto& x : *net->storage) walk(x.extras);
  for (const auto& x : *net->hvdc) walk(x.extras);
  for (const auto& x : *net->transformers_3w) walk(x.extras);
  if (holders == 0) return std::nullopt;
  std::string sample;
  std::size_t shown = 0;
  // Shows the first six keys in sorted order; with eight distinct keys the text goes on with " and
  // 2 more". The early return above guarantees at least one key here.
  for (const auto& k : keys) {
    if (shown == 6) break;
    if (shown) sample += "`, `";
    sample += k;
    ++shown;
  }
  std::string more =
      keys.size() > 6 ? " and " + core::num::u64_text(keys.size() - 6) + " more" : "";
  return core::num::u64_text(holders) + " element(s) state field(s) `" + sample + "`" + more +
         " that no " + std::string(record) + " record holds; dropped";
}

}  // namespace kelvane::tx::format
