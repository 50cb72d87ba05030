/*
 * Reads PSS/E RAW text into a balanced network. A cursor yields lines; after the header and
 * titles, the section reader splits them into fields and hands the records to the case builder,
 * which collects rows in vectors. `assemble` then moves those rows into network tables, and
 * `complete` resolves regulated nodes, drops dangling bus references and validates. The substation
 * block has to be read between these two steps, because node numbers are resolved through the
 * detailed connectivity. An error ends the read at once, while tolerated oddities become findings
 * in the shared collector.
 */
#include "tx/format/psse/reader.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/diagnostic/codes.hpp"
#include "core/table/text_hasher.hpp"
#include "core/text/text.hpp"
#include "tx/format/psse/facts.hpp"
#include "tx/format/psse/fields.hpp"
#include "tx/format/psse/records.hpp"
#include "tx/format/psse/structure.hpp"
#include "tx/format/psse/transformers.hpp"
#include "tx/format/psse/vsc.hpp"
#include "tx/format/psse/try.hpp"
#include "tx/format/psse_rawx/substations.hpp"
#include "tx/network/identity.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::tx::format::psse {

namespace net = kelvane::tx::network;
namespace text = core::text;
namespace codes = core::diagnostic::codes;

namespace {

// The location of findings: the current record's bytes, or none.
class Tracker {
 public:
  // Tracking needs a location already present in the collector. Its source and base are copied
  // here because `clear` drops that location, and `set` has to build later ones from the same two
  // values.
  Tracker(collect::FindingCollector& c, bool track) : c_(c) {
    if (track && c.location) {
      on_ = true;
      source_ = c.location->source;
      base_ = c.location->base;
    }
  }
  void set(std::size_t start, std::size_t end) {
    if (on_) c_.location = collect::Location{start, end, source_, base_};
  }
  // Moves the end alone, so that a finding on a multi-line record covers the bytes from its first
  // line to the last continuation line read. After `clear` there is no location to widen and
  // nothing happens.
  void extend(std::size_t end) {
    if (on_ && c_.location) c_.location->end = end;
  }
  void clear() {
    if (on_) c_.location.reset();
  }

 private:
  collect::FindingCollector& c_;
  bool on_ = false;
  std::string_view source_;
  std::uint64_t base_ = 0;
};

// The byte range of the trimmed line within the text.
std::pair<std::size_t, std::size_t> trimmed_range(const RawLine& line, std::string_view trimmed) {
  // `trimmed` must be a view into `line.text`, because the start comes from the distance between
  // the two data pointers. A line at offset 100 with two leading blanks and five trimmed bytes
  // gives 102 to 107.
  const std::size_t start =
      line.offset + static_cast<std::size_t>(trimmed.data() - line.text.data());
  return {start, start + trimmed.size()};
}

// A continuation line may begin with a plain 0 as data, such as a zero resistance, so a first
// field of "0" is not enough. It ends the section when it stands alone or when the line also holds
// one of the section phrases: "0, 0.1, 100" is read as data.
bool is_continuation_terminator(std::string_view trimmed) {
  if (trimmed == "q" || trimmed == "Q") return true;
  Fields f = split_fields(trimmed);
  if (f.empty() || f[0].view() != "0") return false;
  if (f.size() == 1) return true;
  // The upper-cased copy lets the phrases match in whatever letter case the line uses.
  const std::string upper = text::ascii_upper(trimmed);
  return upper.find("END OF") != std::string::npos || upper.find("BEGIN ") != std::string::npos ||
         upper.find("START OF ") != std::string::npos;
}

// The next line of a multi-line record.
TxResult<std::string_view> read_continuation_line(LineCursor& cursor, std::string_view record,
                                                  std::string_view line_name, Tracker& where) {
  // Blank and comment lines between the lines of a record are passed over. A terminator in the
  // middle of a record is an error rather than the end of the section, since the record would lack
  // fields its reader needs.
  while (auto line = next_line(cursor)) {
    const std::string_view trimmed = text::trim(line->text);
    if (is_skipped_line(trimmed)) continue;
    if (is_continuation_terminator(trimmed)) {
      std::string m = "PSS/E ";
      m += record;
      m += " record ended before ";
      m += line_name;
      m += ": found section terminator `";
      m += trimmed;
      m += "`";
      return raw_error(std::move(m));
    }
    where.extend(trimmed_range(*line, trimmed).second);
    return trimmed;
  }
  return raw_error("PSS/E " + std::string(record) + " record ended before " +
                   std::string(line_name));
}

// Records whose readers are not in this build: their lines are framed and
// counted as an unmodelled section.
void count_unmodelled(SectionState& state, std::string_view section, std::uint64_t lines) {
  // The lookup goes by view first, so a string key is built just once per section name, when its
  // tally starts at zero.
  auto it = state.tally.find(section);
  if (it == state.tally.end()) it = state.tally.emplace(std::string(section), 0).first;
  it->second += lines;
}

// Whether the first field of a trimmed line can read "0": it starts with
// "0", a quote, a comma (a leading one is skipped) or a byte above ASCII.
bool may_open_with_zero(std::string_view trimmed) {
  if (trimmed.empty()) return false;
  const char c = trimmed.front();
  // A first-byte filter that may answer yes for a data line but must not answer no for a
  // terminator. The caller splits the fields of the lines let through and compares the first one
  // with "0".
  return c == '0' || c == '\'' || c == '"' || c == ',' || static_cast<unsigned char>(c) >= 0x80;
}

// The number of lines from `pos` up to the next line that looks like a
// terminator (its first non-blank character a 0 not followed by a digit or a
// point): room to reserve for the records of a section.
std::size_t section_line_estimate(std::string_view text, std::size_t pos) {
  // The result is a capacity hint: a count that is off costs memory or a later reallocation and
  // changes no row.
  std::size_t lines = 0;
  while (pos < text.size()) {
    std::size_t at = pos;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at < text.size() && text[at] == '0') {
      // "0.5", "01" and "0E3" open data lines and are counted, while "0 /" and a lone 0 stop the
      // count. A 0 that is the last byte of the text is treated as if a newline followed it.
      const char next = at + 1 < text.size() ? text[at + 1] : '\n';
      if (!(next >= '0' && next <= '9') && next != '.' && next != 'e' && next != 'E') break;
    }
    if (at < text.size() && text[at] != '\n' && text[at] != '\r' && text[at] != '@') ++lines;
    const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
    // A last line without a newline has been counted by now, so the loop can stop here.
    if (nl == nullptr) break;
    pos = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1;
  }
  return lines;
}

// Room is measured from what the vector holds already, since two sections can feed one table, as
// fixed and switched shunts do. With 100 rows, a capacity of 120 and 50 more expected, it reserves
// 150; with 10 more expected it does nothing.
template <class T>
void reserve_more(std::vector<T>& v, std::size_t more) {
  if (v.capacity() - v.size() < more) v.reserve(v.size() + more);
}

// Appends the record a reader gives, or returns its failure: the record
// moves once, from the result into its table.
template <class T>
std::optional<TxError> append(std::vector<T>& table, TxResult<T>&& record) {
  if (!record) return std::move(record).error();
  table.push_back(std::move(record).value());
  return std::nullopt;
}

// `assemble` hands solver parameters to the network only when this holds, so a text that states
// none leaves the network's own field untouched.
bool any_solver_field(const net::SolverParams& s) {
  return s.newton_tolerance || s.max_iterations || s.zero_impedance_threshold || s.adjust_taps ||
         s.adjust_area_interchange || s.adjust_phase_shift || s.adjust_dc_taps ||
         s.adjust_switched_shunt;
}

}  // namespace

