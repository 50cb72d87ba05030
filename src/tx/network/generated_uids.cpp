#include "tx/network/generated_uids.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>

#include "core/memory/prefetch.hpp"

namespace kelvane::tx::network {

namespace {

// The first n (at most 8) bytes at p as a number in memory order, the rest
// zero: two overlapping words or single bytes rather than a copy of variable
// length.
inline std::uint64_t partial_word(const char* p, std::size_t n) noexcept {
  std::uint64_t w = 0;
  if constexpr (std::endian::native == std::endian::little) {
    if (n == 8) {
      std::memcpy(&w, p, 8);
    } else if (n >= 4) {
      std::uint32_t lo, hi;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + n - 4, 4);
      w = lo | (static_cast<std::uint64_t>(hi) << (8 * (n - 4)));
    } else if (n > 0) {
      const auto byte = [p](std::size_t i) {
        return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
      };
      w = byte(0) | byte(n / 2) | byte(n - 1);
    }
  } else {
    std::memcpy(&w, p, n);
  }
  return w;
}

// The order sort_texts gives, for texts whose count or sizes exceed the 32
// bits its keys hold them in. Callers asking for `order` keep the count
// within those bits.
void sort_wide(std::vector<std::string_view>& texts, std::vector<std::uint32_t>* order) {
  if (order == nullptr) {
    std::sort(texts.begin(), texts.end());
    return;
  }
  order->resize(texts.size());
  std::iota(order->begin(), order->end(), std::uint32_t{0});
  std::sort(order->begin(), order->end(),
            [&](std::uint32_t a, std::uint32_t b) { return texts[a] < texts[b]; });
  std::vector<std::string_view> sorted(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) sorted[i] = texts[(*order)[i]];
  texts = std::move(sorted);
}

// Sorts bytewise by the first sixteen bytes read as big-endian numbers, the
// full texts deciding only between equal prefixes. Many texts are placed by
// the first eight bytes in radix passes (digits all texts share are passed
// over), and only runs equal there are compared. When `order` is given it
// receives, for each place, the position the text had before.
void sort_texts(std::vector<std::string_view>& texts, std::vector<std::uint32_t>* order = nullptr) {
  struct Key {
    std::uint64_t hi, lo;
    const char* data;
    std::uint32_t size, from;
    std::string_view text() const { return std::string_view(data, size); }
  };
  auto prefix = [](std::string_view t, std::size_t from) {
    std::uint64_t v = 0;
    if (t.size() > from) v = partial_word(t.data() + from, std::min<std::size_t>(8, t.size() - from));
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
  };
  constexpr std::size_t kWide = std::numeric_limits<std::uint32_t>::max();
  const std::size_t n = texts.size();
  if (n > kWide) return sort_wide(texts, order);
  std::vector<Key> keys;
  keys.reserve(n);
  std::size_t sizes = 0;  // every size or'ed: above kWide when one is
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view t = texts[i];
    sizes |= t.size();
    keys.push_back(Key{prefix(t, 0), prefix(t, 8), t.data(), static_cast<std::uint32_t>(t.size()),
                       static_cast<std::uint32_t>(i)});
  }
  if (sizes > kWide) return sort_wide(texts, order);
  auto by_rest = [](const Key& a, const Key& b) {
    if (a.lo != b.lo) return a.lo < b.lo;
    return a.text() < b.text();
  };
  auto take = [&](const Key* sorted) {
    for (std::size_t i = 0; i < n; ++i) texts[i] = sorted[i].text();
    if (order != nullptr) {
      order->resize(n);
      for (std::size_t i = 0; i < n; ++i) (*order)[i] = sorted[i].from;
    }
  };
  if (n < 256) {
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
      if (a.hi != b.hi) return a.hi < b.hi;
      return by_rest(a, b);
    });
    take(keys.data());
    return;
  }
  constexpr unsigned kBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  // Runs equal in their first eight bytes, ordered by the rest.
  auto order_runs = [&](Key* sorted) {
    for (std::size_t i = 0; i < n;) {
      std::size_t j = i + 1;
      while (j < n && sorted[j].hi == sorted[i].hi) ++j;
      if (j - i > 1) std::sort(sorted + i, sorted + j, by_rest);
      i = j;
    }
    take(sorted);
  };
  constexpr unsigned kPasses = (64 + kBits - 1) / kBits;
  std::vector<std::uint32_t> counts(kPasses * kBuckets, 0);
  for (const Key& k : keys)
    for (unsigned d = 0; d < kPasses; ++d)
      ++counts[d * kBuckets + ((k.hi >> (d * kBits)) & (kBuckets - 1))];
  std::vector<Key> spare(n);
  Key* from = keys.data();
  Key* to = spare.data();
  for (unsigned d = 0; d < kPasses; ++d) {
    std::uint32_t* c = counts.data() + d * kBuckets;
    const unsigned shift = d * kBits;
    if (c[(from[0].hi >> shift) & (kBuckets - 1)] == n) continue;
    std::uint32_t sum = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
      const std::uint32_t k = c[b];
      c[b] = sum;
      sum += k;
    }
    for (std::size_t i = 0; i < n; ++i) to[c[(from[i].hi >> shift) & (kBuckets - 1)]++] = from[i];
    std::swap(from, to);
  }
  order_runs(from);
}

}  // namespace

