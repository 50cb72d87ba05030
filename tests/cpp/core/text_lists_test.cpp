/*
 * Checks how lists of names become message text, including the empty list and the point at which a
 * long list is cut.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/text/lists.hpp"

namespace {

namespace text = kelvane::core::text;
using SV = std::vector<std::string_view>;

// The wording depends on the count: one stands alone, two are joined by "or", more get "one of".
TEST(TextLists, BacktickedAlternatives) {
  EXPECT_EQ(text::backticked_alternatives(SV{"a"}), "`a`");
  EXPECT_EQ(text::backticked_alternatives(SV{"VA_FRACTION", "VAR"}), "`VA_FRACTION` or `VAR`");
  EXPECT_EQ(text::backticked_alternatives(SV{"source", "synthetic", "manual", "derived"}),
            "one of `source`, `synthetic`, `manual`, `derived`");
  EXPECT_EQ(text::backticked_alternatives(SV{}), "");
}

TEST(TextLists, SamplesAndMore) {
  std::vector<std::string> five{"1", "2", "3", "4", "5"};
  EXPECT_EQ(text::sample_list(five), "1, 2, 3, 4, 5");
  five.push_back("6");
  // Five samples are shown; a sixth turns into dots, without a count.
  EXPECT_EQ(text::sample_list(five), "1, 2, 3, 4, 5, ...");
  EXPECT_EQ(text::sample_list(std::vector<std::string>{}), "");

  SV keys{"a", "b", "c", "d", "e", "f"};
  EXPECT_EQ(text::backticked_with_more(keys), "`a`, `b`, `c`, `d`, `e`, `f`");
  keys.push_back("g");
  keys.push_back("h");
  // Six keys are shown and the rest counted: 8 - 6 = 2.
  EXPECT_EQ(text::backticked_with_more(keys), "`a`, `b`, `c`, `d`, `e`, `f` and 2 more");

  EXPECT_EQ(text::bracketed_quoted(SV{}), "[]");
  EXPECT_EQ(text::bracketed_quoted(SV{"bus 1", "x\"y"}), "[\"bus 1\", \"x\\\"y\"]");
}

}  // namespace
