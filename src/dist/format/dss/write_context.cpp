#include "dist/format/dss/write_context.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

#include "core/memory/prefetch.hpp"
#include "core/sort/head_radix.hpp"
#include "core/text/text.hpp"
#include "dist/emit/text_words.hpp"
#include "dist/format/dss/lex.hpp"
#include "dist/format/dss/write.hpp"

namespace kelvane::dist::format::dss {

using core::text::ascii_lower;
using emit::extras_number;
using emit::fold_word;
using emit::short_text_word;
using emit::source_phase_count;
using emit::text_hash;
using emit::winding_grounded_to;
using model::DistBus;
using model::DistWinding;
using model::Extras;
using model::MulticonductorNetwork;
using model::MulticonductorNetworkTables;
using model::TerminalMap;
using model::VoltageSource;

std::optional<bool> dss_enabled(const Extras& extras) {
  const core::json::Value* v = extras.find("enabled");
  if (!v) return std::nullopt;
  if (v->is_bool()) return v->as_bool();
  if (!v->is_string()) return std::nullopt;
  const std::string& s = v->as_string();
  return !s.empty() && (s[0] == 'y' || s[0] == 'Y' || s[0] == 't' || s[0] == 'T');
}

std::vector<std::string> dss_unapplied_edit_notes(const MulticonductorNetworkTables& t) {
  std::vector<std::string> out;
  for (const auto& [word, rest] : t.commands)
    if (lower(word) == "batchedit")
      out.push_back("command `BatchEdit " + rest +
                    "`: an OpenDSS edit of the elements it names, which the read did not apply; "
                    "not carried");
  return out;
}

bool dss_lead_connection(const Extras& extras) {
  const core::json::Value* v = extras.find("leadlag");
  if (!v || !v->is_string()) return false;
  const std::string& s = v->as_string();
  if (s.empty()) return false;
  if (s[0] == 'e' || s[0] == 'E') return true;
  return s.size() > 1 && (s[0] == 'l' || s[0] == 'L') && (s[1] == 'e' || s[1] == 'E');
}

namespace {

// The first eight bytes of a text as a big-endian number, zeros past its
// end: texts in byte order have their heads in order, so that a sort by
// head, then text, compares most pairs without reaching the texts.
std::uint64_t order_head(std::string_view text) {
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < 8; ++i)
    head = head << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  return head;
}

using HeadedIndex = std::pair<std::uint64_t, std::uint32_t>;

// The text with its ASCII capitals lower-cased, a word at a time (the last
// one overlapping: folding twice changes nothing).
std::string folded_text(std::string_view text) {
  std::string k(text);
  char* p = k.data();
  const std::size_t n = k.size();
  if (n >= 8) {
    std::uint64_t w;
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&w, p + i, 8);
      w = fold_word(w);
      std::memcpy(p + i, &w, 8);
    }
    std::memcpy(&w, p + n - 8, 8);
    w = fold_word(w);
    std::memcpy(p + n - 8, &w, 8);
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    a = static_cast<std::uint32_t>(fold_word(a));
    b = static_cast<std::uint32_t>(fold_word(b));
    std::memcpy(p, &a, 4);
    std::memcpy(p + n - 4, &b, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) p[i] = core::text::ascii_lower(p[i]);
  }
  return k;
}

// A text of at most eight bytes as one folded word.
[[gnu::always_inline]] inline std::uint64_t folded_short(const char* p, std::size_t n) {
  return fold_word(short_text_word(p, n));
}

// A hash of the text with its ASCII capitals lower-cased.
std::uint64_t fold_hash(std::string_view s) {
  return text_hash(s, fold_word);
}

// Sorts by head, and entries of equal heads by `tie_less`: a radix pass
// per byte of the heads in which the entries differ (stable, so that each
// pass keeps the order of the later bytes), then a comparison sort of each
// run of equal heads.
template <class TieLess>
void sort_by_head(std::vector<HeadedIndex>& v, TieLess tie_less) {
  if (v.size() < 64) {
    std::sort(v.begin(), v.end(), [&](const HeadedIndex& a, const HeadedIndex& b) {
      if (a.first != b.first) return a.first < b.first;
      return tie_less(a, b);
    });
    return;
  }
  std::vector<HeadedIndex> scratch;
  core::sort::radix_by_head(std::span<HeadedIndex>(v), scratch,
                            [](const HeadedIndex& e) { return e.first; });
  for (std::size_t i = 0; i < v.size();) {
    std::size_t j = i + 1;
    while (j < v.size() && v[j].first == v[i].first) ++j;
    if (j - i > 1) std::sort(v.begin() + i, v.begin() + j, tie_less);
    i = j;
  }
}

