// Writing a balanced network as a PSLF EPC case.
#pragma once

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "tx/format/pslf/epc.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/network/network.hpp"

namespace kelvane::tx::format::pslf {

struct EpcOutput {
  std::string text;
  std::vector<core::diagnostic::Diagnostic> diagnostics;
};

// The case text and the notes of everything it does not carry, the losses
// counted element by element in `losses`, after the notes. Never fails.
EpcOutput write_epc(const network::BalancedNetwork& network, LossReport& losses);
// The same with the losses rendered after the notes.
EpcOutput write_epc(const network::BalancedNetwork& network);

}  // namespace kelvane::tx::format::pslf
