// JSON writers: a streaming writer whose keys come in the caller's order, and
// tree writers (sorted objects in key order).
//
// Pretty style: two-space indent; before each member or element "\n" (first)
// or ",\n" (later) and the indent of its depth; members as `"key": value`; a
// container that received anything closes on its own line at the depth it was
// opened on; an empty container is exactly `{}` or `[]`. Compact style: no
// space or line feed outside strings. Nothing follows the top-level closer;
// callers that want a final line feed append it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/float_text.hpp"
#include "core/json/value.hpp"
#include "core/num/format.hpp"

namespace kelvane::core::json {

// What a non-finite float becomes.
enum class NonFinite : unsigned char {
  Null,     // null (the shared writers)
  Strings,  // the strings "NaN", "Infinity", "-Infinity" (the IR writers)
};

// String escaping.
enum class Escape : unsigned char {
  // '"' '\\' and \b \t \n \f \r; other bytes below 0x20 as \u00xx; all other
  // bytes (solidus, 0x7F, non-ASCII) unchanged.
  Standard,
  // '"' '\\' and \t \n \r; every other byte below 0x20 (backspace and form
  // feed included) as \u00xx.
  Controls,
};

struct WriteStyle {
  bool pretty = false;
  FloatForm floats = FloatForm::Generic;
  NonFinite nonfinite = NonFinite::Null;
  Escape escape = Escape::Standard;
};

// Appends the quoted, escaped text.
void append_quoted(std::string& out, std::string_view text, Escape escape = Escape::Standard);
// Writes the quoted, escaped text at `out`, which has room for
// 6 * text.size() + 2 bytes, and returns the end of what it wrote.
char* write_quoted(char* out, std::string_view text, Escape escape = Escape::Standard);
// Integer texts come from the number-text layer.
using num::append_i64;
using num::append_u64;

// Streams one JSON value into `out`, appending to what it holds. The text is
// in `out` once the top-level value is complete (or after flush()); until
// then the writer owns the end of the string and nothing else may append.
class Writer {
 public:
  explicit Writer(std::string& out, WriteStyle style = {});
  ~Writer() { flush(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next member's key (inside an object).
  void key(std::string_view k);

  void null();
  void boolean(bool b);
  void u64(std::uint64_t v);
  // Any signed integer (the minimum written in full).
  void i64(std::int64_t v);
  void f64(double v);
  void string(std::string_view s);
  // Trees: sorted objects in key order, ordered objects in document order.
  void value(const Value& v);
  void value(const OrderedValue& v);

  // Gives `out` exactly the text written so far.
  void flush();
  const WriteStyle& style() const noexcept { return style_; }

 private:
  // Room for n more bytes at cur_.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(lim_ - cur_) < n) grow(n);
    return cur_;
  }
  void grow(std::size_t n);
  // Writes the separator and indentation due before a value; returns the
  // position behind it with `extra` more bytes of room.
  char* prefix(std::size_t extra);
  char* put_indent(char* w, std::size_t extra);
  void done(char* w) {
    cur_ = w;
    if (stack_.empty()) flush();
  }
  template <class V>
  void tree(const V& v);

  std::string& out_;
  WriteStyle style_;
  char* cur_ = nullptr;
  char* lim_ = nullptr;
  bool open_ = false;  // out_ holds unused room behind cur_
  // Per open container: object or array, and whether it received anything.
  std::vector<std::uint8_t> stack_;
  bool after_key_ = false;
};

// The shared writers: floats in the generic form, non-finite as null.
std::string to_pretty(const Value& v, FloatForm floats = FloatForm::Generic,
                      NonFinite nonfinite = NonFinite::Null);
std::string to_compact(const Value& v, FloatForm floats = FloatForm::Generic,
                       NonFinite nonfinite = NonFinite::Null);
std::string to_text(const Value& v, const WriteStyle& style);

// Names of the members whose value is null, anywhere in the tree, unique and
// in ascending byte order (array elements that are null add nothing).
std::vector<std::string> null_member_names(const Value& v);
// Whether a member of this value is one of those names: null, or a float
// that is not finite (written as null).
bool written_as_null(const Value& v);
// Adds the names of v's members (and theirs) that are written as null.
void add_null_member_names(const Value& v, std::set<std::string>& names);
// "non-finite numeric values written as JSON null in field(s): <names>", or
// an empty text when no member is null.
std::string non_finite_note(const Value& v);
// The same note for names gathered while a document was streamed.
std::string non_finite_note(const std::set<std::string>& names);

// The JIIDM layout: "{ }" and "[ ]" when empty; members on their own lines
// two spaces deeper as `"key" : value`; arrays on their key's line as
// "[ v1, v2 ]"; JIIDM quoting; one final line feed.
void write_spaced(std::string& out, const OrderedValue& root);

}  // namespace kelvane::core::json
