// The typed OpenDSS reader's driver: the passes in order, voltage sources,
// switch and regulator controls, the untyped and counted classes, the line
// code check, the bus table, coordinates and ground terminals.
#include "dist/format/dss/typed.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <numbers>
#include <set>

#include "core/diagnostic/codes.hpp"
#include "core/memory/large_table.hpp"
#include "core/memory/made_in_slot.hpp"
#include "core/table/text_hasher.hpp"
#include "dist/format/dss/typed_context.hpp"
#include "dist/format/dss/value.hpp"

namespace kelvane::dist::format::dss {

namespace codes = core::diagnostic::codes;
using namespace model;
using namespace read;
using core::json::Value;

namespace {

double wrap_angle(double theta) {
  double t = std::fmod(theta + std::numbers::pi, 2.0 * std::numbers::pi);
  if (t < 0) t += 2.0 * std::numbers::pi;
  return t <= 0 ? std::numbers::pi : t - std::numbers::pi;
}

// OpenDSS's multipliers of every load's and every generator's power, the
// last `Set` of each that reads as a number.
struct Multiplier {
  std::optional<double> value;
  std::string text;
};
struct Multipliers {
  Multiplier load, generator;
};

Multipliers options(ReadContext& ctx) {
  Multipliers m;
  for (const RawOption& o : ctx.raw.options) {
    if (o.key == "loadmult" || o.key == "genmult")
      if (auto v = eval(ctx, o.value, o.quoted)) {
        Multiplier& into = o.key == "loadmult" ? m.load : m.generator;
        into.value = *v;
        into.text = o.quoted ? "(" + o.value + ")" : o.value;
        continue;
      }
    ctx.t.options.emplace_back(o.key, o.value);
    // OpenDSS solves the whole circuit by these; only a dss write replays
    // them.
    if (o.key == "loadmodel" || o.key == "cktmodel")
      ctx.push(codes::READ_DSS_VALUE_UNSUPPORTED,
               "set " + o.key + "=" + o.value +
                   ": OpenDSS solves the circuit by this option, which the model has no place "
                   "for; kept as an option, which only a dss write replays");
    if (o.key.size() >= 8 && o.key.size() <= 20 &&
        std::string_view("defaultbasefrequency").starts_with(o.key))
      if (auto v = eval(ctx, o.value, o.quoted)) {
        ctx.t.base_frequency = *v;
        ctx.frequency_settings.emplace_back(o.objects_before, *v);
      }
  }
  for (const RawCommand& c : ctx.raw.commands) ctx.t.commands.emplace_back(c.name, c.text);
  // A script that makes its circuit before it sets the frequency it solves
  // at is written for a session already at that frequency: a fresh OpenDSS
  // leaves the circuit's source at the frequency it was made at, off the
  // fundamental, and solves it to no voltage. What such a script makes
  // takes the frequency it solves at, as it does in that session.
  if (!ctx.frequency_settings.empty()) {
    // New Circuit makes the circuit's source, the first voltage source.
    std::size_t circuit = 0;
    while (circuit < ctx.raw.objects.size() && !(ctx.raw.objects[circuit].class_name == "vsource"))
      ++circuit;
    double made = model::kDefaultBaseFrequency;
    for (const auto& [before, v] : ctx.frequency_settings)
      if (before <= circuit) made = v;
    if (circuit < ctx.raw.objects.size() && made != ctx.t.base_frequency)
      ctx.frequency_settings.assign(1, {0, ctx.t.base_frequency});
  }
  return m;
}

// The multipliers applied to the powers OpenDSS applies them to, as the
// model has no place for them: loads of status variable (a fixed or exempt
// load keeps its own) and generators.
void multiply(ReadContext& ctx, const Multipliers& m) {
  auto scaled = [](Floats& p, Floats& q, double k) {
    for (double& x : p) x *= k;
    for (double& x : q) x *= k;
  };
  auto note = [&](std::string_view key, const Multiplier& x, std::size_t n, std::string_view what) {
    ctx.push(codes::READ_DSS_VALUE_UNSUPPORTED,
             "set " + std::string(key) + "=" + x.text + ": OpenDSS solves a " + std::string(what) +
                 " at that multiple of its kW and kvar; the model holds no multiplier, so the "
                 "powers of " + std::to_string(n) + " " + std::string(what) +
                 "(s) are multiplied by it and the option is not kept");
  };
  if (m.load.value && *m.load.value != 1.0) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < ctx.t.loads.size(); ++i) {
      DistLoad& l = ctx.t.loads[i];
      const Value* status = l.extras.find("status");
      if (status && status->is_string() && !status->as_string().empty()) {
        const char c = core::text::ascii_lower(status->as_string()[0]);
        if (c == 'f' || c == 'e') continue;
      }
      scaled(l.p_nom, l.q_nom, *m.load.value);
      ++n;
    }
    note("loadmult", m.load, n, "load of status variable");
  }
  if (m.generator.value && *m.generator.value != 1.0) {
    for (DistGenerator& g : ctx.t.generators) scaled(g.p_nom, g.q_nom, *m.generator.value);
    note("genmult", m.generator, ctx.t.generators.size(), "generator");
  }
}

