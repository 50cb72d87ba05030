// Feeds arbitrary bytes and names through the distribution read dispatch,
// with stand-in readers that build a network from the bytes, and runs every
// network through readiness, the graph and its JSON, reference checks,
// neutral Kron reduction, LinDist3Flow preparation under each policy and the
// write dispatch of each target with stand-in writers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "core/source/source.hpp"
#include "dist/convert/canonical.hpp"
#include "dist/convert/readiness.hpp"
#include "dist/format/bmopf/writer_context.hpp"
#include "dist/format/dss/write_context.hpp"
#include "dist/format/pmd/write_context.hpp"
#include "dist/format/read.hpp"
#include "dist/graph/graph.hpp"
#include "dist/kron/kron.hpp"
#include "dist/lindist3flow/prepare.hpp"
#include "dist/model/services.hpp"
#include "kelvane/read/distribution.hpp"

namespace {

using namespace kelvane::dist::model;
namespace kd = kelvane::dist;

// Reads small values from the fuzzer's bytes; zeros once they run out.
class Bytes {
 public:
  explicit Bytes(std::string_view b) : b_(b) {}
  // Returning zero past the end makes every later count zero and every later flag false, so a
  // short input still builds a complete, if sparse, network and the loops in build() end.
  std::uint8_t u8() { return i_ < b_.size() ? static_cast<std::uint8_t>(b_[i_++]) : 0; }
  // The range includes max: count(5) on a byte of 13 gives 13 % 6 = 1. One byte is drawn, so a max
  // above 255 could not be reached.
  std::size_t count(std::size_t max) { return u8() % (max + 1); }
  bool flag() { return u8() & 1; }
  // Remainders 0 to 6 pick edge values: zero, NaN, both infinities, a tiny value, a negative and
  // one near the double limit. Remainders 7 to 11 draw a second byte and give 0 to 15.9375 in
  // sixteenths, so bytes 7 and 40 give 2.5. The number of bytes consumed therefore depends on the
  // value chosen.
  double number() {
    switch (u8() % 12) {
      case 0:
        return 0.0;
      case 1:
        return std::numeric_limits<double>::quiet_NaN();
      case 2:
        return std::numeric_limits<double>::infinity();
      case 3:
        return -std::numeric_limits<double>::infinity();
      case 4:
        return 1e-13;
      case 5:
        return -1.0;
      case 6:
        return 1e308;
      default:
        return static_cast<double>(u8()) / 16.0;
    }
  }
  std::string label() {
    // The small pool makes repeats within one terminal map likely, and it holds pairs that differ
    // by case alone, a signed number and an empty label.
    static constexpr std::string_view kLabels[] = {"1", "2", "3",  "4", "N", "n",
                                                   "g", "0", "+2", "a", ""};
    return std::string(kLabels[u8() % std::size(kLabels)]);
  }
  // Names come from a short list so that references often meet a real element and duplicates often
  // arise. A line code and a line's linecode field both use the prefix "lc", so each can come out
  // as "lca"; "a" against "A" tries names that differ in case.
  std::string id(std::string_view prefix) {
    static constexpr std::string_view kIds[] = {"a", "A", "b", "B", "c", "src", "SRC", ""};
    return std::string(prefix) + std::string(kIds[u8() % std::size(kIds)]);
  }
  TerminalMap map() {
    TerminalMap m;
    for (std::size_t n = count(5); n > 0; --n) m.push_back(label());
    return m;
  }
  Floats floats(std::size_t max = 5) {
    Floats f(count(max));
    for (double& x : f) x = number();
    return f;
  }
  // An absent list and a present but empty one are different results: a false flag gives nullopt,
  // while a true flag followed by a count of zero gives an empty list.
  std::optional<Floats> maybe_floats() {
    if (!flag()) return std::nullopt;
    return floats();
  }
  // Each row draws its own length, so the matrix starts out ragged. When the flag is set, each row
  // is cut or padded to the row count; the padding of one row repeats a single drawn number, since
  // the fill value is evaluated once per resize.
  Matrix matrix(std::size_t max = 5) {
    Matrix m(count(max));
    for (auto& row : m) row = floats(max);
    // Mostly square, so the deeper steps run.
    if (flag())
      for (auto& row : m) row.resize(m.size(), number());
    return m;
  }

