#pragma once
// Generator and HVDC cost coefficients between MW and per unit.

#include <cstdint>
#include <span>
#include <vector>

#include "tx/network/records.hpp"

namespace kelvane::tx::normalize {

// base^k by repeated squaring (the results depend on it to the last bit).
double integer_power(double base, std::uint64_t k);

// Model 2: the first min(L, ncost) coefficients, position i times
// base^(n-1-i). Model 1: the first min(L, 2 ncost) values, breakpoint
// powers (even positions) divided by base. Other models: unchanged.
std::vector<double> cost_to_per_unit(const network::GenCost& cost, double base);

// Model 1: even positions times base. Model 2: position i divided by
// base^(L-1-i). Other models: unchanged. Every value is returned.
std::vector<double> cost_from_per_unit(std::span<const double> coeffs, std::uint8_t model,
                                       double base);

}  // namespace kelvane::tx::normalize
