/*
 * Scans a code one dot-separated segment at a time, failing at the first bad one. READ.X.Y passes,
 * while READ.X has too few segments and 1READ.X.Y starts with a digit.
 */
#include "core/diagnostic/diagnostic.hpp"

namespace kelvane::core::diagnostic {

bool is_valid_code(std::string_view code) {
  std::size_t segments = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t end = code.find('.', start);
    std::string_view seg =
        code.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Catches leading, doubled and trailing dots; after a trailing dot, start equals the size and
    // substr yields an empty view.
    if (seg.empty()) return false;
    for (char c : seg) {
      bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      if (!ok) return false;
    }
    if (segments == 0 && !(seg.front() >= 'A' && seg.front() <= 'Z')) return false;
    ++segments;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return segments >= 3;
}

}  // namespace kelvane::core::diagnostic
