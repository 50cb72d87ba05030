// The IIDM document model: what the element handler collects from one
// document (XML or JSON) before the network builder reads it, the attribute
// map of an element and its typed accessors, and the reading context.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/table/text_hasher.hpp"
#include "core/json/value.hpp"
#include "core/text/bits.hpp"
#include "core/xml/tokenizer.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/iidm/namespaces.hpp"
#include "tx/format/iidm/shared.hpp"
#include "tx/network/detailed.hpp"
#include "tx/network/network.hpp"
#include "tx/network/records.hpp"
#include "core/memory/arena.hpp"
#include "core/table/hash.hpp"

namespace kelvane::tx::format::iidm {

using network::ComponentId;
using Properties = network::Properties;

class EntryArena;

// The attributes of one element: name (prefix included) to decoded value,
// each name once. Names and values are views: into the text being read
// (which outlives the read) or into the set's own storage, which holds what
// had to be decoded or made and stays put when the set moves. A set of a
// few entries keeps them in insertion order; a larger one is ordered by the
// bytes of the name. The set marks the bit of each name it took (see
// core::xml::attribute_name_bit), so that most names it does not hold are
// told absent without a scan (readers ask for many optional names).
//
// The entries are held in a room of the set's own, in a read's
// `EntryArena` (the sets that records keep: one block for many of them
// rather than an allocation each), or where the XML tokenizer keeps them
// (`view_distinct`); a set held elsewhere moves to a room of its own at
// its first change.
class XiidmAttributes {
 public:
  using Entry = std::pair<std::string_view, std::string_view>;

  XiidmAttributes() = default;
  XiidmAttributes(XiidmAttributes&&) noexcept = default;
  XiidmAttributes& operator=(XiidmAttributes&&) noexcept = default;
  // A copy holds its own texts.
  XiidmAttributes(const XiidmAttributes& other);
  XiidmAttributes& operator=(const XiidmAttributes& other);

  // Sets of at most this many entries keep their insertion order and are
  // scanned; larger ones are kept sorted by name.
  static constexpr std::size_t kScanned = 32;

  // The value of the entry named `name`, or null. Inline: readers ask for
  // many names of small sets, where the call would cost more than the scan
  // (and the bit of a constant name is a constant).
  [[gnu::always_inline]] const std::string_view* find(std::string_view name) const {
    if (!(names_ & core::xml::attribute_name_bit(name))) return nullptr;
    if (items_.size() > kScanned) return find_sorted(name);
    const std::size_t n = name.size();
    for (const Entry& e : items_)
      if (e.first.size() == n && core::text::same_bytes(e.first.data(), name.data(), n))
        return &e.second;
    return nullptr;
  }
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // Whether the set holds texts of its own (values given by `set` and the
  // like), which live only as long as the set.
  bool holds_own_texts() const { return owned_ != nullptr; }
  // Inserts (both texts copied into the set); false (and no change) when the
  // name is already there.
  bool insert(std::string_view name, std::string_view value);
  // Inserts or replaces (both texts copied into the set).
  void set(std::string_view name, std::string_view value);
  // Removes the entry; its value stays readable while the set lives.
  std::optional<std::string_view> take(std::string_view name);
  // Renames the entry `from` to `to`, its value kept as it is, where `to` is
  // not there yet (else `from` is dropped). `to` is viewed: it must outlive
  // the set. The renamed entry stands where `set` would put it.
  void rename(std::string_view from, std::string_view to);
  std::span<const Entry> entries() const { return {items_.begin(), items_.size()}; }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.size() == 0; }
  void reserve(std::size_t n) { items_.reserve(n); }
  // Empties the set, keeping the room of its entry list for the next
  // element's attributes.
  void clear() {
    items_.clear();
    // Most sets hold no texts: the test stays here, the release apart.
    if (owned_) [[unlikely]]
      owned_.reset();
    names_ = 0;
    shared_slot_ = false;
  }
  // Appends without checks (the caller ends with `finish_distinct` or
  // `finish_keep_last`). The texts are viewed: they must outlive the set.
  void push_unsorted(std::string_view name, std::string_view value) {
    items_.push_back(Entry(name, value));
    const std::uint64_t bit = core::xml::attribute_name_bit(name);
    shared_slot_ |= (names_ & bit) != 0;
    names_ |= bit;
  }
  // Appends the entries [first, last) as push_unsorted does, in one copy;
  // `name_bits` holds the bits of their names.
  void append_unsorted(const Entry* first, const Entry* last, std::uint64_t name_bits) {
    items_.append(first, last);
    names_ |= name_bits;
    shared_slot_ = true;  // the bits do not tell whether the names differ
  }
  void append_unsorted(const Entry* first, const Entry* last) {
    std::uint64_t bits = names_;
    for (const Entry* e = first; e != last; ++e) {
      const std::uint64_t bit = core::xml::attribute_name_bit(e->first);
      shared_slot_ |= (bits & bit) != 0;
      bits |= bit;
    }
    items_.append(first, last);
    names_ = bits;
  }
  // Ends entries pushed unchecked whose names the caller knows to differ
  // (the XML tokenizer refuses a repeated attribute name). Inline: most
  // sets are scanned, and need nothing.
  void finish_distinct() {
    if (items_.size() > kScanned) sort_by_name();
  }
  // Ends the entries pushed unchecked, a repeated name keeping its last value.
  void finish_keep_last();
  // Moves the set into `to`, its entries copied into `arena` (which must
  // outlive `to`) and its own texts handed over; this set is left empty
  // with its room kept, for the next element's attributes.
  void move_into(EntryArena& arena, XiidmAttributes& to);
  // Empties the set and views the entries [first, first + n), whose names
  // differ and have the bits `name_bits`, where they are (the XML
  // tokenizer's, kept until its next tag): no copy. The entries must stay
  // while the set reads them; a change to the set first copies them into
  // a room of its own, and `move_into` copies them out.
  void view_distinct(const Entry* first, std::size_t n, std::uint64_t name_bits) {
    clear();
    items_.view(first, n);
    names_ = name_bits;
  }

