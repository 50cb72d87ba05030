#pragma once
// Identity of one network element: a component type and a local identity.

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error/error.hpp"
#include "core/memory/prefetch.hpp"
#include "core/table/hash.hpp"

namespace kelvane::tx::network {

namespace detail {

// A component type text with its std::hash value. The model's own types
// (and the empty text a moved-from identity keeps) are static entries whose
// `rank` orders them as their texts order; a type read from input gets an
// entry of its own, ranked `kInputRank`. The rank is only read to order two
// static entries.
struct ComponentTypeEntry {
  static constexpr std::uint32_t kInputRank = 0xffffffffU;
  std::string text;
  std::size_t hash = 0;
  std::uint32_t rank = kInputRank;
};

// The model's static entry for `text`, or null when the model defines no
// such type. The first call builds the static entries.
const ComponentTypeEntry* model_component_type(std::string_view text);
// The static entry of the empty text. Needs the static entries built: any
// identity's construction builds them.
const ComponentTypeEntry* empty_component_type() noexcept;

// A local identity's text, held once and shared by every copy of the
// identity. Texts are laid out side by side in aligned chunks, each with one
// count for all the texts in it: a copy counts on the chunk's header, which
// the copies of a network's identities share and so mostly find in cache,
// rather than on the text itself. The count is atomic: a network read on one
// thread may be copied and dropped on another. A chunk is freed with the
// last holder of any text in it, so an identity kept long after those made
// beside it are dropped keeps its whole chunk; a slot is never reused.
struct LocalText {
  std::string text;
};

struct TextChunk {
  static constexpr std::size_t kBytes = std::size_t{1} << 16;
  static constexpr std::size_t kHeader = 64;
  static constexpr std::uint32_t kSlots =
      static_cast<std::uint32_t>((kBytes - kHeader) / sizeof(LocalText));
  // One for every text made in the chunk that still has a holder (a slot
  // not yet used counts as held by the thread that fills the chunk), one
  // for every further copy, and one for the filling thread itself.
  std::atomic<std::uint64_t> refs;
  // The slots made, set when the filling thread moves on.
  std::uint32_t used = 0;
  // The interning scope the texts were made in (see InternScope), or 0.
  std::uint64_t scope = 0;

  static TextChunk* of(const LocalText* t) noexcept {
    return reinterpret_cast<TextChunk*>(reinterpret_cast<std::uintptr_t>(t) & ~(kBytes - 1));
  }
  LocalText* slot(std::uint32_t k) noexcept {
    return reinterpret_cast<LocalText*>(reinterpret_cast<char*>(this) + kHeader) + k;
  }
};

// A new text holding `l`, in the calling thread's chunk (inside an
// InternScope, the scope's text equal to `l` where there is one).
LocalText* make_local_text(std::string&& l);
// The same for a caller that has hashed `l` already: `h` is
// core::table::hash_text(l). The text is made from the view in its place.
LocalText* make_local_text(std::string_view l, std::uint64_t h);
// The same hashing `l` itself, where the scope must be searched.
LocalText* make_local_text(std::string_view l);
// Frees `c` and every text in it.
void free_text_chunk(TextChunk* c) noexcept;
// Drops `n` counts of `c`, freeing it with the last. A sole holder frees it
// without a read-modify-write: no other thread can take a copy of a text
// in a chunk that nobody else holds.
inline void release_text_chunk(TextChunk* c, std::uint64_t n) noexcept {
  if (c->refs.load(std::memory_order_acquire) == n ||
      c->refs.fetch_sub(n, std::memory_order_acq_rel) == n)
    free_text_chunk(c);
}

// The empty text a moved-from or absent identity holds; in no chunk, never
// counted.
extern LocalText empty_local_text;

// The interning scope `t` was made in, or 0.
inline std::uint64_t scope_of(const LocalText* t) noexcept {
  return t == &empty_local_text ? 0 : TextChunk::of(t)->scope;
}

// Texts made in one interning scope are one text when equal: whether `a`
// and `b` are two of them, and so differ.
inline bool interned_apart(const LocalText* a, const LocalText* b) noexcept {
  if (a == b) return false;
  const std::uint64_t s = scope_of(a);
  return s != 0 && s == scope_of(b);
}

// Whether two local texts hold the same bytes.
inline bool same_local_text(const LocalText* a, const LocalText* b) noexcept {
  if (a == b) return true;
  if (interned_apart(a, b)) return false;
  return a->text == b->text;
}

}  // namespace detail

// Both parts are 1 to 65,536 bytes with no NUL byte; a value that breaks this
// is never constructed. Equality compares both parts bytewise; ordering is by
// component type text, then local identity.
//
// The local text is held once, in a counted chunk of texts that every copy
// shares, so copying an identity copies two words and counts once on the
// chunk. Inside an InternScope equal local texts are one text, so two
// identities made there are told equal or not by comparing two words. A component type the model defines
// is held as a pointer to its static entry; any other type (read from input)
// is held in an entry the identity owns.
class ComponentId {
 public:
  static constexpr std::size_t kMaxPartBytes = 65536;

