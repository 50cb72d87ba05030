// Stored AC unit-commitment instances and solutions: both round-trip on the
// two roads with the same bytes again, are written by their rules (every
// input key, the DC line tables and the objective only when present), and
// malformed records are refused with the readers' texts on each road.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "kelvane/stored/document.hpp"
#include "stored_doc_helpers.hpp"

namespace kelvane::stored {
namespace scuc_store_test {

using namespace stored_doc_test;

namespace json = core::json;
namespace inst = prob::instance;
namespace sol = prob::solution;
namespace sc = prob::scuc;
using tx::network::ComponentId;

// Builds one small commitment case over two intervals and checks the text it is stored as. Data
// flows from scuc_network and uc_inputs through uc_instance into uc_solution; encoded then turns a
// value into a document and decode_module brings it back. The fixtures are built afresh on each
// call, so a test can change its copy freely. The refusal test cuts a good document into compact
// pieces, swaps one and feeds the result in with the tag before the data and again after it.
// Several expectations quote fixture values, so the two must change together.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The result of the check is dereferenced without a test, so callers must pass a type and local
// name that it accepts.
ComponentId cid(const char* type, const char* local) { return *ComponentId::checked(type, local); }

// Buses b1, b2; load L1; generator G1; shunt S1; line A; transformer T1;
// HVDC link H1.
tx::network::BalancedNetwork scuc_network() {
  tx::network::BalancedNetwork net("uc", 100.0);
  auto& body = net.make_mut();
  for (const char* uid : {"b1", "b2"}) {
    tx::network::Bus b;
    // The size is read before the push, so b1 becomes bus 1 and b2 bus 2. The numbers used below
    // for the load, generator, shunt, branches and HVDC link rely on this order.
    b.id = body.buses->size() + 1;
    b.uid = uid;
    body.buses.mut().push_back(b);
  }
  tx::network::Load l;
  l.uid = "L1";
  l.bus = 2;
  body.loads.mut().push_back(l);
  tx::network::Generator g;
  g.uid = "G1";
  g.bus = 1;
  body.generators.mut().push_back(g);
  tx::network::Shunt s;
  s.uid = "S1";
  s.bus = 2;
  body.shunts.mut().push_back(s);
  // Both go in as Branch records that differ just in uid, yet uc_inputs refers to A as a branch
  // and to T1 as a transformer, and uc_solution gives them separate columns.
  for (const char* uid : {"A", "T1"}) {
    tx::network::Branch br;
    br.uid = uid;
    br.from = 1;
    br.to = 2;
    br.x = 0.1;
    body.branches.mut().push_back(br);
  }
  tx::network::Hvdc h;
  h.uid = "H1";
  h.from = 1;
  h.to = 2;
  body.hvdc.mut().push_back(h);
  return net;
}

sc::ScucDevice uc_device(ComponentId who, bool consumer) {
  sc::ScucDevice d{.id = std::move(who), .consumer = consumer};
  d.on_cost = 5.0;
  d.startup_cost = 100.0;
  // The period count has to stay in step with the two interval durations in uc_inputs.
  d.periods.resize(2);
  // The second block's infinite size and the NaN in the next period put non-finite numbers inside
  // nested records, where the round trip must carry them as strings.
  d.periods[0].energy_cost_blocks = {{12.5, 100.0}, {20.0, kInf}};
  d.periods[1].reserve_costs.reactive_down = kNaN;
  d.periods[1].active_power_max = 3.0;
  return d;
}

// Two intervals; the generator's reactive capability holds non-finite
// values, the load's is bounded.
sc::ScucInputs uc_inputs() {
  sc::ScucInputs in;
  // These two entries set the horizon. The device periods, the two-entry reserve requirement lists
  // and the rows in uc_solution are sized to match, so a third interval would have to be added in
  // all of those places.
  in.interval_durations = {1.0, 0.5};
  auto gen = uc_device(cid("generator", "G1"), false);
  gen.startup_cost_adjustments = {{-10.0, kInf}};
  // The startup counts take both ends of the unsigned 64-bit range. UINT64_MAX has to come out as
  // 18446744073709551615, a value that a signed integer or a double could not hold exactly.
  gen.startup_limits = {{0.0, 24.0, UINT64_MAX}, {0.0, 1.0, 0}};
  gen.energy_upper_bounds = {{0.0, 1.5, 80.0}};
  gen.ramp_limits = {1.0, 2.0, 3.0, 4.0};
  gen.reserve_limits.ramping_down_offline = kInf;
  gen.initial_on_status = true;
  gen.initial_commitment = {8.0, 0.0};
  // BothRoadsRefuseMalformedRecords searches for the exact compact text of this NaN and -Infinity
  // pair in order to replace it, and WritingRules expects it too. Changing either value means
  // changing those strings.
  gen.reactive_capability = sc::ReactiveCapabilityLinear{kNaN, -kInf};
  auto load = uc_device(cid("load", "L1"), true);
  load.energy_lower_bounds = {{0.5, 1.5, 2.0}};
  load.reactive_capability = sc::ReactiveCapabilityBounded{-1.0, 1.0, -0.5, kInf};
  // The generator must stay first. WritingRules edits devices[0] as the generator, and the member
  // helper of the refusal test replaces the first match of a key, which for device keys falls in
  // this entry.
  in.devices = {gen, load};
  in.shunts = {{cid("shunt", "S1"), 0.0, 0.25, -2, 3, 0}};
  in.branch_switching_costs = {{cid("branch", "A"), 1.0, 2.0},
                               {cid("transformer", "T1"), 0.0, -kInf}};
  in.transformer_controls = {{cid("transformer", "T1"), 0.9, kInf, -0.5, 0.5}};
  in.active_reserve_zones = {{cid("active_reserve_zone", "z1"),
                              {cid("bus", "b1"), cid("bus", "b2")},
                              0.1, 0.1, 0.0, 0.0, {1.0, 2.0}, {0.0, kNaN},
                              1e3, 1e3, 1e3, 1e3, 1e3, 1e3}};
  in.reactive_reserve_zones = {{cid("reactive_reserve_zone", "q1"),
                                {cid("bus", "b2")},
                                {1.0, 1.0},
                                {0.0, 0.0},
                                kInf,
                                5.0}};
  in.contingencies = {{cid("contingency", "c1"), {cid("branch", "A")}}};
  in.violation_costs = {1e6, 1e6, 1e5, 1e4};
  return in;
}

// The instance is handed out as a shared pointer to const, the form that new_ac_scuc_solution
// takes. The inputs come by value and are moved on, so a test can pass an altered set without
// affecting the default one.
std::shared_ptr<const inst::AcScucInstance> uc_instance(sc::ScucInputs in = uc_inputs()) {
  return std::make_shared<const inst::AcScucInstance>(
      ok(inst::new_ac_scuc_instance(scuc_network(), std::move(in))));
}

sol::AcScucSolution uc_solution(bool with_dc, std::optional<double> objective) {
  sc::ScucNetworkOutputs n;
  // Tables are laid out with one row per interval and one column per component: two rows of two
  // for the buses, two rows of one for the single shunt, line and transformer.
  n.bus_vm = {{1.0, 1.01}, {0.99, 1.0}};
  // Negative zero equals 0.0 under ==, so a reader that dropped its sign would show up just in the
  // byte comparison of the round trip.
  n.bus_va = {{0.0, -0.0}, {0.0, -0.1}};
  // INT64_MAX shows that steps stay integers from end to end. A detour through a double would
  // round 9223372036854775807 up to 9223372036854775808, which the reader refuses as an i64.
  n.shunt_step = {{-2}, {INT64_MAX}};
  n.ac_line_on_status = {{1}, {0}};
  n.transformer_tm = {{1.0}, {1.05}};
  n.transformer_ta = {{0.0}, {0.0}};
  n.transformer_on_status = {{1}, {1}};
  // Just the active power table is filled. The two reactive DC tables stay empty even with with_dc
  // set, which lets WritingRules see that presence is decided for each table by itself.
  if (with_dc) n.dc_line_pdc_fr = {{0.5}, {0.25}};
  sc::ScucDeviceOutputs d;
  d.on_status = {{1, 0}, {0, 1}};
  d.startup_status = {{0, 0}, {0, 1}};
  d.shutdown_status = {{0, 0}, {1, 0}};
  d.p_on = {{10.0, 0.0}, {0.0, 5.0}};
  // These eleven columns and the four set above make up the fifteen that the reader expects of
  // device outputs. Each gets two intervals by two devices of zeros.
  for (auto* rows : {&d.q, &d.p_reg_res_up, &d.p_reg_res_down, &d.p_syn_res, &d.p_nsyn_res,
                     &d.p_ramp_res_up_online, &d.p_ramp_res_up_offline, &d.p_ramp_res_down_online,
                     &d.p_ramp_res_down_offline, &d.q_res_up, &d.q_res_down})
    *rows = {{0.0, 0.0}, {0.0, 0.0}};
  auto s = ok(sol::new_ac_scuc_solution(uc_instance(), sol::Termination::converged, std::move(n),
                                        std::move(d), objective));
  // The residuals and the producer are not arguments of the constructor, so they are set
  // afterwards. Without them the comparisons of these members in the round trip would see just
  // defaults.
  s.residuals.max_active_power_mismatch = 1e-6;
  s.producer = "uc solver";
  return s;
}

// Serialise, restore on both roads (equal values), serialise again.
template <class V>
void expect_uc_round_trip(const V& value, std::string_view tag) {
  // The first encoding is the reference for both passes. Instances hold NaN, which is unequal to
  // itself, so comparing bytes does the work that comparing values could not.
  const std::string doc = encoded(value);
  ASSERT_NE(doc.find("\"type\": \"" + std::string(tag) + "\""), std::string::npos);
  // The second text has its keys sorted, which puts "data" ahead of "type" and makes the reader
  // meet the body before it knows the type.
  for (const std::string& text : {doc, resorted(doc)}) {
    auto back = decode_module(text);
    ASSERT_TRUE(back.ok()) << tag << ": " << back.error().fmt_display();
    const V* restored = back->value.template get_if<V>();
    ASSERT_NE(restored, nullptr) << tag;
    // The branch is discarded at compile time for instances, which lets one template serve both
    // types although these members are read for solutions alone.
    if constexpr (std::is_same_v<V, sol::AcScucSolution>) {
      EXPECT_EQ(restored->termination, value.termination);
      EXPECT_EQ(restored->producer, value.producer);
      EXPECT_EQ(restored->residuals, value.residuals);
      EXPECT_EQ(restored->objective, value.objective);
    }
    // The comparison is with doc and not with text, so a value read from the sorted copy must also
    // return to the writer's own key order.
    EXPECT_EQ(encoded(back->value), doc) << tag;
  }
}

TEST(StoredScuc, InstanceAndSolutionRoundTripOnBothRoads) {
  auto instance = uc_instance();
  expect_uc_round_trip(*instance, "kelvane.AcScucInstance");
  expect_uc_round_trip(uc_solution(true, 125.5), "kelvane.AcScucSolution");
  expect_uc_round_trip(uc_solution(false, std::nullopt), "kelvane.AcScucSolution");
  // An empty instance writes every list as "[]" and every price.
  sc::ScucInputs bare;
  bare.interval_durations = {1.0};
  expect_uc_round_trip(*uc_instance(bare), "kelvane.AcScucInstance");
}

TEST(StoredScuc, MissingNetworkIdentitiesAreFilledInTheRecordOnly) {
  // A second generator, no device's, without an identity.
  auto net = scuc_network();
  // The uid is left unset on purpose, and no device in uc_inputs refers to this generator, so the
  // instance can be built without it.
  tx::network::Generator g;
  g.bus = 2;
  net.make_mut().generators.mut().push_back(g);
  auto instance = ok(inst::new_ac_scuc_instance(net, uc_inputs()));
  const std::string doc = encoded(instance);
  auto stored = json::parse_document(doc);
  ASSERT_TRUE(stored.ok());
  const auto& gens =
      stored->get("value")->get("data")->get("network")->get("generators")->as_array();
  // Stops the test before gens[1] is read if the second generator was not written.
  ASSERT_EQ(gens.size(), 2u);
  EXPECT_TRUE(gens[1].get("uid")->is_string());
  // The identity appears in the stored text while the instance still has none, so encoding fills
  // it in without altering the value it was given.
  EXPECT_FALSE(instance.network->generators->at(1).uid);
  auto back = decode_module(doc);
  ASSERT_TRUE(back.ok()) << back.error().fmt_display();
  // On the second pass the identity is already in the text. It has to be kept as read, since a
  // newly made one that differed would change the bytes.
  EXPECT_EQ(encoded(back->value), doc);
}

TEST(StoredScuc, WritingRules) {
  const std::string inst_doc = encoded(*uc_instance());
  // Non-finite inputs are written as strings and read back (above).
  for (const char* piece :
       {R"("kind": "linear",)", R"("reactive_power_at_zero_active_power": "NaN",)",
        R"("slope": "-Infinity")", R"("slope_max": "Infinity")", R"("maximum_startups": 18446744073709551615)",
        R"("maximum_startups": 0)", R"("step_min": -2,)", R"("kind": "consumer",)",
        R"("initial_on_status": true,)", R"("interval_durations": [
          1.0,
          0.5
        ],)"})
    EXPECT_NE(inst_doc.find(piece), std::string::npos) << piece;
  sc::ScucInputs bare;
  bare.interval_durations = {1.0};
  // With nothing but a horizon set, the body is short enough to compare whole. This proves that
  // empty lists and zero prices are written out and that no other key slips in.
  const std::string bare_body = body_of(encoded(*uc_instance(bare)), "inputs");
  EXPECT_EQ(bare_body,
            R"({"active_reserve_zones":[],"branch_switching_costs":[],"contingencies":[],)"
            R"("devices":[],"interval_durations":[1.0],"reactive_reserve_zones":[],"shunts":[],)"
            R"("transformer_controls":[],"violation_costs":{"active_power_balance":0.0,)"
            R"("branch_thermal_limit":0.0,"energy_requirement":0.0,"reactive_power_balance":0.0}})");
  auto none = uc_inputs();
  none.devices[0].reactive_capability = sc::ReactiveCapabilityNone{};
  // The closing brace straight after the tag shows that this variant writes no members of its own.
  EXPECT_NE(encoded(*uc_instance(none)).find(R"("reactive_capability": {
              "kind": "none"
            },)"),
            std::string::npos);

