/*
 * Peeks at the next JSON value to choose between reading it as text and skipping it, passing on
 * the reader's error if either fails.
 */
#include "tx/format/powermodels/string_value.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/text/bits.hpp"
#include "core/text/decimal.hpp"


namespace kelvane::tx::format {

namespace powermodels {
core::json::Result<std::optional<std::string>> deserialize_string(core::json::Reader& reader) {
  if (reader.peek_kind() == core::json::Peek::String) {
    auto text = reader.read_string();
    if (!text.ok()) return std::move(text).error();
    return std::optional<std::string>(std::move(text).value());
  }
  // Skipping moves the reader past the unwanted value, so 12 gives an empty optional, while ""
  // gives a present, empty string.
  if (auto skipped = reader.skip_value(); !skipped.ok()) return std::move(skipped).error();
  return std::optional<std::string>();
}
}  // namespace powermodels

}  // namespace kelvane::tx::format
