/*
 * Pins down how source names are split into extension, stem and geographic sidecar mark, working
 * on the text of the name alone. The tables lean towards edge cases: hidden files, dot folders,
 * trailing separators, both kinds of slash and invalid UTF-8.
 */
#include "tx/format/dispatch/source_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelvane::tx::format {
namespace {

using Opt = std::optional<std::string>;

TEST(SourceNames, Extension) {
  struct Case {
    const char* name;
    Opt ext;
  };
  // Only the last path component counts, so the dot in "a/b.c/d" gives nothing. A leading dot
  // starts a hidden name, a trailing dot has nothing after it, and a trailing slash is passed
  // over.
  const Case cases[] = {
      {"case.m", "m"},
      {"dir/sys.JSON", "json"},
      {"a/b.c/d", std::nullopt},
      {".raw", std::nullopt},
      {"..", std::nullopt},
      {"a/..", std::nullopt},
      {"noext", std::nullopt},
      {"a.", std::nullopt},
      {"x/case.RAWX/", "rawx"},
      {"a/./b.tar.gz", "gz"},
      {".a.b", "b"},
      {"", std::nullopt},
      {"C:\\m\\grid.zip", "zip"},
  };
  for (const Case& c : cases) EXPECT_EQ(name_extension_lower(c.name), c.ext) << c.name;
  EXPECT_FALSE(name_extension("case.\xFF"));
}

TEST(SourceNames, CaseStemAndFileStem) {
  EXPECT_EQ(case_stem("cases/ieee14.m"), "ieee14");
  // Without an extension case_stem returns the name whole, folder included, whereas file_stem
  // strips the folder.
  EXPECT_EQ(case_stem("cases/ieee14"), "cases/ieee14");
  EXPECT_EQ(case_stem("<memory>.m"), std::nullopt);
  EXPECT_EQ(case_stem(".hidden"), ".hidden");
  EXPECT_EQ(case_stem("run2.week.json"), "run2.week");
  EXPECT_EQ(case_stem("a/.."), "a/..");
  EXPECT_EQ(case_stem("bad\xFF.m"), std::nullopt);
  EXPECT_EQ(file_stem("week.json"), "week");
  EXPECT_EQ(file_stem("d/run2.week.json"), "run2.week");
  EXPECT_EQ(file_stem(".hidden"), ".hidden");
  EXPECT_EQ(file_stem(".."), std::nullopt);
}

TEST(SourceNames, GeoSidecar) {
  // The part before ".json" must be "geo" alone or end in "geo" after a dot, underscore or hyphen,
  // which is why "northgeo.json" fails.
  for (const char* yes : {"north.geo.json", "north_geo.json", "GEO.JSON", "a/geo.json",
                          "x\\geo.json", "a-Geo.Json"}) {
    EXPECT_TRUE(is_geo_sidecar_name(yes)) << yes;
  }
  for (const char* no : {"northgeo.json", "geo.json.bak", "geojson", ""}) {
    EXPECT_FALSE(is_geo_sidecar_name(no)) << no;
  }
}

}  // namespace
}  // namespace kelvane::tx::format
