// JIIDM input: a JSON document turned into the element events of the XML
// form, fed to the same event loop.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/num/format.hpp"
#include "core/num/shortest.hpp"
#include "core/text/bits.hpp"
#include "core/text/utf8.hpp"
#include "tx/format/iidm/document/document.hpp"
#include "tx/format/iidm/json/jiidm_document.hpp"
#include "tx/format/iidm/json/jiidm_tokens.hpp"
#include "tx/network/intern_prefetch.hpp"

namespace kelvane::tx::format::iidm {
namespace {

namespace json = core::json;
using Object = json::OrderedValue::Object;
using ExtensionVersions = std::map<std::string, std::string, std::less<>>;

constexpr std::size_t kNestingLimit = 256;

#if defined(__GNUC__) && !defined(__clang__)
#define KELVANE_JIIDM_NOCLONE [[gnu::noclone]]
#else
#define KELVANE_JIIDM_NOCLONE
#endif

// Array member names whose objects are elements of another name.
std::string_view array_element_name(std::string_view key) {
  using Name = std::pair<std::string_view, std::string_view>;
  static constexpr Name kNames[] = {
      {"networks", "network"},
      {"extensions", "extension"},
      {"switches", "switch"},
      {"steps", "step"},
      {"aliases", "alias"},
      {"areas", "area"},
      {"batteries", "battery"},
      {"areaBoundaries", "areaBoundary"},
      {"buses", "bus"},
      {"busbarSections", "busbarSection"},
      {"temporaryLimits", "temporaryLimit"},
      {"boundaryLines", "boundaryLine"},
      {"danglingLines", "danglingLine"},
      {"dcNodes", "dcNode"},
      {"dcGrounds", "dcGround"},
      {"dcLines", "dcLine"},
      {"dcSwitches", "dcSwitch"},
      {"segments", "segment"},
      {"generators", "generator"},
      {"hvdcLines", "hvdcLine"},
      {"lccConverterStations", "lccConverterStation"},
      {"lines", "line"},
      {"lineCommutatedConverters", "lineCommutatedConverter"},
      {"loads", "load"},
      {"internalConnections", "internalConnection"},
      {"overloadManagementSystems", "overloadManagementSystem"},
      {"properties", "property"},
      {"points", "point"},
      {"shunts", "shunt"},
      {"sections", "section"},
      {"shuntCompensators", "shuntCompensator"},
      {"staticVarCompensators", "staticVarCompensator"},
      {"substations", "substation"},
      {"threeWindingsTransformers", "threeWindingsTransformer"},
      {"tieLines", "tieLine"},
      {"twoWindingsTransformers", "twoWindingsTransformer"},
      {"voltageAngleLimits", "voltageAngleLimit"},
      {"voltageLevels", "voltageLevel"},
      {"fictitiousInjections", "inj"},
      {"voltageSourceConverters", "voltageSourceConverter"},
      {"vscConverterStations", "vscConverterStation"},
      {"grounds", "ground"},
      {"operationalLimitsGroups", "operationalLimitsGroup"},
      {"operationalLimitsGroups1", "operationalLimitsGroup1"},
      {"operationalLimitsGroups2", "operationalLimitsGroup2"},
      {"operationalLimitsGroups3", "operationalLimitsGroup3"},
  };
  // The names of each length side by side: a key is compared with the few
  // names of its length only, first byte first.
  constexpr std::size_t kLongest = 32;
  struct ByLength {
    std::array<Name, std::size(kNames)> names;
    std::array<std::uint8_t, kLongest + 2> first;  // of each length, and the end
  };
  static const ByLength kByLength = [] {
    ByLength t{};
    std::copy(std::begin(kNames), std::end(kNames), t.names.begin());
    std::stable_sort(t.names.begin(), t.names.end(),
                     [](const Name& a, const Name& b) { return a.first.size() < b.first.size(); });
    std::size_t at = 0;
    for (std::size_t n = 0; n <= kLongest + 1; ++n) {
      while (at < t.names.size() && t.names[at].first.size() < n) ++at;
      t.first[n] = static_cast<std::uint8_t>(at);
    }
    return t;
  }();
  if (key.size() > kLongest) return key;
  for (std::size_t i = kByLength.first[key.size()]; i < kByLength.first[key.size() + 1]; ++i) {
    const std::string_view name = kByLength.names[i].first;
    if (name[0] == key[0] && core::text::same_bytes(name.data(), key.data(), key.size()))
      return kByLength.names[i].second;
  }
  return key;
}

std::string extension_namespace(std::string_view name, const ExtensionVersions& versions) {
  std::string_view version = "1.2";
  if (auto it = versions.find(name); it != versions.end()) version = it->second;
  if (name == "slackTerminal" && version.size() > 2 && version.starts_with("1.") &&
      version.substr(2).find_first_not_of("0123456789") == std::string_view::npos) {
    return std::string(IIDM_NS_SLACK_TERMINAL_BASE) + "1_" + std::string(version.substr(2));
  }
  if (name == "activePowerControl") {
    if (version == "1.0") return std::string(IIDM_NS_APC_1_0);
    if (version == "1.1") return std::string(IIDM_NS_APC_1_1);
    if (version == "1.2") return std::string(IIDM_NS_APC_1_2);
  }
  std::string v(version);
  for (char& c : v)
    if (c == '.') c = '_';
  return std::string(IIDM_NS_EXT_BASE) + std::string(name) + "/" + v;
}

template <bool kMembers>
class TokenEntries;

// A value of the token list, with the part of the value tree's interface
// that the converter uses.
class TokenValue {
 public:
  TokenValue(const JiidmToken* base, std::uint32_t at) : base_(base), at_(at) {}
  json::Kind kind() const { return t().kind; }
  bool is_null() const { return kind() == json::Kind::Null; }
  bool is_string() const { return kind() == json::Kind::String; }
  bool is_array() const { return kind() == json::Kind::Array; }
  bool is_object() const { return kind() == json::Kind::Object; }
  bool as_bool() const { return t().flag; }
  std::string_view as_string() const { return t().string(); }
  // The text a scalar converts to (numbers hold theirs), empty for null.
  std::string_view scalar_text() const {
    switch (kind()) {
      case json::Kind::Bool:
        return as_bool() ? "true" : "false";
      case json::Kind::Null:
        return {};
      default:
        return t().string();
    }
  }
  TokenEntries<false> as_array() const;
  TokenEntries<true> as_object() const;
  std::uint32_t after() const { return t().after(at_); }

