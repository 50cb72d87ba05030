#include "tx/format/classify/json_class.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "tx/format/egret/top_keys.hpp"
#include "tx/format/powermodels/top_keys.hpp"

namespace kelvane::tx::format::classify {
namespace {

using S = JsonClassStatus;

JsonClassification known(std::uint8_t code) {
  return {S::KnownTransmission, code};
}
JsonClassification dist(std::uint8_t code) {
  return {S::KnownDistribution, code};
}
constexpr JsonClassification kUnknown{S::Unrecognized, 0};
constexpr JsonClassification kModule{S::ModuleDocument, 0};

std::string nested_arrays(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

TEST(JsonClass, MarkerRulesAndDecisionOrder) {
  struct Case {
    std::string text;
    JsonClassification want;
  };
  const Case cases[] = {
      // IIDM shortcut on the raw text
      {R"({ "version" : "1.12", "id": "x" })", known(17)},
      {"\xEF\xBB\xBF\xEF\xBB\xBF\xE2\x80\x83{\"version\":\"1.0\", broken", known(17)},
      {R"({"version": "1"})", kUnknown},
      {R"({"version": "1."})", kUnknown},
      {R"({"version": ".5"})", kUnknown},
      {R"({"version": "1.2.3"})", kUnknown},
      {R"({"version": "1.a"})", kUnknown},
      {R"({"id": 1, "version": "1.12"})", kUnknown},
      // stored module
      {R"({"schema": "kvn-ir"})", kModule},
      {R"({"schema": "kvn-ir"} x)", kUnknown},
      {R"(["kvn-ir"])", kModule},
      // duplicates
      {R"({"bus": 1, "bus": 2})", kUnknown},
      {R"({"schema": 1, "schema": "kvn-ir"})", kUnknown},
      {R"({"x": 1, "x": 2, "gen": []})", known(1)},
      // distribution and transmission evidence
      {R"({"bus": {}, "load": {}})", dist(2)},
      {R"({"bus": {}, "load": {}, "gen": []})", known(1)},
      {R"({"bus": {}, "load": {}, "line": {}})", dist(2)},
      {R"({"bus": {}, "load": {}, "gen": [], "line": {}})", {S::Ambiguous, 2}},
      {R"({"data_model": "ENGINEERING", "bus": {}})", dist(1)},
      {R"({"data_model": null, "branch": []})", {S::Ambiguous, 1}},
      {R"({"_class": "pandapowerNet", "elements": {}, "system": {}})", known(8)},
      {R"({"elements": {}, "system": {}})", known(2)},
      {R"({"elements": {}})", kUnknown},
      {R"({"network": {"caseid": {}}})", known(6)},
      {R"({"network": [], "time_series_output": {}})", known(13)},
      {R"({"network": {"ac_line": 1}, "reliability": null})", known(13)},
      {R"({"network": {"bus": []}, "time_series_input": {}})", kUnknown},
      {R"({"format": "vexil-json", "schema_version": 1, "network": null})", known(14)},
      {R"({"format": "vexil-json", "schema_version": 1})", kUnknown},
      {R"({"grid": {"nodes": 1, "edges": 1, "context": 1}, "solution": {"nodes": 1, "edges": 1},
          "metadata": {"objective": 1}})",
       known(15)},
      {R"({"grid": {"nodes": 1, "edges": 1, "context": 1}, "solution": {"nodes": 1, "edges": 1},
          "metadata": {}})",
       kUnknown},
      {R"({"grid": [], "solution": {"nodes": 1, "edges": 1}, "metadata": {"objective": 1}})",
       kUnknown},
      // shapes
      {"{}", kUnknown},
      {"[]", kUnknown},
      {R"("text")", kUnknown},
      {"42", kUnknown},
      {"", kUnknown},
      {"{", kUnknown},
      // the array form fills the fields in declaration order; an element, null
      // included, makes a presence field present
      {R"([null, "pandapowerNet"])", known(8)},
      {R"([null, null, null, null])", known(2)},
      {"[" + std::string(27 * 2, ' ') + "]", kUnknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_json_document(c.text), c.want) << c.text;
    EXPECT_EQ(classify_json_quick(c.text), c.want) << c.text;
  }
}

