/*
 * Encodes and decodes structs in the Thrift compact protocol: the writer appends bytes to out_,
 * and the reader walks from p_ towards end_. Field ids are stored relative to the previous field,
 * so both sides keep the current id in last_ and push it on stack_ while a nested struct is open.
 * The reader reports bad input through fail() and then returns zero, false or an empty view, so a
 * result means something only while ok() holds. A struct is read by calling enter(), then next()
 * until it returns false, with each field's value read or skipped before the following next().
 */
#include "core/parquet/thrift.hpp"

namespace kelvane::core::parquet::thrift {
namespace {
constexpr std::size_t kMaxDepth = 64;
// Maps small magnitudes of either sign to small numbers, so they make short varints: 0, -1, 1, -2
// become 0, 1, 2, 3. The shift by 63 gives all ones for a negative value, which flips the bits.
std::uint64_t zigzag(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
std::int64_t unzigzag(std::uint64_t v) {
  return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}
}  // namespace

void Writer::varint(std::uint64_t v) {
  // Low seven bits go first, with the top bit set on each byte but the last: 300 becomes 0xAC
  // 0x02.
  while (v >= 0x80) {
    out_.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out_.push_back(static_cast<std::uint8_t>(v));
}

void Writer::field(std::int16_t id, Type t) {
  const int delta = id - last_;
  // A step of 1 to 15 fits in the high nibble beside the type. Going from id 1 to id 20 does not,
  // so the type byte is followed by zigzag(20), the varint 40. A zero high nibble tells the reader
  // which form it has.
  if (delta > 0 && delta <= 15) {
    out_.push_back(static_cast<std::uint8_t>((delta << 4) | t));
  } else {
    out_.push_back(t);
    varint(zigzag(id));
  }
  last_ = id;
}

void Writer::i16(std::int16_t id, std::int16_t v) {
  field(id, kI16);
  varint(zigzag(v));
}
void Writer::i32(std::int16_t id, std::int32_t v) {
  field(id, kI32);
  varint(zigzag(v));
}
void Writer::i64(std::int16_t id, std::int64_t v) {
  field(id, kI64);
  varint(zigzag(v));
}
void Writer::boolean(std::int16_t id, bool v) {
  // The type nibble carries the value itself, so no payload follows.
  field(id, v ? kTrue : kFalse);
}
void Writer::binary(std::int16_t id, std::string_view v) {
  field(id, kBinary);
  list_binary(v);
}
void Writer::begin_struct(std::int16_t id) {
  field(id, kStruct);
  begin_element();
}
// Starts a struct that is a list element, which has no field header. Each call needs a matching
// end_struct(), which pops the saved id.
void Writer::begin_element() {
  stack_.push_back(last_);
  last_ = 0;
}
void Writer::end_struct() {
  out_.push_back(0);
  last_ = stack_.back();
  stack_.pop_back();
}
void Writer::begin_list(std::int16_t id, Type elem, std::size_t n) {
  field(id, kList);
  // A count nibble of 15 marks the long form, so 15 itself already needs the separate varint.
  if (n < 15) {
    out_.push_back(static_cast<std::uint8_t>((n << 4) | elem));
  } else {
    out_.push_back(static_cast<std::uint8_t>(0xF0 | elem));
    varint(n);
  }
}
void Writer::list_i32(std::int32_t v) {
  varint(zigzag(v));
}
void Writer::list_binary(std::string_view v) {
  varint(v.size());
  out_.insert(out_.end(), v.begin(), v.end());
}

std::uint64_t Reader::varint() {
  std::uint64_t v = 0;
  // Allows at most ten bytes, enough for 64 bits.
  for (int shift = 0; shift < 64; shift += 7) {
    if (p_ >= end_) {
      fail("Thrift varint runs past the end");
      return 0;
    }
    const std::uint8_t b = *p_++;
    v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return v;
  }
  fail("Thrift varint is too long");
  return 0;
}

bool Reader::enter() {
  if (stack_.size() >= kMaxDepth) {
    fail("Thrift structs nest too deeply");
    return false;
  }
  stack_.push_back(last_);
  last_ = 0;
  return ok();
}

bool Reader::next(std::int16_t& id, Type& type) {
  if (!ok()) return false;
  if (p_ >= end_) {
    fail("Thrift struct runs past the end");
    return false;
  }
  const std::uint8_t b = *p_++;
  type = static_cast<Type>(b & 0x0F);
  if (type == kStop) {
    // The stop byte closes the struct, so numbering resumes from the id saved by enter().
    if (!stack_.empty()) {
      last_ = stack_.back();
      stack_.pop_back();
    }
    return false;
  }
  const int delta = b >> 4;
  if (delta) {
    id = static_cast<std::int16_t>(last_ + delta);
  } else {
    const std::int64_t v = unzigzag(varint());
    if (v < INT16_MIN || v > INT16_MAX) {
      fail("Thrift field id out of range");
      return false;
    }
    id = static_cast<std::int16_t>(v);
  }
  if (type > kStruct) {
    fail("unknown Thrift type " + std::to_string(static_cast<int>(type)));
    return false;
  }
  last_ = id;
  return ok();
}

std::int32_t Reader::i32(Type t) {
  if (t != kI32 && t != kI16 && t != kByte) {
    fail("Thrift field has an unexpected type");
    return 0;
  }
  // A byte is stored raw and sign-extended here, not as a zigzag varint.
  if (t == kByte) {
    if (p_ >= end_) return fail("Thrift byte runs past the end"), 0;
    return static_cast<std::int8_t>(*p_++);
  }
  const std::int64_t v = unzigzag(varint());
  if (v < INT32_MIN || v > INT32_MAX) {
    fail("Thrift i32 out of range");
    return 0;
  }
  return static_cast<std::int32_t>(v);
}

std::int64_t Reader::i64(Type t) {
  if (t == kI64) return unzigzag(varint());
  return i32(t);
}

bool Reader::boolean(Type t) {
  if (t == kTrue) return true;
  if (t == kFalse) return false;
  fail("Thrift field is not a boolean");
  return false;
}

std::string_view Reader::binary() {
  const std::uint64_t n = varint();
  if (!ok()) return {};
  if (n > static_cast<std::uint64_t>(end_ - p_)) {
    fail("Thrift binary length runs past the end");
    return {};
  }
  // The view points into the input buffer and copies nothing, so it must not outlive that buffer.
  std::string_view v(reinterpret_cast<const char*>(p_), n);
  p_ += n;
  return v;
}

bool Reader::list(Type& elem, std::size_t& count) {
  if (p_ >= end_) return fail("Thrift list runs past the end"), false;
  const std::uint8_t b = *p_++;
  elem = static_cast<Type>(b & 0x0F);
  std::uint64_t n = b >> 4;
  if (n == 15) n = varint();
  if (!ok()) return false;
  // Every element takes at least one byte, so a count above the remaining bytes is rejected before
  // a caller can size anything by it.
  if (n > static_cast<std::uint64_t>(end_ - p_)) {
    fail("Thrift list count runs past the end");
    return false;
  }
  count = static_cast<std::size_t>(n);
  return true;
}

bool Reader::list_bool() {
  if (p_ >= end_) return fail("Thrift list runs past the end"), false;
  return *p_++ == 1;
}

void Reader::skip(Type t) {
  // Structs already open count towards the depth limit.
  skip(t, static_cast<int>(stack_.size()));
}

void Reader::skip(Type t, int depth) {
  if (!ok()) return;
  // Lists and maps do not touch stack_, so the depth argument is what bounds recursion through
  // them.
  if (depth >= static_cast<int>(kMaxDepth)) return fail("Thrift structs nest too deeply");
  switch (t) {
    case kTrue:
    case kFalse:
      return;
    case kByte:
      if (p_ >= end_) return fail("Thrift byte runs past the end");
      ++p_;
      return;
    case kI16:
    case kI32:
    case kI64:
      varint();
      return;
    case kDouble:
      if (end_ - p_ < 8) return fail("Thrift double runs past the end");
      p_ += 8;
      return;
    case kBinary:
      binary();
      return;
    case kList:
    case kSet: {
      Type elem;
      std::size_t n;
      if (!list(elem, n)) return;
      for (std::size_t i = 0; i < n && ok(); ++i) {
        // Booleans in a list occupy one byte each, whereas skip() consumes nothing for a boolean
        // field.
        if (elem == kTrue || elem == kFalse) {
          list_bool();
        } else {
          skip(elem, depth + 1);
        }
      }
      return;
    }
    case kMap: {
      const std::uint64_t n = varint();
      // An empty map is just the zero count, with no key and value type byte after it.
      if (n == 0 || !ok()) return;
      if (p_ >= end_ || n > static_cast<std::uint64_t>(end_ - p_)) {
        return fail("Thrift map runs past the end");
      }
      const std::uint8_t kv = *p_++;
      for (std::uint64_t i = 0; i < n && ok(); ++i) {
        skip(static_cast<Type>(kv >> 4), depth + 1);
        skip(static_cast<Type>(kv & 0x0F), depth + 1);
      }
      return;
    }
    case kStruct: {
      if (!enter()) return;
      std::int16_t id;
      Type ft;
      while (next(id, ft)) skip(ft, depth + 1);
      return;
    }
    default:
      return fail("unknown Thrift type " + std::to_string(static_cast<int>(t)));
  }
}

}  // namespace kelvane::core::parquet::thrift
