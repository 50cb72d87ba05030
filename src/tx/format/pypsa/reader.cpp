#include "tx/format/pypsa/reader.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <span>
#include <unordered_set>

#include "core/diagnostic/codes.hpp"
#include "core/table/flat_table.hpp"
#include "core/table/text_hasher.hpp"
#include "core/num/format.hpp"
#include "core/parallel/tasks.hpp"
#include "core/text/decimal.hpp"
#include "core/text/text.hpp"
#include "tx/format/common/reader_helpers.hpp"
#include "tx/network/generated_uids.hpp"
#include "tx/network/identity.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::tx::format::pypsa {

namespace net = tx::network;
namespace codes = core::diagnostic::codes;
namespace text = core::text;

namespace {

// PyPSA's standard line types (the pandapower library): nominal frequency
// (Hz), resistance and reactance (ohm/km), capacitance (nF/km).
struct LineType {
  std::string_view name;
  double f_nom, r, x, c;
};
constexpr LineType kLineTypes[] = {
    {"149-AL1/24-ST1A 10.0", 50., 0.194, 0.315, 11.25},
    {"149-AL1/24-ST1A 110.0", 50., 0.194, 0.41, 8.75},
    {"149-AL1/24-ST1A 20.0", 50., 0.194, 0.337, 10.5},
    {"15-AL1/3-ST1A 0.4", 50., 1.8769, 0.35, 11},
    {"184-AL1/30-ST1A 110.0", 50., 0.1571, 0.4, 8.8},
    {"184-AL1/30-ST1A 20.0", 50., 0.1571, 0.33, 10.75},
    {"24-AL1/4-ST1A 0.4", 50., 1.2012, 0.335, 11.25},
    {"243-AL1/39-ST1A 110.0", 50., 0.1188, 0.39, 9},
    {"243-AL1/39-ST1A 20.0", 50., 0.1188, 0.32, 11},
    {"305-AL1/39-ST1A 110.0", 50., 0.0949, 0.38, 9.2},
    {"34-AL1/6-ST1A 10.0", 50., 0.8342, 0.36, 9.7},
    {"34-AL1/6-ST1A 20.0", 50., 0.8342, 0.382, 9.15},
    {"48-AL1/8-ST1A 0.4", 50., 0.5939, 0.3, 12.2},
    {"48-AL1/8-ST1A 10.0", 50., 0.5939, 0.35, 10.1},
    {"48-AL1/8-ST1A 20.0", 50., 0.5939, 0.372, 9.5},
    {"48-AL1/8-ST1A 110.0", 50., 0.5939, 0.46, 8.0},
    {"70-AL1/11-ST1A 10.0", 50., 0.4132, 0.339, 10.4},
    {"70-AL1/11-ST1A 20.0", 50., 0.4132, 0.36, 9.7},
    {"70-AL1/11-ST1A 110.0", 50., 0.4132, 0.45, 8.4},
    {"94-AL1/15-ST1A 0.4", 50., 0.306, 0.29, 13.2},
    {"94-AL1/15-ST1A 10.0", 50., 0.306, 0.33, 10.75},
    {"94-AL1/15-ST1A 20.0", 50., 0.306, 0.35, 10},
    {"94-AL1/15-ST1A 110.0", 50., 0.306, 0.44, 8.65},
    {"122-AL1/20-ST1A 10.0", 50., 0.2376, 0.323, 11.1},
    {"122-AL1/20-ST1A 20.0", 50., 0.2376, 0.344, 10.3},
    {"122-AL1/20-ST1A 110.0", 50., 0.2376, 0.43, 8.5},
    {"490-AL1/64-ST1A 220.0", 50., 0.059, 0.285, 10},
    {"490-AL1/64-ST1A 380.0", 50., 0.059, 0.253, 11},
    {"490-AL1/64-ST1A 110.0", 50., 0.059, 0.37, 9.75},
    {"679-AL1/86-ST1A 110.0", 50., 0.042, 0.36, 9.95},
    {"679-AL1/86-ST1A 220.0", 50., 0.042, 0.275, 11.7},
    {"679-AL1/86-ST1A 380.0", 50., 0.042, 0.25, 14.6},
    {"N2XS(FL)2Y 1x120 RM/35 64/110 kV", 50., 0.153, 0.166, 112},
    {"N2XS(FL)2Y 1x185 RM/35 64/110 kV", 50., 0.099, 0.156, 125},
    {"N2XS(FL)2Y 1x240 RM/35 64/110 kV", 50., 0.075, 0.149, 135},
    {"N2XS(FL)2Y 1x300 RM/35 64/110 kV", 50., 0.06, 0.144, 144},
    {"NA2XS2Y 1x95 RM/25 6/10 kV", 50., 0.313, 0.123, 315},
    {"NA2XS2Y 1x185 RM/25 6/10 kV", 50., 0.161, 0.11, 406},
    {"NA2XS2Y 1x240 RM/25 6/10 kV", 50., 0.122, 0.105, 456},
    {"NA2XS2Y 1x150 RM/25 12/20 kV", 50., 0.206, 0.116, 250},
    {"NA2XS2Y 1x185 RM/25 12/20 kV", 50., 0.161, 0.117, 273},
    {"NA2XS2Y 1x240 RM/25 12/20 kV", 50., 0.122, 0.112, 304},
    {"NA2XS2Y 1x120 RM/25 12/20 kV", 50., 0.253, 0.119, 230},
    {"NA2XS2Y 1x70 RM/25 12/20 kV", 50., 0.443, 0.132, 190},
    {"NA2XS2Y 1x95 RM/25 12/20 kV", 50., 0.313, 0.132, 216},
    {"NA2XS2Y 1x150 RM/25 6/10 kV", 50., 0.206, 0.11, 360},
    {"NA2XS2Y 1x120 RM/25 6/10 kV", 50., 0.253, 0.113, 340},
    {"NA2XS2Y 1x70 RM/25 6/10 kV", 50., 0.443, 0.123, 280},
    {"NAYY 4x120 SE", 50., 0.225, 0.08, 264},
    {"NAYY 4x150 SE", 50., 0.208, 0.08, 261},
    {"NAYY 4x50 SE", 50., 0.642, 0.083, 210},
    {"Al/St 240/40 2-bundle 220.0", 50., 0.06, 0.301, 12.5},
    {"Al/St 240/40 3-bundle 300.0", 50., 0.04, 0.265, 13.2},
    {"Al/St 240/40 4-bundle 380.0", 50., 0.03, 0.246, 13.8},
    {"Al/St 490/64 4-bundle 380.0", 50., 0.015, 0.16, 16.5},
    {"HTLS 4-bundle 380.0", 50., 0.02, 0.26, 13.9},
    {"Al/St 560/50 4-bundle 750.0", 50., 0.013, 0.276, 13.13},
    {"HVDC XLPE 1000", 0., 0.0022, 0.000001, 10000},
    {"HVDC Oil filled 1400", 0., 0.00264, 0.000001, 10000},
};


// PyPSA's standard transformer types (the pandapower library): rating
// (MVA), short-circuit voltage and its real part (%), iron losses (kW),
// no-load current (%), phase shift (degrees), tap neutral and step (%);
// every standard type has its tap on the primary side.
struct TransformerType {
  std::string_view name;
  double s_nom, vsc, vscr, pfe, i0, phase_shift, tap_neutral, tap_step;
  bool tap_at_bus1 = false;
};
constexpr TransformerType kTransformerTypes[] = {
    {"0.25 MVA 10/0.4 kV", 0.25, 4, 1.2, 0.6, 0.24, 150, 0, 2.5},
    {"0.25 MVA 20/0.4 kV", 0.25, 6, 1.44, 0.8, 0.32, 150, 0, 2.5},
    {"0.4 MVA 10/0.4 kV", 0.4, 4, 1.325, 0.95, 0.2375, 150, 0, 2.5},
    {"0.4 MVA 20/0.4 kV", 0.4, 6, 1.425, 1.35, 0.3375, 150, 0, 2.5},
    {"0.63 MVA 10/0.4 kV", 0.63, 4, 1.0794, 1.18, 0.1873, 150, 0, 2.5},
    {"0.63 MVA 20/0.4 kV", 0.63, 6, 1.206, 1.65, 0.2619, 150, 0, 2.5},
    {"100 MVA 220/110 kV", 100.0, 12.0, 0.26, 55, 0.06, 0, 0, 1.5},
    {"160 MVA 380/110 kV", 160.0, 12.2, 0.25, 60, 0.06, 0, 0, 1.5},
    {"25 MVA 110/10 kV", 25., 10.04, 0.276, 28.51, 0.073, 150, 0, 1.5},
    {"25 MVA 110/20 kV", 25., 11.2, 0.282, 29, 0.071, 150, 0, 1.5},
    {"40 MVA 110/10 kV", 40., 10.04, 0.295, 30.45, 0.076, 150, 0, 1.5},
    {"40 MVA 110/20 kV", 40., 11.2, 0.302, 31, 0.08, 150, 0, 1.5},
    {"63 MVA 110/10 kV", 63., 10.04, 0.31, 31.51, 0.078, 150, 0, 1.5},
    {"63 MVA 110/20 kV", 63., 11.2, 0.322, 33, 0.086, 150, 0, 1.5},
};

// A type of the folder's own table, else a standard one; none when neither
// has it.
template <class Type, std::size_t N>
const Type* type_named(const std::vector<Type>& own, const Type (&standard)[N],
                       std::string_view name) {
  for (const auto& t : own)
    if (t.name == name) return &t;
  for (const auto& t : standard)
    if (t.name == name) return &t;
  return nullptr;
}

// The types a folder defines in `file` (PyPSA exports those that are not
// standard there), each row made by `make(table, row)`; their names are
// views of `table`, which must outlive them.
template <class Type, class Make>
std::vector<Type> own_types(const std::optional<Table>& table, Make&& make) {
  std::vector<Type> out;
  if (!table) return out;
  const std::size_t c_name = table->column_position("name");
  for (std::size_t i = 0; i < table->size(); ++i)
    if (auto name = table->cell_at(i, c_name)) out.push_back(make(*table, i, *name));
  return out;
}

// The note on the rows of `table` whose type (the first names in
// `unknown`) is none of PyPSA's standard types of `kind`.
void unknown_types_note(collect::FindingCollector& findings,
                        const std::vector<std::string>& unknown, std::string_view table,
                        std::string_view kind, std::string_view kept) {
  if (unknown.empty()) return;
  std::string names;
  for (const auto& u : unknown) names += (names.empty() ? "`" : ", `") + u + "`";
  const std::string k(kind);
  collect::push_finding(findings, codes::READ_PYPSA_VALUE_APPROXIMATED,
                        std::string(table) + ": " + k + " type(s) " + names +
                            " are not standard PyPSA " + k + " types; their " + k +
                            "s keep the stated " + std::string(kept));
}


constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kRadToDeg = 57.29577951308232;
// Bus names (views of the cells of buses.csv) to their positions in the
// file. A reference mostly names the bus listed after the one last found,
// or that one again (loads and lines in bus order), so those two are tried
// before the map.
class BusNames {
 public:
  void reserve(std::size_t n) {
    names_.reserve(n);
    at_.reserve(n);
  }
  // False when the name is listed already.
  bool add(std::string_view name) {
    if (!at_.try_emplace(name, names_.size()).second) return false;
    names_.push_back(name);
    return true;
  }
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // The position of the bus each row of `column` names (kNone for an empty
  // cell or an unknown name). The table's bus names lie at random in the
  // map and in the bus file: each row's slot is fetched rows ahead, then the
  // name that slot views.
  std::vector<std::size_t> positions(const Table& t, std::size_t column) const {
    constexpr std::size_t kSlotAhead = 16, kNameAhead = 8;
    const std::size_t n = t.size();
    std::vector<std::string_view> cells(n);
    std::vector<std::uint64_t> hashes(n, 0);
    std::vector<bool> present(n, false);
    for (std::size_t i = 0; i < n; ++i)
      if (const auto c = t.cell_at(i, column)) {
        cells[i] = *c;
        present[i] = true;
        hashes[i] = at_.hash_of(*c);
      }
    std::vector<std::size_t> out(n, kNone);
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kSlotAhead < n) at_.prefetch(hashes[i + kSlotAhead]);
      if (i + kNameAhead < n) at_.prefetch_key(hashes[i + kNameAhead]);
      if (!present[i]) continue;
      const std::string_view name = cells[i];
      if (next_ < names_.size() && names_[next_] == name) {
        out[i] = found(next_);
      } else if (next_ > 0 && names_[next_ - 1] == name) {
        out[i] = next_ - 1;
      } else if (const std::size_t* at = at_.find_hashed(hashes[i], name)) {
        out[i] = found(*at);
      }
    }
    return out;
  }

 private:
  std::size_t found(std::size_t k) const {
    next_ = k + 1;
    return k;
  }
  std::vector<std::string_view> names_;
  core::table::FlatMap<std::string_view, std::size_t> at_;
  mutable std::size_t next_ = 0;
};

