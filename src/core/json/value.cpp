#include "core/json/value.hpp"

#include "core/json/blanks.hpp"
#include "core/json/number_text.hpp"
#include "core/json/tree_roads.hpp"
#include "core/memory/made_in_slot.hpp"
#include "core/text/bits.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <type_traits>
#include <utility>

namespace kelvane::core::json {

// Builds a tree in one pass, on one of two roads.
// - The flat road (flat()): one loop over the text with the cursor held in a
//   local and the open containers on an explicit stack. It reads every
//   well-formed value; at the first failure it drops what it built and
//   reports that it gave up, leaving the reader as it found it.
// - The recursive road (value()): one call per value; it words and places
//   every failure, so a text the flat road gave up on is read again here.
// Both take numbers and strings through the same conversions and build the
// same tree. Each container fills its own vector in place; its capacity is
// first set from the size of the previous container of the same kind at the
// same depth (rows of a table mostly have equal sizes), and a vector left
// with much spare room is trimmed to its size.
template <class V>
class TreeParser {
 public:
  explicit TreeParser(Reader& r) : r_(r) {}

  // `out` is null on entry; it is filled in place.
  Status parse(V& out) {
    if (flat(out)) return {};
    return value(out);
  }

  // The flat road alone, as flat() below.
  bool flat_only(V& out) { return flat(out); }

  // The recursive road. `out` is null on entry; it is filled in place.
  Status value(V& out) {
    int c = r_.peek();
    switch (c) {
      case -1:
        return r_.fail_at(Syntax::EofValue, r_.offset());
      case '{':
        return object(out);
      case '[':
        return array(out);
      case '"': {
        std::string_view s;
        if (!r_.quick_str(s)) KELVANE_JSON_TRY(r_.scan_string(true, &s));
        new (out.string_room()) std::string(s);
        return {};
      }
      case 'n':
        KELVANE_JSON_TRY(r_.literal("ull"));
        return {};
      case 't':
        KELVANE_JSON_TRY(r_.literal("rue"));
        out.put_bool(true);
        return {};
      case 'f':
        KELVANE_JSON_TRY(r_.literal("alse"));
        out.put_bool(false);
        return {};
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          Number n;
          KELVANE_JSON_TRY(r_.scan_number(&n));
          put_number(out, n);
          return {};
        }
        return r_.fail_here(Syntax::ExpectedValue);
    }
  }

 private:
  using Member = typename V::Member;
  using Elements = typename V::Array;
  static constexpr bool kSorted = std::is_same_v<V, Value>;

