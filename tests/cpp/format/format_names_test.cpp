/*
 * Pins how format names typed by a user resolve to formats, emit targets, descriptors and refusal
 * messages. Matching mostly rests on one normalisation step that lowers ASCII letters and drops
 * hyphens and underscores, so many spellings reach one alias. Two kinds of name need more than
 * that step: the bare reader names, which the emitting side refuses, and versioned names, which
 * match by exact case. The expected values are literals, so a change to an alias, an enumerator's
 * value or a message shows up here as a failure.
 */
#include "tx/format/registry/format_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelvane::tx::format {
namespace {

TEST(FormatNames, NormalisationLowersAsciiAndDropsSeparatorsOnly) {
  EXPECT_EQ(normalize_case_format_name("MAT_POWER"), "matpower");
  EXPECT_EQ(normalize_case_format_name("mat-power"), "matpower");
  // The leading space and the dot both survive, which is why " matpower" and "geo.json" match no
  // format in the tests below.
  EXPECT_EQ(normalize_case_format_name(" geo.JSON"), " geo.json");
  EXPECT_EQ(normalize_case_format_name("\xC3\x89-x"), "\xC3\x89x");  // non-ASCII keeps its bytes
  EXPECT_EQ(normalize_case_format_name(""), "");
}

// The codes are the enumerators' numeric values, so reordering the enum breaks this test even when
// each name still parses to the right format. For example, "PSSE_33" normalises to "psse33" and
// must give 3, the same as "RAW".
TEST(FormatNames, CaseFormatCodes) {
  struct Case {
    const char* name;
    int code;  // -1: no match
  };
  const Case cases[] = {
      {"MatPower", 0},
      {"m", 0},
      {"powermodels-json", 1},
      {"PM", 1},
      {"egret_json", 2},
      {"RAW", 3},
      {"Raw-33", 3},
      {"PSSE_33", 3},
      {"raw34", 4},
      {"psse35", 5},
      {"rawx", 6},
      {"RAWX", 6},
      {"raw-x", 6},
      {"aux", 7},
      {"pp", 8},
      {"pypsa", 9},
      {"epc", 10},
      {"pwb", 11},
      {"grid_fm", 12},
      {"gochallenge-3", 13},
      {"GOC3_JSON", 13},
      {"c3", 13},
      {"vexil", 14},
      {"deepmind-opfdata", 15},
      {"gridopt_json", 15},
      {"iidm", 16},
      {"jiidm", 17},
      {"CGMES", 18},
      {"ucte-def", 19},
      {"cdf", 20},
      {"", -1},
      {"json", -1},
      {" matpower", -1},
      {"geo.json", -1},
      {"dss", -1},
      {"psse36", -1},
  };
  for (const Case& c : cases) {
    auto got = parse_format_name(c.name);
    if (c.code < 0) {
      EXPECT_FALSE(got.has_value()) << c.name;
    } else {
      // A fatal check, because the next line dereferences the optional. A miss ends the whole
      // test, so later rows and the token checks after the loop do not run.
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(static_cast<int>(*got), c.code) << c.name;
    }
  }
  EXPECT_EQ(case_format_token(CaseFormatName::Pwb), "pwb");
  EXPECT_EQ(case_format_token(CaseFormatName::IeeeCdf), "ieee-cdf");
}

TEST(FormatNames, AliasHelpTextIsExact) {
  // The exact length catches an edit in the middle of the list that the prefix and suffix checks
  // cannot see. Adding or removing an alias means updating this number.
  EXPECT_EQ(kAliasHelpText.size(), 296u);
  EXPECT_TRUE(kAliasHelpText.starts_with("matpower/m, powermodels-json/powermodels/pm, "));
  EXPECT_TRUE(kAliasHelpText.ends_with(", ucte/uct, ieee-cdf/cdf"));
}

TEST(FormatNames, EmitTargetFromName) {
  // "rawx" is refused in either case, yet "raw-x" below is accepted. Both normalise to "rawx", so
  // the refusal has to look at the hyphen before it is dropped; testing only the normalised name
  // would treat the two alike.
  EXPECT_FALSE(EmitTarget::from_name("rawx"));
  EXPECT_FALSE(EmitTarget::from_name("RawX"));
  EXPECT_FALSE(EmitTarget::from_name("iidm"));
  EXPECT_FALSE(EmitTarget::from_name("IIDM"));
  EXPECT_EQ(EmitTarget::from_name("raw-x"), (EmitTarget{EmitTargetKind::PsseRawx, 0}));
  // The second member is the PSS/E revision: a bare "psse" means 33, and targets without a
  // revision carry 0.
  EXPECT_EQ(EmitTarget::from_name("psse"), (EmitTarget{EmitTargetKind::Psse, 33}));
  EXPECT_EQ(EmitTarget::from_name("raw34"), (EmitTarget{EmitTargetKind::Psse, 34}));
  EXPECT_EQ(EmitTarget::from_name("PSSE35"), (EmitTarget{EmitTargetKind::Psse, 35}));
  // "pypsa" and "pwb" do parse as case formats, so a name that parses does not imply an emit
  // target.
  for (const char* none : {"pypsa", "pwb", "gridfm", "ieee-cdf", "", "dss"}) {
    EXPECT_FALSE(EmitTarget::from_name(none)) << none;
  }
  EXPECT_EQ(EmitTarget::from_name("uct")->kind, EmitTargetKind::Ucte);
  EXPECT_EQ(EmitTarget{EmitTargetKind::Cgmes}.extension(), "xml");
  EXPECT_EQ(EmitTarget{EmitTargetKind::Matpower}.label(), "MATPOWER .m");
  // The reading side accepts the bare reader names.
  EXPECT_EQ(target_from_format_name("rawx")->kind, EmitTargetKind::PsseRawx);
  EXPECT_EQ(target_from_format_name("iidm")->kind, EmitTargetKind::Xiidm);
  // Accepting reader names adds no targets: "pwb" parses as a case format but still yields none
  // here.
  EXPECT_FALSE(target_from_format_name("pwb"));
}

TEST(FormatNames, SideClassifiers) {
  EXPECT_TRUE(is_geo_format_name("GEO-JSON"));
  EXPECT_TRUE(is_geo_format_name("geo_layer"));
  EXPECT_FALSE(is_geo_format_name("geo.json"));
  EXPECT_TRUE(is_display_format_name("PowerWorld-Display"));
  EXPECT_EQ(classify_analysis_file_name("psse-con"), AnalysisFileKind::ContingencyFile);
  EXPECT_EQ(classify_analysis_file_name("Subsystem"), AnalysisFileKind::SubsystemFile);
  EXPECT_EQ(classify_analysis_file_name("mon"), AnalysisFileKind::MonitoredFile);
  // A near spelling gets no kind at all rather than the closest one.
  EXPECT_FALSE(classify_analysis_file_name("conn"));
  EXPECT_EQ(classify_distribution_name("OpenDSS"), kDistDss);
  EXPECT_EQ(classify_distribution_name("Engineering"), kDistPmdJson);
  EXPECT_EQ(classify_distribution_name("bmopf_json"), kDistBmopfJson);
  // The versioned name is no alias of this classifier, although target_format_descriptor accepts
  // it, so the descriptor lookup cannot rely on this call alone for such names.
  EXPECT_FALSE(classify_distribution_name("bmopf-json@0.1.0"));
  EXPECT_TRUE(is_pypsa_format_name("PyPSA-CSV"));
  EXPECT_FALSE(is_pypsa_format_name("pypsa.csv"));
}

using D = TargetFormatDescriptor;

TEST(FormatNames, DescriptorOfEveryFamily) {
  struct Case {
    const char* name;
    std::optional<D> want;
  };
  const Case cases[] = {
      {"bmopf-json@0.1.0", D{"json", "bmopf-json@0.1.0", false, true}},
      {"bmopf-json@0.2.0", D{"json", "bmopf-json@0.2.0", false, true}},
      {"BMOPF-JSON@0.1.0", std::nullopt},
      {"bmopf-json@0.3.0", std::nullopt},
      {"GEO-JSON", D{"geo.json", "geo-json", false, true}},
      {"geo.json", std::nullopt},
      {"pwd", D{"pwd", "powerworld-pwd", false, false}},
      {"contingency", D{"con", "psse-con", false, true}},
      {"psse_sub", D{"sub", "psse-sub", false, true}},
      {"monitored", D{"mon", "psse-mon", false, true}},
      {"powermodels", D{"json", "powermodels-json", false, true}},
      {"egret", D{"json", "egret-json", false, true}},
      {"raw", D{"raw", "psse", false, true}},
      {"raw34", D{"raw", "psse34", false, true}},
      {"psse-35", D{"raw", "psse35", false, true}},
      {"raw-x", D{"rawx", "psse-rawx", false, true}},
      {"aux", D{"aux", "powerworld", false, true}},
      {"pp", D{"json", "pandapower-json", false, true}},
      {"M", D{"m", "matpower", false, true}},
      {"epc", D{"epc", "pslf", false, true}},
      {"goc3", D{"json", "goc3-json", false, true}},
      {"vexil", D{"json", "vexil-json", false, true}},
      {"opfdata", D{"json", "opfdata-json", false, false}},
      {"xiidm", D{"xiidm", "xiidm", false, true}},
      {"jiidm", D{"jiidm", "jiidm", false, true}},
      {"cgmes", D{std::nullopt, "cgmes", true, true}},
      {"uct", D{"uct", "ucte", false, true}},
      {"opendss", D{"dss", "dss", true, true}},
      {"Engineering", D{"json", "pmd-json", false, true}},
      {"bmopf", D{"json", "bmopf-json", false, true}},
      {"pypsa", D{std::nullopt, "pypsa-csv", true, true}},
      {"pwb", D{"pwb", "pwb", false, false}},
      {"grid_fm", D{std::nullopt, "gridfm", true, true}},
      {"cdf", D{"txt", "ieee-cdf", false, false}},
      {"rawx", std::nullopt},
      {"IIDM", std::nullopt},
      {"", std::nullopt},
      {"json", std::nullopt},
      {" matpower", std::nullopt},
  };
  for (const Case& c : cases) {
    // Comparing optionals covers both outcomes: an empty result equals only std::nullopt. The
    // check is not fatal, so each row is still tried after a mismatch.
    EXPECT_EQ(target_format_descriptor(c.name), c.want) << c.name;
  }
}

TEST(FormatNames, UnknownFormatMessage) {
  // An empty name adds nothing in front, so the message begins with the semicolon.
  EXPECT_EQ(unknown_format_message(""),
            std::string("; accepted names: ") + std::string(kAliasHelpText));
  EXPECT_EQ(unknown_format_message("Foo"),
            std::string("Foo; accepted names: ") + std::string(kAliasHelpText));
  // A distribution name is recognised before the general wording applies, and gets its own message
  // instead of the alias list. The message quotes the canonical token, not the input: "OpenDSS"
  // becomes `dss`, and "pmd" becomes `pmd-json`.
  std::string dist = unknown_format_message("OpenDSS");
  EXPECT_TRUE(
      dist.starts_with("`dss` is a distribution format, and this parser reads only "
                       "balanced transmission formats; parse it through the one module "
                       "family ("))
      << dist;
  EXPECT_TRUE(dist.ends_with("), which routes distribution formats")) << dist;
  EXPECT_TRUE(unknown_format_message("pmd").starts_with("`pmd-json`"));
}

}  // namespace
}  // namespace kelvane::tx::format