 private:
  std::string_view b_;
  std::size_t i_ = 0;
};

// Turns the bytes into a network by drawing fields in a fixed order, so the same bytes give the
// same network. Nothing is checked for consistency here: buses may share an id, elements may name
// buses that do not exist, and list lengths need not match terminal maps. Inserting or reordering
// a draw shifts the meaning of every byte after it, and saved inputs then build other networks.
MulticonductorNetwork build(std::string_view bytes) {
  Bytes in(bytes);
  MulticonductorNetworkTables t;
  t.base_frequency = in.flag() ? 60.0 : in.number();
  // The remainder keeps the cast to the values 0, 1 and 2.
  t.source_format = static_cast<DistSourceFormat>(in.u8() % 3);
  // The count is drawn once, in the loop's initializer, before any field of the first element; the
  // loops below do the same.
  for (std::size_t i = in.count(6); i > 0; --i) {
    DistBus b;
    b.id = in.id("");
    for (std::size_t k = in.count(5); k > 0; --k) b.terminals.push_back(in.label());
    for (std::size_t k = in.count(2); k > 0; --k) b.grounded.push_back(in.label());
    if (in.flag()) b.v_min = in.number();
    b.bounds.mut().v_min_phase = in.maybe_floats();
    b.bounds.mut().v_max_phase = in.maybe_floats();
    b.bounds.mut().vpn_min = in.maybe_floats();
    b.bounds.mut().vpn_max = in.maybe_floats();
    // Braced initializers evaluate left to right, so the two numbers are drawn in a defined order.
    // A plain function call would not promise that.
    if (in.flag()) b.location = DistLocation{in.number(), in.number(), std::nullopt};
    t.buses.push_back(std::move(b));
  }
  for (std::size_t i = in.count(3); i > 0; --i) {
    DistLineCode c;
    c.name = in.id("lc");
    // Drawn apart from the matrices below, so the declared conductor count can disagree with their
    // sizes.
    c.n_conductors = in.count(5);
    c.r_series = in.matrix();
    c.x_series = in.matrix();
    c.g_from = in.matrix();
    c.b_from = in.matrix();
    c.g_to = in.matrix();
    c.b_to = in.matrix();
    c.i_max = in.maybe_floats();
    c.s_max = in.maybe_floats();
    t.linecodes.push_back(std::move(c));
  }
  for (std::size_t i = in.count(4); i > 0; --i) {
    DistLine l;
    l.name = in.id("l");
    l.bus_from = in.id("");
    l.bus_to = in.id("");
    l.terminal_map_from = in.map();
    // Copying the from side half of the time gives lines whose two ends agree, which two
    // independent draws would seldom produce.
    l.terminal_map_to = in.flag() ? l.terminal_map_from : in.map();
    l.linecode = in.id("lc");
    l.length = in.number();
    l.i_max = in.maybe_floats();
    if (in.flag()) l.route = std::vector<DistLocation>{{in.number(), in.number(), std::nullopt}};
    if (in.flag()) l.extras.insert_or_assign("spacing", kelvane::core::json::Value("s"));
    t.lines.push_back(std::move(l));
  }
  for (std::size_t i = in.count(2); i > 0; --i) {
    DistSwitch s;
    s.name = in.id("sw");
    s.bus_from = in.id("");
    s.bus_to = in.id("");
    s.terminal_map_from = in.map();
    s.terminal_map_to = in.map();
    s.open = in.flag();
    s.i_max = in.maybe_floats();
    t.switches.push_back(std::move(s));
  }
  for (std::size_t i = in.count(2); i > 0; --i) {
    DistTransformer x;
    x.name = in.id("t");
    x.phases = in.count(3);
    // The winding count, 0 to 3, is independent of the phase count, so a transformer without
    // windings is possible.
    for (std::size_t k = in.count(3); k > 0; --k) {
      DistWinding w;
      w.bus = in.id("");
      w.terminal_map = in.map();
      w.v_ref = in.number();
      w.s_rating = in.number();
      if (in.flag()) w.r_neutral = in.number();
      x.windings.push_back(std::move(w));
    }
    t.transformers.push_back(std::move(x));
  }
  for (std::size_t i = in.count(3); i > 0; --i) {
    DistLoad d;
    d.name = in.id("d");
    d.bus = in.id("");
    d.terminal_map = in.map();
    d.p_nom = in.floats();
    d.q_nom = in.floats();
    // Each voltage model draws its own lists, whose lengths need not match p_nom, q_nom or each
    // other. Remainder 4 falls to the exponential model.
    switch (in.u8() % 5) {
      case 0:
        d.voltage_model = ConstantPowerModel{in.floats()};
        break;
      case 1:
        d.voltage_model = ConstantCurrentModel{in.floats()};
        break;
      case 2:
        d.voltage_model = ConstantImpedanceModel{in.floats()};
        break;
      case 3:
        d.voltage_model = ZipModel{in.floats(), in.floats(), in.floats(), in.floats(),
                                   in.floats(), in.floats(), in.floats()};
        break;
      default:
        d.voltage_model = ExponentialModel{in.floats(), in.floats(), in.floats()};
    }
    t.loads.push_back(std::move(d));
  }
  for (std::size_t i = in.count(2); i > 0; --i) {
    DistIbr r;
    r.name = in.id("pv");
    r.bus = in.id("");
    r.terminal_map = in.map();
    r.topology = static_cast<IbrTopology>(in.u8() % 3);
    r.prime_mover = static_cast<IbrPrimeMover>(in.u8() % 5);
    r.s_max = in.floats();
    if (in.flag()) r.p_avail = in.number();
    r.p_min = in.maybe_floats();
    r.p_max = in.maybe_floats();
    if (in.flag()) r.control_profile = in.id("cp");
    t.ibrs.push_back(std::move(r));
  }
  for (std::size_t i = in.count(2); i > 0; --i) {
    DistShunt s;
    s.name = in.id("sh");
    s.bus = in.id("");
    s.terminal_map = in.map();
    s.g = in.matrix();
    s.b = in.matrix();
    t.shunts.push_back(std::move(s));
  }
  for (std::size_t i = in.count(2); i > 0; --i) {
    DistCapacitor c;
    c.name = in.id("c");
    c.bus = in.id("");
    c.terminal_map = in.map();
    c.configuration = static_cast<DistConfiguration>(in.u8() % 3);
    c.q_rated = in.number();
    c.v_nom = in.number();
    t.capacitors.push_back(std::move(c));
  }
  for (std::size_t i = in.count(2); i > 0; --i) {
    VoltageSource s;
    s.name = in.id("vs");
    s.bus = in.id("");
    s.terminal_map = in.map();
    s.v_magnitude = in.floats();
    s.v_angle = in.floats();
    if (in.flag()) s.extras.insert_or_assign("basekv", kelvane::core::json::Value(in.number()));
    t.sources.push_back(std::move(s));
  }
  for (std::size_t i = in.count(2); i > 0; --i) {
    // The class names mix upper and lower case, as does the "Spacing" property below, against the
    // lower-case "spacing" extra that lines may carry.
    static constexpr std::string_view kClasses[] = {"Line", "RegControl", "monitor"};
    UntypedObject u{std::string(kClasses[in.u8() % 3]), in.id("u"), {}};
    if (in.flag()) u.props.push_back({std::string("Spacing"), "x"});
    t.untyped.push_back(std::move(u));
  }
  for (std::size_t i = in.count(2); i > 0; --i)
    t.control_profiles.push_back({in.id("cp"), {}, {}, {}, {}});
  if (in.flag()) {
    // The text is a fixed, valid JSON literal, so the result is dereferenced without a test. Its
    // labels "4", "N" and "g" are among those label() can give, so the conventions can match real
    // terminals.
    auto conv = kelvane::core::json::parse_document(R"({"neutral":["4","N"],"earth":["g"]})");
    t.extras.insert_or_assign("bmopf_terminal_conventions", std::move(*conv));
  }
  return MulticonductorNetwork(std::move(t));
}

// The input of the current call, for read_dss(), whose signature hands it a Source and not a text.
// It is a view of the fuzzer's buffer, so it must be set again on each call before the dispatch
// runs and not be used after that call returns.
std::string_view g_bytes;

kd::DistResult<MulticonductorNetwork> read_dss(const kelvane::core::source::Source&,
                                               kd::collect::Findings&) {
  return build(g_bytes);
}
// Unlike read_dss(), this builds from the text the dispatch passes in, so whatever the dispatch
// does to the text reaches the network.
kd::DistResult<MulticonductorNetwork> read_json(std::string_view text, kd::collect::Findings&) {
  return build(text);
}

// Uses the graph JSON as the script, which runs the graph code on the network the dispatch hands
// over, and adds one artifact under the requested coordinates name, or a default name when none
// was given.
void write_dss(kd::format::dss::DssWriteContext& ctx, const MulticonductorNetwork& n) {
  ctx.script = kd::graph::graph_json(kd::graph::build_graph(n));
  ctx.artifacts.emplace_back(ctx.buscoords_file.value_or("buscoords.csv"), "x");
}
kelvane::core::json::Value write_json(kd::format::pmd::PmdWriteContext&, const MulticonductorNetwork& n) {
  return kelvane::core::json::Value(static_cast<std::uint64_t>(n.tables().buses.size()));
}
// Reports a dropped "route" for each line, whether or not it has one, so the handling of dropped
// extras has work whenever there are lines. Lines with equal names add repeated entries.
kelvane::core::json::Value write_bmopf(kd::format::bmopf::BmopfWriteContext& o,
                                       const MulticonductorNetwork& n) {
  for (const auto& l : n.tables().lines) o.dropped_extras["route"].push_back(l.name);
  return kelvane::core::json::Value(nullptr);
}

// Runs every service on one const network and discards the results: a refusal is an accepted
// outcome, and what counts is that no step crashes. Networks that a reduction or preparation
// yields are fed on to readiness or the graph, so derived tables are exercised too.
void services(const MulticonductorNetwork& net) {
  (void)kd::convert::readiness(net);
  (void)kd::convert::electrical_incomplete(net);
  (void)kd::graph::graph_json(kd::graph::build_graph(net));
  kd::collect::Findings f;
  kd::model::resolve_references(net.tables(), f);
  kd::model::default_line_susceptance(net.tables(), "frequency", f);
  for (const auto& x : net.tables().transformers) (void)kd::model::no_load_shunt_extra(x);
  kd::kron::KronOptions forced;
  forced.allow_forced_ideal_ground = true;
  // Runs the reduction with forced ideal grounding allowed and again with the defaults, so both
  // settings meet the same network.
  for (const kd::kron::KronOptions& o : {forced, kd::kron::KronOptions{}}) {
    auto r = kd::kron::reduce_neutrals(net, o);
    if (r.ok()) (void)kd::convert::readiness(r->network);
  }
  using P = kd::lindist3flow::LinDist3FlowUnsupportedPolicy;
  for (P p : {P::Reject, P::Lower, P::Approximate, P::Permissive}) {
    auto r = kd::lindist3flow::prepare(net, p);
    if (r.ok()) (void)kd::graph::build_graph(r->network);
  }
  // The table is filled once by a lambda called on the spot. The writers in it capture nothing, so
  // no state of one input is carried into the next.
  static const kd::emit::DistWriters writers = [] {
    namespace ke = kd::emit;
    ke::DistWriters w;
    w.of(DistSourceFormat::Dss) = [](const MulticonductorNetwork& n, const ke::DistWriteOptions& o,
                                     ke::LoweredOutput& out, kd::collect::LossReport& losses) {
      kd::format::dss::lower_with(write_dss, n, o, out, losses);
    };
    w.of(DistSourceFormat::PmdJson) = [](const MulticonductorNetwork& n,
                                         const ke::DistWriteOptions& o, ke::LoweredOutput& out,
                                         kd::collect::LossReport& losses) {
      kd::format::pmd::lower_with(write_json, n, o, out, losses);
    };
    w.of(DistSourceFormat::BmopfJson) = [](const MulticonductorNetwork& n,
                                           const ke::DistWriteOptions& o, ke::LoweredOutput& out,
                                           kd::collect::LossReport& losses) {
      kd::format::bmopf::lower_with(write_bmopf, n, o, out, losses);
    };
    return w;
  }();
  for (auto target :
       {DistSourceFormat::Dss, DistSourceFormat::BmopfJson, DistSourceFormat::PmdJson}) {
    // The output root is moved into the call, so each target needs a fresh one.
    auto root = kelvane::core::output::check_output_root("out");
    (void)kd::convert::emit_canonical({net, nullptr}, target, {}, std::move(*root), writers);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  g_bytes = bytes;
  // The first byte picks a source name and a declared format.
  static constexpr std::string_view kNames[] = {"case.dss", "case.JSON", "case",
                                                ".dss",     "a/b.xml",   "case."};
  static constexpr std::string_view kDeclared[] = {"", "dss", "pmd", "bmopf-json", "matpower"};
  // An empty input picks 0: the name "case.dss" and no declared format.
  const std::uint8_t pick = size ? data[0] : 0;
  auto source = kelvane::core::source::Source::from_memory(
      std::string(kNames[pick % std::size(kNames)]), kelvane::core::source::Bytes::copy_of(bytes));
  if (!source.ok()) return 0;
  // Dividing by 8 lets name and format vary apart, so they may contradict each other: a first byte
  // of 13 gives "case.JSON" (13 % 6 = 1) declared as "dss" (13 / 8 = 1). The byte is not removed
  // from the input, so build() also reads it, here as an odd flag that sets 60 Hz.
  const std::string_view declared = kDeclared[(pick / 8) % std::size(kDeclared)];
  if (!declared.empty())
    source->set_declared_format(*kelvane::core::ident::FormatId::parse(declared));
  auto readers = kelvane::read::distribution_readers();
  readers.of(kd::model::DistSourceFormat::Dss).source = read_dss;
  readers.of(kd::model::DistSourceFormat::BmopfJson).text = read_json;
  readers.of(kd::model::DistSourceFormat::PmdJson).text = read_json;
  auto read = kd::format::read_distribution_case(std::move(*source), readers);
  // When the dispatch refuses the case, the network is built from the bytes directly, so a
  // mismatched name or format does not keep the services from running.
  services(read.ok() ? read->value : build(bytes));
  return 0;
}