// A key's size and (up to eight bytes) folded word.
[[gnu::always_inline]] inline DssBusIndex::Word index_word(std::string_view k) {
  return {k.size() <= 8 ? folded_short(k.data(), k.size()) : 0, k.size()};
}

// Whether key `k` of the index is the id of word `w`: a short one by its
// word alone.
[[gnu::always_inline]] inline bool is_key(const DssBusIndex& x, std::uint32_t k,
                                          std::string_view id, DssBusIndex::Word w) {
  return x.words[k].size == w.size && x.words[k].word == w.word &&
         (w.size <= 8 || core::text::ascii_ieq(x.keys[k], id));
}

}  // namespace

std::uint32_t DssBusIndex::find(std::string_view id) const {
  const DssBusIndex::Word w = index_word(id);
  const std::uint32_t k =
      index.find(fold_hash(id), [&](std::uint32_t e) { return is_key(*this, e, id, w); });
  return k != core::table::RecordIndex::kNone ? k : kNoKey;
}

namespace {

constexpr std::uint32_t kNoBusOfKey = DssBusIndex::kNoBus;

// The key table of a bus index being built: each lower-cased id of a bus,
// source, line, switch or winding gets one number, and an estimate is a
// slot that is set or not. The numbers by lower-cased id: the index's
// record index, looked up with the id folded as it is hashed. A key views the id it was first entered by
// when that holds no capital; else its text is made, kept in `made` (whose
// texts do not move).
class BusKeyEntry {
 public:
  BusKeyEntry(DssBusIndex& x, std::size_t expected) : x_(x) {
    x_.keys.reserve(expected);
    x_.words.reserve(expected);
    x_.bus.reserve(expected);
    x_.bare.reserve(expected);
    grow(expected + 1);
  }

  // The number of an id of hash `h`, entered when new (its key made after
  // the index has taken its number).
  std::uint32_t lookup_hashed(std::string_view id, DssBusIndex::Word w, std::uint64_t h) {
    const std::size_t n = x_.keys.size();
    if (!x_.index.holds(n + 1)) grow(2 * (n + 1));
    const std::uint32_t found = x_.index.enter(
        h, static_cast<std::uint32_t>(n), [&](std::uint32_t e) { return is_key(x_, e, id, w); });
    if (found != core::table::RecordIndex::kNone) return found;
    // A short id by its word: folding leaves it as it is.
    const bool lower =
        w.size <= 8 ? w.word == short_text_word(id.data(), id.size())
                    : std::none_of(id.begin(), id.end(),
                                   [](char ch) { return ch >= 'A' && ch <= 'Z'; });
    x_.keys.push_back(lower ? id : std::string_view(x_.made.emplace_back(folded_text(id))));
    x_.words.push_back(w);
    x_.bus.push_back(kNoBusOfKey);
    // Case aside, the id is the key's text.
    x_.bare.push_back(!format::dss::is_unrepresentable(id, true));
    return static_cast<std::uint32_t>(n);
  }

  // Each bus's key; the last bus of a key is the key's, as an assignment
  // in table order would have it. The slots lie at random, so each bus's
  // slot is fetched kAhead buses before its turn (the table does not grow
  // here).
  void enter_buses(const MulticonductorNetworkTables& t) {
    std::vector<std::uint32_t>& key_of_bus = x_.key_of_bus;
    key_of_bus.resize(t.buses.size());
    constexpr std::size_t kAhead = 32;
    std::array<std::uint64_t, kAhead> ahead{};
    // The rows are large and their ids far apart: those hashed next are
    // fetched too.
    auto fetch = [&](std::size_t b) {
      if (b + kAhead < t.buses.size()) core::memory::prefetch_read(&t.buses[b + kAhead].id);
      const std::uint64_t h = fold_hash(t.buses[b].id);
      ahead[b % kAhead] = h;
      x_.index.prefetch(h);
    };
    for (std::size_t b = 0; b < kAhead && b < t.buses.size(); ++b) fetch(b);
    for (std::uint32_t b = 0; b < t.buses.size(); ++b) {
      const std::uint64_t h = ahead[b % kAhead];
      if (b + kAhead < t.buses.size()) fetch(b + kAhead);
      const std::string& id = t.buses[b].id;
      const std::uint32_t k = lookup_hashed(id, index_word(id), h);
      x_.bus[k] = b;
      key_of_bus[b] = k;
    }
  }

