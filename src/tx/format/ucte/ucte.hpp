#pragma once
// UCTE-DEF: the tables and record layouts that the reader and the writer
// share. Columns are 1-based and inclusive (see common/fixed_columns.hpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tx/format/common/fixed_columns.hpp"
#include "tx/network/enums.hpp"
#include "tx/network/extras.hpp"

namespace kelvane::tx::format::ucte {

// The format label of UCTE-DEF read and emit errors.
inline constexpr std::string_view kLabel = "UCTE-DEF .uct";

// The two-letter country code that the first character of a node code
// stands for ("X" gives "XX", the cross-border nodes), or nothing.
std::optional<std::string_view> country_of_code_char(char32_t c);

// Nominal kV of the ten voltage level digits.
inline constexpr std::array<double, 10> kLevelKv{750.0, 380.0, 220.0, 150.0, 120.0,
                                                 110.0, 70.0,  27.0,  330.0, 500.0};

// The voltage level digit whose nominal kV is nearest to `kv` (1, 380 kV,
// for none).
int level_of_kv(double kv);

// The order code characters, in the order the writer tries them.
inline constexpr std::string_view kOrderCodes = "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0_-.";
// Power plant type letters.
inline constexpr std::string_view kPlantTypes = "HNLCGOWF";

network::EnergySource energy_source_of_plant(char letter);
char plant_of_energy_source(network::EnergySource source);

// A node code: exactly eight characters (given as their bytes), the first a
// country letter, the seventh a digit.
bool is_node_code(std::string_view code);
// The voltage level digit (0-9) of a valid node code.
int level_digit(std::string_view code);

// An element identifier: node 1 code, node 2 code and the order code
// character (a blank when the record has none).
struct ElementId {
  std::string node1;
  std::string node2;
  char order = ' ';
  bool operator==(const ElementId&) const = default;
};
// "node1 node2 order", the codes with their blanks.
std::string element_display(const ElementId& id);
// A key that is equal exactly when the identifiers are.
std::string element_key(const ElementId& id);

// Extras number: a JSON number, or null when it is not finite.
network::ExtraValue number_extra(double value);

// Record layouts, one named column range per field.
namespace node_cols {
inline constexpr NamedColumns kCode{"node code", 1, 8};
inline constexpr NamedColumns kName{"geographical name", 10, 21};
inline constexpr NamedColumns kStatus{"node status", 23, 23};
inline constexpr NamedColumns kType{"node type code", 25, 25};
inline constexpr NamedColumns kPlantType{"power plant type", 128, 128};
// The numbers of a node record, in record order.
enum Value : std::size_t {
  kVoltage,
  kActiveLoad,
  kReactiveLoad,
  kActiveGen,
  kReactiveGen,
  kMinP,
  kMaxP,
  kMinQ,
  kMaxQ,
  kStatic,
  kPrimaryPower,
  kShortCircuit,
  kXrRatio,
  kValueCount
};
inline constexpr std::array<NamedColumns, kValueCount> kValues{{
    {"voltage reference", 27, 32},
    {"active load", 34, 40},
    {"reactive load", 42, 48},
    {"active power generation", 50, 56},
    {"reactive power generation", 58, 64},
    {"minimum permissible active power generation", 66, 72},
    {"maximum permissible active power generation", 74, 80},
    {"minimum permissible reactive power generation", 82, 88},
    {"maximum permissible reactive power generation", 90, 96},
    {"static of primary control", 98, 102},
    {"nominal power for primary control", 104, 110},
    {"three phase short circuit power", 112, 118},
    {"X/R ratio", 120, 126},
}};
// The node numbers the balanced model has no field for, kept as extras of
// the bus under these keys.
inline constexpr std::pair<std::string_view, std::size_t> kKeptValues[] = {
    {"ucte_primary_control_static", kStatic},
    {"ucte_primary_control_power", kPrimaryPower},
    {"ucte_short_circuit_power", kShortCircuit},
    {"ucte_xr_ratio", kXrRatio},
};
}  // namespace node_cols

// Columns shared by line, transformer, regulation and special description
// records.
namespace element_cols {
inline constexpr NamedColumns kNode1{"node 1 code", 1, 8};
inline constexpr NamedColumns kNode2{"node 2 code", 10, 17};
inline constexpr NamedColumns kOrder{"order code", 19, 19};
inline constexpr NamedColumns kStatus{"element status", 21, 21};
}  // namespace element_cols

namespace line_cols {
inline constexpr NamedColumns kResistance{"resistance", 23, 28};
inline constexpr NamedColumns kReactance{"reactance", 30, 35};
inline constexpr NamedColumns kSusceptance{"susceptance", 37, 44};
inline constexpr NamedColumns kCurrentLimit{"current limit", 46, 51};
inline constexpr NamedColumns kName{"element name", 53, 64};
// What a busbar coupler states in its impedance columns.
inline constexpr std::string_view kCouplerImpedance = "0.0000 0.0000 0.000000";
}  // namespace line_cols

namespace transformer_cols {
inline constexpr NamedColumns kRatedVoltage1{"rated voltage 1", 23, 27};
inline constexpr NamedColumns kRatedVoltage2{"rated voltage 2", 29, 33};
inline constexpr NamedColumns kNominalPower{"nominal power", 35, 39};
inline constexpr NamedColumns kResistance{"resistance", 41, 46};
inline constexpr NamedColumns kReactance{"reactance", 48, 53};
inline constexpr NamedColumns kSusceptance{"susceptance", 55, 62};
inline constexpr NamedColumns kConductance{"conductance", 64, 69};
inline constexpr NamedColumns kCurrentLimit{"current limit", 71, 76};
inline constexpr NamedColumns kName{"element name", 78, 89};
}  // namespace transformer_cols

namespace regulation_cols {
inline constexpr NamedColumns kPhaseStep{"phase regulation voltage step", 21, 25};
inline constexpr NamedColumns kPhaseTaps{"phase regulation tap count", 27, 28};
inline constexpr NamedColumns kPhasePosition{"phase regulation tap position", 30, 32};
inline constexpr NamedColumns kPhaseTarget{"phase regulation voltage target", 34, 38};
inline constexpr NamedColumns kAngleStep{"angle regulation voltage step", 40, 44};
inline constexpr NamedColumns kAngle{"angle regulation angle", 46, 50};
inline constexpr NamedColumns kAngleTaps{"angle regulation tap count", 52, 53};
inline constexpr NamedColumns kAnglePosition{"angle regulation tap position", 55, 57};
inline constexpr NamedColumns kAngleTarget{"angle regulation active power target", 59, 63};
inline constexpr NamedColumns kAngleType{"angle regulation type", 65, 68};
}  // namespace regulation_cols

namespace exchange_cols {
inline constexpr NamedColumns kCountry1{"country 1", 1, 2};
inline constexpr NamedColumns kCountry2{"country 2", 4, 5};
inline constexpr NamedColumns kPower{"exchange power", 7, 13};
}  // namespace exchange_cols

// The revision field of the first "##C" line, and the country of "##Z".
inline constexpr Columns kRevisionCols{5, 14};
inline constexpr Columns kCountryCols{4, 5};
inline constexpr std::array<std::string_view, 2> kRevisions{"2003.09.01", "2007.05.01"};

}  // namespace kelvane::tx::format::ucte
