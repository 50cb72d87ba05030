#include "core/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <set>

namespace kelvane::core::json {

namespace {

// 0 = copy, otherwise the escape letter, or 'u' for \u00xx.
struct EscapeTable {
  char std_[256] = {};
  char jiidm[256] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; ++c) std_[c] = jiidm[c] = 'u';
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
    jiidm[static_cast<unsigned char>(c)] = j;
  }
};
constexpr EscapeTable kEscape;

constexpr char kHex[] = "0123456789abcdef";

enum : std::uint8_t { kObject = 1, kArray = 2, kHasValue = 4 };

}  // namespace

void append_quoted(std::string& out, std::string_view s, Escape escape) {
  const char* table = escape == Escape::Jiidm ? kEscape.jiidm : kEscape.std_;
  out.push_back('"');
  const char* p = s.data();
  const char* e = p + s.size();
  const char* run = p;
  for (; p != e; ++p) {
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

void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_i64(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void Writer::indent() {
  out_.push_back('\n');
  out_.append(2 * stack_.size(), ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  std::uint8_t& top = stack_.back();
  if (top & kHasValue) out_.push_back(',');
  top |= kHasValue;
  if (style_.pretty) indent();
}

void Writer::key(std::string_view k) {
  std::uint8_t& top = stack_.back();
  if (top & kHasValue) out_.push_back(',');
  top |= kHasValue;
  if (style_.pretty) indent();
  append_quoted(out_, k, style_.escape);
  if (style_.pretty) {
    out_.append(": ", 2);
  } else {
    out_.push_back(':');
  }
  after_key_ = true;
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back(kObject);
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back(kArray);
}

void Writer::end_object() {
  bool had = stack_.back() & kHasValue;
  stack_.pop_back();
  if (had && style_.pretty) indent();
  out_.push_back('}');
}

void Writer::end_array() {
  bool had = stack_.back() & kHasValue;
  stack_.pop_back();
  if (had && style_.pretty) indent();
  out_.push_back(']');
}

void Writer::null() {
  before_value();
  out_.append("null", 4);
}

void Writer::boolean(bool b) {
  before_value();
  if (b)
    out_.append("true", 4);
  else
    out_.append("false", 5);
}

void Writer::u64(std::uint64_t v) {
  before_value();
  append_u64(out_, v);
}

void Writer::i64(std::int64_t v) {
  before_value();
  append_i64(out_, v);
}

void Writer::f64(double v) {
  before_value();
  if (std::isfinite(v)) {
    append_float(out_, v, style_.floats);
  } else if (style_.nonfinite == NonFinite::Null) {
    out_.append("null", 4);
  } else if (std::isnan(v)) {
    out_.append("\"NaN\"", 5);
  } else if (v > 0) {
    out_.append("\"Infinity\"", 10);
  } else {
    out_.append("\"-Infinity\"", 11);
  }
}

void Writer::string(std::string_view s) {
  before_value();
  append_quoted(out_, s, style_.escape);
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

std::string to_text(const Value& v, const WriteStyle& style) {
  std::string out;
  Writer w(out, style);
  w.value(v);
  return out;
}

std::string to_pretty(const Value& v, FloatForm floats, NonFinite nonfinite) {
  return to_text(v, WriteStyle{true, floats, nonfinite, Escape::Standard});
}

std::string to_compact(const Value& v, FloatForm floats, NonFinite nonfinite) {
  return to_text(v, WriteStyle{false, floats, nonfinite, Escape::Standard});
}

namespace {
void collect_null_members(const Value& v, std::set<std::string>& out) {
  if (v.is_array()) {
    for (auto& e : v.as_array()) collect_null_members(e, out);
  } else if (v.is_object()) {
    for (auto& m : v.as_object()) {
      bool nullish =
          m.value.is_null() || (m.value.kind() == Kind::F64 && !std::isfinite(m.value.as_f64()));
      if (nullish)
        out.insert(m.key);
      else
        collect_null_members(m.value, out);
    }
  }
}
}  // namespace

std::vector<std::string> null_member_names(const Value& v) {
  std::set<std::string> names;
  collect_null_members(v, names);
  return {names.begin(), names.end()};
}

std::string non_finite_note(const Value& v) {
  auto names = null_member_names(v);
  if (names.empty()) return {};
  std::string out = "non-finite numeric values written as JSON null in field(s): ";
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k) out += ", ";
    out += names[k];
  }
  return out;
}

namespace {
void jiidm_value(std::string& out, const OrderedValue& v, std::size_t indent) {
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
        append_quoted(out, m.key, Escape::Jiidm);
        out += " : ";
        jiidm_value(out, m.value, indent + 2);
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
        jiidm_value(out, a[k], indent);
      }
      out += " ]";
      return;
    }
    case Kind::String:
      append_quoted(out, v.as_string(), Escape::Jiidm);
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

void write_jiidm(std::string& out, const OrderedValue& root) {
  jiidm_value(out, root, 0);
  out += '\n';
}

}  // namespace kelvane::core::json
