// The raw case of an OpenDSS script: objects with their property
// assignments as written, options, retained commands, bus coordinates and
// findings, built by executing the script's commands (New, Edit, More,
// Select, implicit assignments, Set, Var, Clear, Compile, Redirect,
// Buscoords, SetBusXY) against the parse state. Nothing electrical is
// evaluated here.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/source/source.hpp"
#include "core/table/flat_table.hpp"
#include "dist/error/dist_error.hpp"
#include "dist/format/dss/lex.hpp"

namespace kelvane::dist::format::dss {

// The name of a property, if any: a view held where it stays for the
// script's life (a class table entry, or a view the script's store holds),
// reached through its address so that a property takes 24 bytes. It is
// made only from such a view, never from a temporary one.
class PropertyName {
 public:
  PropertyName() = default;
  PropertyName(std::nullopt_t) {}
  PropertyName(const std::string_view& held) : held_(&held) {}
  PropertyName(std::string_view&&) = delete;
  explicit operator bool() const { return held_ != nullptr; }
  bool has_value() const { return held_ != nullptr; }
  const std::string_view& operator*() const { return *held_; }
  const std::string_view* operator->() const { return held_; }
  std::string_view value_or(std::string_view otherwise) const {
    return held_ ? *held_ : otherwise;
  }
  friend bool operator==(PropertyName a, PropertyName b) {
    return a.held_ == b.held_ || (a.held_ && b.held_ && *a.held_ == *b.held_);
  }

 private:
  const std::string_view* held_ = nullptr;
};

// A view of a text that stays for the script's life, in twelve bytes (a
// value is far shorter than 4 GiB), so that a property takes 24 bytes. It
// reads as the std::string_view it was made from.
class HeldText {
 public:
  HeldText() = default;
  HeldText(std::string_view v) : size_(static_cast<std::uint32_t>(v.size())) {
    if (v.size() > UINT32_MAX) throw std::bad_alloc();
    const char* d = v.data();
    std::memcpy(data_, &d, sizeof d);
  }
  operator std::string_view() const noexcept { return {data(), size_}; }
  const char* data() const noexcept {
    const char* d;
    std::memcpy(&d, data_, sizeof d);
    return d;
  }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  char operator[](std::size_t i) const noexcept { return data()[i]; }
  friend bool operator==(HeldText a, HeldText b) noexcept {
    return std::string_view(a) == std::string_view(b);
  }
  friend bool operator==(HeldText a, std::string_view b) noexcept {
    return std::string_view(a) == b;
  }

 private:
  // The address's bytes: four-byte alignment lets the owner pack its small
  // members after the size.
  unsigned char data_[sizeof(const char*)] = {};
  std::uint32_t size_ = 0;
};

// A property as written: the value views the script text (or a text the
// script's store holds), the name a class table entry (or the store).
// `slot` is the name's place in its class table, kNoSlot for a name the
// table does not hold (or no name).
struct RawProperty {
  static constexpr std::uint8_t kNoSlot = 0xff;
  HeldText value;
  bool quoted = false;
  std::uint8_t slot = kNoSlot;
  PropertyName name;
};
static_assert(sizeof(RawProperty) == 24);

// The texts raw properties view: the scripts read and the values made
// while reading them. Each text keeps its place for the store's life, which
// moving the store does not end; a copy would view the original's texts, so
// there is none.
class RawTextStore {
 public:
  RawTextStore() = default;
  RawTextStore(RawTextStore&& o) noexcept
      : texts_(std::move(o.texts_)),
        buffers_(std::move(o.buffers_)),
        views_(std::move(o.views_)),
        views_left_(std::exchange(o.views_left_, 0)) {}
  RawTextStore& operator=(RawTextStore&& o) noexcept {
    if (this != &o) {
      texts_ = std::move(o.texts_);
      buffers_ = std::move(o.buffers_);
      views_ = std::move(o.views_);
      views_left_ = std::exchange(o.views_left_, 0);
    }
    return *this;
  }
  RawTextStore(const RawTextStore&) = delete;
  RawTextStore& operator=(const RawTextStore&) = delete;
  // A view of the text, held from now on.
  std::string_view hold(std::string text) {
    return *texts_.emplace_back(std::make_unique<std::string>(std::move(text)));
  }
  // The view of the buffer's bytes given, the buffer held from now on.
  std::string_view hold(core::source::BufferRef buffer, std::string_view view) {
    buffers_.push_back(std::move(buffer));
    return view;
  }
  // The view itself held, in a place that stays (the bytes it views must
  // stay too).
  const std::string_view& hold_view(std::string_view view) {
    if (views_left_ == 0) {
      views_.push_back(std::make_unique<std::string_view[]>(kViewBlock));
      views_left_ = kViewBlock;
    }
    std::string_view& held = views_.back()[kViewBlock - views_left_--];
    held = view;
    return held;
  }

