// Stored operating points: the quantity map on both reading roads, the
// record forms, the decoding checks against the network, the encoding caps
// and identities, and whole documents.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "kelvane/stored/document.hpp"
#include "kelvane/stored/network.hpp"
#include "kelvane/stored/operating_point.hpp"
#include "prob/operating/series.hpp"

namespace kelvane::stored {
namespace {

namespace json = core::json;
namespace net = tx::network;
namespace op = prob::operating;

// Folds a decode result into one string, "ok" or the displayed error, so success and failure cases
// can be compared with the same string check.
std::string point_failure(const core::Result<Module>& r) {
  return r.ok() ? "ok" : r.error().fmt_display();
}

// Two buses, a branch without uid, three loads (the last without uid), a
// generator G1 and a switch.
net::BalancedNetwork point_network() {
  // The tests depend on these exact counts and on row order: stored identities are compared
  // position by position with what this network resolves.
  net::NetworkBody body;
  body.name = "op";
  body.base_mva = 100.0;
  // The bus ids double as the identities of bus quantities, which appear as the strings "1" and
  // "2" in the tests below.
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
  for (const char* uid : {"L1", "L2", ""}) {
    net::Load l;
    l.bus = 2;
    // An empty name leaves the optional uid unset rather than setting it to an empty string, so
    // the third load needs an identity from elsewhere.
    if (*uid) l.uid = uid;
    body.loads.mut().push_back(l);
  }
  net::Generator g;
  g.bus = 1;
  g.uid = "G1";
  body.generators.mut().push_back(g);
  net::Switch s;
  s.from = 1;
  s.to = 2;
  s.uid = "S1";
  body.switches.mut().push_back(s);
  return net::BalancedNetwork(std::move(body));
}

// Builds a one-row series over the network and returns its single point. The columns must match
// the network in length: three loads, two buses and one switch. The NaN and the negative zero put
// values into the point that plain JSON numbers or simple equality handle poorly.
op::BalancedOperatingPoint small_point(net::BalancedNetwork n) {
  op::BalancedSeriesInput in;
  in.network = std::move(n);
  in.time_points = {core::collect::TimePoint{"t0", std::nullopt}};
  in.quantities.push_back(op::QuantityInput{"load_active_power", op::DenseInput{{1.5, -0.0, 3}}});
  in.quantities.push_back(op::QuantityInput{
      "bus_voltage_angle", op::DenseInput{{std::numeric_limits<double>::quiet_NaN(), 0.25}}});
  in = op::balanced::add_switch_closed_column(std::move(in), {false});
  auto s = op::balanced::build_operating_point_series(std::move(in));
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().fmt_display());
  // One time point was supplied, so the first point is also the last.
  return s->values.get().front();
}

// The text stops right after the "value" key, so each user appends the tagged value and then one
// more closing brace for the document.
const std::string kPointHead =
    R"({"schema":"kvn-ir","version":2,"producer":{"name":"kelvane","version":"0.11.5"},"value":)";

// ---------------------------------------------------------------------------
// The quantity map and the record on both roads.

std::string quantities_text_road(std::string_view data) {
  // Reads straight from the text, so the errors shown here carry a line and column. On success the
  // result is the count and the first name in map order, which needs at least one quantity:
  // begin() of an empty map must not be dereferenced.
  json::Reader r(data);
  auto q = engine::Quantities::read(r);
  return q.ok() ? "ok " + std::to_string(q->size()) + " " + q->begin()->first : q.error().display();
}
// Captures the whole value first and then reads the quantities from that buffer. Errors are taken
// as text without a position, which is why the same fault has two expected strings in the cases
// below.
std::string quantities_buffered_road(std::string_view data) {
  json::Reader r(data);
  auto b = json::capture(r);
  if (!b.ok()) return b.error().text();
  auto q = engine::Quantities::read_buf(*b);
  if (!q.ok()) return q.error().text();
  return "ok " + std::to_string(q->size()) + " " + q->begin()->first;
}

// Writes n distinct quantities with empty columns. Numbering from 100 keeps three digits up to n =
// 900, so byte order equals numeric order and q100 comes first. The extra text goes in before the
// closing brace and must bring its own leading comma.
std::string quantity_names(int n, const std::string& extra = "") {
  std::string s = "{";
  for (int i = 0; i < n; ++i)
    s += (i ? "," : "") + ("\"q" + std::to_string(100 + i) + "\":[[],[]]");
  return s + extra + "}";
}

TEST(IrOperatingPoint, QuantityMapOnBothRoads) {
  struct Case {
    std::string data, text, buffered;
  };
  // All inputs sit on one line, so just the column varies. For the 65-name case, 64 entries of 14
  // characters, 63 commas and the opening brace make 960; the comma and "q100" in quotes add 7,
  // which gives column 967.
  const std::string at = " at line 1 column ";
  // Several expectations pin the order of checks. A repeated name has its value read first: a bad
  // value is reported at column 34 as a missing field, and the duplicate is reported at column 28
  // only after a good value. An empty identity and the string "NaN" both pass at this level; the
  // empty identity is refused later, when a whole document is decoded.
  std::vector<Case> cases = {
      {R"({"b":[[],[]],"a":{"values":[],"identities":[]}})", "ok 2 a", "ok 2 a"},
      {R"({"Bus":[[],[]],"bus":[[],[]]})", "ok 2 Bus", "ok 2 Bus"},
      {quantity_names(64), "ok 64 q100", "ok 64 q100"},
      // The 65th name fails before its value, even a bad or repeated one.
      {quantity_names(64, R"(,"q100":5)"),
       "a stored operating point carries more than 64 quantities" + at + "967",
       "a stored operating point carries more than 64 quantities"},
      {R"({"a":[[],[]],"a":{"identities":[]}})", "missing field `values`" + at + "34",
       "missing field `values`"},
      {R"({"a":[[],[]],"a":[["x"],[1]]})", "duplicate operating point quantity `a`" + at + "28",
       "duplicate operating point quantity `a`"},
      {"[]", "invalid type: sequence, expected at most 64 operating point quantities" + at + "0",
       "invalid type: sequence, expected at most 64 operating point quantities"},
      {"null", "invalid type: null, expected at most 64 operating point quantities" + at + "4",
       "invalid type: null, expected at most 64 operating point quantities"},
      {R"({"a":[["1"]]})",
       "invalid length 1, expected struct StoredQuantity with 2 elements" + at + "12",
       "invalid length 1, expected struct StoredQuantity with 2 elements"},
      {R"({"a":[["1"],[1.05],[]]})", "trailing characters" + at + "20",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"a":{"identities":[],"values":[],"unit":1}})",
       "unknown field `unit`, expected `identities` or `values`" + at + "40",
       "unknown field `unit`, expected `identities` or `values`"},
      {R"({"a":{"identities":[],"identities":[]}})", "duplicate field `identities`" + at + "34",
       "duplicate field `identities`"},
      {R"({"a":{}})", "missing field `identities`" + at + "7", "missing field `identities`"},
      {R"({"a":[[7],[]]})",
       "invalid type: integer `7`, expected a record identifier of at most 65536 bytes" + at +
           "8",
       "invalid type: integer `7`, expected a record identifier of at most 65536 bytes"},
      {R"({"a":[[],[null]]})",
       "invalid type: null, expected a JSON number or \"Infinity\", \"-Infinity\", or \"NaN\"" +
           at + "14",
       "invalid type: null, expected a JSON number or \"Infinity\", \"-Infinity\", or \"NaN\""},
      {R"({"a":[[""],["NaN"]]})", "ok 1 a", "ok 1 a"},
      {R"({"a":[{},[]]})",
       "invalid type: map, expected a sequence of at most 4194304 operating point identities" +
           at + "6",
       "invalid type: map, expected a sequence of at most 4194304 operating point identities"},
  };
  // Every case runs on both roads, so a change to one reader that leaves the other behind shows up
  // here.
  for (const auto& c : cases) {
    EXPECT_EQ(quantities_text_road(c.data), c.text) << c.data;
    EXPECT_EQ(quantities_buffered_road(c.data), c.buffered) << c.data;
  }
  // Names of 65536 bytes are read; one more byte is refused.
  std::string name(65536, 'n');
  // The longest accepted name is tried on the text road and the first refused length on the
  // buffered road, where the message has no column to account for.
  EXPECT_EQ(quantities_text_road("{\"" + name + "\":[[],[]]}"), "ok 1 " + name);
  EXPECT_EQ(quantities_buffered_road("{\"" + name + "n\":[[],[]]}"),
            "a stored operating point quantity name exceeds 65536 bytes");
}

