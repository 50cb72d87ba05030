#include "core/json/open_record.hpp"

#include <limits>

namespace kelvane::core::json {
namespace {

using K = FieldKind;

// Key equality with the length and first byte checked before the bytes.
inline bool same_key(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a == b));
}

FieldValue convert_number(const Number& n, FieldKind kind) {
  switch (kind) {
    case K::Number:
      return n.as_f64();
    case K::Unsigned:
      if (n.kind == Number::Kind::U64) return n.u;
      return {};
    case K::Integer:
      if (n.kind == Number::Kind::U64 &&
          n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(n.u);
      if (n.kind == Number::Kind::NegI64) return n.i;
      return {};
    case K::Status:
      return !(n.as_f64() == 0.0);
    case K::Any:
      return Value(n);
    case K::Flag:
    case K::Text:
    case K::Presence:
      return {};
  }
  return {};
}

}  // namespace

OpenRecordSpec::OpenRecordSpec(std::string_view name, std::span<const FieldSpec> fields,
                               NullWord null_word, Unlisted unlisted)
    : name_(name), fields_(fields), null_word_(null_word), unlisted_(unlisted) {
  slots_.fill(kEmpty);
  for (std::size_t i = 0; i < fields.size() && i < kMaxOpenFields; ++i) {
    bool is_plain = true;
    for (char c : fields[i].key)
      if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') is_plain = false;
    if (is_plain) plain_ |= std::uint64_t{1} << i;
    std::size_t h = slot_of(fields[i].key);
    bool present = false;
    while (slots_[h] != kEmpty) {
      if (fields[slots_[h]].key == fields[i].key) present = true;
      h = (h + 1) & kMask;
    }
    if (!present) slots_[h] = static_cast<std::uint16_t>(i);
  }
}

std::size_t OpenRecordSpec::find(std::string_view key) const {
  for (std::size_t h = slot_of(key);; h = (h + 1) & kMask) {
    const std::uint16_t i = slots_[h];
    if (i == kEmpty) return kNone;
    if (same_key(fields_[i].key, key)) return i;
  }
}

std::size_t OpenRecordSpec::slot_of(std::string_view k) {
  std::size_t h = k.size() * 0x9E3779B1u;
  if (!k.empty()) {
    h ^= static_cast<unsigned char>(k[0]) * 0x85EBCA77u;
    h ^= static_cast<unsigned char>(k[k.size() / 2]) * 0xC2B2AE3Du;
    h ^= static_cast<unsigned char>(k.back()) * 0x27D4EB2Fu;
  }
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 13;
  return h & kMask;
}

Status read_open_member(Reader& r, const OpenRecordSpec& spec, std::string_view key,
                        OpenRecord& out, std::array<bool, kMaxOpenFields>& seen) {
  return read_open_member_at(r, spec, spec.find(key), key, out, seen);
}

Status read_open_member_at(Reader& r, const OpenRecordSpec& spec, std::size_t idx,
                           std::string_view key, OpenRecord& out,
                           std::array<bool, kMaxOpenFields>& seen) {
  const auto fields = spec.fields();
  if (idx == OpenRecordSpec::kNone) {
    if (!spec.keeps_unlisted()) {
      KELVANE_JSON_TRY(r.expect_colon());
      return r.skip_value();
    }
    std::string k(key);
    KELVANE_JSON_TRY(r.expect_colon());
    auto v = parse_value(r);
    if (!v) return std::move(v).error();
    out.kept.emplace_back(std::move(k), std::move(*v));
    return {};
  }
  if (seen[idx]) return r.placed(msg::duplicate_field(fields[idx].key));
  seen[idx] = true;
  KELVANE_JSON_TRY(r.expect_colon());
  if (fields[idx].kind == K::Presence) {
    if (r.peek() == 'n') {
      KELVANE_JSON_TRY(r.read_null());
      out.fields[idx] = false;
    } else {
      KELVANE_JSON_TRY(r.skip_value());
      out.fields[idx] = true;
    }
    return {};
  }
  return read_field_into(r, fields[idx].kind, out.fields[idx]);
}

void store_number(const Number& n, FieldKind kind, FieldValue& out) {
  switch (kind) {
    case K::Number:
      out.emplace<double>(n.as_f64());
      return;
    case K::Unsigned:
      if (n.kind == Number::Kind::U64) out.emplace<std::uint64_t>(n.u);
      else out.emplace<std::monostate>();
      return;
    default:
      out = convert_number(n, kind);
      return;
  }
}

Status read_field_into(Reader& r, FieldKind kind, FieldValue& out) {
  // Numbers, by far the most common values, go straight into the field.
  const int c = r.peek();
  if (c == '-' || static_cast<unsigned>(c - '0') < 10u) {
    auto n = r.read_number();
    if (!n) return std::move(n).error();
    store_number(*n, kind, out);
    return {};
  }
  auto f = read_field(r, kind);
  if (!f) return std::move(f).error();
  out = std::move(*f);
  return {};
}

