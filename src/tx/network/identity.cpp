#include "tx/network/identity.hpp"

#include "core/memory/prefetch.hpp"
#include "core/num/digits.hpp"
#include "core/table/flat_table.hpp"
#include "core/table/hash.hpp"
#include "core/text/bits.hpp"
#include "tx/network/identity_by_text.hpp"
#include "tx/network/numbered_ids.hpp"
#include "tx/network/validate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelvane::tx::network {

namespace {

template <class Rec>
void collect(const std::vector<Rec>& rows, UidSet& out) {
  for (const Rec& r : rows)
    if (r.uid) out.insert(*r.uid);
}

// The filling result never depends on the hash (the table below answers
// membership only).
std::uint64_t text_hash(std::string_view s) {
  return uid_text_hash(s);
}

// The state of one filling pass, shared by all tables: per text, whether it
// is used and, for a base text, how many candidates it has produced. One
// lookup serves both the counter of a base and the use of the base itself.
//
// Texts are kept once in an arena, their state in a dense entry list, and
// they are found through a record index of entry numbers and hash tags
// (grown as texts are added), so a lookup builds no string and touches
// little memory.
class Filler {
 public:
  explicit Filler(const BalancedNetwork& net) {
    const std::size_t records = net->buses->size() + net->loads->size() + net->shunts->size() +
                                net->static_var_compensators->size() + net->branches->size() +
                                net->switches->size() + net->generators->size() +
                                net->storage->size() + net->hvdc->size() +
                                net->transformers_3w->size();
    records_ = records;
    // Room for about one text per record before the index grows.
    index_.size_for(std::max<std::size_t>(records, 42));
    entries_.reserve(records);
    arena_.reserve(records * 10);
    auto add = [&](const auto& rows) {
      for (const auto& r : rows)
        if (r.uid) entries_[find_or_add(*r.uid)].used = true;
    };
    add(*net->buses);
    add(*net->loads);
    add(*net->shunts);
    add(*net->static_var_compensators);
    add(*net->branches);
    add(*net->switches);
    add(*net->generators);
    add(*net->storage);
    add(*net->hvdc);
    add(*net->transformers_3w);
  }

  // The base itself on its first use, else the base, "-" and the next
  // counter value, skipping texts already used. Returns the entry number of
  // the text given out.
  std::uint32_t next(std::string_view base) { return next(base, text_hash(base)); }
  // The same with the base's hash already known.
  std::uint32_t next(std::string_view base, std::uint64_t base_hash) {
    const std::uint32_t b = find_or_add(base, base_hash);
    for (;;) {
      const std::uint64_t n = ++entries_[b].counter;
      if (n == 1) {
        if (!entries_[b].used) {
          entries_[b].used = true;
          return b;
        }
        continue;
      }
      char buf[128];
      std::string long_candidate;
      std::string_view candidate;
      if (base.size() + 21 <= sizeof buf) {
        std::memcpy(buf, base.data(), base.size());
        char* at = buf + base.size();
        *at++ = '-';
        at = std::to_chars(at, buf + sizeof buf, n).ptr;
        candidate = std::string_view(buf, static_cast<std::size_t>(at - buf));
      } else {
        long_candidate.assign(base);
        long_candidate += '-';
        long_candidate += std::to_string(n);
        candidate = long_candidate;
      }
      const std::uint32_t c = find_or_add(candidate);
      if (!entries_[c].used) {
        entries_[c].used = true;
        return c;
      }
    }
  }

  // How many records the ten tables hold.
  std::size_t records() const { return records_; }

  // The text of an entry; valid until the next lookup adds a text.
  std::string_view text(std::uint32_t e) const {
    return std::string_view(arena_.data() + entries_[e].offset, entries_[e].size);
  }
  // The hash of an entry's text.
  std::uint64_t hash(std::uint32_t e) const { return entries_[e].hash; }

  // Starts loading the table slot where a text of this hash is looked for.
  void prefetch(std::uint64_t h) const { index_.prefetch(h); }

 private:
  struct Entry {
    std::uint64_t counter = 0;
    std::uint64_t hash = 0;
    std::size_t offset = 0;
    std::size_t size = 0;
    bool used = false;
  };

  std::uint32_t find_or_add(std::string_view t) { return find_or_add(t, text_hash(t)); }
  std::uint32_t find_or_add(std::string_view t, const std::uint64_t h) {
    const auto number = static_cast<std::uint32_t>(entries_.size());
    if (!index_.holds(entries_.size() + 1))
      index_.resize_for(entries_.size() * 2, number,
                        [&](std::uint32_t k) { return entries_[k].hash; });
    const std::uint32_t found = index_.enter(h, number, [&](std::uint32_t k) {
      const Entry& e = entries_[k];
      return e.size == t.size() &&
             core::text::same_bytes(arena_.data() + e.offset, t.data(), t.size());
    });
    if (found != core::table::RecordIndex::kNone) return found;
    Entry& e = entries_.emplace_back();
    e.offset = arena_.size();
    e.size = t.size();
    e.hash = h;
    arena_.append(t);
    return number;
  }