// ---------------------------------------------------------------- case builder

struct RawCaseBuilder::State {
  // Rows stay in these vectors in the order they were read until `assemble` moves them out.
  // Pending regulated nodes name a row by its index, so rows may be appended but not removed or
  // reordered.
  std::vector<net::Bus> buses;
  std::vector<net::Load> loads;
  std::vector<net::Shunt> shunts;
  std::vector<net::Branch> branches;
  std::vector<net::Switch> switches;
  std::vector<net::Generator> generators;
  std::vector<net::Area> areas;
  std::vector<net::Transformer3W> transformers;
  std::vector<net::Hvdc> links;
  // VSC DC lines, made links once the buses' base voltages are known.
  std::vector<std::pair<VscRecord, net::Extras>> vsc;
  // FACTS devices, made compensators once the buses' base voltages are
  // known.
  std::vector<std::pair<FactsRecord, net::Extras>> facts;
  // Runs parallel to `generators`: entry i holds the properties kept from the record of unit i,
  // and is empty where nothing was kept.
  std::vector<net::Properties> retained;
  // Node numbers that records state for regulation. They wait here because the nodes they name are
  // not known while the sections are being read.
  std::vector<PendingRegulatedNode> pending;
  BusIdRegistry machine_ids;
  // Area, zone and base voltage by bus, filled by `bus` and read by the load and transformer
  // readers.
  BusFacts bus_facts;
  net::SolverParams solver;
};

RawCaseBuilder::RawCaseBuilder(std::uint32_t revision, double sbase,
                               collect::FindingCollector& collector)
    : s_(std::make_unique<State>()), revision_(revision), sbase_(sbase), collector_(collector) {}

// Defined here, where `State` is a complete type, because destroying the owned state needs its
// definition.
RawCaseBuilder::~RawCaseBuilder() = default;

void RawCaseBuilder::reserve(RawSection section, std::size_t records) {
  switch (section) {
    case RawSection::Bus:
      reserve_more(s_->buses, records);
      s_->bus_facts.reserve(records);
      break;
    case RawSection::Load:
      reserve_more(s_->loads, records);
      break;
    case RawSection::FixedShunt:
    case RawSection::SwitchedShunt:
      reserve_more(s_->shunts, records);
      break;
    case RawSection::Generator:
      reserve_more(s_->generators, records);
      // Each unit adds one entry to both vectors, so they grow together.
      reserve_more(s_->retained, records);
      break;
    case RawSection::Branch:
    case RawSection::Transformer:
      reserve_more(s_->branches, records);
      break;
    case RawSection::SystemSwitchingDevice:
      reserve_more(s_->switches, records);
      break;
    default:
      break;
  }
}

std::optional<TxError> RawCaseBuilder::bus(const Fields& f) {
  auto bus = read_bus(f, revision_);
  if (!bus) return std::move(bus).error();
  const net::Bus& b = bus.value();
  // The facts are copied before the row is moved, because `b` refers into the result that the next
  // line empties.
  s_->bus_facts.set(b.id, {b.area, b.zone, b.base_kv});
  s_->buses.push_back(std::move(bus).value());
  return std::nullopt;
}

std::optional<TxError> RawCaseBuilder::load(const Fields& f) {
  // Retained area and zone values that repeat the bus's are left out.
  return append(s_->loads, read_load(f, revision_, collector_, &s_->bus_facts));
}

std::optional<TxError> RawCaseBuilder::fixed_shunt(const Fields& f) {
  return append(s_->shunts, read_fixed_shunt(f));
}

std::optional<TxError> RawCaseBuilder::generator(const Fields& f) {
  auto read = read_generator(f, revision_, s_->machine_ids);
  if (!read) return std::move(read).error();
  GeneratorRecord& g = read.value();
  // A node of 0 means the record names none. The index is the current size, taken before the row
  // is pushed: with three units held, the entry says 3, which is where this unit lands.
  if (g.nreg != 0)
    s_->pending.push_back(
        {PendingRegulatedNode::Kind::Generator, s_->generators.size(), 0, g.nreg});
  s_->generators.push_back(std::move(g.generator));
  s_->retained.push_back(std::move(g.retained));
  return std::nullopt;
}

std::optional<TxError> RawCaseBuilder::branch(const Fields& f) {
  return append(s_->branches, read_branch(f, revision_));
}

std::optional<TxError> RawCaseBuilder::switching_device(const Fields& f) {
  return append(s_->switches, read_system_switching_device(f));
}

// `more` must point to three lines for a two-winding record and four for a three-winding one. A
// two-winding transformer becomes a row of `branches`, a three-winding one a row of its own table,
// and the kind of a pending node records which table its index belongs to.
std::optional<TxError> RawCaseBuilder::transformer(const Fields& line1, const Fields* more,
                                                   bool three) {
  if (!three) {
    auto read = read_two_winding_transformer(line1, more[0], more[1], more[2], sbase_, revision_,
                                             s_->bus_facts, collector_);
    if (!read) return std::move(read).error();
    TwoWindingRecord& t = read.value();
    if (t.node != 0)
      s_->pending.push_back(
          {PendingRegulatedNode::Kind::TwoWinding, s_->branches.size(), 0, t.node});
    s_->branches.push_back(std::move(t.branch));
    return std::nullopt;
  }
  auto read = read_three_winding_transformer(line1, more[0], more[1], more[2], more[3], sbase_,
                                             revision_, s_->bus_facts, collector_);
  if (!read) return std::move(read).error();
  ThreeWindingRecord& t = read.value();
  // Each winding can regulate a node of its own, so one transformer may leave up to three pending
  // entries with the same index, told apart by `w`.
  for (std::uint8_t w = 0; w < 3; ++w)
    if (t.nodes[w] != 0)
      s_->pending.push_back({PendingRegulatedNode::Kind::ThreeWindingWinding,
                             s_->transformers.size(), w, t.nodes[w]});
  s_->transformers.push_back(std::move(t.transformer));
  return std::nullopt;
}

std::optional<TxError> RawCaseBuilder::two_terminal_dc(const Fields& control,
                                                       const Fields& rectifier,
                                                       const Fields& inverter) {
  // The record's place among the two-terminal lines, counted from 1. The size of `links` gives it
  // because VSC lines wait in a separate list until `assemble`.
  return append(s_->links, read_two_terminal_dc(control, rectifier, inverter, s_->links.size() + 1,
                                                collector_));
}

std::optional<TxError> RawCaseBuilder::vsc_dc(const Fields& control, const Fields& converter1,
                                              const Fields& converter2) {
  KV_TRY(r, read_vsc_record(control, converter1, converter2));
  net::Extras kept;
  // The source tokens travel beside the parsed record until `vsc_links` merges them into the
  // extras of the finished link.
  retain_vsc_tokens(kept, control, converter1, converter2);
  s_->vsc.emplace_back(std::move(r), std::move(kept));
  return std::nullopt;
}

std::optional<TxError> RawCaseBuilder::facts(const Fields& f) {
  net::Extras kept;
  KV_TRY(r, read_facts_record(f, revision_, kept));
  // The extras filled while reading go with the record. They reach the network when the device
  // becomes a compensator and are dropped with a device that is skipped.
  s_->facts.emplace_back(std::move(r), std::move(kept));
  return std::nullopt;
}

