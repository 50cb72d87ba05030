// The sidecar reader: a table of sidecars with the layers and notes they
// give, the failures, the note budget and a public coordinate file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tx/geo/layer/geojson.hpp"
#include "tx/geo/layer/sidecar.hpp"

namespace kelvane::tx::geo::layer {
namespace {

// A compact description of a layer: one line per feature
// "<target> uid=.. id=.. name=.. index=.. from=.. to=.. kind=.. @x,y;x,y".
std::string describe(const GeoLayer& l) {
  // Default stream formatting gives up to six significant digits and drops trailing zeros, so 3.0
  // prints as 3. Expected layers in the table must be written that way.
  std::ostringstream o;
  o << core::geo::coordinate_space_text(l.space);
  // The space is a variant, so at most one of these three lookups is non-null and at most one
  // suffix is printed.
  if (auto* g = std::get_if<GeographicSpace>(&l.space); g && g->crs) o << "(" << *g->crs << ")";
  if (auto* p = std::get_if<ProjectedSpace>(&l.space); p && p->crs) o << "(" << *p->crs << ")";
  if (auto* d = std::get_if<DiagramSpace>(&l.space); d && d->canvas) o << "(canvas)";
  if (l.kind) o << " kind=" << location_kind_text(*l.kind);
  for (const GeoFeature& f : l.features) {
    o << "\n" << target_kind_text(f.target);
    // A key part is printed only when it is set, so an id that the reader should not have filled
    // in shows up as a mismatch.
    if (f.key.uid) o << " uid=" << *f.key.uid;
    if (f.key.id) o << " id=" << *f.key.id;
    if (f.key.name) o << " name=" << *f.key.name;
    if (f.key.index) o << " index=" << *f.key.index;
    if (f.from) o << " from=" << *f.from;
    if (f.to) o << " to=" << *f.to;
    if (f.kind) o << " kind=" << location_kind_text(*f.kind);
    o << " @";
    if (auto* p = std::get_if<GeoPoint>(&f.geometry)) {
      o << p->x << "," << p->y;
    } else {
      // Empty before the first point and a semicolon afterwards, so 0,0;1,1 has no separator at
      // either end.
      const char* sep = "";
      for (const GeoPoint& q : std::get<GeoLineString>(f.geometry).points) {
        o << sep << q.x << "," << q.y;
        sep = ";";
      }
    }
  }
  return o.str();
}

// One line per note in the order they were recorded. A read without notes gives an empty string.
std::string notes_of(const GeoReadState& s) {
  std::string out;
  for (const auto& d : s.notes) out += std::string(d.code()) + ": " + d.message() + "\n";
  return out;
}

// One sidecar with its complete expected layer and notes. The notes default to empty, so a row
// that leaves them out also asserts that the reader recorded none.
struct Case {
  const char* what;
  const char* hint;  // nullptr: no hint
  std::string text;
  std::string layer;
  std::string notes = "";
};

// Where the text declares no space, the coordinates decide it: 180,-90 is still geographic because
// the limits are inclusive, while x 200 makes the layer unknown. A declaration wins over the
// numbers, so 500 stays geographic under a CRS84 name and 1,1 stays unknown when the text says so.
TEST(GeoSidecar, ReadsEachFormIntoLayersAndNotes) {
  // Raised by the record that has a from but no to: one endpoint does not identify a branch.
  // Either both endpoints or an id, uid or name is needed.
  const std::string skipped_route =
      "READ.GEO.SOURCE_MALFORMED: skipped a branch route with no id, uid, name, or endpoint "
      "pair\n";
  // In the CSV rows the first matching column is used even if its cell is empty, so id 1 is
  // dropped although x holds 5. Cells lose their CSV quotes and then one more layer of single or
  // double quotes, which makes '12.5' a number. Endpoint columns beat a path column. A headerless
  // row fills both id and name, and one with an empty id is dropped without a note. A bad number
  // is noted in a headerless row, but a row under a header, such as the one with "1,5", goes
  // silently.
  const Case cases[] = {
      {"header csv", "c.csv", "Bus ID,Longitude,Latitude\n101,-71.06,42.36\n",
       "geographic\nbus id=101 @-71.06,42.36"},
      {"headerless one-cell rows", nullptr,
       "\xEF\xBB\xBF"
       "101 -71.06 42.36\r\n101,-71.06\n,1,2\n101,-71.06\nb,x,y\n",
       "geographic\nbus id=101 name=101 @-71.06,42.36",
       "READ.GEO.SOURCE_MALFORMED: skipped a buscoords row with fewer than 3 columns\n"
       "READ.GEO.SOURCE_MALFORMED: skipped a buscoords row with unparseable coordinates\n"},
      {"first alias wins even when empty", "a.csv", "id,lon,x,lat\n1,,5,6\n2,3,,4\n",
       "geographic\nbus id=2 @3,4"},
      {"quotes and quoted cells", "q.csv",
       "name,x,y\n\"a\"\"b\",'12.5',\"\"\"7\"\"\"\n\"a,b\",\"1,5\",2\n",
       "geographic\nbus name=a\"b @12.5,7"},
      {"space inference at the edge", "e.csv", "id,x,y\n1,180,-90\n",
       "geographic\nbus id=1 @180,-90"},
      {"space inference beyond", "e.csv", "id,x,y\n1,200,10\n", "unknown\nbus id=1 @200,10"},
      {"csv route from endpoints", "r.csv",
       "from,to,lat1,lon1,lat2,lon2,path\n1,2,10,20,30,40,\"[[0,0],[1,1]]\"\n",
       "geographic\nbranch from=1 to=2 @20,10;40,30"},
      {"json record numbers as text", nullptr,
       R"([{"id": 7, "lon": 1, "lat": 2}, {"bus": 7.0, "lon": "3", "lat": " '4' "}])",
       "geographic\nbus id=7 @1,2\nbus id=7.0 @3,4"},
      {"json numeric fallback id needs a branch kind", nullptr,
       R"([{"id": 12, "from": "1", "to": "2", "lon1": 0, "lat1": 0, "lon2": 1, "lat2": 1},
           {"id": 12, "kind": "Line", "lon1": 0, "lat1": 0, "lon2": 1, "lat2": 1},
           {"id": 12, "kind": "Line", "uid": "U", "lon1": 0, "lat1": 0, "lon2": 1, "lat2": 1},
           {"branch": "+0042", "path": [[0, 0], [1, 1, 9]]},
           {"id": "L-12", "path": [[0, 0], [1, 1]]},
           {"from": "1", "path": [[0, 0], [1, 1]]}])",
       "geographic\nbranch from=1 to=2 @0,0;1,1\nbranch id=12 index=12 @0,0;1,1\n"
       "branch uid=U id=12 @0,0;1,1\nbranch id=+0042 index=42 @0,0;1,1\n"
       "branch id=L-12 @0,0;1,1",
       skipped_route},
      {"json members in name order, arrays of objects are rows", nullptr,
       R"({"buses": [{"id": "B", "x": 1, "y": 1}], "branches": [{"name": "L", "path": [[0,0],[2,2]]}],
           "meta": {"id": "ignored"}})",
       "geographic\nbranch name=L @0,0;2,2\nbus id=B @1,1"},
      {"geojson with kelvane_geo", "layer.GeoJSON",
       R"({"type": "FeatureCollection", "crs": "EPSG:3857",
           "kelvane_geo": {"space": "diagram", "kind": "manual", "canvas": [640, null]},
           "features": [
             {"type": "Feature", "geometry": {"type": "Point", "coordinates": ["1", "2", 3]},
              "properties": {"Target": "SUBSTATION", "name": "S", "kind": {"derived": null}}},
             {"type": "Feature", "geometry": {"type": "Point", "coordinates": [5, 6]},
              "properties": {"target": "branch", "id": 4}},
             {"type": "Feature", "geometry": {"type": "Point", "coordinates": [5]}},
             {"type": "Feature", "geometry": {"type": "Point", "coordinates": ["a", 6]}},
             {"type": "Feature", "geometry": {"type": "LineString", "coordinates": [[1, 2]]}},
             {"type": "Feature", "geometry": {"type": "Polygon", "coordinates": []}},
             {"type": "Feature", "geometry": {"type": "Polygon", "coordinates": []}},
             {"type": "Feature", "geometry": {"type": "point", "coordinates": [1, 2]}},
             {"type": "Feature", "geometry": {"coordinates": [1, 2]}},
             {}, 7, {"geometry": null},
             {"geometry": {"type": "Point", "coordinates": [900, 900]}}]})",
       "diagram(canvas) kind=manual\nsubstation name=S kind=derived @1,2\nbus id=4 @5,6",
       "READ.GEO.SOURCE_MALFORMED: skipped a Point feature with unusable coordinates\n"
       "READ.GEO.SOURCE_MALFORMED: skipped a Point feature with unusable coordinates\n"
       "READ.GEO.SOURCE_MALFORMED: skipped a LineString feature with fewer than 2 points\n"
       "READ.GEO.SOURCE_MALFORMED: skipped unsupported GeoJSON geometry `Polygon`\n"
       "READ.GEO.SOURCE_MALFORMED: skipped unsupported GeoJSON geometry `point`\n"
       // A point that names no bus places nothing, and no stored layer holds it.
       "READ.GEO.SOURCE_MALFORMED: skipped a Point feature with no bus id, uid, or name in its "
       "properties\n"},
      {"named crs", nullptr,
       R"({"crs": {"type": "name", "properties": {"name": "urn:ogc:def:crs:OGC:1.3:CRS84"}},
           "kelvane_geo": {"kind": "source"},
           "features": [{"geometry": {"type": "Point", "coordinates": [500, 1]}, "properties": {"id": "1"}}]})",
       "geographic(urn:ogc:def:crs:OGC:1.3:CRS84) kind=source\nbus id=1 @500,1"},
      {"unknown declared", nullptr,
       R"({"kelvane_geo": {"space": "unknown", "crs": 5},
           "features": [{"geometry": {"type": "Point", "coordinates": [1, 1]}, "properties": {"id": "1"}}]})",
       "unknown\nbus id=1 @1,1"},
      {"features not an array: records", nullptr,
       R"({"features": {"id": 1}, "id": "A", "lon": 1, "lat": 2})", "geographic\nbus id=A @1,2"},
  };
  // Ids in JSON records keep their number text, so 7 and 7.0 differ. A numeric id also becomes the
  // branch index only where a branch kind or a branch member marks it as one and no uid is given:
  // "+0042" keeps its text and gives index 42, while L-12 gives none. Record members are visited
  // by name, so branches come before buses.
  for (const Case& c : cases) {
    // A null hint becomes an empty optional, which leaves the reader to work out the format from
    // the text alone.
    auto r =
        read_geo_sidecar(c.text, c.hint ? std::optional<std::string_view>(c.hint) : std::nullopt);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().display();
    // In the GeoJSON row the kelvane_geo block overrides the top-level crs. Property names and
    // target values match in any case, but geometry types do not, so "point" is unsupported. A
    // point marked as a branch is stored as a bus, since a branch needs a line. A third coordinate
    // is dropped.
    EXPECT_EQ(describe(r.value().layer), c.layer) << c.what;
    // Repeated notes follow two policies: two bad points give two identical lines, while two
    // Polygon features give one. Entries with no geometry type at all, such as {} or 7, leave no
    // note.
    EXPECT_EQ(notes_of(r.value()), c.notes) << c.what;
  }
}

