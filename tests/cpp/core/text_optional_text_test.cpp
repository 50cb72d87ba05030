/*
 * Checks that OptionalText can stand in for std::optional<std::string> in comparison, copying,
 * conversion and reset.
 */
#include <gtest/gtest.h>

#include "core/text/optional_text.hpp"

namespace {

using kelvane::core::text::OptionalText;

TEST(OptionalText, BehavesLikeAnOptionalString) {
  OptionalText none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none, std::nullopt);
  EXPECT_EQ(none.value_or("x"), "x");
  EXPECT_FALSE(none == "");  // absent is not the empty text

  OptionalText a = "ControlArea";
  // The append below must leave a unchanged, so the two can't share their text.
  OptionalText b = a;  // a deep copy
  *b += "!";
  EXPECT_EQ(a, "ControlArea");
  EXPECT_EQ(b, std::string("ControlArea!"));
  EXPECT_FALSE(a == b);

  std::optional<std::string> round = a;
  EXPECT_EQ(round, std::optional<std::string>("ControlArea"));
  EXPECT_EQ(OptionalText(std::optional<std::string>()), none);
  a = std::nullopt;
  EXPECT_EQ(a, none);
  // The object may take no more room than one pointer.
  EXPECT_LE(sizeof(OptionalText), sizeof(void*));
}

}  // namespace
