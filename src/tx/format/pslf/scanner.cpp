// The EPC text layer: lines, blocks, section headers, record assembly and
// the tokenizer, and the field readers with their messages.
#include <array>
#include <cstring>
#include <limits>

#include "core/num/format.hpp"
#include "core/diagnostic/codes.hpp"
#include "core/text/decimal.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "tx/format/pslf/epc.hpp"

namespace kelvane::tx::format::pslf {
namespace {

namespace codes = core::diagnostic::codes;
using core::text::trim;

// Ids stay below 2^63, so each one parse_id accepts also fits a signed 64-bit integer.
constexpr std::uint64_t kIdLimit = std::uint64_t{1} << 63;

std::string_view strip_cr(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool is_end(std::string_view trimmed) {
  return core::text::ascii_ieq(trimmed, "end");
}

using core::num::u64_text;

// Length of the White_Space character at `i` (a separator), or 0.
inline std::size_t separator_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return core::text::is_white_space(b) ? 1 : 0;
  // The White_Space characters beyond ASCII start in UTF-8 with one of four bytes: C2 (U+0085,
  // U+00A0), E1 (U+1680), E2 (U+2000 and its neighbours) or E3 (U+3000). Testing the lead byte
  // first spares other characters the decode.
  if (b != 0xC2 && b != 0xE1 && b != 0xE2 && b != 0xE3) return 0;
  const core::text::Utf8Step st = core::text::decode_utf8(s, i);
  // A malformed sequence is no separator, so assign_general keeps its bytes in the token.
  if (st.status != core::text::Utf8Step::Status::Valid) return 0;
  return core::text::is_white_space(st.code_point) ? st.length : 0;
}

// Whether the piece continues on the next line; when it does, `piece` loses
// the mark and the white space before it.
bool take_continuation(std::string_view& piece) {
  std::string_view body = core::text::trim_end(piece);
  if (body.empty() || body.back() != '/') return false;
  const std::size_t slash = body.size() - 1;
  // A final slash counts only outside quotes, so the quotes before it are walked: 1 "A" /
  // continues, while in 1 "A / the quote is still open and the slash is text. The state starts
  // afresh on each line.
  bool quoted = false;
  const char* p = body.data();
  const char* const stop = p + slash;
  while (true) {
    p = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(stop - p)));
    if (!p) break;
    // A doubled quote inside a quoted text stands for one quote character and does not close it.
    // The bound keeps the look-ahead in front of the slash.
    if (quoted && p + 1 < stop && p[1] == '"') {
      p += 2;
      continue;
    }
    quoted = !quoted;
    ++p;
  }
  if (quoted) return false;
  piece = core::text::trim_end(body.substr(0, slash));
  return true;
}

// The lines of a text, one at a time, line feeds and trailing carriage
// returns removed; a text always has at least one line.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  bool done() const { return done_; }
  std::uint64_t number() const { return number_; }  // of the line `peek` gives
  // Finds the end of the line once and keeps it until next(), so repeated calls are cheap. The
  // view points into the text itself, not into this object, and stays usable after next().
  std::string_view peek() {
    if (!ready_) {
      const char* base = text_.data() + pos_;
      const std::size_t left = text_.size() - pos_;
      // An empty text may have a null data pointer, which memchr must not be given even for a
      // length of zero.
      const void* nl = left ? std::memchr(base, '\n', left) : nullptr;
      len_ = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - base) : left;
      last_ = nl == nullptr;
      ready_ = true;
    }
    return strip_cr(text_.substr(pos_, len_));
  }
  void next() {
    // Makes sure len_ and last_ describe the current line even when the caller never peeked at it.
    peek();
    ready_ = false;
    ++number_;
    if (last_) {
      done_ = true;
    } else {
      // len_ is the raw length, carriage returns included, so adding one lands just past the line
      // feed. A text ending in a line feed therefore has one more, empty line: "a\n" gives "a" and
      // then "".
      pos_ += len_ + 1;
    }
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::uint64_t number_ = 1;
  bool ready_ = false;
  bool last_ = false;
  bool done_ = false;
};

}  // namespace