  core::table::RecordIndex index_;
  std::vector<Entry> entries_;
  std::string arena_;
  std::size_t records_ = 0;
};

template <class Rec>
bool any_missing(const std::vector<Rec>& rows) {
  for (const Rec& r : rows)
    if (!r.uid) return true;
  return false;
}

// A base text written into a caller's buffer (room for three decimal bus
// numbers, two dashes and the "bus-" prefix).
struct Base {
  char buf[80];
  std::size_t size = 0;
  void put(std::string_view s) {
    std::memcpy(buf + size, s.data(), s.size());
    size += s.size();
  }
  void dec(std::uint64_t v) {
    size = static_cast<std::size_t>(std::to_chars(buf + size, buf + sizeof buf, v).ptr - buf);
  }
  std::string_view view() const { return std::string_view(buf, size); }
};

// The generated texts, as entry numbers of the filler.
using Generated = std::vector<std::uint32_t>;

template <class Rec, class MakeBase>
void fill_rows(std::vector<Rec>& rows, Filler& filler, Generated& generated, MakeBase make_base) {
  // The bases of the next few records are built and their table slots
  // loaded ahead, so the lookups do not wait on memory one after another.
  constexpr std::size_t kAhead = 8;
  struct Pending {
    Base base;
    std::uint64_t hash = 0;
  };
  Pending ring[kAhead];
  const std::size_t n = rows.size();
  auto prepare = [&](std::size_t i) {
    Pending& p = ring[i % kAhead];
    if (rows[i].uid) return;
    p.base.size = 0;
    make_base(rows[i], p.base);
    p.hash = text_hash(p.base.view());
    filler.prefetch(p.hash);
  };
  for (std::size_t i = 0; i < std::min(n, kAhead); ++i) prepare(i);
  for (std::size_t i = 0; i < n; ++i) {
    Rec& r = rows[i];
    if (!r.uid) {
      const Pending& p = ring[i % kAhead];
      const std::uint32_t e = filler.next(p.base.view(), p.hash);
      generated.push_back(e);
      r.uid.emplace(filler.text(e));
    }
    if (i + kAhead < n) prepare(i + kAhead);
  }
}

// Adds the texts to the network's set of generated uids.
void record_generated(BalancedNetwork& net, Generated& generated, const Filler& filler) {
  if (generated.empty()) return;
  // Each text was given out once, so they are distinct; their hashes are
  // the filler's.
  std::vector<std::string_view> texts(generated.size());
  std::vector<std::uint64_t> hashes(generated.size());
  for (std::size_t i = 0; i < generated.size(); ++i) {
    texts[i] = filler.text(generated[i]);
    hashes[i] = filler.hash(generated[i]);
  }
  net.make_mut().generated_uids.mut().insert_distinct(std::move(texts), hashes);
  generated.clear();
}

// Fills one table through `access` (the table's copy-on-write accessor),
// only when one of its records lacks a uid. The generated texts join the
// network's set once all tables are filled (nothing reads it in between).
template <class Rec, class Access, class MakeBase>
void fill_table(BalancedNetwork& net, const Table<Rec>& view, Filler& filler, Generated& generated,
                Access access, MakeBase make_base) {
  if (!any_missing(*view)) return;
  fill_rows(access(net), filler, generated, make_base);
}

// The shapes of a generated base text: a bus number ("D"), "bus-D" and
// "F-T".
struct NumberBase {};
struct BusBase {};
struct EndsBase {};

// Calls `visit(view, access, shape)` for each table whose base texts come
// from bus numbers, in the order their ids are given out, with the table,
// its copy-on-write accessor and its base shape; stops at the first call
// that returns false. Three-winding transformers follow them.
template <class Visit>
bool each_numbered_table(const BalancedNetwork& net, Visit&& visit) {
  return visit(
             net->buses, [](BalancedNetwork & n) -> auto& { return n.make_mut().buses.mut(); },
             NumberBase{}) &&
         visit(
             net->loads, [](BalancedNetwork & n) -> auto& { return n.loads_mut(); }, BusBase{}) &&
         visit(
             net->shunts, [](BalancedNetwork & n) -> auto& { return n.shunts_mut(); },
             BusBase{}) &&
         visit(
             net->static_var_compensators,
             [](BalancedNetwork & n) -> auto& { return n.make_mut().static_var_compensators.mut(); },
             BusBase{}) &&
         visit(
             net->branches, [](BalancedNetwork & n) -> auto& { return n.make_mut().branches.mut(); },
             EndsBase{}) &&
         visit(
             net->switches, [](BalancedNetwork & n) -> auto& { return n.make_mut().switches.mut(); },
             EndsBase{}) &&
         visit(
             net->generators, [](BalancedNetwork & n) -> auto& { return n.generators_mut(); },
             BusBase{}) &&
         visit(
             net->storage, [](BalancedNetwork & n) -> auto& { return n.storage_mut(); },
             BusBase{}) &&
         visit(
             net->hvdc, [](BalancedNetwork & n) -> auto& { return n.make_mut().hvdc.mut(); },
             EndsBase{});
}

// The road for networks whose ids are all generated from bus numbers.
//
// When no record carries a uid, the network has no three-winding
// transformers and its bus numbers are distinct, every base text is one of
// three shapes: a bus number ("D", buses), "bus-D" (loads, shunts, static
// var compensators, generators, storage) or "F-T" (branches, switches,
// links). Bus texts are distinct; a candidate "B-k" is never another base
// (it has one more '-'-separated part than any base of its family), so the
// k-th record asking for base B gets B when k is 1 and "B-k" after, as the
// general filler gives out. Each number is kept once with its text and its
// rank in bytewise text order; the generated texts are then placed in
// bytewise order by their numbers' ranks: a text of decimal parts joined by
// '-' compares as the list of its parts ('-' sorts before every digit), and
// every text starting with a digit sorts before "bus-".
class NumberedFiller {
 public:
  // False (every record as it was) when the network is not of this shape;
  // a record carrying a uid is found during the walk.
  static bool fill(BalancedNetwork& net) {
    if (!net->transformers_3w->empty()) return false;
    NumberedFiller f;
    return f.run(net);
  }

  // The numbers, texts and counting below are shared with NumberedIds,
  // which gives the same ids while a reader builds its tables.

  // Numbers of 20 digits would not fit the rank key.
  static constexpr std::uint64_t kLimit = 10000000000000000000ULL;

  struct Number {
    std::uint64_t value;
    std::uint32_t rank = 0;  // set by rank_numbers()
    std::uint8_t size;       // digits
    char text[20];
  };

  // The parts of one generated text: the first number, the second (for
  // "F-T"), whether "bus-" leads, and the counter (the k-th use of its base).
  struct Text {
    const Number* first;
    const Number* other;
    bool bus_head;
    std::uint64_t counter;
  };
  // Longest text: "bus-" or two numbers of 20 digits, '-' and a counter of
  // 20 digits; the 20-byte copies of the numbers' buffers stay within it.
  static constexpr std::size_t kTextRoom = 80;

  // Writes a text into `buf` (kTextRoom bytes); its size. `suffix_at` gets
  // where the counter's digits start (the size when there is no counter).
  [[gnu::always_inline]] static std::size_t write(const Text& t, char* buf,
                                                  std::size_t& suffix_at) {
    char* at = buf;
    if (t.bus_head) {
      std::memcpy(at, "bus-", 4);
      at += 4;
    }
    std::memcpy(at, t.first->text, sizeof t.first->text);
    at += t.first->size;
    if (t.other != nullptr) {
      *at++ = '-';
      std::memcpy(at, t.other->text, sizeof t.other->text);
      at += t.other->size;
    }
    if (t.counter >= 2) {
      *at++ = '-';
      suffix_at = static_cast<std::size_t>(at - buf);
      at = core::num::digits::put_u64(at, t.counter);
    } else {
      suffix_at = static_cast<std::size_t>(at - buf);
    }
    return static_cast<std::size_t>(at - buf);
  }

  // Makes `uid` the `size` bytes at `buf`, of which at least the first 15
  // can be read. A text that fits a string's own room is copied there as
  // 15 bytes and cut to its size, with the string's making inlined here: a
  // copy of the text's own size calls the library, and in a unit this large
  // the string's makers stay out of line. True when the text is longer and
  // so has room of its own.
  [[gnu::flatten, gnu::noinline]] static bool put_text(std::optional<std::string>& uid,
                                                       const char* buf, std::size_t size) {
    return put_text_inline(uid, buf, size);
  }
  // The same, for callers that are flattened themselves.
  [[gnu::always_inline]] static bool put_text_inline(std::optional<std::string>& uid,
                                                     const char* buf, std::size_t size) {
    constexpr std::size_t kShort = 15;
    if (size <= kShort) [[likely]] {
      std::string& s = uid.emplace(kShort, '\0');
      std::memcpy(s.data(), buf, kShort);
      // Cut by erase, whose body is the header's own (resize's is not).
      s.erase(size);
      return false;
    }
    uid.emplace(buf, size);
    return true;
  }

  // The shape of each table's texts, in the order of each_numbered_table.
  enum class Shape : std::uint8_t { number, bus, ends };
  template <class S>
  static constexpr Shape shape_of() {
    if constexpr (std::is_same_v<S, NumberBase>) return Shape::number;
    if constexpr (std::is_same_v<S, BusBase>) return Shape::bus;
    return Shape::ends;
  }

