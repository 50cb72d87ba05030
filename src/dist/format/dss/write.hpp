// The canonical OpenDSS writer: one script whose statements read back into
// the same tables, every loss reported. No text written may hold a line
// break: CR and LF in names, buses and values become '_'.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "dist/emit/lower.hpp"

namespace kelvane::dist::format::dss {

void write_script(emit::DssWriteContext& ctx, const model::MulticonductorNetwork& network);

// The value as one token the lexer reads back whole: as it stands, else
// wrapped in the first bracket pair whose closer it does not hold; the flag
// is false when every closer occurs (the value is then returned unchanged).
std::pair<std::string, bool> quote_token(std::string_view value);

// Shortest round-trip digits, never an exponent, -0 as 0.
std::string format_number(double v);

}  // namespace kelvane::dist::format::dss
