// The PyPSA CSV folder writer.
#pragma once

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/network/network.hpp"

namespace kelvane::tx::format::pypsa {

struct Artifact {
  std::string name;
  std::string text;
};

struct FolderText {
  std::vector<Artifact> artifacts;
  std::vector<core::diagnostic::Diagnostic> notes;
};

// The folder's files in their fixed order, and the loss notes; never fails.
// From the first value that no column holds on, the losses go to `losses`.
FolderText write_folder(const network::BalancedNetwork& net, LossReport& losses);
// The same with the losses rendered after the notes.
FolderText write_folder(const network::BalancedNetwork& net);

// A number as the folder writes it: shortest round trip, never an
// exponent, integral values without a point, "NaN", "inf", "-inf".
std::string number_text(double value);

}  // namespace kelvane::tx::format::pypsa
