// XIIDM input: the policy around the XML pull tokenizer (size, declarations,
// encodings, depth, namespaces, attributes, references) that turns a
// document into element events.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/text/utf8.hpp"
#include "core/xml/tokenizer.hpp"
#include "tx/format/iidm/document/document.hpp"
#include "tx/network/intern_prefetch.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvane::tx::format::iidm {
namespace {

namespace xml = core::xml;

constexpr std::size_t kInputLimit = 67108864;
constexpr std::size_t kNestingLimit = 256;
// The expected identities (IidmDocument::expected_identities) from which
// each element's successor has its identity's interning slot asked for
// while the element is handled.
constexpr std::size_t kIdentitiesAskedAhead = 65536;

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

bool matches_upper(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (upper(text[at + i]) != word[i]) return false;
  return true;
}

// Whether "<!DOCTYPE" or "<!ENTITY" occurs anywhere, in any letter case.
// Invalid UTF-8 never hides an ASCII byte, so the bytes are searched as is.
// The search goes by '!', which is rare, rather than by '<'.
bool has_declarations(std::string_view bytes) {
  const char* base = bytes.data();
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const void* bang = std::memchr(base + pos, '!', bytes.size() - pos);
    if (!bang) return false;
    pos = static_cast<std::size_t>(static_cast<const char*>(bang) - base);
    if (pos > 0 && bytes[pos - 1] == '<' &&
        (matches_upper(bytes, pos + 1, "DOCTYPE") || matches_upper(bytes, pos + 1, "ENTITY"))) {
      return true;
    }
    ++pos;
  }
  return false;
}

bool encoding_passes(xml::Encoding e) {
  return e == xml::Encoding::Utf8 || xml::is_single_byte(e);
}

TxError unsupported_encoding(std::string_view name) {
  return read_error("unsupported XIIDM XML encoding `" + std::string(name) +
                    "`; use UTF-8 or a recognized single-byte encoding");
}

TxError with_element_location(TxError error, std::string_view name,
                              std::optional<std::string_view> id, std::size_t offset) {
  const auto* fr = error.get_if<tx_error::FormatRead>();
  if (!fr) return error;
  std::string message = fr->message + " (element `" + std::string(name) + "`";
  if (id) message += " `" + std::string(*id) + "`";
  message += " at byte " + std::to_string(offset) + ")";
  return TxError::format_read(fr->format, std::move(message));
}

// The input bytes, and whether they are valid UTF-8 as a whole: then every
// piece of them that the tokenizer cuts at ASCII bytes (a name, a value, a
// text) is valid too and needs no check of its own. Pieces held elsewhere
// (decoded or unescaped) are checked as before.
struct XiidmInputBytes {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  bool utf8 = false;

  XiidmInputBytes() = default;
  explicit XiidmInputBytes(std::string_view bytes)
      : begin(reinterpret_cast<std::uintptr_t>(bytes.data())),
        end(begin + bytes.size()),
        utf8(!core::text::validate_utf8(bytes)) {}

  bool valid_piece(std::string_view piece) const {
    const auto at = reinterpret_cast<std::uintptr_t>(piece.data());
    return utf8 && at >= begin && at <= end && piece.size() <= end - at;
  }
};

// Decodes raw bytes of the document's encoding into UTF-8.
bool decode_text(const xml::Tokenizer& tok, const XiidmInputBytes& input, std::string_view raw,
                 std::string& out, std::optional<TxError>& error) {
  std::size_t fault = 0;
  if (tok.encoding() == xml::Encoding::Utf8) {
    if (input.valid_piece(raw)) {
      out.append(raw);
      return true;
    }
    if (auto f = core::text::validate_utf8(raw)) {
      error = read_error("cannot decode input using UTF-8: " + f->describe());
      return false;
    }
    out.append(raw);
    return true;
  }
  if (!tok.decode(raw, out, fault)) {
    error =
        read_error("cannot decode input using " + std::string(xml::encoding_name(tok.encoding())));
    return false;
  }
  return true;
}

[[gnu::noinline]] Status invalid_element_name(std::string_view raw) {
  if (auto fault = core::text::validate_utf8(raw)) return read_error(fault->describe());
  return std::nullopt;
}