std::optional<TxError> RawCaseBuilder::switched_shunt(const Fields& f) {
  auto read = read_switched_shunt(f, revision_, collector_);
  if (!read) return std::move(read).error();
  SwitchedShuntRecord& sh = read.value();
  // The index counts fixed shunts too, as both kinds share one vector: after four fixed shunts,
  // the first switched shunt is row 4.
  if (sh.nreg != 0)
    s_->pending.push_back(
        {PendingRegulatedNode::Kind::SwitchedShunt, s_->shunts.size(), 0, sh.nreg});
  s_->shunts.push_back(std::move(sh.shunt));
  return std::nullopt;
}

// Asked before a record is appended, the size of its table is the position the record will take.
std::uint32_t RawCaseBuilder::count(Table table) const {
  switch (table) {
    case Table::Branches:
      return static_cast<std::uint32_t>(s_->branches.size());
    case Table::ThreeWinding:
      return static_cast<std::uint32_t>(s_->transformers.size());
    case Table::Shunts:
      break;
  }
  return static_cast<std::uint32_t>(s_->shunts.size());
}

std::optional<TxError> RawCaseBuilder::area(const Fields& f) {
  return append(s_->areas, read_area(f));
}

void RawCaseBuilder::system_wide(const Fields& f) {
  read_system_wide_record(f, s_->solver, collector_);
}

namespace {

// The links of the VSC DC lines, after the two-terminal ones, each
// converter's station named after its line (a repeated name numbered).
bool finite_link(const net::Hvdc& h) {
  // Tells `vsc_links` whether stated set points led to powers, losses or limits that overflowed or
  // are not numbers. Both converters must be present, as they are dereferenced without a test; a
  // set point that is not stated counts as finite.
  for (double v : {h.pf, h.pt, h.qf, h.qt, h.loss0, h.loss1, h.pmax})
    if (!std::isfinite(v)) return false;
  for (const auto* c : {&*h.converter1, &*h.converter2})
    for (const auto& v : {c->voltage_setpoint_kv, c->reactive_power_setpoint_mvar})
      if (v && !std::isfinite(*v)) return false;
  return true;
}

// The first five of `names`, comma separated ("..." after them when more).
std::string samples(const std::vector<std::string>& names) {
  std::string t;
  // Two names give "a, b"; six give the first five and then ", ...".
  for (std::size_t i = 0; i < names.size() && i < 5; ++i) t += (i ? ", " : "") + names[i];
  if (names.size() > 5) t += ", ...";
  return t;
}

void vsc_links(std::vector<std::pair<VscRecord, net::Extras>>& records,
               const std::vector<net::Bus>& buses, std::vector<net::Hvdc>& links,
               collect::FindingCollector& collector) {
  // The map is keyed first by the converters' buses and then filled in a single pass over the
  // buses, so its size follows the number of VSC lines and not the size of the case. A bus the
  // case does not hold keeps 0.
  std::unordered_map<net::BusNumber, double> base_kv;
  for (const auto& r : records)
    for (const auto& c : r.first.converter) base_kv.emplace(c.bus, 0.0);
  for (const auto& b : buses)
    if (auto it = base_kv.find(b.id); it != base_kv.end()) it->second = b.base_kv;
  core::table::TextHashSet names;
  std::vector<std::string> renamed, unnameable;
  std::size_t k = 0;
  for (auto& [record, kept] : records) {
    ++k;
    // The name is tested with a station suffix attached, because the identity built from it is
    // what has to be valid. A name that fits by itself can fail with these 11 more bytes.
    const bool nameable = net::ComponentId::valid_part(record.name + "-converter1");
    std::string name = record.name.empty() || !nameable ? "VSC" + std::to_string(k) : record.name;
    // If the third record repeats "LINK", it becomes "LINK-3". That name is inserted as well, so a
    // later record that states "LINK-3" itself counts as a repeat and gets its own number.
    if (!names.insert(name).second) {
      name += "-" + std::to_string(k);
      names.insert(name);
    }
    // A record goes into one of the two lists at most, so the findings below do not report it
    // twice.
    if (!nameable) {
      unnameable.push_back(name);
    } else if (name != record.name) {
      renamed.push_back(name);
    }
    // The assigned name goes on a copy, since the name the record states is still needed for the
    // extras below.
    VscRecord named = record;
    named.name = name;
    const double kv1 = base_kv[record.converter[0].bus], kv2 = base_kv[record.converter[1].bus];
    net::Hvdc h = vsc_link(named, kv1, kv2);
    // Set points can be finite themselves and still overflow once combined. Both converters then
    // get the substitutes, even when just one of them caused it, and the link is built again from
    // them.
    if (!finite_link(h)) {
      for (auto& c : named.converter) {
        c.dcset = 0.0;
        c.acset = 1.0;
      }
      h = vsc_link(named, kv1, kv2);
      collect::push_finding(collector, codes::READ_PSSE_VALUE_SUBSTITUTED,
                            "VSC DC line record " + std::to_string(k) +
                                " states set points that do not evaluate to finite powers and "
                                "voltages; its DC set points read as zero and its AC set points "
                                "as 1.0");
    }
    // The extra holds the name as the record states it. Where that is blank the entry is removed,
    // so that an assigned "VSC2" is not retained as if the file had stated it.
    if (record.name.empty()) {
      h.extras.erase("psse_vsc_name");
    } else {
      h.extras.insert_or_assign("psse_vsc_name", record.name);
    }
    // The kept tokens go in last and win over an extra of the same key. Their values are moved, so
    // `records` is used up by this pass.
    for (auto& [key, value] : kept) h.extras.insert_or_assign(key, std::move(value));
    links.push_back(std::move(h));
  }
  // One finding sums up the lines concerned, with a count and at most five names, so a large case
  // does not flood the collector.
  if (!renamed.empty())
    collect::push_finding(collector, codes::READ_PSSE_VALUE_SUBSTITUTED,
                          std::to_string(renamed.size()) +
                              " VSC DC line(s) state a blank or repeated name, where PSS/E names "
                              "each uniquely: their converter stations are named after VSC<k> or "
                              "<name>-<k>, k their place among the VSC DC lines: " +
                              samples(renamed));
  if (!unnameable.empty())
    collect::push_finding(collector, codes::READ_PSSE_VALUE_SUBSTITUTED,
                          std::to_string(unnameable.size()) +
                              " VSC DC line(s) state a name that no identity can hold (a NUL "
                              "byte, or over " +
                              std::to_string(net::ComponentId::kMaxPartBytes) +
                              " bytes with a station's suffix): their converter stations are "
                              "named after VSC<k>, k their place among the VSC DC lines: " +
                              samples(unnameable));
}

// The static var compensators of the shunt-only FACTS devices; a device
// with a series element (J not 0) is named in an unsupported-section note.
std::vector<net::StaticVarCompensator> facts_compensators(
    std::vector<std::pair<FactsRecord, net::Extras>>& records, const std::vector<net::Bus>& buses,
    collect::FindingCollector& collector) {
  // Buses start as NaN here, not as 0, and `held` tells which of them the case has. A remote bus
  // the case lacks therefore reaches `facts_svc` with a NaN base voltage, while a device whose own
  // bus is missing is skipped before that.
  std::unordered_map<net::BusNumber, double> base_kv;
  for (const auto& [r, kept] : records) {
    base_kv.emplace(r.i, std::nan(""));
    base_kv.emplace(r.remote, std::nan(""));
  }
  std::unordered_set<net::BusNumber> held;
  for (const auto& b : buses)
    if (auto it = base_kv.find(b.id); it != base_kv.end()) {
      it->second = b.base_kv;
      held.insert(b.id);
    }
  std::vector<net::StaticVarCompensator> out;
  std::vector<std::string> series, remote, missing, repeated;
  core::table::TextHashSet names;
  std::size_t k = 0;
  for (auto& [r, kept] : records) {
    ++k;
    // A device F1 at bus 101 is labelled "F1 (101)", and "F1 (101-205)" when J is 205. A blank
    // name gives "FACTS" and the record's place, counted from 1.
    const std::string label = (r.name.empty() ? "FACTS" + std::to_string(k) : r.name) + " (" +
                              std::to_string(r.i) +
                              (r.j != 0 ? "-" + std::to_string(r.j) : std::string()) + ")";
    // Names are compared before the two skips below, so a device that is not modelled still claims
    // its name, and one label can appear in more than one finding.
    if (!r.name.empty() && !names.insert(r.name).second) repeated.push_back(label);
    // The series test comes before the bus test: a device with a series element at a missing bus
    // is reported once, as not modelled.
    if (r.j != 0) {
      series.push_back(label);
      continue;
    }
    if (!held.count(r.i)) {
      missing.push_back(label);
      continue;
    }
    // A remote bus of 0, or one equal to the device's own bus, means local regulation; the own bus
    // then supplies both base voltages.
    const bool elsewhere = r.remote != 0 && r.remote != r.i;
    if (elsewhere) remote.push_back(label);
    net::StaticVarCompensator s =
        facts_svc(r, base_kv[r.i], elsewhere ? base_kv[r.remote] : base_kv[r.i]);
    // This replaces the whole set of extras instead of merging into it.
    s.extras = std::move(kept);
    out.push_back(std::move(s));
  }
  if (!series.empty())
    collect::push_finding(
        collector, codes::READ_PSSE_SECTION_UNSUPPORTED,
        "PSS/E FACTS DEVICE section: " + std::to_string(series.size()) +
            " device(s) with a series element (J not 0) are not modeled: " + samples(series) +
            "; preserved only in a same-format .raw echo, dropped on any other write");
  if (!missing.empty())
    collect::push_finding(collector, codes::READ_PSSE_REFERENCE_DROPPED,
                          std::to_string(missing.size()) +
                              " PSS/E FACTS device(s) at a bus the case does not hold were not "
                              "read: " +
                              samples(missing));
  if (!repeated.empty())
    collect::push_finding(collector, codes::READ_PSSE_VALUE_SUBSTITUTED,
                          std::to_string(repeated.size()) +
                              " PSS/E FACTS device(s) repeat the name of an earlier one, where "
                              "PSS/E names each uniquely: each is read as a device of its own: " +
                              samples(repeated));
  if (!remote.empty())
    collect::push_finding(
        collector, codes::READ_PSSE_VALUE_SUBSTITUTED,
        std::to_string(remote.size()) +
            " PSS/E FACTS device(s) regulate a remote bus (REMOT/FCREG): read as static var "
            "compensators holding VSET (at the remote bus's base voltage) at their own bus; the "
            "remote bus is retained for a PSS/E write: " +
            samples(remote));
  return out;
}

}  // namespace

