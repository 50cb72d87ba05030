// The PSS/E RAW driver: one driver for every revision row.
#include "tx/format/psse/reader.hpp"
#include "tx/format/psse/structure.hpp"
#include "tx/format/psse/writer.hpp"
#include "tx/format/registry/format_driver.hpp"

namespace kelvane::tx::format::psse {
namespace {

// Of the input, only the text and the stem reach `read_raw`; findings go into the caller's
// collector.
NetworkResult read_psse_input(const ReadInput& in, collect::FindingCollector& findings) {
  return read_raw(in.text, in.stem, findings);
}

WriterResult write_psse_network(const network::BalancedNetwork& net, const WriterOptions& options,
                                LossReport& losses) {
  // The options are reduced to one revision number before the write, and losses are added to the
  // caller's report.
  return write_raw(net, writer_revision(options), true, losses);
}

TxResult<std::uint16_t> psse_stated_revision(std::string_view text) {
  auto r = raw_revision(text);
  // A failed revision lookup hands its error on; no default revision stands in.
  if (!r) return std::move(r).error();
  return static_cast<std::uint16_t>(r.value());
}

}  // namespace

// Constant-initialized, so the table is filled before any dynamic initializer can use it.
constinit const FormatDriver kDriver{.read = read_psse_input,
                                     .write = write_psse_network,
                                     .stated_revision = psse_stated_revision};

}  // namespace kelvane::tx::format::psse
