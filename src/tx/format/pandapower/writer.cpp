#include "core/memory/prefetch.hpp"
#include "tx/format/pandapower/writer.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/diagnostic/codes.hpp"
#include "core/json/writer.hpp"
#include "core/num/format.hpp"
#include "core/parallel/tasks.hpp"
#include "core/table/flat_table.hpp"
#include "core/table/hash.hpp"
#include "tx/format/common/json_helpers.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/format/notes/writer_notes.hpp"
#include "tx/format/pandapower/table.hpp"
#include "tx/network/switch_merge.hpp"

namespace kelvane::tx::format::pandapower {

namespace json = core::json;
namespace net = tx::network;
namespace codes = core::diagnostic::codes;
using V = json::Value;

namespace {

constexpr double kEps = 2.220446049250313e-16;  // 2^-52

V num(double v) {
  return std::isfinite(v) ? V(v) : V(nullptr);
}
V integer(std::uint64_t v) {
  return V(v);
}

std::string n(std::size_t v) {
  return std::to_string(v);
}
std::string fl(double v) {
  return core::num::plain(v);
}

bool agrees(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return false;
  return std::fabs(a - b) <= std::max({std::fabs(a), std::fabs(b), 1.0}) * 1e-9;
}

}  // namespace

std::string_view column_dtype(std::string_view c) {
  static constexpr std::string_view kUint[] = {"bus",    "from_bus", "to_bus",  "hv_bus",
                                               "mv_bus", "lv_bus",   "element", "parallel"};
  static constexpr std::string_view kObject[] = {
      "name", "type", "std_type", "tap_side", "tap_changer_type", "geo", "et"};
  static constexpr std::string_view kBool[] = {"in_service",        "slack",
                                               "controllable",      "closed",
                                               "tap_at_star_point", "tap_dependency_table"};
  if (std::find(std::begin(kUint), std::end(kUint), c) != std::end(kUint)) return "uint32";
  if (std::find(std::begin(kObject), std::end(kObject), c) != std::end(kObject)) return "object";
  if (std::find(std::begin(kBool), std::end(kBool), c) != std::end(kBool)) return "bool";
  return "float64";
}

namespace {

// The two digits of 0 to 99.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The decimal digits of `v` at `p`; returns their end. Values below 10^8
// are written two digits at a time.
[[gnu::always_inline]] inline char* decimal(char* p, std::uint64_t v) {
  constexpr const char* kPairs = kDigitPairs;
  if (v < 10) {
    *p = static_cast<char>('0' + v);
    return p + 1;
  }
  if (v >= 100000000) return std::to_chars(p, p + 20, v).ptr;
  int n = 2;
  for (std::uint64_t bound = 100; v >= bound; bound *= 10) ++n;
  char* w = p + n;
  auto x = static_cast<std::uint32_t>(v);
  while (x >= 100) {
    w -= 2;
    std::memcpy(w, kPairs + 2 * (x % 100), 2);
    x /= 100;
  }
  if (x >= 10) {
    std::memcpy(w - 2, kPairs + 2 * x, 2);
  } else {
    w[-1] = static_cast<char>('0' + x);
  }
  return p + n;
}

}  // namespace

namespace {

// Bytes in one heap block, written through a cursor: the block is not
// cleared before it is written. The bytes are `size` from `begin` on.
struct Bytes {
  std::unique_ptr<char[]> data;
  std::size_t begin = 0, size = 0;
  std::string_view view() const noexcept { return std::string_view(data.get() + begin, size); }
};

// A payload as the blocks it was written in, in order: rows made apart
// stay in the blocks they were made in until the document is put together.
using Chunks = std::vector<Bytes>;

// The payloads of a document's tables, each already escaped as the body of
// a JSON string, by table name.
using Payloads = std::vector<std::pair<std::string_view, Chunks>>;

// One table streamed straight into its split payload: cells go into the
// "data" array as they come, null float cells are counted per column, and
// finish() closes the payload and builds the DataFrame member. With
// `escaped`, the payload is written as it stands inside the document's
// string (quotes and backslashes escaped once more), so the document need
// not escape it again; the DataFrame member then holds the table name in
// place of the payload, for `splice_payloads` to replace.
class TableWriter {
  struct FloatText {
    std::uint64_t bits = 0;
    std::uint8_t len = 0;  // 0: empty slot
    char text[31];
  };
  static constexpr unsigned kTextBits = 8;
  // The leading digits of a row number (at most 18 of them) are copied as
  // this many bytes.
  static constexpr std::size_t kRowNumberCopy = 24;
  static constexpr std::size_t kTextSlots = std::size_t{1} << kTextBits;

 public:
  TableWriter(std::string_view table, std::vector<std::string_view> columns,
              std::size_t rows_hint = 0, Payloads* escaped = nullptr)
      : table_(table),
        columns_(std::move(columns)),
        counted_(columns_.size()),
        nulls_(columns_.size(), 0),
        escaped_(escaped) {
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      // Columns pandapower itself leaves NaN when unstated: the load's
      // rating, the switch's current rating, a three-winding transformer's
      // tap changer and the loading limit.
      counted_[k] = column_dtype(columns_[k]) == "float64" &&
                    !(table_ == "load" && columns_[k] == "sn_mva") &&
                    !(table_ == "switch" && columns_[k] == "in_ka") &&
                    columns_[k] != "max_loading_percent" &&
                    !(table_ == "trafo3w" && columns_[k].starts_with("tap_"));
      if (counted_[k] && k < 64) counted_mask_ |= std::uint64_t{1} << k;
    }
    row_room_ = columns_.size() * core::num::kLayoutBufferSize;
    grow(256 + rows_hint * (columns_.size() * 20 + 4));
    token("{\"columns\":[");
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      if (k) put(",");
      quoted(columns_[k]);
    }
    token("],\"data\":[");
  }

  // A writer of rows only, of the table `whole` writes, for rows made
  // apart from it (on another thread) and appended to it in order. Its
  // rows follow a comma, which is left out when they come first.
  TableWriter(const TableWriter& whole, std::size_t rows_hint)
      : table_(whole.table_),
        columns_(whole.columns_),
        counted_(whole.counted_),
        nulls_(columns_.size(), 0),
        escaped_(whole.escaped_),
        counted_mask_(whole.counted_mask_),
        row_room_(whole.row_room_) {
    grow(256 + rows_hint * (columns_.size() * 20 + 4));
    put(",");
  }

  // Appends the rows of `part`, a rows-only writer of this table: its block
  // is taken over, not copied.
  void append(TableWriter& part) {
    if (!part.rows_) return;
    seal();
    const std::size_t skip = rows_ ? 0 : 1;
    chunks_.push_back(Bytes{std::move(part.buf_), skip, part.len_ - skip});
    part.cap_ = part.len_ = 0;
    rows_ += part.rows_;
    for (std::size_t k = 0; k < nulls_.size(); ++k) nulls_[k] += part.nulls_[k];
  }

  void begin_row() {
    char* p = room(2);
    if (rows_) *p++ = ',';
    *p++ = '[';
    advance(p);
    col_ = 0;
  }
  void end_row() {
    *room(1) = ']';
    ++len_;
    ++rows_;
  }
  void null() {
    if (col_ < counted_.size() && counted_[col_]) ++nulls_[col_];
    char* p = cell(4);
    std::memcpy(p, "null", 4);
    advance(p + 4);
  }
  void f(double v) {
    if (!std::isfinite(v)) return null();
    // Tables repeat a few values (limits, ratings, voltage levels) in most
    // rows: their texts are kept by bit pattern in a small direct-mapped
    // cache, so each is written out once. A cache, not a table: a slot is
    // overwritten by the next value that falls on it, and it never grows
    // (the library's flat table keeps every key it is given).
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    FloatText& slot = float_texts()[slot_of(bits)];
    char* p = cell(core::num::kLayoutBufferSize);
    if (slot.len && slot.bits == bits) {
      // The whole slot is copied; the cursor moves by the text's length.
      std::memcpy(p, slot.text, sizeof slot.text);
      advance(p + slot.len);
      return;
    }
    advance(float_text(p, v, slot));
  }
  void u(std::uint64_t v) {
    char* p = cell(20);
    advance(decimal(p, v));
  }
  void b(bool v) {
    char* p = cell(5);
    if (v) {
      std::memcpy(p, "true", 4);
      advance(p + 4);
    } else {
      std::memcpy(p, "false", 5);
      advance(p + 5);
    }
  }
  void s(std::string_view v) {
    sep();
    quoted(v);
  }
  void value(const V& v) {
    if (v.is_null()) return null();
    sep();
    std::string text;
    json::Writer w(text, json::WriteStyle{.pretty = false, .floats = json::FloatForm::Found});
    w.value(v);
    w.flush();
    if (escaped_) {
      scratch_.clear();
      json::append_quoted(scratch_, text);
      put(std::string_view(scratch_).substr(1, scratch_.size() - 2));
    } else {
      put(text);
    }
  }
  std::size_t rows() const noexcept { return rows_; }

  // One row written through a cursor the row keeps (not the writer), in
  // room made at its start for the widest cells of every column: each cell
  // is followed by a comma, and the last comma becomes the row's closing
  // bracket. The bytes are those of begin_row(), the cell calls and
  // end_row().
  class Row {
   public:
    [[gnu::always_inline]] explicit Row(TableWriter& t)
        : t_(t),
          texts_(t.float_texts()),
          counted_(t.counted_mask_),
          escaped_(t.escaped_ != nullptr) {
      p_ = t.room(t.row_room_ + 2);
      if (t.rows_) *p_++ = ',';
      *p_++ = '[';
    }
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;
    [[gnu::always_inline]] ~Row() {
      p_[-1] = ']';
      t_.advance(p_);
      ++t_.rows_;
    }

    [[gnu::always_inline]] void null() {
      // The mask holds the first 64 columns; wider tables ask the writer.
      if (col_ < 64 ? ((counted_ >> col_) & 1) != 0
                    : col_ < t_.counted_.size() && t_.counted_[col_])
        t_.count_null(col_);
      std::memcpy(p_, "null,", 5);
      p_ += 5;
      ++col_;
    }
    [[gnu::always_inline]] void f(double v) {
      if (!std::isfinite(v)) return null();
      std::uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      FloatText& slot = texts_[slot_of(bits)];
      if (slot.len && slot.bits == bits) {
        std::memcpy(p_, slot.text, sizeof slot.text);
        p_ += slot.len;
      } else {
        p_ = t_.float_text(p_, v, slot);
      }
      *p_++ = ',';
      ++col_;
    }
    [[gnu::always_inline]] void u(std::uint64_t v) {
      p_ = decimal(p_, v);
      *p_++ = ',';
      ++col_;
    }
    [[gnu::always_inline]] void b(bool v) {
      if (v) {
        std::memcpy(p_, "true,", 5);
        p_ += 5;
      } else {
        std::memcpy(p_, "false,", 6);
        p_ += 6;
      }
      ++col_;
    }
    [[gnu::always_inline]] void s(std::string_view v) {
      p_ = t_.text_cell(p_, v);
      *p_++ = ',';
      ++col_;
    }
    // A short constant of printable ASCII without quotes or backslashes
    // (at most 16 bytes), written as s() writes it.
    template <std::size_t N>
    [[gnu::always_inline]] void word(const char (&v)[N]) {
      static_assert(N <= 17);
      constexpr std::size_t n = N - 1;
      if (escaped_) {
        std::memcpy(p_, "\\\"", 2);
        std::memcpy(p_ + 2, v, n);
        std::memcpy(p_ + 2 + n, "\\\",", 3);
        p_ += n + 5;
      } else {
        *p_ = '"';
        std::memcpy(p_ + 1, v, n);
        std::memcpy(p_ + 1 + n, "\",", 2);
        p_ += n + 3;
      }
      ++col_;
    }

   private:
    TableWriter& t_;
    FloatText* texts_;
    std::uint64_t counted_;
    bool escaped_;
    char* p_;
    unsigned col_ = 0;
  };

