#pragma once
// The words a format reads and writes for the four bus types.

#include <optional>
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

// The bus type whose word among `w` is `word` (compared exactly), if any.
constexpr std::optional<network::BusType> bus_type_of_word(std::string_view word,
                                                           const BusTypeWords& w) noexcept {
  if (word == w.pq) return network::BusType::pq;
  if (word == w.pv) return network::BusType::pv;
  if (word == w.ref) return network::BusType::ref;
  if (word == w.isolated) return network::BusType::isolated;
  return std::nullopt;
}

}  // namespace kelvane::tx::format::common
