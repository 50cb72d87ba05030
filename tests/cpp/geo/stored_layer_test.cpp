// The stored form of layers on both reading roads, the writer, the value
// checks and whole documents.
#include <gtest/gtest.h>

#include <cmath>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "kelvane/stored/document.hpp"
#include "kelvane/stored/geo_layer.hpp"

namespace kelvane::stored {
namespace {

namespace json = core::json;
namespace geo = tx::geo;
using Layer = engine::Rec<geo::GeoLayer>;

// "ok" or the error text, on the text road and on the buffered road.
std::string text_road(std::string_view data) {
  // Reads straight from the text. The value check runs only on a layer that was read, and its
  // prefix separates a bad value from a bad shape in the expected results.
  json::Reader r(data);
  auto v = Layer::read(r);
  if (!v.ok()) return v.error().text();
  if (auto fault = check_geo_layer(*v)) return "check: " + *fault;
  return "ok";
}
// Captures the whole value first and then reads the layer from that buffer. Since the buffer knows
// its full length and types, some errors are worded differently from the text road, and a few
// inputs are accepted here alone.
std::string buffered_road(std::string_view data) {
  json::Reader r(data);
  auto b = json::capture(r);
  if (!b.ok()) return b.error().text();
  auto v = Layer::read_buf(*b);
  if (!v.ok()) return v.error().text();
  if (auto fault = check_geo_layer(*v)) return "check: " + *fault;
  return "ok";
}

constexpr const char* kPoint =
    R"({"target": "bus", "key": {"id": "7"}, "geometry": {"point": [1, 2]}})";

// Both roads must agree on what a layer is; rows with a third string pin down the places where
// they differ.
TEST(StoredGeoLayer, ReadsBothRoadsWithTheirTexts) {
  struct Case {
    std::string data;
    std::string text;
    std::string buffered{};  // empty: as the text road
  };
  const std::string f = kPoint;
  // Structs read from an object or from an array by position. In a layer only the space is
  // required, so one element is enough, while a feature needs its first three of six. With too
  // many elements the text road stops at the first extra one and reports trailing characters, but
  // the buffered road can name the total, 4 against 3 or 7 against 6. A null is fine for the
  // optional kind but not for the features list.
  const Case cases[] = {
      {R"({"space": {"space": "unknown"}})", "ok"},
      {R"({"kind": null})", "missing field `space`"},
      {R"([])", "invalid length 0, expected struct GeoLayer with 3 elements"},
      {R"([{"space": "geographic"}])", "ok"},
      {R"([{"space": "geographic"}, null, [], 4])", "trailing characters",
       "invalid length 4, expected 3 elements in sequence"},
      {R"({"space": {"space": "unknown"}, "features": null})",
       "invalid type: null, expected a sequence"},
      {R"({"space": {"space": "unknown"}, "space": {"space": "unknown"}})",
       "duplicate field `space`"},
      {R"({"space": {"space": "unknown"}, "features": [{}]})", "missing field `target`"},
      {R"({"space": {"space": "unknown"}, "features": [["bus", {"id": "7"}, {"point": [1, 2]}]]})",
       "ok"},
      {R"({"space": {"space": "unknown"}, "features": [["bus", {}]]})",
       "invalid length 2, expected struct GeoFeature with 6 elements"},
      {R"({"space": {"space": "unknown"}, "features": [["bus", {"id": "7"}, {"point": [1, 2]}, null, null, null, 1]]})",
       "trailing characters", "invalid length 7, expected 6 elements in sequence"},
      {R"({"space": {"space": "unknown"}, "features": [{"target": "bus", "key": {}, "geometry": {"point": [1, 2]}}]})",
       "check: geo feature 0 names no element"},
      {R"({"space": {"space": "unknown"}, "features": [{"target": "branch", "key": {}, "from": "1", "to": "2", "geometry": {"line_string": [[1, 2]]}}]})",
       "ok"},
      {R"({"space": {"space": "unknown"}, "features": [{"target": "bus", "key": {"id": 7}, "geometry": {"point": [1, 2]}}]})",
       "invalid type: integer `7`, expected a string"},
      {R"({"space": {"space": "unknown"}, "features": [{"target": "bus", "key": {"id": "7"}, "geometry": "point"}]})",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"space": {"space": "unknown"}, "features": [{"target": "bus", "key": {"id": "7"}, "geometry": {"point": [1]}}]})",
       "invalid length 1, expected an array of length 2"},
      {R"({"space": {"space": "unknown"}, "features": [{"target": "bus", "key": {"id": "7"}, "geometry": {"line_string": []}}]})",
       "check: geo feature 0 has no finite geometry"},
      {R"({"space": {"space": "unknown"}, "features": [{"target": "bus", "key": {"id": "7"}, "geometry": {"point": ["NaN", 1]}}]})",
       "check: geo feature 0 has no finite geometry"},
      {R"({"space": {"space": "unknown"}, "features": [{"target": "bus", "key": {"id": "7"}, "geometry": {"point": [null, 1]}}]})",
       "a floating point value cannot be null; use a number, \"Infinity\", \"-Infinity\", or "
       "\"NaN\""},
      {R"({"space": {"space": "unknown"}, "features": [{"target": "Bus", "key": {"id": "7"}, "geometry": {"point": [1, 1]}}]})",
       "unknown variant `Bus`, expected one of `bus`, `branch`, `substation`"},
      {R"({"space": {"space": "Geographic"}})",
       "unknown variant `Geographic`, expected one of `geographic`, `projected`, `diagram`, "
       "`unknown`"},
      {R"({"space": {"crs": "EPSG:4326", "note": 1, "space": "projected"}})", "ok"},
      {R"({"space": ["projected", "EPSG:4326"]})", "ok"},
      {R"({"space": ["unknown", null]})", "invalid length 1, expected 0 elements in sequence"},
      {R"({"space": {"space": 0}})", "invalid type: integer `0`, expected variant identifier",
       "ok"},
      {R"({"space": {"space": 4}})", "invalid type: integer `4`, expected variant identifier",
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {R"({"space": 5})",
       "invalid type: integer `5`, expected internally tagged enum CoordinateSpace"},
      {R"({"space": {"space": "diagram", "canvas": {"width": "Infinity", "height": 600}}})", "ok"},
      {R"({"space": {"space": "diagram", "canvas": {"width": 1, "width": 2}}})",
       "duplicate field `width`"},
  };
  // Some rows pass the reader and fail the check: the string "NaN" is a legal number form but not
  // a finite coordinate, and an empty line string has no geometry. A null coordinate already fails
  // in the reader. An endpoint pair names a branch with an empty key, and a single-point line
  // string is accepted. A numeric space tag works on the buffered road alone, as an index from 0
  // to 3.
  for (const Case& c : cases) {
    EXPECT_EQ(text_road(c.data), c.text) << c.data;
    EXPECT_EQ(buffered_road(c.data), c.buffered.empty() ? c.text : c.buffered) << c.data;
  }
}

TEST(StoredGeoLayer, WritesAndReadsBack) {
  geo::GeoLayer l;
  // An infinite width has no JSON number and so exercises the string form. Infinity equals itself,
  // so the comparison after reading back still works, which it would not with NaN.
  l.space = geo::DiagramSpace{geo::Canvas{HUGE_VAL, 600.0, std::nullopt}};
  l.kind = geo::LocationKind::manual;
  geo::GeoFeature f;
  f.target = geo::GeoTargetKind::branch;
  // Index is the only key part set, so the written key must hold that one member.
  f.key.index = 3;
  f.from = "1";
  f.to = "2";
  f.kind = geo::LocationKind::source;
  f.geometry = geo::GeoLineString{{{1.5, -2}, {3, 4}}};
  l.features = {f};
  std::string out;
  {
    // Indented output, with floats that keep a decimal point and non-finite values as strings. The
    // inner scope ends the writer before the text is compared.
    json::Writer w(out, json::WriteStyle{true, json::FloatForm::Ir, json::NonFinite::Strings});
    Layer::write(w, l);
  }
  // Floats stay recognisable, so -2 is written as -2.0, while the integer index stays 3. Unset
  // optionals, such as the canvas units and the key's other parts, are left out and not written as
  // null.
  EXPECT_EQ(out, R"({
  "space": {
    "space": "diagram",
    "canvas": {
      "width": "Infinity",
      "height": 600.0
    }
  },
  "kind": "manual",
  "features": [
    {
      "target": "branch",
      "key": {
        "index": 3
      },
      "geometry": {
        "line_string": [
          [
            1.5,
            -2.0
          ],
          [
            3.0,
            4.0
          ]
        ]
      },
      "from": "1",
      "to": "2",
      "kind": "source"
    }
  ]
})");
  json::Reader r(out);
  auto back = Layer::read(r);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, l);
  // The first reader has already consumed the text, so the buffered road starts with a new one.
  json::Reader r2(out);
  auto b = json::capture(r2);
  auto back2 = Layer::read_buf(*b);
  ASSERT_TRUE(back2.ok()) << back2.error().text();
  EXPECT_EQ(*back2, l);
}

