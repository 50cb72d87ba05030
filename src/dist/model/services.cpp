/*
 * Checks and lookups over the tables of a multiconductor network, used for validation findings and
 * for values derived from single elements. The functions keep no state between calls and leave the
 * network unchanged; results go back as return values or into the caller's message list or
 * findings. Bus and line code names are compared through fold, so a declared name and a reference
 * must both be folded before they meet. An empty optional means the input gave no usable value.
 */
#include "dist/model/services.hpp"

#include <cmath>

#include "core/diagnostic/codes.hpp"
#include "core/text/text.hpp"

namespace kelvane::dist::model {

namespace codes = core::diagnostic::codes;

std::string fold(std::string_view id) {
  return core::text::ascii_lower(id);
}

// folded_buses must already hold folded ids, because only the reference is folded here. The
// message quotes the reference in its original spelling.
void check_bus_reference(std::vector<std::string>& messages,
                         const std::set<std::string, std::less<>>& folded_buses,
                         std::string_view label, std::string_view field,
                         std::string_view reference) {
  // Tested first so that a missing reference gets its own message instead of being reported as an
  // undefined bus with a blank name.
  if (reference.empty()) {
    messages.push_back(std::string(label) + ": `" + std::string(field) +
                       "` reference is empty or missing");
  } else if (!folded_buses.contains(fold(reference))) {
    messages.push_back(std::string(label) + ": references undefined bus `" +
                       std::string(reference) + "`");
  }
}

void resolve_references(const MulticonductorNetworkTables& t, collect::Findings& findings) {
  // Names differing only in ASCII case collapse into one entry, so a line naming "BUS1" resolves
  // against a declared "bus1".
  std::set<std::string, std::less<>> buses, linecodes;
  for (const auto& b : t.buses) buses.insert(fold(b.id));
  for (const auto& c : t.linecodes) linecodes.insert(fold(c.name));
  std::vector<std::string> messages;
  auto one = [&](std::string_view cls, const std::string& name, std::string_view field,
                 const std::string& ref) {
    check_bus_reference(messages, buses, std::string(cls) + " " + name, field, ref);
  };
  for (const auto& l : t.lines) {
    one("line", l.name, "bus_from", l.bus_from);
    one("line", l.name, "bus_to", l.bus_to);
  }
  for (const auto& s : t.switches) {
    one("switch", s.name, "bus_from", s.bus_from);
    one("switch", s.name, "bus_to", s.bus_to);
  }
  // Each winding is checked under the same field name, so a transformer with two empty winding
  // buses yields two identical messages.
  for (const auto& x : t.transformers)
    for (const auto& w : x.windings) one("transformer", x.name, "bus", w.bus);
  for (const auto& e : t.loads) one("load", e.name, "bus", e.bus);
  for (const auto& e : t.generators) one("generator", e.name, "bus", e.bus);
  for (const auto& e : t.shunts) one("shunt", e.name, "bus", e.bus);
  for (const auto& e : t.capacitors) one("capacitor", e.name, "bus", e.bus);
  for (const auto& e : t.ibrs) one("ibr", e.name, "bus", e.bus);
  for (const auto& e : t.sources) one("voltage_source", e.name, "bus", e.bus);
  // A second pass over the lines, kept apart from the first so that line code messages follow
  // those for buses.
  for (const auto& l : t.lines) {
    if (l.linecode.empty()) {
      messages.push_back("line " + l.name + ": `linecode` reference is empty or missing");
    } else if (!linecodes.contains(fold(l.linecode))) {
      messages.push_back("line " + l.name + ": references undefined linecode `" + l.linecode + "`");
    }
  }
  for (const auto& m : messages)
    findings.push(codes::VALIDATE_MULTICONDUCTOR_REFERENCE_UNDEFINED, m);
}

// Looks only at the susceptance matrices and does not test whether the frequency was stated; the
// caller decides that and names the absent field.
void default_line_susceptance(const MulticonductorNetworkTables& t, std::string_view field,
                              collect::Findings& findings) {
  auto carries = [](const Matrix& m) {
    // NaN and infinite entries do not count as susceptance, and neither does zero.
    for (const auto& row : m)
      for (double v : row)
        if (std::isfinite(v) && v != 0.0) return true;
    return false;
  };
  for (const auto& c : t.linecodes) {
    if (carries(c.b_from) || carries(c.b_to)) {
      findings.push(codes::READ_MULTICONDUCTOR_VALUE_DEFAULTED,
                    "document states no " + std::string(field) +
                        " and carries line susceptance; read at " +
                        collect::number_text(t.base_frequency) + " Hz");
      // One finding covers the document, so the search ends at the first line code that qualifies.
      return;
    }
  }
}

std::vector<std::size_t> bus_terminal_roles(const DistBus& bus,
                                            const core::json::Value* conventions) {
  const auto& terms = bus.terminals;
  bool four = false;
  if (terms.size() == 4) {
    // Marks which of the labels 1 to 4 have appeared. Any order passes, such as 2, 1, 4, 3, while
    // 1, 1, 2, 3 fails on the repeat.
    bool seen[4] = {false, false, false, false};
    four = true;
    for (const auto& l : terms) {
      // The length test must come first, as it guards l[0]; the range test must precede the lookup
      // in seen, as it keeps the index within 0 to 3.
      if (l.size() != 1 || l[0] < '1' || l[0] > '4' || seen[l[0] - '1']) {
        four = false;
        break;
      }
      seen[l[0] - '1'] = true;
    }
  }
  // Dereferences conventions, so it may be called only when that pointer is set. A key that is
  // absent or not an array lists nothing.
  auto listed = [&](std::string_view key, const std::string& label) {
    const core::json::Value* arr = conventions->get(key);
    if (!arr || !arr->is_array()) return false;
    for (const auto& v : arr->as_array())
      if (v.is_string() && v.as_string() == label) return true;
    return false;
  };
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const std::string& l = terms[i];
    bool neutral;
    if (conventions) {
      // Given conventions replace the built-in labels entirely: with an empty object or a
      // non-object value, even a terminal called "n" counts as a phase.
      neutral = conventions->is_object() && !conventions->as_object().empty() &&
                (listed("neutral", l) || listed("earth", l));
    } else {
      neutral = l == "n" || l == "N" || (four && l == "4");
    }
    if (!neutral) out.push_back(i);
  }
  return out;
}

