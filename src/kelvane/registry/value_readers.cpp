/*
 * Turns a source that is not a plain transmission case into a module: GO Challenge 3 documents, a
 * geographic layer or display file, or a PSS/E analysis file. The three source readers take the
 * source by value, fetch its buffers, pass the bytes to the format's parser and end in
 * record_read_sources, which receives the value, the source and the parser's diagnostics. Their
 * failures go through fail, so the source travels with the error. The source is moved on each way
 * out, so nothing may use it afterwards. The short functions at the end forward to the PowerWorld
 * display code or hand out fixed names.
 */
#include "kelvane/registry/value_readers.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/module/read_records.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "prob/formats/goc3/problem.hpp"
#include "tx/contingency/con.hpp"
#include "tx/contingency/mon.hpp"
#include "tx/contingency/sub.hpp"
#include "tx/format/dispatch/parse_target.hpp"
#include "tx/format/goc3/probe.hpp"
#include "tx/format/dispatch/source_names.hpp"
#include "tx/format/powerworld/display.hpp"
#include "tx/geo/layer/sidecar.hpp"

namespace kelvane::registry {
namespace {

namespace codes = core::diagnostic::codes;
using core::Error;
using core::source::BufferRef;
using core::source::Source;

// Both arguments are taken by value so that a caller can move its error and its source straight
// in; the caller's source is spent afterwards.
core::Result<Module> fail(Error e, Source source) {
  return std::move(e).retain_source(std::move(source));
}

// The text of a buffer after one byte-order mark, or the decoder's
// description of its first invalid sequence.
std::optional<std::string> utf8_fault(const core::source::AcquiredBuffer& buffer) {
  // The mark is dropped only from the view being checked. The buffer still holds it, so a caller
  // that wants text without the mark strips it again, as read_psse_analysis_file does.
  if (auto fault = core::text::validate_utf8(core::text::strip_one_bom(buffer.view()))) {
    return fault->describe();
  }
  return std::nullopt;
}

// Collects the buffers that may hold a problem or a solution. A directory gives its JSON entries,
// a memory source its primary buffer and the others it has acquired, and any other source its
// primary buffer alone.
core::Result<std::vector<BufferRef>> goc3_candidates(const Source& source) {
  std::vector<BufferRef> out;
  if (source.is_directory()) {
    auto entries = source.list_entries();
    if (!entries) return std::move(entries).error();
    for (const std::string& entry : *entries) {
      auto ext = tx::format::name_extension(entry);
      // The extension is compared without regard to ASCII case, so CASE.JSON is taken; entries
      // with another extension or none are skipped before their bytes are fetched.
      if (!ext || !core::text::ascii_ieq(*ext, "json")) continue;
      auto buffer = source.child_buffer(entry);
      if (!buffer) return std::move(buffer).error();
      out.push_back(std::move(*buffer));
    }
  } else {
    auto primary = source.primary_buffer();
    if (!primary) return std::move(primary).error();
    out.push_back(std::move(*primary));
    if (source.is_memory()) {
      // The primary buffer is already first in the list. Adding it again would make the caller see
      // two documents of one kind and refuse the source as ambiguous.
      for (BufferRef& b : source.acquired_buffers()) {
        if (b != out.front()) out.push_back(std::move(b));
      }
    }
  }
  // Sorting by name makes the order of probing, and so the names in an ambiguity message,
  // independent of the order in which entries were listed.
  std::sort(out.begin(), out.end(),
            [](const BufferRef& a, const BufferRef& b) { return a->name() < b->name(); });
  return out;
}

}  // namespace

Error reader_unavailable(Source source, std::string_view what) {
  return Error::from_registry(codes::REQUEST_FORMAT_UNKNOWN,
                              "unknown or unsupported case format: " + std::string(what) +
                                  " cannot be read: this build has no reader for it")
      .retain_source(std::move(source));
}

// Probes each candidate, fills at most one problem slot and one solution slot, and needs the
// problem. With a problem alone the module holds the instance; with both it holds the solution,
// which is read against that instance.
core::Result<Module> read_goc3_source(Source source) {
  source.set_declared_format(*core::ident::FormatId::parse("goc3-json"));
  auto candidates = goc3_candidates(source);
  if (!candidates) return fail(std::move(candidates).error(), std::move(source));
  BufferRef problem;
  BufferRef solution;
  for (const BufferRef& b : *candidates) {
    auto probe = tx::format::goc3::probe_goc3_document(*b);
    if (!probe) return fail(std::move(probe).error(), std::move(source));
    BufferRef* slot = nullptr;
    std::string_view kind;
    if (probe->is_problem()) {
      if (probe->is_solution()) {
        return fail(Error::from_registry(
                        codes::READ_GOC3_AMBIGUOUS_DOCUMENTS,
                        b->name() + " contains both the GO Challenge 3 problem and solution roots"),
                    std::move(source));
      }
      slot = &problem;
      kind = "problem";
    } else if (probe->is_solution()) {
      slot = &solution;
      kind = "solution";
    } else {
      continue;
    }
    // A filled slot means a second document of the same kind. Neither is preferred; the read ends
    // with both names in the message. Candidates with neither root were skipped above and do not
    // count.
    if (*slot) {
      return fail(Error::from_registry(codes::READ_GOC3_AMBIGUOUS_DOCUMENTS,
                                       "GO Challenge 3 source contains both `" + (*slot)->name() +
                                           "` and `" + b->name() + "` as " + std::string(kind) +
                                           " data files"),
                  std::move(source));
    }
    *slot = b;
  }
  if (!problem) {
    return fail(
        Error::from_registry(
            codes::READ_GOC3_PROBLEM_REQUIRED,
            solution ? "a GO Challenge 3 solution file requires the matching problem file in the "
                       "same source"
                     : "the source contains neither a GO Challenge 3 problem file nor a solution "
                       "file"),
        std::move(source));
  }
  auto read = prob::formats::goc3::read_goc3_problem(*problem);
  if (!read) return fail(std::move(read).error(), std::move(source));
  if (!solution) {
    return core::module::record_read_sources(ModuleValue(std::move(read->instance)),
                                             std::move(source), std::move(read->findings));
  }
  // Only the instance member is moved out here, into the shared pointer the solution reader takes.
  // The findings stay in the read result and are handed over with the module below.
  auto instance = std::make_shared<const prob::instance::AcScucInstance>(std::move(read->instance));
  auto solved = prob::formats::goc3::read_goc3_solution(std::move(instance), *solution);
  if (!solved) return fail(std::move(solved).error(), std::move(source));
  return core::module::record_read_sources(ModuleValue(std::move(*solved)), std::move(source),
                                           std::move(read->findings));
}

core::Result<Module> read_geo_source(Source source) {
  bool display = false;
  if (const auto& d = source.declared_format()) {
    display = tx::format::is_display_format_name(d->view());
  }
  // Either sign is enough: a declared display format, or a pwd extension in any ASCII case. The
  // extension can turn the display road on but not off.
  if (auto ext = tx::format::name_extension(source.name())) {
    display = display || core::text::ascii_ieq(*ext, "pwd");
  }
  auto buffer = source.primary_buffer();
  if (!buffer) return fail(std::move(buffer).error(), std::move(source));
  if (display) {
    std::string_view bytes = (*buffer)->view();
    if (bytes.size() > 2 && bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    auto read = tx::format::powerworld::pwd::read_geo_layer(bytes);
    if (!read.ok()) return fail(tx::tx_error_to_error(read.error()), std::move(source));
    auto state = std::move(read).value();
    return core::module::record_read_sources(ModuleValue(std::move(state.layer)), std::move(source),
                                             std::move(state.diagnostics));
  }
  // This check comes after the display branch, because display bytes are decoded as they are and
  // need not be UTF-8.
  if (auto fault = utf8_fault(**buffer)) {
    return fail(Error::from_registry(codes::READ_GEO_NOT_TEXT,
                                     "a geographic layer document is not valid UTF-8: " + *fault),
                std::move(source));
  }
  std::string hint(source.name());
  auto read = tx::geo::layer::read_geo_sidecar((*buffer)->view(), hint);
  if (!read.ok()) return fail(tx::tx_error_to_error(read.error()), std::move(source));
  tx::geo::layer::GeoReadState state = std::move(read).value();
  return core::module::record_read_sources(ModuleValue(std::move(state.layer)), std::move(source),
                                           std::move(state.notes));
}

core::Result<Module> read_psse_analysis_file(Source source, tx::format::AnalysisFileKind kind) {
  auto buffer = source.primary_buffer();
  if (!buffer) return fail(std::move(buffer).error(), std::move(source));
  if (auto fault = utf8_fault(**buffer)) {
    using K = tx::format::AnalysisFileKind;
    const core::diagnostic::DiagnosticInfo& entry =
        kind == K::ContingencyFile ? codes::READ_CON_NOT_TEXT
        : kind == K::SubsystemFile ? codes::READ_SUB_NOT_TEXT
                                   : codes::READ_MON_NOT_TEXT;
    std::string_view what = kind == K::ContingencyFile ? "a PSS/E contingency description file"
                            : kind == K::SubsystemFile ? "a PSS/E subsystem description file"
                                                       : "a PSS/E monitored element file";
    return fail(Error::from_registry(entry, std::string(what) + " is not valid UTF-8: " + *fault),
                std::move(source));
  }
  using K = tx::format::AnalysisFileKind;
  // A format the caller declared is kept; the token derived from the kind fills in only when there
  // is none.
  if (!source.declared_format()) {
    source.set_declared_format(
        *core::ident::FormatId::parse(tx::format::analysis_file_token(kind)));
  }
  const std::string_view text = core::text::strip_one_bom((*buffer)->view());
  // The lambda is generic because the three parsers return different result types. Its argument is
  // evaluated before the call, so parsing is over by the time the source is moved inside.
  auto module = [&source](auto read) -> core::Result<Module> {
    if (!read) return fail(tx::tx_error_to_error(read.error()), std::move(source));
    auto& r = read.value();
    return core::module::record_read_sources(ModuleValue(std::move(r.set)), std::move(source),
                                             std::move(r.notes));
  };
  // The monitored kind leaves the switch and is read by the return below it, so every path out of
  // the function returns a module or an error.
  switch (kind) {
    case K::ContingencyFile:
      return module(tx::contingency::read_psse_con(text));
    case K::SubsystemFile:
      return module(tx::contingency::read_psse_sub(text));
    case K::MonitoredFile:
      break;
  }
  return module(tx::contingency::read_psse_mon(text));
}

tx::TxResult<tx::format::powerworld::pwd::PwdDisplay> read_display_file(std::string_view bytes) {
  return tx::format::powerworld::pwd::read_display(bytes);
}

std::string_view display_source_format() {
  return tx::format::case_format_token(tx::format::CaseFormatName::PowerWorld);
}

// The table has static storage, so the returned span stays valid after the call.
std::span<const SchemaVersion> written_schema_versions() {
  static constexpr SchemaVersion kVersions[] = {{"bmopf_schema", "0.2.0"}};
  return kVersions;
}

std::span<const std::string_view> built_format_flags() {
  static constexpr std::string_view kFlags[] = {"_has_gridfm"};
  return kFlags;
}

}  // namespace kelvane::registry
