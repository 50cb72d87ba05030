// Pieces the format benchmarks share: reading a file, per-thread CPU time,
// repeated timing, and a connected synthetic network of any size.
#pragma once

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tx/network/network.hpp"

namespace kelvane::bench {

namespace net = kelvane::tx::network;

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline double thread_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <class F>
inline double seconds_per_run(F&& f, double min_seconds = 0.5) {
  f();  // warm-up
  int runs = 0;
  const double start = thread_seconds();
  double elapsed = 0;
  do {
    f();
    ++runs;
    elapsed = thread_seconds() - start;
  } while (elapsed < min_seconds);
  return elapsed / runs;
}

// A connected synthetic network: a ring of buses with chords, a load on most
// buses, a generator on every tenth, named buses and lines.
inline net::BalancedNetwork synthetic(int n) {
  net::NetworkBody body;
  body.name = "synthetic";
  body.base_mva = 100;
  std::vector<net::Bus> buses(static_cast<std::size_t>(n));
  std::vector<net::Load> loads;
  std::vector<net::Generator> gens;
  std::vector<net::Branch> branches;
  for (int i = 1; i <= n; ++i) {
    net::Bus& b = buses[static_cast<std::size_t>(i - 1)];
    b.id = static_cast<net::BusNumber>(i);
    b.name = "BUS " + std::to_string(i);
    b.kind = i == 1 ? net::BusType::ref : (i % 10 == 0 ? net::BusType::pv : net::BusType::pq);
    b.base_kv = 345;
    b.vm = 1.0 + (i % 50) * 0.001;
    b.va = -(i % 40) - (i * 37 % 10000) * 1e-4;
    b.area = 1 + i % 7;
    b.zone = 1 + i % 13;
    if (i % 5 != 0) {
      net::Load l;
      l.bus = b.id;
      l.p = (i % 97) * 1.25;
      l.q = (i % 31) * 0.5;
      loads.push_back(l);
    }
    if (i % 10 == 1) {
      net::Generator g;
      g.bus = b.id;
      g.pg = 50.5 + i % 100;
      g.pmax = 250 + i % 100;
      g.qmax = 300;
      g.qmin = -300;
      g.vg = 1.02;
      g.mbase = 100;
      gens.push_back(g);
    }
    auto line = [&](int to, double x) {
      net::Branch br;
      br.from = b.id;
      br.to = static_cast<net::BusNumber>(to);
      br.r = 0.001 * (1 + i % 9);
      br.x = x;
      br.b = 0.02 + (i % 11) * 0.001;
      br.rate_a = 400;
      br.rate_b = 450;
      br.rate_c = 500;
      branches.push_back(br);
    };
    line(i % n + 1, 0.01 + (i % 17) * 0.001);
    if (i % 3 == 0) line((i + n / 2 - 1) % n + 1, 0.05);
  }
  body.buses = net::Table<net::Bus>(std::move(buses));
  body.loads = net::Table<net::Load>(std::move(loads));
  body.generators = net::Table<net::Generator>(std::move(gens));
  body.branches = net::Table<net::Branch>(std::move(branches));
  return net::BalancedNetwork(std::move(body));
}

}  // namespace kelvane::bench
