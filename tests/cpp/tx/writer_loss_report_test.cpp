// The loss report that writers render after their fixed notes, and the
// losses it names for the PSLF, Vexil, PowerModels, EGRET and PowerWorld
// writers.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "tx/format/egret/writer.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/format/powermodels/writer.hpp"
#include "tx/format/powerworld/auxiliary.hpp"
#include "tx/format/pslf/epc.hpp"
#include "tx/format/pslf/writer.hpp"
#include "tx/format/vexil/writer.hpp"
#include "written_notes.hpp"

namespace fmt = kelvane::tx::format;
namespace net = kelvane::tx::network;
namespace diag = kelvane::core::diagnostic;

namespace {

// The notes of the report `write` filled, under `family`.
template <class Write>
std::vector<diag::Diagnostic> notes_of(const diag::WriterFamily& family, Write&& write) {
  // The lambdas passed as `write` take their argument as `auto&` and hand it on as the writer's
  // second argument, so nothing here spells out the report type. Only the `notes` member is kept;
  // the tests that use this helper look at the report and not at the written document.
  return kelvane::testing::noted(family, write).notes;
}
// This and the three helpers below differ only in the family and the writer they pair. The family
// has to match the writer, because the tests select by the full code, such as
// EMIT.PSLF.FIELD_DROPPED.
std::vector<diag::Diagnostic> pslf_notes(const net::BalancedNetwork& n) {
  return notes_of(diag::codes::EMIT_PSLF_FAMILY,
                  [&](auto& r) { return fmt::pslf::write_epc(n, r); });
}
std::vector<diag::Diagnostic> vexil_notes(const net::BalancedNetwork& n) {
  return notes_of(diag::codes::EMIT_VEXIL_FAMILY,
                  [&](auto& r) { return fmt::vexil::write_json(n, r); });
}
std::vector<diag::Diagnostic> egret_notes(const net::BalancedNetwork& n) {
  return notes_of(diag::codes::EMIT_EGRET_FAMILY,
                  [&](auto& r) { return fmt::egret::write_json(n, r); });
}
std::vector<diag::Diagnostic> powerworld_notes(const net::BalancedNetwork& n) {
  return notes_of(diag::codes::EMIT_POWERWORLD_FAMILY,
                  [&](auto& r) { return fmt::powerworld::aux::write_aux(n, r); });
}

// Keeps the messages whose code matches exactly, in the order of `ds`. A loss reported under
// another kind, say VALUE_SUBSTITUTED instead of FIELD_DROPPED, is therefore not found even if its
// text is the same.
std::vector<std::string> messages(const std::vector<diag::Diagnostic>& ds, std::string_view code) {
  std::vector<std::string> out;
  for (const auto& d : ds)
    if (d.code() == code) out.push_back(d.message());
  return out;
}

// True when a single diagnostic has both the code and the text. The text is matched as a
// substring, so callers may give just the start of a message and leave out the explanation and the
// ids that follow.
bool has(const std::vector<diag::Diagnostic>& ds, std::string_view code, std::string_view text) {
  for (const auto& m : messages(ds, code))
    if (m.find(text) != std::string::npos) return true;
  return false;
}

// Buses 1 (the reference), 2 and 3 of one voltage.
net::Table<net::Bus> three_buses(double base_kv) {
  std::vector<net::Bus> buses(3);
  for (std::size_t i = 0; i < buses.size(); ++i) {
    // Ids start at 1 while indices start at 0, so the bus at index 0 is bus 1. The `from`, `to`
    // and `bus` fields set in the two networks below refer to these ids.
    buses[i].id = i + 1;
    buses[i].base_kv = base_kv;
  }
  buses[0].kind = net::BusType::ref;
  return net::Table<net::Bus>(std::move(buses));
}

// Two buses joined by a line with angle limits, a generator that does not
// regulate and names a remote bus, a wind unit, a transformer control on a
// second branch, a switched shunt, a bare area record and a 3-winding
// transformer with magnetising admittance and a star voltage.
net::BalancedNetwork rich_network() {
  net::NetworkBody body;
  body.buses = three_buses(110);
  net::Branch line, xf;
  line.from = 1;
  line.to = 2;
  // `xf` gets no angle limits, which is why the PSLF report is expected to count 1 branch for
  // `angmin, angmax` and not 2.
  line.x = 0.1;
  line.angmin = -30;
  line.angmax = 30;
  xf.from = 2;
  xf.to = 3;
  xf.x = 0.1;
  xf.tap = 1.0;
  // A default-constructed control is enough: its presence on this one branch is what the Vexil and
  // PowerWorld reports count as 1 dropped `control`.
  xf.control = net::TransformerControl{};
  // The braces copy `line` and `xf`, so every field must be set before this point; a later change
  // to the locals would not reach the network. The same holds for the other tables.
  body.branches = net::Table<net::Branch>({line, xf});
  net::Generator g1, g2;
  g1.bus = 1;
  g2.bus = 2;
  g2.voltage_regulation_on = false;
  // Bus 3 is not the generator's own bus 2, so the reference is truly remote and a format without
  // a place for it loses something.
  g2.regulated_bus = 3;
  g2.energy_source = net::EnergySource::wind;
  // The explicit uid is the id the PowerModels message is expected to name, as in `(first: W2)`.
  // `T3` below serves the same purpose for the 3-winding transformer.
  g2.uid = "W2";
  body.generators = net::Table<net::Generator>({g1, g2});
  net::Shunt sh;
  sh.bus = 3;
  sh.b = 5;
  sh.section_count = 2;
  body.shunts = net::Table<net::Shunt>({sh});
  net::Area a;
  a.number = 7;
  body.areas = net::Table<net::Area>({a});
  net::Transformer3W t;
  t.windings[0].bus = 1;
  t.windings[1].bus = 2;
  t.windings[2].bus = 3;
  // The comma joins both assignments into one loop body, so each of the impedances gets the
  // reactance and the base.
  for (auto& z : t.z) z.x = 0.1, z.base_mva = 100;
  // Only one field of the pair is set, yet the PSLF entry is expected to name `mag_g, mag_b`
  // together. The same goes for `star_vm` and `star_va`.
  t.mag_b = 0.01;
  t.star_vm = 1.02;
  t.uid = "T3";
  body.transformers_3w = net::Table<net::Transformer3W>({t});
  return net::BalancedNetwork(std::move(body));
}

// Values that some formats write only in another form: a phase shifter
// with a tap of 0, a generator with an infinite active power limit and no
// voltage set point, a DC line with losses, reactive limits and terminal
// voltages, a storage unit with converter impedance and a thermal rating of
// its own, and a 3-winding transformer whose impedances are on two bases.
net::BalancedNetwork restated_network() {
  net::NetworkBody body;
  body.buses = three_buses(220);
  net::Branch shifter;
  shifter.from = 1;
  shifter.to = 2;
  shifter.x = 0.05;
  // A tap of 0 stands for a ratio of 1, and the writers checked below are expected to report that
  // they write it as 1.
  shifter.tap = 0.0;
  shifter.shift = 5.0;
  shifter.uid = "PS";
  body.branches = net::Table<net::Branch>({shifter});
  net::Generator g;
  g.bus = 2;
  g.pmax = std::numeric_limits<double>::infinity();
  g.vg = 0.0;
  g.uid = "G";
  body.generators = net::Table<net::Generator>({g});
  net::Hvdc h;
  h.from = 1;
  h.to = 3;
  h.pf = 10;
  // The ends differ by 10 - 9.5 = 0.5, which agrees with the constant loss `loss0` set below.
  h.pt = 9.5;
  h.pmax = 100;
  h.pmin = -100;
  h.loss0 = 0.5;
  h.qminf = h.qmint = -50;
  // This is the one infinite reactive limit of the line. EGRET is expected to name `qmaxf` alone
  // as not finite, while PSLF drops all four limits as one entry.
  h.qmaxf = std::numeric_limits<double>::infinity();
  h.qmaxt = 50;
  h.vf = 1.02;
  h.uid = "DC";
  body.hvdc = net::Table<net::Hvdc>({h});
  net::Storage st;
  st.bus = 3;
  st.charge_rating = st.discharge_rating = 40;
  // The value differs from the charge and discharge rating of 40, so it cannot be recovered from
  // them once a format drops it.
  st.thermal_rating = 60;
  st.r = 0.1;
  st.uid = "S";
  body.storage = net::Table<net::Storage>({st});
  net::Transformer3W t;
  t.windings[0].bus = 1;
  t.windings[1].bus = 2;
  t.windings[2].bus = 3;
  // The order is r, x, base MVA. The first impedance is on 350 MVA and the other two on 50 MVA, so
  // a format with one base for all three must rescale two of them.
  t.z[0] = {0.001, 0.06, 350};
  t.z[1] = {0.003, 0.14, 50};
  t.z[2] = {0.004, 0.2, 50};
  t.uid = "T3";
  body.transformers_3w = net::Table<net::Transformer3W>({t});
  return net::BalancedNetwork(std::move(body));
}

}  // namespace