 private:
  // The entry list: a room of its own (`room_` entries), or entries held
  // elsewhere (`room_` 0), which it never writes: a change first copies
  // them into a room of its own. Entries are trivially copyable.
  class EntryList {
   public:
    EntryList() = default;
    EntryList(EntryList&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)),
          size_(std::exchange(o.size_, 0)),
          room_(std::exchange(o.room_, 0)) {}
    EntryList& operator=(EntryList&& o) noexcept {
      if (this != &o) {
        release();
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
        room_ = std::exchange(o.room_, 0);
      }
      return *this;
    }
    EntryList(const EntryList&) = delete;
    EntryList& operator=(const EntryList&) = delete;
    ~EntryList() { release(); }

    const Entry* begin() const { return data_; }
    const Entry* end() const { return data_ + size_; }
    // The entries to change, in a room of the list's own.
    Entry* begin_mut() {
      if (room_ == 0 && size_ != 0) regrow(size_);
      return data_;
    }
    Entry* end_mut() { return begin_mut() + size_; }
    std::size_t size() const { return size_; }
    const Entry& operator[](std::size_t i) const { return data_[i]; }
    void clear() { size_ = 0; }
    void shrink_to(std::size_t n) { size_ = static_cast<std::uint32_t>(n); }
    void reserve(std::size_t n) {
      if (n > room_) regrow(n);
    }
    // A list without a room of its own (`room_` 0) takes one at its first
    // change.
    void push_back(const Entry& e) {
      if (size_ >= room_) regrow(size_ + 1);
      data_[size_++] = e;
    }
    void append(const Entry* first, const Entry* last) {
      const std::size_t n = static_cast<std::size_t>(last - first);
      if (size_ + n > room_) regrow(size_ + n);
      if (n != 0) std::memcpy(static_cast<void*>(data_ + size_), first, n * sizeof(Entry));
      size_ += static_cast<std::uint32_t>(n);
    }
    // `at` is an entry's place, or the end.
    void insert(const Entry* at, const Entry& e) {
      const std::size_t i = static_cast<std::size_t>(at - data_);
      if (size_ >= room_) regrow(size_ + 1);
      std::memmove(static_cast<void*>(data_ + i + 1), data_ + i, (size_ - i) * sizeof(Entry));
      data_[i] = e;
      ++size_;
    }
    void erase(const Entry* at) {
      const std::size_t i = static_cast<std::size_t>(at - data_);
      Entry* data = begin_mut();
      std::memmove(static_cast<void*>(data + i), data + i + 1, (size_ - i - 1) * sizeof(Entry));
      --size_;
    }
    // Views `n` entries held elsewhere (that outlive the list).
    void view(const Entry* data, std::size_t n) {
      release();
      data_ = const_cast<Entry*>(data);
      size_ = static_cast<std::uint32_t>(n);
      room_ = 0;
    }

   private:
    void regrow(std::size_t at_least);
    void release() {
      if (room_ != 0) std::allocator<Entry>().deallocate(data_, room_);
      data_ = nullptr;
      size_ = room_ = 0;
    }
    Entry* data_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t room_ = 0;
  };
  const std::string_view* find_sorted(std::string_view name) const;
  void sort_by_name();
  std::string_view keep(std::string text);
  EntryList items_;
  // Texts the set holds itself; a deque, so that they stay put.
  std::unique_ptr<std::deque<std::string>> owned_;
  // The bits of the names taken (those of names since removed may stay).
  std::uint64_t names_ = 0;
  // Whether two names may be the same: set where an entry pushed unchecked
  // took a bit already marked, and by appends that do not tell.
  bool shared_slot_ = false;
};

// Attribute entries kept by the records of a read (see XiidmAttributes):
// they live as long as the read's arena.
class EntryArena {
 public:
  using Entry = XiidmAttributes::Entry;
  static_assert(std::is_trivially_destructible_v<Entry>);

  // Room for `n` entries, filled by the caller.
  Entry* take(std::size_t n) {
    if (n == 0) return nullptr;
    return static_cast<Entry*>(arena_.allocate(n * sizeof(Entry), alignof(Entry)));
  }

 private:
  // Blocks of one size, reused by the network's tables once the read ends.
  static constexpr std::size_t kBlock = 4096 * sizeof(Entry);
  core::memory::Arena arena_{kBlock, kBlock};
};

// Texts a read makes or decodes (attribute values held nowhere in the
// input): they live as long as the read's arena.
class TextArena {
 public:
  std::string_view keep(std::string_view text) { return chars_.copy(text); }

 private:
  core::memory::Arena chars_{32768, 32768};
};