// The quick pass passes over presence-only values by their brackets: on a
// valid text it answers as the full pass, on an invalid one it may name
// PowerModels JSON where the full pass cannot tell, and never anything else.
TEST(JsonClass, QuickPassDiffersOnlyOnInvalidTexts) {
  const std::string big_valid = R"({"baseMVA": 100, "bus": {"1": {"name": "a]\"}[", "x": [1, {}]}},
      "other": [[["}"]]], "branch": {}, "load": {"1": {}})";
  EXPECT_EQ(classify_json_quick(big_valid + "}"), known(1));
  EXPECT_EQ(classify_json_document(big_valid + "}"), known(1));
  EXPECT_EQ(classify_json_quick(big_valid + R"(, "line": {}})"),
            (JsonClassification{S::Ambiguous, 2}));
  const std::string big_pmd = R"({"gen": {"1": [1, 2, "]"]}, "x": {"y": "\"{"}, "data_model": 1})";
  EXPECT_EQ(classify_json_quick(big_pmd), (JsonClassification{S::Ambiguous, 1}));

  struct Case {
    std::string text;
    JsonClassification quick;
  };
  const Case invalid[] = {
      {R"({"gen": [1, 2,, 3], "bus": {}})", known(1)},  // grammar inside a skipped value
      {R"({"gen": {"1": [}], "x": 1})", known(1)},      // brackets that do not pair
      {R"({"baseMVA": 1, "x": [tru]})", known(1)},
      {R"({"gen": [)", kUnknown},                    // the text ends inside a value
      {R"({"gen": "\u12"})", kUnknown},              // a scalar is read in full
      {R"({"bus": [1,,2], "load": {}})", kUnknown},  // a distribution answer is never quick
  };
  for (const Case& c : invalid) {
    EXPECT_EQ(classify_json_quick(c.text), c.quick) << c.text;
  }
}

// The quick pass names PSS/E RAWX without reading the network's members
// whole; where the full pass cannot tell, the reader's own parse of the text
// fails, so a read that succeeds was classified as the full pass would.
TEST(JsonClass, QuickRawxAnswerNeedsATextTheReaderParses) {
  const std::string members[] = {
      R"("caseid": {"fields": ["rev"], "data": [35]})",
      R"("caseid": [1,, 2])",
      R"("caseid": {"a" 1})",
      R"("caseid": "\ud800")",
      R"("caseid": "\u12")",
      R"("caseid": "tab\there")",
      "\"caseid\": \"a\x01b\"",
      R"("caseid": 1e400)",
      R"("caseid": 01)",
      R"("caseid": [tru])",
      R"("caseid": 1, "bus": {"data": [[1, "\q"]]})",
      R"("caseid": 1, "bus": )" + nested_arrays(125),
      R"("caseid": 1, "bus": )" + nested_arrays(126),
      R"("caseid": 1, "bus": )" + nested_arrays(127),
      R"("caseid": 1, "bus": )" + nested_arrays(400),
  };
  std::size_t differ = 0;
  for (const auto& m : members) {
    const std::string text = R"({"network": {)" + m + "}}";
    const JsonClassification quick = classify_json_quick(text);
    const JsonClassification full = classify_json_document(text);
    EXPECT_TRUE(quick == full || quick == known(6)) << text;
    if (quick != full) {
      ++differ;
      EXPECT_FALSE(core::json::parse_document(text)) << text;
    }
  }
  EXPECT_GE(differ, 8u);
  EXPECT_EQ(classify_json_quick(R"({"network": {"caseid": 1}, "x": [1,,2]})"), known(6));
  EXPECT_EQ(classify_json_document(R"({"network": {"caseid": 1}, "x": [1,,2]})"), kUnknown);
}

