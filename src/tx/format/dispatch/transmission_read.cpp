#include "tx/format/dispatch/transmission_read.hpp"

#include "core/ident/value_formats.hpp"

#include <array>
#include <string>
#include <utility>

#include "core/num/format.hpp"

#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "tx/format/common/reader_helpers.hpp"
#include "tx/format/dispatch/key_check.hpp"
#include "tx/format/dispatch/read_records.hpp"
#include "tx/format/dispatch/source_names.hpp"
#include "tx/network/identity.hpp"

namespace kelvane::tx::format {
namespace {

using core::source::BufferRef;
using core::source::Source;
using classify::JsonClassification;
using classify::JsonClassStatus;

TxError unknown(std::string message) {
  return tx_error::UnknownFormat{std::move(message)};
}

// How a read ended: its result, and the row whose profile-set reader ran.
struct Outcome {
  std::optional<NetworkResult> result;
  const FormatRow* profile_set = nullptr;
};

NetworkResult finish_nonempty(NetworkResult r, std::string_view label) {
  if (!r) return r;
  if (auto e = check_case_not_empty(r.value(), label)) return std::move(*e);
  return r;
}

// The text dispatcher: the target's refusal, its input limit, its driver's
// read and the emptiness check. `source` is the source the text is of, when
// there is one.
NetworkResult parse_text(std::string_view text, EmitTarget target, Stem stem,
                         collect::FindingCollector& findings, const FormatDrivers& drivers,
                         const Source* source) {
  const FormatRow& row = target.row();
  if (row.text_read == TextRead::Refused) return unknown(std::string(row.refusal));
  if (row.text_limit.bytes != 0 && text.size() > row.text_limit.bytes) {
    return TxError::format_read(std::string(row.text_limit.label),
                                std::string(row.text_limit.what) + " exceeds the " +
                                    core::num::u64_text(row.text_limit.bytes) + " byte input limit");
  }
  const FormatDriver* driver = drivers.of(target.kind);
  if (!driver || !driver->read) return reader_unavailable_error(target.label());
  const ReadInput input{
      .of = ReadOf::Text, .source = source, .text = text, .bytes = text, .stem = stem};
  return finish_nonempty(driver->read(input, findings), target.label());
}

// Whether a declared name selects a geographic layer or its display file.
bool names_a_layer(std::string_view name) {
  using core::ident::ValueFamily;
  const core::ident::ValueFormatRow* row =
      core::ident::find_value_format(normalize_case_format_name(name));
  return row && (row->kind == ValueFamily::Geographic || row->kind == ValueFamily::Display);
}

// What the road learns of a source once: its shape, its declared name and
// the row that name selects, its extension and stem, and (on first use) its
// primary bytes without byte-order mark.
class SourceProbe {
 public:
  SourceProbe(const Source& source, std::optional<JsonClassification> classification,
              bool text_checked)
      : classification(classification), text_checked(text_checked), source_(source) {
    is_directory = source.is_directory();
    if (const auto& d = source.declared_format()) {
      declared = std::string(d->view());
      declared_row = find_format_row(*declared);
    }
    extension = name_extension_lower(source.name());
    stem_ = case_stem(source.name());
  }

  Stem stem() const { return stem_ ? Stem(*stem_) : Stem(); }

  // The primary buffer's bytes after one byte-order mark, or none when the
  // buffer cannot be acquired.
  std::optional<std::string_view> bytes() {
    if (!bytes_tried_) {
      bytes_tried_ = true;
      if (!is_directory) {
        if (auto buffer = source_.primary_buffer()) {
          bytes_ = core::text::strip_one_bom((*buffer)->view());
        }
      }
    }
    return bytes_;
  }

  const Source& source() const { return source_; }

