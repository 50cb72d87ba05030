// The JIIDM writer: the fresh XIIDM document transcribed element by element
// into IIDM JSON, attributes typed by name, repeated children grouped into
// arrays under plural keys.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/json/writer.hpp"
#include "core/table/flat_table.hpp"
#include "core/table/text_hasher.hpp"
#include "core/text/utf8.hpp"
#include "core/xml/tokenizer.hpp"
#include "tx/format/iidm/shared.hpp"
#include "tx/format/iidm/write/jiidm_stream.hpp"
#include "tx/format/iidm/write/writer.hpp"

namespace kelvane::tx::format::iidm {
namespace {

namespace codes = core::diagnostic::codes;

// The message becomes the error's text under the JIIDM label. TxError converts to any TxResult, so
// the functions below can return this call directly whatever value they promise.
TxError json_error(std::string message) {
  return TxError::emit(std::string(kJiidmLabel), std::move(message));
}

// Value holds a vector of Entry while Entry holds a Value by value. The vector member accepts an
// incomplete type, so Entry is declared here and defined once Value is complete.
struct Entry;

// One node of the JSON tree that the document conversion builds before printing. `kind` decides
// which member is read: `raw` for Raw, `items` for Array, `entries` for Object; the other members
// stay empty.
struct Value {
  enum class Kind : std::uint8_t { Raw, Array, Object } kind = Kind::Raw;
  // Finished JSON text, copied out as it stands. A string must already carry its quotes and
  // escapes when it is stored here, because write_value adds none.
  std::string raw;
  std::vector<Value> items;
  // A vector rather than a map, so that keys are printed in the order they were appended.
  std::vector<Entry> entries;
};

struct Entry {
  std::string first;
  Value second;
};

Value raw_value(std::string text) {
  Value v;
  v.raw = std::move(text);
  return v;
}

// Maps an element name to the key of the array that gathers it in its parent. An element with no
// row here is written as a plain entry under its own name.
struct ArrayKey {
  std::string_view element, key;
};
// A plural can't be derived by rule: "battery" gives "batteries", "inj" gives
// "fictitiousInjections" and "operationalLimitsGroup1" gives "operationalLimitsGroups1".
// JiidmStream keeps views of these keys in its frames, so they must stay in static storage.
constexpr ArrayKey kArrayKeys[] = {
    {"network", "networks"},
    {"hvdcLine", "hvdcLines"},
    {"extension", "extensions"},
    {"lccConverterStation", "lccConverterStations"},
    {"switch", "switches"},
    {"line", "lines"},
    {"step", "steps"},
    {"lineCommutatedConverter", "lineCommutatedConverters"},
    {"alias", "aliases"},
    {"load", "loads"},
    {"area", "areas"},
    {"internalConnection", "internalConnections"},
    {"battery", "batteries"},
    {"overloadManagementSystem", "overloadManagementSystems"},
    {"areaBoundary", "areaBoundaries"},
    {"property", "properties"},
    {"bus", "buses"},
    {"point", "points"},
    {"busbarSection", "busbarSections"},
    {"shunt", "shunts"},
    {"temporaryLimit", "temporaryLimits"},
    {"section", "sections"},
    {"boundaryLine", "boundaryLines"},
    {"shuntCompensator", "shuntCompensators"},
    {"danglingLine", "danglingLines"},
    {"staticVarCompensator", "staticVarCompensators"},
    {"dcNode", "dcNodes"},
    {"substation", "substations"},
    {"dcGround", "dcGrounds"},
    {"threeWindingsTransformer", "threeWindingsTransformers"},
    {"dcLine", "dcLines"},
    {"tieLine", "tieLines"},
    {"dcSwitch", "dcSwitches"},
    {"twoWindingsTransformer", "twoWindingsTransformers"},
    {"segment", "segments"},
    {"voltageAngleLimit", "voltageAngleLimits"},
    {"generator", "generators"},
    {"voltageLevel", "voltageLevels"},
    {"inj", "fictitiousInjections"},
    {"voltageSourceConverter", "voltageSourceConverters"},
    {"vscConverterStation", "vscConverterStations"},
    {"ground", "grounds"},
    {"operationalLimitsGroup", "operationalLimitsGroups"},
    {"operationalLimitsGroup1", "operationalLimitsGroups1"},
    {"operationalLimitsGroup2", "operationalLimitsGroups2"},
    {"operationalLimitsGroup3", "operationalLimitsGroups3"},
};

// One attribute order shared by all the elements named in the row. An attribute that the row
// doesn't list is still written, after the listed ones and in the order it arrived.
struct OrderRow {
  std::string_view elements;  // names separated by spaces
  std::string_view order;     // attribute names separated by spaces
};
// The row settles sequence only. An attribute also needs a type from the lists below or from
// attribute_type, or convert refuses it, so a new attribute usually means an edit in both places.
constexpr OrderRow kOrder[] = {
    {"network", "id caseDate forecastDistance sourceFormat minimumValidationLevel"},
    {"substation", "id name fictitious country tso geographicalTags"},
    {"voltageLevel", "id name fictitious nominalV lowVoltageLimit highVoltageLimit topologyKind"},
    {"busbarSection", "id name fictitious node"},
    {"bus", "id name fictitious v angle fictitiousP0 fictitiousQ0 nodes"},
    {"switch", "id name fictitious kind retained open node1 node2 bus1 bus2"},
    {"internalConnection", "node1 node2"},
    {"inj", "node fictitiousP0 fictitiousQ0"},
    {"load", "id name fictitious loadType p0 q0 node bus connectableBus p q"},
    {"generator",
     "id name fictitious energySource minP maxP ratedS voltageRegulatorOn targetP targetV targetQ "
     "isCondenser equivalentLocalTargetV node bus connectableBus p q"},
    {"battery", "id name fictitious targetP targetQ minP maxP node bus connectableBus p q"},
    {"shuntCompensator",
     "id name fictitious sectionCount solvedSectionCount voltageRegulatorOn targetV "
     "targetDeadband node bus connectableBus p q"},
    {"staticVarCompensator",
     "id name fictitious bMin bMax voltageSetpoint reactivePowerSetpoint regulationMode "
     "regulating node bus connectableBus p q"},
    {"boundaryLine",
     "id name fictitious p0 q0 r x g b generationVoltageRegulationOn generationMinP "
     "generationMaxP generationTargetP generationTargetV generationTargetQ node bus "
     "connectableBus pairingKey p q selectedOperationalLimitsGroupIds"},
    {"line",
     "id name fictitious r x g1 b1 g2 b2 voltageLevelId1 node1 bus1 connectableBus1 "
     "voltageLevelId2 node2 bus2 connectableBus2 p1 q1 p2 q2 selectedOperationalLimitsGroupIds1 "
     "selectedOperationalLimitsGroupIds2"},
    {"twoWindingsTransformer",
     "id name fictitious r x g b ratedU1 ratedU2 ratedS voltageLevelId1 node1 bus1 "
     "connectableBus1 voltageLevelId2 node2 bus2 connectableBus2 p1 q1 p2 q2 "
     "selectedOperationalLimitsGroupIds1 selectedOperationalLimitsGroupIds2"},
    {"threeWindingsTransformer",
     "id name fictitious r1 x1 g1 b1 ratedU1 ratedS1 r2 x2 g2 b2 ratedU2 ratedS2 r3 x3 g3 b3 "
     "ratedU3 ratedS3 ratedU0 voltageLevelId1 node1 bus1 connectableBus1 voltageLevelId2 node2 "
     "bus2 connectableBus2 voltageLevelId3 node3 bus3 connectableBus3 p1 q1 p2 q2 p3 q3 "
     "selectedOperationalLimitsGroupIds1 selectedOperationalLimitsGroupIds2 "
     "selectedOperationalLimitsGroupIds3"},
    {"ratioTapChanger phaseTapChanger ratioTapChanger1 ratioTapChanger2 ratioTapChanger3 "
     "phaseTapChanger1 phaseTapChanger2 phaseTapChanger3",
     "regulating lowTapPosition tapPosition solvedTapPosition targetDeadband "
     "loadTapChangingCapabilities regulationMode regulationValue"},
    {"step", "r x g b rho alpha"},
    {"terminalRef pccTerminal regulatingTerminal", "id side number"},
    {"currentLimits activePowerLimits apparentPowerLimits", "permanentLimitName permanentLimit"},
    {"temporaryLimit", "name acceptableDuration value fictitious"},
    {"operationalLimitsGroup operationalLimitsGroup1 operationalLimitsGroup2 "
     "operationalLimitsGroup3 extension boundaryRef voltageLevelRef",
     "id"},
    {"property", "name value"},
    {"alias", "type"},
    {"zipModel", "c0p c1p c2p c0q c1q c2q"},
    {"exponentialModel", "np nq"},
    {"shuntLinearModel", "bPerSection gPerSection maximumSectionCount"},
    {"section", "b g"},
    {"minMaxReactiveLimits", "minQ maxQ"},
    {"point", "p minQ maxQ"},
    {"hvdcLine",
     "id name fictitious r nominalV convertersMode activePowerSetpoint maxP converterStation1 "
     "converterStation2"},
    {"vscConverterStation",
     "id name fictitious voltageRegulatorOn lossFactor voltageSetpoint reactivePowerSetpoint "
     "node bus connectableBus p q"},
    {"lccConverterStation",
     "id name fictitious lossFactor powerFactor node bus connectableBus p q"},
    {"voltageSourceConverter",
     "id name fictitious dcNode1 dcConnected1 dcNode2 dcConnected2 idleLoss switchingLoss "
     "resistiveLoss controlMode targetP targetVdc node1 node2 bus1 connectableBus1 bus2 "
     "connectableBus2 voltageRegulatorOn voltageSetpoint reactivePowerSetpoint p1 q1 p2 q2 dcP1 "
     "dcI1 dcP2 dcI2"},
    {"lineCommutatedConverter",
     "id name fictitious dcNode1 dcConnected1 dcNode2 dcConnected2 idleLoss switchingLoss "
     "resistiveLoss controlMode targetP targetVdc node1 node2 bus1 connectableBus1 bus2 "
     "connectableBus2 reactiveModel powerFactor p1 q1 p2 q2 dcP1 dcI1 dcP2 dcI2"},
    {"dcNode", "id name fictitious nominalV v"},
    {"dcSwitch", "id name fictitious dcNode1 dcNode2 kind open r"},
    {"dcLine", "id name fictitious dcNode1 dcNode2 r connected1 connected2 dcP1 dcI1 dcP2 dcI2"},
    {"dcGround", "id name fictitious dcNode r connected dcP dcI"},
    {"area", "id name fictitious areaType interchangeTarget"},
    {"areaBoundary", "ac type"},
    {"tieLine", "id name fictitious boundaryLineId1 boundaryLineId2"},
    {"segment", "minV maxV k"},
    {"activePowerControl", "participate droop participationFactor maxTargetP minTargetP"},
};
// Used for elements that no row of kOrder names, such as "ground" or "slackTerminal".
constexpr std::string_view kDefaultOrder = "id name fictitious";

// Decides how an attribute's text is checked and printed. None means that no list knows the name,
// which convert turns into an error. JiidmStream stores the type as a std::uint8_t, so the values
// must fit that width.
enum class Type : std::uint8_t { None, Boolean, Integer, IntegerList, StringList, String, Number };

// These five lists type an attribute by its name alone, whatever element carries it. "value" and
// "nodes" are in none of them because attribute_type answers for both before it looks here.
constexpr std::string_view kBooleans =
    "ac connected connected1 connected2 dcConnected1 dcConnected2 fictitious "
    "generationVoltageRegulationOn isCondenser loadTapChangingCapabilities open participate "
    "regulating retained voltageRegulatorOn";
constexpr std::string_view kIntegers =
    "acceptableDuration forecastDistance lowTapPosition maximumSectionCount node node1 node2 "
    "node3 sectionCount solvedSectionCount solvedTapPosition tapPosition";
constexpr std::string_view kStringLists =
    "geographicalTags selectedOperationalLimitsGroupIds selectedOperationalLimitsGroupIds1 "
    "selectedOperationalLimitsGroupIds2 selectedOperationalLimitsGroupIds3";
constexpr std::string_view kStrings =
    "areaType boundaryLineId1 boundaryLineId2 bus bus1 bus2 bus3 caseDate connectableBus "
    "connectableBus1 connectableBus2 connectableBus3 controlMode converterStation1 "
    "converterStation2 convertersMode country dcNode dcNode1 dcNode2 energySource id kind "
    "loadType minimumValidationLevel name number pairingKey permanentLimitName reactiveModel "
    "regulationMode side sourceFormat topologyKind tso type voltageLevelId1 voltageLevelId2 "
    "voltageLevelId3";
constexpr std::string_view kNumbers =
    "activePowerSetpoint alpha angle b b1 b2 b3 bMax bMin bPerSection c0p c0q c1p c1q c2p c2q "
    "dcI dcI1 dcI2 dcP dcP1 dcP2 droop equivalentLocalTargetV fictitiousP0 fictitiousQ0 g g1 g2 "
    "g3 gPerSection generationMaxP generationMinP generationTargetP generationTargetQ "
    "generationTargetV highVoltageLimit idleLoss interchangeTarget k lossFactor lowVoltageLimit "
    "maxP maxQ maxTargetP maxV minP minQ minTargetP minV nominalV np nq p p0 p1 p2 p3 "
    "participationFactor permanentLimit powerFactor q q0 q1 q2 q3 r r1 r2 r3 ratedS ratedS1 "
    "ratedS2 ratedS3 ratedU0 ratedU1 ratedU2 ratedU3 reactivePowerSetpoint regulationValue "
    "resistiveLoss rho switchingLoss targetDeadband targetP targetQ targetV targetVdc v "
    "voltageSetpoint x x1 x2 x3";

// Splits a space-separated list into its words.
template <class F>
void each_word(std::string_view list, F&& f) {
  std::size_t pos = 0;
  while (pos < list.size()) {
    std::size_t end = list.find(' ', pos);
    if (end == std::string_view::npos) end = list.size();
    // Two blanks in a row would give an empty word; the test drops it, so callers see only real
    // words.
    if (end > pos) f(list.substr(pos, end - pos));
    pos = end + 1;
  }
}

// The type, order and array tables, indexed once.
struct Tables {
  core::table::TextViewMap<Type> types;
  using Positions = core::table::TextViewMap<std::size_t>;
  // The index of a row here equals its index in kOrder, and order_of stores that index. The
  // default order must stay the last element, since order_index finds it by size.
  std::vector<Positions> orders;  // per order row, then the default order
  // Looked up for every element written: flat tables.
  core::table::FlatMap<std::string_view, std::size_t> order_of;
  core::table::FlatMap<std::string_view, std::string_view> array_key;

