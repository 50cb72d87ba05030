// The UCTE-DEF driver.
#include "tx/format/registry/format_driver.hpp"
#include "tx/format/ucte/reader.hpp"
#include "tx/format/ucte/writer.hpp"

namespace kelvane::tx::format::ucte {
namespace {

// The stem becomes the network's name, and one that starts like 20240131_0830 also gives the case
// date.
NetworkResult read_ucte_input(const ReadInput& in, collect::FindingCollector& findings) {
  return read_uct(in.text, in.stem, findings);
}

WriterResult write_ucte_network(const network::BalancedNetwork& net, const WriterOptions&,
                                LossReport& losses) {
  // Losses are added to the caller's report during the write, so the diagnostics of the output
  // stay empty.
  auto out = write_uct(net, losses);
  if (!out.ok()) return std::move(out).error();
  return WriterOutput{std::move(out.value().text), {}, core::output::Fidelity::Canonical};
}

}  // namespace

constinit const FormatDriver kDriver{.read = read_ucte_input, .write = write_ucte_network};

}  // namespace kelvane::tx::format::ucte