namespace {

// Byte classes of the tokenizer.
enum : std::uint8_t { kPlain, kSpace, kQuote, kColon, kHigh };

// Entries not set here stay zero, which is kPlain. Bytes from 0x80 up get their own class because
// they may begin a multi-byte white space character and need separator_at to decide.
constexpr std::array<std::uint8_t, 256> kClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0x09; c <= 0x0D; ++c) t[c] = kSpace;
  t[' '] = kSpace;
  t['"'] = kQuote;
  t[':'] = kColon;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kHigh;
  return t;
}();

inline std::uint8_t byte_class(char c) {
  return kClass[static_cast<unsigned char>(c)];
}

}  // namespace

// Any piece from a token boundary on: every rule, tokens assembled in the
// arena when their characters are not contiguous.
void Tokens::assign_general(std::string_view text, std::size_t from) {
  // The current token: a view [begin, end) of `text` while contiguous,
  // else the arena from `owned_from`.
  bool in_token = false;
  bool owned = false;
  std::size_t begin = 0, end = 0, owned_from = 0;
  // Extends the token by text[lo, hi). While ranges touch, the token stays a view; the first gap
  // copies what there is into the arena. For ab"cd" the ranges are [0, 2) and [3, 5), so "ab"
  // moves to the arena and "cd" follows it.
  const auto add = [&](std::size_t lo, std::size_t hi) {
    if (!in_token) {
      in_token = true;
      owned = false;
      begin = lo;
      end = hi;
    } else if (!owned && end == lo) {
      end = hi;
    } else {
      if (!owned) {
        owned = true;
        owned_from = arena_.size();
        arena_.append(text.substr(begin, end - begin));
      }
      arena_.append(text.substr(lo, hi - lo));
    }
  };
  // A closing quote ends a token even when it is empty; elsewhere an empty
  // token (an unclosed empty quote at the end) is no token.
  const auto flush = [&](bool even_empty) {
    if (in_token) {
      const std::string_view token =
          owned ? std::string_view(arena_).substr(owned_from) : text.substr(begin, end - begin);
      if (even_empty || !token.empty()) tokens_.push_back(token);
    }
    in_token = false;
    owned = false;
  };
  const std::size_t n = text.size();
  const char* const data = text.data();
  bool quoted = false;
  std::size_t i = from;
  while (i < n) {
    if (quoted) {
      // Quoted texts are short: a plain loop beats a call.
      std::size_t at = i;
      while (at < n && data[at] != '"') ++at;
      // Without a closing quote the rest of the piece belongs to the token. The quote state is
      // local, so it does not reach into the next piece.
      if (at == n) {
        add(i, n);
        i = n;
        break;
      }
      add(i, at);
      // Only the first quote of a doubled pair is added. In "a""b" the token is the view a" until
      // b, which lies beyond the skipped second quote, forces it into the arena as a"b.
      if (at + 1 < n && data[at + 1] == '"') {
        add(at, at + 1);
        i = at + 2;
        continue;
      }
      quoted = false;
      flush(true);
      i = at + 1;
      continue;
    }
    switch (byte_class(data[i])) {
      case kPlain: {
        std::size_t j = i + 1;
        while (j < n && byte_class(data[j]) == kPlain) ++j;
        add(i, j);
        i = j;
        break;
      }
      case kSpace:
        flush(false);
        ++i;
        break;
      case kQuote:
        // A quote inside a token joins the quoted text to it.
        quoted = true;
        // Starts an empty token just behind the quote, so that the quoted text joins on as a
        // contiguous range and "" still yields an empty token when it closes.
        if (!in_token) {
          in_token = true;
          owned = false;
          begin = end = i + 1;
        }
        ++i;
        break;
      case kColon:
        // A colon ends the token before it and is a token of its own, with or without blanks: 1:2
        // gives 1, : and 2.
        flush(false);
        tokens_.push_back(text.substr(i, 1));
        ++i;
        break;
      default:
        if (const std::size_t len = separator_at(text, i)) {
          flush(false);
          i += len;
        } else {
          // Taking one byte is enough: the continuation bytes that follow are kHigh too, fail the
          // lead byte test in separator_at and join the token in turn.
          add(i, i + 1);
          ++i;
        }
        break;
    }
  }
  flush(false);
}

