// Payloads of the value classes built in the frame.
#pragma once

#include "prob/update/update.hpp"
#include "py/frame.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::py::values {

struct ComponentIdPayload final : Payload {
  std::string component_type;
  std::string local_id;
};

struct UpdateReportPayload final : Payload {
  explicit UpdateReportPayload(prob::update::UpdateReport r) : report(std::move(r)) {}
  prob::update::UpdateReport report;
};

struct UpdateChangePayload final : Payload {
  explicit UpdateChangePayload(prob::update::UpdateChange c) : record(std::move(c)) {}
  prob::update::UpdateChange record;
};

struct QuantityPayload final : Payload {
  double value = 0.0;
  std::uint8_t unit = 0;  // 0 the base unit, 1 the mega unit
};

// SipHash-1-3 with both keys zero over type, 0xFF, local id, 0xFF; -1 maps
// to -2.
std::int64_t component_id_hash_value(std::string_view component_type, std::string_view local_id);

// New objects (the payload is moved in).
Ref new_component_id(std::string component_type, std::string local_id);
Ref new_update_report(prob::update::UpdateReport report);

// Argument recognition: an instance of the class or of a subtype, else the
// type-mismatch TypeError with the note naming the argument ("q" for a
// reactive power whatever the member).
const QuantityPayload& extract_active_power(PyObject* obj, std::string_view argument);
const QuantityPayload& extract_reactive_power(PyObject* obj);
// The instance (borrowed), or the type-mismatch error without a note.
PyObject* extract_component_id(PyObject* obj);

}  // namespace kelvane::py::values
