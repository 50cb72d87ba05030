#include "tx/format/matpower/reader.hpp"

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/memory/large_table.hpp"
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

}  // namespace

CaseTables read_case_tables(std::string_view text, std::optional<std::string_view> stem,
                            net::NumberedIds* ids) {
  CaseTables out;
  auto fail = [&](MatpowerFailure f) {
    out.failure = std::move(f);
    return std::move(out);
  };
  std::string name = case_name(text, stem);
  std::vector<MatpowerBlock> blocks = scan_blocks(text);

  // baseMVA
  const MatpowerBlock* base_block = find_block(blocks, "baseMVA");
  if (base_block == nullptr) return fail(missing("baseMVA"));
  BaseMvaOutcome base = read_base_mva(*base_block);
  if (base.kind == BaseMvaOutcome::Kind::Missing) return fail(missing("baseMVA"));
  if (base.kind == BaseMvaOutcome::Kind::BadFloat) {
    out.range = ByteRange{base_block->start, base_block->start + base_block->text.size()};
    MatpowerFailure f;
    f.kind = MatpowerFailure::Kind::BadFloat;
    f.field = std::string(section_name("baseMVA"));
    f.row = 0;
    f.detail = std::move(base.text);
    return fail(std::move(f));
  }

  std::vector<net::Bus> buses;
  std::vector<net::Load> loads;
  std::vector<net::Shunt> shunts;
  std::vector<net::Branch> branches;
  std::vector<net::Generator> gens;
  std::vector<net::Storage> storage;
  std::vector<net::Area> areas;
  std::vector<net::Hvdc> links;

  // bus
  const MatpowerBlock* bus_block = find_block(blocks, "bus");
  if (bus_block == nullptr) return fail(missing("bus"));
  {
    auto sink = make_sink(
        [&](std::span<const double> r, std::size_t i) {
          const std::size_t had_loads = loads.size(), had_shunts = shunts.size();
          RowResult f = bus_row(buses, loads, shunts, r, i);
          if (ids != nullptr && !f) {
            ids->bus(buses.back().id, buses.back().uid);
            if (loads.size() != had_loads) ids->load(loads.back().uid);
            if (shunts.size() != had_shunts) ids->shunt(shunts.back().uid);
          }
          return f;
        },
        [&](std::size_t n) {
          reserve_rows(buses, n);
          reserve_rows(loads, n);
          reserve_rows(shunts, n);
          if (ids != nullptr)
            for (auto t : {net::NumberedIds::kBuses, net::NumberedIds::kLoads,
                           net::NumberedIds::kShunts})
              ids->reserve(t, n);
        });
    if (auto f = run_matrix(*bus_block, sink, "bus", kBusColumns, out.range)) return fail(*f);
    if (ids != nullptr) ids->buses_done();
  }

  // branch
  const MatpowerBlock* branch_block = find_block(blocks, "branch");
  if (branch_block == nullptr) return fail(missing("branch"));
  {
    auto sink = make_sink(
        [&](std::span<const double> r, std::size_t i) {
          RowResult f = branch_row(branches, r, i);
          if (ids != nullptr && !f) ids->branch(branches.back().from, branches.back().to,
                                                branches.back().uid);
          return f;
        },
        reserver(branches, ids, net::NumberedIds::kBranches));
    if (auto f = run_matrix(*branch_block, sink, "branch", kBranchColumns, out.range))
      return fail(*f);
  }

  // gen, then gencost
  if (const MatpowerBlock* gen_block = find_block(blocks, "gen")) {
    auto sink = make_sink(
        [&](std::span<const double> r, std::size_t i) {
          RowResult f = gen_row(gens, r, i);
          if (ids != nullptr && !f) ids->generator(gens.back().bus, gens.back().uid);
          return f;
        },
        reserver(gens, ids, net::NumberedIds::kGenerators));
    if (auto f = run_matrix(*gen_block, sink, "gen", kGenColumns, out.range)) return fail(*f);
    if (const MatpowerBlock* cost_block = find_block(blocks, "gencost")) {
      std::vector<net::GenCost> costs;
      auto csink =
          make_sink([&](std::span<const double> r, std::size_t i) { return cost_row(costs, r, i); },
                    reserver(costs));
      if (auto f = run_matrix(*cost_block, csink, section_name(cost_block->name), kCostHeadColumns,
                              out.range))
        return fail(*f);
      const std::size_t n = gens.size();
      if (costs.size() != n && costs.size() != 2 * n) {
        out.range = ByteRange{cost_block->start, cost_block->start + cost_block->text.size()};
        MatpowerFailure f;
        f.kind = MatpowerFailure::Kind::GenCostCountMismatch;
        f.expected = n;
        f.got = costs.size();
        return fail(std::move(f));
      }
      for (std::size_t i = 0; i < n; ++i) {
        std::vector<double>& list = gens[i].cost.emplace(std::move(costs[i])).coeffs;
        if (list.capacity() != 0) out.cost_lists.push_back(list.data());
      }
    }
  }

  // storage, areas
  if (const MatpowerBlock* b = find_block(blocks, "storage")) {
    auto sink = make_sink(
        [&](std::span<const double> r, std::size_t i) {
          RowResult f = storage_row(storage, r, i);
          if (ids != nullptr && !f) ids->storage(storage.back().bus, storage.back().uid);
          return f;
        },
        reserver(storage, ids, net::NumberedIds::kStorage));
    if (auto f = run_matrix(*b, sink, "storage", kStorageColumns, out.range)) return fail(*f);
  }
  if (const MatpowerBlock* b = find_block(blocks, "areas")) {
    auto sink =
        make_sink([&](std::span<const double> r, std::size_t i) { return area_row(areas, r, i); },
                  reserver(areas));
    if (auto f = run_matrix(*b, sink, section_name(b->name), kAreaColumns, out.range))
      return fail(*f);
  }

  // dcline, then dclinecost
  if (const MatpowerBlock* b = find_block(blocks, "dcline")) {
    auto sink = make_sink(
        [&](std::span<const double> r, std::size_t i) {
          RowResult f = dcline_row(links, r, i);
          if (ids != nullptr && !f) ids->hvdc(links.back().from, links.back().to, links.back().uid);
          return f;
        },
        reserver(links, ids, net::NumberedIds::kHvdc));
    if (auto f = run_matrix(*b, sink, "dcline", kDclineColumns, out.range)) return fail(*f);
  }
  if (const MatpowerBlock* cost_block = find_block(blocks, "dclinecost")) {
    std::vector<net::GenCost> costs;
    auto csink =
        make_sink([&](std::span<const double> r, std::size_t i) { return cost_row(costs, r, i); },
                  reserver(costs));
    if (auto f = run_matrix(*cost_block, csink, section_name(cost_block->name), kCostHeadColumns,
                            out.range))
      return fail(*f);
    if (costs.size() != links.size()) {
      out.range = ByteRange{cost_block->start, cost_block->start + cost_block->text.size()};
      MatpowerFailure f;
      f.kind = MatpowerFailure::Kind::DcLineCostCountMismatch;
      f.expected = links.size();
      f.got = costs.size();
      return fail(std::move(f));
    }
    for (std::size_t i = 0; i < links.size(); ++i)
      if (!all_zero_cost(costs[i])) links[i].cost = std::move(costs[i]);
  }

  // bus names
  if (const MatpowerBlock* b = find_bus_name_block(blocks)) {
    std::string_view body = b->text;
    std::size_t open = body.find('{');
    if (open != std::string_view::npos) body.remove_prefix(open + 1);
    std::size_t close = body.rfind('}');
    if (close != std::string_view::npos) body = body.substr(0, close);
    std::vector<std::string> names = locate(body);
    if (names.size() == buses.size()) {
      for (std::size_t i = 0; i < names.size(); ++i)
        if (!names[i].empty()) {
          buses[i].name = std::move(names[i]);
          out.named_buses = true;
        }
    }
  }

  net::NetworkBody body;
  body.name = std::move(name);
  body.base_mva = base.value;
  body.base_frequency = 60.0;
  body.buses = net::Table<net::Bus>(std::move(buses));
  body.loads = net::Table<net::Load>(std::move(loads));
  body.shunts = net::Table<net::Shunt>(std::move(shunts));
  body.branches = net::Table<net::Branch>(std::move(branches));
  body.generators = net::Table<net::Generator>(std::move(gens));
  body.storage = net::Table<net::Storage>(std::move(storage));
  body.hvdc = net::Table<net::Hvdc>(std::move(links));
  body.areas = net::Table<net::Area>(std::move(areas));
  body.source_format = net::SourceFormat::matpower;
  out.network.emplace(std::move(body));
  out.range.reset();
  return out;
}

