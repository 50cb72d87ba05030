// The records of document parts that the calculation tables and the
// detailed connectivity both hold: reactive limits and the DC terminals of
// AC/DC converters.
#include "tx/format/iidm/build/records.hpp"
#include "tx/format/iidm/try.hpp"

namespace kelvane::tx::format::iidm {

network::ReactiveLimits reactive_limits_record(const IidmReactiveLimits& limits) {
  if (const auto* mm = std::get_if<IidmMinMax>(&limits)) {
    return network::MinMaxReactiveLimits{mm->min_q, mm->max_q, mm->properties};
  }
  const auto& curve = std::get<IidmCurve>(limits);
  network::ReactiveCapabilityCurve c;
  for (const auto& p : curve.points) {
    c.points.push_back(network::ReactiveCapabilityCurvePoint{p.p, p.min_q, p.max_q, p.properties});
  }
  c.properties = curve.properties;
  return c;
}

TxResult<network::DcTerminal> converter_dc_terminal(const XiidmAttributes& a, unsigned side) {
  const std::string d = std::to_string(side);
  KV_TRY(node, required_str(a, "dcNode" + d));
  KV_TRY(id, component_id("dc_node", node));
  KV_TRY(connected, attr_bool(a, "dcConnected" + d));
  if (!connected) return read_error("missing required `dcConnected" + d + "` attribute");
  KV_TRY(p, attr_f64(a, "dcP" + d));
  KV_TRY(i, attr_f64(a, "dcI" + d));
  network::DcTerminal t;
  t.dc_node = std::move(id);
  t.connected = *connected;
  t.active_power_mw = p;
  t.current_a = i;
  return t;
}

}  // namespace kelvane::tx::format::iidm