  // True when `part` may be a component type or local identity.
  static bool valid_part(std::string_view part) noexcept {
    return !part.empty() && part.size() <= kMaxPartBytes &&
           part.find('\0') == std::string_view::npos;
  }

  // Copies both parts and checks them; VALIDATE.COMPONENT.INVALID_ID when
  // either breaks the rule (the error does not say which).
  static core::Result<ComponentId> create(std::string_view component_type,
                                          std::string_view local_id);
  // The same, taking over the local identity's storage.
  static core::Result<ComponentId> from_strings(std::string_view component_type,
                                                std::string local_id);

  // The same check without an error value: nothing when a part breaks it.
  // Checked before anything is copied.
  static std::optional<ComponentId> checked(std::string_view component_type,
                                            std::string_view local_id) {
    if (!valid_part(component_type) || !valid_part(local_id)) return std::nullopt;
    return ComponentId(component_type, std::string(local_id));
  }
  static std::optional<ComponentId> checked_owned(std::string_view component_type,
                                                  std::string local_id) {
    if (!valid_part(component_type) || !valid_part(local_id)) return std::nullopt;
    return ComponentId(component_type, std::move(local_id));
  }

  // A type the model defines, found once by its text (null where the model
  // defines no such type), for readers that make many identities of a few
  // types: `checked_owned` with it skips finding the type again.
  using ModelType = const detail::ComponentTypeEntry*;
  static ModelType model_type(std::string_view component_type) {
    return detail::model_component_type(component_type);
  }
  static std::optional<ComponentId> checked_owned(ModelType component_type,
                                                  std::string local_id) {
    if (!valid_part(local_id)) return std::nullopt;
    return ComponentId(component_type, std::move(local_id));
  }
  // The same made where it is returned, for a local identity that
  // `valid_part` has passed.
  static ComponentId of_valid_part(ModelType component_type, std::string_view local_id) {
    return ComponentId(component_type, std::string(local_id));
  }
  // The same for a reader that has hashed the local identity already
  // (`text_hash` is core::table::hash_text(local_id)): an InternScope
  // looks it up without hashing it again.
  static ComponentId of_valid_part(ModelType component_type, std::string_view local_id,
                                   std::uint64_t text_hash) {
    return ComponentId(component_type, local_id, text_hash);
  }

  // The owned entry is copied first, so a failed copy leaves nothing behind.
  ComponentId(const ComponentId& o) : type_(o.copy_type()), local_(o.local_) { retain(); }
  // A moved-from identity holds the empty text and keeps a static type, or
  // takes the empty one.
  ComponentId(ComponentId&& o) noexcept : type_(o.type_), local_(o.local_) {
    o.local_ = &detail::empty_local_text;
    if ((o.type_ & kOwned) != 0)
      o.type_ = reinterpret_cast<std::uintptr_t>(detail::empty_component_type());
  }
  ComponentId& operator=(const ComponentId& o) {
    if (((type_ | o.type_) & kOwned) == 0) {
      o.retain();
      release_local();
      local_ = o.local_;
      type_ = o.type_;
    } else if (this != &o) {
      *this = ComponentId(o);
    }
    return *this;
  }
  ComponentId& operator=(ComponentId&& o) noexcept {
    if (this != &o) {
      release();
      type_ = o.type_;
      local_ = o.local_;
      o.local_ = &detail::empty_local_text;
      if ((o.type_ & kOwned) != 0)
        o.type_ = reinterpret_cast<std::uintptr_t>(detail::empty_component_type());
    }
    return *this;
  }
  ~ComponentId() { release(); }

  const std::string& component_type() const noexcept { return entry().text; }
  const std::string& local_id() const noexcept { return local_->text; }
  // std::hash of the component type text.
  std::size_t component_type_hash() const noexcept { return entry().hash; }

