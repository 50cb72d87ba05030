// Checked identity texts and the predicates of the identifier and key forms.
//
// An identity is an owned, immutable text that is only made through its checked
// constructor (core/ident/ident.hpp), so holding one proves its form. Two
// identities are equal when their bytes are equal: no case folding, no Unicode
// normalisation.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace kelvane::core::ident {

// Bounded text: 1 to 65,536 bytes without a NUL byte.
inline constexpr std::size_t kMaxBoundedTextBytes = 65536;
// Target locator: 1 to 8,192 bytes without a NUL byte.
inline constexpr std::size_t kMaxTargetBytes = 8192;
// Format identifier: 1 to 127 bytes.
inline constexpr std::size_t kMaxFormatIdBytes = 127;

// 1 to `max_bytes` bytes and no NUL byte.
constexpr bool is_bounded(std::string_view text, std::size_t max_bytes) {
  if (text.empty() || text.size() > max_bytes) return false;
  return text.find('\0') == std::string_view::npos;
}

// The form of every record identity and key.
constexpr bool is_bounded_text(std::string_view text) {
  return is_bounded(text, kMaxBoundedTextBytes);
}

// The form of a diagnostic's target.
constexpr bool is_target_locator(std::string_view text) {
  return is_bounded(text, kMaxTargetBytes);
}

// A bounded text of two or more nonempty segments joined by single full stops.
constexpr bool is_namespaced_key(std::string_view text) {
  if (!is_bounded_text(text)) return false;
  if (text.front() == '.' || text.back() == '.') return false;
  if (text.find('.') == std::string_view::npos) return false;
  return text.find("..") == std::string_view::npos;
}

// Lower-case ASCII segments joined by single hyphens, the first segment
// beginning with a letter, 1 to 127 bytes.
constexpr bool is_format_id(std::string_view text) {
  if (text.empty() || text.size() > kMaxFormatIdBytes) return false;
  if (text.front() < 'a' || text.front() > 'z' || text.back() == '-') return false;
  char prev = 0;
  for (char c : text) {
    if (c == '-') {
      if (prev == '-') return false;
    } else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return false;
    }
    prev = c;
  }
  return true;
}

template <class Tag>
class CheckedText;

namespace detail {
template <class Tag>
CheckedText<Tag> make_checked_text(std::string text);
}  // namespace detail

// An owned, immutable text whose form was checked when it was made. The tag
// tells the identity kinds apart, so that a source ID cannot stand where a
// diagnostic ID is meant.
template <class Tag>
class CheckedText {
 public:
  const std::string& str() const { return text_; }
  std::string_view view() const { return text_; }
  operator std::string_view() const { return text_; }
  const char* data() const { return text_.data(); }
  std::size_t size() const { return text_.size(); }
  std::string into_string() && { return std::move(text_); }

  // A constant the system makes itself and that satisfies the form by
  // construction (such as "/input"). Never use it for outside text.
  static CheckedText trusted(std::string text) { return CheckedText(std::move(text)); }

  friend bool operator==(const CheckedText& a, const CheckedText& b) = default;
  friend std::strong_ordering operator<=>(const CheckedText& a, const CheckedText& b) {
    return a.text_.compare(b.text_) <=> 0;
  }
  friend bool operator==(const CheckedText& a, std::string_view b) { return a.view() == b; }

 private:
  explicit CheckedText(std::string text) : text_(std::move(text)) {}
  friend CheckedText detail::make_checked_text<Tag>(std::string text);

  std::string text_;
};

namespace detail {
template <class Tag>
CheckedText<Tag> make_checked_text(std::string text) {
  return CheckedText<Tag>(std::move(text));
}
}  // namespace detail

struct SourceIdTag;
struct DiagnosticIdTag;
struct DiagnosticCodeTag;
struct HistoryIdTag;
struct ScenarioIdTag;

// Local identity of a source record within a module, and of an acquired
// buffer within a source.
using SourceId = CheckedText<SourceIdTag>;
// Local identity of a diagnostic within a module.
using DiagnosticId = CheckedText<DiagnosticIdTag>;
// A diagnostic code kept as text (an external identity restored from a
// stored module); it matches the code grammar.
using DiagnosticCode = CheckedText<DiagnosticCodeTag>;
// Local identity of a history entry within a module.
using HistoryId = CheckedText<HistoryIdTag>;
// Identity of one scenario of a scenario set.
using ScenarioId = CheckedText<ScenarioIdTag>;

}  // namespace kelvane::core::ident

template <class Tag>
struct std::hash<kelvane::core::ident::CheckedText<Tag>> {
  std::size_t operator()(const kelvane::core::ident::CheckedText<Tag>& t) const noexcept {
    return std::hash<std::string_view>{}(t.view());
  }
};
