// The network transformations: lowering a synthetic 10,000-bus four-wire
// feeder (Kron reduction on every line), the reduction kernel alone on
// stacked 4x4 conductor matrices, and a DC power flow instance built on a
// 100,000-bus network (which must share every table).
//
// Usage: bench_transforms [--dump DIR]
// With --dump the stacked matrices (complex128, N x 4 x 4) and the kernel's
// positive-sequence results (complex128, N) are written to DIR for
// bench/transforms_numpy_bench.py, which times NumPy on the same input.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <variant>

#include "bench_common.hpp"
#include "kelvane/transform/conductor_matrix.hpp"
#include "kelvane/transform/instances.hpp"
#include "kelvane/transform/lowering.hpp"

namespace {

using namespace kelvane::dist::model;
namespace tr = kelvane::transform;
namespace tn = kelvane::tx::network;
using kelvane::bench::seconds_per_run;

// Untransposed phases (every line also gets the sequence-coupling remark)
// unless `transposed`.
MulticonductorNetwork four_wire_feeder(std::size_t n_buses, bool transposed = false) {
  // Fills the tables by hand and moves them into the network at the end. All lines share one line
  // code, and every bus, line end, load and the source use the same four terminals in the same
  // order, so position 3 of each matrix belongs to terminal "4".
  MulticonductorNetworkTables t;
  t.name = "synthetic";
  DistLineCode c;
  c.name = "lc";
  c.n_conductors = 4;
  c.r_series = {{3e-4, 1e-4, 1e-4, 1e-4},
                {1e-4, 3e-4, 1e-4, 1e-4},
                {1e-4, 1e-4, 3e-4, 1e-4},
                {1e-4, 1e-4, 1e-4, 4e-4}};
  // The reactance between the first and third phase. At 4e-4 it equals the other two phase
  // couplings, which makes the phase block symmetric under rotation; at 3.5e-4 one pair differs.
  // The resistances and susceptances are already equal between phases, so this value alone decides
  // the case.
  const double m02 = transposed ? 4e-4 : 3.5e-4;
  c.x_series = {{9e-4, 4e-4, m02, 3.8e-4},
                {4e-4, 9e-4, 4e-4, 3.8e-4},
                {m02, 4e-4, 9e-4, 3.8e-4},
                {3.8e-4, 3.8e-4, 3.8e-4, 9.5e-4}};
  c.g_from = c.g_to = Matrix(4, Floats(4, 0.0));
  c.b_from = c.b_to = {{2e-9, -5e-10, -5e-10, -4e-10},
                       {-5e-10, 2e-9, -5e-10, -4e-10},
                       {-5e-10, -5e-10, 2e-9, -4e-10},
                       {-4e-10, -4e-10, -4e-10, 1.8e-9}};
  c.i_max = Floats{400, 400, 400, 400};
  t.linecodes = {c};
  const TerminalMap four{"1", "2", "3", "4"};
  for (std::size_t i = 0; i < n_buses; ++i) {
    DistBus b;
    b.id = "b" + std::to_string(i);
    b.terminals = four;
    // Only the source bus grounds terminal "4"; every other bus carries it ungrounded.
    if (i == 0) b.grounded = {"4"};
    b.v_min = 0.95 * 7200.0;
    b.v_max = 1.05 * 7200.0;
    t.buses.push_back(std::move(b));
  }
  for (std::size_t i = 1; i < n_buses; ++i) {
    DistLine l;
    l.name = "l" + std::to_string(i);
    // Builds a binary tree: lines l1 and l2 leave b0, l3 and l4 leave b1. Each bus but the first
    // has exactly one incoming line, so 10,000 buses give 9,999 lines and as many loads.
    l.bus_from = "b" + std::to_string((i - 1) / 2);
    l.bus_to = "b" + std::to_string(i);
    l.terminal_map_from = l.terminal_map_to = four;
    l.linecode = "lc";
    l.length = 50.0 + static_cast<double>(i % 7);
    t.lines.push_back(std::move(l));
    DistLoad d;
    d.name = "d" + std::to_string(i);
    d.bus = "b" + std::to_string(i);
    d.terminal_map = four;
    d.p_nom = {1e3, 1.1e3, 0.9e3};
    d.q_nom = {3e2, 3e2, 3e2};
    t.loads.push_back(std::move(d));
  }
  VoltageSource s;
  s.name = "vs";
  s.bus = "b0";
  s.terminal_map = four;
  // 120 degrees in radians. Magnitudes and angles are listed in terminal order, so the fourth
  // entry of each, zero, belongs to terminal "4".
  const double third = 2.0 * 3.141592653589793 / 3.0;
  s.v_magnitude = {7200.0, 7200.0, 7200.0, 0.0};
  s.v_angle = {0.0, -third, third, 0.0};
  t.sources = {s};
  return MulticonductorNetwork(std::move(t));
}

// N symmetric 4x4 matrices, contiguous and row-major (as NumPy holds them).
std::vector<tr::Cx> stacked_matrices(std::size_t n) {
  // The fixed seed gives the same matrices on every run.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<tr::Cx> out(n * 16);
  for (std::size_t k = 0; k < n; ++k) {
    tr::Cx* m = &out[k * 16];
    for (std::size_t i = 0; i < 4; ++i)
      for (std::size_t j = 0; j <= i; ++j) {
        // Braces evaluate their arguments from left to right, so the real part always takes its
        // draw before the imaginary part; parentheses would leave that order open. The diagonal's
        // imaginary part is at least 0.9, so the fourth conductor's own entry, by which the Kron
        // reduction divides, is never near zero.
        const tr::Cx v = i == j ? tr::Cx{0.3 + 0.1 * u(rng), 0.9 + 0.1 * u(rng)}
                                : tr::Cx{0.1 * u(rng), 0.4 * u(rng)};
        // Only the lower triangle is drawn; mirroring each value keeps the matrix symmetric.
        m[i * 4 + j] = m[j * 4 + i] = v;
      }
  }
  return out;
}

// Builds a tree in which branch i joins bus i/2 + 1 to bus i + 1: branch 1 runs from 1 to 2,
// branches 2 and 3 leave bus 2 for buses 3 and 4. Bus ids start at 1, and n buses have n - 1
// branches.
tn::BalancedNetwork large_balanced(std::size_t n) {
  tn::BalancedNetwork net("large", 100.0);
  auto& body = net.make_mut();
  auto& buses = body.buses.mut();
  auto& branches = body.branches.mut();
  for (std::size_t i = 0; i < n; ++i) {
    tn::Bus b;
    b.id = i + 1;
    // The first bus is the single reference, and the only generator sits on it.
    b.kind = i == 0 ? tn::BusType::ref : tn::BusType::pq;
    b.uid = "bus-" + std::to_string(i + 1);
    buses.push_back(std::move(b));
    if (i == 0) continue;
    tn::Branch br;
    br.from = i / 2 + 1;
    br.to = i + 1;
    br.x = 0.01;
    br.uid = "branch-" + std::to_string(i);
    branches.push_back(std::move(br));
  }
  tn::Generator g;
  g.bus = 1;
  g.uid = "gen-1";
  body.generators.mut() = {g};
  return net;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dump;
  bool lowering_only = false;
  for (int i = 1; i < argc; ++i) {
    // A --dump without a directory after it is ignored.
    if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc) dump = argv[i + 1];
    if (std::strcmp(argv[i], "--lowering-only") == 0) lowering_only = true;
  }