 private:
  static constexpr std::size_t kViewBlock = 256;
  std::vector<std::unique_ptr<std::string>> texts_;
  std::vector<core::source::BufferRef> buffers_;
  std::vector<std::unique_ptr<std::string_view[]>> views_;
  std::size_t views_left_ = 0;  // free places in the last block of views
};

// The property counts at which an object's statements ended, in order (an
// object holds far fewer than 2^32 properties); the first held in place, as
// most objects are written by one statement, the others on the heap from
// the second on, so that an object takes 48 bytes.
class StatementEnds {
 public:
  StatementEnds() = default;
  StatementEnds(const StatementEnds& o) {
    if (o.in_place()) {
      w_ = o.w_;
    } else {
      const std::uint32_t n = o.size32();
      std::uint32_t* more = new std::uint32_t[2 + std::max<std::uint32_t>(n, 1)];
      more[0] = n;
      more[1] = std::max<std::uint32_t>(n, 1);
      std::copy(o.begin(), o.end(), more + 2);
      set_heap(more);
    }
  }
  StatementEnds(StatementEnds&& o) noexcept : w_(std::exchange(o.w_, Words{})) {}
  StatementEnds& operator=(StatementEnds o) noexcept {
    std::swap(w_, o.w_);
    return *this;
  }
  ~StatementEnds() {
    if (!in_place()) delete[] heap();
  }
  // The first end (most objects hold no other) is written in place here,
  // any later one out of line.
  [[gnu::always_inline]] void push_back(std::uint64_t e) {
    if (w_.tag == kEmptyTag && e <= UINT32_MAX) {
      w_ = Words{kOneTag, static_cast<std::uint32_t>(e)};
      return;
    }
    push_more(e);
  }
  const std::uint32_t* begin() const { return in_place() ? &w_.first : heap() + 2; }
  const std::uint32_t* end() const { return begin() + size32(); }
  std::size_t size() const { return size32(); }
  bool empty() const { return size32() == 0; }
  std::uint32_t back() const { return end()[-1]; }
  bool operator==(const StatementEnds& o) const {
    return std::equal(begin(), end(), o.begin(), o.end());
  }

 private:
  // Any end but the first.
  [[gnu::noinline]] void push_more(std::uint64_t e) {
    if (e > UINT32_MAX) throw std::bad_alloc();
    const auto end = static_cast<std::uint32_t>(e);
    const std::uint32_t n = size32();
    if (in_place() || n == heap()[1]) grow(n);
    std::uint32_t* more = heap();
    more[2 + n] = end;
    more[0] = n + 1;
  }
  // In place, the tag is odd (1 for none, 3 for one end) and `first` the
  // end; else the two words are the address of the heap block, which
  // holds the count, the room and the ends: an address of 32-bit words is
  // even, and its low half comes first.
  struct Words {
    std::uint32_t tag = 1;
    std::uint32_t first = 0;
  };
  static constexpr std::uint32_t kEmptyTag = 1;
  static constexpr std::uint32_t kOneTag = 3;
  static_assert(sizeof(Words) == sizeof(std::uint32_t*));
  bool in_place() const { return (w_.tag & 1) != 0; }
  std::uint32_t* heap() const {
    std::uint32_t* p;
    std::memcpy(&p, &w_, sizeof p);
    return p;
  }
  void set_heap(std::uint32_t* p) { std::memcpy(static_cast<void*>(&w_), &p, sizeof p); }
  std::uint32_t size32() const { return in_place() ? w_.tag >> 1 : heap()[0]; }
  // Room for twice as many (at least four), the n ends held so far moved in.
  void grow(std::uint32_t n) {
    const std::uint64_t room = std::max<std::uint64_t>(4, 2 * std::uint64_t{n});
    if (room > UINT32_MAX - 2) throw std::bad_alloc();
    auto* more = new std::uint32_t[2 + room];
    more[0] = n;
    more[1] = static_cast<std::uint32_t>(room);
    std::copy(begin(), end(), more + 2);
    if (!in_place()) delete[] heap();
    set_heap(more);
  }
  Words w_;
};
static_assert(alignof(std::uint32_t) >= 2 && std::endian::native == std::endian::little);

// The properties of one object, in order: a run of the script's property
// store.
class PropertyList {
 public:
  const RawProperty* begin() const { return data_; }
  const RawProperty* end() const { return data_ + count_; }
  std::reverse_iterator<const RawProperty*> rbegin() const {
    return std::reverse_iterator<const RawProperty*>(end());
  }
  std::reverse_iterator<const RawProperty*> rend() const {
    return std::reverse_iterator<const RawProperty*>(begin());
  }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const RawProperty& operator[](std::size_t i) const { return data_[i]; }

