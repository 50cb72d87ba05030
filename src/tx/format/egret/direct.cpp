// The scalar snapshot read straight into the network's records: one pass
// over the text that converts each value as it is read (element names as
// views of the text, numbers straight into their members), then the tables
// put in natural order and the buses named by free text numbered. It takes
// the usual document only: anything the typed rows would read or convert
// otherwise, every failure included, gives up, and the rows read the text
// again, so every failure keeps their texts and positions. A read also
// tells whether every byte it took passed a UTF-8 check on its way, which
// spares the dispatch its own pass over the text.
#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <deque>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "tx/format/egret/natural_order.hpp"
#include "tx/format/dispatch/readers.hpp"
#include "tx/format/egret/convert.hpp"
#include "tx/network/build_record.hpp"
#include "tx/network/numbered_ids.hpp"

namespace kelvane::tx::format::egret {

namespace net = kelvane::tx::network;

namespace direct_read {
namespace {

using json::Reader;
using json::Status;

// Any failure: the rows read the text again and word it.
json::Error give_up() {
  return json::Error(std::string());
}

bool starts_number(int c) {
  return c == '-' || static_cast<unsigned>(c - '0') < 10u;
}

// A number at the reader as read_number() gives it.
bool number_at(Reader& r, json::Number& n) {
  if (r.quick_number(n)) return true;
  auto read = r.read_number();
  if (!read) return false;
  n = *read;
  return true;
}

// A number of the usual shape at the reader (peek() saw its first byte)
// taken straight from the bytes; false, the reader untouched, for any other.
[[gnu::always_inline]] inline bool quick_value(Reader& r, double& out) {
  const std::string_view t = r.text();
  if (t.size() - r.offset() < 48) return false;
  const char* const at = t.data() + r.offset();
  const char* const e = short_number(at, out);
  if (!e) return false;
  for (auto k = e - at; k > 0; --k) r.bump();
  return true;
}

// The value of a member taken straight from the bytes at `v` (the reader's
// position, whitespace already behind it) when it has the usual shape, as
// the reads below take it; each gives the end of the value, or nullptr with
// `out` untouched for any other text. `end` is the end of the text.

// A number of the usual shape, as num() takes it.
[[gnu::always_inline]] inline const char* quick_number_at(const char* v, const char* end,
                                                          double& out) {
  if (end - v < 48 || !starts_number(static_cast<unsigned char>(*v))) return nullptr;
  return short_number(v, out);
}

// The number of a key in the previous record of its table, when it was
// taken as above and followed by a byte that cannot continue a number: the
// bytes up to and with that byte, and the value.
struct LastNumber {
  std::string_view text;
  double value = 0.0;
  // Numbers read since the last that repeated the one before it: a key
  // whose numbers keep changing is learned again only at the 1st, 2nd, 4th,
  // 8th, ... of them, so that a key that settles is found again soon, and is
  // not compared in between (its text empty).
  std::uint32_t changed = 0;
#if defined(__SSE2__)
  // The bytes as one 16-byte block and the bits of their places (0: more
  // than 16 bytes, compared byte by byte).
  __m128i block{};
  unsigned mask = 0;
#endif
};

// quick_number_at() for a key of a table: a number whose bytes and the byte
// behind them repeat the previous record's (limits, ratings, voltages often
// do) is the same number and has its value.
[[gnu::always_inline]] inline const char* quick_number_again(LastNumber& last, const char* v,
                                                             const char* end, double& out) {
  const std::size_t n = last.text.size();
  bool again;
#if defined(__SSE2__)
  if (last.mask != 0 && end - v >= 16) {
    const auto eq = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)), last.block)));
    again = (eq & last.mask) == last.mask;
  } else
#endif
  {
    again = n != 0 && static_cast<std::size_t>(end - v) >= n &&
            core::text::same_bytes(v, last.text.data(), n);
  }
  if (again) {
    last.changed = 0;
    out = last.value;
    return v + n - 1;
  }
  const char* const e = quick_number_at(v, end, out);
  if (e && e != end) {
    const std::uint32_t changed = ++last.changed;
    const char c = *e;
    if ((changed & (changed - 1)) == 0 && !json::detail::is_digit(static_cast<unsigned char>(c)) &&
        c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') {
      const auto size = static_cast<std::size_t>(e + 1 - v);
      last.text = std::string_view(v, size);
      last.value = out;
#if defined(__SSE2__)
      // (quick_number_at() took it with 48 bytes left.)
      last.mask = size <= 16 ? (1u << size) - 1 : 0;
      if (last.mask != 0) last.block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
#endif
    } else {
      last.text = {};
#if defined(__SSE2__)
      last.mask = 0;
#endif
    }
  }
  return e;
}

// `true` or `false`, as flag() takes them.
[[gnu::always_inline]] inline const char* quick_flag_at(const char* v, const char* end,
                                                        bool& out) {
  double given;
  const char* const e = plain_flag(v, end, given);
  if (e) out = given != 0.0;
  return e;
}

// A text of at most 15 printable ASCII bytes without quote or backslash, as
// Reader::quick_str() takes it (the bytes between the quotes).
[[gnu::always_inline]] inline const char* quick_text_at(const char* v, const char* end,
                                                        std::string_view& out) {
  if (end - v < 17 || *v != '"') return nullptr;
  return json::detail::short_plain_string(v, end, out);
}

// The value of an unlisted member a table skips, passed over straight from
// the bytes when it is a text as quick_text_at() takes it, a number as
// quick_number_at() takes it or a boolean (what skip_value() passes over
// alike, nothing in it unchecked); nullptr for any other text.
[[gnu::always_inline]] inline const char* quick_skip_at(const char* v, const char* end) {
  std::string_view s;
  if (const char* const e = quick_text_at(v, end, s)) return e;
  double d;
  if (const char* const e = quick_number_at(v, end, d)) return e;
  bool b;
  return quick_flag_at(v, end, b);
}

// The start of an unlisted member whose key `key` (a view of `text`
// between its quotes) was just read, the reader at its value: the bytes
// from the end of the value before it (or behind the record's brace) to its
// value, as RowShape learns a listed member's start. Empty when the key is
// no such view.
std::string_view unlisted_start(std::string_view key, const Reader& r) {
  const std::string_view text = r.text();
  const char* const from = text.data();
  if (key.data() <= from || key.data() + key.size() >= from + text.size() ||
      key.data()[-1] != '"' || key.data()[key.size()] != '"')
    return {};
  const auto ws = [](const char* q) {
    return core::text::is_json_ws(static_cast<unsigned char>(*q));
  };
  const char* q = key.data() - 1;
  while (q != from && ws(q - 1)) --q;
  if (q == from) return {};
  if (q[-1] == ',') {
    --q;
    while (q != from && ws(q - 1)) --q;
    if (q == from) return {};
  } else if (q[-1] != '{') {
    return {};
  }
  return text.substr(static_cast<std::size_t>(q - from), r.offset() - static_cast<std::size_t>(q - from));
}

// An identifier written as a text of one to seven digits, read from one word
// with its closing quote: the usual id, as id_at() takes it.
[[gnu::always_inline]] inline const char* quick_id_at(const char* v, const char* end,
                                                      std::uint64_t& out) {
  if (end - v < 21 || *v != '"') return nullptr;
  const char* const at = v + 1;
  const std::uint64_t x = digit_word(at);
  const std::uint64_t other = other_bytes(x);
  if (other == 0) return nullptr;
  const unsigned n = static_cast<unsigned>(__builtin_ctzll(other)) >> 3;
  if (n == 0 || at[n] != '"') return nullptr;
  out = core::text::eight_digit_word(x << (8 * (8 - n)));
  return at + n + 1;
}

// The id of a key in the previous record of its table as quick_id_at() took
// it: its text with both quotes, and its value.
struct LastId {
  std::string_view text;
  std::uint64_t value = 0;
#if defined(__SSE2__)
  __m128i block{};
  unsigned mask = 0;  // the bits of the text's places in `block`
#endif
};

// quick_id_at() for a key whose ids mostly repeat the previous record's (a
// bus's area and zone): the same text, quotes and all, is the same id.
[[gnu::always_inline]] inline const char* quick_id_again(LastId& last, const char* v,
                                                         const char* end, std::uint64_t& out) {
  const std::size_t n = last.text.size();
  if (n != 0 && end - v >= 21) {
#if defined(__SSE2__)
    const auto eq = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)), last.block)));
    const bool again = (eq & last.mask) == last.mask;
#else
    const bool again = core::text::same_bytes(v, last.text.data(), n);
#endif
    if (again) {
      out = last.value;
      return v + n;
    }
  }
  const char* const e = quick_id_at(v, end, out);
  if (e) {
    // (quick_id_at() took it with 21 bytes left, at most nine of them.)
    last.text = std::string_view(v, static_cast<std::size_t>(e - v));
    last.value = out;
#if defined(__SSE2__)
    last.mask = (1u << last.text.size()) - 1;
    last.block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
#endif
  }
  return e;
}

// Whether `name` is one to eight bytes of the text with eight bytes of it
// readable from its start, so that it can be read from one word.
[[gnu::always_inline]] inline bool word_name(std::string_view name, std::string_view text) {
  const auto at = reinterpret_cast<std::uintptr_t>(name.data());
  const auto from = reinterpret_cast<std::uintptr_t>(text.data());
  return !name.empty() && name.size() <= 8 && at >= from && at <= from + text.size() &&
         from + text.size() - at >= 8;
}

// The value of a word_name() of plain digits (what plain_digits(name, 19)
// and egret_natural_key() give it), read from one word; none when a byte of
// it is no digit.
[[gnu::always_inline]] inline std::optional<std::uint64_t> word_name_digits(
    std::string_view name) {
  const std::uint64_t x = digit_word(name.data());
  const std::uint64_t other = other_bytes(x);
  const std::size_t digits = other == 0 ? 8 : static_cast<std::size_t>(__builtin_ctzll(other)) >> 3;
  if (digits < name.size()) return std::nullopt;
  return core::text::eight_digit_word(x << (8 * (8 - name.size())));
}

