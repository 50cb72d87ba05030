// BMOPF geographic side data, the geo metadata conversions and the
// extension key check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "dist/format/bmopf/geo_sideload.hpp"
#include "kelvane/dist_geo/conversion.hpp"
#include "kelvane/transform/extension_keys.hpp"

namespace kelvane {
namespace {

namespace json = core::json;
namespace model = dist::model;
namespace bg = dist::format::bmopf::geo;

// The text must be valid JSON: the expectation only records a failure, and the result is
// dereferenced either way. The move hands the parsed document out of the result without copying
// it.
json::Value parse(std::string_view text) {
  auto v = json::parse_document(text);
  EXPECT_TRUE(v.ok()) << text;
  return std::move(*v);
}

// One bus B1 and one line L1, neither with coordinates. The ids in the tests below hit or miss
// these two, and a new network per call keeps a geometry assigned in one case from showing up in
// the next.
model::MulticonductorNetwork sample() {
  model::MulticonductorNetworkTables t;
  model::DistBus b;
  b.id = "B1";
  t.buses.push_back(b);
  model::DistLine l;
  l.name = "L1";
  t.lines.push_back(l);
  return model::MulticonductorNetwork(std::move(t));
}

TEST(BmopfGeoSideload, AssignsMatchingGeometriesAndReportsTheRest) {
  struct Case {
    // Turns on the range check for degrees: a point at x 200 is refused when this is true and
    // accepted when it is false.
    bool geographic;
    const char* kind;
    const char* id;
    const char* geometry;
    bool assigned;
  };
  // Refusals come from several rules. A point takes exactly two numbers, so [4, 50, 1] fails; a
  // line needs at least two points, and a string such as "2" is not taken as a number. The kind is
  // matched with its case, so "Bus" finds nothing, and the id is looked up within its kind, so a
  // line called B1 does not match the bus. The last row is a feature without a usable kind or id,
  // passed on with placeholder text and a null geometry.
  const Case cases[] = {
      {true, "bus", "B1", R"({"type": "Point", "coordinates": [4.35, 50.85]})", true},
      {true, "bus", "B1", R"({"type": "Point", "coordinates": [200, 50.85]})", false},
      {false, "bus", "B1", R"({"type": "Point", "coordinates": [200, 50.85]})", true},
      {false, "bus", "B1", R"({"type": "Point", "coordinates": [4, 50, 1]})", false},
      {false, "Bus", "B1", R"({"type": "Point", "coordinates": [4, 50]})", false},
      {false, "line", "B1", R"({"type": "Point", "coordinates": [4, 50]})", false},
      {false, "bus", "B2", R"({"type": "Point", "coordinates": [4, 50]})", false},
      {false, "line", "L1", R"({"type": "LineString", "coordinates": [[0, 0]]})", false},
      {false, "line", "L1", R"({"type": "LineString", "coordinates": [[0, 0], [1, "2"]]})", false},
      {true, "line", "L1", R"({"type": "LineString", "coordinates": [[0, 0], [1, 2], [3, 4]]})",
       true},
      {false, "feature", "(missing kind or id)", "null", false},
  };
  for (const Case& c : cases) {
    // Declared before the context because the context keeps plain pointers to the network and the
    // findings, which must outlive it.
    model::MulticonductorNetwork n = sample();
    dist::collect::Findings findings;
    bg::GeoSideloadContext ctx;
    ctx.geographic = c.geographic;
    // The index has to come from the same network the pointer names, so that an id found in it
    // leads to an element of that network.
    ctx.index = bg::SideloadIndex::of(n);
    ctx.network = &n;
    ctx.findings = &findings;
    bg::read_geojson_sideload(ctx, c.kind, c.id, parse(c.geometry));
    EXPECT_EQ(ctx.assigned, c.assigned) << c.geometry;
    // A refusal adds exactly one finding and a success adds none, so the two outcomes cannot be
    // confused. The reads of element 0 below depend on that one finding being there.
    EXPECT_EQ(findings.findings.size(), c.assigned ? 0u : 1u) << c.geometry;
    if (!c.assigned) {
      EXPECT_EQ(findings.findings[0].code(), "READ.BMOPF.RETAINED_SOURCE_ONLY");
      EXPECT_EQ(findings.findings[0].message(),
                std::string(c.kind) + " " + c.id +
                    ": geometry is invalid or names no matching element; retained without "
                    "assigning coordinates");
    }
  }
  model::MulticonductorNetwork n = sample();
  dist::collect::Findings findings;
  // Filled by position: not geographic, the index, the network, assigned starting as false, then
  // the findings. One context serves both calls below, as a whole file of features would use it.
  bg::GeoSideloadContext ctx{false, bg::SideloadIndex::of(n), &n, false, &findings};
  bg::read_geojson_sideload(ctx, "bus", "B1",
                            parse(R"({"type": "Point", "coordinates": [4, 50]})"));
  bg::read_geojson_sideload(ctx, "line", "L1",
                            parse(R"({"type": "LineString", "coordinates": [[0, 0], [1, 2]]})"));
  // The first coordinate lands in the first member, so [4, 50] becomes 4.0, 50.0. The location is
  // marked as Source because it was read from input.
  EXPECT_EQ(n.tables().buses[0].location,
            (model::DistLocation{4.0, 50.0, model::DistLocationKind::Source}));
  // Index 1 is the second vertex, [1, 2]. Route points carry the Source mark one by one, like a
  // bus location.
  EXPECT_EQ(n.tables().lines[0].route->at(1),
            (model::DistLocation{1.0, 2.0, model::DistLocationKind::Source}));
}

TEST(BmopfGeoSideload, ReadsTheCanvas) {
  struct Case {
    const char* text;
    std::string result;  // "w h u" or the error text
  };
  // Folds a success or a failure into one string so that the table needs a single expected column.
  // std::to_string prints six decimals, hence 800.000000, and an absent value shows as a dash.
  auto show = [](const json::Result<core::geo::Canvas>& r) {
    if (!r.ok()) return r.error().text();
    auto n = [](const std::optional<double>& v) { return v ? std::to_string(*v) : "-"; };
    return n(r->width) + " " + n(r->height) + " " + r->units.value_or("-");
  };
  // The canvas reads from an object or from an array by position, so [1024] sets the width alone.
  // Unknown members are skipped and null counts as absent, but a number given as a string is an
  // error, as are a repeated field and a fourth array element.
  const Case cases[] = {
      {R"({"width": 800, "height": 600, "units": "px", "other": [1]})", "800.000000 600.000000 px"},
      {R"({"width": null})", "- - -"},
      {R"([1024])", "1024.000000 - -"},
      {R"({"width": "800"})", "invalid type: string \"800\", expected f64"},
      {R"({"height": 1, "height": 2})", "duplicate field `height`"},
      {R"([1, 2, "u", 4])", "invalid length 4, expected 3 elements in sequence"},
      {R"({"units": 5})", "invalid type: integer `5`, expected a string"},
      {R"(7)", "invalid type: integer `7`, expected struct DistCanvas"},
  };
  for (const Case& c : cases) {
    json::Reader reader(c.text);
    // The ordered parse has to let both height members through; the duplicate is then reported by
    // the canvas reader and not by the parser.
    auto v = json::parse_ordered(reader);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(show(bg::deserialize_dist_canvas(*v)), c.result) << c.text;
  }
}

TEST(BmopfGeoSideload, OrdersFeaturesByKindAndId) {
  // The input is shuffled across kinds, with the two features that have no properties kept apart,
  // so an untouched order cannot pass.
  std::vector<json::Value> features = {
      parse(R"({"properties": {"kind": "line", "id": "L1"}})"),
      parse(R"({"type": "Feature", "n": 1})"),
      parse(R"({"properties": {"kind": "bus", "id": "B10"}})"),
      parse(R"({"type": "Feature", "n": 2})"),
      parse(R"({"properties": {"kind": "bus", "id": "B1"}})"),
      parse(R"({"properties": {"kind": "bus", "id": "a"}})"),
      parse(R"({"properties": {"kind": "bus", "id": "a b"}})"),
  };
  // Kind and id go into the key as JSON text, quotes included, and a missing one becomes a bare
  // null. The quotes matter for the order checked below.
  EXPECT_EQ(bg::geojson_feature_key(features[4]), "\"bus\":\"B1\"");
  EXPECT_EQ(bg::geojson_feature_key(features[1]), "null:null");
  // The two features without properties share the key null:null. A stable sort keeps equal
  // elements in input order, so n 1 stays ahead of n 2.
  std::stable_sort(
      features.begin(), features.end(),
      [](const json::Value& a, const json::Value& b) { return bg::geojson_feature_less(a, b); });
  std::vector<std::string> keys;
  for (const auto& f : features) keys.push_back(json::to_compact(f));
  // The order is that of the key text, closing quote included. B1 comes before B10 because the
  // quote sorts below 0, yet "a b" comes before "a" because a space sorts below the quote. Bare
  // null sorts after a quoted kind. The compact writer prints members by name, so id precedes kind
  // here although the input had them the other way round.
  EXPECT_EQ(keys, (std::vector<std::string>{R"({"properties":{"id":"B1","kind":"bus"}})",
                                            R"({"properties":{"id":"B10","kind":"bus"}})",
                                            R"({"properties":{"id":"a b","kind":"bus"}})",
                                            R"({"properties":{"id":"a","kind":"bus"}})",
                                            R"({"properties":{"id":"L1","kind":"line"}})",
                                            R"({"n":1,"type":"Feature"})",
                                            R"({"n":2,"type":"Feature"})"}));
}

TEST(GeoMetaConversion, ConvertsThroughTheObjectForm) {
  using tx::geo::LocationKind;
  auto to = [](core::geo::CoordinateSpace s) { return dist_geo::to_dist_geo(s, std::nullopt); };
  EXPECT_EQ(to(core::geo::DiagramSpace{})->space,
            core::geo::CoordinateSpace(core::geo::DiagramSpace{}));
  // A canvas with no values must stay a present canvas and not collapse into a diagram space
  // without one.
  EXPECT_EQ(to(core::geo::DiagramSpace{core::geo::Canvas{}})->space,
            core::geo::CoordinateSpace(core::geo::DiagramSpace{core::geo::Canvas{}}));
  // NaN has no JSON number, so the width comes back absent while the height and units survive. It
  // could not be compared as NaN anyway, since NaN is unequal to itself.
  EXPECT_EQ(to(core::geo::DiagramSpace{core::geo::Canvas{std::nan(""), 2.0, "u"}})->space,
            core::geo::CoordinateSpace(
                core::geo::DiagramSpace{core::geo::Canvas{std::nullopt, 2.0, "u"}}));
  EXPECT_EQ(to(core::geo::GeographicSpace{std::string()})->space,
            core::geo::CoordinateSpace(core::geo::GeographicSpace{std::string()}));
  auto meta = dist_geo::to_dist_geo(core::geo::ProjectedSpace{"EPSG:3857"}, LocationKind::manual);
  EXPECT_EQ(meta->kind, model::DistLocationKind::Manual);
  // A kind may also be written as an object with one member whose payload is null. The name is
  // matched with its case, and a payload other than null, such as 1, is refused.
  EXPECT_EQ(*dist_geo::location_kind_from_string(parse(R"({"manual": null})")),
            LocationKind::manual);
  EXPECT_FALSE(dist_geo::location_kind_from_string(parse(R"({"Manual": null})")).ok());
  EXPECT_FALSE(dist_geo::location_kind_from_string(parse(R"({"manual": 1})")).ok());
}

TEST(ExtensionKeys, AnyKeyInvalid) {
  using M = std::map<std::string, int>;
  EXPECT_FALSE(transform::any_key_invalid(M{}));
  EXPECT_FALSE(transform::any_key_invalid(M{{"a.b", 1}, {"x.y.z", 2}}));
  // A valid key has a dot with text on both sides of every dot. The good key a.b accompanies each
  // bad one: in the map's order "ab" comes after it and the other three before it, so a check that
  // stops at either end of the map would fail here.
  for (const char* bad : {"ab", "a.", ".a", "a..b"})
    EXPECT_TRUE(transform::any_key_invalid(M{{"a.b", 1}, {bad, 2}})) << bad;
}

}  // namespace
}  // namespace kelvane
