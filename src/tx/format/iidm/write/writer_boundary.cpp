// Lines that end at a bus no voltage level holds (a CGMES boundary node) as
// the XIIDM boundary lines and tie lines they are.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <map>
#include <numbers>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/diagnostic/codes.hpp"
#include "core/table/text_hasher.hpp"
#include "tx/format/iidm/shared.hpp"
#include "tx/format/iidm/write/writer_prepared.hpp"
#include "tx/network/switch_merge.hpp"

namespace kelvane::tx::format::iidm {
namespace {

using core::diagnostic::Diagnostic;
using core::diagnostic::WriterKind;
namespace codes = core::diagnostic::codes;
using network::BusNumber;

// One line at an open end: its branch position and the side that stays in
// the network.
struct OpenEndLine {
  std::size_t branch = 0;
  std::uint8_t inner_side = 1;
};

struct OpenEndBus {
  std::vector<OpenEndLine> lines;
  std::vector<std::size_t> loads, generators;
  bool other = false;  // equipment a boundary line has no place for
};

// The buses no voltage level holds at one end of a line (the lines there,
// with the loads and generators a boundary line can take and whether
// anything else stands there), by bus number.
std::map<BusNumber, OpenEndBus> open_end_buses(const network::BalancedNetwork& net,
                                               const std::unordered_set<BusNumber>& placed) {
  const auto& branches = *net->branches;
  std::map<BusNumber, OpenEndBus> open;
  for (std::size_t i = 0; i < branches.size(); ++i) {
    const auto& br = branches[i];
    if (!br.uid) continue;
    const bool from_in = placed.count(br.from) > 0, to_in = placed.count(br.to) > 0;
    if (!from_in && !to_in) {
      // A line between two such buses: they are buses of the network that
      // the hierarchy leaves out, not open ends.
      open[br.from].other = true;
      open[br.to].other = true;
      continue;
    }
    if (from_in == to_in) continue;
    auto& at = open[from_in ? br.to : br.from];
    if (is_transformer(br)) at.other = true;
    at.lines.push_back({i, static_cast<std::uint8_t>(from_in ? 1 : 2)});
  }
  if (open.empty()) return open;
  // A bus of a PSS/E case that the node-breaker data leaves out is a bus
  // of the case, never an open end.
  if (net->source_format == network::SourceFormat::psse ||
      net->source_format == network::SourceFormat::psse_rawx) {
    for (auto& [bus, at] : open) at.other = true;
  }
  auto mark = [&](BusNumber bus, auto add) {
    if (auto it = open.find(bus); it != open.end()) add(it->second);
  };
  // The rows of a table a boundary line can take (those with an id), by
  // their position.
  auto mark_rows = [&](const auto& rows, std::vector<std::size_t> OpenEndBus::*taken) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      mark(rows[i].bus, [&](OpenEndBus& b) {
        if (rows[i].uid) {
          (b.*taken).push_back(i);
        } else {
          b.other = true;
        }
      });
    }
  };
  mark_rows(*net->loads, &OpenEndBus::loads);
  mark_rows(*net->generators, &OpenEndBus::generators);
  auto other = [](OpenEndBus& b) { b.other = true; };
  for (const auto& s : *net->shunts) mark(s.bus, other);
  for (const auto& s : *net->static_var_compensators) mark(s.bus, other);
  for (const auto& s : *net->storage) mark(s.bus, other);
  for (const auto& s : *net->switches) {
    mark(s.from, other);
    mark(s.to, other);
  }
  for (const auto& d : *net->hvdc) {
    mark(d.from, other);
    mark(d.to, other);
  }
  for (const auto& t : *net->transformers_3w) {
    for (const auto& w : t.windings) mark(w.bus, other);
  }
  return open;
}

// The hierarchy records of the lines' own identities (terminals, limit
// groups, metadata) and the generators' reactive limits, by local id.
struct LineRecords {
  core::table::TextHashMap<std::vector<std::size_t>> terminals_of, groups_of;
  core::table::TextHashMap<std::size_t> metadata_of, limits_of;