// plain_digits(name, 19), a word_name() read from one word.
[[gnu::always_inline]] inline std::optional<std::uint64_t> name_digits(std::string_view name,
                                                                     std::string_view text) {
  if (!word_name(name, text)) return plain_digits(name, 19);
  return word_name_digits(name);
}

// A number (not null) at the reader as a double.
bool number_value(Reader& r, double& out) {
  if (quick_value(r, out)) return true;
  json::Number n;
  if (!number_at(r, n)) return false;
  out = n.as_f64();
  return true;
}

// num() for any value but a number of the usual shape.
[[gnu::noinline]] Status num_rest(Reader& r, int c, double& out) {
  if (starts_number(c)) return number_value(r, out) ? Status{} : give_up();
  if (c == 'n') return r.read_null();
  return give_up();
}

// A number field: a number gives its value, null leaves the default. The
// usual number is read inline: records are mostly numbers.
[[gnu::always_inline]] inline Status num(Reader& r, double& out) {
  const int c = r.peek();
  if (starts_number(c) && quick_value(r, out)) return {};
  return num_rest(r, c, out);
}

// An in-service field: a boolean gives itself, null leaves the default
// (any other word starting as they do is broken).
Status flag(Reader& r, bool& out) {
  const int c = r.peek();
  const std::string_view t = r.text();
  const char* const at = t.data() + r.offset();
  if (const char* e = quick_flag_at(at, t.data() + t.size(), out)) {
    for (auto k = e - at; k > 0; --k) r.bump();
    return {};
  }
  if (c == 'n') return r.read_null();
  return give_up();
}

// A string at the reader, escapes resolved (the view lives until the next
// read).
bool string_at(Reader& r, std::string_view& out) {
  if (r.quick_str(out)) return true;
  auto t = r.read_str();
  if (!t) return false;
  out = *t;
  return true;
}

// A number of a cost read from the text: where it stands in the cost's text
// and the coefficient or point it gives (its place in GenCost::coeffs).
struct CostNumber {
  std::size_t from;
  std::size_t to;
  std::size_t slot;
};

// A number (not null, nor any other value) at the reader as a double,
// noting where it stands and its `slot`.
bool cost_number(Reader& r, double& out, std::size_t slot, std::vector<CostNumber>& numbers) {
  if (!starts_number(r.peek())) return false;
  const std::size_t from = r.offset();
  if (!number_value(r, out)) return false;
  numbers.push_back({from, r.offset(), slot});
  return true;
}

// The "values" of a polynomial cost: exponents written "0" to "64" (no sign,
// no leading zero), each once, over numbers; the coefficients from the
// highest power down.
bool polynomial_values(Reader& r, std::vector<double>& coeffs, std::vector<CostNumber>& numbers) {
  const std::size_t first = numbers.size();
  std::array<double, 65> by_power;
  std::bitset<65> given;
  int highest = -1;
  const bool read = each_member(r, [&](std::string_view key) {
    const auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    if (key.empty() || key.size() > 2 || !digit(key[0]) ||
        (key.size() == 2 && (key[0] == '0' || !digit(key[1]))))
      return false;
    const int e = key.size() == 1 ? key[0] - '0' : (key[0] - '0') * 10 + (key[1] - '0');
    if (e > 64 || given[e]) return false;
    given[e] = true;
    highest = std::max(highest, e);
    return cost_number(r, by_power[e], static_cast<std::size_t>(e), numbers);
  });
  if (!read || highest < 0) return false;
  for (std::size_t k = first; k < numbers.size(); ++k)
    numbers[k].slot = static_cast<std::size_t>(highest) - numbers[k].slot;
  coeffs.assign(static_cast<std::size_t>(highest) + 1, 0.0);
  for (int e = 0; e <= highest; ++e) {
    if (given[e]) coeffs[highest - e] = by_power[e];
  }
  return true;
}

// The "values" of a piecewise cost: a list of [x, y] pairs of numbers, the
// points flattened.
bool piecewise_values(Reader& r, std::vector<double>& points, std::size_t& count,
                      std::vector<CostNumber>& numbers) {
  return each_element(r, [&] {
    if (r.peek() != '[' || !r.begin_array()) return false;
    double x = 0.0;
    double y = 0.0;
    bool inner = true;
    auto a = r.next_element(inner);
    if (!a || !*a || !cost_number(r, x, points.size(), numbers)) return false;
    auto b = r.next_element(inner);
    if (!b || !*b || !cost_number(r, y, points.size() + 1, numbers)) return false;
    auto c = r.next_element(inner);
    if (!c || *c || !r.end_array()) return false;
    points.push_back(x);
    points.push_back(y);
    ++count;
    return true;
  });
}

// The last `p_cost` quick_cost() read: its cost, and its text cut at its
// numbers (the texts around them, views of the document) with the
// coefficient or point each gives. Generators mostly write their costs
// alike but for the numbers.
struct CostShape {
  net::GenCost cost;
  std::vector<std::string_view> around;  // one more than `slots`
  std::vector<std::size_t> slots;
};

// A `p_cost` at `at` whose text is the learned one's with other numbers of
// the usual shape in their places (a number here ends where the reader's
// would, and the text behind it is the learned one's), read as quick_cost()
// would read it: the learned cost with these numbers in `out`, and the end
// of its text. nullptr, `out` untouched, for any other text; `end` is the
// end of the text.
const char* cost_again_at(const char* at, const char* end, const CostShape& shape,
                          std::optional<net::GenCost>& out) {
  if (shape.around.empty()) return nullptr;
  const char* p = at;
  net::GenCost c = shape.cost;
  for (std::size_t k = 0;; ++k) {
    const std::string_view same = shape.around[k];
    if (static_cast<std::size_t>(end - p) < same.size() ||
        !core::text::same_bytes(p, same.data(), same.size()))
      return nullptr;
    p += same.size();
    if (k == shape.slots.size()) break;
    // As number_value() takes it: a number of the usual shape, far enough
    // from the end of the text.
    if (!(p = quick_number_at(p, end, c.coeffs[shape.slots[k]]))) return nullptr;
  }
  out = std::move(c);
  return p;
}

// cost_again_at() at the reader, which goes on behind the cost it gives.
std::optional<net::GenCost> cost_again(Reader& r, const CostShape& shape) {
  const std::string_view t = r.text();
  const char* const at = t.data() + r.offset();
  std::optional<net::GenCost> c;
  const char* const e = cost_again_at(at, t.data() + t.size(), shape, c);
  if (!e) return std::nullopt;
  for (auto k = e - at; k > 0; --k) r.bump();
  return c;
}

// A `p_cost` dictionary of the usual shape read straight from the text: a
// "cost_curve_type" of "polynomial" or "piecewise", its "values" as
// polynomial_values() or piecewise_values() take them and at most a text
// "data_type" beside them, each key once. Gives what cost_of() gives the
// dictionary's value tree, and learns it into `shape`; none, the reader
// untouched, for any other text (the tree then reads it).
std::optional<net::GenCost> quick_cost(Reader& outer, CostShape& shape) {
  const std::string_view t = outer.text();
  Reader r(t.substr(outer.offset()), json::ReaderOptions{.allowance = outer.allowance()});
  if (r.peek() != '{') return std::nullopt;
  enum class Type : std::uint8_t { None, Polynomial, Piecewise } type = Type::None;
  enum class Values : std::uint8_t { None, Polynomial, Piecewise } values = Values::None;
  bool data_type = false;
  net::GenCost c;
  std::size_t points = 0;
  std::vector<CostNumber> numbers;
  const bool read = each_member(r, [&](std::string_view key) {
    if (key == "values") {
      if (values != Values::None) return false;
      const int at = r.peek();
      if (at == '{' && polynomial_values(r, c.coeffs, numbers))
        values = Values::Polynomial;
      else if (at == '[' && piecewise_values(r, c.coeffs, points, numbers))
        values = Values::Piecewise;
      else
        return false;
      return true;
    }
    const bool is_type = key == "cost_curve_type";
    if (!is_type && key != "data_type") return false;
    std::string_view s;
    if (r.peek() != '"' || !string_at(r, s)) return false;
    if (!is_type) return !std::exchange(data_type, true);
    if (type != Type::None) return false;
    type = s == "polynomial" ? Type::Polynomial : s == "piecewise" ? Type::Piecewise : Type::None;
    return type != Type::None;
  });
  if (!read) return std::nullopt;
  if (type == Type::Polynomial && values == Values::Polynomial) {
    c.model = 2;
    c.ncost = c.coeffs.size();
  } else if (type == Type::Piecewise && values == Values::Piecewise) {
    c.model = 1;
    c.ncost = points;
  } else {
    return std::nullopt;
  }
  shape.cost = c;
  shape.around.clear();
  shape.slots.clear();
  const char* const base = t.data() + outer.offset();
  std::size_t from = 0;
  for (const CostNumber& n : numbers) {
    shape.around.emplace_back(base + from, n.from - from);
    shape.slots.push_back(n.slot);
    from = n.to;
  }
  shape.around.emplace_back(base + from, r.offset() - from);
  for (auto k = r.offset(); k > 0; --k) outer.bump();
  return c;
}

// Whether the bytes a read of the JSON layer took, from `from` to the
// reader's position, are valid UTF-8: skipping and the value reads below
// may pass over the raw bytes of a string unchecked. Every other byte a
// read takes is checked by the grammar (ASCII outside strings) or by the
// decoding of its string.
bool took_valid_utf8(const Reader& r, std::size_t from) {
  return core::text::is_valid_utf8(r.text().substr(from, r.offset() - from));
}

// `read()`, a read of the JSON layer at the reader, with `unchecked` set
// when the bytes it took are not valid UTF-8.
template <class Read>
auto checked(Reader& r, bool& unchecked, Read&& read) {
  const std::size_t from = r.offset();
  auto out = read();
  if (out && !took_valid_utf8(r, from)) unchecked = true;
  return out;
}

