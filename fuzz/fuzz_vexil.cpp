// Feeds arbitrary bytes to the Vexil JSON reader; a network it accepts is
// written, and the written text must read again with the same number of
// records in every table (shunts of buses come back as fixed shunts).
//
// A useful seed corpus is any document the writer produced, e.g. the
// MATPOWER cases written as Vexil JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tx/collect/findings.hpp"
#include "tx/format/vexil/reader.hpp"
#include "tx/format/vexil/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace vx = kelvane::tx::format::vexil;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kelvane::tx::collect::FindingCollector findings;
  auto r = vx::read_json(text, std::nullopt, findings);
  if (!r.ok()) return 0;
  auto out = vx::write_json(r.value());
  kelvane::tx::collect::FindingCollector again;
  auto back = vx::read_json(out.text, std::nullopt, again);
  if (!back.ok()) std::abort();
  const auto& a = r.value();
  const auto& b = back.value();
  if (a->buses->size() != b->buses->size() || a->branches->size() != b->branches->size() ||
      a->generators->size() != b->generators->size() || a->storage->size() != b->storage->size() ||
      a->loads->size() != b->loads->size() || a->shunts->size() != b->shunts->size() ||
      a->hvdc->size() != b->hvdc->size())
    std::abort();
  // Identities, kinds and names travel unchanged.
  for (std::size_t i = 0; i < a->buses->size(); ++i) {
    const auto& x = (*a->buses)[i];
    const auto& y = (*b->buses)[i];
    if (x.id != y.id || x.kind != y.kind || x.name != y.name || x.area != y.area ||
        x.zone != y.zone)
      std::abort();
  }
  for (std::size_t i = 0; i < a->branches->size(); ++i) {
    const auto& x = (*a->branches)[i];
    const auto& y = (*b->branches)[i];
    if (x.from != y.from || x.to != y.to || x.in_service != y.in_service) std::abort();
  }
  return 0;
}
