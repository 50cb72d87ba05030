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
};

// The folder's files in their fixed order; never fails. The loss notes go
// to `losses` (EMIT.PYPSA.*), then, from the first value that no column
// holds on, the losses per element kind.
FolderText write_folder(const network::BalancedNetwork& net, LossReport& losses);
// The same, its losses not kept.
FolderText write_folder(const network::BalancedNetwork& net);

// A number as the folder writes it: shortest round trip, never an
// exponent, integral values without a point, "NaN", "inf", "-inf".
std::string number_text(double value);

}  // namespace kelvane::tx::format::pypsa
