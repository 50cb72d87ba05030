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

// The common number shapes read inline, everything else by the float rule
// of `Slow` (its texts and its tree).
template <class Slow>
struct QuickF64 {
  using T = double;
  static Result<double> read(Reader& r) {
    json::Number n;
    const int c = r.peek();
    if ((c == '-' || (c >= '0' && c <= '9')) && r.quick_number(n)) return n.as_f64();
    return Slow::read(r);
  }
  static Result<double> read_buf(Buf& b) { return Slow::read_buf(b); }
  static void write(Writer& w, double x) { w.f64(x); }
  static Tree tree(double x) { return Slow::tree(x); }
  static bool resolve(double x, Ptr p) { return leaf(x, p); }
};
// The inputs' floats: null in the tree when not finite.
using ScucIn = QuickF64<InputF64>;
// The outputs' floats and the objective: the three texts in the tree.
using ScucOut = QuickF64<ValueF64>;

struct ScucI64 {
  using T = std::int64_t;
  static Result<T> read(Reader& r) { return json::read_i64(r); }
  static Result<T> read_buf(Buf& b) { return json::sint_of(b, INT64_MIN, INT64_MAX, "i64"); }
  static void write(Writer& w, T x) { w.i64(x); }
  static Tree tree(T x) { return Tree(x); }
  static bool resolve(T x, Ptr p) { return leaf(x, p); }
};

// A status held as a byte, stored as true or false.
struct ScucStatus {
  using T = std::uint8_t;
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
  static constexpr std::array<std::string_view, 2> tokens = {"producer", "consumer"};
  static Result<T> read(Reader& r) {
    auto i = json::read_unit_enum(r, tokens, false);
    if (!i.ok()) return std::move(i).error();
    return **i == 1;
  }
  static Result<T> read_buf(Buf& b) {
    // Variant indexes are not names.
    if (b.kind() == json::Kind::U64)
      return json::Error(json::msg::invalid_type(json::Found::of(b), json::msg::kStringOrMap));
    auto i = json::unit_enum_of(b, tokens);
    if (!i.ok()) return std::move(i).error();
    return *i == 1;
  }
  static void write(Writer& w, T x) { w.string(tokens[x ? 1 : 0]); }
  static Tree tree(T x) { return Tree(tokens[x ? 1 : 0]); }
  static bool resolve(T x, Ptr p) { return leaf(x, p); }
};

// ---------------------------------------------------------------------------
// Device records.

template <>
struct TableOf<sc::ReactiveCapabilityLinear> {
  using R = sc::ReactiveCapabilityLinear;
  static constexpr Col<R> cols[] = {
      col<&R::reactive_power_at_zero_active_power, ScucIn>("reactive_power_at_zero_active_power"),
      col<&R::slope, ScucIn>("slope"),
  };
  static constexpr Table<R> table{"struct variant ScucReactiveCapability::Linear", cols};
};

template <>
struct TableOf<sc::ReactiveCapabilityBounded> {
  using R = sc::ReactiveCapabilityBounded;
  static constexpr Col<R> cols[] = {
      col<&R::reactive_power_at_zero_active_power_min, ScucIn>(
          "reactive_power_at_zero_active_power_min"),
      col<&R::reactive_power_at_zero_active_power_max, ScucIn>(
          "reactive_power_at_zero_active_power_max"),
      col<&R::slope_min, ScucIn>("slope_min"),
      col<&R::slope_max, ScucIn>("slope_max"),
  };
  static constexpr Table<R> table{"struct variant ScucReactiveCapability::Bounded", cols};
};

// The reactive capability: internally tagged by "kind"; integer tags only
// on the data-first road.
struct ScucCapability {
  using T = sc::ScucReactiveCapability;
  static constexpr std::array<std::string_view, 3> tags = {"none", "linear", "bounded"};
  static constexpr TaggedForm form{"kind", tags,
                                   "internally tagged enum ScucReactiveCapability"};

