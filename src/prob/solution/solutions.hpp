// The calculation solutions: what a solver reported for an instance, one
// column per reported quantity aligned to the instance network's tables.
// Each kind exists only through its constructor, which tests every column
// against the instance it answers; the optional parts go through setters
// that apply the same tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "dist/model/network.hpp"
#include "prob/instance/instances.hpp"
#include "prob/scuc/records.hpp"
#include "tx/network/network.hpp"

namespace kelvane::prob::solution {

// A Result carries a value or an error, a Status only success or an error, and a
// default-constructed Status is success. Bad input is reported through these return values, so a
// caller has to test them before using the value.
template <class T>
using Result = core::error::Result<T>;
using Status = core::error::Status;

// How the solve ended, in stored order.
enum class Termination : std::uint8_t {
  // The numbers are the stored form, so a new outcome takes the next free number and the existing
  // ones keep theirs.
  converged = 0,
  iteration_limit = 1,
  infeasible = 2,
  unbounded = 3,
  failed = 4,
  not_reported = 5
};
// Has to equal the number of enumerators, here 0 to 5 and so 6. Nothing ties the two together, so
// they change in step.
inline constexpr std::size_t kTerminationCount = 6;
std::string_view termination_text(Termination termination);
// The optional lets text that names no termination be told apart from not_reported, which is a
// value of its own.
std::optional<Termination> termination_from_text(std::string_view text);

// The two optional mismatches a solver may report beside its values.
using Residuals = scuc::ScucResiduals;

using Column = std::vector<double>;

// Generator results of a power flow, where dispatch is an optional extra. The optimal power flow
// kinds carry generator power as required columns instead.
struct GeneratorDispatch {
  Column p_mw;
  // Absence is an empty column here, not an empty optional as further down, so test for emptiness
  // before indexing it by generator.
  Column q_mvar;  // empty: no reactive dispatch reported
  friend bool operator==(const GeneratorDispatch&, const GeneratorDispatch&) = default;
};

// Terminals 1, 2, 3 of one three-winding transformer.
struct ThreeWindingTransformerTerminalActivePower {
  // Index 0 is terminal 1, so terminal 3 is p_mw[2]. The braces start all three at zero.
  std::array<double, 3> p_mw{};
  friend bool operator==(const ThreeWindingTransformerTerminalActivePower&,
                         const ThreeWindingTransformerTerminalActivePower&) = default;
};
// Entry k of both arrays belongs to the same terminal, number k + 1.
struct ThreeWindingTransformerTerminalPower {
  std::array<double, 3> p_mw{};
  std::array<double, 3> q_mvar{};
  friend bool operator==(const ThreeWindingTransformerTerminalPower&,
                         const ThreeWindingTransformerTerminalPower&) = default;
};

// Element identity to table position; derived from the instance's network
// by every constructor and never stored. Three-winding transformers are
// positional only.
struct BalancedSolutionLayout {
  // Finds a bus row without a scan: if bus number 40 maps to 2, its angle is bus_voltage_angle[2].
  std::map<tx::network::BusNumber, std::size_t> buses;
  // std::less<> lets a lookup take a string_view without building a std::string first. The keys
  // are the row labels, so a branch without a uid can still be found by its position label.
  std::map<std::string, std::size_t, std::less<>> branches;
  std::map<std::string, std::size_t, std::less<>> generators;
  friend bool operator==(const BalancedSolutionLayout&, const BalancedSolutionLayout&) = default;
};

// Two solutions answer the same instance when they share it or when the
// instances compare equal.
template <class I>
bool same_instance(const std::shared_ptr<const I>& a, const std::shared_ptr<const I>& b) {
  // Covers a shared instance and also two null pointers, so two solutions without an instance
  // match here.
  if (a == b) return true;
  // Past the first test at most one pointer is null; this line keeps the comparison below from
  // dereferencing it.
  if (!a || !b) return false;
  // Decided at compile time: an instance type without operator== still compiles, but then only the
  // very same object counts as the same instance.
  if constexpr (requires(const I& x) { x == x; })
    return *a == *b;
  else
    return false;
}

// The fields every solution starts with.
template <class Instance>
struct SolutionHeader {
  // Shared and const: the solution keeps its instance alive, and the later setters read row counts
  // from it again. It can be null, which same_instance allows for.
  std::shared_ptr<const Instance> instance;
  // Stays not_reported until it is set, so a bare header does not claim convergence.
  Termination termination = Termination::not_reported;
  // Neither this nor producer is a parameter of the constructors declared below, so both have to
  // be assigned on the finished solution.
  Residuals residuals;
  std::optional<std::string> producer;

