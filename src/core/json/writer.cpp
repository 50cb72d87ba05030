#include "core/json/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>

namespace kelvane::core::json {

namespace {

// 0 = copy, otherwise the escape letter, or 'u' for \u00xx.
struct EscapeTable {
  char std_[256] = {};
  char controls[256] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; ++c) std_[c] = controls[c] = 'u';
    set('"', '"', '"');
    set('\\', '\\', '\\');
    set('\b', 'b', 'u');
    set('\f', 'f', 'u');
    set('\n', 'n', 'n');
    set('\r', 'r', 'r');
    set('\t', 't', 't');
  }
  constexpr void set(char c, char s, char j) {
    std_[static_cast<unsigned char>(c)] = s;
    controls[static_cast<unsigned char>(c)] = j;
  }
};
constexpr EscapeTable kEscape;

constexpr char kHex[] = "0123456789abcdef";

enum : std::uint8_t { kObject = 1, kArray = 2, kHasValue = 4 };

// Whether any of the eight bytes of `w` is a control byte, '"' or '\\': the
// bytes both escape tables escape.
bool any_escaped(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t q = w ^ (kOnes * '"');
  const std::uint64_t s = w ^ (kOnes * '\\');
  return (((w - kOnes * 0x20) & ~w) | ((q - kOnes) & ~q) | ((s - kOnes) & ~s)) & kHigh;
}

}  // namespace

void append_quoted(std::string& out, std::string_view s, Escape escape) {
  const char* table = escape == Escape::Controls ? kEscape.controls : kEscape.std_;
  out.push_back('"');
  const char* p = s.data();
  const char* e = p + s.size();
  const char* run = p;
  for (; p != e; ++p) {
    // Runs of eight bytes that need no escape are passed over at once.
    while (e - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (any_escaped(w)) break;
      p += 8;
    }
    if (p == e) break;
    char k = table[static_cast<unsigned char>(*p)];
    if (!k) continue;
    out.append(run, p);
    if (k == 'u') {
      char u[6] = {'\\',
                   'u',
                   '0',
                   '0',
                   kHex[(static_cast<unsigned char>(*p) >> 4) & 0xF],
                   kHex[static_cast<unsigned char>(*p) & 0xF]};
      out.append(u, 6);
    } else {
      char b[2] = {'\\', k};
      out.append(b, 2);
    }
    run = p + 1;
  }
  out.append(run, e);
  out.push_back('"');
}

char* write_quoted(char* out, std::string_view s, Escape escape) {
  // Byte by byte: the texts quoted this way are short names and keys.
  const char* table = escape == Escape::Controls ? kEscape.controls : kEscape.std_;
  *out++ = '"';
  for (const char c : s) {
    const char k = table[static_cast<unsigned char>(c)];
    if (!k) {
      *out++ = c;
      continue;
    }
    *out++ = '\\';
    if (k == 'u') {
      *out++ = 'u';
      *out++ = '0';
      *out++ = '0';
      *out++ = kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
      *out++ = kHex[static_cast<unsigned char>(c) & 0xF];
    } else {
      *out++ = k;
    }
  }
  *out++ = '"';
  return out;
}

Writer::Writer(std::string& out, WriteStyle style) : out_(out), style_(style) {}

void Writer::flush() {
  if (!open_) return;
  out_.resize(static_cast<std::size_t>(cur_ - out_.data()));
  open_ = false;
  cur_ = lim_ = nullptr;
}

void Writer::grow(std::size_t n) {
  std::size_t used = open_ ? static_cast<std::size_t>(cur_ - out_.data()) : out_.size();
  std::size_t want = used + n;
  // The capacity doubles when the text outgrows it; within it the room grows
  // a step at a time: resizing zero-fills it, and a step is filled while its
  // cache lines are still near. Room reserved ahead that the text never
  // reaches is never touched.
  constexpr std::size_t kStep = std::size_t{1} << 20;
  if (out_.capacity() < want) out_.reserve(std::max({want + 4096, 2 * used, std::size_t{128}}));
  out_.resize(std::min(out_.capacity(), std::max(want, used + kStep)));
  cur_ = out_.data() + used;
  lim_ = out_.data() + out_.size();
  open_ = true;
}

char* Writer::put_indent(char* w, std::size_t extra) {
  static constexpr char kSpaces[16] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                       ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  std::size_t ind = 2 * stack_.size();
  std::size_t at = static_cast<std::size_t>(w - cur_);
  // Keep what is already written in front of w. The spaces go in whole
  // blocks of 16, the last reaching at most 15 bytes behind the indent.
  w = room(at + 1 + ind + extra + 16) + at;
  *w++ = '\n';
  char* const end = w + ind;
  for (; w < end; w += 16) std::memcpy(w, kSpaces, 16);
  return end;
}

