/*
 * Reads just enough of a JSON text to tell which of four known top-level members are present and
 * not null, without building a tree. The text is stripped of one byte-order mark, walked once by a
 * streaming reader that sets the flags as it goes, and then checked for trailing text. JSON errors
 * win over shape: another shape is reported only when the whole text parses.
 */
#include "tx/format/goc3/probe.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/diagnostic/codes.hpp"
#include "core/json/reader.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"

namespace kelvane::tx::format::goc3 {
namespace {

namespace codes = core::diagnostic::codes;
namespace json = core::json;
using core::Error;

// A probe outcome: a document, valid JSON of another shape, or a JSON error.
enum class ProbeShape : std::uint8_t { Document, WrongShape };

// Accepts two forms: an object with the four names in whatever order, or an array of exactly four
// elements taken by position in the order of kNames. For example, `[{}, {}, null, {}]` leaves
// `reliability` false and sets the other three flags.
json::Result<ProbeShape> probe_members(json::Reader& rd, Goc3DocumentProbe& p) {
  std::array<bool*, 4> fields{&p.network, &p.time_series_input, &p.reliability,
                              &p.time_series_output};
  constexpr std::array<std::string_view, 4> kNames{"network", "time_series_input", "reliability",
                                                   "time_series_output"};
  // Peeking does not consume the value, so it still has to be skipped to bring the reader to the
  // next separator.
  auto read_member = [&](std::size_t i) -> json::Status {
    *fields[i] = rd.peek_kind() != json::Peek::Null;
    return rd.skip_value();
  };
  switch (rd.peek_kind()) {
    case json::Peek::Object: {
      KELVANE_JSON_TRY(rd.begin_object());
      std::array<bool, 4> seen{};
      bool repeated = false;
      bool first = true;
      for (;;) {
        std::string_view key;
        auto more = rd.next_key(first, key);
        if (!more) return std::move(more).error();
        if (!*more) break;
        auto it = std::find(kNames.begin(), kNames.end(), key);
        KELVANE_JSON_TRY(rd.expect_colon());
        if (it == kNames.end()) {
          KELVANE_JSON_TRY(rd.skip_value());
          continue;
        }
        auto i = static_cast<std::size_t>(it - kNames.begin());
        // A repeated name does not end the loop, so a syntax error further on is still reported in
        // preference to the wrong shape.
        if (seen[i]) repeated = true;
        seen[i] = true;
        KELVANE_JSON_TRY(read_member(i));
      }
      KELVANE_JSON_TRY(rd.end_object());
      return repeated ? ProbeShape::WrongShape : ProbeShape::Document;
    }
    case json::Peek::Array: {
      KELVANE_JSON_TRY(rd.begin_array());
      bool first = true;
      std::size_t n = 0;
      for (;;) {
        auto more = rd.next_element(first);
        if (!more) return std::move(more).error();
        if (!*more) break;
        if (n < 4) {
          KELVANE_JSON_TRY(read_member(n));
        } else {
          KELVANE_JSON_TRY(rd.skip_value());
        }
        ++n;
      }
      KELVANE_JSON_TRY(rd.end_array());
      return n == 4 ? ProbeShape::Document : ProbeShape::WrongShape;
    }
    case json::Peek::End:
      return rd.fail_here(json::Syntax::EofValue);
    case json::Peek::Other:
      return rd.fail_here(json::Syntax::ExpectedValue);
    default:
      KELVANE_JSON_TRY(rd.skip_value());
      return ProbeShape::WrongShape;
  }
}

}  // namespace

core::Result<Goc3DocumentProbe> probe_goc3_document(const core::source::AcquiredBuffer& buffer) {
  std::string_view text = core::text::strip_one_bom(buffer.view());
  json::Reader rd(text);
  Goc3DocumentProbe p;
  auto shape = probe_members(rd, p);
  // Trailing text is looked for only after a complete value; otherwise the first error is the one
  // reported.
  json::Status end = shape ? rd.expect_end() : json::Status{};
  if (!shape || !end) {
    const json::Error& e = shape ? end.error() : shape.error();
    return Error::from_registry(codes::PARSE_GOC3_MALFORMED, buffer.name() + ": " + e.display());
  }
  // `p` may already hold flags from a repeated name or a short array, so a fresh result with those
  // flags cleared is returned.
  if (*shape == ProbeShape::WrongShape) return Goc3DocumentProbe{true, false, false, false, false};
  return p;
}

}  // namespace kelvane::tx::format::goc3
