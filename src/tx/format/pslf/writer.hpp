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
};

// The case text; the notes of everything it does not carry go to `losses`
// (EMIT.PSLF.*), then the losses counted element by element. Never fails.
EpcOutput write_epc(const network::BalancedNetwork& network, LossReport& losses);
// The same, its losses not kept.
EpcOutput write_epc(const network::BalancedNetwork& network);

}  // namespace kelvane::tx::format::pslf
