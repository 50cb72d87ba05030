#include "dist/format/dss/raw.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <limits>
#include <set>
#include <type_traits>
#include <variant>

#if defined(__SSE2__)
#include <tmmintrin.h>
#endif

#include "core/diagnostic/codes.hpp"
#include "core/memory/large_table.hpp"
#include "core/text/bits.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "dist/collect/findings.hpp"
#include "dist/emit/text_words.hpp"
#include "dist/format/dss/value.hpp"

namespace kelvane::dist::format::dss {

namespace codes = core::diagnostic::codes;
using core::diagnostic::DiagnosticInfo;

namespace {

// The first min(n, 8) bytes as a little-endian word, zero past them (below
// eight the loads overlap, so only words of equal lengths compare), reading
// no byte past the n given.
[[gnu::always_inline]] inline std::uint64_t word_of(const char* p, std::size_t n) {
  auto byte = [p](std::size_t k) {
    return std::uint64_t{static_cast<unsigned char>(p[k])} << (8 * k);
  };
  std::uint64_t x = 0;
  if (n >= 8) {
    std::memcpy(&x, p, 8);
  } else if (n >= 4) {
    // Two loads of four that overlap in the middle.
    std::uint32_t lo = 0, hi = 0;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    x = lo | std::uint64_t{hi} << (8 * (n - 4));
  } else if (n != 0) {
    x = byte(0) | byte(n / 2) | byte(n - 1);
  }
  return x;
}

// Up to eight bytes as a little-endian word (zero past the end), with ASCII
// capitals folded to small letters.
[[gnu::always_inline]] inline std::uint64_t folded_word(const char* p, std::size_t n) {
  return emit::fold_word(word_of(p, n));
}

// The fold so far taken on over one part of a key, ASCII letters folded,
// eight bytes at a step; the library's mixer finishes it (OpenDSS names
// ignore case, which the library's text hash does not; see
// dist/emit/text_words.hpp for the measured cost of folding a copy first).
[[gnu::always_inline]] inline std::uint64_t hash_part(std::uint64_t h, std::string_view part) {
  std::size_t i = 0;
  for (; i + 8 <= part.size(); i += 8)
    h = (h ^ folded_word(part.data() + i, 8)) * 0x100000001b3ull;
  h = (h ^ folded_word(part.data() + i, part.size() - i) ^ 0xff) * core::table::kGolden;
  return h ^ (h >> 29);
}

// The hash of an object's key as far as its class: the same for every
// spelling of the class, so that it is kept with the class.
inline std::uint64_t class_seed(std::string_view cls) {
  return hash_part(cls.size() * core::table::kGolden, cls);
}

// The class and name with ASCII letters folded, from the class's seed.
[[gnu::always_inline]] inline std::uint64_t object_hash_from(std::uint64_t seed,
                                                           std::string_view name) {
  return core::table::mix(hash_part(seed, name));
}

[[gnu::always_inline]] inline std::uint64_t object_hash(std::string_view cls,
                                                      std::string_view name) {
  return object_hash_from(class_seed(cls), name);
}

}  // namespace

namespace {

[[gnu::always_inline]] inline bool same_object(const RawObject& o, std::string_view cls,
                                               std::string_view name) {
  return core::text::ascii_ieq(o.class_name, cls) && core::text::ascii_ieq(o.name, name);
}

}  // namespace

std::uint64_t ObjectIndex::hash(std::string_view cls, std::string_view name) {
  return object_hash(cls, name);
}

std::optional<std::size_t> ObjectIndex::find(const std::vector<RawObject>& objects,
                                             std::string_view cls, std::string_view name,
                                             std::uint64_t hash) const {
  const std::uint32_t k =
      index_.find(hash, [&](std::uint32_t e) { return same_object(objects[e], cls, name); });
  if (k == core::table::RecordIndex::kNone) return std::nullopt;
  return k;
}

void ObjectIndex::make_room(const std::vector<RawObject>& objects) {
  if (index_.holds(count_ + 1)) return;
  index_.grow_for(2 * (count_ + 1), [&](std::uint32_t k) {
    return object_hash(objects[k].class_name, objects[k].name);
  });
}

std::optional<std::size_t> ObjectIndex::insert_or_assign(const std::vector<RawObject>& objects,
                                                         std::size_t idx) {
  const RawObject& o = objects[idx];
  return insert_or_assign(objects, idx, object_hash(o.class_name, o.name));
}

std::optional<std::size_t> ObjectIndex::insert_or_assign(const std::vector<RawObject>& objects,
                                                         std::size_t idx, std::uint64_t hash) {
  make_room(objects);
  const RawObject& o = objects[idx];
  const std::uint32_t k =
      index_.enter_or_replace(hash, static_cast<std::uint32_t>(idx), [&](std::uint32_t e) {
        return same_object(objects[e], o.class_name, o.name);
      });
  if (k == core::table::RecordIndex::kNone) {
    ++count_;
    return std::nullopt;
  }
  return k;
}

std::optional<std::size_t> ObjectIndex::find_or_insert(const std::vector<RawObject>& objects,
                                                       std::string_view cls,
                                                       std::string_view name,
                                                       std::uint64_t hash, std::size_t idx) {
  make_room(objects);
  const std::uint32_t k = index_.enter(hash, static_cast<std::uint32_t>(idx), [&](std::uint32_t e) {
    return same_object(objects[e], cls, name);
  });
  if (k == core::table::RecordIndex::kNone) {
    ++count_;
    return std::nullopt;
  }
  return k;
}

// Properties are plain views and flags: runs are moved and copied bytewise,
// and blocks are released without destroying what they hold.
static_assert(std::is_trivially_copyable_v<RawProperty> &&
              std::is_trivially_destructible_v<RawProperty>);

RawProperty* PropertyStore::take(std::size_t n) {
  if (n > kBlock / 4) {
    // A long run gets a block of its own; the block being filled stays.
    auto* p = static_cast<RawProperty*>(::operator new(n * sizeof(RawProperty)));
    blocks_.emplace_back(p);
    return p;
  }
  if (left_ < n) new_block();
  last_ = top_;
  top_ += n;
  left_ -= n;
  return last_;
}

void PropertyStore::new_block() {
  // A large script's later blocks are larger, their room offered for huge
  // pages.
  const std::size_t size = blocks_.size() < kSmallBlocks ? kBlock : kLargeBlock;
  std::unique_ptr<RawProperty, Release> block(
      static_cast<RawProperty*>(::operator new(size * sizeof(RawProperty))));
  RawProperty* const first = block.get();
  blocks_.push_back(std::move(block));
  top_ = first;
  if (size == kLargeBlock) core::memory::advise_huge_pages(top_, size * sizeof(RawProperty));
  left_ = size;
}

void PropertyStore::make_room(PropertyList& list, std::size_t n) {
  const std::size_t need = std::size_t{list.count_} + n;
  const std::size_t more = need - list.room_;
  if (list.data_ != nullptr && list.data_ == last_ && list.data_ + list.room_ == top_ &&
      left_ >= more) {
    // The run ends the room given out last: it grows where it is.
    top_ += more;
    left_ -= more;
    list.room_ = static_cast<std::uint32_t>(need);
    return;
  }
  const std::size_t room = list.room_ == 0 ? need : std::max(need, 2 * std::size_t{list.room_});
  RawProperty* p = take(room);
  if (list.count_ != 0) std::memcpy(p, list.data_, list.count_ * sizeof(RawProperty));
  list.data_ = p;
  list.room_ = static_cast<std::uint32_t>(room);
}

void PropertyStore::append_copy(PropertyList& to, const PropertyList& from) {
  // Room first: it may move `to`, which is `from` itself when an object is
  // made like itself, so the source is read after it.
  reserve(to, from.count_);
  append(to, from.data_, from.count_);
}

void PropertyStore::append(PropertyList& to, const RawProperty* from, std::size_t n) {
  reserve(to, n);
  if (n != 0) std::memcpy(to.data_ + to.count_, from, n * sizeof(RawProperty));
  to.count_ += static_cast<std::uint32_t>(n);
}

namespace {

// Places in the command table: "new", "edit", then the three spellings of
// "more" up to "~".
constexpr std::size_t kEditCommand = 1;
constexpr std::size_t kTildeCommand = 4;

constexpr std::string_view kActionRoot =
    "place included files inside the include root, or merge them into the case";
constexpr std::string_view kActionCaseDir =
    "place included files inside the case directory, or merge them into the case";

std::string_view trim_ws(std::string_view s) {
  auto ws = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Unicode white space at the start of a line (ASCII and the common
// multi-byte spaces).
std::string_view skip_leading_space(std::string_view s) {
  while (!s.empty()) {
    const unsigned char c = static_cast<unsigned char>(s[0]);
    // Most lines begin with a letter: no multi-byte space to look for.
    if (c > ' ' && c < 0x80) break;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
      s.remove_prefix(1);
    } else if (s.starts_with("\xC2\xA0") || s.starts_with("\xC2\x85")) {
      s.remove_prefix(2);
    } else if (s.starts_with("\xE3\x80\x80") || s.starts_with("\xE2\x80\xA8") ||
               s.starts_with("\xE2\x80\xA9") || s.starts_with("\xE2\x80\xAF") ||
               s.starts_with("\xE2\x81\x9F") || s.starts_with("\xE1\x9A\x80") ||
               (s.size() >= 3 && s[0] == '\xE2' && s[1] == '\x80' &&
                static_cast<unsigned char>(s[2]) >= 0x80 &&
                static_cast<unsigned char>(s[2]) <= 0x8A)) {
      s.remove_prefix(3);
    } else {
      break;
    }
  }
  return s;
}

std::string parent_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// Splits a text into lines: '\n' ends a line, a '\r' before it goes with it,
// a last line without '\n' counts only when nonempty.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::uint64_t n = 0;
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t e = text.find('\n', p);
    std::string_view line;
    if (e == std::string_view::npos) {
      line = text.substr(p);
      p = text.size();
    } else {
      line = text.substr(p, e - p);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      p = e + 1;
    }
    if (!f(++n, line)) return;
  }
}

struct Components {
  bool absolute = false;
  std::vector<std::string_view> parts;
};

Components split_path(std::string_view p) {
  Components c;
  if (!p.empty() && p[0] == '/') c.absolute = true;
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t e = p.find('/', i);
    if (e == std::string_view::npos) e = p.size();
    std::string_view part = p.substr(i, e - i);
    if (!part.empty() && part != ".") c.parts.push_back(part);
    i = e + 1;
  }
  return c;
}

