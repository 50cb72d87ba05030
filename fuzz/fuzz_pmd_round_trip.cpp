// Reads arbitrary bytes as a PMD ENGINEERING document, writes the network
// back through the write dispatch and reads the text it wrote: a written
// document must always read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text/utf8.hpp"
#include "dist/emit/lower.hpp"
#include "dist/format/pmd/read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace kd = kelvane::dist;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!kelvane::core::text::is_valid_utf8(text)) return 0;
  kd::collect::Findings findings;
  auto first = kd::format::pmd::read::read_document(text, findings);
  if (!first.ok()) return 0;
  auto out = kd::emit::lower_for_target(*first, kd::model::DistSourceFormat::PmdJson, {});
  if (!out.ok()) std::abort();
  kd::collect::Findings again;
  auto second = kd::format::pmd::read::read_document(out->payload, again);
  if (!second.ok()) std::abort();
  return 0;
}
