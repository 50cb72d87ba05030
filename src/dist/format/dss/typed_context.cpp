#include "dist/format/dss/typed_context.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>

#include "core/diagnostic/codes.hpp"
#include "core/memory/made_in_slot.hpp"
#include "core/sort/head_radix.hpp"
#include "core/table/text_hasher.hpp"
#include "core/text/bits.hpp"
#include "core/text/text.hpp"
#include "dist/format/dss/lex.hpp"
#include "dist/format/dss/typed.hpp"

namespace kelvane::dist::format::dss::read {

namespace codes = core::diagnostic::codes;
using core::json::Value;

ReadContext::ReadContext(const RawScript& r) : raw(r) {
  findings.findings = r.findings;
  // A script has few classes: the first ones are compared in turn, the
  // rest (rare) found through an index.
  constexpr std::size_t kScanned = 8;
  core::table::TextViewMap<std::uint32_t> index;
  class_of.reserve(r.objects.size());
  // The places of the classes of the last two objects of different
  // classes: a feeder's objects mostly alternate between two classes.
  std::array<std::uint32_t, 2> recent{UINT32_MAX, UINT32_MAX};
  for (const RawObject& o : r.objects) {
    std::uint32_t k = 0;
    const std::size_t scanned = std::min(classes.size(), kScanned);
    // Objects of one class mostly view one held text: the classes are
    // compared by address first, then by their texts.
    const auto at = [&](std::string_view c) {
      return c.data() == o.class_name.data() && c.size() == o.class_name.size();
    };
    if (recent[0] != UINT32_MAX && at(classes[recent[0]].class_name)) {
      k = recent[0];
    } else if (recent[1] != UINT32_MAX && at(classes[recent[1]].class_name)) {
      k = recent[1];
      std::swap(recent[0], recent[1]);
    } else {
      while (k < scanned && !at(classes[k].class_name)) ++k;
      if (k == scanned)
        for (k = 0; k < scanned && classes[k].class_name != o.class_name;) ++k;
      if (k == scanned) {
        if (classes.size() < kScanned) {
          classes.push_back(ClassObjects{o.class_name, {}});
        } else {
          auto [it, added] =
              index.try_emplace(o.class_name, static_cast<std::uint32_t>(classes.size()));
          if (added) classes.push_back(ClassObjects{o.class_name, {}});
          k = it->second;
        }
      }
      recent[1] = std::exchange(recent[0], k);
    }
    classes[k].objects.push_back(&o);
    class_of.push_back(k);
  }
}

std::span<const RawObject* const> objects_of(const ReadContext& ctx, std::string_view cls) {
  for (const ClassObjects& c : ctx.classes)
    if (c.class_name == cls) return c.objects;
  return {};
}

PropertyView::PropertyView(const RawObject& o)
    : obj_(o), in_place_(o.properties.size() <= kInPlace) {
  if (in_place_) {
    for (const RawProperty& p : o.properties)
      if (p.name) present_ |= signature(*p.name);
    return;
  }
  map_.reserve(o.properties.size());
  for (const RawProperty& p : o.properties)
    if (p.name) map_.push_back({*p.name, &p, false});
  // Stable, so that among equal names the last assignment ends a run.
  std::stable_sort(map_.begin(), map_.end(),
                   [](const Entry& a, const Entry& b) { return a.name < b.name; });
  std::size_t w = 0;
  for (std::size_t i = 0; i < map_.size(); ++i) {
    if (i + 1 < map_.size() && map_[i + 1].name == map_[i].name) continue;
    map_[w++] = map_[i];
  }
  map_.resize(w);
}

bool PropertyView::has_any_named() const {
  if (!in_place_) return !map_.empty();
  for (const RawProperty& p : obj_.properties)
    if (p.name) return true;
  return false;
}

std::size_t PropertyView::last_of(std::string_view name) const {
  const auto& props = obj_.properties;
  if (!(present_ & signature(name))) return props.size();
  // Names are short: compared in place rather than through a library call.
  for (std::size_t i = props.size(); i-- > 0;) {
    if (!props[i].name) continue;
    const std::string_view n = *props[i].name;
    if (n.size() != name.size()) continue;
    std::size_t k = 0;
    while (k < n.size() && n[k] == name[k]) ++k;
    if (k == n.size()) return i;
  }
  return props.size();
}

std::size_t PropertyView::find(std::string_view name) const {
  auto it = std::lower_bound(map_.begin(), map_.end(), name,
                             [](const Entry& e, std::string_view n) { return e.name < n; });
  return it != map_.end() && it->name == name ? static_cast<std::size_t>(it - map_.begin())
                                              : map_.size();
}

const RawProperty* PropertyView::peek(std::string_view name) const {
  if (in_place_) {
    const std::size_t i = last_of(name);
    return i < obj_.properties.size() ? &obj_.properties[i] : nullptr;
  }
  const std::size_t i = find(name);
  return i < map_.size() ? map_[i].property : nullptr;
}

const RawProperty* PropertyView::get(std::string_view name) {
  if (in_place_) {
    const std::size_t i = last_of(name);
    if (i == obj_.properties.size()) return nullptr;
    requested_[i] = true;
    return &obj_.properties[i];
  }
  const std::size_t i = find(name);
  if (i == map_.size()) return nullptr;
  map_[i].requested = true;
  return map_[i].property;
}

namespace {

template <class View>
Extras extras_of(const View& v) {
  std::vector<ExtrasMember> out;
  v.unrequested(out);
  Extras e;
  e.assign_unsorted(std::move(out));
  return e;
}

}  // namespace

void PropertyView::unrequested(std::vector<ExtrasMember>& out) const {
  if (in_place_) {
    const auto& props = obj_.properties;
    for (std::size_t i = 0; i < props.size(); ++i) {
      if (!props[i].name || requested_[i]) continue;
      // Only the last assignment of a name counts.
      if (last_of(*props[i].name) != i) continue;
      out.push_back(ExtrasMember{std::string(*props[i].name), Value(props[i].value)});
    }
    return;
  }
  for (const Entry& x : map_)
    if (!x.requested) out.push_back(ExtrasMember{std::string(x.name), Value(x.property->value)});
}

Extras PropertyView::unrequested() const {
  return extras_of(*this);
}

SlotView::SlotView(const RawObject& o, std::span<const std::string_view> table)
    : obj_(o), table_(table) {
  const auto& props = o.properties;
  if (table.size() > kMaxPlaces || props.size() >= 0xffff) {
    ok_ = false;
    return;
  }
  for (std::size_t i = 0; i < props.size(); ++i) {
    const RawProperty& p = props[i];
    if (!p.name) continue;
    if (p.slot >= table.size()) {
      ok_ = false;
      return;
    }
    last_[p.slot] = static_cast<std::uint16_t>(i + 1);
  }
}

bool SlotView::has_any_named() const {
  for (const RawProperty& p : obj_.properties)
    if (p.name) return true;
  return false;
}

void SlotView::unrequested(std::vector<ExtrasMember>& out) const {
  const auto& props = obj_.properties;
  for (std::size_t i = 0; i < props.size(); ++i) {
    const RawProperty& p = props[i];
    if (!p.name || (requested_ >> p.slot & 1) || last_[p.slot] != i + 1) continue;
    core::memory::emplace_made(
        out, [&] { return ExtrasMember{std::string(*p.name), Value(p.value)}; });
  }
}

Extras SlotView::unrequested() const {
  return extras_of(*this);
}

std::optional<double> eval(const ReadContext& ctx, std::string_view value, bool quoted) {
  if (!quoted) return eval_unquoted(value);
  auto r = eval_number(value, quoted, ctx.variables());
  if (r.index() != 0) return std::nullopt;
  return std::get<double>(r);
}

std::optional<double> number(const ReadContext& ctx, const RawProperty* p) {
  if (!p) return std::nullopt;
  return eval(ctx, p->value, p->quoted);
}

namespace {

// A count the notes keep in 32 bits: a case too large for that is refused.
std::uint32_t note_count(std::size_t n) {
  if (n > UINT32_MAX) throw std::bad_alloc();
  return static_cast<std::uint32_t>(n);
}

// The place of the class text in the noted classes, added when new.
// Objects of one class mostly view one held text: the last class noted is
// compared by address first.
std::uint32_t noted_class(ReadContext& ctx, std::string_view class_name, std::uint32_t last) {
  auto& classes = ctx.pending_classes;
  if (last < classes.size() && classes[last].data() == class_name.data() &&
      classes[last].size() == class_name.size())
    return last;
  for (std::size_t k = 0; k < classes.size(); ++k)
    if (classes[k] == class_name) return static_cast<std::uint32_t>(k);
  classes.push_back(class_name);
  return note_count(classes.size() - 1);
}

}  // namespace

void note_default(ReadContext& ctx, std::string_view class_name, std::string_view name,
                  std::string_view property) {
  auto& pending = ctx.pending_defaults;
  auto& props = ctx.pending_properties;
  const std::uint32_t cls =
      noted_class(ctx, class_name, pending.empty() ? UINT32_MAX : pending.back().class_at);
  // Names are a few bytes: compared in place rather than by a call.
  const auto same_name = [name](const ReadContext::PendingDefaults& k) {
    return k.name_size == name.size() &&
           core::text::same_bytes(k.name_data, name.data(), name.size());
  };
  if (pending.empty() || !same_name(pending.back()) || pending.back().class_at != cls)
    pending.push_back({name.data(), note_count(name.size()), cls, note_count(props.size()), 0});
  ReadContext::PendingDefaults& last = pending.back();
  for (std::size_t i = last.first; i < std::size_t{last.first} + last.count; ++i)
    if (props[i] == property) return;
  note_count(props.size() + 1);
  props.push_back(property);
  ++last.count;
}

namespace {

using Pending = ReadContext::PendingDefaults;

// The "class.name" keys of two noted objects compared as the texts they
// make, byte by byte.
int compare_default_keys(const std::vector<std::string_view>& classes, const Pending& a,
                         const Pending& b) {
  if (a.class_at == b.class_at) return a.name().compare(b.name());
  const std::string_view ca = classes[a.class_at], cb = classes[b.class_at];
  const std::string_view an = a.name(), bn = b.name();
  auto at = [](std::string_view c, std::string_view n, std::size_t i) {
    return static_cast<unsigned char>(i < c.size() ? c[i] : i == c.size() ? '.' : n[i - c.size() - 1]);
  };
  const std::size_t na = ca.size() + 1 + an.size();
  const std::size_t nb = cb.size() + 1 + bn.size();
  for (std::size_t i = 0; i < std::min(na, nb); ++i)
    if (at(ca, an, i) != at(cb, bn, i)) return at(ca, an, i) < at(cb, bn, i) ? -1 : 1;
  return na < nb ? -1 : na > nb ? 1 : 0;
}

// A noted object as the sort sees it: the first eight bytes of its name as
// a big-endian word (zero past the end), which orders two names unless they
// tie, and the object.
struct NameHead {
  std::uint64_t head = 0;
  const Pending* k = nullptr;
};

bool name_less(const NameHead& a, const NameHead& b) {
  return a.head != b.head ? a.head < b.head : a.k->name() < b.k->name();
}

// Sorts the objects of one class by name, stably: a radix pass over the
// heads (skipping the bytes every head shares), then each run of tied heads
// by the names whole.
void sort_by_name(std::span<NameHead> items, std::vector<NameHead>& spare) {
  constexpr std::size_t kRadixFrom = 64;
  if (items.size() < kRadixFrom) {
    std::stable_sort(items.begin(), items.end(), name_less);
    return;
  }
  core::sort::radix_by_head(items, spare, [](const NameHead& x) { return x.head; });
  for (std::size_t i = 0; i < items.size();) {
    std::size_t j = i + 1;
    while (j < items.size() && items[j].head == items[i].head) ++j;
    if (j - i > 1)
      std::stable_sort(items.begin() + static_cast<std::ptrdiff_t>(i),
                       items.begin() + static_cast<std::ptrdiff_t>(j),
                       [](const NameHead& a, const NameHead& b) { return a.k->name() < b.k->name(); });
    i = j;
  }
}

// The noted objects in the order of their "class.name" keys, byte by byte;
// stable, so that an object noted in two runs keeps the order of its runs.
// A class name holds no dot, so the classes order their keys by their own
// text followed by the dot, and each class's keys by their names.
std::vector<const Pending*> key_order(const std::vector<Pending>& pending,
                                      const std::vector<std::string_view>& classes) {
  std::vector<const Pending*> out;
  out.reserve(pending.size());
  const bool dotted = std::any_of(classes.begin(), classes.end(), [](std::string_view c) {
    return c.find('.') != std::string_view::npos;
  });
  if (dotted) {
    for (const Pending& k : pending) out.push_back(&k);
    std::stable_sort(out.begin(), out.end(), [&](const Pending* a, const Pending* b) {
      return compare_default_keys(classes, *a, *b) < 0;
    });
    return out;
  }
  std::vector<std::uint32_t> by_text(classes.size());
  for (std::uint32_t c = 0; c < by_text.size(); ++c) by_text[c] = c;
  std::sort(by_text.begin(), by_text.end(), [&](std::uint32_t a, std::uint32_t b) {
    const std::string_view x = classes[a], y = classes[b];
    const std::size_t n = std::min(x.size(), y.size());
    const int r = x.substr(0, n).compare(y.substr(0, n));
    if (r != 0) return r < 0;
    auto after = [n](std::string_view s) {
      return s.size() > n ? static_cast<unsigned char>(s[n]) : '.';
    };
    return after(x) < after(y);
  });
  // Each class's objects in noting order, the classes in key order.
  std::vector<std::size_t> start(classes.size() + 1, 0);
  for (const Pending& k : pending) ++start[k.class_at + 1];
  std::vector<std::size_t> first(classes.size(), 0);
  std::size_t at = 0;
  for (std::uint32_t c : by_text) first[c] = std::exchange(at, at + start[c + 1]);
  std::vector<NameHead> items(pending.size());
  for (const Pending& k : pending)
    items[first[k.class_at]++] = {core::sort::text_head(k.name()), &k};
  std::vector<NameHead> spare;
  at = 0;
  for (std::uint32_t c : by_text) {
    const std::size_t n = start[c + 1];
    sort_by_name(std::span<NameHead>(items).subspan(at, n), spare);
    at += n;
  }
  for (const NameHead& x : items) out.push_back(x.k);
  return out;
}

}  // namespace

void flush_defaults(ReadContext& ctx) {
  const auto& pending = ctx.pending_defaults;
  const auto& props = ctx.pending_properties;
  const auto& classes = ctx.pending_classes;
  const std::vector<const Pending*> order = key_order(pending, classes);
  // In key order, each key goes in at the end of the record; an object noted
  // in two runs adds the second run's names to its entry.
  auto& out = ctx.t.source_defaults;
  std::size_t bytes = 0;
  for (const Pending& k : pending) bytes += classes[k.class_at].size() + 1 + k.name_size;
  for (std::string_view p : props) bytes += p.size();
  out.reserve(pending.size(), props.size(), bytes);
  const Pending* previous = nullptr;
  for (const Pending* k : order) {
    const std::string_view cls = classes[k->class_at];
    // Sorted, a key's runs are neighbours.
    const bool same_key = previous ? previous->name() == k->name() && previous->class_at == k->class_at
                                   : out.last_key_is(cls, k->name());
    if (!same_key) out.append_key(cls, k->name());
    for (std::size_t i = k->first; i < std::size_t{k->first} + k->count; ++i) out.add_field(props[i]);
    previous = k;
  }
  ctx.pending_defaults = {};
  ctx.pending_properties = {};
  ctx.pending_classes = {};
}

std::optional<std::uint64_t> read_count(ReadContext& ctx, const RawProperty* p) {
  auto n = number(ctx, p);
  if (!n) return std::nullopt;
  const double r = std::round(*n);
  std::int64_t c = 0;
  if (std::isnan(r))
    c = 0;
  else if (r >= 9223372036854775807.0)
    c = std::numeric_limits<std::int64_t>::max();
  else if (r <= -9223372036854775808.0)
    c = std::numeric_limits<std::int64_t>::min();
  else
    c = static_cast<std::int64_t>(r);
  if (c < 0) c = 0;
  if (c > 64) {
    ctx.push(codes::READ_DSS_VALUE_CLAMPED, "count property " + std::to_string(c) +
                                                " exceeds the supported maximum of 64; clamped");
    return 64;
  }
  return static_cast<std::uint64_t>(c);
}

std::optional<double> read_units(ReadContext& ctx, const RawProperty* p, std::string_view cls,
                                 std::string_view name) {
  if (!p) return std::nullopt;
  if (auto f = length_unit_factor(p->value)) return f;
  const std::string_view l = p->value;
  if (l.size() >= 2 && core::text::ascii_lower(l[0]) == 'n' && core::text::ascii_lower(l[1]) == 'o')
    return std::nullopt;
  ctx.push(codes::READ_DSS_VALUE_UNSUPPORTED, std::string(cls) + " " + std::string(name) +
                                                  ": unknown units `" + std::string(p->value) +
                                                  "`; treated as none");
  return std::nullopt;
}

std::uint64_t BusTable::hash_name(std::string_view name) {
  return emit::text_hash(name, emit::fold_word);
}

bool BusTable::same_long_name(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  for (std::size_t i = 0;; i += 8) {
    // The last word ends at the last byte (overlapping the one before).
    const std::size_t at = i + 8 < n ? i : n - 8;
    if (!same_words(load_word(a.data() + at), load_word(b.data() + at))) return false;
    if (at == n - 8) return true;
  }
}

void BusTable::grow(std::size_t count) {
  index_.grow_for(count, [&](std::uint32_t k) { return hash_name(entries_[k].name); });
}

// Room for n entries, which is touched only as buses arrive. The index is
// cleared when sized, so it is sized for the buses a feeder of n objects
// has (about one per line or transformer, and as many other objects
// again), and grows past that as buses arrive.
void BusTable::reserve(std::size_t n) {
  entries_.reserve(n);
  grow(n / 2);
}

BusEntry& BusTable::find_or_add_hashed(std::string_view name) {
  const std::size_t n = entries_.size();
  if (!index_.holds(n + 1)) grow(2 * (n + 1));
  const auto at = static_cast<std::uint32_t>(n);
  const std::uint32_t k = index_.enter(
      hash_name(name), at, [&](std::uint32_t e) { return same_name(entries_[e].name, name); });
  if (k != core::table::RecordIndex::kNone) {
    last_ = k;
    return entries_[k];
  }
  entries_.emplace_back().name = names_.copy(name);
  last_ = n;
  return entries_.back();
}

const BusEntry* BusTable::find(std::string_view name) const {
  const std::uint32_t k = index_.find(
      hash_name(name), [&](std::uint32_t e) { return same_name(entries_[e].name, name); });
  return k == core::table::RecordIndex::kNone ? nullptr : &entries_[k];
}

void BusEntry::add_high(std::int32_t t) {
  std::vector<std::int32_t>& h = high ? *high : high.emplace();
  const auto it = std::lower_bound(h.begin(), h.end(), t);
  if (it == h.end() || *it != t) h.insert(it, t);
}

Value num_or_null(double v) {
  return std::isfinite(v) ? Value(v) : Value(nullptr);
}

namespace {

bool is_plain_literal(std::string_view l) {
  if (!l.empty() && (l[0] == '+' || l[0] == '-')) l.remove_prefix(1);
  // The words begin with i or n, numbers with a digit or a point.
  if (const char f = l.empty() ? '\0' : static_cast<char>(l[0] | 0x20);
      (f == 'i' || f == 'n') &&
      (core::text::ascii_ieq(l, "inf") || core::text::ascii_ieq(l, "infinity") ||
       core::text::ascii_ieq(l, "nan")))
    return true;
  if (l.empty()) return false;
  bool digit = false;
  std::size_t i = 0;
  while (i < l.size() && std::isdigit(static_cast<unsigned char>(l[i]))) ++i, digit = true;
  if (i < l.size() && l[i] == '.') {
    ++i;
    while (i < l.size() && std::isdigit(static_cast<unsigned char>(l[i]))) ++i, digit = true;
  }
  if (!digit) return false;
  if (i < l.size() && (l[i] == 'e' || l[i] == 'E')) {
    ++i;
    if (i < l.size() && (l[i] == '+' || l[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < l.size() && std::isdigit(static_cast<unsigned char>(l[i]))) ++i;
    if (i == start) return false;
  }
  return i == l.size();
}

}  // namespace

Value property_json_value(const ReadContext& ctx, const RawProperty& p) {
  if (is_plain_literal(p.value)) return Value(p.value);
  auto r = eval(ctx, p.value, p.quoted);
  if (!r) return Value(p.value);
  return num_or_null(*r);
}

void kv_phases_conn_extras(const ReadContext& ctx, const RawProperty* kv, const RawProperty* ph,
                           const RawProperty* conn, std::vector<ExtrasMember>& out,
                           std::uint64_t phases, double kv_default) {
  // Each member made in its slot.
  using core::memory::emplace_made;
  emplace_made(out, [&] {
    return ExtrasMember{member_key("kv"),
                        kv ? property_json_value(ctx, *kv) : num_or_null(kv_default)};
  });
  emplace_made(out, [&] {
    return ExtrasMember{member_key("phases"), ph ? property_json_value(ctx, *ph) : Value(phases)};
  });
  if (conn)
    emplace_made(out, [&] { return ExtrasMember{member_key("conn"), Value(conn->value)}; });
}

void kv_phases_conn_extras(const ReadContext& ctx, const RawProperty* kv, const RawProperty* ph,
                           const RawProperty* conn, Extras& e, std::uint64_t phases,
                           double kv_default) {
  e.reserve(e.size() + 3);
  e.insert_or_assign("kv", kv ? property_json_value(ctx, *kv) : num_or_null(kv_default));
  e.insert_or_assign("phases", ph ? property_json_value(ctx, *ph) : Value(phases));
  if (conn) e.insert_or_assign("conn", Value(conn->value));
}

bool is_delta_text(std::string_view s) {
  if (s.empty()) return false;
  const char f = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  if (f == 'd') return true;
  return s.size() == 2 && f == 'l' && (s[1] == 'l' || s[1] == 'L');
}

TerminalMap named_terminal_map(ReadContext& ctx, std::string_view bus,
                               std::span<const std::int32_t> nodes, std::uint64_t p,
                               std::uint64_t c, std::uint64_t u, std::size_t* entry_at) {
  c = std::min<std::uint64_t>(c, 130);
  BusEntry& entry = ctx.buses.find_or_add(bus);
  if (entry_at) *entry_at = static_cast<std::size_t>(&entry - ctx.buses.entries().data());
  const std::uint64_t n = std::min<std::uint64_t>(u, c);
  TerminalMap out;
  std::array<std::int32_t, 130> list;
  for (std::uint64_t i = 0; i < c; ++i) list[i] = i < p ? static_cast<std::int32_t>(i + 1) : 0;
  for (std::size_t i = 0; i < nodes.size() && i < c; ++i) list[i] = nodes[i] < 0 ? 0 : nodes[i];
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::int32_t t = list[i];
    entry.add(t);
    out.push_number(t);
  }
  return out;
}

bool reserve_matrices(ReadContext& ctx, std::uint64_t n, std::uint64_t count) {
  const std::uint64_t need = n * n * count;
  if (need > ctx.matrix_budget - ctx.matrix_entries) return false;
  ctx.matrix_entries += need;
  return true;
}

void matrices_over_budget(ReadContext& ctx, const RawObject& o, std::size_t n) {
  if (ctx.over_budget++ == 0)
    ctx.push(codes::READ_DSS_OBJECT_UNTYPED,
             std::string(o.class_name) + " " + std::string(o.name) + ": " + std::to_string(n) + "x" + std::to_string(n) +
                 " matrices exceed the case's budget of " + std::to_string(ctx.matrix_budget) +
                 " matrix entries; kept untyped");
  keep_untyped(ctx, o);
}

namespace {

template <class View>
std::optional<Matrix> read_phase_matrix(ReadContext& ctx, View& v, std::size_t n,
                                        std::vector<RetainedMatrixText>& retained, Prop property) {
  const RawProperty* p = v.get(property);
  if (!p) return std::nullopt;
  auto m = parse_matrix(p->value, ctx.variables());
  if (m.index() == 0) {
    auto& rows = std::get<0>(m);
    if (rows.size() == n) {
      bool full = true, tri = true;
      for (std::size_t k = 0; k < n; ++k) {
        full = full && rows[k].size() == n;
        tri = tri && rows[k].size() == k + 1;
      }
      if (full) return std::move(rows);
      if (tri) {
        Matrix out(n, Floats(n, 0.0));
        for (std::size_t k = 0; k < n; ++k)
          for (std::size_t j = 0; j <= k; ++j) out[k][j] = out[j][k] = rows[k][j];
        return out;
      }
    }
  }
  retained.push_back({std::string(property.name), std::string(p->value)});
  return std::nullopt;
}

// The phase matrix of a positive and a zero sequence value, each stated or
// its default. One conductor takes the positive sequence value when any
// sequence value is stated (OpenDSS then makes every matrix of them for the
// phases it has); with none stated, OpenDSS keeps the self value of its
// three-phase default.
Matrix sequence_values_matrix(std::size_t n, double pos, double zero, bool stated) {
  if (n == 1) return {{stated ? pos : (2.0 * pos + zero) / 3.0}};
  Matrix m(n, Floats(n, (zero - pos) / 3.0));
  for (std::size_t i = 0; i < n; ++i) m[i][i] = (2.0 * pos + zero) / 3.0;
  return m;
}

// The last assignment of a property before `bound` (of all, when null),
// asked for.
template <class View>
const RawProperty* stated_before(View& v, Prop p, const RawProperty* bound) {
  const RawProperty* last = v.get(p);
  if (!last || !bound || last < bound) return last;
  for (const RawProperty* q = bound; q != v.object().properties.begin();)
    if (View::is(*--q, p)) return q;
  return nullptr;
}

template <class View>
Matrix sequence_matrix(ReadContext& ctx, View& v, std::size_t n, Prop pn, Prop zn, double pd,
                       double zd, bool stated, const RawProperty* bound) {
  return sequence_values_matrix(n, number(ctx, stated_before(v, pn, bound)).value_or(pd),
                                number(ctx, stated_before(v, zn, bound)).value_or(zd), stated);
}

// The capacitance (nF per unit length) of a sequence: its c value, or its b
// value (microsiemens per unit length at `freq`) when that is given later.
template <class View>
std::optional<double> sequence_capacitance(ReadContext& ctx, View& v, Prop c, Prop b,
                                           double freq, const RawProperty* bound) {
  const RawProperty* pc = stated_before(v, c, bound);
  const RawProperty* pb = stated_before(v, b, bound);
  if (pb && (!pc || pb > pc) && freq != 0)
    if (auto x = number(ctx, pb)) return *x / (2.0 * std::numbers::pi * freq) * 1e3;
  return pc ? number(ctx, pc) : std::nullopt;
}

// One past the last property of the last statement at whose end OpenDSS
// makes a line code's matrices afresh from its sequence values, or null. It
// does so at the end of a statement while a mark is set: set when the code
// is made and by a sequence value, cleared by a matrix; c0 leaves the mark as
// it is (so `xmatrix=… c0=2` keeps the matrix and leaves c0 unapplied).
template <const auto& Table, class View>
const RawProperty* matrices_made_at(const RawObject& o) {
  constexpr Places<Table> k;
  const RawProperty* made = nullptr;
  bool afresh = true;
  std::size_t start = 0;
  for (const std::uint64_t end : o.statement_ends) {
    const std::size_t stop = std::min<std::uint64_t>(end, o.properties.size());
    for (std::size_t i = start; i < stop; ++i) {
      const RawProperty& rp = o.properties[i];
      for (Prop p : {k("r1"), k("x1"), k("r0"), k("x0"), k("c1"), k("b1"), k("b0")})
        if (View::is(rp, p)) afresh = true;
      for (Prop p : {k("rmatrix"), k("xmatrix"), k("cmatrix")})
        if (View::is(rp, p)) afresh = false;
    }
    if (afresh) made = o.properties.begin() + stop;
    start = std::max(start, stop);
  }
  return made;
}

}  // namespace

template <const auto& Table, class View>
LineCodeImpedance linecode_impedance(ReadContext& ctx, View& v, std::size_t n, Places<Table>) {
  constexpr Places<Table> k;
  LineCodeImpedance z;
  const RawObject& o = v.object();
  const std::string who = std::string(o.class_name) + " " + std::string(o.name);
  bool sequence_stated = false;
  for (Prop p : {k("r1"), k("x1"), k("r0"), k("x0"), k("c1"), k("c0"), k("b1"), k("b0")})
    if (v.peek(p)) sequence_stated = true;
  const bool is_line = Places<Table>::class_name() == "line";
  // A line stating a sequence value takes every matrix from its sequence
  // values, as OpenDSS does, whatever matrices it states before or after. A
  // line code takes them from the sequence values at the end of the last
  // statement that makes them afresh (`matrices_made_at`), and a matrix
  // stated after that; sequence values stated after it, and matrices before
  // it, do not apply. What does not apply stays in extras.
  const RawProperty* made = is_line || !sequence_stated ? nullptr : matrices_made_at<Table, View>(o);
  const bool sequence_applies = is_line || !sequence_stated || made;
  std::optional<Matrix> rm, xm, cm;
  bool matrix_after = false;
  std::optional<Matrix>* read[] = {&rm, &xm, &cm};
  std::size_t m = 0;
  for (Prop p : {k("rmatrix"), k("xmatrix"), k("cmatrix")}) {
    std::optional<Matrix>& into = *read[m++];
    const RawProperty* stated = v.peek(p);
    if (!stated) continue;
    if (is_line && sequence_stated)
      ctx.push(codes::READ_DSS_RETAINED_SOURCE_ONLY,
               who + ": `" + std::string(p.name) +
                   "` is ignored by OpenDSS on a line stating sequence values; kept in extras");
    else if (made && stated < made)
      ctx.push(codes::READ_DSS_RETAINED_SOURCE_ONLY,
               who + ": `" + std::string(p.name) +
                   "` is made afresh by OpenDSS from the sequence values of a later statement; "
                   "kept in extras");
    else
      into = read_phase_matrix(ctx, v, n, z.retained, p);
    matrix_after = matrix_after || (made && stated >= made);
  }
  for (Prop p : {k("r1"), k("x1"), k("r0"), k("x0"), k("c1"), k("c0"), k("b1"), k("b0")}) {
    const RawProperty* stated = v.peek(p);
    if (!stated) continue;
    if (!sequence_applies)
      ctx.push(codes::READ_DSS_RETAINED_SOURCE_ONLY,
               who + ": `" + std::string(p.name) +
                   "` is not applied by OpenDSS, a matrix following it; kept in extras");
    else if (made && stated >= made)
      ctx.push(codes::READ_DSS_VALUE_UNSUPPORTED,
               who + ": `" + std::string(p.name) + "`=" + std::string(stated->value) +
                   " stated after the code's matrices were last made is not applied by OpenDSS; "
                   "dropped");
  }
  for (const RetainedMatrixText& r : z.retained)
    ctx.push(codes::READ_DSS_RETAINED_SOURCE_ONLY,
             std::string(o.class_name) + " " + std::string(o.name) + ": `" + r.property + "` does not parse as a " +
                 std::to_string(n) + "x" + std::to_string(n) +
                 " matrix; sequence values apply and the text is kept in extras");
  z.all_defaulted = true;
  for (Prop p : {k("rmatrix"), k("xmatrix"), k("cmatrix")})
    if (v.peek(p)) z.all_defaulted = false;
  // OpenDSS gives a one-phase line, and a one-phase code stating nothing,
  // the positive-sequence values for what is not stated.
  const bool positive = n == 1 && (Places<Table>::class_name() == "line" ||
                                   (z.all_defaulted && !sequence_stated));
  // A one-phase code stating a matrix after its sequence values last made
  // the matrices takes their self value, as for three phases.
  const bool seq = (sequence_stated && !matrix_after) || positive;
  if (sequence_stated) z.all_defaulted = false;
  // Sequence values that do not apply leave OpenDSS's defaults, as for a
  // code stating matrices only.
  auto seq_matrix = [&](Prop pn, Prop zn, double pd, double zd) {
    return sequence_applies ? sequence_matrix(ctx, v, n, pn, zn, pd, zd, seq, made)
                            : sequence_values_matrix(n, pd, zd, false);
  };
  z.resistance = rm ? std::move(*rm) : seq_matrix(k("r1"), k("r0"), 0.058, 0.1784);
  z.reactance = xm ? std::move(*xm) : seq_matrix(k("x1"), k("x0"), 0.1206, 0.4047);
  if (cm) {
    z.capacitance = std::move(*cm);
  } else {
    // The frequency the caller scales capacitance by: a line code's own,
    // else the network's.
    double freq = ctx.t.base_frequency;
    if (Places<Table>::class_name() == "linecode")
      freq = number(ctx, v.peek(k("basefreq"))).value_or(freq);
    std::optional<double> c1, c0;
    if (sequence_applies) {
      c1 = sequence_capacitance(ctx, v, k("c1"), k("b1"), freq, made);
      c0 = sequence_capacitance(ctx, v, k("c0"), k("b0"), freq, made);
    }
    z.capacitance =
        sequence_values_matrix(n, c1.value_or(3.4), c0.value_or(1.6), seq && sequence_applies);
  }
  return z;
}

template LineCodeImpedance linecode_impedance(ReadContext&, PropertyView&, std::size_t,
                                              Places<kLinecodeProperties>);
template LineCodeImpedance linecode_impedance(ReadContext&, SlotView&, std::size_t,
                                              Places<kLinecodeProperties>);
template LineCodeImpedance linecode_impedance(ReadContext&, PropertyView&, std::size_t,
                                              Places<kLineProperties>);
template LineCodeImpedance linecode_impedance(ReadContext&, SlotView&, std::size_t,
                                              Places<kLineProperties>);

Matrix scale_matrix(const Matrix& m, double factor) {
  Matrix out = m;
  for (auto& row : out)
    for (double& x : row) x *= factor;
  return out;
}

Matrix zero_matrix(std::size_t n) {
  return Matrix(n, Floats(n, 0.0));
}

std::vector<std::pair<std::size_t, std::size_t>> winding_pairs(std::size_t n, std::size_t m) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (n < 2) return out;
  if (m >= 3 && n > 2) {
    for (std::size_t i = 0; i + 1 < n; ++i) out.emplace_back(i, i + 1);
    out.emplace_back(n - 1, 0);
    return out;
  }
  const std::size_t k = std::min(n - 1, std::max<std::size_t>(m, 1));
  for (std::size_t i = 0; i < k; ++i) out.emplace_back(i, i + 1);
  return out;
}

model::UntypedObject untyped_object(const RawObject& o) {
  model::UntypedObject u;
  u.class_name = o.class_name;
  u.name = o.name;
  u.props.reserve(o.properties.size());
  for (const RawProperty& p : o.properties)
    u.props.push_back(
        {p.name ? std::optional<std::string>(*p.name) : std::nullopt, std::string(p.value)});
  return u;
}

double frequency_when_made(const ReadContext& ctx, const RawObject& o) {
  double f = model::kDefaultBaseFrequency;
  if (ctx.frequency_settings.empty()) return f;
  const auto at = static_cast<std::size_t>(&o - ctx.raw.objects.data());
  for (const auto& [before, v] : ctx.frequency_settings)
    if (before <= at) f = v;
  return f;
}

}  // namespace kelvane::dist::format::dss::read
