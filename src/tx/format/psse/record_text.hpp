// The text of the RAW records as the writer makes it: a string written in
// place, the number texts kept by their bits, the counts of what writing
// altered, and the column tables each record kind is written from (one
// table a record line, its columns filtered by the revision and the kind of
// record, written by one loop).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/num/format.hpp"
#include "core/num/text_cache.hpp"
#include "core/text/text.hpp"
#include "tx/format/psse/layout.hpp"
#include "tx/format/psse/numbers.hpp"

namespace kelvane::tx::format::psse {

// The texts of the values written last (records repeat few values many
// times: 0 and 1, limits, ownership fractions, ratings, nominal voltages),
// kept by their bits. Aligned to a cache line, so that no kept text
// straddles two.
class alignas(64) RecordNumbers {
 public:
  // Writes the text of the finite `v` at `p` (room for kRecordNumberRoom
  // bytes); its length.
  std::size_t put(char* p, double v) {
    return static_cast<std::size_t>(cache_.put(p, v, write_new) - p);
  }

 private:
  static char* write_new(char* p, double v) {
    bool non_finite = false;
    return p + write_record_number(p, v, non_finite);
  }
  core::num::NumberTextCache cache_;
};
static_assert(kRecordNumberRoom >= core::num::NumberTextCache::kText);

// The text being written: a string kept longer than its text, so that a
// value is written in place at the end without a check per character.
class OutText {
 public:
  void reserve(std::size_t n) { s_.reserve(n); }
  std::size_t size() const { return len_; }
  std::string_view view() const { return {s_.data(), len_}; }
  const char* data() const { return s_.data(); }
  // Room for `n` more bytes at the end; `commit` takes what was written.
  // Inlined into the field writers, so that a separator or a quote is a
  // store, not a call.
  [[gnu::always_inline]] char* room(std::size_t n) {
    if (s_.size() - len_ < n) [[unlikely]]
      grow(n);
    return s_.data() + len_;
  }
  [[gnu::always_inline]] void commit(const char* end) { len_ = static_cast<std::size_t>(end - s_.data()); }
  [[gnu::always_inline]] void append(const char* p, std::size_t n) {
    if (n == 0) return;  // an empty view may hold no pointer
    std::memcpy(room(n), p, n);
    len_ += n;
  }
  void append(std::size_t n, char c) {
    std::memset(room(n), c, n);
    len_ += n;
  }
  [[gnu::always_inline]] OutText& operator+=(std::string_view v) {
    append(v.data(), v.size());
    return *this;
  }
  [[gnu::always_inline]] OutText& operator+=(char c) {
    *room(1) = c;
    ++len_;
    return *this;
  }
  void resize(std::size_t n) { len_ = n; }
  std::string take() {
    s_.resize(len_);
    len_ = 0;
    return std::move(s_);
  }

 private:
  // The string is filled a step at a time within its capacity, so that only
  // the pages about to be written are touched.
  void grow(std::size_t n) {
    static constexpr std::size_t kStep = std::size_t{1} << 16;
    const std::size_t want = len_ + n + kStep;
    if (want > s_.capacity()) s_.reserve(std::max(want, 2 * s_.capacity()));
    s_.resize(want);
  }
  std::string s_;
  std::size_t len_ = 0;
};

// A value retained as the text it was read as, written as it stands, else
// the value.
struct KeptReal {
  std::string_view text;  // empty: write `value`
  double value = 0.0;
};

// The fields of the records, written into `text` one after another, and
// the counts of what writing them altered.
class RecordText {
 public:
  OutText text;
  bool non_finite = false;        // a value written as a +/-1e10 sentinel
  std::size_t altered = 0;        // quoted fields whose text was altered
  std::size_t numbered_zero = 0;  // records numbered 0, written 00

