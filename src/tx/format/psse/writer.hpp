// Writing a balanced network as a PSS/E RAW case text of revision 33, 34 or
// 35. Never fails: what the format cannot carry is reported as notes.
#pragma once

#include <cstdint>
#include <string_view>

#include "tx/format/emit/writer_dispatch.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/format/psse/structure.hpp"  // raw_revision: the revision of a retained text
#include "tx/network/network.hpp"

namespace kelvane::tx::format::psse {

// `emission` is set when a RAW file is produced and clear when the text is
// an intermediate of another writer (then no switching device records and
// no substation block are written).
WriterOutput write_raw(const network::BalancedNetwork& net, std::uint32_t revision,
                       bool emission = true);
// The same with the losses counted per element kind and field in `losses`,
// after the notes.
WriterOutput write_raw(const network::BalancedNetwork& net, std::uint32_t revision, bool emission,
                       LossReport& losses);

}  // namespace kelvane::tx::format::psse
