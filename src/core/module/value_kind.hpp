// The kinds of value a module holds, in their fixed order, and the type
// names that messages use for them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kelvane::core::module {

enum class ValueKind : std::uint8_t {
  BalancedNetwork = 0,
  MulticonductorNetwork,
  GeoLayer,
  ContingencySet,
  SubsystemSet,
  MonitoredSet,
  BalancedOperatingPoint,
  MulticonductorOperatingPoint,
  TimeSeries,
  ScenarioSet,
  DcPfInstance,
  AcPfInstance,
  DcOpfInstance,
  AcOpfInstance,
  McAcPfInstance,
  McAcOpfInstance,
  LinDist3FlowPfInstance,
  LinDist3FlowOpfInstance,
  AcScucInstance,
  DcPfSolution,
  AcPfSolution,
  DcOpfSolution,
  AcOpfSolution,
  SocwrOpfSolution,
  McAcPfSolution,
  McAcOpfSolution,
  LinDist3FlowPfSolution,
  LinDist3FlowOpfSolution,
  AcScucSolution,
};

inline constexpr std::size_t kValueKindCount = 29;

// The static type name of a kind; the two collection kinds carry their full
// type name in the value, and give their generic name here.
constexpr std::string_view static_type_name(ValueKind kind) {
  constexpr std::array<std::string_view, kValueKindCount> kNames{
      "kelvane.BalancedNetwork",
      "kelvane.MulticonductorNetwork",
      "kelvane.GeoLayer",
      "kelvane.ContingencySet",
      "kelvane.SubsystemSet",
      "kelvane.MonitoredSet",
      "kelvane.OperatingPoint<kelvane.BalancedNetwork>",
      "kelvane.OperatingPoint<kelvane.MulticonductorNetwork>",
      "kelvane.TimeSeries",
      "kelvane.ScenarioSet",
      "kelvane.DcPfInstance",
      "kelvane.AcPfInstance",
      "kelvane.DcOpfInstance",
      "kelvane.AcOpfInstance",
      "kelvane.McAcPfInstance",
      "kelvane.McAcOpfInstance",
      "kelvane.LinDist3FlowPfInstance",
      "kelvane.LinDist3FlowOpfInstance",
      "kelvane.AcScucInstance",
      "kelvane.DcPfSolution",
      "kelvane.AcPfSolution",
      "kelvane.DcOpfSolution",
      "kelvane.AcOpfSolution",
      "kelvane.SocwrOpfSolution",
      "kelvane.McAcPfSolution",
      "kelvane.McAcOpfSolution",
      "kelvane.LinDist3FlowPfSolution",
      "kelvane.LinDist3FlowOpfSolution",
      "kelvane.AcScucSolution",
  };
  return kNames[static_cast<std::size_t>(kind)];
}

}  // namespace kelvane::core::module
