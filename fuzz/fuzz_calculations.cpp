// Decodes fuzz bytes into small balanced and multiconductor networks, unit
// commitment inputs, operating points and solution columns, then drives
// every solution constructor and setter, the unit commitment instance and
// solution with their output rows, the LinDist3Flow builders and solutions,
// and the emission of calculation values. Every outcome must be a value that
// keeps its invariants or a coded error.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kelvane/write/calculation_values.hpp"
#include "prob/formats/goc3/output_rows.hpp"
#include "prob/instance/instances.hpp"
#include "prob/solution/solutions.hpp"

namespace sol = kelvane::prob::solution;
namespace inst = kelvane::prob::instance;
namespace l3f = kelvane::prob::instance::lindist3flow;
namespace op = kelvane::prob::operating;
namespace scuc = kelvane::prob::scuc;
namespace tx = kelvane::tx;
namespace dm = kelvane::dist::model;

namespace {

// Aborts rather than asserting, so a broken invariant stops the fuzzer even in builds that define
// NDEBUG.
void check(bool ok) {
  if (!ok) std::abort();
}

// A forward-only cursor over the fuzz input, from which every choice below is drawn. It borrows
// the buffer, so it must not outlive the call that supplied the data. Reading past the end yields
// zeros instead of failing, which lets decoding finish on input of any length, including none.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  // Maps one byte into 0..n-1 by remainder, so byte 13 with n = 5 gives 3. n must not be zero, and
  // values above 255 cannot be reached. On spent input the result is 0, which ends the counted
  // loops that start from it.
  std::size_t small(std::size_t n) { return byte() % n; }
  // Draws from a short table of edge cases instead of raw bit patterns, so that NaN, infinity,
  // negative zero, the smallest subnormal and a value near overflow turn up often. Spent input
  // gives 0.0.
  double number() {
    static const double kValues[] = {0.0,
                                     -0.0,
                                     1.0,
                                     1.02,
                                     4.0,
                                     -2.5,
                                     3.0,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     5e-324,
                                     1e308};
    return kValues[small(std::size(kValues))];
  }
  // The pool is small on purpose of collisions: duplicates, the empty string and a pair differing
  // only in case ("a" and "A") are all likely within one network.
  std::string text() {
    static const char* kTexts[] = {"", "a", "A", "branches:0", "generators:1", "1", "2", "3", "n"};
    return kTexts[small(std::size(kTexts))];
  }
  sol::Column column(std::size_t expected) {
    // A first byte divisible by 8 replaces the expected length with one from 0 to 5, to exercise
    // length checks. With expected = 3, bytes 16 and 10 give 10 % 6 = 4 values. Spent input reads
    // 0 here and so gives an empty column, whatever was expected.
    std::size_t n = byte() % 8 == 0 ? small(6) : expected;
    sol::Column c;
    for (std::size_t i = 0; i < n; ++i) c.push_back(number());
    return c;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// A shared instance over the network, every other field at its default.
template <class I, class N>
std::shared_ptr<const I> on(const N& network) {
  I instance;
  instance.network = network;
  return std::make_shared<const I>(std::move(instance));
}

// Accepts either outcome, but a refusal must carry a non-empty error code. It does not stop the
// caller, which still has to test ok() before using the value.
template <class R>
void coded(const R& r) {
  if (!r.ok()) check(!r.error().code().empty());
}

// Builds up to four buses and a few rows of other equipment. Only identifiers vary; the remaining
// fields keep their defaults, because the checks driven from here depend mainly on row counts and
// labels.
tx::network::BalancedNetwork balanced(Bytes& b) {
  tx::network::BalancedNetwork net;
  auto& body = net.make_mut();
  for (std::size_t n = b.small(5); n > 0; --n) {
    tx::network::Bus bus;
    // Ids come from 0 to 3 independently for each bus, so zero and repeated ids both occur.
    bus.id = b.small(4);
    if (b.small(2)) bus.uid = b.text();
    body.buses.mut().push_back(bus);
  }
  for (std::size_t n = b.small(4); n > 0; --n) {
    tx::network::Branch br;
    if (b.small(2)) br.uid = b.text();
    body.branches.mut().push_back(br);
  }
  for (std::size_t n = b.small(4); n > 0; --n) {
    tx::network::Generator g;
    if (b.small(2)) g.uid = b.text();
    body.generators.mut().push_back(g);
  }
  for (std::size_t n = b.small(3); n > 0; --n) {
    tx::network::Load l;
    if (b.small(2)) l.uid = b.text();
    body.loads.mut().push_back(l);
  }
  body.switches.mut().resize(b.small(3));
  body.transformers_3w.mut().resize(b.small(2));
  return net;
}

// Runs the solution constructors in dependent chains: a dispatch, multiplier, marginal or dual
// setter is tried only on a base solution that was accepted. All columns are sized from the row
// counts taken here, so a refusal for length comes from the odd lengths that column() slips in.
void balanced_solutions(Bytes& b, const tx::network::BalancedNetwork& net) {
  const std::size_t nb = net->buses->size(), nl = net->branches->size(),
                    ng = net->generators->size(), n3 = net->transformers_3w->size();
  auto term = static_cast<sol::Termination>(b.small(sol::kTerminationCount));
  auto dc = on<inst::DcPfInstance>(net);
  // One draw in eight makes the three-winding list a row too long. The other columns get their
  // wrong lengths from column().
  auto r1 = sol::check_dc_pf_values(
      dc, term, b.column(nb), b.column(nb), b.column(nl), b.column(nl),
      std::vector<sol::ThreeWindingTransformerTerminalActivePower>(b.small(8) ? n3 : n3 + 1));
  coded(r1);
  if (r1.ok()) {
    // Any column of the wrong length should have been refused, so an accepted solution must match
    // the network's bus and branch counts exactly.
    check(r1->bus_voltage_angle.size() == nb && r1->layout.branches.size() == nl);
    auto d = sol::check_dc_pf_generator_dispatch(*r1, {b.column(ng), b.column(ng)});
    coded(d);
    if (d.ok()) (void)kelvane::write::apply_solution_values(*d);
  }
  auto opf = on<inst::AcOpfInstance>(net);
  auto r2 = sol::check_ac_opf_values(
      opf, term, b.column(nb), b.column(nb), b.column(nb), b.column(nb), b.column(nl), b.column(nl),
      b.column(nl), b.column(nl), b.column(ng), b.column(ng),
      std::vector<sol::ThreeWindingTransformerTerminalPower>(n3), b.number());
  coded(r2);
  if (r2.ok()) {
    check(sol::branch_row_labels_b(*r2).size() == nl);
    auto m = sol::check_ac_opf_branch_multipliers(*r2, b.column(nl), b.column(nl));
    coded(m);
    auto k = sol::check_ac_opf_bus_reactive_marginals(*r2, b.column(nb));
    coded(k);
    // Writing solved values back may change fields but must not add or drop buses.
    auto out = kelvane::write::apply_solution_values(*r2);
    check(out->buses->size() == nb);
    // A braced list is evaluated left to right, so these columns take their bytes in member order.
    sol::SocwrOpfValues v{b.column(nb), b.column(nl),
                          b.column(nl), b.column(ng),
                          b.column(ng), b.column(nl),
                          b.column(nl), b.column(nl),
                          b.column(nl), std::vector<sol::ThreeWindingTransformerTerminalPower>(n3)};
    auto s = sol::check_socwr_opf_values(opf, term, std::move(v), 0.0);
    coded(s);
    if (s.ok())
      coded(
          sol::check_socwr_opf_duals(*s, {b.column(nb), std::nullopt, b.column(nl), b.column(nl)}));
  }
  auto dcopf = on<inst::DcOpfInstance>(net);
  auto r3 = sol::check_dc_opf_values(dcopf, term, b.column(nb), b.column(nb), b.column(nl),
                                     b.column(nl), b.column(ng), {}, 0.0);
  coded(r3);
  if (r3.ok()) (void)sol::lookup_identity_index(*r3, b.text());
}

// Builds an operating point whose table may disagree with itself, then emits it. Nothing is
// filtered beforehand, so the emitter has to cope with bad lengths, indices and point numbers.
void points(Bytes& b, const tx::network::BalancedNetwork& net) {
  op::QuantityTable table;
  for (std::size_t n = b.small(4); n > 0; --n) {
    const auto name =
        op::balanced::kQuantityNames[b.small(std::size(op::balanced::kQuantityNames))];
    op::QuantityColumn c;
    const std::size_t e = b.small(5);
    for (std::size_t i = 0; i < e; ++i) c.layout.identities.push_back(std::to_string(i));
    if (b.small(2)) {
      // Asks for either e or 2e values, so e = 3 requests 3 or 6, as if for one or two points.
      c.storage = op::DenseStorage{b.column(e * (1 + b.small(2)))};
    } else {
      op::BaseWithChangesStorage s{b.column(e), {}};
      // Each row holds a single override. Its index runs to 5 while e is at most 4, so an override
      // can name an entry that does not exist, such as index 5 when e = 2.
      for (std::size_t r = b.small(3); r > 0; --r)
        s.overrides.push_back({{static_cast<std::uint32_t>(b.small(6)), b.number()}});
      c.storage = std::move(s);
    }
    // Drawing the same quantity name twice overwrites the earlier column, so the table can hold
    // fewer entries than the loop made.
    table[std::string(name)] = std::move(c);
  }
  op::BalancedOperatingPoint point{net, std::make_shared<const op::QuantityTable>(table),
                                   b.small(3)};
  auto [out, findings] = kelvane::write::emit_operating_point_quantities(point, "x");
  // However many columns are unusable, the emitter may report at most one finding, and the bus
  // rows must survive.
  check(findings.size() <= 1 && out->buses->size() == net->buses->size());
}

void unit_commitment(Bytes& b, const tx::network::BalancedNetwork& net) {
  // The checked id is dereferenced directly, so an empty draw is replaced by "x" before the call.
  auto id = [&](const char* type) {
    auto local = b.text();
    return *tx::network::ComponentId::checked(type, local.empty() ? "x" : local);
  };
  static const char* kTypes[] = {"generator",   "load", "shunt", "branch",
                                 "transformer", "hvdc", "bus",   "zone"};
  scuc::ScucInputs in;
  for (std::size_t n = b.small(4); n > 0; --n) in.interval_durations.push_back(b.number());
  const std::size_t h = in.interval_durations.size();
  for (std::size_t n = b.small(3); n > 0; --n) {
    // These initialisers are positional: a field added to or moved within ScucDevice must be
    // matched here. The fields that vary are set just below.
    scuc::ScucDevice d{id(kTypes[b.small(std::size(kTypes))]),
                       false,
                       0,
                       0,
                       {},
                       0,
                       {},
                       {},
                       {},
                       0,
                       0,
                       {},
                       {},
                       false,
                       {},
                       {},
                       {}};
    d.consumer = b.small(2);
    // Half the draws match the horizon h; the others pick 0 to 3 periods, which may or may not
    // agree with it.
    d.periods.resize(b.small(2) ? h : b.small(4));
    in.devices.push_back(std::move(d));
  }
  for (std::size_t n = b.small(3); n > 0; --n)
    in.branch_switching_costs.push_back({id(kTypes[b.small(std::size(kTypes))]), 0, 0});
  for (std::size_t n = b.small(2); n > 0; --n) {
    scuc::ScucContingency c{id("contingency"), {}};
    for (std::size_t k = b.small(3); k > 0; --k)
      c.components.push_back(id(kTypes[b.small(std::size(kTypes))]));
    in.contingencies.push_back(std::move(c));
  }
  // The inputs are moved away here, so later code reads devices through instance->inputs.
  auto r = inst::new_ac_scuc_instance(net, std::move(in));
  coded(r);
  if (!r.ok()) return;
  auto instance = std::make_shared<const inst::AcScucInstance>(std::move(*r));
  // Three draws in four give h rows, the fourth gives 0 to 3. Each row's width passes through
  // column(), so a table can also be ragged.
  auto rows = [&](std::size_t width) {
    scuc::TimeRows<double> t(b.small(4) ? h : b.small(4));
    for (auto& row : t) row = b.column(width);
    return t;
  };
  scuc::ScucNetworkOutputs no;
  no.bus_vm = rows(net->buses->size());
  // The expected width is zero because balanced() adds no HVDC rows.
  no.dc_line_pdc_fr = rows(0);
  scuc::ScucDeviceOutputs dout;
  dout.p_on = rows(instance->inputs.devices.size());
  dout.on_status.resize(b.small(2) ? 0 : h,
                        std::vector<std::uint8_t>(instance->inputs.devices.size()));
  auto s = sol::new_ac_scuc_solution(instance, sol::Termination::converged, no, dout, b.number());
  coded(s);
  if (s.ok()) {
    auto uids = kelvane::prob::formats::goc3::device_uids(*instance);
    auto out = kelvane::prob::formats::goc3::device_output_rows(uids, 0, s->device_outputs);
    check(out.size() == uids.size());
  }
}

// Builds one to three buses from four spellings, so at least one spelling is always undeclared.
// Lines, sources and generators pick from the same four, which yields dangling ends, self-loops
// and names that match only when case is ignored.
dm::MulticonductorNetwork feeder(Bytes& b) {
  dm::MulticonductorNetworkTables t;
  static const char* kBuses[] = {"s", "b", "B", "c"};
  for (std::size_t n = 1 + b.small(3); n > 0; --n) {
    dm::DistBus bus;
    bus.id = kBuses[b.small(4)];
    for (std::size_t k = b.small(4); k > 0; --k) bus.terminals.push_back(b.text());
    t.buses.push_back(bus);
  }
  dm::DistLineCode lc;
  // Lines always refer to "lc", so the upper-case spelling tests whether the lookup depends on
  // case.
  lc.name = b.small(2) ? "lc" : "LC";
  if (b.small(4) == 0) lc.i_max = b.column(2);
  t.linecodes.push_back(lc);
  for (std::size_t n = b.small(4); n > 0; --n) {
    dm::DistLine l;
    l.name = "l" + std::to_string(n);
    l.bus_from = kBuses[b.small(4)];
    l.bus_to = kBuses[b.small(4)];
    // Both terminal maps grow together and so have equal length, though their names may repeat, be
    // empty or be missing from the bus.
    for (std::size_t k = b.small(4); k > 0; --k) {
      l.terminal_map_from.push_back(b.text());
      l.terminal_map_to.push_back(b.text());
    }
    l.linecode = "lc";
    l.length = 1.0;
    if (b.small(3) == 0) l.s_max = b.column(l.terminal_map_from.size());
    t.lines.push_back(l);
  }
  for (std::size_t n = 1 + b.small(2); n > 0; --n) {
    dm::VoltageSource s;
    s.name = "v" + std::to_string(n);
    s.bus = kBuses[b.small(4)];
    for (std::size_t k = b.small(4); k > 0; --k) s.terminal_map.push_back(b.text());
    s.v_magnitude = b.column(s.terminal_map.size());
    s.v_angle = b.column(s.terminal_map.size());
    t.sources.push_back(s);
  }
  for (std::size_t n = b.small(2); n > 0; --n) {
    dm::DistGenerator g;
    g.name = "g";
    g.bus = kBuses[b.small(4)];
    g.terminal_map = {b.text()};
    g.p_nom = b.column(1);
    g.q_nom = b.column(1);
    t.generators.push_back(g);
  }
  return dm::MulticonductorNetwork(std::move(t));
}

// Drives the multiconductor power flow checks first, then both LinDist3Flow builders, and finally
// a solution on the power flow instance if that one was built.
void distribution(Bytes& b) {
  auto net = feeder(b);
  inst::McAcOpfInstance base;
  base.network = net;
  if (b.small(3) == 0) base.objective.terms = {inst::ObjectiveTerm::active_power_dispatch_cost};
  l3f::LinDist3FlowBuildOptions options;
  options.reference_policy = static_cast<l3f::LinDist3FlowReferencePolicy>(b.small(3));
  options.unsupported = static_cast<l3f::LinDist3FlowUnsupportedPolicy>(b.small(4));

  auto mc = on<inst::McAcPfInstance>(net);
  std::size_t terminals = 0, sources = 0;
  // Voltage columns are flat across all buses, so two buses with 2 and 3 terminals need 5 values.
  for (const auto& bus : net.tables().buses) terminals += bus.terminals.size();
  for (const auto& s : net.tables().sources) sources += s.terminal_map.size();
  auto m = sol::check_mc_ac_pf_voltages(mc, sol::Termination::converged, b.column(terminals),
                                        b.column(terminals), b.column(sources));
  coded(m);
  if (m.ok()) coded(sol::check_mc_ac_pf_terminal_powers(*m, b.column(terminals)));

  auto pf = l3f::new_lindist3flow_pf_instance(base, options);
  coded(pf);
  // The power flow builder above receives base as it stands; this call moves it away, so it has to
  // come second.
  auto opf = l3f::new_lindist3flow_opf_instance(std::move(base), options);
  coded(opf);
  if (opf.ok()) {
    // A successful build may carry findings, but none of error severity. An error must make the
    // build fail instead.
    for (const auto& f : opf->findings) check(!f.is_error());
    check(opf->reference.reference_voltages.size() == opf->topology.nodes.size());
    check(opf->topology.roots.size() == opf->topology.conductor_islands.size());
  }
  if (!pf.ok()) return;
  const auto& f = pf->formulation;
  std::size_t gens = 0, srcs = 0;
  // Sizes come from the prepared network inside the formulation, not from net, so they follow
  // whatever the builder kept.
  for (const auto& g : f.prepared_base.network.tables().generators) gens += g.p_nom.size();
  for (const auto& s : f.prepared_base.network.tables().sources) srcs += s.terminal_map.size();
  sol::LinDist3FlowOpfValues v{b.column(f.topology.nodes.size()),
                               b.column(f.topology.conductors.size()),
                               b.column(f.topology.conductors.size()),
                               b.column(gens),
                               b.column(gens),
                               b.column(srcs),
                               b.column(srcs)};
  // f refers into *pf, so every size must be read before this move.
  auto shared = std::make_shared<const inst::LinDist3FlowPfInstance>(std::move(*pf));
  auto s = sol::new_lindist3flow_pf_solution(shared, sol::Termination::converged, std::move(v));
  coded(s);
  if (s.ok())
    for (const auto& c : s->limit_checks) check(c.limit > 0.0 && !c.constraint_enforced);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes b(data, size);
  auto net = balanced(b);
  // The balanced network is decoded before the choice, so its bytes come first in the input; the
  // distribution branch ignores it and builds its own feeder. Spent input selects case 0.
  switch (b.small(4)) {
    case 0:
      balanced_solutions(b, net);
      break;
    case 1:
      points(b, net);
      break;
    case 2:
      unit_commitment(b, net);
      break;
    default:
      distribution(b);
      break;
  }
  return 0;
}