// Accessors; absent, empty and malformed values as the reader's rules say.
TxResult<std::optional<double>> attr_f64(const XiidmAttributes& a, std::string_view name);
TxResult<double> required_f64(const XiidmAttributes& a, std::string_view name);
TxResult<std::optional<std::int32_t>> attr_i32(const XiidmAttributes& a, std::string_view name);
TxResult<std::int32_t> required_i32(const XiidmAttributes& a, std::string_view name);
TxResult<std::optional<std::uint32_t>> attr_u32(const XiidmAttributes& a, std::string_view name);
TxResult<std::uint32_t> required_u32(const XiidmAttributes& a, std::string_view name);
TxResult<std::optional<bool>> attr_bool(const XiidmAttributes& a, std::string_view name);
TxResult<bool> required_bool(const XiidmAttributes& a, std::string_view name);
TxResult<std::string_view> required_str(const XiidmAttributes& a, std::string_view name);
// A text that must be present but may be empty (a network's `sourceFormat`:
// pypowsybl writes "" for a network made in memory and reads it back).
TxResult<std::string_view> present_str(const XiidmAttributes& a, std::string_view name);
// The same rules for a value already found (null: absent) under `name`.
TxResult<std::optional<double>> text_f64(std::string_view name, const std::string_view* value);
// The same into `out`, with no result made where the text is absent (as
// most solved values are): nothing, else the failure.
inline std::optional<TxError> text_f64_into(std::string_view name, const std::string_view* value,
                                            std::optional<double>& out) {
  if (!value) {
    out.reset();
    return std::nullopt;
  }
  auto v = text_f64(name, value);
  if (!v) return std::move(v).error();
  out = v.value();
  return std::nullopt;
}
TxResult<std::optional<std::int32_t>> text_i32(std::string_view name,
                                               const std::string_view* value);
// Optional text taken as written (an empty value is present).
std::optional<std::string> attr_str(const XiidmAttributes& a, std::string_view name);

// base name + side ("bus", 2: "bus2"), held in `buffer` when not a common one.
std::string_view side_name(std::string_view base, unsigned side, std::string& buffer);
// The raw text of base name + side (side 1 falls back to the bare name).
const std::string_view* terminal_attr(const XiidmAttributes& a, std::string_view base,
                                     unsigned side);
// The node of terminal `side` ("node1" then "node" for side 1).
TxResult<std::optional<std::int32_t>> terminal_node(const XiidmAttributes& a, unsigned side);

enum class EquipmentKind : std::uint8_t {
  load,
  generator,
  battery,
  shunt,
  static_var_compensator,
  boundary_line,
  line,
  two_winding_transformer,
  three_winding_transformer,
  vsc_converter_station,
  lcc_converter_station,  // the last kind: tables indexed by kind end here
};

std::string_view component_type(EquipmentKind kind);
// Inline: the builder asks it of every equipment on several passes.
inline unsigned terminal_count(EquipmentKind kind) {
  static constexpr unsigned kCounts[] = {1, 1, 1, 1, 1, 1, 2, 2, 3, 1, 1};
  return kCounts[static_cast<std::size_t>(kind)];
}
bool needs_voltage_level(EquipmentKind kind);

struct IidmTerminalRef {
  std::string id;
  std::uint8_t terminal = 1;
};

struct IidmAlias {
  std::string text;
  std::optional<std::string> type;
};

// The record `held` points at, or one empty record for all that hold none.
template <class T>
const T& held_or_none(const std::unique_ptr<T>& held) {
  static const T kNone;
  return held ? *held : kNone;
}
// The record `held` points at, made first when there is none.
template <class T>
T& held_or_made(std::unique_ptr<T>& held) {
  if (!held) held = std::make_unique<T>();
  return *held;
}

// The aliases and properties of an identity.
struct IidmIdentityNotes {
  std::vector<IidmAlias> aliases;
  Properties properties;
};

// The name of an identity, or none: viewed where the element's attribute
// values are (the input, the read's own texts or the JSON tree, all of
// which outlive the document; a name an attribute set holds itself is
// first kept in the read's texts), and made a text of its own when the
// network takes it.
class IdentityName {
 public:
  IdentityName() = default;
  IdentityName(std::nullopt_t) {}
  explicit IdentityName(std::string_view text)
      : data_(text.data()), size_(text.size()), present_(true) {}
  bool has_value() const { return present_; }
  std::string_view operator*() const { return {data_, size_}; }
  // The name as the network's records hold it.
  operator std::optional<std::string>() const {
    if (!present_) return std::nullopt;
    return std::optional<std::string>(std::in_place, data_, size_);
  }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool present_ = false;
};

struct IidmIdentity {
  static constexpr std::size_t kNoEquipment = static_cast<std::size_t>(-1);
  // Made in place (the component moved once), with no aliases or properties
  // yet.
  IidmIdentity(ComponentId&& c, IdentityName n, std::optional<bool> f, std::size_t e)
      : component(std::move(c)), name(n), equipment(e), fictitious(f) {}
  // The same for a model type and a local id `ComponentId::valid_part`
  // has passed, the component made in place.
  IidmIdentity(ComponentId::ModelType t, std::string_view id, IdentityName n,
               std::optional<bool> f, std::size_t e)
      : component(ComponentId::of_valid_part(t, id)), name(n), equipment(e), fictitious(f) {}
  // The same for a local id the reader has hashed (`id_hash` is its
  // `id_text_hash`).
  IidmIdentity(ComponentId::ModelType t, std::string_view id, std::size_t id_hash,
               IdentityName n, std::optional<bool> f, std::size_t e)
      : component(ComponentId::of_valid_part(t, id, id_hash)),
        name(n),
        equipment(e),
        fictitious(f) {}
  ComponentId component;
  IdentityName name;
  // The index in `IidmDocument::equipment` when the element is equipment.
  std::size_t equipment = kNoEquipment;
  // The aliases and properties, held apart (most elements have none): null
  // while there are none.
  std::unique_ptr<IidmIdentityNotes> notes;
  std::optional<bool> fictitious;
  // The index in `IidmDocument::busbar_sections` when the element is a
  // busbar section (in the room the fields above leave).
  std::uint32_t busbar_section = kNoBusbarSection;
  static constexpr std::uint32_t kNoBusbarSection = UINT32_MAX;

  IidmIdentityNotes& notes_mut() { return held_or_made(notes); }
};

// The hash of an identifier text for the reader's own tables: a short text
// (most identifiers) is read as one or two words and mixed, without a call.
// No table hashed with it is walked in order, so its values never show.
[[gnu::always_inline]] inline std::size_t id_text_hash(std::string_view text) noexcept {
  return core::table::mix(core::table::fold_text(text));
}

