// A tiny case format that only the tests know, added as the walk-through of
// adding a format says: its row (here, since the build's row list is closed)
// and its folder with its driver. A case is a header and one line per bus:
//
//     tiny <base MVA>
//     bus <number> <PQ|PV|REF|ISOLATED> <base kV>
#pragma once

#include <array>

#include "tx/format/registry/format_driver.hpp"

namespace kelvane::tx::format::tiny {

extern const FormatDriver kDriver;

// The row, as the row list would write it, with the next code and target
// after the build's. It records its networks as read in memory: the source
// formats are a closed numbering of the build.
inline constexpr FormatRow kRow{
    .code = static_cast<CaseFormatName>(kCaseFormatCount),
    .target = kEmitTargetCount,
    .source = static_cast<std::uint8_t>(network::SourceFormat::in_memory),
    .token = "tiny",
    .aliases = {{{"tiny"}, {"tny"}}},
    .label = "Tiny .tny",
    .output_extension = "tny",
    .replay_extension = "tny",
    .can_emit = true,
    .write = WriteShape::Network,
    .source_token = "in-memory",
    .read = ReadShape::Target,
    .extensions = {{{"tny", Sniffer::Bytes}}},
};

// The build's case rows and the tiny row after them.
inline const std::array<FormatRow, kCaseFormatCount + 1> kRows = [] {
  std::array<FormatRow, kCaseFormatCount + 1> rows{};
  for (std::size_t i = 0; i < kCaseFormatCount; ++i) rows[i] = kFormatRows[i];
  rows[kCaseFormatCount] = kRow;
  return rows;
}();

}  // namespace kelvane::tx::format::tiny