 private:
  const JiidmToken& t() const { return base_[at_]; }
  const JiidmToken* base_;
  std::uint32_t at_;
};

// The entries of a token container: elements, or members as key and value.
template <bool kMembers>
class TokenEntries {
 public:
  struct Member {
    std::string_view key;
    TokenValue value;
  };
  using Entry = std::conditional_t<kMembers, Member, TokenValue>;
  class iterator {
   public:
    // Unset: for room that is assigned before it is read.
    iterator() = default;
    iterator(const JiidmToken* base, std::uint32_t at) : base_(base), at_(at) {}
    Entry operator*() const;
    iterator& operator++();
    bool operator!=(const iterator& o) const { return at_ != o.at_; }

   private:
    const JiidmToken* base_;
    std::uint32_t at_;
  };
  TokenEntries(const JiidmToken* base, std::uint32_t at) : base_(base), at_(at) {}
  iterator begin() const { return {base_, at_ + 1}; }
  iterator end() const { return {base_, base_[at_].end}; }
  std::size_t size() const { return base_[at_].count; }
  bool empty() const { return size() == 0; }
  // The list, and the indices of the first entry's token and of the token
  // behind the last entry.
  const JiidmToken* tokens() const { return base_; }
  std::uint32_t first() const { return at_ + 1; }
  std::uint32_t last() const { return base_[at_].end; }

