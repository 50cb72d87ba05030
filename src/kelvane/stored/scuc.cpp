// Key tables of the AC unit-commitment records, their tagged values (the
// device kind and the reactive capability), and the conversions between the
// module values and the records.
#include "kelvane/stored/scuc.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/diagnostic/codes.hpp"
#include "kelvane/stored/calculation_codecs.hpp"
#include "kelvane/stored/common_tables.hpp"
#include "kelvane/stored/network.hpp"
#include "kelvane/stored/operating_point.hpp"

namespace kelvane::stored::engine {

namespace sc = prob::scuc;
using calc_codecs::InputF64;
using calc_codecs::TerminationC;

// ---------------------------------------------------------------------------
// Value codecs.

// The inputs' floats: null in the tree when not finite.
using ScucIn = QuickF64<InputF64>;
// The outputs' floats and the objective: the three texts in the tree.
using ScucOut = QuickF64<ValueF64>;

// A status held as a byte, stored as true or false.
struct ScucStatus {
  using T = std::uint8_t;
  // Bool decides what is accepted, so a number in place of true or false gets Bool's own error,
  // and a byte that comes from reading is 1 or 0.
  static Result<T> read(Reader& r) {
    auto v = Bool::read(r);
    if (!v.ok()) return std::move(v).error();
    return T(*v ? 1 : 0);
  }
  static Result<T> read_buf(Buf& b) {
    auto v = Bool::read_buf(b);
    if (!v.ok()) return std::move(v).error();
    return T(*v ? 1 : 0);
  }
  // Nonzero counts as true here and in the tree, so a byte of 2 is stored as true and comes back
  // as 1.
  static void write(Writer& w, T x) { w.boolean(x != 0); }
  static Tree tree(T x) { return Tree(x != 0); }
  static bool resolve(T x, Ptr p) { return leaf(x, p); }
};

// One row per interval, one value per component.
template <class C>
using Rows = List<List<C>>;

// The device kind: "producer" or "consumer", or an object of one of the two
// names whose value is null (on the data-first road also `{}`); held as
// "is a consumer".
struct ScucKind {
  using T = bool;
  // The position in this array is the held value: index 0 is false, index 1 is true. Reading,
  // writing and the tree all rely on it, so swapping the two names would turn each stored producer
  // into a consumer without an error.
  static constexpr std::array<std::string_view, 2> tokens = {"producer", "consumer"};
  static Result<T> read(Reader& r) {
    auto i = json::read_unit_enum(r, tokens, false);
    if (!i.ok()) return std::move(i).error();
    // The first star opens the result and the second reaches the index inside it; the data-first
    // road below gets its index with one star.
    return **i == 1;
  }
  static Result<T> read_buf(Buf& b) {
    // Variant indexes are not names.
    if (b.kind() == json::Kind::U64)
      return json::Error(json::msg::invalid_type(json::Found::of(b), json::msg::kStringOrMap));
    // Unsigned numbers have already been turned away above, so a 1 in the data cannot pass as
    // "consumer" by its position.
    auto i = json::unit_enum_of(b, tokens);
    if (!i.ok()) return std::move(i).error();
    return *i == 1;
  }
  // The short text form is what gets written, whichever form was read: an object naming "consumer"
  // with a null value is held as true and goes out as the plain text "consumer".
  static void write(Writer& w, T x) { w.string(tokens[x ? 1 : 0]); }
  static Tree tree(T x) { return Tree(tokens[x ? 1 : 0]); }
  static bool resolve(T x, Ptr p) { return leaf(x, p); }
};

// ---------------------------------------------------------------------------
// Device records.

KELVANE_TABLE(sc::ReactiveCapabilityLinear, "struct variant ScucReactiveCapability::Linear",
              KELVANE_COLS(ScucIn, reactive_power_at_zero_active_power, slope));

// No key is shared with the linear variant: a bounded capability has `slope_min` and `slope_max`
// but no `slope`, which is why resolve() has to look at the variant held.
KELVANE_TABLE(sc::ReactiveCapabilityBounded, "struct variant ScucReactiveCapability::Bounded",
              KELVANE_COLS(ScucIn, reactive_power_at_zero_active_power_min,
                           reactive_power_at_zero_active_power_max, slope_min, slope_max));

// The reactive capability: internally tagged by "kind"; integer tags only
// on the data-first road.
struct ScucCapability {
  using T = sc::ScucReactiveCapability;
  // The order must match the alternatives of ScucReactiveCapability, because writing picks the
  // name by x.index() while from() and written() switch on the position. With 0, 1 and 2 for none,
  // linear and bounded, a linear value has index 1 and is written as "linear".
  static constexpr std::array<std::string_view, 3> tags = {"none", "linear", "bounded"};
  static constexpr TaggedForm form{"kind", tags,
                                   "internally tagged enum ScucReactiveCapability"};

