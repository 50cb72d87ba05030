/*
 * Keeps terminal labels compact, maps enumerators to texts and back, records which fields a reader
 * defaulted, and hands out the network's table block for reading or change. A terminal map is in
 * one of two forms: numbers held in place while `texts_` is null, or a heap list, and its methods
 * branch on that pointer. Enumerator texts are found by position in the tables below. The record
 * of defaults is one text plus offsets into it, filled in key order so that it can be searched by
 * halves. Writers reach the tables through `tables_mut`, which separates a shared block first.
 */
#include "dist/model/network.hpp"

#include <algorithm>
#include <utility>
#include <stdexcept>

namespace kelvane::dist::model {

// Labels read as `const std::string&`, so a number held in place needs a real string to refer to;
// this table supplies it without building one per read.
const std::array<std::string, TerminalMap::kNumbers> TerminalMap::kNumberTexts = [] {
  std::array<std::string, kNumbers> t;
  for (std::size_t i = 0; i < kNumbers; ++i) t[i] = std::to_string(i);
  return t;
}();

// A label gets a number only if that number prints back as the same text: "7" gives 7, while "07"
// gives none, since it would read back as "7". "1023" is the largest accepted; "1024" passes the
// length test and fails the last one.
std::optional<std::uint16_t> TerminalMap::code_of(std::string_view label) {
  // Plain numbers only: "0", or digits without a leading zero.
  if (label.empty() || label.size() > 4 || (label[0] == '0' && label.size() > 1))
    return std::nullopt;
  unsigned v = 0;
  for (const char c : label) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v >= kNumbers) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

TerminalMap::TerminalMap(std::initializer_list<std::string_view> labels) {
  for (const std::string_view l : labels) push_back(l);
}
TerminalMap::TerminalMap(const std::vector<std::string>& labels) {
  for (const std::string& l : labels) push_back(l);
}
// Takes over the caller's list whole only when there are more than seven labels or one has no
// number. Otherwise the labels are stored as numbers and the list is left as it was.
TerminalMap::TerminalMap(std::vector<std::string>&& labels) {
  bool coded = labels.size() <= kInline;
  for (std::size_t i = 0; coded && i < labels.size(); ++i) coded = code_of(labels[i]).has_value();
  if (coded) {
    for (const std::string& l : labels) push_back(l);
  } else {
    texts_ = new std::vector<std::string>(std::move(labels));
  }
}
TerminalMap::TerminalMap(const TerminalMap& o) : codes_(o.codes_), count_(o.count_) {
  if (o.texts_) texts_ = new std::vector<std::string>(*o.texts_);
}
TerminalMap::TerminalMap(TerminalMap&& o) noexcept
    : codes_(o.codes_), count_(o.count_), texts_(std::exchange(o.texts_, nullptr)) {
  // With the pointer already exchanged for null, this leaves the source an empty map in the
  // in-place form, ready for use again.
  o.count_ = 0;
}
TerminalMap& TerminalMap::operator=(const TerminalMap& o) {
  // The copy is made before anything here is released, so a failed allocation leaves this map
  // unchanged.
  if (this != &o) *this = TerminalMap(o);
  return *this;
}
TerminalMap& TerminalMap::operator=(TerminalMap&& o) noexcept {
  if (this != &o) {
    delete texts_;
    codes_ = o.codes_;
    count_ = std::exchange(o.count_, 0);
    texts_ = std::exchange(o.texts_, nullptr);
  }
  return *this;
}
TerminalMap::~TerminalMap() { delete texts_; }

const std::string& TerminalMap::at(std::size_t i) const {
  if (i >= size()) throw std::out_of_range("terminal map position out of range");
  return (*this)[i];
}

// Switches to the heap form, or just returns the list if already there. `count_` drops to 0
// because the list's own size counts from now on. Erasing labels does not switch back; `clear` or
// assigning another map can.
std::vector<std::string>& TerminalMap::spill() {
  if (!texts_) {
    auto* t = new std::vector<std::string>();
    t->reserve(count_ + 1);
    for (std::size_t i = 0; i < count_; ++i) t->push_back(number_text(codes_[i]));
    texts_ = t;
    count_ = 0;
  }
  return *texts_;
}

// An eighth label, or one without a number such as "n", moves the whole map to the heap. Once
// there, even "1" is stored as text.
void TerminalMap::push_back(std::string_view label) {
  if (!texts_ && count_ < kInline)
    if (const auto c = code_of(label)) {
      codes_[count_++] = *c;
      return;
    }
  spill().emplace_back(label);
}

void TerminalMap::push_text(std::string label) { spill().push_back(std::move(label)); }

// `i` must be below `size()`; neither form checks it.
void TerminalMap::set(std::size_t i, std::string_view label) {
  if (!texts_)
    if (const auto c = code_of(label)) {
      codes_[i] = *c;
      return;
    }
  spill()[i] = std::string(label);
}

TerminalMap::const_iterator TerminalMap::erase(const_iterator first, const_iterator last) {
  const std::size_t a = first.index(), b = last.index();
  if (texts_) {
    texts_->erase(texts_->begin() + static_cast<std::ptrdiff_t>(a),
                  texts_->begin() + static_cast<std::ptrdiff_t>(b));
  } else {
    // Closes the gap by moving the tail left: erasing positions 1 and 2 of 1, 2, 3, 4 copies the 4
    // to position 1 and leaves a count of 2.
    std::copy(codes_.begin() + b, codes_.begin() + count_, codes_.begin() + a);
    count_ = static_cast<std::uint16_t>(count_ - (b - a));
  }
  return const_iterator(this, a);
}

// Uses the heap form even for a plain number, so `numbers_in_place()` is false afterwards and
// `number_at` must not be used.
TerminalMap::const_iterator TerminalMap::insert(const_iterator pos, std::string_view label) {
  const std::size_t a = pos.index();
  std::vector<std::string>& t = spill();
  t.insert(t.begin() + static_cast<std::ptrdiff_t>(a), std::string(label));
  return const_iterator(this, a);
}

void TerminalMap::clear() {
  delete texts_;
  texts_ = nullptr;
  count_ = 0;
}

void TerminalMap::resize(std::size_t n) {
  if (n <= size()) {
    erase(begin() + static_cast<std::ptrdiff_t>(n), end());
    return;
  }
  // Growth adds empty labels, which have no number, so the map must be in the heap form.
  spill().resize(n);
}

// Equal numbers mean equal texts, so two in-place maps compare without reading strings. Mixed
// forms compare as texts, because "1" may sit in place in one map and on the heap in the other.
bool TerminalMap::operator==(const TerminalMap& o) const {
  if (!texts_ && !o.texts_)
    return count_ == o.count_ && std::equal(codes_.begin(), codes_.begin() + count_, o.codes_.begin());
  return size() == o.size() && std::equal(begin(), end(), o.begin());
}
bool TerminalMap::operator==(const std::vector<std::string>& o) const {
  return size() == o.size() && std::equal(begin(), end(), o.begin());
}
bool TerminalMap::operator==(std::initializer_list<std::string_view> o) const {
  return size() == o.size() && std::equal(begin(), end(), o.begin());
}

std::size_t erase(TerminalMap& m, std::string_view label) {
  const std::size_t n = m.size();
  // Runs from the end so that a removal shifts only labels already visited. Dropping "1" from "1",
  // "4", "1" removes positions 2 and 0 and returns 2.
  for (std::size_t i = n; i-- > 0;)
    if (m[i] == label) m.erase(m.begin() + static_cast<std::ptrdiff_t>(i));
  return n - m.size();
}

namespace {

// In these tables the position is the enumerator's value, used as an index in both directions.
// Reordering a table or its enumeration alone would change meanings without a compile error.
constexpr std::array<std::string_view, 2> kWinding{"wye", "delta"};
constexpr std::array<std::string_view, 3> kConfiguration{"wye", "delta", "single_phase"};
constexpr std::array<std::string_view, 3> kTopology{"SINGLE_PHASE", "THREE_LEG", "FOUR_LEG"};
constexpr std::array<std::string_view, 5> kPrimeMover{"PV", "BATTERY", "GENERIC", "STATCOM",
                                                      "DSTATCOM"};
constexpr std::array<std::string_view, 2> kAggregation{"PER_PHASE", "AVERAGE"};
constexpr std::array<std::string_view, 6> kReference{
    "PN_PER_PHASE", "PP_PER_PHASE", "PP_AVERAGED", "PG_AVERAGED", "PN_AVERAGED", "PG_PER_PHASE"};
constexpr std::array<std::string_view, 2> kVarUnit{"VA_FRACTION", "VAR"};
constexpr std::array<std::string_view, 2> kVarRef{"VAR_MAX", "VAR_AVAILABLE"};
constexpr std::array<std::string_view, 2> kWattUnit{"VA_FRACTION", "W"};
constexpr std::array<std::string_view, 3> kWattRef{"P_AVAILABLE", "P_MAX", "S_MAX"};
constexpr const auto& kFormat = kDistSourceFormatTexts;
constexpr std::array<std::string_view, 4> kLocation{"source", "synthetic", "manual", "derived"};
// Indexed by the variant's alternative number, so the order must follow the type list of
// `DistLoadVoltageModel`.
constexpr std::array<std::string_view, 5> kVoltageModel{"constant_power", "constant_current",
                                                        "constant_impedance", "zip", "exponential"};

template <class E, std::size_t N>
std::optional<E> find(const std::array<std::string_view, N>& texts, std::string_view t) {
  for (std::size_t i = 0; i < N; ++i)
    if (texts[i] == t) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace

std::string_view text(WindingConnection v) {
  return kWinding[static_cast<std::size_t>(v)];
}
std::string_view text(DistConfiguration v) {
  return kConfiguration[static_cast<std::size_t>(v)];
}
std::string_view text(IbrTopology v) {
  return kTopology[static_cast<std::size_t>(v)];
}
std::string_view text(IbrPrimeMover v) {
  return kPrimeMover[static_cast<std::size_t>(v)];
}
std::string_view text(VoltageAggregation v) {
  return kAggregation[static_cast<std::size_t>(v)];
}
std::string_view text(VoltageReference v) {
  return kReference[static_cast<std::size_t>(v)];
}
std::string_view text(VoltVarReactiveUnit v) {
  return kVarUnit[static_cast<std::size_t>(v)];
}
std::string_view text(VoltVarReactiveReference v) {
  return kVarRef[static_cast<std::size_t>(v)];
}
std::string_view text(VoltWattPowerUnit v) {
  return kWattUnit[static_cast<std::size_t>(v)];
}
std::string_view text(VoltWattPowerReference v) {
  return kWattRef[static_cast<std::size_t>(v)];
}
std::string_view text(DistSourceFormat v) {
  return kFormat[static_cast<std::size_t>(v)];
}
std::string_view text(DistLocationKind v) {
  return kLocation[static_cast<std::size_t>(v)];
}

// Matching is exact, letter case included: "wye" gives `Wye`, "WYE" gives none.
template <>
std::optional<WindingConnection> from_text(std::string_view t) {
  return find<WindingConnection>(kWinding, t);
}
template <>
std::optional<DistConfiguration> from_text(std::string_view t) {
  return find<DistConfiguration>(kConfiguration, t);
}
template <>
std::optional<IbrTopology> from_text(std::string_view t) {
  return find<IbrTopology>(kTopology, t);
}
template <>
std::optional<IbrPrimeMover> from_text(std::string_view t) {
  return find<IbrPrimeMover>(kPrimeMover, t);
}
template <>
std::optional<VoltageAggregation> from_text(std::string_view t) {
  return find<VoltageAggregation>(kAggregation, t);
}
template <>
std::optional<VoltageReference> from_text(std::string_view t) {
  return find<VoltageReference>(kReference, t);
}
template <>
std::optional<VoltVarReactiveUnit> from_text(std::string_view t) {
  return find<VoltVarReactiveUnit>(kVarUnit, t);
}
template <>
std::optional<VoltVarReactiveReference> from_text(std::string_view t) {
  return find<VoltVarReactiveReference>(kVarRef, t);
}
template <>
std::optional<VoltWattPowerUnit> from_text(std::string_view t) {
  return find<VoltWattPowerUnit>(kWattUnit, t);
}
template <>
std::optional<VoltWattPowerReference> from_text(std::string_view t) {
  return find<VoltWattPowerReference>(kWattRef, t);
}
template <>
std::optional<DistSourceFormat> from_text(std::string_view t) {
  return find<DistSourceFormat>(kFormat, t);
}
template <>
std::optional<DistLocationKind> from_text(std::string_view t) {
  return find<DistLocationKind>(kLocation, t);
}

std::string_view voltage_model_text(const DistLoadVoltageModel& m) {
  return kVoltageModel[m.index()];
}

// The reference points into `m`, so it is valid only while `m` lives and keeps its alternative.
const Floats& voltage_model_v_nom(const DistLoadVoltageModel& m) {
  return std::visit([](const auto& v) -> const Floats& { return v.v_nom; }, m);
}

bool SourceDefaults::Fields::contains(std::string_view name) const {
  for (std::size_t i = 0; i < count_; ++i)
    if ((*this)[i] == name) return true;
  return false;
}

bool SourceDefaults::Fields::operator==(const Fields& o) const {
  return std::equal(begin(), end(), o.begin(), o.end());
}

bool SourceDefaults::Fields::operator==(const std::vector<std::string>& names) const {
  return std::equal(begin(), end(), names.begin(), names.end(),
                    [](std::string_view a, const std::string& b) { return a == b; });
}

// The binary search relies on ascending byte order of the keys, where "load.10" comes before
// "load.2".
SourceDefaults::const_iterator SourceDefaults::find(std::string_view key) const {
  const auto it = std::lower_bound(
      entries_.begin(), entries_.end(), key,
      [this](const Slot& s, std::string_view k) { return text(s.key) < k; });
  if (it == entries_.end() || text(it->key) != key) return end();
  return const_iterator(this, static_cast<std::size_t>(it - entries_.begin()));
}

SourceDefaults::Fields SourceDefaults::at(std::string_view key) const {
  const auto it = find(key);
  if (it == end()) throw std::out_of_range("source defaults: no entry of that key");
  return (*it).second;
}

// Stores an offset, not a view, because `text_` may move as it grows. Views handed out earlier can
// dangle for the same reason.
SourceDefaults::Span SourceDefaults::hold(std::string_view t) {
  const Span s{text_.size(), t.size()};
  text_.append(t);
  return s;
}

// Does not check the order; `assign` calls it with keys already in sequence.
void SourceDefaults::open_entry(std::initializer_list<std::string_view> parts) {
  Slot s;
  s.key.at = text_.size();
  for (std::string_view p : parts) text_.append(p);
  s.key.size = text_.size() - s.key.at;
  // An entry's names are one run starting here, which holds because only the last entry can gain
  // names.
  s.first = names_.size();
  entries_.push_back(s);
}

void SourceDefaults::append_key(std::string_view cls, std::string_view name) {
  // The key written in one step at the end of the text, then checked
  // against the key before it.
  const std::size_t at = text_.size(), n = cls.size() + 1 + name.size();
  text_.resize(at + n);
  char* p = text_.data() + at;
  std::copy_n(cls.data(), cls.size(), p);
  p[cls.size()] = '.';
  std::copy_n(name.data(), name.size(), p + cls.size() + 1);
  // The comparison is strict, so a repeated key is refused too. The text is cut back before the
  // throw, leaving the entries and text as they were.
  if (!entries_.empty() && !(text(entries_.back().key) < std::string_view(p, n))) {
    text_.resize(at);
    throw std::logic_error("source defaults: key appended out of order");
  }
  entries_.push_back(Slot{Span{at, n}, names_.size(), 0});
}

void SourceDefaults::add_field(std::string_view name) {
  if (entries_.empty()) throw std::logic_error("source defaults: field added before any key");
  Slot& s = entries_.back();
  if (Fields(this, s.first, s.count).contains(name)) return;
  names_.push_back(hold(name));
  ++s.count;
}

bool SourceDefaults::last_key_is(std::string_view cls, std::string_view name) const {
  if (entries_.empty()) return false;
  const std::string_view k = text(entries_.back().key);
  // Comparing lengths first keeps `k[cls.size()]` in range and stops the two parts from
  // overlapping.
  return k.size() == cls.size() + 1 + name.size() && k.starts_with(cls) && k[cls.size()] == '.' &&
         k.ends_with(name);
}

void SourceDefaults::reserve(std::size_t n, std::size_t fields, std::size_t bytes) {
  entries_.reserve(n);
  names_.reserve(fields);
  text_.reserve(bytes);
}

void SourceDefaults::clear() {
  text_.clear();
  entries_.clear();
  names_.clear();
}

// Merges into a separate record, so `key` and the old entries stay readable until the final move.
// With keys "a" and "c", assigning "b" places it when "c" is reached; assigning "c" writes the new
// names and skips the old entry.
void SourceDefaults::assign(std::string_view key, std::initializer_list<std::string_view> names) {
  // Rebuilt in key order with the key's names replaced or its entry added.
  SourceDefaults out;
  bool placed = false;
  const auto put = [&] {
    out.open_entry({key});
    for (std::string_view n : names) out.add_field(n);
    placed = true;
  };
  for (const Entry e : *this) {
    if (!placed && key <= e.first) {
      put();
      if (key == e.first) continue;
    }
    out.open_entry({e.first});
    for (std::string_view n : e.second) out.add_field(n);
  }
  // Reached unplaced when the record is empty or `key` sorts after all its keys.
  if (!placed) put();
  *this = std::move(out);
}

bool SourceDefaults::operator==(const SourceDefaults& o) const {
  if (size() != o.size()) return false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry a = entry(i), b = o.entry(i);
    if (a.first != b.first || !(a.second == b.second)) return false;
  }
  return true;
}

MulticonductorNetwork::MulticonductorNetwork()
    : block_(std::make_shared<MulticonductorNetworkTables>()) {}

MulticonductorNetwork::MulticonductorNetwork(MulticonductorNetworkTables tables)
    : block_(std::make_shared<MulticonductorNetworkTables>(std::move(tables))) {}

// A reference from `tables()` taken before a copy still shows the old block. After copying the
// handle, call this again rather than write through an earlier reference, which would change the
// block both handles share.
MulticonductorNetworkTables& MulticonductorNetwork::tables_mut() {
  // use_count is exact here: every holder of the block is a network handle,
  // and a handle is only copied on the caller's thread.
  if (block_.use_count() != 1) block_ = std::make_shared<MulticonductorNetworkTables>(*block_);
  return *block_;
}

}  // namespace kelvane::dist::model