  Tables() {
    // Earlier lists win, as the tests did in this order.
    const std::pair<std::string_view, Type> lists[] = {{kNumbers, Type::Number},
                                                       {kStrings, Type::String},
                                                       {kStringLists, Type::StringList},
                                                       {kIntegers, Type::Integer},
                                                       {kBooleans, Type::Boolean}};
    for (const auto& [list, type] : lists) {
      // Assignment overwrites, so a name present in two lists would end with the type of the list
      // that stands later in `lists`.
      each_word(list, [&, t = type](std::string_view w) { types[w] = t; });
    }
    for (const auto& row : kOrder) {
      Positions positions;
      std::size_t i = 0;
      each_word(row.order, [&](std::string_view w) { positions.emplace(w, i++); });
      // orders.size() is read before the row is pushed, which makes it the index the row is about
      // to get. Moving the push above this line would shift every element to the next row.
      // try_emplace lets the first row that names an element keep it.
      each_word(row.elements, [&](std::string_view w) { order_of.try_emplace(w, orders.size()); });
      orders.push_back(std::move(positions));
    }
    Positions positions;
    std::size_t i = 0;
    each_word(kDefaultOrder, [&](std::string_view w) { positions.emplace(w, i++); });
    orders.push_back(std::move(positions));
    for (const auto& row : kArrayKeys) array_key.try_emplace(row.element, row.key);
  }
};

// Built on the first call and shared from then on; C++ makes the initialisation of a local static
// run once even with several threads. The maps hold views into the constexpr lists, which live as
// long as the program.
const Tables& tables() {
  static const Tables t;
  return t;
}

// Two names are settled before the lists. "value" is text on a property and a number on other
// elements, such as the value of a temporaryLimit; "nodes" is a comma-separated integer list.
Type attribute_type(std::string_view element, std::string_view name) {
  if (name == "value") return element == "property" ? Type::String : Type::Number;
  if (name == "nodes") return Type::IntegerList;
  const auto& t = tables().types;
  auto it = t.find(name);
  return it == t.end() ? Type::None : it->second;
}

std::size_t order_index(std::string_view element) {
  const auto& t = tables();
  const std::size_t* at = t.order_of.find(element);
  // The last row is the default order, so an element unknown to kOrder still gets a valid index
  // and callers needn't test for one.
  return at == nullptr ? t.orders.size() - 1 : *at;
}

const Tables::Positions& order_of(std::string_view element) {
  return tables().orders[order_index(element)];
}

std::size_t position_in(const Tables::Positions& order, std::string_view word) {
  auto it = order.find(word);
  // npos is the largest std::size_t, so words outside the order sort behind the listed ones and
  // compare equal to each other. A stable sort then leaves them in arrival order.
  return it == order.end() ? std::string_view::npos : it->second;
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  core::json::append_quoted(out, text, core::json::Escape::Controls);
  return out;
}

// Gives the canonical decimal text of a 64-bit signed integer: "+7" becomes "7", "-007" becomes
// "-7" and "-0" becomes "0". Empty text, a lone sign, any other character and a value outside the
// range give nullopt.
std::optional<std::string> integer_text(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t v = 0;
  // The number is put together again without a plus sign, because from_chars accepts a leading
  // minus but no plus.
  std::string buf;
  if (negative) buf += '-';
  buf += digits;
  auto [end, ec] = std::from_chars(buf.data(), buf.data() + buf.size(), v);
  if (ec != std::errc() || end != buf.data() + buf.size()) return std::nullopt;
  return std::to_string(v);
}

// Checks the JSON number grammar and nothing else. "1e+5" passes, while "+1", ".5", "5." and "1."
// do not. The size of the value isn't looked at, so "1e999" passes too.
bool json_number_syntax(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto digit = [&](std::size_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
  if (i < n && s[i] == '-') ++i;
  if (!digit(i)) return false;
  // JSON allows no digits after a leading zero. For "012" the scan moves past the zero, finds
  // neither a point nor an exponent, and the final test fails because i is 1 and n is 3.
  if (s[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == n;
}

// Accepts decimal text with a finite double value. Text that is already valid JSON is returned
// character for character; other accepted spellings are formatted anew from the parsed value.
std::optional<std::string> number_text(std::string_view text) {
  std::string_view t = text;
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  // from_chars would also read "inf" and "nan", so letters other than the exponent mark are
  // refused first.
  for (char c : t) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+'))
      return std::nullopt;
  }
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) {
    // from_chars refuses ".5" and "5."; those are decimal numbers too.
    std::string fixed(t);
    // The sign is taken off so that the point can be tested as the first character: "-.5" gives
    // the body ".5", then "0.5", and the sign is put back for "-0.5".
    const bool neg = !fixed.empty() && fixed[0] == '-';
    std::string body = neg ? fixed.substr(1) : fixed;
    if (!body.empty() && body[0] == '.') body.insert(0, "0");
    const auto dot = body.find('.');
    // A point with no digit after it gets a zero, at the end of the text or before an exponent:
    // "5." becomes "5.0" and "5.e3" becomes "5.0e3".
    if (dot != std::string::npos &&
        (dot + 1 == body.size() || !(body[dot + 1] >= '0' && body[dot + 1] <= '9')))
      body.insert(dot + 1, "0");
    fixed = (neg ? "-" : "") + body;
    auto [e2, ec2] = std::from_chars(fixed.data(), fixed.data() + fixed.size(), v);
    if (ec2 != std::errc() || e2 != fixed.data() + fixed.size() || !std::isfinite(v))
      return std::nullopt;
  }
  // The test is on `text`, not on `t`, so a leading plus sign leads to formatting: "+1.5" is
  // printed from the parsed value, whereas "1.50" keeps its trailing zero.
  if (json_number_syntax(text)) return std::string(text);
  return format_number(v);
}

// Turns one attribute into a Value or an error that names the attribute, its element and the
// offending text. JiidmStream reaches it through render for texts that its short paths don't take,
// so both ways of writing share these checks.
TxResult<Value> convert(std::string_view element, std::string_view name, std::string_view text) {
  const auto fail = [&](std::string_view what) -> TxResult<Value> {
    return json_error("attribute `" + std::string(name) + "` on `" + std::string(element) + "` " +
                      std::string(what) + ": `" + std::string(text) + "`");
  };
  switch (attribute_type(element, name)) {
    case Type::None:
      return json_error("attribute `" + std::string(name) + "` on `" + std::string(element) +
                        "` has no JIIDM type");
    case Type::Boolean:
      if (text != "true" && text != "false") return fail("is not a boolean");
      return raw_value(std::string(text));
    case Type::Integer: {
      auto v = integer_text(text);
      if (!v) return fail("is not an integer");
      return raw_value(std::move(*v));
    }
    case Type::Number: {
      auto v = number_text(text);
      if (!v) return fail("is not a finite number");
      return raw_value(std::move(*v));
    }
    case Type::String:
      return raw_value(quote(text));
    // "0, 3,5" gives the items 0, 3 and 5, since blanks around a piece are stripped. An empty
    // piece is no integer, so empty text, "1,,2" and "1,2," are all errors.
    case Type::IntegerList: {
      Value arr;
      arr.kind = Value::Kind::Array;
      std::size_t pos = 0;
      while (true) {
        std::size_t end = text.find(',', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(pos, end - pos);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t' ||
                                  piece.front() == '\n' || piece.front() == '\r'))
          piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t' ||
                                  piece.back() == '\n' || piece.back() == '\r'))
          piece.remove_suffix(1);
        auto v = integer_text(piece);
        if (!v) return fail("is not an integer list");
        arr.items.push_back(raw_value(std::move(*v)));
        // The piece that runs to the end of the text is the last one. A trailing comma leaves
        // `end` short of the end, so one more round runs and meets the empty piece.
        if (end == text.size()) break;
        pos = end + 1;
      }
      return arr;
    }
    case Type::StringList: {
      auto names = parse_selected_limit_groups(text);
      // The parser's own error is passed on as it is, without the attribute and element names that
      // `fail` would add.
      if (!names.ok()) return std::move(names).error();
      Value arr;
      arr.kind = Value::Kind::Array;
      for (const auto& n : names.value()) arr.items.push_back(raw_value(quote(n)));
      return arr;
    }
  }
  return json_error("attribute has no JIIDM type");
}

