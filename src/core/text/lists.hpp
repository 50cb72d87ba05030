// How lists stand inside messages.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kelvane::core::text {

// Backticked alternatives: "`a`"; "`a` or `b`"; "one of `a`, `b`, `c`".
// Empty for an empty list.
std::string backticked_alternatives(std::span<const std::string_view> items);

// The first `shown` items joined by ", ", then ", ..." when there are more.
std::string sample_list(std::span<const std::string> items, std::size_t shown = 5);
std::string sample_list(std::span<const std::string_view> items, std::size_t shown = 5);

// Up to `shown` items, each backticked, joined by ", ", then " and <m> more"
// when m items were left out.
std::string backticked_with_more(std::span<const std::string> items, std::size_t shown = 6);
std::string backticked_with_more(std::span<const std::string_view> items, std::size_t shown = 6);

// "[" + each item in the quoted text form, joined by ", " + "]"; "[]" when
// empty.
std::string bracketed_quoted(std::span<const std::string> items);
std::string bracketed_quoted(std::span<const std::string_view> items);

}  // namespace kelvane::core::text
