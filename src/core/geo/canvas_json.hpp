// Reading a drawing canvas from a JSON value tree: an object of "width",
// "height" (numbers), "units" (a string), each optional and null meaning
// absent, other members skipped; or an array of the three in that order,
// shorter arrays leaving the rest absent. One reader for the BMOPF
// "kelvane_geo" canvas, the sidecar reader's "kelvane_geo" canvas and the
// buffered canvases of the stored form.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/geo/space.hpp"
#include "core/json/mapping.hpp"

namespace kelvane::core::geo {

struct CanvasReadOptions {
  // The expectation text of a value that is neither object nor array.
  std::string_view expecting = "struct Canvas";
  // Also accept the stored float names "Infinity", "-Infinity", "NaN" for
  // the two sizes (the stored form writes non-finite sizes so).
  bool stored_float_names = false;
};

namespace canvas_detail {

inline std::optional<double> stored_float_name(std::string_view s) {
  if (s == "NaN") return std::nan("");
  if (s == "Infinity") return HUGE_VAL;
  if (s == "-Infinity") return -HUGE_VAL;
  return std::nullopt;
}

template <class V>
json::Status field(Canvas& c, std::size_t i, const V& v, const CanvasReadOptions& opts) {
  if (v.is_null()) return {};
  if (i < 2) {
    std::optional<double> n;
    if (v.is_number())
      n = v.number_f64();
    else if (opts.stored_float_names && v.is_string())
      n = stored_float_name(v.as_string());
    if (!n) return json::Error(json::msg::invalid_type(json::Found::of(v), json::msg::kF64));
    (i == 0 ? c.width : c.height) = *n;
    return {};
  }
  if (!v.is_string())
    return json::Error(json::msg::invalid_type(json::Found::of(v), json::msg::kString));
  c.units = v.as_string();
  return {};
}

}  // namespace canvas_detail

template <class V>
json::Result<Canvas> canvas_from_value(const V& v, const CanvasReadOptions& opts = {}) {
  constexpr std::string_view keys[] = {"width", "height", "units"};
  Canvas c;
  if (v.is_object()) {
    bool seen[3] = {false, false, false};
    for (const auto& m : v.as_object()) {
      std::size_t i = 3;
      for (std::size_t k = 0; k < 3; ++k)
        if (keys[k] == m.key) i = k;
      if (i == 3) continue;
      if (seen[i]) return json::Error(json::msg::duplicate_field(keys[i]));
      seen[i] = true;
      auto s = canvas_detail::field(c, i, m.value, opts);
      if (!s.ok()) return s.error();
    }
    return c;
  }
  if (v.is_array()) {
    const auto& a = v.as_array();
    if (a.size() > 3)
      return json::Error(json::msg::invalid_length(a.size(), json::msg::elements_in_sequence(3)));
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto s = canvas_detail::field(c, i, a[i], opts);
      if (!s.ok()) return s.error();
    }
    return c;
  }
  return json::Error(json::msg::invalid_type(json::Found::of(v), opts.expecting));
}

}  // namespace kelvane::core::geo
