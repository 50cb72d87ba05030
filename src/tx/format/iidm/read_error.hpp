#pragma once
// The read error of an XIIDM document.

#include <string>
#include <string_view>

#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::iidm {

inline TxError read_error(std::string_view message) {
  return TxError::format_read("XIIDM XML", std::string(message));
}

}  // namespace kelvane::tx::format::iidm
