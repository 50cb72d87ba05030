// The MATPOWER driver.
#include "tx/format/matpower/reader.hpp"
#include "tx/format/matpower/writer.hpp"
#include "tx/format/registry/format_driver.hpp"

namespace kelvane::tx::format::matpower {
namespace {

NetworkResult read_matpower_input(const ReadInput& in, collect::FindingCollector& findings) {
  return read_case_with_ids(in.text, in.stem, findings);
}

// The options are left unnamed because nothing here reads them: the text depends on the network
// alone.
WriterResult write_matpower_network(const network::BalancedNetwork& net, const WriterOptions&,
                                    LossReport& losses) {
  MatpowerText out = write_m(net, losses);
  // The braces leave the second member empty; `write_m` was handed `losses` directly.
  return WriterOutput{std::move(out.text), {}, core::output::Fidelity::Canonical};
}

}  // namespace

// Constant-initialized, so another file's static initializer can read it whatever the order.
constinit const FormatDriver kDriver{.read = read_matpower_input, .write = write_matpower_network};

}  // namespace kelvane::tx::format::matpower