TEST(IrOperatingPoint, RecordForms) {
  std::string network = network_compact(point_network());
  // Wraps a record in a full document, with the tag before or after the data. With the data first,
  // the decoder meets the record before the tag that says how to read it.
  auto decode = [&](const std::string& data, bool data_first = false) {
    std::string value =
        data_first
            ? R"({"data":)" + data + R"(,"type":"kelvane.OperatingPoint<kelvane.BalancedNetwork>"})"
            : R"({"type":"kelvane.OperatingPoint<kelvane.BalancedNetwork>","data":)" + data + "}";
    std::string f = point_failure(decode_module(kPointHead + value + "}"));
    // Cuts off the position, since moving the tag shifts the columns. That lets one expected
    // string serve both orders.
    auto at = f.find(" at line");
    return at == std::string::npos ? f : f.substr(0, at);
  };
  struct Case {
    std::string data, expected;
  };
  // The record may be an object or a two-element array with the network before the quantities.
  // Quantities may be empty but not absent, and when both fields are missing the network is the
  // one named.
  std::vector<Case> cases = {
      {R"({"quantities":{},"network":)" + network + "}", "ok"},
      {R"({"network":)" + network + "}", "READ.MODULE.INVALID: missing field `quantities`"},
      {"{}", "READ.MODULE.INVALID: missing field `network`"},
      {R"({"network":)" + network + R"(,"quantities":{},"note":1})",
       "READ.MODULE.INVALID: unknown field `note`, expected `network` or `quantities`"},
      {"[" + network + "]",
       "READ.MODULE.INVALID: invalid length 1, expected struct StoredOperatingPoint with 2 "
       "elements"},
      {"[" + network + ",{}]", "ok"},
      {"5", "READ.MODULE.INVALID: invalid type: integer `5`, expected struct StoredOperatingPoint"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode(c.data), c.expected) << c.data;
    EXPECT_EQ(decode(c.data, true), c.expected) << c.data;
  }
  // Kept out of the shared loop because it is checked for the data-first order alone. The wording
  // counts the elements, as the buffered road does for a quantity with three parts, where the text
  // road reports trailing characters.
  EXPECT_EQ(decode("[" + network + ",{},1]", true),
            "READ.MODULE.INVALID: invalid length 3, expected 2 elements in sequence");
}

