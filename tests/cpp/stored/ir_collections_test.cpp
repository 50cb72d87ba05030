// Stored time series and scenario sets: documents of every kind on both
// roads, the shared base network, the value checks, the scenario rule and
// the reader's bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "kelvane/stored/collections.hpp"
#include "kelvane/stored/document.hpp"
#include "kelvane/stored/network.hpp"
#include "prob/collect/collect.hpp"
#include "prob/operating/series.hpp"

namespace kelvane::stored {
namespace {

namespace json = core::json;
namespace net = tx::network;
namespace op = prob::operating;
namespace dm = dist::model;
using core::collect::TimePoint;

// Success becomes the plain word "ok", so tables can keep accepted and refused documents in one
// expected column. The two overloads cover decoding, which yields a Module, and encoding, which
// yields text.
std::string series_failure(const core::Result<Module>& r) {
  return r.ok() ? "ok" : r.error().fmt_display();
}
std::string series_failure(const core::Result<std::string>& r) {
  return r.ok() ? "ok" : r.error().fmt_display();
}

// load_p is the one thing callers vary: two networks with different loads are unequal although
// their buses and branch match, which the base-network checks rely on.
net::BalancedNetwork balanced_net(double load_p = 1.0) {
  net::NetworkBody body;
  body.name = "b";
  body.base_mva = 100.0;
  // No uid is set on the buses, branch or load. OneBaseNetworkPerSeries compares the stored uid
  // with the identity that the operating points state.
  for (std::uint64_t id : {1, 2}) {
    net::Bus b;
    b.id = id;
    body.buses.mut().push_back(b);
  }
  net::Branch br;
  br.from = 1;
  br.to = 2;
  br.x = 0.1;
  body.branches.mut().push_back(br);
  net::Load l;
  l.bus = 2;
  l.p = load_p;
  body.loads.mut().push_back(l);
  return net::BalancedNetwork(std::move(body));
}

// The smallest network the multiconductor points need: one bus with two terminals, giving two
// values per terminal quantity, and one switch, giving one closed flag per point. The switch
// starts and ends on the same bus.
dm::MulticonductorNetwork mc_net() {
  dm::MulticonductorNetworkTables t;
  t.name = "m";
  dm::DistBus b;
  b.id = "b1";
  b.terminals = {"1", "2"};
  t.buses.push_back(b);
  dm::DistSwitch s;
  s.name = "sw";
  s.bus_from = "b1";
  s.bus_to = "b1";
  t.switches.push_back(s);
  return dm::MulticonductorNetwork(std::move(t));
}

// Labels are t0, t1 and so on. The second point alone has a duration, 90 seconds and 500
// nanoseconds, so series of two or more store both a set and an unset duration.
std::vector<TimePoint> time_points_of(std::size_t n) {
  std::vector<TimePoint> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(TimePoint{"t" + std::to_string(i), {}});
  // The guard keeps the index in range for empty and single-point lists, which then carry no
  // duration at all.
  if (n > 1) out[1].duration = core::collect::Duration{90, 500};
  return out;
}

std::vector<op::BalancedOperatingPoint> balanced_points(net::BalancedNetwork n, std::size_t count) {
  op::BalancedSeriesInput in;
  in.network = std::move(n);
  in.time_points = time_points_of(count);
  // Dense values run point by point, two buses each. For three points that is 1.0, 0.98, 1.0,
  // 0.97, 1.0, 0.96: the first bus stays put and the second falls by 0.01, so each point can be
  // told from the others.
  std::vector<double> vm;
  for (std::size_t i = 0; i < count; ++i) vm.insert(vm.end(), {1.0, 0.98 - 0.01 * i});
  in.quantities.push_back(op::QuantityInput{"bus_voltage_magnitude", op::DenseInput{vm}});
  in = op::balanced::add_branch_in_service_column(std::move(in), std::vector<bool>(count, true));
  // The points come out of a whole series built over one network, and the caller gets just the
  // list of points to place in a series or scenarios of its own.
  auto s = op::balanced::build_operating_point_series(std::move(in));
  return s->values.get();
}

// Multiconductor counterpart of balanced_points; it always uses the same network, so callers
// choose just the number of points.
std::vector<op::MulticonductorOperatingPoint> mc_points(std::size_t count) {
  op::MulticonductorSeriesInput in;
  in.network = mc_net();
  in.time_points = time_points_of(count);
  // Two terminals per point, all at 0.5. The switch flags added below come from a
  // value-initialised std::vector<bool>, so the switch is open at each point.
  std::vector<double> v(2 * count, 0.5);
  in.quantities.push_back(op::QuantityInput{"terminal_voltage_angle", op::DenseInput{v}});
  in = op::multiconductor::add_switch_closed_column(std::move(in), std::vector<bool>(count));
  auto s = op::multiconductor::build_operating_point_series(std::move(in));
  return s->values.get();
}

// T may be a network or an operating point type; the series type follows from the element type.
// The time points are made here, so their count matches the values by construction.
template <class T>
ModuleValue series_of(std::vector<T> values) {
  // This must run before values is moved into the shared list, since the size of a moved-from
  // vector can no longer be relied on.
  auto tps = time_points_of(values.size());
  auto s =
      prob::collect::time_series_from_list(core::collect::SharedList<TimePoint>(std::move(tps)),
                                           core::collect::SharedList<T>(std::move(values)));
  EXPECT_TRUE(s.ok());
  return ModuleValue(std::move(*s));
}

// Scenarios are named s0, s1 and so on. With probabilities each gets an equal share, 0.5 for two
// values, so that they sum to one; without them none has a probability, which is the other form
// the scenario rule accepts.
ModuleValue scenarios_of(std::vector<ModuleValue> values, bool probabilities = true) {
  std::vector<core::collect::Scenario<ModuleValue>> list;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Left without a value unless asked for, so absence is stored as absence and not as a
    // probability of zero.
    std::optional<double> p;
    if (probabilities) p = 1.0 / static_cast<double>(values.size());
    list.push_back({"s" + std::to_string(i), p, std::move(values[i])});
  }
  auto s = prob::collect::scenario_set_from_values(std::move(list));
  // error() is called only on a failed result; the conditional keeps the message expression from
  // asking a good one for its error.
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().fmt_display());
  return ModuleValue(std::move(*s));
}