// Moves the collected rows out of the builder, so it is to be called once, after the last record.
// The regulation, VSC and FACTS steps read `s.buses` and must run before the buses are moved into
// the body.
TxResult<net::BalancedNetwork> RawCaseBuilder::assemble(std::string name, double base_frequency) {
  State& s = *s_;
  net::NetworkBody body;
  body.name = std::move(name);
  body.base_mva = sbase_;
  body.base_frequency = base_frequency;
  // A generator regulates its voltage only at a bus of type 2 or 3: on a
  // load bus (type 1) or an isolated one it holds its reactive output.
  if (!s.generators.empty()) {
    auto holds_voltage = [](net::BusType k) {
      return k == net::BusType::pv || k == net::BusType::ref;
    };
    net::BusNumber largest = 0;
    for (const auto& b : s.buses) largest = std::max(largest, b.id);
    // Keeps the flat table in proportion to the number of buses. 14,000 buses numbered up to
    // 50,000 stay below the limit of 57,024 and take one byte per number; ten buses numbered up to
    // 900,000 exceed theirs of 1,064 and use the hash map.
    if (largest < 4 * s.buses.size() + 1024) {
      // Bus numbers dense enough for a flat table (0: no such bus).
      std::vector<std::uint8_t> kind(static_cast<std::size_t>(largest) + 1, 0);
      for (const auto& b : s.buses) kind[b.id] = static_cast<std::uint8_t>(b.kind);
      for (auto& g : s.generators) {
        // The range test has to come first, as it guards the index. A unit at a bus the case does
        // not hold keeps its setting.
        if (g.bus > largest || kind[g.bus] == 0) continue;
        if (!holds_voltage(static_cast<net::BusType>(kind[g.bus]))) g.voltage_regulation_on = false;
      }
    } else {
      std::unordered_map<net::BusNumber, net::BusType> kind;
      kind.reserve(s.buses.size());
      for (const auto& b : s.buses) kind.emplace(b.id, b.kind);
      for (auto& g : s.generators) {
        const auto it = kind.find(g.bus);
        if (it != kind.end() && !holds_voltage(it->second)) g.voltage_regulation_on = false;
      }
    }
  }
  // A unit whose reactive limits are equal (QT = QB) has no room to
  // regulate: PSS/E holds it at that output, and pypowsybl reads it as not
  // regulating with its QG as the target.
  {
    std::vector<std::string> fixed;
    std::size_t count = 0;
    for (auto& g : s.generators) {
      // Units switched off by their bus type are passed over, so the finding counts just the units
      // changed here. Limits that are NaN compare unequal and leave the unit regulating.
      if (!g.voltage_regulation_on || !(g.qmax == g.qmin)) continue;
      g.voltage_regulation_on = false;
      // Counting goes on past five while the list stops there; the "..." added below stands for
      // the rest.
      if (++count <= 5) fixed.push_back("bus " + std::to_string(g.bus));
    }
    if (count != 0) {
      if (count > 5) fixed.emplace_back("...");
      std::string first;
      for (std::size_t i = 0; i < fixed.size(); ++i) first += (i ? ", " : "") + fixed[i];
      collect::push_finding(
          collector_, codes::READ_PSSE_VALUE_SUBSTITUTED,
          std::to_string(count) +
              " PSS/E generator(s) with QT = QB read as not regulating: a unit whose reactive "
              "limits are equal holds its reactive output QG (first: " + first + ")");
    }
  }
  if (!s.vsc.empty()) vsc_links(s.vsc, s.buses, s.links, collector_);
  if (!s.facts.empty())
    body.static_var_compensators =
        net::Table<net::StaticVarCompensator>(facts_compensators(s.facts, s.buses, collector_));
  body.buses = net::Table<net::Bus>(std::move(s.buses));
  body.loads = net::Table<net::Load>(std::move(s.loads));
  body.shunts = net::Table<net::Shunt>(std::move(s.shunts));
  body.branches = net::Table<net::Branch>(std::move(s.branches));
  body.switches = net::Table<net::Switch>(std::move(s.switches));
  body.generators = net::Table<net::Generator>(std::move(s.generators));
  body.areas = net::Table<net::Area>(std::move(s.areas));
  body.transformers_3w = net::Table<net::Transformer3W>(std::move(s.transformers));
  body.hvdc = net::Table<net::Hvdc>(std::move(s.links));
  if (any_solver_field(s.solver)) body.solver = s.solver;
  body.source_format = net::SourceFormat::psse;
  net::BalancedNetwork network(std::move(body));
  // This needs the network built, as unit identities are assigned over it. The generators table
  // has kept the order in which `retained` was filled, which is what pairs the two.
  KV_CHECK(attach_generator_source_fields(network, s.retained));
  return network;
}

