#include "tx/collect/findings.hpp"

#include <system_error>
#include <utility>

#include "core/ident/text.hpp"

namespace kelvane::tx::collect::diag {

Diagnostic diagnostic_from_entry(const DiagnosticInfo& entry, std::string message) {
  return Diagnostic::from_entry(entry, message);
}

Diagnostic diagnostic_from_entry_str(const DiagnosticInfo& entry, std::string_view message) {
  return Diagnostic::from_entry(entry, message);
}

Error error_from_entry(const DiagnosticInfo& entry, std::string message) {
  return Error::from_registry(entry, message);
}

Error error_from_entry_str(const DiagnosticInfo& entry, std::string_view message) {
  return Error::from_registry(entry, message);
}

Error with_source(Error error, TxError cause) {
  // The host out of memory (an I/O failure of that kind) is kept as a
  // refused allocation, which every caller tells from a fault of the input.
  if (const auto* io = cause.get_if<tx_error::Io>();
      io != nullptr && io->code == std::errc::not_enough_memory)
    return std::move(error).with_source(core::error::AllocationCause(cause.display()));
  return std::move(error).with_source(std::move(cause));
}

}  // namespace kelvane::tx::collect::diag

namespace kelvane::tx::collect {

Diagnostic attach_span(const FindingCollector& collector, Diagnostic finding) {
  if (!collector.location) return finding;
  const Location& loc = *collector.location;
  const std::uint64_t s = loc.base + loc.start;
  const std::uint64_t e = loc.base + loc.end;
  if (e < s) return finding;
  if (!finding.spans().empty()) return finding;
  auto source = core::ident::SourceId::trusted(std::string(loc.source));
  // The finding has no span yet, so the span builder accepts it.
  (void)finding.with_span(core::diagnostic::SourceSpan{std::move(source), s, e});
  return finding;
}

void push_finding(FindingCollector& collector, const DiagnosticInfo& entry, std::string message) {
  collector.findings.push_back(
      attach_span(collector, diag::diagnostic_from_entry(entry, std::move(message))));
}

void push_finding_str(FindingCollector& collector, const DiagnosticInfo& entry,
                      std::string_view message) {
  collector.findings.push_back(
      attach_span(collector, diag::diagnostic_from_entry_str(entry, message)));
}

}  // namespace kelvane::tx::collect
