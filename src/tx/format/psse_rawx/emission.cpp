// Writing the detailed connectivity as the node-breaker substation tables
// `sub`, `subnode`, `subswd` and `subterm`, with every loss reported.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include "core/diagnostic/codes.hpp"
#include "tx/format/psse/try.hpp"
#include "tx/format/psse_rawx/substations.hpp"
#include "tx/network/component_order.hpp"
#include "tx/network/identity.hpp"
#include "tx/network/validate_tables.hpp"

namespace kelvane::tx::format::psse_rawx {

namespace codes = core::diagnostic::codes;
namespace net = tx::network;

namespace {

using Meta = const net::ComponentMetadata*;

// Lookups keyed by the identities the network holds (which outlives the
// write), so that no text is copied.
template <class T>
using IdMap = net::validate_tables::IdMap<T>;
using IdKey = const net::ComponentId*;

// Sets the value of `key`, the later call winning.
template <class T>
void put(IdMap<T>& map, IdKey key, T value) {
  *map.try_emplace(key).first = std::move(value);
}

// Terminals grouped by equipment, each group in terminal-number order.
using TerminalGroups =
    std::vector<std::pair<const net::ComponentId*, std::vector<const net::Terminal*>>>;

TerminalGroups group_terminals(const std::vector<net::Terminal>& terminals) {
  TerminalGroups groups;
  IdMap<std::size_t> group_of(terminals.size());
  for (const auto& t : terminals) {
    auto [at, fresh] = group_of.try_emplace(&t.equipment, groups.size());
    if (fresh) groups.emplace_back(&t.equipment, std::vector<const net::Terminal*>{});
    groups[*at].second.push_back(&t);
  }
  for (auto& [e, list] : groups)
    std::stable_sort(list.begin(), list.end(), [](const net::Terminal* a, const net::Terminal* b) {
      return a->terminal < b->terminal;
    });
  return groups;
}

// The metadata property keys the substation tables write back.
constexpr std::string_view kRecognisedKeys[] = {
    "psse_vm",    "psse_va",    "psse_zr",    "psse_zx",    "psse_rt",    "psse_xt",
    "psse_o1",    "psse_f1",    "psse_o2",    "psse_f2",    "psse_o3",    "psse_f3",
    "psse_o4",    "psse_f4",    "psse_srg",   "psse_xpu",   "psse_wpf",   "psse_isub",
    "psse_lati",  "psse_long",  "psse_stat",  "psse_type",  "psse_eqid",  "psse_gtap",
    "psse_wmod",  "psse_swdid", "psse_nstat", "psse_rate1", "psse_rate2", "psse_rate3",
    "psse_rmpct", "psse_bus_1", "psse_bus_2", "psse_bus_3", "psse_baslod"};

// True for one of `kRecognisedKeys`: the keys bucketed by the letter after
// "psse_", so that a check compares a few short texts.
constexpr std::string_view kKeyPrefix = "psse_";
bool recognised_key(std::string_view key) {
  constexpr std::string_view prefix = kKeyPrefix;
  struct Buckets {
    std::vector<std::string_view> by_letter[128];
    Buckets() {
      for (auto k : kRecognisedKeys)
        by_letter[static_cast<unsigned char>(k[kKeyPrefix.size()])].push_back(k);
    }
  };
  static const Buckets buckets;
  if (key.size() <= prefix.size() || !key.starts_with(prefix)) return false;
  const auto letter = static_cast<unsigned char>(key[prefix.size()]);
  if (letter >= 128) return false;
  for (auto k : buckets.by_letter[letter])
    if (k == key) return true;
  return false;
}

std::optional<std::string_view> property(Meta m, std::string_view key) {
  if (m == nullptr) return std::nullopt;
  auto it = m->properties.find(key);
  if (it == m->properties.end()) return std::nullopt;
  return std::string_view(it->second);
}

std::optional<std::int64_t> parse_i64(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || (t.front() == '-' && t.size() == 1)) return std::nullopt;
  const std::string_view digits = t.front() == '-' ? t.substr(1) : t;
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_f64(std::string_view t) {
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    if (!t.empty() && (t.front() == '-' || t.front() == '+')) return std::nullopt;
  }
  if (t.empty()) return std::nullopt;
  double v = 0.0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

using Found = std::optional<std::string_view>;

// The values of several properties, `keys` in ascending order: one walk of
// the sorted property map instead of a search per key.
template <std::size_t N>
std::array<Found, N> properties(Meta m, const std::array<std::string_view, N>& keys) {
  std::array<Found, N> out{};
  if (m == nullptr) return out;
  const auto end = m->properties.end();
  auto it = m->properties.lower_bound(keys[0]);
  for (std::size_t k = 0; k < N && it != end; ++k) {
    while (it != end && std::string_view(it->first) < keys[k]) ++it;
    if (it != end && it->first == keys[k]) out[k] = std::string_view(it->second);
  }
  return out;
}

// The cells of a property's value (`t`), or of the fallback.
Value float_cell(Found t, double fallback) {
  if (t)
    if (auto v = parse_f64(*t); v && std::isfinite(*v)) return Value(*v);
  return std::isfinite(fallback) ? Value(fallback) : Value(nullptr);
}

Value nullable_float_cell(Found t, double fallback) {
  if (t && *t == "null") return Value(nullptr);
  return float_cell(t, fallback);
}

Value integer_cell(Found t, std::int64_t fallback) {
  if (t) {
    if (auto v = parse_i64(*t)) return Value(*v);
    if (auto d = parse_f64(*t)) {
      constexpr double kTwo63 = 9223372036854775808.0;
      if (std::isfinite(*d) && *d == std::trunc(*d) && std::fabs(*d) <= kTwo63) {
        if (*d >= kTwo63) return Value(std::numeric_limits<std::int64_t>::max());
        return Value(static_cast<std::int64_t>(*d));
      }
    }
  }
  return Value(fallback);
}

std::optional<net::BusNumber> metadata_bus_number(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size() || v == 0) return std::nullopt;
  return v;
}

void push(collect::FindingCollector& c, const core::diagnostic::DiagnosticInfo& entry,
          std::string message) {
  collect::push_finding(c, entry, std::move(message));
}

// The losses of the substation tables, before anything is written.
void report_losses(const net::DetailedConnectivity& dc, const TerminalGroups& groups,
                   collect::FindingCollector& c) {
  struct Kind {
    std::size_t n;
    std::string_view text;
  };
  const Kind kinds[] = {
      {dc.subnetworks.size(), "subnetwork"},
      {dc.bus_breaker_buses.size(), "bus breaker bus"},
      {dc.calculated_buses.size(), "calculated bus"},
      {dc.junctions.size(), "junction"},
      {dc.internal_connections.size(), "internal connection"},
      {dc.operational_limit_groups.size(), "operational limit group"},
      {dc.tap_changers.size(), "tap changer"},
      {dc.equipment_reactive_limits.size(), "equipment reactive limit"},
      {dc.boundary_lines.size(), "boundary line"},
      {dc.tie_lines.size(), "tie line"},
      {dc.dc_converter_units.size(), "DC converter unit"},
      {dc.dc_topological_nodes.size(), "DC topological node"},
      {dc.dc_nodes.size(), "DC node"},
      {dc.dc_grounds.size(), "DC ground"},
      {dc.dc_busbars.size(), "DC busbar"},
      {dc.dc_lines.size(), "DC line detail"},
      {dc.dc_series_devices.size(), "DC series device"},
      {dc.dc_switches.size(), "DC topology switch"},
      {dc.voltage_source_converters.size(), "voltage source converter detail"},
      {dc.line_commutated_converters.size(), "line commutated converter detail"},
  };
  for (const auto& k : kinds)
    if (k.n != 0)
      push(c, codes::EMIT_PSSE_RECORD_DROPPED,
           std::to_string(k.n) + " detailed " + std::string(k.text) +
               " record(s) dropped: PSS/E RAWX substation tables cannot represent them");
  if (!dc.omitted_fields.empty())
    push(c, codes::EMIT_PSSE_FIELD_DROPPED,
         std::to_string(dc.omitted_fields.size()) +
             " detailed source omission marker(s) dropped: PSS/E RAWX cannot retain source "
             "absence markers");
  std::size_t n = 0;
  for (const auto& s : dc.substations)
    n += s.geographical_tags.size() + (s.country ? 1 : 0) + (s.operator_ ? 1 : 0);
  if (n != 0)
    push(c, codes::EMIT_PSSE_FIELD_DROPPED,
         std::to_string(n) +
             " substation country, operator, or geographical tag value(s) dropped: PSS/E RAWX "
             "`sub` has no corresponding fields");
  n = 0;
  for (const auto& m : dc.component_metadata) {
    n += m.aliases.size() + m.external_identifiers.size() + (m.equipment_container ? 1 : 0) +
         (m.fictitious ? 1 : 0);
    for (const auto& [k, v] : m.properties)
      if (!recognised_key(k)) ++n;
  }
  if (n != 0)
    push(c, codes::EMIT_PSSE_EXTRAS_DROPPED,
         std::to_string(n) +
             " detailed component metadata value(s) dropped: PSS/E RAWX emits only its named "
             "substation, node, switch, and terminal fields");
  if (!dc.switches.empty()) {
    std::size_t retained = 0, lbs = 0;
    for (const auto& s : dc.switches) {
      retained += s.retained ? 1 : 0;
      lbs += s.kind == net::TopologySwitchKind::load_break_switch ? 1 : 0;
    }
    if (retained != 0)
      push(c, codes::EMIT_PSSE_FIELD_DROPPED,
           std::to_string(retained) +
               " topology switch retained flag(s) dropped: PSS/E RAWX switching device records "
               "have no retained field");
    if (lbs != 0)
      push(c, codes::EMIT_PSSE_VALUE_COLLAPSED,
           std::to_string(lbs) +
               " load break switch kind(s) emitted as disconnectors: PSS/E RAWX has no distinct "
               "load break switch code");
  }
  if (!dc.terminals.empty()) {
    std::size_t ids = 0, buses = 0, open = 0, flows = 0, odd = 0;
    for (const auto& t : dc.terminals) {
      ids += t.component ? 1 : 0;
      buses += (t.bus ? 1 : 0) + (t.connectable_bus ? 1 : 0);
      open += t.connected ? 0 : 1;
      flows += (t.active_power_mw ? 1 : 0) + (t.reactive_power_mvar ? 1 : 0);
    }
    for (const auto& [e, list] : groups)
      for (std::size_t i = 0; i < list.size(); ++i) odd += list[i]->terminal != i + 1 ? 1 : 0;
    const std::pair<std::size_t, std::string_view> reports[] = {
        {ids, "terminal component identities"},
        {buses, "terminal bus and connectable bus references"},
        {open, "disconnected terminal flags"},
        {flows, "terminal active and reactive power values"},
        {odd, "noncanonical terminal sequence numbers"}};
    for (const auto& [count, what] : reports)
      if (count != 0)
        push(c, codes::EMIT_PSSE_FIELD_DROPPED,
             std::to_string(count) + " " + std::string(what) +
                 " dropped: PSS/E RAWX `subterm` has no corresponding field");
  }
}

struct EmittedNode {
  std::int64_t isub = 0;
  std::int32_t inode = 0;
  net::BusNumber bus = 0;
  const net::ComponentId* level = nullptr;
};

std::optional<std::string_view> type_code(std::string_view type, std::size_t terminals) {
  if (terminals == 1) {
    if (type == "load") return "L";
    if (type == "shunt") return "F";
    if (type == "generator") return "M";
  } else if (terminals == 2) {
    if (type == "branch") return "B";
    if (type == "hvdc") return "D";
    if (type == "transformer") return "2";
  } else if (terminals == 3 && type == "transformer") {
    return "3";
  }
  return std::nullopt;
}

}  // namespace