// Whether `path` lies under `root`: the root's components first, then plain
// names only.
std::optional<std::vector<std::string_view>> under_root(std::string_view path,
                                                        std::string_view root) {
  Components p = split_path(path), r = split_path(root);
  if (p.absolute != r.absolute) return std::nullopt;
  if (r.parts.size() > p.parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < r.parts.size(); ++i)
    if (r.parts[i] != p.parts[i]) return std::nullopt;
  std::vector<std::string_view> rest(p.parts.begin() + static_cast<std::ptrdiff_t>(r.parts.size()),
                                     p.parts.end());
  for (std::string_view part : rest)
    if (part == "..") return std::nullopt;
  return rest;
}

// A word of a plain statement: `key=value`, or a value alone (no key).
struct PlainWord {
  std::string_view key;
  std::string_view value;
};

#if defined(__SSE2__)
// Bit k set: byte k of the sixteen at q is one a plain word stops at, a
// byte of a class other than 0 in kPlainClass (the plain road's test checks
// every byte against the table), found by two table lookups, one per half
// of each byte: the stop bytes fall in six rows of sixteen (high halves 0,
// 2, 3, 4, 5 and 7), a bit each, and a low half lists the rows whose byte
// of that low half stops a word. Bytes from 0x80 up lie in no row.
[[gnu::target("ssse3")]] [[gnu::always_inline]] inline std::uint64_t plain_stops16_ssse3(
    const unsigned char* q) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  const __m128i low4 = _mm_set1_epi8(0x0f);
  // Rows: 0x0_ 1, 0x2_ 2, 0x3_ 4, 0x4_ 8, 0x5_ 16, 0x7_ 32.
  const __m128i rows = _mm_setr_epi8(1, 0, 2, 4, 8, 16, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0);
  // \t; blank ! " ' ( , /; =; @; [; { |.
  const __m128i lows =
      _mm_setr_epi8(2 | 8, 2, 2, 0, 0, 0, 0, 2, 2, 1, 0, 16 | 32, 2 | 32, 4, 0, 2);
  const __m128i row = _mm_shuffle_epi8(rows, _mm_and_si128(_mm_srli_epi16(v, 4), low4));
  const __m128i low = _mm_shuffle_epi8(lows, _mm_and_si128(v, low4));
  const __m128i none = _mm_cmpeq_epi8(_mm_and_si128(row, low), _mm_setzero_si128());
  return static_cast<std::uint16_t>(~_mm_movemask_epi8(none));
}

[[gnu::target("ssse3")]] [[gnu::always_inline]] inline std::uint64_t plain_stops64_ssse3(
    const unsigned char* q) {
  return plain_stops16_ssse3(q) | plain_stops16_ssse3(q + 16) << 16 |
         plain_stops16_ssse3(q + 32) << 32 | plain_stops16_ssse3(q + 48) << 48;
}

// The masks of n bytes at p into `masks` (n / 64 + 1 of them), 64 bytes at
// a step.
[[gnu::target("ssse3")]] [[gnu::noinline]] void plain_stops_ssse3(const unsigned char* p,
                                                                  std::size_t n,
                                                                  std::uint64_t* masks) {
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) masks[i / 64] = plain_stops64_ssse3(p + i);
  // The last bytes padded with zero bytes, which stop nothing.
  unsigned char tail[64] = {};
  if (i < n) std::memcpy(tail, p + i, n - i);
  masks[i / 64] = plain_stops64_ssse3(tail);
}
#endif

// The bytes of the text a plain word stops at, one bit per byte, 64 bytes
// to a mask, and the mask past the last byte empty; `masks` grows to hold
// them and is filled up to that mask. Without SSSE3, byte by byte.
void plain_stops(std::string_view text, std::vector<std::uint64_t>& masks) {
  const std::size_t n = text.size();
  if (masks.size() <= n / 64) masks.resize(n / 64 + 1);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
#if defined(__SSE2__)
  if (core::text::cpu_has_ssse3()) return plain_stops_ssse3(p, n, masks.data());
#endif
  std::fill(masks.begin(), masks.begin() + static_cast<std::ptrdiff_t>(n / 64 + 1), 0);
  for (std::size_t i = 0; i < n; ++i)
    if (kPlainClass[p[i]] != 0) masks[i / 64] |= std::uint64_t{1} << (i % 64);
}

// The first stop of a text of n bytes at k or after it, or n, by the text's
// stop masks.
[[gnu::always_inline]] inline std::size_t stop_from(const std::uint64_t* masks,
                                                    std::size_t n, std::size_t k) {
  std::size_t w = k / 64;
  std::uint64_t m = masks[w] & (~std::uint64_t{0} << (k % 64));
  while (m == 0) {
    if (++w * 64 >= n) return n;
    m = masks[w];
  }
  return w * 64 + static_cast<std::size_t>(std::countr_zero(m));
}

// The stops of a line lying at `base` in a text of `total` bytes, by the
// text's stop masks, made once for the whole text.
struct LineStops {
  const std::uint64_t* masks = nullptr;
  std::size_t total = 0;
  std::size_t base = 0;
  // The first stop at k or after it, or the line's end n (past it lie the
  // line's end and the next line).
  [[gnu::always_inline]] std::size_t from(std::size_t n, std::size_t k) const {
    const std::size_t at = stop_from(masks, total, base + k) - base;
    return at < n ? at : n;
  }
};

// The stops of a line of n bytes read in order, each once, by walking the
// set bits of the text's stop masks from the line's first byte.
class StopWalk {
 public:
  StopWalk(const LineStops& s, std::size_t n)
      : masks_(s.masks),
        total_(s.total),
        n_(n),
        w_(s.base / 64),
        m_(s.masks[s.base / 64] & (~std::uint64_t{0} << (s.base % 64))),
        at_(s.base / 64 * 64 - s.base) {}
  // The next stop, or the line's end n once they pass it.
  [[gnu::always_inline]] std::size_t next() {
    while (m_ == 0) {
      if (++w_ * 64 >= total_) return n_;
      m_ = masks_[w_];
      at_ += 64;
    }
    // The mask's first bit lies at or past the line's first byte: the sum
    // wraps back to the place in the line.
    const std::size_t at = at_ + static_cast<std::size_t>(std::countr_zero(m_));
    m_ &= m_ - 1;
    return at < n_ ? at : n_;
  }
  // Passes the blanks after a word of the line `s` that ended at `end`,
  // reading their stops, to `p`, the next word's place; false when the word
  // ended at anything but a blank or the line's end.
  [[gnu::always_inline]] bool pass_blanks(const char* s, std::size_t end, std::size_t& p) {
    p = end;
    if (end == n_) return true;
    if (kPlainClass[static_cast<unsigned char>(s[end])] != 1) return false;
    while (++p < n_ && kPlainClass[static_cast<unsigned char>(s[p])] == 1) next();
    return true;
  }

