// EGRET JSON documents as typed records.
//
// A document is { "model_name", "system": {baseMVA, time_keys}, "elements":
// {bus, load, shunt, branch, generator, dc_branch} }, each element table an
// object from element name to element dictionary. The rows keep every known
// key's value whole (null reads as absent) and check nothing but structure;
// the conversion gives the values their meaning.
//
// Two roads fill the same records:
// - one pass over the text (the scalar snapshot): tables in document order,
//   a repeated element name gives a further entry, a known key given twice
//   fails with "duplicate field `<key>`", failures carry a position;
// - a value tree (the time-series road): tables in ascending byte order of
//   the names, a repeated name kept once (its last dictionary), array forms
//   longer than the record fail with "invalid length <n>, expected fewer
//   elements in array", failures carry no position.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/open_record.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/text/bits.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvane::tx::format {
class TopKeyCheck;
}  // namespace kelvane::tx::format

namespace kelvane::tx::format::egret {

namespace json = core::json;

// The element tables, in the order of the array form of `elements`.
enum class TableKind : std::uint8_t { Bus, Load, Shunt, Branch, Generator, DcBranch };
inline constexpr std::size_t kTableCount = 6;
inline constexpr std::array<std::string_view, kTableCount> kTableKeys{
    "bus", "load", "shunt", "branch", "generator", "dc_branch"};

// The keys of each row, in declaration order (the field positions).
namespace bus_key {
enum : std::size_t { matpower_bustype, vm, va, base_kv, v_max, v_min, area, zone, name };
}
namespace load_key {
enum : std::size_t { bus, p_load, q_load, in_service };
}
namespace shunt_key {
enum : std::size_t { bus, gs, bs, in_service, shunt_type };
}
namespace branch_key {
enum : std::size_t {
  from_bus,
  to_bus,
  resistance,
  reactance,
  charging_susceptance,
  rating_long_term,
  rating_short_term,
  rating_emergency,
  branch_type,
  transformer_tap_ratio,
  transformer_phase_shift,
  in_service,
  angle_diff_min,
  angle_diff_max
};
}
namespace gen_key {
enum : std::size_t {
  bus,
  pg,
  qg,
  p_max,
  p_min,
  q_max,
  q_min,
  vg,
  mbase,
  in_service,
  startup_cost,
  shutdown_cost,
  p_cost
};
}
namespace dc_key {
enum : std::size_t {
  from_bus,
  to_bus,
  in_service,
  pf,
  pt,
  qf,
  qt,
  vf,
  vt,
  pmin,
  pmax,
  qminf,
  qmaxf,
  qmint,
  qmaxt,
  loss0,
  loss_factor
};
}

// The record of a table ("struct BusRow", ...): BusRow, LoadRow, ShuntRow,
// BranchRow and DcBranchRow keep their other members (JSON objects only);
// GenRow drops them and also reads an array of its values by position.
const json::OpenRecordSpec& row_spec(TableKind kind);

// A row: one field per key of its record and the other members in document
// order. A field is absent, or the value as given: the one-pass road holds
// numbers (by their JSON kind: unsigned, negative integer or float), texts and
// booleans as themselves and arrays and objects as values; the value-tree
// road holds every value as a value. A null is kept as a null value where
// the roads read it into a field (every one-pass field, the generators'
// fields in a value tree), so that null_field() tells it from an absent key.
// `shunt_type` only marks presence.
using Row = json::OpenRecord;

// A row's field, or nullptr when absent or null.
const json::FieldValue* field(const Row& row, std::size_t key);
// Whether a row's field was given as null (which field() reads as absent).
bool null_field(const Row& row, std::size_t key);
// What a null generator limit means: no bound, +infinity for `p_max` and
// `q_max`, -infinity for `p_min` and `q_min` (egret's models take None as
// no bound). None for the other generator keys, where null is absent.
std::optional<double> open_generator_limit(std::size_t gen_key);
// A field as a JSON value (null when absent), for failure texts and tests.
json::Value field_value(const json::FieldValue& f);

struct Entry {
  std::string name;  // the element name, escapes resolved
  Row row;
};
using Table = std::vector<Entry>;

struct SystemSection {
  std::optional<json::Value> base_mva;   // "baseMVA"
  std::optional<json::Value> time_keys;  // "time_keys"
};

struct Elements {
  std::array<Table, kTableCount> tables;
  Table& operator[](TableKind k) { return tables[static_cast<std::size_t>(k)]; }
  const Table& operator[](TableKind k) const { return tables[static_cast<std::size_t>(k)]; }
};

struct Document {
  std::optional<json::Value> model_name;
  std::optional<SystemSection> system;
  std::optional<Elements> elements;
};

// The table of a key of `elements`, or none (an ignored member).
std::optional<TableKind> table_of_key(std::string_view key);

// ---- One pass over the text ----

// The whole document (object or array form); only whitespace may follow.
// With `check`, only the object form is read, each key of it told to the
// check before its value is read; a key it refuses ends the read.
json::Result<Document> read_document_onepass(std::string_view text,
                                             TopKeyCheck* check = nullptr);
// The value of `system` / `elements` at the reader's position (null: none).
// With `refuse_time_keys`, a `time_keys` other than null fails (with no
// text) before its value is read.
json::Result<std::optional<SystemSection>> read_system_onepass(json::Reader& r,
                                                               bool refuse_time_keys = false);
json::Result<std::optional<Elements>> read_elements_onepass(json::Reader& r);
// One table at the reader's position: an object gives one entry per member
// in document order; any other value is read for syntax and gives none.
json::Result<Table> read_table_onepass(json::Reader& r, TableKind kind);

// Later elements of a list taken straight from the bytes while each is a
// comma and a plain value: a number of the common shape (an integer, or a
// decimal fraction of at most 19 digits whose digits fit 53 bits, without
// exponent; the value the JSON reader gives) for `Number`, `true` or
// `false` (as 1 and 0) for `Flag`, either for `Either`; each value is
// appended to `out` when given. The reader then goes on behind the last one
// taken, so what stops the run (the closing bracket, another kind of value,
// broken text) is read by the reader as before. The reader is started again
// on the rest of the text, with its nesting allowance: positions from it
// are no longer those of the document, so only roads that report none use
// this.
enum class PlainKind : std::uint8_t { Number, Flag, Either };
void take_plain_values(json::Reader& r, PlainKind kind, std::vector<double>* out);

// The object at the reader's '{': `member(key)` for each member, the reader
// behind its colon (the key's view lives until the next read). False when
// a member says so or the text is broken.
template <class Member>
bool each_member(json::Reader& r, Member&& member) {
  if (!r.begin_object()) return false;
  bool first = true;
  for (;;) {
    std::string_view key;
    auto more = r.next_key(first, key);
    if (!more) return false;
    if (!*more) break;
    if (!r.expect_colon() || !member(key)) return false;
  }
  return static_cast<bool>(r.end_object());
}

// The list at the reader's '[': `element()` for each element, the reader at
// its start. False when an element says so or the text is broken.
template <class Element>
bool each_element(json::Reader& r, Element&& element) {
  if (!r.begin_array()) return false;
  bool first = true;
  for (;;) {
    auto more = r.next_element(first);
    if (!more) return false;
    if (!*more) break;
    if (!element()) return false;
  }
  return static_cast<bool>(r.end_array());
}

// The eight bytes at `p` as a word, the first in the lowest byte, each digit
// as its value 0 to 9.
[[gnu::always_inline]] inline std::uint64_t digit_word(const char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w ^ 0x3030303030303030ull;
}
// The high bit of each byte of a digit_word() that is no digit. A carry runs
// only upwards from such a byte, so the lowest marked byte is always right:
// the count of leading digits is countr_zero() / 8 (eight when none).
[[gnu::always_inline]] inline std::uint64_t other_bytes(std::uint64_t x) noexcept {
  return ((x + 0x7676767676767676ull) | x) & 0x8080808080808080ull;
}

// A number at `q` of at most 19 digits in all, an optional fraction and no
// exponent, as the double json::detail::quick_number() gives it: what
// short_number() gives when one word does not hold the number. The digits
// are taken eight at a time. nullptr for any other text, for an integer
// "-0" and below -2^63 (quick_number() leaves those to the reader); callers
// fall back to the reader. At least 48 bytes must follow `q`.
inline const char* short_number_by_digits(const char* q, double& out) noexcept {
  const bool neg = *q == '-';
  const char* const digits = q + neg;
  std::uint64_t v = 0;
  // The digits from `s` on, at most `room` of them, added to `v`; the byte
  // behind them, or nullptr when there are more.
  const auto run = [&v](const char* s, std::ptrdiff_t room) noexcept -> const char* {
    static constexpr std::uint64_t kScale[] = {1,      10,      100,      1000,     10000,
                                               100000, 1000000, 10000000, 100000000};
    for (;;) {
      const std::uint64_t x = digit_word(s);
      const std::uint64_t other = other_bytes(x);
      const unsigned n = other == 0 ? 8 : static_cast<unsigned>(__builtin_ctzll(other)) >> 3;
      if (static_cast<std::ptrdiff_t>(n) > room) return nullptr;
      if (n != 0) v = v * kScale[n] + core::text::eight_digit_word(x << (8 * (8 - n)));
      s += n;
      if (n != 8) return s;
      room -= 8;
    }
  };
  const char* s = run(digits, 19);
  if (!s) return nullptr;
  const std::ptrdiff_t whole = s - digits;
  if (whole == 0 || (whole > 1 && *digits == '0')) return nullptr;
  double d;
  if (*s == '.') {
    const char* const f = s + 1;
    if (!(s = run(f, 19 - whole))) return nullptr;
    const int frac = static_cast<int>(s - f);
    if (frac == 0 || *s == 'e' || *s == 'E') return nullptr;
    // quick_number()'s rounding: one exact division up to 2^53.
    d = v <= (std::uint64_t{1} << 53) ? static_cast<double>(v) / json::detail::kPow10[frac]
                                      : json::detail::scaled_down(v, frac);
  } else {
    if (*s == 'e' || *s == 'E' || (neg && (v == 0 || v > (std::uint64_t{1} << 63))))
      return nullptr;
    d = static_cast<double>(v);
  }
  out = neg ? -d : d;
  return s;
}

// short_number_by_digits() for the numbers of records and value lists. The
// usual one (at most seven bytes behind its sign: digits, or digits, a point
// and digits) is read from one eight-byte word: the first byte that is no
// digit marks the end of the whole part, a point there is taken out of the
// word and the next such byte marks the end of the fraction; its digits are
// then valued at once. Any other text goes to short_number_by_digits().
[[gnu::always_inline]] inline const char* short_number(const char* q, double& out) noexcept {
  const bool neg = *q == '-';
  const char* const s = q + neg;
  const std::uint64_t x = digit_word(s);
  const std::uint64_t other = other_bytes(x);
  if (other == 0) return short_number_by_digits(q, out);
  const unsigned whole = static_cast<unsigned>(__builtin_ctzll(other)) >> 3;
  if (whole == 0 || (whole > 1 && *s == '0')) return nullptr;
  double d;
  const char* e;
  if (s[whole] == '.') {
    const std::uint64_t rest = other & ~(0x80ull << (8 * whole));
    if (rest == 0) return short_number_by_digits(q, out);
    const unsigned end = static_cast<unsigned>(__builtin_ctzll(rest)) >> 3;
    const unsigned frac = end - whole - 1;
    e = s + end;
    if (frac == 0 || *e == 'e' || *e == 'E') return nullptr;
    // The digits without the point, the first in the lowest byte, moved up
    // to end in the highest (the bytes below them read as leading zeros).
    const std::uint64_t low = (std::uint64_t{1} << (8 * whole)) - 1;
    const std::uint64_t joined = (x & low) | ((x >> 8) & ~low);
    const std::uint64_t v = core::text::eight_digit_word(joined << (8 * (9 - end)));
    d = static_cast<double>(v) / json::detail::kPow10[frac];
  } else {
    e = s + whole;
    if (*e == 'e' || *e == 'E') return nullptr;
    const std::uint64_t v = core::text::eight_digit_word(x << (8 * (8 - whole)));
    if (neg && v == 0) return nullptr;
    d = static_cast<double>(v);
  }
  out = neg ? -d : d;
  return e;
}

// The shape of a number short_number() read from one word: its sign, the
// digits of its whole part and of its fraction. The numbers of a list mostly
// share one, which is then checked at once instead of found.
struct NumberShape {
  std::uint64_t mask = 0;   // the other_bytes() bits checked: the number's and the one behind it
  std::uint64_t marks = 0;  // those of them set: the point's (if any) and the byte behind's
  std::uint64_t low = 0;    // the bytes of the whole part, kept in place (all without a point)
  unsigned whole = 0;       // digits before the point; 0: no shape learned
  unsigned end = 0;         // the byte behind the number, counted from behind the sign
  unsigned shift = 0;       // moves the digits up to end in the highest byte
  unsigned frac = 0;        // digits behind the point
  bool neg = false;
  bool point = false;
  bool few = false;         // at most four digits in all
};

// The shape of the number short_number() read from `q` to `e`; no shape
// when it did not take it from one word.
inline NumberShape shape_of_number(const char* q, const char* e) noexcept {
  NumberShape sh;
  const bool neg = *q == '-';
  const char* const s = q + neg;
  const auto end = static_cast<unsigned>(e - s);
  if (end > 7) return sh;
  const char* const point = static_cast<const char*>(std::memchr(s, '.', end));
  sh.neg = neg;
  sh.point = point != nullptr;
  sh.end = end;
  sh.whole = point ? static_cast<unsigned>(point - s) : end;
  sh.frac = point ? end - sh.whole - 1 : 0;
  sh.shift = 8 * (point ? 9 - end : 8 - end);
  sh.few = end - (point ? 1 : 0) <= 4;
  const std::uint64_t mark_behind = 0x80ull << (8 * end);
  sh.mask = ((mark_behind << 1) - 1) & 0x8080808080808080ull;
  sh.marks = mark_behind | (point ? 0x80ull << (8 * sh.whole) : 0);
  sh.low = point ? (std::uint64_t{1} << (8 * sh.whole)) - 1 : ~std::uint64_t{0};
  return sh;
}

// The digits of a number of the shape `sh` whose bytes behind its sign
// (their digit_word() `x`) have that shape, as one integer below 10^8,
// without its sign and point. `kFew` as for value_of_shape().
template <int kFew = -1>
[[gnu::always_inline]] inline std::uint64_t digits_of_shape(const NumberShape& sh,
                                                            std::uint64_t x) noexcept {
  const bool few = kFew < 0 ? sh.few : kFew != 0;
  const std::uint64_t joined = (x & sh.low) | ((x >> 8) & ~sh.low);
  const std::uint64_t digits = joined << sh.shift;
  // Four digits or fewer stand in the highest four bytes: two steps of the
  // eight-digit sum.
  std::uint64_t v;
  if (few) {
    const std::uint64_t w = ((digits >> 32) & 0x0F0F0F0Full) * 2561 >> 8;
    v = ((w & 0x00FF00FFull) * 6553601 >> 16) & 0xFFFFull;
  } else {
    v = core::text::eight_digit_word(digits);
  }
  return v;
}

// The value of a number of the shape `sh` whose bytes behind its sign
// (their digit_word() `x`) have that shape, as short_number() gives it;
// false for an integer "-0", which short_number() leaves to the reader.
// `kPoint` and `kFew`, when 0 or 1, state the shape's `point` and `few` for
// a caller that knows them (a run of values of one shape).
template <int kPoint = -1, int kFew = -1>
[[gnu::always_inline]] inline bool value_of_shape(const NumberShape& sh, std::uint64_t x,
                                                  double& out) noexcept {
  const bool point = kPoint < 0 ? sh.point : kPoint != 0;
  const std::uint64_t v = digits_of_shape<kFew>(sh, x);
  if (!point && sh.neg && v == 0) return false;
  const double d = point ? static_cast<double>(v) / json::detail::kPow10[sh.frac]
                         : static_cast<double>(v);
  out = sh.neg ? -d : d;
  return true;
}

// short_number() for a number of the learned shape `sh`: the same end and
// value when its bytes have that shape, nullptr for any other text (and for
// no shape). At least 48 bytes must follow `q`.
[[gnu::always_inline]] inline const char* short_number_shaped(const NumberShape& sh,
                                                              const char* q,
                                                              double& out) noexcept {
  if (sh.whole == 0 || (*q == '-') != sh.neg) return nullptr;
  const char* const s = q + sh.neg;
  const std::uint64_t x = digit_word(s);
  // The byte behind the whole part is the point, or (without one) not a
  // point; the byte behind the number starts no exponent.
  const char* const e = s + sh.end;
  if ((other_bytes(x) & sh.mask) != sh.marks || (sh.whole > 1 && *s == '0') ||
      (s[sh.whole] == '.') != sh.point || *e == 'e' || *e == 'E')
    return nullptr;
  return value_of_shape(sh, x, out) ? e : nullptr;
}

// short_number() learning the shape of what it reads from one word into
// `sh`, and reading a number of that shape without finding it again.
[[gnu::always_inline]] inline const char* short_number_learning(NumberShape& sh, const char* q,
                                                                double& out) noexcept {
  if (const char* const e = short_number_shaped(sh, q, out)) return e;
  const char* const e = short_number(q, out);
  if (e) sh = shape_of_number(q, e);
  return e;
}

// `true` or `false` at `q` as 1 or 0, as Reader::read_bool() takes it (the
// reader checks what follows); nullptr for any other text.
[[gnu::always_inline]] inline const char* plain_flag(const char* q, const char* end,
                                                     double& out) noexcept {
  if (end - q >= 4 && std::memcmp(q, "true", 4) == 0) {
    out = 1.0;
    return q + 4;
  }
  if (end - q >= 5 && std::memcmp(q, "false", 5) == 0) {
    out = 0.0;
    return q + 5;
  }
  return nullptr;
}

// The value of a listed key straight into its field: numbers, texts and
// booleans as themselves, null as a null value (absent to field()), arrays
// and objects as values.
json::Status read_slot(json::Reader& r, json::FieldValue& out);

// The member starts of a table's previous dictionary: for each place, the
// key order's guess and, when that member was a listed key met for the first
// time, the bytes from the end of the value before it (or the opening brace)
// to the start of its value. Dictionaries of one table mostly repeat those
// bytes (separator, key, colon, blanks), and a dictionary that has them at
// that place has that key there: its value goes straight to `slot`.
struct RowShape {
  json::KeyOrder order;
  std::array<std::string_view, json::kMaxOpenFields> start{};
#if defined(__SSE2__)
  // A start of at most 32 bytes also held as two 16-byte blocks, with the
  // bits of its bytes in `mask` (0: compared byte by byte), so that text
  // with 32 bytes left at a member start is checked in one or two compares.
  struct Block {
    __m128i lo, hi;
    std::uint32_t mask;
  };
  std::array<Block, json::kMaxOpenFields> blocks{};
#endif