// The PowerModels reader passes over the nested fields as the quick pass
// does, so a quick PowerModels answer never stands on a nested value left
// unchecked: the full pass refuses these texts and the quick one agrees.
TEST(JsonClass, QuickPowerModelsAnswerChecksTheNestedFields) {
  const std::string pm = R"({"baseMVA": 100, "bus": {"1": {"bus_i": 1}}, "gen": {})";
  const std::string refused[] = {
      R"("grid": {"nodes": 1e400})",
      R"("grid": [1e400])",
      R"("solution": {"x": "\ud800"})",
      R"("metadata": {"a": ")" "\\ud800" R"("})",
      R"("metadata": {"a": )" + nested_arrays(126) + "}",
      R"("metadata": {"a": )" + nested_arrays(400) + "}",
      R"("network": {"name": 1, "x": [1,,2]})",
  };
  for (const std::string& m : refused) {
    const std::string text = pm + ", " + m + "}";
    EXPECT_EQ(classify_json_document(text), kUnknown) << text;
    EXPECT_EQ(classify_json_quick(text), kUnknown) << text;
  }
  // Valid nested fields leave the answer as it was.
  for (const std::string m : {R"("grid": {"nodes": 1})", R"("metadata": [[1, {"a": 2}]])"}) {
    const std::string text = pm + ", " + m + "}";
    EXPECT_EQ(classify_json_quick(text), known(1)) << text;
    EXPECT_EQ(classify_json_document(text), known(1)) << text;
  }
  // A RAWX marker among them is named RAWX quickly; only a read bears it out.
  const std::string rawx = pm + R"(, "network": {"caseid": 1e400}})";
  EXPECT_EQ(classify_json_quick(rawx), known(6));
  EXPECT_EQ(classify_json_document(rawx), kUnknown);
}

// Tells a key check the top-level keys of an object text, as a reader meets
// them; whether they classify it. Once a key is refused, no later key admits
// the document again.
template <class Keys>
bool keys_classify(const std::string& text) {
  core::json::Reader rd(text);
  Keys keys;
  bool first = true;
  bool admitted = true;
  EXPECT_TRUE(rd.begin_object().ok()) << text;
  for (;;) {
    std::string_view key;
    auto more = rd.next_key(first, key);
    EXPECT_TRUE(more.ok()) << text;
    if (!more.ok() || !*more) break;
    const bool admits = keys.admit(key);
    EXPECT_TRUE(admitted || !admits) << text;
    admitted = admits;
    EXPECT_TRUE(rd.expect_colon().ok() && rd.skip_value().ok()) << text;
  }
  if (!admitted) { EXPECT_FALSE(keys.classifies()) << text; }
  return keys.classifies();
}

// The keys of a document read whole decide PowerModels JSON only where both
// passes say so; any key that could change the answer leaves it to them.
TEST(JsonClass, TopKeysNamePowerModelsOnlyAsThePassesDo) {
  struct Case {
    std::string text;
    bool powermodels;
  };
  const Case cases[] = {
      {R"({"baseMVA": 1, "bus": {}})", true},
      {R"({"name": "x", "gencost": 1, "other": [], "per_unit": true})", true},
      {R"({"bus": {}, "load": {}, "shunt": {}, "switch": {}, "generator": {}, "gen": {}})", true},
      {R"({"x": 1, "x": 2, "gen": []})", true},
      {R"({"bus": {}, "load": {}})", false},
      {R"({"gencost": 1, "gencost": 2})", false},
      {R"({"version": "1.2", "gen": {}})", false},
      {R"({"gen": {}, "version": "1.2"})", true},
      {R"({"schema": "other", "gen": {}})", false},
      {R"({"_class": "x", "gen": {}})", false},
      {R"({"gen": {}, "network": {}})", false},
      {R"({"gen": {}, "metadata": {}})", false},
      {R"({"gen": {}, "line": {}})", false},
      {R"({"gen": {}, "data_model": {}})", false},
      {R"({"gen": {}, "elements": {}})", false},
      {R"({"gen": {}, "time_series_output": {}})", false},
      {"{}", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keys_classify<powermodels::PowerModelsKeys>(c.text), c.powermodels) << c.text;
    if (c.powermodels) { EXPECT_EQ(classify_json_document(c.text), known(1)) << c.text; }
  }
}

