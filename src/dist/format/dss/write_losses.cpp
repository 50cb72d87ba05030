// The values an OpenDSS script has no place for that the statements pass
// over without a note, counted into the write's loss report after the
// script is written.
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/diagnostic/codes.hpp"
#include "core/text/text.hpp"
#include "dist/format/dss/write.hpp"

namespace kelvane::dist::format::dss {

namespace codes = core::diagnostic::codes;
using namespace model;

namespace {

using Used = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;

// The terminals of every bus that some element connects (bus ids compared
// without case, as OpenDSS compares them).
Used used_terminals(const MulticonductorNetworkTables& t) {
  Used used;
  auto add = [&](const std::string& bus, const TerminalMap& map) {
    auto& set = used[core::text::ascii_lower(bus)];
    for (const auto& label : map) set.insert(label);
  };
  for (const auto& x : t.lines) add(x.bus_from, x.terminal_map_from), add(x.bus_to, x.terminal_map_to);
  for (const auto& x : t.switches)
    add(x.bus_from, x.terminal_map_from), add(x.bus_to, x.terminal_map_to);
  for (const auto& x : t.transformers)
    for (const auto& w : x.windings) add(w.bus, w.terminal_map);
  for (const auto& x : t.loads) add(x.bus, x.terminal_map);
  for (const auto& x : t.generators) add(x.bus, x.terminal_map);
  for (const auto& x : t.ibrs) add(x.bus, x.terminal_map);
  for (const auto& x : t.shunts) add(x.bus, x.terminal_map);
  for (const auto& x : t.capacitors) add(x.bus, x.terminal_map);
  for (const auto& x : t.sources) add(x.bus, x.terminal_map);
  return used;
}

bool all_used(const TerminalMap& labels, const std::set<std::string, std::less<>>* used) {
  for (const auto& label : labels)
    if (!used || !used->contains(label)) return false;
  return true;
}

}  // namespace

void report_unwritten_values(emit::DssWriteContext& ctx, const MulticonductorNetworkTables& t) {
  collect::LossReport& losses = ctx.losses;
  // A bus is the nodes its elements use: a terminal none connects, and its
  // grounding, are not in the script.
  if (!t.buses.empty()) {
    const Used used = used_terminals(t);
    for (const auto& b : t.buses) {
      // A bus no element connects is reported as dropped already.
      auto it = used.find(core::text::ascii_lower(b.id));
      if (it == used.end() || it->second.empty()) continue;
      const auto* set = &it->second;
      if (!all_used(b.terminals, set))
        losses.add(codes::EMIT_DSS_FIELD_DROPPED, "bus", "terminals",
                   "lists a terminal no element connects; OpenDSS knows a bus by the nodes its "
                   "elements use; dropped",
                   b.id);
      if (!all_used(b.grounded, set))
        losses.add(codes::EMIT_DSS_FIELD_DROPPED, "bus", "grounded",
                   "grounds a terminal no element connects; dropped", b.id);
    }
  }
  for (const auto& b : t.buses)
    if (b.location && b.location->kind && *b.location->kind != DistLocationKind::Source)
      losses.add(codes::EMIT_DSS_FIELD_DROPPED, "bus", "location",
                 "kind has no place in bus coordinates (x and y are written); dropped", b.id);
  // A PMD switch's impedance matrices become the sequence values r1, x1, r0
  // and x0 of its line.
  for (const auto& s : t.switches)
    for (std::string_view key : {"pmd_rs", "pmd_xs"})
      if (s.extras.find(key))
        losses.add(codes::EMIT_DSS_VALUE_COLLAPSED, "switch", key,
                   "matrix is written as the sequence impedances of the switch line", s.name);
  // OpenDSS's windings state a tap range of their own (maxtap, mintap,
  // numtaps), which PMD's bounds, steps and fixed flags do not map onto.
  static constexpr std::string_view kTapRange[] = {"pmd_tm_lb", "pmd_tm_ub", "pmd_tm_step",
                                                   "pmd_tm_fix"};
  for (std::string_view key : kTapRange)
    for (const auto& x : t.transformers)
      if (x.extras.find(key))
        losses.add(codes::EMIT_DSS_FIELD_DROPPED, "transformer", key,
                   "has no OpenDSS transformer property; dropped", x.name);
  for (const auto& x : t.transformers)
    if (x.extras.find("bmopf_subtype"))
      losses.add(codes::EMIT_DSS_FIELD_DROPPED, "transformer", "bmopf_subtype",
                 "has no OpenDSS transformer property (the windings state the shape); dropped",
                 x.name);
  for (const auto& g : t.generators) {
    if (g.p_min)
      losses.add(codes::EMIT_DSS_FIELD_DROPPED, "generator", "p_min",
                 "has no OpenDSS generator property; dropped", g.name);
    if (g.p_max)
      losses.add(codes::EMIT_DSS_FIELD_DROPPED, "generator", "p_max",
                 "has no OpenDSS generator property; dropped", g.name);
  }
  // A source's impedance matrices become its sequence impedances z1 and z0.
  for (const auto& s : t.sources)
    for (std::string_view key : {"rs", "xs"})
      if (s.extras.find(key))
        losses.add(codes::EMIT_DSS_VALUE_COLLAPSED, "voltage source", key,
                   "matrix is written as the sequence impedances z1 and z0", s.name);
}

}  // namespace kelvane::dist::format::dss