void TreeSink::begin_table(std::string_view name, const std::vector<std::string_view>& fields) {
  name_ = std::string(name);
  fields_ = fields;
  rows_.clear();
}

void TreeSink::row(Value::Array& cells) { rows_.emplace_back(std::move(cells)); }

void TreeSink::end_table(bool keep_empty) {
  if (rows_.empty() && !keep_empty) return;
  tables_.insert_or_assign(std::move(name_), table_value(fields_, std::move(rows_)));
  rows_ = Value::Array();
}

Value table_value(const std::vector<std::string_view>& fields, Value::Array rows) {
  Value::Array names;
  names.reserve(fields.size());
  for (auto f : fields) names.emplace_back(std::string(f));
  Value::Object table;
  table.insert_or_assign("data", Value(std::move(rows)));
  table.insert_or_assign("fields", Value(std::move(names)));
  return Value(std::move(table));
}

const std::vector<EquipmentKeyFields>& equipment_key_fields() {
  static const std::vector<EquipmentKeyFields> k{{"load", {"ibus"}, "loadid"},
                                                 {"fixshunt", {"ibus"}, "shntid"},
                                                 {"generator", {"ibus"}, "machid"},
                                                 {"acline", {"ibus", "jbus"}, "ckt"},
                                                 {"transformer", {"ibus", "jbus", "kbus"}, "ckt"},
                                                 {"swshunt", {"ibus"}, "shntid"},
                                                 {"twotermdc", {"ipr", "ipi"}, "name"}};
  return k;
}

