// What the BMOPF writer reads and fills, and its lowering of a network.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "dist/collect/findings.hpp"
#include "dist/collect/loss_report.hpp"
#include "dist/emit/lower.hpp"
#include "dist/format/dss/extras.hpp"
#include "dist/model/network.hpp"

namespace kelvane::dist::format::bmopf {

// The BMOPF writer's context for one document: the findings in the order
// they are raised, the transformer data schema 0.1.0 has no slot for, and the
// extras keys with no slot (key to the labels of the elements that held it).
struct BmopfWriteContext {
  // 1 writes schema "0.2.0", 0 writes "0.1.0".
  std::uint8_t schema_version = 1;
  collect::Findings findings;
  std::map<std::string, core::json::Value, std::less<>> transformer_extras;
  std::map<std::string, std::vector<std::string>, std::less<>> dropped_extras;
  // What the document loses beyond the notes above, counted per element
  // kind and field; rendered after the dropped extras.
  collect::LossReport losses;
  // When set, a writer may render the document straight into it (two-space
  // indentation, no final line feed) and return null instead of the tree.
  std::string* text = nullptr;
};

// The writer of a document from its context.
using DocumentWriter = core::json::Value (*)(BmopfWriteContext& context,
                                             const model::MulticonductorNetwork& network);
// Renders the network with `write` into `out`, its losses into `losses`.
void lower_with(DocumentWriter write, const model::MulticonductorNetwork& network,
                const emit::DistWriteOptions& options, emit::LoweredOutput& out,
                collect::LossReport& losses);
// Renders the network with this folder's writer.
void lower_document(const model::MulticonductorNetwork& network,
                    const emit::DistWriteOptions& options, emit::LoweredOutput& out,
                    collect::LossReport& losses);

}  // namespace kelvane::dist::format::bmopf
