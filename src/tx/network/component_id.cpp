#include "tx/network/component_id.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/ident/ident.hpp"

namespace kelvane::tx::network {

namespace detail {

namespace {

// The component types the model and its readers and writers define, in
// byte order.
constexpr std::array<std::string_view, 46> kModelTypes = {
    "active_reserve_zone",
    "area",
    "balanced_network",
    "battery",
    "boundary_line",
    "branch",
    "bus",
    "bus_breaker_bus",
    "busbar_section",
    "calculated_bus",
    "cgmes_object",
    "connectivity_node",
    "contingency",
    "dc_busbar",
    "dc_converter_unit",
    "dc_ground",
    "dc_line",
    "dc_line_container",
    "dc_node",
    "dc_series_device",
    "dc_switch",
    "dc_terminal",
    "dc_topological_node",
    "equipment",
    "generator",
    "hvdc",
    "hvdc_converter",
    "junction",
    "line",
    "line_commutated_converter",
    "load",
    "operational_limit_group",
    "reactive_reserve_zone",
    "shunt",
    "static_var_compensator",
    "storage",
    "subnetwork",
    "substation",
    "switch",
    "tap_changer",
    "terminal",
    "tie_line",
    "transformer",
    "transformer_3w",
    "voltage_level",
    "voltage_source_converter",
};
static_assert(std::is_sorted(kModelTypes.begin(), kModelTypes.end()));

constexpr std::size_t kLongest = [] {
  std::size_t n = 0;
  for (std::string_view t : kModelTypes) n = std::max(n, t.size());
  return n;
}();

// The model's types grouped by length: those of length n are
// kByLength[kLengthStart[n]] up to kByLength[kLengthStart[n + 1]], as
// positions in kModelTypes.
constexpr std::array<std::uint8_t, kLongest + 2> kLengthStart = [] {
  std::array<std::uint8_t, kLongest + 2> start{};
  for (std::string_view t : kModelTypes) ++start[t.size() + 1];
  for (std::size_t n = 1; n < start.size(); ++n) start[n] += start[n - 1];
  return start;
}();
constexpr std::array<std::uint8_t, kModelTypes.size()> kByLength = [] {
  std::array<std::uint8_t, kModelTypes.size()> out{};
  std::array<std::uint8_t, kLongest + 2> fill = kLengthStart;
  for (std::size_t k = 0; k < kModelTypes.size(); ++k)
    out[fill[kModelTypes[k].size()]++] = static_cast<std::uint8_t>(k);
  return out;
}();

// Entry 0 is the empty text; entry k + 1 is kModelTypes[k].
const std::array<ComponentTypeEntry, kModelTypes.size() + 1>& model_entries() {
  static const std::array<ComponentTypeEntry, kModelTypes.size() + 1> entries = [] {
    std::array<ComponentTypeEntry, kModelTypes.size() + 1> out;
    out[0] = ComponentTypeEntry{std::string(), std::hash<std::string_view>{}(std::string_view()),
                                0};
    for (std::size_t k = 0; k < kModelTypes.size(); ++k)
      out[k + 1] = ComponentTypeEntry{std::string(kModelTypes[k]),
                                      std::hash<std::string_view>{}(kModelTypes[k]),
                                      static_cast<std::uint32_t>(k + 1)};
    return out;
  }();
  return entries;
}

}  // namespace

const ComponentTypeEntry* model_component_type(std::string_view text) {
  const std::size_t n = text.size();
  if (n > kLongest) return nullptr;
  for (std::size_t i = kLengthStart[n]; i < kLengthStart[n + 1]; ++i) {
    const std::size_t k = kByLength[i];
    const std::string_view t = kModelTypes[k];
    if (t[0] == text[0] && std::memcmp(t.data(), text.data(), n) == 0)
      return &model_entries()[k + 1];
  }
  return nullptr;
}

// Not declared constinit: some compilers cannot evaluate std::string's
// constructor at compile time. Only its address is used before it is made.
LocalText empty_local_text{};

const ComponentTypeEntry* empty_component_type() noexcept {
  return &model_entries()[0];
}

}  // namespace detail

std::uintptr_t ComponentId::owned_entry(std::string_view t) {
  detail::model_entries();
  auto* e = new detail::ComponentTypeEntry{std::string(t), std::hash<std::string_view>{}(t),
                                           detail::ComponentTypeEntry::kInputRank};
  return reinterpret_cast<std::uintptr_t>(e) | kOwned;
}

core::Result<ComponentId> ComponentId::create(std::string_view component_type,
                                              std::string_view local_id) {
  if (auto st = core::ident::check_component_parts(component_type, local_id); !st)
    return std::move(st).error();
  return ComponentId(component_type, std::string(local_id));
}

core::Result<ComponentId> ComponentId::from_strings(std::string_view component_type,
                                                    std::string local_id) {
  if (auto st = core::ident::check_component_parts(component_type, local_id); !st)
    return std::move(st).error();
  return ComponentId(component_type, std::move(local_id));
}

}  // namespace kelvane::tx::network
