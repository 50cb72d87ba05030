/*
 * Checks the notes that tell a user what a case file format cannot hold. Tests build a small
 * network in memory, pass it with an emit target to the shared note collector or straight to one
 * of the narrower note helpers, and compare note kinds, counts and exact wording. Networks are
 * edited through copy-on-write handles (make_mut on the network, mut on a table), so edits made
 * between assertions build up within a test. The last test also covers clamping infinite limits,
 * which changes the network instead of describing it.
 */
#include "tx/format/notes/writer_notes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelvane::tx::format {
namespace {

using network::BalancedNetwork;

EmitTarget target(EmitTargetKind k, std::uint16_t rev = 0) {
  return EmitTarget{k, rev};
}

// The bus is a reference bus with a nonzero base voltage, so it sets off neither the
// missing-reference note nor the base-voltage sample. A test that starts here sees just the notes
// caused by what it adds.
BalancedNetwork one_ref_bus() {
  BalancedNetwork net("n", 100.0);
  network::Bus bus;
  bus.id = 1;
  bus.kind = network::BusType::ref;
  bus.base_kv = 10;
  net.make_mut().buses.mut().push_back(bus);
  return net;
}

TEST(WriterNotes, Families) {
  EXPECT_EQ(target_family(EmitTargetKind::PowerModelsJson)[WriterKind::FieldDropped].code,
            "EMIT.POWERMODELS.FIELD_DROPPED");
  EXPECT_EQ(target_family(EmitTargetKind::PsseRawx)[WriterKind::AreasDropped].code,
            "EMIT.PSSE.AREAS_DROPPED");
  // This target has no code family of its own and falls back to the UNSUPPORTED one.
  EXPECT_EQ(target_family(EmitTargetKind::OpfdataJson)[WriterKind::NotANumber].code,
            "EMIT.UNSUPPORTED.NOT_A_NUMBER");
  // The newline and the space after it come out as one space, so a diagnostic message stays on a
  // single line.
  WriterNote note{&target_family(EmitTargetKind::Ucte), WriterKind::FieldDropped, "a\n b"};
  auto d = note.to_diagnostic();
  EXPECT_EQ(d.code(), "EMIT.UCTE.FIELD_DROPPED");
  EXPECT_EQ(d.severity(), core::diagnostic::Severity::Warning);
  EXPECT_EQ(d.message(), "a b");
}

// A frequency is noted only when the target would read back a different one. 50 Hz is lost in
// MATPOWER, which reads back 60, but not in UCTE, which implies 50; PSS/E at revision 33 gives no
// note.
TEST(WriterNotes, BaseFrequencyPerTarget) {
  BalancedNetwork net = one_ref_bus();
  net.make_mut().base_frequency = 50.0;
  auto m = shared_writer_notes(net, target(EmitTargetKind::Matpower));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0],
            (WriterNote{&core::diagnostic::codes::EMIT_MATPOWER_FAMILY, WriterKind::FieldDropped,
                        "system base frequency 50 Hz dropped: MATPOWER .m has no frequency "
                        "field (reads back as 60 Hz)"}));
  EXPECT_TRUE(shared_writer_notes(net, target(EmitTargetKind::Ucte)).empty());
  EXPECT_TRUE(shared_writer_notes(net, target(EmitTargetKind::Psse, 33)).empty());
  net.make_mut().base_frequency = 59.94;
  auto u = shared_writer_notes(net, target(EmitTargetKind::Ucte));
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].message,
            "system base frequency 59.94 Hz dropped: UCTE-DEF describes the 50 Hz synchronous area "
            "and has no frequency field (reads back as 50 Hz)");
  // NaN differs from every number under !=, so a plain inequality test would produce a note here.
  // None is expected.
  net.make_mut().base_frequency = std::nan("");
  EXPECT_TRUE(shared_writer_notes(net, target(EmitTargetKind::Matpower)).empty());
}