  // The key of a bus an element names. Elements mostly name the bus found
  // last, the one after it in the table or the one after the furthest
  // found yet (an element reaching a new bus): those three are compared
  // before the table is looked up.
  std::uint32_t element_bus(std::string_view bus) {
    const DssBusIndex::Word w = index_word(bus);
    const std::vector<std::uint32_t>& key_of_bus = x_.key_of_bus;
    for (const std::size_t b : {next_bus_ - 1, next_bus_, new_bus_})
      if (b < key_of_bus.size()) {
        const std::uint32_t k = key_of_bus[b];
        if (x_.words[k].size == w.size && x_.words[k].word == w.word &&
            (w.size <= 8 || core::text::ascii_ieq(x_.keys[k], bus))) {
          next_bus_ = b + 1;
          new_bus_ = std::max(new_bus_, next_bus_);
          return k;
        }
      }
    const std::uint32_t k = lookup_hashed(bus, w, fold_hash(bus));
    if (x_.bus[k] != kNoBusOfKey)
      next_bus_ = x_.bus[k] + 1, new_bus_ = std::max(new_bus_, next_bus_);
    return k;
  }

 private:
  void grow(std::size_t n) {
    x_.index.grow_for(n, [&](std::uint32_t k) { return fold_hash(x_.keys[k]); });
  }

  DssBusIndex& x_;
  std::size_t next_bus_ = 0, new_bus_ = 0;
};

// The voltage sources' estimates: OpenDSS's `basekv` (or the largest phase
// magnitude as a line voltage) times `pu`, phase to neutral; of sources at
// one bus, the last wins.
std::vector<std::pair<std::uint32_t, double>> source_estimates(const MulticonductorNetworkTables& t,
                                                               BusKeyEntry& keys) {
  std::vector<std::pair<std::uint32_t, double>> out;
  for (const auto& s : t.sources) {
    const std::uint64_t n = source_phase_count(t, s);
    const double f = n > 1 ? 2.0 * std::sin(std::numbers::pi / static_cast<double>(n)) : 1.0;
    double kv;
    if (auto b = extras_number(s.extras, "basekv")) {
      kv = *b;
    } else {
      double largest = 0.0;
      for (double v : s.v_magnitude)
        if (v > largest) largest = v;
      kv = largest * f / 1000.0;
    }
    const double pu = extras_number(s.extras, "pu").value_or(1.0);
    const double v = kv * 1000.0 * pu / f;
    if (v > 0) out.emplace_back(keys.element_bus(s.bus), v);
  }
  return out;
}

// The keys of each line's, then each switch's, two ends, in the order they
// are named, so that the element-bus guesses follow.
std::vector<std::pair<std::uint32_t, std::uint32_t>> branch_ends(
    const MulticonductorNetworkTables& t, BusKeyEntry& keys) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> branches;
  branches.reserve(t.lines.size() + t.switches.size());
  auto ends = [&](std::string_view from, std::string_view to) {
    const std::uint32_t a = keys.element_bus(from);
    branches.emplace_back(a, keys.element_bus(to));
  };
  constexpr std::size_t kAhead = 32;
  core::memory::for_each_ahead<kAhead>(
      t.lines,
      [](const auto& l) {
        core::memory::prefetch_read(&l.bus_from);
        core::memory::prefetch_read(&l.bus_to);
      },
      [&](const auto& l) { ends(l.bus_from, l.bus_to); });
  for (const auto& s : t.switches) ends(s.bus_from, s.bus_to);
  return branches;
}

// A transformer winding's bus key and the voltage it carries to ground:
// its rating when it is grounded, a line voltage's phase share otherwise.
struct EstimateWinding {
  std::uint32_t bus;
  double rating;
};

std::vector<std::vector<EstimateWinding>> estimate_windings(const DssBusIndex& x,
                                                            const MulticonductorNetworkTables& t,
                                                            BusKeyEntry& keys) {
  constexpr double kSqrt3 = 1.7320508075688772;
  std::vector<std::vector<EstimateWinding>> windings;
  windings.reserve(t.transformers.size());
  for (const auto& tr : t.transformers) {
    auto& ws = windings.emplace_back();
    for (const auto& w : tr.windings) {
      const std::uint32_t k = keys.element_bus(w.bus);
      const TerminalMap* g = x.bus[k] != kNoBusOfKey ? &t.buses[x.bus[k]].grounded : nullptr;
      ws.push_back({k, winding_grounded_to(tr.phases, w, g) ? w.v_ref : w.v_ref / kSqrt3});
    }
  }
  return windings;
}

