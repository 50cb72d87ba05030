// Decoding PowerWorld display files: the header, the substation identity
// table and the drawing records that place its rows, then the bus points and
// branch routes of the geographic layer. Every layout is checked exactly and
// two possible readings fail rather than guess.
#include <bit>
#include <cmath>
#include <map>
#include <unordered_set>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/powerworld/display.hpp"

namespace kelvane::tx::format::powerworld::pwd {
namespace {

using core::num::u64_text;

// Charged once per marker found and once per accepted substation row. Walks from different markers
// may cover the same bytes and are charged again each time, so this bounds total effort rather
// than file size.
constexpr std::uint64_t kProbeLimit = 128'000'000;
constexpr std::uint64_t kRowLimit = 1'000'000;
constexpr std::uint64_t kNameByteLimit = 67'108'864;
constexpr std::uint64_t kBusWorkLimit = 1'000'000;
// Plays two parts: read_display starts a substation identity table right after these six bytes,
// and read_geo_layer ends a bus identity table at them.
constexpr std::string_view kTableEnd = std::string_view("\xFF\xFF\xFF\xFF\x3D\x0F", 6);

TxError fail(std::string message) {
  return TxError::format_read(std::string(kLabel), std::move(message));
}

// Compares by subtraction once at is known to lie inside, so a large n cannot wrap the sum. With
// 10 bytes, at 8 and n 3, it tests 3 <= 2 and refuses.
bool fits(std::string_view b, std::size_t at, std::size_t n) {
  return at <= b.size() && n <= b.size() - at;
}
// Little-endian: bytes 39 30 give 0x3039, or 12345. These readers do not check bounds, so callers
// establish the range first, with fits or a size check.
std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t u32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i)
    v |= std::uint32_t{static_cast<unsigned char>(b[at + i])} << (8 * i);
  return v;
}
std::uint64_t u64(std::string_view b, std::size_t at) {
  return std::uint64_t{u32(b, at)} | (std::uint64_t{u32(b, at + 4)} << 32);
}
// Reinterprets the eight bytes, so NaN and infinities can come out; callers test isfinite before
// they use a coordinate.
double f64(std::string_view b, std::size_t at) {
  return std::bit_cast<double>(u64(b, at));
}
bool printable(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
  return true;
}

// The stamp of the text layout of the header, when every rule holds.
std::optional<std::uint32_t> text_layout_stamp(std::string_view b) {
  // Reads up to byte 13 without a fits call, relying on read_display having refused anything under
  // 64 bytes.
  const std::size_t u = u16(b, 10);
  if (u > 256 || u16(b, 12) != 0) return std::nullopt;
  // The u + 16 bytes are the text, eight zero bytes, the stamp and the word after it. With u = 5
  // the text starts at 14, the zeros at 19, the stamp at 27 and the last word at 31.
  if (!fits(b, 14, u + 16)) return std::nullopt;
  if (!printable(b.substr(14, u))) return std::nullopt;
  for (std::size_t i = 0; i < 8; ++i)
    if (b[14 + u + i] != 0) return std::nullopt;
  const std::uint32_t stamp = u32(b, 22 + u);
  if (stamp == 0 || u32(b, 26 + u) != 10105) return std::nullopt;
  return stamp;
}

struct Drawing {
  std::uint16_t type = 0;
  double x = 0.0;
  double y = 0.0;
};

// The 38-byte drawing record at k when it repeats the stamp, its f64
// coordinates are finite and its f32 copies are their nearest floats.
std::optional<Drawing> consistent(std::string_view b, std::size_t k, std::uint32_t stamp) {
  // The record's fields by offset: type at 0, f32 x and y at 2 and 6, stamp at 18, f64 x and y at
  // 22 and 30. The scans call this at successive byte positions, so the cheap stamp test comes
  // before the coordinate work.
  if (!fits(b, k, 38)) return std::nullopt;
  if (u32(b, k + 18) != stamp) return std::nullopt;
  const double x = f64(b, k + 22), y = f64(b, k + 30);
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  // Compares bit patterns rather than values, so even the sign of a zero has to agree between the
  // two copies.
  if (std::bit_cast<std::uint32_t>(static_cast<float>(x)) != u32(b, k + 2) ||
      std::bit_cast<std::uint32_t>(static_cast<float>(y)) != u32(b, k + 6))
    return std::nullopt;
  return Drawing{u16(b, k), x, y};
}

