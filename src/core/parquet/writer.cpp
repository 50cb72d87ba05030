/*
 * Serialises int64 and double columns into a complete Parquet file held in one byte vector.
 * write_table checks the columns, then appends the row groups, with write_chunk compressing each
 * column's rows page by page and reporting offsets and sizes in a ChunkMeta. The footer records
 * those numbers, so it is built after the last page, and its length and the closing magic follow
 * it. It also carries an Arrow schema message, laid out through Flat and turned into text by
 * base64.
 */
#include <snappy-c.h>

#include <algorithm>
#include <cstring>

#include "core/parquet/parquet.hpp"
#include "core/parquet/thrift.hpp"

namespace kelvane::core::parquet {
namespace {

// Values per data page: 1 MiB of 8-byte values.
constexpr std::size_t kPageValues = 128 * 1024;
constexpr std::string_view kCreatedBy = "kelvane version 0.11.5";

// A flatbuffer written front to back: every table precedes what it points to,
// so every offset is forward, as the format requires of unsigned offsets.
class Flat {
 public:
  // `slot` is the field's index in the vtable. An offset field needs no value: table() leaves it
  // zero and returns its position for link().
  struct Field {
    int slot;
    int size;  // 1, 2, 4 or 8; 4 for an offset
    std::uint64_t value = 0;
    bool offset = false;
  };

  // Has to be the first call: a flatbuffer reader starts at position 0, and link() later patches
  // the root table's offset into these four bytes.
  std::size_t root_slot() {
    put(0, 4);
    return 0;
  }
  // Writes a table; returns the positions of its offset fields, by slot.
  std::vector<std::size_t> table(std::vector<Field> fields) {
    // Widest first, so the power-of-two sizes pack without gaps. The Message table's sizes 2, 1,
    // 4, 8 become 8, 4, 2, 1 at offsets 4, 12, 16 and 18, and the table is 19 bytes long.
    std::stable_sort(fields.begin(), fields.end(),
                     [](const Field& a, const Field& b) { return a.size > b.size; });
    int slots = 0;
    for (const auto& f : fields) slots = std::max(slots, f.slot + 1);
    // Zero marks a slot as absent, as for slot 4 of the Arrow Field table, which is not listed
    // below.
    std::vector<std::uint16_t> where(static_cast<std::size_t>(slots), 0);
    std::size_t off = 4;
    for (const auto& f : fields) {
      const auto sz = static_cast<std::size_t>(f.size);
      // Alignment is counted from byte 4, after the leading vtable offset, because the table is
      // placed where its position modulo 8 is 4. An 8-byte field at offset 4 thus falls on a
      // multiple of 8.
      off = 4 + (off - 4 + sz - 1) / sz * sz;
      where[static_cast<std::size_t>(f.slot)] = static_cast<std::uint16_t>(off);
      off += sz;
    }
    const std::size_t table_size = off;
    pad(2);
    const std::size_t vtable = b_.size();
    put(4 + 2 * static_cast<std::uint64_t>(slots), 2);
    put(table_size, 2);
    for (auto w : where) put(w, 2);
    while (b_.size() % 8 != 4) b_.push_back(0);
    const std::size_t t = b_.size();
    b_.resize(t + table_size, 0);
    store(t, static_cast<std::uint32_t>(t - vtable), 4);
    std::vector<std::size_t> offsets(static_cast<std::size_t>(slots), 0);
    for (const auto& f : fields) {
      const std::size_t at = t + where[static_cast<std::size_t>(f.slot)];
      if (f.offset) {
        offsets[static_cast<std::size_t>(f.slot)] = at;
      } else {
        store(at, f.value, static_cast<std::size_t>(f.size));
      }
    }
    last_table_ = t;
    return offsets;
  }
  // Overwritten by each table() call, so it must be read before the next table is written.
  std::size_t last_table() const { return last_table_; }
  std::size_t string(std::string_view s) {
    pad(4);
    const std::size_t at = b_.size();
    put(s.size(), 4);
    b_.insert(b_.end(), s.begin(), s.end());
    b_.push_back(0);
    return at;
  }
  // A vector of n offsets; returns the position of its length word.
  std::size_t offset_vector(std::size_t n) {
    pad(4);
    const std::size_t at = b_.size();
    put(n, 4);
    b_.resize(b_.size() + 4 * n, 0);
    return at;
  }
  // The offset is relative to the slot itself: a slot at 20 and a target at 52 store 32. `target`
  // must lie after `slot_at`, or the unsigned difference wraps.
  void link(std::size_t slot_at, std::size_t target) {
    store(slot_at, static_cast<std::uint32_t>(target - slot_at), 4);
  }
  std::vector<std::uint8_t>& bytes() { return b_; }

