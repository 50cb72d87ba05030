/*
 * Turns remarks about one line of a CDF text into findings, and judges from content alone whether
 * bytes look like such a text. The finding functions share one path that prefixes the line number
 * and adds a span when the source is known. The content test reads no further than the first
 * non-blank line after the title card.
 */
#include "tx/format/ieee_cdf/lines.hpp"

#include "core/diagnostic/codes.hpp"
#include "core/text/decimal.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "tx/format/common/fixed_columns.hpp"

namespace kelvane::tx::format::ieee_cdf {

namespace {

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Line offsets are relative to the reader's text, so `base` is added to place them in the source:
// base 100 with a line at 20 to 45 gives the span 120 to 145. The comparison of `e` and `s` drops
// a span whose end wrapped around in the addition.
void push_line_finding(LineContext& ctx, const core::diagnostic::DiagnosticInfo& entry,
                       const Line& line, std::string_view text) {
  auto finding = diag::diagnostic_from_entry_str(entry, text);
  if (ctx.source) {
    const std::uint64_t s = ctx.base + line.start;
    const std::uint64_t e = ctx.base + line.end;
    if (e >= s) (void)finding.with_span({core::ident::SourceId::trusted(*ctx.source), s, e});
  }
  ctx.collector.findings.push_back(collect::attach_span(ctx.collector, std::move(finding)));
}

std::string line_text(const Line& line, std::string_view message) {
  std::string out = "line ";
  out += std::to_string(line.number);
  out += ": ";
  out += message;
  return out;
}

}  // namespace

std::optional<std::string_view> title_card(std::string_view line, std::size_t n, std::size_t m) {
  return column_field(line, n, m);
}

// The finding and the returned error carry the same text, so the copy for the error is moved out
// only after the finding is pushed.
TxError malformed_error(LineContext& ctx, const Line& line, std::string message) {
  std::string text = line_text(line, message);
  push_line_finding(ctx, core::diagnostic::codes::PARSE_IEEE_CDF_MALFORMED, line, text);
  return TxError::format_read("IEEE CDF", std::move(text));
}

void line_finding(LineContext& ctx, const core::diagnostic::DiagnosticInfo& entry, const Line& line,
                  std::string message) {
  push_line_finding(ctx, entry, line, line_text(line, message));
}

void source_malformed_finding(LineContext& ctx, const Line& line, std::string_view message) {
  push_line_finding(ctx, core::diagnostic::codes::READ_IEEE_CDF_SOURCE_MALFORMED, line,
                    line_text(line, message));
}

bool looks_like_ieee_cdf_text(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (!core::text::is_valid_utf8(bytes)) return false;
  if (bytes.empty()) return false;

  // Lines end at LF, each losing its LF and one CR before it; a final LF
  // does not open another line.
  auto next_line = [&](std::string_view& rest) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  };
  std::string_view rest = bytes;
  const std::string_view title = next_line(rest);

  // Bytes 3 and 6 are the slashes of a date that starts in column 2.
  const bool date_ok = title.size() > 8 && title[3] == '/' && title[6] == '/';
  bool mva_ok = false;
  if (auto field = title_card(title, 32, 37)) {
    core::text::DecimalOpts opts;
    opts.finite_only = true;
    mva_ok = core::text::parse_decimal(*field, core::text::DecimalGrammar::Std, opts).has_value();
  }

  bool header_ok = false;
  // The first non-blank line settles the header test, whether or not it matches; a header further
  // down does not count.
  while (!rest.empty()) {
    std::string_view line = next_line(rest);
    if (core::text::is_blank(line)) continue;
    header_ok = line.size() >= 8 && (line.size() == 8 || !is_continuation(line[8])) &&
                core::text::ascii_ieq(line.substr(0, 8), "bus data");
    break;
  }
  return header_ok || (date_ok && mva_ok);
}

bool looks_like_ieee_cdf(const core::Result<core::source::BufferRef>& primary) {
  if (!primary.ok() || !primary.value()) return false;
  return looks_like_ieee_cdf_text(primary.value()->view());
}

}  // namespace kelvane::tx::format::ieee_cdf
