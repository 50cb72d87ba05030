/*
 * Checks the PowerWorld display reader at two levels: turning a decoded display into a geographic
 * layer, and decoding one from bytes. The byte tests assemble synthetic files step by step:
 * header, then substations adds the identity table and its drawing records, and drawing adds buses
 * and branches on top. Offsets in the builders are counted from the start of each object or from a
 * label's end, so the order of the chained calls is part of the layout. The refusal test then
 * breaks one piece at a time and compares the full error text.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "tx/format/powerworld/display.hpp"

namespace {

using namespace kelvane;
namespace pwd = tx::format::powerworld::pwd;
namespace geo = tx::geo;

namespace {

// A key without a name differs from one with an empty name, so the default is nullopt rather than
// "".
geo::ElementKey display_key(std::string id, std::optional<std::string> name = std::nullopt) {
  geo::ElementKey k;
  k.id = std::move(id);
  k.name = std::move(name);
  return k;
}

}  // namespace

TEST(PowerWorldDisplayLayer, CanvasAndSubstationPoints) {
  pwd::PwdDisplay d;
  // The largest 16-bit width must survive the conversion to double unchanged.
  d.canvas_width = 65535;
  d.canvas_height = 1;
  d.stamp = 9;
  auto empty = pwd::display_geo_layer(d);
  const auto& space = std::get<geo::DiagramSpace>(empty.space);
  ASSERT_TRUE(space.canvas);
  EXPECT_EQ(space.canvas->width, 65535.0);
  EXPECT_EQ(space.canvas->height, 1.0);
  EXPECT_FALSE(space.canvas->units);
  EXPECT_FALSE(empty.kind);
  EXPECT_TRUE(empty.features.empty());

  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Covers the ends of the id range and awkward names: "" yields a key with no name, while two
  // spaces are kept as they are. Id 7 appears twice and both points stay, sharing one key.
  d.substations = {
      {0, "", -1e300, 5.5}, {4294967295u, "  ", nan, -0.0}, {7, "Seven", 1, 2}, {7, "Seven", 3, 4}};
  auto layer = pwd::display_geo_layer(d);
  ASSERT_EQ(layer.features.size(), 4u);
  const auto& f0 = layer.features[0];
  EXPECT_EQ(f0.target, geo::GeoTargetKind::substation);
  EXPECT_EQ(f0.key, display_key("0"));
  EXPECT_EQ(std::get<geo::GeoPoint>(f0.geometry), (geo::GeoPoint{-1e300, 5.5}));
  EXPECT_FALSE(f0.from || f0.to || f0.kind);
  EXPECT_EQ(layer.features[1].key, display_key("4294967295", "  "));
  const auto& p1 = std::get<geo::GeoPoint>(layer.features[1].geometry);
  // NaN is unequal to itself and -0.0 equals 0.0, so plain equality could not show that both
  // values passed through unchanged.
  EXPECT_TRUE(std::isnan(p1.x));
  EXPECT_TRUE(std::signbit(p1.y));
  EXPECT_EQ(layer.features[2].key, display_key("7", "Seven"));
  EXPECT_EQ(layer.features[3].key, layer.features[2].key);
  EXPECT_EQ(std::get<geo::GeoPoint>(layer.features[3].geometry), (geo::GeoPoint{3, 4}));
}

}  // namespace

namespace {

// Builds a byte string through chained calls; each one appends at the end and returns the same
// object.
struct Bytes {
  std::string s;
  Bytes& u8(std::uint8_t v) {
    s.push_back(static_cast<char>(v));
    return *this;
  }
  // Emits the lowest byte first: 3901, or 0x0F3D, becomes 3D 0F. n must not exceed 8, as a 64-bit
  // shift by 64 or more is undefined.
  Bytes& word(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& u16(std::uint16_t v) { return word(v, 2); }
  Bytes& u32(std::uint32_t v) { return word(v, 4); }
  Bytes& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
  Bytes& f64(double v) { return word(std::bit_cast<std::uint64_t>(v), 8); }
  Bytes& text(std::string_view t) {
    s += t;
    return *this;
  }
  Bytes& zeros(std::size_t n) { return text(std::string(n, '\0')); }
  // The argument is an absolute size, not an amount to add. It only grows the string: when the
  // content is already longer, nothing is appended or cut.
  Bytes& pad_to(std::size_t n) { return zeros(n > s.size() ? n - s.size() : 0); }
  // Length, text, then a word of all ones. Callers subtract 4 from the size afterwards to find
  // where that closing word starts.
  Bytes& label(std::string_view t) {
    return u32(static_cast<std::uint32_t>(t.size())).text(t).u32(0xFFFFFFFF);
  }
};

constexpr std::uint32_t kStamp = 777;

// The common 38-byte start of a drawing record. The position is stated twice, as floats and as
// doubles, and the stamp at offset 18 has to repeat the one in the header.
Bytes& record(Bytes& b, std::uint16_t type, double x, double y) {
  return b.u16(type)
      .f32(static_cast<float>(x))
      .f32(static_cast<float>(y))
      .zeros(8)
      .u32(kStamp)
      .f64(x)
      .f64(y);
}

Bytes header(std::uint16_t w = 800, std::uint16_t h = 600, std::uint32_t stamp = kStamp) {
  Bytes b;
  // The stamp lands at offset 22: 4 bytes for the leading word, 10 for the five short words and 8
  // zeros.
  b.u32(50).u16(w).u16(h).u16(0).u16(0).u16(0).zeros(8).u32(stamp).u32(10105);
  return b.pad_to(64);
}

Bytes& substation_table(Bytes& b) {
  b.u32(0xFFFFFFFF).u16(3901);
  // Each row repeats its id before the length-prefixed name, and a word of all ones closes the
  // table. The row for "North" takes 4 + 4 + 4 + 5 + 1 = 18 bytes.
  for (auto [id, name] : {std::pair{101u, "North"}, std::pair{102u, "South"}})
    b.u32(id)
        .u32(id)
        .u32(static_cast<std::uint32_t>(std::string_view(name).size()))
        .text(name)
        .u8(2);
  return b.u32(0xFFFFFFFF).zeros(8);
}

// Header, substation table and the two drawing records that place it.
Bytes substations() {
  Bytes b = header();
  substation_table(b);
  for (auto [id, x, y] : {std::tuple{101u, 10.5, 20.25}, std::tuple{102u, 30.5, 40.75}}) {
    const std::size_t k = b.s.size();
    // The byte 3 at offset 50 is followed by the substation id, which ties this position to its
    // identity row.
    record(b, 5000, x, y).pad_to(k + 50).u8(3).u32(id).pad_to(k + 150);
  }
  return b;
}

Bytes drawing() {
  Bytes b = substations();
  // Bus identity table for buses 1, 2 and 3.
  b.u16(3900);
  for (auto [n, name] : {std::pair{1u, "B1"}, std::pair{2u, "B2"}, std::pair{3u, "B3"}})
    b.u32(n).u32(2).text(name).u32(n).u8(0).u32(0).f32(138.0f);
  b.u32(0xFFFFFFFF).u16(3901).u32(0xFFFFFFFF).zeros(8);
  // Bus drawing objects for buses 1 and 2; bus 9 is not in the table.
  for (auto [n, x, y] :
       {std::tuple{1u, 100.0, 200.0}, std::tuple{2u, 300.0, 400.0}, std::tuple{9u, 5.0, 5.0}}) {
    const std::size_t k = b.s.size();
    // The one-letter label ends at offset 76, so 13 zeros put the marker byte at 89 and the bus
    // number at 90.
    record(b, 10110, x, y).pad_to(k + 67).label("B").zeros(13).u8(3).u32(n).pad_to(k + 200);
  }
  // Branch objects: one with three route points, one with a single point.
  for (std::uint32_t points : {3u, 1u}) {
    const std::size_t k = b.s.size();
    record(b, 10163, 1.0, 1.0).pad_to(k + 75).label("L1");
    // Further offsets are measured from the label's closing word, so they stay right for a label
    // of another length.
    const std::size_t d = b.s.size() - 4;
    b.pad_to(d + 63).u32(1).u32(2).pad_to(d + 72);
    record(b, 12593, 2.0, 3.0).pad_to(d + 72 + 75).label("I1");
    const std::size_t d2 = b.s.size() - 4;
    b.pad_to(d2 + 58).u32(points);
    // Gives (100, 0), (101, -5), (102, -10) for three points.
    for (std::uint32_t i = 0; i < points; ++i) b.f64(100.0 + i).f64(-5.0 * i);
    b.pad_to(b.s.size() + 60);
  }
  return b;
}

std::string error(const tx::TxResult<pwd::PwdDisplay>& r) {
  return r.ok() ? "<ok>" : r.error().display();
}

}  // namespace

TEST(PowerWorldDisplayRead, SubstationsAndLayer) {
  const Bytes file = drawing();
  auto d = pwd::read_display(file.s);
  ASSERT_TRUE(d.ok()) << d.error().display();
  EXPECT_EQ(d.value().canvas_width, 800);
  EXPECT_EQ(d.value().canvas_height, 600);
  EXPECT_EQ(d.value().stamp, kStamp);
  EXPECT_EQ(d.value().substations, (std::vector<pwd::PwdSubstation>{{101, "North", 10.5, 20.25},
                                                                    {102, "South", 30.5, 40.75}}));

  auto r = pwd::read_geo_layer(file.s);
  ASSERT_TRUE(r.ok()) << r.error().display();
  const auto& f = r.value().layer.features;
  // Two substations, two buses and one branch. Bus 9 has no identity row and the second branch has
  // a single route point, which accounts for the 2 objects in the diagnostic.
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0].target, geo::GeoTargetKind::substation);
  EXPECT_EQ(f[2].target, geo::GeoTargetKind::bus);
  EXPECT_EQ(f[2].key, display_key("1", "B1"));
  EXPECT_EQ(std::get<geo::GeoPoint>(f[3].geometry), (geo::GeoPoint{300, 400}));
  EXPECT_EQ(f[4].target, geo::GeoTargetKind::branch);
  // A branch has no id of its own here; its two bus numbers, held as text, identify it.
  EXPECT_EQ(f[4].key, geo::ElementKey{});
  EXPECT_EQ(f[4].from, "1");
  EXPECT_EQ(f[4].to, "2");
  EXPECT_EQ(std::get<geo::GeoLineString>(f[4].geometry).points,
            (std::vector<geo::GeoPoint>{{100, 0}, {101, -5}, {102, -10}}));
  ASSERT_EQ(r.value().diagnostics.size(), 1u);
  EXPECT_EQ(r.value().diagnostics[0].message(),
            "2 bus or branch drawing objects have unsupported layouts or unmatched identities");
}

TEST(PowerWorldDisplayRead, Refusals) {
  const std::string prefix = "PowerWorld .pwd read error: ";
  // The explicit length is needed because the literal contains zero bytes. Three bytes are too few
  // for the leading word, which is therefore reported as 0.
  EXPECT_EQ(error(pwd::read_display(std::string_view("\x32\x00\x00", 3))),
            prefix +
                "not a recognized PowerWorld display file (header word 0; the probed saves "
                "all carry 50)");
  // One byte short of the 64-byte header: the file is refused although its leading word is the
  // expected 50.
  EXPECT_EQ(error(pwd::read_display(header().s.substr(0, 63))),
            prefix +
                "not a recognized PowerWorld display file (header word 50; the probed saves "
                "all carry 50)");
  // One zero dimension is enough for a refusal.
  EXPECT_EQ(error(pwd::read_display(header(0, 5).s)),
            prefix + "display header canvas dimensions are zero");
  EXPECT_EQ(error(pwd::read_display(header(5, 5, 0).s)),
            prefix +
                "display header stamp is zero; every validated save carries a nonzero stamp "
                "the drawing records repeat");
  // The text layout fails (nonzero word at 12); the stamp is then the word at 22.
  Bytes fallback = header();
  fallback.s[12] = 1;
  EXPECT_EQ(pwd::read_display(fallback.s).value().stamp, kStamp);
  // No identity table: no substations, and no layer.
  EXPECT_TRUE(pwd::read_display(header().s).value().substations.empty());
  EXPECT_EQ(pwd::read_geo_layer(header().s).error().display(),
            prefix +
                "no supported bus, branch, or substation positions were decoded from the "
                "drawing");
  // A second copy of the table makes the identities ambiguous, so the reader gives up instead of
  // picking one.
  Bytes two = substations();
  substation_table(two);
  EXPECT_EQ(error(pwd::read_display(two.s)),
            prefix +
                "2 byte ranges walk as a substation identity table; refusing to guess between "
                "them");
  Bytes unlinked = header();
  // The table is complete, but only zeros follow it, so no drawing record places its two rows.
  substation_table(unlinked).zeros(100);
  EXPECT_EQ(error(pwd::read_display(unlinked.s)),
            prefix +
                "no drawing record group links the 2 substation identity rows; the "
                "DisplaySubstation layout of this save is not the validated one");
}
