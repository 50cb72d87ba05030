// Reading a PowerWorld auxiliary file into a balanced network: the sections
// of the five modelled object kinds are merged by identity and read through
// the field vocabulary; other object kinds are reported as kept in the
// source text only.
#include <algorithm>
#include <cmath>
#include <array>
#include <map>
#include <span>
#include <unordered_map>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/text/decimal.hpp"
#include "core/text/text.hpp"
#include "tx/format/common/reader_helpers.hpp"
#include "tx/format/powerworld/auxiliary.hpp"
#include "tx/format/powerworld/map.hpp"
#include "tx/format/powerworld/pair_counts.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::tx::format::powerworld::aux {
namespace {

namespace codes = core::diagnostic::codes;
namespace net = network;
using core::text::trim;

// Declares `var` in the calling scope, or returns the error from the calling function. It expands
// to several statements, so it cannot be the body of an unbraced `if`, and a name can be used once
// per scope.
#define PW_TRY(var, expr)                                    \
  auto var##_result = (expr);                                \
  if (!var##_result) return std::move(var##_result).error(); \
  auto var = std::move(var##_result).value()

// The field readers of the record `r`, built for the common case: when one
// fails, the reader that builds the error is called for it.
template <class T>
TxError failure(TxResult<T> result) {
  // The result must hold an error, since it is taken without a test. The `try_` reader and the
  // reader that builds the error therefore have to agree on which input fails.
  return std::move(result).error();
}
// Expects a local record named `r` and leaves a double called `var` in the scope. The final
// `return` has no semicolon of its own; the one after the macro call completes it.
#define PW_NUMBER(var, fallback, ...)                     \
  double var = 0;                                         \
  if (!try_first_number(r, {__VA_ARGS__}, fallback, var)) \
  return failure(first_number(r, {__VA_ARGS__}, fallback))
#define PW_FIELD(var, fallback, name) \
  double var = 0;                     \
  if (!try_field_number(r, name, fallback, var)) return failure(field_number(r, name, fallback))
// An empty optional is a success without a value, distinct from a failed read. buses() turns it
// into 0.
#define PW_WHOLE(var, ...)                            \
  std::optional<std::uint64_t> var;                   \
  if (!try_first_whole_number(r, {__VA_ARGS__}, var)) \
  return failure(first_whole_number(r, {__VA_ARGS__}))
// Reads the member `labels_`, so it works only inside AuxReader, and a bus label can be resolved
// only once buses() has filled that map.
#define PW_BUS(var, label, ...)                                \
  std::uint64_t var = 0;                                       \
  if (!try_resolve_bus(r, {__VA_ARGS__}, label, labels_, var)) \
  return failure(resolve_bus(r, {__VA_ARGS__}, label, labels_))
#define PW_IN_SERVICE(var, ...)                     \
  bool var = true;                                  \
  if (!try_field_in_service(r, {__VA_ARGS__}, var)) \
  return failure(field_in_service(r, {__VA_ARGS__}))

// Missing text, text that is not a number, NaN and infinity all give nullopt. A bad coordinate
// thus leaves a bus without a location instead of failing the read, as a bad PW_NUMBER field does.
std::optional<double> finite_number(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto d = core::text::parse_decimal(*text, core::text::DecimalGrammar::Std, {.words = true});
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

// Rows that repeat the identity of an earlier row of their object type
// update that object, the fields they state replacing the earlier values
// (as PowerWorld loads an aux file): named with the count and the first
// identities, one part per identity group of the table.
void note_repeated_rows(const map::ObjectTable& table, std::string_view type,
                        std::span<const std::string_view> parts,
                        collect::FindingCollector& findings) {
  const std::size_t n = table.repeated_rows();
  if (n == 0) return;
  constexpr std::size_t kMostShown = 40;  // bytes of one identity text
  std::string named, first;
  for (std::string_view part : parts) {
    if (!named.empty()) named += ", ";
    named += part;
  }
  // With parts {"bus", "id"} and a key of {"5", "1"}, the sample reads `bus 5 id 1`; further
  // samples follow after "; ".
  for (const auto& key : table.repeated_samples()) {
    if (!first.empty()) first += "; ";
    std::size_t g = 0;
    for (std::string_view part : parts) {
      if (g != 0) first += ' ';
      // A key may hold fewer parts than are named. The missing ones read as empty and are printed
      // as a pair of quotes, so the index never runs past the key.
      const std::string_view text = g < key.size() ? key[g] : std::string_view();
      first += std::string(part) + ' ' +
               (text.empty() ? std::string("\"\"") : std::string(text.substr(0, kMostShown)));
      ++g;
    }
  }
  collect::push_finding(findings, codes::READ_POWERWORLD_VALUE_SUBSTITUTED,
                        "PowerWorld .aux DATA " + std::string(type) + " has " +
                            core::num::u64_text(n) + " row(s) repeating the key (" + named +
                            ") of an earlier row; each updates that object, the fields it "
                            "states replacing the earlier values (first: " +
                            first + ")");
}

// State for reading one text. Each object kind has a table that collects merged rows and a vector
// that receives the finished objects, record i becoming element i. read() empties the tables and
// moves the vectors into the network, so an instance serves a single read.
class AuxReader {
 public:
  explicit AuxReader(collect::FindingCollector& findings) : findings_(findings) {}
  TxResult<net::BalancedNetwork> read(std::string_view text, std::optional<std::string_view> name);

 private:
  // Each of these five returns nullopt on success and the first error otherwise. Its table must be
  // merged beforehand, and buses() has to run before the other four because they resolve bus
  // labels.
  std::optional<TxError> buses();
  std::optional<TxError> loads();
  std::optional<TxError> shunts();
  std::optional<TxError> generators();
  std::optional<TxError> branches();

  // Held by reference: the collector must outlive the reader.
  collect::FindingCollector& findings_;
  map::ObjectTable bus_table_ = map::bus_table();
  map::ObjectTable load_table_ = map::load_table();
  map::ObjectTable shunt_table_ = map::shunt_table();
  map::ObjectTable gen_table_ = map::generator_table();
  map::ObjectTable branch_table_ = map::branch_table();
  // Bus number by BusName_NomVolt text. Written by buses() and read through PW_BUS by the later
  // stages.
  LabelMap labels_;
  std::vector<net::Bus> buses_;
  std::vector<net::Load> loads_;
  std::vector<net::Shunt> shunts_;
  std::vector<net::Generator> gens_;
  std::vector<net::Branch> branches_;
};

std::optional<TxError> AuxReader::buses() {
  buses_.reserve(bus_table_.size());
  for (std::size_t i = 0; i < bus_table_.size(); ++i) {
    const FieldRecord r = bus_table_.record(i);
    // The object is appended before its fields are checked. An error midway leaves a half-filled
    // element, which does no harm because read() then returns the error and no network is built
    // from the vectors.
    net::Bus& bus = buses_.emplace_back();
    std::optional<std::uint64_t> id;
    // BusNum takes precedence over Number. A BusNum text that is not a valid id is an error at
    // once; Number is not tried in its place.
    if (auto t = field_text(r, {"BusNum"})) {
      std::uint64_t v = 0;
      if (!try_bus_id(*t, v)) return failure(parse_bus_id("BusNum", *t));
      id = v;
    } else if (auto t2 = field_text(r, {"Number"})) {
      std::uint64_t v = 0;
      if (!try_bus_id(*t2, v)) return failure(parse_bus_id("Number", *t2));
      id = v;
    }
    if (!id)
      return TxError::format_read(std::string(kLabel),
                                  "Bus block row missing a numeric BusNum/Number");
    bus.id = *id;
    if (auto n = field_text(r, {"BusName", "Name"})) bus.name = std::string(*n);
    // Coordinates only where a coordinate field is declared.
    std::string_view lat_name, lon_name;
    const bool located =
        r.has("Latitude:1") || r.has("Longitude:1") || r.has("Latitude") || r.has("Longitude");
    if (located) {
      // Latitude and longitude are taken from the same pair of names, never mixed. With Latitude:1
      // = 40, a blank Longitude:1, Latitude = 41 and Longitude = -88, the first pair fails and the
      // location becomes longitude -88, latitude 41.
      auto lat = finite_number(field_text(r, {"Latitude:1"}));
      auto lon = finite_number(field_text(r, {"Longitude:1"}));
      if (lat && lon) {
        lat_name = "Latitude:1";
        lon_name = "Longitude:1";
      } else {
        lat = finite_number(field_text(r, {"Latitude"}));
        lon = finite_number(field_text(r, {"Longitude"}));
        if (lat && lon) {
          lat_name = "Latitude";
          lon_name = "Longitude";
        }
      }
      // A non-empty `lat_name` means both optionals hold a value, so they can be dereferenced.
      // Location takes the longitude first.
      if (!lat_name.empty()) bus.location = net::Location{*lon, *lat, std::nullopt};
    }
    copy_fields_to_extras(r, {"SubNum", "SubNumber", "OwnerNum", "OwnerNumber", "BANumber"},
                          bus.extras);
    if (located) {
      // Coordinates that did not become the location go to the extras, so that a half-stated or
      // second pair is not lost. When neither pair was complete both names are empty and all four
      // fields are offered.
      for (FieldName c : Names{"Latitude:1", "Longitude:1", "Latitude", "Longitude"}) {
        if (c.text() != lat_name && c.text() != lon_name) copy_fields_to_extras(r, {c}, bus.extras);
      }
    }
    // BusCat decides when it is one of the three known texts. Any other text, such as "PQ", leaves
    // `kind` empty and the slack flag below settles it.
    std::optional<net::BusType> kind;
    if (const map::Found cat = r.find("BusCat")) {
      std::string_view t = map::tidy(*cat);
      if (map::is_text(t, "PV")) kind = net::BusType::pv;
      if (map::is_text(t, "Slack")) kind = net::BusType::ref;
      if (map::is_text(t, "Disconnected")) kind = net::BusType::isolated;
    }
    if (!kind) {
      // Only "yes", in any letter case, makes a reference bus; a missing flag or other text gives
      // pq. The generators may still change the kind through promote_generator_buses() at the end
      // of read().
      auto slack = field_text(r, {"BusSlack", "Slack"});
      kind = slack && core::text::ascii_ieq(*slack, "yes") ? net::BusType::ref : net::BusType::pq;
    }
    bus.kind = *kind;
    PW_NUMBER(vm, 1.0, "BusPUVolt", "Vpu");
    PW_NUMBER(va, 0.0, "BusAngle", "Vangle");
    PW_NUMBER(kv, 0.0, "BusNomVolt", "NomkV");
    PW_NUMBER(vmax, 1.1, "BusVoltLimHigh:1", "LimitHighA", "BusVMax");
    PW_NUMBER(vmin, 0.9, "BusVoltLimLow:1", "LimitLowA", "BusVMin");
    PW_WHOLE(area, "AreaNum", "AreaNumber");
    PW_WHOLE(zone, "ZoneNum", "ZoneNumber");
    bus.vm = vm;
    bus.va = va;
    bus.base_kv = kv;
    bus.vmax = vmax;
    bus.vmin = vmin;
    // A bus that states no area or zone gets 0.
    bus.area = area.value_or(0);
    bus.zone = zone.value_or(0);
    // If two buses carry the same label, the later one replaces the earlier, and equipment that
    // refers to the label resolves to it.
    if (auto label = field_text(r, {"BusName_NomVolt"})) labels_[std::string(*label)] = bus.id;
  }
  return std::nullopt;
}

std::optional<TxError> AuxReader::loads() {
  loads_.reserve(load_table_.size());
  for (std::size_t i = 0; i < load_table_.size(); ++i) {
    const FieldRecord r = load_table_.record(i);
    net::Load& load = loads_.emplace_back();
    // One declared total is enough to take this path. The component fields are then neither added
    // nor copied to the extras, which avoids counting the same demand twice.
    if (r.has("LoadMW") || r.has("LoadMVR")) {
      PW_FIELD(p, 0.0, "LoadMW");
      PW_FIELD(q, 0.0, "LoadMVR");
      load.p = p;
      load.q = q;
    } else {
      PW_NUMBER(ps, 0.0, "LoadSMW", "SMW");
      PW_NUMBER(pi, 0.0, "LoadIMW", "IMW");
      PW_NUMBER(pz, 0.0, "LoadZMW", "ZMW");
      PW_NUMBER(qs, 0.0, "LoadSMVR", "SMvar");
      PW_NUMBER(qi, 0.0, "LoadIMVR", "IMvar");
      PW_NUMBER(qz, 0.0, "LoadZMVR", "ZMvar");
      load.p = (pz + pi) + ps;
      load.q = (qz + qi) + qs;
      // The network keeps a single p and q per load, so a split into components would be lost in
      // the sum. With SMW 10, IMW 2 and ZMW 3, p is 15 and the component fields go to the extras;
      // with SMW 10 alone, p is 10 and nothing needs keeping.
      if (pi != 0.0 || pz != 0.0 || qi != 0.0 || qz != 0.0)
        copy_fields_to_extras(
            r, {"LoadSMW", "LoadSMVR", "LoadIMW", "LoadIMVR", "LoadZMW", "LoadZMVR"}, load.extras);
    }
    copy_ids_to_extras(r, {"LoadID", "ID"}, i, load.extras);
    PW_BUS(bus, "BusName_NomVolt", "BusNum");
    PW_IN_SERVICE(on, "LoadStatus", "Status");
    load.bus = bus;
    load.in_service = on;
  }
  return std::nullopt;
}

std::optional<TxError> AuxReader::shunts() {
  shunts_.reserve(shunt_table_.size());
  for (std::size_t i = 0; i < shunt_table_.size(); ++i) {
    const FieldRecord r = shunt_table_.record(i);
    net::Shunt& shunt = shunts_.emplace_back();
    copy_ids_to_extras(r, {"ShuntID", "ID"}, i, shunt.extras);
    copy_fields_to_extras(r, {"SSCMode", "ShuntMode"}, shunt.extras);
    PW_BUS(bus, "BusName_NomVolt", "BusNum");
    // The MW and Mvar figures are stored as g and b unchanged; no division by the system base
    // takes place here.
    PW_NUMBER(g, 0.0, "ShuntMW", "SSNMW", "MWNom");
    PW_NUMBER(b, 0.0, "ShuntMVR", "SSNMVR", "MvarNom");
    PW_IN_SERVICE(on, "ShuntStatus", "SSStatus", "Status");
    shunt.bus = bus;
    shunt.g = g;
    shunt.b = b;
    shunt.in_service = on;
  }
  return std::nullopt;
}

std::optional<TxError> AuxReader::generators() {
  gens_.reserve(gen_table_.size());
  for (std::size_t i = 0; i < gen_table_.size(); ++i) {
    const FieldRecord r = gen_table_.record(i);
    net::Generator& gen = gens_.emplace_back();
    PW_BUS(bus, "BusName_NomVolt", "BusNum");
    PW_NUMBER(pg, 0.0, "GenMW", "GenMWSetPoint", "MWSetPoint");
    PW_NUMBER(qg, 0.0, "GenMVR", "GenMvrSetPoint", "MvarSetPoint");
    PW_NUMBER(pmax, 0.0, "GenMWMax", "MWMax");
    PW_NUMBER(pmin, 0.0, "GenMWMin", "MWMin");
    PW_NUMBER(qmax, 0.0, "GenMVRMax", "MvarMax");
    PW_NUMBER(qmin, 0.0, "GenMVRMin", "MvarMin");
    PW_NUMBER(vg, 1.0, "GenVoltSet", "VoltSet");
    PW_NUMBER(mbase, 100.0, "GenMVABase", "MVABase");
    PW_IN_SERVICE(on, "GenStatus", "Status");
    gen.bus = bus;
    gen.pg = pg;
    gen.qg = qg;
    gen.pmax = pmax;
    gen.pmin = pmin;
    gen.qmax = qmax;
    gen.qmin = qmin;
    gen.vg = vg;
    gen.mbase = mbase;
    gen.in_service = on;
    if (auto model = field_text(r, {"GenCostModel"})) {
      // Quotes left around the text would defeat the comparison below, so every leading and
      // trailing one is removed first.
      std::string_view m = *model;
      while (!m.empty() && m.front() == '"') m.remove_prefix(1);
      while (!m.empty() && m.back() == '"') m.remove_suffix(1);
      // Other cost models set no cost on the generator and raise no error.
      if (core::text::ascii_ieq(trim(m), "cubic")) {
        PW_FIELD(f, 1.0, "GenFuelCost");
        PW_FIELD(d, 0.0, "GenIOD");
        PW_FIELD(c, 0.0, "GenIOC");
        PW_FIELD(b, 0.0, "GenIOB");
        PW_FIELD(k, 0.0, "GenFixedCost");
        // Highest power first: cubic, square, linear, constant. The fuel cost scales all four, the
        // fixed cost included. With f = 2, d = 0, c = 0.01, b = 10 and k = 100 the coefficients
        // are 0, 0.02, 20 and 200.
        const double coeffs[] = {d * f, c * f, b * f, k * f};
        bool any = false;
        for (double v : coeffs) any = any || v != 0.0;
        // An all-zero curve carries no information, so `gen.cost` stays unset instead of
        // describing a free generator.
        if (any) {
          net::GenCost cost;
          cost.model = 2;
          // Must equal the number of entries in `coeffs`.
          cost.ncost = 4;
          cost.coeffs.assign(std::begin(coeffs), std::end(coeffs));
          gen.cost = std::move(cost);
        }
      }
    }
  }
  return std::nullopt;
}

// Works in two passes: the first reads every record into a branch and notes its ends and circuit,
// the second numbers parallel branches in record order and decides which circuit texts to keep.
// The second pass has two ways of counting that must give the same ordinals.
std::optional<TxError> AuxReader::branches() {
  const std::size_t n = branch_table_.size();
  branches_.reserve(n);
  // The circuit each record states and its bus pair, checked against the
  // pair's ordinal once every branch is read, without walking the branches
  // again.
  struct Stated {
    std::uint64_t from, to;
    map::Found circuit;
  };
  // Indexed in step with `branches_`: entry i describes branch i.
  std::vector<Stated> stated(n);
  for (std::size_t i = 0; i < n; ++i) {
    const FieldRecord r = branch_table_.record(i);
    net::Branch& br = branches_.emplace_back();
    auto device = field_text(r, {"BranchDeviceType"});
    const bool transformer = device && map::is_text(*device, "Transformer");
    PW_BUS(from, "BusName_NomVolt", "BusNum", "BusNumFrom");
    PW_BUS(to, "BusName_NomVolt:1", "BusNum:1", "BusNumTo");
    // Circuit is consulted only when LineCircuit is not found.
    map::Found circuit = r.find("LineCircuit");
    if (!circuit) circuit = r.find("Circuit");
    copy_fields_to_extras(r, {"LineLength"}, br.extras);
    PW_NUMBER(tap, 1.0, "LineTap:1", "Tapxfbase", "LineXFRatio", "LineTap");
    PW_NUMBER(shift, 0.0, "LinePhase", "Phase");
    // A transformer without a stated ratio gets 1.0, while any other device stores 0 whatever
    // ratio it states. A nonzero tap therefore marks a transformer.
    br.tap = transformer ? tap : 0.0;
    br.shift = shift;
    // The device type is kept unless the ratio and shift already say it.
    if (device) {
      // Examples: a Transformer with tap 1 is evident from the tap and its type is dropped, as is
      // a Line with no shift. A Line with a shift of 30, a Transformer with tap and shift both 0,
      // or any third device type keeps its text.
      const bool moves = br.tap != 0.0 || br.shift != 0.0;
      if (!((transformer && moves) || (map::is_text(*device, "Line") && !moves)))
        br.extras.insert_or_assign("BranchDeviceType", core::json::Value(std::string(*device)));
    }
    PW_NUMBER(rr, 0.0, "LineR", "LineR:1", "R", "Rxfbase");
    PW_NUMBER(xx, 0.0, "LineX", "LineX:1", "X", "Xxfbase");
    PW_NUMBER(bb, 0.0, "LineC", "LineC:1", "B", "Bxfbase");
    PW_NUMBER(ra, 0.0, "LineAMVA", "LimitMVAA");
    PW_NUMBER(rb, 0.0, "LineAMVA:1", "LineBMVA", "LimitMVAB");
    PW_NUMBER(rc, 0.0, "LineAMVA:2", "LineCMVA", "LimitMVAC");
    PW_IN_SERVICE(on, "LineStatus", "Status");
    stated[i] = Stated{from, to, circuit};
    br.from = from;
    br.to = to;
    br.r = rr;
    br.x = xx;
    br.b = bb;
    br.rate_a = ra;
    br.rate_b = rb;
    br.rate_c = rc;
    br.in_service = on;
  }
  // A circuit that only repeats the pair's ordinal (its count so far) is not
  // kept.
  const auto keep_circuit = [&](std::size_t i, std::uint64_t k) {
    const map::Found circuit = stated[i].circuit;
    // `k` counts from 1 and is_ordinal() is given k - 1. For three branches between the same buses
    // with circuits 1, 2 and 5, the first two match their places and are dropped, and 5 is kept
    // because the third place is not 5.
    if (circuit && !is_ordinal(map::tidy(*circuit), k - 1))
      branches_[i].extras.insert_or_assign("LineCircuit", core::json::Value(std::string(*circuit)));
  };
  // Branches listed by from bus, a few per bus, count their pairs within
  // the run of their from bus; any other order counts them in a table.
  constexpr std::size_t kRun = 16;
  // The from buses must rise strictly from run to run, so that a bus has one run and no earlier
  // branch of a pair lies outside it. The order 1, 1, 2, 5 qualifies; 1, 2, 1 does not, as the
  // last branch could repeat a pair of the first.
  bool by_from = true;
  for (std::size_t i = 1, run = 0; i < n && by_from; ++i) {
    if (stated[i].from != stated[i - 1].from) {
      by_from = stated[i].from > stated[i - 1].from;
      run = i;
    } else {
      // Caps a run at 16 branches, which bounds the backward scan below to 15 comparisons per
      // branch.
      by_from = i - run < kRun;
    }
  }
  if (by_from) {
    for (std::size_t i = 0, run = 0; i < n; ++i) {
      if (i != 0 && stated[i].from != stated[i - 1].from) run = i;
      std::uint64_t k = 1;
      // Starts at 1 for the branch itself and adds the earlier ones with the same to bus. A run
      // with to buses 7, 8, 7 gives 1, 1, 2.
      for (std::size_t j = run; j < i; ++j) k += stated[j].to == stated[i].to;
      keep_circuit(i, k);
    }
    return std::nullopt;
  }
  PairCounts pairs;
  pairs.reserve(n);
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = 0; i < n; ++i) {
    // The guard keeps the look-ahead inside `stated`; the last 16 branches are counted without a
    // prefetch.
    if (i + kAhead < n) pairs.prefetch(stated[i + kAhead].from, stated[i + kAhead].to);
    // Branches must be bumped in record order, since the count returned is the ordinal that
    // keep_circuit() compares.
    keep_circuit(i, pairs.bump(stated[i].from, stated[i].to));
  }
  return std::nullopt;
}

// Takes the base and name from comment lines, parses the sections, then turns each object kind
// into its vector in stages and assembles and validates the network. The first error ends the
// read.
TxResult<net::BalancedNetwork> AuxReader::read(std::string_view text,
                                               std::optional<std::string_view> case_name) {
  // The caller's name is a starting value: an export mark in the text replaces it, and the last
  // such mark wins.
  std::string name = case_name ? std::string(*case_name) : std::string("case");
  double base = 100.0;
  // Only lines holding one of the two marks can state the base or the name:
  // the text is searched for them, and each such line is read in order.
  constexpr std::string_view kBase = "// baseMVA ";
  constexpr std::string_view kMark = "kelvane export: ";
  std::size_t next_base = text.find(kBase);
  std::size_t next_mark = text.find(kMark);
  while (next_base != std::string_view::npos || next_mark != std::string_view::npos) {
    // npos is the largest value of its type, so the minimum picks the mark that exists when the
    // other has run out.
    const std::size_t hit = std::min(next_base, next_mark);
    const std::size_t lf = text.rfind('\n', hit);
    const std::size_t start = lf == std::string_view::npos ? 0 : lf + 1;
    std::size_t end = text.find('\n', hit);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view raw = text.substr(start, end - start);
    if (!last && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string_view line = trim(raw);
    // The base mark must open the trimmed line, while the name mark may stand anywhere in it. 11
    // is the length of `kBase`, its trailing space included. A number that does not parse leaves
    // the earlier base in force.
    if (line.starts_with(kBase)) {
      if (auto d = core::text::parse_decimal(trim(line.substr(11)), core::text::DecimalGrammar::Std,
                                             {.words = true}))
        base = *d;
    } else if (auto at = line.find(kMark); at != std::string_view::npos) {
      name = std::string(trim(line.substr(at + kMark.size())));
    }
    if (last) break;
    // Each position at or before the line's end moves past it, so a line holding several marks is
    // read once and the loop advances. A position further on is still valid and is left alone.
    if (next_base != std::string_view::npos && next_base <= end) next_base = text.find(kBase, end);
    if (next_mark != std::string_view::npos && next_mark <= end) next_mark = text.find(kMark, end);
  }
  std::vector<std::string_view> lines = split_lines(text);
  PW_TRY(doc, parse_sections(lines, 0, text));
  // The sections view the text, not the lines.
  lines = std::vector<std::string_view>();
  bool any_data = false;
  // Keyed by the type as written, so two spellings that differ in case are counted and reported
  // apart. The map's order makes the findings come out sorted by type.
  std::map<std::string, std::uint64_t> not_modelled;
  // The sections of each modelled kind, in order: "transformer" sections
  // merge into the branch table without creating records.
  enum class Kind { bus, gen, load, shunt, branch, transformer, none };
  // The pointers lead into `doc.sections`, which must not grow or shrink from here on.
  std::vector<std::pair<Kind, DataSection*>> modelled;
  for (AuxSection& s : doc.sections) {
    auto* data = std::get_if<DataSection>(&s);
    if (!data) continue;
    any_data = true;
    const std::string type = core::text::ascii_lower(data->object_type);
    const Kind kind = type == "bus"           ? Kind::bus
                      : type == "gen"         ? Kind::gen
                      : type == "load"        ? Kind::load
                      : type == "shunt"       ? Kind::shunt
                      : type == "branch"      ? Kind::branch
                      : type == "transformer" ? Kind::transformer
                                              : Kind::none;
    if (kind != Kind::none) {
      modelled.emplace_back(kind, data);
    } else if (data->row_count() != 0) {
      not_modelled[data->object_type] += data->row_count();
    }
  }
  // Any DATA section satisfies this, modelled or not; a text with SCRIPT sections alone fails.
  if (!any_data) return TxError::format_read(std::string(kLabel), "no DATA blocks found");
  for (const auto& [type, rows] : not_modelled) {
    collect::push_finding(findings_, codes::READ_POWERWORLD_RETAINED_SOURCE_ONLY,
                          "PowerWorld .aux DATA " + type + " has " + core::num::u64_text(rows) +
                              " row(s) not modeled in BalancedNetwork; retained only in source "
                              "text for same-format writeback");
  }
  // Each table is merged just before its records are made and given back,
  // with the values of its sections, right after: the later tables take
  // their room.
  auto merge = [&modelled](map::ObjectTable& table, Kind a, Kind b) {
    for (auto [kind, data] : modelled) {
      if (kind != a && kind != b) continue;
      bool create = kind != Kind::transformer;
      if (kind == Kind::bus) {
        create = false;
        // A bus section creates records only if it has a number column, because buses() rejects a
        // record without one. A section keyed by name alone can add fields to buses already known.
        for (const auto& f : data->fields)
          create =
              create || core::text::ascii_ieq(f, "BusNum") || core::text::ascii_ieq(f, "Number");
      }
      table.merge_section(*data, create);
    }
  };
  auto done = [&modelled](map::ObjectTable& table, Kind a, Kind b) {
    table = map::ObjectTable({});
    for (auto [kind, data] : modelled) {
      if (kind != a && kind != b) continue;
      data->values = std::vector<aux::Value>();
      data->subdata = decltype(data->subdata)();
    }
  };
  using Stage = std::optional<TxError> (AuxReader::*)();
  struct StageOf {
    map::ObjectTable* table;
    Kind a, b;
    Stage make;
    std::string_view type;
    std::array<std::string_view, 3> key;  // one part per identity group
    std::size_t groups;
  };
  // The order matters for the first entry, as buses() fills the labels the others resolve. Branch
  // is the one stage that takes two section kinds; the rest repeat their own kind.
  const StageOf stages[] = {
      {&bus_table_, Kind::bus, Kind::bus, &AuxReader::buses, "Bus", {"bus"}, 1},
      {&load_table_, Kind::load, Kind::load, &AuxReader::loads, "Load", {"bus", "id"}, 2},
      {&shunt_table_, Kind::shunt, Kind::shunt, &AuxReader::shunts, "Shunt", {"bus", "id"}, 2},
      {&gen_table_, Kind::gen, Kind::gen, &AuxReader::generators, "Gen", {"bus", "id"}, 2},
      {&branch_table_, Kind::branch, Kind::transformer, &AuxReader::branches, "Branch",
       {"from bus", "to bus", "circuit"}, 3},
  };
  for (const StageOf& st : stages) {
    merge(*st.table, st.a, st.b);
    if (auto e = (this->*st.make)()) return std::move(*e);
    // Has to come before done(), which replaces the table and with it the repeat counts and sample
    // keys.
    note_repeated_rows(*st.table, st.type, std::span(st.key.data(), st.groups), findings_);
    done(*st.table, st.a, st.b);
  }
  // Needs the buses and generators while both vectors are still here, so it precedes the moves
  // below; the same holds for infer_coordinate_space().
  promote_generator_buses(buses_, gens_);
  auto network = net::BalancedNetwork::new_named(name, base);
  net::NetworkBody& body = network.make_mut();
  // Set to 60 Hz for every text; no field is read for it.
  body.base_frequency = 60.0;
  body.source_format = net::SourceFormat::powerworld;
  body.geo = infer_coordinate_space(buses_);
  body.buses.mut() = std::move(buses_);
  body.branches.mut() = std::move(branches_);
  body.shunts.mut() = std::move(shunts_);
  network.loads_mut() = std::move(loads_);
  network.generators_mut() = std::move(gens_);
  // The network is marked as validated only after this check has passed; a failure returns the
  // error instead of the network.
  if (auto failure = net::validate_network(network, kLabel)) return std::move(*failure);
  network.mark_validated();
  return network;
}

#undef PW_TRY
#undef PW_NUMBER
#undef PW_FIELD
#undef PW_WHOLE
#undef PW_BUS
#undef PW_IN_SERVICE

}  // namespace

TxResult<network::BalancedNetwork> read_aux(std::string_view text,
                                            std::optional<std::string_view> case_name,
                                            collect::FindingCollector& findings) {
  // A fresh reader for each call, so no tables or labels carry over. Findings pushed before an
  // error stay in the caller's collector.
  return AuxReader(findings).read(text, case_name);
}

}  // namespace kelvane::tx::format::powerworld::aux
