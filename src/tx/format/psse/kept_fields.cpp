/*
 * Derives values for writers of other formats from the extras that a PSS/E read left on DC line
 * and three-winding transformer rows; an extra that is absent or of another type gives nothing, a
 * default or -1.
 */
#include "tx/format/psse/kept_fields.hpp"

#include <charconv>
#include <cmath>
#include <numbers>
#include <string>

namespace kelvane::tx::format::psse {

bool kept_two_terminal(const network::Hvdc& h) {
  for (const auto& [key, value] : h.extras)
    if (std::string_view(key).starts_with("psse_dc_")) return true;
  return false;
}

std::optional<double> retained_dc_number(const network::Hvdc& h, std::string_view key) {
  auto it = h.extras.find(key);
  if (it == h.extras.end() || !it->second.is_number()) return std::nullopt;
  const double x = it->second.number_f64();
  return std::isfinite(x) && x >= 0 ? std::optional<double>(x) : std::nullopt;
}

double lcc_power_factor(const network::Hvdc& h, bool rectifier) {
  double anmx = 15.0;
  auto it = h.extras.find(rectifier ? "psse_dc_rectifier_tail" : "psse_dc_inverter_tail");
  if (it != h.extras.end() && it->second.is_array() && it->second.as_array().size() > 1 &&
      it->second.as_array()[1].is_string()) {
    const std::string& t = it->second.as_array()[1].as_string();
    double v = 0.0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text must parse: "18.5" replaces the default, while "18.5x" stops short of the end
    // and leaves 15.
    if (ec == std::errc() && end == t.data() + t.size() && std::isfinite(v)) anmx = v;
  }
  const double pf = std::cos(anmx * std::numbers::pi / 180.0);
  // An angle of 120 degrees has a cosine of -0.5, which is no power factor here, so 1 is returned.
  return pf > 0.0 && pf <= 1.0 ? pf : 1.0;
}

int winding_out_of_service(const network::Transformer3W& t) {
  auto it = t.extras.find("psse_stat");
  if (it == t.extras.end() || !it->second.is_number()) return -1;
  const double stat = it->second.number_f64();
  return stat == 2.0 ? 1 : stat == 3.0 ? 2 : stat == 4.0 ? 0 : -1;
}

}  // namespace kelvane::tx::format::psse
