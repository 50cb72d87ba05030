// The MATPOWER reader and writer, as the format's row registers them.
#include "tx/format/matpower/reader.hpp"
#include "tx/format/matpower/writer.hpp"
#include "tx/format/registry/format_entries.hpp"

namespace kelvane::tx::format::matpower {
namespace {

WriterResult write_network(const network::BalancedNetwork& net, const WriterOptions&) {
  MatpowerOutput out = write_m(net);
  return WriterOutput{std::move(out.text), std::move(out.diagnostics),
                      core::output::Fidelity::Canonical};
}

}  // namespace

constinit const FormatEntries kEntries{read_case_with_ids, write_network};

}  // namespace kelvane::tx::format::matpower
