#pragma once
// Value-domain checks of buses and generators, and reactive limits of a
// piece of equipment at a given active power.

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "tx/network/network.hpp"

namespace kelvane::tx::network {

// One warning per out-of-domain value (bus vm and va, then generator mbase
// and vg), naming the element, the field, the value, the reason and the
// value a repair would set. The network is not changed.
std::vector<core::diagnostic::Diagnostic> check_value_domains(const BalancedNetwork& net);

// (minimum, maximum) reactive power in MVAr at active power `p` (MW), or the
// failure message. A capability curve is evaluated linearly between points
// and held constant beyond its end points; an inverted result collapses to
// its mean.
using ReactiveRange = std::pair<double, double>;
std::variant<ReactiveRange, std::string> check_reactive_capability_curve(
    std::string_view label, const ReactiveLimits& limits, double p);

}  // namespace kelvane::tx::network
