#include "tx/format/psse/fields.hpp"

#include <cmath>
#include <cstring>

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

namespace {

// The length of the white space character at `i`, or 0 when there is none.
inline std::size_t white_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return text::is_white_space(c) ? 1 : 0;
  const text::Utf8Step step = text::decode_utf8(s, i);
  if (step.status != text::Utf8Step::Status::Valid) return 0;
  return text::is_white_space(step.code_point) ? step.length : 0;
}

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

}  // namespace

void split_fields_into(std::string_view line, Fields& out) {
  out.clear();
  const std::string_view data = line.substr(0, data_end(line));
  if (data.empty()) return;

  char quote = 0;
  std::optional<std::string> buffer;
  std::size_t token_start = 0;
  std::size_t seg_start = 0;
  bool quoted = false;
  bool comma = false;

  auto push = [&](std::size_t seg_end) {
    RawField& f = out.emplace_back();
    if (!buffer) {
      f.text = text::trim(data.substr(seg_start, seg_end - seg_start));
      return;
    }
    buffer->append(data.data() + seg_start, seg_end - seg_start);
    const std::string_view trimmed = text::trim(*buffer);
    if (trimmed.size() == buffer->size()) {
      f.owned = std::move(*buffer);
    } else {
      f.owned = std::string(trimmed);
    }
    f.is_owned = true;
    buffer.reset();
  };
  auto token_nonempty = [&](std::size_t end) {
    return !text::is_blank(data.substr(token_start, end - token_start));
  };

  std::size_t i = 0;
  while (i < data.size()) {
    const char c = data[i];
    if ((c == '"' || c == '\'') && (quote == 0 || quote == c)) {
      if (!buffer) buffer.emplace();
      buffer->append(data.data() + seg_start, i - seg_start);
      seg_start = i + 1;
      quote = quote == 0 ? c : 0;
      quoted = true;
      ++i;
      continue;
    }
    if (quote != 0) {
      ++i;
      continue;
    }
    if (c == ',') {
      if (buffer || quoted || token_nonempty(i)) {
        push(i);
      } else if (comma) {
        out.emplace_back();
      }
      comma = true;
      quoted = false;
      token_start = seg_start = i + 1;
      ++i;
      continue;
    }
    const std::size_t w = white_at(data, i);
    if (w != 0) {
      if (buffer || quoted || token_nonempty(i)) {
        push(i);
        comma = false;
      }
      quoted = false;
      token_start = seg_start = i + w;
      i += w;
      continue;
    }
    ++i;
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
  const std::string_view t = f[index].view();
  const std::optional<double> v = parse_number(t);
  if (!v || !std::isfinite(*v)) return not_finite_error(index, t);
  return *v;
}

std::int64_t saturating_i64(double v) {
  if (v >= 9223372036854775808.0) return INT64_MAX;
  if (v < -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

TxResult<std::uint64_t> read_id_field(const Fields& f, std::size_t index) {
  if (!present(f, index)) return std::uint64_t{0};
  auto v = finite_field(f, index);
  if (!v) return std::move(v).error();
  const double d = v.value();
  if (!(d >= 0.0 && d < 9223372036854775808.0))
    return id_range_error("field " + std::to_string(index), d);
  return static_cast<std::uint64_t>(d);
}

TxResult<bool> read_status_field(const Fields& f, std::size_t index) {
  if (!present(f, index)) return true;
  auto v = finite_field(f, index);
  if (!v) return std::move(v).error();
  return v.value() != 0.0;
}

TxResult<std::int64_t> read_int_field(const Fields& f, std::size_t index, std::int64_t fallback) {
  if (!present(f, index)) return fallback;
  auto v = finite_field(f, index);
  if (!v) return std::move(v).error();
  return saturating_i64(v.value());
}

TxResult<double> read_float_field(const Fields& f, std::size_t index, double fallback) {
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
  if (!present(f, index)) return std::nullopt;
  auto v = read_int_field(f, index, fallback);
  if (!v) return std::move(v).error();
  if (v.value() != fallback) extras.insert_or_assign(std::string(key), v.value());
  return std::nullopt;
}

std::optional<TxError> retain_float(network::Extras& extras, const Fields& f, std::size_t index,
                                    std::string_view key, double fallback) {
  if (!present(f, index)) return std::nullopt;
  auto v = read_float_field(f, index, fallback);
  if (!v) return std::move(v).error();
  if (v.value() != fallback) extras.insert_or_assign(std::string(key), v.value());
  return std::nullopt;
}

}  // namespace kelvane::tx::format::psse
