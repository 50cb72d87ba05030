// Pieces the format benchmarks share: reading a file, process and per-thread CPU time,
// repeated timing, and a connected synthetic network of any size, alone or
// with every PSS/E record kind added.
#pragma once

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "tx/network/identity.hpp"
#include "tx/network/network.hpp"

namespace kelvane::bench {

namespace net = kelvane::tx::network;

// The whole file, read straight into a text of its size: no growing buffer
// and copy of it, whose pages a reader's peak memory would count.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::error_code ec;
  const auto size = std::filesystem::file_size(p, ec);
  if (ec) {
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  f.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(f.gcount()));
  return text;
}

// Process CPU time: all threads of the run.
inline double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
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

// The synthetic network with every record kind a PSS/E case holds: every
// tenth branch a two-winding transformer (off-nominal tap, every third of
// them phase shifting, every other one regulating the voltage at its to
// bus), a three-winding transformer on every 50th triple of consecutive
// buses, a switched shunt of three blocks on every 20th bus, a fixed shunt
// on every 25th and a two-terminal DC link from every 500th bus to the bus
// half a link further on.
inline net::BalancedNetwork all_kinds(int n) {
  net::BalancedNetwork network = synthetic(n);
  net::NetworkBody& body = network.make_mut();
  const auto bus = [](int i) { return static_cast<net::BusNumber>(i); };

  std::vector<net::Branch> branches = *body.branches;
  for (std::size_t k = 9; k < branches.size(); k += 10) {
    net::Branch& br = branches[k];
    const std::size_t t = k / 10;
    br.tap = 1.0 + 0.00625 * static_cast<double>(1 + t % 8);
    if (t % 3 == 0) br.shift = -30.0 + static_cast<double>(t % 13) * 5.0 + 2.5;
    br.b = 0.0;
    if (t % 2 == 0) {
      net::TransformerControl c;
      c.mode = net::TransformerControlMode::voltage;
      c.enabled = true;
      c.controlled_bus = br.to;
      c.tap_min = 0.9;
      c.tap_max = 1.1;
      c.band_min = 0.98;
      c.band_max = 1.02;
      c.ntp = 33;
      c.mva_base = 100;
      br.control = c;
    }
  }
  body.branches = net::Table<net::Branch>(std::move(branches));

  std::vector<net::Transformer3W> three;
  for (int i = 1; i + 2 <= n; i += 150) {
    net::Transformer3W t;
    for (int w = 0; w < 3; ++w) {
      net::Winding& wd = t.windings[static_cast<std::size_t>(w)];
      wd.bus = bus(i + w);
      wd.tap = 1.0 + 0.0125 * (w - 1);
      wd.nominal_kv = 345;
      wd.rate_a = 300 - 50 * w;
      wd.rate_b = 330 - 50 * w;
      wd.rate_c = 360 - 50 * w;
    }
    t.windings[2].shift = (i / 150) % 2 == 0 ? 0.0 : -30.0;
    t.z = {net::Impedance{0.002, 0.06, 100}, net::Impedance{0.003, 0.08, 100},
           net::Impedance{0.0025, 0.07, 100}};
    t.mag_b = -0.001;
    t.name = "T3W " + std::to_string(i);
    three.push_back(std::move(t));
  }
  body.transformers_3w = net::Table<net::Transformer3W>(std::move(three));

  std::vector<net::Shunt> shunts;
  for (int i = 1; i <= n; ++i) {
    if (i % 25 == 0) {
      net::Shunt s;
      s.bus = bus(i);
      s.g = 0.5 + (i % 7) * 0.25;
      s.b = 10.0 + (i % 9) * 2.5;
      shunts.push_back(std::move(s));
    }
    if (i % 20 == 0) {
      net::Shunt s;
      s.bus = bus(i);
      s.b = 20.0;
      net::SwitchedShuntControl c;
      c.mode = i % 40 == 0 ? net::SwitchedShuntMode::continuous : net::SwitchedShuntMode::discrete;
      c.vhigh = 1.05;
      c.vlow = 0.95;
      c.rmpct = 100;
      c.blocks = {{1, 0.0, -15.0}, {2, 0.0, 10.0}, {3, 0.0, 5.0 + i % 5}};  // reactors first
      s.control = std::move(c);
      shunts.push_back(std::move(s));
    }
  }
  body.shunts = net::Table<net::Shunt>(std::move(shunts));

  // A power-controlled link at the rectifier: the inverter end carries the
  // setpoint less the line loss at the scheduled voltage, as a PSS/E reader
  // derives it, so that the link writes without losing anything.
  std::vector<net::Hvdc> links;
  for (int i = 500; i <= n; i += 500) {
    net::Hvdc h;
    h.from = bus(i);
    h.to = bus((i + 249) % n + 1);
    const double rdc = 5.0 + (i / 500) % 4;
    const double vschd = 500.0;
    h.pf = 100.0 + (i / 500) % 50;
    const double current = h.pf / vschd;
    h.pt = h.pf - current * current * rdc;
    h.pmax = h.pf;
    h.extras.emplace("psse_dc_rdc", rdc);
    h.extras.emplace("psse_dc_vschd", vschd);
    links.push_back(std::move(h));
  }
  body.hvdc = net::Table<net::Hvdc>(std::move(links));
  return network;
}

