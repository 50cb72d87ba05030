/*
 * Checks UTF-8 validation, lossy repair, removal of byte order marks and the quoted form used to
 * show text. The tests are independent, and the larger ones run a table of inputs with the exact
 * text expected for each.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/text/utf8.hpp"

namespace {

namespace text = kelvane::core::text;
using std::string_literals::operator""s;

TEST(TextUtf8, ValidationFaults) {
  const struct {
    // A std::string rather than a char pointer, so that a row can hold a NUL byte through the s
    // suffix.
    std::string bytes;
    // Empty means valid input; otherwise the exact text that describe must give. The length counts
    // the bytes that still form a possible start: E2 82 41 gives 2, but ED A0 80 gives 1, because
    // A0 can't follow ED. A sequence cut off by the end of the input is called incomplete instead.
    std::optional<std::string> fault;
  } cases[] = {
      {"plain ascii text, long enough for the word loop", std::nullopt},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", std::nullopt},
      {""s, std::nullopt},
      {"\0"s, std::nullopt},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xE2\x82\x41", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"xx\xF0\x9F\x98\x41", "invalid utf-8 sequence of 3 bytes from index 2"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong
      {"\xF5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // > U+10FFFF
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"0123456789\xE2\x82", "incomplete utf-8 byte sequence from index 10"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
      {"\xC3", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) {
    auto f = text::validate_utf8(c.bytes);
    // Stops at a mismatch, so c.fault is read below only when it holds a text.
    ASSERT_EQ(f.has_value(), c.fault.has_value()) << c.bytes;
    if (f) {
      EXPECT_EQ(f->describe(), *c.fault);
    }
  }
}

TEST(TextUtf8, LossyReplacesMaximalSubparts) {
  EXPECT_EQ(text::lossy_utf8("ok"), "ok");
  // The literal is split because "b" is a hex digit and would otherwise join the \xFF escape.
  EXPECT_EQ(text::lossy_utf8("a\xFF"
                             "b"),
            "a\xEF\xBF\xBD"
            "b");
  // E2 82 is one maximal subpart, then 41; the trailing F0 9F is one more.
  EXPECT_EQ(text::lossy_utf8("\xE2\x82\x41\xF0\x9F"),
            "\xEF\xBF\xBD"
            "A\xEF\xBF\xBD");
  // C0 80: two subparts of one byte each.
  EXPECT_EQ(text::lossy_utf8("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_TRUE(text::is_valid_utf8(text::lossy_utf8("\xED\xA0\x80\xF8 z")));
}

TEST(TextUtf8, ByteOrderMarks) {
  // Only the first mark goes; a second one stays as part of the text, whereas skip_all_feff
  // removes the whole run.
  EXPECT_EQ(text::strip_one_bom("\xEF\xBB\xBF\xEF\xBB\xBF"
                                "A"),
            "\xEF\xBB\xBF"
            "A");
  EXPECT_EQ(text::skip_all_feff("\xEF\xBB\xBF\xEF\xBB\xBF"
                                "A"),
            "A");
  // Two of the mark's three bytes are not a mark, so nothing is removed.
  EXPECT_EQ(text::strip_one_bom("\xEF\xBB"), "\xEF\xBB");
  EXPECT_EQ(text::strip_one_bom("\xEF\xBB\xBF"), "");
  EXPECT_EQ(text::one_bom_length("A"), 0u);
  const std::string three = "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF{";
  // The second argument is the most marks to remove: of three, one is left. Fewer marks than that
  // is fine, as the next check shows.
  EXPECT_EQ(text::strip_boms(three, 2), "\xEF\xBB\xBF{");
  EXPECT_EQ(text::strip_boms("\xEF\xBB\xBF{", 2), "{");
  // The length is in bytes, not marks: 3 * 3 = 9.
  EXPECT_EQ(text::all_feff_length("\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF"), 9u);
}

TEST(TextQuoted, Form) {
  EXPECT_EQ(text::quoted("a\"b\n"), "\"a\\\"b\\n\"");
  // Two outer quotes, a and b, and two escapes of two bytes each: 2 + 2 + 4 = 8.
  EXPECT_EQ(text::quoted("a\"b\n").size(), 8u);
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"it's \\ ok", "\"it's \\\\ ok\""},
      {"\0\t\r"s, "\"\\0\\t\\r\""},
      {"\x01\x1F\x7F", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},                                         // letters stay
      {"\xC2\xA0|\xE2\x80\xA8|\xE2\x80\x8B", "\"\\u{a0}|\\u{2028}|\\u{200b}\""},  // Zs, Zl, Cf
      {"e\xCC\x81", "\"e\\u{301}\""},                                             // Grapheme_Extend
      {"\xEF\xBB\xBF", "\"\\u{feff}\""},                                          // Cf
      {"\xEE\x80\x80", "\"\\u{e000}\""},                                          // Co
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},                               // So stays
      {"\xCD\xB8", "\"\\u{378}\""},                                               // unassigned (Cn)
      {"\xE2\x80\x8D", "\"\\u{200d}\""},                                          // ZWJ is Cf
      {"a\xFF", "\"a\xEF\xBF\xBD\""},                                             // invalid byte
  };
  for (const auto& c : cases) EXPECT_EQ(text::quoted(c.in), c.out) << c.in;
}

}  // namespace
