// The fixed numberings of the transmission formats: the case formats as
// they travel in one byte, and the emission targets in their fixed order.
// The counts are taken from the format rows (core/ident/format_rows.hpp).
#pragma once

#include <cstdint>

namespace kelvane::core::ident {

// The case formats, numbered as they travel in one byte. The numbering is
// shared with the JSON classification and the read dispatch.
enum class CaseFormatName : std::uint8_t {
  Matpower = 0,
  PowerModelsJson = 1,
  EgretJson = 2,
  Psse = 3,
  Psse34 = 4,
  Psse35 = 5,
  PsseRawx = 6,
  PowerWorld = 7,
  PandapowerJson = 8,
  PypsaCsv = 9,
  Pslf = 10,
  Pwb = 11,
  Gridfm = 12,
  Goc3Json = 13,
  VexilJson = 14,
  OpfdataJson = 15,
  Xiidm = 16,
  Jiidm = 17,
  Cgmes = 18,
  Ucte = 19,
  IeeeCdf = 20,
};

// The one-byte value that stands for "no case format matched".
inline constexpr std::uint8_t kNoCaseFormat = 255;

// The transmission emission targets, in their fixed order. The same values
// select the readers of the transmission read road.
enum class EmitTargetKind : std::uint8_t {
  PowerModelsJson = 0,
  EgretJson = 1,
  Psse = 2,
  PsseRawx = 3,
  PowerWorld = 4,
  PandapowerJson = 5,
  Matpower = 6,
  Pslf = 7,
  Goc3Json = 8,
  VexilJson = 9,
  OpfdataJson = 10,
  Xiidm = 11,
  Jiidm = 12,
  Cgmes = 13,
  Ucte = 14,
};

}  // namespace kelvane::core::ident
