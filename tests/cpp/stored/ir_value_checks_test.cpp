// The value checks of layer and set documents: the same first finding on
// both reading roads and on the storing road; empty set records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvane/stored/document.hpp"

namespace kelvane::stored {
namespace {

namespace con = tx::contingency;

// Feeds small hand-written set and layer documents to decode_module in both orders of tag and
// data, and compares the first finding reported. A document that is accepted is also encoded
// again, so "ok" covers reading and storing. The second test starts from a value built in code and
// expects the encoder to refuse it with the same text as the reader. The head leaves the outer
// object open, and checks_decoded closes it.
const std::string kChecksHead =
    R"({"schema":"kvn-ir","version":2,"producer":{"name":"kelvane","version":"0.11.5"},"value":)";

std::string checks_decoded(const std::string& tag, const std::string& data, bool data_first) {
  std::string value = data_first ? R"({"data":)" + data + R"(,"type":")" + tag + R"("})"
                                 : R"({"type":")" + tag + R"(","data":)" + data + "}";
  auto m = decode_module(kChecksHead + value + "}");
  if (!m.ok()) return m.error().fmt_display();
  auto again = encode_module(*m);
  return again.ok() ? "ok" : again.error().fmt_display();
}

TEST(IrValueChecks, FirstFindingOnBothRoads) {
  struct Case {
    std::string tag, data, expected;
  };
  const std::string e = "READ.MODULE.INVALID: ";
  const std::string point = R"("geometry":{"point":[0,0]})";
  std::vector<Case> cases = {
      {"kelvane.GeoLayer",
       R"({"space":{"space":"unknown"},"features":[{"target":"branch","key":{},"from":"a",)" +
           point + "}]}",
       e + "geo feature 0 names no element"},
      {"kelvane.GeoLayer",
       R"({"space":{"space":"unknown"},"features":[{"target":"branch","key":{},"from":"a","to":"b",)" +
           point + "}]}",
       "ok"},
      {"kelvane.GeoLayer",
       R"({"space":{"space":"unknown"},"features":[{"target":"bus","key":{"index":0},"geometry":{"line_string":[]}}]})",
       e + "geo feature 0 has no finite geometry"},
      {"kelvane.ContingencySet", R"({"cases":[{"name":" \t","actions":[]}],"retained":[[0,"x"]]})",
       e + "the contingency set states a statement kept as text whose line is 0, and lines are 1 "
           "based"},
      {"kelvane.ContingencySet", R"({"cases":[{"name":" \t","actions":[]}],"note":{}})",
       e + "contingency case 0 has no name"},
      {"kelvane.SubsystemSet",
       R"({"subsystems":[{"name":"A","groups":[{"selectors":[["kv_range",10,5]]}]}]})",
       e + "subsystem `A` states a base kV band that does not run low to high"},
      {"kelvane.SubsystemSet",
       R"({"subsystems":[{"name":"A","groups":[{"selectors":[["kv_range",5,5]]}]}]})", "ok"},
      {"kelvane.MonitoredSet", R"({"retained":[{"line":0,"text":"x"}]})",
       e + "the monitored element set states a statement kept as text whose line is 0, and "
           "lines are 1 based"},
      {"kelvane.ContingencySet", "{}", "ok"},
      {"kelvane.SubsystemSet", "[]", "ok"},
      {"kelvane.MonitoredSet", R"({"other":[1,2]})", "ok"},
  };
  for (const auto& c : cases) {
    for (bool data_first : {false, true}) {
      std::string got = checks_decoded(c.tag, c.data, data_first);
      // The position differs between the two orders, so it is cut off before comparing. Texts such
      // as "whose line is 0" are not cut, as they lack " at line".
      auto at = got.find(" at line");
      EXPECT_EQ(at == std::string::npos ? got : got.substr(0, at), c.expected) << c.data;
    }
  }
}

TEST(IrValueChecks, StoringRoadRunsThemToo) {
  con::ContingencySet set;
  set.cases.push_back(con::ContingencyCase{});
  // Two spaces count as no name, as the blank and tab do on the reading road.
  set.cases.back().name = "  ";
  auto r = encode_module(Module::new_module(ModuleValue(set)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().fmt_display(), "READ.MODULE.INVALID: contingency case 0 has no name");
  // An empty set is stored with every list, empty.
  auto empty = encode_module(Module::new_module(ModuleValue(con::SubsystemSet{})));
  ASSERT_TRUE(empty.ok());
  auto back = decode_module(*empty);
  ASSERT_TRUE(back.ok());
  // Encoding what was read must give the same bytes, so the empty lists survive a full pass.
  EXPECT_EQ(*encode_module(*back), *empty);
}

}  // namespace
}  // namespace kelvane::stored
