// The 36 classes of the extension module, in registration order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvane::py {

// Numbers the classes from 0 in declaration order. Module is not a class and comes last, so its
// value, 36, is one past SourceSpan at 35.
enum class Cls : std::uint8_t {
  BalancedNetwork,
  MulticonductorNetwork,
  KvnModule,
  ComponentId,
  ScucStartupCostAdjustment,
  ScucStartupLimit,
  ScucEnergyRequirement,
  ScucInitialCommitment,
  ScucRampLimits,
  ScucReserveLimits,
  ScucReactiveCapability,
  ScucEnergyCostBlock,
  ScucReserveCosts,
  ScucDevicePeriod,
  ScucDevice,
  ScucShunt,
  ScucBranchSwitchingCost,
  ScucTransformerControl,
  ScucActiveReserveZone,
  ScucReactiveReserveZone,
  ScucContingency,
  ScucViolationCosts,
  ScucInputs,
  Residuals,
  ScucNetworkOutputs,
  ScucDeviceOutputs,
  ActivePower,
  ReactivePower,
  ApparentPower,
  OperatingPointUpdate,
  NetworkUpdate,
  CalculationUpdate,
  UpdateChange,
  UpdateReport,
  Diagnostic,
  SourceSpan,
  Module,  // module-level functions, not a class
};

// Equals the value of Cls::Module. A class added before Module shifts that value by one, and this
// literal must be raised with it.
inline constexpr std::size_t kClassCount = 36;

}  // namespace kelvane::py