char* Writer::prefix(std::size_t extra) {
  char* w = room(2 + extra);
  if (after_key_) {
    after_key_ = false;
    return w;
  }
  if (stack_.empty()) return w;
  std::uint8_t& top = stack_.back();
  if (top & kHasValue) *w++ = ',';
  top |= kHasValue;
  if (style_.pretty) w = put_indent(w, extra);
  return w;
}

namespace {
// Writes the escape of byte c (k its table entry, not 0) at w.
inline char* put_escape(char* w, unsigned char c, char k) {
  if (k == 'u') {
    w[0] = '\\', w[1] = 'u', w[2] = '0', w[3] = '0';
    w[4] = kHex[(c >> 4) & 0xF];
    w[5] = kHex[c & 0xF];
    return w + 6;
  }
  w[0] = '\\', w[1] = k;
  return w + 2;
}

// Whether byte c reads as itself in a JSON string (both escape tables).
inline bool plain_byte(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }

// A text of at most 32 bytes without any byte to escape, copied to w in a
// few word moves that stay within the text and within [w, w + size); the
// end of the copy, or nullptr (nothing written) when a byte needs an escape.
[[gnu::always_inline]] inline char* copy_plain(char* w, const char* p, std::size_t n) {
  if (n >= 8) {
    std::uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
    if (n <= 16) {
      if (any_escaped(a) || any_escaped(b)) return nullptr;
      std::memcpy(w, &a, 8);
      std::memcpy(w + n - 8, &b, 8);
      return w + n;
    }
    std::uint64_t c, d;
    std::memcpy(&c, p + 8, 8);
    std::memcpy(&d, p + n - 16, 8);
    if (any_escaped(a) || any_escaped(b) || any_escaped(c) || any_escaped(d)) return nullptr;
    std::memcpy(w, &a, 8);
    std::memcpy(w + 8, &c, 8);
    std::memcpy(w + n - 16, &d, 8);
    std::memcpy(w + n - 8, &b, 8);
    return w + n;
  }
  if (n >= 4) {
    std::uint32_t x, y;
    std::memcpy(&x, p, 4);
    std::memcpy(&y, p + n - 4, 4);
    if (any_escaped(x | (std::uint64_t{y} << 32))) return nullptr;
    std::memcpy(w, &x, 4);
    std::memcpy(w + n - 4, &y, 4);
    return w + n;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!plain_byte(static_cast<unsigned char>(p[i]))) return nullptr;
  for (std::size_t i = 0; i < n; ++i) w[i] = p[i];
  return w + n;
}

// Escapes `s` at w, which has room for 6 bytes per input byte: runs of
// eight bytes that need no escape are copied at once.
char* escape_run(char* w, std::string_view s, const char* table) {
  const char* p = s.data();
  const std::size_t n = s.size();
  const char* e = p + n;
  for (;;) {
    while (e - p >= 8) {
      std::uint64_t v;
      std::memcpy(&v, p, 8);
      if (any_escaped(v)) break;
      std::memcpy(w, &v, 8);
      w += 8;
      p += 8;
    }
    if (p == e) return w;
    if (e - p < 8 && n >= 8) {
      // The last eight bytes of the text: when none needs an escape, the
      // ones before p among them were copied as they are just before w.
      std::uint64_t v;
      std::memcpy(&v, e - 8, 8);
      if (!any_escaped(v)) {
        const std::size_t rest = static_cast<std::size_t>(e - p);
        std::memcpy(w + rest - 8, &v, 8);
        return w + rest;
      }
    }
    // Bytes one at a time up to a word boundary or the end.
    const char* stop = e - p >= 8 ? p + 8 : e;
    for (; p != stop; ++p) {
      const char k = table[static_cast<unsigned char>(*p)];
      if (!k)
        *w++ = *p;
      else
        w = put_escape(w, static_cast<unsigned char>(*p), k);
    }
    if (p == e) return w;
  }
}

// Escapes `s` at w, which has room for 6 bytes per input byte.
[[gnu::always_inline]] inline char* escape_into(char* w, std::string_view s, const char* table) {
  if (s.size() <= 32)
    if (char* e = copy_plain(w, s.data(), s.size())) return e;
  return escape_run(w, s, table);
}
constexpr std::size_t kEscapeChunk = 4096;
}  // namespace

