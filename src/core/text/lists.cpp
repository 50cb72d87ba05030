/*
 * Builds the list strings that messages carry. Each public overload passes its span straight to
 * one of three private templates, so owned strings and views give the same text;
 * backticked_alternatives has a loop of its own. Every result is a fresh string, and nothing is
 * kept between calls. Items go in as they are except in the bracketed form, where append_quoted
 * escapes them.
 */
#include "core/text/lists.hpp"

#include "core/text/utf8.hpp"

namespace kelvane::core::text {

namespace {

// With seven items and `shown` 5, five are joined and ", ..." follows; with exactly five, nothing
// follows.
template <class T>
std::string samples(std::span<const T> items, std::size_t shown) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < shown; ++i) {
    if (i > 0) out += ", ";
    out.append(std::string_view(items[i]));
  }
  if (items.size() > shown) out += ", ...";
  return out;
}

template <class T>
std::string with_more(std::span<const T> items, std::size_t shown) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < shown; ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out.append(std::string_view(items[i]));
    out += '`';
  }
  // This test also keeps the unsigned subtraction below from wrapping; eight items with `shown` 6
  // end in " and 2 more".
  if (items.size() > shown) {
    out += " and ";
    out += std::to_string(items.size() - shown);
    out += " more";
  }
  return out;
}

template <class T>
std::string bracketed(std::span<const T> items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    append_quoted(out, std::string_view(items[i]));
  }
  out += ']';
  return out;
}

}  // namespace

std::string backticked_alternatives(std::span<const std::string_view> items) {
  std::string out;
  if (items.size() >= 3) out += "one of ";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += items.size() == 2 ? " or " : ", ";
    out += '`';
    out.append(items[i]);
    out += '`';
  }
  return out;
}

std::string sample_list(std::span<const std::string> items, std::size_t shown) {
  return samples(items, shown);
}
std::string sample_list(std::span<const std::string_view> items, std::size_t shown) {
  return samples(items, shown);
}
std::string backticked_with_more(std::span<const std::string> items, std::size_t shown) {
  return with_more(items, shown);
}
std::string backticked_with_more(std::span<const std::string_view> items, std::size_t shown) {
  return with_more(items, shown);
}
std::string bracketed_quoted(std::span<const std::string> items) {
  return bracketed(items);
}
std::string bracketed_quoted(std::span<const std::string_view> items) {
  return bracketed(items);
}

}  // namespace kelvane::core::text