// ---------------------------------------------------------------------------
// Decoding against the network.

TEST(IrOperatingPoint, DecodingChecksInNameOrder) {
  auto n = point_network();
  // Gives the third load and the branch identities before decoding, so the expected messages can
  // quote them.
  fill_missing_component_ids(n);
  // Read back from the network instead of written out, so the test does not depend on how missing
  // identities are formed.
  const std::string third = n->loads->at(2).uid.value();
  auto run = [&](StoredQuantities q) {
    auto p = balanced_operating_point_from_stored(n, q);
    return p.ok() ? std::string("ok") : p.error().fmt_display();
  };
  using Q = StoredQuantity;
  const std::string e = "READ.MODULE.INVALID: ";
  EXPECT_EQ(run({}), "ok");
  // The first three identities match, yet the report is about the count: lengths are compared
  // before a surplus entry is looked at.
  EXPECT_EQ(run({{"load_active_power", Q{{"L1", "L2", third, "x"}, {1, 2, 3, 4}}}}),
            e + "quantity `load_active_power` states 4 identities; the network resolves 3");
  // Positions count from zero and the comparison is case-sensitive, so `l2` at position 1 does not
  // match `L2`.
  EXPECT_EQ(run({{"load_active_power", Q{{"L1", "l2", third}, {1, 2, 3}}}}),
            e + "quantity `load_active_power` identity 1 is `l2`; the network resolves `L2` at "
                "that position");
  EXPECT_EQ(run({{"switch_closed", Q{{"S1"}, {0.5}}}}),
            e + "boolean operating point quantity `switch_closed` contains 0.5; expected 0 or 1");
  // The message writes the value in plain decimals, not as 1e-7.
  EXPECT_EQ(run({{"switch_closed", Q{{"S1"}, {1e-7}}}}),
            e + "boolean operating point quantity `switch_closed` contains 0.0000001; expected "
                "0 or 1");
  EXPECT_EQ(run({{"switch_closed", Q{{"S1"}, {std::numeric_limits<double>::quiet_NaN()}}}}),
            e + "boolean operating point quantity `switch_closed` contains NaN; expected 0 or 1");
  // Negative zero compares equal to zero, so it passes as a boolean.
  EXPECT_EQ(run({{"switch_closed", Q{{"S1"}, {-0.0}}}}), "ok");
  // The column is empty, so the name alone is enough for a refusal.
  EXPECT_EQ(run({{"terminal_voltage_angle", Q{}}}),
            e + "`terminal_voltage_angle` is not a balanced operating point quantity");
  // Faults in two quantities: the first name in byte order is reported.
  EXPECT_EQ(run({{"bus_voltage_angle", Q{{"9", "1"}, {0, 0}}},
                 {"branch_tap_ratio", Q{{"x"}, {1}}}}),
            e + "quantity `branch_tap_ratio` identity 0 is `x`; the network resolves `" +
                n->branches->at(0).uid.value() + "` at that position");
  // This name is accepted for a balanced network above, which shows that each network kind has its
  // own set of quantity names.
  auto mc = multiconductor_operating_point_from_stored(dist::model::MulticonductorNetwork(),
                                                       {{"bus_voltage_angle", Q{}}});
  EXPECT_EQ(mc.error().fmt_display(),
            e + "`bus_voltage_angle` is not a multiconductor operating point quantity");
  // With no switches in the network, an empty column matches it. The column must still exist
  // afterwards with a layout of size zero, not be dropped.
  auto empty = multiconductor_operating_point_from_stored(dist::model::MulticonductorNetwork(),
                                                          {{"switch_closed", Q{}}});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->column("switch_closed")->layout.size(), 0u);
}