  // A key's first eight bytes read big-endian, zero-padded: where the heads
  // of two keys differ, their order is the keys' order (unsigned bytes).
  [[gnu::always_inline]] static std::uint64_t key_head(std::string_view k) {
    const std::size_t n = k.size();
    if constexpr (std::endian::native == std::endian::little) {
      if (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, k.data(), 8);
        return __builtin_bswap64(w);
      }
    }
    std::uint64_t w = 0;
    for (std::size_t b = 0; b < 8; ++b)
      w = (w << 8) | (b < n ? static_cast<unsigned char>(k[b]) : 0u);
    return w;
  }
  // The head of a text of n < 16 bytes whose first eight bytes (read
  // little-endian) are w: the bytes of w that belong to the text.
  [[gnu::always_inline]] static std::uint64_t short_key_head(std::uint64_t w, unsigned n) {
    static constexpr auto kKept = [] {
      std::array<std::uint64_t, 16> m{};
      for (std::size_t b = 0; b < 16; ++b)
        m[b] = b >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * b)) - 1;
      return m;
    }();
    return __builtin_bswap64(w & kKept[n & 15]);
  }

  // Two bytes of text as one number, and the number of two given bytes.
  [[gnu::always_inline]] static std::uint16_t text_pair(const char* p) {
    std::uint16_t w;
    std::memcpy(&w, p, 2);
    return w;
  }
  static constexpr std::uint16_t pair(char a, char b) {
    return std::endian::native == std::endian::little
               ? static_cast<std::uint16_t>(static_cast<unsigned char>(a) |
                                            static_cast<unsigned char>(b) << 8)
               : static_cast<std::uint16_t>(static_cast<unsigned char>(a) << 8 |
                                            static_cast<unsigned char>(b));
  }

  static void put_number(V& out, const Number& n) noexcept {
    switch (n.kind) {
      case Number::Kind::U64:
        out.put_word(Kind::U64, n.u);
        break;
      case Number::Kind::NegI64:
        out.put_word(Kind::I64, n.i);
        break;
      case Number::Kind::F64:
        out.put_word(Kind::F64, n.f);
        break;
    }
  }

  // One open container of the flat road; the frame of each depth is kept
  // for the next container there, with the size of the last one as its hint.
  struct Frame {
    V* out = nullptr;
    bool object = false;
    std::uint32_t member_hint = 0;
    std::uint32_t element_hint = 0;
    // Sorted trees: the key order state of the enclosing object, kept
    // while this object is open.
    bool outer_in_order = true;
    std::uint64_t outer_last_head = 0;
    std::vector<Member> members;
    Elements elements;
    // Where the container opened, and how often its vector was sized from
    // the text (see add()).
    const char* open = nullptr;
    std::uint32_t sized = 0;
    // A large container that outgrows the room the text promised goes on
    // in fixed chunks rather than growing its vector (each growth moves
    // every entry and asks for fresh memory); the entries are moved once
    // into an exactly sized vector when it closes.
    std::vector<std::vector<Member>> member_chunks;
    std::vector<Elements> element_chunks;
  };

  // Containers reaching kChunkFrom entries take room for the entries the
  // text promises, at most kSizings times; beyond that they go on in chunks
  // of kChunk entries.
  static constexpr std::size_t kChunkFrom = 4096;
  static constexpr std::size_t kChunk = 8192;
  static constexpr std::uint32_t kSizings = 3;

  // Room for the entries of a container of n entries that opened at
  // `open`, read up to `p` of a text ending at `end`, if its entries go on
  // at the rate seen so far to the end of the text (a little more, for
  // entries that grow): from half again to eight times the entries it has,
  // so a large table is moved a few times in parts, and a small one ahead
  // of a large text takes no more than that.
  static std::size_t promised(std::size_t n, const char* open, const char* p, const char* end) {
    const double read = static_cast<double>(std::max<std::ptrdiff_t>(p - open, 1));
    const double rate = static_cast<double>(n) / read;
    const double rest = rate * static_cast<double>(end - p);
    const double want = static_cast<double>(n) + rest + rest / 16 + 16;
    const double least = static_cast<double>(n + n / 2);
    const double most = static_cast<double>(n) * 8;
    return static_cast<std::size_t>(std::clamp(want, least, most));
  }

  // A new entry at the end of the container of frame `f`, read up to `p`
  // of a text ending at `end`, made from `made` (a default entry without
  // it). While chunks are taken the vector stays full, so a vector with
  // room holds the container's last entry.
  template <class T, class... Made>
  [[gnu::always_inline]] static T& add(std::vector<T>& v, std::vector<std::vector<T>>& chunks,
                                       Frame& f, const char* p, const char* end,
                                       Made&&... made) {
    // Room is tested on the vector's ends (its size and capacity would
    // each take a division by the entry size).
    if (std::to_address(v.end()) != v.data() + v.capacity()) [[likely]]
      return v.emplace_back(std::forward<Made>(made)...);
    return room(v, chunks, f, p, end).emplace_back(std::forward<Made>(made)...);
  }
  // The vector with room for a full container's next entry (kept out of
  // line, so the loop above keeps its registers).
  template <class T>
  [[gnu::noinline]] static std::vector<T>& room(std::vector<T>& v,
                                                std::vector<std::vector<T>>& chunks, Frame& f,
                                                const char* p, const char* end) {
    if (chunks.empty()) {
      if (v.size() < kChunkFrom) {
        v.reserve(std::max<std::size_t>(2 * v.size(), 1));
        return v;
      }
      if (f.sized < kSizings) {
        ++f.sized;
        v.reserve(promised(v.size(), f.open, p, end));
        return v;
      }
      chunks.emplace_back().reserve(kChunk);
    } else if (chunks.back().size() == kChunk) {
      chunks.emplace_back().reserve(kChunk);
    }
    return chunks.back();
  }
  // A container's entries in one vector of their size (or with little spare
  // room), in order.
  template <class T>
  static void gather(std::vector<T>& v, std::vector<std::vector<T>>& chunks) {
    if (chunks.empty()) {
      trim(v);
      return;
    }
    std::size_t n = v.size();
    for (const auto& c : chunks) n += c.size();
    std::vector<T> all;
    all.reserve(n);
    for (auto& e : v) all.push_back(std::move(e));
    for (auto& c : chunks)
      for (auto& e : c) all.push_back(std::move(e));
    v = std::move(all);
    chunks.clear();
  }

  // A string at its opening quote `p` whose text, at most 15 bytes without
  // escapes or control bytes, closes within the next 16 bytes: `text` and
  // `p` behind it (a key's head into `head`, with kHead); false, nothing
  // changed, for any other string (scan_string() reads it).
  template <bool kHead>
  [[gnu::always_inline]] static bool short_string(const char*& p, const char* end,
                                                  std::string_view& text, std::uint64_t& head) {
#if defined(__SSE2__)
    if (end - p >= 17) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
      const __m128i odd = _mm_or_si128(
          _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                       _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
          _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
      const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(odd));
      if (m != 0) {
        const unsigned n = static_cast<unsigned>(__builtin_ctz(m));
        if (p[1 + n] == '"') {
          text = std::string_view(p + 1, n);
          if constexpr (kHead) {
            std::uint64_t w;
            std::memcpy(&w, p + 1, 8);
            head = short_key_head(w, n);
          }
          p += n + 2;
          return true;
        }
      }
    }
