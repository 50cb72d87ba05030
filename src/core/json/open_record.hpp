// Open records of the exchange formats: a JSON object read as one row with
// one optional field per listed key (converted by the key's kind; a value of
// another kind leaves the field absent without error), the unlisted members
// kept as JSON values in document order, and a listed key given twice dealt
// with by its key's `Repeat` rule ("duplicate field `<key>`" at the repeat or
// once the record is read, or the last value kept). A format declares its
// records as tables of (key, kind, repeat); the readers here do the rest,
// with the JSON reader's texts ("invalid type: <found>, expected struct
// <Row>").
//
// Strict records (every key typed, unknown keys refused, defaults) are the
// `RecordSpec` of core/json/mapping.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/mapping.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"

namespace kelvane::core::json {

// How the value of a listed key is converted.
enum class FieldKind : std::uint8_t {
  Number,    // any JSON number, as a double
  Unsigned,  // an unsigned integer literal
  Integer,   // an unsigned or negative integer literal within the signed range
  Status,    // a number (true when not 0), a boolean; strings, arrays, objects true
  Flag,      // a boolean only
  Text,      // a string only
  Presence,  // true for any value but null (the value itself is skipped)
  Any,       // any value but null, kept whole as a JSON value
};

// What a record does with a listed key given twice.
enum class Repeat : std::uint8_t {
  Refused,       // "duplicate field `<key>`" at the repeat
  LastWins,      // the last value counts
  RefusedAtEnd,  // "duplicate field `<key>`" after the record's last member
                 // (the first such key met twice), as for keys a format
                 // gathers from the record once it is read
};

struct FieldSpec {
  std::string_view key;
  FieldKind kind;
  Repeat repeat = Repeat::Refused;
};

// One field of a row: absent, or the converted value.
using FieldValue =
    std::variant<std::monostate, double, std::uint64_t, std::int64_t, bool, std::string, Value>;

// The largest table of listed keys.
inline constexpr std::size_t kMaxOpenFields = 64;

// A record's listed keys with an index that finds a key in one comparison:
// a small open-addressing table hashed on the key's length and its first,
// middle and last bytes (their word's slot is the library's golden_slot).
// The first listing of a key wins. Its own shape rather than a
// core::table::FlatMap: the table is this record description's own 512 bytes (nothing to
// allocate, at most a quarter full), and a member's key is looked up once
// per member of every record, where the library's text hash reads the
// whole key.
class OpenRecordSpec {
 public:
  static constexpr std::size_t kNone = ~std::size_t{0};

  // What a record does with the members of unlisted keys.
  enum class Unlisted : std::uint8_t { Keep, Skip };

  // `name` is the expectation of a member that is not an object ("struct X");
  // `null_word` describes a null met there. Skipped unlisted members are
  // read for syntax only (no nesting allowance) and may repeat.
  OpenRecordSpec(std::string_view name, std::span<const FieldSpec> fields,
                 NullWord null_word = NullWord::UnitValue, Unlisted unlisted = Unlisted::Keep);

  std::string_view name() const { return name_; }
  NullWord null_word() const { return null_word_; }
  bool keeps_unlisted() const { return unlisted_ == Unlisted::Keep; }
  std::span<const FieldSpec> fields() const { return fields_; }
  // The position of `key` in the list, or kNone.
  std::size_t find(std::string_view key) const;
  // Whether the listed key at `i` is printable ASCII without quote or
  // backslash, so that its text in a document may be matched raw.
  bool plain(std::size_t i) const { return i < 64 && ((plain_ >> i) & 1u); }

 private:
  static constexpr unsigned kBits = 8;
  static constexpr std::size_t kSize = std::size_t{1} << kBits;  // over four times the longest list
  static constexpr std::size_t kMask = kSize - 1;
  static constexpr std::uint16_t kEmpty = 0xFFFF;
  static std::size_t slot_of(std::string_view k);

