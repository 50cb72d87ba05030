#pragma once
// The read errors of a PowerWorld .aux line.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "tx/format/common/helpers.hpp"

namespace kelvane::tx::format::powerworld::aux {

// "line {n}: {message}" labelled "PowerWorld .aux", n the smaller of a and b.
inline TxError line_error(std::string message, std::uint64_t a, std::uint64_t b) {
  return format::line_error("PowerWorld .aux", std::min(a, b), message);
}
inline TxError line_error_str(std::string_view message, std::uint64_t a, std::uint64_t b) {
  return format::line_error("PowerWorld .aux", std::min(a, b), message);
}

}  // namespace kelvane::tx::format::powerworld::aux
