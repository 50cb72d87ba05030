/*
 * Takes an acquired source to a module by settling what the source is and then handing it to one
 * reader. parse_request applies the request's root and declared format, resolves a target, and
 * tries an early read of JSON content, classifying only what that read leaves. Networks and case
 * texts are read by the helpers here; other targets go through the value driver table. The source
 * is moved from step to step, so a helper that returns nothing must leave it usable for the next
 * one.
 */
#include "kelvane/read/parse_request.hpp"

#include <climits>
#include <cstdlib>
#include <string_view>

#include "core/diagnostic/codes.hpp"
#include "core/source/os.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "kelvane/registry/value_drivers.hpp"
#include "kelvane/registry/value_readers.hpp"
#include "prob/collect/collect.hpp"
#include "tx/format/dispatch/parse_target.hpp"
#include "tx/format/dispatch/read_records.hpp"
#include "tx/format/dispatch/source_names.hpp"
#include "tx/format/dispatch/transmission_read.hpp"

namespace kelvane::read {
namespace {

namespace codes = core::diagnostic::codes;
using core::Error;
using core::source::Source;
using tx::format::ParseTarget;
namespace txf = tx::format;

// The row of a request road's format (the first that takes it).
const txf::FormatRow& road_row(txf::RequestRoad road) {
  for (const txf::FormatRow& row : txf::case_rows()) {
    if (row.request_road == road) return row;
  }
  // Without a matching row the first case row stands in, so the table must not be empty.
  return txf::case_rows().front();
}

core::ident::FormatId format_id_of(const txf::FormatRow& row) {
  // The parse result is dereferenced unchecked, so each row's token has to be a valid format id.
  return *core::ident::FormatId::parse(row.token);
}

// Unpacks a transmission read into a module by moving its parts out; a failure passes through as
// the same error.
core::Result<Module> module_of(core::Result<tx::format::TransmissionRead> read) {
  if (!read) return std::move(read).error();
  return Module{std::move(read->network), std::move(read->diagnostics), std::move(read->records)};
}

core::Result<Module> read_transmission(Source source,
                                       std::optional<tx::format::classify::JsonClassification> hint,
                                       const tx::format::FormatDrivers& drivers) {
  return read_transmission_module(std::move(source), hint, drivers);
}

// Rebuilds a file source under an explicit acquisition root.
core::Result<Source> reroot(const Source& source, const std::string& root) {
  // The source's root is dereferenced further down, so other kinds of source are turned away
  // first.
  if (!source.is_file()) {
    return Error::from_registry(codes::REQUEST_SOURCE_INVALID_PATH,
                                "an acquisition root applies to a file source");
  }
  const std::string shown = "cannot open source `" + root + "`";
  // realpath takes a C string and would stop at the NUL, resolving a shorter path than the one
  // given.
  if (root.find('\0') != std::string::npos) {
    return Error::from_registry(codes::READ_IO_METADATA, shown)
        .with_source(core::error::IoCause(std::make_error_code(std::errc::invalid_argument),
                                          "file name contained an unexpected NUL byte"));
  }
  char resolved[PATH_MAX];
  // Resolving links and dot segments first lets the prefix test below compare plain strings. The
  // call also fails for a root that does not exist.
  if (::realpath(root.c_str(), resolved) == nullptr) {
    return Error::from_registry(codes::READ_IO_METADATA, shown)
        .with_source(core::error::IoCause(std::error_code(errno, std::generic_category()),
                                          "resolve the acquisition root"));
  }
  const std::string canonical(resolved);
  const std::string& case_dir = source.root()->path();
  std::string_view rest;
  if (case_dir == canonical) {
    rest = {};
  } else {
    // The closing slash keeps the match on whole components: `/data/ca` is no prefix of
    // `/data/case`. The root `/` already ends in one.
    const std::string prefix = canonical == "/" ? canonical : canonical + "/";
    if (!std::string_view(case_dir).starts_with(prefix)) {
      return Error::from_registry(codes::REQUEST_SOURCE_INVALID_PATH,
                                  "the case file directory " + case_dir +
                                      " is outside the requested acquisition root " + canonical);
    }
    // With root `/data` and case directory `/data/a/b` this leaves `a/b`, whose parts `a` and `b`
    // are then checked in turn.
    rest = std::string_view(case_dir).substr(prefix.size());
  }
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (!core::text::is_valid_utf8(part) || !core::source::is_portable_component(part)) {
      return Error::from_registry(
          codes::REQUEST_SOURCE_INVALID_PATH,
          "the acquisition root does not resolve to a plain prefix of the case directory");
    }
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return source.with_explicit_root(canonical);
}

// The module of a time series of networks read from the source in the
// row's format.
core::Result<Module> series_module(Source source, const txf::FormatRow& row,
                                   tx::format::SeriesResult series) {
  // A failed read hands the source back inside the error; otherwise it is kept until the records
  // are built from it.
  if (!series) return tx::tx_error_to_error(series.error()).retain_source(std::move(source));
  auto value = kelvane::prob::collect::time_series_from_list(std::move(series.value().time_points),
                                                             std::move(series.value().values));
  if (!value) return std::move(value).error();
  auto records = tx::format::build_read_records(std::move(source), format_id_of(row), {});
  if (!records) return std::move(records).error();
  return Module{ModuleValue(std::move(*value)), std::move(records->diagnostics),
                std::move(records->records)};
}

// A document read before it is probed and classified: a network, or a
// series, read by the driver whose format its keys say it is, when the read
// stands; otherwise nothing.
std::optional<core::Result<Module>> read_before_classifying(
    Source& source, std::string_view text, std::optional<bool>& valid_utf8,
    const tx::format::FormatDrivers& drivers) {
  // Filled by the call below; unless it gets set, the series readers are not tried.
  bool series_next = false;
  if (auto read = tx::format::read_json_content_first(source, valid_utf8, series_next, drivers)) {
    return module_of(std::move(*read));
  }
  // The series readers need no UTF-8 check first: they read no invalid text.
  if (!series_next) return std::nullopt;
  auto stem = tx::format::case_stem(source.name());
  auto series = tx::format::read_series_first(
      text, stem ? std::optional<std::string_view>(*stem) : std::nullopt, drivers);
  if (!series) return std::nullopt;
  // The source is given up here only once a series has come back, so a caller that gets nothing
  // can go on with the same source and the view of its text.
  return series_module(std::move(source), *series->row, std::move(series->series));
}

// A case text that may be a time series of networks; anything else is one
// network.
core::Result<Module> read_case_text(Source source,
                                    std::optional<tx::format::classify::JsonClassification> hint,
                                    const tx::format::FormatDrivers& drivers) {
  auto buffer = source.primary_buffer();
  if (!buffer) return std::move(buffer).error();
  // The view points into the buffer, which therefore has to stay in scope for as long as the text
  // is read.
  std::string_view text = core::text::strip_one_bom((*buffer)->view());
  std::optional<bool> valid_utf8;
  // A declared document whose keys say it is EGRET JSON spares its
  // classification and its probe.
  if (!hint) {
    if (auto read = read_before_classifying(source, text, valid_utf8, drivers)) return std::move(*read);
  }
  // The early read may have filled this already; the text is checked only when it did not.
  if (!valid_utf8) valid_utf8 = core::text::is_valid_utf8(text);
  const txf::FormatRow& row = road_row(txf::RequestRoad::CaseText);
  const txf::FormatDriver* driver = drivers.of(row);
  // Text that is not valid UTF-8 skips the series question and goes to the transmission reader at
  // the end.
  if (driver && driver->has_series && *valid_utf8) {
    const txf::ReadInput whole{.of = txf::ReadOf::Text, .source = &source, .text = text,
                               .bytes = text};
    auto has = driver->has_series(whole);
    // An error from the question counts as a no: the text is then read as one network.
    if (has && has.value()) {
      if (!driver->read_series) return registry::reader_unavailable(std::move(source), row.series_what);
      auto stem = tx::format::case_stem(source.name());
      txf::ReadInput input = whole;
      // The stem in the input is a view of the local string above, which must outlive the read.
      input.stem = stem ? std::optional<std::string_view>(*stem) : std::nullopt;
      auto series = driver->read_series(input);
      return series_module(std::move(source), row, std::move(series));
    }
  }
  return read_transmission(std::move(source), hint, drivers);
}

}  // namespace

core::Result<Module> read_transmission_module(
    Source source, std::optional<tx::format::classify::JsonClassification> hint,
    const tx::format::FormatDrivers& drivers) {
  return module_of(tx::format::read_transmission_source(std::move(source), hint, drivers));
}

core::Result<Module> parse_request(Source source, const ParseRequest& request,
                                   const tx::format::FormatDrivers& drivers) {
  if (request.acquisition_root) {
    auto rerooted = reroot(source, *request.acquisition_root);
    if (!rerooted) return std::move(rerooted).error();
    source = std::move(*rerooted);
  }
  // Set after rerooting, since that step replaces the source object. A request without a format
  // leaves the source's own declaration in place.
  if (request.declared_format) source.set_declared_format(request.declared_format);
  auto target = tx::format::resolve_parse_target(source, /*defer_json_content=*/true);
  if (!target) return std::move(target).error();
  if (target->content_pending) {
    // PowerModels JSON and EGRET JSON (snapshot or series) are read before
    // the document is classified; any other document is classified and takes
    // its road.
    std::optional<bool> valid_utf8;
    auto buffer = source.primary_buffer();
    if (!buffer) return std::move(buffer).error();
    const std::string_view text = core::text::strip_one_bom((*buffer)->view());
    if (auto read = read_before_classifying(source, text, valid_utf8, drivers)) return std::move(*read);
    // The new target replaces the pending one, so the switch below works on the classified kind
    // and hint. The UTF-8 result is passed along in case the early read already found it.
    target = tx::format::classify_json_content(source, valid_utf8);
    if (!target) return std::move(target).error();
  }
  switch (target->kind) {
    case ParseTarget::Kind::Transmission:
      return read_transmission(std::move(source), target->hint, drivers);
    case ParseTarget::Kind::CaseText:
      return read_case_text(std::move(source), target->hint, drivers);
    default:
      break;
  }
  // The remaining kinds serve as read roads of the driver table, so a road that has a driver there
  // needs no case in the switch.
  if (const registry::ValueDriver* driver = registry::road_reader(target->kind)) {
    // The context carries the target because one reader can serve several formats: the analysis
    // file reader takes the file's kind from it.
    return driver->read(std::move(source), registry::ReadContext{*target, drivers});
  }
  return registry::reader_unavailable(std::move(source), registry::road_what(target->kind));
}

}  // namespace kelvane::read