// The range constructor turns each typed point into a ModuleValue, the element type that
// scenarios_of takes for any kind of content.
template <class T>
std::vector<ModuleValue> values_of(const std::vector<T>& v) {
  return std::vector<ModuleValue>(v.begin(), v.end());
}

// Ends just after the "value" key, with the outer object still open. Whoever appends a value must
// also append the closing brace.
const std::string kSeriesHead =
    R"({"schema":"kvn-ir","version":2,"producer":{"name":"kelvane","version":"0.11.5"},"value":)";
// Rewriting a parsed document in this style drops the pretty writer's line breaks, so the same
// content reaches the reader in a second layout.
const json::WriteStyle kSeriesCompact{false, json::FloatForm::Ir, json::NonFinite::Strings,
                                json::Escape::Standard};

// Stored, restored, stored again; and the same from the data-first road.
void series_round_trip(const ModuleValue& value, std::string_view type_name) {
  // ASSERT returns from this helper but not from the calling test, so one failing kind does not
  // stop the kinds checked after it.
  auto bytes = encode_module(Module::new_module(value));
  ASSERT_TRUE(bytes.ok()) << bytes.error().fmt_display();
  auto back = decode_module(*bytes);
  ASSERT_TRUE(back.ok()) << back.error().fmt_display();
  EXPECT_EQ(back->value.type_name(), type_name);
  // Comparing written bytes covers the whole module, including NaN values that would never compare
  // equal, without needing equality on the restored types.
  EXPECT_EQ(*encode_module(*back), *bytes);
  auto tree = json::parse_document(*bytes);
  ASSERT_TRUE(tree.ok());
  // The data written by the first encoding is put ahead of the type tag, so the reader meets it
  // before knowing what it is. The content is unchanged and must lead to the same bytes.
  std::string doc = kSeriesHead + R"({"data":)" + json::to_text(*tree->get("value")->get("data"), kSeriesCompact) +
                    R"(,"type":")" + std::string(type_name) + R"("}})";
  auto data_first = decode_module(doc);
  ASSERT_TRUE(data_first.ok()) << data_first.error().fmt_display();
  EXPECT_EQ(*encode_module(*data_first), *bytes);
}

