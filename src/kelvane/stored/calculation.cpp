// Key tables of the calculation records, their dispatch by record kind, and
// the conversions between module values and records.
#include "kelvane/stored/calculation.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>

#include "core/diagnostic/codes.hpp"
#include "core/table/text_hasher.hpp"
#include "kelvane/stored/calculation_codecs.hpp"
#include "kelvane/stored/dist_network.hpp"
#include "kelvane/stored/network.hpp"

namespace kelvane::stored::engine {

using namespace calc_codecs;
namespace ld = prob::instance::lindist3flow;

// The initial point of an instance: {"quantities": ...}, unknown keys
// refused.
struct InitialPointRecord {
  StoredQuantities quantities;
};
KELVANE_STRICT_TABLE(InitialPointRecord, "struct StoredOperatingPointAssignment",
                     KELVANE_COLS(Quantities, quantities));
// Codec of the initial point. Reading goes through the strict record table above and then moves
// the quantities into a StoredAssignment; writing, the tree and pointer lookup work on the
// StoredAssignment directly.
struct InitialPointC {
  using T = StoredAssignment;
  using C = Rec<InitialPointRecord>;
  static Result<T> read(Reader& r) {
    auto v = C::read(r);
    if (!v.ok()) return std::move(v).error();
    return T{std::move(v->quantities)};
  }
  // The same conversion from buffered input. Both readers use the same record table, so they
  // accept the same keys; a change to one belongs in the other.
  static Result<T> read_buf(Buf& b) {
    auto v = C::read_buf(b);
    if (!v.ok()) return std::move(v).error();
    return T{std::move(v->quantities)};
  }
  // The key is spelled out here and not taken from the column table. It has to stay equal to the
  // column's name, since the strict table refuses unknown keys and would reject a document written
  // with another one.
  static void write(Writer& w, const T& x) {
    w.begin_object();
    w.key("quantities");
    Quantities::write(w, x.quantities);
    w.end_object();
  }
  static Tree tree(const T& x) {
    Tree::Object o;
    o.insert_or_assign("quantities", Quantities::tree(x.quantities));
    return Tree(std::move(o));
  }
  // An empty pointer names the point itself and resolves. Otherwise the first part must be the one
  // key, and the rest is looked up in the quantities: for the parts quantities, x the map is asked
  // for x alone. The empty test has to come first, because front needs a part to look at.
  static bool resolve(const T& x, Ptr p) {
    if (p.empty()) return true;
    return p.front() == "quantities" && Quantities::resolve(x.quantities, p.subspan(1));
  }
};
using InitialPoint = Opt<InitialPointC>;

// ---------------------------------------------------------------------------
// Nested records.

KELVANE_STRICT_TABLE(inst::Objective, "struct Objective",
                     KELVANE_COLS_WITH((List<TermC>, M::Defaulted, P::OmitAbsent), terms));

// This table and the next use the plain table macro, while the other records here use the strict
// one, so the two forms should not be swapped casually: it can change which documents are
// accepted.
KELVANE_TABLE(inst::ActiveConstraints, "struct ActiveConstraints",
              KELVANE_COLS(SelectionC, generator_capability, voltage_bounds, thermal_limits,
                           angle_bounds));

KELVANE_TABLE(inst::MulticonductorActiveConstraints, "struct MulticonductorActiveConstraints",
              KELVANE_COLS(SelectionC, terminal_voltage_bounds, conductor_limits,
                           generator_capability));

// Both policies are stored as text through their tables of names, not as numbers, so reordering
// the enumerators alone does not change the stored form as long as the text tables follow.
KELVANE_STRICT_TABLE(
    ld::LinDist3FlowBuildOptions, "struct LinDist3FlowBuildOptions",
    col<&R::reference_policy, Enum<ld::LinDist3FlowReferencePolicy, ReferencePolicyTexts>>(
        "reference_policy"),
    col<&R::unsupported, Enum<ld::LinDist3FlowUnsupportedPolicy, UnsupportedPolicyTexts>>(
        "unsupported"),
    KELVANE_COLS(Bool, require_neutral_provenance));

KELVANE_STRICT_TABLE(sol::GeneratorDispatch, "struct GeneratorDispatch",
                     KELVANE_COLS(Column, p_mw, q_mvar));

KELVANE_STRICT_TABLE(sol::ThreeWindingTransformerTerminalPower,
                     "struct ThreeWindingTransformerTerminalPower",
                     KELVANE_COLS(Triple, p_mw, q_mvar));

KELVANE_STRICT_TABLE(sol::ThreeWindingTransformerTerminalActivePower,
                     "struct ThreeWindingTransformerTerminalActivePower",
                     KELVANE_COLS(Triple, p_mw));

using Powers =
    BoundedList<Rec<sol::ThreeWindingTransformerTerminalPower>, kThreeWindingMax, kPowersLabel>;
using ActivePowers = BoundedList<Rec<sol::ThreeWindingTransformerTerminalActivePower>,
                                 kThreeWindingMax, kActivePowersLabel>;

// The nine columns are required, and the winding powers go through a list bounded by
// kThreeWindingMax, so the number of winding records is limited while reading.
KELVANE_STRICT_TABLE(sol::SocwrOpfValues, "struct SocwrOpfValues",
                     KELVANE_COLS(Column, bus_voltage_magnitude_squared,
                                  branch_voltage_product_real, branch_voltage_product_imaginary,
                                  generator_active_power, generator_reactive_power,
                                  branch_from_active_power, branch_from_reactive_power,
                                  branch_to_active_power, branch_to_reactive_power),
                     KELVANE_COLS(Powers, three_winding_transformer_terminal_powers));

// Each dual column can be missing by itself: an absent one is left out when writing and comes back
// as absent when reading. This differs from an empty column, which is a value.
KELVANE_STRICT_TABLE(sol::SocwrOpfDuals, "struct SocwrOpfDuals",
                     KELVANE_COLS_WITH((OptColumn, M::Defaulted, P::OmitAbsent),
                                       bus_active_power_marginal, bus_reactive_power_marginal,
                                       branch_from_thermal_limit_multiplier,
                                       branch_to_thermal_limit_multiplier));

KELVANE_STRICT_TABLE(sol::LinDist3FlowOpfValues, "struct LinDist3FlowOpfValues",
                     KELVANE_COLS(Column, terminal_voltage_magnitude_squared, line_active_power,
                                  line_reactive_power, generator_active_power,
                                  generator_reactive_power, source_active_power,
                                  source_reactive_power));

// The ratio and the two flags can be derived from the other members or are fixed, yet they are
// stored as well. Reading them back does not take them on trust: accept_limit_checks and the
// comparison in solution_from_stored test them.
KELVANE_STRICT_TABLE(sol::LinDist3FlowLimitCheck, "struct LinDist3FlowLimitCheck",
                     KELVANE_COLS(Text, line), KELVANE_COLS(Usize, conductor),
                     col<&R::kind, Enum<sol::LinDist3FlowLimitKind, LimitKindTexts>>("kind"),
                     KELVANE_COLS(ValueF64, value, limit, loading_ratio),
                     KELVANE_COLS(Bool, overloaded, constraint_enforced));

// ---------------------------------------------------------------------------
// Instance records.

// The initial point every instance may carry, written last.
template <class R>
constexpr Col<R> initial_point_col() {
  // An instance without a point has no key for it at all, and a document without the key reads as
  // no point.
  return col<&R::initial_point, InitialPoint>("initial_point", M::Optional, P::OmitAbsent);
}

// What an optimal power flow instance states beside its network: the
// objective, the constraints of kind `C` and the initial point.
template <class R, class C>
constexpr std::array<Col<R>, 3> opf_cols() {
  // The order of these entries is the order of the columns, so the initial point stays last
  // whatever network columns a kind puts before them.
  return {
      KELVANE_COLS(Rec<inst::Objective>, objective),
      KELVANE_COLS(Rec<C>, constraints),
      initial_point_col<R>(),
  };
}

// The approximation is plain text to this table. Whether it names a known susceptance formula is
// decided later, in instance_from_stored through formula_known.
KELVANE_STRICT_TABLE(StoredDcPfInstance, "struct DcPfInstance", KELVANE_COLS(BalancedNet, network),
                     KELVANE_COLS(Text, approximation), initial_point_col<R>());

KELVANE_STRICT_TABLE(StoredAcPfInstance, "struct AcPfInstance", KELVANE_COLS(BalancedNet, network),
                     KELVANE_COLS(List<BusSpecC>, specifications), initial_point_col<R>());

// The joined form puts the arrays one after the other: network, approximation, objective,
// constraints, initial point. Only the first two are particular to this kind; the rest is shared
// with the AC one.
KELVANE_STRICT_JOINED_TABLE(StoredDcOpfInstance, "struct DcOpfInstance",
                            std::array{KELVANE_COLS(BalancedNet, network),
                                       KELVANE_COLS(Text, approximation)},
                            opf_cols<R, inst::ActiveConstraints>());

KELVANE_STRICT_JOINED_TABLE(StoredAcOpfInstance, "struct AcOpfInstance",
                            std::array{KELVANE_COLS(BalancedNet, network)},
                            opf_cols<R, inst::ActiveConstraints>());

KELVANE_STRICT_TABLE(StoredMcAcPfInstance, "struct McAcPfInstance",
                     KELVANE_COLS(MulticonductorNet, network), initial_point_col<R>());

KELVANE_STRICT_JOINED_TABLE(StoredMcAcOpfInstance, "struct McAcOpfInstance",
                            std::array{KELVANE_COLS(MulticonductorNet, network)},
                            opf_cols<R, inst::MulticonductorActiveConstraints>());

// The instance nests a whole multiconductor AC record instead of repeating its members. Its
// network and initial point are therefore found one level down, under base.
KELVANE_STRICT_TABLE(StoredLinDist3FlowOpfInstance, "struct LinDist3FlowOpfInstance",
                     KELVANE_COLS(Rec<StoredMcAcOpfInstance>, base),
                     KELVANE_COLS(Rec<ld::LinDist3FlowBuildOptions>, options));

// This adds one more level, so the network sits at formulation, base, network. The conversions and
// record_guess follow the same nesting by calling themselves on the inner record.
KELVANE_STRICT_TABLE(StoredLinDist3FlowPfInstance, "struct LinDist3FlowPfInstance",
                     KELVANE_COLS(Rec<StoredLinDist3FlowOpfInstance>, formulation));

// ---------------------------------------------------------------------------
// Solution records: the head, then the kind's own members.

template <class R>
constexpr std::array<Col<R>, 4> head_cols() {
  // The instance column takes its table from the type of the record's own instance member, so each
  // solution record carries its full instance and one head serves all the kinds.
  return {KELVANE_COLS(Rec<decltype(R::instance)>, instance),
          KELVANE_COLS(TerminationC, termination), KELVANE_COLS(Rec<sol::Residuals>, residuals),
          col<&R::producer, Opt<Text>>("producer", M::Optional, P::OmitAbsent)};
}

// The solved flows of the DC approximation: bus angles and injections, and
// the active flow at each end of a branch.
template <class R>
constexpr std::array<Col<R>, 4> dc_flow_cols() {
  // The columns are stored without identities beside them. Their meaning rests on position: the
  // first two follow the network's bus table and the last two its branches, as balanced_to_stored
  // lays them out.
  return {
      KELVANE_COLS(Column, bus_voltage_angle, bus_active_injection, branch_from_active_flow,
                   branch_to_active_flow),
  };
}

// The solved AC flows: bus voltages and injections, and the flow at each end
// of a branch.
template <class R>
constexpr std::array<Col<R>, 8> ac_flow_cols() {
  return {
      KELVANE_COLS(Column, bus_voltage_magnitude, bus_voltage_angle, bus_active_injection,
                   bus_reactive_injection, branch_from_active_flow, branch_from_reactive_flow,
                   branch_to_active_flow, branch_to_reactive_flow),
  };
}

// The branch limit multipliers an optimal power flow solution may carry.
template <class R>
constexpr std::array<Col<R>, 2> limit_multiplier_cols() {
  // The table lets either column be absent alone. The rule that both appear or neither does is
  // enforced in attach_pair, when the record becomes a module value.
  return {
      KELVANE_COLS_WITH((OptColumn, M::Defaulted, P::OmitAbsent), branch_from_limit_multiplier,
                        branch_to_limit_multiplier),
  };
}

// The winding powers of a solution: active and reactive, or active alone,
// as the record holds them.
template <class R>
constexpr Col<R> three_winding_col() {
  using Full = std::vector<sol::ThreeWindingTransformerTerminalPower>;
  // The exact type of three_w selects both the codec and the key, so a record with reactive power
  // and one without are written under different keys. The test is made at compile time, and the
  // branch not taken is never instantiated.
  if constexpr (std::is_same_v<decltype(R::three_w), Full>)
    return col<&R::three_w, Powers>("three_winding_transformer_terminal_powers");
  else
    return col<&R::three_w, ActivePowers>("three_winding_transformer_terminal_active_powers");
}

// The winding powers and the generator dispatch a power flow solution may carry.
template <class R>
constexpr std::array<Col<R>, 2> pf_tail_cols() {
  // The winding powers are a required column, while the dispatch is optional and its key is left
  // out when there is none.
  return {three_winding_col<R>(), col<&R::generator_dispatch, Opt<Rec<sol::GeneratorDispatch>>>(
                                      "generator_dispatch", M::Optional, P::OmitAbsent)};
}

KELVANE_STRICT_JOINED_TABLE(StoredDcPfSolution, "struct DcPfSolution", head_cols<R>(),
                            dc_flow_cols<R>(), pf_tail_cols<R>());

KELVANE_STRICT_JOINED_TABLE(StoredAcPfSolution, "struct AcPfSolution", head_cols<R>(),
                            ac_flow_cols<R>(), pf_tail_cols<R>());

// The shared arrays surround the members of this kind. An entry added to the middle array lands
// between the flows and the limit multipliers, which stay last.
KELVANE_STRICT_JOINED_TABLE(StoredDcOpfSolution, "struct DcOpfSolution", head_cols<R>(),
                            dc_flow_cols<R>(),
                            std::array{
                                KELVANE_COLS(Column, generator_active_power),
                                three_winding_col<R>(),
                                KELVANE_COLS(ValueF64, objective),
                                KELVANE_COLS_WITH((OptColumn, M::Defaulted, P::OmitAbsent),
                                                  bus_active_power_marginal),
                            },
                            limit_multiplier_cols<R>());

KELVANE_STRICT_JOINED_TABLE(
    StoredAcOpfSolution, "struct AcOpfSolution", head_cols<R>(), ac_flow_cols<R>(),
    std::array{
        KELVANE_COLS(Column, generator_active_power, generator_reactive_power),
        three_winding_col<R>(),
        KELVANE_COLS(ValueF64, objective),
        KELVANE_COLS_WITH((OptColumn, M::Defaulted, P::OmitAbsent), bus_active_power_marginal,
                          bus_reactive_power_marginal),
    },
    limit_multiplier_cols<R>());

// The default for a document with no duals key: a duals record whose four columns are all absent.
// It is passed to the table below as a function pointer.
inline void all_none_duals(StoredSocwrOpfSolution& s) {
  s.duals = sol::SocwrOpfDuals{};
}

// Writing and reading differ for the duals. The key is written even when all four columns are
// absent, but a document without it is still accepted and gets the all-absent record.
KELVANE_STRICT_JOINED_TABLE(StoredSocwrOpfSolution, "struct SocwrOpfSolution", head_cols<R>(),
                            std::array{KELVANE_COLS(Rec<sol::SocwrOpfValues>, values),
                                       KELVANE_COLS_WITH((Rec<sol::SocwrOpfDuals>, M::Defaulted,
                                                          P::Always, &all_none_duals),
                                                         duals),
                                       KELVANE_COLS(ValueF64, objective_lower_bound)});

// The terminal voltages, currents and powers of a multiconductor solution.
template <class R>
constexpr std::array<Col<R>, 4> terminal_cols() {
  // Voltages are required; currents and powers may be missing. When writing, optional_laid_out
  // also turns a column without any matching terminal into a missing one.
  return {
      KELVANE_COLS(Column, terminal_voltage_magnitude, terminal_voltage_angle),
      KELVANE_COLS_WITH((OptColumn, M::Defaulted, P::OmitAbsent), terminal_current_magnitude,
                        terminal_active_power),
  };
}

KELVANE_STRICT_JOINED_TABLE(StoredMcAcPfSolution, "struct McAcPfSolution", head_cols<R>(),
                            terminal_cols<R>(),
                            std::array{KELVANE_COLS(Column, source_active_injection)});

KELVANE_STRICT_JOINED_TABLE(StoredMcAcOpfSolution, "struct McAcOpfSolution", head_cols<R>(),
                            terminal_cols<R>(),
                            std::array{KELVANE_COLS(Column, source_active_injection,
                                                    generator_active_power),
                                       KELVANE_COLS(ValueF64, objective)});

// The limit checks are stored beside the values they follow from. On the way back the solution
// constructor computes them again, and a difference is an error.
KELVANE_STRICT_JOINED_TABLE(StoredLinDist3FlowPfSolution, "struct LinDist3FlowPfSolution",
                            head_cols<R>(),
                            std::array{KELVANE_COLS(Rec<sol::LinDist3FlowOpfValues>, values),
                                       KELVANE_COLS(List<Rec<sol::LinDist3FlowLimitCheck>>,
                                                    limit_checks)});

KELVANE_STRICT_JOINED_TABLE(StoredLinDist3FlowOpfSolution, "struct LinDist3FlowOpfSolution",
                            head_cols<R>(),
                            std::array{KELVANE_COLS(Rec<sol::LinDist3FlowOpfValues>, values),
                                       KELVANE_COLS(ValueF64, objective)});

}  // namespace kelvane::stored::engine

