// Feeds arbitrary bytes to the PMD ENGINEERING JSON reader: it either fails
// with its malformed-JSON error and no findings, or returns a network.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text/utf8.hpp"
#include "dist/format/pmd/read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The dispatch hands over valid UTF-8 only.
  if (!kelvane::core::text::is_valid_utf8(text)) return 0;
  kelvane::dist::collect::Findings findings;
  auto r = kelvane::dist::format::pmd::read::read_document(text, findings);
  if (!r.ok() && !findings.findings.empty()) std::abort();
  return 0;
}