// The UTF-8 check of the element name of `e` where the input as a whole has
// not passed it. Inline: it runs for every tag. The name itself is taken by
// the caller into a local, kept in registers: a view stored in a member and
// read back whole to be copied stalls on the stores.
[[gnu::always_inline]] inline Status check_element_name(const XiidmInputBytes& input,
                                                        const xml::Event& e) {
  if (!input.utf8) [[unlikely]]
    return invalid_element_name(e.raw);
  return std::nullopt;
}

// The attribute `a` into `out` where its value must be checked, decoded or
// unescaped (kept in `texts`). Apart from the common road, which has nothing
// to decode.
[[gnu::noinline]] Status fill_decoded_attribute(const xml::Tokenizer& tok,
                                                const XiidmInputBytes& input,
                                                const xml::Attribute& a, TextArena& texts,
                                                XiidmAttributes& out) {
  const bool utf8 = tok.encoding() == xml::Encoding::Utf8;
  if (!input.valid_piece(a.name))
    if (auto f = core::text::validate_utf8(a.name)) return read_error(f->describe());
  std::string_view raw = a.value;
  const bool plain = !a.has_reference;
  if (plain && utf8 && input.valid_piece(raw)) {
    out.push_unsorted(a.name, raw);
    return std::nullopt;
  }
  std::string value;
  std::optional<TxError> error;
  if (plain) {
    if (!decode_text(tok, input, raw, value, error)) return std::move(*error);
  } else {
    std::string decoded;
    if (!decode_text(tok, input, raw, decoded, error)) return std::move(*error);
    std::size_t fault = 0;
    if (!xml::unescape_append(decoded, value, fault)) {
      return read_error("invalid reference in the value of attribute `" +
                        core::text::lossy_utf8(a.name) + "`");
    }
  }
  out.push_unsorted(a.name, texts.keep(value));
  return std::nullopt;
}

// The attributes the tokenizer read with the tag into `out`. A value that
// needs no decoding is viewed in the input; others are kept in `texts`.
// Pieces of an input that is UTF-8 as a whole pass the checks: where no
// value holds a reference, the set views the tokenizer's entries, which
// stay until its next tag (the element is handled before it).
Status fill_attributes(const xml::Tokenizer& tok, const XiidmInputBytes& input,
                       const xml::KeptAttributes& kept, TextArena& texts,
                       XiidmAttributes& out) {
  const bool valid = tok.encoding() == xml::Encoding::Utf8 && input.utf8;
  if (valid && !kept.any_reference()) {
    // The tokenizer has refused any repeated name.
    out.view_distinct(kept.begin(), kept.size(), kept.name_bits());
    return std::nullopt;
  }
  out.reserve(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const auto& [name, value] = kept.begin()[i];
    const bool reference = kept.has_reference(i);
    if (valid && !reference) {
      out.push_unsorted(name, value);
      continue;
    }
    if (Status s = fill_decoded_attribute(tok, input, xml::Attribute{name, value, 0, reference},
                                          texts, out))
      return s;
  }
  return std::nullopt;
}

// The attributes of a tag the tokenizer did not read with it, read (and
// checked) here through `scratch`; a reader's error counts after the
// attributes read before it. Apart, so that the common road builds no
// reader.
[[gnu::noinline]] Status read_and_fill_attributes(const xml::Tokenizer& tok,
                                                  const XiidmInputBytes& input,
                                                  const xml::Event& e,
                                                  std::vector<xml::Attribute>& scratch,
                                                  TextArena& texts, XiidmAttributes& out) {
  xml::AttributeReader reader = tok.attributes(e);
  scratch.clear();
  for (xml::Attribute a; reader.next(a);) scratch.push_back(a);
  out.reserve(scratch.size());
  for (const xml::Attribute& a : scratch)
    if (Status s = fill_decoded_attribute(tok, input, a, texts, out)) return s;
  if (reader.error()) return read_error(reader.error()->message);
  return std::nullopt;
}

// The attributes of `e` into `out`, emptied first. `scratch` holds the
// attributes as read where the tokenizer did not keep them, so that the set
// is sized once.
Status collect_attributes(const xml::Tokenizer& tok, const XiidmInputBytes& input,
                          const xml::Event& e, std::vector<xml::Attribute>& scratch,
                          TextArena& texts, XiidmAttributes& out) {
  out.clear();
  // Attributes the tokenizer read with the tag have passed its checks.
  if (const xml::KeptAttributes* kept = tok.tag_attributes(e)) {
    if (Status s = fill_attributes(tok, input, *kept, texts, out)) return s;
  } else if (Status s = read_and_fill_attributes(tok, input, e, scratch, texts, out)) {
    return s;
  }
  // The attribute reader has refused any repeated name.
  out.finish_distinct();
  return std::nullopt;
}

