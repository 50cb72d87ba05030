// Transformers of the OpenDSS writer: one statement with the winding
// arrays, then a continuation per winding for what no array carries.
#include <algorithm>
#include <cmath>

#include "dist/format/dss/lex.hpp"
#include "dist/format/dss/write_emitter.hpp"
#include "dist/model/services.hpp"

namespace kelvane::dist::format::dss {

using namespace model;

namespace {

bool positive_finite(double v) {
  return v > 0 && std::isfinite(v);
}

void join_numbers(std::string& s, const Floats& v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) s += ", ";
    append_number(s, v[i]);
  }
}

// A PowerModelsDistribution polarity (kept in extras) of +1 on every wye
// winding of a transformer whose first winding is delta.
bool pmd_lead_polarity(const DistTransformer& x) {
  const core::json::Value* p = x.extras.find("pmd_polarity");
  if (!p || !p->is_array() || x.windings.empty() ||
      x.windings[0].conn != WindingConnection::Delta)
    return false;
  const auto& a = p->as_array();
  if (a.size() != x.windings.size()) return false;
  bool any = false;
  for (std::size_t j = 1; j < a.size(); ++j) {
    if (x.windings[j].conn != WindingConnection::Wye || x.windings[j].terminal_map.size() < 2)
      continue;
    if (!a[j].is_number() || a[j].number_f64() != 1.0) return false;
    any = true;
  }
  return any;
}

}  // namespace

// The rated voltage of each winding in kV: the stated one (`kv`), or one
// derived from the bus estimate (`derived`, line voltage unless a
// one-phase winding reaches ground), which always goes on the winding's own
// continuation; none is named by a note.
void Emitter::winding_kvs(const DistTransformer& x, const std::string& who,
                          std::vector<std::optional<double>>& kv,
                          std::vector<std::optional<double>>& derived) {
  for (std::size_t k = 0; k < x.windings.size(); ++k) {
    const DistWinding& w = x.windings[k];
    if (positive_finite(w.v_ref)) {
      kv[k] = w.v_ref / 1000;
      continue;
    }
    const BusInfo info = bus(w.bus);
    double factor = kSqrt3;
    if (x.phases < 2 && info.grounded)
      for (const std::string& l : w.terminal_map)
        if (std::find(info.grounded->begin(), info.grounded->end(), l) != info.grounded->end())
          factor = 1;
    if (const double* e = info.estimate) {
      derived[k] = factor * *e / 1000;
      push(codes::EMIT_DSS_FIELD_DROPPED,
           who + ": winding " + std::to_string(k + 1) + " has no rated voltage; kv=" +
               num(*derived[k]) + " derived from the bus `" + w.bus + "` voltage estimate");
    } else {
      push(codes::EMIT_DSS_VALUE_DEFAULTED,
           who + ": winding " + std::to_string(k + 1) + " has no rated voltage and bus `" + w.bus +
               "` has no voltage estimate; kv not emitted (the OpenDSS default applies)");
    }
  }
}

// The short-circuit reactances: `xhl`, and `xht`/`xlt` of three windings
// (a star whose last arm OpenDSS cannot solve gets the replacement that
// keeps `xhl`), or the `xscarray` of four windings or more. True when the
// array written is the one kept in extras.
bool Emitter::write_reactances(std::string& s, const DistTransformer& x, const std::string& who) {
  const std::size_t n = x.windings.size();
  const Floats& xs = x.xsc_pct;
  const std::size_t m = n * (n - (n > 0 ? 1 : 0)) / 2;
  if (n >= 4) {
    s += " xscarray=(";
    join_numbers(s, xs);
    s += ')';
    if (xs.size() == m) return true;
    push(codes::EMIT_DSS_VALUE_DEFAULTED, who + ": xsc_pct has " + std::to_string(xs.size()) +
                                              " values; expected " + std::to_string(m) +
                                              "; OpenDSS defaults apply to absent pairs");
    return false;
  }
  if (xs.empty()) {
    push(codes::EMIT_DSS_VALUE_DEFAULTED, who + ": xsc_pct is empty; emitted xhl=0");
    s += " xhl=0";
    return false;
  }
  s += " xhl=";
  append_number(s, xs[0]);
  std::size_t written = 1;
  if (xs.size() >= 3) {
    const double xhl = xs[0], xht = xs[1];
    double xlt = xs[2];
    if (!positive_finite(xlt)) {
      if (positive_finite(xhl) && xht == xhl) {
        const double repl = xhl * 0.6666666666666666;
        push(codes::EMIT_DSS_VALUE_COLLAPSED,
             who + ": the source puts the whole leakage on the primary arm, leaving xlt=" +
                 num(xlt) + "; dss solves that star as a collapsed secondary, so xlt=" +
                 num(repl) + " went out instead, holding xhl=" + num(xhl));
        xlt = repl;
      } else {
        push(codes::EMIT_DSS_VALUE_SUBSTITUTED,
             who + ": xlt=" + num(xlt) +
                 " is not a reactance dss can solve, and the other two arms do not "
                 "determine a replacement; emitted as stated");
      }
    }
    s += " xht=";
    append_number(s, xht);
    s += " xlt=";
    append_number(s, xlt);
    written = 3;
  }
  // Entries the pair and triple properties cannot hold are lost; say so.
  if (xs.size() > written) {
    std::string dropped;
    for (std::size_t i = written; i < xs.size(); ++i)
      dropped += (i > written ? ", " : "") + num(xs[i]);
    push(codes::EMIT_DSS_FIELD_DROPPED, who + ": xsc_pct has " + std::to_string(xs.size()) +
                                            " values for " + std::to_string(n) +
                                            " windings; only " + std::to_string(written) +
                                            " can be written, [" + dropped + "] dropped");
  }
  return false;
}

