// The MATPOWER matrices' columns, named as MATPOWER's idx_bus, idx_gen,
// idx_brch and idx_cost name them; the reader and the writer index rows by
// these names.
#pragma once

#include <cstdint>

#include "tx/format/common/columns.hpp"

namespace kelvane::tx::format::matpower {

enum class BusCol : std::uint8_t {
  BUS_I, BUS_TYPE, PD, QD, GS, BS, BUS_AREA, VM, VA, BASE_KV, ZONE, VMAX, VMIN,
};
inline constexpr ColumnLayout<BusCol, 13> kBusLayout{{
    "BUS_I", "BUS_TYPE", "PD", "QD", "GS", "BS", "BUS_AREA", "VM", "VA", "BASE_KV", "ZONE",
    "VMAX", "VMIN",
}};

// The ten columns every generator row has, then the eleven capability
// columns a wide table adds.
enum class GenCol : std::uint8_t {
  GEN_BUS, PG, QG, QMAX, QMIN, VG, MBASE, GEN_STATUS, PMAX, PMIN,
  PC1, PC2, QC1MIN, QC1MAX, QC2MIN, QC2MAX, RAMP_AGC, RAMP_10, RAMP_30, RAMP_Q, APF,
};
inline constexpr ColumnLayout<GenCol, 21> kGenLayout{{
    "GEN_BUS", "PG", "QG", "QMAX", "QMIN", "VG", "MBASE", "GEN_STATUS", "PMAX", "PMIN",
    "PC1", "PC2", "QC1MIN", "QC1MAX", "QC2MIN", "QC2MAX", "RAMP_AGC", "RAMP_10", "RAMP_30",
    "RAMP_Q", "APF",
}};

enum class BranchCol : std::uint8_t {
  F_BUS, T_BUS, BR_R, BR_X, BR_B, RATE_A, RATE_B, RATE_C, TAP, SHIFT, BR_STATUS, ANGMIN, ANGMAX,
};
inline constexpr ColumnLayout<BranchCol, 13> kBranchLayout{{
    "F_BUS", "T_BUS", "BR_R", "BR_X", "BR_B", "RATE_A", "RATE_B", "RATE_C", "TAP", "SHIFT",
    "BR_STATUS", "ANGMIN", "ANGMAX",
}};

// The head of a gencost or dclinecost row; the coefficients follow from COST.
enum class CostCol : std::uint8_t { MODEL, STARTUP, SHUTDOWN, NCOST, COST };
inline constexpr ColumnLayout<CostCol, 4> kCostHeadLayout{{"MODEL", "STARTUP", "SHUTDOWN", "NCOST"}};

enum class DclineCol : std::uint8_t {
  F_BUS, T_BUS, BR_STATUS, PF, PT, QF, QT, VF, VT, PMIN, PMAX, QMINF, QMAXF, QMINT, QMAXT,
  LOSS0, LOSS1,
};
inline constexpr ColumnLayout<DclineCol, 17> kDclineLayout{{
    "F_BUS", "T_BUS", "BR_STATUS", "PF", "PT", "QF", "QT", "VF", "VT", "PMIN", "PMAX", "QMINF",
    "QMAXF", "QMINT", "QMAXT", "LOSS0", "LOSS1",
}};

enum class StorageCol : std::uint8_t {
  STORAGE_BUS, PS, QS, ENERGY, ENERGY_RATING, CHARGE_RATING, DISCHARGE_RATING,
  CHARGE_EFFICIENCY, DISCHARGE_EFFICIENCY, THERMAL_RATING, QMIN, QMAX, R, X, P_LOSS, Q_LOSS,
  STATUS,
};
inline constexpr ColumnLayout<StorageCol, 17> kStorageLayout{{
    "STORAGE_BUS", "PS", "QS", "ENERGY", "ENERGY_RATING", "CHARGE_RATING", "DISCHARGE_RATING",
    "CHARGE_EFFICIENCY", "DISCHARGE_EFFICIENCY", "THERMAL_RATING", "QMIN", "QMAX", "R", "X",
    "P_LOSS", "Q_LOSS", "STATUS",
}};

// The switch matrix of PowerModels' MATPOWER extension (`mpc.switch`).
enum class SwitchCol : std::uint8_t { F_BUS, T_BUS, PSW, QSW, STATE, THERMAL_RATING, STATUS };
inline constexpr ColumnLayout<SwitchCol, 7> kSwitchLayout{{
    "F_BUS", "T_BUS", "PSW", "QSW", "STATE", "THERMAL_RATING", "STATUS",
}};

// The areas table names its columns as the failures quote them.
enum class AreaCol : std::uint8_t { area, refbus };
inline constexpr ColumnLayout<AreaCol, 2> kAreaLayout{{"area", "refbus"}};

}  // namespace kelvane::tx::format::matpower