TEST(WriterNotes, ReferenceRelabelCoordinatesCharging) {
  BalancedNetwork net("n", 100.0);
  auto& body = net.make_mut();
  // The bus kind is left at its default, so the network has no reference bus. That is what
  // produces the ReferenceMissing note for MATPOWER below.
  network::Bus bus;
  bus.id = 1;
  bus.location = network::Location{1, 2, std::nullopt};
  body.buses.mut().push_back(bus);
  body.source_format = network::SourceFormat::normalized;
  network::Branch line;
  line.tap = 1.0;
  body.branches.mut().push_back(line);  // unit tap: counted as relabeled; tap 1 is a transformer
  network::Branch xf;
  xf.tap = 0.95;
  // This explicit charging record adds nothing to the shared notes: the counts below are fully
  // explained by the relabel, reference and coordinate notes.
  xf.charging = network::BranchCharging{0, 0.1, 0, -0.1};
  body.branches.mut().push_back(xf);

  EXPECT_EQ(shared_writer_notes(net, target(EmitTargetKind::Xiidm)).size(), 2u);  // relabel, coords
  auto mp = shared_writer_notes(net, target(EmitTargetKind::Matpower));
  ASSERT_EQ(mp.size(), 2u);  // no relabel note for matpower
  EXPECT_EQ(mp[0].kind, WriterKind::ReferenceMissing);
  // Families are compared by address, so target_family has to hand out the one shared object and
  // not a copy.
  EXPECT_EQ(mp[0].family, &core::diagnostic::codes::EMIT_MATPOWER_FAMILY);
  EXPECT_EQ(mp[1].message,
            "1 bus location(s) and 0 branch route(s) dropped: MATPOWER .m has no coordinate field "
            "(emit a .geo.json sidecar to keep them)");
  auto eg = shared_writer_notes(net, target(EmitTargetKind::EgretJson));
  ASSERT_EQ(eg.size(), 2u);
  // The count is 1 because the second branch has tap 0.95, which already marks it as a
  // transformer.
  EXPECT_EQ(eg[0].message,
            "normalized network: 1 branch(es) have unit tap and no phase shift, so the "
            "line/transformer label is not preserved (the power flow is identical)");
  EXPECT_TRUE(shared_writer_notes(net, target(EmitTargetKind::PowerWorld)).size() == 1u);

  // PSLF transformer charging is the writer's own note, not a shared one.
  net.make_mut().branches.mut()[0].b = std::nan("");
  for (const auto& n : shared_writer_notes(net, target(EmitTargetKind::Pslf)))
    EXPECT_EQ(n.message.find("charging"), std::string::npos) << n.message;
}

// The function returns an empty optional when nothing is lost, and otherwise one sentence that
// joins the lost categories in a fixed order.
TEST(WriterNotes, DroppedOnWrite) {
  BalancedNetwork net = one_ref_bus();
  EXPECT_FALSE(note_dropped_on_write(net, "PowerModels JSON"));
  auto& body = net.make_mut();
  // Only the two fields that hold a value may be named in the message; the two empty ones are left
  // out.
  body.case_metadata = network::CaseMetadata{"2020-01-01", std::nullopt, "x", std::nullopt};
  body.buses.mut()[0].uid = "b1";
  network::Load load;
  load.uid = "gen-uid";
  body.loads.mut().push_back(load);
  // Registering the load's uid as generated takes it out of the count. Three uids are set, but
  // only "b1" and "a" count as source-assigned, which gives the 2 in the message.
  body.generated_uids.mut().insert("gen-uid");
  network::Area area;
  area.uid = "a";
  body.areas.mut().push_back(area);
  body.solver = network::SolverParams{};
  EXPECT_EQ(*note_dropped_on_write(net, "PowerModels JSON"),
            "PowerModels JSON has no complete source-neutral grid exchange context; dropped case "
            "metadata fields `case_date`, `source_model_format`, 2 source-assigned stable "
            "component identity value(s), solver and solution-control metadata");
  // The same metadata, uids and solver settings yield no shared note, so this loss is reported
  // only through the separate function.
  auto notes = shared_writer_notes(net, target(EmitTargetKind::Psse, 33));
  EXPECT_TRUE(notes.empty());
}

