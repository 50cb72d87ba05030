// JSON value trees.
//
// - `Value`: objects hold each key once, in ascending order of the key's
//   bytes compared as unsigned bytes; inserting an existing key replaces its
//   value, so a key repeated in a text keeps its last value.
// - `OrderedValue`: objects are member lists in document order, repeated keys
//   kept. It serves as the JIIDM value and as the buffered capture of the IR
//   data-first road (`BufferedValue`).
// Numbers keep three kinds: unsigned 64-bit, negative signed 64-bit (values
// below zero only) and binary64; an integral float stays a float. Trees
// parsed from text never hold a non-finite float; trees built in memory may,
// and each writer applies its own policy.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/reader.hpp"

// A value's kind is read from the first word of its storage, where a
// libstdc++ string keeps the address of its text.
#if !defined(__GLIBCXX__)
#error "JSON values are laid out for libstdc++ strings"
#endif

namespace kelvane::core::json {

enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

template <class V>
struct BasicMember {
  std::string key;
  V value;
};

// Unique keys in unsigned byte order.
template <class V>
class SortedObject {
 public:
  using Member = BasicMember<V>;
  using const_iterator = typename std::vector<Member>::const_iterator;
  using iterator = typename std::vector<Member>::iterator;

  std::size_t size() const noexcept { return m_.size(); }
  bool empty() const noexcept { return m_.empty(); }
  const_iterator begin() const noexcept { return m_.begin(); }
  const_iterator end() const noexcept { return m_.end(); }
  iterator begin() noexcept { return m_.begin(); }
  iterator end() noexcept { return m_.end(); }

  const V* find(std::string_view key) const noexcept {
    auto it = lower(key);
    return (it != m_.end() && it->key == key) ? &it->value : nullptr;
  }
  V* find(std::string_view key) noexcept {
    auto it = lower(key);
    return (it != m_.end() && it->key == key) ? &it->value : nullptr;
  }
  // Inserts or replaces; returns the stored value. Keys arriving in
  // ascending order are appended; building a large object from keys in any
  // other order is quicker through assign_unsorted().
  V& insert_or_assign(std::string key, V value) {
    if (m_.empty() || m_.back().key < key) {
      m_.push_back(Member{std::move(key), std::move(value)});
      return m_.back().value;
    }
    auto it = lower(key);
    if (it != m_.end() && it->key == key) {
      it->value = std::move(value);
      return it->value;
    }
    it = m_.insert(it, Member{std::move(key), std::move(value)});
    return it->value;
  }
  bool erase(std::string_view key) {
    auto it = lower(key);
    if (it == m_.end() || it->key != key) return false;
    m_.erase(it);
    return true;
  }
  // Takes members in any order; the last of equal keys wins.
  void assign_unsorted(std::vector<Member>&& members);
  // Room for `n` members, for writers that know their field count.
  void reserve(std::size_t n) { m_.reserve(n); }
  const std::vector<Member>& members() const noexcept { return m_; }

 private:
  // The tree reader hands over members it has seen arrive in order.
  template <class>
  friend class TreeParser;

  // The members `at(0)` ... `at(n - 1)`, in any order and more than a few,
  // moved into place; the last of equal keys wins.
  template <class At>
  void assign_sorted(std::size_t n, At&& at);

  typename std::vector<Member>::const_iterator lower(std::string_view key) const {
    return std::lower_bound(m_.begin(), m_.end(), key,
                            [](const Member& m, std::string_view k) { return m.key < k; });
  }
  typename std::vector<Member>::iterator lower(std::string_view key) {
    return std::lower_bound(m_.begin(), m_.end(), key,
                            [](const Member& m, std::string_view k) { return m.key < k; });
  }
  std::vector<Member> m_;
};

// Members in document order, repeated keys kept.
template <class V>
class OrderedObject {
 public:
  using Member = BasicMember<V>;
  using const_iterator = typename std::vector<Member>::const_iterator;
  using iterator = typename std::vector<Member>::iterator;

  std::size_t size() const noexcept { return m_.size(); }
  bool empty() const noexcept { return m_.empty(); }
  const_iterator begin() const noexcept { return m_.begin(); }
  const_iterator end() const noexcept { return m_.end(); }
  iterator begin() noexcept { return m_.begin(); }
  iterator end() noexcept { return m_.end(); }
  void push_back(std::string key, V value) {
    m_.push_back(Member{std::move(key), std::move(value)});
  }
  // The first member with the key.
  const V* find(std::string_view key) const noexcept {
    for (auto& m : m_)
      if (m.key == key) return &m.value;
    return nullptr;
  }
  std::vector<Member>& members() noexcept { return m_; }
  const std::vector<Member>& members() const noexcept { return m_; }