// Four kinds of element, networks and operating points for each of the two network models, are
// stored as a time series, as a scenario set, and as a scenario set of time series, which makes
// twelve type names.
TEST(IrCollections, EveryKindRoundTrips) {
  auto b = balanced_net();
  auto bts = series_of(std::vector<net::BalancedNetwork>{b, balanced_net(2.0)});
  auto mts = series_of(std::vector<dm::MulticonductorNetwork>{mc_net()});
  auto bops = series_of(balanced_points(b, 3));
  auto mops = series_of(mc_points(2));
  series_round_trip(bts, "kelvane.TimeSeries<kelvane.BalancedNetwork>");
  series_round_trip(mts, "kelvane.TimeSeries<kelvane.MulticonductorNetwork>");
  series_round_trip(bops, "kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.BalancedNetwork>>");
  series_round_trip(mops, "kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.MulticonductorNetwork>>");
  series_round_trip(scenarios_of({ModuleValue(b), ModuleValue(balanced_net(3.0))}),
             "kelvane.ScenarioSet<kelvane.BalancedNetwork>");
  // One scenario without a probability, so the set is stored with that field unset.
  series_round_trip(scenarios_of({ModuleValue(mc_net())}, false),
             "kelvane.ScenarioSet<kelvane.MulticonductorNetwork>");
  series_round_trip(scenarios_of(values_of(balanced_points(b, 2))),
             "kelvane.ScenarioSet<kelvane.OperatingPoint<kelvane.BalancedNetwork>>");
  series_round_trip(scenarios_of(values_of(mc_points(2))),
             "kelvane.ScenarioSet<kelvane.OperatingPoint<kelvane.MulticonductorNetwork>>");
  // The same series may appear under two scenarios: scenario ids must differ, their values need
  // not.
  series_round_trip(scenarios_of({bts, bts}), "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.BalancedNetwork>>");
  series_round_trip(scenarios_of({mts}),
             "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.MulticonductorNetwork>>");
  series_round_trip(scenarios_of({bops, bops}),
             "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.OperatingPoint<kelvane."
             "BalancedNetwork>>>");
  series_round_trip(scenarios_of({mops}),
             "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.OperatingPoint<kelvane."
             "MulticonductorNetwork>>>");
}

// Operating points refer to a base network, and the stored series must state it once beside the
// values instead of inside each entry.
TEST(IrCollections, OneBaseNetworkPerSeries) {
  auto value = series_of(balanced_points(balanced_net(), 3));
  auto bytes = encode_module(Module::new_module(value));
  ASSERT_TRUE(bytes.ok());
  auto tree = json::parse_document(*bytes);
  const auto* data = tree->get("value")->get("data");
  // The identities are those of the filled network; the network is stored once.
  EXPECT_NE(data->get("network"), nullptr);
  const auto& values = data->get("values")->as_array();
  ASSERT_EQ(values.size(), 3u);
  // The identity in the first entry is compared with the branch uid in the stored network, since a
  // reader resolves one against the other.
  EXPECT_EQ(values[0].get("quantities")->get("branch_in_service")->get("identities")->as_array()[0],
            json::Value(data->get("network")->get("branches")->as_array()[0].get("uid")->as_string()));
  // The first and last occurrence of the quoted key coincide, so it appears exactly once in the
  // document; the lookup above has already shown that it is there.
  EXPECT_EQ(bytes->find("\"network\""), bytes->rfind("\"network\""));
  // Index 1 is the point to which time_points_of gives a duration.
  EXPECT_EQ(data->get("time_points")->as_array()[1].get("duration")->get("nanos")->as_u64(), 500u);
}

