/*
 * Pins the text the pretty JSON writers produce and the values the small readers accept. A tree
 * written in one go and a document streamed through a writer must give the same bytes and the same
 * note about numbers lost to null. The streamed road collects its losses in a report, which is
 * rendered into diagnostics after the document is finished. The reader cases feed a json::Reader
 * literal text and check both what is accepted and what is refused.
 */
#include "tx/format/common/json_helpers.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/json/writer.hpp"

namespace kelvane::tx::format {
namespace {

namespace json = core::json;

// The result is dereferenced unchecked, so the text passed in must be valid JSON.
json::Value parse(std::string_view text) {
  return *json::parse_document(text);
}

TEST(JsonHelpers, PrettyJsonNumbersAndNesting) {
  EXPECT_EQ(write_pretty_json(parse("{}")), "{}");
  // Members come out sorted by key at both levels: b, a is written as a, b and y, x as x, y. An
  // empty array stays on one line.
  EXPECT_EQ(write_pretty_json(parse(R"({"b": [], "a": {"y": 1, "x": 2}})")),
            "{\n  \"a\": {\n    \"x\": 2,\n    \"y\": 1\n  },\n  \"b\": []\n}");
  struct Case {
    double v;
    const char* text;
  };
  // A whole number keeps a trailing .0, and the switch to an exponent is pinned on both sides:
  // 1e20 is written out in full but 1e21 is not, and 0.000001 stays decimal where 0.0000001
  // becomes 1e-7.
  const Case cases[] = {{1.0, "1.0"},        {1e20, "100000000000000000000.0"},
                        {1e21, "1e21"},      {0.000001, "0.000001"},
                        {0.0000001, "1e-7"}, {0.0, "0.0"}};
  for (const Case& c : cases) {
    EXPECT_EQ(write_pretty_json(json::Value(c.v)), c.text) << c.v;
  }
}

TEST(JsonHelpers, NonFiniteAsNullNote) {
  auto doc = parse(R"({"gen": {"1": {"qmax": null, "qmin": 1}}, "bus": [null]})");
  // A null already in the tree is reported like a non-finite number. The null in the bus array has
  // no member name of its own, so the message lists qmax alone.
  auto out = write_json_nonfinite_as_null(core::diagnostic::codes::EMIT_VEXIL_FAMILY, doc, {});
  ASSERT_EQ(out.diagnostics.size(), 1u);
  EXPECT_EQ(out.diagnostics[0].code(), "EMIT.VEXIL.NOT_A_NUMBER");
  EXPECT_EQ(out.diagnostics[0].message(),
            "non-finite numeric values written as JSON null in field(s): qmax");
  auto clean = write_json_nonfinite_as_null(core::diagnostic::codes::EMIT_VEXIL_FAMILY,
                                            parse(R"({"a": 1})"), {});
  EXPECT_TRUE(clean.diagnostics.empty());
  EXPECT_EQ(clean.bytes, "{\n  \"a\": 1\n}");
}

// A document streamed member by member is the tree's text, with the same
// note: a null member at the top, in an element, and a non-finite float;
// a null element names nothing; an empty array and object stay `[]`, `{}`.
TEST(JsonHelpers, StreamedDocumentIsTheTreesText) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  json::Value::Object element;
  element.insert_or_assign("qmax", json::Value(nan));
  element.insert_or_assign("qmin", json::Value(1.0));
  json::Value::Object inner;
  inner.insert_or_assign("vm", json::Value(nullptr));
  element.insert_or_assign("sub", json::Value(std::move(inner)));
  // Kept const and copied into the list below, because the streamed half writes the same element
  // again.
  const json::Value one(std::move(element));

  json::Value::Array list;
  list.push_back(one);
  list.emplace_back(nullptr);
  json::Value::Object root;
  root.insert_or_assign("a_empty", json::Value(json::Value::Array()));
  root.insert_or_assign("base", json::Value(nullptr));
  root.insert_or_assign("list", json::Value(std::move(list)));
  root.insert_or_assign("meta", json::Value(json::Value::Object()));
  const auto& family = core::diagnostic::codes::EMIT_VEXIL_FAMILY;
  const JsonBytes tree = write_json_nonfinite_as_null(family, json::Value(std::move(root)), {});

