// The records of document parts that the calculation tables and the
// detailed connectivity both hold.
#pragma once

#include "tx/format/iidm/document/document.hpp"

namespace kelvane::tx::format::iidm {

TxResult<network::DcTerminal> converter_dc_terminal(const XiidmAttributes& a, unsigned side);
network::ReactiveLimits reactive_limits_record(const IidmReactiveLimits& limits);

}  // namespace kelvane::tx::format::iidm