  // Closes the payload with the row index; one NOT_A_NUMBER note when
  // counted columns hold nulls.
  template <class Note>
  V finish(Note& note, const std::vector<std::uint64_t>* index) {
    token("],\"index\":[");
    const std::size_t count = index ? index->size() : rows_;
    char* p = room(21 * count + kRowNumberCopy);
    if (index) {
      for (std::size_t i = 0; i < count; ++i) {
        if (i) *p++ = ',';
        p = decimal(p, (*index)[i]);
      }
    } else {
      p = row_numbers(p, count);
    }
    advance(p);
    put("]}");

    std::string items;
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      if (!nulls_[k]) continue;
      if (!items.empty()) items += ", ";
      items += '`';
      items += columns_[k];
      items += "` (";
      items += std::to_string(nulls_[k]);
      items += ')';
    }
    if (!items.empty()) {
      std::string message = "`";
      message += table_;
      message += "`: non-finite value(s) written as null in column(s) ";
      message += items;
      message += "; pandapower reads them as NaN";
      note(WriterKind::NotANumber, std::move(message));
    }
    std::vector<json::Member> dtype;
    dtype.reserve(columns_.size());
    for (auto c : columns_) dtype.push_back(json::Member{std::string(c), V(column_dtype(c))});
    V::Object types;
    types.assign_unsorted(std::move(dtype));
    std::vector<json::Member> member;
    member.reserve(7);
    member.push_back({"_class", V("DataFrame")});
    member.push_back({"_module", V("pandas.core.frame")});
    seal();
    if (escaped_) {
      member.push_back({"_object", V(std::string(table_))});
      escaped_->emplace_back(table_, std::move(chunks_));
    } else {
      std::string text;
      for (const Bytes& c : chunks_) text += c.view();
      member.push_back({"_object", V(std::move(text))});
    }
    member.push_back({"dtype", V(std::move(types))});
    member.push_back({"is_multicolumn", V(false)});
    member.push_back({"is_multiindex", V(false)});
    member.push_back({"orient", V("split")});
    V::Object o;
    o.assign_unsorted(std::move(member));
    return V(std::move(o));
  }

 private:
  // The payload is written through a cursor: `len_` of the `cap_` bytes of
  // `buf_` are written.
  char* room(std::size_t n) {
    if (cap_ - len_ < n) grow(std::max(cap_ * 2, len_ + n));
    return buf_.get() + len_;
  }
  void grow(std::size_t cap) {
    std::unique_ptr<char[]> fresh(new char[cap]);
    if (len_) std::memcpy(fresh.get(), buf_.get(), len_);
    buf_ = std::move(fresh);
    cap_ = cap;
  }
  void advance(const char* end) { len_ = static_cast<std::size_t>(end - buf_.get()); }
  // Closes the block written so far as the payload's next chunk; what
  // follows goes into a fresh block.
  void seal() {
    if (len_) chunks_.push_back(Bytes{std::move(buf_), 0, len_});
    buf_.reset();
    cap_ = len_ = 0;
  }
  void put(std::string_view t) {
    std::memcpy(room(t.size()), t.data(), t.size());
    len_ += t.size();
  }
  // Room for a cell of at most `n` bytes after its separator; returns where
  // the cell starts.
  char* cell(std::size_t n) {
    char* p = room(n + 1);
    if (col_++) *p++ = ',';
    return p;
  }
  void sep() {
    if (col_++) put(",");
  }
  // Printable ASCII without quote or backslash: written as it stands at
  // both levels.
  static bool plain_text(std::string_view t) {
    for (char c : t)
      if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
    return true;
  }
  // A literal of the payload whose only escapable bytes are quotes.
  void token(std::string_view t) {
    if (!escaped_) return put(t);
    char* p = room(2 * t.size());
    for (char c : t) {
      if (c == '"') *p++ = '\\';
      *p++ = c;
    }
    advance(p);
  }
  void quoted(std::string_view t) {
    if (escaped_ && plain_text(t)) {
      char* p = room(t.size() + 4);
      std::memcpy(p, "\\\"", 2);
      std::memcpy(p + 2, t.data(), t.size());
      std::memcpy(p + 2 + t.size(), "\\\"", 2);
      advance(p + t.size() + 4);
      return;
    }
    scratch_.clear();
    json::append_quoted(scratch_, t);
    if (!escaped_) return put(scratch_);
    inner_.clear();
    json::append_quoted(inner_, scratch_);
    put(std::string_view(inner_).substr(1, inner_.size() - 2));
  }

  static std::size_t slot_of(std::uint64_t bits) noexcept {
    return core::table::golden_slot(bits, kTextBits);
  }
  FloatText* float_texts() {
    if (texts_.empty()) texts_.resize(kTextSlots);
    return texts_.data();
  }
  void count_null(unsigned col) { ++nulls_[col]; }
  // Writes the text of a finite value at `p` (which has a cell's room,
  // kLayoutBufferSize bytes) and keeps it in its slot. The slot takes the
  // whole of its size from `p`, a copy of fixed length made inline; its
  // length says how much of it is the text.
  [[gnu::noinline]] char* float_text(char* p, double v, FloatText& slot) {
    static_assert(sizeof slot.text <= core::num::kLayoutBufferSize);
    const std::size_t len = core::num::write_layout(p, v, core::num::kFoundLayout);
    if (len <= sizeof slot.text) {
      std::memcpy(&slot.bits, &v, sizeof slot.bits);
      slot.len = static_cast<std::uint8_t>(len);
      std::memcpy(slot.text, p, sizeof slot.text);
    }
    return p + len;
  }
  // The row numbers 0 to count - 1 at `p`, separated by commas (room for
  // 21 bytes each and kRowNumberCopy beyond the last); returns their end.
  // From 100 on, the numbers come in runs of a hundred that share their
  // leading digits: the text of those is made once per run and copied as a
  // fixed kRowNumberCopy bytes (the bytes past it are overwritten next),
  // followed by the last two digits.
  static char* row_numbers(char* p, std::size_t count) {
    for (std::size_t i = 0; i < count && i < 100; ++i) {
      if (i) *p++ = ',';
      p = decimal(p, i);
    }
    char lead[kRowNumberCopy];
    for (std::size_t i = 100; i < count;) {
      const std::size_t run = i / 100;
      std::memset(lead, 0, sizeof lead);
      const auto n = static_cast<std::size_t>(decimal(lead, run) - lead);
      const std::size_t stop = std::min(count, i + 100);
      for (; i < stop; ++i) {
        *p++ = ',';
        std::memcpy(p, lead, kRowNumberCopy);
        p += n;
        std::memcpy(p, kDigitPairs + 2 * (i - run * 100), 2);
        p += 2;
      }
    }
    return p;
  }
  // Writes a string cell at `p`, keeping room for the rest of the row.
  [[gnu::noinline]] char* text_cell(char* p, std::string_view v) {
    advance(p);
    if (escaped_ && plain_text(v)) {
      p = room(v.size() + 4 + row_room_);
      std::memcpy(p, "\\\"", 2);
      std::memcpy(p + 2, v.data(), v.size());
      std::memcpy(p + 2 + v.size(), "\\\"", 2);
      return p + v.size() + 4;
    }
    quoted(v);
    return room(row_room_);
  }

  std::vector<FloatText> texts_;
  std::string_view table_;
  std::vector<std::string_view> columns_;
  std::vector<bool> counted_;
  std::vector<std::size_t> nulls_;
  Payloads* escaped_;
  std::unique_ptr<char[]> buf_;
  Chunks chunks_;
  std::string scratch_, inner_;
  std::size_t cap_ = 0, len_ = 0, col_ = 0, rows_ = 0;
  std::uint64_t counted_mask_ = 0;
  std::size_t row_room_ = 0;
};

// The document with each table's escaped payload in place of the table name
// its DataFrame member holds, as the document's pieces between the members
// and the payloads' blocks, in order; the parts own both. The member is
// found by its layout in the pretty-printed document (a line break cannot
// occur inside a written string, so the pattern matches members only).
core::output::TextParts splice_payloads(std::string text, Payloads payloads) {
  static constexpr std::string_view kMember = "\n      \"_object\": \"";
  struct Owned {
    std::string text;
    Payloads payloads;
  };
  auto owned = std::make_shared<Owned>(Owned{std::move(text), std::move(payloads)});
  const std::string_view doc = owned->text;
  core::output::TextParts out;
  std::size_t blocks = 2;
  for (const auto& p : owned->payloads) blocks += p.second.size() + 1;
  out.parts.reserve(blocks);
  auto add = [&](std::string_view piece) {
    if (!piece.empty()) out.parts.push_back(piece);
  };
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = doc.find(kMember, from);
    if (at == std::string_view::npos) break;
    const std::size_t begin = at + kMember.size();
    const std::size_t end = doc.find('"', begin);
    if (end == std::string_view::npos) break;
    const std::string_view name = doc.substr(begin, end - begin);
    auto it = std::find_if(owned->payloads.begin(), owned->payloads.end(),
                           [&](const auto& p) { return p.first == name; });
    add(doc.substr(from, begin - from));
    if (it != owned->payloads.end())
      for (const Bytes& c : it->second) add(c.view());
    else
      add(name);
    from = end;
  }
  add(doc.substr(from));
  out.owner = std::move(owned);
  return out;
}

}  // namespace

namespace {

template <class Note>
V table_of_values(std::string_view table, const std::vector<std::string_view>& columns,
                  const std::vector<std::uint64_t>& index, const std::vector<std::vector<V>>& rows,
                  Note& note, Payloads* escaped) {
  TableWriter t(table, columns, rows.size(), escaped);
  for (const auto& r : rows) {
    t.begin_row();
    for (const auto& c : r) t.value(c);
    t.end_row();
  }
  return t.finish(note, &index);
}

}  // namespace

V write_table(std::string_view table, const std::vector<std::string_view>& columns,
              std::vector<std::uint64_t> index, std::vector<std::vector<V>> rows,
              collect::FindingCollector& findings) {
  auto note = [&](WriterKind kind, std::string message) {
    collect::push_finding(findings, codes::EMIT_PANDAPOWER_FAMILY[kind], std::move(message));
  };
  return table_of_values(table, columns, index, rows, note, nullptr);
}