  const std::string with = encoded(uc_solution(true, 125.5));
  const std::string without = encoded(uc_solution(false, std::nullopt));
  EXPECT_NE(with.find(R"("dc_line_pdc_fr": [)"), std::string::npos);
  EXPECT_EQ(with.find("dc_line_qdc_fr"), std::string::npos);
  EXPECT_NE(with.find(R"("objective": 125.5)"), std::string::npos);
  EXPECT_EQ(without.find("dc_line_pdc_fr"), std::string::npos);
  EXPECT_EQ(without.find("\"objective\""), std::string::npos);
  EXPECT_NE(with.find(R"("shunt_step": [
          [
            -2
          ],
          [
            9223372036854775807
          ]
        ],)"),
            std::string::npos);
  // The fixture sets this status as the integer 1, but it is stored as true. The refusal cases
  // below hold the reader to the same rule: 1 and 0 are not taken for booleans.
  EXPECT_NE(with.find(R"("ac_line_on_status": [
          [
            true
          ],)"),
            std::string::npos);
  // Column order of the device outputs.
  auto at = [&](const char* key) { return with.find(std::string("\"") + key + "\": ["); };
  // The four checks form a chain of first positions, from p_ramp_res_up_online through to
  // q_res_up, so two swapped neighbours fail one of them.
  EXPECT_LT(at("p_ramp_res_up_online"), at("p_ramp_res_up_offline"));
  EXPECT_LT(at("p_ramp_res_up_offline"), at("p_ramp_res_down_online"));
  EXPECT_LT(at("p_ramp_res_down_online"), at("p_ramp_res_down_offline"));
  EXPECT_LT(at("p_ramp_res_down_offline"), at("q_res_up"));
  // The tag first, then the variant's members in order.
  EXPECT_NE(body_of(with).find(R"("reactive_capability":{"kind":"linear",)"
                               R"("reactive_power_at_zero_active_power":"NaN","slope":"-Infinity"})"),
            std::string::npos);
}

