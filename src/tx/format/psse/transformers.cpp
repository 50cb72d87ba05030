#include "tx/format/psse/transformers.hpp"

#include <cmath>

#include "core/diagnostic/codes.hpp"
#include "tx/format/psse/numbers.hpp"
#include "tx/format/psse/records.hpp"
#include "tx/format/psse/try.hpp"

namespace kelvane::tx::format::psse {

namespace net = kelvane::tx::network;
namespace codes = core::diagnostic::codes;

namespace {

// NaN fails the comparison with zero, so this one test covers NaN, infinity, zero and negative
// values before a base is used as a divisor.
bool positive_finite(double v) {
  return v > 0.0 && std::isfinite(v);
}

std::string plain(double v) {
  return number_text(v, kPlainNumber);
}

double bus_kv(const BaseVoltages& map, net::BusNumber bus) {
  return map.base_kv(bus);
}

// Records the finding and lets the caller go on with its fallback value; nothing here stops the
// record from being read.
void warn(const Conversion& c, const core::diagnostic::DiagnosticInfo& entry, std::string m) {
  collect::push_finding(c.collector, entry, std::move(m));
}

}  // namespace

// Names the record in findings and errors: fields 101, 202, 0 and 1 give "101-202-0 id 1". A line
// that stops early still gets a label, with "?" for each missing bus and nothing for a missing id.
std::string transformer_label(const Fields& l1) {
  auto part = [&](std::size_t i, std::string_view missing) {
    return i < l1.size() ? std::string(l1[i].view()) : std::string(missing);
  };
  return part(0, "?") + "-" + part(1, "?") + "-" + part(2, "?") + " id " + part(3, "");
}

// Reads CW and CZ from fields 4 and 5, each 1 when absent. A code that is unreadable, not finite
// or has a fraction is an error; a whole number of the wrong value passes here and is reported by
// the converter that switches on it.
TxResult<std::pair<std::int64_t, std::int64_t>> read_code_words(const Fields& l1) {
  std::int64_t words[2] = {1, 1};
  for (std::size_t k = 0; k < 2; ++k) {
    const std::size_t index = 4 + k;
    if (!present(l1, index)) continue;
    const std::optional<double> v = field_number(l1[index]);
    if (!v || !std::isfinite(*v) || std::trunc(*v) != *v)
      return not_finite_error(index, l1[index].view());
    // A whole double can still lie beyond the 64-bit range, where a plain cast would be undefined.
    words[k] = saturating_i64(*v);
  }
  return std::pair{words[0], words[1]};
}

// Brings a winding voltage or tap limit to a ratio of the bus base voltage. The field name only
// serves the finding's text, so WINDV, RMA and RMI share this code and one bad bus base can be
// reported once for each of them.
double convert_ratio(const Conversion& c, net::BusNumber bus, std::int64_t cw,
                     std::string_view winding, double value, double nomv, std::string_view field) {
  const double vbus = bus_kv(c.base_kv, bus);
  const std::string head = "PSS/E transformer " + std::string(c.label) + " " + std::string(winding);
  // CW 2 and 3 both divide by the bus base, so this test has to come before the switch. CW 1 never
  // uses the base and raises no finding over it.
  if ((cw == 2 || cw == 3) && !positive_finite(vbus)) {
    warn(c, codes::READ_PSSE_VALUE_SUBSTITUTED,
         head + ": CW=" + std::to_string(cw) + " needs a positive bus base kV for bus " +
             std::to_string(bus) + "; read " + std::string(field) + " as a p.u. tap ratio");
    return value;
  }
  switch (cw) {
    case 1:
      return value;
    case 2:
      // The value is in kV: 141.45 on a 138 kV bus gives 1.025.
      return value / vbus;
    case 3:
      // The value is a ratio of the winding's nominal voltage: 1.05 with NOMV 230 on a 220 kV bus
      // gives about 1.0977. Without a usable NOMV the bus base takes its place and the value comes
      // out as stated, apart from rounding.
      return value * (positive_finite(nomv) ? nomv : vbus) / vbus;
    default:
      warn(c, codes::READ_PSSE_VALUE_UNSUPPORTED,
           head + ": unsupported CW=" + std::to_string(cw) + "; read " + std::string(field) +
               " as a p.u. tap ratio");
      return value;
  }
}

TxResult<double> read_winding_ratio(const Conversion& c, const Fields& w, net::BusNumber bus,
                                    std::int64_t cw, std::string_view winding) {
  const double vbus = bus_kv(c.base_kv, bus);
  // An absent WINDV means a nominal ratio. Under CW 2 the value is divided by the bus base
  // afterwards, so the default has to be that base for the result to be 1.0.
  const double fallback = cw == 2 && vbus > 0.0 ? vbus : 1.0;
  KV_TRY(windv, read_float_field(w, 0, fallback));
  KV_TRY(nomv, read_float_field(w, 1, 0.0));
  return convert_ratio(c, bus, cw, winding, windv, nomv, "WINDV");
}

// Converts one winding pair's R and X from the winding base `sw` to the system base `ss`. The
// fallback branches return both values as stated, so R and X are never left on different bases.
std::pair<double, double> convert_pair_impedance(const Conversion& c, std::int64_t cz,
                                                 std::string_view pair, double r, double x,
                                                 double sw, double ss) {
  const std::string head =
      "PSS/E transformer " + std::string(c.label) + " pair " + std::string(pair);
  switch (cz) {
    case 1:
      return {r, x};
    case 2:
      // Per unit impedance grows with the base: X 0.1 on 50 MVA is 0.2 on 100 MVA.
      if (sw > 0.0 && std::isfinite(sw)) return {r * ss / sw, x * ss / sw};
      warn(c, codes::READ_PSSE_VALUE_SUBSTITUTED,
           head + ": CZ=2 impedance has invalid SBASE " + plain(sw) + "; read as system-base p.u.");
      return {r, x};
    case 3: {
      if (!(sw > 0.0 && std::isfinite(sw))) {
        warn(c, codes::READ_PSSE_VALUE_SUBSTITUTED,
             head + ": CZ=3 impedance has invalid SBASE " + plain(sw) +
                 "; read as system-base p.u.");
        return {r, x};
      }
      // Under CZ 3 R is a load loss in watts and X an impedance magnitude on the winding base.
      // With 150000 W, 0.1 and 50 MVA, rw is 0.003 and xw about 0.09996; on a 100 MVA system base
      // they become 0.006 and about 0.1999.
      const double rw = r / (1000000.0 * sw);
      // The fused form rounds once, which keeps the difference accurate when resistance and
      // magnitude are nearly equal.
      const double d = std::fma(x, x, -(rw * rw));
      // A resistance above the magnitude gives a negative difference, and the clamp turns that
      // into zero reactance instead of a NaN. The square root loses the sign of X, so it is copied
      // back.
      const double xw = std::copysign(std::sqrt(std::max(d, 0.0)), x);
      return {rw * ss / sw, xw * ss / sw};
    }
    default:
      warn(
          c, codes::READ_PSSE_VALUE_UNSUPPORTED,
          head + ": unsupported CZ=" + std::to_string(cz) + "; read impedance as system-base p.u.");
      return {r, x};
  }
}

// Returns conductance and susceptance per unit on the system base, as seen at the winding 1 bus.
// The callers still have to move them behind the winding ratio.
std::pair<double, double> convert_magnetizing(const Conversion& c, std::int64_t cm, double mag1,
                                              double mag2, double ss, double sw, double vb,
                                              double nomv1) {
  const std::string head = "PSS/E transformer " + std::string(c.label);
  if (cm == 1) return {mag1, mag2};
  if (cm == 2) {
    // Without a usable nominal voltage the winding counts as rated at the bus base, which makes
    // the voltage correction `k` equal to 1.
    const double vn = positive_finite(nomv1) ? nomv1 : vb;
    if (positive_finite(ss) && positive_finite(sw) && positive_finite(vb) && vn > 0.0) {
      const double k = (vb / vn) * (vb / vn);
      // MAG1 is a no-load loss in watts and MAG2 an exciting current on the winding base. With
      // 50000 W, 0.01, a 100 MVA system, a 50 MVA winding and equal voltages, g is 0.0005, y is
      // 0.005 and the susceptance about -0.00497.
      const double g = mag1 / (ss * 1000000.0) * k;
      const double y = mag2 * (sw / ss) * k;
      const double d = std::fma(y, y, -(g * g));
      // A magnetizing branch is inductive, so the root is taken as negative whatever the sign of
      // MAG2.
      if (d >= 0.0) return {g, -std::sqrt(d)};
      warn(c, codes::READ_PSSE_VALUE_SUBSTITUTED,
           head + ": CM=2 exciting current magnitude " + plain(y) + " is below conductance " +
               plain(g) + "; set magnetizing susceptance to 0");
      return {g, 0.0};
    }
    warn(c, codes::READ_PSSE_VALUE_SUBSTITUTED,
         head +
             ": CM=2 magnetizing data needs positive system, winding, bus-voltage, and "
             "nominal-voltage bases; read MAG1/MAG2 as p.u. admittance");
    return {mag1, mag2};
  }
  warn(c, codes::READ_PSSE_VALUE_UNSUPPORTED,
       head + ": unsupported CM=" + std::to_string(cm) + "; read MAG1/MAG2 as p.u. admittance");
  return {mag1, mag2};
}

// The control fields follow the ratings, which start at field 3: twelve of them from revision 34
// on put COD at 15, three before that put it at 6. The values fill ControlColumns by position, so
// their order must match its declaration. The 0 for NODE in the older layout is a placeholder that
// `has_node` keeps from being read.
ControlColumns control_columns(std::uint32_t revision) {
  if (revision >= 34) return {15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, true};
  return {6, 7, 0, 8, 9, 10, 11, 12, 13, 14, 15, 16, false};
}

// Reads a winding's control fields and its NODE. The result has no control when every field
// checked here stands at its default, so a plain winding is not given an empty one. The node is
// returned separately and is 0 when not stated.
TxResult<WindingControl> read_winding_control(const Conversion& c, const Fields& w,
                                              std::uint32_t revision, net::BusNumber bus,
                                              std::int64_t cw, double mva_base,
                                              std::string_view winding) {
  const ControlColumns col = control_columns(revision);
  KV_TRY(cod, read_int_field(w, col.cod, 0));
  double cont = 0.0;
  if (present(w, col.cont)) {
    KV_TRY(v, finite_field(w, col.cont));
    // The bound is 2^63. It is checked on the double because casting a larger value to an integer
    // later would be undefined.
    if (!(std::fabs(v) < 9223372036854775808.0))
      return id_range_error("field " + std::to_string(col.cont), v);
    cont = v;
  }
  std::int64_t node = 0;
  // NODE is field 17, so a line needs at least 18 fields to hold it.
  if (col.has_node && w.size() >= 18) {
    KV_TRY(n, read_int_field(w, col.node, 0));
    node = n;
  }
  // Negating the lowest 64-bit value would overflow, so one is added before the negation and again
  // after it: -3 gives 2 and then 3.
  const std::uint64_t cod_magnitude =
      cod < 0 ? static_cast<std::uint64_t>(-(cod + 1)) + 1 : static_cast<std::uint64_t>(cod);
  net::TransformerControlMode mode = net::TransformerControlMode::fixed;
  if (cod_magnitude >= 1 && cod_magnitude <= 5) {
    // The enumerators must keep the numeric values of the COD magnitudes 1 to 5, since the code is
    // cast straight to the mode.
    mode = static_cast<net::TransformerControlMode>(cod_magnitude);
  } else if (cod != 0) {
    warn(c, codes::READ_PSSE_VALUE_UNSUPPORTED,
         "PSS/E transformer " + std::string(c.label) + " " + std::string(winding) +
             ": unsupported COD=" + std::to_string(cod) +
             "; read its remaining fields with fixed control");
  }
  KV_TRY(rma, read_float_field(w, col.rma, 1.1));
  KV_TRY(rmi, read_float_field(w, col.rmi, 0.9));
  // RMA and RMI are tap ratios only for voltage and reactive flow control, so only those modes
  // convert them by CW. In the other modes they stay as stated.
  double tap_max = rma, tap_min = rmi;
  if (mode == net::TransformerControlMode::voltage ||
      mode == net::TransformerControlMode::reactive_flow) {
    KV_TRY(nomv, read_float_field(w, 1, 0.0));
    tap_max = convert_ratio(c, bus, cw, winding, rma, nomv, "RMA");
    tap_min = convert_ratio(c, bus, cw, winding, rmi, nomv, "RMI");
  }
  KV_TRY(vma, read_float_field(w, col.vma, 1.1));
  KV_TRY(vmi, read_float_field(w, col.vmi, 0.9));
  KV_TRY(ntp, read_int_field(w, col.ntp, 33));
  double cnxa = 0.0;
  if (revision >= 33) {
    KV_TRY(v, read_float_field(w, col.cnxa, 0.0));
    cnxa = v;
  }
  WindingControl out;
  // Compares the values as stated, not the converted limits, so that CW alone cannot make a
  // default record look controlled.
  const bool has = cod != 0 || cont != 0.0 || node != 0 || ntp != 33 || cnxa != 0.0 || rma != 1.1 ||
                   rmi != 0.9 || vma != 1.1 || vmi != 0.9;
  if (has) {
    net::TransformerControl t;
    t.mode = mode;
    // The sign of COD is the on/off switch: -1 keeps the voltage mode and its limits but leaves
    // the control disabled.
    t.enabled = cod > 0;
    // CONT carries two facts: -1234 means bus 1234 with the winding side flag set. At 0 no
    // controlled bus is set.
    if (cont != 0.0) t.controlled_bus = static_cast<net::BusNumber>(std::fabs(cont));
    t.controlled_bus_on_winding_side = cont < 0.0;
    t.tap_min = tap_min;
    t.tap_max = tap_max;
    t.band_min = vmi;
    t.band_max = vma;
    // Clamped rather than cast, since a negative or oversized count would otherwise wrap to an
    // unrelated number.
    t.ntp = ntp < 0 ? 0u : (ntp > 4294967295LL ? 4294967295u : static_cast<std::uint32_t>(ntp));
    t.mva_base = mva_base;
    // The angle is set even at zero for asymmetric flow control, where it belongs to the mode;
    // elsewhere only a stated angle is kept.
    if (mode == net::TransformerControlMode::asymmetric_active_flow || cnxa != 0.0)
      t.winding_connection_angle = cnxa;
    out.control = t;
  }
  if (node < INT32_MIN || node > INT32_MAX)
    return raw_error("transformer " + std::string(winding) + " NODE is outside the i32 range");
  out.node = static_cast<std::int32_t>(node);
  return out;
}

std::optional<TxError> retain_transformer_fields(net::Extras& extras, const Fields& l1,
                                                 std::uint32_t revision) {
  KV_CHECK(retain_int(extras, l1, 9, "psse_nmetr", 2));
  KV_CHECK(read_ownership(extras, l1, 12));
  if (revision >= 33) retain_text(extras, l1, 20, "psse_vecgrp");
  if (revision >= 35) KV_CHECK(retain_int(extras, l1, 21, "psse_zcod", 0));
  return std::nullopt;
}

// The suffix tells the windings apart within one set of extras: a two winding record passes none
// and gets "psse_tab", a three winding record gets "psse_tab1" to "psse_tab3". The columns depend
// on the revision.
std::optional<TxError> retain_winding_fields(net::Extras& extras, const Fields& w,
                                             std::uint32_t revision, std::string_view suffix) {
  const ControlColumns col = control_columns(revision);
  const std::string s(suffix);
  KV_CHECK(retain_int(extras, w, col.tab, "psse_tab" + s, 0));
  KV_CHECK(retain_float(extras, w, col.cr, "psse_cr" + s, 0.0));
  KV_CHECK(retain_float(extras, w, col.cx, "psse_cx" + s, 0.0));
  return std::nullopt;
}

// Folds both windings into one branch with a single tap on the from side. The winding 2 ratio
// disappears into that tap, the impedance and the control limits, so these must all use the same
// `t2`.
TxResult<TwoWindingRecord> read_two_winding_transformer(const Fields& l1, const Fields& l2,
                                                        const Fields& l3, const Fields& l4,
                                                        double ss, std::uint32_t revision,
                                                        const BaseVoltages& base_kv,
                                                        collect::FindingCollector& collector) {
  KV_TRY(words, read_code_words(l1));
  const auto [cw, cz] = words;
  KV_TRY(from, read_id_field(l1, 0));
  KV_TRY(to, read_id_field(l1, 1));
  KV_TRY(sbase12, read_float_field(l2, 2, ss));
  const std::string label = transformer_label(l1);
  const Conversion c{base_kv, label, collector};
  KV_TRY(r_stated, read_float_field(l2, 0, 0.0));
  KV_TRY(x_stated, read_float_field(l2, 1, 0.0));
  const auto [r, x] = convert_pair_impedance(c, cz, "1-2", r_stated, x_stated, sbase12, ss);
  KV_TRY(t1, read_winding_ratio(c, l3, from, cw, "winding 1"));
  KV_TRY(t2, read_winding_ratio(c, l4, to, cw, "winding 2"));
  // A ratio of magnitude at most 2^-52 counts as zero and 1.0 stands in. For
  // winding 1 this keeps the record a transformer: a tap of 0 would read as a
  // plain line (1.0 is also what the writer states for a transformer without
  // a ratio).
  const auto nonzero_ratio = [&](double& t, std::string_view what) {
    if (!(std::fabs(t) <= 2.220446049250313e-16)) return;
    warn(c, codes::READ_PSSE_VALUE_SUBSTITUTED, "PSS/E transformer " + label + ": " + std::string(what));
    t = 1.0;
  };
  // Both ratios have to be settled here, before `t2` divides the control limits and the tap. With
  // `t2` replaced by 1.0, the branch tap is simply the winding 1 ratio.
  nonzero_ratio(t1, "winding 1 ratio is zero; used 1.0 as the winding 1 ratio");
  nonzero_ratio(t2, "winding 2 ratio is zero; used winding 1 ratio as the branch tap");
  KV_TRY(control, read_winding_control(c, l3, revision, from, cw, sbase12, "winding 1"));
  if (control.control && (control.control->mode == net::TransformerControlMode::voltage ||
                          control.control->mode == net::TransformerControlMode::reactive_flow)) {
    // The limits refer to winding 1 alone, whereas the branch tap is t1 / t2. Dividing them by the
    // same `t2` keeps the tap comparable with its limits; the other modes' limits are not ratios
    // and stay untouched.
    control.control->tap_min /= t2;
    control.control->tap_max /= t2;
  }
  const double vb = bus_kv(base_kv, from);
  KV_TRY(mag1, read_float_field(l1, 7, 0.0));
  KV_TRY(mag2, read_float_field(l1, 8, 0.0));
  KV_TRY(nomv1, read_float_field(l3, 1, vb));
  KV_TRY(cm, read_int_field(l1, 6, 1));
  const auto [g, b] = convert_magnetizing(c, cm, mag1, mag2, ss, sbase12, vb, nomv1);

  TwoWindingRecord out;
  net::Branch& br = out.branch;
  // This assignment replaces the whole set of extras, so it has to come before the calls that add
  // to it.
  br.extras = retain_id(l1, 3);
  KV_CHECK(retain_transformer_fields(br.extras, l1, revision));
  KV_CHECK(retain_winding_fields(br.extras, l3, revision, ""));
  if (l1.size() >= 11) {
    if (auto t = field_text(l1, 10)) br.name = std::string(*t);
  }
  KV_TRY(ra, read_float_field(l3, 3, 0.0));
  KV_TRY(rb, read_float_field(l3, 4, 0.0));
  KV_TRY(rc, read_float_field(l3, 5, 0.0));
  KV_TRY(sets, read_branch_rating_sets(l3, 3, revision >= 34));
  KV_TRY(ang1, read_float_field(l3, 2, 0.0));
  KV_TRY(stat, read_status_field(l1, 11));
  br.from = from;
  br.to = to;
  // Moving the winding 2 ratio to the from side scales the impedance by its square: with t1 1.05
  // and t2 0.98 the tap is about 1.0714 and r and x are multiplied by 0.9604.
  br.r = r * (t2 * t2);
  br.x = x * (t2 * t2);
  // PSS/E states the magnetizing admittance at the winding 1 bus, ahead of
  // the winding ratios; a branch's from-end admittance sits behind its tap
  // (the from bus sees it divided by the tap squared).
  const double tap_squared = (t1 / t2) * (t1 / t2);
  // Zero is returned without multiplying, because zero times an overflowed square would be NaN.
  const auto behind_tap = [&](double y) { return y == 0.0 ? y : y * tap_squared; };
  br.b = behind_tap(b);
  // The whole admittance sits at the from end and the to end gets zero, so `br.b` and the from-end
  // susceptance must stay equal.
  br.charging = net::BranchCharging{behind_tap(g), behind_tap(b), 0.0, 0.0};
  br.rate_a = ra;
  br.rate_b = rb;
  br.rate_c = rc;
  br.rating_sets = std::move(sets);
  br.tap = t1 / t2;
  br.shift = ang1;
  br.in_service = stat;
  br.angmin = -360.0;
  br.angmax = 360.0;
  br.control = control.control;
  out.node = control.node;
  return out;
}

}  // namespace kelvane::tx::format::psse