// A field only a text gives meaning to: `use` sees a string; any other value
// is read as the rows read it and means nothing.
template <class Use>
Status text(Reader& r, bool& unchecked, Use&& use) {
  if (r.peek() == '"') {
    std::string_view s;
    if (!string_at(r, s)) return give_up();
    use(s);
    return {};
  }
  json::FieldValue ignored;
  return checked(r, unchecked, [&] { return read_slot(r, ignored); });
}

// The element name of a table member after the first, behind its comma,
// taken with its colon straight from the bytes when it is plain (printable
// ASCII without quote or backslash) and the colon follows its closing quote:
// what next_key() and expect_colon() give such a text. False, the reader
// untouched but for blanks, for any other text.
[[gnu::always_inline]] inline bool quick_name(Reader& r, std::string_view& key) {
  if (r.peek() != ',') return false;
  const std::string_view t = r.text();
  const char* const at = t.data() + r.offset();
  const char* const end = t.data() + t.size();
  const char* q = at + 1;
  // An indented table: a line break and its spaces, eight at a time.
  if (q != end && *q == '\n') {
    ++q;
    while (end - q >= 8) {
      std::uint64_t w;
      std::memcpy(&w, q, 8);
      w ^= 0x2020202020202020ull;  // spaces become 0
      if (w != 0) {
        q += __builtin_ctzll(w) >> 3;
        break;
      }
      q += 8;
    }
  }
  while (q != end && core::text::is_json_ws(static_cast<unsigned char>(*q))) ++q;
  // A name of at most 15 bytes, as Reader::quick_str() takes one.
  if (end - q < 18) return false;
  const char* const e = quick_text_at(q, end, key);
  if (!e || *e != ':') return false;
  for (auto k = e + 1 - at; k > 0; --k) r.bump();
  return true;
}

// An identifier field as value_to_id() reads it.
enum class Id : std::uint8_t { Absent, Given, Text, Bad };
// id_at() for any text but the usual one.
[[gnu::noinline]] Id id_rest(Reader& r, int c, std::uint64_t& out, std::string_view& text) {
  const std::string_view t = r.text();
  if (c == '"' && t.size() - r.offset() >= 21) {
    // A text of 1 to 18 digits, read as text_to_id() reads it.
    const char* const at = t.data() + r.offset() + 1;
    const char* const most = at + 18;  // a digit here would be the 19th
    const char* p = at;
    std::uint64_t v = 0;
    while (json::detail::is_digit(static_cast<unsigned char>(*p)) && p != most)
      v = v * 10 + static_cast<unsigned>(*p++ - '0');
    if (*p == '"' && p != at) {
      for (auto k = p + 1 - (at - 1); k > 0; --k) r.bump();
      out = v;
      return Id::Given;
    }
  }
  if (starts_number(c)) {
    json::Number n;
    if (!number_at(r, n)) return Id::Bad;
    std::optional<std::int64_t> id;
    if (n.kind == json::Number::Kind::U64) {
      if (n.u <= static_cast<std::uint64_t>(INT64_MAX)) id = static_cast<std::int64_t>(n.u);
    } else if (n.kind == json::Number::Kind::F64) {
      id = value_to_id(json::Value(n.f));
    }
    if (!id) return Id::Bad;
    out = static_cast<std::uint64_t>(*id);
    return Id::Given;
  }
  if (c == '"') {
    if (!string_at(r, text)) return Id::Bad;
    auto id = text_to_id(text);
    if (!id) return Id::Text;
    out = static_cast<std::uint64_t>(*id);
    return Id::Given;
  }
  if (c == 'n') return r.read_null() ? Id::Absent : Id::Bad;
  return Id::Bad;
}

// The usual id, a text of one to seven digits, is read inline from one word
// with its closing quote.
[[gnu::always_inline]] inline Id id_at(Reader& r, std::uint64_t& out, std::string_view& text) {
  const int c = r.peek();
  const std::string_view t = r.text();
  const char* const at = t.data() + r.offset();
  if (const char* const e = quick_id_at(at, t.data() + t.size(), out)) {
    for (auto k = e - at; k > 0; --k) r.bump();
    return Id::Given;
  }
  return id_rest(r, c, out, text);
}

// A bus's `matpower_bustype`: any other text is a load bus.
net::BusType bus_type_of(std::string_view s) {
  return common::bus_type_of_word<kBusTypes>(s).value_or(net::BusType::pq);
}

// An area or zone: an identifier, 0 when absent.
Status area_at(Reader& r, std::uint64_t& out) {
  std::string_view text;
  const Id id = id_at(r, out, text);
  return id == Id::Given || id == Id::Absent ? Status{} : Status(give_up());
}

// The members the number keys of a record go to, by key (none for the other
// keys, which the table's own reading takes). Each table is filled with
// null members first: value-initialized in a constant expression they may
// not be null.
template <class T, std::size_t N>
using NumberMembers = std::array<double T::*, N>;

constexpr auto kBusNumbers = [] {
  using namespace bus_key;
  using B = net::Bus;
  NumberMembers<B, 9> m;
  m.fill(nullptr);
  m[vm] = &B::vm;
  m[va] = &B::va;
  m[base_kv] = &B::base_kv;
  m[v_max] = &B::vmax;
  m[v_min] = &B::vmin;
  return m;
}();
constexpr auto kLoadNumbers = [] {
  NumberMembers<net::Load, 4> m;
  m.fill(nullptr);
  m[load_key::p_load] = &net::Load::p;
  m[load_key::q_load] = &net::Load::q;
  return m;
}();
constexpr auto kShuntNumbers = [] {
  NumberMembers<net::Shunt, 5> m;
  m.fill(nullptr);
  m[shunt_key::gs] = &net::Shunt::g;
  m[shunt_key::bs] = &net::Shunt::b;
  return m;
}();
constexpr auto kBranchNumbers = [] {
  using namespace branch_key;
  using B = net::Branch;
  NumberMembers<B, 14> m;
  m.fill(nullptr);
  m[resistance] = &B::r;
  m[reactance] = &B::x;
  m[charging_susceptance] = &B::b;
  m[rating_long_term] = &B::rate_a;
  m[rating_short_term] = &B::rate_b;
  m[rating_emergency] = &B::rate_c;
  m[transformer_phase_shift] = &B::shift;
  m[angle_diff_min] = &B::angmin;
  m[angle_diff_max] = &B::angmax;
  return m;
}();
constexpr auto kGeneratorNumbers = [] {
  using namespace gen_key;
  using G = net::Generator;
  NumberMembers<G, 13> m;
  m.fill(nullptr);
  m[pg] = &G::pg;
  m[qg] = &G::qg;
  m[p_max] = &G::pmax;
  m[p_min] = &G::pmin;
  m[q_max] = &G::qmax;
  m[q_min] = &G::qmin;
  m[vg] = &G::vg;
  m[mbase] = &G::mbase;
  return m;
}();
constexpr auto kHvdcNumbers = [] {
  using namespace dc_key;
  using H = net::Hvdc;
  NumberMembers<H, 17> m;
  m.fill(nullptr);
  m[pf] = &H::pf;
  m[pt] = &H::pt;
  m[qf] = &H::qf;
  m[qt] = &H::qt;
  m[vf] = &H::vf;
  m[vt] = &H::vt;
  m[pmin] = &H::pmin;
  m[pmax] = &H::pmax;
  m[qminf] = &H::qminf;
  m[qmaxf] = &H::qmaxf;
  m[qmint] = &H::qmint;
  m[qmaxt] = &H::qmaxt;
  m[loss0] = &H::loss0;
  m[loss_factor] = &H::loss1;
  return m;
}();

// A bus reference not given as a numeric id: the element name of a bus named
// by free text, looked up once every bus is numbered.
struct NamedRef {
  TableKind table;
  bool to;  // the second bus of a branch or DC branch
  std::uint32_t index;
  std::string name;
};

// An element name as read: its text and its natural key, taken while the
// name's bytes are at hand (the sort would otherwise go back to them all
// over the text).
struct ReadName {
  std::string_view name;
  bool digits;  // a word_name() of plain digits: `key` is its value
  std::int64_t key;
};

// One table read: the records and their element names in document order,
// and whether every name so far follows the one before in natural order
// (the usual table, which then needs no sort).
template <class T>
struct TableRead {
  std::vector<T> records;
  std::vector<ReadName> names;
  bool ordered = true;
  // Some record holds memory of its own beyond a cost list (an extra, a
  // bus's name): the table's storage is walked when freed.
  bool owns = false;

  // `name` is a view of `text` or of a decoded copy.
  [[gnu::flatten]] void add_name(std::string_view name, std::string_view text) {
    // The usual name, a few digits, is valued once from one word (a bus's
    // number is that value).
    std::optional<std::uint64_t> digits;
    if (word_name(name, text)) digits = word_name_digits(name);
    const std::int64_t key = digits ? static_cast<std::int64_t>(*digits) : egret_natural_key(name);
    if (ordered && !names.empty()) {
      const ReadName& last = names.back();
      ordered = !natural_before(key, name, last.key, last.name);
    }
    names.push_back({name, digits.has_value(), key});
  }
};

// Whether n bytes at a and at b are equal, 16 at a time (the last block may
// overlap the one before it).
[[gnu::always_inline]] inline bool same_blocks(const char* a, const char* b, std::size_t n) {
#if defined(__SSE2__)
  if (n >= 16) {
    const auto differ = [&](std::size_t at) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
      const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
      return _mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) != 0xFFFF;
    };
    for (std::size_t k = 0; k + 16 < n; k += 16)
      if (differ(k)) return false;
    return !differ(n - 16);
  }
#endif
  return core::text::same_bytes(a, b, n);
}

// The values of a table's records taken straight from the bytes at a member
// start that repeats (`take(rec, idx, value)`, see DirectRead::table()), and
// `copy(rec, prev, idx)`, which gives `rec` the value of key `idx` the record
// before it, `prev`, took from the same bytes: false for a key whose value
// goes beyond the record (into the state of its table's reading), which is
// then taken again.
template <class Take, class Copy>
struct Quick {
  Take take;
  Copy copy;
  template <class R>
  [[gnu::always_inline]] const char* operator()(R& rec, std::size_t idx, const char* v) const {
    return take(rec, idx, v);
  }
};
template <class Take, class Copy>
Quick(Take, Copy) -> Quick<Take, Copy>;