// The network with node-breaker substations: buses in consecutive groups of
// `substations`, each bus a busbar node and an equipment node joined by a
// breaker, loads and generators on the equipment node, branch ends on the
// busbar node.
inline net::BalancedNetwork node_breaker(net::BalancedNetwork network, int substations) {
  net::fill_component_ids(network);
  const auto id = [](std::string_view type, std::string local) {
    return net::ComponentId::from_strings(type, std::move(local)).value();
  };
  const auto& buses = *network->buses;
  const std::size_t n = buses.size();
  net::DetailedConnectivity dc;
  std::unordered_map<net::BusNumber, std::size_t> index;
  std::vector<std::int64_t> sub_of(n);
  std::vector<int> local(n);
  int counter = 0;
  std::int64_t last = -1;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t s = static_cast<std::int64_t>(i * substations / n) + 1;
    if (s != last) {
      dc.substations.push_back(net::Substation{id("substation", std::to_string(s)), {}, {}, {}});
      dc.voltage_levels.push_back(net::VoltageLevel{
          .component = id("voltage_level", std::to_string(s)),
          .substation = id("substation", std::to_string(s)),
          .nominal_kv = buses[i].base_kv,
          .low_voltage_limit_kv = {},
          .high_voltage_limit_kv = {},
          .topology_kind = net::TopologyKind::node_breaker,
          .buses = {}});
      last = s;
      counter = 0;
    }
    dc.voltage_levels.back().buses.push_back(buses[i].id);
    index.emplace(buses[i].id, i);
    sub_of[i] = s;
    local[i] = counter++;
  }
  const auto level = [&](std::size_t i) { return id("voltage_level", std::to_string(sub_of[i])); };
  const auto node = [&](std::size_t i, int k) {
    return id("connectivity_node", std::to_string(sub_of[i]) + "/" + std::to_string(2 * local[i] + k));
  };
  const auto terminal = [&](net::ComponentId equipment, std::uint8_t number, std::size_t i, int k) {
    dc.terminals.push_back(net::Terminal{.component = {},
                                         .equipment = std::move(equipment),
                                         .terminal = number,
                                         .voltage_level = level(i),
                                         .bus = {},
                                         .connectable_bus = {},
                                         .node = node(i, k),
                                         .connected = true,
                                         .active_power_mw = {},
                                         .reactive_power_mvar = {}});
  };
  for (std::size_t i = 0; i < n; ++i) {
    for (int k : {1, 2})
      dc.connectivity_nodes.push_back(
          net::ConnectivityNode{node(i, k), level(i), 2 * local[i] + k, buses[i].id});
    const auto bar = id("busbar_section", std::to_string(sub_of[i]) + "/" + std::to_string(i));
    dc.busbar_sections.push_back(net::BusbarSection{bar, level(i), node(i, 1)});
    terminal(bar, 1, i, 1);
    dc.switches.push_back(net::TopologySwitch{
        .component = id("switch", std::to_string(i)),
        .voltage_level = level(i),
        .kind = net::TopologySwitchKind::breaker,
        .endpoint1 = {net::TopologyEndpointKind::node, node(i, 1)},
        .endpoint2 = {net::TopologyEndpointKind::node, node(i, 2)},
        .open = false,
        .retained = false});
  }
  for (const auto& l : *network->loads) terminal(id("load", *l.uid), 1, index.at(l.bus), 2);
  for (const auto& g : *network->generators)
    terminal(id("generator", *g.uid), 1, index.at(g.bus), 2);
  for (const auto& b : *network->branches) {
    terminal(id("branch", *b.uid), 1, index.at(b.from), 1);
    terminal(id("branch", *b.uid), 2, index.at(b.to), 1);
  }
  network.make_mut().detailed_connectivity = net::Shared<net::DetailedConnectivity>(std::move(dc));
  return network;
}

}  // namespace kelvane::bench
