// The diagnostic record: one coded, human-readable finding or failure part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/diagnostic/info.hpp"
#include "core/diagnostic/severity.hpp"
#include "core/ident/text.hpp"
#include "core/json/value.hpp"

namespace kelvane::core::error {
class Error;
template <class T>
class Result;
}  // namespace kelvane::core::error

namespace kelvane::core::diagnostic {

using ident::DiagnosticCode;
using ident::DiagnosticId;
using ident::SourceId;

// Longest normalised message, in bytes.
inline constexpr std::size_t kMaxMessageBytes = 16384;
// Most spans, related identities and detail keys a diagnostic holds.
inline constexpr std::size_t kMaxSpans = 256;
inline constexpr std::size_t kMaxRelated = 256;
inline constexpr std::size_t kMaxDetailKeys = 256;
// Longest detail key shown whole in a refusal message.
inline constexpr std::size_t kDetailKeyShownBytes = 160;

// Line breaks become single spaces, pieces are trimmed of Unicode white space,
// empty pieces dropped, and a result over 16,384 bytes is cut at a character
// boundary with "…" appended. Cannot fail.
std::string normalize_message(std::string_view message);

// A text as a refusal message shows it: whole when at most `limit` bytes,
// otherwise cut at the largest character boundary at or below `limit` with
// "…" appended.
std::string clip_for_message(std::string_view text, std::size_t limit = kDetailKeyShownBytes);

// Whether the text has the grammar of a diagnostic code: at least three
// nonempty segments of A-Z, 0-9 and "_" separated by ".", the first segment
// beginning with a letter.
bool is_valid_code(std::string_view code);

// A half-open byte range [byte_start, byte_end) of one source.
struct SourceSpan {
  SourceId source;
  std::uint64_t byte_start = 0;
  std::uint64_t byte_end = 0;

  friend bool operator==(const SourceSpan&, const SourceSpan&) = default;
};

// Which code a diagnostic carries: a registry entry, or a code kept as text
// (restored from a stored module; never looked up in the registry).
class DiagnosticIdentity {
 public:
  DiagnosticIdentity(const DiagnosticInfo& entry) : v_(&entry) {}  // NOLINT: implicit on purpose
  explicit DiagnosticIdentity(DiagnosticCode code) : v_(std::move(code)) {}

  bool is_registered() const { return std::holds_alternative<const DiagnosticInfo*>(v_); }
  // The entry of a registered identity, nullptr for an external one.
  const DiagnosticInfo* entry() const {
    auto p = std::get_if<const DiagnosticInfo*>(&v_);
    return p ? *p : nullptr;
  }
  std::string_view code() const {
    if (auto p = std::get_if<const DiagnosticInfo*>(&v_)) return (*p)->code;
    return std::get<DiagnosticCode>(v_).view();
  }
  // The entry's category; none for an external identity.
  std::optional<ErrorCategory> category() const {
    if (auto p = std::get_if<const DiagnosticInfo*>(&v_)) return (*p)->category;
    return std::nullopt;
  }

  friend bool operator==(const DiagnosticIdentity& a, const DiagnosticIdentity& b) {
    return a.v_ == b.v_;
  }

 private:
  std::variant<const DiagnosticInfo*, DiagnosticCode> v_;
};

// Structured detail: JSON values under text keys, kept in ascending byte order
// of the keys (objects inside a value keep their keys in that order too).
using DetailValue = json::Value;
using DetailMap = std::map<std::string, DetailValue, std::less<>>;

// One diagnostic: a plain owned value, moved from where it is made into a
// findings list, an Error or a module.
class Diagnostic {
 public:
  // A finding: the entry's severity and the normalised message, nothing else.
  static Diagnostic from_entry(const DiagnosticInfo& entry, std::string_view message);
  // The same with the severity given (an error diagnostic, or a note).
  static Diagnostic from_entry_with_severity(const DiagnosticInfo& entry, Severity severity,
                                             std::string_view message);
  // A diagnostic with any identity, such as one restored from a stored module.
  static Diagnostic with_identity(DiagnosticIdentity identity, Severity severity,
                                  std::string_view message);

  const DiagnosticIdentity& identity() const { return identity_; }
  std::string_view code() const { return identity_.code(); }
  std::optional<ErrorCategory> category() const { return identity_.category(); }
  // The registry entry, nullptr for an external identity.
  const DiagnosticInfo* entry() const { return identity_.entry(); }
  bool is(const DiagnosticInfo& e) const { return identity_.entry() == &e; }
  const std::optional<DiagnosticId>& id() const { return id_; }
  Severity severity() const { return severity_; }
  bool is_error() const { return severity_ == Severity::Error; }
  const std::string& message() const { return message_; }
  const std::optional<std::string>& target() const { return target_; }
  const std::vector<SourceSpan>& spans() const { return spans_; }
  const std::vector<DiagnosticId>& related() const { return related_; }
  const DetailMap& details() const { return details_; }
  const std::optional<std::string>& suggested_action() const { return suggested_action_; }

  // Replaces the identity; message, severity, target, spans and details stay.
  void set_identity(DiagnosticIdentity identity) { identity_ = std::move(identity); }
  void set_severity(Severity s) { severity_ = s; }
  void set_id(std::optional<DiagnosticId> id) { id_ = std::move(id); }
  // Normalises and stores the message.
  void set_message(std::string_view message);
  // Drops the target (a pass whose output no longer matches the pointers).
  void clear_target() { target_.reset(); }

  // Appends one span. Refused with REQUEST.RECORD.TOO_LARGE when 256 spans are
  // already held; the diagnostic is then unchanged.
  error::Result<void> with_span(SourceSpan span);
  // Appends a related identity; refused beyond 256.
  error::Result<Diagnostic> with_related(DiagnosticId related) &&;
  // Replaces the details by a map that passes check_details.
  error::Result<Diagnostic> with_details(DetailMap details) &&;
  // Sets the suggested action, normalised. Cannot fail.
  Diagnostic with_suggested_action(std::string_view action) &&;

  // The debug form of every field.
  std::string debug() const;

  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;

 private:
  Diagnostic(DiagnosticIdentity identity, Severity severity, std::string message)
      : identity_(std::move(identity)), severity_(severity), message_(std::move(message)) {}

  friend error::Result<Diagnostic> check_target(Diagnostic diagnostic, std::string target);

  DiagnosticIdentity identity_;
  std::optional<DiagnosticId> id_;
  Severity severity_;
  std::string message_;
  std::optional<std::string> target_;
  std::vector<SourceSpan> spans_;
  std::vector<DiagnosticId> related_;
  DetailMap details_;
  std::optional<std::string> suggested_action_;
};

// Checks a details map: at most 256 keys, each key 1 to 65,536 bytes without
// NUL. Values are not checked.
error::Result<void> check_details(const DetailMap& details);

// Sets the diagnostic's target: 1 to 8,192 bytes without NUL.
error::Result<Diagnostic> check_target(Diagnostic diagnostic, std::string target);

}  // namespace kelvane::core::diagnostic
