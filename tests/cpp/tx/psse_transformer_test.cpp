// Two-winding transformer records: code-word conversions, winding control,
// retained fields, and the written four-line record.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "psse_written.hpp"
#include "tx/format/psse/reader.hpp"
#include "tx/format/psse/transformers.hpp"
#include "tx/format/psse/writer.hpp"

namespace ps = kelvane::tx::format::psse;
namespace net = kelvane::tx::network;
using kelvane::tx::collect::FindingCollector;

namespace {

// Outcome of one read. On success `branch` and `node` are filled and `error` stays empty; on
// failure `error` holds the message and `branch` stays empty. `warnings` is filled either way.
struct Xf {
  std::optional<net::Branch> branch;
  std::int32_t node = 0;
  std::string error;
  std::vector<std::string> warnings;
};

// Reads one two-winding record given as its four lines; buses 1 (230 kV) and
// 2 (138 kV) are known.
Xf read_xf(std::string_view l1, std::string_view l2, std::string_view l3, std::string_view l4,
           std::uint32_t rev = 33) {
  // The bases matter where a ratio is stated in kV (CW 2) or against a nominal voltage (CW 3). The
  // 100.0 passed below is the system MVA base that the expected impedances rest on.
  const ps::BaseVoltages kv{{1, 230.0}, {2, 138.0}};
  FindingCollector c;
  auto r = ps::read_two_winding_transformer(ps::split_fields(l1), ps::split_fields(l2),
                                            ps::split_fields(l3), ps::split_fields(l4), 100.0, rev,
                                            kv, c);
  Xf out;
  // Findings are copied before the result is examined, so a failed read keeps its warnings too.
  // Code and message are joined by one space, the form the expected strings use.
  for (const auto& d : c.findings)
    out.warnings.push_back(std::string(d.code()) + " " + std::string(d.message()));
  if (r.ok()) {
    out.branch = r.value().branch;
    out.node = r.value().node;
  } else {
    out.error = r.error().get_if<kelvane::tx::tx_error::FormatRead>()->message;
  }
  return out;
}

// Splits at '\n'. Blank lines inside the text come back as empty strings, while the newline that
// ends the text adds no extra entry, because the loop stops once `at` reaches the size.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

}  // namespace