// An element whose start tag has been read but whose end has not. Children that close in the
// meantime leave their finished entries in `entries`, so the parent is complete when its own end
// arrives.
struct Open {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::string> namespaces;
  std::vector<Entry> entries;
  // Empty optional means that no text was seen, in which case no "content" entry is written.
  std::optional<std::string> text;
};

struct Extension {
  std::string_view path, name, version;
};
// Pairs a namespace URI with the extension name and version announced at the root. The URI is
// compared whole, so a new version of an extension needs a row of its own; a URI without a row is
// passed over.
constexpr Extension kExtensions[] = {
    {"http://www.itesla_project.eu/schema/iidm/ext/active_power_control/1_0", "activePowerControl",
     "1.0"},
    {"http://www.powsybl.org/schema/iidm/ext/active_power_control/1_1", "activePowerControl",
     "1.1"},
    {"http://www.powsybl.org/schema/iidm/ext/active_power_control/1_2", "activePowerControl",
     "1.2"},
    {"http://www.powsybl.org/schema/iidm/ext/slack_terminal/1_5", "slackTerminal", "1.5"},
};

// Turns a finished element into a JSON object and hands it to its parent, or to `root` if there is
// none. The caller has already taken `el` off the stack, so an empty stack means that `el` is the
// document's root.
std::optional<TxError> close_element(Open el, std::vector<Open>& stack,
                                     std::optional<Value>& root) {
  Value obj;
  obj.kind = Value::Kind::Object;
  if (stack.empty()) {
    // The version and the extension list come before the root's attributes. JiidmStream::end_start
    // writes the same two entries by hand, and jiidm_write may use either road, so a change here
    // is needed there as well.
    obj.entries.push_back(Entry{"version", raw_value(quote("1.17"))});
    Value versions;
    versions.kind = Value::Kind::Array;
    for (const auto& ns : el.namespaces) {
      for (const auto& ext : kExtensions) {
        if (ns != ext.path) continue;
        Value e;
        e.kind = Value::Kind::Object;
        e.entries.push_back(Entry{"extensionName", raw_value(quote(ext.name))});
        e.entries.push_back(Entry{"version", raw_value(quote(ext.version))});
        versions.items.push_back(std::move(e));
      }
    }
    // With no known extension namespace the key is left out rather than written with an empty
    // array.
    if (!versions.items.empty())
      obj.entries.push_back(Entry{"extensionVersions", std::move(versions)});
  }
  const auto& order = order_of(el.name);
  // For a load with p0, id, q0 the positions are 4, 0 and 5, so id comes first. The sort has to be
  // stable, because attributes outside the order share the position npos and must keep their
  // arrival order.
  std::stable_sort(el.attributes.begin(), el.attributes.end(), [&](const auto& a, const auto& b) {
    return position_in(order, a.first) < position_in(order, b.first);
  });
  for (const auto& [name, text] : el.attributes) {
    auto v = convert(el.name, name, text);
    if (!v.ok()) return std::move(v).error();
    obj.entries.push_back(Entry{name, std::move(v).value()});
  }
  if (el.text) obj.entries.push_back(Entry{"content", raw_value(quote(*el.text))});
  // Children follow the attributes and the text, in the order in which their keys first appeared.
  for (auto& e : el.entries) obj.entries.push_back(std::move(e));
  if (stack.empty()) {
    root = std::move(obj);
    return std::nullopt;
  }
  Open& parent = stack.back();
  if (const std::string_view* key = tables().array_key.find(std::string_view(el.name))) {
    const std::string_view row_key = *key;
    // Looks for an array begun by an earlier sibling, however many other children came between.
    // For line, load, line the result is "lines" with two items, then "loads" with one: the array
    // keeps the place of its first child.
    for (auto& e : parent.entries) {
      if (e.first == row_key) {
        if (e.second.kind == Value::Kind::Array) {
          e.second.items.push_back(std::move(obj));
          return std::nullopt;
        }
        break;
      }
    }
    // Even a single child is wrapped in an array, so the shape of the output doesn't depend on how
    // many there are.
    Value arr;
    arr.kind = Value::Kind::Array;
    arr.items.push_back(std::move(obj));
    parent.entries.push_back(Entry{std::string(row_key), std::move(arr)});
    return std::nullopt;
  }
  parent.entries.push_back(Entry{el.name, std::move(obj)});
  return std::nullopt;
}

