#include "tx/format/matpower/reader.hpp"

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/memory/large_table.hpp"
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
    failure = build_(values, index);
    return !failure.has_value();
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

template <class T>
auto reserver(std::vector<T>& v) {
  return [&v](std::size_t n) { reserve_rows(v, n); };
}

}  // namespace

CaseTables read_case_tables(std::string_view text, std::optional<std::string_view> stem) {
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
    auto sink = make_sink([&](std::span<const double> r,
                              std::size_t i) { return bus_row(buses, loads, shunts, r, i); },
                          [&](std::size_t n) {
                            reserve_rows(buses, n);
                            reserve_rows(loads, n);
                            reserve_rows(shunts, n);
                          });
    if (auto f = run_matrix(*bus_block, sink, "bus", kBusColumns, out.range)) return fail(*f);
  }

  // branch
  const MatpowerBlock* branch_block = find_block(blocks, "branch");
  if (branch_block == nullptr) return fail(missing("branch"));
  {
    auto sink = make_sink(
        [&](std::span<const double> r, std::size_t i) { return branch_row(branches, r, i); },
        reserver(branches));
    if (auto f = run_matrix(*branch_block, sink, "branch", kBranchColumns, out.range))
      return fail(*f);
  }

  // gen, then gencost
  if (const MatpowerBlock* gen_block = find_block(blocks, "gen")) {
    auto sink =
        make_sink([&](std::span<const double> r, std::size_t i) { return gen_row(gens, r, i); },
                  reserver(gens));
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
      for (std::size_t i = 0; i < n; ++i) gens[i].cost = std::move(costs[i]);
    }
  }

  // storage, areas
  if (const MatpowerBlock* b = find_block(blocks, "storage")) {
    auto sink = make_sink(
        [&](std::span<const double> r, std::size_t i) { return storage_row(storage, r, i); },
        reserver(storage));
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
    auto sink =
        make_sink([&](std::span<const double> r, std::size_t i) { return dcline_row(links, r, i); },
                  reserver(links));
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
        if (!names[i].empty()) buses[i].name = std::move(names[i]);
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

TxResult<net::BalancedNetwork> read_case(std::string_view text,
                                         std::optional<std::string_view> stem,
                                         collect::FindingCollector& context) {
  CaseTables t = read_case_tables(text, stem);
  if (t.failure) {
    if (t.range && context.location) {
      context.location->start = t.range->start;
      context.location->end = t.range->end;
    } else if (!t.range) {
      context.location.reset();
    }
    return t.failure->to_tx_error();
  }
  if (auto bad = net::validate_network(*t.network, "MATPOWER")) return std::move(*bad);
  t.network->mark_validated();
  return std::move(*t.network);
}

}  // namespace kelvane::tx::format::matpower
