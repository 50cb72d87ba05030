// The stored multiconductor network: golden compact bytes, the absent
// rules of its tables, the two reading roads with their refusals, and whole
// documents of a network with one element of every kind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "kelvane/stored/dist_network.hpp"
#include "kelvane/stored/document.hpp"

namespace kelvane::stored {
namespace {

namespace json = core::json;
namespace dm = dist::model;
using Multiconductor = engine::Rec<dm::MulticonductorNetwork>;

// NaN compares unequal even to itself, so a network that holds one cannot be checked with ==. The
// tests that keep it compare compact bytes instead, where it appears as the string "NaN".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The reading tests build their input by replacing pieces of this text, so its spelling and lack
// of spaces matter to them as much as to the golden comparison. It has 16 keys where the
// positional record has 20 slots: geo, ibrs, control_profiles and capacitors are left out when
// they hold nothing, while the other empty tables are written as [].
constexpr const char* kEmpty =
    R"({"name":null,"base_frequency":60.0,"buses":[],"linecodes":[],"lines":[],"switches":[],)"
    R"("transformers":[],"loads":[],"generators":[],"shunts":[],"sources":[],"untyped":[],)"
    R"("commands":[],"options":[],"source_format":null,"extras":{}})";

// One element of every kind, with the absent members of each policy.
dm::MulticonductorNetwork every_kind() {
  // The tables are filled as a plain value and moved into the network at the end. Other tests rely
  // on positions and names chosen here, above all loads[2], lines[0], buses[0] and "load.ld0", so
  // reordering elements changes what those tests alter.
  dm::MulticonductorNetworkTables t;
  // The quotes inside the name make the writer escape them, which also exercises the escape
  // handling of strip_spaces.
  t.name = "feeder \"a\"";
  t.base_frequency = 50.0;
  t.geo = dm::DistGeoMeta{core::geo::DiagramSpace{core::geo::Canvas{}},
                          dm::DistLocationKind::Manual};
  dm::DistBus b;
  b.id = "b1";
  b.terminals = {"1", "2", "3", "n"};
  b.grounded = {"n"};
  // v_max is infinite while v_min stays unset, so the same record shows a non-finite number
  // written as "Infinity" beside an absent one written as null.
  b.v_max = kInf;
  // The bounds left unset fall under two policies: vpn_max and the vpp pair are written as null,
  // whereas v_min_phase and vpos_min get no key at all. The round trip test checks both outcomes.
  b.bounds.mut().vpn_min = dm::Floats{0.9, 0.9};
  b.bounds.mut().vn_max = 0.05;
  b.location = dm::DistLocation{1.5, -2.0, dm::DistLocationKind::Source};
  // "z" goes in before "a", yet the expected bytes list "a" first, so the written order does not
  // follow insertion. This NaN is one of two in the network; a test that compares networks with ==
  // has to remove both.
  b.extras.insert_or_assign("z", json::Value(kNaN));
  b.extras.insert_or_assign("a", json::Value(json::Value::Array{json::Value(1), json::Value("x")}));
  t.buses.push_back(b);
  dm::DistLineCode lc;
  lc.name = "lc";
  lc.n_conductors = 2;
  lc.r_series = {{0.1, 0.0}, {0.0, 0.1}};
  lc.x_series = {{0.2, 0.05}, {0.05, 0.2}};
  // An empty list is not an absent one: s_max is written as [] while i_max, left unset, is written
  // as null.
  lc.s_max = dm::Floats{};
  lc.source = "dss";
  t.linecodes.push_back(lc);
  dm::DistLine l;
  l.name = "l1";
  l.bus_from = "b1";
  // The bus table holds b1 alone. Storing and reading back do not need the far end of the line to
  // resolve.
  l.bus_to = "b2";
  l.terminal_map_from = {"1", "2"};
  l.terminal_map_to = {"1", "2"};
  l.linecode = "lc";
  // The sign of zero has to survive as "-0.0". A numeric comparison would not notice its loss,
  // since -0.0 == 0.0.
  l.length = -0.0;
  // The route points carry no kind and are written with x and y alone, unlike the bus location,
  // whose kind is set. The value 1e16 pins the exponent form, which is 1e+16 in the bytes.
  l.route = std::vector<dm::DistLocation>{{0.0, 0.0, std::nullopt}, {1.0, 1e16, std::nullopt}};
  t.lines.push_back(l);
  dm::DistSwitch s;
  s.name = "sw";
  s.open = true;
  s.i_max = dm::Floats{400.0};
  t.switches.push_back(s);
  dm::DistTransformer tr;
  tr.name = "t";
  // The last two members differ in presence between the windings: here the first of them is 0.0
  // and must be written as r_neutral, while an absent one leaves no key. A zero is therefore kept
  // apart from a missing value.
  tr.windings.push_back(dm::DistWinding{"b1", {"1", "2", "3"}, dm::WindingConnection::Delta,
                                        4160.0, 5e5, 0.5, 1.0, 0.0, std::nullopt});
  tr.windings.push_back(dm::DistWinding{"b2", {"1", "2", "3", "4"}, dm::WindingConnection::Wye,
                                        480.0, 5e5, 0.5, 1.025, std::nullopt, std::nullopt});
  tr.xsc_pct = {1.5e-7};
  tr.phases = 3;
  t.transformers.push_back(tr);
  // One model of each alternative, in the order of their variant indexes. The constant impedance
  // model lands at loads[2] and holds the second NaN, which is why later tests replace the model
  // of that load.
  const dm::DistLoadVoltageModel models[] = {
      dm::ConstantPowerModel{{1.0}}, dm::ConstantCurrentModel{{}},
      dm::ConstantImpedanceModel{{2.0, kNaN}},
      dm::ZipModel({1.0}, {0.1}, {0.2}, {0.7}, {0.3}, {0.3}, {0.4}),
      dm::ExponentialModel({1.0}, {1.5}, {-kInf})};
  for (const auto& m : models) {
    dm::DistLoad ld;
    // The name is taken before the push, so the size is the index the load is about to get: ld0
    // for the first, ld4 for the last.
    ld.name = "ld" + std::to_string(t.loads.size());
    ld.bus = "b1";
    ld.terminal_map = {"1"};
    ld.configuration = dm::DistConfiguration::SinglePhase;
    ld.p_nom = {1000.0};
    ld.q_nom = {0.0};
    ld.voltage_model = m;
    t.loads.push_back(ld);
  }
  dm::DistGenerator g;
  g.name = "g";
  g.configuration = dm::DistConfiguration::Delta;
  g.p_max = dm::Floats{5.0};
  g.cost = dm::Floats{0.0, 1.0};
  t.generators.push_back(g);
  dm::DistIbr ibr;
  ibr.name = "pv";
  ibr.topology = dm::IbrTopology::SinglePhase;
  ibr.prime_mover = dm::IbrPrimeMover::Dstatcom;
  ibr.p_avail = 3.0;
  // The inverter refers to its profile by name; the profile itself is a separate entry of
  // control_profiles, added below.
  ibr.control_profile = "cp";
  ibr.voltage_aggregation = dm::VoltageAggregation::Average;
  t.ibrs.push_back(ibr);
  dm::DistControlProfile cp;
  cp.name = "cp";
  cp.power_factor = dm::PowerFactorControl{0.95};
  cp.volt_var = dm::VoltVarControl{dm::VoltageReference::PgPerPhase, {0.9, 1.1}, {0.4, -0.4},
                                   dm::VoltVarReactiveUnit::Var,
                                   dm::VoltVarReactiveReference::VarAvailable, 0.1, std::nullopt};
  cp.volt_watt = dm::VoltWattControl{std::nullopt, {1.05}, {1.0}, dm::VoltWattPowerUnit::W,
                                     dm::VoltWattPowerReference::SMax};
  t.control_profiles.push_back(cp);
  t.shunts.push_back(dm::DistShunt{"sh", "b1", {"1"}, {{0.0}}, {{1e-3}}, {}});
  t.capacitors.push_back(
      dm::DistCapacitor{"c", "b1", {"1", "2"}, dm::DistConfiguration::Wye, 1e5, 480.0, {}});
  t.sources.push_back(
      dm::VoltageSource{"src", "b1", {"1", "2", "3"}, {1.0, 1.0, 1.0}, {0.0, -2.0944, 2.0944},
                        dm::Floats{0.5}, {}});
  // The first half of a property pair is optional and the second is not: the pair without a key is
  // written as [null,"x"], and the reading rules refuse a null in second place.
  t.untyped.push_back(dm::UntypedObject{"LoadShape", "ls", {{"npts", "2"}, {std::nullopt, "x"}}});
  t.commands = {{"solve", ""}};
  t.options = {{"mode", "snap"}};
  t.source_format = dm::DistSourceFormat::BmopfJson;
  t.extras.insert_or_assign("k", json::Value(-0.0));
  return dm::MulticonductorNetwork(std::move(t));
}

std::string pretty(const dm::MulticonductorNetwork& n) {
  std::string out;
  {
    // The float, non-finite and escape settings must agree with those behind
    // multiconductor_compact, because the tests expect the two texts to differ in whitespace
    // alone. The inner block ends the writer's life before the string it writes to is returned.
    json::Writer w(out, json::WriteStyle{true, json::FloatForm::Ir, json::NonFinite::Strings,
                                         json::Escape::Standard});
    Multiconductor::write(w, n);
  }
  return out;
}

// Reduces the spaced form to the compact one by dropping spaces and newlines outside string
// literals: `"a b": [1, 2]` becomes `"a b":[1,2]`. A tab or carriage return would stay and make
// the comparison fail. The input must be well-formed JSON, since a backslash is taken to have a
// character after it.
std::string strip_spaces(const std::string& s) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (in_string) {
      out += c;
      if (c == '\\') out += s[++i];
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\n') {
      out += c;
    }
  }
  return out;
}

