/*
 * Rescales cost coefficients between MW and the per-unit base, with the model deciding how a
 * position scales. The two directions differ in length: going to per unit cuts the list to what
 * ncost covers, while coming back scales whatever it is given. Polynomial factors in both come
 * from integer_power.
 */
#include "tx/normalize/cost.hpp"

#include <algorithm>
#include <limits>

namespace kelvane::tx::normalize {

double integer_power(double base, std::uint64_t k) {
  double r = (k & 1) ? base : 1.0;
  while ((k >>= 1) != 0) {
    base = base * base;
    if (k & 1) r = r * base;
  }
  return r;
}

std::vector<double> cost_to_per_unit(const network::GenCost& cost, double base) {
  const auto& v = cost.coeffs;
  const std::uint64_t len = v.size();
  if (cost.model == 2) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(len, cost.ncost));
    std::vector<double> out(v.begin(), v.begin() + std::ptrdiff_t(n));
    // Highest power first: with base 100, {0.01, 20, 5} becomes {100, 2000, 5}.
    for (std::size_t i = 0; i < n; ++i) out[i] = out[i] * integer_power(base, n - 1 - i);
    return out;
  }
  if (cost.model == 1) {
    // Saturates instead of wrapping, so a huge ncost keeps the whole list rather than a short
    // prefix.
    const std::uint64_t twice = cost.ncost > std::numeric_limits<std::uint64_t>::max() / 2
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : cost.ncost * 2;
    const std::size_t m = std::size_t(std::min<std::uint64_t>(len, twice));
    std::vector<double> out(v.begin(), v.begin() + std::ptrdiff_t(m));
    for (std::size_t i = 0; i < m; i += 2) out[i] = out[i] / base;
    return out;
  }
  return v;
}

std::vector<double> cost_from_per_unit(std::span<const double> coeffs, std::uint8_t model,
                                       double base) {
  std::vector<double> out(coeffs.begin(), coeffs.end());
  const std::size_t len = out.size();
  if (model == 1) {
    for (std::size_t i = 0; i < len; i += 2) out[i] = out[i] * base;
  } else if (model == 2) {
    for (std::size_t i = 0; i < len; ++i) out[i] = out[i] / integer_power(base, len - 1 - i);
  }
  return out;
}

}  // namespace kelvane::tx::normalize
