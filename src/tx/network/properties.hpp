#pragma once
// An ordered text-to-text map of retained source fields, kept as one sorted
// array while that stays cheap, its texts held in place when short.

#include <algorithm>
#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <cstddef>
#include <iterator>
#include <memory>
#include <new>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelvane::tx::network {

// A property name or value: a text of up to 15 bytes held in place, a
// longer one on the heap; 16 bytes either way. It reads as a
// std::string_view; copies are deep.
class PropertyText {
 public:
  PropertyText() noexcept { set_small(0); }
  explicit PropertyText(std::string_view s) { init(s); }
  explicit PropertyText(const std::string& s) { init(s); }
  explicit PropertyText(const char* s) { init(std::string_view(s)); }
  PropertyText(const PropertyText& o) { init(o.view()); }
  PropertyText(PropertyText&& o) noexcept {
    std::memcpy(bytes_, o.bytes_, sizeof bytes_);
    o.set_small(0);
  }
  PropertyText& operator=(const PropertyText& o) {
    if (this != &o) *this = PropertyText(o);
    return *this;
  }
  PropertyText& operator=(PropertyText&& o) noexcept {
    if (this != &o) {
      release();
      std::memcpy(bytes_, o.bytes_, sizeof bytes_);
      o.set_small(0);
    }
    return *this;
  }
  // The text is copied before the old one is let go: it may view it.
  PropertyText& operator=(std::string_view s) { return *this = PropertyText(s); }
  PropertyText& operator=(const std::string& s) { return *this = PropertyText(s); }
  PropertyText& operator=(const char* s) { return *this = PropertyText(s); }
  ~PropertyText() { release(); }

