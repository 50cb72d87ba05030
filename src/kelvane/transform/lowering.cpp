// The multiconductor-to-balanced lowering: the driver with its closed-switch
// merge, the element stages (voltage bases, buses, lines, transformers,
// loads, shunts, generators), assembly, validation and the history entry.
#include "kelvane/transform/lowering.hpp"

#include <cmath>
#include <numbers>

#include "core/table/text_hasher.hpp"
#include "kelvane/transform/conductor_matrix.hpp"
#include "kelvane/transform/findings.hpp"
#include "kelvane/transform/frame.hpp"
#include "tx/network/domain.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::transform {

using namespace detail;
namespace dm = dist::model;
namespace tn = tx::network;

void join_bus_groups(std::vector<std::size_t>& parent, std::size_t a, std::size_t b) {
  const std::size_t ra = find_bus_group(parent, a);
  const std::size_t rb = find_bus_group(parent, b);
  parent[std::max(ra, rb)] = std::min(ra, rb);
}

std::size_t find_bus_group(std::vector<std::size_t>& parent, std::size_t x) {
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

namespace {

constexpr double kMega = 1'000'000.0;

using Lookup = core::table::TextHashMap<std::size_t>;

struct Context {
  std::vector<std::string> assumptions;
  std::vector<std::string> approximations;
  std::vector<std::string> losses;
  std::vector<Diagnostic> findings;
  core::module::JsonMap parameters;
  const dm::MulticonductorNetworkTables* net = nullptr;
  double base_mva = 0.0;
  GroundedNames grounded;
  // Lower-cased bus id -> balanced bus id of its group; -> root position.
  core::table::TextHashMap<std::uint64_t> bus_ids;
  core::table::TextHashMap<std::size_t> groups;
  std::map<std::string, std::string> merges;
  std::vector<std::string> removed_switches;
  // Lower-cased bus id -> base voltage (V, line to line).
  core::table::TextHashMap<double> bases;

  std::optional<std::uint64_t> balanced_bus_id_of(std::string_view name) const {
    auto it = bus_ids.find(ascii_lower(name));
    if (it == bus_ids.end()) return std::nullopt;
    return it->second;
  }
  double bus_base_voltage(std::string_view name) const {
    auto it = bases.find(ascii_lower(name));
    // Every declared bus was based; a name not declared has no balanced id
    // and never gets here.
    if (it == bases.end()) std::abort();
    return it->second;
  }
  bool has_error() const {
    for (const auto& f : findings)
      if (f.is_error()) return true;
    return false;
  }
  LoweringRefusal refuse() const { return LoweringRefusal{findings, base_mva}; }
};

double sum_from_negative_zero(const std::vector<double>& values) {
  double s = -0.0;
  for (double v : values) s += v;
  return s;
}

tn::Extras extras_naming(std::string_view key, const std::string& value) {
  tn::Extras e;
  e.emplace(std::string(key), core::json::Value(value));
  return e;
}

// The reduction of the complex matrix scaled from its parts; square parts of
// up to eight conductors go through a stack buffer instead of row vectors
// (the same entries, so the same result).
std::variant<Cx3, std::string> reduce_scaled(const RealRows& re, const RealRows& im, double factor,
                                             const Positions& active, const Positions& inactive) {
  constexpr std::size_t kFlat = 8;
  const std::size_t n = re.size();
  bool flat = n == im.size() && n <= kFlat && active.size() == 3;
  for (std::size_t i = 0; flat && i < n; ++i) flat = re[i].size() == n && im[i].size() == n;
  if (!flat)
    return reduce_to_active_conductors(scaled_complex_matrix(re, im, factor), active, inactive);
  std::array<Cx, kFlat * kFlat> m;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) m[i * n + j] = {re[i][j] * factor, im[i][j] * factor};
  return reduce_to_active_conductors(m.data(), n, active, inactive);
}

// The first usable source's |V1|, reporting the sources that cannot be used.
std::optional<double> reference_base(Context& c, const BusLookup& buses) {
  const auto& sources = c.net->sources;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const dm::VoltageSource& s = sources[i];
    const dm::DistBus* bus = buses.find(s.bus);
    if (bus == nullptr) {
      c.findings.push_back(
          make_finding(codes::TRANSFORM_MULTI_TO_BALANCED_UNKNOWN_SOURCE_BUS,
                       "voltage source " + s.name + " references unknown bus " + s.bus,
                       pointer("sources", i, "bus")));
      continue;
    }
    const auto active = active_terminal_indices(s.terminal_map, bus, c.grounded);
    if (active.size() != 3) continue;
    const auto v1 = positive_sequence_voltage(s.v_magnitude, s.v_angle, active);
    if (!v1) {
      c.findings.push_back(make_finding(codes::TRANSFORM_MULTI_TO_BALANCED_INVALID_PHASE_REFERENCE,
                                        "voltage source " + s.name +
                                            " does not carry finite three phase voltage "
                                            "magnitudes and angles",
                                        pointer("sources", i)));
      continue;
    }
    const double m = modulus(*v1);
    if (!(std::isfinite(m) && m != 0.0)) {
      c.findings.push_back(make_finding(
          codes::TRANSFORM_MULTI_TO_BALANCED_INVALID_PHASE_REFERENCE,
          "voltage source " + s.name + " produced a non-positive positive-sequence voltage base",
          pointer("sources", i)));
      continue;
    }
    c.assumptions.push_back("voltage base synthesized from source " + s.name +
                            " positive-sequence voltage: " + num(m / 1000.0) + " kV line-to-line");
    return m;
  }
  return std::nullopt;
}

