// An optional text held behind one pointer: eight bytes when absent, for
// records that appear by the million and rarely carry the text. It reads and
// assigns like std::optional<std::string>.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kelvane::core::text {

// Owns at most one heap string, and a null pointer is the only mark of absence, so an empty string
// counts as present. Copies duplicate the string, while moves hand over the pointer and leave the
// source absent, unlike a moved-from std::optional, which stays engaged. Dereferencing needs a
// present text; value() is the accessor that checks for it and throws. Comparisons look at the
// text, not at the pointer.
class OptionalText {
 public:
  OptionalText() = default;
  OptionalText(std::nullopt_t) {}
  OptionalText(std::string text) : p_(std::make_unique<std::string>(std::move(text))) {}
  // The pointer must not be null, as std::string reads it up to the terminator.
  OptionalText(const char* text) : p_(std::make_unique<std::string>(text)) {}
  OptionalText(std::string_view text) : p_(std::make_unique<std::string>(text)) {}
  OptionalText(const std::optional<std::string>& text) {
    if (text) p_ = std::make_unique<std::string>(*text);
  }
  OptionalText(std::optional<std::string>&& text) {
    if (text) p_ = std::make_unique<std::string>(std::move(*text));
  }
  OptionalText(const OptionalText& other)
      : p_(other.p_ ? std::make_unique<std::string>(*other.p_) : nullptr) {}
  OptionalText(OptionalText&&) noexcept = default;
  OptionalText& operator=(const OptionalText& other) {
    // The new string is built before the old one is freed, so a failed allocation leaves this text
    // as it was; the self test only saves a copy.
    if (this != &other) p_ = other.p_ ? std::make_unique<std::string>(*other.p_) : nullptr;
    return *this;
  }
  OptionalText& operator=(OptionalText&&) noexcept = default;
  OptionalText& operator=(std::nullopt_t) {
    p_.reset();
    return *this;
  }

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return p_ != nullptr; }
  const std::string& operator*() const { return *p_; }
  std::string& operator*() { return *p_; }
  const std::string* operator->() const { return p_.get(); }
  std::string* operator->() { return p_.get(); }
  const std::string& value() const {
    if (!p_) throw std::bad_optional_access();
    return *p_;
  }
  std::string value_or(std::string_view fallback) const { return p_ ? *p_ : std::string(fallback); }
  void reset() { p_.reset(); }
  template <class... Args>
  std::string& emplace(Args&&... args) {
    // Arguments may refer to the old text, since it is freed only after the new string is built;
    // with no arguments the text becomes present and empty.
    p_ = std::make_unique<std::string>(std::forward<Args>(args)...);
    return *p_;
  }
  operator std::optional<std::string>() const {
    return p_ ? std::optional<std::string>(*p_) : std::nullopt;
  }

  friend bool operator==(const OptionalText& a, const OptionalText& b) {
    if (!a.p_ || !b.p_) return !a.p_ && !b.p_;
    return *a.p_ == *b.p_;
  }
  friend bool operator==(const OptionalText& a, std::nullopt_t) { return !a.p_; }
  // An absent text equals no string, not even an empty one.
  friend bool operator==(const OptionalText& a, std::string_view b) { return a.p_ && *a.p_ == b; }
  friend bool operator==(const OptionalText& a, const std::string& b) { return a.p_ && *a.p_ == b; }
  friend bool operator==(const OptionalText& a, const char* b) { return a.p_ && *a.p_ == b; }
  friend bool operator==(const OptionalText& a, const std::optional<std::string>& b) {
    if (!a.p_ || !b) return !a.p_ && !b;
    return *a.p_ == *b;
  }

 private:
  std::unique_ptr<std::string> p_;
};

}  // namespace kelvane::core::text
