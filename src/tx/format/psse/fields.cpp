#include "tx/format/psse/fields.hpp"

#include <array>
#include <cmath>
#include <cstring>

#include "core/json/float_text.hpp"
#include "core/text/decimal.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "tx/format/psse/numbers.hpp"

namespace kelvane::tx::format::psse {

namespace text = core::text;

TxError raw_error(std::string message) {
  return TxError::format_read(std::string(kRawLabel), std::move(message));
}

std::optional<RawLine> next_line(LineCursor& cursor) {
  const std::string_view t = cursor.text;
  if (cursor.pos >= t.size()) return std::nullopt;
  const std::size_t start = cursor.pos;
  const void* hit = std::memchr(t.data() + start, '\n', t.size() - start);
  std::size_t end;
  if (hit != nullptr) {
    end = static_cast<std::size_t>(static_cast<const char*>(hit) - t.data());
    cursor.pos = end + 1;
  } else {
    end = t.size();
    cursor.pos = t.size();
  }
  std::string_view line = t.substr(start, end - start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return RawLine{start, line};
}

void RawField::make_text() const {
  owned.clear();
  core::json::append_float(owned, number, core::json::FloatForm::Generic);
  is_owned = true;
  lazy = false;
}

// Trims white space, with the ASCII blanks handled inline.
std::string_view trim_field(std::string_view s) {
  auto ascii_ws = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && ascii_ws(s.front())) s.remove_prefix(1);
  if (!s.empty() && static_cast<unsigned char>(s.front()) >= 0x80) s = text::trim_start(s);
  while (!s.empty() && ascii_ws(s.back())) s.remove_suffix(1);
  if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0x80) s = text::trim_end(s);
  return s;
}

namespace {

// The length of the white space character at `i`, or 0 when there is none.
inline std::size_t white_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return text::is_white_space(c) ? 1 : 0;
  const text::Utf8Step step = text::decode_utf8(s, i);
  if (step.status != text::Utf8Step::Status::Valid) return 0;
  return text::is_white_space(step.code_point) ? step.length : 0;
}

// Character classes of the field splitter.
enum : std::uint8_t { kOrdinary, kQuote, kComma, kBlank, kHigh };
constexpr auto kCharClass = [] {
  std::array<std::uint8_t, 256> t{};
  t['"'] = t['\''] = kQuote;
  t[','] = kComma;
  for (int c = '\t'; c <= '\r'; ++c) t[c] = kBlank;
  t[' '] = kBlank;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kHigh;
  return t;
}();

// The end of the data part: the first slash outside quotes, else the end.
std::size_t data_end(std::string_view line) {
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote == 0) {
      if (c == '"' || c == '\'')
        quote = c;
      else if (c == '/')
        return i;
    } else if (c == quote) {
      quote = 0;
    }
  }
  return line.size();
}

// Character classes of the quick splitter: the splitter's own, plus the
// slash that starts a comment.
enum : std::uint8_t { kSlash = kHigh + 1 };
constexpr auto kQuickClass = [] {
  std::array<std::uint8_t, 256> t = kCharClass;
  t['/'] = kSlash;
  return t;
}();

// A quoted text trimmed as `trim_field` trims it: one with printable ASCII
// ends (or none) is its own.
[[gnu::always_inline]] inline std::string_view trim_quoted(std::string_view t) {
  if (t.empty()) return t;
  const auto f = static_cast<unsigned char>(t.front());
  const auto b = static_cast<unsigned char>(t.back());
  if (f > 0x20 && f < 0x80 && b > 0x20 && b < 0x80) return t;
  return trim_field(t);
}

// The place of the quote that closes the one at `i`, or the line's size:
// the nearest two places looked at first, as most quoted texts are short.
inline std::size_t closing_quote(std::string_view line, std::size_t i) {
  const char q = line[i];
  if (i + 1 < line.size() && line[i + 1] == q) return i + 1;
  if (i + 2 < line.size() && line[i + 2] == q) return i + 2;
  if (i + 3 >= line.size()) return line.size();
  const void* close = std::memchr(line.data() + i + 3, q, line.size() - i - 3);
  return close == nullptr ? line.size()
                          : static_cast<std::size_t>(static_cast<const char*>(close) - line.data());
}

