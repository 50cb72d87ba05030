// Network matrix timings and peak memory: the admittance family (Ybus
// parts, B', B'', the linear AC power flow matrix, adjacency) and PTDF
// plus LODF, on the large public MATPOWER cases (when present) and a
// synthetic meshed 10,000-bus case.
//
// Usage: bench_matrix [testdata-dir] [--dump DIR] [--cases a,b,...] [--no-synthetic]
//                     [--dense-only | --sparse-only] [--want ptdf|lodf]
//                     [--rounds N] [--synthetic n,...] [--hash] [--kernels n,...]
// With --dense-only (--sparse-only), only the dense (sparse) PTDF and LODF
// are timed, each alone (best of N rounds, 3 by default, wall and CPU
// time); --want keeps one of the two (for profiles). --synthetic sets the sizes of the synthetic cases
// (10000 by default). With --hash, nothing is timed: every sensitivity
// result (each path, each matrix alone and both, stored and through a row
// sink) is printed as a hash of its arrays and reports, for comparing builds;
// with --dense-only as well, the forced sparse path is left out.
// With --kernels, only the dense kernels are timed on random definite
// systems of the given orders (Cholesky, the inverse from it, LU, and a
// Cholesky solve with n right-hand sides), best of --rounds, in GF/s.
// With --dump, each normalized case is also written as plain tables for
// bench/bench_matrix_reference.py (pandapower and scipy on the same data).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "matrix/dense/kernels.hpp"
#include "matrix/laplacian.hpp"
#include "matrix/methods.hpp"
#include "matrix/sensitivity.hpp"
#include "matrix/ybus.hpp"
#include "tx/format/matpower/reader.hpp"
#include "tx/indexed/index.hpp"
#include "tx/normalize/normalize.hpp"

namespace fs = std::filesystem;
namespace net = kelvane::tx::network;
namespace kx = kelvane::matrix;
using Clock = std::chrono::steady_clock;

namespace {

// CPU seconds of this process (user and system), which a loaded machine
// disturbs less than the wall clock.
double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Best wall seconds of `rounds` runs, and the best CPU seconds in `cpu`.
double seconds(const std::function<void()>& body, int rounds, double* cpu = nullptr) {
  double best = 1e30, best_cpu = 1e30;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    const double c0 = cpu_now();
    body();
    best_cpu = std::min(best_cpu, cpu_now() - c0);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  if (cpu != nullptr) *cpu = best_cpu;
  return best;
}

// Peak resident memory since the last reset, in MB (Linux).
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}
double peak_mb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0.0;
}
double current_mb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0.0;
}

std::optional<net::BalancedNetwork> read_case(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  auto r = kelvane::tx::format::matpower::read_case_tables(ss.str(), p.stem().string());
  if (!r.network) return std::nullopt;
  return *r.network;
}

// A meshed network: a random spanning tree over n buses (each bus linked to
// one of the 20 before it) plus n/5 chords between nearby buses; bus 1 is the reference with one
// generator.
net::BalancedNetwork synthetic(std::size_t n) {
  std::mt19937_64 rng(2026);
  std::uniform_real_distribution<double> xr(0.01, 0.2);
  net::NetworkBody body;
  body.base_mva = 100.0;
  std::vector<net::Bus> buses(n);
  for (std::size_t i = 0; i < n; ++i) {
    buses[i].id = i + 1;
    buses[i].kind = i == 0 ? net::BusType::ref : net::BusType::pq;
  }
  std::vector<net::Branch> branches;
  auto add = [&](std::size_t a, std::size_t b) {
    net::Branch br;
    br.from = a + 1;
    br.to = b + 1;
    br.x = xr(rng);
    br.r = br.x / 10;
    br.b = 0.02;
    branches.push_back(br);
  };
  for (std::size_t i = 1; i < n; ++i) {
    // Mostly local links keep the graph geographic-like.
    std::size_t lo = i > 20 ? i - 20 : 0;
    add(lo + rng() % (i - lo), i);
  }
  // Chords close meshes between nearby buses, as in a real grid.
  for (std::size_t k = 0; k < n / 5; ++k) {
    std::size_t a = rng() % n, b = std::min(n - 1, a + 1 + rng() % 60);
    if (a != b) add(a, b);
  }
  net::Generator g;
  g.bus = 1;
  g.pmax = 1000;
  body.buses = net::Table<net::Bus>(std::move(buses));
  body.branches = net::Table<net::Branch>(std::move(branches));
  body.generators = net::Table<net::Generator>({g});
  return net::BalancedNetwork(std::move(body));
}

