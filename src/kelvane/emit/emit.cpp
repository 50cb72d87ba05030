#include "kelvane/emit/emit.hpp"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/diagnostic/codes.hpp"
#include "core/diagnostic/predicted_loss.hpp"

#include "core/text/text.hpp"
#include "core/ident/value_formats.hpp"
#include "kelvane/emit/distribution.hpp"
#include "kelvane/registry/value_drivers.hpp"
#include "kelvane/write/calculation_values.hpp"
#include "prob/value/calculation_network.hpp"
#include "tx/format/emit/artifacts.hpp"
#include "tx/format/registry/format_names.hpp"

namespace kelvane::emit {
namespace {

using core::module::ValueKind;
using core::output::ArtifactOutput;
using core::output::OutputTarget;
namespace txf = tx::format;

// The road a value kind takes to its artifacts once no replay applies.
using Road = registry::WriteRoad;

// The network a network road writes for the value.
enum class NetworkOf : std::uint8_t {
  Value,           // the value is the network; only it may be replayed from its source
  OperatingPoint,  // the point's quantities written into a copy of its network
  Calculation,     // the network the instance (or the solved instance) holds, as it is
  SolutionValues,  // the solution's values written into a copy of that network
};

// The one note that says what the target leaves out.
enum class Note : std::uint8_t { None, Calculation, Solution, Relaxation };

// What a target of a commitment calculation's own format does with the kind.
enum class OnCommitmentDocument : std::uint8_t {
  SameRoad,  // no different from any other target
  Refused,   // the format's problem document is only read
  Solution,  // the format's solution document
};

struct KindRoad {
  Road road;
  NetworkOf network = NetworkOf::Value;
  Note note = Note::None;
  OnCommitmentDocument commitment = OnCommitmentDocument::SameRoad;
};

// One row per value kind, in kind order.
constexpr std::array<KindRoad, core::module::kValueKindCount> kKindRoads{{
    {Road::Transmission},                                              // BalancedNetwork
    {Road::Distribution},                                              // MulticonductorNetwork
    {Road::Geographic},                                                // GeoLayer
    {Road::AnalysisFile},                                              // ContingencySet
    {Road::AnalysisFile},                                              // SubsystemSet
    {Road::AnalysisFile},                                              // MonitoredSet
    {Road::Transmission, NetworkOf::OperatingPoint},                   // balanced point
    {Road::Distribution, NetworkOf::OperatingPoint},                   // multiconductor point
    {Road::Refused},                                                   // TimeSeries
    {Road::Refused},                                                   // ScenarioSet
    {Road::Transmission, NetworkOf::Calculation, Note::Calculation},  // DcPfInstance
    {Road::Transmission, NetworkOf::Calculation, Note::Calculation},  // AcPfInstance
    {Road::Transmission, NetworkOf::Calculation, Note::Calculation},  // DcOpfInstance
    {Road::Transmission, NetworkOf::Calculation, Note::Calculation},  // AcOpfInstance
    {Road::Distribution, NetworkOf::Calculation, Note::Calculation},  // McAcPfInstance
    {Road::Distribution, NetworkOf::Calculation, Note::Calculation},  // McAcOpfInstance
    {Road::Distribution, NetworkOf::Calculation, Note::Calculation},  // LinDist3FlowPfInstance
    {Road::Distribution, NetworkOf::Calculation, Note::Calculation},  // LinDist3FlowOpfInstance
    {Road::Transmission, NetworkOf::Calculation, Note::Calculation,
     OnCommitmentDocument::Refused},                                   // AcScucInstance
    {Road::Transmission, NetworkOf::SolutionValues, Note::Solution},  // DcPfSolution
    {Road::Transmission, NetworkOf::SolutionValues, Note::Solution},  // AcPfSolution
    {Road::Transmission, NetworkOf::SolutionValues, Note::Solution},  // DcOpfSolution
    {Road::Transmission, NetworkOf::SolutionValues, Note::Solution},  // AcOpfSolution
    {Road::Transmission, NetworkOf::Calculation, Note::Relaxation},   // SocwrOpfSolution
    {Road::Distribution, NetworkOf::Calculation, Note::Solution},     // McAcPfSolution
    {Road::Distribution, NetworkOf::Calculation, Note::Solution},     // McAcOpfSolution
    {Road::Distribution, NetworkOf::Calculation, Note::Solution},     // LinDist3FlowPfSolution
    {Road::Distribution, NetworkOf::Calculation, Note::Solution},     // LinDist3FlowOpfSolution
    {Road::Transmission, NetworkOf::Calculation, Note::Solution,
     OnCommitmentDocument::Solution},                                  // AcScucSolution
}};

using prob::value::calculation_network;

// The network of `Net` that the row's column gives for the value, with the
// notes of an operating point; none when the value holds no such network
// (a row that disagrees with its kind).
template <class Net>
std::optional<std::pair<Net, EmitNotes>> network_of(const ModuleValue& value, NetworkOf from,
                                                    std::string_view target) {
  return std::visit(
      [&](const auto& v) -> std::optional<std::pair<Net, EmitNotes>> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Net>) {
          if (from == NetworkOf::Value) return std::pair<Net, EmitNotes>{v, {}};
        } else if constexpr (std::is_same_v<V, prob::operating::BalancedOperatingPoint> &&
                             std::is_same_v<Net, tx::network::BalancedNetwork>) {
          if (from == NetworkOf::OperatingPoint)
            return write::emit_operating_point_quantities(v, target);
        } else if constexpr (std::is_same_v<V, prob::operating::MulticonductorOperatingPoint> &&
                             std::is_same_v<Net, dist::model::MulticonductorNetwork>) {
          if (from == NetworkOf::OperatingPoint)
            return write::apply_multiconductor_operating_point(v, target);
        } else {
          if constexpr (requires {
                          { write::apply_solution_values(v) } -> std::same_as<Net>;
                        }) {
            if (from == NetworkOf::SolutionValues)
              return std::pair<Net, EmitNotes>{write::apply_solution_values(v), {}};
          }
          using Held = std::remove_cvref_t<decltype(*calculation_network(v))>;
          if constexpr (std::is_same_v<Held, Net>) {
            if (from == NetworkOf::Calculation)
              return std::pair<Net, EmitNotes>{*calculation_network(v), {}};
          }
        }
        return std::nullopt;
      },
      value.variant());
}

