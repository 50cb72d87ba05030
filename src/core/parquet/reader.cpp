/*
 * Turns the bytes of one Parquet file into a Table. read_table checks the frame, parses the footer
 * into FileInfo, lays out the columns, bounds what may be decoded, then walks the row groups; this
 * order matters, as later steps subtract sizes that earlier ones have tested. Each column chunk
 * gets its own ChunkDecoder, which goes page by page (header, decompression, definition levels,
 * values) and appends rows to the chunk's Column. One Allowance is shared by all chunks and
 * charged as pages and texts expand. A refusal travels up as false with its reason in a string,
 * while a refused allocation travels as std::bad_alloc.
 */
#include <snappy-c.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "core/parquet/parquet.hpp"
#include "core/parquet/thrift.hpp"

namespace kelvane::core::parquet {

std::string_view physical_name(Physical p) {
  switch (p) {
    case Physical::Boolean:
      return "BOOLEAN";
    case Physical::Int32:
      return "INT32";
    case Physical::Int64:
      return "INT64";
    case Physical::Int96:
      return "INT96";
    case Physical::Float:
      return "FLOAT";
    case Physical::Double:
      return "DOUBLE";
    case Physical::ByteArray:
      return "BYTE_ARRAY";
    case Physical::FixedLenByteArray:
      return "FIXED_LEN_BYTE_ARRAY";
  }
  // Reached only by a value outside the enum, since the switch names each of its members.
  return "UNKNOWN";
}

// True for any annotation, whatever it says, so is_int64() holds only for a bare INT64 column.
// INT32 columns also decode into `i64`, but is_int64() turns them away by their physical type.
bool Column::annotated_narrow() const {
  return annotated;
}

// A linear search that returns the first match when names repeat, and null when there is none. The
// pointer refers into `columns`, so it does not outlive a change to that vector.
const Column* Table::find(std::string_view name) const {
  for (const auto& c : columns) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

namespace {

using thrift::Type;

struct Fail {
  std::string text;
};

// One element of the footer's schema list, the root included. The list is flat: element 0 is the
// root, and in an accepted file element k describes column k - 1. `repetition` is 0 for required,
// 1 for optional and 2 for repeated.
struct SchemaLeaf {
  std::string name;
  std::int32_t type = -1;
  std::int32_t repetition = 0;
  std::int32_t num_children = 0;
  std::int32_t type_length = 0;
  std::int32_t converted = -1;
  bool logical = false;
  // Kept apart from `type` because a group has no physical type at all; parquet_flat_columns
  // refuses an element without one as nested.
  bool has_type = false;
};

// Where one column's bytes of one row group lie and how they are compressed. The offsets start at
// -1, so a chunk that states no data page offset fails the range check in parquet_row_groups
// instead of being read from the start of the file.
struct ChunkInfo {
  bool external = false;
  std::int32_t type = -1;
  std::int32_t codec = 0;
  std::int64_t num_values = 0;
  std::int64_t total_compressed = 0;
  std::int64_t data_page_offset = -1;
  std::int64_t dictionary_page_offset = -1;
  bool has_meta = false;
};

// The chunks are matched to columns by position alone, so their order has to be that of the
// schema's leaves.
struct RowGroupInfo {
  std::int64_t num_rows = 0;
  std::vector<ChunkInfo> chunks;
};

// The footer as parsed, before any of its claims are checked against each other or against the
// file's size. The ChunkDecoders hold references into `schema`, so it has to stay unchanged while
// row groups decode.
struct FileInfo {
  std::vector<SchemaLeaf> schema;
  std::int64_t num_rows = 0;
  std::vector<RowGroupInfo> groups;
  std::vector<std::pair<std::string, std::string>> kv;
};

// Like the other parse functions, this returns no status: a failure stays in the reader, and
// read_table tests r.ok() once after the whole footer. The case numbers are Thrift field ids, and
// a field that is not wanted must still be skipped so that the reader stands at the next one.
void parse_schema_element(thrift::Reader& r, SchemaLeaf& e) {
  std::int16_t id;
  Type t;
  while (r.next(id, t)) {
    switch (id) {
      case 1:
        e.type = r.i32(t);
        e.has_type = true;
        break;
      case 2:
        e.type_length = r.i32(t);
        break;
      case 3:
        e.repetition = r.i32(t);
        break;
      case 4:
        e.name = std::string(r.binary());
        break;
      case 5:
        e.num_children = r.i32(t);
        break;
      case 6:
        e.converted = r.i32(t);
        break;
      // Only the presence of a logical type is recorded; its content is skipped. It later sets
      // Column::annotated, as does a converted type of 0 or more.
      case 10:
        e.logical = true;
        r.skip(t);
        break;
      default:
        r.skip(t);
    }
  }
}

void parse_column_meta(thrift::Reader& r, ChunkInfo& c) {
  std::int16_t id;
  Type t;
  // Set before any field is read: it says that the metadata struct was there, not that it was
  // complete. Fields left out keep ChunkInfo's defaults, and those that matter are range-checked
  // before use.
  c.has_meta = true;
  while (r.next(id, t)) {
    switch (id) {
      case 1:
        c.type = r.i32(t);
        break;
      case 4:
        c.codec = r.i32(t);
        break;
      case 5:
        c.num_values = r.i64(t);
        break;
      case 7:
        c.total_compressed = r.i64(t);
        break;
      case 9:
        c.data_page_offset = r.i64(t);
        break;
      case 11:
        c.dictionary_page_offset = r.i64(t);
        break;
      default:
        r.skip(t);
    }
  }
}

void parse_row_group(thrift::Reader& r, RowGroupInfo& g) {
  std::int16_t id;
  Type t;
  while (r.next(id, t)) {
    if (id == 1 && t == thrift::kList) {
      Type elem;
      std::size_t n;
      if (!r.list(elem, n)) return;
      // The count comes from the file, so r.ok() is tested on each turn: once the reader has
      // failed, a large claimed count adds no further entries.
      for (std::size_t i = 0; i < n && r.ok(); ++i) {
        if (elem != thrift::kStruct) return r.fail("column chunk list holds no structs");
        ChunkInfo c;
        if (!r.enter()) return;
        std::int16_t cid;
        Type ct;
        while (r.next(cid, ct)) {
          if (cid == 1) {
            // The mere presence of this field marks the chunk as stored in another file, and
            // parquet_row_groups then refuses it. The path itself is not kept.
            c.external = true;
            r.skip(ct);
          } else if (cid == 3 && ct == thrift::kStruct) {
            if (r.enter()) parse_column_meta(r, c);
          } else {
            r.skip(ct);
          }
        }
        g.chunks.push_back(std::move(c));
      }
    } else if (id == 3) {
      g.num_rows = r.i64(t);
    } else {
      r.skip(t);
    }
  }
}

// Fields may come in any order, because nothing here depends on another field: the schema, the row
// groups and the row counts are compared with each other only after the whole footer has been
// read.
void parse_file_meta(thrift::Reader& r, FileInfo& f) {
  if (!r.enter()) return;
  std::int16_t id;
  Type t;
  while (r.next(id, t)) {
    Type elem;
    std::size_t n;
    if (id == 2 && t == thrift::kList) {
      if (!r.list(elem, n)) return;
      for (std::size_t i = 0; i < n && r.ok(); ++i) {
        if (elem != thrift::kStruct) return r.fail("schema list holds no structs");
        SchemaLeaf e;
        if (r.enter()) parse_schema_element(r, e);
        f.schema.push_back(std::move(e));
      }
    } else if (id == 3) {
      f.num_rows = r.i64(t);
    } else if (id == 4 && t == thrift::kList) {
      if (!r.list(elem, n)) return;
      for (std::size_t i = 0; i < n && r.ok(); ++i) {
        if (elem != thrift::kStruct) return r.fail("row group list holds no structs");
        RowGroupInfo g;
        if (r.enter()) parse_row_group(r, g);
        f.groups.push_back(std::move(g));
      }
    } else if (id == 5 && t == thrift::kList) {
      if (!r.list(elem, n)) return;
      for (std::size_t i = 0; i < n && r.ok(); ++i) {
        if (elem != thrift::kStruct) return r.fail("key-value list holds no structs");
        // Declared inside the loop so that an entry without a key or a value gets an empty string,
        // not the text of the entry before it.
        std::string k, v;
        if (!r.enter()) return;
        std::int16_t kid;
        Type kt;
        while (r.next(kid, kt)) {
          if (kid == 1 && kt == thrift::kBinary) {
            k = std::string(r.binary());
          } else if (kid == 2 && kt == thrift::kBinary) {
            v = std::string(r.binary());
          } else {
            r.skip(kt);
          }
        }
        f.kv.emplace_back(std::move(k), std::move(v));
      }
    } else {
      r.skip(t);
    }
  }
}

// One header for the three page kinds that run() decodes. The -1 defaults stand for fields that
// were not given: run() refuses negative sizes and counts, and a missing encoding matches no known
// one.
struct PageHeader {
  std::int32_t type = -1;
  std::int32_t uncompressed = -1;
  std::int32_t compressed = -1;
  std::int32_t num_values = -1;
  std::int32_t encoding = -1;
  // 3 is RLE, the one definition level encoding that v1_levels accepts.
  std::int32_t def_encoding = 3;
  // V2
  std::int32_t num_nulls = 0;
  std::int32_t def_len = 0;
  std::int32_t rep_len = 0;
  // A V2 page that leaves this flag out counts as compressed; the flag has an effect only when the
  // chunk has a codec.
  bool v2_compressed = true;
};

void parse_page_header(thrift::Reader& r, PageHeader& h) {
  if (!r.enter()) return;
  std::int16_t id;
  Type t;
  while (r.next(id, t)) {
    if (id == 1) {
      h.type = r.i32(t);
    } else if (id == 2) {
      h.uncompressed = r.i32(t);
    } else if (id == 3) {
      // Field 5 holds the header of a V1 data page, 7 that of a dictionary page and 8 that of a V2
      // data page. In all three the inner field 1 is the value count, but the other inner ids
      // differ in meaning, so the branches below test both ids. Which kind the page is gets
      // decided by `type`, not by which of these structs was present.
      h.compressed = r.i32(t);
    } else if ((id == 5 || id == 7 || id == 8) && t == thrift::kStruct) {
      if (!r.enter()) return;
      std::int16_t sid;
      Type st;
      while (r.next(sid, st)) {
        if (sid == 1) {
          h.num_values = r.i32(st);
        } else if (id == 5 && sid == 2) {
          h.encoding = r.i32(st);
        } else if (id == 5 && sid == 3) {
          h.def_encoding = r.i32(st);
        } else if (id == 7 && sid == 2) {
          h.encoding = r.i32(st);
        } else if (id == 8 && sid == 2) {
          h.num_nulls = r.i32(st);
        } else if (id == 8 && sid == 4) {
          h.encoding = r.i32(st);
        } else if (id == 8 && sid == 5) {
          h.def_len = r.i32(st);
        } else if (id == 8 && sid == 6) {
          h.rep_len = r.i32(st);
        } else if (id == 8 && sid == 7) {
          h.v2_compressed = r.boolean(st);
        } else {
          r.skip(st);
        }
      }
    } else {
      r.skip(t);
    }
  }
}

// Decoded values of one physical type.
struct Values {
  // One of the four vectors is in use for a given physical type: INT32 shares `i` with INT64,
  // FLOAT shares `d` with DOUBLE, and the byte arrays and INT96 are strings in `s`. They mirror
  // the four value vectors of Column, which lets page_values swap the two sets.
  std::vector<std::int64_t> i;
  std::vector<double> d;
  std::vector<std::uint8_t> b;
  std::vector<std::string> s;
  std::size_t size(Physical p) const {
    switch (p) {
      case Physical::Boolean:
        return b.size();
      case Physical::Int32:
      case Physical::Int64:
        return i.size();
      case Physical::Float:
      case Physical::Double:
        return d.size();
      default:
        return s.size();
    }
  }
};

// A forward reader over bytes it does not own. The pointers it hands out refer into those bytes
// and are good only as long as the page or scratch buffer behind them is unchanged.
class Cursor {
 public:
  Cursor(const std::uint8_t* p, std::size_t n) : p_(p), end_(p + n) {}
  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
  const std::uint8_t* at() const { return p_; }
  bool take(std::size_t n, const std::uint8_t*& out) {
    // The length is compared with what is left, not added to the pointer first, so a huge length
    // cannot form an address past the end. On false the cursor has not moved.
    if (n > left()) return false;
    out = p_;
    p_ += n;
    return true;
  }
  // Reads seven bits a byte, lowest first, with the top bit set on each byte but the last: AC 02
  // gives 44 + (2 << 7) = 300. It fails at the end of the bytes, or when a tenth byte still asks
  // for more. Unlike take(), a failure leaves the cursor moved.
  bool varint(std::uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ >= end_) return false;
      const std::uint8_t b = *p_++;
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// Copies through memcpy because values in a page have no alignment. The bytes are taken in the
// host's order, which is that of Parquet's values on a little-endian host.
template <class T>
T load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// Gathers `width` bits from bit position `bit`, lowest bit first, across byte borders. In the
// bytes A3 02 with width 5, the value at bit 5 takes bits 5 to 7 of the first byte (1, 0, 1) and
// bits 0 and 1 of the second (0, 1): 1 + 4 + 16 = 21. The caller must have checked that the bytes
// are there and that the width is at most 64; a width of 0 gives 0 and reads nothing.
std::uint64_t unpack(const std::uint8_t* p, std::size_t bit, int width) {
  std::uint64_t v = 0;
  for (int k = 0; k < width; ++k, ++bit) {
    v |= static_cast<std::uint64_t>((p[bit >> 3] >> (bit & 7)) & 1) << k;
  }
  return v;
}

// The RLE / bit-packed hybrid: exactly `count` values of `width` bits.
bool decode_hybrid(Cursor& c, int width, std::size_t count, std::vector<std::uint32_t>& out,
                   std::string& why) {
  if (width < 0 || width > 32) {
    why = "bit width " + std::to_string(width) + " is out of range";
    return false;
  }
  out.clear();
  // An RLE run stores its value in whole bytes: one for a width of 1, two for a width of 9, none
  // for a width of 0, whose value is then 0. The limit of 32 on the width keeps the shifts below
  // within the 32-bit result.
  const std::size_t value_bytes = static_cast<std::size_t>((width + 7) / 8);
  while (out.size() < count) {
    std::uint64_t header;
    if (!c.varint(header)) {
      why = "RLE run header runs past the end";
      return false;
    }
    // The lowest header bit picks the run kind and the rest is its length. Header 3 is one
    // bit-packed group of 8 values, and header 6 is one value repeated 3 times.
    if (header & 1) {
      const std::uint64_t groups = header >> 1;
      // Tested before the multiplications below: a group count no larger than the bytes left
      // cannot overflow them, and with a width of 0, where a group takes no bytes, it is the only
      // limit on the count.
      if (groups == 0 || groups > c.left()) {
        why = "bit-packed run runs past the end";
        return false;
      }
      const std::size_t bytes = static_cast<std::size_t>(groups) * static_cast<std::size_t>(width);
      const std::uint8_t* p;
      if (!c.take(bytes, p)) {
        why = "bit-packed run runs past the end";
        return false;
      }
      // Groups always hold 8 values, so the last one may carry padding. With 5 values wanted from
      // one group, 5 are kept, while the cursor has already passed the whole group.
      const std::size_t n =
          std::min<std::size_t>(static_cast<std::size_t>(groups) * 8, count - out.size());
      for (std::size_t k = 0; k < n; ++k) {
        out.push_back(
            static_cast<std::uint32_t>(unpack(p, k * static_cast<std::size_t>(width), width)));
      }
    } else {
      const std::uint64_t run = header >> 1;
      const std::uint8_t* p;
      if (!c.take(value_bytes, p)) {
        why = "RLE run runs past the end";
        return false;
      }
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < value_bytes; ++k)
        v |= static_cast<std::uint32_t>(p[k]) << (8 * k);
      if (run == 0) {
        why = "RLE run of length 0";
        return false;
      }
      // A run longer than what is still wanted is cut to it, so a large run length from the file
      // cannot grow `out` past `count`.
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(run, count - out.size()));
      out.insert(out.end(), n, v);
    }
  }
  return true;
}

// `count` values of one bit, RLE/bit-packed hybrid behind a 4-byte length
// (definition levels of a v1 page, RLE booleans); `what` names them in the
// failure.
bool decode_prefixed_hybrid(Cursor& c, std::size_t count, std::vector<std::uint32_t>& out,
                            const char* what, std::string& why) {
  const std::uint8_t* q;
  if (c.take(4, q)) {
    const std::uint32_t len = load<std::uint32_t>(q);
    if (c.take(len, q)) {
      // The inner cursor keeps the runs within their stated length. The outer one has already
      // passed that length, so it stands at the bytes behind the block however many of them the
      // runs used.
      Cursor inner(q, len);
      return decode_hybrid(inner, 1, count, out, why);
    }
  }
  why = std::string(what) + " run past the end of the page";
  return false;
}

// Appends `n` values to the vector of `v` that matches the type. What `v` already holds is kept,
// which page_values relies on when it passes the column's own storage. The fixed-width cases
// divide the bytes left by the width before they multiply, so that `n` times the width cannot
// overflow.
bool decode_plain(Cursor& c, Physical p, std::int32_t type_length, std::size_t n, Values& v,
                  std::string& why) {
  const std::uint8_t* q;
  switch (p) {
    case Physical::Boolean:
      if (!c.take((n + 7) / 8, q)) break;
      // Booleans take one bit each, lowest bit first, so 10 values take 2 bytes and value 9 is bit
      // 1 of the second byte.
      for (std::size_t k = 0; k < n; ++k) v.b.push_back((q[k >> 3] >> (k & 7)) & 1);
      return true;
    case Physical::Int32:
      if (n > c.left() / 4 || !c.take(n * 4, q)) break;
      for (std::size_t k = 0; k < n; ++k) v.i.push_back(load<std::int32_t>(q + 4 * k));
      return true;
    case Physical::Int64:
      if (n > c.left() / 8 || !c.take(n * 8, q)) break;
      if (n == 0) return true;  // (an empty page may hold no bytes to copy from)
      // Grown first, then filled from the tail: the new values go to the last `n` places, behind
      // those of earlier pages.
      v.i.resize(v.i.size() + n);
      std::memcpy(v.i.data() + v.i.size() - n, q, n * 8);
      return true;
    case Physical::Float:
      if (n > c.left() / 4 || !c.take(n * 4, q)) break;
      for (std::size_t k = 0; k < n; ++k) v.d.push_back(load<float>(q + 4 * k));
      return true;
    case Physical::Double:
      if (n > c.left() / 8 || !c.take(n * 8, q)) break;
      if (n == 0) return true;  // (an empty page may hold no bytes to copy from)
      v.d.resize(v.d.size() + n);
      std::memcpy(v.d.data() + v.d.size() - n, q, n * 8);
      return true;
    case Physical::Int96:
    case Physical::FixedLenByteArray: {
      const std::size_t w = p == Physical::Int96 ? 12 : static_cast<std::size_t>(type_length);
      // This has to come before the division below, which a length of 0 would break; the width
      // computed above is not used until then.
      if (p == Physical::FixedLenByteArray && type_length <= 0) {
        why = "fixed-length byte array without a positive length";
        return false;
      }
      if (n > c.left() / w || !c.take(n * w, q)) break;
      for (std::size_t k = 0; k < n; ++k)
        v.s.emplace_back(reinterpret_cast<const char*>(q + k * w), w);
      return true;
    }
    case Physical::ByteArray:
      for (std::size_t k = 0; k < n; ++k) {
        if (!c.take(4, q)) {
          why = "PLAIN values run past the end of the page";
          return false;
        }
        // Each text carries its own 4-byte length, so the size of the page cannot be checked up
        // front and each value is tested as it is reached. Texts before a failure stay in `v`.
        const std::uint32_t len = load<std::uint32_t>(q);
        if (!c.take(len, q)) {
          why = "PLAIN values run past the end of the page";
          return false;
        }
        v.s.emplace_back(reinterpret_cast<const char*>(q), len);
      }
      return true;
  }
  why = "PLAIN values run past the end of the page";
  return false;
}

// Decodes a first value followed by blocks of differences. Each block has a smallest delta, then
// one bit width for each miniblock, then the packed amounts above that smallest delta. Only `n`
// values are produced, even when the header states a larger total.
bool decode_delta(Cursor& c, Physical p, std::size_t n, Values& v, std::string& why) {
  if (p != Physical::Int32 && p != Physical::Int64) {
    why = "DELTA_BINARY_PACKED on a " + std::string(physical_name(p)) + " column";
    return false;
  }
  std::uint64_t block, minis, total, first_zz;
  if (!c.varint(block) || !c.varint(minis) || !c.varint(total) || !c.varint(first_zz)) {
    why = "DELTA_BINARY_PACKED header runs past the end";
    return false;
  }
  // The block has to be a multiple of 128 and a miniblock a multiple of 32 values. The latter
  // makes each full miniblock a whole number of bytes at any width, which the division by 8 below
  // depends on. The cap of 1 << 20 on the block keeps those products small.
  if (block == 0 || block % 128 != 0 || minis == 0 || block % minis != 0 ||
      (block / minis) % 32 != 0 || block > (1u << 20)) {
    why = "DELTA_BINARY_PACKED header is invalid";
    return false;
  }
  if (total < n) {
    why = "DELTA_BINARY_PACKED holds fewer values than the page";
    return false;
  }
  const std::size_t per_mini = static_cast<std::size_t>(block / minis);
  const bool narrow = p == Physical::Int32;
  // Zigzag decoding: the lowest bit is the sign, so 4 becomes 2 and 3 becomes 1 ^ -1 = -2. The
  // running value is unsigned, because sums may wrap around and signed overflow would be
  // undefined.
  std::uint64_t value = static_cast<std::uint64_t>(static_cast<std::int64_t>(first_zz >> 1) ^
                                                   -static_cast<std::int64_t>(first_zz & 1));
  std::size_t produced = 0;
  if (n > 0) {
    // An INT32 is cut to its low 32 bits on output only. The running sum stays 64 bits wide, and
    // its low half is the same as if the sum had been kept in 32 bits.
    v.i.push_back(narrow ? static_cast<std::int32_t>(value) : static_cast<std::int64_t>(value));
    ++produced;
  }
  while (produced < n) {
    std::uint64_t min_zz;
    if (!c.varint(min_zz)) {
      why = "DELTA_BINARY_PACKED block runs past the end";
      return false;
    }
    const std::uint64_t min_delta = static_cast<std::uint64_t>(
        static_cast<std::int64_t>(min_zz >> 1) ^ -static_cast<std::int64_t>(min_zz & 1));
    const std::uint8_t* widths;
    // The widths of all miniblocks stand together before the first one's data, even those of
    // miniblocks that hold no values, so all `minis` bytes are taken at once.
    if (!c.take(static_cast<std::size_t>(minis), widths)) {
      why = "DELTA_BINARY_PACKED block runs past the end";
      return false;
    }
    for (std::size_t m = 0; m < minis && produced < n; ++m) {
      const int w = widths[m];
      if (w > 64) {
        why = "DELTA_BINARY_PACKED bit width " + std::to_string(w) + " is out of range";
        return false;
      }
      const std::uint8_t* q;
      if (!c.take(per_mini * static_cast<std::size_t>(w) / 8, q)) {
        // The last miniblock may be cut short once the values are complete.
        const std::size_t need = std::min(per_mini, n - produced);
        // take() did not move the cursor when it failed above, so the shorter length can be tried
        // from the same place. With 3 values left at width 5, this asks for (15 + 7) / 8 = 2 bytes
        // where a full miniblock of 32 needs 20.
        if (!c.take((need * static_cast<std::size_t>(w) + 7) / 8, q)) {
          why = "DELTA_BINARY_PACKED miniblock runs past the end";
          return false;
        }
      }
      // Stopping at `n` leaves out the padding of the last miniblock.
      for (std::size_t k = 0; k < per_mini && produced < n; ++k, ++produced) {
        value += min_delta + unpack(q, k * static_cast<std::size_t>(w), w);
        v.i.push_back(narrow ? static_cast<std::int32_t>(value) : static_cast<std::int64_t>(value));
      }
    }
  }
  return true;
}

// Puts scattered bytes back into PLAIN order and hands them to decode_plain, so each type's
// conversion is written only once.
bool decode_split(Cursor& c, Physical p, std::int32_t type_length, std::size_t n, Values& v,
                  std::string& why) {
  std::size_t w = 0;
  switch (p) {
    case Physical::Int32:
    case Physical::Float:
      w = 4;
      break;
    case Physical::Int64:
    case Physical::Double:
      w = 8;
      break;
    case Physical::FixedLenByteArray:
      w = type_length > 0 ? static_cast<std::size_t>(type_length) : 0;
      break;
    default:
      break;
  }
  if (w == 0) {
    why = "BYTE_STREAM_SPLIT on a " + std::string(physical_name(p)) + " column";
    return false;
  }
  const std::uint8_t* q;
  if (n > c.left() / w || !c.take(n * w, q)) {
    why = "BYTE_STREAM_SPLIT values run past the end of the page";
    return false;
  }
  std::vector<std::uint8_t> joined(n * w);
  for (std::size_t k = 0; k < n; ++k) {
    // The page holds the first bytes of all values, then all the second bytes, and so on. With n =
    // 3 and w = 4, byte 2 of value 1 stands at 2 * 3 + 1 = 7 and goes to 1 * 4 + 2 = 6.
    for (std::size_t j = 0; j < w; ++j) joined[k * w + j] = q[j * n + k];
  }
  Cursor plain(joined.data(), joined.size());
  return decode_plain(plain, p, type_length, n, v, why);
}

// The indices are not checked here: ChunkDecoder::values compares each with the dictionary's size
// before it calls this.
void take_dictionary(const Values& dict, Physical p, const std::vector<std::uint32_t>& idx,
                     Values& v) {
  for (auto k : idx) {
    switch (p) {
      case Physical::Boolean:
        v.b.push_back(dict.b[k]);
        break;
      case Physical::Int32:
      case Physical::Int64:
        v.i.push_back(dict.i[k]);
        break;
      case Physical::Float:
      case Physical::Double:
        v.d.push_back(dict.d[k]);
        break;
      default:
        v.s.push_back(dict.s[k]);
    }
  }
}

// Fills `out` with exactly `out_len` bytes or fails: each codec's result is compared with the size
// that the page states. Codec 0 does not come here, since the callers use such a page's bytes as
// they stand.
bool decompress(std::int32_t codec, const std::uint8_t* in, std::size_t in_len, std::size_t out_len,
                std::vector<std::uint8_t>& out, std::string& why) {
  // A page may not claim to expand beyond what its codec can reach.
  if (out_len > in_len * 4096 + (1u << 16) || out_len > static_cast<std::size_t>(INT32_MAX)) {
    why = "page claims " + std::to_string(out_len) + " uncompressed bytes from " +
          std::to_string(in_len);
    return false;
  }
  // Done only after the limit above, so a false claim costs no memory: a page of 10 bytes may
  // state at most 10 * 4096 + 65536 = 106496 bytes.
  out.resize(out_len);
  switch (codec) {
    case 1: {
      std::size_t n = 0;
      // `n` first receives the length stated inside the Snappy data. Then it tells
      // snappy_uncompress how much room there is and comes back as the number of bytes written.
      if (snappy_uncompressed_length(reinterpret_cast<const char*>(in), in_len, &n) != SNAPPY_OK ||
          n != out_len ||
          snappy_uncompress(reinterpret_cast<const char*>(in), in_len,
                            reinterpret_cast<char*>(out.data()), &n) != SNAPPY_OK ||
          n != out_len) {
        why = "corrupt Snappy page";
        return false;
      }
      return true;
    }
    case 2: {
      // The codecs' refused allocations are the system's, not the page's:
      // they fail as allocations.
      z_stream z{};
      // 15 is the largest window, and adding 32 makes zlib accept a gzip or a zlib header,
      // whichever the data has.
      const int init = inflateInit2(&z, 15 + 32);
      if (init == Z_MEM_ERROR) throw std::bad_alloc();
      if (init != Z_OK) {
        why = "zlib failed to start";
        return false;
      }
      z.next_in = const_cast<Bytef*>(in);
      z.avail_in = static_cast<uInt>(in_len);
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out_len);
      // One call suffices because the whole input and the whole output buffer are given at once.
      // Only Z_STREAM_END shows that the stream was complete, and total_out then catches one that
      // ends short of the stated size.
      const int rc = inflate(&z, Z_FINISH);
      const bool good = rc == Z_STREAM_END && z.total_out == out_len;
      // Comes before the throw below, so that zlib's state is released on each way out.
      inflateEnd(&z);
      if (rc == Z_MEM_ERROR) throw std::bad_alloc();
      if (!good) why = "corrupt GZIP page";
      return good;
    }
    case 6: {
      const std::size_t n = ZSTD_decompress(out.data(), out_len, in, in_len);
      if (ZSTD_isError(n) && ZSTD_getErrorCode(n) == ZSTD_error_memory_allocation)
        throw std::bad_alloc();
      if (ZSTD_isError(n) || n != out_len) {
        why = "corrupt ZSTD page";
        return false;
      }
      return true;
    }
    default: {
      static constexpr std::string_view kNames[] = {"UNCOMPRESSED", "SNAPPY", "GZIP", "LZO",
                                                    "BROTLI",       "LZ4",    "ZSTD", "LZ4_RAW"};
      why = "compression codec " +
            (codec >= 0 && codec < 8 ? std::string(kNames[codec]) : std::to_string(codec)) +
            " is not supported";
      return false;
    }
  }
}

// What a file may still decode to, in bytes; the refusal's text when spent.
struct Allowance {
  // Unsigned, so take() compares before it subtracts. A refused amount leaves it as it was.
  std::uint64_t left = 0;
  std::string refusal;
  bool take(std::uint64_t n, std::string& why) {
    if (n <= left) {
      left -= n;
      return true;
    }
    why = refusal;
    return false;
  }
};

// The bytes each row of a column takes once decoded (texts without their
// characters, which are counted as they decode), with the per-value level
// and dictionary index scratch of its pages.
std::uint64_t decoded_row_bytes(Physical p, bool optional) {
  // An optional INT64 column, for example, counts 4 + 8 + 5 = 17 bytes a row, and a required one
  // 12.
  std::uint64_t n = 4;  // a dictionary index
  switch (p) {
    case Physical::Boolean:
      n += 1;
      break;
    case Physical::Int32:
    case Physical::Int64:
    case Physical::Float:
    case Physical::Double:
      n += 8;
      break;
    default:
      n += sizeof(std::string);
      break;
  }
  if (optional) n += 1 + 4;  // the validity flag and the definition level
  return n;
}

// The types whose values are strings. Their characters lie outside decoded_row_bytes, so they have
// to be charged to the Allowance separately while decoding.
bool is_text(Physical p) {
  return p == Physical::ByteArray || p == Physical::FixedLenByteArray || p == Physical::Int96;
}

// Decodes one column chunk and is then dropped, so a dictionary never carries over into the next
// chunk. The schema leaf and the Allowance are held by reference and must outlive it.
class ChunkDecoder {
 public:
  ChunkDecoder(const SchemaLeaf& leaf, Physical p, std::int32_t codec, Allowance& allowance)
      : leaf_(leaf), p_(p), codec_(codec), optional_(leaf.repetition == 1),
        allowance_(allowance) {}
  // The scratch buffer goes with the decoder: its room is given back.
  ~ChunkDecoder() { allowance_.left += scratch_held_; }
  // A copy would give the same scratch charge back a second time in its destructor.
  ChunkDecoder(const ChunkDecoder&) = delete;
  ChunkDecoder& operator=(const ChunkDecoder&) = delete;

