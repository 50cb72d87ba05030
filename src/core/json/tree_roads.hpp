// The tree builder's two roads, each alone. The parse functions of value.hpp
// take the flat road first and fall back to the recursive one on a failure;
// tests hold the two against each other.
#pragma once

#include <string_view>

#include "core/json/value.hpp"

namespace kelvane::core::json {

// As parse_value() and parse_ordered(), on the recursive road only.
Result<Value> parse_value_recursive(Reader& r);
Result<OrderedValue> parse_ordered_recursive(Reader& r);

// The flat road alone: true with `out` filled and the reader behind the
// value; false with `out` null and the reader untouched where the flat road
// gives up. `out` must be null on entry.
bool parse_value_flat(Reader& r, Value& out);
bool parse_ordered_flat(Reader& r, OrderedValue& out);

}  // namespace kelvane::core::json