TEST(GeoSidecar, FailuresAreFormatReadErrors) {
  struct Fail {
    std::string text;
    const char* hint;
    std::string display;
  };
  // A .json or .geojson hint fixes the format, so CSV text under coords.json fails as JSON;
  // without a hint a leading brace or bracket selects JSON. Text that parses but yields no feature
  // is an error too, including a lone point that names no bus. In the last row there is one
  // bracket per column, so the error at column 128 means that the 128th nested array is the one
  // refused.
  const Fail fails[] = {
      {"\xEF\xBB\xBF\n\n  \n", nullptr,
       "geo layer read error: no bus coordinates or branch routes found"},
      {"id,x,y\n1,2,3\n", "coords.json",
       "geo layer read error: invalid JSON: expected value at line 1 column 1"},
      {"{\"id\": 1,\n  ", nullptr,
       "geo layer read error: invalid JSON: EOF while parsing a value at line 2 column 2"},
      {"[1] x", "a.geojson",
       "geo layer read error: invalid JSON: trailing characters at line 1 column 5"},
      {"x,y\n1,2\n", nullptr, "geo layer read error: no bus coordinates or branch routes found"},
      {R"({"type": "Feature", "geometry": {"type": "Point", "coordinates": [1, 2]}})", nullptr,
       "geo layer read error: no bus coordinates or branch routes found"},
      {std::string(200, '[') + std::string(200, ']'), nullptr,
       "geo layer read error: invalid JSON: recursion limit exceeded at line 1 column 128"},
  };
  for (const Fail& f : fails) {
    auto r =
        read_geo_sidecar(f.text, f.hint ? std::optional<std::string_view>(f.hint) : std::nullopt);
    // Must stop the test here, because the next line reads the error and a success has none.
    ASSERT_FALSE(r.ok()) << f.text;
    EXPECT_EQ(r.error().display(), f.display);
  }
  // A JSON text named .csv is read as CSV.
  auto csv = read_geo_sidecar(R"([{"id": 1, "x": 2, "y": 3}])", "coords.csv");
  ASSERT_FALSE(csv.ok());
  // "csv" alone chooses CSV; "txt" falls through to sniffing.
  EXPECT_TRUE(read_geo_sidecar("1 2 3\n", "csv").ok());
  EXPECT_TRUE(read_geo_sidecar(R"([{"id": 1, "x": 2, "y": 3}])", "coords.txt").ok());
}

