// A small wye-delta feeder for the lowering tests: a four-wire source
// section (neutral "4" grounded at the source only), a 12.47/4.16 kV
// transformer and a three-wire load section.
#pragma once

#include <numbers>

#include "../dist/fixtures.hpp"

namespace lowering_fixtures {

using namespace dist_fixtures;

inline VoltageSource source(std::string name, std::string bus, double phase_volts) {
  const double third = 2.0 * std::numbers::pi / 3.0;
  VoltageSource s;
  s.name = std::move(name);
  s.bus = std::move(bus);
  s.terminal_map = {"1", "2", "3", "4"};
  s.v_magnitude = {phase_volts, phase_volts, phase_volts, 0.0};
  s.v_angle = {0.0, -third, third, 0.0};
  return s;
}

inline DistWinding winding(std::string bus, TerminalMap map, WindingConnection conn, double v_ref) {
  DistWinding w;
  w.bus = std::move(bus);
  w.terminal_map = std::move(map);
  w.conn = conn;
  w.v_ref = v_ref;
  w.s_rating = 1e6;
  w.r_pct = 0.5;
  w.tap = 1.0;
  return w;
}

// Four-conductor line code: phases self (0.3 + j0.9) mΩ/m, mutual
// (0.1 + j0.4), phase-neutral (0.1 + j0.38), neutral self (0.4 + j0.95).
inline DistLineCode four_wire_code() {
  DistLineCode c = linecode("LC4", 4);
  c.r_series = {{3e-4, 1e-4, 1e-4, 1e-4},
                {1e-4, 3e-4, 1e-4, 1e-4},
                {1e-4, 1e-4, 3e-4, 1e-4},
                {1e-4, 1e-4, 1e-4, 4e-4}};
  c.x_series = {{9e-4, 4e-4, 4e-4, 3.8e-4},
                {4e-4, 9e-4, 4e-4, 3.8e-4},
                {4e-4, 4e-4, 9e-4, 3.8e-4},
                {3.8e-4, 3.8e-4, 3.8e-4, 9.5e-4}};
  c.b_from = c.b_to = square(4, 2e-9, -5e-10);
  return c;
}

inline MulticonductorNetworkTables wye_delta_feeder() {
  MulticonductorNetworkTables t;
  t.name = "wd";
  t.buses = {bus("src", {"1", "2", "3", "4"}, {"4"}), bus("b1", {"1", "2", "3", "4"}),
             bus("b2", {"1", "2", "3"}), bus("b3", {"1", "2", "3"})};
  t.linecodes = {four_wire_code(), linecode("lc3", 3, 4e-4, 8e-4)};
  t.lines = {line("L1", "src", "b1", {"1", "2", "3", "4"}, "lc4", 1000.0),
             line("L2", "b2", "b3", {"1", "2", "3"}, "LC3", 500.0)};
  DistTransformer tr;
  tr.name = "T1";
  tr.phases = 3;
  tr.xsc_pct = {6.0};
  tr.windings = {winding("b1", {"1", "2", "3", "4"}, WindingConnection::Wye, 12470.0),
                 winding("b2", {"1", "2", "3"}, WindingConnection::Delta, 4160.0)};
  t.transformers = {tr};
  DistLoad ld = load("ld", "B3", {"1", "2", "3"}, {1e5, 1e5, 1e5});
  ld.q_nom = {3e4, 3e4, 3e4};
  t.loads = {ld};
  t.sources = {source("vs", "src", 7200.0)};
  return t;
}

}  // namespace lowering_fixtures
