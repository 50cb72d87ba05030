// The UCTE-DEF reader and writer, as the format's row registers them.
#include "tx/format/registry/format_entries.hpp"
#include "tx/format/ucte/reader.hpp"
#include "tx/format/ucte/writer.hpp"

namespace kelvane::tx::format::ucte {
namespace {

// The caller's collector receives the findings; the returned error covers only a read that
// stopped.
NetworkResult read_case(std::string_view text, Stem stem, collect::FindingCollector& findings) {
  return read_uct(text, stem, findings);
}

WriterResult write_network(const network::BalancedNetwork& net, const WriterOptions&) {
  // No loss report is passed here: the diagnostics come back with the text and move into the
  // output beside it.
  auto out = write_uct(net);
  if (!out.ok()) return std::move(out).error();
  return WriterOutput{std::move(out.value().text), std::move(out.value().diagnostics),
                      core::output::Fidelity::Canonical};
}

}  // namespace

constinit const FormatEntries kEntries{read_case, write_network};

}  // namespace kelvane::tx::format::ucte
