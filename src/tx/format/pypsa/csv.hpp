// The table layer of PyPSA CSV folders: finding and decoding one table of a
// folder, and reading its cells by column name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error/error.hpp"
#include "core/source/source.hpp"
#include "core/table/text_hasher.hpp"
#include "core/text/bits.hpp"
#include "tx/format/common/recent_lookups.hpp"
#include "tx/format/pypsa/csv_values.hpp"
#include "tx/network/records.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::pypsa {

inline constexpr std::string_view kLabel = "PyPSA CSV";

// A folder: its listed entry names (sorted bytewise) and a way to fetch the
// bytes of one of them.
struct FolderView {
  std::vector<std::string> entries;
  std::function<core::Result<std::string>(std::string_view name)> fetch;
  // The folder's own name, for the network name.
  std::string folder_name;

  bool lists(std::string_view name) const;
};

// A view of a directory source.
FolderView folder_view(const core::source::Source& source, std::vector<std::string> entries);

// The value of eight ASCII digits, the first (most significant) in the
// lowest byte.
[[gnu::always_inline]] inline std::uint64_t eight_digits(std::uint64_t w) {
  return core::text::eight_digit_word(w);
}
// The plain decimal whose `n` bytes (1 to 8, after its sign) are the lowest
// bytes of `x` (the bytes above them are ignored): digits with at most one
// point, converted as parse_short_plain_decimal does (the digits as an
// integer, divided once by a power of ten); false for any other text.
[[gnu::always_inline]] inline bool word_decimal(std::uint64_t x, std::size_t n, bool negative,
                                                double& out) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
  constexpr std::uint64_t kHigh = 0x8080808080808080ull, kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kZeros = 0x3030303030303030ull;
  // Right-aligned in eight bytes, '0' in front; then the bytes that are
  // not digits, which must be one point at most.
  x <<= 8 * (8 - n);
  if (n < 8) x |= kZeros >> (8 * n);
  const std::uint64_t below = ~((x | kHigh) - kZeros) & kHigh;
  const std::uint64_t above = (x + 0x4646464646464646ull) & kHigh;
  const std::uint64_t e = x ^ 0x2E2E2E2E2E2E2E2Eull;
  const std::uint64_t dot = ~((e | kHigh) - kOnes) & kHigh;
  if ((x & kHigh) | ((below | above) ^ dot)) return false;
  unsigned fraction = 0;
  if (dot) {
    if ((dot & (dot - 1)) || n < 2) return false;
    const unsigned k = static_cast<unsigned>(__builtin_ctzll(dot)) / 8;
    fraction = 7 - k;
    // The digits before the point move up one place over it.
    const std::uint64_t low = (std::uint64_t{1} << (8 * k)) - 1;
    x = (x & ~(low | (std::uint64_t{0xFF} << (8 * k)))) | ((x & low) << 8) | 0x30;
  }
  const double d = static_cast<double>(eight_digits(x)) / kPow10[fraction];
  out = negative ? -d : d;
  return true;
}

// A plain decimal of at most eight bytes after its sign, read as one word
// by word_decimal; false for any other text.
[[gnu::always_inline]] inline bool eight_byte_decimal(std::string_view cell, double& out) {
  const char* p = cell.data();
  std::size_t n = cell.size();
  if (n == 0) return false;
  const bool negative = *p == '-';
  if (negative || *p == '+') {
    ++p;
    --n;
  }
  if (n == 0 || n > 8) return false;
  // Loaded in place from within the text only (a copy through memory would
  // stall the loads behind its stores).
  auto le = [](const char* q, std::size_t k) {
    std::uint64_t x = 0;
    std::memcpy(&x, q, k);
    return x;
  };
  std::uint64_t x;
  if (n >= 4)
    x = le(p, 4) | (le(p + n - 4, 4) << (8 * (n - 4)));
  else
    x = le(p, 1) | (le(p + n / 2, 1) << (8 * (n / 2))) | (le(p + n - 1, 1) << (8 * (n - 1)));
  return word_decimal(x, n, negative, out);
}

// The values of cell texts up to 24 bytes, kept in a small direct-mapped
// cache keyed by their bytes: tables repeat a few texts (ratings, voltage
// levels, the steps of a profile), each parsed once. Short plain decimals
// skip the cache, as they convert faster. Texts read as parse_decimal's
// standard grammar with the words. A cache of fixed size whose slots are
// overwritten, not a table that keeps every key, so it is not the
// library's flat table; its slot comes from the text's three words.
class NumberCache {
 public:
  std::optional<double> parse(std::string_view cell) {
    double quick;
    if (eight_byte_decimal(cell, quick)) return quick;
    return parse_rest(cell);
  }

 private:
  std::optional<double> parse_rest(std::string_view cell);

  struct Slot {
    std::uint64_t word[3] = {0, 0, 0};
    double value = 0.0;
    std::uint8_t len = 0;  // 0: empty slot (an empty text is never kept)
  };
  static constexpr unsigned kBits = 10;
  std::vector<Slot> slots_;
};

// Records as lexed: the fields' bytes in one text, each field but the last
// followed by one separator byte, the end of each field in it, and the end
// of each record in the list of fields. A field begins one byte after the
// end of the one before it.
// Positions in a lexed text: growing the list leaves the new entries
// unwritten, as the lexer writes each before it is read.
template <class T>
struct UnsetAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <class U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using Positions = std::vector<std::size_t, UnsetAllocator<std::size_t>>;

struct LexedText {
  std::string bytes;
  Positions field_ends;
  Positions record_ends;

