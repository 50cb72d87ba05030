/*
 * Turns CGMES RDF/XML texts into one merged object store, or into an error that ends the read.
 * decode_document walks a document's tokens with a depth counter and gathers each object's
 * properties into a fragment, while header properties go to a FullModelHeader. Names, identities
 * and values are views of the document where its bytes can serve as they stand, and otherwise of
 * an arena, so both must outlive the fragments. merge_documents decodes and merges the documents
 * in list order, hands their texts to the store, and then runs the checks that need the whole set:
 * release, references, EQ data and bus connectivity.
 */
#include <algorithm>
#include <cstring>
#include <map>

#include "core/diagnostic/codes.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "core/uuid/uuid.hpp"
#include "tx/format/cgmes/assembly.hpp"
#include "tx/format/cgmes/reader.hpp"

namespace kelvane::tx::format::cgmes {

namespace codes = core::diagnostic::codes;
namespace xml = core::xml;

namespace {

constexpr std::string_view kRdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kMdNs = "http://iec.ch/TC57/61970-552/ModelDescription/1#";
// Searched for inside a URI, unlike the two namespaces above, which must match in full.
constexpr std::string_view kEntsoeDomain = "entsoe.eu";

// Appends the text as read: itself when it is valid UTF-8, else with each
// ill-formed sequence replaced.
void append_lossy(std::string& out, std::string_view s) {
  if (core::text::is_valid_utf8(s))
    out.append(s);
  else
    out += core::text::lossy_utf8(s);
}

// Gives an owned copy in both cases, for callers that build strings rather than keep views.
std::string lossy(std::string_view s) {
  return core::text::is_valid_utf8(s) ? std::string(s) : core::text::lossy_utf8(s);
}

// The identity an rdf:ID, rdf:about or rdf:resource text names: the
// normalized identity of the text as read, a part of it unless the text
// needed mending, which the arena then keeps.
std::string_view rdf_identity(std::string_view raw, TextArena& arena, bool valid) {
  // A true `valid` spares the scan of the text; the result is then a view of `raw` and lives as
  // long as the document does.
  if (valid || core::text::is_valid_utf8(raw)) return read::rdf_identity_part(raw);
  // The mended string is a temporary that dies with this statement, so the part taken from it has
  // to be copied into the arena before it is returned.
  return arena.keep(read::rdf_identity_part(core::text::lossy_utf8(raw)));
}

// "cim:Terminal" gives "Terminal"; a name without a colon is returned whole.
std::string_view local_part(std::string_view raw) {
  const auto colon = raw.find(':');
  return colon == std::string_view::npos ? raw : raw.substr(colon + 1);
}

// Matches by the namespace the prefix is bound to, not by the prefix itself, so a document may
// bind any prefix to RDF. An attribute without a prefix is in no namespace and so cannot match.
// The cheap name test comes first and spares most namespace lookups.
bool rdf_attribute(const xml::Tokenizer& t, const xml::Attribute& a, std::string_view local) {
  if (a.local_name() != local || a.prefix().empty()) return false;
  const auto ns = t.attribute_namespace(a.name);
  return ns.bound() && ns.uri == kRdfNs;
}

// Joins at most `limit` items and says nothing of the rest; callers that pass a limit add their
// own "and n more".
std::string join(const std::vector<std::string>& items, std::string_view sep,
                 std::size_t limit = SIZE_MAX) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < limit; ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// "`<name>` (<n>)" per distinct name in byte order.
std::string name_counts(const std::vector<std::string>& names) {
  // The ordered map gives the byte order, so the message does not depend on the order of the
  // input: b, a, b yields "`a` (1), `b` (2)".
  std::map<std::string, std::size_t> counts;
  for (const auto& n : names) ++counts[n];
  std::string out;
  for (const auto& [name, n] : counts) {
    if (!out.empty()) out += ", ";
    out += "`" + name + "` (" + std::to_string(n) + ")";
  }
  return out;
}

// What object_identity reads from an element's attributes; `mrid` views the document or the arena
// and stays empty when the element has no identity.
struct Identity {
  std::string_view mrid;
  bool by_id = false;
  bool present = false;
};

// Last rdf:ID or rdf:about of an object element.
std::optional<TxError> object_identity(const xml::Tokenizer& t, const xml::Event& e,
                                       Identity& out, TextArena& arena, bool valid) {
  auto attrs = t.attributes(e);
  xml::Attribute a;
  // Runs through all attributes instead of stopping at a match, so the last identity wins and a
  // malformed attribute after it is still found.
  while (attrs.next(a)) {
    const bool id = rdf_attribute(t, a, "ID");
    if (id || rdf_attribute(t, a, "about")) {
      out.mrid = rdf_identity(a.value, arena, valid);
      // Stays true once an rdf:ID was seen, even when a later rdf:about supplies the mrid.
      out.by_id = out.by_id || id;
      out.present = true;
    }
  }
  // next() returns false both at the end of the list and on a fault, so the error has to be asked
  // for after the loop.
  if (attrs.error()) return read_error(attrs.error()->message);
  return std::nullopt;
}

// First rdf:about or rdf:ID of a FullModel element.
std::optional<TxError> about_identity(const xml::Tokenizer& t, const xml::Event& e,
                                      std::optional<std::string>& out, TextArena& arena) {
  // The header can be shared by several FullModel elements, so an identity left by an earlier one
  // is cleared first.
  out.reset();
  auto attrs = t.attributes(e);
  xml::Attribute a;
  while (attrs.next(a)) {
    if (rdf_attribute(t, a, "about") || rdf_attribute(t, a, "ID")) {
      // Copied because the header owns its strings. Passing false for `valid` has the text checked
      // here, whatever is known of the document.
      out = std::string(rdf_identity(a.value, arena, false));
      return std::nullopt;
    }
  }
  if (attrs.error()) return read_error(attrs.error()->message);
  return std::nullopt;
}

// First rdf:resource of a property element.
std::optional<TxError> resource_reference(const xml::Tokenizer& t, const xml::Event& e,
                                          std::optional<std::string_view>& out,
                                          TextArena& arena, bool valid) {
  // Unset means no rdf:resource at all; an empty rdf:resource leaves a set but empty view and
  // still makes the property a reference.
  out.reset();
  auto attrs = t.attributes(e);
  xml::Attribute a;
  while (attrs.next(a)) {
    if (rdf_attribute(t, a, "resource")) {
      out = rdf_identity(a.value, arena, valid);
      return std::nullopt;
    }
  }
  if (attrs.error()) return read_error(attrs.error()->message);
  return std::nullopt;
}

// Routes one property value. Inside a FullModel it is copied into the header; otherwise it joins
// the current object's values as views, so `name` and `value` must then point into the document or
// the arena and not into a reused buffer.
void add_property(bool in_header, std::optional<FullModelHeader>& header,
                  std::optional<CgmesFragmentText>& current,
                  std::vector<CgmesPropertyText>& values, std::string_view name,
                  CgmesPropertyKind kind, std::string_view value) {
  if (in_header && header) {
    // Profiles and dependencies add up, the single fields keep the last value given, and a name
    // without a field goes to `unmapped`, which report_header_unmapped turns into a finding.
    FullModelHeader& h = *header;
    std::string v(value);
    if (name == "md:Model.profile")
      h.profiles.push_back(std::move(v));
    else if (name == "md:Model.DependentOn")
      h.dependencies.push_back(std::move(v));
    else if (name == "md:Model.modelingAuthoritySet")
      h.authority = std::move(v);
    else if (name == "md:Model.description")
      h.description = std::move(v);
    else if (name == "md:Model.scenarioTime")
      h.scenario_time = std::move(v);
    else if (name == "md:Model.created")
      h.created = std::move(v);
    else if (name == "md:Model.version")
      h.version = std::move(v);
    else
      h.unmapped.push_back(CgmesProperty{std::string(name), kind, std::move(v)});
    return;
  }
  if (current) values.push_back(CgmesPropertyText{name, kind, value});
}

// The qualified name of a namespace URI seen before: the prefix text ("" for
// CIM, "md:", ...) and whether it is a CIM namespace. Keyed by the URI view,
// which points into the document.
// How many namespace memos are matched by address before the one for a
// URI is looked up by its text.
constexpr std::size_t kAddressedMemos = 8;

// The address of `uri` matters as well as its text: NameQualifier compares pointer and length
// first, and moves the view to the newest declaration when the text is found elsewhere.
struct NamespaceMemo {
  std::string_view uri;
  std::string prefix;
  bool cim = false;
};

// "Class: n [`id`, ...] and k more; ..." for objects grouped by class.
std::string class_summary(const std::map<std::string, std::vector<std::string>>& by_class) {
  // Five Terminal ids a to e give "Terminal: 5 [`a`, `b`, `c`] and 2 more". The separator handed
  // to join closes one backquote and opens the next, so the outer pair is written here.
  std::string classes;
  for (const auto& [cls, ids] : by_class) {
    if (!classes.empty()) classes += "; ";
    classes += cls + ": " + std::to_string(ids.size()) + " [`" + join(ids, "`, `", 3) + "`]" +
               (ids.size() > 3 ? " and " + std::to_string(ids.size() - 3) + " more" : "");
  }
  return classes;
}

}  // namespace

CgmesFindingSink::CgmesFindingSink() : default_entry(&codes::READ_CGMES_RECORD_UNMAPPED) {}

// A null `entry` takes the sink's default at the time of the call; a later change of the default
// leaves earlier findings as they were.
void CgmesFindingSink::add(std::string message, const core::diagnostic::DiagnosticInfo* entry) {
  findings.push_back(Finding{std::move(message), entry ? entry : default_entry});
}

std::string_view release_name(CgmesRelease r) {
  return r == CgmesRelease::Cgmes30 ? "CGMES 3.0 (CIM100)" : "CGMES 2.4.15 (CIM16)";
}

// Compared as exact text with a header's authority, both to choose the findings of report_header
// and to set the store's own or foreign mark.
std::string_view own_modeling_authority() {
  return core::uuid::kKelvaneUrl;
}

namespace read {

// The steps run in this order because each exposes the next: "base#_abc" loses all up to the '#',
// then the underscore, and gives "abc", as do "#_abc" and "urn:uuid:abc". One underscore goes, so
// "__a" gives "_a", and a lone "#" gives an empty identity. The result is a view of `text`.
std::string_view rdf_identity_part(std::string_view text) {
  if (text.size() > 8 && text.starts_with("urn:uuid:")) text.remove_prefix(9);
  // The last '#', found by the C library's backward scan (an identity is
  // read for every object and reference).
  if (const void* hash = text.empty() ? nullptr : ::memrchr(text.data(), '#', text.size()))
    text.remove_prefix(static_cast<std::size_t>(static_cast<const char*>(hash) - text.data()) + 1);
  if (text.starts_with('_')) text.remove_prefix(1);
  return text;
}

std::string normalize_rdf_id(std::string_view text) {
  return std::string(rdf_identity_part(text));
}

// The tests run from the most specific meaning down, and the first match decides. A CIM namespace
// gives the bare local name and is recorded in `cim`, which is how callers tell CIM from the rest.
std::string qualified_name(const xml::Namespace& ns, std::string_view local_name,
                           std::set<std::string>& cim) {
  const std::string local = lossy(local_name);
  if (!ns.bound()) return local;
  const std::string_view uri = ns.uri;
  // The '#' in the second marker keeps a "CIM100-European" URI from matching here, so it can reach
  // its own test below and get the "eu:" prefix.
  if (uri.find("CIM-schema-cim") != std::string_view::npos ||
      uri.find("CIM100#") != std::string_view::npos) {
    cim.insert(lossy(uri));
    return local;
  }
  if (uri == kMdNs) return "md:" + local;
  if (uri.find(kEntsoeDomain) != std::string_view::npos) return "entsoe:" + local;
  if (uri.find("CIM100-European") != std::string_view::npos) return "eu:" + local;
  if (uri == kRdfNs) return "rdf:" + local;
  // For any other namespace the last segment of the URI serves as prefix: one ending in
  // "/grid/ext#" loses the '#', is cut after the last '/', and gives "ext:" before the local name.
  std::string_view u = uri;
  while (!u.empty() && (u.back() == '/' || u.back() == '#')) u.remove_suffix(1);
  const auto cut = u.find_last_of("/#");
  if (cut != std::string_view::npos) u.remove_prefix(cut + 1);
  return lossy(u) + ":" + local;
}

}  // namespace read

namespace {

// The qualified names of elements ("cim:ACLineSegment", "md:FullModel"):
// the few namespace URIs in use are learnt once each, and the names the
// document's texts cannot give as they stand are made once each, in the
// decoded document's arena.
class NameQualifier {
 public:
  // Holds references to the arena and the namespace set, so both must outlive it. The names it
  // returns are views of the document or the arena and stay usable after the qualifier is gone.
  NameQualifier(TextArena& arena, std::set<std::string>& cim_namespaces, bool valid)
      : arena_(arena), cim_namespaces_(cim_namespaces), valid_(valid) {}

