/*
 * Moves operating points between their stored record, a network plus named columns of identities
 * and values, and the library's own point types, for balanced and multiconductor networks alike.
 * Reading first builds a quantity map, sharing identity lists through the thread's open
 * `IdentitySharing` scope if there is one. `points_from_stored` then checks the map against the
 * layouts the network resolves and builds series from the values. Writing runs the other way:
 * `own_quantities` pulls the columns out of a point, and balanced points have their identities
 * resolved again from the network. Missing component ids must be filled before a layout is
 * resolved, since the cached layouts are not recomputed.
 */
#include "kelvane/stored/operating_point.hpp"

#include <span>
#include <type_traits>
#include <utility>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "kelvane/stored/dist_network.hpp"
#include "kelvane/stored/network.hpp"
#include "prob/operating/series.hpp"
#include "tx/network/identity.hpp"

namespace kelvane::stored::engine {

namespace {

// The limit is spelled out as text here, while `too_many_quantities` prints `kMaxQuantities`, so a
// change of that constant has to be carried into this text by hand.
constexpr std::string_view kQuantitiesExpect = "at most 64 operating point quantities";
constexpr std::string_view kQuantityNameLabel = "operating point quantity name";
// Counted in bytes of the key, not characters; a name of exactly 65536 bytes still passes, because
// both readers test with `>`.
constexpr std::size_t kQuantityNameBytes = 65536;

std::string too_many_quantities() {
  return "a stored operating point carries more than " + std::to_string(stored::kMaxQuantities) +
         " quantities";
}
std::string duplicate_quantity(std::string_view name) {
  return "duplicate operating point quantity `" + std::string(name) + "`";
}

// The written form of a quantity, {"identities": [...], "values": [...]}
// with texts and numbers, read without building what a shared list already
// holds: identities equal to `hint` share it. False on any other text; the
// caller then goes back and reads the quantity by its table, which words
// any failure.
bool quick_quantity(Reader& r, const stored::IdentityList* hint, stored::StoredQuantity& out) {
  // `out` is assigned only after the closing brace has been read, so a false return leaves it
  // untouched. The keys must come as `identities` then `values` with nothing after them; another
  // order or an extra key also returns false and goes to the slower table reader.
  constexpr std::size_t kMax = stored::kMaxQuantityValues;
  bool first = true;
  if (r.peek() != '{' || !r.begin_object().ok() || !r.take_key(first, "identities") ||
      !r.expect_colon().ok() || r.peek() != '[' || !r.begin_array().ok())
    return false;
  const std::vector<std::string>* prev = hint ? &hint->list() : nullptr;
  // While `same` holds, the identities read so far equal the first `n` of the hint and `own` stays
  // empty, so a repeated list costs comparisons but no new strings.
  bool same = prev != nullptr;
  std::vector<std::string> own;
  std::size_t n = 0;
  for (bool e = true;;) {
    // The short step is tried for later elements only. When it declines, `next_element` decides
    // between another element, the end of the array and a syntax failure.
    if (e || !r.take_line_element()) {
      auto more = r.next_element(e);
      if (!more.ok()) return false;
      if (!*more) break;
    }
    std::string_view v;
    if (r.peek() != '"') return false;
    if (!r.quick_str(v)) {
      auto s = r.read_str();
      if (!s.ok() || s->size() > 65536) return false;
      v = *s;
    }
    // Tested before the element is counted, so exactly `kMax` identities pass and one more sends
    // the quantity to the table reader.
    if (n >= kMax) return false;
    if (same && n < prev->size() && (*prev)[n] == v) {
      ++n;
      continue;
    }
    // First departure from the hint: the matched prefix is copied once and later identities are
    // appended. With a hint of [a, b, c] and the text [a, b, d], the mismatch comes at n = 2,
    // `own` becomes [a, b] and d follows. A text longer than the hint also lands here, as `n <
    // prev->size()` then fails.
    if (same) {
      own.reserve(prev->size());
      own.assign(prev->begin(), prev->begin() + static_cast<std::ptrdiff_t>(n));
      same = false;
    }
    own.emplace_back(v);
    ++n;
  }
  // The text ended early, so it equals just a prefix of the hint: [a, b] against [a, b, c] leaves
  // n = 2 and must not take the three-entry list.
  if (same && n != prev->size()) {
    own.assign(prev->begin(), prev->begin() + static_cast<std::ptrdiff_t>(n));
    same = false;
  }
  if (!r.end_array().ok() || !r.take_key(first, "values") || !r.expect_colon().ok() ||
      r.peek() != '[' || !r.begin_array().ok())
    return false;
  std::vector<double> values;
  // The identity count is merely a size guess here. A differing number of values is accepted at
  // this point and reported by `check_operating_point_labels`.
  values.reserve(n);
  for (bool e = true;;) {
    if (e || !r.take_line_element()) {
      auto more = r.next_element(e);
      if (!more.ok()) return false;
      if (!*more) break;
    }
    auto v = ValueF64::read(r);
    if (!v.ok() || values.size() >= kMax) return false;
    values.push_back(*v);
  }
  if (!r.end_array().ok() || !r.end_object().ok()) return false;
  // `same` can be true only when `hint` was given, which makes the dereference valid. An empty
  // array against an empty hint also shares it.
  out.identities = same ? *hint : stored::IdentityList(std::move(own));
  out.values = std::move(values);
  return true;
}

}  // namespace

Result<stored::StoredQuantities> Quantities::read(Reader& r) {
  int c = r.peek();
  // End of input is told apart from a wrong type, so a cut-off text gets the syntax error and not
  // the one about the expected quantities.
  if (c == -1) return r.fail_at(json::Syntax::EofValue, r.offset());
  if (c != '{') return json::refuse_next(r, kQuantitiesExpect);
  stored::IdentitySharing* const sharing = stored::IdentitySharing::current();
  T out;
  Status read = read_members(r, [&](std::string_view key) -> Status {
    if (key.size() > kQuantityNameBytes)
      return r.placed(json::msg::label_exceeds(kQuantityNameLabel, kQuantityNameBytes));
    // The cap is tested before duplicates are looked for, so once the map is full a further key
    // fails as too many even if it repeats a name.
    if (out.size() >= stored::kMaxQuantities) return r.placed(too_many_quantities());
    std::string name(key);
    KELVANE_JSON_TRY(r.expect_colon());
    // The hint points into the sharing scope's own entry for this name. It has to be used before
    // `keep` below, which overwrites that entry.
    const stored::IdentityList* hint = sharing ? sharing->last(name) : nullptr;
    // Taken after the colon, so a rewind lands on the start of the value, where the table reader
    // expects to begin.
    const Reader::Checkpoint at = r.checkpoint();
    stored::StoredQuantity q;
    if (!quick_quantity(r, hint, q)) {
      r.rewind(at);
      auto one = Rec<stored::StoredQuantity>::read(r);
      if (!one.ok()) return std::move(one).error();
      q = std::move(*one);
      // A quantity in an unusual form, such as with its keys swapped, still ends up on the shared
      // list when its identities are equal.
      if (hint && *hint == q.identities) q.identities = *hint;
    }
    // Must come before `try_emplace`, which moves both the name and the quantity away when it
    // inserts.
    if (sharing) sharing->keep(name, q.identities);
    auto [it, inserted] = out.try_emplace(std::move(name), std::move(q));
    if (!inserted) return r.placed(duplicate_quantity(it->first));
    return {};
  });
  if (!read.ok()) return std::move(read).error();
  return out;
}

// The checks and the sharing follow `read`, but the content is already parsed, so there is no
// quick path: each quantity is built by its table first and swapped to the remembered list
// afterwards if equal. Errors carry no reader position.
Result<stored::StoredQuantities> Quantities::read_buf(Buf& b) {
  if (!b.is_object())
    return json::Error(json::msg::invalid_type(json::Found::of(b), kQuantitiesExpect));
  stored::IdentitySharing* const sharing = stored::IdentitySharing::current();
  T out;
  for (auto& m : b.as_object()) {
    if (m.key.size() > kQuantityNameBytes)
      return json::Error(json::msg::label_exceeds(kQuantityNameLabel, kQuantityNameBytes));
    if (out.size() >= stored::kMaxQuantities) return json::Error(too_many_quantities());
    auto q = Rec<stored::StoredQuantity>::read_buf(m.value);
    if (!q.ok()) return std::move(q).error();
    if (sharing) {
      const stored::IdentityList* hint = sharing->last(m.key);
      if (hint && *hint == q->identities) q->identities = *hint;
      sharing->keep(m.key, q->identities);
    }
    auto [it, inserted] = out.try_emplace(std::string(m.key), std::move(*q));
    if (!inserted) return json::Error(duplicate_quantity(it->first));
  }
  return out;
}

void Quantities::write(Writer& w, const T& x) {
  w.begin_object();
  for (const auto& [name, q] : x) {
    w.key(name);
    Rec<stored::StoredQuantity>::write(w, q);
  }
  w.end_object();
}

Tree Quantities::tree(const T& x) {
  std::vector<Tree::Member> m;
  m.reserve(x.size());
  for (const auto& [name, q] : x) m.push_back(Tree::Member{name, Rec<stored::StoredQuantity>::tree(q)});
  Tree::Object o;
  o.assign_unsorted(std::move(m));
  return Tree(std::move(o));
}

bool Quantities::resolve(const T& x, Ptr p) {
  // An empty pointer names the map itself. Otherwise the first token is a quantity name and the
  // rest is resolved inside that quantity: `switch_closed`, `values`, `0` finds the
  // `switch_closed` entry and passes on `values`, `0`.
  if (p.empty()) return true;
  auto it = x.find(p.front());
  return it != x.end() && Rec<stored::StoredQuantity>::resolve(it->second, p.subspan(1));
}


// Both tables carry the same name text and the same two column names; what differs is the codec
// that reads `network`.
KELVANE_STRICT_TABLE(stored::StoredBalancedPoint, "struct StoredOperatingPoint",
                     KELVANE_COLS(BalancedNet, network), KELVANE_COLS(Quantities, quantities));

KELVANE_STRICT_TABLE(stored::StoredMulticonductorPoint, "struct StoredOperatingPoint",
                     KELVANE_COLS(MulticonductorNet, network),
                     KELVANE_COLS(Quantities, quantities));

// Explicit instantiation emits the codec members here, so it has to stay below the tables they are
// built from.
template struct Declared<stored::StoredBalancedPoint>;
template struct Declared<stored::StoredMulticonductorPoint>;

}  // namespace kelvane::stored::engine

