/*
 * Turns the raw bytes of a ZIP of CGMES profiles into admitted XML documents, or into one error
 * that names the archive or entry at fault. End records are counted and read by hand first, so
 * that the entry count is capped before the archive reader runs and can then be held against the
 * reader's result. The per-entry pass moves from header fields to the first four bytes and only
 * then to a full inflate. The CgmesAdmission passed in carries the byte limit and the running
 * total, and the first refusal ends the read.
 */
#include "tx/format/cgmes/archive.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <tuple>

#include "core/source/limits.hpp"
#include "tx/format/common/helpers.hpp"

namespace kelvane::tx::format::cgmes {

namespace zip = core::zip;
using core::zip::le16;
using core::zip::le32;
using core::zip::le64;

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::string arch(std::string_view archive) {
  return "archive " + std::string(archive);
}

std::string limit_tail(std::uint64_t limit) {
  return ", above the " + std::to_string(limit) + " byte input limit set by " +
         std::string(core::source::kReferencedBytesVar);
}

// Clamps to the largest 64-bit value instead of wrapping. The ZIP64 checks work on counts taken
// from the file, and a wrapped result could come out small and pass a position test that the
// clamped one fails.
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? kU64Max : r;
}
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? kU64Max : r;
}

bool is_zip_sig(std::string_view b, std::size_t at, std::uint32_t sig) {
  return at <= b.size() && b.size() - at >= 4 && le32(b, at) == sig;
}

// Refuses a backslash, null byte or colon anywhere, a leading slash, a ".." component and a "."
// that is the first non-empty component. So a/../b and ./a are refused, while a/./b and ..a/b
// pass.
bool unsafe_name(std::string_view name) {
  // The length is spelled out because the set holds a null character, at which a plain C string
  // would end.
  if (name.find_first_of(std::string_view("\\\0:", 3)) != std::string_view::npos) return true;
  if (name.starts_with('/')) return true;
  std::size_t start = 0;
  bool first = true;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view comp = name.substr(start, slash - start);
    // Empty components (a//b) are skipped as a path reader does.
    if (!comp.empty()) {
      if (comp == "..") return true;
      if (first && comp == ".") return true;
      first = false;
    }
    start = slash + 1;
  }
  return false;
}

// The upper 16 bits hold the Unix mode; 0xF000 masks its file type and 0xA000 is the symbolic link
// type. Attributes of 0xA1FF0000 match, while 0x81A40000, a regular file, does not.
bool is_symlink(std::uint32_t external_attributes) {
  const std::uint32_t mode = external_attributes >> 16;
  return mode != 0 && (mode & 0xF000) == 0xA000;
}

}  // namespace

TxError entry_read_error(std::size_t index, std::string_view archive, std::string_view reason) {
  return read_error("cannot read entry " + std::to_string(index) + " from " + std::string(archive) +
                    ": " + std::string(reason));
}

TxError decompress_error(std::string_view entry, std::string_view reason) {
  return read_error("cannot decompress " + std::string(entry) + ": " + std::string(reason));
}

TxError inflate_error(std::string_view archive, std::string_view entry, std::uint64_t declared,
                      InflateFailure kind, std::uint64_t inflated, std::string_view reason) {
  switch (kind) {
    case InflateFailure::Stream:
      return decompress_error(entry, reason);
    case InflateFailure::Reservation:
      return out_of_memory("cannot allocate " + std::to_string(declared) + " bytes for " +
                           std::string(entry));
    case InflateFailure::Short:
      return read_error(arch(archive) + " is refused as malformed: entry " + std::string(entry) +
                        " inflates to " + std::to_string(inflated) + " bytes, fewer than the " +
                        std::to_string(declared) + " its header declares");
    case InflateFailure::Long:
      break;
  }
  return read_error(arch(archive) + " is refused as malformed: entry " + std::string(entry) +
                    " inflates past the " + std::to_string(declared) +
                    " bytes its header declares");
}