constexpr Places<kVsourceProperties> kVsource;
constexpr Places<kSwtcontrolProperties> kSwtcontrol;
constexpr Places<kRegcontrolProperties> kRegcontrol;

template <class View>
void vsource(ReadContext& ctx, const RawObject& o, View& v) {
  const std::uint64_t p = count_or_default(ctx, v, kVsource("phases"), 3);
  const double basekv = number_or_default(ctx, v, kVsource("basekv"), 115.0);
  const double pu = number_or_default(ctx, v, kVsource("pu"), 1.0);
  const double angle = number_or_default(ctx, v, kVsource("angle"), 0.0);
  BusSpec bus;
  if (const RawProperty* b = v.get(kVsource("bus1"))) {
    bus = parse_bus_spec(b->value);
  } else {
    note_default(ctx, o.class_name, o.name, "bus1");
    bus = parse_bus_spec("sourcebus");
  }
  VoltageSource s;
  s.name = o.name;
  s.bus = bus.bus;
  s.terminal_map = terminal_map(ctx, bus, p, p + 1, p + 1);
  double mag = basekv * 1000.0 * pu;
  if (p != 1) mag /= 2.0 * std::sin(std::numbers::pi / static_cast<double>(p));
  s.v_magnitude.assign(p, mag);
  s.v_magnitude.push_back(0.0);
  for (std::uint64_t k = 0; k < p; ++k)
    s.v_angle.push_back(
        wrap_angle((angle - static_cast<double>(k) * 360.0 / static_cast<double>(p)) *
                   std::numbers::pi / 180.0));
  s.v_angle.push_back(0.0);
  s.extras = v.unrequested();
  s.extras.insert_or_assign("basekv", num_or_null(basekv));
  s.extras.insert_or_assign("angle", num_or_null(angle));
  if (pu != 1.0) s.extras.insert_or_assign("pu", num_or_null(pu));

  ctx.t.sources.push_back(std::move(s));
}

// Lower-cased switch name to the first switch of that name.
using SwitchIndex = core::table::TextHashMap<std::size_t>;

template <class View>
void swtcontrol(ReadContext& ctx, const SwitchIndex& index, const RawObject& o, View& v) {
  const RawProperty* obj = v.get(kSwtcontrol("switchedobj"));
  if (!obj) {
    ctx.push(codes::READ_DSS_REFERENCE_DROPPED,
             "swtcontrol " + std::string(o.name) + ": no SwitchedObj; ignored");
    return;
  }
  std::string target(obj->value);
  const std::size_t dot = target.find('.');
  if (dot == 4 && lower(target.substr(0, 4)) == "line") target = target.substr(5);
  bool open = false, seen = false;
  constexpr Prop state = kSwtcontrol("state"), action = kSwtcontrol("action"),
                 normal = kSwtcontrol("normal");
  for (const RawProperty& rp : o.properties) {
    if (View::is(rp, state) || View::is(rp, action) || (View::is(rp, normal) && !seen)) {
      open = !rp.value.empty() && (rp.value[0] == 'o' || rp.value[0] == 'O');
      seen = true;
    }
  }
  if (auto it = index.find(lower(target)); it != index.end()) {
    ctx.t.switches[it->second].open = open;
    return;
  }
  ctx.push(codes::READ_DSS_REFERENCE_DROPPED,
           "swtcontrol " + std::string(o.name) + ": switched object `" + target + "` is not a switch line");
}

