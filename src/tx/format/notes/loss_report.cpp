/*
 * Turns counted losses into writer notes or diagnostics, and counts the losses that several
 * writers have in common. A report function tests the rows it is given and adds, for a row that
 * loses something, an entry text built from the format label or the replacement wording, plus a
 * sample that identifies the row. Since that text does not change from row to row, rows that lose
 * the same thing can share one entry. Writers fill the report during their passes and render it
 * afterwards; rendering leaves the report unchanged and appends to the output, so notes already
 * there stay in front.
 */
#include "tx/format/notes/loss_report.hpp"

#include <cmath>
#include <utility>

#include "core/num/format.hpp"

namespace kelvane::tx::format {

// Each note holds the address of `family`, not a copy, so the family must outlive the notes.
// Rendering one report twice into the same vector repeats its notes.
void LossReport::render(const WriterFamily& family, std::vector<WriterNote>& out) const {
  for (const LossEntry& e : entries()) out.push_back(WriterNote{&family, e.code, message(e)});
}

// An entry that brings its own registry entry is rendered under that one, because its code is then
// only the FieldDropped filler that `NotePlace` puts in. Other entries look their code up in the
// family.
void LossReport::render(const WriterFamily& family,
                        std::vector<core::diagnostic::Diagnostic>& out) const {
  for (const LossEntry& e : entries())
    out.push_back(core::diagnostic::Diagnostic::from_entry(
        e.registered ? *e.registered : family[e.code], message(e)));
}

// A generator without a uid at bus 7 gives "bus 7", so two such units at one bus have the same
// sample.
std::string generator_sample(const network::Generator& g) {
  return g.uid ? *g.uid : "bus " + core::num::u64_text(g.bus);
}

// Without a uid, a branch from bus 3 to bus 12 gives "3-12", in the stored direction; parallel
// branches are not told apart.
std::string branch_sample(const network::Branch& b) {
  return b.uid ? *b.uid : core::num::u64_text(b.from) + "-" + core::num::u64_text(b.to);
}

// Needs three windings and takes their buses in stored order: buses 4, 5 and 9 give "4-5-9".
std::string transformer_3w_sample(const network::Transformer3W& t) {
  if (t.uid) return *t.uid;
  return core::num::u64_text(t.windings[0].bus) + "-" + core::num::u64_text(t.windings[1].bus) +
         "-" + core::num::u64_text(t.windings[2].bus);
}

// Has the same form as a branch sample; the entry's element, "DC line", is what distinguishes
// them.
std::string hvdc_sample(const network::Hvdc& h) {
  return h.uid ? *h.uid : core::num::u64_text(h.from) + "-" + core::num::u64_text(h.to);
}

void report_emergency_bands(const network::BalancedNetwork& net, std::string_view label,
                            LossReport& report) {
  std::string what;
  // One stated side is enough: a bus with only `evhi` is counted under the same "evhi, evlo" entry
  // as a bus with both.
  for (const auto& b : net.body().buses.get()) {
    if (!b.evhi && !b.evlo) continue;
    // An empty string means the text is not built yet. It is built at the first bus with a band
    // and reused for the later ones, so a network without such bands builds none.
    if (what.empty())
      what = "emergency voltage limits dropped: " + std::string(label) +
             " states one voltage band (vmax, vmin) per bus";
    report.add(WriterKind::FieldDropped, "bus", "evhi, evlo", what,
               "bus " + core::num::u64_text(b.id));
  }
}

void report_zero_tap(const network::Branch& b, std::string_view label, LossReport& report) {
  // Both halves are needed. Tap 0 with shift 30 is reported, but tap 0 with shift 0 is no phase
  // shifter, and tap 1.02 with shift 30 already states its ratio. The comparison is exact because
  // 0 is a marker here: a tap of 0.001 would be a ratio of its own.
  if (!(b.tap == 0.0 && b.shift != 0.0)) return;
  report.add(WriterKind::ValueSubstituted, "branch", "tap",
             "0 written as 1: " + std::string(label) +
                 " states a phase shifter's ratio, and a tap of 0 means a ratio of 1",
             branch_sample(b));
}

namespace {

// One loop serves the three element kinds: the table pairs a reported field name with a pointer to
// the member, and N is deduced from the table, so adding a row is enough to have a further field
// checked.
template <class Row, std::size_t N>
void report_non_finite_fields(const Row& row,
                              const std::pair<std::string_view, double Row::*> (&fields)[N],
                              std::string_view element, std::string_view written,
                              std::string (*sample)(const Row&), LossReport& report) {
  // `isfinite` rejects NaN and both infinities alike. The sample is built only for a value that
  // fails, and a row with two bad fields adds to two entries.
  for (const auto& [name, member] : fields)
    if (!std::isfinite(row.*member))
      report.add(WriterKind::NotANumber, element, name,
                 "not finite, written as " + std::string(written), sample(row));
}

// Kept local to the storage check, in the form of `generator_sample`: the uid, else "bus 7" for a
// unit at bus 7.
std::string storage_loss_sample(const network::Storage& s) {
  return s.uid ? *s.uid : "bus " + core::num::u64_text(s.bus);
}

using network::Generator, network::Storage, network::Hvdc;
// The name is what the report shows and the pointer is what is tested, so the two halves of a pair
// must stay matched; a mismatch compiles and blames the wrong field.
constexpr std::pair<std::string_view, double Generator::*> kNonFiniteGenerator[] = {
    {"pg", &Generator::pg},     {"qg", &Generator::qg},     {"pmax", &Generator::pmax},
    {"pmin", &Generator::pmin}, {"qmax", &Generator::qmax}, {"qmin", &Generator::qmin},
    {"mbase", &Generator::mbase}};
constexpr std::pair<std::string_view, double Storage::*> kNonFiniteStorage[] = {
    {"ps", &Storage::ps},
    {"qs", &Storage::qs},
    {"energy", &Storage::energy},
    {"energy_rating", &Storage::energy_rating},
    {"charge_rating", &Storage::charge_rating},
    {"discharge_rating", &Storage::discharge_rating},
    {"thermal_rating", &Storage::thermal_rating},
    {"qmin", &Storage::qmin},
    {"qmax", &Storage::qmax}};
constexpr std::pair<std::string_view, double Hvdc::*> kNonFiniteHvdc[] = {
    {"pf", &Hvdc::pf},       {"pt", &Hvdc::pt},       {"qf", &Hvdc::qf},
    {"qt", &Hvdc::qt},       {"vf", &Hvdc::vf},       {"vt", &Hvdc::vt},
    {"pmin", &Hvdc::pmin},   {"pmax", &Hvdc::pmax},   {"qminf", &Hvdc::qminf},
    {"qmaxf", &Hvdc::qmaxf}, {"qmint", &Hvdc::qmint}, {"qmaxt", &Hvdc::qmaxt},
    {"loss0", &Hvdc::loss0}, {"loss1", &Hvdc::loss1}};

}  // namespace

// The overloads differ only in the table, the element text and the sample function they hand on;
// overload resolution on the row type picks them.
void report_non_finite(const network::Generator& g, std::string_view written,
                       LossReport& report) {
  report_non_finite_fields(g, kNonFiniteGenerator, "generator", written, &generator_sample,
                           report);
}

void report_non_finite(const network::Storage& s, std::string_view written, LossReport& report) {
  report_non_finite_fields(s, kNonFiniteStorage, "storage unit", written, &storage_loss_sample,
                           report);
}

void report_non_finite(const network::Hvdc& h, std::string_view written, LossReport& report) {
  report_non_finite_fields(h, kNonFiniteHvdc, "DC line", written, &hvdc_sample, report);
}

void report_unkept_values(const network::BalancedNetwork& net, const KeptValues& kept,
                          std::string_view label, LossReport& report) {
  // The generators are walked once per flag rather than once for everything, which keeps the
  // entries in the order of the `KeptValues` fields instead of mixing them row by row.
  const network::NetworkBody& nb = net.body();
  const std::string in = std::string(": ") + std::string(label);
  const auto& gens = nb.generators.get();
  if (!kept.energy_source)
    for (const auto& g : gens)
      if (g.energy_source != network::EnergySource::other)
        report.add(WriterKind::FieldDropped, "generator", "energy_source",
                   "dropped" + in + " states no fuel or energy source", generator_sample(g));
  if (!kept.voltage_regulation_off)
    for (const auto& g : gens)
      if (!g.voltage_regulation_on)
        report.add(WriterKind::FieldDropped, "generator", "voltage_regulation_on",
                   "false dropped" + in + " reads every generator back as regulating voltage",
                   generator_sample(g));
  // A regulated bus equal to the generator's own bus loses nothing, since the format's reading
  // gives the same bus back. For a generator at bus 7, a regulated bus of 9 is reported and one of
  // 7 is not.
  if (!kept.regulated_bus)
    for (const auto& g : gens)
      if (g.regulated_bus && *g.regulated_bus != g.bus)
        report.add(WriterKind::FieldDropped, "generator", "regulated_bus",
                   "dropped" + in + " holds the voltage set point at the generator's own bus",
                   generator_sample(g));
  if (!kept.regulating_terminal)
    for (const auto& g : gens)
      if (g.regulating_terminal)
        report.add(WriterKind::FieldDropped, "generator", "regulating_terminal",
                   "dropped" + in + " names no regulated terminal", generator_sample(g));
  if (!kept.active_power_control)
    for (const auto& g : gens)
      if (g.active_power_control)
        report.add(WriterKind::FieldDropped, "generator", "active_power_control",
                   "dropped" + in + " states no droop or participation factor",
                   generator_sample(g));
  if (!kept.branch_control) {
    const auto& branches = nb.branches.get();
    auto add = [&](const network::Branch& b) {
      report.add(WriterKind::FieldDropped, "branch", "control",
                 "dropped" + in + " states a fixed tap and shift and no regulating control",
                 branch_sample(b));
    };
    // The given positions are used unchecked and without testing `control` again, so they must
    // come from this same branch table in its present order. A null pointer means no list, and the
    // table is scanned; an empty list means no branch has a control.
    if (kept.controlled_branches)
      for (std::size_t k : *kept.controlled_branches) add(branches[k]);
    else
      for (const auto& b : branches)
        if (b.control) add(b);
  }
  if (!kept.shunt_sections)
    for (const auto& s : nb.shunts.get())
      if (s.section_count || s.control)
        report.add(WriterKind::FieldDropped, "shunt", "section_count",
                   "and switching control dropped" + in + " states the shunt's present admittance only",
                   "bus " + core::num::u64_text(s.bus));
  // The condition is the reverse of the other checks: an area is counted here only when it states
  // nothing but its number. Areas with a further attribute are worded by
  // `note_area_records_dropped`, so no area appears in both.
  if (!kept.areas)
    for (const auto& a : nb.areas.get())
      if (!a.slack_bus && a.net_interchange == 0.0 && a.tolerance == 0.0 && !a.name && !a.uid &&
          !a.area_type)
        report.add(WriterKind::RecordDropped, "area", "number",
                 "record dropped" + in + " has no area table (bus area numbers are kept)",
                 core::num::u64_text(a.number));
  if (!kept.switches)
    for (const auto& s : nb.switches.get())
      report.add(WriterKind::RecordDropped, "switch", "record",
                 "dropped" + in + " has no switch record",
                 core::num::u64_text(s.from) + "-" + core::num::u64_text(s.to));
  if (!kept.transformers_3w)
    for (const auto& t : nb.transformers_3w.get())
      report.add(WriterKind::RecordDropped, "3-winding transformer", "record",
                 "dropped" + in + " has no 3-winding transformer record",
                 transformer_3w_sample(t));
  if (!kept.static_var_compensators)
    for (const auto& s : nb.static_var_compensators.get())
      report.add(WriterKind::RecordDropped, "static var compensator", "record",
                 "dropped" + in + " has no static var compensator record",
                 s.uid ? *s.uid : "bus " + core::num::u64_text(s.bus));
  if (!kept.hvdc_detail)
    for (const auto& h : nb.hvdc.get()) {
      // Both stations must be present and voltage-source for the `vsc_links` exemption. A line
      // with one such station and one of another kind goes on to the field test below.
      const bool vsc = h.converter1 && h.converter2 &&
                       h.converter1->kind == network::HvdcConverterKind::vsc &&
                       h.converter2->kind == network::HvdcConverterKind::vsc;
      if (kept.vsc_links && vsc) continue;
      // However many of these details a line states, it counts once, under one entry that names
      // the six fields together.
      if (h.resistance_ohm || h.nominal_voltage_kv || h.converters_mode || h.converter1 ||
          h.converter2 || h.converter_kind)
        report.add(WriterKind::FieldDropped, "DC line",
                   "resistance_ohm, nominal_voltage_kv, converters_mode, converter1, converter2, "
                   "converter_kind",
                   "dropped" + in + " states a DC line by its end powers, set points and losses",
                   hvdc_sample(h));
    }
}

}  // namespace kelvane::tx::format
