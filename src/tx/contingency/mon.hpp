// The PSS/E monitored element file (.mon): reader and writer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "tx/contingency/sets.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::contingency {

struct MonitoredRead {
  MonitoredSet set;
  std::vector<core::diagnostic::Diagnostic> notes;
};

// Reads a monitored element file; fails (FormatRead, "psse monitored
// elements") only on a block without its END.
TxResult<MonitoredRead> read_psse_mon(std::string_view text);

// The text of the set; every line ends with LF.
std::string write_psse_mon(const MonitoredSet& set);

namespace mon {
std::string render_scope(const MonitorScope& scope);
}  // namespace mon

}  // namespace kelvane::tx::contingency
