// The OPFData reader, as the format's row registers it. The format is read
// only.
#include "tx/format/opfdata/reader.hpp"
#include "tx/format/registry/format_entries.hpp"

namespace kelvane::tx::format::opfdata {

constinit const FormatEntries kEntries{.read_text = read_case};

}  // namespace kelvane::tx::format::opfdata