  // Raw writer calls and the member and element helpers share one writer, so they can be mixed
  // freely. Members are streamed in key order, a_empty, base, list, meta, since the result is
  // compared byte for byte with the tree's sorted text.
  PrettyDocument doc;
  json::Writer& w = doc.writer();
  w.begin_object();
  w.key("a_empty");
  w.begin_array();
  w.end_array();
  doc.member("base", json::Value(nullptr));
  w.key("list");
  w.begin_array();
  doc.element(one);
  doc.element(json::Value(nullptr));
  w.end_array();
  doc.member("meta", json::Value(json::Value::Object()));
  w.end_object();
  LossReport report;
  NotePlace notes(report);
  // Finishing consumes the document and passes its losses through notes into report, so the report
  // has to be rendered after this call.
  const std::string streamed = std::move(doc).finish(notes);
  std::vector<core::diagnostic::Diagnostic> streamed_notes;
  report.render(family, streamed_notes);

  EXPECT_EQ(streamed, tree.bytes);
  ASSERT_EQ(streamed_notes.size(), 1u);
  ASSERT_EQ(tree.diagnostics.size(), 1u);
  EXPECT_EQ(streamed_notes[0].code(), tree.diagnostics[0].code());
  EXPECT_EQ(streamed_notes[0].message(), tree.diagnostics[0].message());
  // Nested fields are named by their own key without a path: vm sits in list[0].sub and is still
  // listed as vm.
  EXPECT_EQ(streamed_notes[0].message(),
            "non-finite numeric values written as JSON null in field(s): base, qmax, vm");
}

TEST(JsonHelpers, PositionAndNumbers) {
  EXPECT_EQ(json::to_compact(position_value(std::numeric_limits<double>::infinity(), 2.5)),
            "[null,2.5]");
  // Integers without a decimal point are accepted as doubles; a quoted number, null and empty text
  // are refused further down.
  for (auto [text, want] : {std::pair{"7", 7.0}, std::pair{"-3", -3.0}, std::pair{"0.5", 0.5}}) {
    json::Reader rd(text);
    auto v = deserialize_f64(rd);
    ASSERT_TRUE(v.ok()) << text;
    EXPECT_EQ(*v, want);
  }
  for (const char* bad : {"\"7\"", "null", ""}) {
    json::Reader rd(bad);
    EXPECT_FALSE(deserialize_f64(rd).ok()) << bad;
  }
}

TEST(JsonHelpers, ProbedSystem) {
  auto probe = [](std::string_view text) {
    json::Reader rd(text);
    return deserialize_probed_system(rd);
  };
  // A null time_keys counts as absent, while the empty array below counts as present. The unknown
  // member x beside it is ignored.
  EXPECT_FALSE(probe(R"({"time_keys": null})")->time_keys);
  auto keys = probe(R"({"time_keys": [], "x": 1})");
  ASSERT_TRUE(keys.ok());
  ASSERT_TRUE(keys->time_keys);
  EXPECT_TRUE(keys->time_keys->is_array());
  auto dup = probe(R"({"time_keys": 1, "time_keys": 2})");
  ASSERT_FALSE(dup.ok());
  EXPECT_TRUE(dup.error().text().starts_with("duplicate field `time_keys`"));
  // The array form takes exactly one element, which becomes time_keys: zero or two elements fail,
  // and [[1]] yields [1].
  EXPECT_FALSE(probe("[]").ok());
  EXPECT_FALSE(probe("[1, 2]").ok());
  EXPECT_TRUE(probe("[[1]]")->time_keys);
  EXPECT_FALSE(probe("5").ok());
}

}  // namespace
}  // namespace kelvane::tx::format
