// The emit road: from a module and a target name to written artifacts.
#pragma once

#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/error/error.hpp"
#include "core/output/output.hpp"
#include "kelvane/read/module.hpp"
#include "tx/format/registry/format_driver.hpp"
#include "tx/format/registry/format_names.hpp"

namespace kelvane::emit {

using EmitNotes = std::vector<core::diagnostic::Diagnostic>;

// A target name resolved once, at the entry of the emit road: the row it
// selects, whether it names an output at all, and the transmission target
// it selects. The roads below take this instead of looking the text up.
struct ResolvedTarget {
  std::string_view name;                                // as asked
  const tx::format::FormatRow* row = nullptr;           // the row the name selects
  bool is_target_name = false;                          // a target format's name
  std::optional<tx::format::EmitTarget> emit_target;    // the transmission target

  static ResolvedTarget of(std::string_view name);
  // Whether the name selects a row as one of its output names.
  bool names_output() const { return row && is_target_name; }
};

// The output with the notes after its own diagnostics; a failure as it is.
core::Result<core::output::ArtifactOutput> append_notes(
    core::Result<core::output::ArtifactOutput> out, EmitNotes notes);

// One artifact of the given name written to the destination.
core::Result<core::output::ArtifactOutput> one_file(core::output::OutputTarget destination,
                                                    std::string name, std::string bytes,
                                                    core::output::Fidelity fidelity);

// Copies the module (its value and records; the retained source is shared,
// not re-read) and emits the copy; the module itself never changes.
core::Result<core::output::ArtifactOutput> emit_module_request(
    const Module& module, std::string_view target, core::output::OutputTarget destination,
    const tx::format::FormatDrivers& drivers = tx::format::format_drivers());

core::Result<core::output::ArtifactOutput> emit_value(
    Module module, std::string_view target, core::output::OutputTarget destination,
    const tx::format::FormatDrivers& drivers = tx::format::format_drivers());

// The transmission road: replay when allowed and unchanged, else the writer.
core::Result<core::output::ArtifactOutput> emit_balanced_network(
    Module module, tx::network::BalancedNetwork network, const ResolvedTarget& target,
    core::output::OutputTarget destination, bool may_keep_source, EmitNotes notes,
    const tx::format::FormatDrivers& drivers = tx::format::format_drivers());

}  // namespace kelvane::emit