namespace kelvane::stored {

namespace codes = core::diagnostic::codes;
using engine::Rec;

// The unit-commitment records keep their conversions beside their tables.
template <class R>
constexpr bool kIsScucRecord =
    std::is_same_v<R, StoredAcScucInstance> || std::is_same_v<R, StoredAcScucSolution>;

// ---------------------------------------------------------------------------
// Dispatch by record kind.

namespace {

// The record kind of each alternative of CalculationRecord (0: none).
constexpr std::array<std::size_t, std::variant_size_v<CalculationRecord>> kCalcKinds = {
    0, 20, 21, 22, 23, 24, 25, 26, 27, 29, 30, 31, 32, 33, 34, 35, 36, 37, 28, 38};

// Finds the variant position of a record kind. The positions do not follow the numbers: kind 29 is
// at position 9, while kind 28 is at position 18. The search starts at 1, so kind 0 and any
// unlisted kind both give 0, the position of the empty alternative.
std::size_t calc_alternative(std::size_t kind) {
  for (std::size_t i = 1; i < kCalcKinds.size(); ++i)
    if (kCalcKinds[i] == kind) return i;
  return 0;
}

constexpr const char* kNotCalculation = "not a calculation record";

}  // namespace

// Position 0 doubles as not found, which is why kind 0 is not a calculation kind either.
bool is_calculation_kind(std::size_t kind) { return calc_alternative(kind) != 0; }

// The reverse lookup: the variant's index selects the entry directly. It holds only while
// kCalcKinds lists its kinds in the order of the variant's alternatives; the array's declared size
// catches an alternative too few in the variant but not a swapped pair. An empty record gives 0.
std::size_t calculation_kind(const CalculationRecord& record) {
  return kCalcKinds[record.index()];
}

// An unlisted kind is not refused here. It is passed on as position 0, together with the message
// for a kind that is no calculation record.
engine::Result<CalculationRecord> read_calculation(std::size_t kind, engine::Reader& r) {
  return engine::read_alternative<CalculationRecord>(calc_alternative(kind), r, kNotCalculation);
}

engine::Result<CalculationRecord> read_calculation_buffered(std::size_t kind, engine::Buf& b) {
  return engine::read_alternative<CalculationRecord>(calc_alternative(kind), b, kNotCalculation);
}

void write_calculation(engine::Writer& w, const CalculationRecord& record) {
  engine::write_alternative(w, record);
}

engine::Tree calculation_to_json_value(const CalculationRecord& record) {
  return engine::alternative_tree(record);
}

bool calculation_resolves(const CalculationRecord& record, engine::Ptr p) {
  return engine::alternative_resolves(record, p);
}

namespace {

std::size_t balanced_guess(const tx::network::BalancedNetwork& n) {
  return network_size_guess(n);
}
std::size_t multiconductor_guess(const dist::model::MulticonductorNetwork& n) {
  return multiconductor_size_guess(n);
}

// The number of values a solution record's columns and lists hold.
template <class R>
std::size_t values_in(const R& r) {
  // Adds up how many numbers the record will write, for a size estimate and not an exact count. A
  // column counts its length, an absent one nothing, and a list six per element, so two winding
  // records add 12.
  std::size_t n = 0;
  auto add = [&](const auto& m) {
    using M = std::decay_t<decltype(m)>;
    if constexpr (std::is_same_v<M, sol::Column>)
      n += m.size();
    else if constexpr (std::is_same_v<M, OptionalColumn>)
      n += m ? m->size() : 0;
    else if constexpr (requires { m.size(); })
      n += 6 * m.size();  // winding records, limit checks
  };
  // The kind is told by a member only it has, at compile time: first the LinDist3Flow values, then
  // the SOCWR values, else the flat columns. Member names have to stay distinct between the two
  // value records for this to work.
  if constexpr (requires { r.values.terminal_voltage_magnitude_squared; }) {
    const auto& v = r.values;
    for (const auto* c : {&v.terminal_voltage_magnitude_squared, &v.line_active_power,
                          &v.line_reactive_power, &v.generator_active_power,
                          &v.generator_reactive_power, &v.source_active_power,
                          &v.source_reactive_power})
      add(*c);
  } else if constexpr (requires { r.values.bus_voltage_magnitude_squared; }) {
    const auto& v = r.values;
    for (const auto* c : {&v.bus_voltage_magnitude_squared, &v.branch_voltage_product_real,
                          &v.branch_voltage_product_imaginary, &v.generator_active_power,
                          &v.generator_reactive_power, &v.branch_from_active_power,
                          &v.branch_from_reactive_power, &v.branch_to_active_power,
                          &v.branch_to_reactive_power})
      add(*c);
    // The duals are optional columns, so they go through the branch of add that counts an absent
    // one as zero.
    for (const auto* c :
         {&r.duals.bus_active_power_marginal, &r.duals.bus_reactive_power_marginal,
          &r.duals.branch_from_thermal_limit_multiplier, &r.duals.branch_to_thermal_limit_multiplier})
      add(*c);
  } else {
    // Balanced and multiconductor kinds: their bus (terminal) columns bound
    // the rest; twenty columns at most.
    if constexpr (requires { r.bus_voltage_angle; })
      n += 20 * (r.bus_voltage_angle.size() + r.branch_from_active_flow.size());
    // Multiconductor records are estimated from their terminal count. Six per terminal covers the
    // four terminal columns with room to spare, and two per source entry covers the injections.
    if constexpr (requires { r.terminal_voltage_magnitude; })
      n += 6 * r.terminal_voltage_magnitude.size() + 2 * r.source_active_injection.size();
  }
  // These lists stand beside the columns in some kinds, so they are counted after the choice
  // above, whichever branch it took.
  if constexpr (requires { r.limit_checks; }) add(r.limit_checks);
  if constexpr (requires { r.three_w; }) add(r.three_w);
  return n;
}

template <class R>
std::size_t record_guess(const R& r) {
  // The tests run from the outer record inwards: a solution, then formulation, then base, and last
  // a record with a network of its own. The network test must stay last, because naming r.network
  // would not compile for the wrapping records. As an example, an AC solution with 100 buses and
  // 150 branches counts 20 * 250 = 5000 values, so it adds 24 * 5000 = 120000 bytes to its
  // instance's estimate, before any winding records.
  if constexpr (std::is_same_v<R, std::monostate>) {
    return 128;
  } else if constexpr (requires { r.termination; }) {
    // A solution: its instance, then its columns and lists at about 24
    // bytes a value.
    return record_guess(r.instance) + 24 * values_in(r);
  } else if constexpr (requires { r.formulation; }) {
    return record_guess(r.formulation);
  } else if constexpr (requires { r.base; }) {
    return record_guess(r.base);
  } else if constexpr (std::is_same_v<decltype(r.network), tx::network::BalancedNetwork>) {
    // Only the AC power flow instance has specifications; each is taken as about 128 bytes on top
    // of the network.
    if constexpr (requires { r.specifications; })
      return balanced_guess(r.network) + 128 * r.specifications.size();
    else
      return balanced_guess(r.network);
  } else {
    return multiconductor_guess(r.network);
  }
}

}  // namespace

std::size_t calculation_size_guess(const CalculationRecord& record) {
  return std::visit(
      [](const auto& r) {
        // The unit-commitment records are separated first and have their own estimate, so
        // record_guess does not have to know their members.
        if constexpr (kIsScucRecord<std::decay_t<decltype(r)>>)
          return scuc_size_guess(r);
        else
          return record_guess(r);
      },
      record);
}

// ---------------------------------------------------------------------------
// Module values to records.

namespace {

// Fills the table positions for which a solution gives no row.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The largest size value stands for no row. Code that indexes with a gathered row has to test for
// it first.
constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);

// A length equal to the cap passes; one above it becomes the record cap error. Callers use this
// before they allocate or copy a column.
core::Result<void> bounded(std::size_t n) {
  if (n > kMaxQuantityValues) return record_cap_error(n);
  return {};
}

core::Result<void> bounded(const std::optional<sol::Column>& c) {
  return c ? bounded(c->size()) : core::Result<void>{};
}

// Works on a copy, so the network inside the caller's value keeps its missing identifiers while
// the record gets a complete one.
tx::network::BalancedNetwork with_ids(const tx::network::BalancedNetwork& net) {
  tx::network::BalancedNetwork filled = net;
  fill_missing_component_ids(filled);
  return filled;
}

// The initial point's quantity map: balanced identities as the filled
// network resolves them, multiconductor ones as the point holds them.
core::Result<OptionalInitialPoint> point_to_stored(
    const std::optional<prob::operating::BalancedOperatingPoint>& point,
    const tx::network::BalancedNetwork& filled) {
  // Having no point is a normal case and gives an absent stored point, not an error.
  if (!point) return OptionalInitialPoint{};
  auto q = balanced_quantities_to_stored(*point, filled);
  if (!q) return std::move(q).error();
  return OptionalInitialPoint(StoredAssignment{std::move(*q)});
}
// This kind needs no network to resolve its identities against, so the point is the only argument.
core::Result<OptionalInitialPoint> point_to_stored(
    const std::optional<prob::operating::MulticonductorOperatingPoint>& point) {
  if (!point) return OptionalInitialPoint{};
  auto q = multiconductor_quantities_to_stored(*point);
  if (!q) return std::move(q).error();
  return OptionalInitialPoint(StoredAssignment{std::move(*q)});
}

// The identifiers are filled before the point is converted, since the stored quantities use the
// identities of the filled network. The point is also converted before the network is moved into
// the record; the other way round it would be looked up in a moved-from network.
core::Result<StoredDcPfInstance> instance_to_stored(const inst::DcPfInstance& i) {
  auto net = with_ids(i.network);
  auto point = point_to_stored(i.initial_point, net);
  if (!point) return std::move(point).error();
  return StoredDcPfInstance{std::move(net), i.approximation, std::move(*point)};
}
core::Result<StoredAcPfInstance> instance_to_stored(const inst::AcPfInstance& i) {
  auto net = with_ids(i.network);
  auto point = point_to_stored(i.initial_point, net);
  if (!point) return std::move(point).error();
  return StoredAcPfInstance{std::move(net), i.specifications, std::move(*point)};
}
core::Result<StoredDcOpfInstance> instance_to_stored(const inst::DcOpfInstance& i) {
  auto net = with_ids(i.network);
  auto point = point_to_stored(i.initial_point, net);
  if (!point) return std::move(point).error();
  return StoredDcOpfInstance{std::move(net), i.approximation, i.objective, i.constraints,
                             std::move(*point)};
}
core::Result<StoredAcOpfInstance> instance_to_stored(const inst::AcOpfInstance& i) {
  auto net = with_ids(i.network);
  auto point = point_to_stored(i.initial_point, net);
  if (!point) return std::move(point).error();
  return StoredAcOpfInstance{std::move(net), i.objective, i.constraints, std::move(*point)};
}
// The multiconductor network is copied as it is, without the identifier step the balanced kinds go
// through.
core::Result<StoredMcAcPfInstance> instance_to_stored(const inst::McAcPfInstance& i) {
  auto point = point_to_stored(i.initial_point);
  if (!point) return std::move(point).error();
  return StoredMcAcPfInstance{i.network, std::move(*point)};
}
core::Result<StoredMcAcOpfInstance> instance_to_stored(const inst::McAcOpfInstance& i) {
  auto point = point_to_stored(i.initial_point);
  if (!point) return std::move(point).error();
  return StoredMcAcOpfInstance{i.network, i.objective, i.constraints, std::move(*point)};
}
// The base is converted by the overload for its own type, which also carries its initial point. An
// error from there is returned unchanged.
core::Result<StoredLinDist3FlowOpfInstance> instance_to_stored(
    const inst::LinDist3FlowOpfInstance& i) {
  auto base = instance_to_stored(i.base);
  if (!base) return std::move(base).error();
  return StoredLinDist3FlowOpfInstance{std::move(*base), i.options};
}
core::Result<StoredLinDist3FlowPfInstance> instance_to_stored(
    const inst::LinDist3FlowPfInstance& i) {
  auto f = instance_to_stored(i.formulation);
  if (!f) return std::move(f).error();
  return StoredLinDist3FlowPfInstance{std::move(*f)};
}

// For each table position of a balanced network, the solution row that the
// layout gives it, or kNoRow: one hash index of the table's record targets,
// then one pass over the layout.
struct BalancedGather {
  // Each vector is as long as its network table and holds solution rows, ready to be passed to
  // laid_out.
  std::vector<std::size_t> buses, branches, generators;
};

// Turns a map from label to row into a list by table position. With labels a, b, c and rows c to 0
// and a to 1, the result is 1, kNoRow, 0.
std::vector<std::size_t> gather_by_labels(
    const std::vector<std::string>& labels,
    const std::map<std::string, std::size_t, std::less<>>& rows) {
  std::vector<std::size_t> out(labels.size(), kNoRow);
  core::table::TextViewMap<std::size_t> at;
  at.reserve(labels.size());
  // Emplace keeps the first entry for a label. If two table entries share one, the earlier
  // position gets the row and the later one stays kNoRow.
  for (std::size_t i = 0; i < labels.size(); ++i) at.emplace(labels[i], i);
  for (const auto& [key, row] : rows) {
    // A layout key that the network does not have is passed over without an error, and its row
    // does not appear in the result.
    auto it = at.find(key);
    if (it != at.end()) out[it->second] = row;
  }
  return out;
}

// Buses are matched by their number, branches and generators by the labels the solution code
// derives from the network. Those must be the same labels the layout was built with, or the rows
// will not be found.
BalancedGather balanced_gather(const tx::network::BalancedNetwork& net,
                               const sol::BalancedSolutionLayout& layout) {
  BalancedGather g;
  const auto& buses = *net->buses;
  g.buses.assign(buses.size(), kNoRow);
  std::unordered_map<tx::network::BusNumber, std::size_t> at;
  at.reserve(buses.size());
  for (std::size_t i = 0; i < buses.size(); ++i) at.emplace(buses[i].id, i);
  for (const auto& [id, row] : layout.buses) {
    auto it = at.find(id);
    if (it != at.end()) g.buses[it->second] = row;
  }
  g.branches = gather_by_labels(sol::branch_row_labels(net), layout.branches);
  g.generators = gather_by_labels(sol::generator_row_labels(net), layout.generators);
  return g;
}

// A column laid out over table positions; NaN where no row.
core::Result<sol::Column> laid_out(const sol::Column& c, const std::vector<std::size_t>& rows) {
  // The cap is applied to the table's length, because that is the length of the result, whatever
  // the length of the solution's column. With the column 5, 7 and the rows 1, kNoRow, 0 the result
  // is 7, NaN, 5.
  if (auto s = bounded(rows.size()); !s) return std::move(s).error();
  sol::Column out(rows.size(), kNaN);
  // A row past the end of the column is treated like no row: the position keeps its NaN and
  // nothing is read out of range.
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i] != kNoRow && rows[i] < c.size()) out[i] = c[rows[i]];
  return out;
}

