// Module-level update roads: a batch of typed updates applied to the value
// of a module, all or nothing, recorded as one "apply-updates" history entry
// when it changed something.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kelvane/read/module.hpp"
#include "prob/update/update.hpp"

namespace kelvane::update {

using prob::update::CalculationUpdate;
using prob::update::NetworkUpdate;
using prob::update::OperatingPointUpdate;
using prob::update::UpdateReport;

// One homogeneous batch in caller order.
using UpdateBatch = std::variant<std::monostate, std::vector<OperatingPointUpdate>,
                                 std::vector<NetworkUpdate>, std::vector<CalculationUpdate>>;

// The new module and the report of an applied batch.
struct Outcome {
  Module module;
  UpdateReport report;
};

// A refusal that callers raise as a TypeError (a value kind the road does
// not take) or a ValueError (a bad argument); never a coded diagnostic.
struct Refusal {
  enum class Kind : std::uint8_t { type, value };
  Kind kind = Kind::type;
  std::string message;
};

using ApplyResult = std::variant<Outcome, Refusal, core::error::Error>;

inline constexpr std::string_view kUpdateHistoryOperation = "apply-updates";

// The identity of the next update entry: "apply-updates", or it with "-<n>"
// for the first free n from 2.
std::string next_update_history_id(const std::vector<core::module::HistoryEntry>& history);

// Applies the batch to the module's value; `module` is only read. The empty
// batch rebuilds the module unchanged with an empty report.
ApplyResult apply_updates_core(const Module& module, const UpdateBatch& batch);

// Applies the batch to one entry of the time series or scenario set the
// module holds and keeps the collection; at least one selector is given.
ApplyResult apply_collection_updates(const Module& module, const UpdateBatch& batch,
                                     std::optional<std::uint64_t> time_index,
                                     std::optional<std::string> scenario_id);

enum class Allocation : std::uint8_t { equal, proportional_to_current_active_power };
std::optional<Allocation> allocation_from_text(std::string_view text);

// Replaces the active demand of one bus of a balanced power flow or optimal
// power flow instance by `total`, shared among its in-service loads.
ApplyResult apply_bus_load_active_power(const Module& module, std::uint64_t bus_id,
                                        prob::update::ActivePower total, Allocation allocation);

}  // namespace kelvane::update
