// The IEEE CDF reader and the content test of its extensions, as the
// format's row registers them. The format is read only.
#include "tx/format/common/ieee_cdf.hpp"
#include "tx/format/ieee_cdf/reader.hpp"
#include "tx/format/registry/format_entries.hpp"

namespace kelvane::tx::format::ieee_cdf {
namespace {

NetworkResult read_case(std::string_view text, Stem stem, std::string_view,
                        collect::FindingCollector& findings) {
  std::optional<std::string> source;
  std::uint64_t base = 0;
  if (findings.location) {
    source = std::string(findings.location->source);
    base = findings.location->base;
  }
  return read_cdf(text, stem, std::move(source), base, findings);
}

}  // namespace

constinit const FormatEntries kEntries{.read_bytes_text = read_case,
                                       .sniff_bytes = looks_like_ieee_cdf_text};

}  // namespace kelvane::tx::format::ieee_cdf
