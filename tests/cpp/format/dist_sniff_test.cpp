/*
 * Checks how a JSON text is told apart as one of two distribution formats or refused with a
 * reason. The sniffer returns a variant, so the tests compare it with a format directly, or pull
 * the reason out of the refusal message.
 */
#include "tx/format/classify/dist_sniff.hpp"

#include <gtest/gtest.h>

namespace kelvane::tx::format::classify {
namespace {

// Cuts the reason out from between the fixed opening and the ". PMD" that starts the advice. On a
// text that was not refused it records a failure and returns an empty string, since there is no
// message to cut.
std::string reason_of(std::string_view text) {
  DistSniff s = sniff_distribution_json(text);
  const auto* r = std::get_if<DistSniffRefusal>(&s);
  EXPECT_TRUE(r) << text;
  if (!r) return "";
  const std::string prefix = "(not a recognized distribution document: ";
  return r->message.substr(prefix.size(), r->message.find(". PMD") - prefix.size());
}

TEST(DistSniff, Decisions) {
  EXPECT_EQ(sniff_distribution_json(R"({"bus": {}, "linecode": {}})"),
            DistSniff(DistJsonFormat::BmopfJson));
  EXPECT_EQ(sniff_distribution_json(R"({"data_model": 1, "gen": {}})"),
            DistSniff(DistJsonFormat::PmdJson));
  // Broken or empty text is not refused: it falls to BMOPF.
  EXPECT_EQ(sniff_distribution_json("{"), DistSniff(DistJsonFormat::BmopfJson));
  EXPECT_EQ(sniff_distribution_json(""), DistSniff(DistJsonFormat::BmopfJson));
  EXPECT_EQ(reason_of(R"({"bus": {}})"),
            "its `bus` table has no distribution element table beside it");
  // A `bus` table beside `line` would pass as BMOPF, but the `branch` key outweighs it.
  EXPECT_EQ(reason_of(R"({"bus": {}, "line": {}, "branch": {}})"),
            "it carries a `bus` table with PowerModels keys beside it, so it is a transmission "
            "document; read it through the transmission hub");
  EXPECT_EQ(reason_of(R"({"load": {}})"), "it carries no marker of either format");
  EXPECT_EQ(reason_of("[1]"), "the top level is not an object");
}

TEST(DistSniff, RefusalText) {
  EXPECT_EQ(not_a_distribution_document("x"),
            "(not a recognized distribution document: x. PMD ENGINEERING JSON carries "
            "`data_model`; BMOPF JSON carries a `bus` table beside one of [\"capacitor\", "
            "\"control_profile\", \"generator\", \"ibr\", \"line\", \"linecode\", \"load\", "
            "\"meta\", \"shunt\", \"switch\", \"terminal_conventions\", \"transformer\", "
            "\"voltage_source\"]). Pass the format explicitly to override.");
}

}  // namespace
}  // namespace kelvane::tx::format::classify
