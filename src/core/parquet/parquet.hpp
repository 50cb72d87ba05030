// A small Parquet codec for flat tables.
//
// The writer takes named Int64 and Float64 columns (no nulls) and returns the
// bytes of one file: root group "arrow_schema", required columns, the Arrow
// schema under "ARROW:schema" so that Arrow readers restore the exact types,
// Snappy pages, row groups of at most 1,048,576 rows and no statistics.
//
// The reader decodes every flat column of every row group of a file: data
// pages V1 and V2 and dictionary pages; PLAIN, dictionary, RLE,
// DELTA_BINARY_PACKED and BYTE_STREAM_SPLIT values; UNCOMPRESSED, SNAPPY,
// GZIP and ZSTD pages; OPTIONAL columns with their definition levels.
// Every length and count it reads is checked against the bytes it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::core::parquet {

// Parquet physical types, numbered as the format numbers them.
enum class Physical : std::int32_t {
  Boolean = 0,
  Int32 = 1,
  Int64 = 2,
  Int96 = 3,
  Float = 4,
  Double = 5,
  ByteArray = 6,
  FixedLenByteArray = 7,
};
std::string_view physical_name(Physical p);

// One column to write: Int64 or Float64 values, exactly one of the two set.
struct WriteColumn {
  std::string name;
  bool is_int64 = false;
  const std::vector<std::int64_t>* i64 = nullptr;
  const std::vector<double>* f64 = nullptr;
  std::size_t size() const { return is_int64 ? i64->size() : f64->size(); }
};

inline constexpr std::size_t kMaxRowGroupRows = 1024 * 1024;

// The file, or an error text in `error`.
std::vector<std::uint8_t> write_table(const std::vector<WriteColumn>& columns, std::string& error);

// A decoded column. The values of the column's type are in the matching
// vector, one per row (a null row holds a zero value); `valid` is empty when
// the column has no nulls, else one flag per row.
struct Column {
  std::string name;
  Physical physical = Physical::Int64;
  bool optional = false;
  // A logical or converted type annotation is present (a date, a decimal,
  // a narrower integer, a string, ...).
  bool annotated = false;
  std::int32_t converted_type = -1;
  std::vector<std::int64_t> i64;   // INT64, and INT32 widened
  std::vector<double> f64;         // DOUBLE, and FLOAT widened
  std::vector<std::uint8_t> b;     // BOOLEAN
  std::vector<std::string> bytes;  // BYTE_ARRAY, FIXED_LEN_BYTE_ARRAY, INT96
  std::vector<std::uint8_t> valid;
  std::size_t null_count = 0;

  // An Arrow reader reads it as Int64 / Float64.
  bool is_int64() const { return physical == Physical::Int64 && !annotated_narrow(); }
  bool is_float64() const { return physical == Physical::Double; }

 private:
  bool annotated_narrow() const;
};

struct Table {
  std::int64_t num_rows = 0;
  std::vector<Column> columns;
  std::vector<std::pair<std::string, std::string>> key_value;
  const Column* find(std::string_view name) const;
};

// The bound on what one file may decode to: the decoded columns (their
// values, texts, validity flags) and every decompressed page take at most
// kMaxExpansionRatio times the file's bytes plus kExpansionAllowance, and at
// most `bytes`, the caller's byte budget, named in a refusal by `set_by`.
inline constexpr std::uint64_t kMaxExpansionRatio = 200;
inline constexpr std::uint64_t kExpansionAllowance = std::uint64_t{1} << 20;
struct DecodeBudget {
  std::uint64_t bytes = UINT64_MAX;
  std::string_view set_by;
};

// Reads a whole file. On failure returns false with the reason in `error`.
bool read_table(const std::uint8_t* data, std::size_t size, Table& out, std::string& error,
                const DecodeBudget& budget = {});

}  // namespace kelvane::core::parquet