TEST(GeoSidecar, NoteBudget) {
  // Forty bad points: forty direct notes, then no budgeted note is added.
  std::string doc = R"({"features": [)";
  // An empty coordinate list gives a direct note each time, with no merging of equal messages.
  for (int i = 0; i < 40; ++i) doc += R"({"geometry": {"type": "Point", "coordinates": []}},)";
  // This would give a budgeted note, but the forty notes already present exceed the limit of 16.
  doc += R"({"geometry": {"type": "Polygon"}},)";
  // One usable point is needed, since a sidecar without any feature fails and would return no
  // notes to count.
  doc += R"({"geometry": {"type": "Point", "coordinates": [1, 2]}, "properties": {"id": "1"}}]})";
  auto r = read_geo_sidecar(doc, std::nullopt);
  ASSERT_TRUE(r.ok());
  // Exactly forty: neither the Polygon note nor a truncation note was added on top.
  EXPECT_EQ(r.value().notes.size(), 40u);
  // Distinct budgeted messages stop at 16 with the truncation note.
  std::string csv = "id,x,y\n";
  std::string headerless;
  // All thirty rows fail on the same cell q and so produce the same message.
  for (int i = 0; i < 30; ++i) headerless += "b" + std::to_string(i) + ",q,1\n";
  headerless += "ok,1,2\n";
  auto h = read_geo_sidecar(headerless, std::nullopt);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h.value().notes.size(), 1u);  // one message, recorded once
  std::string polys = R"({"features": [)";
  // The type name is part of the message, so Poly0 to Poly29 give thirty different ones. The first
  // sixteen are kept, and the seventeenth entry is the truncation note.
  for (int i = 0; i < 30; ++i)
    polys += R"({"geometry": {"type": "Poly)" + std::to_string(i) + R"("}},)";
  polys += R"({"geometry": {"type": "Point", "coordinates": [1, 2]}, "properties": {"id": "1"}}]})";
  auto p = read_geo_sidecar(polys, std::nullopt);
  ASSERT_TRUE(p.ok());
  // A fatal check, because the lines below index element 16.
  ASSERT_EQ(p.value().notes.size(), 17u);
  EXPECT_EQ(p.value().notes[16].code(), "READ.GEO.NOTES_TRUNCATED");
  EXPECT_EQ(p.value().notes[16].message(), "further reader notes suppressed");
}

TEST(GeoSidecar, ReadsPublicBusCoordinateFile) {
  const std::filesystem::path path =
      std::filesystem::path(KELVANE_TESTDATA_DIR) / "opendss" / "test2_Buscoords.dss";
  // The data directory may not be present in every checkout, so a missing file skips the test and
  // does not fail it.
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no test data";
  // Binary mode passes the line endings to the reader exactly as they are in the file.
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto r = read_geo_sidecar(text, "test2_Buscoords.dss");
  ASSERT_TRUE(r.ok()) << r.error().display();
  const GeoLayer& l = r.value().layer;
  // Stops the test before the first feature is accessed in an empty list.
  ASSERT_FALSE(l.features.empty());
  EXPECT_EQ(l.features[0].key.id, "b1");
  EXPECT_EQ(std::get<GeoPoint>(l.features[0].geometry), (GeoPoint{49.125, 12.0004}));
  // The two comment lines give one note.
  EXPECT_EQ(r.value().notes.size(), 1u);
}

}  // namespace
}  // namespace kelvane::tx::geo::layer