void dump(const net::BalancedNetwork& n, const fs::path& file) {
  kelvane::tx::indexed::IndexedNetwork in(n);
  std::ofstream o(file);
  o.precision(17);
  o << "base " << n->base_mva << "\n";
  for (std::size_t i = 0; i < n->buses->size(); ++i) {
    const auto& b = (*n->buses)[i];
    o << "bus " << b.id << " " << int(b.kind) << " " << in.index().shunt_g[i] * n->base_mva << " "
      << in.index().shunt_b[i] * n->base_mva << "\n";
  }
  for (const auto& br : *n->branches)
    o << "branch " << br.from << " " << br.to << " " << br.r << " " << br.x << " " << br.b << " "
      << br.tap << " " << br.shift / 0.017453292519943295 << " " << (br.in_service ? 1 : 0) << "\n";
}

bool dense_only = false;
bool sparse_only = false;
int sens_rounds = 3;  // of each sensitivity timing below 5,000 buses
std::string want_only;

// Each matrix alone on each path (the dense one only with `dense_only`), as
// the Python methods build them.
void bench_sensitivities(const kelvane::tx::indexed::IndexedNetwork& in, std::size_t buses,
                         bool only_dense) {
  const std::size_t r = buses;
  for (auto solver : {kx::SensitivitySolver::Dense, kx::SensitivitySolver::Sparse}) {
    if (solver == kx::SensitivitySolver::Dense && r > 4000) continue;
    if (solver == kx::SensitivitySolver::Sparse && only_dense) continue;
    if (solver == kx::SensitivitySolver::Dense && sparse_only) continue;
    for (auto want : {kx::SensitivityWant::Ptdf, kx::SensitivityWant::Lodf}) {
      if (!want_only.empty() && want_only != (want == kx::SensitivityWant::Ptdf ? "ptdf" : "lodf"))
        continue;
      kx::SensitivityOptions one;
      one.solver = solver;
      one.want = want;
      std::size_t nnz = 0;
      std::string how = "-";
      const double before = current_mb();
      reset_peak();
      double cpu = 0.0;
      const double t = seconds(
          [&] {
            auto s = kx::sensitivity::compute_ptdf_lodf(in, one);
            if (!s) {
              how = s.error().code();
              return;
            }
            nnz = want == kx::SensitivityWant::Ptdf ? s.value().ptdf.nnz() : s.value().lodf.nnz();
            how = s.value().method == kx::SensitivityMethod::DenseGaussJordan ? "elimination"
                  : s.value().method == kx::SensitivityMethod::DenseCholesky  ? "cholesky"
                                                                              : "sparse";
          },
          buses > 5000 ? 1 : sens_rounds, &cpu);
      std::printf(
          "%-18s %-5s %-6s alone: %9.1f ms, cpu %9.1f ms (%s); nnz %zu; peak above baseline %.0f "
          "MB\n",
          "", want == kx::SensitivityWant::Ptdf ? "PTDF" : "LODF",
          solver == kx::SensitivitySolver::Dense ? "dense" : "sparse", t * 1e3, cpu * 1e3,
          how.c_str(), nnz, peak_mb() - before);
      std::fflush(stdout);
    }
  }
}


bool hash_only = false;

struct Fnv {
  std::uint64_t h = 1469598103934665603ull;
  void bytes(const void* p, std::size_t n) {
    const auto* c = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ c[i]) * 1099511628211ull;
  }
  template <class T>
  void all(const std::vector<T>& v) {
    std::size_t n = v.size();
    bytes(&n, sizeof n);
    bytes(v.data(), v.size() * sizeof(T));
  }
};

// A sink that hashes the rows it is handed.
class HashSink final : public kx::SensitivityRowSink {
 public:
  Fnv fnv;
  void begin(std::size_t, std::size_t, std::optional<std::size_t>) override {}
  void row(std::size_t l, const std::size_t* cols, const double* values,
           std::size_t count) override {
    fnv.bytes(&l, sizeof l);
    fnv.bytes(&count, sizeof count);
    fnv.bytes(cols, count * sizeof *cols);
    fnv.bytes(values, count * sizeof *values);
  }
};

// The rows of a stored matrix, hashed as the sink hashes them.
std::uint64_t row_hash(const kelvane::matrix::triplet::SparseMatrix& x) {
  HashSink h;
  for (std::size_t l = 0; l + 1 < x.outer.size(); ++l)
    h.row(l, x.inner.data() + x.outer[l], x.values.data() + x.outer[l], x.outer[l + 1] - x.outer[l]);
  return h.fnv.h;
}