  // Appends the chunk's rows to `col`: exactly `rows` of them.
  bool run(const std::uint8_t* data, std::size_t size, std::size_t rows, Column& col,
           std::string& why);

 private:
  bool values(Cursor& c, std::int32_t encoding, std::size_t n, Values& out, std::string& why);
  // The page decompressed into the scratch buffer, whose growth is charged.
  bool expand_page(const std::uint8_t* in, std::size_t in_len, std::size_t out_len,
                   std::string& why);
  void emit(Column& col, Values& v, const std::vector<std::uint32_t>* defs, std::size_t n);
  // Room in the column for `n` more rows.
  void room(Column& col, std::size_t n) const;
  // The steps of run(), each for one page kind or part of a page.
  void reserve_rows(std::size_t rows, std::size_t size, Column& col);
  bool dictionary_page(const PageHeader& h, const std::uint8_t* body, std::size_t body_len,
                       std::size_t n, std::string& why);
  bool v2_page_values(const PageHeader& h, const std::uint8_t* body, std::size_t body_len,
                      std::size_t n, const std::uint8_t*& page, std::size_t& page_len,
                      std::vector<std::uint32_t>*& defs, std::string& why);
  bool v1_levels(const PageHeader& h, Cursor& c, std::size_t n,
                 std::vector<std::uint32_t>*& defs, std::string& why);
  bool page_values(const PageHeader& h, Cursor& c, std::size_t page_len, std::size_t n,
                   const std::vector<std::uint32_t>* defs, Column& col, std::string& why);