// Lays out each (stored, solution) pair in order; the first failure ends it.
core::Result<void> lay_out(const std::vector<std::size_t>& rows,
                           std::initializer_list<std::pair<sol::Column*, const sol::Column*>> cs) {
  // Columns laid out before a failure stay written in the record. That does no harm as long as the
  // caller drops the record on an error, as multiconductor_to_stored does.
  for (auto [to, from] : cs) {
    auto c = laid_out(*from, rows);
    if (!c) return std::move(c).error();
    *to = std::move(*c);
  }
  return {};
}

// Checks lengths only and stops at the first column over the cap, so a caller can test a whole
// group before it copies any of it.
core::Result<void> bounded_all(std::initializer_list<const sol::Column*> cs) {
  for (const auto* c : cs)
    if (auto s = bounded(c->size()); !s) return s;
  return {};
}

template <class Stored, class Solution>
core::Result<Stored> head_to_stored(const Solution& s) {
  Stored out;
  // The instance is held by pointer and may be null. This test has to precede the dereference
  // below, and the callers rely on it too: they use s.instance->network once the head has
  // succeeded.
  if (!s.instance) return core::Error::from_registry(codes::REQUEST_EMIT_UNSUPPORTED_VALUE_TYPE,
                                                     "a solution without its instance cannot be "
                                                     "stored as Kelvane IR");
  auto i = instance_to_stored(*s.instance);
  if (!i) return std::move(i).error();
  out.instance = std::move(*i);
  out.termination = s.termination;
  out.residuals = s.residuals;
  out.producer = s.producer;
  return out;
}