// The network read back from text on one road, or the reader's text.
struct Read {
  // Set on success, with failure left empty; on a failed reading it is the other way round.
  // Callers test it before dereferencing.
  std::optional<dm::MulticonductorNetwork> net;
  std::string failure;
};
// Takes the network directly from the reader. The failure is kept as text() rather than display():
// the nesting test compares it whole, so it has to be the bare message.
Read read_text(std::string_view data) {
  json::Reader r(data);
  auto v = Multiconductor::read(r);
  if (!v.ok()) return {std::nullopt, v.error().text()};
  return {*v, {}};
}
// Works in two stages that can each fail: the value is first captured as a buffer, then the
// network is read from that buffer. Since capture runs before any key is matched, limits hit while
// capturing also apply to members the network would ignore.
Read read_captured(std::string_view data) {
  json::Reader r(data);
  auto b = json::capture(r);
  if (!b.ok()) return {std::nullopt, b.error().text()};
  auto v = Multiconductor::read_buf(*b);
  if (!v.ok()) return {std::nullopt, v.error().text()};
  return {*v, {}};
}

TEST(IrMulticonductor, EmptyNetworkGoldenBytes) {
  dm::MulticonductorNetwork empty;
  EXPECT_EQ(multiconductor_compact(empty), kEmpty);
  EXPECT_EQ(strip_spaces(pretty(empty)), kEmpty);
  auto parsed = json::parse_document(kEmpty);
  ASSERT_TRUE(parsed.ok());
  // tree builds a JSON value without going through text, so this holds it to the same members and
  // values as the written bytes.
  EXPECT_EQ(Multiconductor::tree(empty), *parsed);
  // The array mixes the two functions by pointer, which works because their signatures are
  // identical; a further road must match them for the loop to compile.
  for (auto* road : {&read_text, &read_captured}) {
    auto back = road(kEmpty);
    ASSERT_TRUE(back.net) << back.failure;
    EXPECT_EQ(*back.net, empty);
  }
}

