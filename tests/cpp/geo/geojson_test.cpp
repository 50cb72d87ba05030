// The canonical GeoJSON text of layers and its reading back.
#include <gtest/gtest.h>

#include <cmath>

#include "tx/geo/layer/geojson.hpp"
#include "tx/geo/layer/sidecar.hpp"

namespace kelvane::tx::geo::layer {
namespace {

// The id is copied before the string is moved into the name; swapping the two lines would leave
// the id with a moved-from value. The target stays at its default, which is written as "bus".
GeoFeature bus(std::string id, double x, double y) {
  GeoFeature f;
  f.key.id = id;
  f.key.name = std::move(id);
  f.geometry = GeoPoint{x, y};
  return f;
}

// The whole text is compared, so member order, indentation and number spelling are all fixed.
// Members are sorted by name, whole doubles keep a ".0", NaN becomes null because JSON has no such
// number, and unset optional members are left out.
TEST(GeoJsonWriter, WritesSortedMembersAndCanonicalNumbers) {
  GeoLayer layer;
  layer.space = DiagramSpace{Canvas{800.0, std::nan(""), std::string("px")}};
  layer.kind = LocationKind::manual;
  GeoFeature b = bus("7", 1.0, -0.5);
  b.key.uid = "u\"\n\x01";
  // A feature's own kind goes into its properties, while the layer's kind goes into the
  // "kelvane_geo" block. The line below sets none, so its properties have no "kind".
  b.kind = LocationKind::source;
  GeoFeature line;
  line.target = GeoTargetKind::branch;
  line.key.index = 3;  // never written
  line.from = "1";
  line.to = "2";
  line.geometry = GeoLineString{{{1e-7, 1.5e300}, {std::nan(""), 2.0}}};
  layer.features = {b, line};
  // The expected text includes a version string, so it has to be kept in step with the version the
  // writer emits.
  EXPECT_EQ(write_geojson(layer), R"({
  "features": [
    {
      "geometry": {
        "coordinates": [
          1.0,
          -0.5
        ],
        "type": "Point"
      },
      "properties": {
        "id": "7",
        "kind": "source",
        "name": "7",
        "target": "bus",
        "uid": "u\"\n\u0001"
      },
      "type": "Feature"
    },
    {
      "geometry": {
        "coordinates": [
          [
            1e-7,
            1.5e300
          ],
          [
            null,
            2.0
          ]
        ],
        "type": "LineString"
      },
      "properties": {
        "from": "1",
        "target": "branch",
        "to": "2"
      },
      "type": "Feature"
    }
  ],
  "kelvane_geo": {
    "canvas": {
      "height": null,
      "units": "px",
      "width": 800.0
    },
    "kelvane_version": "0.11.5",
    "kind": "manual",
    "space": "diagram"
  },
  "type": "FeatureCollection"
})");
}

TEST(GeoJsonWriter, EmptyAndMinimalLayers) {
  EXPECT_EQ(write_geojson(GeoLayer{}), R"({
  "features": [],
  "kelvane_geo": {
    "kelvane_version": "0.11.5",
    "space": "unknown"
  },
  "type": "FeatureCollection"
})");
  GeoLayer geographic;
  geographic.space = GeographicSpace{std::string()};
  EXPECT_NE(write_geojson(geographic).find("\"crs\": \"\""), std::string::npos);
  // A diagram space without a canvas writes no "canvas" member, whereas a canvas with no fields
  // set is written as an empty object. That keeps the two states distinct in the text.
  GeoLayer no_canvas;
  no_canvas.space = DiagramSpace{};
  EXPECT_EQ(write_geojson(no_canvas).find("canvas"), std::string::npos);
  GeoLayer empty_canvas;
  empty_canvas.space = DiagramSpace{Canvas{}};
  EXPECT_NE(write_geojson(empty_canvas).find("\"canvas\": {}"), std::string::npos);
}

// What the sidecar reader produces comes back unchanged through the
// canonical text: spaces, crs, canvas, both kinds, targets, branch keys.
TEST(GeoJsonWriter, ReaderLayersRoundTrip) {
  std::vector<GeoLayer> layers;
  {
    GeoLayer l;
    l.space = ProjectedSpace{std::string("EPSG:3857")};
    l.kind = LocationKind::derived;
    GeoFeature s = bus("S1", 300.0, 400.0);
    s.target = GeoTargetKind::substation;
    s.kind = LocationKind::synthetic;
    GeoFeature r;
    r.target = GeoTargetKind::branch;
    r.key.id = "+0042";
    // The writer leaves the index out, so this layer can only compare equal if the reader derives
    // 42 again from the id text "+0042", while keeping the sign and zeros in the id itself.
    r.key.index = 42;
    r.key.name = "tie";
    r.from = "1";
    r.to = "2";
    r.geometry = GeoLineString{{{0.25, 0.5}, {1, 2}, {3, 4}}};
    // This branch is identified by uid alone, with no id, index or end buses, so the reader must
    // not invent any of them.
    GeoFeature u;
    u.target = GeoTargetKind::branch;
    u.key.uid = "L-9";
    u.kind = LocationKind::manual;
    u.geometry = GeoLineString{{{5, 6}, {7, 8}}};
    // The last bus exercises non-ASCII text, escaped quotes and exponents at both ends of the
    // scale. Coordinates are kept finite, since NaN does not equal itself and would defeat the
    // comparison.
    l.features = {s, r, u, bus("ä \"q\"", -1e-300, 1e21)};
    layers.push_back(l);
  }
  {
    GeoLayer l;
    l.space = DiagramSpace{Canvas{1024.0, 768.0, std::nullopt}};
    l.features = {bus("1", 10, 20)};
    layers.push_back(l);
  }
  {
    GeoLayer l;
    l.space = GeographicSpace{};
    l.features = {bus("1", -71.06, 42.36)};
    layers.push_back(l);
  }
  for (const GeoLayer& l : layers) {
    auto back = read_geo_sidecar(write_geojson(l), std::nullopt);
    ASSERT_TRUE(back.ok()) << back.error().display();
    EXPECT_EQ(back.value().layer, l) << write_geojson(l);
    EXPECT_TRUE(back.value().notes.empty());
  }
}

// When target and geometry disagree, the geometry wins on reading: a point marked as a branch
// returns as a bus, and a line marked as a substation returns as a branch. A point marked as a
// substation does agree and keeps its target, as S1 shows in the round trip above.
TEST(GeoJsonWriter, TargetShapeMismatchesReadAsTheShape) {
  GeoLayer l;
  l.space = UnknownSpace{};
  GeoFeature p = bus("1", 1, 2);
  p.target = GeoTargetKind::branch;
  GeoFeature s;
  s.target = GeoTargetKind::substation;
  s.key.id = "S9";
  s.geometry = GeoLineString{{{1, 2}, {3, 4}}};
  l.features = {p, s};
  auto back = read_geo_sidecar(write_geojson(l), std::nullopt);
  ASSERT_TRUE(back.ok());
  ASSERT_EQ(back.value().layer.features.size(), 2u);
  EXPECT_EQ(back.value().layer.features[0].target, GeoTargetKind::bus);
  EXPECT_EQ(back.value().layer.features[1].target, GeoTargetKind::branch);
}

}  // namespace
}  // namespace kelvane::tx::geo::layer