namespace {

// Three-winding transformers as pandapower's trafo3w rows. pandapower
// solves a row as a star bus at the hv bus's base voltage and three
// two-winding transformers, hv bus -> star, star -> mv bus, star -> lv bus,
// with the pair short-circuit voltages (each on the smaller rating of its
// pair) taken to the star. The network's star model (each winding's ratio
// and shift at its own bus, the pair impedances on the system base, the
// magnetising admittance at the star) maps onto it exactly: the mv and lv
// rated voltages are their winding's ratio times its bus's base voltage,
// the hv winding's ratio is its tap changer (pandapower's star takes the hv
// bus's base voltage, and the hv winding's ratio would otherwise be 1, which
// the DC power flow would see), and the shifts are taken relative to the hv
// winding's (the star's angle is free), with the sign of pandapower's
// star -> winding direction.
template <class KvOf, class BusIndex>
V three_winding_rows(const net::NetworkBody& nb, const KvOf& kv_of, const BusIndex& bus_index,
                     NotePlace& f, LossReport& losses, Payloads* payloads) {
  const double base = nb.base_mva;
  TableWriter t("trafo3w",
                {"name", "std_type", "hv_bus", "mv_bus", "lv_bus", "sn_hv_mva", "sn_mv_mva",
                 "sn_lv_mva", "vn_hv_kv", "vn_mv_kv", "vn_lv_kv", "vk_hv_percent",
                 "vk_mv_percent", "vk_lv_percent", "vkr_hv_percent", "vkr_mv_percent",
                 "vkr_lv_percent", "pfe_kw", "i0_percent", "shift_mv_degree", "shift_lv_degree",
                 "tap_side", "tap_neutral", "tap_min", "tap_max", "tap_step_percent",
                 "tap_step_degree", "tap_pos", "tap_at_star_point", "tap_changer_type",
                 "tap_dependency_table", "in_service"},
                nb.transformers_3w->size(), payloads);
  constexpr const char* kElement = "3-winding transformer";
  std::size_t magnetised = 0;
  for (const auto& x : *nb.transformers_3w) {
    const std::string id = transformer_3w_sample(x);
    double sn[3], vn[3];
    bool controlled = false, ratings = false, nominal = false;
    for (int k = 0; k < 3; ++k) {
      const auto& w = x.windings[k];
      sn[k] = w.rate_a > 0.0 ? w.rate_a : base;
      vn[k] = (k == 0 || w.tap == 0.0 ? 1.0 : w.tap) * kv_of(w.bus);
      controlled = controlled || w.control.has_value();
      auto extra = [&](double r) { return std::fabs(r) > kEps && std::fabs(r - w.rate_a) > kEps; };
      ratings = ratings || extra(w.rate_b) || extra(w.rate_c);
      const double rated = (w.tap == 0.0 ? 1.0 : w.tap) * kv_of(w.bus);
      nominal = nominal || (w.nominal_kv > 0.0 && !agrees(w.nominal_kv, rated));
    }
    // Pairs hv-mv, mv-lv and hv-lv: the network's z12, z23 and z31.
    const double pair_sn[3] = {std::min(sn[0], sn[1]), std::min(sn[1], sn[2]),
                               std::min(sn[0], sn[2])};
    double vk[3], vkr[3];
    bool capacitive = false;
    for (int k = 0; k < 3; ++k) {
      const auto& z = x.z[k];
      vk[k] = 100.0 * std::hypot(z.r, z.x) * pair_sn[k] / base;
      vkr[k] = 100.0 * z.r * pair_sn[k] / base;
      capacitive = capacitive || z.x < 0.0;
    }
    if (capacitive)
      losses.add(WriterKind::ValueSubstituted, kElement, "z",
                 "written with a positive pair reactance: pandapower's trafo3w takes a pair's "
                 "short-circuit voltage as a magnitude",
                 id);
    if (x.mag_b > 0.0)
      losses.add(WriterKind::ValueSubstituted, kElement, "mag_b",
                 "written inductive: pandapower's no-load current (i0_percent) draws reactive "
                 "power only",
                 id);
    if (!(x.mag_g == 0.0) || !(x.mag_b == 0.0)) ++magnetised;
    if (controlled)
      losses.add(WriterKind::FieldDropped, kElement, "windings",
                 "control dropped: a trafo3w row states fixed winding ratios (vn_*_kv) and no "
                 "regulating control",
                 id);
    if (ratings)
      losses.add(WriterKind::FieldDropped, kElement, "windings",
                 "rate_b and rate_c dropped: pandapower carries one rating per winding",
                 id);
    if (nominal)
      losses.add(WriterKind::FieldDropped, kElement, "windings",
                 "nominal_kv dropped: a trafo3w row's rated voltages (vn_*_kv) carry the winding "
                 "ratio, its tap times its bus's base voltage",
                 id);
    if (!(x.star_vm == 1.0) || !(x.star_va == 0.0))
      losses.add(WriterKind::FieldDropped, kElement, "star_vm, star_va",
                 "dropped: pandapower starts the star point from the hv bus's voltage", id);
    TableWriter::Row r(t);
    if (x.name)
      r.s(*x.name);
    else
      r.null();
    r.null();
    for (int k = 0; k < 3; ++k) r.u(bus_index(x.windings[k].bus));
    for (double v : sn) r.f(v);
    for (double v : vn) r.f(v);
    for (double v : vk) r.f(v);
    for (double v : vkr) r.f(v);
    r.f(x.mag_g * base * 1000.0);
    r.f(100.0 * std::hypot(x.mag_g, x.mag_b) * base / sn[0]);
    r.f(x.windings[0].shift - x.windings[1].shift);
    r.f(x.windings[0].shift - x.windings[2].shift);
    const double t1 = x.windings[0].tap == 0.0 ? 1.0 : x.windings[0].tap;
    if (t1 == 1.0) {
      r.null();
      for (int k = 0; k < 6; ++k) r.null();
      r.b(false);
      r.null();
    } else {
      r.word("hv");
      r.f(0.0);
      r.null();
      r.null();
      r.f(std::fabs(t1 - 1.0) * 100.0);
      r.f(0.0);
      r.f(std::isnan(t1) ? NAN : t1 < 1.0 ? -1.0 : 1.0);
      r.b(false);
      r.word("Ratio");
    }
    r.b(false);
    r.b(x.in_service);
  }
  f(WriterKind::ValueCollapsed,
       n(nb.transformers_3w->size()) +
           " 3-winding transformer(s) written as trafo3w rows: pandapower solves each as a star "
           "bus and three 2-winding transformers, the form in which a pandapower JSON read gives "
           "them back");
  if (magnetised)
    f(WriterKind::ValueCollapsed,
         n(magnetised) +
             " 3-winding transformer magnetising admittance(s) written as pfe_kw and i0_percent: "
             "pandapower solves them at the star point with runpp(trafo3w_losses=\"star\"), and "
             "by default in the middle of the hv winding's impedance");
  return t.finish(f, nullptr);
}

}  // namespace

namespace {

// A column of pandapower's own that the network keeps among an element's
// extras (a pandapower file read stated it): the value, when the element
// states it as `number` (else a flag).
const V* extra_column(const net::Extras& extras, std::string_view column, bool number) {
  if (extras.empty()) return nullptr;
  auto it = extras.find(column);
  if (it == extras.end()) return nullptr;
  if (number ? !it->second.is_number() : !it->second.is_bool()) return nullptr;
  return &it->second;
}
// Whether any of `rows` states the column; the rows' extras are fetched a
// few rows ahead, as the scan waits on little else.
template <class Rows>
bool states_extra_column(const Rows& rows, std::string_view column, bool number) {
  constexpr std::size_t kAhead = 16;
  const std::size_t n = rows.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (k + kAhead < n) core::memory::prefetch_read(&rows[k + kAhead].extras);
    if (!rows[k].extras.empty() && extra_column(rows[k].extras, column, number)) return true;
  }
  return false;
}

// What pandapower makes of a generator: its bus's external grid (the
// slack), a `gen` row or a static generator (`sgen`).
enum class Role : std::uint8_t { Gen, ExtGrid, Sgen };
constexpr std::string_view kRoleNames[] = {"gen", "ext_grid", "sgen"};

// A pandapower bus has no type of its own: a reader takes a bus with an
// ext_grid row or a slack gen row as the reference, one with another gen
// row as PV, and every other in-service bus as PQ. Names each bus whose
// kind reads back otherwise.
void report_read_back_kinds(const std::vector<net::Bus>& buses,
                            const std::vector<net::BusType>& kinds,
                            const std::vector<net::Generator>& gens,
                            const std::vector<Role>& role, const std::vector<std::size_t>& gen_at,
                            const std::vector<std::size_t>& ext_buses, LossReport& losses) {
  constexpr std::size_t kNoBus = static_cast<std::size_t>(-1);
  std::vector<net::BusType> back(buses.size());
  for (std::size_t k = 0; k < buses.size(); ++k)
    back[k] = kinds[k] == net::BusType::isolated ? net::BusType::isolated : net::BusType::pq;
  auto set = [&](std::size_t k, net::BusType kind) {
    if (k != kNoBus && back[k] != net::BusType::isolated) back[k] = kind;
  };
  for (std::size_t k = 0; k < gens.size(); ++k) {
    if (role[k] != Role::Gen) continue;
    // A gen row is a slack when its bus is a reference bus without an
    // external grid (the ext_grid rows below make those buses REF anyway).
    const std::size_t at = gen_at[k];
    set(at, at != kNoBus && kinds[at] == net::BusType::ref ? net::BusType::ref
                                                                 : net::BusType::pv);
  }
  for (std::size_t k : ext_buses) set(k, net::BusType::ref);
  KindPairSlots slots(
      "a pandapower bus has no type of its own, it is the reference through an ext_grid row or "
      "a slack gen row, PV through a gen row of a voltage-regulating generator, else PQ");
  for (std::size_t k = 0; k < buses.size(); ++k)
    if (back[k] != kinds[k])
      slots.count(losses, kinds[k], back[k],
                  [&] { return core::num::u64_text(buses[k].id); });
}

// Limits written as null read back as the reader's defaults: a gen or sgen
// row's power limits as p_mw and 0, every reactive limit and an ext_grid
// row's power limits as unbounded. Names each that reads back otherwise.
void report_null_limits(const net::Generator& g, bool ext_grid, LossReport& losses) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  auto check = [&](std::string_view field, double v, double back, const char* what) {
    if (!std::isfinite(v) && !(v == back))
      losses.add(WriterKind::NotANumber, "generator", field, what, generator_sample(g));
  };
  if (ext_grid) {
    check("pmax", g.pmax, kInf, "not finite, written as null, which reads back as unbounded");
    check("pmin", g.pmin, -kInf, "not finite, written as null, which reads back as unbounded");
  } else {
    check("pmax", g.pmax, NAN,
          "not finite, written as null in max_p_mw, which reads back as the dispatch p_mw");
    check("pmin", g.pmin, NAN, "not finite, written as null in min_p_mw, which reads back as 0");
  }
  check("qmax", g.qmax, kInf, "not finite, written as null, which reads back as unbounded");
  check("qmin", g.qmin, -kInf, "not finite, written as null, which reads back as unbounded");
}


// What the notes, the bus lookups and the generator tables need of the
// buses, in one pass, kept apart from the bus records so that the later
// passes read a few bytes a bus instead of a record's cache line. With
// `areas`, the positions of the buses outside area 1 are kept too.
struct BusScan {
  bool emergency_band = false, zero_id = false;
  std::size_t no_kv = 0;
  std::vector<net::BusNumber> ids;    // each bus's number
  std::vector<double> kv;             // base voltage, else 1 (taken by BusLookup)
  std::vector<net::BusType> kind;     // each bus's kind
  std::vector<std::size_t> refs;      // the reference buses
  std::vector<std::size_t> off_area;  // the buses outside area 1, with `areas`
  BusScan(const std::vector<net::Bus>& buses, bool areas) {
    ids.resize(buses.size());
    kv.resize(buses.size());
    kind.resize(buses.size());
    for (std::size_t k = 0; k < buses.size(); ++k) {
      const net::Bus& b = buses[k];
      emergency_band = emergency_band || b.evhi || b.evlo;
      zero_id = zero_id || b.id == 0;
      if (b.base_kv <= 0.0) ++no_kv;
      ids[k] = b.id;
      kv[k] = b.base_kv > 0.0 ? b.base_kv : 1.0;
      kind[k] = b.kind;
      if (b.kind == net::BusType::ref) refs.push_back(k);
      if (areas && b.area != 1) off_area.push_back(k);
    }
  }
};

// The bus lookups of every table: the index a pandapower row names a bus
// by (id - 1, unless a bus holds id 0, when the id itself keeps every
// index distinct), the position of the last bus of each id and a bus's kV
// (its base voltage, else 1, also for an id no bus has), kept by position.
class BusLookup {
 public:
  static constexpr std::size_t kNoBus = net::kUnlisted;

  explicit BusLookup(BusScan& scan)
      : zero_id_(scan.zero_id),
        pos_(scan.ids, net::BusPositions::Repeats::last),
        kv_(std::move(scan.kv)) {}
  std::uint64_t index(net::BusNumber id) const {
    if (zero_id_) return id;
    return id == 0 ? 0 : id - 1;
  }
  // Fetches what at(id) reads first, a few lookups ahead of it.
  [[gnu::always_inline]] void prefetch(net::BusNumber id) const { pos_.prefetch(id); }
  std::size_t at(net::BusNumber id) const {
    const std::size_t* k = pos_.find(id);
    return k ? *k : kNoBus;
  }
  double kv(net::BusNumber id) const {
    const std::size_t k = at(id);
    return k == kNoBus ? 1.0 : kv_[k];
  }

