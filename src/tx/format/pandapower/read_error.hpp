#pragma once
// The read error of a pandapower document.

#include <string>
#include <string_view>

#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::pandapower {

inline TxError read_error(std::string_view message) {
  return TxError::format_read("pandapower JSON", std::string(message));
}

}  // namespace kelvane::tx::format::pandapower