namespace kelvane::stored {

namespace codes = core::diagnostic::codes;
namespace op = prob::operating;
using namespace engine;


namespace {
// The innermost open scope of this thread, or null when none is open, in which case the readers
// share nothing. Scopes on different threads do not see each other.
thread_local IdentitySharing* open_sharing = nullptr;
}  // namespace

// Scopes nest as a stack: the constructor saves the scope that was open and the destructor puts it
// back. They must therefore end in reverse order of creation, on the thread that created them.
IdentitySharing::IdentitySharing() noexcept : outer_(open_sharing) { open_sharing = this; }
IdentitySharing::~IdentitySharing() { open_sharing = outer_; }
IdentitySharing* IdentitySharing::current() noexcept { return open_sharing; }

const IdentityList* IdentitySharing::last(std::string_view name) const {
  auto it = last_.find(name);
  return it == last_.end() ? nullptr : &it->second;
}

// A known name takes the newest list even when the scope is full; a new name beyond
// `kMaxQuantities` is dropped silently. That costs later readers a hint but does not change what
// they read.
void IdentitySharing::keep(std::string_view name, const IdentityList& ids) {
  auto it = last_.find(name);
  if (it != last_.end())
    it->second = ids;
  else if (last_.size() < kMaxQuantities)
    last_.emplace(std::string(name), ids);
}

// Returns the message for the first fault found, or nothing. `Quantities` does not call it on
// either road, so unequal counts and empty names pass through there.
std::optional<std::string> check_operating_point_labels(const StoredQuantities& quantities) {
  for (const auto& [name, q] : quantities) {
    if (name.empty()) return "operating point quantity name cannot be empty";
    if (q.values.size() != q.identities.size())
      return "operating point quantity `" + name + "` has " + std::to_string(q.values.size()) +
             " values; expected " + std::to_string(q.identities.size());
    if (q.identities.has_empty()) return "operating point identity cannot be empty";
  }
  return std::nullopt;
}

namespace {

template <class T>
bool lacks_uid(const std::vector<T>& rows) {
  for (const auto& r : rows)
    if (!r.uid) return true;
  return false;
}

core::Error invalid(std::string message) {
  return core::Error::from_registry(codes::READ_MODULE_INVALID, std::move(message));
}

// What differs between the two network kinds.
template <class Net>
struct PointKind;

// The traits of the network kind `Net` whose operating point `P` and its
// quantity tables live in `op::ns`; `text` names the kind, the rest are the
// quantities held as flags.
#define KELVANE_POINT_KIND(Net, P, ns, text, ...)                                        \
  template <>                                                                            \
  struct PointKind<Net> {                                                                \
    using Point = op::P;                                                                 \
    static constexpr std::string_view kind = text;                                       \
    static constexpr auto& names = op::ns::kQuantityNames;                               \
    static constexpr std::string_view bools[] = {__VA_ARGS__};                           \
    static constexpr std::size_t float_kinds = op::ns::kKindCount;                       \
    static bool is_quantity(std::string_view n) { return op::ns::is_quantity(n); }       \
    static core::Result<op::IdentityLayout> layout(const Net& net, std::string_view n) { \
      return op::ns::identity_layout(net, n);                                            \
    }                                                                                    \
    static const op::QuantityColumn* column(const Point& p, std::size_t k) {             \
      return op::ns::quantity_index(p, k);                                               \
    }                                                                                    \
    template <class In>                                                                  \
    static auto build(In in) {                                                           \
      return op::ns::build_operating_point_series(std::move(in));                        \
    }                                                                                    \
  }

// `names` and `column` are indexed by the same kind number, below `float_kinds`. The names listed
// last are the flags: they must hold 0 or 1 on reading and are written as 1 or 0, while the other
// quantities pass as plain numbers.
KELVANE_POINT_KIND(tx::network::BalancedNetwork, BalancedOperatingPoint, balanced, "balanced",
                   "generator_in_service", "branch_in_service", "switch_closed");
KELVANE_POINT_KIND(dist::model::MulticonductorNetwork, MulticonductorOperatingPoint, multiconductor,
                   "multiconductor", "switch_closed");

template <class Net>
bool is_boolean_quantity(std::string_view name) {
  for (std::string_view b : PointKind<Net>::bools)
    if (b == name) return true;
  return false;
}

// The identity layouts of one network, each computed once.
template <class Net>
class LayoutCache {
 public:
  // The cache keeps a reference, so the network must outlive it and must not have its ids changed
  // while it is in use.
  explicit LayoutCache(const Net& net) : net_(net) {}