// Repeated losses with the same key collapse into one entry that keeps the full count but only the
// first few ids, and rendering then turns each entry into one note.
TEST(LossReport, EntriesCountAndNameTheFirstIds) {
  fmt::LossReport report;
  for (int i = 1; i <= 7; ++i)
    report.add(fmt::WriterKind::FieldDropped, "generator", "regulated_bus", "dropped: no place",
               "G" + std::to_string(i));
  report.add(fmt::WriterKind::RecordDropped, "switch", "record", "dropped: none", "1-2");
  // This comes after an unrelated entry, so `G8` must be matched to the generator entry by its key
  // and not merely to the latest entry.
  report.add(fmt::WriterKind::FieldDropped, "generator", "regulated_bus", "dropped: no place",
             "G8");
  ASSERT_EQ(report.entries().size(), 2u);
  // All eight generators are counted, though the samples stop at `kSamples`. The message below
  // shows five ids, and its `...` marks that there are more.
  EXPECT_EQ(report.entries()[0].count, 8u);
  EXPECT_EQ(report.entries()[0].samples.size(), fmt::LossReport::kSamples);
  std::vector<fmt::WriterNote> notes;
  report.render(diag::codes::EMIT_MATPOWER_FAMILY, notes);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].message,
            "8 generator(s): `regulated_bus` dropped: no place (first: G1, G2, G3, G4, G5, ...)");
  EXPECT_EQ(notes[1].message, "1 switch(es): `record` dropped: none (first: 1-2)");
  // The full code is made of the family given to `render` and the entry's kind.
  EXPECT_EQ(notes[1].to_diagnostic().code(), "EMIT.MATPOWER.RECORD_DROPPED");
}