// Every matrix of every path, stored and through a sink, as row hashes
// (the same matrix must hash alike on every road) with its report.
void hash_case(const std::string& name, const kelvane::tx::indexed::IndexedNetwork& in) {
  using kx::SensitivitySolver;
  using kx::SensitivityWant;
  for (auto solver : {SensitivitySolver::Auto, SensitivitySolver::Dense, SensitivitySolver::Sparse})
    for (auto want : {SensitivityWant::Both, SensitivityWant::Ptdf, SensitivityWant::Lodf})
      for (bool with_sink : {false, true}) {
        if (with_sink && want == SensitivityWant::Both) continue;
        if (dense_only && solver == SensitivitySolver::Sparse) continue;
        kx::SensitivityOptions o;
        o.solver = solver;
        o.want = want;
        HashSink sink;
        if (with_sink) o.sink = &sink;
        auto s = kx::sensitivity::compute_ptdf_lodf(in, o);
        const char* road = want == SensitivityWant::Both ? "both" : with_sink ? "sink" : "alone";
        if (!s) {
          std::printf("%s solver %d %s: %s\n", name.c_str(), int(solver), road,
                      s.error().display().c_str());
          continue;
        }
        const auto& v = s.value();
        auto print = [&](const char* what, const kelvane::matrix::triplet::SparseMatrix& x, const auto& rep) {
          std::printf("%s solver %d %s %s: method %d report %zu %zu %zu %zu rows %016llx\n",
                      name.c_str(), int(solver), what, road, int(v.method), rep.rows, rep.cols,
                      rep.stored, rep.dropped,
                      (unsigned long long)(with_sink ? sink.fnv.h : row_hash(x)));
        };
        if (want != SensitivityWant::Lodf) print("ptdf", v.ptdf, v.ptdf_report);
        if (want != SensitivityWant::Ptdf) print("lodf", v.lodf, v.lodf_report);
      }
}

void bench_case(const std::string& name, const net::BalancedNetwork& raw,
                const std::optional<fs::path>& dump_dir) {
  auto normalized = kelvane::tx::normalize::to_normalized(raw);
  if (!normalized) {
    std::printf("%-18s normalize failed: %s\n", name.c_str(), normalized.error().display().c_str());
    return;
  }
  const net::BalancedNetwork& n = normalized.value();
  if (dump_dir) dump(n, *dump_dir / (name + ".txt"));
  kelvane::tx::indexed::IndexedNetwork in(n);
  if (hash_only) return hash_case(name, in);
  if (dense_only || sparse_only) return bench_sensitivities(in, n->buses->size(), dense_only);
  const int rounds = n->buses->size() > 5000 ? 3 : 5;
  bool ok = true;
  double t_index = seconds([&] { kelvane::tx::indexed::IndexedNetwork again(n); }, rounds);
  double t_ybus =
      seconds([&] { ok &= bool(kx::methods::ybus_parts(in, true, true, true)); }, rounds);
  double t_bp =
      seconds([&] { ok &= bool(kx::methods::bprime(in, kx::FdpfScheme::Bx, true)); }, rounds);
  double t_bpp =
      seconds([&] { ok &= bool(kx::methods::bdoubleprime(in, kx::FdpfScheme::Bx, true)); }, rounds);
  double t_lacpf = seconds([&] { ok &= bool(kx::methods::lacpf(in, true, true, true)); }, rounds);
  double t_adj = seconds([&] { ok &= bool(kx::methods::adjacency(in)); }, rounds);
  kx::SensitivityOptions so;
  double base_mb = current_mb();
  reset_peak();
  std::size_t ptdf_nnz = 0, lodf_nnz = 0;
  std::string method = "-";
  std::size_t r = 0;
  double t_sens = seconds(
      [&] {
        auto s = kx::sensitivity::compute_ptdf_lodf(in, so);
        if (!s) {
          method = s.error().display();
          return;
        }
        ptdf_nnz = s.value().ptdf.nnz();
        lodf_nnz = s.value().lodf.nnz();
        r = s.value().reduced_bus_count;
        method = s.value().method == kx::SensitivityMethod::SparseCholesky ? "sparse" : "dense";
      },
      n->buses->size() > 5000 ? 1 : 3);
  double peak = peak_mb() - base_mb;
  const double result_mb = double(ptdf_nnz + lodf_nnz) * 16.0 / 1048576.0;
  std::printf(
      "%-18s n=%6zu m=%6zu | index %7.2f ms | ybus %7.2f  B' %7.2f  B'' %7.2f  lacpf %7.2f  adj "
      "%6.2f  (family %7.2f ms)%s\n",
      name.c_str(), n->buses->size(), n->branches->size(), t_index * 1e3, t_ybus * 1e3, t_bp * 1e3,
      t_bpp * 1e3, t_lacpf * 1e3, t_adj * 1e3, (t_ybus + t_bp + t_bpp + t_lacpf + t_adj) * 1e3,
      ok ? "" : " (failed)");
  std::printf(
      "%-18s PTDF+LODF %s r=%zu: %9.1f ms; nnz PTDF %zu LODF %zu (%.0f MB as CSR); peak "
      "above baseline %.0f MB\n",
      "", method.c_str(), r, t_sens * 1e3, ptdf_nnz, lodf_nnz, result_mb, peak);
  bench_sensitivities(in, n->buses->size(), false);
}