// An absent dispatch passes; a present one has both of its columns tested.
core::Result<void> dispatch_bounded(const std::optional<sol::GeneratorDispatch>& d) {
  if (!d) return {};
  return bounded_all({&d->p_mw, &d->q_mvar});
}

// Copies the column `M` of the solution into the record, laid out over the
// table positions `rows`, when the solution kind has it.
#define KELVANE_LAY_OUT(rows, M)                                    \
  if constexpr (requires { s.M; }) {                                \
    auto c = laid_out(s.M, rows);                                   \
    if (!c) return std::move(c).error();                            \
    out->M = std::move(*c);                                         \
  }
// Copies a column in the solution's own order after testing its length. Like the macro above, it
// expects locals named s and out, and it must stand in a template: only there does a kind without
// the member discard the branch instead of failing to compile.
#define KELVANE_COPY_BOUNDED(M)                                     \
  if constexpr (requires { s.M; }) {                                \
    if (auto e = bounded(s.M); !e) return std::move(e).error();     \
    out->M = s.M;                                                   \
  }

// The four balanced kinds: bus, branch and generator columns laid out over
// the network's tables (in table order), the rest copied.
template <class Stored, class Solution>
core::Result<Stored> balanced_to_stored(const Solution& s) {
  // The head goes first because it proves that the instance exists; the gather on the next lines
  // reads the network through it.
  auto out = head_to_stored<Stored>(s);
  if (!out) return out;
  auto g = balanced_gather(s.instance->network, s.layout);
  // One line for each column, each paired with the rows of its own table. A DC solution has no
  // reactive columns or voltage magnitudes, so those lines expand to nothing for it. Pairing a
  // column with the wrong rows would compile, because all three row lists have the same type.
  KELVANE_LAY_OUT(g.buses, bus_voltage_magnitude)
  KELVANE_LAY_OUT(g.buses, bus_voltage_angle)
  KELVANE_LAY_OUT(g.buses, bus_active_injection)
  KELVANE_LAY_OUT(g.buses, bus_reactive_injection)
  KELVANE_LAY_OUT(g.branches, branch_from_active_flow)
  KELVANE_LAY_OUT(g.branches, branch_from_reactive_flow)
  KELVANE_LAY_OUT(g.branches, branch_to_active_flow)
  KELVANE_LAY_OUT(g.branches, branch_to_reactive_flow)
  KELVANE_LAY_OUT(g.generators, generator_active_power)
  KELVANE_LAY_OUT(g.generators, generator_reactive_power)
  if constexpr (requires { s.three_winding_transformer_terminal_powers; })
    out->three_w = s.three_winding_transformer_terminal_powers;
  else
    out->three_w = s.three_winding_transformer_terminal_active_powers;
  // Only the power flow kinds have a dispatch. Its columns are tested for length and copied, not
  // laid out over the generator table.
  if constexpr (requires { s.generator_dispatch; }) {
    if (auto e = dispatch_bounded(s.generator_dispatch); !e) return std::move(e).error();
    out->generator_dispatch = s.generator_dispatch;
  }
  if constexpr (requires { s.objective; }) out->objective = s.objective;
  // These columns do not pass through the gathered rows: they keep the order and length they have
  // in the solution, and an absent one stays absent.
  KELVANE_COPY_BOUNDED(bus_active_power_marginal)
  KELVANE_COPY_BOUNDED(bus_reactive_power_marginal)
  KELVANE_COPY_BOUNDED(branch_from_limit_multiplier)
  KELVANE_COPY_BOUNDED(branch_to_limit_multiplier)
  return out;
}