namespace {

// Gives the tables whose records hold no memory of their own storage freed
// without a pass over the records. Rows make buses, loads, shunts, branches
// and generators with nothing beyond their numbers but their ids, bus names
// and generators' cost lists, so theirs hold none when the ids fit their
// strings' own room and no bus is named, but the cost lists: their rooms,
// listed as read, are freed with the generators' storage. The network stays
// as checked and as given its ids.
void release_unwalked(net::BalancedNetwork& n, bool named_buses, std::vector<void*> cost_lists) {
  const bool ids_given = n.ids_given();
  net::NetworkBody& b = n.make_mut();
  auto unwalked = [](auto& table, std::vector<void*> owned = {}) {
    table = std::remove_reference_t<decltype(table)>::unwalked(std::move(table.mut()),
                                                               std::move(owned));
  };
  if (!named_buses) unwalked(b.buses);
  unwalked(b.loads);
  unwalked(b.shunts);
  unwalked(b.branches);
  unwalked(b.generators, std::move(cost_lists));
  if (ids_given) n.mark_ids_given();
}

// Whether the network check would pass a network read with `ids`, from
// what the ids saw: the check asks for bus numbers below 2^63 (every
// identifier column is taken so), each once, and every bus a record refers
// to among them. A MATPOWER network has no switches, static var
// compensators, three-winding transformers, controls, regulated buses or
// detailed connectivity; its loads and shunts are at their own bus rows'
// buses; so beyond what the ids saw only the areas' swing buses remain.
bool sound(const net::BalancedNetwork& n, const net::NumberedIds& ids) {
  if (!ids.sound() || !n->switches->empty() || !n->static_var_compensators->empty() ||
      !n->transformers_3w->empty() || n->detailed_connectivity)
    return false;
  for (const net::Area& a : *n->areas)
    if (a.slack_bus && !ids.knows(*a.slack_bus)) return false;
  return true;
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
  if (ids == nullptr || !sound(*t.network, *ids))
    if (auto bad = net::validate_network(*t.network, "MATPOWER")) return std::move(*bad);
  if (ids != nullptr && !ids->finish(*t.network)) net::NumberedIds::take_back(*t.network);
  if (ids == nullptr || ids->texts_in_place())
    release_unwalked(*t.network, t.named_buses, std::move(t.cost_lists));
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