 private:
  const JiidmToken* base_;
  std::uint32_t at_;
};

TokenEntries<false> TokenValue::as_array() const { return {base_, at_}; }
TokenEntries<true> TokenValue::as_object() const { return {base_, at_}; }

template <bool kMembers>
auto TokenEntries<kMembers>::iterator::operator*() const -> Entry {
  if constexpr (kMembers) {
    return Member{base_[at_].string(), TokenValue(base_, at_ + 1)};
  } else {
    return TokenValue(base_, at_);
  }
}

template <bool kMembers>
auto TokenEntries<kMembers>::iterator::operator++() -> iterator& {
  if constexpr (kMembers) {
    at_ = TokenValue(base_, at_ + 1).after();
  } else {
    at_ = TokenValue(base_, at_).after();
  }
  return *this;
}

template <class V>
bool is_scalar(const V& v) {
  return !v.is_null() && !v.is_array() && !v.is_object();
}

template <class V>
std::string scalar_text_of(const V& v) {
  switch (v.kind()) {
    case json::Kind::Bool:
      return v.as_bool() ? "true" : "false";
    case json::Kind::U64:
      return std::to_string(v.as_u64());
    case json::Kind::I64:
      return std::to_string(v.as_i64());
    case json::Kind::F64:
      return core::num::repr(v.as_f64());
    case json::Kind::String:
      return std::string(v.as_string());
    default:
      return std::string();
  }
}

// Turns one object of a JIIDM document, read as a value tree (`V` is
// `json::OrderedValue`) or as a token list (`TokenValue`), into events.
template <class V>
struct Converter {
  using Members = std::remove_cvref_t<decltype(std::declval<const V&>().as_object())>;

  IidmDocument& doc;
  const std::string& document_ns;
  const ExtensionVersions& versions;
  collect::FindingCollector& findings;
  // The document namespace, as the namespace of the elements that have no
  // other.
  std::optional<std::string> root_ns;
  // The start and end events, made once and filled for each element: a
  // start event is handed on before the element's children are converted.
  // The attribute set an element does not keep is filled by the next.
  XiidmEvent start_event = {};
  static constexpr std::uint32_t kRootNamespaceKey = 1;
  XiidmEvent end_event = {};

  // Converts one IIDM JSON object into the events of the XML element
  // `name`: its plain members become attributes, its object and array
  // members child elements in order. One body for every call (no copies made for
  // calls of known arguments, which would only grow the code).
  KELVANE_JIIDM_NOCLONE Status convert(std::string_view name, const Members& members,
                                       const std::optional<std::string>& override_ns,
                                       std::size_t depth) {
    if (depth > kNestingLimit) {
      return read_error("JIIDM JSON exceeds the 256 element nesting limit");
    }
    auto skipped = [&](std::string_view key) { return skipped_member(key, depth); };
    XiidmEvent& start = begin(name, members.size() + (depth == 1 ? 1 : 0));
    if (depth == 1) start.attributes.push_unsorted("xmlns:iidm", document_ns);
    std::optional<std::string> text;
    // The members that may hold child elements, found with the attributes:
    // the children are then taken from them alone (from all members where
    // there are more than a few).
    using Member = decltype(members.begin());
    std::array<Member, 8> holders;
    std::size_t held = 0;
    if constexpr (std::is_same_v<V, TokenValue>) {
      held = take_token_members(start.attributes, text, members, depth, holders);
    } else {
      for (auto it = members.begin(); it != members.end(); ++it) {
        const auto& m = *it;
        if (skipped(m.key)) continue;
        if (take_member(start.attributes, text, m.key, m.value)) {
          if (held < holders.size()) holders[held] = it;
          ++held;
        }
      }
    }
    // An element with neither children nor text ends with its start, as
    // a self-closing tag does.
    const bool empty = held == 0 && !text;
    start.self_closing = empty;
    if (auto e = open(start, text, override_ns)) return e;
    if (empty) return std::nullopt;
    if (held == 0) return close(name);
    const bool extension = name == "extension";
    if (held <= holders.size()) {
      for (std::size_t i = 0; i < held; ++i) {
        const auto& m = *holders[i];
        if (auto e = children(extension, m.key, m.value, override_ns, depth)) return e;
      }
    } else {
      for (const auto& m : members) {
        if (skipped(m.key) || !holds_children(m.value)) continue;
        if (auto e = children(extension, m.key, m.value, override_ns, depth)) return e;
      }
    }
    return close(name);
  }