std::optional<TxError> RawCaseBuilder::complete(net::BalancedNetwork& network,
                                                RawReadOptions options) {
  // Nodes are resolved before missing buses are dropped. A dropped pointer makes an element
  // regulate its own bus, so in the reverse order the node number would be looked up at the wrong
  // bus.
  if (!options.skip_regulated_nodes) resolve_regulated_nodes(network, s_->pending, collector_);
  drop_missing_control_buses(network, collector_);
  // Validation comes last, so it sees the network without the dropped references, and the network
  // is marked just when it passes.
  if (auto bad = net::validate_network(network, kRawLabel)) return std::move(*bad);
  network.mark_validated();
  return std::nullopt;
}

// ---------------------------------------------------------------- text

namespace {

// The case identification record: the first line that is not blank or a
// comment.
TxResult<RawHeader> raw_header(LineCursor& cursor, Tracker& where) {
  while (auto line = next_line(cursor)) {
    const std::string_view trimmed = text::trim(line->text);
    if (is_skipped_line(trimmed)) continue;
    // The location is held while the header is read and cleared afterwards, so that later findings
    // that belong to no record do not point at the header.
    const auto [s, e] = trimmed_range(*line, trimmed);
    where.set(s, e);
    KV_TRY(h, read_header(split_fields(trimmed)));
    where.clear();
    return h;
  }
  return raw_error("empty file");
}

// The two title lines: the first names the case, else the source does.
std::string raw_case_name(LineCursor& cursor, std::optional<std::string_view> case_name) {
  std::string name;
  // The two lines are consumed as they stand, even when blank or written like a comment. Passing
  // over such lines would take the first records of the case for titles.
  if (auto t1 = next_line(cursor)) {
    name = std::string(text::trim(t1->text));
    (void)next_line(cursor);
  }
  // A blank first title falls back to the caller's name, then to "case"; the second title is not
  // considered.
  if (name.empty()) name = case_name ? std::string(*case_name) : std::string("case");
  return name;
}

using KeptIdentity = psse_rawx::IdentityFields;

// The identity fields of a record that names equipment, kept for the
// substation block's terminals.
void keep_identity_fields(KeptIdentity& kept, RawSection section, const Fields& f,
                          std::uint32_t revision) {
  // Two-terminal DC lines are not handled here, since their identity is kept together with their
  // continuation lines, which `two_terminal_dc` reads. Sections without a case, such as areas,
  // leave nothing behind.
  switch (section) {
    case RawSection::Load:
      kept.keep(KeptIdentity::kLoad, f, revision);
      break;
    case RawSection::FixedShunt:
      kept.keep(KeptIdentity::kFixshunt, f, revision);
      break;
    case RawSection::Generator:
      kept.keep(KeptIdentity::kGenerator, f, revision);
      break;
    case RawSection::Branch:
      kept.keep(KeptIdentity::kAcline, f, revision);
      break;
    case RawSection::Transformer:
      kept.keep(KeptIdentity::kTransformer, f, revision);
      break;
    case RawSection::SwitchedShunt:
      kept.keep(KeptIdentity::kSwshunt, f, revision);
      break;
    default:
      break;
  }
}

// The sections of a RAW text after its titles, record by record, into
// `records`: a line whose first field is 0 ends a section, a transformer
// takes three more lines (four with a third winding, K not 0) and a
// two-terminal DC line two more. The lines of sections read elsewhere or not
// at all are counted.
class RawSectionReader {
 public:
  RawSectionReader(std::string_view text, LineCursor& cursor, Tracker& where, RawCaseBuilder& records,
              std::uint32_t revision, collect::FindingCollector& collector, KeptIdentity* kept)
      : text_(text),
        cursor_(cursor),
        where_(where),
        records_(records),
        revision_(revision),
        rev32_(revision == 32),
        collector_(collector),
        kept_(kept),
        state_(initial_section_state(revision)) {}

  std::optional<TxError> read();
  // Meant to be asked after `read`, when it holds the tallies of unmodelled lines that `read_raw`
  // reports.
  SectionState& state() { return state_; }

 private:
  // Room for the records of a section that starts at `pos`.
  void reserve_section(RawSection section, std::size_t pos) {
    // The sections listed have one line per record, so a count of lines is a count of records. A
    // two-winding transformer takes four lines, and an estimate by lines would reserve about four
    // times too much.
    switch (section) {
      case RawSection::Bus:
      case RawSection::Load:
      case RawSection::FixedShunt:
      case RawSection::Generator:
      case RawSection::Branch:
      case RawSection::SystemSwitchingDevice:
        records_.reserve(section, section_line_estimate(text_, pos));
        break;
      default:
        break;
    }
  }
  // Where an element's record lands in the network's tables, kept with its
  // identity fields.
  void keep_position(KeptIdentity::Table kind, RawCaseBuilder::Table table) {
    // Has to run before the builder appends the record, while the table's size still equals the
    // row the record will take.
    if (kept_ != nullptr) kept_->records[kind].push_back(records_.count(table));
  }
  // Lines of the current unmodelled section not yet added to its tally.
  void tally_unmodelled() {
    // Lines are counted in a plain integer and added to the named tally at a terminator or at the
    // end of the text, which spares a map lookup per line. The counter is reset even where the
    // section has no name, so its lines do not spill into the next one.
    if (unmodelled_ != 0 && state_.unrecognized_name)
      count_unmodelled(state_, *state_.unrecognized_name, unmodelled_);
    unmodelled_ = 0;
  }
  void defaults32(Rev32Record kind, const Fields& f) {
    if (rev32_) note_revision32_defaults(kind, f, collector_);
  }
  std::optional<TxError> transformer();
  std::optional<TxError> two_terminal_dc();
  std::optional<TxError> vsc_dc();
  std::optional<TxError> record();

