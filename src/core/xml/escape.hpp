// Escaping of text written into an XML document.
#pragma once

#include <string>
#include <string_view>

namespace kelvane::core::xml {

// Where an escaped text goes. Element text escapes `&`, `<` and `>`; an
// attribute value (in either quotes) also both quotes, and as character
// references the line breaks and tabs a reader would otherwise normalise
// to spaces.
enum class EscapeFor { text, attribute };

inline void escape_append(std::string& out, std::string_view text, EscapeFor where) {
  const bool attribute = where == EscapeFor::attribute;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      default: break;
    }
    if (attribute) {
      switch (c) {
        case '"': out += "&quot;"; continue;
        case '\'': out += "&apos;"; continue;
        case '\n': out += "&#10;"; continue;
        case '\r': out += "&#13;"; continue;
        case '\t': out += "&#9;"; continue;
        default: break;
      }
    }
    out += c;
  }
}

inline std::string escaped(std::string_view text, EscapeFor where) {
  std::string out;
  out.reserve(text.size());
  escape_append(out, text, where);
  return out;
}

}  // namespace kelvane::core::xml