// The last argument says whether the format's bus rows carry the area number. If false, whole
// records are reported as dropped; if true, only areas with attributes beyond the number matter.
TEST(WriterNotes, AreaRecords) {
  BalancedNetwork net = one_ref_bus();
  EXPECT_FALSE(note_area_records_dropped(net, "PSLF .epc", true));
  network::Area named;
  named.name = "north";
  net.make_mut().areas.mut().push_back(named);
  EXPECT_EQ(*note_area_records_dropped(net, "pandapower JSON", false),
            "1 area record dropped: pandapower JSON writes neither an area table nor a bus area "
            "number");
  EXPECT_EQ(*note_area_records_dropped(net, "PSLF .epc", true),
            "the area record states name: PSLF .epc bus rows carry the area number, but PSLF .epc "
            "has no record for the area's attributes");
  network::Area swing;
  swing.slack_bus = 4;
  network::Area plain;
  net.make_mut().areas.mut()[0].slack_bus = 3;
  net.make_mut().areas.mut().push_back(swing);
  net.make_mut().areas.mut().push_back(plain);
  // Area 0 now has a name and a swing bus, area 1 a swing bus only, and area 2 nothing. So 2 of 3
  // are counted, and the attribute list is the union over the areas, not a list per area.
  EXPECT_EQ(*note_area_records_dropped(net, "egret JSON", true),
            "2 of 3 area records state name, swing bus: egret JSON bus rows carry the area number, "
            "but egret JSON has no record for the area's attributes");
  net.make_mut().areas.mut() = {plain};
  EXPECT_FALSE(note_area_records_dropped(net, "egret JSON", true));
}

TEST(WriterNotes, RatingSetsSamplesAndLimits) {
  network::Branch b;
  b.from = 1;
  b.to = 2;
  b.rating_sets = {{"rate_d", 120.5}, {"rate_e", 90}};
  // The empty branch in front shows that the message numbers rows from 1: the rated branch sits at
  // index 1 and is reported as branch 2. Each rating set gets its own note, hence two.
  auto notes = note_rating_sets_dropped({network::Branch{}, b}, "MATPOWER .m");
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0],
            "branch 2 (1 to 2) rating set rate_d=120.5 MVA dropped: MATPOWER .m has no field for "
            "branch rating sets beyond rate_a, rate_b, and rate_c");

  std::vector<network::Bus> buses(6);
  for (int i = 0; i < 6; ++i) buses[i].id = i + 1;
  // Buses are picked by their base voltage, which is still unset here. The count covers all six,
  // while the sample stops after five ids and marks the rest with an ellipsis.
  auto s = join_sample_names(buses);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->count, 6u);
  EXPECT_EQ(s->sample, "1, 2, 3, 4, 5, ...");
  for (auto& bus : buses) bus.base_kv = 1;
  EXPECT_FALSE(join_sample_names(buses));

  BalancedNetwork net("n", 100);
  network::Generator g;
  g.qmax = std::numeric_limits<double>::infinity();
  g.qmin = -std::numeric_limits<double>::infinity();
  net.make_mut().generators.mut().push_back(g);
  network::Storage st;
  // NaN is not an infinite limit: the count stays at 2, from the generator's qmax and qmin.
  st.qmax = std::nan("");
  net.make_mut().storage.mut().push_back(st);
  // The copy may share tables with net until the clamp writes, so it reveals a clamp that edits
  // shared storage in place.
  BalancedNetwork before = net;
  EXPECT_EQ(count_infinite_limits(net), 2u);
  clamp_infinite_limits(net);
  EXPECT_EQ(count_infinite_limits(net), 0u);
  EXPECT_EQ((*net->generators)[0].qmax, std::numeric_limits<double>::max());
  // The lower bound is the negated max(), because numeric_limits<double>::min() is the smallest
  // positive normal value, not the most negative one.
  EXPECT_EQ((*net->generators)[0].qmin, -std::numeric_limits<double>::max());
  EXPECT_EQ(count_infinite_limits(before), 2u);  // the copy is untouched
}

}  // namespace
}  // namespace kelvane::tx::format