TEST(LossReport, OneEntryPerKeyPastTheFirstFewWithFixedNotesAndMergedEntries) {
  constexpr auto kDropped = fmt::WriterKind::FieldDropped;
  fmt::LossReport r;
  // The fixed note shares kind, record and field with the first key added below, yet it must stay
  // a separate entry and keep its own text.
  r.add_note(kDropped, "bus", "f0", 2, "2 buses: fixed text");
  // The second round must find all twelve entries of the first, so each ends with a count of 2 and
  // the ids b0 and b1.
  for (int round = 0; round < 2; ++round)
    for (int k = 0; k < 12; ++k)
      r.add(kDropped, "bus", "f" + std::to_string(k), "is dropped",
            "b" + std::to_string(round));
  // The same key under another code is another entry.
  r.add(fmt::WriterKind::ValueDefaulted, "bus", "f3", "is dropped", "b9");
  // One fixed note, twelve keys and the ValueDefaulted entry make 1 + 12 + 1 = 14. With the note
  // at index 0, `f3` is at 4, `f11` at 12 and the last entry at 13.
  ASSERT_EQ(r.entries().size(), 14u);
  EXPECT_EQ(fmt::LossReport::message(r.entries()[0]), "2 buses: fixed text");
  EXPECT_EQ(fmt::LossReport::message(r.entries()[4]),
            "2 bus(es): `f3` is dropped (first: b0, b1)");
  EXPECT_EQ(r.entries()[13].code, fmt::WriterKind::ValueDefaulted);

  // Merged: a known key takes ids up to the sample count, a new one keeps
  // its own, a fixed note stays apart.
  fmt::LossReport later;
  // This form adds a count and a list of ids at once. After the merge `f11` has 2 + 6 = 8 losses,
  // and its five samples are b0 and b1 followed by c0 to c2.
  later.add(kDropped, "bus", "f11", "is dropped", 6,
            {"c0", "c1", "c2", "c3", "c4", "c5"});
  later.add(kDropped, "branch", "tap", "is written as 1", 2, {"1-2", "2-3"});
  later.add_note(kDropped, "bus", "f0", 1, "1 bus: fixed text");
  r.append(later);
  // `f11` joins its existing entry, so only the tap entry and the fixed note are new: 14 + 2 = 16,
  // at indices 14 and 15.
  ASSERT_EQ(r.entries().size(), 16u);
  EXPECT_EQ(fmt::LossReport::message(r.entries()[12]),
            "8 bus(es): `f11` is dropped (first: b0, b1, c0, c1, c2, ...)");
  EXPECT_EQ(fmt::LossReport::message(r.entries()[14]),
            "2 branch(es): `tap` is written as 1 (first: 1-2, 2-3)");
  EXPECT_EQ(r.entries()[15].text, "1 bus: fixed text");
  // A single add after the merge must find the entry that came in through `append`, raising its
  // count from 2 to 3 instead of opening a new one.
  r.add(kDropped, "branch", "tap", "is written as 1", "3-4");
  EXPECT_EQ(r.entries()[14].count, 3u);
}