  const char* data() const noexcept { return heap() ? heap_data() : reinterpret_cast<const char*>(bytes_); }
  std::size_t size() const noexcept {
    if (!heap()) return bytes_[kTag];
    std::uint32_t n;
    std::memcpy(&n, bytes_ + sizeof(char*), sizeof n);
    return n;
  }
  bool empty() const noexcept { return size() == 0; }
  std::string_view view() const noexcept { return {data(), size()}; }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }
  int compare(std::string_view o) const noexcept { return view().compare(o); }
  bool starts_with(std::string_view o) const noexcept { return view().starts_with(o); }
  bool ends_with(std::string_view o) const noexcept { return view().ends_with(o); }

  PropertyText& operator+=(std::string_view s) { return *this = *this + s; }

  friend bool operator==(const PropertyText& a, const PropertyText& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator==(const PropertyText& a, std::string_view b) noexcept {
    return a.view() == b;
  }
  friend std::strong_ordering operator<=>(const PropertyText& a, const PropertyText& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const PropertyText& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }
  friend std::string operator+(std::string a, const PropertyText& b) {
    a.append(b.data(), b.size());
    return a;
  }
  friend std::string operator+(const PropertyText& a, std::string_view b) {
    std::string t(a.view());
    t.append(b);
    return t;
  }
  friend std::ostream& operator<<(std::ostream& os, const PropertyText& t) { return os << t.view(); }

 private:
  // Byte 15 holds the size of a text in place, or kHeap; a heap text keeps
  // its pointer in bytes 0-7 and its size in bytes 8-11.
  static constexpr std::size_t kTag = 15;
  static constexpr unsigned char kHeap = 0xff;
  bool heap() const noexcept { return bytes_[kTag] == kHeap; }
  char* heap_data() const noexcept {
    char* p;
    std::memcpy(&p, bytes_, sizeof p);
    return p;
  }
  void set_small(std::size_t n) noexcept { bytes_[kTag] = static_cast<unsigned char>(n); }
  void init(std::string_view s) {
    const std::size_t n = s.size();
    if (n <= kTag) {
      copy_small(s.data(), n);
      set_small(n);
      return;
    }
    init_heap(s);
  }
  // The n < 16 bytes at `from` into place, by moves of fixed sizes that
  // overlap (no byte past the n-th is written).
  void copy_small(const char* from, std::size_t n) noexcept {
    if (n >= 8) {
      std::memcpy(bytes_, from, 8);
      std::memcpy(bytes_ + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(bytes_, from, 4);
      std::memcpy(bytes_ + n - 4, from + n - 4, 4);
    } else if (n != 0) {
      bytes_[0] = static_cast<unsigned char>(from[0]);
      bytes_[n / 2] = static_cast<unsigned char>(from[n / 2]);
      bytes_[n - 1] = static_cast<unsigned char>(from[n - 1]);
    }
  }
  void init_heap(std::string_view s) {
    if (s.size() > 0xffffffffu) throw std::length_error("PropertyText");
    char* p = new char[s.size()];
    std::memcpy(p, s.data(), s.size());
    const auto n = static_cast<std::uint32_t>(s.size());
    std::memcpy(bytes_, &p, sizeof p);
    std::memcpy(bytes_ + sizeof p, &n, sizeof n);
    bytes_[kTag] = kHeap;
  }
  void release() noexcept {
    if (heap()) delete[] heap_data();
  }

  alignas(8) unsigned char bytes_[16];
};
static_assert(sizeof(PropertyText) == 16);

// One property: its name (`first`) and its value (`second`).
struct PropertyEntry {
  PropertyText first;
  // Not part of the order, so it may change in place in a tree.
  mutable PropertyText second;
  PropertyEntry() = default;
  // The name from `name`, the value from `value...` (none: empty).
  template <class K, class... V>
  PropertyEntry(std::in_place_t, K&& name, V&&... value)
      : first(std::forward<K>(name)), second(std::forward<V>(value)...) {}
  bool operator==(const PropertyEntry&) const = default;
};

// The map interface of `std::map<std::string, std::string, std::less<>>`
// (entries in ascending byte order of their names, one per name) over a
// sorted array. Entries added in ascending order go to its end; once an
// insertion would move more than `kMaxShift` entries the map turns into a
// tree for good, so that no order of insertions costs more than a tree's.
// Iterators and references to entries are invalidated by any insertion or
// erasure.
class Properties {
  struct Less {
    using is_transparent = void;
    static std::string_view key(std::string_view s) noexcept { return s; }
    static std::string_view key(const PropertyEntry& e) noexcept { return e.first; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      return key(a) < key(b);
    }
  };
  using Tree = std::set<PropertyEntry, Less>;

 public:
  static constexpr std::size_t kMaxShift = 64;

  using key_type = std::string;
  using mapped_type = PropertyText;
  using value_type = PropertyEntry;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = PropertyEntry&;
  using const_reference = const PropertyEntry&;

  template <bool Const>
  class Iter {
    using Entry = std::conditional_t<Const, const PropertyEntry, PropertyEntry>;

   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = PropertyEntry;
    using difference_type = std::ptrdiff_t;
    using pointer = Entry*;
    using reference = Entry&;

    Iter() = default;
    // A mutable iterator converts to a constant one.
    template <bool C = Const, class = std::enable_if_t<C>>
    Iter(const Iter<false>& o) : flat_(o.flat_), tree_(o.tree_), in_tree_(o.in_tree_) {}

    reference operator*() const {
      // A tree entry's name is never changed through an iterator.
      return in_tree_ ? const_cast<Entry&>(*tree_) : *flat_;
    }
    pointer operator->() const { return &**this; }
    Iter& operator++() {
      if (in_tree_) ++tree_; else ++flat_;
      return *this;
    }
    Iter operator++(int) {
      Iter t = *this;
      ++*this;
      return t;
    }
    Iter& operator--() {
      if (in_tree_) --tree_; else --flat_;
      return *this;
    }
    Iter operator--(int) {
      Iter t = *this;
      --*this;
      return t;
    }
    friend bool operator==(const Iter& a, const Iter& b) noexcept {
      return a.in_tree_ ? a.tree_ == b.tree_ : a.flat_ == b.flat_;
    }

   private:
    friend class Properties;
    template <bool>
    friend class Iter;
    Iter(Entry* p) : flat_(p) {}
    Iter(Tree::const_iterator t) : tree_(t), in_tree_(true) {}

    Entry* flat_ = nullptr;
    Tree::const_iterator tree_{};
    bool in_tree_ = false;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  Properties() noexcept = default;
  Properties(std::initializer_list<std::pair<const std::string, std::string>> init) {
    for (const auto& [k, v] : init) emplace(k, v);
  }
  template <class It>
  Properties(It first, It last) {
    insert(first, last);
  }
  Properties(const Properties& o) {
    if (!o.block_) return;
    if (o.block_->tree) {
      block_ = new_block(0);
      try {
        block_->tree = std::make_unique<Tree>(*o.block_->tree);
      } catch (...) {
        free_block(block_);
        block_ = nullptr;
        throw;
      }
      return;
    }
    if (o.block_->size == 0) return;
    Block* b = new_block(o.block_->size);
    const PropertyEntry* from = o.block_->entries();
    try {
      for (; b->size < o.block_->size; ++b->size) new (b->entries() + b->size) PropertyEntry(from[b->size]);
    } catch (...) {
      free_block(b);
      throw;
    }
    block_ = b;
  }
  Properties(Properties&& o) noexcept : block_(std::exchange(o.block_, nullptr)) {}
  Properties& operator=(const Properties& o) {
    if (this != &o) *this = Properties(o);
    return *this;
  }
  Properties& operator=(Properties&& o) noexcept {
    if (this != &o) {
      free_block(block_);
      block_ = std::exchange(o.block_, nullptr);
    }
    return *this;
  }
  ~Properties() { free_block(block_); }

  iterator begin() noexcept { return tree() ? iterator(tree()->cbegin()) : iterator(flat_begin()); }
  iterator end() noexcept { return tree() ? iterator(tree()->cend()) : iterator(flat_end()); }
  const_iterator begin() const noexcept { return const_cast<Properties*>(this)->begin(); }
  const_iterator end() const noexcept { return const_cast<Properties*>(this)->end(); }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }
  reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
  reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

  bool empty() const noexcept { return size() == 0; }
  size_type size() const noexcept {
    if (!block_) return 0;
    return block_->tree ? block_->tree->size() : block_->size;
  }
  void clear() noexcept {
    free_block(block_);
    block_ = nullptr;
  }
  // Room for `n` entries without growing (the array form only).
  void reserve(size_type n) {
    if (!tree() && n > capacity()) grow_to(n);
  }

  iterator find(std::string_view key) {
    if (Tree* t = tree()) return iterator(t->find(key));
    PropertyEntry* at = flat_lower(key);
    return at != flat_end() && at->first == key ? iterator(at) : end();
  }
  const_iterator find(std::string_view key) const {
    return const_cast<Properties*>(this)->find(key);
  }
  bool contains(std::string_view key) const { return find(key) != end(); }
  size_type count(std::string_view key) const { return contains(key) ? 1 : 0; }
  iterator lower_bound(std::string_view key) {
    if (Tree* t = tree()) return iterator(t->lower_bound(key));
    return iterator(flat_lower(key));
  }
  const_iterator lower_bound(std::string_view key) const {
    return const_cast<Properties*>(this)->lower_bound(key);
  }
  iterator upper_bound(std::string_view key) {
    if (Tree* t = tree()) return iterator(t->upper_bound(key));
    return iterator(std::upper_bound(flat_begin(), flat_end(), key, Less{}));
  }
  const_iterator upper_bound(std::string_view key) const {
    return const_cast<Properties*>(this)->upper_bound(key);
  }

  PropertyText& at(std::string_view key) {
    const auto it = find(key);
    if (it == end()) throw std::out_of_range("Properties::at");
    return it->second;
  }
  const PropertyText& at(std::string_view key) const { return const_cast<Properties*>(this)->at(key); }
  template <class K>
  PropertyText& operator[](K&& key) {
    return try_emplace(std::forward<K>(key)).first->second;
  }

  // Adds the entry unless the name is there already; `second`: added.
  template <class K, class... V>
    requires std::is_convertible_v<const K&, std::string_view>
  std::pair<iterator, bool> try_emplace(K&& key, V&&... value) {
    return place(end(), std::forward<K>(key), false, std::forward<V>(value)...);
  }
  template <class K, class... V>
  iterator try_emplace(const_iterator hint, K&& key, V&&... value) {
    return place(hint, std::forward<K>(key), false, std::forward<V>(value)...).first;
  }
  template <class K, class V>
  std::pair<iterator, bool> emplace(K&& key, V&& value) {
    return place(end(), std::forward<K>(key), false, std::forward<V>(value));
  }
  template <class K, class V>
  iterator emplace_hint(const_iterator hint, K&& key, V&& value) {
    return place(hint, std::forward<K>(key), false, std::forward<V>(value)).first;
  }
  std::pair<iterator, bool> insert(std::pair<std::string, std::string> entry) {
    return emplace(std::move(entry.first), std::move(entry.second));
  }
  template <class It>
  void insert(It first, It last) {
    for (; first != last; ++first) emplace(first->first, first->second);
  }
  // Sets the entry's value, adding it when the name is new; `second`: added.
  template <class K, class V>
  std::pair<iterator, bool> insert_or_assign(K&& key, V&& value) {
    return place(end(), std::forward<K>(key), true, std::forward<V>(value));
  }
  template <class K, class V>
  iterator insert_or_assign(const_iterator hint, K&& key, V&& value) {
    return place(hint, std::forward<K>(key), true, std::forward<V>(value)).first;
  }

  // Sets entries whose names ascend, as `insert_or_assign` of each in turn
  // does: when the first name comes after every name held and the array
  // has room for all, they go to its end at once. The texts may not view
  // this map's entries.
  void assign_ascending(std::span<const std::pair<std::string_view, std::string_view>> entries) {
    const std::size_t n = size();
    if (!tree() && !entries.empty() && n + entries.size() <= capacity() &&
        (n == 0 || text_less(block_->entries()[n - 1].first, entries.front().first))) {
      PropertyEntry* at = block_->entries() + n;
      for (const auto& [k, v] : entries) {
        new (at++) PropertyEntry(std::in_place, k, v);
        ++block_->size;
      }
      return;
    }
    for (const auto& [k, v] : entries) insert_or_assign(k, v);
  }

  size_type erase(std::string_view key) {
    const auto it = find(key);
    if (it == end()) return 0;
    erase(const_iterator(it));
    return 1;
  }
  iterator erase(const_iterator it) {
    if (Tree* t = tree()) return iterator(t->erase(it.tree_));
    PropertyEntry* at = const_cast<PropertyEntry*>(it.flat_);
    PropertyEntry* last = flat_end();
    std::move(at + 1, last, at);
    (last - 1)->~PropertyEntry();
    --block_->size;
    return iterator(at);
  }
  iterator erase(iterator it) { return erase(const_iterator(it)); }

  void swap(Properties& o) noexcept { std::swap(block_, o.block_); }

  friend bool operator==(const Properties& a, const Properties& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  // The storage of a map that holds or held entries: its array entries
  // follow the header in the same allocation; in the tree form the array
  // is empty and `tree` holds the entries.
  struct Block {
    std::uint32_t size = 0;
    std::uint32_t capacity = 0;
    std::unique_ptr<Tree> tree;
    PropertyEntry* entries() noexcept { return reinterpret_cast<PropertyEntry*>(this + 1); }
  };
  static_assert(sizeof(Block) % alignof(PropertyEntry) == 0);

  static Block* new_block(std::size_t capacity) {
    if (capacity > 0xffffffffu) throw std::length_error("Properties");
    void* room = ::operator new(sizeof(Block) + capacity * sizeof(PropertyEntry));
    Block* b = new (room) Block;
    b->capacity = static_cast<std::uint32_t>(capacity);
    return b;
  }
  // Destroys the entries and the tree, and lets the storage go.
  static void free_block(Block* b) noexcept {
    if (!b) return;
    PropertyEntry* e = b->entries();
    for (std::uint32_t i = 0; i < b->size; ++i) e[i].~PropertyEntry();
    b->~Block();
    ::operator delete(b);
  }

  Tree* tree() const noexcept { return block_ ? block_->tree.get() : nullptr; }
  std::size_t capacity() const noexcept { return block_ ? block_->capacity : 0; }
  PropertyEntry* flat_begin() const noexcept { return block_ ? block_->entries() : nullptr; }
  PropertyEntry* flat_end() const noexcept {
    return block_ ? block_->entries() + block_->size : nullptr;
  }
  PropertyEntry* flat_lower(std::string_view key) const {
    return std::lower_bound(flat_begin(), flat_end(), key, Less{});
  }
  // Moves the array into storage for `n` entries (n >= size); entries move
  // without throwing, so a failed allocation leaves the map as it was.
  void grow_to(std::size_t n) {
    Block* b = new_block(n);
    if (block_) {
      PropertyEntry* from = block_->entries();
      for (; b->size < block_->size; ++b->size)
        new (b->entries() + b->size) PropertyEntry(std::move(from[b->size]));
      free_block(block_);
    }
    block_ = b;
  }
  // Room for one more entry in the array form.
  void room_for_one() {
    const std::size_t n = block_ ? block_->size : 0;
    if (n == capacity()) grow_to(n == 0 ? 1 : 2 * n);
  }

  template <class V>
  static void set_value(PropertyText& to, V&& value) {
    to = std::forward<V>(value);
  }

  // The entry of `key`: found, or added with `value...` (no value: empty);
  // with `assign` an entry found takes the value. The hint is not used: the
  // place is always searched. A new entry is made before the array grows or
  // turns into a tree: its name or value may be read from an entry of this
  // map.
  template <class K, class... V>
  std::pair<iterator, bool> place(const_iterator hint, K&& key, bool assign, V&&... value) {
    const std::string_view k(key);
    if (!tree()) {
      const std::size_t n = block_ ? block_->size : 0;
      const bool at_end = n == 0 || text_less(block_->entries()[n - 1].first, k);
      std::size_t at = n;
      if (!at_end) {
        (void)hint;
        PropertyEntry* found = flat_lower(k);
        if (found->first == k) {
          if (assign) (set_value(found->second, std::forward<V>(value)), ...);
          return {iterator(found), false};
        }
        at = static_cast<std::size_t>(found - flat_begin());
      }
      if (at == n && n < capacity()) {
        // Nothing moves: the new entry may read the map's own entries in place.
        new (block_->entries() + n)
            PropertyEntry(std::in_place, std::forward<K>(key), std::forward<V>(value)...);
        ++block_->size;
        return {iterator(block_->entries() + n), true};
      }
      if (n - at <= kMaxShift) {
        PropertyEntry entry(std::in_place, std::forward<K>(key), std::forward<V>(value)...);
        room_for_one();
        PropertyEntry* e = block_->entries();
        if (at == n) {
          new (e + n) PropertyEntry(std::move(entry));
        } else {
          new (e + n) PropertyEntry(std::move(e[n - 1]));
          std::move_backward(e + at, e + n - 1, e + n);
          e[at] = std::move(entry);
        }
        ++block_->size;
        return {iterator(e + at), true};
      }
      PropertyEntry entry(std::in_place, std::forward<K>(key), std::forward<V>(value)...);
      to_tree();
      Tree& t = *block_->tree;
      const auto it = t.emplace_hint(t.lower_bound(entry.first), std::move(entry));
      return {iterator(it), true};
    }
    return place_tree(hint.in_tree_ ? hint.tree_ : tree()->cend(), std::forward<K>(key), assign,
                      std::forward<V>(value)...);
  }
  template <class K, class... V>
  std::pair<iterator, bool> place_tree(Tree::const_iterator hint, K&& key, bool assign,
                                       V&&... value) {
    Tree& t = *block_->tree;
    const std::string_view k(key);
    auto at = t.lower_bound(k);
    if (at != t.end() && at->first == k) {
      if (assign) (set_value(at->second, std::forward<V>(value)), ...);
      return {iterator(at), false};
    }
    (void)hint;
    at = t.emplace_hint(at, std::in_place, std::forward<K>(key), std::forward<V>(value)...);
    return {iterator(at), true};
  }
  // The entries are copied, not moved, so that a failed allocation leaves
  // the array as it was (this happens once in a map's life).
  void to_tree() {
    auto tree = std::make_unique<Tree>();
    for (PropertyEntry* e = flat_begin(); e != flat_end(); ++e) tree->emplace_hint(tree->end(), *e);
    Block* b = new_block(0);
    b->tree = std::move(tree);
    free_block(block_);
    block_ = b;
  }

  // a < b in byte order, the first eight bytes compared as one number
  // where both texts have them (names often differ there).
  [[gnu::always_inline]] static bool text_less(std::string_view a, std::string_view b) noexcept {
    if (a.size() >= 8 && b.size() >= 8) {
      std::uint64_t x, y;
      std::memcpy(&x, a.data(), 8);
      std::memcpy(&y, b.data(), 8);
      if (x != y) {
        if constexpr (std::endian::native == std::endian::little) {
          x = __builtin_bswap64(x);
          y = __builtin_bswap64(y);
        }
        return x < y;
      }
    }
    return a < b;
  }

  // Null while the map holds nothing in the array form.
  Block* block_ = nullptr;
};
static_assert(sizeof(Properties) == sizeof(void*));

}  // namespace kelvane::tx::network