 private:
  bool zero_id_;
  net::BusPositions pos_;
  std::vector<double> kv_;
};

// How many rows ahead the bus lookups of a table's rows are fetched.
constexpr std::size_t kLookAhead = 8;

// A transformer's line charging, written as bus shunts at its ends.
struct ChargingShunt {
  net::BusNumber bus;
  double g, b;
  bool in_service;
};

// The counts the branch pass takes for the notes that follow it.
struct BranchCounts {
  std::size_t capacitive = 0, unrated = 0;
  std::size_t angles = 0, rates = 0, currents = 0, solved = 0;
  // Lines rated at pandapower's 99999 kA or more, which read back unrated.
  std::size_t unlimited = 0;
  std::string first_unlimited;
  bool rating_sets = false;

  // Adds the counts of the branches that follow these.
  void add(const BranchCounts& c) {
    capacitive += c.capacitive;
    unrated += c.unrated;
    angles += c.angles;
    rates += c.rates;
    currents += c.currents;
    solved += c.solved;
    if (!unlimited) first_unlimited = c.first_unlimited;
    unlimited += c.unlimited;
    rating_sets = rating_sets || c.rating_sets;
  }
};

// The rows a run of branches makes, with what they count and queue: the
// whole table's writers, or (rows made on another thread) writers of rows
// only, appended to those in branch order.
struct BranchRows {
  TableWriter &line, &trafo, &impedance;
  BranchCounts counts;
  std::vector<ChargingShunt> queued;
  // Transformers without a ratio, for the tap note, in branch order.
  std::vector<std::size_t> untapped;
  // Branches with a regulating control, for the closing notes, in order.
  std::vector<std::size_t> controlled;
};

// Branch tables of at least this many branches are made in parts of about
// kBranchPart branches on the idle processors.
constexpr std::size_t kParallelBranches = 16384;
constexpr std::size_t kBranchPart = 8192;
// Parts set by set_branch_parts (0: chosen as above).
std::atomic<std::size_t> branch_parts_set{0};

// The parts `m` rows are made in.
std::size_t parts_for(std::size_t m) {
  const std::size_t set = branch_parts_set.load(std::memory_order_relaxed);
  return set ? std::min(set, std::max<std::size_t>(m, 1))
         : m < kParallelBranches
             ? 1
             : std::min({(m + kBranchPart - 1) / kBranchPart, core::parallel::worker_threads(),
                         core::parallel::idle_processors()});
}

// Rows 0 to n - 1 of `t`, made by rows(begin, end, writer) in order: for a
// large n in parts on the idle processors, the first part's into `t`, the
// others' into writers of rows only, appended in order. `rows` may run on
// several threads at once and writes nothing but its writer.
template <class Rows>
void rows_in_parts(TableWriter& t, std::size_t n, bool may_split, Rows rows) {
  const std::size_t parts = may_split ? parts_for(n) : 1;
  if (parts <= 1) {
    rows(std::size_t{0}, n, t);
    return;
  }
  const std::size_t per_part = (n + parts - 1) / parts;
  std::vector<std::unique_ptr<TableWriter>> apart;
  for (std::size_t p = 1; p < parts; ++p)
    apart.push_back(std::make_unique<TableWriter>(t, per_part));
  core::parallel::for_each_on_threads(parts, parts, [&](std::size_t p) {
    rows(std::min(n, p * per_part), std::min(n, (p + 1) * per_part), p ? *apart[p - 1] : t);
  });
  for (auto& part : apart) t.append(*part);
}

// pandapower's max_i_ka of an unlimited line: a rating at or above it reads
// back as none.
constexpr double kUnlimitedKa = 99999.0;

// A branch's terminal charging (net::end_charging).
using EndCharging = net::BranchCharging;

// A transformer as pandapower's own T model: the leakage impedance split
// evenly about a magnetising admittance (per unit of the network).
struct Tee {
  std::complex<double> leakage, magnetising;
};

// The T whose equivalent pi is the branch's, when pandapower's trafo can
// state it: ends that charge alike (the reader's pi of a trafo's pfe_kw and
// i0_percent, with the magnetising branch at the middle of the leakage), and
// a magnetising admittance that is lossy or lossless and inductive, as
// pfe_kw and i0_percent carry it (a susceptance within rounding of zero, as
// a trafo whose no-load current is all loss has, counts as none; so does a
// resistance or conductance within rounding below zero, as the pi of a
// lossless magnetising branch gives back). The star of the pi's delta: each
// half of the leakage is z / (2 + z y), the magnetising admittance
// y (2 + z y).
std::optional<Tee> as_tee(const net::Branch& br, const EndCharging& c) {
  const std::complex<double> y_fr(c.g_fr, c.b_fr), y_to(c.g_to, c.b_to);
  if (y_fr == 0.0 || std::abs(y_fr - y_to) > 1e-12 * std::abs(y_fr)) return std::nullopt;
  const std::complex<double> z(br.r, br.x);
  const std::complex<double> d = 2.0 + z * y_fr;
  if (d == 0.0) return std::nullopt;
  Tee t{2.0 * z / d, y_fr * d};
  const double rounding = 1e-9 * std::abs(t.magnetising);
  const double leakage_rounding = 1e-9 * std::abs(t.leakage);
  if (!std::isfinite(t.leakage.real()) || !std::isfinite(t.leakage.imag()) ||
      !std::isfinite(rounding) || t.leakage.real() < -leakage_rounding ||
      t.magnetising.real() < -rounding || t.magnetising.imag() > rounding)
    return std::nullopt;
  if (t.leakage.real() < 0.0) t.leakage.real(0.0);
  if (t.magnetising.real() < 0.0) t.magnetising.real(0.0);
  return t;
}

// A load row's cells as its voltage model gives them (see load_cells).
struct LoadCells {
  double p_mw, q_mvar, scaling = 1.0;
  double zp = 0, ip = 0, zq = 0, iq = 0;
};

// One pandapower document built table by table, in the order the tables
// and their notes are made; each step is one of pandapower's tables.
class DocumentWriter {
 public:
  DocumentWriter(const net::BalancedNetwork& network, LossReport& losses)
      : losses_(losses),
        network_(network),
        nb_(network.body()),
        buses_(*nb_.buses),
        branches_(*nb_.branches),
        gens_(*nb_.generators),
        base_(nb_.base_mva),
        scan_(buses_, nb_.areas->empty()),
        bus_(scan_),
        f_(losses) {}

  PandapowerText write() {
    network_notes();
    branch_tables();
    bus_tables();
    load_table();
    shunt_table();
    assign_roles();
    gen_table();
    sgen_table();
    ext_grid_table();
    switch_table();
    dcline_table();
    cost_tables();
    closing_notes();
    return document();
  }

 private:
  // What the tables cannot carry, counted as they are written, after the
  // other notes.
  LossReport& losses_;

  void note_as(WriterKind kind, std::string m) { f_(kind, std::move(m)); }
  void network_notes();
  void branch_tables();
  void branch_notes(const BranchCounts& c);
  void branch_rows(std::size_t begin, std::size_t end, BranchRows& out) const;
  void impedance_row(TableWriter& t, const net::Branch& br, const EndCharging& c) const;
  void line_row(TableWriter& t, const net::Branch& br, const EndCharging& c, double kf,
                BranchCounts& counts) const;
  void trafo_row(const net::Branch& br, std::size_t k, const EndCharging& c, double kf,
                 double kt, BranchRows& out) const;
  void loading_cell(TableWriter::Row& t, const net::Branch& br) const;
  void bus_tables();
  void bus_rows(std::size_t begin, std::size_t end, TableWriter& t, TableWriter* res,
                std::uint64_t* idx) const;
  LoadCells load_cells(const net::Load& l);
  bool zip_split(const std::string& at, double total, double zpart, double ipart, double& zo,
                 double& io, const char* word, const char* sym, LoadCells& cells);
  void load_table();
  void shunt_table();
  void assign_roles();
  void result_powers(const char* table, Role r, std::uint64_t rows);
  double own_bus_setpoint(const net::Generator& g) const;
  void gen_table();
  void sgen_table();
  void ext_grid_row(TableWriter& t, const net::Bus& b, double vm, std::array<double, 4> limits);
  void ext_grid_table();
  void switch_table();
  void dcline_table();
  void cost_tables();
  void closing_notes();
  PandapowerText document();

  const net::BalancedNetwork& network_;
  const net::NetworkBody& nb_;
  const std::vector<net::Bus>& buses_;
  const std::vector<net::Branch>& branches_;
  const std::vector<net::Generator>& gens_;
  const double base_;
  BusScan scan_;  // its kv moved into bus_
  const BusLookup bus_;
  NotePlace f_;  // the notes, before the losses
  Payloads payloads_;
  V::Object map_;
  LossCounter tap_loss_{WriterKind::ValueSubstituted, "transformer", "tap",
                        "0 written as a ratio of 1: a branch between buses of different base "
                        "voltages, or with a phase shift, is a pandapower trafo"};
  bool loading_ = false;
  std::vector<ChargingShunt> queued_;
  std::vector<std::size_t> controlled_;  // the branches with a regulating control
  // What pandapower makes of each generator, and its row in that table.
  std::vector<Role> role_;
  std::vector<std::uint64_t> slot_;
  std::vector<std::size_t> gen_at_;  // each generator's bus position (BusLookup::at)
  // Whether generator k stands at a reference bus, from the bus scan.
  bool at_reference(std::size_t k) const {
    return gen_at_[k] != BusLookup::kNoBus && scan_.kind[gen_at_[k]] == net::BusType::ref;
  }
  std::uint64_t n_gen_ = 0, n_ext_ = 0, n_sgen_ = 0;
  core::table::FlatSet<net::BusNumber> slack_buses_, gen_buses_;
  std::vector<std::size_t> ext_buses_;        // the buses given an ext_grid row
  std::vector<net::BusNumber> added_slacks_;  // those of no generator's
};

// The notes of what no table carries: the emergency voltage band, storage
// and the MATPOWER capability columns.
void DocumentWriter::network_notes() {
  if (scan_.emergency_band)
    note_as(WriterKind::FieldDropped,
            "bus emergency voltage band(s) (EVHI/EVLO) dropped: this writer carries one voltage band");
  if (!nb_.storage->empty())
    note_as(WriterKind::RecordDropped,
            n(nb_.storage->size()) +
                " storage unit(s) dropped: the pandapower JSON writer does not model storage");
  std::size_t caps = 0;
  for (const auto& g : gens_) {
    const auto& c = g.caps;
    if (c.pc1 || c.pc2 || c.qc1min || c.qc1max || c.qc2min || c.qc2max || c.ramp_agc ||
        c.ramp_10 || c.ramp_30 || c.ramp_q || c.apf)
      ++caps;
  }
  if (caps)
    note_as(WriterKind::FieldDropped,
            "generator capability/ramp columns dropped for " + n(caps) +
                " generator(s): pandapower gen tables have no MATPOWER capability columns");
}

// The loading limit of pandapower's OPF, which a pandapower file's lines
// and trafos state and the network keeps among their extras.
void DocumentWriter::loading_cell(TableWriter::Row& t, const net::Branch& br) const {
  if (!loading_) return;
  if (const V* v = extra_column(br.extras, "max_loading_percent", true))
    t.f(v->number_f64());
  else
    t.null();
}

// A line whose two ends charge differently is pandapower's impedance
// element, in per unit of its rating (else of the base).
void DocumentWriter::impedance_row(TableWriter& rows, const net::Branch& br,
                                   const EndCharging& c) const {
  const double sn = br.rate_a > 0.0 ? br.rate_a : base_;
  const double k = base_ > 0.0 ? sn / base_ : 1.0;
  TableWriter::Row t(rows);
  t.null();
  t.u(bus_.index(br.from));
  t.u(bus_.index(br.to));
  t.f(br.r * k);
  t.f(br.x * k);
  t.f(br.r * k);
  t.f(br.x * k);
  t.f(c.g_fr / k);
  t.f(c.b_fr / k);
  t.f(c.g_to / k);
  t.f(c.b_to / k);
  t.f(sn);
  t.b(br.in_service);
}

