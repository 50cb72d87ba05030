/*
 * Checks small helpers shared by the grid format readers and writers, mostly by one call on a
 * literal input and a comparison with the exact result. The subjects range from error texts and
 * the recognition of CDF sources to the allocation of identifiers and the parsing of single
 * values. Identifier registries are mutable, so in those tests each expectation depends on the
 * calls before it. Two tests fill the detailed connectivity of a network first and then build an
 * index over it.
 */
#include <gtest/gtest.h>

#include "core/diagnostic/codes.hpp"
#include "core/json/writer.hpp"
#include "tx/format/common/helpers.hpp"
#include "tx/format/common/ids.hpp"
#include "tx/format/ieee_cdf/lines.hpp"
#include "tx/format/egret/natural_order.hpp"
#include "tx/format/goc3/uid_lookup.hpp"
#include "tx/format/powermodels/string_value.hpp"
#include "tx/format/pslf/json_texts.hpp"
#include "tx/format/pypsa/csv_values.hpp"
#include "tx/format/powerworld/aux_errors.hpp"
#include "tx/format/psse/identities.hpp"
#include "tx/format/psse_rawx/substation_ids.hpp"
#include "tx/format/pypsa/snapshot_errors.hpp"
#include "tx/format/ucte/line_errors.hpp"

