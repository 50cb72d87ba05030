// BMOPF control profiles and inverter-based resources, with the shared rules
// for enumeration members and for names declared twice (at the top level and
// under `extras`, or in two letter cases).
#include <string>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/json/mapping.hpp"
#include "core/text/text.hpp"
#include "dist/format/bmopf/reader.hpp"

namespace kelvane::dist::format::bmopf {

namespace codes = core::diagnostic::codes;
using namespace model;
namespace jm = core::json::msg;
using core::json::Found;

namespace {

// Number of enumerators that read_variant tries for E. It casts 0, 1, 2 and so on below this
// count, so an enumeration used with it must number its members from zero without gaps, and a new
// member means raising the count here. The zero default lets the template compile for an
// enumeration without a specialization, but then no name can match and the value is refused as an
// unknown variant.
template <class E>
constexpr std::size_t kVariantCount = 0;
template <>
constexpr std::size_t kVariantCount<IbrTopology> = 3;
template <>
constexpr std::size_t kVariantCount<IbrPrimeMover> = 5;
template <>
constexpr std::size_t kVariantCount<VoltageAggregation> = 2;
template <>
constexpr std::size_t kVariantCount<VoltageReference> = 6;
template <>
constexpr std::size_t kVariantCount<VoltVarReactiveUnit> = 2;
template <>
constexpr std::size_t kVariantCount<VoltVarReactiveReference> = 2;
template <>
constexpr std::size_t kVariantCount<VoltWattPowerUnit> = 2;
template <>
constexpr std::size_t kVariantCount<VoltWattPowerReference> = 3;

// The variant, or the description of the mismatch.
template <class E>
std::variant<E, std::string> read_variant(const Value& v) {
  // Two spellings are accepted: the plain string "X", or an object whose single key is "X" and
  // whose value is null. Both end up in `name`; `payload` stays null for the string form, so the
  // payload test at the end concerns the object form alone.
  std::string name;
  const Value* payload = nullptr;
  if (v.is_string()) {
    name = v.as_string();
  } else if (v.is_object()) {
    // The size test has to come before begin() is dereferenced: an empty object and one with two
    // keys both stop here with a description.
    if (v.as_object().size() != 1) return jm::invalid_value(Found::map(), jm::kSingleKeyMap);
    const auto& only = *v.as_object().begin();
    name = only.key;
    payload = &only.value;
  } else {
    return jm::invalid_type(Found::of(v), jm::kStringOrMap);
  }
  std::vector<std::string_view> tokens;
  std::optional<E> found;
  // Spellings are gathered during the search so that a failed lookup can list what would have been
  // accepted.
  for (std::size_t k = 0; k < kVariantCount<E>; ++k) {
    const E e = static_cast<E>(k);
    tokens.push_back(text(e));
    if (text(e) == name) found = e;
  }
  // The name is judged before the payload. For {"bad": 1} the description is about the name `bad`;
  // a non-null payload is reported only once the name is known.
  if (!found) return jm::unknown_variant(name, tokens);
  if (payload && !payload->is_null()) return jm::invalid_type(Found::of(*payload), jm::kUnit);
  return *found;
}

std::optional<double> leading(const Value* v) {
  return leading_number(v);
}

// Folds "no list" into an empty list. Where that difference has to survive, as for the ibr `i_max`
// and `p_min`, number_list is called directly instead.
Floats list_or_empty(const Value* v) {
  auto l = number_list(v);
  return l ? std::move(*l) : Floats{};
}

// Lower-cased names of the records already in the network. The table functions seed their sets
// with it, so a second call for the same table refuses names that an earlier call stored.
NameSet folded_names(const auto& records) {
  NameSet set;
  for (const auto& rec : records) set.insert(core::text::ascii_lower(rec.name));
  return set;
}

}  // namespace

// An absent member gives nullopt without a finding; an unreadable one gives nullopt plus a
// finding, and the caller cannot tell the two apart from the result. A JSON null is not absent: it
// is neither string nor object, so read_variant refuses it and it is reported.
template <class E>
std::optional<E> enum_member(const Value* v, std::string_view path, BmopfReader& r) {
  if (!v) return std::nullopt;
  auto got = read_variant<E>(*v);
  if (auto* e = std::get_if<E>(&got)) return *e;
  r.push(codes::READ_BMOPF_SOURCE_MALFORMED,
         std::string(path) + ": " + std::get<std::string>(got) + "; field ignored");
  return std::nullopt;
}

// The template body lives in this source file, so other source files can link only against the
// instantiations listed here. Supporting a further enumeration takes both an instantiation and a
// kVariantCount specialization: without the first, outside callers fail to link; without the
// second, its names are refused at run time.
template std::optional<IbrTopology> enum_member(const Value*, std::string_view, BmopfReader&);
template std::optional<IbrPrimeMover> enum_member(const Value*, std::string_view, BmopfReader&);
template std::optional<VoltageAggregation> enum_member(const Value*, std::string_view,
                                                       BmopfReader&);
template std::optional<VoltageReference> enum_member(const Value*, std::string_view, BmopfReader&);
template std::optional<VoltVarReactiveUnit> enum_member(const Value*, std::string_view,
                                                        BmopfReader&);
template std::optional<VoltVarReactiveReference> enum_member(const Value*, std::string_view,
                                                             BmopfReader&);
template std::optional<VoltWattPowerUnit> enum_member(const Value*, std::string_view, BmopfReader&);
template std::optional<VoltWattPowerReference> enum_member(const Value*, std::string_view,
                                                           BmopfReader&);

// Returns true when the caller must skip the record. The lookup folds `name` to lower case, so
// `set` has to hold lower-cased names. Nothing is inserted here: the caller adds the name after a
// false result, which is what makes the first copy win.
bool reject_repeated_name(BmopfReader& r, std::string_view kind, std::string_view name,
                          const NameSet& set) {
  if (!set.count(core::text::ascii_lower(name))) return false;
  r.push(codes::READ_BMOPF_RECORD_DROPPED,
         std::string(kind) + " " + std::string(name) +
             ": the document declares this name at the top level and under `extras`; the second "
             "copy is dropped");
  return true;
}

void control_profile_table(BmopfReader& r, const Value& table) {
  NameSet set = folded_names(r.network.tables().control_profiles);
  for (const auto& m : table.as_object()) {
    // Skipped before the name is recorded, so an entry that is not an object does not block a
    // later object of the same name.
    if (!m.value.is_object()) continue;
    if (reject_repeated_name(r, "control_profile", m.key, set)) continue;
    // Recording the name at once also catches repeats within this table: after "Volt1" is stored
    // as "volt1", a later key "VOLT1" is refused.
    set.insert(core::text::ascii_lower(m.key));
    const Value& v = m.value;
    const std::string base = "control_profile " + m.key;
    DistControlProfile p;
    p.name = m.key;
    // The value must be nested: {"pf": 0.95} is read, while a bare 0.95 lands in the second branch
    // and is dropped with a finding. Other keys beside `pf` are reported one by one.
    if (const Value* pf = v.get("power_factor"); pf && pf->is_object()) {
      static constexpr std::string_view kRead[] = {"pf"};
      if (const Value* x = pf->get("pf"))
        if (auto f = leading(x)) p.power_factor = PowerFactorControl{*f};
      for (const auto& f : pf->as_object())
        if (f.key != kRead[0])
          r.push(codes::READ_BMOPF_FIELD_DROPPED,
                 base + " power_factor: `" + f.key + "` is not read; dropped");
    } else if (pf) {
      r.push(codes::READ_BMOPF_FIELD_DROPPED, base + ": `power_factor` is not an object; dropped");
    }
    // An object here creates the control even when it is empty or holds unreadable members; those
    // members just stay unset or empty. A bad enumeration name therefore costs one field and not
    // the whole block.
    if (const Value* vv = v.get("volt_var"); vv && vv->is_object()) {
      VoltVarControl c;
      c.voltage_reference = enum_member<VoltageReference>(vv->get("voltage_reference"),
                                                          base + " volt_var voltage_reference", r);
      c.breakpoints = list_or_empty(vv->get("breakpoints"));
      c.q_limits = list_or_empty(vv->get("q_limits"));
      c.q_unit = enum_member<VoltVarReactiveUnit>(vv->get("q_unit"), base + " volt_var q_unit", r);
      c.q_ref =
          enum_member<VoltVarReactiveReference>(vv->get("q_ref"), base + " volt_var q_ref", r);
      c.p_min_for_q = leading(vv->get("p_min_for_q"));
      c.p_min_for_q_max = leading(vv->get("p_min_for_q_max"));
      // This list of keys mirrors the reads above. A field added to one and not the other is
      // either read and reported as dropped, or lost without a finding.
      for (const auto& f : vv->as_object())
        if (f.key != "voltage_reference" && f.key != "breakpoints" && f.key != "q_limits" &&
            f.key != "q_unit" && f.key != "q_ref" && f.key != "p_min_for_q" &&
            f.key != "p_min_for_q_max")
          r.push(codes::READ_BMOPF_FIELD_DROPPED,
                 base + " volt_var: `" + f.key + "` is not read; dropped");
      p.volt_var = std::move(c);
    } else if (vv) {
      r.push(codes::READ_BMOPF_FIELD_DROPPED, base + ": `volt_var` is not an object; dropped");
    }
    // Same scheme as `volt_var`, with its own keys: a `q_limits` placed here matches none of them
    // and is reported as not read.
    if (const Value* vw = v.get("volt_watt"); vw && vw->is_object()) {
      VoltWattControl c;
      c.voltage_reference = enum_member<VoltageReference>(vw->get("voltage_reference"),
                                                          base + " volt_watt voltage_reference", r);
      c.breakpoints = list_or_empty(vw->get("breakpoints"));
      c.p_limits = list_or_empty(vw->get("p_limits"));
      c.p_unit = enum_member<VoltWattPowerUnit>(vw->get("p_unit"), base + " volt_watt p_unit", r);
      c.p_ref = enum_member<VoltWattPowerReference>(vw->get("p_ref"), base + " volt_watt p_ref", r);
      for (const auto& f : vw->as_object())
        if (f.key != "voltage_reference" && f.key != "breakpoints" && f.key != "p_limits" &&
            f.key != "p_unit" && f.key != "p_ref")
          r.push(codes::READ_BMOPF_FIELD_DROPPED,
                 base + " volt_watt: `" + f.key + "` is not read; dropped");
      p.volt_watt = std::move(c);
    } else if (vw) {
      r.push(codes::READ_BMOPF_FIELD_DROPPED, base + ": `volt_watt` is not an object; dropped");
    }
    // Unknown keys at profile level are kept in `extras`, unlike unknown keys inside the three
    // control objects, which are dropped with a finding.
    for (const auto& f : v.as_object())
      if (f.key != "power_factor" && f.key != "volt_var" && f.key != "volt_watt")
        p.extras.insert_or_assign(f.key, f.value);
    r.tables().control_profiles.push_back(std::move(p));
  }
}

void ibr_table(BmopfReader& r, const Value& table) {
  // Keys that have a member of their own in DistIbr. The loop below copies any key not listed here
  // into `extras`, so a newly read field must be added or it would be stored twice.
  static constexpr std::string_view kFields[] = {"bus",
                                                 "terminal_map",
                                                 "topology",
                                                 "prime_mover",
                                                 "s_max",
                                                 "i_max",
                                                 "p_avail",
                                                 "p_min",
                                                 "p_max",
                                                 "q_min",
                                                 "q_max",
                                                 "control_profile",
                                                 "voltage_aggregation"};
  NameSet set = folded_names(r.network.tables().ibrs);
  for (const auto& m : table.as_object()) {
    if (!m.value.is_object()) continue;
    if (reject_repeated_name(r, "ibr", m.key, set)) continue;
    set.insert(core::text::ascii_lower(m.key));
    const Value& v = m.value;
    const std::string base = "ibr " + m.key;
    DistIbr i;
    // Absent and unreadable both end in the fallback, but only the unreadable case leaves a
    // finding, made by enum_member before value_or applies. `prime_mover` works the same way.
    i.topology = enum_member<IbrTopology>(v.get("topology"), base + " topology", r)
                     .value_or(IbrTopology::SinglePhase);
    i.prime_mover = enum_member<IbrPrimeMover>(v.get("prime_mover"), base + " prime_mover", r)
                        .value_or(IbrPrimeMover::Generic);
    for (const auto& f : v.as_object()) {
      bool known = false;
      for (auto k : kFields)
        if (f.key == k) known = true;
      if (!known) i.extras.insert_or_assign(f.key, f.value);
    }
    i.name = m.key;
    i.bus = text_or_empty(v.get("bus"));
    i.terminal_map = string_list(v.get("terminal_map"));
    // A missing `s_max` becomes an empty list, whereas the limits below keep the result of
    // number_list as it is, absence included.
    i.s_max = list_or_empty(v.get("s_max"));
    i.i_max = number_list(v.get("i_max"));
    i.p_avail = leading(v.get("p_avail"));
    i.p_min = number_list(v.get("p_min"));
    i.p_max = number_list(v.get("p_max"));
    i.q_min = number_list(v.get("q_min"));
    i.q_max = number_list(v.get("q_max"));
    if (const Value* cp = v.get("control_profile"); cp && cp->is_string())
      i.control_profile = cp->as_string();
    // No fallback here, unlike `topology` and `prime_mover`: a missing or unreadable value stays
    // unset.
    i.voltage_aggregation = enum_member<VoltageAggregation>(v.get("voltage_aggregation"),
                                                            base + " voltage_aggregation", r);
    r.tables().ibrs.push_back(std::move(i));
  }
}

}  // namespace kelvane::dist::format::bmopf
