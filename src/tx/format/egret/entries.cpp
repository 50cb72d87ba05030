// The EGRET JSON reader and writer, as the format's row registers them.
#include "tx/format/egret/reader.hpp"
#include "tx/format/egret/rows.hpp"
#include "tx/format/egret/writer.hpp"
#include "tx/format/registry/format_entries.hpp"

namespace kelvane::tx::format::egret {
namespace {

// Fills the format's entry table with the reader functions themselves and wraps only the writer.
// The wrapper ignores its options and moves text and findings out of its local result.
WriterResult write_network(const network::BalancedNetwork& net, const WriterOptions&) {
  EgretText out = write_json(net);
  return WriterOutput{std::move(out.text), std::move(out.findings),
                      core::output::Fidelity::Canonical};
}

}  // namespace

// Both readers taking a key check may decline a text: read_case_keyed by returning a failure,
// read_json_keyed by an empty optional.
constinit const FormatEntries kEntries{.read_text = read_case,
                                       .write = write_network,
                                       .has_time_series = has_time_keys,
                                       .read_series = read_json,
                                       .read_egret_first = read_case_keyed,
                                       .read_egret_series_first = read_json_keyed};

}  // namespace kelvane::tx::format::egret
