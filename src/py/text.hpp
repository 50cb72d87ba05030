// Text helpers of the Python frame.
#pragma once

#include <string>
#include <string_view>

namespace kelvane::py::text {

// The quoted text form used in messages and printable forms: the text between
// double quotes, with '"' and '\' escaped by a backslash, NUL, tab, CR and LF
// as \0 \t \r \n, and other non-printing characters (general categories Cc,
// Cf, Cs, Co, Cn, Zl, Zp, Zs except the ASCII space, and grapheme extenders)
// as \u{hex}. Invalid UTF-8 bytes are shown as \u{fffd}.
std::string quoted(std::string_view utf8);

// A copy without any '-' or '_'.
std::string strip_dashes_underscores(std::string_view s);

// ASCII capitals to lower case, then '-' and '_' removed.
std::string normalise_choice(std::string_view s);

}  // namespace kelvane::py::text