// The network holds NaN, so a network read back is judged by writing it again and comparing bytes,
// not with ==.
TEST(IrMulticonductor, EveryKindRoundTripsOnBothRoads) {
  auto net = every_kind();
  std::string compact = multiconductor_compact(net);
  EXPECT_EQ(strip_spaces(pretty(net)), compact);
  auto parsed = json::parse_document(compact);
  ASSERT_TRUE(parsed.ok());
  // The parsed side holds the strings "NaN" and "Infinity", so tree must turn non-finite numbers
  // into those strings too, including the one inside the bus extras. A NaN left as a number would
  // compare unequal.
  EXPECT_EQ(Multiconductor::tree(net), *parsed);
  for (const std::string& text : {compact, pretty(net)}) {
    for (auto* road : {&read_text, &read_captured}) {
      auto back = road(text);
      // ASSERT ends the test here, because the next line dereferences the optional.
      ASSERT_TRUE(back.net) << back.failure;
      EXPECT_EQ(multiconductor_compact(*back.net), compact);
    }
  }
  // Absent members by policy.
  auto has = [&](std::string_view piece) { return compact.find(piece) != std::string::npos; };
  EXPECT_TRUE(has(R"("v_min":null,"v_max":"Infinity","vpn_min":[0.9,0.9],"vpn_max":null,)"
                  R"("vpp_min":null,"vpp_max":null,"vn_max":0.05,"location":{"x":1.5,"y":-2.0,)"
                  R"("kind":"source"},"extras":{"a":[1,"x"],"z":"NaN"}})"));
  // geo has no key in the empty network but sits right after base_frequency once it is set.
  EXPECT_TRUE(has(R"({"name":"feeder \"a\"","base_frequency":50.0,)"
                  R"("geo":{"space":"diagram","canvas":{},"kind":"manual"},"buses":)"));
  EXPECT_TRUE(has(R"("i_max":null,"s_max":[],"source":"dss","extras":{}})"));
  EXPECT_TRUE(has(R"("length":-0.0,"route":[{"x":0.0,"y":0.0},{"x":1.0,"y":1e+16}],"extras":{}})"));
  // The brace straight after r_neutral shows that the absent member behind it left no key, not
  // even a null.
  EXPECT_TRUE(has(R"("tap":1.0,"r_neutral":0.0},{"bus":"b2")"));
  EXPECT_TRUE(has(R"("voltage_model":{"model":"zip","v_nom":[1.0],"alpha_z":[0.1],)"));
  EXPECT_TRUE(has(R"("voltage_model":{"model":"exponential","v_nom":[1.0],"gamma_p":[1.5],)"
                  R"("gamma_q":["-Infinity"]})"));
  EXPECT_TRUE(has(R"("p_max":[5.0],"q_min":null,"q_max":null,"cost":[0.0,1.0],"extras":{}})"));
  // Two enumerations have a SinglePhase value with different spellings: the topology writes
  // SINGLE_PHASE, while the load configuration checked next writes single_phase.
  EXPECT_TRUE(has(R"("topology":"SINGLE_PHASE","prime_mover":"DSTATCOM")"));
  EXPECT_TRUE(has(R"("configuration":"single_phase")"));
  EXPECT_TRUE(has(R"("props":[["npts","2"],[null,"x"]])"));
  EXPECT_TRUE(has(R"("energy_cost_rate":[0.5],"extras":{}})"));
  // Numbers inside extras follow the same float form as the typed fields, so this negative zero
  // keeps both its sign and its fraction.
  EXPECT_TRUE(has(R"("source_format":"bmopf-json","extras":{"k":-0.0}})"));
  // Searched for in the whole text, so the key may not appear anywhere, not even with a null.
  EXPECT_FALSE(has("v_min_phase"));
  EXPECT_FALSE(has("vpos_min"));
}

