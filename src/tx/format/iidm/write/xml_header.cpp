// The XIIDM writer's network element (ids, dates, forecast distance and
// namespaces) and the parts every record writes: aliases, properties,
// terminals and terminal references.
#include <type_traits>

#include "tx/format/iidm/write/xml_writer.hpp"
#include "core/table/text_hasher.hpp"

namespace kelvane::tx::format::iidm::write {
namespace {

// Tells whether the first reference bus has an in-service branch with a uid at either end. Further
// reference buses are not looked at, and a network without one gives false.
bool reference_has_branch(const BalancedNetwork& net) {
  for (const auto& b : *net->buses) {
    if (b.kind != network::BusType::ref) continue;
    const auto& branches = *net->branches;
    return std::any_of(branches.begin(), branches.end(), [&](const network::Branch& br) {
      return br.uid && br.in_service && (br.from == b.id || br.to == b.id);
    });
  }
  return false;
}

// Picks the equipment that carries the slack at the first reference bus. Generators come before
// storage, loads and shunts, and equipment in service wins over equipment that is not: with the
// generator out of service and a load in service at the bus, the load is chosen.
std::optional<std::pair<ComponentId, BusNumber>> find_slack_terminal(const BalancedNetwork& net) {
  const network::Bus* ref = nullptr;
  for (const auto& b : *net->buses) {
    if (b.kind == network::BusType::ref) {
      ref = &b;
      break;
    }
  }
  if (!ref) return std::nullopt;
  std::optional<std::pair<ComponentId, BusNumber>> first;
  std::optional<std::pair<ComponentId, BusNumber>> found;
  bool invalid = false;
  auto scan = [&](std::string_view type, const auto& table) {
    for (const auto& r : table) {
      // Returning from the lambda ends one table only, so the flags are tested again to make the
      // later scans stop at their first row.
      if (found || invalid) return;
      // A row without a uid is skipped, since no reference could name it.
      if (r.bus != ref->id || !r.uid) continue;
      auto id = ComponentId::checked(type, *r.uid);
      // A uid that makes no valid id ends the whole search with no result, even when an
      // out-of-service candidate had been noted.
      if (!id) {
        invalid = true;
        return;
      }
      if (r.in_service) {
        found.emplace(*id, r.bus);
      } else if (!first) {
        // The fallback keeps the earliest out-of-service row and is used when nothing in service
        // turns up in the four tables.
        first.emplace(*id, r.bus);
      }
    }
  };
  scan("generator", *net->generators);
  scan("storage", *net->storage);
  scan("load", *net->loads);
  scan("shunt", *net->shunts);
  if (invalid) return std::nullopt;
  return found ? found : first;
}

// IIDM's caseDate is an ISO 8601 date-time with its offset. A recorded date
// without a time ("1993-08-19") is taken as midnight and a time without an
// offset as UTC; the completed text is returned with `changed` set. Text that
// is no ISO date at all yields nothing.
std::optional<std::string> iso_case_date(std::string_view d, bool& changed) {
  changed = false;
  // The length test makes this safe to call with positions past the end, and the checks below lean
  // on that.
  auto digits = [&](std::size_t at, std::size_t n) {
    if (at + n > d.size()) return false;
    for (std::size_t i = at; i < at + n; ++i)
      if (d[i] < '0' || d[i] > '9') return false;
    return true;
  };
  // The length is tested before the two dashes are read, so the direct indexing stays inside the
  // text.
  if (!digits(0, 4) || d.size() < 10 || d[4] != '-' || !digits(5, 2) || d[7] != '-' ||
      !digits(8, 2)) {
    return std::nullopt;
  }
  if (d.size() == 10) {
    changed = true;
    return std::string(d) + "T00:00:00.000Z";
  }
  // Eleven characters or more are certain here, so position 10 can be read; the test for 16 comes
  // before position 13 is touched.
  if ((d[10] != 'T' && d[10] != 't') || !digits(11, 2) || d.size() < 16 || d[13] != ':' ||
      !digits(14, 2)) {
    return std::nullopt;
  }
  // `i` moves to the end of the time. Seconds are optional, and a fraction, after a point or a
  // comma, is accepted only behind seconds and with at least one digit.
  std::size_t i = 16;
  if (i < d.size() && d[i] == ':') {
    if (!digits(i + 1, 2)) return std::nullopt;
    i += 3;
    if (i < d.size() && (d[i] == '.' || d[i] == ',')) {
      ++i;
      const std::size_t start = i;
      while (i < d.size() && d[i] >= '0' && d[i] <= '9') ++i;
      if (i == start) return std::nullopt;
    }
  }
  // Nothing follows the time, so UTC is assumed: "2024-05-01T10:30" becomes "2024-05-01T10:30Z".
  if (i == d.size()) {
    changed = true;
    return std::string(d) + "Z";
  }
  // At least one character is left here, which makes reading `zone[0]` valid.
  const std::string_view zone = d.substr(i);
  if (zone == "Z" || zone == "z") return std::string(d);
  // An offset must have the six-character form "+02:00". The form "+0200" has five, so the date as
  // a whole is rejected.
  if ((zone[0] == '+' || zone[0] == '-') && zone.size() == 6 && digits(i + 1, 2) &&
      zone[3] == ':' && digits(i + 4, 2)) {
    return std::string(d);
  }
  return std::nullopt;
}

// Whether a steady-state document cannot carry one of the omission
// records: a unit's set point it regulates by, a compensator's target it
// regulates to, a load's powers or an HVDC line's set point.
bool needs_equipment_level(const BalancedNetwork& net,
                           const std::vector<network::OmittedField>& omitted) {
  // True as soon as one record is not carried. A component type not named below, or a uid not
  // found in its table, counts as not carried, so the doubtful case raises the level. The early
  // return spares building the maps.
  if (omitted.empty()) return false;
  // Indexes a table by uid. Rows without one are left out, the first of two equal uids is kept,
  // and the pointers refer to the network's own rows.
  auto by_uid = [](const auto& table) {
    core::table::TextViewMap<const typename std::decay_t<decltype(table)>::value_type*> rows;
    for (const auto& r : table)
      if (r.uid) rows.try_emplace(*r.uid, &r);
    return rows;
  };
  const auto gens = by_uid(*net->generators);
  const auto svcs = by_uid(*net->static_var_compensators);
  using F = network::OmittedFieldName;
  for (const auto& o : omitted) {
    bool carried = false;
    const auto& type = o.component.component_type();
    if (type == "generator") {
      auto it = gens.find(o.component.local_id());
      if (it != gens.end()) {
        const bool reg = it->second->voltage_regulation_on;
        // The omitted value is tolerable when the unit does not regulate by it. With voltage
        // regulation on, a missing reactive power is carried and a missing voltage set point is
        // not; with it off, the reverse holds.
        carried = (o.field == F::reactive_power && reg) ||
                  (o.field == F::voltage_setpoint && !reg) ||
                  o.field == F::rated_apparent_power;
      }
    } else if (type == "static_var_compensator") {
      auto it = svcs.find(o.component.local_id());
      if (it != svcs.end()) {
        const bool voltage = it->second->regulation_mode == network::SvcRegulationMode::voltage;
        // A compensator that does not regulate may lack any field; otherwise the same rule as for
        // generators applies, with the regulation mode deciding.
        carried = !it->second->regulating ||
                  (o.field == F::reactive_power && voltage) ||
                  (o.field == F::voltage_setpoint && !voltage);
      }
    } else if (type == "shunt") {
      carried = o.field == F::shunt_conductance_per_section;
    }
    if (!carried) return true;
  }
  return false;
}

}  // namespace

// The caseDate written for a recorded date, with a note when it changes.
std::string Writer::case_date_text(const std::string& recorded, const std::string& where) {
  bool changed = false;
  if (auto iso = iso_case_date(recorded, changed)) {
    if (changed) {
      note(WriterKind::ValueSubstituted, where + " case date " + bq(recorded) +
                                             " is not an IIDM date-time; emitted `" + *iso + "`");
    }
    return *iso;
  }
  // Unreadable text still has to yield a valid date, because the attribute is required; the epoch
  // is used and the note quotes what was recorded.
  const std::string fallback = "1970-01-01T00:00:00.000Z";
  note(WriterKind::ValueSubstituted, where + " case date " + bq(recorded) +
                                         " is not an ISO date-time; emitted `" + fallback + "`");
  return fallback;
}

// Settles each required attribute, with a note for each default, and then writes the start tag of
// the network. The validation level has to be decided first because the namespace depends on it.
// The level and slack choices are kept in members for later use.
void Writer::header() {
  const auto& meta = (*use_)->case_metadata;
  std::string date = "1970-01-01T00:00:00.000Z";
  std::int32_t forecast = 0;
  std::string source = "Kelvane";
  std::string level = "STEADY_STATE_HYPOTHESIS";
  if (meta && meta->case_date) {
    date = case_date_text(*meta->case_date, "network");
  } else {
    note(WriterKind::ValueDefaulted, "XIIDM requires `case_date`; emitted `" + date + "`");
  }
  if (meta && meta->forecast_distance) {
    forecast = *meta->forecast_distance;
  } else {
    note(WriterKind::ValueDefaulted, "XIIDM requires `forecast_distance`; emitted `0`");
  }
  if (meta && meta->source_model_format) {
    source = *meta->source_model_format;
  } else {
    note(WriterKind::ValueDefaulted,
         "XIIDM requires `source_model_format`; emitted `" + source + "`");
  }
  if (meta && meta->minimum_validation_level) {
    level = *meta->minimum_validation_level;
  } else {
    note(WriterKind::ValueDefaulted,
         "XIIDM requires `minimum_validation_level`; emitted `" + level + "`");
  }
  // Runs before the level is compared below, so an unknown text counts as the steady-state level
  // there and may still be raised to EQUIPMENT.
  if (level != "EQUIPMENT" && level != "STEADY_STATE_HYPOTHESIS") {
    note(WriterKind::ValueSubstituted,
         "XIIDM has no validation level " + bq(level) + "; emitted `STEADY_STATE_HYPOTHESIS`");
    level = "STEADY_STATE_HYPOTHESIS";
  }
  // Omission records a steady-state document cannot carry force the
  // equipment level.
  bool not_carried = false;
  // One subnetwork at the equipment level is enough to raise the whole document.
  bool subnetwork_equipment = false;
  if (const auto& d = (*use_)->detailed_connectivity) {
    not_carried = needs_equipment_level(*use_, (*d)->omitted_fields);
    for (const auto& s : (*d)->subnetworks) {
      if (s.case_metadata && s.case_metadata->minimum_validation_level &&
          *s.case_metadata->minimum_validation_level == "EQUIPMENT") {
        subnetwork_equipment = true;
      }
    }
  }
  // The note is for a level that really changes; a network already at EQUIPMENT gets none.
  if (not_carried && level != "EQUIPMENT") {
    note(WriterKind::ValueDefaulted,
         "XIIDM fields recorded as omitted require equipment validation; emitted "
         "`minimumValidationLevel=\"EQUIPMENT\"`");
  }
  const bool equipment = level == "EQUIPMENT" || not_carried || subnetwork_equipment;
  if (equipment) level = "EQUIPMENT";
  // Kept for `write_station`, which fills in set points from the line unless the level is
  // EQUIPMENT.
  level_ = level;
  std::string name = (*use_)->name;
  if (name.empty()) {
    name = std::string(default_network_id());
    note(WriterKind::ValueDefaulted, "XIIDM requires a network id; emitted `network`");
  } else if (name.size() > core::ident::kMaxBoundedTextBytes / 3) {
    // The longest identity a reading takes, cut at a character's start, of
    // the text as the document carries it: a byte it cannot hold becomes a
    // U+FFFD of three.
    const std::size_t raw = name.size();
    // The branch starts at a third of the limit because one byte may grow to three. If the limit
    // were 300, a name of 100 bytes could reach 300 at most and needs no look, while one of 101
    // might exceed it and is measured after the replacement.
    name = std::string(carried(name));
    if (name.size() > core::ident::kMaxBoundedTextBytes) {
      // `name[cut]` is the first byte to be dropped. If it is a UTF-8 continuation byte, the cut
      // would split a character, so it moves back to that character's lead byte and the character
      // is dropped whole.
      std::size_t cut = core::ident::kMaxBoundedTextBytes;
      while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
      note(WriterKind::ValueTruncated,
           "network `name` of " + std::to_string(raw) +
               " bytes written as the XIIDM network id cut to its first " + std::to_string(cut) +
               " bytes, the longest identity a reading takes");
      name.resize(cut);
    }
  }
  if (json_) {
    js_.begin("iidm:network");
  } else {
    // The tag is left open so that the attributes below can be added to it.
    xml_.put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<iidm:network");
  }
  std::string ns(equipment ? IIDM_NS_EQUIPMENT_BASE : IIDM_NS_BASE);
  ns += "1_17";
  attr_raw("xmlns:iidm", ns);
  // The prefix is declared only when at least one generator or storage unit has an active power
  // control.
  bool apc = false;
  for (const auto& g : *(*use_)->generators) apc = apc || g.active_power_control.has_value();
  for (const auto& s : *(*use_)->storage) apc = apc || s.active_power_control.has_value();
  if (apc) attr_raw("xmlns:apc", IIDM_NS_APC_1_2);
  slack_ = find_slack_terminal(*use_);
  // The branch is a second choice, looked for when no equipment at the reference bus can carry the
  // slack. Either result requires the slack namespace.
  slack_branch_ = !slack_ && reference_has_branch(*use_);
  if (slack_ || slack_branch_)
    attr_raw("xmlns:slt", std::string(IIDM_NS_SLACK_TERMINAL_BASE) + "1_5");
  attr("id", name);
  attr("caseDate", date);
  attr_raw("forecastDistance", std::to_string(forecast));
  attr("sourceFormat", source);
  attr("minimumValidationLevel", level);
  // Attributes of the network have to be written before this call.
  end_start();
}

// Missing metadata writes nothing. External identifiers are written as aliases too, with their
// authority as the alias type, after the real aliases and ahead of the properties.
void Writer::aliases_and_properties(const network::ComponentMetadata* m, int n) {
  if (!m) return;
  for (const auto& a : m->aliases) alias(a.alias_type, a.value, n);
  for (const auto& a : m->external_identifiers) alias(a.authority, a.value, n);
  properties(m->properties, n);
}

void Writer::alias(const std::optional<std::string>& type, std::string_view value, int n) {
  open(n, "iidm:alias");
  if (type) attr("type", *type);
  if (json_) {
    js_.end_start();
    // The XML reader trims the spaces around an element's text.
    std::string_view text = carried(value);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    // Text that was nothing but spaces is left without content, though the alias element itself is
    // still written.
    if (!text.empty()) js_.content(text);
    js_.end();
    return;
  }
  // The start tag is ended by hand because text follows it directly, not child elements.
  xml_.put('>');
  if (xml_verbatim(value)) {
    xml_.put(value);
  } else {
    // `escaped_` is a buffer shared between calls, so it must be emptied before use.
    escaped_.clear();
    escape_into(escaped_, carried(value));
    xml_.put(escaped_);
  }
  xml_.put("</iidm:alias>\n");
}

void Writer::properties(const network::Properties& props, int n) {
  for (const auto& [k, v] : props) {
    open(n, "iidm:property");
    attr("name", k);
    attr("value", v);
    end_empty();
  }
}

// Writes where a terminal stands and what flows it states. The result tells the caller whether a
// source terminal was used and whether that terminal stated any flow.
Writer::TerminalUse Writer::terminal_found(const Prepared::End& end, int side, bool numbered,
                                           BusNumber bus, std::optional<std::size_t> vl,
                                           bool connected) {
  // Sides are 1 to 3: the name's digit is the side's.
  const int d = numbered ? side : -1;
  const auto& levels = hier_->voltage_levels;
  const network::Terminal* t = end.terminal;
  // A source terminal counts only when it lies in the voltage level being written, matched by
  // index or by component. Without a level it is discarded, and the test of `vl` comes first
  // because the rest dereferences it.
  if (t && !(vl && (end.level == *vl || levels[*vl].component == t->voltage_level))) t = nullptr;
  if (t) {
    const std::optional<std::int32_t>& node = end.node;
    if (node) {
      // An unnumbered terminal passes the index -1, which the name tables have to accept.
      attr_int(kNodeName[d], *node);
      // A node number does not say that the equipment is disconnected. Such a terminal is counted
      // and sampled, unless it is listed among the opened ones.
      if (!connected && !p_.opened_terminals.count(t)) {
        ++out_at_node_;
        if (out_at_node_samples_.size() < kMaxSamples)
          out_at_node_samples_.push_back(bq(t->equipment.text()));
      }
    } else {
      // Unlike in `write_converter`, the bus replaces a missing connectable bus only while the
      // terminal is connected.
      if (t->connected && t->bus) attr(kBusName[d], t->bus->local_id());
      if (t->connectable_bus) {
        attr(kConnectableBusName[d], t->connectable_bus->local_id());
      } else if (t->connected && t->bus) {
        attr(kConnectableBusName[d], t->bus->local_id());
      }
    }
    if (numbered) attr(kVoltageLevelIdName[d], t->voltage_level.local_id());
    attr_opt_num(kPName[d], t->active_power_mw, "terminal");
    attr_opt_num(kQName[d], t->reactive_power_mvar, "terminal");
    // A single stated value, active or reactive, is enough for the second flag.
    return {true, t->active_power_mw.has_value() || t->reactive_power_mvar.has_value()};
  }
  // No terminal of the source: the bus or node that stands for the bus.
  if (vl) {
    // The fallback works only inside the bus's own voltage level; elsewhere no bus or node is
    // written, and a numbered side gets just its level id.
    const auto* home = p_.vl_of_bus.find(bus);
    const bool at_home = home && *home == *vl;
    if (at_home && levels[*vl].topology_kind == network::TopologyKind::bus_breaker) {
      if (const auto* at = p_.bus_breaker_bus_of.find(bus)) {
        const std::string& b = hier_->bus_breaker_buses[*at].component.local_id();
        // Out of service, the bus is left out and the connectable bus alone says where the
        // equipment belongs.
        if (connected) attr(kBusName[d], b);
        attr(kConnectableBusName[d], b);
      }
    } else if (at_home) {
      // A node set aside for this end goes before the node that stands for the whole bus.
      if (end.bare_node) {
        attr_int(kNodeName[d], *end.bare_node);
      } else if (const auto* at = p_.node_of.find(bus)) {
        attr_int(kNodeName[d], p_.node_number_at[*at]);
      }
    }
    if (numbered) attr(kVoltageLevelIdName[d], levels[*vl].component.local_id());
  }
  return {};
}

void Writer::terminal_ref(std::string_view element, const network::TerminalReference& r) {
  // Converter stations are written only with an HVDC line that holds them:
  // a reference to any other would name nothing in the document.
  if (std::string_view(r.equipment.component_type()) == "hvdc_converter" &&
      !p_.stations_placed.contains(r.equipment.local_id())) {
    note(WriterKind::FieldDropped, std::string(element) + " naming converter station " +
                                       bq(r.equipment.local_id()) +
                                       " left out: no written HVDC line holds the station");
    return;
  }
  // The switch case is settled before the element is opened, so that a reference left out leaves
  // no trace in the document.
  if (std::string_view(r.equipment.component_type()) == "switch") {
    // A switch has no terminal in IIDM (pypowsybl refuses the reference):
    // the terminal of equipment at the switch's node stands for it.
    const network::TerminalReference* at = terminal_at_switch(r);
    note(at ? WriterKind::ValueSubstituted : WriterKind::FieldDropped,
         std::string(element) + " at switch " + bq(r.equipment.local_id()) + " side " +
             std::to_string(r.terminal) +
             (at ? " written as the terminal of " + bq(at->equipment.local_id()) +
                       " at the same node: an XIIDM terminal reference names equipment, never a "
                       "switch"
                 : " left out, so the equipment regulates at its own terminal: no equipment "
                   "stands at the switch's node and an XIIDM terminal reference never names a "
                   "switch"));
    // The recursion goes one step deep at most: the table behind `terminal_at_switch` holds
    // neither switches nor converter stations, so neither early return above can apply again.
    if (at) terminal_ref(element, *at);
    return;
  }
  open(8, std::string("iidm:") + std::string(element));
  // Only busbar sections are looked up, so other equipment that shares a local id with a renamed
  // busbar keeps its own.
  const auto renamed = std::string_view(r.equipment.component_type()) == "busbar_section"
                           ? renamed_busbars_.find(std::string(r.equipment.local_id()))
                           : renamed_busbars_.end();
  attr("id", renamed == renamed_busbars_.end() ? r.equipment.local_id()
                                               : std::string_view(renamed->second));
  // Terminal 1 is expressed by leaving the attribute out. A number beyond 3 or below 1 is written
  // as it stands.
  if (r.terminal == 2) {
    attr_raw("side", "TWO");
  } else if (r.terminal == 3) {
    attr_raw("side", "THREE");
  } else if (r.terminal != 1) {
    attr_int("side", r.terminal);
  }
  end_empty();
}

// Finds equipment at the node on the given side of a switch. The tables are built on the first
// call and reused, so the terminals and switches must not change afterwards, and the returned
// pointer refers into those tables.
const network::TerminalReference* Writer::terminal_at_switch(const network::TerminalReference& r) {
  if (!switch_node_terminals_) {
    // Per connectivity node or bus-breaker bus, the first terminal of
    // equipment other than a switch or a converter station; per switch side,
    // its node.
    auto& made = switch_node_terminals_.emplace();
    for (const auto& t : hier_->terminals) {
      const std::string_view type = t.equipment.component_type();
      if (type == "switch" || type == "hvdc_converter") continue;
      // The connectivity node is preferred to the bus, and a terminal with neither is skipped.
      const ComponentId* where = t.node ? &*t.node : (t.bus ? &*t.bus : nullptr);
      if (!where) continue;
      made.at_node.try_emplace(where->text(), network::TerminalReference{t.equipment, t.terminal});
    }
    for (const auto& sw : hier_->switches) {
      // The side is part of the key, so side 2 of switch S is found under "S#2". Any terminal
      // number other than 1 or 2 finds nothing and gives null.
      made.node_of.try_emplace(sw.component.text() + "#1", sw.endpoint1.component.text());
      made.node_of.try_emplace(sw.component.text() + "#2", sw.endpoint2.component.text());
    }
  }
  const auto& m = *switch_node_terminals_;
  const auto node = m.node_of.find(r.equipment.text() + "#" + std::to_string(r.terminal));
  if (node == m.node_of.end()) return nullptr;
  const auto at = m.at_node.find(node->second);
  return at == m.at_node.end() ? nullptr : &at->second;
}

}  // namespace kelvane::tx::format::iidm::write
