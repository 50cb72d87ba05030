// The PSS/E subsystem description (.sub): reader, writer and name lookup.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "tx/contingency/sets.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::contingency {

struct SubsystemRead {
  SubsystemSet set;
  std::vector<core::diagnostic::Diagnostic> notes;
};

// Reads a subsystem description; fails (FormatRead, "psse subsystem") only
// on a SUBSYSTEM inside a subsystem or a block without its END.
TxResult<SubsystemRead> read_psse_sub(std::string_view text);

// The text of the set; every line ends with LF.
std::string write_psse_sub(const SubsystemSet& set);

namespace sub {

// One selector phrase ("AREA 7", "KVRANGE 115.0 230.0").
std::string render_selector(const SubsystemSelector& selector);

// The first subsystem whose trimmed name equals the trimmed `name` with
// ASCII letters folded; nothing when none does.
const Subsystem* find_subsystem(const SubsystemSet& set, std::string_view name);

}  // namespace sub
}  // namespace kelvane::tx::contingency
