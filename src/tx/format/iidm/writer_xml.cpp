// The XIIDM writer: completes a copy of the network when the document needs
// values it lacks, derives a substation, voltage-level and bus hierarchy
// from the buses, and writes every record in the physical units of IIDM.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "tx/format/iidm/namespaces.hpp"
#include "tx/format/iidm/shared.hpp"
#include "tx/format/iidm/writer.hpp"
#include "tx/format/notes/writer_notes.hpp"
#include "tx/network/identity.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::tx::format::xiidm {
namespace {

using core::diagnostic::Diagnostic;
using core::diagnostic::WriterKind;
namespace codes = core::diagnostic::codes;
using network::BalancedNetwork;
using network::BusNumber;

constexpr double kLargest = std::numeric_limits<double>::max();
constexpr std::size_t kMaxSamples = 5;

TxError emit_error(std::string message) {
  return TxError::emit(std::string(kLabel), std::move(message));
}

std::string bq(std::string_view s) {
  std::string out = "`";
  out += s;
  out += '`';
  return out;
}

// Text of a number in a message: the number text, NaN and the infinities
// by name.
std::string message_number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return format_number(v);
}

void escape_into(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\t':
        out += "&#9;";
        break;
      default:
        out += c;
    }
  }
}

// Whether a value counts as stated for the "is not 0" tests: NaN does.
bool nonzero(double v) {
  return !(v == 0.0);
}

struct DerivedBus {
  std::string vl;   // voltage level local id
  std::string bus;  // bus local id
  double base_kv = 1.0;
};

struct Group {
  std::vector<std::size_t> buses;  // bus positions, table order
  double low = std::numeric_limits<double>::quiet_NaN();
  double high = std::numeric_limits<double>::quiet_NaN();
};

class Writer {
 public:
  explicit Writer(const BalancedNetwork& net) : net_(net) { out_.reserve(1 << 16); }

  TxResult<XiidmOutput> run();

 private:
  // Notes.
  void note(WriterKind kind, std::string message) {
    notes_.push_back(Diagnostic::from_entry(codes::EMIT_XIIDM_FAMILY[kind], message));
  }

  // Attributes.
  void attr(std::string_view name, std::string_view text) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    escape_into(out_, text);
    out_ += '"';
  }
  void attr_raw(std::string_view name, std::string_view text) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    out_ += text;
    out_ += '"';
  }
  void attr_bool(std::string_view name, bool v) { attr_raw(name, v ? "true" : "false"); }
  // A required number: ±infinity becomes the largest finite double, NaN 0;
  // both are counted.
  void attr_num(std::string_view name, double v, std::string_view what) {
    if (!std::isfinite(v)) {
      count_non_finite(what, name);
      if (std::isnan(v)) {
        v = 0.0;
      } else {
        v = v > 0 ? kLargest : -kLargest;
      }
    }
    attr_raw(name, format_number(v));
  }
  // An optional number: NaN is left out.
  void attr_opt_num(std::string_view name, double v, std::string_view what) {
    if (std::isnan(v)) {
      count_non_finite(what, name);
      return;
    }
    attr_num(name, v, what);
  }
  void count_non_finite(std::string_view what, std::string_view name) {
    ++non_finite_;
    if (non_finite_samples_.size() < kMaxSamples) {
      non_finite_samples_.push_back(std::string(what) + " " + std::string(name));
    }
  }
  void indent(int n) { out_.append(static_cast<std::size_t>(n), ' '); }
  void open(int n, std::string_view element) {
    indent(n);
    out_ += '<';
    out_ += element;
  }

  // Phases.
  std::optional<TxError> complete();
  void complete_hvdc();
  std::vector<std::string> dc_notes_;
  void system_notes();
  void dc_line_notes();
  std::optional<TxError> check_hvdc();
  void header();
  std::optional<TxError> derive();
  void body();
  void voltage_level(std::size_t group);
  void terminal(BusNumber bus, bool connected, std::string_view suffix, bool numbered);
  void write_line(const network::Branch& br, const std::string& id);
  void write_transformer(const network::Branch& br, const std::string& id);
  void write_branch_notes(const network::Branch& br, const std::string& id, bool transformer);
  void write_three_winding(const network::Transformer3W& t);
  void write_hvdc_line(const network::Hvdc& h);

  const BalancedNetwork& net_;
  BalancedNetwork completed_;
  const BalancedNetwork* use_ = nullptr;
  std::string out_;
  std::vector<Diagnostic> notes_;
  std::size_t non_finite_ = 0;
  std::vector<std::string> non_finite_samples_;

  // Completion survey.
  std::size_t infinite_limits_ = 0;
  std::optional<SampleNames> no_base_;

  // Derived hierarchy.
  std::unordered_map<BusNumber, std::size_t> bus_pos_;
  std::vector<std::size_t> group_of_;  // bus position -> group index
  std::vector<Group> groups_;
  std::vector<std::string> vl_ids_;
  // Per group, the equipment positions placed in it.
  std::vector<std::vector<std::size_t>> loads_, gens_, storage_, shunts_, svcs_, switches_;
  // HVDC converters written as stations: (hvdc index, converter 1 or 2).
  std::vector<std::vector<std::pair<std::size_t, int>>> stations_;

  const network::Bus& bus_of(BusNumber id) const { return (*(*use_)->buses)[bus_pos_.at(id)]; }
  const std::string& vl_of(BusNumber id) const { return vl_ids_[group_of_[bus_pos_.at(id)]]; }
  std::string bus_id(BusNumber id) const { return "kelvane-bus-" + std::to_string(id); }
};