TxResult<EquipmentKeyRows> equipment_identity_rows(const TableObject& tables,
                                                   const net::BalancedNetwork& network) {
  EquipmentKeyRows map;
  const auto& n = network.body();
  struct Record {
    const std::optional<std::string>* uid;
    std::string_view code;
    std::vector<std::string_view> types;
  };
  const auto& fields = equipment_key_fields();
  const auto walk = [&](std::size_t k, const std::vector<Record>& records) -> std::optional<TxError> {
    KV_TRY(t, read_table_rows(tables, fields[k].table));
    if (!t) return std::nullopt;
    const std::size_t pairs = std::min(t->size(), records.size());
    const KeyColumns columns = key_columns(*t, fields[k].buses, fields[k].id);
    for (std::size_t r = 0; r < pairs; ++r) {
      KV_TRY(key, key_at(*t, t->row(r), records[r].code, columns));
      if (!*records[r].uid) continue;
      const std::string& uid = **records[r].uid;
      for (auto type : records[r].types) {
        if (!net::ComponentId::valid_part(type) || !net::ComponentId::valid_part(uid)) {
          KV_TRY(id, component_id(type, uid));
          (void)id;
        }
        map.insert_or_assign(ComponentIdView{type, uid}, key);
      }
    }
    return std::nullopt;
  };
  std::vector<Record> list;
  const auto collect = [&](const auto& table, auto&& keep, std::string_view code,
                           std::vector<std::string_view> types) {
    list.clear();
    for (const auto& r : table)
      if (keep(r)) list.push_back({&r.uid, code, types});
  };
  const auto all = [](const auto&) { return true; };
  const auto is_line = [](const net::Branch& b) { return b.tap == 0.0 && b.shift == 0.0; };

  collect(*n.loads, all, "L", {net::kLoadType});
  KV_CHECK(walk(0, list));
  collect(*n.shunts, [](const net::Shunt& s) { return !s.control; }, "F", {net::kShuntType});
  KV_CHECK(walk(1, list));
  collect(*n.generators, all, "M", {net::kGeneratorType});
  KV_CHECK(walk(2, list));
  collect(*n.branches, is_line, "B", {net::kBranchType});
  KV_CHECK(walk(3, list));
  {
    std::vector<Record> tx;
    for (const auto& b : *n.branches)
      if (!is_line(b)) tx.push_back({&b.uid, "2", {net::kBranchType, "transformer"}});
    for (const auto& t : *n.transformers_3w)
      tx.push_back({&t.uid, "3", {net::kBranchType, "transformer", net::kTransformer3WType}});
    KV_CHECK(walk(4, tx));
  }
  collect(*n.shunts, [](const net::Shunt& s) { return s.control.has_value(); }, "S",
          {net::kShuntType});
  KV_CHECK(walk(5, list));
  collect(*n.hvdc, all, "D", {net::kHvdcType});
  KV_CHECK(walk(6, list));
  return map;
}

