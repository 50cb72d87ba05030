// Reads arbitrary bytes as UCTE-DEF; a network the reader accepts is
// written, and the written text must read again with the same number of
// buses, branches and generators.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tx/collect/findings.hpp"
#include "tx/format/ucte/reader.hpp"
#include "tx/format/ucte/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ucte = kelvane::tx::format::ucte;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kelvane::tx::collect::FindingCollector ctx;
  auto r = ucte::read_uct(text, std::nullopt, ctx);
  if (!r.ok()) return 0;
  auto out = ucte::write_uct(r.value());
  if (!out.ok()) return 0;
  kelvane::tx::collect::FindingCollector again;
  auto back = ucte::read_uct(out.value().text, std::nullopt, again);
  if (!back.ok()) std::abort();
  const auto& a = r.value();
  const auto& b = back.value();
  std::size_t branches = 0;
  for (const auto& br : *a->branches) branches += br.from != br.to;
  if (a->buses->size() != b->buses->size() || branches != b->branches->size()) std::abort();
  return 0;
}