// Prints the tree by recursion. The caller has already written whatever precedes the value on its
// line; `indent` is the column for the closing brace, and an object's keys stand two further in.
void write_value(const Value& v, std::size_t indent, std::string& out) {
  switch (v.kind) {
    case Value::Kind::Raw:
      out += v.raw;
      return;
    case Value::Kind::Array:
      if (v.items.empty()) {
        out += "[ ]";
        return;
      }
      out += "[ ";
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ", ";
        // The indent is passed on unchanged, so an object in an array opens on the array's line
        // and its keys stand only two columns deeper than the array's own key.
        write_value(v.items[i], indent, out);
      }
      out += " ]";
      return;
    case Value::Kind::Object:
      if (v.entries.empty()) {
        out += "{ }";
        return;
      }
      out += "{\n";
      for (std::size_t i = 0; i < v.entries.size(); ++i) {
        if (i) out += ",\n";
        out.append(indent + 2, ' ');
        out += quote(v.entries[i].first);
        out += " : ";
        write_value(v.entries[i].second, indent + 2, out);
      }
      out += '\n';
      out.append(indent, ' ');
      out += '}';
      return;
  }
}

std::string_view local_name(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Copies a start tag into an Open, with entity references resolved. Nothing in the result refers
// to the tokenizer's input any more.
TxResult<Open> open_element(const core::xml::Tokenizer& tok, const core::xml::Event& ev) {
  Open el;
  auto name = utf8_error(ev.raw);
  if (!name.ok()) return std::move(name).error();
  el.name = std::move(name).value();
  auto reader = tok.attributes(ev);
  core::xml::Attribute a;
  while (reader.next(a)) {
    // Only the check for valid UTF-8 matters here; the name that is stored comes from `a.name`
    // below.
    auto key = utf8_error(a.name);
    if (!key.ok()) return json_error(std::move(key).error().display());
    std::string value;
    std::size_t fault = 0;
    if (!core::xml::unescape_append(a.value, value, fault)) {
      return json_error("fresh XIIDM carries an entity reference outside the predefined set");
    }
    // Namespace declarations are kept apart: they would have no JIIDM type as attributes, and
    // close_element needs their URIs at the root. Other names lose their prefix.
    if (a.name == "xmlns" || a.name.substr(0, 6) == "xmlns:") {
      el.namespaces.push_back(std::move(value));
    } else {
      el.attributes.emplace_back(std::string(local_name(a.name)), std::move(value));
    }
  }
  // The loop ends the same way on a fault as at the end of the attributes, so the reader has to be
  // asked which of the two it was.
  if (reader.error()) return json_error(reader.error()->message);
  return el;
}

}  // namespace