void Writer::key(std::string_view k) {
  const char* table = style_.escape == Escape::Controls ? kEscape.controls : kEscape.std_;
  std::size_t first = std::min(k.size(), kEscapeChunk);
  std::size_t worst = 6 * first + 4;
  char* w = room(2 + worst);
  std::uint8_t& top = stack_.back();
  if (top & kHasValue) *w++ = ',';
  top |= kHasValue;
  if (style_.pretty) w = put_indent(w, worst);
  *w++ = '"';
  w = escape_into(w, k.substr(0, first), table);
  if (k.size() > kEscapeChunk) {
    for (std::size_t at = first; at < k.size(); at += kEscapeChunk) {
      std::string_view piece = k.substr(at, kEscapeChunk);
      cur_ = w;
      w = escape_into(room(6 * piece.size() + 3), piece, table);
    }
    cur_ = w;
    w = room(3);
  }
  *w++ = '"';
  *w++ = ':';
  if (style_.pretty) *w++ = ' ';
  cur_ = w;
  after_key_ = true;
}

void Writer::begin_object() {
  char* w = prefix(1);
  *w++ = '{';
  cur_ = w;
  stack_.push_back(kObject);
}

void Writer::begin_array() {
  char* w = prefix(1);
  *w++ = '[';
  cur_ = w;
  stack_.push_back(kArray);
}

void Writer::end_object() {
  bool had = stack_.back() & kHasValue;
  stack_.pop_back();
  char* w = room(2);
  if (had && style_.pretty) w = put_indent(w, 1);
  *w++ = '}';
  done(w);
}

void Writer::end_array() {
  bool had = stack_.back() & kHasValue;
  stack_.pop_back();
  char* w = room(2);
  if (had && style_.pretty) w = put_indent(w, 1);
  *w++ = ']';
  done(w);
}

void Writer::null() {
  char* w = prefix(4);
  std::memcpy(w, "null", 4);
  done(w + 4);
}

void Writer::boolean(bool b) {
  char* w = prefix(5);
  if (b) {
    std::memcpy(w, "true", 4);
    w += 4;
  } else {
    std::memcpy(w, "false", 5);
    w += 5;
  }
  done(w);
}

void Writer::u64(std::uint64_t v) {
  char* w = prefix(24);
  done(std::to_chars(w, w + 24, v).ptr);
}

void Writer::i64(std::int64_t v) {
  char* w = prefix(24);
  done(std::to_chars(w, w + 24, v).ptr);
}

void Writer::f64(double v) {
  char* w = prefix(num::kLayoutBufferSize);
  if (std::isfinite(v)) {
    done(w + num::write_layout(w, v, layout_of(style_.floats)));
    return;
  }
  std::string_view t;
  if (style_.nonfinite == NonFinite::Null)
    t = "null";
  else if (std::isnan(v))
    t = "\"NaN\"";
  else if (v > 0)
    t = "\"Infinity\"";
  else
    t = "\"-Infinity\"";
  std::memcpy(w, t.data(), t.size());
  done(w + t.size());
}

void Writer::string(std::string_view s) {
  const char* table = style_.escape == Escape::Controls ? kEscape.controls : kEscape.std_;
  std::size_t first = std::min(s.size(), kEscapeChunk);
  char* w = prefix(6 * first + 2);
  *w++ = '"';
  w = escape_into(w, s.substr(0, first), table);
  if (s.size() > kEscapeChunk) {
    // Long texts in pieces, so the room asked for stays small.
    for (std::size_t at = first; at < s.size(); at += kEscapeChunk) {
      std::string_view piece = s.substr(at, kEscapeChunk);
      cur_ = w;
      w = escape_into(room(6 * piece.size() + 1), piece, table);
    }
    cur_ = w;
    w = room(1);
  }
  *w++ = '"';
  done(w);
}

template <class V>
void Writer::tree(const V& v) {
  switch (v.kind()) {
    case Kind::Null:
      null();
      return;
    case Kind::Bool:
      boolean(v.as_bool());
      return;
    case Kind::U64:
      u64(v.as_u64());
      return;
    case Kind::I64:
      i64(v.as_i64());
      return;
    case Kind::F64:
      f64(v.as_f64());
      return;
    case Kind::String:
      string(v.as_string());
      return;
    case Kind::Array:
      begin_array();
      for (auto& e : v.as_array()) tree(e);
      end_array();
      return;
    case Kind::Object:
      begin_object();
      for (auto& m : v.as_object()) {
        key(m.key);
        tree(m.value);
      }
      end_object();
      return;
  }
}

void Writer::value(const Value& v) {
  tree(v);
}
void Writer::value(const OrderedValue& v) {
  tree(v);
}

