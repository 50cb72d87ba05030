#include "tx/format/dispatch/transmission_read.hpp"

#include <string>
#include <utility>

#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "tx/format/dispatch/read_records.hpp"
#include "tx/format/dispatch/source_names.hpp"
#include "tx/format/helpers/reader_helpers.hpp"
#include "tx/network/identity.hpp"

namespace kelvane::tx::format {
namespace {

using core::source::BufferRef;
using core::source::Source;
using probe::JsonClassification;
using probe::JsonClassStatus;

TxError unknown(std::string message) {
  return tx_error::UnknownFormat{std::move(message)};
}

// How a read is carried out once the reader is chosen.
struct Outcome {
  std::optional<NetworkResult> result;
  bool cgmes = false;  // the CGMES reader was the one chosen
};

NetworkResult finish_nonempty(NetworkResult r, std::string_view label) {
  if (!r) return r;
  if (auto e = check_case_not_empty(r.value(), label)) return std::move(*e);
  return r;
}

// The reader-side state of one read.
class TransmissionReadRun {
 public:
  TransmissionReadRun(const Source& source, std::optional<JsonClassification> classification,
                      const TransmissionReaders& readers)
      : source_(source), classification_(classification), readers_(readers) {
    if (const auto& d = source.declared_format()) declared_ = std::string(d->view());
    extension_ = name_extension_lower(source.name());
    stem_ = case_stem(source.name());
  }

  Outcome run() {
    if (source_.is_directory()) return run_directory();
    if (declared_) {
      if (is_pypsa_format_name(*declared_)) {
        return fail(
            unknown("a PyPSA CSV case is a directory holding a network.csv; open the folder as the "
                    "source"));
      }
      if (parse_format_name(*declared_) == CaseFormatName::Cgmes) return run_cgmes_set();
      return run_declared();
    }
    if (readers_.sniff_cgmes && readers_.sniff_cgmes(source_)) return run_cgmes_set();
    return run_by_extension();
  }

  collect::FindingCollector& findings() { return findings_; }
  const std::optional<std::string>& declared() const { return declared_; }
  const std::optional<std::string>& extension() const { return extension_; }
  const std::optional<JsonClassification>& classification() const { return classification_; }
  // Whether the primary buffer reads as an IIDM XML network.
  bool sniffs_as_iidm_xml() const {
    if (!readers_.sniff_iidm_xml || source_.is_directory()) return false;
    auto buffer = source_.primary_buffer();
    return buffer && readers_.sniff_iidm_xml(core::text::strip_one_bom((*buffer)->view()));
  }

 private:
  static Outcome fail(TxError e) { return Outcome{NetworkResult(std::move(e)), false}; }
  static Outcome done(NetworkResult r) { return Outcome{std::move(r), false}; }

  Stem stem() const { return stem_ ? Stem(*stem_) : Stem(); }

  Outcome run_directory() {
    if (declared_) {
      if (is_pypsa_format_name(*declared_)) return run_pypsa();
      if (parse_format_name(*declared_) == CaseFormatName::Cgmes) return run_cgmes_set();
    } else {
      if (source_.child_buffer("network.csv")) return run_pypsa();
      if (readers_.sniff_cgmes && readers_.sniff_cgmes(source_)) return run_cgmes_set();
    }
    return fail(unknown(source_.name() +
                        " is a directory, and the only directory case format is a PyPSA CSV "
                        "folder (one holding a network.csv); pass a case file"));
  }

  Outcome run_pypsa() {
    if (!readers_.pypsa_folder) return fail(reader_unavailable_error("PyPSA CSV"));
    auto entries = source_.list_entries();
    if (!entries) return fail(TxError::format_read("PyPSA CSV", entries.error().fmt_display()));
    return done(readers_.pypsa_folder(source_, *entries, findings_));
  }

  Outcome run_cgmes_set() {
    if (!readers_.cgmes_profile_set) {
      return fail(reader_unavailable_error(EmitTarget{EmitTargetKind::Cgmes}.label()));
    }
    Outcome o = done(readers_.cgmes_profile_set(source_, findings_));
    o.cgmes = true;
    return o;
  }