  // Whether the member is none of the element's: the root's version texts.
  static bool skipped_member(std::string_view key, std::size_t depth) {
    return depth == 1 && (key == "version" || key == "extensionVersions");
  }

  // Whether a text in a joined list is quoted (doubling its quotes).
  static bool quoted_in_list(std::string_view s) {
    return s.find_first_of("\n\r\",") != std::string_view::npos;
  }

  // Whether a member's value holds child elements: an object, or a list
  // with a container among its items.
  static bool holds_children(const V& v) {
    if (v.is_object()) return true;
    if (!v.is_array()) return false;
    for (const auto& item : v.as_array()) {
      if (item.is_array() || item.is_object()) return true;
    }
    return false;
  }

  // The start event of an element, its attributes to come.
  [[gnu::always_inline]] XiidmEvent& begin(std::string_view name, std::size_t members) {
    XiidmEvent& start = start_event;
    start.name = name;
    start.self_closing = false;
    start.attributes.clear();
    start.attributes.reserve(members);
    return start;
  }

  // One member of an element: its attribute, or its text; true where it
  // may hold child elements.
  [[gnu::always_inline]] bool take_member(XiidmAttributes& attributes,
                                          std::optional<std::string>& text, std::string_view key,
                                          const V& v) {
    if (v.is_object()) return true;
    if (v.is_string() && key == "content") {
      text.emplace(v.as_string());
    } else if (v.is_string()) {
      // Viewed in the tree or the input, which outlive the read.
      attributes.push_unsorted(key, v.as_string());
    } else if (is_scalar(v)) {
      attributes.push_unsorted(key, scalar_text(v));
    } else if (v.is_array() && !v.as_array().empty()) {
      for (const auto& item : v.as_array()) {
        if (item.is_array() || item.is_object()) return true;
      }
      attributes.push_unsorted(key, doc.texts.keep(joined(v)));
    }
    return false;
  }

  // The members of a token object taken as `take_member` takes each, in
  // one walk of the list: the attributes are gathered on the stack and
  // appended a batch at a time. The count of members that may hold child
  // elements, the first of them in `holders`.
  template <class Holders>
  [[gnu::always_inline]] std::size_t take_token_members(XiidmAttributes& attributes,
                                                        std::optional<std::string>& text,
                                                        const Members& members, std::size_t depth,
                                                        Holders& holders) {
    using Kind = JiidmToken::Kind;
    const JiidmToken* const base = members.tokens();
    const std::uint32_t last = members.last();
    using Entry = XiidmAttributes::Entry;
    constexpr std::size_t kBatch = 16;
    // Room left unset: only the entries written are read.
    union Room {
      Room() {}
      Entry at[kBatch];
    } room;
    Entry* const batch = room.at;
    std::size_t batched = 0;
    std::size_t held = 0;
    for (std::uint32_t at = members.first(); at != last;) {
      const std::uint32_t member = at;
      const std::string_view key = base[at].string();
      const JiidmToken& v = base[at + 1];
      at = v.after(at + 1);
      if (skipped_member(key, depth)) continue;
      std::string_view value;
      switch (v.kind) {
        case Kind::Null:
          continue;
        case Kind::Bool:
          value = v.flag ? "true" : "false";
          break;
        case Kind::String:
          if (key == "content") {
            text.emplace(v.string());
            continue;
          }
          value = v.string();
          break;
        case Kind::Object:
          if (held < holders.size()) holders[held] = {base, member};
          ++held;
          continue;
        case Kind::Array: {
          if (v.count == 0) continue;
          bool inner = false;
          for (std::uint32_t i = member + 2; i != v.end && !inner; i = base[i].after(i))
            inner = base[i].container();
          if (inner) {
            if (held < holders.size()) holders[held] = {base, member};
            ++held;
            continue;
          }
          value = single_item_text(base[member + 2]);
          if (v.count != 1 || value.data() == nullptr)
            value = doc.texts.keep(joined(TokenValue(base, member + 1)));
          break;
        }
        default:  // numbers hold their text
          value = v.string();
          break;
      }
      new (batch + batched++) Entry(key, value);
      if (batched == kBatch) {
        attributes.append_unsorted(batch, batch + batched);
        batched = 0;
      }
    }
    if (batched != 0) attributes.append_unsorted(batch, batch + batched);
    return held;
  }

