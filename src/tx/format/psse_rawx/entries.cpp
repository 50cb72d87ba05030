// The PSS/E RAWX reader and writer, as the format's row registers them.
#include "tx/format/psse_rawx/reader.hpp"
#include "tx/format/psse_rawx/writer.hpp"
#include "tx/format/registry/format_entries.hpp"

namespace kelvane::tx::format::psse_rawx {
namespace {

NetworkResult read_case(std::string_view text, Stem stem, collect::FindingCollector& findings) {
  return read_document(text, stem, findings);
}

WriterResult write_network(const network::BalancedNetwork& net, std::uint16_t) {
  return write_json(net);
}

}  // namespace

constinit const FormatEntries kEntries{read_case, write_network};

}  // namespace kelvane::tx::format::psse_rawx