// A bus a record names: its id, and its position among the buses (which
// the record's values that depend on the bus read without a lookup).
struct BusRef {
  net::BusNumber id = 0;
  std::size_t at = 0;
  operator net::BusNumber() const { return id; }
};

#define PY_TRY(var, expr)                          \
  auto var##_r = (expr);                           \
  if (!var##_r) return std::move(var##_r).error(); \
  auto var = std::move(var##_r).value()

std::string row_text(std::size_t i) {
  return std::to_string(i + 1);
}

// The bus named in `column` (at position `k` of the table), at position
// `at` among the buses (BusNames::positions).
TxResult<BusRef> resolve_bus(std::string_view file, std::size_t row, const Table& t,
                             std::string_view column, std::size_t k, std::size_t at,
                             const std::vector<net::BusNumber>& ids) {
  if (at != BusNames::kNone) return BusRef{ids[at], at};
  auto c = t.cell_at(row, k);
  if (!c)
    return read_error(std::string(file) + " row " + row_text(row) + ": missing bus reference `" +
                      std::string(column) + "`");
  return read_error(std::string(file) + " row " + row_text(row) + ": column `" +
                    std::string(column) + "` references unknown bus `" + std::string(*c) + "`");
}

// "+"? digits, nonzero, within 64 bits.
std::optional<std::uint64_t> numeric_name(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (v == 0) return std::nullopt;
  return v;
}

// The numbers the names are, when every name is one and no two are equal
// ("7" and "+07" are one number): then they are the bus ids.
std::optional<std::vector<std::uint64_t>> distinct_numbers(
    const std::vector<std::string_view>& names) {
  std::vector<std::uint64_t> values;
  values.reserve(names.size());
  bool rising = true;
  for (auto n : names) {
    auto v = numeric_name(n);
    if (!v) return std::nullopt;
    rising = rising && (values.empty() || *v > values.back());
    values.push_back(*v);
  }
  // Rising numbers are distinct; any others are sorted apart to be told.
  if (!rising) {
    std::vector<std::uint64_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;
  }
  return values;
}

bool is_series_name(std::string_view name, std::string_view& component,
                    std::string_view& attribute) {
  if (name.find('/') != std::string_view::npos || name.size() < 4 ||
      name.substr(name.size() - 4) != ".csv")
    return false;
  std::string_view stem = name.substr(0, name.size() - 4);
  auto dash = stem.find('-');
  if (dash == std::string_view::npos) return false;
  component = stem.substr(0, dash);
  attribute = stem.substr(dash + 1);
  return true;
}

constexpr std::string_view kStaticFiles[] = {
    "network.csv",          "snapshots.csv",  "buses.csv", "loads.csv",
    "shunt_impedances.csv", "generators.csv", "lines.csv", "transformers.csv",
    "storage_units.csv",    "links.csv",      "stores.csv",
    "line_types.csv",       "transformer_types.csv"};

bool csv_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return text::ascii_ieq(name.substr(dot + 1), "csv");
}


// PyPSA's slack: a sub-network (buses joined by in-service lines and
// transformers) without a "Slack" generator takes its first in-service
// generator's bus as its slack, and with no generator its first bus.
// `gen_at` and `branch_at`: the positions of the generators' buses and of
// the branches' two buses.
void pick_slacks(std::vector<net::Bus>& buses, const std::vector<net::Generator>& gens,
                 const std::vector<std::size_t>& gen_at,
                 const std::vector<net::Branch>& branches,
                 const std::vector<std::array<std::size_t, 2>>& branch_at,
                 collect::FindingCollector& findings) {
  std::vector<std::size_t> root(buses.size());
  for (std::size_t k = 0; k < root.size(); ++k) root[k] = k;
  auto find = [&](std::size_t k) {
    while (root[k] != k) k = root[k] = root[root[k]];
    return k;
  };
  for (std::size_t i = 0; i < branches.size(); ++i)
    if (branches[i].in_service) root[find(branch_at[i][0])] = find(branch_at[i][1]);
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> slack(buses.size(), kNone);
  for (std::size_t k = 0; k < buses.size(); ++k)
    if (buses[k].kind == net::BusType::ref) slack[find(k)] = k;
  std::size_t picked = 0;
  for (std::size_t i = 0; i < gens.size(); ++i) {
    const std::size_t at = gen_at[i];
    if (!gens[i].in_service || buses[at].kind == net::BusType::isolated) continue;
    const std::size_t c = find(at);
    if (slack[c] != kNone) continue;
    slack[c] = at;
    buses[at].kind = net::BusType::ref;
    ++picked;
  }
  for (std::size_t k = 0; k < buses.size(); ++k) {
    const std::size_t c = find(k);
    if (slack[c] != kNone || buses[k].kind == net::BusType::isolated) continue;
    slack[c] = k;
    buses[k].kind = net::BusType::ref;
    ++picked;
  }
  if (picked)
    collect::push_finding(findings, codes::READ_PYPSA_VALUE_APPROXIMATED,
                          std::to_string(picked) +
                              " sub-network(s) without a Slack generator: their first "
                              "generator's bus (else their first bus) is the reference bus, as "
                              "PyPSA chooses it");
}

}  // namespace