  // The returned pointer stays good while other names are added, since map nodes do not move. A
  // failed lookup stores nothing and is worked out again on the next call.
  core::Result<const op::IdentityLayout*> get(std::string_view name) {
    auto it = layouts_.find(name);
    if (it != layouts_.end()) return &it->second;
    if (!PointKind<Net>::is_quantity(name))
      return invalid("`" + std::string(name) + "` is not a " +
                     std::string(PointKind<Net>::kind) + " operating point quantity");
    auto layout = PointKind<Net>::layout(net_, name);
    if (!layout) return invalid(layout.error().fmt_display());
    return &layouts_.emplace(std::string(name), std::move(*layout)).first->second;
  }

  // The identities of the layout under `name` (got before), as one list
  // that every column taking them shares.
  const IdentityList& shared_identities(std::string_view name) {
    // Without an earlier successful `get` for this name, the layout lookup below would dereference
    // the end iterator.
    auto it = lists_.find(name);
    if (it == lists_.end())
      it = lists_.emplace(std::string(name), IdentityList(layouts_.find(name)->second.identities))
               .first;
    return it->second;
  }

  // Whether `ids` is a list already found equal to the layout's under
  // `name`; otherwise (when it is equal) it is remembered as such.
  bool verified(std::string_view name, const IdentityList& ids) const {
    auto it = verified_.find(name);
    return it != verified_.end() && it->second.shares(ids);
  }
  void mark_verified(std::string_view name, const IdentityList& ids) {
    // One list is remembered per name, the latest. Columns carrying lists A, A, B, A are compared
    // in full for the first A, for B and for the last A.
    verified_.insert_or_assign(std::string(name), ids);
  }

