#include "kelvane/emit/distribution.hpp"

#include "dist/emit/write.hpp"
#include "dist/format/name.hpp"
#include "tx/format/emit/artifacts.hpp"
#include "tx/format/registry/format_names.hpp"

namespace kelvane::write {

namespace {

using dist::model::MulticonductorNetwork;

dist::convert::ModuleView view_of(const Module& module, const MulticonductorNetwork& network) {
  // Only the network read from the source may be replayed from it.
  const auto& retained = module.records.retained_source;
  return {network, retained && module.records.value_read_from_source ? &*retained : nullptr};
}

}  // namespace

core::Result<core::output::ArtifactOutput> emit_multiconductor(
    const Module& module, std::string_view target, core::output::OutputTarget destination) {
  const auto& network = module.value.get<MulticonductorNetwork>();
  if (auto format = dist::format::parse_distribution_format_name(target)) {
    return dist::emit::write_distribution(view_of(module, network), *format,
                                          std::move(destination));
  }
  if (tx::format::target_format_descriptor(target)) {
    return tx::format::unsupported_value_error(type_name(module.value), target);
  }
  return tx::format::unknown_target_error(target);
}

core::Result<core::output::ArtifactOutput> emit_multiconductor_bmopf(
    const Module& module, std::string_view version, core::output::OutputTarget destination) {
  const auto& network = module.value.get<MulticonductorNetwork>();
  dist::emit::DistWriteOptions options;
  options.bmopf_version = version == "0.1.0" ? 0 : 1;
  return dist::convert::emit_canonical(view_of(module, network),
                                       dist::model::DistSourceFormat::BmopfJson, options,
                                       std::move(destination));
}

}  // namespace kelvane::write
