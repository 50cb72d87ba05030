// Randomised checks of the UTF-8 functions against a reference built by brute
// force from the encodings of every scalar value.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_set>

#include "core/text/text.hpp"
#include "core/text/utf8.hpp"

namespace {

namespace text = kelvane::core::text;

struct Reference {
  std::unordered_set<std::string> prefixes;   // proper prefixes of multi-byte encodings
  std::unordered_set<std::string> encodings;  // every complete encoding

  Reference() {
    for (char32_t cp = 0; cp < 0x110000; ++cp) {
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      std::string e;
      text::append_utf8(e, cp);
      encodings.insert(e);
      for (std::size_t k = 1; k < e.size(); ++k) prefixes.insert(e.substr(0, k));
    }
  }

  // The first fault as (index, length or 0 for incomplete), by brute force.
  std::optional<text::Utf8Fault> first_fault(const std::string& s) const {
    std::size_t i = 0;
    while (i < s.size()) {
      bool matched = false;
      for (std::size_t len = 1; len <= 4 && i + len <= s.size(); ++len) {
        if (encodings.count(s.substr(i, len))) {
          i += len;
          matched = true;
          break;
        }
      }
      if (matched) continue;
      std::size_t k = 0;
      while (k < 3 && i + k + 1 <= s.size() && prefixes.count(s.substr(i, k + 1))) ++k;
      if (i + k == s.size() && k > 0) return text::Utf8Fault{i, 0};
      return text::Utf8Fault{i, static_cast<std::uint8_t>(k == 0 ? 1 : k)};
    }
    return std::nullopt;
  }
};

TEST(TextUtf8Random, AgreesWithBruteForce) {
  static const Reference ref;
  const unsigned char alphabet[] = {'a',  ' ',  0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                    0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0,
                                    0xF1, 0xF4, 0xF5, 0xFF, 0x85, 0xE2, 0xE3, 0xBB, '\r', '\n'};
  std::uint64_t state = 0x2545F4914F6CDD1DULL;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int round = 0; round < 200000; ++round) {
    std::string s;
    const std::size_t len = next() % 9;
    for (std::size_t i = 0; i < len; ++i)
      s += static_cast<char>(alphabet[next() % sizeof alphabet]);
    const auto expected = ref.first_fault(s);
    const auto got = text::validate_utf8(s);
    ASSERT_EQ(got, expected) << testing::PrintToString(s);
    // Lossy output is valid, and equal to the input when it was valid.
    const std::string lossy = text::lossy_utf8(s);
    ASSERT_TRUE(text::is_valid_utf8(lossy));
    // The quoted form and normalised messages are valid UTF-8 for valid input.
    if (!expected) {
      ASSERT_EQ(lossy, s);
      ASSERT_TRUE(text::is_valid_utf8(text::quoted(s)));
      const std::string n = text::normalize_message(s);
      ASSERT_TRUE(text::is_valid_utf8(n));
      ASSERT_EQ(text::normalize_message(n), n);
      ASSERT_EQ(n.find_first_of("\r\n"), std::string::npos);
    }
    ASSERT_EQ(text::trim(text::trim(s)), text::trim(s));
  }
}

}  // namespace