// The split of a line whose bytes outside quotes are ASCII and whose quotes
// each enclose a whole field (opened where a field starts, closed before a
// separator or the end; any bytes between), in one pass: the fields the
// full splitter gives, each handed to `out.push` as a view of the line
// (`out.push` false: the line is left, as it is for any other line). False,
// with `out` in no particular state, for a line left. It and its steps are
// inlined: in a large translation unit the compiler otherwise calls the
// per-field step, a tenth of a RAW read's instructions.
template <class Out>
[[gnu::always_inline]] inline bool split_plain(std::string_view line, Out& out, std::size_t limit) {
  const char* const d = line.data();
  const std::size_t n = line.size();
  std::size_t i = 0, token_start = 0;
  bool comma = false, quoted = false;
  std::string_view quoted_text;
  const auto push = [&](std::size_t end) __attribute__((always_inline)) {
    return out.push(quoted ? trim_quoted(quoted_text)
                           : std::string_view(d + token_start, end - token_start));
  };
  // Past the separator at `i` and the blanks after it, which separate
  // nothing more: the next field starts after them.
  const auto skip_blanks = [&]() __attribute__((always_inline)) {
    while (++i < n && kQuickClass[static_cast<unsigned char>(d[i])] == kBlank) {
    }
    token_start = i;
  };
  while (i < n) {
    std::uint8_t c;
    while ((c = kQuickClass[static_cast<unsigned char>(d[i])]) == kOrdinary)
      if (++i == n) goto done;
    switch (c) {
      case kQuote: {
        if (i != token_start) return false;
        const std::size_t j = closing_quote(line, i);
        if (j == n) return false;
        if (j + 1 < n) {
          const std::uint8_t next = kQuickClass[static_cast<unsigned char>(d[j + 1])];
          if (next != kComma && next != kBlank && next != kSlash) return false;
        }
        quoted_text = std::string_view(d + i + 1, j - i - 1);
        quoted = true;
        i = j + 1;
        continue;
      }
      case kComma:
        if (quoted || i > token_start) {
          if (!push(i)) return false;
        } else if (comma) {
          if (!out.push({})) return false;
        }
        if (out.size() >= limit) return true;
        comma = true;
        quoted = false;
        skip_blanks();
        continue;
      case kBlank:
        if (quoted || i > token_start) {
          if (!push(i)) return false;
          comma = false;
          if (out.size() >= limit) return true;
        }
        quoted = false;
        skip_blanks();
        continue;
      case kSlash:
        goto done;
      default:
        return false;
    }
  }
done:
  if (quoted || i > token_start) return push(i);
  if (comma) return out.push({});
  return true;
}

// The fields of a former split reused, the first `used` of `fields` being
// the line's. Its step is inlined in the split (as the split's own are);
// only a list that grows calls out.
struct ReusedFields {
  Fields& fields;
  // The list's fields and their count, held here while the list keeps them.
  RawField* held = fields.data();
  std::size_t have = fields.size();
  std::size_t used = 0;
  [[gnu::noinline]] void grow(std::string_view text) {
    ++used;
    fields.emplace_back().text = text;
    held = fields.data();
    have = fields.size();
  }
  [[gnu::always_inline]] bool push(std::string_view text) {
    if (used == have) [[unlikely]] {
      grow(text);
      return true;
    }
    RawField& f = held[used++];
    f.is_owned = f.has_number = f.lazy = false;
    f.number = 0.0;
    f.text = text;
    return true;
  }
  std::size_t size() const { return used; }
};

}  // namespace

void split_fields_into(std::string_view line, Fields& out, std::size_t limit) {
  ReusedFields fields{out};
  if (split_plain(line, fields, limit)) {
    out.resize(fields.used);
    return;
  }
  split_fields_general(line, out, limit);
}

bool FieldViews::split(std::string_view line) {
  // The count held apart from the views while they are written.
  struct Out {
    std::string_view* views;
    std::size_t count = 0;
    bool push(std::string_view text) {
      if (count == kCapacity) return false;
      views[count++] = text;
      return true;
    }
    std::size_t size() const { return count; }
  } out{views};
  const bool taken = split_plain(line, out, static_cast<std::size_t>(-1));
  count = out.count;
  return taken;
}