// The end of a value a record on its table's learned layout took straight
// from the bytes at `v`: a text without escapes, `true`, `false` or a number
// (behind which stands a member start or the closing brace).
inline const char* taken_value_end(const char* v) {
  if (*v == '"') {
    ++v;
    while (*v != '"') ++v;
    return v + 1;
  }
  if (*v == 't') return v + 4;
  if (*v == 'f') return v + 5;
  const auto in_number = [](char c) {
    return json::detail::is_digit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' ||
           c == 'E' || c == '+' || c == '-';
  };
  while (in_number(*v)) ++v;
  return v;
}

// The last members of a table's records on its learned layout as the
// previous record wrote them: the bytes from the member start at place
// `from` up to and with the record's closing brace. Tables mostly end their
// records alike (limits, ratings, states, areas): a record whose text there
// repeats these bytes has the previous record's values in those members,
// its numbers copied and its other values taken again at their places.
struct RecordTail {
  // The most bytes a tail holds (its value places are kept in 16 bits).
  static constexpr std::size_t kMost = 4096;
  std::string_view text;  // empty: none
  std::size_t from = 0;   // its first place
  // The keys of its members, those of numbers first, and where the value of
  // each other key stands in `text` (at its place in `keys`).
  std::size_t members = 0;
  std::size_t numbers = 0;
  std::array<std::uint8_t, json::kMaxOpenFields> keys{};
  std::array<std::uint16_t, json::kMaxOpenFields> value_at{};
  // Records on the layout read without the tail since it last repeated: it
  // is learned again at the 1st, 2nd, 4th, 8th, ... of them.
  std::uint32_t tries = 0;

  // Whether the text at `p` repeats the tail, with room behind it for the
  // reads of its values (what the record it was learned from had).
  [[gnu::always_inline]] bool repeats(const char* p, const char* end) const {
    return static_cast<std::size_t>(end - p) >= text.size() + 48 &&
           same_blocks(p, text.data(), text.size());
  }

  // Learns the longest run of last members that two records read whole on
  // the layout of `shape` (`places` places) wrote alike: the record just
  // read, whose members start at `open` (behind its opening brace), and the
  // one before it, from `last_open`; the keys of `number_members` are
  // numbers. No tail when fewer than two of their last members are alike.
  template <class Members>
  [[gnu::noinline]] void learn(const RowShape& shape, std::size_t places, const char* open,
                               const char* last_open, const Members& number_members) {
    text = {};
    // The member starts of each, the end behind the brace last.
    std::array<const char*, json::kMaxOpenFields + 1> at;
    std::array<const char*, json::kMaxOpenFields + 1> before;
    const auto starts = [&](const char* p, auto& out) {
      for (std::size_t j = 0; j < places; ++j) {
        out[j] = p;
        p = taken_value_end(p + shape.start[j].size());
      }
      while (core::text::is_json_ws(static_cast<unsigned char>(*p))) ++p;
      out[places] = p + 1;
    };
    starts(open, at);
    starts(last_open, before);
    std::size_t k = places;
    while (k > 0) {
      const std::size_t j = k - 1;
      const auto n = static_cast<std::size_t>(at[j + 1] - at[j]);
      if (static_cast<std::size_t>(before[j + 1] - before[j]) != n ||
          !core::text::same_bytes(at[j], before[j], n))
        break;
      k = j;
    }
    const auto size = static_cast<std::size_t>(at[places] - at[k]);
    if (places - k < 2 || size > kMost) return;
    from = k;
    text = std::string_view(at[k], size);
    members = places - k;
    numbers = 0;
    for (std::size_t j = k; j < places; ++j)
      if (number_members[shape.order.at[j]]) keys[numbers++] = shape.order.at[j];
    for (std::size_t j = k, m = numbers; j < places; ++j) {
      if (number_members[shape.order.at[j]]) continue;
      keys[m] = shape.order.at[j];
      value_at[m++] = static_cast<std::uint16_t>(at[j] - at[k] + shape.start[j].size());
    }
  }
};

// Takes back the ids given to the records of `rows`.
template <class T>
void drop_uids(std::vector<T>& rows) {
  for (T& r : rows) r.uid.reset();
}

class DirectRead {
 public:
  DirectRead(std::string_view text, TopKeyCheck* check) : r_(text), check_(check) {
    // A text this short holds fewer records than the filler's numbered
    // road counts (2^30 references), so the ids given are that road's.
    if (text.size() >= (std::size_t{1} << 30)) hot_ = Hot::Off;
  }

  std::optional<TxResult<net::BalancedNetwork>> read(std::optional<std::string_view> name);
  // Whether the text read is known to be valid UTF-8: every byte the read
  // took passed a check only valid UTF-8 passes (see took_valid_utf8()).
  bool text_valid_utf8() const { return !unchecked_; }

 private:
  Status document();
  Status elements();
  Status bus_table();
  Status load_table();
  Status shunt_table();
  Status branch_table();
  Status generator_table();
  Status dc_branch_table();
  // (Each table's reading is a body of its own: merged into elements() the
  // tables would share their registers.)
  template <class T, std::size_t N, class Field, class Finish, class Quick>
  [[gnu::noinline]] Status table(TableKind kind, TableRead<T>& out,
                                 const NumberMembers<T, N>& numbers, Field&& field,
                                 Finish&& finish, Quick&& quick);
  // The steps of table().
  template <class T, std::size_t N>
  struct TableWalk;
  template <class T>
  void reserve_table(TableKind kind, TableRead<T>& out, bool hot);
  template <class T, std::size_t N, class Finish, class Quick, class Take>
  Status record_on_layout(TableWalk<T, N>& w, TableRead<T>& out,
                          const NumberMembers<T, N>& numbers, Finish& finish, Quick& quick,
                          Take& take, T& rec, std::uint32_t place, std::size_t& done,
                          bool& opened, bool& finished);
  template <class T, std::size_t N, class Quick>
  static bool apply_tail(const TableWalk<T, N>& w, const NumberMembers<T, N>& numbers,
                         Quick& quick, T& rec, const T& prev, const char* p);
  template <class T, std::size_t N, class Field, class Finish, class Take>
  Status record_by_members(TableWalk<T, N>& w, TableRead<T>& out,
                           const NumberMembers<T, N>& numbers, Field& field, Finish& finish,
                           Take& take, T& rec, std::uint32_t place, std::size_t done,
                           bool opened, std::array<bool, json::kMaxOpenFields>& seen);
  template <class T, std::size_t N>
  static void learn_layout(TableWalk<T, N>& w, std::size_t done,
                           const std::array<bool, json::kMaxOpenFields>& seen);
  Status bus_ref(TableKind kind, bool to, std::uint32_t index, net::BusNumber& out);
  Status skip() {
    return checked(r_, unchecked_, [&] { return r_.skip_value(); });
  }
  bool number_buses();
  bool resolve_refs();
  void start_hot(TableKind kind);
  template <class T>
  void give_hot(T& rec, const TableRead<T>& t);
  void stop_hot();
  net::BalancedNetwork::PlainTables plain_tables();
  // Lists the room of a cost list given to a generator (out of line: the
  // generators' reading is inlined whole).
  [[gnu::noinline]] void note_cost_list(net::GenCost& c) {
    if (c.coeffs.capacity() != 0) cost_lists_.push_back(c.coeffs.data());
  }

  Reader r_;
  TopKeyCheck* check_;
  bool unchecked_ = false;  // some bytes taken were not valid UTF-8
  std::optional<json::Value> model_name_;
  std::optional<SystemSection> system_;
  bool elements_ = false;
  std::deque<std::string> decoded_names_;  // element names that are not views of the text
  std::vector<NamedRef> named_refs_;
  // The room of each generator's cost list, as the costs are given.
  std::vector<void*> cost_lists_;
  BusNames bus_names_;
  std::size_t largest_ = 0;  // the most records of a table read so far
  bool named_buses_ = false;  // some buses named by free text (their uid set)
  TableRead<net::Bus> buses_;
  TableRead<net::Load> loads_;
  TableRead<net::Shunt> shunts_;
  TableRead<net::Branch> branches_;
  TableRead<net::Generator> generators_;
  TableRead<net::Hvdc> hvdc_;
  // The component ids, given while the records are read, each right after
  // its record while it is fresh in memory, as long as that gives what
  // FinalTables::give_ids() would give the finished tables: the buses read
  // first, in natural order, none named by free text; then each table in
  // natural order, its records given in document order, the loads before
  // the shunts before the generators (the order their ids count the uses
  // of a bus in), each load and shunt at its previous one's bus or a later
  // one. Ready: no table met yet; Buses: the buses are being given; On:
  // they are done, and the tables met so far were given; Off: the ids are
  // given once the tables are in order.
  enum class Hot : std::uint8_t { Ready, Buses, On, Off };
  Hot hot_ = Hot::Ready;
  int hot_rank_ = 0;  // of the last table of loads (1), shunts (2) or generators (3) met
  std::size_t hot_buses_ = 0;  // the buses given
  net::BusNumber largest_bus_ = 0;  // of the buses given
  std::optional<net::NumberedIds> ids_;
};

void DirectRead::start_hot(TableKind kind) {
  if (hot_ == Hot::Off) return;
  if (kind == TableKind::Bus) {
    if (hot_ != Hot::Ready) return stop_hot();
    hot_ = Hot::Buses;
    ids_.emplace();
    return;
  }
  if (hot_ != Hot::On) return stop_hot();
  const int rank = kind == TableKind::Load        ? 1
                   : kind == TableKind::Shunt     ? 2
                   : kind == TableKind::Generator ? 3
                                                  : 0;
  if (rank == 0) return;
  if (rank < hot_rank_) return stop_hot();
  hot_rank_ = rank;
}

