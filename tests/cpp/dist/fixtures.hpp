// Small multiconductor networks for the distribution tests.
#pragma once

#include <string>
#include <vector>

#include "dist/model/network.hpp"

namespace dist_fixtures {

using namespace kelvane::dist::model;

inline Matrix square(std::size_t n, double diag, double off = 0.0) {
  Matrix m(n, std::vector<double>(n, off));
  for (std::size_t i = 0; i < n; ++i) m[i][i] = diag;
  return m;
}

inline DistBus bus(std::string id, TerminalMap terminals, TerminalMap grounded = {}) {
  DistBus b;
  b.id = std::move(id);
  b.terminals = std::move(terminals);
  b.grounded = std::move(grounded);
  return b;
}

inline DistLineCode linecode(std::string name, std::size_t n, double r = 0.5, double x = 0.25) {
  DistLineCode c;
  c.name = std::move(name);
  c.n_conductors = n;
  c.r_series = square(n, r, r / 5);
  c.x_series = square(n, x, x / 5);
  // Zero matrices of full size rather than empty ones, so a test can break the shape by dropping
  // one row.
  c.g_from = c.b_from = c.g_to = c.b_to = square(n, 0.0);
  return c;
}

inline DistLine line(std::string name, std::string from, std::string to, TerminalMap map,
                     std::string code, double length = 100.0) {
  DistLine l;
  l.name = std::move(name);
  l.bus_from = std::move(from);
  l.bus_to = std::move(to);
  // Copied here and moved on the next line; the other order would read a moved-from map.
  l.terminal_map_from = map;
  l.terminal_map_to = std::move(map);
  l.linecode = std::move(code);
  l.length = length;
  return l;
}

inline DistLoad load(std::string name, std::string bus, TerminalMap map, Floats p) {
  DistLoad d;
  d.name = std::move(name);
  d.bus = std::move(bus);
  d.terminal_map = std::move(map);
  // Sized from `p` before `p` is moved away below.
  d.q_nom = Floats(p.size(), 0.0);
  d.p_nom = std::move(p);
  d.voltage_model = ConstantPowerModel{Floats{230.0}};
  return d;
}

// A source bus and a load bus joined by one four-wire line; neutral "4"
// grounded at both buses.
inline MulticonductorNetwork four_wire_feeder() {
  MulticonductorNetworkTables t;
  t.name = "feeder";
  t.buses = {bus("src", {"1", "2", "3", "4"}, {"4"}), bus("b2", {"1", "2", "3", "4"}, {"4"})};
  t.linecodes = {linecode("lc4", 4)};
  t.lines = {line("l1", "src", "b2", {"1", "2", "3", "4"}, "lc4")};
  // Three powers for four mapped terminals: one per phase, none for the neutral.
  t.loads = {load("ld", "b2", {"1", "2", "3", "4"}, {1000, 2000, 3000})};
  VoltageSource s;
  s.name = "vs";
  s.bus = "src";
  s.terminal_map = {"1", "2", "3", "4"};
  // The last entry holds the neutral at zero. Angles are in radians, 2.0944 being about 120
  // degrees.
  s.v_magnitude = {230, 230, 230, 0};
  s.v_angle = {0, -2.0944, 2.0944, 0};
  t.sources = {s};
  return MulticonductorNetwork(std::move(t));
}

// src -> b2, three phases without a neutral, a wye load at b2: a feeder
// LinDist3Flow takes as it is.
inline MulticonductorNetwork three_phase_feeder() {
  MulticonductorNetworkTables t;
  t.buses = {bus("src", {"1", "2", "3"}), bus("b2", {"1", "2", "3"})};
  t.linecodes = {linecode("lc3", 3)};
  t.lines = {line("l1", "src", "b2", {"1", "2", "3"}, "lc3")};
  t.loads = {load("ld", "b2", {"1", "2", "3"}, {1000, 2000, 3000})};
  VoltageSource s;
  s.name = "vs";
  s.bus = "src";
  s.terminal_map = {"1", "2", "3"};
  // Magnitudes here are 1.0, not the 230 of the four-wire feeder.
  s.v_magnitude = {1.0, 1.0, 1.0};
  s.v_angle = {0.0, -2.0944, 2.0944};
  t.sources = {s};
  return MulticonductorNetwork(std::move(t));
}

}  // namespace dist_fixtures