#else
    (void)p, (void)end, (void)text, (void)head;
#endif
    return false;
  }

  // A short text's string of 15 bytes cut to the text's length (which
  // the compiler is told, so the cut never grows the string).
  [[gnu::always_inline]] static void cut(std::string& s, std::string_view text) {
    if (text.size() > 15) __builtin_unreachable();
    s.resize(text.size());
  }
  // The text into a string built at `at`: a short text (see short_string())
  // as a copy of 15 bytes cut to its length (a fixed-size copy, no call).
  [[gnu::always_inline]] static void build_string(std::string* at, std::string_view text,
                                                  bool short_text) {
    if (short_text) {
      std::construct_at(at, text.data(), std::size_t{15});
      cut(*at, text);
    } else {
      std::construct_at(at, text.data(), text.size());
    }
  }
  // A member holding the text as its key and a null value.
  [[gnu::always_inline]] static Member member_of(std::string_view text, bool short_text) {
    Member m{short_text ? std::string(text.data(), std::size_t{15}) : std::string(text), V()};
    if (short_text) cut(m.key, text);
    return m;
  }
  // The literal whose first byte is at `p` and whose other n bytes are
  // `rest`: `p` behind it; false when the text differs.
  [[gnu::always_inline]] static bool word(const char*& p, const char* end, const char* rest,
                                          std::size_t n) {
    if (static_cast<std::size_t>(end - p) <= n || std::memcmp(p + 1, rest, n) != 0) return false;
    p += n + 1;
    return true;
  }
  // `null`, `true` or `false` (first byte `c`) into `out`.
  [[gnu::always_inline]] static bool literal(int c, const char*& p, const char* end, V& out) {
    if (c == 'n') return word(p, end, "ull", 3);
    if (c == 't') {
      if (!word(p, end, "rue", 3)) return false;
      out.put_bool(true);
      return true;
    }
    if (!word(p, end, "alse", 4)) return false;
    out.put_bool(false);
    return true;
  }
  // The frame of a container opening at depth `depth` (behind its bracket
  // at `p`), its value going to `slot`.
  [[gnu::always_inline]] Frame& open_frame(std::size_t depth, V* slot, bool object,
                                           const char* p) {
    if (depth == frames_.size()) frames_.emplace_back();
    Frame& f = frames_[depth];
    f.out = slot;
    f.object = object;
    f.open = p;
    f.sized = 0;
    return f;
  }

  // A string at its opening quote `p` into `text` (a view that lives until
  // the next string), `short_text` telling whether short_string() took it;
  // false on a failure. A key of a sorted tree (kHead) also gives its head.
  template <bool kHead>
  [[gnu::always_inline]] bool take_string(const char*& p, std::string_view& text,
                                          bool& short_text, std::uint64_t& head) {
    if (short_string<kHead>(p, r_.end_, text, head)) {
      short_text = true;
      return true;
    }
    short_text = false;
    r_.p_ = p;
    const bool ok = r_.scan_string(true, &text).ok();
    p = r_.p_;
    if constexpr (kHead) {
      if (ok) head = key_head(text);
    }
    return ok;
  }
  // The colon behind a key and the blank after it, `p` behind them; false
  // when there is no colon.
  [[gnu::always_inline]] static bool take_colon(const char*& p, const char* end) {
    if (end - p >= 2 && text_pair(p) == pair(':', ' ')) [[likely]] {
      p += 2;  // the usual colon and space
      return true;
    }
    if (next_significant(p, end) != ':') return false;
    ++p;
    if (p != end && *p == ' ') ++p;
    return true;
  }

  // A number at `p` into `out`, `p` behind it: the quick road's number
  // stays in registers (the one the reader fills, `num`, lives in memory).
  [[gnu::always_inline]] bool take_number(const char*& p, const char* end, V& out, Number& num) {
    Number quick;
    const char* q = end - p >= 48 ? detail::quick_number(p, quick) : nullptr;
    if (q) {
      p = q;
      put_number(out, quick);
      return true;
    }
    r_.p_ = p;
    if (!r_.scan_number(&num).ok()) return false;
    p = r_.p_;
    put_number(out, num);
    return true;
  }

  // A closed object of frame `f` into its value: its members in one
  // vector, sorted for a sorted tree unless they came in order; the key
  // order state of the enclosing object restored.
  void close_object(Frame& f, bool& in_order, std::uint64_t& last_head) {
    f.out->put_tag(Kind::Object);
    auto* obj = new (f.out->raw_ + V::kAt) typename V::Object();
    if (!f.members.empty()) {
      const std::size_t first = f.members.size();
      std::size_t n = first;
      for (const auto& c : f.member_chunks) n += c.size();
      f.member_hint = static_cast<std::uint32_t>(std::min<std::size_t>(n, kMaxHint));
      if constexpr (kSorted) {
        if (!in_order && !f.member_chunks.empty()) {
          // A large object out of order is sorted straight from its
          // chunks, without gathering them first.
          obj->assign_sorted(n, [&f, first](std::size_t k) -> Member& {
            return k < first ? f.members[k]
                             : f.member_chunks[(k - first) / kChunk][(k - first) % kChunk];
          });
          f.member_chunks.clear();
        } else {
          gather(f.members, f.member_chunks);
          if (in_order)
            obj->m_ = std::move(f.members);
          else
            obj->assign_unsorted(std::move(f.members));
        }
      } else {
        gather(f.members, f.member_chunks);
        obj->members() = std::move(f.members);
      }
    }
    if constexpr (kSorted) {
      in_order = f.outer_in_order;
      last_head = f.outer_last_head;
    }
    f.members = {};
  }

  // A closed array of frame `f` into its value, its elements in one vector.
  static void close_array(Frame& f) {
    if (!f.elements.empty()) {
      gather(f.elements, f.element_chunks);
      f.element_hint =
          static_cast<std::uint32_t>(std::min<std::size_t>(f.elements.size(), kMaxHint));
    }
    f.out->put_tag(Kind::Array);
    new (f.out->raw_ + V::kAt) Elements(std::move(f.elements));
    f.elements = {};
  }

  // The entries of the `depth` containers open at a failure, let go.
  void drop_open(std::size_t depth) {
    for (std::size_t k = 0; k < depth; ++k) {
      frames_[k].members.clear();
      frames_[k].elements.clear();
      frames_[k].member_chunks.clear();
      frames_[k].element_chunks.clear();
    }
  }

  // The flat road: true with `out` filled and the reader behind the value;
  // false with `out` null and the reader untouched when the text holds a
  // failure (or nests beyond the allowance).
  [[gnu::flatten]] bool flat(V& out) {
    const char* const start = r_.p_;
    const char* p = start;
    const char* const end = r_.end_;
    // enter() refuses a bracket while the allowance is at most 1.
    const std::size_t open_max = r_.allowance_ > 1 ? r_.allowance_ - 1 : 0;
    std::size_t depth = 0;
    // The innermost open container (frames_[depth - 1]).
    Frame* top = nullptr;
    V* slot = &out;
    int c;
    Number num;
    std::string_view text;
    // Whether `text` came from the short-string step: then it has at most
    // 15 bytes and 15 bytes can be read from its start.
    bool short_text = false;
    // Sorted trees, for the innermost object: whether every key so far came
    // after the one before it by their heads (see key_head()), and the head
    // of the last key.
    bool in_order = true;
    std::uint64_t last_head = 0;

    // The next byte that is not whitespace, or -1 at the end.
    auto next = [&]() __attribute__((always_inline)) -> int { return next_significant(p, end); };
    // Sorted trees: the head of the last key taken (see key_head()).
    std::uint64_t head = 0;

    auto make_member = [&]() __attribute__((always_inline)) { return member_of(text, short_text); };

  value:  // a value into *slot
    c = next();
    switch (c) {
      case '{': {
        if (depth >= open_max) goto fail;
        ++p;
        Frame& f = open_frame(depth, slot, true, p);
        top = &f;
        f.outer_in_order = std::exchange(in_order, true);
        f.outer_last_head = std::exchange(last_head, 0);
        ++depth;
        c = next();
        if (c == '}') goto closing;
        if (c != '"') goto fail;
        if (f.member_hint) f.members.reserve(f.member_hint);
        goto key;
      }
      case '[': {
        if (depth >= open_max) goto fail;
        ++p;
        Frame& f = open_frame(depth, slot, false, p);
        top = &f;
        ++depth;
        c = next();
        if (c == ']') goto closing;
        if (f.element_hint) f.elements.reserve(f.element_hint);
        slot = &add(f.elements, f.element_chunks, f, p, end);
        goto value;
      }
      case '"':
        if (!take_string<false>(p, text, short_text, head)) goto fail;
        build_string(slot->string_room(), text, short_text);
        goto after;
      case 'n':
      case 't':
      case 'f':
        if (!literal(c, p, end, *slot)) goto fail;
        goto after;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (!take_number(p, end, *slot, num)) goto fail;
          goto after;
        }
        goto fail;
    }

  key: {  // at the opening quote of a key of the innermost object
    if (!take_string<kSorted>(p, text, short_text, head)) goto fail;
    Member& m = add(top->members, top->member_chunks, *top, p, end,
                    core::memory::MadeBy<decltype(make_member)>{make_member});
    if constexpr (kSorted) {
      // Strictly rising heads are strictly rising keys; anything else (the
      // first key's head may be zero) leaves the check to the object.
      in_order &= head > last_head;
      last_head = head;
    }
    if (!take_colon(p, end)) goto fail;
    slot = &m.value;
    goto value;
  }

  after:  // behind a value
    if (depth == 0) {
      r_.p_ = p;
      return true;
    }
    // The usual comma and line break of a pretty-printed document: the
    // indentation behind them is taken at once.
    if (end - p >= 2 && text_pair(p) == pair(',', '\n')) {
      p = core::text::skip_space_blocks(p + 2, end);
      if (top->object) {
        if (next() != '"') goto fail;
        goto key;
      }
      c = next();
      if (c == ']' || c == -1) goto fail;
      slot = &add(top->elements, top->element_chunks, *top, p, end);
      goto value;
    }
    c = next();
    if (top->object) {
      if (c == ',') {
        ++p;
        if (next() != '"') goto fail;
        goto key;
      }
      if (c != '}') goto fail;
    } else {
      if (c == ',') {
        ++p;
        c = next();
        if (c == ']' || c == -1) goto fail;
        slot = &add(top->elements, top->element_chunks, *top, p, end);
        goto value;
      }
      if (c != ']') goto fail;
    }
  closing:  // at the closing bracket of the innermost container
    ++p;

  {  // behind the closing bracket of the innermost container
    Frame& f = *top;
    --depth;
    top = depth ? &frames_[depth - 1] : nullptr;
    if (f.object)
      close_object(f, in_order, last_head);
    else
      close_array(f);
    goto after;
  }

  fail:
    drop_open(depth);
    out = V();
    r_.p_ = start;
    return false;
  }

  // Capacity hints are taken up to this many entries; larger containers grow.
  static constexpr std::uint32_t kMaxHint = 64;

  struct Hint {
    std::uint32_t members = 0;
    std::uint32_t elements = 0;
  };
  [[gnu::always_inline]] Hint& hint() {
    if (depth_ >= hints_.size()) [[unlikely]]
      hints_.resize(depth_ + 1);
    return hints_[depth_];
  }
  template <class Vec>
  [[gnu::always_inline]] static void trim(Vec& v) {
    if (v.capacity() - v.size() > v.size() / 8 + 1) v.shrink_to_fit();
  }

  Status object(V& out) {
    KELVANE_JSON_TRY(r_.enter());
    ++r_.p_;
    std::vector<Member> own;
    int c = r_.peek();
    if (c != '}') {
      if (c == -1) return r_.fail_at(Syntax::EofObject, r_.offset());
      if (c != '"') return r_.fail_here(Syntax::KeyMustBeString);
      if (std::uint32_t h = hint().members) own.reserve(h);
      ++depth_;
      for (;;) {
        std::string_view key;
        if (!r_.quick_str(key)) KELVANE_JSON_TRY(r_.scan_string(true, &key));
        // The key is copied before the value is read: the view may point
        // into the reader's scratch text.
        Member& m = own.emplace_back();
        // Built in place (faster than assigning to the empty key); should
        // the allocation fail, the key is left empty rather than destroyed.
        std::destroy_at(&m.key);
        try {
          std::construct_at(&m.key, key.data(), key.size());
        } catch (...) {
          std::construct_at(&m.key);
          throw;
        }
        c = r_.peek();
        if (c == -1) return r_.fail_at(Syntax::EofObject, r_.offset());
        if (c != ':') return r_.fail_here(Syntax::ExpectedColon);
        ++r_.p_;
        // Nothing else touches `own` while the value is read.
        KELVANE_JSON_TRY(value(m.value));
        c = r_.peek();
        if (c == ',') {
          ++r_.p_;
          c = r_.peek();
          if (c == '"') continue;
          if (c == '}') return r_.fail_here(Syntax::TrailingComma);
          if (c == -1) return r_.fail_at(Syntax::EofValue, r_.offset());
          return r_.fail_here(Syntax::KeyMustBeString);
        }
        if (c == '}') break;
        if (c == -1) return r_.fail_at(Syntax::EofObject, r_.offset());
        return r_.fail_here(Syntax::ExpectedCommaOrBrace);
      }
      --depth_;
      hint().members = static_cast<std::uint32_t>(std::min<std::size_t>(own.size(), kMaxHint));
      trim(own);
    }
    ++r_.p_;
    r_.leave();
    out.put_tag(Kind::Object);
    auto* obj = new (out.raw_ + V::kAt) typename V::Object();
    if constexpr (std::is_same_v<V, Value>) {
      obj->assign_unsorted(std::move(own));
    } else {
      obj->members() = std::move(own);
    }
    return {};
  }

  Status array(V& out) {
    KELVANE_JSON_TRY(r_.enter());
    ++r_.p_;
    typename V::Array own;
    int c = r_.peek();
    if (c != ']') {
      if (c == -1) return r_.fail_at(Syntax::EofList, r_.offset());
      if (std::uint32_t h = hint().elements) own.reserve(h);
      ++depth_;
      for (;;) {
        KELVANE_JSON_TRY(value(own.emplace_back()));
        c = r_.peek();
        if (c == ',') {
          ++r_.p_;
          c = r_.peek();
          if (c == ']') return r_.fail_here(Syntax::TrailingComma);
          continue;
        }
        if (c == ']') break;
        if (c == -1) return r_.fail_at(Syntax::EofList, r_.offset());
        return r_.fail_here(Syntax::ExpectedCommaOrBracket);
      }
      --depth_;
      hint().elements = static_cast<std::uint32_t>(std::min<std::size_t>(own.size(), kMaxHint));
      trim(own);
    }
    ++r_.p_;
    r_.leave();
    out.put_tag(Kind::Array);
    new (out.raw_ + V::kAt) typename V::Array(std::move(own));
    return {};
  }

  Reader& r_;
  std::size_t depth_ = 0;
  std::vector<Hint> hints_;
  std::vector<Frame> frames_;
};