#undef KELVANE_LAY_OUT
#undef KELVANE_COPY_BOUNDED

// These overloads only name the record type for each solution type. calculation_to_stored picks
// among them by argument type, so a new solution kind needs one of its own.
core::Result<StoredDcPfSolution> solution_to_stored(const sol::DcPfSolution& s) {
  return balanced_to_stored<StoredDcPfSolution>(s);
}
core::Result<StoredAcPfSolution> solution_to_stored(const sol::AcPfSolution& s) {
  return balanced_to_stored<StoredAcPfSolution>(s);
}
core::Result<StoredDcOpfSolution> solution_to_stored(const sol::DcOpfSolution& s) {
  return balanced_to_stored<StoredDcOpfSolution>(s);
}
core::Result<StoredAcOpfSolution> solution_to_stored(const sol::AcOpfSolution& s) {
  return balanced_to_stored<StoredAcOpfSolution>(s);
}

// The SOCWR solution has its columns grouped in values and duals. Both groups are tested
// completely and then copied whole, without a layout step.
core::Result<StoredSocwrOpfSolution> solution_to_stored(const sol::SocwrOpfSolution& s) {
  auto out = head_to_stored<StoredSocwrOpfSolution>(s);
  if (!out) return out;
  const auto& v = s.values;
  if (auto e = bounded_all({&v.bus_voltage_magnitude_squared, &v.branch_voltage_product_real,
                            &v.branch_voltage_product_imaginary, &v.generator_active_power,
                            &v.generator_reactive_power, &v.branch_from_active_power,
                            &v.branch_from_reactive_power, &v.branch_to_active_power,
                            &v.branch_to_reactive_power});
      !e)
    return std::move(e).error();
  const auto& d = s.duals;
  // The dual columns are optional, so they use the overload of bounded that lets an absent column
  // pass, and cannot join the list given to bounded_all.
  for (const auto* c : {&d.bus_active_power_marginal, &d.bus_reactive_power_marginal,
                        &d.branch_from_thermal_limit_multiplier,
                        &d.branch_to_thermal_limit_multiplier})
    if (auto e = bounded(*c); !e) return std::move(e).error();
  out->values = v;
  out->duals = d;
  out->objective_lower_bound = s.objective_lower_bound;
  return out;
}

// For each terminal of the network (buses in order, each bus's terminals in
// order), the solution row, or kNoRow.
std::vector<std::size_t> terminal_gather(const dist::model::MulticonductorNetwork& net,
                                         const sol::TerminalIdentityLayout& layout) {
  std::vector<std::size_t> out;
  // One pair is reused for all lookups; the bus identifier is set once per bus and only the
  // terminal changes in the inner loop.
  std::pair<std::string, std::string> key;
  for (const auto& b : net.tables().buses) {
    key.first = b.id;
    for (const auto& t : b.terminals) {
      key.second = t;
      auto it = layout.find(key);
      // One entry is added for every terminal, found or not, so positions stay aligned with the
      // network. Bus a with two terminals and bus b with one give positions 0 and 1 for a and 2
      // for b.
      out.push_back(it == layout.end() ? kNoRow : it->second);
    }
  }
  return out;
}

// An optional terminal column: stored only when some terminal has a row.
core::Result<OptionalColumn> optional_laid_out(const OptionalColumn& c,
                                               const std::vector<std::size_t>& rows) {
  if (!c) return OptionalColumn{};
  bool any = false;
  // Without this test, a column that matches no terminal would be stored as present and filled
  // with NaN only. Note that an empty network has no terminal with a row either, so the column is
  // absent there as well.
  for (auto r : rows) any = any || r != kNoRow;
  if (!any) return OptionalColumn{};
  auto out = laid_out(*c, rows);
  if (!out) return std::move(out).error();
  return OptionalColumn(std::move(*out));
}

