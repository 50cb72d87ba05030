// Attribute accessors, equipment kinds and terminal reference resolution.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <utility>

#include "core/text/bits.hpp"
#include "core/text/decimal.hpp"
#include "tx/format/iidm/document/document.hpp"

namespace kelvane::tx::format::iidm {
namespace {

// Compares an entry with a bare name, the form `std::lower_bound` needs to search entries by name
// without building one.
bool name_less(const XiidmAttributes::Entry& e, std::string_view name) {
  return e.first < name;
}

std::string quoted_name(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '`';
  out += name;
  out += '`';
  return out;
}

TxError not_valid(std::string_view name, std::string_view what, std::string_view value) {
  return read_error("attribute " + quoted_name(name) + " is not " + std::string(what) + ": `" +
                    std::string(value) + "`");
}

}  // namespace

namespace {

constexpr std::size_t kScanned = XiidmAttributes::kScanned;

// The entry named `name` in a scanned set, or the end: a scan that compares
// the bytes only of names of the same length, first byte and last byte.
template <class Items>
auto scan(Items& items, std::string_view name) {
  // The empty name is handled apart because `name[0]` and `name[n - 1]` below need at least one
  // character.
  const std::size_t n = name.size();
  if (n == 0) {
    return std::find_if(items.begin(), items.end(),
                        [](const XiidmAttributes::Entry& e) { return e.first.empty(); });
  }
  // The first and last bytes first: names of one length often differ only
  // in a side digit at the end ("bus1", "bus2").
  const char head = name[0];
  const char last = name[n - 1];
  for (auto it = items.begin(); it != items.end(); ++it)
    if (it->first.size() == n && it->first[0] == head && it->first[n - 1] == last &&
        core::text::same_bytes(it->first.data(), name.data(), n))
      return it;
  return items.end();
}

// Whether two names of a small set may be equal: false when the names'
// length and first, middle and last bytes mark 256 places that no two share
// (equal names would share theirs), so most sets need no pairwise check.
bool may_repeat(std::span<const XiidmAttributes::Entry> items) {
  // Four words of 64 bits make the 256 places. True means only that two names may be equal, as
  // different names can fall on one place; false is certain.
  std::uint64_t marks[4] = {0, 0, 0, 0};
  for (const auto& e : items) {
    const std::string_view n = e.first;
    std::uint32_t h = static_cast<std::uint32_t>(n.size()) * 0x9Du;
    if (!n.empty()) {
      h += static_cast<unsigned char>(n[0]) * 0x3Du;
      h += static_cast<unsigned char>(n[n.size() / 2]) * 0x0Bu;
      h += static_cast<unsigned char>(n.back()) * 0x17u;
    }
    // Folds the sum into 0 to 255: the top two bits choose the word, the low six the bit. For "id"
    // the sum is 314 + 6405 + 1100 + 2300 = 10119, whose low byte 135 xor 39 gives 160, so the
    // mark is bit 32 of `marks[2]`.
    h = (h ^ (h >> 8)) & 255u;
    const std::uint64_t bit = std::uint64_t{1} << (h & 63u);
    if (marks[h >> 6] & bit) return true;
    marks[h >> 6] |= bit;
  }
  return false;
}

template <class Items>
void sort_entries(Items& items) {
  using Entry = XiidmAttributes::Entry;
  // Stable, so entries of one name keep the order they came in. `finish_keep_last` relies on this
  // to tell which of them is the last.
  std::stable_sort(items.begin_mut(), items.end_mut(),
                   [](const Entry& a, const Entry& b) { return a.first < b.first; });
}

}  // namespace

// Assigns onto a set whose members are freshly made; the deep copy is done in one place, the
// assignment.
XiidmAttributes::XiidmAttributes(const XiidmAttributes& other) {
  *this = other;
}

// Makes a deep copy. The entries are views, so copying them alone would leave this set pointing at
// text that the other set, or a buffer outside both, owns.
XiidmAttributes& XiidmAttributes::operator=(const XiidmAttributes& other) {
  if (this == &other) return *this;
  EntryList items;
  items.reserve(other.items_.size());
  // A deque does not move its strings when it grows at the end, so the views taken from earlier
  // ones stay valid while more are added. A vector would break them.
  auto owned = std::make_unique<std::deque<std::string>>();
  for (const auto& [name, value] : other.items_) {
    const std::string& n = owned->emplace_back(name);
    const std::string& v = owned->emplace_back(value);
    items.push_back(Entry(n, v));
  }
  // The old entries and text are replaced only once the new ones are complete.
  items_ = std::move(items);
  owned_ = std::move(owned);
  names_ = other.names_;
  shared_slot_ = other.shared_slot_;
  return *this;
}

// Stores the text in the set and gives a view of it. The view lasts as long as `owned_` does, and
// later calls do not disturb it.
std::string_view XiidmAttributes::keep(std::string text) {
  if (!owned_) owned_ = std::make_unique<std::deque<std::string>>();
  return owned_->emplace_back(std::move(text));
}

// Binary search, so it is right only on entries in name order, as sets larger than `kScanned` are
// kept. The result points into `items_`, so adding or removing entries may invalidate it.
const std::string_view* XiidmAttributes::find_sorted(std::string_view name) const {
  auto it = std::lower_bound(items_.begin(), items_.end(), name, name_less);
  if (it == items_.end() || it->first != name) return nullptr;
  return &it->second;
}

// Adds a name that is not there yet and copies both texts. A repeated name is refused with false
// and the first value stays, unlike `set`, which replaces it.
bool XiidmAttributes::insert(std::string_view name, std::string_view value) {
  // Bits are only added as names come in; `take` clears none. A set bit therefore means the name
  // may be present, not that it is.
  names_ |= core::xml::attribute_name_bit(name);
  if (items_.size() <= kScanned) {
    if (scan(items_, name) != items_.end()) return false;
    items_.push_back(Entry(keep(std::string(name)), keep(std::string(value))));
    // The entry that takes the set past `kScanned` turns it from a scanned list in arrival order
    // into a sorted one. From then on lookups use `std::lower_bound`, so this sort cannot be put
    // off.
    if (items_.size() > kScanned) sort_entries(items_);
    return true;
  }
  auto it = std::lower_bound(items_.begin(), items_.end(), name, name_less);
  if (it != items_.end() && it->first == name) return false;
  // Inserting at the lower bound keeps the order that the binary search depends on.
  items_.insert(it, Entry(keep(std::string(name)), keep(std::string(value))));
  return true;
}

void XiidmAttributes::set(std::string_view name, std::string_view value) {
  names_ |= core::xml::attribute_name_bit(name);
  if (items_.size() <= kScanned) {
    if (auto it = scan(items_, name); it != items_.end()) {
      const std::size_t at = static_cast<std::size_t>(it - items_.begin());
      // Only the view is swapped. The former text stays in `owned_`, so views of the old value
      // given out earlier remain readable, and repeated calls for one name make the set's storage
      // grow.
      items_.begin_mut()[at].second = keep(std::string(value));
      return;
    }
    items_.push_back(Entry(keep(std::string(name)), keep(std::string(value))));
    // Same switch from scanned to sorted as in `insert`.
    if (items_.size() > kScanned) sort_entries(items_);
    return;
  }
  auto it = std::lower_bound(items_.begin(), items_.end(), name, name_less);
  if (it != items_.end() && it->first == name) {
    const std::size_t at = static_cast<std::size_t>(it - items_.begin());
    items_.begin_mut()[at].second = keep(std::string(value));
    return;
  }
  items_.insert(it, Entry(keep(std::string(name)), keep(std::string(value))));
}

// Removes the entry and gives its value, or nothing when the name is absent. The text itself is
// not freed, so the view outlives the entry.
std::optional<std::string_view> XiidmAttributes::take(std::string_view name) {
  auto it = items_.size() <= kScanned
                ? scan(items_, name)
                : std::lower_bound(items_.begin(), items_.end(), name, name_less);
  // `std::lower_bound` may stop at the next larger name, so the name has to be compared as well as
  // the end.
  if (it == items_.end() || it->first != name) return std::nullopt;
  const std::string_view v = it->second;
  items_.erase(it);
  return v;
}

// Moves a value to a new name. The new entry uses `to` without copying it, so the characters of
// `to` must outlive the set; string literals do.
void XiidmAttributes::rename(std::string_view from, std::string_view to) {
  const std::optional<std::string_view> value = take(from);
  // The old entry has already been taken out here. If `to` exists its value wins and the value of
  // `from` is dropped.
  if (!value || contains(to)) return;
  names_ |= core::xml::attribute_name_bit(to);
  if (items_.size() < kScanned) {
    items_.push_back(Entry(to, *value));
    return;
  }
  // At exactly `kScanned` entries this push makes the set a sorted one, so it must be put in order
  // at once.
  if (items_.size() == kScanned) {
    items_.push_back(Entry(to, *value));
    sort_entries(items_);
    return;
  }
  auto it = std::lower_bound(items_.begin(), items_.end(), to, name_less);
  items_.insert(it, Entry(to, *value));
}

void XiidmAttributes::sort_by_name() {
  sort_entries(items_);
}

// Settles entries that were gathered without checking for repeats, so that one entry remains per
// name, the last one given. Large sets also come out sorted, ready for binary search, while small
// ones keep their order.
void XiidmAttributes::finish_keep_last() {
  if (items_.size() > kScanned) {
    sort_entries(items_);
    Entry* const items = items_.begin_mut();
    std::size_t out = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      // After the stable sort equal names lie side by side in arrival order. Skipping an entry
      // whose successor has the same name leaves the last: a=1, a=2, b=3 becomes a=2, b=3.
      if (i + 1 < items_.size() && items[i + 1].first == items[i].first) continue;
      if (out != i) items[out] = items[i];
      ++out;
    }
    items_.shrink_to(out);
    return;
  }
  // Small sets mostly end here: without `shared_slot_`, or when the marks show no possible repeat,
  // the pairwise check is skipped.
  if (!shared_slot_ || !may_repeat(entries())) return;
  // A repeated name keeps its last entry.
  Entry* const items = items_.begin_mut();
  std::size_t out = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    bool later = false;
    // Looks ahead for the same name. The cost is quadratic, but the set holds at most `kScanned`
    // entries.
    for (std::size_t j = i + 1; j < items_.size() && !later; ++j)
      later = items[j].first == items[i].first;
    if (later) continue;
    if (out != i) items[out] = items[i];
    ++out;
  }
  items_.shrink_to(out);
}

