/*
 * Turns a byte view into a list of entries, then streams one entry at a time. Archive::open must
 * succeed first: it fills the entry list from the central directory, and open_entry uses an index
 * into that list, asks data_start for the payload and wraps that slice in an EntryStream. The
 * input is viewed, not copied, so the bytes must outlive the streams as well as the archive.
 * Offsets and lengths taken from the input are compared with the available size before they are
 * used to read.
 */
#include "core/zip/zip.hpp"

#include <zlib.h>

#include <algorithm>
#include <new>
#include <unordered_set>

#include "core/table/text_hasher.hpp"
#include "core/text/utf8.hpp"

namespace kelvane::core::zip {

namespace {

// Indexed by the byte minus 0x80; bytes below 0x80 stand for themselves and have no slot here.
const char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Pure ASCII is the same in both encodings, so the flag matters only once a byte of 0x80 or more
// appears. Without the flag, byte 0x82 takes kCp437High[2], which is 0x00E9, and is appended as
// UTF-8.
std::string entry_name(std::string_view raw, bool utf8_flag) {
  bool ascii = std::all_of(raw.begin(), raw.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return std::string(raw);
  if (utf8_flag) return text::lossy_utf8(raw);
  std::string out;
  for (char c : raw) {
    auto b = static_cast<unsigned char>(c);
    text::append_utf8(out, b < 0x80 ? b : kCp437High[b - 0x80]);
  }
  return out;
}

// Subtracts instead of adding, because at + len could wrap for 64-bit values from the input. With
// size 100, at 90 accepts len 10 and refuses 11; at 100 accepts only len 0.
bool fits(std::size_t size, std::uint64_t at, std::uint64_t len) {
  return at <= size && len <= size - at;
}

}  // namespace

// Resets `out` first, so its earlier contents are gone even when this fails.
bool Archive::open(std::string_view b, Archive& out, std::string& error) {
  out = Archive{};
  out.bytes_ = b;
  auto invalid = [&](const char* what) {
    error = std::string("invalid Zip archive: ") + what;
    return false;
  };
  // Keeps the unsigned subtractions of kEndRecordBytes below from wrapping.
  if (b.size() < kEndRecordBytes) return invalid("Invalid zip header");
  // The last end record whose comment lies within the bytes.
  std::optional<std::size_t> end;
  // The record's comment length has 16 bits, so the record starts at most 22 + 65535 bytes before
  // the end. For 100000 bytes the search stops at 34443.
  const std::size_t lowest =
      b.size() > kEndRecordBytes + 65535 ? b.size() - kEndRecordBytes - 65535 : 0;
  // The test decrements p before the body runs, so the first position tried is size - 22 and the
  // last is `lowest` itself, even when that is 0.
  for (std::size_t p = b.size() - kEndRecordBytes + 1; p-- > lowest;) {
    // Bytes after the comment are tolerated, since the record need not end exactly at the end of
    // the input.
    if (le32(b, p) == kEndSignature && p + kEndRecordBytes + le16(b, p + 20) <= b.size()) {
      end = p;
      break;
    }
  }
  if (!end) return invalid("Could not find central directory end");
  const std::size_t p = *end;
  std::uint64_t count = le16(b, p + 10);
  std::uint64_t cd_size = le32(b, p + 12);
  std::uint64_t cd_offset = le32(b, p + 16);
  if (le16(b, p + 4) != 0 || le16(b, p + 6) != 0)
    return invalid("multi-disk archives are not supported");
  // One marker value is enough to look for the locator, which must sit in the 20 bytes just before
  // the end record. Without a locator the values are taken literally, so a count of 0xFFFF then
  // means 65535 entries.
  if ((count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) && p >= 20 &&
      le32(b, p - 20) == kZip64LocatorSignature) {
    const std::uint64_t z = le64(b, p - 20 + 8);
    // The fixed 56 bytes must end at or before the locator. fits comes first, so z + 56 cannot
    // wrap and the signature read stays inside the input.
    if (!fits(b.size(), z, 56) || z + 56 > p - 20 || le32(b, z) != kZip64EndSignature)
      return invalid("Invalid ZIP64 end of central directory record");
    count = le64(b, z + 32);
    cd_size = le64(b, z + 40);
    cd_offset = le64(b, z + 48);
  }
  if (!fits(b.size(), cd_offset, cd_size))
    return invalid("central directory lies outside the archive");
  // Each entry needs at least 46 bytes, so a directory of 460 bytes can hold at most 10. This also
  // bounds the reserve below, which would otherwise trust a 64-bit count from the input.
  if (count > cd_size / kCentralHeaderBytes)
    return invalid("central directory is too small for its entries");
  out.cd_offset_ = cd_offset;
  out.entries_.reserve(static_cast<std::size_t>(count));
  core::table::TextHashSet names;
  std::uint64_t at = cd_offset;
  const std::uint64_t cd_end = cd_offset + cd_size;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (at + kCentralHeaderBytes > cd_end || le32(b, at) != kCentralHeaderSignature)
      return invalid("Invalid Central Directory header");
    Entry e;
    e.flags = le16(b, at + 8);
    e.method = le16(b, at + 10);
    e.crc32 = le32(b, at + 16);
    e.compressed_size = le32(b, at + 20);
    e.uncompressed_size = le32(b, at + 24);
    const std::uint16_t name_len = le16(b, at + 28), extra_len = le16(b, at + 30),
                        comment_len = le16(b, at + 32);
    e.external_attributes = le32(b, at + 38);
    e.local_header_offset = le32(b, at + 42);
    // The next header follows the three variable-length parts; their lengths have 16 bits each, so
    // the sum cannot wrap.
    const std::uint64_t next = at + kCentralHeaderBytes + name_len + extra_len + comment_len;
    if (next > cd_end) return invalid("Invalid Central Directory header");
    e.name = entry_name(b.substr(at + kCentralHeaderBytes, name_len), e.flags & 0x800);
    // ZIP64 extended information replaces the fields that carry the marker.
    std::string_view extra = b.substr(at + kCentralHeaderBytes + name_len, extra_len);
    while (extra.size() >= 4) {
      const std::uint16_t id = le16(extra, 0), len = le16(extra, 2);
      if (len > extra.size() - 4) return invalid("Invalid extra field");
      if (id == 0x0001) {
        std::string_view f = extra.substr(4, len);
        std::size_t q = 0;
        // The extra field holds values only for the sizes and offset that carry the marker, in
        // this fixed order. If only compressed_size is marked, the first 8 bytes belong to it.
        for (std::uint64_t* field :
             {&e.uncompressed_size, &e.compressed_size, &e.local_header_offset}) {
          if (*field != 0xFFFFFFFF) continue;
          if (q + 8 > f.size()) return invalid("Invalid ZIP64 extra field");
          *field = le64(f, q);
          q += 8;
        }
      }
      extra.remove_prefix(4 + len);
    }
    // Advances before the duplicate test, whose `continue` would otherwise read the same header
    // again.
    at = next;
    if (!names.insert(e.name).second) continue;  // one entry per distinct name: the first
    // Counts kept entries, so the index is also the position in entries_: names a, b, a give
    // indexes 0 and 1.
    e.index = out.entries_.size();
    out.entries_.push_back(std::move(e));
  }
  return true;
}

// An index outside the list throws std::out_of_range from at() rather than returning false.
bool Archive::data_start(std::size_t index, std::uint64_t& out, std::string& error) const {
  const Entry& e = entries_.at(index);
  const std::uint64_t h = e.local_header_offset;
  if (!fits(bytes_.size(), h, kLocalHeaderBytes) || le32(bytes_, h) != kLocalHeaderSignature) {
    error = "invalid Zip archive: Invalid local file header";
    return false;
  }
  // Uses the local header's own name and extra lengths, which may differ from those in the central
  // directory. A header at 0 with a 5-byte name and no extra field gives 35.
  const std::uint64_t start = h + kLocalHeaderBytes + le16(bytes_, h + 26) + le16(bytes_, h + 28);
  if (start > bytes_.size()) {
    error = "invalid Zip archive: local file header lies outside the archive";
    return false;
  }
  out = start;
  return true;
}

std::optional<EntryStream> Archive::open_entry(std::size_t index, std::string& error) const {
  const Entry& e = entries_.at(index);
  if (e.encrypted()) {
    error = "unsupported Zip archive: Password required to decrypt file";
    return std::nullopt;
  }
  if (e.method != 0 && e.method != 8) {
    error = "compression method not supported: " + std::to_string(e.method);
    return std::nullopt;
  }
  std::uint64_t start = 0;
  if (!data_start(index, start, error)) return std::nullopt;
  if (!fits(bytes_.size(), start, e.compressed_size)) {
    error = "invalid Zip archive: entry data lies outside the archive";
    return std::nullopt;
  }
  return EntryStream(bytes_.substr(start, e.compressed_size), e.method, e.crc32);
}

// zlib's internal state points back to its z_stream, so the struct must keep its address. Holding
// it through a unique_ptr lets an EntryStream move without disturbing it.
struct EntryStream::Inflater {
  z_stream z{};
  bool ok = false;
  // A decoder the system has no memory for fails as an allocation, not as
  // a corrupt stream.
  Inflater() {
    // Negative window bits select raw DEFLATE, which is how ZIP stores it, without a zlib header
    // or trailer.
    const int rc = inflateInit2(&z, -MAX_WBITS);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    ok = rc == Z_OK;
  }
  ~Inflater() {
    if (ok) inflateEnd(&z);
  }
};

EntryStream::EntryStream(std::string_view data, std::uint16_t method, std::uint32_t crc)
    : data_(data), method_(method), expected_crc_(crc) {
  if (method_ == 8) inflater_ = std::make_unique<Inflater>();
}
// Defined here because the unique_ptr needs the complete Inflater type to destroy it.
EntryStream::EntryStream(EntryStream&&) noexcept = default;
EntryStream& EntryStream::operator=(EntryStream&&) noexcept = default;
EntryStream::~EntryStream() = default;

// The call that delivers the last bytes returns before the checksum test; only a later call with n
// above 0 that gets 0 bytes performs it. Callers must therefore read until `got` is 0 before
// relying on the data. After a failure, every later call fails with the same error.
bool EntryStream::read(char* out, std::size_t n, std::size_t& got) {
  got = 0;
  if (!error_.empty()) return false;
  if (n == 0) return true;
  if (!done_) {
    if (method_ == 0) {
      got = std::min(n, data_.size() - pos_);
      std::copy_n(data_.data() + pos_, got, out);
      pos_ += got;
      if (pos_ == data_.size()) done_ = true;
    } else {
      auto& z = inflater_->z;
      if (!inflater_->ok) {
        error_ = "corrupt deflate stream: cannot start the decoder";
        return false;
      }
      // inflate can consume input without producing output, and returning 0 bytes then would look
      // like the end of the data.
      while (got == 0) {
        // zlib counts in uInt, so input and output are each offered in pieces of at most 1 GiB.
        const std::size_t in_chunk = std::min<std::size_t>(data_.size() - pos_, 1u << 30);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data_.data() + pos_));
        z.avail_in = static_cast<uInt>(in_chunk);
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
        const uInt before_out = z.avail_out;
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_MEM_ERROR) throw std::bad_alloc();
        pos_ += in_chunk - z.avail_in;
        got = before_out - z.avail_out;
        if (rc == Z_STREAM_END) {
          done_ = true;
          break;
        }
        // With all input consumed and no progress possible, the stream ended before its final
        // block; without this test the loop would never finish.
        if (rc == Z_BUF_ERROR && got == 0 && pos_ == data_.size()) {
          error_ = "corrupt deflate stream: unexpected end of the compressed data";
          return false;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
          error_ = std::string("corrupt deflate stream: ") + (z.msg ? z.msg : "decoder error");
          return false;
        }
      }
    }
    crc_ = static_cast<std::uint32_t>(
        ::crc32(crc_, reinterpret_cast<const Bytef*>(out), static_cast<uInt>(got)));
    if (got > 0) return true;
  }
  // The end of the data: the CRC-32 of everything read must match.
  if (crc_ != expected_crc_) {
    error_ = "Invalid checksum";
    return false;
  }
  return true;
}

}  // namespace kelvane::core::zip