 private:
  std::vector<Member> m_;
};

[[noreturn]] void value_kind_mismatch();

template <class V>
class TreeParser;

template <template <class> class ObjectT>
class BasicValue {
 public:
  using Array = std::vector<BasicValue>;
  using Object = ObjectT<BasicValue>;
  using Member = BasicMember<BasicValue>;

  BasicValue() noexcept {}
  BasicValue(std::nullptr_t) noexcept {}
  BasicValue(bool b) noexcept { put_bool(b); }
  // Non-negative signed values go to the unsigned kind.
  BasicValue(std::int64_t i) noexcept {
    if (i >= 0)
      put_word(Kind::U64, static_cast<std::uint64_t>(i));
    else
      put_word(Kind::I64, i);
  }
  BasicValue(int i) noexcept : BasicValue(static_cast<std::int64_t>(i)) {}
  BasicValue(std::uint64_t u) noexcept { put_word(Kind::U64, u); }
  BasicValue(unsigned u) noexcept { put_word(Kind::U64, std::uint64_t{u}); }
  BasicValue(double f) noexcept { put_word(Kind::F64, f); }
  BasicValue(const Number& n) noexcept {
    switch (n.kind) {
      case Number::Kind::U64:
        put_word(Kind::U64, n.u);
        break;
      case Number::Kind::NegI64:
        put_word(Kind::I64, n.i);
        break;
      case Number::Kind::F64:
        put_word(Kind::F64, n.f);
        break;
    }
  }
  BasicValue(std::string s) noexcept { new (raw_) std::string(std::move(s)); }
  BasicValue(std::string_view s) { new (raw_) std::string(s); }
  BasicValue(const char* s) { new (raw_) std::string(s); }
  BasicValue(Array a) noexcept {
    put_tag(Kind::Array);
    new (raw_ + kAt) Array(std::move(a));
  }
  BasicValue(Object o) noexcept {
    put_tag(Kind::Object);
    new (raw_ + kAt) Object(std::move(o));
  }

  BasicValue(const BasicValue& other) { copy_from(other); }
  BasicValue(BasicValue&& other) noexcept { move_from(std::move(other)); }
  BasicValue& operator=(const BasicValue& other) {
    if (this != &other) {
      BasicValue tmp(other);
      *this = std::move(tmp);
    }
    return *this;
  }
  BasicValue& operator=(BasicValue&& other) noexcept {
    if (this != &other) {
      if (owns_storage()) release_storage();
      move_from(std::move(other));
    }
    return *this;
  }
  ~BasicValue() {
    // Most values of a tree own nothing: only those that do pay a call.
    if (owns_storage()) release_storage();
  }

  Kind kind() const noexcept {
    const std::uintptr_t w = head();
    return w < kTagLimit ? static_cast<Kind>(w) : Kind::String;
  }
  bool is_null() const noexcept { return is(Kind::Null); }
  bool is_bool() const noexcept { return is(Kind::Bool); }
  bool is_number() const noexcept {
    return head() - tag(Kind::U64) <= tag(Kind::F64) - tag(Kind::U64);
  }
  bool is_string() const noexcept { return is(Kind::String); }
  bool is_array() const noexcept { return is(Kind::Array); }
  bool is_object() const noexcept { return is(Kind::Object); }

  // Accessors; the kind must match (a mismatch ends the process).
  bool as_bool() const { return check(Kind::Bool), raw_[kAt] != 0; }
  std::uint64_t as_u64() const { return check(Kind::U64), word<std::uint64_t>(); }
  std::int64_t as_i64() const { return check(Kind::I64), word<std::int64_t>(); }
  double as_f64() const { return check(Kind::F64), word<double>(); }
  const std::string& as_string() const { return check(Kind::String), *str(); }
  std::string& as_string() { return check(Kind::String), *str(); }
  const Array& as_array() const { return check(Kind::Array), *arr(); }
  Array& as_array() { return check(Kind::Array), *arr(); }
  const Object& as_object() const { return check(Kind::Object), *obj(); }
  Object& as_object() { return check(Kind::Object), *obj(); }

  // Any number as the nearest double (0 for other kinds).
  double number_f64() const noexcept {
    switch (kind()) {
      case Kind::U64:
        return static_cast<double>(word<std::uint64_t>());
      case Kind::I64:
        return static_cast<double>(word<std::int64_t>());
      case Kind::F64:
        return word<double>();
      default:
        return 0.0;
    }
  }

  // Object member lookup; nullptr when this is not an object or lacks it.
  const BasicValue* get(std::string_view key) const noexcept {
    return is(Kind::Object) ? obj()->find(key) : nullptr;
  }

 private:
  // The tree reader fills null values in place.
  template <class V>
  friend class TreeParser;