  std::string_view text_;
  LineCursor& cursor_;
  Tracker& where_;
  RawCaseBuilder& records_;
  std::uint32_t revision_;
  bool rev32_;
  collect::FindingCollector& collector_;
  KeptIdentity* kept_;  // null: the text holds no substation block
  SectionState state_;
  // Set once a bus record has been accepted. From then on a line in the bus section is no longer
  // tried as a system-wide record.
  bool bus_read_ = false;
  std::uint64_t unmodelled_ = 0;
  // The fields of the current first line, reused from line to line. Continuation lines are split
  // into other objects because this one is still needed when the whole record is handed on.
  Fields f_;
};

// A transformer: its first line, the impedance line and a line per winding.
std::optional<TxError> RawSectionReader::transformer() {
  defaults32(Rev32Record::TransformerLine1, f_);
  // K, the third field, decides both the number of lines to take and the table the record goes to.
  // It reads as 0, two windings, when it is not stated.
  KV_TRY(k, read_int_field(f_, 2, 0));
  const bool three = k != 0;
  // The position is taken before the record is complete. That leaves no stray entry behind, since
  // a failure further on ends the whole read.
  keep_position(KeptIdentity::kTransformer,
                three ? RawCaseBuilder::Table::ThreeWinding : RawCaseBuilder::Table::Branches);
  const std::string_view names[] = {"transformer impedance line", "winding data line 1",
                                    "winding data line 2", "winding data line 3"};
  const Rev32Record kinds2[] = {Rev32Record::TwoWindingImpedance, Rev32Record::TwoWindingWinding,
                                Rev32Record::TwoWindingWinding2};
  const Rev32Record kinds3[] = {Rev32Record::ThreeWindingImpedance,
                                Rev32Record::ThreeWindingWinding, Rev32Record::ThreeWindingWinding,
                                Rev32Record::ThreeWindingWinding};
  Fields more[4];
  for (std::size_t i = 0; i < (three ? 4u : 3u); ++i) {
    KV_TRY(next, read_continuation_line(cursor_, "transformer", names[i], where_));
    split_fields_into(next, more[i]);
    defaults32(three ? kinds3[i] : kinds2[i], more[i]);
  }
  return records_.transformer(f_, more, three);
}

// A two-terminal DC line: its line, the rectifier's and the inverter's.
std::optional<TxError> RawSectionReader::two_terminal_dc() {
  defaults32(Rev32Record::TwoTerminalDcLine1, f_);
  // Both lines are taken from the cursor before the record is built, in file order: the
  // rectifier's, then the inverter's.
  KV_TRY(rect, read_continuation_line(cursor_, "two-terminal DC", "rectifier line", where_));
  KV_TRY(inv, read_continuation_line(cursor_, "two-terminal DC", "inverter line", where_));
  KV_CHECK(records_.two_terminal_dc(f_, split_fields(rect), split_fields(inv)));
  // Kept after the builder has accepted the record, unlike the other kinds, because the rectifier
  // and inverter lines are needed too.
  if (kept_ != nullptr) kept_->keep_dc(f_, rect, inv);
  return std::nullopt;
}

// A VSC DC line: its line and one line per converter.
std::optional<TxError> RawSectionReader::vsc_dc() {
  KV_TRY(c1, read_continuation_line(cursor_, "VSC DC line", "converter 1 line", where_));
  KV_TRY(c2, read_continuation_line(cursor_, "VSC DC line", "converter 2 line", where_));
  return records_.vsc_dc(f_, split_fields(c1), split_fields(c2));
}

// One record of the current section.
std::optional<TxError> RawSectionReader::record() {
  // Kinds with continuation lines return straight from their own reader; the others need just the
  // fields in `f_`. Where a position is kept, that call stands before the builder's, as the row
  // index depends on it.
  switch (state_.section) {
    case RawSection::Bus:
      defaults32(Rev32Record::Bus, f_);
      KV_CHECK(records_.bus(f_));
      bus_read_ = true;
      break;
    case RawSection::Load:
      defaults32(Rev32Record::Load, f_);
      KV_CHECK(records_.load(f_));
      break;
    case RawSection::FixedShunt:
      defaults32(Rev32Record::FixedShunt, f_);
      keep_position(KeptIdentity::kFixshunt, RawCaseBuilder::Table::Shunts);
      KV_CHECK(records_.fixed_shunt(f_));
      break;
    case RawSection::Generator:
      defaults32(Rev32Record::Generator, f_);
      KV_CHECK(records_.generator(f_));
      break;
    case RawSection::Branch:
      defaults32(Rev32Record::Branch, f_);
      keep_position(KeptIdentity::kAcline, RawCaseBuilder::Table::Branches);
      KV_CHECK(records_.branch(f_));
      break;
    case RawSection::SystemSwitchingDevice:
      KV_CHECK(records_.switching_device(f_));
      break;
    case RawSection::Transformer:
      return transformer();
    case RawSection::TwoTerminalDc:
      return two_terminal_dc();
    case RawSection::VscDc:
      return vsc_dc();
    case RawSection::Facts:
      KV_CHECK(records_.facts(f_));
      break;
    case RawSection::SwitchedShunt:
      defaults32(Rev32Record::SwitchedShunt, f_);
      keep_position(KeptIdentity::kSwshunt, RawCaseBuilder::Table::Shunts);
      KV_CHECK(records_.switched_shunt(f_));
      break;
    case RawSection::Area:
      defaults32(Rev32Record::Area, f_);
      KV_CHECK(records_.area(f_));
      break;
    case RawSection::SystemWide:
      records_.system_wide(f_);
      break;
    case RawSection::Unrecognized:
      // Reached by lines that passed the first-byte filter in `read` but turned out not to be a
      // terminator. They count the same as those the filter turned away.
      ++unmodelled_;
      break;
  }
  return std::nullopt;
}

std::optional<TxError> RawSectionReader::read() {
  // The first section has no terminator in front of it to trigger a reservation, so room for buses
  // is reserved from the position after the titles.
  reserve_section(RawSection::Bus, cursor_.pos);
  bool ended_by_q = false;
  while (auto line = next_line(cursor_)) {
    const std::string_view trimmed = text::trim(line->text);
    if (is_skipped_line(trimmed)) continue;
    // A line holding just "Q" ends the whole text and not merely the section. What follows it is
    // left unread by this loop.
    if (trimmed == "Q") {
      ended_by_q = true;
      break;
    }
    // The lines of a section read elsewhere (or not at all) are only
    // counted, unless their first field may be the terminator's "0".
    if (state_.section == RawSection::Unrecognized && !may_open_with_zero(trimmed)) {
      ++unmodelled_;
      continue;
    }
    split_fields_into(trimmed, f_);
    if (!f_.empty() && f_[0].view() == "0") {
      // The lines must be added before the terminator is applied, since that changes the section
      // and with it the name they are counted under.
      tally_unmodelled();
      apply_terminator(state_, trimmed, revision_, bus_read_);
      // The estimate starts at the line after the terminator, where the records of the new section
      // begin.
      reserve_section(state_.section, cursor_.pos);
      continue;
    }
    const auto [s, e] = trimmed_range(*line, trimmed);
    where_.set(s, e);
    // System-wide records can stand at the head of the text without a marker. The section is
    // switched over just while no bus has been read, so that a later bus line is not taken for one
    // of them.
    if (state_.section == RawSection::Bus && !state_.explicit_bus && !bus_read_ &&
        is_system_wide_record(f_))
      state_.section = RawSection::SystemWide;
    // The identity fields go in before `record` adds the row position, so the two lists of a kind
    // fill in the same order.
    if (kept_ != nullptr) keep_identity_fields(*kept_, state_.section, f_, revision_);
    KV_CHECK(record());
  }
  // A text can stop without a terminator, and the lines of its last section would otherwise be
  // missing from the tally.
  tally_unmodelled();
  where_.clear();
  if (!ended_by_q) note_text_ends_in_section(state_, revision_, text_, collector_);
  return std::nullopt;
}

}  // namespace

