// Feeds arbitrary bytes to the BMOPF JSON reader. Only a syntax error, too
// deep nesting or a non-object top level may fail; a document that reads
// must come back with its source format set.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dist/format/bmopf/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kelvane::dist::collect::Findings findings;
  auto net = kelvane::dist::format::bmopf::read_document(text, findings);
  if (!net.ok()) {
    if (!findings.findings.empty()) __builtin_trap();
    return 0;
  }
  if (net->tables().source_format != kelvane::dist::model::DistSourceFormat::BmopfJson)
    __builtin_trap();
  return 0;
}