  explicit LineRecords(const network::DetailedConnectivity& h) {
    for (std::size_t i = 0; i < h.terminals.size(); ++i) {
      const auto& t = h.terminals[i];
      if (std::string_view(t.equipment.component_type()) == "branch")
        terminals_of[std::string(t.equipment.local_id())].push_back(i);
    }
    for (std::size_t i = 0; i < h.operational_limit_groups.size(); ++i) {
      const auto& g = h.operational_limit_groups[i];
      if (std::string_view(g.equipment.component_type()) == "branch")
        groups_of[std::string(g.equipment.local_id())].push_back(i);
    }
    for (std::size_t i = 0; i < h.component_metadata.size(); ++i) {
      const auto& m = h.component_metadata[i];
      if (std::string_view(m.component.component_type()) == "branch")
        metadata_of.emplace(std::string(m.component.local_id()), i);
    }
    for (std::size_t i = 0; i < h.equipment_reactive_limits.size(); ++i) {
      const auto& r = h.equipment_reactive_limits[i];
      if (std::string_view(r.equipment.component_type()) == "generator")
        limits_of.emplace(std::string(r.equipment.local_id()), i);
    }
  }
};

// The open end's generator as a boundary line's generation: its limits and
// set points (none out of service), the voltage on the open bus's base.
network::BoundaryLineGeneration open_end_generation(const network::Generator& g,
                                                    const network::Bus& open_bus,
                                                    const network::DetailedConnectivity& h,
                                                    const LineRecords& records) {
  network::BoundaryLineGeneration gen;
  gen.voltage_regulation_on = g.voltage_regulation_on && g.in_service;
  gen.minimum_active_power_mw = g.pmin;
  gen.maximum_active_power_mw = g.pmax;
  gen.target_active_power_mw = g.in_service ? g.pg : 0.0;
  gen.target_reactive_power_mvar = g.in_service ? g.qg : 0.0;
  gen.target_voltage_kv = g.vg * open_bus.base_kv;
  if (auto it = records.limits_of.find(*g.uid); it != records.limits_of.end()) {
    gen.reactive_limits = h.equipment_reactive_limits[it->second].limits;
  } else {
    gen.reactive_limits = network::MinMaxReactiveLimits{g.qmin, g.qmax, {}};
  }
  return gen;
}

// One open-end bus with everything a boundary line can take.
struct OpenEnd {
  const OpenEndBus& at;
  const network::Bus& open_bus;
  const std::string& pairing;
};

// The active power (MW, drawn from the open bus) that a line's solved state
// delivers at its open end: what the open end's own injection takes in.
double arriving_power(const network::BalancedNetwork& net, const network::Branch& br,
                      const OpenEndLine& line, const network::Bus& inner,
                      const network::Bus& open) {
  constexpr double kDeg = std::numbers::pi / 180.0;
  const std::complex<double> vi = std::polar(inner.vm, inner.va * kDeg);
  const std::complex<double> vo = std::polar(open.vm, open.va * kDeg);
  const network::BranchCharging c = network::end_charging(br);
  const std::complex<double> y_shunt =
      line.inner_side == 1 ? std::complex<double>(c.g_to, c.b_to)
                           : std::complex<double>(c.g_fr, c.b_fr);
  const std::complex<double> z(br.r, br.x);
  if (std::abs(z) == 0.0) return 0.0;
  const std::complex<double> out = vo * std::conj((vo - vi) / z + y_shunt * vo);
  return -out.real() * net->base_mva;
}

// The two loads of a tie line's open end, each given to the line whose
// arriving power it matches (each model's equivalent injection stands for
// its own line's flow); none when the two do not cancel, since a tie line
// has no place for a net injection at its boundary.
std::optional<std::array<std::size_t, 2>> tie_line_loads(
    const network::BalancedNetwork& net, const OpenEndBus& at, const network::Bus& open,
    const network::BusPositions& buses) {
  if (at.loads.size() != 2 || at.lines.size() != 2 || !at.generators.empty()) return std::nullopt;
  const auto& a = (*net->loads)[at.loads[0]];
  const auto& b = (*net->loads)[at.loads[1]];
  if (!a.in_service || !b.in_service) return std::nullopt;
  const double scale = std::max({1.0, std::abs(a.p), std::abs(a.q)});
  if (std::abs(a.p + b.p) > 1e-9 * scale || std::abs(a.q + b.q) > 1e-9 * scale)
    return std::nullopt;
  double arriving[2];
  for (std::size_t k = 0; k < 2; ++k) {
    const auto& br = (*net->branches)[at.lines[k].branch];
    const BusNumber inner = at.lines[k].inner_side == 1 ? br.from : br.to;
    const std::size_t* inner_at = buses.find(inner);
    if (!inner_at) return std::nullopt;
    arriving[k] = arriving_power(net, br, at.lines[k], (*net->buses)[*inner_at], open);
  }
  const double straight = std::abs(arriving[0] - a.p) + std::abs(arriving[1] - b.p);
  const double crossed = std::abs(arriving[0] - b.p) + std::abs(arriving[1] - a.p);
  if (crossed < straight) return std::array<std::size_t, 2>{at.loads[1], at.loads[0]};
  return std::array<std::size_t, 2>{at.loads[0], at.loads[1]};
}

