// The values an OpenDSS script has no place for that the statements pass
// over without a note, counted into the write's loss report after the
// script is written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/table/flat_table.hpp"
#include "core/table/hash.hpp"
#include "dist/emit/text_words.hpp"
#include "dist/format/dss/write.hpp"

namespace kelvane::dist::format::dss {

namespace codes = core::diagnostic::codes;
using namespace model;

namespace {

// The terminals of every bus that some element connects, as the positions
// in the bus's `terminals` list no element connects yet (bus ids compared
// without case, as OpenDSS compares them, an exact match first; a bus of
// more than 64 terminals counts as using all of them).
class UsedTerminals {
 public:
  // `x` is the bus index of `t`: it holds the keys of the lines' and
  // switches' ends already.
  UsedTerminals(const MulticonductorNetworkTables& t, const DssBusIndex& x)
      : t_(t), x_(x), use_(t.buses.size()), row_(x.keys.size(), kNoRow) {
    for (std::uint32_t i = 0; i < t.buses.size(); ++i) {
      std::uint32_t& r = row_[x.key_of_bus[i]];
      if (r == kNoRow) r = i;
      else r |= kShared;
      use_[i].left = all_of(t.buses[i].terminals.size());
    }
    const auto& ends = x.branch_keys;
    std::size_t e = 0;
    for (const auto& l : t.lines) {
      add(row_of_key(ends[e].first, l.bus_from), l.terminal_map_from);
      add(row_of_key(ends[e++].second, l.bus_to), l.terminal_map_to);
    }
    for (const auto& s : t.switches) {
      add(row_of_key(ends[e].first, s.bus_from), s.terminal_map_from);
      add(row_of_key(ends[e++].second, s.bus_to), s.terminal_map_to);
    }
    model::for_each_terminal_off_branches(
        t, [&](const std::string& bus, const TerminalMap& map) { add(row_of(bus), map); });
  }
  // Whether an element connects the bus at all, and every label of `labels`.
  bool connected(std::size_t bus) const { return use_[bus].any; }
  bool all_used(std::size_t bus, const TerminalMap& labels) const {
    const TerminalMap& terminals = t_.buses[bus].terminals;
    const std::size_t n = terminals.size();
    if (n > 64) return true;
    const std::uint64_t left = use_[bus].left;
    // Every terminal used: each label is used if it is a terminal at all.
    if (left == 0 && &labels == &terminals) return true;
    for (std::size_t j = 0; j < labels.size(); ++j) {
      const std::size_t k = position(terminals, labels, j);
      if (k >= n || (left >> k & 1u)) return false;
    }
    return true;
  }