  // The identity's hash: the local text's, through the library's one mixer,
  // with the component type's (kept with its entry) folded in. Equal
  // identities hash equal.
  std::uint64_t hash() const noexcept {
    return core::table::mix(core::table::fold_text(local_->text) ^ entry().hash);
  }

  // "{component_type}/{local_id}", no escaping.
  std::string text() const { return component_type() + "/" + local_->text; }

  // Whether both hold one local text (copies of one identity, or equal
  // local texts made in one InternScope), and whether both hold one type
  // entry: each tells equal parts without reading them.
  bool shares_local_text(const ComponentId& o) const noexcept { return local_ == o.local_; }
  // Whether the local identities are told apart without reading them: two
  // texts made in one InternScope.
  bool interned_apart(const ComponentId& o) const noexcept {
    return detail::interned_apart(local_, o.local_);
  }
  // The InternScope the local text was made in, or 0 (made outside any,
  // or no text): identities of one nonzero scope are equal exactly when
  // they hold one text and equal types.
  std::uint64_t intern_scope() const noexcept { return detail::scope_of(local_); }
  bool shares_type_entry(const ComponentId& o) const noexcept { return type_ == o.type_; }
  // The two parts an identity's copies share, as one value to keep apart
  // from the identity: identities with equal marks are equal (as
  // `shares_local_text` and `shares_type_entry` both tell); unequal marks
  // tell nothing. A default mark is no identity's.
  class SharedMark {
   public:
    SharedMark() = default;
    bool operator==(const SharedMark&) const = default;

   private:
    friend class ComponentId;
    SharedMark(const void* local, std::uintptr_t type) : local_(local), type_(type) {}
    const void* local_ = nullptr;
    std::uintptr_t type_ = 0;
  };
  SharedMark shared_mark() const noexcept { return SharedMark(local_, type_); }
  // Fetches the local text's object (a text too long for its own room lies
  // apart from it, and is not fetched).
  void prefetch_local() const noexcept { core::memory::prefetch_read(local_); }

  // Static entries are one per text and an owned entry never holds a text
  // the model defines, so two different entries can hold the same text only
  // when both are owned.
  friend bool operator==(const ComponentId& a, const ComponentId& b) noexcept {
    if (a.type_ != b.type_ && (a.type_ & b.type_ & kOwned) == 0) return false;
    return detail::same_local_text(a.local_, b.local_) &&
           (a.type_ == b.type_ || a.entry().text == b.entry().text);
  }
  friend std::strong_ordering operator<=>(const ComponentId& a, const ComponentId& b) noexcept {
    if (a.type_ != b.type_) {
      if (((a.type_ | b.type_) & kOwned) == 0) return a.entry().rank <=> b.entry().rank;
      if (const int c = a.entry().text.compare(b.entry().text); c != 0) return c <=> 0;
    }
    if (a.local_ == b.local_) return std::strong_ordering::equal;
    return a.local_->text.compare(b.local_->text) <=> 0;
  }

 private:
  friend class OptionalComponentId;
  friend class LocalTextIndex;

  // The handle of the identity's local text, which its copies share, and
  // which identities with an equal local text made in one InternScope
  // share too; no other identity has it while any of them lives: the
  // number of the block of texts the text was made in and its slot there.
  // A thread makes its identities' texts in one block at a time,
  // kTextsPerBlock to a block, so the identities a reader makes side by
  // side share blocks. A moved-from identity holds no text of its own: its
  // slot is kTextsPerBlock. Read by LocalTextIndex alone.
  static constexpr std::uint32_t kTextsPerBlock = detail::TextChunk::kSlots;
  struct TextHandle {
    std::uint64_t block;
    std::uint32_t slot;
    bool held() const noexcept { return slot < kTextsPerBlock; }
    // One integer for a held text, never 0.
    std::uint64_t key() const noexcept { return block * kTextsPerBlock + slot; }
  };
  TextHandle text_handle() const noexcept {
    if (local_ == &detail::empty_local_text) return {0, kTextsPerBlock};
    const auto a = reinterpret_cast<std::uintptr_t>(local_);
    const std::uintptr_t chunk = a & ~std::uintptr_t{detail::TextChunk::kBytes - 1};
    return {chunk / detail::TextChunk::kBytes,
            static_cast<std::uint32_t>((a - chunk - detail::TextChunk::kHeader) /
                                       sizeof(detail::LocalText))};
  }
  static constexpr std::uintptr_t kOwned = 1;

