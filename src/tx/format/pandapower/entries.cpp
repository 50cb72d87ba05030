// The pandapower JSON reader and writer, as the format's row registers them.
#include "tx/format/pandapower/reader.hpp"
#include "tx/format/pandapower/writer.hpp"
#include "tx/format/registry/format_entries.hpp"

namespace kelvane::tx::format::pandapower {
namespace {

WriterResult write_network(const network::BalancedNetwork& net, const WriterOptions&) {
  PandapowerText out = write_json(net);
  return WriterOutput{std::move(out.text), std::move(out.findings),
                      core::output::Fidelity::Canonical};
}

}  // namespace

constinit const FormatEntries kEntries{.read_text = read_json, .write = write_network};

}  // namespace kelvane::tx::format::pandapower
