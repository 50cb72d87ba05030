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

// The bus type whose word among `W` is `word` (compared exactly), if any. The
// words are a template argument so that each comparison is with a constant,
// as a reader's hot loop needs.
template <const BusTypeWords& W>
[[gnu::always_inline]] constexpr std::optional<network::BusType> bus_type_of_word(
    std::string_view word) noexcept {
  if (word == W.pq) return network::BusType::pq;
  if (word == W.pv) return network::BusType::pv;
  if (word == W.ref) return network::BusType::ref;
  if (word == W.isolated) return network::BusType::isolated;
  return std::nullopt;
}

}  // namespace kelvane::tx::format::common
