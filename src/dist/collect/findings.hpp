// Findings of the distribution readers, writers and transformations: coded
// diagnostics made from registry entries with their entry's severity and a
// normalised message, placed at the current byte span when one is known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/error/error.hpp"
#include "core/json/value.hpp"

namespace kelvane::dist::collect {

using core::diagnostic::Diagnostic;
using core::diagnostic::DiagnosticInfo;

// Longest target a finding keeps, in bytes.
inline constexpr std::size_t kMaxTargetBytes = 8192;

// The place findings are attached to: a span relative to the buffer being
// read, the source it belongs to and the buffer's offset in that source.
struct Position {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string source_id;
  std::uint64_t base = 0;
};

// The finding context every distribution reader and writer carries.
struct Findings {
  std::optional<Position> position;
  std::vector<Diagnostic> findings;

  // A finding of the entry with the message, at the current position.
  void push(const DiagnosticInfo& entry, std::string_view message);
  // The same with a target (set through set_target).
  void push_at(const DiagnosticInfo& entry, std::string_view target, std::string_view message);
};

// Split at line breaks, pieces trimmed, empty ones dropped, joined with one
// blank; cut to at most 16384 bytes ending in "…".
std::string normalize_message_str(std::string_view message);

// A finding with the entry's severity and the normalised message; nothing
// else set.
Diagnostic finding_from_registry(const DiagnosticInfo& entry, std::string_view message);

// The diagnostic with the absolute span of the position attached, unless
// there is no position, the span is reversed or the diagnostic already holds
// a span.
Diagnostic attach_span(const std::optional<Position>& position, Diagnostic diagnostic);

// Sets one detail. A key holding NUL is refused with
// REQUEST.RECORD.INVALID_IDENTIFIER, a 257th key with REQUEST.RECORD.TOO_LARGE;
// the diagnostic is then unchanged.
core::error::Status with_detail(Diagnostic& diagnostic, std::string_view key,
                                core::json::Value value);

// Sets the target when it is 1 to 8192 bytes without NUL; otherwise records
// the refused text's length under "dropped_target_bytes". Never fails.
void set_target(Diagnostic& diagnostic, std::string_view target);

// "<file>:<line>: <message>".
std::string position_prefix(std::string_view file, std::uint64_t line, std::string_view message);

// One entry of a readiness report.
struct ReadinessFinding {
  std::string target;
  std::string message;
  std::string_view code;
  bool advisory = false;
  bool operator==(const ReadinessFinding&) const = default;
};

void push_readiness_finding(std::vector<ReadinessFinding>& list, std::string_view code,
                            std::string_view target, std::string message);
void push_readiness_finding_str(std::vector<ReadinessFinding>& list, std::string_view code,
                                std::string_view target, std::string_view message);

}  // namespace kelvane::dist::collect

namespace kelvane::dist::collect {

// A list of names as messages show it: ["a", "b"].
std::string name_list(const std::vector<std::string>& names);
// A float as messages show it: shortest round-trip digits, no exponent, no
// point when integral, "NaN", "inf", "-inf".
std::string number_text(double value);

}  // namespace kelvane::dist::collect