  bool is_directory = false;
  std::optional<std::string> declared;
  const FormatRow* declared_row = nullptr;
  std::optional<std::string> extension;
  std::optional<JsonClassification> classification;
  // Whether the classification is known to be the full pass's answer: a
  // quick one is once the text was read by content on it.
  bool classification_confirmed = false;
  // Whether the primary buffer's text (after one byte-order mark) is known
  // to be valid UTF-8, so that the readers' own check is not repeated.
  bool text_checked = false;

 private:
  const Source& source_;
  std::optional<std::string> stem_;
  bool bytes_tried_ = false;
  std::optional<std::string_view> bytes_;
};

// Whether the row is the one whose driver its emission target uses (every
// row without a target is).
constexpr bool owns_driver(const FormatRow& row) {
  return !has_target(row) || &target_row(target_kind(row)) == &row;
}

// The reader-side state of one read: the probe, the drivers, the findings.
class TransmissionReadRun {
 public:
  TransmissionReadRun(const Source& source, std::optional<JsonClassification> classification,
                      bool text_checked, const FormatDrivers& drivers)
      : probe_(source, classification, text_checked), drivers_(drivers) {}

  Outcome run() {
    if (probe_.is_directory) return run_directory();
    if (const FormatRow* row = probe_.declared_row) {
      const std::string_view refusal = row->directory.file_refusal;
      if (!refusal.empty()) return fail(unknown(std::string(refusal)));
      if (row->declared_profile_set) return run_profile_set(*row);
    }
    if (probe_.declared) return run_declared();
    for (const FormatRow& row : case_rows()) {
      if (row.source_sniffer != Sniffer::None && sniff(row, row.source_sniffer)) {
        return run_profile_set(row);
      }
    }
    return run_by_extension();
  }

  // The read of a `.json` document that its name leaves to its content,
  // before it is classified: where run() would reach the read by content,
  // the drivers with a keyed read are asked in row order, and a read stands
  // when it succeeds, the keys of the document classify it as that format
  // (the answer that would have sent it there) and no content test claims
  // the source. Each read ends at the first key that rules its format out.
  // A source declared in a format whose row says so is read the same way by
  // that format alone, which spares its classification. The readers may run
  // on a text not yet checked as UTF-8: it is checked when a read would
  // stand, and one that fails the check is never taken. Nothing when no
  // read is taken; `text_checked` then tells, when it is set, whether the
  // text was found valid UTF-8 (when set on entry, it is taken as known),
  // and `series_next` whether the text may still be a series read before it
  // is classified.
  std::optional<Outcome> run_json_first(std::optional<bool>& text_checked, bool& series_next) {
    series_next = false;
    const FormatRow* only = nullptr;
    if (probe_.declared) {
      only = probe_.declared_row;
      if (!only || !only->keyed_read_when_declared) return std::nullopt;
    }
    auto buffer = source().primary_buffer();
    if (!buffer) return std::nullopt;
    const core::source::AcquiredBuffer& buf = **buffer;
    if (text_checked && !*text_checked) return std::nullopt;
    bool series = false;
    for (const FormatRow& row : case_rows()) {
      if ((only && &row != only) || !owns_driver(row)) continue;
      const FormatDriver* driver = drivers_.of(row);
      if (!driver) continue;
      series = series || driver->read_series_keyed;
      if (!driver->read_keyed) continue;
      if (auto read = run_keyed(*driver, row, buf, text_checked)) return read;
      if (text_checked && !*text_checked) return std::nullopt;
    }
    series_next = series;
    return std::nullopt;
  }

  collect::FindingCollector& findings() { return findings_; }
  SourceProbe& probe() { return probe_; }

  // Whether the row's content test accepts the source: its driver's
  // identify, shown the whole source or the primary buffer's bytes.
  bool sniff(const FormatRow& row, Sniffer sniffer) {
    const FormatDriver* driver = drivers_.of(row);
    switch (sniffer) {
      case Sniffer::None:
        return false;
      case Sniffer::Source:
        return driver && driver->identify &&
               driver->identify(SourceView{probe_.source(), std::nullopt}) != Identify::No;
      case Sniffer::Bytes: {
        auto bytes = probe_.bytes();
        return bytes && driver && driver->identify &&
               driver->identify(SourceView{probe_.source(), bytes}) != Identify::No;
      }
    }
    return false;
  }

