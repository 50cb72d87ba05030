#pragma once
// A line stated in ohms and siemens between buses of two nominal voltages,
// in per unit with no ratio (the voltage stays continuous in per unit), and
// back.

#include "tx/network/records.hpp"

namespace kelvane::tx::format {

// The branch of a line of r + jx ohm with end shunts g1 + jb1 and g2 + jb2
// siemens between buses of nominal voltages v1 and v2 kV on 100 MVA: the
// series admittance on v1 * v2, each end's shunt on its own voltage together
// with the current the voltage difference drives through the series
// admittance. Fills r, x, charging and b of `br`.
inline void ohm_line_per_unit(double r, double x, double g1, double b1, double g2, double b2,
                              double v1, double v2, network::Branch& br) {
  const double f = 100 / (v1 * v2);
  br.r = r * f;
  br.x = x * f;
  const double m = r * r + x * x;
  const double gs = m == 0 ? 0.0 : r / m;
  const double bs = m == 0 ? 0.0 : -x / m;
  network::BranchCharging c;
  c.g_fr = ((v1 - v2) * v1 * gs + g1 * v1 * v1) / 100;
  c.b_fr = ((v1 - v2) * v1 * bs + b1 * v1 * v1) / 100;
  c.g_to = ((v2 - v1) * v2 * gs + g2 * v2 * v2) / 100;
  c.b_to = ((v2 - v1) * v2 * bs + b2 * v2 * v2) / 100;
  br.charging = c;
  br.b = c.b_fr + c.b_to;
}

// A per-unit line between buses of nominal voltages v1 and v2 kV on `s` MVA
// in ohms and siemens: the inverse of `ohm_line_per_unit`.
struct OhmLine {
  double r = 0, x = 0, g1 = 0, b1 = 0, g2 = 0, b2 = 0;
};

inline OhmLine per_unit_line_in_ohms(const network::Branch& br, double v1, double v2, double s) {
  const double zb = v1 * v2 / s;
  OhmLine o;
  o.r = br.r * zb;
  o.x = br.x * zb;
  const double d = o.r * o.r + o.x * o.x;
  const double g = d == 0.0 ? 0.0 : o.r / d, bb = d == 0.0 ? 0.0 : -o.x / d;
  const network::BranchCharging c = network::end_charging(br);
  o.g1 = c.g_fr * s / (v1 * v1) - (1 - v2 / v1) * g;
  o.b1 = c.b_fr * s / (v1 * v1) - (1 - v2 / v1) * bb;
  o.g2 = c.g_to * s / (v2 * v2) - (1 - v1 / v2) * g;
  o.b2 = c.b_to * s / (v2 * v2) - (1 - v1 / v2) * bb;
  return o;
}

}  // namespace kelvane::tx::format
