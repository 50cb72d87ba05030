/*
 * Turns the result of a neutral reduction into one JSON object. report_json is the entry point: it
 * has one helper per list build an array and sets these beside a fixed method name. Arrays keep
 * the order of the input vectors, and an empty vector still gives an empty array, so the four
 * top-level keys are present in every report. Nothing is kept between calls.
 */
#include "dist/kron/kron.hpp"

namespace kelvane::dist::kron {

using core::json::Value;

Value bus_records_json(const std::vector<KronNeutralBus>& buses) {
  Value::Array out;
  out.reserve(buses.size());
  for (const auto& b : buses) {
    Value::Object o;
    // Keys go in alphabetically here and in the other builders; insert_or_assign would replace a
    // repeated key, not add a second one.
    o.insert_or_assign("bus", Value(b.bus));
    o.insert_or_assign("grounding", Value(b.forced ? "forced_ideal" : "perfect"));
    o.insert_or_assign("neutral_terminal", Value(b.neutral_terminal));
    o.insert_or_assign("source_position", Value(b.source_position));
    out.emplace_back(std::move(o));
  }
  return Value(std::move(out));
}

Value recoveries_json(const std::vector<KronLinecodeRecovery>& recoveries) {
  Value::Array out;
  out.reserve(recoveries.size());
  auto floats = [](const std::vector<double>& v) {
    Value::Array a;
    a.reserve(v.size());
    for (double x : v) a.emplace_back(x);
    return Value(std::move(a));
  };
  for (const auto& r : recoveries) {
    Value::Object o;
    o.insert_or_assign("eliminated_position", Value(r.eliminated_position));
    o.insert_or_assign("k_im", floats(r.k_im));
    o.insert_or_assign("k_re", floats(r.k_re));
    o.insert_or_assign("linecode", Value(r.linecode));
    Value::Array kept;
    for (auto p : r.retained_positions) kept.emplace_back(p);
    o.insert_or_assign("retained_positions", Value(std::move(kept)));
    o.insert_or_assign("source_linecode", Value(r.source_linecode));
    out.emplace_back(std::move(o));
  }
  return Value(std::move(out));
}

// Writes the key even when details is empty and replaces an earlier value under it. A caller that
// wants no empty entry must test first, as preparation_record_json does.
void put_details(Value::Object& object, const model::Extras& details) {
  object.insert_or_assign("details", Value(details));
}

Value actions_json(const std::vector<KronAction>& actions) {
  Value::Array out;
  out.reserve(actions.size());
  for (const auto& a : actions) {
    Value::Object o;
    o.insert_or_assign("action", Value(a.action));
    o.insert_or_assign("component", Value(a.component));
    put_details(o, a.details);
    out.emplace_back(std::move(o));
  }
  return Value(std::move(out));
}

Value method_json() {
  return Value("explicit_neutral_schur_complement");
}

Value report_json(const KronReport& report) {
  Value::Object o;
  o.insert_or_assign("actions", actions_json(report.actions));
  o.insert_or_assign("buses", bus_records_json(report.buses));
  o.insert_or_assign("method", method_json());
  o.insert_or_assign("recoveries", recoveries_json(report.recoveries));
  return Value(std::move(o));
}

}  // namespace kelvane::dist::kron
