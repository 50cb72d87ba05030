// The stored AC security-constrained unit-commitment records of the Kelvane
// IR: the instance (the balanced network and the commitment inputs) and the
// solution (the instance, the solution head, the per-interval network and
// device outputs and the objective).
//
// As for the other calculation records, reading checks form only; the module
// value is rebuilt through the instance and solution constructors.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/error/error.hpp"
#include "kelvane/stored/codecs.hpp"
#include "prob/instance/instances.hpp"
#include "prob/scuc/records.hpp"
#include "prob/solution/solutions.hpp"
#include "prob/value/module_value.hpp"

namespace kelvane::stored {

struct StoredAcScucInstance {
  tx::network::BalancedNetwork network;
  prob::scuc::ScucInputs inputs;
};

struct StoredAcScucSolution {
  StoredAcScucInstance instance;
  prob::solution::Termination termination = prob::solution::Termination::not_reported;
  prob::solution::Residuals residuals;
  std::optional<std::string> producer;
  prob::scuc::ScucNetworkOutputs network_outputs;
  prob::scuc::ScucDeviceOutputs device_outputs;
  std::optional<double> objective;
};

}  // namespace kelvane::stored

namespace kelvane::stored::engine {

// The codecs of the two records, defined beside their key tables.
KELVANE_DECLARED_RECORD(StoredAcScucInstance);
KELVANE_DECLARED_RECORD(StoredAcScucSolution);

}  // namespace kelvane::stored::engine

namespace kelvane::stored {

core::Result<StoredAcScucInstance> scuc_to_stored(
    const prob::instance::AcScucInstance& instance);
core::Result<StoredAcScucSolution> scuc_to_stored(
    const prob::solution::AcScucSolution& solution);

// The module value through the constructors; their failures re-stated as
// READ.MODULE.INVALID "CODE: message".
core::Result<prob::value::ModuleValue> scuc_from_stored(StoredAcScucInstance record);
core::Result<prob::value::ModuleValue> scuc_from_stored(StoredAcScucSolution record);

// A generous guess of the record's text size.
std::size_t scuc_size_guess(const StoredAcScucInstance& record);
std::size_t scuc_size_guess(const StoredAcScucSolution& record);

}  // namespace kelvane::stored