  // Each solution kind calls this first and then compares its own columns. A field added to the
  // header has to be added here too, or it will not count in any comparison.
  bool header_equal(const SolutionHeader& o) const {
    return same_instance(instance, o.instance) && termination == o.termination &&
           residuals == o.residuals && producer == o.producer;
  }
};

// The from and to values of a branch sit at the same row of their two columns. There are no
// reactive columns, and voltage appears as an angle only.
struct DcPfSolution : SolutionHeader<instance::DcPfInstance> {
  Column bus_voltage_angle;
  Column bus_active_injection;
  Column branch_from_active_flow;
  Column branch_to_active_flow;
  std::vector<ThreeWindingTransformerTerminalActivePower>
      three_winding_transformer_terminal_active_powers;
  // Added by check_dc_pf_generator_dispatch. An absent dispatch and a dispatch with empty columns
  // compare unequal.
  std::optional<GeneratorDispatch> generator_dispatch;
  // Left out of operator== because it follows from the instance, which header_equal already
  // compares.
  BalancedSolutionLayout layout;

  // Values are compared exactly, with no tolerance: 1.0 and 1.0000001 differ, and a NaN in a
  // column makes a solution unequal even to itself. The header goes first, so differing instances
  // end the comparison before any column is read.
  friend bool operator==(const DcPfSolution& a, const DcPfSolution& b) {
    return a.header_equal(b) && a.bus_voltage_angle == b.bus_voltage_angle &&
           a.bus_active_injection == b.bus_active_injection &&
           a.branch_from_active_flow == b.branch_from_active_flow &&
           a.branch_to_active_flow == b.branch_to_active_flow &&
           a.three_winding_transformer_terminal_active_powers ==
               b.three_winding_transformer_terminal_active_powers &&
           a.generator_dispatch == b.generator_dispatch;
  }
};

// Adds voltage magnitudes and a reactive column beside each active one; such paired columns use
// the same row for the same element.
struct AcPfSolution : SolutionHeader<instance::AcPfInstance> {
  Column bus_voltage_magnitude;
  Column bus_voltage_angle;
  Column bus_active_injection;
  Column bus_reactive_injection;
  Column branch_from_active_flow;
  Column branch_from_reactive_flow;
  Column branch_to_active_flow;
  Column branch_to_reactive_flow;
  std::vector<ThreeWindingTransformerTerminalPower> three_winding_transformer_terminal_powers;
  std::optional<GeneratorDispatch> generator_dispatch;
  BalancedSolutionLayout layout;

  // Written out because a defaulted operator would also compare layout. A new column has to be
  // added here by hand, or two solutions that differ only in it would compare equal.
  friend bool operator==(const AcPfSolution& a, const AcPfSolution& b) {
    return a.header_equal(b) && a.bus_voltage_magnitude == b.bus_voltage_magnitude &&
           a.bus_voltage_angle == b.bus_voltage_angle &&
           a.bus_active_injection == b.bus_active_injection &&
           a.bus_reactive_injection == b.bus_reactive_injection &&
           a.branch_from_active_flow == b.branch_from_active_flow &&
           a.branch_from_reactive_flow == b.branch_from_reactive_flow &&
           a.branch_to_active_flow == b.branch_to_active_flow &&
           a.branch_to_reactive_flow == b.branch_to_reactive_flow &&
           a.three_winding_transformer_terminal_powers ==
               b.three_winding_transformer_terminal_powers &&
           a.generator_dispatch == b.generator_dispatch;
  }
};

// Generator power is a required column here and not an optional dispatch, because an optimal power
// flow decides it.
struct DcOpfSolution : SolutionHeader<instance::DcOpfInstance> {
  Column bus_voltage_angle;
  Column bus_active_injection;
  Column branch_from_active_flow;
  Column branch_to_active_flow;
  Column generator_active_power;
  std::vector<ThreeWindingTransformerTerminalActivePower>
      three_winding_transformer_terminal_active_powers;
  // A plain double, so 0.0 can be a real objective or just the default; the constructor takes it
  // as a required argument.
  double objective = 0.0;
  // An empty optional means no marginals were reported, which is not the same as a reported column
  // of length zero, and operator== keeps the two apart.
  std::optional<Column> bus_active_power_marginal;
  // check_dc_opf_branch_multipliers takes this and the to side in one call, so the two belong
  // together.
  std::optional<Column> branch_from_limit_multiplier;
  std::optional<Column> branch_to_limit_multiplier;
  BalancedSolutionLayout layout;