template <class Stored, class Solution>
core::Result<Stored> multiconductor_to_stored(const Solution& s) {
  auto out = head_to_stored<Stored>(s);
  if (!out) return out;
  // The rows are gathered once and shared by all the terminal columns, so these agree on which
  // position belongs to which terminal.
  auto rows = terminal_gather(s.instance->network, s.layout);
  if (auto e = lay_out(rows, {{&out->terminal_voltage_magnitude, &s.terminal_voltage_magnitude},
                              {&out->terminal_voltage_angle, &s.terminal_voltage_angle}});
      !e)
    return std::move(e).error();
  auto current = optional_laid_out(s.terminal_current_magnitude, rows);
  if (!current) return std::move(current).error();
  out->terminal_current_magnitude = std::move(*current);
  auto power = optional_laid_out(s.terminal_active_power, rows);
  if (!power) return std::move(power).error();
  out->terminal_active_power = std::move(*power);
  // The source injections are not indexed by terminal, so they are tested for length and copied in
  // their own order.
  if (auto e = bounded(s.source_active_injection.size()); !e) return std::move(e).error();
  out->source_active_injection = s.source_active_injection;
  return out;
}

core::Result<StoredMcAcPfSolution> solution_to_stored(const sol::McAcPfSolution& s) {
  return multiconductor_to_stored<StoredMcAcPfSolution>(s);
}

// The optimal power flow kind adds two members to the common part. The generator column gets its
// own length test, since the common part does not know it.
core::Result<StoredMcAcOpfSolution> solution_to_stored(const sol::McAcOpfSolution& s) {
  auto out = multiconductor_to_stored<StoredMcAcOpfSolution>(s);
  if (!out) return out;
  if (auto e = bounded(s.generator_active_power.size()); !e) return std::move(e).error();
  out->generator_active_power = s.generator_active_power;
  out->objective = s.objective;
  return out;
}

core::Result<void> values_bounded(const sol::LinDist3FlowOpfValues& v) {
  return bounded_all({&v.terminal_voltage_magnitude_squared, &v.line_active_power,
                      &v.line_reactive_power, &v.generator_active_power,
                      &v.generator_reactive_power, &v.source_active_power,
                      &v.source_reactive_power});
}

// The head and the bounded values of a LinDist3Flow solution.
template <class Out, class S>
core::Result<Out> lindist3flow_to_stored(const S& s) {
  // The head and the values are the same for both LinDist3Flow kinds; each caller then adds the
  // one member that is its own, and only when this part has succeeded.
  auto out = head_to_stored<Out>(s);
  if (!out) return out;
  if (auto e = values_bounded(s.values); !e) return std::move(e).error();
  out->values = s.values;
  return out;
}

core::Result<StoredLinDist3FlowPfSolution> solution_to_stored(
    const sol::LinDist3FlowPfSolution& s) {
  auto out = lindist3flow_to_stored<StoredLinDist3FlowPfSolution>(s);
  if (out) out->limit_checks = s.limit_checks;
  return out;
}

core::Result<StoredLinDist3FlowOpfSolution> solution_to_stored(
    const sol::LinDist3FlowOpfSolution& s) {
  auto out = lindist3flow_to_stored<StoredLinDist3FlowOpfSolution>(s);
  if (out) out->objective = s.objective;
  return out;
}

// A value counts as a solution if it has a termination member. An instance type that gained such a
// member would be sent down the solution branch below.
template <class V>
constexpr bool kIsSolution = requires(const V& v) { v.termination; };

}  // namespace

// There are three outcomes: no optional for a value that is not a calculation, an error for a
// calculation that cannot be stored, and otherwise the record. A caller must test the optional
// before it looks at the result inside.
std::optional<core::Result<CalculationRecord>> calculation_to_stored(
    const prob::value::ModuleValue& value) {
  return std::visit(
      [](const auto& v) -> std::optional<core::Result<CalculationRecord>> {
        using V = std::decay_t<decltype(v)>;
        // The unit-commitment types are tested first, so they reach scuc_to_stored and neither of
        // the general branches.
        if constexpr (std::is_same_v<V, inst::AcScucInstance> ||
                      std::is_same_v<V, sol::AcScucSolution>) {
          auto r = scuc_to_stored(v);
          if (!r) return core::Result<CalculationRecord>(std::move(r).error());
          return core::Result<CalculationRecord>(CalculationRecord(std::move(*r)));
        } else if constexpr (kIsSolution<V>) {
          auto r = solution_to_stored(v);
          if (!r) return core::Result<CalculationRecord>(std::move(r).error());
          return core::Result<CalculationRecord>(CalculationRecord(std::move(*r)));
        } else if constexpr (requires { instance_to_stored(v); }) {
          // This branch exists for types that have an instance_to_stored overload. A type without
          // one does not fail to compile but falls through to the empty result, so a forgotten
          // overload shows up only when a value is stored.
          auto r = instance_to_stored(v);
          if (!r) return core::Result<CalculationRecord>(std::move(r).error());
          return core::Result<CalculationRecord>(CalculationRecord(std::move(*r)));
        } else {
          return std::nullopt;
        }
      },
      value.variant());
}

// ---------------------------------------------------------------------------
// Records to module values: the constructors and checks of a freshly built
// value.