// A line at an open end as a boundary line: its impedance in ohms on its
// inner bus's base, its whole shunt admittance on the network side, the open
// end's load and generation as p0, q0 and generation; its terminal, limit
// groups (those of its inner side, in force where it has ratings) and
// metadata renamed to the boundary line.
void open_end_boundary_line(const network::BalancedNetwork& net,
                            const network::DetailedConnectivity& h, const LineRecords& records,
                            const network::BusPositions& buses,
                            const OpenEnd& end, const OpenEndLine& line,
                            std::optional<std::size_t> load, const network::Terminal& inner,
                            const ComponentId& id, network::DetailedConnectivity& out) {
  const auto& br = (*net->branches)[line.branch];
  const BusNumber inner_bus = line.inner_side == 1 ? br.from : br.to;
  const std::size_t* inner_at = buses.find(inner_bus);
  const double v = inner_at ? (*net->buses)[*inner_at].base_kv : 0.0;
  const double zb = v > 0 ? v * v / net->base_mva : 1.0;
  double g_s = 0.0, b_s = br.b / zb;
  if (br.charging) {
    g_s = (br.charging->g_fr + br.charging->g_to) / zb;
    b_s = (br.charging->b_fr + br.charging->b_to) / zb;
  }
  double p0 = 0.0, q0 = 0.0;
  network::OptionalComponentId load_id, generator_id;
  if (load) {
    const auto& l = (*net->loads)[*load];
    if (l.in_service) {
      p0 = l.p;
      q0 = l.q;
    }
    load_id = ComponentId::checked("load", *l.uid);
  }
  std::optional<network::BoundaryLineGeneration> generation;
  if (!end.at.generators.empty()) {
    const auto& g = (*net->generators)[end.at.generators.front()];
    generation = open_end_generation(g, end.open_bus, h, records);
    generator_id = ComponentId::checked("generator", *g.uid);
  }
  network::BoundaryLine bl{id,        inner.voltage_level,   p0,      q0,
                           br.r * zb, br.x * zb,             g_s,     b_s,
                           end.pairing, std::move(generation), load_id, generator_id};
  network::Terminal t = inner;
  t.equipment = id;
  t.terminal = 1;
  t.connected = t.connected && br.in_service;
  out.terminals.push_back(std::move(t));
  const bool in_force =
      br.rate_a != 0 || br.rate_b != 0 || br.rate_c != 0 || br.current_ratings.has_value();
  if (auto it = records.groups_of.find(*br.uid); it != records.groups_of.end()) {
    for (std::size_t gi : it->second) {
      if (h.operational_limit_groups[gi].terminal != line.inner_side) continue;
      auto g = h.operational_limit_groups[gi];
      g.equipment = id;
      g.terminal = 1;
      // The line's ratings in force come from its groups (a format
      // without selection, CGMES, holds every group in force).
      g.selected = g.selected || in_force;
      out.operational_limit_groups.push_back(std::move(g));
    }
  }
  if (auto it = records.metadata_of.find(*br.uid); it != records.metadata_of.end()) {
    auto m = h.component_metadata[it->second];
    m.component = id;
    out.component_metadata.push_back(std::move(m));
  }
  out.boundary_lines.push_back(std::move(bl));
}

// The inner-end terminal record of each line at an open end, all or none.
std::vector<const network::Terminal*> inner_terminals(const network::BalancedNetwork& net,
                                                      const network::DetailedConnectivity& h,
                                                      const LineRecords& records,
                                                      const OpenEndBus& at) {
  std::vector<const network::Terminal*> inner;
  for (const auto& l : at.lines) {
    const auto it = records.terminals_of.find(*(*net->branches)[l.branch].uid);
    const network::Terminal* found = nullptr;
    if (it != records.terminals_of.end()) {
      for (std::size_t t : it->second) {
        if (h.terminals[t].terminal == l.inner_side) found = &h.terminals[t];
      }
    }
    if (!found) return {};
    inner.push_back(found);
  }
  return inner;
}

}  // namespace