// The first byte at or after `p` before `end` that is `a`, `b` or `c`, or
// `end`: sixteen bytes at a time (the gaps between tags are mostly a line
// break and an indentation), the last few by byte.
[[gnu::always_inline]] inline const char* first_of(const char* p, const char* end, char a, char b,
                                                   char c) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)), _mm_cmpeq_epi8(v, vc))));
    if (m != 0) return p + __builtin_ctz(m);
    p += 16;
  }
#endif
  while (p < end && *p != a && *p != b && *p != c) ++p;
  return p;
}

// The first `c` at or after `p` before `end`, or `end`.
inline const char* find_byte(const char* p, const char* end, char c) {
  const void* at = std::memchr(p, c, static_cast<std::size_t>(end - p));
  return at != nullptr ? static_cast<const char*>(at) : end;
}

// The identifier of the next start tag at or after `pos` in `bytes`, where
// it is the tag's first attribute written plainly (` id="..."`, as writers
// put it), passing over at most a few end tags and the white space between
// them; nothing otherwise. A hint only: the tag is read and checked by the
// tokenizer when it comes.
std::optional<std::string_view> next_plain_id(std::string_view bytes, std::size_t pos) {
  constexpr std::size_t kReach = 512;  // bytes looked at, at most
  const char* p = bytes.data() + pos;
  const char* const end = bytes.data() + std::min(bytes.size(), pos + kReach);
  for (int tags = 0; tags < 4; ++tags) {
    p = find_byte(p, end, '<');
    if (end - p < 2) return std::nullopt;
    ++p;
    if (*p == '/') {
      p = find_byte(p, end, '>');
      continue;
    }
    // The name, up to the first space.
    p = first_of(p, end, ' ', '>', '/');
    if (end - p < 5 || std::memcmp(p, " id=\"", 5) != 0) return std::nullopt;
    const char* const value = p + 5;
    const char* const quote = find_byte(value, end, '"');
    if (quote >= end) return std::nullopt;
    return std::string_view(value, static_cast<std::size_t>(quote - value));
  }
  return std::nullopt;
}

// Reads the document's elements into `doc`; the first failure, if any.
// One pass over an XIIDM document's XML events, each handed to the element
// handlers as a start, end or text event.
struct XmlElementReader {
  IidmDocument& doc;
  collect::FindingCollector& findings;
  xml::Tokenizer& tok;
  const XiidmInputBytes& input;
  std::size_t depth = 0;
  bool encoding_checked = false;
  // One namespace text for all elements: assigning the same URI again keeps
  // its storage, where a fresh string per element would allocate.
  std::optional<std::string> ns;
  // The input bytes `ns` was last assigned from: elements of one binding
  // give the same view, whose text `ns` already holds.
  std::string_view ns_source;
  // The key of `ns`'s text, for the element handler (0: no text yet).
  std::uint32_t ns_key = 0;
  std::vector<xml::Attribute> scratch;
  // The start and end events, reused from element to element: the attribute
  // set keeps its room for the next element (a record that keeps the
  // attributes takes a copy of the entries into the read's arena).
  XiidmEvent start;
  XiidmEvent end;
  // The document's bytes, and the identifier of the next start tag whose
  // interning slot was asked for ahead (its first byte; null: none).
  std::string_view bytes;
  const char* id_ahead = nullptr;
  // Whether identities are asked for ahead: where the document has so many
  // that the interning table outgrows the caches (below, its slots stay
  // cached and the look ahead only costs).
  bool ask_ahead = false;

  XmlElementReader(IidmDocument& d, collect::FindingCollector& f, xml::Tokenizer& t,
                   const XiidmInputBytes& i, std::string_view b)
      : doc(d),
        findings(f),
        tok(t),
        input(i),
        bytes(b),
        ask_ahead(IidmDocument::expected_identities(b.size()) >= kIdentitiesAskedAhead) {
    start.kind = XiidmEvent::Kind::start;
    start.ns_ref = &ns;
    end.kind = XiidmEvent::Kind::end;
  }

