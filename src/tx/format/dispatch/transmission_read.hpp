// Reading one acquired source as a balanced transmission network: the
// reader is chosen from the declared format, the source's shape, the name's
// extension and the content; its result is wrapped with the records of the
// read, or its failure with its findings, its span and the source.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/module/records.hpp"
#include "core/source/source.hpp"
#include "tx/format/classify/json_class.hpp"
#include "tx/format/dispatch/readers.hpp"
#include "tx/format/registry/format_driver.hpp"

namespace kelvane::tx::format {

struct TransmissionRead {
  network::BalancedNetwork network;
  std::vector<core::diagnostic::Diagnostic> diagnostics;
  core::module::ModuleRecords records;
};

// Reads the source. `classification` is the content classification the
// caller already made, if any; one is only made of a primary text found valid
// UTF-8, so that text is not checked again. Every failure retains the
// source. A network whose reader marked it as checked keeps the mark.
core::Result<TransmissionRead> read_transmission_source(
    core::source::Source source, std::optional<classify::JsonClassification> classification,
    const FormatDrivers& drivers = format_drivers());

// Reads a `.json` source that its name leaves to its content before
// classifying it (ParseTarget::content_pending): the read of
// read_transmission_source when a driver's keyed read (in row order) takes
// the document without failure, otherwise nothing, and the caller
// classifies the content and takes its road; `text_checked` then tells,
// when it is set, whether the primary text was found valid UTF-8 (when set
// on entry, it is taken as known; the text is checked only when a reader
// would take it, and one that is not valid UTF-8 is never taken).
// `series_next` tells, when nothing is returned, whether the text may still
// be a series read before it is classified (read_series_first). A source
// declared in a format whose row reads it keyed when declared is tried by
// that format alone. The source is moved from only when a read is returned.
std::optional<core::Result<TransmissionRead>> read_json_content_first(
    core::source::Source& source, std::optional<bool>& text_checked, bool& series_next,
    const FormatDrivers& drivers = format_drivers());

// A time series read before the document is probed or classified
// (FormatDriver::read_series_keyed, in row order): the format's row and the
// series or its failure when the document's keys classify it as that
// format and it is read as a series, otherwise nothing. A text that is not
// valid UTF-8 gives nothing: the readers take every byte through checks
// that only valid UTF-8 passes, so a series read also tells that the text
// is valid.
struct SeriesFirst {
  const FormatRow* row;
  SeriesResult series;
};
std::optional<SeriesFirst> read_series_first(
    std::string_view text, Stem stem, const FormatDrivers& drivers = format_drivers());

// The text dispatcher: runs the reader of `target` on the case text, then
// the emptiness check under the target's label.
NetworkResult parse_by_format(std::string_view text, EmitTarget target, Stem stem,
                              collect::FindingCollector& findings,
                              const FormatDrivers& drivers = format_drivers());

// The buffer's text after one byte-order mark, checked as UTF-8
// (FormatRead "case text").
TxResult<std::string_view> case_text(const core::source::AcquiredBuffer& buffer);
// The primary buffer, or FormatRead "source" with the acquisition error.
TxResult<core::source::BufferRef> case_primary_buffer(const core::source::Source& source);

// The reading target of a classified JSON document, or the refusal.
TxResult<EmitTarget> target_from_json_class(classify::JsonClassification c);

// Refusals.
TxError unknown_format_error(std::string_view name);
// A declared layer name or a display file's extension: the display file's
// row's refusal.
TxError layer_not_a_network_error();
// The refusal of a format whose reader this build does not have.
TxError reader_unavailable_error(std::string_view label);

}  // namespace kelvane::tx::format
