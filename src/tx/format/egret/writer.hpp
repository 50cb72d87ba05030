// The EGRET JSON writer: one document of sorted, pretty JSON and a note for
// every part of the network the document cannot carry.
#pragma once

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/json/value.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/network/network.hpp"

namespace kelvane::tx::format::egret {

struct EgretText {
  std::string text;
  std::vector<core::diagnostic::Diagnostic> findings;  // EMIT.EGRET.*
};

// The document tree and the notes raised while it was built (before the
// NOT_A_NUMBER note of the serialisation).
struct EgretDocument {
  core::json::Value document;
  std::vector<core::diagnostic::Diagnostic> findings;
};
EgretDocument document_value(const network::BalancedNetwork& net);

// Writes the network; never fails. What the document cannot carry beyond
// the fixed notes goes to `losses`, after them.
EgretText write_json(const network::BalancedNetwork& net, LossReport& losses);
// The same with the losses rendered after the notes.
EgretText write_json(const network::BalancedNetwork& net);

}  // namespace kelvane::tx::format::egret