// A RAW text: header, titles, the sections, then the substation block of
// revisions 34 and 35, read after the network is assembled.
TxResult<net::BalancedNetwork> read_raw(std::string_view text,
                                        std::optional<std::string_view> case_name,
                                        collect::FindingCollector& collector,
                                        RawReadOptions options) {
  Tracker where(collector, options.track_location);
  LineCursor cursor{text, 0};
  KV_TRY(header, raw_header(cursor, where));
  const std::uint32_t revision = header.revision;
  std::string name = raw_case_name(cursor, case_name);

  RawCaseBuilder records(revision, header.sbase, collector);
  // Where the word SUBSTATION first stands (a block's marker holds it): the
  // element records that name equipment are kept for the substation block
  // when the text may hold one.
  const std::size_t substation_word =
      revision > 33 ? find_substation_word(text) : std::string_view::npos;
  // Without the word there can be no block to serve, and the null pointer passed below spares the
  // section reader the copying of identity fields for each element.
  const bool keep_identity_lines = substation_word != std::string_view::npos;
  KeptIdentity identity_fields;
  RawSectionReader sections(text, cursor, where, records, revision, collector,
                       keep_identity_lines ? &identity_fields : nullptr);
  KV_CHECK(sections.read());
  // Revisions 34 and 35 carry node-breaker substations in their own block,
  // read below.
  const bool substation_block = revision > 33;
  note_unsupported_sections(sections.state(), revision, substation_block, collector);

  KV_TRY(network, records.assemble(std::move(name), header.basfrq));
  if (substation_block) {
    // The identity fields let the block match its terminals to equipment, and the row positions
    // kept with them refer to the tables as `assemble` filled them, so no row may be added or
    // moved in between.
    auto block = psse_rawx::read_raw_substation_block(text, revision, network, collector,
                                                      identity_fields, substation_word);
    if (!block) return std::move(block).error();
  }
  KV_CHECK(records.complete(network, options));
  return network;
}

// ---------------------------------------------------------------- post-passes

std::optional<TxError> attach_generator_source_fields(net::BalancedNetwork& network,
                                                      std::vector<net::Properties>& retained) {
  // When no unit has kept a property, this returns before identities are assigned and before a
  // detailed connectivity is created, leaving the network as it was.
  bool any = false;
  for (const auto& r : retained) any = any || !r.empty();
  if (!any) return std::nullopt;
  // Metadata refers to a unit by its identity, so units without one must get it first.
  net::fill_component_ids(network);
  const auto& gens = *network->generators;
  // The identities are gathered before the detail is touched, so one that cannot be made returns
  // an error with no metadata half written.
  std::vector<net::ComponentId> ids;
  ids.reserve(gens.size());
  for (const auto& g : gens) {
    if (!g.uid) return raw_error("generator identity assignment failed");
    auto id = net::ComponentId::create(net::kGeneratorType, *g.uid);
    if (!id.ok()) return raw_error(id.error().fmt_display());
    ids.push_back(std::move(id).value());
  }
  auto& body = network.make_mut();
  // A network read without a substation block may have no detail yet; one is created to hold the
  // metadata.
  if (!body.detailed_connectivity) body.detailed_connectivity.emplace();
  auto& detail = body.detailed_connectivity->mut();
  core::table::TextHashMap<std::size_t> existing;
  for (std::size_t i = 0; i < detail.component_metadata.size(); ++i) {
    const auto& c = detail.component_metadata[i].component;
    if (c.component_type() == net::kGeneratorType)
      existing.emplace(std::string(c.local_id()), i);  // first record wins
  }
  for (std::size_t i = 0; i < retained.size() && i < ids.size(); ++i) {
    if (retained[i].empty()) continue;
    // A unit that has a metadata entry gets the properties merged into it, with the retained value
    // winning for a key present in both. A second entry would not do, since a look-up of retained
    // fields reads the first one of a component.
    auto it = existing.find(ids[i].local_id());
    if (it != existing.end()) {
      for (auto& [k, v] : retained[i])
        detail.component_metadata[it->second].properties.insert_or_assign(k, v);
      continue;
    }
    net::ComponentMetadata record{ids[i]};
    record.properties = std::move(retained[i]);
    // The size before the push is the index the new entry takes, so the map stays right for the
    // units that follow.
    existing.emplace(std::string(ids[i].local_id()), detail.component_metadata.size());
    detail.component_metadata.push_back(std::move(record));
  }
  return std::nullopt;
}

// A single lookup by scanning the nodes and then the terminals. `TerminalNodeIndex` applies the
// same preference for busbar sections and suits many lookups over one detail.
std::optional<net::TerminalReference> terminal_node_lookup(const net::DetailedConnectivity& detail,
                                                           net::BusNumber bus, std::int32_t node) {
  const net::ConnectivityNode* cn = nullptr;
  for (const auto& n : detail.connectivity_nodes)
    if (n.calculated_bus == bus && n.node_number == node) {
      cn = &n;
      break;
    }
  if (cn == nullptr) return std::nullopt;
  const net::Terminal* first = nullptr;
  for (const auto& t : detail.terminals) {
    if (!t.node || !(*t.node == cn->component)) continue;
    // A busbar section ends the search at once, while another terminal is remembered and the scan
    // goes on. With a load, a busbar section and a line listed at the node, the busbar section's
    // terminal is returned; without it, the load's.
    if (t.equipment.component_type() == "busbar_section") {
      first = &t;
      break;
    }
    if (first == nullptr) first = &t;
  }
  if (first == nullptr) return std::nullopt;
  return net::TerminalReference{first->equipment, first->terminal};
}

// Both maps hold pointers into `detail`, which must outlive the index and keep its nodes and
// terminals where they are.
TerminalNodeIndex::TerminalNodeIndex(const net::DetailedConnectivity& detail,
                                     const NodeNumbers* numbers) {
  nodes_.reserve(detail.connectivity_nodes.size());
  terminals_.reserve(detail.terminals.size());
  for (std::size_t i = 0; i < detail.connectivity_nodes.size(); ++i) {
    const auto& n = detail.connectivity_nodes[i];
    // A node without a calculated bus or a number cannot be asked for and is left out. Where two
    // nodes share a bus and number, the first one stays.
    if (const auto number = node_number_of(detail, numbers, i); n.calculated_bus && number)
      nodes_.try_emplace({*n.calculated_bus, *number}, &n.component);
  }
  for (const auto& t : detail.terminals) {
    if (!t.node) continue;
    auto [held, fresh] = terminals_.try_emplace(&*t.node, &t);
    // A busbar section's terminal wins over any other; the first of a kind
    // stays.
    if (!fresh && (*held)->equipment.component_type() != "busbar_section" &&
        t.equipment.component_type() == "busbar_section")
      *held = &t;
  }
}

std::optional<net::TerminalReference> TerminalNodeIndex::find(net::BusNumber bus,
                                                              std::int32_t node) const {
  // The lookup takes two steps: bus and node number give the node's identity, and that identity
  // gives its terminal. The identity asked with is the node's own object and not the terminal's
  // copy of it, so the second map has to compare by content and not by address.
  const net::ComponentId* const* n = nodes_.find(NodeKey{bus, node});
  if (n == nullptr) return std::nullopt;
  const net::Terminal* const* t = terminals_.find(*n);
  if (t == nullptr) return std::nullopt;
  return net::TerminalReference{(*t)->equipment, (*t)->terminal};
}

