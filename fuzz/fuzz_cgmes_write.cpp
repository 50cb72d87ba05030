// Reads arbitrary bytes as a MATPOWER case or, behind a first byte of 'C', as
// one CGMES document, behind 'I' as an XIIDM document and behind 'R' as a
// RAWX document (the last two give node-breaker detail); a network the
// reader accepts is written as CGMES, and
// a successful write must read again (the writer checks that itself, so a
// failed read back is a failed write, never a crash or a success), and its
// self-check must pass the same read whole or in pieces on threads. Written
// on threads in tasks of a few rows, the documents, notes and failure must
// be those of one thread.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tx/collect/findings.hpp"
#include "tx/format/cgmes/reader.hpp"
#include "tx/format/cgmes/writer.hpp"
#include "tx/format/cgmes/writer_emission.hpp"
#include "tx/format/iidm/document/document.hpp"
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
    net = tx::format::iidm::xiidm_read_xml(text.substr(1), ctx);
  } else if (!text.empty() && text[0] == 'R') {
    net = tx::format::psse_rawx::read_document(text.substr(1), std::nullopt, ctx);
  } else {
    net = tx::format::matpower::read_case(text, std::nullopt, ctx);
  }
  if (!net.ok()) return 0;
  namespace write = tx::format::cgmes::write;
  tx::format::LossReport out_losses, task_losses;
  auto out = write::cgmes_write_on_threads(net.value(), 1, 0, out_losses);
  const auto tasks = write::cgmes_write_on_threads(net.value(), 3, 2, task_losses);
  bool same = out.ok() == tasks.ok();
  if (same && !out.ok()) same = out.error().display() == tasks.error().display();
  if (same && out.ok()) {
    const auto& a = out.value();
    const auto& b = tasks.value();
    same = a.artifacts.size() == b.artifacts.size() && out_losses.entries() == task_losses.entries();
    for (std::size_t k = 0; same && k < a.artifacts.size(); ++k)
      same = a.artifacts[k].content == b.artifacts[k].content;
  }
  if (!same) {
    std::fprintf(stderr, "written on threads, the output differs from one thread's\n");
    std::abort();
  }
  if (!out.ok()) return 0;
  // The layout check read in pieces on threads agrees with the one read whole.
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
