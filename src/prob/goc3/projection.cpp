// Projection of a checked GO Challenge 3 problem onto the unit-commitment
// inputs. Values are copied as the document states them.
#include <cmath>

#include "prob/formats/goc3/output_rows.hpp"
#include "prob/goc3/decode.hpp"

namespace kelvane::prob::goc3::projection {
namespace {

using core::json::Kind;
using decode::Goc3UidIndex;
using decode::lookup_uid;
using decode::Value;
using tx::network::ComponentId;
using OptId = std::optional<ComponentId>;

// Evaluates a Check once and, when it holds a message, returns that message unchanged from the
// enclosing function, which must itself return a Check. The do/while wrapper makes it a single
// statement, so it can be the body of an unbraced loop. Output already written before the failure
// stays written.
#define GOC3_TRY(expr)               \
  do {                               \
    if (auto f_ = (expr)) return f_; \
  } while (0)

std::string bq(std::string_view s) {
  return std::string("`").append(s) + "`";
}

// A record of the given kind holding `id`, every other field at its default.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
template <class R>
R with_id(ComponentId id) {
  // The braces initialise the first member from `id`, so every record type used here must declare
  // its id first. Moving that member would break each caller.
  return R{std::move(id)};
}
#pragma GCC diagnostic pop

// `out` is an optional because an id comes out of `create`, which can refuse the text. It is
// filled on success alone, so callers may dereference it only after GOC3_TRY has let them pass. On
// refusal the error's display text becomes the message.
Check component_id(std::string_view type, std::string_view uid, OptId& out) {
  auto id = ComponentId::create(type, uid);
  if (!id) return id.error().fmt_display();
  out.emplace(std::move(*id));
  return std::nullopt;
}

// A missing key and a value of another type give the same message, which names the field but not
// the object that owns it. On failure `out` keeps its earlier value.
Check number_field(const Value& o, std::string_view key, double& out) {
  const Value* v = o.get(key);
  if (v == nullptr || !v->is_number()) return "missing numeric field " + bq(key);
  out = v->number_f64();
  return std::nullopt;
}

Check integer_field(const Value& o, std::string_view key, std::int64_t& out) {
  const Value* v = o.get(key);
  if (v == nullptr || !decode::is_integer(*v)) return "missing integer field " + bq(key);
  // The reader keeps integers in more than one kind. One stored as U64 has to be read with as_u64
  // and cast to the signed target, while the other kind accepted by is_integer is read with
  // as_i64.
  out = v->kind() == Kind::U64 ? static_cast<std::int64_t>(v->as_u64()) : v->as_i64();
  return std::nullopt;
}

// Hands back a pointer into the JSON document rather than a copy, so it is good only while the
// document lives.
Check initial_status_object(const Value& o, const Value*& out) {
  const Value* v = o.get("initial_status");
  if (v == nullptr || !v->is_object()) return std::string("missing object field `initial_status`");
  out = v;
  return std::nullopt;
}

Check flag_field(const Value& o, std::string_view uid, std::string_view key, bool& out) {
  const Value* v = o.get(key);
  if (v == nullptr || !decode::is_flag(*v)) {
    return "simple_dispatchable_device " + bq(uid) + " " + bq(key) + " is not 0 or 1";
  }
  // as_u64 relies on is_flag having accepted the value just above. An absent flag is also reported
  // as not being 0 or 1.
  out = v->as_u64() == 1;
  return std::nullopt;
}

// Checks presence only. The type is left to the caller's next step, such as number_rows or an
// is_array test, so that step must come before the value is used. When the key is absent `out`
// ends up null.
Check required_value(const Value& o, std::string_view section, std::string_view uid,
                     std::string_view key, const Value*& out) {
  out = o.get(key);
  if (out == nullptr) return std::string(section) + " " + bq(uid) + " missing " + bq(key);
  return std::nullopt;
}

Check number_list(const Value& v, std::vector<double>& out) {
  if (!v.is_array()) return std::string("expected an array of numbers");
  // Clearing first lets a caller reuse one vector for many lists, as cost_periods does with
  // `block`. An empty array succeeds and gives an empty list; a bad element leaves the numbers
  // before it in `out`.
  out.clear();
  out.reserve(v.as_array().size());
  for (const Value& e : v.as_array()) {
    if (!e.is_number()) return std::string("expected a number");
    out.push_back(e.number_f64());
  }
  return std::nullopt;
}

// Accepts rows of any width, even uneven ones, because the width depends on the field. Callers
// must test each row's size before indexing into it, as project_device does with two and three
// fields.
Check number_rows(const Value& v, std::vector<std::vector<double>>& out) {
  if (!v.is_array()) return std::string("expected an array of arrays");
  out.clear();
  out.reserve(v.as_array().size());
  for (const Value& e : v.as_array()) {
    if (!e.is_array()) return std::string("expected an array of arrays");
    out.emplace_back();
    GOC3_TRY(number_list(e, out.back()));
  }
  return std::nullopt;
}

// `label` is the full text that starts the message, and the position is added to it: a 2 in fourth
// place is reported as label[3].
Check flag_list(const Value& v, const std::string& label, std::vector<bool>& out) {
  if (!v.is_array()) return label + " is not an array";
  out.clear();
  out.reserve(v.as_array().size());
  const auto& a = v.as_array();
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!decode::is_flag(a[i])) {
      return label + "[" + std::to_string(i) + "] is not the binary integer 0 or 1";
    }
    out.push_back(a[i].as_u64() == 1);
  }
  return std::nullopt;
}

