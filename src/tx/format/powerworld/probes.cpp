// The .pwb header checks and the record probes. Every field's extent is
// checked before it is read; offsets never overflow (each test compares a
// width with the bytes left after a position already known to be inside).
#include <bit>
#include <cmath>
#include <limits>

#include "core/num/format.hpp"
#include "core/text/text.hpp"
#include "tx/format/powerworld/pwb.hpp"

namespace kelvane::tx::format::powerworld::pwb {
namespace {

namespace net = network;

// Returned wherever a field would run past the buffer, so running out of bytes is an ordinary
// probe rejection like a failed value check.
constexpr std::string_view kTruncated = "truncated record";
constexpr std::string_view kGeneratorLayout =
    "generator record does not match the validated layouts";

// Both bounds are inclusive, and NaN or an infinity fails. Callers use it both to validate a field
// and to decide whether bytes at a guessed offset are that field at all.
bool within(double v, double lo, double hi) {
  return std::isfinite(v) && v >= lo && v <= hi;
}

// The angle is still in radians here; probe_bus_record converts it. `end` is the offset just past
// the last byte consumed, the convention the record types follow too.
struct Voltage {
  double vm = 0.0;
  double va = 0.0;
  std::size_t end = 0;
};

// Variant B of the bus tail: label, vm, va (radians).
Probe<Voltage> read_bus_tail(std::string_view b, std::size_t at) {
  auto label = read_short_string(b, at);
  if (auto* r = std::get_if<Reject>(&label)) return *r;
  const std::size_t p = std::get<ShortString>(label).end;
  if (!fits(b, p, 16)) return Reject{kTruncated};
  const double vm = f64(b, p), va = f64(b, p + 8);
  // The ranges are wide for real solutions but narrow for random bytes read as doubles, which is
  // what lets this check tell the two tail variants apart.
  if (!within(vm, 0.0, 10.0) || !within(va, -100.0, 100.0))
    return Reject{"implausible voltage solution"};
  return Voltage{vm, va, p + 16};
}

// Variant A: a balancing-authority number, then variant B.
Probe<Voltage> read_bus_tail_with_ba(std::string_view b, std::size_t at) {
  if (!fits(b, at, 4)) return Reject{kTruncated};
  // The number is only checked, not kept. When variant B is laid out here, this word is really the
  // label's length, so the rejection that matters usually comes from the reads after it.
  if (u32(b, at) > 100'000'000u) return Reject{"implausible area/zone/BA number"};
  return read_bus_tail(b, at + 4);
}

// Walks a chain of marker bytes from the end of the bus tail to a latitude and longitude pair. Any
// mismatch gives nullopt rather than a Reject, so a bus whose location cannot be followed is still
// decoded, just without one.
std::optional<net::Location> read_bus_location(std::string_view b, std::size_t e,
                                               std::uint32_t flags, std::uint64_t vintage) {
  if (!fits(b, e, 1)) return std::nullopt;
  std::size_t c;
  const std::uint8_t mark = u8(b, e);
  if (mark == 1) {
    c = e + 1;
  } else if (mark == 0) {
    // Mark 0 means two floats follow, at the same offsets read_bus_shunt reads; mark 1 means they
    // are absent. The next block therefore starts at e + 9 or e + 1.
    if (!fits(b, e + 1, 8) || !std::isfinite(f32(b, e + 1)) || !std::isfinite(f32(b, e + 5)))
      return std::nullopt;
    c = e + 9;
  } else {
    return std::nullopt;
  }
  // The 16 bytes cover every read up to c + 15, including the additional byte that vintage 537 has
  // at c + 14.
  if (!fits(b, c, 16) || !std::isfinite(f32(b, c))) return std::nullopt;
  if (u32(b, c + 4) >= 6 || u8(b, c + 8) != 5) return std::nullopt;
  const double width = f32(b, c + 9);
  if (!std::isfinite(width) || !(width > 0.0) || u8(b, c + 13) != 0) return std::nullopt;
  std::size_t r = c + 14;
  if (vintage == 537) {
    if (u8(b, c + 14) != 0) return std::nullopt;
    r = c + 15;
  }
  if (!fits(b, r, 3) || u8(b, r) != 1) return std::nullopt;
  const bool bit5 = flags & 0x20;
  if (u16(b, r + 1) != (bit5 ? 0x4300 : 0x4000)) return std::nullopt;
  // The gap before the coordinates depends on the bus flags. With flags 0x3062, bits 5 and 6 are
  // set and bit 8 is clear, so s is 16 + 4 = 20 and the latitude starts at r + 23.
  const std::size_t s = (bit5 ? 16 : 4) + ((flags & 0x40) ? 4 : 0) + ((flags & 0x100) ? 4 : 0);
  if (!fits(b, r + 3, s + 16)) return std::nullopt;
  // The last three bytes of the gap must be zero. Since s is at least 4, s - 3 cannot wrap below
  // zero. A wrongly computed gap would most likely be caught here or by the coordinate ranges.
  for (std::size_t i = s - 3; i < s; ++i)
    if (u8(b, r + 3 + i) != 0) return std::nullopt;
  const std::size_t q = r + 3 + s;
  const double lat = f64(b, q), lon = f64(b, q + 8);
  if (!within(lat, -90.0, 90.0) || !within(lon, -180.0, 180.0)) return std::nullopt;
  // The file stores latitude first, while Location takes longitude first.
  return net::Location{lon, lat, net::LocationKind::source};
}

// Reads conductance at e + 1 and susceptance at e + 5, from bytes after the record's recorded end.
// Finding no shunt is not an error: it gives nullopt and the bus stands without one.
std::optional<net::Shunt> read_bus_shunt(std::string_view b, std::size_t e, std::uint32_t bus) {
  if (!fits(b, e, 9)) return std::nullopt;
  double g = f32(b, e + 1);
  const double s = f32(b, e + 5);
  // An unusable conductance is replaced by zero, but an unusable susceptance on the next line
  // discards the whole shunt.
  if (!std::isfinite(g) || std::fabs(g) > 1e6) g = 0.0;
  if (!std::isfinite(s) || std::fabs(s) > 1e6) return std::nullopt;
  if (std::fabs(g) <= 1e-9 && std::fabs(s) <= 1e-9) return std::nullopt;
  net::Shunt shunt;
  shunt.bus = bus;
  // Stored values are scaled by 100, so a susceptance of 0.25 becomes 25.
  shunt.g = 100.0 * g;
  shunt.b = 100.0 * s;
  shunt.extras.insert_or_assign("ShuntID", core::json::Value(std::string("BusShunt")));
  return shunt;
}

// Six bytes: a zero separator, a status byte and a float percentage. Status 9 means in service and
// 8 out of service. The percentage is only checked for plausibility and then dropped.
Probe<bool> read_generator_status_tail(std::string_view b, std::size_t at) {
  if (!fits(b, at, 6)) return Reject{kTruncated};
  if (u8(b, at) != 0) return Reject{"generator record separator byte not zero"};
  const std::uint8_t status = u8(b, at + 1);
  if (status != 8 && status != 9) return Reject{"generator status byte not in the validated set"};
  if (!within(f32(b, at + 2), 0.0, 1000.0))
    return Reject{"implausible remote regulation percentage"};
  return status == 9;
}

// Completes a generator whose values were already read, with the tail expected exactly at `end`. A
// rejection in `values` passes through untouched, so callers can chain the two reads without
// testing in between.
Probe<GeneratorRecord> with_tail(std::string_view b, Probe<GeneratorRecord> values) {
  auto* rec = std::get_if<GeneratorRecord>(&values);
  if (!rec) return values;
  auto tail = read_generator_status_tail(b, rec->end);
  if (auto* r = std::get_if<Reject>(&tail)) return *r;
  rec->generator.in_service = std::get<bool>(tail);
  // Matches the six bytes read_generator_status_tail consumed; the two must change together.
  rec->end += 6;
  return values;
}

// Inverts the usual sense: nullopt is success and a value is the reason to stop. `bus` is set as
// soon as the four bytes are readable, even when the number turns out to be unknown.
std::optional<Reject> known_bus(std::string_view b, std::size_t at, const KnownBuses& known,
                                std::string_view reason, std::uint32_t& bus) {
  if (!fits(b, at, 4)) return Reject{kTruncated};
  bus = u32(b, at);
  if (!known.contains(bus)) return Reject{reason};
  return std::nullopt;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || (s.front() >= 0x09 && s.front() <= 0x0D)))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || (s.back() >= 0x09 && s.back() <= 0x0D)))
    s.remove_suffix(1);
  return s;
}