// Fills the bus base map; false when no source is usable (the finding is
// then among the context's findings).
bool derive_voltage_bases(Context& c, const BusLookup& buses) {
  const auto reference = reference_base(c, buses);
  if (!reference) {
    if (!c.has_error())
      c.findings.push_back(
          make_finding(codes::TRANSFORM_MULTI_TO_BALANCED_MISSING_PHASE_REFERENCE,
                       "multiconductor to balanced lowering requires a finite three phase "
                       "voltage source reference"));
    return false;
  }
  const auto& net = *c.net;
  // The base index: for equal lower-cased ids the last bus wins.
  Lookup index;
  for (std::size_t i = 0; i < net.buses.size(); ++i)
    index.insert_or_assign(ascii_lower(net.buses[i].id), i);
  const auto at = [&](std::string_view name) -> std::optional<std::size_t> {
    auto it = index.find(ascii_lower(name));
    if (it == index.end()) return std::nullopt;
    return it->second;
  };
  std::vector<std::size_t> island(net.buses.size());
  for (std::size_t i = 0; i < island.size(); ++i) island[i] = i;
  for (const auto& line : net.lines) {
    const auto a = at(line.bus_from), b = at(line.bus_to);
    if (a && b) join_bus_groups(island, *a, *b);
  }
  for (const auto& sw : net.switches) {
    if (sw.open) continue;
    const auto a = at(sw.bus_from), b = at(sw.bus_to);
    if (a && b) join_bus_groups(island, *a, *b);
  }
  std::map<std::size_t, double> island_base;
  for (const auto& s : net.sources) {
    const auto pos = buses.position(s.bus);
    if (!pos) continue;
    const auto active = active_terminal_indices(s.terminal_map, &net.buses[*pos], c.grounded);
    if (active.size() != 3) continue;
    const auto v1 = positive_sequence_voltage(s.v_magnitude, s.v_angle, active);
    if (!v1) continue;
    const double m = modulus(*v1);
    if (!(std::isfinite(m) && m > 0.0)) continue;
    island_base.emplace(find_bus_group(island, *pos), m);
  }
  struct Edge {
    std::size_t a, b;
    double va, vb;
  };
  std::vector<Edge> edges;
  for (const auto& t : net.transformers) {
    const auto shape = check_transformer_shape(buses, t, c.grounded);
    const auto* pair = std::get_if<0>(&shape);
    if (pair == nullptr) continue;
    const auto a = at(pair->first->bus), b = at(pair->second->bus);
    if (a && b) edges.push_back({*a, *b, pair->first->v_ref, pair->second->v_ref});
  }
  for (bool changed = !edges.empty(); changed;) {
    changed = false;
    for (const Edge& e : edges) {
      const std::size_t ra = find_bus_group(island, e.a), rb = find_bus_group(island, e.b);
      const bool ka = island_base.count(ra) != 0, kb = island_base.count(rb) != 0;
      if (ka && !kb) {
        island_base.emplace(rb, e.vb);
        changed = true;
      } else if (kb && !ka) {
        island_base.emplace(ra, e.va);
        changed = true;
      }
    }
  }
  for (std::size_t i = 0; i < net.buses.size(); ++i) {
    auto it = island_base.find(find_bus_group(island, i));
    double base = *reference;
    if (it != island_base.end())
      base = it->second;
    else
      c.losses.push_back("bus " + net.buses[i].id +
                         " voltage base defaulted to the reference base");
    c.bases.insert_or_assign(ascii_lower(net.buses[i].id), base);
  }
  return true;
}

