// Calculation values: the balanced instance constructors and the AC OPF
// solution constructor on case_ACTIVSg2000 and a synthetic 100,000-bus
// network (uids present, so no table may be copied), and an operating point
// series of 8,760 points over 10,000 loads and generators, dense and base
// with 1% changes per point, with the memory each form holds.
//
// Usage: bench_calculations [testdata-dir] [--points P] [--elements E]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "prob/instance/instances.hpp"
#include "prob/operating/series.hpp"
#include "prob/solution/solutions.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/matpower/reader.hpp"
#include "tx/network/identity.hpp"

using namespace kelvane;
using kelvane::bench::seconds_per_run;

namespace {

// Ends the whole process with status 1 and does not return, so callers can use a result straight
// after the check that guards it.
void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// Unwraps any result type that offers ok(), error().fmt_display() and value(). The value is moved
// out of the by-value parameter, so a caller passing a temporary pays no deep copy of a large
// network or series.
template <class R>
auto value_or_die(R r, const char* what) {
  if (!r.ok()) fail(std::string(what) + ": " + r.error().fmt_display());
  return std::move(r).value();
}

// Times each constructor on one network and stops the program as soon as an instance holds a bus
// table at another address than the input's.
void constructors(const std::string& name, tx::network::BalancedNetwork net) {
  // The ids are filled in before the address below is taken, because filling them writes to the
  // network and could move a table to new storage.
  tx::network::fill_component_ids(net);
  const void* buses = net->buses.storage();
  auto check_shared = [&](const tx::network::BalancedNetwork& n) {
    if (n->buses.storage() != buses) fail(name + ": a constructor copied the bus table");
  };
  // The network is passed as an lvalue, so it stays intact for the next repetition. The sharing
  // check runs inside the timed body, but it only compares two pointers.
  double dc_pf = seconds_per_run([&] {
    check_shared(value_or_die(prob::instance::new_dc_pf_instance(net), "dc pf").network);
  });
  double ac_pf = seconds_per_run([&] {
    check_shared(value_or_die(prob::instance::new_ac_pf_instance(net), "ac pf").network);
  });
  double dc_opf = seconds_per_run([&] {
    check_shared(value_or_die(prob::instance::new_dc_opf_instance(net), "dc opf").network);
  });
  double ac_opf = seconds_per_run([&] {
    check_shared(value_or_die(prob::instance::new_ac_opf_instance(net), "ac opf").network);
  });
  // Built once outside the timed body, so that the last figure covers the solution check without
  // the cost of making its instance.
  auto inst = std::make_shared<const prob::instance::AcOpfInstance>(
      value_or_die(prob::instance::new_ac_opf_instance(net), "ac opf"));
  const std::size_t b = net->buses->size(), l = net->branches->size(), g = net->generators->size();
  // The vectors are allocated and filled on every repetition, so their cost is part of this
  // figure. Their lengths must follow the bus, branch, generator and three-winding transformer
  // counts of the network.
  double solution = seconds_per_run([&] {
    auto s = prob::solution::check_ac_opf_values(
        inst, prob::solution::Termination::converged, std::vector<double>(b, 1.0),
        std::vector<double>(b), std::vector<double>(b), std::vector<double>(b),
        std::vector<double>(l), std::vector<double>(l), std::vector<double>(l),
        std::vector<double>(l), std::vector<double>(g), std::vector<double>(g),
        std::vector<prob::solution::ThreeWindingTransformerTerminalPower>(
            net->transformers_3w->size()),
        0.0);
    if (!s.ok()) fail(name + ": solution refused");
  });
  std::printf(
      "%-22s buses %7zu  dc_pf %7.2f ms  ac_pf %7.2f ms  dc_opf %7.2f ms  ac_opf %7.2f ms"
      "  ac_opf_solution %7.2f ms\n",
      name.c_str(), b, dc_pf * 1e3, ac_pf * 1e3, dc_opf * 1e3, ac_opf * 1e3, solution * 1e3);
}

// A network of `elements` loads and generators (half each) on a ring.
tx::network::BalancedNetwork load_network(std::size_t elements) {
  // One bus per pair of elements: 10000 elements give 5000 buses, 5000 loads and 5000 generators.
  // An odd count puts the extra element among the generators, so 10001 gives 5001 of them, and the
  // last wraps round to bus 1.
  auto net = bench::synthetic(static_cast<int>(elements / 2));
  auto& body = net.make_mut();
  auto& loads = body.loads.mut();
  auto& gens = body.generators.mut();
  // The synthetic network has a load on four buses of five and a generator on one of ten, so both
  // tables grow here. Added records keep their default values apart from the bus set below.
  loads.resize(elements / 2);
  gens.resize(elements - elements / 2);
  for (std::size_t i = 0; i < loads.size(); ++i) loads[i].bus = 1 + i % (elements / 2);
  for (std::size_t i = 0; i < gens.size(); ++i) gens[i].bus = 1 + i % (elements / 2);
  // Must come after the resizing, so that the added loads and generators are there when ids are
  // given out.
  tx::network::fill_component_ids(net);
  return net;
}

void series(std::size_t points, std::size_t elements) {
  auto net = load_network(elements);
  const std::size_t nl = net->loads->size(), ng = net->generators->size();
  std::vector<core::collect::TimePoint> times;
  for (std::size_t p = 0; p < points; ++p)
    times.push_back(
        value_or_die(core::collect::TimePoint::from_label("t" + std::to_string(p)), "time"));
  // Holds a value for every point and element: 8760 points of 5000 loads are 43.8 million doubles,
  // about 350 MB, and the generators take as much again.
  auto dense_input = [&] {
    prob::operating::BalancedSeriesInput in{times, {}, net};
    std::vector<double> lv(points * nl), gv(points * ng);
    for (std::size_t i = 0; i < lv.size(); ++i) lv[i] = double(i % 97);
    for (std::size_t i = 0; i < gv.size(); ++i) gv[i] = double(i % 89);
    in.quantities.push_back({"load_active_power", prob::operating::DenseInput{std::move(lv)}});
    in.quantities.push_back({"generator_active_power", prob::operating::DenseInput{std::move(gv)}});
    return in;
  };
  // The layouts supply the identities that the change sets refer to. They are looked up once here,
  // outside the timed build.
  const auto load_ids =
      value_or_die(prob::operating::balanced::identity_layout(net, "load_active_power"), "layout");
  const auto gen_ids = value_or_die(
      prob::operating::balanced::identity_layout(net, "generator_active_power"), "layout");
  auto changes_input = [&] {
    prob::operating::BalancedSeriesInput in{times, {}, net};
    auto changes = [&](const prob::operating::IdentityLayout& ids) {
      prob::operating::BaseWithChangesInput c{std::vector<double>(ids.size(), 1.0), {}};
      // One percent of the elements, but at least one: 5000 loads give 50 changes per point, and
      // 40 loads still give one.
      const std::size_t per_point = std::max<std::size_t>(1, ids.size() / 100);
      c.change_sets.resize(points);
      // The changed elements shift by 7 from point to point and lie 101 apart within one. With
      // 5000 elements, point 1 changes 7, 108, 209 and so on up to 4956, all different.
      for (std::size_t p = 0; p < points; ++p)
        for (std::size_t k = 0; k < per_point; ++k)
          c.change_sets[p].emplace_back(ids.identities[(p * 7 + k * 101) % ids.size()],
                                        double(p + k));
      return c;
    };
    in.quantities.push_back({"load_active_power", changes(load_ids)});
    in.quantities.push_back({"generator_active_power", changes(gen_ids)});
    return in;
  };
  auto measure = [&](const char* label, auto make_input) {
    double build = 0, read = 0;
    std::size_t bytes = 0;
    for (int run = 0; run < 3; ++run) {
      // The input is generated before the clock starts and then moved into the build, so neither
      // its generation nor a copy of it is timed.
      auto in = make_input();
      const double t0 = bench::thread_seconds();
      auto ts = value_or_die(prob::operating::balanced::build_operating_point_series(std::move(in)),
                             label);
      const double t1 = bench::thread_seconds();
      // A point from the middle of the series, identified by its row within the columns.
      const auto& point = ts.values.get()[points / 2];
      double sum = 0;
      const auto* column = point.column("load_active_power");
      for (std::size_t i = 0; i < nl; ++i) sum += column->value_at(point.row, i);
      read = bench::thread_seconds() - t1;
      // Build times add up over the three runs and are averaged when printed, while the read time
      // and the byte count are those of the last run.
      build += t1 - t0;
      bytes = 0;
      for (const auto& [name, c] : *point.quantities) {
        if (const auto* d = std::get_if<prob::operating::DenseStorage>(&c.storage))
          bytes += d->values.size() * sizeof(double);
        else {
          const auto& b = std::get<prob::operating::BaseWithChangesStorage>(c.storage);
          bytes += b.base.size() * sizeof(double);
          // Counts the stored overrides only, not the vectors' own headers or spare capacity.
          for (const auto& o : b.overrides) bytes += o.size() * sizeof(prob::operating::Override);
        }
      }
      // All inputs are non-negative, so this cannot trigger; it uses the sum, which keeps the read
      // loop from being optimized away.
      if (sum < 0) fail("impossible");
    }
    std::printf(
        "series %-18s %zu points x %zu elements: build %8.1f ms, one point read %6.3f ms,"
        " values %8.1f MB\n",
        label, points, nl + ng, build / 3 * 1e3, read * 1e3, double(bytes) / 1e6);
    return bytes;
  };
  const auto dense = measure("dense", dense_input);
  const auto changed = measure("base+1%-changes", changes_input);
  std::printf("base-with-changes holds %.2f%% of the dense size\n", 100.0 * changed / dense);
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path dir;
  if (const char* env = std::getenv("KELVANE_TESTDATA")) {
    dir = env;
  } else {
    // Beside the checkout, or beside the repository of a work tree.
    fs::path src = fs::path(__FILE__).parent_path().parent_path();
    // There is no break, so when both folders exist the second one is used.
    for (fs::path p :
         {src / ".." / "shared" / "testdata", src / ".." / ".." / "shared" / "testdata"})
      if (fs::is_directory(p)) dir = p;
  }
  std::size_t points = 8760, elements = 10000;
  // Runs after the environment lookup, so a directory given as an argument replaces the one found
  // above.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--points") && i + 1 < argc)
      points = std::strtoull(argv[++i], nullptr, 10);
    else if (!std::strcmp(argv[i], "--elements") && i + 1 < argc)
      elements = std::strtoull(argv[++i], nullptr, 10);
    else
      dir = argv[i];
  }
  const auto case_path = dir / "matpower" / "case_ACTIVSg2000.m";
  // A missing case file only skips this part, and the synthetic measurements still run.
  if (std::filesystem::exists(case_path)) {
    tx::collect::FindingCollector ctx;
    auto net = tx::format::matpower::read_case(bench::slurp(case_path), std::nullopt, ctx);
    if (!net.ok()) fail("case_ACTIVSg2000 did not read");
    constructors("case_ACTIVSg2000", std::move(net).value());
  } else {
    std::printf("case_ACTIVSg2000 not found under %s; skipped\n", dir.c_str());
  }
  constructors("synthetic-100000", bench::synthetic(100000));
  series(points, elements);
  return 0;
}