  // The joined text of a list of one scalar where it is the scalar's own
  // text, as `joined` would write it; null where it is not.
  static std::string_view single_item_text(const JiidmToken& item) {
    switch (item.kind) {
      case JiidmToken::Kind::Bool:
        return item.flag ? "true" : "false";
      case JiidmToken::Kind::String: {
        const std::string_view s = item.string();
        if (s.empty() || quoted_in_list(s)) return {};
        return s;
      }
      case JiidmToken::Kind::U64:
      case JiidmToken::Kind::I64:
      case JiidmToken::Kind::F64:
        return item.string();
      default:
        return {};
    }
  }

  // The start event made, and the element's text.
  [[gnu::always_inline]] Status open(XiidmEvent& start, std::optional<std::string>& text,
                                    const std::optional<std::string>& override_ns) {
    // A set of one entry, or of two different names, holds no repeat.
    const auto& entries = start.attributes.entries();
    if (entries.size() > 2 || (entries.size() == 2 && entries[0].first == entries[1].first))
      start.attributes.finish_keep_last();
    // The root namespace, the same text all through the read, under one
    // key, so that the handler knows it again without comparing it.
    start.ns_ref = override_ns ? &override_ns : &root_ns;
    start.ns_key = override_ns ? 0 : kRootNamespaceKey;
    if (auto e = dispatch_element_event(doc, std::move(start), findings)) return e;
    if (text) {
      XiidmEvent t;
      t.kind = XiidmEvent::Kind::text;
      t.text = std::move(*text);
      if (auto e = dispatch_element_event(doc, std::move(t), findings)) return e;
    }
    return std::nullopt;
  }

  // The child elements a member holds (one for which `holds_children`),
  // of an extension element or another.
  [[gnu::always_inline]] Status children(bool extension, std::string_view key, const V& v,
                                         const std::optional<std::string>& override_ns,
                                         std::size_t depth) {
    // The extension's children take the extension's namespace.
    std::optional<std::string> extension_ns;
    const std::optional<std::string>* child_ns = &override_ns;
    if (extension) {
      extension_ns = extension_namespace(key, versions);
      child_ns = &extension_ns;
    }
    if (v.is_object()) return convert(key, v.as_object(), *child_ns, depth + 1);
    for (const auto& item : v.as_array()) {
      if (!item.is_object()) return mixed_array(key);
    }
    std::string_view child = array_element_name(key);
    for (const auto& item : v.as_array()) {
      if (auto e = convert(child, item.as_object(), *child_ns, depth + 1)) return e;
    }
    return std::nullopt;
  }

  static TxError mixed_array(std::string_view key) {
    return read_error("JIIDM array `" + std::string(key) + "` mixes objects with scalar values");
  }

  [[gnu::always_inline]] Status close(std::string_view name) {
    end_event.kind = XiidmEvent::Kind::end;
    end_event.name = name;
    return dispatch_element_event(doc, std::move(end_event), findings);
  }

