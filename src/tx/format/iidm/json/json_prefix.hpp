// The first member of an IIDM network written as JSON, by which the JSON
// classification knows it before reading further.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/text/text.hpp"
#include "core/text/utf8.hpp"

namespace kelvane::tx::format::iidm {

namespace prefix_detail {

inline std::size_t skip_white_space(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    core::text::Utf8Step step = core::text::decode_utf8(s, i);
    if (step.status != core::text::Utf8Step::Status::Valid ||
        !core::text::is_white_space(step.code_point)) {
      break;
    }
    i += step.length;
  }
  return i;
}

inline bool all_ascii_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace prefix_detail

// Whether a text begins with the "version" member of a JSON network:
// {"version" : "<digits>.<digits>...". Decided on the raw text, so a
// document is recognised from its first member alone.
inline bool begins_as_json_network(std::string_view s) {
  using prefix_detail::skip_white_space;
  std::size_t i = skip_white_space(s, 0);
  if (i >= s.size() || s[i] != '{') return false;
  i = skip_white_space(s, i + 1);
  constexpr std::string_view kKey = "\"version\"";
  if (s.substr(i, kKey.size()) != kKey) return false;
  i = skip_white_space(s, i + kKey.size());
  if (i >= s.size() || s[i] != ':') return false;
  i = skip_white_space(s, i + 1);
  if (i >= s.size() || s[i] != '"') return false;
  std::size_t start = i + 1;
  std::size_t close = s.find('"', start);
  if (close == std::string_view::npos) return false;
  std::string_view version = s.substr(start, close - start);
  std::size_t dot = version.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == version.size()) return false;
  return prefix_detail::all_ascii_digits(version.substr(0, dot)) &&
         prefix_detail::all_ascii_digits(version.substr(dot + 1));
}

}  // namespace kelvane::tx::format::iidm