  // A value is held in 32 bytes. A string is a std::string at the start;
  // every other kind writes its tag in the first word, where a string keeps
  // the address of its text (never below kTagLimit), and its number, flag,
  // array or object behind that word.
  static_assert(sizeof(std::uintptr_t) == 8);
  static constexpr std::size_t kAt = sizeof(std::uintptr_t);
  static constexpr std::uintptr_t kTagLimit = 8;
  static constexpr std::uintptr_t tag(Kind k) noexcept { return static_cast<std::uintptr_t>(k); }

  std::uintptr_t head() const noexcept {
    std::uintptr_t w;
    std::memcpy(&w, raw_, sizeof w);
    return w;
  }
  // Whether the kind is k: a string by its text's address, the others by
  // their tag.
  bool is(Kind k) const noexcept {
    return k == Kind::String ? head() >= kTagLimit : head() == tag(k);
  }
  void check(Kind k) const {
    if (!is(k)) value_kind_mismatch();
  }
  void put_tag(Kind k) noexcept {
    const std::uintptr_t w = tag(k);
    std::memcpy(raw_, &w, sizeof w);
  }
  // A number kind and its eight bytes.
  template <class T>
  void put_word(Kind k, T v) noexcept {
    static_assert(sizeof(T) == 8);
    put_tag(k);
    std::memcpy(raw_ + kAt, &v, sizeof v);
  }
  void put_bool(bool b) noexcept {
    put_tag(Kind::Bool);
    raw_[kAt] = b;
  }
  template <class T>
  T word() const noexcept {
    T v;
    std::memcpy(&v, raw_ + kAt, sizeof v);
    return v;
  }
  // Where a string is built (no string there yet).
  std::string* string_room() noexcept { return reinterpret_cast<std::string*>(raw_); }
  std::string* str() noexcept { return std::launder(reinterpret_cast<std::string*>(raw_)); }
  const std::string* str() const noexcept {
    return std::launder(reinterpret_cast<const std::string*>(raw_));
  }
  Array* arr() noexcept { return std::launder(reinterpret_cast<Array*>(raw_ + kAt)); }
  const Array* arr() const noexcept {
    return std::launder(reinterpret_cast<const Array*>(raw_ + kAt));
  }
  Object* obj() noexcept { return std::launder(reinterpret_cast<Object*>(raw_ + kAt)); }
  const Object* obj() const noexcept {
    return std::launder(reinterpret_cast<const Object*>(raw_ + kAt));
  }

  // Strings, arrays and objects (the last kinds) hold storage; a string's
  // first word is an address, above every tag.
  static_assert(Kind::F64 < Kind::String && Kind::String < Kind::Array && Kind::Array < Kind::Object);
  bool owns_storage() const noexcept { return head() > tag(Kind::F64); }
  void release_storage() noexcept {
    switch (kind()) {
      case Kind::String:
        str()->~basic_string();
        break;
      case Kind::Array:
        arr()->~Array();
        break;
      case Kind::Object:
        obj()->~Object();
        break;
      default:
        break;
    }
  }
  // This holds nothing. The moved-from string, vector or object holds no
  // storage, so `other` simply becomes null.
  void move_from(BasicValue&& other) noexcept {
    switch (other.kind()) {
      case Kind::String:
        new (raw_) std::string(std::move(*other.str()));
        break;
      case Kind::Array:
        put_tag(Kind::Array);
        new (raw_ + kAt) Array(std::move(*other.arr()));
        break;
      case Kind::Object:
        put_tag(Kind::Object);
        new (raw_ + kAt) Object(std::move(*other.obj()));
        break;
      default:
        std::memcpy(raw_, other.raw_, kAt + 8);
        break;
    }
    other.put_tag(Kind::Null);
  }
  // This holds nothing.
  void copy_from(const BasicValue& other) {
    switch (other.kind()) {
      case Kind::String:
        new (raw_) std::string(*other.str());
        break;
      case Kind::Array:
        new (raw_ + kAt) Array(*other.arr());
        put_tag(Kind::Array);
        break;
      case Kind::Object:
        new (raw_ + kAt) Object(*other.obj());
        put_tag(Kind::Object);
        break;
      default:
        std::memcpy(raw_, other.raw_, kAt + 8);
        break;
    }
  }