// Moves the entries to a larger block. Room at least doubles, with a floor of 8, so adding one by
// one stays cheap on average.
void XiidmAttributes::EntryList::regrow(std::size_t at_least) {
  const std::size_t room =
      std::max<std::size_t>({at_least, std::size_t{size_}, std::size_t{2} * room_, 8});
  Entry* data = std::allocator<Entry>().allocate(room);
  // The copy must come before `release`, which lets the old block go. With no entries `data_` may
  // be null, so `memcpy` is not called.
  if (size_ != 0) std::memcpy(static_cast<void*>(data), data_, size_ * sizeof(Entry));
  // Held in a local across `release`, and written back afterwards together with the new block and
  // room.
  const std::uint32_t size = size_;
  release();
  data_ = data;
  size_ = size;
  room_ = static_cast<std::uint32_t>(room);
}

// Hands the set over to `to`, with its entries laid in the arena and viewed there. The arena must
// therefore outlive `to`.
void XiidmAttributes::move_into(EntryArena& arena, XiidmAttributes& to) {
  const std::size_t n = items_.size();
  Entry* kept = arena.take(n);
  if (n != 0) std::memcpy(static_cast<void*>(kept), items_.begin(), n * sizeof(Entry));
  to.items_.view(kept, n);
  // The strings keep their addresses when the pointer to their deque moves, so the copied entries
  // still point at live text.
  to.owned_ = std::move(owned_);
  to.names_ = names_;
  to.shared_slot_ = shared_slot_;
  clear();
}