 private:
  const std::uint64_t* masks_;
  std::size_t total_;
  std::size_t n_;
  std::size_t w_;     // the mask being read
  std::uint64_t m_;   // its stops not read yet
  std::size_t at_;    // the line's place of the mask's first byte
};

// Cuts a line into plain words: runs of word bytes, each alone or as
// `key=value`, between blanks, up to a comment. False when the line holds
// anything else, which is left to the lexer; the words it gives are the
// lexer's for such a line. The ends of words are found through the line's
// stops.
bool plain_words(std::string_view text, std::vector<PlainWord>& out, const LineStops& stops) {
  out.clear();
  const std::size_t n = text.size();
  const char* const s = text.data();
  auto word_end = [&stops, n](std::size_t k) { return stops.from(n, k); };
  auto cls = [s](std::size_t k) { return kPlainClass[static_cast<unsigned char>(s[k])]; };
  std::size_t p = 0;
  while (p < n) {
    std::size_t b = p;
    p = word_end(p);
    if (p == b) return s[p] == '!';
    PlainWord w;
    if (p < n && s[p] == '=') {
      w.key = std::string_view(s + b, p - b);
      b = ++p;
      p = word_end(p);
      if (p == b) return false;
    }
    w.value = std::string_view(s + b, p - b);
    out.push_back(w);
    if (p == n || s[p] == '!') break;
    if (cls(p) != 1) return false;
    while (p < n && cls(p) == 1) ++p;
  }
  return true;
}

struct LoadFailure {
  bool refusal = false;
  std::string message;
};

class Reader {
 public:
  explicit Reader(ScriptState& s) : st_(s), sc_(s.script) {
    assert(command_table()[kEditCommand] == "edit" && command_table()[kTildeCommand] == "~");
  }

  void finding(const DiagnosticInfo& entry, LinePos pos, std::string_view message,
               std::optional<std::string_view> action = std::nullopt) {
    auto d = collect::finding_from_registry(entry,
                                            collect::position_prefix(pos.path, pos.line, message));
    if (action) d = std::move(d).with_suggested_action(*action);
    push(std::move(d));
  }

  void push(core::diagnostic::Diagnostic d) {
    if (sc_.finding_count < kMaxFindings) {
      ++sc_.finding_count;
      sc_.finding_texts.push_back(std::string(d.code()) + ": " + d.message());
      sc_.findings.push_back(std::move(d));
    } else {
      stop(
          "the script's retained findings reached the whole parse ceiling of 262144; execution "
          "stopped");
    }
  }

  void stop(std::string_view message) {
    if (sc_.stopped) return;
    sc_.stopped = true;
    auto d = collect::finding_from_registry(codes::READ_DSS_INCLUDE_BUDGET, message);
    sc_.finding_texts.push_back(std::string(d.code()) + ": " + d.message());
    sc_.findings.push_back(std::move(d));
  }

  bool count_preserved_record() {
    if (sc_.preserved_records >= kMaxPreservedRecords) {
      stop(
          "the script's preserved records reached the whole parse ceiling of 1048576; execution "
          "stopped");
      return false;
    }
    ++sc_.preserved_records;
    return true;
  }

  // A new object; the index names it from now on.
  std::size_t create_object(std::string_view cls, std::string_view name) {
    const std::size_t idx = sc_.objects.size();
    new_slot(class_text(cls), name);
    sc_.object_index.insert_or_assign(sc_.objects, idx);
    return idx;
  }

  // A fresh object of that class and name at the end of the list, made
  // from its members; the list doubles when full, its room offered for huge
  // pages once it is large.
  RawObject& new_slot(ClassName cls, HeldText name) {
    if (sc_.objects.size() == sc_.objects.capacity())
      core::memory::reserve_table(sc_.objects, std::max<std::size_t>(64, 2 * sc_.objects.size()));
    return sc_.objects.emplace_back(cls, name);
  }

  // The object of that class and name (a later New of the same object
  // edits it), or a new one: its position and whether it is new.
  // `held_class`, when given, is class_text(cls) already.
  std::pair<std::size_t, bool> find_or_create(std::string_view cls, std::string_view name,
                                              const ClassName* held_class = nullptr) {
    return find_or_create(cls, name, held_class, ObjectIndex::hash(cls, name));
  }
  // The same with the hash of the class and name given.
  std::pair<std::size_t, bool> find_or_create(std::string_view cls, std::string_view name,
                                              const ClassName* held_class, std::uint64_t hash) {
    const std::size_t idx = sc_.objects.size();
    if (auto found = sc_.object_index.find_or_insert(sc_.objects, cls, name, hash, idx))
      return {*found, false};
    new_slot(held_class ? *held_class : class_text(cls), name);
    return {idx, true};
  }

  std::optional<std::size_t> find_object(std::string_view cls, std::string_view name) const {
    return sc_.object_index.find(sc_.objects, cls, name);
  }

  // The class and name, viewing the line or a held text.
  std::optional<std::pair<std::string_view, std::string_view>> read_object_spec(DssLexer& lx,
                                                                                LinePos pos) {
    auto a = next_assignment(lx);
    if (!a) return std::nullopt;
    if (a->key && !core::text::ascii_ieq(*a->key, "object")) {
      finding(codes::PARSE_DSS_SOURCE_MALFORMED, pos,
              "expected Class.Name, got `" + std::string(*a->key) + "=`");
      return std::nullopt;
    }
    const std::string_view value = held_value(*a);
    auto spec = split_spec(value);
    if (!spec)
      finding(codes::PARSE_DSS_SOURCE_MALFORMED, pos,
              "malformed object spec `" + std::string(value) + "`");
    return spec;
  }

  // `Class.Name` cut at its first dot; none when either side is empty.
  // A class name is a few bytes: the dot is looked for in place.
  [[gnu::always_inline]] static std::optional<std::pair<std::string_view, std::string_view>>
  split_spec(std::string_view spec) {
    std::size_t dot = 0;
    while (dot < spec.size() && spec[dot] != '.') ++dot;
    if (dot == spec.size() || dot == 0 || dot + 1 == spec.size()) return std::nullopt;
    return std::pair{std::string_view(spec.data(), dot),
                     std::string_view(spec.data() + dot + 1, spec.size() - dot - 1)};
  }

  // OpenDSS's circuit elements: devices, controls and meters. A New of one
  // that exists leaves it as it is (OpenDSS warns and passes over the rest
  // of the statement, though a following `~` edits it); a New of another
  // object that exists (a code, shape, curve, wire or spacing) edits it.
  static bool is_circuit_element(std::string_view cls) {
    static constexpr std::string_view kElements[] = {
        "line",       "vsource",     "isource",     "vccs",           "load",
        "transformer", "regcontrol", "capacitor",   "reactor",        "capcontrol",
        "fault",      "generator",   "gendispatcher", "storage",      "storagecontroller",
        "relay",      "recloser",    "fuse",        "swtcontrol",     "pvsystem",
        "upfc",       "upfccontrol", "espvlcontrol", "indmach012",    "gicsource",
        "autotrans",  "invcontrol",  "expcontrol",  "gicline",        "gictransformer",
        "vsconverter", "monitor",    "energymeter", "sensor"};
    for (std::string_view e : kElements)
      if (core::text::ascii_ieq(cls, e)) return true;
    return false;
  }

  // The object a New statement names and whether the statement's
  // properties apply to it: a new one; the existing one of that class and
  // name, with a finding, edited when it is not a circuit element.
  std::pair<std::size_t, bool> new_object(std::string_view cls, std::string_view name,
                                          LinePos pos) {
    const auto [idx, created] = find_or_create(cls, name);
    if (created) return {idx, true};
    const std::string spec = std::string(cls) + "." + std::string(name);
    if (is_circuit_element(cls)) {
      finding(codes::PARSE_DSS_SOURCE_MALFORMED, pos,
              "duplicate `New " + spec +
                  "`; OpenDSS keeps the existing element and ignores the rest of the statement");
      sc_.active = idx;
      return {idx, false};
    }
    finding(codes::PARSE_DSS_SOURCE_MALFORMED, pos,
            "duplicate `New " + spec + "`; editing the existing object");
    return {idx, true};
  }

  // Resolves a key against a class table: the table name and its index, or
  // the lower-cased key with a finding.
  std::pair<PropertyName, std::optional<std::size_t>> resolve_key(const ClassTable* table,
                                                                  std::string_view key,
                                                                  LinePos pos) {
    if (!table) return {held_lower(key), std::nullopt};
    if (auto i = find_key(table, key)) {
      // OpenDSS takes an abbreviation as the first name in its table that
      // begins with it; one that begins others too is named, once a read.
      if (table->properties[*i].size() != key.size()) note_ambiguous(table, key, *i, pos);
      return {table->properties[*i], i};
    }
    finding(codes::READ_DSS_PROPERTY_UNKNOWN, pos,
            "unknown property `" + std::string(key) + "` on " + std::string(table->name) +
                "; kept as written");
    return {held_lower(key), std::nullopt};
  }