// A line: ohms per km over one km on the from bus's base impedance, the
// charging as a capacitance at the network's frequency, the rating as a
// current at the from bus's voltage.
void DocumentWriter::line_row(TableWriter& rows, const net::Branch& br, const EndCharging& c,
                              double kf, BranchCounts& counts) const {
  const double zb = (kf > 0.0 && base_ > 0.0) ? kf * kf / base_ : 1.0;
  TableWriter::Row t(rows);
  t.null();
  t.null();
  t.u(bus_.index(br.from));
  t.u(bus_.index(br.to));
  t.f(1.0);
  t.f(br.r * zb);
  t.f(br.x * zb);
  t.f((c.b_fr + c.b_to) / zb / (2 * std::numbers::pi * nb_.base_frequency) * 1e9);
  t.f((c.g_fr + c.g_to) / zb * 1e6);
  const double max_i = br.rate_a == 0.0 ? 0.0 : br.rate_a / (kf * std::sqrt(3.0));
  if (max_i >= kUnlimitedKa && counts.unlimited++ == 0)
    counts.first_unlimited =
        br.uid ? *br.uid : std::to_string(br.from) + "-" + std::to_string(br.to);
  t.f(max_i);
  t.f(1.0);
  t.u(1);
  t.null();
  t.b(br.in_service);
  t.null();
  loading_cell(t, br);
}

// A transformer: the from side as the hv side, the impedance as percent
// short-circuit voltages on its rating (else the base), the ratio as one
// tap step on the hv side; its line charging is queued as bus shunts. `k`
// is the branch's position, listed when it states no ratio.
void DocumentWriter::trafo_row(const net::Branch& br, std::size_t k, const EndCharging& c,
                               double kf, double kt, BranchRows& out) const {
  BranchCounts& counts = out.counts;
  const double ratio = br.tap == 0.0 ? 1.0 : br.tap;
  if (br.tap == 0.0) out.untapped.push_back(k);
  const double s = br.rate_a > 0.0 ? br.rate_a : base_;
  if (!(br.rate_a > 0.0)) ++counts.unrated;
  // A magnetising branch pandapower's trafo carries is written in its
  // columns (pandapower's DC flow leaves it out, as it does a trafo's);
  // other terminal charging rides as bus shunts.
  const std::optional<Tee> tee = as_tee(br, c);
  const double r = tee ? tee->leakage.real() : br.r, x = tee ? tee->leakage.imag() : br.x;
  double z = std::sqrt(r * r + x * x);
  if (x < 0.0) {
    z = -z;
    ++counts.capacitive;
  }
  const double dr = ratio - 1.0;
  {
    TableWriter::Row t(out.trafo);
    t.null();
    t.null();
    t.u(bus_.index(br.from));
    t.u(bus_.index(br.to));
    t.f(s);
    t.f(kf);
    t.f(kt);
    t.f(z * s * 100.0 / base_);
    t.f(s * r * 100.0 / base_);
    t.f(tee ? tee->magnetising.real() * base_ * 1000.0 : 0.0);
    t.f(tee ? 100.0 * std::abs(tee->magnetising) * base_ / s : 0.0);
    t.f(br.shift);
    t.word("hv");
    t.u(0);
    t.f(std::fabs(ratio - 1.0) * 100.0);
    t.f(0.0);
    t.f(std::isnan(dr) ? NAN : std::signbit(dr) ? -1.0 : 1.0);
    t.word("Ratio");
    t.u(1);
    t.f(1.0);
    t.b(br.in_service);
    loading_cell(t, br);
  }
  if (tee) return;
  if (!(c.g_fr == 0.0) || !(c.b_fr == 0.0))
    out.queued.push_back(
        {br.from, c.g_fr / (ratio * ratio), c.b_fr / (ratio * ratio), br.in_service});
  if (!(c.g_to == 0.0) || !(c.b_to == 0.0))
    out.queued.push_back({br.to, c.g_to, c.b_to, br.in_service});
}

// The rows of branches begin to end, in order.
void DocumentWriter::branch_rows(std::size_t begin, std::size_t end, BranchRows& out) const {
  BranchCounts& counts = out.counts;
  for (std::size_t k = begin; k < end; ++k) {
    const net::Branch& br = branches_[k];
    if (k + kLookAhead < end) {
      bus_.prefetch(branches_[k + kLookAhead].from);
      bus_.prefetch(branches_[k + kLookAhead].to);
    }
    if (br.angmin > -360.0 || br.angmax < 360.0) ++counts.angles;
    // A second or third rating reads back as 0, even one equal to rate_a.
    if (std::fabs(br.rate_b) > kEps || std::fabs(br.rate_c) > kEps) ++counts.rates;
    if (br.current_ratings) ++counts.currents;
    if (br.solution) ++counts.solved;
    if (br.control) out.controlled.push_back(k);
    counts.rating_sets = counts.rating_sets || !br.rating_sets.empty();
    const double kf = bus_.kv(br.from), kt = bus_.kv(br.to);
    const bool is_line = br.tap == 0.0 && kf == kt && br.shift == 0.0;
    const EndCharging c = net::end_charging(br);
    if (is_line && br.charging &&
        (std::fabs(c.g_fr - c.g_to) > kEps || std::fabs(c.b_fr - c.b_to) > kEps))
      impedance_row(out.impedance, br, c);
    else if (is_line)
      line_row(out.line, br, c, kf, counts);
    else
      trafo_row(br, k, c, kf, kt, out);
  }
}

// Branches: a branch without tap or shift between buses of one voltage is
// a line (an impedance when its ends charge differently), every other one
// a trafo; three-winding transformers are trafo3w rows.
void DocumentWriter::branch_tables() {
  loading_ = states_extra_column(branches_, "max_loading_percent", true);
  auto with_loading = [&](std::vector<std::string_view> columns) {
    if (loading_) columns.push_back("max_loading_percent");
    return columns;
  };
  TableWriter line_rows(
      "line",
      with_loading({"name", "std_type", "from_bus", "to_bus", "length_km", "r_ohm_per_km",
                    "x_ohm_per_km", "c_nf_per_km", "g_us_per_km", "max_i_ka", "df", "parallel",
                    "type", "in_service", "geo"}),
      branches_.size(), &payloads_);
  TableWriter trafo_rows("trafo",
                         with_loading({"name",        "std_type",         "hv_bus",
                                       "lv_bus",      "sn_mva",           "vn_hv_kv",
                                       "vn_lv_kv",    "vk_percent",       "vkr_percent",
                                       "pfe_kw",      "i0_percent",       "shift_degree",
                                       "tap_side",    "tap_neutral",      "tap_step_percent",
                                       "tap_step_degree", "tap_pos",      "tap_changer_type",
                                       "parallel",    "df",               "in_service"}),
                         // Room made for a quarter of the branches; it grows beyond.
                         branches_.size() / 4, &payloads_);
  TableWriter impedance_rows("impedance",
                             {"name", "from_bus", "to_bus", "rft_pu", "xft_pu", "rtf_pu",
                              "xtf_pu", "gf_pu", "bf_pu", "gt_pu", "bt_pu", "sn_mva",
                              "in_service"},
                             0, &payloads_);
  // A large network's branches are split in parts whose rows are made on
  // the idle processors: the first part's into the tables' own writers, the
  // others' into writers of rows only, appended in branch order. What each
  // part counts and queues is taken in the same order, so the tables and
  // notes are those of one pass.
  const std::size_t m = branches_.size();
  const std::size_t parts = parts_for(m);
  const std::size_t per_part = (m + parts - 1) / parts;
  BranchRows whole{line_rows, trafo_rows, impedance_rows, {}, {}, {}, {}};
  if (parts <= 1) {
    branch_rows(0, m, whole);
  } else {
    struct Part {
      TableWriter line, trafo, impedance;
    };
    std::vector<std::unique_ptr<Part>> apart;
    std::vector<BranchRows> rows;
    rows.reserve(parts);
    rows.push_back(std::move(whole));
    for (std::size_t p = 1; p < parts; ++p) {
      apart.push_back(std::make_unique<Part>(Part{TableWriter(line_rows, per_part),
                                                  TableWriter(trafo_rows, per_part / 4),
                                                  TableWriter(impedance_rows, 0)}));
      rows.push_back(BranchRows{apart.back()->line, apart.back()->trafo,
                                apart.back()->impedance, {}, {}, {}, {}});
    }
    core::parallel::for_each_on_threads(parts, parts, [&](std::size_t p) {
      branch_rows(std::min(m, p * per_part), std::min(m, (p + 1) * per_part), rows[p]);
    });
    whole.counts = std::move(rows[0].counts);
    whole.queued = std::move(rows[0].queued);
    whole.untapped = std::move(rows[0].untapped);
    whole.controlled = std::move(rows[0].controlled);
    for (std::size_t p = 1; p < parts; ++p) {
      const BranchRows& r = rows[p];
      line_rows.append(r.line);
      trafo_rows.append(r.trafo);
      impedance_rows.append(r.impedance);
      whole.counts.add(r.counts);
      whole.queued.insert(whole.queued.end(), r.queued.begin(), r.queued.end());
      whole.untapped.insert(whole.untapped.end(), r.untapped.begin(), r.untapped.end());
      whole.controlled.insert(whole.controlled.end(), r.controlled.begin(),
                              r.controlled.end());
    }
  }
  for (std::size_t k : whole.untapped)
    tap_loss_.add(losses_, [&] { return branch_sample(branches_[k]); });
  queued_ = std::move(whole.queued);
  controlled_ = std::move(whole.controlled);
  const BranchCounts& counts = whole.counts;
  branch_notes(counts);
  map_.insert_or_assign("line", line_rows.finish(f_, nullptr));
  map_.insert_or_assign("trafo", trafo_rows.finish(f_, nullptr));
  if (impedance_rows.rows() > 0)
    map_.insert_or_assign("impedance", impedance_rows.finish(f_, nullptr));
  if (!nb_.transformers_3w->empty())
    map_.insert_or_assign(
        "trafo3w",
        three_winding_rows(
            nb_, [&](net::BusNumber id) { return bus_.kv(id); },
            [&](net::BusNumber id) { return bus_.index(id); }, f_, losses_, &payloads_));
  if (!queued_.empty()) {
    std::string text =
        n(queued_.size()) +
        " transformer terminal charging shunt(s) written into `shunt`: pandapower's trafo "
        "magnetizing model is inductive only, so MATPOWER transformer line charging b "
        "rides as bus shunts (Y_bus exact)";
    // pandapower's DC flow counts a shunt's p_mw as load, where a trafo's
    // no-load losses are left out.
    std::size_t lossy = 0;
    for (const auto& q : queued_) lossy += !(q.g == 0.0);
    if (lossy)
      text += "; the conductance of " + n(lossy) +
              " of them is a shunt p_mw that pandapower's DC power flow (rundcpp) counts as "
              "load, where it leaves a trafo's no-load losses out";
    note_as(WriterKind::ValueCollapsed, std::move(text));
  }
}