// A network write's notes, then the losses the read predicted that it
// confirms (a write that carries them withdraws them). A target without a
// writer family of its own (the GridFM dataset) has no code to confirm them.
core::Result<ArtifactOutput> confirm_read_predictions(
    core::Result<ArtifactOutput> out, const std::vector<core::diagnostic::Diagnostic>& read,
    const ResolvedTarget& target) {
  const txf::FormatRow* row = target.row;
  if (!out || read.empty() || !row || !row->family ||
      row->family == &core::diagnostic::codes::EMIT_UNSUPPORTED_FAMILY) {
    return out;
  }
  core::diagnostic::confirm_predicted_losses(
      read, *row->family, out->fidelity == core::output::Fidelity::ExactSameFormat,
      out->diagnostics);
  return out;
}

// The row's note, or none.
std::optional<core::diagnostic::Diagnostic> omission_note(Note note, std::string_view target,
                                                          std::string_view type) {
  namespace codes = core::diagnostic::codes;
  const std::string t(target);
  const std::string ty(type);
  switch (note) {
    case Note::None:
      break;
    case Note::Calculation:
      return core::diagnostic::Diagnostic::from_entry(
          codes::EMIT_CALCULATION_DATA_OMITTED,
          t + " represents a grid case, not the complete " + ty +
              "; emitted its electrical network");
    case Note::Solution:
      return core::diagnostic::Diagnostic::from_entry(
          codes::EMIT_SOLUTION_DATA_OMITTED,
          t + " cannot represent every " + ty +
              " result; emitted the network values it supports, while Kelvane IR retains the "
              "complete solution");
    case Note::Relaxation:
      return core::diagnostic::Diagnostic::from_entry(
          codes::EMIT_RELAXATION_DATA_OMITTED,
          t + " cannot represent SOCWR W-space values or the objective lower bound; emitted the "
              "instance network without treating the relaxation as an AC power flow solution");
  }
  return std::nullopt;
}

// The network of `Net` for the value and the notes the road appends: the
// operating point's, then the row's one note.
template <class Net>
std::optional<std::pair<Net, EmitNotes>> noted_network(const ModuleValue& value,
                                                       const KindRoad& row,
                                                       std::string_view target) {
  auto out = network_of<Net>(value, row.network, target);
  if (!out) return out;
  if (auto note = omission_note(row.note, target, type_name(value)))
    out->second.push_back(std::move(*note));
  return out;
}