  const SchemaLeaf& leaf_;
  Physical p_;
  std::int32_t codec_;
  bool optional_;
  Values dict_;
  bool has_dict_ = false;
  std::vector<std::uint8_t> scratch_;
  // Two buffers, reused from page to page. They must stay apart: values() overwrites idx_ while
  // the page's definition levels in levels_ are still needed by emit().
  std::vector<std::uint32_t> levels_, idx_;
  Allowance& allowance_;
  std::uint64_t scratch_held_ = 0;  // the largest page decompressed yet, charged
  std::size_t end_ = 0;             // the rows the column holds once the chunk is read
};

// Decodes `n` values, nulls not counted, by the encoding's number and appends them to `out`. An
// encoding that does not fit the column's type ends at the message below, which names both.
bool ChunkDecoder::values(Cursor& c, std::int32_t encoding, std::size_t n, Values& out,
                          std::string& why) {
  switch (encoding) {
    case 0:
      return decode_plain(c, p_, leaf_.type_length, n, out, why);
    case 2:
    case 8: {
      if (!has_dict_) {
        why = "dictionary-encoded page without a dictionary page";
        return false;
      }
      const std::uint8_t* w;
      // A page whose rows are all null may hold no bytes, not even the width byte read next.
      if (n == 0) return true;
      if (!c.take(1, w)) {
        why = "dictionary indices run past the end of the page";
        return false;
      }
      // The first byte of the page's values is the index width. decode_hybrid refuses one above 32
      // and otherwise leaves exactly `n` indices in idx_.
      if (!decode_hybrid(c, *w, n, idx_, why)) return false;
      const std::size_t limit = dict_.size(p_);
      for (auto k : idx_) {
        if (k >= limit) {
          why = "dictionary index " + std::to_string(k) + " is out of range (" +
                std::to_string(limit) + " entries)";
          return false;
        }
      }
      // Charged before the copies are made, because a few bytes of indices can repeat a long text
      // many times: one RLE run over a 1000-byte entry for 50000 rows makes 50000000 characters.
      if (is_text(p_)) {
        std::uint64_t chars = 0;
        for (auto k : idx_) chars += dict_.s[k].size();
        if (!allowance_.take(chars, why)) return false;
      }
      take_dictionary(dict_, p_, idx_, out);
      return true;
    }
    case 3: {
      // As a value encoding, RLE is taken for booleans only; other types fall through to the
      // refusal.
      if (p_ != Physical::Boolean) break;
      if (!decode_prefixed_hybrid(c, n, idx_, "RLE boolean values", why)) return false;
      for (auto k : idx_) out.b.push_back(k ? 1 : 0);
      return true;
    }
    case 5:
      return decode_delta(c, p_, n, out, why);
    case 9:
      return decode_split(c, p_, leaf_.type_length, n, out, why);
    default:
      break;
  }
  static constexpr std::string_view kNames[] = {
      "PLAIN",          "GROUP_VAR_INT",       "PLAIN_DICTIONARY",        "RLE",
      "BIT_PACKED",     "DELTA_BINARY_PACKED", "DELTA_LENGTH_BYTE_ARRAY", "DELTA_BYTE_ARRAY",
      "RLE_DICTIONARY", "BYTE_STREAM_SPLIT"};
  why =
      "encoding " +
      (encoding >= 0 && encoding < 10 ? std::string(kNames[encoding]) : std::to_string(encoding)) +
      " is not supported for " + std::string(physical_name(p_)) + " values";
  return false;
}

// Room for `n` more values, grown as a vector grows but never past `end`
// (the column's rows once its chunk is read): a column decoded value by
// value ends as large as its rows, not up to twice that.
template <class T>
void make_room(std::vector<T>& v, std::size_t n, std::size_t end) {
  // With 1000 values in a full vector, 100 to come and an `end` of 1500, 1100 are needed, doubling
  // would give 2000, and 1500 are reserved.
  const std::size_t need = v.size() + n;
  if (need <= v.capacity()) return;
  v.reserve(std::max(need, std::min(end, 2 * v.capacity())));
}

void ChunkDecoder::room(Column& col, std::size_t n) const {
  if (optional_) make_room(col.valid, n, end_);
  switch (p_) {
    case Physical::Boolean:
      return make_room(col.b, n, end_);
    case Physical::Int32:
    case Physical::Int64:
      return make_room(col.i64, n, end_);
    case Physical::Float:
    case Physical::Double:
      return make_room(col.f64, n, end_);
    default:
      return make_room(col.bytes, n, end_);
  }
}

template <class T>
void append(std::vector<T>& to, std::vector<T>& from) {
  if (to.empty()) {
    to = std::move(from);
  } else {
    to.insert(to.end(), from.begin(), from.end());
  }
}

void ChunkDecoder::emit(Column& col, Values& v, const std::vector<std::uint32_t>* defs,
                        std::size_t n) {
  room(col, n);
  if (!defs) {
    // Every row present: the values go over in one piece.
    if (optional_) col.valid.insert(col.valid.end(), n, 1);
    switch (p_) {
      case Physical::Boolean:
        return append(col.b, v.b);
      case Physical::Int32:
      case Physical::Int64:
        return append(col.i64, v.i);
      case Physical::Float:
      case Physical::Double:
        return append(col.f64, v.d);
      default:
        return append(col.bytes, v.s);
    }
  }
  // Counts the present values used so far, as `v` holds none for the nulls. With levels 1, 0, 1
  // and values 7, 9 the column gets 7, 0, 9 with the flags 1, 0, 1, and null_count grows by one.
  // page_values has checked that `v` holds one value for each nonzero level, so `k` stays in
  // range.
  std::size_t k = 0;
  for (std::size_t row = 0; row < n; ++row) {
    const bool present = !defs || (*defs)[row] != 0;
    if (optional_) col.valid.push_back(present ? 1 : 0);
    if (!present) ++col.null_count;
    switch (p_) {
      case Physical::Boolean:
        col.b.push_back(present ? v.b[k] : 0);
        break;
      case Physical::Int32:
      case Physical::Int64:
        col.i64.push_back(present ? v.i[k] : 0);
        break;
      case Physical::Float:
      case Physical::Double:
        col.f64.push_back(present ? v.d[k] : 0.0);
        break;
      default:
        col.bytes.push_back(present ? v.s[k] : std::string());
        break;
    }
    if (present) ++k;
  }
}

// Only growth beyond the largest page so far is charged, since the buffer is reused. Pages of
// 1000, 600 and 1500 bytes take 1000, 0 and 500 from the Allowance, and the destructor gives 1500
// back. Each call overwrites the page before it.
bool ChunkDecoder::expand_page(const std::uint8_t* in, std::size_t in_len, std::size_t out_len,
                               std::string& why) {
  if (out_len > scratch_held_) {
    if (!allowance_.take(out_len - scratch_held_, why)) return false;
    scratch_held_ = out_len;
  }
  return decompress(codec_, in, in_len, out_len, scratch_, why);
}

// Room for the chunk's rows, as far as its bytes can plausibly hold them.
void ChunkDecoder::reserve_rows(std::size_t rows, std::size_t size, Column& col) {
  // The row count is a claim of the footer, so the reservation is also tied to the chunk's bytes:
  // 100 bytes that claim a million rows reserve 6400 places. A denser chunk, such as one with long
  // runs, still decodes and grows through make_room.
  const std::size_t hint = std::min(rows, size * 64);
  switch (p_) {
    case Physical::Boolean:
      col.b.reserve(col.b.size() + hint);
      break;
    case Physical::Int32:
    case Physical::Int64:
      col.i64.reserve(col.i64.size() + hint);
      break;
    case Physical::Float:
    case Physical::Double:
      col.f64.reserve(col.f64.size() + hint);
      break;
    default:
      break;
  }
}

// A dictionary page: at most one per column chunk, PLAIN (or the older
// PLAIN_DICTIONARY) encoded, compressed with the chunk's codec.
bool ChunkDecoder::dictionary_page(const PageHeader& h, const std::uint8_t* body,
                                   std::size_t body_len, std::size_t n, std::string& why) {
  if (has_dict_) {
    why = "second dictionary page in one column chunk";
    return false;
  }
  const std::uint8_t* plain = body;
  std::size_t plain_len = body_len;
  if (codec_ != 0) {
    if (!expand_page(body, body_len, static_cast<std::size_t>(h.uncompressed), why)) return false;
    plain = scratch_.data();
    plain_len = scratch_.size();
  }
  if (h.encoding != 0 && h.encoding != 2) {
    why = "dictionary page encoding " + std::to_string(h.encoding) + " is not supported";
    return false;
  }
  Cursor c(plain, plain_len);
  // The entries are copied into dict_, so the data pages that follow may reuse the scratch buffer.
  if (!decode_plain(c, p_, leaf_.type_length, n, dict_, why)) return false;
  has_dict_ = true;
  return true;
}

// A DATA_PAGE_V2's values: its levels stand uncompressed before them (no
// repetition levels in a flat column), and only the values are compressed,
// unless the page says they are not.
bool ChunkDecoder::v2_page_values(const PageHeader& h, const std::uint8_t* body,
                                  std::size_t body_len, std::size_t n,
                                  const std::uint8_t*& page, std::size_t& page_len,
                                  std::vector<std::uint32_t>*& defs, std::string& why) {
  // The signs are tested before the casts, since a negative length would turn into a huge unsigned
  // one.
  if (h.def_len < 0 || h.rep_len < 0 ||
      static_cast<std::size_t>(h.def_len) + static_cast<std::size_t>(h.rep_len) > body_len) {
    why = "level lengths run past the end of the page";
    return false;
  }
  if (h.rep_len != 0) {
    why = "repetition levels in a flat column";
    return false;
  }
  if (optional_) {
    Cursor lc(body, static_cast<std::size_t>(h.def_len));
    if (!decode_hybrid(lc, 1, n, levels_, why)) return false;
    defs = &levels_;
  }
  // Level bytes are stepped over even when the column is required and they were not decoded.
  page = body + h.def_len;
  page_len = body_len - static_cast<std::size_t>(h.def_len);
  if (codec_ != 0 && h.v2_compressed) {
    const std::size_t levels_len = static_cast<std::size_t>(h.def_len);
    // A V2 page's uncompressed size includes its levels, which are not compressed. With a stated
    // size of 1000 and 20 bytes of levels, the values have to expand to 980; this test keeps that
    // subtraction from wrapping.
    if (static_cast<std::size_t>(h.uncompressed) < levels_len) {
      why = "page's uncompressed size is smaller than its levels";
      return false;
    }
    if (!expand_page(page, page_len, static_cast<std::size_t>(h.uncompressed) - levels_len, why))
      return false;
    page = scratch_.data();
    page_len = scratch_.size();
  }
  return true;
}

// A DATA_PAGE (v1) of an optional column starts with its definition
// levels: RLE/bit-packed hybrid behind a 4-byte length.
bool ChunkDecoder::v1_levels(const PageHeader& h, Cursor& c, std::size_t n,
                             std::vector<std::uint32_t>*& defs, std::string& why) {
  if (h.def_encoding != 3) {
    why = "definition level encoding " + std::to_string(h.def_encoding) + " is not supported";
    return false;
  }
  // Moves the caller's cursor past the levels, so page_values goes on with it at the first value.
  if (!decode_prefixed_hybrid(c, n, levels_, "definition levels", why)) return false;
  defs = &levels_;
  return true;
}

// A data page's values, one for each of its `n` rows that the definition
// levels say is present: appended to the column.
bool ChunkDecoder::page_values(const PageHeader& h, Cursor& c, std::size_t page_len,
                               std::size_t n, const std::vector<std::uint32_t>* defs,
                               Column& col, std::string& why) {
  // Nulls take no room among a page's values, so the decoders are asked only for the rows whose
  // level is not zero.
  std::size_t present = n;
  if (defs)
    present = static_cast<std::size_t>(
        std::count_if(defs->begin(), defs->end(), [](auto d) { return d != 0; }));
  // Texts copied from the page take at most the page's bytes.
  if (is_text(p_) && h.encoding != 2 && h.encoding != 8 && !allowance_.take(page_len, why))
    return false;
  Values v;
  if (!optional_) {
    // A required column decodes straight into the column's own storage.
    room(col, present);
    // The column's vectors, with the rows of earlier pages, are lent to `v`, and the decoders
    // append to them. They are swapped back before the result is tested, so the column also has
    // its rows again when the page is refused.
    std::swap(v.i, col.i64);
    std::swap(v.d, col.f64);
    std::swap(v.b, col.b);
    std::swap(v.s, col.bytes);
    const std::size_t before = v.size(p_);
    const bool good = values(c, h.encoding, present, v, why);
    // `v` holds the earlier rows too, so the growth is what counts: 1000 rows before and 200
    // present must make 1200.
    const bool whole = v.size(p_) == before + present;
    std::swap(v.i, col.i64);
    std::swap(v.d, col.f64);
    std::swap(v.b, col.b);
    std::swap(v.s, col.bytes);
    if (!good) return false;
    if (!whole) {
      why = "page decodes to the wrong number of values";
      return false;
    }
    return true;
  }
  // An optional column decodes into a separate `v`, because emit() still has to put the nulls
  // between the values.
  if (!values(c, h.encoding, present, v, why)) return false;
  if (v.size(p_) != present) {
    why = "page decodes to the wrong number of values";
    return false;
  }
  emit(col, v, defs, n);
  return true;
}

// The pages of a column chunk in turn, each a header and its body: index
// pages and unknown kinds are passed over, a dictionary page comes before
// the data pages that use it, and the data pages hold exactly the row
// group's rows.
bool ChunkDecoder::run(const std::uint8_t* data, std::size_t size, std::size_t rows, Column& col,
                       std::string& why) {
  std::size_t pos = 0, done = 0;
  reserve_rows(rows, size, col);
  // The chunk's rows plus those the column holds from earlier row groups, so 500 rows after 1000
  // make 1500. It has to be set before the first page, since room() uses it as the ceiling for
  // growth.
  end_ = rows;
  switch (p_) {
    case Physical::Boolean:
      end_ += col.b.size();
      break;
    case Physical::Int32:
    case Physical::Int64:
      end_ += col.i64.size();
      break;
    case Physical::Float:
    case Physical::Double:
      end_ += col.f64.size();
      break;
    default:
      end_ += col.bytes.size();
      break;
  }
  // Ends when the rows are complete, so bytes behind the last needed page are not looked at. A
  // chunk that runs out of pages first is refused.
  while (done < rows) {
    if (pos >= size) {
      why = "column chunk ends after " + std::to_string(done) + " of " + std::to_string(rows) +
            " values";
      return false;
    }
    thrift::Reader r(data + pos, size - pos);
    PageHeader h;
    parse_page_header(r, h);
    if (!r.ok()) {
      why = "page header: " + r.error();
      return false;
    }
    pos += r.consumed();
    // Both sizes are tested here because they are cast to unsigned below and in the page
    // functions. A header that left one out still has -1 and is refused as well.
    if (h.compressed < 0 || h.uncompressed < 0 ||
        static_cast<std::size_t>(h.compressed) > size - pos) {
      why = "page size runs past the end of the column chunk";
      return false;
    }
    const std::uint8_t* body = data + pos;
    const std::size_t body_len = static_cast<std::size_t>(h.compressed);
    // Moved past the body before the page is looked at, so each `continue` below goes on at the
    // next header.
    pos += body_len;
    if (h.type != 0 && h.type != 2 && h.type != 3) continue;  // index pages and unknown kinds
    if (h.num_values < 0) {
      why = "page without a value count";
      return false;
    }
    const auto n = static_cast<std::size_t>(h.num_values);
    if (h.type == 2) {
      if (!dictionary_page(h, body, body_len, n, why)) return false;
      continue;
    }
    // Dictionary entries are not rows, so this comes after the dictionary branch. It keeps `done`
    // from passing `rows`, and with it the subtraction from wrapping.
    if (n > rows - done) {
      why = "page holds more values than the row group has rows";
      return false;
    }
    const std::uint8_t* page = body;
    std::size_t page_len = body_len;
    std::vector<std::uint32_t>* defs = nullptr;
    if (h.type == 3) {
      if (!v2_page_values(h, body, body_len, n, page, page_len, defs, why)) return false;
    } else if (codec_ != 0) {
      if (!expand_page(body, body_len, static_cast<std::size_t>(h.uncompressed), why))
        return false;
      page = scratch_.data();
      page_len = scratch_.size();
    }
    Cursor c(page, page_len);
    if (h.type == 0 && optional_ && !v1_levels(h, c, n, defs, why)) return false;
    if (!page_values(h, c, page_len, n, defs, col, why)) return false;
    done += n;
  }
  return true;
}

std::string describe_unsupported(const SchemaLeaf& e) {
  return "nested column `" + e.name + "` is not supported";
}

// The file's frame: "PAR1" at both ends, and before the closing one the
// footer's length, which must fit in the file; `meta_len` is set to it.
bool parquet_frame(const std::uint8_t* data, std::size_t size, std::uint32_t& meta_len,
                   std::string& error) {
  // Also keeps `size - 8` below from wrapping.
  if (size < 8) {
    error = "EOF: Parquet file too small. Size is " + std::to_string(size) + " but need 8";
    return false;
  }
  if (std::memcmp(data + size - 4, "PAR1", 4) != 0) {
    error =
        "Parquet magic bytes not found in footer. Either the file is corrupted or this is not a "
        "parquet file.";
    return false;
  }
  meta_len = load<std::uint32_t>(data + size - 8);
  // Widened to 64 bits so that a length near the 32-bit limit cannot wrap around in the sum.
  if (static_cast<std::uint64_t>(meta_len) + 8 > size) {
    error = "EOF: Parquet file too small. Size is " + std::to_string(size) + " but need " +
            std::to_string(static_cast<std::uint64_t>(meta_len) + 8);
    return false;
  }
  // 12 bytes are the two marks and the length field. In a file of 100 bytes, a footer of 90 passes
  // the test above (98) but fails here (102), since it would overlap the opening mark. From here
  // on, `size - 8 - meta_len` is at least 4.
  if (static_cast<std::uint64_t>(meta_len) + 12 > size || std::memcmp(data, "PAR1", 4) != 0) {
    error = "Parquet magic bytes not found at the start of the file";
    return false;
  }
  return true;
}

// The columns of a flat schema: a root whose children are every other
// element, each a leaf of a known physical type, required or optional.
bool parquet_flat_columns(const FileInfo& info, Table& out, std::vector<Physical>& types,
                          std::string& error) {
  if (info.schema.empty()) {
    error = "file metadata has no schema";
    return false;
  }
  const auto& root = info.schema.front();
  if (root.num_children < 0 ||
      static_cast<std::size_t>(root.num_children) != info.schema.size() - 1) {
    // A nested file usually ends up here, as its inner leaves make the list longer than the root's
    // child count. The first group found is named; without one, the mismatch itself is reported.
    for (std::size_t k = 1; k < info.schema.size(); ++k) {
      if (info.schema[k].num_children > 0) {
        error = describe_unsupported(info.schema[k]);
        return false;
      }
    }
    error = "schema root declares " + std::to_string(root.num_children) + " columns but lists " +
            std::to_string(info.schema.size() - 1);
    return false;
  }
  for (std::size_t k = 1; k < info.schema.size(); ++k) {
    const auto& e = info.schema[k];
    // Needed even though the root's count has matched, since an element may still declare children
    // or lack a type.
    if (e.num_children > 0 || !e.has_type) {
      error = describe_unsupported(e);
      return false;
    }
    if (e.repetition == 2) {
      error = "repeated column `" + e.name + "` is not supported";
      return false;
    }
    // Tested before the cast below, so that each entry of `types` is a named member of Physical.
    if (e.type < 0 || e.type > 7) {
      error = "column `" + e.name + "` has unknown physical type " + std::to_string(e.type);
      return false;
    }
    types.push_back(static_cast<Physical>(e.type));
    Column c;
    c.name = e.name;
    c.physical = types.back();
    c.optional = e.repetition == 1;
    c.converted_type = e.converted;
    c.annotated = e.logical || e.converted >= 0;
    // Pushed in step with `types`, so index k - 1 of both belongs to schema element k;
    // parquet_row_groups relies on this.
    out.columns.push_back(std::move(c));
  }
  return true;
}

// The declared row count held to the bytes at hand, and what the rows
// decode to held within the expansion bound and the caller's budget; the
// decoding may then take what is left under that bound (`allowance`).
bool parquet_row_bound(const FileInfo& info, std::size_t size, const Table& out,
                       const DecodeBudget& budget, Allowance& allowance, std::string& error) {
  if (info.num_rows < 0) {
    error = "negative row count";
    return false;
  }
  // Rows are materialised as they decode; the declared total only has to be
  // reachable from the bytes at hand.
  const std::uint64_t reach = (std::uint64_t{1} << 26) + static_cast<std::uint64_t>(size) * 2048;
  if (static_cast<std::uint64_t>(info.num_rows) * std::max<std::size_t>(1, out.columns.size()) >
      reach) {
    error = "file declares " + std::to_string(info.num_rows) + " rows, more than its " +
            std::to_string(size) + " bytes can hold";
    return false;
  }
  // A file of 1000 bytes may decode to 200 * 1000 + 1048576 = 1248576 bytes, unless the caller's
  // budget is smaller. That is 104048 rows of one required INT64 column at 12 bytes each.
  const std::uint64_t by_ratio = kMaxExpansionRatio * size + kExpansionAllowance;
  const bool by_budget = budget.bytes < by_ratio;
  const std::uint64_t bound = by_budget ? budget.bytes : by_ratio;
  const std::string bound_text =
      by_budget ? "the " + std::to_string(budget.bytes) + " byte input limit set by " +
                      std::string(budget.set_by)
                : "the fixed " + std::to_string(kMaxExpansionRatio) +
                      ":1 expansion ratio over the file's " + std::to_string(size) + " bytes";
  std::uint64_t row_bytes = 0;
  for (const auto& c : out.columns) row_bytes += decoded_row_bytes(c.physical, c.optional);
  std::uint64_t need = 0;
  // The product is tested for overflow because a wrapped one could look small and pass the bound.
  if (__builtin_mul_overflow(row_bytes, static_cast<std::uint64_t>(info.num_rows), &need) ||
      need > bound) {
    error = "file declares " + std::to_string(info.num_rows) + " rows of " +
            std::to_string(out.columns.size()) + " columns, more decoded bytes than " + bound_text;
    return false;
  }
  // The fixed cost of all rows is taken off in advance, so decoding charges only what the row
  // count cannot tell: text characters and decompressed pages.
  allowance = Allowance{bound - need, "decoded values exceed " + bound_text};
  return true;
}

// The row groups in turn: one chunk per column, each inside the file
// before the footer, their rows adding up to the file's.
bool parquet_row_groups(const std::uint8_t* data, std::size_t size, std::uint32_t meta_len,
                        const FileInfo& info, const std::vector<Physical>& types,
                        Allowance& allowance, Table& out, std::string& error) {
  std::int64_t total = 0;
  for (const auto& g : info.groups) {
    if (g.chunks.size() != out.columns.size()) {
      error = "row group has " + std::to_string(g.chunks.size()) + " column chunks for " +
              std::to_string(out.columns.size()) + " columns";
      return false;
    }
    // Compared with what remains, not added up first, so the sum cannot overflow; `total` never
    // exceeds the file's row count.
    if (g.num_rows < 0 || g.num_rows > info.num_rows - total) {
      error = "row group row counts exceed the file's " + std::to_string(info.num_rows) + " rows";
      return false;
    }
    total += g.num_rows;
    if (g.num_rows == 0) continue;  // an empty row group holds nothing to decode
    for (std::size_t ci = 0; ci < g.chunks.size(); ++ci) {
      const auto& ch = g.chunks[ci];
      const auto& leaf = info.schema[ci + 1];
      auto& col = out.columns[ci];
      if (ch.external) {
        error = "column `" + col.name + "` lives in another file";
        return false;
      }
      if (!ch.has_meta) {
        error = "column `" + col.name + "` has no chunk metadata";
        return false;
      }
      // Reading starts at the dictionary page when one is stated and lies before the data pages.
      // An offset of 0 or the default -1 counts as none.
      std::int64_t start = ch.data_page_offset;
      if (ch.dictionary_page_offset > 0 && ch.dictionary_page_offset < start)
        start = ch.dictionary_page_offset;
      // A start below 4 would lie in the opening mark. The length is compared with the room
      // between the start and the footer, by subtraction, so that two large numbers from the file
      // cannot overflow in a sum.
      if (start < 4 || ch.total_compressed < 0 ||
          static_cast<std::uint64_t>(start) > size - 8 - meta_len ||
          static_cast<std::uint64_t>(ch.total_compressed) >
              size - 8 - meta_len - static_cast<std::uint64_t>(start)) {
        error = "column `" + col.name + "` chunk lies outside the file";
        return false;
      }
      // Made anew for each chunk. Its destructor returns the scratch charge to the Allowance
      // before the next chunk starts, while charges for texts stay spent.
      ChunkDecoder dec(leaf, types[ci], ch.codec, allowance);
      std::string why;
      if (!dec.run(data + start, static_cast<std::size_t>(ch.total_compressed),
                   static_cast<std::size_t>(g.num_rows), col, why)) {
        error = "column `" + col.name + "`: " + why;
        return false;
      }
    }
  }
  // The loop rules out too many rows, so this catches too few.
  if (total != info.num_rows) {
    error = "row groups hold " + std::to_string(total) + " rows, the file declares " +
            std::to_string(info.num_rows);
    return false;
  }
  return true;
}

}  // namespace

bool read_table(const std::uint8_t* data, std::size_t size, Table& out, std::string& error,
                const DecodeBudget& budget) {
  error.clear();
  // The result starts empty whatever the caller passed in. After a failure it may hold some
  // columns, perhaps partly filled, so only a true return makes it usable.
  out = Table{};
  std::uint32_t meta_len = 0;
  if (!parquet_frame(data, size, meta_len, error)) return false;
  FileInfo info;
  thrift::Reader r(data + size - 8 - meta_len, meta_len);
  parse_file_meta(r, info);
  if (!r.ok()) {
    error = "file metadata: " + r.error();
    return false;
  }
  std::vector<Physical> types;
  if (!parquet_flat_columns(info, out, types, error)) return false;
  Allowance allowance;
  if (!parquet_row_bound(info, size, out, budget, allowance, error)) return false;
  if (!parquet_row_groups(data, size, meta_len, info, types, allowance, out, error)) return false;
  // Set last, after the row groups were found to add up to this count.
  out.num_rows = info.num_rows;
  out.key_value = std::move(info.kv);
  return true;
}

}  // namespace kelvane::core::parquet