// A bus that no voltage level holds, at the end of one line (a boundary
// line) or two (a tie line of two boundary lines), holding at most one load
// and one generator (one line) and nothing else, is written as those
// boundary lines; the lines' own terminals go with them.
std::optional<network::DetailedConnectivity> boundary_lines_from_open_ends(
    const network::BalancedNetwork& net, const network::DetailedConnectivity& h,
    std::vector<bool>& written_as_boundary, std::vector<Diagnostic>& notes) {
  const auto& branches = *net->branches;
  written_as_boundary.assign(branches.size(), false);
  std::unordered_set<BusNumber> placed;
  for (const auto& vl : h.voltage_levels) placed.insert(vl.buses.begin(), vl.buses.end());
  if (placed.empty()) return std::nullopt;
  const std::map<BusNumber, OpenEndBus> open = open_end_buses(net, placed);
  if (open.empty()) return std::nullopt;
  const network::BusPositions buses(*net->buses);
  LineRecords records(h);
  network::DetailedConnectivity out = h;
  std::unordered_set<std::size_t> dropped_terminals;
  std::size_t n_lines = 0, n_ties = 0, n_paired_loads = 0, n_turned = 0;
  std::vector<std::string> samples, turned;
  for (const auto& [bus, at] : open) {
    if (at.other || at.lines.empty() || at.lines.size() > 2) continue;
    const std::size_t* open_at = buses.find(bus);
    if (!open_at) continue;
    const network::Bus* open_bus = &(*net->buses)[*open_at];
    // The load each line takes: the one load of a boundary line; for a tie
    // line none, or the two cancelling injections of the merged models.
    std::vector<std::optional<std::size_t>> loads(at.lines.size());
    if (at.lines.size() == 1) {
      if (at.loads.size() > 1 || at.generators.size() > 1) continue;
      if (!at.loads.empty()) loads[0] = at.loads.front();
    } else if (!at.loads.empty() || !at.generators.empty()) {
      const auto pair = tie_line_loads(net, at, *open_bus, buses);
      if (!pair) continue;
      loads = {(*pair)[0], (*pair)[1]};
      ++n_paired_loads;
    }
    const std::vector<const network::Terminal*> inner = inner_terminals(net, h, records, at);
    if (inner.size() != at.lines.size()) continue;
    const std::string tie_id = open_bus->uid ? *open_bus->uid : std::to_string(bus);
    // A CGMES boundary node's lines pair on its name, as the IIDM tools read
    // a CGMES set (the TopologicalNode's, else the ConnectivityNode's).
    const bool named = net->source_format == network::SourceFormat::cgmes && open_bus->name &&
                       !open_bus->name->empty();
    const std::string pairing = named ? *open_bus->name : tie_id;
    std::vector<ComponentId> made;
    for (const auto& l : at.lines) {
      auto id = ComponentId::checked("boundary_line", *branches[l.branch].uid);
      if (!id) break;
      made.push_back(std::move(*id));
    }
    const auto tie = ComponentId::checked("tie_line", tie_id);
    if (made.size() != at.lines.size() || !tie) continue;
    const OpenEnd end{at, *open_bus, pairing};
    for (std::size_t k = 0; k < at.lines.size(); ++k)
      open_end_boundary_line(net, h, records, buses, end, at.lines[k], loads[k], *inner[k],
                             made[k], out);
    if (made.size() == 2) {
      out.tie_lines.push_back(network::TieLine{*tie, made[0], made[1], std::nullopt});
      ++n_ties;
    }
    for (const auto& l : at.lines) {
      written_as_boundary[l.branch] = true;
      for (std::size_t t : records.terminals_of[*branches[l.branch].uid])
        dropped_terminals.insert(t);
      ++n_lines;
      if (samples.size() < 5) samples.push_back("`" + *branches[l.branch].uid + "`");
      if (l.inner_side == 2) {
        ++n_turned;
        if (turned.size() < 5) turned.push_back("`" + *branches[l.branch].uid + "`");
      }
    }
  }
  if (n_lines == 0) return std::nullopt;
  if (n_turned != 0) {
    const std::string ids = comma_list(turned);
    notes.push_back(Diagnostic::from_entry(
        codes::EMIT_XIIDM_FAMILY[WriterKind::ElementRelabeled],
        std::to_string(n_turned) + " line(s) written as XIIDM boundary lines run from their open "
            "end: a boundary line runs from its network side, so each reads back turned, its "
            "from and to ends swapped with their flows (pf, qf and pt, qt): " + ids));
  }
  // The lines' own terminals go with them (the boundary lines hold the inner
  // ends; the open ends lie in no voltage level).
  std::vector<network::Terminal> kept;
  kept.reserve(out.terminals.size());
  for (std::size_t i = 0; i < out.terminals.size(); ++i) {
    if (!dropped_terminals.count(i)) kept.push_back(std::move(out.terminals[i]));
  }
  out.terminals = std::move(kept);
  const std::string list = comma_list(samples);
  notes.push_back(Diagnostic::from_entry(
      codes::EMIT_XIIDM_FAMILY[WriterKind::ElementRelabeled],
      std::to_string(n_lines) + " line(s) ending at a bus that no voltage level holds were written "
          "as XIIDM boundary lines (" + std::to_string(n_ties) +
          " pair(s) of them as tie lines); the open-end bus and its load and generator are the "
          "boundary lines' p0, q0 and generation" +
          (n_paired_loads ? " (at " + std::to_string(n_paired_loads) +
                                " tie line(s) the two cancelling loads, one to each line)"
                          : std::string()) +
          ", and each line's shunt admittance lies whole on its network side: " + list));
  return out;
}