 private:
  const Net& net_;
  std::map<std::string, op::IdentityLayout, std::less<>> layouts_;
  std::map<std::string, IdentityList, std::less<>> lists_;
  std::map<std::string, IdentityList, std::less<>> verified_;
};

std::optional<std::string> identity_mismatch(std::string_view name, const IdentityList& stored,
                                             const std::vector<std::string>& resolved) {
  // Values belong to identities by position, so the order counts as well as the content. A stored
  // [b, a] against a resolved [a, b] fails at identity 0 and is not rearranged.
  if (stored.size() != resolved.size())
    return "quantity `" + std::string(name) + "` states " + std::to_string(stored.size()) +
           " identities; the network resolves " + std::to_string(resolved.size());
  for (std::size_t i = 0; i < stored.size(); ++i)
    if (stored[i] != resolved[i])
      return "quantity `" + std::string(name) + "` identity " + std::to_string(i) + " is `" +
             stored[i] + "`; the network resolves `" + resolved[i] + "` at that position";
  return std::nullopt;
}

// 0 (either sign) is false, 1 true; anything else fails.
std::optional<std::string> boolean_fault(std::string_view name, const std::vector<double>& vs) {
  // Written as a negated match so that NaN, which equals neither number, is refused too.
  for (double v : vs)
    if (!(v == 0.0 || v == 1.0))
      return "boolean operating point quantity `" + std::string(name) + "` contains " +
             core::num::plain(v) + "; expected 0 or 1";
  return std::nullopt;
}

bool same_names(const StoredQuantities& a, const StoredQuantities& b) {
  // Equal sizes are needed before the paired walk, since only `i` is tested against its end.
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if (i->first != j->first) return false;
  return true;
}

// One series of `maps.size()` points whose columns hold the maps' values
// row by row (booleans as 1 and 0).
template <class Net>
core::Result<std::vector<typename PointKind<Net>::Point>> build_points(
    const Net& network, std::span<const StoredQuantities* const> maps) {
  op::OperatingPointSeriesInput<Net> input;
  input.network = network;
  // One time point per map, all with the same label; their number tells the series how many rows
  // each column holds.
  input.time_points.assign(maps.size(), core::collect::TimePoint{"initial", std::nullopt});
  // Needs at least one map, and all maps must have the names of the first, because the lookup
  // below is not checked. Rows are joined end to end without separators: two maps of three values
  // give six, and the second point starts at index 3. Each map must thus hold one value per
  // identity.
  for (const auto& [name, first] : *maps.front()) {
    std::vector<double> values;
    values.reserve(first.values.size() * maps.size());
    const bool flags = is_boolean_quantity<Net>(name);
    for (const StoredQuantities* m : maps) {
      const auto& vs = m->find(name)->second.values;
      // `boolean_fault` has already refused other numbers, so this mainly turns a negative zero
      // into a plain one.
      if (flags)
        for (double v : vs) values.push_back(v == 1.0 ? 1.0 : 0.0);
      else
        values.insert(values.end(), vs.begin(), vs.end());
    }
    input.quantities.push_back(op::QuantityInput{name, op::DenseInput{std::move(values)}});
  }
  auto series = PointKind<Net>::build(std::move(input));
  if (!series) return invalid(series.error().fmt_display());
  // Guarantees a non-empty result, which the callers rely on when they take `front()`.
  if (series->values.size() == 0) return invalid("a stored operating point decoded to no point");
  return std::vector<typename PointKind<Net>::Point>(series->values.get());
}

template <class Net>
core::Result<std::vector<typename PointKind<Net>::Point>> points_from_stored(
    Net network, const std::vector<const StoredQuantities*>& maps) {
  using Point = typename PointKind<Net>::Point;
  // Comes before the cache is made, so that the layouts are resolved from a network whose ids are
  // filled in.
  if constexpr (std::is_same_v<Net, tx::network::BalancedNetwork>)
    fill_missing_component_ids(network);
  LayoutCache<Net> layouts(network);
  // All maps are checked before any point is built. Within a map the quantities go in order, each
  // tested for a known name, then its identities, then its flag values, and the first failure ends
  // the call.
  for (const StoredQuantities* m : maps) {
    for (const auto& [name, q] : *m) {
      auto layout = layouts.get(name);
      if (!layout) return std::move(layout).error();
      if (!layouts.verified(name, q.identities)) {
        if (auto f = identity_mismatch(name, q.identities, (*layout)->identities))
          return invalid(std::move(*f));
        layouts.mark_verified(name, q.identities);
      }
      if (is_boolean_quantity<Net>(name))
        if (auto f = boolean_fault(name, q.values)) return invalid(std::move(*f));
    }
  }
  std::vector<Point> out;
  if (maps.empty()) return out;
  // A series needs a row for each point in each column, so one series serves only when the maps
  // name the same quantities. Maps with {A, B} and {A, B} become one series of two points; {A} and
  // {A, B} become two series of one point each.
  bool uniform = true;
  for (const StoredQuantities* m : maps) uniform = uniform && same_names(*m, *maps.front());
  if (uniform) return build_points<Net>(network, maps);
  out.reserve(maps.size());
  for (const StoredQuantities* m : maps) {
    const StoredQuantities* one[] = {m};
    auto p = build_points<Net>(network, one);
    if (!p) return std::move(p).error();
    out.push_back(std::move(p->front()));
  }
  return out;
}

template <class Net>
core::Result<typename PointKind<Net>::Point> point_from_stored(Net network,
                                                              const StoredQuantities& q) {
  auto points = points_from_stored<Net>(std::move(network), {&q});
  if (!points) return std::move(points).error();
  return std::move(points->front());
}

// The quantity map of a point with the identities of its own columns: the
// float quantities in kind order, then (when the point holds any column)
// the boolean ones, stored as 1 and 0 (NaN counts as not zero). The first
// column over the record cap fails.
template <class Net>
core::Result<StoredQuantities> own_quantities(const typename PointKind<Net>::Point& point,
                                              bool with_identities) {
  using K = PointKind<Net>;
  StoredQuantities out;
  auto add = [&](std::string_view name, const op::QuantityColumn& col,
                 bool flags) -> std::optional<core::Error> {
    const std::size_t n = col.layout.size();
    // Tested before anything is reserved, so an oversized column fails without allocating its
    // values.
    if (n > kMaxQuantityValues) return record_cap_error(n);
    StoredQuantity q;
    // Left empty when the caller is going to set identities from the network through
    // `resolve_identities`.
    if (with_identities) q.identities = col.layout.identities;
    q.values.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      // A column holds the values of a whole series; `point.row` picks this point's own row.
      double v = col.value_at(point.row, i);
      q.values.push_back(flags ? (v != 0.0 ? 1.0 : 0.0) : v);
    }
    out.insert_or_assign(std::string(name), std::move(q));
    return std::nullopt;
  };
  for (std::size_t k = 0; k < K::float_kinds; ++k) {
    const op::QuantityColumn* col = K::column(point, k);
    // A quantity the point does not hold is left out of the map, not written as an empty column.
    if (!col) continue;
    if (auto e = add(K::names[k], *col, false)) return std::move(*e);
  }
  if (point.quantities && !point.quantities->empty()) {
    for (std::string_view name : K::bools) {
      const op::QuantityColumn* col = point.column(name);
      if (!col) continue;
      if (auto e = add(name, *col, true)) return std::move(*e);
    }
  }
  return out;
}

// The identities of every quantity (left empty so far) set to the
// network's, in name order; a column of another length fails.
core::Result<StoredQuantities> resolve_identities(LayoutCache<tx::network::BalancedNetwork>& cache,
                                                  StoredQuantities quantities) {
  for (auto& [name, q] : quantities) {
    auto layout = cache.get(name);
    if (!layout) return std::move(layout).error();
    const auto& ids = (*layout)->identities;
    // The point's own identities were not copied, so the length is the one thing compared here:
    // three values against four resolved identities fail, while equal lengths take the network's
    // names by position.
    if (q.values.size() != ids.size())
      return invalid("quantity `" + name + "` has " + std::to_string(q.values.size()) +
                     " identities; the network resolves " + std::to_string(ids.size()));
    q.identities = cache.shared_identities(name);
  }
  return quantities;
}

}  // namespace

