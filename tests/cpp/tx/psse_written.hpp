// The PSS/E RAW and RAWX writers' text with the notes of the report they
// filled, rendered as the emit road renders them (their own notes, then
// their losses).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/diagnostic/diagnostic.hpp"
#include "written_notes.hpp"
#include "tx/format/psse/writer.hpp"
#include "tx/format/psse_rawx/writer.hpp"

namespace kelvane::testing {

struct PsseWritten {
  std::string bytes;
  std::vector<core::diagnostic::Diagnostic> notes;
};

inline PsseWritten raw_written(const tx::network::BalancedNetwork& n, std::uint32_t revision,
                               bool emission = true) {
  auto w = noted(core::diagnostic::codes::EMIT_PSSE_FAMILY, [&](tx::format::LossReport& r) {
    return tx::format::psse::write_raw(n, revision, emission, r);
  });
  return PsseWritten{std::move(w.out.bytes), std::move(w.notes)};
}

// The RAWX document and its notes, or the write's error.
inline tx::TxResult<PsseWritten> rawx_written(const tx::network::BalancedNetwork& n) {
  auto w = noted(core::diagnostic::codes::EMIT_PSSE_FAMILY, [&](tx::format::LossReport& r) {
    return tx::format::psse_rawx::write_json(n, r);
  });
  if (!w.out.ok()) return std::move(w.out).error();
  return PsseWritten{std::move(w.out.value().bytes), std::move(w.notes)};
}

}  // namespace kelvane::testing