// Entries stating the identities of the entry before them share its list on
// reading: an entry whose identities differ anywhere, or are written in
// another form, still reads as its own text says, on both roads.
TEST(IrCollections, EntriesSharingIdentitiesReadAsWritten) {
  auto value = series_of(balanced_points(balanced_net(), 3));
  auto bytes = encode_module(Module::new_module(value));
  ASSERT_TRUE(bytes.ok());
  const std::string& doc = *bytes;
  // The third entry's bus identities and values, as the pretty writer lays
  // them out.
  const std::string key = "\"bus_voltage_magnitude\": {\n";
  // The first search finds the first entry. The nested call finds the second by starting one past
  // that, and the outer one the third, so the edits below hit the last entry while two unedited
  // ones precede it.
  std::size_t at = doc.find(key);
  at = doc.find(key, doc.find(key, at + 1) + 1);
  ASSERT_NE(at, std::string::npos);
  // Each search starts at the bracket before it, which relies on the identities list being written
  // ahead of the values list and on neither containing another bracket.
  const std::size_t open = doc.find('[', at);
  const std::size_t close = doc.find(']', open);
  const std::size_t vopen = doc.find('[', close);
  const std::size_t vclose = doc.find(']', vopen);
  const std::string ids = doc.substr(open, close + 1 - open);
  const std::string values = doc.substr(vopen, vclose + 1 - vopen);
  // Changes the first occurrence alone, on its own copy of the text. from has to be present,
  // because std::string::replace throws when handed npos as a position.
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Puts new lists in place of the third entry's two, and keeps the text between them and around
  // them byte for byte.
  auto doc_with = [&](const std::string& new_ids, const std::string& new_values) {
    return doc.substr(0, open) + new_ids + doc.substr(close + 1, vopen - close - 1) + new_values +
           doc.substr(vclose + 1);
  };
  const std::size_t comma = ids.find(",\n");
  // Keeps the text up to the first identity, then adds what follows the last quote, that is the
  // line break and closing bracket. The result is a well-formed list of one.
  const std::string one_id = ids.substr(0, comma) + ids.substr(ids.rfind('"') + 1);
  const std::string e = "READ.MODULE.INVALID: quantity `bus_voltage_magnitude` ";
  struct Case {
    std::string doc, expected;
  };
  const std::vector<Case> cases = {
      {doc, "ok"},
      {doc_with(replaced(ids, "\"2\"", "\"9\""), values),
       e + "identity 1 is `9`; the network resolves `2` at that position"},
      {doc_with(replaced(ids, "\"2\"", "\"\\u0032\""), values), "ok"},
      {doc_with(one_id, replaced(values, ",", "]").substr(0, values.find(',') + 1)),
       e + "states 1 identities; the network resolves 2"},
      {doc_with(replaced(ids, "\"2\"", "\"2\", \"3\""), replaced(values, ",", ", 1, ")),
       e + "states 3 identities; the network resolves 2"},
      {doc_with(ids, replaced(values, "1.0", "\"NaN\"")), "ok"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(series_failure(decode_module(cases[i].doc)), cases[i].expected) << i;
    // Parsing and rewriting gives the same content in the compact layout, and the outcome must not
    // depend on layout. The escaped identity becomes a plain "2" in this second form.
    auto tree = json::parse_document(cases[i].doc);
    ASSERT_TRUE(tree.ok()) << i;
    EXPECT_EQ(series_failure(decode_module(json::to_text(*tree, kSeriesCompact))),
              cases[i].expected)
        << i;
  }
  // A list the writer never lays out fails with the general reading's
  // wording and position.
  std::string trailing = doc;
  // The comma goes directly before the closing bracket of the third entry's identities.
  trailing.insert(close, ",");
  // Line numbers start at one, so this is the number of newlines ahead of the bracket plus one.
  // The column is left open in the check below, which stops at that word.
  const auto line = 1 + std::count(doc.begin(), doc.begin() + static_cast<std::ptrdiff_t>(close), '\n');
  const std::string got = series_failure(decode_module(trailing));
  EXPECT_TRUE(got.starts_with("READ.MODULE.INVALID: trailing comma at line " +
                              std::to_string(line) + " column "))
      << got;
}

TEST(IrCollections, EncodingRefusals) {
  // Runs the encoder alone and yields "ok" or the message, so the refusals below happen before any
  // text exists to be read.
  auto encode = [](const ModuleValue& v) { return series_failure(encode_module(Module::new_module(v))); };
  const std::string e = "READ.MODULE.INVALID: ";
  // Equal networks in two handles pass; one written differently names its
  // position.
  auto a = balanced_points(balanced_net(), 1);
  // a and b are built separately from equal networks and c from a network with another load. The
  // pairs separate equality of content, which is what counts, from being the same object.
  auto b = balanced_points(balanced_net(), 1);
  auto c = balanced_points(balanced_net(7.0), 1);
  EXPECT_EQ(encode(scenarios_of({ModuleValue(a[0]), ModuleValue(b[0])})), "ok");
  // Entries are counted from zero, so entry 2 is the third scenario, the first whose network
  // differs from that of a[0].
  EXPECT_EQ(encode(scenarios_of({ModuleValue(a[0]), ModuleValue(b[0]), ModuleValue(c[0])})),
            e + "operating point collection entry 2 uses a different base network");
  // The same rule and wording apply when the points sit in a time series.
  std::vector<op::BalancedOperatingPoint> mixed{a[0], b[0], c[0]};
  EXPECT_EQ(encode(series_of(mixed)),
            e + "operating point collection entry 2 uses a different base network");

  // The dynamic types here are filled in directly, which lets a test state element types, counts
  // and contents that disagree with each other.
  prob::collect::DynamicTimeSeries geo{"kelvane.GeoLayer", "kelvane.TimeSeries<kelvane.GeoLayer>",
                                       core::collect::SharedList<TimePoint>(),
                                       prob::collect::SeriesValues()};
  EXPECT_EQ(encode(ModuleValue(geo)),
            e + "Kelvane IR cannot encode a time series of `kelvane.GeoLayer`");
  // The first element matches the declared type and the second does not, so looking at the first
  // alone would miss the mismatch.
  prob::collect::DynamicTimeSeries wrong{
      "kelvane.BalancedNetwork", "kelvane.TimeSeries<kelvane.BalancedNetwork>",
      core::collect::SharedList<TimePoint>(time_points_of(2)),
      prob::collect::SeriesValues(core::collect::SharedList<ModuleValue>(
          std::vector<ModuleValue>{ModuleValue(balanced_net()), ModuleValue(mc_net())}))};
  EXPECT_EQ(encode(ModuleValue(wrong)),
            e + "collection declares `kelvane.BalancedNetwork` elements but contains "
                "`kelvane.MulticonductorNetwork`");
  // Operating point entries and time points of other counts.
  const std::string point_type = "kelvane.OperatingPoint<kelvane.BalancedNetwork>";
  // Three time points against two values. The encoder has to compare the counts itself, as this
  // series was not made by time_series_from_list.
  prob::collect::DynamicTimeSeries shape{
      point_type, "kelvane.TimeSeries<" + point_type + ">",
      core::collect::SharedList<TimePoint>(time_points_of(3)),
      prob::collect::SeriesValues(core::collect::SharedList<op::BalancedOperatingPoint>(
          balanced_points(balanced_net(), 2)))};
  EXPECT_EQ(encode(ModuleValue(shape)),
            e + "VALIDATE.TIME_SERIES.SHAPE: time series has 2 values for 3 time points");
  // The first scenario holds an operating point as declared, the second a bare network, so the
  // error names the declared type and the one found.
  std::vector<core::collect::Scenario<ModuleValue>> list{{"x", {}, ModuleValue(a[0])},
                                                         {"y", {}, ModuleValue(balanced_net())}};
  prob::collect::DynamicScenarioSet set{
      point_type, "kelvane.ScenarioSet<" + point_type + ">",
      core::collect::SharedList<core::collect::Scenario<ModuleValue>>(list),
      std::make_shared<const core::collect::ScenarioIndex>()};
  EXPECT_EQ(encode(ModuleValue(set)), e + "collection declares `" + point_type +
                                          "` elements but contains `kelvane.BalancedNetwork`");
  // Empty collections.
  prob::collect::DynamicScenarioSet empty{
      point_type, "kelvane.ScenarioSet<" + point_type + ">",
      core::collect::SharedList<core::collect::Scenario<ModuleValue>>(),
      std::make_shared<const core::collect::ScenarioIndex>()};
  // With no entries there is no operating point to supply a base network. The expected text is
  // exact: scenarios stands alone and no network key is written, not even as null.
  auto bytes = encode_module(Module::new_module(ModuleValue(empty)));
  ASSERT_TRUE(bytes.ok());
  EXPECT_NE(bytes->find(R"("data": {
      "scenarios": []
    })"),
            std::string::npos)
      << *bytes;
  series_round_trip(ModuleValue(empty), "kelvane.ScenarioSet<" + point_type + ">");
  // Both lists of the mismatched series are emptied together, because the encoder compares their
  // lengths; zero against zero is a valid series.
  shape.time_points = core::collect::SharedList<TimePoint>();
  shape.values =
      prob::collect::SeriesValues(core::collect::SharedList<op::BalancedOperatingPoint>());
  series_round_trip(ModuleValue(shape), "kelvane.TimeSeries<" + point_type + ">");
}