// Reads periods, then blocks, then the two numbers of a block. For example [[[20, 1.5], [35,
// 0.5]]] gives one period with two blocks. Unlike number_list it appends without clearing, so
// `out` must arrive empty.
Check cost_periods(const Value& v, std::vector<std::vector<scuc::ScucEnergyCostBlock>>& out) {
  if (!v.is_array()) return std::string("expected an array of cost periods");
  out.reserve(v.as_array().size());
  std::vector<double> block;
  for (const Value& period : v.as_array()) {
    if (!period.is_array()) return std::string("expected an array of cost blocks");
    auto& blocks = out.emplace_back();
    blocks.reserve(period.as_array().size());
    for (const Value& b : period.as_array()) {
      GOC3_TRY(number_list(b, block));
      // The size test has to come before block[0] and block[1] are read, since number_list accepts
      // any length.
      if (block.size() != 2) {
        return "expected a 2-element `[c_en, p_max]` cost block, got " +
               std::to_string(block.size()) + " elements";
      }
      blocks.push_back({block[0], block[1]});
    }
  }
  return std::nullopt;
}

constexpr std::string_view kDeviceSeries = "simple_dispatchable_device time series";

// Works in three passes: read every series, compare every length with `n`, then hand all of them
// to the period builder. A missing key or wrong type anywhere is therefore reported before any
// length mismatch.
Check project_device_periods(const Value& ts, std::string_view uid, std::size_t n,
                             std::vector<scuc::ScucDevicePeriod>& out) {
  // The position of a name here is also its index in `series` and in the `arrays` initialiser
  // below. The first four are power bounds, read before `cost`; the other ten are reserve costs,
  // read after it. Inserting or reordering a name means changing the array size, the loop limits
  // and the initialiser together.
  static constexpr std::string_view kNumbers[] = {"p_lb",
                                                  "p_ub",
                                                  "q_lb",
                                                  "q_ub",
                                                  "p_reg_res_up_cost",
                                                  "p_reg_res_down_cost",
                                                  "p_syn_res_cost",
                                                  "p_nsyn_res_cost",
                                                  "p_ramp_res_up_online_cost",
                                                  "p_ramp_res_down_online_cost",
                                                  "p_ramp_res_up_offline_cost",
                                                  "p_ramp_res_down_offline_cost",
                                                  "q_res_up_cost",
                                                  "q_res_down_cost"};
  const std::string prefix = std::string(kDeviceSeries) + " " + bq(uid);
  auto take = [&](std::string_view key, const Value*& v) -> Check {
    v = ts.get(key);
    if (v == nullptr) return prefix + " missing " + bq(key);
    return std::nullopt;
  };
  const Value* v = nullptr;
  std::vector<bool> on_lb, on_ub;
  GOC3_TRY(take("on_status_lb", v));
  GOC3_TRY(flag_list(*v, prefix + " `on_status_lb`", on_lb));
  GOC3_TRY(take("on_status_ub", v));
  GOC3_TRY(flag_list(*v, prefix + " `on_status_ub`", on_ub));
  std::vector<double> series[14];
  for (std::size_t k = 0; k < 4; ++k) {
    GOC3_TRY(take(kNumbers[k], v));
    GOC3_TRY(number_list(*v, series[k]));
  }
  std::vector<std::vector<scuc::ScucEnergyCostBlock>> cost;
  GOC3_TRY(take("cost", v));
  GOC3_TRY(cost_periods(*v, cost));
  for (std::size_t k = 4; k < 14; ++k) {
    GOC3_TRY(take(kNumbers[k], v));
    GOC3_TRY(number_list(*v, series[k]));
  }
  // With n = 48 and a list of 47 entries the message ends in "has 47 periods; expected 48".
  auto length = [&](std::string_view key, std::size_t len) -> Check {
    if (len == n) return std::nullopt;
    return prefix + " " + bq(key) + " has " + std::to_string(len) + " periods; expected " +
           std::to_string(n);
  };
  // These checks must stay ahead of the `arrays` initialiser. The flag views there are given
  // length `n` whatever the lists hold, so a shorter list would be read past its end.
  GOC3_TRY(length("on_status_lb", on_lb.size()));
  GOC3_TRY(length("on_status_ub", on_ub.size()));
  for (std::size_t k = 0; k < 4; ++k) GOC3_TRY(length(kNumbers[k], series[k].size()));
  GOC3_TRY(length("cost", cost.size()));
  for (std::size_t k = 4; k < 14; ++k) GOC3_TRY(length(kNumbers[k], series[k].size()));
  // The period builder takes contiguous flags.
  auto flags = [](const std::vector<bool>& b) {
    // std::vector<bool> packs its values into bits and cannot give a pointer to bool, so the flags
    // are copied into a plain array.
    std::unique_ptr<bool[]> out(new bool[b.size()]);
    for (std::size_t i = 0; i < b.size(); ++i) out[i] = b[i];
    return out;
  };
  // These two own the flag arrays that `arrays` points into, so they have to stay in scope until
  // device_periods has returned.
  auto lb = flags(on_lb), ub = flags(on_ub);
  formats::goc3::DevicePeriodArrays arrays{.on_status_lb = {lb.get(), n},
                                           .on_status_ub = {ub.get(), n},
                                           .p_lb = series[0],
                                           .p_ub = series[1],
                                           .q_lb = series[2],
                                           .q_ub = series[3],
                                           .cost = cost,
                                           .p_reg_res_up_cost = series[4],
                                           .p_reg_res_down_cost = series[5],
                                           .p_syn_res_cost = series[6],
                                           .p_nsyn_res_cost = series[7],
                                           .p_ramp_res_up_online_cost = series[8],
                                           .p_ramp_res_down_online_cost = series[9],
                                           .p_ramp_res_up_offline_cost = series[10],
                                           .p_ramp_res_down_offline_cost = series[11],
                                           .q_res_up_cost = series[12],
                                           .q_res_down_cost = series[13]};
  out = formats::goc3::device_periods(0, n, arrays);
  return std::nullopt;
}

