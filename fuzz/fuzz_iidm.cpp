// Feeds arbitrary bytes to the IIDM readers: the first byte chooses the XML
// form or the JSON form; the rest is the document. Seeds from the public
// IIDM documents reach deep into the element handler and the builder. Each
// document is read twice, its terminal attributes found in one pass and
// name by name, and the two reads must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tx/format/iidm/document.hpp"
#include "tx/format/iidm/topology.hpp"

namespace {

namespace xiidm = kelvane::tx::format::xiidm;

struct Read {
  kelvane::tx::TxResult<kelvane::tx::network::BalancedNetwork> result;
  std::vector<std::string> messages;
};

Read read(std::string_view text, bool json) {
  kelvane::tx::collect::FindingCollector findings;
  auto r = json ? xiidm::read_jiidm_text(text, findings) : xiidm::xiidm_read_xml(text, findings);
  Read out{std::move(r), {}};
  for (const auto& d : findings.findings) out.messages.emplace_back(d.message());
  return out;
}

bool same(const Read& a, const Read& b) {
  if (a.messages != b.messages || a.result.ok() != b.result.ok()) return false;
  if (!a.result.ok()) return a.result.error().display() == b.result.error().display();
  const auto& x = a.result.value();
  const auto& y = b.result.value();
  return x->buses == y->buses && x->loads == y->loads && x->shunts == y->shunts &&
         x->static_var_compensators == y->static_var_compensators &&
         x->branches == y->branches && x->transformers_3w == y->transformers_3w &&
         x->switches == y->switches && x->generators == y->generators &&
         x->storage == y->storage && x->hvdc == y->hvdc && x->areas == y->areas &&
         x->detailed_connectivity->get() == y->detailed_connectivity->get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool json = data[0] & 1;
  Read scanned = read(text, json);
  xiidm::ReferenceTerminalLookup by_name;
  Read named = read(text, json);
  if (!same(scanned, named)) std::abort();
  return 0;
}
