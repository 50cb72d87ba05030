/*
 * Turns the CSV files of a folder into tables of text cells, from which numbers and flags are read
 * on request. A file goes from fetch_file through file_text, which checks its encoding, to
 * lex_owned, which tries lex_plain first and falls back to a loop that understands quotes. The
 * result is one byte buffer with two position lists: field ends index the bytes, record ends index
 * the field ends. decode_owned then lists the records that are not blank, and decode_table maps
 * header names to column positions. An unlisted file is an empty optional, which require_buses
 * turns into an error and name_positions into an empty map.
 */
#include "tx/format/pypsa/csv.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/table/hash.hpp"
#include "core/text/decimal.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "tx/format/common/helpers.hpp"

namespace kelvane::tx::format::pypsa {

namespace text = core::text;

// A hit in sorted entries ends with the binary search. A miss goes on to scan the whole list, so a
// name in unsorted entries is still found.
bool FolderView::lists(std::string_view name) const {
  return std::binary_search(entries.begin(), entries.end(), name,
                            [](std::string_view a, std::string_view b) { return a < b; }) ||
         std::find(entries.begin(), entries.end(), name) != entries.end();
}

FolderView folder_view(const core::source::Source& source, std::vector<std::string> entries) {
  FolderView view;
  view.entries = std::move(entries);
  // The source is captured by value, so the view does not depend on the caller's reference, and
  // each fetch returns its own copy of the bytes.
  view.fetch = [source](std::string_view name) -> core::Result<std::string> {
    auto buffer = source.child_buffer(name);
    if (!buffer) return std::move(buffer).error();
    return std::string((*buffer)->view());
  };
  // The folder's name is the last path component: "/data/net/" loses its trailing slash and gives
  // "net". A path of "/" keeps its one character, leaves an empty component and so takes the
  // fallback name.
  std::string_view path =
      source.root() ? std::string_view(source.root()->path()) : std::string_view(source.name());
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!last.empty() && last != "." && last != ".." && last != "/" && text::is_valid_utf8(last))
    view.folder_name = std::string(last);
  else
    view.folder_name = "pypsa";
  return view;
}

TxError read_error(std::string message) {
  return TxError::format_read(std::string(kLabel), std::move(message));
}

TxError error_from_core(const core::Error& error) {
  return read_error(error.fmt_display());
}

TxError no_snapshot_columns() {
  return read_error("`snapshots.csv` has no columns");
}
TxError snapshots_required() {
  return read_error("a time series folder needs `snapshots.csv`");
}

namespace {

// A text without quotes or carriage returns: its bytes stay as they are
// (taken from `owned` when given, which holds the text), each comma and
// line feed ending a field where it lies. False when the text holds a quote
// or a carriage return.
bool lex_plain(std::string_view s, LexedText& out, std::string* owned) {
  const std::size_t n = s.size();
  const char* const data = s.data();
  Positions& fields = out.field_ends;
  Positions& records = out.record_ends;
  std::size_t nf = 0, nr = 0;
  // Ends are written by index into room made ahead for a whole block.
  auto room = [](Positions& v, std::size_t used, std::size_t more) {
    // Callers keep used <= v.size(), so the subtraction cannot wrap. Growth at least doubles,
    // which keeps the number of reallocations low.
    if (v.size() - used < more) v.resize(std::max(2 * v.size(), used + more));
  };
  fields.resize(n / 8 + 16);
  records.resize(n / 64 + 16);
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(','), lf = _mm_set1_epi8('\n');
  const __m128i quote = _mm_set1_epi8('"'), cr = _mm_set1_epi8('\r');
  // Sixty-four bytes at a time: a bit for each separator, each line feed
  // and each quote or carriage return.
  auto bits = [](__m128i m) { return static_cast<std::uint64_t>(_mm_movemask_epi8(m)); };
  for (; i + 64 <= n; i += 64) {
    std::uint64_t ends = 0, lines = 0, stop = 0;
    for (unsigned k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16 * k));
      ends |= bits(_mm_cmpeq_epi8(v, comma)) << (16 * k);
      lines |= bits(_mm_cmpeq_epi8(v, lf)) << (16 * k);
      stop |= bits(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, cr))) << (16 * k);
    }
    // Tested before this block's ends are written, but earlier blocks may already have left theirs
    // in the lists, so the caller has to clear both after a false.
    if (stop) return false;
    std::uint64_t all = ends | lines;
    if (!all) continue;
    // A block holds at most 64 separators. Both lists must grow before the raw pointers below are
    // taken, because a resize may move their storage.
    room(fields, nf, 64);
    room(records, nr, 64);
    std::size_t* f = fields.data();
    std::size_t* r = records.data();
    do {
      // Isolates the lowest set bit, so ends come out in text order. With all = 10100 in binary,
      // bit is 100 and the end lies at i + 2; the xor below leaves 10000 for the next round.
      const std::uint64_t bit = all & (0 - all);
      f[nf++] = i + static_cast<std::size_t>(__builtin_ctzll(all));
      // A record end is the count of fields so far, not a byte position. "a,b\n1,2\n" gives field
      // ends 1, 3, 5, 7 and record ends 2, 4.
      if (lines & bit) r[nr++] = nf;
      all ^= bit;
    } while (all);
  }