namespace {
// Drops at most one leading plus, so "+2" gives 2 while "+" and "++2" give nothing. Leading zeros
// are accepted.
std::optional<unsigned> parse_u8(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, which keeps v at 2559 or less before the test, so a long digit
    // string cannot wrap around into range.
    if (v > 255) return std::nullopt;
  }
  return v;
}
}  // namespace

PhasePair terminal_phase_pair(const TerminalMap& map) {
  if (map.size() != 2) return {};
  auto a = parse_u8(map[0]);
  auto b = parse_u8(map[1]);
  if (!a || !b) return {};
  // Keeps both values within 1 to 3, so the casts below lose nothing. The map "+1", "3" gives the
  // pair 1 and 3, while "1", "4" and "2", "2" give the default with is_pair false.
  if (*a < 1 || *a > 3 || *b < 1 || *b > 3 || *a == *b) return {};
  return {true, static_cast<std::uint8_t>(*a), static_cast<std::uint8_t>(*b)};
}

DefaultBandLoads loads_on_default_band(const MulticonductorNetworkTables& t) {
  DefaultBandLoads out;
  if (!t.source_format || !has_default_load_band(*t.source_format)) return out;
  for (const auto& l : t.loads) {
    // Either limit on its own is enough to leave the load out of the count.
    if (l.extras.find("vminpu") || l.extras.find("vmaxpu")) continue;
    // The comparison sees the count before the increment, so the first three loads are named and
    // later ones are merely counted.
    if (out.count++ < 3) out.sample += (out.sample.empty() ? "" : ", ") + l.name;
  }
  if (out.count > 3) out.sample += ", ...";
  return out;
}

// The model's exponents must be set, as they are dereferenced untested. Lists of 1.2, 1.2 and 2, 2
// give the pair 1.2 and 2; the two lists may differ in length.
std::optional<std::pair<double, double>> uniform_exponents(const ExponentialModel& m) {
  auto one = [](const Floats& v) -> std::optional<double> {
    // Testing the first entry for finiteness is enough, since the loop requires the others to
    // equal it.
    if (v.empty() || !std::isfinite(v[0])) return std::nullopt;
    for (double d : v)
      if (d != v[0]) return std::nullopt;
    return v[0];
  };
  auto p = one(m.exponents->gamma_p), q = one(m.exponents->gamma_q);
  if (!p || !q) return std::nullopt;
  return std::pair{*p, *q};
}

std::vector<model::TextPair> zip_terminal_pairs(const model::TerminalMap& first,
                                                const model::TerminalMap& second) {
  const std::size_t n = std::min(first.size(), second.size());
  std::vector<model::TextPair> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(first[i], second[i]);
  return out;
}

std::optional<std::pair<double, double>> no_load_shunt_extra(const model::DistTransformer& t) {
  const core::json::Value* x = t.extras.find("no_load_shunt");
  if (!x || !x->is_object()) return std::nullopt;
  const core::json::Value* w = x->get("winding");
  const core::json::Value* g = x->get("g");
  const core::json::Value* b = x->get("b");
  if (!w || !w->is_number() || !g || !g->is_number() || !b || !b->is_number()) return std::nullopt;
  // The winding number may be stored as an integer or a float; both 2 and 2.0 are accepted.
  const bool two = (w->kind() == core::json::Kind::U64 && w->as_u64() == 2) ||
                   (w->kind() == core::json::Kind::F64 && w->as_f64() == 2.0);
  if (!two || t.windings.size() < 2) return std::nullopt;
  const double gv = g->number_f64(), bv = b->number_f64();
  const double s = t.windings[0].s_rating;
  // Conductance may not be negative nor susceptance positive. Writing the rating test as a
  // negation also rejects NaN.
  if (gv < 0 || bv > 0 || !(s > 0)) return std::nullopt;
  const auto& w2 = t.windings[1];
  double v = w2.v_ref * w2.tap;
  // The reference voltage of a two- or three-phase wye winding is divided by the square root of
  // three to get the voltage across one phase.
  if (w2.conn == model::WindingConnection::Wye && (t.phases == 2 || t.phases == 3))
    v /= 1.7320508075688772;
  if (!std::isfinite(v) || !(v > 0) || !std::isfinite(s)) return std::nullopt;
  const double n = t.phases == 0 ? 1.0 : static_cast<double>(t.phases);
  // Turns a per-phase admittance into percent of the first winding's rating, using the second
  // winding's voltage. With v 240, one phase and s 48000, k is 120, so g 0.005 gives 0.6 percent
  // and b -0.01 gives 1.2.
  const double k = v * v * n * 100.0 / s;
  return std::pair{k * gv, k * (-bv)};
}

}  // namespace kelvane::dist::model
