// The PowerModelsDistribution ENGINEERING JSON writer: a multiconductor
// network becomes the document as a JSON value tree (objects sorted by key at
// every level), with the "pmd_" extras a PMD read kept written back in place
// of computed values. Writing never fails; every loss is a finding.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "dist/format/pmd/write_context.hpp"
#include "dist/model/network.hpp"

namespace kelvane::dist::format::pmd {

// The state of one emission: findings and the terminal renumbering map.
using PmdWriter = PmdWriteContext;

namespace write {

using Json = core::json::Value;
using JsonObject = core::json::Object;

inline constexpr std::uint64_t kMaxConductorCount = 64;

// The dispatch entry.
Json write_engineering(PmdWriter& writer, const model::MulticonductorNetwork& network);

// A float as the document holds it: finite as a number, NaN and infinities
// as null.
Json number(double v);
Json float_list(const model::Floats& values, double factor = 1.0);
// Rows to an array of columns; a short row contributes 0.0.
Json matrix_to_columns(const model::Matrix& matrix);
// rs, xs, g_fr, g_to as held; b_fr, b_to as the kept document values when
// both are kept, else capacitance in nF from the susceptances.
void linecode_matrices(JsonObject& out, const model::DistLineCode& linecode, double frequency);
Json int_list_to_json(const std::vector<std::int64_t>& values);

// An optional sign and decimal digits fitting a signed 64-bit integer.
std::optional<std::int64_t> numeric_terminal(std::string_view name);
// Numeric names keep their value; others take the renumbering map's number
// (0 when it has none), each with a finding.
std::vector<std::int64_t> terminal_numbers(PmdWriter& writer, model::TextList names,
                                           std::string_view label);
std::int64_t max_numeric_terminal(std::int64_t floor, model::TextList names);
std::uint64_t clamp_conductor_count(PmdWriter& writer, std::uint64_t count, std::string_view label);
// One finding per extras key that is not consumed, not "pmd_" and not
// "bmopf_subtype".
void report_dropped_extras(PmdWriter& writer, const model::Extras& extras,
                           std::initializer_list<std::string_view> consumed,
                           std::string_view label);
Json status_value(const model::Extras& extras);
// The values no ENGINEERING field holds that the writing above passes over
// without a note, counted into the writer's loss report: the inverter
// control profiles (the resources that use them are dropped), line code
// extras, the kind of a bus location and the BMOPF transformer subtype.
void report_unwritten_values(PmdWriter& writer, const model::MulticonductorNetworkTables& t);
// A number, or a text that is wholly a decimal number or inf, infinity, nan.
std::optional<double> extra_number(const model::Extras& extras, std::string_view key);
// Lead/lag polarity a transformer is written with when none was kept.
std::vector<std::int64_t> default_polarity(const std::vector<model::DistWinding>& windings);

// An element table keyed by lower-cased names: a later element whose key
// equals an earlier one's replaces it, and the replaced one is reported.
class ElementTable {
 public:
  void put(PmdWriter& writer, std::string key, std::string label, Json value);
  bool empty() const { return members_.empty(); }
  // Sorted once: the keys of a feeder's table arrive in no order, and
  // sorting each in on arrival is quadratic.
  Json take() {
    JsonObject o;
    o.assign_unsorted(std::move(members_));
    return Json(std::move(o));
  }

 private:
  std::vector<JsonObject::Member> members_;
  std::map<std::string, std::string, std::less<>> labels_;
};

void write_lines_switches(PmdWriter& writer, const model::MulticonductorNetwork& network,
                          JsonObject& document);
void write_bus_elements(PmdWriter& writer, const model::MulticonductorNetwork& network,
                        JsonObject& document);
void write_transformers(PmdWriter& writer, const model::MulticonductorNetwork& network,
                        JsonObject& document);

// Capacitor bank nameplate to a susceptance matrix, or the reason it cannot
// be written.
struct Susceptance {
  model::Matrix matrix;
  std::string reason;  // nonempty when the bank is dropped
};
Susceptance capacitor_susceptance(const model::DistCapacitor& capacitor);
// Source resistance and reactance (ohms) from short-circuit data.
std::pair<model::Matrix, model::Matrix> source_impedance(const model::VoltageSource& source,
                                                         std::size_t n);

}  // namespace write
}  // namespace kelvane::dist::format::pmd
