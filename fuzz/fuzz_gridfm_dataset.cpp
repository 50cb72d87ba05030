// GridFM datasets made from arbitrary bytes: a few scenarios of a small grid
// whose values, rows and bus indices the bytes change (NaN, signed zeros,
// rows dropped, negative or unknown buses). The dataset is written as
// Parquet files and read whole. A read that succeeds must give, for every
// scenario, what reading that scenario alone gives with the tables equal to
// the first scenario's shared (bit for bit), and the same again once the
// scenario bodies were given back and made again.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "core/parquet/parquet.hpp"
#include "core/source/source.hpp"
#include "kelvane/gridfm/reader.hpp"
#include "prob/collect/dynamic.hpp"
#include "tx/network/remade.hpp"

namespace {

namespace net = kelvane::tx::network;
namespace pq = kelvane::core::parquet;
namespace fs = std::filesystem;

struct Bytes {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t next() { return size ? data[at++ % size] : 0; }
};

// A value of a column as the bytes change it.
double changed(double base, std::uint8_t b) {
  switch (b % 16) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return -0.0;
    case 2: return 0.0;
    case 3: return base * 1.5;
    case 4: return -base;
    default: return base;
  }
}

// A row: its integer values, then its floats, each in column order.
struct Row {
  std::vector<std::int64_t> i;
  std::vector<double> f;
};

// One table: the columns by name and kind, the rows of every scenario.
struct TableRows {
  std::vector<std::pair<const char*, bool>> cols;  // name, is int
  std::vector<Row> rows;
};

