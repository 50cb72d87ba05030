// The value of a general module: one of 29 kinds, each with its type name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "core/module/value_kind.hpp"
#include "dist/model/network.hpp"
#include "prob/collect/dynamic.hpp"
#include "prob/instance/instances.hpp"
#include "prob/operating/operating_point.hpp"
#include "prob/solution/solutions.hpp"
#include "tx/contingency/sets.hpp"
#include "tx/geo/geo_layer.hpp"
#include "tx/network/network.hpp"

namespace kelvane::prob::value {

// The kinds in their fixed order, and their type names; a time series or
// scenario set carries its own full name, and its entry there is only the
// name's prefix.
using ModuleValueKind = core::module::ValueKind;
inline constexpr std::size_t kModuleValueKindCount = core::module::kValueKindCount;

constexpr std::string_view kind_type_name(ModuleValueKind kind) {
  return core::module::static_type_name(kind);
}

// The alternatives, in kind order. Networks are shared handles.
using ModuleValueVariant = std::variant<
    tx::network::BalancedNetwork, dist::model::MulticonductorNetwork, tx::geo::GeoLayer,
    tx::contingency::ContingencySet, tx::contingency::SubsystemSet, tx::contingency::MonitoredSet,
    prob::operating::BalancedOperatingPoint, prob::operating::MulticonductorOperatingPoint,
    prob::collect::DynamicTimeSeries, prob::collect::DynamicScenarioSet,
    prob::instance::DcPfInstance, prob::instance::AcPfInstance, prob::instance::DcOpfInstance,
    prob::instance::AcOpfInstance, prob::instance::McAcPfInstance, prob::instance::McAcOpfInstance,
    prob::instance::LinDist3FlowPfInstance, prob::instance::LinDist3FlowOpfInstance,
    prob::instance::AcScucInstance, prob::solution::DcPfSolution, prob::solution::AcPfSolution,
    prob::solution::DcOpfSolution, prob::solution::AcOpfSolution, prob::solution::SocwrOpfSolution,
    prob::solution::McAcPfSolution, prob::solution::McAcOpfSolution,
    prob::solution::LinDist3FlowPfSolution, prob::solution::LinDist3FlowOpfSolution,
    prob::solution::AcScucSolution>;

static_assert(std::variant_size_v<ModuleValueVariant> == kModuleValueKindCount);

class ModuleValue {
 public:
  template <class T>
  requires std::is_constructible_v<ModuleValueVariant, T&&> &&
      (!std::is_same_v<std::decay_t<T>, ModuleValue>)
          ModuleValue(T&& value)  // NOLINT: implicit on purpose
      : v_(std::forward<T>(value)) {}

  ModuleValueKind kind() const { return static_cast<ModuleValueKind>(v_.index()); }
  // The kind's type name, or the full name a collection carries.
  std::string_view type_name() const;

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&v_);
  }
  // The alternative of type T; std::bad_variant_access for another kind.
  template <class T>
  const T& get() const {
    return std::get<T>(v_);
  }
  template <class T>
  T& get() {
    return std::get<T>(v_);
  }
  const ModuleValueVariant& variant() const { return v_; }
  ModuleValueVariant& variant() { return v_; }

 private:
  ModuleValueVariant v_;
};

}  // namespace kelvane::prob::value
