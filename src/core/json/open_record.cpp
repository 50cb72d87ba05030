/*
 * Turns JSON objects into records whose fields a spec lists, storing each value by the kind its
 * field asks for; a value that does not fit the kind leaves the field empty instead of failing.
 * Keys go through the spec's small hash table to a field index, and unlisted keys are skipped or
 * kept. Three roads share these conversions: member by member from a Reader, from a Value already
 * built, and a flat one that fills rows of tagged slots for a whole table of records. The flat
 * road remembers the bytes between values in an earlier record, so a record laid out alike needs
 * no key lookups. It falls back to the general reader calls wherever the text differs.
 */
#include "core/json/open_record.hpp"

#include <bit>
#include <cstring>
#include <limits>

#include "core/json/number_text.hpp"
#include "core/table/hash.hpp"

namespace kelvane::core::json {
namespace {

using K = FieldKind;

// Key equality with the length and first byte checked before the bytes.
inline bool same_key(std::string_view a, std::string_view b) {
  // The empty test guards a[0]; the sizes are equal by then, so b[0] exists too.
  return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a == b));
}

// A number that the kind cannot hold gives the empty value, not an error. Unsigned takes only U64,
// so -1 and 1.5 both come out empty.
FieldValue convert_number(const Number& n, FieldKind kind) {
  switch (kind) {
    case K::Number:
      return n.as_f64();
    case K::Unsigned:
      if (n.kind == Number::Kind::U64) return n.u;
      return {};
    case K::Integer:
      // A U64 above the signed maximum must not be cast: 9223372036854775807 is stored,
      // 9223372036854775808 falls through to the empty value.
      if (n.kind == Number::Kind::U64 &&
          n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(n.u);
      if (n.kind == Number::Kind::NegI64) return n.i;
      return {};
    case K::Status:
      // A number is a true status unless it equals zero: 0, 0.0 and -0.0 give false, 0.5 and -1
      // give true.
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
  // Only the first kMaxOpenFields entries get a slot and a bit in plain_.
  for (std::size_t i = 0; i < fields.size() && i < kMaxOpenFields; ++i) {
    // Plain means that the key stands in JSON text exactly as it is, with no escape needed. Bytes
    // from 0x80 up fail one of the two range tests whether char is signed or not.
    bool is_plain = true;
    for (char c : fields[i].key)
      if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') is_plain = false;
    if (is_plain) plain_ |= std::uint64_t{1} << i;
    std::size_t h = slot_of(fields[i].key);
    bool present = false;
    // Linear probing walks to the end of the chain even after meeting an equal key, so h always
    // ends on a free slot. With a key listed twice the first entry stays, and find() never returns
    // the second.
    while (slots_[h] != kEmpty) {
      if (fields[slots_[h]].key == fields[i].key) present = true;
      h = (h + 1) & kMask;
    }
    if (!present) slots_[h] = static_cast<std::uint16_t>(i);
  }
}

std::size_t OpenRecordSpec::find(std::string_view key) const {
  // Only a match or an empty slot ends the probe, so the table must always keep at least one slot
  // free. The step and the mask must stay the same as in the constructor, or stored keys are
  // missed.
  for (std::size_t h = slot_of(key);; h = (h + 1) & kMask) {
    const std::uint16_t i = slots_[h];
    if (i == kEmpty) return kNone;
    if (same_key(fields_[i].key, key)) return i;
  }
}

// Mixes the length with the first, middle and last byte, so the cost does not grow with the key.
// For "id" the word is 0x6464690002: size 2, 'i' at bit 16, 'd' at bits 24 and 32. Keys such as
// "abcde" and "axcye" give the same word and are told apart by same_key() in find(). The casts to
// unsigned char keep high bytes from spreading their sign over the other parts.
std::size_t OpenRecordSpec::slot_of(std::string_view k) {
  std::uint64_t w = k.size();
  if (!k.empty()) {
    w |= static_cast<std::uint64_t>(static_cast<unsigned char>(k[0])) << 16;
    w |= static_cast<std::uint64_t>(static_cast<unsigned char>(k[k.size() / 2])) << 24;
    w |= static_cast<std::uint64_t>(static_cast<unsigned char>(k.back())) << 32;
  }
  return core::table::golden_slot(w, kBits);
}

Status read_open_member(Reader& r, const OpenRecordSpec& spec, std::string_view key,
                        OpenRecord& out, std::array<bool, kMaxOpenFields>& seen) {
  return read_open_member_at(r, spec, spec.find(key), key, out, seen);
}

// The reader stands behind the key and before its colon. idx must come from this spec's find(),
// and out.fields must already hold one entry per listed field, since it is indexed without a
// check. seen belongs to one record and has to start all false.
Status read_open_member_at(Reader& r, const OpenRecordSpec& spec, std::size_t idx,
                           std::string_view key, OpenRecord& out,
                           std::array<bool, kMaxOpenFields>& seen) {
  const auto fields = spec.fields();
  if (idx == OpenRecordSpec::kNone) {
    if (!spec.keeps_unlisted()) {
      KELVANE_JSON_TRY(r.expect_colon());
      return r.skip_value();
    }
    // The copy comes before the next reader call, because a key written with escapes is a view
    // into the reader's scratch, which later reads may overwrite.
    std::string k(key);
    KELVANE_JSON_TRY(r.expect_colon());
    auto v = parse_value(r);
    if (!v) return std::move(v).error();
    out.kept.emplace_back(std::move(k), std::move(*v));
    return {};
  }
  if (seen[idx]) {
    switch (fields[idx].repeat) {
      case Repeat::Refused:
        return r.placed(msg::duplicate_field(fields[idx].key));
      case Repeat::LastWins:
        // Dropping the first value now means that a second one that fails to parse does not leave
        // the old value behind.
        out.fields[idx].emplace<std::monostate>();
        break;
      case Repeat::RefusedAtEnd:
        // Reading goes on and the later value still replaces the field. Only the first repeated
        // key is noted, for the caller to report once the record is done.
        if (out.repeated.empty()) out.repeated = fields[idx].key;
        break;
    }
  }
  seen[idx] = true;
  KELVANE_JSON_TRY(r.expect_colon());
  if (fields[idx].kind == K::Presence) {
    // Presence asks only whether the value is something other than null: null gives false, while
    // 0, false and [] all give true.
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

// Does the same as convert_number(), but builds the two commonest kinds in place.
void store_number(const Number& n, FieldKind kind, FieldValue& out) {
  switch (kind) {
    case K::Number:
      out.emplace<double>(n.as_f64());
      return;
    case K::Unsigned:
      // out may hold an earlier value, so a number that does not fit has to reset it instead of
      // leaving it alone.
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
  // peek() is negative at the end of the text; the unsigned subtraction turns that into a huge
  // number, so it fails the digit test. The error then comes from read_field().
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

// Reads one whole value whatever the kind, so the reader always ends behind it on success. Only
// bad text is an error; a string in a Number field, for example, is consumed and gives the empty
// value.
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

// The counterpart of read_field() for a value already in memory. Numbers are wrapped as a Number
// again so that both roads share convert_number() and its range rules.
FieldValue field_from_value(Value&& v, FieldKind kind) {
  switch (v.kind()) {
    case Kind::Null:
      return kind == K::Presence ? FieldValue(false) : FieldValue();
    case Kind::Bool:
      if (kind == K::Status || kind == K::Flag) return v.as_bool();
      break;
    case Kind::U64:
      return convert_number(Number{Number::Kind::U64, v.as_u64(), 0, 0.0}, kind);
    // An I64 is passed as NegI64, so an Unsigned field gets nothing from it.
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
  // Cases that broke out above meet here. v is still whole at this point, because the string is
  // moved out only on the path that returns.
  if (kind == K::Any) return FieldValue(std::move(v));
  if (kind == K::Status || kind == K::Presence) return FieldValue(true);
  return FieldValue();
}

Status open_record_from_value(Value&& v, const OpenRecordSpec& spec, OpenRecord& out) {
  if (!v.is_object()) return Error(msg::invalid_type(Found::of(v), spec.name(), spec.null_word()));
  const auto fields = spec.fields();
  // Resets every field, while out.kept is only appended to.
  out.fields.assign(fields.size(), FieldValue());
  std::array<bool, kMaxOpenFields> seen{};
  for (auto& m : v.as_object()) {
    const std::size_t idx = spec.find(m.key);
    if (idx == OpenRecordSpec::kNone) {
      if (spec.keeps_unlisted()) out.kept.emplace_back(std::move(m.key), std::move(m.value));
      continue;
    }
    // Here seen serves only the presence defaults below. The repeat rules are not consulted, and a
    // later member with the same key would simply overwrite the field.
    seen[idx] = true;
    out.fields[idx] = field_from_value(std::move(m.value), fields[idx].kind);
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].kind == FieldKind::Presence && !seen[i]) out.fields[i] = false;
  }
  return {};
}

// Consumes a value to describe it in a type error. For an array or object only the opening bracket
// is taken, so the reader is left inside the value and the caller has to stop with an error, as
// next_open_table_member() does.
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

// Members are handed over in the order they were read, and kept is left empty for reuse.
Object kept_object(KeptMembers&& kept) {
  std::vector<Object::Member> members;
  members.reserve(kept.size());
  for (auto& [k, v] : kept) members.push_back(Object::Member{std::move(k), std::move(v)});
  kept.clear();
  Object out;
  out.assign_unsorted(std::move(members));
  return out;
}

FieldSlot to_slot(FieldValue&& f, SlotSides sides) {
  FieldSlot s;
  // The tag is the index of the variant's alternative: 0 empty, 1 double, 2 unsigned, 3 signed, 4
  // bool, 5 text, 6 value. number_into(), value_into() and from_slot() write or test these numbers
  // directly, so reordering FieldValue means changing them all.
  s.tag = static_cast<std::uint8_t>(f.index());
  switch (f.index()) {
    case 1:
      std::memcpy(&s.bits, &std::get<1>(f), sizeof s.bits);
      break;
    case 2:
      s.bits = std::get<2>(f);
      break;
    case 3:
      std::memcpy(&s.bits, &std::get<3>(f), sizeof s.bits);
      break;
    case 4:
      s.bits = std::get<4>(f) ? 1 : 0;
      break;
    case 5:
      // The slot holds the position the text is about to take, so the size is read before the
      // push. With three texts stored already, bits becomes 3. Entries must not be reordered or
      // removed afterwards, or the slots point at the wrong ones.
      s.bits = sides.texts.size();
      sides.texts.push_back(std::move(std::get<5>(f)));
      break;
    case 6:
      s.bits = sides.values.size();
      sides.values.push_back(std::move(std::get<6>(f)));
      break;
    default:
      break;
  }
  return s;
}

// texts and values must be the lists that were filled when the slot was made. They are const, so
// the text or value is copied out and the slot can be read again.
FieldValue from_slot(const FieldSlot& s, const std::vector<std::string>& texts,
                     const std::vector<Value>& values) {
  switch (s.tag) {
    case 1: {
      double d;
      std::memcpy(&d, &s.bits, sizeof d);
      return d;
    }
    case 2:
      return s.bits;
    case 3: {
      std::int64_t i;
      std::memcpy(&i, &s.bits, sizeof i);
      return i;
    }
    case 4:
      return s.bits != 0;
    case 5:
      return texts[s.bits];
    case 6:
      return values[s.bits];
    default:
      return {};
  }
}

// The flat road of open records, beside the reader's own cursor.
class SlotRecordRoad {
 public:
  SlotRecordRoad(Reader& r, const OpenRecordSpec& spec, SlotSides sides)
      : r_(r), spec_(spec), fields_(spec.fields()), sides_(sides) {
    for (std::size_t i = 0; i < fields_.size() && i < kMaxOpenFields; ++i)
      if (fields_[i].kind == K::Presence) presence_ |= std::uint64_t{1} << i;
  }

  Status table(const SlotTableHooks& hooks);

 private:
  // A listed index is kept in one byte, so it must stay below this mark.
  static constexpr std::uint8_t kUnlisted = 0xFF;
  // One member of a record as its text ran: the bytes from the end of the
  // previous value (or from the opening brace) to the start of this one,
  // and what the key there is. An unlisted step keeps its key as a view into
  // the text, so an unlisted key written with escapes (decoded into the
  // reader's scratch) has no gap.
  struct Step {
    const char* gap = nullptr;
    std::size_t len = kNoGap;
    std::uint8_t idx = kUnlisted;
    std::string_view key;  // unlisted keys: the key, in the text
  };
  // The largest size there is: the length test in record() can never pass, so a step without a gap
  // always sends its member to the general road.
  static constexpr std::size_t kNoGap = ~std::size_t{0};
  struct Shape {
    std::array<Step, kMaxOpenFields> steps;
    std::size_t n = 0;
  };

  Status record(FieldSlot* row, const SlotTableHooks& hooks);
  Status value_into(FieldKind kind, FieldSlot& slot);
  Status unlisted_value(std::string_view key);
  bool quick_skip_array() noexcept;
  void number_into(const Number& n, FieldKind kind, FieldSlot& slot);

  Reader& r_;
  const OpenRecordSpec& spec_;
  std::span<const FieldSpec> fields_;
  SlotSides sides_;
  std::uint64_t presence_ = 0;  // the presence fields, one bit each
  KeptMembers kept_;
  // One shape is read while the other is written, and a swap of the pointers makes the new one
  // current. The pointers aim into this object, so a copied road would still use the shapes of the
  // one it was copied from.
  Shape shapes_[2];
  Shape* prev_ = &shapes_[0];
  Shape* cur_ = &shapes_[1];
};

// Writes nothing when the number does not fit the kind, unlike store_number(). The slot must
// therefore be empty beforehand: a fresh row, or one cleared by record() for a repeated key.
[[gnu::always_inline]] inline void SlotRecordRoad::number_into(const Number& n, FieldKind kind,
                                                              FieldSlot& slot) {
  switch (kind) {
    case K::Number: {
      const double d = n.as_f64();
      std::memcpy(&slot.bits, &d, sizeof d);
      slot.tag = 1;
      return;
    }
    case K::Unsigned:
      if (n.kind == Number::Kind::U64) {
        slot.bits = n.u;
        slot.tag = 2;
      }
      return;
    case K::Integer:
      if (n.kind == Number::Kind::U64 &&
          n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        // The value is within the signed range, so its unsigned bits are also its signed bits.
        slot.bits = n.u;
        slot.tag = 3;
      } else if (n.kind == Number::Kind::NegI64) {
        std::memcpy(&slot.bits, &n.i, sizeof n.i);
        slot.tag = 3;
      }
      return;
    case K::Status:
      slot.bits = n.as_f64() == 0.0 ? 0 : 1;
      slot.tag = 4;
      return;
    case K::Any:
      slot.bits = sides_.values.size();
      sides_.values.emplace_back(n);
      slot.tag = 6;
      return;
    case K::Flag:
    case K::Text:
    case K::Presence:
      return;
  }
}

// The value of a listed key, the reader at it (or at the blanks before it).
[[gnu::always_inline]] inline Status SlotRecordRoad::value_into(FieldKind kind, FieldSlot& slot) {
  const int c = r_.peek();
  if (kind == K::Presence) {
    if (c == 'n') {
      KELVANE_JSON_TRY(r_.read_null());
      slot = FieldSlot{0, 4};
    } else {
      // quick_skip_array() takes nothing when it gives up, so skip_value() starts again from the
      // same '['.
      if (c != '[' || !quick_skip_array()) KELVANE_JSON_TRY(r_.skip_value());
      slot = FieldSlot{1, 4};
    }
    return {};
  }
  if (c == '-' || static_cast<unsigned>(c - '0') < 10u) {
    Number n;
    // A false return, as for an exponent or with fewer than 48 bytes left, leaves the cursor in
    // place, and read_number() reads the same number from its start.
    if (!r_.quick_number(n)) {
      auto read = r_.read_number();
      if (!read) return std::move(read).error();
      n = *read;
    }
    number_into(n, kind, slot);
    return {};
  }
  // The literals true and false, whole (the byte behind them is the next
  // reader's to judge, as after read_bool()).
  if ((c == 't' || c == 'f') && r_.end_ - r_.p_ >= 5) {
    const bool b = c == 't';
    if (std::memcmp(r_.p_, b ? "true" : "false", b ? 4 : 5) == 0) {
      r_.p_ += b ? 4 : 5;
      if (kind == K::Status || kind == K::Flag) {
        slot = FieldSlot{b ? 1u : 0u, 4};
      } else if (kind == K::Any) {
        // The index is taken before the value is added, so it names the new entry.
        slot = FieldSlot{sides_.values.size(), 6};
        sides_.values.emplace_back(b);
      }
      return {};
    }
  }
  auto f = read_field(r_, kind);
  if (!f) return std::move(f).error();
  slot = to_slot(std::move(*f), sides_);
  return {};
}

namespace {

// Blanks from p, as Reader::peek() skips them but on a cursor of its own: a
// line feed is mostly followed by an indent of spaces, taken eight at a time
// (the first byte that is not a space found by its place in a little-endian
// word; other machines take them one by one).
[[gnu::always_inline]] inline const char* skip_blanks(const char* p, const char* end) noexcept {
  while (p != end) {
    const char c = *p;
    if (c == '\n') {
      ++p;
      while (std::endian::native == std::endian::little && end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        // Spaces become zero bytes, and the lowest set bit lies in the first other byte. With four
        // spaces and then a quote, 0x22 ^ 0x20 = 0x02 puts that bit at 33, and 33 / 8 = 4 bytes
        // are skipped.
        const std::uint64_t other = w ^ 0x2020202020202020ull;
        if (other != 0) {
          p += std::countr_zero(other) / 8;
          break;
        }
        p += 8;
      }
      continue;
    }
    if (c != ' ' && c != '\t' && c != '\r') break;
    ++p;
  }
  return p;
}

}  // namespace

// An array of plain strings (printable ASCII, no escape) and numbers of the
// common shapes at the reader's '[', skipped as skip_value() skips it (it
// would accept the same text and stop at the same byte); false, with
// nothing taken, for any other text.
bool SlotRecordRoad::quick_skip_array() noexcept {
  const char* p = r_.p_ + 1;
  const char* const end = r_.end_;
  p = skip_blanks(p, end);
  if (p != end && *p == ']') {
    r_.p_ = p + 1;
    return true;
  }
  for (;;) {
    // quick_number() loads whole words and does not check for the end, so this much text must lie
    // ahead. The check is repeated for each element, and an array near the end of the text goes to
    // skip_value().
    if (end - p < 48) return false;
    const char c = *p;
    if (c == '"') {
      // The scan stops at any byte outside printable ASCII, at a quote and at a backslash. Only
      // the quote is accepted; the rest need the full string reader.
      ++p;
      while (p != end && *p >= 0x20 && *p < 0x7F && *p != '"' && *p != '\\') ++p;
      if (p == end || *p != '"') return false;
      ++p;
    } else if (static_cast<unsigned>(c - '1') < 9u) {
      // A short integer; anything else goes to the number road.
      const char* q = p + 1;
      while (static_cast<unsigned>(*q - '0') < 10u && q - p < 18) ++q;
      // The loop above takes at most 18 digits. A further digit, a point or an exponent means the
      // text is not a short integer, and the number is read again from p.
      if (*q == '.' || *q == 'e' || *q == 'E' || static_cast<unsigned>(*q - '0') < 10u) {
        Number n;
        q = detail::quick_number(p, n);
        if (!q) return false;
      }
      p = q;
    } else if (c == '-' || c == '0') {
      Number n;
      p = detail::quick_number(p, n);
      if (!p) return false;
    } else {
      return false;
    }
    p = skip_blanks(p, end);
    if (p == end) return false;
    if (*p == ']') {
      r_.p_ = p + 1;
      return true;
    }
    // After the comma the loop demands another element, so "[1,]" meets ']' at the top and returns
    // false, leaving skip_value() to judge it.
    if (*p != ',') return false;
    p = skip_blanks(p + 1, end);
  }
}

Status SlotRecordRoad::unlisted_value(std::string_view key) {
  if (!spec_.keeps_unlisted()) return r_.skip_value();
  // Copied before the value is read, for the same reason as in read_open_member_at().
  std::string k(key);
  // Numbers, the usual unlisted values, as the tree builder makes them.
  const char c = r_.p_ != r_.end_ ? *r_.p_ : 0;
  if (c == '-' || static_cast<unsigned>(c - '0') < 10u) {
    Number n;
    if (r_.quick_number(n)) {
      kept_.emplace_back(std::move(k), Value(n));
      return {};
    }
  }
  auto v = parse_value(r_);
  if (!v) return std::move(v).error();
  kept_.emplace_back(std::move(k), std::move(*v));
  return {};
}

// Reads one record into row, which must hold one empty slot per listed field. For {"id": 1, "n":
// 2} the steps have the gaps `"id": ` and `, "n": `. The next record compares those bytes and goes
// straight to each value. The first record has no steps to follow and takes the general road
// throughout.
Status SlotRecordRoad::record(FieldSlot* row, const SlotTableHooks& hooks) {
  kept_.clear();
  // One bit per listed field, as in presence_, so kMaxOpenFields may not exceed 64. At the end
  // presence_ & ~seen gives the absent ones: 0b101 with 0b001 seen leaves 0b100, and row[2] is set
  // to false.
  std::uint64_t seen = 0;
  const FieldSpec* repeated = nullptr;  // the first key refused at the end
  KELVANE_JSON_TRY(r_.begin_object());
  const Shape& prev = *prev_;
  Shape& cur = *cur_;
  bool first = true;
  // Until the record leaves the previous record's steps, its own steps are
  // those; from then on they are written down as they come.
  bool own = false;
  std::size_t j = 0;  // members read
  std::size_t k = 0;  // the step of the previous record to try next
  // On the first departure, the steps matched so far are copied from the previous shape, as they
  // were only counted until then. j goes on counting beyond the array's capacity so that the end
  // can tell an incomplete shape.
  auto note = [&](const Step& step) {
    if (!own) {
      own = true;
      for (std::size_t i = 0; i < j && i < kMaxOpenFields; ++i) cur.steps[i] = prev.steps[i];
    }
    if (j < kMaxOpenFields) cur.steps[j] = step;
    ++j;
  };
  for (;;) {
    if (k < prev.n) {
      // The shaped road: the same bytes up to the value as the previous
      // record had here, and a key not yet met in this record. The first
      // step is only tried for the first member, so a comma is never
      // missed.
      const Step& s = prev.steps[k];
      // The general road accepted these same bytes before, so comma, key, colon and blanks need no
      // new check. The length comes first to keep the comparison inside the text. A key already
      // seen goes to the general road, where the repeat rules are.
      if (static_cast<std::size_t>(r_.end_ - r_.p_) >= s.len &&
          detail::same_bytes(r_.p_, s.gap, s.len) &&
          (s.idx == kUnlisted || ((seen >> s.idx) & 1u) == 0)) {
        r_.p_ += s.len;
        if (own) {
          note(s);
        } else {
          ++j;
        }
        ++k;
        // Should the next member leave the shape, next_key() has to know that a comma is due.
        first = false;
        if (s.idx == kUnlisted) {
          KELVANE_JSON_TRY(unlisted_value(s.key));
          continue;
        }
        seen |= std::uint64_t{1} << s.idx;
        KELVANE_JSON_TRY(value_into(fields_[s.idx].kind, row[s.idx]));
        continue;
      }
    }
    // The general road, which also words every failure.
    const char* const mark = r_.p_;
    std::string_view key;
    auto more = r_.next_key(first, key);
    if (!more) return std::move(more).error();
    if (!*more) break;
    // Whether the key's text is the key itself.
    const bool plain = key.data() >= r_.begin_ && key.data() < r_.end_;
    const std::size_t idx = spec_.find(key);
    Step step;
    if (idx == OpenRecordSpec::kNone) {
      std::string k_owned;
      if (spec_.keeps_unlisted()) k_owned.assign(key);
      KELVANE_JSON_TRY(r_.expect_colon());
      // Moves past the blanks behind the colon, so that the gap runs right up to the value.
      r_.peek();
      if (plain) {
        step.gap = mark;
        step.len = static_cast<std::size_t>(r_.p_ - mark);
        step.key = key;
      }
      note(step);
      // Ends the shaped road until a listed key finds its place in the previous record again.
      k = prev.n;
      if (!spec_.keeps_unlisted()) {
        KELVANE_JSON_TRY(r_.skip_value());
      } else {
        auto v = parse_value(r_);
        if (!v) return std::move(v).error();
        kept_.emplace_back(std::move(k_owned), std::move(*v));
      }
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << idx;
    if (seen & bit) {
      switch (fields_[idx].repeat) {
        case Repeat::Refused:
          return r_.placed(msg::duplicate_field(fields_[idx].key));
        case Repeat::LastWins:
          // value_into() leaves the slot alone when the type does not fit. Without this,
          // {"n":1,"n":-1} with an Unsigned n would keep 1 instead of ending empty.
          row[idx] = FieldSlot{};
          break;
        case Repeat::RefusedAtEnd:
          if (repeated == nullptr) repeated = &fields_[idx];
          break;
      }
    }
    seen |= bit;
    KELVANE_JSON_TRY(r_.expect_colon());
    r_.peek();
    // A listed key gets its gap even if written with escapes, since its index is all that a later
    // match needs.
    step.gap = mark;
    step.len = static_cast<std::size_t>(r_.p_ - mark);
    step.idx = static_cast<std::uint8_t>(idx);
    note(step);
    // The previous record's members after this key are tried next.
    k = prev.n;
    // If the previous record had a, b, c and this one has a, x, b, c, then x turns the shaped road
    // off, b is found at step 1, and c is tried from step 2 again.
    for (std::size_t i = 0; i < prev.n; ++i) {
      if (prev.steps[i].idx == idx) {
        k = i + 1;
        break;
      }
    }
    KELVANE_JSON_TRY(value_into(fields_[idx].kind, row[idx]));
  }
  if (own) {
    // A record with more members than steps leaves no shape, so the next one takes the general
    // road. Without own nothing is swapped, so a record that merely stops early does not lose the
    // longer shape.
    cur.n = j <= kMaxOpenFields ? j : 0;
    std::swap(prev_, cur_);
  }
  // Presence fields that never appeared read as false.
  for (std::uint64_t absent = presence_ & ~seen; absent != 0; absent &= absent - 1)
    row[std::countr_zero(absent)] = FieldSlot{0, 4};
  // A repeated key noted earlier fails here in place of the finish hook. The hook must take what
  // it wants from kept_ now, as the next record clears it.
  Status finished = repeated == nullptr ? hooks.finish(hooks.context, kept_)
                                        : Status(Error(msg::duplicate_field(repeated->key)));
  if (!finished) {
    Error e = std::move(finished).error();
    r_.place(e);
    return e;
  }
  return r_.end_object();
}

Status SlotRecordRoad::table(const SlotTableHooks& hooks) {
  switch (r_.peek_kind()) {
    case Peek::Object: {
      KELVANE_JSON_TRY(r_.begin_object());
      bool first = true;
      for (;;) {
        std::string owned;
        auto more = next_open_table_member(r_, spec_, first, owned);
        if (!more) return std::move(more).error();
        if (!*more) break;
        // The row is written to until record() returns, so the pointer from add must stay valid
        // that long, and finish is called before the next add.
        FieldSlot* row = hooks.add(hooks.context, std::move(owned));
        KELVANE_JSON_TRY(record(row, hooks));
      }
      return r_.end_object();
    }
    default:
      // Anything but an object yields no rows and, if its text is well formed, no error.
      return skip_open_table(r_);
  }
}

Result<bool> next_open_table_member(Reader& r, const OpenRecordSpec& spec, bool& first,
                                    std::string& key) {
  std::string_view k;
  auto more = r.next_key(first, k);
  if (!more) return std::move(more).error();
  if (!*more) return false;
  // Copied before the reader moves on, as k may be a view into its scratch.
  key.assign(k);
  KELVANE_JSON_TRY(r.expect_colon());
  // On a true result the reader stands at the '{', which record() then consumes. Any other value
  // is an error, null included; the end of the text is told apart first so that it reads as a
  // syntax error, not a wrong type.
  if (r.peek() != '{') {
    if (r.peek() < 0) return r.fail_here(Syntax::EofValue);
    auto found = take_found(r);
    if (!found) return std::move(found).error();
    return r.placed(msg::invalid_type(*found, spec.name(), spec.null_word()));
  }
  return true;
}

Status skip_open_table(Reader& r) {
  if (r.peek_kind() != Peek::Array) return r.skip_value();
  KELVANE_JSON_TRY(r.begin_array());
  bool first = true;
  for (;;) {
    auto more = r.next_element(first);
    if (!more) return std::move(more).error();
    if (!*more) break;
    KELVANE_JSON_TRY(r.skip_value());
  }
  return r.end_array();
}

Status read_open_slot_table(Reader& r, const OpenRecordSpec& spec, SlotSides sides,
                            const SlotTableHooks& hooks) {
  // A new road for each call, so the remembered gaps, which point into this reader's text, never
  // outlive the table.
  SlotRecordRoad flat(r, spec, sides);
  return flat.table(hooks);
}

}  // namespace kelvane::core::json
