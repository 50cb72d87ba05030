/*
 * Checks three path helpers with tables of names and their expected verdicts: the syntax of a
 * relative path, the names some platform refuses, and the staging name with the counter that feeds
 * it. Each failed row prints its path.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/output/paths.hpp"

namespace kelvane::core::output {
namespace {

TEST(OutputPaths, PortableRelativePath) {
  struct Case {
    std::string path;
    bool ok;
  };
  const Case cases[] = {
      {"a.csv", true},
      {"dir/sub/file.json", true},
      {"a b/c", true},
      {"caf\xC3\xA9.m", true},
      {std::string(255, 'x'), true},
      {std::string(256, 'x'), false},
      {"a/" + std::string(255, 'y'), true},
      {"", false},
      {"/abs", false},
      {"a/b/", false},
      {"a//b", false},
      {"./a", false},
      {"a/../b", false},
      {"..", false},
      {"c:x", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
      {"tab\there", false},
      {"del\x7F", false},
      {"c1\xC2\x85", false},    // U+0085, a C1 control
      {"nbsp\xC2\xA0", true},   // U+00A0 is not a control
      {"bad\xFF", false},       // not UTF-8
      {"over\xC0\xAF", false},  // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_portable_relative_path(c.path), c.ok) << c.path;
  }
  // Ten-byte pieces stop at 4090 bytes, and the resize adds six z, so the path is 4096 bytes with
  // short components. Only the total length can then refuse the one-byte longer path.
  std::string long_ok;
  while (long_ok.size() + 10 <= 4096) long_ok += "abcdefghi/";
  long_ok.resize(4096, 'z');
  ASSERT_EQ(long_ok.size(), 4096u);
  EXPECT_TRUE(is_portable_relative_path(long_ok));
  EXPECT_FALSE(is_portable_relative_path(long_ok + "z"));
}

TEST(OutputPaths, PortableAcrossPlatforms) {
  // Device names count in either case, in any component and with any extension shown; a component
  // ending in a dot or space fails too.
  for (const char* bad : {"CON.txt", "aux", "dir/Nul.json", "com1", "LPT9.log", "com0", "prn",
                          "a/b.", "a /b", "x/trailing "}) {
    EXPECT_FALSE(is_portable_across_platforms(bad)) << bad;
  }
  for (const char* good :
       {"com10", "console", "conx", "a.csv", "dir/lpt.txt", "comA", "nul_x", ".hidden"}) {
    EXPECT_TRUE(is_portable_across_platforms(good)) << good;
  }
}

TEST(OutputPaths, StagingNamesAndCounter) {
  EXPECT_EQ(staging_name("case.m", 42, 7), ".case.m.kelvane-tmp-42-7");
  std::uint64_t a = next_staging_counter();
  std::uint64_t b = next_staging_counter();
  // Holds only while nothing else draws from the counter between the two calls.
  EXPECT_EQ(b, a + 1);
}

}  // namespace
}  // namespace kelvane::core::output