  // Uses of ordered pairs of number slots, for a known number of pairs.
  // Each pair's key and count share one entry, so a record costs one look
  // at the table; at most two thirds full. Its own shape rather than a
  // core::table::FlatMap: a count of 0 marks a free entry, so an entry is 16
  // bytes where a tagged slot takes 24, for a table sized for every branch
  // (on a FlatMap the filling of a fresh 100,000-bus network took +2.1 %
  // instructions).
  class PairCounts {
   public:
    explicit PairCounts(std::size_t pairs) {
      std::size_t cap = 16;
      while (2 * cap < 3 * pairs) cap *= 2;
      entries_.assign(cap, Entry{});
    }
    // Uses of the pair (f, t) so far, this one included.
    std::uint64_t use(std::uint32_t f, std::uint32_t t) {
      const std::uint64_t key = (static_cast<std::uint64_t>(f) << 32) | t;
      const std::size_t mask = entries_.size() - 1;
      for (std::size_t i = mix(key) & mask;; i = (i + 1) & mask) {
        Entry& e = entries_[i];
        if (e.uses == 0) {
          e.key = key;
          e.uses = 1;
          return 1;
        }
        if (e.key == key) return ++e.uses;
      }
    }
    // Starts loading the entry of a pair looked at soon.
    void prefetch(std::uint32_t f, std::uint32_t t) const {
      const std::uint64_t key = (static_cast<std::uint64_t>(f) << 32) | t;
      core::memory::prefetch_write(&entries_[mix(key) & (entries_.size() - 1)]);
    }

   private:
    struct Entry {
      std::uint64_t key = 0;
      std::uint64_t uses = 0;  // 0 marks an empty entry
    };
    std::vector<Entry> entries_;
  };

  // Walks the records' numbers (the references run() gathers) in the
  // order their ids are given out, counting the uses of each base.
  class Walker {
   public:
    Walker(const std::vector<Number>& numbers, const std::uint32_t* refs, std::size_t pairs)
        : numbers_(numbers), ref_(refs), single_uses_(numbers.size(), 0), pairs_(pairs) {}

    // The text of the next record, of shape `shape`.
    Text next(Shape shape) {
      const std::uint32_t s = *ref_++;
      if (shape == Shape::number) return Text{&numbers_[s], nullptr, false, 1};
      if (shape == Shape::bus) {
        // A number no bus has joins the numbers while they are walked.
        if (s >= single_uses_.size()) single_uses_.resize(numbers_.size(), 0);
        return Text{&numbers_[s], nullptr, true, ++single_uses_[s]};
      }
      const std::uint32_t t = *ref_++;
      return Text{&numbers_[s], &numbers_[t], false, pairs_.use(s, t)};
    }

    // Starts loading the table slot of a pair the walk meets soon.
    void prefetch_pair(std::uint32_t f, std::uint32_t t) const { pairs_.prefetch(f, t); }

   private:
    const std::vector<Number>& numbers_;
    const std::uint32_t* ref_;
    std::vector<std::uint32_t> single_uses_;
    PairCounts pairs_;
  };

  static std::uint64_t padded(std::uint64_t v, std::uint8_t size) {
    static constexpr std::uint64_t kPow[20] = {1ULL,
                                               10ULL,
                                               100ULL,
                                               1000ULL,
                                               10000ULL,
                                               100000ULL,
                                               1000000ULL,
                                               10000000ULL,
                                               100000000ULL,
                                               1000000000ULL,
                                               10000000000ULL,
                                               100000000000ULL,
                                               1000000000000ULL,
                                               10000000000000ULL,
                                               100000000000000ULL,
                                               1000000000000000ULL,
                                               10000000000000000ULL,
                                               100000000000000000ULL,
                                               1000000000000000000ULL,
                                               10000000000000000000ULL};
    return v * kPow[19 - size];
  }
  // Bytewise order of two decimal texts: the padded digits, then the
  // shorter first (a prefix sorts first).
  static bool text_less(std::uint64_t ka, std::uint8_t sa, std::uint64_t kb, std::uint8_t sb) {
    return ka != kb ? ka < kb : sa < sb;
  }

  // Set bits of a word, without the call a build for any x86-64 makes of
  // std::popcount.
  static std::uint32_t bit_count(std::uint64_t w) {
    w -= (w >> 1) & 0x5555555555555555ULL;
    w = (w & 0x3333333333333333ULL) + ((w >> 2) & 0x3333333333333333ULL);
    w = (w + (w >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
    return static_cast<std::uint32_t>((w * 0x0101010101010101ULL) >> 56);
  }

  static std::uint64_t mix(std::uint64_t v) { return core::table::mix(v); }

  static void make_number(Number& n, std::uint64_t v) {
    n.value = v;
    n.size = static_cast<std::uint8_t>(core::num::digits::put_u64(n.text, v) - n.text);
  }

 private:
  // The slot of a number in the hash table, added when new.
  std::uint32_t slot_of(std::uint64_t v, bool& added) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = mix(v) & mask;; i = (i + 1) & mask) {
      const std::uint32_t s = slots_[i];
      if (s == 0) {
        added = true;
        make_number(numbers_.emplace_back(), v);
        const auto number = static_cast<std::uint32_t>(numbers_.size());
        slots_[i] = number;
        if (2 * (numbers_.size() - hashed_from_) > slots_.size()) grow();
        return number - 1;
      }
      if (numbers_[s - 1].value == v) {
        added = false;
        return s - 1;
      }
    }
  }
  // Doubles the table and places every hashed number again.
  void grow() {
    std::vector<std::uint32_t> fresh(slots_.size() * 2, 0);
    const std::size_t mask = fresh.size() - 1;
    for (std::size_t k = hashed_from_; k < numbers_.size(); ++k) {
      std::size_t i = mix(numbers_[k].value) & mask;
      while (fresh[i] != 0) i = (i + 1) & mask;
      fresh[i] = static_cast<std::uint32_t>(k + 1);
    }
    slots_.swap(fresh);
  }
  // The slot of a number a record refers to: among the buses' numbers by
  // their bit, else (a number no bus has, in a network not yet checked)
  // through the hash table.
  [[gnu::always_inline]] std::uint32_t slot_of(std::uint64_t v) {
    const std::uint64_t o = v - base_;
    if (o < span_) {
      const std::uint64_t w = bits_[o >> 6];
      const std::uint64_t below = w & ((std::uint64_t{1} << (o & 63)) - 1);
      if (((w >> (o & 63)) & 1) != 0)
        return before_[o >> 6] + bit_count(below);
    }
    return hashed_slot_of(v);
  }
  [[gnu::noinline]] std::uint32_t hashed_slot_of(std::uint64_t v) {
    bool added = false;
    return slot_of(v, added);
  }