// The larger magnitude of the two coordinates, so one bound on the result limits both: (-3, 2)
// gives 3.
double extent(double x, double y) {
  return std::max(std::fabs(x), std::fabs(y));
}

// The name views the input bytes; read_display copies it into a string when it builds the
// substations.
struct IdentityRow {
  std::uint32_t id = 0;
  std::string_view name;
};

}  // namespace

std::optional<std::size_t> find_label(std::string_view b, std::size_t start,
                                      std::initializer_list<std::size_t> offsets) {
  // Keeps the reasons for a miss apart, because find_label treats a label cut off by the end of
  // the data differently from a word that is simply no label length.
  struct Look {
    bool word_inside = false;
    bool in_range = false;  // length 1..64
    bool text_inside = false;
    bool valid = false;
    std::size_t terminator = 0;
  };
  auto look = [&](std::size_t off) {
    Look l;
    if (start > b.size() || off > b.size() - start) return l;
    const std::size_t at = start + off;
    if (!fits(b, at, 4)) return l;
    l.word_inside = true;
    const std::uint32_t n = u32(b, at);
    l.in_range = n >= 1 && n <= 64;
    if (!l.in_range) return l;
    l.text_inside = fits(b, at + 4, n);
    if (!l.text_inside) return l;
    // The terminator follows the text directly: start 100, offset 75 and length 5 put the length
    // at 175, the text at 179 and the terminator at 184.
    l.terminator = at + 4 + n;
    l.valid = printable(b.substr(at + 4, n)) && fits(b, l.terminator, 4) &&
              u32(b, l.terminator) == 0xFFFFFFFFu;
    return l;
  };
  // The list must hold at least one offset, as the first is dereferenced unconditionally. It is
  // the preferred reading; the second is tried when the first is whole but not a label, and later
  // offsets serve only to contradict a valid first.
  const std::size_t* first = offsets.begin();
  const Look l0 = look(*first);
  if (!l0.word_inside || (l0.in_range && !l0.text_inside)) return std::nullopt;
  if (l0.valid) {
    // A valid first reading stands only if the other offsets are readable and clearly not labels.
    // For 75 and 79, the second word is the first label's own text, whose printable bytes or
    // terminator make it far larger than 64, so the two cannot clash.
    for (const std::size_t* o = first + 1; o != offsets.end(); ++o) {
      const Look l = look(*o);
      if (!l.word_inside || l.valid || (l.in_range && !l.text_inside)) return std::nullopt;
    }
    return l0.terminator;
  }
  if (offsets.size() < 2) return std::nullopt;
  const Look l1 = look(*(first + 1));
  if (l1.valid) return l1.terminator;
  return std::nullopt;
}

