// Key tables of the document and its header records, the record envelope,
// and the strict and lenient readings of a document.
#include "kelvane/stored/document.hpp"

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>

#include "core/diagnostic/codes.hpp"
#include "core/memory/large_table.hpp"
#include "kelvane/stored/codecs.hpp"
#include "kelvane/stored/contingency_sets.hpp"
#include "kelvane/stored/detailed.hpp"
#include "kelvane/stored/dist_network.hpp"
#include "kelvane/stored/geo_layer.hpp"
#include "kelvane/stored/network.hpp"

namespace kelvane::stored {

// The position of a tag is the kind number: the reader takes the index it finds as the kind, and
// the writer prints `kStoredTags[x.kind]`. "kelvane.GeoLayer" at index 2 is therefore kind 2, and
// moving an entry changes which record is read under a tag. The one tag split over two literals is
// a single entry; a comma between them would shift the kinds after it. With too few entries the
// array would still compile, ending in empty tags.
const std::array<std::string_view, kStoredKindCount> kStoredTags = {
    "kelvane.BalancedNetwork",
    "kelvane.MulticonductorNetwork",
    "kelvane.GeoLayer",
    "kelvane.ContingencySet",
    "kelvane.SubsystemSet",
    "kelvane.MonitoredSet",
    "kelvane.OperatingPoint<kelvane.BalancedNetwork>",
    "kelvane.OperatingPoint<kelvane.MulticonductorNetwork>",
    "kelvane.TimeSeries<kelvane.BalancedNetwork>",
    "kelvane.TimeSeries<kelvane.MulticonductorNetwork>",
    "kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.BalancedNetwork>>",
    "kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.MulticonductorNetwork>>",
    "kelvane.ScenarioSet<kelvane.BalancedNetwork>",
    "kelvane.ScenarioSet<kelvane.MulticonductorNetwork>",
    "kelvane.ScenarioSet<kelvane.OperatingPoint<kelvane.BalancedNetwork>>",
    "kelvane.ScenarioSet<kelvane.OperatingPoint<kelvane.MulticonductorNetwork>>",
    "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.BalancedNetwork>>",
    "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.MulticonductorNetwork>>",
    "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.BalancedNetwork>>>",
    "kelvane.ScenarioSet<kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.MulticonductorNetwork>>"
    ">",
    "kelvane.DcPfInstance",
    "kelvane.AcPfInstance",
    "kelvane.DcOpfInstance",
    "kelvane.AcOpfInstance",
    "kelvane.McAcPfInstance",
    "kelvane.McAcOpfInstance",
    "kelvane.LinDist3FlowPfInstance",
    "kelvane.LinDist3FlowOpfInstance",
    "kelvane.AcScucInstance",
    "kelvane.DcPfSolution",
    "kelvane.AcPfSolution",
    "kelvane.DcOpfSolution",
    "kelvane.AcOpfSolution",
    "kelvane.SocwrOpfSolution",
    "kelvane.McAcPfSolution",
    "kelvane.McAcOpfSolution",
    "kelvane.LinDist3FlowPfSolution",
    "kelvane.LinDist3FlowOpfSolution",
    "kelvane.AcScucSolution",
};

namespace {

using namespace engine;
namespace diag = core::diagnostic;
namespace mod = core::module;

// ---------------------------------------------------------------------------
// Header value codecs.

template <std::uint64_t Max, const std::string_view& Label>
using BText = engine::BoundedText<Max, Label>;

constexpr std::size_t kRetained = 65536;

// A text kept up to 65536 bytes, cut back to a character boundary.
std::string cut_retained(std::string s) {
  // Past this test the text is longer than kRetained, so `s[kRetained]` below is in range.
  if (s.size() <= kRetained) return s;
  // `s[n]` is the first byte to be dropped. While it is a UTF-8 continuation byte the cut would
  // split a character, so n steps back to that character's lead byte. A three-byte character at
  // bytes 65535 to 65537 makes byte 65536 a continuation; n becomes 65535 and the whole character
  // goes.
  std::size_t n = kRetained;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

// An overlong text is shortened on reading rather than refused, so a long message does not cost
// the reader the whole document. The writer does not cut: a longer text set in memory is written
// in full and shortened when it is next read.
struct Retained {
  using T = std::string;
  static Result<T> read(Reader& r) {
    int c = r.peek();
    // The end of the input is a syntax failure with its own position, kept apart from the refusal
    // of a value that is there but is not a string.
    if (c == -1) return r.fail_at(json::Syntax::EofValue, r.offset());
    if (c != '"') return json::refuse_next(r, json::msg::kStringRetained);
    auto s = r.read_string();
    if (!s.ok()) return std::move(s).error();
    return cut_retained(std::move(*s));
  }
  static Result<T> read_buf(Buf& b) {
    if (!b.is_string())
      return json::Error(json::msg::invalid_type(json::Found::of(b), json::msg::kStringRetained));
    // The string is moved out of the capture, so a captured text can be read this way once.
    return cut_retained(std::move(b.as_string()));
  }
  static void write(Writer& w, const T& x) { w.string(x); }
  static Tree tree(const T& x) { return Tree(x); }
  static bool resolve(const T& x, Ptr p) { return leaf(x, p); }
};

// Replaces the base's reading from a capture with one that applies the limit after the list is
// built. A faulty element is thus reported before an excess count. The limit itself is allowed:
// with Max 256, 256 elements pass and 257 fail.
template <class C, std::uint64_t Max, const std::string_view& Label>
struct BList : BoundedListText<C, Max, Label> {
  static Result<std::vector<typename C::T>> read_buf(Buf& b) {
    auto v = List<C>::read_buf(b);
    if (v.ok() && v->size() > Max) return json::Error(json::msg::carries_more_than(Max, Label));
    return v;
  }
};

template <std::uint64_t Max, const std::string_view& Label>
struct ValueMap {
  using T = JsonMap::T;
  static Result<T> read(Reader& r) {
    // The limit and its label go into the text reader, so an object with too many keys fails
    // inside the reading, before the map is built.
    auto o = json::read_value_map(r, Max, Label);
    if (!o.ok()) return std::move(o).error();
    T out;
    // The end position is just a hint, cheapest when the keys arrive in ascending order; keys in
    // another order still land in their sorted place.
    for (auto& m : *o) out.emplace_hint(out.end(), std::move(m.key), std::move(m.value));
    return out;
  }
  static Result<T> read_buf(Buf& b) { return JsonMap::read_buf(b); }
  static void write(Writer& w, const T& x) { JsonMap::write(w, x); }
  static Tree tree(const T& x) { return JsonMap::tree(x); }
  static bool resolve(const T& x, Ptr p) { return JsonMap::resolve(x, p); }
};

// Any JSON value (the lenient header's version and producer).
struct Any {
  using T = Tree;
  static Result<T> read(Reader& r) { return json::read_any(r); }
  // The captured value is handed over by move, so the buffer must not be read again afterwards.
  static Result<T> read_buf(Buf& b) { return json::to_value(std::move(b)); }
  static void write(Writer& w, const T& x) { w.value(x); }
  static Tree tree(const T& x) { return x; }
  static bool resolve(const T& x, Ptr p) { return resolve_json(x, p); }
};

// These strings are the form the values take in stored documents. An enumerator may be renamed
// freely, but changing its string makes documents that hold the old one unreadable.
KELVANE_ENUM_TEXTS(SeverityTexts, diag::Severity, (Error, "error"), (Warning, "warning"),
                   (Remark, "remark"), (Note, "note"));

KELVANE_ENUM_TEXTS(RelationTexts, mod::SourceRelation, (Exact, "exact"), (Defaulted, "defaulted"),
                   (Inferred, "inferred"), (ConvertedUnits, "converted_units"),
                   (Aggregated, "aggregated"), (Split, "split"), (Synthetic, "synthetic"),
                   (Transformed, "transformed"), (RetainedExtra, "retained_extra"));

KELVANE_ENUM_TEXTS(HistoryKindTexts, mod::HistoryKind, (Parse, "parse"), (Transform, "transform"),
                   (Edit, "edit"), (Repair, "repair"), (Solve, "solve"));

KELVANE_ENUM_TEXTS(DigestTexts, mod::DigestAlgorithm, (Sha256, "sha256"));

// The labels of the bounded texts and lists.
constexpr std::string_view kRecordIdentifier = "record identifier", kRecordTarget = "record target",
                           kDiagnosticCode = "diagnostic code", kSourceSpans = "source spans",
                           kRelatedDiagnostics = "related diagnostics", kDetailKeys = "detail keys",
                           kParameterKeys = "parameter keys", kHistoryNotes = "history notes",
                           kSources = "sources", kSourceMapEntries = "source map entries",
                           kDiagnostics = "diagnostics", kHistoryEntries = "history entries",
                           kExtensionKeys = "extension keys";

using Id = BText<65536, kRecordIdentifier>;
using Target = BText<8192, kRecordTarget>;

}  // namespace
}  // namespace kelvane::stored

namespace kelvane::stored::engine {

using namespace stored;

KELVANE_STRICT_TABLE(Producer, "struct Producer", KELVANE_COLS(Text, name, version));

// The algorithm is read through DigestTexts, which lists a single text, while the value stays
// plain text and is not checked here against the algorithm.
KELVANE_STRICT_TABLE(
    Digest, "struct Digest",
    col<&R::algorithm, Enum<core::module::DigestAlgorithm, DigestTexts>>("algorithm"),
    KELVANE_COLS(Text, value));

KELVANE_STRICT_TABLE(SourceDescriptor, "struct SourceDescriptor", KELVANE_COLS(Id, id),
                     KELVANE_COLS(Text, name), KELVANE_COLS(U64, byte_length),
                     KELVANE_COLS_WITH((Opt<Text>, M::Optional, P::OmitAbsent), format),
                     KELVANE_COLS_WITH((Opt<Rec<Digest>>, M::Optional, P::OmitAbsent), digest));

KELVANE_STRICT_TABLE(SourceSpan, "struct SourceSpan", KELVANE_COLS(Id, source),
                     KELVANE_COLS(U64, byte_start, byte_end));

using Spans = BList<Rec<SourceSpan>, 256, kSourceSpans>;

KELVANE_STRICT_TABLE(
    SourceMapEntry, "struct SourceMapEntry", KELVANE_COLS(Target, target),
    col<&R::relation, Enum<core::module::SourceRelation, RelationTexts>>("relation"),
    KELVANE_COLS_WITH((Spans, M::Defaulted, P::OmitAbsent), spans));

// Two policies for long texts meet in this record: `message` and `suggested_action` are cut to
// 65536 bytes, while `id`, `code` and `target` go through the bounded codec with their own limits
// and labels.
KELVANE_STRICT_TABLE(
    Diagnostic, "struct Diagnostic", KELVANE_COLS(Id, id),
    col<&R::severity, Enum<core::diagnostic::Severity, SeverityTexts>>("severity"),
    col<&R::code, BText<255, kDiagnosticCode>>("code"), KELVANE_COLS(Retained, message),
    KELVANE_COLS_WITH((Opt<Target>, M::Defaulted, P::OmitAbsent), target),
    KELVANE_COLS_WITH((Spans, M::Defaulted, P::OmitAbsent), spans),
    col<&R::related, BList<Id, 256, kRelatedDiagnostics>>("related", M::Defaulted, P::OmitAbsent),
    KELVANE_COLS_WITH((Opt<Retained>, M::Defaulted, P::OmitAbsent), suggested_action),
    col<&R::details, ValueMap<256, kDetailKeys>>("details", M::Defaulted, P::OmitAbsent));

// `name` shares the identifier codec and so its limit and label. `assumptions` and `losses` share
// one label as well, so a message about too many entries speaks of history notes in both cases.
KELVANE_STRICT_TABLE(
    HistoryEntry, "struct HistoryEntry", KELVANE_COLS(Id, id),
    col<&R::kind, Enum<core::module::HistoryKind, HistoryKindTexts>>("kind"),
    KELVANE_COLS(Id, name),
    KELVANE_COLS_WITH((Opt<Text>, M::Optional, P::OmitAbsent), input_type, output_type),
    col<&R::parameters, ValueMap<256, kParameterKeys>>("parameters", M::Defaulted, P::OmitAbsent),
    col<&R::assumptions, BList<Text, 256, kHistoryNotes>>("assumptions", M::Defaulted,
                                                          P::OmitAbsent),
    col<&R::losses, BList<Text, 256, kHistoryNotes>>("losses", M::Defaulted, P::OmitAbsent));

}  // namespace kelvane::stored::engine

namespace kelvane::stored {
namespace {

// ---------------------------------------------------------------------------
// The record envelope: {"type": tag, "data": record} in either key order, or
// [tag, record]. With "data" first the data is captured, then read from the
// capture once the tag is known.

constexpr std::string_view kEnvelopeExpect = "adjacently tagged enum StoredValue";

// The prefix must stay at the very start of the text: is_unsupported_part recognizes this failure
// by it, and read_document then reports an unsupported document instead of an invalid one.
json::Error unsupported_kind(std::size_t kind) {
  return json::Error(std::string(kUnsupportedKindPrefix) + std::string(kStoredTags[kind]) +
                     "` is not supported by this build");
}

// A record read into its member of the stored value.
template <auto Member, class R>
json::Result<StoredValue> into_value(std::size_t kind, json::Result<R> record) {
  // On failure no stored value is made. On success just the one member is filled and the others
  // keep their defaults, so `kind` must be consulted before a member is used.
  if (!record.ok()) return std::move(record).error();
  StoredValue v;
  v.kind = kind;
  v.*Member = std::move(*record);
  return v;
}

// One set's record into its member of the stored value.
template <auto Member, class Read, class Src>
json::Result<StoredValue> set_value(std::size_t kind, Read read, Src& src) {
  return into_value<Member>(kind, read(src));
}

// A record whose reader takes the kind (a calculation or a collection) into
// its member of the stored value.
template <auto Member, class Read, class Src>
json::Result<StoredValue> kind_value(std::size_t kind, Read read, Src& src) {
  return into_value<Member>(kind, read(kind, src));
}

// The reader of text or the one of a captured value, as `Src` is.
template <class Src, class FromText, class FromCapture>
constexpr auto reader_for(FromText* text, FromCapture* captured) {
  // The choice has to be made at compile time: the two readers have different pointer types, and
  // the `auto` return type can be deduced because the other branch is discarded.
  if constexpr (std::is_same_v<Src, Reader>)
    return text;
  else
    return captured;
}

// The data of a stored value of the given kind, from text or from a capture.
template <class Src>
json::Result<StoredValue> data_from(std::size_t kind, Src& s) {
  // `pick` lets one body serve both roads: with a Reader as source it yields the text reader, with
  // a captured value the buffered one.
  auto pick = [](auto* text, auto* captured) { return reader_for<Src>(text, captured); };
  // Calculations and collections are told apart first because their readers need the kind as an
  // argument: one member holds many kinds. What remains is a plain record with a member of its
  // own.
  if (is_calculation_kind(kind))
    return kind_value<&StoredValue::calculation>(
        kind, pick(read_calculation, read_calculation_buffered), s);
  if (is_collection_kind(kind))
    return kind_value<&StoredValue::collection>(
        kind, pick(read_collection, read_collection_buffered), s);
  // This bound must come before with_record_member, which is asked for a record kind and has no
  // way here to report that there is none. A listed tag that reaches this line is known by name
  // but has no reader.
  if (kind >= kRecordKindCount) return unsupported_kind(kind);
  return with_record_member(kind, [&]<auto Member>() {
    using C = RecordCodec<Member>;
    return set_value<Member>(kind, pick(&C::read, &C::read_buf), s);
  });
}

// The result is the tag's position in kStoredTags and is used directly as the kind.
json::Result<std::size_t> tag_in_object(Reader& r) {
  auto i = json::read_unit_enum(r, kStoredTags, false);
  if (!i.ok()) return std::move(i).error();
  return **i;
}

// The rest of an envelope object after a failure: the closing check runs,
// its own failure is ignored; a failure without position is placed there.
json::Error close_after(Reader& r, json::Error e) {
  // A key has already been read from this object, so the reader must expect a comma or the closing
  // brace here, not a first key. If another key follows, the object is left unclosed and the
  // original failure is still the one returned.
  bool first = false;
  std::string_view key;
  auto more = r.next_key(first, key);
  if (more.ok() && !*more) (void)r.end_object();
  r.place(e);
  return e;
}

struct Envelope {
  using T = StoredValue;

