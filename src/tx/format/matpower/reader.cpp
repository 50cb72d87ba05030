#include "tx/format/matpower/reader.hpp"

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/memory/large_table.hpp"
#include "tx/network/assemble.hpp"
#include "tx/network/identity.hpp"
#include "tx/network/numbered_ids.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::tx::format::matpower {

namespace net = kelvane::tx::network;

namespace {

// Adapts a row builder to the scanner's sink.
template <class Build, class Reserve>
class BuilderSink final : public RowSink {
 public:
  BuilderSink(Build build, Reserve reserve)
      : build_(std::move(build)), reserve_(std::move(reserve)) {}
  void reserve(std::size_t rows) override { reserve_(rows); }
  bool row(std::span<const double> values, std::size_t index) override {
    // Taken over only when the builder refuses the row: a row it builds
    // leaves nothing to move.
    RowResult f = build_(values, index);
    if (!f) [[likely]]
      return true;
    failure = std::move(f);
    return false;
  }
  std::optional<MatpowerFailure> failure;

 private:
  Build build_;
  Reserve reserve_;
};

template <class Build, class Reserve>
BuilderSink<Build, Reserve> make_sink(Build b, Reserve r) {
  return BuilderSink<Build, Reserve>(std::move(b), std::move(r));
}

// Reads one matrix with its builder sink; the failure, if any.
template <class Sink>
std::optional<MatpowerFailure> run_matrix(const MatpowerBlock& block, Sink& sink,
                                          std::string_view field, std::size_t min_width,
                                          std::optional<ByteRange>& range,
                                          std::size_t* rows = nullptr) {
  MatrixOutcome out = read_matrix(block, sink, range, min_width);
  if (rows != nullptr) *rows = out.rows;
  switch (out.kind) {
    case MatrixOutcome::Kind::Ok:
      return std::nullopt;
    case MatrixOutcome::Kind::Stopped:
      return sink.failure;
    case MatrixOutcome::Kind::BadFloat: {
      MatpowerFailure f;
      f.kind = MatpowerFailure::Kind::BadFloat;
      f.field = std::string(field);
      f.row = out.row;
      f.detail = std::move(out.token);
      return f;
    }
    case MatrixOutcome::Kind::UnbalancedBrackets: {
      MatpowerFailure f;
      f.kind = MatpowerFailure::Kind::UnbalancedBrackets;
      f.field = std::string(field);
      return f;
    }
  }
  return std::nullopt;
}

MatpowerFailure missing(std::string_view field) {
  MatpowerFailure f;
  f.kind = MatpowerFailure::Kind::MissingField;
  f.field = std::string(field);
  return f;
}

bool all_zero_cost(const net::GenCost& c) {
  if (!(c.startup == 0.0) || !(c.shutdown == 0.0)) return false;
  for (double v : c.coeffs)
    if (!(v == 0.0)) return false;
  return true;
}

template <class T>
void reserve_rows(std::vector<T>& v, std::size_t n) {
  core::memory::reserve_table(v, n);
}

// Reserves a table, and room for its records' ids when they are given.
template <class T>
auto reserver(std::vector<T>& v, net::NumberedIds* ids = nullptr,
              net::NumberedIds::TableKind kind = net::NumberedIds::kBuses) {
  return [&v, ids, kind](std::size_t n) {
    reserve_rows(v, n);
    if (ids != nullptr) ids->reserve(kind, n);
  };
}

// A sink building the rows of `table` with `build_row`, each record it
// builds given its id through `give(ids, record)` when ids are given.
template <class Rec, class BuildRow, class Give>
auto id_sink(std::vector<Rec>& table, BuildRow build_row, net::NumberedIds* ids,
             net::NumberedIds::TableKind kind, Give give) {
  return make_sink(
      [&table, build_row, ids, give](std::span<const double> r, std::size_t i) {
        RowResult f = build_row(table, r, i);
        if (ids != nullptr && !f) give(*ids, table.back());
        return f;
      },
      reserver(table, ids, kind));
}

}  // namespace