// `id_text_hash` for the standard hashed containers, looked up by viewed
// text as well.
struct IdTextHasher {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return id_text_hash(s); }
};

// An identifier viewed in place with its hash, computed once per lookup.
struct IdText {
  std::string_view text;
  std::size_t hash = 0;
  explicit IdText(std::string_view t) : text(t), hash(id_text_hash(t)) {}
  IdText(std::string_view t, std::size_t h) : text(t), hash(h) {}
  bool operator==(const IdText& o) const { return text == o.text; }
};

struct IidmIdentity;

// Where an element was read, for the place of a failure: its name, its id
// attribute and byte offset (views into the text being read).
struct ElementPlace {
  std::string_view name;
  std::optional<std::string_view> id;
  std::size_t offset = 0;
};

// Identifier text to identity, open addressing over one flat array: a
// lookup probes slots of one word each, the identity's address with the
// top bits of its key's hash above it, and compares the text only where
// those bits match. The address takes the low 48 bits, as user addresses
// do on the platforms the library runs on; should one come that does not
// fit, the table drops the hash bits and compares the text of every
// identity it probes. The identities own the texts (their local ids) and
// must stay put while the table refers to them.
//
// Identities may also be added later: they wait, in the order they came,
// until the next lookup, which settles them all at once (part of the table
// by part, for many). IIDM identifiers are unique in a document: the first
// of them to repeat one is kept, for the read to refuse it.
//
// Its own shape, not the core flat table, for two reasons: a slot is one
// word (the core table's slot for an identity key is two, the key and its
// tag: 16 bytes against 8 at the same half load, on the one table of a
// read that holds every identifier), and identities wait to be settled in
// batches, which the core table has no place for.
class IdentifierTable {
 public:
  IdentifierTable() = default;
  // A table moved from is left empty.
  IdentifierTable(IdentifierTable&& o) noexcept { *this = std::move(o); }
  IdentifierTable& operator=(IdentifierTable&& o) noexcept {
    if (this == &o) return *this;
    slots_ = std::move(o.slots_);
    capacity_ = std::exchange(o.capacity_, 0);
    cleared_ = std::exchange(o.cleared_, 0);
    address_bits_ = std::exchange(o.address_bits_, kAddressBits);
    size_ = std::exchange(o.size_, 0);
    waiting_ = std::move(o.waiting_);
    o.waiting_.clear();
    repeat_ = std::exchange(o.repeat_, nullptr);
    return *this;
  }

  // Room for `n` identifiers without growing (and for as many to wait,
  // where `later`).
  void reserve(std::size_t n, bool later);
  IidmIdentity* find(const IdText& key) const {
    if (!waiting_.empty()) settle();
    return capacity_ == 0 ? nullptr : identity_of(slots_[probe(key)]);
  }
  // Adds `identity` (its key hashed to `hash`) to those waiting.
  void add_later(std::size_t hash, IidmIdentity* identity) {
    waiting_.push_back(Waiting{hash, identity});
  }
  // Settles all those waiting; the first identity added later that repeats
  // an identifier, or null.
  const IidmIdentity* first_repeat() const {
    if (!waiting_.empty()) settle();
    return repeat_;
  }
  bool contains(const IdText& key) const { return find(key) != nullptr; }
  // The slot of `key`: its identity's, or the free one where it goes. Room
  // for one more is made first, so a free slot stays good for `insert_at`
  // while nothing else is added.
  std::size_t slot_for(const IdText& key);
  IidmIdentity* at(std::size_t slot) const { return identity_of(slots_[slot]); }
  // Adds an identity into the free slot `slot_for` gave for its key.
  void insert_at(std::size_t slot, std::size_t hash, IidmIdentity* identity) {
    slots_[slot] = slot_word(hash, identity);
    ++size_;
  }
  std::size_t size() const { return size_; }

 private:
  // A slot: 0 where free.
  using Slot = std::uintptr_t;
  struct Waiting {
    std::size_t hash = 0;
    IidmIdentity* identity = nullptr;
  };
  static constexpr std::uintptr_t kAddressBits =
      sizeof(std::uintptr_t) == 8 ? (std::uintptr_t{1} << (sizeof(std::uintptr_t) * 6)) - 1
                                  : ~std::uintptr_t{0};
  IidmIdentity* identity_of(Slot s) const {
    return reinterpret_cast<IidmIdentity*>(s & address_bits_);
  }
  // The slot of `identity` under `hash`; first drops the hash bits of
  // every slot where its address does not fit below them.
  Slot slot_word(std::size_t hash, IidmIdentity* identity) const {
    const auto address = reinterpret_cast<std::uintptr_t>(identity);
    if (address & ~address_bits_) [[unlikely]]
      drop_hash_bits();
    return address | (hash & ~address_bits_);
  }
  void drop_hash_bits() const;
  void grow(std::size_t capacity) const;
  // The slot holding `key`, or the free one where the probe ends (the
  // table is not empty).
  std::size_t probe(const IdText& key) const;
  // Adds the identity waiting in `w`: false, and nothing added, where it
  // repeats an identifier.
  bool settle_one(const Waiting& w) const;
  // Settles all those waiting: one that repeats an identifier is left out
  // (and the first of them to have come kept as the first repeat, if none
  // was).
  void settle() const;
  // Mutable: lookups settle those waiting.
  mutable std::unique_ptr<Slot[]> slots_;
  mutable std::size_t capacity_ = 0;
  // The slots from this one on are not set yet (while a table made by
  // `settle` is filled): they are cleared a part at a time as the probes
  // come to them.
  mutable std::size_t cleared_ = 0;
  static constexpr std::size_t kPart = 4096;
  // The bits of a slot that hold the address (the rest: the hash's).
  mutable std::uintptr_t address_bits_ = kAddressBits;
  mutable std::size_t size_ = 0;
  mutable std::vector<Waiting> waiting_;
  mutable const IidmIdentity* repeat_ = nullptr;
};

