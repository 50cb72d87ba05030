#pragma once
// Helpers of the CGMES writer tests: reading a written set back, comparing
// values, and counting occurrences in a document.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

#include "tx/format/cgmes/reader.hpp"
#include "tx/format/cgmes/writer.hpp"

namespace kelvane::tx::format::cgmes::write {

inline network::BalancedNetwork read_back(const CgmesOutput& out) {
  std::vector<cgmes::CgmesDocument> docs;
  for (const auto& a : out.artifacts) docs.push_back({a.name, a.content});
  collect::FindingCollector findings;
  auto r = cgmes_read(std::move(docs), std::nullopt, findings);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
  return std::move(r).value();
}

inline bool near(double a, double b) {
  return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(a));
}

inline std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string_view::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace kelvane::tx::format::cgmes::write