namespace {

// The records of a case as its sections are read.
using CaseRows = net::NetworkRows;

using SectionFailure = std::optional<MatpowerFailure>;

// The baseMVA value: a number, which the section must give.
SectionFailure read_base_section(const std::vector<MatpowerBlock>& blocks, double& base_mva,
                                 std::optional<ByteRange>& range) {
  const MatpowerBlock* base_block = find_block(blocks, "baseMVA");
  if (base_block == nullptr) return missing("baseMVA");
  BaseMvaOutcome base = read_base_mva(*base_block);
  if (base.kind == BaseMvaOutcome::Kind::Missing) return missing("baseMVA");
  if (base.kind == BaseMvaOutcome::Kind::BadFloat) {
    range = ByteRange{base_block->start, base_block->start + base_block->text.size()};
    MatpowerFailure f;
    f.kind = MatpowerFailure::Kind::BadFloat;
    f.field = std::string(section_name("baseMVA"));
    f.row = 0;
    f.detail = std::move(base.text);
    return f;
  }
  base_mva = base.value;
  return std::nullopt;
}

// The bus matrix: one bus a row, with the load and the shunt its demand
// and shunt columns give.
SectionFailure read_bus_section(const MatpowerBlock& block, CaseRows& c, net::NumberedIds* ids,
                                std::optional<ByteRange>& range) {
  // Most cases give few buses a shunt, many none: the shunt table is
  // given its room (one a row) when the first shunt comes, so that a case
  // without shunts holds no room for them.
  std::size_t rows = 0;
  auto sink = make_sink(
      [&](std::span<const double> r, std::size_t i) {
        const std::size_t had_loads = c.loads.size(), had_shunts = c.shunts.size();
        RowResult f = bus_row(c.buses, c.loads, c.shunts, r, i);
        if (had_shunts == 0 && !c.shunts.empty() && rows > i) reserve_rows(c.shunts, rows - i);
        if (ids != nullptr && !f) {
          ids->bus(c.buses.back().id, c.buses.back().uid);
          if (c.loads.size() != had_loads) ids->load(c.loads.back().uid);
          if (c.shunts.size() != had_shunts) ids->shunt(c.shunts.back().uid);
        }
        return f;
      },
      [&](std::size_t n) {
        rows = n;
        reserve_rows(c.buses, n);
        reserve_rows(c.loads, n);
        if (ids != nullptr)
          for (auto t : {net::NumberedIds::kBuses, net::NumberedIds::kLoads,
                         net::NumberedIds::kShunts})
            ids->reserve(t, n);
      });
  if (auto f = run_matrix(block, sink, "bus", kBusColumns, range)) return f;
  if (ids != nullptr) ids->buses_done();
  return std::nullopt;
}

SectionFailure read_branch_section(const MatpowerBlock& block, CaseRows& c,
                                   net::NumberedIds* ids, std::optional<ByteRange>& range) {
  auto sink = id_sink(
      c.branches, [](auto& t, auto r, std::size_t i) { return branch_row(t, r, i); }, ids,
      net::NumberedIds::kBranches,
      [](net::NumberedIds& n, net::Branch& b) { n.branch(b.from, b.to, b.uid); });
  return run_matrix(block, sink, "branch", kBranchColumns, range);
}

// A cost matrix holding `got` rows where `expected` were due; the range
// is the whole matrix.
MatpowerFailure cost_count_mismatch(MatpowerFailure::Kind kind, const MatpowerBlock& block,
                                    std::size_t expected, std::size_t got,
                                    std::optional<ByteRange>& range) {
  range = ByteRange{block.start, block.start + block.text.size()};
  MatpowerFailure f;
  f.kind = kind;
  f.expected = expected;
  f.got = got;
  return f;
}

// A cost matrix (gencost, dclinecost): one cost a row.
SectionFailure read_cost_section(const MatpowerBlock& block, std::vector<net::GenCost>& costs,
                                 std::optional<ByteRange>& range) {
  auto csink =
      make_sink([&](std::span<const double> r, std::size_t i) { return cost_row(costs, r, i); },
                reserver(costs));
  return run_matrix(block, csink, section_name(block.name), kCostHeadColumns, range);
}

// The gen matrix, then its gencost: one cost a generator, or two (active
// then reactive). The rooms of the cost lists are listed in `cost_lists`.
SectionFailure read_gen_sections(const std::vector<MatpowerBlock>& blocks, CaseRows& c,
                                 net::NumberedIds* ids, CaseTables& out) {
  const MatpowerBlock* gen_block = find_block(blocks, "gen");
  if (gen_block == nullptr) return std::nullopt;
  auto sink = id_sink(
      c.generators, [](auto& t, auto r, std::size_t i) { return gen_row(t, r, i); }, ids,
      net::NumberedIds::kGenerators,
      [](net::NumberedIds& n, net::Generator& g) { n.generator(g.bus, g.uid); });
  if (auto f = run_matrix(*gen_block, sink, "gen", kGenColumns, out.range)) return f;
  const MatpowerBlock* cost_block = find_block(blocks, "gencost");
  if (cost_block == nullptr) return std::nullopt;
  std::vector<net::GenCost> costs;
  if (auto f = read_cost_section(*cost_block, costs, out.range)) return f;
  const std::size_t n = c.generators.size();
  if (costs.size() != n && costs.size() != 2 * n)
    return cost_count_mismatch(MatpowerFailure::Kind::GenCostCountMismatch, *cost_block, n,
                               costs.size(), out.range);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double>& list = c.generators[i].cost.emplace(std::move(costs[i])).coeffs;
    if (list.capacity() != 0) out.cost_lists.push_back(list.data());
  }
  return std::nullopt;
}

