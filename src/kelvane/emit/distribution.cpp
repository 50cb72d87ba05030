/*
 * Resolves the target name to a distribution format, then runs the canonical conversion with the
 * registered writers and adds the caller's notes to its result. An unknown name is refused before
 * the destination is moved from.
 */
#include "kelvane/emit/distribution.hpp"

#include "dist/convert/canonical.hpp"
#include "dist/format/name.hpp"
#include "kelvane/registry/value_drivers.hpp"
#include "tx/format/emit/artifacts.hpp"

namespace kelvane::emit {

core::Result<core::output::ArtifactOutput> emit_multiconductor_network(
    const Module& module, const dist::model::MulticonductorNetwork& network,
    std::string_view target, core::output::OutputTarget destination, bool may_keep_source,
    EmitNotes notes) {
  const auto format = dist::format::parse_distribution_format_name(target);
  if (!format) return tx::format::unknown_target_error(target);
  // Only the network read from the source may be replayed from it.
  const auto& retained = module.records.retained_source;
  const bool keep = may_keep_source && retained && module.records.value_read_from_source;
  // The retained source is lent as a pointer into the module; null leaves the conversion no source
  // to replay. A failed conversion returns without the notes.
  return append_notes(
      dist::convert::emit_canonical({network, keep ? &*retained : nullptr}, *format,
                                    dist::emit::DistWriteOptions{}, std::move(destination),
                                    registry::distribution_writers()),
      std::move(notes));
}

}  // namespace kelvane::emit