  // Places the buses' numbers, distinct and below kLimit, as slots
  // 0..n-1 in ascending value order, one bit each over their span, when
  // they lie close together; false when one repeats (candidates would
  // follow). Leaves the span empty when they lie far apart.
  bool place_bus_numbers(const std::vector<std::uint64_t>& ids, std::uint64_t lo,
                         std::uint64_t hi) {
    if (ids.empty() || !bus_numbers_as_bits(lo, hi, ids.size())) return true;
    base_ = lo;
    span_ = hi - lo + 1;
    bits_.assign(static_cast<std::size_t>((span_ + 63) / 64), 0);
    for (std::uint64_t id : ids) {
      std::uint64_t& w = bits_[(id - lo) >> 6];
      const std::uint64_t m = std::uint64_t{1} << ((id - lo) & 63);
      if ((w & m) != 0) return false;
      w |= m;
    }
    before_.resize(bits_.size());
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < bits_.size(); ++i) {
      before_[i] = sum;
      sum += bit_count(bits_[i]);
    }
    numbers_.resize(ids.size());
    std::size_t k = 0;
    for (std::size_t w = 0; w < bits_.size(); ++w)
      for (std::uint64_t b = bits_[w]; b != 0; b &= b - 1)
        make_number(numbers_[k++], lo + 64 * w + static_cast<std::uint64_t>(std::countr_zero(b)));
    hashed_from_ = numbers_.size();
    return true;
  }

  // Gives every record its text in one walk of the tables; false, with
  // every record as it was (and the network's mark kept), when the network
  // is not of this shape. The set of the texts is made only when it is
  // first looked at (most readers' callers never ask).
  bool run(BalancedNetwork& net) {
    const bool checked = net.validated();
    const NetworkBody& b = net.body();
    const std::size_t singles = b.buses->size() + b.loads->size() + b.shunts->size() +
                                b.static_var_compensators->size() + b.generators->size() +
                                b.storage->size();
    const std::size_t pairs = b.branches->size() + b.switches->size() + b.hvdc->size();
    const std::size_t most = singles + 2 * pairs;
    if (most >= (std::size_t{1} << 30)) return false;
    // Records are large: the ones a few places ahead are loaded early.
    constexpr std::size_t kAhead = 4;
    std::vector<std::uint64_t> ids;
    ids.reserve(b.buses->size());
    std::uint64_t lo = kLimit, hi = 0;
    {
      const auto& rows = *b.buses;
      for (std::size_t i = 0, n = rows.size(); i < n; ++i) {
        if (i + kAhead < n) core::memory::prefetch_read(&rows[i + kAhead].uid);
        const Bus& r = rows[i];
        if (r.uid || r.id >= kLimit) return false;
        ids.push_back(r.id);
        lo = std::min(lo, r.id);
        hi = std::max(hi, r.id);
      }
    }
    if (!place_bus_numbers(ids, lo, hi)) return false;
    refs_.resize(most);
    std::uint32_t* ref = refs_.data();
    if (span_ != 0) {
      // Other numbers are few (records at unknown buses).
      slots_.assign(64, 0);
      for (std::uint64_t id : ids) *ref++ = slot_of(id);
    } else {
      std::size_t cap = 64;
      while (cap < 4 * ids.size()) cap *= 2;
      slots_.assign(cap, 0);
      numbers_.reserve(ids.size() + 16);
      for (std::uint64_t id : ids) {
        bool added = false;
        *ref++ = slot_of(id, added);
        if (!added) return false;  // a repeated bus number: candidates would follow
      }
    }

    // The walk reads each record's numbers just after they are gathered.
    Walker walk(numbers_, refs_.data(), pairs);
    std::vector<std::uint32_t> counters(singles + pairs);
    std::uint32_t* counter = counters.data();
    std::vector<std::pair<Shape, std::size_t>> tables;
    std::size_t written = 0;  // records given a text, in table order
    const bool whole = each_numbered_table(net, [&](const auto& view, auto access, auto shape) {
      using S = decltype(shape);
      constexpr Shape kShape = shape_of<S>();
      if (view->empty()) return true;
      // A table whose first record is named is left uncopied.
      if (view->front().uid) return false;
      auto& rows = access(net);
      tables.emplace_back(kShape, rows.size());
      for (std::size_t i = 0, n = rows.size(); i < n; ++i) {
        if (i + kAhead < n) core::memory::prefetch_write(&rows[i + kAhead].uid);
        auto& r = rows[i];
        if constexpr (kShape == Shape::bus) {
          if (r.uid || r.bus >= kLimit) return false;
          *ref++ = slot_of(r.bus);
        } else if constexpr (kShape == Shape::ends) {
          if (r.uid || r.from >= kLimit || r.to >= kLimit) return false;
          *ref++ = slot_of(r.from);
          *ref++ = slot_of(r.to);
          // The pair table is large and looked at in no order: the slot of
          // a record a few places ahead is loaded early (its numbers are
          // placed again when it is reached; placing them early changes no
          // text).
          if (i + kAhead < n) {
            if (i + 2 * kAhead < n) core::memory::prefetch_read(&rows[i + 2 * kAhead].from);
            const auto& a = rows[i + kAhead];
            walk.prefetch_pair(slot_of(a.from), slot_of(a.to));
          }
        }
        char buf[kTextRoom];
        std::size_t suffix_at = 0;
        const Text t = walk.next(kShape);
        *counter++ = static_cast<std::uint32_t>(t.counter);
        const std::size_t size = write(t, buf, suffix_at);
        put_text(r.uid, buf, size);
        ++written;
      }
      return true;
    });
    if (!whole) {
      // Takes back the texts given so far, from the tables the walk copied.
      each_numbered_table(net, [&](const auto& view, auto access, auto) {
        if (written == 0) return false;
        if (view->empty()) return true;
        auto& rows = access(net);
        const std::size_t k = std::min(written, rows.size());
        for (std::size_t i = 0; i < k; ++i) rows[i].uid.reset();
        written -= k;
        return true;
      });
      if (checked) net.mark_validated();
      return false;
    }
    if (!tables.empty())
      net.make_mut().generated_uids.mut().defer(
          std::make_unique<Placed>(std::move(numbers_), std::move(refs_), std::move(counters),
                                   std::move(tables)));
    if (checked) net.mark_validated();
    return true;
  }


 public:
  // Ranks in bytewise order of the texts: by padded digits, then the
  // shorter first. The slots are placed by size, then by the digits in
  // stable radix passes (passes that would leave every key in one bucket
  // are skipped).
  static void rank_numbers(std::vector<Number>& numbers) {
    const std::size_t n = numbers.size();
    if (n == 0) return;
    std::vector<std::uint64_t> keys(n);
    for (std::size_t i = 0; i < n; ++i) keys[i] = padded(numbers[i].value, numbers[i].size);
    std::vector<std::uint32_t> order(n), spare(n);
    {
      std::uint32_t start[21] = {};
      for (const Number& x : numbers) ++start[x.size];
      std::uint32_t sum = 0;
      for (std::uint32_t& c : start) {
        const std::uint32_t k = c;
        c = sum;
        sum += k;
      }
      for (std::uint32_t i = 0; i < n; ++i) order[start[numbers[i].size]++] = i;
    }
    constexpr unsigned kBits = 11;
    constexpr std::size_t kBuckets = std::size_t{1} << kBits;
    std::vector<std::uint32_t> counts(kBuckets);
    for (unsigned shift = 0; shift < 64; shift += kBits) {
      std::fill(counts.begin(), counts.end(), 0);
      for (std::uint64_t key : keys) ++counts[(key >> shift) & (kBuckets - 1)];
      if (counts[(keys[0] >> shift) & (kBuckets - 1)] == n) continue;
      std::uint32_t sum = 0;
      for (std::uint32_t& c : counts) {
        const std::uint32_t k = c;
        c = sum;
        sum += k;
      }
      for (std::uint32_t i : order) spare[counts[(keys[i] >> shift) & (kBuckets - 1)]++] = i;
      order.swap(spare);
    }
    for (std::uint32_t r = 0; r < n; ++r) numbers[order[r]].rank = r;
  }