namespace {

// Counted ids of one kind of note, the first five kept.
struct Counted {
  std::size_t n = 0;
  std::vector<std::string> samples;
  void add(std::string_view id) {
    ++n;
    if (samples.size() < 5) samples.push_back(bq(id));
  }
  std::string list() const { return tally_samples(samples, n); }
};

// Each boundary line of the hierarchy (unpaired only, or tie line halves
// too) that stands for a branch to its calculation load's bus: the line, its
// branch, its load and which end of the branch is the boundary's.
template <class Visit>
void each_boundary_line(const network::BalancedNetwork& net,
                        const network::DetailedConnectivity& h, bool with_paired, Visit visit) {
  const core::table::TextViewSet paired = network::tie_line_half_ids(h);
  core::table::TextViewMap<const network::Branch*> branch_of;
  for (const auto& br : *net->branches) {
    if (br.uid) branch_of.emplace(*br.uid, &br);
  }
  core::table::TextViewMap<const network::Load*> load_of;
  for (const auto& l : *net->loads) {
    if (l.uid) load_of.emplace(*l.uid, &l);
  }
  for (const auto& bl : h.boundary_lines) {
    if (!bl.calculation_load || (!with_paired && paired.count(bl.component.local_id()))) continue;
    const auto br = branch_of.find(bl.component.local_id());
    const auto at = load_of.find(bl.calculation_load->local_id());
    if (br == branch_of.end() || at == load_of.end()) continue;
    const BusNumber open = at->second->bus;
    if (br->second->to != open && br->second->from != open) continue;
    visit(bl, *br->second, *at->second, br->second->to == open);
  }
}

void push_note(std::vector<Diagnostic>& notes, WriterKind kind, const Counted& c,
               const std::string& text) {
  if (c.n) notes.push_back(Diagnostic::from_entry(codes::EMIT_XIIDM_FAMILY[kind], text + c.list()));
}

}  // namespace

void note_boundary_end_admittance(const network::BalancedNetwork& net,
                                  const network::DetailedConnectivity& h,
                                  std::vector<Diagnostic>& notes) {
  Counted moved;
  each_boundary_line(net, h, true, [&](const network::BoundaryLine& bl, const network::Branch& br,
                                       const network::Load&, bool open_is_to) {
    const network::BranchCharging c = network::end_charging(br);
    const double g = open_is_to ? c.g_to : c.g_fr, b = open_is_to ? c.b_to : c.b_fr;
    if (g != 0.0 || b != 0.0) moved.add(bl.component.local_id());
  });
  push_note(notes, WriterKind::ValueSubstituted, moved,
            std::to_string(moved.n) +
                " boundary line(s) hold shunt admittance (g, b) at their boundary end, which an "
                "XIIDM boundary line has no place for: each is written with its whole shunt "
                "admittance on its network side: ");
}

