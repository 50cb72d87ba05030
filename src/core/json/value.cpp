#include "core/json/value.hpp"

#include <charconv>

namespace kelvane::core::json {

namespace {

template <class V>
void finish_object(typename V::Object& obj, std::vector<typename V::Member>&& members) {
  if constexpr (std::is_same_v<V, Value>) {
    obj.assign_unsorted(std::move(members));
  } else {
    obj.members() = std::move(members);
  }
}

template <class V>
Status parse_into(Reader& r, V& out) {
  int c = r.peek();
  switch (c) {
    case -1:
      return r.fail_at(Syntax::EofValue, r.offset());
    case 'n':
      KELVANE_JSON_TRY(r.read_null());
      out = V();
      return {};
    case 't':
    case 'f': {
      auto b = r.read_bool();
      if (!b) return std::move(b).error();
      out = V(*b);
      return {};
    }
    case '"': {
      auto s = r.read_str();
      if (!s) return std::move(s).error();
      out = V(std::string(*s));
      return {};
    }
    case '[': {
      KELVANE_JSON_TRY(r.begin_array());
      typename V::Array arr;
      bool first = true;
      for (;;) {
        auto more = r.next_element(first);
        if (!more) return std::move(more).error();
        if (!*more) break;
        arr.emplace_back();
        KELVANE_JSON_TRY(parse_into(r, arr.back()));
      }
      KELVANE_JSON_TRY(r.end_array());
      out = V(std::move(arr));
      return {};
    }
    case '{': {
      KELVANE_JSON_TRY(r.begin_object());
      std::vector<typename V::Member> members;
      bool first = true;
      std::string_view key;
      for (;;) {
        auto more = r.next_key(first, key);
        if (!more) return std::move(more).error();
        if (!*more) break;
        members.push_back(typename V::Member{std::string(key), V()});
        KELVANE_JSON_TRY(r.expect_colon());
        KELVANE_JSON_TRY(parse_into(r, members.back().value));
      }
      KELVANE_JSON_TRY(r.end_object());
      typename V::Object obj;
      finish_object<V>(obj, std::move(members));
      out = V(std::move(obj));
      return {};
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        auto n = r.read_number();
        if (!n) return std::move(n).error();
        out = V(*n);
        return {};
      }
      return r.fail_here(Syntax::ExpectedValue);
  }
}

template <class V>
bool equal_impl(const V& a, const V& b) {
  Kind ka = a.kind(), kb = b.kind();
  if (ka != kb) return false;
  switch (ka) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.as_bool() == b.as_bool();
    case Kind::U64:
      return a.as_u64() == b.as_u64();
    case Kind::I64:
      return a.as_i64() == b.as_i64();
    case Kind::F64:
      return a.as_f64() == b.as_f64();
    case Kind::String:
      return a.as_string() == b.as_string();
    case Kind::Array: {
      auto& x = a.as_array();
      auto& y = b.as_array();
      if (x.size() != y.size()) return false;
      for (std::size_t k = 0; k < x.size(); ++k)
        if (!equal_impl(x[k], y[k])) return false;
      return true;
    }
    case Kind::Object: {
      auto& x = a.as_object().members();
      auto& y = b.as_object().members();
      if (x.size() != y.size()) return false;
      for (std::size_t k = 0; k < x.size(); ++k)
        if (x[k].key != y[k].key || !equal_impl(x[k].value, y[k].value)) return false;
      return true;
    }
  }
  return false;
}

}  // namespace

bool json_equal(const Value& a, const Value& b) {
  return equal_impl(a, b);
}
bool json_equal(const OrderedValue& a, const OrderedValue& b) {
  return equal_impl(a, b);
}

Result<Value> parse_value(Reader& r) {
  Value v;
  KELVANE_JSON_TRY(parse_into(r, v));
  return v;
}

Result<Value> parse_document(std::string_view text) {
  Reader r(text);
  Value v;
  KELVANE_JSON_TRY(parse_into(r, v));
  KELVANE_JSON_TRY(r.expect_end());
  return v;
}

Result<OrderedValue> parse_ordered(Reader& r) {
  OrderedValue v;
  KELVANE_JSON_TRY(parse_into(r, v));
  return v;
}

Result<OrderedValue> parse_jiidm(Reader& r) {
  std::string_view old = r.exchange_out_of_range_text(kJiidmNotFinite);
  OrderedValue v;
  auto st = parse_into(r, v);
  r.exchange_out_of_range_text(old);
  if (!st) return std::move(st).error();
  return v;
}

Value to_value(OrderedValue&& v) {
  switch (v.kind()) {
    case Kind::Null:
      return Value();
    case Kind::Bool:
      return Value(v.as_bool());
    case Kind::U64:
      return Value(v.as_u64());
    case Kind::I64:
      return Value(v.as_i64());
    case Kind::F64:
      return Value(v.as_f64());
    case Kind::String:
      return Value(std::move(v.as_string()));
    case Kind::Array: {
      Array a;
      a.reserve(v.as_array().size());
      for (auto& e : v.as_array()) a.push_back(to_value(std::move(e)));
      return Value(std::move(a));
    }
    case Kind::Object: {
      std::vector<Member> m;
      m.reserve(v.as_object().size());
      for (auto& e : v.as_object().members())
        m.push_back(Member{std::move(e.key), to_value(std::move(e.value))});
      Object o;
      o.assign_unsorted(std::move(m));
      return Value(std::move(o));
    }
  }
  return Value();
}

bool is_json_pointer(std::string_view p) noexcept {
  if (p.empty()) return true;
  if (p[0] != '/') return false;
  for (std::size_t k = 0; k < p.size(); ++k) {
    if (p[k] == '~' && (k + 1 >= p.size() || (p[k + 1] != '0' && p[k + 1] != '1'))) return false;
  }
  return true;
}

const Value* resolve_pointer(const Value& root, std::string_view p) {
  if (!is_json_pointer(p)) return nullptr;
  const Value* cur = &root;
  std::size_t k = 0;
  std::string token;
  while (k < p.size()) {
    ++k;  // the "/"
    std::size_t e = p.find('/', k);
    if (e == std::string_view::npos) e = p.size();
    token.clear();
    for (std::size_t j = k; j < e; ++j) {
      if (p[j] == '~') {
        token.push_back(p[j + 1] == '1' ? '/' : '~');
        ++j;
      } else {
        token.push_back(p[j]);
      }
    }
    k = e;
    if (cur->is_object()) {
      cur = cur->as_object().find(token);
      if (!cur) return nullptr;
    } else if (cur->is_array()) {
      if (token.empty() || (token.size() > 1 && token[0] == '0')) return nullptr;
      std::uint64_t idx = 0;
      for (char c : token)
        if (c < '0' || c > '9') return nullptr;
      auto r = std::from_chars(token.data(), token.data() + token.size(), idx);
      if (r.ec != std::errc() || idx >= cur->as_array().size()) return nullptr;
      cur = &cur->as_array()[idx];
    } else {
      return nullptr;
    }
  }
  return cur;
}

}  // namespace kelvane::core::json