  // A finding for an abbreviation that begins more than one name of the
  // table, the first time the read meets it for that class.
  [[gnu::noinline]] void note_ambiguous(const ClassTable* table, std::string_view key,
                                        std::size_t taken, LinePos pos) {
    std::string others;
    for (std::size_t j = taken + 1; j < table->properties.size(); ++j)
      if (begins_with_folded(table->properties[j], key))
        others += (others.empty() ? "`" : ", `") + std::string(table->properties[j]) + "`";
    if (others.empty()) return;
    if (!ambiguous_keys_.emplace(table, lower(key)).second) return;
    finding(codes::READ_DSS_PROPERTY_UNKNOWN, pos,
            "property `" + std::string(key) + "` on " + std::string(table->name) +
                " abbreviates `" + std::string(table->properties[taken]) + "` and " + others +
                "; taken as `" + std::string(table->properties[taken]) +
                "`, the first in OpenDSS's order, as OpenDSS takes it");
  }

  // The place of a key in a class table, or none.
  std::optional<std::size_t> find_key(const ClassTable* table, std::string_view key) {
    // Statements of a class spell the same keys again and again: a key
    // resolved before is found by its bytes.
    // Two places per hash, the one filled last first, so that two keys of a
    // statement that share a hash do not evict each other.
    KeyMemo* memo = nullptr;
    if (!key.empty() && key.size() <= KeyMemo::kLength) {
      const unsigned h = static_cast<unsigned>(key.size()) * 31u +
                         static_cast<unsigned char>(key.front()) * 7u +
                         static_cast<unsigned char>(key.back()) +
                         static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(table) >> 4);
      memo = &key_memo_[(h % (key_memo_.size() / 2)) * 2];
      for (const KeyMemo* m : {memo, memo + 1}) {
        if (m->table != table || m->size != key.size()) continue;
        // Keys are a few bytes: compared in place rather than by a call.
        std::size_t i = 0;
        while (i < key.size() && m->text[i] == key[i]) ++i;
        if (i == key.size()) return m->index;
      }
    }
    const auto i = matches_keyword(key, table->properties);
    if (i && memo) {
      memo[1] = memo[0];
      memo->table = table;
      memo->size = static_cast<std::uint8_t>(key.size());
      std::memcpy(memo->text.data(), key.data(), key.size());
      memo->index = *i;
    }
    return i;
  }

  // A class table place as a property's slot (every table is far shorter
  // than the slot range).
  static std::uint8_t table_slot(std::size_t index) {
    return index < RawProperty::kNoSlot ? static_cast<std::uint8_t>(index) : RawProperty::kNoSlot;
  }

  // The key lower-cased, as a held view: of itself when it has no capital,
  // else of a held copy.
  const std::string_view& held_lower(std::string_view key) {
    for (char c : key)
      if (c >= 'A' && c <= 'Z') return sc_.texts.hold_view(sc_.texts.hold(lower(key)));
    return sc_.texts.hold_view(key);
  }

  // The value of an assignment as a property keeps it: a view of the
  // script text, or of a held copy of what a variable gave.
  std::string_view held_value(DssAssignment& a) {
    return a.substituted ? sc_.texts.hold(std::move(*a.substituted)) : a.value;
  }

  // Names one assignment (by its key, else by its position after the table
  // entry `at` used last) and appends it to `out`; `value` is held already.
  void add_property(const ClassTable* table, std::optional<std::size_t>& at,
                    std::optional<std::string_view> key, std::string_view value, bool quoted,
                    LinePos pos, std::vector<RawProperty>& out) {
    RawProperty p;
    p.quoted = quoted;
    if (!key) {
      if (table) {
        const std::size_t next = at ? *at + 1 : 0;
        if (next >= table->properties.size()) {
          finding(codes::PARSE_DSS_SOURCE_MALFORMED, pos,
                  "positional value `" + std::string(value) + "` beyond the last " +
                      std::string(table->name) + " property");
          at = table->properties.size();
        } else {
          at = next;
          p.name = table->properties[next];
          p.slot = table_slot(next);
        }
      }
    } else {
      auto [name, idx] = resolve_key(table, *key, pos);
      p.name = name;
      if (idx) p.slot = table_slot(*idx);
      at = idx;
    }
    p.value = value;
    out.push_back(p);
  }

  // Appends the line's remaining assignments to `out`.
  void read_properties(DssLexer& lx, const ClassTable* table,
                       std::optional<std::string_view> previous, LinePos pos,
                       std::vector<RawProperty>& out) {
    // Index of the last table entry used; table size when beyond the end.
    std::optional<std::size_t> at;
    if (table && previous) at = matches_keyword(*previous, table->properties);
    while (auto a = next_assignment(lx)) {
      if (!a->key && a->value.empty()) continue;
      substitute_words(*a, lx.variables);
      const std::string_view value = held_value(*a);
      add_property(table, at, a->key, value, a->quoted, pos, out);
    }
  }

  void assign_properties(std::size_t idx, std::vector<RawProperty>& props, LinePos pos) {
    sc_.active = idx;
    // A statement without `like=` that stays below the ceilings (nearly
    // every one) goes in whole.
    const auto is_like = [](const RawProperty& p) { return p.name && is_like_name(*p.name); };
    if (PropertyList& held = sc_.objects[idx].properties;
        held.size() + props.size() <= kMaxObjectProperties &&
        sc_.retained_properties + props.size() <= kMaxRetainedProperties &&
        std::none_of(props.begin(), props.end(), is_like)) {
      store_of(idx).append(held, props.data(), props.size());
      sc_.retained_properties += props.size();
      sc_.objects[idx].statement_ends.push_back(held.size());
      return;
    }
    {
      PropertyList& held = sc_.objects[idx].properties;
      if (held.empty())
        store_of(idx).reserve(held, std::min<std::size_t>(props.size(), kMaxObjectProperties));
    }
    for (RawProperty& p : props) {
      RawObject& o = sc_.objects[idx];
      if (is_like(p)) {
        splice(idx, p.value, pos);
        continue;
      }
      if (o.properties.size() >= kMaxObjectProperties) {
        finding(codes::READ_DSS_VALUE_CLAMPED, pos,
                std::string(o.class_name) +
                    ": property count exceeds the supported maximum of 65536; further assignments "
                    "dropped");
        continue;
      }
      if (sc_.retained_properties >= kMaxRetainedProperties) {
        finding(codes::READ_DSS_VALUE_CLAMPED, pos,
                std::string(o.class_name) +
                    ": the script's retained property count exceeds the supported maximum of "
                    "4194304; further assignments dropped");
        continue;
      }
      ++sc_.retained_properties;
      store_of(idx).push(o.properties, p);
    }
    sc_.objects[idx].statement_ends.push_back(sc_.objects[idx].properties.size());
  }

  void splice(std::size_t target, std::string_view value, LinePos pos) {
    const std::string_view cls = sc_.objects[target].class_name;
    auto src = find_object(cls, value);
    if (!src) {
      finding(codes::READ_DSS_REFERENCE_DROPPED, pos,
              "like=" + std::string(value) + " names an unknown " + std::string(cls));
      return;
    }
    const std::uint64_t n = sc_.objects[target].properties.size();
    const std::uint64_t m = sc_.objects[*src].properties.size();
    if (n + m > kMaxObjectProperties) {
      finding(codes::READ_DSS_VALUE_CLAMPED, pos,
              "like=" + std::string(value) + ": " + std::string(cls) +
                  " property count would exceed the supported maximum of 65536; splice refused");
      return;
    }
    if (sc_.retained_properties + m > kMaxRetainedProperties) {
      finding(codes::READ_DSS_VALUE_CLAMPED, pos,
              "like=" + std::string(value) +
                  ": the script's retained property count would exceed the supported maximum of "
                  "4194304; splice refused");
      return;
    }
    sc_.retained_properties += m;
    RawObject& t = sc_.objects[target];
    const RawObject& source = sc_.objects[*src];
    store_of(target).append_copy(t.properties, source.properties);
    // The source's ends are read afresh at each step: when an object is made
    // like itself, each push may move them.
    const std::size_t k = source.statement_ends.size();
    const bool ends_at_m = k != 0 && source.statement_ends.back() == m;
    for (std::size_t i = 0; i < k; ++i)
      t.statement_ends.push_back(source.statement_ends.begin()[i] + n);
    if (!ends_at_m) t.statement_ends.push_back(n + m);
  }

  // The table of a class (none for a class without one), by the class
  // name objects hold.
  const ClassTable* table_of(std::string_view cls) {
    // Objects hold the memo's own texts: most are found by their address.
    for (const ClassMemo& m : class_memo_)
      if (m.name.data() == cls.data() && m.name.size() == cls.size()) return m.table;
    for (const ClassMemo& m : class_memo_)
      if (m.name == cls) return m.table;
    class_text(cls);
    return first_memo().table;
  }

  // The table of a class as a statement spells it, or none; the class is
  // the first memo entry from then on.
  const ClassTable* find_table(std::string_view cls) {
    class_text(cls);
    return first_memo().table;
  }

  // The class name lower-cased, held once per class: its table's name, or
  // a text the script holds for a class without a table. The class and its
  // table are the first memo entry from now on.
  [[gnu::always_inline]] ClassName class_text(std::string_view cls) {
    // The spelling each class was last given, byte for byte, then (out of
    // line) its name with case ignored; what a spelling gives is the same
    // each time.
    if (first_memo().spelled_as(cls)) return first_memo().name;
    if (second_memo().spelled_as(cls)) {
      memo_first_ ^= 1;
      return first_memo().name;
    }
    return class_text_folded(cls);
  }

  // class_text for a spelling neither memo entry was last given.
  [[gnu::noinline]] ClassName class_text_folded(std::string_view cls) {
    std::size_t k = same_folded(first_memo().name, cls) ? 0
                    : same_folded(second_memo().name, cls) ? 1
                                                          : 2;
    if (k < 2) {
      if (k == 1) memo_first_ ^= 1;
      first_memo().spelled = cls;
      return first_memo().name;
    }
    ClassMemo m;
    m.spelled = cls;
    m.seed = class_seed(cls);
    m.table = find_class_table(cls);
    if (m.table) {
      m.name = m.table->name;
    } else {
      std::string lowered = lower(cls);
      auto it = other_classes_.find(lowered);
      if (it == other_classes_.end())
        it = other_classes_.emplace(lowered, &sc_.texts.hold_view(sc_.texts.hold(lowered))).first;
      m.name = *it->second;
    }
    // The new class takes the place of the second entry, which becomes the
    // first.
    memo_first_ ^= 1;
    first_memo() = m;
    return m.name;
  }

  // The property store of a class (as its objects hold it), or of the
  // object's class; each class memo entry keeps its class's store.
  PropertyStore& store_of(ClassName cls) {
    for (ClassMemo& m : class_memo_) {
      if (!m.name.is(cls)) continue;
      if (!m.store) m.store = &sc_.property_stores.of(cls);
      return *m.store;
    }
    return sc_.property_stores.of(cls);
  }
  PropertyStore& store_of(std::size_t idx) { return store_of(sc_.objects[idx].class_name); }

  void apply_line_properties(std::size_t idx, DssLexer& lx, LinePos pos) {
    const ClassTable* table = table_of(sc_.objects[idx].class_name);
    scratch_.clear();
    read_properties(lx, table, std::nullopt, pos, scratch_);
    assign_properties(idx, scratch_, pos);
  }

  void clear_script() {
    RawScript fresh;
    // The text being read (and the findings' texts) stay.
    fresh.texts = std::move(sc_.texts);
    fresh.finding_texts = std::move(sc_.finding_texts);
    fresh.findings = std::move(sc_.findings);
    fresh.finding_count = sc_.finding_count;
    fresh.stopped = sc_.stopped;
    fresh.clear_generation = sc_.clear_generation + 1;
    sc_ = std::move(fresh);
    // The memo's classes stay; their stores are the fresh script's.
    for (ClassMemo& m : class_memo_) m.store = nullptr;
  }

  // --- includes -----------------------------------------------------------

  std::optional<std::string> resolve_include(std::string_view label, std::string_view name,
                                             LinePos pos) {
    std::string n(name);
    for (char& c : n)
      if (c == '\\') c = '/';
    std::string joined;
    if (!n.empty() && n[0] == '/') {
      joined = n;
    } else {
      joined = st_.dirs.empty() ? std::string() : st_.dirs.back();
      joined += '/';
      joined += n;
      if (st_.dirs.empty() || st_.dirs.back().empty()) joined = n;
    }
    std::string norm = normalize_include_path(joined);
    if (!under_root(norm, st_.root)) {
      finding(codes::READ_DSS_INCLUDE_REFUSED, pos,
              std::string(label) + " " + std::string(name) + ": refused; include escapes " +
                  (st_.explicit_root ? "the include root" : "the case directory"),
              st_.explicit_root ? kActionRoot : kActionCaseDir);
      return std::nullopt;
    }
    return norm;
  }

  bool check_include_budget(std::string_view label, std::string_view path, LinePos pos) {
    if (st_.include_budget_exhausted || st_.include_files >= kMaxIncludeFiles ||
        st_.include_bytes >= kMaxIncludeBytes) {
      if (!st_.include_budget_exhausted) {
        st_.include_budget_exhausted = true;
        finding(codes::READ_DSS_INCLUDE_BUDGET, pos,
                std::string(label) + " " + std::string(path) +
                    ": refused; the case exceeded the include budget of 4096 files and 64 MiB, so "
                    "the rest of the includes were not followed",
                "check the case for an include cycle; a file that redirects to itself expands "
                "without bound");
      }
      return false;
    }
    ++st_.include_files;
    return true;
  }

  // The file's text (past a byte order mark), held by the script.
  std::variant<std::string_view, LoadFailure> load(std::string_view path) {
    // The parts returned view these two texts, which must outlive them.
    const std::string norm_path = normalize_include_path(path);
    const std::string norm_root = normalize_include_path(st_.loader.root_text);
    auto rest = under_root(norm_path, norm_root);
    if (!rest || !st_.loader.source)
      return LoadFailure{true, std::string(path) + " does not sit under the confinement root"};
    std::string rel;
    for (std::string_view part : *rest) {
      if (!rel.empty()) rel += '/';
      rel += part;
    }
    auto buf = st_.loader.source->referenced_buffer(rel);
    if (!buf.ok()) {
      const core::Error& e = buf.error();
      const std::string_view code = e.code();
      const bool refusal = code == "REQUEST.SOURCE.ESCAPES_ROOT" ||
                           code == "REQUEST.SOURCE.SYMLINK_REFUSED" ||
                           code == "REQUEST.SOURCE.NOT_A_FILE";
      return LoadFailure{refusal, e.fmt_display()};
    }
    std::string_view bytes = (*buf)->view();
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (auto fault = core::text::validate_utf8(bytes))
      return LoadFailure{false, "stream did not contain valid UTF-8: " + fault->describe()};
    return sc_.texts.hold(std::move(*buf), bytes);
  }

  void report_include_failure(std::string_view label, std::string_view path, const LoadFailure& f,
                              LinePos pos) {
    const std::string msg = std::string(label) + " " + std::string(path) + ": " + f.message;
    if (f.refusal)
      finding(codes::READ_DSS_INCLUDE_REFUSED, pos, msg,
              st_.explicit_root ? kActionRoot : kActionCaseDir);
    else
      finding(codes::READ_DSS_INCLUDE_LOAD_FAILED, pos, msg);
  }

  void include_file(DssLexer& lx, bool compile, Variables& collected, LinePos pos) {
    auto a = next_assignment(lx);
    if (!a) {
      finding(codes::PARSE_DSS_SOURCE_MALFORMED, pos, "redirect with no file");
      return;
    }
    const std::string_view label = compile ? "compile" : "redirect";
    auto path = resolve_include(label, a->value, pos);
    if (!path) return;
    if (st_.dirs.size() > kMaxIncludeDepth) {
      finding(codes::READ_DSS_INCLUDE_DEPTH_LIMIT, pos, "redirect depth limit at " + *path);
      return;
    }
    if (!check_include_budget(label, *path, pos)) return;
    auto loaded = load(*path);
    if (auto* f = std::get_if<LoadFailure>(&loaded)) {
      report_include_failure(label, *path, *f, pos);
      return;
    }
    // Held, as the properties it assigns view it.
    const std::string_view text = std::get<std::string_view>(loaded);
    st_.include_bytes += text.size();
    st_.dirs.push_back(parent_of(*path));
    // The included file starts from the including line's variables; they
    // come back unchanged after it unless it ran Clear.
    Variables aside = sc_.variables;
    const std::uint64_t gen = sc_.clear_generation;
    run(text, *path);
    if (sc_.clear_generation == gen) {
      // The included file's definitions join the including line's, which
      // become visible from its next line.
      Variables ended = std::move(sc_.variables);
      sc_.variables = std::move(aside);
      for (auto& [k, v] : ended) collected[k] = std::move(v);
    }
    const std::string included_dir = std::move(st_.dirs.back());
    st_.dirs.pop_back();
    if (compile && !st_.dirs.empty()) st_.dirs.back() = included_dir;
  }

  void define_variables(DssLexer& lx, Variables& collected, LinePos pos) {
    while (auto a = next_assignment(lx)) {
      if (!a->key && a->value.empty()) return;
      if (!a->key) continue;
      std::string name = lower(*a->key);
      // A value in quotes or parentheses is an expression OpenDSS evaluates
      // where the variable is used, by the variables then standing.
      std::string stored = !a->value.empty() && a->value[0] == '@' && !a->quoted
                               ? std::string(a->value)
                               : std::string("{").append(a->value) + "}";
      if (st_.variable_budget_exhausted || st_.variable_count >= kMaxVariables ||
          st_.variable_bytes + name.size() + stored.size() > kMaxVariableBytes) {
        if (!st_.variable_budget_exhausted) {
          st_.variable_budget_exhausted = true;
          finding(codes::READ_DSS_VALUE_CLAMPED, pos,
                  "var " + name +
                      ": refused; the case exceeded the variable budget of 4096 entries and 1024 "
                      "KiB, so further variables were not stored");
        }
        continue;
      }
      ++st_.variable_count;
      st_.variable_bytes += name.size() + stored.size();
      collected[std::move(name)] = std::move(stored);
    }
  }

  void buscoords(DssLexer& lx, LinePos pos) {
    auto a = next_assignment(lx);
    if (!a) {
      finding(codes::PARSE_DSS_SOURCE_MALFORMED, pos, "buscoords with no file");
      return;
    }
    auto path = resolve_include("buscoords", a->value, pos);
    if (!path) return;
    if (!check_include_budget("buscoords", *path, pos)) return;
    auto loaded = load(*path);
    if (auto* f = std::get_if<LoadFailure>(&loaded)) {
      report_include_failure("buscoords", *path, *f, pos);
      return;
    }
    const std::string_view text = std::get<std::string_view>(loaded);
    st_.include_bytes += text.size();
    for_each_line(text, [&](std::uint64_t n, std::string_view line) {
      if (sc_.stopped) return false;
      DssLexer cl = make_lexer(line, nullptr, false);
      auto first = next_word(cl);
      if (!first || first->text.empty()) return true;
      auto xw = next_word(cl);
      auto yw = next_word(cl);
      auto x = eval_number(xw ? xw->text : std::string(), xw && xw->quoted, nullptr);
      auto y = eval_number(yw ? yw->text : std::string(), yw && yw->quoted, nullptr);
      if (x.index() == 0 && y.index() == 0) {
        if (count_preserved_record())
          sc_.buscoords.push_back(
              {std::string(first->text), std::get<double>(x), std::get<double>(y)});
      } else {
        finding(codes::PARSE_DSS_SOURCE_MALFORMED, pos,
                "buscoords " + *path + ":" + std::to_string(n) + ": unparseable coordinates");
      }
      return true;
    });
  }

  void setbusxy(DssLexer& lx, LinePos pos) {
    std::optional<std::string> bus;
    std::optional<NumberResult<double>> x, y;
    int positional = 0;
    while (auto a = next_assignment(lx)) {
      int item = -1;
      if (a->key) {
        const std::string k = lower(*a->key);
        item = k == "bus" ? 0 : k == "x" ? 1 : k == "y" ? 2 : -1;
      } else {
        item = positional < 3 ? positional : -1;
        ++positional;
      }
      if (item == 0) bus = a->value;
      if (item == 1) x = eval_number(a->value, a->quoted, nullptr);
      if (item == 2) y = eval_number(a->value, a->quoted, nullptr);
    }
    if (bus && !bus->empty() && x && y && x->index() == 0 && y->index() == 0) {
      if (count_preserved_record())
        sc_.buscoords.push_back({*bus, std::get<double>(*x), std::get<double>(*y)});
    } else {
      finding(codes::PARSE_DSS_SOURCE_MALFORMED, pos, "setbusxy needs a bus and numeric x and y");
    }
  }

  // --- commands -----------------------------------------------------------

  void implicit_assignment(DssAssignment first, DssLexer& lx, LinePos pos) {
    const std::string_view key = *first.key;
    std::optional<std::size_t> obj;
    std::string_view prop;
    const std::size_t d1 = key.find('.');
    const std::size_t d2 = d1 == std::string::npos ? d1 : key.find('.', d1 + 1);
    auto unknown = [&](std::string_view cls, std::string_view name) {
      finding(
          codes::READ_DSS_REFERENCE_DROPPED, pos,
          "property reference to unknown object `" + lower(cls) + "." + std::string(name) + "`");
    };
    if (d2 != std::string::npos) {
      const std::string_view cls = key.substr(0, d1), name = key.substr(d1 + 1, d2 - d1 - 1);
      obj = find_object(cls, name);
      if (!obj) return unknown(cls, name);
      prop = key.substr(d2 + 1);
    } else {
      if (!sc_.active) {
        finding(codes::PARSE_DSS_SOURCE_MALFORMED, pos,
                "`" + std::string(key) + "=` with no active object");
        return;
      }
      if (d1 != std::string::npos) {
        const std::string_view cls = sc_.objects[*sc_.active].class_name;
        const std::string_view name = key.substr(0, d1);
        obj = find_object(cls, name);
        if (!obj) return unknown(cls, name);
        prop = key.substr(d1 + 1);
      } else {
        obj = sc_.active;
        prop = key;
      }
    }
    sc_.active = obj;
    const ClassTable* table = table_of(sc_.objects[*obj].class_name);
    std::vector<RawProperty>& props = scratch_;
    props.clear();
    RawProperty p;
    substitute_words(first, lx.variables);
    p.value = held_value(first);
    p.quoted = first.quoted;
    auto [name, idx] = resolve_key(table, prop, pos);
    p.name = name;
    if (idx) p.slot = table_slot(*idx);
    props.push_back(std::move(p));
    read_properties(lx, table, prop, pos, props);
    assign_properties(*obj, props, pos);
  }

  void line(std::string_view text, std::string_view path, std::uint64_t n) {
    const LinePos pos{path, n};
    if (st_.plain_road && (new_statement(text) || plain_statement(text, pos))) return;
    // The line sees the variables as they stood when it began: nothing
    // changes them while it runs (an include restores them, Clear ends the
    // line), and what it defines joins them once it ends.
    Variables collected;
    DssLexer lx = make_lexer(text, &sc_.variables, false);
    execute(lx, collected, pos);
    for (auto& [k, v] : collected) sc_.variables[k] = std::move(v);
  }

  // A New statement of `key=value` words for a new object of a class with a
  // table, every key found in it (the bulk of a feeder): what the plain road
  // makes of it, read in one walk over its stops and written in place.
  // False, with nothing done, for anything else.
  [[gnu::noinline]] bool new_statement(std::string_view text) {
    const std::size_t n = text.size();
    if (n < 4 || (text[0] | 0x20) != 'n') return false;
    const char* const s = text.data();
    const auto view = [s](std::size_t b, std::size_t e) { return std::string_view(s + b, e - b); };
    // Each word ends at the next stop, which must be the text's end or a
    // blank; the blanks after it are stops too, read as they are passed.
    StopWalk stops(stops_, n);
    std::size_t p = 0;
    const std::size_t command_end = stops.next();
    if (!stops.pass_blanks(s, command_end, p) || command_of(view(0, command_end)) != std::size_t{0})
      return false;
    const std::size_t spec_begin = p;
    const std::size_t spec_end = stops.next();
    if (spec_end == spec_begin || !stops.pass_blanks(s, spec_end, p)) return false;
    const auto spec = split_spec(view(spec_begin, spec_end));
    if (!spec || is_circuit(spec->first)) return false;
    const ClassTable* table = find_table(spec->first);
    if (!table) return false;
    const ClassName held_class = first_memo().name;
    // The object's slot in the index is fetched while the properties are
    // read.
    const std::uint64_t hash = object_hash_from(first_memo().seed, spec->second);
    sc_.object_index.prefetch(hash);
    KeyShape& shape = shape_of(table);
    // The properties are written where the object's run will begin.
    PropertyStore& store = store_of(held_class);
    RawProperty* const props = store.room(kDirectProperties);
    std::size_t count = 0;
    while (p < n) {
      if (count == kDirectProperties) return false;
      const std::size_t key_begin = p;
      const std::size_t key_end = stops.next();
      if (key_end == key_begin || key_end == n || s[key_end] != '=') return false;
      const std::size_t value_begin = key_end + 1;
      const std::size_t value_end = stops.next();
      if (value_end == value_begin || !stops.pass_blanks(s, value_end, p)) return false;
      const std::string_view key = view(key_begin, key_end);
      std::size_t index;
      std::uint8_t slot;
      if (const KeyShape::Key* known = count < KeyShape::kKeys ? shape.find(count, key) : nullptr) {
        index = known->index;
        slot = known->slot;
      } else {
        const std::optional<std::size_t> at = find_key(table, key);
        // An abbreviation takes the statement's road, which names one of
        // more than one name.
        if (at && table->properties[*at].size() != key.size()) return false;
        if (count < KeyShape::kKeys) shape.learn(count, key, at);
        // `like=` takes the statement's road.
        if (!at || is_like_name(table->properties[*at])) return false;
        index = *at;
        slot = table_slot(index);
      }
      props[count++] = {view(value_begin, value_end), false, slot, table->properties[index]};
    }
    if (sc_.retained_properties + count > kMaxRetainedProperties) return false;
    const auto [idx, created] = find_or_create(spec->first, spec->second, &held_class, hash);
    if (!created) return false;
    RawObject& o = sc_.objects[idx];
    if (count != 0) store.commit(o.properties, count);
    sc_.retained_properties += count;
    o.statement_ends.push_back(count);
    sc_.active = idx;
    return true;
  }

  static bool is_circuit(std::string_view cls) {
    return cls.size() == 7 && core::text::ascii_ieq(cls, "circuit");
  }

  static bool is_like_name(std::string_view name) {
    return name.size() == 4 && std::memcmp(name.data(), "like", 4) == 0;
  }

  // A New, Edit or More statement of plain words (the bulk of a feeder),
  // read straight from its words. False, with nothing done, when the
  // statement takes the lexer's road: other words, other commands, or
  // anything that ends in a finding before its properties are read.
  bool plain_statement(std::string_view text, LinePos pos) {
    std::vector<PlainWord>& w = plain_;
    if (!plain_words(text, w, stops_) || w.empty() || !w[0].key.empty()) return false;
    const auto cmd = command_of(w[0].value);
    if (!cmd || *cmd > kTildeCommand) return false;
    std::size_t idx = 0, first = 1;
    if (*cmd <= kEditCommand) {
      if (w.size() < 2 || !w[1].key.empty()) return false;
      const auto spec = split_spec(w[1].value);
      if (!spec) return false;
      const auto [cls, obj] = *spec;
      if (*cmd == kEditCommand) {
        auto found = find_object(cls, obj);
        if (!found) return false;
        idx = *found;
      } else {
        if (core::text::ascii_ieq(cls, "circuit")) return false;
        const auto [made, applies] = new_object(cls, obj, pos);
        if (!applies) return true;
        idx = made;
      }
      first = 2;
    } else {
      if (!sc_.active) return false;
      idx = *sc_.active;
    }
    const ClassTable* table = table_of(sc_.objects[idx].class_name);
    scratch_.clear();
    std::optional<std::size_t> at;
    KeyShape* shape = table ? &shape_of(table) : nullptr;
    for (std::size_t i = first; i < w.size(); ++i) {
      const std::size_t k = i - first;
      if (shape && k < KeyShape::kKeys && !w[i].key.empty()) {
        if (const KeyShape::Key* known = shape->find(k, w[i].key)) {
          at = known->index;
          scratch_.push_back({w[i].value, false, known->slot, table->properties[known->index]});
          continue;
        }
        add_property(table, at, w[i].key, w[i].value, false, pos, scratch_);
        shape->learn(k, w[i].key, at);
        continue;
      }
      add_property(table, at, w[i].key.empty() ? std::nullopt : std::optional(w[i].key),
                   w[i].value, false, pos, scratch_);
    }
    assign_properties(idx, scratch_, pos);
    return true;
  }

  // The keys of a class's last plain statement, place by place, by their
  // bytes: a feeder's statements of one class mostly spell the same keys in
  // the same order.
  struct KeyShape {
    static constexpr std::size_t kKeys = 12;
    // No key is empty: a place of size 0 holds none.
    static constexpr std::uint8_t kNone = 0;
    struct Key {
      std::uint8_t size = kNone;
      std::uint8_t slot = RawProperty::kNoSlot;  // table_slot(index)
      std::array<char, 22> text{};
      std::uint64_t head = 0;  // word_of its first eight bytes (or fewer)
      std::size_t index = 0;
    };
    const ClassTable* table = nullptr;
    std::array<Key, kKeys> keys{};
    // The key at place k when it is the one held there, else none.
    [[gnu::always_inline]] const Key* find(std::size_t k, std::string_view key) const {
      const Key& s = keys[k];
      const std::size_t n = key.size();
      if (s.size == n && s.head == word_of(key.data(), std::min<std::size_t>(n, 8)) &&
          (n <= 8 || std::memcmp(s.text.data() + 8, key.data() + 8, n - 8) == 0))
        return &s;
      return nullptr;
    }
    // Holds the key at place k with its table place (none when it has none,
    // or names `like`, which a statement's road reads).
    void learn(std::size_t k, std::string_view key, std::optional<std::size_t> index) {
      Key& s = keys[k];
      s.size = kNone;
      if (index && key.size() <= s.text.size() && !is_like_name(table->properties[*index])) {
        std::memcpy(s.text.data(), key.data(), key.size());
        s.size = static_cast<std::uint8_t>(key.size());
        s.head = word_of(key.data(), std::min<std::size_t>(key.size(), 8));
        s.index = *index;
        s.slot = table_slot(*index);
      }
    }
  };
  KeyShape& shape_of(const ClassTable* table) {
    for (KeyShape& s : shapes_)
      if (s.table == table) return s;
    KeyShape& s = shapes_[next_shape_++ % shapes_.size()];
    s = KeyShape{};
    s.table = table;
    return s;
  }

  // The command a word names; the last word matched is kept by its bytes,
  // as a feeder's statements mostly begin with the same word.
  [[gnu::always_inline]] std::optional<std::size_t> command_of(std::string_view word) {
    const std::size_t n = word.size();
    if (n == command_memo_.size &&
        command_memo_.head == word_of(word.data(), std::min<std::size_t>(n, 8)) &&
        (n <= 8 || std::equal(word.begin() + 8, word.end(), command_memo_.text.begin() + 8)))
      return command_memo_.index;
    const auto cmd = match_command(word);
    if (cmd && n <= command_memo_.text.size()) {
      std::copy(word.begin(), word.end(), command_memo_.text.begin());
      command_memo_.size = n;
      command_memo_.head = word_of(word.data(), std::min<std::size_t>(n, 8));
      command_memo_.index = *cmd;
    }
    return cmd;
  }

  void execute(DssLexer& lx, Variables& collected, LinePos pos) {
    auto first = next_assignment(lx);
    if (!first || (!first->key && first->value.empty())) return;
    if (first->key) return implicit_assignment(std::move(*first), lx, pos);
    const std::string word(first->value);
    auto rest_text = [&] { return std::string(trim_ws(lx.text.substr(lx.position))); };
    auto cmd = match_command(word);
    if (!cmd) {
      finding(codes::PARSE_DSS_SOURCE_MALFORMED, pos,
              "unknown command `" + word + "`; line preserved verbatim");
      if (count_preserved_record()) sc_.commands.push_back({word, rest_text()});
      return;
    }
    const std::string_view name = command_table()[*cmd];
    if (name == "new") {
      auto spec = read_object_spec(lx, pos);
      if (!spec) return;
      if (core::text::ascii_ieq(spec->first, "circuit")) {
        sc_.circuit = spec->second;
        const std::size_t idx = create_object("vsource", "source");
        return apply_line_properties(idx, lx, pos);
      }
      const auto [idx, applies] = new_object(spec->first, spec->second, pos);
      if (applies) apply_line_properties(idx, lx, pos);
      return;
    }
    if (name == "edit" || name == "select") {
      auto spec = read_object_spec(lx, pos);
      if (!spec) return;
      auto found = find_object(spec->first, spec->second);
      if (!found) {
        finding(codes::READ_DSS_REFERENCE_DROPPED, pos,
                std::string("`") + (name == "edit" ? "Edit " : "Select ") +
                    std::string(spec->first) + "." + std::string(spec->second) +
                    "` on an unknown object");
        return;
      }
      if (name == "select") {
        sc_.active = found;
        return;
      }
      return apply_line_properties(*found, lx, pos);
    }
    if (name == "more" || name == "m" || name == "~") {
      if (!sc_.active) {
        finding(codes::PARSE_DSS_SOURCE_MALFORMED, pos, "`~` with no active object");
        return;
      }
      return apply_line_properties(*sc_.active, lx, pos);
    }
    if (name == "set") {
      while (auto a = next_assignment(lx)) {
        if (!a->key && a->value.empty()) return;
        if (!count_preserved_record()) return;
        substitute_words(*a, lx.variables);
        sc_.options.push_back({a->key ? lower(*a->key) : std::string(), std::string(a->value),
                               a->quoted, sc_.objects.size()});
      }
      return;
    }
    if (name == "var") return define_variables(lx, collected, pos);
    if (name == "clear" || name == "clearall") return clear_script();
    if (name == "compile" || name == "redirect")
      return include_file(lx, name == "compile", collected, pos);
    if (name == "setbusxy") return setbusxy(lx, pos);
    if (name == "buscoords") return buscoords(lx, pos);
    if (name == "//") return;
    if (name == "batchedit") {
      const std::size_t at = lx.position;
      if (batch_edit(lx, pos)) return;
      lx.position = at;
    }
    if (count_preserved_record()) sc_.commands.push_back({std::string(name), rest_text()});
  }

  // OpenDSS's BatchEdit `Class.pattern prop=value ...`: the properties, as
  // an Edit gives them, to every object of the class whose name the pattern
  // finds, in the order they were made; the objects made after it keep
  // theirs. False, with a finding, when the pattern is one this reader does
  // not match: the command is then kept.
  bool batch_edit(DssLexer& lx, LinePos pos) {
    auto spec = read_object_spec(lx, pos);
    if (!spec) return false;
    const std::string spelled = std::string(spec->first) + "." + std::string(spec->second);
    const auto pattern = NamePattern::compile(spec->second);
    if (!pattern) {
      finding(codes::READ_DSS_VALUE_UNSUPPORTED, pos,
              "`BatchEdit " + spelled +
                  "`: the name pattern is a regular expression this reader does not match; the "
                  "command is kept as written and not applied");
      return false;
    }
    const std::string cls = lower(spec->first);
    std::size_t edited = 0;
    for (std::size_t i = 0; i < sc_.objects.size(); ++i) {
      const RawObject& o = sc_.objects[i];
      if (!(o.class_name == std::string_view(cls)) || !pattern->matches(o.name)) continue;
      // An object a later `New Circuit` made again is not the one named.
      if (find_object(cls, o.name) != i) continue;
      DssLexer each = lx;
      apply_line_properties(i, each, pos);
      ++edited;
    }
    if (edited == 0)
      finding(codes::READ_DSS_REFERENCE_DROPPED, pos,
              "`BatchEdit " + spelled + "` finds no object; nothing is edited");
    return true;
  }

  void run(std::string_view text, std::string_view path) {
    // The stops of the whole text, which its plain lines read (an included
    // file's run has its own).
    std::vector<std::uint64_t> masks;
    if (st_.plain_road) plain_stops(text, masks);
    bool in_block = false;
    for_each_line(text, [&](std::uint64_t n, std::string_view raw) {
      if (in_block) {
        if (raw.find("*/") != std::string_view::npos) in_block = false;
        return true;
      }
      std::string_view l = skip_leading_space(raw);
      if (l.size() >= 2 && l[0] == '/' && l[1] == '*') {
        if (l.find("*/") == std::string_view::npos) in_block = true;
        return true;
      }
      if (sc_.stopped) return false;
      stops_ = {masks.data(), text.size(), static_cast<std::size_t>(l.data() - text.data())};
      line(l, path, n);
      return !sc_.stopped;
    });
  }

 private:
  ScriptState& st_;
  RawScript& sc_;
  // The most properties a statement read in one walk holds.
  static constexpr std::size_t kDirectProperties = 16;
  // The assignments of the line being read (a line runs no other line).
  std::vector<RawProperty> scratch_;
  std::vector<PlainWord> plain_;
  // The stops of the line being read.
  LineStops stops_;
  // The tables of the last two classes (a feeder's statements alternate
  // between a few), and their class names.
  // `spelled` views the held text (or literal) the class was last named by.
  struct ClassMemo {
    ClassName name;
    const ClassTable* table = nullptr;
    // The class's property store, once asked for.
    PropertyStore* store = nullptr;
    std::string_view spelled;
    // class_seed of the class, which each spelling of it gives.
    std::uint64_t seed = 0;
    [[gnu::always_inline]] bool spelled_as(std::string_view cls) const {
      return spelled.size() == cls.size() &&
             core::text::same_bytes(spelled.data(), cls.data(), cls.size());
    }
  };
  // The first entry (the class named last) is class_memo_[memo_first_]: a
  // change of class between the two flips the place, moving no entry.
  std::array<ClassMemo, 2> class_memo_{};
  std::size_t memo_first_ = 0;
  ClassMemo& first_memo() { return class_memo_[memo_first_]; }
  ClassMemo& second_memo() { return class_memo_[memo_first_ ^ 1]; }
  // Classes without a table, by lower-cased name, to the text held for them.
  std::map<std::string, const std::string_view*, std::less<>> other_classes_;
  // The command word matched last, by its bytes (none while `size` is
  // beyond the text's room).
  struct CommandMemo {
    std::array<char, 16> text{};
    std::uint64_t head = 0;  // word_of its first eight bytes (or fewer)
    std::size_t size = std::numeric_limits<std::size_t>::max();
    std::size_t index = 0;
  };
  CommandMemo command_memo_;
  // Keys resolved against a class table, by their bytes.
  struct KeyMemo {
    static constexpr std::size_t kLength = 22;
    const ClassTable* table = nullptr;
    std::uint8_t size = 0;
    std::array<char, kLength> text{};
    std::size_t index = 0;
  };
  std::array<KeyMemo, 128> key_memo_{};
  // Abbreviations of more than one name already named, by class table.
  std::set<std::pair<const ClassTable*, std::string>> ambiguous_keys_;
  std::array<KeyShape, 4> shapes_{};
  std::size_t next_shape_ = 0;
};

}  // namespace

