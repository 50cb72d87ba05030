#include "tx/format/common/fixed_columns.hpp"

#include "core/text/text.hpp"
#include "core/text/utf8.hpp"

namespace kelvane::tx::format {

namespace {

bool all_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::optional<std::string_view> trimmed(std::string_view raw) {
  if (raw.empty()) return std::nullopt;
  std::string_view t = core::text::trim(raw);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

std::size_t char_length_at(std::string_view text, std::size_t pos) {
  if (static_cast<unsigned char>(text[pos]) < 0x80) return 1;
  return core::text::decode_utf8(text, pos).length;
}

void FixedLine::assign(std::string_view text) {
  text_ = text;
  ascii_ = all_ascii(text);
  offsets_.clear();
  if (ascii_) return;
  offsets_.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); i += char_length_at(text, i)) offsets_.push_back(i);
  offsets_.push_back(text.size());
}

std::size_t FixedLine::offset(std::size_t col) const {
  if (col == 0) return 0;
  if (ascii_) return col - 1 < text_.size() ? col - 1 : text_.size();
  return col - 1 < offsets_.size() ? offsets_[col - 1] : text_.size();
}

std::string_view FixedLine::raw(std::size_t first, std::size_t last) const {
  if (first == 0 || last < first || first > chars()) return {};
  const std::size_t from = offset(first);
  const std::size_t to = last >= chars() ? text_.size() : offset(last + 1);
  return text_.substr(from, to - from);
}

std::optional<std::string_view> FixedLine::field(std::size_t first, std::size_t last) const {
  return trimmed(raw(first, last));
}

std::optional<std::string_view> column_field(std::string_view line, std::size_t first,
                                             std::size_t last) {
  if (first == 0 || last < first) return std::nullopt;
  std::size_t pos = 0;
  std::size_t col = 1;
  while (col < first && pos < line.size()) {
    pos += char_length_at(line, pos);
    ++col;
  }
  if (pos >= line.size()) return std::nullopt;
  const std::size_t from = pos;
  while (col <= last && pos < line.size()) {
    pos += char_length_at(line, pos);
    ++col;
  }
  return trimmed(line.substr(from, pos - from));
}

}  // namespace kelvane::tx::format