  const MulticonductorNetwork feeder = four_wire_feeder(10'000);
  std::size_t branches = 0;
  const double lower_s = seconds_per_run([&] {
    auto r = tr::lower_network_to_balanced(feeder, 100.0);
    // A refusal prints its findings and aborts, so a time is only ever reported for lowerings that
    // succeeded.
    if (auto* refusal = std::get_if<tr::LoweringRefusal>(&r)) {
      for (const auto& f : refusal->findings) std::fprintf(stderr, "%s\n", f.message().c_str());
      std::abort();
    }
    branches = std::get<tr::LoweredNetwork>(r).network->branches->size();
  });
  std::printf("lowering 10000-bus four-wire feeder: %.2f ms (%zu branches)\n", lower_s * 1e3,
              branches);
  // Differs from the first feeder only in that one reactance, so the gap between the two times
  // shows what the coupling remarks cost.
  const MulticonductorNetwork transposed = four_wire_feeder(10'000, true);
  const double transposed_s = seconds_per_run([&] {
    if (!std::holds_alternative<tr::LoweredNetwork>(
            tr::lower_network_to_balanced(transposed, 100.0)))
      std::abort();
  });
  std::printf("lowering the same feeder with transposed lines (no coupling remarks): %.2f ms\n",
              transposed_s * 1e3);
  // Leaves before the kernel runs, so with this option --dump writes nothing.
  if (lowering_only) return 0;

  const std::size_t n = 200'000;
  const auto stack = stacked_matrices(n);
  // The reduction keeps positions 0 to 2 and eliminates position 3, the fourth conductor.
  const tr::Positions active{0, 1, 2}, inactive{3};
  std::vector<tr::Cx> results(n);
  const double kernel_s = seconds_per_run([&] {
    for (std::size_t k = 0; k < n; ++k) {
      auto r = tr::reduce_to_active_conductors(&stack[k * 16], 4, active, inactive);
      // Sequences are ordered zero, positive, negative, so entry [1][1] is the positive-sequence
      // one. Storing it keeps the work alive and supplies the results that --dump writes.
      results[k] = tr::sequence_matrix(std::get<tr::Cx3>(r))[1][1];
    }
  });
  // A run of 0.02 s over 200,000 matrices prints 100.0 ns/matrix and 10.00 M matrices/s.
  std::printf("kernel (Kron 4->3 + sequence transform): %.1f ns/matrix, %.2f M matrices/s\n",
              kernel_s / n * 1e9, n / kernel_s / 1e6);
  std::printf("{\"kernel_seconds\": %.9g, \"matrices\": %zu, \"lowering_seconds\": %.9g}\n",
              kernel_s, n, lower_s);

  // Built once outside the timed loop, so only the making of the instance is measured.
  const kelvane::Module module =
      kelvane::Module::new_module(kelvane::ModuleValue(large_balanced(100'000)));
  bool shared = true;
  const double build_s = seconds_per_run([&] {
    auto r = tr::to_dc_pf_instance(module);
    if (!r.ok()) std::abort();
    const auto& inst = r.value().value.get<kelvane::prob::instance::DcPfInstance>();
    const auto& net = module.value.get<tn::BalancedNetwork>();
    // Stays false once any run yields a table with storage of its own, so the "yes" printed below
    // covers every run.
    shared = shared && inst.network->buses.same_storage(net->buses) &&
             inst.network->branches.same_storage(net->branches) &&
             inst.network->generators.same_storage(net->generators);
  });
  std::printf("to_dc_pf_instance on 100000 buses: %.2f ms, tables shared: %s\n", build_s * 1e3,
              shared ? "yes" : "NO");

  if (!dump.empty()) {
    // The directory must already exist, since opening a stream doesn't create it. The matrices are
    // written as they lie in memory, without a header: 200,000 x 16 values of 16 bytes, or
    // 51,200,000 bytes.
    std::ofstream m(dump + "/matrices.bin", std::ios::binary);
    m.write(reinterpret_cast<const char*>(stack.data()),
            static_cast<std::streamsize>(stack.size() * sizeof(tr::Cx)));
    std::ofstream r(dump + "/results.bin", std::ios::binary);
    r.write(reinterpret_cast<const char*>(results.data()), static_cast<std::streamsize>(n * 16));
  }
  return 0;
}