namespace {

template <class V>
bool equal_impl(const V& a, const V& b) {
  Kind ka = a.kind(), kb = b.kind();
  if (ka != kb) return false;
  switch (ka) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.as_bool() == b.as_bool();
    case Kind::U64:
      return a.as_u64() == b.as_u64();
    case Kind::I64:
      return a.as_i64() == b.as_i64();
    case Kind::F64:
      return a.as_f64() == b.as_f64();
    case Kind::String:
      return a.as_string() == b.as_string();
    case Kind::Array: {
      auto& x = a.as_array();
      auto& y = b.as_array();
      if (x.size() != y.size()) return false;
      for (std::size_t k = 0; k < x.size(); ++k)
        if (!equal_impl(x[k], y[k])) return false;
      return true;
    }
    case Kind::Object: {
      auto& x = a.as_object().members();
      auto& y = b.as_object().members();
      if (x.size() != y.size()) return false;
      for (std::size_t k = 0; k < x.size(); ++k)
        if (x[k].key != y[k].key || !equal_impl(x[k].value, y[k].value)) return false;
      return true;
    }
  }
  return false;
}

}  // namespace

void value_kind_mismatch() {
  std::abort();
}

bool json_equal(const Value& a, const Value& b) {
  return equal_impl(a, b);
}
bool json_equal(const OrderedValue& a, const OrderedValue& b) {
  return equal_impl(a, b);
}

