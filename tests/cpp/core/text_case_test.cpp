#include <gtest/gtest.h>

#include <string>

#include "core/text/text.hpp"

namespace {

namespace text = kelvane::core::text;

TEST(TextAscii, FoldingAndComparison) {
  EXPECT_EQ(text::ascii_lower("AbC-\xC3\x89"), "abc-\xC3\x89");  // É stays
  EXPECT_EQ(text::ascii_upper("abc\xC3\xA9"), "ABC\xC3\xA9");
  EXPECT_TRUE(text::ascii_ieq("BusData", "BUSDATA"));
  EXPECT_FALSE(text::ascii_ieq("\xC3\xA9", "\xC3\x89"));
  EXPECT_FALSE(text::ascii_ieq("a", "ab"));
  EXPECT_TRUE(text::ascii_istarts_with("MPC.bus", "mpc."));
  EXPECT_TRUE(text::ascii_iends_with("grid.JSON", ".json"));
  EXPECT_FALSE(text::ascii_iends_with("n", ".json"));
  EXPECT_LT(text::ascii_icompare("abc", "ABD"), 0);
  EXPECT_EQ(text::ascii_icompare("abc", "ABC"), 0);
  EXPECT_GT(text::ascii_icompare("abcd", "ABC"), 0);
  EXPECT_EQ(text::choice_word("Single_Phase-X"), "singlephasex");
  EXPECT_EQ(text::choice_word("--__"), "");
}

TEST(TextUnicode, SimpleLowercase) {
  EXPECT_EQ(text::unicode_lower("ABC \xC3\x89\xC3\x80 \xCE\xA3\xCE\x91"),  // ÉÀ ΣΑ
            "abc \xC3\xA9\xC3\xA0 \xCF\x83\xCE\xB1");                      // éà σα
  // Simple mapping: U+0130 (İ) maps to plain i, no combining dot.
  EXPECT_EQ(text::unicode_lower("\xC4\xB0"), "i");
  // U+1E9E (ẞ) -> U+00DF (ß); U+2126 (Ω) -> U+03C9; Deseret U+10400 -> U+10428.
  EXPECT_EQ(text::unicode_lower("\xE1\xBA\x9E\xE2\x84\xA6\xF0\x90\x90\x80"),
            "\xC3\x9F\xCF\x89\xF0\x90\x90\xA8");
  // Unicode 15.0 data: U+1C89 (added in 16.0) has no mapping here.
  EXPECT_EQ(text::simple_lowercase(0x1C89), char32_t{0x1C89});
  EXPECT_EQ(text::simple_lowercase(0x10570), char32_t{0x10597});  // Vithkuqi (14.0)
  EXPECT_EQ(text::unicode_lower("a\xFF"), "a\xEF\xBF\xBD");
}

TEST(TextLineBreaks, Replacement) {
  EXPECT_EQ(text::replace_line_breaks("plain name", {U'\'', U'/'}, U' '), std::nullopt);
  EXPECT_EQ(text::replace_line_breaks("a'b/c\r\nd", {U'\'', U'/'}, U' '), "a b c  d");
  EXPECT_EQ(text::replace_line_breaks("x\"y", {U'\'', U'"', U'/'}, U'_'), "x_y");
  EXPECT_EQ(text::replace_line_breaks("a\nb", {}, U' '), "a b");
  // A byte of a broken sequence is kept; an ASCII byte after it is its own.
  EXPECT_EQ(text::replace_line_breaks("\xC3\xA9\xE2\x80\xFF", {U'\'', U'/'}, U' '), std::nullopt);
  EXPECT_EQ(text::replace_line_breaks("\xE2\x80'\xFF/", {U'\'', U'/'}, U' '), "\xE2\x80 \xFF ");
  // Multi-byte characters are replaced one for one.
  EXPECT_EQ(text::replace_line_breaks("a\xC3\xA9z", {U'\u00E9'}, U'_'), "a_z");
  EXPECT_EQ(text::replace_line_breaks("a\tb", {U'\t'}, U'\u2026'),
            "a\xE2\x80\xA6"
            "b");
}

}  // namespace
