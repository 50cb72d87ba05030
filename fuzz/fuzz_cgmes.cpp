// The CGMES reader over fuzzed input: the first byte chooses between one
// RDF/XML document and a small ZIP archive read as a profile set.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tx/format/cgmes/archive.hpp"
#include "tx/format/cgmes/reader.hpp"

using namespace kelvane::tx::format::cgmes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  kelvane::tx::collect::FindingCollector collector;
  if (data[0] & 1) {
    CgmesAdmission admission;
    admission.byte_limit = 1 << 22;
    if (read_profile_archive("set.zip", bytes, admission)) return 0;
    (void)cgmes_read(std::move(admission.documents), std::string("set"), collector);
  } else {
    if (find_dtd_declaration(bytes)) return 0;
    (void)cgmes_read({CgmesDocument{"EQ.xml", std::string(bytes)}}, std::nullopt, collector);
  }
  return 0;
}
