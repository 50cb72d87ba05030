/*
 * Checks the text rules for byte counts and referenced names directly, without touching files or
 * environment variables. Resolving turns a name into a list of components and a status, and
 * joining the list gives the normalized name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/source/limits.hpp"
#include "core/source/resolve.hpp"

namespace kelvane::core::source {
namespace {

TEST(SourceLimits, ByteCountText) {
  EXPECT_EQ(parse_byte_count("0010"), 10u);
  EXPECT_EQ(parse_byte_count("1"), 1u);
  EXPECT_EQ(parse_byte_count("9223372036854775807"), 9223372036854775807ULL);
  // The first long value is 2^63 and the next 2^64, which would wrap to 0 in 64 bits, so overflow
  // must be caught while the digits are read.
  for (const char* bad : {"", "0", "000", "+10", "-1", "1e6", " 5", "5 ", "9223372036854775808",
                          "18446744073709551616", "99999999999999999999999"}) {
    EXPECT_FALSE(parse_byte_count(bad).has_value()) << bad;
  }
}

TEST(SourceResolve, NamesAndFailures) {
  std::vector<std::string> out;
  EXPECT_EQ(resolve_name_components({}, "a/./b//c", out), NameStatus::Ok);
  EXPECT_EQ(join_components(out), "a/b/c");
  // The same vector serves every call, so each success must replace its contents, not append to
  // them.
  EXPECT_EQ(resolve_name_components({}, "a\\b\\c", out), NameStatus::Ok);
  EXPECT_EQ(join_components(out), "a/b/c");
  // The ".." removes "b", and the empty part after the last slash is dropped.
  EXPECT_EQ(resolve_name_components({}, "a/b/../c/", out), NameStatus::Ok);
  EXPECT_EQ(join_components(out), "a/c");

  struct Case {
    std::string name;
    NameStatus status;
  };
  // In a/../../x the first ".." cancels "a" and the second finds nothing left to remove, so the
  // name escapes.
  const Case cases[] = {
      {"../x", NameStatus::EscapesRoot},
      {"a/../../x", NameStatus::EscapesRoot},
      {"..", NameStatus::EscapesRoot},
      {"a/..", NameStatus::NamesNothing},
      {".", NameStatus::NamesNothing},
      {"/x", NameStatus::NotRelative},
      {"\\x", NameStatus::NotRelative},
      {"", NameStatus::NotRelative},
      {std::string("a\0b", 3), NameStatus::NotRelative},
      {"c:x", NameStatus::NotPortable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_name_components({}, c.name, out), c.status) << c.name;
  }
}

TEST(SourceResolve, Bounds) {
  std::vector<std::string> out;
  EXPECT_EQ(resolve_name_components({}, std::string(4096, 'n'), out), NameStatus::Ok);
  // 4094 + 2 = 4096 bytes, the longest name accepted; adding "y" makes 4097.
  std::string name4096 = std::string(4094, 'n') + "/x";
  EXPECT_EQ(resolve_name_components({}, name4096, out), NameStatus::Ok);
  EXPECT_EQ(resolve_name_components({}, name4096 + "y", out), NameStatus::NotRelative);

  std::string deep;
  for (int i = 0; i < 64; ++i) deep += (i ? "/d" : "d");
  EXPECT_EQ(resolve_name_components({}, deep, out), NameStatus::Ok);
  EXPECT_EQ(out.size(), 64u);
  EXPECT_EQ(resolve_name_components({}, deep + "/e", out), NameStatus::TooDeep);
  // Depth is judged on the final list: "e" makes 65 components, but ".." brings it back to 64.
  EXPECT_EQ(resolve_name_components({}, deep + "/e/..", out), NameStatus::Ok);
}

}  // namespace
}  // namespace kelvane::core::source