std::vector<tn::Bus> lower_buses(Context& c) {
  const auto& net = *c.net;
  const std::size_t n = net.buses.size();
  std::vector<std::string> lower(n);
  for (std::size_t i = 0; i < n; ++i) lower[i] = ascii_lower(net.buses[i].id);
  // Members of each group as a list threaded through `next`, in table order.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> head(n, kNone), tail(n, kNone), next(n, kNone);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t g = c.groups.at(lower[i]);
    if (head[g] == kNone)
      head[g] = i;
    else
      next[tail[g]] = i;
    tail[g] = i;
  }
  std::vector<std::size_t> group;
  Lookup source_at, generator_at;
  for (std::size_t k = 0; k < net.sources.size(); ++k)
    source_at.emplace(ascii_lower(net.sources[k].bus), k);
  for (std::size_t k = 0; k < net.generators.size(); ++k)
    generator_at.emplace(ascii_lower(net.generators[k].bus), k);
  std::vector<tn::Bus> out;
  for (std::size_t g = 0; g < n; ++g) {
    if (head[g] == kNone) continue;
    group.clear();
    for (std::size_t m = head[g]; m != kNone; m = next[m]) group.push_back(m);
    const dm::DistBus& rep = net.buses[group[0]];
    const double base = c.bus_base_voltage(rep.id);
    tn::Bus bus;
    bool ref = false, pv = false;
    for (std::size_t m : group) {
      const std::string& key = lower[m];
      if (source_at.count(key))
        ref = true;
      else if (generator_at.count(key))
        pv = true;
    }
    bus.kind = ref ? tn::BusType::ref : pv ? tn::BusType::pv : tn::BusType::pq;
    bool sourced = false;
    for (std::size_t m : group) {
      auto it = source_at.find(lower[m]);
      if (it == source_at.end()) continue;
      sourced = true;
      const dm::VoltageSource& s = net.sources[it->second];
      const auto active = active_terminal_indices(s.terminal_map, &net.buses[m], c.grounded);
      const auto v1 = positive_sequence_voltage(s.v_magnitude, s.v_angle, active);
      if (v1) {
        bus.vm = modulus(*v1) / base;
        bus.va = std::atan2(v1->im, v1->re) * 180.0 / std::numbers::pi;
      } else {
        bus.vm = 1.0;
        bus.va = 0.0;
      }
      break;
    }
    if (!sourced) {
      bus.vm = 1.0;
      bus.va = 0.0;
      c.losses.push_back("bus " + rep.id +
                         " voltage magnitude and angle defaulted to 1.0 p.u. and 0 degrees");
    }
    bool bounded = false;
    for (std::size_t m : group) {
      const dm::DistBus& b = net.buses[m];
      if (b.v_min && b.v_max && std::isfinite(*b.v_min) && std::isfinite(*b.v_max)) {
        bus.vmin = *b.v_min / base;
        bus.vmax = *b.v_max / base;
        bounded = true;
        break;
      }
    }
    if (!bounded) {
      bus.vmin = 0.9;
      bus.vmax = 1.1;
      c.losses.push_back("bus " + rep.id + " voltage bounds defaulted to 0.9/1.1 p.u.");
    }
    for (std::size_t m : group) {
      const dm::DistBus& b = net.buses[m];
      const dm::DistBusBounds& r = *b.bounds;
      if (r.vpn_min || r.vpn_max || r.vpp_min || r.vpp_max || r.vpos_min || r.vpos_max ||
          r.vneg_max || r.vzero_max || r.vn_max)
        c.losses.push_back("bus " + b.id + " conductor voltage bound families dropped");
    }
    bus.id = c.bus_ids.at(lower[group[0]]);
    bus.name = rep.id;
    bus.base_kv = base / 1000.0;
    bus.area = 1;
    bus.zone = 1;
    bus.extras = extras_naming("multiconductor_bus_id", rep.id);
    out.push_back(std::move(bus));
  }
  return out;
}

// The positive-sequence element of a reduced line matrix, with the coupling
// note and remark when the sequences are coupled.
Cx check_sequence_coupling(Context& c, std::size_t line, const std::string& linecode,
                           std::string_view label, const Cx3& reduced) {
  const Cx3 z = sequence_matrix(reduced);
  const double norm = sequence_coupling_norm(z);
  if (norm > 1e-9) {
    c.approximations.push_back("linecode " + linecode + " " + std::string(label) +
                               " has sequence coupling norm " + num(norm) +
                               "; positive-sequence diagonal retained");
    Diagnostic d = make_finding(codes::TRANSFORM_MULTI_TO_BALANCED_SEQUENCE_COUPLING_DROPPED,
                                "linecode " + linecode + " " + std::string(label) +
                                    " has nonzero sequence coupling; the balanced model keeps "
                                    "the positive-sequence diagonal",
                                pointer("lines", line, "linecode"));
    core::diagnostic::DetailMap details;
    details.emplace("sequence_coupling_norm",
                    std::isfinite(norm) ? core::json::Value(norm) : core::json::Value());
    auto detailed = std::move(d).with_details(std::move(details));
    if (!detailed.ok()) std::abort();
    c.findings.push_back(std::move(detailed).value());
  }
  return z[1][1];
}

// A reduced line matrix, or the fatal finding.
std::optional<Cx> lower_line_matrix(Context& c, std::size_t line, const dm::DistLineCode& code,
                                    std::string_view label, const RealRows& re, const RealRows& im,
                                    double length, const Positions& active,
                                    const Positions& inactive) {
  auto reduced = reduce_scaled(re, im, length, active, inactive);
  if (auto* failure = std::get_if<std::string>(&reduced)) {
    c.findings.push_back(make_finding(
        codes::TRANSFORM_MULTI_TO_BALANCED_INVALID_LINECODE_MATRIX,
        "linecode " + code.name + " " + std::string(label) + " cannot be lowered: " + *failure,
        pointer("lines", line, "linecode")));
    return std::nullopt;
  }
  return check_sequence_coupling(c, line, code.name, label, std::get<Cx3>(reduced));
}