 private:
  void pad(std::size_t a) {
    while (b_.size() % a) b_.push_back(0);
  }
  void put(std::uint64_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) b_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void store(std::size_t at, std::uint64_t v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) b_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  std::vector<std::uint8_t> b_;
  std::size_t last_table_ = 0;
};

// The Arrow IPC schema message (metadata version V5) of the columns.
std::vector<std::uint8_t> arrow_schema_message(const std::vector<WriteColumn>& columns) {
  Flat fb;
  const std::size_t root = fb.root_slot();
  // Message { version: V5, header_type: Schema, header, bodyLength: 0 }
  auto msg = fb.table({{0, 2, 4}, {1, 1, 1}, {2, 4, 0, true}, {3, 8, 0}});
  fb.link(root, fb.last_table());
  // Schema { endianness: Little, fields }
  auto schema = fb.table({{0, 2, 0}, {1, 4, 0, true}});
  fb.link(msg[2], fb.last_table());
  const std::size_t vec = fb.offset_vector(columns.size());
  fb.link(schema[1], vec);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto& c = columns[i];
    // Field { name, nullable: false, type_type: Int (2) | FloatingPoint (3), type, children }
    auto field = fb.table({{0, 4, 0, true},
                           {1, 1, 0},
                           {2, 1, c.is_int64 ? 2u : 3u},
                           {3, 4, 0, true},
                           {5, 4, 0, true}});
    fb.link(vec + 4 + 4 * i, fb.last_table());
    fb.link(field[0], fb.string(c.name));
    if (c.is_int64) {
      fb.table({{0, 4, 64}, {1, 1, 1}});  // Int { bitWidth: 64, is_signed: true }
    } else {
      fb.table({{0, 2, 2}});  // FloatingPoint { precision: DOUBLE }
    }
    fb.link(field[3], fb.last_table());
    fb.link(field[5], fb.offset_vector(0));
  }
  auto& flat = fb.bytes();
  while ((flat.size() + 8) % 8) flat.push_back(0);
  // An encapsulated Arrow message starts with a continuation marker and a little-endian length,
  // which here includes the padding. Those 8 bytes leave the 8-byte alignment inside the
  // flatbuffer intact.
  std::vector<std::uint8_t> out{0xFF, 0xFF, 0xFF, 0xFF};
  const auto n = static_cast<std::uint32_t>(flat.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), flat.begin(), flat.end());
  return out;
}

std::string base64(const std::vector<std::uint8_t>& in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < in.size()) {
    // The leftover bytes sit at the top of the 24-bit word with zeros below: a single 0x4D gives
    // indexes 19 and 16, so `TQ==`. Two leftover bytes give three characters and one `=`.
    std::uint32_t v = in[i] << 16;
    if (i + 1 < in.size()) v |= in[i + 1] << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// What the footer needs to know about one column chunk. Both byte counts include the page headers,
// as Parquet defines them.
struct ChunkMeta {
  std::int64_t data_page_offset = 0;
  std::int64_t uncompressed = 0;
  std::int64_t compressed = 0;
  std::int64_t num_values = 0;
};

// Writes the pages of one column chunk: rows [begin, end) of the column.
bool write_chunk(const WriteColumn& c, std::size_t begin, std::size_t end,
                 std::vector<std::uint8_t>& out, ChunkMeta& meta, std::string& error) {
  // `out` holds the file from its first byte, so its size is an absolute file offset: 4 for the
  // first chunk, right after the magic.
  meta.data_page_offset = static_cast<std::int64_t>(out.size());
  meta.num_values = static_cast<std::int64_t>(end - begin);
  // PLAIN encoding of these types is the little-endian value itself, so on a little-endian host
  // the vector's memory serves directly as the page body.
  const auto* base = c.is_int64 ? reinterpret_cast<const char*>(c.i64->data())
                                : reinterpret_cast<const char*>(c.f64->data());
  std::vector<char> packed;
  std::vector<std::uint8_t> header;
  for (std::size_t at = begin; at < end; at += kPageValues) {
    const std::size_t n = std::min(kPageValues, end - at);
    const char* raw = base + at * 8;
    const std::size_t raw_len = n * 8;
    // packed_len passes the buffer's capacity in and the compressed size out. `packed` stays at
    // its worst-case size, so only its first packed_len bytes may be copied to the file.
    std::size_t packed_len = snappy_max_compressed_length(raw_len);
    packed.resize(packed_len);
    if (snappy_compress(raw, raw_len, packed.data(), &packed_len) != SNAPPY_OK) {
      error = "Snappy compression of column `" + c.name + "` failed";
      return false;
    }
    header.clear();
    thrift::Writer w(header);
    w.i32(1, 0);  // DATA_PAGE
    w.i32(2, static_cast<std::int32_t>(raw_len));
    w.i32(3, static_cast<std::int32_t>(packed_len));
    w.begin_struct(5);
    w.i32(1, static_cast<std::int32_t>(n));
    w.i32(2, 0);  // PLAIN
    // The level encodings must be stated, although required top-level columns store no levels and
    // the page body holds values alone.
    w.i32(3, 3);  // RLE
    w.i32(4, 3);  // RLE
    w.end_struct();
    w.end_message();
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed_len));
    meta.uncompressed += static_cast<std::int64_t>(header.size() + raw_len);
    meta.compressed += static_cast<std::int64_t>(header.size() + packed_len);
  }
  return true;
}

}  // namespace