 private:
  friend class PropertyStore;
  RawProperty* data_ = nullptr;
  std::uint32_t count_ = 0;
  std::uint32_t room_ = 0;  // places the run holds, used or not
};

// Every object's properties in blocks that never move: an object's run
// grows in place while it has room or ends the block being filled, else
// moves to fresh room twice its size, so that a script's properties cost
// one allocation per block and an object edited again and again is copied a
// logarithmic number of times. Memory is touched only as runs fill it.
class PropertyStore {
 public:
  PropertyStore() = default;
  // A moved-from store keeps no hold on the block being filled, so that it
  // never writes into its new owner's room.
  PropertyStore(PropertyStore&& o) noexcept
      : blocks_(std::move(o.blocks_)),
        last_(std::exchange(o.last_, nullptr)),
        top_(std::exchange(o.top_, nullptr)),
        left_(std::exchange(o.left_, 0)) {}
  PropertyStore& operator=(PropertyStore&& o) noexcept {
    if (this != &o) {
      blocks_ = std::move(o.blocks_);
      o.blocks_.clear();
      last_ = std::exchange(o.last_, nullptr);
      top_ = std::exchange(o.top_, nullptr);
      left_ = std::exchange(o.left_, 0);
    }
    return *this;
  }
  // Appends the property to the object's run.
  void push(PropertyList& list, const RawProperty& p) {
    if (list.count_ == list.room_) make_room(list, 1);
    list.data_[list.count_++] = p;
  }
  // Room for `n` more properties in the object's run.
  void reserve(PropertyList& list, std::size_t n) {
    if (list.room_ - list.count_ < n) make_room(list, n);
  }
  // Appends a copy of another run (or of the same one) to the object's run.
  void append_copy(PropertyList& to, const PropertyList& from);
  // Appends n properties held outside the store to the object's run.
  void append(PropertyList& to, const RawProperty* from, std::size_t n);
  // Free room for n properties (at most a quarter block) where the next run
  // begins: a statement writes its properties there as it reads them, and
  // `commit` gives them to its object's run, so that they are never copied.
  // Nothing is held until then: a statement that gives up leaves the room
  // free.
  RawProperty* room(std::size_t n) {
    if (left_ < n) new_block();
    return top_;
  }
  // Gives the first n places of the room to the run, which is empty.
  void commit(PropertyList& list, std::size_t n) {
    list.data_ = last_ = top_;
    list.count_ = list.room_ = static_cast<std::uint32_t>(n);
    top_ += n;
    left_ -= n;
  }