  std::string_view qualify(const xml::Tokenizer& t, std::string_view raw) {
    // Resolved anew for each element, since the same prefix can be bound to another URI further
    // down.
    const auto ns = t.element_namespace(raw);
    const std::string_view local = local_part(raw);
    if (!ns.bound()) return keep_name(read::qualified_name(ns, local, cim_namespaces_));
    const NamespaceMemo* hit = nullptr;
    // The few URIs in use are matched by the address of their declaration;
    // one declared again (on every object, or on every root) is found by
    // its text and matched by its new address from then on.
    for (std::size_t k = 0, n = std::min(memo_.size(), kAddressedMemos); k < n && !hit; ++k)
      if (memo_[k].uri.data() == ns.uri.data() && memo_[k].uri.size() == ns.uri.size())
        hit = &memo_[k];
    // Reached when the address is new or the memo lies beyond the addressed ones. The index by
    // text stays right because memos are added at the end and never removed.
    if (!hit)
      if (const std::size_t* k = memo_by_uri_.find(ns.uri)) {
        memo_[*k].uri = ns.uri;
        hit = &memo_[*k];
      }
    if (hit) {
      // An empty prefix belongs to CIM alone, so the local name is already the qualified name and
      // is returned as a view of the document without a copy. This is the path of most CIM
      // elements.
      if (hit->prefix.empty() && (valid_ || core::text::is_valid_utf8(local))) return local;
      made_.clear();
      made_ += hit->prefix;
      append_lossy(made_, local);
      return keep_name(made_);
    }
    // Learn the prefix this URI gives.
    std::set<std::string> probe;
    // Asking for an empty local name yields the bare prefix, such as "md:", or nothing for CIM;
    // `probe` then tells whether the URI was a CIM one.
    std::string q = read::qualified_name(ns, "", probe);
    NamespaceMemo m{ns.uri, q, !probe.empty()};
    // Recorded when the URI is learnt, which is enough because later hits add nothing new to the
    // set.
    if (m.cim) cim_namespaces_.insert(probe.begin(), probe.end());
    // The size before push_back is the place the new memo is about to take, so this line has to
    // come first.
    memo_by_uri_.try_emplace(ns.uri, memo_.size());
    memo_.push_back(std::move(m));
    return keep_name(q + lossy(local));
  }

