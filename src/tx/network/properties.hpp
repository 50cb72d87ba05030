#pragma once
// An ordered text-to-text map of retained source fields, kept as one sorted
// array while that stays cheap, its texts held in place when short.

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <cstddef>
#include <iterator>
#include <memory>
#include <set>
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
    if (s.size() <= kTag) {
      if (!s.empty()) std::memcpy(bytes_, s.data(), s.size());
      set_small(s.size());
      return;
    }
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
  using Flat = std::vector<PropertyEntry>;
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

  Properties() = default;
  Properties(std::initializer_list<std::pair<const std::string, std::string>> init) {
    for (const auto& [k, v] : init) emplace(k, v);
  }
  template <class It>
  Properties(It first, It last) {
    insert(first, last);
  }
  Properties(const Properties& o)
      : flat_(o.flat_), tree_(o.tree_ ? std::make_unique<Tree>(*o.tree_) : nullptr) {}
  Properties(Properties&& o) noexcept = default;
  Properties& operator=(const Properties& o) {
    if (this != &o) *this = Properties(o);
    return *this;
  }
  Properties& operator=(Properties&& o) noexcept = default;
  ~Properties() = default;

  iterator begin() noexcept { return tree_ ? iterator(tree_->cbegin()) : iterator(flat_.data()); }
  iterator end() noexcept {
    return tree_ ? iterator(tree_->cend()) : iterator(flat_.data() + flat_.size());
  }
  const_iterator begin() const noexcept {
    return tree_ ? const_iterator(tree_->cbegin()) : const_iterator(flat_.data());
  }
  const_iterator end() const noexcept {
    return tree_ ? const_iterator(tree_->cend()) : const_iterator(flat_.data() + flat_.size());
  }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }
  reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
  reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

  bool empty() const noexcept { return tree_ ? tree_->empty() : flat_.empty(); }
  size_type size() const noexcept { return tree_ ? tree_->size() : flat_.size(); }
  void clear() noexcept {
    flat_.clear();
    tree_.reset();
  }
  // Room for `n` entries without growing (the array form only).
  void reserve(size_type n) {
    if (!tree_) flat_.reserve(n);
  }

  iterator find(std::string_view key) {
    if (tree_) return iterator(tree_->find(key));
    const auto at = flat_lower(key);
    return at != flat_.end() && at->first == key ? iterator(&*at) : end();
  }
  const_iterator find(std::string_view key) const {
    return const_cast<Properties*>(this)->find(key);
  }
  bool contains(std::string_view key) const { return find(key) != end(); }
  size_type count(std::string_view key) const { return contains(key) ? 1 : 0; }
  iterator lower_bound(std::string_view key) {
    if (tree_) return iterator(tree_->lower_bound(key));
    return at_flat(flat_lower(key));
  }
  const_iterator lower_bound(std::string_view key) const {
    return const_cast<Properties*>(this)->lower_bound(key);
  }
  iterator upper_bound(std::string_view key) {
    if (tree_) return iterator(tree_->upper_bound(key));
    return at_flat(std::upper_bound(flat_.begin(), flat_.end(), key, Less{}));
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

  size_type erase(std::string_view key) {
    const auto it = find(key);
    if (it == end()) return 0;
    erase(const_iterator(it));
    return 1;
  }
  iterator erase(const_iterator it) {
    if (tree_) return iterator(tree_->erase(it.tree_));
    const auto at = flat_.begin() + (it.flat_ - flat_.data());
    return at_flat(flat_.erase(at));
  }
  iterator erase(iterator it) { return erase(const_iterator(it)); }

  void swap(Properties& o) noexcept {
    flat_.swap(o.flat_);
    tree_.swap(o.tree_);
  }

  friend bool operator==(const Properties& a, const Properties& b) {
    if (!a.tree_ && !b.tree_) return a.flat_ == b.flat_;
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  Flat::iterator flat_lower(std::string_view key) {
    return std::lower_bound(flat_.begin(), flat_.end(), key, Less{});
  }
  iterator at_flat(Flat::iterator it) { return iterator(flat_.data() + (it - flat_.begin())); }

  template <class V>
  static void set_value(PropertyText& to, V&& value) {
    to = std::forward<V>(value);
  }

  // The entry of `key`: found, or added with `value...` (no value: empty);
  // with `assign` an entry found takes the value. The hint is not used: the
  // place is always searched.
  template <class K, class... V>
  std::pair<iterator, bool> place(const_iterator hint, K&& key, bool assign, V&&... value) {
    const std::string_view k(key);
    if (!tree_) {
      Flat::iterator at;
      const bool at_end = flat_.empty() || flat_.back().first.compare(k) < 0;
      if (at_end) {
        at = flat_.end();
      } else {
        (void)hint;
        at = flat_lower(k);
        if (at->first == k) {
          if (assign) (set_value(at->second, std::forward<V>(value)), ...);
          return {at_flat(at), false};
        }
      }
      if (at_end) {
        flat_.emplace_back(std::in_place, std::forward<K>(key), std::forward<V>(value)...);
        return {iterator(&flat_.back()), true};
      }
      if (static_cast<std::size_t>(flat_.end() - at) <= kMaxShift) {
        at = flat_.emplace(at, std::in_place, std::forward<K>(key), std::forward<V>(value)...);
        return {at_flat(at), true};
      }
      // The entry is made before the array turns into a tree: its name or
      // value may be read from an entry of this map.
      PropertyEntry entry(std::in_place, std::forward<K>(key), std::forward<V>(value)...);
      to_tree();
      const auto it = tree_->emplace_hint(tree_->lower_bound(entry.first), std::move(entry));
      return {iterator(it), true};
    }
    return place_tree(hint.in_tree_ ? hint.tree_ : tree_->cend(), std::forward<K>(key), assign,
                      std::forward<V>(value)...);
  }
  template <class K, class... V>
  std::pair<iterator, bool> place_tree(Tree::const_iterator hint, K&& key, bool assign,
                                       V&&... value) {
    const std::string_view k(key);
    auto at = tree_->lower_bound(k);
    if (at != tree_->end() && at->first == k) {
      if (assign) (set_value(at->second, std::forward<V>(value)), ...);
      return {iterator(at), false};
    }
    (void)hint;
    at = tree_->emplace_hint(at, std::in_place, std::forward<K>(key), std::forward<V>(value)...);
    return {iterator(at), true};
  }
  // The entries are copied, not moved, so that a failed allocation leaves
  // the array as it was (this happens once in a map's life).
  void to_tree() {
    auto tree = std::make_unique<Tree>();
    for (const auto& e : flat_) tree->emplace_hint(tree->end(), e);
    flat_ = Flat();
    tree_ = std::move(tree);
  }

  Flat flat_;
  std::unique_ptr<Tree> tree_;
};

}  // namespace kelvane::tx::network