void note_boundary_buses(const network::BalancedNetwork& net,
                         const network::DetailedConnectivity& h, std::vector<Diagnostic>& notes) {
  if (h.boundary_lines.empty()) return;
  const network::BusPositions buses(*net->buses);
  Counted areas, voltages, states, bases;
  each_boundary_line(net, h, false, [&](const network::BoundaryLine& bl, const network::Branch& br,
                                        const network::Load& load, bool open_is_to) {
    const std::string_view id = bl.component.local_id();
    if (load.in_service != br.in_service) states.add(id);
    const std::size_t* o_at = buses.find(open_is_to ? br.to : br.from);
    const std::size_t* i_at = buses.find(open_is_to ? br.from : br.to);
    if (!o_at || !i_at || br.from == br.to) return;
    const network::Bus& o = (*net->buses)[*o_at];
    const network::Bus& i = (*net->buses)[*i_at];
    if (o.area != i.area) areas.add(id);
    if (!(o.base_kv == i.base_kv)) bases.add(id);
    if (!(o.vm == i.vm) || !(o.va == i.va)) voltages.add(id);
  });
  auto of = [](const Counted& c) {
    return " of the boundary bus of " + std::to_string(c.n) + " boundary line(s) ";
  };
  push_note(notes, WriterKind::FieldDropped, areas,
            "bus `area`" + of(areas) +
                "dropped: an XIIDM boundary line has no place for the area of its boundary end "
                "(an X-node's), and a reading gives that bus its network side's area: ");
  push_note(notes, WriterKind::FieldDropped, voltages,
            "bus solved voltage (`vm`, `va`)" + of(voltages) +
                "dropped: an XIIDM boundary line keeps no voltage at its boundary end, and a "
                "reading derives that bus's voltage from its network side: ");
  push_note(notes, WriterKind::FieldDropped, bases,
            "bus `base_kv`" + of(bases) +
                "dropped: an XIIDM boundary line lies in its network side's voltage level, whose "
                "nominal voltage a reading gives that bus: ");
  push_note(notes, WriterKind::ValueSubstituted, states,
            "load `in_service` at the boundary bus of " + std::to_string(states.n) +
                " boundary line(s) written as the line's: the load is the boundary line's p0, "
                "q0, in service exactly when the line is connected (and a reading gives the bus "
                "`kind` ISOLATED behind a disconnected line): ");
}

void note_level_bases(const network::BalancedNetwork& net,
                      const network::DetailedConnectivity& h, std::vector<Diagnostic>& notes) {
  const network::BusPositions buses(*net->buses);
  Counted bases;
  std::unordered_set<BusNumber> met;
  for (const auto& vl : h.voltage_levels)
    for (const BusNumber n : vl.buses) {
      const std::size_t* at = buses.find(n);
      if (at == nullptr || (*net->buses)[*at].base_kv == vl.nominal_kv || !met.insert(n).second)
        continue;
      const auto& uid = (*net->buses)[*at].uid;
      bases.add(uid ? *uid : std::to_string(n));
    }
  push_note(notes, WriterKind::FieldDropped, bases,
            "bus `base_kv` of " + std::to_string(bases.n) +
                " bus(es) other than their voltage level's nominal voltage dropped: an XIIDM bus "
                "has no base voltage of its own, and a reading gives it its level's, so its "
                "solved voltage and the per-unit impedance (`r`, `x`) and admittance of the lines "
                "at it read back restated on that base: ");
}

namespace {

// The buses no voltage level holds that equipment uses (other than the
// boundary lines' and tie lines' own records), with those a switch joins
// to them.
std::unordered_set<BusNumber> unheld_buses_in_use(const network::BalancedNetwork& net,
                                                  const network::DetailedConnectivity& h,
                                                  const std::vector<bool>& written_as_boundary) {
  std::unordered_set<BusNumber> placed;
  for (const auto& vl : h.voltage_levels) placed.insert(vl.buses.begin(), vl.buses.end());
  const auto& branches = *net->branches;
  std::unordered_set<BusNumber> absorbed;
  for (std::size_t i = 0; i < branches.size() && i < written_as_boundary.size(); ++i) {
    if (!written_as_boundary[i]) continue;
    if (!placed.count(branches[i].from)) absorbed.insert(branches[i].from);
    if (!placed.count(branches[i].to)) absorbed.insert(branches[i].to);
  }
  // What the hierarchy's boundary lines and tie lines stand for in the
  // tables (their branch, load and generator) is written with them.
  core::table::TextHashSet boundary_branches, boundary_loads, boundary_generators;
  for (const auto& bl : h.boundary_lines) {
    if (!bl.calculation_load) continue;
    boundary_branches.insert(std::string(bl.component.local_id()));
    boundary_loads.insert(std::string(bl.calculation_load->local_id()));
    if (bl.calculation_generator)
      boundary_generators.insert(std::string(bl.calculation_generator->local_id()));
  }
  for (const auto& t : h.tie_lines) {
    if (t.calculation_branch) boundary_branches.insert(std::string(t.calculation_branch->local_id()));
  }
  std::unordered_set<BusNumber> used;
  auto use = [&](BusNumber b) {
    if (!placed.count(b) && !absorbed.count(b)) used.insert(b);
  };
  for (std::size_t i = 0; i < branches.size(); ++i) {
    if (i < written_as_boundary.size() && written_as_boundary[i]) continue;
    if (branches[i].uid && boundary_branches.count(*branches[i].uid)) continue;
    use(branches[i].from);
    use(branches[i].to);
  }
  for (const auto& l : *net->loads) {
    if (!l.uid || !boundary_loads.count(*l.uid)) use(l.bus);
  }
  for (const auto& g : *net->generators) {
    if (!g.uid || !boundary_generators.count(*g.uid)) use(g.bus);
  }
  for (const auto& s : *net->shunts) use(s.bus);
  for (const auto& s : *net->static_var_compensators) use(s.bus);
  for (const auto& s : *net->storage) use(s.bus);
  for (const auto& d : *net->hvdc) {
    use(d.from);
    use(d.to);
  }
  for (const auto& t : *net->transformers_3w) {
    for (const auto& w : t.windings) use(w.bus);
  }
  for (const auto& s : *net->switches) {
    if (used.count(s.from) || used.count(s.to)) {
      use(s.from);
      use(s.to);
    }
  }
  return used;
}

}  // namespace

