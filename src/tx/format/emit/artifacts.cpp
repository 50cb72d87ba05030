/*
 * Turns a prepared network into output artifacts, either by copying the bytes of its retained
 * source or by running a format writer. emit_artifacts works in a fixed order: profile-set targets
 * branch off first, then come the replays, then the writer. Its replays need an identity cost
 * policy and a source declared in the target's format; a source that does not qualify goes on to
 * the writer. Artifacts are built completely before write_output is called, so an artifact error
 * returns with nothing handed over. same_source_format and source_stated_revision inspect the
 * retained source and write nothing.
 */
#include "tx/format/emit/artifacts.hpp"

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/output/paths.hpp"
#include "core/text/utf8.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/classify/json_class.hpp"
#include "tx/format/dispatch/source_names.hpp"
#include "tx/format/registry/format_driver.hpp"

namespace kelvane::tx::format {
namespace {

namespace codes = core::diagnostic::codes;
using core::output::Artifact;
using core::output::ArtifactOutput;
using core::output::Fidelity;
using core::output::OutputLayout;
using core::output::OutputTarget;

// Family and code of a format name: a case format, or else a distribution
// format.
struct ResolvedName {
  // Part of the comparison because the two families number their formats separately: code 1 as a
  // case format and code 1 as a distribution format must not compare equal.
  bool distribution = false;
  std::uint8_t code = 0;
  friend bool operator==(const ResolvedName&, const ResolvedName&) = default;
};

// Case formats are tried first, so a name both lookups accept resolves to the case format. An
// unrecognised name gives nullopt.
std::optional<ResolvedName> resolve_name(std::string_view name) {
  if (auto code = parse_format_name(name))
    return ResolvedName{false, static_cast<std::uint8_t>(*code)};
  if (auto dist = classify_distribution_name(name)) return ResolvedName{true, *dist};
  return std::nullopt;
}

core::Result<ArtifactOutput> single_file(OutputTarget destination, std::string name,
                                         std::string bytes, Fidelity fidelity,
                                         std::vector<core::diagnostic::Diagnostic> diagnostics) {
  auto artifact = Artifact::make(std::move(name), std::move(bytes));
  if (!artifact) return std::move(artifact).error();
  std::vector<Artifact> artifacts;
  artifacts.push_back(std::move(*artifact));
  return core::output::write_output(std::move(destination), OutputLayout::File, fidelity,
                                    std::move(artifacts), std::move(diagnostics));
}

const std::optional<core::source::Source>& retained(const PreparedOutput& p) {
  return p.records.retained_source;
}

// The result is a view, not a copy, so it must not outlive the text it refers to. It is empty both
// without a retained source and with one that declares no format.
std::optional<std::string_view> declared_of(const PreparedOutput& p) {
  if (!retained(p) || !retained(p)->declared_format()) return std::nullopt;
  return retained(p)->declared_format()->view();
}

// Replays the source or runs the driver's writer. The declared name must equal the row's token
// exactly; a different spelling goes to the writer, unlike in emit_artifacts, which parses the
// name and compares kinds.
core::Result<ArtifactOutput> emit_profile_set(EmitTarget target, PreparedOutput& prepared,
                                        const GenCostPolicy& policy, OutputTarget destination,
                                        const FormatDrivers& drivers) {
  network::BalancedNetwork net = prepared.network;
  std::vector<core::diagnostic::Diagnostic> diagnostics;
  if (!policy.is_identity()) {
    auto applied = apply_gen_cost_policy(net, policy);
    if (!applied) return error_from_tx_error(std::move(applied).error());
    net = std::move(applied.value().network);
    diagnostics = std::move(applied.value().findings);
  } else if (declared_of(prepared) == target.row().token) {
    // The match above proves that a source is retained, since declared_of gives nullopt without
    // one, so the dereference needs no test of its own.
    const core::source::Source& source = *retained(prepared);
    // A directory whose value was not read from it skips both replays, as the next test excludes
    // directories, and is written anew from the network.
    if (source.is_directory() && prepared.records.value_read_from_source) {
      return replay_directory(source, std::move(destination));
    }
    if (!source.is_directory() && source.acquired_buffers().size() == 1) {
      auto buffer = source.primary_buffer();
      if (!buffer) return std::move(buffer).error();
      // The fallback name. The buffer's own last path component replaces it only if that is valid
      // UTF-8 and a portable relative path.
      std::string name = "case.zip";
      if (auto last = last_path_component((*buffer)->name())) {
        if (core::text::is_valid_utf8(*last) && core::output::is_portable_relative_path(*last)) {
          name = std::string(*last);
        }
      }
      return single_file(std::move(destination), std::move(name), std::string((*buffer)->view()),
                         Fidelity::ExactSameFormat, {});
    }
  }
  // From here on the output is written from `net`, which already carries the result of a cost
  // policy that is not the identity.
  const FormatDriver* driver = drivers.of(target.kind);
  if (!driver || !driver->write) return error_from_tx_error(writer_unavailable_error(target));
  auto written = write_with_losses(*driver, net, target.writer_options(),
                                  target_family(target.kind));
  if (!written) return error_from_tx_error(std::move(written).error());
  std::vector<Artifact> artifacts;
  for (auto& file : written.value().files) {
    auto artifact = Artifact::make(std::move(file.name), std::move(file.bytes));
    if (!artifact) return std::move(artifact).error();
    artifacts.push_back(std::move(*artifact));
  }
  // Appended after the policy's findings, so the diagnostics keep the order in which the steps
  // ran.
  for (auto& d : written.value().diagnostics) diagnostics.push_back(std::move(d));
  return core::output::write_output(std::move(destination), OutputLayout::Directory,
                                    Fidelity::Canonical, std::move(artifacts),
                                    std::move(diagnostics));
}

}  // namespace

core::Error unknown_target_error(std::string_view target) {
  return core::Error::from_registry(
      codes::REQUEST_EMIT_UNKNOWN_FORMAT,
      std::string(target) + " is not a recognized target format name");
}

core::Error unsupported_value_error(std::string_view type_name, std::string_view target) {
  return core::Error::from_registry(codes::REQUEST_EMIT_UNSUPPORTED_VALUE_TYPE,
                                    "a " + std::string(type_name) +
                                        " module cannot be emitted as " + std::string(target) +
                                        "; serialize writes Kelvane IR");
}

// The listed entry serves both as the key for reading the buffer and as the artifact's name, which
// keeps the relative paths. The first entry that cannot be read or named ends the replay with its
// error, before write_output is reached.
core::Result<ArtifactOutput> replay_directory(const core::source::Source& source,
                                              OutputTarget destination) {
  auto entries = source.list_entries();
  if (!entries) return std::move(entries).error();
  std::vector<Artifact> artifacts;
  for (const std::string& entry : *entries) {
    auto buffer = source.child_buffer(entry);
    if (!buffer) return std::move(buffer).error();
    auto artifact = Artifact::make(entry, std::string((*buffer)->view()));
    if (!artifact) return std::move(artifact).error();
    artifacts.push_back(std::move(*artifact));
  }
  return core::output::write_output(std::move(destination), OutputLayout::Directory,
                                    Fidelity::ExactSameFormat, std::move(artifacts), {});
}

bool same_source_format(const core::module::ModuleRecords& records, std::string_view target) {
  if (!records.retained_source) return false;
  const core::source::Source& source = *records.retained_source;
  if (source.acquired_buffers().size() != 1) return false;
  auto wanted = resolve_name(target);
  if (!wanted) return false;
  // A declared format settles the answer and the content is not looked at. A declared name that
  // resolves to nothing gives false, because `wanted` holds a value here.
  if (const auto& declared = source.declared_format()) {
    return resolve_name(declared->view()) == wanted;
  }
  auto buffer = source.primary_buffer();
  if (!buffer) return false;
  // The byte order mark is removed before the text is checked and classified.
  std::string_view text = core::text::strip_one_bom((*buffer)->view());
  if (!core::text::is_valid_utf8(text)) return false;
  classify::JsonClassification c = classify::classify_json_document(text);
  // The code alone is ambiguous between the families, so the status must match too: with wanted
  // code 2 of a distribution format, a document classified as KnownTransmission with code 2 is
  // refused.
  const auto status = wanted->distribution ? classify::JsonClassStatus::KnownDistribution
                                           : classify::JsonClassStatus::KnownTransmission;
  return c.status == status && c.code == wanted->code;
}

std::optional<std::uint16_t> source_stated_revision(const core::module::ModuleRecords& records,
                                                  const network::BalancedNetwork& net,
                                                  const FormatDrivers& drivers) {
  if (!records.retained_source) return std::nullopt;
  // The driver of the network's source format, when that format states
  // revisions.
  const FormatDriver* driver = nullptr;
  // The first row with the network's source format decides. If no row matches, or the row has no
  // driver, the pointer stays null and the result is nullopt.
  for (const FormatRow& row : case_rows()) {
    if (source_format(row) != net->source_format) continue;
    driver = drivers.of(row);
    break;
  }
  if (!driver || !driver->stated_revision) return std::nullopt;
  const core::source::Source& source = *records.retained_source;
  if (source.is_directory()) return std::nullopt;
  auto buffer = source.primary_buffer();
  if (!buffer) return std::nullopt;
  std::string_view text = core::text::strip_one_bom((*buffer)->view());
  if (!core::text::is_valid_utf8(text)) return std::nullopt;
  auto revision = driver->stated_revision(text);
  // A revision that cannot be read is dropped without a diagnostic; the caller sees the same
  // nullopt as for a format that states none.
  if (!revision) return std::nullopt;
  return revision.value();
}

// `source_revision` matters on the writer path only: profile sets and replays return before it is
// read.
core::Result<ArtifactOutput> emit_artifacts(PreparedOutput prepared, EmitTarget target,
                                            const GenCostPolicy& policy, OutputTarget destination,
                                            std::optional<std::uint16_t> source_revision,
                                            const FormatDrivers& drivers) {
  if (target.row().write == WriteShape::ProfileSet) {
    return emit_profile_set(target, prepared, policy, std::move(destination), drivers);
  }
  // Any other policy rules out a replay, because the source's bytes do not contain the result of
  // applying it.
  const bool identity = policy.is_identity();
  const std::optional<std::string_view> declared = declared_of(prepared);
  const std::optional<EmitTarget> declared_target =
      declared ? EmitTarget::from_name(*declared) : std::nullopt;
  // Compares kinds, not revisions; those are checked before the second replay. True implies a
  // retained source, which the first replay relies on when it dereferences without a test.
  const bool same_kind = declared_target && declared_target->kind == target.kind;

  // Replays.
  if (identity && same_kind && target.row().replays_whole_file &&
      retained(prepared)->acquired_buffers().size() == 1) {
    // A buffer that cannot be obtained is returned as an error here, whereas the replay below goes
    // on to the writer in that case. This path also checks neither UTF-8 nor the revision.
    auto buffer = retained(prepared)->primary_buffer();
    if (!buffer) return std::move(buffer).error();
    return single_file(std::move(destination), "case." + std::string(target.extension()),
                       std::string((*buffer)->view()), Fidelity::ExactSameFormat, {});
  }
  if (identity && retained(prepared) && same_kind) {
    auto buffer = retained(prepared)->primary_buffer();
    if (buffer && core::text::is_valid_utf8((*buffer)->view())) {
      bool replay = true;
      // With revisions, the same kind is not enough: a source stating 33 is replayed for target
      // revision 33 but rewritten for 34. A missing reader, an unsupported target revision or an
      // unreadable statement also leads to the writer.
      if (target.has_revisions()) {
        replay = false;
        const FormatDriver* driver = drivers.of(target.kind);
        if (driver && driver->stated_revision && target.writes_supported_revision()) {
          auto stated = driver->stated_revision(core::text::strip_one_bom((*buffer)->view()));
          replay = stated && stated.value() == target.revision();
        }
      }
      if (replay) {
        // The whole buffer is copied, including a byte order mark, which was stripped only for
        // reading the revision.
        return single_file(std::move(destination), "case", std::string((*buffer)->view()),
                           Fidelity::ExactSameFormat, {});
      }
    }
  }

  // The writer.
  network::BalancedNetwork net = prepared.network;
  std::vector<core::diagnostic::Diagnostic> diagnostics;
  if (!identity) {
    auto applied = apply_gen_cost_policy(net, policy);
    if (!applied) return error_from_tx_error(std::move(applied).error());
    net = std::move(applied.value().network);
    diagnostics = std::move(applied.value().findings);
  }
  // The parts a writer keeps go on to write_output, which joins them for a
  // target that does not take them.
  auto written = emit_by_format(net, target, drivers, true);
  if (!written) return error_from_tx_error(std::move(written).error());
  WriterOutput out = std::move(written).value();
  for (auto& d : out.diagnostics) diagnostics.push_back(std::move(d));
  // A downgrade is considered only within one format, as revision numbers of different formats are
  // not comparable. The note follows the policy's and the writer's diagnostics.
  if (source_revision && net->source_format == source_format(target.row())) {
    if (auto note = revision_downgrade(target, *source_revision)) {
      diagnostics.push_back(diag::diagnostic_from_entry(*note->code, std::move(note->text)));
    }
  }
  // When the writer returned parts, they become the artifact and `out.bytes` is not used;
  // otherwise the bytes are written as a single file.
  if (!out.parts.empty()) {
    auto artifact = Artifact::make("case", std::move(out.parts));
    if (!artifact) return std::move(artifact).error();
    std::vector<Artifact> artifacts;
    artifacts.push_back(std::move(*artifact));
    return core::output::write_output(std::move(destination), OutputLayout::File, out.fidelity,
                                      std::move(artifacts), std::move(diagnostics));
  }
  return single_file(std::move(destination), "case", std::move(out.bytes), out.fidelity,
                     std::move(diagnostics));
}

}  // namespace kelvane::tx::format
