// Reading Vexil JSON: a versioned document whose `network` section holds
// buses, fixed shunts, loads, branches, generators (with storage and costs)
// and HVDC links. A read is all or nothing: the first fault ends it with a
// read failure labelled "Vexil JSON". Sections and record fields the
// network model has no place for are reported as READ.VEXIL.RETAINED_SOURCE_ONLY
// notes; they survive in the source text the module keeps.
#pragma once

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/value.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/vexil/values.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::vexil {

namespace net = kelvane::tx::network;

// The `network` members only detected, never read, in the order the note
// lists them.
inline constexpr std::string_view RETAINED_NETWORK_SECTIONS[] = {
    "facts_devices",
    "topology",
    "controls",
    "area_schedules",
    "interfaces",
    "flowgates",
    "market_data",
    "pumped_hydro_units",
    "combined_cycle_plants",
    "dispatchable_loads",
    "induction_machines",
    "power_injections",
    "breaker_ratings",
    "conditional_limits",
    "nomograms",
    "cim",
    "metadata",
};

// The members of a converter object and the values that state nothing
// beyond the balanced link; the writer states exactly these.
struct ConverterDefault {
  std::string_view key;
  double value;
};
inline constexpr ConverterDefault CONVERTER_DEFAULTS[] = {
    {"n_bridges", 1.0},
    {"alpha_min", 5.0},
    {"alpha_max", 90.0},
    {"base_voltage_kv", 0.0},
    {"commutation_reactance_ohm", 0.0},
    {"commutation_resistance_ohm", 0.0},
    {"tap", 1.0},
    {"tap_min", 0.9},
    {"tap_max", 1.1},
    {"tap_step", 0.00625},
    {"turns_ratio", 1.0},
};

// The document's text (valid UTF-8), the case name of the source and the
// read's collector, which receives the notes (also when the read fails).
TxResult<net::BalancedNetwork> read_json(std::string_view text,
                                         std::optional<std::string_view> default_name,
                                         collect::FindingCollector& findings);

// Inventory tests: whether a record states a field the model does not carry.
bool load_retains_fields(const json::Object& load);
bool branch_retains_fields(const json::Object& branch);
bool generator_retains_fields(const json::Object& generator);
bool storage_retains_fields(const json::Object& storage);
bool hvdc_link_retains_fields(const json::Object& link);

// Appends "<count> Vexil <text>" when records of the array under `key` pass
// the test; nothing for a missing object or a member that is not an array.
void note_retained_fields(std::vector<core::diagnostic::Diagnostic>& notes,
                          const json::Object* object, std::string_view key, std::string_view text,
                          bool (*test)(const json::Object&));

// The record readers.
TxResult<net::Branch> read_branch(const json::Value& value);
TxResult<std::optional<net::BranchCurrentRatings>> read_branch_current_ratings(
    const json::Object& branch);
TxResult<std::optional<net::BranchSolution>> read_branch_flows(const json::Object& branch);
TxResult<net::Shunt> read_fixed_shunt(const json::Value& value);
TxResult<net::Load> read_load(const json::Value& value);

// A generator record gives a generator, or a storage unit when it holds a
// `storage` object.
using GeneratorRecord = std::variant<net::Generator, net::Storage>;
TxResult<GeneratorRecord> read_generator(const json::Value& value);
TxResult<net::GenCost> read_generator_cost(const json::Value& value);

// What a storage unit takes from the generator record around it.
struct StorageHost {
  net::BusNumber bus = 0;
  double p = 0.0;
  double q = 0.0;
  double pmax = 0.0;
  double pmin = 0.0;
  double qmax = 0.0;
  double qmin = 0.0;
  bool in_service = true;
};
TxResult<net::Storage> read_storage_params(const json::Value& value, const StorageHost& host);
TxResult<std::optional<double>> read_storage_current_rating(const json::Object& storage);
// Keeps a copy of the generator record without its `storage` member under
// `vexil_generator`.
void keep_generator_source(net::Storage& storage, const json::Object& generator);

TxResult<std::vector<net::Hvdc>> read_hvdc_links(const json::Object& network);

}  // namespace kelvane::tx::format::vexil