// Rule a (s_max sum) or b (smallest ampacity), or nothing. (Optional lists
// or boxes of one: a line's or its code's.)
template <class OptionalFloats>
std::optional<double> rating_from(const OptionalFloats& s_max, const OptionalFloats& i_max,
                                  const Positions& active, double vb, bool use_s) {
  if (use_s) {
    if (!s_max) return std::nullopt;
    double sum = -0.0;
    std::size_t taken = 0;
    bool finite = true;
    for (std::size_t k : active) {
      if (k >= s_max->size()) continue;
      const double v = (*s_max)[k];
      ++taken;
      finite = finite && std::isfinite(v);
      sum += v;
    }
    if (taken > 0 && finite) return sum / kMega;
    return std::nullopt;
  }
  if (!i_max || active.empty()) return std::nullopt;
  std::optional<double> smallest;
  for (std::size_t k : active) {
    if (k >= i_max->size()) continue;
    const double v = (*i_max)[k];
    if (std::isfinite(v) && v >= 0.0 && (!smallest || v < *smallest)) smallest = v;
  }
  if (!smallest) return std::nullopt;
  return std::sqrt(3.0) * vb * *smallest / kMega;
}

// The line branches; false when a line ends the lowering.
bool lower_lines(Context& c, const BusLookup& buses, const Lookup& linecodes,
                 std::vector<tn::Branch>& out) {
  const auto& net = *c.net;
  const double sb = c.base_mva * kMega;
  for (std::size_t i = 0; i < net.lines.size(); ++i) {
    const dm::DistLine& line = net.lines[i];
    auto lc = linecodes.find(ascii_lower(line.linecode));
    if (lc == linecodes.end()) {
      c.findings.push_back(
          make_finding(codes::TRANSFORM_MULTI_TO_BALANCED_UNKNOWN_LINECODE,
                       "line " + line.name + " references unknown linecode `" + line.linecode + "`",
                       pointer("lines", i, "linecode")));
      continue;
    }
    const dm::DistLineCode& code = net.linecodes[lc->second];
    const dm::DistBus* from_bus = buses.find(line.bus_from);
    const dm::DistBus* to_bus = buses.find(line.bus_to);
    if (!phase_maps_agree(from_bus, line.terminal_map_from, to_bus, line.terminal_map_to,
                          c.grounded)) {
      c.findings.push_back(make_finding(codes::TRANSFORM_MULTI_TO_BALANCED_PHASE_MAP_MISMATCH,
                                        "line " + line.name +
                                            " connects different active terminal orders and "
                                            "cannot be lowered transparently",
                                        pointer("lines", i)));
      continue;
    }
    const auto from = c.balanced_bus_id_of(line.bus_from);
    if (!from) {
      c.findings.push_back(
          make_finding(codes::TRANSFORM_MULTI_TO_BALANCED_UNKNOWN_BUS,
                       "line " + line.name + " references unknown bus " + line.bus_from,
                       pointer("lines", i, "bus_from")));
      continue;
    }
    const auto to = c.balanced_bus_id_of(line.bus_to);
    if (!to) {
      c.findings.push_back(
          make_finding(codes::TRANSFORM_MULTI_TO_BALANCED_UNKNOWN_BUS,
                       "line " + line.name + " references unknown bus " + line.bus_to,
                       pointer("lines", i, "bus_to")));
      continue;
    }
    const Positions active = active_terminal_indices(line.terminal_map_from, from_bus, c.grounded);
    const Positions inactive =
        inactive_terminal_indices(line.terminal_map_from, from_bus, c.grounded);
    if (!std::isfinite(line.length)) {
      c.findings.push_back(
          make_finding(codes::TRANSFORM_MULTI_TO_BALANCED_NONFINITE_LINE_LENGTH,
                       "line " + line.name + " has no finite length (" + num(line.length) +
                           "), so its impedance cannot be scaled",
                       pointer("lines", i, "length"))
              .with_suggested_action(
                  "give the line a length in meters, or drop it from the network"));
      return false;
    }
    const auto z1 = lower_line_matrix(c, i, code, "series impedance", code.r_series, code.x_series,
                                      line.length, active, inactive);
    if (!z1) return false;
    const auto y_from = lower_line_matrix(c, i, code, "from shunt admittance", code.g_from,
                                          code.b_from, line.length, active, inactive);
    if (!y_from) return false;
    const auto y_to = lower_line_matrix(c, i, code, "to shunt admittance", code.g_to, code.b_to,
                                        line.length, active, inactive);
    if (!y_to) return false;
    const double vb = c.bus_base_voltage(line.bus_from);
    const double zb = vb * vb / sb;
    std::optional<double> rating = rating_from(line.s_max, line.i_max, active, vb, true);
    if (!rating) rating = rating_from(line.s_max, line.i_max, active, vb, false);
    if (!rating) rating = rating_from(code.s_max, code.i_max, active, vb, true);
    if (!rating) rating = rating_from(code.s_max, code.i_max, active, vb, false);
    if (!rating) {
      rating = 0.0;
      c.losses.push_back("line " + line.name + " thermal rating defaulted to 0 MVA");
    }
    tn::Branch br;
    br.from = *from;
    br.to = *to;
    br.r = z1->re / zb;
    br.x = z1->im / zb;
    tn::BranchCharging ch;
    ch.g_fr = y_from->re * zb;
    ch.b_fr = y_from->im * zb;
    ch.g_to = y_to->re * zb;
    ch.b_to = y_to->im * zb;
    br.b = ch.b_fr + ch.b_to;
    br.charging = ch;
    br.rate_a = br.rate_b = br.rate_c = *rating;
    br.tap = 0.0;
    br.shift = 0.0;
    br.angmin = -360.0;
    br.angmax = 360.0;
    br.in_service = true;
    br.extras = extras_naming("multiconductor_line", line.name);
    out.push_back(std::move(br));
  }
  return true;
}

