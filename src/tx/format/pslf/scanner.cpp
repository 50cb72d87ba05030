// The EPC text layer: lines, blocks, section headers, record assembly and
// the tokenizer, and the field readers with their messages.
#include <limits>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/text/decimal.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "tx/format/common/values.hpp"
#include "tx/format/pslf/epc.hpp"

namespace kelvane::tx::format::pslf {
namespace {

namespace codes = core::diagnostic::codes;
using core::text::trim;

constexpr std::uint64_t kIdLimit = std::uint64_t{1} << 63;

std::string_view strip_cr(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool is_end(std::string_view trimmed) {
  return core::text::ascii_ieq(trimmed, "end");
}

std::string u64_text(std::uint64_t n) {
  return std::to_string(n);
}

// Whether the piece continues on the next line; when it does, `piece` loses
// the mark and the white space before it.
bool take_continuation(std::string_view& piece) {
  std::string_view body = core::text::trim_end(piece);
  if (body.empty() || body.back() != '/') return false;
  const std::size_t slash = body.size() - 1;
  bool quoted = false;
  for (std::size_t i = 0; i < slash; ++i) {
    if (body[i] != '"') continue;
    if (quoted && i + 1 < slash && body[i + 1] == '"') {
      ++i;
      continue;
    }
    quoted = !quoted;
  }
  if (quoted) return false;
  piece = core::text::trim_end(body.substr(0, slash));
  return true;
}

}  // namespace

std::optional<SectionHeader> parse_section_header(std::string_view trimmed) {
  const std::string lower = core::text::ascii_lower(trimmed);
  const std::size_t data = lower.find(" data");
  if (data == std::string::npos) return std::nullopt;
  const std::size_t open = lower.find('[', data + 5);
  if (open == std::string::npos) return std::nullopt;
  const std::size_t close = lower.find(']', open + 1);
  if (close == std::string::npos) return std::nullopt;
  std::string_view count = trim(std::string_view(trimmed).substr(open + 1, close - open - 1));
  if (!count.empty() && count.front() == '+') count.remove_prefix(1);
  if (count.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : count) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  SectionHeader header;
  header.name = lower.substr(0, data + 5);
  header.declared = value;
  header.columns = std::string(core::text::trim_end(std::string_view(trimmed).substr(close + 1)));
  return header;
}

std::vector<std::string> tokenize_record(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  bool quoted = false;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < n && text[i + 1] == '"') {
          current.push_back('"');
          i += 2;
          continue;
        }
        quoted = false;
        tokens.push_back(std::move(current));
        current.clear();
        ++i;
        continue;
      }
      current.push_back(c);
      ++i;
      continue;
    }
    if (c == '"') {
      quoted = true;
      ++i;
      continue;
    }
    if (c == ':') {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
      tokens.emplace_back(":");
      ++i;
      continue;
    }
    // White space: ASCII fast path, else one decoded scalar.
    const auto byte = static_cast<unsigned char>(c);
    std::size_t len = 1;
    bool space = false;
    if (byte < 0x80) {
      space = core::text::is_white_space(byte);
    } else {
      char32_t cp = 0;
      if ((byte & 0xE0) == 0xC0 && i + 1 < n) {
        cp = ((byte & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
        len = 2;
      } else if ((byte & 0xF0) == 0xE0 && i + 2 < n) {
        cp = ((byte & 0x0F) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6) |
             (static_cast<unsigned char>(text[i + 2]) & 0x3F);
        len = 3;
      } else {
        len = 1;
      }
      space = cp != 0 && core::text::is_white_space(cp);
      if (!space) len = 1;
    }
    if (space) {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
      i += len;
      continue;
    }
    current.push_back(c);
    ++i;
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

void split_at_colon(std::vector<std::string>& tokens, std::vector<std::string>& ids,
                    std::vector<std::string>& data) {
  std::size_t colon = 0;
  while (colon < tokens.size() && tokens[colon] != ":") ++colon;
  ids.assign(std::make_move_iterator(tokens.begin()),
             std::make_move_iterator(tokens.begin() + static_cast<std::ptrdiff_t>(colon)));
  if (colon < tokens.size()) {
    data.assign(std::make_move_iterator(tokens.begin() + static_cast<std::ptrdiff_t>(colon) + 1),
                std::make_move_iterator(tokens.end()));
  } else {
    data.clear();
  }
}

std::optional<double> parse_number(std::string_view token) {
  return core::text::parse_decimal(token, core::text::DecimalGrammar::Std);
}

std::optional<std::uint64_t> parse_id(std::string_view token) {
  if (auto digits = core::text::parse_u64(token)) {
    if (*digits < kIdLimit) return digits;
    return std::nullopt;
  }
  auto v = parse_number(token);
  if (!v || !(*v >= 0.0) || !(*v < 9223372036854775808.0) ||
      *v != static_cast<double>(static_cast<std::uint64_t>(*v)))
    return std::nullopt;
  return static_cast<std::uint64_t>(*v);
}

namespace {
TxError field_invalid(std::string_view label, std::size_t k, std::string_view token,
                      const Record& record) {
  std::string m(label);
  m += " field ";
  m += u64_text(k);
  m += " value ";
  core::text::append_quoted(m, token);
  m += " is invalid at line ";
  m += u64_text(record.line);
  return TxError::format_read(std::string(kLabel), std::move(m));
}
}  // namespace

TxResult<std::uint64_t> required_id(const std::vector<std::string>& tokens, std::size_t k,
                                    std::string_view label, const Record& record) {
  if (k >= tokens.size()) {
    return TxError::format_read(std::string(kLabel),
                                std::string(label) + " missing at line " + u64_text(record.line));
  }
  if (auto id = parse_id(tokens[k])) return *id;
  return field_invalid(label, k, tokens[k], record);
}

TxResult<double> optional_number(const std::vector<std::string>& tokens, std::size_t k,
                                 std::string_view label, double fallback, const Record& record) {
  if (k >= tokens.size() || tokens[k].empty()) return fallback;
  if (auto v = parse_number(tokens[k])) return *v;
  return field_invalid(label, k, tokens[k], record);
}

TxResult<bool> status_field(const std::vector<std::string>& data, std::string_view label,
                            const Record& record) {
  if (data.empty() || data[0].empty()) return true;
  if (auto v = parse_number(data[0])) return *v != 0.0;
  return field_invalid(label, 0, data[0], record);
}

TxResult<std::uint64_t> optional_id(const std::vector<std::string>& tokens, std::size_t k,
                                    std::string_view label, std::uint64_t fallback,
                                    const Record& record) {
  if (k >= tokens.size() || tokens[k].empty()) return fallback;
  if (auto id = parse_id(tokens[k])) return *id;
  return field_invalid(label, k, tokens[k], record);
}

TxResult<std::int64_t> bus_type_field(const Record& record) {
  if (record.data.empty() || record.data[0].empty()) return std::int64_t{1};
  if (auto v = core::text::parse_i64(record.data[0])) return *v;
  return field_invalid("bus type", 0, record.data[0], record);
}

network::Extras tail_extras(const Record& record, std::size_t id_tail, std::size_t data_tail) {
  network::Extras extras;
  auto tail = [&](const std::vector<std::string>& tokens, std::size_t from, const char* key) {
    if (tokens.size() <= from) return;
    std::span<const std::string> rest(tokens.data() + from, tokens.size() - from);
    extras.insert_or_assign(key, texts_to_json_array(rest));
  };
  tail(record.ids, id_tail, "pslf_lhs_extra");
  tail(record.data, data_tail, "pslf_rhs_extra");
  return extras;
}

Scan scan_epc(std::string_view text, collect::FindingCollector& findings) {
  std::vector<std::string_view> lines;
  {
    std::size_t start = 0;
    while (true) {
      const std::size_t nl = text.find('\n', start);
      if (nl == std::string_view::npos) {
        lines.push_back(strip_cr(text.substr(start)));
        break;
      }
      lines.push_back(strip_cr(text.substr(start, nl - start)));
      start = nl + 1;
    }
  }
  Scan scan;
  const std::size_t count = lines.size();
  std::size_t i = 0;
  bool ended = false;
  auto read_block = [&](std::vector<std::string_view>* into) {
    std::vector<std::string_view> block;
    while (i < count) {
      std::string_view line = lines[i++];
      if (trim(line) == "!") break;
      block.push_back(line);
    }
    if (into) *into = std::move(block);
  };
  while (i < count && !ended) {
    const std::string_view trimmed = trim(lines[i]);
    if (trimmed.empty() || trimmed.front() == '#') {
      ++i;
      continue;
    }
    if (is_end(trimmed)) {
      ended = true;
      break;
    }
    if (core::text::ascii_ieq(trimmed, "solution parameters")) {
      ++i;
      read_block(&scan.solution);
      continue;
    }
    if (core::text::ascii_ieq(trimmed, "comments")) {
      ++i;
      read_block(nullptr);
      continue;
    }
    if (core::text::ascii_ieq(trimmed, "title")) {
      ++i;
      read_block(&scan.title);
      continue;
    }
    auto header = parse_section_header(trimmed);
    if (!header) {
      collect::push_finding(findings, codes::READ_PSLF_RECORD_DROPPED,
                            "line " + u64_text(i + 1) + " ignored outside a PSLF data section");
      ++i;
      continue;
    }
    ++i;
    Section section;
    section.name = std::move(header->name);
    section.declared = header->declared;
    section.columns = std::move(header->columns);
    std::uint64_t parsed = 0;
    if (section.declared > 0) {
      while (i < count && parsed < section.declared) {
        const std::string_view t = trim(lines[i]);
        if (t.empty()) {
          ++i;
          continue;
        }
        if (is_end(t) || parse_section_header(t)) break;
        Record record;
        record.line = i + 1;
        std::string joined;
        while (true) {
          std::string_view piece = lines[i++];
          const bool more = take_continuation(piece);
          if (!core::text::is_blank(piece)) {
            if (!record.pieces.empty()) joined.push_back(' ');
            joined.append(piece);
            record.pieces.push_back(piece);
          }
          if (!more || i >= count) break;
        }
        auto tokens = tokenize_record(joined);
        split_at_colon(tokens, record.ids, record.data);
        section.records.push_back(std::move(record));
        ++parsed;
      }
    }
    if (parsed != section.declared) {
      collect::push_finding(findings, codes::READ_PSLF_SOURCE_MALFORMED,
                            section.name + ": declared " + u64_text(section.declared) +
                                ", parsed " + u64_text(parsed));
    }
    auto [it, inserted] = scan.sections.try_emplace(section.name);
    const std::string name = section.name;
    it->second = std::move(section);
    if (!inserted) {
      collect::push_finding(findings, codes::READ_PSLF_SOURCE_MALFORMED,
                            name + ": duplicate section replaced earlier records");
    }
  }
  if (!ended) {
    collect::push_finding_str(findings, codes::READ_PSLF_SOURCE_MALFORMED,
                              "PSLF file has no end marker");
  }
  return scan;
}

}  // namespace kelvane::tx::format::pslf
