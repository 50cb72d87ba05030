#pragma once
// IEEE Common Data Format helpers: fixed-column fields of the title card,
// line findings with spans, and recognition of a CDF text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/diagnostic/info.hpp"
#include "core/error/error.hpp"
#include "core/source/source.hpp"
#include "tx/collect/findings.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::ieee_cdf {

// Characters n to m (1-based, inclusive; characters, not bytes) of `line`,
// fewer when the line ends before m, trimmed of white space; nothing when
// the line has fewer than n characters or the trimmed field is empty.
std::optional<std::string_view> title_card(std::string_view line, std::size_t n, std::size_t m);

// What the CDF helpers take from the reader.
struct LineContext {
  collect::FindingCollector& collector;
  std::optional<std::string> source;  // the source identifier for spans
  std::uint64_t base = 0;             // offset of the reader's text in the source
};

// One line as the reader counts it, with its bytes relative to `base`.
struct Line {
  std::uint64_t number = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// Pushes a PARSE.IEEE_CDF.MALFORMED finding "line {n}: {message}" and
// returns the matching read error labelled "IEEE CDF"; the reader stops.
TxError malformed_error(LineContext& ctx, const Line& line, std::string message);
// Pushes a finding of `entry`.
void line_finding(LineContext& ctx, const core::diagnostic::DiagnosticInfo& entry, const Line& line,
                  std::string message);
// Pushes a READ.IEEE_CDF.SOURCE_MALFORMED warning.
void source_malformed_finding(LineContext& ctx, const Line& line, std::string_view message);

// True when the bytes read as an IEEE CDF case: a "BUS DATA" section header
// as the first non-blank line after the title card, or a title card with a
// date and a finite MVA base.
bool looks_like_ieee_cdf_text(std::string_view bytes);
// The same on the result of acquiring a source's primary buffer; a failed
// acquisition gives false.
bool looks_like_ieee_cdf(const core::Result<core::source::BufferRef>& primary);

}  // namespace kelvane::tx::format::ieee_cdf