SectionFailure read_storage_and_areas(const std::vector<MatpowerBlock>& blocks, CaseRows& c,
                                      net::NumberedIds* ids, std::optional<ByteRange>& range) {
  if (const MatpowerBlock* b = find_block(blocks, "storage")) {
    auto sink = id_sink(
        c.storage, [](auto& t, auto r, std::size_t i) { return storage_row(t, r, i); }, ids,
        net::NumberedIds::kStorage,
        [](net::NumberedIds& n, net::Storage& u) { n.storage(u.bus, u.uid); });
    if (auto f = run_matrix(*b, sink, "storage", kStorageColumns, range)) return f;
  }
  if (const MatpowerBlock* b = find_block(blocks, "areas")) {
    auto sink = make_sink(
        [&](std::span<const double> r, std::size_t i) { return area_row(c.areas, r, i); },
        reserver(c.areas));
    if (auto f = run_matrix(*b, sink, section_name(b->name), kAreaColumns, range)) return f;
  }
  return std::nullopt;
}

// The dcline matrix, then its dclinecost: one cost a link, kept where it
// is not all zero.
SectionFailure read_dcline_sections(const std::vector<MatpowerBlock>& blocks, CaseRows& c,
                                    net::NumberedIds* ids, std::optional<ByteRange>& range) {
  if (const MatpowerBlock* b = find_block(blocks, "dcline")) {
    auto sink = id_sink(
        c.hvdc, [](auto& t, auto r, std::size_t i) { return dcline_row(t, r, i); }, ids,
        net::NumberedIds::kHvdc,
        [](net::NumberedIds& n, net::Hvdc& h) { n.hvdc(h.from, h.to, h.uid); });
    if (auto f = run_matrix(*b, sink, "dcline", kDclineColumns, range)) return f;
  }
  const MatpowerBlock* cost_block = find_block(blocks, "dclinecost");
  if (cost_block == nullptr) return std::nullopt;
  std::vector<net::GenCost> costs;
  if (auto f = read_cost_section(*cost_block, costs, range)) return f;
  if (costs.size() != c.hvdc.size())
    return cost_count_mismatch(MatpowerFailure::Kind::DcLineCostCountMismatch, *cost_block,
                               c.hvdc.size(), costs.size(), range);
  for (std::size_t i = 0; i < c.hvdc.size(); ++i)
    if (!all_zero_cost(costs[i])) c.hvdc[i].cost = std::move(costs[i]);
  return std::nullopt;
}

// The switch matrix PowerModels adds to the format (`mpc.switch`): the
// switches a node-breaker case joins its buses with.
SectionFailure read_switch_section(const std::vector<MatpowerBlock>& blocks,
                                   std::vector<net::Switch>& switches,
                                   std::optional<ByteRange>& range) {
  const MatpowerBlock* b = find_block(blocks, "switch");
  if (b == nullptr) return std::nullopt;
  auto sink = make_sink(
      [&](std::span<const double> r, std::size_t i) { return switch_row(switches, r, i); },
      reserver(switches));
  return run_matrix(*b, sink, "switch", kSwitchColumns, range);
}

// The bus names cell array, taken only when it names every bus; whether
// it named any.
bool name_buses(const std::vector<MatpowerBlock>& blocks, std::vector<net::Bus>& buses) {
  const MatpowerBlock* b = find_bus_name_block(blocks);
  if (b == nullptr) return false;
  std::string_view body = b->text;
  std::size_t open = body.find('{');
  if (open != std::string_view::npos) body.remove_prefix(open + 1);
  std::size_t close = body.rfind('}');
  if (close != std::string_view::npos) body = body.substr(0, close);
  std::vector<std::string> names = locate(body);
  if (names.size() != buses.size()) return false;
  bool named = false;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!names[i].empty()) {
      buses[i].name = std::move(names[i]);
      named = true;
    }
  return named;
}

net::NetworkBody assemble_case(std::string name, double base_mva, CaseRows& c,
                               std::vector<net::Switch>& switches) {
  net::NetworkBody body;
  body.name = std::move(name);
  body.base_mva = base_mva;
  body.base_frequency = 60.0;
  net::take_rows(body, std::move(c));
  if (!switches.empty()) body.switches = net::Table<net::Switch>(std::move(switches));
  body.source_format = net::SourceFormat::matpower;
  return body;
}

}  // namespace