TEST(StoredGeoLayer, DocumentsRoundTripAndRefuseBadLayers) {
  Module m = Module::new_module(ModuleValue(geo::GeoLayer{}));
  geo::GeoLayer layer;
  // A default feature has an empty key and no endpoints, which the reader's types allow but the
  // value check refuses.
  layer.features.push_back(geo::GeoFeature{});
  m.value = ModuleValue(layer);
  // The check also guards writing: a layer that could not be accepted on reading is refused before
  // any document is produced.
  auto refused = encode_module(m);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().diagnostics().front().message(), "geo feature 0 names no element");
  // A name alone identifies the feature. The default geometry is left as it is, so it must pass
  // the check for the next encode to succeed.
  layer.features[0].key.name = "n";
  m.value = ModuleValue(layer);
  auto text = encode_module(m);
  ASSERT_TRUE(text.ok());
  auto back = decode_module(*text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->value.get<geo::GeoLayer>(), layer);
  // Data before type: the buffered road.
  json::Reader reader(*text);
  // The ordered parse keeps members as they stand in the text, so the swap below survives into the
  // rewritten document.
  auto doc = json::parse_ordered(reader);
  ASSERT_TRUE(doc.ok());
  for (auto& member : doc->as_object()) {
    if (member.key != "value") continue;
    auto& envelope = member.value.as_object().members();
    // Confirms that the encoder puts the type first. If it did not, the swap would move the type
    // to the front and the case would no longer cover data before type.
    ASSERT_EQ(envelope[0].key, "type");
    // With the data ahead of its type, the decoder cannot yet know which reader applies and has to
    // hold the data until the type arrives.
    std::swap(envelope[0], envelope[1]);
  }
  std::string swapped;
  {
    json::Writer w(swapped);
    w.value(*doc);
  }
  // Member order must not change the result: the swapped document has to decode to the same layer.
  auto back2 = decode_module(swapped);
  ASSERT_TRUE(back2.ok()) << back2.error().diagnostics().front().message();
  EXPECT_EQ(back2->value.get<geo::GeoLayer>(), layer);
}

}  // namespace
}  // namespace kelvane::stored