  // The texts given out, made again and placed in bytewise order when the
  // set is first looked at: from the numbers, and per table its shape and
  // size and where its records' references and counters are.
  class Placed final : public GeneratedUids::Deferred {
   public:
    struct Table {
      Shape shape;
      std::size_t n;
      const std::uint32_t* refs;
      const std::uint32_t* counters;
    };
    // The references and counters of every table one after the other.
    Placed(std::vector<Number> numbers, std::vector<std::uint32_t> refs,
           std::vector<std::uint32_t> counters, std::vector<std::pair<Shape, std::size_t>> tables)
        : numbers_(std::move(numbers)), refs_(std::move(refs)), counters_(std::move(counters)) {
      const std::uint32_t* ref = refs_.data();
      const std::uint32_t* counter = counters_.data();
      for (const auto& [shape, n] : tables) {
        tables_.push_back(Table{shape, n, ref, counter});
        ref += shape == Shape::ends ? 2 * n : n;
        counter += n;
      }
    }
    // Tables whose references and counters lie in `held`, taken over as
    // they are.
    Placed(std::vector<Number> numbers, std::vector<Table> tables,
           std::vector<std::unique_ptr<std::uint32_t[]>> held)
        : numbers_(std::move(numbers)), held_(std::move(held)), tables_(std::move(tables)) {}

    void fill(GeneratedUids& into) override {
      rank_numbers(numbers_);
      const auto count = static_cast<std::uint32_t>(numbers_.size());
      // Each text with its sort key: family and first part's rank, then the
      // second part, then the suffix.
      struct Item {
        std::uint32_t bucket;  // first part's rank, plus the number count for "bus-"
        std::uint32_t second;  // 0 for none, else 1 + rank of the second part
        std::uint64_t suffix;  // 0 for none, else the counter's padded digits
        std::size_t offset;
        std::uint32_t size;
        std::uint8_t suffix_size;
      };
      std::size_t total = 0;
      for (const Table& t : tables_) total += t.n;
      std::vector<Item> items;
      items.reserve(total);
      // Texts are written straight into the arena, kept kTextRoom bytes
      // ahead of its end.
      std::size_t cap = total * 16 + kTextRoom, used = 0;
      std::unique_ptr<char[]> arena(new char[cap]);
      for (const auto& [shape, n, refs, counters] : tables_) {
        const std::uint32_t* ref = refs;
        const std::uint32_t* counter = counters;
        for (std::size_t i = 0; i < n; ++i) {
          if (cap - used < kTextRoom) {
            std::unique_ptr<char[]> fresh(new char[2 * cap]);
            std::memcpy(fresh.get(), arena.get(), used);
            arena = std::move(fresh);
            cap *= 2;
          }
          const Number& first = numbers_[*ref++];
          const Number* other = shape == Shape::ends ? &numbers_[*ref++] : nullptr;
          const Text t{&first, other, shape == Shape::bus, *counter++};
          std::size_t suffix_at = 0;
          const std::size_t size = write(t, arena.get() + used, suffix_at);
          Item& it = items.emplace_back();
          it.bucket = first.rank + (t.bus_head ? count : 0);
          it.second = other != nullptr ? 1 + other->rank : 0;
          it.suffix_size = static_cast<std::uint8_t>(size - suffix_at);
          it.suffix = it.suffix_size != 0 ? padded(t.counter, it.suffix_size) : 0;
          it.offset = used;
          it.size = static_cast<std::uint32_t>(size);
          used += size;
        }
      }
      auto item_less = [&](std::uint32_t x, std::uint32_t y) {
        const Item& a = items[x];
        const Item& b = items[y];
        if (a.second != b.second) return a.second < b.second;
        return text_less(a.suffix, a.suffix_size, b.suffix, b.suffix_size);
      };
      const std::size_t buckets = 2 * static_cast<std::size_t>(count) + 1;
      std::vector<std::uint32_t> start(buckets + 1, 0);
      for (const Item& it : items) ++start[it.bucket + 1];
      for (std::size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
      std::vector<std::uint32_t> placed(items.size());
      {
        std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
        for (std::uint32_t i = 0; i < items.size(); ++i) placed[next[items[i].bucket]++] = i;
      }
      for (std::size_t b = 0; b < buckets; ++b) {
        const std::uint32_t lo = start[b], hi = start[b + 1];
        if (hi - lo < 2) continue;
        if (hi - lo > 16) {
          std::sort(placed.begin() + lo, placed.begin() + hi, item_less);
          continue;
        }
        for (std::uint32_t i = lo + 1; i < hi; ++i) {
          const std::uint32_t v = placed[i];
          std::uint32_t j = i;
          for (; j > lo && item_less(v, placed[j - 1]); --j) placed[j] = placed[j - 1];
          placed[j] = v;
        }
      }
      std::vector<std::string_view> texts(items.size());
      std::vector<std::uint64_t> hashes(items.size());
      for (std::size_t i = 0; i < placed.size(); ++i) {
        const Item& it = items[placed[i]];
        texts[i] = std::string_view(arena.get() + it.offset, it.size);
        hashes[i] = text_hash(texts[i]);
      }
      into.insert_distinct(std::move(texts), hashes, true);
    }

   private:
    std::vector<Number> numbers_;
    std::vector<std::uint32_t> refs_;
    std::vector<std::uint32_t> counters_;  // each text's counter, in the order given out
    std::vector<std::unique_ptr<std::uint32_t[]>> held_;
    std::vector<Table> tables_;
  };

 private:
  // The numbers no bus bit holds, by value. Its own shape rather than a
  // core::table::FlatMap: a slot is the number's place + 1 (4 bytes; the
  // value is read from the numbers), where a tagged slot takes 24.
  std::vector<std::uint32_t> slots_;  // number slot + 1; 0 marks an empty slot
  std::vector<Number> numbers_;
  std::size_t hashed_from_ = 0;  // numbers from this slot on are in the hash table
  // The buses' numbers base_ .. base_ + span_ - 1 as bits (span_ 0: none),
  // with the count of set bits before each word.
  std::uint64_t base_ = 0;
  std::uint64_t span_ = 0;
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint32_t> before_;
  std::vector<std::uint32_t> refs_;  // the records' numbers by slot, in table order
};

}  // namespace

