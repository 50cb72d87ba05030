// The distribution read dispatch: which distribution format a source holds
// (declared format, else the name's extension, else the JSON document's
// content), the one reader that reads it, and the module records of the
// result. The readers register in `dist_readers()`; a format whose
// reader is not in this build is refused with REQUEST.FORMAT.UNKNOWN.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/module/module.hpp"
#include "core/source/source.hpp"
#include "dist/collect/findings.hpp"
#include "dist/error/dist_error.hpp"
#include "dist/model/network.hpp"

namespace kelvane::dist::format {

// One format's reader: of the whole source, or of the document text.
struct DistReader {
  // Reads the source (the script and its includes, say) typed, appending
  // its findings.
  DistResult<model::MulticonductorNetwork> (*source)(const core::source::Source& source,
                                                     collect::Findings& findings) = nullptr;
  // Reads the document text (byte-order mark removed, valid UTF-8),
  // appending findings as they arise, also before a failure.
  DistResult<model::MulticonductorNetwork> (*text)(std::string_view text,
                                                   collect::Findings& findings) = nullptr;
};

struct DistReaders {
  // The reader of every format, by its number.
  std::array<DistReader, model::kDistSourceFormatCount> by_format{};
  // Tells the JSON formats apart by a document's content.
  DistResult<model::DistSourceFormat> (*sniff)(std::string_view text) = nullptr;

  using SourceReader = decltype(DistReader::source);
  using TextReader = decltype(DistReader::text);
  DistReader& of(model::DistSourceFormat f) { return by_format[static_cast<std::size_t>(f)]; }
  const DistReader& of(model::DistSourceFormat f) const {
    return by_format[static_cast<std::size_t>(f)];
  }
  // The reader of a format that reads the whole source, or null.
  SourceReader of_source(model::DistSourceFormat f) const { return of(f).source; }
  // The reader of a format that reads the document text, or null.
  TextReader of_text(model::DistSourceFormat f) const { return of(f).text; }
};

// The readers of the distribution layer (the sniffer is supplied by the
// read road), for its own callers; the module read road takes the value
// drivers' readers.
const DistReaders& dist_readers();

using DistModule = core::module::Module<model::MulticonductorNetwork>;

// Reads one distribution case. On success the source is the records'
// retained source; a reader failure is an Error whose first diagnostic is
// the failure, followed by the findings gathered before it, with the source
// retained and the DistError as its cause.
core::Result<DistModule> read_distribution_case(core::source::Source source,
                                                const DistReaders& readers = dist_readers());

// The extension of a source name's final component (ASCII lower-cased), or
// none: no ordinary final component, no '.', only a leading '.', an empty
// extension or one that is not UTF-8.
std::optional<std::string> case_extension(std::string_view name);

// The source's primary buffer, or FormatRead("case text", <acquisition
// error display>).
DistResult<core::source::BufferRef> case_primary_buffer(const core::source::Source& source);

// The buffer's text without a leading byte-order mark, or FormatRead("case
// text", "not valid UTF-8: <fault>").
DistResult<std::string_view> case_text(const core::source::AcquiredBuffer& buffer);

// The Error of a DistError: its code by kind, the display text as message.
core::Error dist_error_to_error(const DistError& e);

}  // namespace kelvane::dist::format