TxResult<std::optional<double>> attr_f64(const XiidmAttributes& a, std::string_view name) {
  return text_f64(name, a.find(name));
}

// Null means the attribute is absent and gives an empty optional, not an error. The readers are
// tried from the cheapest to the most general, and `name` serves only the error messages.
TxResult<std::optional<double>> text_f64(std::string_view name, const std::string_view* v) {
  if (!v) return std::optional<double>();
  // Most values are short plain decimals, which the grammar takes with the
  // same value: read them without its scan.
  if (auto d = core::text::parse_short_plain_decimal(*v)) return std::optional<double>(*d);
  if (auto d = core::text::parse_exact_decimal(*v)) return std::optional<double>(*d);
  auto d = core::text::parse_decimal(*v, core::text::DecimalGrammar::Std);
  if (!d) return not_valid(name, "a number", *v);
  // Text can parse and still yield infinity or NaN; such a value is refused here so that callers
  // get finite numbers only.
  if (!std::isfinite(*d)) return not_valid(name, "finite", *v);
  return std::optional<double>(*d);
}

TxResult<double> required_f64(const XiidmAttributes& a, std::string_view name) {
  auto v = attr_f64(a, name);
  // A malformed value keeps its own error; the message about a missing attribute is for real
  // absence.
  if (!v) return std::move(v).error();
  if (!v.value()) return read_error("missing required numeric attribute " + quoted_name(name));
  return *v.value();
}