// Recognizes a step up transformer by fixed offsets around j, its high side bus number. The low
// side bus is not read as a number but found through the transformer's name, so `names` must
// already hold the buses.
Probe<BranchRecord> probe_step_up(std::string_view b, std::size_t j, const KnownBuses& known,
                                  const BusNameIndex& names) {
  // The anchor sits eight bytes before the record, so a smaller j would make j - 8 wrap around.
  if (j < 8) return Reject{"step up transformer anchor before record"};
  std::uint32_t high = 0;
  if (auto r = known_bus(b, j, known, "step up transformer high side bus is unknown", high))
    return *r;
  const double anchor = f32(b, j - 8);
  if (!std::isfinite(anchor) || std::fabs(anchor - 100.0) > 0.001)
    return Reject{"step up transformer nominal anchor missing"};
  // 201 bytes reach the end of the float at j + 197, the farthest fixed field; the name at j + 356
  // is bounds checked by read_short_string.
  if (!fits(b, j, 201)) return Reject{kTruncated};
  const double x = f32(b, j + 17), m = f32(b, j + 197);
  if (!within(x, 0.0, 100.0) || !within(m, 0.1, 100'000.0))
    return Reject{"step up transformer impedance anchor missing"};
  auto name = read_short_string(b, j + 356);
  if (auto* r = std::get_if<Reject>(&name)) return *r;
  const std::string_view text = std::get<ShortString>(name).text;
  std::string_view rest = trimmed(text);
  std::size_t w = 0;
  while (w < rest.size() && rest[w] != ' ' && !(rest[w] >= 0x09 && rest[w] <= 0x0D)) ++w;
  const std::string_view first = rest.substr(0, w);
  if (first.empty()) return Reject{"step up transformer name is empty"};
  if (core::text::ascii_upper(text).find("STEP UP") == std::string::npos)
    return Reject{"step up transformer name anchor missing"};
  // The first word of the name, in upper case, selects the bus: "Alder Step Up" looks up "GEN
  // ALDER". The index keys must therefore be upper case with that prefix.
  auto it = names.find("GEN " + core::text::ascii_upper(first));
  if (it == names.end()) return Reject{"step up transformer low side bus is unknown"};
  if (it->second == high) return Reject{"step up transformer has identical endpoints"};
  BranchRecord rec;
  rec.branch.from = high;
  rec.branch.to = it->second;
  rec.branch.x = x * m / 100.0;
  rec.branch.tap = 1.0;
  rec.flags = 0;
  rec.end = std::get<ShortString>(name).end;
  return rec;
}

// Decodes a branch whose length varies: flag bits 0 and 1 decide whether the circuit ID and the
// third rating are present, and the tag after the ratings selects one of two tails.
Probe<BranchRecord> probe_regular_branch(std::string_view b, std::size_t o,
                                         const KnownBuses& known) {
  if (!fits(b, o, 10)) return Reject{kTruncated};
  const std::int32_t from = i32(b, o), to = i32(b, o + 4);
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  // Endpoints may be negative, and only the magnitude is the bus number. Excluding 0 and the
  // minimum value leaves magnitudes from 1 to 2147483647.
  if (from == 0 || from == kMin || to == 0 || to == kMin) return Reject{"invalid branch endpoint"};
  const auto f = static_cast<std::uint32_t>(from < 0 ? -static_cast<std::int64_t>(from) : from);
  const auto t = static_cast<std::uint32_t>(to < 0 ? -static_cast<std::int64_t>(to) : to);
  if (!known.contains(f) || !known.contains(t) || f == t)
    return Reject{"branch references unknown buses"};
  const std::uint16_t g = u16(b, o + 8);
  // Bits 2, 3 and 6 must be set and the other masked bits clear; bits 0, 1, 4, 5, 7, 10 and 14 are
  // free. So 0x004F passes and 0x014C does not.
  if ((g & 0xBB4C) != 0x004C) return Reject{"branch record flags not in the validated set"};
  BranchRecord rec;
  std::size_t c = o + 10;
  // A set bit 0 means there is no ID and the values start at o + 10. Otherwise the three-byte ID
  // moves them to o + 13. Circuit "1" is treated as the default and not recorded.
  if (!(g & 1)) {
    auto id = read_fixed_capacity_id(b, o + 10);
    if (auto* r = std::get_if<Reject>(&id)) return *r;
    std::string_view circuit = trimmed(std::get<FixedId>(id).text);
    if (circuit != "1")
      rec.branch.extras.insert_or_assign("LineCircuit", core::json::Value(std::string(circuit)));
    c = o + 13;
  }
  const bool rate_c = !(g & 2);
  // Both sizes include the four-byte tail tag, so the tag can be read below without another check.
  // The word at c + 12 is covered but not read.
  if (!fits(b, c, rate_c ? 32 : 28)) return Reject{kTruncated};
  const double r = f32(b, c), x = f32(b, c + 4), s = f32(b, c + 8);
  for (double v : {r, x, s})
    if (!within(v, -10'000.0, 10'000.0)) return Reject{"implausible branch impedance"};
  const double ra = f32(b, c + 16), rb = f32(b, c + 20), rc = rate_c ? f32(b, c + 24) : 0.0;
  for (double v : {ra, rb, rc})
    if (!within(v, 0.0, 1e6)) return Reject{"implausible branch rating"};
  const std::size_t tt = rate_c ? c + 28 : c + 24;
  const std::uint32_t tag = u32(b, tt);
  double tap = 0.0;
  if (tag == 5) {
    if (!fits(b, tt, 20)) return Reject{kTruncated};
    for (std::size_t k = 4; k <= 16; k += 4)
      if (u32(b, tt + k) != 0) return Reject{"legacy branch tail marker is not zero filled"};
    rec.end = tt + 20;
    // This looks two bytes past the record's end, so it is optional: a missing, implausible or
    // unit ratio leaves tap at 0, and `end` does not move. A value of 1.05 is kept, while 1.0
    // gives 0.
    const double v = fits(b, tt + 22, 4) ? f32(b, tt + 22) : 0.0;
    if (within(v, 0.2, 5.0) && std::fabs(v - 1.0) > 1e-6) tap = v;
  } else if (tag == 12) {
    if (!fits(b, tt, 50)) return Reject{kTruncated};
    // Eleven floats, checked but not stored. They act as evidence that the tag really starts this
    // kind of tail.
    for (std::size_t k = 4; k <= 44; k += 4)
      if (!within(f32(b, tt + k), -1e6, 1e6))
        return Reject{"implausible branch rating block value"};
    if (u8(b, tt + 48) != 0) return Reject{"branch record separator byte not zero"};
    const std::uint8_t kind = u8(b, tt + 49);
    // Kind 1 ends the record with tap left at 0; kind 0 is followed by a float tap ratio, which
    // makes the record four bytes longer.
    if (kind == 1) {
      rec.end = tt + 50;
    } else if (kind == 0) {
      if (!fits(b, tt + 50, 4)) return Reject{kTruncated};
      tap = f32(b, tt + 50);
      if (!within(tap, 0.2, 5.0)) return Reject{"implausible transformer tap"};
      rec.end = tt + 54;
    } else {
      return Reject{"branch kind marker not in the validated set"};
    }
  } else {
    return Reject{"branch tail tag not in the validated set"};
  }
  rec.branch.from = f;
  rec.branch.to = t;
  rec.branch.r = r;
  rec.branch.x = x;
  rec.branch.b = s;
  // Ratings are scaled by 100, so 2.5 becomes 250, while r, x and b are kept as stored. A record
  // without the third rating gets rate_c 0.
  rec.branch.rate_a = 100.0 * ra;
  rec.branch.rate_b = 100.0 * rb;
  rec.branch.rate_c = 100.0 * rc;
  rec.branch.tap = tap;
  rec.flags = g;
  return rec;
}

TxError vintage_error(std::string_view detail) {
  return TxError::format_read(
      std::string(kLabel),
      "unsupported PowerWorld .pwb vintage: " + std::string(detail) +
          "; only the validated 338/368/425/483/508/537/550/551/554 layouts are decoded (see "
          "kelvane/src/format/powerworld/FORMAT.md)");
}

}  // namespace

// Reads a four-byte length and then that many bytes. The returned text is a view into `b`, so it
// must not outlive the buffer. A length of 0 passes the length check; callers that need text must
// test for it.
Probe<ShortString> read_short_string(std::string_view b, std::size_t at) {
  if (!fits(b, at, 4)) return Reject{kTruncated};
  const std::uint32_t n = u32(b, at);
  if (n > 64) return Reject{"string length exceeds the field maximum"};
  if (!fits(b, at + 4, n)) return Reject{kTruncated};
  std::string_view text = b.substr(at + 4, n);
  if (!printable(text)) return Reject{"string has non printable bytes"};
  return ShortString{text, at + 4 + n};
}

Probe<FixedId> read_fixed_capacity_id(std::string_view b, std::size_t at) {
  if (!fits(b, at, 3)) return Reject{kTruncated};
  const std::uint8_t n = u8(b, at);
  if (n != 1 && n != 2) return Reject{"fixed capacity ID length not 1 or 2"};
  std::string_view text = b.substr(at + 1, n);
  if (!printable(text)) return Reject{"fixed capacity ID has non printable bytes"};
  // The field takes three bytes whatever the length, so a one-character ID leaves its last byte
  // unused and the next field does not shift.
  return FixedId{text, at + 3};
}

// Decodes a bus starting at `o`, or says why the bytes there are not one. check_header calls it at
// successive offsets, so it must cope with arbitrary data and tests cheap fields before building
// anything.
Probe<BusRecord> probe_bus_record(std::string_view b, std::size_t o, std::uint64_t vintage) {
  if (!fits(b, o, 8)) return Reject{kTruncated};
  const std::uint32_t number = u32(b, o);
  if (number < 1 || number > 99'999'999u) return Reject{"implausible bus number"};
  const std::uint32_t len = u32(b, o + 4);
  if (len == 0) return Reject{"empty bus name"};
  if (len > 64) return Reject{"string length exceeds the field maximum"};
  if (!fits(b, o + 8, std::size_t{len} + 4)) return Reject{kTruncated};
  const std::uint32_t flags = u32(b, o + 8 + len);
  // Bit 1 must be set; bits 0, 2, 4, 5, 6, 8, 10, 12 and 13 may vary. Any other bit rejects the
  // record, since the layout is then not one this code can follow.
  if ((flags & 0xFFFFCA8Au) != 2) return Reject{"bus record flags not in the validated set"};
  const std::string_view name = b.substr(o + 8, len);
  if (!printable(name)) return Reject{"string has non printable bytes"};
  // Eight bytes of number and length, the name and four bytes of flags make 12 + len; when bit 0
  // is clear two more bytes follow. A five-character name with flags 2 puts the kV field at o +
  // 19.
  const std::size_t p = o + len + ((flags & 1) ? 12 : 14);
  if (!fits(b, p, 12)) return Reject{kTruncated};
  const double kv = f32(b, p);
  if (!within(kv, 0.0, 10'000.0)) return Reject{"implausible nominal kV"};
  const std::uint32_t area = u32(b, p + 4), zone = u32(b, p + 8);
  if (area > 100'000'000u || zone > 100'000'000u) return Reject{"implausible area/zone/BA number"};
  // No flag consulted here tells the tail variants apart, so the longer one is tried first and the
  // shorter only if that fails. When both fail, the shorter one's reason is reported.
  auto tail = read_bus_tail_with_ba(b, p + 12);
  if (std::holds_alternative<Reject>(tail)) tail = read_bus_tail(b, p + 12);
  if (auto* r = std::get_if<Reject>(&tail)) return *r;
  const Voltage& v = std::get<Voltage>(tail);
  BusRecord rec;
  rec.bus.id = number;
  rec.bus.name = std::string(name);
  rec.bus.kind = net::BusType::pq;
  rec.bus.vm = v.vm;
  // Radians to degrees: 0.1 becomes about 5.73.
  rec.bus.va = v.va * 57.29577951308232;
  rec.bus.base_kv = kv;
  rec.bus.area = area;
  rec.bus.zone = zone;
  rec.flags = flags;
  rec.end = v.end;
  // Requires bits 12 and 13 set and bits 2, 4 and 10 clear. Location and shunt are both read from
  // v.end without advancing rec.end, so a caller continuing from there meets those bytes again.
  if ((vintage == 425 || vintage == 537) && (flags & 0x3414u) == 0x3000u)
    rec.bus.location = read_bus_location(b, v.end, flags, vintage);
  rec.shunt = read_bus_shunt(b, v.end, number);
  return rec;
}

// Reads eight consecutive floats. The narrow ranges at index 4, the voltage setpoint, and index 5,
// the machine base, do most of the work of recognizing a correct offset, on which the device
// layout's search depends.
Probe<GeneratorRecord> read_generator_values(std::string_view b, std::size_t v) {
  if (!fits(b, v, 32)) return Reject{kTruncated};
  double x[8];
  for (std::size_t i = 0; i < 8; ++i) {
    x[i] = f32(b, v + 4 * i);
    if (!std::isfinite(x[i]) || !(std::fabs(x[i]) < 1e6)) return Reject{kGeneratorLayout};
    if (i == 4 && !(x[i] >= 0.5 && x[i] <= 1.6)) return Reject{kGeneratorLayout};
    if (i == 5 && !(x[i] >= 0.1 && x[i] <= 100'000.0)) return Reject{kGeneratorLayout};
  }
  GeneratorRecord rec;
  net::Generator& g = rec.generator;
  // Powers are scaled by 100, so 0.5 becomes 50; the voltage setpoint and machine base are kept as
  // stored.
  g.pg = 100.0 * x[0];
  g.qg = 100.0 * x[1];
  g.qmax = 100.0 * x[2];
  g.qmin = 100.0 * x[3];
  g.vg = x[4];
  g.mbase = x[5];
  g.pmax = 100.0 * x[6];
  g.pmin = 100.0 * x[7];
  rec.end = v + 32;
  return rec;
}

// For records whose presence byte at o + 13 says which optional fields lie between the header and
// the eight values. The regulated bus must be known but is not stored in the result.
Probe<GeneratorRecord> probe_generator_presence_layout(std::string_view b, std::size_t o,
                                                       const KnownBuses& known) {
  std::uint32_t bus = 0, regulated = 0;
  if (auto r = known_bus(b, o, known, "record references an unknown bus", bus)) return *r;
  if (auto r = known_bus(b, o + 4, known, "regulated bus is not a known bus", regulated)) return *r;
  auto id = read_fixed_capacity_id(b, o + 8);
  if (auto* r = std::get_if<Reject>(&id)) return *r;
  if (!fits(b, o + 11, 3)) return Reject{kTruncated};
  if (u8(b, o + 11) != 1) return Reject{"generator record lead byte not 1"};
  const std::uint8_t p = u8(b, o + 13);
  // Only bits 0, 1 and 5 may be set, because their effect on the offset is the only one handled
  // below.
  if ((p & 0xDC) != 0) return Reject{"generator presence byte not in the validated set"};
  if ((p & 0x22) == 0x22) return Reject{"generator presence bits 1 and 5 together are unobserved"};
  std::size_t at = o + 14;
  // Bits 0 and 5 each add a float, and bit 1 adds a single byte. With 0x03 the values start at o +
  // 14 + 4 + 1 = o + 19; with 0x21 they start at o + 22.
  for (std::uint8_t bit : {std::uint8_t{0x01}, std::uint8_t{0x20}}) {
    if (!(p & bit)) continue;
    if (!fits(b, at, 4)) return Reject{kTruncated};
    if (!within(f32(b, at), -1e6, 1e6)) return Reject{"implausible presence gated generator value"};
    at += 4;
  }
  if (p & 0x02) ++at;
  auto rec = with_tail(b, read_generator_values(b, at));
  if (auto* g = std::get_if<GeneratorRecord>(&rec)) g->generator.bus = bus;
  return rec;
}

// The fixed form without a presence byte: the values start at o + 13 and the status tail ends the
// record at o + 51.
Probe<GeneratorRecord> probe_generator_separator_layout(std::string_view b, std::size_t o,
                                                        const KnownBuses& known) {
  std::uint32_t bus = 0, regulated = 0;
  if (auto r = known_bus(b, o, known, "record references an unknown bus", bus)) return *r;
  if (auto r = known_bus(b, o + 4, known, "regulated bus is not a known bus", regulated)) return *r;
  auto id = read_fixed_capacity_id(b, o + 8);
  if (auto* r = std::get_if<Reject>(&id)) return *r;
  if (!fits(b, o + 11, 2)) return Reject{kTruncated};
  if (u8(b, o + 11) != 0 || u8(b, o + 12) != 0)
    return Reject{"generator record separator bytes not zero"};
  auto rec = with_tail(b, read_generator_values(b, o + 13));
  if (auto* g = std::get_if<GeneratorRecord>(&rec)) g->generator.bus = bus;
  return rec;
}

// This layout has a length-prefixed device ID and no regulated bus. `status_tail` says whether the
// six-byte tail follows; without it in_service keeps its default.
Probe<GeneratorRecord> probe_generator_device_layout(std::string_view b, std::size_t o,
                                                     const KnownBuses& known, bool status_tail) {
  std::uint32_t bus = 0;
  if (auto r = known_bus(b, o, known, "record references an unknown bus", bus)) return *r;
  if (!fits(b, o + 4, 1)) return Reject{kTruncated};
  const std::uint8_t n = u8(b, o + 4);
  if (n > 8) return Reject{"device ID length exceeds the field maximum"};
  if (!fits(b, o + 5, n)) return Reject{kTruncated};
  if (!printable(b.substr(o + 5, n))) return Reject{"device ID has non printable bytes"};
  if (n == 0) return Reject{"empty device ID"};
  if (!fits(b, o + 9, 32)) return Reject{kTruncated};
  // The values may start at any of four offsets, and the first plausible window settles the
  // choice. If the tail after it is then rejected, that rejection is returned and later windows
  // are not tried.
  for (std::size_t v = o + 9; v <= o + 12; ++v) {
    auto values = read_generator_values(b, v);
    if (!std::holds_alternative<GeneratorRecord>(values)) continue;
    auto rec = status_tail ? with_tail(b, std::move(values)) : std::move(values);
    if (auto* g = std::get_if<GeneratorRecord>(&rec)) g->generator.bus = bus;
    return rec;
  }
  return Reject{kGeneratorLayout};
}

// The step up form is tried first because its anchors are more specific. Its rejection is
// discarded, so a failure always carries the regular layout's reason.
Probe<BranchRecord> probe_branch_record(std::string_view bytes, std::size_t o,
                                        const KnownBuses& known, const BusNameIndex& names) {
  auto step_up = probe_step_up(bytes, o, known, names);
  if (std::holds_alternative<BranchRecord>(step_up)) return step_up;
  return probe_regular_branch(bytes, o, known);
}

// Accepts a file in two stages: the three header words, then evidence that bus records can
// actually be decoded. On success it returns the vintage, which probe_bus_record needs.
TxResult<std::uint64_t> check_header(std::string_view b) {
  const TxError magic = TxError::format_read(
      std::string(kLabel),
      "not a recognized PowerWorld binary case (header magic mismatch); only the validated .pwb "
      "layouts are read");
  // The 64-byte minimum also covers the header words read at offsets 8 and 16.
  if (b.size() < 64 || u64(b, 0) != 15000) return magic;
  const std::uint64_t vintage = u64(b, 8), format = u64(b, 16);
  bool known = false;
  for (std::uint64_t v : {338, 368, 425, 483, 508, 537, 550, 551, 554})
    known = known || v == vintage;
  if (format != 20 || !known)
    return vintage_error("header format words (" + core::num::u64_text(vintage) + ", " +
                         core::num::u64_text(format) +
                         "); the decoded eras are 338/368/425/483/508/537/550/551/554 with 20");
  // Limits where a record may start, not where it may end: the probe is given the whole buffer, so
  // a record can run past the 64 KiB mark.
  const std::size_t m = std::min<std::size_t>(b.size(), 65536);
  std::optional<std::size_t> first_end;
  for (std::size_t i = 32; i + 8 < m; ++i) {
    auto rec = probe_bus_record(b, i, vintage);
    if (auto* r = std::get_if<BusRecord>(&rec)) {
      first_end = r->end;
      break;
    }
  }
  // A single match could be chance, so a second is required. It is sought from the end of the
  // first onward and need not follow directly, which leaves room for trailing bytes the probe does
  // not consume.
  bool second = false;
  if (first_end) {
    for (std::size_t j = *first_end; j + 8 < m; ++j) {
      if (std::holds_alternative<BusRecord>(probe_bus_record(b, j, vintage))) {
        second = true;
        break;
      }
    }
  }
  if (!second) return vintage_error("no recognized bus record layout in the leading 64 KiB");
  return vintage;
}

}  // namespace kelvane::tx::format::powerworld::pwb
