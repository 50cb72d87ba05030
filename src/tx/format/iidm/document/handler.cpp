// The element handler: checks each start tag against the root's namespace
// and version, decodes it into the document model and pushes its frame.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>

#include "core/diagnostic/codes.hpp"
#include "core/text/decimal.hpp"
#include "core/text/text.hpp"
#include "tx/format/iidm/document/document.hpp"
#include "tx/format/iidm/document/element_names.hpp"
#include "tx/format/iidm/try.hpp"
#include "tx/network/intern_prefetch.hpp"

namespace kelvane::tx::format::iidm {
namespace {

namespace codes = core::diagnostic::codes;
using Attrs = XiidmAttributes;
using Frame = IidmElementFrame;

// Names of tap changer and loading limits elements.
struct TapName {
  // `none` stands for no tap changer. The leg counts from 1 here, as in element names, while
  // `doc.open_tap_changer` holds it from 0; `decode_tap_changer` makes the change.
  TapKind kind = TapKind::none;
  std::uint8_t leg = 1;  // 1 to 3
};
// The side stays empty when the element name carries no digit. `decode_loading_limits` then takes
// side 1 for plain equipment, refuses the element under a tie line, and accepts it inside an
// operational limits group, where a stated side is the error.
struct LimitsName {
  LimitsKind kind = LimitsKind::current;
  std::optional<std::uint8_t> side;
};

// ---- identities and lookups ------------------------------------------------

// A component type of the identities the handler registers: its text and
// its model type (null where the model defines none).
struct IdentityType {
  // The text is a view, so it must refer to storage that outlives the entry, such as a template
  // argument or the text of a component type.
  std::string_view text;
  ComponentId::ModelType model = nullptr;
};

// A type text as a template argument.
template <std::size_t N>
struct TypeText {
  // `N` counts the closing null of the literal, which `view` leaves out: "bus" gives an array of 4
  // characters and a view of 3.
  char text[N];
  constexpr TypeText(const char (&s)[N]) { std::copy_n(s, N, text); }  // NOLINT
  constexpr std::string_view view() const { return std::string_view(text, N - 1); }
};

// The type named `kText`, its model type found once (the model's types are
// static entries): an element of a type is registered without finding it
// again.
template <TypeText kText>
IdentityType identity_type() {
  // Each type text makes its own instance of this function, so each has its own static, filled on
  // the first call.
  static const ComponentId::ModelType model = ComponentId::model_type(kText.view());
  return IdentityType{kText.view(), model};
}

// The type of equipment of `kind`, found once for each kind.
IdentityType identity_type(EquipmentKind kind) {
  // The table is indexed by the number of the kind and sized by `lcc_converter_station`, which
  // therefore has to stay the highest kind. A kind numbered above it would index past the end of
  // the array.
  constexpr std::size_t kKinds = static_cast<std::size_t>(EquipmentKind::lcc_converter_station) + 1;
  static const std::array<IdentityType, kKinds> kTypes = [] {
    std::array<IdentityType, kKinds> types;
    for (std::size_t k = 0; k < kKinds; ++k) {
      const std::string_view text = component_type(static_cast<EquipmentKind>(k));
      types[k] = IdentityType{text, ComponentId::model_type(text)};
    }
    return types;
  }();
  return kTypes[static_cast<std::size_t>(kind)];
}

// Registers the identity of an element; `equipment` is its index in
// `doc.equipment` when it is equipment. The identifier is hashed once.
TxResult<IidmIdentity*> register_identity(IidmDocument& doc, IdentityType type_entry,
                                          std::string_view id, const Attrs& attrs,
                                          std::size_t equipment = IidmIdentity::kNoEquipment) {
  const std::string_view type = type_entry.text;
  const IdText key(id);
  // The identity's text is made last, after the checks below.
  network::prefetch_interned(key.hash);
  // An empty identifier and a repeated one give the same error text, so both leave through this
  // one lambda.
  auto repeated = [&] { return duplicate_identifier(id); };
  // One probe finds a duplicate or the slot the identity takes: here, or
  // later where the read adds identities later. Then a failure below gives
  // way to the duplicate this identity would be, as the probe comes first.
  const bool later = doc.identities_later;
  // The slot is filled in by the probe inside the condition and used again by `insert_at` further
  // down. No identifier may be added in between, as the slot could then belong to another entry.
  // With `later` set the probe is skipped and the slot stays unused.
  std::size_t slot = 0;
  if (id.empty() || (!later && doc.identifiers.at(slot = doc.identifiers.slot_for(key))))
    return repeated();
  // Picks the error to report when a later check fails. If identifiers are added later, no probe
  // has run yet, so the set is searched here, and a duplicate is reported in place of the error at
  // hand. Otherwise the probe has already ruled out a duplicate and the error passes through.
  auto failed = [&](TxError e) {
    return later && doc.identifiers.contains(key) ? repeated() : std::move(e);
  };
  // A type the model defines is valid: the identity is then made in its
  // place.
  const ComponentId::ModelType model = type_entry.model;
  // Stays empty for a type the model defines. In that case only the id part needs checking, and
  // the component is built directly in the new identity. For other types the checked component is
  // made here and moved in below.
  std::optional<ComponentId> component;
  if (!model) {
    component = ComponentId::checked(type, id);
    if (!component) return failed(component_id_error(type, id));
  } else if (!ComponentId::valid_part(id)) {
    return failed(component_id_error(type, id));
  }
  // The name and the fictitious flag: mostly absent, which the set's name
  // bits tell without a scan.
  const std::string_view* name = attrs.find("name");
  // Three states are kept apart: no flag leaves the optional empty, while `true` and `false` are
  // stored as stated. Text that does not read as a boolean fails the element.
  const std::string_view* flag = attrs.find("fictitious");
  std::optional<bool> fictitious;
  if (flag) {
    auto f = attr_bool(attrs, "fictitious");
    if (!f) return failed(std::move(f).error());
    fictitious = f.value();
  }
  // The name is viewed where the attributes are, which outlive the document;
  // a name the set holds itself (a set built by the reader, such as a legacy
  // tie line's half) goes with the set's record, so the read's texts keep
  // it.
  const IdentityName name_text =
      !name ? IdentityName()
            : IdentityName(attrs.holds_own_texts() ? doc.texts.keep(*name) : *name);
  // The address of the new entry goes into the identifier set, the element's frame and many
  // records. `doc.identities` must therefore keep its entries in place as it grows; a container
  // that moves them would leave those pointers dangling.
  IidmIdentity& identity =
      model ? doc.identities.emplace_back(model, id, key.hash, name_text, fictitious, equipment)
            : doc.identities.emplace_back(std::move(*component), name_text, fictitious,
                                          equipment);
  // Both ways store the hash computed at the start, along with the pointer to the identity. The
  // first reuses the slot found by the probe, the second leaves placing it, and so the finding of
  // duplicates, to a later step.
  if (!later)
    doc.identifiers.insert_at(slot, key.hash, &identity);
  else
    doc.identifiers.add_later(key.hash, &identity);
  // Everything registered while a subnetwork is open becomes its member. The subnetwork itself is
  // registered before `current_subnetwork` is set, so it is not listed among its own members.
  if (doc.current_subnetwork)
    doc.subnetworks[*doc.current_subnetwork].members.push_back(identity.component);
  return &identity;
}

std::uint32_t open_level_place(const IidmDocument& doc);

// Registers the identity, appends the equipment record and marks the frame as an equipment frame,
// which is how children find their parent later. The attributes are moved out of `attrs`, so a
// caller must finish reading and renaming them before this call.
Status register_equipment(IidmDocument& doc, EquipmentKind kind, Attrs& attrs, Frame& frame,
                          std::optional<std::string_view> voltage_level) {
  const std::string_view* idp = attrs.find("id");
  if (!idp || idp->empty()) return read_error("missing required attribute `id`");
  // The size of the list before the append is the index the new record will get. The identity and
  // the frame both take this number, so no other equipment may be added between here and
  // `emplace_back`.
  KV_TRY(component,
         register_identity(doc, identity_type(kind), *idp, attrs, doc.equipment.size()));
  frame.identity = component;
  frame.equipment_frame = true;
  frame.equipment_index = doc.equipment.size();
  IidmEquipment& e = doc.equipment.emplace_back();
  // Running totals kept in step with `doc.equipment`: a line adds to the count of sides what
  // `terminal_count` gives for its kind, and one to the count of its kind. Code that appends
  // equipment elsewhere would have to update both.
  doc.equipment_sides += terminal_count(kind);
  ++doc.equipment_of_kind[static_cast<std::size_t>(kind)];
  e.kind = kind;
  e.identity = component;
  e.voltage_level = voltage_level;
  // Equipment of a substation mostly connects the level read last.
  if (voltage_level || doc.current_substation) e.level_place = open_level_place(doc);
  // The entries go to the read's arena; the set keeps its room for the
  // next element.
  attrs.move_into(doc.attribute_entries, e.attributes);
  // Bit i of `absent_noted` stands for entry i of the kind's list. A generator without `targetV`
  // and `ratedS` lacks entries 2 and 3 and gets 4 + 8 = 12. The test reads `e.attributes`, so it
  // must follow the move above. One byte holds the bits, so a list can have at most 8 entries.
  const std::span<const NotedAttribute> noted = noted_attributes(kind);
  for (std::size_t i = 0; i < noted.size(); ++i)
    if (!e.attributes.contains(noted[i].name)) e.absent_noted |= static_cast<std::uint8_t>(1u << i);
  return std::nullopt;
}

// Settles the voltage level before registering. Kinds that need one are refused outside an open
// level, and the others pass no level at all, even when one happens to be open.
Status decode_equipment(IidmDocument& doc, EquipmentKind kind, Attrs& attrs, Frame& frame) {
  std::optional<std::string_view> vl;
  if (needs_voltage_level(kind)) {
    if (!doc.current_voltage_level) {
      return read_error(bq(component_type(kind)) + " appears outside a voltage level");
    }
    vl = *doc.current_voltage_level;
  }
  return register_equipment(doc, kind, attrs, frame, vl);
}

// The place of the open voltage level: the last one read (a record's hint,
// checked before use).
std::uint32_t open_level_place(const IidmDocument& doc) {
  // The largest 32-bit value stands for no level. Otherwise it is the index of the level appended
  // last, which need not be the one still open; after two levels have been read it is 1, also for
  // a transformer that follows them in the substation.
  return doc.voltage_levels.empty() ? UINT32_MAX
                                    : static_cast<std::uint32_t>(doc.voltage_levels.size() - 1);
}

// For elements that need the open level but are not equipment. The element name serves the error
// text alone.
TxResult<std::string_view> open_voltage_level(const IidmDocument& doc,
                                             std::string_view element) {
  if (!doc.current_voltage_level)
    return read_error(bq(element) + " appears outside a voltage level");
  return *doc.current_voltage_level;
}

// Walks from the innermost open element outwards and stops at the first equipment frame. Frames of
// loading limits are marked as equipment frames too, so this also works below a tie line, whose
// own frame is not one.
TxResult<std::size_t> equipment_parent(const IidmDocument& doc) {
  for (auto it = doc.element_stack.rbegin(); it != doc.element_stack.rend(); ++it) {
    if (it->equipment_frame) return it->equipment_index;
  }
  return read_error("equipment child has no equipment parent");
}

// The same walk as in `equipment_parent`, but finding no equipment is an answer here and not an
// error, since the caller uses it to decide whether an element belongs to it.
std::optional<EquipmentKind> innermost_equipment_kind(const IidmDocument& doc) {
  for (auto it = doc.element_stack.rbegin(); it != doc.element_stack.rend(); ++it) {
    if (it->equipment_frame) return doc.equipment[it->equipment_index].kind;
  }
  return std::nullopt;
}

// Skips open elements that carry no identity, such as a limits group or a reactive curve, and
// gives the nearest enclosing element that has one.
TxResult<IidmIdentity*> identifiable_parent(const IidmDocument& doc) {
  for (auto it = doc.element_stack.rbegin(); it != doc.element_stack.rend(); ++it) {
    if (it->identity) return it->identity;
  }
  return read_error("alias or property has no identifiable parent");
}

// The leg counts from 0 and picks a slot for three-winding transformers; for other kinds it is
// ignored, as they have one ratio and one phase slot. The slot is returned even when empty, so
// that `decode_tap_changer` can fill it and `tap_changer_slot` can test it.
std::optional<IidmTapChanger>* tap_changer_slot_ptr(IidmEquipment& e, TapKind kind,
                                                    std::uint8_t leg) {
  if (e.kind == EquipmentKind::three_winding_transformer) {
    IidmTapChangers& t = e.taps_mut();
    return kind == TapKind::ratio ? &t.leg_ratio_tap_changers[leg] : &t.leg_phase_tap_changers[leg];
  }
  IidmTapChangers& t = e.taps_mut();
  return kind == TapKind::ratio ? &t.ratio_tap_changer : &t.phase_tap_changer;
}

// Gives a tap changer that has already been stored. `decode_tap_changer` has to run first, which
// holds for steps and regulating terminals nested inside the tap changer element.
TxResult<IidmTapChanger*> tap_changer_slot(IidmDocument& doc, std::size_t equipment, TapKind kind,
                                           std::uint8_t leg) {
  auto* slot = tap_changer_slot_ptr(doc.equipment[equipment], kind, leg);
  if (!slot->has_value()) return read_error("tap changer child has no tap changer parent");
  return &**slot;
}

// Null means that no converter encloses the current element, and callers use that to choose
// between converter and equipment. The pointer refers into the element stack, so it must not be
// kept across a push or a pop.
const Frame* converter_frame(const IidmDocument& doc) {
  for (auto it = doc.element_stack.rbegin(); it != doc.element_stack.rend(); ++it) {
    if (it->converter_kind != ConverterKind::none) return &*it;
  }
  return nullptr;
}

// A converter is named by its kind and its index together, because the two kinds are stored in
// separate lists and both count from 0.
TxResult<IidmAcDcConverter*> converter_parent(IidmDocument& doc) {
  const Frame* f = converter_frame(doc);
  if (!f) return read_error("element has no AC/DC converter parent");
  auto& list = f->converter_kind == ConverterKind::voltage_source ? doc.voltage_source_converters
                                                                  : doc.line_commutated_converters;
  return &list[f->converter_index];
}

// Reactive limits belong to voltage source converters alone. A line commutated converter as the
// innermost one is refused here, even if equipment encloses it.
TxResult<IidmAcDcConverter*> vsc_parent(IidmDocument& doc) {
  const Frame* f = converter_frame(doc);
  if (!f || f->converter_kind != ConverterKind::voltage_source) {
    return read_error("reactive limits have no voltageSourceConverter parent");
  }
  return &doc.voltage_source_converters[f->converter_index];
}

// ---- terminal references -----------------------------------------------------

TxResult<IidmTerminalRef> decode_terminal_ref(const Attrs& a) {
  // Both attributes end up in one side number: `side="TWO"` and `number="TWO"` both give 2, and a
  // reference with neither gives 1. They are kept apart until the end so that a reference stating
  // both can be refused.
  std::optional<std::uint8_t> side, number;
  if (const std::string_view* s = a.find("side")) {
    if (*s == "ONE")
      side = 1;
    else if (*s == "TWO")
      side = 2;
    else if (*s == "THREE")
      side = 3;
    else
      return read_error("unknown XIIDM terminal side " + bq(*s));
  }
  if (const std::string_view* s = a.find("number")) {
    if (*s == "ONE")
      number = 1;
    else if (*s == "TWO")
      number = 2;
    else
      return read_error("unknown XIIDM terminal number " + bq(*s));
  }
  if (side && number) {
    return read_error("an XIIDM terminal reference cannot specify both `side` and `number`");
  }
  KV_TRY(id, required_str(a, "id"));
  return IidmTerminalRef{std::string(id), side ? *side : number ? *number : std::uint8_t{1}};
}

// ---- containers ----------------------------------------------------------------

std::vector<std::string> split_tags(std::string_view text) {
  std::vector<std::string> tags;
  std::size_t start = 0;
  while (true) {
    auto comma = text.find(',', start);
    std::string_view piece = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    tags.emplace_back(core::text::trim(piece));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return tags;
}

// Resumes at `pos` and leaves it just past the match, so that a second call with the same `pos`
// finds a second declaration. Both `xmlns` and prefixed names such as `xmlns:iidm` count, provided
// that the value is an IIDM namespace; other declarations are passed over.
std::optional<std::string> next_namespace_declaration(const Attrs& a, std::size_t& pos) {
  const auto& entries = a.entries();
  for (; pos < entries.size(); ++pos) {
    const auto& [k, v] = entries[pos];
    if (k.size() >= 5 && k.starts_with("xmlns") && is_iidm_namespace(v))
      return std::string(entries[pos++].second);
  }
  return std::nullopt;
}

// Handles two elements of the same name. The first network seen is the root and fixes the
// namespace family, version and id for the rest of the read; a later one is a subnetwork.
// `root_seen` tells them apart and is set last, after the root's attributes have been read.
Status decode_network(IidmDocument& doc, const Attrs& a, Frame& frame,
                      collect::FindingCollector& findings) {
  if (!doc.root_seen) {
    // Exactly one IIDM namespace may be declared. The first call must find one, and the second,
    // which goes on from the same position, must find none.
    std::size_t pos = 0;
    auto declared = next_namespace_declaration(a, pos);
    if (!declared) return read_error("network has no recognized XIIDM namespace");
    if (next_namespace_declaration(a, pos)) {
      return read_error("network declares more than one XIIDM namespace");
    }
    NamespaceClass c = classify_namespace(*declared);
    if (c.family == IidmNamespaceFamily::unsupported) {
      collect::push_finding(findings, codes::PARSE_XIIDM_VERSION_UNSUPPORTED,
                            "IIDM namespace " + bq(*declared) +
                                " is unsupported; Kelvane reads IIDM 1.0 through 1.18");
      return read_error("unsupported IIDM namespace " + bq(*declared) +
                        "; supported input versions are 1.0 through 1.18");
    }
    // An accepted version other than 1.17 is read normally, but a finding tells the user that
    // written output will carry 1.17 instead of the input's version.
    if (c.minor != 17) {
      collect::push_finding(findings, codes::READ_XIIDM_VERSION_COMPATIBILITY,
                            "IIDM " + version_text(c.minor) +
                                " input was read; fresh XIIDM and JIIDM output uses 1.17");
    }
    // The version has to be set before the other attributes are read, as it decides below whether
    // the validation level may be missing, and later how nearly all version-dependent elements are
    // decoded.
    doc.namespace_family = c.family;
    doc.minor_version = c.minor;
    KV_TRY(id, required_str(a, "id"));
    KV_TRY(component, register_identity(doc, identity_type<"balanced_network">(), id, a));
    frame.identity = std::move(component);
    doc.network_id = std::string(id);
    std::string level;
    // Before 1.7 the validation level may be absent and then counts as `STEADY_STATE_HYPOTHESIS`.
    // From 1.7 on it is required.
    if (doc.minor_version < 7) {
      level = attr_str(a, "minimumValidationLevel").value_or("STEADY_STATE_HYPOTHESIS");
    } else {
      KV_TRY(l, required_str(a, "minimumValidationLevel"));
      level = std::string(l);
    }
    KV_TRY(case_date, required_str(a, "caseDate"));
    KV_TRY(forecast, attr_i32(a, "forecastDistance"));
    KV_TRY(source_format, present_str(a, "sourceFormat"));
    doc.case_date = std::string(case_date);
    doc.source_format = std::string(source_format);
    doc.minimum_validation_level = std::move(level);
    doc.forecast_distance = forecast.value_or(0);
    doc.root_seen = true;
    return std::nullopt;
  }
  // A subnetwork must sit directly in the root: the stack then holds one frame, the root's. A
  // network inside a subnetwork, a substation or another element is refused.
  if (doc.current_subnetwork || doc.element_stack.size() != 1 ||
      doc.element_stack.front().element.kind != ElementKind::network) {
    return read_error("only one level of XIIDM subnetworks is supported");
  }
  KV_TRY(id, required_str(a, "id"));
  KV_TRY(identity, register_identity(doc, identity_type<"subnetwork">(), id, a));
  if (!doc.network_id) return read_error("subnetwork has no root balanced network");
  // The parent is rebuilt from the root's stored id, so a subnetwork names the root as its parent
  // by component id and not by pointer.
  KV_TRY(parent, component_id("balanced_network", *doc.network_id));
  KV_TRY(case_date, required_str(a, "caseDate"));
  KV_TRY(forecast, required_i32(a, "forecastDistance"));
  KV_TRY(source_format, present_str(a, "sourceFormat"));
  KV_TRY(level, required_str(a, "minimumValidationLevel"));
  // From here on the subnetwork is open. `current_subnetwork` is set after the append, since
  // `register_identity` uses it as an index into `doc.subnetworks`; `end_element` clears it.
  frame.identity = identity;
  doc.subnetworks.push_back(IidmSubnetwork{{},
                                           identity->component,
                                           std::move(parent),
                                           std::string(case_date),
                                           forecast,
                                           std::string(source_format),
                                           std::string(level)});
  doc.current_subnetwork = doc.subnetworks.size() - 1;
  return std::nullopt;
}

Status decode_switch(IidmDocument& doc, const Attrs& a, Frame& frame,
                     collect::FindingCollector& findings) {
  if (!doc.current_voltage_level) return read_error("`switch` appears outside a voltage level");
  const std::string_view* idp = a.find("id");
  if (!idp || idp->empty()) return read_error("missing required attribute `id`");
  // Before 1.8 a switch with both ends at the same place is dropped with a finding. The return
  // comes before registration, so its identifier stays free and no record is made. From 1.8 on
  // such a switch is kept like others.
  if (doc.minor_version < 8) {
    const std::string_view* b1 = a.find("bus1");
    const std::string_view* b2 = a.find("bus2");
    const std::string_view* n1 = a.find("node1");
    const std::string_view* n2 = a.find("node2");
    // With `bus1` stated the buses are compared, otherwise the nodes. The attribute texts are
    // compared as written, and a missing second end does not count as equal, so that the checks
    // below can report it.
    bool self = b1 ? (b2 && *b1 == *b2) : (n1 && n2 && *n1 == *n2);
    if (self) {
      collect::push_finding(findings, codes::READ_XIIDM_VERSION_COMPATIBILITY,
                            "XIIDM " + version_text(doc.minor_version) + " switch " + bq(*idp) +
                                " connects one end to itself; PowSybl discards it and so does this "
                                "reader");
      return std::nullopt;
    }
  }
  KV_TRY(component, register_identity(doc, identity_type<"switch">(), *idp, a));
  frame.identity = std::move(component);
  KV_TRY(kind_text, required_str(a, "kind"));
  network::TopologySwitchKind kind;
  if (same_text(kind_text, "BREAKER"))
    kind = network::TopologySwitchKind::breaker;
  else if (same_text(kind_text, "DISCONNECTOR"))
    kind = network::TopologySwitchKind::disconnector;
  else if (same_text(kind_text, "LOAD_BREAK_SWITCH"))
    kind = network::TopologySwitchKind::load_break_switch;
  else
    return read_error("switch " + bq(*idp) + " has unknown kind " + bq(kind_text));
  SwitchEnd end1, end2;
  // The presence of `bus1` decides the form of both ends. With it `bus2` is required and the nodes
  // are not read; without it both nodes are required. A switch therefore has no mix of a bus at
  // one end and a node at the other.
  if (a.contains("bus1")) {
    KV_TRY(b1, required_str(a, "bus1"));
    KV_TRY(b2, required_str(a, "bus2"));
    end1 = std::string(b1);
    end2 = std::string(b2);
  } else {
    KV_TRY(n1, required_i32(a, "node1"));
    KV_TRY(n2, required_i32(a, "node2"));
    end1 = n1;
    end2 = n2;
  }
  KV_TRY(open, attr_bool(a, "open"));
  KV_TRY(retained, attr_bool(a, "retained"));
  // A switch that does not state `open` or `retained` is stored as closed and not retained.
  // `frame.identity` is used because `component` was moved into it above.
  doc.switches.push_back(IidmSwitch{*doc.current_voltage_level, kind,
                                    std::move(end1), std::move(end2), open.value_or(false),
                                    retained.value_or(false), frame.identity,
                                    open_level_place(doc)});
  return std::nullopt;
}

// Decodes two kinds of bus, depending on the level's topology. In a node-breaker level the bus is
// a calculated one, described by its nodes and given no identity; in a bus-breaker level it is a
// named element with an id that must be unique.
Status decode_bus(IidmDocument& doc, const Attrs& a, Frame& frame) {
  if (!doc.current_voltage_level) return read_error("`bus` appears outside a voltage level");
  const IidmVoltageLevel* vl = nullptr;
  // Searches from the back, because the open level is normally the one appended last and is then
  // found at the first step.
  for (auto it = doc.voltage_levels.rbegin(); it != doc.voltage_levels.rend(); ++it) {
    if (same_text(it->id(), *doc.current_voltage_level)) {
      vl = &*it;
      break;
    }
  }
  if (!vl) return read_error("bus has no declared voltage level");
  IidmBus bus;
  bus.voltage_level = *doc.current_voltage_level;
  bus.level_place = open_level_place(doc);
  if (vl->topology == network::TopologyKind::node_breaker) {
    KV_TRY(nodes, required_str(a, "nodes"));
    std::size_t start = 0;
    // Reads the comma-separated list piece by piece, so `0, 3,7` gives the nodes 0, 3 and 7. A
    // single piece that is not an integer fails the whole bus.
    while (true) {
      auto comma = nodes.find(',', start);
      std::string_view piece = core::text::trim(nodes.substr(
          start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      auto n = core::text::parse_i32(piece);
      if (!n) return read_error("invalid node " + bq(piece) + " in `nodes`");
      bus.nodes.push_back(*n);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    if (bus.nodes.empty()) return read_error("calculated bus has an empty node list");
  } else {
    const std::string_view* idp = a.find("id");
    if (!idp || idp->empty()) return read_error("missing required attribute `id`");
    KV_TRY(component, register_identity(doc, identity_type<"bus">(), *idp, a));
    frame.identity = component;
    bus.id = *idp;
    bus.identity = component;
  }
  // Both solved values are optional and are stored as absent when not stated, so a file without a
  // solution does not end up with zeros.
  KV_TRY(v, attr_f64(a, "v"));
  KV_TRY(angle, attr_f64(a, "angle"));
  bus.v = v;
  bus.angle = angle;
  doc.buses.push_back(std::move(bus));
  return std::nullopt;
}

// Stores nothing. It parses both attributes, so bad number text fails the bus, and reports those
// that are stated and not zero. A stated `0` loses nothing when omitted and makes no finding.
Status note_fictitious_injection(const Attrs& a, collect::FindingCollector& findings) {
  for (std::string_view name : {"fictitiousP0", "fictitiousQ0"}) {
    KV_TRY(v, attr_f64(a, name));
    if (v && *v != 0.0) {
      // The label is made only for a finding (most buses have none).
      const std::string_view* id = a.find("id");
      const std::string label = id ? "bus " + bq(*id) : "calculated bus";
      collect::push_finding(findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                            "XIIDM " + label + " has `" + std::string(name) + "=" +
                                format_number(*v) +
                                "`; the balanced bus table does not represent fictitious bus "
                                "injection and fresh XIIDM output omits it");
    }
  }
  return std::nullopt;
}

// ---- limits, reactive limits, properties and steps ---------------------------------

bool is_limits_element(ElementKind element) {
  return element == ElementKind::active_power_limits ||
         element == ElementKind::apparent_power_limits || element == ElementKind::current_limits;
}

// Finds or makes the group for limits that stand directly under equipment, with no group element
// around them. There is one such group for each side, so current limits and active power limits of
// side 1 share it. Stated groups are skipped by the `implicit` test, even one whose id is
// `DEFAULT`.
std::size_t implicit_limits_group(IidmEquipment& e, std::uint8_t side) {
  for (std::size_t i = 0; i < e.limits_groups.size(); ++i) {
    if (e.limits_groups[i].implicit && e.limits_groups[i].side == side) return i;
  }
  IidmLimitsGroup g;
  g.id = "DEFAULT";
  g.implicit = true;
  g.side = side;
  if (e.limits_groups.empty()) e.limits_groups.reserve(terminal_count(e.kind));
  e.limits_groups.push_back(std::move(g));
  return e.limits_groups.size() - 1;
}

Status set_equipment_reactive_limits(IidmDocument& doc, IidmReactiveLimits limits) {
  KV_TRY(index, equipment_parent(doc));
  IidmEquipment& e = doc.equipment[index];
  // Looks at the old value before it is overwritten, as the test would otherwise see the new one.
  // The variant's empty state means that no limits have been stated; an empty curve already counts
  // as limits.
  bool had = !std::holds_alternative<std::monostate>(e.models().reactive_limits);
  e.models_mut().reactive_limits = std::move(limits);
  if (had) {
    return read_error(std::string(component_type(e.kind)) + " " + bq(e.id()) +
                      " has more than one reactive limits record");
  }
  return std::nullopt;
}

// The converter counterpart of `set_equipment_reactive_limits`: the same test for a second record,
// but stored in the converter itself.
Status set_vsc_reactive_limits(IidmDocument& doc, IidmReactiveLimits limits) {
  KV_TRY(c, vsc_parent(doc));
  bool had = !std::holds_alternative<std::monostate>(c->reactive_limits);
  c->reactive_limits = std::move(limits);
  if (had) return read_error("voltageSourceConverter has more than one reactive limits record");
  return std::nullopt;
}

// The reactive limits that a reactive limits element names: the innermost
// converter's, else the innermost equipment's.
TxResult<IidmReactiveLimits*> reactive_owner(IidmDocument& doc, bool for_point) {
  if (const Frame* f = converter_frame(doc)) {
    if (for_point) {
      KV_TRY(c, vsc_parent(doc));
      return &c->reactive_limits;
    }
    if (f->converter_kind != ConverterKind::voltage_source) {
      return read_error("reactive limits have no voltageSourceConverter parent");
    }
    return &doc.voltage_source_converters[f->converter_index].reactive_limits;
  }
  KV_TRY(index, equipment_parent(doc));
  return &doc.equipment[index].models_mut().reactive_limits;
}

// Tries converters first, because a converter is not an equipment frame: searching for equipment
// inside one would miss it.
Status set_reactive_limits(IidmDocument& doc, IidmReactiveLimits limits) {
  if (converter_frame(doc)) return set_vsc_reactive_limits(doc, std::move(limits));
  return set_equipment_reactive_limits(doc, std::move(limits));
}

// Tells which reactive element a property sits in, and with that which property map it goes to.
enum class ReactiveFrame : std::uint8_t { curve, min_max, point };

std::optional<ReactiveFrame> reactive_frame_kind(ElementKind element) {
  if (element == ElementKind::reactive_capability_curve) return ReactiveFrame::curve;
  if (element == ElementKind::min_max_reactive_limits) return ReactiveFrame::min_max;
  if (element == ElementKind::point) return ReactiveFrame::point;
  return std::nullopt;
}

// The innermost match counts. For a property inside a point the stack holds both the point and its
// curve, and the walk from the back meets the point first, so the property goes to the point and
// not to the curve.
std::optional<ReactiveFrame> reactive_limits_parent(const std::vector<Frame>& stack) {
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    if (auto k = reactive_frame_kind(it->element.kind)) return k;
  }
  return std::nullopt;
}

// The element that encloses the property and the limits stored so far must agree: a curve or point
// needs curve limits, the remaining kind needs min/max limits. A repeated property name replaces
// the earlier value.
Status store_reactive_property(IidmReactiveLimits* limits, ReactiveFrame kind, std::string name,
                               std::string value) {
  if (std::holds_alternative<std::monostate>(*limits)) {
    return read_error("reactive limit property has no parent");
  }
  const char* mismatch = "reactive limit property does not match its XML parent";
  if (kind == ReactiveFrame::point) {
    auto* curve = std::get_if<IidmCurve>(limits);
    if (!curve) return read_error(mismatch);
    // A point has no record of its own on the stack. It is the last one in the curve, as
    // `decode_curve_point` appends it before its children are read.
    if (curve->points.empty()) return read_error("point property has no point parent");
    curve->points.back().properties.insert_or_assign(std::move(name), std::move(value));
  } else if (kind == ReactiveFrame::curve) {
    auto* curve = std::get_if<IidmCurve>(limits);
    if (!curve) return read_error(mismatch);
    curve->properties.insert_or_assign(std::move(name), std::move(value));
  } else {
    auto* mm = std::get_if<IidmMinMax>(limits);
    if (!mm) return read_error(mismatch);
    mm->properties.insert_or_assign(std::move(name), std::move(value));
  }
  return std::nullopt;
}

// Finds the owner by trying the most specific places first: loading limits, limits group,
// converter reactive limits, equipment reactive limits, and at last the identity of the direct
// parent. The order matters, because a property deep inside a generator's curve would otherwise be
// credited to a wider owner.
Status decode_property(IidmDocument& doc, const Attrs& a, collect::FindingCollector& findings) {
  KV_TRY(name, required_str(a, "name"));
  // An empty value is a value (pypowsybl writes `geographicalName=""` on
  // every UCTE node it saves); only a missing one is refused.
  KV_TRY(value, present_str(a, "value"));
  const std::string_view parent =
      doc.element_stack.empty() ? std::string_view() : doc.element_stack.back().name;
  const ElementKind parent_kind =
      doc.element_stack.empty() ? ElementKind::other : doc.element_stack.back().element.kind;
  // Properties at this level have no place in the model, so they are reported and dropped. The
  // group's id is looked up for the message and stays empty when no limits are open.
  if (is_limits_element(parent_kind) || parent_kind == ElementKind::temporary_limit) {
    std::string group;
    if (doc.open_loading_limits) {
      group = doc.equipment[doc.open_loading_limits->equipment]
                  .limits_groups[doc.open_loading_limits->group]
                  .id;
    }
    collect::push_finding(findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                          "XIIDM operational limits group " + bq(group) + " has property `" +
                              std::string(name) + "=" + std::string(value) + "` on " + bq(parent) +
                              "; the balanced operational limit model does not represent "
                              "properties at that level and fresh XIIDM output omits it");
    return std::nullopt;
  }
  // Any open limits group claims the property. The group is the last one of the equipment, since
  // the open group is the one appended most recently.
  for (const Frame& f : doc.element_stack) {
    if (f.element.kind != ElementKind::operational_limits_group) continue;
    KV_TRY(index, equipment_parent(doc));
    IidmEquipment& e = doc.equipment[index];
    if (e.limits_groups.empty())
      return read_error("operational limits group property has no group parent");
    e.limits_groups.back().properties.insert_or_assign(std::string(name), std::string(value));
    return std::nullopt;
  }
  // Applies when the innermost converter is a voltage source one and a reactive limits element is
  // open. Otherwise control goes on below, where a property directly on a converter is stored with
  // the converter's identity.
  if (const Frame* cf = converter_frame(doc);
      cf && cf->converter_kind == ConverterKind::voltage_source) {
    if (auto kind = reactive_limits_parent(doc.element_stack)) {
      KV_TRY(c, vsc_parent(doc));
      return store_reactive_property(&c->reactive_limits, *kind, std::string(name),
                                     std::string(value));
    }
  }
  if (doc.element_stack.empty()) return read_error("alias or property has no identifiable parent");
  if (auto kind = reactive_limits_parent(doc.element_stack)) {
    KV_TRY(index, equipment_parent(doc));
    return store_reactive_property(&doc.equipment[index].models_mut().reactive_limits, *kind,
                                   std::string(name), std::string(value));
  }
  const Frame& inner = doc.element_stack.back();
  // Only the direct parent is asked, not outer ones. A property under an element without an
  // identity, such as a tap changer, is reported below instead of being stored on the equipment
  // around it.
  if (inner.identity) {
    inner.identity->notes_mut().properties.insert_or_assign(std::string(name), std::string(value));
    return std::nullopt;
  }
  collect::push_finding(findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                        "XIIDM " + bq(parent) + " has property `" + std::string(name) + "=" +
                            std::string(value) +
                            "`; the corresponding source neutral record does not represent "
                            "properties and fresh XIIDM output omits it");
  return std::nullopt;
}

// `open_tap_changer` tells the kind and leg, as a step element does not state them itself. Steps
// keep the order in which they are read, so their position in the list together with the low tap
// position gives the tap they describe.
Status decode_tap_step(IidmDocument& doc, const Attrs& a) {
  IidmTapChangerStep step;
  KV_TRY(rho, required_f64(a, "rho"));
  step.rho = rho;
  // The angle is required for a phase tap changer. For a ratio tap changer it is not even read,
  // and the step keeps its default.
  if (doc.open_tap_changer.kind == TapKind::phase) {
    KV_TRY(alpha, required_f64(a, "alpha"));
    step.alpha = alpha;
  }
  KV_TRY(r, attr_f64(a, "r"));
  KV_TRY(x, attr_f64(a, "x"));
  KV_TRY(g, attr_f64(a, "g"));
  KV_TRY(b, attr_f64(a, "b"));
  step.r = r.value_or(0.0);
  step.x = x.value_or(0.0);
  step.g = g.value_or(0.0);
  step.b = b.value_or(0.0);
  KV_TRY(index, equipment_parent(doc));
  KV_TRY(tc, tap_changer_slot(doc, index, doc.open_tap_changer.kind, doc.open_tap_changer.leg));
  tc->steps.push_back(step);
  return std::nullopt;
}

// Builds the tap changer in a local, stores it in the slot for its kind and leg, and then opens it
// for the steps and regulating terminal that follow as children. The branches on version bring
// older forms to one record, so later steps need not know the version.
Status decode_tap_changer(IidmDocument& doc, const Attrs& a, TapName tn,
                          collect::FindingCollector& findings) {
  KV_TRY(index, equipment_parent(doc));
  const std::string& id = doc.equipment[index].id();
  const unsigned n = doc.minor_version;
  const bool ratio = tn.kind == TapKind::ratio;
  IidmTapChanger tc;
  // `from_target_v` means that the regulation came from `targetV`, and `forced_off` that an old
  // mode turned it off. Each of them makes a later part of this method ignore what the attributes
  // say.
  bool from_target_v = false;
  bool forced_off = false;
  // Up to 1.11 a ratio tap changer may state `targetV`. If it does, that value and voltage mode
  // are taken, and `regulationMode` and `regulationValue` are not read. Without `targetV` the
  // general form below applies.
  if (ratio && n <= 11) {
    KV_TRY(target_v, attr_f64(a, "targetV"));
    if (target_v) {
      tc.regulation_value = target_v;
      tc.regulation_mode = RegulationMode::voltage;
      from_target_v = true;
    }
  }
  if (!from_target_v) {
    const std::string_view* mode = a.find("regulationMode");
    // Before 1.14 `FIXED_TAP` maps to a current limiter that is off, whatever `regulating` says.
    // From 1.14 on the same text falls through to the unknown mode error, as it does for a ratio
    // tap changer in each version.
    if (!ratio && mode && *mode == "FIXED_TAP" && n < 14) {
      collect::push_finding(findings, codes::READ_XIIDM_VERSION_COMPATIBILITY,
                            "XIIDM " + version_text(n) + " phase tap changer on " + bq(id) +
                                " uses legacy FIXED_TAP mode; it is read as CURRENT_LIMITER with "
                                "regulation disabled");
      tc.regulation_mode = RegulationMode::current_limiter;
      forced_off = true;
    } else if (mode) {
      // Voltage and reactive power belong to ratio tap changers, active power and current limiting
      // to phase ones. A mode of the other kind is refused as unknown. No mode at all is accepted
      // and leaves the field unset.
      if (ratio && *mode == "VOLTAGE")
        tc.regulation_mode = RegulationMode::voltage;
      else if (ratio && *mode == "REACTIVE_POWER")
        tc.regulation_mode = RegulationMode::reactive_power;
      else if (!ratio && *mode == "ACTIVE_POWER_CONTROL")
        tc.regulation_mode = RegulationMode::active_power_control;
      else if (!ratio && *mode == "CURRENT_LIMITER")
        tc.regulation_mode = RegulationMode::current_limiter;
      else
        return read_error("unknown XIIDM tap changer regulation mode " + bq(*mode));
    }
  }
  // Phase tap changers before 1.14 do not have to state the capability and are taken to have it.
  // In the other cases the attribute is required.
  if (ratio || n >= 14) {
    KV_TRY(ltc, required_bool(a, "loadTapChangingCapabilities"));
    tc.load_tap_changing_capabilities = ltc;
  } else {
    tc.load_tap_changing_capabilities = true;
  }
  KV_TRY(regulating, attr_bool(a, "regulating"));
  tc.regulating = forced_off ? false : regulating.value_or(false);
  // This test needs both the regulating flag and the capability, so it follows them. Before 1.14
  // the contradiction is settled by turning regulation off; from 1.14 on the two values are kept
  // as stated.
  if (ratio && n < 14 && tc.regulating && !tc.load_tap_changing_capabilities) {
    collect::push_finding(findings, codes::READ_XIIDM_VERSION_COMPATIBILITY,
                          "XIIDM " + version_text(n) + " ratio tap changer on " + bq(id) +
                              " declares `regulating=true` without load tap changing capability; "
                              "PowSybl treats regulation as disabled");
    tc.regulating = false;
  }
  // The tap position and the solved one may both be absent and stay so, while an absent low
  // position becomes 0, the number of the first step.
  KV_TRY(tap, attr_i32(a, "tapPosition"));
  KV_TRY(solved, attr_i32(a, "solvedTapPosition"));
  KV_TRY(low, attr_i32(a, "lowTapPosition"));
  tc.tap_position = tap;
  tc.solved_tap_position = solved;
  tc.low_tap_position = low.value_or(0);
  if (!from_target_v) {
    KV_TRY(value, attr_f64(a, "regulationValue"));
    tc.regulation_value = value;
  }
  KV_TRY(deadband, attr_f64(a, "targetDeadband"));
  tc.target_deadband = deadband;
  // Before 1.2 a regulating tap changer may lack a dead band, and 0 is filled in. `tc.regulating`
  // is used and not the attribute, so one whose regulation was turned off above keeps the dead
  // band absent.
  if (!deadband && tc.regulating && n < 2) tc.target_deadband = 0.0;
  // From the 1-based leg of the element name to the 0-based index of the slots: leg 1 becomes 0
  // and leg 3 becomes 2. The open tap changer stores the index, so its children use it as it is.
  std::uint8_t leg = static_cast<std::uint8_t>(tn.leg - 1);
  *tap_changer_slot_ptr(doc.equipment[index], tn.kind, leg) = std::move(tc);
  doc.open_tap_changer = {tn.kind, leg};
  return std::nullopt;
}

// Settles which equipment and which group the limits belong to, from three kinds of parent, then
// stores them in that group's slot for their kind. A slot that is already filled is an error. The
// limits stay open until the end tag, for the temporary limits inside.
Status decode_loading_limits(IidmDocument& doc, const Attrs& a, std::string_view name,
                             LimitsName ln, Frame& frame) {
  KV_TRY(permanent, attr_f64(a, "permanentLimit"));
  IidmLoadingLimits limits;
  limits.permanent_limit = permanent;
  limits.permanent_limit_name = attr_str(a, "permanentLimitName");
  std::size_t equipment = 0, group = 0;
  const Frame* inner = doc.element_stack.empty() ? nullptr : &doc.element_stack.back();
  // Inside a group the side comes from the group element itself, so the limits must not name one.
  // The group is the last in the equipment's list, appended when its start tag was read.
  if (inner && inner->element.kind == ElementKind::operational_limits_group) {
    if (ln.side) {
      return read_error("loading limits " + bq(name) +
                        " inside an operational limits group must not name a side");
    }
    KV_TRY(index, equipment_parent(doc));
    equipment = index;
    if (doc.equipment[index].limits_groups.empty()) {
      return read_error("operational limits group property has no group parent");
    }
    group = doc.equipment[index].limits_groups.size() - 1;
  } else if (inner && inner->tie_line_frame) {
    if (!ln.side || *ln.side > 2) {
      return read_error("tie line loading limits " + bq(name) + " must name side 1 or 2");
    }
    equipment = inner->half_line_equipment[*ln.side - 1];
    group = implicit_limits_group(doc.equipment[equipment], 1);
  } else {
    KV_TRY(index, equipment_parent(doc));
    equipment = index;
    std::uint8_t side = ln.side.value_or(1);
    IidmEquipment& e = doc.equipment[index];
    // Keeps a side such as 3 on a two-sided line from making a group for a terminal that does not
    // exist. No side in the name means side 1.
    if (side > terminal_count(e.kind)) {
      return read_error("loading limits " + bq(name) + " name a side " + bq(e.id()) +
                        " does not have");
    }
    group = implicit_limits_group(e, side);
  }
  IidmEquipment& e = doc.equipment[equipment];
  auto& slot = e.limits_groups[group].slot(ln.kind);
  if (slot) {
    return read_error("equipment " + bq(e.id()) + " states " + bq(name) +
                      " more than once for one operational limits group");
  }
  slot = std::move(limits);
  // Marks the limits frame as belonging to the equipment it was resolved to. Below a tie line this
  // is what lets children find the right half through `equipment_parent`.
  frame.equipment_frame = true;
  frame.equipment_index = equipment;
  // Indices and a kind are kept rather than a pointer, so growth of the equipment or group lists
  // cannot invalidate them.
  doc.open_loading_limits = OpenLoadingLimits{equipment, group, ln.kind};
  return std::nullopt;
}

// Must be called with loading limits open, since the optional is used without a test here;
// `handle_element` tests it. The slot is filled as well, because `decode_loading_limits` fills it
// before opening the limits.
Status decode_temporary_limit(IidmDocument& doc, const Attrs& a) {
  KV_TRY(name, required_str(a, "name"));
  KV_TRY(duration, attr_i32(a, "acceptableDuration"));
  KV_TRY(value, attr_f64(a, "value"));
  KV_TRY(fictitious, attr_bool(a, "fictitious"));
  const OpenLoadingLimits& o = *doc.open_loading_limits;
  auto& slot = doc.equipment[o.equipment].limits_groups[o.group].slot(o.kind);
  // Room for two at the first: most limits state a few.
  if (slot->temporary_limits.empty()) slot->temporary_limits.reserve(2);
  slot->temporary_limits.push_back(
      IidmTemporaryLimit{std::string(name), duration, value, fictitious});
  return std::nullopt;
}

// ---- legacy tie lines ----------------------------------------------------------------

Status decode_legacy_tie_line(IidmDocument& doc, const Attrs& a, Frame& frame,
                              collect::FindingCollector& findings) {
  const std::string_view* idp = a.find("id");
  if (!idp || idp->empty()) return read_error("missing required attribute `id`");
  const std::string id(*idp);
  KV_TRY(component, register_identity(doc, identity_type<"tie_line">(), id, a));
  frame.identity = std::move(component);
  auto xnode = attr_str(a, "ucteXnodeCode");
  std::array<std::string, 2> half_ids;
  std::array<std::size_t, 2> indices{};
  for (unsigned side = 1; side <= 2; ++side) {
    // Two suffixes, because the old form uses both: `_1` for the values of the half itself and `1`
    // for those of its terminal.
    const std::string u = "_" + std::to_string(side);
    const std::string d = std::to_string(side);
    KV_TRY(half_id, required_str(a, "id" + u));
    KV_TRY(vl, required_str(a, "voltageLevelId" + d));
    // A fresh set of attributes under the names a boundary line uses. What is not copied here is
    // lost to the half, so an attribute that boundary lines are to take from old tie lines has to
    // be added in this loop.
    Attrs half;
    half.set("id", half_id);
    if (const std::string_view* v = a.find("name" + u)) half.set("name", *v);
    if (const std::string_view* v = a.find("fictitious" + u)) half.set("fictitious", *v);
    // The old form has no injection at the boundary, so both powers are written as 0. This also
    // keeps them from being noted as absent.
    half.set("p0", "0");
    half.set("q0", "0");
    KV_TRY(r, required_str(a, "r" + u));
    half.set("r", r);
    KV_TRY(x, required_str(a, "x" + u));
    half.set("x", x);
    // A half states its shunt admittance at both of its ends, while a boundary line has one value,
    // so the two are added: `g1_1` = 0.5 and `g2_1` = 0.25 give `g` = 0.75.
    for (std::string_view q : {"g", "b"}) {
      KV_TRY(q1, required_f64(a, std::string(q) + "1" + u));
      KV_TRY(q2, required_f64(a, std::string(q) + "2" + u));
      half.set(q, format_number(q1 + q2));
    }
    if (xnode) half.set("pairingKey", *xnode);
    // Terminal attributes are copied when present and left out otherwise. Both bus and node forms
    // are covered, as the level of each half may have either topology.
    for (std::string_view key : {"bus", "connectableBus", "node", "p", "q"}) {
      if (const std::string_view* v = a.find(std::string(key) + d)) half.set(key, *v);
    }
    if (a.contains("xnodeP" + u) || a.contains("xnodeQ" + u)) {
      collect::push_finding(findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                            "XIIDM tie line " + bq(id) + " states boundary flows `xnodeP" + u +
                                "`/`xnodeQ" + u +
                                "`; PowSybl recomputes them from the half lines and fresh output "
                                "omits them");
    }
    // A frame that is not pushed on the stack. It serves to receive the equipment index of the
    // half, which the tie line's own frame then keeps for its loading limits.
    Frame half_frame;
    half_frame.name = "danglingLine";
    half_ids[side - 1] = std::string(half_id);
    // The level is passed directly, because a tie line is not nested in a level and
    // `decode_equipment` would refuse it. The text is kept with the document, since the record
    // holds a view of it.
    KV_CHECK(register_equipment(doc, EquipmentKind::boundary_line, half, half_frame,
                                doc.texts.keep(vl)));
    indices[side - 1] = half_frame.equipment_index;
  }
  doc.tie_lines.push_back(IidmTieLine{id, half_ids[0], half_ids[1]});
  // The tie line flag and the indices are set after both halves exist. `decode_loading_limits`
  // relies on the pair to send limits to the right half.
  frame.tie_line_frame = true;
  frame.half_line_equipment = indices;
  return std::nullopt;
}

// ---- DC elements, converters and extensions ----------------------------------------------

TxResult<IidmDcSide> dc_side(const Attrs& a, std::string_view node, std::string_view connected,
                             std::string_view p, std::string_view i) {
  KV_TRY(n, required_str(a, node));
  KV_TRY(id, component_id("dc_node", n));
  KV_TRY(c, required_bool(a, connected));
  KV_TRY(dp, attr_f64(a, p));
  KV_TRY(di, attr_f64(a, i));
  return IidmDcSide{std::move(id), c, dp, di};
}

// Takes four kinds of element. The first three return from their own branch and what remains is a
// switch, so a new kind needs a branch of its own before that point. The identity is registered
// before the values are checked, which makes a duplicate id the error reported first.
Status decode_dc(IidmDocument& doc, ElementKind element, const Attrs& a, Frame& frame) {
  KV_TRY(id, required_str(a, "id"));
  if (element == ElementKind::dc_node) {
    KV_TRY(identity, register_identity(doc, identity_type<"dc_node">(), id, a));
    frame.identity = identity;
    KV_TRY(nominal, required_f64(a, "nominalV"));
    // Zero is refused as well as negative values here, while the resistances below may be 0.
    if (nominal <= 0) return read_error("DC node " + bq(id) + " has nonpositive nominalV");
    KV_TRY(v, attr_f64(a, "v"));
    doc.dc_nodes.push_back(IidmDcNode{identity->component, nominal, v});
    return std::nullopt;
  }
  if (element == ElementKind::dc_line) {
    KV_TRY(identity, register_identity(doc, identity_type<"dc_line">(), id, a));
    frame.identity = identity;
    KV_TRY(r, required_f64(a, "r"));
    if (r < 0) return read_error("DC line " + bq(id) + " has negative resistance");
    KV_TRY(s1, dc_side(a, "dcNode1", "connected1", "dcP1", "dcI1"));
    KV_TRY(s2, dc_side(a, "dcNode2", "connected2", "dcP2", "dcI2"));
    doc.dc_lines.push_back(IidmDcLine{identity->component, r, std::move(s1), std::move(s2)});
    return std::nullopt;
  }
  if (element == ElementKind::dc_ground) {
    KV_TRY(identity, register_identity(doc, identity_type<"dc_ground">(), id, a));
    frame.identity = identity;
    KV_TRY(r, required_f64(a, "r"));
    if (r < 0) return read_error("DC ground " + bq(id) + " has negative resistance");
    KV_TRY(s, dc_side(a, "dcNode", "connected", "dcP", "dcI"));
    doc.dc_grounds.push_back(IidmDcGround{identity->component, r, std::move(s)});
    return std::nullopt;
  }
  // dcSwitch
  KV_TRY(identity, register_identity(doc, identity_type<"dc_switch">(), id, a));
  frame.identity = identity;
  double r = 0.0;
  // The resistance of a switch is required from 1.17 on. Before that it may be absent and counts
  // as 0.
  if (doc.minor_version >= 17) {
    KV_TRY(rr, required_f64(a, "r"));
    r = rr;
  } else {
    KV_TRY(rr, attr_f64(a, "r"));
    r = rr.value_or(0.0);
  }
  if (r < 0) return read_error("DC switch " + bq(id) + " has negative resistance");
  KV_TRY(kind_text, required_str(a, "kind"));
  network::DcSwitchKind kind;
  if (kind_text == "BREAKER")
    kind = network::DcSwitchKind::breaker;
  else if (kind_text == "DISCONNECTOR")
    kind = network::DcSwitchKind::disconnector;
  else
    return read_error("DC switch " + bq(id) + " has unknown kind " + bq(kind_text));
  KV_TRY(n1, required_str(a, "dcNode1"));
  KV_TRY(id1, component_id("dc_node", n1));
  KV_TRY(n2, required_str(a, "dcNode2"));
  KV_TRY(id2, component_id("dc_node", n2));
  KV_TRY(open, required_bool(a, "open"));
  doc.dc_switches.push_back(
      IidmDcSwitch{identity->component, r, kind, std::move(id1), std::move(id2), open});
  return std::nullopt;
}

// From IIDM 1.18 a unit's own set points are its local targets, and whether
// and where it regulates is told by a `voltageRegulation` child: both are
// read under the names of the versions before, with the regulation off
// until that child turns it on.
void read_local_targets(EquipmentKind kind, Attrs& a) {
  // An empty name means that the kind has no such value or flag. A battery, for instance, has a
  // reactive target but neither a voltage target nor a regulator flag, so the two steps for them
  // are skipped.
  struct LocalTargets {
    EquipmentKind kind;
    std::string_view v, q;  // the older names of localTargetV and localTargetQ
    std::string_view off;   // the flag set false until the child turns it on
  };
  static constexpr LocalTargets kTargets[] = {
      {EquipmentKind::generator, "targetV", "targetQ", "voltageRegulatorOn"},
      {EquipmentKind::battery, {}, "targetQ", {}},
      {EquipmentKind::shunt, "targetV", {}, "voltageRegulatorOn"},
      {EquipmentKind::static_var_compensator, "voltageSetpoint", "reactivePowerSetpoint",
       "regulating"},
      {EquipmentKind::vsc_converter_station, "voltageSetpoint", "reactivePowerSetpoint",
       "voltageRegulatorOn"},
  };
  for (const LocalTargets& t : kTargets) {
    if (t.kind != kind) continue;
    if (!t.v.empty()) a.rename("localTargetV", t.v);
    if (!t.q.empty()) a.rename("localTargetQ", t.q);
    // Set without looking for an earlier value, so a flag stated on the unit itself does not
    // count. `decode_voltage_regulation` overwrites it when the child element follows.
    if (!t.off.empty()) a.set(t.off, "false");
    // A compensator without a regulation regulates nothing, in voltage mode.
    if (kind == EquipmentKind::static_var_compensator) a.set("regulationMode", "VOLTAGE");
  }
}

// Converters are kept in their own lists and not among the equipment, so the frame gets a
// converter kind and index in place of an equipment index. The children use these through
// `converter_frame`.
Status decode_converter(IidmDocument& doc, bool vsc, Attrs& a, Frame& frame) {
  const std::string_view* idp = a.find("id");
  if (!idp || idp->empty()) return read_error("missing required attribute `id`");
  std::string id(*idp);
  KV_TRY(identity, register_identity(doc,
                                     vsc ? identity_type<"voltage_source_converter">()
                                         : identity_type<"line_commutated_converter">(),
                                     id, a));
  if (!doc.current_voltage_level) {
    return read_error(vsc ? "`voltageSourceConverter` appears outside a voltage level"
                          : "`lineCommutatedConverter` appears outside a voltage level");
  }
  auto& list = vsc ? doc.voltage_source_converters : doc.line_commutated_converters;
  frame.identity = std::move(identity);
  frame.converter_kind = vsc ? ConverterKind::voltage_source : ConverterKind::line_commutated;
  // The size before the append is the index of the new converter. The frame and the id map below
  // both take it, so the append has to stay last.
  frame.converter_index = list.size();
  IidmAcDcConverter c;
  c.id = std::move(id);
  c.voltage_level = *doc.current_voltage_level;
  // A converter has no equipment kind, so it borrows the attribute names of a converter station.
  // The renaming must precede the move, which empties `a`.
  if (vsc && doc.minor_version >= 18) read_local_targets(EquipmentKind::vsc_converter_station, a);
  a.move_into(doc.attribute_entries, c.attributes);
  (vsc ? doc.vsc_ids : doc.lcc_ids).emplace(c.id, list.size());
  list.push_back(std::move(c));
  return std::nullopt;
}

// The same equipment has two names that take turns: `shunt` and `danglingLine` up to 1.15,
// `shuntCompensator` and `boundaryLine` from 1.16. At version 15 the newer names are refused, at
// 16 the older ones.
bool version_refused(ElementKind element, unsigned n) {
  if ((element == ElementKind::shunt || element == ElementKind::dangling_line) && n > 15)
    return true;
  if ((element == ElementKind::shunt_compensator || element == ElementKind::boundary_line) &&
      n < 16)
    return true;
  return false;
}

// Older and newer names fall together here, so later code sees a single kind for them. Code that
// still needs the difference, such as the version test, has to look at the element and not at the
// kind.
std::optional<EquipmentKind> equipment_element(ElementKind element) {
  switch (element) {
    case ElementKind::load:
      return EquipmentKind::load;
    case ElementKind::generator:
      return EquipmentKind::generator;
    case ElementKind::battery:
      return EquipmentKind::battery;
    case ElementKind::shunt:
    case ElementKind::shunt_compensator:
      return EquipmentKind::shunt;
    case ElementKind::static_var_compensator:
      return EquipmentKind::static_var_compensator;
    case ElementKind::dangling_line:
    case ElementKind::boundary_line:
      return EquipmentKind::boundary_line;
    case ElementKind::line:
      return EquipmentKind::line;
    case ElementKind::two_windings_transformer:
      return EquipmentKind::two_winding_transformer;
    case ElementKind::three_windings_transformer:
      return EquipmentKind::three_winding_transformer;
    case ElementKind::vsc_converter_station:
      return EquipmentKind::vsc_converter_station;
    case ElementKind::lcc_converter_station:
      return EquipmentKind::lcc_converter_station;
    default:
      return std::nullopt;
  }
}

// Rewrites old attribute names to the current ones and then registers the equipment. The steps
// before registration work on `a`; afterwards the entries belong to the record, and reading `a`
// would find nothing.
Status decode_equipment_element(IidmDocument& doc, std::string_view name, ElementKind element,
                                EquipmentKind kind, Attrs& a, Frame& frame) {
  const unsigned n = doc.minor_version;
  if (version_refused(element, n)) {
    return read_error("XIIDM element " + bq(name) + " is not valid for the detected XIIDM version");
  }
  // The branches exclude each other by kind, so at most one applies to an element. Their limits
  // differ because the names changed in different versions: batteries at 1.8, compensators at 1.3,
  // dangling lines at 1.11.
  if (kind == EquipmentKind::battery && n < 8) {
    a.rename("p0", "targetP");
    a.rename("q0", "targetQ");
  } else if (kind == EquipmentKind::static_var_compensator && n < 3) {
    a.rename("voltageSetPoint", "voltageSetpoint");
    a.rename("reactivePowerSetPoint", "reactivePowerSetpoint");
  } else if (element == ElementKind::dangling_line && n < 11) {
    a.rename("ucteXnodeCode", "pairingKey");
  } else if (kind == EquipmentKind::three_winding_transformer && n == 0) {
    // In 1.0 a three-winding transformer may lack `ratedU0`; the rated voltage of leg 1 then takes
    // its place. If neither is stated, nothing is filled in.
    if (!a.contains("ratedU0")) {
      if (const std::string_view* u1 = a.find("ratedU1")) a.set("ratedU0", *u1);
    }
  }
  if (n >= 18) read_local_targets(kind, a);
  // Up to 1.2 a shunt states its linear model as attributes of its own. They are read and then
  // removed, so that the stored attributes look as in later versions, and the model is filled in
  // once the record exists.
  if (element == ElementKind::shunt && n <= 2) {
    KV_TRY(b, required_f64(a, "bPerSection"));
    KV_TRY(max, required_u32(a, "maximumSectionCount"));
    KV_TRY(current, required_u32(a, "currentSectionCount"));
    a.take("bPerSection");
    a.take("maximumSectionCount");
    a.take("currentSectionCount");
    // The current count goes on under the newer name. With `currentSectionCount="2"` the record
    // ends up with `sectionCount` of 2, while the maximum goes to the model and not to the
    // attributes.
    a.set("sectionCount", std::to_string(current));
    if (n < 2) a.take("voltageRegulatorOn");
    KV_CHECK(decode_equipment(doc, kind, a, frame));
    IidmEquipment& e = doc.equipment[frame.equipment_index];
    // The old form has no conductance, so 0 is stored and marked as absent, just as when a later
    // model leaves out `gPerSection`.
    e.models_mut().shunt_linear_model = IidmShuntLinearModel{0.0, b, max};
    e.g_absent = true;
    return std::nullopt;
  }
  return decode_equipment(doc, kind, a, frame);
}

// The network element: the root's namespace must be the XIIDM namespace
// its version declares (a subnetwork's is not checked again).
Status decode_root_network(IidmDocument& doc, const std::optional<std::string>& ns,
                           const Attrs& a, Frame& frame, collect::FindingCollector& findings) {
  // Has to be taken before `decode_network`, which sets `root_seen`; read afterwards it would be
  // false for the root too, and the namespace test would be skipped.
  const bool was_root = !doc.root_seen;
  KV_CHECK(decode_network(doc, a, frame, findings));
  if (was_root) {
    // `decode_network` goes by the declaration among the attributes, this test by the namespace
    // the element itself is in. They can differ, for instance when an IIDM prefix is declared but
    // the root element does not use it.
    NamespaceClass c = ns ? classify_namespace(*ns) : NamespaceClass{};
    if (!ns || c.family == IidmNamespaceFamily::unsupported || c.family != doc.namespace_family ||
        c.minor != doc.minor_version) {
      return read_error("XIIDM root element uses XML namespace " + bq(ns ? *ns : "(none)") +
                        " instead of its declared XIIDM namespace");
    }
  }
  return std::nullopt;
}

// A substation, the parent of the voltage levels inside it.
Status decode_substation(IidmDocument& doc, Attrs& a, Frame& frame) {
  KV_TRY(id, required_str(a, "id"));
  KV_TRY(identity, register_identity(doc, identity_type<"substation">(), id, a));
  frame.identity = std::move(identity);
  // Opens the substation for the levels that follow. The view refers to the text held by the
  // identity, which outlives the attribute set, and `end_element` clears it.
  doc.current_substation = std::string_view(frame.identity->component.local_id());
  IidmSubstation s;
  s.identity = frame.identity;
  s.country = attr_str(a, "country");
  s.tso = attr_str(a, "tso");
  if (const std::string_view* tags = a.find("geographicalTags"))
    s.geographical_tags = split_tags(*tags);
  doc.substations.push_back(std::move(s));
  return std::nullopt;
}

// A voltage level: NODE_BREAKER or BUS_BREAKER, its nominalV required and its
// limits optional; inside the open substation, if any.
Status decode_voltage_level(IidmDocument& doc, Attrs& a, Frame& frame) {
  KV_TRY(id, required_str(a, "id"));
  KV_TRY(identity, register_identity(doc, identity_type<"voltage_level">(), id, a));
  frame.identity = std::move(identity);
  KV_TRY(kind, required_str(a, "topologyKind"));
  IidmVoltageLevel vl;
  if (same_text(kind, "NODE_BREAKER"))
    vl.topology = network::TopologyKind::node_breaker;
  else if (same_text(kind, "BUS_BREAKER"))
    vl.topology = network::TopologyKind::bus_breaker;
  else
    return read_error("voltage level " + bq(id) + " has unknown topologyKind " + bq(kind));
  // Opened after the topology is known to be valid. Elements inside the level read this view, and
  // switches and buses fail without it.
  doc.current_voltage_level = std::string_view(frame.identity->component.local_id());
  vl.identity = frame.identity;
  vl.substation = doc.current_substation;
  KV_TRY(nominal, required_f64(a, "nominalV"));
  KV_TRY(low, attr_f64(a, "lowVoltageLimit"));
  KV_TRY(high, attr_f64(a, "highVoltageLimit"));
  vl.nominal_v = nominal;
  vl.low_voltage_limit = low;
  vl.high_voltage_limit = high;
  // The append makes this level the one `open_level_place` gives. It happens before any child is
  // read, so elements inside the level get its place.
  doc.voltage_levels.push_back(std::move(vl));
  return std::nullopt;
}

// A busbar section at a node of the open node-breaker level; IIDM 1.0 also
// gives its solved v and angle.
Status decode_busbar_section(IidmDocument& doc, Attrs& a, Frame& frame) {
  KV_TRY(vl, open_voltage_level(doc, "busbarSection"));
  KV_TRY(id, required_str(a, "id"));
  KV_TRY(identity, register_identity(doc, identity_type<"busbar_section">(), id, a));
  frame.identity = std::move(identity);
  IidmBusbarSection s;
  if (doc.minor_version == 0) {
    KV_TRY(v, attr_f64(a, "v"));
    KV_TRY(angle, attr_f64(a, "angle"));
    // Stored when both values are stated; one without the other is dropped, as the state is a
    // pair.
    if (v && angle) s.state = std::make_pair(*v, *angle);
  }
  KV_TRY(node, required_i32(a, "node"));
  s.voltage_level = vl;
  s.node = node;
  s.identity = frame.identity;
  s.level_place = open_level_place(doc);
  // `identity` was moved into the frame above, but moving a raw pointer copies it, so it still
  // refers to the entry. The number is the index the section gets in the append that follows.
  identity->busbar_section = static_cast<std::uint32_t>(doc.busbar_sections.size());
  doc.busbar_sections.push_back(std::move(s));
  return std::nullopt;
}

// An internal connection joining two nodes of the open node-breaker level.
Status decode_internal_connection(IidmDocument& doc, const Attrs& a) {
  KV_TRY(vl, open_voltage_level(doc, "internalConnection"));
  KV_TRY(n1, required_i32(a, "node1"));
  KV_TRY(n2, required_i32(a, "node2"));
  // An internal connection has no id, so it is appended without an identity, and repeated ones are
  // all kept.
  doc.internal_connections.push_back(IidmInternalConnection{vl, n1, n2, open_level_place(doc)});
  return std::nullopt;
}

// An area, with its type and optional interchange target; its voltage level
// references and boundaries follow inside it.
Status decode_area(IidmDocument& doc, Attrs& a, Frame& frame) {
  KV_TRY(id, required_str(a, "id"));
  KV_TRY(identity, register_identity(doc, identity_type<"area">(), id, a));
  frame.identity = std::move(identity);
  IidmArea area;
  area.id = std::string(id);
  area.name = attr_str(a, "name");
  KV_TRY(type, required_str(a, "areaType"));
  area.area_type = std::string(type);
  KV_TRY(target, attr_f64(a, "interchangeTarget"));
  area.interchange_target = target;
  doc.areas.push_back(std::move(area));
  // Kept as an index into `doc.areas` and set after the append. It stays set until the end tag of
  // the area, so the members inside find it.
  doc.open_area = doc.areas.size() - 1;
  return std::nullopt;
}

// A voltage level reference or boundary of the open area (declined outside
// one); a boundary is noted, as the area table does not hold it.
TxResult<bool> decode_area_member(IidmDocument& doc, ElementKind kind, const Attrs& a,
                                  collect::FindingCollector& findings) {
  // False leaves the element to `handle_element`, which reports it as not mapped instead of
  // failing the read.
  if (!doc.open_area) return false;
  IidmArea& area = doc.areas[*doc.open_area];
  if (kind == ElementKind::voltage_level_ref) {
    KV_TRY(id, required_str(a, "id"));
    area.voltage_level_refs.emplace_back(id);
  } else {
    // The boundary is counted before its id is read, and the count is all that the area keeps of
    // it.
    ++area.boundary_count;
    KV_TRY(id, required_str(a, "id"));
    collect::push_finding(findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                          "XIIDM area " + bq(area.id) + " boundary " + bq(id) +
                              " is not represented in the balanced area table");
  }
  return true;
}

// A load's ZIP (c0p..c2q) or exponential (np, nq) model.
Status decode_load_model(IidmDocument& doc, ElementKind kind, const Attrs& a) {
  KV_TRY(index, equipment_parent(doc));
  if (kind == ElementKind::zip_model) {
    KV_TRY(c0p, required_f64(a, "c0p"));
    KV_TRY(c1p, required_f64(a, "c1p"));
    KV_TRY(c2p, required_f64(a, "c2p"));
    KV_TRY(c0q, required_f64(a, "c0q"));
    KV_TRY(c1q, required_f64(a, "c1q"));
    KV_TRY(c2q, required_f64(a, "c2q"));
    doc.equipment[index].models_mut().load_model = IidmZipModel{c0p, c1p, c2p, c0q, c1q, c2q};
  } else {
    KV_TRY(np, required_f64(a, "np"));
    KV_TRY(nq, required_f64(a, "nq"));
    doc.equipment[index].models_mut().load_model = IidmExponentialModel{np, nq};
  }
  return std::nullopt;
}

// A shunt's linear model: bPerSection and maximumSectionCount required,
// gPerSection 0 when absent (and noted as absent).
Status decode_shunt_linear_model(IidmDocument& doc, const Attrs& a) {
  KV_TRY(index, equipment_parent(doc));
  IidmEquipment& e = doc.equipment[index];
  // The flag is kept beside the value, because a conductance stated as 0 and one left out are both
  // stored as 0 and could not be told apart later.
  e.g_absent = !a.contains("gPerSection");
  KV_TRY(g, attr_f64(a, "gPerSection"));
  KV_TRY(b, required_f64(a, "bPerSection"));
  KV_TRY(max, required_u32(a, "maximumSectionCount"));
  e.models_mut().shunt_linear_model = IidmShuntLinearModel{g.value_or(0.0), b, max};
  return std::nullopt;
}

// A section of a shunt's non-linear model (declined under any other parent):
// b required, g 0 when absent (and noted as absent).
TxResult<bool> decode_shunt_section(IidmDocument& doc, const Attrs& a) {
  // Other elements are named `section` too, so the parent decides. The unit is the innermost
  // equipment on the stack, past the frame of the non-linear model in between.
  if (innermost_equipment_kind(doc) != EquipmentKind::shunt) return false;
  KV_TRY(index, equipment_parent(doc));
  IidmEquipment& e = doc.equipment[index];
  // Set but not cleared: one section without `g` marks the whole shunt, even if the others state
  // it. Sections are kept in the order read.
  if (!a.contains("g")) e.g_absent = true;
  KV_TRY(g, attr_f64(a, "g"));
  KV_TRY(b, required_f64(a, "b"));
  e.models_mut().shunt_sections.push_back(IidmShuntSection{g.value_or(0.0), b});
  return true;
}

// A unit's reactive limit: a number, or the unbounded limit IIDM writes as
// `Infinity` or `-Infinity` (a unit converted without limits).
TxResult<double> reactive_limit(const Attrs& a, std::string_view name) {
  // The two texts are matched exactly before the number parser sees them. For example,
  // `minQ="-Infinity"` gives negative infinity, while a missing attribute goes on to
  // `required_f64` and is an error there.
  if (const std::string_view* v = a.find(name)) {
    if (*v == "Infinity") return std::numeric_limits<double>::infinity();
    if (*v == "-Infinity") return -std::numeric_limits<double>::infinity();
  }
  return required_f64(a, name);
}

// A point of the open reactive capability curve.
Status decode_curve_point(IidmDocument& doc, const Attrs& a) {
  KV_TRY(owner, reactive_owner(doc, true));
  auto* curve = std::get_if<IidmCurve>(owner);
  // The curve element stores an empty curve when it opens, and its points are appended to it here.
  // A point under min/max limits, or with no limits stored, finds no curve and is refused.
  if (!curve) return read_error("XIIDM reactive capability point has no curve parent");
  KV_TRY(p, required_f64(a, "p"));
  KV_TRY(min_q, required_f64(a, "minQ"));
  KV_TRY(max_q, required_f64(a, "maxQ"));
  curve->points.push_back(IidmCurvePoint{p, min_q, max_q, {}});
  return std::nullopt;
}

// A tie line: before IIDM 1.10 a line with its two halves inside; from 1.10
// a pairing of two dangling lines, named boundary lines from 1.16.
Status decode_tie_line(IidmDocument& doc, Attrs& a, Frame& frame,
                       collect::FindingCollector& findings) {
  if (doc.minor_version < 10) return decode_legacy_tie_line(doc, a, frame, findings);
  KV_TRY(id, required_str(a, "id"));
  KV_TRY(identity, register_identity(doc, identity_type<"tie_line">(), id, a));
  frame.identity = std::move(identity);
  const bool boundary = doc.minor_version >= 16;
  // The two ids are kept as text and not looked up, so the tie line does not depend on its halves
  // having been read.
  KV_TRY(h1, required_str(a, boundary ? "boundaryLineId1" : "danglingLineId1"));
  KV_TRY(h2, required_str(a, boundary ? "boundaryLineId2" : "danglingLineId2"));
  doc.tie_lines.push_back(IidmTieLine{std::string(id), std::string(h1), std::string(h2)});
  return std::nullopt;
}

// An HVDC line, its attributes kept for the build.
Status decode_hvdc_line(IidmDocument& doc, Attrs& a, Frame& frame) {
  KV_TRY(id, required_str(a, "id"));
  KV_TRY(identity, register_identity(doc, identity_type<"hvdc">(), id, a));
  frame.identity = identity;
  std::string sid(id);
  // The record is appended first, so that the attributes can be moved straight into the one in the
  // list.
  doc.hvdc_lines.push_back(IidmHvdcLine{std::move(sid), identity->component, {}});
  a.move_into(doc.attribute_entries, doc.hvdc_lines.back().attributes);
  return std::nullopt;
}

// An AC/DC converter's droop curve (one at most) and its segments.
Status decode_droop(IidmDocument& doc, ElementKind kind, const Attrs& a) {
  KV_TRY(c, converter_parent(doc));
  if (kind == ElementKind::droop_curve) {
    if (c->droop_curve) return read_error("AC/DC converter has more than one droopCurve");
    // Stores a curve that is present but empty, which is what the segments test for and what makes
    // a second curve an error, even if the first had no segments.
    c->droop_curve.emplace();
    return std::nullopt;
  }
  if (!c->droop_curve) return read_error("droop segment has no droopCurve parent");
  KV_TRY(min_v, required_f64(a, "minV"));
  KV_TRY(max_v, required_f64(a, "maxV"));
  KV_TRY(k, required_f64(a, "k"));
  c->droop_curve->push_back(IidmDroopSegment{min_v, max_v, k});
  return std::nullopt;
}

// An AC/DC converter's point of common coupling (one at most).
Status decode_pcc_terminal(IidmDocument& doc, const Attrs& a) {
  KV_TRY(ref, decode_terminal_ref(a));
  KV_TRY(c, converter_parent(doc));
  if (c->pcc_terminal) return read_error("AC/DC converter has more than one pccTerminal");
  c->pcc_terminal = std::move(ref);
  return std::nullopt;
}

// The noted attribute `name` of `equipment` (none: nothing) is stated.
void stated_noted(IidmEquipment* equipment, std::string_view name) {
  if (!equipment) return;
  const std::span<const NotedAttribute> noted = noted_attributes(equipment->kind);
  for (std::size_t i = 0; i < noted.size(); ++i) {
    if (noted[i].name == name) equipment->absent_noted &= static_cast<std::uint8_t>(~(1u << i));
  }
}

// Returns true when the element is one of the network's own elements (read
// here), false when this declines it.
// A `voltageRegulation` element (IIDM 1.18): the mode, target, dead band
// and on/off of a ratio tap changer, or of the unit it is a child of, given
// to the record under the names of the versions before. Its `terminalRef`
// child is the regulating terminal.
Status decode_voltage_regulation(IidmDocument& doc, const Attrs& a,
                                 collect::FindingCollector& findings) {
  if (doc.minor_version < 18 || doc.element_stack.empty()) {
    return read_error(
        "XIIDM element `voltageRegulation` is not valid for the detected XIIDM version");
  }
  const std::string_view* mode = a.find("mode");
  const std::string_view* target = a.find("targetValue");
  const std::string_view* deadband = a.find("targetDeadband");
  // The flag and the numbers are parsed before the owner is known, so bad text fails the element
  // whatever it belongs to. A missing `regulating` counts as off.
  KV_TRY(regulating, attr_bool(a, "regulating"));
  KV_TRY(target_value, text_f64("targetValue", target));
  KV_TRY(deadband_value, text_f64("targetDeadband", deadband));
  const bool on = regulating.value_or(false);
  const bool voltage = mode && *mode == "VOLTAGE";
  const bool reactive = mode && *mode == "REACTIVE_POWER";
  const Frame& parent = doc.element_stack.back();
  // Keeps two cases apart in the message: a mode that is stated but not known to this owner, and
  // no mode at all.
  auto unknown_mode = [&](std::string_view owner) {
    return read_error("voltageRegulation of " + std::string(owner) +
                      (mode ? " has unknown mode " + bq(*mode) : std::string(" has no mode")));
  };
  // A ratio tap changer comes first because its frame is not an equipment frame and its values go
  // to the tap changer record rather than to attributes. The four fields are overwritten, with
  // absent targets stored as absent.
  if (parent.element.kind == ElementKind::ratio_tap_changer &&
      doc.open_tap_changer.kind == TapKind::ratio) {
    KV_TRY(index, equipment_parent(doc));
    KV_TRY(tc, tap_changer_slot(doc, index, TapKind::ratio, doc.open_tap_changer.leg));
    if (!voltage && !reactive) {
      return unknown_mode("the ratio tap changer of " + bq(doc.equipment[index].id()));
    }
    tc->regulation_mode = voltage ? RegulationMode::voltage : RegulationMode::reactive_power;
    tc->regulating = on;
    tc->regulation_value = target_value;
    tc->target_deadband = deadband_value;
    return std::nullopt;
  }
  // The units below take the regulation as attribute text. `equipment` stays null for a converter,
  // which has no mask of absent values, and `kind` then keeps its starting value, so converters
  // share the branch of converter stations.
  XiidmAttributes* attributes = nullptr;
  IidmEquipment* equipment = nullptr;
  std::string owner;
  EquipmentKind kind = EquipmentKind::vsc_converter_station;
  if (parent.converter_kind == ConverterKind::voltage_source) {
    IidmAcDcConverter& c = doc.voltage_source_converters[parent.converter_index];
    attributes = &c.attributes;
    owner = "voltage source converter " + bq(c.id);
  } else if (parent.equipment_frame) {
    IidmEquipment& e = doc.equipment[parent.equipment_index];
    equipment = &e;
    attributes = &e.attributes;
    kind = e.kind;
    owner = std::string(component_type(kind)) + " " + bq(e.id());
  } else {
    return read_error("`voltageRegulation` appears outside a unit or ratio tap changer");
  }
  // A compensator's voltage regulation with a slope: its IIDM 1.17 form is
  // voltage regulation and the slope in an extension, which is not read.
  const bool sloped = kind == EquipmentKind::static_var_compensator && mode &&
                      *mode == "VOLTAGE_PER_REACTIVE_POWER";
  if (!voltage && !reactive && !sloped) return unknown_mode(owner);
  switch (kind) {
    case EquipmentKind::static_var_compensator:
      if (sloped) {
        collect::push_finding(findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                              "XIIDM " + owner + " regulates voltage per reactive power (slope " +
                                  std::string(a.find("slope") ? *a.find("slope") : "unstated") +
                                  "); it is read as regulating voltage, the balanced table does "
                                  "not represent the slope and fresh XIIDM output omits it");
      }
      // Reactive mode is kept; both voltage mode and the sloped one are stored as `VOLTAGE`. The
      // target goes to the set point of that mode, while the other set point stays as the unit's
      // local target gave it.
      attributes->set("regulationMode", reactive ? "REACTIVE_POWER" : "VOLTAGE");
      attributes->set("regulating", on ? "true" : "false");
      if (target) {
        const std::string_view name = reactive ? "reactivePowerSetpoint" : "voltageSetpoint";
        attributes->set(name, *target);
        stated_noted(equipment, name);
      }
      return std::nullopt;
    case EquipmentKind::generator:
    case EquipmentKind::shunt:
    case EquipmentKind::vsc_converter_station: {
      const bool shunt = kind == EquipmentKind::shunt;
      // A station regulating the reactive power at a terminal: in its IIDM
      // 1.17 form its reactive set point is the target with the station's
      // sign, the terminal its regulating terminal.
      if (reactive && kind == EquipmentKind::vsc_converter_station) {
        // The station is not regulating voltage, so the flag is off. The set point changes when
        // the regulation is on and has a target, with the sign turned: a target of 50 becomes -50.
        // Otherwise the local target stays.
        attributes->set("voltageRegulatorOn", "false");
        if (on && target_value) {
          attributes->set("reactivePowerSetpoint", format_number(-*target_value));
        }
        return std::nullopt;
      }
      // Voltage mode passes this test. A shunt in reactive mode is refused; a generator is
      // reported and left as `read_local_targets` set it, with the regulator off.
      if (reactive) {
        if (kind != EquipmentKind::generator) {
          return read_error("voltageRegulation of " + owner +
                            " has mode `REACTIVE_POWER`, which it cannot take");
        }
        collect::push_finding(findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                              "XIIDM " + owner +
                                  " regulates reactive power at a terminal, which is not read; "
                                  "it is read as not regulating voltage");
        return std::nullopt;
      }
      attributes->set("voltageRegulatorOn", on ? "true" : "false");
      if (target) {
        const bool station = kind == EquipmentKind::vsc_converter_station;
        // The target of the regulation replaces the local one under the name the unit uses. This
        // happens even when the regulation is off, as the flag is kept apart.
        attributes->set(station ? "voltageSetpoint" : "targetV", *target);
        // A remote target is the unit's set point: no longer absent.
        stated_noted(equipment, "targetV");
      }
      if (shunt && deadband) attributes->set("targetDeadband", *deadband);
      return std::nullopt;
    }
    default:
      collect::push_finding(findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                            "XIIDM `voltageRegulation` of " + owner + " is not mapped");
      return std::nullopt;
  }
}

// Tries the elements whose handling follows from their kind and, in a few cases, their namespace.
// False is not an error: it leaves the element to `handle_element`, which handles those that need
// the element name's digit or the state of open elements.
TxResult<bool> first_dispatch(IidmDocument& doc, std::string_view name,
                              const std::optional<std::string>& ns, Attrs& a, Frame& frame,
                              collect::FindingCollector& findings) {
  const ElementClass el = frame.element;
  // Equipment is taken first, as its many names share one decoder. The switch below therefore has
  // no cases for them.
  if (auto kind = equipment_element(el.kind)) {
    KV_CHECK(decode_equipment_element(doc, name, el.kind, *kind, a, frame));
    return true;
  }
  switch (el.kind) {
    case ElementKind::network:
      KV_CHECK(decode_root_network(doc, ns, a, frame, findings));
      return true;
    case ElementKind::substation:
      KV_CHECK(decode_substation(doc, a, frame));
      return true;
    case ElementKind::voltage_level:
      KV_CHECK(decode_voltage_level(doc, a, frame));
      return true;
    case ElementKind::busbar_section:
      KV_CHECK(decode_busbar_section(doc, a, frame));
      return true;
    case ElementKind::internal_connection:
      KV_CHECK(decode_internal_connection(doc, a));
      return true;
    case ElementKind::bus:
      KV_CHECK(decode_bus(doc, a, frame));
      // Follows the decoding so that a bus that cannot be read fails before any finding about its
      // injection is made.
      KV_CHECK(note_fictitious_injection(a, findings));
      return true;
    case ElementKind::switch_element:
      KV_CHECK(decode_switch(doc, a, frame, findings));
      return true;
    case ElementKind::area:
      KV_CHECK(decode_area(doc, a, frame));
      return true;
    case ElementKind::voltage_level_ref:
    case ElementKind::area_boundary:
      return decode_area_member(doc, el.kind, a, findings);
    case ElementKind::zip_model:
    case ElementKind::exponential_model:
      KV_CHECK(decode_load_model(doc, el.kind, a));
      return true;
    case ElementKind::shunt_linear_model:
      KV_CHECK(decode_shunt_linear_model(doc, a));
      return true;
    case ElementKind::section:
      return decode_shunt_section(doc, a);
    // Both limits are read before the record is stored. A failure on `maxQ` leaves the owner's
    // limits untouched.
    case ElementKind::min_max_reactive_limits: {
      KV_TRY(min_q, reactive_limit(a, "minQ"));
      KV_TRY(max_q, reactive_limit(a, "maxQ"));
      KV_CHECK(set_reactive_limits(doc, IidmMinMax{min_q, max_q, {}}));
      return true;
    }
    case ElementKind::reactive_capability_curve:
      KV_CHECK(set_reactive_limits(doc, IidmCurve{}));
      return true;
    case ElementKind::point:
      KV_CHECK(decode_curve_point(doc, a));
      return true;
    case ElementKind::tie_line:
      KV_CHECK(decode_tie_line(doc, a, frame, findings));
      return true;
    case ElementKind::hvdc_line:
      KV_CHECK(decode_hvdc_line(doc, a, frame));
      return true;
    case ElementKind::dc_node:
    case ElementKind::dc_line:
    case ElementKind::dc_ground:
    case ElementKind::dc_switch:
      KV_CHECK(decode_dc(doc, el.kind, a, frame));
      return true;
    case ElementKind::voltage_source_converter:
    case ElementKind::line_commutated_converter:
      KV_CHECK(decode_converter(doc, el.kind == ElementKind::voltage_source_converter, a, frame));
      return true;
    case ElementKind::droop_curve:
    case ElementKind::segment:
      KV_CHECK(decode_droop(doc, el.kind, a));
      return true;
    case ElementKind::pcc_terminal:
      KV_CHECK(decode_pcc_terminal(doc, a));
      return true;
    case ElementKind::extension:
      KV_CHECK(decode_extension(doc, a));
      return true;
    case ElementKind::voltage_regulation:
      KV_CHECK(decode_voltage_regulation(doc, a, findings));
      return true;
    case ElementKind::active_power_control: {
      // The version of this extension comes from its own namespace, not from the version of the
      // network.
      auto version = active_power_control_version(ns);
      if (!version) return read_error("activePowerControl uses an unsupported XML namespace");
      KV_CHECK(decode_active_power_control(doc, a, *version));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

// The order of each list is part of its meaning, as position i is bit i of `absent_noted`. Moving
// or inserting an entry changes the bits for code that reads the mask by position. Kinds that are
// not listed get an empty list and so a mask of 0.
std::span<const NotedAttribute> noted_attributes(EquipmentKind kind) {
  using F = network::OmittedFieldName;
  static constexpr NotedAttribute kPowers[] = {{"p0", F::active_power},
                                               {"q0", F::reactive_power}};
  static constexpr NotedAttribute kGenerator[] = {{"targetP", F::active_power},
                                                  {"targetQ", F::reactive_power},
                                                  {"targetV", F::voltage_setpoint},
                                                  {"ratedS", F::rated_apparent_power}};
  static constexpr NotedAttribute kCompensator[] = {{"voltageSetpoint", F::voltage_setpoint},
                                                    {"reactivePowerSetpoint", F::reactive_power}};
  switch (kind) {
    case EquipmentKind::static_var_compensator:
      return kCompensator;
    case EquipmentKind::load:
    case EquipmentKind::boundary_line:
      return kPowers;
    case EquipmentKind::generator:
      return kGenerator;
    case EquipmentKind::battery:
      // A battery shares the first two generator entries, `targetP` and `targetQ`. They have to
      // stay in front for this to hold.
      return std::span<const NotedAttribute>(kGenerator, 2);
    default:
      return {};
  }
}

TxError duplicate_identifier(std::string_view id) {
  return read_error("duplicate or empty XIIDM identifier " + bq(id));
}

ElementClass classify_element(std::string_view name) {
  return kElementIndex.find(name);
}

// Runs at the end tag, since the alias is the text between the tags and is not complete before. A
// self-closing alias gets here with the empty text that `handle_element` gave it and is refused.
Status finish_alias(IidmDocument& doc) {
  auto pending = std::move(doc.pending_alias);
  // Moving from an optional leaves it engaged, so it has to be reset. Done before the checks, this
  // also keeps a refused alias from staying open.
  doc.pending_alias.reset();
  if (!pending) return read_error("closing alias without an open alias");
  if (pending->text.empty()) return read_error("XIIDM alias is empty");
  pending->owner->notes_mut().aliases.push_back(IidmAlias{std::move(pending->text), std::move(pending->type)});
  return std::nullopt;
}

namespace {

// An element outside an extension is in the root network's namespace. The
// root's namespace and version are fixed once read: a namespace text found
// to match them matches for the rest of the read, and so does the key it
// came with.
Status check_network_namespace(IidmDocument& doc, std::string_view name,
                               const std::optional<std::string>& ns, std::uint32_t ns_key) {
  bool ok = false;
  if (ns) {
    // The shortcuts are tried from cheap to costly: the key, then the text, then a full
    // classification. Key 0 stands for no key and is not compared, as it would match a stored 0
    // for unrelated namespaces.
    if (ns_key != 0 && ns_key == doc.accepted_namespace_key) {
      ok = true;
    } else if (doc.accepted_namespace && *doc.accepted_namespace == *ns) {
      ok = true;
      // The text matched under another key, so the newer key is remembered. Following elements
      // with it pass at the first test.
      doc.accepted_namespace_key = ns_key;
    } else {
      NamespaceClass c = classify_namespace(*ns);
      // Belonging to IIDM is not enough: family and version must both equal the root's, so a 1.9
      // element inside a 1.10 network is refused.
      ok = c.family != IidmNamespaceFamily::unsupported && c.family == doc.namespace_family &&
           c.minor == doc.minor_version;
      if (ok) {
        doc.accepted_namespace = *ns;
        doc.accepted_namespace_key = ns_key;
      }
    }
  }
  if (!ok) {
    return read_error("XIIDM element " + bq(name) + " uses XML namespace " +
                      bq(ns ? *ns : "(none)") + " instead of the root network namespace");
  }
  return std::nullopt;
}

}  // namespace

// Runs once for each start tag: it checks the namespace, decodes into the document and then pushes
// the frame, or ends the element at once if it is self-closing. While decoding, the top of the
// stack is therefore still the parent. An element that nothing handles is reported and pushed all
// the same, so that end tags stay matched.
Status handle_element(IidmDocument& doc, std::string_view name,
                      const std::optional<std::string>& ns, std::uint32_t ns_key,
                      XiidmAttributes&& attributes, bool self_closing,
                      collect::FindingCollector& findings) {
  if (!doc.root_seen) {
    // Until the root is read there is no namespace to compare with, so the name is tested here and
    // the namespace in `decode_root_network`. Known extension elements inside an open extension
    // skip the check, because they have namespaces of their own.
    if (name != "network") return read_error("root element is not `network`");
  } else if (!(doc.current_extension && is_extension_element(name, ns))) {
    KV_CHECK(check_network_namespace(doc, name, ns, ns_key));
  }
  // The class goes to the frame and is read back from it after the first
  // dispatch: kept beside it, its bytes were stored apart and read back as
  // one half-word, which stalls on the stores.
  Frame frame;
  frame.name = name;
  frame.element = kElementIndex.find(name);
  KV_TRY(handled, first_dispatch(doc, name, ns, attributes, frame, findings));
  const ElementClass el = frame.element;
  const ElementKind k = el.kind;
  // The digit in the name gives the leg or side; a name without one means 1. For limits the
  // absence matters, so `limits.side` below is set from the digit itself.
  const std::uint8_t leg = el.digit == 0 ? std::uint8_t{1} : el.digit;
  std::optional<TapName> tap;
  if (!handled && k == ElementKind::ratio_tap_changer) tap = TapName{TapKind::ratio, leg};
  if (!handled && k == ElementKind::phase_tap_changer) tap = TapName{TapKind::phase, leg};
  LimitsName limits;
  const bool limits_element = !handled && !tap && is_limits_element(k);
  if (limits_element) {
    // Reported but not refused: the limits are read as if the attribute were absent or `HIGH`.
    if (const std::string_view* detection = attributes.find("detectionKind");
        detection && *detection != "HIGH") {
      collect::push_finding(findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                            "XIIDM " + bq(name) + " with detectionKind " + bq(*detection) +
                                " is read as an upper limit");
    }
    limits.kind = k == ElementKind::active_power_limits     ? LimitsKind::active_power
                   : k == ElementKind::apparent_power_limits ? LimitsKind::apparent_power
                                                             : LimitsKind::current;
    if (el.digit != 0) limits.side = el.digit;
  }
  if (!handled && tap) {
    KV_CHECK(decode_tap_changer(doc, attributes, *tap, findings));
    handled = true;
  }
  // A step counts when a tap changer is open. Elsewhere it stays unhandled and is reported at the
  // end.
  if (!handled && k == ElementKind::step && doc.open_tap_changer.kind != TapKind::none) {
    KV_CHECK(decode_tap_step(doc, attributes));
    handled = true;
  }
  if (!handled) {
    if (k == ElementKind::operational_limits_group) {
      KV_TRY(index, equipment_parent(doc));
      KV_TRY(id, required_str(attributes, "id"));
      // A stated group is not implicit, so limits written directly under the equipment do not join
      // it. It becomes the last group, which is how the limits and properties inside find it.
      IidmLimitsGroup g;
      g.id = std::string(id);
      g.side = leg;
      auto& groups = doc.equipment[index].limits_groups;
      // Room for a group per side at the first (one each is the usual).
      if (groups.empty()) groups.reserve(terminal_count(doc.equipment[index].kind));
      groups.push_back(std::move(g));
      handled = true;
    }
  }
  if (!handled && limits_element) {
    KV_CHECK(decode_loading_limits(doc, attributes, name, limits, frame));
    handled = true;
  }
  if (!handled) {
    if (k == ElementKind::alias) {
      KV_TRY(owner, identifiable_parent(doc));
      // The owner is found now, while the stack still shows the parents. The alias is attached to
      // it by `finish_alias` at the end tag.
      doc.pending_alias =
          IidmPendingAlias{std::string(), attr_str(attributes, "type"), owner};
      handled = true;
    } else if (k == ElementKind::property) {
      KV_CHECK(decode_property(doc, attributes, findings));
      handled = true;
    } else if (k == ElementKind::slack_terminal) {
      if (!doc.current_extension) return read_error("slackTerminal appears outside an extension");
      KV_TRY(ref, decode_terminal_ref(attributes));
      doc.slack_terminals.push_back(IidmSlackTerminal{*doc.current_extension, std::move(ref)});
      handled = true;
    } else if (k == ElementKind::terminal_ref) {
      const Frame* parent = doc.element_stack.empty() ? nullptr : &doc.element_stack.back();
      // Inside a `voltageRegulation` the owner is one level further out, so the frame before the
      // last is taken. With a stack of generator and regulation, size 2, that is index 0.
      const Frame* unit = parent && parent->element.kind == ElementKind::voltage_regulation &&
                                  doc.element_stack.size() >= 2
                              ? &doc.element_stack[doc.element_stack.size() - 2]
                              : nullptr;
      if (unit && unit->equipment_frame) {
        KV_TRY(ref, decode_terminal_ref(attributes));
        doc.equipment[unit->equipment_index].models_mut().regulating_terminal = std::move(ref);
      } else if (unit && unit->converter_kind == ConverterKind::voltage_source) {
        collect::push_finding(findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                              "XIIDM regulating terminal of voltage source converter " +
                                  bq(doc.voltage_source_converters[unit->converter_index].id) +
                                  " is not read");
      } else if (doc.open_tap_changer.kind != TapKind::none) {
        KV_TRY(ref, decode_terminal_ref(attributes));
        KV_TRY(index, equipment_parent(doc));
        KV_TRY(tc,
               tap_changer_slot(doc, index, doc.open_tap_changer.kind, doc.open_tap_changer.leg));
        tc->regulating_terminal = std::move(ref);
      }
      handled = true;
    } else if (k == ElementKind::temporary_limit) {
      // With no limits open the element stays unhandled and is reported below; decoding it would
      // need the open limits.
      if (doc.open_loading_limits) {
        KV_CHECK(decode_temporary_limit(doc, attributes));
        handled = true;
      }
    } else if (k == ElementKind::regulating_terminal) {
      KV_TRY(index, equipment_parent(doc));
      KV_TRY(ref, decode_terminal_ref(attributes));
      doc.equipment[index].models_mut().regulating_terminal = std::move(ref);
      handled = true;
    } else if (k == ElementKind::bus_breaker_topology || k == ElementKind::node_breaker_topology ||
               k == ElementKind::shunt_non_linear_model) {
      handled = true;
    } else if (k == ElementKind::permanent_limit || k == ElementKind::selected_operational_limits_group) {
      collect::push_finding(findings, codes::READ_XIIDM_FIELD_UNMAPPED,
                            "XIIDM " + bq(name) + " data is not yet mapped");
      handled = true;
    }
  }
  if (!handled) {
    collect::push_finding(findings, codes::READ_XIIDM_ELEMENT_UNMAPPED,
                          "XIIDM element " + bq(name) + " is not mapped");
  }
  // The frame is pushed after decoding, so it already holds the identity and indices that the
  // children look up.
  if (!self_closing) {
    doc.element_stack.push_back(std::move(frame));
    return std::nullopt;
  }
  // A self-closing element ends at once: a container holds nothing.
  return end_element(doc, frame);
}

Status end_element(IidmDocument& doc, const IidmElementFrame& frame) {
  // Most elements end no context: told by one test rather than by the
  // switch's jump, which the mix of elements makes hard to foresee.
  static_assert(static_cast<unsigned>(ElementKind::lcc_converter_station) < 64);
  constexpr auto bit = [](ElementKind k) { return std::uint64_t{1} << static_cast<unsigned>(k); };
  // Must list the same kinds as the switch below. A case added to the switch without its bit here
  // would not be reached, and its context would stay open after the end tag.
  constexpr std::uint64_t kEnding =
      bit(ElementKind::alias) | bit(ElementKind::ratio_tap_changer) |
      bit(ElementKind::phase_tap_changer) | bit(ElementKind::active_power_limits) |
      bit(ElementKind::apparent_power_limits) | bit(ElementKind::current_limits) |
      bit(ElementKind::area) | bit(ElementKind::network) | bit(ElementKind::extension) |
      bit(ElementKind::substation) | bit(ElementKind::voltage_level);
  if (!(kEnding & bit(frame.element.kind))) return std::nullopt;
  switch (frame.element.kind) {
    case ElementKind::alias:
      return finish_alias(doc);
    case ElementKind::ratio_tap_changer:
    case ElementKind::phase_tap_changer:
      // Back to kind `none`, so that a `step` or `terminalRef` that comes later is not credited to
      // this tap changer.
      doc.open_tap_changer = {};
      break;
    case ElementKind::active_power_limits:
    case ElementKind::apparent_power_limits:
    case ElementKind::current_limits:
      doc.open_loading_limits.reset();
      break;
    case ElementKind::area:
      doc.open_area.reset();
      break;
    case ElementKind::network:
      // Both the root and a subnetwork end here. The type of the identity tells them apart, and
      // the root has no context to clear.
      if (frame.identity && frame.identity->component.component_type() == "subnetwork") {
        doc.current_subnetwork.reset();
      }
      break;
    case ElementKind::extension:
      doc.current_extension.reset();
      break;
    case ElementKind::substation:
      // Clears the substation so that a level or equipment read after it is not placed in it. The
      // list of levels stays, and with it the place `open_level_place` gives.
      doc.current_substation.reset();
      break;
    case ElementKind::voltage_level:
      doc.current_voltage_level.reset();
      break;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace kelvane::tx::format::iidm
