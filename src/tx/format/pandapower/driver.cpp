// The pandapower JSON driver.
#include "tx/format/pandapower/reader.hpp"
#include "tx/format/pandapower/writer.hpp"
#include "tx/format/registry/format_driver.hpp"

namespace kelvane::tx::format::pandapower {
namespace {

// The document's stem goes in as the fallback name, used when the JSON states no name of its own.
NetworkResult read_pandapower_input(const ReadInput& in, collect::FindingCollector& findings) {
  return read_json(in.text, in.stem, findings);
}

WriterResult write_pandapower_network(const network::BalancedNetwork& net, const WriterOptions&,
                                      LossReport& losses) {
  // Fidelity losses are recorded in `losses` by this call, so the output's own findings list stays
  // empty.
  PandapowerText out = write_json_parts(net, losses);
  // The text stays empty because the content leaves through `parts`.
  WriterOutput written{std::string(), {}, core::output::Fidelity::Canonical};
  written.parts = std::move(out.parts);
  return written;
}

}  // namespace

constinit const FormatDriver kDriver{.read = read_pandapower_input,
                                     .write = write_pandapower_network};

}  // namespace kelvane::tx::format::pandapower
