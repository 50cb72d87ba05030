// RAWX system switching devices (read into and written from the switch
// table) and the regulated-node pointers of the element tables.
#include <cmath>

#include "core/diagnostic/codes.hpp"
#include "tx/format/common/ids.hpp"
#include "tx/format/psse/numbers.hpp"
#include "tx/format/psse/reader.hpp"
#include "tx/format/psse/try.hpp"
#include "tx/format/psse_rawx/substations.hpp"

namespace kelvane::tx::format::psse_rawx {

namespace codes = core::diagnostic::codes;
namespace net = tx::network;

namespace {

// Column order matters here: the writer pushes one cell per entry right after rate1, so the list
// must follow the rate2 to rate12 part of its explicit field list. rate1 is left out because it
// lives in the typed thermal_rating, not in extras.
constexpr std::string_view kRates[] = {"rate2", "rate3", "rate4",  "rate5",  "rate6", "rate7",
                                       "rate8", "rate9", "rate10", "rate11", "rate12"};

// A missing or null cell is an error. The range test is written as a negated conjunction so that
// NaN, which fails every comparison, is refused as well, and it must stay ahead of the cast
// because converting an out of range double to an integer is undefined.
TxResult<net::BusNumber> bus_number(const Value* cell, std::string_view name) {
  KV_TRY(v, numeric_field(cell, name, false, 0.0));
  if (!(v >= 0.0 && v < 9223372036854775808.0))
    return rawx_error(std::string("`").append(name) + "` value " +
                      psse::number_text(v, psse::kPlainNumber) +
                      " is outside the id range 0..2^63");
  return static_cast<net::BusNumber>(v);
}

}  // namespace

// Rows are collected in `added` and appended only after the last one has been read, so an error in
// a later row leaves the network's switches as they were. Findings pushed before the error stay in
// the collector.
std::optional<TxError> read_system_switching_devices(const Value& tables,
                                                     net::BalancedNetwork& network,
                                                     collect::FindingCollector& collector) {
  KV_TRY(table, read_table_rows(tables, "sysswd"));
  // An absent table is a normal case and counts as success.
  if (!table) return std::nullopt;
  static const FieldList kKnown{"ibus",  "jbus",  "ckt",    "xpu",    "rsetnam", "rate1",
                                "rate2", "rate3", "rate4",  "rate5",  "rate6",   "rate7",
                                "rate8", "rate9", "rate10", "rate11", "rate12",  "stat",
                                "nstat", "met",   "stype",  "name"};
  report_unmodeled_fields(*table, kKnown, collector);
  // These columns have no typed member on the switch. They are kept as raw cells under a "psse_"
  // prefix, the same key the writer looks up, so a change to the prefix or to a name has to be
  // made on both sides.
  static const FieldList kExtras{"ckt",    "xpu",     "rate2", "rate3", "rate4",  "rate5",
                                 "rate6",  "rate7",   "rate8", "rate9", "rate10", "rate11",
                                 "rate12", "rsetnam", "nstat", "met",   "stype",  "name"};
  std::vector<net::Switch> added;
  added.reserve(table->size());
  for (std::size_t r = 0; r < table->size(); ++r) {
    const auto& row = table->row(r);
    KV_TRY(from, bus_number(row_cell(*table, row, "ibus"), "sysswd.ibus"));
    KV_TRY(to, bus_number(row_cell(*table, row, "jbus"), "sysswd.jbus"));
    // A missing stat reads as 1, so the device is closed by default.
    KV_TRY(stat, integer_field(row_cell(*table, row, "stat"), "sysswd.stat", true, 1));
    KV_TRY(rate1, numeric_field(row_cell(*table, row, "rate1"), "sysswd.rate1", true, 0.0));
    net::Switch s;
    s.from = from;
    s.to = to;
    s.closed = stat != 0;
    // A rate1 of 0 leaves the rating unset, and the writer turns an unset rating back into 0.0.
    if (rate1 > 0.0) s.thermal_rating = rate1;
    // Null cells come back from row_cell as a null pointer and leave no extra, so the writer uses
    // its default for them.
    for (std::string_view f : kExtras)
      if (const Value* cell = row_cell(*table, row, f))
        s.extras.insert_or_assign("psse_" + std::string(f), *cell);
    const Value* ckt = row_cell(*table, row, "ckt");
    // For buses 101 and 102 with circuit "2" the uid is "101-102-2". A circuit that is missing or
    // not a string counts as "1" here.
    s.uid = std::to_string(from) + "-" + std::to_string(to) + "-" +
            (ckt && ckt->is_string() ? ckt->as_string() : std::string("1"));
    // The value itself is already in extras and is written out again from there; the finding only
    // tells the user that the typed model does not use it. A zero or absent impedance loses
    // nothing and is not reported.
    const Value* xpu = row_cell(*table, row, "xpu");
    if (xpu && xpu->is_number() && xpu->number_f64() != 0.0)
      collect::push_finding(collector, codes::READ_PSSE_RETAINED_SOURCE_ONLY,
                            "PSS/E RAWX system switching device " + std::to_string(r + 1) + " (" +
                                std::to_string(from) + " to " + std::to_string(to) +
                                ") carries XPU in extras; the typed switch model has no "
                                "impedance field");
    added.push_back(std::move(s));
  }
  // The network is asked for mutable access only when there is something to add.
  if (!added.empty()) {
    auto& switches = network.make_mut().switches.mut();
    for (auto& s : added) switches.push_back(std::move(s));
  }
  return std::nullopt;
}

// Works in two passes: the first over all switches picks one column layout for the whole table,
// the second writes the rows. Cells are pushed by position, so the order of the pushes must match
// the field list chosen.
void emit_system_switching_devices(TableSink& sink, const net::BalancedNetwork& network,
                                   LossReport& losses) {
  const auto& switches = *network->switches;
  if (switches.empty()) return;
  // The pointer returned refers into the switch's own extras, which stay unchanged while the rows
  // are written.
  const auto extra = [](const net::Switch& s, std::string_view name) -> const Value* {
    auto it = s.extras.find("psse_" + std::string(name));
    return it == s.extras.end() ? nullptr : &it->second;
  };
  // One explicit rating on one switch decides the layout for the whole table, be it a
  // thermal_rating or a kept rate2 to rate12 cell, even one holding 0. With two switches that
  // carry rsetnam and a third rated 100, the explicit layout is used and the loss note counts 2
  // dropped names.
  bool explicit_ratings = false;
  std::size_t named = 0;
  for (const auto& s : switches) {
    if (!explicit_ratings) {
      explicit_ratings = s.thermal_rating.has_value();
      for (auto r : kRates) explicit_ratings = explicit_ratings || extra(s, r) != nullptr;
    }
    if (extra(s, "rsetnam")) ++named;
  }
  // When no switch has a rating set name, the explicit layout is used even if no ratings exist,
  // and the rating cells are then written as 0.0.
  const bool rating_set = named != 0 && !explicit_ratings;
  if (named != 0 && explicit_ratings)
    losses.add_note(core::diagnostic::WriterKind::FieldDropped, "system switching device",
                    "rsetnam", named,
                    std::to_string(named) +
                        " system switching device rating set name(s) dropped: one RAWX `sysswd` "
                        "table cannot mix `rsetnam` rows with explicit RATE1-RATE12 rows");
  static const FieldList kSetForm{"ibus", "jbus",  "ckt", "xpu",   "rsetnam",
                                  "stat", "nstat", "met", "stype", "name"};
  static const FieldList kExplicit{"ibus",   "jbus",   "ckt",   "xpu",   "rate1", "rate2", "rate3",
                                   "rate4",  "rate5",  "rate6", "rate7", "rate8", "rate9", "rate10",
                                   "rate11", "rate12", "stat",  "nstat", "met",   "stype", "name"};
  // Circuits are numbered per unordered bus pair, as the RAW writer does.
  PairIdRegistry circuits;
  sink.begin_table("sysswd", rating_set ? kSetForm : kExplicit);
  Value::Array row;
  for (const auto& s : switches) {
    const auto or_else = [&](std::string_view name, Value fallback) {
      const Value* v = extra(s, name);
      return v ? *v : fallback;
    };
    const Value* ckt = extra(s, "ckt");
    std::optional<std::string_view> given;
    if (ckt && ckt->is_string()) given = ckt->as_string();
    // Only the registry key is ordered. A switch from 7 to 5 is counted under the pair 5, 7 but is
    // still written with ibus 7 and jbus 5.
    const BusPair pair{std::min(s.from, s.to), std::max(s.from, s.to)};
    row.clear();
    row.reserve(rating_set ? kSetForm.size() : kExplicit.size());
    row.emplace_back(s.from);
    row.emplace_back(s.to);
    row.emplace_back(allocate_unique_pair_id(circuits, pair, given));
    row.push_back(or_else("xpu", Value(0.0)));
    if (rating_set) {
      row.push_back(or_else("rsetnam", Value("")));
    } else {
      // An unset rating becomes 0.0, while an infinite or NaN one becomes null because JSON has no
      // number for it.
      if (!s.thermal_rating)
        row.emplace_back(0.0);
      else if (std::isfinite(*s.thermal_rating))
        row.emplace_back(*s.thermal_rating);
      else
        row.emplace_back(nullptr);
      for (auto r : kRates) row.push_back(or_else(r, Value(0.0)));
    }
    row.emplace_back(std::int64_t{s.closed ? 1 : 0});
    row.push_back(or_else("nstat", Value(std::int64_t{1})));
    row.push_back(or_else("met", Value(std::int64_t{1})));
    row.push_back(or_else("stype", Value(std::int64_t{1})));
    row.push_back(or_else("name", Value("")));
    sink.row(row);
  }
  sink.end_table(true);
}

// ------------------------------------------------------------ regulated nodes

namespace {

// Turns a bus and node number into a terminal reference. It borrows both members, so it must not
// outlive the index or the collector. The index is null when the network has no detailed
// connectivity, and then each nonzero node ends up as a finding.
struct NodeResolver {
  const psse::TerminalNodeIndex* index;
  collect::FindingCollector& collector;