// Joins two objects stored under the same uid: the static device record and its time series. The
// device is built in a local and appended as the last step, so a failure part way leaves no
// half-filled device in `devices`.
Check project_device(const DecodedProblem& p, const std::string& uid,
                     std::vector<scuc::ScucDevice>& devices) {
  const Value* o = nullptr;
  const Value* ts = nullptr;
  GOC3_TRY(lookup_uid(p.device, uid, &o));
  GOC3_TRY(lookup_uid(p.device_series, uid, &ts));
  const Value* st = nullptr;
  GOC3_TRY(initial_status_object(*o, st));
  const Value* type = o->get("device_type");
  // Only the exact string "consumer" selects a consumer. Any other value, including an absent or
  // non-string one, takes the generator branch.
  const bool consumer = type != nullptr && type->is_string() && type->as_string() == "consumer";
  OptId id;
  // The id's type follows the same choice: uid `sd_1` becomes a "load" id for a consumer and a
  // "generator" id otherwise.
  GOC3_TRY(component_id(consumer ? "load" : "generator", uid, id));
  auto d = with_id<scuc::ScucDevice>(std::move(*id));
  d.consumer = consumer;
  GOC3_TRY(number_field(*o, "on_cost", d.on_cost));
  GOC3_TRY(number_field(*o, "startup_cost", d.startup_cost));
  constexpr std::string_view kSection = "simple_dispatchable_device";
  const std::string who = std::string(kSection) + " " + bq(uid);
  const Value* v = nullptr;
  std::vector<std::vector<double>> rows;
  GOC3_TRY(required_value(*o, kSection, uid, "startup_states", v));
  GOC3_TRY(number_rows(*v, rows));
  // `rows` and `v` are shared with the energy requirement loop further down. That works because
  // number_rows clears its output on each call.
  for (const auto& r : rows) {
    if (r.size() != 2) return who + " `startup_states` entry does not have two fields";
    d.startup_cost_adjustments.push_back({r[0], r[1]});
  }
  GOC3_TRY(number_field(*o, "shutdown_cost", d.shutdown_cost));
  GOC3_TRY(required_value(*o, kSection, uid, "startups_ub", v));
  if (!v->is_array()) return who + " `startups_ub` is not an array";
  const auto& su = v->as_array();
  for (std::size_t i = 0; i < su.size(); ++i) {
    const std::string at = who + " `startups_ub[" + std::to_string(i) + "]`";
    if (!su[i].is_array()) return at + " is not an array";
    const auto& row = su[i].as_array();
    if (row.size() != 3) {
      return at + " has " + std::to_string(row.size()) + " fields; expected 3";
    }
    // These rows are read by hand instead of through number_rows, which would turn the third field
    // into a double. That field is a count taken with as_u64, so it must be stored as U64; the
    // first two may be any kind of number.
    if (!row[0].is_number() || !row[1].is_number() || row[2].kind() != Kind::U64) {
      return at + " has the wrong JSON type or value";
    }
    d.startup_limits.push_back({row[0].number_f64(), row[1].number_f64(), row[2].as_u64()});
  }
  // Runs the same steps for the upper and then the lower energy limits, with `target` choosing the
  // list to fill. A row such as [0, 24, 100] is stored as its three numbers in document order.
  for (auto [key, target] : {std::pair<std::string_view, std::vector<scuc::ScucEnergyRequirement>*>{
                                 "energy_req_ub", &d.energy_upper_bounds},
                             {"energy_req_lb", &d.energy_lower_bounds}}) {
    GOC3_TRY(required_value(*o, kSection, uid, key, v));
    GOC3_TRY(number_rows(*v, rows));
    for (const auto& r : rows) {
      if (r.size() != 3) return who + " " + bq(key) + " entry does not have three fields";
      target->push_back({r[0], r[1], r[2]});
    }
  }
  GOC3_TRY(number_field(*o, "in_service_time_lb", d.minimum_up_time));
  GOC3_TRY(number_field(*o, "down_time_lb", d.minimum_down_time));
  GOC3_TRY(number_field(*o, "p_ramp_up_ub", d.ramp_limits.up));
  GOC3_TRY(number_field(*o, "p_ramp_down_ub", d.ramp_limits.down));
  GOC3_TRY(number_field(*o, "p_startup_ramp_ub", d.ramp_limits.startup));
  GOC3_TRY(number_field(*o, "p_shutdown_ramp_ub", d.ramp_limits.shutdown));
  auto& rl = d.reserve_limits;
  GOC3_TRY(number_field(*o, "p_reg_res_up_ub", rl.regulation_up));
  GOC3_TRY(number_field(*o, "p_reg_res_down_ub", rl.regulation_down));
  GOC3_TRY(number_field(*o, "p_syn_res_ub", rl.synchronized));
  GOC3_TRY(number_field(*o, "p_nsyn_res_ub", rl.nonsynchronized));
  GOC3_TRY(number_field(*o, "p_ramp_res_up_online_ub", rl.ramping_up_online));
  GOC3_TRY(number_field(*o, "p_ramp_res_down_online_ub", rl.ramping_down_online));
  GOC3_TRY(number_field(*o, "p_ramp_res_up_offline_ub", rl.ramping_up_offline));
  GOC3_TRY(number_field(*o, "p_ramp_res_down_offline_ub", rl.ramping_down_offline));
  // The on status and both accumulated times come from the nested `initial_status` object `st`,
  // not from the device object `o`.
  const Value* on = st->get("on_status");
  if (on == nullptr || !decode::is_flag(*on))
    return std::string("missing binary integer field `on_status`");
  d.initial_on_status = on->as_u64() == 1;
  GOC3_TRY(number_field(*st, "accu_up_time", d.initial_commitment.accumulated_up_time));
  GOC3_TRY(number_field(*st, "accu_down_time", d.initial_commitment.accumulated_down_time));
  bool linear = false, bounded = false;
  GOC3_TRY(flag_field(*o, uid, "q_linear_cap", linear));
  GOC3_TRY(flag_field(*o, uid, "q_bound_cap", bounded));
  // The two flags choose one of three forms: 1 and 0 give linear, 0 and 1 give bounded, 0 and 0
  // give none, and 1 and 1 is refused. The coefficients are read only inside the chosen branch, so
  // a device without a form need not state them.
  if (linear && bounded) return who + " selects two reactive capability forms";
  if (linear) {
    scuc::ReactiveCapabilityLinear c;
    GOC3_TRY(number_field(*o, "q_0", c.reactive_power_at_zero_active_power));
    GOC3_TRY(number_field(*o, "beta", c.slope));
    d.reactive_capability = c;
  } else if (bounded) {
    scuc::ReactiveCapabilityBounded c;
    GOC3_TRY(number_field(*o, "q_0_lb", c.reactive_power_at_zero_active_power_min));
    GOC3_TRY(number_field(*o, "q_0_ub", c.reactive_power_at_zero_active_power_max));
    GOC3_TRY(number_field(*o, "beta_lb", c.slope_min));
    GOC3_TRY(number_field(*o, "beta_ub", c.slope_max));
    d.reactive_capability = c;
  } else {
    d.reactive_capability = scuc::ReactiveCapabilityNone{};
  }
  // The number of interval durations sets the length every series of this device must have, so
  // `p.interval_durations` has to be filled before projection starts.
  GOC3_TRY(project_device_periods(*ts, uid, p.interval_durations.size(), d.periods));
  devices.push_back(std::move(d));
  return std::nullopt;
}