// The ids of a record just read, its table's in `t`.
template <class T>
void DirectRead::give_hot(T& rec, const TableRead<T>& t) {
  if (!t.ordered) return stop_hot();
  net::NumberedIds& ids = *ids_;
  if constexpr (std::is_same_v<T, net::Bus>) {
    if (rec.uid) return stop_hot();  // named by free text
    largest_bus_ = std::max(largest_bus_, rec.id);
    ids.bus(rec.id, rec.uid);
    ++hot_buses_;
  } else if constexpr (std::is_same_v<T, net::Load>) {
    if (!ids.load_at(rec.bus, rec.uid)) stop_hot();
  } else if constexpr (std::is_same_v<T, net::Shunt>) {
    if (!ids.shunt_at(rec.bus, rec.uid)) stop_hot();
  } else if constexpr (std::is_same_v<T, net::Branch>) {
    ids.branch(rec.from, rec.to, rec.uid);
  } else if constexpr (std::is_same_v<T, net::Generator>) {
    ids.generator(rec.bus, rec.uid);
  } else {
    ids.hvdc(rec.from, rec.to, rec.uid);
  }
}

// The ids given so far are taken back, to be given once the tables are in
// order. (A bus named by free text, which has a uid of its own, stops the
// giving before its own turn: every other uid was given here.)
void DirectRead::stop_hot() {
  if (hot_ == Hot::Off) return;
  hot_ = Hot::Off;
  if (hot_buses_ == 0) return;  // nothing was given
  for (std::size_t k = 0; k < hot_buses_; ++k) buses_.records[k].uid.reset();
  drop_uids(loads_.records);
  drop_uids(shunts_.records);
  drop_uids(branches_.records);
  drop_uids(generators_.records);
  drop_uids(hvdc_.records);
  ids_.reset();
}

Status DirectRead::bus_ref(TableKind kind, bool to, std::uint32_t index, net::BusNumber& out) {
  std::uint64_t id = 0;
  std::string_view text;
  switch (id_at(r_, id, text)) {
    case Id::Given:
      out = id;
      return {};
    case Id::Text:
      named_refs_.push_back({kind, to, index, std::string(text)});
      return {};
    default:
      return give_up();
  }
}

// What the reading of one table keeps from record to record: the learned
// layout, the tail and the last numbers (see DirectRead::table()).
template <class T, std::size_t N>
struct DirectRead::TableWalk {
  // The starts of the unlisted members of the previous record, at their
  // places, when the table skips them: such a member takes part in the
  // learned layout, its value passed over. `met` gathers a record's as they
  // are read. (Only the generators skip them; the other tables keep them
  // as extras, and their records stay off this work.)
  static constexpr bool kSkips = std::is_same_v<T, net::Generator>;
  // The last members the records on the layout write alike, and where the
  // previous record's members start when it was read whole on the layout
  // (behind its opening brace). (The generators, which skip unlisted
  // members, go without.)
  static constexpr bool kTails = !kSkips;
  static constexpr std::size_t kNoTail = ~std::size_t{0};

  const json::OpenRecordSpec& spec;
  bool keeps;
  std::string_view text;
  const char* end;
  bool hot;
  RowShape shape{};
  RowShape unlisted{};
  std::array<std::string_view, json::kMaxOpenFields> met{};
  std::size_t met_n = 0;
  std::array<LastNumber, N> last{};
  // The learned layout: the member places of the previous record (0: none
  // to read on), and the keys it gave.
  std::size_t layout = 0;
  std::array<bool, json::kMaxOpenFields> layout_seen{};
  RecordTail tail{};
  std::size_t tail_at = kNoTail;  // the tail's place, kNoTail for none
  const char* last_open = nullptr;
};

// Tables of one document mostly hold about as many records as the largest
// before them, or a few more: room for half as many again is taken at once
// (what is left over is given back once the table is in order). The first
// table, mostly the buses, has none to go by: it takes room for a record
// in every kBytesPerRecord bytes of the text left, up to kFirstRoom
// records, rather than growing a record at a time through every doubling.
// The ids given as the records are read take the same room ahead (what is
// left over is only reserved, never written).
template <class T>
void DirectRead::reserve_table(TableKind kind, TableRead<T>& out, bool hot) {
  constexpr std::size_t kBytesPerRecord = 256;
  constexpr std::size_t kFirstRoom = std::size_t{1} << 16;
  const std::string_view text = r_.text();
  const std::size_t room =
      largest_ != 0 ? largest_ + largest_ / 2
                    : std::min((text.size() - r_.offset()) / kBytesPerRecord, kFirstRoom);
  out.records.reserve(room);
  out.names.reserve(room);
  if (hot) {
    using K = net::NumberedIds::TableKind;
    constexpr K kIds[kTableCount] = {K::kBuses,    K::kLoads,      K::kShunts,
                                     K::kBranches, K::kGenerators, K::kHvdc};
    ids_->reserve(kIds[static_cast<std::size_t>(kind)], room);
  }
}

// The record on the learned layout: every member start repeats the
// previous record's at its place and every value is taken straight from
// the bytes, and the record ends there; the records on the layout that end
// alike take the tail's values from the previous record. `finished` when
// the record was read whole; else the members before the first that does
// not repeat are kept (`done` of them, the record `opened`), and the rest
// are read member by member.
template <class T, std::size_t N, class Finish, class Quick, class Take>
[[gnu::always_inline]] inline Status DirectRead::record_on_layout(
    TableWalk<T, N>& w, TableRead<T>& out, const NumberMembers<T, N>& numbers, Finish& finish,
    Quick& quick, Take& take, T& rec, std::uint32_t place, std::size_t& done, bool& opened,
    bool& finished) {
  using W = TableWalk<T, N>;
  // The brace's nesting allowance is taken only when the reader goes on
  // into the record: values taken straight from the bytes nest nothing.
  r_.bump();
  const char* p = w.text.data() + r_.offset();
  // (Where its members start, for learning a tail.)
  const char* const open = p;
  // The member at `place` taken; false, `p` untouched, when its start
  // does not repeat or its value is not taken.
  const auto step = [&](std::size_t at) __attribute__((always_inline)) -> bool {
    if constexpr (W::kSkips) {
      if (w.shape.order.at[at] == json::KeyOrder::kUnknown) {
        if (!w.unlisted.repeats(at, p, w.end)) return false;
        const char* const e = quick_skip_at(p + w.unlisted.start[at].size(), w.end);
        if (!e) return false;
        p = e;
        return true;
      }
    }
    if (!w.shape.repeats(at, p, w.end)) return false;
    const char* const e = take(w.shape.order.at[at], p + w.shape.start[at].size());
    if (!e) return false;
    p = e;
    return true;
  };
  bool by_tail = false;
  const std::size_t upto = W::kTails ? std::min(w.layout, w.tail_at) : w.layout;
  while (done < upto && step(done)) ++done;
  if (W::kTails && done == w.tail_at) {
    // The previous record holds these members' values (it read them
    // from the same bytes, or copied them in turn).
    if (w.tail.repeats(p, w.end) && apply_tail(w, numbers, quick, rec, out.records[place - 1], p)) {
      p += w.tail.text.size() - 1;  // at the brace
      done = w.layout;
      by_tail = true;
    } else {
      // (A value not taken again leaves the members to the reads
      // below, which give them the same values.)
      w.tail.text = {};
      w.tail_at = W::kNoTail;
      while (done < w.layout && step(done)) ++done;
    }
  }
  for (auto k = p - (w.text.data() + r_.offset()); k > 0; --k) r_.bump();
  if (done == w.layout && r_.peek() == '}') {
    if constexpr (W::kTails) {
      if (by_tail) {
        w.tail.tries = 0;
      } else if (const std::uint32_t tries = ++w.tail.tries;
                 (tries & (tries - 1)) == 0 && w.last_open) {
        w.tail.learn(w.shape, w.layout, open, w.last_open, numbers);
        w.tail_at = w.tail.text.empty() ? W::kNoTail : w.tail.from;
      }
      w.last_open = open;
    }
    r_.bump();
    KELVANE_JSON_TRY(finish(rec, place, w.layout_seen));
    if (w.hot && hot_ != Hot::Off) give_hot(rec, out);
    finished = true;
    return {};
  }
  // Resumed at the member that differs: the keys before it are the
  // previous record's, and its start is compared again.
  (void)r_.enter();
  opened = true;
  return {};
}

// The tail's values given to `rec` at `p`, the previous record `prev`'s
// numbers (and the values `quick` copies) copied; false when a value is
// not taken again.
template <class T, std::size_t N, class Quick>
[[gnu::noinline]] bool DirectRead::apply_tail(const TableWalk<T, N>& w,
                                              const NumberMembers<T, N>& numbers, Quick& quick,
                                              T& rec, const T& prev, const char* p) {
  for (std::size_t k = 0; k < w.tail.numbers; ++k) {
    double T::*const member = numbers[w.tail.keys[k]];
    rec.*member = prev.*member;
  }
  for (std::size_t k = w.tail.numbers; k < w.tail.members; ++k) {
    const std::size_t idx = w.tail.keys[k];
    if constexpr (requires { quick.copy; }) {
      if (quick.copy(rec, prev, idx)) continue;
    }
    if (!quick(rec, idx, p + w.tail.value_at[k])) return false;
  }
  return true;
}