  // Builds the variant from the position of its tag and what is left of the value once the tag is
  // taken. Both roads end here for a value that written() does not handle. The default branch
  // stands for tag 2, so a fourth tag would be read as bounded until it gets its own case.
  static Result<T> from(std::size_t tag, Buf& rest) {
    switch (tag) {
      case 0:
        // The variant without members still checks the array form: two elements left after the tag
        // give an invalid length of 2. Members left in an object are not looked at and the value
        // is still none.
        if (rest.is_array() && !rest.as_array().empty())
          return json::Error(json::msg::invalid_length(rest.as_array().size(),
                                                       json::msg::elements_in_sequence(0)));
        return T(sc::ReactiveCapabilityNone{});
      case 1: {
        sc::ReactiveCapabilityLinear l;
        // Leaves the function with the record's error if a member fails, so a half-filled record
        // never becomes a value.
        KELVANE_JSON_TRY(read_record(rest, TableOf<sc::ReactiveCapabilityLinear>::table, l));
        return T(l);
      }
      default: {
        sc::ReactiveCapabilityBounded b;
        KELVANE_JSON_TRY(read_record(rest, TableOf<sc::ReactiveCapabilityBounded>::table, b));
        return T(b);
      }
    }
  }
  // The written members after the tag, straight from the text.
  static std::optional<T> written(std::size_t tag, Reader& r) {
    // An empty optional means only that this shortcut did not produce a value; it carries no error
    // text. Messages come from from(), so the cases here must stay in step with the ones there.
    switch (tag) {
      case 0:
        // The object is closed only if the brace comes directly after the tag. Any further member,
        // known or not, gives the empty optional, although from() would accept such an object.
        if (r.peek() != '}' || !r.end_object().ok()) return std::nullopt;
        return T(sc::ReactiveCapabilityNone{});
      case 1:
        if (auto l = written_variant<sc::ReactiveCapabilityLinear>(r)) return T(*l);
        return std::nullopt;
      default:
        if (auto b = written_variant<sc::ReactiveCapabilityBounded>(r)) return T(*b);
        return std::nullopt;
    }
  }
  // The text road gets both builders; the data-first road has no text left to read and gets from()
  // alone.
  static Result<T> read(Reader& r) { return read_tagged(r, form, &from, &written); }
  static Result<T> read_buf(Buf& b) { return tagged_of(b, form, &from); }