namespace kelvane::tx::format {
namespace {

std::string text_of(const TxError& e) {
  return e.display();
}

TEST(FormatErrors, LabelsAndLines) {
  // Of the two numbers passed, 9 is the line that reaches the text; the 12 does not appear in it.
  EXPECT_EQ(text_of(powerworld::aux::line_error_str("bad", 12, 9)),
            "PowerWorld .aux read error: line 9: bad");
  EXPECT_EQ(text_of(ucte::line_error(4, "x")), "UCTE-DEF .uct read error: line 4: x");
  EXPECT_EQ(text_of(pypsa::no_snapshots_error()),
            "PyPSA CSV read error: `snapshots.csv` states no snapshots");
  auto bad = psse_rawx::ids::component_id("substation", "");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(text_of(bad.error()),
            "PSS/E RAWX 35 read error: VALIDATE.COMPONENT.INVALID_ID: a component type and local "
            "identity must both be nonempty and bounded");
  EXPECT_TRUE(psse_rawx::ids::component_id_from_strings("node", "1").ok());
  // An empty label is refused, and so is one of 65537 characters, which is checked down to its
  // code.
  EXPECT_FALSE(time_point_label(std::string()).ok());
  EXPECT_EQ(time_point_label(std::string(65537, 'x')).error().code(),
            "VALIDATE.TIME_POINT.INVALID_LABEL");
  // The quote, the carriage return and the slash each become one space, so the last two, being
  // neighbours, leave two spaces before the c.
  EXPECT_EQ(replace_line_breaks("a'b\r/c", {U'\'', U'/'}, U' '), "a b  c");
  EXPECT_TRUE(parse_format_id("psse-rawx").ok());
  EXPECT_EQ(artifact_path_from_str("a/b.csv").value(), "a/b.csv");
  // Refused are an absolute path, a backslash, a colon and the empty text; the forward slash
  // inside a relative path was accepted above.
  for (const char* bad : {"/a.csv", "a\\b", "c:x", ""}) {
    auto r = artifact_path_from_string(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().code(), "REQUEST.OUTPUT.INVALID_ARTIFACT_PATH");
  }
  EXPECT_FALSE(parse_format_id("PSSE").ok());
}

TEST(IeeeCdf, Recognition) {
  const std::string title = " 08/19/93 UW ARCHIVE           100.0  1962 W IEEE 14 Bus Test Case";
  EXPECT_TRUE(ieee_cdf::looks_like_ieee_cdf_text(title + "\n"));
  EXPECT_TRUE(ieee_cdf::looks_like_ieee_cdf_text("\xEF\xBB\xBF" + title + "\r\n"));
  // Without a usable title card, a later header line is enough, even after blank lines. The next
  // case shows that `BUS DATA` without `FOLLOWS` is not.
  EXPECT_TRUE(ieee_cdf::looks_like_ieee_cdf_text("anything\n\n   \nBUS DATA FOLLOWS  14 ITEMS\n"));
  EXPECT_FALSE(ieee_cdf::looks_like_ieee_cdf_text("anything\nnot bus data\nBUS DATA\n"));
  std::string inf_title = title;
  // Offset 31 and six characters are columns 32 to 37, where the title states its MVA base. With
  // `inf` there instead of `100.0` the card no longer counts as a title.
  inf_title.replace(31, 6, "   inf");
  EXPECT_FALSE(ieee_cdf::looks_like_ieee_cdf_text(inf_title + "\n"));
  EXPECT_FALSE(ieee_cdf::looks_like_ieee_cdf_text(title + "\xff\n"));
  EXPECT_FALSE(ieee_cdf::looks_like_ieee_cdf_text(""));
  // Columns count characters, not bytes: a and b are columns 1 and 2, the two-byte é is column 3,
  // then come the space and the d.
  EXPECT_EQ(ieee_cdf::title_card("ab\xC3\xA9 de", 3, 5), "\xC3\xA9 d");
  // Columns past the end and columns holding blanks both give no value, so a caller need not tell
  // the two apart.
  EXPECT_FALSE(ieee_cdf::title_card("abc", 4, 6));
  EXPECT_FALSE(ieee_cdf::title_card("abc    ", 4, 6));
}

TEST(IeeeCdf, FindingsCarryLineSpans) {
  collect::FindingCollector collector;
  collector.location = collect::Location{0, 1, "/input", 0};
  ieee_cdf::LineContext ctx{collector, std::string("/input"), 100};
  // Besides returning the error this records a finding, which is why two findings are expected
  // after the next call.
  auto err = ieee_cdf::malformed_error(ctx, {3, 10, 20}, "short record");
  EXPECT_EQ(err.display(), "IEEE CDF read error: line 3: short record");
  ieee_cdf::source_malformed_finding(ctx, {4, 20, 10}, "reversed");
  ASSERT_EQ(collector.findings.size(), 2u);
  EXPECT_EQ(collector.findings[0].code(), "PARSE.IEEE_CDF.MALFORMED");
  EXPECT_EQ(collector.findings[0].spans()[0].byte_start, 110u);
  EXPECT_EQ(collector.findings[0].spans()[0].byte_end, 120u);
  // A reversed line falls back to the collector's location.
  EXPECT_EQ(collector.findings[1].message(), "line 4: reversed");
  // The end of 1 is that of the collector's location; the offsets of the line would have given
  // 110.
  EXPECT_EQ(collector.findings[1].spans()[0].byte_end, 1u);
}

TEST(Identifiers, AllocationAndCleaning) {
  BusIdRegistry reg;
  EXPECT_EQ(allocate_unique_id(reg, 5, "1"), "1");
  // The preferred "1" is taken on bus 5 by now, so the lowest free number is given instead.
  EXPECT_EQ(allocate_unique_id(reg, 5, "1"), "2");
  BusIdRegistry gaps;
  gaps.try_emplace(7, TakenIds{"1", "3"});
  EXPECT_EQ(allocate_unique_id(gaps, 7, std::nullopt), "2");
  // The call before has just taken "2" and "3" was there from the start, so the next free number
  // is 4.
  EXPECT_EQ(allocate_unique_id(gaps, 7, "2"), "4");
  // Repeated allocations resume where the last one stopped, and still
  // find a number a preferred identity skipped.
  BusIdRegistry many;
  // The first call gets its "x"; the four after it find "x" taken and get 1, 2, 3 and 4.
  for (int n = 0; n < 5; ++n)
    EXPECT_EQ(allocate_unique_id(many, 3, "x"), n == 0 ? "x" : std::to_string(n));
  // A free preferred identity is given as it is, ahead of the count, which leaves 5 open. The next
  // two calls give 5 and then 7, stepping over the 6.
  EXPECT_EQ(allocate_unique_id(many, 3, "6"), "6");
  EXPECT_EQ(allocate_unique_id(many, 3, std::nullopt), "5");
  EXPECT_EQ(allocate_unique_id(many, 3, std::nullopt), "7");
  PairIdRegistry pairs;
  EXPECT_EQ(allocate_unique_pair_id(pairs, {1, 2}, "A"), "A");
  // The pair is ordered: {2, 1} is another key than {1, 2}, so "A" is still free there.
  EXPECT_EQ(allocate_unique_pair_id(pairs, {2, 1}, "A"), "A");
  // A key that comes back after a later one (records not sorted by bus)
  // finds the identifiers given to it before, whether the registry was
  // sized or not, and whether its keys were told ahead: in the order they
  // come, in another, or ascending keys that do not come.
  const std::vector<std::vector<BusNumber>> told = {
      {}, {}, {4, 4, 9, 4, 2, 9, 12, 2}, {9, 2, 4, 12, 4}, {1, 2, 3}};
  for (std::size_t mode = 0; mode < told.size(); ++mode) {
    BusIdRegistry unsorted;
    if (mode == 1) unsorted.reserve(4);
    // The keys are told before the first allocation. Modes 0 and 1 have none to tell and differ in
    // the reserve call alone.
    if (!told[mode].empty()) unsorted.expect(told[mode]);
    EXPECT_EQ(allocate_unique_id(unsorted, 4, "a"), "a");
    EXPECT_EQ(allocate_unique_id(unsorted, 4, "a"), "1");
    EXPECT_EQ(allocate_unique_id(unsorted, 9, "a"), "a");
    EXPECT_EQ(allocate_unique_id(unsorted, 4, "a"), "2");
    EXPECT_EQ(allocate_unique_id(unsorted, 2, "a"), "a");
    EXPECT_EQ(allocate_unique_id(unsorted, 9, "a"), "1");
    EXPECT_EQ(allocate_unique_id(unsorted, 12, "1"), "1");
    // Bus 2 holds just "a" here, so its count starts at 1 whatever the other buses have used.
    EXPECT_EQ(allocate_unique_id(unsorted, 2, std::nullopt), "1");
  }
  for (const bool expected : {false, true}) {
    PairIdRegistry circuits;
    // The list is unsorted and names {3, 5} twice; the results must match those of a registry that
    // was told nothing.
    if (expected) circuits.expect({{3, 5}, {1, 7}, {3, 5}});
    EXPECT_EQ(allocate_unique_pair_id(circuits, {3, 5}, "1"), "1");
    EXPECT_EQ(allocate_unique_pair_id(circuits, {1, 7}, "1"), "1");
    EXPECT_EQ(allocate_unique_pair_id(circuits, {3, 5}, "1"), "2");
    // A key after the expected ones.
    EXPECT_EQ(allocate_unique_pair_id(circuits, {1, 7}, "1"), "2");
  }

  std::size_t altered = 0;
  BusIdRegistry machines;
  EXPECT_EQ(bus_equipment_id(machines, 1, "G'1", altered), "G 1");
  EXPECT_EQ(altered, 1u);
  EXPECT_EQ(bus_equipment_id(machines, 1, " X ", altered), " X ");
  // " X " keeps its blanks when given out, yet it makes "X" count as taken, so a number is given.
  // A replaced identity does not raise altered; a cleaned one such as "G'1" does.
  EXPECT_EQ(bus_equipment_id(machines, 1, "X", altered), "1");
  EXPECT_EQ(altered, 1u);
}

TEST(Identifiers, RetainedFieldsReadTheFirstEntryOfEachComponent) {
  // The index of retained fields answers as a walk of the entries would:
  // a component's first entry alone counts, also where it lacks the
  // property a later one holds, or holds no property at all.
  using namespace network;
  BalancedNetwork net("t", 100.0);
  DetailedConnectivity dc;
  // Entries are appended in call order, and that order decides which one is a component's first.
  const auto meta = [&](std::string_view type, std::string_view id, Properties p) {
    dc.component_metadata.push_back(
        ComponentMetadata{*ComponentId::checked(type, id), {}, {}, {}, {}, std::move(p), false});
  };
  meta("branch", "a", {});
  meta("branch", "a", {{"psse_eqid", "A2"}});
  meta("branch", "b", {{"other", "x"}});
  meta("branch", "b", {{"psse_eqid", "B2"}});
  meta("load", "c", {{"psse_eqid", "C1"}});
  meta("branch", "c", {{"psse_eqid", "C2"}});
  meta("branch", "d", {{"psse_eqid", "D1"}});
  meta("branch", "d", {{"psse_eqid", "D2"}});
  meta("generator", "e", {{"other", "y"}});
  net.make_mut().detailed_connectivity = Shared<DetailedConnectivity>(std::move(dc));
  // The index is built from the network, so the connectivity has to be in place before this line.
  const psse::RetainedFields fields(net);
  for (std::string_view type : {"branch", "load", "generator", "transformer"})
    for (std::string_view id : {"a", "b", "c", "d", "e", "f"})
      for (std::string_view property : {"psse_eqid", "other"}) {
        SCOPED_TRACE(std::string(type) + "/" + std::string(id) + " " + std::string(property));
        // The plain lookup serves as the reference for all 48 combinations, among them a type and
        // an id that no entry has and ids held under another type.
        EXPECT_EQ(fields.find(type, id, property), retained_field(net, type, id, property));
      }
  EXPECT_EQ(fields.find("branch", "d", "psse_eqid"), "D1");
  EXPECT_FALSE(fields.find("branch", std::nullopt, "psse_eqid"));
}

TEST(Identifiers, RegulatingTerminalBusNode) {
  using namespace network;
  BalancedNetwork net("t", 100.0);
  DetailedConnectivity dc;
  auto gen = *ComponentId::checked("generator", "G");
  auto node = *ComponentId::checked("connectivity_node", "N");
  auto vl = *ComponentId::checked("voltage_level", "V");
  dc.terminals.push_back({std::nullopt, gen, 1, vl, std::nullopt, std::nullopt, node, true,
                          std::nullopt, std::nullopt});
  // The node belongs to bus 12 but has no node number yet, so the first placement below finds no
  // full mapping and falls back to the regulated bus 4 with node 0.
  dc.connectivity_nodes.push_back({node, vl, std::nullopt, 12});
  net.make_mut().detailed_connectivity = Shared<DetailedConnectivity>(dc);
  tx::format::LossReport report;
  tx::format::NotePlace at(report);
  std::vector<core::diagnostic::Diagnostic> notes;
  // The terminal index is built anew on each call because the network changes between calls. The
  // report is kept, while notes are cleared and rendered again, so notes holds everything reported
  // so far.
  auto place = [&](const std::optional<TerminalReference>& t, std::optional<BusNumber> bus) {
    const psse::RegulatingTerminals terminals(net);
    const BusNode placed =
        psse::note_regulating_terminal_dropped(terminals, t, bus, "generator 0", at);
    notes.clear();
    report.render(core::diagnostic::codes::EMIT_PSSE_FAMILY, notes);
    return placed;
  };
  EXPECT_EQ(place(TerminalReference{gen, 1}, 4), (BusNode{4, 0}));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].code(), "EMIT.PSSE.FIELD_DROPPED");
  EXPECT_EQ(notes[0].message(),
            "PSS/E generator 0: the regulating terminal has no PSS/E bus and node mapping; "
            "emitted the regulated bus with node 0");
  net.make_mut().detailed_connectivity->mut().connectivity_nodes[0].node_number = 3;
  EXPECT_EQ(place(TerminalReference{gen, 1}, 4), (BusNode{12, 3}));
  EXPECT_EQ(place(std::nullopt, std::nullopt), (BusNode{0, 0}));
  // Still one note: neither the mapped terminal nor the absent one has added another.
  EXPECT_EQ(notes.size(), 1u);
}