  // The object form accepts its two keys in either order and then nothing but the closing brace.
  // Missing, repeated and unknown keys are checked as they are met, so the first fault in the text
  // is the one reported.
  static Result<T> read(Reader& r) {
    int c = r.peek();
    if (c == -1) return r.fail_at(json::Syntax::EofValue, r.offset());
    if (c == '[') return read_positional(r);
    if (c != '{') return json::refuse_next(r, kEnvelopeExpect);
    KELVANE_JSON_TRY(r.begin_object());
    // Shared by reference with `next`, so the later calls know that a key has gone before.
    bool first = true;
    std::string_view key;
    // Stops in front of the colon. The callers can then report a repeated or missing key before
    // its value is touched, and consume the colon themselves once the key is accepted.
    auto next = [&]() -> json::Result<int> {
      // 0 none, 1 "type", 2 "data"
      auto more = r.next_key(first, key);
      if (!more.ok()) return std::move(more).error();
      if (!*more) return 0;
      if (key == "type") return 1;
      if (key == "data") return 2;
      // `key` is just a view filled by the reader, so the message is built from it before the
      // reader is used again.
      std::string text = json::msg::invalid_value(json::Found::string(key),
                                                  json::msg::tag_or_content("type", "data"));
      r.peek();
      return r.placed(std::move(text));
    };
    // The key after the first (`own`): its colon, else the failure for the
    // other key missing or the first repeated.
    auto second = [&](int own, std::string_view missing, std::string_view repeated) -> Status {
      // After the end and a repeat of `own` are ruled out, the key can only be the other one,
      // since `next` yields 0, 1 or 2. An envelope with "type" alone fails as missing "data";
      // "type" twice fails as a duplicate, without reading the second value.
      auto k2 = next();
      if (!k2.ok()) return std::move(k2).error();
      if (*k2 == 0) {
        (void)r.end_object();
        return r.placed(json::msg::missing_field(missing));
      }
      if (*k2 == own) {
        r.peek();
        return r.placed(json::msg::duplicate_field(repeated));
      }
      return r.expect_colon();
    };
    auto k = next();
    if (!k.ok()) return std::move(k).error();
    std::optional<StoredValue> out;
    if (*k == 0) {
      (void)r.end_object();
      // An empty object is reported as lacking "type", though "data" is missing too.
      return r.placed(json::msg::missing_field("type"));
    }
    // With the tag known first, the record is read straight from the text and nothing is held in
    // between.
    if (*k == 1) {
      KELVANE_JSON_TRY(r.expect_colon());
      auto tag = tag_in_object(r);
      if (!tag.ok()) return std::move(tag).error();
      KELVANE_JSON_TRY(second(1, "data", "type"));
      auto v = data_from(*tag, r);
      // Only failures inside the data go through close_after; a failure in a key or in the tag is
      // returned as it stands.
      if (!v.ok()) return close_after(r, std::move(v).error());
      out = std::move(*v);
    } else {
      KELVANE_JSON_TRY(r.expect_colon());
      // The data cannot be interpreted yet, so it is held as a generic value until the tag has
      // been read. A large record costs extra memory in this key order.
      auto captured = json::capture(r);
      if (!captured.ok()) return std::move(captured).error();
      KELVANE_JSON_TRY(second(2, "type", "data"));
      auto tag = tag_in_object(r);
      if (!tag.ok()) return std::move(tag).error();
      auto v = data_from(*tag, *captured);
      if (!v.ok()) return close_after(r, std::move(v).error());
      out = std::move(*v);
    }
    // Both keys have been seen, so a third known key must be a repeat: 1 names "type" and 2 names
    // "data". An unknown key has already failed inside `next`.
    auto k3 = next();
    if (!k3.ok()) return std::move(k3).error();
    if (*k3 != 0) {
      r.peek();
      return r.placed(json::msg::duplicate_field(*k3 == 1 ? "type" : "data"));
    }
    KELVANE_JSON_TRY(r.end_object());
    return std::move(*out);
  }

