// Small hand-built networks and the public MATPOWER cases for the matrix
// tests.
#pragma once

#include <gtest/gtest.h>

#include <complex>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../tx/matpower_testdata.hpp"
#include "matrix/triplet.hpp"
#include "tx/format/matpower/reader.hpp"
#include "tx/indexed/index.hpp"
#include "tx/network/network.hpp"

namespace kelvane::testing::mx {

namespace net = tx::network;

// Sets the number and type; the other fields keep the defaults of net::Bus.
inline net::Bus bus(net::BusNumber id, net::BusType kind = net::BusType::pq) {
  net::Bus b;
  b.id = id;
  b.kind = kind;
  return b;
}

// Leaves the tap and the in-service flag at their defaults, so tests change those on the returned
// branch.
inline net::Branch line(net::BusNumber f, net::BusNumber t, double r, double x, double b = 0.0) {
  net::Branch br;
  br.from = f;
  br.to = t;
  br.r = r;
  br.x = x;
  br.b = b;
  return br;
}

// The limit comes before the output: gen(10, 100, 40) has pmax 100 and pg 40.
inline net::Generator gen(net::BusNumber b, double pmax, double pg = 0.0) {
  net::Generator g;
  g.bus = b;
  g.pmax = pmax;
  g.pg = pg;
  return g;
}

// An editable draft of a network. Tests fill or alter the lists first and then call make().
struct Build {
  std::vector<net::Bus> buses;
  std::vector<net::Branch> branches;
  std::vector<net::Generator> gens;
  std::vector<net::Shunt> shunts;
  std::vector<net::Load> loads;
  double base = 100.0;
  net::SourceFormat format = net::SourceFormat::in_memory;

  // Copies the lists into fresh tables and leaves the draft as it was, so one Build can be changed
  // and made again.
  net::BalancedNetwork make() const {
    net::NetworkBody body;
    body.base_mva = base;
    body.buses = net::Table<net::Bus>(buses);
    body.branches = net::Table<net::Branch>(branches);
    body.generators = net::Table<net::Generator>(gens);
    body.shunts = net::Table<net::Shunt>(shunts);
    body.loads = net::Table<net::Load>(loads);
    body.source_format = format;
    return net::BalancedNetwork(std::move(body));
  }
};

// A chain of buses 1..n (bus 1 the reference) with lines of x = 0.1.
inline Build chain(std::size_t n) {
  Build b;
  for (std::size_t i = 1; i <= n; ++i)
    b.buses.push_back(bus(i, i == 1 ? net::BusType::ref : net::BusType::pq));
  for (std::size_t i = 1; i < n; ++i) b.branches.push_back(line(i, i + 1, 0.0, 0.1));
  return b;
}

// Dense copy of a sparse matrix (either storage).
inline std::vector<std::vector<double>> dense(const matrix::triplet::SparseMatrix& m) {
  std::vector<std::vector<double>> d(m.n_rows, std::vector<double>(m.n_cols, 0.0));
  // Adds instead of assigning, so entries stored twice for one cell would show up as their sum.
  m.for_each([&](std::size_t r, std::size_t c, double v) { d[r][c] += v; });
  return d;
}

// Checks the compressed structure: pointers, ascending inner indices.
inline void expect_well_formed(const matrix::triplet::SparseMatrix& m) {
  // Stops here on a wrong size, because front() and back() need a non-empty vector. A failed
  // ASSERT leaves just this helper; the calling test carries on.
  ASSERT_EQ(m.outer.size(), m.outer_count() + 1);
  EXPECT_EQ(m.outer.front(), 0u);
  EXPECT_EQ(m.outer.back(), m.values.size());
  EXPECT_EQ(m.inner.size(), m.values.size());
  // Inner indices are columns when rows are stored and rows otherwise.
  const std::size_t inner_dim = m.storage == matrix::triplet::Storage::Rows ? m.n_cols : m.n_rows;
  for (std::size_t s = 0; s + 1 < m.outer.size(); ++s)
    for (std::size_t e = m.outer[s]; e < m.outer[s + 1]; ++e) {
      EXPECT_LT(m.inner[e], inner_dim);
      // The first entry of a slice has no predecessor in it; the one before belongs to another row
      // or column. The strict comparison also rejects duplicates.
      if (e > m.outer[s]) {
        EXPECT_LT(m.inner[e - 1], m.inner[e]);
      }
    }
}

inline std::vector<std::filesystem::path> matpower_cases() {
  std::vector<std::filesystem::path> out;
  auto dir = testdata_dir();
  // Without test data the list is empty, so a test looping over it passes without checking a case.
  if (dir.empty() || !std::filesystem::is_directory(dir / "matpower")) return out;
  for (const auto& e : std::filesystem::directory_iterator(dir / "matpower"))
    if (e.path().extension() == ".m") out.push_back(e.path());
  // Directory order is unspecified; sorting keeps runs comparable.
  std::sort(out.begin(), out.end());
  return out;
}

inline std::optional<net::BalancedNetwork> read_case(const std::filesystem::path& p) {
  auto r = tx::format::matpower::read_case_tables(slurp(p), p.stem().string());
  // A reported failure wins even if a network came back with it.
  if (r.failure || !r.network) return std::nullopt;
  return *r.network;
}

// Takes the name without its extension. A missing directory or file gives nullopt, as a failed
// read does.
inline std::optional<net::BalancedNetwork> read_named(const std::string& name) {
  auto dir = testdata_dir();
  if (dir.empty()) return std::nullopt;
  auto p = dir / "matpower" / (name + ".m");
  if (!std::filesystem::exists(p)) return std::nullopt;
  return read_case(p);
}

}  // namespace kelvane::testing::mx

namespace kelvane::testing::mx {

// Compares cell by cell through the dense copy, so the storage order of m does not matter, and
// want is written row by row.
inline void expect_near(const matrix::triplet::SparseMatrix& m,
                        const std::vector<std::vector<double>>& want, double tol = 1e-12) {
  auto d = dense(m);
  ASSERT_EQ(d.size(), want.size());
  for (std::size_t i = 0; i < d.size(); ++i) {
    // Checked per row, so a ragged want is caught before it is indexed.
    ASSERT_EQ(d[i].size(), want[i].size());
    for (std::size_t j = 0; j < d[i].size(); ++j)
      EXPECT_NEAR(d[i][j], want[i][j], tol) << "(" << i << ", " << j << ")";
  }
}

}  // namespace kelvane::testing::mx