// A record read member by member, after the `done` members read on the
// layout: a listed number key's value into its member (a null generator
// limit as no bound), any other listed key's by `field`; a repeat gives up,
// a presence key's value is skipped, and an unlisted member is kept as an
// extra (or, for the generators, skipped, its start noted for the layout).
template <class T, std::size_t N, class Field, class Finish, class Take>
[[gnu::always_inline]] inline Status DirectRead::record_by_members(
    TableWalk<T, N>& w, TableRead<T>& out, const NumberMembers<T, N>& numbers, Field& field,
    Finish& finish, Take& take, T& rec, std::uint32_t place, std::size_t done, bool opened,
    std::array<bool, json::kMaxOpenFields>& seen) {
  using W = TableWalk<T, N>;
  for (std::size_t k = 0; k < done; ++k) {
    if (!W::kSkips || w.shape.order.at[k] != json::KeyOrder::kUnknown)
      seen[w.shape.order.at[k]] = true;
  }
  w.met_n = 0;
  KELVANE_JSON_TRY(read_members(
      r_, w.spec, w.shape, seen,
      [&](std::size_t idx) -> Status {
        if (double T::*member = numbers[idx]) {
          if constexpr (std::is_same_v<T, net::Generator>) {
            // A null limit is no bound, as the rows read it.
            if (r_.peek() == 'n') {
              if (auto open = open_generator_limit(idx)) {
                KELVANE_JSON_TRY(r_.read_null());
                rec.*member = *open;
                return {};
              }
            }
          }
          return num(r_, rec.*member);
        }
        return field(rec, idx);
      },
      [&](std::size_t idx, std::string_view k) -> Status {
        if (idx != json::OpenRecordSpec::kNone) {
          // A repeat, or a presence key (a shunt's type, which the network
          // does not keep).
          if (seen[idx] || w.spec.fields()[idx].kind != json::FieldKind::Presence)
            return give_up();
          seen[idx] = true;
          KELVANE_JSON_TRY(r_.expect_colon());
          return r_.peek() == 'n' ? r_.read_null() : skip();
        }
        if constexpr (requires { rec.extras; }) {
          if (w.keeps) {
            std::string owned(k);
            KELVANE_JSON_TRY(r_.expect_colon());
            auto v = checked(r_, unchecked_, [&] { return json::parse_value(r_); });
            if (!v) return give_up();
            rec.extras.insert_or_assign(std::move(owned), std::move(*v));
            out.owns = true;
            return {};
          }
        }
        KELVANE_JSON_TRY(r_.expect_colon());
        if (W::kSkips && w.met_n < w.met.size() && r_.peek() >= 0)
          w.met[w.met_n++] = unlisted_start(k, r_);
        return skip();
      },
      take, opened, done));
  // The closing brace as end_object() takes it, inline for the usual case.
  if (r_.peek() == '}') {
    r_.leave();
    r_.bump();
  } else {
    KELVANE_JSON_TRY(r_.end_object());
  }
  KELVANE_JSON_TRY(finish(rec, place, seen));
  if (w.hot && hot_ != Hot::Off) give_hot(rec, out);
  return {};
}

// The layout of the record just read, when each of its members is a
// listed key met there for the first time (or, for the generators, an
// unlisted one whose start was noted): the places of its keys.
template <class T, std::size_t N>
[[gnu::always_inline]] inline void DirectRead::learn_layout(
    TableWalk<T, N>& w, std::size_t done, const std::array<bool, json::kMaxOpenFields>& seen) {
  using W = TableWalk<T, N>;
  w.layout = 0;
  const std::size_t places = w.shape.order.n;
  if (places >= json::kMaxOpenFields) return;
  // The unlisted members met in this record, at their places in turn
  // (those before `done` repeated their starts).
  for (std::size_t k = done, m = 0; W::kSkips && w.met_n != 0 && k < places; ++k) {
    if (w.shape.order.at[k] != json::KeyOrder::kUnknown) continue;
    const std::string_view start = m < w.met_n ? w.met[m++] : std::string_view();
    if (start.empty())
      w.unlisted.start[k] = {};
    else
      w.unlisted.learn(k, start, w.end);
  }
  std::size_t k = 0;
  while (k < places && (!w.shape.start[k].empty() ||
                        (W::kSkips && w.shape.order.at[k] == json::KeyOrder::kUnknown &&
                         !w.unlisted.start[k].empty())))
    ++k;
  if (k == places) {
    w.layout = places;
    w.layout_seen = seen;
  }
}

// The members of a table object at its '{': one record per member in
// document order, the values of number keys read into their `numbers`
// member and `field(record, idx)` reading the value of any other listed key
// and `finish(record, place, seen)` completing it after its closing brace.
// A value of the usual shape at a member start that repeats the previous
// record's is taken straight from the bytes: a number key's here, any other
// key's by `quick(record, idx, value)` (see read_members()), which leaves
// what it does not take to `field`. Unlisted members are kept as extras
// (skipped for generators, where one whose start repeats is passed over on
// the learned layout when its value has the usual shape); a presence key's
// value is skipped; a repeat or any other shape gives up.
template <class T, std::size_t N, class Field, class Finish, class Quick>
Status DirectRead::table(TableKind kind, TableRead<T>& out, const NumberMembers<T, N>& numbers,
                         Field&& field, Finish&& finish, Quick&& quick) {
  if (r_.peek() != '{') return give_up();
  const json::OpenRecordSpec& spec = row_spec(kind);
  const std::string_view text = r_.text();
  TableWalk<T, N> w{spec, spec.keeps_unlisted(), text, text.data() + text.size(),
                    hot_ == Hot::Buses || hot_ == Hot::On};
  reserve_table(kind, out, w.hot);
  KELVANE_JSON_TRY(r_.begin_object());
  bool first = true;
  for (;;) {
    std::string_view key;
    if (first || !quick_name(r_, key)) {
      auto more = r_.next_key(first, key);
      if (!more) return std::move(more).error();
      if (!*more) break;
      if (key.data() < text.data() || key.data() >= text.data() + text.size())
        key = decoded_names_.emplace_back(key);
      KELVANE_JSON_TRY(r_.expect_colon());
    }
    const auto place = static_cast<std::uint32_t>(out.records.size());
    out.add_name(key, text);
    if (r_.peek() != '{') return give_up();
    T& rec = net::append_record(out.records);
    if constexpr (std::is_same_v<T, net::Generator>) rec.mbase = 100.0;
    // A value of the usual shape at a member start that repeats the
    // previous record's, straight from the bytes.
    const auto take = [&](std::size_t idx,
                          const char* v) __attribute__((always_inline)) -> const char* {
      if (double T::*member = numbers[idx])
        return quick_number_again(w.last[idx], v, w.end, rec.*member);
      return quick(rec, idx, v);
    };
    std::size_t done = 0;
    bool opened = false;
    if (w.layout != 0 && r_.allowance() > 1) {
      bool finished = false;
      KELVANE_JSON_TRY(record_on_layout(w, out, numbers, finish, quick, take, rec, place, done,
                                        opened, finished));
      if (finished) continue;
    }
    // A record read member by member may change the layout.
    if constexpr (TableWalk<T, N>::kTails) {
      w.tail.text = {};
      w.tail_at = TableWalk<T, N>::kNoTail;
      w.tail.tries = 0;
      w.last_open = nullptr;
    }
    std::array<bool, json::kMaxOpenFields> seen{};
    KELVANE_JSON_TRY(
        record_by_members(w, out, numbers, field, finish, take, rec, place, done, opened, seen));
    learn_layout(w, done, seen);
  }
  largest_ = std::max(largest_, out.records.size());
  return r_.end_object();
}

using Seen = std::array<bool, json::kMaxOpenFields>;

// A bus reference is required: a record without it gives up.
auto with_bus(std::size_t key) {
  return [key](auto&, std::uint32_t, const Seen& seen) {
    return seen[key] ? Status{} : give_up();
  };
}
auto with_buses(std::size_t from, std::size_t to) {
  return [from, to](auto&, std::uint32_t, const Seen& seen) {
    return seen[from] && seen[to] ? Status{} : give_up();
  };
}
// The quick values of the records of one bus and a state (loads, shunts,
// generators), and of two buses and a state (branches, DC branches), with
// their copies from the record before (see Quick); `end` ends the text.
auto same_buses_and_state(std::size_t from, std::size_t to, std::size_t state) {
  return [=](auto& rec, const auto& prev, std::size_t idx) __attribute__((always_inline)) {
    if (idx == from)
      rec.from = prev.from;
    else if (idx == to)
      rec.to = prev.to;
    else if (idx == state)
      rec.in_service = prev.in_service;
    else
      return false;
    return true;
  };
}
auto bus_and_state(const char* end, std::size_t bus, std::size_t state) {
  return Quick{
      [=](auto& rec, std::size_t idx, const char* v) __attribute__((always_inline)) -> const char* {
        if (idx == bus) return quick_id_at(v, end, rec.bus);
        if (idx == state) return quick_flag_at(v, end, rec.in_service);
        return nullptr;
      },
      [=](auto& rec, const auto& prev, std::size_t idx) __attribute__((always_inline)) {
        if (idx == bus)
          rec.bus = prev.bus;
        else if (idx == state)
          rec.in_service = prev.in_service;
        else
          return false;
        return true;
      }};
}
auto buses_and_state(const char* end, std::size_t from, std::size_t to, std::size_t state) {
  return Quick{
      [=](auto& rec, std::size_t idx, const char* v) __attribute__((always_inline)) -> const char* {
        if (idx == from) return quick_id_at(v, end, rec.from);
        if (idx == to) return quick_id_at(v, end, rec.to);
        if (idx == state) return quick_flag_at(v, end, rec.in_service);
        return nullptr;
      },
      same_buses_and_state(from, to, state)};
}