  static Result<T> from(std::size_t tag, Buf& rest) {
    switch (tag) {
      case 0:
        if (rest.is_array() && !rest.as_array().empty())
          return json::Error(json::msg::invalid_length(rest.as_array().size(),
                                                       json::msg::elements_in_sequence(0)));
        return T(sc::ReactiveCapabilityNone{});
      case 1: {
        sc::ReactiveCapabilityLinear l;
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
    switch (tag) {
      case 0:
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
  static Result<T> read(Reader& r) { return read_tagged(r, form, &from, &written); }
  static Result<T> read_buf(Buf& b) { return tagged_of(b, form, &from); }

  // Calls f(table, variant record) for the variants with members.
  template <class F>
  static void members(const T& x, F&& f) {
    if (auto* l = std::get_if<sc::ReactiveCapabilityLinear>(&x))
      f(TableOf<sc::ReactiveCapabilityLinear>::table, *l);
    else if (auto* b = std::get_if<sc::ReactiveCapabilityBounded>(&x))
      f(TableOf<sc::ReactiveCapabilityBounded>::table, *b);
  }
  static void write(Writer& w, const T& x) {
    w.begin_object();
    w.key("kind");
    w.string(tags[x.index()]);
    members(x, [&](const auto& table, const auto& rec) {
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
    if (p.size() <= 1 && (p.empty() || p.front() == "kind")) return true;
    bool found = false;
    members(x, [&](const auto& table, const auto&) {
      found = p.size() == 1 && find_col(table, p.front()) < table.cols.size();
    });
    return found;
  }
};

template <>
struct TableOf<sc::ScucStartupCostAdjustment> {
  using R = sc::ScucStartupCostAdjustment;
  static constexpr Col<R> cols[] = {
      col<&R::cost, ScucIn>("cost"),
      col<&R::maximum_down_time, ScucIn>("maximum_down_time"),
  };
  static constexpr Table<R> table{"struct ScucStartupCostAdjustment", cols};
};

template <>
struct TableOf<sc::ScucStartupLimit> {
  using R = sc::ScucStartupLimit;
  static constexpr Col<R> cols[] = {
      col<&R::start_time, ScucIn>("start_time"),
      col<&R::end_time, ScucIn>("end_time"),
      col<&R::maximum_startups, U64>("maximum_startups"),
  };
  static constexpr Table<R> table{"struct ScucStartupLimit", cols};
};

template <>
struct TableOf<sc::ScucEnergyRequirement> {
  using R = sc::ScucEnergyRequirement;
  static constexpr Col<R> cols[] = {
      col<&R::start_time, ScucIn>("start_time"),
      col<&R::end_time, ScucIn>("end_time"),
      col<&R::energy, ScucIn>("energy"),
  };
  static constexpr Table<R> table{"struct ScucEnergyRequirement", cols};
};

template <>
struct TableOf<sc::ScucRampLimits> {
  using R = sc::ScucRampLimits;
  static constexpr Col<R> cols[] = {
      col<&R::up, ScucIn>("up"),
      col<&R::down, ScucIn>("down"),
      col<&R::startup, ScucIn>("startup"),
      col<&R::shutdown, ScucIn>("shutdown"),
  };
  static constexpr Table<R> table{"struct ScucRampLimits", cols};
};

template <>
struct TableOf<sc::ScucReserveLimits> {
  using R = sc::ScucReserveLimits;
  static constexpr Col<R> cols[] = {
      col<&R::regulation_up, ScucIn>("regulation_up"),
      col<&R::regulation_down, ScucIn>("regulation_down"),
      col<&R::synchronized, ScucIn>("synchronized"),
      col<&R::nonsynchronized, ScucIn>("nonsynchronized"),
      col<&R::ramping_up_online, ScucIn>("ramping_up_online"),
      col<&R::ramping_down_online, ScucIn>("ramping_down_online"),
      col<&R::ramping_up_offline, ScucIn>("ramping_up_offline"),
      col<&R::ramping_down_offline, ScucIn>("ramping_down_offline"),
  };
  static constexpr Table<R> table{"struct ScucReserveLimits", cols};
};

template <>
struct TableOf<sc::ScucReserveCosts> {
  using R = sc::ScucReserveCosts;
  static constexpr Col<R> cols[] = {
      col<&R::regulation_up, ScucIn>("regulation_up"),
      col<&R::regulation_down, ScucIn>("regulation_down"),
      col<&R::synchronized, ScucIn>("synchronized"),
      col<&R::nonsynchronized, ScucIn>("nonsynchronized"),
      col<&R::ramping_up_online, ScucIn>("ramping_up_online"),
      col<&R::ramping_down_online, ScucIn>("ramping_down_online"),
      col<&R::ramping_up_offline, ScucIn>("ramping_up_offline"),
      col<&R::ramping_down_offline, ScucIn>("ramping_down_offline"),
      col<&R::reactive_up, ScucIn>("reactive_up"),
      col<&R::reactive_down, ScucIn>("reactive_down"),
  };
  static constexpr Table<R> table{"struct ScucReserveCosts", cols};
};

template <>
struct TableOf<sc::ScucInitialCommitment> {
  using R = sc::ScucInitialCommitment;
  static constexpr Col<R> cols[] = {
      col<&R::accumulated_up_time, ScucIn>("accumulated_up_time"),
      col<&R::accumulated_down_time, ScucIn>("accumulated_down_time"),
  };
  static constexpr Table<R> table{"struct ScucInitialCommitment", cols};
};

template <>
struct TableOf<sc::ScucEnergyCostBlock> {
  using R = sc::ScucEnergyCostBlock;
  static constexpr Col<R> cols[] = {
      col<&R::marginal_cost, ScucIn>("marginal_cost"),
      col<&R::block_size, ScucIn>("block_size"),
  };
  static constexpr Table<R> table{"struct ScucEnergyCostBlock", cols};
};

template <>
struct TableOf<sc::ScucDevicePeriod> {
  using R = sc::ScucDevicePeriod;
  static constexpr Col<R> cols[] = {
      col<&R::on_status_min, Bool>("on_status_min"),
      col<&R::on_status_max, Bool>("on_status_max"),
      col<&R::active_power_min, ScucIn>("active_power_min"),
      col<&R::active_power_max, ScucIn>("active_power_max"),
      col<&R::reactive_power_min, ScucIn>("reactive_power_min"),
      col<&R::reactive_power_max, ScucIn>("reactive_power_max"),
      col<&R::energy_cost_blocks, List<Rec<sc::ScucEnergyCostBlock>>>("energy_cost_blocks"),
      col<&R::reserve_costs, Rec<sc::ScucReserveCosts>>("reserve_costs"),
  };
  static constexpr Table<R> table{"struct ScucDevicePeriod", cols};
};

using ScucRequirements = List<Rec<sc::ScucEnergyRequirement>>;

template <>
struct TableOf<sc::ScucDevice> {
  using R = sc::ScucDevice;
  static R blank() { return R{.id = placeholder_id()}; }
  static constexpr Col<R> cols[] = {
      col<&R::id, Cid>("id"),
      col<&R::consumer, ScucKind>("kind"),
      col<&R::on_cost, ScucIn>("on_cost"),
      col<&R::startup_cost, ScucIn>("startup_cost"),
      col<&R::startup_cost_adjustments, List<Rec<sc::ScucStartupCostAdjustment>>>(
          "startup_cost_adjustments"),
      col<&R::shutdown_cost, ScucIn>("shutdown_cost"),
      col<&R::startup_limits, List<Rec<sc::ScucStartupLimit>>>("startup_limits"),
      col<&R::energy_upper_bounds, ScucRequirements>("energy_upper_bounds"),
      col<&R::energy_lower_bounds, ScucRequirements>("energy_lower_bounds"),
      col<&R::minimum_up_time, ScucIn>("minimum_up_time"),
      col<&R::minimum_down_time, ScucIn>("minimum_down_time"),
      col<&R::ramp_limits, Rec<sc::ScucRampLimits>>("ramp_limits"),
      col<&R::reserve_limits, Rec<sc::ScucReserveLimits>>("reserve_limits"),
      col<&R::initial_on_status, Bool>("initial_on_status"),
      col<&R::initial_commitment, Rec<sc::ScucInitialCommitment>>("initial_commitment"),
      col<&R::reactive_capability, ScucCapability>("reactive_capability"),
      col<&R::periods, List<Rec<sc::ScucDevicePeriod>>>("periods"),
  };
  static constexpr Table<R> table{"struct ScucDevice", cols};
};

// ---------------------------------------------------------------------------
// Network-side records, zones, contingencies and prices.

template <>
struct TableOf<sc::ScucShunt> {
  using R = sc::ScucShunt;
  static R blank() { return R{.id = placeholder_id()}; }
  static constexpr Col<R> cols[] = {
      col<&R::id, Cid>("id"),
      col<&R::conductance_per_step, ScucIn>("conductance_per_step"),
      col<&R::susceptance_per_step, ScucIn>("susceptance_per_step"),
      col<&R::step_min, ScucI64>("step_min"),
      col<&R::step_max, ScucI64>("step_max"),
      col<&R::initial_step, ScucI64>("initial_step"),
  };
  static constexpr Table<R> table{"struct ScucShunt", cols};
};

template <>
struct TableOf<sc::ScucBranchSwitchingCost> {
  using R = sc::ScucBranchSwitchingCost;
  static R blank() { return R{.id = placeholder_id()}; }
  static constexpr Col<R> cols[] = {
      col<&R::id, Cid>("id"),
      col<&R::connection_cost, ScucIn>("connection_cost"),
      col<&R::disconnection_cost, ScucIn>("disconnection_cost"),
  };
  static constexpr Table<R> table{"struct ScucBranchSwitchingCost", cols};
};

template <>
struct TableOf<sc::ScucTransformerControl> {
  using R = sc::ScucTransformerControl;
  static R blank() { return R{.id = placeholder_id()}; }
  static constexpr Col<R> cols[] = {
      col<&R::id, Cid>("id"),
      col<&R::tap_ratio_min, ScucIn>("tap_ratio_min"),
      col<&R::tap_ratio_max, ScucIn>("tap_ratio_max"),
      col<&R::phase_shift_min, ScucIn>("phase_shift_min"),
      col<&R::phase_shift_max, ScucIn>("phase_shift_max"),
  };
  static constexpr Table<R> table{"struct ScucTransformerControl", cols};
};

template <>
struct TableOf<sc::ScucActiveReserveZone> {
  using R = sc::ScucActiveReserveZone;
  static R blank() { return R{.id = placeholder_id()}; }
  static constexpr Col<R> cols[] = {
      col<&R::id, Cid>("id"),
      col<&R::buses, List<Cid>>("buses"),
      col<&R::regulation_up_requirement_fraction, ScucIn>("regulation_up_requirement_fraction"),
      col<&R::regulation_down_requirement_fraction, ScucIn>(
          "regulation_down_requirement_fraction"),
      col<&R::synchronized_requirement_fraction, ScucIn>("synchronized_requirement_fraction"),
      col<&R::nonsynchronized_requirement_fraction, ScucIn>(
          "nonsynchronized_requirement_fraction"),
      col<&R::ramping_up_requirement, List<ScucIn>>("ramping_up_requirement"),
      col<&R::ramping_down_requirement, List<ScucIn>>("ramping_down_requirement"),
      col<&R::regulation_up_violation_cost, ScucIn>("regulation_up_violation_cost"),
      col<&R::regulation_down_violation_cost, ScucIn>("regulation_down_violation_cost"),
      col<&R::synchronized_violation_cost, ScucIn>("synchronized_violation_cost"),
      col<&R::nonsynchronized_violation_cost, ScucIn>("nonsynchronized_violation_cost"),
      col<&R::ramping_up_violation_cost, ScucIn>("ramping_up_violation_cost"),
      col<&R::ramping_down_violation_cost, ScucIn>("ramping_down_violation_cost"),
  };
  static constexpr Table<R> table{"struct ScucActiveReserveZone", cols};
};

template <>
struct TableOf<sc::ScucReactiveReserveZone> {
  using R = sc::ScucReactiveReserveZone;
  static R blank() { return R{.id = placeholder_id()}; }
  static constexpr Col<R> cols[] = {
      col<&R::id, Cid>("id"),
      col<&R::buses, List<Cid>>("buses"),
      col<&R::reactive_up_requirement, List<ScucIn>>("reactive_up_requirement"),
      col<&R::reactive_down_requirement, List<ScucIn>>("reactive_down_requirement"),
      col<&R::reactive_up_violation_cost, ScucIn>("reactive_up_violation_cost"),
      col<&R::reactive_down_violation_cost, ScucIn>("reactive_down_violation_cost"),
  };
  static constexpr Table<R> table{"struct ScucReactiveReserveZone", cols};
};

template <>
struct TableOf<sc::ScucContingency> {
  using R = sc::ScucContingency;
  static R blank() { return R{.id = placeholder_id()}; }
  static constexpr Col<R> cols[] = {
      col<&R::id, Cid>("id"),
      col<&R::components, List<Cid>>("components"),
  };
  static constexpr Table<R> table{"struct ScucContingency", cols};
};

template <>
struct TableOf<sc::ScucViolationCosts> {
  using R = sc::ScucViolationCosts;
  static constexpr Col<R> cols[] = {
      col<&R::active_power_balance, ScucIn>("active_power_balance"),
      col<&R::reactive_power_balance, ScucIn>("reactive_power_balance"),
      col<&R::branch_thermal_limit, ScucIn>("branch_thermal_limit"),
      col<&R::energy_requirement, ScucIn>("energy_requirement"),
  };
  static constexpr Table<R> table{"struct ScucViolationCosts", cols};
};

template <>
struct TableOf<sc::ScucInputs> {
  using R = sc::ScucInputs;
  static constexpr Col<R> cols[] = {
      col<&R::interval_durations, List<ScucIn>>("interval_durations"),
      col<&R::devices, List<Rec<sc::ScucDevice>>>("devices"),
      col<&R::shunts, List<Rec<sc::ScucShunt>>>("shunts"),
      col<&R::branch_switching_costs, List<Rec<sc::ScucBranchSwitchingCost>>>(
          "branch_switching_costs"),
      col<&R::transformer_controls, List<Rec<sc::ScucTransformerControl>>>(
          "transformer_controls"),
      col<&R::active_reserve_zones, List<Rec<sc::ScucActiveReserveZone>>>("active_reserve_zones"),
      col<&R::reactive_reserve_zones, List<Rec<sc::ScucReactiveReserveZone>>>(
          "reactive_reserve_zones"),
      col<&R::contingencies, List<Rec<sc::ScucContingency>>>("contingencies"),
      col<&R::violation_costs, Rec<sc::ScucViolationCosts>>("violation_costs"),
  };
  static constexpr Table<R> table{"struct ScucInputs", cols};
};

template <>
struct TableOf<StoredAcScucInstance> {
  using R = StoredAcScucInstance;
  static constexpr Col<R> cols[] = {
      col<&R::network, BalancedNet>("network"),
      col<&R::inputs, Rec<sc::ScucInputs>>("inputs"),
  };
  static constexpr Table<R> table{"struct AcScucInstance", cols, true, true};
};

// ---------------------------------------------------------------------------
// Solution records.

template <>
struct TableOf<sc::ScucNetworkOutputs> {
  using R = sc::ScucNetworkOutputs;
  static constexpr Col<R> cols[] = {
      col<&R::bus_vm, Rows<ScucOut>>("bus_vm"),
      col<&R::bus_va, Rows<ScucOut>>("bus_va"),
      col<&R::shunt_step, Rows<ScucI64>>("shunt_step"),
      col<&R::ac_line_on_status, Rows<ScucStatus>>("ac_line_on_status"),
      col<&R::transformer_tm, Rows<ScucOut>>("transformer_tm"),
      col<&R::transformer_ta, Rows<ScucOut>>("transformer_ta"),
      col<&R::transformer_on_status, Rows<ScucStatus>>("transformer_on_status"),
      col<&R::dc_line_pdc_fr, Rows<ScucOut>>("dc_line_pdc_fr", Mark::Defaulted, Put::OmitAbsent),
      col<&R::dc_line_qdc_fr, Rows<ScucOut>>("dc_line_qdc_fr", Mark::Defaulted, Put::OmitAbsent),
      col<&R::dc_line_qdc_to, Rows<ScucOut>>("dc_line_qdc_to", Mark::Defaulted, Put::OmitAbsent),
  };
  static constexpr Table<R> table{"struct ScucNetworkOutputs", cols, true, true};
};

template <>
struct TableOf<sc::ScucDeviceOutputs> {
  using R = sc::ScucDeviceOutputs;
  static constexpr Col<R> cols[] = {
      col<&R::on_status, Rows<ScucStatus>>("on_status"),
      col<&R::startup_status, Rows<ScucStatus>>("startup_status"),
      col<&R::shutdown_status, Rows<ScucStatus>>("shutdown_status"),
      col<&R::p_on, Rows<ScucOut>>("p_on"),
      col<&R::q, Rows<ScucOut>>("q"),
      col<&R::p_reg_res_up, Rows<ScucOut>>("p_reg_res_up"),
      col<&R::p_reg_res_down, Rows<ScucOut>>("p_reg_res_down"),
      col<&R::p_syn_res, Rows<ScucOut>>("p_syn_res"),
      col<&R::p_nsyn_res, Rows<ScucOut>>("p_nsyn_res"),
      col<&R::p_ramp_res_up_online, Rows<ScucOut>>("p_ramp_res_up_online"),
      col<&R::p_ramp_res_up_offline, Rows<ScucOut>>("p_ramp_res_up_offline"),
      col<&R::p_ramp_res_down_online, Rows<ScucOut>>("p_ramp_res_down_online"),
      col<&R::p_ramp_res_down_offline, Rows<ScucOut>>("p_ramp_res_down_offline"),
      col<&R::q_res_up, Rows<ScucOut>>("q_res_up"),
      col<&R::q_res_down, Rows<ScucOut>>("q_res_down"),
  };
  static constexpr Table<R> table{"struct ScucDeviceOutputs", cols, true, true};
};

template <>
struct TableOf<StoredAcScucSolution> {
  using R = StoredAcScucSolution;
  static constexpr Col<R> cols[] = {
      col<&R::instance, Rec<StoredAcScucInstance>>("instance"),
      col<&R::termination, TerminationC>("termination"),
      col<&R::residuals, Rec<prob::solution::Residuals>>("residuals"),
      col<&R::producer, Opt<Text>>("producer", Mark::Optional, Put::OmitAbsent),
      col<&R::network_outputs, Rec<sc::ScucNetworkOutputs>>("network_outputs"),
      col<&R::device_outputs, Rec<sc::ScucDeviceOutputs>>("device_outputs"),
      col<&R::objective, Opt<ScucOut>>("objective", Mark::Optional, Put::OmitAbsent),
  };
  static constexpr Table<R> table{"struct AcScucSolution", cols, true, true};
};

// ---------------------------------------------------------------------------
// The two record codecs.

template <class R>
Result<R> ScucRecordCodec<R>::read(Reader& r) {
  R out;
  KELVANE_JSON_TRY(read_record(r, TableOf<R>::table, out));
  return out;
}
template <class R>
Result<R> ScucRecordCodec<R>::read_buf(Buf& b) {
  R out;
  KELVANE_JSON_TRY(read_record(b, TableOf<R>::table, out));
  return out;
}
template <class R>
void ScucRecordCodec<R>::write(Writer& w, const R& x) {
  write_record(w, TableOf<R>::table, x);
}
template <class R>
Tree ScucRecordCodec<R>::tree(const R& x) {
  return tree_record(TableOf<R>::table, x);
}
template <class R>
bool ScucRecordCodec<R>::resolve(const R& x, Ptr p) {
  return resolve_record(TableOf<R>::table, x, p);
}

template struct ScucRecordCodec<StoredAcScucInstance>;
template struct ScucRecordCodec<StoredAcScucSolution>;

}  // namespace kelvane::stored::engine

namespace kelvane::stored {

namespace {

namespace scuc_codes = core::diagnostic::codes;

core::Error scuc_restated(const core::Error& e) {
  return core::Error::from_registry(scuc_codes::READ_MODULE_INVALID, e.fmt_display());
}

std::size_t scuc_inputs_guess(const prob::scuc::ScucInputs& in) {
  // Pretty text of about 60 bytes a value line.
  std::size_t lines = 64 + in.interval_durations.size();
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
  for (const auto& c : in.contingencies) lines += 8 + 4 * c.components.size();
  return 60 * lines;
}

template <class T>
std::size_t scuc_rows_values(const prob::scuc::TimeRows<T>& rows) {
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
  fill_missing_component_ids(out.network);
  return out;
}

core::Result<prob::instance::AcScucInstance> scuc_instance_from_record(
    StoredAcScucInstance record) {
  fill_missing_component_ids(record.network);
  auto i = prob::instance::new_ac_scuc_instance(std::move(record.network),
                                                std::move(record.inputs));
  if (!i) return scuc_restated(i.error());
  return i;
}

}  // namespace

core::Result<StoredAcScucInstance> scuc_to_stored(
    const prob::instance::AcScucInstance& instance) {
  return scuc_stored_instance(instance);
}

core::Result<StoredAcScucSolution> scuc_to_stored(
    const prob::solution::AcScucSolution& solution) {
  if (!solution.instance)
    return core::Error::from_registry(scuc_codes::REQUEST_EMIT_UNSUPPORTED_VALUE_TYPE,
                                      "a solution without its instance cannot be stored as "
                                      "Kelvane IR");
  StoredAcScucSolution out;
  out.instance = scuc_stored_instance(*solution.instance);
  out.termination = solution.termination;
  out.residuals = solution.residuals;
  out.producer = solution.producer;
  out.network_outputs = solution.network_outputs;
  out.device_outputs = solution.device_outputs;
  out.objective = solution.objective;
  return out;
}

core::Result<value::ModuleValue> scuc_from_stored(StoredAcScucInstance record) {
  auto i = scuc_instance_from_record(std::move(record));
  if (!i) return std::move(i).error();
  return value::ModuleValue(std::move(*i));
}

core::Result<value::ModuleValue> scuc_from_stored(StoredAcScucSolution record) {
  auto i = scuc_instance_from_record(std::move(record.instance));
  if (!i) return std::move(i).error();
  auto s = prob::solution::new_ac_scuc_solution(
      std::make_shared<const prob::instance::AcScucInstance>(std::move(*i)), record.termination,
      std::move(record.network_outputs), std::move(record.device_outputs), record.objective);
  if (!s) return scuc_restated(s.error());
  s->residuals = record.residuals;
  s->producer = std::move(record.producer);
  return value::ModuleValue(std::move(*s));
}

std::size_t scuc_size_guess(const StoredAcScucInstance& record) {
  return network_size_guess(record.network) + scuc_inputs_guess(record.inputs);
}

std::size_t scuc_size_guess(const StoredAcScucSolution& record) {
  const auto& n = record.network_outputs;
  const auto& d = record.device_outputs;
  std::size_t values = 0;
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
  values += scuc_rows_values(n.shunt_step);
  // A value line: indentation, the number and its separator.
  return scuc_size_guess(record.instance) + 1024 + 36 * values;
}

}  // namespace kelvane::stored