void fill_missing_component_ids(tx::network::BalancedNetwork& net) {
  const auto& b = net.body();
  // One row without a uid in any of these tables is enough to run the fill; if there is none, the
  // network is left as it is.
  if (lacks_uid(*b.buses) || lacks_uid(*b.loads) || lacks_uid(*b.shunts) ||
      lacks_uid(*b.static_var_compensators) || lacks_uid(*b.branches) ||
      lacks_uid(*b.switches) || lacks_uid(*b.generators) || lacks_uid(*b.storage) ||
      lacks_uid(*b.hvdc) || lacks_uid(*b.transformers_3w))
    tx::network::fill_component_ids(net);
}

core::Error record_cap_error(std::size_t count) {
  return core::Error::from_registry(
      codes::EMIT_MODULE_RECORD_CAP,
      "a stored record would carry " + std::to_string(count) +
          " operating point values; Kelvane IR reads at most " +
          std::to_string(kMaxQuantityValues));
}

}  // namespace kelvane::stored

namespace kelvane::stored {

core::Result<op::BalancedOperatingPoint> balanced_operating_point_from_stored(
    tx::network::BalancedNetwork network, const StoredQuantities& quantities) {
  return point_from_stored(std::move(network), quantities);
}
core::Result<op::MulticonductorOperatingPoint> multiconductor_operating_point_from_stored(
    dist::model::MulticonductorNetwork network, const StoredQuantities& quantities) {
  return point_from_stored(std::move(network), quantities);
}
// The map pointers are dereferenced unchecked, so they must be non-null and valid for the call. No
// maps give an empty vector, not an error.
core::Result<std::vector<op::BalancedOperatingPoint>> balanced_operating_points_from_stored(
    tx::network::BalancedNetwork network, const std::vector<const StoredQuantities*>& maps) {
  return points_from_stored(std::move(network), maps);
}
core::Result<std::vector<op::MulticonductorOperatingPoint>>
multiconductor_operating_points_from_stored(dist::model::MulticonductorNetwork network,
                                            const std::vector<const StoredQuantities*>& maps) {
  return points_from_stored(std::move(network), maps);
}

core::Result<StoredQuantities> balanced_quantities_to_stored(
    const op::BalancedOperatingPoint& point, const tx::network::BalancedNetwork& network) {
  // The array selects the overload taking a span, which yields one map per point, so `front()`
  // exists on success.
  const op::BalancedOperatingPoint* one[] = {&point};
  auto maps = balanced_quantities_to_stored(one, network);
  if (!maps) return std::move(maps).error();
  return std::move(maps->front());
}

core::Result<std::vector<StoredQuantities>> balanced_quantities_to_stored(
    std::span<const op::BalancedOperatingPoint* const> points,
    const tx::network::BalancedNetwork& network) {
  // One cache serves all the points, so a quantity that occurs in many of them is resolved once
  // and their columns share one identity list. A failure in any point discards the maps already
  // made.
  LayoutCache<tx::network::BalancedNetwork> cache(network);
  std::vector<StoredQuantities> out;
  out.reserve(points.size());
  for (const op::BalancedOperatingPoint* p : points) {
    auto own = own_quantities<tx::network::BalancedNetwork>(*p, false);
    if (!own) return std::move(own).error();
    auto q = resolve_identities(cache, std::move(*own));
    if (!q) return std::move(q).error();
    out.push_back(std::move(*q));
  }
  return out;
}

core::Result<StoredQuantities> multiconductor_quantities_to_stored(
    const op::MulticonductorOperatingPoint& point) {
  // No network is passed, so the identities are those held by the point's own columns.
  return own_quantities<dist::model::MulticonductorNetwork>(point, true);
}

core::Result<StoredBalancedPoint> balanced_point_to_stored(const op::BalancedOperatingPoint& point) {
  StoredBalancedPoint out{point.network, {}};
  // The ids are filled in the network that goes into the record, and the quantities are then
  // resolved against that same network. Resolving against `point.network` instead could leave the
  // record with identities its network does not carry.
  fill_missing_component_ids(out.network);
  auto q = balanced_quantities_to_stored(point, out.network);
  if (!q) return std::move(q).error();
  out.quantities = std::move(*q);
  return out;
}

core::Result<StoredMulticonductorPoint> multiconductor_point_to_stored(
    const op::MulticonductorOperatingPoint& point) {
  auto q = multiconductor_quantities_to_stored(point);
  if (!q) return std::move(q).error();
  return StoredMulticonductorPoint{point.network, std::move(*q)};
}

}  // namespace kelvane::stored
