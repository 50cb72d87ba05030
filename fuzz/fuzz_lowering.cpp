// Decodes the fuzzer's bytes into a small multiconductor network (ragged
// and singular matrices, non-finite values, unknown and case-colliding
// names, grounded conductors) and runs the lowering readiness check, its
// JSON form and the lowering of the network and of a module holding it. A
// lowered network must pass structural validation.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <variant>

#include "kelvane/transform/lowering.hpp"
#include "tx/network/validate.hpp"

namespace {

using namespace kelvane::dist::model;
namespace tr = kelvane::transform;

// Turns a byte string into a network and checks that lowering and its readiness report agree.
// Bytes is a cursor that every decoding step draws from, so the meaning of a byte depends on the
// draws before it: the entry point takes the power base first, then decode fills the tables in a
// fixed order. Once the input runs out, each draw sees zero, so decoding always ends and the
// tables not yet reached stay empty. Reordering two draws changes what a stored input decodes to.
// A broken expectation ends in abort, which the fuzzer reports as a crash.
class Bytes {
 public:
  // Holds a view, not a copy, so the bytes must outlive the cursor.
  explicit Bytes(std::string_view b) : b_(b) {}
  std::uint8_t u8() { return i_ < b_.size() ? static_cast<std::uint8_t>(b_[i_++]) : 0; }
  // The result runs from 0 to max inclusive: with max 5, byte 13 gives 13 % 6 = 1.
  std::size_t count(std::size_t max) { return u8() % (max + 1); }
  bool flag() { return u8() & 1; }
  // Ten of the twelve remainders give a fixed value from one byte; 10 and 11 take a second byte
  // and give 0.001 to 2.551, so byte 10 followed by 100 gives 1.001.
  double number() {
    switch (u8() % 12) {
      case 0:
        return 0.0;
      case 1:
        return std::numeric_limits<double>::quiet_NaN();
      case 2:
        return std::numeric_limits<double>::infinity();
      case 3:
        return -1.0;
      case 4:
        return 1e-300;
      case 5:
        return 1e300;
      case 6:
        return 2400.0;
      case 7:
        return 7200.0;
      case 8:
        return 1e6;
      case 9:
        return -0.0;
      default:
        return static_cast<double>(u8()) * 0.01 + 0.001;
    }
  }
  // The flag is drawn first, and an absent value consumes nothing more.
  std::optional<double> maybe() { return flag() ? std::optional<double>(number()) : std::nullopt; }
  Floats floats(std::size_t max) {
    Floats f(count(max));
    for (double& v : f) v = number();
    return f;
  }
  std::optional<Floats> maybe_floats(std::size_t max) {
    return flag() ? std::optional<Floats>(floats(max)) : std::nullopt;
  }
  // Mostly square, sometimes ragged.
  Matrix matrix(std::size_t n) {
    // Byte values divisible by 8 make the matrix ragged: its row count and each row's length are
    // then drawn without regard to n. Exhausted input lands here too and gives an empty matrix,
    // whatever n is.
    const bool ragged = (u8() % 8) == 0;
    Matrix m(ragged ? count(5) : n);
    for (auto& row : m) {
      row.resize(ragged ? count(5) : n);
      for (double& v : row) v = number();
    }
    return m;
  }
  std::string terminal() {
    static constexpr std::string_view kNames[] = {"1", "2", "3", "4", "n", "N", "0", "a", "A", "5"};
    return std::string(kNames[u8() % 10]);
  }
  // Names are drawn independently, so one map can repeat a terminal.
  TerminalMap terminals(std::size_t max) {
    TerminalMap t;
    for (std::size_t n = count(max); n > 0; --n) t.push_back(terminal());
    return t;
  }
  // Bus names: a few, in two spellings, and an unknown one.
  std::string bus() {
    // decode never creates a bus called zz, and the other names match only if a bus with that id
    // was drawn, so references can dangle.
    static constexpr std::string_view kNames[] = {"b0", "b1", "B1", "b2", "b3", "zz"};
    return std::string(kNames[u8() % 6]);
  }
  std::string name() {
    static constexpr std::string_view kNames[] = {"x", "y", "X", "lc", "LC", ""};
    return std::string(kNames[u8() % 6]);
  }

