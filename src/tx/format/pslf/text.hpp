// Text helpers of the PSLF format that other readers share.
#pragma once

#include <string>
#include <string_view>

#include "core/text/text.hpp"

namespace kelvane::tx::format::pslf {

// An owned copy of the text without leading and trailing white space.
inline std::string trimmed_owned(std::string_view text) {
  return std::string(core::text::trim(text));
}

}  // namespace kelvane::tx::format::pslf