std::vector<std::uint8_t> write_table(const std::vector<WriteColumn>& columns, std::string& error) {
  error.clear();
  const std::size_t rows = columns.empty() ? 0 : columns.front().size();
  for (const auto& c : columns) {
    if ((c.is_int64 ? c.i64 == nullptr : c.f64 == nullptr)) {
      error = "column `" + c.name + "` has no values";
      return {};
    }
    if (c.size() != rows) {
      error = "column `" + c.name + "` has " + std::to_string(c.size()) +
              " rows where the first column has " + std::to_string(rows);
      return {};
    }
  }
  std::size_t payload = 0;
  for (const auto& c : columns) payload += c.size() * 8;
  std::vector<std::uint8_t> out;
  out.reserve(payload / 2 + 4096);
  out.insert(out.end(), {'P', 'A', 'R', '1'});

  struct Group {
    std::int64_t rows = 0;
    std::int64_t offset = 0;
    std::vector<ChunkMeta> chunks;
  };
  std::vector<Group> groups;
  for (std::size_t begin = 0; begin < rows; begin += kMaxRowGroupRows) {
    const std::size_t end = std::min(rows, begin + kMaxRowGroupRows);
    Group g;
    g.rows = static_cast<std::int64_t>(end - begin);
    g.offset = static_cast<std::int64_t>(out.size());
    for (const auto& c : columns) {
      ChunkMeta m;
      if (!write_chunk(c, begin, end, out, m, error)) return {};
      g.chunks.push_back(m);
    }
    groups.push_back(std::move(g));
  }

  std::vector<std::uint8_t> footer;
  // Field numbers and nesting follow Parquet's FileMetaData. The compact protocol encodes an id as
  // the distance from the previous one, so ids ascend within each struct. A list's count is
  // written ahead of its elements and must match them.
  thrift::Writer w(footer);
  w.i32(1, 1);
  // The schema is a flattened tree: a root element giving its number of children, then one leaf
  // per column, hence the + 1.
  w.begin_list(2, thrift::kStruct, columns.size() + 1);
  w.begin_element();
  w.binary(4, "arrow_schema");
  w.i32(5, static_cast<std::int32_t>(columns.size()));
  w.end_element();
  for (const auto& c : columns) {
    w.begin_element();
    w.i32(1, static_cast<std::int32_t>(c.is_int64 ? Physical::Int64 : Physical::Double));
    w.i32(3, 0);  // REQUIRED
    w.binary(4, c.name);
    w.end_element();
  }
  w.i64(3, static_cast<std::int64_t>(rows));
  w.begin_list(4, thrift::kStruct, groups.size());
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    const auto& g = groups[gi];
    w.begin_element();
    w.begin_list(1, thrift::kStruct, columns.size());
    std::int64_t total_uncompressed = 0, total_compressed = 0;
    for (std::size_t ci = 0; ci < columns.size(); ++ci) {
      const auto& m = g.chunks[ci];
      total_uncompressed += m.uncompressed;
      total_compressed += m.compressed;
      w.begin_element();
      w.i64(2, m.data_page_offset);
      w.begin_struct(3);
      w.i32(1,
            static_cast<std::int32_t>(columns[ci].is_int64 ? Physical::Int64 : Physical::Double));
      w.begin_list(2, thrift::kI32, 2);
      w.list_i32(0);  // PLAIN
      w.list_i32(3);  // RLE
      w.begin_list(3, thrift::kBinary, 1);
      w.list_binary(columns[ci].name);
      w.i32(4, 1);  // SNAPPY
      w.i64(5, m.num_values);
      w.i64(6, m.uncompressed);
      w.i64(7, m.compressed);
      w.i64(9, m.data_page_offset);
      w.end_struct();
      w.end_element();
    }
    w.i64(2, total_uncompressed);
    w.i64(3, g.rows);
    w.i64(5, g.offset);
    w.i64(6, total_compressed);
    w.i16(7, static_cast<std::int16_t>(gi));  // ordinal
    w.end_element();
  }
  w.begin_list(5, thrift::kStruct, 1);
  w.begin_element();
  // Arrow readers look up this key to recover the Arrow schema. The metadata value is a string, so
  // the binary message goes in as base64.
  w.binary(1, "ARROW:schema");
  w.binary(2, base64(arrow_schema_message(columns)));
  w.end_element();
  w.binary(6, kCreatedBy);
  w.end_message();

  out.insert(out.end(), footer.begin(), footer.end());
  // A reader works back from the end of the file: magic, then this little-endian length, then the
  // footer. A footer of 300 bytes is stored as 2C 01 00 00.
  const auto len = static_cast<std::uint32_t>(footer.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
  out.insert(out.end(), {'P', 'A', 'R', '1'});
  return out;
}

}  // namespace kelvane::core::parquet