  // Learns `s`, a view of a text ending at `stop`, as the start at `place`.
  [[gnu::always_inline]] void learn(std::size_t place, std::string_view s, const char* stop) {
    start[place] = s;
#if defined(__SSE2__)
    Block& b = blocks[place];
    b.mask = 0;
    if (s.size() <= 32 && stop - s.data() >= 32) {
      b.lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data()));
      b.hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + 16));
      b.mask = s.size() == 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << s.size()) - 1;
    }
#else
    (void)stop;
#endif
  }

  // Whether the text at `p`, ending at `stop`, begins with the start at
  // `place` (not empty).
  [[gnu::always_inline]] bool repeats(std::size_t place, const char* p, const char* stop) const {
#if defined(__SSE2__)
    const Block& b = blocks[place];
    if (b.mask != 0 && stop - p >= 32) {
      auto eq = static_cast<std::uint32_t>(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), b.lo)));
      if (b.mask > 0xFFFFu)
        eq |= static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), b.hi)))
              << 16;
      return (eq & b.mask) == b.mask;
    }
#endif
    const std::string_view same = start[place];
    return static_cast<std::size_t>(stop - p) >= same.size() &&
           core::text::same_bytes(p, same.data(), same.size());
  }
};

// The members of the dictionary at the reader's '{', up to its closing brace
// (left to the caller): `slot(idx)` reads the value of the listed key `idx`
// met for the first time, the reader behind its colon; any other member (a
// repeat, a presence key, an unlisted key with idx kNone, broken text) goes
// to `other(idx, key)`, the reader behind the key, which marks `seen` as
// json::read_open_member_at() does. `shape` carries the member starts of the
// table's previous dictionary and learns this one's.
//
// A member whose start repeats the previous dictionary's is first offered
// to `quick(idx, value)`, which may take a value of the usual shape straight
// from the bytes at `value` (the first byte behind the start) and give the
// end of what it took; nullptr leaves the value to `slot(idx)`.
//
// When `opened`, the dictionary's brace and its first `from` members are
// already read (their keys marked in `seen`, each at the place the previous
// dictionary had it), the reader behind them.
template <class Slot, class Other, class Quick>
json::Status read_members(json::Reader& r, const json::OpenRecordSpec& spec, RowShape& shape,
                          std::array<bool, json::kMaxOpenFields>& seen, Slot&& slot,
                          Other&& other, Quick&& quick, bool opened = false,
                          std::size_t from = 0) {
  using json::KeyOrder;
  using json::OpenRecordSpec;
  KeyOrder& order = shape.order;
  const auto fields = spec.fields();
  if (opened) {
  } else if (r.peek() == '{' && r.allowance() > 1) {
    // The opening brace as begin_object() takes it, inline for the usual case.
    (void)r.enter();
    r.bump();
  } else {
    KELVANE_JSON_TRY(r.begin_object());
  }
  const std::string_view text = r.text();
  const char* const stop = text.data() + text.size();
  // Moves the reader on to `to`, at or behind its position.
  const auto advance = [&](const char* to) {
    for (auto k = to - (text.data() + r.offset()); k > 0; --k) r.bump();
  };
  bool first = from == 0;
  std::size_t j = from;
  for (;;) {
    // The members that repeat the previous dictionary's starts, taken one
    // after another at a position of their own; the reader catches up
    // before any other read. The member at the first start that differs is
    // read as below.
    const char* p = text.data() + r.offset();
    const std::size_t taken = j;
    while (j < json::kMaxOpenFields) {
      const std::size_t size = shape.start[j].size();
      if (size == 0) break;
      const std::size_t idx = order.at[j];
      if (seen[idx] || !shape.repeats(j, p, stop)) break;
      const char* const value = p + size;
      seen[idx] = true;
      ++j;
      if (const char* const end = quick(idx, value)) {
        p = end;
        continue;
      }
      advance(value);
      KELVANE_JSON_TRY(slot(idx));
      p = text.data() + r.offset();
    }
    if (j != taken) {
      first = false;
      advance(p);
    }
    // A member's start runs from the end of the value before it, blanks
    // included; the closing brace is found as next_key_likely() would.
    const std::size_t from = r.offset();
    if (r.peek() == '}') break;
    std::string_view key;
    const std::string_view expected = j < order.n && order.at[j] != KeyOrder::kUnknown
                                          ? fields[order.at[j]].key
                                          : std::string_view();
    // Records of a table mostly repeat their keys in one order, so the key
    // the previous record had at this place is tried before a key is read.
    bool hit = false;
    auto more = r.next_key_likely(first, expected, key, hit);
    if (!more) return std::move(more).error();
    if (!*more) break;
    const std::size_t idx = hit ? static_cast<std::size_t>(order.at[j]) : spec.find(key);
    const std::size_t place = j++;
    if (place < json::kMaxOpenFields) {
      order.at[place] =
          idx == OpenRecordSpec::kNone ? KeyOrder::kUnknown : static_cast<std::uint8_t>(idx);
      shape.start[place] = {};
    }
    // A listed key met for the first time and followed by its colon is read
    // here; anything else (repeats, presence keys, other keys, broken text)
    // takes `other`.
    if (idx != OpenRecordSpec::kNone && !seen[idx] &&
        fields[idx].kind != json::FieldKind::Presence && r.peek() == ':') {
      seen[idx] = true;
      r.bump();
      if (place < json::kMaxOpenFields && r.peek() >= 0)
        shape.learn(place, text.substr(from, r.offset() - from), stop);
      KELVANE_JSON_TRY(slot(idx));
      continue;
    }
    KELVANE_JSON_TRY(other(idx, key));
  }
  order.n = j < json::kMaxOpenFields ? j : json::kMaxOpenFields;
  return {};
}

// The probe: true when the text is a document whose `system.time_keys` is
// present and not null; false for anything else, malformed text included.
bool read_system(std::string_view text);
// The same skipping every other member with Reader::skip_value(): the
// reference the probe must equal.
bool read_system_by_skipping(std::string_view text);
// False only when the probe cannot be true, found by a few searches of the
// bytes: no "time_keys", no \u escape (which could spell any key), no list
// standing where the probe would take its one element as the keys (a
// document or a `system` written as a list).
bool may_hold_time_keys(std::string_view text);
// The probe behind that cheap refusal: what the format registers.
bool has_time_keys(std::string_view text);

// ---- Value trees ----

json::Result<Document> read_document_from_value(json::Value&& v);
json::Result<std::optional<SystemSection>> read_system_from_value(json::Value&& v);
json::Result<std::optional<Elements>> read_elements_from_value(json::Value&& v);
json::Result<Table> read_table_from_value(json::Value&& v, TableKind kind);
json::Status read_generator_from_value(json::Value&& v, Row& out);

}  // namespace kelvane::tx::format::egret
