// The name of a format as a caller or a stored source record states it.
#pragma once

#include <compare>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/ident/text.hpp"

namespace kelvane::core::ident {

// Lower-case ASCII segments joined by single hyphens ("dss", "pmd-json",
// "psse-rawx"), 1 to 127 bytes, the first byte a letter.
class FormatId {
 public:
  // The identifier, or REQUEST.FORMAT.INVALID_ID.
  static error::Result<FormatId> parse(std::string_view text);
  static error::Result<FormatId> parse_checked(std::string_view text) { return parse(text); }

  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }
  operator std::string_view() const { return text_; }

  friend bool operator==(const FormatId&, const FormatId&) = default;
  friend std::strong_ordering operator<=>(const FormatId& a, const FormatId& b) {
    return a.text_.compare(b.text_) <=> 0;
  }
  friend bool operator==(const FormatId& a, std::string_view b) { return a.view() == b; }

 private:
  explicit FormatId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace kelvane::core::ident