#endif
  // Handles the last bytes short of a full block, or the whole text when SSE2 is not available.
  for (; i < n; ++i) {
    const char c = data[i];
    if (c == '"' || c == '\r') return false;
    if (c != ',' && c != '\n') continue;
    room(fields, nf, 1);
    fields[nf++] = i;
    if (c == '\n') {
      room(records, nr, 1);
      records[nr++] = nf;
    }
  }
  // Cuts off the unused room, since the list sizes are later read as the numbers of fields and
  // records.
  fields.resize(nf);
  records.resize(nr);
  // The move has to come last: `s` may view this very string. On the false returns above it is
  // left untouched, so the caller can still read `s`.
  if (owned)
    out.bytes = std::move(*owned);
  else
    out.bytes.assign(data, n);
  return true;
}

// `owned` is either null or the string whose whole content is `s`. It is taken over only when the
// text lexes as plain; the quote-aware path builds new bytes.
TxResult<LexedText> lex_owned(std::string_view s, std::string_view file, std::string* owned) {
  LexedText out;
  const std::size_t n = s.size();
  Positions& fields = out.field_ends;
  if (!lex_plain(s, out, owned)) {
    fields.clear();
    out.record_ends.clear();
    // Lexing never lengthens the text (quotes are dropped, a doubled quote
    // becomes one, a separator or line end stays one byte), so the fields
    // are written through a cursor into room for the whole text, cut to
    // length at the end.
    out.bytes.resize(n);
    char* const base = out.bytes.data();
    char* w = base;
    fields.reserve(n / 8 + 1);
    bool quoted = false;
    const char* const data = s.data();
    std::size_t i = 0;
    while (i < n) {
      if (quoted) {
        // A run up to the next quote is copied whole.
        const void* q = std::memchr(data + i, '"', n - i);
        const std::size_t end =
            q ? static_cast<std::size_t>(static_cast<const char*>(q) - data) : n;
        // Commas and line breaks inside quotes are copied without recording an end. That is why
        // fields must be found through field_ends and not by searching the bytes for separators.
        std::memcpy(w, data + i, end - i);
        w += end - i;
        i = end;
        // Reaching the end here leaves `quoted` set, which is what reports the missing closing
        // quote after the loop.
        if (i == n) break;
        // A doubled quote stands for one and keeps the field quoted: `"a""b"` yields a"b. A single
        // quote closes the quoting, and bytes after it still join the same field.
        if (i + 1 < n && data[i + 1] == '"') {
          *w++ = '"';
          i += 2;
        } else {
          quoted = false;
          ++i;
        }
        continue;
      }
      // Plain bytes are copied up to the next separator, line end or quote.
      char c = 0;
      while (i < n) {
        c = data[i];
        if (c == ',' || c == '\r' || c == '\n' || c == '"') break;
        *w++ = c;
        ++i;
      }
      if (i == n) break;
      switch (c) {
        case ',':
          // The end is the separator's position in the output, not in the input, as dropped quotes
          // and carriage returns shift the two apart. The separator itself is kept, so the next
          // field starts at this end plus one.
          fields.push_back(static_cast<std::size_t>(w - base));
          *w++ = ',';
          break;
        case '\r':
          // The LF after it ends the record; a lone CR stays in the cell.
          if (!(i + 1 < n && data[i + 1] == '\n')) *w++ = '\r';
          break;
        case '\n':
          fields.push_back(static_cast<std::size_t>(w - base));
          *w++ = '\n';
          out.record_ends.push_back(fields.size());
          break;
        default:  // '"'
          quoted = true;
          break;
      }
      ++i;
    }
    if (quoted)
      return read_error(std::string(file) + ": unterminated quoted field (unbalanced `\"`)");
    out.bytes.resize(static_cast<std::size_t>(w - base));
  }
  const std::size_t size = out.bytes.size();
  // A last record without its line break: kept when it holds a byte or a
  // field separator.
  const bool field_open = size > (fields.empty() ? 0 : fields.back() + 1);
  const bool record_open =
      fields.size() > (out.record_ends.empty() ? 0 : out.record_ends.back());
  // "a,b\n1," ends with 3 fields but a record end of 2, so the record is open and gains an empty
  // last field, giving width 2. "a\n" has neither open and gains no empty record.
  if (field_open || record_open) {
    fields.push_back(size);
    out.record_ends.push_back(fields.size());
  }
  return out;
}

}  // namespace