  // The text of a scalar that is not a string, kept in the document's
  // texts where it is made here.
  std::string_view scalar_text(const V& v) {
    if constexpr (std::is_same_v<V, TokenValue>) {
      return v.scalar_text();
    } else {
      char digits[24];
      switch (v.kind()) {
        case json::Kind::Bool:
          return v.as_bool() ? "true" : "false";
        case json::Kind::U64:
          return doc.texts.keep(std::string_view(
              digits, std::to_chars(digits, digits + sizeof digits, v.as_u64()).ptr - digits));
        case json::Kind::I64:
          return doc.texts.keep(std::string_view(
              digits, std::to_chars(digits, digits + sizeof digits, v.as_i64()).ptr - digits));
        case json::Kind::F64: {
          // The repr text, written in place.
          char repr[core::num::kLayoutBufferSize];
          const std::size_t n = core::num::write_layout(repr, v.as_f64(), core::num::kReprLayout);
          return doc.texts.keep(std::string_view(repr, n));
        }
        default:
          return doc.texts.keep(scalar_text_of(v));
      }
    }
  }

  static std::string joined(const V& v) {
    std::string out;
    bool first = true;
    for (const auto& item : v.as_array()) {
      if (!first) out += ',';
      first = false;
      if (item.is_string()) {
        const std::string_view s = item.as_string();
        if (!quoted_in_list(s)) {
          out += s;
        } else {
          out += '"';
          for (char c : s) {
            if (c == '"') out += '"';
            out += c;
          }
          out += '"';
        }
      } else if constexpr (std::is_same_v<V, TokenValue>) {
        out += item.scalar_text();
      } else {
        out += scalar_text_of(item);
      }
    }
    return out;
  }
};

// The first member of the key whose value is of the kind.
std::optional<TokenValue> token_member(const TokenValue& object, std::string_view key,
                                       json::Kind kind) {
  for (const auto& m : object.as_object())
    if (m.key == key && m.value.kind() == kind) return m.value;
  return std::nullopt;
}

// The document read from its token list, as `read_jiidm_document` reads
// it from the tree; false where that would refuse it.
bool token_document(const JiidmTokens& tokens, std::string& iidm_namespace,
                    ExtensionVersions& versions) {
  const TokenValue root(tokens.data(), 0);
  if (!root.is_object()) return false;
  const auto version = token_member(root, "version", json::Kind::String);
  if (!version) return false;
  if (const auto list = token_member(root, "extensionVersions", json::Kind::Array)) {
    for (const TokenValue entry : list->as_array()) {
      if (!entry.is_object()) return false;
      const auto name = token_member(entry, "extensionName", json::Kind::String);
      const auto v = token_member(entry, "version", json::Kind::String);
      if (!name || !v) return false;
      versions.insert_or_assign(std::string(name->as_string()), std::string(v->as_string()));
    }
  }
  const auto level = token_member(root, "minimumValidationLevel", json::Kind::String);
  iidm_namespace =
      jiidm_namespace(version->as_string(), level && level->as_string() == "EQUIPMENT");
  return true;
}

// Asks for the interning slots of the identities a batch of elements will
// register (each string behind a key "id"), so that the misses overlap
// converting the batch. A hint: a string taken for one that is not an
// identity only asks for memory in vain. Worth its walk over the tokens in
// documents of kPrefetchBytes and more: in smaller ones the interning table
// mostly stays in cache.
constexpr std::size_t kPrefetchBytes = std::size_t{8} << 20;
void prefetch_identities(const JiidmToken* tokens, std::size_t n) {
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const JiidmToken& t = tokens[i];
    if (t.kind == JiidmToken::Kind::String && t.count == 2 && t.text[0] == 'i' &&
        t.text[1] == 'd' && tokens[i + 1].kind == JiidmToken::Kind::String)
      network::prefetch_interned(id_text_hash(tokens[i + 1].string()));
  }
}

// The document converted as it is scanned: each value under the root is
// scanned into a list of its own and converted before the next one is
// scanned, so that no list of the whole text is made. It takes the
// documents whose root members that become its attributes, its version,
// level and extension versions all come before its first child element,
// which is how documents are written. False where it does not take the
// text, or meets anything the token road would refuse or fail on: the
// caller then reads the text again by that road, on a fresh document.
bool stream_document(std::string_view text, IidmDocument& doc, std::string& iidm_namespace,
                     ExtensionVersions& versions, collect::FindingCollector& findings) {
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
  JiidmTokens tokens;
  JiidmValueScanner scan(text, doc.texts, tokens);
  const std::optional<std::string> none;
  Converter<TokenValue> c{doc, iidm_namespace, versions, findings, std::nullopt};
  // The root's attributes and text met before its first child element.
  XiidmAttributes attributes;
  std::optional<std::string> content;
  std::optional<std::string_view> version, level;
  bool listed = false;  // whether the extension versions were met
  bool opened = false;  // whether the root's start event was made
  auto value = [&] { return TokenValue(tokens.data(), 0); };
  // The first token of each element of a batch, and the size a batch grows
  // to before it is converted.
  std::vector<std::uint32_t> firsts;
  constexpr std::size_t kBatchTokens = 2048;
  auto open = [&]() -> bool {
    if (!version) return false;
    iidm_namespace = jiidm_namespace(*version, level && *level == "EQUIPMENT");
    c.root_ns = iidm_namespace;
    XiidmEvent& start = c.begin("network", attributes.size() + 1);
    start.attributes.push_unsorted("xmlns:iidm", iidm_namespace);
    start.attributes.append_unsorted(attributes.entries().data(),
                                     attributes.entries().data() + attributes.size());
    opened = true;
    return !c.open(start, content, none);
  };
  if (scan.next() != '{') return false;
  scan.step();
  if (scan.next() == '}') return false;
  for (;;) {
    std::string_view key;
    if (scan.next() != '"' || !scan.key(key)) return false;
    const bool skipped = c.skipped_member(key, 1);
    const int first = scan.next();
    if (!skipped && first == '{') {
      if (!opened && !open()) return false;
      if (!scan.value(1) || c.convert(key, value().as_object(), none, 2)) return false;
    } else if (!skipped && first == '[' && scan.next_inside() == '{') {
      // Elements, scanned a batch at a time and converted: the scanner and
      // the handler each run a while before the other.
      if (!opened && !open()) return false;
      const std::string_view child = array_element_name(key);
      scan.step();
      for (bool done = false; !done;) {
        firsts.clear();
        do {
          const bool fresh = firsts.empty();
          const auto first = static_cast<std::uint32_t>(fresh ? 0 : tokens.size());
          if (scan.next() != '{' || !(fresh ? scan.value(2) : scan.more(2))) return false;
          firsts.push_back(first);
          const int behind = scan.next();
          scan.step();
          done = behind == ']';
          if (!done && behind != ',') return false;
        } while (!done && tokens.size() < kBatchTokens);
        if (text.size() >= kPrefetchBytes) prefetch_identities(tokens.data(), tokens.size());
        for (const std::uint32_t first : firsts)
          if (c.convert(child, TokenValue(tokens.data(), first).as_object(), none, 2)) return false;
      }
    } else {
      if (!scan.value(1)) return false;
      const TokenValue v = value();
      if (key == "version") {
        if (v.is_string() && !version) version = v.as_string();
      } else if (key == "extensionVersions") {
        if (v.is_array() && !listed) {
          if (opened) return false;
          listed = true;
          for (const TokenValue entry : v.as_array()) {
            if (!entry.is_object()) return false;
            const auto name = token_member(entry, "extensionName", json::Kind::String);
            const auto entry_version = token_member(entry, "version", json::Kind::String);
            if (!name || !entry_version) return false;
            versions.insert_or_assign(std::string(name->as_string()),
                                      std::string(entry_version->as_string()));
          }
        }
      } else if (opened) {
        // Nothing that is not an element may follow the first.
        if (!v.is_null() && !(v.is_array() && v.as_array().empty())) return false;
      } else {
        if (key == "minimumValidationLevel" && v.is_string() && !level) level = v.as_string();
        if (c.take_member(attributes, content, key, v)) return false;
      }
    }
    const int behind = scan.next();
    scan.step();
    if (behind == '}') break;
    if (behind != ',') return false;
  }
  return opened && scan.next() == -1 && !c.close("network");
}

}  // namespace

