/*
 * Reads a GridFM dataset directory into a module holding a set of balanced networks. The path runs
 * from the dataset prefix, through the optional manifest, to three Parquet tables whose columns
 * are moved into plain vectors. Each scenario number of the bus table then has its rows picked out
 * of those vectors and assembled into a validated network. The first network serves as the base
 * from which later ones may be kept as changes only. A fault in a table ends the whole read, while
 * trouble with the manifest only adds findings.
 */
#include "kelvane/gridfm/reader.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <unordered_map>

#include "core/diagnostic/codes.hpp"
#include "core/ident/ident.hpp"
#include "core/json/value.hpp"
#include "core/module/record_checks.hpp"
#include "core/output/paths.hpp"
#include "core/text/utf8.hpp"
#include "kelvane/gridfm/scenarios.hpp"
#include "prob/collect/collect.hpp"
#include "prob/value/module_ops.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::gridfm {

namespace net = tx::network;
using tx::TxError;
using tx::TxResult;

namespace {

TxError fail(std::string message) {
  return TxError::format_read("gridfm", std::move(message));
}

// The size test has to come first: for a shorter `s` the subtraction would wrap around and substr
// would throw.
bool ends_with(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

core::diagnostic::Diagnostic defaulted(std::string message) {
  return manifest_defaulted(std::move(message));
}

// (Each table also notes whether its scenario column is in ascending order.)
struct BusTable {
  bool ascending = false;
  // Row i of the file is spread over index i of these vectors, here and in the two tables below,
  // so no column may be sorted or filtered on its own.
  std::vector<std::int64_t> scenario, bus, pv, ref;
  std::vector<double> vm, va, vn_kv, vmin, vmax, pd, qd, gs, bs;
};
struct GenTable {
  bool ascending = false;
  std::vector<std::int64_t> scenario, bus;
  std::vector<double> p, q, pmin, pmax, qmin, qmax, c0, c1, c2;
  std::vector<std::int64_t> in_service;
};
struct BranchTable {
  bool ascending = false;
  std::vector<std::int64_t> scenario, from, to;
  std::vector<double> r, x, b, tap, shift, angmin, angmax, rate_a;
  std::vector<std::int64_t> status;
  std::vector<double> pf, qf, pt, qt;
};

// The column of that name in a table with rows, checked as a column of
// 64-bit floats (else signed 64-bit integers); none in a table without rows.
TxResult<const core::parquet::Column*> checked_column(const core::parquet::Table& t,
                                                     std::string_view name, bool f64) {
  // A table without rows passes before its columns are looked at, so a missing or wrongly typed
  // column is no error there. The null pointer counts as success, and callers test for it
  // separately.
  if (t.num_rows == 0) return static_cast<const core::parquet::Column*>(nullptr);
  const auto* c = t.find(name);
  if (!c) return fail("missing column `" + std::string(name) + "`");
  if (f64 ? !c->is_float64() : !c->is_int64())
    return fail("column `" + std::string(name) + (f64 ? "` is not Float64" : "` is not Int64"));
  if (c->null_count) return fail("column `" + std::string(name) + "` has nulls");
  return c;
}

// Reads columns in order, stopping at the first failure. The values are
// moved out of the table, which is dropped once its columns are read.
struct ColumnReader {
  core::parquet::Table& t;
  std::optional<TxError> error;
  template <class V>
  void take(V& out, const char* name, bool f64) {
    // After the first error later calls do nothing, so a caller can list its columns and check
    // `error` once at the end. The error kept is that of the first bad column in call order.
    if (error) return;
    auto c = checked_column(t, name, f64);
    if (!c) {
      error = std::move(c).error();
      return;
    }
    if (c.value() == nullptr) return;
    auto* column = const_cast<core::parquet::Column*>(c.value());  // (t is not const)
    // V picks the vector that is moved and `f64` picks the type that was checked, so the two must
    // agree; i() and f() keep them paired. As the values are moved out, a column is to be taken
    // once only.
    if constexpr (std::is_same_v<V, std::vector<double>>)
      out = std::move(column->f64);
    else
      out = std::move(column->i64);
  }
  void i(std::vector<std::int64_t>& out, const char* name) { take(out, name, false); }
  void f(std::vector<double>& out, const char* name) { take(out, name, true); }
};

// The rows whose scenario is `n`, in ascending order. A column in
// ascending order (as datasets are written, scenario after scenario) is
// searched rather than scanned: one scan a scenario would make a dataset's
// read grow with the square of its scenarios.
std::vector<std::size_t> rows_of_scenario(const std::vector<std::int64_t>& col, std::int64_t n,
                                          bool ascending) {
  std::vector<std::size_t> rows;
  if (ascending) {
    // In {0, 0, 1, 1, 1} the number 1 spans indexes 2 up to 5, which gives rows 2, 3 and 4. The
    // search is valid only on a sorted column, so `ascending` must be true to the data.
    const auto [from, to] = std::equal_range(col.begin(), col.end(), n);
    rows.resize(static_cast<std::size_t>(to - from));
    for (std::size_t k = 0; k < rows.size(); ++k)
      rows[k] = static_cast<std::size_t>(from - col.begin()) + k;
    return rows;
  }
  for (std::size_t i = 0; i < col.size(); ++i) {
    if (col[i] == n) rows.push_back(i);
  }
  return rows;
}

TxError negative(std::int64_t d) {
  return fail("negative dense bus index " + std::to_string(d));
}

TxError partial(std::int64_t n, const char* table, std::size_t m) {
  return fail("scenario " + std::to_string(n) + " has no " + table + " rows, but the table holds " +
              std::to_string(m) +
              " row(s) for other scenarios \u2014 a partial or corrupt dataset");
}

// Buses are built first because generators take their voltage from the bus rows through `vm_of`.
// The first fault returns an error, so no partly built network gets out.
TxResult<net::BalancedNetwork> assemble_scenario(const BusTable& bt, const GenTable& gt,
                                                 const BranchTable& rt, std::int64_t n,
                                                 const std::string& case_name, double base) {
  std::vector<net::Bus> buses;
  std::vector<net::Load> loads;
  std::vector<net::Shunt> shunts;
  std::vector<net::Generator> gens;
  std::vector<net::Branch> branches;
  std::unordered_map<std::int64_t, double> vm_of;
  const auto brows = rows_of_scenario(bt.scenario, n, bt.ascending);
  buses.reserve(brows.size());
  for (auto i : brows) {
    const std::int64_t d = bt.bus[i];
    // Bus numbers are the dense index plus one, so index 0 becomes bus 1. Loads, shunts,
    // generators and branches below use the same shift, and changing it in one place would detach
    // them from their buses.
    if (d < 0) return negative(d);
    vm_of[d] = bt.vm[i];
    net::Bus b;
    b.id = static_cast<net::BusNumber>(d + 1);
    // REF is tested before PV, so a row with both flags set becomes a ref bus, and one with
    // neither becomes pq.
    b.kind = bt.ref[i] != 0  ? net::BusType::ref
             : bt.pv[i] != 0 ? net::BusType::pv
                             : net::BusType::pq;
    b.vm = bt.vm[i];
    b.va = bt.va[i];
    b.base_kv = bt.vn_kv[i];
    b.vmax = bt.vmax[i];
    b.vmin = bt.vmin[i];
    buses.push_back(std::move(b));
    // One nonzero part is enough: Pd = 0 with Qd = 5 still makes a load. The number of loads can
    // therefore differ between scenarios, and keep_changes_only then keeps the load table whole.
    if (bt.pd[i] != 0.0 || bt.qd[i] != 0.0) {
      net::Load l;
      l.bus = static_cast<net::BusNumber>(d + 1);
      l.p = bt.pd[i];
      l.q = bt.qd[i];
      loads.push_back(std::move(l));
    }
    if (bt.gs[i] != 0.0 || bt.bs[i] != 0.0) {
      net::Shunt s;
      s.bus = static_cast<net::BusNumber>(d + 1);
      // The columns are scaled by the base: GS = 0.05 with a base of 100 gives g = 5. The
      // manifest's base_mva thus changes the shunts too.
      s.g = bt.gs[i] * base;
      s.b = bt.bs[i] * base;
      shunts.push_back(std::move(s));
    }
  }
  const auto grows = rows_of_scenario(gt.scenario, n, gt.ascending);
  // With generator rows for scenarios 0 and 1 only, scenario 2 is refused. A table with no rows at
  // all is accepted and leaves each network without generators; the branches below follow the same
  // rule.
  if (grows.empty() && !gt.scenario.empty()) return partial(n, "gen_data", gt.scenario.size());
  gens.reserve(grows.size());
  for (auto j : grows) {
    const std::int64_t d = gt.bus[j];
    if (d < 0) return negative(d);
    net::Generator g;
    g.bus = static_cast<net::BusNumber>(d + 1);
    g.pg = gt.p[j];
    g.qg = gt.q[j];
    g.pmax = gt.pmax[j];
    g.pmin = gt.pmin[j];
    g.qmax = gt.qmax[j];
    g.qmin = gt.qmin[j];
    auto it = vm_of.find(d);
    // The generator's voltage is the Vm of its bus in this same scenario, or 1.0 when the scenario
    // has no row for that bus.
    g.vg = it == vm_of.end() ? 1.0 : it->second;
    g.mbase = base;
    g.in_service = gt.in_service[j] != 0;
    net::GenCost cost;
    cost.model = 2;
    cost.ncost = 3;
    // The order runs from c2 down to c0, and ncost must match the count. keep_changes_only
    // compares these three coefficients by position.
    cost.coeffs = {gt.c2[j], gt.c1[j], gt.c0[j]};
    g.cost = std::move(cost);
    gens.push_back(std::move(g));
  }
  const auto rrows = rows_of_scenario(rt.scenario, n, rt.ascending);
  if (rrows.empty() && !rt.scenario.empty()) return partial(n, "branch_data", rt.scenario.size());
  branches.reserve(rrows.size());
  for (auto k : rrows) {
    if (rt.from[k] < 0) return negative(rt.from[k]);
    if (rt.to[k] < 0) return negative(rt.to[k]);
    net::Branch br;
    br.from = static_cast<net::BusNumber>(rt.from[k] + 1);
    br.to = static_cast<net::BusNumber>(rt.to[k] + 1);
    br.r = rt.r[k];
    br.x = rt.x[k];
    br.b = rt.b[k];
    br.rate_a = rt.rate_a[k];
    // A tap of 1.0 with no shift is stored as 0.0. A tap of 1.0 with a shift of 30 stays 1.0, and
    // 0.98 stays 0.98 with or without a shift.
    br.tap = rt.tap[k] == 1.0 && rt.shift[k] == 0.0 ? 0.0 : rt.tap[k];
    br.shift = rt.shift[k];
    br.in_service = rt.status[k] != 0;
    br.angmin = rt.angmin[k];
    br.angmax = rt.angmax[k];
    // The values are matched by position, so their order must follow the struct's members; a swap
    // of two would still compile.
    br.solution = net::BranchSolution{rt.pf[k], rt.qf[k], rt.pt[k], rt.qt[k]};
    branches.push_back(std::move(br));
  }
  // Name, base and source format come out the same for each scenario of a dataset, which
  // keep_changes_only requires before it stores one as changes.
  auto network = net::BalancedNetwork::new_named(case_name, base);
  auto& body = network.make_mut();
  body.buses = net::Table<net::Bus>(std::move(buses));
  body.loads = net::Table<net::Load>(std::move(loads));
  body.shunts = net::Table<net::Shunt>(std::move(shunts));
  body.branches = net::Table<net::Branch>(std::move(branches));
  body.generators = net::Table<net::Generator>(std::move(gens));
  body.source_format = net::SourceFormat::gridfm;
  if (auto bad = net::validate_network(network, "network")) return std::move(*bad);
  return network;
}

}  // namespace

// The nearest place wins: a dataset at the root hides one under raw/, and either hides those under
// <case>/raw/. The prefix is put straight before file names, so it is empty or ends in a slash.
TxResult<std::string> locate_dataset(const std::vector<std::string>& listing) {
  for (const auto& e : listing) {
    if (e == "bus_data.parquet") return std::string();
  }
  for (const auto& e : listing) {
    if (e == "raw/bus_data.parquet") return std::string("raw/");
  }
  std::vector<std::string> candidates;
  constexpr std::string_view kEnd = "/raw/bus_data.parquet";
  for (const auto& e : listing) {
    if (!ends_with(e, kEnd)) continue;
    const std::string_view head = std::string_view(e).substr(0, e.size() - kEnd.size());
    // Only one directory level may stand before raw/: "case14/raw/bus_data.parquet" gives
    // "case14/raw/", while "a/case14/raw/bus_data.parquet" is passed over.
    if (head.find('/') != std::string_view::npos) continue;
    candidates.push_back(std::string(head) + "/raw/");
  }
  std::sort(candidates.begin(), candidates.end());
  // An entry listed twice must not count as two datasets, and unique only drops neighbours, hence
  // the sort before it.
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  if (candidates.size() == 1) return candidates.front();
  if (candidates.size() > 1) {
    return fail(std::to_string(candidates.size()) +
                " <case>/raw/ dataset directories found; open one of them directly");
  }
  return fail(
      "no gridfm dataset found: no bus_data.parquet at the root, under raw/, or under a single "
      "<case>/raw/");
}

std::string default_case_name(const std::string& prefix, const core::source::Source& source) {
  // "case14/raw/" loses its last five characters and gives "case14". The prefix "raw/" is too
  // short to match and falls through to the source's own path.
  if (ends_with(prefix, "/raw/")) return prefix.substr(0, prefix.size() - 5);
  const auto* root = source.root();
  std::string_view path = root ? std::string_view(root->path()) : std::string_view(source.name());
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "/data/case30/" has lost its trailing slash by now and gives "case30". A path of "/" leaves an
  // empty last part and so falls back to "gridfm".
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || !core::text::is_valid_utf8(last))
    return "gridfm";
  return std::string(last);
}