// The notes of what the line and trafo tables cannot carry, and of the
// buses' ids and voltages they are written with.
void DocumentWriter::branch_notes(const BranchCounts& c) {
  if (c.angles)
    note_as(WriterKind::FieldDropped,
            n(c.angles) +
                " branch angle limit(s) dropped: pandapower line/trafo tables do not carry "
                "MATPOWER angle limits");
  if (c.rates)
    note_as(WriterKind::FieldDropped,
            n(c.rates) +
                " branch rate_b/rate_c value set(s) dropped: pandapower carries one "
                "loading limit");
  if (c.currents)
    note_as(WriterKind::FieldDropped,
            n(c.currents) +
                " branch current rating record(s) dropped: pandapower line/trafo tables carry "
                "MVA loading limits, not current ratings");
  if (c.unlimited)
    note_as(WriterKind::ValueSubstituted,
            n(c.unlimited) +
                " line rating(s) of 99999 kA or more written as max_i_ka, which pandapower reads "
                "as an unlimited line: rate_a reads back as 0 (first: " + c.first_unlimited + ")");
  if (c.rating_sets)
    for (auto& m : note_rating_sets_dropped(branches_, kLabel))
      note_as(WriterKind::RatingSetDropped, std::move(m));
  if (auto m = note_area_records_dropped(network_, kLabel, false))
    note_as(WriterKind::AreasDropped, std::move(*m));
  if (c.solved)
    note_as(WriterKind::FieldDropped,
            n(c.solved) +
                " branch solution value set(s) dropped: pandapower branch result tables are not "
                "written");
  if (scan_.zero_id)
    note_as(WriterKind::ValueSubstituted,
            "a bus has id 0, which has no pandapower index of id - 1: every bus index was "
            "written as the bus id itself, so the buses read back with ids one higher");
  if (scan_.no_kv)
    note_as(WriterKind::ValueDefaulted,
            n(scan_.no_kv) +
                " bus(es) carry no base_kv; written with vn_kv = 1 so pandapower's ohm-based "
                "model stays defined (per-unit impedances are preserved exactly)");
  if (c.capacitive)
    note_as(WriterKind::ValueSubstituted,
            n(c.capacitive) +
                " series capacitive transformer branch(es) (x < 0) written with a negative "
                "vk_percent: kelvane reads the sign back exactly, but pandapower itself treats "
                "vk_percent as a magnitude and will read the reactance positive");
  if (c.unrated)
    note_as(WriterKind::ValueDefaulted,
            n(c.unrated) +
                " unrated transformer(s) written with sn_mva = the base MVA, which pandapower "
                "requires; they read back rated at the base MVA");
}

// Buses, with their coordinates as GeoJSON points, and their voltages as
// pandapower keeps a solved state (res_bus), when any is not flat: then
// for every bus. A large network's rows are made in parts, as its branch
// rows are.
void DocumentWriter::bus_tables() {
  const std::size_t nb = buses_.size();
  const std::size_t parts = parts_for(nb);
  const std::size_t per_part = (nb + parts - 1) / parts;
  TableWriter t("bus",
                {"name", "vn_kv", "type", "zone", "in_service", "geo", "min_vm_pu", "max_vm_pu"},
                parts > 1 ? per_part : nb, &payloads_);
  std::optional<TableWriter> res;
  if (std::any_of(buses_.begin(), buses_.end(),
                  [](const net::Bus& b) { return !(b.vm == 1.0) || !(b.va == 0.0); }))
    res.emplace("res_bus", std::vector<std::string_view>{"vm_pu", "va_degree"},
                parts > 1 ? per_part : nb, &payloads_);
  std::vector<std::uint64_t> idx(nb);
  if (parts <= 1) {
    bus_rows(0, nb, t, res ? &*res : nullptr, idx.data());
  } else {
    struct Part {
      TableWriter bus;
      std::optional<TableWriter> res;
    };
    std::vector<std::unique_ptr<Part>> apart;
    for (std::size_t p = 1; p < parts; ++p) {
      apart.push_back(std::make_unique<Part>(Part{TableWriter(t, per_part), std::nullopt}));
      if (res) apart.back()->res.emplace(*res, per_part);
    }
    core::parallel::for_each_on_threads(parts, parts, [&](std::size_t p) {
      const std::size_t begin = std::min(nb, p * per_part), end = std::min(nb, (p + 1) * per_part);
      if (p == 0)
        bus_rows(begin, end, t, res ? &*res : nullptr, idx.data());
      else
        bus_rows(begin, end, apart[p - 1]->bus,
                 apart[p - 1]->res ? &*apart[p - 1]->res : nullptr, idx.data());
    });
    for (auto& part : apart) {
      t.append(part->bus);
      if (res) res->append(*part->res);
    }
  }
  map_.insert_or_assign("bus", t.finish(f_, &idx));
  if (res) map_.insert_or_assign("res_bus", res->finish(f_, &idx));
}

// The rows of buses begin to end, in order, with their solved voltages
// into `res` when it is given, and their indices at idx[begin..end).
void DocumentWriter::bus_rows(std::size_t begin, std::size_t end, TableWriter& t,
                              TableWriter* res, std::uint64_t* idx) const {
  for (std::size_t k = begin; k < end; ++k) {
    const net::Bus& b = buses_[k];
    if (k + kLookAhead < end) bus_.prefetch(buses_[k + kLookAhead].id);
    {
      TableWriter::Row row(t);
      if (b.name)
        row.s(*b.name);
      else
        row.null();
      const double vn = bus_.kv(b.id);
      row.f(vn);
      row.word("b");
      row.u(b.zone);
      row.b(b.kind != net::BusType::isolated);
      if (b.location && std::isfinite(b.location->x) && std::isfinite(b.location->y))
        row.s("{\"type\": \"Point\", \"coordinates\": [" + fl(b.location->x) + ", " +
              fl(b.location->y) + "]}");
      else
        row.null();
      row.f(b.vmin);
      row.f(b.vmax);
    }
    idx[k] = bus_.index(b.id);
    if (res) {
      TableWriter::Row row(*res);
      row.f(b.vm);
      row.f(b.va);
    }
  }
}

// One share of a ZIP load as pandapower's percentages of its total; with
// no total, components that are not zero cannot be written and the load
// is written as constant power (every percentage 0).
bool DocumentWriter::zip_split(const std::string& at, double total, double zpart, double ipart,
                               double& zo, double& io, const char* word, const char* sym,
                               LoadCells& cells) {
  if (std::fabs(total) > kEps || std::isnan(total)) {
    zo = 100.0 * zpart / total;
    io = 100.0 * ipart / total;
    return true;
  }
  if (std::fabs(zpart) <= kEps && std::fabs(ipart) <= kEps) {
    zo = io = 0.0;
    return true;
  }
  note_as(WriterKind::ValueSubstituted,
          at + word + " ZIP components need a nonzero total " + sym +
              "; wrote typed p/q as constant power");
  cells.zp = cells.ip = cells.zq = cells.iq = 0.0;
  return false;
}

// A load's power, scaling and ZIP shares as its voltage model gives them:
// an exponential model and stale ZIP components are written as constant
// power, a ZIP scaling divides the stated power.
LoadCells DocumentWriter::load_cells(const net::Load& l) {
  const double p = l.p, q = l.q;
  LoadCells c{p, q};
  if (!l.voltage_model) return c;
  const std::string at = "pandapower load at bus " + std::to_string(l.bus) + ": ";
  if (std::holds_alternative<net::LoadExponential>(*l.voltage_model)) {
    note_as(WriterKind::ValueSubstituted,
            at + "exponential voltage model has no load table fields; wrote typed p/q as "
                 "constant power");
    return c;
  }
  const auto* z = std::get_if<net::LoadZip>(&*l.voltage_model);
  if (!z) return c;
  if (!agrees(z->p_constant_power + z->p_constant_current + z->p_constant_impedance, p) ||
      !agrees(z->q_constant_power + z->q_constant_current + z->q_constant_impedance, q)) {
    note_as(WriterKind::ValueSubstituted,
            at + "stale voltage model components did not match typed p/q; wrote typed p/q "
                 "as constant power");
    return c;
  }
  if (z->v_nom)
    note_as(WriterKind::FieldDropped,
            at + "nominal voltage " + fl(*z->v_nom) + " has no load table field; dropped");
  if (z->load_type)
    note_as(WriterKind::FieldDropped,
            at + "source load type " + std::to_string(*z->load_type) +
                " has no load table field; dropped");
  if (z->scaling) {
    const double s = *z->scaling;
    if (std::isfinite(s) && std::fabs(s) > kEps) {
      c.scaling = s;
      c.p_mw = p / s;
      c.q_mvar = q / s;
    } else if (std::isfinite(s) && std::fabs(p) <= kEps && std::fabs(q) <= kEps) {
      c.scaling = s;
    } else {
      note_as(WriterKind::ValueSubstituted,
              at + "non-finite or unusable scaling " + fl(s) + "; wrote scaling 1");
    }
  }
  if (zip_split(at, p, z->p_constant_impedance, z->p_constant_current, c.zp, c.ip, "active", "p",
                c))
    zip_split(at, q, z->q_constant_impedance, z->q_constant_current, c.zq, c.iq, "reactive", "q",
              c);
  return c;
}

// Loads. The ZIP shares travel in the four split columns only: a document
// of format 3.0.0 that also holds the combined const_z_percent and
// const_i_percent columns is refused by pandapower's own format upgrade,
// which derives the split columns from the combined ones.
void DocumentWriter::load_table() {
  // Whether pandapower's OPF may curtail a load, as a pandapower file
  // states it (and the network keeps among the load's extras).
  const bool controllable = states_extra_column(*nb_.loads, "controllable", false);
  std::vector<std::string_view> columns = {
      "name",      "bus",        "p_mw",       "q_mvar",
      "const_z_p_percent", "const_i_p_percent", "const_z_q_percent", "const_i_q_percent",
      "sn_mva",    "scaling",    "in_service", "type"};
  if (controllable) columns.push_back("controllable");
  const auto& loads = *nb_.loads;
  TableWriter t("load", std::move(columns), loads.size(), &payloads_);
  // A load's voltage model may bring notes, which come in load order: the
  // rows are made in parts only when no load has one.
  const bool plain = std::all_of(loads.begin(), loads.end(),
                                 [](const net::Load& l) { return !l.voltage_model; });
  rows_in_parts(t, loads.size(), plain, [&](std::size_t begin, std::size_t end, TableWriter& w) {
    for (std::size_t k = begin; k < end; ++k) {
      const net::Load& l = loads[k];
      const LoadCells c = plain ? LoadCells{l.p, l.q} : load_cells(l);
      TableWriter::Row row(w);
      row.null();
      row.u(bus_.index(l.bus));
      for (double v : {c.p_mw, c.q_mvar, c.zp, c.ip, c.zq, c.iq}) row.f(v);
      row.null();
      row.f(c.scaling);
      row.b(l.in_service);
      row.word("wye");
      if (controllable) {
        const V* v = extra_column(l.extras, "controllable", false);
        row.b(v && v->as_bool());
      }
    }
  });
  map_.insert_or_assign("load", t.finish(f_, nullptr));
}

// Shunts: the model's (pandapower states the consumed reactive power),
// then the transformer charging ones, in MW and Mvar of the base.
void DocumentWriter::shunt_table() {
  TableWriter t("shunt",
                {"bus", "name", "q_mvar", "p_mw", "vn_kv", "step", "max_step", "in_service"},
                nb_.shunts->size() + queued_.size(), &payloads_);
  auto row = [&](TableWriter& w, net::BusNumber bus, bool charging, double q, double p,
                 bool in_service) {
    w.begin_row();
    w.u(bus_.index(bus));
    if (charging)
      w.s("trafo charging");
    else
      w.null();
    w.f(q);
    w.f(p);
    w.f(bus_.kv(bus));
    w.u(1);
    w.u(1);
    w.b(in_service);
    w.end_row();
  };
  const auto& shunts = *nb_.shunts;
  const std::size_t ns = shunts.size();
  rows_in_parts(t, ns + queued_.size(), true,
                [&](std::size_t begin, std::size_t end, TableWriter& w) {
                  for (std::size_t k = begin; k < end; ++k) {
                    if (k < ns) {
                      const auto& s = shunts[k];
                      row(w, s.bus, false, -s.b, s.g, s.in_service);
                    } else {
                      const auto& s = queued_[k - ns];
                      row(w, s.bus, true, -s.b * base_, s.g * base_, s.in_service);
                    }
                  }
                });
  map_.insert_or_assign("shunt", t.finish(f_, nullptr));
}