// A writer's notes made after its passes read before the losses the passes
// counted; counters and the index still find their entries after the notes
// moved them, and a note under another family's entry keeps that entry.
TEST(LossReport, NotesPutAtTheWritersPlaceComeBeforeItsLosses) {
  constexpr auto kDropped = fmt::WriterKind::FieldDropped;
  fmt::LossReport r;
  r.add_note(kDropped, "network", "name", 1, "a note before the write");
  // The place is taken here, after the first note and before any loss. Notes made through it later
  // go in at this point, in the order they are made.
  fmt::NotePlace notes(r);
  // The counter is used once before and once after the notes are inserted, so it must still reach
  // its entry when that has moved from index 1 to 3.
  fmt::LossCounter tap(fmt::WriterKind::ValueSubstituted, "branch", "tap", "is written as 1");
  tap.add(r, [] { return std::string("1-2"); });
  for (int k = 0; k < 10; ++k) r.add(kDropped, "bus", "f" + std::to_string(k), "is dropped", "b0");
  notes(fmt::WriterKind::RecordDropped, "first note");
  // A complete code can be given instead of a kind. It keeps its READ prefix although the report
  // is rendered under an EMIT family.
  notes(diag::codes::READ_PYPSA_NAME_REMAPPED, "second note");
  tap.add(r, [] { return std::string("2-3"); });
  // `f9` has moved from index 11 to 13 by now; a stale position in the key lookup would credit
  // this loss to another entry.
  r.add(kDropped, "bus", "f9", "is dropped", "b1");
  r.add_note(fmt::WriterKind::NotANumber, "document", "", 1, "a note after the losses");
  std::vector<diag::Diagnostic> out;
  r.render(diag::codes::EMIT_PYPSA_FAMILY, out);
  // One early note, two placed notes, the tap entry, ten bus entries and one closing note: 1 + 2 +
  // 1 + 10 + 1 = 15.
  ASSERT_EQ(out.size(), 15u);
  const std::pair<std::string_view, std::string_view> want[] = {
      {"EMIT.PYPSA.FIELD_DROPPED", "a note before the write"},
      {"EMIT.PYPSA.RECORD_DROPPED", "first note"},
      {"READ.PYPSA.NAME_REMAPPED", "second note"},
      {"EMIT.PYPSA.VALUE_SUBSTITUTED", "2 branch(es): `tap` is written as 1 (first: 1-2, 2-3)"},
      {"EMIT.PYPSA.FIELD_DROPPED", "1 bus(es): `f0` is dropped (first: b0)"},
  };
  for (std::size_t k = 0; k < std::size(want); ++k) {
    EXPECT_EQ(out[k].code(), want[k].first) << k;
    EXPECT_EQ(out[k].message(), want[k].second) << k;
  }
  EXPECT_EQ(out[13].message(), "2 bus(es): `f9` is dropped (first: b0, b1)");
  EXPECT_EQ(out[14].message(), "a note after the losses");
}