  Outcome run_pwb() {
    auto buffer = case_primary_buffer(source_);
    if (!buffer) return fail(std::move(buffer).error());
    if (!readers_.pwb) return fail(reader_unavailable_error("PowerWorld .pwb"));
    return done(readers_.pwb(buffer.value()->view(), stem(), findings_));
  }

  Outcome run_pslf() {
    auto buffer = case_primary_buffer(source_);
    if (!buffer) return fail(std::move(buffer).error());
    auto text = case_text(*buffer.value());
    if (!text) return fail(std::move(text).error());
    constexpr EmitTarget kPslf{EmitTargetKind::Pslf};
    TextReader reader = readers_.text[static_cast<std::size_t>(kPslf.kind)];
    if (!reader) return fail(reader_unavailable_error(kPslf.label()));
    return done(finish_nonempty(reader(text.value(), stem(), findings_), kPslf.label()));
  }

  Outcome run_cdf() {
    auto buffer = case_primary_buffer(source_);
    if (!buffer) return fail(std::move(buffer).error());
    auto text = case_text(*buffer.value());
    if (!text) return fail(std::move(text).error());
    if (!readers_.ieee_cdf) return fail(reader_unavailable_error("IEEE CDF"));
    std::string_view bytes = core::text::strip_one_bom(buffer.value()->view());
    return done(
        finish_nonempty(readers_.ieee_cdf(text.value(), stem(), bytes, findings_), "IEEE CDF"));
  }

  Outcome run_declared() {
    const std::string& name = *declared_;
    const std::string normalized = normalize_case_format_name(name);
    if (name == "pwb") return run_pwb();
    if (normalized == "epc" || normalized == "pslfepc" || normalized == "pslf") return run_pslf();
    if (parse_format_name(name) == CaseFormatName::IeeeCdf) return run_cdf();
    auto target = EmitTarget::from_name(name);
    if (target && target->kind == EmitTargetKind::OpfdataJson &&
        (extension_ == "pt" || extension_ == "gz")) {
      return fail(unknown(
          "OPFData .pt tensor caches and .tar.gz archives are not case files; extract and parse "
          "an example_N.json source file"));
    }
    if (normalized == "pwd" || normalized == "geo" || normalized == "geojson" ||
        normalized == "geolayer" || normalized == "powerworldpwd" ||
        normalized == "powerworlddisplay") {
      return fail(pwd_not_a_network_error());
    }
    if (auto t = target_from_format_name(name)) return run_target(*t, false);
    return fail(unknown_format_error(name));
  }

  Outcome run_by_extension() {
    const std::string ext = extension_.value_or(std::string());
    auto by = [&](EmitTargetKind k) { return run_target(EmitTarget{k, 0}, false); };
    if (ext == "m") return by(EmitTargetKind::Matpower);
    if (ext == "pwb") return run_pwb();
    if (ext == "epc") return run_pslf();
    if (ext == "txt" || ext == "cdf") {
      auto buffer = source_.primary_buffer();
      if (buffer && readers_.looks_like_ieee_cdf &&
          readers_.looks_like_ieee_cdf(core::text::strip_one_bom((*buffer)->view()))) {
        return run_cdf();
      }
      return sniff_content();
    }
    if (ext == "pwd") return fail(pwd_not_a_network_error());
    if (ext == "raw") return by(EmitTargetKind::Psse);
    if (ext == "aux") return by(EmitTargetKind::PowerWorld);
    if (ext == "xml") {
      auto buffer = source_.primary_buffer();
      bool iidm = buffer && readers_.sniff_iidm_xml &&
                  readers_.sniff_iidm_xml(core::text::strip_one_bom((*buffer)->view()));
      return by(iidm ? EmitTargetKind::Xiidm : EmitTargetKind::Cgmes);
    }
    if (ext == "zip") return by(EmitTargetKind::Cgmes);
    if (ext == "uct") return by(EmitTargetKind::Ucte);
    if (ext == "dss") return fail(distribution_extension_error());
    if (ext == "rawx") return by(EmitTargetKind::PsseRawx);
    if (ext == "json") return run_target(EmitTarget{}, true);
    if (ext == "xiidm") return by(EmitTargetKind::Xiidm);
    if (ext == "jiidm") return by(EmitTargetKind::Jiidm);
    return sniff_content();
  }