TEST(IrOperatingPoint, UidlessRowsAreNamedByTableAndPosition) {
  // A network whose identities count as given is not filled: its load
  // without uid in the fourth row is loads:3.
  auto n = point_network();
  n.loads_mut().push_back(net::Load{});
  // Naming the third load leaves the fourth as the one row that needs a name from its table and
  // position.
  n.loads_mut()[2].uid = "L3";
  n.mark_ids_given();
  StoredQuantities q{{"load_reactive_power", StoredQuantity{{"L1", "L2", "L3", "loads:3"}, {1, 2, 3, 4}}}};
  auto p = balanced_operating_point_from_stored(n, q);
  ASSERT_TRUE(p.ok()) << p.error().fmt_display();
  // Row 0 is the single decoded point and position 3 is the unnamed load, so its value is the
  // fourth one stored.
  EXPECT_EQ(p->column("load_reactive_power")->value_at(0, 3), 4.0);
}

TEST(IrOperatingPoint, ManyMapsShareOneTable) {
  auto n = point_network();
  fill_missing_component_ids(n);
  StoredQuantities a{{"bus_voltage_magnitude", StoredQuantity{{"1", "2"}, {1.0, 1.01}}}};
  StoredQuantities b{{"bus_voltage_magnitude", StoredQuantity{{"1", "2"}, {0.98, 0.99}}}};
  StoredQuantities c{};
  // Both maps have the same names and identities, so they can become two rows of one table. Each
  // point then holds the shared table and its own row number.
  auto same = balanced_operating_points_from_stored(n, {&a, &b});
  ASSERT_TRUE(same.ok());
  EXPECT_EQ((*same)[0].quantities, (*same)[1].quantities);
  EXPECT_EQ((*same)[1].row, 1u);
  // The arguments are row, then position: row 1 comes from the second map, and position 1 in it is
  // bus 2, hence 0.99.
  EXPECT_EQ((*same)[1].column("bus_voltage_magnitude")->value_at(1, 1), 0.99);
  // The second map is empty. Its point must report the column as absent and not show values
  // belonging to the first.
  auto mixed = balanced_operating_points_from_stored(n, {&a, &c});
  ASSERT_TRUE(mixed.ok());
  EXPECT_EQ((*mixed)[1].column("bus_voltage_magnitude"), nullptr);
}