TxResult<std::optional<std::int32_t>> attr_i32(const XiidmAttributes& a, std::string_view name) {
  return text_i32(name, a.find(name));
}

TxResult<std::optional<std::int32_t>> text_i32(std::string_view name, const std::string_view* v) {
  if (!v) return std::optional<std::int32_t>();
  auto i = core::text::parse_i32(*v);
  if (!i) return not_valid(name, "an integer", *v);
  return std::optional<std::int32_t>(*i);
}

TxResult<std::int32_t> required_i32(const XiidmAttributes& a, std::string_view name) {
  auto v = attr_i32(a, name);
  if (!v) return std::move(v).error();
  if (!v.value()) return read_error("missing required integer attribute " + quoted_name(name));
  return *v.value();
}

TxResult<std::optional<std::uint32_t>> attr_u32(const XiidmAttributes& a, std::string_view name) {
  const std::string_view* v = a.find(name);
  if (!v) return std::optional<std::uint32_t>();
  auto i = core::text::parse_u32(*v);
  if (!i) return not_valid(name, "a nonnegative integer", *v);
  return std::optional<std::uint32_t>(*i);
}

TxResult<std::uint32_t> required_u32(const XiidmAttributes& a, std::string_view name) {
  const std::string_view* v = a.find(name);
  // An empty value is reported as missing here, before the parser could call it an invalid number.
  if (!v || v->empty()) return read_error("missing required attribute " + quoted_name(name));
  auto i = attr_u32(a, name);
  if (!i) return std::move(i).error();
  // The optional holds a value at this point, since the attribute was found above.
  return *i.value();
}

TxResult<std::optional<bool>> attr_bool(const XiidmAttributes& a, std::string_view name) {
  const std::string_view* v = a.find(name);
  if (!v) return std::optional<bool>();
  // Four spellings are accepted, the words and the digits 1 and 0; other text is an error and does
  // not count as false.
  if (same_text(*v, "true") || same_text(*v, "1")) return std::optional<bool>(true);
  if (same_text(*v, "false") || same_text(*v, "0")) return std::optional<bool>(false);
  return not_valid(name, "a boolean", *v);
}

