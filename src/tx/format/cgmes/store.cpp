/*
 * Builds an in-memory set of CGMES objects from parsed fragments and answers typed readings on it.
 * Fragments go through merge_fragment, which numbers property names, checks typed literals and
 * joins the values to the object of the same identity. Objects, their keys and the identity index
 * share one position, and the caches lean on that position. After merging, check_references
 * resolves the references that must have a target, and the functions in `read` look values up,
 * mark them consumed and reuse the resolved targets. A further merge drops the caches, consumed
 * marks included, so merging comes before reading.
 */
#include "tx/format/cgmes/store.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "core/num/format.hpp"
#include "core/text/decimal.hpp"
#include "core/text/text.hpp"
#include "tx/format/cgmes/profile_set.hpp"

namespace kelvane::tx::format::cgmes {

namespace {

// A second, different value of one of these properties is added to the object's list by
// merge_values. For other names a different second value is a conflict and the merge is refused.
constexpr std::array<std::string_view, 4> kMultiValued = {
    "ConnectivityNode.Terminals", "TopologicalNode.ConnectivityNodes",
    "TopologicalIsland.TopologicalNodes", "DCTopologicalIsland.DCTopologicalNodes"};

// check_references refuses an object whose value under one of these names is plain text. It also
// refuses one whose target is not in the store, apart from the two names it lets pass when the
// target is missing.
constexpr std::array<std::string_view, 33> kMustReference = {
    "Terminal.ConductingEquipment",
    "Terminal.TopologicalNode",
    "Terminal.ConnectivityNode",
    "ConnectivityNode.TopologicalNode",
    "TopologicalNode.BaseVoltage",
    "ConductingEquipment.BaseVoltage",
    "PowerTransformerEnd.PowerTransformer",
    "TransformerEnd.Terminal",
    "SvVoltage.TopologicalNode",
    "SvPowerFlow.Terminal",
    "RatioTapChanger.TransformerEnd",
    "PhaseTapChanger.TransformerEnd",
    "TapChanger.TapChangerControl",
    "RegulatingControl.Terminal",
    "OperationalLimitSet.Terminal",
    "OperationalLimitSet.Equipment",
    "OperationalLimit.OperationalLimitSet",
    "OperationalLimit.OperationalLimitType",
    "SvTapStep.TapChanger",
    "DCTerminal.DCConductingEquipment",
    "ACDCConverterDCTerminal.DCConductingEquipment",
    "DCBaseTerminal.DCNode",
    "DCBaseTerminal.DCTopologicalNode",
    "DCNode.DCTopologicalNode",
    "ACDCConverter.PccTerminal",
    "DCNode.DCEquipmentContainer",
    "DCTopologicalNode.DCEquipmentContainer",
    "DCConverterUnit.Substation",
    "Equipment.EquipmentContainer",
    "VsConverter.CapabilityCurve",
    "SynchronousMachine.InitialReactiveCapabilityCurve",
    "CurveData.Curve",
    "SvStatus.ConductingEquipment"};

// The check at merge time and the later number readings share this parse, so a plain number that
// passed the check reads the same afterwards. Empty means the text is not a finite number.
std::optional<double> finite_number(std::string_view text) {
  return core::text::parse_decimal(text, core::text::DecimalGrammar::Std,
                                   {.trim = true, .words = true, .finite_only = true});
}

// Just these spellings count: `tRUE` or `yes` is refused. The text must be trimmed by the caller,
// and `out` is left as it was when the answer is false.
bool is_bool_text(std::string_view t, bool& out) {
  if (t == "true" || t == "TRUE" || t == "True" || t == "1") {
    out = true;
    return true;
  }
  if (t == "false" || t == "FALSE" || t == "False" || t == "0") {
    out = false;
    return true;
  }
  return false;
}

// The typed literal table.
enum class LiteralKind : std::uint8_t {
  // The kinds are stored as a byte in the facts of a name, where merge_fragment reads 0xFF as no
  // kind, so an enumerator must not take that value. The ranges are tested in accepts and worded
  // in kind_text; a change to one needs the other.
  SmallPositive,
  Signed,
  Count,
  PositiveCount,
  Boolean,
  Number,
  // A finite number, or "∞" for a machine with no rating.
  Rating
};

// One row stands for as many table keys as it has attributes: `EnergyConsumer` with `p q` gives
// `EnergyConsumer.p` and `EnergyConsumer.q`.
struct LiteralRow {
  std::string_view class_part;
  std::string_view attributes;  // blank separated
  LiteralKind kind;
};

// The class part is the one written in the property's name, not the class of the object that
// carries it, so a property inherited from a base class is listed under the base class. A class
// may have several rows, one for each kind its attributes need.
constexpr LiteralRow kLiteralRows[] = {
    {"Terminal", "sequenceNumber", LiteralKind::SmallPositive},
    {"ACDCTerminal", "sequenceNumber", LiteralKind::SmallPositive},
    {"TransformerEnd", "endNumber", LiteralKind::SmallPositive},
    {"TapChanger", "lowStep highStep normalStep neutralStep", LiteralKind::Signed},
    {"TapChangerTablePoint", "step", LiteralKind::Signed},
    {"ACDCConverter", "numberOfValves", LiteralKind::Count},
    {"ShuntCompensator", "normalSections maximumSections", LiteralKind::Count},
    {"NonlinearShuntCompensatorPoint", "sectionNumber", LiteralKind::PositiveCount},
    {"Switch", "open normalOpen retained", LiteralKind::Boolean},
    {"SvStatus", "inService", LiteralKind::Boolean},
    {"Equipment", "aggregate inService", LiteralKind::Boolean},
    {"TapChanger", "ltcFlag controlEnabled", LiteralKind::Boolean},
    {"ACDCTerminal", "connected", LiteralKind::Boolean},
    {"IdentifiedObject", "isFictitious", LiteralKind::Boolean},
    {"RegulatingCondEq", "controlEnabled", LiteralKind::Boolean},
    {"RegulatingControl", "enabled discrete", LiteralKind::Boolean},
    {"SeriesCompensator", "varistorPresent", LiteralKind::Boolean},
    {"EquivalentInjection", "regulationStatus", LiteralKind::Boolean},
    {"OperationalLimitType", "isInfiniteDuration", LiteralKind::Boolean},
    {"LoadResponseCharacteristic", "exponentModel", LiteralKind::Boolean},
    {"ACDCConverter",
     "p q uc idc udc maxP minP baseS maxUdc minUdc valveU0 idleLoss ratedUdc poleLossP targetUdc "
     "targetPpcc "
     "resistiveLoss switchingLoss",
     LiteralKind::Number},
    {"ACLineSegment", "r x bch gch", LiteralKind::Number},
    {"EquivalentBranch", "r x r21 x21", LiteralKind::Number},
    {"EquivalentShunt", "b g", LiteralKind::Number},
    {"BaseFrequency", "frequency", LiteralKind::Number},
    {"BaseVoltage", "nominalVoltage", LiteralKind::Number},
    {"CsConverter",
     "alpha gamma maxAlpha maxGamma minAlpha minGamma ratedIdc targetIdc targetAlpha targetGamma",
     LiteralKind::Number},
    {"CurveData", "xvalue y1value y2value", LiteralKind::Number},
    {"DCConductingEquipment", "ratedUdc", LiteralKind::Number},
    {"DCGround", "r inductance", LiteralKind::Number},
    {"DCLineSegment", "length inductance resistance capacitance", LiteralKind::Number},
    {"DCSeriesDevice", "ratedUdc inductance resistance", LiteralKind::Number},
    {"EnergyConsumer", "p q", LiteralKind::Number},
    {"EnergySource", "activePower reactivePower", LiteralKind::Number},
    {"EquivalentInjection", "p q", LiteralKind::Number},
    {"ExternalNetworkInjection", "p q maxP maxQ minP minQ", LiteralKind::Number},
    {"GeneratingUnit", "initialP nominalP normalPF maxOperatingP minOperatingP",
     LiteralKind::Number},
    {"LinearShuntCompensator", "bPerSection gPerSection", LiteralKind::Number},
    {"LoadResponseCharacteristic",
     "pConstantPower qConstantPower pConstantCurrent qConstantCurrent pConstantImpedance "
     "qConstantImpedance "
     "pVoltageExponent qVoltageExponent",
     LiteralKind::Number},
    {"NonlinearShuntCompensatorPoint", "b g", LiteralKind::Number},
    {"OperationalLimitType", "acceptableDuration", LiteralKind::Number},
    {"PhaseTapChanger", "xStepMax xStepMin", LiteralKind::Number},
    {"PhaseTapChangerAsymmetrical", "windingConnectionAngle", LiteralKind::Number},
    {"PhaseTapChangerLinear", "xMax xMin stepPhaseShiftIncrement", LiteralKind::Number},
    {"PhaseTapChangerNonLinear", "xMax xMin voltageStepIncrement", LiteralKind::Number},
    {"PhaseTapChangerSymmetrical", "stepPhaseShiftIncrement", LiteralKind::Number},
    {"PhaseTapChangerTablePoint", "angle", LiteralKind::Number},
    {"PowerTransformerEnd", "b g r x ratedU", LiteralKind::Number},
    {"RatioTapChanger", "stepVoltageIncrement", LiteralKind::Number},
    {"RegulatingControl", "targetValue targetDeadband", LiteralKind::Number},
    {"RotatingMachine", "p q", LiteralKind::Number},
    {"RotatingMachine", "ratedS", LiteralKind::Rating},
    {"SeriesCompensator", "r x r0 x0 varistorRatedCurrent varistorVoltageThreshold",
     LiteralKind::Number},
    {"ShuntCompensator", "sections", LiteralKind::Number},
    {"StaticVarCompensator", "p q inductiveRating capacitiveRating voltageSetPoint",
     LiteralKind::Number},
    {"SvPowerFlow", "p q", LiteralKind::Number},
    {"SvShuntCompensatorSections", "sections", LiteralKind::Number},
    {"SvTapStep", "position", LiteralKind::Number},
    {"SvVoltage", "v angle", LiteralKind::Number},
    {"Switch", "ratedCurrent", LiteralKind::Number},
    {"SynchronousMachine", "maxQ minQ referencePriority", LiteralKind::Number},
    {"TapChanger", "step", LiteralKind::Number},
    {"TapChangerTablePoint", "b g r x ratio", LiteralKind::Number},
    {"VoltageLevel", "lowVoltageLimit highVoltageLimit", LiteralKind::Number},
    {"VsConverter",
     "uf uv delta droop qShare targetQpcc targetUpcc maxValveCurrent droopCompensation "
     "maxModulationIndex",
     LiteralKind::Number},
};

// The table by "Class.attribute", built once, looked up by the property's
// name without a copy.
using LiteralTable = core::table::FlatMap<std::string, LiteralKind>;
// The table is a local static, so it is filled at the first call and concurrent first calls wait
// for that one initialisation.
const LiteralTable& literal_table() {
  static const LiteralTable table = [] {
    LiteralTable t;
    for (const auto& row : kLiteralRows) {
      std::size_t pos = 0;
      // For `p q` the first pass takes `p` from 0 to 1 and moves to 2, the second finds no blank,
      // takes `q` up to the size 3 and moves to 4, which ends the loop. Attributes must be parted
      // by exactly one blank, since a doubled one would enter a key with an empty attribute.
      while (pos <= row.attributes.size()) {
        std::size_t end = row.attributes.find(' ', pos);
        if (end == std::string_view::npos) end = row.attributes.size();
        t.try_emplace(
            std::string(row.class_part) + "." + std::string(row.attributes.substr(pos, end - pos)),
            row.kind);
        pos = end + 1;
      }
    }
    return t;
  }();
  return table;
}

std::optional<LiteralKind> literal_kind(std::string_view name, std::size_t dot) {
  if (const LiteralKind* k = literal_table().find(name)) return *k;
  const std::string_view class_part = name.substr(0, dot), attribute = name.substr(dot + 1);
  // Limit classes are matched by their ending instead of by rows: `CurrentLimit.value` and
  // `CurrentLimit.normalValue` are both numbers, while other attributes of such a class stay
  // unchecked here.
  if (class_part.size() >= 5 && class_part.ends_with("Limit") &&
      (attribute == "value" || attribute == "normalValue"))
    return LiteralKind::Number;
  return std::nullopt;
}

// Gives the words that follow "expected" in a refusal. Number leaves the switch and shares the
// final return, so the function returns a text on every path.
const char* kind_text(LiteralKind k) {
  switch (k) {
    case LiteralKind::SmallPositive:
      return "an integer from 1 through 255";
    case LiteralKind::Signed:
      return "an integer from -2147483648 through 2147483647";
    case LiteralKind::Count:
      return "an integer from 0 through 4294967295";
    case LiteralKind::PositiveCount:
      return "an integer from 1 through 4294967295";
    case LiteralKind::Boolean:
      return "true, false, 1, or 0";
    case LiteralKind::Rating:
      return "a finite number or ∞";
    case LiteralKind::Number:
      break;
  }
  return "a finite number";
}

// Tells whether a text is a valid literal of the kind. Integer kinds are parsed as a number first
// and then tested for a fraction and a range, so for SmallPositive 255 passes, while 256, 0 and
// 2.5 fail.
bool accepts(LiteralKind k, std::string_view value) {
  const std::string_view t = core::text::trim(value);
  if (k == LiteralKind::Boolean) {
    bool b;
    return is_bool_text(t, b);
  }
  // The infinity sign is tested before the number parse, which takes finite numbers only. It
  // passes for Rating alone; a Number with the same text is refused.
  if (k == LiteralKind::Rating && read::is_no_rating(t)) return true;
  const auto v = finite_number(t);
  if (!v) return false;
  if (k == LiteralKind::Number || k == LiteralKind::Rating) return true;
  // A double holds every 32-bit integer exactly, so neither this test nor the bounds below lose
  // anything to rounding.
  if (std::trunc(*v) != *v) return false;
  switch (k) {
    case LiteralKind::SmallPositive:
      return *v >= 1 && *v <= 255;
    case LiteralKind::Signed:
      return *v >= -2147483648.0 && *v <= 2147483647.0;
    case LiteralKind::Count:
      return *v >= 0 && *v <= 4294967295.0;
    case LiteralKind::PositiveCount:
      return *v >= 1 && *v <= 4294967295.0;
    default:
      return false;
  }
}

}  // namespace

// A linear search is enough here because enter_name asks once for each new name and keeps the
// answer in the name's facts.
bool is_multi_valued(std::string_view property) {
  return std::find(kMultiValued.begin(), kMultiValued.end(), property) != kMultiValued.end();
}

bool must_reference(std::string_view property) {
  return std::find(kMustReference.begin(), kMustReference.end(), property) != kMustReference.end();
}

namespace {

// The typed literal kind of a property name; extension names ("eu:",
// "entsoe:") match no row.
std::optional<LiteralKind> literal_kind_of(std::string_view name) {
  // Class names come through here too, as enter_name numbers them along with property names; they
  // have no dot and so no kind. For `eu:OperationalLimitType.kind` the colon at 2 lies before the
  // dot, so the name is skipped. Without a colon, find gives the largest value, which is not below
  // the dot.
  const auto dot = name.find('.');
  if (dot == std::string_view::npos || name.find(':') < dot) return std::nullopt;
  return literal_kind(name, dot);
}

// Words the refusal for both ways a literal can fail. A reference is reported as such whatever its
// text is, since the text would then be an identity and not a value to correct.
std::optional<TxError> literal_refusal(std::string_view class_name, std::string_view mrid,
                                       std::string_view name, LiteralKind kind, bool reference,
                                       std::string_view value) {
  const std::string head = std::string(class_name) + " `" + std::string(mrid) + "` property " +
                           std::string(name);
  if (reference) return read_error(head + " is an RDF resource reference, not a typed literal");
  return read_error(head + " has invalid value `" + std::string(value) + "`; expected " +
                    kind_text(kind));
}

std::string shown(const CgmesValue& p) {
  return (p.is_reference() ? "reference `" : "text `") + std::string(p.value) + "`";
}

// Compares kind and text but not the name, so callers must have matched the names first. A
// reference and a plain text with the same characters are different values.
bool same_value(const CgmesValue& a, const CgmesValue& b) {
  return a.kind == b.kind && a.value == b.value;
}

}  // namespace

// Applies the same literal check as merge_fragment to a plain property list, without a store. The
// first bad value in list order is reported and the rest are not looked at; `class_name` and
// `mrid` serve the message only.
std::optional<TxError> validate_typed_literals(std::string_view class_name, std::string_view mrid,
                                               const std::vector<CgmesProperty>& properties) {
  for (const auto& p : properties) {
    const auto kind = literal_kind_of(p.name);
    if (!kind) continue;
    if (!p.is_reference() && accepts(*kind, p.value)) continue;
    return literal_refusal(class_name, mrid, p.name, *kind, p.is_reference(), p.value);
  }
  return std::nullopt;
}

// Copies a text into the arena and returns a view of the copy. The view stays valid as long as the
// arena's blocks live, because each block is a separate heap array that does not move when the
// list of blocks grows.
std::string_view TextArena::keep(std::string_view text) {
  // An empty text needs no storage, and returning here keeps memcpy away from a null pointer.
  if (text.empty()) return {};
  if (text.size() > left_) {
    // The rest of the current block is given up when the text does not fit. With 100 bytes left, a
    // text of 200 starts a new block of 65536 and leaves 65336 free; a text above 64 KiB gets a
    // block of exactly its own size, which is then full.
    const std::size_t size = std::max<std::size_t>(text.size(), 64 * 1024);
    blocks_.push_back(std::make_unique<char[]>(size));
    at_ = blocks_.back().get();
    left_ = size;
  }
  std::memcpy(at_, text.data(), text.size());
  const std::string_view kept(at_, text.size());
  at_ += text.size();
  left_ -= text.size();
  return kept;
}

// Gives a name its number, which is its position in `names_`, and works out its facts once so that
// later merges read them by number. Class and property names share one numbering. The hash is
// computed once and serves both the search and the entry.
std::uint32_t CgmesObjectStore::enter_name(std::string_view name) {
  const std::uint64_t h = decltype(name_numbers_)::hash_of(name);
  if (const auto* at = name_numbers_.find_hashed(h, name)) return *at;
  NameFacts facts;
  // The facts point at the arena's copy, so the name outlives the text it was entered from.
  facts.text = arena_.keep(name);
  if (const auto kind = literal_kind_of(name)) facts.literal = static_cast<std::uint8_t>(*kind);
  facts.multi_valued = is_multi_valued(name);
  facts.must_reference = must_reference(name);
  facts.boundary_membership = name.ends_with(".ConnectivityNodeContainer");
  const auto number = static_cast<std::uint32_t>(names_.size());
  names_.push_back(facts);
  name_numbers_.try_emplace_hashed(h, facts.text, number);
  return number;
}

// Looks a name up without entering it. Empty means that no object in the store can carry the name,
// which lets readers stop early.
std::optional<std::uint32_t> CgmesObjectStore::name_number(std::string_view name) const {
  if (const auto* at = name_numbers_.find(name)) return *at;
  return std::nullopt;
}

// The index yields candidates by hash and the comparison with `keys_` decides. Since `keys_` and
// `objects_` run in parallel, the number found is the object's position.
std::optional<std::size_t> CgmesObjectStore::position_of(std::string_view mrid) const {
  const std::uint32_t found = index_.find(core::table::hash_text(mrid),
                                          [&](std::uint32_t k) { return keys_[k] == mrid; });
  if (found == core::table::RecordIndex::kNone) return std::nullopt;
  return found;
}

// Same answer as name_number, with a small memo in front that is picked by the address of the
// text. Readers mostly pass string literals, whose address stays the same from call to call. The
// address alone proves nothing, as a buffer can be refilled with other text, so a hit is confirmed
// against the characters.
std::optional<std::uint32_t> CgmesObjectStore::name_number_of_text(std::string_view name) const {
  auto& memo = caches_.name_memo[(reinterpret_cast<std::uintptr_t>(name.data()) >> 3) %
                                 caches_.name_memo.size()];
  if (memo.data == name.data() && memo.size == name.size()) {
    // A remembered number is checked against the name stored under it. A remembered absence has no
    // such name, so it keeps its own copy of the characters and the number of names at that time;
    // once a name has been added the counts differ and the lookup is made again.
    if (memo.number != kNoName) {
      if (names_[memo.number].text == name) return memo.number;
    } else if (memo.absent == names_.size() && name.size() <= memo.text.size() &&
               std::memcmp(memo.text.data(), name.data(), name.size()) == 0) {
      // A name the store held none of while it held as many names as now.
      return std::nullopt;
    }
  }
  const auto number = name_number(name);
  if (number) {
    memo = {name.data(), name.size(), *number};
  } else if (name.size() <= memo.text.size()) {
    memo = {name.data(), name.size(), kNoName};
    memo.absent = names_.size();
    std::memcpy(memo.text.data(), name.data(), name.size());
  }
  return number;
}

// Returns a pointer that objects can share, one string for equal authorities, or null when there
// is none. Each string is owned through its own pointer, so growth of `authorities_` does not move
// it.
const std::string* CgmesObjectStore::enter_authority(const std::optional<std::string>& authority) {
  if (!authority) return nullptr;
  // A document's fragments come one after another under its authority.
  if (!authorities_.empty() && *authorities_.back() == *authority)
    return authorities_.back().get();
  if (const auto* const* kept = authority_numbers_.find(std::string_view(*authority)))
    return *kept;
  authorities_.push_back(std::make_unique<const std::string>(*authority));
  authority_numbers_.try_emplace(*authorities_.back(), authorities_.back().get());
  return authorities_.back().get();
}

// Makes room for `count` objects in all, not for that many more. The index is grown together with
// the vectors and places its entries again by hashing the keys it already refers to.
void CgmesObjectStore::reserve_objects(std::size_t count) {
  if (count <= objects_.capacity()) return;
  objects_.reserve(count);
  keys_.reserve(count);
  index_.grow_for(std::max<std::size_t>(64, count),
                  [&](std::uint32_t k) { return core::table::hash_text(keys_[k]); });
}

// Gives back spare capacity. Positions do not change, but the object and value lists may be moved,
// so pointers and references into them must not be held across this call.
void CgmesObjectStore::settle() {
  objects_.shrink_to_fit();
  for (auto& o : objects_) o.properties.shrink_to_fit();
}

// The lookups are replaced by fresh ones instead of being cleared, since clearing can keep the
// storage. Consumed marks and resolved targets stay. Lists handed out by objects_of_class and
// referring_objects are invalid afterwards; the next request builds them again.
void CgmesObjectStore::release_lookups() const {
  caches_.class_index = decltype(caches_.class_index)();
  caches_.class_index_built = false;
  caches_.reverse = decltype(caches_.reverse)();
  caches_.reference_sites.reset();
}

// Values in the store are views, so the documents they point into must live as long as the store.
// Moving the vector leaves its elements where they are, and the views stay valid.
void CgmesObjectStore::keep_texts(std::vector<CgmesDocument> documents) {
  documents_.push_back(std::move(documents));
}

// The arena's blocks are held by pointer, so views into them survive the move.
void CgmesObjectStore::keep_texts(TextArena arena) {
  arenas_.push_back(std::move(arena));
}

// Run for each merged fragment, because a new object or value shifts the sites that the caches are
// numbered by. An empty `first_flag` is what makes prepare_sites build again. The name memo is
// left alone, since its hits are checked against the names.
void CgmesObjectStore::discard_caches() {
  caches_.class_index.clear();
  caches_.class_index_built = false;
  caches_.reverse.clear();
  caches_.reference_sites.reset();
  caches_.first_flag.clear();
  caches_.consumed.clear();
  caches_.targets.clear();
  // This is an index into `targets`, which has just been emptied, so it must not outlive it.
  caches_.recent_site = SIZE_MAX;
  caches_.last_lookup.reset();
  // The memo is an array that would be costly to wipe for each fragment of a long merge; the flag
  // limits that to merges that follow a lookup.
  if (caches_.object_memo_used) {
    caches_.object_memo = {};
    caches_.object_memo_used = false;
  }
}

namespace {

// Merges incoming values into an object's list by the merge rules.
std::optional<TxError> merge_values(const CgmesObjectStore& store, std::string_view mrid,
                                    std::vector<CgmesValue>& target,
                                    const std::vector<CgmesValue>& incoming) {
  // A property new to the object is added, an equal one is skipped, and a different one is refused
  // unless the name is multi-valued. Values added in this loop are seen by later turns, so two
  // conflicting values within one fragment are caught as well. Values added before a refusal stay
  // in the target.
  for (const auto& p : incoming) {
    const auto q = std::find_if(target.begin(), target.end(),
                                [&](const CgmesValue& t) { return t.name == p.name; });
    if (q == target.end() || store.name_facts(p.name).multi_valued) {
      if (q != target.end() && same_value(*q, p)) continue;
      target.push_back(p);
      continue;
    }
    if (same_value(*q, p)) continue;
    return read_error("RDF object `" + std::string(mrid) + "` assigns conflicting `" +
                      std::string(store.name_of(p.name)) + "` values: " + shown(*q) + " and " +
                      shown(p));
  }
  return std::nullopt;
}

// The model's definition over the boundary set's: the values the model
// states replace the boundary's of the same property, but for the node's
// boundary membership (its place in the boundary set, which a model
// restating the node in its own container, as an export does, does not
// move: the node stays a boundary node); the boundary's others stay.
// Returns the number of values that differed.
std::size_t restate_boundary_object(const CgmesObjectStore& store, CgmesObject& o,
                                    const std::vector<CgmesValue>& incoming,
                                    bool incoming_is_model) {
  // For a model fragment this is true for ordinary names and false for the boundary membership.
  // For a boundary fragment it is the reverse. The result is the same whichever of the two
  // definitions arrives first.
  const auto incoming_wins = [&](std::uint32_t name) {
    return incoming_is_model != store.name_facts(name).boundary_membership;
  };
  const auto has_name = [](const std::vector<CgmesValue>& v, std::uint32_t name) {
    return std::any_of(v.begin(), v.end(), [&](const CgmesValue& p) { return p.name == name; });
  };
  const auto has_equal = [](const std::vector<CgmesValue>& v, const CgmesValue& p) {
    return std::any_of(v.begin(), v.end(), [&](const CgmesValue& q) {
      return q.name == p.name && same_value(q, p);
    });
  };
  // Suppose the boundary states a name `A` and a base voltage, and the model states a name `B` and
  // a description. The first loop drops `A`, counts 1 and keeps the base voltage; the second adds
  // `B` and the description. Had both names been `A`, nothing would be counted.
  std::size_t replaced = 0;
  std::vector<CgmesValue> merged;
  merged.reserve(o.properties.size() + incoming.size());
  for (const auto& p : o.properties) {
    if (has_name(incoming, p.name) && incoming_wins(p.name)) {
      if (!has_equal(incoming, p)) ++replaced;
    } else {
      merged.push_back(p);
    }
  }
  // An incoming value that loses is left out and counted when the object has no equal one. The
  // others are added once, as the test against `merged` skips repeats.
  for (const auto& p : incoming) {
    if (has_name(o.properties, p.name) && !incoming_wins(p.name)) {
      if (!has_equal(o.properties, p)) ++replaced;
    } else if (!has_equal(merged, p)) {
      merged.push_back(p);
    }
  }
  o.properties = std::move(merged);
  return replaced;
}

}  // namespace

// Takes a fragment that owns its text and dies with this call, so the identity and the values are
// copied into the arena first. Class and property names need no copy here because enter_name keeps
// its own.
std::optional<TxError> CgmesObjectStore::merge_fragment(
    CgmesObjectFragment f, const std::optional<std::string>& authority, bool boundary) {
  CgmesFragmentText text{f.class_name, arena_.keep(f.mrid), {}, f.defined_by_rdf_id};
  text.properties.reserve(f.properties.size());
  for (const auto& p : f.properties)
    text.properties.push_back(CgmesPropertyText{p.name, p.kind, arena_.keep(p.value)});
  return merge_fragment(text, authority, boundary);
}

// Merges a fragment whose identity and values are stored as views, so their text must outlive the
// store's use of them; keep_texts hands over the owner. All literals are checked before an object
// is touched, so a bad literal leaves the objects unchanged, though new names may have been
// entered.
std::optional<TxError> CgmesObjectStore::merge_fragment(
    const CgmesFragmentText& f, const std::optional<std::string>& authority, bool boundary) {
  if (f.mrid.empty())
    return read_error(std::string(f.class_name) +
                      " object has no rdf:ID or rdf:about identifier");
  // One list serves every fragment.
  std::vector<CgmesValue>& incoming = incoming_;
  incoming.clear();
  // Objects of one class state their values in one order: the name that
  // followed the one before last time is tried before the name table.
  std::uint32_t before = kNoName;
  for (const auto& p : f.properties) {
    // Names form a chain. After a fragment with `a`, `b`, `c`, `first_name_` leads to `a`, `a` to
    // `b` and `b` to `c`, and the next such fragment needs one comparison for each name. A wrong
    // guess fails the comparison, goes through enter_name and redirects the link.
    const std::uint32_t guess = before == kNoName ? first_name_ : names_[before].next;
    const std::uint32_t name =
        guess != kNoName && names_[guess].text == p.name ? guess : enter_name(p.name);
    // (Entering a name may move the table: the guess is kept after.)
    (before == kNoName ? first_name_ : names_[before].next) = name;
    before = name;
    const std::uint8_t literal = names_[name].literal;
    if (literal != 0xFF &&
        (p.is_reference() || !accepts(static_cast<LiteralKind>(literal), p.value)))
      return literal_refusal(f.class_name, f.mrid, p.name, static_cast<LiteralKind>(literal),
                             p.is_reference(), p.value);
    // The value is a view of the fragment's text; only the name has become a number.
    incoming.push_back(CgmesValue{p.value, name, p.kind});
  }
  // Placed after the literal checks, so a fragment refused there costs no caches, and before the
  // objects change, so no cache describes an older state.
  discard_caches();
  // Neighbouring fragments often share a class, so the last class is kept with its number. The
  // kept view is the store's own copy of the name and does not depend on the fragment.
  if (last_class_id_ == kNoName || last_class_ != f.class_name) {
    last_class_id_ = enter_name(f.class_name);
    last_class_ = names_[last_class_id_].text;
  }
  const std::uint32_t class_id = last_class_id_;
  const std::uint64_t h = core::table::hash_text(f.mrid);
  const auto match = [&](std::uint32_t k) { return keys_[k] == f.mrid; };
  // Objects and their keys share their positions.
  const std::uint32_t found = index_.find(h, match);
  if (found == core::table::RecordIndex::kNone) {
    CgmesObject o;
    o.mrid = f.mrid;
    o.class_id = class_id;
    o.class_name = names_[class_id].text;
    o.properties.reserve(incoming.size());
    // The values are merged into an empty list instead of being copied, which drops repeats and
    // catches conflicts inside the fragment. This happens before the index is touched, so a
    // refused object is not entered.
    if (auto e = merge_values(*this, o.mrid, o.properties, incoming)) return e;
    // Only a defining fragment sets the authority and the boundary mark. An object known just by
    // mention has neither until its definition arrives.
    if (f.defined_by_rdf_id) o.authority = enter_authority(authority);
    o.defined_by_rdf_id = f.defined_by_rdf_id;
    o.defined_in_boundary = f.defined_by_rdf_id && boundary;
    // The index must have room before the entry is made. The first object asks for 64; when 100
    // keys are held and one more does not fit, it asks for 202, so growth becomes rarer as the
    // store fills.
    if (index_.empty() || !index_.holds(keys_.size() + 1))
      index_.grow_for(std::max<std::size_t>(64, 2 * (keys_.size() + 1)), [&](std::uint32_t k) {
        return core::table::hash_text(keys_[k]);
      });
    // The position entered is the one the key takes on the next line, so this must come before the
    // push. The key and the object are then pushed together to keep the two vectors in step.
    index_.enter_distinct(h, static_cast<std::uint32_t>(keys_.size()));
    keys_.push_back(f.mrid);
    objects_.push_back(std::move(o));
    return std::nullopt;
  }
  CgmesObject& o = objects_[found];
  // A DC node that is its own DC topological node under one identity
  // (pypowsybl saves its CGMES 3.0 DC models so) is one DCNode; terminals
  // naming it as their DCTopologicalNode stand on it.
  if (const bool node_first = o.class_name == "DCNode" && f.class_name == "DCTopologicalNode";
      node_first || (o.class_name == "DCTopologicalNode" && f.class_name == "DCNode")) {
    // This branch returns before the check for a second definition, so a node defined under both
    // classes is accepted, and its position is noted for readers.
    if (f.defined_by_rdf_id) dc_nodes_named_as_topological.push_back(found);
    // Whichever class comes first, the object ends as a DCNode. When the node comes second it
    // takes over the class, the authority and the boundary mark; when it came first these stay.
    if (!node_first) {
      o.class_id = class_id;
      o.class_name = names_[class_id].text;
      o.authority = enter_authority(authority);
      o.defined_in_boundary = f.defined_by_rdf_id && boundary;
    }
    return merge_values(*this, o.mrid, o.properties, incoming);
  }
  if (o.class_id != class_id) {
    // `Equipment` without a definition is a general mention that fits any class. After a
    // `Breaker`, such a mention just adds its values; if the mention came first, the object
    // becomes a `Breaker` below. Any other pair of classes under one identity is refused.
    if (f.class_name == "Equipment" && !f.defined_by_rdf_id)
      return merge_values(*this, o.mrid, o.properties, incoming);
    if (o.class_name == "Equipment" && !o.defined_by_rdf_id) {
      o.class_id = class_id;
      o.class_name = names_[class_id].text;
    } else {
      return read_error("RDF identifier `" + std::string(o.mrid) + "` is used for both " +
                        std::string(o.class_name) + " and " + std::string(f.class_name));
    }
  }
  if (f.defined_by_rdf_id) {
    // One identity may be defined twice, once by the boundary set and once by the model. Two
    // definitions from the same side are refused, and `restated` refuses a third from either side.
    if (o.defined_by_rdf_id && (o.restated || o.defined_in_boundary == boundary))
      return read_error("RDF identifier `" + std::string(o.mrid) + "` is defined more than once");
    if (o.defined_by_rdf_id) {
      o.restated = true;
      restated_objects.push_back(found);
      // The model's definition owns the object. When the boundary's arrives second, the authority
      // and the mark are already the model's and stay.
      if (!boundary) {
        o.authority = enter_authority(authority);
        o.defined_in_boundary = false;
      }
      replaced_boundary_values += restate_boundary_object(*this, o, incoming, !boundary);
      return std::nullopt;
    }
    // The object was known by mention only and is now defined. Values that the mentions gave must
    // agree with the definition, as the merge below uses the ordinary rules.
    o.authority = enter_authority(authority);
    o.defined_by_rdf_id = true;
    o.defined_in_boundary = boundary;
  }
  return merge_values(*this, o.mrid, o.properties, incoming);
}

// Checks the references of the listed names and stops at the first failure. Each target found is
// written at the value's site, so object_index and reference_at can later take it from there.
// Values not reached, or let pass without a target, stay unresolved and are looked up when read.
std::optional<TxError> CgmesObjectStore::check_references() const {
  // The objects found are kept as the references' targets, so the readers
  // find them again without a lookup.
  prepare_sites();
  // Per property, the last reference found and its target: objects of a
  // class mostly name the same few targets (their base voltage, their
  // container) one after another.
  std::vector<std::pair<std::string_view, std::uint32_t>> recent(names_.size());
  // The index is far larger than the caches: the first probe of each
  // reference is fetched a few references ahead.
  constexpr std::size_t kAhead = 8;
  // A second pair of cursors runs ahead of the main loop over the same values in the same order.
  // `ahead_value` moves on before the return, so the next call resumes behind the value just
  // fetched.
  std::size_t ahead_object = 0, ahead_value = 0;
  const auto fetch_next = [&] {
    for (; ahead_object < objects_.size(); ++ahead_object, ahead_value = 0) {
      const auto& values = objects_[ahead_object].properties;
      while (ahead_value < values.size()) {
        const CgmesValue& v = values[ahead_value++];
        if (names_[v.name].must_reference) {
          prefetch_object(v.value);
          return;
        }
      }
    }
  };
  // Starts the cursors eight references ahead. The main loop then fetches one more for each
  // reference it handles, which keeps the distance until the values run out.
  for (std::size_t k = 0; k < kAhead; ++k) fetch_next();
  std::size_t site = 0;
  for (const auto& o : objects_) {
    for (const auto& p : o.properties) {
      const NameFacts& facts = names_[p.name];
      // Counted before any `continue`, so that it stays in step with the numbering of
      // prepare_sites, where values of every name have a site. The current value is therefore at
      // `site - 1`.
      ++site;
      if (!facts.must_reference) continue;
      fetch_next();
      const auto head = [&] {
        return std::string(o.class_name) + " `" + std::string(o.mrid) + "` property " +
               std::string(facts.text);
      };
      if (!p.is_reference()) return read_error(head() + " is not an RDF resource reference");
      auto& last = recent[p.name];
      // An unset entry has an empty text, so an empty reference is not taken for a repeat and goes
      // to the lookup.
      if (!last.first.empty() && last.first == p.value) {
        caches_.targets[site - 1] = last.second;
        continue;
      }
      if (const auto at = position_of(p.value)) {
        caches_.targets[site - 1] = static_cast<std::uint32_t>(*at);
        last = {p.value, static_cast<std::uint32_t>(*at)};
        continue;
      }
      // An observation of a node the set does not define observes nothing;
      // the SvVoltage pass reports it.
      if (facts.text == "SvVoltage.TopologicalNode") continue;
      // The equipment's base voltage is its connected level's; a stated one
      // the set does not define is reported when the equipment is read.
      if (facts.text == "ConductingEquipment.BaseVoltage") continue;
      return read_error(head() + " references missing `" + std::string(p.value) + "`");
    }
  }
  return std::nullopt;
}

// With no flags built, nothing has been read since the last merge. Otherwise the flag lies at the
// object's first site plus the position in its list.
bool CgmesObjectStore::consumed(std::size_t index, std::size_t position) const {
  if (caches_.consumed.empty()) return false;
  return caches_.consumed[caches_.first_flag[index] + position] != 0;
}

// Numbers all values of the store in one run. Objects with 3, 0 and 2 values start at 0, 3 and 3,
// and five flags and five targets are made. Equal sizes mean the numbering is current, which holds
// because discard_caches empties it before each change.
void CgmesObjectStore::prepare_sites() const {
  if (caches_.first_flag.size() == objects_.size()) return;
  caches_.first_flag.resize(objects_.size());
  std::size_t running = 0;
  for (std::size_t i = 0; i < objects_.size(); ++i) {
    caches_.first_flag[i] = running;
    running += objects_[i].properties.size();
  }
  caches_.consumed.assign(running, 0);
  caches_.targets.assign(running, Caches::kUnresolved);
}

// Returns the site so that a caller can go on to the target kept under the same number.
std::size_t CgmesObjectStore::mark_consumed(std::size_t index, std::size_t position) const {
  prepare_sites();
  const std::size_t site = caches_.first_flag[index] + position;
  caches_.consumed[site] = 1;
  return site;
}

namespace read {

namespace {

// The numbers are needed to mark the value as consumed; the pointer leads into the object's list
// and is good only while the store is not changed.
struct Found {
  std::size_t index;
  std::size_t position;
  const CgmesValue* property;
};

// Returns the first value of the name in list order; further values of a multi-valued property are
// not reached this way.
std::optional<Found> first_property_at(const CgmesObjectStore& store, std::size_t index,
                                       std::uint32_t name) {
  const auto& props = store.objects()[index].properties;
  for (std::size_t k = 0; k < props.size(); ++k)
    if (props[k].name == name) return Found{index, k, &props[k]};
  return std::nullopt;
}

std::optional<Found> first_property(const CgmesObjectStore& store, std::string_view mrid,
                                    std::string_view name) {
  const auto i = object_index(store, mrid);
  if (!i) return std::nullopt;
  const auto number = store.name_number_of_text(name);
  if (!number) return std::nullopt;
  return first_property_at(store, *i, *number);
}

// Takes the number as name_number returns it, so a name the store does not hold reads as a missing
// property and callers need no test of their own.
std::optional<Found> first_property_at(const CgmesObjectStore& store, std::size_t index,
                                       std::optional<std::uint32_t> name) {
  if (!name) return std::nullopt;
  return first_property_at(store, index, *name);
}

// The readings of a property found: `mrid` and `property` name the object
// and the property in what they report.
std::optional<std::string> text_of(const CgmesObjectStore& store, const std::optional<Found>& f) {
  // A reference under this name reads as no text and is not marked, so it still shows as unread.
  if (!f || f->property->is_reference()) return std::nullopt;
  store.mark_consumed(f->index, f->position);
  return std::string(f->property->value);
}

std::optional<std::string_view> reference_of(const CgmesObjectStore& store,
                                             const std::optional<Found>& f) {
  if (!f || !f->property->is_reference()) return std::nullopt;
  auto& c = store.caches();
  // Notes which site the text came from. When the caller next asks object_index for that same
  // text, the target kept at the site answers or gets filled in. Marking also builds the sites, so
  // `targets` has its full size by then.
  c.recent_site = store.mark_consumed(f->index, f->position);
  c.recent_reference = f->property->value;
  return f->property->value;
}

TxResult<std::optional<double>> number_of(const CgmesObjectStore& store,
                                          const std::optional<Found>& f, std::string_view mrid,
                                          std::string_view property) {
  // A missing property gives an empty value without an error, while one that is present but
  // unreadable is an error. The mark is set after the parse, so a failed reading does not count as
  // consumed.
  if (!f) return std::optional<double>{};
  std::optional<double> v;
  if (!f->property->is_reference()) v = finite_number(f->property->value);
  if (!v)
    return read_error(std::string(store.objects()[f->index].class_name) + " `" +
                      std::string(mrid) + "` property " + std::string(property) +
                      " must be a finite number");
  store.mark_consumed(f->index, f->position);
  return v;
}

TxResult<std::optional<bool>> bool_of(const CgmesObjectStore& store, const std::optional<Found>& f,
                                      std::string_view mrid, std::string_view property) {
  if (!f) return std::optional<bool>{};
  bool b = false;
  // `b` is written only when the text is one of the accepted spellings, and the error return
  // leaves before it is used.
  if (f->property->is_reference() || !is_bool_text(core::text::trim(f->property->value), b))
    return read_error(std::string(store.objects()[f->index].class_name) + " `" +
                      std::string(mrid) + "` property " + std::string(property) +
                      " must be true, false, 1, or 0");
  store.mark_consumed(f->index, f->position);
  return std::optional<bool>(b);
}

// The positions listed under `key`, an empty list entered when absent.
std::vector<std::size_t>& positions_under(CgmesObjectStore::Caches::Positions& m,
                                          std::string_view key) {
  if (auto* found = m.find(key)) return *found;
  return *m.try_emplace(key).first;
}

}  // namespace

// Finds an object's position by trying the cheap answers first: the object found last, then a memo
// picked by the text's address, then the target of the last reference read, and at the end the
// index. The steps before the index compare the identity itself, so a stale address cannot give a
// wrong object.
std::optional<std::size_t> object_index(const CgmesObjectStore& store, std::string_view mrid) {
  auto& c = store.caches();
  if (c.last_lookup && *c.last_lookup < store.size()) {
    // Callers mostly pass the store's own text, or one of its length.
    const std::string_view last = store.objects()[*c.last_lookup].mrid;
    // Identities of one set mostly share their length and their first
    // characters: the last character tells most of them apart first.
    if (last.size() == mrid.size() &&
        (mrid.empty() || last.data() == mrid.data() ||
         (last.back() == mrid.back() && std::memcmp(last.data(), mrid.data(), mrid.size()) == 0)))
      return c.last_lookup;
  }
  auto& memo = c.object_memo[(reinterpret_cast<std::uintptr_t>(mrid.data()) >> 3) %
                            c.object_memo.size()];
  // The same address and length can hold other characters by now, so the identity of the
  // remembered object is compared, unless it is the very same text in memory.
  if (memo.data == mrid.data() && memo.size == mrid.size() && memo.index < store.size()) {
    const std::string_view held = store.objects()[memo.index].mrid;
    if (held.size() == mrid.size() &&
        (held.data() == mrid.data() || std::memcmp(held.data(), mrid.data(), mrid.size()) == 0)) {
      c.last_lookup = memo.index;
      return c.last_lookup;
    }
  }
  std::uint32_t* target = nullptr;
  // Reading a reference and then looking up its target is the usual pair of calls. An unresolved
  // target falls through to the index, and the outcome is stored below for the next reading of
  // that reference.
  if (c.recent_site != SIZE_MAX && c.recent_reference.size() == mrid.size() &&
      std::memcmp(c.recent_reference.data(), mrid.data(), mrid.size()) == 0) {
    target = &c.targets[c.recent_site];
    if (*target != CgmesObjectStore::Caches::kUnresolved) {
      // The target was looked for before and is not in the store, so the index is not asked again.
      if (*target == CgmesObjectStore::Caches::kNowhere) {
        c.last_lookup.reset();
        return std::nullopt;
      }
      c.last_lookup = *target;
      memo = {mrid.data(), mrid.size(), *target};
      c.object_memo_used = true;
      return c.last_lookup;
    }
  }
  const auto at = store.position_of(mrid);
  // A miss is stored as well as a hit, so both are settled for this reference until the caches are
  // dropped.
  if (target) *target = at ? static_cast<std::uint32_t>(*at) : CgmesObjectStore::Caches::kNowhere;
  if (!at) {
    c.last_lookup.reset();
    return std::nullopt;
  }
  c.last_lookup = *at;
  memo = {mrid.data(), mrid.size(), static_cast<std::uint32_t>(*at)};
  c.object_memo_used = true;
  return *at;
}

// Uses `at`, so a position out of range throws. The object is entered in both short cuts of
// object_index, so a reading by the returned identity finds it without the index.
std::string_view object_id_at(const CgmesObjectStore& store, std::size_t index) {
  const std::string_view mrid = store.objects().at(index).mrid;
  // The caller mostly reads the object's values next.
  auto& c = store.caches();
  c.last_lookup = index;
  c.object_memo_used = true;
  c.object_memo[(reinterpret_cast<std::uintptr_t>(mrid.data()) >> 3) % c.object_memo.size()] = {
      mrid.data(), mrid.size(), static_cast<std::uint32_t>(index)};
  return mrid;
}

std::optional<std::string_view> object_class(const CgmesObjectStore& store, std::string_view mrid) {
  const auto i = object_index(store, mrid);
  if (!i) return std::nullopt;
  return store.objects()[*i].class_name;
}

// Falls back to the identity only when there is no name as text; an empty name is returned empty.
// The name counts as consumed.
std::string object_name(const CgmesObjectStore& store, std::string_view mrid) {
  if (auto name = property_text(store, mrid, "IdentifiedObject.name")) return std::move(*name);
  return std::string(mrid);
}

// Groups all objects by class at the first request, with positions in ascending order. The class
// must match exactly, so objects of derived classes are not included. The list returned belongs to
// the cache and ends with the next merge or release_lookups.
const std::vector<std::size_t>& objects_of_class(const CgmesObjectStore& store,
                                                 std::string_view class_name) {
  auto& c = store.caches();
  if (!c.class_index_built) {
    c.class_index.assign(store.name_count(), {});
    for (std::size_t i = 0; i < store.size(); ++i)
      c.class_index[store.objects()[i].class_id].push_back(i);
    c.class_index_built = true;
  }
  static const std::vector<std::size_t> kNone;
  const auto number = store.name_number(class_name);
  // A name entered after the grouping has a number past its end, and a name that belongs to a
  // property has an empty list; both mean there are no objects.
  return number && *number < c.class_index.size() ? c.class_index[*number] : kNone;
}

bool is_no_rating(std::string_view text) { return core::text::trim(text) == "∞"; }

std::optional<std::string> property_text(const CgmesObjectStore& store, std::string_view mrid,
                                         std::string_view property) {
  return text_of(store, first_property(store, mrid, property));
}

// The view points at the stored value and costs no copy; property_reference is the form to use
// when the text must be owned.
std::optional<std::string_view> reference_view(const CgmesObjectStore& store,
                                               std::string_view mrid, std::string_view property) {
  return reference_of(store, first_property(store, mrid, property));
}

std::optional<std::string> property_reference(const CgmesObjectStore& store, std::string_view mrid,
                                              std::string_view property) {
  if (const auto v = reference_view(store, mrid, property)) return std::string(*v);
  return std::nullopt;
}

TxResult<std::optional<double>> property_f64(const CgmesObjectStore& store, std::string_view mrid,
                                             std::string_view property) {
  return number_of(store, first_property(store, mrid, property), mrid, property);
}

TxResult<std::optional<bool>> property_bool(const CgmesObjectStore& store, std::string_view mrid,
                                            std::string_view property) {
  return bool_of(store, first_property(store, mrid, property), mrid, property);
}

// The `_at` forms take a position and a name number and so skip both lookups. In a loop over a
// class, get the number once from name_number and pass it along.
std::optional<std::string> property_text_at(const CgmesObjectStore& store, std::size_t index,
                                            std::optional<std::uint32_t> name) {
  return text_of(store, first_property_at(store, index, name));
}

std::optional<std::string_view> reference_view_at(const CgmesObjectStore& store,
                                                  std::size_t index,
                                                  std::optional<std::uint32_t> name) {
  return reference_of(store, first_property_at(store, index, name));
}

// Tells three cases apart: no reference at all, a reference whose object is not in the store (text
// without a position), and one that was found. The target is looked up at most once for each site
// while the caches last.
std::optional<ReferenceAt> reference_at(const CgmesObjectStore& store, std::size_t index,
                                        std::optional<std::uint32_t> name) {
  const auto text = reference_of(store, first_property_at(store, index, name));
  if (!text) return std::nullopt;
  auto& c = store.caches();
  // reference_of has just set `recent_site` for this value, so it is the right slot; no other
  // reading may come between.
  std::uint32_t& target = c.targets[c.recent_site];
  if (target == CgmesObjectStore::Caches::kUnresolved) {
    const auto at = store.position_of(*text);
    target = at ? static_cast<std::uint32_t>(*at) : CgmesObjectStore::Caches::kNowhere;
  }
  if (target == CgmesObjectStore::Caches::kNowhere) return ReferenceAt{*text, std::nullopt};
  return ReferenceAt{*text, std::size_t{target}};
}

TxResult<std::optional<double>> property_f64_at(const CgmesObjectStore& store, std::size_t index,
                                                std::optional<std::uint32_t> name) {
  const auto f = first_property_at(store, index, name);
  // The name is only used in an error, and number_of returns before that when nothing was found,
  // so the empty text does not show up in a message.
  return number_of(store, f, store.objects()[index].mrid, f ? store.name_of(*name) : "");
}

TxResult<std::optional<bool>> property_bool_at(const CgmesObjectStore& store, std::size_t index,
                                               std::optional<std::uint32_t> name) {
  const auto f = first_property_at(store, index, name);
  return bool_of(store, f, store.objects()[index].mrid, f ? store.name_of(*name) : "");
}

TxResult<std::optional<std::uint32_t>> property_u32(const CgmesObjectStore& store,
                                                    std::string_view mrid,
                                                    std::string_view property) {
  auto v = property_f64(store, mrid, property);
  if (!v) return std::move(v).error();
  if (!v.value()) return std::optional<std::uint32_t>{};
  const double x = *v.value();
  // The range is tested before the cast, because converting a double outside the target type is
  // undefined. 3 passes, while -1, 3.5 and 4294967296 are refused.
  if (x < 0 || x > 4294967295.0 || std::trunc(x) != x)
    return read_error(std::string(mrid) + " property " + std::string(property) +
                      " is not a valid unsigned integer: " + core::num::plain(x));
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(x));
}

std::optional<std::string> limit_type_kind(const CgmesObjectStore& store, std::string_view mrid,
                                           bool cgmes3) {
  auto v = property_reference(
      store, mrid,
      cgmes3 ? "eu:OperationalLimitType.kind" : "entsoe:OperationalLimitType.limitType");
  if (!v) return std::nullopt;
  const auto dot = v->rfind('.');
  // Keeps what follows the last dot of the referenced value: `LimitTypeKind.patl` gives `patl`.
  // Without a dot the whole value is returned.
  return dot == std::string::npos ? *v : v->substr(dot + 1);
}

// Answers which objects point at `target` through `property`. The first request for a property
// builds its map from target to positions, and later ones are plain lookups. That build marks
// every reference of the property as consumed, not just those to the target asked for.
std::span<const std::size_t> referring_objects(const CgmesObjectStore& store,
                                              std::string_view property, std::string_view target) {
  auto& c = store.caches();
  const auto* targets = c.reverse.find(property);
  if (!targets) {
    if (c.reverse_in_use) return {};
    c.reverse_in_use = true;
    // One pass over the store sorts all references by name number. Maps for further properties
    // then go through their own sites instead of the whole store.
    if (!c.reference_sites) {
      using Sites = CgmesObjectStore::Caches::Sites;
      auto sites = std::make_unique<std::vector<Sites>>(store.name_count());
      for (std::size_t i = 0; i < store.size(); ++i) {
        const auto& props = store.objects()[i].properties;
        for (std::size_t k = 0; k < props.size(); ++k)
          if (props[k].is_reference())
            (*sites)[props[k].name].emplace_back(static_cast<std::uint32_t>(i),
                                                 static_cast<std::uint32_t>(k));
      }
      c.reference_sites = std::move(sites);
    }
    CgmesObjectStore::Caches::Positions map;
    // For a name the store does not hold, the map stays empty and is kept all the same, so asking
    // again builds nothing. Objects are appended in store order, and one that refers to a target
    // twice is listed twice.
    if (const auto number = store.name_number(property))
      for (const auto& [i, k] : (*c.reference_sites)[*number]) {
        store.mark_consumed(i, k);
        positions_under(map, store.objects()[i].properties[k].value).push_back(i);
      }
    targets = c.reverse.try_emplace(std::string(property), std::move(map)).first;
    c.reverse_in_use = false;
  }
  const auto* hit = targets->find(target);
  if (!hit) return {};
  return *hit;
}

// Copies the identities out, so the result stays usable after the caches behind referring_objects
// are dropped.
std::vector<std::string> reverse_references(const CgmesObjectStore& store,
                                            std::string_view property, std::string_view target) {
  std::vector<std::string> out;
  for (std::size_t i : referring_objects(store, property, target))
    out.emplace_back(store.objects()[i].mrid);
  return out;
}

}  // namespace read

}  // namespace kelvane::tx::format::cgmes