  [[gnu::always_inline]] void sep() { text += ", "; }
  [[gnu::always_inline]] void end() { text += '\n'; }
  [[gnu::always_inline]] void raw(std::string_view s) { text += s; }
  // Tokens written as they stand, each after a separator.
  template <class Tokens>
  void tokens(const Tokens& all) {
    for (const auto& t : all) {
      sep();
      raw(t);
    }
  }
  [[gnu::always_inline]] void flag(bool on) { text += on ? '1' : '0'; }
  [[gnu::always_inline]] void real(double v) {
    char* w = text.room(kRecordNumberRoom);
    if (std::isfinite(v)) [[likely]] {
      text.commit(w + numbers_.put(w, v));
      return;
    }
    text.commit(w + write_record_number(w, v, non_finite));
  }
  [[gnu::always_inline]] void count(std::uint64_t v) {
    char* w = text.room(20);
    text.commit(w + core::num::write_u64(w, v));
  }
  [[gnu::always_inline]] void code(std::int64_t v) {
    char* w = text.room(21);
    auto u = static_cast<std::uint64_t>(v);
    if (v < 0) {
      *w++ = '-';
      u = 0 - u;
    }
    text.commit(w + core::num::write_u64(w, u));
  }
  // The first field of a record: a bare 0 there would end the section, so a
  // record numbered 0 is written with "00" (read back as 0) and counted.
  void leading(std::uint64_t v) {
    if (v == 0) {
      text += "00";
      ++numbered_zero;
      return;
    }
    count(v);
  }
  // A quoted text field: CR, LF, apostrophe and slash become blanks (one
  // count per altered field); padded to `pad` characters.
  void quoted(std::string_view s, std::size_t pad = 0) {
    text += '\'';
    auto replaced = core::text::replace_line_breaks(s, {U'\'', U'/'}, U' ');
    if (replaced) ++altered;
    const std::string_view t = replaced ? std::string_view(*replaced) : s;
    text += t;
    if (pad != 0) {
      std::size_t chars = 0;
      for (char c : t) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
      if (chars < pad) text.append(pad - chars, ' ');
    }
    text += '\'';
  }
  void quoted_text(std::string_view s) { quoted(s); }
  // A name field: quoted, of twelve characters at least.
  static constexpr std::size_t kNamePad = 12;
  void padded(std::string_view s) { quoted(s, kNamePad); }
  void kept(const KeptReal& k) {
    if (k.text.empty())
      real(k.value);
    else
      raw(k.text);
  }
  // A field written by `put`, after a separator unless it is the first of
  // its record: one call a field, with the separator and the writer inlined
  // into it, so that a record's own code stays a short run of calls (the
  // writers inlined into every column instead, or called after an inlined
  // separator, wrote the records 5 to 10 % slower).
  template <bool first, auto put, class V>
  [[gnu::noinline]] void field(V v) {
    if constexpr (!first) sep();
    (this->*put)(v);
  }
  // An identity already sanitised by the identity rules.
  void identity(std::string_view id) {
    text += '\'';
    text += id;
    text += '\'';
  }