// Buses that the retained hierarchy leaves out (a PSS/E case whose
// node-breaker data covers some substations, a boundary node that is not
// written as boundary lines) still hold lines and injections: each such bus
// that some equipment uses gets a bus-breaker voltage level of its own (buses
// joined by a balanced switch share one), in one added substation (or in the
// substation a transformer joins it to), so that every line is written with
// both terminals and nothing at the bus is lost.
std::optional<network::DetailedConnectivity> levels_for_unheld_buses(
    const network::BalancedNetwork& net, const network::DetailedConnectivity& h,
    const std::vector<bool>& written_as_boundary, std::vector<Diagnostic>& notes) {
  const std::unordered_set<BusNumber> used = unheld_buses_in_use(net, h, written_as_boundary);
  if (used.empty()) return std::nullopt;
  // Identities not yet taken in the document.
  core::table::TextHashSet taken;
  for (const auto& s : h.substations) taken.insert(std::string(s.component.local_id()));
  for (const auto& v : h.voltage_levels) taken.insert(std::string(v.component.local_id()));
  for (const auto& b : h.bus_breaker_buses) taken.insert(std::string(b.component.local_id()));
  for (const auto& s : h.switches) taken.insert(std::string(s.component.local_id()));
  auto fresh = [&](std::string base) {
    std::string id = base;
    for (int k = 2; taken.count(id); ++k) id = base + "-" + std::to_string(k);
    taken.insert(id);
    return id;
  };
  std::vector<const network::Bus*> buses;
  for (const auto& b : *net->buses) {
    if (used.count(b.id)) buses.push_back(&b);
  }
  std::unordered_map<BusNumber, std::size_t> pos;
  for (std::size_t i = 0; i < buses.size(); ++i) pos.emplace(buses[i]->id, i);
  std::vector<std::size_t> parent(buses.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  auto root = [&](std::size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  for (const auto& s : *net->switches) {
    const auto a = pos.find(s.from), b = pos.find(s.to);
    if (a == pos.end() || b == pos.end()) continue;
    const double x = buses[a->second]->base_kv, y = buses[b->second]->base_kv;
    if (std::memcmp(&x, &y, sizeof x) != 0) continue;
    const std::size_t ra = root(a->second), rb = root(b->second);
    if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
  }
  // IIDM contains a transformer in one substation: a derived level that a
  // transformer joins to a level of the hierarchy goes into that level's
  // substation (the first such transformer decides), as PowSybl's PSS/E
  // import groups the buses transformers join.
  std::unordered_map<BusNumber, const ComponentId*> substation_of_held;
  for (const auto& vl : h.voltage_levels) {
    if (!vl.substation) continue;
    for (BusNumber b : vl.buses) substation_of_held.try_emplace(b, &*vl.substation);
  }
  std::unordered_map<std::size_t, const ComponentId*> joined_to;
  auto join_ends = [&](BusNumber a, BusNumber b) {
    const auto at = pos.find(a);
    const auto held = substation_of_held.find(b);
    if (at != pos.end() && held != substation_of_held.end())
      joined_to.try_emplace(root(at->second), held->second);
  };
  for (const auto& br : *net->branches) {
    if (!is_transformer(br)) continue;
    join_ends(br.from, br.to);
    join_ends(br.to, br.from);
  }
  for (const auto& t : *net->transformers_3w) {
    for (const auto& a : t.windings)
      for (const auto& b : t.windings) join_ends(a.bus, b.bus);
  }
  network::DetailedConnectivity out = h;
  const auto substation = ComponentId::checked("substation", fresh("kelvane-substation"));
  if (!substation) return std::nullopt;
  std::size_t in_added = 0;
  std::vector<std::string> moved;
  std::map<std::size_t, std::size_t> level_of_root;
  std::unordered_map<BusNumber, ComponentId> bus_id_of;
  std::vector<std::string> samples;
  for (std::size_t i = 0; i < buses.size(); ++i) {
    const network::Bus& b = *buses[i];
    const std::size_t r = root(i);
    auto [it, made] = level_of_root.try_emplace(r, out.voltage_levels.size());
    if (made) {
      const auto vl = ComponentId::checked(
          "voltage_level", fresh("kelvane-vl-" + std::to_string(buses[r]->id)));
      if (!vl) return std::nullopt;
      const auto home = joined_to.find(r);
      const ComponentId& in = home == joined_to.end() ? *substation : *home->second;
      if (home == joined_to.end()) {
        ++in_added;
      } else {
        moved.push_back(bq(vl->local_id()) + " in " + bq(in.local_id()));
      }
      out.voltage_levels.push_back(network::VoltageLevel{
          *vl, in, buses[r]->base_kv, std::nullopt, std::nullopt,
          network::TopologyKind::bus_breaker, {}});
    }
    auto& vl = out.voltage_levels[it->second];
    vl.buses.push_back(b.id);
    const double lo = b.vmin * b.base_kv, hi = b.vmax * b.base_kv;
    if (std::isfinite(lo) && (!vl.low_voltage_limit_kv || lo > *vl.low_voltage_limit_kv))
      vl.low_voltage_limit_kv = lo;
    if (std::isfinite(hi) && (!vl.high_voltage_limit_kv || hi < *vl.high_voltage_limit_kv))
      vl.high_voltage_limit_kv = hi;
    const auto bus = ComponentId::checked("bus", fresh("kelvane-bus-" + std::to_string(b.id)));
    if (!bus) return std::nullopt;
    bus_id_of.emplace(b.id, *bus);
    out.bus_breaker_buses.push_back(
        network::BusBreakerBus{*bus, vl.component, b.id, b.vm * b.base_kv, b.va});
    if (samples.size() < 5) samples.push_back(b.uid ? "`" + *b.uid + "`" : std::to_string(b.id));
  }
  for (auto& vl : out.voltage_levels) {
    if (vl.low_voltage_limit_kv && vl.high_voltage_limit_kv &&
        *vl.low_voltage_limit_kv > *vl.high_voltage_limit_kv) {
      vl.low_voltage_limit_kv.reset();
      vl.high_voltage_limit_kv.reset();
    }
  }
  std::size_t n_switches = 0;
  for (const auto& s : *net->switches) {
    const auto a = pos.find(s.from), b = pos.find(s.to);
    if (a == pos.end() || b == pos.end() || root(a->second) != root(b->second)) continue;
    const auto sid = ComponentId::checked("switch", fresh(s.uid.value_or(
        "kelvane-switch-" + std::to_string(s.from) + "-" + std::to_string(s.to))));
    if (!sid) continue;
    const auto& vl = out.voltage_levels[level_of_root.at(root(a->second))];
    out.switches.push_back(network::TopologySwitch{
        *sid, vl.component, network::TopologySwitchKind::breaker,
        network::TopologyEndpoint{network::TopologyEndpointKind::bus, bus_id_of.at(s.from)},
        network::TopologyEndpoint{network::TopologyEndpointKind::bus, bus_id_of.at(s.to)},
        !s.closed, true});
    ++n_switches;
  }
  if (in_added)
    out.substations.push_back(network::Substation{*substation, std::nullopt, std::nullopt, {}});
  const std::string list = tally_samples(samples, buses.size());
  std::string joined;
  if (!moved.empty()) {
    constexpr std::size_t kMovedSamples = 5;
    for (std::size_t i = 0; i < moved.size() && i < kMovedSamples; ++i)
      joined += (i ? ", " : "") + moved[i];
    if (moved.size() > kMovedSamples) joined += ", ...";
    joined = "; " + std::to_string(moved.size()) +
             " of those level(s), joined by a transformer to a level of another substation, were "
             "written in that substation, as IIDM contains a transformer in one substation: " +
             joined;
  }
  notes.push_back(Diagnostic::from_entry(
      codes::EMIT_XIIDM_FAMILY[WriterKind::ValueDefaulted],
      std::to_string(buses.size()) + " bus(es) that no voltage level of the network holds were "
          "written in " + std::to_string(level_of_root.size()) +
          " bus-breaker voltage level(s) derived from them" +
          (in_added ? ", in substation " + bq(substation->local_id()) : std::string()) + " (" +
          std::to_string(n_switches) +
          " switch(es) between them as breakers): " + list + joined));
  return out;
}

}  // namespace kelvane::tx::format::iidm
