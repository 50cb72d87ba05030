// The PSS/E RAWX driver.
#include "tx/format/psse_rawx/reader.hpp"
#include "tx/format/psse_rawx/writer.hpp"
#include "tx/format/registry/format_driver.hpp"

namespace kelvane::tx::format::psse_rawx {
namespace {

NetworkResult read_rawx_input(const ReadInput& in, collect::FindingCollector& findings) {
  return read_document(in.text, in.stem, findings);
}

// The writer options are left unnamed because nothing here reads them: the output depends on the
// network alone.
WriterResult write_rawx_network(const network::BalancedNetwork& net, const WriterOptions&,
                                LossReport& losses) {
  return write_json(net, losses);
}

}  // namespace

// Constant initialization lets static initializers elsewhere use this table in any order; the
// designators must keep FormatDriver's member order.
constinit const FormatDriver kDriver{.read = read_rawx_input, .write = write_rawx_network};

}  // namespace kelvane::tx::format::psse_rawx
