#include "core/json/brackets.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvane::core::json {

std::size_t bracket_end(std::string_view text, std::size_t at) noexcept {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin + at;
  std::size_t depth = 0;
  for (;;) {
    // The next bracket or quote.
#if defined(__SSE2__)
    while (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // "[" and "{" differ in bit 5 only, and so do "]" and "}".
      const __m128i f = _mm_or_si128(v, _mm_set1_epi8(0x20));
      const __m128i b = _mm_or_si128(_mm_cmpeq_epi8(f, _mm_set1_epi8('{')),
                                     _mm_cmpeq_epi8(f, _mm_set1_epi8('}')));
      const __m128i q = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
      const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(b, q)));
      if (m != 0) {
        p += __builtin_ctz(m);
        break;
      }
      p += 16;
    }
#endif
    while (p != end && *p != '"' && *p != '[' && *p != ']' && *p != '{' && *p != '}') ++p;
    if (p == end) return std::string_view::npos;
    const char c = *p++;
    if (c == '"') {
      for (;;) {
        while (p != end && *p != '"' && *p != '\\') ++p;
        if (p == end) return std::string_view::npos;
        if (*p == '"') break;
        if (end - p < 2) return std::string_view::npos;
        p += 2;  // the backslash and the byte it escapes
      }
      ++p;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (depth <= 1) {
      return static_cast<std::size_t>(p - begin);
    } else {
      --depth;
    }
  }
}

}  // namespace kelvane::core::json
