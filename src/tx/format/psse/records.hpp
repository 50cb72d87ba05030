// Record readers of the RAW sections: one record line (or the lines of a
// multi-line record) into one element of the network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "tx/collect/findings.hpp"
#include "tx/format/common/ids.hpp"
#include "tx/format/psse/bus_facts.hpp"
#include "tx/format/psse/fields.hpp"
#include "tx/network/detailed.hpp"
#include "tx/network/records.hpp"

namespace kelvane::tx::format::psse {

TxResult<network::Bus> read_bus(const Fields& f, std::uint32_t revision);

// With `buses`, a load's area and zone are retained only where they differ
// from its bus's (when the bus is known).
TxResult<network::Load> read_load(const Fields& f, std::uint32_t revision,
                                  collect::FindingCollector& collector,
                                  const BusFacts* buses = nullptr);
// The trimmed text as a signed 32-bit decimal with an optional sign, or
// nothing.
std::optional<std::int32_t> parse_load_type(std::string_view text);

TxResult<network::Shunt> read_fixed_shunt(const Fields& f);

// A generator with its regulated node (0 when none) and its retained texts.
struct GeneratorRecord {
  network::Generator generator;
  std::int32_t nreg = 0;
  network::Properties retained;
};
// `registry` holds the machine identifiers seen per bus during this read.
TxResult<GeneratorRecord> read_generator(const Fields& f, std::uint32_t revision,
                                         BusIdRegistry& registry);
// Keep a present field as a plain decimal text when it differs from the
// default (a real, or an integer code truncated toward zero).
std::optional<TxError> retain_real_text(network::Properties& retained, const Fields& f,
                                        std::size_t index, std::string_view key, double fallback);
std::optional<TxError> retain_code_text(network::Properties& retained, const Fields& f,
                                        std::size_t index, std::string_view key,
                                        std::int64_t fallback);

// The eight ownership fields from O1 at `at` into extras.
std::optional<TxError> read_ownership(network::Extras& extras, const Fields& f, std::size_t at);

TxResult<network::Branch> read_branch(const Fields& f, std::uint32_t revision);
// RATE4..RATE12 of the revision 34/35 layout (nonzero values only).
TxResult<std::vector<network::BranchRatingSet>> read_branch_rating_sets(const Fields& f,
                                                                        std::size_t first_rating,
                                                                        bool wide_layout);

TxResult<network::Switch> read_system_switching_device(const Fields& f);

TxResult<network::Area> read_area(const Fields& f);

// A switched shunt with its regulated node (0 when none).
struct SwitchedShuntRecord {
  network::Shunt shunt;
  std::int32_t nreg = 0;
};
TxResult<SwitchedShuntRecord> read_switched_shunt(const Fields& f, std::uint32_t revision,
                                                  collect::FindingCollector& collector);
// Two-terminal DC: the control, rectifier and inverter lines of the k-th
// record (1-based) of the section.
TxResult<network::Hvdc> read_two_terminal_dc(const Fields& control, const Fields& rectifier,
                                             const Fields& inverter, std::size_t k,
                                             collect::FindingCollector& collector);
// The default tails of the DC lines, token by token.
extern const std::vector<std::string_view> kDcControlTail;
extern const std::vector<std::string_view> kDcConverterTail;  // revision 33 form, 16 tokens

// The mode a MODSW code reads as, and the code written for a mode.
network::SwitchedShuntMode switched_shunt_mode(std::int64_t modsw);
std::int64_t canonical_modsw(network::SwitchedShuntMode mode);

// System-wide data (revisions 34 and 35).
bool is_system_wide_record(const Fields& f);
void read_system_wide_record(const Fields& f, network::SolverParams& solver,
                             collect::FindingCollector& collector);
std::optional<bool> parse_solver_flag(std::string_view name, std::string_view key,
                                      std::string_view value, collect::FindingCollector& collector);
void note_system_wide_value_unusable(std::string_view name, std::string_view key,
                                     std::string_view value, std::string_view expectation,
                                     collect::FindingCollector& collector);

}  // namespace kelvane::tx::format::psse