std::string jiidm_scalar_text(const json::OrderedValue& v) { return scalar_text_of(v); }

Status read_jiidm_events(const std::string& document_ns, const ExtensionVersions& versions,
                         IidmDocument& doc, std::string_view name, const Object& members,
                         const std::optional<std::string>& override_ns, std::size_t depth,
                         collect::FindingCollector& findings) {
  Converter<json::OrderedValue> c{doc, document_ns, versions, findings, document_ns};
  return c.convert(name, members, override_ns, depth);
}

TxResult<network::BalancedNetwork> read_jiidm_text(std::string_view text,
                                                   collect::FindingCollector& findings) {
  // Each road reads the document inside an InternScope, as the XML reader
  // does (see read_xml_elements).
  // The document converted as it is scanned, where it is written as that
  // road takes it: the read ends there unless it declines, in which case
  // what it made is dropped (the findings too) and the text read again.
  std::string iidm_namespace;
  ExtensionVersions versions;
  {
    IidmDocument doc;
    doc.json = true;
    // Identities are added later and checked once read, all together, as
    // the XML reader does; a repeated identifier sends the text to the
    // token road, which checks each as it comes and stops at the repeat.
    doc.identities_later = true;
    doc.reserve_for_input(text.size());
    const std::size_t finding_count = findings.findings.size();
    bool streamed = false;
    {
      const network::InternScope interned(IidmDocument::expected_identities(text.size()));
      streamed = stream_document(core::text::skip_all_feff(text), doc, iidm_namespace, versions,
                                 findings);
    }
    if (streamed && !doc.identifiers.first_repeat())
      return build_network_entry(std::move(doc), findings);
    findings.findings.erase(findings.findings.begin() + static_cast<std::ptrdiff_t>(finding_count),
                            findings.findings.end());
    iidm_namespace.clear();
    versions.clear();
  }
  IidmDocument doc;
  doc.json = true;
  // The token road next. A text it does not take it leaves to the tree
  // road before any event is made, so that failures keep their texts and
  // places; the two roads make the same events of the texts both take.
  JiidmTokens tokens;
  if (scan_jiidm_tokens(core::text::skip_all_feff(text), doc.texts, tokens) &&
      token_document(tokens, iidm_namespace, versions)) {
    doc.reserve_for_input(text.size());
    Converter<TokenValue> c{doc, iidm_namespace, versions, findings, iidm_namespace};
    {
      const network::InternScope interned(IidmDocument::expected_identities(text.size()));
      if (auto e = c.convert("network", TokenValue(tokens.data(), 0).as_object(), std::nullopt, 1))
        return std::move(*e);
    }
    tokens = JiidmTokens();
    return build_network_entry(std::move(doc), findings);
  }
  tokens = JiidmTokens();
  auto document = read_jiidm_document(text);
  if (!document) return std::move(document).error();
  JiidmDocument& d = document.value();
  doc.reserve_for_input(text.size());
  {
    const network::InternScope interned(IidmDocument::expected_identities(text.size()));
    if (auto e = read_jiidm_events(d.iidm_namespace, d.extension_versions, doc, "network",
                                   d.network.as_object(), std::nullopt, 1, findings)) {
      return std::move(*e);
    }
  }
  return build_network_entry(std::move(doc), findings);
}

}  // namespace kelvane::tx::format::iidm
