#include "kelvane/emit/distribution.hpp"

#include "dist/emit/write.hpp"
#include "dist/format/name.hpp"
#include "tx/format/emit/artifacts.hpp"

namespace kelvane::write {

core::Result<core::output::ArtifactOutput> emit_multiconductor_network(
    const Module& module, const dist::model::MulticonductorNetwork& network,
    std::string_view target, core::output::OutputTarget destination, bool may_keep_source,
    EmitNotes notes) {
  const auto format = dist::format::parse_distribution_format_name(target);
  if (!format) return tx::format::unknown_target_error(target);
  // Only the network read from the source may be replayed from it.
  const auto& retained = module.records.retained_source;
  const bool keep = may_keep_source && retained && module.records.value_read_from_source;
  return append_notes(dist::emit::write_distribution({network, keep ? &*retained : nullptr},
                                                     *format, std::move(destination)),
                      std::move(notes));
}

core::Result<core::output::ArtifactOutput> emit_multiconductor_bmopf(
    const dist::model::MulticonductorNetwork& network, std::uint8_t bmopf_version,
    core::output::OutputTarget destination, EmitNotes notes) {
  dist::emit::DistWriteOptions options;
  options.bmopf_version = bmopf_version;
  return append_notes(dist::convert::emit_canonical({network, nullptr},
                                                    dist::model::DistSourceFormat::BmopfJson,
                                                    options, std::move(destination)),
                      std::move(notes));
}

}  // namespace kelvane::write