std::optional<std::pair<SeriesKind, SeriesRole>> classify_series_file(std::string_view component,
                                                                      std::string_view attribute) {
  struct Row {
    std::string_view component, attribute;
    SeriesKind kind;
    SeriesRole role;
  };
  static constexpr Row kRows[] = {
      {"loads", "p", SeriesKind::LoadP, SeriesRole::Result},
      {"loads", "q", SeriesKind::LoadQ, SeriesRole::Result},
      {"loads", "p_set", SeriesKind::LoadP, SeriesRole::SetPoint},
      {"loads", "q_set", SeriesKind::LoadQ, SeriesRole::SetPoint},
      {"generators", "p", SeriesKind::GenP, SeriesRole::Result},
      {"generators", "q", SeriesKind::GenQ, SeriesRole::Result},
      {"generators", "p_set", SeriesKind::GenP, SeriesRole::SetPoint},
      {"generators", "q_set", SeriesKind::GenQ, SeriesRole::SetPoint},
      {"generators", "p_max_pu", SeriesKind::GenPMaxPu, SeriesRole::SetPoint},
      {"generators", "p_min_pu", SeriesKind::GenPMinPu, SeriesRole::SetPoint},
      {"generators", "v_mag_pu_set", SeriesKind::GenVSet, SeriesRole::SetPoint},
      {"buses", "v_mag_pu", SeriesKind::BusVm, SeriesRole::Result},
      {"buses", "v_ang", SeriesKind::BusVa, SeriesRole::Result},
  };
  for (const auto& r : kRows)
    if (r.component == component && r.attribute == attribute) return std::pair{r.kind, r.role};
  return std::nullopt;
}

TxResult<bool> read_entry(const FolderView& folder) {
  for (const auto& name : folder.entries) {
    std::string_view component, attribute;
    if (is_series_name(name, component, attribute) && classify_series_file(component, attribute))
      return true;
  }
  PY_TRY(snapshots, read_table(folder, "snapshots.csv"));
  return snapshots && snapshots->size() >= 2;
}

TxResult<bool> read_entry(const core::source::Source& source) {
  auto entries = source.list_entries();
  if (!entries) return error_from_core(entries.error());
  return read_entry(folder_view(source, std::move(*entries)));
}

namespace {

#define PY_STEP(expr)                           \
  if (auto step_r = (expr); !step_r) return std::move(step_r).error()

// One read of a static folder: the records made so far, file by file, in
// the order the component files are read.
struct FolderRead {
  const FolderView& folder;
  collect::FindingCollector& findings;
  const double base;
  // The bus file, whose cells the bus names view.
  std::optional<Table> bus_table{};
  BusNames bus_names{};
  std::vector<net::Bus> buses{};
  // The buses' ids and nominal voltages by position, beside their records,
  // for the records that name them.
  std::vector<net::BusNumber> bus_ids{};
  std::vector<double> bus_kv{};
  std::vector<net::Load> loads{};
  std::vector<net::Shunt> shunts{};
  std::vector<net::Generator> gens{};
  std::vector<net::Branch> branches{};
  // The positions of the generators' and the branches' buses.
  std::vector<std::size_t> gen_at{};
  std::vector<std::array<std::size_t, 2>> branch_at{};
  std::vector<net::Storage> storage{};
  std::vector<net::Hvdc> links{};