void RawScript::release_properties(std::string_view cls) {
  const std::optional<ClassName> held = property_stores.release(cls);
  if (!held) return;
  for (RawObject& o : objects)
    if (o.class_name.is(*held)) o.properties = PropertyList();
}

std::optional<std::size_t> match_command(std::string_view word) {
  return matches_keyword(word, command_table());
}

std::string normalize_include_path(std::string_view path) {
  const bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string_view> kept;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t e = path.find('/', i);
    if (e == std::string_view::npos) e = path.size();
    std::string_view part = path.substr(i, e - i);
    i = e + 1;
    if (part.empty() || part == ".") continue;
    if (part == ".." && !kept.empty() && kept.back() != "..") {
      kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k) out += '/';
    out += kept[k];
  }
  return out;
}

void run_script(ScriptState& state, std::string_view text, std::string_view path) {
  Reader(state).run(text, path);
}

RawScript parse_script(std::string_view text, std::string_view case_path, std::string_view root,
                       bool explicit_root, IncludeLoader loader, bool plain_road,
                       core::source::BufferRef holder) {
  ScriptState st;
  st.plain_road = plain_road;
  st.dirs.push_back(parent_of(case_path));
  st.root = std::string(root);
  st.loader = std::move(loader);
  st.explicit_root = explicit_root;
  const std::string_view held = holder ? st.script.texts.hold(std::move(holder), text)
                                       : st.script.texts.hold(std::string(text));
  run_script(st, held, case_path);
  return std::move(st.script);
}