 private:
  static constexpr std::uint32_t kNoRow = DssBusIndex::kNoBus;
  // Set on a key's first row when other rows share the key (a table holds
  // fewer than 2^31 buses).
  static constexpr std::uint32_t kShared = 0x80000000u;
  struct Use {
    std::uint64_t left = 0;
    bool any = false;
  };
  // The positions of n terminals (the first 64 of more).
  static std::uint64_t all_of(std::size_t n) {
    return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
  }
  // The first position in `in` of label j of `labels`, or in.size(). Labels
  // held as numbers (nearly all) are compared as those numbers.
  static std::size_t position(const TerminalMap& in, const TerminalMap& labels, std::size_t j) {
    const std::size_t n = in.size();
    std::size_t k = 0;
    if (in.numbers_in_place() && labels.numbers_in_place()) {
      const std::uint16_t c = labels.number_at(j);
      while (k < n && in.number_at(k) != c) ++k;
    } else {
      const std::string& label = labels[j];
      while (k < n && in[k] != label) ++k;
    }
    return k;
  }
  // Whether two maps hold the same labels held as numbers, in one order.
  static bool same_numbers(const TerminalMap& a, const TerminalMap& b) {
    if (!a.numbers_in_place() || !b.numbers_in_place() || a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a.number_at(i) != b.number_at(i)) return false;
    return true;
  }
  // The row of the bus an element names, given the key of its id: the first
  // row of that exact id, else the first of that key (the id case aside),
  // else kNoRow.
  [[gnu::always_inline]] std::uint32_t row_of_key(std::uint32_t k, std::string_view bus) {
    if (k == DssBusIndex::kNoKey) return kNoRow;
    const std::uint32_t r = row_[k];
    if (r == kNoRow || !(r & kShared)) return r;
    return exact_first(bus, r & ~kShared);
  }
  // The row of the bus an element names, as `row_of_key`. Elements mostly
  // name the bus after the one found last, that one, or the one after the
  // furthest found yet: those are compared before the index is looked up
  // (a key of one row only).
  std::uint32_t row_of(std::string_view bus) {
    const std::size_t n = t_.buses.size();
    std::uint32_t r = kNoRow;
    for (const std::size_t g : {last_ + 1, last_, furthest_ + 1})
      if (g < n && emit::same_text(t_.buses[g].id, bus) &&
          row_[x_.key_of_bus[g]] == static_cast<std::uint32_t>(g)) {
        r = static_cast<std::uint32_t>(g);
        break;
      }
    if (r == kNoRow) r = row_of_key(x_.find(bus), bus);
    if (r != kNoRow) {
      last_ = r;
      if (furthest_ == kNone || r > furthest_) furthest_ = r;
    }
    return r;
  }
  // Of the rows sharing a key, the first of `bus` exactly, else `first`:
  // through the rows by exact id, made on the first such ask.
  std::uint32_t exact_first(std::string_view bus, std::uint32_t first) {
    if (exact_.empty()) {
      exact_.size_for(t_.buses.size());
      for (std::uint32_t i = 0; i < t_.buses.size(); ++i) {
        const std::string_view id = t_.buses[i].id;
        exact_.enter(core::table::hash_text(id), i,
                     [&](std::uint32_t r) { return t_.buses[r].id == id; });
      }
    }
    const std::uint32_t r = exact_.find(core::table::hash_text(bus),
                                        [&](std::uint32_t e) { return t_.buses[e].id == bus; });
    return r != core::table::RecordIndex::kNone ? r : first;
  }
  // Most buses are used whole by their first element: the others add
  // nothing, and pass the first test.
  [[gnu::always_inline]] void add(std::uint32_t at, const TerminalMap& map) {
    if (at == kNoRow) return;
    Use& u = use_[at];
    u.any = true;
    if (u.left == 0) return;
    const TerminalMap& terminals = t_.buses[at].terminals;
    // A map of the bus's own labels uses the first position of each, the
    // only positions `all_used` looks at (a repeated label is found at its
    // first): the bus counts as used whole.
    if (same_numbers(map, terminals)) {
      u.left = 0;
      return;
    }
    const std::size_t n = terminals.size();
    for (std::size_t j = 0; j < map.size(); ++j) {
      const std::size_t k = position(terminals, map, j);
      if (k < n && k < 64) u.left &= ~(std::uint64_t{1} << k);
    }
  }
  const MulticonductorNetworkTables& t_;
  const DssBusIndex& x_;
  std::vector<Use> use_;
  // Per key of the index: its first bus row (with kShared when other rows
  // have the key too), or kNoRow.
  std::vector<std::uint32_t> row_;
  // The row found last and the furthest one, or none yet.
  static constexpr std::size_t kNone = ~std::size_t{0};
  std::size_t last_ = kNone, furthest_ = kNone;
  // The rows by exact id (the first of a repeated id).
  core::table::RecordIndex exact_;
};

}  // namespace

void report_unwritten_values(DssWriteContext& ctx, const MulticonductorNetworkTables& t,
                             const DssBusIndex* index) {
  collect::LossReport& losses = ctx.losses;
  // A bus is the nodes its elements use: a terminal none connects, and its
  // grounding, are not in the script. An OpenDSS read makes every bus of the
  // nodes its elements name, so only the buses of other sources are looked
  // at (a pass that costs a large feeder's write a twentieth of its time).
  if (!t.buses.empty() && t.source_format != DistSourceFormat::Dss) {
    std::optional<DssBusIndex> own;
    if (!index) index = &own.emplace(dss_bus_index(t));
    const UsedTerminals used(t, *index);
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
