// Text helpers of the Python frame, on top of the core text layer.
#pragma once

#include <string>
#include <string_view>

#include "core/text/text.hpp"
#include "core/text/utf8.hpp"

namespace kelvane::py::text {

// The quoted text form used in messages and printable forms.
using core::text::quoted;

// ASCII capitals to lower case, then '-' and '_' removed.
inline std::string normalise_choice(std::string_view s) { return core::text::choice_word(s); }

}  // namespace kelvane::py::text