// The branches or transformers at each bus, in table order: the lists of
// all buses one after another, bus b's from start[b] to start[b + 1].
struct EstimateIncidence {
  std::vector<std::uint32_t> start, items;
  std::span<const std::uint32_t> at(std::uint32_t b) const {
    return {items.data() + start[b], items.data() + start[b + 1]};
  }
};

// `each(f)` calls f(bus, element) for every pair in table order; an
// element is listed once per bus even when it names the bus again straight
// after.
template <class Each>
EstimateIncidence estimate_incidence(std::size_t n_keys, Each each) {
  EstimateIncidence r;
  r.start.assign(n_keys + 2, 0);
  std::vector<std::uint32_t> last(n_keys, ~std::uint32_t{0});
  each([&](std::uint32_t bus, std::uint32_t e) {
    if (last[bus] != e) ++r.start[bus + 2], last[bus] = e;
  });
  for (std::size_t b = 2; b < r.start.size(); ++b) r.start[b] += r.start[b - 1];
  r.items.resize(r.start.back());
  std::fill(last.begin(), last.end(), ~std::uint32_t{0});
  each([&](std::uint32_t bus, std::uint32_t e) {
    if (last[bus] != e) r.items[r.start[bus + 1]++] = e, last[bus] = e;
  });
  r.start.pop_back();
  return r;
}

// The elements waiting in a phase, visited in increasing order: a bit per
// element, how many are set and a place no set bit lies below. An element
// waiting twice is visited once, as a second visit would change nothing.
struct EstimateWaiting {
  std::vector<std::uint64_t> bits;
  std::size_t count = 0;
  std::uint32_t low = 0;
  explicit EstimateWaiting(std::size_t n) : bits((n + 63) / 64, 0) {}
  void add(std::uint32_t e) {
    std::uint64_t& w = bits[e >> 6];
    const std::uint64_t m = std::uint64_t{1} << (e & 63);
    if (w & m) return;
    w |= m;
    if (count++ == 0 || e < low) low = e;
  }
  void all(std::size_t n) {
    for (std::uint32_t e = 0; e < n; ++e) add(e);
  }
  // The lowest waiting element, taken out; call only when count > 0.
  std::uint32_t take() {
    std::size_t i = low >> 6;
    while (bits[i] == 0) ++i;
    const auto e = static_cast<std::uint32_t>(i * 64 + std::countr_zero(bits[i]));
    bits[i] &= bits[i] - 1;
    --count;
    low = e + 1;
    return e;
  }
};

// The estimates carried from the sources through the network: a branch
// gives its unestimated end the other end's voltage, a transformer gives
// its unestimated windings the first estimated one's times their rating
// ratio. A round visits the branches, then the transformers, in table
// order, and an element can act only after one of its buses got an
// estimate. So each pass visits just the elements touched since their last
// visit: those touched later in the same pass at a higher place are visited
// in it, the others in the next round. The estimates are those of full
// rounds, without their quadratic cost on long feeders listed against the
// flow.
void propagate_estimates(DssBusIndex& x, std::size_t rounds,
                         const std::vector<std::pair<std::uint32_t, std::uint32_t>>& branches,
                         const std::vector<std::vector<EstimateWinding>>& windings) {
  std::vector<double>& value = x.estimate;
  std::vector<char>& has = x.has_estimate;
  const std::size_t n_keys = x.keys.size();
  const EstimateIncidence branches_at = estimate_incidence(n_keys, [&](auto&& f) {
    for (std::uint32_t j = 0; j < branches.size(); ++j) {
      f(branches[j].first, j);
      f(branches[j].second, j);
    }
  });
  const EstimateIncidence windings_at = estimate_incidence(n_keys, [&](auto&& f) {
    for (std::uint32_t k = 0; k < windings.size(); ++k)
      for (const auto& w : windings[k]) f(w.bus, k);
  });
  // This pass's and the next pass's branches and transformers.
  EstimateWaiting branch_now(branches.size()), branch_next(branches.size());
  EstimateWaiting transformer_now(windings.size()), transformer_next(windings.size());
  branch_next.all(branches.size());
  transformer_next.all(windings.size());
  bool in_branches = true, set = false;
  std::uint32_t at = 0;
  // The element visited leaves every one of its buses with an estimate, so
  // that visiting it again would change nothing: it does not wait again.
  auto assign = [&](std::uint32_t bus, double v) {
    value[bus] = v, has[bus] = 1, set = true;
    for (std::uint32_t j : branches_at.at(bus)) {
      if (in_branches && j >= at) {
        if (j != at) branch_now.add(j);
      } else {
        branch_next.add(j);
      }
    }
    // The transformers touched while the branches are visited are this
    // pass's: they wait with the next set until the transformers' turn.
    for (std::uint32_t k : windings_at.at(bus)) {
      if (!in_branches && k >= at) {
        if (k != at) transformer_now.add(k);
      } else {
        transformer_next.add(k);
      }
    }
  };
  for (std::size_t pass = 0; pass < rounds; ++pass) {
    set = false;
    std::swap(branch_now, branch_next);
    in_branches = true;
    while (branch_now.count) {
      const std::uint32_t j = branch_now.take();
      at = j;
      const auto [a, b] = branches[j];
      if (has[a] && !has[b])
        assign(b, value[a]);
      else if (!has[a] && has[b])
        assign(a, value[b]);
    }
    std::swap(transformer_now, transformer_next);
    in_branches = false;
    while (transformer_now.count) {
      const std::uint32_t k = transformer_now.take();
      at = k;
      const auto& ws = windings[k];
      const EstimateWinding* ref = nullptr;
      for (const auto& w : ws)
        if (has[w.bus]) {
          ref = &w;
          break;
        }
      if (!ref) continue;
      const double e = value[ref->bus], rk = ref->rating;
      if (!(rk > 0)) continue;
      for (const auto& w : ws) {
        if (&w == ref || has[w.bus]) continue;
        assign(w.bus, w.rating * e / rk);
      }
    }
    if (!set) break;
  }
}

}  // namespace

