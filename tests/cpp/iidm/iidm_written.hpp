// The IIDM writers' text with the notes of the report they filled, rendered
// as the emit road renders them, for tests that look at both.
#pragma once

#include "../tx/written_notes.hpp"
#include "core/diagnostic/codes.hpp"
#include "tx/format/iidm/write/writer.hpp"

namespace kelvane::testing {

using IidmWritten = WrittenText;

inline tx::TxResult<IidmWritten> xiidm_written(const tx::network::BalancedNetwork& n) {
  return written_text_or_error(
      core::diagnostic::codes::EMIT_XIIDM_FAMILY,
      [&](auto& report) { return tx::format::iidm::xiidm_write(n, report); });
}

inline tx::TxResult<IidmWritten> jiidm_written(const tx::network::BalancedNetwork& n) {
  return written_text_or_error(
      core::diagnostic::codes::EMIT_JIIDM_FAMILY,
      [&](auto& report) { return tx::format::iidm::jiidm_write(n, report); });
}

}  // namespace kelvane::testing