TxResult<bool> required_bool(const XiidmAttributes& a, std::string_view name) {
  auto v = attr_bool(a, name);
  if (!v) return std::move(v).error();
  if (!v.value()) return read_error("missing required " + quoted_name(name) + " attribute");
  return *v.value();
}

// Refuses an empty value as well as an absent one, while `present_str` accepts an empty one. Both
// give views of the set's text, which must not outlive it.
TxResult<std::string_view> required_str(const XiidmAttributes& a, std::string_view name) {
  const std::string_view* v = a.find(name);
  if (!v || v->empty()) return read_error("missing required attribute " + quoted_name(name));
  return std::string_view(*v);
}

TxResult<std::string_view> present_str(const XiidmAttributes& a, std::string_view name) {
  const std::string_view* v = a.find(name);
  if (!v) return read_error("missing required attribute " + quoted_name(name));
  return std::string_view(*v);
}

std::optional<std::string> attr_str(const XiidmAttributes& a, std::string_view name) {
  const std::string_view* v = a.find(name);
  if (!v) return std::nullopt;
  return std::string(*v);
}

// The name of an attribute on one side, such as "bus2" for "bus" and 2. The result may point into
// `buffer`, so it is valid only while the caller keeps that string unchanged.
std::string_view side_name(std::string_view base, unsigned side, std::string& buffer) {
  // The names the readers ask for, made once.
  static constexpr std::string_view kNames[][3] = {
      {"bus1", "bus2", "bus3"},
      {"connectableBus1", "connectableBus2", "connectableBus3"},
      {"node1", "node2", "node3"},
      {"p1", "p2", "p3"},
      {"q1", "q2", "q3"},
  };
  // The rows of `kNames` are found by position here, so both tables must list the bases in the
  // same order.
  static constexpr std::string_view kBases[] = {"bus", "connectableBus", "node", "p", "q"};
  if (side >= 1 && side <= 3) {
    for (std::size_t i = 0; i < std::size(kBases); ++i)
      if (kBases[i] == base) return kNames[i][side - 1];
  }
  buffer.assign(base);
  // Adds a single character, so `side` must be 0 to 9 to give a digit.
  buffer += static_cast<char>('0' + side);
  return buffer;
}

const std::string_view* terminal_attr(const XiidmAttributes& a, std::string_view base,
                                     unsigned side) {
  std::string buffer;
  const std::string_view* v = a.find(side_name(base, side, buffer));
  // Equipment with one terminal writes the bare name, such as "bus", so side 1 falls back to it.
  // The numbered name wins when both are there.
  if (!v && side == 1) v = a.find(base);
  return v;
}

TxResult<std::optional<std::int32_t>> terminal_node(const XiidmAttributes& a, unsigned side) {
  std::string buffer;
  const std::string_view name = side_name("node", side, buffer);
  // Same fallback as in `terminal_attr`, but decided by presence first, so a malformed "node1" is
  // an error and does not lead to "node".
  if (side == 1 && !a.contains(name)) return attr_i32(a, "node");
  return attr_i32(a, name);
}

std::string_view component_type(EquipmentKind kind) {
  // Indexed by the numeric value of the kind, so the entries must follow the order of the
  // enumerators. Adding or moving a kind means changing this table too.
  static constexpr std::string_view kTypes[] = {
      "load",          "generator", "storage", "shunt",          "static_var_compensator",
      "boundary_line", "branch",    "branch",  "transformer_3w", "hvdc_converter",
      "hvdc_converter"};
  return kTypes[static_cast<std::size_t>(kind)];
}

bool needs_voltage_level(EquipmentKind kind) {
  return kind != EquipmentKind::line && kind != EquipmentKind::two_winding_transformer &&
         kind != EquipmentKind::three_winding_transformer;
}

