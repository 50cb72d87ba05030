#include "tx/network/identity.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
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

// Whether n bytes at a and b are equal; texts of up to sixteen bytes (most
// ids) are compared as two overlapping words each rather than by a call.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  if (n >= 8 && n <= 16) {
    std::uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + n - 8, 8);
    std::memcpy(&b1, b + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  return std::memcmp(a, b, n) == 0;
}

// The state of one filling pass, shared by all tables: per text, whether it
// is used and, for a base text, how many candidates it has produced. One
// lookup serves both the counter of a base and the use of the base itself.
//
// Texts are kept once in an arena, their state in a dense entry list, and
// they are found through a compact open-addressing table (linear probing, at
// most 7/10 full) of entry numbers and hash tags, so a lookup builds no
// string and touches little memory.
class Filler {
 public:
  explicit Filler(const BalancedNetwork& net) {
    const std::size_t records = net->buses->size() + net->loads->size() + net->shunts->size() +
                                net->static_var_compensators->size() + net->branches->size() +
                                net->switches->size() + net->generators->size() +
                                net->storage->size() + net->hvdc->size() +
                                net->transformers_3w->size();
    records_ = records;
    // Room for about one text per record before the table grows.
    std::size_t cap = 64;
    while (cap * 7 < records * 10) cap *= 2;
    slots_.assign(cap, Slot{});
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
  void prefetch(std::uint64_t h) const {
    __builtin_prefetch(&slots_[static_cast<std::size_t>(h) & (slots_.size() - 1)]);
  }

 private:
  struct Slot {
    std::uint32_t entry = 0;  // entry number + 1; 0 marks an empty slot
    std::uint32_t tag = 0;    // high half of the text's hash
  };
  struct Entry {
    std::uint64_t counter = 0;
    std::uint64_t hash = 0;
    std::size_t offset = 0;
    std::size_t size = 0;
    bool used = false;
  };

  std::uint32_t find_or_add(std::string_view t) { return find_or_add(t, text_hash(t)); }
  std::uint32_t find_or_add(std::string_view t, const std::uint64_t h) {
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>(h) & mask;
    for (;;) {
      const Slot s = slots_[i];
      if (s.entry == 0) break;
      if (s.tag == tag) {
        const Entry& e = entries_[s.entry - 1];
        if (e.size == t.size() && same_bytes(arena_.data() + e.offset, t.data(), t.size()))
          return s.entry - 1;
      }
      i = (i + 1) & mask;
    }
    const auto number = static_cast<std::uint32_t>(entries_.size());
    Entry& e = entries_.emplace_back();
    e.offset = arena_.size();
    e.size = t.size();
    e.hash = h;
    arena_.append(t);
    if (entries_.size() * 10 > slots_.size() * 7) {
      grow();
    } else {
      slots_[i] = Slot{number + 1, tag};
    }
    return number;
  }

  // Doubles the table and places every entry again (the new one included).
  void grow() {
    std::vector<Slot> fresh(slots_.size() * 2);
    const std::size_t mask = fresh.size() - 1;
    for (std::size_t n = 0; n < entries_.size(); ++n) {
      const std::uint64_t h = entries_[n].hash;
      std::size_t i = static_cast<std::size_t>(h) & mask;
      while (fresh[i].entry != 0) i = (i + 1) & mask;
      fresh[i] = Slot{static_cast<std::uint32_t>(n + 1), static_cast<std::uint32_t>(h >> 32)};
    }
    slots_.swap(fresh);
  }

  std::vector<Slot> slots_;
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

}  // namespace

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

void fill_component_ids(BalancedNetwork& net) {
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

  fill_table(
      net, net->buses, filler, generated,
      [](BalancedNetwork & n) -> auto& { return n.make_mut().buses.mut(); },
      [](const Bus& r, Base& b) { b.dec(r.id); });
  fill_table(
      net, net->loads, filler, generated,
      [](BalancedNetwork & n) -> auto& { return n.loads_mut(); }, bus_of);
  fill_table(
      net, net->shunts, filler, generated,
      [](BalancedNetwork & n) -> auto& { return n.shunts_mut(); }, bus_of);
  fill_table(
      net, net->static_var_compensators, filler, generated,
      [](BalancedNetwork & n) -> auto& { return n.make_mut().static_var_compensators.mut(); },
      bus_of);
  fill_table(
      net, net->branches, filler, generated,
      [](BalancedNetwork & n) -> auto& { return n.make_mut().branches.mut(); }, ends_of);
  fill_table(
      net, net->switches, filler, generated,
      [](BalancedNetwork & n) -> auto& { return n.make_mut().switches.mut(); }, ends_of);
  fill_table(
      net, net->generators, filler, generated,
      [](BalancedNetwork & n) -> auto& { return n.generators_mut(); }, bus_of);
  fill_table(
      net, net->storage, filler, generated,
      [](BalancedNetwork & n) -> auto& { return n.storage_mut(); }, bus_of);
  fill_table(
      net, net->hvdc, filler, generated,
      [](BalancedNetwork & n) -> auto& { return n.make_mut().hvdc.mut(); }, ends_of);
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