TxResult<PwdDisplay> read_display(std::string_view b) {
  // The 64-byte minimum also covers the fixed header reads below, which have no bounds checks of
  // their own.
  if (b.size() < 64 || u32(b, 0) != 50) {
    const std::uint32_t word = b.size() >= 4 ? u32(b, 0) : 0;
    return fail("not a recognized PowerWorld display file (header word " + u64_text(word) +
                "; the probed saves all carry 50)");
  }
  PwdDisplay display;
  display.canvas_width = u16(b, 4);
  display.canvas_height = u16(b, 6);
  if (display.canvas_width == 0 || display.canvas_height == 0)
    return fail("display header canvas dimensions are zero");
  // Without the text layout the stamp is read at 22, which is also where that layout puts it when
  // its text is empty. The stamp must be right, since consistent() rejects records that do not
  // repeat it.
  display.stamp = text_layout_stamp(b).value_or(u32(b, 22));
  if (display.stamp == 0)
    return fail(
        "display header stamp is zero; every validated save carries a nonzero stamp the drawing "
        "records repeat");

  // Substation identity tables: every marker starts a candidate.
  std::uint64_t probes = 0, rows = 0, name_bytes = 0;
  const auto probe_budget = [] {
    return fail(
        "substation identity search exceeded its probe budget; the file is not a decodable "
        "DisplaySubstation layout");
  };
  std::vector<std::vector<IdentityRow>> kept;
  // The search resumes one byte after the marker, not after the table, so a marker inside a walked
  // table still gets its own walk.
  for (std::size_t m = b.find(kTableEnd); m != std::string_view::npos;
       m = b.find(kTableEnd, m + 1)) {
    if (++probes > kProbeLimit) return probe_budget();
    std::vector<IdentityRow> table;
    std::unordered_set<std::uint32_t> ids;
    std::size_t at = m + 6;
    bool keep = false;
    // A table counts only if its rows run unbroken to an FF FF FF FF word with at least one row
    // before it. A malformed row, a repeated id or the end of the data drops the whole candidate,
    // not just that row.
    while (fits(b, at, 4)) {
      const std::uint32_t id = u32(b, at);
      if (id == 0xFFFFFFFFu) {
        keep = !table.empty();
        break;
      }
      if (id < 1 || id > 99'999'999u || !fits(b, at, 12) || u32(b, at + 4) != id) break;
      const std::uint32_t len = u32(b, at + 8);
      if (len < 1 || len > 63 || !fits(b, at + 12, std::size_t{len} + 1)) break;
      const std::string_view name = b.substr(at + 12, len);
      if (!printable(name) || b[at + 12 + len] != 0x02) break;
      if (!ids.insert(id).second) break;
      ++rows;
      name_bytes += len;
      // Both totals run across all candidates, including those later dropped, because they are
      // never reset between markers.
      if (rows > kRowLimit || name_bytes > kNameByteLimit)
        return fail(
            "substation identity search exceeded its retention budget; the file packs more "
            "identity rows than any decodable DisplaySubstation layout states");
      table.push_back({id, name});
      if (++probes > kProbeLimit) return probe_budget();
      // Two id words, a length word, the name and the closing 02 byte: a 6-byte name makes a
      // 19-byte row.
      at += 13 + len;
    }
    if (keep) kept.push_back(std::move(table));
  }
  // No table is not an error: the display returns without substations, and read_geo_layer can
  // still find buses.
  if (kept.empty()) return display;
  if (kept.size() > 1)
    return fail(u64_text(kept.size()) +
                " byte ranges walk as a substation identity table; refusing to guess between them");
  const std::vector<IdentityRow>& identity = kept.front();

  // Drawing record groups by object type.
  struct Placed {
    std::size_t k;
    double x;
    double y;
  };
  // Records are appended in file order, and that order matters: record j of a group is paired with
  // identity row j.
  std::map<std::uint16_t, std::vector<Placed>> groups;
  for (std::size_t k = 0; b.size() >= 39 && k <= b.size() - 39; ++k) {
    auto d = consistent(b, k, display.stamp);
    if (!d) continue;
    const double e = extent(d->x, d->y);
    // Skips records where both coordinates are under 1 in magnitude, so (0.5, 0.5) is dropped
    // while (0.5, 2) stays.
    if (e >= 1.0 && e < 10'000'000.0) groups[d->type].push_back({k, d->x, d->y});
  }
  const std::vector<Placed>* linking = nullptr;
  std::size_t links = 0;
  for (const auto& [type, records] : groups) {
    // Pairing is by position, so a group with one record more or less than the table has rows
    // cannot be used.
    if (records.size() != identity.size()) continue;
    bool all = true;
    for (std::size_t j = 0; j < records.size() && all; ++j) {
      bool found = false;
      // Looks at the 100 positions from 40 to 139 bytes past the record start for a byte 3 or 7
      // followed by the row's id. One record without its id disqualifies the whole group.
      for (std::size_t p = records[j].k + 40; p <= records[j].k + 139 && !found; ++p) {
        if (!fits(b, p, 5)) break;
        const auto c = static_cast<unsigned char>(b[p]);
        found = (c == 3 || c == 7) && u32(b, p + 1) == identity[j].id;
      }
      all = found;
    }
    if (all) {
      ++links;
      linking = &records;
    }
  }
  if (links == 0)
    return fail("no drawing record group links the " + u64_text(identity.size()) +
                " substation identity rows; the DisplaySubstation layout of this save is not the "
                "validated one");
  if (links > 1)
    return fail(u64_text(links) +
                " drawing record groups link the substation identity rows; refusing to guess "
                "between them");
  display.substations.reserve(identity.size());
  for (std::size_t j = 0; j < identity.size(); ++j)
    display.substations.push_back(
        {identity[j].id, std::string(identity[j].name), (*linking)[j].x, (*linking)[j].y});
  return display;
}