  // The base impedance of a bus's voltage level (1 without a voltage).
  double z_of(const BusRef& bus) const {
    const double kv = bus_kv[bus.at];
    return (kv > 0.0 && base > 0.0) ? kv * kv / base : 1.0;
  }
  // Makes the bus PV or the reference, unless it is isolated.
  void set_kind(const BusRef& bus, net::BusType kind) {
    if (buses[bus.at].kind != net::BusType::isolated) buses[bus.at].kind = kind;
  }
  // The bus of each row of `column` of `t`, looked up in one pass ahead
  // of the rows; a row's is checked when it is read.
  std::vector<std::size_t> bus_positions(const Table& t, std::size_t column) const {
    return bus_names.positions(t, column);
  }
  TxResult<BusRef> bus_of(std::string_view file, std::size_t row, const Table& t,
                          std::string_view column, std::size_t k,
                          const std::vector<std::size_t>& at) const {
    return resolve_bus(file, row, t, column, k, at[row], bus_ids);
  }
  using Step = TxResult<bool>;
  Step read_buses();
  Step read_loads();
  Step read_shunts();
  Step read_generators();
  Step read_lines();
  Step read_transformers();
  Step read_storage();
  Step read_links();
  Step note_unread_files(const ConsumedNames& consumed);
  TxResult<net::BalancedNetwork> assemble(net::NetworkBody body);
};

// Buses, keyed by their names: numeric names that are all distinct are
// the bus ids, else the buses are numbered in file order.
FolderRead::Step FolderRead::read_buses() {
  PY_TRY(read, require_buses(folder));
  const Table& bus_t = bus_table.emplace(std::move(read));
  std::vector<std::string_view> names;
  names.reserve(bus_t.size());
  bus_names.reserve(bus_t.size());
  const std::size_t c_name = bus_t.column_position("name");
  for (std::size_t i = 0; i < bus_t.size(); ++i) {
    auto n = bus_t.cell_at(i, c_name);
    if (!n) return read_error("buses.csv row " + row_text(i) + ": missing bus name");
    if (!bus_names.add(*n))
      return read_error("buses.csv: duplicate bus name `" + std::string(*n) + "`");
    names.push_back(*n);
  }
  const std::optional<std::vector<std::uint64_t>> numbers = distinct_numbers(names);
  const bool numeric = numbers.has_value();
  buses.reserve(names.size());
  bus_ids.reserve(names.size());
  bus_kv.reserve(names.size());
  const std::size_t c_v_nom = bus_t.column_position("v_nom");
  const std::size_t c_v_mag_pu_set = bus_t.column_position("v_mag_pu_set");
  const std::size_t c_v_mag_pu_max = bus_t.column_position("v_mag_pu_max");
  const std::size_t c_v_mag_pu_min = bus_t.column_position("v_mag_pu_min");
  const std::size_t c_x = bus_t.column_position("x");
  const std::size_t c_y = bus_t.column_position("y");
  // A bus of the DC carrier keeps it: PyPSA solves the lines between such
  // buses by their resistance.
  const std::size_t c_carrier = bus_t.column_position("carrier");
  for (std::size_t i = 0; i < names.size(); ++i) {
    // PyPSA's own default nominal voltage is 1 kV: an absent column or an
    // empty cell takes it; a stated value must be a finite number.
    const auto vn_text = bus_t.cell_at(i, c_v_nom);
    auto vn = vn_text ? bus_t.number_at(i, c_v_nom) : std::optional<double>(1.0);
    if (!vn || !std::isfinite(*vn))
      return read_error("buses.csv row " + row_text(i) +
                        ": required column `v_nom` is missing or not numeric");
    net::Bus b;
    b.id = numeric ? (*numbers)[i] : i + 1;
    if (!numeric) b.name = std::string(names[i]);
    b.kind = net::BusType::pq;
    b.vm = bus_t.number_at_or(i, c_v_mag_pu_set, 1.0);
    b.va = 0.0;
    b.base_kv = *vn;
    b.vmax = bus_t.number_at_or(i, c_v_mag_pu_max, 1.1);
    b.vmin = bus_t.number_at_or(i, c_v_mag_pu_min, 0.9);
    b.area = 1;
    b.zone = 1;
    auto x = bus_t.number_at(i, c_x);
    auto y = bus_t.number_at(i, c_y);
    if (x && y && std::isfinite(*x) && std::isfinite(*y)) b.location = net::Location{*x, *y, {}};
    bus_ids.push_back(b.id);
    bus_kv.push_back(b.base_kv);
    if (bus_t.cell_at(i, c_carrier) == std::optional<std::string_view>("DC"))
      b.extras.emplace(std::string(net::kCarrierKey), net::ExtraValue(std::string("DC")));
    buses.push_back(std::move(b));
  }
  return true;
}

// Loads: constant power at their set points.
FolderRead::Step FolderRead::read_loads() {
  PY_TRY(t, read_table(folder, "loads.csv"));
  if (t) {
    loads.reserve(t->size());
    const std::size_t c_p_set = t->column_position("p_set");
    const std::size_t c_q_set = t->column_position("q_set");
    const std::size_t c_active = t->column_position("active");
    const std::size_t c_bus = t->column_position("bus");
    const std::vector<std::size_t> at_bus = bus_positions(*t, c_bus);
    for (std::size_t i = 0; i < t->size(); ++i) {
      PY_TRY(bus, bus_of("loads.csv", i, *t, "bus", c_bus, at_bus));
      net::Load l;
      l.bus = bus;
      l.p = t->number_at_or(i, c_p_set, 0.0);
      l.q = t->number_at_or(i, c_q_set, 0.0);
      l.in_service = t->flag_at(i, c_active).value_or(true);
      loads.push_back(std::move(l));
    }
  }
  return true;
}

// Shunts, stated in siemens.
FolderRead::Step FolderRead::read_shunts() {
  PY_TRY(t, read_table(folder, "shunt_impedances.csv"));
  if (t) {
    const std::size_t c_g = t->column_position("g");
    const std::size_t c_b = t->column_position("b");
    const std::size_t c_active = t->column_position("active");
    const std::size_t c_bus = t->column_position("bus");
    const std::vector<std::size_t> at_bus = bus_positions(*t, c_bus);
    for (std::size_t i = 0; i < t->size(); ++i) {
      PY_TRY(bus, bus_of("shunt_impedances.csv", i, *t, "bus", c_bus, at_bus));
      const double z = z_of(bus);
      net::Shunt s;
      s.bus = bus;
      s.g = t->number_at_or(i, c_g, 0.0) * z * base;
      s.b = t->number_at_or(i, c_b, 0.0) * z * base;
      s.in_service = t->flag_at(i, c_active).value_or(true);
      shunts.push_back(std::move(s));
    }
  }
  return true;
}

// Generators: a PV or Slack control makes its bus PV or the reference;
// the marginal costs are a polynomial cost.
FolderRead::Step FolderRead::read_generators() {
  PY_TRY(t, read_table(folder, "generators.csv"));
  if (t) {
    gens.reserve(t->size());
    const std::size_t c_p_set = t->column_position("p_set");
    const std::size_t c_q_set = t->column_position("q_set");
    const std::size_t c_p_max_pu = t->column_position("p_max_pu");
    const std::size_t c_p_min_pu = t->column_position("p_min_pu");
    const std::size_t c_v_mag_pu_set = t->column_position("v_mag_pu_set");
    const std::size_t c_p_nom = t->column_position("p_nom");
    const std::size_t c_marginal_cost = t->column_position("marginal_cost");
    const std::size_t c_marginal_cost_quadratic = t->column_position("marginal_cost_quadratic");
    const std::size_t c_control = t->column_position("control");
    const std::size_t c_active = t->column_position("active");
    const std::size_t c_bus = t->column_position("bus");
    const std::vector<std::size_t> at_bus = bus_positions(*t, c_bus);
    for (std::size_t i = 0; i < t->size(); ++i) {
      PY_TRY(bus, bus_of("generators.csv", i, *t, "bus", c_bus, at_bus));
      if (auto control = t->cell_at(i, c_control)) {
        if (text::ascii_ieq(*control, "pv"))
          set_kind(bus, net::BusType::pv);
        else if (text::ascii_ieq(*control, "slack"))
          set_kind(bus, net::BusType::ref);
      }
      const double p_nom = t->number_at(i, c_p_nom).value_or(std::fabs(t->number_at_or(i, c_p_set, 0.0)));
      net::Generator g;
      g.bus = bus;
      g.energy_source = net::EnergySource::other;
      g.pg = t->number_at_or(i, c_p_set, 0.0);
      g.qg = t->number_at_or(i, c_q_set, 0.0);
      g.pmax = t->number_at_or(i, c_p_max_pu, 1.0) * p_nom;
      g.pmin = t->number_at_or(i, c_p_min_pu, 0.0) * p_nom;
      g.qmax = kInf;
      g.qmin = -kInf;
      g.vg = t->number_at_or(i, c_v_mag_pu_set, 1.0);
      g.mbase = base;
      g.in_service = t->flag_at(i, c_active).value_or(true);
      g.voltage_regulation_on = true;
      auto mc = t->number_at(i, c_marginal_cost);
      if (auto mq = t->number_at(i, c_marginal_cost_quadratic)) {
        g.cost = net::GenCost{2, 0.0, 0.0, 3, {*mq, mc.value_or(0.0), 0.0}};
      } else if (mc) {
        g.cost = net::GenCost{2, 0.0, 0.0, 2, {*mc, 0.0}};
      }
      gens.push_back(std::move(g));
      gen_at.push_back(bus.at);
    }
  }
  return true;
}

// Lines, in ohms and siemens of their from bus's voltage level (a line of
// a standard type takes its impedance from the type).
FolderRead::Step FolderRead::read_lines() {
  PY_TRY(t, read_table(folder, "lines.csv"));
  if (t) {
    PY_TRY(types_t, read_table(folder, "line_types.csv"));
    const auto own = own_types<LineType>(
        types_t, [](const Table& tt, std::size_t i, std::string_view name) {
          return LineType{name, tt.number_at_or(i, tt.column_position("f_nom"), 50.0),
                          tt.number_at_or(i, tt.column_position("r_per_length"), 0.0),
                          tt.number_at_or(i, tt.column_position("x_per_length"), 0.0),
                          tt.number_at_or(i, tt.column_position("c_per_length"), 0.0)};
        });
    branches.reserve(t->size());
    const std::size_t c_g = t->column_position("g");
    const std::size_t c_b = t->column_position("b");
    const std::size_t c_r = t->column_position("r");
    const std::size_t c_x = t->column_position("x");
    const std::size_t c_s_nom = t->column_position("s_nom");
    const std::size_t c_v_ang_min = t->column_position("v_ang_min");
    const std::size_t c_v_ang_max = t->column_position("v_ang_max");
    const std::size_t c_active = t->column_position("active");
    const std::size_t c_bus0 = t->column_position("bus0");
    const std::vector<std::size_t> at_bus0 = bus_positions(*t, c_bus0);
    const std::size_t c_bus1 = t->column_position("bus1");
    const std::vector<std::size_t> at_bus1 = bus_positions(*t, c_bus1);
    const std::size_t c_type = t->column_position("type");
    const std::size_t c_length = t->column_position("length");
    const std::size_t c_parallel = t->column_position("num_parallel");
    std::vector<std::string> unknown;
    for (std::size_t i = 0; i < t->size(); ++i) {
      PY_TRY(b0, bus_of("lines.csv", i, *t, "bus0", c_bus0, at_bus0));
      PY_TRY(b1, bus_of("lines.csv", i, *t, "bus1", c_bus1, at_bus1));
      const double z = z_of(b0);
      const double g = t->number_at_or(i, c_g, 0.0);
      double r = t->number_at_or(i, c_r, 0.0), x = t->number_at_or(i, c_x, 0.0),
             b = t->number_at_or(i, c_b, 0.0);
      // A line of a standard type takes its impedance from the type, its
      // length and its parallel circuits, as PyPSA computes it.
      if (auto type = t->cell_at(i, c_type)) {
        if (const LineType* lt = type_named(own, kLineTypes, *type)) {
          const double len = t->number_at_or(i, c_length, 1.0);
          const double par = t->number_at_or(i, c_parallel, 1.0);
          r = lt->r * len / par;
          x = lt->x * len / par;
          b = 2.0 * std::numbers::pi * 1e-9 * lt->f_nom * lt->c * len * par;
        } else if (unknown.size() < 5) {
          unknown.emplace_back(*type);
        }
      }
      net::Branch br;
      br.from = b0;
      br.to = b1;
      br.r = r / z;
      br.x = x / z;
      br.b = b * z;
      br.charging = net::BranchCharging{g * z / 2, b * z / 2, g * z / 2, b * z / 2};
      br.rate_a = t->number_at_or(i, c_s_nom, 0.0);
      br.angmin = t->number_at_or(i, c_v_ang_min, -360.0);
      br.angmax = t->number_at_or(i, c_v_ang_max, 360.0);
      br.in_service = t->flag_at(i, c_active).value_or(true);
      branches.push_back(std::move(br));
      branch_at.push_back({b0.at, b1.at});
    }
    unknown_types_note(findings, unknown, "lines.csv", "line", "r, x and b");
  }
  return true;
}

// Transformers, in per unit of their rating (a transformer of a standard
// type takes its rating, impedance, ratio and shift from the type and its
// tap position, as PyPSA computes them).
FolderRead::Step FolderRead::read_transformers() {
  PY_TRY(t, read_table(folder, "transformers.csv"));
  if (t) {
    PY_TRY(types_t, read_table(folder, "transformer_types.csv"));
    const auto own = own_types<TransformerType>(
        types_t, [](const Table& tt, std::size_t i, std::string_view name) {
          const auto at = [&](std::string_view column) {
            return tt.number_at_or(i, tt.column_position(column), 0.0);
          };
          return TransformerType{name,          at("s_nom"),       at("vsc"),
                                 at("vscr"),    at("pfe"),         at("i0"),
                                 at("phase_shift"), at("tap_neutral"), at("tap_step"),
                                 at("tap_side") == 1.0};
        });
    const std::size_t c_s_nom = t->column_position("s_nom");
    const std::size_t c_g = t->column_position("g");
    const std::size_t c_b = t->column_position("b");
    const std::size_t c_r = t->column_position("r");
    const std::size_t c_x = t->column_position("x");
    const std::size_t c_tap_ratio = t->column_position("tap_ratio");
    const std::size_t c_tap_side = t->column_position("tap_side");
    const std::size_t c_phase_shift = t->column_position("phase_shift");
    const std::size_t c_name = t->column_position("name");
    const std::size_t c_active = t->column_position("active");
    const std::size_t c_bus0 = t->column_position("bus0");
    const std::vector<std::size_t> at_bus0 = bus_positions(*t, c_bus0);
    const std::size_t c_bus1 = t->column_position("bus1");
    const std::vector<std::size_t> at_bus1 = bus_positions(*t, c_bus1);
    const std::size_t c_model = t->column_position("model");
    const std::size_t c_type = t->column_position("type");
    const std::size_t c_tap_position = t->column_position("tap_position");
    const std::size_t c_parallel = t->column_position("num_parallel");
    std::vector<std::string> unknown;
    for (std::size_t i = 0; i < t->size(); ++i) {
      PY_TRY(b0, bus_of("transformers.csv", i, *t, "bus0", c_bus0, at_bus0));
      PY_TRY(b1, bus_of("transformers.csv", i, *t, "bus1", c_bus1, at_bus1));
      double s = t->number_at_or(i, c_s_nom, 0.0);
      double r = t->number_at_or(i, c_r, 0.0), x = t->number_at_or(i, c_x, 0.0);
      double g = t->number_at_or(i, c_g, 0.0), b = t->number_at_or(i, c_b, 0.0);
      double tap = t->number_at_or(i, c_tap_ratio, 1.0);
      double shift = t->number_at_or(i, c_phase_shift, 0.0);
      bool tap_at_bus1 = t->number_at_or(i, c_tap_side, 0.0) == 1.0;
      const TransformerType* tt = nullptr;
      const auto type = t->cell_at(i, c_type);
      if (type) {
        tt = type_named(own, kTransformerTypes, *type);
        if (!tt && unknown.size() < 5) unknown.emplace_back(*type);
      }
      if (tt) {
        const double par = t->number_at_or(i, c_parallel, 1.0);
        s = tt->s_nom;
        r = tt->vscr / 100.0;
        x = std::sqrt(tt->vsc * tt->vsc / 1e4 - r * r);
        g = tt->pfe / (1000.0 * s);
        b = -std::sqrt(std::max(0.0, tt->i0 * tt->i0 / 1e4 - g * g));
        r /= par;
        x /= par;
        g *= par;
        b *= par;
        tap = 1.0 + (t->number_at_or(i, c_tap_position, 0.0) - tt->tap_neutral) *
                        (tt->tap_step / 100.0);
        shift = tt->phase_shift;
        tap_at_bus1 = tt->tap_at_bus1;
      }
      if (!(s > 0.0))
        return read_error("transformers.csv row " + row_text(i) + " (`" +
                          std::string(t->cell_at(i, c_name).value_or("")) +
                          "`): s_nom must be positive to rebase impedances (got " +
                          core::num::plain(s, {.zero = core::num::PlainOpts::Zero::Unsigned}) +
                          ")" +
                          (type ? "; its type `" + std::string(*type) +
                                      "` is neither a standard PyPSA transformer type nor one "
                                      "of transformer_types.csv"
                                : std::string()));
      // A tap on the bus1 side of ratio t is a tap of 1/t on the bus0 side
      // with every admittance divided by t squared (PyPSA takes a ratio of
      // 0 for 1).
      tap_at_bus1 = tap_at_bus1 && tap != 0.0;
      const double scale = tap_at_bus1 ? tap * tap : 1.0;
      if (tap_at_bus1) tap = 1.0 / tap;
      net::Branch br;
      br.from = b0;
      br.to = b1;
      br.r = r * base / s * scale;
      br.x = x * base / s * scale;
      br.b = b * s / base / scale;
      // The "pi" model puts half the shunt at each end; the default "t"
      // model's shunt is kept at the from end.
      const double gs = g * s / base / scale, bs = b * s / base / scale;
      const auto model = t->cell_at(i, c_model);
      if (model && text::ascii_ieq(*model, "pi"))
        br.charging = net::BranchCharging{gs / 2, bs / 2, gs / 2, bs / 2};
      else
        br.charging = net::BranchCharging{gs, bs, 0.0, 0.0};
      br.rate_a = s;
      br.tap = tap;
      br.shift = shift;
      br.in_service = t->flag_at(i, c_active).value_or(true);
      branches.push_back(std::move(br));
      branch_at.push_back({b0.at, b1.at});
    }
    unknown_types_note(findings, unknown, "transformers.csv", "transformer",
                       "s_nom, r, x, g, b, tap_ratio and phase_shift");
  }
  return true;
}

// Storage units.
FolderRead::Step FolderRead::read_storage() {
  PY_TRY(t, read_table(folder, "storage_units.csv"));
  if (t) {
    const std::size_t c_p_nom = t->column_position("p_nom");
    const std::size_t c_p_set = t->column_position("p_set");
    const std::size_t c_q_set = t->column_position("q_set");
    const std::size_t c_state_of_charge_initial = t->column_position("state_of_charge_initial");
    const std::size_t c_max_hours = t->column_position("max_hours");
    const std::size_t c_efficiency_store = t->column_position("efficiency_store");
    const std::size_t c_efficiency_dispatch = t->column_position("efficiency_dispatch");
    const std::size_t c_active = t->column_position("active");
    const std::size_t c_bus = t->column_position("bus");
    const std::vector<std::size_t> at_bus = bus_positions(*t, c_bus);
    const std::size_t c_p_min_pu = t->column_position("p_min_pu");
    const std::size_t c_p_max_pu = t->column_position("p_max_pu");
    for (std::size_t i = 0; i < t->size(); ++i) {
      PY_TRY(bus, bus_of("storage_units.csv", i, *t, "bus", c_bus, at_bus));
      const double p_nom = t->number_at_or(i, c_p_nom, 0.0);
      net::Storage s;
      s.bus = bus;
      s.ps = t->number_at_or(i, c_p_set, 0.0);
      s.qs = t->number_at_or(i, c_q_set, 0.0);
      s.energy = t->number_at_or(i, c_state_of_charge_initial, 0.0);
      s.energy_rating = t->number_at_or(i, c_max_hours, 0.0) * p_nom;
      // Storing draws negative power: the charge rating is -p_min_pu of
      // p_nom, the discharge rating p_max_pu of it.
      s.charge_rating = std::max(0.0, -t->number_at_or(i, c_p_min_pu, -1.0)) * p_nom;
      s.discharge_rating = std::max(0.0, t->number_at_or(i, c_p_max_pu, 1.0)) * p_nom;
      s.thermal_rating = p_nom;
      s.charge_efficiency = t->number_at_or(i, c_efficiency_store, 1.0);
      s.discharge_efficiency = t->number_at_or(i, c_efficiency_dispatch, 1.0);
      s.qmin = -kInf;
      s.qmax = kInf;
      s.in_service = t->flag_at(i, c_active).value_or(true);
      storage.push_back(std::move(s));
    }
  }
  return true;
}

// Links as HVDC lines.
FolderRead::Step FolderRead::read_links() {
  PY_TRY(t, read_table(folder, "links.csv"));
  if (t) {
    const std::size_t c_p_set = t->column_position("p_set");
    const std::size_t c_p_nom = t->column_position("p_nom");
    const std::size_t c_p_min_pu = t->column_position("p_min_pu");
    const std::size_t c_p_max_pu = t->column_position("p_max_pu");
    const std::size_t c_efficiency = t->column_position("efficiency");
    const std::size_t c_active = t->column_position("active");
    const std::size_t c_bus0 = t->column_position("bus0");
    const std::vector<std::size_t> at_bus0 = bus_positions(*t, c_bus0);
    const std::size_t c_bus1 = t->column_position("bus1");
    const std::vector<std::size_t> at_bus1 = bus_positions(*t, c_bus1);
    for (std::size_t i = 0; i < t->size(); ++i) {
      PY_TRY(b0, bus_of("links.csv", i, *t, "bus0", c_bus0, at_bus0));
      PY_TRY(b1, bus_of("links.csv", i, *t, "bus1", c_bus1, at_bus1));
      auto eff = t->number_at(i, c_efficiency);
      const double loss = eff ? 1.0 - *eff : 0.0;
      const double p = t->number_at_or(i, c_p_set, 0.0);
      const double p_nom = t->number_at_or(i, c_p_nom, 0.0);
      net::Hvdc h;
      h.from = b0;
      h.to = b1;
      h.in_service = t->flag_at(i, c_active).value_or(true);
      h.pf = p;
      h.pt = p - loss * p;
      h.vf = h.vt = 1.0;
      h.pmin = p_nom * t->number_at_or(i, c_p_min_pu, 0.0);
      h.pmax = p_nom * t->number_at_or(i, c_p_max_pu, 1.0);
      h.loss1 = loss;
      links.push_back(std::move(h));
    }
    if (t->size() > 0)
      collect::push_finding(findings, codes::READ_PYPSA_VALUE_APPROXIMATED,
                            "links.csv: " + std::to_string(t->size()) +
                                " links read as HVDC lines; PyPSA links carry no reactive or "
                                "voltage data (q limits 0, voltage setpoints 1.0)");
  }
  return true;
}

// The files no element table above reads are named.
FolderRead::Step FolderRead::note_unread_files(const ConsumedNames& consumed) {
  PY_TRY(t, read_table(folder, "stores.csv"));
  if (t && t->size() > 0)
    collect::push_finding(findings, codes::READ_PYPSA_TABLE_UNSUPPORTED,
                          "stores.csv ignored (" + std::to_string(t->size()) +
                              " rows): PyPSA stores are not mapped");
  std::vector<std::string_view> ignored;
  for (const auto& e : folder.entries) {
    if (e.find('/') != std::string::npos || !csv_extension(e)) continue;
    if (std::find(std::begin(kStaticFiles), std::end(kStaticFiles), e) != std::end(kStaticFiles))
      continue;
    if (consumed.contains(e)) continue;
    ignored.push_back(e);
  }
  std::sort(ignored.begin(), ignored.end());
  for (auto e : ignored)
    collect::push_finding(findings, codes::READ_PYPSA_TABLE_UNSUPPORTED,
                          std::string("`").append(e) +
                              "` ignored: only the static element tables are read (time series "
                              "and other tables are not modeled)");
  return true;
}

// PyPSA's slacks, then the network of the records, validated.
TxResult<net::BalancedNetwork> FolderRead::assemble(net::NetworkBody body) {
  pick_slacks(buses, gens, gen_at, branches, branch_at, findings);
  body.geo = infer_coordinate_space(buses);
  body.buses = net::Table<net::Bus>(std::move(buses));
  body.loads = net::Table<net::Load>(std::move(loads));
  body.shunts = net::Table<net::Shunt>(std::move(shunts));
  body.generators = net::Table<net::Generator>(std::move(gens));
  body.branches = net::Table<net::Branch>(std::move(branches));
  body.storage = net::Table<net::Storage>(std::move(storage));
  body.hvdc = net::Table<net::Hvdc>(std::move(links));
  net::BalancedNetwork network(std::move(body));
  if (auto bad = check_case_not_empty(network, kLabel)) return std::move(*bad);
  if (auto bad = net::validate_network(network, kLabel)) return std::move(*bad);
  network.mark_validated();
  return network;
}

}  // namespace