// ---------------------------------------------------------------------------
// Decoding: forms, checks and the scenario rule.

std::string series_decode(const std::string& tag, const std::string& data, bool data_first = false) {
  // data goes in raw, so cases may pass malformed or oddly shaped JSON. The flag decides whether
  // the tag or the data comes first.
  std::string value = data_first ? R"({"data":)" + data + R"(,"type":")" + tag + R"("})"
                                 : R"({"type":")" + tag + R"(","data":)" + data + "}";
  std::string f = series_failure(decode_module(kSeriesHead + value + "}"));
  // The position suffix is cut off because it differs between the two member orders; without it
  // one expected text can serve both.
  auto at = f.find(" at line");
  return at == std::string::npos ? f : f.substr(0, at);
}

const std::string kBS = "kelvane.ScenarioSet<kelvane.BalancedNetwork>";
const std::string kBT = "kelvane.TimeSeries<kelvane.BalancedNetwork>";
const std::string kBPT = "kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.BalancedNetwork>>";
const std::string kBPS = "kelvane.ScenarioSet<kelvane.OperatingPoint<kelvane.BalancedNetwork>>";
// A set whose scenarios each hold a whole series, used to show that the inner series is checked as
// well.
const std::string kBTS = "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.BalancedNetwork>>";

TEST(IrCollections, DecodingTable) {
  const std::string n = network_compact(balanced_net());
  // An empty p leaves the probability key out. Both arguments are pasted in as JSON text, which is
  // how a quoted "NaN" and the escape for a zero character reach the reader.
  auto sc = [&](const std::string& id, const std::string& p) {
    return R"({"id":")" + id + "\"" + (p.empty() ? "" : R"(,"probability":)" + p) +
           R"(,"value":)" + n + "}";
  };
  auto set = [&](std::vector<std::string> items) {
    std::string s = R"({"scenarios":[)";
    for (std::size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i];
    return s + "]}";
  };
  const std::string e = "READ.MODULE.INVALID: ";
  struct Case {
    std::string tag, data, expected;
  };
  // Several rows fix which complaint wins. A repeated id is reported although its first
  // probability is -0.25, and a missing probability names the earliest scenario without one. A
  // network series compares counts before labels, while an operating point series refuses an empty
  // label first. Limits are tried from both sides: 999999999 nanoseconds pass and 1000000000 do
  // not; -0.0 is an acceptable probability; a sum too large by 1e-10 is refused.
  std::vector<Case> cases = {
      {kBS, R"({"scenarios":[]})", "ok"},
      {kBS, "[[]]", "ok"},
      {kBS, "[]", e + "invalid length 0, expected struct StoredScenarioSet with 1 element"},
      {kBS, "{}", e + "missing field `scenarios`"},
      {kBS, R"({"scenarios":[],"note":1})",
       e + "unknown field `note`, expected `scenarios`"},
      {kBS, "5", e + "invalid type: integer `5`, expected struct StoredScenarioSet"},
      {kBPS, R"({"network":null,"scenarios":[]})", "ok"},
      {kBPS, "[null,[]]", "ok"},
      {kBPS, "[null]",
       e + "invalid length 1, expected struct StoredOperatingPointScenarioSet with 2 elements"},
      {kBPS, R"({"network":null,"network":null,"scenarios":[]})",
       e + "duplicate field `network`"},
      {kBPS, R"({"scenarios":[],"note":1})",
       e + "unknown field `note`, expected `network` or `scenarios`"},
      {kBPS, R"({"network":)" + n + R"(,"scenarios":[]})",
       e + "an empty operating point scenario set cannot carry a network"},
      {kBPS, R"({"scenarios":[{"id":"a","quantities":{}}]})",
       e + "a nonempty operating point scenario set needs its base network"},
      {kBPS, R"({"network":)" + n + R"(,"scenarios":[{"id":"a","quantities":{}},{"id":"b"}]})",
       e + "missing field `quantities`"},
      // Scenario ids and the scenario rule.
      {kBS, set({sc("a", ""), sc("A", "")}), "ok"},
      {kBS, set({sc("a", "-0.25"), sc("a", "")}), e + "duplicate scenario id `a`"},
      {kBS, set({sc("", "")}), e + "scenario id cannot be empty"},
      {kBS, set({sc("x", ""), sc("y", "1"), sc("z", "")}),
       e + "VALIDATE.SCENARIO.MISSING_PROBABILITY: scenario `x` has no probability"},
      {kBS, set({sc("x", "0.1"), sc("y", "0.2"), sc("z", "0.7")}), "ok"},
      {kBS, set({sc("x", "0.5"), sc("y", "0.5000000001")}),
       e + "VALIDATE.SCENARIO.PROBABILITY_SUM: scenario probabilities must sum to one; found "
           "1.0000000001"},
      {kBS, set({sc("x", "-0.0"), sc("y", "1")}), "ok"},
      {kBS, set({sc("x", "-0.25"), sc("y", "1.25")}),
       e + "VALIDATE.SCENARIO.INVALID_PROBABILITY: scenario `x` probability must be finite and "
           "nonnegative; found -0.25"},
      {kBS, set({sc("x", "\"NaN\""), sc("y", "1")}),
       e + "VALIDATE.SCENARIO.INVALID_PROBABILITY: scenario `x` probability must be finite and "
           "nonnegative; found NaN"},
      {kBS, set({sc("x\\u0000", "")}),
       e + "VALIDATE.SCENARIO.INVALID_ID: a scenario ID must be nonempty and bounded"},
      {kBS, set({R"({"id":"a","value":)" + n + R"(,"weight":1})"}),
       e + "unknown field `weight`, expected one of `id`, `probability`, `value`"},
      {kBS, R"({"scenarios":[["a",null,)" + n + "]]}", "ok"},
      {kBS, R"({"scenarios":[["a",1]]})",
       e + "invalid length 2, expected struct StoredScenario with 3 elements"},
      // Time series.
      {kBT, R"({"time_points":[],"values":[]})", "ok"},
      {kBT, R"({"time_points":[],"values":[],"network":null})",
       e + "unknown field `network`, expected `time_points` or `values`"},
      {kBT, R"({"values":[]})", e + "missing field `time_points`"},
      {kBT, R"({"time_points":[{"label":"a"},{"label":""}],"values":[)" + n + "]}",
       e + "time series has 1 values for 2 time points"},
      {kBT, R"({"time_points":[{"label":""}],"values":[)" + n + "]}",
       e + "time point label cannot be empty"},
      {kBT, R"({"time_points":[{"label":"a","duration":{"secs":1,"nanos":1000000000}}],"values":[)" +
                n + "]}",
       e + "time point `a` has an invalid nanosecond remainder 1000000000"},
      {kBT, R"({"time_points":[{"label":"a","duration":{"secs":1,"nanos":999999999}}],"values":[)" +
                n + "]}",
       "ok"},
      {kBT, R"({"time_points":[{"label":"a\u0000"}],"values":[)" + n + "]}",
       e + "VALIDATE.TIME_POINT.INVALID_LABEL: a time point label must be nonempty and bounded"},
      {kBT, R"({"time_points":[["a"]],"values":[]})",
       e + "invalid length 1, expected struct TimePoint with 2 elements"},
      {kBT, R"({"time_points":[{"label":"a","time":1}],"values":[]})",
       e + "unknown field `time`, expected `label` or `duration`"},
      {kBT, R"({"time_points":[{"label":"a","duration":{"secs":-1,"nanos":0}}],"values":[]})",
       e + "invalid value: integer `-1`, expected u64"},
      {kBT, R"({"time_points":[{"label":"a","duration":{"secs":1,"nanos":4294967296}}],"values":[]})",
       e + "invalid value: integer `4294967296`, expected u32"},
      {kBPT, "[null,[],[]]", "ok"},
      {kBPT, R"({"time_points":[],"values":[]})", "ok"},
      {kBPT, R"({"network":)" + n + R"(,"time_points":[],"values":[]})",
       e + "an empty operating point time series cannot carry a network"},
      {kBPT, R"({"time_points":[{"label":"a"}],"values":[{"quantities":{}}]})",
       e + "a nonempty operating point time series needs its base network"},
      {kBPT, R"({"time_points":[{"label":""}],"values":[]})",
       e + "time point label cannot be empty"},
      {kBPT, R"({"time_points":[{"label":"a"}],"values":[]})",
       e + "operating point time series has 0 values for 1 time points"},
      {kBPT, R"({"network":)" + n + R"(,"time_points":[{"label":"a"},{"label":"b"}],"values":[{"quantities":{}},{"quantities":{"terminal_voltage_angle":[[],[]]}}]})",
       e + "`terminal_voltage_angle` is not a balanced operating point quantity"},
      {kBPT, R"({"network":)" + n + R"(,"time_points":[{"label":"a"}],"values":[[]]})",
       e + "invalid length 0, expected struct StoredOperatingPointAssignment with 1 element"},
      {kBTS, R"({"scenarios":[{"id":"a","value":{"time_points":[{"label":""}],"values":[)" + n +
                 "]}}]}",
       e + "time point label cannot be empty"},
  };
  for (const auto& c : cases) {
    // Each case runs with the tag first and then with the data first, and the wording must be the
    // same.
    EXPECT_EQ(series_decode(c.tag, c.data), c.expected) << c.data;
    EXPECT_EQ(series_decode(c.tag, c.data, true), c.expected) << c.data;
  }
  // Surplus elements, as each road words them.
  EXPECT_EQ(series_decode(kBS, "[[],[]]"), e + "trailing characters");
  EXPECT_EQ(series_decode(kBS, "[[],[]]", true),
            e + "invalid length 2, expected 1 element in sequence");
}