TxResult<GeoLayerRead> read_geo_layer(std::string_view b) {
  GeoLayerRead out;
  std::uint32_t stamp = 0;
  {
    auto decoded = read_display(b);
    if (!decoded) return std::move(decoded).error();
    stamp = decoded.value().stamp;
    out.layer = display_geo_layer(decoded.value());
  }

  // Bus identity tables: after the marker 3C 0F, rows up to FF FF FF FF 3D 0F.
  std::optional<std::map<std::uint32_t, std::string_view>> buses;
  std::uint64_t work = 0;
  const std::string_view marker("\x3C\x0F", 2);
  for (std::size_t m = b.find(marker); m != std::string_view::npos; m = b.find(marker, m + 1)) {
    std::map<std::uint32_t, std::string_view> table;
    std::size_t at = m + 2;
    while (true) {
      // Taken before the step but acted on after it, so an ambiguity found on the last step is
      // reported first. The millionth step fails even if it completes a table, leaving 999,999
      // usable steps over all markers.
      const bool limit = ++work >= kBusWorkLimit;
      if (fits(b, at, 6) && b.substr(at, 6) == kTableEnd) {
        if (!table.empty()) {
          if (buses) return fail("ambiguous bus identity tables");
          buses = std::move(table);
        }
        if (limit) return fail("bus identity search exceeded its work limit");
        break;
      }
      bool ok = fits(b, at, 8);
      std::uint32_t number = 0, len = 0, len2 = 0;
      if (ok) {
        number = u32(b, at);
        len = u32(b, at + 4);
        // The len + 9 bytes are the name, the repeated number, a zero byte and the second length,
        // so the reads in the next two checks stay in range.
        ok = number >= 1 && number <= 99'999'999u && len >= 1 && len <= 64 &&
             fits(b, at + 8, std::size_t{len} + 9);
      }
      if (ok) {
        ok = printable(b.substr(at + 8, len)) && u32(b, at + 8 + len) == number &&
             b[at + 12 + len] == 0;
      }
      if (ok) {
        len2 = u32(b, at + 13 + len);
        ok = len2 <= 64 && fits(b, at + 17 + len, std::size_t{len2} + 4);
      }
      if (ok) {
        const float v = std::bit_cast<float>(u32(b, at + 17 + len + len2));
        ok = std::isfinite(v) && v >= 0.0f && v <= 10000.0f;
      }
      // A repeated number makes emplace report false, which abandons this table.
      if (ok) ok = table.emplace(number, b.substr(at + 8, len)).second;
      if (limit) return fail("bus identity search exceeded its work limit");
      if (!ok) break;
      // Fixed fields take 21 bytes, so a 4-byte name with an empty second text advances by 25.
      at += 21 + len + len2;
    }
  }

  std::uint64_t unsupported = 0;
  // Bus points and branch routes both depend on the bus table; without one, neither is read and
  // nothing is counted as unsupported.
  if (buses) {
    std::map<std::uint32_t, geo::GeoPoint> positions;
    std::vector<std::size_t> branch_candidates;
    for (std::size_t k = 0; b.size() >= 39 && k <= b.size() - 39; ++k) {
      auto d = consistent(b, k, stamp);
      // Unlike the substation scan there is no lower bound, so a bus at the origin is kept.
      if (!d || extent(d->x, d->y) > 10'000'000.0) continue;
      if (d->type == 10110) {
        auto t = find_label(b, k, {67});
        // A record that fails here is passed over without being counted; its bus shows up in the
        // unsupported total if no other record places it.
        if (!t || !fits(b, *t + 17, 5) || b[*t + 17] != 3) continue;
        const std::uint32_t number = u32(b, *t + 18);
        if (!buses->contains(number)) continue;
        if (!positions.emplace(number, geo::GeoPoint{d->x, d->y}).second)
          return fail("duplicate bus drawing identity");
      } else if (d->type == 10163 || d->type == 10167) {
        // Branches wait until the scan is over, because their end buses must be in positions and
        // may be drawn later in the file.
        branch_candidates.push_back(k);
      }
    }
    for (const auto& [number, point] : positions) {
      geo::GeoFeature f;
      f.target = geo::GeoTargetKind::bus;
      f.key.id = u64_text(number);
      f.key.name = std::string(buses->at(number));
      f.geometry = point;
      out.layer.features.push_back(std::move(f));
    }
    // Cannot go below zero: positions accepts only numbers found in buses.
    unsupported = buses->size() - positions.size();
    for (std::size_t k : branch_candidates) {
      // Yields a feature only if the whole chain holds: outer label, two placed end buses, inner
      // record, inner label and point list. Any break gives nullopt, which adds one to the
      // unsupported count.
      auto branch = [&]() -> std::optional<geo::GeoFeature> {
        auto d = find_label(b, k, {75, 79});
        if (!d || !fits(b, *d + 63, 8)) return std::nullopt;
        const std::uint32_t from = u32(b, *d + 63), to = u32(b, *d + 67);
        if (!positions.contains(from) || !positions.contains(to)) return std::nullopt;
        const std::size_t inner = *d + 72;
        auto rec = consistent(b, inner, stamp);
        if (!rec || rec->type != 12593 || extent(rec->x, rec->y) > 10'000'000.0)
          return std::nullopt;
        auto d2 = find_label(b, inner, {75, 79});
        if (!d2 || !fits(b, *d2 + 58, 4)) return std::nullopt;
        const std::uint32_t n = u32(b, *d2 + 58);
        // The count is bounded and its bytes are confirmed present before reserve, so a bad count
        // cannot cause a large allocation. Two points need 32 bytes.
        if (n < 2 || n > 100'000 || !fits(b, *d2 + 62, std::size_t{n} * 16)) return std::nullopt;
        geo::GeoLineString line;
        line.points.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
          const double x = f64(b, *d2 + 62 + 16 * i), y = f64(b, *d2 + 70 + 16 * i);
          // One bad point discards the whole route, so no shortened line is emitted.
          if (!std::isfinite(x) || !std::isfinite(y) || extent(x, y) > 10'000'000.0)
            return std::nullopt;
          line.points.push_back({x, y});
        }
        geo::GeoFeature f;
        f.target = geo::GeoTargetKind::branch;
        f.geometry = std::move(line);
        f.from = u64_text(from);
        f.to = u64_text(to);
        return f;
      }();
      if (branch) {
        out.layer.features.push_back(std::move(*branch));
      } else {
        ++unsupported;
      }
    }
  }
  // Partial results are still returned, with one warning for the sum: 10 buses with 8 placed, plus
  // one unreadable branch, reports 3.
  if (unsupported > 0)
    out.diagnostics.push_back(diag::diagnostic_from_entry(
        core::diagnostic::codes::READ_GEO_SOURCE_MALFORMED,
        u64_text(unsupported) +
            " bus or branch drawing objects have unsupported layouts or unmatched identities"));
  if (out.layer.features.empty())
    return fail("no supported bus, branch, or substation positions were decoded from the drawing");
  return out;
}

}  // namespace kelvane::tx::format::powerworld::pwd