 private:
  static constexpr std::size_t kBlock = 8192;
  // After this many blocks, each new block holds kLargeBlock properties:
  // 24 MiB, a block the allocator maps on its own, so that once the store
  // is freed its pages (touched only as runs filled them) serve the next
  // table of that size, where blocks inside the allocator's shared
  // segments serve only small records.
  static constexpr std::size_t kSmallBlocks = 8;
  static constexpr std::size_t kLargeBlock = 1048576;
  void make_room(PropertyList& list, std::size_t n);
  RawProperty* take(std::size_t n);
  // A fresh block to fill, the rest of the one being filled left unused.
  void new_block();
  struct Release {
    void operator()(RawProperty* p) const { ::operator delete(p); }
  };
  std::vector<std::unique_ptr<RawProperty, Release>> blocks_;
  // The run given out last from the block being filled, and the free room
  // after it.
  RawProperty* last_ = nullptr;
  RawProperty* top_ = nullptr;
  std::size_t left_ = 0;
};

// The class of an object: a view held where it stays for the script's
// life (a class table's name, or a view the script's store holds), reached
// through its address so that an object takes 48 bytes. It reads as the
// std::string_view it was made from, and is made only from a held view.
class ClassName {
 public:
  ClassName() = default;
  ClassName(const std::string_view& held) : held_(&held) {}
  ClassName(std::string_view&&) = delete;
  operator std::string_view() const noexcept { return *held_; }
  const char* data() const noexcept { return held_->data(); }
  std::size_t size() const noexcept { return held_->size(); }
  bool empty() const noexcept { return held_->empty(); }
  char operator[](std::size_t i) const noexcept { return (*held_)[i]; }
  friend bool operator==(ClassName a, ClassName b) noexcept {
    return *a.held_ == *b.held_;
  }
  friend bool operator==(ClassName a, std::string_view b) noexcept { return *a.held_ == b; }
  // Whether both view the same held view: objects of one class do.
  bool is(ClassName o) const noexcept { return held_ == o.held_; }

 private:
  static constexpr std::string_view kNone{};
  const std::string_view* held_ = &kNone;
};

struct RawObject {
  RawObject() = default;
  RawObject(ClassName cls, HeldText text) : class_name(cls), name(text) {}
  // Lower-cased: the class table's name, or a text the script's store holds.
  ClassName class_name;
  // As written: a view of the script text (or of a text the store holds).
  HeldText name;
  PropertyList properties;
  StatementEnds statement_ends;
};
static_assert(sizeof(RawObject) == 48);

// The property stores of a script: one of its own for each of the first
// classes met, and one that every later class shares, so that the
// properties of a class can be released once nothing reads them.
class ClassStores {
 public:
  // The store of a class, named by the held view its objects hold.
  PropertyStore& of(ClassName cls) {
    for (std::size_t k = 0; k < used_; ++k)
      if (classes_[k].is(cls)) return stores_[k];
    if (used_ == kOwn) return stores_[kOwn];
    classes_[used_] = cls;
    return stores_[used_++];
  }
  // Frees the store of the class of that name when the class has one of
  // its own, and gives the class as its objects hold it; none when the
  // class shares the last store, which stays, or has no store.
  std::optional<ClassName> release(std::string_view cls) {
    for (std::size_t k = 0; k < used_; ++k) {
      if (classes_[k] != cls) continue;
      stores_[k] = PropertyStore();
      return classes_[k];
    }
    return std::nullopt;
  }

 private:
  static constexpr std::size_t kOwn = 15;
  std::array<ClassName, kOwn> classes_{};
  std::size_t used_ = 0;
  std::array<PropertyStore, kOwn + 1> stores_{};
};

struct RawOption {
  std::string key;
  std::string value;
  bool quoted = false;
  // The number of objects made before it was set.
  std::size_t objects_before = 0;
};

struct RawCommand {
  std::string name;
  std::string text;
};

struct RawBusCoord {
  std::string bus;
  double x = 0.0;
  double y = 0.0;
};

// Objects by class and name (ASCII case ignored): their positions by the
// hash of the two, so that a lookup builds no key and the index holds no
// text of its own.
class ObjectIndex {
 public:
  // The position of the object of that class and name, or none.
  std::optional<std::size_t> find(const std::vector<RawObject>& objects, std::string_view cls,
                                  std::string_view name) const {
    return find(objects, cls, name, hash(cls, name));
  }
  // Names objects[idx] by its class and name from now on (replacing the
  // position an equal key held); the position it replaced, if any.
  std::optional<std::size_t> insert_or_assign(const std::vector<RawObject>& objects,
                                              std::size_t idx);
  // The same with the hash of the class and name given, so that a lookup
  // and the insertion after it hash once.
  static std::uint64_t hash(std::string_view cls, std::string_view name);
  std::optional<std::size_t> find(const std::vector<RawObject>& objects, std::string_view cls,
                                  std::string_view name, std::uint64_t hash) const;
  std::optional<std::size_t> insert_or_assign(const std::vector<RawObject>& objects,
                                              std::size_t idx, std::uint64_t hash);
  // The position of the object of that class and name; when there is none,
  // the index names position `idx` by them from now on (one probe for
  // both), and the caller places that object there before any other call.
  std::optional<std::size_t> find_or_insert(const std::vector<RawObject>& objects,
                                            std::string_view cls, std::string_view name,
                                            std::uint64_t hash, std::size_t idx);
  std::size_t size() const { return count_; }
  // Asks for the cache line a lookup of that hash probes first.
  void prefetch(std::uint64_t hash) const { index_.prefetch(hash); }

