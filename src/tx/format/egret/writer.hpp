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
};

// The document tree; the notes of what it cannot carry go to `losses` as
// write_json puts them there, without the NOT_A_NUMBER note of the
// serialisation.
core::json::Value document_value(const network::BalancedNetwork& net, LossReport& losses);

// Writes the network; never fails. What the document cannot carry goes to
// `losses` (EMIT.EGRET.*): the fixed notes, then the losses per element
// kind, then the NOT_A_NUMBER note of the text.
EgretText write_json(const network::BalancedNetwork& net, LossReport& losses);
// The same, its losses not kept.
EgretText write_json(const network::BalancedNetwork& net);

}  // namespace kelvane::tx::format::egret