// The document lists zones on each bus, while a zone record needs its buses, so this turns the
// relation round by scanning all buses for `zone`. If buses b1 and b3 name zone z, the result is
// b1, b3, in the order of the bus index. A bus without such a list is skipped and belongs to no
// zone of that kind.
Check zone_buses(const DecodedProblem& p, std::string_view zone, std::string_view key,
                 std::vector<ComponentId>& out) {
  for (const std::string& bus : p.bus.uids) {
    const Value* o = nullptr;
    GOC3_TRY(lookup_uid(p.bus, bus, &o));
    const Value* list = o->get(key);
    if (list == nullptr || !list->is_array()) continue;
    for (const Value& e : list->as_array()) {
      if (e.is_string() && e.as_string() == zone) {
        OptId id;
        GOC3_TRY(component_id("bus", bus, id));
        out.push_back(std::move(*id));
        // Stops at the first match, so a bus that names the same zone twice is still added once.
        break;
      }
    }
  }
  return std::nullopt;
}

// Adds "time series" to the message so that a key missing here can be told from one missing in the
// zone's static object.
Check series_list(const Value& ts, std::string_view section, std::string_view uid,
                  std::string_view key, std::vector<double>& out) {
  const Value* v = ts.get(key);
  if (v == nullptr) return std::string(section) + " time series " + bq(uid) + " missing " + bq(key);
  return number_list(*v, out);
}