// ---------------------------------------------------------------------------
// Encoding.

TEST(IrOperatingPoint, EncodingResolvesIdentitiesOnACopy) {
  auto n = point_network();
  auto point = small_point(n);
  auto stored = balanced_point_to_stored(point);
  ASSERT_TRUE(stored.ok());
  // The point's own network keeps its missing uid; the stored one is filled.
  EXPECT_FALSE(point.network->loads->at(2).uid);
  // The filled identity is taken from the stored network, because the stored quantities must name
  // the row exactly as that network does.
  const std::string third = stored->network->loads->at(2).uid.value();
  const auto& q = stored->quantities;
  ASSERT_EQ(q.size(), 3u);
  // Quantities come out in name order, not in the order small_point added them, which was load
  // power first.
  EXPECT_EQ(q.begin()->first, "bus_voltage_angle");
  EXPECT_EQ(q.at("load_active_power").identities, (std::vector<std::string>{"L1", "L2", third}));
  EXPECT_EQ(q.at("switch_closed").values, std::vector<double>{0.0});
  // NaN is unequal to itself, so this value needs isnan where the others use equality.
  EXPECT_TRUE(std::isnan(q.at("bus_voltage_angle").values[0]));

  // A column the network does not resolve at its length.
  auto other = point_network();
  other.loads_mut().pop_back();
  // Swaps just the network and keeps the three-value load column, so the column no longer fits the
  // two loads that remain.
  auto moved = point;
  moved.network = other;
  auto r = balanced_point_to_stored(moved);
  EXPECT_EQ(r.error().fmt_display(),
            "READ.MODULE.INVALID: quantity `load_active_power` has 3 identities; the network "
            "resolves 2");
}

TEST(IrOperatingPoint, BooleanColumnsStoreOneAndZero) {
  auto n = point_network();
  op::QuantityTable t;
  // The column is built by hand to hold values other than 0 and 1, such as 2.5 and NaN.
  t.emplace("switch_closed",
            op::QuantityColumn{op::IdentityLayout{{"S1", "S2", "S3", "S4"}, {}},
                               op::DenseStorage{{0.0, -0.0, 2.5,
                                                 std::numeric_limits<double>::quiet_NaN()}}});
  op::BalancedOperatingPoint p{n, std::make_shared<const op::QuantityTable>(std::move(t)), 0};
  // Converts the quantities alone. The four switch identities are not held against the network,
  // which has no switches here.
  auto q = multiconductor_quantities_to_stored(
      op::MulticonductorOperatingPoint{dist::model::MulticonductorNetwork(), p.quantities, 0});
  ASSERT_TRUE(q.ok());
  // Any value that is not equal to zero becomes 1, NaN included, and both zeros become 0. The
  // stored column therefore satisfies the decoder, which refuses everything but 0 and 1. This
  // equality cannot tell a negative zero from a positive one.
  EXPECT_EQ(q->at("switch_closed").values, (std::vector<double>{0.0, 0.0, 1.0, 1.0}));
}

