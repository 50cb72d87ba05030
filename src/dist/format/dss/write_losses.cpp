// The values an OpenDSS script has no place for that the statements pass
// over without a note, counted into the write's loss report after the
// script is written.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/table/flat_table.hpp"
#include "core/table/hash.hpp"
#include "core/text/text.hpp"
#include "dist/format/dss/write.hpp"

namespace kelvane::dist::format::dss {

namespace codes = core::diagnostic::codes;
using namespace model;

namespace {

// The terminals of every bus that some element connects, as a mask of
// positions in the bus's `terminals` and `grounded` lists (bus ids
// compared without case, as OpenDSS compares them; a bus of more than 64
// terminals counts as using all of them).
class UsedTerminals {
 public:
  explicit UsedTerminals(const MulticonductorNetworkTables& t) : t_(t), used_(t.buses.size()) {
    index_.size_for(t.buses.size());
    for (std::uint32_t i = 0; i < t.buses.size(); ++i) {
      const std::string_view id = t.buses[i].id;
      index_.enter(core::table::hash_text(id), i, [&](std::uint32_t k) { return key(k) == id; });
    }
    model::for_each_element_terminal(
        t, [&](const std::string& bus, const auto& map) { add(bus, map); });
  }
  // Whether an element connects the bus at all, and every label of `labels`.
  bool connected(std::size_t bus) const { return used_[bus].any; }
  bool all_used(std::size_t bus, const TerminalMap& labels) const {
    const DistBus& b = t_.buses[bus];
    if (b.terminals.size() > 64) return true;
    for (const auto& label : labels) {
      const std::size_t k = position(b, label);
      if (k >= b.terminals.size() || !(used_[bus].mask >> k & 1u)) return false;
    }
    return true;
  }

 private:
  struct Use {
    std::uint64_t mask = 0;
    bool any = false;
  };
  // Labels are mostly a digit or two: the first byte is compared before a
  // call compares the rest.
  static bool same_label(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           (a.empty() || (a[0] == b[0] && std::memcmp(a.data(), b.data(), a.size()) == 0));
  }
  static std::size_t position(const DistBus& b, std::string_view label) {
    std::size_t k = 0;
    while (k < b.terminals.size() && !same_label(b.terminals[k], label)) ++k;
    return k;
  }
  // Record k of the index: bus k, or past the buses an element's other
  // spelling of a bus id, found through the ids without case.
  std::string_view key(std::uint32_t k) const {
    return k < t_.buses.size() ? std::string_view(t_.buses[k].id)
                               : spelled_[k - t_.buses.size()].first;
  }
  std::uint32_t bus_of(std::uint32_t k) const {
    return k < t_.buses.size() ? k : spelled_[k - t_.buses.size()].second;
  }
  void add(const std::string& bus, const TerminalMap& map) {
    const std::uint64_t h = core::table::hash_text(bus);
    std::uint32_t rec = index_.find(h, [&](std::uint32_t r) { return key(r) == bus; });
    if (rec == core::table::RecordIndex::kNone) {
      if (!lowered_) {
        lowered_.emplace();
        for (std::size_t i = 0; i < t_.buses.size(); ++i)
          lowered_->emplace(core::text::ascii_lower(t_.buses[i].id), i);
      }
      auto lt = lowered_->find(core::text::ascii_lower(bus));
      if (lt == lowered_->end()) return;
      spelled_.emplace_back(bus, static_cast<std::uint32_t>(lt->second));
      rec = static_cast<std::uint32_t>(t_.buses.size() + spelled_.size() - 1);
      if (!index_.holds(std::size_t{rec} + 1))
        index_.grow_for(2 * (std::size_t{rec} + 1),
                        [&](std::uint32_t r) { return core::table::hash_text(key(r)); });
      index_.enter_distinct(h, rec);
    }
    const std::uint32_t at = bus_of(rec);
    Use& u = used_[at];
    u.any = true;
    const DistBus& b = t_.buses[at];
    for (const auto& label : map) {
      const std::size_t k = position(b, label);
      if (k < 64) u.mask |= std::uint64_t{1} << k;
    }
  }
  const MulticonductorNetworkTables& t_;
  std::vector<Use> used_;
  // The buses by exact id (the first of a repeated id), and the other
  // spellings met.
  core::table::RecordIndex index_;
  std::vector<std::pair<std::string_view, std::uint32_t>> spelled_;
  std::optional<std::unordered_map<std::string, std::size_t>> lowered_;
};

}  // namespace

void report_unwritten_values(DssWriteContext& ctx, const MulticonductorNetworkTables& t) {
  collect::LossReport& losses = ctx.losses;
  // A bus is the nodes its elements use: a terminal none connects, and its
  // grounding, are not in the script. An OpenDSS read makes every bus of the
  // nodes its elements name, so only the buses of other sources are looked
  // at (a pass that costs a large feeder's write a tenth of its time).
  if (!t.buses.empty() && t.source_format != DistSourceFormat::Dss) {
    const UsedTerminals used(t);
    for (std::size_t i = 0; i < t.buses.size(); ++i) {
      // A bus no element connects is reported as dropped already.
      if (!used.connected(i)) continue;
      const DistBus& b = t.buses[i];
      if (!used.all_used(i, b.terminals))
        losses.add(codes::EMIT_DSS_FIELD_DROPPED, "bus", "terminals",
                   "lists a terminal no element connects; OpenDSS knows a bus by the nodes its "
                   "elements use; dropped",
                   b.id);
      if (!used.all_used(i, b.grounded))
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
  // The OpenDSS reader tells regulator legs and open-delta pairs by
  // themselves; every other subtype is BMOPF's own.
  for (const auto& x : t.transformers)
    if (const auto* v = x.extras.find("bmopf_subtype");
        v && !(v->is_string() && (v->as_string() == "single_phase_autotransformer" ||
                                  v->as_string() == "open_delta_regulator")))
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