// Generators, by what pandapower makes of them: the first in-service
// voltage-regulating generator of a reference bus is that bus's external
// grid (the slack, with the bus's angle); the other regulating ones at
// reference and PV buses are `gen` rows; a generator that does not
// regulate, or that stands at a PQ bus (a fixed injection, as MATPOWER
// solves it), is a static generator.
void DocumentWriter::assign_roles() {
  role_.assign(gens_.size(), Role::Gen);
  slot_.assign(gens_.size(), 0);
  gen_buses_.reserve(gens_.size());
  // The generators' buses are looked up first, a few generators ahead, and
  // their kinds read from the bus scan.
  const std::size_t n = gens_.size();
  std::vector<std::size_t>& bus_at = gen_at_;
  bus_at.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    if (k + kLookAhead < n) bus_.prefetch(gens_[k + kLookAhead].bus);
    bus_at[k] = bus_.at(gens_[k].bus);
  }
  for (std::size_t k = 0; k < n; ++k) {
    const auto& g = gens_[k];
    gen_buses_.insert(g.bus);
    const std::size_t at = bus_at[k];
    const auto kind = at == BusLookup::kNoBus ? net::BusType::pq : scan_.kind[at];
    if (!g.voltage_regulation_on || kind == net::BusType::pq)
      role_[k] = Role::Sgen;
    else if (kind == net::BusType::ref && g.in_service && slack_buses_.insert(g.bus))
      role_[k] = Role::ExtGrid;
  }
  for (std::size_t k = 0; k < gens_.size(); ++k)
    slot_[k] = role_[k] == Role::Gen       ? n_gen_++
               : role_[k] == Role::ExtGrid ? n_ext_++
                                           : n_sgen_++;
}

// The dispatch of the generators of one table, as its result table.
void DocumentWriter::result_powers(const char* table, Role r, std::uint64_t rows) {
  TableWriter res(table, {"p_mw", "q_mvar"}, rows, &payloads_);
  for (std::size_t k = 0; k < gens_.size(); ++k) {
    if (role_[k] != r) continue;
    res.begin_row();
    res.f(gens_[k].pg);
    res.f(gens_[k].qg);
    res.end_row();
  }
  map_.insert_or_assign(table, res.finish(f_, nullptr));
}

// The voltage setpoint written for a generator: pandapower holds vm_pu at
// the generator's own bus, so a unit regulating a remote bus is written at
// its own bus's solved voltage (when the bus states one), which makes
// pandapower solve the state the source holds.
double DocumentWriter::own_bus_setpoint(const net::Generator& g) const {
  if (!(g.voltage_regulation_on && g.regulated_bus && *g.regulated_bus != g.bus)) return g.vg;
  const double vm = buses_[bus_.at(g.bus)].vm;
  return vm > 0.0 ? vm : g.vg;
}

// The `gen` rows, each with one voltage setpoint per bus, as MATPOWER takes
// it (the first in-service regulating generator's) and pandapower requires
// it; a generator of a reference bus without an external grid is a slack.
void DocumentWriter::gen_table() {
  core::table::FlatMap<net::BusNumber, double> held(n_gen_ + n_ext_);
  LossCounter remote(WriterKind::ValueSubstituted, "generator", "vg",
                     "remote set point written as the solved voltage of the generator's own "
                     "bus: pandapower holds vm_pu at the generator's bus");
  for (std::size_t k = 0; k < gens_.size(); ++k) {
    if (role_[k] == Role::Sgen) continue;
    const net::Generator& g = gens_[k];
    const double setpoint = own_bus_setpoint(g);
    if (!(setpoint == g.vg)) remote.add(losses_, [&] { return generator_sample(g); });
    if (g.in_service) held.try_emplace(g.bus, setpoint);
  }
  // Counted over the rows, which a large network makes in parts.
  std::atomic<std::size_t> coerced_vm{0};
  std::atomic<bool> any_q{false};
  TableWriter t(
      "gen",
      {"name", "bus", "p_mw", "vm_pu", "sn_mva", "min_q_mvar", "max_q_mvar", "scaling", "slack",
       "controllable", "in_service", "slack_weight", "type", "min_p_mw", "max_p_mw"},
      n_gen_, &payloads_);
  rows_in_parts(t, gens_.size(), true, [&](std::size_t begin, std::size_t end, TableWriter& w) {
    std::size_t coerced = 0;
    bool q = false;
    for (std::size_t k = begin; k < end; ++k) {
      if (role_[k] != Role::Gen) continue;
      const auto& g = gens_[k];
      // A generator of a reference bus whose external grid is written is
      // not a second slack.
      const bool slack = at_reference(k) && !slack_buses_.contains(g.bus);
      const double own = own_bus_setpoint(g);
      double setpoint = own;
      if (const double* vm = std::as_const(held).find(g.bus); vm && g.in_service) {
        if (!(*vm == own)) ++coerced;
        setpoint = *vm;
      }
      w.begin_row();
      w.null();
      w.u(bus_.index(g.bus));
      for (double v : {g.pg, setpoint, g.mbase, g.qmin, g.qmax, 1.0}) w.f(v);
      w.b(slack);
      w.b(true);
      w.b(g.in_service);
      w.f(1.0);
      w.null();
      w.f(g.pmin);
      w.f(g.pmax);
      w.end_row();
      if (!(g.qg == 0.0)) q = true;
    }
    coerced_vm.fetch_add(coerced, std::memory_order_relaxed);
    if (q) any_q.store(true, std::memory_order_relaxed);
  });
  if (coerced_vm)
    note_as(WriterKind::ValueSubstituted,
            n(coerced_vm.load()) +
                " generator voltage setpoint(s) written as their bus's first in-service "
                "regulating generator's: pandapower requires one voltage setpoint per bus");
  map_.insert_or_assign("gen", t.finish(f_, nullptr));
  if (any_q) result_powers("res_gen", Role::Gen, n_gen_);
}

// Static generators: fixed injections, with no voltage setpoint.
void DocumentWriter::sgen_table() {
  if (!n_sgen_) return;
  TableWriter t("sgen",
                {"name", "bus", "p_mw", "q_mvar", "sn_mva", "scaling", "in_service", "type",
                 "controllable", "min_p_mw", "max_p_mw", "min_q_mvar", "max_q_mvar"},
                n_sgen_, &payloads_);
  LossCounter regulation_loss(WriterKind::ValueSubstituted, "generator",
                              "voltage_regulation_on",
                              "written as off: a static generator (sgen) holds its reactive "
                              "output");
  LossCounter setpoint_loss(WriterKind::FieldDropped, "generator", "vg",
                            "dropped: a static generator (sgen) has no voltage setpoint and reads "
                            "back at 1.0");
  for (std::size_t k = 0; k < gens_.size(); ++k) {
    if (role_[k] != Role::Sgen) continue;
    const auto& g = gens_[k];
    auto sample = [&] { return generator_sample(g); };
    if (g.voltage_regulation_on) regulation_loss.add(losses_, sample);
    if (!(g.vg == 1.0)) setpoint_loss.add(losses_, sample);
    t.begin_row();
    t.null();
    t.u(bus_.index(g.bus));
    for (double v : {g.pg, g.qg, g.mbase, 1.0}) t.f(v);
    t.b(g.in_service);
    t.null();
    t.b(true);
    for (double v : {g.pmin, g.pmax, g.qmin, g.qmax}) t.f(v);
    t.end_row();
  }
  map_.insert_or_assign("sgen", t.finish(f_, nullptr));
}

void DocumentWriter::ext_grid_row(TableWriter& t, const net::Bus& b, double vm,
                                  std::array<double, 4> limits) {
  ext_buses_.push_back(static_cast<std::size_t>(&b - buses_.data()));
  t.begin_row();
  if (b.name)
    t.s(*b.name);
  else
    t.null();
  t.u(bus_.index(b.id));
  t.f(vm);
  t.f(b.va);
  t.f(1.0);
  t.b(true);
  t.b(true);
  for (double v : limits) t.f(v);
  t.end_row();
}

// External grids: the slack generators, then reference buses without a
// generator, then reference buses whose generators are all out of
// service (pandapower solves no network without a slack).
void DocumentWriter::ext_grid_table() {
  TableWriter t("ext_grid",
                {"name", "bus", "vm_pu", "va_degree", "slack_weight", "in_service",
                 "controllable", "min_p_mw", "max_p_mw", "min_q_mvar", "max_q_mvar"},
                n_ext_, &payloads_);
  for (std::size_t k = 0; k < gens_.size(); ++k) {
    if (role_[k] != Role::ExtGrid) continue;
    const auto& g = gens_[k];
    if (!(g.mbase == base_))
      losses_.add(WriterKind::FieldDropped, "generator", "mbase",
                  "dropped: an external grid (ext_grid) has no machine base and reads back at "
                  "the network's sn_mva",
                  generator_sample(g));
    ext_grid_row(t, buses_[bus_.at(g.bus)], own_bus_setpoint(g), {g.pmin, g.pmax, g.qmin, g.qmax});
  }
  const std::size_t slack_rows = t.rows();
  std::vector<std::uint64_t> idle;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (std::size_t k : scan_.refs) {
    const net::Bus& b = buses_[k];
    if (slack_buses_.contains(b.id)) continue;
    if (gen_buses_.contains(b.id)) {
      idle.push_back(b.id);
      continue;
    }
    ext_grid_row(t, b, b.vm, {-kInf, kInf, -kInf, kInf});
    added_slacks_.push_back(b.id);
  }
  if (t.rows() > slack_rows)
    note_as(WriterKind::ValueDefaulted,
            n(t.rows() - slack_rows) +
                " reference bus(es) have no generator; emitted zero-output ext_grid rows because "
                "pandapower requires a slack element, and those rows read back as generators");
  if (!idle.empty() && slack_buses_.empty()) {
    // No slack at all: the first reference bus takes an external grid at
    // its own voltage.
    const net::Bus& first = buses_[bus_.at(idle.front())];
    ext_grid_row(t, first, first.vm, {-kInf, kInf, -kInf, kInf});
    added_slacks_.push_back(idle.front());
    note_as(WriterKind::ValueDefaulted,
            "reference bus " + std::to_string(idle.front()) +
                " has no in-service voltage-regulating generator and the network no other "
                "slack: emitted a zero-output ext_grid row at it because pandapower requires a "
                "slack element; it reads back as a generator");
  } else if (!idle.empty()) {
    std::string ids;
    for (std::size_t i = 0; i < idle.size() && i < 5; ++i)
      ids += (i ? ", " : "") + std::to_string(idle[i]);
    note_as(WriterKind::ValueSubstituted,
            n(idle.size()) + " reference bus(es) (" + ids +
                ") have no in-service voltage-regulating generator: pandapower solves them as PQ "
                "buses, with the network's other slack(s) as reference");
  }
  map_.insert_or_assign("ext_grid", t.finish(f_, nullptr));
  if (n_ext_) result_powers("res_ext_grid", Role::ExtGrid, n_ext_);
}

