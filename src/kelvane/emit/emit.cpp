#include "kelvane/emit/emit.hpp"

#include <array>
#include <optional>
#include <string>

#include "core/diagnostic/codes.hpp"

#include "core/text/text.hpp"
#include "kelvane/emit/distribution.hpp"
#include "kelvane/write/calculation_values.hpp"
#include "matrix/io/gridfm/export.hpp"
#include "prob/formats/goc3/problem.hpp"
#include "tx/contingency/con.hpp"
#include "tx/contingency/mon.hpp"
#include "tx/contingency/sub.hpp"
#include "tx/format/emit/artifacts.hpp"
#include "tx/format/registry/format_names.hpp"
#include "tx/geo/layer/geojson.hpp"

namespace kelvane::write {
namespace {

using core::module::ValueKind;
using core::output::ArtifactOutput;
using core::output::OutputTarget;
namespace txf = tx::format;

bool is_collection(ValueKind k) {
  return k == ValueKind::TimeSeries || k == ValueKind::ScenarioSet;
}

// Whether the directory source of a module is replayed for this target: the
// rule of the format both names select.
bool directory_replay_matches(std::string_view declared, std::string_view target) {
  const txf::FormatRow* d = txf::find_format_row(declared);
  const txf::FormatRow* t = txf::find_format_row(target);
  if (!d || d != t) return false;
  switch (t->directory_replay) {
    case txf::DirectoryReplay::SameToken:
      return txf::target_format_descriptor(declared) && txf::target_format_descriptor(target);
    case txf::DirectoryReplay::ExactName:
      return core::text::ascii_ieq(declared, t->token) && core::text::ascii_ieq(target, t->token);
    case txf::DirectoryReplay::None:
      break;
  }
  return false;
}

core::Result<ArtifactOutput> one_file(OutputTarget destination, std::string name, std::string bytes,
                                      core::output::Fidelity fidelity) {
  auto artifact = core::output::Artifact::make(std::move(name), std::move(bytes));
  if (!artifact) return std::move(artifact).error();
  std::vector<core::output::Artifact> artifacts;
  artifacts.push_back(std::move(*artifact));
  return core::output::write_output(std::move(destination), core::output::OutputLayout::File,
                                    fidelity, std::move(artifacts), {});
}

core::Error unsupported(std::string message) {
  return core::Error::from_registry(core::diagnostic::codes::REQUEST_EMIT_UNSUPPORTED_VALUE_TYPE,
                                    message);
}

// The geographic layer road: the canonical GeoJSON for a layer target,
// refusals for every other.
core::Result<ArtifactOutput> emit_geo_layer(const Module& module, std::string_view target,
                                            OutputTarget destination) {
  const std::string t(target);
  if (txf::is_geo_format_name(target)) {
    return one_file(std::move(destination), "geo.json",
                    tx::geo::layer::write_geojson(module.value.get<tx::geo::GeoLayer>()),
                    core::output::Fidelity::Canonical);
  }
  if (txf::is_pwd_format_name(target)) {
    return unsupported(t +
                       " names the PowerWorld display file, which has no writer; write the layer "
                       "as `geo-json`");
  }
  if (!txf::target_format_descriptor(target)) return txf::unknown_target_error(target);
  return unsupported(t +
                     " states a grid case, not kelvane.GeoLayer; write a layer as `geo-json` or "
                     "place it onto a case with apply_geo_layer");
}

// The PSS/E analysis file road: the replay of the file read, and the
// refusals of other targets.
core::Result<ArtifactOutput> emit_analysis_file(const Module& module, std::string_view target,
                                                OutputTarget destination) {
  using K = txf::AnalysisFileKind;
  const ValueKind kind = value_kind(module.value);
  const K own = kind == ValueKind::ContingencySet ? K::ContingencyFile
                : kind == ValueKind::SubsystemSet ? K::SubsystemFile
                                                  : K::MonitoredFile;
  constexpr std::array<std::string_view, 3> kArtifact{"contingency.con", "subsystem.sub",
                                                      "monitored.mon"};
  constexpr std::array<std::string_view, 3> kToken{"psse-con", "psse-sub", "psse-mon"};
  const auto i = static_cast<std::size_t>(own);
  const std::string type(type_name(module.value));
  const auto wanted = txf::classify_analysis_file_name(target);
  if (wanted == own) {
    std::string text;
    if (const auto* con = module.value.get_if<tx::contingency::ContingencySet>()) {
      text = tx::contingency::write_psse_con(*con);
    } else if (const auto* sub = module.value.get_if<tx::contingency::SubsystemSet>()) {
      text = tx::contingency::write_psse_sub(*sub);
    } else {
      text = tx::contingency::write_psse_mon(module.value.get<tx::contingency::MonitoredSet>());
    }
    return one_file(std::move(destination), std::string(kArtifact[i]), std::move(text),
                    core::output::Fidelity::Canonical);
  }
  if (wanted) {
    return unsupported(std::string(target) +
                       " names another PSS/E contingency analysis file, not " + type +
                       "; write this one as `" + std::string(kToken[i]) + "`");
  }
  if (!txf::target_format_descriptor(target)) return txf::unknown_target_error(target);
  return unsupported(std::string(target) + " states a grid case, not " + type +
                     "; write this file as `" + std::string(kToken[i]) + "`");
}

// The network of a balanced power flow or optimal power flow solution with
// the solution's values written into it.
std::optional<tx::network::BalancedNetwork> solution_network(const ModuleValue& value) {
  if (const auto* s = value.get_if<prob::solution::DcPfSolution>())
    return apply_solution_values(*s);
  if (const auto* s = value.get_if<prob::solution::AcPfSolution>())
    return apply_solution_values(*s);
  if (const auto* s = value.get_if<prob::solution::DcOpfSolution>())
    return apply_solution_values(*s);
  if (const auto* s = value.get_if<prob::solution::AcOpfSolution>())
    return apply_solution_values(*s);
  return std::nullopt;
}

core::Result<ArtifactOutput> with_notes(core::Result<ArtifactOutput> out, EmitNotes notes) {
  if (!out) return out;
  for (auto& n : notes) out->diagnostics.push_back(std::move(n));
  return out;
}

}  // namespace

core::Result<ArtifactOutput> emit_module_request(const Module& module, std::string_view target,
                                                 OutputTarget destination,
                                                 const txf::TransmissionWriters& writers) {
  Module copy{module.value, module.diagnostics, module.records};
  return emit_value(std::move(copy), target, std::move(destination), writers);
}

core::Result<ArtifactOutput> emit_value(Module module, std::string_view target,
                                        OutputTarget destination,
                                        const txf::TransmissionWriters& writers) {
  const ValueKind kind = value_kind(module.value);
  const std::string type(type_name(module.value));

  // Versioned BMOPF names are written only by the distribution road.
  constexpr std::string_view kBmopf = "bmopf-json@";
  if (target.size() >= kBmopf.size() && target.starts_with(kBmopf)) {
    std::string_view rest = target.substr(kBmopf.size());
    if (rest != "0.1.0" && rest != "0.2.0") return txf::unknown_target_error(target);
    if (kind == ValueKind::MulticonductorNetwork) {
      return emit_multiconductor_bmopf(module, rest, std::move(destination));
    }
    return txf::unsupported_value_error(type, target);
  }

  // An unchanged directory source of the target's own format is replayed
  // file by file, when the value is the one read from it.
  const auto& retained = module.records.retained_source;
  if (retained && retained->is_directory() && retained->declared_format() &&
      module.records.value_read_from_source &&
      directory_replay_matches(retained->declared_format()->view(), target)) {
    return txf::replay_directory(*retained, std::move(destination));
  }

  // A unit-commitment solution written as a GO Challenge 3 solution document.
  if (const auto* scuc = module.value.get_if<prob::solution::AcScucSolution>()) {
    const auto descriptor = txf::target_format_descriptor(target);
    if (descriptor && descriptor->token == "goc3-json") {
      auto text = prob::formats::goc3::write_goc3_output(*scuc);
      if (!text) return std::move(text).error();
      return one_file(std::move(destination), "solution.json", std::move(*text),
                      core::output::Fidelity::Canonical);
    }
  }

  // An unchanged single-buffer source of a value other than a network, when
  // the value is the one read from it (one entry of a collection is not).
  // The PSS/E analysis files are always written by their writers.
  const bool analysis_file = kind == ValueKind::ContingencySet || kind == ValueKind::SubsystemSet ||
                             kind == ValueKind::MonitoredSet;
  if (kind != ValueKind::BalancedNetwork && kind != ValueKind::MulticonductorNetwork &&
      !analysis_file && retained && module.records.value_read_from_source &&
      txf::same_source_format(module.records, target)) {
    if (auto buffer = retained->primary_buffer()) {
      auto artifact = core::output::Artifact::make("case", std::string((*buffer)->view()));
      if (!artifact) return std::move(artifact).error();
      std::vector<core::output::Artifact> artifacts;
      artifacts.push_back(std::move(*artifact));
      return core::output::write_output(std::move(destination), core::output::OutputLayout::File,
                                        core::output::Fidelity::ExactSameFormat,
                                        std::move(artifacts), {});
    }
  }

  if (auto* net = module.value.get_if<tx::network::BalancedNetwork>()) {
    tx::network::BalancedNetwork network = *net;
    return emit_balanced_network(std::move(module), std::move(network), target,
                                 std::move(destination), true, {}, writers);
  }
  if (kind == ValueKind::MulticonductorNetwork) {
    return emit_multiconductor(module, target, std::move(destination));
  }
  if (kind == ValueKind::GeoLayer) return emit_geo_layer(module, target, std::move(destination));
  if (analysis_file) {
    return emit_analysis_file(module, target, std::move(destination));
  }
  if (is_collection(kind) && !txf::target_format_descriptor(target)) {
    return txf::unknown_target_error(target);
  }
  // Calculation values are written into a copy of their network first.
  if (const auto* point = module.value.get_if<prob::operating::BalancedOperatingPoint>()) {
    auto [network, notes] = emit_operating_point_quantities(*point, target);
    return emit_balanced_network(std::move(module), std::move(network), target,
                                 std::move(destination), false, std::move(notes), writers);
  }
  if (const auto* point = module.value.get_if<prob::operating::MulticonductorOperatingPoint>()) {
    auto [network, notes] = apply_multiconductor_operating_point(*point, target);
    module.value = ModuleValue(std::move(network));
    module.records.value_read_from_source = false;
    return with_notes(emit_multiconductor(module, target, std::move(destination)),
                      std::move(notes));
  }
  if (auto solved = solution_network(module.value)) {
    EmitNotes notes;
    notes.push_back(core::diagnostic::Diagnostic::from_entry(
        core::diagnostic::codes::EMIT_SOLUTION_DATA_OMITTED,
        std::string(target) + " cannot represent every " + type +
            " result; emitted the network values it supports, while Kelvane IR retains the "
            "complete solution"));
    return emit_balanced_network(std::move(module), std::move(*solved), target,
                                 std::move(destination), false, std::move(notes), writers);
  }
  // Every other kind needs a road this build does not hold.
  return txf::unsupported_value_error(type, target);
}

core::Result<ArtifactOutput> emit_balanced_network(Module module,
                                                   tx::network::BalancedNetwork network,
                                                   std::string_view target,
                                                   OutputTarget destination, bool may_keep_source,
                                                   EmitNotes notes,
                                                   const txf::TransmissionWriters& writers) {
  txf::PreparedOutput prepared{std::move(module.records), std::move(network)};
  // The revision of a PSS/E source decides the downgrade note even when the
  // source itself is not kept for replay.
  const auto source_revision =
      txf::source_psse_revision(prepared.records, prepared.network, writers);
  // Only the network read from the source may be replayed from it.
  if (!may_keep_source || !prepared.records.value_read_from_source ||
      !txf::same_source_format(prepared.records, target)) {
    prepared.records.retained_source.reset();
  }
  const txf::GenCostPolicy preserve;
  // The output name is resolved once: the row it selects decides the road.
  const txf::FormatRow* row = txf::find_format_row(target);
  const bool names_output = row && txf::target_format_descriptor(target);
  if (names_output && row->write == txf::WriteShape::Folder) {
    if (!writers.pypsa_folder) {
      return txf::error_from_tx_error(
          tx::TxError(tx::tx_error::WriteUnsupported{std::string(row->token)}));
    }
    auto written = writers.pypsa_folder(prepared.network);
    if (!written) return txf::error_from_tx_error(std::move(written).error());
    std::vector<core::output::Artifact> artifacts;
    for (auto& f : written.value().files) {
      auto a = core::output::Artifact::make(std::move(f.name), std::move(f.bytes));
      if (!a) return std::move(a).error();
      artifacts.push_back(std::move(*a));
    }
    return with_notes(
        core::output::write_output(std::move(destination), core::output::OutputLayout::Directory,
                                   core::output::Fidelity::Canonical, std::move(artifacts),
                                   std::move(written.value().findings)),
        std::move(notes));
  }
  if (names_output && row->write == txf::WriteShape::Dataset) {
    // The emit road writes one snapshot, scenario 0, with the default options.
    auto batch = matrix::io::gridfm::number_snapshots({prepared.network}, 0);
    if (!batch) return std::move(batch).error().into_error();
    auto written = matrix::io::gridfm::export_dataset(batch.value(), {});
    if (!written) return std::move(written).error().into_error();
    std::vector<core::output::Artifact> artifacts;
    for (auto& f : written.value().artifacts) {
      auto a = core::output::Artifact::make(std::move(f.name),
                                            std::string(f.bytes.begin(), f.bytes.end()));
      if (!a) return std::move(a).error();
      artifacts.push_back(std::move(*a));
    }
    return with_notes(
        core::output::write_output(std::move(destination), core::output::OutputLayout::Directory,
                                   core::output::Fidelity::Canonical, std::move(artifacts),
                                   std::move(written.value().diagnostics)),
        std::move(notes));
  }
  if (names_output && !txf::has_target(*row) && row->write == txf::WriteShape::Refused) {
    return txf::error_from_tx_error(
        tx::TxError(tx::tx_error::WriteUnsupported{std::string(row->token)}));
  }
  auto emit_target = txf::EmitTarget::from_name(target);
  if (!emit_target) return txf::unknown_target_error(target);
  return with_notes(txf::emit_artifacts(std::move(prepared), *emit_target, preserve,
                                        std::move(destination), source_revision, writers),
                    std::move(notes));
}

}  // namespace kelvane::write
