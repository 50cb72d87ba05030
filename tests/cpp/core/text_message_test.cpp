/*
 * Checks the white space set and the functions that tidy message text: trimming, joining lines
 * into one, and cutting long text without splitting a UTF-8 character.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/text/text.hpp"
#include "core/text/utf8.hpp"

namespace {

namespace text = kelvane::core::text;

TEST(TextWhiteSpace, SetAndTrim) {
  const char32_t ws[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                         0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                         0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : ws) EXPECT_TRUE(text::is_white_space(c)) << static_cast<unsigned>(c);
  int count = 0;
  // The loop above can't notice extra members, so this one walks the whole code point range and
  // counts them.
  for (char32_t c = 0; c < 0x110000; ++c) count += text::is_white_space(c);
  EXPECT_EQ(count, 25);
  // Zero width space and BOM are not White_Space.
  EXPECT_FALSE(text::is_white_space(0x200B));
  EXPECT_FALSE(text::is_white_space(0xFEFF));

  EXPECT_EQ(text::trim("  a b \t"), "a b");
  EXPECT_EQ(text::trim("\xC2\xA0"
                       "x\xE3\x80\x80\xE2\x80\x8A"),
            "x");
  EXPECT_EQ(text::trim("\xC2\x85\xE1\x9A\x80"), "");
  // A lone continuation byte or a truncated sequence is not trimmed.
  EXPECT_EQ(text::trim("\xA0 a \x80"), "\xA0 a \x80");
  EXPECT_EQ(text::trim("a\xE3\x80"), "a\xE3\x80");
  EXPECT_EQ(text::trim_start("  a  "), "a  ");
  EXPECT_EQ(text::trim_end("  a  "), "  a");
  EXPECT_TRUE(text::is_blank(" \t\xE2\x80\xA8"));
  EXPECT_FALSE(text::is_blank(" . "));
}

TEST(TextNormalize, LinesArePiecesJoinedBySpace) {
  // Each line is trimmed, blank lines vanish and the rest are joined by one space. Double spaces
  // inside a line stay.
  EXPECT_EQ(text::normalize_message("  first line  \r\n\r\n\tsecond  line\n"),
            "first line second  line");
  EXPECT_EQ(text::normalize_message(" \r\n \n\r\t\xE3\x80\x80 "), "");
  EXPECT_EQ(text::normalize_message("a\rb"), "a b");
  // The literal is split because "a" is a hex digit and would be read as part of the \xA0 escape.
  EXPECT_EQ(text::normalize_message("\xC2\xA0"
                                    "a\xC2\x85"),
            "a");
  EXPECT_EQ(text::normalize_message(""), "");
  EXPECT_EQ(text::normalize_message("plain"), "plain");
}

TEST(TextNormalize, LongMessagesAreCut) {
  std::string exact(16384, 'x');
  EXPECT_EQ(text::normalize_message(exact), exact);
  std::string longer(16385, 'x');
  auto cut = text::normalize_message(longer);
  // The limit of 16384 bytes includes the three-byte ellipsis: 16381 + 3.
  EXPECT_EQ(cut.size(), 16384u);
  EXPECT_EQ(cut, std::string(16381, 'x') + "\xE2\x80\xA6");
  // A four-byte character at bytes 16379..16382 moves the cut to 16379.
  std::string wide(16379, 'y');
  wide += "\xF0\x9F\x98\x80";
  wide += std::string(10, 'z');
  cut = text::normalize_message(wide);
  // The result may end up below the limit: 16379 + 3 = 16382.
  EXPECT_EQ(cut.size(), 16382u);
  EXPECT_EQ(cut, std::string(16379, 'y') + "\xE2\x80\xA6");
}

TEST(TextShorten, AtCharBoundary) {
  EXPECT_EQ(text::shorten("abc", 3, 3), "abc");
  // The ellipsis comes on top of the kept bytes, so the result can be longer than the limit of 3.
  EXPECT_EQ(text::shorten("abcd", 3, 3), "abc\xE2\x80\xA6");
  // Keeping 2 bytes would split C3 A9, so the cut falls back to 1.
  EXPECT_EQ(text::shorten("a\xC3\xA9z", 3, 2), "a\xE2\x80\xA6");
  EXPECT_EQ(text::char_boundary_at_or_below("\xC3\xA9", 1), 0u);
  // An index past the end yields the size.
  EXPECT_EQ(text::char_boundary_at_or_below("ab", 9), 2u);
}

}  // namespace