 private:
  static Outcome fail(TxError e) { return Outcome{NetworkResult(std::move(e)), nullptr}; }
  static Outcome done(NetworkResult r) { return Outcome{std::move(r), nullptr}; }

  const Source& source() const { return probe_.source(); }

  // A text read of the source's primary buffer.
  ReadInput text_input(std::string_view text, std::string_view bytes) const {
    return ReadInput{.of = ReadOf::Text, .source = &source(), .text = text, .bytes = bytes,
                     .stem = probe_.stem()};
  }

  // One read of run_json_first: its findings dropped when it is not taken.
  std::optional<Outcome> run_keyed(const FormatDriver& driver, const FormatRow& row,
                                   const core::source::AcquiredBuffer& buf,
                                   std::optional<bool>& text_checked) {
    findings_ = collect::FindingCollector{};
    findings_.location =
        collect::Location{0, 0, buf.id().view(), core::text::one_bom_length(buf.view())};
    const std::string_view text = core::text::strip_one_bom(buf.view());
    KeyedRead keyed = driver.read_keyed(text_input(text, text), findings_);
    NetworkResult read = finish_nonempty(std::move(keyed.result), row.label);
    if (!read.ok() || !keyed.classifies) return std::nullopt;
    if (!text_checked) text_checked = keyed.text_valid_utf8 || core::text::is_valid_utf8(text);
    if (!*text_checked) return std::nullopt;
    if (!probe_.declared) {
      for (const FormatRow& r : case_rows()) {
        if (r.source_sniffer != Sniffer::None && sniff(r, r.source_sniffer)) return std::nullopt;
      }
    }
    probe_.classification = JsonClassification{JsonClassStatus::KnownTransmission,
                                               static_cast<std::uint8_t>(row.code)};
    probe_.classification_confirmed = true;
    return done(std::move(read));
  }

  // The primary buffer's case text, checked as UTF-8 unless that is known.
  TxResult<std::string_view> checked_text(const core::source::AcquiredBuffer& buffer) const {
    if (probe_.text_checked) return core::text::strip_one_bom(buffer.view());
    return case_text(buffer);
  }

  Outcome run_directory() {
    if (const FormatRow* row = probe_.declared_row) {
      if (row->read == ReadShape::Folder) return run_folder(*row);
      if (row->declared_profile_set) return run_profile_set(*row);
    } else if (!probe_.declared) {
      for (const FormatRow& row : case_rows()) {
        if (!row.directory.marker.empty()) {
          auto marker = source().child_buffer(row.directory.marker);
          if (marker) return run_folder(row);
          // Out of memory is not an unknown format.
          if (marker.error().find_cause<core::error::AllocationCause>())
            return fail(tx_error::Io{std::make_error_code(std::errc::not_enough_memory),
                                     std::string(row.label) + " read error: " +
                                         marker.error().fmt_display()});
        }
        if (row.source_sniffer != Sniffer::None && sniff(row, row.source_sniffer)) {
          return run_profile_set(row);
        }
      }
    }
    return fail(unknown(source().name() + " is a directory, and the only directory case format is " +
                        directory_formats() + "; pass a case file"));
  }

  // "a <label> folder (one holding a <marker>)" for the rows read as folders.
  static std::string directory_formats() {
    std::string out;
    for (const FormatRow& row : case_rows()) {
      if (row.directory.marker.empty()) continue;
      if (!out.empty()) out += " or ";
      out += "a " + std::string(row.label) + " folder (one holding a " +
             std::string(row.directory.marker) + ")";
    }
    return out;
  }

  // The row's driver when it has a reader.
  const FormatDriver* reader_of(const FormatRow& row) const {
    const FormatDriver* driver = drivers_.of(row);
    return driver && driver->read ? driver : nullptr;
  }