TEST(Values, ExtractionsForOtherFormats) {
  pypsa::CsvTable gens{{"name", "p_nom", "p_set"},
                       {{"a", "", "-40"}, {"b", "", ""}, {"c", "x", "5"}, {"d", "7"}}};
  // A blank or unreadable p_nom falls back to the magnitude of p_set: -40 gives 40, and "x" gives
  // 5. With neither the result is 0. The short row d has its p_nom and needs no p_set.
  EXPECT_EQ(pypsa::generator_nominal_powers(&gens), (std::vector<double>{40.0, 0.0, 5.0, 7.0}));
  EXPECT_TRUE(pypsa::generator_nominal_powers(nullptr).empty());

  auto doc = core::json::parse_document(R"({"general":{"uid":"case1"}})");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(goc3::general_uid_lookup(std::nullopt, doc.value()), "case1");
  EXPECT_EQ(goc3::general_uid_lookup("given", doc.value()), "given");

  core::json::Reader seven("7");
  // A value that is valid JSON but no string is read as absent, not as an error; broken JSON is an
  // error.
  EXPECT_EQ(powermodels::deserialize_string(seven).value(), std::nullopt);
  core::json::Reader text("\"7\"");
  EXPECT_EQ(powermodels::deserialize_string(text).value(), std::optional<std::string>("7"));
  core::json::Reader broken("[1,");
  EXPECT_FALSE(powermodels::deserialize_string(broken).ok());

  std::vector<std::string> texts{"a", "b"};
  EXPECT_EQ(core::json::to_compact(pslf::texts_to_json_array(texts)), R"(["a","b"])");

  EXPECT_EQ(egret::egret_natural_key("bus10"), 10);
  // A name without a number gets the largest key and so sorts after the numbered ones.
  EXPECT_EQ(egret::egret_natural_key("bus"), INT64_MAX);
  std::vector<std::pair<std::string, int>> entries{{"g10", 0}, {"x", 1}, {"g2", 2}, {"b2", 3}};
  auto sorted = egret::sorted_names(entries);
  // The number decides first, so g2 comes before g10. b2 and g2 tie on 2 and are ordered by name,
  // although g2 was entered earlier.
  EXPECT_EQ(sorted[0].first, "b2");
  EXPECT_EQ(sorted[1].first, "g2");
  EXPECT_EQ(sorted[2].first, "g10");
  EXPECT_EQ(sorted[3].first, "x");
}

}  // namespace
}  // namespace kelvane::tx::format
