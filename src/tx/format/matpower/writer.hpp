// The MATPOWER case writer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "tx/format/matpower/notes.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/network/network.hpp"

namespace kelvane::tx::format::matpower {

struct MatpowerText {
  std::string text;
  std::vector<WriterNote> notes;  // in the writer's fixed order
};

// The function name of a network name: every character that is not an ASCII
// letter or digit becomes "_", and "c" is put in front of a result that is
// empty or does not begin with a letter.
std::string function_name(std::string_view name);

// A bus name as a MATLAB single-quoted text body: control characters become
// spaces and single quotes are doubled.
std::string quote_bus_name(std::string_view name);

// Writes the network as a MATPOWER case; never fails. The losses beyond
// the fixed notes go to `losses`, counted after them.
MatpowerText write_m_text(const network::BalancedNetwork& net, LossReport& losses);
// The same with the losses rendered after the fixed notes.
MatpowerText write_m_text(const network::BalancedNetwork& net);

struct MatpowerOutput {
  std::string text;
  std::vector<core::diagnostic::Diagnostic> diagnostics;  // EMIT.MATPOWER.* warnings
};

// The case text with its fixed notes as diagnostics, the losses in `losses`.
MatpowerOutput write_m(const network::BalancedNetwork& net, LossReport& losses);
// The same with the losses rendered after the fixed notes.
MatpowerOutput write_m(const network::BalancedNetwork& net);

}  // namespace kelvane::tx::format::matpower