TEST(IrMulticonductor, CompactBytesAreTheIdentity) {
  auto a = every_kind();
  auto b = every_kind();
  // Another NaN payload writes the same bytes; -0.0 and 0.0 differ.
  double other_nan;
  std::uint64_t bits = 0x7ff8'0000'0000'1234;
  // Copying the bytes sets the exact bit pattern, payload included, without an arithmetic
  // conversion that might alter it.
  std::memcpy(&other_nan, &bits, sizeof bits);
  b.tables_mut().loads[2].voltage_model = dm::ConstantImpedanceModel{{2.0, other_nan}};
  EXPECT_EQ(multiconductor_compact(a), multiconductor_compact(b));
  // From here the two networks differ in the sign of one zero. Compared as numbers they would
  // match, but the bytes read "-0.0" and "0.0".
  b.tables_mut().lines[0].length = 0.0;
  EXPECT_NE(multiconductor_compact(a), multiconductor_compact(b));
}

TEST(IrMulticonductor, ReadingRulesOnBothRoads) {
  struct Case {
    // Must occur in the empty record, where the first match is replaced. Pieces such as
    // `"name":null,` include their comma, so that replacing them with nothing removes the member
    // and still leaves valid JSON.
    std::string replace;  // the piece of the empty record replaced
    // Tables without a key in the empty record, such as ibrs and control_profiles, are brought in
    // by replacing generators with itself plus the new member.
    std::string with;
    std::string text;      // the failure on the text road ("" reads)
    // Left empty when both roads report the same failure. It has no effect when text is empty,
    // since such a case must read on both roads.
    std::string captured;  // on the captured road, when it differs
  };
  // A complete positional bus: three leading values, fourteen nulls and the extras make the 18
  // slots. The shorter arrays in the cases below are cut from this form.
  const std::string bus = R"(["b",[],[],null,null,null,null,null,null,null,null,null,)"
                          R"(null,null,null,null,null,{}])";
  // The number in an "invalid length" message is the index of the first slot that is missing and
  // has no default, not the count of values given. The first short bus has 5 values: slots 5 and 6
  // have defaults, slot 7 has none, so it reports 7. With 11 values, slots 11 to 16 are defaulted
  // and the extras at 17 are reported. A default for an absent member does not make null
  // acceptable either: ibrs may be left out, but "ibrs":null fails.
  const std::vector<Case> cases = {
      {"\"buses\":[]", "\"buses\":[" + bus + "]", "", ""},
      {"\"buses\":[]", R"("buses":[["b",[],[],null,null]])",
       "invalid length 7, expected struct DistBus with 18 elements", ""},
      {"\"buses\":[]", R"("buses":[["b",[],[],null,null,null,null,null,null,null,null]])",
       "invalid length 17, expected struct DistBus with 18 elements", ""},
      {"\"buses\":[]", R"("buses":[{"id":"b","terminals":[],"grounded":[],"extras":{}}])", "", ""},
      {"\"lines\":[]", R"("lines":[["l","a","b",[],[],"lc",1.0]])",
       "invalid length 10, expected struct DistLine with 11 elements", ""},
      {"\"generators\":[]", R"("generators":[["g","b",[],"wye",[],[]]])",
       "invalid length 10, expected struct DistGenerator with 14 elements", ""},
      {"\"generators\":[]", R"("generators":[{"name":"g","bus":"b","terminal_map":[],)"
                            R"("configuration":"delta","p_nom":[],"q_nom":[],"extras":{}}])",
       "", ""},
      {"\"generators\":[]", R"("generators":[],"ibrs":[["p","b",[],"THREE_LEG","PV",[]]])",
       "invalid length 7, expected struct DistIbr with 15 elements", ""},
      {"\"generators\":[]", R"("generators":[],"ibrs":[["p","b",[],"FOUR_LEG","PV",[],null,1.0]])",
       "invalid length 12, expected struct DistIbr with 15 elements", ""},
      {"\"generators\":[]", R"("generators":[],"ibrs":[["p","b",[],"THREE_LEG","pv",[]]])",
       "unknown variant `pv`, expected one of `PV`, `BATTERY`, `GENERIC`, `STATCOM`, `DSTATCOM`",
       ""},
      {"\"generators\":[]", R"("generators":[],"ibrs":null)",
       "invalid type: null, expected a sequence", ""},
      {"\"sources\":[]", R"("sources":[["s","b",[],[],[]]])",
       "invalid length 6, expected struct VoltageSource with 7 elements", ""},
      {"\"transformers\":[]", R"("transformers":[["t",[["b",[],"wye",1.0,1.0,0.0,1.0]],[],1,{}]])",
       "", ""},
      {"\"transformers\":[]", R"("transformers":[["t",[["b",[],"single_phase"]],[],1,{}]])",
       "unknown variant `single_phase`, expected `wye` or `delta`", ""},
      {"\"buses\":[]", R"("buses":[{"id":"b","terminals":[],"grounded":[]}])",
       "missing field `extras`", ""},
      {"\"buses\":[]", "\"buses\":null",
       "invalid type: null, expected a sequence", ""},
      {"\"name\":null,", "", "", ""},
      {"\"name\":null,", R"("name":null,"name":null,)", "duplicate field `name`", ""},
      {"\"name\":null,", R"("geo":{"kind":"derived","space":"geographic","crs":"EPSG:4326"},)",
       "", ""},
      {"\"name\":null,", R"("geo":{"kind":"derived"},)", "missing field `space`", ""},
      {"\"name\":null,", R"("geo":["unknown"],)",
       "invalid type: sequence, expected struct DistGeoMeta", ""},
      {"\"name\":null,", R"("geo":null,"extra":[1,{"a":2}],)", "", ""},
      {"\"name\":null,\"base_frequency\":60.0,", "",
       "missing field `base_frequency`", ""},
      {"\"base_frequency\":60.0", "\"base_frequency\":\"NaN\"", "", ""},
      {"\"source_format\":null", "\"source_format\":\"DSS\"",
       "unknown variant `DSS`, expected one of `dss`, `bmopf-json`, `pmd-json`", ""},
      {"\"commands\":[]", R"("commands":[["a"]])",
       "invalid length 1, expected a tuple of size 2", ""},
      {"\"commands\":[]", R"("commands":[["a","b","c"]])", "trailing characters",
       "invalid length 3, expected 2 elements in sequence"},
      // Line codes: the two ratings and the source have defaults in the
      // positional form, the extras after them do not.
      {"\"linecodes\":[]", R"("linecodes":[["c",3,[],[],[],[],[],[]]])",
       "invalid length 11, expected struct DistLineCode with 12 elements", ""},
      {"\"linecodes\":[]", R"("linecodes":[["c",3,[],[],[],[],[]]])",
       "invalid length 7, expected struct DistLineCode with 12 elements", ""},
      {"\"linecodes\":[]", R"("linecodes":[["c",3,[],[],[],[],[],[],null,null,null,{}]])", "",
       ""},
      {"\"linecodes\":[]",
       R"("linecodes":[{"name":"c","n_conductors":0,"r_series":[],"x_series":[],"g_from":[],)"
       R"("b_from":[],"g_to":[],"b_to":[],"extras":{}}])",
       "", ""},
      {"\"linecodes\":[]", R"("linecodes":[["c",-1,[],[],[],[],[],[],null,null,null,{}]])",
       "invalid value: integer `-1`, expected usize", ""},
      // Switches: the rating has a default, the extras after it do not.
      {"\"switches\":[]", R"("switches":[["s","a","b",[],[]]])",
       "invalid length 5, expected struct DistSwitch with 8 elements", ""},
      {"\"switches\":[]", R"("switches":[["s","a","b",[],[],true]])",
       "invalid length 7, expected struct DistSwitch with 8 elements", ""},
      {"\"switches\":[]", R"("switches":[["s","a","b",[],[],true,null]])",
       "invalid length 7, expected struct DistSwitch with 8 elements", ""},
      {"\"switches\":[]", R"("switches":[["s","a","b",[],[],true,{}]])",
       "invalid type: map, expected a sequence", ""},
      {"\"switches\":[]", R"("switches":[["s","a","b",[],[],true,null,{},1]])",
       "trailing characters", "invalid length 9, expected 8 elements in sequence"},
      {"\"switches\":[]", R"("switches":[["s","a","b",[],[],true,null,{}]])", "", ""},
      {"\"switches\":[]", R"("switches":[["s","a","b",[],[],1,null,{}]])",
       "invalid type: integer `1`, expected a boolean", ""},
      // Control profiles: no slot has a default.
      {"\"generators\":[]", R"("generators":[],"control_profiles":[["cp",null,null,null]])",
       "invalid length 4, expected struct DistControlProfile with 5 elements", ""},
      {"\"generators\":[]", R"("generators":[],"control_profiles":[["cp",null,null,null,{}]])",
       "", ""},
      {"\"generators\":[]", R"("generators":[],"control_profiles":[["cp",[],null,null,{}]])",
       "invalid length 0, expected struct PowerFactorControl with 1 element", ""},
      {"\"generators\":[]",
       R"("generators":[],"control_profiles":[["cp",null,[null,[]],null,{}]])",
       "invalid length 2, expected struct VoltVarControl with 7 elements", ""},
      {"\"generators\":[]",
       R"("generators":[],"control_profiles":[{"name":"cp","volt_var":{"q_limits":[]},)"
       R"("extras":{}}])",
       "missing field `breakpoints`", ""},
      {"\"generators\":[]",
       R"("generators":[],"control_profiles":[{"name":"cp","volt_var":null,"volt_var":null,)"
       R"("extras":{}}])",
       "duplicate field `volt_var`", ""},
      {"\"generators\":[]",
       R"("generators":[],"control_profiles":[{"name":"cp","power_factor":{"pf":null},)"
       R"("extras":{}}])",
       "a floating point value cannot be null", ""},
      {"\"generators\":[]",
       R"("generators":[],"control_profiles":[{"name":"cp","volt_watt":{"breakpoints":[],)"
       R"("p_limits":[],"p_unit":{"W":null}},"extras":{}}])",
       "", ""},
      {"\"generators\":[]",
       R"("generators":[],"control_profiles":[{"name":"cp","volt_var":{"breakpoints":[],)"
       R"("q_limits":[],"q_unit":"var"},"extras":{}}])",
       "unknown variant `var`, expected `VA_FRACTION` or `VAR`", ""},
      {"\"generators\":[]",
       R"("generators":[],"control_profiles":[{"name":"cp","volt_var":{"breakpoints":[],)"
       R"("q_limits":[],"q_unit":true},"extras":{}}])",
       "expected value", "invalid type: boolean `true`, expected string or map"},
      {"\"generators\":[]",
       R"("generators":[],"control_profiles":[{"name":"cp","volt_watt":{"breakpoints":[],)"
       R"("p_limits":[],"p_ref":"p_max"},"extras":{}}])",
       "unknown variant `p_max`, expected one of `P_AVAILABLE`, `P_MAX`, `S_MAX`", ""},
      // The geographic metadata.
      {"\"name\":null,", R"("geo":{},)", "missing field `space`", ""},
      {"\"name\":null,", R"("geo":{"space":"unknown","other":[1]},)", "", ""},
      {"\"name\":null,", R"("geo":{"kind":null,"space":"unknown"},)", "", ""},
      {"\"name\":null,", R"("geo":{"kind":{"manual":null},"space":"unknown"},)", "", ""},
      {"\"name\":null,", R"("geo":{"kind":"Source","space":"unknown"},)",
       "unknown variant `Source`, expected one of `source`, `synthetic`, `manual`, `derived`", ""},
      {"\"name\":null,", R"("geo":{"kind":null,"kind":null,"space":"unknown"},)",
       "duplicate field `kind`", ""},
      {"\"name\":null,", R"("geo":{"kind":"Source"},)",
       "unknown variant `Source`, expected one of `source`, `synthetic`, `manual`, `derived`", ""},
      {"\"name\":null,", R"("geo":{"space":"unknown","space":"unknown"},)",
       "duplicate field `space`", ""},
      {"\"name\":null,", R"("geo":{"space":"planar"},)",
       "unknown variant `planar`, expected one of `geographic`, `projected`, `diagram`, `unknown`",
       ""},
      {"\"name\":null,", R"("geo":"unknown",)",
       "invalid type: string \"unknown\", expected struct DistGeoMeta", ""},
      {"\"untyped\":[]", R"("untyped":[{"class":"c","name":"n","props":[[null,"v"]]}])", "", ""},
      {"\"untyped\":[]", R"("untyped":[{"class":"c","name":"n","props":[["k",null]]}])",
       "invalid type: null, expected a string", ""},
  };
  for (const auto& c : cases) {
    std::string data = kEmpty;
    auto at = data.find(c.replace);
    // Without this check a piece that is not found would pass npos to replace, which throws
    // std::out_of_range instead of naming the faulty case.
    ASSERT_NE(at, std::string::npos) << c.replace;
    data.replace(at, c.replace.size(), c.with);
    auto text = read_text(data);
    auto captured = read_captured(data);
    // An empty expectation demands success on both roads, so a case that reads on one road and
    // fails on the other cannot be put in this table. Those are tested with the voltage models.
    if (c.text.empty()) {
      EXPECT_TRUE(text.net) << data << ": " << text.failure;
      EXPECT_TRUE(captured.net) << data << ": " << captured.failure;
      continue;
    }
    // Compares the beginning only, so an expectation may be a prefix of the message. A document
    // that reads by mistake is caught as well: its failure is empty and starts with none of the
    // expected texts.
    EXPECT_TRUE(text.failure.starts_with(c.text)) << data << ": " << text.failure;
    EXPECT_TRUE(captured.failure.starts_with(c.captured.empty() ? c.text : c.captured))
        << data << ": " << captured.failure;
  }
  // The positional record: a short array names the first position that has
  // no default.
  for (auto* road : {&read_text, &read_captured}) {
    // Two values are given; slot 2, geo, has a default and slot 3, the buses, has none, hence 3.
    EXPECT_TRUE(road(R"(["n",60.0])").failure.starts_with(
        "invalid length 3, expected struct MulticonductorNetworkTables with 20 elements"));
    // The name may be left out of the keyed record but not of the positional one: slot 0 has no
    // default here, so the empty array fails at 0.
    EXPECT_TRUE(road("[]").failure.starts_with(
        "invalid length 0, expected struct MulticonductorNetworkTables with 20 elements"));
    // All 20 slots: name, frequency and geo, fifteen lists, then the source format and the extras.
    // Slots whose keys the empty record omits still need their place, or the later values would
    // shift.
    auto full = road(R"([null,60.0,null,[],[],[],[],[],[],[],[],[],[],[],[],[],[],[],null,{}])");
    EXPECT_TRUE(full.net) << full.failure;
  }
}

