/*
 * Gives each enumeration fixed byte values and an EnumTexts specialisation, the table that the
 * lookups of enum_text.hpp scan from the front. A new member needs a row as well: without one its
 * text is empty and enum_from_byte rejects its byte. Numbers are written out because enum_byte
 * exposes them, so renumbering changes what an existing byte means. The tables are typed by hand
 * except the one of SourceFormat, which is assembled at compile time from the format rows.
 */
#pragma once
// The one-byte enumerations of the balanced network and their text forms.

#include "core/ident/format_rows.hpp"
#include "tx/network/enum_text.hpp"

namespace kelvane::tx::network {

// Numbering starts at 1, so a zero byte is no bus type: enum_from_byte returns nullopt for it, and
// a zero-initialised BusType has an empty text.
enum class BusType : std::uint8_t {
  pq = 1,
  pv = 2,
  ref = 3,
  isolated = 4,
};
template <>
struct EnumTexts<BusType> {
  // The array length must follow the number of rows. Too many rows fail to compile, but too few
  // leave trailing pairs of value 0 and empty text, which enum_from_text would match for an empty
  // string. Matching is by exact case, so "pq" is not found here.
  static constexpr std::array<std::pair<BusType, std::string_view>, 4> entries{{
      {BusType::pq, "PQ"},
      {BusType::pv, "PV"},
      {BusType::ref, "REF"},
      {BusType::isolated, "ISOLATED"},
  }};
};
// The bus type numbered as MATPOWER, PowerModels and PSS/E number it (1 PQ,
// 2 PV, 3 reference, 4 isolated); any other number reads as PQ.
constexpr BusType bus_type_of_code(std::int64_t code) {
  // The range is tested before the cast because the cast keeps only the low byte: 258 would
  // otherwise turn into 2 and read as PV. Code 1 needs no test of its own, since it is also the
  // fallback.
  return code >= 2 && code <= 4 ? static_cast<BusType>(code) : BusType::pq;
}

// A zero-initialised mode is `locked`.
enum class SwitchedShuntMode : std::uint8_t {
  locked = 0,
  continuous = 1,
  discrete = 2,
};
template <>
struct EnumTexts<SwitchedShuntMode> {
  static constexpr std::array<std::pair<SwitchedShuntMode, std::string_view>, 3> entries{{
      {SwitchedShuntMode::locked, "locked"},
      {SwitchedShuntMode::continuous, "continuous"},
      {SwitchedShuntMode::discrete, "discrete"},
  }};
};

// There is no member for regulation being off, so this type alone cannot express that state.
enum class SvcRegulationMode : std::uint8_t {
  voltage = 0,
  reactive_power = 1,
};
template <>
struct EnumTexts<SvcRegulationMode> {
  static constexpr std::array<std::pair<SvcRegulationMode, std::string_view>, 2> entries{{
      {SvcRegulationMode::voltage, "voltage"},
      {SvcRegulationMode::reactive_power, "reactive_power"},
  }};
};

// `voltage` is 1 here but 0 in SvcRegulationMode and TapChangerRegulationMode, so bytes must not
// be carried from one of these types to another.
enum class TransformerControlMode : std::uint8_t {
  fixed = 0,
  voltage = 1,
  reactive_flow = 2,
  active_flow = 3,
  dc_line_quantity = 4,
  asymmetric_active_flow = 5,
};
template <>
struct EnumTexts<TransformerControlMode> {
  static constexpr std::array<std::pair<TransformerControlMode, std::string_view>, 6> entries{{
      {TransformerControlMode::fixed, "fixed"},
      {TransformerControlMode::voltage, "voltage"},
      {TransformerControlMode::reactive_flow, "reactive_flow"},
      {TransformerControlMode::active_flow, "active_flow"},
      {TransformerControlMode::dc_line_quantity, "dc_line_quantity"},
      {TransformerControlMode::asymmetric_active_flow, "asymmetric_active_flow"},
  }};
};

// Zero means hydro, not `other`, so a zero-initialised source reads as hydro. An unknown text
// gives nullopt from enum_from_text; falling back to `other` is left to the caller.
enum class EnergySource : std::uint8_t {
  hydro = 0,
  nuclear = 1,
  wind = 2,
  thermal = 3,
  solar = 4,
  other = 5,
};
template <>
struct EnumTexts<EnergySource> {
  static constexpr std::array<std::pair<EnergySource, std::string_view>, 6> entries{{
      {EnergySource::hydro, "hydro"},
      {EnergySource::nuclear, "nuclear"},
      {EnergySource::wind, "wind"},
      {EnergySource::thermal, "thermal"},
      {EnergySource::solar, "solar"},
      {EnergySource::other, "other"},
  }};
};

// One value fixes the role of both sides, so two rectifiers or two inverters cannot be expressed.
// LccOperatingMode below gives a single role instead.
enum class ConvertersMode : std::uint8_t {
  side1_rectifier_side2_inverter = 0,
  side1_inverter_side2_rectifier = 1,
};
template <>
struct EnumTexts<ConvertersMode> {
  static constexpr std::array<std::pair<ConvertersMode, std::string_view>, 2> entries{{
      {ConvertersMode::side1_rectifier_side2_inverter, "side1_rectifier_side2_inverter"},
      {ConvertersMode::side1_inverter_side2_rectifier, "side1_inverter_side2_rectifier"},
  }};
};

enum class HvdcConverterKind : std::uint8_t {
  vsc = 0,
  lcc = 1,
};
template <>
struct EnumTexts<HvdcConverterKind> {
  static constexpr std::array<std::pair<HvdcConverterKind, std::string_view>, 2> entries{{
      {HvdcConverterKind::vsc, "vsc"},
      {HvdcConverterKind::lcc, "lcc"},
  }};
};

// The values name fields rather than hold their contents, and the texts are spelled exactly like
// the enumerators.
enum class OmittedFieldName : std::uint8_t {
  active_power = 0,
  reactive_power = 1,
  voltage_setpoint = 2,
  rated_apparent_power = 3,
  shunt_conductance_per_section = 4,
};
template <>
struct EnumTexts<OmittedFieldName> {
  static constexpr std::array<std::pair<OmittedFieldName, std::string_view>, 5> entries{{
      {OmittedFieldName::active_power, "active_power"},
      {OmittedFieldName::reactive_power, "reactive_power"},
      {OmittedFieldName::voltage_setpoint, "voltage_setpoint"},
      {OmittedFieldName::rated_apparent_power, "rated_apparent_power"},
      {OmittedFieldName::shunt_conductance_per_section, "shunt_conductance_per_section"},
  }};
};

enum class TopologyKind : std::uint8_t {
  bus_breaker = 0,
  node_breaker = 1,
};
template <>
struct EnumTexts<TopologyKind> {
  static constexpr std::array<std::pair<TopologyKind, std::string_view>, 2> entries{{
      {TopologyKind::bus_breaker, "bus_breaker"},
      {TopologyKind::node_breaker, "node_breaker"},
  }};
};

// DcSwitchKind shares the texts "breaker" and "disconnector" but numbers them 1 and 2, not 0 and
// 1. Convert between the two by name, not by byte.
enum class TopologySwitchKind : std::uint8_t {
  breaker = 0,
  disconnector = 1,
  load_break_switch = 2,
};
template <>
struct EnumTexts<TopologySwitchKind> {
  static constexpr std::array<std::pair<TopologySwitchKind, std::string_view>, 3> entries{{
      {TopologySwitchKind::breaker, "breaker"},
      {TopologySwitchKind::disconnector, "disconnector"},
      {TopologySwitchKind::load_break_switch, "load_break_switch"},
  }};
};

enum class TopologyEndpointKind : std::uint8_t {
  bus = 0,
  node = 1,
};
template <>
struct EnumTexts<TopologyEndpointKind> {
  static constexpr std::array<std::pair<TopologyEndpointKind, std::string_view>, 2> entries{{
      {TopologyEndpointKind::bus, "bus"},
      {TopologyEndpointKind::node, "node"},
  }};
};

enum class TapChangerKind : std::uint8_t {
  ratio = 0,
  phase = 1,
};
template <>
struct EnumTexts<TapChangerKind> {
  static constexpr std::array<std::pair<TapChangerKind, std::string_view>, 2> entries{{
      {TapChangerKind::ratio, "ratio"},
      {TapChangerKind::phase, "phase"},
  }};
};

// The first two values agree with SvcRegulationMode in number and text; `active_power` and
// `current` have no counterpart there.
enum class TapChangerRegulationMode : std::uint8_t {
  voltage = 0,
  reactive_power = 1,
  active_power = 2,
  current = 3,
};
template <>
struct EnumTexts<TapChangerRegulationMode> {
  static constexpr std::array<std::pair<TapChangerRegulationMode, std::string_view>, 4> entries{{
      {TapChangerRegulationMode::voltage, "voltage"},
      {TapChangerRegulationMode::reactive_power, "reactive_power"},
      {TapChangerRegulationMode::active_power, "active_power"},
      {TapChangerRegulationMode::current, "current"},
  }};
};

enum class CurveStyle : std::uint8_t {
  constant_y_value = 0,
  straight_line_y_values = 1,
};
template <>
struct EnumTexts<CurveStyle> {
  static constexpr std::array<std::pair<CurveStyle, std::string_view>, 2> entries{{
      {CurveStyle::constant_y_value, "constant_y_value"},
      {CurveStyle::straight_line_y_values, "straight_line_y_values"},
  }};
};

enum class DcOperationMode : std::uint8_t {
  bipolar = 0,
  monopolar_ground_return = 1,
  monopolar_metallic_return = 2,
};
template <>
struct EnumTexts<DcOperationMode> {
  static constexpr std::array<std::pair<DcOperationMode, std::string_view>, 3> entries{{
      {DcOperationMode::bipolar, "bipolar"},
      {DcOperationMode::monopolar_ground_return, "monopolar_ground_return"},
      {DcOperationMode::monopolar_metallic_return, "monopolar_metallic_return"},
  }};
};

// The numbers are labels, not signs: negative is 2 and middle is 1, so the byte cannot serve as a
// multiplier.
enum class DcPolarity : std::uint8_t {
  positive = 0,
  middle = 1,
  negative = 2,
};
template <>
struct EnumTexts<DcPolarity> {
  static constexpr std::array<std::pair<DcPolarity, std::string_view>, 3> entries{{
      {DcPolarity::positive, "positive"},
      {DcPolarity::middle, "middle"},
      {DcPolarity::negative, "negative"},
  }};
};

// `switch` is a C++ keyword, hence the trailing underscore. The text drops it, so here the text
// differs from the enumerator's name.
enum class DcSwitchKind : std::uint8_t {
  switch_ = 0,
  breaker = 1,
  disconnector = 2,
};
template <>
struct EnumTexts<DcSwitchKind> {
  static constexpr std::array<std::pair<DcSwitchKind, std::string_view>, 3> entries{{
      {DcSwitchKind::switch_, "switch"},
      {DcSwitchKind::breaker, "breaker"},
      {DcSwitchKind::disconnector, "disconnector"},
  }};
};

enum class ConverterControlMode : std::uint8_t {
  active_power_at_pcc = 0,
  dc_voltage = 1,
  dc_current = 2,
  active_power_at_pcc_and_dc_voltage_droop_curve = 3,
  active_power_at_pcc_and_dc_voltage_droop = 4,
  active_power_at_pcc_and_dc_voltage_droop_with_compensation = 5,
  active_power_at_pcc_and_dc_voltage_droop_pilot = 6,
};
template <>
struct EnumTexts<ConverterControlMode> {
  // Some texts are prefixes of others, such as "active_power_at_pcc". The lookup compares whole
  // strings, so the order of the rows cannot make a shorter one win.
  static constexpr std::array<std::pair<ConverterControlMode, std::string_view>, 7> entries{{
      {ConverterControlMode::active_power_at_pcc, "active_power_at_pcc"},
      {ConverterControlMode::dc_voltage, "dc_voltage"},
      {ConverterControlMode::dc_current, "dc_current"},
      {ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop_curve,
       "active_power_at_pcc_and_dc_voltage_droop_curve"},
      {ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop,
       "active_power_at_pcc_and_dc_voltage_droop"},
      {ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop_with_compensation,
       "active_power_at_pcc_and_dc_voltage_droop_with_compensation"},
      {ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop_pilot,
       "active_power_at_pcc_and_dc_voltage_droop_pilot"},
  }};
};

enum class LccReactiveModel : std::uint8_t {
  fixed_power_factor = 0,
  calculated_power_factor = 1,
};
template <>
struct EnumTexts<LccReactiveModel> {
  static constexpr std::array<std::pair<LccReactiveModel, std::string_view>, 2> entries{{
      {LccReactiveModel::fixed_power_factor, "fixed_power_factor"},
      {LccReactiveModel::calculated_power_factor, "calculated_power_factor"},
  }};
};

enum class LccOperatingMode : std::uint8_t {
  rectifier = 0,
  inverter = 1,
};
template <>
struct EnumTexts<LccOperatingMode> {
  static constexpr std::array<std::pair<LccOperatingMode, std::string_view>, 2> entries{{
      {LccOperatingMode::rectifier, "rectifier"},
      {LccOperatingMode::inverter, "inverter"},
  }};
};

// Zero is `source`, so a zero-initialised kind claims that origin; set another kind explicitly.
enum class LocationKind : std::uint8_t {
  source = 0,
  synthetic = 1,
  manual = 2,
  derived = 3,
};
template <>
struct EnumTexts<LocationKind> {
  static constexpr std::array<std::pair<LocationKind, std::string_view>, 4> entries{{
      {LocationKind::source, "source"},
      {LocationKind::synthetic, "synthetic"},
      {LocationKind::manual, "manual"},
      {LocationKind::derived, "derived"},
  }};
};

// The included list expands to one enumerator per format row, through whichever of the three
// macros the row uses. Each macro keeps the row's source name and number and drops the rest; only
// the first has a target argument to skip.
enum class SourceFormat : std::uint8_t {
#define KELVANE_CASE_ROW(code, target, source, number, ...) source = number,
#define KELVANE_UNTARGETED_ROW(code, source, number, ...) source = number,
#define KELVANE_FOREIGN_ROW(code, source, number, ...) source = number,
#include "core/ident/format_row_list.hpp"
  // These two have no format row, so their numbers must stay clear of those in the list. A clash
  // would still compile, as enumerators may share a value, but the byte would then read back as
  // one value with two texts.
  in_memory = 9,
  normalized = 10,
};
template <>
struct EnumTexts<SourceFormat> {
  // The formats' texts are their rows'; the entries are in the order of
  // their numbers (a stored network names its source by that place).
  static constexpr auto entries = [] {
    // Repeats the numbers of in_memory and normalized by hand, so both places must change
    // together. The text "in-memory" has a hyphen where the enumerator has an underscore.
    constexpr std::pair<std::uint8_t, std::string_view> kOwn[] = {{9, "in-memory"},
                                                                  {10, "normalized"}};
    constexpr auto& kRows = core::ident::kRecordedSources;
    // Sized from both lists, so a new row in either enlarges the table without an edit here.
    std::array<std::pair<SourceFormat, std::string_view>, std::size(kOwn) + kRows.size()> out{};
    std::size_t at = 0;
    // Orders the entries by trying each number upwards and taking whatever carries it; gaps are
    // passed over. Numbers 0, 2, 9 and 10 would land at places 0, 1, 2 and 3, so place and number
    // can differ. A format added below an existing number moves every later place, while one above
    // them all moves none. The loop ends before `number` wraps, because every entry's number is a
    // byte and is met within 256 steps.
    for (std::uint8_t number = 0; at < out.size(); ++number) {
      for (const auto& [n, text] : kOwn) {
        if (n == number) out[at++] = {static_cast<SourceFormat>(n), text};
      }
      for (const auto& [n, text] : kRows) {
        if (n == number) out[at++] = {static_cast<SourceFormat>(n), text};
      }
    }
    return out;
  }();
};

}  // namespace kelvane::tx::network
