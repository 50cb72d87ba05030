// Reads arbitrary bytes as a MATPOWER case or, behind a first byte of 'C', as
// one CGMES document, behind 'I' as an XIIDM document and behind 'R' as a
// RAWX document (the last two give node-breaker detail); a network the
// reader accepts is written as CGMES, and
// a successful write must read again (the writer checks that itself, so a
// failed read back is a failed write, never a crash or a success), and its
// self-check must pass the same read whole or in pieces on threads.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tx/collect/findings.hpp"
#include "tx/format/cgmes/reader.hpp"
#include "tx/format/cgmes/writer.hpp"
#include "tx/format/cgmes/writer_emission.hpp"
#include "tx/format/iidm/document.hpp"
#include "tx/format/matpower/reader.hpp"
#include "tx/format/psse_rawx/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace tx = kelvane::tx;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tx::collect::FindingCollector ctx;
  tx::TxResult<tx::network::BalancedNetwork> net = tx::TxError::emit("fuzz", "");
  if (!text.empty() && text[0] == 'C') {
    std::vector<tx::format::cgmes::CgmesDocument> docs;
    docs.push_back({"case_EQ.xml", std::string(text.substr(1))});
    net = tx::format::cgmes::cgmes_read(std::move(docs), std::nullopt, ctx);
  } else if (!text.empty() && text[0] == 'I') {
    net = tx::format::xiidm::xiidm_read_xml(text.substr(1), ctx);
  } else if (!text.empty() && text[0] == 'R') {
    net = tx::format::psse_rawx::read_document(text.substr(1), std::nullopt, ctx);
  } else {
    net = tx::format::matpower::read_case(text, std::nullopt, ctx);
  }
  if (!net.ok()) return 0;
  auto out = tx::format::cgmes::write::cgmes_write(net.value());
  if (!out.ok()) return 0;
  // The layout check read in pieces on threads agrees with the one read whole.
  namespace write = tx::format::cgmes::write;
  const auto& artifacts = out.value().artifacts;
  if (write::check_writer_layout_passes(artifacts) !=
      write::check_writer_layout_in_pieces(artifacts, 2, 256)) {
    std::fprintf(stderr, "the layout check in pieces disagrees with the whole one\n");
    std::abort();
  }
  std::vector<tx::format::cgmes::CgmesDocument> docs;
  for (const auto& a : out.value().artifacts) docs.push_back({a.name, a.content});
  tx::collect::FindingCollector again;
  auto back = tx::format::cgmes::cgmes_read(std::move(docs), std::nullopt, again);
  if (!back.ok()) {
    std::fprintf(stderr, "written CGMES does not read back: %s\n", back.error().display().c_str());
    std::abort();
  }
  return 0;
}
