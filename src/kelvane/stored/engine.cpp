/*
 * Parses array index tokens, walks JSON pointers through value trees, and fills a map from an
 * object on the text or buffered road.
 */
#include "kelvane/stored/engine.hpp"

#include "kelvane/stored/codecs.hpp"

namespace kelvane::stored::engine {

std::optional<std::size_t> index_token(std::string_view token) {
  // Nineteen digits at most keep the sum below from wrapping: 9999999999999999999 still fits 64
  // bits, while twenty digits might not.
  if (token.empty() || token.size() > 19) return std::nullopt;
  if (token.size() > 1 && token[0] == '0') return std::nullopt;
  std::size_t n = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

bool resolve_json(const Tree& v, Ptr p) {
  const Tree* at = &v;
  for (const auto& token : p) {
    if (at->is_object()) {
      at = at->as_object().find(token);
      if (!at) return false;
    } else if (at->is_array()) {
      // Tokens such as "01" or "-" give no index, so the pointer does not resolve.
      auto i = index_token(token);
      if (!i || *i >= at->as_array().size()) return false;
      at = &at->as_array()[*i];
    } else {
      return false;
    }
  }
  // An empty pointer skips the loop and names the root.
  return true;
}

Result<JsonMap::T> JsonMap::read(Reader& r) {
  if (r.take_empty('{')) return T();
  auto o = json::read_extras(r);
  if (!o.ok()) return std::move(o).error();
  T out;
  for (auto& m : *o) out.emplace_hint(out.end(), std::move(m.key), std::move(m.value));
  return out;
}

Result<JsonMap::T> JsonMap::read_buf(Buf& b) {
  if (!b.is_object())
    return json::Error(json::msg::invalid_type(json::Found::of(b), json::msg::kMap));
  T out;
  // Moves the members out, which spends the buffer; a repeated key keeps its last value.
  for (auto& m : b.as_object())
    out.insert_or_assign(std::move(m.key), json::to_value(std::move(m.value)));
  return out;
}

}  // namespace kelvane::stored::engine