// ---------------------------------------------------------------------------
// Completion

std::optional<TxError> Writer::complete() {
  const auto& b = net_.body();
  bool missing_uid = false;
  auto scan = [&](const auto& table) {
    for (const auto& r : *table) {
      if (!r.uid) missing_uid = true;
    }
  };
  scan(b.buses);
  scan(b.loads);
  scan(b.shunts);
  scan(b.static_var_compensators);
  scan(b.branches);
  scan(b.switches);
  scan(b.generators);
  scan(b.storage);
  scan(b.hvdc);
  scan(b.transformers_3w);
  infinite_limits_ = count_infinite_limits(net_);
  no_base_ = join_sample_names(*b.buses);
  bool hvdc_gap = false;
  for (const auto& h : *b.hvdc) {
    if (!h.resistance_ohm || !h.nominal_voltage_kv || !h.converters_mode || !h.converter1 ||
        !h.converter2) {
      hvdc_gap = true;
    }
  }
  if (!missing_uid && infinite_limits_ == 0 && !no_base_ && !hvdc_gap) {
    use_ = &net_;
    return std::nullopt;
  }
  completed_ = net_;
  if (missing_uid) network::fill_component_ids(completed_);
  // Static var compensators are not among the tables the identity filling
  // covers; give them identities of their own so none is left out.
  if (missing_uid) {
    auto used = network::collect_used_uids(completed_);
    bool any = false;
    for (const auto& s : *completed_->static_var_compensators) any = any || !s.uid;
    if (any) {
      auto& body = completed_.make_mut();
      auto& svcs = body.static_var_compensators.mut();
      std::size_t n = 0;
      for (auto& s : svcs) {
        if (s.uid) continue;
        std::string id;
        do {
          id = "svc-" + std::to_string(++n);
        } while (used.count(id));
        used.insert(id);
        s.uid = id;
      }
    }
  }
  if (no_base_) {
    auto& body = completed_.make_mut();
    for (auto& bus : body.buses.mut()) {
      if (!(std::isfinite(bus.base_kv) && bus.base_kv > 0)) bus.base_kv = 1.0;
    }
  }
  if (infinite_limits_) clamp_infinite_limits(completed_);
  if (hvdc_gap) complete_hvdc();
  use_ = &completed_;
  return std::nullopt;
}

void Writer::complete_hvdc() {
  std::unordered_map<BusNumber, double> base;
  for (const auto& bus : *completed_->buses) base.emplace(bus.id, bus.base_kv);
  auto used = network::collect_used_uids(completed_);
  auto kv = [&](BusNumber id) {
    auto it = base.find(id);
    return it == base.end() ? 1.0 : it->second;
  };
  auto station_id = [&](const std::string& line, int side) {
    std::string id = line + "-converter" + std::to_string(side);
    for (int k = 2; used.count(id); ++k) {
      id = line + "-converter" + std::to_string(side) + "-" + std::to_string(k);
    }
    used.insert(id);
    return id;
  };
  auto& body = completed_.make_mut();
  for (auto& h : body.hvdc.mut()) {
    if (h.resistance_ohm && h.nominal_voltage_kv && h.converters_mode && h.converter1 &&
        h.converter2) {
      continue;
    }
    const std::string line = h.uid ? *h.uid : "hvdc";
    double v = 1.0;
    if (h.nominal_voltage_kv) {
      v = *h.nominal_voltage_kv;
    } else if (auto it = base.find(h.from);
               it != base.end() && std::isfinite(it->second) && it->second > 0) {
      v = it->second;
    }
    if (!h.resistance_ohm) {
      const double i = h.pf / v;
      double r = 0.0;
      if (nonzero(i)) {
        r = h.loss0 / (i * i);
      } else if (nonzero(h.loss0)) {
        dc_notes_.push_back("DC line " + bq(line) + " states a constant loss of " +
                            message_number(h.loss0) +
                            " MW at a zero power setpoint; an XIIDM DC line states loss as "
                            "resistance times current squared, which is zero at zero current");
      }
      h.resistance_ohm = r;
    }
    double f = h.loss1 * 100;
    if (f < 0 || f > 100) {
      f = std::clamp(f, 0.0, 100.0);
      dc_notes_.push_back("DC line " + bq(line) + " states a proportional loss of " +
                          message_number(h.loss1) +
                          "; an XIIDM converter station `lossFactor` is a percentage between 0 "
                          "and 100, so it was written as " +
                          message_number(f));
    }
    const double delivered = h.pf - h.loss0 - h.loss1 * h.pf;
    if (!(std::fabs(h.pt - delivered) <= 1e-9)) {
      dc_notes_.push_back("DC line " + bq(line) + " states a delivered power of " +
                          message_number(h.pt) +
                          " MW that its own loss model does not produce; an XIIDM DC line has "
                          "no field for the receiving end, which PowSybl derives from the "
                          "converter loss factors and the line resistance");
    }
    h.nominal_voltage_kv = v;
    h.converters_mode = h.pf < 0 ? network::ConvertersMode::side1_inverter_side2_rectifier
                                 : network::ConvertersMode::side1_rectifier_side2_inverter;
    auto make = [&](int side, double setpoint,
                    double loss) -> std::optional<network::HvdcConverter> {
      auto id = component_id("hvdc_converter", station_id(line, side));
      if (!id.ok()) return std::nullopt;
      network::HvdcConverter c{std::move(id).value()};
      c.kind = network::HvdcConverterKind::vsc;
      c.voltage_setpoint_kv = setpoint;
      c.loss_factor_percent = loss;
      c.voltage_regulator_on = true;
      return c;
    };
    if (!h.converter1) h.converter1 = make(1, kv(h.from) * h.vf, f);
    if (!h.converter2) h.converter2 = make(2, kv(h.to) * h.vt, 0.0);
  }
}

