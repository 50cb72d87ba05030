// Thrift compact protocol: the encoding of Parquet's footer and page headers.
// The writer emits exactly the fields it is given; the reader walks fields
// one at a time, skips the ones its caller does not know, and never trusts a
// declared length beyond the bytes it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::core::parquet::thrift {

enum Type : std::uint8_t {
  kStop = 0,
  kTrue = 1,
  kFalse = 2,
  kByte = 3,
  kI16 = 4,
  kI32 = 5,
  kI64 = 6,
  kDouble = 7,
  kBinary = 8,
  kList = 9,
  kSet = 10,
  kMap = 11,
  kStruct = 12,
};

class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
  void i16(std::int16_t id, std::int16_t v);
  void i32(std::int16_t id, std::int32_t v);
  void i64(std::int16_t id, std::int64_t v);
  void boolean(std::int16_t id, bool v);
  void binary(std::int16_t id, std::string_view v);
  void begin_struct(std::int16_t id);
  void end_struct();
  // A list field of `n` elements of `elem` type.
  void begin_list(std::int16_t id, Type elem, std::size_t n);
  void list_i32(std::int32_t v);
  void list_binary(std::string_view v);
  // A struct element of a list.
  void begin_element();
  void end_element() { end_struct(); }
  // The stop byte of the outermost struct.
  void end_message() { out_.push_back(0); }

 private:
  void field(std::int16_t id, Type t);
  void varint(std::uint64_t v);
  std::vector<std::uint8_t>& out_;
  std::vector<std::int16_t> stack_;
  std::int16_t last_ = 0;
};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size), begin_(data) {}

  // Enters a struct (the outermost one or a struct-typed field / element).
  bool enter();
  // The next field of the current struct; false at its stop byte (the
  // struct is then left) or on a fault.
  bool next(std::int16_t& id, Type& type);
  std::int32_t i32(Type t);
  std::int64_t i64(Type t);
  bool boolean(Type t);
  std::string_view binary();
  // A list header: element type and count (the count is checked against the
  // bytes left, one byte per element at least).
  bool list(Type& elem, std::size_t& count);
  // A boolean list element.
  bool list_bool();
  void skip(Type t);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::size_t consumed() const { return static_cast<std::size_t>(p_ - begin_); }
  void fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    p_ = end_;
  }

 private:
  std::uint64_t varint();
  void skip(Type t, int depth);
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  const std::uint8_t* begin_;
  std::vector<std::int16_t> stack_;
  std::int16_t last_ = 0;
  std::string error_;
};

}  // namespace kelvane::core::parquet::thrift