void lower_transformers(Context& c, const BusLookup& buses, std::vector<tn::Branch>& out) {
  const auto& net = *c.net;
  const double sb = c.base_mva * kMega;
  for (const auto& t : net.transformers) {
    const auto shape = check_transformer_shape(buses, t, c.grounded);
    const auto* pair = std::get_if<0>(&shape);
    if (pair == nullptr) continue;
    const dm::DistWinding& w0 = *pair->first;
    const dm::DistWinding& w1 = *pair->second;
    const auto from = c.balanced_bus_id_of(w0.bus);
    const auto to = c.balanced_bus_id_of(w1.bus);
    if (!from || !to) continue;
    const double vb0 = c.bus_base_voltage(w0.bus), vb1 = c.bus_base_voltage(w1.bus);
    const double v0 = w0.v_ref, v1 = w1.v_ref, s0 = w0.s_rating, s1 = w1.s_rating;
    const double tap = (w0.tap * v0 / vb0) / (w1.tap * v1 / vb1);
    const double shift = v0 < v1 ? -30.0 : 30.0;
    const double r_w = (w0.r_pct + w1.r_pct * s0 / s1) / 100.0;
    const double x_w = t.xsc_pct[0] / 100.0;
    const double ratio = v0 / vb0;
    const double factor = ratio * ratio * (sb / s0);
    c.assumptions.push_back("transformer " + t.name + " lowered as a balanced branch with tap " +
                            core::num::fixed(tap, 6) + " and the ANSI " + num(shift) +
                            " degree connection shift (high voltage side leads)");
    if (std::fabs(s0 / s1 - 1.0) > 1e-9)
      c.assumptions.push_back(
          "transformer " + t.name + ": the low winding resistance was converted from its own " +
          core::num::fixed(s1 / 1000.0, 3) + " kVA base onto the high winding " +
          core::num::fixed(s0 / 1000.0, 3) + " kVA base");
    if (w0.r_neutral || w0.x_neutral || w1.r_neutral || w1.x_neutral)
      c.losses.push_back("transformer " + t.name + " neutral grounding impedance dropped");
    if (t.xsc_pct.size() > 1)
      c.losses.push_back("transformer " + t.name + " extra short circuit reactances dropped");
    tn::Branch br;
    br.from = *from;
    br.to = *to;
    br.r = r_w * factor;
    br.x = x_w * factor;
    br.b = 0.0;
    br.rate_a = br.rate_b = br.rate_c = s0 / kMega;
    br.tap = tap;
    br.shift = shift;
    br.angmin = -360.0;
    br.angmax = 360.0;
    br.in_service = true;
    br.extras = extras_naming("multiconductor_transformer", t.name);
    out.push_back(std::move(br));
  }
}

std::vector<tn::Load> lower_loads(Context& c) {
  const auto& loads = c.net->loads;
  std::vector<tn::Load> out;
  out.reserve(loads.size());
  for (std::size_t i = 0; i < loads.size(); ++i) {
    const dm::DistLoad& load = loads[i];
    const auto bus = c.balanced_bus_id_of(load.bus);
    if (!bus) {
      c.findings.push_back(make_finding(codes::TRANSFORM_MULTI_TO_BALANCED_UNKNOWN_BUS,
                                        "load " + load.name + " references unknown bus " + load.bus,
                                        pointer("loads", i, "bus")));
      continue;
    }
    // Constant power is what a balanced load is; any other model is lost.
    if (!std::holds_alternative<dm::ConstantPowerModel>(load.voltage_model)) {
      c.losses.push_back("load " + load.name +
                         " voltage model dropped; balanced load is constant power");
      c.findings.push_back(make_finding(
          codes::TRANSFORM_MULTI_TO_BALANCED_DROPPED_LOAD_VOLTAGE_MODEL,
          "load " + load.name +
              " voltage model cannot be represented by the conservative balanced lowering",
          pointer("loads", i, "voltage_model")));
    }
    tn::Load l;
    l.bus = *bus;
    l.p = sum_from_negative_zero(load.p_nom) / kMega;
    l.q = sum_from_negative_zero(load.q_nom) / kMega;
    l.in_service = true;
    l.extras = extras_naming("multiconductor_load", load.name);
    out.push_back(std::move(l));
  }
  return out;
}