  // The array form has a fixed order, so the tag is known before the record and no capture is
  // needed. A failure in the record is returned directly, without the closing check of the object
  // form.
  static Result<T> read_positional(Reader& r) {
    KELVANE_JSON_TRY(r.begin_array());
    bool first = true;
    auto more = r.next_element(first);
    if (!more.ok()) return std::move(more).error();
    if (!*more) {
      (void)r.end_array();
      // The number is the count of elements found: 0 for an empty array here, and 1 below when the
      // tag stands alone.
      return r.placed(json::msg::invalid_length(0, kEnvelopeExpect));
    }
    int c = r.peek();
    if (c != '"') return json::refuse_next(r, json::msg::kVariantIdentifier);
    auto s = r.read_str();
    if (!s.ok()) return std::move(s).error();
    // kStoredKindCount is one past the last index and stands for "not found". The tags are
    // distinct, so the scan need not stop at a match.
    std::size_t tag = kStoredKindCount;
    for (std::size_t i = 0; i < kStoredKindCount; ++i)
      if (kStoredTags[i] == *s) tag = i;
    if (tag == kStoredKindCount) return r.placed(json::msg::unknown_variant(*s, kStoredTags));
    more = r.next_element(first);
    if (!more.ok()) return std::move(more).error();
    if (!*more) {
      (void)r.end_array();
      return r.placed(json::msg::invalid_length(1, kEnvelopeExpect));
    }
    auto v = data_from(tag, r);
    if (!v.ok()) return std::move(v).error();
    KELVANE_JSON_TRY(r.end_array());
    return std::move(*v);
  }