std::optional<TxError> write_substations(TableObject& tables, const net::BalancedNetwork& network,
                                         collect::FindingCollector& collector) {
  TreeSink sink(tables);
  return write_substations(sink, tables, network, collector);
}

std::optional<TxError> write_substations(TableSink& sink, const TableObject& element_tables,
                                         const net::BalancedNetwork& network,
                                         collect::FindingCollector& collector) {
  if (!network->detailed_connectivity) return std::nullopt;
  const auto& dc = **network->detailed_connectivity;
  TerminalGroups groups = group_terminals(dc.terminals);
  report_losses(dc, groups, collector);
  if (dc.connectivity_nodes.empty()) {
    const std::size_t n = dc.voltage_levels.size() + dc.substations.size() +
                          dc.busbar_sections.size() + dc.switches.size() + dc.terminals.size();
    if (n != 0)
      push(collector, codes::EMIT_PSSE_RECORD_DROPPED,
           std::to_string(n) +
               " detailed substation, voltage level, busbar, switch, or terminal record(s) "
               "dropped: PSS/E RAWX substation tables require connectivity nodes");
    return std::nullopt;
  }
  IdMap<Meta> meta(dc.component_metadata.size());
  for (const auto& m : dc.component_metadata) put(meta, &m.component, &m);
  const auto meta_of = [&](const net::ComponentId& id) -> Meta {
    const Meta* m = meta.find(&id);
    return m == nullptr ? nullptr : *m;
  };

  // Substation numbers: stated ones first, then the smallest free ones.
  IdMap<std::int64_t> numbers(dc.substations.size());
  {
    std::set<std::int64_t> used;
    std::vector<std::optional<std::int64_t>> stated(dc.substations.size());
    for (std::size_t i = 0; i < dc.substations.size(); ++i) {
      const auto& s = dc.substations[i];
      std::optional<std::int64_t> v;
      if (auto p = property(meta_of(s.component), "psse_isub")) v = parse_i64(*p);
      if (!v) v = parse_i64(s.component.local_id());
      if (v && *v >= 1) {
        if (!used.insert(*v).second)
          return rawx_error("detailed connectivity repeats PSS/E substation number " +
                            std::to_string(*v));
        stated[i] = v;
      }
    }
    std::int64_t counter = 1;
    for (std::size_t i = 0; i < dc.substations.size(); ++i) {
      if (stated[i]) continue;
      while (used.contains(counter)) ++counter;
      stated[i] = counter;
      used.insert(counter);
      ++counter;
    }
    sink.begin_table("sub", {"isub", "name", "lati", "long", "srg"});
    Value::Array row;
    for (std::size_t i = 0; i < dc.substations.size(); ++i) {
      const auto& s = dc.substations[i];
      put(numbers, &s.component, *stated[i]);
      const Meta m = meta_of(s.component);
      row.clear();
      row.reserve(5);
      row.emplace_back(*stated[i]);
      row.emplace_back(m && m->name ? *m->name : s.component.local_id());
      const auto p = properties(m, std::array<std::string_view, 3>{"psse_lati", "psse_long",
                                                                  "psse_srg"});
      row.push_back(float_cell(p[0], 0.0));
      row.push_back(float_cell(p[1], 0.0));
      row.push_back(float_cell(p[2], 0.0));
      sink.row(row);
    }
    sink.end_table(false);
  }

  IdMap<const net::VoltageLevel*> levels(dc.voltage_levels.size());
  for (const auto& vl : dc.voltage_levels) put(levels, &vl.component, &vl);
  std::unordered_map<net::BusNumber, const net::Bus*> buses;
  buses.reserve(network->buses->size());
  for (const auto& b : *network->buses) buses.insert_or_assign(b.id, &b);

  // Node pass 1: substations and stated node numbers.
  struct Used {
    std::set<std::int32_t> numbers;
    std::int32_t next = 1;
  };
  std::unordered_map<std::int64_t, Used> used;
  const std::size_t nn = dc.connectivity_nodes.size();
  std::vector<std::int64_t> node_sub(nn);
  std::vector<std::optional<std::int32_t>> node_number(nn);
  for (std::size_t i = 0; i < nn; ++i) {
    const auto& n = dc.connectivity_nodes[i];
    const net::VoltageLevel* const* vl = levels.find(&n.voltage_level);
    if (vl == nullptr)
      return rawx_error("connectivity node " + n.component.text() +
                        " refers to unknown voltage level " + n.voltage_level.text());
    if (!(*vl)->substation)
      return rawx_error("node breaker voltage level " + n.voltage_level.text() +
                        " has no substation");
    const std::int64_t* s = numbers.find(&*(*vl)->substation);
    if (s == nullptr)
      return rawx_error("voltage level " + n.voltage_level.text() +
                        " refers to unknown substation " + (*vl)->substation->text());
    node_sub[i] = *s;
    if (n.node_number) {
      if (!used[*s].numbers.insert(*n.node_number).second)
        return rawx_error("RAWX substation " + std::to_string(*s) + " repeats node " +
                          std::to_string(*n.node_number));
      node_number[i] = n.node_number;
    }
  }
  // Node pass 2: the numbers not stated.
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  for (std::size_t i = 0; i < nn; ++i) {
    if (node_number[i]) continue;
    auto& u = used[node_sub[i]];
    std::int32_t candidate = u.next;
    while (u.numbers.contains(candidate)) {
      if (candidate == kMax)
        return rawx_error("RAWX substation " + std::to_string(node_sub[i]) +
                          " has no available node number");
      ++candidate;
    }
    u.numbers.insert(candidate);
    node_number[i] = candidate;
    u.next = candidate == kMax ? kMax : candidate + 1;
  }
  // Node pass 3: buses, and the rows.
  IdMap<EmittedNode> entries(nn);
  {
    sink.begin_table("subnode", {"isub", "inode", "name", "ibus", "stat", "vm", "va"});
    Value::Array row;
    for (std::size_t i = 0; i < nn; ++i) {
      const auto& n = dc.connectivity_nodes[i];
      if (!n.calculated_bus)
        return rawx_error("connectivity node " + n.component.text() +
                          " has no calculated bus for RAWX output");
      auto b = buses.find(*n.calculated_bus);
      if (b == buses.end())
        return rawx_error("connectivity node " + n.component.text() +
                          " refers to unknown calculated bus " + std::to_string(*n.calculated_bus));
      put(entries, &n.component,
          EmittedNode{node_sub[i], *node_number[i], b->first, &n.voltage_level});
      const Meta m = meta_of(n.component);
      row.clear();
      row.reserve(7);
      row.emplace_back(node_sub[i]);
      row.emplace_back(std::int64_t{*node_number[i]});
      row.emplace_back(m && m->name ? *m->name : std::string());
      row.emplace_back(*n.calculated_bus);
      const auto p =
          properties(m, std::array<std::string_view, 3>{"psse_stat", "psse_va", "psse_vm"});
      row.push_back(integer_cell(p[0], 1));
      row.push_back(nullable_float_cell(p[2], b->second->vm));
      row.push_back(nullable_float_cell(p[1], b->second->va));
      sink.row(row);
    }
    sink.end_table(true);
  }

  // Switching devices between two nodes.
  {
    sink.begin_table("subswd", {"isub", "inode", "jnode", "swdid", "name", "type", "stat", "nstat",
                                "xpu", "rate1", "rate2", "rate3"});
    Value::Array row;
    std::size_t skipped = 0;
    for (const auto& s : dc.switches) {
      if (s.endpoint1.kind == net::TopologyEndpointKind::bus ||
          s.endpoint2.kind == net::TopologyEndpointKind::bus) {
        ++skipped;
        continue;
      }
      const EmittedNode* ends[2] = {nullptr, nullptr};
      for (int e = 0; e < 2; ++e) {
        const auto& c = e == 0 ? s.endpoint1.component : s.endpoint2.component;
        ends[e] = entries.find(&c);
        if (ends[e] == nullptr)
          return rawx_error("RAWX switch endpoint " + c.text() + " is not a known node");
      }
      if (!(*ends[0]->level == *ends[1]->level) || !(*ends[0]->level == s.voltage_level))
        return rawx_error("RAWX switch " + s.component.text() +
                          " does not stay within its declared voltage level");
      if (ends[0]->isub != ends[1]->isub)
        return rawx_error("RAWX switch " + s.component.text() + " joins two substations");
      const Meta m = meta_of(s.component);
      row.clear();
      row.reserve(12);
      row.emplace_back(ends[0]->isub);
      row.emplace_back(std::int64_t{ends[0]->inode});
      row.emplace_back(std::int64_t{ends[1]->inode});
      const auto p = properties(
          m, std::array<std::string_view, 7>{"psse_nstat", "psse_rate1", "psse_rate2", "psse_rate3",
                                             "psse_swdid", "psse_type", "psse_xpu"});
      const auto& swdid = p[4];
      row.emplace_back(swdid ? std::string(*swdid) : s.component.local_id());
      row.emplace_back(m && m->name ? *m->name : std::string());
      row.push_back(
          integer_cell(p[5], s.kind == net::TopologySwitchKind::breaker ? 2 : 3));
      row.emplace_back(std::int64_t{s.open ? 0 : 1});
      row.push_back(integer_cell(p[0], 1));
      row.push_back(float_cell(p[6], 0.0));
      row.push_back(float_cell(p[1], 0.0));
      row.push_back(float_cell(p[2], 0.0));
      row.push_back(float_cell(p[3], 0.0));
      sink.row(row);
    }
    if (skipped != 0)
      push(collector, codes::EMIT_PSSE_RECORD_DROPPED,
           std::to_string(skipped) +
               " detailed topology switch record(s) dropped: PSS/E RAWX `subswd` requires two "
               "connectivity node endpoints");
    sink.end_table(false);
  }

  // Equipment terminals, in identity order.
  {
    const std::vector<std::size_t> order = net::positions_in_component_order(
        groups.size(), [&](std::size_t i) -> const net::ComponentId& { return *groups[i].first; });
    TerminalGroups sorted;
    sorted.reserve(groups.size());
    for (std::size_t i : order) sorted.push_back(std::move(groups[i]));
    groups = std::move(sorted);
  }
  KV_TRY(identity_rows, equipment_identity_rows(element_tables, network));
  IdMap<std::vector<const net::ComponentId*>> busbar_nodes(dc.busbar_sections.size());
  for (const auto& b : dc.busbar_sections)
    busbar_nodes.try_emplace(&b.component).first->push_back(&b.node);
  std::size_t dropped = 0;
  sink.begin_table("subterm", {"isub", "inode", "type", "eqid", "ibus", "jbus", "kbus"});
  Value::Array row;
  for (const auto& [equipment_at, list] : groups) {
    const net::ComponentId& equipment = *equipment_at;
    std::string code, eqid;
    if (auto it =
            identity_rows.find(ComponentIdView{equipment.component_type(), equipment.local_id()});
        it != identity_rows.end()) {
      code = it->second.type;
      eqid = it->second.id;
    } else {
      const Meta m = meta_of(equipment);
      std::optional<std::string_view> c = property(m, "psse_type");
      if (!c) c = type_code(equipment.component_type(), list.size());
      if (!c) {
        bool own_busbar = false;
        if (list.size() == 1 && list[0]->terminal == 1 && list[0]->node) {
          if (const auto* b = busbar_nodes.find(&equipment))
            for (const auto* node : *b) own_busbar = own_busbar || *node == *list[0]->node;
        }
        if (!own_busbar) dropped += list.size();
        continue;
      }
      code = std::string(*c);
      const auto id = property(m, "psse_eqid");
      eqid = id ? std::string(*id) : equipment.local_id();
    }
    std::vector<const EmittedNode*> at;
    at.reserve(list.size());
    for (const auto* t : list) {
      const EmittedNode* entry = nullptr;
      if (t->node) entry = entries.find(&*t->node);
      if (entry == nullptr || !(*entry->level == t->voltage_level))
        return rawx_error("RAWX equipment terminal for " + equipment.text() +
                          " has no known node in its declared voltage level");
      at.push_back(entry);
    }
    std::vector<net::BusNumber> stated;
    if (const Meta m = meta_of(equipment))
      for (std::string_view k : {"psse_bus_1", "psse_bus_2", "psse_bus_3"})
        if (auto p = property(m, k))
          if (auto v = metadata_bus_number(*p)) stated.push_back(*v);
    for (std::size_t k = 0; k < at.size(); ++k) {
      std::vector<net::BusNumber> others;
      if (!stated.empty()) {
        others = stated;
        if (auto it = std::find(others.begin(), others.end(), at[k]->bus); it != others.end())
          others.erase(it);
      } else {
        for (std::size_t j = 0; j < at.size(); ++j)
          if (j != k) others.push_back(at[j]->bus);
      }
      row.clear();
      row.reserve(7);
      row.emplace_back(at[k]->isub);
      row.emplace_back(std::int64_t{at[k]->inode});
      row.emplace_back(code);
      row.emplace_back(eqid);
      row.emplace_back(at[k]->bus);
      row.push_back(others.size() > 0 ? Value(others[0]) : Value(nullptr));
      row.push_back(others.size() > 1 ? Value(others[1]) : Value(nullptr));
      sink.row(row);
    }
  }
  if (dropped != 0)
    push(collector, codes::EMIT_PSSE_RECORD_DROPPED,
         std::to_string(dropped) +
             " detailed terminal record(s) dropped: their equipment type has no PSS/E RAWX "
             "`subterm.type` code");
  sink.end_table(false);
  return std::nullopt;
}

