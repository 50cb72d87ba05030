// The PowerModels JSON reader and writer, as the format's row registers them.
#include "tx/format/powermodels/reader.hpp"
#include "tx/format/powermodels/writer.hpp"
#include "tx/format/registry/format_entries.hpp"

namespace kelvane::tx::format::powermodels {
namespace {

WriterResult write_network(const network::BalancedNetwork& net, const WriterOptions&) {
  PowerModelsText out = write_json(net);
  return WriterOutput{std::move(out.text), std::move(out.findings),
                      core::output::Fidelity::Canonical};
}

}  // namespace

constinit const FormatEntries kEntries{
    .read_text = read_json, .write = write_network, .read_powermodels_first = read_json_keyed};

}  // namespace kelvane::tx::format::powermodels
