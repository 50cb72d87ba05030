// Row values (py/rows) to Python: null None, booleans bool, integers int
// (unsigned values exact up to 2^64 - 1), floats float, strings str, lists
// list, objects dict with keys inserted in ascending byte order.
#pragma once

#include "py/frame.hpp"
#include "py/rows/value.hpp"

namespace kelvane::py::convert {

Ref row_value_to_python(const rows::Value& v);

}  // namespace kelvane::py::convert
