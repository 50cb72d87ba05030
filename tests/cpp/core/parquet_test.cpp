/*
 * Writes small tables to memory and reads them back, then reads stored fixtures, some of them
 * damaged on purpose. The reader is held to exact values and column types, to a budget of decoded
 * bytes, and to giving an error text whenever it returns false. The helpers write and read carry
 * the error string that the tests inspect.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "core/parquet/parquet.hpp"

namespace kelvane::core::parquet {
namespace {

// A file that cannot be opened gives an empty vector, not an error, and shows up later as a failed
// read.
std::vector<std::uint8_t> fixture(const std::string& name) {
  std::ifstream f(std::string(KELVANE_SOURCE_DIR) + "/tests/data/parquet/" + name,
                  std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// The table refers to both vectors by pointer, so they must outlive the call. Both need the same
// length, as the check on err fails otherwise.
std::vector<std::uint8_t> write(const std::vector<std::int64_t>& a, const std::vector<double>& b) {
  std::string err;
  auto bytes = write_table({{"scenario", true, &a, nullptr}, {"Vm", false, nullptr, &b}}, err);
  EXPECT_EQ(err, "");
  return bytes;
}

bool read(const std::vector<std::uint8_t>& bytes, Table& t, std::string& err) {
  return read_table(bytes.data(), bytes.size(), t, err);
}

TEST(Parquet, RoundTripKeepsExactValuesAndTypes) {
  const std::vector<std::int64_t> a{std::numeric_limits<std::int64_t>::min(), -1, 0,
                                    std::numeric_limits<std::int64_t>::max()};
  const std::vector<double> b{-0.0, std::nan(""), std::numeric_limits<double>::infinity(), 0.1};
  const auto bytes = write(a, b);
  Table t;
  std::string err;
  ASSERT_TRUE(read(bytes, t, err)) << err;
  ASSERT_EQ(t.num_rows, 4);
  ASSERT_EQ(t.columns.size(), 2u);
  EXPECT_TRUE(t.columns[0].is_int64());
  EXPECT_TRUE(t.columns[1].is_float64());
  EXPECT_FALSE(t.columns[0].optional);
  EXPECT_EQ(t.columns[0].i64, a);
  ASSERT_EQ(t.columns[1].f64.size(), 4u);
  // Compares the 4 * 8 = 32 bytes, because == would fail on the NaN and would take -0.0 for 0.0.
  EXPECT_EQ(std::memcmp(t.columns[1].f64.data(), b.data(), 32), 0);
  ASSERT_EQ(t.key_value.size(), 1u);
  EXPECT_EQ(t.key_value[0].first, "ARROW:schema");
}

TEST(Parquet, ZeroRowsAndRowGroupSplit) {
  Table t;
  std::string err;
  ASSERT_TRUE(read(write({}, {}), t, err)) << err;
  EXPECT_EQ(t.num_rows, 0);
  EXPECT_EQ(t.columns.size(), 2u);

  // One row over the cap of a row group, so the rows need a second group and the reader must join
  // both in order. The table t is reused on purpose of the check below: old columns left in place
  // would fail it.
  const std::size_t n = kMaxRowGroupRows + 1;
  std::vector<std::int64_t> a(n);
  std::vector<double> b(n);
  for (std::size_t i = 0; i < n; ++i) {
    a[i] = static_cast<std::int64_t>(i);
    b[i] = static_cast<double>(i) * 0.5;
  }
  ASSERT_TRUE(read(write(a, b), t, err)) << err;
  EXPECT_EQ(t.columns[0].i64, a);
  EXPECT_EQ(t.columns[1].f64, b);
}

TEST(Parquet, DecodedBytesStayWithinTheBudget) {
  // 1,000 rows of an Int64 and a Float64 column: 24,000 bytes of rows and
  // their scratch as declared, then each column's decompressed page.
  std::vector<std::int64_t> a(1000);
  std::vector<double> b(1000);
  // Scatters the values: 0, 919, 838 and so on. As 7919 and 1000 share no factor, each number from
  // 0 to 999 appears once.
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::int64_t>(i * 7919 % 1000);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = 0.37 * static_cast<double>(i);
  const auto bytes = write(a, b);
  const std::string limit = " byte input limit set by LIMIT";
  struct Case {
    std::uint64_t budget;
    std::string error;
  };
  // 23999 is one byte short of the declared 24,000, so the row count alone is refused. 30000
  // passes that step but leaves 6,000 bytes, too few for the first column's page. 100000 covers
  // everything.
  for (const Case& c : std::vector<Case>{
           {23999, "file declares 1000 rows of 2 columns, more decoded bytes than the 23999" + limit},
           {30000, "column `scenario`: decoded values exceed the 30000" + limit},
           {100000, ""}}) {
    Table t;
    std::string err;
    EXPECT_EQ(read_table(bytes.data(), bytes.size(), t, err, {c.budget, "LIMIT"}),
              c.error.empty());
    EXPECT_EQ(err, c.error) << c.budget;
  }
}

TEST(Parquet, ColumnsOfDifferentLengthsAreRefused) {
  const std::vector<std::int64_t> a{1, 2};
  const std::vector<double> b{1.0};
  std::string err;
  // A refused table gives no bytes at all, and the text names the column that differs.
  EXPECT_TRUE(write_table({{"a", true, &a, nullptr}, {"b", false, nullptr, &b}}, err).empty());
  EXPECT_NE(err.find("column `b` has 1 rows"), std::string::npos);
}

// Files written once by pyarrow: dictionary pages, data pages V2, codecs,
// nullable columns and the narrower types.
TEST(Parquet, ReadsForeignFiles) {
  for (const char* name : {"dict_snappy_v1.parquet", "plain_zstd_v2.parquet",
                           "dict_gzip_v2.parquet", "delta_split.parquet"}) {
    SCOPED_TRACE(name);
    Table t;
    std::string err;
    ASSERT_TRUE(read(fixture(name), t, err)) << err;
    ASSERT_EQ(t.num_rows, 300);
    const Column* i64 = t.find("i64");
    const Column* f64 = t.find("f64");
    const Column* i32 = t.find("i32");
    const Column* f32 = t.find("f32");
    ASSERT_TRUE(i64 && f64 && i32 && f32);
    EXPECT_TRUE(i64->is_int64());
    EXPECT_TRUE(f64->is_float64());
    // The narrower types are widened for storage, so i32 values are read from the i64 vector and
    // f32 values from f64, while the type queries still tell them from real 64-bit columns.
    EXPECT_FALSE(i32->is_int64());
    EXPECT_FALSE(f32->is_float64());
    for (std::size_t i = 0; i < 300; ++i) {
      const auto k = static_cast<std::int64_t>(i);
      ASSERT_EQ(i64->i64[i], k * 7 - 100);
      // Steps of 0.25 and 0.5 are exact in binary at this size, so plain equality is enough.
      ASSERT_EQ(f64->f64[i], static_cast<double>(i) * 0.25 - 3);
      ASSERT_EQ(i32->i64[i], k - 5);
      ASSERT_EQ(f32->f64[i], static_cast<double>(i) * 0.5);
    }
    // Not every fixture has the nullable, flag and name columns; where opt exists, the other two
    // must as well.
    if (const Column* opt = t.find("opt")) {
      EXPECT_EQ(opt->null_count, 60u);
      EXPECT_EQ(opt->valid[0], 0);
      EXPECT_EQ(opt->valid[1], 1);
      // Nulls keep their slot: row 7 is found at index 7 although row 0 is null.
      EXPECT_EQ(opt->f64[7], 7.0);
      const Column* flag = t.find("flag");
      const Column* s = t.find("name");
      ASSERT_TRUE(flag && s);
      EXPECT_EQ(flag->b[3], 1);
      EXPECT_EQ(flag->b[4], 0);
      EXPECT_EQ(s->bytes[299], "bus5");
    }
  }
}

TEST(Parquet, RefusalsNameWhatIsUnsupportedOrBroken) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  auto good = write({1, 2, 3}, {1, 2, 3});
  auto lying_length = good;
  // The four bytes before the closing magic hold the footer length, low byte first. Setting the
  // lower two to FF claims 65535 bytes, and with the 8 bytes of length and magic the reader needs
  // 65543.
  lying_length[lying_length.size() - 8] = 0xFF;
  lying_length[lying_length.size() - 7] = 0xFF;
  const std::vector<Case> cases{
      {fixture("nested.parquet"), "nested column `s` is not supported"},
      {fixture("lz4.parquet"), "compression codec LZ4_RAW is not supported"},
      {{}, "EOF: Parquet file too small. Size is 0 but need 8"},
      {lying_length, "but need 65543"},
      {{'P', 'A', 'R', '1', 0, 0, 0, 0, 0, 0, 0, 0, 'P', 'A', 'R', '2'}, "magic bytes not found"},
  };
  for (const auto& c : cases) {
    Table t;
    std::string err;
    EXPECT_FALSE(read(c.bytes, t, err));
    EXPECT_NE(err.find(c.error), std::string::npos) << err;
  }
}

// Every damaged copy of the real files either reads or fails with a text.
TEST(Parquet, DamagedFilesNeverCrash) {
  // Found by the fuzzer: a page of no values is the first of its required
  // column (an empty destination, nothing to copy).
  {
    Table t;
    std::string err;
    // Either outcome is accepted, but a failure without a text is not.
    if (!read(fixture("empty_page.parquet"), t, err)) { EXPECT_FALSE(err.empty()); }
  }
  for (const char* name :
       {"dict_snappy_v1.parquet", "dict_gzip_v2.parquet", "delta_split.parquet"}) {
    // Must not be empty, as its size is the divisor that picks the damaged positions.
    const auto base = fixture(name);
    // A fixed seed for each file makes the damage the same on every run, so a failure can be
    // repeated.
    std::uint32_t seed = 12345;
    for (int round = 0; round < 400; ++round) {
      // Each round starts from an intact copy, so at most four bytes differ from the real file.
      auto bytes = base;
      for (int k = 0; k < 4; ++k) {
        seed = seed * 1664525u + 1013904223u;
        // The value comes from the top eight bits, since the low bits of such a generator repeat
        // after short periods.
        bytes[seed % bytes.size()] = static_cast<std::uint8_t>(seed >> 24);
      }
      Table t;
      std::string err;
      if (!read(bytes, t, err)) { EXPECT_FALSE(err.empty()); }
    }
  }
}

}  // namespace
}  // namespace kelvane::core::parquet
