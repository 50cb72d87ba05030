#include "dist/collect/findings.hpp"

#include "core/diagnostic/codes.hpp"
#include "core/ident/ident.hpp"
#include "core/module/record_checks.hpp"
#include "core/num/format.hpp"
#include "core/text/text.hpp"

namespace kelvane::dist::collect {

namespace codes = core::diagnostic::codes;

std::string normalize_message_str(std::string_view message) {
  return core::text::normalize_message(message);
}

Diagnostic finding_from_registry(const DiagnosticInfo& entry, std::string_view message) {
  return Diagnostic::from_entry(entry, message);
}

Diagnostic attach_span(const std::optional<Position>& position, Diagnostic diagnostic) {
  if (!position) return diagnostic;
  const std::uint64_t start = position->base + position->start;
  const std::uint64_t end = position->base + position->end;
  if (end < start || !diagnostic.spans().empty()) return diagnostic;
  auto id = core::module::check_source_id(position->source_id);
  if (!id.ok()) return diagnostic;
  (void)diagnostic.with_span({std::move(*id), start, end});
  return diagnostic;
}

void Findings::push(const DiagnosticInfo& entry, std::string_view message) {
  findings.push_back(attach_span(position, finding_from_registry(entry, message)));
}

void Findings::push_at(const DiagnosticInfo& entry, std::string_view target,
                       std::string_view message) {
  Diagnostic d = attach_span(position, finding_from_registry(entry, message));
  set_target(d, target);
  findings.push_back(std::move(d));
}

core::error::Status with_detail(Diagnostic& diagnostic, std::string_view key,
                                core::json::Value value) {
  if (key.find('\0') != std::string_view::npos) {
    return core::Error::from_registry(codes::REQUEST_RECORD_INVALID_IDENTIFIER,
                                      "a diagnostic detail key must be nonempty and bounded");
  }
  core::diagnostic::DetailMap details = diagnostic.details();
  auto it = details.find(key);
  if (it != details.end()) {
    it->second = std::move(value);
  } else {
    if (details.size() >= core::diagnostic::kMaxDetailKeys) {
      return core::Error::from_registry(codes::REQUEST_RECORD_TOO_LARGE,
                                        "a diagnostic carries more than 256 detail keys");
    }
    details.emplace(std::string(key), std::move(value));
  }
  auto set = std::move(diagnostic).with_details(std::move(details));
  if (!set.ok()) return std::move(set).error();
  diagnostic = std::move(*set);
  return {};
}

void set_target(Diagnostic& diagnostic, std::string_view target) {
  const bool ok = !target.empty() && target.size() <= kMaxTargetBytes &&
                  target.find('\0') == std::string_view::npos;
  if (ok) {
    auto set = core::diagnostic::check_target(diagnostic, std::string(target));
    if (set.ok()) {
      diagnostic = std::move(*set);
      return;
    }
  }
  (void)with_detail(diagnostic, "dropped_target_bytes",
                    core::json::Value(static_cast<std::uint64_t>(target.size())));
}

std::string position_prefix(std::string_view file, std::uint64_t line, std::string_view message) {
  std::string out(file);
  out += ':';
  core::num::append_u64(out, line);
  out += ": ";
  out += message;
  return out;
}

void push_readiness_finding(std::vector<ReadinessFinding>& list, std::string_view code,
                            std::string_view target, std::string message) {
  list.push_back({std::string(target), std::move(message), code, false});
}

void push_readiness_finding_str(std::vector<ReadinessFinding>& list, std::string_view code,
                                std::string_view target, std::string_view message) {
  list.push_back({std::string(target), std::string(message), code, false});
}

}  // namespace kelvane::dist::collect

namespace kelvane::dist::collect {

std::string name_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    out += names[i];
    out += '"';
  }
  out += ']';
  return out;
}

std::string number_text(double value) {
  return core::num::plain(value, {.zero = core::num::PlainOpts::Zero::Unsigned});
}

}  // namespace kelvane::dist::collect