TEST(IrOperatingPoint, RecordCap) {
  auto n = point_network();
  fill_missing_component_ids(n);
  // Encodes one load column of the given length. The identities can stay empty strings because
  // both outcomes below are decided by the length before any identity is read.
  auto over = [&](std::size_t count) {
    op::QuantityTable t;
    t.emplace("load_active_power",
              op::QuantityColumn{op::IdentityLayout{std::vector<std::string>(count), {}},
                                 op::DenseStorage{std::vector<double>(count, 1.0)}});
    op::BalancedOperatingPoint p{n, std::make_shared<const op::QuantityTable>(std::move(t)), 0};
    auto r = balanced_point_to_stored(p);
    return r.ok() ? std::string("ok") : r.error().fmt_display();
  };
  // At the cap the column passes it and meets the identity check.
  EXPECT_EQ(over(4194304),
            "READ.MODULE.INVALID: quantity `load_active_power` has 4194304 identities; the "
            "network resolves 3");
  // One value more must fail on the cap instead of the network's count of 3, so the cap check has
  // to run first. Its code belongs to emitting, since the record could not be read back.
  EXPECT_EQ(over(4194305),
            "EMIT.MODULE.RECORD_CAP: a stored record would carry 4194305 operating point values; "
            "Kelvane IR reads at most 4194304");
}

// ---------------------------------------------------------------------------
// Documents.

TEST(IrOperatingPoint, DocumentRoundTripOnBothRoads) {
  auto module = Module::new_module(ModuleValue(small_point(point_network())));
  auto bytes = encode_module(module);
  ASSERT_TRUE(bytes.ok()) << bytes.error().fmt_display();
  auto back = decode_module(*bytes);
  ASSERT_TRUE(back.ok()) << back.error().fmt_display();
  EXPECT_EQ(back->value.type_name(), "kelvane.OperatingPoint<kelvane.BalancedNetwork>");
  auto again = encode_module(*back);
  ASSERT_TRUE(again.ok());
  // Comparing bytes avoids comparing points, where the NaN angle would never equal itself. It also
  // shows that identities filled by the first encoding stay the same in the second.
  EXPECT_EQ(*again, *bytes);
  // Data before its tag.
  auto tree = json::parse_document(*bytes);
  ASSERT_TRUE(tree.ok());
  // Writes the data subtree back as compact text. Non-finite numbers must be strings here, because
  // JSON has no number for the NaN angle and the reader accepts "NaN" in its place.
  std::string data =
      json::to_text(*tree->get("value")->get("data"),
                    json::WriteStyle{false, json::FloatForm::Ir, json::NonFinite::Strings,
                                     json::Escape::Standard});
  std::string doc = kPointHead + R"({"data":)" + data +
                    R"(,"type":"kelvane.OperatingPoint<kelvane.BalancedNetwork>"}})";
  auto data_first = decode_module(doc);
  ASSERT_TRUE(data_first.ok()) << data_first.error().fmt_display();
  // The order of tag and data leaves no trace: encoding again gives the same bytes as the original
  // document.
  EXPECT_EQ(*encode_module(*data_first), *bytes);

  // The label checks on the decoding road.
  std::string net = network_compact(point_network());
  // The three closing braces end the data, the tagged value and the document, so a case supplies
  // just the quantity map.
  auto labels = [&](const std::string& q) {
    return point_failure(decode_module(
        kPointHead + R"({"type":"kelvane.OperatingPoint<kelvane.BalancedNetwork>","data":{"network":)" +
        net + R"(,"quantities":)" + q + "}}}"));
  };
  EXPECT_EQ(labels(R"({"":[[],[]]})"),
            "READ.MODULE.INVALID: operating point quantity name cannot be empty");
  // Both quantities have mismatched lengths and `b` is written first, but `a` is reported: the
  // check runs over the finished map in name order, not while reading.
  EXPECT_EQ(labels(R"({"b":[["1"],[]],"a":[["1","2","3"],[1,2]]})"),
            "READ.MODULE.INVALID: operating point quantity `a` has 2 values; expected 3");
  // The empty identity stands where the network has bus 2. The label check must come before the
  // comparison with the network, or the message would be about a mismatch at position 1.
  EXPECT_EQ(labels(R"({"bus_voltage_angle":[["1",""],[1,2]]})"),
            "READ.MODULE.INVALID: operating point identity cannot be empty");
}

}  // namespace
}  // namespace kelvane::stored