 private:
  std::string_view b_;
  std::size_t i_ = 0;
};

MulticonductorNetworkTables decode(Bytes& in) {
  MulticonductorNetworkTables t;
  if (in.flag()) t.name = "fuzz";
  static constexpr std::string_view kBusIds[] = {"b0", "b1", "B1", "b2", "b3"};
  // The bound is drawn once, in the initializer, before the first bus. Ids are picked
  // independently, so two buses can share one.
  for (std::size_t i = 0, n = in.count(5); i < n; ++i) {
    DistBus b;
    b.id = std::string(kBusIds[in.u8() % 5]);
    b.terminals = in.terminals(5);
    b.grounded = in.terminals(2);
    b.v_min = in.maybe();
    b.v_max = in.maybe();
    if (in.flag()) b.bounds.mut().v_min_phase = in.floats(3);
    if (in.flag()) b.bounds.mut().vpn_max = in.floats(3);
    t.buses.push_back(std::move(b));
  }
  for (std::size_t i = 0, n = in.count(3); i < n; ++i) {
    DistLineCode c;
    c.name = in.name();
    // The six matrices below take their size from this draw, so it must come before them; i_max
    // and s_max draw their own lengths.
    c.n_conductors = in.count(5);
    c.r_series = in.matrix(c.n_conductors);
    c.x_series = in.matrix(c.n_conductors);
    c.g_from = in.matrix(c.n_conductors);
    c.b_from = in.matrix(c.n_conductors);
    c.g_to = in.matrix(c.n_conductors);
    c.b_to = in.matrix(c.n_conductors);
    c.i_max = in.maybe_floats(5);
    c.s_max = in.maybe_floats(5);
    t.linecodes.push_back(std::move(c));
  }
  for (std::size_t i = 0, n = in.count(4); i < n; ++i) {
    DistLine l;
    l.name = in.name();
    l.bus_from = in.bus();
    l.bus_to = in.bus();
    l.terminal_map_from = in.terminals(5);
    // An odd byte reuses the map of the from side, so both ends agree; otherwise the two can
    // differ in length and names.
    l.terminal_map_to = in.flag() ? l.terminal_map_from : in.terminals(5);
    // Drawn from the same list as the names of the line codes, so it can match one, several or
    // none, or differ only by case.
    l.linecode = in.name();
    l.length = in.number();
    l.i_max = in.maybe_floats(5);
    l.s_max = in.maybe_floats(5);
    t.lines.push_back(std::move(l));
  }
  for (std::size_t i = 0, n = in.count(2); i < n; ++i) {
    DistSwitch s;
    s.name = in.name();
    s.bus_from = in.bus();
    s.bus_to = in.bus();
    s.terminal_map_from = in.terminals(4);
    s.terminal_map_to = in.flag() ? s.terminal_map_from : in.terminals(4);
    s.open = in.flag();
    s.i_max = in.maybe_floats(3);
    t.switches.push_back(std::move(s));
  }
  for (std::size_t i = 0, n = in.count(2); i < n; ++i) {
    DistTransformer x;
    x.name = in.name();
    x.phases = in.flag() ? 3 : in.count(4);
    // An odd byte gives two windings; an even one is followed by a draw of 0 to 3, which includes
    // a transformer with no winding at all.
    for (std::size_t w = 0, nw = in.flag() ? 2 : in.count(3); w < nw; ++w) {
      DistWinding d;
      d.bus = in.bus();
      d.terminal_map = in.terminals(4);
      d.conn = in.flag() ? WindingConnection::Wye : WindingConnection::Delta;
      d.v_ref = in.number();
      d.s_rating = in.number();
      d.r_pct = in.number();
      d.tap = in.flag() ? 1.0 : in.number();
      d.r_neutral = in.maybe();
      x.windings.push_back(std::move(d));
    }
    // Its length, 0 to 2, does not follow the number of windings.
    x.xsc_pct = in.floats(2);
    t.transformers.push_back(std::move(x));
  }
  for (std::size_t i = 0, n = in.count(2); i < n; ++i) {
    DistLoad l;
    l.name = in.name();
    l.bus = in.bus();
    l.terminal_map = in.terminals(4);
    // Both lengths are drawn apart from each other and from the terminal map, so all three can
    // disagree.
    l.p_nom = in.floats(4);
    l.q_nom = in.floats(4);
    if (in.flag()) l.voltage_model = ZipModel{};
    t.loads.push_back(std::move(l));
  }
  for (std::size_t i = 0, n = in.count(2); i < n; ++i) {
    DistGenerator g;
    g.name = in.name();
    g.bus = in.bus();
    g.p_nom = in.floats(3);
    g.q_nom = in.floats(3);
    g.p_min = in.maybe_floats(3);
    g.q_max = in.maybe_floats(3);
    g.cost = in.maybe_floats(2);
    t.generators.push_back(std::move(g));
  }
  for (std::size_t i = 0, n = in.count(2); i < n; ++i) {
    DistShunt s;
    s.name = in.name();
    s.bus = in.bus();
    s.terminal_map = in.terminals(5);
    // Sized by the map just drawn, so the map must be filled first; a ragged draw can still break
    // the match.
    s.g = in.matrix(s.terminal_map.size());
    s.b = in.matrix(s.terminal_map.size());
    t.shunts.push_back(std::move(s));
  }
  for (std::size_t i = 0, n = in.count(2); i < n; ++i) {
    VoltageSource s;
    s.name = in.name();
    s.bus = in.bus();
    s.terminal_map = in.terminals(5);
    s.v_magnitude = in.floats(5);
    s.v_angle = in.floats(5);
    t.sources.push_back(std::move(s));
  }
  if (in.flag()) {
    DistCapacitor c;
    c.name = in.name();
    t.capacitors.push_back(std::move(c));
  }
  if (in.flag()) {
    UntypedObject u;
    u.class_name = "Relay";
    u.name = in.name();
    t.untyped.push_back(std::move(u));
  }
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(std::string_view(reinterpret_cast<const char*>(data), size));
  // An odd first byte gives 100, while bytes 0 and 3 give -1.0, so zero, negative and non-finite
  // bases are tried as well.
  const double base = in.flag() ? 100.0 : in.number();
  const MulticonductorNetwork network(decode(in));
  // Computed on the same network and base as the lowering, so that the two answers can be compared
  // below.
  const auto report = tr::check_lowering_readiness(network, base);
  (void)tr::readiness_json(report);
  auto lowered = tr::lower_network_to_balanced(network, base);
  if (auto* ok = std::get_if<tr::LoweredNetwork>(&lowered)) {
    // Tested one way only: a network that lowers must have been reported ready, while a ready one
    // that fails to lower does not abort.
    if (!report.ready()) std::abort();
    // A result that tests true here means validation failed.
    if (kelvane::tx::network::validate_network(ok->network, "network")) std::abort();
    // Findings may accompany a successful lowering, but none of them may be an error.
    for (const auto& f : ok->findings)
      if (f.is_error()) std::abort();
  }
  (void)tr::lower_module_to_balanced(kelvane::Module::new_module(kelvane::ModuleValue(network)),
                                     base);
  return 0;
}