// Bus-bus switches; their type, name and impedance ride in their extras.
void DocumentWriter::switch_table() {
  if (nb_.switches->empty()) return;
  TableWriter t("switch", {"bus", "element", "et", "type", "closed", "name", "z_ohm", "in_ka"},
                nb_.switches->size(), &payloads_);
  for (const auto& w : *nb_.switches) {
    const std::string id = w.uid ? *w.uid : std::to_string(w.from) + "-" + std::to_string(w.to);
    if (w.current_rating)
      losses_.add(WriterKind::FieldDropped, "switch", "current_rating",
                  "dropped: a written switch takes `in_ka` from its pandapower extras only", id);
    if (w.thermal_rating)
      losses_.add(WriterKind::FieldDropped, "switch", "thermal_rating",
                  "dropped: a pandapower switch states a current rating (`in_ka`) only", id);
    if (w.pf || w.qf || w.pt || w.qt)
      losses_.add(WriterKind::FieldDropped, "switch", "pf, qf, pt, qt",
                  "dropped: the switch table states no solved flow", id);
    auto extra = [&](std::string_view key) -> const V* {
      auto it = w.extras.find(key);
      return it == w.extras.end() ? nullptr : &it->second;
    };
    auto text = [&](std::string_view key) {
      const V* v = extra(key);
      if (v && v->is_string())
        t.s(v->as_string());
      else
        t.null();
    };
    auto number = [&](std::string_view key, double dflt) {
      const V* v = extra(key);
      t.f(v && v->is_number() ? v->number_f64() : dflt);
    };
    t.begin_row();
    t.u(bus_.index(w.from));
    t.u(bus_.index(w.to));
    t.s("b");
    text("type");
    t.b(w.closed);
    text("name");
    number("z_ohm", 0.0);
    number("in_ka", std::numeric_limits<double>::quiet_NaN());
    t.end_row();
  }
  map_.insert_or_assign("switch", t.finish(f_, nullptr));
}

// HVDC links as pandapower dclines: the sending power, the losses as a
// fixed and a proportional part, and one voltage setpoint per bus (the
// first in-service regulating generator's, else the first link's).
void DocumentWriter::dcline_table() {
  if (nb_.hvdc->empty()) return;
  core::table::FlatMap<net::BusNumber, double> setpoint;
  for (std::size_t k = 0; k < gens_.size(); ++k)
    if (gens_[k].in_service && role_[k] != Role::Sgen)
      setpoint.try_emplace(gens_[k].bus, own_bus_setpoint(gens_[k]));
  std::size_t coerced = 0, floors = 0, flows = 0, received = 0;
  bool costs = false;
  auto voltage = [&](net::BusNumber bus, double own) {
    const double* vm = setpoint.find(bus);
    if (!vm) {
      setpoint.try_emplace(bus, own);
      return own;
    }
    if (std::fabs(*vm - own) > 1e-9) ++coerced;
    return *vm;
  };
  TableWriter t("dcline",
                {"name", "from_bus", "to_bus", "p_mw", "loss_percent", "loss_mw", "vm_from_pu",
                 "vm_to_pu", "max_p_mw", "min_q_from_mvar", "max_q_from_mvar", "min_q_to_mvar",
                 "max_q_to_mvar", "in_service"},
                nb_.hvdc->size(), &payloads_);
  for (const auto& h : *nb_.hvdc) {
    const double vf = voltage(h.from, h.vf);
    const double vt = voltage(h.to, h.vt);
    if (!(h.pmin == 0.0)) ++floors;
    if (!(h.qf == 0.0) || !(h.qt == 0.0)) ++flows;
    if (!(std::fabs(h.pt - (h.pf - h.loss0 - h.pf * h.loss1)) <= 1e-9)) ++received;
    if (h.cost) costs = true;
    t.begin_row();
    t.null();
    t.u(bus_.index(h.from));
    t.u(bus_.index(h.to));
    for (double v :
         {h.pf, h.loss1 * 100.0, h.loss0, vf, vt, h.pmax, h.qminf, h.qmaxf, h.qmint, h.qmaxt})
      t.f(v);
    t.b(h.in_service);
    t.end_row();
  }
  if (coerced)
    note_as(WriterKind::ValueSubstituted,
            n(coerced) +
                " dcline terminal voltage setpoint(s) coerced to the bus's controlling setpoint: "
                "pandapower enforces one voltage setpoint per bus");
  if (floors)
    note_as(WriterKind::FieldDropped,
            n(floors) +
                " dcline sending power floor(s) (pmin) dropped: pandapower dcline caps max_p_mw "
                "only");
  if (flows)
    note_as(WriterKind::FieldDropped,
            n(flows) +
                " dcline reactive flow value pair(s) (qf/qt) dropped: pandapower dcline states "
                "limits, not flows");
  if (received)
    note_as(WriterKind::FieldDropped,
            n(received) +
                " dcline received power value(s) dropped: pandapower dcline derives the "
                "receiving end from loss_mw/loss_percent, which disagree with the stated pt");
  if (costs)
    note_as(WriterKind::FieldDropped,
            "DC line cost curves dropped: pandapower dcline carries no cost data");
  map_.insert_or_assign("dcline", t.finish(f_, nullptr));
}

// Costs: a polynomial (model 2) is a poly_cost row of its last three
// terms; a piecewise curve (model 1) is a pwl_cost row of the marginal
// cost of each range between its breakpoints.
void DocumentWriter::cost_tables() {
  TableWriter poly("poly_cost",
                   {"element", "et", "cp0_eur", "cp1_eur_per_mw", "cp2_eur_per_mw2", "cq0_eur",
                    "cq1_eur_per_mvar", "cq2_eur_per_mvar2"},
                   gens_.size(), &payloads_);
  std::vector<std::vector<V>> pwl;
  std::size_t dropped = 0, truncated = 0, empty = 0, nonzero_start = 0, bad_curves = 0;
  for (std::size_t k = 0; k < gens_.size(); ++k) {
    const auto& cost = gens_[k].cost;
    if (!cost) continue;
    const auto& c = cost->coeffs;
    if (cost->model == 2) {
      double c2 = 0, c1 = 0, c0 = 0;
      if (c.empty()) {
        ++empty;
      } else if (c.size() == 1) {
        c0 = c[0];
      } else if (c.size() == 2) {
        c1 = c[0];
        c0 = c[1];
      } else {
        c2 = c[c.size() - 3];
        c1 = c[c.size() - 2];
        c0 = c[c.size() - 1];
        if (c.size() > 3) ++truncated;
      }
      poly.begin_row();
      poly.u(slot_[k]);
      poly.s(kRoleNames[static_cast<int>(role_[k])]);
      for (double v : {c0, c1, c2, 0.0, 0.0, 0.0}) poly.f(v);
      poly.end_row();
    } else if (cost->model == 1) {
      const std::size_t points = c.size() / 2;
      bool ok = points >= 2;
      for (std::size_t i = 1; ok && i < points; ++i)
        if (!(c[2 * i] > c[2 * i - 2])) ok = false;
      if (!ok) {
        ++bad_curves;
        continue;
      }
      if (!(c[1] == 0.0)) ++nonzero_start;
      V::Array segs;
      for (std::size_t i = 0; i + 1 < points; ++i) {
        const double p0 = c[2 * i], c0 = c[2 * i + 1], p1 = c[2 * i + 2], c1 = c[2 * i + 3];
        segs.push_back(V(V::Array{num(p0), num(p1), num((c1 - c0) / (p1 - p0))}));
      }
      pwl.push_back({V("p"), integer(slot_[k]), V(kRoleNames[static_cast<int>(role_[k])]),
                     V(std::move(segs))});
    } else {
      ++dropped;
    }
  }
  if (dropped)
    note_as(WriterKind::FieldDropped,
            n(dropped) +
                " generator costs dropped: pandapower carries polynomial (poly_cost) and "
                "piecewise (pwl_cost) costs only");
  if (truncated)
    note_as(WriterKind::ValueTruncated,
            n(truncated) +
                " generator costs truncated to quadratic: poly_cost carries cp0/cp1/cp2 only");
  if (empty)
    note_as(WriterKind::ValueDefaulted,
            n(empty) + " generator costs had no coefficients and were written as zero");
  map_.insert_or_assign("poly_cost", poly.finish(f_, nullptr));
  if (nonzero_start)
    note_as(WriterKind::FieldDropped,
            n(nonzero_start) +
                " piecewise cost curves start at a nonzero cost; pandapower pwl_cost stores "
                "marginal cost per range only, so the absolute objective shifts by that "
                "constant");
  if (bad_curves)
    note_as(WriterKind::FieldDropped,
            n(bad_curves) +
                " piecewise cost curves dropped: fewer than two breakpoints or nonincreasing "
                "powers");
  if (!pwl.empty()) {
    std::vector<std::uint64_t> idx(pwl.size());
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    map_.insert_or_assign(
        "pwl_cost", table_of_values("pwl_cost", {"power_type", "element", "et", "points"}, idx,
                                    pwl, f_, &payloads_));
  }
}

// What no pandapower table above has a column for, and what reads back
// otherwise than it is written, after every other note.
void DocumentWriter::closing_notes() {
  if (nb_.areas->empty()) {
    LossCounter area_loss(WriterKind::FieldDropped, "bus", "area",
                          "number dropped: pandapower's bus table has no area, and reads back in "
                          "area 1");
    for (std::size_t k : scan_.off_area)
      area_loss.add(losses_, [&] { return std::to_string(buses_[k].id); });
  }
  for (const auto& g : gens_) {
    if (!g.cost) continue;
    const auto& c = g.cost->coeffs;
    if (!(g.cost->startup == 0.0) || !(g.cost->shutdown == 0.0))
      losses_.add(WriterKind::FieldDropped, "generator", "cost",
                  "startup and shutdown costs dropped: poly_cost and pwl_cost state running "
                  "costs only",
                  generator_sample(g));
    if (g.cost->model == 2 && !c.empty() && c.size() < 3)
      losses_.add(WriterKind::ValueSubstituted, "generator", "cost",
                  "polynomial of fewer than three terms written as poly_cost's three, the higher "
                  "ones 0",
                  generator_sample(g));
    if (g.cost->model == 1 && c.size() >= 4 && !(c[1] == 0.0))
      losses_.add(WriterKind::FieldDropped, "generator", "cost",
                  "piecewise curve's cost at its first point dropped: pwl_cost states the "
                  "marginal cost of each range",
                  generator_sample(g));
  }
  report_unkept_values(network_,
                       {.voltage_regulation_off = true, .areas = true, .switches = true,
                        .transformers_3w = true, .controlled_branches = &controlled_},
                       kLabel, losses_);
  for (const auto& id : added_slacks_)
    losses_.add(WriterKind::ElementRelabeled, "bus", "kind",
                "REF given an ext_grid row of zero output, the slack pandapower requires, which "
                "reads back as an added generator",
                core::num::u64_text(id));
  report_read_back_kinds(buses_, scan_.kind, gens_, role_, gen_at_, ext_buses_, losses_);
  for (std::size_t k = 0; k < gens_.size(); ++k)
    report_null_limits(gens_[k], role_[k] == Role::ExtGrid, losses_);
}

// The network object: the tables and five plain members, serialised with
// the tables' payloads spliced in.
PandapowerText DocumentWriter::document() {
  map_.insert_or_assign("name", V(nb_.name));
  map_.insert_or_assign("f_hz", num(nb_.base_frequency));
  map_.insert_or_assign("sn_mva", num(base_));
  map_.insert_or_assign("version", V("3.0.0"));
  map_.insert_or_assign("format_version", V("3.0.0"));
  V::Object doc;
  doc.insert_or_assign("_class", V("pandapowerNet"));
  doc.insert_or_assign("_module", V("pandapower.auxiliary"));
  doc.insert_or_assign("_object", V(std::move(map_)));
  const V document(std::move(doc));
  // The members written as null, after the losses the tables counted.
  if (std::string nulls = json::non_finite_note(document); !nulls.empty())
    losses_.add_note(WriterKind::NotANumber, "document", "", 1, std::move(nulls));
  PandapowerText out;
  out.parts = splice_payloads(json::to_pretty(document), std::move(payloads_));
  return out;
}

}  // namespace

void set_branch_parts(std::size_t parts) {
  branch_parts_set.store(parts, std::memory_order_relaxed);
}

PandapowerText write_json_parts(const net::BalancedNetwork& network, LossReport& losses) {
  return DocumentWriter(network, losses).write();
}

PandapowerText write_json(const net::BalancedNetwork& network, LossReport& losses) {
  PandapowerText out = write_json_parts(network, losses);
  out.text = out.parts.joined();
  out.parts = core::output::TextParts{};
  return out;
}

PandapowerText write_json(const net::BalancedNetwork& network) {
  LossReport losses;
  return write_json(network, losses);
}

}  // namespace kelvane::tx::format::pandapower