 private:
  // Room for one more object, those named so far entered again.
  void make_room(const std::vector<RawObject>& objects);
  core::table::RecordIndex index_;
  std::size_t count_ = 0;
};

struct RawScript {
  // First, so that it outlives the objects viewing it.
  RawTextStore texts;
  std::optional<std::size_t> active;
  ClassStores property_stores;
  std::vector<RawObject> objects;
  std::vector<RawOption> options;
  std::vector<RawCommand> commands;
  std::vector<RawBusCoord> buscoords;
  std::vector<std::string> finding_texts;
  std::vector<core::diagnostic::Diagnostic> findings;
  std::optional<std::string> circuit;
  Variables variables;
  std::uint64_t clear_generation = 0;
  ObjectIndex object_index;
  std::uint64_t retained_properties = 0;
  std::uint64_t finding_count = 0;
  std::uint64_t preserved_records = 0;
  bool stopped = false;
  // Frees the properties of the objects of a class (the text its objects
  // hold), whose runs are empty from then on, when the class has a store of
  // its own: for a reader that has read them and reads them no more.
  void release_properties(std::string_view cls);
};

inline constexpr std::uint64_t kMaxObjectProperties = 65536;
inline constexpr std::uint64_t kMaxRetainedProperties = 4194304;
inline constexpr std::uint64_t kMaxPreservedRecords = 1048576;
inline constexpr std::uint64_t kMaxFindings = 262144;
inline constexpr std::size_t kMaxIncludeDepth = 64;
inline constexpr std::uint64_t kMaxIncludeFiles = 4096;
inline constexpr std::uint64_t kMaxIncludeBytes = 67108864;
inline constexpr std::uint64_t kMaxVariables = 4096;
inline constexpr std::uint64_t kMaxVariableBytes = 1048576;

// Where included files come from: the case's source and the root text
// below which the source's relative names are formed.
struct IncludeLoader {
  std::string root_text;
  const core::source::Source* source = nullptr;
};

struct ScriptState {
  RawScript script;
  std::vector<std::string> dirs;
  std::string root;
  IncludeLoader loader;
  std::uint64_t include_files = 0;
  std::uint64_t include_bytes = 0;
  std::uint64_t variable_count = 0;
  std::uint64_t variable_bytes = 0;
  bool explicit_root = false;
  bool include_budget_exhausted = false;
  bool variable_budget_exhausted = false;
  // Statements of plain words are read straight from their words; off, every
  // statement goes through the lexer (the reference the plain road matches).
  bool plain_road = true;
};

// The line being read: the file findings name and the line number.
struct LinePos {
  std::string_view path;
  std::uint64_t line = 0;
};

// The text is copied, or viewed where `holder` is given: then it lies in
// the holder's bytes, which the script holds.
RawScript parse_script(std::string_view text, std::string_view case_path, std::string_view root,
                       bool explicit_root, IncludeLoader loader, bool plain_road = true,
                       core::source::BufferRef holder = nullptr);
// The case text of the source, its root and case path, and the raw case.
DistResult<RawScript> read_case_text(const core::source::Source& source, bool plain_road = true);

void run_script(ScriptState& state, std::string_view text, std::string_view path);
std::optional<std::size_t> match_command(std::string_view word);

std::string normalize_include_path(std::string_view path);

}  // namespace kelvane::dist::format::dss
