/*
 * Tests the reader of PowerWorld binary cases from the smallest unit upward: single record probes,
 * then the header check, then the search that chains whole tables into a network. A probe takes
 * bytes and an offset and returns either a decoded record, often with the offset where it ends, or
 * a Reject with a reason, which the reason helper turns into comparable text. Fixtures are built
 * byte by byte, and most refusals alter one field of an otherwise accepted record. Powers are
 * stored in units of 100, so a stored 0.5 is expected as 50.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tx/format/powerworld/pwb.hpp"

namespace {

using namespace kelvane;
namespace pwb = tx::format::powerworld::pwb;

// Little-endian byte fixtures.
struct PwbBytes {
  std::string s;
  PwbBytes& u8(std::uint8_t v) {
    s.push_back(static_cast<char>(v));
    return *this;
  }
  // Appends the low n bytes of v, lowest first; n must stay at 8 or below to keep the shift
  // defined.
  PwbBytes& word(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  PwbBytes& u16(std::uint16_t v) { return word(v, 2); }
  PwbBytes& u32(std::uint32_t v) { return word(v, 4); }
  PwbBytes& u64(std::uint64_t v) { return word(v, 8); }
  PwbBytes& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
  PwbBytes& f64(double v) { return u64(std::bit_cast<std::uint64_t>(v)); }
  PwbBytes& text(std::string_view t) {
    s += t;
    return *this;
  }
  // A four-byte length followed by the text, with no terminator.
  PwbBytes& str(std::string_view t) { return u32(static_cast<std::uint32_t>(t.size())).text(t); }
  PwbBytes& zeros(std::size_t n) { return text(std::string(n, '\0')); }
};

// A bus record: flags with bit 0 set (no padding), variant B tail.
PwbBytes pwb_bus(std::uint32_t number, std::string_view name, std::uint32_t flags = 3, double va = 0.0,
          std::uint32_t name_len = 0) {
  // name_len replaces the stated length without changing the text, and 0 means the true length.
  // With the defaults the record is 47 bytes plus the name, which is the sum checked for rec.end.
  PwbBytes b;
  b.u32(number).u32(name_len ? name_len : static_cast<std::uint32_t>(name.size())).text(name);
  b.u32(flags);
  // With bit 0 clear, two bytes of padding come before the kV value.
  if (!(flags & 1)) b.u16(0);
  b.f32(138.0f).u32(1).u32(2).str("LBL").f64(1.02).f64(va);
  return b;
}

// Turns either outcome of a probe into text, so that one comparison shows the reason when a record
// is refused unexpectedly.
template <class T>
std::string reason(const pwb::Probe<T>& p) {
  if (auto* r = std::get_if<pwb::Reject>(&p)) return std::string(r->reason);
  return "<ok>";
}

TEST(PowerWorldPwbProbe, BusRecords) {
  auto ok = pwb::probe_bus_record(pwb_bus(7, "Seven", 3, 3.14159).s, 0, 550);
  ASSERT_EQ(reason(ok), "<ok>");
  const auto& rec = std::get<pwb::BusRecord>(ok);
  EXPECT_EQ(rec.bus.id, 7u);
  EXPECT_EQ(rec.bus.name, "Seven");
  // The file holds radians and the network degrees. 3.14159 gives about 179.99985, hence the
  // tolerance.
  EXPECT_NEAR(rec.bus.va, 180.0, 0.001);
  EXPECT_EQ(rec.bus.vm, 1.02);
  EXPECT_EQ(rec.bus.base_kv, 138.0);
  EXPECT_EQ(rec.bus.area, 1u);
  EXPECT_EQ(rec.end, 8 + 5 + 4 + 12 + 7 + 16u);
  EXPECT_FALSE(rec.shunt);
  // Flag 0x0002 puts two bytes of padding before kV; 0x3022 is admitted.
  EXPECT_EQ(reason(pwb::probe_bus_record(pwb_bus(7, "S", 2).s, 0, 550)), "<ok>");
  EXPECT_EQ(reason(pwb::probe_bus_record(pwb_bus(7, "S", 0x3022).s, 0, 550)), "<ok>");
  // The largest number and the longest name that pass; 100'000'000 and 65 characters are refused
  // below.
  EXPECT_EQ(reason(pwb::probe_bus_record(pwb_bus(99'999'999, std::string(64, 'n')).s, 0, 550)), "<ok>");

  // Each entry departs from an accepted record in one respect, so the reason can only stem from
  // that change.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {pwb_bus(0, "S").s, "implausible bus number"},
      {pwb_bus(100'000'000, "S").s, "implausible bus number"},
      {pwb_bus(7, std::string(65, 'n')).s, "string length exceeds the field maximum"},
      {pwb_bus(7, "").s, "empty bus name"},
      {pwb_bus(7, "S", 0x0008).s, "bus record flags not in the validated set"},
      {pwb_bus(7, "S\x01").s, "string has non printable bytes"},
      {pwb_bus(7, "S", 3, 101.0).s, "implausible voltage solution"},
      {pwb_bus(7, "Seven").s.substr(0, 20), "truncated record"},
  };
  for (const auto& [bytes, why] : refused)
    EXPECT_EQ(reason(pwb::probe_bus_record(bytes, 0, 550)), why);
  // Bytes that fail as the tail with a BA number decode as the tail without it.
  PwbBytes ba;
  ba.u32(5).u32(1).text("S").u32(3).f32(10.0f).u32(0).u32(0);
  // Taken as a BA number, the 2 would leave "ab" and two zero bytes as the next length, 25185, far
  // more than the record holds. Taken as a length, it fits "ab" exactly.
  ba.u32(2).text("ab").f64(1.0).f64(0.0);
  EXPECT_EQ(reason(pwb::probe_bus_record(ba.s, 0, 550)), "<ok>");
}

TEST(PowerWorldPwbProbe, BusShuntAndLocation) {
  PwbBytes b = pwb_bus(7, "S");
  // Conductance and susceptance follow the bus after one zero byte: 0.5 gives 50 and -0.25 gives
  // -25. The shunt gets a fixed identifier of its own.
  b.u8(0).f32(0.5f).f32(-0.25f);
  auto rec = std::get<pwb::BusRecord>(pwb::probe_bus_record(b.s, 0, 550));
  ASSERT_TRUE(rec.shunt);
  EXPECT_EQ(rec.shunt->g, 50.0);
  EXPECT_EQ(rec.shunt->b, -25.0);
  EXPECT_EQ(rec.shunt->extras.at("ShuntID").as_string(), "BusShunt");
  PwbBytes z = pwb_bus(7, "S");
  // A shunt whose two values are both zero counts as no shunt.
  z.u8(0).f32(0).f32(0);
  EXPECT_FALSE(std::get<pwb::BusRecord>(pwb::probe_bus_record(z.s, 0, 550)).shunt);

  // Location block: flags with bits 12 and 13 (and bit 0 for no padding).
  for (std::uint64_t vintage : {425u, 537u}) {
    PwbBytes l = pwb_bus(7, "S", 0x3003);
    l.u8(1).f32(1.0f).u32(2).u8(5).f32(3.0f).u8(0);
    // Vintage 537 has one more byte than 425 ahead of the coordinates.
    if (vintage == 537) l.u8(0);
    l.u8(1).u16(0x4000).zeros(4).f64(45.5).f64(-120.25);
    auto r = std::get<pwb::BusRecord>(pwb::probe_bus_record(l.s, 0, vintage));
    ASSERT_TRUE(r.bus.location) << vintage;
    // Latitude comes first in the bytes, but the location takes longitude as x.
    EXPECT_EQ(r.bus.location->x, -120.25);
    EXPECT_EQ(r.bus.location->y, 45.5);
    // Other vintages never read the block; a cut block gives no location.
    EXPECT_FALSE(std::get<pwb::BusRecord>(pwb::probe_bus_record(l.s, 0, 550)).bus.location);
    EXPECT_FALSE(
        std::get<pwb::BusRecord>(pwb::probe_bus_record(l.s.substr(0, l.s.size() - 1), 0, vintage))
            .bus.location);
  }
}

// The 32-byte block shared by the generator layouts. The first value 0.5 reads back as pg 50,
// whereas mbase is stored unscaled. vg and mbase are parameters so that the refusal cases can push
// them out of range.
PwbBytes values(float vg = 1.0f, float mbase = 100.0f) {
  PwbBytes b;
  b.f32(0.5f).f32(0.1f).f32(0.3f).f32(-0.3f).f32(vg).f32(mbase).f32(1.0f).f32(0.0f);
  return b;
}

TEST(PowerWorldPwbProbe, Generators) {
  const pwb::KnownBuses known{1, 2};
  // The second byte is the status: 9 stands for in service and 8 for out of service, while 10 is
  // refused further down.
  auto tail = [](std::uint8_t status) {
    PwbBytes t;
    t.u8(0).u8(status).f32(100.0f);
    return t.s;
  };
  PwbBytes presence;
  // Presence byte 0x01 announces one extra float, here 5.0, before the value block. The block
  // would be read four bytes off if that float were missed, and pg would not come out as 50.
  presence.u32(1).u32(2).u8(1).text("1 ").u8(1).u8(0).u8(0x01).f32(5.0f);
  presence.text(values().s).text(tail(9));
  auto g = pwb::probe_generator_presence_layout(presence.s, 0, known);
  ASSERT_EQ(reason(g), "<ok>");
  const auto& rec = std::get<pwb::GeneratorRecord>(g);
  EXPECT_EQ(rec.generator.bus, 1u);
  EXPECT_EQ(rec.generator.pg, 50.0);
  EXPECT_EQ(rec.generator.pmax, 100.0);
  EXPECT_EQ(rec.generator.mbase, 100.0);
  EXPECT_TRUE(rec.generator.in_service);
  EXPECT_EQ(rec.end, presence.s.size());

  PwbBytes sep;
  sep.u32(2).u32(1).u8(1).text("A ").u8(0).u8(0).text(values().s).text(tail(8));
  auto s = pwb::probe_generator_separator_layout(sep.s, 0, known);
  ASSERT_EQ(reason(s), "<ok>");
  EXPECT_FALSE(std::get<pwb::GeneratorRecord>(s).generator.in_service);
  // 13 bytes up to the value block, 32 for the block and 6 for the tail.
  EXPECT_EQ(std::get<pwb::GeneratorRecord>(s).end, 51u);

  // Device layout: the value block two bytes after the identifier.
  PwbBytes dev;
  dev.u32(1).u8(2).text("G1").u16(0).text(values().s);
  // With the last argument false no tail is read, so the record ends with the value block and the
  // generator counts as in service.
  auto d = pwb::probe_generator_device_layout(dev.s, 0, known, false);
  ASSERT_EQ(reason(d), "<ok>");
  EXPECT_EQ(std::get<pwb::GeneratorRecord>(d).end, 9 + 32u);
  EXPECT_TRUE(std::get<pwb::GeneratorRecord>(d).generator.in_service);

  auto device = [&](std::uint8_t n, std::string id, PwbBytes v) {
    PwbBytes b;
    // Pads the identifier to four bytes. The min keeps the subtraction from wrapping round to a
    // huge unsigned count for the nine-character identifier.
    b.u32(1).u8(n).text(id).text(std::string(4 - std::min<std::size_t>(4, id.size()), '\0'));
    return b.text(v.s).text(tail(9)).zeros(8).s;
  };
  struct Case {
    std::string bytes;
    int layout;  // 0 presence, 1 separator, 2 device with tail
    std::string why;
  };
  auto presence_with = [&](std::uint8_t p) {
    PwbBytes b;
    b.u32(1).u32(2).u8(1).text("1 ").u8(1).u8(0).u8(p).text(values().s).text(tail(9));
    return b.s;
  };
  PwbBytes unknown;
  // Bus 3 is absent from known, and this is refused before the rest of the record, which does not
  // follow the layout, is looked at.
  unknown.u32(3).text(values().s);
  PwbBytes lead;
  lead.u32(1).u32(2).u8(1).text("1 ").u8(2).u8(0).u8(0).text(values().s).text(tail(9));
  // 0x22 sets bits 1 and 5 at once. The voltage setpoint 1.7 and the base 0.05 share one general
  // reason, while identifier faults have reasons of their own.
  const std::vector<Case> cases = {
      {presence_with(0x22), 0, "generator presence bits 1 and 5 together are unobserved"},
      {presence_with(0x04), 0, "generator presence byte not in the validated set"},
      {lead.s, 0, "generator record lead byte not 1"},
      {unknown.s, 0, "record references an unknown bus"},
      {device(2, "G1", values(1.7f)), 2, "generator record does not match the validated layouts"},
      {device(2, "G1", values(1.0f, 0.05f)), 2,
       "generator record does not match the validated layouts"},
      {device(9, "GGGGGGGGG", values()), 2, "device ID length exceeds the field maximum"},
      {device(0, "", values()), 2, "empty device ID"},
      {device(2, "G\x01", values()), 2, "device ID has non printable bytes"},
  };
  for (const auto& c : cases) {
    auto p = c.layout == 0   ? pwb::probe_generator_presence_layout(c.bytes, 0, known)
             : c.layout == 1 ? pwb::probe_generator_separator_layout(c.bytes, 0, known)
                             : pwb::probe_generator_device_layout(c.bytes, 0, known, true);
    EXPECT_EQ(reason(p), c.why);
  }
  PwbBytes status10;
  status10.u32(2).u32(1).u8(1).text("A ").u8(0).u8(0).text(values().s).text(tail(10));
  EXPECT_EQ(reason(pwb::probe_generator_separator_layout(status10.s, 0, known)),
            "generator status byte not in the validated set");
}

// Bit 0 of flags leaves out the circuit identifier and bit 1 the third rating: 0x4C has both
// fields and 0x4F neither. The identifier may have at most two characters, or the padding count
// would wrap.
PwbBytes branch(std::int32_t from, std::int32_t to, std::uint16_t flags, std::string_view id,
             std::uint32_t tag, PwbBytes tail) {
  PwbBytes b;
  b.u32(static_cast<std::uint32_t>(from)).u32(static_cast<std::uint32_t>(to)).u16(flags);
  if (!(flags & 1)) b.u8(static_cast<std::uint8_t>(id.size())).text(id).zeros(2 - id.size());
  b.f32(0.01f).f32(0.1f).f32(0.02f).zeros(4).f32(1.0f).f32(2.0f);
  if (!(flags & 2)) b.f32(3.0f);
  return b.u32(tag).text(tail.s);
}

TEST(PowerWorldPwbProbe, Branches) {
  const pwb::KnownBuses known{12, 15, 7};
  const pwb::BusNameIndex names{{"GEN 7", 7}};
  PwbBytes legacy;
  legacy.zeros(16).zeros(2).f32(1.05f);
  // A negative bus number is read by its magnitude, so -12 gives bus 12, and the blank in " 2" is
  // trimmed.
  auto b = pwb::probe_branch_record(branch(-12, 15, 0x4C, " 2", 5, legacy).s, 0, known, names);
  ASSERT_EQ(reason(b), "<ok>");
  const auto& rec = std::get<pwb::BranchRecord>(b);
  EXPECT_EQ(rec.branch.from, 12u);
  EXPECT_EQ(rec.branch.to, 15u);
  EXPECT_FLOAT_EQ(rec.branch.tap, 1.05f);
  EXPECT_EQ(rec.branch.rate_c, 300.0);
  EXPECT_EQ(rec.branch.extras.at("LineCircuit").as_string(), "2");
  PwbBytes nearly;
  // A ratio this close to 1 is taken as no transformer, so tap becomes 0. Flags 0x4F also leave
  // rate_c at 0, as the third rating is not stored.
  nearly.zeros(16).zeros(2).f32(1.0000005f);
  auto line = std::get<pwb::BranchRecord>(
      pwb::probe_branch_record(branch(12, 15, 0x4F, "", 5, nearly).s, 0, known, names));
  EXPECT_EQ(line.branch.tap, 0.0);
  EXPECT_EQ(line.branch.rate_c, 0.0);
  EXPECT_TRUE(line.branch.extras.empty());

  // The tail that goes with tag 12: eleven floats, a zero byte, the kind byte and the ratio. Kind
  // 0 is accepted and 2 is not.
  auto rating = [](std::uint8_t kind, float tap) {
    PwbBytes t;
    for (int i = 0; i < 11; ++i) t.f32(1.0f);
    t.u8(0).u8(kind).f32(tap);
    return t;
  };
  auto tx = std::get<pwb::BranchRecord>(
      pwb::probe_branch_record(branch(12, 15, 0x4C, "1", 12, rating(0, 0.95f)).s, 0, known, names));
  EXPECT_FLOAT_EQ(tx.branch.tap, 0.95f);
  // Circuit "1" is not recorded, since it is what a lone branch would be numbered anyway; "2" was
  // kept above.
  EXPECT_TRUE(tx.branch.extras.empty());
  // A branch from a bus to itself is refused with the same reason as an unknown bus, though 12 is
  // known. Flags 0x0C lack bit 0x40, which every accepted record in this test carries.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {branch(12, 12, 0x4C, "1", 5, legacy).s, "branch references unknown buses"},
      {branch(0, 12, 0x4C, "1", 5, legacy).s, "invalid branch endpoint"},
      {branch(12, 15, 0x0C, "1", 5, legacy).s, "branch record flags not in the validated set"},
      {branch(12, 15, 0x4C, "1", 12, rating(0, 0.1f)).s, "implausible transformer tap"},
      {branch(12, 15, 0x4C, "1", 12, rating(2, 1.0f)).s,
       "branch kind marker not in the validated set"},
      {branch(12, 15, 0x4C, "1", 6, legacy).s, "branch tail tag not in the validated set"},
      {branch(12, 15, 0x4C, "1", 5, PwbBytes().u32(1).zeros(20)).s,
       "legacy branch tail marker is not zero filled"},
  };
  for (const auto& [bytes, why] : refused)
    EXPECT_EQ(reason(pwb::probe_branch_record(bytes, 0, known, names)), why);

  // Step-up transformer anchored at j = 8.
  PwbBytes su;
  // The probe starts at offset 8, on the word 12 that names the first bus; the float at offset 0
  // lies before that anchor. The spacing is fixed, so changing one run of zeros moves every later
  // field.
  su.f32(100.0f).zeros(4).u32(12).zeros(13).f32(10.0f).zeros(176).f32(50.0f).zeros(155);
  su.str("7 Step Up");
  auto s = pwb::probe_branch_record(su.s, 8, known, names);
  ASSERT_EQ(reason(s), "<ok>");
  const auto& st = std::get<pwb::BranchRecord>(s);
  EXPECT_EQ(st.branch.from, 12u);
  // No number word holds the second bus. It can only be derived from the closing text "7 Step Up"
  // together with the known buses and names.
  EXPECT_EQ(st.branch.to, 7u);
  EXPECT_EQ(st.branch.x, 5.0);
  EXPECT_EQ(st.branch.tap, 1.0);
  EXPECT_EQ(st.end, su.s.size());
}

TEST(PowerWorldPwbHeader, Refusals) {
  auto header = [](std::uint64_t magic, std::uint64_t vintage, std::uint64_t format) {
    PwbBytes b;
    // Exactly 32 bytes; the callers add filler to reach or just miss a total of 64.
    b.u64(magic).u64(vintage).u64(format).zeros(8);
    return b;
  };
  const std::string magic =
      "PowerWorld .pwb read error: not a recognized PowerWorld binary case (header magic "
      "mismatch); only the validated .pwb layouts are read";
  // Wraps a detail in the fixed text that the vintage refusals share.
  auto frame = [](const std::string& detail) {
    return "PowerWorld .pwb read error: unsupported PowerWorld .pwb vintage: " + detail +
           "; only the validated 338/368/425/483/508/537/550/551/554 layouts are decoded (see "
           "kelvane/src/format/powerworld/FORMAT.md)";
  };
  auto display = [](const std::string& bytes) {
    auto r = pwb::check_header(bytes);
    return r.ok() ? std::string("<ok>") : r.error().display();
  };
  // 63 bytes with the right leading word get the same message as a wrong leading word at full
  // length.
  EXPECT_EQ(display(header(15000, 554, 20).zeros(31).s), magic);
  EXPECT_EQ(display(header(14999, 554, 20).zeros(32).s), magic);
  EXPECT_EQ(display(header(15000, 554, 21).zeros(32).s),
            frame("header format words (554, 21); the decoded eras are "
                  "338/368/425/483/508/537/550/551/554 with 20"));
  EXPECT_EQ(display(header(15000, 400, 20).zeros(32).s),
            frame("header format words (400, 20); the decoded eras are "
                  "338/368/425/483/508/537/550/551/554 with 20"));
  const std::string gate = frame("no recognized bus record layout in the leading 64 KiB");
  PwbBytes one = header(15000, 554, 20);
  // A single bus record is not enough evidence of a known layout; two in a row, as in the next
  // case, pass.
  one.text(pwb_bus(1, "A").s).zeros(40);
  EXPECT_EQ(display(one.s), gate);
  PwbBytes two = header(15000, 554, 20);
  two.text(pwb_bus(1, "A").s).text(pwb_bus(2, "B").s).zeros(40);
  EXPECT_EQ(display(two.s), "<ok>");
}

}  // namespace

namespace {

// A whole case: header, then the bus, load, generator, shunt and branch
// tables, each a count word followed by its records.
// `load_gap` zero bytes stand between the load count and the first load.
PwbBytes small_case(std::uint64_t vintage, std::uint32_t branch_count, std::size_t load_gap = 0) {
  // branch_count sets only the count word: two branch records are written whatever it says, which
  // lets a caller overstate the count.
  PwbBytes f;
  f.u64(15000).u64(vintage).u64(20).zeros(8);
  // Nine zero bytes after each bus record: no bus shunt.
  f.u32(3);
  for (auto [n, name] : {std::pair{1u, "A"}, std::pair{2u, "Gen B"}, std::pair{3u, "C"}})
    f.text(pwb_bus(n, name).s).zeros(9);
  // After a gap no word of the first load may pass for a load count of 1
  // (its status byte and 0.5f would): bus 3 and 0.75f.
  f.u32(2).zeros(load_gap);
  f.u32(load_gap ? 3 : 1).u8(1).text("1").u8(1).f32(load_gap ? 0.75f : 0.5f).f32(0.1f);
  // An identifier unlike its ordinal, so that one load keeps its LoadID while the first, "1",
  // loses it.
  f.u32(2).u8(2).text("L7").u8(0).f32(0.25f).f32(0.0f);
  f.u32(1);
  // The same generator on bus 2 in the three layouts probed above: device for 425, separator for
  // 554, and the one with lead and presence bytes otherwise.
  if (vintage == 425) {
    // Device layout: the value block right after a four-byte identifier.
    f.u32(2).u8(1).text("1").zeros(3);
  } else if (vintage == 554) {
    f.u32(2).u32(2).u8(1).text("1 ").u8(0).u8(0);
  } else {
    f.u32(2).u32(2).u8(1).text("1 ").u8(1).u8(0).u8(0);
  }
  f.text(values().s).u8(0).u8(9).f32(0.0f);
  f.u32(1).u32(3).u8(1).text("1").zeros(18).f32(0.5f);
  f.u32(branch_count);
  for (auto [from, to] : {std::pair{1, 2}, std::pair{2, 3}}) {
    // Flags 0x4F keep the records short, with no circuit identifier and no third rating. The
    // ratings 1.0 and 1.25 read as 100 and 125.
    f.u32(from).u32(to).u16(0x4F).f32(0.01f).f32(0.1f).f32(0.0f).zeros(4).f32(1.0f).f32(1.25f);
    f.u32(5).zeros(16);
  }
  return f.zeros(64);
}

}  // namespace

TEST(PowerWorldPwbRead, DecodesASmallCase) {
  // The middle case states three branches but holds two. It must still decode to two and leave no
  // finding.
  for (auto [vintage, count] : {std::pair{550u, 2u}, std::pair{554u, 3u}, std::pair{554u, 2u}}) {
    tx::collect::FindingCollector c;
    auto r = pwb::read_pwb(small_case(vintage, count).s, "grid", c);
    ASSERT_TRUE(r.ok()) << vintage << " " << r.error().display();
    const auto& n = r.value();
    EXPECT_EQ(n->name, "grid");
    EXPECT_EQ(n->source_format, tx::network::SourceFormat::powerworld_pwb);
    ASSERT_EQ(n->buses->size(), 3u);
    // Bus records built here state no kind; bus 2 becomes PV because the generator sits on it.
    EXPECT_EQ((*n->buses)[1].kind, tx::network::BusType::pv);
    ASSERT_EQ(n->loads->size(), 2u);
    EXPECT_EQ((*n->loads)[0].p, 50.0);
    EXPECT_TRUE((*n->loads)[0].extras.empty());
    EXPECT_EQ((*n->loads)[1].extras.at("LoadID").as_string(), "L7");
    ASSERT_EQ(n->generators->size(), 1u);
    EXPECT_EQ((*n->generators)[0].bus, 2u);
    ASSERT_EQ(n->shunts->size(), 1u);
    EXPECT_EQ((*n->shunts)[0].b, 50.0);
    ASSERT_EQ(n->branches->size(), 2u);
    EXPECT_EQ((*n->branches)[1].rate_b, 125.0);
    EXPECT_TRUE(c.findings.empty());
  }
  // Two bus records and nothing after them: no chain.
  PwbBytes two;
  // These bytes pass the header check, which accepts two consecutive bus records, so the failure
  // comes from the table search.
  two.u64(15000).u64(550).u64(20).zeros(8).text(pwb_bus(1, "A").s).text(pwb_bus(2, "B").s).zeros(40);
  tx::collect::FindingCollector c;
  auto r = pwb::read_pwb(two.s, std::nullopt, c);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(),
            "PowerWorld .pwb read error: no table chain matches the validated .pwb layouts "
            "(buses, loads, generators, shunts, branches in sequence)");
}

// The budget is shared by every attempt; once spent the read says so rather
// than that no chain matched.
TEST(PowerWorldPwbRead, WorkBudgetExhaustion) {
  const std::string bytes = small_case(554, 2).s;
  const std::string spent =
      "PowerWorld .pwb read error: table search exceeded its work budget; the bytes are not a "
      "decodable .pwb layout";
  // Probes, accepted records and the memory they hold: each limit alone.
  struct Case {
    std::uint64_t probe_limit, cost_limit, byte_limit;
    bool ok;
  };
  const pwb::SearchBudget full;
  // The first case keeps the default limits and shows that the bytes do decode. Each of the others
  // lowers one limit, so its failure can be put down to that limit alone.
  for (const Case& k : {Case{full.probe_limit, full.cost_limit, full.byte_limit, true},
                        Case{50, full.cost_limit, full.byte_limit, false},
                        Case{full.probe_limit, 4, full.byte_limit, false},
                        Case{full.probe_limit, full.cost_limit, 2000, false}}) {
    tx::collect::FindingCollector c;
    // The counters live in the same struct as the limits, so each case starts from a fresh budget
    // with nothing spent.
    pwb::SearchBudget budget;
    budget.probe_limit = k.probe_limit;
    budget.cost_limit = k.cost_limit;
    budget.byte_limit = k.byte_limit;
    auto r = pwb::read_pwb(bytes, std::nullopt, c, budget);
    EXPECT_EQ(r.ok(), k.ok) << k.probe_limit << " " << k.cost_limit << " " << k.byte_limit;
    if (!r.ok()) { EXPECT_EQ(r.error().display(), spent); }
  }
  // Counters saturate instead of wrapping.
  pwb::SearchBudget b;
  // Wrapping would be harmful here: the maximum plus 5 would come round to 4, and a spent budget
  // would look almost unused.
  b.probes = b.cost = b.bytes = std::numeric_limits<std::uint64_t>::max();
  EXPECT_TRUE(b.probe());
  EXPECT_TRUE(b.add_cost(5));
  EXPECT_TRUE(b.retain(5));
  EXPECT_EQ(b.bytes, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(b.probes, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(b.cost, std::numeric_limits<std::uint64_t>::max());
}

// Vintage 425 first tries narrow gaps before a table, then the wide ones.
TEST(PowerWorldPwbRead, Vintage425SecondAttempt) {
  // Gap 0 is found among the narrow gaps and 60 only by the second, wider attempt; 140 lies beyond
  // both, so the read fails.
  for (auto [gap, ok] : {std::pair{0u, true}, std::pair{60u, true}, std::pair{140u, false}}) {
    tx::collect::FindingCollector c;
    auto r = pwb::read_pwb(small_case(425, 2, gap).s, std::nullopt, c);
    ASSERT_EQ(r.ok(), ok) << gap << (r.ok() ? "" : r.error().display());
    if (ok) {
      EXPECT_EQ(r.value()->loads->size(), 2u) << gap;
      EXPECT_EQ(r.value()->generators->size(), 1u) << gap;
    }
  }
  // Other device-layout vintages search the wide gaps at once.
  tx::collect::FindingCollector c;
  EXPECT_TRUE(pwb::read_pwb(small_case(338, 2, 60).s, std::nullopt, c).ok());
}

TEST(PowerWorldPwbRead, AssemblyDropsOrdinals) {
  namespace net = tx::network;
  std::vector<net::Load> loads(3);
  // Ordinals count from 1 per bus, so "1" and "2" match the positions of the first two loads and
  // are dropped, while "7" at position 3 is kept.
  const char* ids[] = {"1", "2", "7"};
  for (int i = 0; i < 3; ++i)
    loads[i].extras.insert_or_assign("LoadID", core::json::Value(std::string(ids[i])));
  std::vector<net::Branch> branches(4);
  // The first three branches run from 5 to 9, where "2" on the second equals its ordinal and is
  // dropped. The last runs from 9 to 5, is the first of that ordered pair, and so keeps its "2".
  const char* circuits[] = {nullptr, "2", "A", "2"};
  for (int i = 0; i < 4; ++i) {
    branches[i].from = i < 3 ? 5 : 9;
    branches[i].to = i < 3 ? 9 : 5;
    branches[i].x = 0.1;
    if (circuits[i])
      branches[i].extras.insert_or_assign("LineCircuit",
                                          core::json::Value(std::string(circuits[i])));
  }
  std::vector<net::Bus> buses(2);
  buses[0].id = 5;
  buses[1].id = 9;
  for (auto& l : loads) l.bus = 5;
  auto r = pwb::assemble_network(std::nullopt, buses, loads, {}, branches, {});
  ASSERT_TRUE(r.ok()) << r.error().display();
  const auto& n = r.value();
  // With no name given the network is called "case"; the last line shows that an empty name is
  // respected and not replaced.
  EXPECT_EQ(n->name, "case");
  EXPECT_FALSE(n->geo);
  EXPECT_TRUE((*n->loads)[1].extras.empty());
  EXPECT_EQ((*n->loads)[2].extras.at("LoadID").as_string(), "7");
  EXPECT_TRUE((*n->branches)[1].extras.empty());
  EXPECT_EQ((*n->branches)[2].extras.at("LineCircuit").as_string(), "A");
  EXPECT_EQ((*n->branches)[3].extras.at("LineCircuit").as_string(), "2");
  EXPECT_EQ(pwb::assemble_network("", buses, {}, {}, {}, {}).value()->name, "");
}

TEST(PowerWorldPwbRead, LoadAndShuntRecords) {
  const pwb::KnownBuses known{4};
  auto load = [](std::string_view id, std::uint8_t status, float p, float q, PwbBytes alt) {
    PwbBytes b;
    b.u32(4).u8(static_cast<std::uint8_t>(id.size())).text(id).u8(status).f32(p).f32(q);
    // Fills the record to 25 bytes, where the alternative power block begins. The min prevents the
    // unsigned subtraction from wrapping when the fields already take more.
    return b.zeros(25 - std::min<std::size_t>(25, b.s.size())).text(alt.s);
  };
  auto blanks = pwb::probe_load_record(load("  7 ", 1, 0, 0, PwbBytes().zeros(16)).s, 0, known);
  ASSERT_EQ(reason(blanks), "<ok>");
  EXPECT_EQ(std::get<pwb::LoadRecord>(blanks).load.extras.at("LoadID").as_string(), "7");
  EXPECT_TRUE(std::get<pwb::LoadRecord>(blanks).load.in_service);
  // With both primary powers zero the values come from the block at offset 25. Leading floats 1.0
  // and 0.0 mark the long form, with the powers after them, so the record ends at 25 + 16 = 41 and
  // the status byte 0 still takes the load out of service.
  auto marked = std::get<pwb::LoadRecord>(pwb::probe_load_record(
      load("1", 0, 0, 0, PwbBytes().f32(1.0f).f32(0.0f).f32(0.5f).f32(0.25f)).s, 0, known));
  EXPECT_EQ(marked.load.p, 50.0);
  EXPECT_EQ(marked.load.q, 25.0);
  EXPECT_FALSE(marked.load.in_service);
  EXPECT_EQ(marked.end, 41u);
  // Without those marker values the first two floats are the powers themselves and the record ends
  // at 25 + 8 = 33. In this form the load is in service in spite of its status byte 0.
  auto plain = std::get<pwb::LoadRecord>(pwb::probe_load_record(
      load("1", 0, 0, 0, PwbBytes().f32(0.75f).f32(0.125f).zeros(8)).s, 0, known));
  EXPECT_EQ(plain.load.p, 75.0);
  EXPECT_EQ(plain.load.q, 12.5);
  EXPECT_TRUE(plain.load.in_service);
  EXPECT_EQ(plain.end, 33u);
  // The marker is there but the block has 15 bytes instead of 16, so it is refused rather than
  // read in the short form.
  EXPECT_EQ(reason(pwb::probe_load_record(
                load("1", 0, 0, 0, PwbBytes().f32(1.0f).f32(0.0f).zeros(7)).s, 0, known)),
            "truncated record");
  // The limit of 10000 is inclusive. Floats of this size are about 0.001 apart, so 10000.01f is a
  // distinct value just above it.
  EXPECT_EQ(reason(pwb::probe_load_record(load("1", 1, 10000.01f, 0, PwbBytes()).s, 0, known)),
            "implausible load power");
  EXPECT_EQ(reason(pwb::probe_load_record(load("1", 1, 10000.0f, 0, PwbBytes()).s, 0, known)), "<ok>");
  EXPECT_EQ(reason(pwb::probe_load_record(load("1", 2, 1, 0, PwbBytes()).s, 0, known)),
            "load status byte not in the validated set");
  PwbBytes shunt;
  // The value sits 18 bytes after the identifier, as in small_case; infinity must be refused here
  // instead of reaching the network.
  shunt.u32(4).u8(1).text("1").zeros(18).f32(std::numeric_limits<float>::infinity());
  EXPECT_EQ(reason(pwb::probe_shunt_record(shunt.s, 0, known)), "implausible shunt MVAr");
}