TEST(LossReport, WritersNameWhatTheirFormatCannotCarry) {
  const net::BalancedNetwork n = rich_network();
  const auto pslf = pslf_notes(n);
  EXPECT_TRUE(has(pslf, "EMIT.PSLF.FIELD_DROPPED", "1 branch(es): `angmin, angmax` dropped"));
  EXPECT_TRUE(has(pslf, "EMIT.PSLF.FIELD_DROPPED",
                  "1 3-winding transformer(s): `mag_g, mag_b` dropped"));
  EXPECT_TRUE(has(pslf, "EMIT.PSLF.FIELD_DROPPED",
                  "1 3-winding transformer(s): `star_vm, star_va` dropped: the PSLF .epc "
                  "3-winding record written here states no star bus voltage (first: T3)"));
  EXPECT_TRUE(has(pslf, "EMIT.PSLF.FIELD_DROPPED", "`energy_source` dropped: PSLF .epc"));

  const auto vexil = vexil_notes(n);
  EXPECT_TRUE(has(vexil, "EMIT.VEXIL.RECORD_DROPPED",
                  "1 3-winding transformer(s): `record` dropped: Vexil JSON has no 3-winding "
                  "transformer record (first: T3)"));
  EXPECT_TRUE(has(vexil, "EMIT.VEXIL.FIELD_DROPPED", "1 branch(es): `control` dropped"));
  // The network does have a generator with a remote regulated bus, so this checks that the Vexil
  // writer does not report it as a loss.
  EXPECT_FALSE(has(vexil, "EMIT.VEXIL.FIELD_DROPPED", "`regulated_bus`"));

  const auto pm = notes_of(diag::codes::EMIT_POWERMODELS_FAMILY,
                           [&](auto& r) { return fmt::powermodels::write_json_text(n, r); });
  EXPECT_TRUE(has(pm, "EMIT.POWERMODELS.FIELD_DROPPED",
                  "1 generator(s): `voltage_regulation_on` false dropped: PowerModels JSON reads "
                  "every generator back as regulating voltage (first: W2)"));
  EXPECT_TRUE(has(pm, "EMIT.POWERMODELS.FIELD_DROPPED", "1 shunt(s): `section_count`"));
  EXPECT_TRUE(has(pm, "EMIT.POWERMODELS.RECORD_DROPPED", "1 area(s): `number` record dropped"));

  const auto egret = egret_notes(n);
  EXPECT_TRUE(has(egret, "EMIT.EGRET.FIELD_DROPPED", "1 generator(s): `regulated_bus` dropped"));

  const auto pw = powerworld_notes(n);
  EXPECT_TRUE(has(pw, "EMIT.POWERWORLD.FIELD_DROPPED", "1 branch(es): `control` dropped"));
  // The report's entries come after every fixed note of the writer.
  const auto all = pslf_notes(n);
  // Stops the test on an empty list, where calling `back()` would be undefined behaviour.
  ASSERT_FALSE(all.empty());
  // The `(first: ` part belongs to counted losses, so finding it in the last message shows that a
  // loss entry and not a fixed note ends the report.
  EXPECT_NE(all.back().message().find("(first: "), std::string::npos);
}

