#include "dist/model/network.hpp"

namespace kelvane::dist::model {

namespace {

constexpr std::array<std::string_view, 2> kWinding{"wye", "delta"};
constexpr std::array<std::string_view, 3> kConfiguration{"wye", "delta", "single_phase"};
constexpr std::array<std::string_view, 3> kTopology{"SINGLE_PHASE", "THREE_LEG", "FOUR_LEG"};
constexpr std::array<std::string_view, 5> kPrimeMover{"PV", "BATTERY", "GENERIC", "STATCOM",
                                                      "DSTATCOM"};
constexpr std::array<std::string_view, 2> kAggregation{"PER_PHASE", "AVERAGE"};
constexpr std::array<std::string_view, 6> kReference{
    "PN_PER_PHASE", "PP_PER_PHASE", "PP_AVERAGED", "PG_AVERAGED", "PN_AVERAGED", "PG_PER_PHASE"};
constexpr std::array<std::string_view, 2> kVarUnit{"VA_FRACTION", "VAR"};
constexpr std::array<std::string_view, 2> kVarRef{"VAR_MAX", "VAR_AVAILABLE"};
constexpr std::array<std::string_view, 2> kWattUnit{"VA_FRACTION", "W"};
constexpr std::array<std::string_view, 3> kWattRef{"P_AVAILABLE", "P_MAX", "S_MAX"};
constexpr std::array<std::string_view, 3> kFormat{"dss", "bmopf-json", "pmd-json"};
constexpr std::array<std::string_view, 4> kLocation{"source", "synthetic", "manual", "derived"};
constexpr std::array<std::string_view, 5> kVoltageModel{"constant_power", "constant_current",
                                                        "constant_impedance", "zip", "exponential"};

template <class E, std::size_t N>
std::optional<E> find(const std::array<std::string_view, N>& texts, std::string_view t) {
  for (std::size_t i = 0; i < N; ++i)
    if (texts[i] == t) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace

std::string_view text(WindingConnection v) {
  return kWinding[static_cast<std::size_t>(v)];
}
std::string_view text(DistConfiguration v) {
  return kConfiguration[static_cast<std::size_t>(v)];
}
std::string_view text(IbrTopology v) {
  return kTopology[static_cast<std::size_t>(v)];
}
std::string_view text(IbrPrimeMover v) {
  return kPrimeMover[static_cast<std::size_t>(v)];
}
std::string_view text(VoltageAggregation v) {
  return kAggregation[static_cast<std::size_t>(v)];
}
std::string_view text(VoltageReference v) {
  return kReference[static_cast<std::size_t>(v)];
}
std::string_view text(VoltVarReactiveUnit v) {
  return kVarUnit[static_cast<std::size_t>(v)];
}
std::string_view text(VoltVarReactiveReference v) {
  return kVarRef[static_cast<std::size_t>(v)];
}
std::string_view text(VoltWattPowerUnit v) {
  return kWattUnit[static_cast<std::size_t>(v)];
}
std::string_view text(VoltWattPowerReference v) {
  return kWattRef[static_cast<std::size_t>(v)];
}
std::string_view text(DistSourceFormat v) {
  return kFormat[static_cast<std::size_t>(v)];
}
std::string_view text(DistLocationKind v) {
  return kLocation[static_cast<std::size_t>(v)];
}

template <>
std::optional<WindingConnection> from_text(std::string_view t) {
  return find<WindingConnection>(kWinding, t);
}
template <>
std::optional<DistConfiguration> from_text(std::string_view t) {
  return find<DistConfiguration>(kConfiguration, t);
}
template <>
std::optional<IbrTopology> from_text(std::string_view t) {
  return find<IbrTopology>(kTopology, t);
}
template <>
std::optional<IbrPrimeMover> from_text(std::string_view t) {
  return find<IbrPrimeMover>(kPrimeMover, t);
}
template <>
std::optional<VoltageAggregation> from_text(std::string_view t) {
  return find<VoltageAggregation>(kAggregation, t);
}
template <>
std::optional<VoltageReference> from_text(std::string_view t) {
  return find<VoltageReference>(kReference, t);
}
template <>
std::optional<VoltVarReactiveUnit> from_text(std::string_view t) {
  return find<VoltVarReactiveUnit>(kVarUnit, t);
}
template <>
std::optional<VoltVarReactiveReference> from_text(std::string_view t) {
  return find<VoltVarReactiveReference>(kVarRef, t);
}
template <>
std::optional<VoltWattPowerUnit> from_text(std::string_view t) {
  return find<VoltWattPowerUnit>(kWattUnit, t);
}
template <>
std::optional<VoltWattPowerReference> from_text(std::string_view t) {
  return find<VoltWattPowerReference>(kWattRef, t);
}
template <>
std::optional<DistSourceFormat> from_text(std::string_view t) {
  return find<DistSourceFormat>(kFormat, t);
}
template <>
std::optional<DistLocationKind> from_text(std::string_view t) {
  return find<DistLocationKind>(kLocation, t);
}

std::string_view voltage_model_text(const DistLoadVoltageModel& m) {
  return kVoltageModel[m.index()];
}

const Floats& voltage_model_v_nom(const DistLoadVoltageModel& m) {
  return std::visit([](const auto& v) -> const Floats& { return v.v_nom; }, m);
}

MulticonductorNetwork::MulticonductorNetwork()
    : block_(std::make_shared<MulticonductorNetworkTables>()) {}

MulticonductorNetwork::MulticonductorNetwork(MulticonductorNetworkTables tables)
    : block_(std::make_shared<MulticonductorNetworkTables>(std::move(tables))) {}

MulticonductorNetworkTables& MulticonductorNetwork::tables_mut() {
  // use_count is exact here: every holder of the block is a network handle,
  // and a handle is only copied on the caller's thread.
  if (block_.use_count() != 1) block_ = std::make_shared<MulticonductorNetworkTables>(*block_);
  return *block_;
}

}  // namespace kelvane::dist::model