// Neighbours are enough because the ranges are sorted by start: if a later range starts before
// range i ends, so does range i + 1. Ranges 0-100, 90-150 and 150-200 give index 0 on the first
// call and nothing on the next, since touching ends do not overlap.
std::optional<std::size_t> next_overlapping_entry(const std::vector<EntryRange>& sorted,
                                                  std::size_t& cursor) {
  while (cursor + 1 < sorted.size()) {
    const std::size_t i = cursor++;
    if (sorted[i + 1].start < sorted[i].end) return i;
  }
  return std::nullopt;
}

TxResult<zip::Archive> cgmes_open_archive(std::string_view name, std::string_view b) {
  const auto too_many_ends = [&] {
    return read_error(arch(name) + " is refused as malformed: it holds more than " +
                      std::to_string(kMaxEndRecords) + " end of central directory records");
  };
  // 1. Census of end record signatures.
  std::vector<std::size_t> ends;
  for (std::size_t at = 0; (at = b.find("PK\x05\x06", at)) != std::string_view::npos; at += 4) {
    ends.push_back(at);
    if (ends.size() > kMaxEndRecords) return too_many_ends();
  }
  std::size_t end_records = ends.size();
  // 2. Candidates from the last to the first.
  std::optional<std::uint64_t> end_entries;
  std::uint64_t largest_zip64 = 0;
  // The usable record nearest the end of the file decides end_entries, and later hits do not
  // replace it. The scan still goes on to the front so that largest_zip64 takes in the other ZIP64
  // candidates.
  for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
    const std::size_t p = *it;
    if (b.size() - p < zip::kEndRecordBytes ||
        b.size() - p - zip::kEndRecordBytes < le16(b, p + 20))
      continue;
    const std::uint64_t on_disk = le16(b, p + 8), total = le16(b, p + 10);
    const std::uint64_t cd_size = le32(b, p + 12), cd_offset = le32(b, p + 16);
    // An all-ones field means the real value is in the ZIP64 record, whose locator takes the 20
    // bytes just before this record. Without a locator there, the plain fields are used as they
    // stand.
    const bool marked = total == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF;
    if (marked && p >= 20 && is_zip_sig(b, p - 20, zip::kZip64LocatorSignature)) {
      const std::size_t loc = p - 20;
      const std::uint32_t record_disk = le32(b, loc + 4);
      const std::uint64_t record_offset = le64(b, loc + 8);
      const std::uint32_t disks = le32(b, loc + 16);
      if (record_offset >= loc || disks > 1) continue;
      std::optional<std::uint64_t> count;
      std::string_view window = b.substr(0, loc);
      // The locator's offset is only where the search starts. A record counts when it ends exactly
      // at the locator: its size field leaves out the first 12 bytes, so a size of 44 fits at q =
      // loc - 56.
      for (std::size_t q = static_cast<std::size_t>(record_offset);
           (q = window.find("PK\x06\x06", q)) != std::string_view::npos; ++q) {
        if (b.size() - q < 56) continue;
        const std::uint64_t size = le64(b, q + 4);
        if (size < 40 || sat_add(size, 12) > loc - q) continue;
        if (++end_records > kMaxEndRecords) return too_many_ends();
        const std::uint32_t cd_disk = le32(b, q + 20);
        const std::uint64_t z_on_disk = le64(b, q + 24), z_total = le64(b, q + 32),
                            z_offset = le64(b, q + 48);
        // size + 12 cannot wrap here, since the saturating test above already kept it within loc -
        // q. The middle test asks that z_total headers of minimum size, starting at z_offset, end
        // at or before this record.
        const bool valid = size + 12 == loc - q && cd_disk == record_disk &&
                           sat_add(sat_mul(z_total, zip::kCentralHeaderBytes), z_offset) <= q &&
                           z_on_disk <= z_total;
        if (valid) count = std::max(count.value_or(0), z_total);
      }
      if (!count) continue;
      largest_zip64 = std::max(largest_zip64, *count);
      if (!end_entries) end_entries = *count;
      continue;
    }
    const bool valid = p > cd_offset || total == 0;
    if (valid && !end_entries) end_entries = on_disk;
  }
  // 3.
  if (!end_entries)
    return read_error("cannot read archive " + std::string(name) +
                      ": no end of central directory record");
  // 4.
  const std::uint64_t declared = std::max(*end_entries, largest_zip64);
  // The larger figure is tested, so a big ZIP64 count in a record that was not chosen also trips
  // the cap. 4096 entries pass and 4097 are refused.
  if (declared > kMaxArchiveEntries)
    return read_error(arch(name) + " declares " + std::to_string(declared) +
                      " entries, more than the " + std::to_string(kMaxArchiveEntries) +
                      " an archive may hold");
  // 5.
  zip::Archive archive;
  std::string reason;
  if (!zip::Archive::open(b, archive, reason))
    return read_error("cannot read archive " + std::string(name) + ": " + reason);
  // 6.
  if (archive.entries().size() != *end_entries)
    return read_error(arch(name) + " is refused as malformed: its end record declares " +
                      std::to_string(*end_entries) + " entries but its central directory holds " +
                      std::to_string(archive.entries().size()) + " distinct names");
  // 7.
  std::vector<EntryRange> ranges;
  ranges.reserve(archive.entries().size());
  for (const auto& e : archive.entries()) {
    std::uint64_t start = 0;
    if (!archive.data_start(e.index, start, reason)) return entry_read_error(e.index, name, reason);
    std::uint64_t data_end;
    if (__builtin_add_overflow(start, e.compressed_size, &data_end) ||
        data_end > archive.central_directory_offset())
      return read_error(arch(name) + " is refused as malformed: entry " + e.name +
                        " lies outside the archive's entry data");
    // The range starts at the local header and not at the data, so entries whose headers share
    // bytes count as overlapping too.
    ranges.push_back(EntryRange{e.local_header_offset, data_end, e.index});
  }
  // 8.
  std::sort(ranges.begin(), ranges.end(), [](const EntryRange& x, const EntryRange& y) {
    return std::tie(x.start, x.end, x.index) < std::tie(y.start, y.end, y.index);
  });
  std::size_t cursor = 0;
  if (auto i = next_overlapping_entry(ranges, cursor))
    return read_error(arch(name) + " is refused as unsafe: entries " +
                      archive.entries()[ranges[*i].index].name + " and " +
                      archive.entries()[ranges[*i + 1].index].name + " overlap");
  return archive;
}