TEST(LossReport, WritersNameValuesTheyWriteInAnotherForm) {
  const net::BalancedNetwork n = restated_network();
  const auto egret = egret_notes(n);
  const auto vexil = vexil_notes(n);
  const auto pslf = pslf_notes(n);
  const auto pw = powerworld_notes(n);
  struct Case {
    // Points at one of the four local vectors above, which must outlive the loop over the cases.
    const std::vector<diag::Diagnostic>* diagnostics;
    std::string_view code;
    std::string_view text;
  };
  const Case cases[] = {
      {&egret, "EMIT.EGRET.VALUE_SUBSTITUTED",
       "1 branch(es): `tap` 0 written as 1: egret JSON states a phase shifter's ratio, and a tap "
       "of 0 means a ratio of 1 (first: PS)"},
      {&egret, "EMIT.EGRET.NOT_A_NUMBER", "1 DC line(s): `qmaxf` not finite, written as JSON null"},
      {&vexil, "EMIT.VEXIL.VALUE_SUBSTITUTED", "1 branch(es): `tap` 0 written as 1"},
      {&vexil, "EMIT.VEXIL.NOT_A_NUMBER", "1 generator(s): `pmax` not finite"},
      {&vexil, "EMIT.VEXIL.FIELD_DROPPED", "1 storage unit(s): `thermal_rating` dropped"},
      {&vexil, "EMIT.VEXIL.FIELD_DROPPED", "1 storage unit(s): `r, x, p_loss, q_loss` dropped"},
      {&pslf, "EMIT.PSLF.VALUE_SUBSTITUTED", "1 branch(es): `tap` 0 written as 1"},
      {&pslf, "EMIT.PSLF.NOT_A_NUMBER",
       "1 generator(s): `pmax` not finite, written as a \u00b11e10 sentinel (first: G)"},
      {&pslf, "EMIT.PSLF.VALUE_SUBSTITUTED",
       "1 generator(s): `vg` of 0 or less written as a reg_kv of 0"},
      {&pslf, "EMIT.PSLF.FIELD_DROPPED", "1 DC line(s): `loss0, loss1` dropped"},
      {&pslf, "EMIT.PSLF.FIELD_DROPPED",
       "1 DC line(s): `qminf, qmaxf, qmint, qmaxt` dropped"},
      {&pslf, "EMIT.PSLF.FIELD_DROPPED", "1 DC line(s): `vf, vt` dropped"},
      {&pslf, "EMIT.PSLF.VALUE_SUBSTITUTED",
       "1 3-winding transformer(s): `z` restated on the winding 1-2 impedance's base"},
      {&pw, "EMIT.POWERWORLD.VALUE_SUBSTITUTED", "1 branch(es): `tap` 0 written as 1"},
      {&pw, "EMIT.POWERWORLD.NOT_A_NUMBER", "1 generator(s): `pmax` not finite"},
  };
  // Streaming the expected text tells which row failed, since all rows share this one line.
  for (const Case& c : cases) EXPECT_TRUE(has(*c.diagnostics, c.code, c.text)) << c.text;
  // Vexil and PowerWorld do not write a DC line's limits as a sentinel.
  EXPECT_FALSE(has(pw, "EMIT.POWERWORLD.NOT_A_NUMBER", "DC line"));
  // The infinite `qmaxf` is already covered by the dropped reactive limits, so it must not be
  // reported a second time as a number PSLF could not write.
  EXPECT_FALSE(has(pslf, "EMIT.PSLF.NOT_A_NUMBER", "DC line"));
  // EGRET's null reads back as an open generator limit: nothing is lost.
  EXPECT_FALSE(has(egret, "EMIT.EGRET.NOT_A_NUMBER", "generator"));
}

// Writes the network as .epc text and reads it back, so the check is on the values a reader gets
// and not on the wording of the note.
TEST(LossReport, PslfStatesEveryThreeWindingImpedanceOnOneBase) {
  const net::BalancedNetwork n = restated_network();
  kelvane::tx::collect::FindingCollector findings;
  auto back = fmt::pslf::read_epc(fmt::pslf::write_epc(n).text, std::nullopt, findings);
  // Must hold before the next line dereferences the value; a failed read ends the test here.
  ASSERT_TRUE(back.ok());
  const auto& t = (*back.value()->transformers_3w)[0];
  // 50 MVA impedances restated on 350 MVA: seven times the per-unit value.
  for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(t.z[k].base_mva, 350.0);
  // The first impedance is already on 350 MVA and must come back unscaled. For the others the
  // factor is 350 / 50 = 7, so r goes from 0.003 to 0.021 and x from 0.14 to 0.98.
  EXPECT_DOUBLE_EQ(t.z[0].r, 0.001);
  EXPECT_DOUBLE_EQ(t.z[1].r, 0.021);
  EXPECT_DOUBLE_EQ(t.z[1].x, 0.98);
  EXPECT_DOUBLE_EQ(t.z[2].r, 0.028);
  EXPECT_DOUBLE_EQ(t.z[2].x, 1.4);
}