 private:
  // Gives equal names one shared text in the arena. The hash is computed once and serves both the
  // search and the insertion.
  std::string_view keep_name(const std::string& name) {
    const std::uint64_t h = decltype(made_names_)::hash_of(std::string_view(name));
    if (const auto* kept = made_names_.find_key_hashed(h, std::string_view(name))) return *kept;
    const std::string_view kept = name.empty() ? std::string_view() : arena_.keep(name);
    // The set must hold the arena's view: `name` may be `made_`, which the next call overwrites.
    made_names_.try_emplace_hashed(h, kept);
    return kept;
  }

  TextArena& arena_;
  std::set<std::string>& cim_namespaces_;
  // True when the whole document was admitted as UTF-8, which makes the check of each local name
  // needless.
  const bool valid_;
  std::vector<NamespaceMemo> memo_;
  // Each memo's place by its URI's text.
  core::table::FlatMap<std::string_view, std::size_t> memo_by_uri_;
  // Names the document's texts cannot give as they stand, made once each.
  core::table::FlatSet<std::string_view> made_names_;
  std::string made_;
};

// A literal's text: the one piece it has as a view of the document, or its
// pieces joined in a buffer once there are more.
class LiteralText {
 public:
  // Resets just the count. Old text stays in `piece_` and `buffer_`, so whichever of add and
  // add_made comes first has to overwrite it; the buffer keeps its capacity from one literal to
  // the next.
  void clear() { pieces_ = 0; }
  void add(std::string_view text) {
    if (pieces_ == 0) {
      piece_ = text;
    } else {
      // The second piece ends the view: the first is copied into the buffer, and assign also drops
      // what an earlier literal left there. Text "a" followed by CDATA "b" becomes "ab".
      if (pieces_ == 1) buffer_.assign(piece_);
      buffer_.append(text);
    }
    ++pieces_;
  }
  // A decoded character is never a view of the document: the text is made
  // in the buffer from here on.
  void add_made(std::string_view text) {
    if (pieces_ == 0) buffer_.clear();
    if (pieces_ == 1) buffer_.assign(piece_);
    buffer_ += text;
    // The count skips 1, which would make value() return the stale `piece_`. A literal of one
    // decoded '&' goes from 0 to 2 and is read from the buffer; "A&amp;B" counts 1, 2, 3 and gives
    // "A&B".
    pieces_ = std::max<std::size_t>(pieces_ + 1, 2);
  }
  // The text trimmed, kept in `arena` when it was made.
  std::string_view value(TextArena& arena) const {
    // Trimming happens on the joined text, so blanks between pieces survive. A made text is copied
    // to the arena because the buffer is reused by the next literal.
    return pieces_ == 1   ? core::text::trim(piece_)
           : pieces_ == 0 ? std::string_view()
                          : arena.keep(core::text::trim(buffer_));
  }

