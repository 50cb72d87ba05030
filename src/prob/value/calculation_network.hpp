#pragma once

#include <cstddef>

namespace kelvane::prob::value {

// The network a calculation holds: an instance's own, a solution's through
// the instance it solved; a LinDist3Flow formulation keeps the network it
// was built on as its base. A value holding no calculation network gives a
// null pointer of type `const std::nullptr_t*`.
template <class V>
const auto* calculation_network(const V& v) {
  if constexpr (requires { v.instance; }) {
    return calculation_network(*v.instance);
  } else if constexpr (requires { v.formulation; }) {
    return calculation_network(v.formulation);
  } else if constexpr (requires { v.base.network; }) {
    return &v.base.network;
  } else if constexpr (requires { v.network; }) {
    return &v.network;
  } else {
    return static_cast<const std::nullptr_t*>(nullptr);
  }
}

}  // namespace kelvane::prob::value
