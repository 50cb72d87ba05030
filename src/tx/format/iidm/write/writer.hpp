// The IIDM writers: a balanced network as an IIDM 1.17 XML document, and
// that document transcribed as IIDM JSON.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/network/network.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::iidm {

// The document text and the notes, in the order raised.
struct XiidmOutput {
  std::string text;
  std::vector<core::diagnostic::Diagnostic> notes;
};

// Writes the network as an XIIDM document. The caller's network is never
// changed; a refusal carries no notes. What a reading gives back otherwise,
// element by element, goes to `losses`, after the notes.
TxResult<XiidmOutput> xiidm_write(const network::BalancedNetwork& net, LossReport& losses);
// The same with the losses rendered after the notes.
TxResult<XiidmOutput> xiidm_write(const network::BalancedNetwork& net);

// The label of JIIDM conversion failures.
inline constexpr std::string_view kJiidmLabel = "JIIDM JSON";

// Converts a fresh XIIDM document, element by element, into IIDM JSON.
TxResult<std::string> xiidm_to_jiidm(std::string_view xml);

// Writes the network as a JIIDM document: the XIIDM writer's notes under
// the JIIDM codes, its losses in `losses`.
TxResult<XiidmOutput> jiidm_write(const network::BalancedNetwork& net, LossReport& losses);
// The same with the losses rendered after the notes.
TxResult<XiidmOutput> jiidm_write(const network::BalancedNetwork& net);

}  // namespace kelvane::tx::format::iidm