  // The absent state of an OptionalComponentId: no type entry at all. No
  // other member may be used on it.
  struct Absent {};
  explicit ComponentId(Absent) noexcept : type_(0), local_(&detail::empty_local_text) {}
  bool absent() const noexcept { return type_ == 0; }

  // The type is found (or its entry made) before the text, so a
  // failed allocation leaves nothing behind.
  ComponentId(std::string_view t, std::string l)
      : type_(type_of(t)), local_(make_local(std::move(l), type_)) {}
  ComponentId(ModelType t, std::string l)
      : type_(reinterpret_cast<std::uintptr_t>(t)), local_(make_local(std::move(l), 0)) {}
  ComponentId(ModelType t, std::string_view l, std::uint64_t text_hash)
      : type_(reinterpret_cast<std::uintptr_t>(t)),
        local_(detail::make_local_text(l, text_hash)) {}

  // The same from a view: inside an InternScope no text is made where the
  // scope holds one equal to `l`.
  struct ViewOfText {};
  ComponentId(std::string_view t, std::string_view l, ViewOfText)
      : type_(type_of(t)), local_(make_local(l, type_)) {}

  // A new text holding `l`; on failure frees the entry `type` where the
  // identity owns it.
  template <class Text>
  static detail::LocalText* make_local(Text&& l, std::uintptr_t type) {
    try {
      return detail::make_local_text(std::forward<Text>(l));
    } catch (...) {
      if ((type & kOwned) != 0)
        delete reinterpret_cast<const detail::ComponentTypeEntry*>(type & ~kOwned);
      throw;
    }
  }

  // The static entry of `t`, or a new entry owned by the identity.
  static std::uintptr_t type_of(std::string_view t) {
    if (const detail::ComponentTypeEntry* e = detail::model_component_type(t))
      return reinterpret_cast<std::uintptr_t>(e);
    return owned_entry(t);
  }
  // Also builds the static entries first, so that a moved-from identity can
  // take the empty one without allocating.
  static std::uintptr_t owned_entry(std::string_view t);

  const detail::ComponentTypeEntry& entry() const noexcept {
    return *reinterpret_cast<const detail::ComponentTypeEntry*>(type_ & ~kOwned);
  }
  std::uintptr_t copy_type() const {
    if ((type_ & kOwned) == 0) return type_;
    return reinterpret_cast<std::uintptr_t>(new detail::ComponentTypeEntry(entry())) | kOwned;
  }
  void retain() const noexcept {
    if (local_ != &detail::empty_local_text)
      detail::TextChunk::of(local_)->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release_local() noexcept {
    if (local_ != &detail::empty_local_text)
      detail::release_text_chunk(detail::TextChunk::of(local_), 1);
  }
  void release() noexcept {
    release_local();
    if ((type_ & kOwned) != 0) delete &entry();
  }

  // A pointer to the type's entry, tagged with kOwned when the identity
  // owns it.
  std::uintptr_t type_;
  detail::LocalText* local_;
};

// Interns the local texts of the identities this thread makes while it
// lives: an identity made with a local text equal to one made before in
// the scope holds that text, so equality of two such identities is a
// compare of two words. A reader opens one for its read. The scope belongs
// to the thread that opens it and must end there; a scope opened inside
// another on the same thread joins it. Its table holds a count on each block
// of texts made in it, so a text it finds is never freed before it ends;
// the blocks are let go, with the table, when it ends. Identities made on
// other threads or outside any scope are compared by their texts.
class InternScope {
 public:
  // `expected`: about how many identities the scope will make, so that its
  // table is sized once (0: grown as they come). Ignored by a scope that
  // joins another.
  explicit InternScope(std::size_t expected = 0);
  ~InternScope();
  InternScope(const InternScope&) = delete;
  InternScope& operator=(const InternScope&) = delete;

 private:
  bool owner_ = false;
};

// An optional ComponentId in the size of one: the absent state is an
// identity with no type entry. It reads, assigns and compares like
// std::optional<ComponentId> (absent orders before any identity), and a
// moved-from value keeps its presence as std::optional's does.
class OptionalComponentId {
 public:
  using value_type = ComponentId;

