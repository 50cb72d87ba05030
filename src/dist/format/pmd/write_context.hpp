// What the PMD writer reads and fills, its terminal numbers, and its
// lowering of a network.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/json/value.hpp"
#include "dist/collect/findings.hpp"
#include "dist/collect/loss_report.hpp"
#include "dist/emit/lower.hpp"
#include "dist/format/dss/extras.hpp"
#include "dist/model/network.hpp"

namespace kelvane::dist::format::pmd {

struct PmdWriteContext {
  collect::Findings findings;
  // Terminal name to a positive whole number.
  std::map<std::string, std::int64_t, std::less<>> terminal_numbers;
  // What the document loses beyond the notes above, counted per element
  // kind and field; rendered after them.
  collect::LossReport losses;
};

// The PMD terminal numbers: names that read as signed 64-bit integers keep
// their value; every other name, in byte order, gets the smallest unused
// positive number.
std::map<std::string, std::int64_t, std::less<>> pmd_terminal_numbers(
    const model::MulticonductorNetworkTables& t);

// The writer of a document from its context.
using DocumentWriter = core::json::Value (*)(PmdWriteContext& ctx,
                                             const model::MulticonductorNetwork& network);
// Renders the network with `write` into `out`, its losses into `losses`.
void lower_with(DocumentWriter write, const model::MulticonductorNetwork& network,
                const emit::DistWriteOptions& options, emit::LoweredOutput& out,
                collect::LossReport& losses);
// Renders the network with this folder's writer.
void lower_document(const model::MulticonductorNetwork& network,
                    const emit::DistWriteOptions& options, emit::LoweredOutput& out,
                    collect::LossReport& losses);

}  // namespace kelvane::dist::format::pmd
