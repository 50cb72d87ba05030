// The network builder: turns a complete IIDM document into a validated
// balanced network with its detailed connectivity.
#include "tx/format/iidm/build/builder.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <span>
#include <unordered_set>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/table/text_hasher.hpp"
#include "core/text/decimal.hpp"
#include "tx/format/common/ohm_line.hpp"
#include "tx/format/iidm/build/connectivity.hpp"
#include "tx/format/iidm/build/fetch_ahead.hpp"
#include "tx/format/iidm/build/limits.hpp"
#include "tx/format/iidm/build/records.hpp"
#include "tx/format/iidm/try.hpp"
#include "tx/network/domain.hpp"
#include "tx/network/identity.hpp"
#include "tx/network/validate.hpp"

namespace kelvane::tx::format::iidm {
namespace {

namespace codes = core::diagnostic::codes;
using network::Branch;
using network::Bus;

// ---- AC/DC converter checks ----------------------------------------------------------------

Status check_dc_node(const core::table::TextHashSet& nodes, std::string_view id,
                     const ComponentId& node) {
  if (!nodes.contains(node.local_id())) {
    return read_error("DC equipment " + bq(id) + " references missing DC node " +
                      bq(node.local_id()));
  }
  return std::nullopt;
}

// Every DC node a DC ground, line, switch or converter names is one of the
// document's DC nodes; a converter's id is a valid component id.
Status check_dc_references(const IidmDocument& doc) {
  core::table::TextHashSet dc_nodes;
  for (const auto& n : doc.dc_nodes) dc_nodes.insert(n.identity.local_id());
  for (const auto& g : doc.dc_grounds)
    KV_CHECK(check_dc_node(dc_nodes, g.identity.local_id(), g.side.dc_node));
  for (const auto& l : doc.dc_lines) {
    KV_CHECK(check_dc_node(dc_nodes, l.identity.local_id(), l.side1.dc_node));
    KV_CHECK(check_dc_node(dc_nodes, l.identity.local_id(), l.side2.dc_node));
  }
  for (const auto& s : doc.dc_switches) {
    KV_CHECK(check_dc_node(dc_nodes, s.identity.local_id(), s.dc_node1));
    KV_CHECK(check_dc_node(dc_nodes, s.identity.local_id(), s.dc_node2));
  }
  for (const auto* list : {&doc.voltage_source_converters, &doc.line_commutated_converters}) {
    const bool vsc = list == &doc.voltage_source_converters;
    for (const auto& c : *list) {
      KV_TRY(cid,
             component_id(vsc ? "voltage_source_converter" : "line_commutated_converter", c.id));
      (void)cid;
      for (unsigned side = 1; side <= 2; ++side) {
        KV_TRY(t, converter_dc_terminal(c.attributes, side));
        KV_CHECK(check_dc_node(dc_nodes, c.id, *t.dc_node));
      }
    }
  }
  return std::nullopt;
}

// A voltage level's substation, when it names one, exists, and its nominalV
// is positive. A level's substation is mostly the registered one whose id it
// views (the levels of one substation come after it, together); any other
// is looked up among the substations' ids.
Status check_voltage_levels(const IidmDocument& doc) {
  core::table::TextViewSet substations;
  std::size_t next = 0;
  auto known = [&](std::string_view text) {
    while (next < doc.substations.size() && doc.substations[next].id().data() != text.data())
      ++next;
    if (next < doc.substations.size() && doc.substations[next].id().size() == text.size())
      return true;
    if (substations.empty())
      for (const auto& s : doc.substations) substations.insert(s.id());
    return substations.contains(text);
  };
  for (const auto& vl : doc.voltage_levels) {
    if (vl.substation && !known(*vl.substation)) {
      return read_error("voltage level " + bq(vl.id()) + " references missing substation " +
                        bq(*vl.substation));
    }
    if (vl.nominal_v <= 0)
      return read_error("voltage level " + bq(vl.id()) + " has nonpositive nominalV");
  }
  return std::nullopt;
}

// Reactive capability curves with a point whose minQ exceeds its maxQ, and
// tap changers without a tapPosition: what the calculation view makes of
// them.
void note_curves_and_taps(collect::FindingCollector& findings, const EquipmentCounts& counts) {
  const std::size_t inverted = counts.inverted_curves;
  const std::vector<std::string>& ids = counts.unpositioned_taps;
  if (inverted > 0) {
    collect::push_finding(findings, codes::READ_XIIDM_CALCULATION_VIEW,
                          std::to_string(inverted) +
                              " reactive capability curves contain minQ greater than maxQ; "
                              "exact curve points are retained, and an evaluated inverted range "
                              "collapses to its midpoint in the balanced calculation view");
  }
  if (!ids.empty()) {
    collect::push_finding(findings, codes::READ_XIIDM_VALUE_DEFAULTED,
                          std::to_string(ids.size()) +
                              " XIIDM tap changers have no assigned tap position; the balanced "
                              "calculation view uses the neutral step when present and the low "
                              "step otherwise (sample transformer IDs: " +
                              sample_list(ids) + ")");
  }
}

// Sizes each calculation table for the equipment of its kinds, and the
// terminals for every side (equipment, converters and the busbar sections
// the detailed connectivity adds); boundary lines may add a few later.
void reserve_equipment_tables(Builder& b) {
  const IidmDocument& doc = b.doc;
  const std::size_t count =
      2 * (doc.voltage_source_converters.size() + doc.line_commutated_converters.size()) +
      doc.busbar_sections.size() + doc.equipment_sides;
  const auto& of_kind = doc.equipment_of_kind;
  b.terminals.reserve(count);
  auto kinds = [&](std::initializer_list<EquipmentKind> list) {
    std::size_t n = 0;
    for (EquipmentKind k : list) n += of_kind[static_cast<std::size_t>(k)];
    return n;
  };
  b.loads.reserve(kinds({EquipmentKind::load}));
  b.generators.reserve(kinds({EquipmentKind::generator}));
  b.storage.reserve(kinds({EquipmentKind::battery}));
  b.shunts.reserve(kinds({EquipmentKind::shunt}));
  b.svcs.reserve(kinds({EquipmentKind::static_var_compensator}));
  b.branches.reserve(kinds({EquipmentKind::line, EquipmentKind::two_winding_transformer}));
  b.transformers_3w.reserve(kinds({EquipmentKind::three_winding_transformer}));
  b.switches.reserve(doc.switches.size());
}

// A line or two-winding transformer as a calculation branch between its two
// placed sides, in service when both are connected, with its limits.
Status convert_two_terminal_branch(Builder& b, IidmEquipment& e,
                                   const std::array<PlacedSide, 3>& placed,
                                   LimitScratch& scratch) {
  const double v1 = placed[0].level->nominal_v;
  const double v2 = placed[1].level->nominal_v;
  const BusNumber bus = placed[0].bus;
  // Made in its place (a failure drops the whole table).
  Branch& br = b.branches.emplace_back();
  const BranchTexts texts(e.attributes);
  KV_CHECK(e.kind == EquipmentKind::line
               ? line_branch_into(e.attributes, texts, bus, placed[1].bus, v1, v2, br)
               : two_winding_transformer_branch(e, texts, bus, placed[1].bus, v1, v2, b.findings,
                                                br));
  br.uid.emplace(record_id(e, texts[BranchTexts::id]));
  br.in_service = placed[0].connected && placed[1].connected;
  return apply_branch_limits(e, br, b.findings, scratch);
}

// The equipment whose records wait for later steps: the boundary lines
// (paired into tie lines) and the converter stations (named by HVDC lines).
struct DeferredEquipment {
  std::vector<const IidmEquipment*> boundary_lines;
  std::vector<const IidmEquipment*> stations;
};

// Each equipment's terminals placed on the calculation buses, and the
// equipment converted to the calculation table of its kind.
Status convert_equipment(Builder& b, DeferredEquipment& deferred) {
  std::array<PlacedSide, 3> placed;
  LimitScratch scratch;
  std::size_t index = 0;
  // The limits groups lie apart from their records, in lines of their own:
  // asked for some records ahead of the branch limits that read them.
  auto ahead = b.doc.equipment.begin();
  const auto end = b.doc.equipment.end();
  auto near = ahead;
  for (std::size_t k = 0; k < kLimitsFetchAhead && ahead != end; ++k) {
    if (k == kLimitsFetchAhead - kTemporaryLimitsFetchAhead) near = ahead;
    fetch_limits_groups(*ahead++);
  }
  // The records themselves, which a large document holds far beyond the
  // cache in blocks of a few, asked for further ahead: the fetch of a
  // record's groups then finds the record.
  constexpr std::size_t kRecordsAhead = 8;
  auto far = ahead;
  for (std::size_t k = 0; k < kRecordsAhead && far != end; ++k) fetch_whole(&*far++);
  for (auto& e : b.doc.equipment) {
    if (far != end) fetch_whole(&*far++);
    // The record there is at hand: its identity, which its terminals copy,
    // lies apart and is asked for too.
    if (ahead != end) {
      core::memory::prefetch_read(ahead->identity);
      fetch_limits_groups(*ahead++);
    }
    if (near != end) fetch_temporary_limits(*near++);
    KV_CHECK(place_equipment_terminals(e, b.topo, b.topo.sides_of(index++), placed, b.terminals));
    const BusNumber bus = placed[0].bus;
    const bool connected = placed[0].connected;
    const IidmVoltageLevel& vl = *placed[0].level;
    switch (e.kind) {
      case EquipmentKind::load:
        KV_CHECK(convert_load(b, e, bus, connected));
        break;
      case EquipmentKind::generator:
        KV_CHECK(convert_generator(b, e, bus, connected, vl));
        break;
      case EquipmentKind::battery:
        KV_CHECK(convert_battery(b, e, bus, connected));
        break;
      case EquipmentKind::shunt:
        KV_CHECK(convert_shunt(b, e, bus, connected, vl));
        break;
      case EquipmentKind::static_var_compensator:
        KV_CHECK(convert_svc(b, e, bus, connected));
        break;
      case EquipmentKind::boundary_line:
        b.terminal_bus_index[e.id()] = {bus, connected};
        deferred.boundary_lines.push_back(&e);
        break;
      case EquipmentKind::line:
      case EquipmentKind::two_winding_transformer:
        KV_CHECK(convert_two_terminal_branch(b, e, placed, scratch));
        break;
      case EquipmentKind::three_winding_transformer: {
        KV_TRY(t, three_winding_transformer_record(e, placed, b.findings));
        b.transformers_3w.push_back(std::move(t));
        break;
      }
      case EquipmentKind::vsc_converter_station:
      case EquipmentKind::lcc_converter_station:
        b.station_index[e.id()] = ConverterStation{bus, connected, &e};
        deferred.stations.push_back(&e);
        break;
    }
  }
  return std::nullopt;
}

// The AC terminals of the AC/DC converters: terminal 1 is required, terminal
// 2 is present when it names a bus, a connectable bus or a node.
Status converter_ac_terminals(Builder& b) {
  const IidmDocument& doc = b.doc;
  for (const auto* list : {&doc.voltage_source_converters, &doc.line_commutated_converters}) {
    const bool vsc = list == &doc.voltage_source_converters;
    for (const auto& c : *list) {
      if (!b.topo.voltage_level(c.voltage_level)) {
        return read_error("AC/DC converter " + bq(c.id) + " references missing voltage level " +
                          bq(c.voltage_level));
      }
      KV_TRY(equipment,
             component_id(vsc ? "voltage_source_converter" : "line_commutated_converter", c.id));
      std::array<TerminalTexts, 3> texts;
      terminal_texts(c.attributes, 2, texts.data());
      for (unsigned side = 1; side <= 2; ++side) {
        using F = TerminalTexts::Field;
        const TerminalTexts& tt = texts[side - 1];
        KV_TRY(node, text_i32(tt.name(F::node), tt[F::node]));
        if (!tt[F::bus] && !tt[F::connectable] && !node) {
          if (side == 1) return read_error("AC/DC converter " + bq(c.id) + " has no AC terminal 1");
          continue;
        }
        TerminalConnection conn;
        KV_CHECK(
            resolve_terminal_connection(b.topo, c.voltage_level, UINT32_MAX, tt, side, conn));
        KV_TRY(vl_id, component_id("voltage_level", c.voltage_level));
        KV_TRY(p, text_f64(tt.name(F::p), tt[F::p]));
        KV_TRY(q, text_f64(tt.name(F::q), tt[F::q]));
        b.terminals.push_back(network::Terminal{
            std::nullopt, equipment, static_cast<std::uint8_t>(side), std::move(vl_id),
            std::move(conn.bus), std::move(conn.connectable_bus), std::move(conn.node),
            conn.connected, p, q});
      }
    }
  }
  return std::nullopt;
}

// The switches of the calculation view: each between the calculation buses
// of its two ends, none where both ends fall on one bus.
Status calculation_switches(Builder& b) {
  for (const auto& sw : b.doc.switches) {
    auto ref = [](const SwitchEnd& end) -> BusReference {
      if (auto* n = std::get_if<std::int32_t>(&end)) return *n;
      return std::string_view(std::get<std::string>(end));
    };
    const std::uint32_t level = b.topo.record_level(sw);
    KV_TRY(from, resolve_bus_reference_at(b.topo, sw.voltage_level, level, ref(sw.end1)));
    KV_TRY(to, resolve_bus_reference_at(b.topo, sw.voltage_level, level, ref(sw.end2)));
    if (from == to) continue;
    network::Switch s;
    s.from = from;
    s.to = to;
    s.closed = !sw.open;
    s.uid = sw.id();
    b.switches.push_back(std::move(s));
  }
  return std::nullopt;
}

// The network's tables: the calculation tables and the detailed
// connectivity, named by the network id and dated by the case metadata.
network::NetworkBody assemble_body(Builder& b, network::DetailedConnectivity detail) {
  const IidmDocument& doc = b.doc;
  network::NetworkBody body;
  body.name = doc.network_id.value_or(std::string(default_network_id()));
  body.base_mva = 100.0;
  network::CaseMetadata meta;
  meta.case_date = doc.case_date;
  meta.forecast_distance = doc.forecast_distance;
  meta.source_model_format = doc.source_format;
  meta.minimum_validation_level = doc.minimum_validation_level;
  body.case_metadata = std::move(meta);
  body.source_format = doc.json ? network::SourceFormat::jiidm : network::SourceFormat::xiidm;
  body.buses = network::Table<Bus>(std::move(b.topo.buses));
  body.loads = network::Table<network::Load>(std::move(b.loads));
  body.shunts = network::Table<network::Shunt>(std::move(b.shunts));
  body.static_var_compensators = network::Table<network::StaticVarCompensator>(std::move(b.svcs));
  body.branches = network::Table<Branch>(std::move(b.branches));
  body.transformers_3w = network::Table<network::Transformer3W>(std::move(b.transformers_3w));
  body.switches = network::Table<network::Switch>(std::move(b.switches));
  body.generators = network::Table<network::Generator>(std::move(b.generators));
  body.storage = network::Table<network::Storage>(std::move(b.storage));
  body.hvdc = network::Table<network::Hvdc>(std::move(b.hvdc));
  body.areas = network::Table<network::Area>(std::move(b.areas));
  body.detailed_connectivity = network::Shared<network::DetailedConnectivity>(std::move(detail));
  return body;
}

}  // namespace

TxResult<double> Builder::equipment_mode_number(const IidmEquipment& e,
                                                std::string_view attribute) {
  KV_TRY(v, attr_f64(e.attributes, attribute));
  if (v) return *v;
  std::string type(component_type(e.kind));
  if (!equipment_mode) {
    return read_error(type + " " + bq(e.id()) + " is missing required numeric attribute " +
                      bq(attribute));
  }
  auto it = missing.find({type, std::string(attribute)});
  if (it == missing.end() || it->second.count <= 8) {
    collect::push_finding(findings, codes::READ_XIIDM_VALUE_DEFAULTED,
                          "XIIDM equipment-mode " + bq(type) + " " + bq(e.id()) + " has no " +
                              bq(attribute) + "; the balanced calculation view uses 0");
  }
  return 0.0;
}

TxResult<network::BalancedNetwork> xiidm_build_network(IidmDocument document,
                                                       collect::FindingCollector& findings) {
  // The document and the working state are let go once the network holds
  // its tables, so that the network check reuses their memory.
  auto builder = std::make_unique<Builder>(std::move(document), findings);
  Builder& b = *builder;
  IidmDocument& doc = b.doc;
  // An IIDM 1.7 or later document in the ordinary namespace that states
  // the equipment level may omit state values as well: pypowsybl reads it
  // at that level, whatever the namespace.
  b.equipment_mode = doc.namespace_family == IidmNamespaceFamily::equipment ||
                     (doc.minor_version >= 7 && doc.minimum_validation_level == "EQUIPMENT");
  b.legacy_svc = doc.minor_version < 14;
  b.topo.document = &doc;

  if (doc.voltage_levels.empty() && doc.dc_nodes.empty() && doc.dc_grounds.empty() &&
      doc.dc_lines.empty() && doc.dc_switches.empty()) {
    return read_error("network has no voltage levels");
  }
  KV_CHECK(check_dc_references(doc));
  // The unmapped fields, counting what `note_curves_and_taps` reports.
  EquipmentCounts counts;
  KV_CHECK(note_unmapped_fields(b, counts));
  KV_CHECK(check_voltage_levels(doc));
  KV_CHECK(build_calculation_buses(b.topo, findings));
  KV_CHECK(build_areas(b));
  collect_missing_values(b);
  note_curves_and_taps(findings, counts);
  reserve_equipment_tables(b);
  DeferredEquipment deferred;
  KV_CHECK(convert_equipment(b, deferred));
  b.topo.drop_sides();
  KV_CHECK(build_boundary_and_tie_lines(b, deferred.boundary_lines));
  KV_CHECK(converter_ac_terminals(b));
  KV_CHECK(hvdc_line_records(b));
  note_stations_without_line(b, deferred.stations);
  KV_CHECK(calculation_switches(b));
  KV_CHECK(choose_reference(b));
  KV_TRY(detail, build_detailed_connectivity(doc, b.topo, std::move(b.terminals),
                                             std::move(b.boundary_lines), std::move(b.tie_lines)));
  network::BalancedNetwork net(assemble_body(b, std::move(detail)));
  builder.reset();
  // Every record made above carries its uid, so `fill_component_ids` would
  // fill nothing: marking the network so spares it a scan of every table.
  // A network without buses is left to it.
  if (net->buses->empty())
    network::fill_component_ids(net);
  else
    net.mark_ids_given();
  if (auto e = network::validate_network(net, kLabel)) return std::move(*e);
  net.mark_validated();
  return net;
}

}  // namespace kelvane::tx::format::iidm