void Writer::system_notes() {
  const double base = (*use_)->base_mva;
  if (std::fabs(base - 100.0) > 1e-9) {
    note(WriterKind::ValueSubstituted,
         "system base " + message_number(base) +
             " MVA: XIIDM carries no MVA base, so a reparse lands per-unit values on 100 MVA");
  }
  if (infinite_limits_) {
    note(WriterKind::ValueSubstituted,
         std::to_string(infinite_limits_) +
             " unbounded reactive limit(s) were written as +/-1.7976931348623157e308");
  }
  if (no_base_) {
    note(WriterKind::ValueDefaulted,
         std::to_string(no_base_->count) +
             " bus(es) without nominal voltage were written at 1 kV: " + no_base_->sample);
  }
}

void Writer::dc_line_notes() {
  for (auto& m : dc_notes_) note(WriterKind::ValueSubstituted, std::move(m));
}

std::optional<TxError> Writer::check_hvdc() {
  for (const auto& h : *(*use_)->hvdc) {
    const std::string id = h.uid ? *h.uid : "<unnamed>";
    const char* field = nullptr;
    if (!h.resistance_ohm)
      field = "r";
    else if (!h.nominal_voltage_kv)
      field = "nominalV";
    else if (!h.converters_mode)
      field = "convertersMode";
    else if (!h.converter1)
      field = "converterStation1";
    else if (!h.converter2)
      field = "converterStation2";
    if (field)
      return emit_error("cannot emit HVDC line " + bq(id) + ": XIIDM requires `" + field + "`");
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Header

void Writer::header() {
  const auto& meta = (*use_)->case_metadata;
  std::string date = "1970-01-01T00:00:00.000Z";
  std::int32_t forecast = 0;
  std::string source = "Kelvane";
  std::string level = "STEADY_STATE_HYPOTHESIS";
  if (meta && meta->case_date) {
    date = *meta->case_date;
  } else {
    note(WriterKind::ValueDefaulted, "XIIDM requires `case_date`; emitted `" + date + "`");
  }
  if (meta && meta->forecast_distance) {
    forecast = *meta->forecast_distance;
  } else {
    note(WriterKind::ValueDefaulted, "XIIDM requires `forecast_distance`; emitted `0`");
  }
  if (meta && meta->source_model_format) {
    source = *meta->source_model_format;
  } else {
    note(WriterKind::ValueDefaulted,
         "XIIDM requires `source_model_format`; emitted `" + source + "`");
  }
  if (meta && meta->minimum_validation_level) {
    level = *meta->minimum_validation_level;
  } else {
    note(WriterKind::ValueDefaulted,
         "XIIDM requires `minimum_validation_level`; emitted `" + level + "`");
  }
  if (level != "EQUIPMENT" && level != "STEADY_STATE_HYPOTHESIS") {
    note(WriterKind::ValueSubstituted,
         "XIIDM has no validation level " + bq(level) + "; emitted `STEADY_STATE_HYPOTHESIS`");
    level = "STEADY_STATE_HYPOTHESIS";
  }
  const bool equipment = level == "EQUIPMENT";
  std::string name = (*use_)->name;
  if (name.empty()) {
    name = std::string(default_network_id());
    note(WriterKind::ValueDefaulted, "XIIDM requires a network id; emitted `network`");
  }
  out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<iidm:network";
  std::string ns(equipment ? IIDM_NS_EQUIPMENT_BASE : IIDM_NS_BASE);
  ns += "1_17";
  attr_raw("xmlns:iidm", ns);
  attr("id", name);
  attr("caseDate", date);
  attr_raw("forecastDistance", std::to_string(forecast));
  attr("sourceFormat", source);
  attr("minimumValidationLevel", level);
  out_ += ">\n";
}

// ---------------------------------------------------------------------------
// Derived hierarchy

std::size_t find(std::vector<std::size_t>& parent, std::size_t i) {
  std::size_t root = i;
  while (parent[root] != root) root = parent[root];
  while (parent[i] != root) {
    std::size_t next = parent[i];
    parent[i] = root;
    i = next;
  }
  return root;
}

std::optional<TxError> Writer::derive() {
  const auto& b = use_->body();
  const auto& buses = *b.buses;
  bus_pos_.reserve(buses.size());
  for (std::size_t i = 0; i < buses.size(); ++i) bus_pos_.emplace(buses[i].id, i);
  std::vector<std::size_t> parent(buses.size());
  for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
  for (const auto& s : *b.switches) {
    const std::size_t i = bus_pos_.at(s.from), j = bus_pos_.at(s.to);
    const double a = buses[i].base_kv, c = buses[j].base_kv;
    if (std::memcmp(&a, &c, sizeof a) != 0) {
      return emit_error("switch " + bq(*s.uid) + " joins buses " + std::to_string(s.from) + " (" +
                        message_number(a) + " kV) and " + std::to_string(s.to) + " (" +
                        message_number(c) +
                        " kV); one XIIDM switch cannot join different voltage levels");
    }
    std::size_t ri = find(parent, i), rj = find(parent, j);
    if (ri != rj) parent[std::max(ri, rj)] = std::min(ri, rj);
  }
  std::map<std::size_t, std::size_t> index;  // root -> group
  group_of_.resize(buses.size());
  for (std::size_t p = 0; p < buses.size(); ++p) {
    const std::size_t r = find(parent, p);
    auto [it, fresh] = index.emplace(r, groups_.size());
    if (fresh) groups_.emplace_back();
    groups_[it->second].buses.push_back(p);
    group_of_[p] = it->second;
  }
  for (auto& g : groups_) {
    const auto& first = buses[g.buses.front()];
    vl_ids_.push_back("kelvane-vl-" + std::to_string(first.id));
    for (std::size_t p : g.buses) {
      const double lo = buses[p].vmin * buses[p].base_kv, hi = buses[p].vmax * buses[p].base_kv;
      if (!std::isnan(lo) && (std::isnan(g.low) || lo > g.low)) g.low = lo;
      if (!std::isnan(hi) && (std::isnan(g.high) || hi < g.high)) g.high = hi;
    }
    std::string ids;
    for (std::size_t p : g.buses) {
      if (!ids.empty()) ids += ", ";
      ids += std::to_string(buses[p].id);
    }
    if (g.low > g.high) {
      return emit_error("switch-connected buses " + ids +
                        " have no common voltage limit range for XIIDM voltage level " +
                        bq(vl_ids_.back()));
    }
    if (g.buses.size() > 1) {
      bool differ = false;
      for (std::size_t p : g.buses) {
        const double lo = buses[p].vmin * buses[p].base_kv, hi = buses[p].vmax * buses[p].base_kv;
        if (std::memcmp(&lo, &g.low, sizeof lo) || std::memcmp(&hi, &g.high, sizeof hi))
          differ = true;
      }
      if (differ) {
        note(WriterKind::ValueCollapsed, "switch-connected buses " + ids +
                                             " have distinct voltage limits; XIIDM voltage level " +
                                             bq(vl_ids_.back()) + " uses their common range [" +
                                             message_number(g.low) + ", " + message_number(g.high) +
                                             "] kV");
      }
    }
  }
  const std::size_t n = groups_.size();
  loads_.resize(n);
  gens_.resize(n);
  storage_.resize(n);
  shunts_.resize(n);
  svcs_.resize(n);
  switches_.resize(n);
  stations_.resize(n);
  auto place = [&](auto& lists, const auto& table) {
    for (std::size_t i = 0; i < table.size(); ++i) {
      lists[group_of_[bus_pos_.at(table[i].bus)]].push_back(i);
    }
  };
  place(loads_, *b.loads);
  place(gens_, *b.generators);
  place(storage_, *b.storage);
  place(shunts_, *b.shunts);
  place(svcs_, *b.static_var_compensators);
  for (std::size_t i = 0; i < b.switches->size(); ++i) {
    switches_[group_of_[bus_pos_.at((*b.switches)[i].from)]].push_back(i);
  }
  if (!b.switches->empty()) {
    note(WriterKind::ValueDefaulted,
         std::to_string(b.switches->size()) +
             " balanced switch record(s) carry no physical switch kind; fresh XIIDM emits them "
             "as breakers");
    for (const auto& s : *b.switches) {
      std::string fields;
      auto add = [&](bool present, const char* what) {
        if (!present) return;
        if (!fields.empty()) fields += ", ";
        fields += what;
      };
      add(s.thermal_rating.has_value(), "thermal rating");
      add(s.current_rating.has_value(), "current rating");
      add(s.pf.has_value(), "from-side active power");
      add(s.qf.has_value(), "from-side reactive power");
      add(s.pt.has_value(), "to-side active power");
      add(s.qt.has_value(), "to-side reactive power");
      if (!fields.empty()) {
        note(WriterKind::FieldDropped,
             "`switch/" + *s.uid + "` has no XIIDM 1.17 representation for: " + fields);
      }
    }
  }
  for (std::size_t i = 0; i < b.hvdc->size(); ++i) {
    const auto& h = (*b.hvdc)[i];
    const bool first_at_from =
        *h.converters_mode == network::ConvertersMode::side1_rectifier_side2_inverter;
    stations_[group_of_[bus_pos_.at(first_at_from ? h.from : h.to)]].emplace_back(i, 1);
    stations_[group_of_[bus_pos_.at(first_at_from ? h.to : h.from)]].emplace_back(i, 2);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Body

void Writer::terminal(BusNumber bus, bool connected, std::string_view suffix, bool numbered) {
  const std::string id = bus_id(bus);
  if (connected) attr(std::string("bus") + std::string(suffix), id);
  attr(std::string("connectableBus") + std::string(suffix), id);
  if (numbered) attr(std::string("voltageLevelId") + std::string(suffix), vl_of(bus));
}

std::string_view energy_source_text(network::EnergySource s) {
  switch (s) {
    case network::EnergySource::hydro:
      return "HYDRO";
    case network::EnergySource::nuclear:
      return "NUCLEAR";
    case network::EnergySource::wind:
      return "WIND";
    case network::EnergySource::thermal:
      return "THERMAL";
    case network::EnergySource::solar:
      return "SOLAR";
    case network::EnergySource::other:
      break;
  }
  return "OTHER";
}

void Writer::voltage_level(std::size_t gi) {
  const auto& b = use_->body();
  const auto& buses = *b.buses;
  const Group& g = groups_[gi];
  const auto& first = buses[g.buses.front()];
  open(4, "iidm:voltageLevel");
  attr("id", vl_ids_[gi]);
  attr_num("nominalV", first.base_kv, "voltage level");
  attr_opt_num("lowVoltageLimit", g.low, "voltage level");
  attr_opt_num("highVoltageLimit", g.high, "voltage level");
  attr_raw("topologyKind", "BUS_BREAKER");
  out_ += ">\n";
  indent(6);
  out_ += "<iidm:busBreakerTopology>\n";
  for (std::size_t p : g.buses) {
    const auto& bus = buses[p];
    open(8, "iidm:bus");
    attr("id", bus_id(bus.id));
    if (bus.name) attr("name", *bus.name);
    attr_opt_num("v", bus.vm * bus.base_kv, "bus");
    attr_opt_num("angle", bus.va, "bus");
    out_ += "/>\n";
  }
  for (std::size_t i : switches_[gi]) {
    const auto& s = (*b.switches)[i];
    open(8, "iidm:switch");
    attr("id", *s.uid);
    attr_raw("kind", "BREAKER");
    attr_bool("open", !s.closed);
    attr_raw("retained", "true");
    attr("bus1", bus_id(s.from));
    attr("bus2", bus_id(s.to));
    out_ += "/>\n";
  }
  indent(6);
  out_ += "</iidm:busBreakerTopology>\n";

  for (std::size_t i : loads_[gi]) {
    const auto& l = (*b.loads)[i];
    open(6, "iidm:load");
    attr("id", *l.uid);
    attr_raw("loadType", "UNDEFINED");
    attr_num("p0", l.p, "load");
    attr_num("q0", l.q, "load");
    terminal(l.bus, l.in_service, "", false);
    if (l.voltage_model && !std::holds_alternative<network::LoadConstantPower>(*l.voltage_model)) {
      out_ += ">\n";
      if (const auto* z = std::get_if<network::LoadZip>(&*l.voltage_model)) {
        const double p = z->p_constant_power + z->p_constant_current + z->p_constant_impedance;
        const double q = z->q_constant_power + z->q_constant_current + z->q_constant_impedance;
        auto share = [](double part, double total) { return total == 0.0 ? 0.0 : part / total; };
        open(8, "iidm:zipModel");
        attr_num("c0p", p == 0.0 ? 1.0 : share(z->p_constant_power, p), "load");
        attr_num("c1p", share(z->p_constant_current, p), "load");
        attr_num("c2p", share(z->p_constant_impedance, p), "load");
        attr_num("c0q", q == 0.0 ? 1.0 : share(z->q_constant_power, q), "load");
        attr_num("c1q", share(z->q_constant_current, q), "load");
        attr_num("c2q", share(z->q_constant_impedance, q), "load");
        out_ += "/>\n";
      } else if (const auto* e = std::get_if<network::LoadExponential>(&*l.voltage_model)) {
        open(8, "iidm:exponentialModel");
        attr_num("np", e->gamma_p, "load");
        attr_num("nq", e->gamma_q, "load");
        out_ += "/>\n";
      }
      indent(6);
      out_ += "</iidm:load>\n";
    } else {
      out_ += "/>\n";
    }
  }

  for (std::size_t i : gens_[gi]) {
    const auto& gen = (*b.generators)[i];
    open(6, "iidm:generator");
    attr("id", *gen.uid);
    attr_raw("energySource", energy_source_text(gen.energy_source));
    attr_num("minP", gen.pmin, "generator");
    attr_num("maxP", gen.pmax, "generator");
    attr_bool("voltageRegulatorOn", gen.voltage_regulation_on);
    if (!(gen.mbase > 0.0)) {
      note(WriterKind::FieldDropped, "`generator/" + *gen.uid +
                                         "` has no XIIDM 1.17 representation for: machine base " +
                                         message_number(gen.mbase) + " MVA");
    } else {
      attr_num("ratedS", gen.mbase, "generator");
    }
    attr_num("targetP", gen.pg, "generator");
    attr_num("targetQ", gen.qg, "generator");
    // No regulating terminal is written, so the setpoint stands on the
    // generator's own bus.
    const double base = bus_of(gen.bus).base_kv;
    attr_num("targetV", gen.vg * base, "generator");
    terminal(gen.bus, gen.in_service, "", false);
    out_ += ">\n";
    if (gen.regulated_bus && bus_pos_.count(*gen.regulated_bus) && *gen.regulated_bus != gen.bus) {
      note(WriterKind::FieldDropped,
           "`generator/" + *gen.uid + "` regulates bus " + std::to_string(*gen.regulated_bus) +
               ", which XIIDM can only name through a terminal; its local terminal is regulated");
    }
    open(8, "iidm:minMaxReactiveLimits");
    attr_num("minQ", gen.qmin, "generator");
    attr_num("maxQ", gen.qmax, "generator");
    out_ += "/>\n";
    indent(6);
    out_ += "</iidm:generator>\n";
  }

  for (std::size_t i : storage_[gi]) {
    const auto& s = (*b.storage)[i];
    open(6, "iidm:battery");
    attr("id", *s.uid);
    attr_num("targetP", s.ps, "battery");
    attr_num("targetQ", s.qs, "battery");
    attr_num("minP", -s.charge_rating, "battery");
    attr_num("maxP", s.discharge_rating, "battery");
    terminal(s.bus, s.in_service, "", false);
    out_ += ">\n";
    open(8, "iidm:minMaxReactiveLimits");
    attr_num("minQ", s.qmin, "battery");
    attr_num("maxQ", s.qmax, "battery");
    out_ += "/>\n";
    indent(6);
    out_ += "</iidm:battery>\n";
  }

  for (std::size_t i : shunts_[gi]) {
    const auto& s = (*b.shunts)[i];
    const double v = bus_of(s.bus).base_kv;
    const double v2 = v * v;
    if (s.control) {
      note(WriterKind::ValueCollapsed,
           "`shunt/" + *s.uid + "` switched control was written as one fixed section");
    }
    open(6, "iidm:shuntCompensator");
    attr("id", *s.uid);
    attr_raw("sectionCount", "1");
    attr_raw("voltageRegulatorOn", "false");
    terminal(s.bus, s.in_service, "", false);
    out_ += ">\n";
    open(8, "iidm:shuntLinearModel");
    attr_num("bPerSection", s.b / v2, "shunt");
    attr_num("gPerSection", s.g / v2, "shunt");
    attr_raw("maximumSectionCount", "1");
    out_ += "/>\n";
    indent(6);
    out_ += "</iidm:shuntCompensator>\n";
  }

  for (std::size_t i : svcs_[gi]) {
    const auto& s = (*b.static_var_compensators)[i];
    open(6, "iidm:staticVarCompensator");
    attr("id", *s.uid);
    attr_num("bMin", s.b_min_siemens, "static var compensator");
    attr_num("bMax", s.b_max_siemens, "static var compensator");
    attr_opt_num("voltageSetpoint", s.voltage_setpoint_kv, "static var compensator");
    attr_opt_num("reactivePowerSetpoint", s.reactive_power_setpoint_mvar, "static var compensator");
    attr_raw("regulationMode", s.regulation_mode == network::SvcRegulationMode::voltage
                                   ? "VOLTAGE"
                                   : "REACTIVE_POWER");
    attr_bool("regulating", s.regulating);
    terminal(s.bus, s.in_service, "", false);
    out_ += "/>\n";
  }

  for (const auto& [hi, which] : stations_[gi]) {
    const auto& h = (*b.hvdc)[hi];
    const auto& conv = which == 1 ? *h.converter1 : *h.converter2;
    const bool at_from = (which == 1) == (*h.converters_mode ==
                                          network::ConvertersMode::side1_rectifier_side2_inverter);
    const BusNumber bus = at_from ? h.from : h.to;
    const bool lcc = conv.kind == network::HvdcConverterKind::lcc;
    open(6, lcc ? "iidm:lccConverterStation" : "iidm:vscConverterStation");
    attr("id", conv.component.local_id());
    if (lcc) {
      attr_num("lossFactor", conv.loss_factor_percent, "converter station");
      attr_num("powerFactor", conv.power_factor.value_or(1.0), "converter station");
    } else {
      attr_bool("voltageRegulatorOn", conv.voltage_regulator_on.value_or(false));
      attr_num("lossFactor", conv.loss_factor_percent, "converter station");
      attr_num("voltageSetpoint",
               conv.voltage_setpoint_kv.value_or((at_from ? h.vf : h.vt) * bus_of(bus).base_kv),
               "converter station");
      attr_num("reactivePowerSetpoint",
               conv.reactive_power_setpoint_mvar.value_or(at_from ? h.qf : h.qt),
               "converter station");
    }
    terminal(bus, h.in_service, "", false);
    if (lcc) {
      out_ += "/>\n";
    } else {
      out_ += ">\n";
      open(8, "iidm:minMaxReactiveLimits");
      attr_num("minQ", at_from ? h.qminf : h.qmint, "converter station");
      attr_num("maxQ", at_from ? h.qmaxf : h.qmaxt, "converter station");
      out_ += "/>\n";
      indent(6);
      out_ += "</iidm:vscConverterStation>\n";
    }
  }

  indent(4);
  out_ += "</iidm:voltageLevel>\n";
}

void Writer::write_branch_notes(const network::Branch& br, const std::string& id,
                                bool transformer) {
  const std::string who = "`branch/" + id + "`";
  std::string dropped;
  auto add = [&](bool present, const char* what) {
    if (!present) return;
    if (!dropped.empty()) dropped += ", ";
    dropped += what;
  };
  add(nonzero(br.rate_a), "rate_a");
  add(nonzero(br.rate_b), "rate_b");
  add(nonzero(br.rate_c), "rate_c");
  add(br.current_ratings.has_value(), "current ratings");
  add(!br.rating_sets.empty(), "rating sets");
  add(br.angmin != -360.0 || br.angmax != 360.0, "angle limits");
  if (transformer) {
    double gt = 0, bt = br.b / 2;
    if (br.charging) {
      gt = br.charging->g_to;
      bt = br.charging->b_to;
    }
    add(nonzero(gt) || nonzero(bt), "to-side charging");
    add(br.control.has_value(), "transformer control");
  }
  if (!dropped.empty()) {
    note(WriterKind::FieldDropped, who + " has no XIIDM 1.17 representation for: " + dropped);
  }
}

void Writer::write_line(const network::Branch& br, const std::string& id) {
  const double s = (*use_)->base_mva;
  const double v1 = bus_of(br.from).base_kv, v2 = bus_of(br.to).base_kv;
  const double zb = v1 * v2 / s;
  const double r = br.r * zb, x = br.x * zb;
  const double d = r * r + x * x;
  const double g = d == 0.0 ? 0.0 : r / d, bb = d == 0.0 ? 0.0 : -x / d;
  double gfr = 0, bfr = br.b / 2, gto = 0, bto = br.b / 2;
  if (br.charging) {
    gfr = br.charging->g_fr;
    bfr = br.charging->b_fr;
    gto = br.charging->g_to;
    bto = br.charging->b_to;
  }
  const double g1 = gfr * s / (v1 * v1) - (1 - v2 / v1) * g;
  const double b1 = bfr * s / (v1 * v1) - (1 - v2 / v1) * bb;
  const double g2 = gto * s / (v2 * v2) - (1 - v1 / v2) * g;
  const double b2 = bto * s / (v2 * v2) - (1 - v1 / v2) * bb;
  open(2, "iidm:line");
  attr("id", id);
  if (br.name) attr("name", *br.name);
  attr_num("r", r, "line");
  attr_num("x", x, "line");
  attr_num("g1", g1, "line");
  attr_num("b1", b1, "line");
  attr_num("g2", g2, "line");
  attr_num("b2", b2, "line");
  terminal(br.from, br.in_service, "1", true);
  terminal(br.to, br.in_service, "2", true);
  if (br.solution) {
    attr_opt_num("p1", br.solution->pf, "line");
    attr_opt_num("q1", br.solution->qf, "line");
    attr_opt_num("p2", br.solution->pt, "line");
    attr_opt_num("q2", br.solution->qt, "line");
  }
  out_ += "/>\n";
  write_branch_notes(br, id, false);
}

void Writer::write_transformer(const network::Branch& br, const std::string& id) {
  const double s = (*use_)->base_mva;
  const double u1 = bus_of(br.from).base_kv, u2 = bus_of(br.to).base_kv;
  const double zb = u2 * u2 / s;
  double gfr = 0, bfr = br.b / 2;
  if (br.charging) {
    gfr = br.charging->g_fr;
    bfr = br.charging->b_fr;
  }
  const double t = br.tap == 0.0 ? 1.0 : br.tap;
  open(4, "iidm:twoWindingsTransformer");
  attr("id", id);
  if (br.name) attr("name", *br.name);
  attr_num("r", br.r * zb, "transformer");
  attr_num("x", br.x * zb, "transformer");
  attr_num("g", gfr / zb, "transformer");
  attr_num("b", bfr / zb, "transformer");
  attr_num("ratedU1", t * u1, "transformer");
  attr_num("ratedU2", u2, "transformer");
  terminal(br.from, br.in_service, "1", true);
  terminal(br.to, br.in_service, "2", true);
  if (br.solution) {
    attr_opt_num("p1", br.solution->pf, "transformer");
    attr_opt_num("q1", br.solution->qf, "transformer");
    attr_opt_num("p2", br.solution->pt, "transformer");
    attr_opt_num("q2", br.solution->qt, "transformer");
  }
  if (nonzero(br.shift)) {
    out_ += ">\n";
    open(6, "iidm:phaseTapChanger");
    attr_raw("tapPosition", "0");
    attr_raw("lowTapPosition", "0");
    attr_raw("loadTapChangingCapabilities", "false");
    attr_raw("regulationMode", "CURRENT_LIMITER");
    attr_raw("regulating", "false");
    out_ += ">\n";
    open(8, "iidm:step");
    attr_raw("rho", "1");
    attr_num("alpha", -br.shift, "transformer");
    out_ += "/>\n";
    indent(6);
    out_ += "</iidm:phaseTapChanger>\n";
    indent(4);
    out_ += "</iidm:twoWindingsTransformer>\n";
  } else {
    out_ += "/>\n";
  }
  write_branch_notes(br, id, true);
}

void Writer::write_three_winding(const network::Transformer3W& t) {
  const double s = (*use_)->base_mva;
  constexpr double eps = std::numeric_limits<double>::epsilon();
  double u[3], ur[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = bus_of(t.windings[k].bus).base_kv;
    ur[k] = t.windings[k].nominal_kv > 0 ? t.windings[k].nominal_kv : u[k];
  }
  double u0 = t.windings[0].nominal_kv > 0 ? t.windings[0].nominal_kv : u[0];
  if (auto it = t.extras.find("xiidm_rated_u0"); it != t.extras.end()) {
    if (it->second.is_number() && it->second.number_f64() > 0) u0 = it->second.number_f64();
  }
  const double z0 = u0 * u0 / s;
  const auto& z12 = t.z[0];
  const auto& z23 = t.z[1];
  const auto& z31 = t.z[2];
  const double r[3] = {((z12.r + z31.r) - z23.r) * 0.5, ((z12.r + z23.r) - z31.r) * 0.5,
                       ((z23.r + z31.r) - z12.r) * 0.5};
  const double x[3] = {((z12.x + z31.x) - z23.x) * 0.5, ((z12.x + z23.x) - z31.x) * 0.5,
                       ((z23.x + z31.x) - z12.x) * 0.5};
  open(4, "iidm:threeWindingsTransformer");
  attr("id", *t.uid);
  if (t.name) attr("name", *t.name);
  attr_num("ratedU0", u0, "three winding transformer");
  for (int k = 0; k < 3; ++k) {
    const std::string n = std::to_string(k + 1);
    attr_num("r" + n, r[k] * z0, "three winding transformer");
    attr_num("x" + n, x[k] * z0, "three winding transformer");
    if (k == 0) {
      attr_num("g1", t.mag_g / z0, "three winding transformer");
      attr_num("b1", t.mag_b / z0, "three winding transformer");
    } else {
      attr_raw("g" + n, "0");
      attr_raw("b" + n, "0");
    }
    attr_num("ratedU" + n, ur[k], "three winding transformer");
  }
  for (int k = 0; k < 3; ++k) {
    terminal(t.windings[k].bus, t.in_service, std::to_string(k + 1), true);
  }
  out_ += ">\n";
  for (int k = 0; k < 3; ++k) {
    const auto& w = t.windings[k];
    const std::string n = std::to_string(k + 1);
    const double q = ur[k] / u[k];
    const double rho = q == 0.0 ? 1.0 : w.tap / q;
    if (!std::isnan(rho) && std::fabs(rho - 1) > eps) {
      open(6, "iidm:ratioTapChanger" + n);
      attr_raw("tapPosition", "0");
      attr_raw("lowTapPosition", "0");
      attr_raw("loadTapChangingCapabilities", "false");
      out_ += ">\n";
      open(8, "iidm:step");
      attr_num("rho", rho, "three winding transformer");
      out_ += "/>\n";
      indent(6);
      out_ += "</iidm:ratioTapChanger" + n + ">\n";
    }
    if (nonzero(w.shift)) {
      open(6, "iidm:phaseTapChanger" + n);
      attr_raw("tapPosition", "0");
      attr_raw("lowTapPosition", "0");
      attr_raw("loadTapChangingCapabilities", "false");
      out_ += ">\n";
      open(8, "iidm:step");
      attr_raw("rho", "1");
      attr_num("alpha", -w.shift, "three winding transformer");
      out_ += "/>\n";
      indent(6);
      out_ += "</iidm:phaseTapChanger" + n + ">\n";
    }
  }
  indent(4);
  out_ += "</iidm:threeWindingsTransformer>\n";
  std::string dropped;
  for (int k = 0; k < 3; ++k) {
    const auto& w = t.windings[k];
    if (nonzero(w.rate_a) || nonzero(w.rate_b) || nonzero(w.rate_c)) {
      if (!dropped.empty()) dropped += ", ";
      dropped += "winding " + std::to_string(k + 1) + " ratings";
    }
    if (w.control) {
      if (!dropped.empty()) dropped += ", ";
      dropped += "winding " + std::to_string(k + 1) + " control";
    }
  }
  if (!dropped.empty()) {
    note(WriterKind::FieldDropped,
         "`transformer_3w/" + *t.uid + "` has no XIIDM 1.17 representation for: " + dropped);
  }
  if (std::fabs(t.star_vm - 1) > eps || std::fabs(t.star_va) > eps) {
    note(WriterKind::FieldDropped,
         "three winding transformer " + bq(*t.uid) + " star voltage has no XIIDM equipment field");
  }
}

void Writer::write_hvdc_line(const network::Hvdc& h) {
  open(2, "iidm:hvdcLine");
  attr("id", *h.uid);
  attr_num("r", *h.resistance_ohm, "HVDC line");
  attr_num("nominalV", *h.nominal_voltage_kv, "HVDC line");
  attr_raw("convertersMode",
           *h.converters_mode == network::ConvertersMode::side1_rectifier_side2_inverter
               ? "SIDE_1_RECTIFIER_SIDE_2_INVERTER"
               : "SIDE_1_INVERTER_SIDE_2_RECTIFIER");
  attr_num("activePowerSetpoint", h.pf, "HVDC line");
  attr_num("maxP", std::max(std::fabs(h.pmin), std::fabs(h.pmax)), "HVDC line");
  attr("converterStation1", h.converter1->component.local_id());
  attr("converterStation2", h.converter2->component.local_id());
  out_ += "/>\n";
}

bool is_transformer(const network::Branch& br) {
  return nonzero(br.tap) || nonzero(br.shift);
}

void Writer::body() {
  const auto& b = use_->body();
  indent(2);
  out_ += "<iidm:substation id=\"kelvane-substation\">\n";
  for (std::size_t gi = 0; gi < groups_.size(); ++gi) voltage_level(gi);
  for (const auto& br : *b.branches) {
    if (is_transformer(br)) write_transformer(br, *br.uid);
  }
  for (const auto& t : *b.transformers_3w) write_three_winding(t);
  indent(2);
  out_ += "</iidm:substation>\n";
  for (const auto& br : *b.branches) {
    if (!is_transformer(br)) write_line(br, *br.uid);
  }
  for (const auto& h : *b.hvdc) write_hvdc_line(h);
  if (!b.areas->empty()) {
    note(WriterKind::AreasDropped,
         std::to_string(b.areas->size()) + " area record(s) were not written");
  }
}

TxResult<XiidmOutput> Writer::run() {
  if (auto e = complete()) return *e;
  if (auto e = network::validate_network(*use_, "network")) {
    return emit_error("network validation failed before XIIDM emission: " + e->display());
  }
  system_notes();
  dc_line_notes();
  if (auto e = check_hvdc()) return *e;
  header();
  const auto& detail = (*use_)->detailed_connectivity;
  if (detail && !(*detail)->voltage_levels.empty()) {
    // This writer derives its hierarchy from the buses in every case: the
    // retained substations, voltage levels, node-breaker topology and the
    // records kept beside them are not written.
    note(WriterKind::ValueCollapsed,
         "the retained substation and voltage level hierarchy (" +
             std::to_string((*detail)->substations.size()) + " substation(s), " +
             std::to_string((*detail)->voltage_levels.size()) +
             " voltage level(s)) was not written; XIIDM hierarchy was derived from buses");
  } else {
    note(WriterKind::ValueDefaulted,
         "the network has no complete substation or voltage level hierarchy; XIIDM hierarchy was "
         "derived from buses");
  }
  if (auto e = derive()) return *e;
  body();
  out_ += "</iidm:network>\n";
  if (non_finite_) {
    std::string samples;
    for (const auto& s : non_finite_samples_) {
      if (!samples.empty()) samples += ", ";
      samples += s;
    }
    if (non_finite_ > non_finite_samples_.size()) samples += ", ...";
    note(WriterKind::NotANumber, std::to_string(non_finite_) +
                                     " non-finite value(s) were written as the largest finite "
                                     "number or 0, or left out: " +
                                     samples);
  }
  return XiidmOutput{std::move(out_), std::move(notes_)};
}

}  // namespace

TxResult<XiidmOutput> xiidm_write(const BalancedNetwork& net) {
  Writer w(net);
  return w.run();
}

}  // namespace kelvane::tx::format::xiidm