namespace {

// Failures found in this section share one code, that of an invalid module, whatever went wrong in
// detail.
core::Error invalid(std::string message) {
  return core::Error::from_registry(codes::READ_MODULE_INVALID, message);
}

// A constructor or check failure, re-stated as "CODE: message".
core::Error restated(const core::Error& e) { return invalid(e.fmt_display()); }

template <class T>
core::Result<T> restate(core::Result<T> r) {
  // A success passes through untouched. A failure gets the module code, and its own code survives
  // as part of the message text.
  if (!r) return restated(r.error());
  return r;
}

// Three names are accepted, compared exactly. The name is free text in the record, so this is
// where a misspelt formula is stopped.
core::Result<void> formula_known(const std::string& name) {
  if (name == inst::kReactanceOnly || name == inst::kTapAdjustedReactance ||
      name == inst::kSeriesSusceptance)
    return {};
  return invalid("unknown branch susceptance formula `" + name + "`");
}

// Like with_ids, but for a network the caller gives up, so none is copied when it is moved in.
tx::network::BalancedNetwork ids_filled(tx::network::BalancedNetwork net) {
  fill_missing_component_ids(net);
  return net;
}

// The stored initial point over the network the new instance holds.
template <class I>
core::Result<I> with_point(I instance, const OptionalInitialPoint& point) {
  // Takes the point last, when the instance already owns its network. The quantities are resolved
  // against that network, so the point and the instance agree on the identities; the branch for
  // the network type is chosen at compile time.
  if (!point) return instance;
  if constexpr (std::is_same_v<decltype(instance.network), tx::network::BalancedNetwork>) {
    auto p = balanced_operating_point_from_stored(instance.network, point->quantities);
    if (!p) return std::move(p).error();
    instance.initial_point = std::move(*p);
  } else {
    auto p = multiconductor_operating_point_from_stored(instance.network, point->quantities);
    if (!p) return std::move(p).error();
    instance.initial_point = std::move(*p);
  }
  return instance;
}

// The network goes through the normal constructor, so a record is held to the same checks as a new
// instance. The formula name is tested before it replaces the instance's own, and the point comes
// last because it needs the finished network. The members of the record are moved out one by one,
// so the later ones are still intact.
core::Result<inst::DcPfInstance> instance_from_stored(StoredDcPfInstance s) {
  auto i = restate(inst::new_dc_pf_instance(ids_filled(std::move(s.network))));
  if (!i) return i;
  if (auto f = formula_known(s.approximation); !f) return std::move(f).error();
  i->approximation = std::move(s.approximation);
  return with_point(std::move(*i), s.initial_point);
}
// The specifications are passed to the check together with the network, not assigned afterwards,
// so they cannot skip it.
core::Result<inst::AcPfInstance> instance_from_stored(StoredAcPfInstance s) {
  auto i = restate(inst::check_ac_pf_specifications(ids_filled(std::move(s.network)),
                                                    std::move(s.specifications)));
  if (!i) return i;
  return with_point(std::move(*i), s.initial_point);
}
// A bad network is reported before an unknown formula name, since the constructor runs first. The
// objective and the constraints are set once both have passed.
core::Result<inst::DcOpfInstance> instance_from_stored(StoredDcOpfInstance s) {
  auto i = restate(inst::new_dc_opf_instance(ids_filled(std::move(s.network))));
  if (!i) return i;
  if (auto f = formula_known(s.approximation); !f) return std::move(f).error();
  i->approximation = std::move(s.approximation);
  i->objective = std::move(s.objective);
  i->constraints = std::move(s.constraints);
  return with_point(std::move(*i), s.initial_point);
}
core::Result<inst::AcOpfInstance> instance_from_stored(StoredAcOpfInstance s) {
  auto i = restate(inst::new_ac_opf_instance(ids_filled(std::move(s.network))));
  if (!i) return i;
  i->objective = std::move(s.objective);
  i->constraints = std::move(s.constraints);
  return with_point(std::move(*i), s.initial_point);
}
// No identifiers are filled in here, which mirrors how the multiconductor network was stored.
core::Result<inst::McAcPfInstance> instance_from_stored(StoredMcAcPfInstance s) {
  auto i = restate(inst::new_mc_ac_pf_instance(std::move(s.network)));
  if (!i) return i;
  return with_point(std::move(*i), s.initial_point);
}
core::Result<inst::McAcOpfInstance> instance_from_stored(StoredMcAcOpfInstance s) {
  auto i = restate(inst::new_mc_ac_opf_instance(std::move(s.network)));
  if (!i) return i;
  i->objective = std::move(s.objective);
  i->constraints = std::move(s.constraints);
  return with_point(std::move(*i), s.initial_point);
}
// The base is rebuilt in full, with its point, before the formulation is built on it. Its error is
// passed on as it is; only a failure of the constructor below is restated here.
core::Result<inst::LinDist3FlowOpfInstance> instance_from_stored(
    StoredLinDist3FlowOpfInstance s) {
  auto base = instance_from_stored(std::move(s.base));
  if (!base) return std::move(base).error();
  return restate(
      inst::lindist3flow::new_lindist3flow_opf_instance(std::move(*base), s.options));
}
// Rebuilds the formulation first and then has it tested for a fixed dispatch, which is what makes
// it a power flow and not an optimal one.
core::Result<inst::LinDist3FlowPfInstance> instance_from_stored(StoredLinDist3FlowPfInstance s) {
  auto f = instance_from_stored(std::move(s.formulation));
  if (!f) return std::move(f).error();
  return restate(inst::lindist3flow::check_fixed_dispatch(std::move(*f)));
}

template <class I, class S>
core::Result<std::shared_ptr<const I>> shared_instance(S stored) {
  // A solution holds its instance through a shared pointer to const, so the rebuilt instance is
  // moved into one and is not changed from here on.
  auto i = instance_from_stored(std::move(stored));
  if (!i) return std::move(i).error();
  return std::shared_ptr<const I>(std::make_shared<I>(std::move(*i)));
}

template <class Solution, class Stored>
Solution carried(Solution s, const Stored& st) {
  // The checks do not receive these two members, so they are copied from the record once the
  // solution stands. A path that leaves this out would lose them on a round trip.
  s.residuals = st.residuals;
  s.producer = st.producer;
  return s;
}

// The solution `check` builds from the stored instance, how the solve ended
// and the members `m` (moved out of the record), carrying the record's
// residuals and producer.
template <class I, class Stored, class Check, class... M>
auto checked(Stored& s, Check check, M&... m) {
  using Out = decltype(restate(check(std::shared_ptr<const I>(), s.termination, std::move(m)...)));
  // Only the instance member is moved here; the termination and the members in m are still intact
  // for the check below. The return type above comes from an unevaluated call, so its null
  // instance is never really passed.
  auto i = shared_instance<I>(std::move(s.instance));
  if (!i) return Out(std::move(i).error());
  // The members are moved into the check, so the caller's record has lost them afterwards, even if
  // the check fails. What the callers still use later are other members, such as the dispatch or
  // the multipliers.
  auto out = restate(check(std::move(*i), s.termination, std::move(m)...));
  if (!out) return out;
  return Out(carried(std::move(*out), s));
}

core::Error lone_multiplier() {
  return invalid("branch from and to thermal limit multipliers must appear together");
}

// The generator dispatch a power flow solution may carry, through its check.
template <class V, class Stored, class F>
core::Result<prob::value::ModuleValue> with_dispatch(V v, const Stored& s, F&& check) {
  // Without a dispatch the value is finished and no further check runs. With one, the check takes
  // the value and returns it with the dispatch attached.
  if (!s.generator_dispatch) return prob::value::ModuleValue(std::move(v));
  auto d = restate(check(std::move(v), *s.generator_dispatch));
  if (!d) return std::move(d).error();
  return prob::value::ModuleValue(std::move(*d));
}

core::Result<prob::value::ModuleValue> solution_from_stored(StoredDcPfSolution s) {
  // The members follow the order of the check's parameters after the instance and the termination.
  // Several are columns of the same type, so the compiler would not notice two of them swapped.
  auto out = checked<inst::DcPfInstance>(s, &sol::check_dc_pf_values, s.bus_voltage_angle,
                                         s.bus_active_injection, s.branch_from_active_flow,
                                         s.branch_to_active_flow, s.three_w);
  if (!out) return std::move(out).error();
  return with_dispatch(std::move(*out), s, &sol::check_dc_pf_generator_dispatch);
}

core::Result<prob::value::ModuleValue> solution_from_stored(StoredAcPfSolution s) {
  // The same pattern with the magnitudes and the reactive columns added: the bus columns come
  // first, then the branch columns from and to, then the winding powers.
  auto out = checked<inst::AcPfInstance>(
      s, &sol::check_ac_pf_values, s.bus_voltage_magnitude, s.bus_voltage_angle,
      s.bus_active_injection, s.bus_reactive_injection, s.branch_from_active_flow,
      s.branch_from_reactive_flow, s.branch_to_active_flow, s.branch_to_reactive_flow, s.three_w);
  if (!out) return std::move(out).error();
  return with_dispatch(std::move(*out), s, &sol::check_ac_pf_generator_dispatch);
}

// Attaches an optional column through its check; absent leaves it absent.
template <class V, class F>
core::Result<void> attach(V& v, std::optional<sol::Column>& c, F&& check) {
  // An absent column needs no check.
  if (!c) return {};
  // The check takes the value itself and gives it back with the column added. On a failure v is
  // left moved from, so the caller has to return the error and not use v again.
  auto r = restate(check(std::move(v), std::move(*c)));
  if (!r) return std::move(r).error();
  v = std::move(*r);
  return {};
}

template <class V, class F>
core::Result<void> attach_pair(V& v, std::optional<sol::Column>& from,
                               std::optional<sol::Column>& to, F&& check) {
  // Two absent columns are fine, one alone is an error, and two present ones go through the check
  // together. The lone case is caught before v is moved.
  if (!from && !to) return {};
  if (!from || !to) return lone_multiplier();
  auto r = restate(check(std::move(v), std::move(*from), std::move(*to)));
  if (!r) return std::move(r).error();
  v = std::move(*r);
  return {};
}

// The branch limit multipliers of an optimal power flow solution, both or
// neither, through their check.
template <class V, class Stored, class F>
core::Result<prob::value::ModuleValue> with_limit_multipliers(V v, Stored& s, F&& check) {
  if (auto e = attach_pair(v, s.branch_from_limit_multiplier, s.branch_to_limit_multiplier, check);
      !e)
    return std::move(e).error();
  return prob::value::ModuleValue(std::move(v));
}

core::Result<prob::value::ModuleValue> solution_from_stored(StoredDcOpfSolution s) {
  // Here the objective comes after the winding powers. The multiconductor check takes its
  // objective earlier, so the argument lists cannot be copied from one to the other.
  auto out = checked<inst::DcOpfInstance>(s, &sol::check_dc_opf_values, s.bus_voltage_angle,
                                          s.bus_active_injection, s.branch_from_active_flow,
                                          s.branch_to_active_flow, s.generator_active_power,
                                          s.three_w, s.objective);
  if (!out) return std::move(out).error();
  auto v = std::move(*out);
  // The marginals are attached before the multipliers. Each step takes over the value the previous
  // one returned, so a record with several faults reports the first in this order.
  if (auto e = attach(v, s.bus_active_power_marginal, &sol::check_dc_opf_bus_marginals); !e)
    return std::move(e).error();
  return with_limit_multipliers(std::move(v), s, &sol::check_dc_opf_branch_multipliers);
}

core::Result<prob::value::ModuleValue> solution_from_stored(StoredAcOpfSolution s) {
  auto out = checked<inst::AcOpfInstance>(
      s, &sol::check_ac_opf_values, s.bus_voltage_magnitude, s.bus_voltage_angle,
      s.bus_active_injection, s.bus_reactive_injection, s.branch_from_active_flow,
      s.branch_from_reactive_flow, s.branch_to_active_flow, s.branch_to_reactive_flow,
      s.generator_active_power, s.generator_reactive_power, s.three_w, s.objective);
  if (!out) return std::move(out).error();
  auto v = std::move(*out);
  // Active and reactive marginals are independent: a record may carry either one without the
  // other, unlike the limit multipliers.
  if (auto e = attach(v, s.bus_active_power_marginal, &sol::check_ac_opf_bus_active_marginals);
      !e)
    return std::move(e).error();
  if (auto e =
          attach(v, s.bus_reactive_power_marginal, &sol::check_ac_opf_bus_reactive_marginals);
      !e)
    return std::move(e).error();
  return with_limit_multipliers(std::move(v), s, &sol::check_ac_opf_branch_multipliers);
}

core::Result<prob::value::ModuleValue> solution_from_stored(StoredSocwrOpfSolution s) {
  auto v = checked<inst::AcOpfInstance>(s, &sol::check_socwr_opf_values, s.values,
                                        s.objective_lower_bound);
  if (!v) return std::move(v).error();
  // The duals are checked even when all four columns are absent, because the record holds a duals
  // member in any case.
  auto d = restate(sol::check_socwr_opf_duals(std::move(*v), std::move(s.duals)));
  if (!d) return std::move(d).error();
  return prob::value::ModuleValue(std::move(*d));
}

template <class V, class Stored, class Currents, class Powers>
core::Result<prob::value::ModuleValue> with_terminal_columns(V v, Stored& s, Currents&& currents,
                                                             Powers&& powers) {
  // Either column may be absent. They are attached one after the other, the currents first, and
  // the first failure ends the conversion.
  if (auto e = attach(v, s.terminal_current_magnitude, currents); !e) return std::move(e).error();
  if (auto e = attach(v, s.terminal_active_power, powers); !e) return std::move(e).error();
  return prob::value::ModuleValue(std::move(v));
}

core::Result<prob::value::ModuleValue> solution_from_stored(StoredMcAcPfSolution s) {
  auto out =
      checked<inst::McAcPfInstance>(s, &sol::check_mc_ac_pf_voltages, s.terminal_voltage_magnitude,
                                    s.terminal_voltage_angle, s.source_active_injection);
  if (!out) return std::move(out).error();
  return with_terminal_columns(std::move(*out), s, &sol::check_mc_ac_pf_terminal_currents,
                               &sol::check_mc_ac_pf_terminal_powers);
}

core::Result<prob::value::ModuleValue> solution_from_stored(StoredMcAcOpfSolution s) {
  // In this check the objective stands before the generator powers.
  auto out = checked<inst::McAcOpfInstance>(
      s, &sol::check_mc_ac_opf_voltages, s.terminal_voltage_magnitude, s.terminal_voltage_angle,
      s.source_active_injection, s.objective, s.generator_active_power);
  if (!out) return std::move(out).error();
  return with_terminal_columns(std::move(*out), s, &sol::check_mc_ac_opf_terminal_currents,
                               &sol::check_mc_ac_opf_terminal_powers);
}

// A stored limit check, tested before the constructor computes its own:
// the ratio within 1e-10 of value / limit, the overload flag that ratio's,
// never enforced. The accepted check takes the ratio exactly.
core::Result<void> accept_limit_checks(std::vector<sol::LinDist3FlowLimitCheck>& checks) {
  for (auto& c : checks) {
    // The ratio is computed again from value and limit. For 120 over 100 it is 1.2, so the stored
    // ratio must be within 1e-10 of that and the overload flag must be set; for 95 over 100 it is
    // 0.95 and the flag must be clear. At exactly 1.0 the flag must be clear too.
    const double r = c.value / c.limit;
    const bool off = std::fabs(r - c.loading_ratio) > 1e-10;
    if (off || c.overloaded != (r > 1.0) || c.constraint_enforced)
      return invalid(
          "stored LinDist3Flow limit check has inconsistent ratio, overload flag, or enforcement "
          "state");
    // Text may bring the ratio back with a tiny difference. Replacing it with the computed one
    // lets the exact comparison in solution_from_stored succeed.
    c.loading_ratio = r;
  }
  return {};
}

// Does by hand what checked does for the other kinds, because the limit checks need a step of
// their own before the constructor runs and another after it.
core::Result<prob::value::ModuleValue> solution_from_stored(StoredLinDist3FlowPfSolution s) {
  auto i = shared_instance<inst::LinDist3FlowPfInstance>(std::move(s.instance));
  if (!i) return std::move(i).error();
  if (auto e = accept_limit_checks(s.limit_checks); !e) return std::move(e).error();
  auto out = restate(
      sol::new_lindist3flow_pf_solution(std::move(*i), s.termination, std::move(s.values)));
  if (!out) return std::move(out).error();
  // The constructor derives its own limit checks from the values. Both lists must be equal in
  // length, order and every compared member, so a check that was dropped, added or edited in the
  // record is refused.
  if (!(out->limit_checks == s.limit_checks))
    return invalid(
        "stored LinDist3Flow limit checks do not match the converged values and retained "
        "ratings");
  // The value returned holds the constructor's limit checks; those in the record have served their
  // purpose once they compare equal.
  return prob::value::ModuleValue(carried(std::move(*out), s));
}

core::Result<prob::value::ModuleValue> solution_from_stored(StoredLinDist3FlowOpfSolution s) {
  auto out = checked<inst::LinDist3FlowOpfInstance>(s, &sol::new_lindist3flow_solution, s.values,
                                                    s.objective);
  if (!out) return std::move(out).error();
  return prob::value::ModuleValue(std::move(*out));
}

}  // namespace

