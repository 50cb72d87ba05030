/*
 * Builds a JSON array with one string value per text, keeping order and duplicates; an empty span
 * gives an empty array.
 */
#include "tx/format/pslf/json_texts.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/text/bits.hpp"
#include "core/text/decimal.hpp"


namespace kelvane::tx::format {

namespace pslf {
core::json::Value texts_to_json_array(std::span<const std::string> texts) {
  core::json::Array array;
  array.reserve(texts.size());
  for (const auto& t : texts) array.emplace_back(t);
  return core::json::Value(std::move(array));
}
}  // namespace pslf

}  // namespace kelvane::tx::format
