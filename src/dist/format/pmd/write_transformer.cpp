// The PMD transformer table: windings as parallel arrays, the lag
// convention's wye windings rotated back to the lead order PMD states, taps
// and no-load values from what a PMD read kept, or defaults.
#include <cmath>

#include "core/text/text.hpp"
#include "dist/format/pmd/write.hpp"
#include "dist/model/services.hpp"

namespace kelvane::dist::format::pmd::write {

using core::text::unicode_lower;

namespace {

using Builder = Json (*)(const model::DistTransformer&, std::size_t a, std::size_t b);

// Gives a rows of b copies: two windings and three phases with true become
// [[true,true,true],[true,true,true]].
Json rows_of(std::size_t a, std::size_t b, const Json& value) {
  return Json(Json::Array(a, Json(Json::Array(b, value))));
}

// Takes its row count from the windings rather than from the unnamed parameter, as each row
// repeats that winding's own tap; taps 1.0 and 1.05 over two phases give [[1.0,1.0],[1.05,1.05]].
Json default_tm_set(const model::DistTransformer& x, std::size_t, std::size_t b) {
  Json::Array out;
  out.reserve(x.windings.size());
  for (const auto& w : x.windings) out.emplace_back(Json::Array(b, number(w.tap)));
  return Json(std::move(out));
}
Json default_tm_fix(const model::DistTransformer&, std::size_t a, std::size_t b) {
  return rows_of(a, b, Json(true));
}
Json default_tm_lb(const model::DistTransformer&, std::size_t a, std::size_t b) {
  return rows_of(a, b, Json(0.9));
}
Json default_tm_ub(const model::DistTransformer&, std::size_t a, std::size_t b) {
  return rows_of(a, b, Json(1.1));
}
Json default_tm_step(const model::DistTransformer&, std::size_t a, std::size_t b) {
  return rows_of(a, b, Json(0.03125));
}

// The kept value is looked up under the key with a pmd_ prefix (tm_set under pmd_tm_set) and
// copied as it stands, without being fitted to a by b. The builder runs only when nothing was
// kept, so its sizes matter only for defaults.
void put_extra_or_default(JsonObject& out, std::string_view key, const model::DistTransformer& x,
                          std::size_t a, std::size_t b, Builder builder) {
  if (const Json* kept = x.extras.find("pmd_" + std::string(key))) {
    out.insert_or_assign(std::string(key), *kept);
  } else {
    out.insert_or_assign(std::string(key), builder(x, a, b));
  }
}

// Terminal numbers are worked out first, then turned for delta-primary units, and only then
// written. Connections and polarity describe the same phase shift, so a change to one rule has to
// be matched in the other.
Json transformer_object(PmdWriter& writer, const model::DistTransformer& x) {
  const std::string label = "transformer " + x.name;
  const auto& ws = x.windings;
  Json::Array buses;
  std::vector<std::vector<std::int64_t>> conns;
  for (const auto& w : ws) {
    buses.emplace_back(unicode_lower(w.bus));
    // Runs even when pmd_connections later replaces the result, so findings about non-numeric
    // terminals are still pushed in that case.
    conns.push_back(terminal_numbers(writer, w.terminal_map, label));
  }
  // A kept polarity already goes with the terminal order as it stands, so the rotation below is
  // left out for it.
  const bool kept_polarity = x.extras.find("pmd_polarity") != nullptr;
  if (!kept_polarity && !ws.empty() && ws[0].conn == model::WindingConnection::Delta) {
    // OpenDSS's `leadlag=lead` (or euro) puts the wye windings 30 degrees
    // ahead of the delta instead of behind: in PMD's terms, each wye
    // winding on its own phase with polarity +1.
    const bool lead = format::dss::dss_lead_connection(x.extras);
    for (std::size_t j = 1; j < ws.size(); ++j) {
      auto& c = conns[j];
      // The rotation moves all but the last entry, so shorter lists have nothing to turn. This
      // test also keeps the iterator arithmetic valid for an empty list.
      if (ws[j].conn != model::WindingConnection::Wye || c.size() < 3) continue;
      // The last entry stays in place while the ones before it move one to the left: [1,2,3,4]
      // becomes [2,3,1,4].
      if (!lead) std::rotate(c.begin(), c.begin() + 1, c.end() - 1);
    }
  }
  JsonObject o;
  o.insert_or_assign("bus", Json(std::move(buses)));
  if (const Json* kept = x.extras.find("pmd_connections")) {
    o.insert_or_assign("connections", *kept);
  } else {
    Json::Array a;
    for (const auto& c : conns) a.push_back(int_list_to_json(c));
    o.insert_or_assign("connections", Json(std::move(a)));
  }
  if (const Json* kept = x.extras.find("pmd_polarity")) {
    o.insert_or_assign("polarity", *kept);
  } else {
    auto polarity = default_polarity(ws);
    // Pairs with the skipped rotation above: a lead unit keeps its own phase order and gets +1,
    // while a lag unit keeps the -1 that default_polarity gave its wye windings.
    if (!ws.empty() && ws[0].conn == model::WindingConnection::Delta && format::dss::dss_lead_connection(x.extras))
      for (std::size_t j = 1; j < ws.size(); ++j)
        if (ws[j].conn == model::WindingConnection::Wye) polarity[j] = 1;
    o.insert_or_assign("polarity", int_list_to_json(polarity));
  }
  Json::Array conf, rw, sm_nom, vm_nom;
  for (const auto& w : ws) {
    conf.emplace_back(w.conn == model::WindingConnection::Delta ? "DELTA" : "WYE");
    // Percent becomes per unit, so an r_pct of 0.5 is written as 0.005. Ratings and voltages are
    // divided by 1000, so an s_rating of 50000 gives an sm_nom of 50.
    rw.push_back(number(w.r_pct / 100.0));
    sm_nom.push_back(number(w.s_rating / 1000.0));
    vm_nom.push_back(number(w.v_ref / 1000.0));
  }
  o.insert_or_assign("configuration", Json(std::move(conf)));
  o.insert_or_assign("rw", Json(std::move(rw)));
  Json::Array xsc;
  for (double v : x.xsc_pct) xsc.push_back(number(v / 100.0));
  o.insert_or_assign("xsc", Json(std::move(xsc)));
  o.insert_or_assign("sm_nom", Json(std::move(sm_nom)));
  o.insert_or_assign("vm_nom", Json(std::move(vm_nom)));
  double sm_ub = 0.0;
  // An emerghkva that extra_number can read wins. Otherwise the limit is 1.5 times the first
  // winding's rating, so an s_rating of 50000 gives 75; with no windings it stays 0.
  if (auto e = extra_number(x.extras, "emerghkva")) {
    sm_ub = *e;
  } else if (!ws.empty()) {
    sm_ub = 1.5 * ws[0].s_rating / 1000.0;
  }
  o.insert_or_assign("sm_ub", number(sm_ub));
  // Tap arrays hold one entry per phase; a phase count beyond the conductor
  // maximum would only multiply the document.
  const std::size_t a = ws.size(), b = clamp_conductor_count(writer, x.phases, label);
  // Each tap key is decided separately, so a unit may mix kept arrays with defaults.
  put_extra_or_default(o, "tm_set", x, a, b, default_tm_set);
  put_extra_or_default(o, "tm_fix", x, a, b, default_tm_fix);
  put_extra_or_default(o, "tm_lb", x, a, b, default_tm_lb);
  put_extra_or_default(o, "tm_ub", x, a, b, default_tm_ub);
  put_extra_or_default(o, "tm_step", x, a, b, default_tm_step);
  // Copied unchanged, which is why both reports below list controls as consumed.
  if (const Json* controls = x.extras.find("controls")) o.insert_or_assign("controls", *controls);
  const auto no_load = model::no_load_shunt_extra(x);
  // A delta-primary unit's `leadlag` is carried by its connections and
  // polarity.
  const bool lead_carried = !ws.empty() && ws[0].conn == model::WindingConnection::Delta &&
                            x.extras.find("leadlag");
  std::optional<model::Extras> rest;
  // The extras are copied only when leadlag has to be hidden from the report. For a unit whose
  // first winding is not delta, the key stays and is reported as dropped.
  if (lead_carried) rest = x.extras, rest->erase("leadlag");
  // Refers to either the local copy or the transformer's own extras, so rest must stay alive until
  // the reports are done.
  const model::Extras& left = rest ? *rest : x.extras;
  // The pair supplies both values as percentages. Only this branch counts no_load_shunt as
  // consumed; in the other one, an extra of that name is reported as dropped.
  if (no_load) {
    o.insert_or_assign("noloadloss", number(no_load->first / 100.0));
    o.insert_or_assign("cmag", number(no_load->second / 100.0));
    report_dropped_extras(
        writer, left,
        {"controls", "%loadloss", "%noloadloss", "%imag", "emerghkva", "no_load_shunt"}, label);
  } else {
    // A missing or unreadable percentage counts as zero, so the key is present either way.
    o.insert_or_assign("noloadloss",
                       number(extra_number(x.extras, "%noloadloss").value_or(0.0) / 100.0));
    o.insert_or_assign("cmag", number(extra_number(x.extras, "%imag").value_or(0.0) / 100.0));
    report_dropped_extras(writer, left,
                          {"controls", "%loadloss", "%noloadloss", "%imag", "emerghkva"}, label);
  }
  o.insert_or_assign("status", status_value(x.extras));
  o.insert_or_assign("source_id", Json("transformer." + unicode_lower(x.name)));
  return Json(std::move(o));
}

}  // namespace

// Without transformers the document gets no transformer key at all, rather than an empty table.
void write_transformers(PmdWriter& writer, const model::MulticonductorNetwork& network,
                        JsonObject& document) {
  const auto& t = network.tables();
  if (t.transformers.empty()) return;
  // Keys are lower-cased names, so T1 and t1 share a key; the table reports that under the labels,
  // which keep the original spelling.
  ElementTable table;
  for (const auto& x : t.transformers)
    table.put(writer, unicode_lower(x.name), "transformer " + x.name,
              transformer_object(writer, x));
  document.insert_or_assign("transformer", table.take());
}

}  // namespace kelvane::dist::format::pmd::write