namespace {

// A converter has two terminals when it has a bus, connectable bus or node for side 2, and
// otherwise one. A "node2" that is no integer is passed on as an error.
TxResult<unsigned> converter_terminals(const IidmAcDcConverter& c) {
  if (terminal_attr(c.attributes, "bus", 2) || terminal_attr(c.attributes, "connectableBus", 2)) {
    return 2u;
  }
  auto node = terminal_node(c.attributes, 2);
  if (!node) return std::move(node).error();
  return node.value() ? 2u : 1u;
}

TxResult<network::TerminalReference> converter_ref(
    const std::vector<IidmAcDcConverter>& list,
    const core::table::TextHashMap<std::size_t>& ids, std::string_view type,
    const IidmTerminalRef& ref, bool& found) {
  if (auto it = ids.find(ref.id); it != ids.end()) {
    const IidmAcDcConverter& c = list[it->second];
    // Set before the checks, so that an error about a converter that does exist reaches the caller
    // instead of starting a search in the next list.
    found = true;
    auto count = converter_terminals(c);
    if (!count) return std::move(count).error();
    if (ref.terminal < 1 || ref.terminal > count.value()) {
      return read_error("terminal reference `" + ref.id + "` names terminal " +
                        std::to_string(ref.terminal) + " but the converter has " +
                        std::to_string(count.value()) + " terminal(s)");
    }
    auto id = component_id(type, ref.id);
    if (!id) return std::move(id).error();
    return network::TerminalReference{std::move(id).value(), ref.terminal};
  }
  // Not in this list: `found` is still false, and the caller drops this result and looks further.
  return read_error("");
}

}  // namespace

void IdentifierTable::reserve(std::size_t n, bool later) {
  if (later) {
    // The table is made when they are settled, with the room they need.
    waiting_.reserve(n);
    return;
  }
  // The capacity is a power of two, so that a mask can replace the remainder, and at least twice
  // `n`. For 100 identifiers it doubles from 16 to 256, as half of 128 is too few.
  std::size_t capacity = 16;
  while (capacity / 2 < n) capacity *= 2;
  if (capacity > capacity_) grow(capacity);
}

// Linear probing: gives the slot that holds the key or the empty slot where it belongs. The table
// must exist and have an empty slot, or the loop would not end for an absent key.
std::size_t IdentifierTable::probe(const IdText& key) const {
  const std::size_t mask = capacity_ - 1;
  const std::uintptr_t hash_bits = ~address_bits_;
  for (std::size_t i = key.hash & mask;; i = (i + 1) & mask) {
    const Slot s = slots_[i];
    if (!s) return i;
    // A slot packs an identity's address with some bits of its hash. Comparing those bits first
    // avoids reading the text of most identities that differ.
    if (((s ^ key.hash) & hash_bits) == 0 && identity_of(s)->component.local_id() == key.text)
      return i;
  }
}

std::size_t IdentifierTable::slot_for(const IdText& key) {
  // Waiting identities go in first; otherwise the key could look absent, or take a slot ahead of
  // one that came earlier.
  if (!waiting_.empty()) settle();
  // Keeps the table at most half full, counting the one about to be added. With 16 slots, 7 held
  // leaves it as it is and 8 held makes it 32. Growing comes before the probe, since it moves the
  // slots.
  if ((size_ + 1) * 2 > capacity_) grow(capacity_ == 0 ? 16 : capacity_ * 2);
  return probe(key);
}