void split_fields_general(std::string_view line, Fields& out, std::size_t limit) {
  out.clear();
  const std::string_view data = line.substr(0, data_end(line));
  if (data.empty()) return;

  std::optional<std::string> buffer;
  std::size_t token_start = 0;
  std::size_t seg_start = 0;
  bool quoted = false;
  bool comma = false;
  // Whether the current segment holds a byte above ASCII. A segment of
  // ASCII bytes only, outside quotes, holds no white space (every blank
  // ends it), so it is its own trimmed text.
  bool high = false;
  // The text inside the quotes that opened the field, not yet copied: the
  // field is that text alone unless more follows before its end.
  std::string_view quoted_text;
  bool pending_quote = false;

  auto push = [&](std::size_t seg_end) {
    RawField& f = out.emplace_back();
    if (!buffer) {
      if (!pending_quote) {
        f.text = data.substr(seg_start, seg_end - seg_start);
        if (high) f.text = trim_field(f.text);
        return;
      }
      pending_quote = false;
      if (seg_end == seg_start) {
        f.text = trim_field(quoted_text);
        return;
      }
      buffer.emplace(quoted_text);
    }
    buffer->append(data.data() + seg_start, seg_end - seg_start);
    const std::string_view trimmed = trim_field(*buffer);
    if (trimmed.size() == buffer->size()) {
      f.owned = std::move(*buffer);
    } else {
      f.owned = std::string(trimmed);
    }
    f.is_owned = true;
    buffer.reset();
  };
  auto token_nonempty = [&](std::size_t end) {
    if (!high) return end > token_start;
    return !trim_field(data.substr(token_start, end - token_start)).empty();
  };

  const std::size_t n = data.size();
  std::size_t i = 0;
  while (i < n) {
    while (i < n && kCharClass[static_cast<unsigned char>(data[i])] == kOrdinary) ++i;
    if (i >= n) break;
    const char c = data[i];
    std::size_t w = 1;
    switch (kCharClass[static_cast<unsigned char>(c)]) {
      case kQuote: {
        // A quote opens quoting; everything up to the same quote character
        // (or the end of the data) belongs to the field.
        const void* close = std::memchr(data.data() + i + 1, c, n - i - 1);
        if (!buffer && !pending_quote && seg_start == i && close != nullptr) {
          const std::size_t j =
              static_cast<std::size_t>(static_cast<const char*>(close) - data.data());
          quoted_text = data.substr(i + 1, j - i - 1);
          pending_quote = quoted = true;
          seg_start = i = j + 1;
          continue;
        }
        if (!buffer) buffer.emplace();
        if (pending_quote) {
          buffer->assign(quoted_text);
          pending_quote = false;
        }
        buffer->append(data.data() + seg_start, i - seg_start);
        quoted = true;
        if (close == nullptr) {
          seg_start = i + 1;
          i = n;
          continue;
        }
        const std::size_t j =
            static_cast<std::size_t>(static_cast<const char*>(close) - data.data());
        buffer->append(data.data() + i + 1, j - i - 1);
        seg_start = i = j + 1;
        continue;
      }
      case kComma:
        if (buffer || quoted || token_nonempty(i)) {
          push(i);
        } else if (comma) {
          out.emplace_back();
        }
        if (out.size() >= limit) return;
        comma = true;
        quoted = false;
        token_start = seg_start = i + 1;
        high = false;
        ++i;
        continue;
      case kHigh:
        w = white_at(data, i);
        if (w == 0) {
          high = true;
          ++i;
          continue;
        }
        break;
      default:
        break;
    }
    // White space.
    if (buffer || quoted || token_nonempty(i)) {
      push(i);
      comma = false;
      if (out.size() >= limit) return;
    }
    quoted = false;
    high = false;
    token_start = seg_start = i + w;
    i += w;
  }
  if (buffer || quoted || token_nonempty(data.size())) {
    push(data.size());
  } else if (comma) {
    out.emplace_back();
  }
}

Fields split_fields(std::string_view line) {
  Fields out;
  const std::string_view data = line.substr(0, data_end(line));
  std::size_t commas = 0;
  for (char c : data) commas += c == ',' ? 1 : 0;
  out.reserve(commas != 0 ? commas + 1 : 8);
  split_fields_into(line, out);
  return out;
}


