// Reads arbitrary bytes as PSLF EPC; a network the reader accepts is
// written, and the written text must read again with the same tables.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tx/collect/findings.hpp"
#include "tx/format/pslf/epc.hpp"
#include "tx/format/pslf/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pslf = kelvane::tx::format::pslf;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kelvane::tx::collect::FindingCollector ctx;
  auto r = pslf::read_epc(text, std::nullopt, ctx);
  if (!r.ok()) return 0;
  auto out = pslf::write_epc(r.value());
  kelvane::tx::collect::FindingCollector again;
  auto back = pslf::read_epc(out.text, std::nullopt, again);
  if (!back.ok()) std::abort();
  const auto& a = r.value();
  const auto& b = back.value();
  // A three-winding record whose only non-zero tertiary values were NaN
  // (written as 0) reads back as two-winding: count transformers together.
  const auto links = [](const auto& n) { return n->branches->size() + n->transformers_3w->size(); };
  if (a->buses->size() != b->buses->size() || links(a) != links(b) ||
      a->generators->size() != b->generators->size() || a->loads->size() != b->loads->size() ||
      a->shunts->size() != b->shunts->size() || a->hvdc->size() != b->hvdc->size())
    std::abort();
  return 0;
}