// The buses: the element name is the bus number (plain digits, or a
// numeric name), else the bus is numbered once every bus is read; the
// type, area and zone of a record mostly repeat the previous one's.
Status DirectRead::bus_table() {
  const char* const end = r_.text().data() + r_.text().size();
  LastId last_area;
  LastId last_zone;
  return table(
      TableKind::Bus, buses_, kBusNumbers,
      [&](net::Bus& b, std::size_t idx) -> Status {
        using namespace bus_key;
        switch (idx) {
          case matpower_bustype:
            return text(r_, unchecked_, [&](std::string_view s) { b.kind = bus_type_of(s); });
          case area:
            return area_at(r_, b.area);
          case zone:
            return area_at(r_, b.zone);
          default:
            return text(r_, unchecked_, [&](std::string_view s) {
              b.name = std::string(s);
              buses_.owns = true;
            });
        }
      },
      [&](net::Bus& b, std::uint32_t, const Seen&) -> Status {
        const ReadName& read = buses_.names.back();
        // Plain digits are the usual name, and a numeric one (valued
        // as the name was read when it is short).
        if (read.digits) {
          b.id = static_cast<std::uint64_t>(read.key);
          return {};
        }
        const std::string_view n = read.name;
        if (auto id = name_digits(n, r_.text())) {
          b.id = *id;
          return {};
        }
        if (!numeric_name(n)) {
          // Numbered once every bus is read; the element name is the
          // bus's identity in the file.
          b.uid = std::string(n);
          named_buses_ = true;
          return {};
        }
        auto id = bus_id_of_name(n);
        if (!id) return give_up();
        b.id = id.value();
        return {};
      },
      Quick{[end, &last_area, &last_zone](net::Bus& b, std::size_t idx, const char* v)
                __attribute__((always_inline)) -> const char* {
              using namespace bus_key;
              switch (idx) {
                case matpower_bustype: {
                  std::string_view s;
                  const char* const e = quick_text_at(v, end, s);
                  if (e) b.kind = bus_type_of(s);
                  return e;
                }
                case area:
                  return quick_id_again(last_area, v, end, b.area);
                case zone:
                  return quick_id_again(last_zone, v, end, b.zone);
                default:
                  return nullptr;
              }
            },
            [](net::Bus& b, const net::Bus& prev, std::size_t idx)
                __attribute__((always_inline)) {
              using namespace bus_key;
              switch (idx) {
                case matpower_bustype:
                  b.kind = prev.kind;
                  return true;
                case area:
                  b.area = prev.area;
                  return true;
                case zone:
                  b.zone = prev.zone;
                  return true;
                default:
                  return false;
              }
            }});
}

// The loads: each at a required bus.
Status DirectRead::load_table() {
  const char* const end = r_.text().data() + r_.text().size();
  return table(
      TableKind::Load, loads_, kLoadNumbers,
      [&](net::Load& l, std::size_t idx) -> Status {
        using namespace load_key;
        const auto at = static_cast<std::uint32_t>(loads_.records.size() - 1);
        switch (idx) {
          case bus:
            return bus_ref(TableKind::Load, false, at, l.bus);
          default:
            return flag(r_, l.in_service);
        }
      },
      with_bus(load_key::bus), bus_and_state(end, load_key::bus, load_key::in_service));
}

// The shunts: each at a required bus.
Status DirectRead::shunt_table() {
  const char* const end = r_.text().data() + r_.text().size();
  return table(
      TableKind::Shunt, shunts_, kShuntNumbers,
      [&](net::Shunt& s, std::size_t idx) -> Status {
        using namespace shunt_key;
        const auto at = static_cast<std::uint32_t>(shunts_.records.size() - 1);
        switch (idx) {
          case bus:
            return bus_ref(TableKind::Shunt, false, at, s.bus);
          default:
            return flag(r_, s.in_service);
        }
      },
      with_bus(shunt_key::bus), bus_and_state(end, shunt_key::bus, shunt_key::in_service));
}

// The branches, between two required buses: the tap ratio counts for a
// transformer only (1 when it states none), whose type may follow it.
Status DirectRead::branch_table() {
  const char* const end = r_.text().data() + r_.text().size();
  // The tap counts for transformers only, whose type may follow it.
  bool transformer = false;
  std::optional<double> tap;
  // Those of the record before, which a record tail copies.
  bool last_transformer = false;
  std::optional<double> last_tap;
  return table(
      TableKind::Branch, branches_, kBranchNumbers,
      [&](net::Branch& br, std::size_t idx) -> Status {
        using namespace branch_key;
        const auto at = static_cast<std::uint32_t>(branches_.records.size() - 1);
        switch (idx) {
          case from_bus:
            return bus_ref(TableKind::Branch, false, at, br.from);
          case to_bus:
            return bus_ref(TableKind::Branch, true, at, br.to);
          case branch_type:
            return text(r_, unchecked_, [&](std::string_view s) { transformer = s == "transformer"; });
          case transformer_tap_ratio: {
            // Any value: it fails only on a transformer.
            if (r_.peek() == 'n') return r_.read_null();
            double t = 0.0;
            if (num(r_, t)) {
              tap = t;
              return {};
            }
            return give_up();
          }
          default:
            return flag(r_, br.in_service);
        }
      },
      [&](net::Branch& br, std::uint32_t, const Seen& seen) -> Status {
        if (!seen[branch_key::from_bus] || !seen[branch_key::to_bus]) return give_up();
        if (transformer) br.tap = tap.value_or(1.0);
        last_transformer = std::exchange(transformer, false);
        last_tap = std::exchange(tap, std::nullopt);
        return {};
      },
      Quick{[&, buses = buses_and_state(end, branch_key::from_bus, branch_key::to_bus,
                                        branch_key::in_service)](
                net::Branch& br, std::size_t idx, const char* v)
                __attribute__((always_inline)) -> const char* {
              if (idx == branch_key::transformer_tap_ratio) {
                double t;
                const char* const e = quick_number_at(v, end, t);
                if (e) tap = t;
                return e;
              }
              if (idx != branch_key::branch_type) return buses(br, idx, v);
              std::string_view s;
              const char* const e = quick_text_at(v, end, s);
              if (e) transformer = s == "transformer";
              return e;
            },
            [&, same = same_buses_and_state(branch_key::from_bus, branch_key::to_bus,
                                            branch_key::in_service)](
                net::Branch& br, const net::Branch& prev, std::size_t idx)
                __attribute__((always_inline)) {
              if (idx == branch_key::branch_type) {
                transformer = last_transformer;
                return true;
              }
              if (idx == branch_key::transformer_tap_ratio) {
                tap = last_tap;
                return true;
              }
              return same(br, prev, idx);
            }});
}

// The generators, at a required bus: the start-up and shut-down costs go
// into the cost curve (stepped start-up costs have no home in the record).
Status DirectRead::generator_table() {
  const char* const end = r_.text().data() + r_.text().size();
  double startup = 0.0;
  double shutdown = 0.0;
  std::optional<net::GenCost> cost;
  CostShape cost_shape;
  return table(
      TableKind::Generator, generators_, kGeneratorNumbers,
      [&](net::Generator& g, std::size_t idx) -> Status {
        using namespace gen_key;
        const auto at = static_cast<std::uint32_t>(generators_.records.size() - 1);
        switch (idx) {
          case bus:
            return bus_ref(TableKind::Generator, false, at, g.bus);
          case in_service:
            return flag(r_, g.in_service);
          case startup_cost: {
            if (r_.peek() != '[') return num(r_, startup);
            // Stepped start-up costs have no home in the record.
            auto v = checked(r_, unchecked_, [&] { return json::parse_value(r_); });
            return v && is_startup_steps(*v) ? Status{} : Status(give_up());
          }
          case shutdown_cost:
            return num(r_, shutdown);
          default: {
            if (r_.peek() == '{') {
              if ((cost = cost_again(r_, cost_shape))) return {};
              if ((cost = quick_cost(r_, cost_shape))) return {};
            }
            json::FieldValue p;
            KELVANE_JSON_TRY(checked(r_, unchecked_, [&] { return read_slot(r_, p); }));
            const json::Value* w = std::get_if<json::Value>(&p);
            if (std::holds_alternative<std::monostate>(p) || (w && w->is_null())) return {};
            if (!w || !(cost = cost_of(*w))) return give_up();
            return {};
          }
        }
      },
      [&](net::Generator& g, std::uint32_t, const Seen& seen) -> Status {
        if (!seen[gen_key::bus]) return give_up();
        if (cost) {
          cost->startup = startup;
          cost->shutdown = shutdown;
          g.cost = std::move(cost);
          cost.reset();
          note_cost_list(*g.cost);
        }
        startup = shutdown = 0.0;
        return {};
      },
      [&, state = bus_and_state(end, gen_key::bus, gen_key::in_service)](
          net::Generator& g, std::size_t idx, const char* v)
          __attribute__((always_inline)) -> const char* {
        // A cost that repeats the learned one's text but for its
        // numbers stays on the learned layout.
        if (idx == gen_key::p_cost)
          return *v == '{' ? cost_again_at(v, end, cost_shape, cost) : nullptr;
        return state(g, idx, v);
      });
}

// The DC branches, between two required buses.
Status DirectRead::dc_branch_table() {
  const char* const end = r_.text().data() + r_.text().size();
  return table(
      TableKind::DcBranch, hvdc_, kHvdcNumbers,
      [&](net::Hvdc& h, std::size_t idx) -> Status {
        using namespace dc_key;
        const auto at = static_cast<std::uint32_t>(hvdc_.records.size() - 1);
        switch (idx) {
          case from_bus:
            return bus_ref(TableKind::DcBranch, false, at, h.from);
          case to_bus:
            return bus_ref(TableKind::DcBranch, true, at, h.to);
          default:
            return flag(r_, h.in_service);
        }
      },
      with_buses(dc_key::from_bus, dc_key::to_bus),
      buses_and_state(end, dc_key::from_bus, dc_key::to_bus, dc_key::in_service));
}

// The element tables, each at most once; tables the network does not read
// are skipped.
Status DirectRead::elements() {
  if (r_.peek() != '{') return give_up();
  KELVANE_JSON_TRY(r_.begin_object());
  std::array<bool, kTableCount> seen{};
  bool first = true;
  for (;;) {
    std::string_view key;
    auto more = r_.next_key(first, key);
    if (!more) return std::move(more).error();
    if (!*more) break;
    const auto kind = table_of_key(key);
    KELVANE_JSON_TRY(r_.expect_colon());
    if (!kind) {
      KELVANE_JSON_TRY(skip());
      continue;
    }
    const auto k = static_cast<std::size_t>(*kind);
    if (seen[k]) return give_up();
    seen[k] = true;
    start_hot(*kind);
    Status read;
    switch (*kind) {
      case TableKind::Bus:
        read = bus_table();
        break;
      case TableKind::Load:
        read = load_table();
        break;
      case TableKind::Shunt:
        read = shunt_table();
        break;
      case TableKind::Branch:
        read = branch_table();
        break;
      case TableKind::Generator:
        read = generator_table();
        break;
      case TableKind::DcBranch:
        read = dc_branch_table();
        break;
    }
    KELVANE_JSON_TRY(std::move(read));
    if (hot_ == Hot::Buses) {
      ids_->buses_done();
      hot_ = Hot::On;
    }
  }
  return r_.end_object();
}

