#include "tx/format/pypsa/writer.hpp"

#include <algorithm>
#include <limits>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/num/shortest.hpp"
#include "core/table/text_hasher.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/notes/loss_report.hpp"
#include "tx/format/notes/writer_notes.hpp"
#include "tx/format/pypsa/csv.hpp"
#include "tx/network/load_model.hpp"
#include "tx/network/star.hpp"
#include "tx/network/switch_merge.hpp"

namespace kelvane::tx::format::pypsa {

namespace net = tx::network;
namespace codes = core::diagnostic::codes;

namespace {

constexpr double kEps = 2.220446049250313e-16;

bool nonzero(double v) {
  return std::fabs(v) > kEps;
}
bool differs(double a, double b) {
  return std::fabs(a - b) > kEps;
}
bool is_transformer(const net::Branch& b) {
  return !(b.tap == 0.0) || !(b.shift == 0.0);
}
// A transformer whose shunt admittance splits evenly between its ends: PyPSA's
// "pi" model places half of `b` and `g` at each end (the from end's half
// through the tap ratio), as the network's charging does. Other shunts are
// written at the from end, in PyPSA's default "t" model.
bool pi_shunt(const net::Branch& b) {
  if (!b.charging) return nonzero(b.b / 2);
  const auto& c = *b.charging;
  return (nonzero(c.b_fr) || nonzero(c.g_fr)) && !differs(c.b_fr, c.b_to) &&
         !differs(c.g_fr, c.g_to);
}
std::string cnt(std::size_t n) {
  return std::to_string(n);
}
const char* flag(bool b) {
  return b ? "true" : "false";
}

// One CSV row appended field by field: texts as given, numbers in the plain
// form of number_text().
void field(std::string& s, std::string_view t) {
  s += t;
}
void field(std::string& s, double v) {
  char buf[core::num::kPlainBufferSize];
  s.append(buf, core::num::write_plain(buf, v));
}
// An element name: its kind's prefix and its number in the table.
struct Numbered {
  std::string_view prefix;
  std::size_t n;
};
void field(std::string& s, Numbered t) {
  s += t.prefix;
  char buf[20];
  s.append(buf, core::num::write_u64(buf, t.n));
}
// The same fields written through a cursor, and the room each may take.
char* put_field(char* p, std::string_view t) {
  std::memcpy(p, t.data(), t.size());
  return p + t.size();
}
char* put_field(char* p, double v) {
  return p + core::num::write_plain(p, v);
}
char* put_field(char* p, Numbered t) {
  std::memcpy(p, t.prefix.data(), t.prefix.size());
  return p + t.prefix.size() + core::num::write_u64(p + t.prefix.size(), t.n);
}
std::size_t field_room(std::string_view t) {
  return t.size();
}
std::size_t field_room(double) {
  return core::num::kPlainBufferSize;
}
std::size_t field_room(Numbered t) {
  return t.prefix.size() + 20;
}
// A row is made on the stack when the room its fields may take fits, and
// appended at once; a wider one goes field by field.
constexpr std::size_t kRowRoom = 8192;
template <class... Fields>
void row(std::string& s, const Fields&... fields) {
  const std::size_t room = (field_room(fields) + ...) + sizeof...(Fields);
  bool first = true;
  if (room <= kRowRoom) {
    char buf[kRowRoom];
    char* p = buf;
    (((first ? void(first = false) : void(*p++ = ',')), p = put_field(p, fields)), ...);
    *p++ = '\n';
    s.append(buf, static_cast<std::size_t>(p - buf));
    return;
  }
  (((first ? void(first = false) : void(s += ',')), field(s, fields)), ...);
  s += '\n';
}

// Puts one note in the writer's place for them.
struct NotePush {
  NotePlace& f;
  void operator()(WriterKind kind, std::string m) const { f(kind, std::move(m)); }
};

// The elements and fields a PyPSA folder has no place for: DC line
// detail, open switches, the emergency voltage band, capability curves,
// voltage dependent loads and the isolated state of a bus.
void element_loss_notes(const net::NetworkBody& nb, const NotePush& push) {
  if (!nb.hvdc->empty())
    push(WriterKind::FieldDropped,
         cnt(nb.hvdc->size()) +
             " dcline(s) written as links: their reactive limits and flows, terminal voltage "
             "setpoints, fixed loss (loss0) and cost have no place in links.csv");
  if (!nb.switches->empty()) {
    const auto closed = static_cast<std::size_t>(std::count_if(
        nb.switches->begin(), nb.switches->end(), [](const net::Switch& w) { return w.closed; }));
    if (closed < nb.switches->size())
      push(WriterKind::RecordDropped,
           cnt(nb.switches->size() - closed) +
               " open switch(es) dropped: a PyPSA folder has no switches, and an open one "
               "joins nothing");
  }
  const auto& buses = *nb.buses;
  if (std::any_of(buses.begin(), buses.end(), [](const net::Bus& b) { return b.evhi || b.evlo; }))
    push(WriterKind::FieldDropped,
         "bus emergency voltage band(s) (EVHI/EVLO) dropped: this writer carries one voltage band");
  if (std::any_of(nb.generators->begin(), nb.generators->end(), [](const net::Generator& g) {
        const auto& c = g.caps;
        return c.pc1 || c.pc2 || c.qc1min || c.qc1max || c.qc2min || c.qc2max || c.ramp_agc ||
               c.ramp_10 || c.ramp_30 || c.ramp_q || c.apf;
      }))
    push(WriterKind::FieldDropped,
         "generator capability/ramp columns dropped: a PyPSA generators.csv row states p_nom and "
         "no reactive capability curve point");
  if (auto n = std::count_if(nb.loads->begin(), nb.loads->end(), net::is_voltage_dependent))
    push(WriterKind::FieldDropped,
         cnt(static_cast<std::size_t>(n)) +
             " voltage dependent load model(s) dropped: PyPSA loads.csv carries static "
             "p_set/q_set only");
  if (auto n = std::count_if(buses.begin(), buses.end(),
                             [](const net::Bus& b) { return b.kind == net::BusType::isolated; }))
    push(WriterKind::FieldDropped,
         cnt(static_cast<std::size_t>(n)) +
             " isolated bus(es) written without status: PyPSA buses carry no active flag, they "
             "read back in service");
}

// What a PyPSA branch cannot carry: transformer angle limits, a second and
// third rating, current ratings, rating sets, solutions and the terminal
// admittance of the shunts it does not hold. Returns the branches of unit
// tap and no shift (a normalized network's relabeled ones).
std::size_t branch_loss_notes(const net::BalancedNetwork& network, const NotePush& push) {
  const auto& nb = network.body();
  std::size_t angles = 0, rates = 0, currents = 0, solutions = 0, admittance = 0, relabeled = 0;
  for (const auto& b : *nb.branches) {
    const bool tr = is_transformer(b);
    if (tr && (b.angmin > -360.0 || b.angmax < 360.0)) ++angles;
    // A second or third rating reads back as 0, even one equal to rate_a.
    if (nonzero(b.rate_b) || nonzero(b.rate_c)) ++rates;
    if (b.current_ratings) ++currents;
    if (b.solution) ++solutions;
    if (!tr) {
      if (b.charging && (differs(b.charging->g_fr, b.charging->g_to) ||
                         differs(b.charging->b_fr, b.charging->b_to)))
        ++admittance;
    } else if (b.charging && !pi_shunt(b)) {
      if (nonzero(b.charging->g_to) || nonzero(b.charging->b_to)) ++admittance;
    }
    if (b.tap == 1.0 && b.shift == 0.0) ++relabeled;
  }
  if (angles)
    push(
        WriterKind::FieldDropped,
        cnt(angles) +
            " transformer angle limit(s) dropped: transformers.csv carries no v_ang_min/v_ang_max");
  if (rates)
    push(WriterKind::FieldDropped,
         cnt(rates) + " branch rate_b/rate_c value set(s) dropped: PyPSA carries one s_nom rating");
  if (currents)
    push(WriterKind::FieldDropped,
         cnt(currents) +
             " branch current rating record(s) dropped: a PyPSA lines.csv row states s_nom in MVA "
             "and no current rating");
  for (auto& m : note_rating_sets_dropped(*nb.branches, kLabel))
    push(WriterKind::RatingSetDropped, std::move(m));
  if (auto m = note_area_records_dropped(network, kLabel, false))
    push(WriterKind::AreasDropped, std::move(*m));
  if (solutions)
    push(WriterKind::FieldDropped,
         cnt(solutions) +
             " branch solution value set(s) dropped: a PyPSA component CSV states case data, and "
             "a flow belongs to a result time series over snapshots this profile does not state");
  if (admittance)
    push(WriterKind::ValueCollapsed,
         cnt(admittance) +
             " branch terminal admittance record(s) collapsed: PyPSA CSV supports symmetric line "
             "and transformer shunts and one-sided transformer shunts only");
  return relabeled;
}

// PyPSA takes one slack per sub-network: a network without a reference bus,
// and reference buses that share a sub-network, are noted.
void slack_loss_notes(const net::NetworkBody& nb, const net::BusPositions& at,
                      const std::vector<net::BranchEnds>& ends, const NotePush& push) {
  const auto& buses = *nb.buses;
  if (std::none_of(buses.begin(), buses.end(),
                   [](const net::Bus& b) { return b.kind == net::BusType::ref; }))
    push(WriterKind::ReferenceMissing,
         "no reference (slack) bus in the source network; power flow tools reject such cases; "
         "to_normalized synthesizes a slack at the largest pmax in service generator bus");
  // PyPSA takes one slack per sub-network: the buses that in-service
  // branches and closed switches (their buses merged) join.
  {
    std::vector<std::size_t> up(buses.size());
    for (std::size_t k = 0; k < up.size(); ++k) up[k] = k;
    auto root = [&](std::size_t x) {
      while (up[x] != x) x = up[x] = up[up[x]];
      return x;
    };
    auto join = [&](net::BusNumber a, net::BusNumber b) {
      const std::size_t *i = at.find(a), *j = at.find(b);
      if (i && j) up[root(*i)] = root(*j);
    };
    const auto& branches = *nb.branches;
    for (std::size_t k = 0; k < branches.size(); ++k)
      if (branches[k].in_service && ends[k].from != net::kUnlisted &&
          ends[k].to != net::kUnlisted)
        up[root(ends[k].from)] = root(ends[k].to);
    for (const auto& w : *nb.switches)
      if (w.closed) join(w.from, w.to);
    std::set<std::size_t> held;
    std::vector<net::BusNumber> unheld;
    for (std::size_t k = 0; k < buses.size(); ++k)
      if (buses[k].kind == net::BusType::ref && !held.insert(root(k)).second)
        unheld.push_back(buses[k].id);
    if (!unheld.empty()) {
      std::string ids;
      for (std::size_t k = 0; k < unheld.size() && k < 3; ++k)
        ids += (k ? ", " : "") + std::to_string(unheld[k]);
      if (unheld.size() > 3) ids += ", ...";
      push(WriterKind::ValueCollapsed,
           cnt(unheld.size()) +
               " reference bus(es) share a sub-network with another: PyPSA takes one slack per "
               "sub-network, so their generators solve as PV and their angles are not held "
               "(buses " + ids + ")");
    }
  }
}

// The values no written column holds, each named with its elements in
// `report`, after the base frequency's note.
void unkept_loss_notes(const net::BalancedNetwork& network, const NotePush& push,
                       LossReport& report) {
  const auto& nb = network.body();
  const auto& buses = *nb.buses;
  if (!(nb.base_frequency == 60.0))
    push(WriterKind::FieldDropped,
         "network base frequency " + number_text(nb.base_frequency) +
             " Hz dropped: a PyPSA folder states none, and reads back at 60 Hz");
  // Every element is looked at; an entry's slot is found once, and a
  // sample text is made only while its entry still takes samples.
  LossCounter va_loss(WriterKind::FieldDropped, "bus", "va",
                      "dropped: buses.csv states no voltage angle (a solved angle is a result "
                      "series)");
  LossCounter zone_loss(WriterKind::FieldDropped, "bus", "zone",
                        "dropped: a PyPSA bus has no zone, and reads back in zone 1");
  LossCounter area_loss(WriterKind::FieldDropped, "bus", "area",
                        "number dropped: a PyPSA bus has no area, and reads back in area 1");
  for (const auto& b : buses) {
    auto id = [&] { return core::num::u64_text(b.id); };
    if (!(b.va == 0.0)) va_loss.add(report, id);
    if (b.zone != 1) zone_loss.add(report, id);
    if (b.area != 1) area_loss.add(report, id);
  }
  LossCounter rating_loss(WriterKind::ValueDefaulted, "transformer", "rate_a",
                          "0 written as s_nom = the base MVA, on which PyPSA states a "
                          "transformer's impedance; it reads back at that rating");
  LossCounter tap_loss(WriterKind::ValueSubstituted, "transformer", "tap",
                       "0 written as tap_ratio 1, the ratio it stands for");
  for (const auto& b : *nb.branches) {
    if (!is_transformer(b)) continue;
    auto sample = [&] { return branch_sample(b); };
    if (!(b.rate_a > 0.0)) rating_loss.add(report, sample);
    if (b.tap == 0.0) tap_loss.add(report, sample);
  }
  LossCounter no_cost_loss(WriterKind::ValueDefaulted, "generator", "cost",
                           "not stated: written as zero marginal costs, which read back as a "
                           "stated zero cost");
  LossCounter cost_terms_loss(WriterKind::FieldDropped, "generator", "cost",
                              "constant term, startup and shutdown costs dropped: PyPSA states "
                              "marginal costs only, read back as a three-term quadratic");
  for (const auto& g : *nb.generators) {
    auto sample = [&] { return generator_sample(g); };
    if (!g.cost) {
      no_cost_loss.add(report, sample);
      continue;
    }
    const auto& c = g.cost->coeffs;
    if (g.cost->model == 2 && !c.empty() && c.size() <= 3 &&
        (c.size() < 3 || !(c.back() == 0.0) || !(g.cost->startup == 0.0) ||
         !(g.cost->shutdown == 0.0)))
      cost_terms_loss.add(report, sample);
  }
  // Areas, switches and 3-winding transformers have notes of their own.
  report_unkept_values(network, {.areas = true, .switches = true, .transformers_3w = true},
                       kLabel, report);
}

// Every note of what the folder cannot carry, before anything is written;
// the values no column holds go to `report`.
void loss_checks(const net::BalancedNetwork& network, const net::BusPositions& pos,
                 const std::vector<net::BranchEnds>& ends, NotePlace& f, LossReport& report) {
  const auto& nb = network.body();
  const NotePush push{f};
  element_loss_notes(nb, push);
  const std::size_t relabeled = branch_loss_notes(network, push);
  slack_loss_notes(nb, pos, ends, push);
  if (nb.source_format == net::SourceFormat::normalized && relabeled)
    push(WriterKind::ElementRelabeled,
         "normalized network: " + cnt(relabeled) +
             " branch(es) have unit tap and no phase shift, so the line/transformer label is not "
             "preserved (the power flow is identical)");
  std::size_t storage = 0;
  for (const auto& s : *nb.storage) {
    const double top = std::max(s.charge_rating, s.discharge_rating);
    if (!(s.thermal_rating == top) ||
        std::isfinite(s.qmin) || std::isfinite(s.qmax) || !(s.r == 0.0) || !(s.x == 0.0) ||
        !(s.p_loss == 0.0) || !(s.q_loss == 0.0) || std::isnan(top))
      ++storage;
  }
  if (storage)
    push(WriterKind::ValueCollapsed,
         cnt(storage) +
             " storage units lose fields PyPSA storage_units cannot carry (thermal_rating, "
             "qmin/qmax, r/x, p_loss/q_loss dropped; the charge and discharge ratings are "
             "p_nom = the larger with p_min_pu and p_max_pu)");
  unkept_loss_notes(network, push, report);
}

}  // namespace

std::string number_text(double value) {
  return core::num::plain(value);
}

namespace {

// A PyPSA folder has no three-winding transformer: each in service is
// written as the network's star model, a star bus, three transformers and
// a shunt for its magnetising admittance, as PyPSA models one. A star bus
// without a winding-1 rated voltage takes its bus's base voltage, so that
// its shunt keeps a per-unit base.
net::BalancedNetwork with_three_winding_stars(const net::BalancedNetwork& given, NotePlace& f) {
  const auto& stars = *given.body().transformers_3w;
  if (stars.empty()) return given;
  std::size_t off = 0, live = 0;
  for (const auto& t : stars) ++(t.in_service ? live : off);
  net::BalancedNetwork out = net::expand_three_winding_stars_at_bus_voltage(given);
  if (live) {
    f(WriterKind::ValueCollapsed,
        cnt(live) +
            " 3-winding transformer(s) written as a star bus and three transformers each, with a "
            "shunt for the magnetising admittance: a PyPSA folder has no 3-winding transformer");
  }
  if (off)
    f(WriterKind::RecordDropped, cnt(off) + " out-of-service 3-winding transformer(s) dropped: a "
                                            "PyPSA folder has no 3-winding transformer");
  return out;
}

}  // namespace

namespace {

// The kind each written bus reads back with, as PyPSA gives it: a bus takes
// PV or Slack from the control of its generators (the control follows the
// bus's kind), every other bus is PQ, and a sub-network (the buses that
// in-service branches join) without a Slack generator takes its first
// in-service generator's bus, else its first bus, as its slack. Names each
// of the first `own` buses (the network's own, not the star buses) whose
// kind reads back otherwise; isolated buses have a note of their own.
void report_read_back_kinds(const net::BalancedNetwork& network, std::size_t own,
                            const std::vector<std::size_t>& group,
                            const net::BusPositions& pos,
                            const std::vector<net::BranchEnds>& ends, LossReport& report) {
  const auto& nb = network.body();
  const auto& buses = *nb.buses;
  std::vector<net::BusType> back(buses.size(), net::BusType::pq);
  auto written = [&](net::BusNumber id) -> std::size_t {
    const std::size_t* at = pos.find(id);
    return at ? group[*at] : buses.size();
  };
  for (const auto& g : *nb.generators) {
    const std::size_t* at = pos.find(g.bus);
    if (!at) continue;
    const auto kind = buses[*at].kind;
    if (kind == net::BusType::ref || kind == net::BusType::pv) back[group[*at]] = kind;
  }
  std::vector<std::size_t> up(buses.size());
  for (std::size_t k = 0; k < up.size(); ++k) up[k] = k;
  auto root = [&](std::size_t x) {
    while (up[x] != x) x = up[x] = up[up[x]];
    return x;
  };
  auto written_at = [&](std::size_t k) { return k == net::kUnlisted ? buses.size() : group[k]; };
  const auto& branches = *nb.branches;
  for (std::size_t k = 0; k < branches.size(); ++k) {
    const std::size_t a = written_at(ends[k].from), b = written_at(ends[k].to);
    if (branches[k].in_service && a < buses.size() && b < buses.size()) up[root(a)] = root(b);
  }
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> slack(buses.size(), kNone);
  for (std::size_t k = 0; k < buses.size(); ++k)
    if (group[k] == k && back[k] == net::BusType::ref) slack[root(k)] = k;
  for (const auto& g : *nb.generators) {
    const std::size_t k = written(g.bus);
    if (!g.in_service || k == buses.size() || slack[root(k)] != kNone) continue;
    slack[root(k)] = k;
    back[k] = net::BusType::ref;
  }
  for (std::size_t k = 0; k < buses.size(); ++k) {
    if (group[k] != k || slack[root(k)] != kNone) continue;
    slack[root(k)] = k;
    back[k] = net::BusType::ref;
  }
  KindPairSlots slots(
      "a PyPSA bus takes PV or Slack from its generators' control, and a sub-network without a "
      "Slack generator takes its first generator's bus, else its first bus, as its slack");
  for (std::size_t k = 0; k < own; ++k) {
    const auto kind = buses[k].kind;
    if (group[k] != k || kind == net::BusType::isolated || back[k] == kind) continue;
    slots.count(report, kind, back[k], [&] { return core::num::u64_text(buses[k].id); });
  }
}

// Generator power limits that are not finite are written as PyPSA's
// default shares of p_nom: a maximum reads back as p_nom, a minimum as 0.
void report_defaulted_limits(const net::Generator& g, LossReport& report) {
  if (!std::isfinite(g.pmax))
    report.add(WriterKind::ValueDefaulted, "generator", "pmax",
               "not finite, written as p_max_pu 1, which reads back as p_nom", generator_sample(g));
  if (!std::isfinite(g.pmin))
    report.add(WriterKind::ValueDefaulted, "generator", "pmin",
               "not finite, written as p_min_pu 0, which reads back as 0", generator_sample(g));
}

}  // namespace

namespace {

// Closed switches: a PyPSA folder has none, and PyPSA's own import of a
// pandapower network joins the buses a closed bus-bus switch connects.
// The buses of each group are written as its first bus in table order:
// `group[k]` is the position of the bus bus k is written as.
struct SwitchGroups {
  std::vector<std::size_t> group;
  std::size_t closed = 0;
  std::vector<std::string> merged;  // the ids of the buses written as another
};

SwitchGroups merge_closed_switches(const net::NetworkBody& nb, const net::BusPositions& pos) {
  const auto& buses = *nb.buses;
  SwitchGroups s;
  s.group = net::closed_switch_groups(buses, *nb.switches, pos);
  s.closed = static_cast<std::size_t>(std::count_if(
      nb.switches->begin(), nb.switches->end(), [](const net::Switch& w) { return w.closed; }));
  for (std::size_t k = 0; k < s.group.size(); ++k)
    if (s.group[k] != k) s.merged.push_back(std::to_string(buses[k].id));
  return s;
}

// Written bus names: its own name when that is unique and is no other
// bus's id text, else the id text (noted); a merged bus takes its group's.
std::vector<std::string> bus_labels(const std::vector<net::Bus>& buses,
                                    const net::BusPositions& pos,
                                    const std::vector<std::size_t>& group,
                                    NotePlace& f) {
  std::vector<std::string> labels(buses.size());
  core::table::TextViewMap<std::size_t> uses;
  uses.reserve(buses.size());
  for (const auto& b : buses)
    if (b.name) ++uses[*b.name];
  // The id text of some bus: canonical decimal digits naming a listed id.
  auto is_id_text = [&](std::string_view t) {
    if (t.empty() || t.size() > 20 || (t.size() > 1 && t.front() == '0')) return false;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    return ec == std::errc() && end == t.data() + t.size() && pos.contains(v);
  };
  std::set<std::string, std::less<>> collisions;
  for (std::size_t k = 0; k < buses.size(); ++k) {
    const auto& b = buses[k];
    std::string own = std::to_string(b.id);
    if (!b.name) {
      labels[k] = std::move(own);
    } else if (uses[*b.name] == 1 && (*b.name == own || !is_id_text(*b.name))) {
      labels[k] = quote_field(*b.name);
    } else {
      labels[k] = std::move(own);
      collisions.insert(*b.name);
    }
  }
  if (!collisions.empty()) {
    std::string list;
    for (const auto& c : collisions) {
      if (!list.empty()) list += ", ";
      list += "`" + c + "`";
    }
    f(codes::READ_PYPSA_NAME_REMAPPED, "buses.csv: bus names " + list +
                                           " collide with another bus name or id; those buses "
                                           "are keyed by their numeric id instead");
  }
  for (std::size_t k = 0; k < labels.size(); ++k)
    if (group[k] != k) labels[k] = labels[group[k]];
  return labels;
}

void note_merged_buses(const SwitchGroups& s, NotePlace& f) {
  if (!s.closed) return;
  std::string ids;
  for (std::size_t k = 0; k < s.merged.size() && k < LossReport::kSamples; ++k)
    ids += (k ? ", " : "") + s.merged[k];
  if (s.merged.size() > LossReport::kSamples) ids += ", ...";
  f(WriterKind::ValueCollapsed,
      cnt(s.closed) + " closed switch(es) collapsed: a PyPSA folder has no switches, so the buses "
                      "each joins are written as one, the first of its group in the bus table, "
                      "as PyPSA's own import joins them; " +
          cnt(s.merged.size()) + " bus(es) merged into another" +
          (s.merged.empty() ? std::string() : " (" + ids + ")"));
}

// One PyPSA folder written file by file, each file one step, after the
// notes of what the folder cannot carry.
class FolderWriter {
 public:
  FolderWriter(const net::BalancedNetwork& given, NotePlace& f, LossReport& losses)
      : given_(given),
        network_(with_three_winding_stars(given, f)),
        nb_(network_.body()),
        buses_(*nb_.buses),
        base_(nb_.base_mva),
        f_(f),
        losses_(losses) {}