GeneratedUids::GeneratedUids(std::initializer_list<std::string_view> texts) {
  insert_all(std::vector<std::string_view>(texts));
}

GeneratedUids::GeneratedUids(const GeneratedUids& o) {
  o.settle();
  arena_ = o.arena_;
  ends_ = o.ends_;
  index_ = o.index_;
}

// A moved-from set is looked at by no other thread, so its deferred texts
// move along unmade.
GeneratedUids::GeneratedUids(GeneratedUids&& o) noexcept
    : arena_(std::move(o.arena_)),
      ends_(std::move(o.ends_)),
      index_(std::move(o.index_)),
      pending_(std::move(o.pending_)),
      deferred_(o.deferred_.exchange(false, std::memory_order_acq_rel)) {
  o.arena_.clear();
  o.ends_.clear();
  o.index_.clear();
}

GeneratedUids& GeneratedUids::operator=(const GeneratedUids& o) {
  if (this != &o) *this = GeneratedUids(o);
  return *this;
}

GeneratedUids& GeneratedUids::operator=(GeneratedUids&& o) noexcept {
  if (this == &o) return *this;
  pending_ = std::move(o.pending_);
  deferred_.store(o.deferred_.exchange(false, std::memory_order_acq_rel), std::memory_order_release);
  arena_ = std::move(o.arena_);
  ends_ = std::move(o.ends_);
  index_ = std::move(o.index_);
  o.arena_.clear();
  o.ends_.clear();
  o.index_.clear();
  return *this;
}

GeneratedUids::~GeneratedUids() = default;

void GeneratedUids::defer(std::unique_ptr<Deferred> texts) {
  if (!texts) return;
  settle();
  if (!ends_.empty()) {
    GeneratedUids made;
    texts->fill(made);
    insert_all(std::vector<std::string_view>(made.begin(), made.end()));
    return;
  }
  pending_ = std::make_unique<Pending>();
  pending_->texts = std::move(texts);
  deferred_.store(true, std::memory_order_release);
}

void GeneratedUids::settle_pending() const {
  // Each set's texts are made once, by whichever thread looks first; others
  // wait for it. Should making them throw, the texts stay deferred and the
  // next look tries again.
  Pending& pending = *pending_;
  std::call_once(pending.made, [&] {
    GeneratedUids made;
    pending.texts->fill(made);
    arena_ = std::move(made.arena_);
    ends_ = std::move(made.ends_);
    index_ = std::move(made.index_);
    pending.texts.reset();
    deferred_.store(false, std::memory_order_release);
  });
}

std::size_t GeneratedUids::find_index(std::string_view t) const {
  settle();
  if (index_.empty()) return npos;
  return probe(t, uid_text_hash(t));
}

std::size_t GeneratedUids::find_index(std::string_view t, std::uint64_t h) const {
  settle();
  return probe(t, h);
}

std::size_t GeneratedUids::probe(std::string_view t, std::uint64_t h) const {
  const std::uint32_t at = index_.find(h, [&](std::uint32_t k) { return text_at(k) == t; });
  return at == core::table::RecordIndex::kNone ? npos : at;
}

