// Internal: generated Unicode tables (see scripts/gen_unicode_tables.py).
#pragma once

#include <cstddef>

namespace kelvane::core::text::detail {

// Declares two lookup tables, each with its entry count because the extern arrays are unsized;
// their binary searches need `first` and `from` ascending, and `last` is inclusive.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

struct CaseMapping {
  char32_t from;
  char32_t to;
};

extern const char kUnicodeVersion[];
extern const CodePointRange kQuotedEscapeRanges[];
extern const std::size_t kQuotedEscapeRangeCount;
extern const CaseMapping kSimpleLowercase[];
extern const std::size_t kSimpleLowercaseCount;

}  // namespace kelvane::core::text::detail
