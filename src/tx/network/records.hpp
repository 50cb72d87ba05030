#pragma once
// Element records of the balanced network's tables.
//
// Bus numbers are unsigned 64-bit values in 0..2^63-1 (validation refuses
// others). An optional field may be absent; absent is distinct from zero.
// Equality is field by field: floats by IEEE equality (NaN never equal,
// +0 equal to -0), texts bytewise, lists element by element.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/memory/optional_box.hpp"
#include "core/text/optional_text.hpp"
#include "tx/network/component_id.hpp"
#include "tx/network/enums.hpp"
#include "tx/network/extras.hpp"
#include "tx/network/geo.hpp"

namespace kelvane::tx::network {

using BusNumber = std::uint64_t;

// The largest bus number the model accepts (2^63 - 1).
inline constexpr BusNumber kMaxBusNumber = 0x7FFF'FFFF'FFFF'FFFFULL;

// A terminal of a piece of equipment: where regulation points at a terminal
// rather than a bus.
struct TerminalReference {
  ComponentId equipment;
  std::uint8_t terminal = 0;
  bool operator==(const TerminalReference&) const = default;
};

struct Bus {
  BusNumber id = 0;
  BusType kind = BusType::pq;
  double vm = 1.0;
  double va = 0.0;
  double base_kv = 0.0;
  double vmax = 1.1;
  double vmin = 0.9;
  std::optional<double> evhi;
  std::optional<double> evlo;
  std::uint64_t area = 0;
  std::uint64_t zone = 0;
  std::optional<std::string> name;
  std::optional<std::string> uid;
  core::memory::OptionalBox<Location> location;
  Extras extras;
  bool operator==(const Bus&) const = default;
};

// Voltage dependence of a load: constant power.
struct LoadConstantPower {
  bool operator==(const LoadConstantPower&) const = default;
};
// ZIP components of the load's p (MW) and q (MVAr): amounts, not shares.
struct LoadZip {
  double p_constant_power = 0.0;
  double q_constant_power = 0.0;
  double p_constant_current = 0.0;
  double q_constant_current = 0.0;
  double p_constant_impedance = 0.0;
  double q_constant_impedance = 0.0;
  std::optional<double> v_nom;
  std::optional<std::int32_t> load_type;
  std::optional<double> scaling;
  bool operator==(const LoadZip&) const = default;
};
struct LoadExponential {
  double p = 0.0;
  double q = 0.0;
  std::optional<double> v_nom;
  double gamma_p = 0.0;
  double gamma_q = 0.0;
  bool operator==(const LoadExponential&) const = default;
};
// Variants in order: constant_power, zip, exponential.
using LoadVoltageModel = std::variant<LoadConstantPower, LoadZip, LoadExponential>;

constexpr std::string_view load_voltage_model_text(const LoadVoltageModel& m) {
  constexpr std::string_view texts[] = {"constant_power", "zip", "exponential"};
  return texts[m.index()];
}

struct Load {
  BusNumber bus = 0;
  double p = 0.0;
  double q = 0.0;
  core::memory::OptionalBox<LoadVoltageModel> voltage_model{};
  bool in_service = true;
  std::optional<std::string> uid{};
  Extras extras{};
  bool operator==(const Load&) const = default;
};

struct ShuntBlock {
  std::uint32_t steps = 0;
  double g = 0.0;
  double b = 0.0;
  bool operator==(const ShuntBlock&) const = default;
};

struct SwitchedShuntControl {
  SwitchedShuntMode mode = SwitchedShuntMode::locked;
  double vhigh = 0.0;
  double vlow = 0.0;
  std::optional<BusNumber> control_bus;
  std::optional<TerminalReference> regulating_terminal;
  double rmpct = 0.0;
  std::vector<ShuntBlock> blocks;
  bool operator==(const SwitchedShuntControl&) const = default;
};

struct Shunt {
  BusNumber bus = 0;
  double g = 0.0;
  double b = 0.0;
  bool in_service = true;
  std::optional<std::uint32_t> section_count;
  core::memory::OptionalBox<SwitchedShuntControl> control;
  std::optional<std::string> uid;
  Extras extras;
  bool operator==(const Shunt&) const = default;
};

struct StaticVarCompensator {
  BusNumber bus = 0;
  double b_min_siemens = 0.0;
  double b_max_siemens = 0.0;
  double voltage_setpoint_kv = 0.0;
  double reactive_power_setpoint_mvar = 0.0;
  SvcRegulationMode regulation_mode = SvcRegulationMode::voltage;
  bool regulating = false;
  std::optional<TerminalReference> regulating_terminal;
  double p = 0.0;
  double q = 0.0;
  bool in_service = true;
  std::optional<std::string> uid;
  Extras extras;
  bool operator==(const StaticVarCompensator&) const = default;
};

struct BranchCharging {
  double g_fr = 0.0;
  double b_fr = 0.0;
  double g_to = 0.0;
  double b_to = 0.0;
  bool operator==(const BranchCharging&) const = default;
};

struct BranchRatingSet {
  std::string name;
  double rate_mva = 0.0;
  bool operator==(const BranchRatingSet&) const = default;
};

struct BranchCurrentRatings {
  double c_rating_a = 0.0;
  double c_rating_b = 0.0;
  double c_rating_c = 0.0;
  bool operator==(const BranchCurrentRatings&) const = default;
};

struct BranchSolution {
  double pf = 0.0;
  double qf = 0.0;
  double pt = 0.0;
  double qt = 0.0;
  bool operator==(const BranchSolution&) const = default;
};

struct TransformerControl {
  TransformerControlMode mode = TransformerControlMode::fixed;
  bool enabled = false;
  std::optional<BusNumber> controlled_bus{};
  bool controlled_bus_on_winding_side = false;
  std::optional<TerminalReference> regulating_terminal{};
  double tap_min = 0.0;
  double tap_max = 0.0;
  double band_min = 0.0;
  double band_max = 0.0;
  std::uint32_t ntp = 0;
  double mva_base = 0.0;
  std::optional<double> winding_connection_angle{};
  bool operator==(const TransformerControl&) const = default;
};

// Members that few sources set are held behind one pointer each, so that
// branch tables of a hundred thousand rows stay small.
struct Branch {
  core::text::OptionalText name;
  BusNumber from = 0;
  BusNumber to = 0;
  double r = 0.0;
  double x = 0.0;
  double b = 0.0;
  core::memory::OptionalBox<BranchCharging> charging;
  double rate_a = 0.0;
  double rate_b = 0.0;
  double rate_c = 0.0;
  std::vector<BranchRatingSet> rating_sets;
  core::memory::OptionalBox<BranchCurrentRatings> current_ratings;
  double tap = 0.0;  // 0 stands for ratio 1
  double shift = 0.0;
  bool in_service = true;
  double angmin = -360.0;
  double angmax = 360.0;
  core::memory::OptionalBox<TransformerControl> control;
  core::memory::OptionalBox<BranchSolution> solution;
  std::optional<std::string> uid;
  std::vector<Location> route;
  Extras extras;
  bool operator==(const Branch&) const = default;
};

// A branch's charging at each end: its charging record, else half its `b`
// at each end.
inline BranchCharging end_charging(const Branch& b) {
  return b.charging ? *b.charging : BranchCharging{0.0, b.b / 2, 0.0, b.b / 2};
}

// A zero-impedance switching device between two buses.
struct Switch {
  BusNumber from = 0;
  BusNumber to = 0;
  bool closed = true;
  std::optional<double> thermal_rating;
  std::optional<double> current_rating;
  std::optional<double> pf;
  std::optional<double> qf;
  std::optional<double> pt;
  std::optional<double> qt;
  std::optional<std::string> uid;
  Extras extras;
  bool operator==(const Switch&) const = default;
};

// MATPOWER cost: model 1 piecewise linear (p1, c1, p2, c2, ...), model 2
// polynomial (highest order first).
struct GenCost {
  std::uint8_t model = 2;
  double startup = 0.0;
  double shutdown = 0.0;
  std::uint64_t ncost = 0;
  std::vector<double> coeffs;
  bool operator==(const GenCost&) const = default;
};

// Capability and ramp data; every field absent when the source gives none.
struct GeneratorCaps {
  std::optional<double> pc1;
  std::optional<double> pc2;
  std::optional<double> qc1min;
  std::optional<double> qc1max;
  std::optional<double> qc2min;
  std::optional<double> qc2max;
  std::optional<double> ramp_agc;
  std::optional<double> ramp_10;
  std::optional<double> ramp_30;
  std::optional<double> ramp_q;
  std::optional<double> apf;
  bool operator==(const GeneratorCaps&) const = default;
};

struct ActivePowerControl {
  bool participate = false;
  std::optional<double> droop_percent{};
  std::optional<double> participation_factor{};
  std::optional<double> minimum_target_active_power_mw{};
  std::optional<double> maximum_target_active_power_mw{};
  bool operator==(const ActivePowerControl&) const = default;
};

// As with branches, rarely set members are held behind a pointer each.
struct Generator {
  BusNumber bus = 0;
  EnergySource energy_source = EnergySource::other;
  double pg = 0.0;
  double qg = 0.0;
  double pmax = 0.0;
  double pmin = 0.0;
  double qmax = 0.0;
  double qmin = 0.0;
  double vg = 1.0;
  double mbase = 0.0;
  bool in_service = true;
  std::optional<GenCost> cost;
  GeneratorCaps caps;
  bool voltage_regulation_on = true;
  std::optional<TerminalReference> regulating_terminal;
  std::optional<BusNumber> regulated_bus;
  core::memory::OptionalBox<ActivePowerControl> active_power_control;
  std::optional<std::string> uid;
  bool operator==(const Generator&) const = default;
};

struct Storage {
  BusNumber bus = 0;
  double ps = 0.0;
  double qs = 0.0;
  double energy = 0.0;
  double energy_rating = 0.0;
  double charge_rating = 0.0;
  double discharge_rating = 0.0;
  double charge_efficiency = 1.0;
  double discharge_efficiency = 1.0;
  double thermal_rating = 0.0;
  std::optional<double> current_rating;
  double qmin = 0.0;
  double qmax = 0.0;
  double r = 0.0;
  double x = 0.0;
  double p_loss = 0.0;
  double q_loss = 0.0;
  bool in_service = true;
  std::optional<ActivePowerControl> active_power_control;
  std::optional<std::string> uid;
  Extras extras;
  bool operator==(const Storage&) const = default;
};

struct Area {
  std::uint64_t number = 0;
  std::optional<BusNumber> slack_bus{};
  double net_interchange = 0.0;
  double tolerance = 0.0;
  // Texts behind one pointer each: area tables can be millions of rows
  // that rarely carry them.
  core::text::OptionalText name{};
  core::text::OptionalText uid{};
  core::text::OptionalText area_type{};
  bool operator==(const Area&) const = default;
};

// A converter station at one end of an HVDC link.
struct HvdcConverter {
  ComponentId component;
  HvdcConverterKind kind = HvdcConverterKind::vsc;
  double loss_factor_percent = 0.0;
  std::optional<bool> voltage_regulator_on{};
  std::optional<double> voltage_setpoint_kv{};
  std::optional<double> reactive_power_setpoint_mvar{};
  std::optional<double> power_factor{};
  std::optional<TerminalReference> regulating_terminal{};
  bool operator==(const HvdcConverter&) const = default;
};

// A two-terminal DC link in the MATPOWER `dcline` layout.
struct Hvdc {
  BusNumber from = 0;
  BusNumber to = 0;
  bool in_service = true;
  double pf = 0.0;
  double pt = 0.0;
  double qf = 0.0;
  double qt = 0.0;
  double vf = 1.0;
  double vt = 1.0;
  double pmin = 0.0;
  double pmax = 0.0;
  double qminf = 0.0;
  double qmaxf = 0.0;
  double qmint = 0.0;
  double qmaxt = 0.0;
  double loss0 = 0.0;
  double loss1 = 0.0;
  std::optional<double> resistance_ohm;
  std::optional<double> nominal_voltage_kv;
  std::optional<ConvertersMode> converters_mode;
  std::optional<HvdcConverter> converter1;
  std::optional<HvdcConverter> converter2;
  // The kind of the link's converters when the source states it and
  // states no station records (a PSS/E two-terminal line is
  // line-commutated); a station's own kind holds where it has one.
  std::optional<HvdcConverterKind> converter_kind;
  std::optional<GenCost> cost;
  std::optional<std::string> uid;
  Extras extras;
  bool operator==(const Hvdc&) const = default;
};

// The kind of a link's converters: the one both its stations share, else
// the link's own `converter_kind`; nothing when neither says.
inline std::optional<HvdcConverterKind> hvdc_converter_kind(const Hvdc& h) {
  if (h.converter1 && h.converter2 && h.converter1->kind == h.converter2->kind)
    return h.converter1->kind;
  return h.converter_kind;
}

struct Winding {
  BusNumber bus = 0;
  double tap = 1.0;
  double shift = 0.0;
  double nominal_kv = 0.0;
  double rate_a = 0.0;
  double rate_b = 0.0;
  double rate_c = 0.0;
  std::optional<TransformerControl> control{};
  bool operator==(const Winding&) const = default;
};

// A winding-pair impedance, per unit on the network base.
struct Impedance {
  double r = 0.0;
  double x = 0.0;
  double base_mva = 0.0;
  bool operator==(const Impedance&) const = default;
};

// A three-winding transformer held as one unit; `z` holds the pair
// impedances z12, z23, z31 in that order.
struct Transformer3W {
  std::array<Winding, 3> windings;
  std::array<Impedance, 3> z;
  double star_vm = 1.0;
  double star_va = 0.0;
  double mag_g = 0.0;
  double mag_b = 0.0;
  bool in_service = true;
  std::optional<std::string> name;
  std::optional<std::string> uid;
  Extras extras;
  bool operator==(const Transformer3W&) const = default;
};

// Network-wide descriptive data of the source case.
struct CaseMetadata {
  std::optional<std::string> case_date;
  std::optional<std::int32_t> forecast_distance;
  std::optional<std::string> source_model_format;
  std::optional<std::string> minimum_validation_level;
  bool operator==(const CaseMetadata&) const = default;
};

// Power-flow solution settings carried by the source case.
struct SolverParams {
  std::optional<double> newton_tolerance;
  std::optional<std::uint32_t> max_iterations;
  std::optional<double> zero_impedance_threshold;
  std::optional<bool> adjust_taps;
  std::optional<bool> adjust_area_interchange;
  std::optional<bool> adjust_phase_shift;
  std::optional<bool> adjust_dc_taps;
  std::optional<bool> adjust_switched_shunt;
  bool operator==(const SolverParams&) const = default;
};

}  // namespace kelvane::tx::network