// The model types of the few type texts a read asks for, each found once
// by its text and then told by the text kept beside it (the texts of one
// read come in short runs that repeat: bus, switch, load, bus, ...).
class ModelTypeCache {
 public:
  // Null where the model defines no such type.
  ComponentId::ModelType of(std::string_view text) {
    for (const Slot& s : slots_)
      if (s.size == text.size() && core::text::same_bytes(text.data(), s.text, text.size()))
        return s.type;
    const ComponentId::ModelType type = ComponentId::model_type(text);
    if (text.size() <= sizeof(Slot::text)) {
      Slot& s = slots_[next_];
      next_ = (next_ + 1) % kSlots;
      std::memcpy(s.text, text.data(), text.size());
      s.size = text.size();
      s.type = type;
    }
    return type;
  }

 private:
  static constexpr std::size_t kSlots = 8;
  struct Slot {
    char text[32] = {};
    std::size_t size = SIZE_MAX;
    ComponentId::ModelType type = nullptr;
  };
  std::array<Slot, kSlots> slots_{};
  std::size_t next_ = 0;
};

struct IidmSubnetwork {
  std::vector<ComponentId> members;
  ComponentId identity;
  ComponentId parent;
  std::string case_date;
  std::int32_t forecast_distance = 0;
  std::string source_format;
  std::string minimum_validation_level;
};

struct IidmSubstation {
  // The registered identity (the document's identities stay put) and its
  // local id.
  const IidmIdentity* identity = nullptr;
  const std::string& id() const { return identity->component.local_id(); }
  std::vector<std::string> geographical_tags;
  std::optional<std::string> country;
  std::optional<std::string> tso;
};

struct IidmVoltageLevel {
  std::optional<double> low_voltage_limit;
  std::optional<double> high_voltage_limit;
  // The local id of the enclosing substation's registered identity.
  std::optional<std::string_view> substation;
  const IidmIdentity* identity = nullptr;
  const std::string& id() const { return identity->component.local_id(); }
  double nominal_v = 0.0;
  network::TopologyKind topology = network::TopologyKind::bus_breaker;
};

struct IidmArea {
  std::string id;
  std::optional<std::string> name;
  std::string area_type;
  std::optional<double> interchange_target;
  std::vector<std::string> voltage_level_refs;
  std::uint64_t boundary_count = 0;
};

// Records read inside a voltage level view its id (the text of the level's
// registered identity) and also keep the place of that level in
// `IidmDocument::voltage_levels` (UINT32_MAX: none), as a hint that is
// checked against the level's id before use.
struct IidmBus {
  std::optional<double> v;
  std::optional<double> angle;
  std::string_view voltage_level;
  std::vector<std::int32_t> nodes;
  std::optional<std::string> id;
  // The registered identity of a configured bus (null for a calculated one).
  const IidmIdentity* identity = nullptr;
  std::uint32_t level_place = UINT32_MAX;
};

// A switch end: a configured bus id or a node number.
using SwitchEnd = std::variant<std::string, std::int32_t>;

struct IidmSwitch {
  // The local id of the registered identity.
  const std::string& id() const { return identity->component.local_id(); }
  std::string_view voltage_level;
  network::TopologySwitchKind kind = network::TopologySwitchKind::breaker;
  SwitchEnd end1;
  SwitchEnd end2;
  bool open = false;
  bool retained = false;
  const IidmIdentity* identity = nullptr;
  std::uint32_t level_place = UINT32_MAX;
};

struct IidmBusbarSection {
  std::optional<std::pair<double, double>> state;
  std::string_view voltage_level;
  std::int32_t node = 0;
  const IidmIdentity* identity = nullptr;
  const std::string& id() const { return identity->component.local_id(); }
  std::uint32_t level_place = UINT32_MAX;
};

struct IidmInternalConnection {
  std::string_view voltage_level;
  std::int32_t node1 = 0;
  std::int32_t node2 = 0;
  std::uint32_t level_place = UINT32_MAX;
};

struct IidmShuntLinearModel {
  double g_per_section = 0.0;
  double b_per_section = 0.0;
  std::uint32_t maximum_section_count = 0;
};

struct IidmShuntSection {
  double g = 0.0;
  double b = 0.0;
};

struct IidmTapChangerStep {
  double rho = 1.0, alpha = 0.0, r = 0.0, x = 0.0, g = 0.0, b = 0.0;
};

enum class RegulationMode : std::uint8_t {
  voltage,
  reactive_power,
  active_power_control,
  current_limiter
};

struct IidmTapChanger {
  std::optional<double> regulation_value;
  std::optional<double> target_deadband;
  std::vector<IidmTapChangerStep> steps;
  std::optional<IidmTerminalRef> regulating_terminal;
  std::optional<std::int32_t> tap_position;
  std::optional<std::int32_t> solved_tap_position;
  std::int32_t low_tap_position = 0;
  bool load_tap_changing_capabilities = false;
  bool regulating = false;
  std::optional<RegulationMode> regulation_mode;
};

struct IidmTemporaryLimit {
  std::string name;
  std::optional<std::int32_t> acceptable_duration;
  std::optional<double> value;
  std::optional<bool> fictitious;
};

struct IidmLoadingLimits {
  std::optional<double> permanent_limit;
  std::vector<IidmTemporaryLimit> temporary_limits;
  std::optional<std::string> permanent_limit_name;
};

enum class LimitsKind : std::uint8_t { active_power, apparent_power, current };