  Outcome run_folder(const FormatRow& row) {
    const FormatDriver* driver = reader_of(row);
    if (!driver) return fail(reader_unavailable_error(row.label));
    auto entries = source().list_entries();
    if (!entries) {
      return fail(TxError::format_read(std::string(row.label), entries.error().fmt_display()));
    }
    return done(driver->read(
        ReadInput{.of = ReadOf::Source, .source = &source(), .entries = &*entries}, findings_));
  }

  Outcome run_profile_set(const FormatRow& row) {
    const FormatDriver* driver = reader_of(row);
    if (!driver) return fail(reader_unavailable_error(row.label));
    Outcome o = done(driver->read(ReadInput{.of = ReadOf::Source, .source = &source()}, findings_));
    o.profile_set = &row;
    return o;
  }

  Outcome run_bytes(const FormatRow& row) {
    auto buffer = case_primary_buffer(source());
    if (!buffer) return fail(std::move(buffer).error());
    const FormatDriver* driver = reader_of(row);
    if (!driver) return fail(reader_unavailable_error(row.label));
    const std::string_view raw = buffer.value()->view();
    return done(driver->read(text_input(raw, raw), findings_));
  }

  Outcome run_case_text(const FormatRow& row) {
    auto buffer = case_primary_buffer(source());
    if (!buffer) return fail(std::move(buffer).error());
    auto text = checked_text(*buffer.value());
    if (!text) return fail(std::move(text).error());
    const FormatDriver* driver = reader_of(row);
    if (!driver) return fail(reader_unavailable_error(row.label));
    return done(
        finish_nonempty(driver->read(text_input(text.value(), text.value()), findings_), row.label));
  }

  Outcome run_text_with_bytes(const FormatRow& row) {
    auto buffer = case_primary_buffer(source());
    if (!buffer) return fail(std::move(buffer).error());
    auto text = checked_text(*buffer.value());
    if (!text) return fail(std::move(text).error());
    const FormatDriver* driver = reader_of(row);
    if (!driver) return fail(reader_unavailable_error(row.label));
    const core::source::AcquiredBuffer& buf = *buffer.value();
    // Line spans name the source and count from its first byte.
    findings_.location =
        collect::Location{0, 0, buf.id().view(), core::text::one_bom_length(buf.view())};
    std::string_view bytes = core::text::strip_one_bom(buf.view());
    return done(finish_nonempty(driver->read(text_input(text.value(), bytes), findings_), row.label));
  }

  // Reads a single buffer by the row's read shape.
  Outcome run_row(const FormatRow& row) {
    switch (row.read) {
      case ReadShape::Target:
        return run_target(&row);
      case ReadShape::CaseText:
        return run_case_text(row);
      case ReadShape::TextWithBytes:
        return run_text_with_bytes(row);
      case ReadShape::Bytes:
        return run_bytes(row);
      case ReadShape::Folder:
      case ReadShape::None:
        break;
    }
    return fail(unknown_format_error(*probe_.declared));
  }

  Outcome run_declared() {
    const std::string& name = *probe_.declared;
    const FormatRow* row = probe_.declared_row;
    if (!row) {
      if (names_a_layer(name)) return fail(layer_not_a_network_error());
      return fail(unknown_format_error(name));
    }
    if (row->declared_exact && name != row->token) return fail(unknown_format_error(name));
    if (row->read == ReadShape::Target) {
      for (const Word& refused : row->refused.extensions) {
        if (!refused.empty() && probe_.extension == refused.text) {
          return fail(unknown(std::string(row->refused.message)));
        }
      }
    }
    return run_row(*row);
  }

