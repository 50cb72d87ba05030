// The OPFData driver. The format is read only.
#include "tx/format/opfdata/reader.hpp"
#include "tx/format/registry/format_driver.hpp"

namespace kelvane::tx::format::opfdata {
namespace {

NetworkResult read_opfdata_input(const ReadInput& in, collect::FindingCollector& findings) {
  return read_case(in.text, in.stem, findings);
}

}  // namespace

constinit const FormatDriver kDriver{.read = read_opfdata_input};

}  // namespace kelvane::tx::format::opfdata
