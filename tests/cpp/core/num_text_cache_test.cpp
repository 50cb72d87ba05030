// The number text cache: a value found is copied, a value of another bit
// pattern is worked out, whatever slot it shares.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/num/text_cache.hpp"

namespace {

TEST(NumberTextCache, CopiesFoundTextsAndWorksOutOthers) {
  kelvane::core::num::NumberTextCache cache;
  int worked = 0;
  auto write = [&](char* p, double v) {
    ++worked;
    return p + std::snprintf(p, 64, "%.17g", v);
  };
  auto text = [&](double v) {
    char buf[64];
    return std::string(buf, cache.put(buf, v, write));
  };
  EXPECT_EQ(text(1.5), "1.5");
  EXPECT_EQ(text(1.5), "1.5");
  EXPECT_EQ(worked, 1);
  // Zeros of both signs, and more distinct values than slots: each its own text.
  EXPECT_EQ(text(0.0), "0");
  EXPECT_EQ(text(-0.0), "-0");
  std::vector<double> values;
  for (int k = 0; k < 2000; ++k) values.push_back(k * 0.37);
  for (int round = 0; round < 2; ++round)
    for (double v : values) {
      char want[64];
      std::snprintf(want, sizeof want, "%.17g", v);
      ASSERT_EQ(text(v), want);
    }
  // A text longer than the cache keeps is written again each time.
  const int before = worked;
  const double long_text = -1.0 / 3.0 * 1e-300;  // 24 characters
  EXPECT_EQ(text(long_text), text(long_text));
  EXPECT_EQ(worked, before + 2);
}

}  // namespace