TxResult<LexedText> lex_text(std::string_view s, std::string_view file) {
  return lex_owned(s, file, nullptr);
}

// Copies each field into its own string. Blank lines stay in as records of one field, unlike in
// decode_owned.
TxResult<std::vector<std::vector<std::string>>> lex(std::string_view s, std::string_view file) {
  auto lexed = lex_text(s, file);
  if (!lexed) return std::move(lexed).error();
  const LexedText& t = lexed.value();
  std::vector<std::vector<std::string>> records(t.records());
  for (std::size_t r = 0; r < t.records(); ++r) {
    const std::size_t first = t.first_field(r);
    records[r].reserve(t.width(r));
    for (std::size_t f = first; f < t.record_ends[r]; ++f) records[r].emplace_back(t.field(f));
  }
  return records;
}

// The returned view lies in the caller's bytes, without a leading byte order mark. Indexes in the
// error message count from after that mark.
TxResult<std::string_view> file_text(std::string_view bytes, std::string_view file) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (auto fault = text::validate_utf8(bytes)) {
    std::string detail =
        fault->length ? "invalid utf-8 sequence of " + std::to_string(fault->length) +
                            " bytes from index " + std::to_string(fault->index)
                      : "incomplete utf-8 byte sequence from index " + std::to_string(fault->index);
    return read_error(std::string("`").append(file) + "` is not valid UTF-8: " + detail);
  }
  return bytes;
}

namespace {

// The table of a file's bytes; with `owned` (holding the bytes), a text
// lexed as it stands keeps that string.
TxResult<LexedTable> decode_owned(std::string_view bytes, std::string_view file,
                                  std::string* owned) {
  auto text = file_text(bytes, file);
  if (!text) return std::move(text).error();
  // A dropped byte order mark would put every position 3 bytes off in the original string, so such
  // a text is copied instead of taken over.
  if (text.value().size() != bytes.size()) owned = nullptr;
  auto lexed = lex_owned(text.value(), file, owned);
  if (!lexed) return std::move(lexed).error();
  LexedTable t;
  t.text = std::move(lexed).value();
  t.kept.reserve(t.text.records());
  for (std::size_t r = 0; r < t.text.records(); ++r) {
    // Drops blank lines only. A line of "," has width 2 and is kept as a row of empty cells.
    if (t.text.width(r) == 1 && text::is_blank(t.text.field(t.text.first_field(r)))) continue;
    t.kept.push_back(r);
  }
  return t;
}

}  // namespace