void resolve_regulated_nodes(net::BalancedNetwork& network,
                             const std::vector<PendingRegulatedNode>& pending,
                             collect::FindingCollector& collector) {
  if (pending.empty()) return;
  using Kind = PendingRegulatedNode::Kind;
  // The detail is not changed by this pass: one index serves every lookup.
  const auto detail = network->detailed_connectivity;
  std::optional<TerminalNodeIndex> index;
  if (detail) index.emplace(detail->get());
  for (const auto& p : pending) {
    // Each case sets three things: the bus to look at, a label for the finding and the field to
    // fill. An element without a control has no such field and is passed over without a finding.
    net::BusNumber regulated = 0;
    std::string label;
    std::optional<net::TerminalReference>* slot = nullptr;
    switch (p.kind) {
      case Kind::Generator: {
        // The index is not checked. It must name a row of this network's table, in the order in
        // which the builder collected the rows.
        auto& g = network.generators_mut()[p.index];
        // A unit that states no regulated bus regulates its own, so its node number belongs to
        // that bus.
        regulated = g.regulated_bus.value_or(g.bus);
        label = "PSS/E generator at bus " + std::to_string(g.bus);
        slot = &g.regulating_terminal;
        break;
      }
      case Kind::SwitchedShunt: {
        auto& s = network.shunts_mut()[p.index];
        if (!s.control) continue;
        regulated = s.control->control_bus.value_or(s.bus);
        label = "PSS/E switched shunt at bus " + std::to_string(s.bus);
        slot = &s.control->regulating_terminal;
        break;
      }
      case Kind::TwoWinding: {
        auto& b = network.make_mut().branches.mut()[p.index];
        if (!b.control) continue;
        // Without a controlled bus the node is looked up at the `from` end of the branch.
        regulated = b.control->controlled_bus.value_or(b.from);
        label =
            "PSS/E two winding transformer " + std::to_string(b.from) + "-" + std::to_string(b.to);
        slot = &b.control->regulating_terminal;
        break;
      }
      case Kind::ThreeWindingWinding: {
        auto& t = network.make_mut().transformers_3w.mut()[p.index];
        auto& w = t.windings[p.winding];
        if (!w.control) continue;
        regulated = w.control->controlled_bus.value_or(w.bus);
        label = "PSS/E three winding transformer winding " + std::to_string(p.winding + 1) +
                " at bus " + std::to_string(w.bus);
        slot = &w.control->regulating_terminal;
        break;
      }
    }
    std::optional<net::TerminalReference> found;
    // With no detailed connectivity there is no index, so each reference that gets here is
    // reported and its field stays as it was.
    if (index) found = index->find(regulated, p.node);
    if (found) {
      *slot = std::move(found);
    } else {
      collect::push_finding(collector, codes::READ_PSSE_REFERENCE_DROPPED,
                            label + ": node " + std::to_string(p.node) + " at regulated bus " +
                                std::to_string(regulated) +
                                " has no detailed connectivity terminal");
    }
  }
}

void drop_missing_control_buses(net::BalancedNetwork& network,
                                collect::FindingCollector& collector) {
  // A sorted list of the bus numbers answers each test below by binary search, without a scan over
  // the buses per reference.
  std::vector<net::BusNumber> declared;
  declared.reserve(network->buses->size());
  for (const auto& b : *network->buses) declared.push_back(b.id);
  std::sort(declared.begin(), declared.end());
  // A reference that is not stated is not missing; this is true just for a stated number that no
  // bus has.
  auto missing = [&](const std::optional<net::BusNumber>& p) {
    return p && !std::binary_search(declared.begin(), declared.end(), *p);
  };
  // Messages count records from 1, so row 0 is called record 1.
  auto n = [](std::size_t i) { return std::to_string(i + 1); };
  auto push = [&](std::string m) {
    collect::push_finding(collector, codes::READ_PSSE_REFERENCE_DROPPED, std::move(m));
  };

  {
    // This block and the four after it first scan through the read-only view and ask for mutable
    // rows when a reference has to go. A case without missing buses, the usual one, thus leaves
    // its tables untouched.
    bool any = false;
    for (const auto& g : *network->generators) any = any || missing(g.regulated_bus);
    if (any) {
      auto& gens = network.generators_mut();
      for (std::size_t i = 0; i < gens.size(); ++i) {
        auto& g = gens[i];
        if (!missing(g.regulated_bus)) continue;
        // The message is built before the reset, because it quotes the number about to be removed.
        push("PSS/E GENERATOR DATA record " + n(i) + " at bus " + std::to_string(g.bus) +
             ": IREG references missing bus id " + std::to_string(*g.regulated_bus) +
             "; dropped remote voltage control");
        g.regulated_bus.reset();
      }
    }
  }
  {
    bool any = false;
    for (const auto& b : *network->branches)
      any = any || (b.control && missing(b.control->controlled_bus));
    if (any) {
      auto& brs = network.make_mut().branches.mut();
      for (std::size_t i = 0; i < brs.size(); ++i) {
        auto& b = brs[i];
        if (!b.control || !missing(b.control->controlled_bus)) continue;
        push("PSS/E TRANSFORMER DATA record " + n(i) + " (" + std::to_string(b.from) + "-" +
             std::to_string(b.to) + "): CONT references missing bus id " +
             std::to_string(*b.control->controlled_bus) + "; dropped transformer control pointer");
        b.control->controlled_bus.reset();
        // The flag qualifies the controlled bus and is cleared with it. The control itself stays,
        // with its other settings.
        b.control->controlled_bus_on_winding_side = false;
      }
    }
  }
  {
    bool any = false;
    for (const auto& t : *network->transformers_3w)
      for (const auto& w : t.windings)
        any = any || (w.control && missing(w.control->controlled_bus));
    if (any) {
      auto& ts = network.make_mut().transformers_3w.mut();
      for (std::size_t i = 0; i < ts.size(); ++i) {
        // Windings are tested one by one, so a missing bus on one leaves the controls of the other
        // two alone.
        for (std::size_t k = 0; k < 3; ++k) {
          auto& w = ts[i].windings[k];
          if (!w.control || !missing(w.control->controlled_bus)) continue;
          push("PSS/E TRANSFORMER DATA record " + n(i) + " winding " + std::to_string(k + 1) +
               " at bus " + std::to_string(w.bus) + ": CONT references missing bus id " +
               std::to_string(*w.control->controlled_bus) +
               "; dropped transformer control pointer");
          w.control->controlled_bus.reset();
          w.control->controlled_bus_on_winding_side = false;
        }
      }
    }
  }
  {
    bool any = false;
    for (const auto& s : *network->shunts)
      any = any || (s.control && missing(s.control->control_bus));
    if (any) {
      auto& ss = network.shunts_mut();
      for (std::size_t i = 0; i < ss.size(); ++i) {
        auto& s = ss[i];
        if (!s.control || !missing(s.control->control_bus)) continue;
        push("PSS/E SWITCHED SHUNT DATA record " + n(i) + " at bus " + std::to_string(s.bus) +
             ": SWREM references missing bus id " + std::to_string(*s.control->control_bus) +
             "; dropped switched shunt control pointer");
        // The shunt keeps its control and is regulated at its own bus from here on, which is how
        // an absent control bus is read when nodes are resolved.
        s.control->control_bus.reset();
      }
    }
  }
  {
    bool any = false;
    for (const auto& a : *network->areas) any = any || missing(a.slack_bus);
    if (any) {
      auto& as = network.make_mut().areas.mut();
      for (std::size_t i = 0; i < as.size(); ++i) {
        auto& a = as[i];
        if (!missing(a.slack_bus)) continue;
        push("PSS/E AREA DATA record " + n(i) + " area " + std::to_string(a.number) +
             ": ISW references missing bus id " + std::to_string(*a.slack_bus) +
             "; dropped area swing pointer");
        // The area itself stays, now without a swing bus.
        a.slack_bus.reset();
      }
    }
  }
}

}  // namespace kelvane::tx::format::psse