 private:
  RecordNumbers numbers_;
};

// When a column is written: in every record, from a revision on, or in a
// record of three windings alone. A record is written under the conditions
// its revision and kind meet (`record_conditions`), and a column stands in
// it when its needs are among them.
enum ColumnNeed : std::uint8_t { kAlways = 0, kFrom34 = 1, kFrom35 = 2, kThreeWindings = 4 };
constexpr std::uint8_t record_conditions(std::uint32_t revision, bool three_windings = false) {
  return static_cast<std::uint8_t>((revision >= 34 ? kFrom34 : 0) | (revision >= 35 ? kFrom35 : 0) |
                                   (three_windings ? kThreeWindings : 0));
}

// The row type a lambda forms values from: its first parameter's.
template <class M>
struct RowOfCall;
template <class F, class V, class Row, class... More>
struct RowOfCall<V (F::*)(const Row&, More...) const> {
  using type = Row;
};
template <class F>
using RowOf = typename RowOfCall<decltype(&F::operator())>::type;

// A column of a record line: its name (as the RAWX tables name it) and
// when it is written; its type says how its value is formed (the lambda
// `F`, given the row and the column's place `K` in a series of columns
// alike) and written (the RecordText writer `put`).
template <auto put, class F, std::size_t K = 0>
struct Column {
  using Row = RowOf<F>;
  std::string_view name;
  std::uint8_t needs;
  // Writes the value, after a separator unless it is the record's first.
  template <bool first>
  [[gnu::always_inline]] static void write(RecordText& w, const Row& r) {
    if constexpr (std::is_invocable_v<F, const Row&>)
      w.field<first, put>(F{}(r));
    else
      w.field<first, put>(F{}(r, K));
  }
};

// The makers of columns, one a format: each takes the column's name, a
// lambda forming its value from the row, and when it is written; given
// names, the columns alike of a series, the k-th formed by `F{}(row, k)`.
namespace col {
template <auto put>
struct Maker {
  template <class F>
  constexpr Column<put, F> operator()(std::string_view name, F,
                                      std::uint8_t needs = kAlways) const {
    return {name, needs};
  }
  template <std::size_t N, class F>
  constexpr auto operator()(const std::array<std::string_view, N>& names, F,
                            std::uint8_t needs = kAlways) const {
    return [&]<std::size_t... K>(std::index_sequence<K...>) {
      return std::tuple{Column<put, F, K>{names[K], needs}...};
    }(std::make_index_sequence<N>{});
  }
};
inline constexpr Maker<&RecordText::real> real;
inline constexpr Maker<&RecordText::count> count;
inline constexpr Maker<&RecordText::code> code;
inline constexpr Maker<&RecordText::leading> leading;
inline constexpr Maker<&RecordText::flag> flag;
inline constexpr Maker<&RecordText::identity> identity;
inline constexpr Maker<&RecordText::quoted_text> quoted;
inline constexpr Maker<&RecordText::padded> padded;
inline constexpr Maker<&RecordText::raw> raw;
inline constexpr Maker<&RecordText::kept> kept;
}  // namespace col

// The columns of `tables` (tuples of columns), one after another.
template <class... Tables>
constexpr auto joined(const Tables&... tables) {
  return std::tuple_cat(tables...);
}

// The names `names[from]`, `names[from + 1]`, ... of consecutive columns.
template <std::size_t N, std::size_t M>
constexpr std::array<std::string_view, N> names_from(const std::array<std::string_view, M>& names,
                                                     std::size_t from) {
  std::array<std::string_view, N> out{};
  for (std::size_t k = 0; k < N; ++k) out[k] = names[from + k];
  return out;
}

// Writes the columns of `Table` (a tuple of columns) that a record written
// under `conditions` holds, separated: the loop is unrolled, and each
// column's value formed and written in place. `put_record` ends the line.
template <const auto& Table, class Row, std::size_t... I>
[[gnu::always_inline]] inline void put_columns(RecordText& w, const Row& r,
                                               std::uint8_t conditions,
                                               std::index_sequence<I...>) {
  static_assert(std::get<0>(Table).needs == kAlways);
  ((void)((std::get<I>(Table).needs & ~conditions) == 0 &&
          (std::get<I>(Table).template write<I == 0>(w, r), true)),
   ...);
}
template <const auto& Table, class Row>
[[gnu::always_inline]] inline void put_fields(RecordText& w, const Row& r,
                                              std::uint8_t conditions) {
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(Table)>>;
  put_columns<Table>(w, r, conditions, std::make_index_sequence<n>{});
}
template <const auto& Table, class Row>
[[gnu::always_inline]] inline void put_record(RecordText& w, const Row& r,
                                              std::uint8_t conditions) {
  put_fields<Table>(w, r, conditions);
  w.end();
}

// Whether the columns of `table` written under `conditions` are the first
// `count` columns of `layout`, named by `names`: the check that a record
// is written as the reader reads it.
template <class Table, class Col, std::size_t M, std::size_t K>
consteval bool follows(const Table& table, std::uint8_t conditions, const Layout<Col, M>& layout,
                       const std::array<std::string_view, K>& names, std::size_t count = M) {
  std::size_t at = 0;
  bool same = true;
  const auto take = [&](const auto& c) {
    if ((c.needs & ~conditions) != 0) return;
    same = same && at < count && c.name == names[static_cast<std::size_t>(layout.columns[at])];
    ++at;
  };
  std::apply([&](const auto&... c) { (take(c), ...); }, table);
  return same && at == count;
}

}  // namespace kelvane::tx::format::psse