// The numbers of the buses in table order (a bus's slot is its position),
// and per table the slots each record refers to and its counter, as the
// numbered filler gathers them; the slots looked up by number once the
// buses are in (one bit per number over their span, as the filler holds
// them, else a hash table), and the uses of each bus.
//
// A branch or link is first given its base ("F-T"): the uses of each pair
// are counted once all are in, over the gathered slots, and the few records
// whose pair came before are given their "F-T-k" then.
struct NumberedIds::State {
  using Filler = NumberedFiller;
  // Numbers appended one at a time, with room made ahead by the reserve
  // hints and left unfilled (a hint may well exceed the records).
  struct Column {
    std::unique_ptr<std::uint32_t[]> v;
    std::size_t n = 0;
    std::size_t cap = 0;
    [[gnu::always_inline]] void put(std::uint32_t x) {
      if (n == cap) [[unlikely]]
        grow(std::max<std::size_t>(64, 2 * n));
      v[n++] = x;
    }
    void room(std::size_t more) {
      if (cap < n + more) grow(n + more);
    }
    [[gnu::noinline]] void grow(std::size_t to) {
      std::unique_ptr<std::uint32_t[]> fresh(new std::uint32_t[to]);
      if (n != 0) std::memcpy(fresh.get(), v.get(), n * sizeof(std::uint32_t));
      v = std::move(fresh);
      cap = to;
    }
    std::size_t size() const { return n; }
    bool empty() const { return n == 0; }
    const std::uint32_t* begin() const { return v.get(); }
    const std::uint32_t* end() const { return v.get() + n; }
    std::uint32_t& operator[](std::size_t i) { return v[i]; }
    std::uint32_t operator[](std::size_t i) const { return v[i]; }
  };
  std::vector<Filler::Number> numbers;
  Column refs[kTableKinds];
  Column counters[kTableKinds];
  std::vector<std::uint32_t> single_uses;  // per bus slot
  // Bits of the numbers base .. base + span - 1 (span 0: none), the count
  // of set bits before each byte of them, and the slot of each set bit in
  // order. A rank is then that count and the bits set below within one
  // byte, read from a table: a few instructions where a word's count takes
  // a dozen.
  std::uint64_t base = 0;
  std::uint64_t span = 0;
  std::vector<std::uint64_t> bits;
  std::unique_ptr<std::uint32_t[]> before;
  std::vector<std::uint32_t> by_rank;
  static constexpr auto kByteBits = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned i = 1; i < 256; ++i) t[i] = static_cast<std::uint8_t>(t[i / 2] + (i & 1));
    return t;
  }();
  // Else: number and slot + 1 (0 marks an empty entry): 16 bytes, where a
  // core::table::FlatMap slot of the two takes 24.
  struct Hashed {
    std::uint64_t value = 0;
    std::uint32_t slot = 0;
  };
  std::vector<Hashed> hashed;
  // The numbers rise by one from bus to bus (a table numbered 1 to n, or
  // any run without gaps): a number's slot is its offset, no bits needed.
  bool in_steps = false;
  bool repeated_bus = false;
  bool unknown_bus = false;
  // Some text given has room of its own (outside its string).
  bool long_text = false;
  // The slot of the last record given by in_bus_order(), per table.
  std::uint32_t last_slot[kTableKinds] = {};

  static constexpr std::uint32_t kNone = ~std::uint32_t{0};

  // The slot of bus number `v`, or kNone.
  [[gnu::always_inline]] std::uint32_t slot_of(std::uint64_t v) const {
    if (span != 0) {
      const std::uint64_t o = v - base;
      if (o >= span) return kNone;
      if (in_steps) return static_cast<std::uint32_t>(o);
      const unsigned byte = byte_at(o);
      if (((byte >> (o & 7)) & 1) == 0) return kNone;
      return by_rank[rank_in(o, byte)];
    }
    return hashed_slot_of(v);
  }
  // The byte of the bits holding offset `o`, and the rank of the set bit
  // at `o` in it.
  [[gnu::always_inline]] unsigned byte_at(std::uint64_t o) const {
    return static_cast<unsigned>(bits[o >> 6] >> (o & 56)) & 0xFFu;
  }
  [[gnu::always_inline]] std::uint32_t rank_in(std::uint64_t o, unsigned byte) const {
    return before[o >> 3] + kByteBits[byte & ((1u << (o & 7)) - 1)];
  }
  [[gnu::noinline]] std::uint32_t hashed_slot_of(std::uint64_t v) const {
    if (hashed.empty()) return kNone;
    const std::size_t mask = hashed.size() - 1;
    for (std::size_t i = Filler::mix(v) & mask;; i = (i + 1) & mask) {
      const Hashed& h = hashed[i];
      if (h.slot == 0) return kNone;
      if (h.value == v) return h.slot - 1;
    }
  }

  void place_numbers() {
    const std::size_t n = numbers.size();
    single_uses.resize(n, 0);
    if (n == 0) return;
    std::uint64_t lo = numbers[0].value, hi = lo;
    bool steps = true;
    for (std::size_t k = 1; k < n && steps; ++k) steps = numbers[k].value == lo + k;
    if (steps) {
      base = lo;
      span = n;
      in_steps = true;
      return;
    }
    for (const auto& x : numbers) {
      lo = std::min(lo, x.value);
      hi = std::max(hi, x.value);
    }
    if (bus_numbers_as_bits(lo, hi, n)) {
      base = lo;
      span = hi - lo + 1;
      bits.assign(static_cast<std::size_t>((span + 63) / 64), 0);
      for (const auto& x : numbers) {
        std::uint64_t& w = bits[(x.value - lo) >> 6];
        const std::uint64_t m = std::uint64_t{1} << ((x.value - lo) & 63);
        if ((w & m) != 0) repeated_bus = true;
        w |= m;
      }
      // A rank is only asked for a set bit: only the bytes holding one are
      // given their count (the rest stay unset).
      before.reset(new std::uint32_t[8 * bits.size()]);
      std::uint32_t sum = 0;
      for (std::size_t i = 0; i < bits.size(); ++i) {
        const std::uint64_t w = bits[i];
        if (w == 0) continue;
        for (unsigned k = 0; k < 8; ++k) {
          const unsigned byte = static_cast<unsigned>(w >> (8 * k)) & 0xFFu;
          if (byte == 0) continue;
          before[8 * i + k] = sum;
          sum += kByteBits[byte];
        }
      }
      // A repeated number keeps its first slot (the check refuses it).
      constexpr std::uint32_t kUnset = ~std::uint32_t{0};
      by_rank.assign(sum, kUnset);
      for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint64_t o = numbers[k].value - lo;
        std::uint32_t& at = by_rank[rank_in(o, byte_at(o))];
        if (at == kUnset) at = k;
      }
      return;
    }
    std::size_t cap = 64;
    while (cap < 2 * n) cap *= 2;
    hashed.assign(cap, Hashed{});
    const std::size_t mask = cap - 1;
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::uint64_t v = numbers[k].value;
      for (std::size_t i = Filler::mix(v) & mask;; i = (i + 1) & mask) {
        Hashed& h = hashed[i];
        if (h.slot == 0) {
          h = Hashed{v, k + 1};
          break;
        }
        if (h.value == v) {
          repeated_bus = true;
          break;
        }
      }
    }
  }

  // Gives `uid` the text of `t`.
  [[gnu::always_inline]] void put(const Filler::Text& t, std::optional<std::string>& uid) {
    char buf[Filler::kTextRoom];
    std::size_t suffix_at = 0;
    const std::size_t size = Filler::write(t, buf, suffix_at);
    long_text |= Filler::put_text_inline(uid, buf, size);
  }
  // The same, noting its counter in table `k`.
  [[gnu::always_inline]] void give(TableKind k, const Filler::Text& t,
                                   std::optional<std::string>& uid) {
    put(t, uid);
    counters[k].put(static_cast<std::uint32_t>(t.counter));
  }
  // Gives a record of table `k` at the bus in slot `slot` its text and
  // counter, the bus's number copied from its entry.
  [[gnu::always_inline]] void give_at_slot(TableKind k, std::uint32_t slot,
                                           std::optional<std::string>& uid) {
    refs[k].put(slot);
    give(k, Filler::Text{&numbers[slot], nullptr, true, ++single_uses[slot]}, uid);
  }
  // Uses of ordered pairs of bus slots. A slot holds the other end of the
  // first pair from it; only the pairs from a slot that more than one pair
  // leaves are counted in a hash table (made when first needed), so a
  // network whose buses each start one branch hashes none.
  class SlotPairs {
   public:
    SlotPairs(std::size_t slots, std::size_t pairs) : first_(slots, kFresh), pairs_(pairs) {}
    // Uses of the pair (f, t) so far, this one included.
    [[gnu::always_inline]] std::uint64_t use(std::uint32_t f, std::uint32_t t) {
      std::uint32_t& first = first_[f];
      if (first == kFresh) [[likely]] {
        first = t;
        return 1;
      }
      return shared(f, t, first);
    }

   private:
    static constexpr std::uint32_t kFresh = ~std::uint32_t{0};
    static constexpr std::uint32_t kShared = kFresh - 1;
    [[gnu::noinline]] std::uint64_t shared(std::uint32_t f, std::uint32_t t,
                                           std::uint32_t& first) {
      if (!table_) table_.emplace(pairs_);
      if (first != kShared) {
        table_->use(f, first);
        first = kShared;
      }
      return table_->use(f, t);
    }
    std::vector<std::uint32_t> first_;  // per slot: kFresh, the first pair's other end, kShared
    std::size_t pairs_;
    std::optional<Filler::PairCounts> table_;
  };

  // Counts the uses of each ordered pair of slots over the branches, then
  // the links, writing each record's counter, and gives each record whose
  // pair came before its counted text. Such records are few and far apart,
  // and large: they are listed first and then given their texts with the
  // ones a few places ahead loaded early.
  template <class Rec>
  void count_pairs(TableKind k, std::vector<Rec>* rows, SlotPairs& table) {
    const Column& r = refs[k];
    Column& c = counters[k];
    const std::size_t n = r.size() / 2;
    constexpr std::size_t kAhead = 8;
    std::vector<std::uint32_t> again;
    c.room(n);
    c.n = n;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t uses = table.use(r[2 * i], r[2 * i + 1]);
      c[i] = static_cast<std::uint32_t>(uses);
      if (uses != 1) again.push_back(static_cast<std::uint32_t>(i));
    }
    if (rows == nullptr) return;
    for (std::size_t j = 0, m = again.size(); j < m; ++j) {
      if (j + kAhead < m) core::memory::prefetch_write(&(*rows)[again[j + kAhead]].uid);
      const std::uint32_t i = again[j];
      char buf[Filler::kTextRoom];
      std::size_t suffix_at = 0;
      const std::size_t size = Filler::write(
          Filler::Text{&numbers[r[2 * i]], &numbers[r[2 * i + 1]], false, c[i]}, buf, suffix_at);
      long_text |= Filler::put_text((*rows)[i].uid, buf, size);
    }
  }
};