Result<Value> parse_value(Reader& r) {
  Value v;
  KELVANE_JSON_TRY(TreeParser<Value>(r).parse(v));
  return v;
}

Result<Value> parse_document(std::string_view text) {
  Reader r(text);
  Value v;
  KELVANE_JSON_TRY(TreeParser<Value>(r).parse(v));
  KELVANE_JSON_TRY(r.expect_end());
  return v;
}

Result<OrderedValue> parse_ordered(Reader& r) {
  OrderedValue v;
  KELVANE_JSON_TRY(TreeParser<OrderedValue>(r).parse(v));
  return v;
}

Result<Value> parse_value_recursive(Reader& r) {
  Value v;
  KELVANE_JSON_TRY(TreeParser<Value>(r).value(v));
  return v;
}

Result<OrderedValue> parse_ordered_recursive(Reader& r) {
  OrderedValue v;
  KELVANE_JSON_TRY(TreeParser<OrderedValue>(r).value(v));
  return v;
}

bool parse_value_flat(Reader& r, Value& out) {
  return TreeParser<Value>(r).flat_only(out);
}

bool parse_ordered_flat(Reader& r, OrderedValue& out) {
  return TreeParser<OrderedValue>(r).flat_only(out);
}

Result<OrderedValue> parse_ordered_finite(Reader& r) {
  std::string_view old = r.exchange_out_of_range_text(kNotFiniteText);
  OrderedValue v;
  auto st = TreeParser<OrderedValue>(r).parse(v);
  r.exchange_out_of_range_text(old);
  if (!st) return std::move(st).error();
  return v;
}

