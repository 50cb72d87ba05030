/*
 * Creates diagnostics, fills in their optional parts within fixed limits, and renders them as
 * debug text. Messages and suggested actions pass through normalisation before they are stored, so
 * the stored text is always in normal form. Spans, related identities, details and targets are
 * checked before they are stored, and a refusal comes back as an Error. The factories set only
 * identity, severity and message; the rest is added by later calls.
 */
#include "core/diagnostic/diagnostic.hpp"

#include <fmt/format.h>

#include "core/error/error.hpp"
#include "core/json/writer.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"

namespace kelvane::core::diagnostic {

namespace {

// The largest character boundary at or below `limit`: an offset at which no
// UTF-8 continuation byte starts (offset 0 counts as one).
std::size_t boundary_at_or_below(std::string_view s, std::size_t limit) {
  // A limit past the end becomes the size, where the loop below stops at once. Otherwise it steps
  // back over continuation bytes: with a two-byte character at offsets 159 and 160, a limit of 160
  // gives 159.
  std::size_t i = limit < s.size() ? limit : s.size();
  while (i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

// The callback must write into the same string, since its output has to land between the brackets.
template <class T, class F>
void append_optional(std::string& out, const std::optional<T>& v, F&& f) {
  if (!v) {
    out += "None";
    return;
  }
  out += "Some(";
  f(*v);
  out += ')';
}

error::Error too_large(std::string_view what, std::size_t limit) {
  return error::Error::from_registry(
      codes::REQUEST_RECORD_TOO_LARGE,
      fmt::format("a diagnostic carries more than {} {}", limit, what));
}

}  // namespace

std::string clip_for_message(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // The limit bounds the kept text, not the result: the three-byte ellipsis comes on top, so a
  // limit of 160 can return 163 bytes.
  std::string out(text.substr(0, boundary_at_or_below(text, limit)));
  out += "\xE2\x80\xA6";
  return out;
}

std::string normalize_message(std::string_view message) {
  return text::normalize_message(message);
}

Diagnostic Diagnostic::from_entry(const DiagnosticInfo& entry, std::string_view message) {
  return Diagnostic(DiagnosticIdentity(entry), entry.severity, normalize_message(message));
}

Diagnostic Diagnostic::from_entry_with_severity(const DiagnosticInfo& entry, Severity severity,
                                                std::string_view message) {
  return Diagnostic(DiagnosticIdentity(entry), severity, normalize_message(message));
}

Diagnostic Diagnostic::with_identity(DiagnosticIdentity identity, Severity severity,
                                     std::string_view message) {
  return Diagnostic(std::move(identity), severity, normalize_message(message));
}

void Diagnostic::set_message(std::string_view message) {
  message_ = normalize_message(message);
}

error::Result<void> Diagnostic::with_span(SourceSpan span) {
  // Tested before the append, so the 256th span is accepted and the 257th refused.
  if (spans_.size() >= kMaxSpans) return too_large("source spans", kMaxSpans);
  spans_.push_back(std::move(span));
  return {};
}

// Consumes the diagnostic: on success it is moved into the result, while on refusal the caller
// receives the error alone. Callers must continue with the returned value.
error::Result<Diagnostic> Diagnostic::with_related(DiagnosticId related) && {
  if (related_.size() >= kMaxRelated) return too_large("related records", kMaxRelated);
  related_.push_back(std::move(related));
  return std::move(*this);
}

error::Result<Diagnostic> Diagnostic::with_details(DetailMap details) && {
  // The map is checked before the move, so a refused map never replaces the details already held.
  auto checked = check_details(details);
  if (!checked) return std::move(checked).error();
  details_ = std::move(details);
  return std::move(*this);
}

Diagnostic Diagnostic::with_suggested_action(std::string_view action) && {
  suggested_action_ = normalize_message(action);
  return std::move(*this);
}

error::Result<void> check_details(const DetailMap& details) {
  // Compares a finished map, so exactly 256 keys pass, unlike the append checks, which test the
  // count before adding.
  if (details.size() > kMaxDetailKeys) return too_large("detail keys", kMaxDetailKeys);
  for (const auto& [key, value] : details) {
    (void)value;
    // Keys are visited in ascending byte order, so with several bad keys the smallest is the one
    // reported. It is clipped because a key refused for its length could otherwise flood the
    // message.
    if (ident::is_bounded_text(key)) continue;
    return error::Error::from_registry(
        codes::REQUEST_RECORD_INVALID_IDENTIFIER,
        fmt::format("diagnostic detail key `{}` is empty, contains NUL, or exceeds its bound",
                    clip_for_message(key)));
  }
  return {};
}

// A friend of the class, which lets it write the private target. It takes the diagnostic by value
// and hands it back only when the locator passes.
error::Result<Diagnostic> check_target(Diagnostic diagnostic, std::string target) {
  if (!ident::is_target_locator(target)) {
    return error::Error::from_registry(codes::REQUEST_RECORD_INVALID_IDENTIFIER,
                                       "a diagnostic target must be a nonempty bounded locator");
  }
  diagnostic.target_ = std::move(target);
  return diagnostic;
}

std::string Diagnostic::debug() const {
  std::string out = "Diagnostic { identity: ";
  // A registered identity prints its code bare, an external one as quoted text, so the two stay
  // distinguishable even when their codes are equal.
  if (const DiagnosticInfo* e = identity_.entry()) {
    out += "Registered(";
    out += e->code;
    out += ')';
  } else {
    out += "External(";
    text::append_quoted(out, identity_.code());
    out += ')';
  }
  out += ", id: ";
  append_optional(out, id_, [&](const DiagnosticId& id) { text::append_quoted(out, id.view()); });
  out += ", severity: ";
  out += severity_name(severity_);
  out += ", message: ";
  text::append_quoted(out, message_);
  out += ", target: ";
  append_optional(out, target_, [&](const std::string& t) { text::append_quoted(out, t); });
  out += ", spans: [";
  for (std::size_t i = 0; i < spans_.size(); ++i) {
    if (i) out += ", ";
    out += "SourceSpan { source: ";
    text::append_quoted(out, spans_[i].source.view());
    out +=
        fmt::format(", byte_start: {}, byte_end: {} }}", spans_[i].byte_start, spans_[i].byte_end);
  }
  out += "], related: [";
  for (std::size_t i = 0; i < related_.size(); ++i) {
    if (i) out += ", ";
    text::append_quoted(out, related_[i].view());
  }
  out += "], details: {";
  bool first = true;
  // Map order makes the output the same for equal details, whatever order they were inserted in.
  for (const auto& [k, v] : details_) {
    if (!first) out += ", ";
    first = false;
    text::append_quoted(out, k);
    out += ": ";
    out += json::to_compact(v);
  }
  out += "}, suggested_action: ";
  append_optional(out, suggested_action_, [&](const std::string& t) { text::append_quoted(out, t); });
  out += " }";
  return out;
}

}  // namespace kelvane::core::diagnostic