  // The dual columns count too, so adding marginals to one of two equal solutions makes them
  // differ.
  friend bool operator==(const DcOpfSolution& a, const DcOpfSolution& b) {
    return a.header_equal(b) && a.bus_voltage_angle == b.bus_voltage_angle &&
           a.bus_active_injection == b.bus_active_injection &&
           a.branch_from_active_flow == b.branch_from_active_flow &&
           a.branch_to_active_flow == b.branch_to_active_flow &&
           a.generator_active_power == b.generator_active_power &&
           a.three_winding_transformer_terminal_active_powers ==
               b.three_winding_transformer_terminal_active_powers &&
           a.objective == b.objective &&
           a.bus_active_power_marginal == b.bus_active_power_marginal &&
           a.branch_from_limit_multiplier == b.branch_from_limit_multiplier &&
           a.branch_to_limit_multiplier == b.branch_to_limit_multiplier;
  }
};

struct AcOpfSolution : SolutionHeader<instance::AcOpfInstance> {
  Column bus_voltage_magnitude;
  Column bus_voltage_angle;
  Column bus_active_injection;
  Column bus_reactive_injection;
  Column branch_from_active_flow;
  Column branch_from_reactive_flow;
  Column branch_to_active_flow;
  Column branch_to_reactive_flow;
  Column generator_active_power;
  Column generator_reactive_power;
  std::vector<ThreeWindingTransformerTerminalPower> three_winding_transformer_terminal_powers;
  double objective = 0.0;
  // The two bus marginals have a setter each, so one can be present without the other.
  std::optional<Column> bus_active_power_marginal;
  std::optional<Column> bus_reactive_power_marginal;
  // Both sides are arguments of one setter, check_ac_opf_branch_multipliers.
  std::optional<Column> branch_from_limit_multiplier;
  std::optional<Column> branch_to_limit_multiplier;
  BalancedSolutionLayout layout;

  friend bool operator==(const AcOpfSolution& a, const AcOpfSolution& b) {
    return a.header_equal(b) && a.bus_voltage_magnitude == b.bus_voltage_magnitude &&
           a.bus_voltage_angle == b.bus_voltage_angle &&
           a.bus_active_injection == b.bus_active_injection &&
           a.bus_reactive_injection == b.bus_reactive_injection &&
           a.branch_from_active_flow == b.branch_from_active_flow &&
           a.branch_from_reactive_flow == b.branch_from_reactive_flow &&
           a.branch_to_active_flow == b.branch_to_active_flow &&
           a.branch_to_reactive_flow == b.branch_to_reactive_flow &&
           a.generator_active_power == b.generator_active_power &&
           a.generator_reactive_power == b.generator_reactive_power &&
           a.three_winding_transformer_terminal_powers ==
               b.three_winding_transformer_terminal_powers &&
           a.objective == b.objective &&
           a.bus_active_power_marginal == b.bus_active_power_marginal &&
           a.bus_reactive_power_marginal == b.bus_reactive_power_marginal &&
           a.branch_from_limit_multiplier == b.branch_from_limit_multiplier &&
           a.branch_to_limit_multiplier == b.branch_to_limit_multiplier;
  }
};

// Terminal rows of a multiconductor network, keyed (bus id, terminal).
using TerminalIdentityLayout = std::map<std::pair<std::string, std::string>, std::size_t>;

// The part both multiconductor kinds share. It is a template because SolutionHeader needs the
// concrete instance type.
template <class Instance>
struct MulticonductorSolutionFields : SolutionHeader<Instance> {
  // Rows follow the buses in table order and, within a bus, its terminals. Buses with 4 and 2
  // terminals give 6 rows, the second bus starting at row 4.
  Column terminal_voltage_magnitude;
  Column terminal_voltage_angle;
  // This and terminal_active_power stay absent until their setters run; when present they have as
  // many rows as the voltage columns.
  std::optional<Column> terminal_current_magnitude;
  std::optional<Column> terminal_active_power;
  // One row per terminal-map entry of each source, so a source with three entries takes three
  // rows.
  Column source_active_injection;