std::optional<TxError> read_profile_archive(std::string_view name, std::string_view bytes,
                                            CgmesAdmission& admission) {
  const std::uint64_t limit = admission.byte_limit;
  if (bytes.size() > limit)
    return read_error(arch(name) + " is " + std::to_string(bytes.size()) + " bytes" +
                      limit_tail(limit));
  auto opened = cgmes_open_archive(name, bytes);
  if (!opened) return std::move(opened).error();
  const zip::Archive& archive = opened.value();
  for (const auto& e : archive.entries()) {
    const std::string& entry = e.name;
    // 1-2.
    if (e.encrypted())
      return entry_read_error(e.index, name,
                              "unsupported Zip archive: Password required to decrypt file");
    std::string reason;
    // Opened even for directory entries, which are skipped only below, so an entry the reader
    // cannot open fails the archive whatever its name.
    auto stream = archive.open_entry(e.index, reason);
    if (!stream) return entry_read_error(e.index, name, reason);
    // 3-6.
    if (entry.ends_with('/') || entry.ends_with('\\')) continue;
    if (unsafe_name(entry)) return read_error("unsafe archive entry name " + entry);
    if (auto valid = artifact_path_from_str(entry); !valid) return error_from_core(valid.error());
    if (is_symlink(e.external_attributes))
      return read_error(arch(name) + " contains symbolic link " + entry);
    // 7-8.
    const std::uint64_t n = e.uncompressed_size, c = e.compressed_size;
    if (n > limit)
      return read_error("archive entry " + std::string(name) + "/" + entry + " declares " +
                        std::to_string(n) + " bytes" + limit_tail(limit));
    std::uint64_t c200 = 0;
    const bool ratio_overflows = __builtin_mul_overflow(c, kMaxExpansionRatio, &c200);
    // Tested without dividing: 10 compressed bytes allow 2000 declared bytes and refuse 2001. When
    // c * 200 overflows it is above any 64-bit n, so the entry passes. Zero compressed bytes are
    // accepted only for an empty entry.
    if (n != 0 && (c == 0 || (!ratio_overflows && n > c200)))
      return read_error(arch(name) + " is refused as unsafe: entry " + entry + " declares " +
                        std::to_string(n) + " bytes from " + std::to_string(c) +
                        " compressed bytes, above the fixed " + std::to_string(kMaxExpansionRatio) +
                        ":1 expansion ratio");
    // 9-10. The first bytes, for the nested archive probe.
    char probe[4];
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, 4));
    std::size_t have = 0;
    while (have < want) {
      std::size_t got = 0;
      if (!stream->read(probe + have, want - have, got))
        return decompress_error(entry, stream->error());
      if (got == 0) return decompress_error(entry, "failed to fill whole buffer");
      have += got;
    }
    // Runs before the extension filter, so an archive inside the archive is refused under any
    // name.
    if (n >= 4 && probe[0] == 'P' && probe[1] == 'K' &&
        ((probe[2] == 3 && probe[3] == 4) || (probe[2] == 5 && probe[3] == 6) ||
         (probe[2] == 7 && probe[3] == 8)))
      return read_error(arch(name) + " is refused as unsafe: it contains nested archive " + entry);
    // 11.
    const auto ext = profile_extension(entry);
    if (!ext || *ext != "xml") continue;
    // 12.
    const std::string document_name = std::string(name) + "/" + entry;
    std::uint64_t total;
    // With a limit of 1000 and 700 bytes already counted, an entry of 300 passes and one of 301 is
    // refused. This happens before any room is taken for the entry.
    const bool over = __builtin_add_overflow(admission.total_bytes, n, &total);
    if (over || total > limit)
      return read_error("CGMES profile data would reach " + std::to_string(over ? kU64Max : total) +
                        " bytes with " + document_name + limit_tail(limit));
    // 13. The room is not filled before the entry inflates into it.
    std::shared_ptr<char[]> room;
    // Keeps n + 1, which includes the byte for the terminator, within size_t.
    if (n > std::numeric_limits<std::size_t>::max() - 1)
      return inflate_error(name, entry, n, InflateFailure::Reservation, 0, {});
    try {
      room.reset(new char[static_cast<std::size_t>(n) + 1]);
    } catch (const std::bad_alloc&) {
      return inflate_error(name, entry, n, InflateFailure::Reservation, 0, {});
    }
    char* const text = room.get();
    // 14.
    std::copy_n(probe, have, text);
    while (have < n) {
      std::size_t got = 0;
      const std::size_t chunk =
          static_cast<std::size_t>(std::min<std::uint64_t>(n - have, 1u << 24));
      if (!stream->read(text + have, chunk, got))
        return inflate_error(name, entry, n, InflateFailure::Stream, have, stream->error());
      if (got == 0) return inflate_error(name, entry, n, InflateFailure::Short, have, {});
      have += got;
    }
    // One more byte is asked for to learn whether the stream ends where the header says. It goes
    // to its own variable because text has room for n bytes and the terminator only.
    char extra;
    std::size_t got = 0;
    if (!stream->read(&extra, 1, got))
      return inflate_error(name, entry, n, InflateFailure::Stream, have, stream->error());
    if (got != 0) return inflate_error(name, entry, n, InflateFailure::Long, have, {});
    // 15.
    text[n] = '\0';
    // The view is taken before room is moved into the call. Moving the shared_ptr does not move
    // the characters, so the view stays valid while an owner remains.
    const std::string_view view(text, static_cast<std::size_t>(n));
    if (auto refused =
            admit_profile_document(document_name, entry, view, std::move(room), admission))
      return refused;
  }
  return std::nullopt;
}

}  // namespace kelvane::tx::format::cgmes
