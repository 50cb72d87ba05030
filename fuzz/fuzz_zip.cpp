// The ZIP reader over arbitrary bytes: open, locate every entry's data and
// read every entry to its end (the CRC-32 check included).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/zip/zip.hpp"

using namespace kelvane::core::zip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Archive archive;
  std::string error;
  if (!Archive::open(bytes, archive, error)) return 0;
  for (const auto& e : archive.entries()) {
    std::uint64_t start = 0;
    if (archive.data_start(e.index, start, error) && start > size) __builtin_trap();
    auto stream = archive.open_entry(e.index, error);
    if (!stream) continue;
    char buf[4096];
    std::size_t got = 0, total = 0;
    // Bounded: stop after 16 MB of output from one entry.
    while (stream->read(buf, sizeof buf, got) && got > 0 && total < (16u << 20)) total += got;
  }
  return 0;
}