  // Calls f(table, variant record) for the variants with members.
  template <class F>
  static void members(const T& x, F&& f) {
    // For the none variant f is not called at all. Writing then yields an object holding just
    // "kind", and resolve() keeps its initial false for other names.
    if (auto* l = std::get_if<sc::ReactiveCapabilityLinear>(&x))
      f(TableOf<sc::ReactiveCapabilityLinear>::table, *l);
    else if (auto* b = std::get_if<sc::ReactiveCapabilityBounded>(&x))
      f(TableOf<sc::ReactiveCapabilityBounded>::table, *b);
  }
  // The tag goes out ahead of the members, the layout written() reads. A linear value gives
  // "kind", then `reactive_power_at_zero_active_power`, then `slope`.
  static void write(Writer& w, const T& x) {
    w.begin_object();
    w.key("kind");
    w.string(tags[x.index()]);
    members(x, [&](const auto& table, const auto& rec) {
      // Each column's key is written before its value without asking whether the value is absent,
      // so a column that may be omitted would need extra handling here.
      for (const auto& c : table.cols) {
        w.key(c.key);
        c.write(w, rec);
      }
    });
    w.end_object();
  }
  static Tree tree(const T& x) {
    Tree::Object o;
    o.insert_or_assign("kind", Tree(tags[x.index()]));
    members(x, [&](const auto& table, const auto& rec) {
      for (const auto& c : table.cols) o.insert_or_assign(std::string(c.key), c.tree(rec));
    });
    return Tree(std::move(o));
  }
  static bool resolve(const T& x, Ptr p) {
    // The empty pointer names the capability itself, and "kind" exists in all three variants
    // though it is in no column table. A pointer going below "kind" fails this test and ends as
    // not found.
    if (p.size() <= 1 && (p.empty() || p.front() == "kind")) return true;
    bool found = false;
    members(x, [&](const auto& table, const auto&) {
      // The members are plain numbers, so only a pointer of one step can match. find_col gives the
      // column count for an unknown name: on a linear value `slope` resolves and `slope_min` does
      // not.
      found = p.size() == 1 && find_col(table, p.front()) < table.cols.size();
    });
    return found;
  }
};

KELVANE_TABLE(sc::ScucStartupCostAdjustment, "struct ScucStartupCostAdjustment",
              KELVANE_COLS(ScucIn, cost, maximum_down_time));

KELVANE_TABLE(sc::ScucStartupLimit, "struct ScucStartupLimit",
              KELVANE_COLS(ScucIn, start_time, end_time), KELVANE_COLS(U64, maximum_startups));

// One record serves both the upper and the lower energy bounds of a device; nothing in it tells
// which, only the list that holds it.
KELVANE_TABLE(sc::ScucEnergyRequirement, "struct ScucEnergyRequirement",
              KELVANE_COLS(ScucIn, start_time, end_time, energy));

KELVANE_TABLE(sc::ScucRampLimits, "struct ScucRampLimits",
              KELVANE_COLS(ScucIn, up, down, startup, shutdown));

KELVANE_TABLE(sc::ScucReserveLimits, "struct ScucReserveLimits",
              KELVANE_COLS(ScucIn, regulation_up, regulation_down, synchronized, nonsynchronized,
                           ramping_up_online, ramping_down_online, ramping_up_offline,
                           ramping_down_offline));

// The first eight columns carry the same names as those of ScucReserveLimits. The reactive pair
// has costs here but no column among the limits.
KELVANE_TABLE(sc::ScucReserveCosts, "struct ScucReserveCosts",
              KELVANE_COLS(ScucIn, regulation_up, regulation_down, synchronized, nonsynchronized,
                           ramping_up_online, ramping_down_online, ramping_up_offline,
                           ramping_down_offline, reactive_up, reactive_down));

KELVANE_TABLE(sc::ScucInitialCommitment, "struct ScucInitialCommitment",
              KELVANE_COLS(ScucIn, accumulated_up_time, accumulated_down_time));

KELVANE_TABLE(sc::ScucEnergyCostBlock, "struct ScucEnergyCostBlock",
              KELVANE_COLS(ScucIn, marginal_cost, block_size));

KELVANE_TABLE(sc::ScucDevicePeriod, "struct ScucDevicePeriod",
              KELVANE_COLS(Bool, on_status_min, on_status_max),
              KELVANE_COLS(ScucIn, active_power_min, active_power_max, reactive_power_min,
                           reactive_power_max),
              KELVANE_COLS(List<Rec<sc::ScucEnergyCostBlock>>, energy_cost_blocks),
              KELVANE_COLS(Rec<sc::ScucReserveCosts>, reserve_costs));

using ScucRequirements = List<Rec<sc::ScucEnergyRequirement>>;

// The blank record needs a placeholder identity until the `id` column is read. The kind column is
// spelled out because its key, "kind", differs from its field, `consumer`; the others take their
// key from the field name.
KELVANE_BLANK_TABLE(
    sc::ScucDevice, (R{.id = placeholder_id()}), "struct ScucDevice", KELVANE_COLS(Cid, id),
    col<&R::consumer, ScucKind>("kind"), KELVANE_COLS(ScucIn, on_cost, startup_cost),
    KELVANE_COLS(List<Rec<sc::ScucStartupCostAdjustment>>, startup_cost_adjustments),
    KELVANE_COLS(ScucIn, shutdown_cost),
    KELVANE_COLS(List<Rec<sc::ScucStartupLimit>>, startup_limits),
    KELVANE_COLS(ScucRequirements, energy_upper_bounds, energy_lower_bounds),
    KELVANE_COLS(ScucIn, minimum_up_time, minimum_down_time),
    KELVANE_COLS(Rec<sc::ScucRampLimits>, ramp_limits),
    KELVANE_COLS(Rec<sc::ScucReserveLimits>, reserve_limits), KELVANE_COLS(Bool, initial_on_status),
    KELVANE_COLS(Rec<sc::ScucInitialCommitment>, initial_commitment),
    KELVANE_COLS(ScucCapability, reactive_capability),
    KELVANE_COLS(List<Rec<sc::ScucDevicePeriod>>, periods));

// ---------------------------------------------------------------------------
// Network-side records, zones, contingencies and prices.

KELVANE_BLANK_TABLE(sc::ScucShunt, (R{.id = placeholder_id()}), "struct ScucShunt",
                    KELVANE_COLS(Cid, id),
                    KELVANE_COLS(ScucIn, conductance_per_step, susceptance_per_step),
                    KELVANE_COLS(I64, step_min, step_max, initial_step));

KELVANE_BLANK_TABLE(sc::ScucBranchSwitchingCost, (R{.id = placeholder_id()}),
                    "struct ScucBranchSwitchingCost", KELVANE_COLS(Cid, id),
                    KELVANE_COLS(ScucIn, connection_cost, disconnection_cost));

// Bounds only: the chosen tap ratios and phase shifts are outputs, in `transformer_tm` and
// `transformer_ta` of the network outputs.
KELVANE_BLANK_TABLE(sc::ScucTransformerControl, (R{.id = placeholder_id()}),
                    "struct ScucTransformerControl", KELVANE_COLS(Cid, id),
                    KELVANE_COLS(ScucIn, tap_ratio_min, tap_ratio_max, phase_shift_min,
                                 phase_shift_max));

// Requirements come in two shapes: the regulation and synchronized ones are single fractions,
// while the two ramping ones are lists of values. The size guess counts only the lists by length.
KELVANE_BLANK_TABLE(
    sc::ScucActiveReserveZone, (R{.id = placeholder_id()}), "struct ScucActiveReserveZone",
    KELVANE_COLS(Cid, id), KELVANE_COLS(List<Cid>, buses),
    KELVANE_COLS(ScucIn, regulation_up_requirement_fraction, regulation_down_requirement_fraction,
                 synchronized_requirement_fraction, nonsynchronized_requirement_fraction),
    KELVANE_COLS(List<ScucIn>, ramping_up_requirement, ramping_down_requirement),
    KELVANE_COLS(ScucIn, regulation_up_violation_cost, regulation_down_violation_cost,
                 synchronized_violation_cost, nonsynchronized_violation_cost,
                 ramping_up_violation_cost, ramping_down_violation_cost));

// Unlike in the active zones, each requirement here is a list, and no fraction is stored.
KELVANE_BLANK_TABLE(sc::ScucReactiveReserveZone, (R{.id = placeholder_id()}),
                    "struct ScucReactiveReserveZone", KELVANE_COLS(Cid, id),
                    KELVANE_COLS(List<Cid>, buses),
                    KELVANE_COLS(List<ScucIn>, reactive_up_requirement, reactive_down_requirement),
                    KELVANE_COLS(ScucIn, reactive_up_violation_cost, reactive_down_violation_cost));

KELVANE_BLANK_TABLE(sc::ScucContingency, (R{.id = placeholder_id()}), "struct ScucContingency",
                    KELVANE_COLS(Cid, id), KELVANE_COLS(List<Cid>, components));

// One set of costs for the whole problem; reserve shortfalls are priced in the zones instead, each
// with its own violation costs.
KELVANE_TABLE(sc::ScucViolationCosts, "struct ScucViolationCosts",
              KELVANE_COLS(ScucIn, active_power_balance, reactive_power_balance,
                           branch_thermal_limit, energy_requirement));

KELVANE_TABLE(sc::ScucInputs, "struct ScucInputs", KELVANE_COLS(List<ScucIn>, interval_durations),
              KELVANE_COLS(List<Rec<sc::ScucDevice>>, devices),
              KELVANE_COLS(List<Rec<sc::ScucShunt>>, shunts),
              KELVANE_COLS(List<Rec<sc::ScucBranchSwitchingCost>>, branch_switching_costs),
              KELVANE_COLS(List<Rec<sc::ScucTransformerControl>>, transformer_controls),
              KELVANE_COLS(List<Rec<sc::ScucActiveReserveZone>>, active_reserve_zones),
              KELVANE_COLS(List<Rec<sc::ScucReactiveReserveZone>>, reactive_reserve_zones),
              KELVANE_COLS(List<Rec<sc::ScucContingency>>, contingencies),
              KELVANE_COLS(Rec<sc::ScucViolationCosts>, violation_costs));

// The strict table covers this outer pair of keys; the inputs and the records inside them use the
// plain tables above.
KELVANE_STRICT_TABLE(StoredAcScucInstance, "struct AcScucInstance",
                     KELVANE_COLS(BalancedNet, network), KELVANE_COLS(Rec<sc::ScucInputs>, inputs));

// ---------------------------------------------------------------------------
// Solution records.

KELVANE_STRICT_TABLE(sc::ScucNetworkOutputs, "struct ScucNetworkOutputs",
                     KELVANE_COLS(Rows<ScucOut>, bus_vm, bus_va),
                     KELVANE_COLS(Rows<I64>, shunt_step),
                     KELVANE_COLS(Rows<ScucStatus>, ac_line_on_status),
                     KELVANE_COLS(Rows<ScucOut>, transformer_tm, transformer_ta),
                     KELVANE_COLS(Rows<ScucStatus>, transformer_on_status),
                     KELVANE_COLS_WITH((Rows<ScucOut>, Mark::Defaulted, Put::OmitAbsent),
                                       dc_line_pdc_fr, dc_line_qdc_fr, dc_line_qdc_to));

// No column is marked as omitted when absent, unlike the `dc_line` columns of the network outputs,
// so all of them are expected in a record.
KELVANE_STRICT_TABLE(sc::ScucDeviceOutputs, "struct ScucDeviceOutputs",
                     KELVANE_COLS(Rows<ScucStatus>, on_status, startup_status, shutdown_status),
                     KELVANE_COLS(Rows<ScucOut>, p_on, q, p_reg_res_up, p_reg_res_down, p_syn_res,
                                  p_nsyn_res, p_ramp_res_up_online, p_ramp_res_up_offline,
                                  p_ramp_res_down_online, p_ramp_res_down_offline, q_res_up,
                                  q_res_down));

// The whole instance is embedded, so a stored solution can be rebuilt without another record.
// `producer` and `objective` may be missing and are then left out when written.
KELVANE_STRICT_TABLE(StoredAcScucSolution, "struct AcScucSolution",
                     KELVANE_COLS(Rec<StoredAcScucInstance>, instance),
                     KELVANE_COLS(TerminationC, termination),
                     KELVANE_COLS(Rec<prob::solution::Residuals>, residuals),
                     KELVANE_COLS_WITH((Opt<Text>, Mark::Optional, Put::OmitAbsent), producer),
                     KELVANE_COLS(Rec<sc::ScucNetworkOutputs>, network_outputs),
                     KELVANE_COLS(Rec<sc::ScucDeviceOutputs>, device_outputs),
                     KELVANE_COLS_WITH((Opt<ScucOut>, Mark::Optional, Put::OmitAbsent), objective));

// ---------------------------------------------------------------------------
// The two record codecs.

template struct Declared<StoredAcScucInstance>;
// Instantiated after the last table, since the codec bodies need the column tables of the record
// and of everything nested in it.
template struct Declared<StoredAcScucSolution>;

}  // namespace kelvane::stored::engine

