// The shared operations of the CGMES equipment readers: tap changer steps and
// factors, limits and ratings, regulating control units, capability curves
// and shunt sections.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tx/format/cgmes/assembly.hpp"

namespace kelvane::tx::format::cgmes::read {

// A step number rounded half away from zero, saturated to 32 bits; NaN is 0.
std::int32_t round_step(double value);
// The text after the last '.', or the whole text.
std::string_view after_last_dot(std::string_view text);

// Tap changers of a transformer end and their numbers.
std::optional<std::string> ratio_tap_changer_of_end(const CgmesObjectStore& store,
                                                    std::string_view end);
std::optional<std::string> phase_tap_changer_of_end(const CgmesObjectStore& store,
                                                    std::string_view end);
TxResult<std::optional<double>> sv_tap_position(const CgmesObjectStore& store,
                                                std::string_view changer);
TxResult<double> ratio_tap_factor(const CgmesObjectStore& store, std::string_view changer);
// The voltage ratio the current step of a phase tap changer adds to its
// end (an asymmetrical changer's in-phase part, a table's ratio); 1 for the
// other kinds.
TxResult<double> phase_tap_ratio(const CgmesObjectStore& store, std::string_view changer);
// The step a tap changer stands at, with its impedance deviations: a table's
// point, or a computed phase step (its reactance following xMin/xMax); none
// for a ratio changer without a table.
TxResult<std::optional<network::TapChangerStep>> step_in_force(const CgmesObjectStore& store,
                                                               std::string_view changer,
                                                               bool phase);
TxResult<double> phase_tap_angle(const CgmesObjectStore& store, CgmesFindingSink& sink,
                                 std::string_view changer, bool second_end);
TxResult<std::optional<std::vector<network::TapChangerStep>>> tap_changer_table(
    const CgmesObjectStore& store, std::string_view changer, bool phase);
TxResult<std::vector<network::TapChangerStep>> tap_changer_steps(const CgmesObjectStore& store,
                                                                 std::string_view changer,
                                                                 bool phase);
std::optional<network::TapChangerStep> step_at_position(std::vector<network::TapChangerStep> steps,
                                                        double position);

// Limits and ratings.
TxResult<std::optional<network::LoadingLimits>> read_loading_limits(const CgmesObjectStore& store,
                                                                    std::string_view set,
                                                                    std::string_view limit_class,
                                                                    bool cgmes3,
                                                                    CgmesFindingSink& sink);
std::optional<TxError> apply_branch_limits(const CgmesObjectStore& store,
                                           const std::vector<std::string_view>& identities,
                                           network::Branch& branch, bool cgmes3, double base_kv);
std::optional<TxError> equipment_branch_ratings(const CgmesAssemblyContext& context,
                                                network::Branch& branch, std::string_view equipment,
                                                bool cgmes3, double base_kv);

// Regulating controls.
double target_value_multiplier(const CgmesObjectStore& store, std::string_view control,
                               CgmesFindingSink& sink);
TxResult<std::optional<double>> regulating_target_kv(const CgmesObjectStore& store,
                                                     std::string_view control,
                                                     CgmesFindingSink& sink);
TxResult<std::optional<network::SwitchedShuntControl>> shunt_control(
    CgmesAssemblyContext& context, std::string_view compensator,
    std::vector<network::ShuntBlock> blocks, bool switched);
TxResult<std::uint64_t> shunt_sections(const CgmesObjectStore& store, CgmesFindingSink& sink,
                                       std::string_view compensator, double default_sections);

// A reactive capability curve, or none with one note.
TxResult<std::optional<network::ReactiveCapabilityCurve>> read_capability_curve(
    const CgmesObjectStore& store, std::string_view curve, std::string_view label,
    CgmesFindingSink& sink);

// The terminal reference of a terminal, none without conducting equipment.
TxResult<std::optional<network::TerminalReference>> terminal_reference(
    const CgmesObjectStore& store, std::string_view terminal);

// Transformers: appends the two-winding branches, returns the three-winding ones.
TxResult<std::vector<network::Transformer3W>> read_power_transformers(
    CgmesAssemblyContext& context, std::vector<network::Branch>& branches, bool cgmes3);

}  // namespace kelvane::tx::format::cgmes::read