TEST(IrCollections, DecodedNetworksAreValidatedInOrder) {
  const std::string good = network_compact(balanced_net());
  net::BalancedNetwork broken = balanced_net();
  // Bus 9 does not exist in this network of buses 1 and 2. The load is changed after construction,
  // and network_compact still writes it, so the reader is the one to object.
  broken.loads_mut()[0].bus = 9;
  const std::string bad = network_compact(broken);
  // Each scenario wraps its network in a one-point series, so the network lies two collections
  // deep.
  auto scenario = [](const std::string& id, const std::string& n) {
    return R"({"id":")" + id + R"(","value":{"time_points":[{"label":"t"}],"values":[)" + n +
           "]}}";
  };
  // The faulty network sits in the second scenario, behind a good one. Just the start of the
  // message is compared, as the validation details follow it.
  std::string got = series_decode(
      kBTS, R"({"scenarios":[)" + scenario("a", good) + "," + scenario("b", bad) + "]}");
  EXPECT_TRUE(got.starts_with("READ.MODULE.INVALID: decoded network fails validation: ")) << got;
  EXPECT_EQ(series_decode(kBTS, R"({"scenarios":[)" + scenario("a", good) + "]}"), "ok");
}

TEST(IrCollections, EntryBound) {
  // Makes n time points and no values. The lengths disagree for n above zero, yet 65536 reads as
  // "ok" below, so this reading step does not compare them.
  auto list = [](std::size_t n) {
    std::string s = R"({"time_points":[)";
    for (std::size_t i = 0; i < n; ++i) s += i ? R"(,{"label":"t"})" : R"({"label":"t"})";
    return s + R"(],"values":[]})";
  };
  // Calls the collection readers below the level of decode_module, so the texts come without the
  // READ.MODULE.INVALID prefix. The buffered branch captures the document first and reads from the
  // capture, as happens when data precedes its tag.
  auto read = [](const std::string& text, bool buffered) {
    json::Reader r(text);
    if (buffered) {
      auto b = json::capture(r);
      auto c = read_collection_buffered(10, *b);
      return c.ok() ? std::string("ok") : c.error().text();
    }
    auto c = read_collection(10, r);
    return c.ok() ? std::string("ok") : c.error().text();
  };
  for (bool buffered : {false, true}) {
    // Exactly 65536 entries are still accepted and one more is refused, on both ways of reading.
    EXPECT_EQ(read(list(65536), buffered), "ok");
    EXPECT_EQ(read(list(65537), buffered),
              "a stored record carries more than 65536 collection entries");
    // The surplus element is read before the bound refuses it.
    std::string text = list(65536);
    // The first "]" closes time_points, so the extra element becomes number 65537 of that list. It
    // has an unknown key as well as being one too many, and the key is what gets reported.
    text.insert(text.find("]"), R"(,{"label":"t","x":1})");
    std::string got = read(text, buffered);
    EXPECT_EQ(got, "unknown field `x`, expected `label` or `duration`");
  }
}

}  // namespace
}  // namespace kelvane::stored