void Tokens::assign(TokenSpan pieces) {
  // Tokens may be views into the arena, so both are cleared together. Views handed out after an
  // earlier assign must not be used past this point.
  tokens_.clear();
  arena_.clear();
  std::size_t total = 0;
  for (std::string_view p : pieces) total += p.size();
  // Assembled tokens never outgrow the text, so the arena never moves.
  if (arena_.capacity() < total) arena_.reserve(total);
  for (std::string_view text : pieces) {
    // The common shapes (plain tokens between blanks and colons, quoted
    // texts without doubled quotes) directly; anything else from the start
    // of its token on by the general rules.
    const std::size_t n = text.size();
    const char* const data = text.data();
    std::size_t i = 0;
    while (i < n) {
      const std::uint8_t k = byte_class(data[i]);
      if (k == kSpace) {
        ++i;
        continue;
      }
      if (k == kColon) {
        tokens_.push_back(text.substr(i, 1));
        ++i;
        continue;
      }
      if (k == kPlain) {
        std::size_t j = i + 1;
        while (j < n && byte_class(data[j]) == kPlain) ++j;
        // A plain run that stops at a quote or a high byte may go on as the same token, so it is
        // not pushed here but read again from its start by assign_general.
        if (j == n || byte_class(data[j]) == kSpace || byte_class(data[j]) == kColon) {
          tokens_.push_back(text.substr(i, j - i));
          i = j;
          continue;
        }
      } else if (k == kQuote) {
        std::size_t q = i + 1;
        while (q < n && data[q] != '"') ++q;
        // A closing quote ends the token whatever comes next, as in the general rules: "A"B gives
        // A and B.
        if (q < n && (q + 1 == n || data[q + 1] != '"')) {
          tokens_.push_back(text.substr(i + 1, q - i - 1));
          i = q + 1;
          continue;
        }
      }
      // assign_general reads to the end of the piece, so the loop must not go on with it.
      assign_general(text, i);
      break;
    }
  }
  // The position of the first colon token, or the number of tokens when there is none.
  colon_ = 0;
  while (colon_ < tokens_.size() && tokens_[colon_] != ":") ++colon_;
}

// Reads a header such as "Bus Data [2] id name" into the name "bus data", the count 2 and the
// columns " id name", whose leading blank stays. A missing bracket or a bad count gives nullopt,
// and scan_epc then does not treat the line as a header.
std::optional<SectionHeader> parse_section_header(std::string_view trimmed) {
  if (trimmed.find('[') == std::string_view::npos) return std::nullopt;
  // The first " data", in any case.
  std::size_t data = std::string_view::npos;
  for (std::size_t p = trimmed.find(' '); p != std::string_view::npos;
       p = trimmed.find(' ', p + 1)) {
    if (p + 5 <= trimmed.size() && core::text::ascii_ieq(trimmed.substr(p + 1, 4), "data")) {
      data = p;
      break;
    }
  }
  if (data == std::string_view::npos) return std::nullopt;
  const std::size_t open = trimmed.find('[', data + 5);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = trimmed.find(']', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view count = trim(trimmed.substr(open + 1, close - open - 1));
  if (!count.empty() && count.front() == '+') count.remove_prefix(1);
  if (count.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : count) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying, so the value cannot wrap: with 1844674407370955161 read so far, a
    // next digit 5 still fits 64 bits and a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  SectionHeader header;
  header.name = core::text::ascii_lower(trimmed.substr(0, data + 5));
  header.declared = value;
  header.columns = std::string(core::text::trim_end(trimmed.substr(close + 1)));
  return header;
}

// The tokens are copied into strings because their views may point into the arena of the local
// object, which ends with this call.
std::vector<std::string> tokenize_record(std::string_view text) {
  Tokens tokens;
  tokens.assign(text);
  return {tokens.all().begin(), tokens.all().end()};
}

namespace {

constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The common short decimal ("-12.375"): at most 15 digits, no exponent. The
// digits make an integer below 2^53 and the scale a power of ten that a
// double holds exactly, so one division rounds correctly.
std::optional<double> short_decimal(std::string_view t) {
  std::size_t i = 0;
  const bool negative = !t.empty() && t[0] == '-';
  if (negative) i = 1;
  std::uint64_t mantissa = 0;
  std::size_t digits = 0, scale = 0;
  bool point = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
      ++digits;
      // Counts the digits after the point: "-12.375" gives mantissa 12375 and scale 3, hence 12375
      // / 1000.
      scale += point;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  // Must come before the table lookup: scale never exceeds digits, so it stays within the 16
  // powers. A longer token may have wrapped the unsigned mantissa, but that value is dropped here.
  if (digits == 0 || digits > 15) return std::nullopt;
  const double v = static_cast<double>(mantissa) / kPow10[scale];
  return negative ? -v : v;
}

}  // namespace

// Tokens the short form refuses, such as those with an exponent, a plus sign or more than 15
// digits, go to the general parser.
std::optional<double> parse_number(std::string_view token) {
  if (auto v = short_decimal(token)) return v;
  return core::text::parse_decimal(token, core::text::DecimalGrammar::Std);
}

std::optional<std::uint64_t> parse_id(std::string_view token) {
  // Up to 18 digits cannot overflow.
  if (!token.empty() && token.size() <= 18) {
    std::uint64_t v = 0;
    bool digits = true;
    for (char c : token) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digits) return v;
  }
  if (auto digits = core::text::parse_u64(token)) {
    if (*digits < kIdLimit) return digits;
    return std::nullopt;
  }
  // Ids written as decimals are accepted when whole: "12.0" gives 12, "12.5" is refused.
  auto v = parse_number(token);
  // The range is tested before the cast, because converting a double outside the target range is
  // undefined. The negated comparisons also turn away NaN.
  if (!v || !(*v >= 0.0) || !(*v < 9223372036854775808.0) ||
      *v != static_cast<double>(static_cast<std::uint64_t>(*v)))
    return std::nullopt;
  return static_cast<std::uint64_t>(*v);
}