TxResult<LexedTable> decode_lexed(std::string_view bytes, std::string_view file) {
  return decode_owned(bytes, file, nullptr);
}

TxResult<Table> decode_table(std::string_view bytes, std::string_view file) {
  auto lexed = decode_lexed(bytes, file);
  if (!lexed) return std::move(lexed).error();
  Table t;
  t.lexed = std::move(lexed).value();
  // With a repeated header name the last column wins.
  for (std::size_t k = 0; k < t.header_width(); ++k)
    t.columns.insert_or_assign(std::string(t.header(k)), k);
  return t;
}

CsvTable Table::records() const {
  CsvTable out;
  if (!lexed.has_header()) return out;
  out.header.reserve(header_width());
  for (std::size_t k = 0; k < header_width(); ++k) out.header.emplace_back(header(k));
  out.rows.resize(size());
  for (std::size_t i = 0; i < size(); ++i) {
    auto& row = out.rows[i];
    // Rows keep their own width, which may differ from the header's; they are neither padded nor
    // cut.
    const std::size_t width = lexed.width(i);
    row.reserve(width);
    for (std::size_t k = 0; k < width; ++k) row.emplace_back(lexed.cell(i, k));
  }
  return out;
}

// A file the folder does not list is an empty optional, while a listed one that cannot be fetched
// is an error.
TxResult<std::optional<std::string>> fetch_file(const FolderView& folder, std::string_view file) {
  if (!folder.lists(file)) return std::optional<std::string>{};
  auto path = artifact_path_from_str(file);
  if (!path) return error_from_core(path.error());
  auto bytes = folder.fetch(*path);
  if (!bytes) return error_from_core(bytes.error());
  return std::optional<std::string>(std::move(*bytes));
}

namespace {

// The file decoded by `decode`; no table when the folder does not list it.
template <class T, class Decode>
TxResult<std::optional<T>> read_decoded(const FolderView& folder, std::string_view file,
                                        Decode decode) {
  auto bytes = fetch_file(folder, file);
  if (!bytes) return std::move(bytes).error();
  std::optional<std::string>& fetched = bytes.value();
  if (!fetched) return std::optional<T>{};
  // The decoder gets the text twice, as a view and as the string behind it, so that it may take
  // the string over. The string dies on return, so the result must not view it.
  auto t = decode(*fetched, file, &*fetched);
  if (!t) return std::move(t).error();
  return std::optional<T>(std::move(t).value());
}

}  // namespace

TxResult<std::optional<Table>> read_table(const FolderView& folder, std::string_view file) {
  return read_decoded<Table>(folder, file,
                             [](std::string_view b, std::string_view f, std::string*) {
                               return decode_table(b, f);
                             });
}

