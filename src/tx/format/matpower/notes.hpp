// The losses of the MATPOWER writer: shared writer notes under the MATPOWER
// family of EMIT codes, in the writer's fixed order.
#pragma once

#include "tx/format/notes/writer_notes.hpp"

namespace kelvane::tx::format::matpower {

using WriterNoteKind = core::diagnostic::WriterKind;
using WriterNote = format::WriterNote;

}  // namespace kelvane::tx::format::matpower