TEST(PsseTransformer, RatiosAndImpedances) {
  Xf a = read_xf("1,2,0,'1',1,1,1", "0.01,0.1,100", "1.05,0,0", "0.95,0");
  ASSERT_TRUE(a.branch) << a.error;
  // The two winding ratios fold into one tap, 1.05 / 0.95 ≈ 1.1053, and the impedance is scaled by
  // the square of the winding 2 ratio: 0.1 * 0.9025 = 0.09025.
  EXPECT_DOUBLE_EQ(a.branch->tap, 1.05 / 0.95);
  EXPECT_DOUBLE_EQ(a.branch->x, 0.1 * 0.95 * 0.95);
  EXPECT_TRUE(a.warnings.empty());

  // A zero winding 2 ratio can neither divide the tap nor scale the impedance, so it acts as 1:
  // the tap is the plain 1.02 and x stays 0.1, which is why exact comparison works.
  Xf zero = read_xf("1,2,0,'1'", "0.01,0.1", "1.02", "0");
  EXPECT_EQ(zero.branch->tap, 1.02);
  EXPECT_EQ(zero.branch->x, 0.1);
  EXPECT_EQ(zero.warnings,
            std::vector<std::string>{
                "READ.PSSE.VALUE_SUBSTITUTED PSS/E transformer 1-2-0 id 1: winding 2 "
                "ratio is zero; used winding 1 ratio as the branch tap"});

  // A zero winding-1 ratio keeps the record a transformer (a tap of 0 would
  // read as a plain line, written back without its control).
  Xf zero1 = read_xf("1,2,0,'1'", "0.01,0.1", "0,0,0,0,0,0,1,2", "0.95");
  ASSERT_TRUE(zero1.branch) << zero1.error;
  EXPECT_DOUBLE_EQ(zero1.branch->tap, 1.0 / 0.95);
  EXPECT_TRUE(zero1.branch->control.has_value());
  EXPECT_EQ(zero1.warnings,
            std::vector<std::string>{
                "READ.PSSE.VALUE_SUBSTITUTED PSS/E transformer 1-2-0 id 1: winding 1 "
                "ratio is zero; used 1.0 as the winding 1 ratio"});
  // With both ratios zero the two substitutions combine to 1.0 / 1, and each one leaves its own
  // warning.
  Xf both = read_xf("1,2,0,'1'", "0.01,0.1", "0", "0");
  EXPECT_EQ(both.branch->tap, 1.0);
  EXPECT_EQ(both.warnings.size(), 2u);

  // CW = 2: kV over the bus base; an empty WINDV defaults to the bus base.
  EXPECT_DOUBLE_EQ(read_xf("1,2,0,'1',2", "0,0.1", "230", ",").branch->tap, 1.0);
  // CW = 3 with a nominal voltage.
  EXPECT_DOUBLE_EQ(read_xf("1,2,0,'1',3", "0,0.1", "1.05,240", "1,0").branch->tap,
                   1.05 * 240 / 230);
  // Both windings share the one CW code, and two warnings come out; the first names winding 1.
  Xf cw4 = read_xf("1,2,0,'1',4", "0,0.1", "1.05", "1");
  EXPECT_EQ(cw4.warnings.size(), 2u);
  EXPECT_EQ(cw4.warnings[0],
            "READ.PSSE.VALUE_UNSUPPORTED PSS/E transformer 1-2-0 id 1 winding 1: unsupported CW=4; "
            "read WINDV as a p.u. tap ratio");
  // A fractional code word fails the whole record instead of being rounded. The position in the
  // message counts from 0, so CW, the fifth field, is field 4.
  EXPECT_EQ(read_xf("1,2,0,'1',1.5", "0,0.1", "1", "1").error,
            "field 4 \"1.5\" is not a finite number");

  // CZ = 2 on the pair base; CZ = 3 from load losses.
  Xf cz2 = read_xf("1,2,0,'1',1,2", "0.01,0.1,50", "1", "1");
  // Pair base 50 to system base 100 doubles the impedance: 0.01 * 100 / 50 = 0.02.
  EXPECT_DOUBLE_EQ(cz2.branch->r, 0.02);
  EXPECT_DOUBLE_EQ(cz2.branch->x, 0.2);
  // A pair base of 0 would divide by zero, so the stated values are taken unscaled and a warning
  // is left.
  Xf bad = read_xf("1,2,0,'1',1,2", "0.01,0.1,0", "1", "1");
  EXPECT_EQ(bad.branch->r, 0.01);
  EXPECT_EQ(bad.warnings.at(0),
            "READ.PSSE.VALUE_SUBSTITUTED PSS/E transformer 1-2-0 id 1 pair 1-2: CZ=2 impedance has "
            "invalid SBASE 0; read as system-base p.u.");
  Xf cz3 = read_xf("1,2,0,'1',1,3", "50000,-0.1,100", "1", "1");
  // CZ 3 states a loss in watts and an impedance magnitude: r = 50000 / 1e6 / 100 = 0.0005, and x²
  // = 0.1² - 0.0005² = 0.00999975. The minus sign of the stated magnitude passes to x.
  EXPECT_DOUBLE_EQ(cz3.branch->r, 0.0005);
  EXPECT_DOUBLE_EQ(cz3.branch->x, -std::sqrt(0.00999975));

  // CM = 2: no-load loss and exciting current.
  Xf cm2 = read_xf("1,2,0,'1',1,1,2,100000,0.002", "0,0.1,100", "1", "1");
  // The no-load loss gives the conductance, 100000 W / 1e6 / 100 = 0.001; the susceptance is what
  // remains of the exciting current, 0.002² - 0.001² = 0.000003 under the root, taken as negative.
  EXPECT_DOUBLE_EQ(cm2.branch->charging->g_fr, 0.001);
  EXPECT_DOUBLE_EQ(cm2.branch->b, -std::sqrt(0.000003));
  // Here the current, 0.0005, is smaller than the conductance, 0.001, so the difference of squares
  // is negative and has no real root; the susceptance becomes 0 instead of NaN.
  Xf cm2low = read_xf("1,2,0,'1',1,1,2,100000,0.0005", "0,0.1,100", "1", "1");
  EXPECT_EQ(cm2low.branch->b, 0.0);
  EXPECT_EQ(cm2low.warnings.at(0),
            "READ.PSSE.VALUE_SUBSTITUTED PSS/E transformer 1-2-0 id 1: CM=2 exciting current "
            "magnitude 0.0005 is below conductance 0.001; set magnetizing susceptance to 0");
}