std::optional<double> parse_number(std::string_view t) {
  if (auto v = quick_decimal(t)) return v;
  return text::parse_decimal(t, text::DecimalGrammar::Std);
}

TxError not_finite_error(std::size_t index, std::string_view t) {
  std::string m = "field ";
  m += std::to_string(index);
  m += ' ';
  text::append_quoted(m, t);
  m += " is not a finite number";
  return raw_error(std::move(m));
}

TxError id_range_error(std::string_view name, double value) {
  std::string m = "`";
  m += name;
  m += "` value ";
  m += number_text(value, kIdRangeNumber);
  m += " is outside the id range 0..2^63";
  return raw_error(std::move(m));
}

TxResult<double> finite_field(const Fields& f, std::size_t index) {
  const RawField& field = f[index];
  if (field.has_number && std::isfinite(field.number)) return field.number;
  const std::string_view t = field.view();
  const std::optional<double> v = parse_number(t);
  if (!v || !std::isfinite(*v)) return not_finite_error(index, t);
  return *v;
}

TxResult<std::uint64_t> read_id_field_checked(const Fields& f, std::size_t index) {
  if (!present(f, index)) return std::uint64_t{0};
  auto v = finite_field(f, index);
  if (!v) return std::move(v).error();
  const double d = v.value();
  if (!(d >= 0.0 && d < 9223372036854775808.0))
    return id_range_error("field " + std::to_string(index), d);
  return static_cast<std::uint64_t>(d);
}

TxResult<bool> read_status_field_checked(const Fields& f, std::size_t index) {
  if (!present(f, index)) return true;
  auto v = finite_field(f, index);
  if (!v) return std::move(v).error();
  return v.value() != 0.0;
}

TxResult<std::int64_t> read_int_field_checked(const Fields& f, std::size_t index,
                                              std::int64_t fallback) {
  if (!present(f, index)) return fallback;
  auto v = finite_field(f, index);
  if (!v) return std::move(v).error();
  return saturating_i64(v.value());
}

TxResult<double> read_float_field_checked(const Fields& f, std::size_t index, double fallback) {
  if (!present(f, index)) return fallback;
  return finite_field(f, index);
}

network::Extras retain_id(const Fields& f, std::size_t index) {
  network::Extras extras;
  if (auto t = field_text(f, index); t && *t != "1") extras.emplace("id", std::string(*t));
  return extras;
}

void retain_text(network::Extras& extras, const Fields& f, std::size_t index,
                 std::string_view key) {
  if (auto t = field_text(f, index)) extras.insert_or_assign(std::string(key), std::string(*t));
}

std::optional<TxError> retain_int(network::Extras& extras, const Fields& f, std::size_t index,
                                  std::string_view key, std::int64_t fallback) {
  double quick;
  switch (quick_field(f, index, quick)) {
    case QuickField::Absent: return std::nullopt;
    case QuickField::Number:
      if (const std::int64_t i = saturating_i64(quick); i != fallback)
        extras.insert_or_assign(std::string(key), i);
      return std::nullopt;
    case QuickField::Other: break;
  }
  if (!present(f, index)) return std::nullopt;
  auto v = read_int_field(f, index, fallback);
  if (!v) return std::move(v).error();
  if (v.value() != fallback) extras.insert_or_assign(std::string(key), v.value());
  return std::nullopt;
}

std::optional<TxError> retain_float(network::Extras& extras, const Fields& f, std::size_t index,
                                    std::string_view key, double fallback) {
  double quick;
  switch (quick_field(f, index, quick)) {
    case QuickField::Absent: return std::nullopt;
    case QuickField::Number:
      if (quick != fallback) extras.insert_or_assign(std::string(key), quick);
      return std::nullopt;
    case QuickField::Other: break;
  }
  if (!present(f, index)) return std::nullopt;
  auto v = read_float_field(f, index, fallback);
  if (!v) return std::move(v).error();
  if (v.value() != fallback) extras.insert_or_assign(std::string(key), v.value());
  return std::nullopt;
}

}  // namespace kelvane::tx::format::psse
