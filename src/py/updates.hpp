// Payloads of the typed update classes and their recognition, for the code
// that takes update batches from Python.
#pragma once

#include "prob/update/update.hpp"
#include "py/frame.hpp"

namespace kelvane::py::updates {

struct OperatingPointUpdatePayload final : Payload {
  explicit OperatingPointUpdatePayload(prob::update::OperatingPointUpdate u)
      : update(std::move(u)) {}
  prob::update::OperatingPointUpdate update;
};

struct NetworkUpdatePayload final : Payload {
  explicit NetworkUpdatePayload(prob::update::NetworkUpdate u) : update(std::move(u)) {}
  prob::update::NetworkUpdate update;
};

struct CalculationUpdatePayload final : Payload {
  explicit CalculationUpdatePayload(prob::update::CalculationUpdate u) : update(std::move(u)) {}
  prob::update::CalculationUpdate update;
};

// The stored record of an instance of the class (or a subtype), or null.
const prob::update::OperatingPointUpdate* as_operating_point_update(PyObject* obj);
const prob::update::NetworkUpdate* as_network_update(PyObject* obj);
const prob::update::CalculationUpdate* as_calculation_update(PyObject* obj);

}  // namespace kelvane::py::updates