// Adds one waiting identity and returns true, or returns false when its identifier is already in
// the table, whose identity then stays.
bool IdentifierTable::settle_one(const Waiting& w) const {
  const std::size_t mask = capacity_ - 1;
  // The identity's text is read only where a slot's hash bits match.
  const std::uintptr_t hash_bits = ~address_bits_;
  for (std::size_t at = w.hash & mask;; at = (at + 1) & mask) {
    // Slots from `cleared_` on are not yet initialised, so they must be zeroed before one is read.
    // The probe cannot wrap to slot 0 before the whole table has been cleared.
    while (at >= cleared_) {
      const std::size_t n = std::min(kPart, capacity_ - cleared_);
      std::fill_n(slots_.get() + cleared_, n, Slot{0});
      cleared_ += n;
    }
    const Slot s = slots_[at];
    if (!s) {
      slots_[at] = slot_word(w.hash, w.identity);
      ++size_;
      return true;
    }
    if (((s ^ w.hash) & hash_bits) == 0 &&
        identity_of(s)->component.local_id() == w.identity->component.local_id())
      return false;
  }
}

void IdentifierTable::settle() const {
  const std::size_t n = waiting_.size();
  std::size_t capacity = capacity_ == 0 ? 16 : capacity_;
  while ((size_ + n) * 2 > capacity) capacity *= 2;
  // IIDM identifiers are unique in a document, and of two that repeat the
  // first in document order is the one kept. A large batch is settled part
  // of the table by part (sorted by the part its probe starts in, in the
  // order they came within a part): a repeat and the identity it repeats
  // start in the same part, so the one that came first is still the one
  // added. A table made here clears each part's slots only as its settling
  // comes to them.
  if (n < kPart || capacity < kPart * 16) {
    // Also makes the table when there is none yet, as `capacity` is then at least 16.
    if (capacity != capacity_) grow(capacity);
    // Waiting order is kept here, so the first failure is the first repeat; `repeat_` is not
    // overwritten once set.
    for (const Waiting& w : waiting_)
      if (!settle_one(w) && !repeat_) repeat_ = w.identity;
    waiting_.clear();
    return;
  }
  const std::size_t mask = capacity - 1;
  const auto part = [&](const Waiting& w) { return (w.hash & mask) / kPart; };
  const std::size_t parts = capacity / kPart;
  // Counting sort: counts are stored one place up, so the running sum turns them into starts.
  // Counts of 2, 0 and 1 give starts 0, 2, 2 and 3.
  std::vector<std::size_t> start(parts + 1, 0);
  for (const Waiting& w : waiting_) ++start[part(w) + 1];
  for (std::size_t p = 0; p < parts; ++p) start[p + 1] += start[p];
  std::vector<Waiting> sorted(n);
  for (const Waiting& w : waiting_) sorted[start[part(w)]++] = w;
  if (size_ == 0) {
    // Plain `new` leaves the slots uninitialised on purpose, with `cleared_` at 0 to say so. This
    // is allowed only because the table holds nothing to carry over.
    slots_.reset(new Slot[capacity]);
    capacity_ = capacity;
    cleared_ = 0;
  } else if (capacity != capacity_) {
    grow(capacity);
  }
  // The repeats, each found after the identity it repeats; the first to
  // have come is told.
  std::vector<const IidmIdentity*> repeats;
  for (const Waiting& w : sorted)
    if (!settle_one(w)) repeats.push_back(w.identity);
  // Zeroes the parts that no probe reached. Later probes and `grow` read slots without looking at
  // `cleared_`.
  std::fill_n(slots_.get() + cleared_, capacity_ - cleared_, Slot{0});
  cleared_ = capacity_;
  if (!repeats.empty() && !repeat_) {
    // `std::less` gives a total order on pointers, which the built-in comparison does not promise
    // for unrelated objects. The search below must use the same order.
    const std::less<const IidmIdentity*> before;
    std::sort(repeats.begin(), repeats.end(), before);
    // `sorted` went by part, so its first repeat need not be the earliest. Walking `waiting_`
    // finds the one that came first.
    for (const Waiting& w : waiting_) {
      if (std::binary_search(repeats.begin(), repeats.end(), w.identity, before)) {
        repeat_ = w.identity;
        break;
      }
    }
  }
  // Their room is let go: few, if any, come after a batch this large.
  waiting_ = std::vector<Waiting>();
}