namespace {

// An integer text that `integer_text` would give back unchanged.
bool plain_integer(std::string_view t) {
  std::size_t i = 0;
  if (!t.empty() && t[0] == '-') i = 1;
  const std::size_t digits = t.size() - i;
  // Eighteen digits always fit a 64-bit signed integer, whose largest value has nineteen. Longer
  // texts aren't refused for good; they take the slower path through convert, which checks the
  // range.
  if (digits == 0 || digits > 18) return false;
  // "007" and "-0" would come back from integer_text as "7" and "0", so they aren't plain. A lone
  // "0" is.
  if (t[i] == '0' && (digits > 1 || i == 1)) return false;
  for (; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

// The JSON value of one attribute, as the conversion of a document makes it.
std::optional<TxError> render(std::string_view element, std::string_view name, Type type,
                              std::string_view text, bool number, std::string& out) {
  // Text given through number() is tested for grammar only, so its caller must pass a finite
  // value: "1e999" would be copied here. Text given through attribute() goes on to convert, which
  // parses it and refuses that one.
  if (type == Type::Number && number && json_number_syntax(text)) {
    out += text;
    return std::nullopt;
  }
  if (type == Type::String) {
    core::json::append_quoted(out, text, core::json::Escape::Controls);
    return std::nullopt;
  }
  if (type == Type::Boolean && (text == "true" || text == "false")) {
    out += text;
    return std::nullopt;
  }
  if (type == Type::Integer && plain_integer(text)) {
    out += text;
    return std::nullopt;
  }
  // Lists, unusual spellings and faulty texts end up here. On an error nothing has been added to
  // `out` for the value, though the caller has already written the key.
  auto v = convert(element, name, text);
  if (!v.ok()) return std::move(v).error();
  // convert yields raw values and arrays of raw values, never objects, so the indent isn't used
  // and 0 will do.
  write_value(v.value(), 0, out);
  return std::nullopt;
}

// Entries and closing braces start on a line of their own, indented: the
// line break and blanks are copied from one line of blanks where the
// indent fits in it, and an entry's lead, key and separator are put
// together before they are appended at once.
constexpr std::size_t kMaxIndent = 120;
// Bounds the stack buffer in put_entry_lead. Longer keys are still written correctly, by the
// appends at the end of that function.
constexpr std::size_t kShortKey = 48;
// One newline followed by 120 blanks, built at compile time. Copying the first `spaces` + 1 bytes
// gives a line break with any indent up to kMaxIndent.
constexpr auto kLineBreakLead = [] {
  std::array<char, kMaxIndent + 1> a{};
  a[0] = '\n';
  for (std::size_t i = 1; i < a.size(); ++i) a[i] = ' ';
  return a;
}();

// `first` (',' or '{'), a line break, `spaces` blanks, the quoted key and
// " : ".
void put_entry_lead(std::string& out, char first, std::size_t spaces, std::string_view key) {
  if (spaces <= kMaxIndent && key.size() <= kShortKey) {
    char text[1 + kMaxIndent + 1 + 6 * kShortKey + 2 + 3];
    char* p = text;
    *p++ = first;
    std::memcpy(p, kLineBreakLead.data(), spaces + 1);
    p += spaces + 1;
    p = core::json::write_quoted(p, key, core::json::Escape::Controls);
    std::memcpy(p, " : ", 3);
    out.append(text, static_cast<std::size_t>(p + 3 - text));
    return;
  }
  out += first;
  out += '\n';
  out.append(spaces, ' ');
  core::json::append_quoted(out, key, core::json::Escape::Controls);
  out.append(" : ", 3);
}

// A line break, `spaces` blanks and '}'.
void put_closing_brace(std::string& out, std::size_t spaces) {
  if (spaces <= kMaxIndent) {
    // For 4 blanks, 5 bytes are copied, the brace goes to index 5 and 6 bytes are appended. At the
    // limit of 120 the brace takes the last of the 122 bytes.
    char text[kMaxIndent + 2];
    std::memcpy(text, kLineBreakLead.data(), spaces + 1);
    text[spaces + 1] = '}';
    out.append(text, spaces + 2);
    return;
  }
  out += '\n';
  out.append(spaces, ' ');
  out += '}';
}

}  // namespace

// Writes the key or comma that introduces the element in its parent and sets up its frame. The
// parent's end_start must have run by then, since its attributes are only buffered until that call
// and have to precede its children.
void JiidmStream::begin(std::string_view element) {
  const std::string_view local = local_name(element);
  if (depth_ > 0) {
    Frame& parent = frames_[depth_ - 1];
    if (const std::string_view* key = tables().array_key.find(local)) {
      // The sibling just before was of the same kind and its array is still open, so a comma is
      // enough to continue it.
      if (parent.array == *key) {
        out_.append(", ", 2);
      } else {
        close_array(parent);
        // The output is append-only, so an array that was closed can't be reopened. Substations,
        // then lines, then substations again would put the key "substations" into the object
        // twice; the flag tells jiidm_write to discard this text and convert the whole document.
        for (std::string_view k : parent.closed)
          if (k == *key) regrouped_ = true;
        entry(parent, *key);
        out_.append("[ ", 2);
        parent.array = *key;
      }
    } else {
      close_array(parent);
      entry(parent, local);
    }
  }
  // Frames stay in place after end() and are reused by later elements at the same depth. That is
  // why each piece of state is reset below; `attrs` keeps its old slots and only the count goes
  // back to 0.
  if (frames_.size() == depth_) frames_.emplace_back();
  Frame& f = frames_[depth_];
  f.name.assign(local);
  f.order = order_index(local);
  // Two columns per nesting level, whether or not the element sits in an array, which matches the
  // indents that write_value produces.
  f.level = depth_ == 0 ? 0 : frames_[depth_ - 1].level + 2;
  f.opened = false;
  f.array = {};
  f.closed.clear();
  f.n_attrs = 0;
  f.namespaces.clear();
  ++depth_;
}

void JiidmStream::namespace_uri(std::string_view uri) {
  frames_[depth_ - 1].namespaces.emplace_back(uri);
}

// Takes the next attribute slot of the current element and fills in its position and type. Slots
// left from earlier elements are overwritten instead of freed, so their strings can reuse their
// storage.
JiidmStream::Attr& JiidmStream::next_attr(std::string_view name, std::string_view text) {
  Frame& f = frames_[depth_ - 1];
  if (f.attrs.size() == f.n_attrs) f.attrs.emplace_back();
  Attr& a = f.attrs[f.n_attrs++];
  a.name.assign(name);
  a.text.assign(text);
  if (name == "value") {
    // Its type follows the element, not the name alone.
    a.position = position_in(tables().orders[f.order], name);
    a.type = static_cast<std::uint8_t>(attribute_type(f.name, name));
  } else {
    // Placed by the name's length and three of its bytes; a slot counts
    // only when its order row and whole name match. The mixer is this
    // cache's own, not the core table's: with `core::table::mix` more of
    // the attribute names of one element share a slot of the 512, and a
    // JIIDM write of a 20,000-bus network (bench_iidm_write, callgrind)
    // took 3,990.9 M instructions here against 4,028.4 M (low bits of the
    // core mix) and 4,078.0 M (its high bits).
    const std::size_t n = name.size();
    // The length sits above the three name bytes and the order row above both, so none of them
    // overlap. For "node1" the bytes are 'n', 'd' and '1', with length 5; "node2" differs in the
    // last byte alone, which the mixing below spreads over the hash.
    std::uint64_t h = (f.order << 32) ^ (n << 24);
    if (n > 0) {
      h ^= static_cast<unsigned char>(name[0]) | static_cast<unsigned char>(name[n / 2]) << 8 |
           static_cast<std::uint64_t>(static_cast<unsigned char>(name[n - 1])) << 16;
    }
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 31;
    h *= 0x94d049bb133111ebULL;
    // Masking with size - 1 works as a remainder only while the size is a power of two, so the
    // cache must keep such a size.
    Known& k = known_[(h >> 40) & (known_.size() - 1)];
    // Different names may land in one slot; the newer one then replaces the older. That costs a
    // fresh lookup but can't give a wrong answer, because the row and the full name are compared
    // first.
    if (k.order != f.order || k.name != name) {
      k.order = f.order;
      k.name.assign(name);
      k.position = position_in(tables().orders[f.order], name);
      k.type = static_cast<std::uint8_t>(attribute_type(f.name, name));
    }
    a.position = k.position;
    a.type = k.type;
  }
  // The slot may still hold the flag of an earlier attribute. number() sets it again after this
  // call.
  a.number = false;
  return a;
}

void JiidmStream::attribute(std::string_view name, std::string_view text) {
  next_attr(name, text);
}

void JiidmStream::number(std::string_view name, std::string_view text) {
  next_attr(name, text).number = true;
}

void JiidmStream::entry(Frame& f, std::string_view key) {
  // The opening brace is written with the first entry, not in begin(), so an element that never
  // gets an entry can still be written as "{ }" by end().
  put_entry_lead(out_, f.opened ? ',' : '{', f.level + 2, key);
  f.opened = true;
}

// Does nothing when no array is open, so callers needn't check. The key is remembered in `closed`,
// which is how begin() notices a kind of child that comes back later.
void JiidmStream::close_array(Frame& f) {
  if (f.array.empty()) return;
  out_.append(" ]", 2);
  f.closed.push_back(f.array);
  f.array = {};
}

// Writes the buffered attributes once all of them are known, since they may arrive in any order.
// Namespaces, too, must have been given by now: the root's extension list is made here.
void JiidmStream::end_start() {
  Frame& f = frames_[depth_ - 1];
  if (depth_ == 1) {
    entry(f, "version");
    out_ += "\"1.17\"";
    bool any = false;
    for (const auto& ns : f.namespaces) {
      for (const auto& ext : kExtensions) {
        if (ns != ext.path) continue;
        if (!any) {
          entry(f, "extensionVersions");
          out_ += "[ ";
          any = true;
        } else {
          out_ += ", ";
        }
        out_ += "{\n";
        // The objects are items of an array at level + 2, so their keys stand at level + 4 and
        // their braces close at level + 2. For the root that is 4 and 2, as in write_value.
        out_.append(f.level + 4, ' ');
        out_ += "\"extensionName\" : ";
        core::json::append_quoted(out_, ext.name, core::json::Escape::Controls);
        out_ += ",\n";
        out_.append(f.level + 4, ' ');
        out_ += "\"version\" : ";
        core::json::append_quoted(out_, ext.version, core::json::Escape::Controls);
        out_ += '\n';
        out_.append(f.level + 2, ' ');
        out_ += '}';
      }
    }
    if (any) out_ += " ]";
  }
  // Insertion sort: stable, and the lists are short.
  auto* a = f.attrs.data();
  for (std::size_t i = 1; i < f.n_attrs; ++i) {
    // The strict comparison never swaps equal positions, so attributes outside the order stay as
    // they arrived, just as with the stable sort in close_element.
    for (std::size_t j = i; j > 0 && a[j].position < a[j - 1].position; --j)
      std::swap(a[j], a[j - 1]);
  }
  for (std::size_t i = 0; i < f.n_attrs; ++i) {
    entry(f, a[i].name);
    // An error is recorded and the loop goes on. The key is already in the output without a value
    // at that point, so the text is of no use once fail has been called.
    if (auto e = render(f.name, a[i].name, static_cast<Type>(a[i].type), a[i].text, a[i].number,
                        out_)) fail(std::move(*e));
  }
}

// Doesn't close an open array, so it has to be called after end_start and before the first grouped
// child.
void JiidmStream::content(std::string_view text) {
  Frame& f = frames_[depth_ - 1];
  entry(f, "content");
  core::json::append_quoted(out_, text, core::json::Escape::Controls);
}

void JiidmStream::end() {
  Frame& f = frames_[depth_ - 1];
  // The last group of children has no following sibling to close its array, so that happens here,
  // before the brace.
  close_array(f);
  if (f.opened) {
    put_closing_brace(out_, f.level);
  } else {
    out_.append("{ }", 3);
  }
  --depth_;
  // The root's end finishes the document with a line break, as xiidm_to_jiidm does after printing
  // its tree.
  if (depth_ == 0) out_ += '\n';
}

// Reads the XML in one pass with a stack of open elements, builds the Value tree from the
// innermost elements outwards, and prints it at the end. An error at any point drops the partial
// tree.
TxResult<std::string> xiidm_to_jiidm(std::string_view xml) {
  core::xml::TokenizerOptions options;
  options.trim_text = true;
  options.check_end_names = true;
  core::xml::Tokenizer tok(xml, options);
  std::vector<Open> stack;
  std::optional<Value> root;
  core::xml::Event ev;
  while (true) {
    if (!tok.next(ev)) return json_error("fresh XIIDM is malformed: " + tok.error().message);
    using K = core::xml::EventKind;
    if (ev.kind == K::Eof) break;
    switch (ev.kind) {
      case K::Start: {
        auto el = open_element(tok, ev);
        if (!el.ok()) return std::move(el).error();
        stack.push_back(std::move(el).value());
        break;
      }
      case K::Empty: {
        auto el = open_element(tok, ev);
        if (!el.ok()) return std::move(el).error();
        // An empty element never goes on the stack; it is closed at once, with the stack top as
        // its parent. If it is the root, the stack is empty and close_element treats it so.
        if (auto e = close_element(std::move(el).value(), stack, root)) return *e;
        break;
      }
      case K::End: {
        if (stack.empty()) return json_error("fresh XIIDM closes an unopened element");
        // The element is popped before it is closed, because close_element takes the new top of
        // the stack as the parent.
        Open el = std::move(stack.back());
        stack.pop_back();
        if (auto e = close_element(std::move(el), stack, root)) return *e;
        break;
      }
      case K::Text:
      case K::CData: {
        if (stack.empty()) return json_error("fresh XIIDM has text outside an element");
        auto& t = stack.back().text;
        // Text may arrive in several pieces, split by references or CDATA sections, and each is
        // appended to the last. "a&amp;b" gives a text, a reference and a text, which join to
        // "a&b".
        if (!t) t.emplace();
        *t += ev.raw;
        break;
      }
      case K::Reference: {
        if (stack.empty()) return json_error("fresh XIIDM has text outside an element");
        auto v = core::xml::decode_char_reference(ev.raw);
        if (!v) {
          return json_error("fresh XIIDM carries an entity reference outside the predefined set");
        }
        auto& t = stack.back().text;
        if (!t) t.emplace();
        *t += *v;
        break;
      }
      case K::DocType:
        return json_error("fresh XIIDM carries a DTD");
      default:
        break;
    }
  }
  // `root` is set only when an outermost element closes, so a document holding nothing but
  // comments ends here.
  if (!root) return json_error("fresh XIIDM has no root element");
  std::string out;
  // Only a first guess at the size; the string grows if the JSON turns out longer.
  out.reserve(xml.size());
  write_value(*root, 0, out);
  out += '\n';
  return out;
}

// Tries the direct road first, which writes JSON without building XML or a tree. Only when that
// run reports `regrouped` is the network written as XIIDM and converted.
TxResult<XiidmOutput> jiidm_write(const network::BalancedNetwork& net, LossReport& losses) {
  bool regrouped = false;
  auto xml = jiidm_write_direct(net, regrouped, losses);
  // Tested before xml.ok(), since the direct result is thrown away in this case whether it
  // succeeded or not.
  if (regrouped) {
    // Children of one kind apart from each other: the conversion of the
    // whole document gathers them.
    xml = xiidm_write(net, losses);
    if (!xml.ok()) return std::move(xml).error();
    auto json = xiidm_to_jiidm(xml.value().text);
    if (!json.ok()) return std::move(json).error();
    // Only the text is exchanged; the other members of the output stay as xiidm_write filled them.
    xml.value().text = std::move(json).value();
  }
  if (!xml.ok()) return std::move(xml).error();
  // The notes are kinds of the writer's family: the JIIDM road renders them
  // under its own codes.
  return xml;
}

// For callers that don't want the loss report: it is collected as usual and dropped on return.
TxResult<XiidmOutput> jiidm_write(const network::BalancedNetwork& net) {
  LossReport losses;
  return jiidm_write(net, losses);
}

}  // namespace kelvane::tx::format::iidm
