/*
 * Turns the text of a byte count into a bounded positive number.
 */
#include "core/source/limits.hpp"

namespace kelvane::core::source {

std::optional<std::uint64_t> parse_byte_count(std::string_view value) {
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so n cannot wrap: after 922337203685477580 a 7 is accepted and an
    // 8 refused.
    if (n > (kMaxAllocation - d) / 10) return std::nullopt;  // past the allocation limit
    n = n * 10 + d;
  }
  if (n == 0) return std::nullopt;
  return n;
}

}  // namespace kelvane::core::source
