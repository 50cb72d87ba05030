// The IEEE CDF driver: a reader and the content test of its extensions.
// The format is read only.
#include "tx/format/ieee_cdf/lines.hpp"
#include "tx/format/ieee_cdf/reader.hpp"
#include "tx/format/registry/format_driver.hpp"

namespace kelvane::tx::format::ieee_cdf {
namespace {

Identify identify_cdf(const SourceView& view) {
  return view.bytes && looks_like_ieee_cdf_text(*view.bytes) ? Identify::Yes : Identify::No;
}

NetworkResult read_cdf_input(const ReadInput& in, collect::FindingCollector& findings) {
  std::optional<std::string> source;
  std::uint64_t base = 0;
  if (findings.location) {
    source = std::string(findings.location->source);
    base = findings.location->base;
  }
  return read_cdf(in.text, in.stem, std::move(source), base, findings);
}

}  // namespace

constinit const FormatDriver kDriver{.identify = identify_cdf, .read = read_cdf_input};

}  // namespace kelvane::tx::format::ieee_cdf
