/*
 * Builds pandapower JSON in memory, runs the reader and the writer on it, and compares networks,
 * refusals and notes, mostly word for word. Read tests assemble tables with frame and document and
 * go through read or failure; write tests alter small_network or fill a network body, write it
 * with pp_written, then parse the text or read it back. Table indexes count from 0 and bus IDs
 * from 1, which explains many of the offsets by one. Expected electrical values are recomputed
 * beside the checks. The last test changes a writer setting that outlives the call, so it resets
 * the setting before it ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/num/format.hpp"
#include "tx/format/pandapower/reader.hpp"
#include "tx/format/pandapower/writer.hpp"
#include "written_notes.hpp"

namespace pp = kelvane::tx::format::pandapower;
namespace net = kelvane::tx::network;
namespace json = kelvane::core::json;
namespace num = kelvane::core::num;
using V = json::Value;

namespace {

// The text and the notes of the report the writer filled.
kelvane::testing::WrittenText pp_written(const net::BalancedNetwork& n) {
  // The writer reports into an object that written_text supplies, hence the generic lambda. It
  // captures the network by reference and returns the text.
  return kelvane::testing::written_text(kelvane::core::diagnostic::codes::EMIT_PANDAPOWER_FAMILY,
                                        [&](auto& report) { return pp::write_json(n, report); });
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// A DataFrame member from the JSON texts of its columns, index and data.
V frame(const std::string& columns, const std::string& index, const std::string& data) {
  // The arguments are spliced in as raw JSON, so a test can hand over malformed rows or labels on
  // purpose. An empty index text leaves the member out altogether, which the reader then counts as
  // length 0.
  std::string payload = "{\"columns\":" + columns + ",\"data\":" + data;
  if (!index.empty()) payload += ",\"index\":" + index;
  payload += "}";
  V::Object m;
  m.insert_or_assign("_class", V("DataFrame"));
  // The payload is stored as a string holding JSON, not as a nested object. Texts inside it are
  // therefore escaped twice in the final document.
  m.insert_or_assign("_object", V(payload));
  return V(std::move(m));
}

// A document whose network map holds the members.
std::string document(std::vector<std::pair<std::string, V>> members) {
  // The map lies in the document as an object, while its tables keep string payloads. Members are
  // taken by value so that they can be moved; a repeated key would keep the last value.
  V::Object map;
  for (auto& [k, v] : members) map.insert_or_assign(k, std::move(v));
  V::Object doc;
  doc.insert_or_assign("_class", V("pandapowerNet"));
  doc.insert_or_assign("_object", V(std::move(map)));
  return json::to_compact(V(std::move(doc)));
}

// Indexes run from 0 to n - 1, so the buses read as IDs 1 to n, all at the same voltage.
V buses(int n, double kv = 110.0) {
  std::string index = "[", data = "[";
  for (int i = 0; i < n; ++i) {
    index += (i ? "," : "") + std::to_string(i);
    // The first piece has to be a std::string, because two character pointers cannot be added.
    data += std::string(i ? "," : "") + "[" + std::to_string(kv) + "]";
  }
  return frame("[\"vn_kv\"]", index + "]", data + "]");
}

// Holds the notes beside the result rather than inside it, so they remain available when the
// document is refused.
struct Read {
  kelvane::tx::TxResult<net::BalancedNetwork> net;
  std::vector<std::string> notes;
};

Read read(const std::string& text) {
  kelvane::tx::collect::FindingCollector c;
  auto r = pp::read_json(text, std::nullopt, c);
  std::vector<std::string> notes;
  for (const auto& d : c.findings) notes.push_back(std::string(d.code()) + ": " + d.message());
  return {std::move(r), std::move(notes)};
}

// A document that reads is recorded as a test failure, and the empty return keeps error() from
// being called on a success.
std::string failure(const std::string& text) {
  auto r = read(text);
  EXPECT_FALSE(r.net.ok());
  return r.net.ok() ? "" : r.net.error().fmt_display();
}

}  // namespace

TEST(PandapowerRead, DocumentAndTableRefusals) {
  const std::string pre = "pandapower JSON read error: ";
  struct Case {
    // The cases go from the outer object inwards: class, network map, bus table, frame layout,
    // cells, then the network's own numbers. A row shorter than its columns counts as lacking the
    // cell, so [[]] is refused for `vn_kv` and not for its length.
    std::string text, message;
  } cases[] = {
      {"[]", "top level is not a JSON object"},
      {"{}", "top level `_class` is not `pandapowerNet`"},
      {R"({"_class":"pandapowerNet"})", "missing `_object` network map"},
      {R"({"_class":"pandapowerNet","_object":"[1]"})",
       "top level `_object` string is not a network map"},
      {R"({"_class":"pandapowerNet","_object":5})", "top level `_object` is not a network map"},
      {R"({"_class":"pandapowerNet","_object":{}})", "missing `bus` table"},
      {R"({"_class":"pandapowerNet","_object":{"bus":null}})",
       "`bus` table is not a DataFrame object"},
      {R"({"_class":"pandapowerNet","_object":{"bus":{"is_multicolumn":true,"_object":"{}"}}})",
       "`bus` table: multi-column frames are unsupported"},
      {R"({"_class":"pandapowerNet","_object":{"bus":{"_object":{}}}})",
       "`bus` table missing string `_object`"},
      {document({{"bus", frame("[\"vn_kv\"]", "", "[[1]]")}}),
       "`bus` table: index length 0 does not match data length 1"},
      {document({{"bus", frame("[1]", "[]", "[]")}}), "`bus` table: column names must be strings"},
      {document({{"bus", frame("[\"vn_kv\"]", "[0]", "[5]")}}),
       "`bus` table: row 0 is not an array"},
      {document({{"bus", frame("[\"vn_kv\",\"x\"]", "[0]", "[[]]")}}),
       "`bus` row 0: required column `vn_kv` is missing or not numeric"},
      {document({{"bus", frame("[\"vn_kv\"]", "[0,0]", "[[1],[1]]")}}),
       "`bus` table: duplicate index 0"},
      {document({{"sn_mva", V(nullptr)}, {"bus", buses(1)}}),
       "`sn_mva` is not a positive number (`null`)"},
      {document({{"f_hz", V(-5)}, {"bus", buses(1)}}), "`f_hz` is not a positive number (`-5`)"},
  };
  // The whole message is compared, including the quoted value in the form the document gave it.
  for (const auto& c : cases) EXPECT_EQ(failure(c.text), pre + c.message) << c.text;
  // A nested payload that is not JSON keeps the parser's position.
  EXPECT_NE(failure(R"({"_class":"pandapowerNet","_object":"{"})").find("top level `_object`: "),
            std::string::npos);
}

TEST(PandapowerRead, IndexEntriesAndBusReferences) {
  struct Case {
    std::string entry;
    // Index labels follow stricter rules than references in cells: text with a leading space or an
    // exponent is refused here, while the reference cases further down accept both.
    // 9223372036854775808 is 2^63, the first value beyond the range.
    std::string outcome;  // the id, or the failure's tail
  } index_cases[] = {
      {"0", "0"},
      {"\"12\"", "12"},
      {"\"+7\"", "7"},
      {"3.0", "3"},
      {"-1", "index `-1`"},
      {"\"-1\"", "index `-1`"},
      {"\" 3\"", "index ` 3`"},
      {"\"1e3\"", "index `1e3`"},
      {"2.5", "index `2.5`"},
      {"true", "index `true`"},
      {"9223372036854775808", "index `9223372036854775808`"},
  };
  for (const auto& c : index_cases) {
    auto r = read(document({{"bus", frame("[\"vn_kv\"]", "[" + c.entry + "]", "[[1]]")}}));
    if (r.net.ok()) {
      // Reading adds one to the index, so one is taken off again to compare with the label.
      EXPECT_EQ(std::to_string(r.net.value()->buses->at(0).id - 1), c.outcome) << c.entry;
    } else {
      EXPECT_NE(r.net.error().fmt_display().find("`bus` row at position 0: " + c.outcome +
                                                 " is not a non-negative integer"),
                std::string::npos)
          << r.net.error().fmt_display();
    }
  }
  struct Ref {
    // For accepted cells the outcome is the bus ID, one more than the reference: "1e1" is 10 and
    // gives 11. For refused ones it is a part of the message.
    std::string cell, outcome;
  } refs[] = {
      {"\" 12 \"", "13"},
      {"\"1e1\"", "11"},
      {"4.0", "5"},
      {"\"-3\"", "is negative (-3)"},
      {"\"-3.0\"", "is negative (-3.0)"},
      {"-3", "is negative (-3)"},
      {"\"2.5\"", "is not an integer (`2.5`)"},
      {"\"\"", "is not an integer (``)"},
      {"[1]", "is not an integer (`[1]`)"},
      {"\"99999999999999999999\"", "is outside the id range 0..2^63 (99999999999999999999)"},
      {"9223372036854775808", "is outside the id range 0..2^63 (9223372036854775808)"},
      {"null", "missing bus reference `bus`"},
      {"40", "points to unknown bus 40"},
  };
  for (const auto& c : refs) {
    // The twenty buses have indexes 0 to 19, which makes 40 well formed but unknown. The load's
    // own label is the text L: rows of this table need no integer label, and the message quotes
    // it.
    auto r = read(document(
        {{"bus", buses(20)}, {"load", frame("[\"bus\"]", "[\"L\"]", "[[" + c.cell + "]]")}}));
    if (r.net.ok()) {
      EXPECT_EQ(std::to_string(r.net.value()->loads->at(0).bus), c.outcome) << c.cell;
    } else {
      std::string msg = r.net.error().fmt_display();
      EXPECT_NE(msg.find("`load` row L: "), std::string::npos) << msg;
      EXPECT_NE(msg.find(c.outcome), std::string::npos) << msg;
    }
  }
}

TEST(PandapowerRead, ElementsCostsAndNotes) {
  // One document covers many tables so that their order in the network and the order of the notes
  // are tested together. Several cells are null or given in another type, such as zone "4" and
  // in_service 1.
  auto r = read(document({
      {"name", V("")},
      {"bus", frame(R"(["vn_kv","in_service","geo","zone","extra"])", "[0,1,2,3]",
                    R"([[100,true,"{\"type\":\"Point\",\"coordinates\":[7.1,50.2]}",null,1],
                        [100,false,null,"4",null],[110,true,null,null,null],[20,1,null,null,null]])")},
      {"load", frame(R"(["bus","p_mw","scaling","const_z_percent","const_i_percent"])", "[0]",
                     "[[0,10,0.5,20,30]]")},
      {"shunt",
       frame(R"(["bus","q_mvar","step","vn_kv"])", "[0,1]", "[[0,10,2,110],[2,10,2,null]]")},
      {"gen",
       frame(R"(["bus","p_mw","scaling","slack"])", "[3,4]", "[[0,50,0.8,true],[0,5,1,false]]")},
      {"ext_grid", frame(R"(["bus"])", "[0,1]", "[[1],[2]]")},
      {"res_ext_grid", frame(R"(["p_mw","q_mvar"])", "[0]", "[[12,3]]")},
      {"sgen", frame(R"(["bus","p_mw","q_mvar"])", "[0]", "[[2,4,1]]")},
      {"poly_cost", frame(R"(["et","element","cp1_eur_per_mw","cq1_eur_per_mvar"])", "[0,1]",
                          R"([["gen",3,20,0.5],["load",0,1,0]])")},
      {"pwl_cost", frame(R"(["et","element","points"])", "[0,1]",
                         R"([["gen",3,[[0,10,2]]],["sgen","+0",[[0,10,2],[10,30,3]]]])")},
      {"storage", frame(R"(["bus","p_mw","min_p_mw"])", "[0]", "[[0,-2,-5]]")},
      {"motor", frame(R"(["bus","pn_mech_mw","efficiency_percent","loading_percent","cos_phi",
                          "lrc_pu"])",
                      "[0]", "[[0,0.9,90,50,0.8,6]]")},
      {"res_line", frame(R"(["p"])", "[0]", "[[1]]")},
      {"res_bus", frame(R"(["p"])", "[]", "[]")},
      {"bad_frame", frame(R"(["p"])", "[]", "[1]")},
  }));
  ASSERT_TRUE(r.net.ok()) << r.net.error().fmt_display();
  const auto& n = r.net.value();
  EXPECT_EQ(n->name, "case");
  // The document states neither `sn_mva` nor `f_hz`, so 1 MVA and 50 Hz are the values used
  // without them.
  EXPECT_EQ(n->base_mva, 1.0);
  EXPECT_EQ(n->base_frequency, 50.0);
  const auto& b = *n->buses;
  EXPECT_EQ(b[0].kind, net::BusType::pv);        // slack gen then a PV gen: the last row decides
  EXPECT_EQ(b[1].kind, net::BusType::isolated);  // out of service, even under an ext_grid
  EXPECT_EQ(b[2].kind, net::BusType::ref);
  // The text "4" is taken as a number.
  EXPECT_EQ(b[1].zone, 4u);
  ASSERT_TRUE(b[0].location);
  // The `geo` cell is JSON text inside the payload string, a third level of encoding, with x as
  // the first coordinate.
  EXPECT_EQ(b[0].location->x, 7.1);
  // The unmapped column `extra` is kept here, while the mapped columns leave no copy behind.
  EXPECT_EQ(b[0].extras.size(), 1u);
  const auto& load = n->loads->at(0);
  // 10 MW times the scaling of 0.5. The shares below split this scaled 5 MW: 20 % is 1.0, 30 % is
  // 1.5, and the remaining 50 % is 2.5. The factor itself is kept for writing back.
  EXPECT_EQ(load.p, 5.0);
  const auto& zip = std::get<net::LoadZip>(*load.voltage_model);
  EXPECT_EQ(zip.p_constant_impedance, 1.0);
  EXPECT_EQ(zip.p_constant_current, 1.5);
  EXPECT_EQ(zip.p_constant_power, 2.5);
  EXPECT_EQ(zip.scaling, 0.5);
  // Two steps of 10 Mvar consumed make -20. The shunt is rated at 110 kV on a 100 kV bus, so its
  // power falls with the square of the voltage ratio. The next shunt states no rated voltage and
  // is not rescaled.
  EXPECT_DOUBLE_EQ(n->shunts->at(0).b, -20.0 * (100.0 / 110.0) * (100.0 / 110.0));
  EXPECT_EQ(n->shunts->at(1).b, -20.0);
  const auto& g = *n->generators;
  // Two gen rows, two external grids and one static generator, in that order. The storage row goes
  // to a table of its own.
  ASSERT_EQ(g.size(), 5u);
  // 50 MW times 0.8. The upper limit, for which the table has no column, is the unscaled 50.
  EXPECT_EQ(g[0].pg, 40.0);
  EXPECT_EQ(g[0].pmax, 50.0);
  EXPECT_EQ(g[0].cost->model, 2);  // poly kept over pwl
  // Quadratic, linear, constant. `cp1_eur_per_mw` alone is given, so the other two are 0.
  EXPECT_EQ(g[0].cost->coeffs, (std::vector<double>{0.0, 20.0, 0.0}));
  // The dispatch of an external grid comes from `res_ext_grid`, matched by index. The second grid
  // has no result row and reads as 0.
  EXPECT_EQ(g[2].pg, 12.0);
  EXPECT_EQ(g[2].qg, 3.0);
  EXPECT_EQ(g[3].pg, 0.0);
  EXPECT_EQ(g[2].pmax, kInf);
  EXPECT_FALSE(g[4].voltage_regulation_on);
  // Points in pairs of power and cost, summed from segments of start, end and slope: 10 MW at 2
  // costs 20, and 20 MW more at 3 adds 60, giving 80 at 30 MW. The label "+0" still finds element
  // 0.
  EXPECT_EQ(g[4].cost->coeffs, (std::vector<double>{0, 0, 10, 20, 30, 80}));
  EXPECT_EQ(g[4].cost->ncost, 3u);
  // The motor: the electrical power of its loading, at its power factor.
  const auto& motor = n->loads->at(1);
  // 0.9 MW of shaft power / 0.9 efficiency * 0.5 loading = 0.5 MW. At power factor 0.8 the
  // reactive part is 0.5 * 0.6 / 0.8 = 0.375.
  EXPECT_DOUBLE_EQ(motor.p, 0.5);
  EXPECT_DOUBLE_EQ(motor.q, 0.375);
  EXPECT_EQ(motor.extras.at("lrc_pu").number_f64(), 6.0);
  const auto& s = n->storage->at(0);
  EXPECT_EQ(s.ps, 2.0);  // p_mw -2 discharges: 2 MW into the bus
  // No upper limit column is given, and the rating equals the size of the dispatch. The lower
  // limit of -5 becomes the discharge rating, and the thermal rating equals the larger of the two.
  EXPECT_EQ(s.charge_rating, 2.0);
  EXPECT_EQ(s.discharge_rating, 5.0);
  EXPECT_EQ(s.thermal_rating, 5.0);
  // The full list also shows what goes without a note: the empty `res_bus` table, and `bad_frame`,
  // whose row is not an array. An unmapped table is reported when it has rows.
  EXPECT_EQ(r.notes,
            (std::vector<std::string>{
                "READ.PANDAPOWER.FIELD_DROPPED: `poly_cost`: reactive cost coefficients (cq*) "
                "nonzero on 1 rows; only active power costs are read",
                "READ.PANDAPOWER.TABLE_UNSUPPORTED: `poly_cost`: 1 row(s) skipped; only "
                "gen/ext_grid/sgen costs map onto kelvane generators",
                "READ.PANDAPOWER.FIELD_DROPPED: `pwl_cost`: et `Gen` element 3 also states a "
                "poly_cost; the polynomial curve is kept",
                "READ.PANDAPOWER.TABLE_UNSUPPORTED: `res_line` table ignored (1 rows): not mapped",
            }));
}

TEST(PandapowerRead, CostTableRefusalsAndInvalidCurves) {
  // Both cost tables are built with the same four columns; the caller provides exactly two rows to
  // match the index [0,1].
  auto cost_doc = [](const std::string& table, const std::string& rows) {
    return document({{"bus", buses(1)},
                     {table, frame(R"(["et","element","points","power_type"])", "[0,1]", rows)}});
  };
  EXPECT_NE(failure(cost_doc("poly_cost", R"([["gen",3.5,null,null],["gen",1,null,null]])"))
                .find("`poly_cost` row 0: required column `element` is missing or not a "
                      "non-negative integer in the id range 0..2^63"),
            std::string::npos);
  // The number 4 and the text "4" name the same generator, and a null power type counts as active
  // power just as "p" does, so the rows collide.
  EXPECT_NE(failure(cost_doc("pwl_cost", R"([["gen",4,[[0,1,1]],null],["gen","4",[[0,1,1]],"p"]])"))
                .find("`pwl_cost` row 1: duplicate cost for et `gen` element 4"),
            std::string::npos);
  auto r =
      read(cost_doc("pwl_cost", R"([["gen",1,[[0,10,2],[12,30,3]],""],["gen",2,[[0,1,1]],"pq"]])"));
  // Bad curves cost a note, not the document. The first row leaves a gap between 10 and 12 MW; the
  // second states the power type "pq" and is counted with the reactive rows.
  ASSERT_TRUE(r.net.ok());
  EXPECT_EQ(r.notes,
            (std::vector<std::string>{
                "READ.PANDAPOWER.FIELD_DROPPED: `pwl_cost`: 1 reactive power row(s) skipped; only "
                "active power costs are read",
                "READ.PANDAPOWER.FIELD_DROPPED: `pwl_cost`: 1 row(s) with missing, noncontiguous, "
                "or nonincreasing points skipped"}));
}

// Six transformer rows differ in one or two cells each, so a wrong result points to one rule: tap
// side, tap kind, sign of `vk_percent`, or a resistance above the impedance.
TEST(PandapowerConvert, WorkedExamples) {
  // The 10 km double line at 110 kV, base 100 MVA, 50 Hz.
  auto r = read(document(
      {{"sn_mva", V(100)},
       {"bus", frame(R"(["vn_kv"])", "[0,1,2]", "[[110],[110],[20]]")},
       {"line",
        frame(
            R"(["from_bus","to_bus","length_km","r_ohm_per_km","x_ohm_per_km","c_nf_per_km","max_i_ka","parallel"])",
            "[0,1]", "[[0,1,10,0.1,0.4,10,0.5,2],[0,1,null,0,0,0,99999,1]]")},
       {"trafo",
        frame(
            R"(["hv_bus","lv_bus","sn_mva","vn_hv_kv","vn_lv_kv","vk_percent","vkr_percent","tap_side","tap_pos","tap_neutral","tap_step_percent","tap_step_degree","tap_changer_type","shift_degree"])",
            "[0,1,2,3,4,5]",
            R"([[0,2,100,110,20,10,0,"hv",2,0,1.25,0,"Ratio",0],
                          [0,2,100,110,20,10,0,"lv",2,0,1.25,0,"Ratio",0],
                          [0,2,100,110,20,10,0,"lv",3,0,0,2,"Ideal",0],
                          [0,2,100,110,20,10,0,"hv",1,0,10,0,"Ideal",0],
                          [0,2,100,110,20,-10,0,"hv",0,0,0,0,"Tabular",30],
                          [0,2,100,110,20,10,12,"hv",0,0,0,0,null,0]])")},
       {"dcline", frame(R"(["from_bus","to_bus","p_mw","loss_mw","loss_percent"])", "[0]",
                        "[[0,1,100,2,1]]")}}));
  ASSERT_TRUE(r.net.ok()) << r.net.error().fmt_display();
  const auto& br = *r.net.value()->branches;
  ASSERT_EQ(br.size(), 8u);
  // The base impedance is 110 * 110 / 100 = 121 ohm. The line has 0.1 * 10 = 1 ohm, and two
  // parallel systems halve it. Charging is doubled instead, as admittances in parallel add up.
  EXPECT_DOUBLE_EQ(br[0].r, 1.0 / 121.0 / 2.0);
  EXPECT_DOUBLE_EQ(br[0].x, 4.0 / 121.0 / 2.0);
  EXPECT_DOUBLE_EQ(br[0].b, 10 * 10 * 1e-9 * 2 * std::numbers::pi * 50 * 121 * 2);
  // Root three times 110 kV times 0.5 kA, for both systems: about 190.5 MVA.
  EXPECT_DOUBLE_EQ(br[0].rate_a, 2 * std::sqrt(3.0) * 110 * 0.5);
  // 99999 kA stands for an unlimited line, which the network expresses as a rating of 0.
  EXPECT_EQ(br[1].rate_a, 0.0);
  // Two steps of 1.25 % on the hv side raise the ratio to 1.025. The same tap on the lv side, in
  // the next row, divides the ratio instead.
  EXPECT_DOUBLE_EQ(br[2].tap, 1.025);
  EXPECT_DOUBLE_EQ(br[2].shift, 0.0);
  EXPECT_DOUBLE_EQ(br[3].tap, 1.0 / 1.025);
  // A tap on the lv side also changes the voltage to which the impedance is referred, hence the
  // square of 1.025.
  EXPECT_DOUBLE_EQ(br[3].x, 0.1 * 1.025 * 1.025);
  // Three steps of 2 degrees. On the lv side the sign turns around.
  EXPECT_DOUBLE_EQ(br[4].shift, -6.0);
  // An ideal shifter given by a voltage step: the step of 10 % is the chord of the angle, so the
  // angle is twice the arcsine of half of it, about 5.73 degrees.
  EXPECT_DOUBLE_EQ(br[5].shift, 2 * std::asin(0.05) * 180 / std::numbers::pi);
  // The tabular tap is dropped, but the fixed `shift_degree` of the row still applies. The
  // negative `vk_percent` carries over to the sign of x.
  EXPECT_EQ(br[6].shift, 30.0);
  EXPECT_LT(br[6].x, 0.0);
  // With 12 % resistance and 10 % impedance the root for x would be of a negative number; x is
  // read as 0 and stays finite.
  EXPECT_EQ(br[7].x, 0.0);  // vkr beyond vk
  const auto& h = r.net.value()->hvdc->at(0);
  // 100 MW less the fixed 2 MW and 1 % of 100 MW leaves 97 MW. The percentage is stored as a
  // fraction.
  EXPECT_EQ(h.pt, 97.0);
  EXPECT_EQ(h.loss1, 0.01);
  EXPECT_EQ(r.notes, (std::vector<std::string>{
                         "READ.PANDAPOWER.FIELD_DROPPED: `trafo`: 1 row(s) have a tabular or "
                         "unrecognized tap changer; those taps were ignored"}));
}

namespace {

// The shared starting point of most write tests: a line between two 110 kV buses and a transformer
// down to 20 kV. Several tests rely on its exact numbers, on the line being the first branch, and
// on the transformer having no rating.
net::BalancedNetwork small_network() {
  net::NetworkBody body;
  body.name = "w";
  body.base_mva = 100.0;
  body.base_frequency = 50.0;
  std::vector<net::Bus> buses(3);
  for (int i = 0; i < 3; ++i) {
    buses[i].id = i + 1;
    buses[i].base_kv = i == 2 ? 20.0 : 110.0;
    buses[i].area = buses[i].zone = 1;
  }
  // The generator sits at this reference bus, so it is written as an external grid and not as a
  // gen row.
  buses[0].kind = net::BusType::ref;
  buses[0].name = "one";
  body.buses = net::Table<net::Bus>(std::move(buses));
  net::Branch line;
  line.from = 1;
  line.to = 2;
  line.r = 0.01;
  line.x = 0.1;
  line.b = 0.02;
  line.rate_a = 100;
  net::Branch trafo;
  trafo.from = 2;
  trafo.to = 3;
  trafo.x = 0.05;
  trafo.tap = 1.05;
  body.branches = net::Table<net::Branch>(std::vector{line, trafo});
  net::Generator g;
  g.bus = 1;
  g.pg = 50;
  g.pmax = 100;
  g.qmax = 50;
  g.qmin = -50;
  g.mbase = 100;
  // Model 2 is a polynomial, highest power first. At 50 MW it costs 0.01 * 2500 + 20 * 50 + 100 =
  // 1125.
  g.cost = net::GenCost{2, 0, 0, 3, {0.01, 20, 100}};
  body.generators = net::Table<net::Generator>(std::vector{g});
  net::Load l;
  l.bus = 2;
  l.p = 40;
  l.q = 10;
  body.loads = net::Table<net::Load>(std::vector{l});
  return net::BalancedNetwork(std::move(body));
}

}  // namespace

TEST(PandapowerWrite, EmptyNetworkTablesAndFloatForm) {
  // A network with no rows produces the fixed set of tables all the same, and no notes.
  auto w = pp_written(net::BalancedNetwork(net::NetworkBody{}));
  EXPECT_TRUE(w.notes.empty());
  auto doc = json::parse_document(w.text);
  ASSERT_TRUE(doc.ok());
  const auto& map = doc.value().get("_object")->as_object();
  std::vector<std::string> keys;
  for (const auto& m : map) keys.push_back(m.key);
  // The keys come out sorted. The result tables and the optional ones do not appear in an empty
  // network.
  EXPECT_EQ(keys, (std::vector<std::string>{"bus", "ext_grid", "f_hz", "format_version", "gen",
                                            "line", "load", "name", "poly_cost", "shunt", "sn_mva",
                                            "trafo", "version"}));
  EXPECT_EQ(doc.value().get("_module")->as_string(), "pandapower.auxiliary");
  const auto& bus = *map.find("bus");
  EXPECT_EQ(
      bus.get("_object")->as_string(),
      R"({"columns":["name","vn_kv","type","zone","in_service","geo","min_vm_pu","max_vm_pu"],"data":[],"index":[]})");
  // Column types are stated apart from the data, so they are present when there is no row to
  // derive them from.
  EXPECT_EQ(bus.get("dtype")->get("zone")->as_string(), "float64");
  EXPECT_EQ(bus.get("dtype")->get("in_service")->as_string(), "bool");

  auto s = pp_written(small_network());
  // The line row from index 0 to index 1. At 121 ohm base, r = 0.01 gives 1.21 ohm and x = 0.1
  // gives 12.100000000000001, the unrounded product. Whole floats keep their `.0`, while indexes
  // do not have one.
  EXPECT_NE(s.text.find(R"([[null,null,0,1,1.0,1.21,12.100000000000001,)"), std::string::npos)
      << s.text;
}

TEST(PandapowerWrite, RoundTripAndNotes) {
  const auto original = small_network();
  auto w = pp_written(original);
  std::vector<std::string> codes;
  for (const auto& d : w.notes) codes.push_back(std::string(d.code()) + ": " + d.message());
  // This is the complete list: the other values of the small network are written without a remark.
  EXPECT_EQ(codes, (std::vector<std::string>{
                       "EMIT.PANDAPOWER.VALUE_DEFAULTED: 1 unrated transformer(s) written with "
                       "sn_mva = the base MVA, which pandapower requires; they read back rated at "
                       "the base MVA"}));
  auto back = read(w.text);
  ASSERT_TRUE(back.net.ok()) << back.net.error().fmt_display();
  const auto& n = back.net.value();
  ASSERT_EQ(n->buses->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(n->buses->at(i).id, original->buses->at(i).id);
    EXPECT_EQ(n->buses->at(i).kind, original->buses->at(i).kind);
    EXPECT_EQ(n->buses->at(i).base_kv, original->buses->at(i).base_kv);
  }
  EXPECT_EQ(n->buses->at(0).name, "one");
  ASSERT_EQ(n->branches->size(), 2u);
  // Impedances pass through ohms and charging through nanofarads, so the last bits may change;
  // hence the tolerance. Values that are not converted are compared exactly.
  EXPECT_NEAR(n->branches->at(0).r, 0.01, 1e-15);
  EXPECT_NEAR(n->branches->at(0).x, 0.1, 1e-15);
  EXPECT_NEAR(n->branches->at(0).b, 0.02, 1e-15);
  EXPECT_NEAR(n->branches->at(0).rate_a, 100, 1e-12);
  EXPECT_NEAR(n->branches->at(1).tap, 1.05, 1e-15);
  EXPECT_NEAR(n->branches->at(1).x, 0.05, 1e-15);
  // One generator comes back: the writer does not add a slack where the reference bus already has
  // a unit in service.
  ASSERT_EQ(n->generators->size(), 1u);
  EXPECT_EQ(n->generators->at(0).pg, 50);
  EXPECT_EQ(n->generators->at(0).cost->coeffs, (std::vector<double>{0.01, 20, 100}));
  EXPECT_EQ(n->loads->at(0).p, 40);
}

// Texts that need escaping, once in the payload and once more in the
// document, come back unchanged; a network name that spells a table
// member's layout does not disturb the document.
TEST(PandapowerWrite, EscapedTextsSurviveBothLevels) {
  // Holds a quote, a backslash, a newline, a tab, a control character, two-byte UTF-8 and an
  // escaped quote at the end. The space after \x01 closes that hex escape.
  const std::string odd = "q\"uote \\back\nline\t\x01 \xC3\xA9 \\\"";
  for (const std::string& name :
       {std::string("w"), std::string("\n      \"_object\": \"bus"), std::string("bus\"")}) {
    // A new network for each name, so the changes of one round do not reach the next.
    auto network = small_network();
    network.make_mut().name = name;
    network.make_mut().buses.mut()[1].name = odd;
    auto w = pp_written(network);
    auto doc = json::parse_document(w.text);
    ASSERT_TRUE(doc.ok()) << w.text;
    const auto& map = doc.value().get("_object")->as_object();
    EXPECT_EQ(map.find("name")->as_string(), name);
    // The first parse has removed one level of escaping; this one removes the second. Row 1,
    // column 0 is the name of bus 2.
    auto payload = json::parse_document(map.find("bus")->get("_object")->as_string());
    ASSERT_TRUE(payload.ok());
    EXPECT_EQ(payload.value().get("data")->as_array()[1].as_array()[0].as_string(), odd);
    auto back = read(w.text);
    ASSERT_TRUE(back.net.ok()) << back.net.error().fmt_display();
    EXPECT_EQ(back.net.value()->name, name);
    EXPECT_EQ(back.net.value()->buses->at(1).name, odd);
    EXPECT_EQ(back.net.value()->buses->at(0).name, "one");
  }
}

TEST(PandapowerWrite, BusIdZeroKeepsIndexesDistinct) {
  auto net0 = small_network();
  auto& bs = net0.make_mut().buses.mut();
  // A table index is normally the ID less one, which has no value for ID 0. All references to the
  // first two buses are moved along below, since the network must stay consistent before it is
  // written.
  bs[0].id = 0;
  bs[1].id = 1;
  auto& br = net0.make_mut().branches.mut();
  br[0].from = 0;
  br[0].to = 1;
  br[1].from = 1;
  net0.generators_mut()[0].bus = 0;
  net0.loads_mut()[0].bus = 1;
  auto w = pp_written(net0);
  // Guards the access to the first note in the following line.
  ASSERT_FALSE(w.notes.empty());
  EXPECT_EQ(w.notes[0].code(), "EMIT.PANDAPOWER.VALUE_SUBSTITUTED");
  auto back = read(w.text);
  ASSERT_TRUE(back.net.ok()) << back.net.error().fmt_display();
  const auto& n = back.net.value();
  // Buses 0 and 1 are written at indexes 0 and 1, and reading adds one. The IDs change, but the
  // line, the generator and the load must be shifted with them.
  EXPECT_EQ(n->buses->at(0).id, 1u);
  EXPECT_EQ(n->buses->at(1).id, 2u);
  EXPECT_EQ(n->branches->at(0).from, 1u);
  EXPECT_EQ(n->branches->at(0).to, 2u);
  EXPECT_EQ(n->generators->at(0).bus, 1u);
}

TEST(PandapowerWrite, ZipSharesTravelInTheSplitColumns) {
  auto network = small_network();
  net::LoadZip zip;
  // The three shares add up to the load's 10 MW and include the scaling of 2, as the network's
  // powers do.
  zip.p_constant_power = 5;
  zip.p_constant_current = 3;
  zip.p_constant_impedance = 2;
  zip.scaling = 2;
  auto& load = network.loads_mut()[0];
  load.p = 10;
  load.q = 0;
  load.voltage_model = zip;
  auto w = pp_written(network);
  auto doc = json::parse_document(w.text);
  ASSERT_TRUE(doc.ok());
  auto payload =
      json::parse_document(doc.value().get("_object")->get("load")->get("_object")->as_string());
  ASSERT_TRUE(payload.ok());
  // No combined const_z_percent / const_i_percent: pandapower's upgrade of a
  // format 3.0.0 document derives the split columns from them and refuses
  // a document that holds both.
  EXPECT_EQ(json::to_compact(*payload.value().get("columns")),
            R"(["name","bus","p_mw","q_mvar","const_z_p_percent","const_i_p_percent",)"
            R"("const_z_q_percent","const_i_q_percent","sn_mva","scaling","in_service","type"])");
  // Bus 2 is index 1. The power is written before scaling, 10 / 2 = 5.0, and the shares as
  // percentages of the total: 2 of 10 is 20.0, 3 of 10 is 30.0. With no reactive power its shares
  // are 0.0.
  EXPECT_EQ(json::to_compact(*payload.value().get("data")),
            "[[null,1,5.0,0.0,20.0,30.0,0.0,0.0,null,2.0,true,\"wye\"]]");
  auto back = read(w.text);
  ASSERT_TRUE(back.net.ok()) << back.net.error().fmt_display();
  const auto& l = back.net.value()->loads->at(0);
  // 5.0 times the scaling of 2 restores the total and, below, the shares in MW.
  EXPECT_EQ(l.p, 10);
  const auto& z = std::get<net::LoadZip>(*l.voltage_model);
  EXPECT_EQ(z.p_constant_impedance, 2);
  EXPECT_EQ(z.p_constant_current, 3);
  EXPECT_EQ(z.p_constant_power, 5);
}

TEST(PandapowerWrite, TableMemberNullNote) {
  kelvane::tx::collect::FindingCollector c;
  // Null in `p_mw` twice, in `q_mvar` once and in `sn_mva` twice. The last is not mentioned in the
  // note, as an empty rating is an ordinary cell and not a lost number.
  std::vector<std::vector<V>> rows{{V(nullptr), V(nullptr), V(nullptr)},
                                   {V(nullptr), V(1.0), V(nullptr)}};
  auto m = pp::write_table("load", {"p_mw", "q_mvar", "sn_mva"}, {0, 1}, std::move(rows), c);
  ASSERT_EQ(c.findings.size(), 1u);
  EXPECT_EQ(c.findings[0].message(),
            "`load`: non-finite value(s) written as null in column(s) `p_mw` (2), `q_mvar` (1); "
            "pandapower reads them as NaN");
  EXPECT_EQ(m.get("orient")->as_string(), "split");
}

TEST(PandapowerWrite, RepeatedAndCollidingFloatsKeepTheirTexts) {
  // More distinct values than the writer keeps texts for, each twice and in
  // an order where equal values are not neighbours, with both signed zeros.
  std::vector<double> values;
  // Within a pass each value returns after 300 others; the second pass shifts all of them by
  // 0.001, which gives 600 distinct values before the extra ones.
  for (int pass = 0; pass < 2; ++pass)
    for (int k = 0; k < 600; ++k) values.push_back((k % 300) * 0.37 + 0.001 * pass);
  for (double v : {-0.0, 0.0, -0.0, 1e300, 1e-300, 0.1, 0.1}) values.push_back(v);
  net::NetworkBody body;
  std::vector<net::Bus> buses(1);
  buses[0].id = 1;
  buses[0].base_kv = 110.0;
  body.buses = net::Table<net::Bus>(std::move(buses));
  std::vector<net::Load> loads;
  for (double v : values) {
    net::Load l;
    l.bus = 1;
    l.p = v;
    // The negated value doubles the set and gives each zero its opposite sign in the same row.
    l.q = -v;
    loads.push_back(l);
  }
  body.loads = net::Table<net::Load>(std::move(loads));
  auto w = pp_written(net::BalancedNetwork(std::move(body)));
  auto doc = json::parse_document(w.text);
  ASSERT_TRUE(doc.ok());
  const auto* load = doc.value().get("_object")->get("load");
  ASSERT_NE(load, nullptr);
  auto payload = json::parse_document(load->get("_object")->as_string());
  ASSERT_TRUE(payload.ok());
  const auto& data = payload.value().get("data")->as_array();
  ASSERT_EQ(data.size(), values.size());
  for (std::size_t k = 0; k < values.size(); ++k) {
    // Columns 2 and 3 are `p_mw` and `q_mvar`, behind name and bus.
    const double p = data[k].as_array()[2].as_f64(), q = data[k].as_array()[3].as_f64();
    EXPECT_EQ(p, values[k]) << k;
    // Equality alone would not tell -0.0 from 0.0, so the sign bit is compared as well. A text
    // remembered for one zero and used for the other would show up here.
    EXPECT_EQ(std::signbit(p), std::signbit(values[k])) << k;
    EXPECT_EQ(q, -values[k]) << k;
    EXPECT_EQ(std::signbit(q), !std::signbit(values[k])) << k;
  }
}

TEST(PandapowerWrite, RowsWriteWhatValueTablesWrite) {
  // The bus and load rows are written through a cursor of their own; their
  // payloads and null notes must be those of the value table writer given
  // the same cells: odd names, geometry, non-finite values in counted and
  // uncounted columns, indexes around the two-digit steps.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::string> names{"plain", "q\"uote \\back", "\xC3\xA9t\xC3\xA9", "tab\tx"};
  // The written index is one less, so these give 0, 8, 9, 10, 98, 99, 100 and two long ones: both
  // sides of the steps from one to two and from two to three digits.
  const std::vector<net::BusNumber> ids{1, 9, 10, 11, 99, 100, 101, 12345678, 123456789};
  const std::vector<double> ps{0.0, -0.0, nan, 1e-7, 12.5, kInf, 1e300, 0.1, -kInf};
  net::NetworkBody body;
  body.base_mva = 100.0;
  std::vector<net::Bus> buses;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    net::Bus b;
    b.id = ids[k];
    // A base voltage of 0 in every third row, which the writer replaces by 1.0; the comparison
    // rows below do the same.
    b.base_kv = k % 3 ? 110.0 : 0.0;
    b.zone = 100 * k;
    b.vmin = k == 2 ? nan : 0.9;
    b.kind = k == 4 ? net::BusType::isolated : net::BusType::pq;
    if (k < names.size()) b.name = names[k];
    if (k % 2) b.location = net::Location{1.5 * k, -2.25};
    buses.push_back(b);
  }
  body.buses = net::Table<net::Bus>(buses);
  std::vector<net::Load> loads;
  for (std::size_t k = 0; k < ps.size(); ++k) {
    net::Load l;
    l.bus = ids[k % ids.size()];
    l.p = ps[k];
    // The same values in reverse, so that most non-finite cells of the two columns fall in
    // different rows.
    l.q = ps[ps.size() - 1 - k];
    l.in_service = k % 2 == 0;
    loads.push_back(l);
  }
  body.loads = net::Table<net::Load>(loads);
  auto w = pp_written(net::BalancedNetwork(std::move(body)));
  auto doc = json::parse_document(w.text);
  ASSERT_TRUE(doc.ok()) << w.text;
  const auto* map = doc.value().get("_object");

  // The value table writer is given null for non-finite numbers, as JSON has no form for them. It
  // counts these nulls for its note.
  auto cell = [](double v) { return std::isfinite(v) ? V(v) : V(nullptr); };
  kelvane::tx::collect::FindingCollector c;
  std::vector<std::vector<V>> bus_rows;
  std::vector<std::uint64_t> bus_index;
  for (const auto& b : buses) {
    V geo(nullptr);
    if (b.location) {
      // The geometry is text, not an object, and has to match down to the spaces after colons and
      // commas.
      geo = V("{\"type\": \"Point\", \"coordinates\": [" + num::plain(b.location->x) + ", " +
              num::plain(b.location->y) + "]}");
    }
    bus_rows.push_back({b.name ? V(*b.name) : V(nullptr), V(b.base_kv > 0 ? b.base_kv : 1.0),
                        V("b"), V(std::uint64_t{b.zone}),
                        V(b.kind != net::BusType::isolated), geo, cell(b.vmin), cell(b.vmax)});
    bus_index.push_back(b.id - 1);
  }
  auto bus = pp::write_table(
      "bus", {"name", "vn_kv", "type", "zone", "in_service", "geo", "min_vm_pu", "max_vm_pu"},
      bus_index, bus_rows, c);
  // The payloads are compared as strings, before parsing, so number forms and escapes have to be
  // identical and not just equal in value.
  EXPECT_EQ(map->get("bus")->get("_object")->as_string(), bus.get("_object")->as_string());

  std::vector<std::vector<V>> load_rows;
  std::vector<std::uint64_t> load_index;
  for (std::size_t k = 0; k < loads.size(); ++k) {
    const auto& l = loads[k];
    // The cell types matter: the bus is an integer without a decimal point, while the zero shares
    // are floats and print as 0.0.
    load_rows.push_back({V(nullptr), V(std::uint64_t{l.bus - 1}), cell(l.p), cell(l.q), V(0.0),
                         V(0.0), V(0.0), V(0.0), V(nullptr), V(1.0), V(l.in_service), V("wye")});
    load_index.push_back(k);
  }
  auto load = pp::write_table(
      "load",
      {"name", "bus", "p_mw", "q_mvar", "const_z_p_percent", "const_i_p_percent",
       "const_z_q_percent", "const_i_q_percent", "sn_mva", "scaling", "in_service", "type"},
      load_index, load_rows, c);
  EXPECT_EQ(map->get("load")->get("_object")->as_string(), load.get("_object")->as_string());

  // The null notes of both tables, in the same words.
  std::vector<std::string> mine, theirs;
  for (const auto& d : w.notes)
    if (d.message().find("non-finite value(s) written as null") != std::string::npos)
      mine.push_back(d.message());
  for (const auto& d : c.findings) theirs.push_back(d.message());
  EXPECT_EQ(mine, theirs);
  // Without this count, two empty lists would also compare equal. One note is for the bus table
  // and one for the loads.
  EXPECT_EQ(theirs.size(), 2u);
}

TEST(PandapowerSolvedState, GeneratorsKeepWhatPandapowerMakesOfThem) {
  // A slack at bus 1 with its angle, a regulating generator at bus 2 (PV),
  // a fixed injection at bus 3 (PQ) and a static generator at bus 2.
  net::NetworkBody body = small_network().body();
  std::vector<net::Bus> b(body.buses->begin(), body.buses->end());
  b[0].va = 12.5;
  b[1].kind = net::BusType::pv;
  body.buses = net::Table<net::Bus>(std::move(b));
  auto g = body.generators->at(0);
  // Three copies of the slack's unit, changed just where the case needs it. They all keep its cost
  // and dispatch.
  auto pv = g, pq = g, sgen = g;
  pv.bus = 2;
  // Bus 3 is of kind PQ. A gen row there would read back as PV, so this unit is written as a
  // static generator although its regulation flag is on.
  pq.bus = 3;
  pq.qg = 4;
  sgen.bus = 2;
  sgen.voltage_regulation_on = false;
  body.generators = net::Table<net::Generator>(std::vector{g, pv, pq, sgen});
  auto w = pp_written(net::BalancedNetwork(std::move(body)));
  auto doc = json::parse_document(w.text);
  ASSERT_TRUE(doc.ok());
  const auto& map = doc.value().get("_object")->as_object();
  // Looks up a table, parses its payload and counts the rows. The lookup is not checked, so the
  // table must exist.
  auto rows = [&](const char* table) {
    return json::parse_document(map.find(table)->get("_object")->as_string())
        .value()
        .get("data")
        ->as_array()
        .size();
  };
  EXPECT_EQ(rows("ext_grid"), 1u);
  EXPECT_EQ(rows("gen"), 1u);
  EXPECT_EQ(rows("sgen"), 2u);
  auto back = read(w.text);
  ASSERT_TRUE(back.net.ok()) << back.net.error().fmt_display();
  const auto& m = back.net.value().body();
  // The angle of the reference bus travels with its external grid row.
  EXPECT_EQ(m.buses->at(0).va, 12.5);
  EXPECT_EQ(m.buses->at(0).kind, net::BusType::ref);
  EXPECT_EQ(m.buses->at(2).kind, net::BusType::pq);
  ASSERT_EQ(m.generators->size(), 4u);
  // gen rows, then external grids, then static generators.
  EXPECT_TRUE(m.generators->at(0).voltage_regulation_on);
  EXPECT_EQ(m.generators->at(1).pg, 50);  // the slack's dispatch rides in res_ext_grid
  EXPECT_EQ(m.generators->at(1).cost->coeffs, (std::vector<double>{0.01, 20, 100}));
  // The unit at the PQ bus returns without regulation: its bus kind is kept at the price of the
  // flag.
  EXPECT_FALSE(m.generators->at(2).voltage_regulation_on);
  EXPECT_EQ(m.generators->at(2).qg, 4);
}

TEST(PandapowerSolvedState, ReferenceBusWithoutAnInServiceGeneratorGetsASlack) {
  auto n = small_network();
  // The unit remains at the bus but no longer holds it, which leaves the network without a
  // reference for pandapower.
  n.generators_mut()[0].in_service = false;
  auto w = pp_written(n);
  auto back = read(w.text);
  ASSERT_TRUE(back.net.ok());
  // The idle generator, then the zero-output external grid at its bus.
  ASSERT_EQ(back.net.value()->generators->size(), 2u);
  // Index 1 is the added grid, since gen rows are read ahead of external grids.
  EXPECT_TRUE(back.net.value()->generators->at(1).in_service);
  bool noted = false;
  for (const auto& d : w.notes)
    noted = noted || d.message().find("reference bus 1 has no in-service") == 0;
  EXPECT_TRUE(noted);
}

TEST(PandapowerSolvedState, SwitchesAndMagnetisingBranch) {
  auto r = read(document(
      {{"sn_mva", V(100)},
       {"bus", buses(4)},
       {"line", frame(R"(["from_bus","to_bus","length_km","r_ohm_per_km","x_ohm_per_km",
                         "c_nf_per_km"])",
                      "[0,1]", "[[0,1,1,0.1,0.4,0],[1,2,1,0.1,0.4,300]]")},
       {"trafo", frame(R"(["hv_bus","lv_bus","sn_mva","vn_hv_kv","vn_lv_kv","vk_percent",
                          "vkr_percent","pfe_kw","i0_percent"])",
                       "[0]", "[[2,3,40,110,121,10,0.5,30,0.1]]")},
       {"switch", frame(R"(["bus","element","et","closed","type"])", "[0,1,2,3]",
                        R"([[0,3,"b",true,"CB"],[1,1,"l",false,null],
                            [2,1,"l",true,null],[2,0,"t3",true,null]])")}}));
  ASSERT_TRUE(r.net.ok()) << r.net.error().fmt_display();
  const auto& m = r.net.value().body();
  ASSERT_EQ(m.switches->size(), 1u);
  // Indexes 0 and 3 of the switch row become IDs 1 and 4.
  EXPECT_EQ(m.switches->at(0).from, 1u);
  EXPECT_EQ(m.switches->at(0).to, 4u);
  EXPECT_EQ(m.switches->at(0).extras.at("type").as_string(), "CB");
  EXPECT_TRUE(m.branches->at(0).in_service);
  EXPECT_FALSE(m.branches->at(1).in_service);  // open at bus 2 (its from end)
  // Its charging, drawn through the line from bus 3, stays as a shunt there.
  ASSERT_EQ(m.shunts->size(), 1u);
  EXPECT_EQ(m.shunts->at(0).bus, 3u);
  const auto& line = m.branches->at(1);
  const std::complex<double> ys = 1.0 / std::complex<double>(line.r, line.x);
  const std::complex<double> yc(0.0, line.b / 2);
  // The admittance seen from bus 3 with the far end open: the near half of the charging, plus the
  // series element in series with the far half. The factor 100 turns per unit into MW and Mvar at
  // nominal voltage.
  const std::complex<double> seen = (yc + ys * yc / (ys + yc)) * 100.0;
  EXPECT_NEAR(m.shunts->at(0).b, seen.imag(), 1e-12);
  EXPECT_NEAR(m.shunts->at(0).g, seen.real(), 1e-12);
  // Magnetising admittance at the middle of the leakage impedance, in per
  // unit of the lv side at the rated voltage (121 kV on a 110 kV bus).
  const auto& tr = m.branches->at(2);
  ASSERT_TRUE(tr.charging);
  const double zs = (121.0 / 110.0) * (121.0 / 110.0);
  // In MVA: 30 kW of iron loss is 0.03, and 0.1 % of 40 MVA is 0.04. The rest of the current is
  // reactive, sqrt(0.04^2 - 0.03^2), and negative because the core is inductive.
  const std::complex<double> ym(0.03, -std::sqrt(0.04 * 0.04 - 0.03 * 0.03));
  // Percentages on the 40 MVA rating, divided by 0.4 for the base of 100 MVA. The reactance is
  // what remains of 10 % after 0.5 % of resistance.
  const std::complex<double> z(0.005 / 0.4 * zs, std::sqrt(0.1 * 0.1 - 0.005 * 0.005) / 0.4 * zs);
  const std::complex<double> half = z / 2.0, zc = zs / ym * 100.0;
  // Turns the T circuit, two equal halves with the core between them, into a pi: the series
  // impedance is sum / zc and the admittance at either end is half / sum. Equal halves give equal
  // ends, as the second check states.
  const std::complex<double> sum = half * half + 2.0 * half * zc;
  EXPECT_NEAR(tr.charging->b_fr, (half / sum).imag(), 1e-15);
  EXPECT_NEAR(tr.charging->b_to, tr.charging->b_fr, 1e-15);
  EXPECT_NEAR(tr.x, (sum / zc).imag(), 1e-15);
  // The closed switch on the line is not counted in either note; it changes nothing in the
  // network.
  EXPECT_EQ(r.notes,
            (std::vector<std::string>{
                "READ.PANDAPOWER.FIELD_DROPPED: `switch`: 1 open line/transformer switch(es) "
                "applied as the branch out of service; a line open at one end keeps the charging "
                "it draws through the other as a shunt there",
                "READ.PANDAPOWER.TABLE_UNSUPPORTED: `switch`: 1 row(s) ignored: switches at "
                "unknown elements, or at elements other than buses, lines and transformers, are "
                "not mapped"}));
  // The bus-bus switch is written back.
  auto back = read(pp_written(r.net.value()).text);
  ASSERT_TRUE(back.net.ok());
  ASSERT_EQ(back.net.value()->switches->size(), 1u);
  const auto& w = back.net.value()->switches->at(0);
  EXPECT_EQ(std::pair(w.from, w.to), std::pair(m.switches->at(0).from, m.switches->at(0).to));
  EXPECT_TRUE(w.closed);
  EXPECT_EQ(w.extras.at("type").as_string(), "CB");
}

// The elements pandapower's power flow takes to buses and branches of its
// own read as those: the same network as the equivalent two-winding rows.
TEST(PandapowerSolvedState, ThreeWindingTransformerIsItsStarOfTwoWindingRows) {
  const std::string t3_cols = R"(["name","hv_bus","mv_bus","lv_bus","sn_hv_mva","sn_mv_mva",
      "sn_lv_mva","vn_hv_kv","vn_mv_kv","vn_lv_kv","vk_hv_percent","vk_mv_percent",
      "vk_lv_percent","vkr_hv_percent","vkr_mv_percent","vkr_lv_percent","pfe_kw","i0_percent",
      "shift_mv_degree","shift_lv_degree","tap_side","tap_neutral","tap_pos","tap_step_percent",
      "tap_step_degree","tap_changer_type","in_service"])";
  // The row label 7 differs from its position 0 on purpose: the switch refers to the label.
  auto three = read(document(
      {{"sn_mva", V(100)},
       {"bus", frame(R"(["vn_kv"])", "[0,1,2]", "[[110],[20],[10]]")},
       {"trafo3w", frame(t3_cols, "[7]",
                         R"([["T",0,1,2,60,40,20,110,21,10.5,10,6,12,0.5,0.3,0.6,30,0.1,
                              150,30,"mv",0,2,1.5,0,"Ratio",true]])")},
       {"switch", frame(R"(["bus","element","et","closed"])", "[0]", R"([[2,7,"t3",false]])")}}));
  ASSERT_TRUE(three.net.ok()) << three.net.error().fmt_display();
  const auto& m = three.net.value().body();
  ASSERT_EQ(m.buses->size(), 4u);
  const auto& star = m.buses->at(3);
  // The star point takes the next ID after the three buses of the document.
  EXPECT_EQ(star.id, 4u);
  EXPECT_EQ(star.base_kv, 110.0);  // the hv bus's base voltage
  EXPECT_EQ(star.name, "T");
  ASSERT_EQ(m.branches->size(), 3u);

  // The same as two-winding rows: each pair value on the smaller rating of
  // its pair, taken to the hv rating, split to the star, each winding's on
  // its own rating (the mv one comes out negative); losses on the hv
  // winding, the tap on the mv one.
  const double sn[3] = {60, 40, 20};
  // The smaller rating in each pair: hv-mv 40, mv-lv 20, hv-lv 20.
  const double pair[3] = {40, 20, 20};
  const double vk[3] = {10, 6, 12}, vkr[3] = {0.5, 0.3, 0.6};
  double dr[3], di[3];
  for (int k = 0; k < 3; ++k) {
    // Taken to 60 MVA, the pair values are 60 * 10 / 40 = 15, 60 * 6 / 20 = 18 and 60 * 12 / 20 =
    // 36 percent.
    const double z = 60 * vk[k] / pair[k], r = 60 * vkr[k] / pair[k];
    dr[k] = r;
    di[k] = std::sqrt(z * z - r * r);
  }
  std::string rows;
  // For each winding, the pair to add and the pair to subtract: half of the two pairs it belongs
  // to, less the pair it does not. For mv, ignoring resistance, that is 0.5 * (18 + 15 - 36) =
  // -1.5, and -1.0 on its own 40 MVA.
  const int other[3][2] = {{2, 1}, {0, 2}, {1, 0}};
  // Hv runs from its bus to the star, index 3, and the other two run from the star outwards. The
  // open bracket is closed at the end of the row text.
  const char* ends[3] = {"[0,3", "[3,1", "[3,2"};
  const double vn_lv[3] = {110, 21, 10.5};
  const double shift[3] = {0, 150, 30};
  for (int k = 0; k < 3; ++k) {
    const double r = 0.5 * sn[k] / 60 * (dr[k] + dr[other[k][0]] - dr[other[k][1]]);
    const double x = 0.5 * sn[k] / 60 * (di[k] + di[other[k][0]] - di[other[k][1]]);
    // `vk_percent` is a magnitude with the sign of x, so the negative mv reactance survives. The
    // mv tap is written as "lv", because the mv bus is the lv end of that row.
    rows += std::string(k ? "," : "") + ends[k] + "," + num::repr(sn[k]) +
            ",110," + num::repr(vn_lv[k]) + "," +
            num::repr(std::copysign(std::hypot(r, x), x)) + "," +
            num::repr(r) + "," + (k == 0 ? "30,0.1" : "0,0") + "," +
            num::repr(shift[k]) + "," + (k == 1 ? R"("lv",0,2,1.5)" : "null,0,0,0") +
            ",0,\"Ratio\"]";
  }
  // Here the star is an ordinary fourth bus and there is no switch, which is why in_service is
  // checked against the winding number below and not against this network.
  auto two = read(document(
      {{"sn_mva", V(100)},
       {"bus", frame(R"(["vn_kv"])", "[0,1,2,3]", "[[110],[20],[10],[110]]")},
       {"trafo", frame(R"(["hv_bus","lv_bus","sn_mva","vn_hv_kv","vn_lv_kv","vk_percent",
                          "vkr_percent","pfe_kw","i0_percent","shift_degree","tap_side",
                          "tap_neutral","tap_pos","tap_step_percent","tap_step_degree",
                          "tap_changer_type"])",
                       "[0,1,2]", "[" + rows + "]")}}));
  ASSERT_TRUE(two.net.ok()) << two.net.error().fmt_display();
  for (std::size_t k = 0; k < 3; ++k) {
    const auto& a = m.branches->at(k);
    const auto& b = two.net.value()->branches->at(k);
    EXPECT_EQ(std::pair(a.from, a.to), std::pair(b.from, b.to)) << k;
    EXPECT_NEAR(a.r, b.r, 1e-15) << k;
    EXPECT_NEAR(a.x, b.x, 1e-15) << k;
    EXPECT_NEAR(a.tap, b.tap, 1e-15) << k;
    EXPECT_NEAR(a.shift, b.shift, 1e-12) << k;
    // Presence is compared first, so the values are read only where both sides have them.
    EXPECT_EQ(a.charging.has_value(), b.charging.has_value()) << k;
    if (a.charging && b.charging) {
      EXPECT_NEAR(a.charging->b_fr, b.charging->b_fr, 1e-15) << k;
      EXPECT_NEAR(a.charging->g_to, b.charging->g_to, 1e-15) << k;
    }
    // The open switch at the lv bus opens the lv winding.
    EXPECT_EQ(a.in_service, k != 2) << k;
  }
}

TEST(PandapowerSolvedState, ImpedanceWardsAndUnbalancedElements) {
  auto r = read(document(
      {{"sn_mva", V(100)},
       {"bus", frame(R"(["vn_kv","in_service"])", "[0,1,2]", "[[110,true],[110,true],[0.4,true]]")},
       {"impedance", frame(R"(["from_bus","to_bus","rft_pu","xft_pu","rtf_pu","xtf_pu","gf_pu",
                              "bf_pu","gt_pu","bt_pu","sn_mva"])",
                           "[0,5]", "[[0,1,0.01,0.1,0.01,0.1,0,0.002,0,0.004,50],"
                                    "[0,1,0.01,0.1,0.02,0.1,0,0,0,0,50]]")},
       {"ward", frame(R"(["bus","ps_mw","qs_mvar","pz_mw","qz_mvar"])", "[0]", "[[1,5,2,1,3]]")},
       {"xward", frame(R"(["bus","ps_mw","qs_mvar","pz_mw","qz_mvar","r_ohm","x_ohm","vm_pu",
                          "slack_weight","in_service"])",
                       "[0]", "[[1,4,1,0,0,1.21,12.1,1.02,0.5,true]]")},
       {"asymmetric_load", frame(R"(["bus","p_a_mw","p_b_mw","p_c_mw","q_a_mvar","q_b_mvar",
                                    "q_c_mvar","scaling","type"])",
                                 "[0]", R"([[2,0.01,0.02,0.03,0.001,0,0.002,2,"wye"]])")},
       {"asymmetric_sgen", frame(R"(["bus","p_a_mw","p_b_mw","p_c_mw"])", "[0]",
                                 "[[2,0.01,0.01,0.01]]")}}));
  ASSERT_TRUE(r.net.ok()) << r.net.error().fmt_display();
  const auto& m = r.net.value().body();
  // Per unit of the element's rating to the network's (100 / 50).
  ASSERT_EQ(m.branches->size(), 3u);
  const auto& z = m.branches->at(0);
  EXPECT_EQ(std::pair(z.from, z.to), std::pair(net::BusNumber{1}, net::BusNumber{2}));
  // 0.01 on 50 MVA is 0.02 on 100 MVA. Charging is an admittance and scales the other way, 0.002
  // to 0.001. The element's own rating becomes the branch rating.
  EXPECT_DOUBLE_EQ(z.r, 0.02);
  EXPECT_DOUBLE_EQ(z.x, 0.2);
  EXPECT_DOUBLE_EQ(z.charging->b_fr, 0.001);
  EXPECT_DOUBLE_EQ(z.charging->b_to, 0.002);
  EXPECT_EQ(z.rate_a, 50.0);
  // Its unequal terminal charging is written back as an impedance row,
  // which reads back after the lines.
  auto back = read(pp_written(r.net.value()).text);
  ASSERT_TRUE(back.net.ok()) << back.net.error().fmt_display();
  // The last branch, because the writer's choice of table changes the order: this one stood first
  // in the network that was written.
  const auto& bz = back.net.value()->branches->back();
  EXPECT_EQ(std::pair(bz.from, bz.to), std::pair(z.from, z.to));
  EXPECT_NEAR(bz.r, z.r, 1e-15);
  EXPECT_NEAR(bz.x, z.x, 1e-15);
  EXPECT_NEAR(bz.charging->b_fr, z.charging->b_fr, 1e-15);
  EXPECT_NEAR(bz.charging->b_to, z.charging->b_to, 1e-15);
  EXPECT_EQ(bz.rate_a, 50.0);
  // Both wards: a load and a shunt at bus 1; the extended one a voltage
  // source on an internal bus behind its impedance.
  ASSERT_EQ(m.loads->size(), 3u);
  EXPECT_EQ(std::pair(m.loads->at(0).p, m.loads->at(0).q), std::pair(5.0, 2.0));
  EXPECT_EQ(std::pair(m.loads->at(1).p, m.loads->at(1).q), std::pair(4.0, 1.0));
  ASSERT_EQ(m.shunts->size(), 2u);
  // The ward's constant impedance part: 3 Mvar consumed is a negative susceptance.
  EXPECT_EQ(std::pair(m.shunts->at(0).g, m.shunts->at(0).b), std::pair(1.0, -3.0));
  ASSERT_EQ(m.buses->size(), 4u);
  const auto& inner = m.buses->at(3);
  // Added behind the three buses of the document, at the voltage of the bus the ward is connected
  // to.
  EXPECT_EQ(inner.id, 4u);
  EXPECT_EQ(inner.kind, net::BusType::pv);
  EXPECT_EQ(inner.base_kv, 110.0);
  const auto& xb = m.branches->at(2);
  EXPECT_EQ(std::pair(xb.from, xb.to), std::pair(net::BusNumber{2}, net::BusNumber{4}));
  // Ohms over the base impedance of 121 ohm at 110 kV and 100 MVA.
  EXPECT_DOUBLE_EQ(xb.r, 1.21 / 121.0);
  EXPECT_DOUBLE_EQ(xb.x, 12.1 / 121.0);
  ASSERT_EQ(m.generators->size(), 2u);
  const auto& src = m.generators->at(0);
  EXPECT_EQ(src.bus, 4u);
  // The inner source holds the voltage and delivers no active power.
  EXPECT_EQ(src.pg, 0.0);
  EXPECT_EQ(src.vg, 1.02);
  EXPECT_TRUE(src.voltage_regulation_on);
  EXPECT_EQ(m.loads->at(1).extras.at("slack_weight").number_f64(), 0.5);
  // Unbalanced elements: the total of the three phases.
  EXPECT_DOUBLE_EQ(m.loads->at(2).p, 0.12);
  EXPECT_DOUBLE_EQ(m.loads->at(2).q, 0.006);
  EXPECT_DOUBLE_EQ(m.generators->at(1).pg, 0.03);
  EXPECT_FALSE(m.generators->at(1).voltage_regulation_on);
  EXPECT_EQ(r.notes,
            (std::vector<std::string>{
                "READ.PANDAPOWER.FIELD_DROPPED: `impedance`: 1 row(s) state a to-from impedance "
                "(rtf_pu/xtf_pu) other than the from-to one (rft_pu/xft_pu); a branch holds one "
                "series impedance, so the from-to one was kept (rows 5)",
                "READ.PANDAPOWER.FIELD_DROPPED: `asymmetric_load`: 1 row(s) read as the balanced "
                "total of their three phases, as pandapower's balanced power flow takes them; the "
                "per-phase powers (p_a_mw .. q_c_mvar) and the connection type were dropped; "
                "pandapower's DC power flow (rundcpp) leaves these rows out, while a DC flow of "
                "the network read counts their active power",
                "READ.PANDAPOWER.FIELD_DROPPED: `asymmetric_sgen`: 1 row(s) read as the balanced "
                "total of their three phases, as pandapower's balanced power flow takes them; the "
                "per-phase powers (p_a_mw .. q_c_mvar) and the connection type were dropped; "
                "pandapower's DC power flow (rundcpp) leaves these rows out, while a DC flow of "
                "the network read counts their active power"}));
}

// A bus's kind reads back from the gen and ext_grid rows written at it:
// every bus that reads back otherwise is named, and so are the synthesised
// slack and the limits written as null that read back as defaults.
TEST(PandapowerWrite, KindsAndLimitsThatReadBackOtherwiseAreNamed) {
  auto n = small_network();
  auto& buses = n.make_mut().buses.mut();
  buses[1].kind = net::BusType::pv;  // its only unit does not regulate
  buses[2].kind = net::BusType::pv;  // no unit at all
  auto& g = n.generators_mut()[0];
  // Moving the only unit away leaves the reference bus without one, and turning its regulation off
  // leaves bus 2 without a gen row. One change thus triggers both the added slack and the changed
  // kind.
  g.bus = 2;
  g.voltage_regulation_on = false;
  g.pmax = kInf;
  g.qmax = -kInf;
  auto w = pp_written(n);
  std::vector<std::string> notes;
  for (const auto& d : w.notes) notes.push_back(std::string(d.code()) + ": " + d.message());
  for (const char* expected :
       {"EMIT.PANDAPOWER.ELEMENT_RELABELED: 1 bus(es): `kind` REF given an ext_grid row of zero "
        "output, the slack pandapower requires, which reads back as an added generator (first: 1)",
        "EMIT.PANDAPOWER.VALUE_SUBSTITUTED: 2 bus(es): `kind` PV reads back as PQ: a pandapower "
        "bus has no type of its own, it is the reference through an ext_grid row or a slack gen "
        "row, PV through a gen row of a voltage-regulating generator, else PQ (first: 2, 3)",
        "EMIT.PANDAPOWER.NOT_A_NUMBER: 1 generator(s): `pmax` not finite, written as null in "
        "max_p_mw, which reads back as the dispatch p_mw (first: bus 2)",
        "EMIT.PANDAPOWER.NOT_A_NUMBER: 1 generator(s): `qmax` not finite, written as null, which "
        "reads back as unbounded (first: bus 2)"})
    EXPECT_NE(std::find(notes.begin(), notes.end(), expected), notes.end()) << expected;
  auto back = read(w.text);
  ASSERT_TRUE(back.net.ok());
  const auto& m = back.net.value();
  EXPECT_EQ(m->buses->at(0).kind, net::BusType::ref);
  EXPECT_EQ(m->buses->at(1).kind, net::BusType::pq);
  EXPECT_EQ(m->buses->at(2).kind, net::BusType::pq);
  ASSERT_EQ(m->generators->size(), 2u);
  // The infinite limit was written as null and returns as the dispatch of 50 MW.
  EXPECT_EQ(m->generators->at(1).pmax, 50.0);  // the sgen, after the ext_grid
}

// A large network's branch and bus rows are made in parts on several
// threads; the document and its notes are those of one pass for any number
// of parts: lines, trafos with and without a ratio, impedances, charging
// queued as shunts after the model's, unlimited and unrated ratings, named
// and placed buses, solved voltages from a late bus on, loads, gen rows,
// and non-finite cells spread over every part.
TEST(PandapowerWrite, BranchRowsMadeInPartsAreThoseOfOnePass) {
  net::NetworkBody body{};
  body.base_mva = 100.0;
  body.base_frequency = 50.0;
  // The periods below are mostly unrelated, so that special rows fall into every part and in
  // changing combinations, wherever the rows are divided.
  std::vector<net::Bus> buses(200);
  for (int i = 0; i < 200; ++i) {
    buses[i].id = i + 1;
    buses[i].base_kv = i % 3 == 0 ? 20.0 : 110.0;
    if (i % 9 == 4) buses[i].name = "bus \"" + std::to_string(i) + "\"";
    if (i % 10 == 0) buses[i].location = net::Location{0.5 * i, -0.25 * i};
    if (i % 47 == 5) buses[i].vmin = std::nan("");
    // Solved voltages begin at the 151st bus, so parts that cover only earlier rows meet none.
    if (i >= 150) buses[i].vm = 1.0 + 0.001 * (i % 7);
  }
  buses[0].kind = net::BusType::ref;
  // Every fifth position after the first, which gives IDs 6, 11 and so on up to 196: 39 buses.
  for (int i = 5; i < 200; i += 5) buses[i].kind = net::BusType::pv;
  body.buses = net::Table<net::Bus>(std::move(buses));
  // Generators: gen rows two to a PV bus, the second's setpoint apart
  // (written as the first's), static ones at PQ buses, the slack's, and
  // non-finite limits.
  std::vector<net::Generator> gens(120);
  for (int k = 0; k < 120; ++k) {
    // The formula steps through those 39 IDs and repeats each for two neighbours: k = 6 and 7 both
    // give 6 + 5 * 3 = 21. Their setpoints are 1.00 and 1.01, since vg alternates with k.
    gens[k].bus = k < 2 ? 1 : k % 3 == 2 ? 2 + k : 6 + 5 * ((k / 2) % 39);
    gens[k].pg = 1.5 * k;
    gens[k].qg = k % 4 == 0 ? 0.25 * k : 0.0;
    gens[k].vg = 1.0 + 0.01 * (k % 2);
    gens[k].qmax = k % 23 == 0 ? std::nan("") : 10.0 + k % 5;
    gens[k].in_service = k % 17 != 0;
  }
  body.generators = net::Table<net::Generator>(std::move(gens));
  std::vector<net::Load> loads(300);
  for (int k = 0; k < 300; ++k) {
    loads[k].bus = 1 + (3 * k) % 200;
    // Five loads are not a number, and their count appears in a note that has to add up over all
    // parts.
    loads[k].p = k % 61 == 0 ? std::nan("") : 0.5 * k;
    loads[k].q = -0.125 * k;
    loads[k].in_service = k % 13 != 0;
  }
  body.loads = net::Table<net::Load>(std::move(loads));
  std::vector<net::Shunt> shunts(40);
  for (int k = 0; k < 40; ++k) {
    shunts[k].bus = 1 + (11 * k) % 200;
    shunts[k].b = 0.01 * k;
    shunts[k].g = k % 7 == 0 ? std::nan("") : 0.0;
  }
  body.shunts = net::Table<net::Shunt>(std::move(shunts));
  std::vector<net::Branch> branches{};
  for (int k = 0; k < 3000; ++k) {
    net::Branch br{};
    br.from = 1 + k % 200;
    br.to = 1 + (7 * k + 3) % 200;
    if (br.to == br.from) br.to = br.from % 200 + 1;
    br.r = k % 101 == 0 ? std::nan("") : 0.001 * (k % 37 + 1);
    br.x = 0.01 * (k % 23 + 1) * (k % 89 == 0 ? -1 : 1);
    br.b = 0.0002 * (k % 5);
    // 3984000 MVA at 20 kV is about 115000 kA, more than the 99999 kA that one of the expected
    // notes names. A rating of 0 stands for none given.
    br.rate_a = k % 13 == 0 ? 3984000.0 : k % 17 == 0 ? 0.0 : 100.0 + k % 7;
    br.rate_b = k % 19 == 0 ? 50.0 : 0.0;
    br.angmin = k % 29 == 0 ? -30.0 : -360.0;
    br.tap = k % 5 == 0 ? 0.0 : k % 5 == 1 ? 1.02 : 0.0;
    br.shift = k % 43 == 0 ? 5.0 : 0.0;
    // Unequal ends, which a line row cannot hold, so some of these branches become impedance rows.
    if (k % 11 == 0) br.charging = net::BranchCharging{0.0, 0.001, 0.0, 0.003};
    if (k % 31 == 0) br.uid = "branch " + std::to_string(k);
    branches.push_back(br);
  }
  body.branches = net::Table<net::Branch>(std::move(branches));
  const net::BalancedNetwork network(std::move(body));
  // Puts the document and its notes into one list, so a single comparison covers the text, the
  // wording and the order of the notes.
  auto texts = [](const kelvane::testing::WrittenText& w) {
    std::vector<std::string> out{w.text};
    for (const auto& d : w.notes) out.push_back(std::string(d.code()) + ": " + d.message());
    return out;
  };
  // One part is the reference that the other counts are compared with. The setting applies to
  // later writes, not to one call.
  pp::set_branch_parts(1);
  const auto one = texts(pp_written(network));
  for (std::size_t parts : {2u, 3u, 7u}) {
    pp::set_branch_parts(parts);
    EXPECT_EQ(texts(pp_written(network)), one) << parts;
  }
  // Leaves the setting at 0, so tests that run afterwards do not write with the last count of 7.
  pp::set_branch_parts(0);
  // The network has what the parts must agree on.
  for (const char* what :
       {"\"impedance\"", "\"trafo\"", "trafo charging", "\"res_bus\"", "Point", "min_vm_pu` (",
        "`load`: non-finite", "`shunt`: non-finite", "VALUE_SUBSTITUTED", "NOT_A_NUMBER",
        "99999 kA", "\"res_gen\"", "`gen`: non-finite", "voltage setpoint(s) written as"})
    EXPECT_TRUE(std::any_of(one.begin(), one.end(),
                            [&](const std::string& t) { return t.find(what) != std::string::npos; }))
        << what;
}