// A contingency gives bare uids without saying what kind of component each one is. The kind is
// found by looking the uid up in the section indexes, and the record is appended only once all its
// components are resolved. An empty `components` array gives a contingency with no components.
Check project_contingency(const DecodedProblem& p, const Value& item,
                          std::vector<scuc::ScucContingency>& out) {
  std::vector<ComponentId> components;
  if (!item.is_object()) return std::string("reliability.contingency item is not an object");
  const Value* uid = item.get("uid");
  if (uid == nullptr || !uid->is_string()) return std::string("missing string field `uid`");
  const std::string& u = uid->as_string();
  const Value* comps = item.get("components");
  if (comps == nullptr) return "contingency " + bq(u) + " missing `components`";
  if (!comps->is_array()) return "contingency " + bq(u) + " `components` is not an array";
  for (const Value& e : comps->as_array()) {
    if (!e.is_string())
      return "contingency " + bq(u) + " contains a component identity that is not a string";
    std::string_view type;
    // The first index holding the uid decides: AC lines, then transformers, then DC lines. A uid
    // present in two sections would take the earlier type, so this order matters unless uids are
    // unique across sections.
    if (p.ac_line.items.contains(e.as_string())) {
      type = "branch";
    } else if (p.transformer.items.contains(e.as_string())) {
      type = "transformer";
    } else if (p.dc_line.items.contains(e.as_string())) {
      type = "hvdc";
    } else {
      return "contingency " + bq(u) + " names unknown branch " + bq(e.as_string());
    }
    OptId cid;
    GOC3_TRY(component_id(type, e.as_string(), cid));
    components.push_back(std::move(*cid));
  }
  OptId id;
  GOC3_TRY(component_id("contingency", u, id));
  out.push_back({std::move(*id), std::move(components)});
  return std::nullopt;
}

}  // namespace

