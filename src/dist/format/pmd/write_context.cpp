/*
 * Turns a network into rendered JSON text and its diagnostics. `lower_document` passes the
 * ENGINEERING writer to `lower_with`, which numbers the terminals, lets the writer build the value
 * tree and then renders it. One context carries the numbering in and brings findings and losses
 * back, so its findings may be moved out only after the writer has returned.
 */
#include "dist/format/pmd/write_context.hpp"

#include <set>
#include <string_view>
#include <utility>

#include "core/diagnostic/codes.hpp"
#include "dist/format/pmd/write.hpp"

namespace kelvane::dist::format::pmd {

namespace codes = core::diagnostic::codes;
using model::MulticonductorNetwork;
using model::MulticonductorNetworkTables;

std::map<std::string, std::int64_t, std::less<>> pmd_terminal_numbers(
    const MulticonductorNetworkTables& t) {
  std::set<std::int64_t> used;
  std::set<std::string, std::less<>> names;
  auto add = [&](const auto& labels) {
    for (const auto& l : labels) {
      if (auto v = write::numeric_terminal(l)) {
        used.insert(*v);
      } else {
        names.insert(l);
      }
    }
  };
  for (const auto& b : t.buses) {
    add(b.terminals);
    add(b.grounded);
  }
  for_each_element_terminal(t, [&](const std::string&, const auto& map) { add(map); });
  std::map<std::string, std::int64_t, std::less<>> out;
  // Numbering starts only once every numeric name has been collected, so a new number cannot
  // collide with a later bus's terminal. With terminals `2`, `a` and `b`, `a` gets 1 and `b` gets
  // 3.
  std::int64_t next = 1;
  for (const auto& name : names) {
    while (used.contains(next)) ++next;
    out.emplace(name, next);
    used.insert(next);
  }
  return out;
}

void lower_with(DocumentWriter write, const MulticonductorNetwork& network,
                const emit::DistWriteOptions&, emit::LoweredOutput& out,
                collect::LossReport& losses) {
  const auto& t = network.tables();
  PmdWriteContext ctx;
  ctx.terminal_numbers = pmd_terminal_numbers(t);
  for (const auto& s : t.sources) {
    if (s.energy_cost_rate)
      ctx.findings.push(codes::EMIT_PMD_FIELD_DROPPED,
                        "voltage source " + s.name + ": energy_cost_rate has no target field");
  }
  core::json::Value tree = write(ctx, network);
  out.payload = emit::render_pretty(tree);
  out.diagnostics = std::move(ctx.findings.findings);
  losses.append(ctx.losses);
}

void lower_document(const MulticonductorNetwork& network, const emit::DistWriteOptions& options,
                    emit::LoweredOutput& out, collect::LossReport& losses) {
  lower_with(write::write_engineering, network, options, out, losses);
}

}  // namespace kelvane::dist::format::pmd
