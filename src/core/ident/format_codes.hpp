// The fixed numberings of the transmission formats: the case formats as
// they travel in one byte, and the emission targets in their fixed order.
// Both are made from the format rows (core/ident/format_row_list.hpp), as
// are the counts (core/ident/format_rows.hpp).
#pragma once

#include <cstdint>

namespace kelvane::core::ident {

// The case formats, numbered as they travel in one byte: a format's number
// is its place among the case rows. The numbering is shared with the JSON
// classification and the read dispatch.
enum class CaseFormatName : std::uint8_t {
#define KELVANE_CASE_ROW(code, ...) code,
#define KELVANE_REVISION_ROW(code, ...) code,
#define KELVANE_UNTARGETED_ROW(code, ...) code,
#define KELVANE_FOREIGN_ROW(code, ...) code,
#include "core/ident/format_row_list.hpp"
};

// The one-byte value that stands for "no case format matched".
inline constexpr std::uint8_t kNoCaseFormat = 255;

// The transmission emission targets, numbered by their rows. The same
// values select the readers of the transmission read road.
enum class EmitTargetKind : std::uint8_t {
#define KELVANE_CASE_ROW(code, target, ...) code = target,
#include "core/ident/format_row_list.hpp"
};

}  // namespace kelvane::core::ident