namespace kelvane::tx::format::psse {

// Builds the extras key of one rating, set number first and winding last: set 4 of winding 2 gives
// "psse_rate42", set 10 of winding 1 "psse_rate101". The winding is one digit, so the keys cannot
// collide.
std::string winding_rating_key(std::size_t k, std::size_t w) {
  return "psse_rate" + std::to_string(k) + std::to_string(w);
}

// Keeps the three windings and the three pair impedances as stated pairs, with no star equivalent
// worked out here. Each winding has its own tap, so control limits need no division by another
// winding's ratio.
TxResult<ThreeWindingRecord> read_three_winding_transformer(const Fields& l1, const Fields& l2,
                                                            const Fields& w1, const Fields& w2,
                                                            const Fields& w3, double ss,
                                                            std::uint32_t revision,
                                                            const BaseVoltages& base_kv,
                                                            collect::FindingCollector& collector) {
  KV_TRY(words, read_code_words(l1));
  const auto [cw, cz] = words;
  const std::string label = transformer_label(l1);
  const Conversion c{base_kv, label, collector};
  ThreeWindingRecord out;
  net::Transformer3W& t = out.transformer;
  std::array<net::BusNumber, 3> buses{};
  for (std::size_t i = 0; i < 3; ++i) {
    KV_TRY(bus, read_id_field(l1, i));
    buses[i] = bus;
  }
  const std::string_view pairs[] = {"1-2", "2-3", "3-1"};
  for (std::size_t p = 0; p < 3; ++p) {
    const std::size_t at = 3 * p;
    KV_TRY(base, read_float_field(l2, at + 2, ss));
    KV_TRY(r, read_float_field(l2, at, 0.0));
    KV_TRY(x, read_float_field(l2, at + 1, 0.0));
    const auto [rc, xc] = convert_pair_impedance(c, cz, pairs[p], r, x, base, ss);
    // The impedance is already on the system base; the third value only remembers the winding base
    // the record stated.
    t.z[p] = net::Impedance{rc, xc, base};
  }
  const Fields* lines[] = {&w1, &w2, &w3};
  const std::string_view names[] = {"winding 1", "winding 2", "winding 3"};
  for (std::size_t i = 0; i < 3; ++i) {
    const Fields& w = *lines[i];
    net::Winding& wd = t.windings[i];
    wd.bus = buses[i];
    KV_TRY(tap, read_winding_ratio(c, w, buses[i], cw, names[i]));
    // The control gets the system base as its MVA base, unlike the two winding reader, which
    // passes the base of pair 1-2.
    KV_TRY(control, read_winding_control(c, w, revision, buses[i], cw, ss, names[i]));
    if (control.control && control.control->mode == net::TransformerControlMode::dc_line_quantity)
      return raw_error("transformer " + label + " " + std::string(names[i]) +
                       " uses COD 4 DC line quantity control, which is valid only for two "
                       "winding transformers");
    KV_TRY(ang, read_float_field(w, 2, 0.0));
    // An absent nominal voltage is stored as 0, while the magnetizing conversion below reads the
    // same field again with the bus base as its default.
    KV_TRY(nomv, read_float_field(w, 1, 0.0));
    KV_TRY(ra, read_float_field(w, 3, 0.0));
    KV_TRY(rb, read_float_field(w, 4, 0.0));
    KV_TRY(rc, read_float_field(w, 5, 0.0));
    wd.tap = tap;
    wd.shift = ang;
    wd.nominal_kv = nomv;
    wd.rate_a = ra;
    wd.rate_b = rb;
    wd.rate_c = rc;
    wd.control = control.control;
    out.nodes[i] = control.node;
  }
  // The magnetizing data are stated on the base of pair 1-2, so that base is read again outside
  // the pair loop.
  KV_TRY(sbase12, read_float_field(l2, 2, ss));
  const double vb = bus_kv(base_kv, buses[0]);
  KV_TRY(mag1, read_float_field(l1, 7, 0.0));
  KV_TRY(mag2, read_float_field(l1, 8, 0.0));
  KV_TRY(nomv1, read_float_field(w1, 1, vb));
  KV_TRY(cm, read_int_field(l1, 6, 1));
  const auto [g, b] = convert_magnetizing(c, cm, mag1, mag2, ss, sbase12, vb, nomv1);
  // Stated at the winding 1 bus, ahead of its ratio; the transformer's
  // magnetizing admittance sits on the star side of that ratio.
  const double t1_squared = t.windings[0].tap * t.windings[0].tap;
  t.mag_g = g == 0.0 ? g : g * t1_squared;
  t.mag_b = b == 0.0 ? b : b * t1_squared;
  // Assigned before anything else is added to the extras, as it replaces the whole set.
  t.extras = retain_id(l1, 3);
  KV_CHECK(retain_transformer_fields(t.extras, l1, revision));
  for (std::size_t i = 0; i < 3; ++i)
    KV_CHECK(retain_winding_fields(t.extras, *lines[i], revision, std::to_string(i + 1)));
  // RATEn-4 to RATEn-12 (revisions 34 and 35) have no typed home: kept so
  // that a same-revision write gives them back.
  if (revision >= 34) {
    // Rating set k stands in field k + 2, so sets 4 to 12 are fields 6 to 14; the first three sets
    // already went into the typed ratings.
    for (std::size_t i = 0; i < 3; ++i)
      for (std::size_t k = 4; k <= 12; ++k)
        KV_CHECK(retain_float(t.extras, *lines[i], k + 2, winding_rating_key(k, i + 1), 0.0));
  }
  KV_TRY(vmstar, read_float_field(l2, 9, 1.0));
  KV_TRY(anstar, read_float_field(l2, 10, 0.0));
  // Read as an integer rather than as a plain on/off status because the values 2 to 4 are needed
  // below. Any nonzero value leaves the transformer in service.
  KV_TRY(stat, read_int_field(l1, 11, 1));
  t.star_vm = vmstar;
  t.star_va = anstar;
  t.in_service = stat != 0;
  // STAT 2, 3 and 4 take winding 2, 3 or 1 alone out of service, which the
  // record's one status cannot state: kept for a PSS/E write, and named.
  if (stat >= 2 && stat <= 4) {
    const std::int64_t winding = stat == 4 ? 1 : stat;
    warn(c, codes::READ_PSSE_VALUE_SUBSTITUTED,
         "PSS/E transformer " + label + ": STAT " + std::to_string(stat) + " takes winding " +
             std::to_string(winding) +
             " alone out of service, which a three winding transformer's one status cannot "
             "state; read with every winding in service");
    t.extras.emplace("psse_stat", stat);
  }
  if (l1.size() >= 11) {
    if (auto text = field_text(l1, 10)) t.name = std::string(*text);
  }
  return out;
}

}  // namespace kelvane::tx::format::psse