void GeneratedUids::rebuild_index() {
  // The hashes first, in order; then the slots.
  std::vector<std::uint64_t> hashes(ends_.size());
  for (std::size_t k = 0; k < hashes.size(); ++k) hashes[k] = uid_text_hash(text_at(k));
  build_index(hashes);
}

void GeneratedUids::build_index(const std::vector<std::uint64_t>& hashes) {
  const std::size_t n = ends_.size();
  if (n == 0) {
    index_.clear();
    return;
  }
  index_.size_for(n);
  // The texts are distinct; the word each one goes to is fetched a few
  // texts ahead, so the random writes do not wait on memory one after
  // another.
  core::memory::for_each_index_ahead(
      n, [&](std::size_t k) { index_.prefetch(hashes[k]); },
      [&](std::size_t k) { index_.enter_distinct(hashes[k], static_cast<std::uint32_t>(k)); });
}

void GeneratedUids::assign_sorted_unique(const std::vector<std::string_view>& texts,
                                         const std::vector<std::uint64_t>* hashes) {
  std::size_t bytes = 0;
  for (std::string_view t : texts) bytes += t.size();
  std::string arena;
  arena.reserve(bytes);
  std::vector<std::size_t> ends;
  ends.reserve(texts.size());
  for (std::string_view t : texts) {
    arena.append(t);
    ends.push_back(arena.size());
  }
  arena_ = std::move(arena);
  ends_ = std::move(ends);
  if (hashes != nullptr)
    build_index(*hashes);
  else
    rebuild_index();
}

void GeneratedUids::insert_all(std::vector<std::string_view> texts) {
  settle();
  if (texts.empty()) return;
  if (!std::is_sorted(texts.begin(), texts.end())) sort_texts(texts);
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  const std::size_t n = ends_.size();
  if (n == 0 || text_at(n - 1) < texts.front()) {
    // Appended at the end: the arena grows in place.
    std::size_t bytes = 0;
    for (std::string_view t : texts) bytes += t.size();
    arena_.reserve(arena_.size() + bytes);
    ends_.reserve(n + texts.size());
    for (std::string_view t : texts) {
      arena_.append(t);
      ends_.push_back(arena_.size());
    }
    rebuild_index();
    return;
  }
  // Merged with the texts held. Incoming views into this set's own arena
  // are copied first, since the arena is replaced.
  std::vector<std::string> own;
  own.reserve(texts.size());  // no reallocation: the views below stay valid
  const char* a0 = arena_.data();
  const char* a1 = a0 + arena_.size();
  for (std::string_view& t : texts) {
    if (!t.empty() && t.data() >= a0 && t.data() < a1) {
      own.emplace_back(t);
      t = own.back();
    }
  }
  std::vector<std::string_view> merged;
  merged.reserve(n + texts.size());
  std::size_t i = 0, j = 0;
  while (i < n || j < texts.size()) {
    if (j == texts.size() || (i < n && text_at(i) < texts[j])) {
      merged.push_back(text_at(i++));
    } else if (i == n || texts[j] < text_at(i)) {
      merged.push_back(texts[j++]);
    } else {
      merged.push_back(text_at(i++));
      ++j;
    }
  }
  assign_sorted_unique(merged);
}

void GeneratedUids::insert_distinct(std::vector<std::string_view> texts,
                                    const std::vector<std::uint64_t>& hashes, bool ascending) {
  settle();
  if (!ends_.empty() || texts.size() != hashes.size() ||
      texts.size() > std::numeric_limits<std::uint32_t>::max()) {
    insert_all(std::move(texts));
    return;
  }
  if (texts.empty()) return;
  if (ascending) {
    assign_sorted_unique(texts, &hashes);
    return;
  }
  std::vector<std::uint32_t> order;
  sort_texts(texts, &order);
  std::vector<std::uint64_t> sorted_hashes(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) sorted_hashes[i] = hashes[order[i]];
  assign_sorted_unique(texts, &sorted_hashes);
}

bool GeneratedUids::insert(std::string_view t) {
  if (contains(t)) return false;
  insert_all({t});
  return true;
}

void GeneratedUids::clear() noexcept {
  pending_.reset();
  deferred_.store(false, std::memory_order_release);
  arena_.clear();
  ends_.clear();
  index_.clear();
}

}  // namespace kelvane::tx::network