// The extras a transformer keeps, less the reactance array written and
// with its no-load shunt as OpenDSS's `%noloadloss` and `%imag`; and
// PowerModelsDistribution's polarity +1 on the wye windings behind a delta
// one as OpenDSS's lead connection.
void Emitter::write_transformer_extras(std::string& s, const DistTransformer& x,
                                       bool drop_xscarray) {
  if (!x.extras.find("leadlag") && pmd_lead_polarity(x)) s += " leadlag=lead";
  const auto no_load = model::no_load_shunt_extra(x);
  if (!drop_xscarray && !no_load) return write_extras(s, "transformer", x.name, x.extras);
  Extras e = x.extras;
  if (drop_xscarray) e.erase("xscarray");
  if (no_load) {
    e.erase("no_load_shunt");
    auto val = [](double v) {
      return std::isfinite(v) ? core::json::Value(v) : core::json::Value(nullptr);
    };
    e.insert_or_assign("%noloadloss", val(no_load->first));
    e.insert_or_assign("%imag", val(no_load->second));
  }
  write_extras(s, "transformer", x.name, e);
}

// Whether winding k of a one-phase unit of a BMOPF network lies between two
// phases (two conductors neither grounded at its bus nor a neutral): it is
// written delta. BMOPF's single-phase units carry no connection, and a
// winding between two conductors with no neutral end is OpenDSS's delta;
// OpenDSS's wye takes the second conductor for a neutral and gives it twice
// the anti-float shunt (a delta-delta bank written as three such units then
// floats its ungrounded system otherwise than the bank).
bool Emitter::across_two_conductors(const DistTransformer& x, std::size_t k) {
  const DistWinding& w = x.windings[k];
  if (t.source_format != DistSourceFormat::BmopfJson || x.phases != 1) return false;
  return emit::winding_across_two_phases(w, bus(w.bus).grounded);
}

// One statement with the winding arrays, then a continuation per winding
// for what no array carries (a derived kV, a rating alone, the neutral
// impedance).
void Emitter::write_transformers() {
  for (const DistTransformer& x : t.transformers) {
    check_name("transformer", x.name);
    const std::string who = "transformer " + x.name;
    const std::size_t n = x.windings.size();
    std::vector<std::string> buses(n), cont(n), rs(n);
    std::vector<std::optional<double>> kv(n), derived(n), kva(n);
    for (std::size_t k = 0; k < n; ++k) {
      const DistWinding& w = x.windings[k];
      bus_nodes(buses[k], w.bus, w.terminal_map);
    }
    winding_kvs(x, who, kv, derived);
    for (std::size_t k = 0; k < n; ++k) {
      const DistWinding& w = x.windings[k];
      if (positive_finite(w.s_rating))
        kva[k] = w.s_rating / 1000;
      else
        push(codes::EMIT_DSS_VALUE_DEFAULTED,
             who + ": winding " + std::to_string(k + 1) +
                 " has no usable rating; kva not emitted (the OpenDSS default applies)");
    }
    for (std::size_t k = 0; k < n; ++k)
      finite_or(rs[k], who + ": winding " + std::to_string(k + 1) + " %r", x.windings[k].r_pct, 0);

    std::string s = "New Transformer.";
    s += x.name;
    s += " phases=";
    s += std::to_string(x.phases);
    s += " windings=";
    s += std::to_string(n);
    s += " buses=(";
    for (std::size_t k = 0; k < n; ++k) {
      if (k) s += ", ";
      s += buses[k];
    }
    s += ") conns=(";
    for (std::size_t k = 0; k < n; ++k) {
      if (k) s += ", ";
      s += x.windings[k].conn == WindingConnection::Delta || across_two_conductors(x, k) ? "delta"
                                                                                        : "wye";
    }
    s += ')';
    write_winding_values(s, cont, "kvs", "kv", kv);
    for (std::size_t k = 0; k < n; ++k)
      if (derived[k]) {
        cont[k] += " kv=";
        append_number(cont[k], *derived[k]);
      }
    write_winding_values(s, cont, "kvas", "kva", kva);
    s += " %Rs=(";
    for (std::size_t k = 0; k < n; ++k) {
      if (k) s += ", ";
      s += rs[k];
    }
    s += ") taps=(";
    for (std::size_t k = 0; k < n; ++k) {
      if (k) s += ", ";
      append_number(s, x.windings[k].tap);
    }
    s += ')';
    const bool drop_xscarray = write_reactances(s, x, who);
    write_transformer_extras(s, x, drop_xscarray);
    s += '\n';
    for (std::size_t k = 0; k < n; ++k) {
      const DistWinding& w = x.windings[k];
      if (w.r_neutral) {
        cont[k] += " rneut=";
        append_number(cont[k], *w.r_neutral);
      }
      if (w.x_neutral) {
        cont[k] += " xneut=";
        append_number(cont[k], *w.x_neutral);
      }
    }
    for (std::size_t k = 0; k < n; ++k) {
      if (cont[k].empty()) continue;
      s += "~ wdg=";
      s += std::to_string(k + 1);
      s += cont[k];
      s += '\n';
    }
    out += s;
  }
}

}  // namespace kelvane::dist::format::dss