ManifestValues read_manifest(const core::source::Source& source, const std::string& prefix,
                             std::vector<core::diagnostic::Diagnostic>& findings) {
  // These defaults are what the early returns below hand back.
  ManifestValues out{default_case_name(prefix, source), 100.0};
  const std::string path = prefix + "gridfm_meta.json";
  // A bad path is only a finding here because the manifest is optional; read_parquet_file refuses
  // the read for the same fault.
  if (!core::output::is_portable_relative_path(path)) {
    findings.push_back(
        defaulted("gridfm_meta.json name did not validate; base_mva defaulted to 100"));
    return out;
  }
  auto buf = source.child_buffer(path);
  if (!buf) {
    findings.push_back(
        defaulted("gridfm_meta.json could not be acquired; base_mva defaulted to 100"));
    return out;
  }
  return manifest_values((*buf)->view(), std::move(out), findings);
}

TxResult<core::parquet::Table> read_parquet_file(const core::source::Source& source,
                                                 const std::string& prefix, std::string_view file) {
  const std::string path = prefix + std::string(file);
  if (!core::output::is_portable_relative_path(path)) {
    return fail(
        "REQUEST.OUTPUT.INVALID_ARTIFACT_PATH: artifact paths must be bounded portable relative "
        "paths with slash "
        "separators");
  }
  auto buf = source.child_buffer(path);
  if (!buf) return fail("acquiring " + path + ": " + buf.error().fmt_display());
  // This is a view into `buf`, which therefore has to live until read_table is done.
  const std::string_view bytes = (*buf)->view();
  // The decoded table is held to the budget the file itself is read under.
  auto limit = core::source::referenced_byte_limit(source);
  if (!limit) return fail("acquiring " + path + ": " + limit.error().fmt_display());
  const core::parquet::DecodeBudget budget{*limit, core::source::kReferencedBytesVar};
  core::parquet::Table t;
  std::string err;
  if (!core::parquet::read_table(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                 t, err, budget)) {
    // Footer and metadata faults are reading faults; the rest are decoding ones.
    const bool footer = err.rfind("EOF:", 0) == 0 || err.find("magic") != std::string::npos ||
                        err.rfind("file metadata", 0) == 0;
    return fail((footer ? "reading " : "decoding ") + path + ": " + err);
  }
  return t;
}