// Gives the balanced network a value is about, or null. For a solution it is the network of its
// instance, for an instance its own. The pointer refers into the value or the instance it shares,
// so it must not outlive them.
const tx::network::BalancedNetwork* calculation_balanced_network(
    const prob::value::ModuleValue& value) {
  return std::visit(
      [](const auto& v) -> const tx::network::BalancedNetwork* {
        using V = std::decay_t<decltype(v)>;
        // The requires test looks at the type only and reads nothing. The pointer itself is tested
        // afterwards, so a solution without its instance gives null.
        if constexpr (requires { v.instance->network; }) {
          using N = std::decay_t<decltype(v.instance->network)>;
          if constexpr (std::is_same_v<N, tx::network::BalancedNetwork>)
            if (v.instance) return &v.instance->network;
        } else if constexpr (requires { v.network; } && !kIsSolution<V>) {
          // An operating point has a balanced network too but is not a calculation, so it is
          // excluded by name and gives null.
          if constexpr (std::is_same_v<std::decay_t<decltype(v.network)>,
                                       tx::network::BalancedNetwork> &&
                        !std::is_same_v<V, prob::operating::BalancedOperatingPoint>)
            return &v.network;
        }
        // Also reached by the multiconductor kinds, whose network has another type, and by the
        // LinDist3Flow kinds, whose network lies deeper than the tests above look.
        return nullptr;
      },
      value.variant());
}

// Takes the record by value and moves its parts out, so a caller that still needs the record has
// to pass a copy.
core::Result<prob::value::ModuleValue> calculation_from_stored(CalculationRecord record) {
  return std::visit(
      [](auto&& r) -> core::Result<prob::value::ModuleValue> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, std::monostate>) {
          // The empty alternative is a valid state of the variant but holds nothing to build from,
          // so it is refused as an invalid module.
          return invalid("no calculation record");
        } else if constexpr (kIsScucRecord<R>) {
          return scuc_from_stored(std::move(r));
        } else if constexpr (requires { r.termination; }) {
          // The solution overloads already return a module value. The instance overloads return
          // their own type, which is why the branch below wraps its result and this one does not.
          return solution_from_stored(std::move(r));
        } else {
          auto i = instance_from_stored(std::move(r));
          if (!i) return std::move(i).error();
          return prob::value::ModuleValue(std::move(*i));
        }
      },
      std::move(record));
}

}  // namespace kelvane::stored