// Makes each slot hold an address alone. With every bit an address bit, the hash mask in the
// probes becomes 0, so each occupied slot on the way is compared by text.
void IdentifierTable::drop_hash_bits() const {
  // Stops at `cleared_`, as the slots after it hold no defined value.
  for (std::size_t i = 0; i < cleared_; ++i) slots_[i] &= address_bits_;
  address_bits_ = ~std::uintptr_t{0};
}

// The slots keep only some bits of the hash: each identity's is made again
// from its text (the reader sizes the table first, so this is rare).
void IdentifierTable::grow(std::size_t capacity) const {
  // `make_unique` zeroes the new slots, so the whole table counts as cleared at once.
  std::unique_ptr<Slot[]> old = std::exchange(slots_, std::make_unique<Slot[]>(capacity));
  const std::size_t old_capacity = std::exchange(capacity_, capacity);
  cleared_ = capacity;
  const std::size_t mask = capacity - 1;
  for (std::size_t k = 0; k < old_capacity; ++k) {
    const Slot s = old[k];
    if (!s) continue;
    // No text is compared while moving: the identifiers in the table already differ, so the first
    // empty slot will do.
    std::size_t i = id_text_hash(identity_of(s)->component.local_id()) & mask;
    while (slots_[i]) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

// The identity an IIDM reference names: an identifier is unique in a
// document, so the registered identity of `type` named `id` holds exactly
// these parts, and the identity is made from the texts without looking the
// registered one up.
std::optional<ComponentId> known_identity(const IidmDocument& doc, std::string_view type,
                                          std::string_view id) {
  if (const ComponentId::ModelType model = doc.known_types.of(type))
    return ComponentId::checked_owned(model, std::string(id));
  return ComponentId::checked(type, id);
}

// Turns a failed `known_identity` into an error that tells of the type and identifier.
TxResult<ComponentId> known_component(const IidmDocument& doc, std::string_view type,
                                      std::string_view id) {
  if (auto known = known_identity(doc, type, id)) return std::move(*known);
  return component_id_error(type, id);
}

// Looks through equipment, then voltage source converters, line commutated converters and busbar
// sections. The first one to hold the identifier decides, even when its answer is an error.
TxResult<network::TerminalReference> resolve_terminal_ref(const IidmDocument& doc,
                                                          const IidmTerminalRef& ref) {
  if (auto index = doc.equipment_index(ref.id)) {
    const IidmEquipment& e = doc.equipment[*index];
    unsigned count = terminal_count(e.kind);
    // Terminals are numbered from 1, so for equipment with two terminals 0 and 3 are both refused.
    if (ref.terminal < 1 || ref.terminal > count) {
      return read_error("terminal reference `" + ref.id + "` names terminal " +
                        std::to_string(ref.terminal) + " but the equipment has " +
                        std::to_string(count) + " terminal(s)");
    }
    auto id = component_id(component_type(e.kind), ref.id);
    if (!id) return std::move(id).error();
    return network::TerminalReference{std::move(id).value(), ref.terminal};
  }
  bool found = false;
  auto vsc = converter_ref(doc.voltage_source_converters, doc.vsc_ids, "voltage_source_converter",
                           ref, found);
  // Here `vsc` may be a reference or a real error; only when `found` is false is it ignored and
  // the next list tried.
  if (found) return vsc;
  auto lcc = converter_ref(doc.line_commutated_converters, doc.lcc_ids, "line_commutated_converter",
                           ref, found);
  if (found) return lcc;
  // A busbar section has terminal 1 only. A reference to another terminal of one ends in the
  // general error below.
  if (doc.busbar_section(ref.id) && ref.terminal == 1) {
    auto id = component_id("busbar_section", ref.id);
    if (!id) return std::move(id).error();
    return network::TerminalReference{std::move(id).value(), 1};
  }
  return read_error("terminal reference names unsupported or missing equipment `" + ref.id + "`");
}

}  // namespace kelvane::tx::format::iidm
