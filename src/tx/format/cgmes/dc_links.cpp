// The point-to-point DC links of a CGMES DC model as rows of the balanced
// HVDC table: a DCLineSegment with one converter of one kind at each end,
// each converter coupled to an AC bus and serving that line alone. This is
// the HVDC line with its two converter stations that CGMES tools read from
// such a model; the DC model itself stays in the detail.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/table/text_hasher.hpp"
#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "tx/format/cgmes/assembly.hpp"
#include "tx/format/common/union_find.hpp"

namespace kelvane::tx::format::cgmes::read {

namespace codes = core::diagnostic::codes;
namespace net = network;

namespace {

// A converter of either kind, as the link needs it.
struct LinkConverter {
  const net::VoltageSourceConverter* vsc = nullptr;
  const net::LineCommutatedConverter* lcc = nullptr;
  std::size_t lines = 0;  // the DC lines it sits at

  template <class F>
  decltype(auto) common(F f) const {
    return vsc ? f(*vsc) : f(*lcc);
  }
  const net::ComponentId& component() const {
    return vsc ? vsc->component : lcc->component;
  }
  const net::DcTerminal& terminal(int k) const {
    return common([&](const auto& c) -> const net::DcTerminal& {
      return k == 0 ? c.dc_terminal1 : c.dc_terminal2;
    });
  }
  std::optional<double> pole_loss() const {
    return common([](const auto& c) { return c.pole_loss_active_power_mw; });
  }
  // Whether the converter rectifies by its stated operating mode, else the
  // sign of its active power target.
  std::optional<bool> stated_rectifier() const {
    if (lcc && lcc->operating_mode) return *lcc->operating_mode == net::LccOperatingMode::rectifier;
    return common([](const auto& c) -> std::optional<bool> {
      if (c.target_active_power_mw && *c.target_active_power_mw != 0)
        return *c.target_active_power_mw > 0;
      return std::nullopt;
    });
  }
  // Whether it rectifies by the sign of the power it draws (load sign).
  std::optional<bool> drawing_rectifier() const {
    return common([](const auto& c) -> std::optional<bool> {
      if (c.active_power_at_pcc_mw && *c.active_power_at_pcc_mw != 0)
        return *c.active_power_at_pcc_mw > 0;
      return std::nullopt;
    });
  }
  std::optional<double> dc_current_ka() const {
    auto i = common([](const auto& c) { return c.dc_current_a; });
    if (i) return std::fabs(*i) / 1000;
    return std::nullopt;
  }
  // The active power it takes from the AC grid: its target, else its p.
  double power() const {
    return common([](const auto& c) {
      if (c.target_active_power_mw && *c.target_active_power_mw != 0)
        return std::fabs(*c.target_active_power_mw);
      return std::fabs(c.active_power_at_pcc_mw.value_or(0.0));
    });
  }
};

// The nodes a DC terminal stands on: its topological node and its node.
void node_keys(const net::DcTerminal& t, const net::ComponentId* out[2]) {
  out[0] = t.dc_topological_node ? &*t.dc_topological_node : nullptr;
  out[1] = t.dc_node ? &*t.dc_node : nullptr;
}

std::string key_of(const net::ComponentId& c) {
  return std::string(c.component_type()) + "/" + std::string(c.local_id());
}

// The reactive range of a converter's limits, generator sign.
std::pair<double, double> reactive_range(const net::VoltageSourceConverter& c) {
  // A converter without limits is not limited.
  if (!c.reactive_limits)
    return {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  if (const auto* mm = std::get_if<net::MinMaxReactiveLimits>(&*c.reactive_limits))
    return {mm->minimum_reactive_power_mvar, mm->maximum_reactive_power_mvar};
  const auto& curve = std::get<net::ReactiveCapabilityCurve>(*c.reactive_limits);
  if (curve.points.empty()) return {0.0, 0.0};
  double lo = curve.points.front().minimum_reactive_power_mvar;
  double hi = curve.points.front().maximum_reactive_power_mvar;
  for (const auto& p : curve.points) {
    lo = std::min(lo, p.minimum_reactive_power_mvar);
    hi = std::max(hi, p.maximum_reactive_power_mvar);
  }
  return {lo, hi};
}

// The DC nodes that closed DC switches join, each named by one of its
// group: where no DC topological node states what a switch joins (a model
// held in its DC nodes alone), a converter and the line it serves may stand
// on two nodes of one such group.
class SwitchedNodes {
 public:
  explicit SwitchedNodes(const net::DetailedConnectivity& dc) {
    for (const auto& s : dc.dc_switches) {
      if (s.open.value_or(false) || !s.dc_terminal1 || !s.dc_terminal2) continue;
      const auto& a = *s.dc_terminal1;
      const auto& b = *s.dc_terminal2;
      if (!a.dc_node || !b.dc_node || !a.connected.value_or(true) || !b.connected.value_or(true))
        continue;
      common::union_find::union_(parent_, slot(key_of(*a.dc_node)), slot(key_of(*b.dc_node)));
    }
  }
  // The name of the group of a DC node's key (the key itself when no
  // closed switch joins the node).
  const std::string& group_of(const std::string& key) const {
    const auto it = slot_.find(key);
    if (it == slot_.end()) return key;
    std::size_t root = it->second;
    while (parent_[root] != root) root = parent_[root];
    return keys_[root];
  }

 private:
  std::size_t slot(std::string key) {
    const auto [it, added] = slot_.try_emplace(key, keys_.size());
    if (added) {
      keys_.push_back(std::move(key));
      parent_.push_back(it->second);
    }
    return it->second;
  }
  core::table::TextHashMap<std::size_t> slot_;
  std::vector<std::string> keys_;
  std::vector<std::size_t> parent_;
};

// The converters of the DC model and the DC nodes each stands on: a line
// end with exactly one converter on its node is a converter station end.
struct ConverterIndex {
  std::vector<LinkConverter> converters;
  core::table::TextHashMap<std::vector<std::size_t>> on_node;
  SwitchedNodes groups;

  explicit ConverterIndex(const net::DetailedConnectivity& dc) : groups(dc) {}

  // The key a node is indexed under: a DC topological node's own, a DC
  // node's group's.
  std::string key(const net::ComponentId& node, bool topological) const {
    std::string k = key_of(node);
    return topological ? k : groups.group_of(k);
  }

  // The one converter at a line end, or none. A topological node that joins
  // the ends of several links (an exporter that names the DC node after the
  // AC bus) leaves the end to its own DC node, where one converter stands.
  std::optional<std::size_t> at(const std::optional<net::DcTerminal>& t) const {
    if (!t) return std::nullopt;
    const net::ComponentId* keys[2];
    node_keys(*t, keys);
    for (int n = 0; n < 2; ++n) {
      if (!keys[n]) continue;
      auto it = on_node.find(key(*keys[n], n == 0));
      if (it != on_node.end() && it->second.size() == 1) return it->second.front();
    }
    return std::nullopt;
  }
};

ConverterIndex index_converters(const net::DetailedConnectivity& dc) {
  ConverterIndex index(dc);
  auto& converters = index.converters;
  for (const auto& c : dc.voltage_source_converters) converters.push_back({&c, nullptr});
  for (const auto& c : dc.line_commutated_converters) converters.push_back({nullptr, &c});
  for (std::size_t i = 0; i < converters.size(); ++i) {
    for (int k = 0; k < 2; ++k) {
      const net::ComponentId* keys[2];
      node_keys(converters[i].terminal(k), keys);
      for (int n = 0; n < 2; ++n) {
        if (!keys[n]) continue;
        auto& list = index.on_node[index.key(*keys[n], n == 0)];
        if (std::find(list.begin(), list.end(), i) == list.end()) list.push_back(i);
      }
    }
  }
  return index;
}

struct Candidate {
  const net::DcLine* line;
  std::size_t ends[2];
  // The other pole's line of a symmetrical monopole: the two converters
  // joined by two lines, one at each of their DC terminals.
  const net::DcLine* return_line = nullptr;
};

// The DC lines between two converters of one kind (VsConverter or
// CsConverter at both ends); each converter counts the lines it serves, as
// a station of a point-to-point link serves one.
std::vector<Candidate> point_to_point_lines(const net::DetailedConnectivity& dc,
                                            ConverterIndex& index) {
  std::vector<Candidate> candidates;
  auto& converters = index.converters;
  for (const auto& line : dc.dc_lines) {
    const auto a = index.at(line.dc_terminal1);
    const auto b = index.at(line.dc_terminal2);
    if (!a || !b || *a == *b) continue;
    if ((converters[*a].vsc != nullptr) != (converters[*b].vsc != nullptr)) continue;
    ++converters[*a].lines;
    ++converters[*b].lines;
    candidates.push_back({&line, {*a, *b}});
  }
  // Two lines between the same two converters, each converter at these two
  // alone, are one link through both poles (pypowsybl reads it so, the
  // resistances in series, named after the first line).
  std::vector<Candidate> out;
  std::vector<bool> taken(candidates.size(), false);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (taken[i]) continue;
    Candidate c = candidates[i];
    const auto same_pair = [&](const Candidate& d) {
      return (d.ends[0] == c.ends[0] && d.ends[1] == c.ends[1]) ||
             (d.ends[0] == c.ends[1] && d.ends[1] == c.ends[0]);
    };
    if (converters[c.ends[0]].lines == 2 && converters[c.ends[1]].lines == 2)
      for (std::size_t j = i + 1; j < candidates.size(); ++j)
        if (!taken[j] && same_pair(candidates[j])) {
          c.return_line = candidates[j].line;
          taken[j] = true;
          break;
        }
    out.push_back(c);
  }
  return out;
}

// The direction, set point and losses of a link.
struct LinkFlow {
  bool side1_rectifier = true;
  int rect = 0, inv = 1;
  double nominal = 0.0;  // kV
  double r = 0.0;        // ohm
  double p = 0.0;        // MW the rectifier takes
  double lf[2] = {0.0, 0.0};  // loss factors %, rectifier then inverter
};

// The square of the line current of a link whose power is stated at the
// inverter: the inverter's stated current, else the current that the
// nominal voltage at the rectifier drives through the line to deliver
// `at_inverter` (R i^2 - U i + P = 0; pypowsybl reads such a link so). A
// stated current of 0 with power flowing is no current.
double dc_current_squared(const LinkConverter& inv, double at_inverter, const LinkFlow& f) {
  if (const auto stated = inv.dc_current_ka(); stated && *stated > 0) return *stated * *stated;
  const double u = f.nominal, r = f.r;
  const double disc = u * u - 4 * r * at_inverter;
  const double i = r > 0 && disc >= 0 ? (u - std::sqrt(disc)) / (2 * r) : at_inverter / u;
  return i * i;
}

// Side 1 (the converter at the line's first terminal) rectifies unless its
// own state or that of side 2 says otherwise: a stated mode or active power
// target of either end decides before the power either draws, which an SSH
// states as a starting value (pypowsybl's saves state the same p at both
// ends, and the target at the rectifier alone). The nominal voltage is the
// line's ratedUdc, else the rectifier's; a link without one is not read.
std::optional<LinkFlow> link_flow(const net::DcLine& line, const LinkConverter* const ends[2]) {
  LinkFlow f;
  auto r1 = ends[0]->stated_rectifier(), r2 = ends[1]->stated_rectifier();
  if (!r1 && !r2) {
    r1 = ends[0]->drawing_rectifier();
    r2 = ends[1]->drawing_rectifier();
  }
  f.side1_rectifier = r1 ? *r1 : !r2 || !*r2;
  f.rect = f.side1_rectifier ? 0 : 1;
  f.inv = 1 - f.rect;
  const LinkConverter& rect = *ends[f.rect];
  const LinkConverter& inv = *ends[f.inv];
  f.nominal = line.rated_dc_voltage_kv.value_or(
      rect.common([](const auto& c) { return c.rated_dc_voltage_kv.value_or(0.0); }));
  if (!(f.nominal > 0)) return std::nullopt;
  f.r = line.resistance_ohm.value_or(0.0);
  const double rect_loss = rect.pole_loss().value_or(0.0);
  // The power the rectifier takes; a link whose set point is stated at the
  // inverter takes what the inverter delivers and the losses on the way.
  f.p = rect.power();
  if (f.p == 0 && inv.power() != 0) {
    const double at_inverter = inv.power() + inv.pole_loss().value_or(0.0);
    f.p = at_inverter + f.r * dc_current_squared(inv, at_inverter, f) + rect_loss;
  }
  // The converters' loss factors from their pole losses: the rectifier's
  // on the power it takes, the inverter's on the power the line delivers.
  const double dc_sent = f.p - rect_loss;
  const double delivered = dc_sent - f.r * (dc_sent / f.nominal) * (dc_sent / f.nominal);
  f.lf[0] = f.p != 0 ? rect_loss / f.p * 100 : 0.0;
  f.lf[1] = delivered != 0 ? inv.pole_loss().value_or(0.0) / delivered * 100 : 0.0;
  return f;
}

// One end's converter station and the end's reactive values on the row: a
// VSC's targets (CGMES states the reactive target and power with the load
// sign) and reactive range; an LCC's power factor and the reactive power it
// draws, which is not a range it regulates in.
net::HvdcConverter station_of(const CgmesAssemblyContext& ctx, const LinkConverter& c,
                              net::ComponentId id, bool from_end, std::uint64_t bus, double lf,
                              net::Hvdc& h) {
  net::HvdcConverter conv{std::move(id)};
  conv.loss_factor_percent = lf;
  const double base = bus_base_kv(ctx, bus);
  if (c.vsc) {
    conv.kind = net::HvdcConverterKind::vsc;
    conv.voltage_regulator_on = c.vsc->voltage_regulator_on.value_or(false);
    conv.voltage_setpoint_kv = c.vsc->voltage_setpoint_kv;
    // A converter holding the voltage at its point of common coupling does not
    // control targetQpcc; its reactive set point, the one it returns to when
    // the regulation is off, is the reactive power the SSH states it injects.
    const bool q_from_flow =
        conv.voltage_regulator_on && c.vsc->reactive_power_at_pcc_mvar.has_value();
    if (q_from_flow)
      conv.reactive_power_setpoint_mvar = 0.0 - *c.vsc->reactive_power_at_pcc_mvar;
    else if (c.vsc->reactive_power_setpoint_mvar)
      conv.reactive_power_setpoint_mvar = 0.0 - *c.vsc->reactive_power_setpoint_mvar;
    // The reactive power the end injects: the converter's own, else its target.
    const double q = c.vsc->reactive_power_at_pcc_mvar
                         ? -*c.vsc->reactive_power_at_pcc_mvar
                         : conv.reactive_power_setpoint_mvar.value_or(0.0);
    const double v = conv.voltage_setpoint_kv && base > 0 ? *conv.voltage_setpoint_kv / base
                                                          : 1.0;
    const auto [q_min, q_max] = reactive_range(*c.vsc);
    (from_end ? h.qf : h.qt) = q;
    (from_end ? h.vf : h.vt) = v;
    (from_end ? h.qminf : h.qmint) = q_min;
    (from_end ? h.qmaxf : h.qmaxt) = q_max;
  } else {
    conv.kind = net::HvdcConverterKind::lcc;
    const double pq = std::fabs(c.lcc->active_power_at_pcc_mw.value_or(0.0));
    const double qq = c.lcc->reactive_power_at_pcc_mvar.value_or(0.0);
    if (pq != 0 || qq != 0) conv.power_factor = pq / std::hypot(pq, qq);
    (from_end ? h.qf : h.qt) = -qq;
    (from_end ? h.qminf : h.qmint) = -qq;
    (from_end ? h.qmaxf : h.qmaxt) = -qq;
  }
  return conv;
}

// Whether a converter's AC side is connected: no AC terminal of it stated
// disconnected. A station whose AC terminal is open is out of service, as
// pypowsybl reads it; like pypowsybl, an SvStatus does not decide (SmallGrid
// states its in-service converters out of service there).
bool ac_side_connected(const CgmesAssemblyContext& ctx, std::string_view converter) {
  if (const auto* terminals = ctx.terminals.terminals_of(converter))
    for (const auto& t : *terminals)
      if (ctx.terminals.connected_of(t) == false) return false;
  return true;
}

// The row of one link: the rectifier's bus is `from`, the loss model is
// the constant loss of the line resistance at the set point and the sum of
// the loss factors; the power range is the converters' largest maxP (else
// the set point) from 0; the row is in service when every converter DC
// terminal and both converters' AC sides are connected. None when an end
// has no AC bus or no valid converter identity.
std::optional<net::Hvdc> link_row(const CgmesAssemblyContext& ctx, const Candidate& cand,
                                  const std::vector<LinkConverter>& converters) {
  const LinkConverter* const ends[2] = {&converters[cand.ends[0]], &converters[cand.ends[1]]};
  const std::size_t lines = cand.return_line ? 2 : 1;
  if (ends[0]->lines != lines || ends[1]->lines != lines) return std::nullopt;
  std::optional<std::uint64_t> buses[2];
  for (int s = 0; s < 2; ++s) buses[s] = terminal_bus(ctx, ends[s]->component().local_id(), 0);
  if (!buses[0] || !buses[1]) return std::nullopt;
  net::DcLine line = *cand.line;
  if (cand.return_line)
    line.resistance_ohm =
        line.resistance_ohm.value_or(0.0) + cand.return_line->resistance_ohm.value_or(0.0);
  const auto flow = link_flow(line, ends);
  if (!flow) return std::nullopt;
  const double p = flow->p, nominal = flow->nominal;
  // A line whose loss at the nominal voltage would be more than the power
  // it carries states no link (a rated voltage far too low): no row, rather
  // than one of absurd power and loss. A loss of all of it is a link that
  // delivers nothing (a MATPOWER line of loss0 equal to its flow is written
  // so), within a rounding.
  if (p > 0 && flow->r * (p / nominal) * (p / nominal) > p * (1 + 1e-9)) {
    const double stated = std::max(ends[0]->power(), ends[1]->power());
    ctx.sink.add("DC line `" + std::string(line.component.local_id()) +
                 "` cannot carry its converters' " + core::num::plain(stated) +
                 " MW at the nominal " + core::num::plain(nominal) + " kV over " +
                 core::num::plain(flow->r) +
                 " ohm, its loss being more than that; it is kept in the DC model only, not read "
                 "as an HVDC line");
    return std::nullopt;
  }
  net::Hvdc h;
  h.from = *buses[flow->rect];
  h.to = *buses[flow->inv];
  h.pf = p;
  h.loss0 = (p / nominal) * (p / nominal) * flow->r;
  h.loss1 = (flow->lf[0] + flow->lf[1]) / 100;
  h.pt = p - h.loss0 - p * h.loss1;
  h.resistance_ohm = flow->r;
  h.nominal_voltage_kv = nominal;
  h.converters_mode = flow->side1_rectifier
                          ? net::ConvertersMode::side1_rectifier_side2_inverter
                          : net::ConvertersMode::side1_inverter_side2_rectifier;
  double max_p = 0.0;
  bool connected = true;
  for (int s = 0; s < 2; ++s) {
    const LinkConverter& c = *ends[s];
    for (int k = 0; k < 2; ++k) connected = connected && c.terminal(k).connected.value_or(true);
    connected = connected && ac_side_connected(ctx, c.component().local_id());
    max_p = std::max(max_p, c.common([](const auto& x) {
      return std::fabs(x.maximum_active_power_mw.value_or(0.0));
    }));
    auto id = net::ComponentId::checked("hvdc_converter", c.component().local_id());
    if (!id) continue;
    const bool from_end = s == flow->rect;
    (s == 0 ? h.converter1 : h.converter2) = station_of(
        ctx, c, std::move(*id), from_end, *buses[s], flow->lf[from_end ? 0 : 1], h);
  }
  if (!h.converter1 || !h.converter2) return std::nullopt;
  if (h.converter1->kind == h.converter2->kind) h.converter_kind = h.converter1->kind;
  h.in_service = connected;
  h.pmin = 0.0;
  h.pmax = max_p > 0 ? max_p : p;
  h.uid = std::string(line.component.local_id());
  return h;
}

// The DC lines no HVDC row stands for stay in the DC model alone, which the
// formats that state DC links as HVDC lines do not carry: one note names them.
void note_lines_left(const CgmesAssemblyContext& ctx, const net::DetailedConnectivity& dc,
                     const std::unordered_set<const net::DcLine*>& told) {
  std::vector<std::string> left;
  for (const auto& line : dc.dc_lines)
    if (!told.count(&line)) left.emplace_back(line.component.local_id());
  if (left.empty()) return;
  ctx.sink.add(std::to_string(left.size()) +
                   " DC line segment(s) do not join two converters of one kind that serve them "
                   "alone (through DC nodes, their DC topological nodes or closed DC switches), "
                   "so no HVDC line stands for them: they are kept in the DC model only " +
                   sample_list(left));
}

}  // namespace

std::vector<net::Hvdc> read_dc_links(const CgmesAssemblyContext& ctx,
                                     const net::DetailedConnectivity& dc) {
  std::vector<net::Hvdc> out;
  if (dc.dc_lines.empty()) return out;
  auto index = index_converters(dc);
  std::vector<std::string> pole_pairs;
  // The DC lines an HVDC row stands for, or that a note of their own names.
  std::unordered_set<const net::DcLine*> told;
  const std::size_t findings = ctx.sink.findings.size();
  for (const auto& cand : point_to_point_lines(dc, index)) {
    auto row = link_row(ctx, cand, index.converters);
    if (!row) {
      if (ctx.sink.findings.size() != findings) told.insert(cand.line);
      continue;
    }
    told.insert(cand.line);
    if (cand.return_line) {
      told.insert(cand.return_line);
      pole_pairs.push_back(*row->uid + " with " +
                           std::string(cand.return_line->component.local_id()));
    }
    out.push_back(std::move(*row));
  }
  note_lines_left(ctx, dc, told);
  if (!out.empty()) {
    std::string sample;
    for (std::size_t i = 0; i < out.size() && i < 3; ++i)
      sample += (i ? ", " : "") + *out[i].uid;
    std::string pairs;
    if (!pole_pairs.empty())
      pairs = "; " + std::to_string(pole_pairs.size()) +
              " of them the two pole lines of a symmetrical monopole, read as one line of both "
              "resistances in series " +
              sample_list(pole_pairs);
    ctx.sink.add(std::to_string(out.size()) +
                     " DC line segment(s) between two converters were read as HVDC lines with "
                     "their converter stations, the DC model kept as detail (first: " +
                     sample + ")" + pairs,
                 &codes::READ_CGMES_VALUE_APPROXIMATED);
  }
  return out;
}

}  // namespace kelvane::tx::format::cgmes::read
