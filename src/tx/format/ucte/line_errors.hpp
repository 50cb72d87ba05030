#pragma once
// The UCTE-DEF read errors of one line of the file.

#include <cstdint>
#include <string>
#include <string_view>

#include "tx/format/common/helpers.hpp"

namespace kelvane::tx::format::ucte {

// "line {n}: {message}" labelled "UCTE-DEF .uct".
inline TxError line_error(std::uint64_t line, std::string message) {
  return format::line_error("UCTE-DEF .uct", line, message);
}
inline TxError line_error_str(std::uint64_t line, std::string_view message) {
  return format::line_error("UCTE-DEF .uct", line, message);
}

}  // namespace kelvane::tx::format::ucte
