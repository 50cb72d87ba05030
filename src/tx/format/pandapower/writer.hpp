// The pandapower JSON writer: a network as a `pandapowerNet` document whose
// element tables are DataFrames in the "split" layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/json/value.hpp"
#include "core/output/output.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/network/network.hpp"

namespace kelvane::tx::format::pandapower {

// The dtype a column declares, by its name.
std::string_view column_dtype(std::string_view column);

// One DataFrame member; one NOT_A_NUMBER note when float columns hold nulls.
core::json::Value write_table(std::string_view table, const std::vector<std::string_view>& columns,
                              std::vector<std::uint64_t> index,
                              std::vector<std::vector<core::json::Value>> rows,
                              collect::FindingCollector& findings);

struct PandapowerText {
  std::string text;
  // The text as the blocks it was written in (write_json_parts), `text`
  // then empty.
  core::output::TextParts parts{};
};

// Writes the network; never fails. What the tables cannot carry goes to
// `losses` (EMIT.PANDAPOWER.*): the notes, then the losses per element kind.
PandapowerText write_json(const network::BalancedNetwork& net, LossReport& losses);
// The same with the text left in `parts`: the receiver copies the blocks
// once instead of their being joined first.
PandapowerText write_json_parts(const network::BalancedNetwork& net, LossReport& losses);
// The same, its losses not kept.
PandapowerText write_json(const network::BalancedNetwork& net);

// The parts a large network's branch and bus rows are made in, each on a
// thread of its own; 0, the default, chooses by the network's size and the
// idle processors. The document is the same for any count (for tests and
// benches).
void set_branch_parts(std::size_t parts);

}  // namespace kelvane::tx::format::pandapower
