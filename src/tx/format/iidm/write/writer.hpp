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

// The document text.
struct XiidmOutput {
  std::string text;
};

// Writes the network as an XIIDM document. The caller's network is never
// changed; a refusal puts nothing in `losses`. The notes go to `losses`
// (EMIT.XIIDM.*), in the order raised, then what a reading gives back
// otherwise, element by element.
TxResult<XiidmOutput> xiidm_write(const network::BalancedNetwork& net, LossReport& losses);
// The same, its losses not kept.
TxResult<XiidmOutput> xiidm_write(const network::BalancedNetwork& net);

// The label of JIIDM conversion failures.
inline constexpr std::string_view kJiidmLabel = "JIIDM JSON";

// Converts a fresh XIIDM document, element by element, into IIDM JSON.
TxResult<std::string> xiidm_to_jiidm(std::string_view xml);

// Writes the network as a JIIDM document: the XIIDM writer's notes and
// losses go to `losses`, as kinds of the family the JIIDM road renders them
// under (EMIT.JIIDM.*).
TxResult<XiidmOutput> jiidm_write(const network::BalancedNetwork& net, LossReport& losses);
// The same, its losses not kept.
TxResult<XiidmOutput> jiidm_write(const network::BalancedNetwork& net);

}  // namespace kelvane::tx::format::iidm