  // The namespace of a start tag: every prefix is declared and every URI
  // valid UTF-8 (an end tag names the element it ends, in that element's
  // scope: its namespace is the start's, and unused).
  Status start_namespace(const xml::Event& e) {
    xml::Namespace n = tok.element_namespace(e);
    if (n.state == xml::Namespace::State::Unknown) {
      return read_error("XML namespace prefix `" + core::text::lossy_utf8(n.prefix) +
                        "` is not declared");
    }
    if (!n.bound()) {
      ns.reset();
      start.ns_key = 0;
      return std::nullopt;
    }
    const bool same = ns && n.uri.data() == ns_source.data() && n.uri.size() == ns_source.size();
    if (!same) {
      if (auto f = input.valid_piece(n.uri) ? std::nullopt : core::text::validate_utf8(n.uri)) {
        return read_error("XML namespace is not valid UTF-8: " + f->describe());
      }
      if (!ns) ns.emplace();
      ns->assign(n.uri);
      ns_source = n.uri;
      // A new text, a new key (the same text may come again from another
      // binding: it is then told by its text once).
      ++ns_key;
    }
    start.ns_key = ns_key;
    return std::nullopt;
  }

  // The XML declaration's encoding, when it names one, is one the reader
  // takes, and so is the encoding detected.
  Status declaration(const xml::Event& e) {
    std::optional<std::string_view> label;
    xml::XmlError err;
    if (!xml::Tokenizer::declaration_encoding(e, label, err)) {
      return read_error("malformed XML encoding declaration: " + err.message);
    }
    if (!label) {
      if (!encoding_passes(tok.encoding()))
        return unsupported_encoding(xml::encoding_name(tok.encoding()));
    } else {
      if (auto f = core::text::validate_utf8(*label)) {
        return read_error("XML encoding name is not valid ASCII: " + f->describe());
      }
      if (!xml::encoding_for_label(*label) || !encoding_passes(tok.encoding())) {
        return unsupported_encoding(*label);
      }
    }
    encoding_checked = true;
    return std::nullopt;
  }

  // A start tag (or an empty element) within the nesting limit, its
  // attributes collected unless it lies inside an unmapped element.
  Status start_element(const xml::Event& e) {
    const bool self_closing = e.kind == xml::EventKind::Empty;
    if (self_closing) {
      if (depth >= kNestingLimit) {
        return read_error("XIIDM XML exceeds the 256 element nesting limit");
      }
    } else if (++depth > kNestingLimit) {
      return read_error("XIIDM XML exceeds the 256 element nesting limit");
    }
    if (Status err = check_element_name(input, e)) return std::move(*err);
    const std::string_view name = e.local_name();
    start.self_closing = self_closing;
    // The place, for the location of a failure: the id viewed in the input
    // or in the read's own texts, both of which outlive the event.
    ElementPlace& place = doc.element_place;
    place.name = name;
    place.offset = e.offset;
    place.id.reset();
    if (doc.unmapped_depth == 0) {
      if (Status err = collect_attributes(tok, input, e, scratch, doc.texts, start.attributes))
        return std::move(*err);
      if (const std::string_view* v = start.attributes.find("id")) {
        place.id = *v;
        // The interning table's slot for the identity the element may
        // register, asked for while the element is handled up to there,
        // where it was not asked for with the element before.
        if (v->data() != id_ahead) network::prefetch_interned(id_text_hash(*v));
      }
      // The same for the next element's identity, asked for a whole
      // element ahead: on a large read the slot is mostly out of the
      // caches, and one element's handling alone does not hide its fetch.
      if (ask_ahead) {
        const std::optional<std::string_view> next = next_plain_id(bytes, tok.position());
        id_ahead = next ? next->data() : nullptr;
        if (next) network::prefetch_interned(id_text_hash(*next));
      }
    } else {
      start.attributes.clear();
    }
    start.name = name;
    if (auto err = dispatch_element_event(doc, std::move(start), findings)) {
      return with_element_location(std::move(*err), name, place.id, e.offset);
    }
    return std::nullopt;
  }

  // An end tag.
  Status end_element(const xml::Event& e) {
    if (Status err = check_element_name(input, e)) return std::move(*err);
    const std::string_view name = e.local_name();
    end.name = name;
    if (auto err = dispatch_element_event(doc, std::move(end), findings)) {
      return with_element_location(std::move(*err), name, std::nullopt, e.offset);
    }
    if (depth > 0) --depth;
    return std::nullopt;
  }

