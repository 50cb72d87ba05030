// The PSS/E RAW reader and writer, as the format's rows register them.
#include "tx/format/psse/reader.hpp"
#include "tx/format/psse/structure.hpp"
#include "tx/format/psse/writer.hpp"
#include "tx/format/registry/format_entries.hpp"

namespace kelvane::tx::format::psse {
namespace {

NetworkResult read_case(std::string_view text, Stem stem, collect::FindingCollector& findings) {
  return read_raw(text, stem, findings);
}

// The caller gives the revision as a number, and with no loss report to fill, gets back the result
// alone.
WriterResult write_network(const network::BalancedNetwork& net, std::uint16_t revision) {
  return write_raw(net, revision, true);
}

TxResult<std::uint16_t> stated_revision(std::string_view text) {
  auto r = raw_revision(text);
  // Leaves before `r.value()` is read, as a failed lookup has no revision to convert.
  if (!r) return std::move(r).error();
  return static_cast<std::uint16_t>(r.value());
}

}  // namespace

// Filled by position, so the order of read, write and stated revision must follow the members of
// `FormatEntries`.
constinit const FormatEntries kEntries{read_case, write_network, stated_revision};

}  // namespace kelvane::tx::format::psse