// Copies the values where ColumnReader moves them, so `t` stays whole and can be read again. A
// table without rows gives an empty vector.
TxResult<std::vector<double>> read_f64_column(const core::parquet::Table& t,
                                              std::string_view name) {
  auto c = checked_column(t, name, true);
  if (!c) return std::move(c).error();
  return c.value() ? c.value()->f64 : std::vector<double>{};
}

TxResult<std::vector<std::int64_t>> read_i64_column(const core::parquet::Table& t,
                                                    std::string_view name) {
  auto c = checked_column(t, name, false);
  if (!c) return std::move(c).error();
  return c.value() ? c.value()->i64 : std::vector<std::int64_t>{};
}

core::Result<Module> read_gridfm_dataset(core::source::Source source) {
  auto into = [&](TxError e) { return tx::tx_error_to_error(e); };
  auto listing = source.list_entries();
  if (!listing) return std::move(listing).error();
  auto prefix = locate_dataset(*listing);
  if (!prefix) return into(std::move(prefix).error());
  // Held apart until the scenarios are known, since each scenario adds its own copy to the
  // diagnostics.
  std::vector<core::diagnostic::Diagnostic> findings;
  const auto manifest = read_manifest(source, prefix.value(), findings);

  BusTable bt;
  {
    auto file = read_parquet_file(source, prefix.value(), "bus_data.parquet");
    if (!file) return into(std::move(file).error());
    ColumnReader r{file.value(), std::nullopt};
    r.i(bt.scenario, "scenario");
    r.i(bt.bus, "bus");
    r.i(bt.pv, "PV");
    r.i(bt.ref, "REF");
    r.f(bt.vm, "Vm");
    r.f(bt.va, "Va");
    r.f(bt.vn_kv, "vn_kv");
    r.f(bt.vmin, "min_vm_pu");
    r.f(bt.vmax, "max_vm_pu");
    r.f(bt.pd, "Pd");
    r.f(bt.qd, "Qd");
    r.f(bt.gs, "GS");
    r.f(bt.bs, "BS");
    if (r.error) return into(std::move(*r.error));
    // Worked out only once the column has been filled; rows_of_scenario relies on it to choose the
    // binary search.
    bt.ascending = std::is_sorted(bt.scenario.begin(), bt.scenario.end());
  }
  GenTable gt;
  {
    auto file = read_parquet_file(source, prefix.value(), "gen_data.parquet");
    if (!file) return into(std::move(file).error());
    ColumnReader r{file.value(), std::nullopt};
    r.i(gt.scenario, "scenario");
    r.i(gt.bus, "bus");
    r.f(gt.p, "p_mw");
    r.f(gt.q, "q_mvar");
    r.f(gt.pmin, "min_p_mw");
    r.f(gt.pmax, "max_p_mw");
    r.f(gt.qmin, "min_q_mvar");
    r.f(gt.qmax, "max_q_mvar");
    r.f(gt.c0, "cp0_eur");
    r.f(gt.c1, "cp1_eur_per_mw");
    r.f(gt.c2, "cp2_eur_per_mw2");
    r.i(gt.in_service, "in_service");
    if (r.error) return into(std::move(*r.error));
    gt.ascending = std::is_sorted(gt.scenario.begin(), gt.scenario.end());
  }
  BranchTable rt;
  {
    auto file = read_parquet_file(source, prefix.value(), "branch_data.parquet");
    if (!file) return into(std::move(file).error());
    ColumnReader r{file.value(), std::nullopt};
    r.i(rt.scenario, "scenario");
    r.i(rt.from, "from_bus");
    r.i(rt.to, "to_bus");
    r.f(rt.r, "r");
    r.f(rt.x, "x");
    r.f(rt.b, "b");
    r.f(rt.tap, "tap");
    r.f(rt.shift, "shift");
    r.f(rt.angmin, "ang_min");
    r.f(rt.angmax, "ang_max");
    r.f(rt.rate_a, "rate_a");
    r.i(rt.status, "br_status");
    r.f(rt.pf, "pf");
    r.f(rt.qf, "qf");
    r.f(rt.pt, "pt");
    r.f(rt.qt, "qt");
    if (r.error) return into(std::move(*r.error));
    rt.ascending = std::is_sorted(rt.scenario.begin(), rt.scenario.end());
  }

  // A copy is sorted because bt.scenario must stay in step with the other bus columns. Scenario
  // numbers {2, 0, 2, 10} become 0, 2, 10, and the networks are built in that order.
  std::vector<std::int64_t> ids = bt.scenario;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<core::collect::Scenario<net::BalancedNetwork>> scenarios;
  std::vector<core::diagnostic::Diagnostic> diagnostics;
  std::optional<net::BalancedNetwork> first;
  for (auto n : ids) {
    auto built = assemble_scenario(bt, gt, rt, n, manifest.case_name, manifest.base_mva);
    if (!built) return into(std::move(built).error());
    auto network = std::move(built).value();
    if (first) {
      // keep_changes_only tests tables for shared storage, so the sharing has to come before it.
      // The comparison is with the first scenario rather than the previous one, so a later network
      // depends on no chain of others.
      net::share_equal_tables(network, *first);
      network = keep_changes_only(std::move(network), *first);
    } else {
      first = network;
    }
    // One defaulted base_mva in a dataset of three scenarios gives three equal findings.
    diagnostics.insert(diagnostics.end(), findings.begin(), findings.end());
    auto id = core::module::check_scenario_id(std::to_string(n));
    if (!id) return std::move(id).error();
    // The id is the scenario number as decimal text, and no probability is set because none of the
    // columns read gives one.
    scenarios.push_back({std::move(*id).into_string(), std::nullopt, std::move(network)});
  }
  auto typed = prob::collect::validate_scenarios_a(std::move(scenarios));
  if (!typed) return std::move(typed).error();
  std::vector<core::collect::Scenario<prob::value::ModuleValue>> values;
  values.reserve(typed->scenarios.size());
  // Only the value's type changes here. Ids, probabilities and order are kept, as typed->index is
  // passed on with the new list.
  for (const auto& s : *typed->scenarios) {
    values.push_back({s.id, s.probability, prob::value::ModuleValue(s.value)});
  }
  prob::collect::DynamicScenarioSet set{
      "kelvane.BalancedNetwork", "kelvane.ScenarioSet<kelvane.BalancedNetwork>",
      core::collect::SharedList<core::collect::Scenario<prob::value::ModuleValue>>(
          std::move(values)),
      typed->index};
  // `source` is given away only now, because the listing, the manifest and the three tables are
  // all read through it.
  return prob::value::record_read_sources(prob::value::ModuleValue(std::move(set)), std::move(source),
                                   std::move(diagnostics));
}

}  // namespace kelvane::gridfm