namespace {
// A close upper estimate of the written size, so the output grows once.
std::size_t estimate(const Value& v, std::size_t depth, bool pretty) {
  switch (v.kind()) {
    case Kind::Null:
    case Kind::Bool:
      return 5;
    case Kind::U64: {
      std::size_t n = 1;
      for (std::uint64_t x = v.as_u64(); x >= 10; x /= 10) ++n;
      return n;
    }
    case Kind::I64:
      return 20;
    case Kind::F64:
      return 20;
    case Kind::String:
      return v.as_string().size() + 2;
    case Kind::Array: {
      std::size_t n = 2 + (pretty ? 1 + 2 * depth : 0);
      for (auto& e : v.as_array())
        n += estimate(e, depth + 1, pretty) + 1 + (pretty ? 1 + 2 * (depth + 1) : 0);
      return n;
    }
    case Kind::Object: {
      std::size_t n = 2 + (pretty ? 1 + 2 * depth : 0);
      for (auto& m : v.as_object())
        n += m.key.size() + 4 + estimate(m.value, depth + 1, pretty) +
             (pretty ? 2 + 2 * (depth + 1) : 0);
      return n;
    }
  }
  return 0;
}
}  // namespace

std::string to_text(const Value& v, const WriteStyle& style) {
  std::string out;
  out.reserve(estimate(v, 0, style.pretty) + 128);
  {
    Writer w(out, style);
    w.value(v);
  }
  return out;
}

std::string to_pretty(const Value& v, FloatForm floats, NonFinite nonfinite) {
  return to_text(v, WriteStyle{true, floats, nonfinite, Escape::Standard});
}

std::string to_compact(const Value& v, FloatForm floats, NonFinite nonfinite) {
  return to_text(v, WriteStyle{false, floats, nonfinite, Escape::Standard});
}

bool written_as_null(const Value& v) {
  return v.is_null() || (v.kind() == Kind::F64 && !std::isfinite(v.as_f64()));
}

void add_null_member_names(const Value& v, std::set<std::string>& names) {
  if (v.is_array()) {
    for (auto& e : v.as_array()) add_null_member_names(e, names);
  } else if (v.is_object()) {
    for (auto& m : v.as_object()) {
      if (written_as_null(m.value))
        names.insert(m.key);
      else
        add_null_member_names(m.value, names);
    }
  }
}

std::vector<std::string> null_member_names(const Value& v) {
  std::set<std::string> names;
  add_null_member_names(v, names);
  return {names.begin(), names.end()};
}

std::string non_finite_note(const std::set<std::string>& names) {
  if (names.empty()) return {};
  std::string out = "non-finite numeric values written as JSON null in field(s): ";
  bool first = true;
  for (const std::string& name : names) {
    if (!first) out += ", ";
    first = false;
    out += name;
  }
  return out;
}

std::string non_finite_note(const Value& v) {
  std::set<std::string> names;
  add_null_member_names(v, names);
  return non_finite_note(names);
}

namespace {
void spaced_value(std::string& out, const OrderedValue& v, std::size_t indent) {
  switch (v.kind()) {
    case Kind::Object: {
      auto& o = v.as_object();
      if (o.empty()) {
        out += "{ }";
        return;
      }
      out += "{\n";
      bool first = true;
      for (auto& m : o) {
        if (!first) out += ",\n";
        first = false;
        out.append(indent + 2, ' ');
        append_quoted(out, m.key, Escape::Controls);
        out += " : ";
        spaced_value(out, m.value, indent + 2);
      }
      out += '\n';
      out.append(indent, ' ');
      out += '}';
      return;
    }
    case Kind::Array: {
      auto& a = v.as_array();
      if (a.empty()) {
        out += "[ ]";
        return;
      }
      out += "[ ";
      for (std::size_t k = 0; k < a.size(); ++k) {
        if (k) out += ", ";
        spaced_value(out, a[k], indent);
      }
      out += " ]";
      return;
    }
    case Kind::String:
      append_quoted(out, v.as_string(), Escape::Controls);
      return;
    case Kind::Null:
      out += "null";
      return;
    case Kind::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case Kind::U64:
      append_u64(out, v.as_u64());
      return;
    case Kind::I64:
      append_i64(out, v.as_i64());
      return;
    case Kind::F64:
      if (std::isfinite(v.as_f64()))
        append_float(out, v.as_f64(), FloatForm::Generic);
      else
        out += "null";
      return;
  }
}
}  // namespace

void write_spaced(std::string& out, const OrderedValue& root) {
  spaced_value(out, root, 0);
  out += '\n';
}

}  // namespace kelvane::core::json