namespace {
// Builds the shared message for a token that does not parse; k is the position in the span,
// counted from zero.
TxError field_invalid(std::string_view label, std::size_t k, std::string_view token,
                      std::uint64_t line) {
  std::string m(label);
  m += " field ";
  m += u64_text(k);
  m += " value ";
  core::text::append_quoted(m, token);
  m += " is invalid at line ";
  m += u64_text(line);
  return TxError::format_read(std::string(kLabel), std::move(m));
}
}  // namespace

TxResult<std::uint64_t> required_id(TokenSpan tokens, std::size_t k, std::string_view label,
                                    std::uint64_t line) {
  // Only an absent token is reported as missing; an empty one goes on to parse_id.
  if (k >= tokens.size()) {
    return TxError::format_read(std::string(kLabel),
                                std::string(label) + " missing at line " + u64_text(line));
  }
  if (auto id = parse_id(tokens[k])) return *id;
  return field_invalid(label, k, tokens[k], line);
}

TxResult<double> optional_number(TokenSpan tokens, std::size_t k, std::string_view label,
                                 double fallback, std::uint64_t line) {
  // An absent token and an empty quoted one both mean the fallback; a token that is present but
  // unreadable is an error, not a fallback.
  if (k >= tokens.size() || tokens[k].empty()) return fallback;
  if (auto v = parse_number(tokens[k])) return *v;
  return field_invalid(label, k, tokens[k], line);
}

// The status is the first data token: absent or empty means in service, zero means out, and any
// other number means in.
TxResult<bool> status_field(TokenSpan data, std::string_view label, std::uint64_t line) {
  if (data.empty() || data[0].empty()) return true;
  if (auto v = parse_number(data[0])) return *v != 0.0;
  return field_invalid(label, 0, data[0], line);
}

TxResult<std::uint64_t> optional_id(TokenSpan tokens, std::size_t k, std::string_view label,
                                    std::uint64_t fallback, std::uint64_t line) {
  if (k >= tokens.size() || tokens[k].empty()) return fallback;
  if (auto id = parse_id(tokens[k])) return *id;
  return field_invalid(label, k, tokens[k], line);
}

TxResult<std::int64_t> bus_type_field(const Fields& record) {
  // An absent or empty type counts as 1.
  if (record.data.empty() || record.data[0].empty()) return std::int64_t{1};
  if (auto v = core::text::parse_i64(record.data[0])) return *v;
  return field_invalid("bus type", 0, record.data[0], record.line);
}

