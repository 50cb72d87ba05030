#pragma once
// The read errors of a PyPSA folder's snapshots.

#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::pypsa {

inline TxError no_snapshots_error() {
  return TxError::format_read("PyPSA CSV", "`snapshots.csv` states no snapshots");
}

}  // namespace kelvane::tx::format::pypsa