// The empty record with one load of the given voltage model.
std::string with_load_model(const std::string& model) {
  std::string data = kEmpty;
  // The 10 is the length of `"loads":[]`. The model is spliced in as raw JSON, so a caller can
  // pass an object, an array or a bare string. The "wye" written here is what the voltage model
  // test later replaces.
  data.replace(data.find("\"loads\":[]"), 10,
               R"("loads":[{"name":"l","bus":"b","terminal_map":["1"],"configuration":"wye",)"
               R"("p_nom":[1.0],"q_nom":[0.0],"voltage_model":)" +
                   model + R"(,"extras":{}}])");
  return data;
}

TEST(IrMulticonductor, VoltageModelForms) {
  auto load = with_load_model;
  struct Case {
    std::string model;
    std::string failure;  // "" reads on both roads
  };
  // The tag is accepted at any place in an object, but must come first in an array. It does not
  // count towards the length: `["constant_power"]` leaves no members and is reported as length 0.
  const std::vector<Case> cases = {
      {R"({"v_nom":[1.0],"model":"constant_current"})", ""},
      {R"({"model":"exponential","v_nom":[],"gamma_p":["NaN"],"gamma_q":["Infinity"]})", ""},
      {R"(["zip",[1.0],[],[],[],[],[],[]])", ""},
      {R"(["constant_power"])",
       "invalid length 0, expected struct variant DistLoadVoltageModel::ConstantPower with 1 "
       "element"},
      {R"({"v_nom":[1.0]})", "missing field `model`"},
      {R"({"model":"zip","v_nom":[1.0]})", "missing field `alpha_z`"},
      {R"({"model":"ZIP","v_nom":[1.0]})",
       "unknown variant `ZIP`, expected one of `constant_power`, `constant_current`, "
       "`constant_impedance`, `zip`, `exponential`"},
      {R"("zip")",
       "invalid type: string \"zip\", expected internally tagged enum DistLoadVoltageModel"},
  };
  // Road differences: an integer tag and a one-entry map for a unit
  // enumeration are read from captured content only.
  auto int_tag = load(R"([3,[1.0],[],[],[],[],[],[]])");
  // Tag 3 selects zip, counting from 0 in the order constant_power, constant_current,
  // constant_impedance, zip, exponential; seven lists follow for its members.
  EXPECT_TRUE(read_captured(int_tag).net) << read_captured(int_tag).failure;
  EXPECT_FALSE(read_text(int_tag).net);
  // With five variants the last valid index is 4, so 5 is the smallest tag out of range.
  EXPECT_TRUE(read_captured(load(R"([5,[1.0]])"))
                  .failure.starts_with("invalid value: integer `5`, expected variant index 0 <= i < 5"))
      << read_captured(load(R"([5,[1.0]])")).failure;
  std::string map_config = load(R"({"model":"constant_power","v_nom":[]})");
  // The 5 covers "wye" with its quotes. The variant's content here is an empty object; the reading
  // rules show that p_unit given as {"W":null}, with null as content, reads on both roads.
  map_config.replace(map_config.find(R"("wye")"), 5, R"({"delta":{}})");
  EXPECT_TRUE(read_captured(map_config).net) << read_captured(map_config).failure;
  EXPECT_FALSE(read_text(map_config).net);
  for (const auto& c : cases) {
    auto text = read_text(load(c.model));
    auto captured = read_captured(load(c.model));
    if (c.failure.empty()) {
      ASSERT_TRUE(text.net) << c.model << ": " << text.failure;
      ASSERT_TRUE(captured.net) << c.model << ": " << captured.failure;
      // Bytes are compared because one of these models holds NaN, which would make equal readings
      // look different under ==.
      EXPECT_EQ(multiconductor_compact(*text.net), multiconductor_compact(*captured.net));
      continue;
    }
    EXPECT_TRUE(text.failure.starts_with(c.failure)) << c.model << ": " << text.failure;
    EXPECT_TRUE(captured.failure.starts_with(c.failure)) << c.model << ": " << captured.failure;
  }
}