TEST(PsseTransformer, WindingControl) {
  // Revision 33 winding line: WINDV NOMV ANG RATA RATB RATC COD CONT RMA RMI VMA VMI NTP ...
  Xf none = read_xf("1,2,0,'1'", "0,0.1", "1,0,0,100,110,120", "1");
  // A winding line that stops after its ratings yields no control object at all, as opposed to one
  // of fixed mode.
  EXPECT_FALSE(none.branch->control);
  EXPECT_EQ(none.branch->rate_c, 120.0);

  Xf v = read_xf("1,2,0,'1'", "0,0.1", "1,0,0,0,0,0,1,-2050,1.1,0.9,1.05,0.95,17", "1.1");
  const auto& c = *v.branch->control;
  EXPECT_EQ(c.mode, net::TransformerControlMode::voltage);
  EXPECT_TRUE(c.enabled);
  // The sign of CONT is split off into a flag: -2050 gives bus 2050 and "on the winding side".
  EXPECT_EQ(c.controlled_bus, 2050u);
  EXPECT_TRUE(c.controlled_bus_on_winding_side);
  // Ratio limits are divided by the winding 2 ratio just as the tap is, so they stay comparable
  // with it: 1.1 / 1.1 = 1.0 and 0.9 / 1.1 ≈ 0.818.
  EXPECT_DOUBLE_EQ(c.tap_max, 1.0);
  EXPECT_DOUBLE_EQ(c.tap_min, 0.9 / 1.1);
  EXPECT_EQ(c.ntp, 17u);
  // The impedance line states no base, so the control takes the system base of 100.
  EXPECT_EQ(c.mva_base, 100.0);

  Xf angle = read_xf("1,2,0,'1'", "0,0.1", "1,0,30,0,0,0,-3,0,30,-30", "1.1");
  EXPECT_EQ(angle.branch->shift, 30.0);
  EXPECT_EQ(angle.branch->control->mode, net::TransformerControlMode::active_flow);
  // A negative COD keeps the mode (3 is active flow) but switches the control off. Its limits are
  // angles, so the winding 2 ratio of 1.1 leaves 30 as it is.
  EXPECT_FALSE(angle.branch->control->enabled);
  EXPECT_EQ(angle.branch->control->tap_max, 30.0);

  // COD 0 followed by limits and a step count still yields a control, of mode fixed, so that these
  // fields are not lost.
  Xf ntp = read_xf("1,2,0,'1'", "0,0.1", "1,0,0,0,0,0,0,0,1.1,0.9,1.1,0.9,17", "1");
  EXPECT_EQ(ntp.branch->control->mode, net::TransformerControlMode::fixed);
  Xf cod9 = read_xf("1,2,0,'1'", "0,0.1", "1,0,0,0,0,0,9", "1");
  EXPECT_TRUE(cod9.branch->control->enabled);
  EXPECT_EQ(
      cod9.warnings.at(0),
      "READ.PSSE.VALUE_UNSUPPORTED PSS/E transformer 1-2-0 id 1 winding 1: unsupported COD=9; "
      "read its remaining fields with fixed control");

  // Revision 34: ratings 1..12, then COD CONT NODE ...
  const std::string l3 = "1,0,0,100,0,0,0,0,0,7,0,0,0,0,0,1,0,3000000000";
  // NODE is the 18th field, after three leading values, twelve ratings, COD and CONT. 3000000000
  // exceeds the largest i32, 2147483647, and the read fails instead of wrapping.
  EXPECT_EQ(read_xf("1,2,0,'1'", "0,0.1", l3, "1", 34).error,
            "transformer winding 1 NODE is outside the i32 range");
  Xf r34 = read_xf("1,2,0,'1',1,1,1,0,0,2,'T1',1,1,1,0,1,0,1,0,1,'YNd1'", "0,0.1",
                   "1,0,0,100,0,0,0,0,0,7,0,0,0,0,0,1,0,4,1.1,0.9,1.1,0.9,33,5,0.5", "1", 34);
  ASSERT_TRUE(r34.branch) << r34.error;
  EXPECT_EQ(r34.node, 4);
  EXPECT_EQ(r34.branch->name, "T1");
  // The zero ratings between the first and the seventh make no sets, so RATE7 is the first entry.
  EXPECT_EQ(r34.branch->rating_sets.at(0).name, "RATE7");
  EXPECT_EQ(r34.branch->extras.at("psse_vecgrp").as_string(), "YNd1");
  EXPECT_EQ(r34.branch->extras.at("psse_tab").as_u64(), 5u);
  EXPECT_EQ(r34.branch->extras.at("psse_cr").as_f64(), 0.5);
  // NMETR is stated as 2 here and leaves no extra behind.
  EXPECT_FALSE(r34.branch->extras.contains("psse_nmetr"));
}