DssBusIndex dss_bus_index(const MulticonductorNetworkTables& t) {
  DssBusIndex x;
  BusKeyEntry keys(x, t.buses.size() + t.sources.size());
  keys.enter_buses(t);
  const auto sources = source_estimates(t, keys);
  auto branches = branch_ends(t, keys);
  const auto windings = estimate_windings(x, t, keys);
  x.estimate.assign(x.keys.size(), 0.0);
  x.has_estimate.assign(x.keys.size(), 0);
  for (const auto& [k, v] : sources) x.estimate[k] = v, x.has_estimate[k] = 1;
  propagate_estimates(x, t.buses.size(), branches, windings);
  x.branch_keys = std::move(branches);
  return x;
}

DssBusMaps dss_bus_maps(const DssBusIndex& x, const MulticonductorNetworkTables& t) {
  DssBusMaps m;
  // The keys are distinct: sorted by head, then text.
  std::vector<HeadedIndex> order;
  order.reserve(x.keys.size());
  for (std::uint32_t k = 0; k < x.keys.size(); ++k)
    if (x.bus[k] != DssBusIndex::kNoBus || x.has_estimate[k])
      order.emplace_back(order_head(x.keys[k]), k);
  sort_by_head(order, [&](const HeadedIndex& a, const HeadedIndex& b) {
    return x.keys[a.second] < x.keys[b.second];
  });
  for (const auto& [head, k] : order) {
    if (x.bus[k] != DssBusIndex::kNoBus) {
      const DistBus& b = t.buses[x.bus[k]];
      m.grounded.append_view(std::string(x.keys[k]), b.grounded);
      m.terminals.append_view(std::string(x.keys[k]), b.terminals);
    }
    if (x.has_estimate[k]) m.voltage_estimates.append(x.keys[k], x.estimate[k]);
  }
  return m;
}

DssBusMaps dss_bus_maps(const MulticonductorNetworkTables& t) {
  return dss_bus_maps(dss_bus_index(t), t);
}
void lower_with(ScriptWriter write, const MulticonductorNetwork& network,
                const emit::DistWriteOptions& options, emit::LoweredOutput& out,
                collect::LossReport& losses) {
  const auto& t = network.tables();
  DssWriteContext ctx;
  ctx.settings = {options.load_band_in_force, options.load_vmin_pu, options.load_vmax_pu};
  ctx.buscoords_file = options.buscoords_file;
  ctx.bus_index.emplace(dss_bus_index(t));
  write(ctx, network);
  out.payload = std::move(ctx.script);
  out.extra_artifacts = std::move(ctx.artifacts);
  out.diagnostics = std::move(ctx.findings.findings);
  losses.append(ctx.losses);
}

void lower_script(const MulticonductorNetwork& network, const emit::DistWriteOptions& options,
                  emit::LoweredOutput& out, collect::LossReport& losses) {
  lower_with(write_script, network, options, out, losses);
}

}  // namespace kelvane::dist::format::dss