// Keeps the tokens beyond the given positions as JSON string arrays, copied so they outlive the
// record. A side with nothing left over gets no key.
network::Extras tail_extras(const Fields& record, std::size_t id_tail, std::size_t data_tail) {
  network::Extras extras;
  auto tail = [&](TokenSpan tokens, std::size_t from, const char* key) {
    if (tokens.size() <= from) return;
    core::json::Array array;
    array.reserve(tokens.size() - from);
    for (std::string_view t : tokens.subspan(from)) array.emplace_back(std::string(t));
    extras.insert_or_assign(key, core::json::Value(std::move(array)));
  };
  tail(record.ids, id_tail, "pslf_lhs_extra");
  tail(record.data, data_tail, "pslf_rhs_extra");
  return extras;
}

// Each pass of the main loop handles one blank or comment line, one block, one section or one
// stray line. Problems become findings and the scan goes on. The solution and title lines are
// views into `text`, which must outlive them.
Scan scan_epc(std::string_view text, collect::FindingCollector& findings) {
  Lines lines(text);
  Scan scan;
  bool ended = false;
  // A block runs to a lone "!" (or the end of the text); a later block of
  // the same kind replaces an earlier one.
  auto read_block = [&](std::vector<std::string_view>* into) {
    if (into) into->clear();
    while (!lines.done()) {
      const std::string_view line = lines.peek();
      lines.next();
      // Only "!" closes a block. An "end" line or a section header inside it is taken as block
      // text, so an unclosed block runs through the rest of the file.
      if (trim(line) == "!") break;
      if (into) into->push_back(line);
    }
  };
  while (!lines.done() && !ended) {
    const std::string_view trimmed = trim(lines.peek());
    if (trimmed.empty() || trimmed.front() == '#') {
      lines.next();
      continue;
    }
    if (is_end(trimmed)) {
      ended = true;
      break;
    }
    if (core::text::ascii_ieq(trimmed, "solution parameters")) {
      lines.next();
      read_block(&scan.solution);
      continue;
    }
    if (core::text::ascii_ieq(trimmed, "comments")) {
      lines.next();
      read_block(nullptr);
      continue;
    }
    if (core::text::ascii_ieq(trimmed, "title")) {
      lines.next();
      read_block(&scan.title);
      continue;
    }
    auto header = parse_section_header(trimmed);
    if (!header) {
      collect::push_finding(
          findings, codes::READ_PSLF_RECORD_DROPPED,
          "line " + u64_text(lines.number()) + " ignored outside a PSLF data section");
      lines.next();
      continue;
    }
    lines.next();
    Section section;
    section.name = std::move(header->name);
    section.declared = header->declared;
    section.columns = std::move(header->columns);
    std::uint64_t parsed = 0;
    // The declared count only limits the loop and reserves nothing, so a huge number costs no
    // memory. Records are counted, not lines: one continued over three lines counts once.
    while (!lines.done() && parsed < section.declared) {
      const std::string_view t = trim(lines.peek());
      if (t.empty()) {
        lines.next();
        continue;
      }
      // The line is left unread, so the main loop meets it again as the end marker or the next
      // header.
      if (is_end(t) || parse_section_header(t)) break;
      Record record;
      record.line = lines.number();
      record.first = section.pieces.size();
      // The first line is already trimmed: it is blank only when empty.
      std::string_view piece = t;
      for (bool first = true;; first = false) {
        if (!first) piece = lines.peek();
        lines.next();
        const bool more = take_continuation(piece);
        // Blank pieces are not stored, but a slash standing alone still carries the record on to
        // the next line.
        if (first ? !piece.empty() : !core::text::is_blank(piece)) section.pieces.push_back(piece);
        if (!more || lines.done()) break;
      }
      // A record owns the run of pieces from first on, so its pieces must stay adjacent in the
      // section.
      record.count = section.pieces.size() - record.first;
      section.records.push_back(record);
      ++parsed;
    }
    if (parsed != section.declared) {
      collect::push_finding(findings, codes::READ_PSLF_SOURCE_MALFORMED,
                            section.name + ": declared " + u64_text(section.declared) +
                                ", parsed " + u64_text(parsed));
    }
    auto [it, inserted] = scan.sections.try_emplace(section.name);
    // Copied before the section is moved from, since the message below still needs the name.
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