TxResult<std::optional<net::BalancedNetwork>> allocate_node_numbers(
    const net::BalancedNetwork& network, std::size_t& allocated) {
  allocated = 0;
  if (!network->detailed_connectivity) return std::optional<net::BalancedNetwork>{};
  const auto& dc = **network->detailed_connectivity;
  for (const auto& n : dc.connectivity_nodes) allocated += n.node_number ? 0 : 1;
  if (allocated == 0) return std::optional<net::BalancedNetwork>{};
  std::map<net::ComponentId, const net::ComponentId*> substation_of;
  for (const auto& vl : dc.voltage_levels)
    if (vl.substation) substation_of.insert_or_assign(vl.component, &*vl.substation);
  struct Used {
    std::set<std::int32_t> numbers;
    std::int32_t next = 1;
  };
  std::map<net::ComponentId, Used> used;
  for (const auto& n : dc.connectivity_nodes) {
    auto s = substation_of.find(n.voltage_level);
    if (s == substation_of.end())
      return rawx_error("connectivity node " + n.component.text() +
                        " has no substation through voltage level " + n.voltage_level.text());
    if (n.node_number && !used[*s->second].numbers.insert(*n.node_number).second)
      return rawx_error("detailed connectivity repeats PSS/E node number " +
                        std::to_string(*n.node_number) + " in substation " + s->second->text());
  }
  net::DetailedConnectivity copy = dc;
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  for (auto& n : copy.connectivity_nodes) {
    if (n.node_number) continue;
    const net::ComponentId& sub = *substation_of.find(n.voltage_level)->second;
    auto& u = used[sub];
    std::int32_t candidate = u.next;
    while (u.numbers.contains(candidate)) {
      if (candidate == kMax)
        return rawx_error("RAWX substation " + sub.text() + " has no available node number");
      ++candidate;
    }
    n.node_number = candidate;
    u.numbers.insert(candidate);
    u.next = candidate == kMax ? kMax : candidate + 1;
  }
  net::BalancedNetwork result = network;
  result.make_mut().detailed_connectivity = net::Shared<net::DetailedConnectivity>(std::move(copy));
  return std::optional<net::BalancedNetwork>(std::move(result));
}

}  // namespace kelvane::tx::format::psse_rawx