// Appends in index order and stops at the first device that fails. Devices finished before that
// remain in `out`.
Check project_devices(const DecodedProblem& p, std::vector<scuc::ScucDevice>& out) {
  out.reserve(p.device.uids.size());
  for (const std::string& uid : p.device.uids) {
    GOC3_TRY(project_device(p, uid, out));
  }
  return std::nullopt;
}

// Fills the sections one after another, so for a document with several problems this order decides
// which message is returned. After a message `in` is only partly filled and should not be used.
Check project_inputs(const DecodedProblem& p, scuc::ScucInputs& in) {
  in.interval_durations = p.interval_durations;
  GOC3_TRY(project_devices(p, in.devices));
  for (const std::string& uid : p.shunt.uids) {
    const Value* o = nullptr;
    GOC3_TRY(lookup_uid(p.shunt, uid, &o));
    OptId id;
    GOC3_TRY(component_id("shunt", uid, id));
    // The record joins the list first and is then filled through the reference. This holds because
    // nothing else is appended to `shunts` until the next turn of the loop; another append could
    // move the elements and leave `s` dangling.
    scuc::ScucShunt& s = in.shunts.emplace_back(with_id<scuc::ScucShunt>(std::move(*id)));
    GOC3_TRY(number_field(*o, "gs", s.conductance_per_step));
    GOC3_TRY(number_field(*o, "bs", s.susceptance_per_step));
    GOC3_TRY(integer_field(*o, "step_lb", s.step_min));
    GOC3_TRY(integer_field(*o, "step_ub", s.step_max));
    const Value* st = nullptr;
    GOC3_TRY(initial_status_object(*o, st));
    GOC3_TRY(integer_field(*st, "step", s.initial_step));
  }
  // AC lines and transformers go into one switching cost list, lines first. The id type, "branch"
  // or "transformer", is what tells the entries apart.
  for (auto [index, type] : {std::pair<const Goc3UidIndex*, std::string_view>{&p.ac_line, "branch"},
                             {&p.transformer, "transformer"}}) {
    for (const std::string& uid : index->uids) {
      const Value* o = nullptr;
      GOC3_TRY(lookup_uid(*index, uid, &o));
      OptId id;
      GOC3_TRY(component_id(type, uid, id));
      scuc::ScucBranchSwitchingCost& c = in.branch_switching_costs.emplace_back(
          with_id<scuc::ScucBranchSwitchingCost>(std::move(*id)));
      GOC3_TRY(number_field(*o, "connection_cost", c.connection_cost));
      GOC3_TRY(number_field(*o, "disconnection_cost", c.disconnection_cost));
    }
  }
  // A second pass over the transformers, as the tap and phase limits go into a list of their own.
  // The id is built from the same type and uid as in the switching cost entry, which links the
  // two.
  for (const std::string& uid : p.transformer.uids) {
    const Value* o = nullptr;
    GOC3_TRY(lookup_uid(p.transformer, uid, &o));
    OptId id;
    GOC3_TRY(component_id("transformer", uid, id));
    scuc::ScucTransformerControl& c =
        in.transformer_controls.emplace_back(with_id<scuc::ScucTransformerControl>(std::move(*id)));
    GOC3_TRY(number_field(*o, "tm_lb", c.tap_ratio_min));
    GOC3_TRY(number_field(*o, "tm_ub", c.tap_ratio_max));
    GOC3_TRY(number_field(*o, "ta_lb", c.phase_shift_min));
    GOC3_TRY(number_field(*o, "ta_ub", c.phase_shift_max));
  }
  for (const std::string& uid : p.active_zone.uids) {
    const Value* o = nullptr;
    const Value* ts = nullptr;
    GOC3_TRY(lookup_uid(p.active_zone, uid, &o));
    // A zone needs an entry in both indexes. The static object gives the requirement fractions and
    // violation costs, and the series object gives the ramping requirements as lists.
    GOC3_TRY(lookup_uid(p.active_zone_series, uid, &ts));
    OptId id;
    GOC3_TRY(component_id("active_reserve_zone", uid, id));
    scuc::ScucActiveReserveZone& z =
        in.active_reserve_zones.emplace_back(with_id<scuc::ScucActiveReserveZone>(std::move(*id)));
    GOC3_TRY(zone_buses(p, uid, "active_reserve_uids", z.buses));
    GOC3_TRY(number_field(*o, "REG_UP", z.regulation_up_requirement_fraction));
    GOC3_TRY(number_field(*o, "REG_DOWN", z.regulation_down_requirement_fraction));
    GOC3_TRY(number_field(*o, "SYN", z.synchronized_requirement_fraction));
    GOC3_TRY(number_field(*o, "NSYN", z.nonsynchronized_requirement_fraction));
    GOC3_TRY(series_list(*ts, "active_zonal_reserve", uid, "RAMPING_RESERVE_UP",
                         z.ramping_up_requirement));
    GOC3_TRY(series_list(*ts, "active_zonal_reserve", uid, "RAMPING_RESERVE_DOWN",
                         z.ramping_down_requirement));
    GOC3_TRY(number_field(*o, "REG_UP_vio_cost", z.regulation_up_violation_cost));
    GOC3_TRY(number_field(*o, "REG_DOWN_vio_cost", z.regulation_down_violation_cost));
    GOC3_TRY(number_field(*o, "SYN_vio_cost", z.synchronized_violation_cost));
    GOC3_TRY(number_field(*o, "NSYN_vio_cost", z.nonsynchronized_violation_cost));
    GOC3_TRY(number_field(*o, "RAMPING_RESERVE_UP_vio_cost", z.ramping_up_violation_cost));
    GOC3_TRY(number_field(*o, "RAMPING_RESERVE_DOWN_vio_cost", z.ramping_down_violation_cost));
  }
  // Follows the same steps as the active zones, except that there are no fractions: both
  // requirements are lists from the series object.
  for (const std::string& uid : p.reactive_zone.uids) {
    const Value* o = nullptr;
    const Value* ts = nullptr;
    GOC3_TRY(lookup_uid(p.reactive_zone, uid, &o));
    GOC3_TRY(lookup_uid(p.reactive_zone_series, uid, &ts));
    OptId id;
    GOC3_TRY(component_id("reactive_reserve_zone", uid, id));
    scuc::ScucReactiveReserveZone& z = in.reactive_reserve_zones.emplace_back(
        with_id<scuc::ScucReactiveReserveZone>(std::move(*id)));
    GOC3_TRY(zone_buses(p, uid, "reactive_reserve_uids", z.buses));
    GOC3_TRY(
        series_list(*ts, "reactive_zonal_reserve", uid, "REACT_UP", z.reactive_up_requirement));
    GOC3_TRY(
        series_list(*ts, "reactive_zonal_reserve", uid, "REACT_DOWN", z.reactive_down_requirement));
    GOC3_TRY(number_field(*o, "REACT_UP_vio_cost", z.reactive_up_violation_cost));
    GOC3_TRY(number_field(*o, "REACT_DOWN_vio_cost", z.reactive_down_violation_cost));
  }
  // The pointer is null by default, and null simply yields no contingencies.
  if (p.contingencies != nullptr && p.contingencies->is_array()) {
    for (const Value& item : p.contingencies->as_array()) {
      GOC3_TRY(project_contingency(p, item, in.contingencies));
    }
  }
  auto& vc = in.violation_costs;
  // Unlike the contingencies, `violation_cost` is dereferenced directly, so it must have been set
  // before this function is called.
  GOC3_TRY(number_field(*p.violation_cost, "p_bus_vio_cost", vc.active_power_balance));
  GOC3_TRY(number_field(*p.violation_cost, "q_bus_vio_cost", vc.reactive_power_balance));
  GOC3_TRY(number_field(*p.violation_cost, "s_vio_cost", vc.branch_thermal_limit));
  GOC3_TRY(number_field(*p.violation_cost, "e_vio_cost", vc.energy_requirement));
  return std::nullopt;
}

}  // namespace kelvane::prob::goc3::projection