  FolderText write() {
    note_unstated_values(network_, losses_);
    if (auto m = note_dropped_on_write(network_, kLabel))
      f_(WriterKind::FieldDropped, std::move(*m));
    pos_ = net::bus_positions(buses_);
    ends_ = net::branch_end_positions(*nb_.branches, pos_);
    const SwitchGroups switches = merge_closed_switches(nb_, pos_);
    group_ = switches.group;
    labels_ = bus_labels(buses_, pos_, group_, f_);
    note_merged_buses(switches, f_);
    loss_checks(network_, pos_, ends_, f_, losses_);
    out_.artifacts.push_back({"network.csv", "name,srid,kelvane_base_mva\n" +
                                                 quote_field(nb_.name) + ",4326," +
                                                 number_text(base_) + "\n"});
    out_.artifacts.push_back({"snapshots.csv", ",snapshot\n0,now\n"});
    buses_csv();
    generators_csv();
    loads_csv();
    branches_csv();
    shunts_csv();
    storage_csv();
    links_csv();
    read_back_notes();
    return std::move(out_);
  }

 private:
  // The written reference text of a bus, quoted once. A reference to no
  // bus keeps its id; the map's elements stay in place as it grows, so two
  // labels of one row never share storage.
  std::string_view label(net::BusNumber id) {
    const std::size_t* at = pos_.find(id);
    return label_at(at ? *at : net::kUnlisted, id);
  }
  // The same for bus `id` found at position k (kUnlisted for none).
  std::string_view label_at(std::size_t k, net::BusNumber id) {
    if (k != net::kUnlisted) return labels_[k];
    auto it = unknown_.find(id);
    if (it != unknown_.end()) return it->second;
    return unknown_.emplace(id, std::to_string(id)).first->second;
  }
  // The base impedance of a bus's voltage level (1 without a voltage); a
  // bus whose base voltage is not a number is written with PyPSA's default
  // of 1 kV, and its impedances on that base.
  double zbase(net::BusNumber id) const {
    const std::size_t* at = pos_.find(id);
    return zbase_at(at ? *at : net::kUnlisted);
  }
  double zbase_at(std::size_t k) const {
    double kv = k != net::kUnlisted ? buses_[k].base_kv : 0.0;
    if (!std::isfinite(kv)) kv = 1.0;
    return (kv > 0.0 && base_ > 0.0) ? kv * kv / base_ : 1.0;
  }
  void buses_csv();
  void generators_csv();
  void generator_notes(const std::size_t (&counts)[6]);
  void loads_csv();
  void branches_csv();
  void shunts_csv();
  void storage_csv();
  void links_csv();
  void read_back_notes();