Value to_value(OrderedValue&& v) {
  switch (v.kind()) {
    case Kind::Null:
      return Value();
    case Kind::Bool:
      return Value(v.as_bool());
    case Kind::U64:
      return Value(v.as_u64());
    case Kind::I64:
      return Value(v.as_i64());
    case Kind::F64:
      return Value(v.as_f64());
    case Kind::String:
      return Value(std::move(v.as_string()));
    case Kind::Array: {
      Array a;
      a.reserve(v.as_array().size());
      for (auto& e : v.as_array()) a.push_back(to_value(std::move(e)));
      return Value(std::move(a));
    }
    case Kind::Object: {
      std::vector<Member> m;
      m.reserve(v.as_object().size());
      for (auto& e : v.as_object().members())
        m.push_back(Member{std::move(e.key), to_value(std::move(e.value))});
      Object o;
      o.assign_unsorted(std::move(m));
      return Value(std::move(o));
    }
  }
  return Value();
}

bool is_json_pointer(std::string_view p) noexcept {
  if (p.empty()) return true;
  if (p[0] != '/') return false;
  for (std::size_t k = 0; k < p.size(); ++k) {
    if (p[k] == '~' && (k + 1 >= p.size() || (p[k + 1] != '0' && p[k + 1] != '1'))) return false;
  }
  return true;
}

const Value* resolve_pointer(const Value& root, std::string_view p) {
  if (!is_json_pointer(p)) return nullptr;
  const Value* cur = &root;
  std::size_t k = 0;
  std::string token;
  while (k < p.size()) {
    ++k;  // the "/"
    std::size_t e = p.find('/', k);
    if (e == std::string_view::npos) e = p.size();
    token.clear();
    for (std::size_t j = k; j < e; ++j) {
      if (p[j] == '~') {
        token.push_back(p[j + 1] == '1' ? '/' : '~');
        ++j;
      } else {
        token.push_back(p[j]);
      }
    }
    k = e;
    if (cur->is_object()) {
      cur = cur->as_object().find(token);
      if (!cur) return nullptr;
    } else if (cur->is_array()) {
      if (token.empty() || (token.size() > 1 && token[0] == '0')) return nullptr;
      std::uint64_t idx = 0;
      for (char c : token)
        if (c < '0' || c > '9') return nullptr;
      auto r = std::from_chars(token.data(), token.data() + token.size(), idx);
      if (r.ec != std::errc() || idx >= cur->as_array().size()) return nullptr;
      cur = &cur->as_array()[idx];
    } else {
      return nullptr;
    }
  }
  return cur;
}

}  // namespace kelvane::core::json