// The shunts; false when a shunt ends the lowering.
bool lower_shunts(Context& c, const BusLookup& buses, std::vector<tn::Shunt>& out) {
  const auto& shunts = c.net->shunts;
  for (std::size_t i = 0; i < shunts.size(); ++i) {
    const dm::DistShunt& sh = shunts[i];
    const auto bus = c.balanced_bus_id_of(sh.bus);
    if (!bus) {
      c.findings.push_back(make_finding(codes::TRANSFORM_MULTI_TO_BALANCED_UNKNOWN_BUS,
                                        "shunt " + sh.name + " references unknown bus " + sh.bus,
                                        pointer("shunts", i, "bus")));
      continue;
    }
    const dm::DistBus* record = buses.find(sh.bus);
    const Positions active = active_terminal_indices(sh.terminal_map, record, c.grounded);
    const Positions inactive = inactive_terminal_indices(sh.terminal_map, record, c.grounded);
    Cx y{};
    if (active.size() != 3) {
      c.approximations.push_back("shunt " + sh.name + " has " + std::to_string(active.size()) +
                                 " active terminal(s); diagonal admittance projected with "
                                 "missing phases as zero");
      double g = -0.0, b = -0.0;
      for (std::size_t k : active) {
        if (k < sh.g.size() && k < sh.b.size() && k < sh.g[k].size() && k < sh.b[k].size()) {
          g += sh.g[k][k];
          b += sh.b[k][k];
        }
      }
      y = active.empty() ? Cx{0.0, 0.0} : Cx{g / 3.0, b / 3.0};
    } else {
      auto reduced = reduce_scaled(sh.g, sh.b, 1.0, active, inactive);
      if (auto* failure = std::get_if<std::string>(&reduced)) {
        c.findings.push_back(make_finding(codes::TRANSFORM_MULTI_TO_BALANCED_INVALID_SHUNT_MATRIX,
                                          "shunt " + sh.name + " cannot be lowered: " + *failure,
                                          pointer("shunts", i)));
        return false;
      }
      y = sequence_matrix(std::get<Cx3>(reduced))[1][1];
    }
    const double vb = c.bus_base_voltage(sh.bus);
    tn::Shunt s;
    s.bus = *bus;
    s.g = y.re * (vb * vb) / kMega;
    s.b = y.im * (vb * vb) / kMega;
    s.in_service = true;
    s.extras = extras_naming("multiconductor_shunt", sh.name);
    out.push_back(std::move(s));
  }
  return true;
}

std::vector<tn::Generator> lower_generators(Context& c, const std::vector<tn::Bus>& lowered) {
  std::map<std::uint64_t, double> vm_of;
  for (const auto& b : lowered) vm_of.emplace(b.id, b.vm);
  const auto& gens = c.net->generators;
  std::vector<tn::Generator> out;
  for (std::size_t i = 0; i < gens.size(); ++i) {
    const dm::DistGenerator& g = gens[i];
    const auto bus = c.balanced_bus_id_of(g.bus);
    if (!bus) {
      c.findings.push_back(make_finding(codes::TRANSFORM_MULTI_TO_BALANCED_UNKNOWN_BUS,
                                        "generator " + g.name + " references unknown bus " + g.bus,
                                        pointer("generators", i, "bus")));
      continue;
    }
    tn::Generator out_g;
    out_g.bus = *bus;
    out_g.energy_source = tn::EnergySource::other;
    out_g.pg = sum_from_negative_zero(g.p_nom) / kMega;
    out_g.qg = sum_from_negative_zero(g.q_nom) / kMega;
    const auto limit = [&](const std::optional<dm::Floats>& values, double fallback,
                           std::string_view what, std::string_view of) {
      if (values) return sum_from_negative_zero(*values) / kMega;
      c.losses.push_back("generator " + g.name + " " + std::string(what) + " defaulted to " +
                         std::string(of));
      return fallback;
    };
    out_g.pmin = limit(g.p_min, out_g.pg, "p_min", "pg");
    out_g.pmax = limit(g.p_max, out_g.pg, "p_max", "pg");
    out_g.qmin = limit(g.q_min, out_g.qg, "q_min", "qg");
    out_g.qmax = limit(g.q_max, out_g.qg, "q_max", "qg");
    if (g.cost) c.losses.push_back("generator " + g.name + " scalar distribution cost dropped");
    if (g.s_max || g.i_max)
      c.losses.push_back("generator " + g.name + " per-conductor rating fields dropped");
    auto vm = vm_of.find(*bus);
    out_g.vg = vm == vm_of.end() ? 1.0 : vm->second;
    out_g.mbase = c.base_mva;
    out_g.in_service = true;
    out_g.voltage_regulation_on = true;
    out.push_back(std::move(out_g));
  }
  return out;
}