TxResult<net::BalancedNetwork> read_folder(const FolderView& folder,
                                           collect::FindingCollector& findings,
                                           const ConsumedNames& consumed) {
  // Name and base.
  std::optional<std::string> name;
  double base = 1.0;
  {
    PY_TRY(network_t, read_table(folder, "network.csv"));
    if (network_t && network_t->size() > 0) {
      if (auto n = network_t->cell_text(0, "name")) name = std::string(*n);
      if (auto b = network_t->number_cell(0, "kelvane_base_mva")) base = *b;
    }
  }
  net::NetworkBody body;
  body.name = name ? *name : folder.folder_name;
  body.base_mva = base;
  body.base_frequency = 60.0;
  body.source_format = net::SourceFormat::pypsa_csv;

  FolderRead r{folder, findings, base};
  PY_STEP(r.read_buses());
  PY_STEP(r.read_loads());
  PY_STEP(r.read_shunts());
  PY_STEP(r.read_generators());
  PY_STEP(r.read_lines());
  PY_STEP(r.read_transformers());
  PY_STEP(r.read_storage());
  PY_STEP(r.read_links());
  PY_STEP(r.note_unread_files(consumed));
  return r.assemble(std::move(body));
}

TxResult<net::BalancedNetwork> read_folder(const core::source::Source& source,
                                           const std::vector<std::string>& entries,
                                           collect::FindingCollector& findings) {
  return read_folder(folder_view(source, entries), findings, {});
}

