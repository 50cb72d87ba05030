#pragma once
// Findings of the transmission readers and writers: diagnostics made from
// registry entries, a collector that gives them the reader's current
// location as a span, and errors made from registry entries.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/error/error.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::collect::diag {

using core::diagnostic::Diagnostic;
using core::diagnostic::DiagnosticInfo;
using core::error::Error;

// A finding: the entry's severity and the normalised message; no id,
// target, spans, related identities, details or suggested action.
Diagnostic diagnostic_from_entry(const DiagnosticInfo& entry, std::string message);
Diagnostic diagnostic_from_entry_str(const DiagnosticInfo& entry, std::string_view message);

// The core failure value: the finding with severity error, followed by the
// MISSING_CATEGORY note when the entry has no error category.
Error error_from_entry(const DiagnosticInfo& entry, std::string message);
Error error_from_entry_str(const DiagnosticInfo& entry, std::string_view message);

// Keeps `cause` under `error` (a cause already present is replaced); the
// cause's text is the TxError's Display text. An I/O failure for want of
// memory is kept as an allocation cause.
Error with_source(Error error, TxError cause);

}  // namespace kelvane::tx::collect::diag

namespace kelvane::tx {
// The findings are named `tx::diag::...` wherever the layer makes them.
namespace diag = collect::diag;
}  // namespace kelvane::tx

namespace kelvane::tx::collect {

using core::diagnostic::Diagnostic;
using core::diagnostic::DiagnosticInfo;

// Where the reader currently is: bytes [start, end) relative to `base`, the
// byte offset of the reader's text within source `source`.
struct Location {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string_view source;
  std::uint64_t base = 0;
};

// A reader's findings, in push order, and its current location.
struct FindingCollector {
  std::optional<Location> location;
  std::vector<Diagnostic> findings;
};

// The finding with the collector's location as its one span, when there is
// a location, it is not reversed and the finding has no span yet; otherwise
// the finding unchanged.
Diagnostic attach_span(const FindingCollector& collector, Diagnostic finding);

// Builds the finding, attaches the location and appends it.
void push_finding(FindingCollector& collector, const DiagnosticInfo& entry, std::string message);
void push_finding_str(FindingCollector& collector, const DiagnosticInfo& entry,
                      std::string_view message);

}  // namespace kelvane::tx::collect
