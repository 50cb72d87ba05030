#pragma once

#include "core/text/bits.hpp"

namespace kelvane::core::json {

// The next byte at or after p that is not JSON whitespace (p is left on
// it), or -1 at the end of the text. The indentation after a line break is
// taken 16 bytes at a time.
[[gnu::always_inline]] inline int next_significant(const char*& p, const char* end) {
  for (;;) {
    if (p == end) return -1;
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c > ' ') return c;
    if (c == '\n') {
      p = core::text::skip_space_blocks(p + 1, end);
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') {
      ++p;
      continue;
    }
    return c;
  }
}

}  // namespace kelvane::core::json