  Outcome sniff_content() {
    auto buffer = source_.primary_buffer();
    if (buffer) {
      std::string_view text = core::text::strip_one_bom((*buffer)->view());
      if (core::text::is_valid_utf8(text)) {
        text = core::text::trim_start(text);
        if (!text.empty() && (text.front() == '{' || text.front() == '[')) {
          return run_target(EmitTarget{}, true);
        }
      }
    }
    std::string what = extension_ ? "extension `" + *extension_ + "`" : "no extension";
    return fail(
        unknown("cannot infer from source name with " + what + "; declare a source format"));
  }

  // Runs a target; `by_content` stands for the JSON-by-content pseudo-target.
  Outcome run_target(EmitTarget target, bool by_content) {
    auto buffer = case_primary_buffer(source_);
    if (!buffer) return fail(std::move(buffer).error());
    const core::source::AcquiredBuffer& buf = *buffer.value();
    if (!by_content && target.kind == EmitTargetKind::Xiidm) {
      if (!readers_.xiidm_xml) return fail(reader_unavailable_error(target.label()));
      return done(finish_nonempty(
          readers_.xiidm_xml(core::text::strip_one_bom(buf.view()), findings_), target.label()));
    }
    auto text = case_text(buf);
    if (!text) return fail(std::move(text).error());
    findings_.location =
        collect::Location{0, 0, buf.id().view(), core::text::one_bom_length(buf.view())};
    if (by_content) {
      if (!classification_) classification_ = probe::classify_json_document(text.value());
      auto t = target_from_json_class(*classification_);
      if (!t) return fail(std::move(t).error());
      target = t.value();
    }
    Outcome out;
    if (target.kind == EmitTargetKind::Cgmes) {
      out.cgmes = true;
      if (readers_.cgmes_check_referenced_bytes) {
        if (auto e = readers_.cgmes_check_referenced_bytes(source_, text.value().size())) {
          out.result = std::move(*e);
          return out;
        }
      }
    }
    out.result = parse_by_format(text.value(), target, stem(), findings_, readers_);
    return out;
  }