namespace {

using NamePositions = core::table::TextHashMap<std::size_t>;

// The values of each series file, row by row (one row per snapshot, one
// column per element named), and the element each column sets.
struct Block {
  std::vector<double, UnsetAllocator<double>> values;
  std::vector<std::size_t> positions;
  SeriesKind kind;
};

TxError series_rows_error(std::string_view file, std::size_t rows, std::size_t count) {
  return read_error(std::string("`").append(file) + "` states " + std::to_string(rows) +
                    " rows for " + std::to_string(count) + " snapshots");
}
TxError series_column_error(std::string_view file, std::string_view column) {
  return read_error(std::string("`").append(file) + "` column `" + std::string(column) +
                    "` names no element of its table");
}
TxError series_value_error(std::string_view file, std::string_view column, std::size_t row) {
  return read_error(std::string("`").append(file) + "` column `" + std::string(column) + "` row " +
                    row_text(row) + ": not a number");
}

// Adds the position of the element a series column names; false when it
// names none. A position beyond the network's table cannot be written:
// refused like a column naming no element.
bool series_column(std::string_view column, const NamePositions& names, std::size_t limit,
                   std::vector<std::size_t>& positions) {
  auto it = names.find(column);
  if (it == names.end() || it->second >= limit) return false;
  positions.push_back(it->second);
  return true;
}

// The number of a series cell; false when the cell holds none.
[[gnu::always_inline]] inline bool series_value(std::string_view cell, NumberCache& numbers,
                                                double& out) {
  if (eight_byte_decimal(cell, out)) return true;
  if (cell.empty()) return false;
  const std::optional<double> v = numbers.parse(cell);
  if (!v) return false;
  out = *v;
  return true;
}

// The end of the field from `p` within a record ending at `end`: the next
// comma, or `end`. Eight bytes at a time while a word fits.
[[gnu::always_inline]] inline const char* field_end(const char* p, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  constexpr std::uint64_t kCommas = kOnes * ',';
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    w ^= kCommas;
    // The lowest flagged byte is the first comma (a borrow only flags bytes
    // above a zero byte).
    const std::uint64_t zero = (w - kOnes) & ~w & kHigh;
    if (zero) return p + __builtin_ctzll(zero) / 8;
    p += 8;
  }
  const void* c = std::memchr(p, ',', static_cast<std::size_t>(end - p));
  return c ? static_cast<const char*>(c) : end;
}

// A series file read straight from its text when the text holds no quote
// and no carriage return, so that every comma ends a field and every line
// feed a record, as the lexer splits such a text: the blank records
// dropped, the header first, then one row per snapshot. The failures and
// their order are those of the lexed road: the row count, then the first
// column naming no element, then the first cell (row by row) that is not a
// number. False, with nothing read, for any other text.
TxResult<bool> read_plain_series(std::string_view text, std::string_view file, std::size_t count,
                                 const NamePositions& names, std::size_t limit, Block& block,
                                 NumberCache& numbers) {
  if (text.find('"') != std::string_view::npos || text.find('\r') != std::string_view::npos)
    return false;
  const char* p = text.data();
  const char* const end = p + text.size();
  // The next kept record, or false at the end of the text.
  auto next_record = [&](const char*& from, const char*& to) {
    while (p < end) {
      const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
      from = p;
      to = lf ? static_cast<const char*>(lf) : end;
      p = lf ? to + 1 : end;
      const std::string_view record(from, static_cast<std::size_t>(to - from));
      if (record.find(',') == std::string_view::npos && core::text::is_blank(record)) continue;
      return true;
    }
    return false;
  };
  const char* from = nullptr;
  const char* to = nullptr;
  std::vector<std::size_t> cols;
  std::vector<std::string_view> headers;
  std::optional<std::string_view> bad_column;
  if (next_record(from, to)) {
    std::size_t k = 0;
    for (const char* f = from;; ++k) {
      const char* e = field_end(f, to);
      const std::string_view column(f, static_cast<std::size_t>(e - f));
      if (k > 0 && !column.empty() && !bad_column) {
        if (series_column(column, names, limit, block.positions)) {
          cols.push_back(k);
          headers.push_back(column);
        } else {
          bad_column = column;
        }
      }
      if (e == to) break;
      f = e + 1;
    }
  }
  const std::size_t width = cols.size();
  if (!bad_column) block.values.resize(count * width);
  // The first cell that is not a number: its row and column.
  std::optional<std::pair<std::size_t, std::size_t>> bad_value;
  std::size_t rows = 0;
  for (; next_record(from, to); ++rows) {
    if (bad_column || bad_value || rows >= count || width == 0) continue;
    double* values = block.values.data() + rows * width;
    const char* f = field_end(from, to);
    std::size_t k = 0, c = 0;
    while (c < width) {
      // `f` is the end of field k; field k + 1 starts past it.
      if (f == to) break;
      const char* b = f + 1;
      if (to - b >= 8) {
        // A field shorter than eight bytes is found, and read, in one word.
        std::uint64_t w;
        std::memcpy(&w, b, 8);
        const std::uint64_t x = w ^ (0x0101010101010101ull * ',');
        const std::uint64_t zero = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
        if (zero) {
          const std::size_t n = static_cast<std::size_t>(__builtin_ctzll(zero)) / 8;
          f = b + n;
          if (++k != cols[c]) continue;
          const unsigned char first = static_cast<unsigned char>(w);
          const bool negative = first == '-';
          const bool sign = negative || first == '+';
          if (n > std::size_t{sign} &&
              word_decimal(sign ? w >> 8 : w, n - std::size_t{sign}, negative, values[c])) {
            ++c;
            continue;
          }
          if (!series_value(std::string_view(b, n), numbers, values[c])) break;
          ++c;
          continue;
        }
      }
      f = field_end(b, to);
      if (++k != cols[c]) continue;
      if (!series_value(std::string_view(b, static_cast<std::size_t>(f - b)), numbers, values[c]))
        break;
      ++c;
    }
    // Cells beyond the record's end are empty, and no number.
    if (c < width) bad_value.emplace(rows, c);
  }
  if (rows != count) return series_rows_error(file, rows, count);
  if (bad_column) return series_column_error(file, *bad_column);
  if (bad_value) return series_value_error(file, headers[bad_value->second], bad_value->first);
  return true;
}

