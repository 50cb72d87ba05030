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
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/reader.hpp"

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
  // Inserts or replaces; returns the stored value.
  V& insert_or_assign(std::string key, V value) {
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
  const std::vector<Member>& members() const noexcept { return m_; }

 private:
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

template <template <class> class ObjectT>
class BasicValue {
 public:
  using Array = std::vector<BasicValue>;
  using Object = ObjectT<BasicValue>;
  using Member = BasicMember<BasicValue>;

  BasicValue() noexcept = default;
  BasicValue(std::nullptr_t) noexcept {}
  BasicValue(bool b) noexcept : v_(b) {}
  // Non-negative signed values go to the unsigned kind.
  BasicValue(std::int64_t i) noexcept {
    if (i >= 0)
      v_ = static_cast<std::uint64_t>(i);
    else
      v_ = i;
  }
  BasicValue(int i) noexcept : BasicValue(static_cast<std::int64_t>(i)) {}
  BasicValue(std::uint64_t u) noexcept : v_(u) {}
  BasicValue(unsigned u) noexcept : v_(static_cast<std::uint64_t>(u)) {}
  BasicValue(double f) noexcept : v_(f) {}
  BasicValue(const Number& n) noexcept {
    switch (n.kind) {
      case Number::Kind::U64:
        v_ = n.u;
        break;
      case Number::Kind::NegI64:
        v_ = n.i;
        break;
      case Number::Kind::F64:
        v_ = n.f;
        break;
    }
  }
  BasicValue(std::string s) noexcept : v_(std::move(s)) {}
  BasicValue(std::string_view s) : v_(std::string(s)) {}
  BasicValue(const char* s) : v_(std::string(s)) {}
  BasicValue(Array a) noexcept : v_(std::move(a)) {}
  BasicValue(Object o) noexcept : v_(std::move(o)) {}

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_number() const noexcept {
    Kind k = kind();
    return k == Kind::U64 || k == Kind::I64 || k == Kind::F64;
  }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }

  // Accessors; the kind must match.
  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_i64() const { return std::get<std::int64_t>(v_); }
  double as_f64() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Any number as the nearest double; nullopt-like NaN is never returned for
  // non-numbers: callers check is_number() first.
  double number_f64() const {
    switch (kind()) {
      case Kind::U64:
        return static_cast<double>(as_u64());
      case Kind::I64:
        return static_cast<double>(as_i64());
      case Kind::F64:
        return as_f64();
      default:
        return 0.0;
    }
  }

  // Object member lookup; nullptr when this is not an object or lacks it.
  const BasicValue* get(std::string_view key) const noexcept {
    auto* o = std::get_if<Object>(&v_);
    return o ? o->find(key) : nullptr;
  }

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      v_;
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
    if (!(m_[k - 1].key < m_[k].key)) {
      sorted = false;
      break;
    }
  }
  if (sorted) return;
  std::stable_sort(m_.begin(), m_.end(),
                   [](const Member& a, const Member& b) { return a.key < b.key; });
  // Keep the last of each run of equal keys.
  std::size_t w = 0;
  for (std::size_t r = 0; r < m_.size(); ++r) {
    if (r + 1 < m_.size() && m_[r + 1].key == m_[r].key) continue;
    if (w != r) m_[w] = std::move(m_[r]);
    ++w;
  }
  m_.resize(w);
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
Result<OrderedValue> parse_jiidm(Reader& r);
inline constexpr std::string_view kJiidmNotFinite = "JSON number is not finite";

// Members inserted in stored order, the last occurrence of a key winning.
Value to_value(OrderedValue&& v);

// RFC 6901 pointers.
// The form: empty, or starting with "/" with every "~" followed by 0 or 1.
bool is_json_pointer(std::string_view pointer) noexcept;
// The value the pointer names, or nullptr (also for a malformed pointer).
const Value* resolve_pointer(const Value& root, std::string_view pointer);

}  // namespace kelvane::core::json
