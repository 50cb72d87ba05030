// Decodes random update batches and applies them to small networks, an
// operating point and instances; every failing batch must leave the value as
// it was, every successful one must list only real changes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kelvane/update/road.hpp"
#include "prob/update/apply.hpp"
#include "prob/value/module_ops.hpp"

using namespace kelvane;
using namespace kelvane::prob::update;

namespace {

// Turns the input into a mode and up to seven updates, builds a small fixed network and runs the
// apply call the mode picks. Reader hands out the bytes in order and gives 0 once they run out, so
// a short input still decodes in full. The decoders draw types, ids and terminals from small
// tables so that updates can hit elements of the built networks. The entry function holds on to
// the value from before the call and compares it afterwards; fault aborts on a mismatch.
struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  // A first byte below 200 picks one of the 11 listed values, so 13 gives 13 % 11 = 2 and thus
  // 1.0; from 200 up the next eight bytes become the bits of a double, which reaches values the
  // list lacks, such as subnormals.
  double number() {
    static const double kValues[] = {0.0,
                                     -0.0,
                                     1.0,
                                     -1.0,
                                     2e6,
                                     1e303,
                                     0.5,
                                     1.05,
                                     400.0,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity()};
    std::uint8_t b = byte();
    if (b < 200) return kValues[b % std::size(kValues)];
    double d = 0.0;
    std::uint8_t raw[8];
    for (auto& r : raw) r = byte();
    std::memcpy(&d, raw, 8);
    return d;
  }
};

const char* const kTypes[] = {"load",   "generator", "branch", "transformer",
                              "switch", "line",      "bus"};
// Mixes the uids set in balanced and the names set in multiconductor with entries that equal none
// of them, such as x and G1 with a trailing space. Type and id are drawn separately, so a load may
// be paired with B12.
const char* const kIds[] = {"L1",      "L2", "G1", "B12", "B23", "T13",        "S34",
                            "loads:0", "x",  "ld", "l1",  "sw",  "branches:1", "G1 "};
const char* const kTerminals[] = {"1", "2", "3", "4", ""};

// The result of checked is dereferenced without a test, so each type and id in the two tables must
// be one it accepts.
tx::network::ComponentId component(Reader& r) {
  return *tx::network::ComponentId::checked(kTypes[r.byte() % std::size(kTypes)],
                                            kIds[r.byte() % std::size(kIds)]);
}

// Absent and empty are distinct outcomes: 3 gives no terminal, 4 gives the empty string (4 % 3 =
// 1, 4 % 5 = 4) and 5 gives terminal 1.
std::optional<std::string> terminal(Reader& r) {
  std::uint8_t b = r.byte();
  if (b % 3 == 0) return std::nullopt;
  return std::string(kTerminals[b % std::size(kTerminals)]);
}

OperatingPointUpdate point_update(Reader& r) {
  auto kind = static_cast<OperatingPointKind>(r.byte() % kOperatingPointKinds);
  OperatingPointUpdate u{kind, component(r), false, std::nullopt};
  // The unit byte is consumed for every kind, even where the value has no unit, so the bytes after
  // it start at the same place whatever the kind.
  PowerUnit unit = r.byte() % 2 ? PowerUnit::mega : PowerUnit::base;
  switch (kind) {
    case OperatingPointKind::load_active_power:
    case OperatingPointKind::generator_active_power:
      u.value = ActivePower{r.number(), unit};
      u.terminal = terminal(r);
      break;
    case OperatingPointKind::load_reactive_power:
    case OperatingPointKind::generator_reactive_power:
      u.value = ReactivePower{r.number(), unit};
      u.terminal = terminal(r);
      break;
    case OperatingPointKind::generator_voltage_magnitude:
    case OperatingPointKind::transformer_tap_ratio:
    case OperatingPointKind::transformer_phase_shift:
      u.value = r.number();
      break;
    default:
      u.value = r.byte() % 2 == 0;
  }
  return u;
}

NetworkUpdate network_update(Reader& r) {
  PowerUnit unit = r.byte() % 2 ? PowerUnit::mega : PowerUnit::base;
  return NetworkUpdate{component(r), ApparentPower{r.number(), unit}, terminal(r)};
}

tx::network::BalancedNetwork balanced() {
  tx::network::BalancedNetwork net;
  auto& b = net.make_mut();
  for (std::uint64_t id : {1, 2, 3, 4}) {
    tx::network::Bus bus;
    bus.id = id;
    bus.kind = id == 1 ? tx::network::BusType::ref : tx::network::BusType::pq;
    b.buses.mut().push_back(bus);
  }
  auto branch = [](std::uint64_t f, std::uint64_t t, const char* uid, double tap) {
    tx::network::Branch br;
    br.from = f;
    br.to = t;
    br.x = 0.1;
    br.tap = tap;
    if (uid) br.uid = uid;
    return br;
  };
  b.branches.mut() = {branch(1, 2, "B12", 0.0), branch(2, 3, "B23", 0.0), branch(1, 3, "T13", 1.05),
                      branch(2, 4, nullptr, 0.0)};
  tx::network::Switch s;
  s.from = 3;
  s.to = 4;
  s.uid = "S34";
  b.switches.mut() = {s};
  tx::network::Load l1, l2;
  l1.bus = l2.bus = 2;
  l1.p = 10;
  l1.uid = "L1";
  l2.uid = "L2";
  b.loads.mut() = {l1, l2};
  tx::network::Generator g;
  g.bus = 1;
  g.uid = "G1";
  b.generators.mut() = {g};
  return net;
}