NumberedIds::NumberedIds() : s_(std::make_unique<State>()) {}
NumberedIds::~NumberedIds() = default;

void NumberedIds::reserve(TableKind t, std::size_t records) {
  State& s = *s_;
  const std::size_t per = t == kBranches || t == kHvdc || t == kSwitches ? 2 : 1;
  s.refs[t].room(per * records);
  s.counters[t].room(records);
  if (t == kBuses) s.numbers.reserve(s.numbers.size() + records);
}

// The calls a record makes are flattened: each is one body, its text's
// string made in it.
[[gnu::flatten]] void NumberedIds::bus(std::uint64_t id, std::optional<std::string>& uid) {
  State& s = *s_;
  NumberedFiller::Number& n = s.numbers.emplace_back();
  NumberedFiller::make_number(n, id);
  // A bus's text is its number's, used once (its 20 bytes can be read);
  // its reference and counter are written once all buses are in.
  s.long_text |= NumberedFiller::put_text_inline(uid, n.text, n.size);
}

template <NumberedIds::TableKind t>
[[gnu::flatten]] void NumberedIds::at_last_bus(std::optional<std::string>& uid) {
  State& s = *s_;
  const auto slot = static_cast<std::uint32_t>(s.numbers.size() - 1);
  if (s.single_uses.size() <= slot) s.single_uses.resize(s.numbers.capacity(), 0);
  s.give_at_slot(t, slot, uid);
}

void NumberedIds::buses_done() {
  State& s = *s_;
  // A bus's slot is its place, and its text is used once.
  const auto n = static_cast<std::uint32_t>(s.numbers.size());
  State::Column& refs = s.refs[kBuses];
  State::Column& counters = s.counters[kBuses];
  refs.room(n);
  counters.room(n);
  for (std::uint32_t k = 0; k < n; ++k) {
    refs.v[refs.n + k] = k;
    counters.v[counters.n + k] = 1;
  }
  refs.n += n;
  counters.n += n;
  s.place_numbers();
}

bool NumberedIds::knows(std::uint64_t bus) const {
  return s_->slot_of(bus) != State::kNone;
}

bool NumberedIds::texts_in_place() const {
  return !s_->long_text;
}

bool NumberedIds::sound() const {
  return !s_->repeated_bus && !s_->unknown_bus;
}

template <NumberedIds::TableKind t>
[[gnu::flatten]] void NumberedIds::at_bus(std::uint64_t bus, std::optional<std::string>& uid) {
  State& s = *s_;
  const std::uint32_t slot = s.slot_of(bus);
  if (slot == State::kNone) {
    s.unknown_bus = true;
    return;
  }
  s.give_at_slot(t, slot, uid);
}

template <NumberedIds::TableKind t>
[[gnu::flatten]] bool NumberedIds::in_bus_order(std::uint64_t bus,
                                                std::optional<std::string>& uid) {
  State& s = *s_;
  const std::uint32_t slot = s.slot_of(bus);
  if (slot == State::kNone || slot < s.last_slot[t]) return false;
  s.last_slot[t] = slot;
  s.give_at_slot(t, slot, uid);
  return true;
}

template <NumberedIds::TableKind t>
[[gnu::flatten]] void NumberedIds::between(std::uint64_t from, std::uint64_t to,
                                           std::optional<std::string>& uid) {
  State& s = *s_;
  const std::uint32_t f = s.slot_of(from);
  const std::uint32_t o = s.slot_of(to);
  if (f == State::kNone || o == State::kNone) {
    s.unknown_bus = true;
    return;
  }
  s.refs[t].put(f);
  s.refs[t].put(o);
  // Its counter is written when the pairs are counted.
  s.put(NumberedFiller::Text{&s.numbers[f], &s.numbers[o], false, 1}, uid);
}