// The same for EGRET JSON: "elements" and "system", and no key that could
// change the passes' answer.
TEST(JsonClass, TopKeysNameEgretOnlyAsThePassesDo) {
  struct Case {
    std::string text;
    bool egret;
  };
  const Case cases[] = {
      {R"({"elements": {}, "system": {}})", true},
      {R"({"model_name": "m", "system": 1, "x": [], "elements": 2})", true},
      {R"({"elements": {}, "system": {}, "baseMVA": 1, "bus": {}, "gen": {}, "switch": 1})", true},
      {R"({"elements": {}, "system": {}, "time_series_output": {}, "reliability": 1})", true},
      {R"({"x": 1, "x": 2, "elements": {}, "system": {}})", true},
      {R"({"elements": {}})", false},
      {R"({"system": {}, "gen": {}})", false},
      {R"({"elements": {}, "system": {}, "bus": 1, "bus": 2})", false},
      {R"({"version": "1.2", "elements": {}, "system": {}})", false},
      {R"({"elements": {}, "system": {}, "version": "1.2"})", true},
      {R"({"elements": {}, "system": {}, "schema": "x"})", false},
      {R"({"_class": "x", "elements": {}, "system": {}})", false},
      {R"({"elements": {}, "system": {}, "format": "x"})", false},
      {R"({"elements": {}, "system": {}, "network": {}})", false},
      {R"({"elements": {}, "system": {}, "grid": {}})", false},
      {R"({"elements": {}, "system": {}, "line": {}})", false},
      {R"({"elements": {}, "system": {}, "voltage_source": {}})", false},
      {R"({"elements": {}, "system": {}, "data_model": {}})", false},
      {"{}", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keys_classify<egret::EgretKeys>(c.text), c.egret) << c.text;
    if (c.egret) { EXPECT_EQ(classify_json_document(c.text), known(2)) << c.text; }
  }
}

TEST(JsonClass, ArrayFormBeyondTwentySevenFieldsIsRefused) {
  std::string text = "[";
  for (int i = 0; i < 28; ++i) text += i ? ",0" : "0";
  text += "]";
  EXPECT_EQ(classify_json_document(text), kUnknown);
}

TEST(JsonClass, NestingAllowanceAppliesOnlyToValuesReadWhole) {
  EXPECT_EQ(classify_json_document(R"({"gen": 0, "network": )" + nested_arrays(126) + "}"),
            known(1));
  EXPECT_EQ(classify_json_document(R"({"gen": 0, "network": )" + nested_arrays(127) + "}"),
            kUnknown);
  EXPECT_EQ(classify_json_document(R"({"gen": 0, "schema": )" + nested_arrays(127) + "}"),
            kUnknown);
  // Skipped values may be nested to any depth, without recursion.
  EXPECT_EQ(classify_json_document(R"({"gen": )" + nested_arrays(200000) + "}"), known(1));
  EXPECT_EQ(classify_json_document(R"({"other": )" + nested_arrays(200000) + R"(, "gen": 1})"),
            known(1));
}

TEST(JsonClass, PresentationTriple) {
  EXPECT_EQ(classify_json_text(R"({"schema":"kvn-ir"})"),
            (JsonClassText{"module", std::nullopt, std::nullopt}));
  EXPECT_EQ(classify_json_text(R"({"gen":[]})"),
            (JsonClassText{"known", "transmission", "powermodels-json"}));
  EXPECT_EQ(classify_json_text(R"({"bus":{}})"),
            (JsonClassText{"known", "distribution", "bmopf-json"}));
  EXPECT_EQ(classify_json_text(R"({"data_model":1})"),
            (JsonClassText{"known", "distribution", "pmd-json"}));
  EXPECT_EQ(classify_json_text(R"({"data_model":1,"gen":1})"),
            (JsonClassText{"ambiguous", std::nullopt, std::nullopt}));
  EXPECT_EQ(classify_json_text("nope"), (JsonClassText{"unknown", std::nullopt, std::nullopt}));
  EXPECT_EQ(classify_json_text(R"({"version":"1.8"})"),
            (JsonClassText{"known", "transmission", "jiidm"}));
}

}  // namespace
}  // namespace kelvane::tx::format::classify