dist::model::MulticonductorNetwork multiconductor() {
  dist::model::MulticonductorNetworkTables t;
  dist::model::DistBus a, c;
  // The second bus is spelled B while the line and the load refer to b and the switch to B, so
  // resolving these references depends on how case is treated.
  a.id = "a";
  c.id = "B";
  a.terminals = c.terminals = {"1", "2", "3"};
  t.buses = {a, c};
  dist::model::DistLine l;
  l.name = "l1";
  l.bus_from = "a";
  l.bus_to = "b";
  l.terminal_map_from = l.terminal_map_to = {"1", "2", "3"};
  t.lines = {l};
  dist::model::DistLoad ld;
  ld.name = "ld";
  ld.bus = "b";
  ld.terminal_map = {"1", "2", "3"};
  ld.p_nom = {1, 2};
  ld.q_nom = {1, 2, 3};
  t.loads = {ld};
  dist::model::DistSwitch sw;
  sw.name = "sw";
  sw.bus_from = "a";
  sw.bus_to = "B";
  t.switches = {sw};
  return dist::model::MulticonductorNetwork(std::move(t));
}

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "fault: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  std::uint8_t mode = r.byte();
  std::size_t count = r.byte() % 8;
  std::vector<OperatingPointUpdate> ops;
  std::vector<NetworkUpdate> nets;
  std::vector<CalculationUpdate> calcs;
  for (std::size_t i = 0; i < count; ++i) {
    if (r.byte() % 2) {
      ops.push_back(point_update(r));
      // calcs keeps both sorts in decoded order, while ops and nets each hold one sort; a mode
      // that takes one list ignores what went to the other.
      calcs.push_back(CalculationUpdate{ops.back()});
    } else {
      nets.push_back(network_update(r));
      calcs.push_back(CalculationUpdate{nets.back()});
    }
  }
  switch (mode % 6) {
    case 0: {
      const auto original = balanced();
      auto net = original;
      auto rep = apply_balanced_network_point_updates(net, ops);
      // A copy has to share its body with the source for this check to hold, so a failing call
      // must leave net on the body it came with.
      if (!rep && !net.same_body(original)) fault("balanced network changed on failure");
      break;
    }
    case 1: {
      const auto original = balanced();
      auto net = original;
      auto rep = apply_balanced_network_updates(net, nets);
      if (!rep && !net.same_body(original)) fault("ratings changed on failure");
      break;
    }
    case 2: {
      BalancedOperatingPoint point;
      point.network = balanced();
      const auto table = point.quantities;
      auto rep = apply_balanced_operating_point_updates(point, ops);
      if (!rep && point.quantities != table) fault("point changed on failure");
      // Checked after success too: table is a second handle to the initial, empty quantities, so a
      // successful update has to write to a table of the point's own.
      if (!table->empty()) fault("shared table written");
      break;
    }
    case 3: {
      const auto original = multiconductor();
      auto net = original;
      auto rep = apply_multiconductor_point_updates(net, ops);
      if (!rep && !net.shares_block_with(original)) fault("multiconductor changed on failure");
      auto net2 = original;
      auto rep2 = apply_multiconductor_network_updates(net2, nets);
      if (!rep2 && !net2.shares_block_with(original)) fault("lines changed on failure");
      MulticonductorOperatingPoint point;
      point.network = original;
      const auto table = point.quantities;
      auto rep3 = apply_multiconductor_operating_point_updates(point, ops);
      if (!rep3 && point.quantities != table) fault("mc point changed on failure");
      break;
    }
    case 4: {
      auto inst = prob::instance::new_dc_opf_instance(balanced());
      if (!inst) break;
      auto held = *inst;
      const auto before = held.network;
      auto rep = edit_dc_opf_instance(held, calcs);
      if (!rep && !held.network.same_body(before)) fault("instance changed on failure");
      break;
    }
    default: {
      Module m = Module::new_module(ModuleValue(balanced()));
      const Module copy = m;
      update::UpdateBatch batch = ops;
      auto out = update::apply_updates_core(m, batch);
      // Compared whatever the outcome, since the updated module comes back inside the Outcome and
      // m itself must keep its network.
      if (!m.value.get<tx::network::BalancedNetwork>().same_body(
              copy.value.get<tx::network::BalancedNetwork>()))
        fault("module value changed");
      if (auto* o = std::get_if<update::Outcome>(&out)) {
        bool changed = !o->report.changes.empty();
        // A batch that changes nothing, an empty one included, must add no history record; one
        // with several changes adds a single record.
        if (o->module.records.history.size() != (changed ? 1u : 0u)) fault("history count");
      }
      break;
    }
  }
  return 0;
}
