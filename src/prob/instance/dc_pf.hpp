#pragma once
// The DC power flow instance: a network with one bus specification per bus.

#include <cstdint>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "tx/network/network.hpp"

namespace kelvane::prob::instance {

// What is given for one bus: an active power injection in MW (the net
// of its in-service generators and loads), the reference angle in degrees,
// or nothing (an isolated bus).
struct DcBusSpecification {
  enum class Kind : std::uint8_t { Injection = 0, Reference = 1, Isolated = 2 };
  Kind kind = Kind::Injection;
  double value = 0.0;

  friend bool operator==(const DcBusSpecification&, const DcBusSpecification&) = default;
};

struct DcPfInstance {
  tx::network::BalancedNetwork network;
  std::vector<DcBusSpecification> bus_specifications;
  std::string approximation = "series_susceptance";
};

// Fills the network's missing component identities, requires a bus of kind
// REF ("BUILD.INSTANCE.NO_REFERENCE_BUS" otherwise) and derives one
// specification per bus in table order.
core::error::Result<DcPfInstance> new_dc_pf_instance(tx::network::BalancedNetwork network);

}  // namespace kelvane::prob::instance