struct IidmLimitsGroup {
  std::optional<IidmLoadingLimits> active_power_limits;
  std::optional<IidmLoadingLimits> apparent_power_limits;
  std::optional<IidmLoadingLimits> current_limits;
  std::string id;
  Properties properties;
  bool implicit = false;
  std::uint8_t side = 1;
  // Whether its element selects the group, once the builder has worked it
  // out for a branch's limits: 0 not yet, 1 not selected, 2 selected.
  std::uint8_t selection = 0;

  std::optional<IidmLoadingLimits>& slot(LimitsKind k) {
    return k == LimitsKind::active_power     ? active_power_limits
           : k == LimitsKind::apparent_power ? apparent_power_limits
                                             : current_limits;
  }
};

struct IidmCurvePoint {
  double p = 0.0, min_q = 0.0, max_q = 0.0;
  Properties properties;
};
struct IidmMinMax {
  double min_q = 0.0, max_q = 0.0;
  Properties properties;
};
struct IidmCurve {
  std::vector<IidmCurvePoint> points;
  Properties properties;
};
// none, min-max or curve.
using IidmReactiveLimits = std::variant<std::monostate, IidmMinMax, IidmCurve>;

struct IidmActivePowerControl {
  std::optional<double> droop;
  std::optional<double> participation_factor;
  std::optional<double> min_target_p;
  std::optional<double> max_target_p;
  bool participate = false;
};

using IidmLoadModel = std::variant<std::monostate, IidmZipModel, IidmExponentialModel>;

// The tap changers of a transformer: the two-winding slots, and the slots
// of the three legs of a three-winding transformer.
struct IidmTapChangers {
  std::optional<IidmTapChanger> ratio_tap_changer;
  std::optional<IidmTapChanger> phase_tap_changer;
  std::array<std::optional<IidmTapChanger>, 3> leg_ratio_tap_changers;
  std::array<std::optional<IidmTapChanger>, 3> leg_phase_tap_changers;
};

// The models and controls of an equipment record that only some elements
// have (shunt sections, load models, reactive limits, regulation).
struct IidmEquipmentModels {
  std::optional<IidmShuntLinearModel> shunt_linear_model;
  std::vector<IidmShuntSection> shunt_sections;
  IidmLoadModel load_model;
  std::optional<IidmTerminalRef> regulating_terminal;
  IidmReactiveLimits reactive_limits;
  std::optional<IidmActivePowerControl> active_power_control;
};

// The attributes whose absence the detailed records note, by equipment
// kind (a shunt's conductance apart: see `IidmEquipment::g_absent`).
struct NotedAttribute {
  std::string_view name;
  network::OmittedFieldName field;
};
std::span<const NotedAttribute> noted_attributes(EquipmentKind kind);

struct IidmEquipment {
  EquipmentKind kind = EquipmentKind::load;
  bool g_absent = false;
  // Bit i set: attribute i of `noted_attributes(kind)` is absent (told
  // while the attributes are read, as they do not change after).
  std::uint8_t absent_noted = 0;
  // The place in `IidmDocument::voltage_levels` of the enclosing voltage
  // level, or of the level read last for equipment of a substation
  // (UINT32_MAX: none): a hint for the level of a side, checked against
  // the level's id before use.
  std::uint32_t level_place = UINT32_MAX;
  // The registered identity (the document's identities stay put).
  const IidmIdentity* identity = nullptr;
  // Its local id.
  const std::string& id() const { return identity->component.local_id(); }
  std::optional<std::string_view> voltage_level;
  XiidmAttributes attributes;
  // The tap changers and the other models, each held apart: most equipment
  // has none, and a large document holds many records.
  std::unique_ptr<IidmTapChangers> tap_changers;
  std::unique_ptr<IidmEquipmentModels> held_models;
  std::vector<IidmLimitsGroup> limits_groups;

  // The tap changers, all absent when the equipment has none; `taps_mut`
  // makes the record first.
  const IidmTapChangers& taps() const { return held_or_none(tap_changers); }
  IidmTapChangers& taps_mut() { return held_or_made(tap_changers); }
  // The same for the other models.
  const IidmEquipmentModels& models() const { return held_or_none(held_models); }
  IidmEquipmentModels& models_mut() { return held_or_made(held_models); }
};

struct IidmTieLine {
  std::string id;
  std::string half_line1;
  std::string half_line2;
};

struct IidmHvdcLine {
  std::string id;
  ComponentId identity;
  XiidmAttributes attributes;
};

struct IidmDcNode {
  ComponentId identity;
  double nominal_v = 0.0;
  std::optional<double> v;
};

struct IidmDcSide {
  ComponentId dc_node;
  bool connected = false;
  std::optional<double> dc_p;
  std::optional<double> dc_i;
};

struct IidmDcGround {
  ComponentId identity;
  double r = 0.0;
  IidmDcSide side;
};

struct IidmDcLine {
  ComponentId identity;
  double r = 0.0;
  IidmDcSide side1;
  IidmDcSide side2;
};

struct IidmDcSwitch {
  ComponentId identity;
  double r = 0.0;
  network::DcSwitchKind kind = network::DcSwitchKind::breaker;
  ComponentId dc_node1;
  ComponentId dc_node2;
  bool open = false;
};

struct IidmDroopSegment {
  double min_v = 0.0, max_v = 0.0, k = 0.0;
};

struct IidmAcDcConverter {
  std::string id;
  std::string voltage_level;
  XiidmAttributes attributes;
  std::optional<IidmTerminalRef> pcc_terminal;
  std::optional<std::vector<IidmDroopSegment>> droop_curve;
  IidmReactiveLimits reactive_limits;
};

struct IidmSlackTerminal {
  std::string extension_id;
  IidmTerminalRef terminal;
};

enum class ConverterKind : std::uint8_t { none, voltage_source, line_commutated };
enum class TapKind : std::uint8_t { none, ratio, phase };