  OptionalComponentId() noexcept : id_(ComponentId::Absent{}) {}
  OptionalComponentId(std::nullopt_t) noexcept : id_(ComponentId::Absent{}) {}
  OptionalComponentId(const ComponentId& id) : id_(id) {}
  OptionalComponentId(ComponentId&& id) noexcept : id_(std::move(id)) {}
  OptionalComponentId(const std::optional<ComponentId>& o)
      : id_(o ? ComponentId(*o) : ComponentId(ComponentId::Absent{})) {}
  OptionalComponentId(std::optional<ComponentId>&& o) noexcept
      : id_(o ? ComponentId(std::move(*o)) : ComponentId(ComponentId::Absent{})) {}
  OptionalComponentId(const OptionalComponentId&) = default;
  OptionalComponentId(OptionalComponentId&&) noexcept = default;
  OptionalComponentId& operator=(const OptionalComponentId&) = default;
  OptionalComponentId& operator=(OptionalComponentId&&) noexcept = default;
  OptionalComponentId& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  OptionalComponentId& operator=(const ComponentId& id) {
    id_ = id;
    return *this;
  }
  OptionalComponentId& operator=(ComponentId&& id) noexcept {
    id_ = std::move(id);
    return *this;
  }
  OptionalComponentId& operator=(const std::optional<ComponentId>& o) {
    if (o)
      id_ = *o;
    else
      reset();
    return *this;
  }
  OptionalComponentId& operator=(std::optional<ComponentId>&& o) noexcept {
    if (o)
      id_ = std::move(*o);
    else
      reset();
    return *this;
  }

  bool has_value() const noexcept { return !id_.absent(); }
  explicit operator bool() const noexcept { return !id_.absent(); }
  const ComponentId& operator*() const noexcept { return id_; }
  ComponentId& operator*() noexcept { return id_; }
  const ComponentId* operator->() const noexcept { return &id_; }
  ComponentId* operator->() noexcept { return &id_; }
  const ComponentId& value() const {
    if (id_.absent()) throw std::bad_optional_access();
    return id_;
  }
  ComponentId& value() {
    if (id_.absent()) throw std::bad_optional_access();
    return id_;
  }
  ComponentId value_or(const ComponentId& fallback) const {
    return id_.absent() ? fallback : id_;
  }
  void reset() noexcept { id_ = ComponentId(ComponentId::Absent{}); }
  ComponentId& emplace(const ComponentId& id) { return id_ = id; }
  ComponentId& emplace(ComponentId&& id) noexcept { return id_ = std::move(id); }
  operator std::optional<ComponentId>() const {
    if (id_.absent()) return std::nullopt;
    return id_;
  }

  friend bool operator==(const OptionalComponentId& a, const OptionalComponentId& b) noexcept {
    if (!a.has_value() || !b.has_value()) return !a.has_value() && !b.has_value();
    return a.id_ == b.id_;
  }
  friend bool operator==(const OptionalComponentId& a, std::nullopt_t) noexcept {
    return !a.has_value();
  }
  friend bool operator==(const OptionalComponentId& a, const ComponentId& b) noexcept {
    return a.has_value() && a.id_ == b;
  }
  // Spelled out, here and for ordering: std::optional's own operators would
  // take the identity as a value and misjudge absent against absent.
  friend bool operator==(const OptionalComponentId& a,
                         const std::optional<ComponentId>& b) noexcept {
    if (!a.has_value() || !b) return !a.has_value() && !b;
    return a.id_ == *b;
  }
  friend std::strong_ordering operator<=>(const OptionalComponentId& a,
                                          const OptionalComponentId& b) noexcept {
    if (!a.has_value() || !b.has_value()) return a.has_value() <=> b.has_value();
    return a.id_ <=> b.id_;
  }
  friend std::strong_ordering operator<=>(const OptionalComponentId& a,
                                          std::nullopt_t) noexcept {
    return a.has_value() <=> false;
  }
  friend std::strong_ordering operator<=>(const OptionalComponentId& a,
                                          const ComponentId& b) noexcept {
    if (!a.has_value()) return std::strong_ordering::less;
    return a.id_ <=> b;
  }
  friend std::strong_ordering operator<=>(const OptionalComponentId& a,
                                          const std::optional<ComponentId>& b) noexcept {
    if (!a.has_value() || !b) return a.has_value() <=> b.has_value();
    return a.id_ <=> *b;
  }

 private:
  ComponentId id_;
};

// An identity's hash for the standard containers: the library's one
// identity hash (ComponentId::hash).
struct ComponentIdHash {
  std::size_t operator()(const ComponentId& id) const noexcept { return id.hash(); }
};

}  // namespace kelvane::tx::network