TEST(IrMulticonductor, NestingLimitOnBothRoads) {
  // Levels open around a bus's extras value: the record, the bus list, the
  // bus and its extras; 127 may be open at once, the 128th fails.
  auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  auto bus_extras = [&](std::size_t depth) {
    std::string data = kEmpty;
    data.replace(data.find("\"buses\":[]"), 10,
                 R"("buses":[{"id":"b","terminals":[],"grounded":[],"extras":{"k":)" +
                     nested(depth) + "}}]");
    return data;
  };
  for (auto* road : {&read_text, &read_captured}) {
    // 4 levels around the value plus 123 arrays make 127, the deepest that reads; one more array
    // makes 128 and fails.
    auto deepest = road(bus_extras(123));
    EXPECT_TRUE(deepest.net) << deepest.failure;
    EXPECT_EQ(road(bus_extras(124)).failure, "recursion limit exceeded");
  }
  // A value under an unknown key is skipped from the text at any depth and
  // counts for nesting only when captured.
  std::string unknown = kEmpty;
  // Position 1 is just behind the opening brace, so the unknown member comes first and the
  // trailing comma joins it to the name.
  unknown.insert(1, R"("later":)" + nested(200) + ",");
  EXPECT_TRUE(read_text(unknown).net) << read_text(unknown).failure;
  // Capture has to take in the whole value before read_buf can tell that the key is unknown, so
  // the 200 arrays run into the limit.
  EXPECT_EQ(read_captured(unknown).failure, "recursion limit exceeded");
}