// The element names the reader acts on, told apart once per element; every
// other name is `other`.
enum class ElementKind : std::uint8_t {
  other,
  network,
  substation,
  voltage_level,
  busbar_section,
  internal_connection,
  bus,
  switch_element,
  area,
  voltage_level_ref,
  area_boundary,
  zip_model,
  exponential_model,
  shunt_linear_model,
  section,
  min_max_reactive_limits,
  reactive_capability_curve,
  point,
  tie_line,
  hvdc_line,
  dc_node,
  dc_line,
  dc_ground,
  dc_switch,
  voltage_source_converter,
  line_commutated_converter,
  droop_curve,
  segment,
  pcc_terminal,
  extension,
  active_power_control,
  step,
  alias,
  property,
  slack_terminal,
  terminal_ref,
  temporary_limit,
  regulating_terminal,
  voltage_regulation,
  bus_breaker_topology,
  node_breaker_topology,
  shunt_non_linear_model,
  permanent_limit,
  selected_operational_limits_group,
  operational_limits_group,
  ratio_tap_changer,
  phase_tap_changer,
  active_power_limits,
  apparent_power_limits,
  current_limits,
  load,
  generator,
  battery,
  shunt,
  shunt_compensator,
  static_var_compensator,
  dangling_line,
  boundary_line,
  line,
  two_windings_transformer,
  three_windings_transformer,
  vsc_converter_station,
  lcc_converter_station,
};

// An element name told apart: its kind and, for the names that end in a
// side or leg digit 1 to 3, that digit (0 for the bare name).
struct ElementClass {
  ElementKind kind = ElementKind::other;
  std::uint8_t digit = 0;
  bool operator==(const ElementClass&) const = default;
};

// The class of a local element name, found by its length and bytes.
ElementClass classify_element(std::string_view name);

// The words first and the bytes after them, so that a frame is 64 bytes
// (one is made for every element).
struct IidmElementFrame {
  std::size_t equipment_index = 0;
  std::array<std::size_t, 2> half_line_equipment{};
  std::size_t converter_index = 0;
  // The element name, viewed in the input (or the JIIDM tree) being read.
  std::string_view name;
  // The identity of an identified element (the document's identities stay put).
  IidmIdentity* identity = nullptr;
  ElementClass element;
  bool equipment_frame = false;
  bool tie_line_frame = false;
  ConverterKind converter_kind = ConverterKind::none;
};

struct IidmPendingAlias {
  std::string text;
  std::optional<std::string> type;
  IidmIdentity* owner = nullptr;
};

struct OpenTapChanger {
  TapKind kind = TapKind::none;
  std::uint8_t leg = 0;  // 0 to 2
};

struct OpenLoadingLimits {
  std::size_t equipment = 0;
  std::size_t group = 0;
  LimitsKind kind = LimitsKind::current;
};

struct IidmDocument {
  // Header.
  std::optional<std::string> network_id;
  std::string case_date;
  std::string source_format;
  std::string minimum_validation_level;
  std::int32_t forecast_distance = 0;
  IidmNamespaceFamily namespace_family = IidmNamespaceFamily::base;
  std::uint8_t minor_version = 0;
  bool root_seen = false;
  // Whether the document came as JSON.
  bool json = false;
  // Whether identities are added to `identifiers` later (the XML reader).
  bool identities_later = false;
  // The place of the element being read (the XML reader), for the
  // location of its failure.
  ElementPlace element_place;

  // Records.
  std::vector<IidmSubnetwork> subnetworks;
  std::vector<IidmSubstation> substations;
  std::vector<IidmVoltageLevel> voltage_levels;
  std::vector<IidmArea> areas;
  std::vector<IidmBus> buses;
  std::vector<IidmSwitch> switches;
  std::vector<IidmBusbarSection> busbar_sections;
  std::vector<IidmInternalConnection> internal_connections;
  // A deque: records stay put as the list grows (they are large).
  std::deque<IidmEquipment> equipment;
  // The terminals of all the equipment and the equipment of each kind,
  // counted as it is read.
  std::size_t equipment_sides = 0;
  std::array<std::size_t, static_cast<std::size_t>(EquipmentKind::lcc_converter_station) + 1>
      equipment_of_kind{};
  std::vector<IidmTieLine> tie_lines;
  std::vector<IidmHvdcLine> hvdc_lines;
  std::vector<IidmDcNode> dc_nodes;
  std::vector<IidmDcGround> dc_grounds;
  std::vector<IidmDcLine> dc_lines;
  std::vector<IidmDcSwitch> dc_switches;
  std::vector<IidmAcDcConverter> voltage_source_converters;
  std::vector<IidmAcDcConverter> line_commutated_converters;
  std::vector<IidmSlackTerminal> slack_terminals;
  // Every identified element once, in document order (a deque, so that the
  // keys of `identifiers`, which view the identities' local ids, stay put).
  std::deque<IidmIdentity> identities;
  // Identifier text to its identity: one table for all element types, as an
  // identifier names one element whatever its type.
  IdentifierTable identifiers;
  // The types of the identities made to refer to registered ones (a lookup
  // only, so kept apart from the document's state).
  mutable ModelTypeCache known_types;
  // Attribute values made or decoded while reading (the sets view them).
  TextArena texts;
  // The entries of the attribute sets that records keep.
  EntryArena attribute_entries;
  core::table::TextHashMap<std::size_t> vsc_ids;
  core::table::TextHashMap<std::size_t> lcc_ids;

