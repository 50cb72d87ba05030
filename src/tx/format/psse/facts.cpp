#include "tx/format/psse/facts.hpp"

#include <cmath>

#include "core/text/text.hpp"
#include "tx/format/psse/try.hpp"

namespace kelvane::tx::format::psse {

namespace net = network;
using core::json::Value;

TxResult<FactsRecord> read_facts_record(const Fields& f, std::uint32_t revision,
                                        net::Extras& extras) {
  FactsRecord r;
  if (auto name = field_text(f, 0)) r.name = std::string(core::text::trim(*name));
  KV_TRY(i, read_id_field(f, 1));
  KV_TRY(j, read_id_field(f, 2));
  KV_TRY(mode, read_int_field(f, 3, 1));
  KV_TRY(qdes, read_float_field(f, 5, 0.0));
  KV_TRY(vset, read_float_field(f, 6, 1.0));
  KV_TRY(shmx, read_float_field(f, 7, 9999.0));
  KV_TRY(remote, read_id_field(f, 19));
  r.i = i;
  r.j = j;
  r.mode = mode;
  r.qdes = qdes;
  r.vset = vset;
  r.shmx = shmx;
  r.remote = remote;
  Value::Array tokens;
  std::size_t end = f.size();
  while (end > 3 && f[end - 1].view().empty()) --end;  // blank trailing fields: absent
  for (std::size_t k = 3; k < end; ++k) tokens.emplace_back(std::string(f[k].view()));
  // Before revision 35 MNAME follows REMOT: the retained layout has NREG
  // between them.
  if (revision < 35 && tokens.size() > kFactsNregToken)
    tokens.insert(tokens.begin() + kFactsNregToken, Value(std::string("0")));
  // VSREF, FCREG (REMOT) and NREG read 0 when absent: trailing zeros of them
  // are left out, so that every revision retains the same tokens; so are
  // the blank fields these leave last, as those above were (a blank field
  // before a trailing zero would otherwise end the retained tokens, and be
  // left out only when the written record is read again).
  while (tokens.size() > 1 &&
         (tokens.back().as_string().empty() ||
          (tokens.size() > kFactsVsrefToken && tokens.back().as_string() == "0")))
    tokens.pop_back();
  extras.insert_or_assign("psse_facts_record", Value(std::move(tokens)));
  if (!r.name.empty()) extras.insert_or_assign("psse_facts_name", r.name);
  return r;
}

net::StaticVarCompensator facts_svc(const FactsRecord& r, double base_kv, double regulated_kv) {
  auto usable = [](double v) { return std::isfinite(v) && v > 0.0 ? v : 1.0; };
  const double vn = usable(base_kv);
  net::StaticVarCompensator s;
  s.bus = r.i;
  s.b_max_siemens = std::fabs(r.shmx) / (vn * vn);
  s.b_min_siemens = -s.b_max_siemens;
  s.voltage_setpoint_kv = r.vset * usable(regulated_kv);
  s.reactive_power_setpoint_mvar = r.qdes;
  s.regulation_mode = net::SvcRegulationMode::voltage;
  s.regulating = true;
  s.in_service = r.mode != 0;
  return s;
}

std::vector<std::string> default_facts_tail() {
  return {"9999.0", "0.9", "1.1", "1.0", "0.0", "0.05", "100.0", "1", "0.0", "0.0"};
}

}  // namespace kelvane::tx::format::psse
