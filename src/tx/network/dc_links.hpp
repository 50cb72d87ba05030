// The two-terminal DC links that a network's detailed DC model states
// already: a link whose two converter stations are converters of the
// detail (as a CGMES reading gives them) is written from the detail by the
// writers that write it, not a second time from the link row.
#pragma once

#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "tx/network/detailed.hpp"
#include "tx/network/records.hpp"

namespace kelvane::tx::network {

inline std::unordered_set<std::string_view> detailed_converter_ids(const DetailedConnectivity& d) {
  std::unordered_set<std::string_view> ids;
  for (const auto& c : d.voltage_source_converters) ids.insert(c.component.local_id());
  for (const auto& c : d.line_commutated_converters) ids.insert(c.component.local_id());
  return ids;
}

inline bool link_in_detail(const Hvdc& h, const std::unordered_set<std::string_view>& converters) {
  return h.converter1 && h.converter2 && converters.count(h.converter1->component.local_id()) &&
         converters.count(h.converter2->component.local_id());
}

// A row read from a PSS/E two-terminal record keeps the record's line
// resistance (RDC) and scheduled DC voltage (VSCHD) as retained numbers:
// the value of `key` when it is a finite, nonnegative number.
inline std::optional<double> retained_dc_number(const Hvdc& h, std::string_view key) {
  auto it = h.extras.find(key);
  if (it == h.extras.end() || !it->second.is_number()) return std::nullopt;
  const double x = it->second.number_f64();
  return std::isfinite(x) && x >= 0 ? std::optional<double>(x) : std::nullopt;
}

// Whether a row keeps fields of a PSS/E two-terminal record.
inline bool kept_psse_two_terminal(const Hvdc& h) {
  for (const auto& [key, value] : h.extras)
    if (std::string_view(key).starts_with("psse_dc_")) return true;
  return false;
}

// A line-commutated converter draws reactive power with its current: its
// power factor is about cos(alpha), alpha its firing angle (an inverter's
// extinction angle), the overlap neglected. A PSS/E record states the
// angle's nominal maximum ANMX (15 degrees by default), the second field of
// the converter's retained line (the rectifier's at the record's `from`).
inline double psse_lcc_power_factor(const Hvdc& h, bool rectifier) {
  double anmx = 15.0;
  auto it = h.extras.find(rectifier ? "psse_dc_rectifier_tail" : "psse_dc_inverter_tail");
  if (it != h.extras.end() && it->second.is_array() && it->second.as_array().size() > 1 &&
      it->second.as_array()[1].is_string()) {
    const std::string& t = it->second.as_array()[1].as_string();
    double v = 0.0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec == std::errc() && end == t.data() + t.size() && std::isfinite(v)) anmx = v;
  }
  const double pf = std::cos(anmx * std::numbers::pi / 180.0);
  return pf > 0.0 && pf <= 1.0 ? pf : 1.0;
}

}  // namespace kelvane::tx::network
