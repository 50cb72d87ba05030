#include "core/hash/siphash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelvane::core::hash {
namespace {

// Reference values: CPython's bytes hash with hash randomisation off, which
// is SipHash-1-3 with both keys zero.
TEST(SipHash13, ZeroKeyVectors) {
  std::string seventeen;
  for (int i = 0; i < 17; ++i) seventeen += char(i);
  struct Case {
    std::string bytes;
    std::uint64_t hash;
  } cases[] = {
      {"a", 4644417185603328019ULL},
      {"abcdefg", 7904145750247929094ULL},
      {"abcdefgh", 4574395652268504554ULL},
      {"abcdefghi", 17913969820989044453ULL},
      {seventeen, 5225236159122152477ULL},
      {"bus\xff"
       "1\xff",
       5235329217957011196ULL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(siphash13(c.bytes), c.hash) << c.bytes.size();
    // Every split into two pieces hashes as the whole.
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      SipHash13 h;
      h.write(std::string_view(c.bytes).substr(0, cut));
      h.write(std::string_view(c.bytes).substr(cut));
      EXPECT_EQ(h.finish(), c.hash) << cut;
    }
  }
}

TEST(SipHash13, KeysChangeTheHash) {
  EXPECT_NE(siphash13("abc", 1, 0), siphash13("abc"));
  EXPECT_NE(siphash13("abc", 0, 1), siphash13("abc"));
}

}  // namespace
}  // namespace kelvane::core::hash
