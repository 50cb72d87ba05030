// Reads arbitrary bytes as a PowerWorld auxiliary file; a network the reader
// accepts is written, and the written text must read again with the same
// number of buses, loads, shunts, generators and branches.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tx/collect/findings.hpp"
#include "tx/format/powerworld/auxiliary.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace aux = kelvane::tx::format::powerworld::aux;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kelvane::tx::collect::FindingCollector ctx;
  auto r = aux::read_aux(text, std::nullopt, ctx);
  if (!r.ok()) return 0;
  auto out = aux::write_aux(r.value());
  kelvane::tx::collect::FindingCollector again;
  auto back = aux::read_aux(out.text, std::nullopt, again);
  if (!back.ok()) std::abort();
  const auto& a = r.value();
  const auto& b = back.value();
  if (a->buses->size() != b->buses->size() || a->loads->size() != b->loads->size() ||
      a->shunts->size() != b->shunts->size() || a->generators->size() != b->generators->size() ||
      a->branches->size() != b->branches->size())
    std::abort();
  return 0;
}