TEST(PsseTransformer, WrittenRecords) {
  net::NetworkBody body;
  body.name = "x";
  body.base_mva = 100;
  body.buses.mut().resize(2);
  body.buses.mut()[0].id = 1;
  body.buses.mut()[1].id = 2;
  net::Branch t;
  t.from = 1;
  t.to = 2;
  t.x = 0.1;
  t.tap = 1.0;
  t.name = "ABC";
  t.extras.emplace("psse_zcod", 1);
  net::Branch shifted = t;
  // A tap of 0 would normally mark a plain line; the shift of 10 degrees still makes this branch a
  // transformer.
  shifted.tap = 0.0;
  shifted.shift = 10.0;
  shifted.name.reset();
  shifted.extras.clear();
  net::TransformerControl c;
  c.mode = net::TransformerControlMode::voltage;
  c.enabled = true;
  c.controlled_bus_on_winding_side = true;
  c.tap_min = 0.9;
  c.tap_max = 1.1;
  c.band_min = 0.95;
  c.band_max = 1.05;
  c.ntp = 17;
  c.mva_base = 50;
  shifted.control = c;
  // Both branches join the same pair of buses, so the second must be written with another circuit
  // id, '2'.
  body.branches.mut() = {t, shifted};
  const net::BalancedNetwork n(std::move(body));

  auto w33 = kelvane::testing::raw_written(n, 33);
  const auto l = lines_of(w33.bytes);
  // The checks below index from the section marker: a record takes four lines, so the first is
  // at[1] to at[4] and the second starts at at[5].
  auto at = std::find(l.begin(), l.end(), "0 / END OF BRANCH DATA, BEGIN TRANSFORMER DATA");
  ASSERT_NE(at, l.end());
  EXPECT_EQ(at[1],
            "1, 2, 0, '1', 1, 1, 1, 0.0, 0.0, 2, 'ABC         ', 1, 1, 1.0, 0, 1.0, 0, 1.0, "
            "0, 1.0, '            '");
  EXPECT_EQ(at[2], "0.0, 0.1, 100.0");
  // Without a control the writer fills in COD 0 and the limits 1.1, 0.9, 1.1, 0.9 with 33 steps.
  EXPECT_EQ(at[3], "1.0, 0, 0.0, 0.0, 0.0, 0.0, 0, 0, 1.1, 0.9, 1.1, 0.9, 33, 0, 0.0, 0.0, 0.0");
  EXPECT_EQ(at[4], "1.0, 0");
  EXPECT_EQ(at[5].substr(0, 14), "1, 2, 0, '2', ");
  // The third value is the control's own MVA base, 50; x stays 0.1 because the record states
  // impedances on the system base.
  EXPECT_EQ(at[6], "0.0, 0.1, 50.0");
  // The winding side flag is set but no controlled bus is, and zero cannot carry a minus sign, so
  // CONT comes out as 0 with a note.
  EXPECT_EQ(at[7], "1.0, 0, 10.0, 0.0, 0.0, 0.0, 1, 0, 1.1, 0.9, 1.05, 0.95, 17, 0, 0.0, 0.0, 0.0");
  std::vector<std::string> notes;
  for (const auto& d : w33.notes) notes.push_back(std::string(d.message()));
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "PSS/E transformer 1-2 ZCOD 1 dropped: the field requires revision 35",
                       "PSS/E transformer 1-2: a negative CONT requires a nonzero controlled bus; "
                       "emitted CONT=0",
                       "1 branch(es): `tap` 0 written as 1: PSS/E states a phase shifter's "
                       "ratio, and a tap of 0 means a ratio of 1 (first: 1-2)"}));

  auto w35 = ps::write_raw(n, 35);
  const auto l35 = lines_of(w35.bytes);
  at = std::find(l35.begin(), l35.end(),
                 "0 / END OF SYSTEM SWITCHING DEVICE DATA, BEGIN TRANSFORMER DATA");
  ASSERT_NE(at, l35.end());
  // Revision 35 has a ZCOD field at the end of the first line, so the retained value is written
  // there instead of being dropped.
  EXPECT_EQ(at[1].substr(at[1].size() - 17), "'            ', 1");
  EXPECT_EQ(at[3],
            "1.0, 0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0, 0, "
            "0, 1.1, 0.9, 1.1, 0.9, 33, 0, 0.0, 0.0, 0.0");

  // Read back: the same transformers (the zero tap reads as ratio 1).
  FindingCollector fc;
  auto again = ps::read_raw(w35.bytes, std::nullopt, fc);
  ASSERT_TRUE(again.ok()) << again.error().display();
  const auto& b = *again.value()->branches;
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].tap, 1.0);
  EXPECT_EQ(b[0].extras.at("psse_zcod").as_u64(), 1u);
  // This value differs from the original on purpose: 0.0 was written as 1.0, and both mean a ratio
  // of 1.
  EXPECT_EQ(b[1].tap, 1.0);
  EXPECT_EQ(b[1].shift, 10.0);
  EXPECT_EQ(b[1].control->ntp, 17u);
  EXPECT_EQ(b[1].control->mva_base, 50.0);
}