  const Source& source_;
  std::optional<JsonClassification> classification_;
  const TransmissionReaders& readers_;
  std::optional<std::string> declared_;
  std::optional<std::string> extension_;
  std::optional<std::string> stem_;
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

std::optional<core::format::FormatId> recorded_format(const TransmissionReadRun& run, bool cgmes,
                                                      const network::BalancedNetwork& net) {
  const auto& declared = run.declared();
  const auto& ext = run.extension();
  const auto& c = run.classification();
  auto known = [&](CaseFormatName code) {
    return c && c->status == JsonClassStatus::KnownTransmission &&
           c->code == static_cast<std::uint8_t>(code);
  };
  const bool rawx = (declared && EmitTarget::from_name(*declared) &&
                     EmitTarget::from_name(*declared)->kind == EmitTargetKind::PsseRawx) ||
                    ext == "rawx" || known(CaseFormatName::PsseRawx);
  const bool jiidm = (declared && parse_format_name(*declared) == CaseFormatName::Jiidm) ||
                     ext == "jiidm" || known(CaseFormatName::Jiidm);
  const bool xiidm = (declared && parse_format_name(*declared) == CaseFormatName::Xiidm) ||
                     ext == "xiidm" || (!declared && run.sniffs_as_iidm_xml());
  std::string_view id;
  if (rawx) {
    id = "psse-rawx";
  } else if (jiidm) {
    id = "jiidm";
  } else if (xiidm) {
    id = "xiidm";
  } else if (cgmes) {
    id = "cgmes";
  } else if (declared) {
    id = *declared;
  } else {
    id = network::enum_text(net->source_format);
  }
  auto parsed = core::format::FormatId::parse(id);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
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
      EmitTargetKind k;
      switch (static_cast<CaseFormatName>(c.code)) {
        case CaseFormatName::PowerModelsJson:
          k = EmitTargetKind::PowerModelsJson;
          break;
        case CaseFormatName::EgretJson:
          k = EmitTargetKind::EgretJson;
          break;
        case CaseFormatName::PsseRawx:
          k = EmitTargetKind::PsseRawx;
          break;
        case CaseFormatName::PandapowerJson:
          k = EmitTargetKind::PandapowerJson;
          break;
        case CaseFormatName::Goc3Json:
          k = EmitTargetKind::Goc3Json;
          break;
        case CaseFormatName::VexilJson:
          k = EmitTargetKind::VexilJson;
          break;
        case CaseFormatName::OpfdataJson:
          k = EmitTargetKind::OpfdataJson;
          break;
        case CaseFormatName::Jiidm:
          k = EmitTargetKind::Jiidm;
          break;
        default: {
          std::string_view token = c.code < kCaseFormatCount
                                       ? case_format_token(static_cast<CaseFormatName>(c.code))
                                       : std::string_view("unknown");
          return unknown("JSON classifier returned non-JSON transmission format `" +
                         std::string(token) + "`");
        }
      }
      return EmitTarget{k, 0};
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

TxError pwd_not_a_network_error() {
  return unknown(
      "a PowerWorld .pwd is display data, not a BalancedNetwork case; `kelvane::parse` reads it "
      "as kelvane.GeoLayer");
}

TxError distribution_extension_error() {
  return unknown_format_error("dss");
}

TxError reader_unavailable_error(std::string_view label) {
  return unknown(std::string(label) + " cannot be read: this build has no reader for it");
}

NetworkResult parse_by_format(std::string_view text, EmitTarget target, Stem stem,
                              collect::FindingCollector& findings,
                              const TransmissionReaders& readers) {
  switch (target.kind) {
    case EmitTargetKind::Goc3Json:
      return unknown(
          "goc3-json defines a GO Challenge 3 calculation; use kelvane::parse to obtain "
          "AcScucInstance or AcScucSolution");
    case EmitTargetKind::Jiidm:
      if (text.size() > kJiidmByteLimit) {
        return TxError::format_read("XIIDM XML",
                                    "JIIDM JSON exceeds the 67108864 byte input limit");
      }
      break;
    case EmitTargetKind::Cgmes: {
      if (!readers.cgmes_documents) return reader_unavailable_error(target.label());
      if (readers.cgmes_find_dtd) {
        if (auto e = readers.cgmes_find_dtd(text)) return std::move(*e);
      }
      // One profile document, named by the stem.
      std::vector<TransmissionReaders::ProfileDocument> documents;
      documents.push_back(
          {stem ? std::string(*stem) : std::string("profile.xml"), std::string(text)});
      return finish_nonempty(readers.cgmes_documents(std::move(documents), findings),
                             target.label());
    }
    default:
      break;
  }
  TextReader reader = readers.text[static_cast<std::size_t>(target.kind)];
  if (!reader) return reader_unavailable_error(target.label());
  return finish_nonempty(reader(text, stem, findings), target.label());
}

core::Result<TransmissionRead> read_transmission_source(
    Source source, std::optional<JsonClassification> classification,
    const TransmissionReaders& readers) {
  if (!classification && !source.is_directory()) {
    if (auto buffer = source.primary_buffer()) {
      std::string_view text = core::text::strip_one_bom((*buffer)->view());
      if (core::text::is_valid_utf8(text)) classification = probe::classify_json_document(text);
    }
  }
  TransmissionReadRun run(source, classification, readers);
  Outcome outcome = run.run();
  if (!outcome.result) outcome.result = reader_unavailable_error("case");
  if (!outcome.result->ok()) {
    return read_failure(std::move(*outcome.result).error(), std::move(run.findings()),
                        std::move(source));
  }
  network::BalancedNetwork net = std::move(*outcome.result).value();
  network::fill_component_ids(net);
  auto format = recorded_format(run, outcome.cgmes, net);
  auto records =
      build_read_records(std::move(source), std::move(format), std::move(run.findings().findings));
  if (!records) return std::move(records).error();
  return TransmissionRead{std::move(net), std::move(records->diagnostics),
                          std::move(records->records)};
}

}  // namespace kelvane::tx::format