  Outcome run_by_extension() {
    const std::string ext = probe_.extension.value_or(std::string());
    if (!ext.empty()) {
      for (const FormatRow& row : case_rows()) {
        for (const ExtensionRule& rule : row.extensions) {
          if (rule.extension.empty() || rule.extension != ext) continue;
          if (rule.sniffer != Sniffer::None && !sniff(row, rule.sniffer)) continue;
          return run_row(row);
        }
      }
    }
    // The file-name extensions of other values that the road refuses with
    // a text of their own, and JSON, left to its content.
    using core::ident::ValueFamily;
    if (const auto* other = core::ident::value_format_by_extension(ext)) {
      if (other->kind == ValueFamily::Display) return fail(layer_not_a_network_error());
      if (other->kind == ValueFamily::Distribution) {
        return fail(unknown_format_error(other->token));
      }
    }
    if (ext == "json") return run_target(nullptr);
    return sniff_content();
  }

  Outcome sniff_content() {
    if (auto bytes = probe_.bytes()) {
      std::string_view text = *bytes;
      if (probe_.text_checked || core::text::is_valid_utf8(text)) {
        text = core::text::trim_start(text);
        if (!text.empty() && (text.front() == '{' || text.front() == '[')) {
          return run_target(nullptr);
        }
      }
    }
    const auto& extension = probe_.extension;
    std::string what = extension ? "extension `" + *extension + "`" : "no extension";
    return fail(
        unknown("cannot infer from source name with " + what + "; declare a source format"));
  }

  // Runs the text dispatcher for a row's target; no row stands for the JSON
  // document whose classification decides the target.
  Outcome run_target(const FormatRow* row) {
    auto buffer = case_primary_buffer(source());
    if (!buffer) return fail(std::move(buffer).error());
    const core::source::AcquiredBuffer& buf = *buffer.value();
    if (row && row->text_read == TextRead::XmlBytes) {
      const FormatDriver* driver = reader_of(*row);
      if (!driver) return fail(reader_unavailable_error(row->label));
      const std::string_view bytes = core::text::strip_one_bom(buf.view());
      return done(finish_nonempty(driver->read(text_input(bytes, bytes), findings_), row->label));
    }
    auto text = checked_text(buf);
    if (!text) return fail(std::move(text).error());
    findings_.location =
        collect::Location{0, 0, buf.id().view(), core::text::one_bom_length(buf.view())};
    EmitTarget target;
    const bool by_content = row == nullptr;
    if (row) {
      target = EmitTarget{target_kind(*row), 0};
    } else {
      if (!probe_.classification) {
        probe_.classification = classify::classify_json_quick(text.value());
      }
      auto t = target_from_json_class(*probe_.classification);
      if (!t) return fail(std::move(t).error());
      target = t.value();
      row = &target.row();
    }
    Outcome out;
    if (row->text_read == TextRead::ProfileSet) out.profile_set = row;
    const auto location = findings_.location;
    out.result = parse_text(text.value(), target, probe_.stem(), findings_, drivers_, &source());
    if (by_content && out.result->ok()) probe_.classification_confirmed = true;
    if (by_content && !out.result->ok()) {
      // A quick classification can name PowerModels JSON or PSS/E RAWX for a
      // text the full pass refuses; the full one decides what a failed read
      // reports.
      const JsonClassification full = classify::classify_json_document(text.value());
      if (full != *probe_.classification) {
        findings_ = collect::FindingCollector{};
        findings_.location = location;
        auto t = target_from_json_class(full);
        if (!t) return fail(std::move(t).error());
        out.result =
            parse_text(text.value(), t.value(), probe_.stem(), findings_, drivers_, &source());
      }
    }
    return out;
  }