TEST(PsseTransformer, ThreeWinding) {
  const ps::BaseVoltages kv{{1, 230.0}, {2, 138.0}, {3, 13.8}};
  std::vector<std::string> found;
  // Captures by reference: `found` is refilled on each call and so holds the messages of the
  // latest read alone.
  auto read3 = [&](std::string_view l1, std::string_view l2, std::string_view a, std::string_view b,
                   std::string_view c, std::uint32_t rev = 35) {
    FindingCollector fc;
    auto r = ps::read_three_winding_transformer(ps::split_fields(l1), ps::split_fields(l2),
                                                ps::split_fields(a), ps::split_fields(b),
                                                ps::split_fields(c), 100.0, rev, kv, fc);
    found.clear();
    for (const auto& d : fc.findings) found.emplace_back(d.message());
    return r;
  };
  auto r = read3("1,2,3,'T',1,2,1,0,0,2,'NAME',2", "0.01,0.1,50,0.02,0.2,0,0.03,0.3",
                 "1.0,0,5,100,0,0,0,0,0,0,0,25", "1.0", "1.0");
  ASSERT_TRUE(r.ok()) << r.error().display();
  const net::Transformer3W& t = r.value().transformer;
  // STAT 2: winding 2 alone out of service, kept for a PSS/E write.
  EXPECT_TRUE(t.in_service);
  EXPECT_EQ(t.extras.at("psse_stat").as_u64(), 2u);
  EXPECT_EQ(found.back(),
            "PSS/E transformer 1-2-3 id T: STAT 2 takes winding 2 alone out of service, which a "
            "three winding transformer's one status cannot state; read with every winding in "
            "service");
  // CZ 2 rescales pair 1-2 from base 50 to 100, giving 0.2. Pair 2-3 has base 0 and stays
  // unscaled, and pair 3-1 omits its base and gets 100.
  EXPECT_DOUBLE_EQ(t.z[0].x, 0.2);
  EXPECT_EQ(t.z[1].x, 0.2);  // invalid base: kept
  EXPECT_EQ(t.z[1].base_mva, 0.0);
  EXPECT_EQ(t.z[2].base_mva, 100.0);
  EXPECT_EQ(t.star_vm, 1.0);
  EXPECT_EQ(t.windings[0].shift, 5.0);
  // The key joins the rating number and the winding number: RATE9 of winding 1, the 12th field of
  // that winding's line.
  EXPECT_EQ(t.extras.at("psse_rate91").as_f64(), 25.0);
  EXPECT_EQ(t.extras.at("id").as_string(), "T");
  // A STAT of 0.5 reads as out of service, whereas a fractional CW is an error.
  EXPECT_FALSE(
      read3("1,2,3,'T',1,1,1,0,0,2,'',0.5", "0,0.1", "1", "1", "1").value().transformer.in_service);
  // The sign does not matter: COD -4 is refused as well, and the record fails.
  auto cod4 = read3("1,2,3,'T'", "0,0.1", "1", "1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,-4", "1");
  EXPECT_EQ(cod4.error().get_if<kelvane::tx::tx_error::FormatRead>()->message,
            "transformer 1-2-3 id T winding 2 uses COD 4 DC line quantity control, which is valid "
            "only for two winding transformers");

  // Written back: RATE9 of winding 1 kept at 35, noted at 33.
  net::NetworkBody body;
  body.base_mva = 100;
  body.buses.mut().resize(3);
  for (int i = 0; i < 3; ++i) body.buses.mut()[i].id = static_cast<net::BusNumber>(i + 1);
  net::Transformer3W written = t;
  // The reader refuses such a control, so it is set by hand to reach the writer's own fallback.
  written.windings[1].control = net::TransformerControl{};
  written.windings[1].control->mode = net::TransformerControlMode::dc_line_quantity;
  body.transformers_3w.mut() = {written};
  const net::BalancedNetwork n(std::move(body));
  auto w35 = kelvane::testing::raw_written(n, 35);
  const auto l = lines_of(w35.bytes);
  auto at = std::find(l.begin(), l.end(),
                      "0 / END OF SYSTEM SWITCHING DEVICE DATA, BEGIN TRANSFORMER DATA");
  ASSERT_NE(at, l.end());
  // The impedance code comes out as 1, not the 2 that was read, because the values are now on the
  // system base; the retained STAT 2 is written back.
  EXPECT_EQ(at[1].substr(0, 53), "1, 2, 3, 'T', 1, 1, 1, 0.0, 0.0, 2, 'NAME        ', 2");
  EXPECT_EQ(at[2], "0.02, 0.2, 50.0, 0.02, 0.2, 0.0, 0.03, 0.3, 100.0, 1.0, 0.0");
  EXPECT_EQ(at[3],
            "1.0, 0.0, 5.0, 100.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 25.0, 0.0, 0.0, 0.0, "
            "0, 0, 0, 1.1, 0.9, 1.1, 0.9, 33, 0, 0.0, 0.0, 0.0");
  std::vector<std::string> notes;
  for (const auto& d : w35.notes) notes.push_back(std::string(d.message()));
  EXPECT_EQ(notes.at(0),
            "PSS/E three winding transformer winding at bus 2: COD 4 DC line quantity control is "
            "valid only for two winding transformers; emitted fixed control");
  auto w33 = kelvane::testing::raw_written(n, 33);
  // The note is searched for in the whole list, so the check does not depend on its position.
  bool noted = false;
  for (const auto& d : w33.notes)
    noted = noted || d.message() ==
                         "PSS/E three winding transformer 1-2-3 winding 1 RATE9 25 "
                         "dropped: the field requires revision 34";
  EXPECT_TRUE(noted);
}