core::module::HistoryEntry build_lowering_history(const Context& c) {
  auto id = core::module::check_history_id_str(kLoweringIdentity);
  if (!id.ok()) std::abort();
  auto started = core::module::check_history_operation_name(
      std::move(id).value(), core::module::HistoryKind::Transform, kLoweringName);
  if (!started.ok()) std::abort();
  core::module::HistoryEntry entry = std::move(started).value();
  entry.input_type = "kelvane.MulticonductorNetwork";
  entry.output_type = "kelvane.BalancedNetwork";
  entry.parameters = c.parameters;
  std::vector<std::string> assumptions = c.assumptions;
  for (const auto& a : c.approximations) assumptions.push_back("approximation: " + a);
  for (const auto& [merged, survivor] : c.merges)
    assumptions.push_back("bus " + merged + " merged into bus " + survivor);
  for (const auto& s : c.removed_switches)
    assumptions.push_back("switch " + s + " removed by its bus merge");
  entry.assumptions = cap_history_notes(assumptions, "assumptions");
  entry.losses = cap_history_notes(c.losses, "losses");
  return entry;
}

// The balanced value-domain repairs, each reported as a warning.
void repair_value_domains(Context& c, tn::BalancedNetwork& network) {
  const auto reports = tn::check_value_domains(network);
  if (reports.empty()) return;
  for (const auto& r : reports) {
    const auto text_of = [&](std::string_view key) {
      auto it = r.details().find(key);
      if (it == r.details().end() || !it->second.is_string()) return std::string();
      return std::string(it->second.as_string());
    };
    const std::string field = text_of("field");
    double repaired = 0.0;
    if (auto it = r.details().find("repaired_value");
        it != r.details().end() && it->second.is_number())
      repaired = it->second.as_f64();
    // The target is /<table>/<position>/<field>.
    const std::string& target = r.target() ? *r.target() : std::string();
    const std::size_t a = target.find('/', 1);
    const std::size_t b = a == std::string::npos ? a : target.find('/', a + 1);
    if (b != std::string::npos) {
      const std::string table = target.substr(1, a - 1);
      const std::size_t pos = std::stoull(target.substr(a + 1, b - a - 1));
      if (table == "buses") {
        auto& bus = network.make_mut().buses.mut()[pos];
        if (field == "vm") bus.vm = repaired;
        if (field == "va") bus.va = repaired;
      } else if (table == "generators") {
        auto& gen = network.generators_mut()[pos];
        if (field == "vg") gen.vg = repaired;
        if (field == "mbase") gen.mbase = repaired;
      }
    }
    c.findings.push_back(
        make_finding(codes::TRANSFORM_MULTI_TO_BALANCED_BALANCED_VALUE_DOMAIN,
                     text_of("element") + " field `" + field +
                         "` is outside its value domain after lowering")
            .with_suggested_action(
                "Inspect the multiconductor source values before using the lowered model."));
  }
}

std::variant<LoweredNetwork, LoweringRefusal> lower_network_elements(Context& c) {
  const auto& net = *c.net;
  const BusLookup buses(net.buses);
  if (!derive_voltage_bases(c, buses)) return c.refuse();
  std::vector<tn::Bus> bus_records = lower_buses(c);
  Lookup linecodes;
  for (std::size_t k = 0; k < net.linecodes.size(); ++k)
    linecodes.emplace(ascii_lower(net.linecodes[k].name), k);
  std::vector<tn::Branch> branches;
  branches.reserve(net.lines.size() + net.transformers.size());
  if (!lower_lines(c, buses, linecodes, branches)) return c.refuse();
  lower_transformers(c, buses, branches);
  std::vector<tn::Load> loads = lower_loads(c);
  std::vector<tn::Shunt> shunts;
  if (!lower_shunts(c, buses, shunts)) return c.refuse();
  std::vector<tn::Generator> generators = lower_generators(c, bus_records);
  for (const auto& cap : net.capacitors)
    c.losses.push_back("capacitor " + cap.name +
                       " dropped: a rated bank has no balanced shunt equivalent");
  if (c.has_error()) return c.refuse();

  tn::BalancedNetwork network(net.name ? *net.name : std::string("lowered-multiconductor"),
                              c.base_mva);
  auto& body = network.make_mut();
  body.base_frequency = net.base_frequency;
  body.source_format = tn::SourceFormat::in_memory;
  body.buses.mut() = std::move(bus_records);
  body.loads.mut() = std::move(loads);
  body.branches.mut() = std::move(branches);
  body.shunts.mut() = std::move(shunts);
  body.generators.mut() = std::move(generators);
  if (auto failure = tn::validate_network(network, "network")) {
    c.findings.push_back(make_finding(
        codes::TRANSFORM_MULTI_TO_BALANCED_INVALID_BALANCED_OUTPUT,
        "lowered balanced network failed structural validation: " + failure->display()));
    return c.refuse();
  }
  repair_value_domains(c, network);
  core::module::HistoryEntry history = build_lowering_history(c);
  return LoweredNetwork{std::move(network), std::move(c.findings), std::move(history),
                        std::move(c.removed_switches), std::move(c.merges)};
}

}  // namespace

