// Reading a PSLF EPC case into a balanced network: buses, loads, shunts,
// static var devices, branches, transformers, generators and DC links.
#include <cmath>
#include <unordered_map>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/text/text.hpp"
#include "tx/format/pslf/epc.hpp"
#include "tx/format/pslf/text.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::tx::format::pslf {
namespace {

namespace codes = core::diagnostic::codes;
namespace net = network;
using core::json::Value;

// Evaluates expr once; on failure it returns the error from the enclosing function or lambda,
// otherwise it declares var with the value. It expands to several statements, so it cannot be the
// body of an if without braces, and var must be a new name in its scope.
#define PSLF_TRY(var, expr)                                  \
  auto var##_result = (expr);                                \
  if (!var##_result) return std::move(var##_result).error(); \
  auto var = std::move(var##_result).value()

// JSON has no infinity or NaN, so such values are stored as null.
Value number_value(double v) {
  return std::isfinite(v) ? Value(v) : Value(nullptr);
}

bool nonzero(double v) {
  return v != 0.0;
}  // NaN counts as not zero

using core::num::u64_text;

// The trimmed identifier at position 3 unless blank or "1".
void device_id_extra(net::Extras& extras, const Fields& record) {
  // Positions 0 to 2 hold the bus fields; a record with fewer than four identifiers has no device
  // id to keep.
  if (record.ids.size() < 4) return;
  std::string id = trimmed_owned(record.ids[3]);
  if (id.empty() || id == "1") return;
  extras.insert_or_assign("id", Value(std::move(id)));
}

// Counts the tokens at or after from that parse as a number other than zero; text tokens are
// skipped, and a start past the end gives 0. Callers compare the count with the number of nonzero
// fields they mapped, to tell whether the record holds data that the model does not represent.
std::size_t nonzero_numbers(TokenSpan tokens, std::size_t from) {
  std::size_t n = 0;
  for (std::size_t i = from; i < tokens.size(); ++i) {
    if (auto v = parse_number(tokens[i]); v && nonzero(*v)) ++n;
  }
  return n;
}

// What a generator needs to know about its bus to work out its voltage setpoint. The defaults
// stand in when the bus has no entry in the table.
struct BusVoltage {
  double vm = 1.0;
  double vsched = 1.0;
  double base_kv = 0.0;
};

// One end of a DC line, held until dc_lines joins two of them into an Hvdc. The DC bus is the key
// of converters_ and is not repeated here; unsupported marks a record with more nonzero numbers
// than were mapped.
struct Converter {
  std::uint64_t ac_bus = 0;
  bool in_service = true;
  double p = 0.0;
  double q = 0.0;
  net::Extras extras;
  bool unsupported = false;
};

// Collects the network's tables section by section and moves them out at the end of read, so an
// object serves a single read. Most section methods return an error that ends the read; converters
// and dc_lines turn a bad record into a finding and go on.
class EpcReader {
 public:
  EpcReader(collect::FindingCollector& findings) : findings_(findings) {}

  TxResult<net::BalancedNetwork> read(std::string_view text,
                                      std::optional<std::string_view> source);

 private:
  std::optional<TxError> buses(const Section& s);
  std::optional<TxError> loads(const Section& s);
  std::optional<TxError> shunts(const Section& s);
  std::optional<TxError> svds(const Section& s);
  std::optional<TxError> branches(const Section& s);
  std::optional<TxError> transformers(const Section& s);
  std::optional<TxError> generators(const Section& s);
  void converters(const Section& s);
  void dc_lines(const Section& s);
  std::optional<double> solution_parameter(std::string_view keyword) const;

  // The tokens of the record at hand (and of its first two lines), reused
  // from record to record.
  Fields fields(const Section& s, const Record& record) {
    // The returned spans look into tokens_, so the next call invalidates the Fields of the record
    // before. Finish with one record before asking for another.
    tokens_.assign(s.pieces_of(record));
    return Fields{tokens_.ids(), tokens_.data(), record.line};
  }

  collect::FindingCollector& findings_;
  // Three buffers, because a transformer needs its whole record and its first two lines tokenized
  // at the same time.
  Tokens tokens_, line1_, line2_;
  // Points at a local of read, so solution_parameter may be called only while read is running.
  const Scan* scan_ = nullptr;
  // System base in MVA, replaced by sbase before the sections are read, since shunts and
  // transformers depend on it.
  double base_ = 100.0;
  // Stays empty when the case gives no jump threshold, and then no branch is counted against it.
  std::optional<double> jump_;
  // These two flags limit each notice to one per case, however many records would raise it.
  bool zip_noticed_ = false;
  bool svd_noticed_ = false;
  std::unordered_map<std::uint64_t, BusVoltage> voltages_;
  std::unordered_map<std::uint64_t, Converter> converters_;
  std::vector<net::Bus> buses_;
  std::vector<net::Load> loads_;
  std::vector<net::Shunt> shunts_;
  std::vector<net::Branch> branches_;
  std::vector<net::Generator> generators_;
  std::vector<net::Hvdc> hvdc_;
  std::vector<net::Transformer3W> transformers_3w_;
};

// Returns the value of the first solution line whose first token matches the keyword, ignoring
// ASCII case, and whose second token is a number. For example, "SBASE 100.0" gives 100 for
// "sbase". A matching line with an unreadable value is passed over and the search goes on.
std::optional<double> EpcReader::solution_parameter(std::string_view keyword) const {
  for (std::string_view line : scan_->solution) {
    Tokens line_tokens;
    line_tokens.assign(line);
    const TokenSpan tokens = line_tokens.all();
    if (tokens.size() < 2 || !core::text::ascii_ieq(tokens[0], keyword)) continue;
    if (auto v = parse_number(tokens[1])) return v;
  }
  return std::nullopt;
}

// Fills both buses_ and voltages_; the latter is what generators looks up later, so this section
// has to be read first.
std::optional<TxError> EpcReader::buses(const Section& s) {
  for (const Record& record : s.records) {
    const Fields r = fields(s, record);
    net::Bus bus;
    PSLF_TRY(id, required_id(r.ids, 0, "bus id", r.line));
    bus.id = id;
    if (r.ids.size() >= 2) bus.name = trimmed_owned(r.ids[1]);
    PSLF_TRY(type, bus_type_field(r));
    // Code 1, which is also the result for an absent field, falls to the default along with every
    // code not listed, so an unfamiliar type becomes a pq bus rather than an error.
    switch (type) {
      case 0:
        bus.kind = net::BusType::ref;
        break;
      case 2:
        bus.kind = net::BusType::pv;
        break;
      case 4:
        bus.kind = net::BusType::isolated;
        break;
      default:
        bus.kind = net::BusType::pq;
        break;
    }
    PSLF_TRY(vm, optional_number(r.data, 2, "bus voltage", 1.0, r.line));
    PSLF_TRY(va, optional_number(r.data, 3, "bus angle", 0.0, r.line));
    PSLF_TRY(kv, optional_number(r.ids, 2, "bus nominal kV", 0.0, r.line));
    PSLF_TRY(vmax, optional_number(r.data, 6, "bus vmax", 1.1, r.line));
    PSLF_TRY(vmin, optional_number(r.data, 7, "bus vmin", 0.9, r.line));
    PSLF_TRY(area, optional_id(r.data, 4, "bus area", 1, r.line));
    PSLF_TRY(zone, optional_id(r.data, 5, "bus zone", 1, r.line));
    bus.vm = vm;
    bus.va = va;
    bus.base_kv = kv;
    bus.vmax = vmax;
    bus.vmin = vmin;
    bus.area = area;
    bus.zone = zone;
    bus.extras = tail_extras(r, 3, 21);
    // The scheduled voltage falls back to the vm just read, not to 1.0, so vm has to be parsed
    // before it.
    PSLF_TRY(vsched, optional_number(r.data, 1, "bus vsched", vm, r.line));
    // A repeated bus id overwrites this entry, while buses_ keeps both records.
    voltages_[id] = BusVoltage{vm, vsched, kv};
    buses_.push_back(std::move(bus));
  }
  return std::nullopt;
}

std::optional<TxError> EpcReader::loads(const Section& s) {
  for (const Record& record : s.records) {
    const Fields r = fields(s, record);
    PSLF_TRY(mw, optional_number(r.data, 1, "load mw", 0.0, r.line));
    PSLF_TRY(mvar, optional_number(r.data, 2, "load mvar", 0.0, r.line));
    PSLF_TRY(mw_i, optional_number(r.data, 3, "load mw_i", 0.0, r.line));
    PSLF_TRY(mvar_i, optional_number(r.data, 4, "load mvar_i", 0.0, r.line));
    PSLF_TRY(mw_z, optional_number(r.data, 5, "load mw_z", 0.0, r.line));
    PSLF_TRY(mvar_z, optional_number(r.data, 6, "load mvar_z", 0.0, r.line));
    net::Load load;
    // Any nonzero current or impedance part makes this a ZIP load. NaN counts as nonzero, so an
    // odd value is kept rather than lost.
    const bool zip = nonzero(mw_i) || nonzero(mvar_i) || nonzero(mw_z) || nonzero(mvar_z);
    // This assignment replaces the whole map, so it must precede the id and the pslf_ entries
    // inserted below.
    load.extras = tail_extras(r, 5, 20);
    device_id_extra(load.extras, r);
    if (zip) {
      net::LoadZip model;
      model.p_constant_power = mw;
      model.q_constant_power = mvar;
      model.p_constant_current = mw_i;
      model.q_constant_current = mvar_i;
      model.p_constant_impedance = mw_z;
      model.q_constant_impedance = mvar_z;
      load.voltage_model = net::LoadVoltageModel(model);
      // The six source numbers are also kept one by one, because the sums in p and q cannot be
      // split again.
      load.extras.insert_or_assign("pslf_mw", number_value(mw));
      load.extras.insert_or_assign("pslf_mvar", number_value(mvar));
      load.extras.insert_or_assign("pslf_mw_i", number_value(mw_i));
      load.extras.insert_or_assign("pslf_mvar_i", number_value(mvar_i));
      load.extras.insert_or_assign("pslf_mw_z", number_value(mw_z));
      load.extras.insert_or_assign("pslf_mvar_z", number_value(mvar_z));
      if (!zip_noticed_) {
        zip_noticed_ = true;
        collect::push_finding_str(findings_, codes::READ_PSLF_RETAINED_SOURCE_ONLY,
                                  "PSLF ZIP load components folded into BalancedNetwork load p/q; "
                                  "component fields retained in the typed load voltage model");
      }
    }
    // The three parts are added as they stand, which is the load at nominal voltage. With mw 10,
    // mw_i 5 and mw_z 2, p becomes 17.
    load.p = (mw + mw_i) + mw_z;
    load.q = (mvar + mvar_i) + mvar_z;
    PSLF_TRY(bus, required_id(r.ids, 0, "load bus", r.line));
    PSLF_TRY(status, status_field(r.data, "load status", r.line));
    load.bus = bus;
    load.in_service = status;
    loads_.push_back(std::move(load));
  }
  return std::nullopt;
}

// Whether a per-unit value cannot be given back by the stored MW value.
bool keeps_per_unit(double pu, double base) {
  // Repeats the conversion used for g and b, then undoes it and compares exactly. With pu 0.5 and
  // base 100 the MW value 50 gives back 0.5, so nothing extra is kept. A product that overflows to
  // infinity does not come back, and the per-unit value is kept.
  if (std::isfinite(base) && base != 0.0) {
    const double back = (base * pu) / base;
    return std::isnan(pu) || std::isnan(back) || pu != back;
  }
  // With a zero or non-finite base there is no dividing back, so each nonzero per-unit value is
  // kept.
  return nonzero(pu);
}

std::optional<TxError> EpcReader::shunts(const Section& s) {
  for (const Record& record : s.records) {
    const Fields r = fields(s, record);
    PSLF_TRY(pu_mw, optional_number(r.data, 3, "shunt pu_mw", 0.0, r.line));
    PSLF_TRY(pu_mvar, optional_number(r.data, 4, "shunt pu_mvar", 0.0, r.line));
    net::Shunt shunt;
    shunt.extras = tail_extras(r, 10, 29);
    device_id_extra(shunt.extras, r);
    // Stored only when g or b would not reproduce the source number, which keeps the extras of
    // ordinary shunts small.
    if (keeps_per_unit(pu_mw, base_))
      shunt.extras.insert_or_assign("pslf_pu_mw", number_value(pu_mw));
    if (keeps_per_unit(pu_mvar, base_))
      shunt.extras.insert_or_assign("pslf_pu_mvar", number_value(pu_mvar));
    PSLF_TRY(bus, required_id(r.ids, 0, "shunt bus", r.line));
    PSLF_TRY(status, status_field(r.data, "shunt status", r.line));
    shunt.bus = bus;
    // Per unit to MW and Mvar on the system base: 0.5 on a base of 100 becomes 50. The factor must
    // stay the one that keeps_per_unit tests.
    shunt.g = base_ * pu_mw;
    shunt.b = base_ * pu_mvar;
    shunt.in_service = status;
    shunts_.push_back(std::move(shunt));
  }
  return std::nullopt;
}

// Each controlled device becomes a fixed shunt in the same shunts_ list as the shunt records, at
// the g and b given in data positions 7 and 8.
std::optional<TxError> EpcReader::svds(const Section& s) {
  for (const Record& record : s.records) {
    const Fields r = fields(s, record);
    // Raised by the first record, before its fields are parsed, so the notice is there even if
    // that record then fails.
    if (!svd_noticed_) {
      svd_noticed_ = true;
      collect::push_finding_str(findings_, codes::READ_PSLF_RETAINED_SOURCE_ONLY,
                                "PSLF controlled shunts (svd data) reduced to fixed shunts at "
                                "initial g/b; control fields retained in extras");
    }
    PSLF_TRY(g, optional_number(r.data, 7, "svd g", 0.0, r.line));
    PSLF_TRY(b, optional_number(r.data, 8, "svd b", 0.0, r.line));
    net::Shunt shunt;
    shunt.extras = tail_extras(r, 5, 30);
    device_id_extra(shunt.extras, r);
    // Distinguishes these entries from plain shunts, which share the list. The per-unit values
    // beside it are stored unconditionally, unlike those in shunts.
    shunt.extras.insert_or_assign("pslf_device", Value("svd"));
    shunt.extras.insert_or_assign("pslf_pu_g", number_value(g));
    shunt.extras.insert_or_assign("pslf_pu_b", number_value(b));
    PSLF_TRY(bus, required_id(r.ids, 0, "svd bus", r.line));
    PSLF_TRY(status, status_field(r.data, "svd status", r.line));
    shunt.bus = bus;
    shunt.g = g * base_;
    shunt.b = b * base_;
    shunt.in_service = status;
    shunts_.push_back(std::move(shunt));
  }
  return std::nullopt;
}

std::optional<TxError> EpcReader::branches(const Section& s) {
  std::uint64_t jumps = 0;
  for (const Record& record : s.records) {
    const Fields r = fields(s, record);
    net::Branch br;
    br.extras = tail_extras(r, 9, 10);
    // The comparison trims but the stored text does not: " 1 " counts as the default and is left
    // out, while "2 " is kept with its blank. A blank circuit differs from "1" and is kept too.
    if (r.ids.size() >= 7 && core::text::trim(r.ids[6]) != "1")
      br.extras.insert_or_assign("pslf_circuit", Value(std::string(r.ids[6])));
    if (r.ids.size() >= 8 && core::text::trim(r.ids[7]) != "1") {
      // A section id that parses is stored as a number, so "02" becomes 2; anything else is kept
      // as text.
      if (auto v = parse_number(r.ids[7]))
        br.extras.insert_or_assign("pslf_section_id", number_value(*v));
      else
        br.extras.insert_or_assign("pslf_section_id", Value(std::string(r.ids[7])));
    }
    PSLF_TRY(from, required_id(r.ids, 0, "branch from bus", r.line));
    PSLF_TRY(to, required_id(r.ids, 3, "branch to bus", r.line));
    PSLF_TRY(rr, optional_number(r.data, 1, "branch r", 0.0, r.line));
    PSLF_TRY(x, optional_number(r.data, 2, "branch x", 0.0, r.line));
    PSLF_TRY(b, optional_number(r.data, 3, "branch b", 0.0, r.line));
    PSLF_TRY(r1, optional_number(r.data, 4, "branch rate1", 0.0, r.line));
    PSLF_TRY(r2, optional_number(r.data, 5, "branch rate2", 0.0, r.line));
    PSLF_TRY(r3, optional_number(r.data, 6, "branch rate3", 0.0, r.line));
    PSLF_TRY(status, status_field(r.data, "branch status", r.line));
    br.from = from;
    br.to = to;
    br.r = rr;
    br.x = x;
    br.b = b;
    br.rate_a = r1;
    br.rate_b = r2;
    br.rate_c = r3;
    br.in_service = status;
    // The threshold itself counts, so x of -0.0001 with a jump of 0.0001 is included. A NaN x
    // fails the comparison and is not counted. The branch is stored unchanged either way.
    if (jump_ && std::fabs(x) <= *jump_) ++jumps;
    branches_.push_back(std::move(br));
  }
  // One finding with the total, rather than one for each branch.
  if (jumps > 0) {
    collect::push_finding(
        findings_, codes::READ_PSLF_VALUE_APPROXIMATED,
        u64_text(jumps) + " branch(es) have |x| at or below the PSLF jump threshold");
  }
  return std::nullopt;
}

// Splits the section in two: ordinary transformers join the lines in branches_, and three-winding
// ones go to transformers_3w_. The electrical fields are read by position within the first and
// second physical lines, not within the joined record, so a short first line cannot shift the
// positions of the second.
std::optional<TxError> EpcReader::transformers(const Section& s) {
  bool three = false;
  for (const Record& record : s.records) {
    const Fields r = fields(s, record);
    const TokenSpan pieces = s.pieces_of(record);
    TokenSpan line1, line2;
    if (!pieces.empty()) {
      line1_.assign(pieces[0]);
      line1 = line1_.data();
    }
    if (pieces.size() >= 2) {
      line2_.assign(pieces[1]);
      line2 = line2_.all();
    }
    PSLF_TRY(tertiary, optional_id(line1, 9, "transformer tertiary bus", 0, r.line));
    PSLF_TRY(pt_r, optional_number(line1, 17, "transformer pt_r", 0.0, r.line));
    PSLF_TRY(pt_x, optional_number(line1, 18, "transformer pt_x", 0.0, r.line));
    PSLF_TRY(ts_r, optional_number(line1, 19, "transformer ts_r", 0.0, r.line));
    PSLF_TRY(ts_x, optional_number(line1, 20, "transformer ts_x", 0.0, r.line));
    PSLF_TRY(from, required_id(r.ids, 0, "transformer from bus", r.line));
    PSLF_TRY(to, required_id(r.ids, 3, "transformer to bus", r.line));
    PSLF_TRY(rr, optional_number(line1, 15, "transformer r", 0.0, r.line));
    PSLF_TRY(x, optional_number(line1, 16, "transformer x", 0.0, r.line));
    PSLF_TRY(tbase, optional_number(line1, 14, "transformer base", 0.0, r.line));
    PSLF_TRY(tap_read, optional_number(line2, 16, "transformer tap", 1.0, r.line));
    PSLF_TRY(shift, optional_number(line2, 10, "transformer shift", 0.0, r.line));
    PSLF_TRY(r1, optional_number(line2, 6, "transformer rate1", 0.0, r.line));
    PSLF_TRY(r2, optional_number(line2, 7, "transformer rate2", 0.0, r.line));
    PSLF_TRY(r3, optional_number(line2, 8, "transformer rate3", 0.0, r.line));
    PSLF_TRY(status, status_field(line1, "transformer status", r.line));
    std::optional<std::string_view> circuit;
    if (r.ids.size() >= 7) circuit = r.ids[6];
    std::optional<std::string> long_id;
    // An identifier of blanks is treated as absent, so the name stays unset.
    if (r.ids.size() >= 9) {
      std::string t = trimmed_owned(r.ids[8]);
      if (!t.empty()) long_id = std::move(t);
    }
    // A tertiary bus or any nonzero tertiary impedance is enough. With bus 0 and all four
    // impedances 0, the record is a two-winding transformer.
    const bool is3 =
        tertiary != 0 || nonzero(pt_r) || nonzero(pt_x) || nonzero(ts_r) || nonzero(ts_x);
    net::Extras extras = tail_extras(r, 9, 21);
    // Drops the raw tail when the typed fields account for all its nonzero numbers. With rate1
    // 100, tap 1 and the rest 0, typed is 2: two nonzero numbers from position 21 on mean nothing
    // is lost, while a third keeps the tail.
    if (auto it = extras.find("pslf_rhs_extra"); it != extras.end()) {
      const std::size_t typed =
          std::size_t{nonzero(r1)} + nonzero(r2) + nonzero(r3) + nonzero(shift) + nonzero(tap_read);
      if (!(nonzero_numbers(r.data, 21) > typed)) extras.erase(it);
    }
    if (circuit && core::text::trim(*circuit) != "1")
      extras.insert_or_assign("pslf_circuit", Value(std::string(*circuit)));
    // A ratio of exactly 0 is taken as nominal. This comes after the count above, which needs the
    // value as read.
    const double tap = tap_read == 0.0 ? 1.0 : tap_read;
    if (!is3) {
      net::Branch br;
      br.from = from;
      br.to = to;
      br.r = rr;
      br.x = x;
      br.rate_a = r1;
      br.rate_b = r2;
      br.rate_c = r3;
      br.tap = tap;
      br.shift = shift;
      br.in_service = status;
      // The transformer's own base has no field in Branch, so it goes into the extras unless it
      // equals the system base.
      if (tbase != base_ || std::isnan(tbase) || std::isnan(base_))
        extras.insert_or_assign("pslf_tbase", number_value(tbase));
      br.extras = std::move(extras);
      branches_.push_back(std::move(br));
      continue;
    }
    three = true;
    net::Transformer3W t3;
    t3.windings[0] = net::Winding{from, tap, shift, 0.0, r1, r2, r3, std::nullopt};
    t3.windings[1] = net::Winding{to, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, std::nullopt};
    t3.windings[2] = net::Winding{tertiary, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, std::nullopt};
    // The impedances are stored as read, each together with the base it is given on.
    t3.z = {net::Impedance{rr, x, tbase}, net::Impedance{ts_r, ts_x, tbase},
            net::Impedance{pt_r, pt_x, tbase}};
    t3.name = std::move(long_id);
    t3.in_service = status;
    t3.extras = std::move(extras);
    transformers_3w_.push_back(std::move(t3));
  }
  if (three) {
    collect::push_finding_str(
        findings_, codes::READ_PSLF_VALUE_DEFAULTED,
        "PSLF 3-winding transformer(s) mapped with the primary winding "
        "ratio/ratings; secondary/tertiary winding ratios default to nominal");
  }
  return std::nullopt;
}

std::optional<TxError> EpcReader::generators(const Section& s) {
  for (const Record& record : s.records) {
    const Fields r = fields(s, record);
    PSLF_TRY(bus, required_id(r.ids, 0, "generator bus", r.line));
    BusVoltage v;
    // A copy is taken, so a bus without an entry leaves the defaults of BusVoltage in place.
    if (auto it = voltages_.find(bus); it != voltages_.end()) v = it->second;
    std::optional<double> reg_kv;
    // An empty token counts as no regulated voltage, the same as a missing one, and reg_kv stays
    // unset.
    if (r.data.size() > 3 && !r.data[3].empty()) {
      PSLF_TRY(kv, optional_number(r.data, 3, "generator reg_kv", 0.0, r.line));
      reg_kv = kv;
    }
    PSLF_TRY(pg, optional_number(r.data, 8, "generator pgen", 0.0, r.line));
    PSLF_TRY(qg, optional_number(r.data, 11, "generator qgen", 0.0, r.line));
    PSLF_TRY(pmax, optional_number(r.data, 9, "generator pmax", 0.0, r.line));
    PSLF_TRY(pmin, optional_number(r.data, 10, "generator pmin", 0.0, r.line));
    PSLF_TRY(qmax, optional_number(r.data, 12, "generator qmax", 0.0, r.line));
    PSLF_TRY(qmin, optional_number(r.data, 13, "generator qmin", 0.0, r.line));
    PSLF_TRY(mbase, optional_number(r.data, 14, "generator mbase", 100.0, r.line));
    PSLF_TRY(status, status_field(r.data, "generator status", r.line));
    net::Generator g;
    g.bus = bus;
    g.pg = pg;
    g.qg = qg;
    g.pmax = pmax;
    g.pmin = pmin;
    g.qmax = qmax;
    g.qmin = qmin;
    g.mbase = mbase;
    g.in_service = status;
    g.voltage_regulation_on = true;
    g.energy_source = net::EnergySource::other;
    // Zero, negative and NaN values are not usable setpoints and are treated as not given.
    const bool reg = reg_kv && *reg_kv > 0.0;
    // The setpoint in kV is turned into per unit on the bus base: 234.6 on a 230 kV bus gives
    // 1.02. Without a usable reg_kv the solved bus voltage is used.
    if (v.base_kv > 0.0) {
      g.vg = reg ? *reg_kv / v.base_kv : v.vm;
    } else {
      // With no base kV to divide by, the scheduled voltage is used if positive, otherwise vm. The
      // finding is raised only if a reg_kv was given and had to be set aside.
      const bool sched = v.vsched > 0.0;
      if (reg) {
        collect::push_finding(findings_, codes::READ_PSLF_VALUE_DEFAULTED,
                              "PSLF generator at bus " + u64_text(bus) +
                                  ": reg_kv present but bus base kV is missing; used " +
                                  (sched ? "the bus vsched setpoint" : "bus voltage"));
      }
      g.vg = sched ? v.vsched : v.vm;
    }
    generators_.push_back(std::move(g));
  }
  return std::nullopt;
}

void EpcReader::converters(const Section& s) {
  for (const Record& record : s.records) {
    const Fields r = fields(s, record);
    // The lambda gives PSLF_TRY something to return from: an error ends this record alone and is
    // reported below, instead of ending the whole read.
    auto mapped = [&]() -> std::optional<TxError> {
      const TokenSpan pieces = s.pieces_of(record);
      TokenSpan line2;
      if (pieces.size() >= 2) {
        line2_.assign(pieces[1]);
        line2 = line2_.all();
      }
      Converter c;
      c.extras = tail_extras(r, 8, 15);
      PSLF_TRY(status, status_field(r.data, "dc converter status", r.line));
      PSLF_TRY(p, optional_number(line2, 2, "dc converter p", 0.0, r.line));
      PSLF_TRY(q, optional_number(line2, 3, "dc converter q", 0.0, r.line));
      PSLF_TRY(ac, required_id(r.ids, 0, "dc converter AC bus", r.line));
      PSLF_TRY(dc, required_id(r.ids, 3, "dc converter DC bus", r.line));
      c.ac_bus = ac;
      c.in_service = status;
      c.p = p;
      c.q = q;
      // Each mapped field accounts for at most one nonzero number. In service with p 200 and q 50
      // accounts for three, so a fourth nonzero number in the data marks the converter as
      // unsupported.
      c.unsupported = nonzero_numbers(r.data, 0) >
                      std::size_t{status} + std::size_t{nonzero(p)} + std::size_t{nonzero(q)};
      // Keyed by DC bus, because that is how the line records refer to converters. A later record
      // for the same DC bus replaces the earlier one.
      converters_[dc] = std::move(c);
      return std::nullopt;
    }();
    if (mapped) {
      collect::push_finding(
          findings_, codes::READ_PSLF_RECORD_DROPPED,
          "dc converter at line " + u64_text(r.line) + " not mapped: " + mapped->display());
    }
  }
}

// Joins each line with the converters at its two DC buses into one Hvdc. Several lines may name
// the same converter, so converters_ is only read here, and the pointers into it stay valid.
void EpcReader::dc_lines(const Section& s) {
  for (const Record& record : s.records) {
    const Fields r = fields(s, record);
    auto mapped = [&]() -> std::optional<TxError> {
      PSLF_TRY(from, required_id(r.ids, 0, "dc line from bus", r.line));
      PSLF_TRY(to, required_id(r.ids, 3, "dc line to bus", r.line));
      auto converter = [&](std::uint64_t bus) -> const Converter* {
        auto it = converters_.find(bus);
        return it == converters_.end() ? nullptr : &it->second;
      };
      const Converter* cf = converter(from);
      const Converter* ct = converter(to);
      if (!cf || !ct) {
        // Names the first end that is missing: the from bus if its converter is absent, even when
        // both are, otherwise the to bus.
        return TxError::format_read(
            std::string(kLabel),
            "dc line references DC bus " + u64_text(cf ? to : from) + " with no converter");
      }
      PSLF_TRY(status, status_field(r.data, "dc line status", r.line));
      PSLF_TRY(rate1, optional_number(r.data, 6, "dc line rate1", 0.0, r.line));
      double rating = rate1;
      // Also true for a NaN rate1. The rating is then the larger converter power by magnitude, so
      // 200 and -195 give 200; if one of them is NaN the other is used.
      if (!(rate1 > 0.0)) {
        const double a = std::fabs(cf->p), b = std::fabs(ct->p);
        rating = std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b);
      }
      const bool unsupported =
          cf->unsupported || ct->unsupported ||
          nonzero_numbers(r.data, 0) > std::size_t{nonzero(rate1)} + std::size_t{status};
      net::Hvdc h;
      h.extras = tail_extras(r, 8, 20);
      // Nested under a key for each end, so that equal keys of the two converters and of the line
      // do not collide. They are copied, since another line may need the same converter.
      if (!cf->extras.empty()) {
        core::json::Object o;
        for (const auto& [k, v] : cf->extras) o.insert_or_assign(k, v);
        h.extras.insert_or_assign("pslf_from_converter", Value(std::move(o)));
      }
      if (!ct->extras.empty()) {
        core::json::Object o;
        for (const auto& [k, v] : ct->extras) o.insert_or_assign(k, v);
        h.extras.insert_or_assign("pslf_to_converter", Value(std::move(o)));
      }
      // The link is attached to the AC buses of the converters; the DC bus numbers serve only to
      // find them.
      h.from = cf->ac_bus;
      h.to = ct->ac_bus;
      h.pf = cf->p;
      h.pt = ct->p;
      h.qf = cf->q;
      h.qt = ct->q;
      h.vf = h.vt = 1.0;
      h.pmin = -rating;
      h.pmax = rating;
      // The reactive range runs between zero and the converter's value: q of -50 gives -50 to 0,
      // and 30 gives 0 to 30.
      h.qminf = std::min(h.qf, 0.0);
      h.qmaxf = std::max(h.qf, 0.0);
      h.qmint = std::min(h.qt, 0.0);
      h.qmaxt = std::max(h.qt, 0.0);
      // The link runs only if the line and both converters are in service.
      h.in_service = status && cf->in_service && ct->in_service;
      hvdc_.push_back(std::move(h));
      if (unsupported) {
        collect::push_finding_str(findings_, codes::READ_PSLF_RETAINED_SOURCE_ONLY,
                                  "PSLF DC line/converter data mapped to BalancedNetwork HVDC with "
                                  "unsupported control fields retained in extras");
      }
      return std::nullopt;
    }();
    if (mapped) {
      collect::push_finding(
          findings_, codes::READ_PSLF_RECORD_DROPPED,
          "dc line at line " + u64_text(r.line) + " not mapped: " + mapped->display());
    }
  }
}

// Must list the same sections that read dispatches. A name absent here is reported as unmapped
// even if its records were read.
constexpr std::string_view kMapped[] = {"branch data",  "bus data",       "dc converter data",
                                        "dc line data", "generator data", "load data",
                                        "shunt data",   "svd data",       "transformer data"};

// The order of steps matters: the base comes before all sections, buses before generators, the
// jump threshold before branches, and converters before DC lines. An error from a section run
// through Step discards everything read so far.
TxResult<net::BalancedNetwork> EpcReader::read(std::string_view text,
                                               std::optional<std::string_view> source) {
  const Scan scan = scan_epc(text, findings_);
  scan_ = &scan;
  if (auto sbase = solution_parameter("sbase")) {
    base_ = *sbase;
  } else {
    collect::push_finding_str(findings_, codes::READ_PSLF_VALUE_DEFAULTED,
                              "no PSLF sbase solution parameter found; defaulting baseMVA to 100");
  }
  std::string name;
  // The first title line that is not blank names the case, then the source name, then "case".
  for (std::string_view line : scan.title) {
    if (!core::text::is_blank(line)) {
      name = trimmed_owned(line);
      break;
    }
  }
  if (name.empty()) name = source ? std::string(*source) : std::string("case");
  auto section = [&](std::string_view n) -> const Section* {
    auto it = scan.sections.find(n);
    return it == scan.sections.end() ? nullptr : &it->second;
  };
  using Step = std::optional<TxError> (EpcReader::*)(const Section&);
  auto run = [&](std::string_view n, Step step) -> std::optional<TxError> {
    // A section missing from the text is no error; its table simply stays empty.
    if (const Section* s = section(n)) return (this->*step)(*s);
    return std::nullopt;
  };
  // Tables sized by the records read (never by declared counts).
  const auto records = [&](std::string_view n) -> std::size_t {
    const Section* s = section(n);
    return s ? s->records.size() : 0;
  };
  buses_.reserve(records("bus data"));
  voltages_.reserve(records("bus data"));
  loads_.reserve(records("load data"));
  // Shunts and controlled devices share a table, as do branches and two-winding transformers, so
  // their counts are added.
  shunts_.reserve(records("shunt data") + records("svd data"));
  branches_.reserve(records("branch data") + records("transformer data"));
  generators_.reserve(records("generator data"));
  if (auto e = run("bus data", &EpcReader::buses)) return std::move(*e);
  if (auto e = run("load data", &EpcReader::loads)) return std::move(*e);
  if (auto e = run("shunt data", &EpcReader::shunts)) return std::move(*e);
  if (auto e = run("svd data", &EpcReader::svds)) return std::move(*e);
  jump_ = solution_parameter("jump");
  if (auto e = run("branch data", &EpcReader::branches)) return std::move(*e);
  if (auto e = run("transformer data", &EpcReader::transformers)) return std::move(*e);
  if (auto e = run("generator data", &EpcReader::generators)) return std::move(*e);
  if (const Section* s = section("dc converter data")) converters(*s);
  if (const Section* s = section("dc line data")) dc_lines(*s);
  for (const auto& [n, s] : scan.sections) {
    bool known = false;
    for (std::string_view m : kMapped) known = known || m == n;
    // Goes by the count declared in the header, so an unmapped section that declares no records
    // passes silently.
    if (known || s.declared == 0) continue;
    collect::push_finding(findings_, codes::READ_PSLF_RETAINED_SOURCE_ONLY,
                          n + ": " + u64_text(s.declared) +
                              " record(s) retained in source text only (" + s.columns + ")");
  }
  auto network = net::BalancedNetwork::new_named(name, base_);
  net::NetworkBody& body = network.make_mut();
  // A fixed value; no frequency is taken from the case.
  body.base_frequency = 60.0;
  body.source_format = net::SourceFormat::pslf;
  body.buses.mut() = std::move(buses_);
  body.branches.mut() = std::move(branches_);
  body.shunts.mut() = std::move(shunts_);
  body.hvdc.mut() = std::move(hvdc_);
  body.transformers_3w.mut() = std::move(transformers_3w_);
  network.loads_mut() = std::move(loads_);
  network.generators_mut() = std::move(generators_);
  // Runs on the finished network, since it needs all tables in place. The network is marked as
  // validated only after it passes; a failure is returned in its place.
  if (auto failure = net::validate_network(network, kLabel)) return std::move(*failure);
  network.mark_validated();
  return network;
}

#undef PSLF_TRY

}  // namespace

TxResult<net::BalancedNetwork> read_epc(std::string_view text,
                                        std::optional<std::string_view> source_name,
                                        collect::FindingCollector& findings) {
  // A new reader for each call, so no tables or notice flags carry over from one case to the next.
  return EpcReader(findings).read(text, source_name);
}

}  // namespace kelvane::tx::format::pslf
