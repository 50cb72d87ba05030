// Decodes fuzz bytes into a small balanced network, a small multiconductor
// network and operating point columns over them, then drives every
// instance constructor, rebuild, identity layout and series builder. Every
// outcome must be a value that keeps its invariants or a coded error.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "prob/instance/instances.hpp"
#include "prob/operating/series.hpp"

namespace op = kelvane::prob::operating;
namespace in = kelvane::prob::instance;
namespace tx = kelvane::tx;
namespace dm = kelvane::dist::model;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A cursor over the fuzz input that turns bytes into small choices. It does not own the data, and
// each call moves it forward, so the order of calls decides what an input decodes to.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
  // Past the end this yields 0. Loop counts taken from it then become 0, so decoding finishes on
  // an input of any length.
  std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }
  bool more() const { return p_ < end_; }
  double number() {
    // Ordinary values sit beside both zeros, NaN, infinity and 1e308, which overflows when
    // doubled. The byte is taken modulo the table size: 17 gives index 7, the NaN.
    static const double kValues[] = {0.0,
                                     -0.0,
                                     1.0,
                                     1.02,
                                     1.03,
                                     -2.5,
                                     100.0,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     1e308};
    return kValues[byte() % std::size(kValues)];
  }
  std::string text() {
    // With so few texts, names drawn separately often match, so duplicates and resolved references
    // turn up as readily as dangling ones.
    static const char* kTexts[] = {"", "a", "A", "loads:1", "generators:0", "b/1", "1"};
    return kTexts[byte() % std::size(kTexts)];
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

// Failure is an accepted outcome as long as the error has a non-empty code.
template <class R>
void coded(const R& r) {
  if (!r.ok()) check(!r.error().code().empty());
}

// Bus ids run from 0 to 4 for at most five buses, so duplicates are common. Generators and loads
// refer to buses 0 to 5, and 5 matches no bus, which makes sure dangling references occur.
tx::network::BalancedNetwork balanced(Bytes& b) {
  tx::network::BalancedNetwork net;
  auto& body = net.make_mut();
  for (int n = b.byte() % 6; n > 0; --n) {
    tx::network::Bus bus;
    bus.id = b.byte() % 5;
    bus.kind = static_cast<tx::network::BusType>(1 + b.byte() % 4);
    bus.vm = b.number();
    bus.va = b.number();
    body.buses.mut().push_back(bus);
  }
  for (int n = b.byte() % 5; n > 0; --n) {
    tx::network::Generator g;
    g.bus = b.byte() % 6;
    g.vg = b.number();
    g.pg = b.number();
    g.in_service = b.byte() % 4 != 0;
    if (b.byte() % 3 == 0) g.uid = b.text();
    if (b.byte() % 2 == 0) g.cost.emplace();
    body.generators.mut().push_back(g);
  }
  for (int n = b.byte() % 4; n > 0; --n) {
    tx::network::Load l;
    l.bus = b.byte() % 6;
    l.p = b.number();
    l.in_service = b.byte() % 3 != 0;
    if (b.byte() % 3 == 0) l.uid = b.text();
    body.loads.mut().push_back(l);
  }
  return net;
}

// Bus ids, terminals and references come from the same short text table, so they may match,
// repeat, dangle or be empty. At most one voltage source is added.
dm::MulticonductorNetwork multiconductor(Bytes& b) {
  dm::MulticonductorNetworkTables t;
  for (int n = b.byte() % 3; n > 0; --n) {
    dm::DistBus bus;
    bus.id = b.text();
    for (int k = b.byte() % 4; k > 0; --k) bus.terminals.push_back(b.text());
    t.buses.push_back(bus);
  }
  for (int n = b.byte() % 3; n > 0; --n) {
    dm::DistLoad l;
    l.name = b.text();
    l.bus = b.text();
    for (int k = b.byte() % 3; k > 0; --k) l.terminal_map.push_back(b.text());
    t.loads.push_back(l);
  }
  if (b.byte() % 2) {
    dm::VoltageSource s;
    s.name = "vs";
    s.bus = b.text();
    t.sources.push_back(s);
  }
  return dm::MulticonductorNetwork(std::move(t));
}

// Makes up to three columns, each dense or a base with change sets, whose sizes are right or
// slightly wrong. The same quantity may be picked twice.
template <class Network, class Layout>
std::vector<op::QuantityInput> columns(Bytes& b, const Network& net, std::size_t points,
                                       const std::string_view* names, std::size_t count,
                                       Layout layout_of) {
  std::vector<op::QuantityInput> out;
  for (int n = b.byte() % 4; n > 0; --n) {
    std::string name(names[b.byte() % count]);
    auto layout = layout_of(net, name);
    // When the layout fails there is no true element count, so 0 to 3 is made up and the builder
    // still receives a column for that quantity.
    std::size_t e = layout ? layout->size() : b.byte() % 4;
    if (b.byte() % 2) {
      // For 2 points and 3 elements the right length is 6; this gives 6 to 8, and the next step
      // may take one off, so 5 to 8 is reached.
      std::size_t len = points * e + (b.byte() % 3);
      // The test for zero keeps the unsigned length from wrapping round to a huge allocation.
      if (len > 0 && b.byte() % 2) --len;
      out.push_back({name, op::DenseInput{std::vector<double>(len, b.number())}});
    } else {
      op::BaseWithChangesInput bwc;
      bwc.base.assign(e + (b.byte() % 5 == 0 ? 1 : 0), b.number());
      // One byte value in five asks for one change set more than there are points.
      std::size_t sets = points + (b.byte() % 5 == 0 ? 1 : 0);
      for (std::size_t s = 0; s < sets; ++s) {
        op::ChangeSet cs;
        for (int k = b.byte() % 3; k > 0; --k) {
          // A real identity needs a layout with at least one element, since e is the divisor.
          // Otherwise, and for one byte value in four, the id is a text that may be unknown to the
          // layout.
          std::string id =
              layout && e && b.byte() % 4 ? layout->identities[b.byte() % e] : b.text();
          cs.emplace_back(id, b.number());
        }
        bwc.change_sets.push_back(std::move(cs));
      }
      out.push_back({name, std::move(bwc)});
    }
  }
  return out;
}

// The points all carry the label "t", so two of them repeat it, and the list may be empty.
std::vector<kelvane::core::collect::TimePoint> time_points(Bytes& b) {
  std::vector<kelvane::core::collect::TimePoint> out;
  for (int n = b.byte() % 3; n > 0; --n)
    out.push_back(*kelvane::core::collect::TimePoint::from_label("t"));
  return out;
}

template <class Point>
void check_series(const kelvane::core::collect::TimeSeries<Point>& s) {
  // A series that was built has at least one row; the comparison with row 0 below relies on this.
  check(s.values.size() == s.time_points.size() && s.values.size() > 0);
  for (std::size_t r = 0; r < s.values.size(); ++r) {
    const Point& p = (*s.values)[r];
    check(p.row == r && p.quantities == (*s.values)[0].quantities);
    for (const auto& [name, column] : *p.quantities) {
      const auto& l = column.layout;
      check(l.positions.size() == l.identities.size());
      for (std::size_t i = 0; i < l.size(); ++i) {
        // With the equal sizes checked above, this makes positions the exact inverse of
        // identities. Two equal identities would fail, since one key cannot map to both indices.
        check(l.positions.at(l.identities[i]) == i);
        (void)column.value_at(r, i);
      }
    }
  }
}

// Builds every balanced instance from one network, then a series over it, and last rebuilds the
// instances on a second network. The rebuilds consume the instances, so anything that reads them
// belongs before.
void balanced_kinds(Bytes& b) {
  auto net = balanced(b);
  for (auto q : op::balanced::kQuantityNames) coded(op::balanced::identity_layout(net, q));
  auto dc = in::new_dc_pf_instance(net);
  coded(dc);
  if (dc) check(dc->bus_specifications.size() == dc->network->buses->size());
  auto ac = in::new_ac_pf_instance(net);
  coded(ac);
  if (ac) {
    check(ac->specifications.size() == ac->network->buses->size());
    // Many decoded generators get no uid from the input, yet a built AC instance must have one on
    // each.
    for (const auto& g : *ac->network->generators) check(g.uid.has_value());
  }
  auto dcopf = in::new_dc_opf_instance(net);
  coded(dcopf);
  auto acopf = in::new_ac_opf_instance(net);
  coded(acopf);
  // The number of specifications is drawn without regard to the bus count, so mismatched lengths
  // reach the check.
  std::vector<in::AcBusSpecification> specs(b.byte() % 6);
  for (auto& s : specs) s.kind = static_cast<in::AcBusSpecification::Kind>(b.byte() % 4);
  coded(in::check_ac_pf_specifications(net, specs));

  op::BalancedSeriesInput input{time_points(b), {}, net};
  // The columns are sized from the time points, so those have to be set first.
  input.quantities = columns(
      b, net, input.time_points.size(), op::balanced::kQuantityNames,
      std::size(op::balanced::kQuantityNames),
      [](const auto& n, std::string_view q) { return op::balanced::identity_layout(n, q); });
  auto series = op::balanced::build_operating_point_series(std::move(input));
  coded(series);
  if (series) check_series(*series);

  // Decoded from the bytes that follow, not derived from net, so the buses and elements an
  // instance refers to may be gone or changed.
  auto edited = balanced(b);
  if (dc) {
    // Row 0 exists because check_series has already required a non-empty series.
    if (series) dc->initial_point = (*series->values)[0];
    coded(in::rebuild_dc_pf_instance(std::move(*dc), edited));
  }
  if (ac) {
    if (series) ac->initial_point = (*series->values)[0];
    coded(in::rebuild_ac_pf_instance(std::move(*ac), edited));
  }
  if (dcopf) coded(in::rebuild_dc_opf_instance(std::move(*dcopf), edited));
  if (acopf) {
    if (series) acopf->initial_point = (*series->values)[0];
    auto r = in::rebuild_ac_opf_instance(std::move(*acopf), edited);
    coded(r);
  }
}

// Follows the same path as balanced_kinds, but only the optimal power flow instance receives an
// initial point before its rebuild.
void multiconductor_kinds(Bytes& b) {
  auto net = multiconductor(b);
  for (auto q : op::multiconductor::kQuantityNames)
    coded(op::multiconductor::identity_layout(net, q));
  auto pf = in::new_mc_ac_pf_instance(net);
  coded(pf);
  auto opf = in::new_mc_ac_opf_instance(net);
  coded(opf);
  op::MulticonductorSeriesInput input{time_points(b), {}, net};
  input.quantities = columns(
      b, net, input.time_points.size(), op::multiconductor::kQuantityNames,
      std::size(op::multiconductor::kQuantityNames),
      [](const auto& n, std::string_view q) { return op::multiconductor::identity_layout(n, q); });
  auto series = op::multiconductor::build_operating_point_series(std::move(input));
  coded(series);
  if (series) check_series(*series);
  auto edited = multiconductor(b);
  if (pf) coded(in::rebuild_mc_ac_pf_instance(std::move(*pf), edited));
  if (opf) {
    if (series) opf->initial_point = (*series->values)[0];
    coded(in::rebuild_mc_ac_opf_instance(std::move(*opf), edited));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Both halves share one cursor. When the balanced half uses up the input, the multiconductor
  // half reads zeros and works on empty networks.
  Bytes b(data, size);
  balanced_kinds(b);
  multiconductor_kinds(b);
  return 0;
}