std::optional<double> NumberCache::parse_rest(std::string_view cell) {
  static constexpr text::DecimalOpts kWords{.words = true};
  // Short plain decimals convert faster than the cache finds them.
  if (auto v = text::parse_short_plain_decimal(cell)) return v;
  // Longer texts do not fit the three 8-byte words of a slot and bypass the cache.
  if (cell.empty() || cell.size() > 24)
    return text::parse_decimal(cell, text::DecimalGrammar::Std, kWords);
  // Little-endian words of the text, zero-padded, read in place (a copy
  // through memory would stall the loads behind its stores).
  auto le = [](const char* p, std::size_t n) {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < n; ++i)
      w |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return w;
  };
  auto load = [&](std::size_t from) -> std::uint64_t {
    const char* p = cell.data() + from;
    const std::size_t n = cell.size() > from ? std::min<std::size_t>(cell.size() - from, 8) : 0;
    if (n == 8) return le(p, 8);
    // Two 4-byte reads cover 4 to 7 bytes. For n = 6 the second starts at byte 2 and is shifted by
    // 16 bits, so the overlapping bytes land on themselves and the OR changes nothing.
    if (n >= 4) return le(p, 4) | (le(p + n - 4, 4) << (8 * (n - 4)));
    if (n == 0) return 0;
    return le(p, 1) | (le(p + n / 2, 1) << (8 * (n / 2))) | (le(p + n - 1, 1) << (8 * (n - 1)));
  };
  const std::uint64_t word[3] = {load(0), load(8), load(16)};
  const std::uint64_t h = (word[0] * 0x9E3779B97F4A7C15ull) ^ (word[1] * 0xC2B2AE3D27D4EB4Full) ^
                          (word[2] * 0xD6E8FEB86659FD93ull) ^ (cell.size() * 0x165667B19E3779F9ull);
  if (slots_.empty()) slots_.resize(std::size_t{1} << kBits);
  // Each hash has a single slot, and a colliding text simply overwrites it. The full text and its
  // length are compared before a hit, so a collision costs a new parse but never gives another
  // cell's value.
  Slot& s = slots_[core::table::golden_slot(h, kBits)];
  if (s.len == cell.size() && s.word[0] == word[0] && s.word[1] == word[1] &&
      s.word[2] == word[2])
    return s.value;
  auto v = text::parse_decimal(cell, text::DecimalGrammar::Std, kWords);
  // Failed parses are not stored, so a malformed cell is parsed anew each time. The length is at
  // most 24 here and fits the byte.
  if (v) {
    std::memcpy(s.word, word, sizeof word);
    s.len = static_cast<std::uint8_t>(cell.size());
    s.value = *v;
  }
  return v;
}

// A name the header lacks gives npos, not an error.
std::size_t Table::column_position(std::string_view column) const {
  return recent_.get(column, [this](std::string_view name) {
    auto it = columns.find(name);
    return it == columns.end() ? npos : it->second;
  });
}

// Empty both when the cell is absent and when its text is not a number; callers cannot tell the
// two apart.
std::optional<double> Table::number_at(std::size_t row, std::size_t k) const {
  auto c = cell_at(row, k);
  if (!c) return std::nullopt;
  return numbers_.parse(*c);
}

std::optional<bool> Table::flag_at(std::size_t row, std::size_t k) const {
  auto c = cell_at(row, k);
  if (!c) return std::nullopt;
  if (*c == "1" || text::ascii_ieq(*c, "true")) return true;
  if (*c == "0" || text::ascii_ieq(*c, "false")) return false;
  // Any other text, such as "yes", is unknown rather than false.
  return std::nullopt;
}

TxResult<Table> require_buses(const FolderView& folder) {
  auto t = read_table(folder, "buses.csv");
  if (!t) return std::move(t).error();
  if (!t.value()) return read_error("missing required `buses.csv`");
  return std::move(*t.value());
}

core::table::TextHashMap<std::size_t> name_positions(const Table& table) {
  core::table::TextHashMap<std::size_t> out;
  // Rows without a name are skipped, and a repeated name keeps the position of its last row.
  for (std::size_t i = 0; i < table.size(); ++i)
    if (auto name = table.cell_text(i, "name")) out.insert_or_assign(std::string(*name), i);
  return out;
}

TxResult<core::table::TextHashMap<std::size_t>> name_positions(const FolderView& folder,
                                                               std::string_view file) {
  auto t = read_table(folder, file);
  if (!t) return std::move(t).error();
  if (!t.value()) return core::table::TextHashMap<std::size_t>{};
  return name_positions(*t.value());
}

// Quotes a field only when it holds a comma, a quote or a line feed, doubling inner quotes: a"b
// becomes "a""b".
std::string quote_field(std::string_view s) {
  if (s.find_first_of(",\"\n") == std::string_view::npos) return std::string(s);
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace kelvane::tx::format::pypsa
