/*
 * Picks the uid of an object: a given key wins, even an empty one, and otherwise the object's own
 * `general.uid` is tried, where a missing or mistyped value yields nothing rather than an error.
 */
#include "tx/format/goc3/uid_lookup.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/text/bits.hpp"
#include "core/text/decimal.hpp"


namespace kelvane::tx::format {

namespace goc3 {
std::optional<std::string> general_uid_lookup(std::optional<std::string_view> given,
                                              const core::json::Value& object) {
  if (given) return std::string(*given);
  const auto* general = object.get("general");
  if (!general || !general->is_object()) return std::nullopt;
  const auto* uid = general->get("uid");
  if (!uid || !uid->is_string()) return std::nullopt;
  return uid->as_string();
}
}  // namespace goc3

}  // namespace kelvane::tx::format