template void NumberedIds::at_last_bus<NumberedIds::kLoads>(std::optional<std::string>&);
template void NumberedIds::at_last_bus<NumberedIds::kShunts>(std::optional<std::string>&);
template void NumberedIds::at_bus<NumberedIds::kGenerators>(std::uint64_t,
                                                            std::optional<std::string>&);
template void NumberedIds::at_bus<NumberedIds::kStorage>(std::uint64_t,
                                                         std::optional<std::string>&);
template bool NumberedIds::in_bus_order<NumberedIds::kLoads>(std::uint64_t,
                                                              std::optional<std::string>&);
template bool NumberedIds::in_bus_order<NumberedIds::kShunts>(std::uint64_t,
                                                               std::optional<std::string>&);
template void NumberedIds::between<NumberedIds::kBranches>(std::uint64_t, std::uint64_t,
                                                           std::optional<std::string>&);
template void NumberedIds::between<NumberedIds::kHvdc>(std::uint64_t, std::uint64_t,
                                                       std::optional<std::string>&);
template void NumberedIds::between<NumberedIds::kSwitches>(std::uint64_t, std::uint64_t,
                                                           std::optional<std::string>&);

bool NumberedIds::finish(BalancedNetwork& net) {
  State& s = *s_;
  if (s.unknown_bus) return false;
  const bool checked = net.validated();
  {
    const std::size_t pairs =
        (s.refs[kBranches].size() + s.refs[kSwitches].size() + s.refs[kHvdc].size()) / 2;
    if (pairs != 0) {
      // The pairs are counted in the filler's table order: branches,
      // switches, links.
      State::SlotPairs table(s.numbers.size(), pairs);
      NetworkBody& b = net.make_mut();
      s.count_pairs(kBranches, s.refs[kBranches].empty() ? nullptr : &b.branches.mut(), table);
      s.count_pairs(kSwitches, s.refs[kSwitches].empty() ? nullptr : &b.switches.mut(), table);
      s.count_pairs(kHvdc, s.refs[kHvdc].empty() ? nullptr : &b.hvdc.mut(), table);
    }
  }
  using Shape = NumberedFiller::Shape;
  constexpr Shape kShapes[kTableKinds] = {Shape::number, Shape::bus,  Shape::bus, Shape::ends,
                                          Shape::bus,    Shape::bus,  Shape::ends, Shape::ends};
  // Each table's columns are handed over as they are.
  std::vector<NumberedFiller::Placed::Table> tables;
  std::vector<std::unique_ptr<std::uint32_t[]>> held;
  for (int k = 0; k < kTableKinds; ++k) {
    if (s.counters[k].empty()) continue;
    tables.push_back(NumberedFiller::Placed::Table{kShapes[k], s.counters[k].size(),
                                                   s.refs[k].begin(), s.counters[k].begin()});
    held.push_back(std::move(s.refs[k].v));
    held.push_back(std::move(s.counters[k].v));
  }
  if (!tables.empty())
    net.make_mut().generated_uids.mut().defer(std::make_unique<NumberedFiller::Placed>(
        std::move(s.numbers), std::move(tables), std::move(held)));
  if (checked) net.mark_validated();
  // Each record was given its id (one a record, in table order), so the
  // filler would pass over every table; a network without any record is
  // left to it.
  const NetworkBody& b = net.body();
  if (!b.buses->empty() && b.buses->size() == s.counters[kBuses].size() &&
      b.loads->size() == s.counters[kLoads].size() &&
      b.shunts->size() == s.counters[kShunts].size() &&
      b.branches->size() == s.counters[kBranches].size() &&
      b.generators->size() == s.counters[kGenerators].size() &&
      b.storage->size() == s.counters[kStorage].size() &&
      b.hvdc->size() == s.counters[kHvdc].size() &&
      b.switches->size() == s.counters[kSwitches].size() &&
      b.static_var_compensators->empty() && b.transformers_3w->empty()) {
    net.mark_ids_given();
    // Every uid was generated here, none came with a record.
    net.mark_uids_generated();
  }
  return true;
}

UidSet collect_used_uids(const BalancedNetwork& net) {
  UidSet out;
  collect(*net->buses, out);
  collect(*net->loads, out);
  collect(*net->shunts, out);
  collect(*net->static_var_compensators, out);
  collect(*net->branches, out);
  collect(*net->switches, out);
  collect(*net->generators, out);
  collect(*net->storage, out);
  collect(*net->hvdc, out);
  collect(*net->transformers_3w, out);
  return out;
}

void NumberedIds::take_back(BalancedNetwork& net) {
  const auto drop = [](auto& rows) {
    for (auto& r : rows) r.uid.reset();
  };
  NetworkBody& b = net.make_mut();
  drop(b.buses.mut());
  drop(b.loads.mut());
  drop(b.shunts.mut());
  drop(b.branches.mut());
  drop(b.generators.mut());
  drop(b.storage.mut());
  drop(b.hvdc.mut());
}

void fill_component_ids(BalancedNetwork& net) {
  if (net.ids_given()) return;
  if (NumberedFiller::fill(net)) return;
  fill_component_ids_by_text(net);
}

void fill_component_ids_by_text(BalancedNetwork& net) {
  // A network whose records all carry uids is left as it is, without
  // indexing the uids it holds.
  if (!any_missing(*net->buses) && !any_missing(*net->loads) && !any_missing(*net->shunts) &&
      !any_missing(*net->static_var_compensators) && !any_missing(*net->branches) &&
      !any_missing(*net->switches) && !any_missing(*net->generators) &&
      !any_missing(*net->storage) && !any_missing(*net->hvdc) &&
      !any_missing(*net->transformers_3w))
    return;
  // The generated ids take no part in the network check, so a mark of a
  // passed check outlives their filling.
  const bool checked = net.validated();
  Filler filler(net);
  Generated generated;
  generated.reserve(filler.records());
  auto bus_of = [](const auto& r, Base& b) {
    b.put("bus-");
    b.dec(r.bus);
  };
  auto ends_of = [](const auto& r, Base& b) {
    b.dec(r.from);
    b.put("-");
    b.dec(r.to);
  };

  each_numbered_table(net, [&](const auto& view, auto access, auto shape) {
    using Shape = decltype(shape);
    if constexpr (std::is_same_v<Shape, NumberBase>)
      fill_table(net, view, filler, generated, access, [](const Bus& r, Base& b) { b.dec(r.id); });
    else if constexpr (std::is_same_v<Shape, BusBase>)
      fill_table(net, view, filler, generated, access, bus_of);
    else
      fill_table(net, view, filler, generated, access, ends_of);
    return true;
  });
  fill_table(
      net, net->transformers_3w, filler, generated,
      [](BalancedNetwork & n) -> auto& { return n.make_mut().transformers_3w.mut(); },
      [](const Transformer3W& t, Base& b) {
        b.dec(t.windings[0].bus);
        b.put("-");
        b.dec(t.windings[1].bus);
        b.put("-");
        b.dec(t.windings[2].bus);
      });
  record_generated(net, generated, filler);
  if (checked) net.mark_validated();
}

}  // namespace kelvane::tx::network