// Whether the directory source of a module is replayed for this target: the
// rule of the format both names select.
bool directory_replay_matches(std::string_view declared, const ResolvedTarget& target) {
  const txf::FormatRow* d = txf::find_format_row(declared);
  const txf::FormatRow* t = target.row;
  if (!d || d != t) return false;
  switch (t->directory_replay) {
    case txf::DirectoryReplay::SameToken:
      return txf::target_format_descriptor(declared) && target.is_target_name;
    case txf::DirectoryReplay::ExactName:
      return core::text::ascii_ieq(declared, t->token) &&
             core::text::ascii_ieq(target.name, t->token);
    case txf::DirectoryReplay::None:
      break;
  }
  return false;
}

// The refusal of a value that the target's format cannot hold.
core::Result<ArtifactOutput> refuse_value(const Module& module, const ResolvedTarget& target) {
  if (!target.is_target_name) return txf::unknown_target_error(target.name);
  return txf::unsupported_value_error(type_name(module.value), target.name);
}

}  // namespace

ResolvedTarget ResolvedTarget::of(std::string_view name) {
  return ResolvedTarget{name, txf::find_format_row(name),
                        txf::target_format_descriptor(name).has_value(),
                        txf::EmitTarget::from_name(name)};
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

core::Result<ArtifactOutput> emit_module_request(const Module& module, std::string_view target,
                                                 OutputTarget destination,
                                                 const txf::FormatDrivers& drivers) {
  Module copy{module.value, module.diagnostics, module.records};
  return emit_value(std::move(copy), target, std::move(destination), drivers);
}

core::Result<ArtifactOutput> append_notes(core::Result<ArtifactOutput> out, EmitNotes notes) {
  if (!out) return out;
  for (auto& n : notes) out->diagnostics.push_back(std::move(n));
  return out;
}

core::Result<ArtifactOutput> emit_value(Module module, std::string_view target,
                                        OutputTarget destination,
                                        const txf::FormatDrivers& drivers) {
  const ValueKind kind = value_kind(module.value);
  const KindRoad& row = kKindRoads[static_cast<std::size_t>(kind)];

  // A versioned output name is written only by the road of its row's
  // values, anew, and never replayed.
  if (const auto versioned = core::ident::versioned_value_name(target); versioned.row) {
    if (versioned.version < 0) return txf::unknown_target_error(target);
    const registry::ValueDriver* driver = registry::value_driver(versioned.row->token);
    if (row.road != registry::family_road(versioned.row->kind) || !driver ||
        !driver->write_versioned) {
      return txf::unsupported_value_error(type_name(module.value), target);
    }
    auto net = noted_network<dist::model::MulticonductorNetwork>(module.value, row, target);
    if (!net) return txf::unsupported_value_error(type_name(module.value), target);
    return append_notes(driver->write_versioned(net->first,
                                                static_cast<std::uint8_t>(versioned.version),
                                                std::move(destination)),
                        std::move(net->second));
  }

  // Every road below takes the name as resolved here, once.
  const ResolvedTarget resolved = ResolvedTarget::of(target);

  // An unchanged directory source of the target's own format is replayed
  // file by file, when the value is the one read from it.
  const auto& retained = module.records.retained_source;
  if (retained && retained->is_directory() && retained->declared_format() &&
      module.records.value_read_from_source &&
      directory_replay_matches(retained->declared_format()->view(), resolved)) {
    return txf::replay_directory(*retained, std::move(destination));
  }

  // An unchanged single-buffer source of a value other than a network, when
  // the value is the one read from it (one entry of a collection is not).
  // The PSS/E analysis files are always written by their writers.
  const bool network_value = row.network == NetworkOf::Value &&
                             (row.road == Road::Transmission || row.road == Road::Distribution);
  if (!network_value && row.road != Road::AnalysisFile && retained &&
      module.records.value_read_from_source && txf::same_source_format(module.records, target)) {
    if (auto buffer = retained->primary_buffer()) {
      return one_file(std::move(destination), "case", std::string((*buffer)->view()),
                      core::output::Fidelity::ExactSameFormat);
    }
  }

  // The format of a commitment calculation itself.
  if (row.commitment != OnCommitmentDocument::SameRoad) {
    const txf::FormatRow* format = resolved.row;
    if (format && format->commitment_document && resolved.is_target_name) {
      const registry::ValueDriver* driver = registry::value_driver(format->token);
      if (row.commitment == OnCommitmentDocument::Refused || !driver ||
          !driver->write_document) {
        return txf::unsupported_value_error(type_name(module.value), target);
      }
      return driver->write_document(module.value, std::move(destination));
    }
  }

  // Only a network value may still be replayed from its source.
  const bool may_keep_source = network_value;
  switch (row.road) {
    case Road::Geographic:
    case Road::AnalysisFile:
      if (const registry::ValueDriver* driver = registry::road_writer(row.road)) {
        return driver->write_value(module, target, std::move(destination));
      }
      return refuse_value(module, resolved);
    case Road::Refused:
      return refuse_value(module, resolved);
    case Road::Transmission: {
      auto net = noted_network<tx::network::BalancedNetwork>(module.value, row, target);
      if (!net) break;
      std::vector<core::diagnostic::Diagnostic> read;
      for (const auto& d : module.diagnostics) {
        if (core::diagnostic::predicted_loss_carrier(d)) read.push_back(d);
      }
      return confirm_read_predictions(
          emit_balanced_network(std::move(module), std::move(net->first), resolved,
                                std::move(destination), may_keep_source, std::move(net->second),
                                drivers),
          read, resolved);
    }
    case Road::Distribution: {
      auto net = noted_network<dist::model::MulticonductorNetwork>(module.value, row, target);
      if (!net) break;
      return emit_multiconductor_network(module, net->first, target, std::move(destination),
                                         may_keep_source, std::move(net->second));
    }
  }
  return txf::unsupported_value_error(type_name(module.value), target);
}

core::Result<ArtifactOutput> emit_balanced_network(Module module,
                                                   tx::network::BalancedNetwork network,
                                                   const ResolvedTarget& target,
                                                   OutputTarget destination, bool may_keep_source,
                                                   EmitNotes notes,
                                                   const txf::FormatDrivers& drivers) {
  txf::PreparedOutput prepared{std::move(module.records), std::move(network)};
  // The revision of a PSS/E source decides the downgrade note even when the
  // source itself is not kept for replay.
  const auto source_revision =
      txf::source_stated_revision(prepared.records, prepared.network, drivers);
  // Only the network read from the source may be replayed from it.
  if (!may_keep_source || !prepared.records.value_read_from_source ||
      !txf::same_source_format(prepared.records, target.name)) {
    prepared.records.retained_source.reset();
  }
  const txf::GenCostPolicy preserve;
  // The row the output name selects decides the road.
  const txf::FormatRow* row = target.row;
  const bool names_output = target.names_output();
  if (names_output && row->write == txf::WriteShape::Folder) {
    const txf::FormatDriver* driver = drivers.of(*row);
    if (!driver || !driver->write) {
      return txf::error_from_tx_error(
          tx::TxError(tx::tx_error::WriteUnsupported{std::string(row->token)}));
    }
    if (auto refusal = txf::no_buses_refusal(prepared.network, *row))
      return txf::error_from_tx_error(std::move(*refusal));
    auto written =
        txf::write_with_losses(*driver, prepared.network, txf::WriterOptions{}, *row->family);
    if (!written) return txf::error_from_tx_error(std::move(written).error());
    std::vector<core::output::Artifact> artifacts;
    for (auto& f : written.value().files) {
      auto a = core::output::Artifact::make(std::move(f.name), std::move(f.bytes));
      if (!a) return std::move(a).error();
      artifacts.push_back(std::move(*a));
    }
    return append_notes(
        core::output::write_output(std::move(destination), core::output::OutputLayout::Directory,
                                   core::output::Fidelity::Canonical, std::move(artifacts),
                                   std::move(written.value().diagnostics)),
        std::move(notes));
  }
  if (names_output && row->write == txf::WriteShape::Dataset) {
    const registry::ValueDriver* driver = registry::value_driver(row->token);
    if (!driver || !driver->write_dataset) {
      return txf::error_from_tx_error(
          tx::TxError(tx::tx_error::WriteUnsupported{std::string(row->token)}));
    }
    return append_notes(driver->write_dataset(prepared.network, std::move(destination)),
                        std::move(notes));
  }
  if (names_output && !txf::has_target(*row) && row->write == txf::WriteShape::Refused) {
    return txf::error_from_tx_error(
        tx::TxError(tx::tx_error::WriteUnsupported{std::string(row->token)}));
  }
  if (!target.emit_target) return txf::unknown_target_error(target.name);
  return append_notes(txf::emit_artifacts(std::move(prepared), *target.emit_target, preserve,
                                        std::move(destination), source_revision, drivers),
                    std::move(notes));
}

}  // namespace kelvane::emit