  // Reading context.
  std::vector<IidmElementFrame> element_stack;
  std::optional<std::size_t> current_subnetwork;
  // The open substation's registered id, viewed as the level's below.
  std::optional<std::string_view> current_substation;
  // The local id of the open voltage level's registered identity (records
  // read inside it view that text, which stays put).
  std::optional<std::string_view> current_voltage_level;
  std::optional<std::size_t> open_area;
  std::optional<std::string> current_extension;
  std::optional<IidmPendingAlias> pending_alias;
  OpenTapChanger open_tap_changer;
  std::optional<OpenLoadingLimits> open_loading_limits;
  std::size_t unmapped_depth = 0;
  // The last element namespace found to be the root's, and the key its
  // events came with (0: none given).
  std::optional<std::string> accepted_namespace;
  std::uint32_t accepted_namespace_key = 0;

  // Sizes the identity tables for a document of `input_bytes` (an
  // identified element takes about a hundred bytes of XML), so that reading
  // a large document does not rehash them again and again.
  void reserve_for_input(std::size_t input_bytes) {
    identifiers.reserve(expected_identities(input_bytes), identities_later);
  }
  static std::size_t expected_identities(std::size_t input_bytes) {
    return std::min<std::size_t>(input_bytes / 96, std::size_t{1} << 20);
  }

  // The identity named `id`, if any.
  IidmIdentity* identity(std::string_view id) { return identifiers.find(IdText(id)); }
  const IidmIdentity* identity(std::string_view id) const { return identifiers.find(IdText(id)); }
  // The index of the equipment named `id`, if any.
  std::optional<std::size_t> equipment_index(std::string_view id) const {
    const IidmIdentity* found = identity(id);
    if (!found || found->equipment == IidmIdentity::kNoEquipment) return std::nullopt;
    return found->equipment;
  }
  // The busbar section named `id`, if any.
  const IidmBusbarSection* busbar_section(std::string_view id) const {
    const IidmIdentity* found = identity(id);
    if (!found || found->busbar_section == IidmIdentity::kNoBusbarSection) return nullptr;
    return &busbar_sections[found->busbar_section];
  }
};

// The component of a record: its registered identity's (every record is
// registered under one when it is read).
inline const ComponentId& registered_component(const IidmIdentity* identity) {
  assert(identity);
  return identity->component;
}

// The component of `type` named `id`, made and checked (equal to the
// registered identity's where `id` names an element of that type).
TxResult<ComponentId> known_component(const IidmDocument& doc, std::string_view type,
                                      std::string_view id);
// The same without the failure's text: nothing where `known_component`
// fails. Made with one copy or move, for the paths that make one per record.
std::optional<ComponentId> known_identity(const IidmDocument& doc, std::string_view type,
                                          std::string_view id);

// Resolves a document terminal reference to a network terminal reference.
TxResult<network::TerminalReference> resolve_terminal_ref(const IidmDocument& doc,
                                                          const IidmTerminalRef& ref);

// One element event of either input form.
struct XiidmEvent {
  enum class Kind : std::uint8_t { start, text, end } kind = Kind::start;
  // The element name, viewed in the input (or the JIIDM tree) being read.
  std::string_view name;
  std::optional<std::string> ns;
  // When set, the namespace is this one instead of `ns` (kept by the caller).
  const std::optional<std::string>* ns_ref = nullptr;
  const std::optional<std::string>& namespace_uri() const { return ns_ref ? *ns_ref : ns; }
  // A key for the namespace text, when the reader gives one: nonzero, and
  // the same for two events only where their namespace texts are the same,
  // so that a namespace once found to be the root's is known by it again.
  std::uint32_t ns_key = 0;
  XiidmAttributes attributes;
  bool self_closing = false;
  std::string text;
};

// The failure of an identifier that is empty or repeats one read before.
TxError duplicate_identifier(std::string_view id);

// The event loop step and the end of input.
Status dispatch_element_event(IidmDocument& doc, XiidmEvent&& event,
                              collect::FindingCollector& findings);
TxResult<network::BalancedNetwork> build_network_entry(IidmDocument doc,
                                                       collect::FindingCollector& findings);

// The extension elements (extensions.cpp): an extension frame and the
// active power control of a generator or battery in it (of version 0 to 2).
Status decode_extension(IidmDocument& doc, const XiidmAttributes& a);
Status decode_active_power_control(IidmDocument& doc, const XiidmAttributes& a,
                                   std::uint8_t version);

// The element handler. The attributes are taken where the element keeps
// them (equipment: their entries go to the read's arena, the set left
// empty with its room); else they are left to the caller, to reuse the set.
Status handle_element(IidmDocument& doc, std::string_view name,
                      const std::optional<std::string>& ns, std::uint32_t ns_key,
                      XiidmAttributes&& attributes, bool self_closing,
                      collect::FindingCollector& findings);
Status finish_alias(IidmDocument& doc);
// Ends an element's context (for a closing tag, or a self-closing element).
Status end_element(IidmDocument& doc, const IidmElementFrame& frame);

// The network builder.
TxResult<network::BalancedNetwork> xiidm_build_network(IidmDocument doc,
                                                       collect::FindingCollector& findings);

// The two inputs.
TxResult<network::BalancedNetwork> xiidm_read_xml(std::string_view bytes,
                                                  collect::FindingCollector& findings);
TxResult<network::BalancedNetwork> read_jiidm_text(std::string_view text,
                                                   collect::FindingCollector& findings);

// The text of a JSON scalar as an attribute value.
std::string jiidm_scalar_text(const core::json::OrderedValue& value);

// Converts one JIIDM object (element `name`) and its children into events.
Status read_jiidm_events(const std::string& document_ns,
                         const std::map<std::string, std::string, std::less<>>& versions,
                         IidmDocument& doc, std::string_view name,
                         const core::json::OrderedValue::Object& members,
                         const std::optional<std::string>& override_ns, std::size_t depth,
                         collect::FindingCollector& findings);

}  // namespace kelvane::tx::format::iidm
