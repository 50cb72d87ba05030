#pragma once
// The words a format writes for the four bus types.

#include <string_view>

#include "tx/network/enums.hpp"

namespace kelvane::tx::format::common {

struct BusTypeWords {
  std::string_view pq, pv, ref, isolated;
};

// The word of bus type `t` among `w`.
constexpr std::string_view bus_type_word(network::BusType t, const BusTypeWords& w) noexcept {
  switch (t) {
    case network::BusType::pv:
      return w.pv;
    case network::BusType::ref:
      return w.ref;
    case network::BusType::isolated:
      return w.isolated;
    case network::BusType::pq:
      break;
  }
  return w.pq;
}

}  // namespace kelvane::tx::format::common