  // Node 0 means that no node was given. On a failed lookup the slot keeps what it had and a
  // finding is pushed, so an unknown node does not stop the read. The narrowing cast relies on
  // node_pointer having checked the range.
  void resolve(std::optional<net::TerminalReference>& slot, net::BusNumber bus, std::int64_t node,
               const std::string& context) {
    if (node == 0) return;
    if (index) {
      if (auto found = index->find(bus, static_cast<std::int32_t>(node))) {
        slot = std::move(*found);
        return;
      }
    }
    collect::push_finding(collector, codes::READ_PSSE_REFERENCE_DROPPED,
                          context + ": node " + std::to_string(node) + " at regulated bus " +
                              std::to_string(bus) + " has no detailed connectivity terminal");
  }
};

// A missing cell gives 0, which the resolver treats as nothing to do. The value stays 64 bits wide
// until the check has passed, so an oversized node number is refused instead of wrapping into
// another node.
TxResult<std::int64_t> node_pointer(const Value* cell, std::string_view name,
                                    std::string_view range_message) {
  KV_TRY(v, integer_field(cell, name, true, 0));
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return rawx_error(std::string(range_message));
  return v;
}

}  // namespace

// Table rows are matched to network elements by position, not by key. It therefore has to run
// while generators, shunts, branches and three winding transformers still stand in the order of
// their table rows.
std::optional<TxError> resolve_regulated_nodes(const Value& tables, net::BalancedNetwork& network,
                                               collect::FindingCollector& collector) {
  // The lookups read the detail as it stands; the tables change beside it.
  std::optional<net::Shared<net::DetailedConnectivity>> detail = network->detailed_connectivity;
  std::optional<psse::TerminalNodeIndex> index;
  if (detail) index.emplace(detail->get());
  // The resolver points into the optional above, so that index has to stay in place until the last
  // lookup.
  NodeResolver resolver{index ? &*index : nullptr, collector};

  KV_TRY(gen, read_table_rows(tables, "generator"));
  if (gen && !network->generators->empty()) {
    auto& gens = network.make_mut().generators.mut();
    for (std::size_t i = 0; i < gen->size() && i < gens.size(); ++i) {
      const auto& row = gen->row(i);
      KV_TRY(ireg, id_field(*gen, row, "ireg"));
      KV_TRY(nreg, node_pointer(row_cell(*gen, row, "nreg"), "generator.nreg",
                                "RAWX generator.nreg is outside the i32 range"));
      auto& g = gens[i];
      // A regulated bus of 0, which is also what a missing cell gives, means the machine's own
      // bus. For a generator at bus 12, ireg 0 with nreg 3 looks up node 3 at bus 12, while ireg
      // 40 looks it up at bus 40.
      resolver.resolve(g.regulating_terminal, ireg != 0 ? ireg : g.bus, nreg,
                       "PSS/E generator at bus " + std::to_string(g.bus));
    }
  }
  KV_TRY(fix, read_table_rows(tables, "fixshunt"));
  // Fixed shunts come first in the shunt list and switched ones follow. With 3 fixed rows,
  // switched row 0 belongs to shunts[3].
  const std::size_t fixed = fix ? fix->size() : 0;
  KV_TRY(sw, read_table_rows(tables, "swshunt"));
  if (sw && network->shunts->size() > fixed) {
    auto& shunts = network.make_mut().shunts.mut();
    for (std::size_t r = 0; r < sw->size() && fixed + r < shunts.size(); ++r) {
      auto& sh = shunts[fixed + r];
      // Without a control there is no place for a terminal. The row still uses up its position, so
      // the rows after it keep their match.
      if (!sh.control) continue;
      const auto& row = sw->row(r);
      KV_TRY(swreg, id_field(*sw, row, "swreg"));
      KV_TRY(nreg, node_pointer(row_cell(*sw, row, "nreg"), "swshunt.nreg",
                                "RAWX swshunt.nreg is outside the i32 range"));
      resolver.resolve(sh.control->regulating_terminal, swreg != 0 ? swreg : sh.bus, nreg,
                       "PSS/E switched shunt at bus " + std::to_string(sh.bus));
    }
  }
  KV_TRY(ac, read_table_rows(tables, "acline"));
  // The branch list holds the lines first, then the two winding transformers. With 5 lines the
  // first of those is branches[5].
  const std::size_t lines = ac ? ac->size() : 0;
  KV_TRY(tx, read_table_rows(tables, "transformer"));
  if (tx) {
    // One table mixes both transformer kinds, so each kind has its own counter. With 5 lines, rows
    // of two, three and two windings map to branches[5], transformers_3w[0] and branches[6].
    std::size_t next_branch = lines, next_t3 = 0;
    for (std::size_t r = 0; r < tx->size(); ++r) {
      const auto& row = tx->row(r);
      KV_TRY(kbus, id_field(*tx, row, "kbus"));
      // A third bus of 0, or none at all, marks a two winding transformer.
      if (kbus == 0) {
        // Running out of elements is an error here, whereas the generator and shunt loops simply
        // stop at the shorter side.
        if (next_branch >= network->branches->size())
          return rawx_error("RAWX two winding transformer controls did not map one for one");
        // The counter moves on before the skips below, so a transformer without a control still
        // takes its place.
        const std::size_t at = next_branch++;
        if (!(*network->branches)[at].control) continue;
        KV_TRY(node, node_pointer(row_cell(*tx, row, "node1"), "transformer.node1",
                                  "RAWX transformer.node1 is outside the i32 range"));
        // This test, like the control test above, comes before make_mut, so a row with nothing to
        // resolve asks for no mutable access.
        if (node == 0) continue;
        auto& b = network.make_mut().branches.mut()[at];
        auto& c = *b.control;
        // The node is looked up at the controlled bus if one is set, otherwise at the from bus.
        resolver.resolve(
            c.regulating_terminal, c.controlled_bus.value_or(b.from), node,
            "PSS/E two winding transformer " + std::to_string(b.from) + "-" + std::to_string(b.to));
      } else {
        if (next_t3 >= network->transformers_3w->size())
          return rawx_error("RAWX three winding transformer controls did not map one for one");
        const std::size_t at = next_t3++;
        for (int w = 0; w < 3; ++w) {
          if (!(*network->transformers_3w)[at].windings[w].control) continue;
          // Windings count from 0 but their columns from 1, so winding 0 reads node1 and winding 2
          // reads node3.
          const std::string field = "node" + std::to_string(w + 1);
          KV_TRY(node, node_pointer(row_cell(*tx, row, field), "transformer winding node",
                                    "RAWX transformer winding node is outside the i32 range"));
          if (node == 0) continue;
          auto& winding = network.make_mut().transformers_3w.mut()[at].windings[w];
          auto& c = *winding.control;
          // Each winding falls back to its own bus, not to the first winding's bus.
          resolver.resolve(c.regulating_terminal, c.controlled_bus.value_or(winding.bus), node,
                           "PSS/E three winding transformer winding " + std::to_string(w + 1) +
                               " at bus " + std::to_string(winding.bus));
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace kelvane::tx::format::psse_rawx