  // Every byte starts at zero (a null), so no path reads storage that was
  // never set.
  alignas(std::max({alignof(std::string), alignof(Array), alignof(Object)}))
      unsigned char raw_[std::max({sizeof(std::string), kAt + sizeof(Array),
                                   kAt + sizeof(Object)})] = {};
};

using Value = BasicValue<SortedObject>;
using Array = Value::Array;
using Object = Value::Object;
using Member = Value::Member;

using OrderedValue = BasicValue<OrderedObject>;
using OrderedArray = OrderedValue::Array;
using OrderedObj = OrderedValue::Object;
using BufferedValue = OrderedValue;

template <class V>
void SortedObject<V>::assign_unsorted(std::vector<Member>&& members) {
  m_ = std::move(members);
  bool sorted = true;
  for (std::size_t k = 1; k < m_.size(); ++k) {
    // Neighbouring keys mostly differ in their first byte.
    const std::string& a = m_[k - 1].key;
    const std::string& b = m_[k].key;
    if (!a.empty() && !b.empty() && a[0] != b[0]) {
      if (static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0])) continue;
      sorted = false;
      break;
    }
    if (!(a < b)) {
      sorted = false;
      break;
    }
  }
  if (sorted) return;
  const std::size_t n = m_.size();
  if (n <= 16) {
    // A record's few members: a stable insertion sort in place, then the
    // last of each run of equal keys kept.
    for (std::size_t k = 1; k < n; ++k) {
      if (!(m_[k].key < m_[k - 1].key)) continue;
      Member held = std::move(m_[k]);
      std::size_t j = k;
      do {
        m_[j] = std::move(m_[j - 1]);
        --j;
      } while (j > 0 && held.key < m_[j - 1].key);
      m_[j] = std::move(held);
    }
    std::size_t w = 0;
    for (std::size_t r = 0; r < n; ++r) {
      if (r + 1 < n && m_[r + 1].key == m_[r].key) continue;
      if (w != r) m_[w] = std::move(m_[r]);
      ++w;
    }
    m_.erase(m_.begin() + static_cast<std::ptrdiff_t>(w), m_.end());
    return;
  }
  std::vector<Member> held = std::move(m_);
  assign_sorted(n, [&held](std::size_t k) -> Member& { return held[k]; });
}

template <class V>
template <class At>
void SortedObject<V>::assign_sorted(std::size_t n, At&& at) {
  // Members are large and not trivially movable: sort their positions (ties
  // in document order, so the last of equal keys comes last) and move each
  // member once. Each position carries the key's first eight bytes read
  // big-endian (zero-padded), whose order is the keys' order wherever they
  // differ; equal ones compare the keys.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> order(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::string& key = at(k).key;
    std::uint64_t head = 0;
    const std::size_t len = key.size() < 8 ? key.size() : 8;
    for (std::size_t b = 0; b < 8; ++b)
      head = (head << 8) | (b < len ? static_cast<unsigned char>(key[b]) : 0u);
    order[k] = {head, static_cast<std::uint32_t>(k)};
  }
  std::sort(order.begin(), order.end(), [&at](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    const int c = at(a.second).key.compare(at(b.second).key);
    return c < 0 || (c == 0 && a.second < b.second);
  });
  std::vector<Member> out;
  out.reserve(n);
  for (std::size_t r = 0; r < n; ++r) {
    // Keep the last of each run of equal keys.
    if (r + 1 < n && at(order[r + 1].second).key == at(order[r].second).key) continue;
    out.push_back(std::move(at(order[r].second)));
  }
  m_ = std::move(out);
}

// Deep equality: same kind (integers of either sign compare by value, an
// integer never equals a float), floats by IEEE equality, arrays in order,
// objects with the same keys and equal values.
bool json_equal(const Value& a, const Value& b);
bool json_equal(const OrderedValue& a, const OrderedValue& b);
inline bool operator==(const Value& a, const Value& b) {
  return json_equal(a, b);
}
inline bool operator==(const OrderedValue& a, const OrderedValue& b) {
  return json_equal(a, b);
}

// Reads one value into a sorted tree under the reader's nesting allowance.
Result<Value> parse_value(Reader& r);
// A whole text holding one value (whitespace around it allowed).
Result<Value> parse_document(std::string_view text);

// Reads one value into a document-order tree (repeated keys kept).
Result<OrderedValue> parse_ordered(Reader& r);
// The buffered capture of the IR data-first road.
inline Result<BufferedValue> capture(Reader& r) {
  return parse_ordered(r);
}
// The JIIDM value reader: a document-order tree whose numbers beyond the
// double range are refused with "JSON number is not finite". It does not
// look beyond the value.
Result<OrderedValue> parse_ordered_finite(Reader& r);
inline constexpr std::string_view kNotFiniteText = "JSON number is not finite";

// Members inserted in stored order, the last occurrence of a key winning.
Value to_value(OrderedValue&& v);

// RFC 6901 pointers.
// The form: empty, or starting with "/" with every "~" followed by 0 or 1.
bool is_json_pointer(std::string_view pointer) noexcept;
// The value the pointer names, or nullptr (also for a malformed pointer).
const Value* resolve_pointer(const Value& root, std::string_view pointer);

}  // namespace kelvane::core::json
