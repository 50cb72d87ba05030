#include "dist/convert/canonical.hpp"

#include "core/diagnostic/codes.hpp"
#include "core/ident/dist_json_keys.hpp"
#include "core/output/paths.hpp"
#include "core/text/utf8.hpp"
#include "dist/convert/readiness.hpp"
#include "dist/format/name.hpp"
#include "dist/format/registry/dist_rows.hpp"

namespace kelvane::dist::convert {

using model::DistSourceFormat;
namespace codes = core::diagnostic::codes;

namespace {

// The primary buffer's text when the source may be replayed for the target.
std::optional<std::string_view> replay_text(const ModuleView& m, DistSourceFormat target,
                                            const emit::DistWriteOptions& o,
                                            core::source::BufferRef& keep) {
  if (!format::dist_format_row(target).replays_under(o) || !m.retained_source) return std::nullopt;
  const core::source::Source& src = *m.retained_source;
  auto primary = src.primary_buffer();
  if (!primary.ok()) return std::nullopt;
  // A case spread over further files (includes, redirects) does not read
  // back from its primary text alone.
  if (src.acquired_buffers().size() > 1) return std::nullopt;
  const auto& declared = src.declared_format();
  if (!declared || format::parse_distribution_format_name(declared->view()) != target)
    return std::nullopt;
  if (m.network.tables().source_format != target) return std::nullopt;
  keep = std::move(*primary);
  if (!core::text::is_valid_utf8(keep->view())) return std::nullopt;
  return keep->view();
}

}  // namespace

bool replays_source(const ModuleView& module, DistSourceFormat target,
                    const emit::DistWriteOptions& options) {
  core::source::BufferRef keep;
  return replay_text(module, target, options, keep).has_value();
}

core::Result<core::output::ArtifactOutput> emit_canonical(const ModuleView& module,
                                                          DistSourceFormat target,
                                                          const emit::DistWriteOptions& options,
                                                          core::output::OutputTarget destination,
                                                          const emit::DistWriters& writers) {
  emit::LoweredOutput lowered;
  core::source::BufferRef keep;
  if (auto text = replay_text(module, target, options, keep)) {
    lowered.payload = std::string(*text);
    lowered.fidelity = core::output::Fidelity::ExactSameFormat;
  } else {
    if (auto f = first_deferred_geometry(module.network)) {
      return core::Error::from_registry(
          codes::BUILD_DIST_ELECTRICAL_INCOMPLETE,
          f->target + ": " + f->message +
              "; retain the source module or provide explicit conductor impedances before "
              "canonical conversion");
    }
    auto low = emit::lower_for_target(module.network, target, options, writers);
    if (!low.ok()) return std::move(low).error();
    lowered = std::move(*low);
  }
  std::vector<core::output::Artifact> artifacts;
  core::output::OutputLayout layout;
  const format::DistFormatRow& row = format::dist_format_row(target);
  if (row.folder_output) {
    layout = core::output::OutputLayout::Directory;
    artifacts.push_back({std::move(lowered.payload), std::string(row.artifact)});
    for (auto& [name, bytes] : lowered.extra_artifacts) {
      if (!core::output::is_portable_relative_path(name)) {
        return core::Error::from_registry(
            codes::REQUEST_OUTPUT_INVALID_ARTIFACT_PATH,
            "artifact paths must be bounded portable relative paths with slash separators");
      }
      artifacts.push_back({std::move(bytes), std::move(name)});
    }
  } else {
    layout = core::output::OutputLayout::File;
    artifacts.push_back({std::move(lowered.payload), std::string(row.artifact)});
  }
  return core::output::write_output(std::move(destination), layout, lowered.fidelity,
                                    std::move(artifacts), std::move(lowered.diagnostics));
}

DistError not_a_distribution_document() {
  namespace keys = core::ident;
  return error::Json{"distribution",
                     keys::not_a_distribution_document(keys::kDistJsonSniffRow.no_companion)};
}

}  // namespace kelvane::dist::convert
