/*
 * Formats the text of a loss finding that covers many elements, and builds the key under which
 * equal losses can be grouped.
 */
#include "core/diagnostic/loss_report.hpp"

#include "core/num/format.hpp"

namespace kelvane::core::diagnostic {

std::string loss_message(std::size_t count, std::string_view element, std::string_view field,
                         std::string_view what, const std::vector<std::string>& samples) {
  // Chooses the plural hint by the ending: 3 of "bus" reads "3 bus(es)", 3 of "load" reads "3
  // load(s)".
  const bool es = element.ends_with("s") || element.ends_with("sh") || element.ends_with("ch") ||
                  element.ends_with("x");
  std::string m = num::u64_text(count);
  m += ' ';
  m += element;
  m += es ? "(es)" : "(s)";
  m += ": `";
  m += field;
  m += "` ";
  m += what;
  m += " (first: ";
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i) m += ", ";
    m += samples[i];
  }
  // The ellipsis tells the reader that more elements were counted than sampled.
  if (count > samples.size()) m += ", ...";
  m += ")";
  return m;
}

std::string loss_key(const void* code, std::size_t code_size, std::string_view element,
                     std::string_view field, std::string_view what) {
  std::string key(static_cast<const char*>(code), code_size);
  for (std::string_view part : {element, field, what}) {
    // The NUL keeps part boundaries visible: without it, "ab" with "c" and "a" with "bc" would
    // give the same key.
    key += '\0';
    key += part;
  }
  return key;
}

}  // namespace kelvane::core::diagnostic
