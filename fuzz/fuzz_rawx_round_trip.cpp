// Reads arbitrary bytes as a RAWX document; a document that reads is
// written, the written document must read again, and once read back it must
// write to a fixed point.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tx/collect/findings.hpp"
#include "tx/format/psse_rawx/reader.hpp"
#include "tx/format/psse_rawx/writer.hpp"

namespace rx = kelvane::tx::format::psse_rawx;

namespace {

kelvane::tx::TxResult<kelvane::tx::network::BalancedNetwork> read(std::string_view text) {
  kelvane::tx::collect::FindingCollector findings;
  return rx::read_document(text, std::nullopt, findings);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = read(text);
  if (!first.ok()) return 0;
  auto w1 = rx::write_json(first.value());
  // A network that the RAW pass cannot carry (a non-positive base) may fail
  // to write; a document that was written must read back.
  if (!w1.ok()) return 0;
  auto second = read(w1.value().bytes);
  if (!second.ok()) std::abort();
  auto w2 = rx::write_json(second.value());
  if (!w2.ok()) std::abort();
  // Altered texts (apostrophes, line ends) reach their fixed point one
  // round later.
  auto third = read(w2.value().bytes);
  if (!third.ok()) std::abort();
  auto w3 = rx::write_json(third.value());
  if (!w3.ok() || w3.value().bytes != w2.value().bytes) std::abort();
  return 0;
}