  std::size_t records() const noexcept { return record_ends.size(); }
  std::size_t first_field(std::size_t record) const noexcept {
    return record ? record_ends[record - 1] : 0;
  }
  std::size_t width(std::size_t record) const noexcept {
    return record_ends[record] - first_field(record);
  }
  std::size_t field_begin(std::size_t f) const noexcept { return f ? field_ends[f - 1] + 1 : 0; }
  std::string_view field(std::size_t f) const noexcept {
    const std::size_t begin = field_begin(f);
    return std::string_view(bytes.data() + begin, field_ends[f] - begin);
  }
};

// A table decoded as decode_table() does, its cells left in the lexed text:
// the kept records (blank ones dropped), the header first.
struct LexedTable {
  LexedText text;
  std::vector<std::size_t> kept;

  bool has_header() const noexcept { return !kept.empty(); }
  std::size_t size() const noexcept { return kept.empty() ? 0 : kept.size() - 1; }
  std::size_t header_width() const noexcept { return kept.empty() ? 0 : text.width(kept[0]); }
  std::string_view header(std::size_t k) const noexcept {
    return text.field(text.first_field(kept[0]) + k);
  }
  std::size_t width(std::size_t row) const noexcept { return text.width(kept[row + 1]); }

  // The cells of one data row, found once for reading many.
  struct RowCells {
    const char* bytes;
    const std::size_t* ends;  // the end of each cell
    std::size_t begin;        // where the first cell begins
    std::size_t width;
    // The cell; empty beyond the row's end.
    std::string_view operator[](std::size_t k) const noexcept {
      if (k >= width) return std::string_view();
      const std::size_t from = k ? ends[k - 1] + 1 : begin;
      return std::string_view(bytes + from, ends[k] - from);
    }
  };
  RowCells row_cells(std::size_t row) const noexcept {
    const std::size_t r = kept[row + 1];
    const std::size_t first = text.first_field(r);
    return RowCells{text.bytes.data(), text.field_ends.data() + first, text.field_begin(first),
                    text.width(r)};
  }
  // The cell of a data row; empty beyond the row's end.
  std::string_view cell(std::size_t row, std::size_t k) const noexcept {
    return row_cells(row)[k];
  }
};

// A decoded table with its column map (a later equal header text wins).
// Cells stay in the lexed text.
struct Table {
  LexedTable lexed;
  core::table::TextHashMap<std::size_t> columns;

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  std::size_t size() const noexcept { return lexed.size(); }
  std::size_t header_width() const noexcept { return lexed.header_width(); }
  std::string_view header(std::size_t k) const noexcept { return lexed.header(k); }

  // The cell of the row in the column at position `k` (npos: a column the
  // table lacks), when the row reaches it and it is not empty.
  std::optional<std::string_view> cell_at(std::size_t row, std::size_t k) const {
    if (k == npos || row >= size()) return std::nullopt;
    const std::string_view c = lexed.cell(row, k);
    if (c.empty()) return std::nullopt;
    return c;
  }
  std::optional<double> number_at(std::size_t row, std::size_t k) const;
  double number_at_or(std::size_t row, std::size_t k, double dflt) const {
    return number_at(row, k).value_or(dflt);
  }
  // The flag of the cell at `k`: "1"/"true" and "0"/"false" in any case.
  std::optional<bool> flag_at(std::size_t row, std::size_t k) const;

  // The same by column name.
  std::optional<std::string_view> cell_text(std::size_t row, std::string_view column) const {
    return cell_at(row, column_position(column));
  }
  std::optional<double> number_cell(std::size_t row, std::string_view column) const {
    return number_at(row, column_position(column));
  }
  double number_or(std::size_t row, std::string_view column, double dflt) const {
    return number_cell(row, column).value_or(dflt);
  }
  // Unknown counts as in service.
  bool active(std::size_t row) const { return active_flag(row).value_or(true); }
  std::optional<bool> active_flag(std::size_t row) const {
    return flag_at(row, column_position("active"));
  }

  // The records as texts, the header first.
  CsvTable records() const;

  // The position of the column, or npos. Readers ask for the same few
  // column names once per row, so the answers for the last names asked are
  // kept, found again by the name's address and checked by its text.
  std::size_t column_position(std::string_view column) const;

 private:
  mutable RecentLookups recent_;
  mutable NumberCache numbers_;
};

TxError read_error(std::string message);
TxError error_from_core(const core::Error& error);
TxError no_snapshot_columns();
TxError snapshots_required();

// Splits a text into records of fields; fails on an unclosed quote.
TxResult<LexedText> lex_text(std::string_view text, std::string_view file);
TxResult<std::vector<std::vector<std::string>>> lex(std::string_view text, std::string_view file);
// The bytes of a file the folder lists; nothing when it does not list it.
TxResult<std::optional<std::string>> fetch_file(const FolderView& folder, std::string_view file);
// The text of a file's bytes: a leading byte-order mark dropped, refused
// when not UTF-8.
TxResult<std::string_view> file_text(std::string_view bytes, std::string_view file);
// A table from the bytes of a file (byte-order mark, UTF-8 check, blank
// records dropped).
TxResult<LexedTable> decode_lexed(std::string_view bytes, std::string_view file);
TxResult<Table> decode_table(std::string_view bytes, std::string_view file);
// No table when the folder does not list the file.
TxResult<std::optional<Table>> read_table(const FolderView& folder, std::string_view file);
TxResult<Table> require_buses(const FolderView& folder);
TxResult<core::table::TextHashMap<std::size_t>> name_positions(const FolderView& folder,
                                                                      std::string_view file);
core::table::TextHashMap<std::size_t> name_positions(const Table& table);

std::string quote_field(std::string_view text);

}  // namespace kelvane::tx::format::pypsa