  const net::BalancedNetwork& given_;
  const net::BalancedNetwork network_;
  const net::NetworkBody& nb_;
  const std::vector<net::Bus>& buses_;
  const double base_;
  NotePlace& f_;  // the notes, before the losses
  // What no column holds, from the first value loss on: every later note
  // is one of these.
  LossReport& losses_;
  net::BusPositions pos_;
  std::vector<net::BranchEnds> ends_;  // of each branch, by position
  std::vector<std::size_t> group_;
  std::vector<std::string> labels_;
  std::unordered_map<net::BusNumber, std::string> unknown_;
  FolderText out_;
};

// Buses: one row per written bus (a merged one is its group's first), with
// its coordinates when some bus has them. A base voltage that is not a
// number (an infinite one) leaves `v_nom` empty, PyPSA's default of 1 kV,
// which the note names.
void FolderWriter::buses_csv() {
  const bool located = std::any_of(buses_.begin(), buses_.end(),
                                   [](const net::Bus& b) { return b.location.has_value(); });
  const auto is_dc_bus = [](const net::Bus& b) { return net::states_dc_carrier(b.extras); };
  const bool carriers = std::any_of(buses_.begin(), buses_.end(), is_dc_bus);
  std::string s = located ? "name,v_nom,v_mag_pu_set,v_mag_pu_min,v_mag_pu_max,x,y"
                          : "name,v_nom,v_mag_pu_set,v_mag_pu_min,v_mag_pu_max";
  s += carriers ? ",carrier\n" : "\n";
  s.reserve(s.size() + buses_.size() * 64);
  auto write = [&](const net::Bus& b, const auto& base_kv) {
    if (!located)
      row(s, label(b.id), base_kv, b.vm, b.vmin, b.vmax);
    else if (b.location)
      row(s, label(b.id), base_kv, b.vm, b.vmin, b.vmax, b.location->x, b.location->y);
    else
      row(s, label(b.id), base_kv, b.vm, b.vmin, b.vmax, "", "");
    // The carrier of a DC bus, which PyPSA solves by its lines' resistance.
    if (carriers) {
      s.pop_back();
      s += is_dc_bus(b) ? ",DC\n" : ",AC\n";
    }
  };
  for (std::size_t k = 0; k < buses_.size(); ++k) {
    if (group_[k] != k) continue;
    const auto& b = buses_[k];
    if (std::isfinite(b.base_kv)) {
      write(b, b.base_kv);
      continue;
    }
    write(b, "");
    losses_.add(WriterKind::ValueDefaulted, "bus", "base_kv",
                "is not a finite number: written as an empty v_nom, PyPSA's default of 1 kV, and "
                "the bus's impedances on that base",
                label(b.id));
  }
  out_.artifacts.push_back({"buses.csv", std::move(s)});
}

// Generators: the control follows the bus's kind; p_nom is the maximum
// (else the dispatch, at least 1) and the limits are its shares; a model 2
// cost's linear and quadratic terms are the marginal costs.
void FolderWriter::generators_csv() {
  std::string s =
      "name,bus,control,p_nom,p_set,q_set,p_min_pu,p_max_pu,marginal_cost,"
      "marginal_cost_quadratic,active,v_mag_pu_set\n";
  // Costs dropped, truncated and empty; non-finite p limits, q limits and
  // machine bases.
  s.reserve(s.size() + nb_.generators->size() * 160);
  std::size_t counts[6] = {};
  auto& [dropped, truncated, empty, limits, qlimits, mbases] = counts;
  std::size_t k = 0;
  for (const auto& g : *nb_.generators) {
    ++k;
    const char* control = "PQ";
    if (const std::size_t* at = pos_.find(g.bus)) {
      if (buses_[*at].kind == net::BusType::ref)
        control = "Slack";
      else if (buses_[*at].kind == net::BusType::pv)
        control = "PV";
    }
    double p_nom = (std::isfinite(g.pmax) && g.pmax > 0.0)
                       ? g.pmax
                       : (std::isnan(g.pg) ? 1.0 : std::max(std::fabs(g.pg), 1.0));
    double pmin_pu = 0.0, pmax_pu = 1.0;
    if (std::isfinite(g.pmin))
      pmin_pu = g.pmin / p_nom;
    else
      ++limits;
    if (std::isfinite(g.pmax))
      pmax_pu = g.pmax / p_nom;
    else
      ++limits;
    double mc = 0.0, mq = 0.0;
    if (g.cost) {
      const auto& c = g.cost->coeffs;
      if (g.cost->model != 2) {
        ++dropped;
      } else if (c.empty()) {
        ++empty;
      } else if (c.size() == 2) {
        mc = c[0];
      } else if (c.size() >= 3) {
        mc = c[c.size() - 2];
        mq = c[c.size() - 3];
        if (c.size() > 3) ++truncated;
      }
    }
    if (std::isfinite(g.qmin) || std::isfinite(g.qmax)) ++qlimits;
    if (!(g.mbase == 0.0) && !(g.mbase == base_)) ++mbases;
    row(s, Numbered{"gen_", k}, label(g.bus), control, p_nom, g.pg, g.qg, pmin_pu, pmax_pu, mc, mq,
        flag(g.in_service), g.vg);
  }
  generator_notes(counts);
  out_.artifacts.push_back({"generators.csv", std::move(s)});
}

void FolderWriter::generator_notes(const std::size_t (&counts)[6]) {
  const auto& [dropped, truncated, empty, limits, qlimits, mbases] = counts;
  const auto note = [&](std::size_t n, WriterKind kind, std::string_view field,
                        std::string_view text) {
    if (n) losses_.add_note(kind, "generator", field, n, cnt(n) + std::string(text));
  };
  note(dropped, WriterKind::FieldDropped, "cost",
       " generator costs dropped: PyPSA carries marginal_cost/marginal_cost_quadratic (model 2) "
       "only");
  note(truncated, WriterKind::ValueTruncated, "cost",
       " generator costs truncated to quadratic for PyPSA marginal cost columns");
  note(empty, WriterKind::ValueDefaulted, "cost",
       " generator costs had no coefficients and were written as zero");
  note(limits, WriterKind::ValueDefaulted, "pmin, pmax",
       " non-finite generator p limit(s) written as the PyPSA defaults (p_min_pu 0, p_max_pu 1)");
  note(qlimits, WriterKind::FieldDropped, "qmin, qmax",
       " generator reactive limit(s) dropped: PyPSA generators carry no q bounds");
  note(mbases, WriterKind::FieldDropped, "mbase",
       " generator machine base(s) (mbase) dropped: PyPSA carries no per generator MVA base");
}

void FolderWriter::loads_csv() {
  std::string s = "name,bus,p_set,q_set,active\n";
  std::size_t k = 0;
  s.reserve(s.size() + nb_.loads->size() * 48);
  for (const auto& l : *nb_.loads)
    row(s, Numbered{"load_", ++k}, label(l.bus), l.p, l.q, flag(l.in_service));
  out_.artifacts.push_back({"loads.csv", std::move(s)});
}

// Lines in ohms and siemens of their from bus's voltage level, with their
// charging summed; transformers in per unit of their rating (else the
// base), an evenly split shunt in PyPSA's "pi" model, another at the from
// end in its "t" model.
void FolderWriter::branches_csv() {
  std::string lines = "name,bus0,bus1,r,x,b,g,s_nom,v_ang_min,v_ang_max,active\n";
  std::string trafos = "name,bus0,bus1,r,x,b,g,s_nom,tap_ratio,phase_shift,active,model\n";
  lines.reserve(lines.size() + nb_.branches->size() * 128);
  trafos.reserve(trafos.size() + nb_.branches->size() * 160);
  bool any_trafo = false;
  std::size_t k = 0;
  for (const auto& br : *nb_.branches) {
    const net::BranchEnds at = ends_[k++];
    const std::string_view from = label_at(at.from, br.from), to = label_at(at.to, br.to);
    if (!is_transformer(br)) {
      const double z = zbase_at(at.from);
      double b = br.b / z, g = 0.0;
      if (br.charging) {
        b = (br.charging->b_fr + br.charging->b_to) / z;
        g = (br.charging->g_fr + br.charging->g_to) / z;
      }
      row(lines, Numbered{"line_", k}, from, to, br.r * z, br.x * z, b, g,
          br.rate_a, br.angmin, br.angmax, flag(br.in_service));
    } else {
      any_trafo = true;
      const double s_nom = br.rate_a > 0.0 ? br.rate_a : base_;
      const bool pi = pi_shunt(br);
      double b = br.b * base_ / s_nom, g = 0.0;
      if (br.charging) {
        b = (pi ? br.charging->b_fr + br.charging->b_to : br.charging->b_fr) * base_ / s_nom;
        g = (pi ? br.charging->g_fr + br.charging->g_to : br.charging->g_fr) * base_ / s_nom;
      }
      row(trafos, Numbered{"transformer_", k}, from, to, br.r * s_nom / base_,
          br.x * s_nom / base_, b, g, s_nom, br.tap == 0.0 ? 1.0 : br.tap, br.shift,
          flag(br.in_service), pi ? "pi" : "t");
    }
  }
  out_.artifacts.push_back({"lines.csv", std::move(lines)});
  if (any_trafo) out_.artifacts.push_back({"transformers.csv", std::move(trafos)});
}

void FolderWriter::shunts_csv() {
  if (nb_.shunts->empty()) return;
  std::string s = "name,bus,g,b,active\n";
  std::size_t k = 0;
  for (const auto& sh : *nb_.shunts) {
    const double z = zbase(sh.bus);
    row(s, Numbered{"shunt_", ++k}, label(sh.bus), sh.g / (z * base_), sh.b / (z * base_),
        flag(sh.in_service));
  }
  out_.artifacts.push_back({"shunt_impedances.csv", std::move(s)});
}

// Storage units: p_nom the larger rating, the energy as hours of it.
void FolderWriter::storage_csv() {
  if (nb_.storage->empty()) return;
  std::string s =
      "name,bus,p_nom,max_hours,p_set,q_set,state_of_charge_initial,efficiency_store,"
      "efficiency_dispatch,cyclic_state_of_charge,p_min_pu,p_max_pu\n";
  std::size_t k = 0;
  for (const auto& st : *nb_.storage) {
    double p_nom = std::isnan(st.charge_rating)      ? st.discharge_rating
                   : std::isnan(st.discharge_rating) ? st.charge_rating
                                                     : std::max(st.charge_rating,
                                                                st.discharge_rating);
    const double hours = p_nom > 0.0 ? st.energy_rating / p_nom : 0.0;
    // The charge rating is PyPSA's p_min_pu (storing draws negative
    // power) and the discharge rating its p_max_pu, as shares of p_nom.
    const bool shares = p_nom > 0.0 && std::isfinite(p_nom) && std::isfinite(st.charge_rating) &&
                        std::isfinite(st.discharge_rating);
    row(s, Numbered{"storage_", ++k}, label(st.bus), p_nom, hours, st.ps, st.qs, st.energy,
        st.charge_efficiency, st.discharge_efficiency, "false",
        shares ? 0.0 - st.charge_rating / p_nom : -1.0, shares ? st.discharge_rating / p_nom : 1.0);
  }
  out_.artifacts.push_back({"storage_units.csv", std::move(s)});
}

// A link carries the sending power, its limits as fractions of the
// rating, and the share of the power that arrives.
void FolderWriter::links_csv() {
  if (nb_.hvdc->empty()) return;
  std::string s = "name,bus0,bus1,p_nom,p_set,p_min_pu,p_max_pu,efficiency,active\n";
  std::size_t k = 0;
  for (const auto& h : *nb_.hvdc) {
    const double p_nom = std::isfinite(h.pmax) && h.pmax > 0.0 ? h.pmax : std::fabs(h.pf);
    const double lo = p_nom > 0.0 && std::isfinite(h.pmin) ? h.pmin / p_nom : 0.0;
    const double hi = p_nom > 0.0 && std::isfinite(h.pmax) ? h.pmax / p_nom : 1.0;
    row(s, Numbered{"link_", ++k}, label(h.from), label(h.to), p_nom, h.pf, lo, hi, 1.0 - h.loss1,
        flag(h.in_service));
  }
  out_.artifacts.push_back({"links.csv", std::move(s)});
}

// What reads back otherwise than it is written, after every other note.
void FolderWriter::read_back_notes() {
  report_read_back_kinds(network_, given_.body().buses->size(), group_, pos_, ends_, losses_);
  for (const auto& g : *nb_.generators) report_defaulted_limits(g, losses_);
}

}  // namespace

FolderText write_folder(const net::BalancedNetwork& given, LossReport& losses) {
  NotePlace notes(losses);
  return FolderWriter(given, notes, losses).write();
}

FolderText write_folder(const net::BalancedNetwork& given) {
  LossReport losses;
  return write_folder(given, losses);
}

}  // namespace kelvane::tx::format::pypsa