// OpenDSS's `Open` and `Close` commands, in script order: on a switch line
// without a conductor they set its state (whichever terminal they name);
// what else they name has no state here and is reported.
void open_close_commands(ReadContext& ctx, const SwitchIndex& index) {
  for (const RawCommand& c : ctx.raw.commands) {
    if (c.name != "open" && c.name != "close") continue;
    std::vector<std::string> words;
    for (std::size_t at = 0; at < c.text.size();) {
      const std::size_t end = c.text.find_first_of(" \t,", at);
      if (end != at) words.push_back(c.text.substr(at, end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    if (words.empty()) continue;
    std::string target = words[0];
    // A conductor: `cond=k`, or the third word without a key.
    bool conductor = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string w = lower(words[i]);
      const std::size_t eq = w.find('=');
      const bool named = eq != std::string::npos && eq > 0 &&
                         std::string_view("conductor").starts_with(w.substr(0, eq));
      const std::string value = eq == std::string::npos ? w : w.substr(eq + 1);
      if ((named || (eq == std::string::npos && i == 2)) && value != "0") conductor = true;
    }
    const std::size_t dot = target.find('.');
    const bool line = dot == 4 && lower(target.substr(0, 4)) == "line";
    auto it = line ? index.find(lower(target.substr(5))) : index.end();
    if (it != index.end() && !conductor) {
      ctx.t.switches[it->second].open = c.name == "open";
      continue;
    }
    ctx.push(codes::READ_DSS_VALUE_UNSUPPORTED,
             "`" + c.name + " " + c.text + "`: " +
                 (it != index.end() ? "a switch's single conductor has no state of its own"
                                    : "only a switch line holds an open or closed state") +
                 "; ignored");
  }
}

template <class View>
void regcontrol(ReadContext& ctx, const RawObject& o, View& v) {
  const RawProperty* t = v.get(kRegcontrol("transformer"));
  const std::string text(t ? std::string_view(t->value) : std::string_view());
  ctx.push(codes::READ_DSS_VALUE_UNSUPPORTED, "regcontrol " + std::string(o.name) +
                                                  ": voltage regulation is ignored; transformer `" +
                                                  text + "` keeps its written taps");
  if (!text.empty()) ctx.regulated.insert(lower(text));
  keep_untyped(ctx, o);
}

void remaining(ReadContext& ctx) {
  static const std::set<std::string_view> typed = {
      "line",        "load",      "linecode",  "pvsystem",   "vsource",    "reactor",   "xycurve",
      "transformer", "capacitor", "generator", "invcontrol", "swtcontrol", "regcontrol"};
  static const std::set<std::string_view> ignored = {"loadshape",   "tshape",  "priceshape",
                                                     "growthshape", "monitor", "energymeter",
                                                     "sensor",      "relay",   "recloser"};
  // Per class: 0 typed by a pass, 1 counted and kept, 2 kept.
  std::vector<char> kind(ctx.classes.size());
  for (std::size_t k = 0; k < kind.size(); ++k) {
    const std::string_view c = ctx.classes[k].class_name;
    kind[k] = typed.contains(c) ? 0 : ignored.contains(c) ? 1 : 2;
  }
  std::map<std::string, std::uint64_t> counted;
  for (std::size_t i = 0; i < ctx.raw.objects.size(); ++i) {
    const char k = kind[ctx.class_of[i]];
    if (k == 0) continue;
    const RawObject& o = ctx.raw.objects[i];
    if (k == 1) ++counted[std::string(o.class_name)];
    keep_untyped(ctx, o);
  }
  for (auto& [cls, n] : counted)
    ctx.push(codes::READ_DSS_RETAINED_SOURCE_ONLY,
             std::to_string(n) + " `" + cls +
                 "` object(s) are outside the static circuit profile (schedules, calculation "
                 "instructions, and output requests are not interpreted); retained for exact "
                 "same format writing");
}

void linecode_check(ReadContext& ctx) {
  std::set<std::string, std::less<>> names;
  for (const DistLineCode& lc : ctx.t.linecodes) names.insert(lower(lc.name));
  // Consecutive lines mostly name the same code: a name found is not
  // looked up again for the next line.
  std::string_view found;
  for (const DistLine& l : ctx.t.lines) {
    if (found.data() != nullptr && l.linecode == found) continue;
    if (names.contains(lower(l.linecode))) {
      found = l.linecode;
      continue;
    }
    ctx.push(codes::READ_DSS_LINECODE_UNKNOWN,
             "line " + l.name + " references unknown linecode `" + l.linecode + "`");
  }
}

void buses(ReadContext& ctx) {
  std::map<std::string, std::pair<double, double>, std::less<>> coords;
  for (const RawBusCoord& c : ctx.raw.buscoords) coords[lower(c.bus)] = {c.x, c.y};
  core::memory::reserve_table(ctx.t.buses, ctx.buses.entries().size());
  for (BusEntry& e : ctx.buses.entries()) {
    DistBus& b = core::memory::emplace_made(ctx.t.buses, [&] {
      return DistBus{.id = std::string(e.name),
                     .terminals = {},
                     .grounded = {},
                     .v_min = std::nullopt,
                     .v_max = std::nullopt,
                     .bounds = {},
                     .location = std::nullopt,
                     .extras = {}};
    });
    // The bits count the ground as terminal 0, which gives its label the
    // place it takes last.
    std::int32_t largest = 0;
    e.for_each_terminal([&](std::int32_t t) {
      if (t > 0) {
        b.terminals.push_number(t);
        largest = std::max(largest, t);
      }
    });
    if (e.has_ground()) {
      // One past the largest conductor, at least 4.
      const std::int64_t label = std::int64_t{std::max(3, largest)} + 1;
      b.terminals.push_number(label);
      b.grounded.push_number(label);
      e.ground = label;
    }
    if (auto it = coords.empty() ? coords.end() : coords.find(lower(e.name)); it != coords.end())
      b.location = DistLocation{it->second.first, it->second.second, std::nullopt};
  }
  if (!ctx.raw.buscoords.empty()) {
    ctx.t.geo = DistGeoMeta{core::geo::UnknownSpace{}, DistLocationKind::Source};
    bool lonlat = true;
    for (auto& [k, xy] : coords)
      if (!(std::fabs(xy.first) <= 180 && std::fabs(xy.second) <= 90)) lonlat = false;
    if (lonlat)
      ctx.findings.push(codes::READ_DSS_COORDINATE_SPACE_UNKNOWN,
                        "OpenDSS buscoords fit longitude/latitude ranges; coordinate space "
                        "remains unknown because Buscoords does not declare a CRS");
  }
}

// Every "0" label of an element becomes its bus's ground label.
class GroundRelabel {
 public:
  explicit GroundRelabel(const ReadContext& ctx) : ctx_(ctx) {}
  void operator()(std::string_view bus, TerminalMap& labels) const {
    if (any_ground(labels)) relabel(ctx_.buses.find(bus), labels);
  }
  // The same for an element whose bus entry is known: a bus of no ground
  // label has no "0" label to change, and the others are changed in one walk.
  void operator()(const BusEntry& e, TerminalMap& labels) const { relabel(&e, labels); }

 private:
  static bool ground(const std::string& l) { return l.size() == 1 && l[0] == '0'; }
  static bool any_ground(const TerminalMap& labels) {
    for (const std::string& l : labels)
      if (ground(l)) return true;
    return false;
  }
  void relabel(const BusEntry* e, TerminalMap& labels) const {
    if (!e || e->ground == 0) return;
    // Most buses share one ground label: its text is made once per run.
    if (e->ground != label_of_) label_ = terminal_label(label_of_ = e->ground);
    for (std::size_t i = 0; i < labels.size(); ++i)
      if (ground(labels[i])) labels.set(i, label_);
  }

  const ReadContext& ctx_;
  mutable std::int64_t label_of_ = 0;
  mutable std::string label_;
};

void ground_terminals(ReadContext& ctx) {
  const GroundRelabel g(ctx);
  auto& t = ctx.t;
  bool any = false;
  for (const BusEntry& e : ctx.buses.entries()) any = any || e.ground != 0;
  if (!any) return;
  if (ctx.series_grounds) {
    for (DistLine& l : t.lines) g(l.bus_from, l.terminal_map_from), g(l.bus_to, l.terminal_map_to);
    for (DistSwitch& s : t.switches)
      g(s.bus_from, s.terminal_map_from), g(s.bus_to, s.terminal_map_to);
  }
  for (std::size_t i = 0; i < t.loads.size(); ++i)
    g(ctx.buses.entries()[ctx.load_buses[i]], t.loads[i].terminal_map);
  for (DistGenerator& x : t.generators) g(x.bus, x.terminal_map);
  for (DistShunt& x : t.shunts) g(x.bus, x.terminal_map);
  for (DistCapacitor& x : t.capacitors) g(x.bus, x.terminal_map);
  for (VoltageSource& x : t.sources) g(x.bus, x.terminal_map);
  // Inverter-based resources get the bus's ground label like every other
  // element, so that a written case names one ground per bus.
  for (DistIbr& x : t.ibrs) g(x.bus, x.terminal_map);
  for (DistTransformer& tr : t.transformers)
    for (DistWinding& w : tr.windings) g(w.bus, w.terminal_map);
}

}  // namespace

std::optional<double> length_unit_factor(std::string_view units) {
  if (units.size() == 1) {
    if (units[0] == 'm' || units[0] == 'M') return 1.0;
    return std::nullopt;
  }
  if (units.size() < 2) return std::nullopt;
  // The first two letters, folded, as one number.
  constexpr auto two = [](char a, char b) {
    return static_cast<unsigned char>(a) << 8 | static_cast<unsigned char>(b);
  };
  switch (two(core::text::ascii_lower(units[0]), core::text::ascii_lower(units[1]))) {
    case two('m', 'i'): return 1609.344;
    case two('k', 'f'): return 304.8;
    case two('k', 'm'): return 1000.0;
    case two('m', 'e'): return 1.0;
    case two('f', 't'): return 0.3048;
    case two('i', 'n'): return 0.0254;
    case two('c', 'm'): return 0.01;
    case two('m', 'm'): return 0.001;
    default: return std::nullopt;
  }
}

namespace {

// The typed read of `raw`. With `spent` (the same script, the caller's to
// give up), the script's objects and their properties are freed once every
// element pass has read them, so that the bus table and what follows reuse
// their room: what the later steps view of the script is its texts, its
// coordinates and its class names, which stay.
std::pair<MulticonductorNetwork, std::vector<core::diagnostic::Diagnostic>> typed_from(
    const RawScript& raw, std::uint64_t matrix_budget, bool slot_road, RawScript* spent) {
  // The passes find objects through their classes, never by name: the
  // index's room goes to the passes' own records.
  if (spent) spent->object_index = ObjectIndex();
  ReadContext ctx(raw);
  ctx.matrix_budget = matrix_budget;
  ctx.slot_road = slot_road;
  ctx.buses.reserve(raw.objects.size());
  // Room for one run of notes per object, which most cases do not pass:
  // memory is touched only as notes fill it, and never copied to grow.
  ctx.pending_defaults.reserve(raw.objects.size());
  ctx.pending_properties.reserve(raw.objects.size());
  ctx.t.name = raw.circuit;
  ctx.t.source_format = DistSourceFormat::Dss;
  const Multipliers multipliers = options(ctx);
  read_linecodes(ctx);
  for_class(ctx, kVsource, [&](const RawObject& o, auto& v) { vsource(ctx, o, v); });
  // The properties of the two classes a feeder holds most of are released
  // as soon as their passes have read them, so that the passes after them
  // reuse their room.
  read_lines(ctx);
  if (spent) spent->release_properties("line");
  read_transformers(ctx);
  read_loads(ctx);
  if (spent) spent->release_properties("load");
  read_capacitors(ctx);
  read_reactors(ctx);
  read_generators(ctx);
  read_inverters(ctx);
  multiply(ctx, multipliers);
  SwitchIndex switches;
  for (std::size_t i = 0; i < ctx.t.switches.size(); ++i)
    switches.try_emplace(lower(ctx.t.switches[i].name), i);
  for_class(ctx, kSwtcontrol, [&](const RawObject& o, auto& v) { swtcontrol(ctx, switches, o, v); });
  open_close_commands(ctx, switches);
  for_class(ctx, kRegcontrol, [&](const RawObject& o, auto& v) { regcontrol(ctx, o, v); });
  if (!ctx.regulated.empty()) analyse_regulators(ctx);
  remaining(ctx);
  // (Each table is given a fresh one: assigning `{}` to a vector would keep
  // its room.)
  if (spent) {
    ctx.classes = std::vector<ClassObjects>();
    ctx.class_of = std::vector<std::uint32_t>();
    spent->objects = std::vector<RawObject>();
    spent->property_stores = ClassStores();
  }
  linecode_check(ctx);
  buses(ctx);
  ground_terminals(ctx);
  // Every element has its labels: the bus table's room goes to the
  // defaults record.
  ctx.buses = BusTable();
  ctx.load_buses = std::vector<std::size_t>();
  flush_defaults(ctx);
  if (ctx.over_budget > 1)
    ctx.push(codes::READ_DSS_OBJECT_UNTYPED, std::to_string(ctx.over_budget - 1) +
                                                 " further object(s) exceed the case's budget of " +
                                                 std::to_string(ctx.matrix_budget) +
                                                 " matrix entries; kept untyped");
  return {MulticonductorNetwork(std::move(ctx.t)), std::move(ctx.findings.findings)};
}

}  // namespace

std::pair<MulticonductorNetwork, std::vector<core::diagnostic::Diagnostic>> read_typed(
    const RawScript& raw, std::uint64_t matrix_budget, bool slot_road) {
  return typed_from(raw, matrix_budget, slot_road, nullptr);
}

DistResult<MulticonductorNetwork> read_dss(const core::source::Source& source,
                                           collect::Findings& findings) {
  // Every quantity a script can grow is bounded, but the bounds together
  // still allow more than a small machine holds: running out of memory is
  // a refused read, not the end of the process.
  try {
    auto raw = read_case_text(source);
    if (!raw.ok()) return std::move(raw).error();
    // The matrices a script builds are held, as the script itself, to the
    // primary byte budget (a budget variable that does not read is the
    // acquisition's to refuse).
    const auto limit = core::source::byte_limit_from_env(core::source::kPrimaryBytesVar);
    const std::uint64_t bytes = limit ? *limit : core::source::kDefaultByteLimit;
    const std::uint64_t budget = std::min(kMaxMatrixEntries, bytes / sizeof(double));
    auto [network, diags] = typed_from(*raw, budget, true, &*raw);
    for (auto& d : diags) findings.findings.push_back(std::move(d));
    return std::move(network);
  } catch (const std::bad_alloc&) {
    return DistError(error::FormatRead{
        "dss", "memory for the case could not be reserved; the script is too large to read"});
  }
}

}  // namespace kelvane::dist::format::dss
