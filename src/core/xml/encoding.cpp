/*
 * Maps an encoding label to its enum value and decodes UTF-8 or single-byte text into UTF-8. Enum
 * values serve as table indexes and range ends, so the enumerators and the tables must keep the
 * same order. Decoding stops at the first fault and reports its offset within the given bytes.
 */
#include "core/xml/encoding.hpp"

#include <algorithm>

#include "core/text/utf8.hpp"

namespace kelvane::core::xml {

std::string_view encoding_name(Encoding e) {
  return detail::kEncodingNames[static_cast<std::size_t>(e)].name;
}

bool is_single_byte(Encoding e) {
  return e >= Encoding::XUserDefined && e <= Encoding::XMacCyrillic;
}

namespace {

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

}  // namespace

std::optional<Encoding> encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_space(label.back())) label.remove_suffix(1);
  // The limit counts what is left after trimming.
  if (label.empty() || label.size() > 32) return std::nullopt;
  std::string key(label);
  for (char& c : key) c = ascii_lower(c);
  const detail::LabelEntry* first = detail::kLabels;
  const detail::LabelEntry* last = detail::kLabels + detail::kLabelCount;
  // The binary search needs kLabels sorted by lower-case label. It yields the first entry not less
  // than the key, hence the equality test after it.
  auto it = std::lower_bound(
      first, last, key,
      [](const detail::LabelEntry& e, const std::string& k) { return e.label < k; });
  if (it == last || it->label != key) return std::nullopt;
  return it->encoding;
}

bool decode_append(Encoding e, std::string_view bytes, std::string& out, std::size_t& fault_index) {
  if (e == Encoding::Utf8) {
    if (auto fault = text::validate_utf8(bytes)) {
      fault_index = fault->index;
      return false;
    }
    out.append(bytes);
    return true;
  }
  if (!is_single_byte(e)) {
    fault_index = 0;
    return false;
  }
  // Rows start at Ibm866 (row 0), so Iso8859_2 is row 1. XUserDefined comes just before them and
  // has no row.
  const char16_t* high = e == Encoding::XUserDefined
                             ? nullptr
                             : detail::kSingleByteHigh[static_cast<std::size_t>(e) -
                                                       static_cast<std::size_t>(Encoding::Ibm866)];
  out.reserve(out.size() + bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      continue;
    }
    // Without a table, 0x80 becomes U+F780 and 0xFF becomes U+F7FF.
    char32_t cp = high ? high[b - 0x80] : static_cast<char32_t>(0xF780 + (b - 0x80));
    // 0xFFFF in a table marks an unmapped byte. Characters decoded before it stay in `out`, while
    // a UTF-8 fault appends nothing.
    if (cp == 0xFFFF) {
      fault_index = i;
      return false;
    }
    text::append_utf8(out, cp);
  }
  return true;
}

}  // namespace kelvane::core::xml