// PSS/E states a transformer's magnetizing admittance at the winding 1 bus,
// ahead of the winding ratios: the network holds it behind the tap (two
// windings) or behind winding 1's ratio (three), and the writer states it
// at the bus again.
TEST(PsseTransformer, MagnetizingAdmittanceAtTheWinding1Bus) {
  Xf two = read_xf("1,2,0,'1',1,1,1,0.002,-0.003", "0,0.1,100", "1.05,0,0", "0.95,0");
  ASSERT_TRUE(two.branch) << two.error;
  const double tap = 1.05 / 0.95;
  // tap² ≈ 1.2216, so the stated 0.002 is held as about 0.002443.
  EXPECT_DOUBLE_EQ(two.branch->charging->g_fr, 0.002 * tap * tap);
  EXPECT_DOUBLE_EQ(two.branch->charging->b_fr, -0.003 * tap * tap);
  EXPECT_DOUBLE_EQ(two.branch->b, -0.003 * tap * tap);
  // The from bus sees the stated admittance: g_fr / tap^2.
  EXPECT_NEAR(two.branch->charging->g_fr / (two.branch->tap * two.branch->tap), 0.002, 1e-15);

  const ps::BaseVoltages kv{{1, 230.0}, {2, 138.0}, {3, 13.8}};
  FindingCollector fc;
  auto three = ps::read_three_winding_transformer(
      ps::split_fields("1,2,3,'T',1,1,1,0.002,-0.003"), ps::split_fields("0,0.1,100,0,0.1,100,0,0.1"),
      ps::split_fields("1.1"), ps::split_fields("1"), ps::split_fields("1"), 100.0, 35, kv, fc);
  ASSERT_TRUE(three.ok()) << three.error().display();
  const net::Transformer3W& t = three.value().transformer;
  // In the three winding case the factor is winding 1's ratio alone: 1.1² = 1.21, giving 0.00242
  // and -0.00363.
  EXPECT_DOUBLE_EQ(t.mag_g, 0.002 * 1.1 * 1.1);
  EXPECT_DOUBLE_EQ(t.mag_b, -0.003 * 1.1 * 1.1);

  net::NetworkBody body;
  body.base_mva = 100;
  body.buses.mut().resize(3);
  for (int i = 0; i < 3; ++i) body.buses.mut()[i].id = static_cast<net::BusNumber>(i + 1);
  body.branches.mut() = {*two.branch};
  body.transformers_3w.mut() = {t};
  const net::BalancedNetwork n(std::move(body));
  FindingCollector again_fc;
  auto again = ps::read_raw(ps::write_raw(n, 35).bytes, std::nullopt, again_fc);
  ASSERT_TRUE(again.ok()) << again.error().display();
  const auto& b = (*again.value()->branches).at(0);
  // Dividing the tap out again compares the admittance as seen at the bus. A tolerance is needed
  // because scaling and unscaling may round the last digit.
  EXPECT_NEAR(b.charging->g_fr / (b.tap * b.tap), 0.002, 1e-15);
  EXPECT_NEAR(b.charging->b_fr / (b.tap * b.tap), -0.003, 1e-15);
  const auto& t3 = (*again.value()->transformers_3w).at(0);
  EXPECT_NEAR(t3.mag_g, t.mag_g, 1e-15);
  EXPECT_NEAR(t3.mag_b, t.mag_b, 1e-15);
}