TEST(IrMulticonductor, QuickRoadsKeepTheFailuresOfTheGeneralOnes) {
  // Values in their written form are read straight from the text; any other
  // text, and any failure, is read the general way, so a tagged model fails
  // behind its object whatever the order of its members.
  auto failure_at = [](const std::string& model) {
    std::string data = with_load_model(model);
    json::Reader r(data);
    auto v = Multiconductor::read(r);
    // EXPECT is used because ASSERT returns without a value and would not compile in a lambda that
    // returns a string. The conditional below then keeps error() from being called on a successful
    // result.
    EXPECT_FALSE(v.ok()) << model;
    return v.ok() ? std::string() : v.error().display();
  };
  const std::string tag_first = failure_at(R"({"model":"zip","v_nom":[1.0]})");
  EXPECT_TRUE(tag_first.starts_with("missing field `alpha_z`")) << tag_first;
  // Both objects have the same members in another order and so the same length, which puts the end
  // of the object at the same place. Equal display() texts therefore show that the failure is
  // reported there in both cases.
  EXPECT_EQ(tag_first, failure_at(R"({"v_nom":[1.0],"model":"zip"})"));
  // A terminal label too long for the quick road, an identity of a type the
  // model does not define and escaped texts read as they always did.
  std::string data = kEmpty;
  data.replace(data.find("\"buses\":[]"), 10,
               R"("buses":[{"id":"b\u0031","terminals":["a_rather_long_label","2"],)"
               R"("grounded":["\u0032"],"extras":{}}])");
  for (auto* road : {&read_text, &read_captured}) {
    auto back = road(data);
    ASSERT_TRUE(back.net) << back.failure;
    const auto& bus = back.net->tables().buses.at(0);
    EXPECT_EQ(bus.id, "b1");
    // The extra parentheses keep the commas of the braced list from being taken as separators of
    // macro arguments.
    EXPECT_EQ(bus.terminals, (std::vector<std::string>{"a_rather_long_label", "2"}));
    EXPECT_EQ(bus.grounded, (std::vector<std::string>{"2"}));
  }
}

