// The tree builder's recursive road alone. The parse functions of value.hpp
// take the flat road first and fall back to this one on a failure; tests hold
// the two against each other.
#pragma once

#include <string_view>

#include "core/json/value.hpp"

namespace kelvane::core::json {

// As parse_value() and parse_ordered(), on the recursive road only.
Result<Value> parse_value_recursive(Reader& r);
Result<OrderedValue> parse_ordered_recursive(Reader& r);

}  // namespace kelvane::core::json