  // Documents are read on the pull road only; the envelope is never itself
  // captured.
  static Result<T> read_buf(Buf&) {
    return json::Error("a stored value is not read from a capture");
  }

  // "type" goes out before "data", so a document written here is read back on the direct path
  // without a capture. `x.kind` must be below kStoredKindCount, as it indexes the tags unchecked.
  static void write(Writer& w, const T& x) {
    w.begin_object();
    w.key("type");
    w.string(kStoredTags[x.kind]);
    w.key("data");
    if (is_calculation_kind(x.kind)) {
      write_calculation(w, x.calculation);
      w.end_object();
      return;
    }
    if (is_collection_kind(x.kind))
      write_collection(w, x.collection);
    else
      with_record_member(x.kind, [&]<auto Member>() { RecordCodec<Member>::write(w, x.*Member); });
    w.end_object();
  }
  // Follows the same split of kinds as `write`; the two must be changed together, or the tree and
  // the text of one value will differ.
  static Tree data_tree(const T& x) {
    if (is_calculation_kind(x.kind)) return calculation_to_json_value(x.calculation);
    if (is_collection_kind(x.kind)) return collection_to_json_value(x.collection);
    return with_record_member(x.kind,
                              [&]<auto Member>() { return RecordCodec<Member>::tree(x.*Member); });
  }
  static Tree tree(const T& x) {
    Tree::Object o;
    o.insert_or_assign("type", Tree(kStoredTags[x.kind]));
    o.insert_or_assign("data", data_tree(x));
    return Tree(std::move(o));
  }
  // The empty pointer names the envelope itself. "type" is a leaf, so a pointer that goes on below
  // it does not resolve. For "data" the first token is dropped and the rest is looked up in the
  // record: "data", "x", "0" becomes "x", "0".
  static bool resolve(const T& x, Ptr p) {
    if (p.empty()) return true;
    if (p.front() == "type") return p.size() == 1;
    if (p.front() == "data") return stored_data_resolves(x, p.subspan(1));
    return false;
  }
};

// The lenient view of a document that failed the strict reading.
struct StoredHeader {
  std::optional<std::string> schema;
  std::optional<Tree> version;
  std::optional<Tree> producer;
};

}  // namespace
}  // namespace kelvane::stored

namespace kelvane::stored::engine {

// `schema` and `version` are read here as plain values, with no comparison against the supported
// ones; read_document makes that check after the whole record has been read. The lists and the
// extensions may be missing, and each carries its own limit.
KELVANE_STRICT_TABLE(
    StoredModule, "struct StoredModule", KELVANE_COLS(Text, schema), KELVANE_COLS(U64, version),
    KELVANE_COLS(Rec<Producer>, producer), KELVANE_COLS(stored::Envelope, value),
    col<&R::sources, BList<Rec<SourceDescriptor>, 262144, kSources>>("sources", M::Defaulted,
                                                                     P::OmitAbsent),
    col<&R::source_map, BList<Rec<SourceMapEntry>, 262144, kSourceMapEntries>>("source_map",
                                                                               M::Defaulted,
                                                                               P::OmitAbsent),
    col<&R::diagnostics, BList<Rec<Diagnostic>, 262144, kDiagnostics>>("diagnostics", M::Defaulted,
                                                                       P::OmitAbsent),
    col<&R::history, BList<Rec<HistoryEntry>, 65536, kHistoryEntries>>("history", M::Defaulted,
                                                                       P::OmitAbsent),
    col<&R::extensions, ValueMap<4096, kExtensionKeys>>("extensions", M::Defaulted, P::OmitAbsent));

template <>
struct TableOf<stored::StoredHeader> {
  using R = stored::StoredHeader;
  // `version` and `producer` accept any JSON value, so an unexpected type there does not stop the
  // header from being read. `schema` must still be text, since it decides whether the document is
  // Kelvane IR at all.
  static constexpr Col<R> cols[] = {
      KELVANE_COLS_WITH((Opt<Text>, M::Defaulted), schema),
      KELVANE_COLS_WITH((Opt<stored::Any>, M::Defaulted), version, producer),
  };
  // Every other member is skipped, within the nesting limit of the document.
  static constexpr Table<R> table{"struct StoredHeader", cols, true, false, true};
};

}  // namespace kelvane::stored::engine

namespace kelvane::stored {

json::Result<StoredModule> read_stored_module(std::string_view text) {
  Reader r(text);
  // Gives each member a starting value, so a key that may be missing leaves an empty list or map
  // behind.
  StoredModule doc{std::string(), 0, Producer{}, StoredValue{}, {}, {}, {}, {}, {}};
  KELVANE_JSON_TRY(read_record(r, engine::TableOf<StoredModule>::table, doc));
  // Anything left after the document's closing brace makes the reading fail, even though the
  // record itself was complete.
  KELVANE_JSON_TRY(r.expect_end());
  return doc;
}

namespace {

// A generous guess of the document's size. Reserved address space that the
// writer never reaches is never touched, so guessing high costs no resident
// memory, while guessing low copies the buffer on every doubling.
std::size_t size_guess(const StoredModule& doc) {
  // With 10 sources, 20 source map entries, 2 history entries and 3 diagnostics this gives 4096 +
  // 256 * 32 + 512 * 3 = 13824 bytes, before the stored value is added.
  std::size_t n = 4096 + 256 * (doc.sources.size() + doc.source_map.size() + doc.history.size()) +
                  512 * doc.diagnostics.size();
  if (is_calculation_kind(doc.value.kind))
    return n + calculation_size_guess(doc.value.calculation);
  if (is_collection_kind(doc.value.kind)) return n + collection_size_guess(doc.value.collection);
  if (doc.value.kind == kMulticonductorKind)
    return n + multiconductor_size_guess(doc.value.multiconductor);
  // The remaining kinds also land here. For those without a balanced network the member is at its
  // default, so its guess says little about them; that affects the reservation alone, not the
  // text.
  return n + network_size_guess(doc.value.network);
}

}  // namespace

std::string write_stored_module(const StoredModule& doc) {
  std::string out;
  core::memory::reserve_table(out, std::max<std::size_t>(128, size_guess(doc)));
  {
    // The writer refers to `out` and lives in a block of its own, so it is gone before `out` is
    // returned.
    Writer w(out, json::WriteStyle{true, json::FloatForm::Ir, json::NonFinite::Strings,
                                   json::Escape::Standard});
    write_record(w, engine::TableOf<StoredModule>::table, doc);
  }
  return out;
}

namespace {

// Members other than the three wanted are skipped but still have to be well-formed JSON, and the
// end is checked again. A truncated document therefore fails here as well as in the strict
// reading.
json::Result<StoredHeader> read_header(std::string_view text) {
  Reader r(text);
  StoredHeader h;
  KELVANE_JSON_TRY(read_record(r, engine::TableOf<StoredHeader>::table, h));
  KELVANE_JSON_TRY(r.expect_end());
  return h;
}

std::string version_text(const json::Value& v) {
  // An unsigned integer prints as bare digits. Other values print as JSON, so a version given as
  // the string "1" shows its quotes in the message and can be told from the number 1.
  if (v.kind() == json::Kind::U64) return std::to_string(v.as_u64());
  return json::to_text(v, json::WriteStyle{false, json::FloatForm::Ir, json::NonFinite::Strings,
                                           json::Escape::Standard});
}

// "{name} {version}", "version {version}", "{name}" or none, from the
// lenient producer value.
std::optional<std::string> producer_text(const std::optional<json::Value>& p) {
  if (!p || !p->is_object()) return std::nullopt;
  const json::Value* name = p->get("name");
  const json::Value* version = p->get("version");
  // A member of another type counts as absent. A producer with the number 5 as name and "2.0" as
  // version yields "version 2.0".
  bool has_name = name && name->is_string();
  bool has_version = version && version->is_string();
  if (has_name && has_version) return name->as_string() + " " + version->as_string();
  if (has_version) return "version " + version->as_string();
  if (has_name) return name->as_string();
  return std::nullopt;
}

bool is_unsupported_part(const json::Error& e) {
  // Looks at the bare text rather than `display()`, because the prefix has to be its first
  // characters.
  return e.text().starts_with(kUnsupportedKindPrefix);
}

}  // namespace

core::Error unsupported_version_error(std::string_view schema,
                                      const std::optional<json::Value>& version,
                                      const std::optional<std::string>& producer) {
  std::string advice;
  // The upgrade advice needs the right schema and an unsigned version of at least 3. Version 7
  // gets it; a version given as a string, a missing one or a foreign schema gets the advice to
  // regenerate. The 3 is written out here and does not follow kVersion.
  if (schema == kSchema && version && version->kind() == json::Kind::U64 && version->as_u64() >= 3)
    advice = "upgrade Kelvane to a release that supports this later IR version";
  else
    advice = "this build reads `" + std::string(kSchema) + "` version " + std::to_string(kVersion) +
             "; regenerate this document from its source data";
  std::string message = "unsupported stored module `" + std::string(schema) + "` version " +
                        (version ? version_text(*version) : std::string("<none>"));
  if (producer) message += " written by " + *producer;
  message += ": " + advice;
  return core::Error::from_registry(core::diagnostic::codes::READ_MODULE_UNSUPPORTED, message);
}

// The fault order of a document: the strict reading, then (only when it
// failed) the lenient one decides between "malformed" and "unsupported".
core::Result<StoredModule> read_document(std::string_view text) {
  namespace codes = core::diagnostic::codes;
  // A document that reads well is still refused when its schema or version differs, since its
  // layout may merely happen to fit.
  auto strict = read_stored_module(text);
  if (strict.ok()) {
    if (strict->schema == kSchema && strict->version == kVersion) return std::move(*strict);
    return unsupported_version_error(strict->schema, json::Value(strict->version),
                                     strict->producer.name + " " + strict->producer.version);
  }
  // Kept across the second reading: if the header turns out to be of the supported version, this
  // failure is the one worth reporting.
  json::Error f1 = std::move(strict).error();
  auto header = read_header(text);
  // Even the lenient view could not be read, so the schema and version are unknown and the
  // header's own failure is reported instead of the strict one.
  if (!header.ok())
    return core::Error::from_registry(codes::READ_MODULE_INVALID, header.error().display());
  if (!header->schema)
    return core::Error::from_registry(codes::READ_MODULE_UNSUPPORTED,
                                      "the document is not Kelvane IR");
  // The document claims the schema and version read here, so the fault lies in its content. A kind
  // this build has no reader for counts as unsupported, anything else as invalid.
  if (*header->schema == kSchema && header->version && header->version->kind() == json::Kind::U64 &&
      header->version->as_u64() == kVersion) {
    if (is_unsupported_part(f1))
      return core::Error::from_registry(codes::READ_MODULE_UNSUPPORTED, f1.display());
    return core::Error::from_registry(codes::READ_MODULE_INVALID, f1.display());
  }
  // For another schema or version the strict failure is dropped, because the strict tables do not
  // describe that layout. A later version with an unknown member is thus reported as unsupported,
  // not as malformed.
  return unsupported_version_error(*header->schema, header->version,
                                   producer_text(header->producer));
}

}  // namespace kelvane::stored