// The sections in the order a failure among them is reported: baseMVA, bus
// and branch (which a case must have), gen with gencost, storage, areas,
// dcline with dclinecost, switch; then the bus names.
CaseTables read_case_tables(std::string_view text, std::optional<std::string_view> stem,
                            net::NumberedIds* ids) {
  CaseTables out;
  auto fail = [&](MatpowerFailure f) {
    out.failure = std::move(f);
    return std::move(out);
  };
  std::string name = case_name(text, stem);
  std::vector<MatpowerBlock> blocks = scan_blocks(text);
  double base_mva = 0;
  if (auto f = read_base_section(blocks, base_mva, out.range)) return fail(std::move(*f));
  CaseRows c;
  const MatpowerBlock* bus_block = find_block(blocks, "bus");
  if (bus_block == nullptr) return fail(missing("bus"));
  if (auto f = read_bus_section(*bus_block, c, ids, out.range)) return fail(std::move(*f));
  const MatpowerBlock* branch_block = find_block(blocks, "branch");
  if (branch_block == nullptr) return fail(missing("branch"));
  if (auto f = read_branch_section(*branch_block, c, ids, out.range)) return fail(std::move(*f));
  if (auto f = read_gen_sections(blocks, c, ids, out)) return fail(std::move(*f));
  if (auto f = read_storage_and_areas(blocks, c, ids, out.range)) return fail(std::move(*f));
  if (auto f = read_dcline_sections(blocks, c, ids, out.range)) return fail(std::move(*f));
  std::vector<net::Switch> switches;
  if (auto f = read_switch_section(blocks, switches, out.range)) return fail(std::move(*f));
  out.named_buses = name_buses(blocks, c.buses);
  out.network.emplace(assemble_case(std::move(name), base_mva, c, switches));
  out.range.reset();
  return out;
}

namespace {

// What reading the rows proved of the network, for the network check: the
// ids saw every bus number (each taken below 2^63) and every record's bus
// when they were given every record, and a MATPOWER network has no
// static var compensators, three-winding transformers, controls,
// regulated buses or detailed connectivity.
net::ReadFacts read_facts(const net::NumberedIds* ids) {
  net::ReadFacts facts;
  if (ids == nullptr) return facts;
  facts.bus_numbers_unique = facts.equipment_buses_known = ids->sound();
  facts.no_remote_references = true;
  facts.buses = ids;
  return facts;
}

// Rows make buses, loads, shunts, branches and generators with nothing
// beyond their numbers but their ids, bus names and generators' cost lists,
// so theirs hold no memory of their own when the ids fit their strings' own
// room and no bus is named, but the cost lists (their rooms, listed as
// read).
net::BalancedNetwork::PlainTables plain_tables(CaseTables& t) {
  net::BalancedNetwork::PlainTables plain;
  plain.buses = !t.named_buses;
  plain.loads = plain.shunts = plain.branches = plain.generators = true;
  plain.generator_blocks = std::move(t.cost_lists);
  return plain;
}

TxResult<net::BalancedNetwork> read_checked(std::string_view text,
                                            std::optional<std::string_view> stem,
                                            collect::FindingCollector& context,
                                            net::NumberedIds* ids) {
  CaseTables t = read_case_tables(text, stem, ids);
  if (t.failure) {
    if (t.range && context.location) {
      context.location->start = t.range->start;
      context.location->end = t.range->end;
    } else if (!t.range) {
      context.location.reset();
    }
    return t.failure->to_tx_error();
  }
  if (auto bad = net::validate_network(*t.network, "MATPOWER", read_facts(ids)))
    return std::move(*bad);
  if (ids != nullptr && !ids->finish(*t.network)) net::NumberedIds::take_back(*t.network);
  // The ids road numbers no switches: a case with `mpc.switch` has its
  // switches' ids filled as every other reader's are.
  if (ids != nullptr && !t.network->body().switches->empty())
    net::fill_component_ids(*t.network);
  if (ids == nullptr || ids->texts_in_place()) t.network->release_plain(plain_tables(t));
  t.network->mark_validated();
  return std::move(*t.network);
}

}  // namespace

TxResult<net::BalancedNetwork> read_case(std::string_view text,
                                         std::optional<std::string_view> stem,
                                         collect::FindingCollector& context) {
  return read_checked(text, stem, context, nullptr);
}

TxResult<net::BalancedNetwork> read_case_with_ids(std::string_view text,
                                                  std::optional<std::string_view> stem,
                                                  collect::FindingCollector& context) {
  // A text this short holds fewer records than the id filler's numbered
  // road counts (2^30 references), so the ids given are that road's.
  if (text.size() >= (std::size_t{1} << 30)) return read_case(text, stem, context);
  net::NumberedIds ids;
  return read_checked(text, stem, context, &ids);
}

}  // namespace kelvane::tx::format::matpower