  // The this-> is required: the base class depends on Instance, so a plain call to header_equal
  // would not be looked up there.
  bool mc_equal(const MulticonductorSolutionFields& o) const {
    return this->header_equal(o) && terminal_voltage_magnitude == o.terminal_voltage_magnitude &&
           terminal_voltage_angle == o.terminal_voltage_angle &&
           terminal_current_magnitude == o.terminal_current_magnitude &&
           terminal_active_power == o.terminal_active_power &&
           source_active_injection == o.source_active_injection;
  }
};

// Adds nothing but the layout, so mc_equal already covers all that equality needs.
struct McAcPfSolution : MulticonductorSolutionFields<instance::McAcPfInstance> {
  TerminalIdentityLayout layout;
  friend bool operator==(const McAcPfSolution& a, const McAcPfSolution& b) { return a.mc_equal(b); }
};

struct McAcOpfSolution : MulticonductorSolutionFields<instance::McAcOpfInstance> {
  // Two generators with maps of 3 and 1 entries need 4 rows, so a generator's index in its table
  // is not its row here.
  Column generator_active_power;  // one row per generator terminal-map entry
  double objective = 0.0;
  TerminalIdentityLayout layout;
  // Shared fields go through mc_equal; only what this kind adds is compared here, layout excepted.
  friend bool operator==(const McAcOpfSolution& a, const McAcOpfSolution& b) {
    return a.mc_equal(b) && a.generator_active_power == b.generator_active_power &&
           a.objective == b.objective;
  }
};

// The second-order-cone relaxation's values, in W-space.
struct SocwrOpfValues {
  // Squares, not magnitudes: 1.05 appears as 1.1025, so take the square root before comparing with
  // the bus_voltage_magnitude of an AcOpfSolution.
  Column bus_voltage_magnitude_squared;
  // One row per branch, as in the imaginary part and the four branch power columns, so all six
  // numbers of a branch share a row.
  Column branch_voltage_product_real;
  Column branch_voltage_product_imaginary;
  // Both generator columns have one row per generator of the balanced network, with no split by
  // phase.
  Column generator_active_power;
  Column generator_reactive_power;
  Column branch_from_active_power;
  Column branch_from_reactive_power;
  Column branch_to_active_power;
  Column branch_to_reactive_power;
  // One entry per transformer, holding active and reactive power at its three terminals.
  std::vector<ThreeWindingTransformerTerminalPower> three_winding_transformer_terminal_powers;
  friend bool operator==(const SocwrOpfValues&, const SocwrOpfValues&) = default;
};

// Each dual can be absent on its own. Present bus marginals need one value per bus and present
// multipliers one per branch, the latter with a further test of their values.
struct SocwrOpfDuals {
  std::optional<Column> bus_active_power_marginal;
  std::optional<Column> bus_reactive_power_marginal;
  std::optional<Column> branch_from_thermal_limit_multiplier;
  std::optional<Column> branch_to_thermal_limit_multiplier;
  friend bool operator==(const SocwrOpfDuals&, const SocwrOpfDuals&) = default;
};

// Uses the same instance type as AcOpfSolution, so the relaxed and the full answer can refer to
// one instance object.
struct SocwrOpfSolution : SolutionHeader<instance::AcOpfInstance> {
  SocwrOpfValues values;
  // All four are absent after check_socwr_opf_values; check_socwr_opf_duals fills them in later.
  SocwrOpfDuals duals;
  // A relaxation admits every point of the original problem and more, so its minimum can lie below
  // the true optimal cost but not above it. That makes this a bound and not a cost some operating
  // point is known to reach.
  double objective_lower_bound = 0.0;
  BalancedSolutionLayout layout;
  friend bool operator==(const SocwrOpfSolution& a, const SocwrOpfSolution& b) {
    return a.header_equal(b) && a.values == b.values && a.duals == b.duals &&
           a.objective_lower_bound == b.objective_lower_bound;
  }
};

// The seven value columns both LinDist3Flow solution kinds carry.
struct LinDist3FlowOpfValues {
  // Squared as in the SOC-WR values, so 0.95 appears as 0.9025.
  Column terminal_voltage_magnitude_squared;  // node rows
  // A line with three conductors takes three rows, and the reactive column uses the same ones.
  Column line_active_power;                   // line-conductor rows
  Column line_reactive_power;
  // The generators map of LinDist3FlowSolutionLayout gives the first row and the row count of a
  // generator.
  Column generator_active_power;  // one row per p_nom entry of each generator
  Column generator_reactive_power;
  Column source_active_power;  // one row per terminal-map entry of each source
  Column source_reactive_power;
  friend bool operator==(const LinDist3FlowOpfValues&, const LinDist3FlowOpfValues&) = default;
};
// Listed in the order and spelling of the struct's members, so a column added or renamed there
// needs the same change here.
inline constexpr std::string_view kLinDist3FlowValueNames[] = {"terminal_voltage_magnitude_squared",
                                                               "line_active_power",
                                                               "line_reactive_power",
                                                               "generator_active_power",
                                                               "generator_reactive_power",
                                                               "source_active_power",
                                                               "source_reactive_power"};
// The column of that stored name, or null.
const Column* lindist3flow_value(const LinDist3FlowOpfValues& values, std::string_view name);

// Current has a kind for each end of the line, while apparent power has a single one.
enum class LinDist3FlowLimitKind : std::uint8_t {
  line_apparent_power = 0,
  line_current_from = 1,
  line_current_to = 2
};
std::string_view limit_kind_text(LinDist3FlowLimitKind kind);

// Line, conductor and kind together tell one check from another; the same conductor can appear
// under several kinds.
struct LinDist3FlowLimitCheck {
  std::string line;
  std::uint64_t conductor = 0;
  LinDist3FlowLimitKind kind = LinDist3FlowLimitKind::line_apparent_power;
  // This and limit are an apparent power or a current depending on kind, so compare them only
  // within one kind.
  double value = 0.0;
  double limit = 0.0;
  double loading_ratio = 0.0;
  bool overloaded = false;
  bool constraint_enforced = false;
  friend bool operator==(const LinDist3FlowLimitCheck&, const LinDist3FlowLimitCheck&) = default;
};

// Row identities; derived, never stored.
struct LinDist3FlowSolutionLayout {
  std::map<std::pair<std::string, std::string>, std::size_t> terminals;  // (lower bus, terminal)
  // Keyed by line and conductor number together, since neither alone picks a row.
  std::map<std::pair<std::string, std::uint64_t>, std::size_t> line_conductors;
  // A generator covers a run of rows, so one index is not enough. If a generator with 3 entries
  // comes first and one with a single entry follows, their pairs are (0, 3) and (3, 1).
  std::map<std::string, std::pair<std::size_t, std::size_t>, std::less<>>
      generators;  // first, count
  // The same pair form as for generators, counted over the source columns.
  std::map<std::string, std::pair<std::size_t, std::size_t>, std::less<>> voltage_sources;
  friend bool operator==(const LinDist3FlowSolutionLayout&,
                         const LinDist3FlowSolutionLayout&) = default;
};

struct LinDist3FlowOpfSolution : SolutionHeader<instance::LinDist3FlowOpfInstance> {
  LinDist3FlowOpfValues values;
  double objective = 0.0;
  LinDist3FlowSolutionLayout layout;
  friend bool operator==(const LinDist3FlowOpfSolution& a, const LinDist3FlowOpfSolution& b) {
    return a.header_equal(b) && a.values == b.values && a.objective == b.objective;
  }
};

// Has no objective, since a power flow solves for a state and optimises nothing. It shares the
// value struct with the optimal kind.
struct LinDist3FlowPfSolution : SolutionHeader<instance::LinDist3FlowPfInstance> {
  LinDist3FlowOpfValues values;
  // Without a converged solve no checks are computed, so an empty list does not prove that the
  // limits hold. Read it together with termination.
  std::vector<LinDist3FlowLimitCheck> limit_checks;
  LinDist3FlowSolutionLayout layout;
  // The checks are compared in sequence, so the same records in another order count as different.
  friend bool operator==(const LinDist3FlowPfSolution& a, const LinDist3FlowPfSolution& b) {
    return a.header_equal(b) && a.values == b.values && a.limit_checks == b.limit_checks;
  }
};

// What a unit commitment solver decided for every interval of the horizon.
struct AcScucSolution : SolutionHeader<instance::AcScucInstance> {
  // Time is the outer index of these tables: table[t][j] is component j in interval t. An empty
  // table is allowed for any horizon.
  scuc::ScucNetworkOutputs network_outputs;
  scuc::ScucDeviceOutputs device_outputs;
  // Optional, unlike the objective of the other kinds, so a missing objective cannot be mistaken
  // for a cost of zero.
  std::optional<double> objective;