void write_table(const fs::path& file, const TableRows& t) {
  std::vector<std::vector<std::int64_t>> ints;
  std::vector<std::vector<double>> floats;
  ints.reserve(t.cols.size());
  floats.reserve(t.cols.size());
  std::vector<pq::WriteColumn> cols;
  std::size_t ni = 0, nf = 0;
  for (const auto& [name, is_int] : t.cols) {
    if (is_int) {
      auto& v = ints.emplace_back();
      for (const Row& r : t.rows) v.push_back(r.i[ni]);
      ++ni;
      cols.push_back({name, true, &v, nullptr});
    } else {
      auto& v = floats.emplace_back();
      for (const Row& r : t.rows) v.push_back(r.f[nf]);
      ++nf;
      cols.push_back({name, false, nullptr, &v});
    }
  }
  std::string err;
  auto bytes = pq::write_table(cols, err);
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Dataset {
  TableRows bus, gen, branch;
};

Dataset make(Bytes& in) {
  Dataset d;
  d.bus.cols = {{"scenario", true}, {"bus", true},      {"PV", true},        {"REF", true},
                {"Vm", false},      {"Va", false},      {"vn_kv", false},    {"min_vm_pu", false},
                {"max_vm_pu", false}, {"Pd", false},    {"Qd", false},       {"GS", false},
                {"BS", false}};
  d.gen.cols = {{"scenario", true},   {"bus", true},          {"p_mw", false},
                {"q_mvar", false},    {"min_p_mw", false},    {"max_p_mw", false},
                {"min_q_mvar", false}, {"max_q_mvar", false}, {"cp0_eur", false},
                {"cp1_eur_per_mw", false}, {"cp2_eur_per_mw2", false}, {"in_service", true}};
  d.branch.cols = {{"scenario", true}, {"from_bus", true}, {"to_bus", true}, {"r", false},
                   {"x", false},       {"b", false},       {"tap", false},   {"shift", false},
                   {"ang_min", false}, {"ang_max", false}, {"rate_a", false}, {"br_status", true},
                   {"pf", false},      {"qf", false},      {"pt", false},    {"qt", false}};
  const int scenarios = 1 + in.next() % 4;
  const int buses = 1 + in.next() % 5;
  for (int s = 0; s < scenarios; ++s) {
    // The first scenario's rows as they are; the later ones as the bytes say.
    auto vary = [&](double base) { return s == 0 ? base : changed(base, in.next()); };
    auto keep = [&] { return s == 0 || in.next() % 32 != 0; };
    auto index = [&](std::int64_t base) -> std::int64_t {
      if (s == 0) return base;
      const std::uint8_t b = in.next();
      return b % 64 == 0 ? -1 : b % 64 == 1 ? base + 1 : base;
    };
    for (int b = 0; b < buses; ++b) {
      if (!keep()) continue;
      d.bus.rows.push_back(
          {{s, index(b), b % 2, b == 0 ? 1 : 0},
           {vary(1.0 + 0.01 * b), vary(-0.5 * b), vary(110.0), vary(0.9), vary(1.1),
            vary(b ? 10.0 * b : 0.0), vary(b ? 2.0 : 0.0), vary(b == 2 ? 0.01 : 0.0), vary(0.0)}});
    }
    for (int g = 0; g < buses; g += 2) {
      if (!keep()) continue;
      d.gen.rows.push_back({{s, index(g), vary(1.0) != 0.0 ? 1 : 0},
                            {vary(50.0), vary(5.0), vary(0.0), vary(100.0), vary(-50.0),
                             vary(50.0), vary(300.0), vary(20.0), vary(0.01)}});
    }
    for (int b = 0; b + 1 < buses; ++b) {
      if (!keep()) continue;
      d.branch.rows.push_back(
          {{s, index(b), index(b + 1), vary(1.0) != 0.0 ? 1 : 0},
           {vary(0.01), vary(0.1), vary(0.02), vary(1.0), vary(0.0), vary(-30.0), vary(30.0),
            vary(100.0), vary(40.0), vary(4.0), vary(-39.0), vary(-3.0)}});
    }
  }
  return d;
}

// The dataset (or the rows of one scenario) as a directory.
void write(const fs::path& dir, const Dataset& d, std::int64_t only = INT64_MIN) {
  fs::create_directories(dir / "raw");
  auto pick = [&](const TableRows& t) {
    TableRows out{t.cols, {}};
    for (const Row& r : t.rows)
      if (only == INT64_MIN || r.i[0] == only) out.rows.push_back(r);
    return out;
  };
  write_table(dir / "raw" / "bus_data.parquet", pick(d.bus));
  write_table(dir / "raw" / "gen_data.parquet", pick(d.gen));
  write_table(dir / "raw" / "branch_data.parquet", pick(d.branch));
  std::ofstream(dir / "raw" / "gridfm_meta.json") << R"({"case_name": "f", "base_mva": 100})";
}

std::vector<net::BalancedNetwork> read(const fs::path& dir, bool& ok) {
  std::vector<net::BalancedNetwork> out;
  auto source = kelvane::core::source::Source::from_path(dir.string());
  if (!source) std::abort();
  auto module = kelvane::gridfm::read_gridfm_dataset(std::move(*source));
  ok = bool(module);
  if (!module) {
    if (module.error().fmt_display().empty()) std::abort();
    return out;
  }
  const auto* set = module.value().value.get_if<kelvane::prob::collect::DynamicScenarioSet>();
  if (!set) std::abort();
  for (const auto& s : *set->scenarios) {
    const auto* n = s.value.get_if<net::BalancedNetwork>();
    if (!n) std::abort();
    out.push_back(*n);
  }
  return out;
}

void put(std::vector<std::uint64_t>& out, double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  out.push_back(b);
}

// Every number of the five tables, bit for bit, and their sizes.
std::vector<std::uint64_t> numbers(const net::BalancedNetwork& n) {
  std::vector<std::uint64_t> out;
  const net::NetworkBody& b = n.body();
  for (const auto& r : *b.buses) {
    out.push_back(r.id);
    out.push_back(static_cast<std::uint64_t>(r.kind));
    for (double v : {r.vm, r.va, r.base_kv, r.vmax, r.vmin}) put(out, v);
  }
  out.push_back(~0ull);
  for (const auto& r : *b.loads) {
    out.push_back(r.bus);
    for (double v : {r.p, r.q}) put(out, v);
  }
  out.push_back(~0ull);
  for (const auto& r : *b.shunts) {
    out.push_back(r.bus);
    for (double v : {r.g, r.b}) put(out, v);
  }
  out.push_back(~0ull);
  for (const auto& r : *b.generators) {
    out.push_back(r.bus);
    out.push_back(r.in_service);
    for (double v : {r.pg, r.qg, r.pmax, r.pmin, r.qmax, r.qmin, r.vg, r.mbase}) put(out, v);
    for (double v : r.cost->coeffs) put(out, v);
  }
  out.push_back(~0ull);
  for (const auto& r : *b.branches) {
    out.push_back(r.from);
    out.push_back(r.to);
    out.push_back(r.in_service);
    for (double v : {r.r, r.x, r.b, r.rate_a, r.tap, r.shift, r.angmin, r.angmax}) put(out, v);
    for (double v : {r.solution->pf, r.solution->qf, r.solution->pt, r.solution->qt}) put(out, v);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path root =
      fs::temp_directory_path() / ("kelvane-fuzz-gridfm-" + std::to_string(::getpid()));
  Bytes in{data, size};
  const Dataset d = make(in);
  fs::remove_all(root);
  write(root / "all", d);
  bool ok = false;
  const auto got = read(root / "all", ok);
  if (!ok) return 0;
  std::vector<std::int64_t> ids;
  for (const Row& r : d.bus.rows) ids.push_back(r.i[0]);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.size() != got.size()) std::abort();
  // Each scenario alone, then shared with the first as the whole read does.
  std::vector<net::BalancedNetwork> want;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const fs::path dir = root / std::to_string(k);
    write(dir, d, ids[k]);
    bool alone_ok = false;
    auto alone = read(dir, alone_ok);
    if (!alone_ok || alone.size() != 1) std::abort();
    if (!want.empty()) net::share_equal_tables(alone[0], want.front());
    want.push_back(alone[0]);
  }
  std::vector<std::vector<std::uint64_t>> first;
  for (std::size_t k = 0; k < got.size(); ++k) {
    first.push_back(numbers(got[k]));
    if (first.back() != numbers(want[k])) std::abort();
  }
  net::release_made_bodies(0);
  for (std::size_t k = 0; k < got.size(); ++k)
    if (numbers(got[k]) != first[k]) std::abort();
  return 0;
}