TEST(StoredScuc, BothRoadsRefuseMalformedRecords) {
  const std::string inst_doc = encoded(*uc_instance());
  // The pieces are in compact form with sorted keys, and the helpers below search them with no
  // spaces around the colons.
  const std::string net = body_of(inst_doc, "network");
  const std::string inputs = body_of(inst_doc, "inputs");
  const std::string instance = body_of(inst_doc);
  auto cap = [&](std::string value) {
    // The generator's reactive capability replaced.
    std::string in = inputs;
    const std::string old =
        R"("reactive_capability":{"kind":"linear","reactive_power_at_zero_active_power":"NaN","slope":"-Infinity"})";
    auto at = in.find(old);
    EXPECT_NE(at, std::string::npos);
    // If the old text were not found, replace would throw std::out_of_range for the npos position,
    // so a case cannot run on an unchanged record.
    in.replace(at, old.size(), "\"reactive_capability\":" + value);
    return "{\"network\":" + net + ",\"inputs\":" + in + "}";
  };
  auto member = [&](std::string key, std::string value, std::size_t nth = 0) {
    // The nth occurrence of "key": <value> in the inputs replaced.
    std::string in = inputs;
    std::size_t at = 0;
    // The first search starts at 0 and later ones just past the previous hit. With sorted keys the
    // first "kind" is that of the generator device itself, as it comes before the one in its
    // reactive_capability.
    for (std::size_t i = 0; i <= nth; ++i) at = in.find("\"" + key + "\":", i ? at + 1 : 0);
    EXPECT_NE(at, std::string::npos) << key;
    // The 3 covers the two quotes and the colon: for "kind" the value starts 4 + 3 = 7 characters
    // after the opening quote.
    std::size_t start = at + key.size() + 3, depth = 0, end = start;
    for (; end < in.size(); ++end) {
      char c = in[end];
      if (c == '[' || c == '{') ++depth;
      if (c == ']' || c == '}') {
        // A closing bracket at depth 0 belongs to the enclosing record, so the member was its
        // last. That is how violation_costs ends, being the last key of the inputs. Brackets
        // within strings are counted as well, so the values passed over must not hold unbalanced
        // ones.
        if (depth == 0) break;
        --depth;
      }
      if (c == ',' && depth == 0) break;
    }
    in.replace(start, end - start, value);
    return "{\"network\":" + net + ",\"inputs\":" + in + "}";
  };
  const std::string outputs_net =
      R"({"bus_vm":[[1,1],[1,1]],"bus_va":[[0,0],[0,0]],"shunt_step":[[0],[0]],)"
      R"("ac_line_on_status":[[true],[true]],"transformer_tm":[[1],[1]],"transformer_ta":[[0],[0]],)"
      R"("transformer_on_status":[[true],[true]]})";
  // One empty column to start with and fourteen more from the loop give fifteen. A column without
  // rows is accepted, so cases about other parts need no device data.
  std::string rows15 = "[]";
  for (int i = 1; i < 15; ++i) rows15 += ",[]";
  // The text in extra goes in just before the closing brace, so it has to bring its own leading
  // comma. An empty device_outputs stands for the fifteen empty columns.
  auto solution = [&](std::string network_outputs, std::string device_outputs = "",
                      std::string extra = "") {
    if (device_outputs.empty()) device_outputs = "[" + rows15 + "]";
    return "{\"instance\":" + instance +
           R"(,"termination":{"kind":"converged"},"residuals":{},"network_outputs":)" +
           network_outputs + ",\"device_outputs\":" + device_outputs + extra + "}";
  };
  auto net_rows = [&](std::string key, std::string value) {
    std::string o = outputs_net;
    auto at = o.find("\"" + key + "\":");
    // A table ends in "]]" followed by a comma, or by a brace when it is the last one. The length
    // end + 2 - at takes in both brackets and leaves that comma or brace in place.
    auto end = o.find("]],", at);
    if (end == std::string::npos) end = o.find("]]}", at);
    o.replace(at, end + 2 - at, "\"" + key + "\":" + value);
    return solution(o);
  };
  // An expected text of "ok" means that the document is accepted, as failure returns that word on
  // success. Texts are given without their position, which failure cuts off.
  struct Case {
    const char* type;
    std::string data;
    std::string text;      // tag-first road
    std::string captured;  // data-first road ("" when the same)
  };
  const std::string inv = "READ.MODULE.INVALID: ";
  const char* I = "kelvane.AcScucInstance";
  const char* S = "kelvane.AcScucSolution";
  // Where a row has two texts, the order of tag and data changes the outcome. A kind of
  // {"producer":{}} is refused with the tag first but accepted with the data first, and ten
  // reserve limits give "trailing characters" on one road and a length error on the other. Shape
  // findings come under the same prefix as syntax ones: in bus_vm [[1.02,"NaN"],[]] row 1 has 0
  // values for 2 buses. Network outputs given as a list need the first seven tables, so six are
  // refused, while seven or eight pass.
  const std::vector<Case> cases = {
      // The body refuses unknown keys; the input records skip them.
      {I, instance.substr(0, instance.size() - 1) + R"(,"comment":1})",
       inv + "unknown field `comment`, expected `network` or `inputs`", ""},
      {I, member("violation_costs", R"({"active_power_balance":1,"reactive_power_balance":2,)"
                                    R"("branch_thermal_limit":3,"energy_requirement":4,"x":[{}]})"),
       "ok", ""},
      {I, "{\"network\":" + net + R"(,"inputs":{"Shunts":[]}})",
       inv + "missing field `interval_durations`", ""},
      {I, member("violation_costs", "null"),
       inv + "invalid type: null, expected struct ScucViolationCosts", ""},
      {I, member("violation_costs", "[1,2,3]"),
       inv + "invalid length 3, expected struct ScucViolationCosts with 4 elements", ""},
      {I, member("shunts", "null"), inv + "invalid type: null, expected a sequence", ""},
      {I, member("interval_durations", R"([1.0,"Infinity","NaN"])"),
       inv + "BUILD.INSTANCE.SHAPE_MISMATCH: the AC SCUC horizon must contain positive finite "
             "interval durations",
       ""},
      {I, member("interval_durations", "[1.0,null]"),
       inv + "a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", "
             "or \"NaN\"",
       ""},
      // Integers and booleans.
      {I, member("step_min", "2.0"), inv + "invalid type: floating point `2.0`, expected i64", ""},
      {I, member("step_min", "9223372036854775808"),
       inv + "invalid value: integer `9223372036854775808`, expected i64", ""},
      {I, member("maximum_startups", "2.0"),
       inv + "invalid type: floating point `2.0`, expected u64", ""},
      {I, member("maximum_startups", "-1"), inv + "invalid value: integer `-1`, expected u64",
       ""},
      {I, member("on_status_min", "1"), inv + "invalid type: integer `1`, expected a boolean",
       ""},
      {I, member("initial_on_status", "0"), inv + "invalid type: integer `0`, expected a boolean",
       ""},
      // The device kind.
      {I, member("kind", R"({"producer":null})"), "ok", ""},
      {I, member("kind", R"("generator")"),
       inv + "unknown variant `generator`, expected `producer` or `consumer`", ""},
      {I, member("kind", R"({"generator":1})"),
       inv + "unknown variant `generator`, expected `producer` or `consumer`", ""},
      {I, member("kind", R"({"producer":{}})"), inv + "invalid type: map, expected unit", "ok"},
      {I, member("kind", R"({"producer":0})"), inv + "invalid type: integer `0`, expected unit",
       ""},
      {I, member("kind", "0"), inv + "expected value",
       inv + "invalid type: integer `0`, expected string or map"},
      {I, member("kind", "{}"), inv + "expected value",
       inv + "invalid value: map, expected map with a single key"},
      {I, member("kind", "null"), inv + "expected value",
       inv + "invalid type: null, expected string or map"},
      // The reactive capability.
      {I, cap(R"({"kind":"none","slope":1.0})"), "ok", ""},
      {I, cap(R"(["none",1.0])"), inv + "invalid length 1, expected 0 elements in sequence", ""},
      {I, cap(R"({"slope":"Infinity","kind":"linear","reactive_power_at_zero_active_power":"NaN"})"),
       "ok", ""},
      {I, cap(R"({"kind":"linear","slope":0.5})"),
       inv + "missing field `reactive_power_at_zero_active_power`", ""},
      {I, cap(R"(["bounded",-1.0,1.0,-0.5,0.5])"), "ok", ""},
      {I, cap(R"(["bounded",-1.0,1.0,-0.5])"),
       inv + "invalid length 3, expected struct variant ScucReactiveCapability::Bounded with 4 "
             "elements",
       ""},
      {I, cap(R"(["bounded",-1.0,1.0,-0.5,0.5,1])"),
       inv + "invalid length 5, expected 4 elements in sequence", ""},
      {I, cap(R"({"kind":"Linear"})"),
       inv + "unknown variant `Linear`, expected one of `none`, `linear`, `bounded`", ""},
      {I, cap(R"({"kind":1,"reactive_power_at_zero_active_power":0,"slope":1})"),
       inv + "invalid type: integer `1`, expected variant identifier", "ok"},
      {I, cap(R"({"kind":3})"), inv + "invalid type: integer `3`, expected variant identifier",
       inv + "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {I, cap("[]"), inv + "missing field `kind`", ""},
      {I, cap(R"({"kind":"none","kind":"none"})"), inv + "duplicate field `kind`", ""},
      {I, cap(R"({"kind":"linear","slope":null,"reactive_power_at_zero_active_power":0})"),
       inv + "a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", "
             "or \"NaN\"",
       ""},
      {I, cap("null"),
       inv + "invalid type: null, expected internally tagged enum ScucReactiveCapability", ""},
      // Records.
      {I, member("on_cost", "null"),
       inv + "a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", "
             "or \"NaN\"",
       ""},
      {I, member("on_cost", R"("inf")"),
       inv + "invalid value: string \"inf\", expected a number or one of \"Infinity\", "
             "\"-Infinity\", \"NaN\"",
       ""},
      {I, member("initial_commitment", "[8.0]"),
       inv + "invalid length 1, expected struct ScucInitialCommitment with 2 elements", ""},
      {I, member("energy_cost_blocks", "[[20]]"),
       inv + "invalid length 1, expected struct ScucEnergyCostBlock with 2 elements", ""},
      {I, member("reserve_limits", "[1,2,3,4,5,6,7,8,9,10]"), inv + "trailing characters",
       inv + "invalid length 10, expected 8 elements in sequence"},
      {I, member("contingencies", R"([[{"component_type":"contingency","local_id":"c1"}]])"),
       inv + "invalid length 1, expected struct ScucContingency with 2 elements", ""},
      {I, member("devices", "[{}]"), inv + "missing field `id`", ""},
      // Solutions.
      {S, solution(outputs_net), "ok", ""},
      {S, solution(outputs_net, "", R"(,"objective":"Infinity","producer":null)"), "ok", ""},
      {S, solution(outputs_net, "", R"(,"objective":null,"objective":1)"),
       inv + "duplicate field `objective`", ""},
      {S, solution(outputs_net, "", R"(,"solver":1)"),
       inv + "unknown field `solver`, expected one of `instance`, `termination`, `residuals`, "
             "`producer`, `network_outputs`, `device_outputs`, `objective`",
       ""},
      {S, "[" + instance + R"(,{"kind":"converged"},{},null,)" + outputs_net + ",[" + rows15 + "]]",
       inv + "invalid length 6, expected struct AcScucSolution with 7 elements", ""},
      {S, solution(R"({"bus_vm":[],"p_on":[]})"),
       inv + "unknown field `p_on`, expected one of `bus_vm`, `bus_va`, `shunt_step`, "
             "`ac_line_on_status`, `transformer_tm`, `transformer_ta`, `transformer_on_status`, "
             "`dc_line_pdc_fr`, `dc_line_qdc_fr`, `dc_line_qdc_to`",
       ""},
      {S, solution(R"({"bus_vm":[],"bus_vm":[]})"), inv + "duplicate field `bus_vm`", ""},
      {S, solution(R"({"bus_vm":[]})"), inv + "missing field `bus_va`", ""},
      {S, solution("[[],[],[],[],[],[],[]]"), "ok", ""},
      {S, solution("[[],[],[],[],[],[],[],[[1],[2]]]"), "ok", ""},
      {S, solution("[[],[],[],[],[],[]]"),
       inv + "invalid length 6, expected struct ScucNetworkOutputs with 10 elements", ""},
      {S, solution(outputs_net, "[[],[],[],[],[],[],[],[],[],[],[],[],[],[]]"),
       inv + "invalid length 14, expected struct ScucDeviceOutputs with 15 elements", ""},
      {S, net_rows("bus_vm", "null"), inv + "invalid type: null, expected a sequence", ""},
      {S, net_rows("bus_vm", "[1.0]"),
       inv + "invalid type: floating point `1.0`, expected a sequence", ""},
      {S, net_rows("bus_vm", "[[null]]"),
       inv + "invalid type: null, expected a JSON number or \"Infinity\", \"-Infinity\", or "
             "\"NaN\"",
       ""},
      {S, net_rows("bus_vm", R"([[1.02,"NaN"],[]])"),
       inv + "BUILD.SOLUTION.SHAPE_MISMATCH: bus vm time row 1 carries 0 values; the instance "
             "states 2 components",
       ""},
      {S, net_rows("shunt_step", "[[1.5],[0]]"),
       inv + "invalid type: floating point `1.5`, expected i64", ""},
      {S, net_rows("shunt_step", "[[2.0],[0]]"),
       inv + "invalid type: floating point `2.0`, expected i64", ""},
      {S, net_rows("shunt_step", "[[9223372036854775808],[0]]"),
       inv + "invalid value: integer `9223372036854775808`, expected i64", ""},
      {S, net_rows("ac_line_on_status", "[[1],[true]]"),
       inv + "invalid type: integer `1`, expected a boolean", ""},
      {S, net_rows("ac_line_on_status", "[[0],[true]]"),
       inv + "invalid type: integer `0`, expected a boolean", ""},
      {S, net_rows("ac_line_on_status", R"([["true"],[true]])"),
       inv + "invalid type: string \"true\", expected a boolean", ""},
  };
  // Failures carry their position in the document on both roads.
  for (bool data_first : {false, true}) {
    auto m = decode_module(envelope(I, member("step_min", "2.0"), data_first));
    ASSERT_FALSE(m.ok());
    EXPECT_NE(m.error().fmt_display().find(" at line 1 column "), std::string::npos);
  }
  for (const auto& c : cases) {
    // The data often embeds a whole instance, so a failure prints just its first 300 characters.
    EXPECT_EQ(failure(envelope(c.type, c.data, false)), c.text) << c.data.substr(0, 300);
    EXPECT_EQ(failure(envelope(c.type, c.data, true)), c.captured.empty() ? c.text : c.captured)
        << "captured " << c.data.substr(0, 300);
  }
}

}  // namespace scuc_store_test
}  // namespace kelvane::stored
