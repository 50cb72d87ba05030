#pragma once
// Helpers of the CGMES writer tests: reading a written set back, comparing
// values, and counting occurrences in a document.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "tx/format/cgmes/reader.hpp"
#include "tx/format/cgmes/writer.hpp"
#include "tx/format/notes/loss_report.hpp"

namespace kelvane::tx::format::cgmes::write {

// A written set with the notes of the report the write filled, rendered as
// the emit road renders them.
struct CgmesWrittenNote {
  std::string message;
  const core::diagnostic::DiagnosticInfo* kind = nullptr;
};
struct CgmesWritten : CgmesOutput {
  std::vector<CgmesWrittenNote> notes;
};

// `write(report)`'s set and the report's notes.
template <class Write>
TxResult<CgmesWritten> cgmes_noted(Write&& write) {
  LossReport report;
  auto out = write(report);
  if (!out.ok()) return std::move(out).error();
  CgmesWritten w{{std::move(out).value()}, {}};
  std::vector<core::diagnostic::Diagnostic> notes;
  report.render(core::diagnostic::codes::EMIT_CGMES_FAMILY, notes);
  for (const auto& d : notes) w.notes.push_back({d.message(), d.entry()});
  return w;
}

inline TxResult<CgmesWritten> cgmes_written(const network::BalancedNetwork& net) {
  return cgmes_noted([&](LossReport& report) { return cgmes_write(net, report); });
}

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