  // Text: an alias's text is the only one read.
  Status text(const xml::Event& e) {
    if (doc.unmapped_depth != 0 || !doc.pending_alias) return std::nullopt;
    XiidmEvent event;
    event.kind = XiidmEvent::Kind::text;
    std::optional<TxError> error;
    if (!decode_text(tok, input, e.raw, event.text, error)) return std::move(*error);
    return dispatch_element_event(doc, std::move(event), findings);
  }

  // A character reference (the predefined entities and numeric ones only).
  Status reference(const xml::Event& e) {
    auto text = xml::decode_char_reference(e.raw);
    if (!text) {
      return read_error(
          "entity references other than the predefined XML entities are not accepted");
    }
    XiidmEvent event;
    event.kind = XiidmEvent::Kind::text;
    event.text = std::move(*text);
    return dispatch_element_event(doc, std::move(event), findings);
  }

  // One event; a document type declaration or a byte order mark in the
  // text is refused.
  Status event(const xml::Event& e) {
    if (e.kind == xml::EventKind::Start || e.kind == xml::EventKind::Empty)
      if (Status err = start_namespace(e)) return err;
    if (e.kind == xml::EventKind::Declaration) return declaration(e);
    if (!encoding_checked) {
      if (!encoding_passes(tok.encoding()))
        return unsupported_encoding(xml::encoding_name(tok.encoding()));
      encoding_checked = true;
    }
    switch (e.kind) {
      case xml::EventKind::Start:
      case xml::EventKind::Empty:
        return start_element(e);
      case xml::EventKind::End:
        return end_element(e);
      case xml::EventKind::Text:
      case xml::EventKind::CData:
        return text(e);
      case xml::EventKind::Reference:
        return reference(e);
      case xml::EventKind::DocType:
        return read_error("DTD declarations are not accepted");
      case xml::EventKind::Bom:
        return unsupported_encoding(xml::encoding_name(tok.encoding()));
      default:
        return std::nullopt;
    }
  }
};

Status read_xml_elements(std::string_view bytes, IidmDocument& doc,
                         collect::FindingCollector& findings) {
  if (bytes.size() > kInputLimit) {
    return read_error("XIIDM XML exceeds the " + std::to_string(kInputLimit) + " byte input limit");
  }
  if (has_declarations(bytes)) {
    return read_error("DTD declarations and entity definitions are not accepted");
  }
  xml::TokenizerOptions options;
  options.trim_text = true;
  options.check_end_names = true;
  options.require_closed = false;
  options.detect_encoding = true;
  xml::Tokenizer tok(bytes, options);
  const XiidmInputBytes input(bytes);
  doc.reserve_for_input(bytes.size());
  // Equal local identities made while the document is read are one text,
  // so the build and the network check tell identities apart by comparing
  // words; the scope's table goes with the reading, before the network's
  // tables are made.
  const network::InternScope interned(IidmDocument::expected_identities(bytes.size()));
  XmlElementReader reader(doc, findings, tok, input, bytes);
  xml::Event e;
  while (true) {
    if (!tok.next(e)) return read_error("malformed XML: " + tok.error().message);
    if (e.kind == xml::EventKind::Eof) break;
    if (Status err = reader.event(e)) return err;
  }
  return std::nullopt;
}

}  // namespace

TxResult<network::BalancedNetwork> xiidm_read_xml(std::string_view bytes,
                                                  collect::FindingCollector& findings) {
  const std::size_t findings_before = findings.findings.size();
  std::string repeated_id;
  {
    IidmDocument doc;
    // Identities are added later (see IdentifierTable) and checked once
    // read, all together.
    doc.identities_later = true;
    Status failed = read_xml_elements(bytes, doc, findings);
    const IidmIdentity* repeat = doc.identifiers.first_repeat();
    if (!repeat) {
      if (failed) return std::move(*failed);
      return build_network_entry(std::move(doc), findings);
    }
    repeated_id = repeat->component.local_id();
  }
  // A repeated identifier stands for the first failure, as it came first.
  // The document is read again with each identity checked as it comes,
  // which stops at the repeat with its place and the findings made before
  // it.
  findings.findings.erase(
      findings.findings.begin() + static_cast<std::ptrdiff_t>(findings_before),
      findings.findings.end());
  IidmDocument doc;
  if (Status repeat = read_xml_elements(bytes, doc, findings)) return std::move(*repeat);
  return duplicate_identifier(repeated_id);
}

}  // namespace kelvane::tx::format::iidm