Result<FieldValue> read_field(Reader& r, FieldKind kind) {
  switch (r.peek_kind()) {
    case Peek::Number: {
      auto n = r.read_number();
      if (!n) return std::move(n).error();
      return convert_number(*n, kind);
    }
    case Peek::String: {
      auto s = r.read_str();
      if (!s) return std::move(s).error();
      if (kind == K::Text) return FieldValue(std::string(*s));
      if (kind == K::Any) return FieldValue(Value(*s));
      if (kind == K::Status || kind == K::Presence) return FieldValue(true);
      return FieldValue();
    }
    case Peek::True:
    case Peek::False: {
      auto b = r.read_bool();
      if (!b) return std::move(b).error();
      if (kind == K::Status || kind == K::Flag) return FieldValue(*b);
      if (kind == K::Any) return FieldValue(Value(*b));
      if (kind == K::Presence) return FieldValue(true);
      return FieldValue();
    }
    case Peek::Null: {
      KELVANE_JSON_TRY(r.read_null());
      if (kind == K::Presence) return FieldValue(false);
      return FieldValue();
    }
    default: {
      // Arrays and objects are read in full, nesting counted.
      auto v = parse_value(r);
      if (!v) return std::move(v).error();
      if (kind == K::Status || kind == K::Presence) return FieldValue(true);
      if (kind == K::Any) return FieldValue(std::move(*v));
      return FieldValue();
    }
  }
}

FieldValue field_from_value(Value&& v, FieldKind kind) {
  switch (v.kind()) {
    case Kind::Null:
      return kind == K::Presence ? FieldValue(false) : FieldValue();
    case Kind::Bool:
      if (kind == K::Status || kind == K::Flag) return v.as_bool();
      break;
    case Kind::U64:
      return convert_number(Number{Number::Kind::U64, v.as_u64(), 0, 0.0}, kind);
    case Kind::I64:
      return convert_number(Number{Number::Kind::NegI64, 0, v.as_i64(), 0.0}, kind);
    case Kind::F64:
      return convert_number(Number{Number::Kind::F64, 0, 0, v.as_f64()}, kind);
    case Kind::String:
      if (kind == K::Text) return std::move(v.as_string());
      break;
    case Kind::Array:
    case Kind::Object:
      break;
  }
  if (kind == K::Any) return FieldValue(std::move(v));
  if (kind == K::Status || kind == K::Presence) return FieldValue(true);
  return FieldValue();
}

Status open_record_from_value(Value&& v, const OpenRecordSpec& spec, OpenRecord& out) {
  if (!v.is_object()) return Error(msg::invalid_type(Found::of(v), spec.name(), spec.null_word()));
  const auto fields = spec.fields();
  out.fields.assign(fields.size(), FieldValue());
  std::array<bool, kMaxOpenFields> seen{};
  for (auto& m : v.as_object()) {
    const std::size_t idx = spec.find(m.key);
    if (idx == OpenRecordSpec::kNone) {
      if (spec.keeps_unlisted()) out.kept.emplace_back(std::move(m.key), std::move(m.value));
      continue;
    }
    seen[idx] = true;
    out.fields[idx] = field_from_value(std::move(m.value), fields[idx].kind);
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].kind == FieldKind::Presence && !seen[i]) out.fields[i] = false;
  }
  return {};
}

Result<Found> take_found(Reader& r) {
  switch (r.peek_kind()) {
    case Peek::Null:
      KELVANE_JSON_TRY(r.read_null());
      return Found::null();
    case Peek::True:
    case Peek::False: {
      auto b = r.read_bool();
      if (!b) return std::move(b).error();
      return Found::boolean(*b);
    }
    case Peek::Number: {
      auto n = r.read_number();
      if (!n) return std::move(n).error();
      return Found::number(*n);
    }
    case Peek::String: {
      auto s = r.read_str();
      if (!s) return std::move(s).error();
      return Found::string(*s);
    }
    case Peek::Array:
      r.bump();
      return Found::sequence();
    case Peek::Object:
      r.bump();
      return Found::map();
    default: {
      auto v = parse_value(r);
      if (!v) return std::move(v).error();
      return Found::other("value");
    }
  }
}

Object kept_object(KeptMembers&& kept) {
  std::vector<Object::Member> members;
  members.reserve(kept.size());
  for (auto& [k, v] : kept) members.push_back(Object::Member{std::move(k), std::move(v)});
  kept.clear();
  Object out;
  out.assign_unsorted(std::move(members));
  return out;
}

}  // namespace kelvane::core::json