  std::string_view name_;
  std::span<const FieldSpec> fields_;
  NullWord null_word_;
  Unlisted unlisted_;
  std::uint64_t plain_ = 0;
  std::array<std::uint16_t, kSize> slots_;
};

using KeptMembers = std::vector<std::pair<std::string, Value>>;

// The fields of one record, in the order of its spec, and its unlisted
// members in document order.
struct OpenRecord {
  std::vector<FieldValue> fields;
  KeptMembers kept;
  // The first listed key refused at the record's end, once met twice.
  std::string_view repeated;
};

// The kept members as one sorted object, the last of repeated keys winning;
// one sort, so a record with many unlisted keys stays linear to read.
Object kept_object(KeptMembers&& kept);

// The listed-key positions of the previous record of a table, in member
// order. Records of one table mostly repeat their keys in one order, so each
// key is first compared with the key its predecessor had at that place.
struct KeyOrder {
  static constexpr std::uint8_t kUnknown = 0xFF;
  std::array<std::uint8_t, kMaxOpenFields> at{};
  std::size_t n = 0;
};

// Reads the object at the reader's position (its '{' not yet taken).
// `finish` sees the record after its last member, before the closing brace;
// its failure is placed there. A key refused at the end that was given twice
// fails there instead, and `finish` is not called. `order`, when given, guesses each key's
// position from the previous record and learns this record's order.
template <class Finish>
Status read_open_record(Reader& r, const OpenRecordSpec& spec, OpenRecord& out, Finish&& finish,
                        KeyOrder* order = nullptr);
inline Status read_open_record(Reader& r, const OpenRecordSpec& spec, OpenRecord& out) {
  return read_open_record(r, spec, out, [](OpenRecord&) { return Status{}; });
}

// One member of an open record, the reader behind its key: a listed key is
// converted into its field (a repeat fails, keeps the last value, or is
// noted in `out.repeated` by its key's rule), any other is kept. The caller
// must check `out.repeated` at the record's end and refuse the record when
// it is set, as read_open_record does.
Status read_open_member(Reader& r, const OpenRecordSpec& spec, std::string_view key,
                        OpenRecord& out, std::array<bool, kMaxOpenFields>& seen);
// The same with the key's position in the list (OpenRecordSpec::kNone for an
// unlisted key) already known.
Status read_open_member_at(Reader& r, const OpenRecordSpec& spec, std::size_t idx,
                           std::string_view key, OpenRecord& out,
                           std::array<bool, kMaxOpenFields>& seen);

// Converts a number read for a field of `kind` into the field.
void store_number(const Number& n, FieldKind kind, FieldValue& out);

// The same for a field that is still absent, as every field of a record is
// until its key is first met: the usual kinds are made in place.
inline void store_fresh_number(const Number& n, FieldKind kind, FieldValue& out) {
  if (kind == FieldKind::Number) {
    std::construct_at(&out, std::in_place_index<1>, n.as_f64());
  } else if (kind == FieldKind::Unsigned) {
    if (n.kind == Number::Kind::U64) std::construct_at(&out, std::in_place_index<2>, n.u);
  } else {
    store_number(n, kind, out);
  }
}

// Reads the value at the reader's position and converts it by `kind`.
Result<FieldValue> read_field(Reader& r, FieldKind kind);
// The same, written into `out`.
Status read_field_into(Reader& r, FieldKind kind, FieldValue& out);

// The same conversion of a value tree's value, taken over.
FieldValue field_from_value(Value&& v, FieldKind kind);

// A record from a value tree (taken over): an object's members in key order
// (a tree holds each key once, so no member repeats); any other value fails
// with "invalid type: <found>, expected <spec name>". No position.
Status open_record_from_value(Value&& v, const OpenRecordSpec& spec, OpenRecord& out);

// A table of open records: an object gives one (member key, record) entry
// per member, each member's value an object (else "invalid type: <found>,
// expected <spec name>", null named "unit value"); an array or a scalar is
// read completely and gives no entries. `finish` sees each record before
// its closing brace (as `read_open_record`, and likewise not for a record
// with a key refused at the end given twice), then `each` receives the key and
// the record (an OpenRecord&, whose fields and kept members it may take; the
// next record reuses its room); both may fail.
template <class Finish, class Each>
Status read_open_table(Reader& r, const OpenRecordSpec& spec, Finish&& finish, Each&& each);
template <class Each>
Status read_open_table(Reader& r, const OpenRecordSpec& spec, Each&& each) {
  return read_open_table(
      r, spec, [](OpenRecord&) { return Status{}; }, std::forward<Each>(each));
}

// One listed field of a record stored flat: the index of its FieldValue
// alternative (0 absent) and eight bytes of payload (a double, an integer, a
// boolean as 0 or 1); a text or a whole value is an index into its table's
// side lists.
struct FieldSlot {
  std::uint64_t bits = 0;
  std::uint8_t tag = 0;
};

// The side lists of a flat table.
struct SlotSides {
  std::vector<std::string>& texts;
  std::vector<Value>& values;
};

// A field moved into its flat slot, and the field of a slot.
FieldSlot to_slot(FieldValue&& f, SlotSides sides);
FieldValue from_slot(const FieldSlot& s, const std::vector<std::string>& texts,
                     const std::vector<Value>& values);

// What a flat table does with each record: `add` receives the member key of
// the next record and gives room for the record's slots (one per listed
// key, all absent); `finish` sees the unlisted members after the record's
// last member, before its closing brace (its failure is placed there), and
// may take them. A record in which a key refused at the end was given twice
// fails there with "duplicate field `<key>`" instead, and `finish` is not
// called.
struct SlotTableHooks {
  void* context;
  FieldSlot* (*add)(void* context, std::string&& key);
  Status (*finish)(void* context, KeptMembers& kept);
};

// A table of open records read flat (the same entries, conversions and
// failures as read_open_table): each record's listed fields go straight
// into the slots `add` gave, numbers converted into the slot's kind, texts
// and whole values to the side lists; unlisted members are kept (or skipped)
// as the record description directs and handed to `finish`. Records of one table mostly
// repeat the bytes between their values (separator, key, colon, blanks):
// where a record has the bytes the previous one had at that place, the value
// goes straight into its slot; any other text is read member by member.
Status read_open_slot_table(Reader& r, const OpenRecordSpec& spec, SlotSides sides,
                            const SlotTableHooks& hooks);
template <class Add, class Finish>
Status read_open_slot_table(Reader& r, const OpenRecordSpec& spec, SlotSides sides, Add&& add,
                            Finish&& finish) {
  struct Both {
    Add& add;
    Finish& finish;
  } both{add, finish};
  const SlotTableHooks hooks{
      &both,
      [](void* c, std::string&& key) -> FieldSlot* {
        return static_cast<Both*>(c)->add(std::move(key));
      },
      [](void* c, KeptMembers& kept) -> Status { return static_cast<Both*>(c)->finish(kept); }};
  return read_open_slot_table(r, spec, sides, hooks);
}

// Describes the value at the reader's position for a failure text and takes
// it: a scalar is read, an array or object gives up its opening bracket.
Result<Found> take_found(Reader& r);

// The next member of a table of open records (the table's '{' taken): its
// key into `key` and the reader at the record's '{'; false at the table's
// end; a member that is not an object fails as read_open_table says.
Result<bool> next_open_table_member(Reader& r, const OpenRecordSpec& spec, bool& first,
                                    std::string& key);
// A table given as an array or a scalar: read completely, no entries.
Status skip_open_table(Reader& r);

// ---------------------------------------------------------------------------

template <class Finish>
Status read_open_record(Reader& r, const OpenRecordSpec& spec, OpenRecord& out, Finish&& finish,
                        KeyOrder* order) {
  const auto fields = spec.fields();
  // Absent fields (a record's room reused for the next one resets only the
  // fields that hold a value); no kept member of an earlier record.
  if (out.fields.size() != fields.size()) {
    out.fields.clear();
    out.fields.resize(fields.size());
  } else {
    for (FieldValue& f : out.fields)
      if (f.index() != 0) f.template emplace<std::monostate>();
  }
  out.kept.clear();
  out.repeated = {};
  std::array<bool, kMaxOpenFields> seen{};
  KELVANE_JSON_TRY(r.begin_object());
  bool first = true;
  std::size_t j = 0;
  for (;;) {
    std::string_view key;
    // The key the previous record had at this place is matched on the raw
    // text first.
    std::size_t guess = OpenRecordSpec::kNone;
    if (order && j < order->n && order->at[j] != KeyOrder::kUnknown && spec.plain(order->at[j]))
      guess = order->at[j];
    if (guess != OpenRecordSpec::kNone && r.take_key(first, fields[guess].key)) {
      ++j;
      // The usual member: a listed key met for the first time, its colon and
      // a number of a common shape, stored straight into its field.
      const FieldKind kind = fields[guess].kind;
      if (!seen[guess] && kind != FieldKind::Presence && r.peek() == ':') {
        seen[guess] = true;
        r.bump();
        Number n;
        const int c = r.peek();
        if ((c == '-' || static_cast<unsigned>(c - '0') < 10u) && r.quick_number(n)) {
          store_fresh_number(n, kind, out.fields[guess]);
          continue;
        }
        KELVANE_JSON_TRY(read_field_into(r, kind, out.fields[guess]));
        continue;
      }
      KELVANE_JSON_TRY(read_open_member_at(r, spec, guess, fields[guess].key, out, seen));
      continue;
    }
    // The end of a record that ended where its predecessor did.
    if (guess == OpenRecordSpec::kNone && order && j == order->n && r.peek() == '}') break;
    auto more = r.next_key(first, key);
    if (!more) return std::move(more).error();
    if (!*more) break;
    std::size_t idx = spec.find(key);
    if (order && j < kMaxOpenFields)
      order->at[j] =
          idx == OpenRecordSpec::kNone ? KeyOrder::kUnknown : static_cast<std::uint8_t>(idx);
    ++j;
    // A listed key met for the first time and followed by its colon is read
    // here; anything else (repeats, presence keys, unlisted keys, broken
    // text) takes the general road, which also words the failures.
    if (idx != OpenRecordSpec::kNone && !seen[idx] && fields[idx].kind != FieldKind::Presence &&
        r.peek() == ':') {
      seen[idx] = true;
      r.bump();
      KELVANE_JSON_TRY(read_field_into(r, fields[idx].kind, out.fields[idx]));
      continue;
    }
    KELVANE_JSON_TRY(read_open_member_at(r, spec, idx, key, out, seen));
  }
  if (order) order->n = j < kMaxOpenFields ? j : kMaxOpenFields;
  // Presence fields that never appeared read as false.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].kind == FieldKind::Presence && !seen[i]) out.fields[i] = false;
  }
  Status finished =
      out.repeated.empty() ? finish(out) : Status(Error(msg::duplicate_field(out.repeated)));
  if (!finished) {
    Error e = std::move(finished).error();
    r.place(e);
    return e;
  }
  return r.end_object();
}

template <class Finish, class Each>
Status read_open_table(Reader& r, const OpenRecordSpec& spec, Finish&& finish, Each&& each) {
  switch (r.peek_kind()) {
    case Peek::Object: {
      KELVANE_JSON_TRY(r.begin_object());
      bool first = true;
      KeyOrder order;
      // One record's room serves every record of the table.
      OpenRecord record;
      for (;;) {
        std::string owned;
        auto more = next_open_table_member(r, spec, first, owned);
        if (!more) return std::move(more).error();
        if (!*more) break;
        KELVANE_JSON_TRY(read_open_record(r, spec, record, finish, &order));
        KELVANE_JSON_TRY(each(std::move(owned), record));
      }
      return r.end_object();
    }
    default:
      return skip_open_table(r);
  }
}

}  // namespace kelvane::core::json