  SourceProbe probe_;
  const FormatDrivers& drivers_;
  collect::FindingCollector findings_;
};

// The failure of a read: the error diagnostic from the variant's entry, a
// span at the failure range, the findings after it, the TxError as cause and
// the source retained.
core::Error read_failure(TxError error, collect::FindingCollector&& findings, Source source) {
  core::Error e = diag::error_from_entry(tx_error_entry(error), error.display());
  if (findings.location) {
    const collect::Location& at = *findings.location;
    const bool has_range = at.start != 0 || at.end != 0;
    if (has_range && at.start <= at.end) {
      auto id = core::module::check_source_id(std::string(at.source));
      if (id) {
        e = std::move(e).add_span_to_errors(
            core::diagnostic::SourceSpan{std::move(*id), at.start + at.base, at.end + at.base});
      }
    }
  }
  for (auto& d : findings.findings) e.push(std::move(d));
  e = diag::with_source(std::move(e), std::move(error));
  return std::move(e).retain_source(std::move(source));
}

// Whether a row's own identity marks the source: its declared name, its
// first extension, its JSON classification or its sniffer.
bool marks_identity(TransmissionReadRun& run, const FormatRow& row) {
  SourceProbe& probe = run.probe();
  if (const auto& declared = probe.declared) {
    if (row.identity.declared_through_target) {
      auto target = EmitTarget::from_name(*declared);
      if (target && static_cast<std::uint8_t>(target->kind) == row.target) return true;
    } else if (probe.declared_row == &row) {
      return true;
    }
  }
  if (probe.extension == row.extensions[0].extension) return true;
  if (row.identity.by_class && probe.classification) {
    JsonClassification& c = *probe.classification;
    const bool matches =
        c.status == JsonClassStatus::KnownTransmission && c.code == static_cast<std::uint8_t>(row.code);
    // A quick answer not borne out by a read by content may stand for a
    // text the full pass refuses.
    if (matches && row.identity.class_needs_full_pass && !probe.classification_confirmed) {
      if (auto bytes = probe.bytes()) c = classify::classify_json_document(*bytes);
      probe.classification_confirmed = true;
      return c.status == JsonClassStatus::KnownTransmission &&
             c.code == static_cast<std::uint8_t>(row.code);
    }
    if (matches) return true;
  }
  if (row.identity.by_sniff && !probe.declared && !probe.is_directory) {
    for (const ExtensionRule& rule : row.extensions) {
      if (rule.sniffer != Sniffer::None) return run.sniff(row, rule.sniffer);
    }
  }
  return false;
}

// The format identifier recorded for the source: a format that marks its
// identity (by rank), the profile-set format that was read, the declared
// name, or the format the reader recorded in the network.
std::optional<core::ident::FormatId> recorded_format(TransmissionReadRun& run,
                                                     const FormatRow* profile_set,
                                                     const network::BalancedNetwork& net) {
  std::string_view id;
  for (std::uint8_t rank = 1; rank < kCaseFormatCount && id.empty(); ++rank) {
    for (const FormatRow& row : case_rows()) {
      if (row.identity.rank == rank && marks_identity(run, row)) {
        id = row.token;
        break;
      }
    }
  }
  if (id.empty()) {
    if (profile_set) {
      id = profile_set->token;
    } else if (const auto& declared = run.probe().declared) {
      id = *declared;
    } else {
      id = network::enum_text(net->source_format);
    }
  }
  auto parsed = core::ident::FormatId::parse(id);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// The end of a read: the failure with its findings and the source, or the
// network with its component ids, its recorded format and its records. The
// source is the run's own, moved from only once the run is done with it.
core::Result<TransmissionRead> finish_read(TransmissionReadRun& run, Outcome outcome,
                                           Source& source) {
  if (!outcome.result) outcome.result = reader_unavailable_error("case");
  if (!outcome.result->ok()) {
    return read_failure(std::move(*outcome.result).error(), std::move(run.findings()),
                        std::move(source));
  }
  network::BalancedNetwork net = std::move(*outcome.result).value();
  network::fill_component_ids(net);
  auto format = recorded_format(run, outcome.profile_set, net);
  auto records =
      build_read_records(std::move(source), std::move(format), std::move(run.findings().findings));
  if (!records) return std::move(records).error();
  return TransmissionRead{std::move(net), std::move(records->diagnostics),
                          std::move(records->records)};
}

}  // namespace

TxResult<std::string_view> case_text(const core::source::AcquiredBuffer& buffer) {
  std::string_view text = core::text::strip_one_bom(buffer.view());
  if (auto fault = core::text::validate_utf8(text)) {
    return TxError::format_read("case text", "not valid UTF-8: " + fault->describe());
  }
  return text;
}

TxResult<BufferRef> case_primary_buffer(const Source& source) {
  auto buffer = source.primary_buffer();
  if (!buffer) return TxError::format_read("source", buffer.error().fmt_display());
  return std::move(*buffer);
}

TxResult<EmitTarget> target_from_json_class(JsonClassification c) {
  switch (c.status) {
    case JsonClassStatus::ModuleDocument:
      return unknown(
          "JSON is Kelvane IR; decode it with `deserialize` rather than the grid exchange format "
          "parser");
    case JsonClassStatus::KnownDistribution:
      return unknown("JSON looks like distribution `" + std::string(distribution_token(c.code)) +
                     "`; use the distribution parser or pass an explicit transmission format");
    case JsonClassStatus::KnownTransmission: {
      const FormatRow* row = c.code < kCaseFormatCount ? &case_rows()[c.code] : nullptr;
      if (row && row->json && has_target(*row)) return EmitTarget{target_kind(*row), 0};
      std::string_view token = row ? row->token : std::string_view("unknown");
      return unknown("JSON classifier returned non-JSON transmission format `" +
                     std::string(token) + "`");
    }
    case JsonClassStatus::Unrecognized:
      break;
    case JsonClassStatus::Ambiguous:
      return unknown("ambiguous JSON markers; pass an explicit source format");
  }
  return unknown("cannot infer JSON format; pass an explicit source format");
}

TxError unknown_format_error(std::string_view name) {
  return unknown(unknown_format_message(name));
}

TxError layer_not_a_network_error() {
  return unknown(
      std::string(core::ident::first_of(core::ident::ValueFamily::Display)->network_refusal));
}

TxError reader_unavailable_error(std::string_view label) {
  return unknown(std::string(label) + " cannot be read: this build has no reader for it");
}

NetworkResult parse_by_format(std::string_view text, EmitTarget target, Stem stem,
                              collect::FindingCollector& findings, const FormatDrivers& drivers) {
  return parse_text(text, target, stem, findings, drivers, nullptr);
}

core::Result<TransmissionRead> read_transmission_source(
    Source source, std::optional<JsonClassification> classification,
    const FormatDrivers& drivers) {
  // A classification is only ever made of a text found valid UTF-8.
  bool text_checked = classification.has_value();
  if (!classification && !source.is_directory()) {
    if (auto buffer = source.primary_buffer()) {
      std::string_view text = core::text::strip_one_bom((*buffer)->view());
      if (core::text::is_valid_utf8(text)) {
        text_checked = true;
        classification = classify::classify_json_quick(text);
      }
    }
  }
  TransmissionReadRun run(source, classification, text_checked, drivers);
  Outcome outcome = run.run();
  return finish_read(run, std::move(outcome), source);
}

std::optional<SeriesFirst> read_series_first(std::string_view text, Stem stem,
                                             const FormatDrivers& drivers) {
  for (const FormatRow& row : case_rows()) {
    if (!owns_driver(row)) continue;
    const FormatDriver* driver = drivers.of(row);
    if (!driver || !driver->read_series_keyed) continue;
    auto series = driver->read_series_keyed(
        ReadInput{.of = ReadOf::Text, .text = text, .bytes = text, .stem = stem});
    if (series) return SeriesFirst{&row, std::move(*series)};
  }
  return std::nullopt;
}

std::optional<core::Result<TransmissionRead>> read_json_content_first(
    Source& source, std::optional<bool>& text_checked, bool& series_next,
    const FormatDrivers& drivers) {
  TransmissionReadRun run(source, std::nullopt, false, drivers);
  std::optional<Outcome> outcome = run.run_json_first(text_checked, series_next);
  if (!outcome) return std::nullopt;
  return finish_read(run, std::move(*outcome), source);
}

}  // namespace kelvane::tx::format
