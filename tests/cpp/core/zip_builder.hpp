// Builds ZIP archives in memory for tests, with every field open to
// tampering.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::testing {

// One entry to write. An optional field left unset is worked out from the data; one that is set is
// written as given, even if it contradicts the bytes, which is how tests make faulty archives.
struct ZipEntrySpec {
  std::string name{};
  std::string data{};
  bool deflate = false;
  std::optional<std::uint32_t> crc{};                // default: CRC-32 of data
  std::optional<std::uint64_t> uncompressed_size{};  // default: data size
  std::optional<std::uint64_t> compressed_size{};    // default: stored size
  // When set, no local header or body is written for this entry, only a central directory record
  // that points at this offset.
  std::optional<std::uint64_t> local_offset{};       // default: where it is written
  // Replaces the body only: the method still follows deflate, and the checksum and uncompressed
  // size still come from data.
  std::optional<std::string> stored{};               // bytes written instead of the compressed data
  std::uint16_t flags = 0;
  // 0xFFFF means no override, so that one value cannot itself be written as a method.
  std::uint16_t method_override = 0xFFFF;
  std::uint32_t external_attributes = 0;
};

struct ZipBuilder {
  std::vector<ZipEntrySpec> entries;
  bool zip64 = false;
  std::optional<std::uint16_t> declared_count;
  std::string prefix;  // bytes before the first local header

  // Writes the low byte first and drops bits above the sixteenth: 0x1234 becomes 34 12, and 65536
  // becomes 0. The wider writers are built on this one.
  static void u16(std::string& o, std::uint64_t v) {
    o.push_back(static_cast<char>(v & 0xFF));
    o.push_back(static_cast<char>((v >> 8) & 0xFF));
  }
  static void u32(std::string& o, std::uint64_t v) {
    u16(o, v & 0xFFFF);
    u16(o, (v >> 16) & 0xFFFF);
  }
  static void u64(std::string& o, std::uint64_t v) {
    u32(o, v & 0xFFFFFFFF);
    u32(o, v >> 32);
  }
  static std::string raw_deflate(const std::string& data) {
    z_stream z{};
    // Negative window bits give a raw deflate stream without the zlib header and trailer, which is
    // the form ZIP entries hold.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound covers the worst case, so a single call with Z_FINISH can complete the stream;
    // the unused tail is cut off afterwards.
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  }

  std::string build() const {
    std::string o = prefix, cd;
    for (const auto& e : entries) {
      const std::string body = e.stored ? *e.stored : e.deflate ? raw_deflate(e.data) : e.data;
      const std::uint32_t crc =
          e.crc ? *e.crc
                : static_cast<std::uint32_t>(
                      ::crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size()));
      const std::uint16_t method = e.method_override != 0xFFFF ? e.method_override
                                   : e.deflate                 ? 8
                                                               : 0;
      const std::uint64_t csize = e.compressed_size.value_or(body.size());
      const std::uint64_t usize = e.uncompressed_size.value_or(e.data.size());
      // Taken before the local header is appended, so it is the header's own position, prefix
      // included.
      const std::uint64_t offset = e.local_offset.value_or(o.size());
      if (!e.local_offset) {
        u32(o, 0x04034B50);
        u16(o, 20), u16(o, e.flags), u16(o, method), u16(o, 0), u16(o, 0);
        u32(o, crc), u32(o, csize), u32(o, usize);
        u16(o, e.name.size()), u16(o, 0);
        o += e.name;
        o += body;
      }
      // Directory records gather in cd while local entries go to o, because the directory must
      // follow all the entries.
      u32(cd, 0x02014B50);
      u16(cd, 0x031E), u16(cd, 20), u16(cd, e.flags), u16(cd, method), u16(cd, 0), u16(cd, 0);
      u32(cd, crc), u32(cd, csize), u32(cd, usize);
      u16(cd, e.name.size()), u16(cd, 0), u16(cd, 0), u16(cd, 0), u16(cd, 0);
      u32(cd, e.external_attributes), u32(cd, offset);
      cd += e.name;
    }
    const std::uint64_t cd_offset = o.size();
    o += cd;
    const std::uint64_t n = declared_count.value_or(entries.size());
    if (zip64) {
      const std::uint64_t record = o.size();
      // 44 is the size of the record without its first 12 bytes, the signature and this size
      // field.
      u32(o, 0x06064B50), u64(o, 44), u16(o, 45), u16(o, 45), u32(o, 0), u32(o, 0);
      u64(o, n), u64(o, n), u64(o, cd.size()), u64(o, cd_offset);
      u32(o, 0x07064B50), u32(o, 0), u64(o, record), u32(o, 1);
    }
    u32(o, 0x06054B50), u16(o, 0), u16(o, 0);
    // With zip64 the short fields are filled with ones, which sends readers to the 64-bit record
    // for the real numbers; a declared_count then appears only there.
    u16(o, zip64 ? 0xFFFF : n), u16(o, zip64 ? 0xFFFF : n);
    u32(o, zip64 ? 0xFFFFFFFF : cd.size()), u32(o, zip64 ? 0xFFFFFFFF : cd_offset);
    // The comment length is zero, so the end record is exactly the last 22 bytes of the archive.
    u16(o, 0);
    return o;
  }
};

}  // namespace kelvane::testing
