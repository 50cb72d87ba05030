// Operating points: the values of a network at one moment.
#pragma once

#include "dist/model/network.hpp"
#include "tx/network/network.hpp"

namespace kelvane::prob::operating {

// An operating point over a network kind; its quantity columns arrive with
// the operating point builders.
template <class Network>
struct OperatingPoint {
  friend bool operator==(const OperatingPoint&, const OperatingPoint&) = default;
};

using BalancedOperatingPoint = OperatingPoint<tx::network::BalancedNetwork>;
using MulticonductorOperatingPoint = OperatingPoint<dist::model::MulticonductorNetwork>;

}  // namespace kelvane::prob::operating
