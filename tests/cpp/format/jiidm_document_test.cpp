/*
 * Checks how a JIIDM text becomes a document or a refusal. The version string and the validation
 * level together choose the IIDM namespace, and the extension entries collapse into a map keyed by
 * name. Structural errors are compared by their displayed text, so rewording a message breaks
 * these tests. The last test enters through parse_by_format instead, where the size limit applies.
 */
#include "tx/format/iidm/json/jiidm_document.hpp"

#include <gtest/gtest.h>

#include "tx/format/dispatch/transmission_read.hpp"

namespace kelvane::tx::format::iidm {
namespace {

// On an unexpected success this records a failure and returns an empty text, so error() is never
// asked of a good result.
std::string refusal(std::string_view text) {
  auto d = read_jiidm_document(text);
  EXPECT_FALSE(d.ok()) << text;
  return d.ok() ? "" : d.error().display();
}

TEST(JiidmDocument, NamespaceByVersion) {
  EXPECT_EQ(jiidm_namespace("1.0", false), "http://www.itesla_project.eu/schema/iidm/1_0");
  // The flag adds `equipment/` for 1.12 but changes nothing for 1.5.
  EXPECT_EQ(jiidm_namespace("1.12", true), "http://www.powsybl.org/schema/iidm/equipment/1_12");
  EXPECT_EQ(jiidm_namespace("1.5", true), "http://www.powsybl.org/schema/iidm/1_5");
  EXPECT_EQ(jiidm_namespace("1.18", false), "http://www.powsybl.org/schema/iidm/1_18");
  // The result is the number after the underscore, and a leading plus is accepted; a major version
  // of 2 or a number too large for 64 bits gives none.
  EXPECT_EQ(jiidm_namespace_version("1_+7"), 7u);
  EXPECT_FALSE(jiidm_namespace_version("2_1"));
  EXPECT_FALSE(jiidm_namespace_version("1_99999999999999999999"));
}

TEST(JiidmDocument, StructureAndRefusals) {
  // Repeated keys are settled by the last one: the number 5 gives way to "1.12", and extension "a"
  // ends at "1.1" rather than "1.0". The leading byte order mark is skipped.
  auto d = read_jiidm_document(
      "\xEF\xBB\xBF{\"version\": 5, \"version\": \"1.12\", \"minimumValidationLevel\": "
      "\"EQUIPMENT\", \"extensionVersions\": [{\"extensionName\": \"a\", \"version\": \"1.0\"}, "
      "{\"extensionName\": \"a\", \"version\": \"1.1\"}], \"network\": {\"id\": \"n\"}}");
  ASSERT_TRUE(d.ok()) << d.error().display();
  EXPECT_EQ(d.value().iidm_namespace, "http://www.powsybl.org/schema/iidm/equipment/1_12");
  EXPECT_EQ(d.value().extension_versions.at("a"), "1.1");
  EXPECT_TRUE(d.value().network.is_object());
  EXPECT_EQ(refusal("[]"), "XIIDM XML read error: JIIDM document is not a JSON object");
  EXPECT_EQ(refusal("{\"version\": 1}"),
            "XIIDM XML read error: JIIDM document has no string `version`");
  EXPECT_EQ(refusal(R"({"version": "1.1", "extensionVersions": [1]})"),
            "XIIDM XML read error: JIIDM `extensionVersions` entry is not an object");
  EXPECT_EQ(refusal(R"({"version": "1.1", "extensionVersions": [{"version": "1"}]})"),
            "XIIDM XML read error: JIIDM extension version has no `extensionName`");
  EXPECT_TRUE(refusal("{\"version\": \"1.1\"} x")
                  .starts_with("XIIDM XML read error: malformed JIIDM JSON: "));
  // 1e999 is beyond the range of a double, and the parse fails on it before the absent version is
  // noticed.
  EXPECT_TRUE(refusal("{\"a\": 1e999}").starts_with("XIIDM XML read error: malformed JIIDM JSON"));
}

TEST(JiidmDocument, ByteLimitComesFirst) {
  collect::FindingCollector findings;
  // One byte over the limit, all spaces: blank text is not valid JSON either, so the size message
  // shows that the length is checked before parsing.
  std::string big(format_row(CaseFormatName::Jiidm).text_limit.bytes + 1, ' ');
  auto r = parse_by_format(big, EmitTarget{EmitTargetKind::Jiidm}, std::nullopt, findings);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(),
            "XIIDM XML read error: JIIDM JSON exceeds the 67108864 byte input limit");
}

}  // namespace
}  // namespace kelvane::tx::format::iidm