// The dense kernels alone on a random definite n x n system: best CPU
// time of --rounds runs, less the copies of the input each run makes.
void bench_kernels(std::size_t n) {
  const kx::dense::Kernels& kern = kx::dense::kernels();
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> g(n * n);
  for (std::size_t j = 0; j < n; ++j) {
    for (std::size_t i = 0; i < j; ++i) g[i + j * n] = g[j + i * n] = u(rng);
    g[j + j * n] = double(n);
  }
  const std::vector<double> limit(n, 0.0), tol(n, 0.0);
  std::vector<double> a, x;
  std::vector<std::size_t> piv(n);
  auto cpu = [&](const std::function<void()>& body) {
    double c = 0.0;
    seconds(body, sens_rounds, &c);
    return c;
  };
  const double copy = cpu([&] { a = g; });
  const double nd = double(n), cube = nd * nd * nd;
  auto report = [&](const char* what, double flops, double s) {
    std::printf("kernels %-6s n=%-5zu %s %9.1f ms CPU %7.2f GF/s\n", kern.isa, n, what, s * 1e3,
                flops / s * 1e-9);
  };
  report("cholesky", cube / 3, cpu([&] {
           a = g;
           kern.cholesky(n, a.data(), n, limit.data());
         }) - copy);
  const std::vector<double> l = a;
  report("inverse ", 2 * cube / 3, cpu([&] {
           a = l;
           x.assign(n * n, 0.0);
           kern.cholesky_inverse(n, a.data(), n, x.data(), n);
         }) - 2 * copy);
  report("solve   ", 2 * cube, cpu([&] {
           a = g;
           kern.cholesky_solve(n, l.data(), n, n, a.data(), n, nullptr);
         }) - copy);
  report("lu      ", 2 * cube / 3, cpu([&] {
           a = g;
           kern.lu(n, a.data(), n, piv.data(), tol.data());
         }) - copy);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path data;
  std::optional<fs::path> dump_dir;
  std::vector<std::string> cases = {"case1354pegase", "case_ACTIVSg2000", "case2868rte",
                                    "case2869pegase", "case3375wp"};
  bool with_synthetic = true;
  std::vector<std::size_t> synthetic_sizes = {10000};
  std::vector<std::size_t> kernel_sizes;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dump" && i + 1 < argc) {
      dump_dir = argv[++i];
      fs::create_directories(*dump_dir);
    } else if (a == "--cases" && i + 1 < argc) {
      cases.clear();
      std::stringstream list(argv[++i]);
      for (std::string name; std::getline(list, name, ',');)
        if (!name.empty()) cases.push_back(name);
    } else if (a == "--dense-only") {
      dense_only = true;
      with_synthetic = false;
    } else if (a == "--hash") {
      hash_only = true;
    } else if (a == "--rounds" && i + 1 < argc) {
      sens_rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--want" && i + 1 < argc) {
      want_only = argv[++i];
    } else if (a == "--sparse-only") {
      sparse_only = true;
    } else if (a == "--synthetic" && i + 1 < argc) {
      with_synthetic = true;
      synthetic_sizes.clear();
      std::stringstream list(argv[++i]);
      for (std::string size; std::getline(list, size, ',');)
        if (!size.empty()) synthetic_sizes.push_back(std::stoul(size));
    } else if (a == "--kernels" && i + 1 < argc) {
      std::stringstream list(argv[++i]);
      for (std::string size; std::getline(list, size, ',');)
        if (!size.empty()) kernel_sizes.push_back(std::stoul(size));
    } else if (a == "--no-synthetic") {
      with_synthetic = false;
    } else {
      data = a;
    }
  }
  if (!kernel_sizes.empty()) {
    for (std::size_t n : kernel_sizes) bench_kernels(n);
    return 0;
  }
  if (data.empty()) {
    if (const char* e = std::getenv("KELVANE_TESTDATA_DIR"))
      data = e;
    else
      data = "../shared/testdata";
  }
  for (const std::string& name : cases) {
    fs::path p = data / "matpower" / (name + ".m");
    if (!fs::exists(p)) {
      std::printf("%-18s skipped: %s not found\n", name.c_str(), p.c_str());
      continue;
    }
    auto n = read_case(p);
    if (!n) {
      std::printf("%-18s skipped: the case does not read\n", name.c_str());
      continue;
    }
    bench_case(name, *n, dump_dir);
  }
  if (with_synthetic)
    for (std::size_t size : synthetic_sizes)
      bench_case("synthetic" + std::to_string(size), synthetic(size), dump_dir);
  return 0;
}