DistResult<RawScript> read_case_text(const core::source::Source& source, bool plain_road) {
  auto buffer = source.primary_buffer();
  if (!buffer.ok()) return DistError(error::FormatRead{"dss", buffer.error().fmt_display()});
  std::string_view bytes = (*buffer)->view();
  if (bytes.size() > 2 && bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (auto fault = core::text::validate_utf8(bytes))
    return DistError(error::FormatRead{"case text", "not valid UTF-8: " + fault->describe()});
  IncludeLoader loader;
  loader.source = &source;
  std::string case_path, root;
  bool explicit_root = false;
  const std::string& name = source.name();
  if (const core::source::AcquisitionRoot* r = source.is_file() ? source.root() : nullptr) {
    root = normalize_include_path(r->path());
    loader.root_text = r->path();
    case_path = r->path();
    auto append = [&](std::string_view c) {
      if (!c.empty() && c[0] == '/') {
        case_path = std::string(c);
      } else {
        if (case_path.empty() || case_path.back() != '/') case_path += '/';
        case_path += c;
      }
    };
    for (const std::string& c : (*buffer)->directory()) append(c);
    const std::size_t slash = name.rfind('/');
    append(slash == std::string::npos ? std::string_view(name)
                                      : std::string_view(name).substr(slash + 1));
    explicit_root = r->is_explicit();
  } else {
    root = normalize_include_path(parent_of(name) == "/" ? "/" : parent_of(name));
    loader.root_text = root;
    case_path = name;
  }
  return parse_script(bytes, case_path, root, explicit_root, std::move(loader), plain_road,
                      *buffer);
}

}  // namespace kelvane::dist::format::dss