constexpr unsigned kLoads = 1, kGens = 2, kBuses = 4;

unsigned group_of(SeriesKind kind) {
  switch (kind) {
    case SeriesKind::LoadP:
    case SeriesKind::LoadQ:
      return kLoads;
    case SeriesKind::BusVm:
    case SeriesKind::BusVa:
      return kBuses;
    default:
      return kGens;
  }
}

// The tables of one snapshot that are still to be made, each from the
// static rows with the snapshot's series values applied over them.
struct SnapshotFill {
  std::size_t t;
  std::vector<net::Load>* loads;
  std::vector<net::Generator>* gens;
  std::vector<net::Bus>* buses;
};

// Every series of a table is applied in full at each snapshot, so a table
// made from the static rows holds what one made from any earlier
// snapshot's table would.
void fill_snapshot(const SnapshotFill& f, const net::NetworkBody& base,
                   const std::vector<Block>& blocks, const std::vector<double>& nominal) {
  if (f.loads) f.loads->assign(base.loads->begin(), base.loads->end());
  if (f.gens) f.gens->assign(base.generators->begin(), base.generators->end());
  if (f.buses) f.buses->assign(base.buses->begin(), base.buses->end());
  net::Load* const loads = f.loads ? f.loads->data() : nullptr;
  net::Generator* const gens = f.gens ? f.gens->data() : nullptr;
  net::Bus* const buses = f.buses ? f.buses->data() : nullptr;
  for (const auto& b : blocks) {
    const unsigned group = group_of(b.kind);
    if ((group == kLoads && !loads) || (group == kGens && !gens) || (group == kBuses && !buses))
      continue;
    const std::size_t width = b.positions.size();
    const double* values = b.values.data() + f.t * width;
    for (std::size_t c = 0; c < width; ++c) {
      const double v = values[c];
      const std::size_t at = b.positions[c];
      switch (b.kind) {
        case SeriesKind::LoadP:
          loads[at].p = v;
          break;
        case SeriesKind::LoadQ:
          loads[at].q = v;
          break;
        case SeriesKind::GenP:
          gens[at].pg = v;
          break;
        case SeriesKind::GenQ:
          gens[at].qg = v;
          break;
        case SeriesKind::GenPMaxPu:
          gens[at].pmax = v * (at < nominal.size() ? nominal[at] : 0.0);
          break;
        case SeriesKind::GenPMinPu:
          gens[at].pmin = v * (at < nominal.size() ? nominal[at] : 0.0);
          break;
        case SeriesKind::GenVSet:
          gens[at].vg = v;
          break;
        case SeriesKind::BusVm:
          buses[at].vm = v;
          break;
        case SeriesKind::BusVa:
          buses[at].va = v * kRadToDeg;
          break;
      }
    }
  }
}

std::atomic<std::size_t> snapshot_threads{0};

// Makes the snapshots' tables, on a few threads when there are many: each
// task makes one whole snapshot, into room already taken, so the tables are
// the same whatever the number of threads.
void fill_snapshots(std::span<const SnapshotFill> fills, const net::NetworkBody& base,
                    const std::vector<Block>& blocks, const std::vector<double>& nominal) {
  std::size_t bytes = 0;
  for (const SnapshotFill& f : fills) {
    if (f.loads) bytes += base.loads->size() * sizeof(net::Load);
    if (f.gens) bytes += base.generators->size() * sizeof(net::Generator);
    if (f.buses) bytes += base.buses->size() * sizeof(net::Bus);
  }
  // The copying is bound by memory traffic: more threads help only while
  // processors are idle, so the count also stays within the processors the
  // last minute's load left free (as dynamic OpenMP teams are sized).
  constexpr std::size_t kBytesPerThread = std::size_t{16} << 20;
  constexpr std::size_t kMaxThreads = 4;
  std::size_t threads = snapshot_threads.load(std::memory_order_relaxed);
  if (threads == 0) {
    threads = std::min(kMaxThreads, std::max<std::size_t>(1, bytes / kBytesPerThread));
    if (threads > 1) threads = std::min(threads, core::parallel::idle_processors());
  }
  core::parallel::for_each_on_threads(fills.size(), threads, [&](std::size_t i) {
    fill_snapshot(fills[i], base, blocks, nominal);
  });
}

}  // namespace

void set_snapshot_threads(std::size_t threads) {
  snapshot_threads.store(threads, std::memory_order_relaxed);
}

namespace {

// A series file of the folder and what it sets, when this profile reads it.
struct SeriesFile {
  std::string_view name;
  std::optional<std::pair<SeriesKind, SeriesRole>> kind;
};

// The series files among the folder's entries; the names of those this
// profile reads go to `recognised`.
std::vector<SeriesFile> series_files(const FolderView& folder, ConsumedNames& recognised) {
  std::vector<SeriesFile> files;
  for (const auto& e : folder.entries) {
    std::string_view component, attribute;
    if (!is_series_name(e, component, attribute)) continue;
    auto kind = classify_series_file(component, attribute);
    if (kind) recognised.insert(e);
    files.push_back({e, kind});
  }
  return files;
}

// The snapshot labels, from the `snapshot` column, else `name`, else the
// first column of snapshots.csv; none empty, at least one.
TxResult<std::vector<std::string>> snapshot_labels(const FolderView& folder) {
  PY_TRY(snap_t, read_table(folder, "snapshots.csv"));
  if (!snap_t) return snapshots_required();
  if (snap_t->header_width() == 0) return no_snapshot_columns();
  std::string_view label_column = snap_t->header(0);
  if (snap_t->columns.contains("snapshot"))
    label_column = "snapshot";
  else if (snap_t->columns.contains("name"))
    label_column = "name";
  std::vector<std::string> labels;
  labels.reserve(snap_t->size());
  for (std::size_t i = 0; i < snap_t->size(); ++i) {
    auto label = snap_t->cell_text(i, label_column);
    if (!label) return read_error("snapshots.csv row " + row_text(i) + ": empty snapshot label");
    labels.emplace_back(*label);
  }
  if (labels.empty()) return read_error("`snapshots.csv` states no snapshots");
  return labels;
}

// The series of a folder as blocks of values, one per file read, and the
// generators' nominal powers their per-unit series scale.
struct SeriesRead {
  const FolderView& folder;
  collect::FindingCollector& findings;
  SnapshotSeries& out;
  const std::size_t count, n_buses, n_loads, n_gens;
  NamePositions bus_pos, load_pos, gen_pos;
  std::vector<double> nominal;
  NumberCache numbers;
  std::vector<Block> blocks;

  // The element names each series names its columns by.
  TxResult<bool> name_elements() {
    PY_TRY(bus_t, require_buses(folder));
    bus_pos = name_positions(bus_t);
    PY_TRY(loads, name_positions(folder, "loads.csv"));
    load_pos = std::move(loads);
    PY_TRY(gen_t, read_table(folder, "generators.csv"));
    if (gen_t) {
      gen_pos = name_positions(*gen_t);
      const CsvTable records = gen_t->records();
      nominal = generator_nominal_powers(&records);
    }
    return true;
  }
  void keep(Block&& block, const SeriesFile& file) {
    out.has_series = true;
    if (file.kind->second == SeriesRole::SetPoint) out.has_set_point_series = true;
    blocks.push_back(std::move(block));
  }
  TxResult<bool> read_file(const SeriesFile& file);
};

// One series file: one row per snapshot, one column per element of its
// table; a file this profile does not read is named and kept out.
TxResult<bool> SeriesRead::read_file(const SeriesFile& file) {
  const std::string name(file.name);
  if (!file.kind) {
    collect::push_finding(findings, codes::READ_PYPSA_TABLE_UNSUPPORTED,
                          "`" + name +
                              "` is outside the snapshot-local series profile; retained for "
                              "exact same format writing");
    return true;
  }
  PY_TRY(bytes, fetch_file(folder, name));
  if (!bytes) return read_error("`" + name + "` vanished between listing and read");
  PY_TRY(text, file_text(*bytes, name));
  const SeriesKind kind = file.kind->first;
  const bool load_kind = kind == SeriesKind::LoadP || kind == SeriesKind::LoadQ;
  const bool bus_kind = kind == SeriesKind::BusVm || kind == SeriesKind::BusVa;
  const auto& names = load_kind ? load_pos : bus_kind ? bus_pos : gen_pos;
  const std::size_t limit = load_kind ? n_loads : bus_kind ? n_buses : n_gens;
  Block block{{}, {}, kind};
  PY_TRY(plain, read_plain_series(text, name, count, names, limit, block, numbers));
  if (plain) {
    if (!block.positions.empty()) keep(std::move(block), file);
    return true;
  }
  PY_TRY(t, decode_lexed(*bytes, name));
  if (t.size() != count) return series_rows_error(name, t.size(), count);
  // Every column is checked before any value is read; the values are
  // then read row by row, the order the rows lie in memory.
  std::vector<std::size_t> cols;
  for (std::size_t k = 1; k < t.header_width(); ++k) {
    const std::string_view column = t.header(k);
    if (column.empty()) continue;
    if (!series_column(column, names, limit, block.positions))
      return series_column_error(name, column);
    cols.push_back(k);
  }
  const std::size_t width = cols.size();
  block.values.resize(count * width);
  for (std::size_t r = 0; r < count; ++r) {
    double* values = block.values.data() + r * width;
    const LexedTable::RowCells row = t.row_cells(r);
    for (std::size_t c = 0; c < width; ++c) {
      if (!series_value(row[cols[c]], numbers, values[c]))
        return series_value_error(name, t.header(cols[c]), r);
    }
  }
  if (width > 0) keep(std::move(block), file);
  return true;
}

// The values a block gives snapshot `t`.
std::span<const double> block_row(const Block& b, std::size_t t) {
  const std::size_t width = b.positions.size();
  return std::span<const double>(b.values.data() + t * width, width);
}

// The blocks of one table (loads, generators or buses), and the hash of
// each snapshot's values of them, taken ahead so the table slot of a
// later snapshot can be loaded while this one is made.
struct Group {
  unsigned bit;
  std::vector<const Block*> blocks;
  // The first snapshot of each hash of the values (the hashes are mixed
  // already, so the table takes them as they are).
  core::table::FlatMap<std::uint64_t, std::size_t> first;
  std::vector<std::uint64_t> hashes;

