/*
 * Turns a source into a module by choosing its format, running the one reader for it and recording
 * the source with the result. A declared format decides alone; otherwise the name's extension
 * does, and a json name that settles nothing is sniffed by content. Readers of the whole source
 * are preferred to readers of text, which get the decoded primary buffer. Findings gather in one
 * list that ends up either in the module's records or behind the failure in the error, and the
 * source moves along with it.
 */
#include "dist/format/read.hpp"

#include "core/diagnostic/codes.hpp"
#include "core/ident/value_formats.hpp"
#include "core/module/read_records.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "dist/format/name.hpp"

namespace kelvane::dist::format {

using core::source::Source;
using model::DistSourceFormat;
namespace codes = core::diagnostic::codes;

std::optional<std::string> case_extension(std::string_view name) {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  // Trailing slashes are gone by now, so "a/Case.DSS/" gives "dss". Only the last dot counts:
  // "a.tar.gz" gives "gz".
  const std::size_t slash = name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  const std::size_t dot = last.rfind('.');
  // A dot at position 0 marks a name such as ".dss", which has no extension.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view ext = last.substr(dot + 1);
  if (ext.empty() || !core::text::is_valid_utf8(ext)) return std::nullopt;
  return core::text::ascii_lower(ext);
}

DistResult<core::source::BufferRef> case_primary_buffer(const Source& source) {
  auto buffer = source.primary_buffer();
  if (!buffer.ok()) return DistError(error::FormatRead{"case text", buffer.error().fmt_display()});
  return std::move(*buffer);
}

// The result is a view into the buffer, not a copy, so the buffer must outlive every use of it.
// The mark is removed before validation, and a text shorter than three bytes cannot hold one.
DistResult<std::string_view> case_text(const core::source::AcquiredBuffer& buffer) {
  std::string_view bytes = buffer.view();
  if (bytes.size() >= 3 && bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (auto fault = core::text::validate_utf8(bytes))
    return DistError(error::FormatRead{"case text", "not valid UTF-8: " + fault->describe()});
  return bytes;
}

core::Error dist_error_to_error(const DistError& e) {
  // Indexed by the position of the alternative held in the DistError, so the entries must stay in
  // that type's order, and a new alternative needs an entry here.
  static const core::diagnostic::DiagnosticInfo* const kEntries[] = {
      &codes::READ_DIST_IO_FAILED,
      &codes::PARSE_DIST_MALFORMED,
      &codes::PARSE_DIST_SOURCE_MALFORMED,
      &codes::REQUEST_DIST_FORMAT_UNKNOWN,
      &codes::TRANSFORM_DIST_KRON_REDUCTION_FAILED,
      &codes::TRANSFORM_DIST_LINDIST3FLOW_PREPARATION_FAILED,
  };
  return core::Error::from_registry(*kEntries[e.index()], e.fmt_display());
}

namespace {

// Moves the findings out and takes over the source, so it has to be the last use of both; callers
// return its result at once.
core::Error failed(const DistError& e, collect::Findings& findings, Source source) {
  core::Error err = dist_error_to_error(e);
  for (auto& f : findings.findings) err.push(std::move(f));
  return std::move(err).with_source(e).retain_source(std::move(source));
}

core::Error no_reader(DistSourceFormat f, Source source) {
  return core::Error::from_registry(
             codes::REQUEST_FORMAT_UNKNOWN,
             "unknown or unsupported case format: " + std::string(model::text(f)) +
                 " cannot be read: this build has no reader for it")
      .retain_source(std::move(source));
}

}  // namespace

core::Result<DistModule> read_distribution_case(Source source, const DistReaders& readers) {
  collect::Findings findings;
  if (source.is_directory()) {
    // Built before the source is moved, since the message needs its name.
    DistError e = error::UnknownFormat{source.name() +
                                       " is a directory, and no distribution case format is a "
                                       "directory; pass a case file"};
    return failed(e, findings, std::move(source));
  }
  DistSourceFormat format;
  if (const auto& declared = source.declared_format()) {
    auto f = parse_distribution_format_name(declared->view());
    // An unknown declared name is an error and does not fall back to the extension.
    if (!f) {
      DistError e = error::UnknownFormat{declared->str()};
      return failed(e, findings, std::move(source));
    }
    format = *f;
  } else {
    auto ext = case_extension(source.name());
    // The row may belong to a format outside this layer. Parsing its token then gives nothing, and
    // the choice goes on to the json check or the refusal.
    const core::ident::ValueFormatRow* row =
        ext ? core::ident::value_format_by_extension(*ext) : nullptr;
    const auto by_extension =
        row ? parse_distribution_format_name(row->token) : std::nullopt;
    if (by_extension) {
      format = *by_extension;
    } else if (ext == "json") {
      // The text is fetched only because content has to decide; for other extensions no bytes are
      // read at this stage.
      auto buffer = case_primary_buffer(source);
      if (!buffer.ok()) return failed(buffer.error(), findings, std::move(source));
      auto text = case_text(**buffer);
      if (!text.ok()) return failed(text.error(), findings, std::move(source));
      // Without a sniffer a json document cannot be told apart, so it is refused as unknown rather
      // than tried with some reader.
      if (!readers.sniff) {
        return failed(error::UnknownFormat{"json"}, findings, std::move(source));
      }
      auto sniffed = readers.sniff(*text);
      if (!sniffed.ok()) return failed(sniffed.error(), findings, std::move(source));
      format = *sniffed;
    } else {
      // A name without an extension is reported with an empty format name.
      return failed(error::UnknownFormat{ext.value_or(std::string())}, findings, std::move(source));
    }
  }
  std::optional<model::MulticonductorNetwork> network;
  // A format with both readers set uses this one; the text reader is tried only when this slot is
  // null.
  if (const auto source_reader = readers.of_source(format)) {
    auto r = source_reader(source, findings);
    if (!r.ok()) return failed(r.error(), findings, std::move(source));
    network = std::move(*r);
  } else {
    // The format is known but its slot is empty, which gives a different code from an unrecognised
    // name.
    const auto reader = readers.of_text(format);
    if (!reader) return no_reader(format, std::move(source));
    // A sniffed document is fetched and decoded again; both are cheap next
    // to the read, and no copy of the bytes is made.
    auto buffer = case_primary_buffer(source);
    if (!buffer.ok()) return failed(buffer.error(), findings, std::move(source));
    auto text = case_text(**buffer);
    if (!text.ok()) return failed(text.error(), findings, std::move(source));
    auto r = reader(*text, findings);
    if (!r.ok()) return failed(r.error(), findings, std::move(source));
    network = std::move(*r);
  }
  // The format the network reports replaces whatever was declared, so the recorded source names
  // the format actually read. The parse result is dereferenced unchecked, so every format's text
  // has to be a valid FormatId.
  if (const auto& f = network->tables().source_format) {
    source.set_declared_format(*core::ident::FormatId::parse(model::text(*f)));
  }
  return core::module::record_read_sources<model::MulticonductorNetwork>(
      std::move(*network), std::move(source), std::move(findings.findings));
}

}  // namespace kelvane::dist::format