namespace kelvane::stored {

namespace {

namespace scuc_codes = core::diagnostic::codes;

// Gives failures of the module constructors one read code. The original error survives only as its
// displayed text.
core::Error scuc_restated(const core::Error& e) {
  return core::Error::from_registry(scuc_codes::READ_MODULE_INVALID, e.fmt_display());
}

std::size_t scuc_inputs_guess(const prob::scuc::ScucInputs& in) {
  // Pretty text of about 60 bytes a value line.
  std::size_t lines = 64 + in.interval_durations.size();
  // A device with 24 periods of two cost blocks and no other entries counts 80 + 24 * (26 + 8) =
  // 896 lines, or 53760 bytes.
  for (const auto& d : in.devices) {
    lines += 80 + 6 * (d.startup_cost_adjustments.size() + d.startup_limits.size() +
                       d.energy_upper_bounds.size() + d.energy_lower_bounds.size());
    for (const auto& p : d.periods) lines += 26 + 4 * p.energy_cost_blocks.size();
  }
  lines += 12 * (in.shunts.size() + in.branch_switching_costs.size() +
                 in.transformer_controls.size());
  for (const auto& z : in.active_reserve_zones)
    lines += 40 + 4 * z.buses.size() + z.ramping_up_requirement.size() +
             z.ramping_down_requirement.size();
  for (const auto& z : in.reactive_reserve_zones)
    lines += 20 + 4 * z.buses.size() + z.reactive_up_requirement.size() +
             z.reactive_down_requirement.size();
  // A contingency of three components counts 8 + 12 = 20 lines.
  for (const auto& c : in.contingencies) lines += 8 + 4 * c.components.size();
  return 60 * lines;
}

template <class T>
std::size_t scuc_rows_values(const prob::scuc::TimeRows<T>& rows) {
  // Starts at the row count so that each row adds one for itself, even an empty one: three rows of
  // four values give 15.
  std::size_t n = rows.size();
  for (const auto& r : rows) n += r.size();
  return n;
}

}  // namespace

namespace {

// The network with its missing identities filled (on its own copy of the
// tables it changes), beside a copy of the inputs.
StoredAcScucInstance scuc_stored_instance(const prob::instance::AcScucInstance& instance) {
  StoredAcScucInstance out{instance.network, instance.inputs};
  // Works on the copy made above, so the caller's instance keeps its network as it was, gaps
  // included.
  fill_missing_component_ids(out.network);
  return out;
}

core::Result<prob::instance::AcScucInstance> scuc_instance_from_record(
    StoredAcScucInstance record) {
  // Has to come before the network is moved into the constructor, so that the instance is built
  // over a network with its identities filled.
  fill_missing_component_ids(record.network);
  auto i = prob::instance::new_ac_scuc_instance(std::move(record.network),
                                                std::move(record.inputs));
  if (!i) return scuc_restated(i.error());
  return i;
}

}  // namespace

core::Result<StoredAcScucInstance> scuc_to_stored(
    const prob::instance::AcScucInstance& instance) {
  // Has no failing path; the result type matches the overload for solutions, which can fail.
  return scuc_stored_instance(instance);
}

core::Result<StoredAcScucSolution> scuc_to_stored(
    const prob::solution::AcScucSolution& solution) {
  // The instance is held by pointer and dereferenced below, so a null one must be turned into an
  // error first.
  if (!solution.instance)
    return core::Error::from_registry(scuc_codes::REQUEST_EMIT_UNSUPPORTED_VALUE_TYPE,
                                      "a solution without its instance cannot be stored as "
                                      "Kelvane IR");
  StoredAcScucSolution out;
  out.instance = scuc_stored_instance(*solution.instance);
  // The fields are copied one by one. A field added to the record needs a line here and its
  // counterpart in scuc_from_stored, or it is silently lost.
  out.termination = solution.termination;
  out.residuals = solution.residuals;
  out.producer = solution.producer;
  out.network_outputs = solution.network_outputs;
  out.device_outputs = solution.device_outputs;
  out.objective = solution.objective;
  return out;
}

core::Result<prob::value::ModuleValue> scuc_from_stored(StoredAcScucInstance record) {
  auto i = scuc_instance_from_record(std::move(record));
  if (!i) return std::move(i).error();
  return prob::value::ModuleValue(std::move(*i));
}

core::Result<prob::value::ModuleValue> scuc_from_stored(StoredAcScucSolution record) {
  // Only the instance is moved out of the record at this point; the other fields are still intact
  // for the steps below.
  auto i = scuc_instance_from_record(std::move(record.instance));
  if (!i) return std::move(i).error();
  // The solution shares ownership of its instance as a const object, so the instance is complete
  // before the outputs are passed in beside it.
  auto s = prob::solution::new_ac_scuc_solution(
      std::make_shared<const prob::instance::AcScucInstance>(std::move(*i)), record.termination,
      std::move(record.network_outputs), std::move(record.device_outputs), record.objective);
  if (!s) return scuc_restated(s.error());
  // The constructor does not take the residuals or the producer, so they are set afterwards;
  // without these two lines a stored solution would lose them on reading.
  s->residuals = record.residuals;
  s->producer = std::move(record.producer);
  return prob::value::ModuleValue(std::move(*s));
}

std::size_t scuc_size_guess(const StoredAcScucInstance& record) {
  return network_size_guess(record.network) + scuc_inputs_guess(record.inputs);
}

// An estimate of the text size, not a limit. It lists the output columns by hand, so a column
// added to the tables goes uncounted until it is added here.
std::size_t scuc_size_guess(const StoredAcScucSolution& record) {
  const auto& n = record.network_outputs;
  const auto& d = record.device_outputs;
  std::size_t values = 0;
  // The pointers in one braced list must share a type, hence separate passes for the floats, the
  // status bytes and the integer shunt steps.
  for (const auto* rows : {&n.bus_vm, &n.bus_va, &n.transformer_tm, &n.transformer_ta,
                           &n.dc_line_pdc_fr, &n.dc_line_qdc_fr, &n.dc_line_qdc_to, &d.p_on, &d.q,
                           &d.p_reg_res_up, &d.p_reg_res_down, &d.p_syn_res, &d.p_nsyn_res,
                           &d.p_ramp_res_up_online, &d.p_ramp_res_up_offline,
                           &d.p_ramp_res_down_online, &d.p_ramp_res_down_offline, &d.q_res_up,
                           &d.q_res_down})
    values += scuc_rows_values(*rows);
  for (const auto* rows : {&n.ac_line_on_status, &n.transformer_on_status, &d.on_status,
                           &d.startup_status, &d.shutdown_status})
    values += scuc_rows_values(*rows);
  // Row counts are included: 24 intervals of 10 buses add 24 + 240 = 264 for one column, or 9504
  // bytes at 36 each.
  values += scuc_rows_values(n.shunt_step);
  // A value line: indentation, the number and its separator.
  return scuc_size_guess(record.instance) + 1024 + 36 * values;
}

}  // namespace kelvane::stored
