// A ZIP archive reader over bytes in memory: its own search of the end
// record (ZIP64 included) and of the central directory, one entry per
// distinct name, the data offsets of the local headers, and streams of the
// stored and DEFLATE methods that check the CRC-32 at the end of the data.
// Failures are texts: "invalid Zip archive: <what>", "unsupported Zip
// archive: <what>", "compression method not supported: <method>" and, from a
// stream, "Invalid checksum" or "corrupt deflate stream: <what>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::core::zip {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
inline constexpr std::uint32_t kEndSignature = 0x06054B50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
inline constexpr std::size_t kEndRecordBytes = 22;
inline constexpr std::size_t kCentralHeaderBytes = 46;
inline constexpr std::size_t kLocalHeaderBytes = 30;

inline std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}
inline std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(le16(b, at)) | static_cast<std::uint32_t>(le16(b, at + 2))
                                                       << 16;
}
inline std::uint64_t le64(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(le32(b, at)) | static_cast<std::uint64_t>(le32(b, at + 4))
                                                       << 32;
}

struct Entry {
  std::size_t index = 0;  // in central-directory order, from 0
  std::string name;       // UTF-8 when flagged or ASCII, else decoded from CP437
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t external_attributes = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  bool encrypted() const { return flags & 1; }
};

// Inflated bytes of one entry.
class EntryStream {
 public:
  EntryStream(EntryStream&&) noexcept;
  EntryStream& operator=(EntryStream&&) noexcept;
  ~EntryStream();

  // Reads up to `n` bytes; 0 at the end of the data (after the CRC-32 check).
  // False on a failure, described by error().
  bool read(char* out, std::size_t n, std::size_t& got);
  const std::string& error() const { return error_; }

 private:
  friend class Archive;
  struct Inflater;
  EntryStream(std::string_view data, std::uint16_t method, std::uint32_t crc);
  std::string_view data_;
  std::size_t pos_ = 0;
  std::uint16_t method_ = 0;
  std::uint32_t expected_crc_ = 0;
  std::uint32_t crc_ = 0;
  bool done_ = false;
  std::string error_;
  std::unique_ptr<Inflater> inflater_;
};

class Archive {
 public:
  // Finds the end record and reads the central directory. The bytes must
  // outlive the archive.
  static bool open(std::string_view bytes, Archive& out, std::string& error);

  const std::vector<Entry>& entries() const { return entries_; }
  std::uint64_t central_directory_offset() const { return cd_offset_; }

  // The offset of the entry's data behind its local header.
  bool data_start(std::size_t index, std::uint64_t& out, std::string& error) const;
  // A stream of the entry's inflated bytes. Refuses encrypted entries and
  // methods other than stored (0) and DEFLATE (8).
  std::optional<EntryStream> open_entry(std::size_t index, std::string& error) const;

 private:
  std::string_view bytes_;
  std::vector<Entry> entries_;
  std::uint64_t cd_offset_ = 0;
};

}  // namespace kelvane::core::zip