Status DirectRead::document() {
  if (r_.peek() != '{') return give_up();
  KELVANE_JSON_TRY(r_.begin_object());
  std::array<bool, 3> seen{};
  bool first = true;
  for (;;) {
    std::string_view key;
    auto more = r_.next_key(first, key);
    if (!more) return std::move(more).error();
    if (!*more) break;
    if (check_ && !check_->admit(key)) return give_up();
    const int which = key == "model_name" ? 0 : key == "system" ? 1 : key == "elements" ? 2 : 3;
    KELVANE_JSON_TRY(r_.expect_colon());
    if (which == 3) {
      KELVANE_JSON_TRY(skip());
      continue;
    }
    if (seen[which]) return give_up();
    seen[which] = true;
    if (which == 0) {
      auto v = checked(r_, unchecked_, [&] { return json::read_field(r_, json::FieldKind::Any); });
      if (!v) return give_up();
      if (auto* whole = std::get_if<json::Value>(&*v)) model_name_ = std::move(*whole);
    } else if (which == 1) {
      if (r_.peek() != '{') return give_up();
      // A series is given up at its time keys, before they are read.
      auto s = checked(r_, unchecked_, [&] { return read_system_onepass(r_, true); });
      if (!s) return give_up();
      system_ = std::move(*s);
    } else {
      KELVANE_JSON_TRY(elements());
      elements_ = true;
    }
  }
  KELVANE_JSON_TRY(r_.end_object());
  return r_.expect_end();
}

// The numbers of the buses named by free text, the buses in natural order.
bool DirectRead::number_buses() {
  if (!named_buses_) return true;
  std::vector<std::string_view> names;
  names.reserve(buses_.names.size());
  for (const auto& n : buses_.names) names.push_back(n.name);
  auto numbered = number_named_buses(names);
  if (!numbered) return false;
  bus_names_ = std::move(numbered).value();
  for (net::Bus& b : buses_.records) {
    if (!b.uid) continue;
    b.id = bus_names_.find(*b.uid)->second;
    if (!b.name) b.name = b.uid;
  }
  return true;
}

bool DirectRead::resolve_refs() {
  for (const NamedRef& ref : named_refs_) {
    auto it = bus_names_.find(ref.name);
    if (it == bus_names_.end()) return false;
    const net::BusNumber id = it->second;
    switch (ref.table) {
      case TableKind::Load:
        loads_.records[ref.index].bus = id;
        break;
      case TableKind::Shunt:
        shunts_.records[ref.index].bus = id;
        break;
      case TableKind::Branch:
        (ref.to ? branches_.records[ref.index].to : branches_.records[ref.index].from) = id;
        break;
      case TableKind::Generator:
        generators_.records[ref.index].bus = id;
        break;
      case TableKind::DcBranch:
        (ref.to ? hvdc_.records[ref.index].to : hvdc_.records[ref.index].from) = id;
        break;
      case TableKind::Bus:
        return false;
    }
  }
  return true;
}

// The records in the natural order of their names (stable), put in place
// unless the table holds much more room than records (which a copy in
// order then gives back); the names too when `with_names`.
template <class T>
std::vector<T> in_natural_order(TableRead<T>& t, bool with_names = false) {
  const bool roomy = t.records.capacity() > 2 * t.records.size() + 16;
  std::vector<std::uint32_t> order;
  if (t.ordered ||
      !natural_permutation(
          t.names, [](const ReadName& n) { return n.name; },
          [](const ReadName& n) { return n.key; }, order)) {
    if (roomy) t.records.shrink_to_fit();
    return std::move(t.records);
  }
  if (with_names) {
    std::vector<std::uint32_t> copy = order;
    apply_order(t.names, copy);
  }
  if (!roomy) {
    apply_order(t.records, order);
    return std::move(t.records);
  }
  std::vector<T> out;
  out.reserve(t.records.size());
  for (const std::uint32_t i : order) out.push_back(std::move(t.records[i]));
  return out;
}

// The tables of a network in their final order, given the component ids
// `fill_component_ids` would give them (when the read did not give them
// already). The ids are given only to tables whose loads and shunts follow
// the order of their buses (each is then given right after its bus) and
// when no bus is named by free text; otherwise none is given and the filler
// makes them.
struct FinalTables {
  std::vector<net::Bus> buses;
  std::vector<net::Load> loads;
  std::vector<net::Shunt> shunts;
  std::vector<net::Branch> branches;
  std::vector<net::Generator> generators;
  std::vector<net::Hvdc> hvdc;
  // Every bus number given is one the model accepts.
  bool numbers_in_range = true;

  bool give_ids(net::NumberedIds& ids) {
    using K = net::NumberedIds;
    ids.reserve(K::kBuses, buses.size());
    ids.reserve(K::kLoads, loads.size());
    ids.reserve(K::kShunts, shunts.size());
    std::size_t l = 0;
    std::size_t s = 0;
    net::BusNumber largest = 0;
    for (net::Bus& b : buses) {
      largest = std::max(largest, b.id);
      ids.bus(b.id, b.uid);
      for (; l < loads.size() && loads[l].bus == b.id; ++l) ids.load(loads[l].uid);
      for (; s < shunts.size() && shunts[s].bus == b.id; ++s) ids.shunt(shunts[s].uid);
    }
    numbers_in_range = largest <= net::kMaxBusNumber;
    if (l != loads.size() || s != shunts.size()) {
      drop_uids(buses);
      drop_uids(loads);
      drop_uids(shunts);
      return false;
    }
    ids.buses_done();
    ids.reserve(K::kBranches, branches.size());
    for (net::Branch& b : branches) ids.branch(b.from, b.to, b.uid);
    ids.reserve(K::kGenerators, generators.size());
    for (net::Generator& g : generators) ids.generator(g.bus, g.uid);
    ids.reserve(K::kHvdc, hvdc.size());
    for (net::Hvdc& h : hvdc) ids.hvdc(h.from, h.to, h.uid);
    return true;
  }
};

std::optional<TxResult<net::BalancedNetwork>> DirectRead::read(
    std::optional<std::string_view> name) {
  if (!document()) return std::nullopt;
  if (!system_ || system_->time_keys || !system_->base_mva || !system_->base_mva->is_number() ||
      !elements_)
    return std::nullopt;
  // Buses go first: the numbering of free-text names follows their order.
  buses_.records = in_natural_order(buses_, named_buses_);
  if (!number_buses() || !resolve_refs()) return std::nullopt;
  FinalTables t{std::move(buses_.records), in_natural_order(loads_), in_natural_order(shunts_),
                in_natural_order(branches_), in_natural_order(generators_),
                in_natural_order(hvdc_)};
  // The ids are given here unless they were given as the records were read
  // (see hot_).
  const bool hot = hot_ == Hot::On;
  if (!hot) ids_.emplace();
  net::NumberedIds& ids = *ids_;
  if (hot) t.numbers_in_range = largest_bus_ <= net::kMaxBusNumber;
  const bool given = hot || (!named_buses_ && r_.text().size() < (std::size_t{1} << 30) &&
                             t.give_ids(ids));
  // What the numbering has seen of these tables: the bus numbers distinct,
  // each load and shunt at the bus given before it, every other bus
  // reference a number some bus has; this road gives no record a control or
  // a regulated bus. Where that holds the check's walk over the tables is
  // left out; otherwise it runs and words the fault.
  net::ReadFacts facts;
  facts.bus_numbers_unique = facts.equipment_buses_known =
      given && ids.sound() && t.numbers_in_range;
  facts.no_remote_references = true;
  facts.buses = &ids;
  auto out = network_of(model_name_, name, system_->base_mva->number_f64(), std::move(t.buses),
                        std::move(t.loads), std::move(t.shunts), std::move(t.branches),
                        std::move(t.generators), std::move(t.hvdc), &facts);
  if (given && out && !ids.finish(out.value())) {
    // (The network check refuses what the ids cannot be given for.)
    net::BalancedNetwork& n = out.value();
    net::NumberedIds::take_back(n);
    n.mark_validated();
  }
  // Ids that do not fit their strings' own room hold memory of their own.
  if (out && (!given || ids.texts_in_place())) out.value().release_plain(plain_tables());
  return out;
}

// The tables whose records hold no memory of their own, whose storage the
// network may then free without a pass over the records (a Python read
// drops the network at once, and the pass would load every record only to
// find nothing to free). This road gives the records nothing beyond their
// numbers but their ids, the generators' cost lists (whose rooms are listed
// as given), the extras of unlisted members and a bus's name, and, for
// buses named by free text, their uids: a table with any of the last three
// is not plain.
net::BalancedNetwork::PlainTables DirectRead::plain_tables() {
  net::BalancedNetwork::PlainTables plain;
  plain.buses = !buses_.owns && !named_buses_;
  plain.loads = !loads_.owns;
  plain.shunts = !shunts_.owns;
  plain.branches = !branches_.owns;
  plain.generators = !generators_.owns;
  plain.hvdc = !hvdc_.owns;
  plain.generator_blocks = std::move(cost_lists_);
  return plain;
}

}  // namespace
}  // namespace direct_read

std::optional<TxResult<net::BalancedNetwork>> read_snapshot_direct(
    std::string_view text, std::optional<std::string_view> name, TopKeyCheck* check,
    bool* text_valid_utf8) {
  direct_read::DirectRead read(text, check);
  auto out = read.read(name);
  if (out && text_valid_utf8) *text_valid_utf8 = read.text_valid_utf8();
  return out;
}

}  // namespace kelvane::tx::format::egret
