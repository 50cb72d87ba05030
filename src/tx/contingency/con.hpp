// The PSS/E contingency description (.con): reader, writer and the
// one-line rendering of an action.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "tx/contingency/sets.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::contingency {

struct ContingencyRead {
  ContingencySet set;
  std::vector<core::diagnostic::Diagnostic> notes;
};

// Reads a contingency description; fails (FormatRead, "psse contingency")
// only on a block without its END or a CONTINGENCY inside a case.
TxResult<ContingencyRead> read_psse_con(std::string_view text);

// The canonical text of the set; every line ends with LF.
std::string write_psse_con(const ContingencySet& set);

// One action as a statement, without line end.
std::string render_action(const ContingencyAction& action);
void append_action(std::string& out, const ContingencyAction& action);
void render_change(std::string& out, BusNumber bus, std::string_view word, const Change& change);

}  // namespace kelvane::tx::contingency