  // Whether the values at `t` equal those at `s`, bit for bit.
  bool same_values(std::size_t t, std::size_t s) const {
    for (const Block* b : blocks) {
      auto now = block_row(*b, t), then = block_row(*b, s);
      if (std::memcmp(now.data(), then.data(), now.size_bytes()) != 0) return false;
    }
    return true;
  }
  // The earlier snapshot whose values equal those at `t`: the previous one
  // when it does, else the first of those values; or `t` itself (then kept
  // as the first of its values).
  std::size_t earlier(std::size_t t) {
    if (t > 0 && same_values(t, t - 1)) return t - 1;
    const std::size_t s = *first.try_emplace_hashed(hashes[t], hashes[t], t).first;
    if (s == t || !same_values(t, s)) return t;
    return s;
  }
};

// The hash of the group's values at snapshot `t`: value i goes to lane
// i % 4, counted across the group's blocks (runs of four are mixed with
// the lanes held in registers), and the four lanes are folded at the end.
// A row holds thousands of values: four independent lanes of one multiply
// each keep the hash off the critical path, where the library's mixer per
// value would chain two.
std::uint64_t values_hash(const Group& g, std::size_t t) {
  std::uint64_t lane[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                           0xD6E8FEB86659FD93ull};
  auto mix = [](std::uint64_t& h, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    h = (h ^ bits) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  };
  std::size_t i = 0;
  for (const Block* b : g.blocks) {
    const std::span<const double> row = block_row(*b, t);
    std::size_t j = 0;
    for (; j < row.size() && (i & 3); ++j, ++i) mix(lane[i & 3], row[j]);
    std::uint64_t l0 = lane[0], l1 = lane[1], l2 = lane[2], l3 = lane[3];
    for (; j + 4 <= row.size(); j += 4, i += 4) {
      mix(l0, row[j]);
      mix(l1, row[j + 1]);
      mix(l2, row[j + 2]);
      mix(l3, row[j + 3]);
    }
    lane[0] = l0;
    lane[1] = l1;
    lane[2] = l2;
    lane[3] = l3;
    for (; j < row.size(); ++j, ++i) mix(lane[i & 3], row[j]);
  }
  std::uint64_t h = lane[0];
  for (int k = 1; k < 4; ++k) {
    h = (h ^ lane[k]) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  return h;
}

// The groups of the tables the series set, each snapshot's hash taken.
std::vector<Group> value_groups(const std::vector<Block>& blocks, std::size_t count) {
  std::vector<Group> groups;
  for (unsigned bit : {kLoads, kGens, kBuses}) {
    Group g{bit, {}, core::table::FlatMap<std::uint64_t, std::size_t>(count), {}};
    for (const auto& b : blocks)
      if (group_of(b.kind) == bit) g.blocks.push_back(&b);
    if (!g.blocks.empty()) groups.push_back(std::move(g));
  }
  for (Group& g : groups) {
    g.hashes.resize(count);
    for (std::size_t t = 0; t < count; ++t) g.hashes[t] = values_hash(g, t);
  }
  return groups;
}

// One network per snapshot. A table of a snapshot depends only on the
// values the series give it there (every series of the table is applied
// in full over the static table), so a snapshot whose values of a table
// equal, bit for bit, an earlier snapshot's shares that snapshot's table;
// when every table it sets is shared with one snapshot, it shares that
// whole network. The tables a snapshot changes are filled on threads.
std::vector<net::BalancedNetwork> snapshot_networks(const net::BalancedNetwork& network,
                                                    const SeriesRead& read) {
  const std::size_t count = read.count;
  std::vector<net::BalancedNetwork> networks;
  networks.reserve(count);
  std::vector<Group> groups = value_groups(read.blocks, count);
  std::vector<std::size_t> shared_with(groups.size());
  std::vector<SnapshotFill> fills;
  constexpr std::size_t kAhead = 8;
  for (std::size_t t = 0; t < count; ++t) {
    if (t + kAhead < count)
      for (const Group& g : groups) g.first.prefetch(g.hashes[t + kAhead]);
    unsigned changed = 0;
    for (std::size_t k = 0; k < groups.size(); ++k) {
      shared_with[k] = groups[k].earlier(t);
      if (shared_with[k] == t) changed |= groups[k].bit;
    }
    if (t > 0 && changed == 0) {
      if (groups.empty()) {
        networks.push_back(networks.back());
        continue;
      }
      if (std::all_of(shared_with.begin(), shared_with.end(),
                      [&](std::size_t s) { return s == shared_with.front(); })) {
        networks.push_back(networks[shared_with.front()]);
        continue;
      }
    }
    net::BalancedNetwork snap = t == 0 ? network : networks.back();
    for (std::size_t k = 0; k < groups.size(); ++k) {
      if (shared_with[k] == t) continue;
      const net::NetworkBody& from = networks[shared_with[k]].body();
      net::NetworkBody& to = snap.make_mut();
      switch (groups[k].bit) {
        case kLoads:
          to.loads.share_from(from.loads);
          break;
        case kGens:
          to.generators.share_from(from.generators);
          break;
        default:
          to.buses.share_from(from.buses);
          break;
      }
    }
    // A table this snapshot changes starts empty, the room for its rows
    // taken here; the rows, with the texts and maps they own, are made below
    // on the filling threads.
    SnapshotFill fill{t, nullptr, nullptr, nullptr};
    if (changed & kLoads) {
      snap.make_mut().loads = net::Table<net::Load>(std::vector<net::Load>());
      fill.loads = &snap.loads_mut();
      fill.loads->reserve(read.n_loads);
    }
    if (changed & kGens) {
      snap.make_mut().generators = net::Table<net::Generator>(std::vector<net::Generator>());
      fill.gens = &snap.generators_mut();
      fill.gens->reserve(read.n_gens);
    }
    if (changed & kBuses) {
      net::NetworkBody& body = snap.make_mut();
      body.buses = net::Table<net::Bus>(std::vector<net::Bus>());
      fill.buses = &body.buses.mut();
      fill.buses->reserve(read.n_buses);
    }
    if (changed) fills.push_back(fill);
    networks.push_back(std::move(snap));
  }
  fill_snapshots(fills, network.body(), read.blocks, read.nominal);
  return networks;
}

}  // namespace

TxResult<SnapshotSeries> read_snapshots(const FolderView& folder, bool fill_ids) {
  ConsumedNames recognised;
  const std::vector<SeriesFile> files = series_files(folder, recognised);
  collect::FindingCollector findings;
  PY_TRY(network, read_folder(folder, findings, recognised));
  if (fill_ids) net::fill_component_ids(network);
  PY_TRY(labels, snapshot_labels(folder));
  SnapshotSeries out;
  SeriesRead read{folder,
                  findings,
                  out,
                  labels.size(),
                  network->buses->size(),
                  network->loads->size(),
                  network->generators->size(),
                  {},
                  {},
                  {},
                  {},
                  {},
                  {}};
  PY_TRY(named, read.name_elements());
  (void)named;
  for (const auto& file : files) {
    PY_TRY(done, read.read_file(file));
    (void)done;
  }
  std::vector<net::BalancedNetwork> networks = snapshot_networks(network, read);
  std::vector<kelvane::core::collect::TimePoint> points;
  points.reserve(labels.size());
  for (auto& label : labels) {
    auto p = kelvane::core::collect::TimePoint::from_label(std::move(label));
    if (!p) return error_from_core(p.error());
    points.push_back(std::move(*p));
  }
  auto series = kelvane::core::collect::make_time_series(std::move(points), std::move(networks));
  if (!series) return error_from_core(series.error());
  out.series = std::move(*series);
  out.findings = std::move(findings.findings);
  return out;
}

TxResult<SnapshotSeries> read_snapshots(const core::source::Source& source, bool fill_ids) {
  auto entries = source.list_entries();
  if (!entries) return error_from_core(entries.error());
  return read_snapshots(folder_view(source, std::move(*entries)), fill_ids);
}

}  // namespace kelvane::tx::format::pypsa