std::variant<LoweredNetwork, LoweringRefusal> lower_network_to_balanced(
    const dm::MulticonductorNetwork& network, double base_mva) {
  LoweringReadiness ready = check_lowering_readiness(network, base_mva);
  if (!ready.ready()) return LoweringRefusal{std::move(ready.findings), base_mva};
  const auto& net = network.tables();
  Context c;
  c.net = &net;
  c.base_mva = base_mva;
  c.assumptions = std::move(ready.assumptions);
  c.approximations = std::move(ready.approximations);
  c.findings = std::move(ready.findings);
  c.parameters.insert_or_assign("convention", core::json::Value(std::string(kConventionText)));
  c.parameters.insert_or_assign("base_mva", core::json::Value(base_mva));
  c.assumptions.push_back("balanced power base: " + num(base_mva) + " MVA");
  c.assumptions.push_back("balanced bus ids are synthesized from multiconductor bus order");
  c.approximations.push_back(
      "wire-coordinate branch and shunt matrices are projected to positive sequence");
  c.approximations.push_back(
      "phase injection records are aggregated into scalar balanced injections");
  c.approximations.push_back(
      "units are converted from W/var/V/ohm/siemens/radians to MW/MVAr/per-unit/degrees");
  for (const auto& sw : net.switches) {
    if (sw.open) {
      c.losses.push_back("open switches dropped from balanced model");
      break;
    }
  }
  // Closed-switch merge: a name resolves to the first bus of that id in
  // table order, and a group's root is its first bus.
  Lookup names;
  for (std::size_t i = 0; i < net.buses.size(); ++i) names.emplace(ascii_lower(net.buses[i].id), i);
  std::vector<std::size_t> parent(net.buses.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  for (const auto& sw : net.switches) {
    if (sw.open) continue;
    auto a = names.find(ascii_lower(sw.bus_from));
    auto b = names.find(ascii_lower(sw.bus_to));
    if (a == names.end() || b == names.end()) continue;
    join_bus_groups(parent, a->second, b->second);
    c.removed_switches.push_back(sw.name);
    c.assumptions.push_back("closed switch " + sw.name + " merged bus " + sw.bus_to + " into bus " +
                            sw.bus_from + " and was removed; no impedance was invented for it");
  }
  std::vector<std::uint64_t> group_id(net.buses.size(), 0);
  std::uint64_t counter = 0;
  for (std::size_t i = 0; i < net.buses.size(); ++i) {
    const std::size_t r = find_bus_group(parent, i);
    if (r == i)
      group_id[i] = ++counter;
    else
      c.merges.insert_or_assign(net.buses[i].id, net.buses[r].id);
    c.groups.emplace(ascii_lower(net.buses[i].id), r);
  }
  for (std::size_t i = 0; i < net.buses.size(); ++i)
    c.bus_ids.emplace(ascii_lower(net.buses[i].id), group_id[find_bus_group(parent, i)]);
  c.grounded = grounded_terminal_names(net.buses);
  return lower_network_elements(c);
}

std::variant<Module, ModuleLoweringFailure> lower_module_to_balanced(Module module,
                                                                     double base_mva) {
  const auto refuse = [&](const core::diagnostic::DiagnosticInfo& entry, std::string message) {
    LoweringRefusal r{{Diagnostic::from_entry(entry, message)}, base_mva};
    return ModuleLoweringFailure{std::move(module), std::move(r)};
  };
  const auto* network = module.value.get_if<dm::MulticonductorNetwork>();
  if (network == nullptr)
    return refuse(codes::TRANSFORM_MULTI_TO_BALANCED_WRONG_MODEL_KIND,
                  "the module carries a " + std::string(module.value.type_name()) +
                      " value; the balanced lowering takes a multiconductor network");
  auto lowered = lower_network_to_balanced(*network, base_mva);
  if (auto* refusal = std::get_if<LoweringRefusal>(&lowered))
    return ModuleLoweringFailure{std::move(module), std::move(*refusal)};
  LoweredNetwork& result = std::get<LoweredNetwork>(lowered);
  const std::size_t d = module.diagnostics.size();
  const std::size_t room =
      d >= core::module::kMaxDiagnostics ? 0 : core::module::kMaxDiagnostics - d;
  if (result.findings.size() > room ||
      module.records.history.size() >= core::module::kMaxHistoryEntries)
    return refuse(codes::TRANSFORM_MULTI_TO_BALANCED_RECORD_CAP,
                  "the module cannot hold the lowering's findings and history entry; export a "
                  "fresh module before lowering");

  auto id = core::module::check_history_id_str(
      allocate_history_id(module.records.history, kLoweringIdentity));
  if (!id.ok()) std::abort();
  core::module::HistoryEntry entry = std::move(result.history);
  entry.id = std::move(id).value();

  Module out{ModuleValue(std::move(result.network)), std::move(module.diagnostics),
             std::move(module.records)};
  out.records.retained_source.reset();
  out.records.value_read_from_source = false;
  out.records.source_map.clear();
  for (auto& diagnostic : out.diagnostics) diagnostic.clear_target();
  for (auto& finding : result.findings) {
    finding.clear_target();
    if (!core::module::push_diagnostic(out, std::move(finding)).ok()) std::abort();
  }
  if (!core::module::push_history_entry(out, std::move(entry)).ok()) std::abort();
  return out;
}

}  // namespace kelvane::transform
