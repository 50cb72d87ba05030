/*
 * Reads a GO Challenge 3 JSON document into a balanced network, turning per-unit quantities into
 * MW and MVAr with the document's base and radians into degrees. Buses come first, because the
 * other equipment names its bus by uid and is resolved through the index they produce. Devices are
 * split into loads and generators, with limits and costs taken from the first period of the time
 * series. Section helpers accept a section as an array or as an object keyed by label. The records
 * are pointers and views into the parsed document, which therefore has to outlive them.
 */
#include "tx/format/goc3/network.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "core/diagnostic/codes.hpp"
#include "core/table/text_hasher.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::tx::format::goc3 {
namespace {

namespace codes = core::diagnostic::codes;
namespace net = network;
using json::Kind;
using json::Value;

// 180 / pi, for bus angles and transformer shifts: 0.1 rad becomes about 5.73 degrees.
constexpr double kRadToDeg = 57.29577951308232;

// A numeric key's value: optional "+" then digits fitting 64 bits.
std::optional<std::uint64_t> numeric_key(std::string_view k) noexcept {
  if (!k.empty() && k.front() == '+') k.remove_prefix(1);
  if (k.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : k) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With v = 1844674407370955161 a next digit of 5 gives
    // exactly 2^64 - 1 and passes, while 6 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Accepts a null pointer, so the result of a lookup can be passed straight in. A missing key and a
// value of another type look the same to the caller.
std::optional<double> number_of(const Value* v) noexcept {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->number_f64();
}

// The default also replaces a value of the wrong type, such as a number written as a string; no
// error is raised.
double number_or(const Value& record, std::string_view key, double def) noexcept {
  return number_of(record.get(key)).value_or(def);
}

// Null when the status is absent or not an object, which the callers treat as no status given.
const Value* initial_status(const Value& record) noexcept {
  const Value* s = record.get("initial_status");
  return s != nullptr && s->is_object() ? s : nullptr;
}

double status_number_or(const Value& record, std::string_view key, double def) noexcept {
  const Value* s = initial_status(record);
  return s == nullptr ? def : number_or(*s, key, def);
}

TxError not_object(std::string_view section, const Value& v) {
  return read_error("`network." + std::string(section) + "` record is not an object, got " +
                    std::string(json_kind_name(v)));
}

// The first element of the time series `key` when it is a number.
std::optional<double> first_of(const Value* ts, std::string_view key) noexcept {
  if (ts == nullptr) return std::nullopt;
  const Value* a = ts->get(key);
  // An empty array has to be excluded here, since front() on it would be undefined.
  if (a == nullptr || !a->is_array() || a->as_array().empty()) return std::nullopt;
  return number_of(&a->as_array().front());
}

}  // namespace

// Puts the format's label on each read failure, the same label that network validation is given.
TxError read_error(std::string message) {
  return TxError::format_read(std::string(kLabel), std::move(message));
}

// The three numeric kinds share one name, because the messages using it speak of JSON types, not
// of storage.
std::string_view json_kind_name(const Value& v) noexcept {
  switch (v.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "bool";
    case Kind::U64:
    case Kind::I64:
    case Kind::F64:
      return "number";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
  }
  return "null";
}

// Orders numeric keys by value and puts them before all others, which compare as text: "2", "10",
// "a". Keys of equal value, such as "+7" and "7", fall back to text so that different keys never
// tie.
bool natural_key_less(std::string_view a, std::string_view b) noexcept {
  const auto na = numeric_key(a);
  const auto nb = numeric_key(b);
  if (na && nb) {
    if (*na != *nb) return *na < *nb;
    return a < b;
  }
  // Exactly one key is numeric here, and a is less just when it is that one.
  if (na || nb) return na.has_value();
  return a < b;
}

TxResult<Value> parse_document(std::string_view text) {
  auto parsed = json::parse_document(text);
  if (!parsed) return read_error(parsed.error().display());
  if (!parsed->is_object()) return read_error("top level is not a JSON object");
  return std::move(*parsed);
}

// The pointer returned refers into `root` and is valid only as long as it.
TxResult<const Value*> network_object(const Value& root) {
  const Value* n = root.get("network");
  if (n == nullptr || !n->is_object()) return read_error("missing object `network`");
  return n;
}

TxResult<const Value*> time_series_input_object(const Value& root) {
  const Value* n = root.get("time_series_input");
  if (n == nullptr || !n->is_object()) return read_error("missing object `time_series_input`");
  return n;
}

// Unlike the two lookups above, a missing section is no error here and gives null.
const Value* reliability_object(const Value& root) noexcept {
  const Value* r = root.get("reliability");
  return r != nullptr && r->is_object() ? r : nullptr;
}

TxResult<std::vector<SectionRecord>> section_records(const Value& object, std::string_view name) {
  std::vector<SectionRecord> out;
  const Value* s = object.get(name);
  // An absent section counts as empty, not as an error; a caller that needs records, as the bus
  // reader does, checks for that itself.
  if (s == nullptr) return out;
  if (s->is_array()) {
    out.reserve(s->as_array().size());
    // Array elements have no key, so such a record can get its label only from its own `uid`.
    for (const Value& v : s->as_array()) out.push_back({&v, std::nullopt});
    return out;
  }
  if (s->is_object()) {
    out.reserve(s->as_object().size());
    for (const auto& m : s->as_object()) out.push_back({&m.value, std::string_view(m.key)});
    // Sorting makes the result independent of member order in the document. Only wholly numeric
    // keys sort by value: "bus_10" still comes before "bus_2".
    std::stable_sort(out.begin(), out.end(), [](const SectionRecord& a, const SectionRecord& b) {
      return natural_key_less(*a.key, *b.key);
    });
    return out;
  }
  return read_error("`network." + std::string(name) + "` is not an array or object, got " +
                    std::string(json_kind_name(*s)));
}

TxResult<std::vector<SectionItem>> section_items(const Value& object, std::string_view name) {
  auto records = section_records(object, name);
  if (!records) return std::move(records).error();
  std::vector<SectionItem> out;
  out.reserve(records.value().size());
  for (const SectionRecord& r : records.value()) {
    std::optional<std::string> label;
    if (r.value->is_object()) label = record_label(*r.value, r.key);
    // Gives the key to a record that is not an object, and also to one whose `uid` is an empty
    // string, for which record_label returns nothing. A label can still be absent for array
    // elements.
    if (!label && r.key) label = std::string(*r.key);
    out.push_back({std::move(label), r.value});
  }
  return out;
}

TxResult<std::vector<SectionItem>> network_section_items(const Value& root, std::string_view name) {
  auto n = network_object(root);
  if (!n) return std::move(n).error();
  return section_items(*n.value(), name);
}

TxResult<std::vector<SectionItem>> time_series_section_items(const Value& root,
                                                             std::string_view name) {
  auto n = time_series_input_object(root);
  if (!n) return std::move(n).error();
  return section_items(*n.value(), name);
}

std::optional<std::string> record_label(const Value& record,
                                        std::optional<std::string_view> fallback) {
  if (const Value* uid = record.get("uid"); uid != nullptr && uid->is_string()) {
    // An empty `uid` ends the search without trying the fallback, so it makes the record
    // unlabelled even when it has a key.
    if (uid->as_string().empty()) return std::nullopt;
    return uid->as_string();
  }
  if (fallback && !fallback->empty()) return std::string(*fallback);
  return std::nullopt;
}

// Turns a uid into the bus number the index assigned. A non-string reference and an unknown uid
// are both errors, so no equipment is left pointing at a bus that was not read.
TxResult<net::BusNumber> bus_reference(const Value& record, std::string_view field,
                                       const BusUidIndex& buses) {
  const Value* v = record.get(field);
  if (v == nullptr || !v->is_string())
    return read_error("missing string `" + std::string(field) + "`");
  auto it = buses.find(v->as_string());
  if (it == buses.end()) return read_error("unknown bus uid `" + v->as_string() + "`");
  return it->second;
}

bool initially_in_service(const Value& record) noexcept {
  const Value* s = initial_status(record);
  if (s == nullptr) return true;
  auto on = number_of(s->get("on_status"));
  // Only a numeric 0 switches equipment off. No status, no on_status or one that is not a number
  // all mean in service.
  return !on || *on != 0.0;
}

// Keeps the members not in `known`, so data without a field of its own survives the read. A caller
// lists the keys it has consumed or means to drop; a key left out of the list shows up both in its
// field and here. The record must be an object, which the readers check beforehand.
net::Extras record_extras(const Value& record, std::initializer_list<std::string_view> known) {
  net::Extras out;
  for (const auto& m : record.as_object()) {
    if (std::find(known.begin(), known.end(), std::string_view(m.key)) != known.end()) continue;
    out.emplace_hint(out.end(), m.key, m.value);
  }
  return out;
}

std::optional<double> optional_number(const Value& record, std::string_view key) noexcept {
  return number_of(record.get(key));
}

namespace {

// The index maps each bus label to the number given to that bus in `buses`.
struct BusesRead {
  std::vector<net::Bus> buses;
  BusUidIndex index;
};

// Works in two passes, because the numbering scheme depends on all labels together. The first pass
// collects labels and rejects duplicates, the second assigns numbers and fills the buses. labels,
// values and records share the same positions.
TxResult<BusesRead> read_buses(const Value& network) {
  auto records = section_records(network, "bus");
  if (!records) return std::move(records).error();
  if (records.value().empty()) return read_error("missing non-empty `network.bus` section");
  std::vector<std::string> labels;
  labels.reserve(records.value().size());
  BusesRead out;
  out.index.reserve(records.value().size());
  for (const SectionRecord& r : records.value()) {
    if (!r.value->is_object()) return not_object("bus", *r.value);
    auto label = record_label(*r.value, r.key);
    if (!label) return read_error("bus record missing `uid`");
    // The 0 is a placeholder: this insertion serves to detect duplicates, and the second pass
    // overwrites it with the real number.
    if (!out.index.emplace(*label, 0).second)
      return read_error("duplicate bus uid `" + *label + "`");
    labels.push_back(std::move(*label));
  }
  // "bus_<digits>" labels with distinct values number the buses n + 1.
  std::vector<std::uint64_t> values;
  values.reserve(labels.size());
  bool numeric = true;
  for (const std::string& l : labels) {
    std::string_view s(l);
    // The sign is refused here because numeric_key would accept it, and "bus_+5" is not a plain
    // digit label. One label that does not fit turns off numeric numbering for the whole table.
    if (s.size() <= 4 || s.substr(0, 4) != "bus_" || s[4] == '+') {
      numeric = false;
      break;
    }
    auto v = numeric_key(s.substr(4));
    if (!v) {
      numeric = false;
      break;
    }
    values.push_back(*v);
  }
  if (numeric) {
    std::vector<std::uint64_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    // Labels can differ and still share a value, as "bus_1" and "bus_01" do. Two buses would then
    // get one number, so the table falls back to numbering by position.
    numeric = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
  }
  out.buses.reserve(labels.size());
  for (std::size_t k = 0; k < labels.size(); ++k) {
    const Value& rec = *records.value()[k].value;
    net::Bus b;
    std::uint64_t id = k + 1;
    // With numeric labels "bus_0" becomes 1 and "bus_41" becomes 42, which keeps 0 out of the
    // numbers. The largest 64-bit value is exempt because adding 1 would wrap it to 0. Without
    // numeric labels the third bus is simply 3.
    if (numeric && values[k] != std::numeric_limits<std::uint64_t>::max()) id = values[k] + 1;
    b.id = id;
    out.index[labels[k]] = id;
    b.name = labels[k];
    b.uid = labels[k];
    bool drop_type = false;
    if (const Value* t = rec.get("type"); t != nullptr && t->is_string()) {
      const std::string& s = t->as_string();
      if (s == "PV") b.kind = net::BusType::pv;
      if (s == "Slack") b.kind = net::BusType::ref;
      if (s == "Not_used") b.kind = net::BusType::isolated;
      // A recognized type is fully expressed by the bus kind and leaves the extras. Any other
      // string stays there, so it is not lost. "PQ" is recognized without an assignment, leaving
      // the kind a new bus starts with.
      drop_type = s == "PV" || s == "Slack" || s == "Not_used" || s == "PQ";
    }
    b.vm = status_number_or(rec, "vm", 1.0);
    b.va = status_number_or(rec, "va", 0.0) * kRadToDeg;
    b.base_kv = number_or(rec, "base_nom_volt", 0.0);
    b.vmax = number_or(rec, "vm_ub", 1.1);
    b.vmin = number_or(rec, "vm_lb", 0.9);
    b.area = 1;
    b.zone = 1;
    auto lon = optional_number(rec, "longitude");
    auto lat = optional_number(rec, "latitude");
    // A location needs both coordinates. A single one sets nothing and stays among the extras,
    // since the erasure below depends on the location being set.
    if (lon && lat) b.location = net::Location{*lon, *lat, net::LocationKind::source};
    b.extras = record_extras(
        rec, {"uid", "base_nom_volt", "vm_ub", "vm_lb", "initial_status", "con_loss_factor"});
    if (b.location) {
      b.extras.erase("longitude");
      b.extras.erase("latitude");
    }
    if (drop_type) b.extras.erase("type");
    out.buses.push_back(std::move(b));
  }
  return out;
}

// One dispatchable device after classification. `record` points into the document, and `label` is
// what ties the device to its time series.
struct DeviceEntry {
  std::optional<std::string> label;
  const Value* record = nullptr;
  bool consumer = false;
};

TxResult<std::vector<DeviceEntry>> classify_devices(const Value& network) {
  auto records = section_records(network, "simple_dispatchable_device");
  if (!records) return std::move(records).error();
  std::vector<DeviceEntry> out;
  out.reserve(records.value().size());
  core::table::TextHashSet seen;
  for (const SectionRecord& r : records.value()) {
    if (!r.value->is_object()) return not_object("simple_dispatchable_device", *r.value);
    auto label = record_label(*r.value, r.key);
    // Devices may go without a label, and several unlabelled ones do not clash; only a repeated
    // label is refused, as it would make the time series lookup ambiguous.
    if (label && !seen.insert(*label).second) {
      return read_error("duplicate simple_dispatchable_device uid `" + *label + "`");
    }
    // A device with no `device_type`, or one that is not a string, is taken as a producer. Only a
    // string other than the two known ones is an error.
    bool consumer = false;
    if (const Value* t = r.value->get("device_type"); t != nullptr && t->is_string()) {
      if (t->as_string() == "consumer") {
        consumer = true;
      } else if (t->as_string() != "producer") {
        return read_error("simple_dispatchable_device `" + label.value_or("?") +
                          "` has unsupported `device_type` `" + t->as_string() + "`");
      }
    }
    out.push_back({std::move(label), r.value, consumer});
  }
  return out;
}

using TimeSeriesIndex = core::table::TextHashMap<const Value*>;

// Maps labels to time series records, pointing into the document. A null section gives an empty
// index, so devices are then read without series data.
TxResult<TimeSeriesIndex> time_series_device_index(const Value* tsi) {
  TimeSeriesIndex out;
  if (tsi == nullptr) return out;
  auto records = section_records(*tsi, "simple_dispatchable_device");
  if (!records) return std::move(records).error();
  for (const SectionRecord& r : records.value()) {
    // A record is entered under its key and under its uid: key "7" with uid "gen_a" can be found
    // by either name. Assignment lets a later record replace an earlier one of the same name.
    if (r.key) out[std::string(*r.key)] = r.value;
    if (r.value->is_object()) {
      if (const Value* uid = r.value->get("uid"); uid != nullptr && uid->is_string()) {
        out[uid->as_string()] = r.value;
      }
    }
  }
  return out;
}

net::Load load_from_consumer(double base, const Value& rec, const Value* ts, net::BusNumber bus,
                             const std::optional<std::string>& label) {
  net::Load l;
  l.bus = bus;
  const Value* s = initial_status(rec);
  auto p = s != nullptr ? number_of(s->get("p")) : std::nullopt;
  // Active and reactive power fall back separately, each to the first period's upper bound when
  // the initial status has no number for it.
  if (!p) p = first_of(ts, "p_ub");
  auto q = s != nullptr ? number_of(s->get("q")) : std::nullopt;
  if (!q) q = first_of(ts, "q_ub");
  // The magnitude is taken, so the sign in the document does not matter: with base 100, p = -0.5
  // gives a load of 50 MW.
  l.p = base * std::fabs(p.value_or(0.0));
  l.q = base * std::fabs(q.value_or(0.0));
  l.in_service = initially_in_service(rec);
  l.uid = label;
  l.extras = record_extras(
      rec, {"uid", "bus", "device_type", "initial_status", "startup_cost", "shutdown_cost"});
  return l;
}

// Builds a piecewise linear curve from the first period's blocks of [price, size], accumulated
// from the origin. With base 100, blocks [20, 0.5] and [30, 0.25] give the points (0, 0), (50, 10)
// and (75, 17.5). Only the power axis is scaled by the base, as the price applies to the unscaled
// size. Blocks are taken in document order.
std::optional<net::GenCost> producer_cost(double base, const Value& rec, const Value* ts) {
  if (ts == nullptr) return std::nullopt;
  const Value* cost = ts->get("cost");
  if (cost == nullptr || !cost->is_array() || cost->as_array().empty()) return std::nullopt;
  const Value& first = cost->as_array().front();
  if (!first.is_array()) return std::nullopt;
  std::vector<double> coeffs{0.0, 0.0};
  double mw = 0.0;
  double total = 0.0;
  for (const Value& block : first.as_array()) {
    // A block of the wrong shape discards the whole curve, unlike a block with unusable numbers,
    // which is merely skipped below.
    if (!block.is_array() || block.as_array().size() < 2) return std::nullopt;
    const auto& b = block.as_array();
    if (!b[0].is_number() || !b[1].is_number()) return std::nullopt;
    const double c = b[0].number_f64();
    const double s = b[1].number_f64();
    // Writing the size test as a negation also covers NaN. Skipping non-positive sizes keeps the
    // power axis strictly increasing for ordinary magnitudes.
    if (!std::isfinite(c) || !std::isfinite(s) || !(s > 0.0)) continue;
    mw += s * base;
    total += s * c;
    coeffs.push_back(mw);
    coeffs.push_back(total);
  }
  // Nothing but the origin is left, which is no curve, so the generator has no cost instead of a
  // zero one.
  if (coeffs.size() == 2) return std::nullopt;
  net::GenCost g;
  g.model = 1;
  // Counts points, not numbers: the three points of the example above take six coefficients.
  g.ncost = coeffs.size() / 2;
  g.coeffs = std::move(coeffs);
  g.startup = number_or(rec, "startup_cost", 0.0);
  g.shutdown = number_or(rec, "shutdown_cost", 0.0);
  return g;
}

// Dispatch comes from the initial status and limits from the first period. Without a time series
// record all four limits are 0 and the cost is absent.
net::Generator generator_from_producer(double base, const Value& rec, const Value* ts,
                                       net::BusNumber bus,
                                       const std::optional<std::string>& label) {
  net::Generator g;
  g.bus = bus;
  g.energy_source = net::EnergySource::other;
  g.pg = base * status_number_or(rec, "p", 0.0);
  g.qg = base * status_number_or(rec, "q", 0.0);
  g.pmax = base * first_of(ts, "p_ub").value_or(0.0);
  g.pmin = base * first_of(ts, "p_lb").value_or(0.0);
  g.qmax = base * first_of(ts, "q_ub").value_or(0.0);
  g.qmin = base * first_of(ts, "q_lb").value_or(0.0);
  g.vg = number_or(rec, "vm_setpoint", 1.0);
  auto cap = optional_number(rec, "nameplate_capacity");
  // The machine base is the device's own capacity when given, otherwise the system base.
  g.mbase = cap ? base * *cap : base;
  g.in_service = initially_in_service(rec);
  g.cost = producer_cost(base, rec, ts);
  g.voltage_regulation_on = true;
  g.uid = label;
  return g;
}

// Serves both branch sections; `transformer` only decides whether tap and shift are read. A
// failure on one record fails the section, and `section` is also used in the error text.
TxResult<std::vector<net::Branch>> read_branches(const Value& network, std::string_view section,
                                                 bool transformer, double base,
                                                 const BusUidIndex& buses) {
  auto records = section_records(network, section);
  if (!records) return std::move(records).error();
  std::vector<net::Branch> out;
  out.reserve(records.value().size());
  for (const SectionRecord& r : records.value()) {
    const Value& rec = *r.value;
    if (!rec.is_object()) return not_object(section, rec);
    net::Branch br;
    auto from = bus_reference(rec, "fr_bus", buses);
    if (!from) return std::move(from).error();
    auto to = bus_reference(rec, "to_bus", buses);
    if (!to) return std::move(to).error();
    br.from = from.value();
    br.to = to.value();
    br.b = number_or(rec, "b", 0.0);
    const double nom = number_or(rec, "mva_ub_nom", 0.0);
    const auto sht = optional_number(rec, "mva_ub_sht");
    const auto em = optional_number(rec, "mva_ub_em");
    // Each missing rating borrows from the one before it. With base 100, nominal 2, no short-term
    // value and emergency 3, the rates are 200, 200 and 300.
    const double basis_b = sht.value_or(nom);
    const double basis_c = em.value_or(basis_b);
    br.rate_a = nom * base;
    br.rate_b = basis_b * base;
    br.rate_c = basis_c * base;
    // The line's susceptance is split evenly between its ends. A nonzero additional_shunt adds the
    // per-end terms on top, while br.b keeps the line's own total; if the flag is absent or 0 the
    // terms are ignored.
    net::BranchCharging ch{0.0, br.b / 2.0, 0.0, br.b / 2.0};
    if (auto add = optional_number(rec, "additional_shunt"); add && *add != 0.0) {
      ch.g_fr = number_or(rec, "g_fr", 0.0);
      ch.b_fr += number_or(rec, "b_fr", 0.0);
      ch.g_to = number_or(rec, "g_to", 0.0);
      ch.b_to += number_or(rec, "b_to", 0.0);
    }
    br.charging = ch;
    if (transformer) {
      const Value* s = initial_status(rec);
      auto tm = s != nullptr ? number_of(s->get("tm")) : std::nullopt;
      if (tm) {
        br.tap = *tm;
      } else {
        // Without an initial ratio, equal bounds mean a fixed tap, which is used. Bounds that
        // differ, or only one of them, leave the nominal 1.0.
        auto lb = optional_number(rec, "tm_lb");
        auto ub = optional_number(rec, "tm_ub");
        br.tap =
            lb && ub && std::fabs(*lb - *ub) <= std::numeric_limits<double>::epsilon() ? *lb : 1.0;
      }
      auto ta = s != nullptr ? number_of(s->get("ta")) : std::nullopt;
      br.shift = ta ? *ta * kRadToDeg : 0.0;
    }
    br.r = number_or(rec, "r", 0.0);
    br.x = number_or(rec, "x", 0.0);
    // Only ratings present in the document are listed here, so a borrowed rate can be told from a
    // given one.
    if (sht) br.rating_sets.push_back({"mva_ub_sht", *sht * base});
    if (em) br.rating_sets.push_back({"mva_ub_em", *em * base});
    br.in_service = initially_in_service(rec);
    br.angmin = -360.0;
    br.angmax = 360.0;
    br.uid = record_label(rec, r.key);
    br.extras =
        record_extras(rec, {"uid", "fr_bus", "to_bus", "r", "x", "b", "mva_ub_nom", "mva_ub_sht",
                            "mva_ub_em", "initial_status", "additional_shunt", "g_fr", "g_to",
                            "b_fr", "b_to", "tm_lb", "tm_ub", "ta_lb", "ta_ub"});
    out.push_back(std::move(br));
  }
  return out;
}

TxResult<std::vector<net::Shunt>> read_shunts(const Value& network, const BusUidIndex& buses,
                                              double base) {
  auto records = section_records(network, "shunt");
  if (!records) return std::move(records).error();
  std::vector<net::Shunt> out;
  out.reserve(records.value().size());
  for (const SectionRecord& r : records.value()) {
    const Value& rec = *r.value;
    if (!rec.is_object()) return not_object("shunt", rec);
    // The number of steps switched on scales both admittances: bs 0.2 at step 3 with base 100
    // gives 60. Step 0 yields zero admittance and marks the shunt out of service; without an
    // initial step one is assumed.
    const double step = status_number_or(rec, "step", 1.0);
    auto bus = bus_reference(rec, "bus", buses);
    if (!bus) return std::move(bus).error();
    net::Shunt sh;
    sh.bus = bus.value();
    sh.g = number_or(rec, "gs", 0.0) * step * base;
    sh.b = base * (number_or(rec, "bs", 0.0) * step);
    sh.in_service = step != 0.0;
    sh.uid = record_label(rec, r.key);
    sh.extras =
        record_extras(rec, {"uid", "bus", "gs", "bs", "step_lb", "step_ub", "initial_status"});
    out.push_back(std::move(sh));
  }
  return out;
}

TxResult<std::vector<net::Hvdc>> read_dc_lines(const Value& network, const BusUidIndex& buses,
                                               double base) {
  auto records = section_records(network, "dc_line");
  if (!records) return std::move(records).error();
  std::vector<net::Hvdc> out;
  out.reserve(records.value().size());
  for (const SectionRecord& r : records.value()) {
    const Value& rec = *r.value;
    if (!rec.is_object()) return not_object("dc_line", rec);
    auto from = bus_reference(rec, "fr_bus", buses);
    if (!from) return std::move(from).error();
    auto to = bus_reference(rec, "to_bus", buses);
    if (!to) return std::move(to).error();
    net::Hvdc h;
    h.from = from.value();
    h.to = to.value();
    h.pf = status_number_or(rec, "pdc_fr", 0.0) * base;
    // The receiving end mirrors the sending end, as the record supplies a single active power: 0.5
    // with base 100 gives pf 50 and pt -50.
    h.pt = -h.pf;
    h.qf = status_number_or(rec, "qdc_fr", 0.0) * base;
    h.qt = status_number_or(rec, "qdc_to", 0.0) * base;
    h.vf = 1.0;
    h.vt = 1.0;
    const double pdc = number_or(rec, "pdc_ub", 0.0);
    // One bound serves both directions, so pdc_ub 2 with base 100 allows -200 to 200.
    h.pmin = -pdc * base;
    h.pmax = pdc * base;
    h.qminf = number_or(rec, "qdc_fr_lb", 0.0) * base;
    h.qmaxf = number_or(rec, "qdc_fr_ub", 0.0) * base;
    h.qmint = number_or(rec, "qdc_to_lb", 0.0) * base;
    h.qmaxt = number_or(rec, "qdc_to_ub", 0.0) * base;
    h.in_service = initially_in_service(rec);
    h.uid = record_label(rec, r.key);
    h.extras = record_extras(rec, {"uid", "fr_bus", "to_bus", "pdc_ub", "qdc_fr_lb", "qdc_fr_ub",
                                   "qdc_to_lb", "qdc_to_ub", "initial_status"});
    out.push_back(std::move(h));
  }
  return out;
}

// Settles bus kinds once the producers are known. It first promotes producer buses, then looks for
// an explicit reference, and only if there is none turns to `largest_bus`. `position` maps bus
// numbers to indices in `buses`, so the table must not be reordered in between.
void infer_reference_bus(std::vector<net::Bus>& buses,
                         const std::unordered_map<net::BusNumber, std::size_t>& position,
                         const std::unordered_set<net::BusNumber>& producer_buses,
                         bool any_producer, net::BusNumber largest_bus,
                         std::vector<core::diagnostic::Diagnostic>& findings) {
  for (net::Bus& b : buses) {
    // Only pq buses are promoted; a reference or isolated kind set by the document is kept.
    if (b.kind == net::BusType::pq && producer_buses.contains(b.id) && position.contains(b.id)) {
      b.kind = net::BusType::pv;
    }
  }
  for (const net::Bus& b : buses) {
    if (b.kind == net::BusType::ref) return;
  }
  // Without a producer `largest_bus` is still its initial 0 and means nothing.
  if (!any_producer) return;
  auto it = position.find(largest_bus);
  if (it == position.end()) return;
  net::Bus& b = buses[it->second];
  if (b.kind != net::BusType::isolated) b.kind = net::BusType::ref;
  findings.push_back(core::diagnostic::Diagnostic::from_entry(
      codes::READ_GOC3_VALUE_INFERRED,
      "GO Challenge 3 has no explicit reference bus; selected bus " + std::to_string(largest_bus) +
          " from the largest producer pmax"));
}

}  // namespace

// Runs the read in dependency order and returns at the first error. The result holds the network,
// the findings and the parsed document itself.
TxResult<NetworkRead> read_network(std::string_view text) {
  auto parsed = parse_document(text);
  if (!parsed) return std::move(parsed).error();
  // The document is moved into shared storage before any pointer into it is taken. Everything
  // below refers to this one object, whose address stays the same until the caller receives it.
  auto document = std::make_shared<const Value>(std::move(parsed).value());
  const Value& root = *document;
  auto nw = network_object(root);
  if (!nw) return std::move(nw).error();
  const Value& network = *nw.value();

  const Value* general = network.get("general");
  const Value* base_value =
      general != nullptr && general->is_object() && !general->as_object().empty()
          ? general->get("base_norm_mva")
          : nullptr;
  // Past this check `general` is known to be a non-null object, which the name lookup below relies
  // on.
  if (base_value == nullptr || !base_value->is_number()) {
    return read_error("missing required number `network.general.base_norm_mva`");
  }
  const double base = base_value->number_f64();
  // The negated comparison rejects zero and negative bases. The base multiplies every power read
  // later, so it is settled before any equipment.
  if (!std::isfinite(base) || !(base > 0.0)) return TxError(tx_error::InvalidBaseMva{base});

  // The document's own uid wins over the one in `general`, and this default remains when neither
  // is a string.
  std::string name = "goc3";
  if (const Value* uid = root.get("uid"); uid != nullptr && uid->is_string()) {
    name = uid->as_string();
  } else if (general->is_object()) {
    if (const Value* g = general->get("uid"); g != nullptr && g->is_string()) name = g->as_string();
  }

  auto buses = read_buses(network);
  if (!buses) return std::move(buses).error();
  // A reference into the read result, not a copy: the kinds inferred later change this table,
  // which is moved into the body at the end.
  std::vector<net::Bus>& bus_table = buses.value().buses;
  const BusUidIndex& bus_index = buses.value().index;
  std::unordered_map<net::BusNumber, std::size_t> position;
  position.reserve(bus_table.size());
  for (std::size_t k = 0; k < bus_table.size(); ++k) position[bus_table[k].id] = k;

  const Value* tsi = root.get("time_series_input");
  // A time series section of the wrong type is treated as absent, since the network can be read
  // without it.
  if (tsi != nullptr && !tsi->is_object()) tsi = nullptr;
  auto ts_index = time_series_device_index(tsi);
  if (!ts_index) return std::move(ts_index).error();

  auto lines = read_branches(network, "ac_line", false, base, bus_index);
  if (!lines) return std::move(lines).error();
  auto xfmrs = read_branches(network, "two_winding_transformer", true, base, bus_index);
  if (!xfmrs) return std::move(xfmrs).error();
  std::vector<net::Branch> branches = std::move(lines).value();
  branches.reserve(branches.size() + xfmrs.value().size());
  // Lines come first and transformers after them, so branch positions follow the two sections in
  // that order.
  for (net::Branch& b : xfmrs.value()) branches.push_back(std::move(b));

  auto shunts = read_shunts(network, bus_index, base);
  if (!shunts) return std::move(shunts).error();

  auto devices = classify_devices(network);
  if (!devices) return std::move(devices).error();
  std::vector<net::Load> loads;
  std::vector<net::Generator> gens;
  std::unordered_set<net::BusNumber> producer_buses;
  bool any_producer = false;
  net::BusNumber largest_bus = 0;
  double largest_pmax = 0.0;
  for (const DeviceEntry& d : devices.value()) {
    auto bus = bus_reference(*d.record, "bus", bus_index);
    if (!bus) return std::move(bus).error();
    const Value* ts = nullptr;
    if (d.label) {
      auto it = ts_index.value().find(*d.label);
      // A series record that is not an object is treated as none, which keeps the member lookups
      // on `ts` valid.
      if (it != ts_index.value().end() && it->second->is_object()) ts = it->second;
    }
    if (d.consumer) {
      loads.push_back(load_from_consumer(base, *d.record, ts, bus.value(), d.label));
    } else {
      gens.push_back(generator_from_producer(base, *d.record, ts, bus.value(), d.label));
      producer_buses.insert(bus.value());
      // The first producer is taken whatever its limit, so even zero or negative limits yield a
      // candidate. The strict comparison keeps the earlier device on a tie: limits of 50, 80 and
      // 80 select the second.
      if (!any_producer || gens.back().pmax > largest_pmax) {
        largest_bus = bus.value();
        largest_pmax = gens.back().pmax;
      }
      any_producer = true;
    }
  }

  NetworkRead out;
  // Must run after the device loop, which gathers its inputs, and before the bus table is moved
  // into the body.
  infer_reference_bus(bus_table, position, producer_buses, any_producer, largest_bus, out.findings);

  auto dc = read_dc_lines(network, bus_index, base);
  if (!dc) return std::move(dc).error();

  net::NetworkBody body;
  body.name = std::move(name);
  body.base_mva = base;
  body.base_frequency = 60.0;
  // Evaluated before the buses are moved out below. One located bus is enough to give the network
  // its geographic metadata, with the coordinate space left as unknown.
  const bool located = std::any_of(bus_table.begin(), bus_table.end(),
                                   [](const net::Bus& b) { return b.location.has_value(); });
  if (located) body.geo = net::GeoMeta{core::geo::UnknownSpace{}, net::LocationKind::source};
  body.buses = net::Table<net::Bus>(std::move(bus_table));
  body.loads = net::Table<net::Load>(std::move(loads));
  body.shunts = net::Table<net::Shunt>(std::move(shunts).value());
  body.branches = net::Table<net::Branch>(std::move(branches));
  body.generators = net::Table<net::Generator>(std::move(gens));
  body.hvdc = net::Table<net::Hvdc>(std::move(dc).value());
  body.source_format = net::SourceFormat::goc3_json;
  out.network = net::BalancedNetwork(std::move(body));
  // The mark is set only after validation succeeds, so a network with a fault is returned as an
  // error and never carries it.
  if (auto bad = net::validate_network(out.network, kLabel)) return std::move(*bad);
  out.network.mark_validated();
  // Moving the pointer does not move the document, so references such as `root` stay valid through
  // this step.
  out.document = std::move(document);
  return out;
}

}  // namespace kelvane::tx::format::goc3
