/*
 * Cuts fields out of fixed-column text lines by character position, and parses the number fields
 * that the inline fast path hands on. FixedLine::assign settles whether bytes can stand for
 * columns and otherwise builds the offset table that the later lookups read. column_field finds a
 * single field by walking the line instead, with no table. The views returned point into the
 * caller's text, which must outlive them.
 */
#include "tx/format/common/fixed_columns.hpp"

#include <cstring>

#include "core/text/decimal.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"

namespace kelvane::tx::format {

namespace {

bool all_ascii(std::string_view text) {
  // Eight bytes at a time: a byte beyond ASCII has its top bit set.
  const char* p = text.data();
  std::size_t n = text.size();
  // The bytes are gathered into one word and tested once at the end. Tail bytes fall into its
  // lowest byte, which the mask covers too; empty text counts as ASCII.
  std::uint64_t high = 0;
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    high |= w;
  }
  for (; n > 0; ++p, --n) high |= static_cast<unsigned char>(*p);
  return (high & 0x8080'8080'8080'8080ULL) == 0;
}

std::optional<std::string_view> trimmed(std::string_view raw) {
  // ASCII blanks first; the full White_Space set only where a byte beyond
  // ASCII stands at an end.
  std::size_t b = 0, e = raw.size();
  while (b < e && is_ascii_blank(raw[b])) ++b;
  while (e > b && is_ascii_blank(raw[e - 1])) --e;
  std::string_view t = raw.substr(b, e - b);
  if (!t.empty() && (static_cast<unsigned char>(t.front()) >= 0x80 ||
                     static_cast<unsigned char>(t.back()) >= 0x80)) {
    // Trims again from both ends, since a blank beyond ASCII may have hidden further blanks behind
    // it.
    t = core::text::trim(t);
  }
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

std::optional<double> parse_field_number_general(std::string_view text) {
  core::text::DecimalOpts opts;
  opts.words = false;
  opts.finite_only = true;
  return core::text::parse_decimal(text, core::text::DecimalGrammar::Std, opts);
}

std::size_t char_length_at(std::string_view text, std::size_t pos) {
  if (static_cast<unsigned char>(text[pos]) < 0x80) return 1;
  return core::text::decode_utf8(text, pos).length;
}

void FixedLine::assign(std::string_view text) {
  text_ = text;
  ascii_ = all_ascii(text);
  offsets_.clear();
  if (ascii_) return;
  offsets_.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); i += char_length_at(text, i)) offsets_.push_back(i);
  // The end offset closes the table, so chars() is its size less one and the last character has an
  // end. A two-byte character between "a" and "b" gives 0, 1, 3, 4: three characters, with column
  // 3 at byte 3.
  offsets_.push_back(text.size());
}

std::size_t FixedLine::offset(std::size_t col) const {
  if (col == 0) return 0;
  if (ascii_) return col - 1 < text_.size() ? col - 1 : text_.size();
  return col - 1 < offsets_.size() ? offsets_[col - 1] : text_.size();
}

std::string_view FixedLine::raw_by_char(std::size_t first, std::size_t last) const {
  if (first == 0 || last < first || first > chars()) return {};
  const std::size_t from = offset(first);
  // Clipping before the lookup also keeps last + 1 from overflowing when `last` is the largest
  // value.
  const std::size_t to = last >= chars() ? text_.size() : offset(last + 1);
  return text_.substr(from, to - from);
}

std::optional<std::string_view> FixedLine::field_by_char(std::size_t first,
                                                         std::size_t last) const {
  return trimmed(raw_by_char(first, last));
}

std::optional<std::string_view> column_field(std::string_view line, std::size_t first,
                                             std::size_t last) {
  if (first == 0 || last < first) return std::nullopt;
  std::size_t pos = 0;
  std::size_t col = 1;
  while (col < first && pos < line.size()) {
    pos += char_length_at(line, pos);
    ++col;
  }
  // A line that ends before `first` has no such field; one that ends inside the range still yields
  // what it holds.
  if (pos >= line.size()) return std::nullopt;
  const std::size_t from = pos;
  while (col <= last && pos < line.size()) {
    pos += char_length_at(line, pos);
    ++col;
  }
  return trimmed(line.substr(from, pos - from));
}

}  // namespace kelvane::tx::format
