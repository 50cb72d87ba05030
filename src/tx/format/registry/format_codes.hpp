// The fixed numberings of the transmission formats, as the transmission
// layer names them; they are declared in core beside the format rows.
#pragma once

#include "core/ident/format_codes.hpp"

namespace kelvane::tx::format {

using core::ident::CaseFormatName;
using core::ident::EmitTargetKind;
using core::ident::kNoCaseFormat;

}  // namespace kelvane::tx::format