TEST(IrMulticonductor, RestoredNetworkEqualsTheStoredOne) {
  // The readers' record of defaulted fields is not stored, and not part of
  // what makes two networks equal.
  auto net = every_kind();
  // NaN equals nothing: the network compared holds none.
  net.tables_mut().buses[0].extras.erase("z");
  net.tables_mut().loads[2].voltage_model = dm::ConstantImpedanceModel{{2.0}};
  // Gives the network a record that the restored one will lack. The equality below then holds only
  // if == leaves source_defaults out.
  net.tables_mut().source_defaults.assign("load.ld0", {"kw", "pf"});
  auto m = Module::new_module(ModuleValue(net));
  auto bytes = encode_module(m);
  ASSERT_TRUE(bytes.ok()) << bytes.error().fmt_display();
  auto back = decode_module(*bytes);
  ASSERT_TRUE(back.ok()) << back.error().fmt_display();
  // Points into the decoded module, so back has to outlive its uses.
  const auto* restored = back->value.get_if<dm::MulticonductorNetwork>();
  ASSERT_NE(restored, nullptr);
  EXPECT_TRUE(restored->tables().source_defaults.empty());
  EXPECT_EQ(*restored, net);
  auto changed = net;
  // Shows that the equality above is not trivially true: a change to one load's power has to be
  // noticed.
  changed.tables_mut().loads[0].p_nom = {2000.0};
  EXPECT_NE(*restored, changed);
}

TEST(IrMulticonductor, DocumentsStoreAndRestore) {
  auto m = Module::new_module(ModuleValue(every_kind()));
  auto bytes = encode_module(m);
  ASSERT_TRUE(bytes.ok()) << bytes.error().fmt_display();
  // The space after the colon belongs to the search: a stored document is written in the spaced
  // form, unlike the compact bytes used elsewhere here.
  EXPECT_NE(bytes->find(R"("type": "kelvane.MulticonductorNetwork")"), std::string::npos);
  auto back = decode_module(*bytes);
  ASSERT_TRUE(back.ok()) << back.error().fmt_display();
  const auto* net = back->value.get_if<dm::MulticonductorNetwork>();
  ASSERT_NE(net, nullptr);
  // The fixture keeps its NaN values in this test, so bytes stand in for ==. It is built anew for
  // the comparison, which requires every_kind to give the same content on each call.
  EXPECT_EQ(multiconductor_compact(*net), multiconductor_compact(every_kind()));
  auto again = encode_module(*back);
  ASSERT_TRUE(again.ok());
  // Encoding what was decoded must reproduce the document byte for byte, so storing a module again
  // does not change its text.
  EXPECT_EQ(*again, *bytes);
}

}  // namespace
}  // namespace kelvane::stored