  friend bool operator==(const AcScucSolution& a, const AcScucSolution& b) {
    return a.header_equal(b) && a.network_outputs == b.network_outputs &&
           a.device_outputs == b.device_outputs && a.objective == b.objective;
  }
};

// ---- balanced solutions ----

using DcPfInstanceRef = std::shared_ptr<const instance::DcPfInstance>;
using AcPfInstanceRef = std::shared_ptr<const instance::AcPfInstance>;
using DcOpfInstanceRef = std::shared_ptr<const instance::DcOpfInstance>;
using AcOpfInstanceRef = std::shared_ptr<const instance::AcOpfInstance>;
using AcScucInstanceRef = std::shared_ptr<const instance::AcScucInstance>;

// Passes when `values` has `rows` entries; otherwise
// BUILD.SOLUTION.SHAPE_MISMATCH naming the column.
Status check_column_rows(std::string_view column_name, std::size_t values, std::size_t rows);

// Needs only the network, so the layout depends on nothing the solver reported.
Result<BalancedSolutionLayout> balanced_identity_layout(
    const tx::network::BalancedNetwork& network);

// Columns are taken by value, so move them in to avoid copies. A generator dispatch is not among
// the parameters and goes through its setter afterwards.
Result<DcPfSolution> check_dc_pf_values(DcPfInstanceRef instance, Termination termination,
                                        Column bus_voltage_angle, Column bus_active_injection,
                                        Column branch_from_active_flow,
                                        Column branch_to_active_flow,
                                        std::vector<ThreeWindingTransformerTerminalActivePower>
                                            three_winding_transformer_terminal_active_powers);

// Neighbouring parameters share the type Column, and magnitude and angle also have one row per bus
// each, so neither the compiler nor a length test notices two swapped arguments. Keep to this
// order.
Result<AcPfSolution> check_ac_pf_values(
    AcPfInstanceRef instance, Termination termination, Column bus_voltage_magnitude,
    Column bus_voltage_angle, Column bus_active_injection, Column bus_reactive_injection,
    Column branch_from_active_flow, Column branch_from_reactive_flow, Column branch_to_active_flow,
    Column branch_to_reactive_flow,
    std::vector<ThreeWindingTransformerTerminalPower> three_winding_transformer_terminal_powers);

// Marginals and limit multipliers are not taken here; they are added to the returned solution by
// the setters below.
Result<DcOpfSolution> check_dc_opf_values(DcOpfInstanceRef instance, Termination termination,
                                          Column bus_voltage_angle, Column bus_active_injection,
                                          Column branch_from_active_flow,
                                          Column branch_to_active_flow,
                                          Column generator_active_power,
                                          std::vector<ThreeWindingTransformerTerminalActivePower>
                                              three_winding_transformer_terminal_active_powers,
                                          double objective);

// The objective comes last, after the transformer powers, whereas check_mc_ac_opf_voltages takes
// it before the generator column.
Result<AcOpfSolution> check_ac_opf_values(
    AcOpfInstanceRef instance, Termination termination, Column bus_voltage_magnitude,
    Column bus_voltage_angle, Column bus_active_injection, Column bus_reactive_injection,
    Column branch_from_active_flow, Column branch_from_reactive_flow, Column branch_to_active_flow,
    Column branch_to_reactive_flow, Column generator_active_power, Column generator_reactive_power,
    std::vector<ThreeWindingTransformerTerminalPower> three_winding_transformer_terminal_powers,
    double objective);

// Setters of the optional parts; a part set earlier is replaced.
Result<DcPfSolution> check_dc_pf_generator_dispatch(DcPfSolution solution,
                                                    GeneratorDispatch dispatch);
// Takes the solution by value and returns it inside a Result, so setters are chained by testing
// each result and moving its value into the next call.
Result<AcPfSolution> check_ac_pf_generator_dispatch(AcPfSolution solution,
                                                    GeneratorDispatch dispatch);
Result<DcOpfSolution> check_dc_opf_bus_marginals(DcOpfSolution solution, Column column);
// Takes both sides at once, so a solver that reports multipliers for one side only has no call for
// that here.
Result<DcOpfSolution> check_dc_opf_branch_multipliers(DcOpfSolution solution, Column from_column,
                                                      Column to_column);
// This and the reactive setter have the same signature, so only the function name decides which
// marginal is set.
Result<AcOpfSolution> check_ac_opf_bus_active_marginals(AcOpfSolution solution, Column column);
Result<AcOpfSolution> check_ac_opf_bus_reactive_marginals(AcOpfSolution solution, Column column);
Result<AcOpfSolution> check_ac_opf_branch_multipliers(AcOpfSolution solution, Column from_column,
                                                      Column to_column);

// The layout key of each branch or generator of the solution's network, in
// table order: its uid, or "branches:<i>" / "generators:<i>".
std::vector<std::string> branch_row_labels_a(const AcPfSolution& solution);
std::vector<std::string> branch_row_labels_b(const AcOpfSolution& solution);
std::vector<std::string> generator_row_labels_a(const DcOpfSolution& solution);
std::vector<std::string> generator_row_labels_b(const AcOpfSolution& solution);
// Works from the network alone, for labels wanted where no solution exists yet.
std::vector<std::string> branch_row_labels(const tx::network::BalancedNetwork& network);
std::vector<std::string> generator_row_labels(const tx::network::BalancedNetwork& network);

// The to-side active flow of the branch keyed `identity`, if any.
std::optional<double> lookup_identity_index(const DcOpfSolution& solution,
                                            std::string_view identity);

// ---- multiconductor and SOC-WR solutions ----

using McAcPfInstanceRef = std::shared_ptr<const instance::McAcPfInstance>;
using McAcOpfInstanceRef = std::shared_ptr<const instance::McAcOpfInstance>;

// Fails on a repeated pair of bus id and terminal, since one key cannot stand for two rows.
Result<TerminalIdentityLayout> terminal_identity_layout(
    const dist::model::MulticonductorNetwork& network);
// check_socwr_opf_values calls this after its length tests and passes its error on unchanged.
Result<BalancedSolutionLayout> socwr_identity_layout(const tx::network::BalancedNetwork& network);
// Passes when count equals expected; otherwise "<column> carries <n> values;
// expected <m>".
Status check_column_len(std::string_view column_name, std::size_t count, std::size_t expected);

Result<McAcPfSolution> check_mc_ac_pf_voltages(McAcPfInstanceRef instance, Termination termination,
                                               Column terminal_voltage_magnitude,
                                               Column terminal_voltage_angle,
                                               Column source_active_injection);
// The generator column is sized by terminal-map entries, not by generators, and follows the
// objective in the argument list.
Result<McAcOpfSolution> check_mc_ac_opf_voltages(McAcOpfInstanceRef instance,
                                                 Termination termination,
                                                 Column terminal_voltage_magnitude,
                                                 Column terminal_voltage_angle,
                                                 Column source_active_injection, double objective,
                                                 Column generator_active_power);
Result<McAcPfSolution> check_mc_ac_pf_terminal_currents(McAcPfSolution solution, Column column);
Result<McAcPfSolution> check_mc_ac_pf_terminal_powers(McAcPfSolution solution, Column column);
Result<McAcOpfSolution> check_mc_ac_opf_terminal_currents(McAcOpfSolution solution, Column column);
Result<McAcOpfSolution> check_mc_ac_opf_terminal_powers(McAcOpfSolution solution, Column column);

Result<SocwrOpfSolution> check_socwr_opf_values(AcOpfInstanceRef instance, Termination termination,
                                                SocwrOpfValues values,
                                                double objective_lower_bound);
// Replaces all four duals; absent columns are skipped by the tests.
Result<SocwrOpfSolution> check_socwr_opf_duals(SocwrOpfSolution solution, SocwrOpfDuals duals);

// ---- LinDist3Flow solutions ----

using LinDist3FlowOpfInstanceRef = std::shared_ptr<const instance::LinDist3FlowOpfInstance>;
using LinDist3FlowPfInstanceRef = std::shared_ptr<const instance::LinDist3FlowPfInstance>;

Result<LinDist3FlowOpfSolution> new_lindist3flow_solution(LinDist3FlowOpfInstanceRef instance,
                                                          Termination termination,
                                                          LinDist3FlowOpfValues values,
                                                          double objective);
// Limit checks are computed, only for a converged solve.
Result<LinDist3FlowPfSolution> new_lindist3flow_pf_solution(LinDist3FlowPfInstanceRef instance,
                                                            Termination termination,
                                                            LinDist3FlowOpfValues values);
// Returns the layout on success, so one call gives both the verdict on the columns and the row
// lookup.
Result<LinDist3FlowSolutionLayout> check_lindist3flow_values(
    const instance::LinDist3FlowOpfInstance& instance, const LinDist3FlowOpfValues& values);
// Takes no values, so the lookup can be rebuilt from an instance at any time.
Result<LinDist3FlowSolutionLayout> lindist3flow_identity_layout(
    const instance::LinDist3FlowOpfInstance& instance);
// Works on an optimal power flow instance although its records are kept by LinDist3FlowPfSolution,
// so the power-flow path has to supply one.
Result<std::vector<LinDist3FlowLimitCheck>> lindist3flow_limit_checks(
    const instance::LinDist3FlowOpfInstance& instance, const LinDist3FlowOpfValues& values);
// The line's own ratings, else its line code's, else `count` absent limits.
Result<std::vector<std::optional<double>>> resolve_conductor_limits(
    std::string_view label, const std::optional<std::vector<double>>& line_ratings,
    const std::optional<std::vector<double>>& linecode_ratings, std::size_t count);
// Tests one value per call, so a list of limits needs a loop around it; label and index say which
// entry is meant.
Status check_limit_entry_positive(std::string_view label, std::size_t index, double value);
// This and missing_line_row_error only build an error. The caller still has to return it for the
// failure to be seen.
core::error::Error missing_linecode_error(const dist::model::DistLine& line);
core::error::Error missing_line_row_error(std::size_t row);

// ---- AC unit commitment solution ----

Result<AcScucSolution> new_ac_scuc_solution(AcScucInstanceRef instance, Termination termination,
                                            scuc::ScucNetworkOutputs network_outputs,
                                            scuc::ScucDeviceOutputs device_outputs,
                                            std::optional<double> objective);

// Shape (and, for floats, finiteness) of one time-major table; a table
// without time rows passes.
Status check_scuc_float_rows(std::string_view column_name, const scuc::TimeRows<double>& table,
                             std::size_t intervals, std::size_t components);
// The element type of the table picks the overload, and both apply the same shape test without
// looking at values.
Status check_scuc_interval_rows(std::string_view column_name,
                                const scuc::TimeRows<std::int64_t>& table, std::size_t intervals,
                                std::size_t components);
Status check_scuc_interval_rows(std::string_view column_name, const scuc::StatusRows& table,
                                std::size_t intervals, std::size_t components);

}  // namespace kelvane::prob::solution