 private:
  std::string_view piece_;
  std::size_t pieces_ = 0;
  std::string buffer_;
};

}  // namespace

TxResult<CgmesDecodedDocument> decode_document(const CgmesDocument& document) {
  CgmesDecodedDocument out;
  // An object takes a few hundred bytes of text: room for as many as the
  // text could hold at 256 bytes each spares the list its growth (room never
  // filled is never touched).
  out.fragments.reserve(document.view().size() / 256);
  // Fragments hold views of texts kept here, so those texts must stay at their address when `out`
  // is moved to the caller and the arena later to the store.
  TextArena& arena = out.arena;
  xml::Tokenizer t(document.view());
  // A text admitted as UTF-8 is valid in every part the tokenizer gives.
  const bool valid = document.valid_utf8;
  xml::Event e;
  // The number of open elements: 0 outside the root, 1 inside rdf:RDF, 2 inside an object or
  // FullModel, 3 inside a property. A start tag is judged by the value before it is counted, an
  // end tag by the value before it is taken off.
  std::size_t depth = 0;
  // Set by the first top level tag, empty or not, so that a second one is refused.
  bool rooted = false;
  bool in_header = false;
  std::optional<CgmesFragmentText> current;
  // The current fragment's values, gathered in one list that serves every
  // fragment and copied into the fragment's own at its end, which so takes
  // one allocation of its size.
  std::vector<CgmesPropertyText> values;
  // True from the start tag of a property that has content and no rdf:resource until its end tag;
  // text outside that span, such as the indentation between elements, is dropped.
  bool pending = false;
  std::string_view pending_name;
  LiteralText literal;
  // Set when a header property contains an element. Its text is then no longer gathered and its
  // name is recorded in place of a value.
  bool nested = false;
  NameQualifier names(arena, out.cim_namespaces, valid);
  const auto qualify = [&](std::string_view raw) { return names.qualify(t, raw); };
  const auto nested_rule = [&] {
    if (in_header && pending && !pending_name.empty()) nested = true;
  };

  while (true) {
    // The end of the document is an event of its own, so false here means a fault in the XML.
    if (!t.next(e)) return read_error(t.error().message);
    switch (e.kind) {
      case xml::EventKind::Eof:
        return out;
      case xml::EventKind::DocType:
        // Without a DTD no document can declare entities of its own, which is why a reference that
        // cannot be decoded is simply an error further down.
        return read_error("CGMES XML must not contain a DTD");
      case xml::EventKind::Start:
      case xml::EventKind::Empty: {
        const bool empty = e.kind == xml::EventKind::Empty;
        // An XML document has one root element: what follows it is refused
        // as any well-formed XML reader refuses it.
        if (depth == 0 && std::exchange(rooted, true))
          return read_error("more than one top level element: `" + std::string(e.raw) +
                            "` at byte " + std::to_string(e.offset) + " follows the root element");
        // Elements below a property are not read, but their start tags are counted so that the end
        // tags match up. An empty root has no end tag and no content, so the depth stays 0 and no
        // fragment results.
        if (depth >= 3 || (empty && depth == 0)) {
          nested_rule();
          if (!empty) ++depth;
          break;
        }
        // Qualifying a name also records its CIM namespace, so a document's CIM namespaces are
        // those its elements use; one that is declared and not used on a read element leaves no
        // trace.
        const std::string_view name = qualify(e.raw);
        if (depth == 0) {
          if (name != "rdf:RDF")
            return read_error("top level element is `" + std::string(name) + "`, not rdf:RDF");
        } else if (depth == 1 && name == "md:FullModel") {
          // A second FullModel adds to the same header: its lists grow, while its identity
          // replaces the earlier one.
          if (!out.header) out.header.emplace();
          if (auto err = about_identity(t, e, out.header->identity, arena))
            return std::move(*err);
          // An empty FullModel has no end tag that could clear the flag, and the next object's
          // properties would land in the header.
          in_header = !empty;
        } else if (depth == 1) {
          Identity id;
          if (auto err = object_identity(t, e, id, arena, valid)) return std::move(*err);
          CgmesFragmentText f{name, id.mrid, {}, id.by_id};
          if (empty)
            out.fragments.push_back(std::move(f));
          else
            current = std::move(f);
        } else {  // depth 2
          // A reference takes precedence over content: `pending` stays false for it, so text
          // inside such an element is ignored. An empty element without rdf:resource counts as an
          // empty literal.
          std::optional<std::string_view> resource;
          if (auto err = resource_reference(t, e, resource, arena, valid))
            return std::move(*err);
          if (resource) {
            add_property(in_header, out.header, current, values, name,
                         CgmesPropertyKind::Reference, *resource);
          } else if (empty) {
            add_property(in_header, out.header, current, values, name, CgmesPropertyKind::Literal,
                         {});
          } else {
            pending = true;
            pending_name = name;
            literal.clear();
            nested = false;
          }
        }
        if (!empty) ++depth;
        break;
      }
      case xml::EventKind::Text:
      case xml::EventKind::CData:
        // Text and CDATA are treated alike, and one literal may arrive in several pieces.
        if (pending && !pending_name.empty() && !nested) {
          // Ill-formed bytes in a literal end the read, whereas names and identities are mended.
          // When the document is valid as a whole the check is skipped.
          if (!valid)
            if (auto fault = core::text::validate_utf8(e.raw))
              return read_error("cannot decode input using UTF-8: " + fault->describe());
          literal.add(e.raw);
        }
        break;
      case xml::EventKind::Reference:
        if (pending && !pending_name.empty() && !nested) {
          auto text = xml::decode_char_reference(e.raw);
          if (!text)
            return read_error("CGMES XML contains an undeclared or external entity reference");
          literal.add_made(*text);
        }
        break;
      case xml::EventKind::End:
        // The end of a property. One read as a reference has nothing pending and just lowers the
        // depth, as do the ends of elements nested deeper.
        if (depth == 3 && pending) {
          if (nested) {
            if (out.header) out.header->nested_names.emplace_back(pending_name);
          } else {
            add_property(in_header, out.header, current, values, pending_name,
                         CgmesPropertyKind::Literal, literal.value(arena));
          }
          pending = false;
          pending_name = {};
        } else if (depth == 2) {
          // The end of an object or of the FullModel; the latter has no current fragment and
          // leaves nothing to store.
          if (current) {
            current->properties.assign(values.begin(), values.end());
            out.fragments.push_back(std::move(*current));
          }
          // Clearing keeps the capacity for the next object. Forgetting it would give that object
          // this one's values as well.
          values.clear();
          // Moving from the fragment leaves the optional set, so it has to be reset for the test
          // above to hold.
          current.reset();
          in_header = false;
        }
        // The depth is unsigned, and the guard keeps it from wrapping at zero.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
}

namespace read {

void report_header_unmapped(std::string_view doc, const FullModelHeader& h,
                            CgmesFindingSink& sink) {
  const auto* unmapped = &codes::READ_CGMES_FIELD_UNMAPPED;
  const std::string d(doc);
  if (!h.unmapped.empty()) {
    std::vector<std::string> names;
    // One entry per value, not per name, so a property given twice counts as two and shows "(2)"
    // in the list.
    for (const auto& p : h.unmapped) names.push_back(p.name);
    sink.add("FullModel in `" + d + "` has " + std::to_string(names.size()) +
                 " unmapped property value(s): " + name_counts(names) +
                 "; fresh CGMES emission omits them",
             unmapped);
  }
  if (!h.nested_names.empty())
    sink.add("FullModel in `" + d + "` has " + std::to_string(h.nested_names.size()) +
                 " property value(s) encoded as nested RDF/XML: " + name_counts(h.nested_names) +
                 "; a header property reaches the electrical model as one text value and a nested "
                 "structure has no "
                 "such spelling",
             unmapped);
}

// Reports header data that does not survive into the electrical model. A document under the own
// authority is spared the findings on identity, authority, creation, version and dependencies,
// while unmapped and nested properties are reported for any document.
void report_header(std::string_view doc, const FullModelHeader& h, CgmesFindingSink& sink) {
  const auto* unmapped = &codes::READ_CGMES_FIELD_UNMAPPED;
  const std::string d(doc);
  // A header that states no authority counts as foreign.
  const bool own = h.authority && *h.authority == own_modeling_authority();
  if (!own) {
    if (h.identity)
      sink.add("FullModel RDF identity `" + *h.identity + "` in `" + d +
                   "` is not retained in the electrical model; fresh CGMES emission assigns a "
                   "deterministic FullModel "
                   "identity",
               unmapped);
    if (h.authority)
      sink.add("FullModel property `Model.modelingAuthoritySet` in `" + d + "` is `" +
                   *h.authority +
                   "`; it identifies the authority of the records this document defines during "
                   "boundary and state "
                   "variable checks and is not retained in the electrical model, so fresh CGMES "
                   "emission states "
                   "Kelvane's own modeling authority",
               unmapped);
    if (h.created)
      sink.add("FullModel property `Model.created` in `" + d + "` is `" + *h.created +
                   "` and is not retained; `Model.scenarioTime`, when present, remains the network "
                   "case date",
               unmapped);
    if (h.version)
      sink.add("FullModel property `Model.version` in `" + d + "` is `" + *h.version +
                   "` and is not retained; fresh CGMES emission writes its own document version",
               unmapped);
    if (!h.dependencies.empty()) {
      const std::size_t n = h.dependencies.size();
      // Seven dependencies are listed as five names and " and 2 more".
      sink.add("FullModel in `" + d + "` has " + std::to_string(n) +
                   " `Model.DependentOn` reference(s) [`" + join(h.dependencies, "`, `", 5) + "`]" +
                   (n > 5 ? " and " + std::to_string(n - 5) + " more" : "") +
                   "; the merged electrical model does not retain profile document dependencies "
                   "and fresh emission "
                   "rebuilds them",
               unmapped);
    }
  }
  report_header_unmapped(doc, h, sink);
}

// Keeps the first scenario time and description over all documents, so the order of the documents
// decides which is retained. Equal repeats pass silently; the comparison is of text, so two
// spellings of the same instant are reported as a conflict.
void retain_case_data(std::string_view doc, const FullModelHeader& h, CgmesReadState& state,
                      CgmesFindingSink& sink) {
  const auto* approx = &codes::READ_CGMES_VALUE_APPROXIMATED;
  const std::string d(doc);
  if (h.scenario_time) {
    if (!state.case_date)
      state.case_date = h.scenario_time;
    else if (*state.case_date != *h.scenario_time)
      sink.add("FullModel `Model.scenarioTime` in `" + d + "` is `" + *h.scenario_time +
                   "`, which conflicts with the retained case date `" + *state.case_date +
                   "`; Kelvane keeps the first declared scenario time",
               approx);
  }
  if (h.description) {
    if (!state.network_name)
      state.network_name = h.description;
    else if (*state.network_name != *h.description)
      sink.add("FullModel `Model.description` in `" + d + "` is `" + *h.description +
                   "`, which conflicts with the retained network name `" + *state.network_name +
                   "`; Kelvane keeps the first declared description",
               approx);
  }
}

bool boundary_document(const FullModelHeader& h) {
  // std::all_of is true for an empty list, so without this test a header with no profiles would
  // pass as a boundary document.
  return !h.profiles.empty() &&
         std::all_of(h.profiles.begin(), h.profiles.end(), [](const std::string& p) {
           return p.find("Boundary") != std::string::npos;
         });
}

// `restated_objects` holds indices into the store's object list, so this has to run while those
// indices are still good; merge_documents calls it after settle().
void report_restated_boundary_objects(const CgmesObjectStore& store, CgmesFindingSink& sink) {
  if (store.restated_objects.empty()) return;
  std::map<std::string, std::vector<std::string>> by_class;
  for (std::size_t i : store.restated_objects)
    by_class[std::string(store.objects()[i].class_name)].emplace_back(store.objects()[i].mrid);
  sink.add(std::to_string(store.restated_objects.size()) +
               " boundary set object(s) are defined again by the model (" +
               class_summary(by_class) + "); the model's values replace the boundary set's but for the node's "
               "boundary membership (" +
               std::to_string(store.replaced_boundary_values) + " value(s) differed)",
           &codes::READ_CGMES_VALUE_APPROXIMATED);
}

// Returns true when the document holds nothing but presentation or dynamics profiles, which tells
// the caller not to merge it. Otherwise it notes in `state` whether EQ and TP data are declared
// and keeps the profile list for the later checks.
bool classify_profiles(std::string_view doc, const FullModelHeader& h,
                       const std::vector<CgmesFragmentText>& fragments, CgmesReadState& state) {
  const auto contains = [](std::string_view p, std::string_view marker) {
    return p.find(marker) != p.npos;
  };
  // One other profile in the list is enough to have the document merged: DiagramLayout together
  // with EquipmentCore is not presentation.
  const bool presentation =
      !h.profiles.empty() &&
      std::all_of(h.profiles.begin(), h.profiles.end(), [&](const std::string& p) {
        return contains(p, "DiagramLayout") || contains(p, "GeographicalLocation") ||
               contains(p, "Dynamics");
      });
  if (presentation) {
    std::map<std::string, std::vector<std::string>> by_class;
    for (const auto& f : fragments) by_class[std::string(f.class_name)].emplace_back(f.mrid);
    const std::string classes = class_summary(by_class);
    // Held back in `state` rather than sent to the sink; merge_documents reports it once the
    // references have been checked.
    state.presentation_findings.push_back(
        "`" + std::string(doc) + "` profiles [" + join(h.profiles, ", ") + "] contain " +
        std::to_string(fragments.size()) +
        " presentation/dynamics object(s) that are not mapped (" + classes + ")");
    return true;
  }
  for (const auto& p : h.profiles) {
    if (contains(p, "/EquipmentCore/") || contains(p, "/CIM/CoreEquipment"))
      state.eq_declared = true;
    if (contains(p, "/Topology/") || contains(p, "/CIM/Topology-")) state.tp_declared = true;
  }
  // Kept as one list per document, because check_connectivity_sufficiency looks for the operation
  // profile in the same list as the equipment profile.
  state.profile_lists.push_back(h.profiles);
  return false;
}

std::optional<TxError> check_connectivity_sufficiency(
    const CgmesObjectStore& store, const std::vector<std::vector<std::string>>& lists,
    bool tp_declared, CgmesFindingSink& sink) {
  const auto contains = [](std::string_view p, std::string_view marker) {
    return p.find(marker) != p.npos;
  };
  const auto is_eq = [&](std::string_view p) {
    return contains(p, "/EquipmentCore/") || contains(p, "/CIM/CoreEquipment");
  };
  // `c` counts ConnectivityNodes, `t` Terminals, and `r` the Terminals that refer to a
  // ConnectivityNode; an insufficient set is explained from these and the profiles.
  const std::size_t c = objects_of_class(store, "ConnectivityNode").size();
  const auto& terminals = objects_of_class(store, "Terminal");
  const std::size_t t = terminals.size();
  std::size_t r = 0;
  for (std::size_t i : terminals)
    if (property_reference(store, object_id_at(store, i), "Terminal.ConnectivityNode")) ++r;
  static constexpr std::string_view kEu = "http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/";
  const std::string eu30 = std::string(kEu) + "3.0";
  // Stays true while every EQ profile is a CoreEquipment-EU one of 3.0 or later. The version is
  // compared as text: "3.1" sorts after "3.0" and passes, "2.0" does not.
  bool node_breaker = true;
  for (const auto& list : lists)
    for (const auto& p : list)
      if (is_eq(p) && !(p.starts_with(kEu) && p >= eu30)) node_breaker = false;
  std::optional<std::string> detail;
  // With such profiles and at least one ConnectivityNode the set needs no operation profile, so
  // the lists are not examined.
  if (!(node_breaker && c != 0)) {
    for (const auto& list : lists) {
      const bool has_eq = std::any_of(list.begin(), list.end(), is_eq);
      const bool has_op = std::any_of(list.begin(), list.end(), [&](const std::string& p) {
        return contains(p, "/EquipmentOperation/") || contains(p, "/CIM/Operation");
      });
      const bool has_boundary = std::any_of(list.begin(), list.end(), [&](const std::string& p) {
        return contains(p, "/EquipmentBoundary/");
      });
      const bool has_boundary_op = std::any_of(list.begin(), list.end(), [&](const std::string& p) {
        return contains(p, "/EquipmentBoundaryOperation/");
      });
      // The first list that has equipment without its operation counterpart, or boundary equipment
      // without its own, settles the explanation.
      if ((has_eq && !has_op) || (has_boundary && !has_boundary_op)) {
        detail =
            "the declared profiles describe bus branch equipment (no EquipmentOperation or CGMES 3 "
            "CoreEquipment "
            "profile with ConnectivityNodes), so nothing states which terminals share a bus; the "
            "set has " +
            std::to_string(c) + " ConnectivityNode record(s)";
        break;
      }
    }
  }
  // The profiles raise no objection, so the records decide. A single Terminal with a
  // ConnectivityNode is enough to pass; finer gaps are not judged here.
  if (!detail) {
    if (c == 0)
      detail = "the node breaker profiles define no ConnectivityNode records";
    else if (r == 0)
      detail =
          "none of the " + std::to_string(t) + " Terminal record(s) references a ConnectivityNode";
    else
      return std::nullopt;
  }
  const std::string message =
      std::string(tp_declared ? "the TP profile data defines no TopologicalNode records"
                              : "the set declares no TP profile data") +
      " and buses cannot be calculated: " + *detail +
      "; a TP profile, or an EQ profile with ConnectivityNode connectivity and switch "
      "positions, is required";
  // The same text goes out twice, as a finding with its own code and as the error that stops the
  // read.
  sink.add(message, &codes::READ_CGMES_CONNECTIVITY_INSUFFICIENT);
  return read_error(message);
}

}  // namespace read

// Takes the documents by value because the store ends up owning their texts. Findings made before
// an error remain in the sink.
TxResult<CgmesMergedSet> merge_documents(std::vector<CgmesDocument> documents,
                                         CgmesFindingSink& sink) {
  CgmesMergedSet set;
  CgmesReadState state;
  for (auto& doc : documents) {
    auto decoded = decode_document(doc);
    if (!decoded) return std::move(decoded).error();
    CgmesDecodedDocument& d = decoded.value();
    bool cim16 = false, cim100 = false;
    for (const auto& ns : d.cim_namespaces) {
      cim16 = cim16 || ns.find("CIM-schema-cim16") != std::string::npos;
      cim100 = cim100 || ns.find("CIM100") != std::string::npos;
    }
    if (cim16 && cim100) {
      std::vector<std::string> all(d.cim_namespaces.begin(), d.cim_namespaces.end());
      return read_error("one CGMES XML document mixes CIM16 and CIM100 namespaces: " +
                        join(all, ", "));
    }
    for (const auto& ns : d.cim_namespaces) {
      // Stays unset for a CIM namespace of another generation, which then adds no release. This
      // loop runs before the profiles are classified, so a presentation document counts towards
      // the release as well.
      std::optional<CgmesRelease> r;
      if (ns.find("CIM100") != std::string::npos)
        r = CgmesRelease::Cgmes30;
      else if (ns.find("CIM-schema-cim16") != std::string::npos)
        r = CgmesRelease::Cgmes2415;
      if (r && std::find(state.releases.begin(), state.releases.end(), *r) == state.releases.end())
        state.releases.push_back(*r);
    }
    // Passed with each fragment of this document; without a header the fragments are merged with
    // no authority and as not belonging to the boundary set.
    std::optional<std::string> authority;
    bool boundary = false;
    if (d.header) {
      boundary = read::boundary_document(*d.header);
      // Runs before the document is classified, so the header findings and case data of a
      // presentation document are taken even though its objects are not.
      read::report_header(doc.name, *d.header, sink);
      read::retain_case_data(doc.name, *d.header, state, sink);
      if (read::classify_profiles(doc.name, *d.header, d.fragments, state)) {
        // Nothing of it is merged: its text is not kept.
        doc.release();
        continue;
      }
      authority = d.header->authority;
      if (authority) {
        if (*authority == own_modeling_authority())
          set.store.own_authority_seen = true;
        else
          set.store.foreign_authority_seen = true;
      }
    }
    // Objects defined by rdf:ID are mostly new to the store.
    std::size_t defined = 0;
    // Counts just the rdf:ID fragments to size the store; an rdf:about fragment usually adds to an
    // object that another one defines.
    for (const auto& f : d.fragments) defined += f.defined_by_rdf_id ? 1 : 0;
    set.store.reserve_objects(set.store.size() + defined);
    // The index is far larger than the caches: each fragment's first probe
    // is fetched a few fragments ahead.
    constexpr std::size_t kAhead = 8;
    const std::size_t count = d.fragments.size();
    for (std::size_t i = 0; i < count && i < kAhead; ++i)
      set.store.prefetch_object(d.fragments[i].mrid);
    for (std::size_t i = 0; i < count; ++i) {
      // With 20 fragments the loop above fetches 0 to 7, step 0 fetches 8 and step 11 fetches 19;
      // the bound keeps the last eight steps inside the list.
      if (i + kAhead < count) set.store.prefetch_object(d.fragments[i + kAhead].mrid);
      if (auto e = set.store.merge_fragment(d.fragments[i], authority, boundary))
        return std::move(*e);
    }
    // The merged values view names and made texts in this arena, which would otherwise be
    // destroyed at the end of this round.
    set.store.keep_texts(std::move(d.arena));
  }
  // The store's values view the documents' texts (moving the list moves none).
  set.store.keep_texts(std::move(documents));
  // Called once, after the last fragment; the reports and checks below read the store in its
  // settled state.
  set.store.settle();
  read::report_restated_boundary_objects(set.store, sink);
  if (const auto& both = set.store.dc_nodes_named_as_topological; !both.empty()) {
    std::vector<std::string> ids;
    for (std::size_t i : both) ids.emplace_back(set.store.objects()[i].mrid);
    sink.add(std::to_string(ids.size()) + " identity(ies) " + read::sample_list(ids) +
                 " name both a DCNode and a DCTopologicalNode; each is read as one DC node, its "
                 "own DC topological node",
             &codes::READ_CGMES_VALUE_APPROXIMATED);
  }
  // A set of no CIM object at all (an empty network) names its release
  // only by its profiles.
  if (state.releases.empty() && set.store.objects().empty()) {
    bool cim16 = false, cim100 = false;
    for (const auto& list : state.profile_lists)
      for (const auto& p : list) {
        cim16 = cim16 || p.starts_with("http://entsoe.eu/CIM/");
        cim100 = cim100 || p.starts_with("http://iec.ch/TC57/ns/CIM/");
      }
    // Exactly one family of profiles decides the release. With both or neither the list stays
    // empty and the set is refused just below.
    if (cim16 != cim100)
      state.releases.push_back(cim16 ? CgmesRelease::Cgmes2415 : CgmesRelease::Cgmes30);
  }
  if (state.releases.empty())
    return read_error("no file declares a CIM16/CIM100 namespace; not a CGMES set");
  // The list holds distinct releases, so two entries mean that documents of different releases
  // were combined, even if each is consistent by itself.
  if (state.releases.size() > 1) {
    std::vector<std::string> names;
    for (auto r : state.releases) names.emplace_back(release_name(r));
    return read_error("one profile set declares more than one CGMES release: " + join(names, ", "));
  }
  set.release = state.releases[0];
  if (auto e = set.store.check_references()) return std::move(*e);
  for (auto& m : state.presentation_findings) sink.add(std::move(m));
  // Comes after the reference check, so a set that fails both is refused for its references.
  if (!state.eq_declared)
    return read_error("CGMES profile set is missing required EQ profile data");
  // Without a TopologicalNode the buses have to be calculated from ConnectivityNodes, which is why
  // the sufficiency check applies in this case alone.
  set.calculated = read::objects_of_class(set.store, "TopologicalNode").empty();
  if (set.calculated)
    if (auto e = read::check_connectivity_sufficiency(set.store, state.profile_lists,
                                                      state.tp_declared, sink))
      return std::move(*e);
  set.network_name = std::move(state.network_name);
  set.case_date = std::move(state.case_date);
  return set;
}

}  // namespace kelvane::tx::format::cgmes
