// A pull tokenizer for XML held in memory. It delivers every event kind
// (declaration, document type, processing instruction, comment, start, empty
// and end tags, text, CDATA, general references) with its exact byte offset,
// resolves element namespaces, and reads attributes with their tag where
// their syntax is plain (else when they are asked for). It never copies
// the input, never recurses and sets no limit of its own on depth, names or
// values; callers bound the input.
//
// Tag, name, quote and end-name structure is always checked; attribute syntax
// faults are reported when the attributes of a tag are iterated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/table/text_hasher.hpp"
#include "core/text/bits.hpp"
#include "core/xml/encoding.hpp"

namespace kelvane::core::xml {

inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

enum class EventKind : std::uint8_t {
  Declaration,            // <?xml ...?> at the start; raw = the text between "<?xml" and "?>"
  DocType,                // <!DOCTYPE ...>; raw = the text between "<!DOCTYPE" and ">"
  ProcessingInstruction,  // raw = the text between "<?" and "?>"
  Comment,                // raw = the text between "<!--" and "-->"
  Start,                  // raw = the element name; attributes = the raw attribute text
  Empty,                  // an empty-element tag <a/>, not expanded
  End,                    // raw = the element name
  Text,                   // raw = the character data, undecoded and unescaped
  CData,                  // raw = the section's content
  Reference,              // raw = the name between '&' and ';' ("amp", "#65", "#x41")
  Bom,                    // a UTF-16 byte-order mark met when detecting the encoding
  Eof,
};

struct Event {
  EventKind kind = EventKind::Eof;
  std::size_t offset = 0;       // byte offset of the event's first byte
  std::string_view raw;         // see EventKind
  std::string_view attributes;  // Start and Empty: the text between the name and '>' or "/>"
  // Start, Empty and End: the offset in `raw` of the name's first ':', or
  // npos (other events: npos).
  std::size_t colon = std::string_view::npos;
  // Start, Empty and End: the name without its prefix (the whole name where
  // it has no ':').
  std::string_view local_name() const {
    return colon == std::string_view::npos
               ? raw
               : std::string_view(raw.data() + colon + 1, raw.size() - colon - 1);
  }
};

// Where an element's prefix (or the default namespace) is bound.
struct Namespace {
  enum class State : std::uint8_t { Unbound, Bound, Unknown } state = State::Unbound;
  std::string_view uri;     // Bound: the URI as written (raw bytes)
  std::string_view prefix;  // Unknown: the undeclared prefix
  bool bound() const { return state == State::Bound; }
};

struct Attribute {
  std::string_view name;   // as written, prefix included
  std::string_view value;  // raw, between the quotes
  std::size_t offset = 0;  // byte offset of the name
  bool has_reference = false;  // the value holds a '&'
  std::string_view prefix() const;
  std::string_view local_name() const;
};

// The place of an attribute name among the 64 that the names of one tag (or
// one attribute set) mark, and its bit: names whose places differ are
// different, so a set that has not marked a name's place does not hold it.
// Inline, so that the place of a constant name is a constant.
[[gnu::always_inline]] inline unsigned attribute_name_slot(std::string_view name) {
  const std::size_t n = name.size();
  if (n == 0) return 0;
  return (n + 7u * static_cast<unsigned char>(name[0]) +
          13u * static_cast<unsigned char>(name[n - 1])) &
         63u;
}
[[gnu::always_inline]] inline std::uint64_t attribute_name_bit(std::string_view name) {
  return std::uint64_t{1} << attribute_name_slot(name);
}

// A name and its raw value, as the tokenizer keeps the attributes it read
// with a tag.
using AttributeText = std::pair<std::string_view, std::string_view>;

// The attributes of one tag as the tokenizer read them with it: names and
// raw values in order, and which values hold a '&'. Their offsets are those
// of the names in the input.
class KeptAttributes {
 public:
  // A tag whose attributes are more is read the general way.
  static constexpr std::size_t kCapacity = 32;
  const AttributeText* begin() const { return items_; }
  const AttributeText* end() const { return items_ + count_; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  bool any_reference() const { return references_ != 0; }
  bool has_reference(std::size_t i) const { return (references_ >> i) & 1u; }
  // The attribute_name_bit of every name, or-ed.
  std::uint64_t name_bits() const { return name_bits_; }

 private:
  friend class Tokenizer;
  AttributeText items_[kCapacity];
  std::uint32_t count_ = 0;
  std::uint32_t references_ = 0;  // bit i: the value of items_[i] holds a '&'
  std::uint64_t name_bits_ = 0;
};

struct XmlError {
  std::string message;
  std::size_t offset = 0;
};

struct TokenizerOptions {
  // Remove space, tab, LF and CR around character data outside CDATA; data
  // that is only such white space gives no event.
  bool trim_text = false;
  // An end tag must name the innermost open element.
  bool check_end_names = true;
  // End of input with elements still open is an error.
  bool require_closed = true;
  // false: the input is UTF-8 (a leading UTF-8 byte-order mark is skipped).
  // true: detect the encoding: a UTF-8 byte-order mark, a UTF-16 mark (given
  // as a Bom event; the input is not read further), else the label of the
  // XML declaration when the standard knows it, else UTF-8.
  bool detect_encoding = false;
};

class Tokenizer;

// Iterates the attributes of one tag, checking their syntax and refusing a
// repeated name.
class AttributeReader {
 public:
  AttributeReader(AttributeReader&& other) noexcept;
  // The next attribute; false at the end or on an error (see error()).
  bool next(Attribute& out);
  const std::optional<XmlError>& error() const { return error_; }

 private:
  friend class Tokenizer;
  AttributeReader(std::string_view text, std::size_t base) : text_(text), base_(base) {}
  bool next_in_text(Attribute& out);
  std::string_view text_;
  std::size_t base_ = 0;
  std::size_t pos_ = 0;
  // The attributes the tokenizer read with the tag, given in order while it
  // has read no other tag (else the text is read from its start again).
  const Tokenizer* kept_ = nullptr;
  std::uint64_t kept_tag_ = 0;
  std::size_t kept_given_ = 0;
  // Names met so far: the first few inline (only the first `seen_count_`
  // are set), the rest in `more_`.
  struct Seen {
    const char* data;
    std::size_t size;
  };
  Seen seen_[24];
  std::size_t seen_count_ = 0;
  // One bit for each length and end bytes of the names met: a name whose
  // bit is clear repeats none of them.
  std::uint64_t seen_bits_ = 0;
  std::unique_ptr<core::table::TextViewSet> more_;
  std::optional<XmlError> error_;
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view input, TokenizerOptions options = {});

  // Reads the next event. False on malformed input: error() describes it and
  // every later call fails the same way. After Eof, Eof again.
  bool next(Event& out);
  const XmlError& error() const { return error_; }

  // The offset at which the next event will be read.
  std::size_t position() const { return pos_; }
  // Elements open after the last event (an Empty event opens none).
  std::size_t depth() const { return open_.size(); }
  Encoding encoding() const { return encoding_; }

  // The namespace of the element of the last Start, Empty or End event.
  // A prefix looked up in a view of the input is remembered until the
  // bindings change.
  Namespace element_namespace(std::string_view name) const;
  // The same for the name of a Start, Empty or End event, its prefix cut
  // where the tokenizer found its ':'.
  Namespace element_namespace(const Event& e) const {
    // The colon lies inside the name: its prefix is cut without a check.
    return lookup(e.colon == std::string_view::npos ? std::string_view{}
                                                    : std::string_view(e.raw.data(), e.colon),
                  true);
  }
  // The namespace of a prefixed attribute of that element; an unprefixed
  // attribute has none (Unbound).
  Namespace attribute_namespace(std::string_view attribute_name) const;

  // The attributes of a Start or Empty event.
  AttributeReader attributes(const Event& e) const;
  // The attributes of the last Start or Empty event `e`, as read with its
  // tag, valid until the next event; null where they are to be read (and
  // checked) with `attributes`.
  const KeptAttributes* tag_attributes(const Event& e) const {
    const bool kept = kept_valid_ && e.attributes.data() == kept_text_.data() &&
                      e.attributes.size() == kept_text_.size();
    return kept ? &kept_ : nullptr;
  }

  // The declaration's encoding label: nothing when absent; an error when the
  // declaration's pseudo-attributes are malformed.
  static bool declaration_encoding(const Event& e, std::optional<std::string_view>& label,
                                   XmlError& error);

  // Decodes raw character data with the document's encoding (fatal), appending
  // UTF-8 to `out`. On failure `fault_index` is the offset inside `raw`.
  bool decode(std::string_view raw, std::string& out, std::size_t& fault_index) const {
    return decode_append(encoding_, raw, out, fault_index);
  }

 private:
  struct Binding {
    std::string_view prefix;  // empty: the default namespace
    std::string_view uri;
  };
  struct Open {
    std::string_view name;
    std::size_t colon = std::string_view::npos;  // of the name, as in Event
    std::uint32_t bindings = 0;  // bindings in scope before this element
  };

  friend class AttributeReader;
  bool fail(std::size_t offset, std::string message);
  bool read_markup(Event& out);
  bool read_tag(Event& out);
  bool read_plain_attributes(std::size_t p, std::size_t& close, bool& binds);
  bool bind_namespace(std::string_view name, std::string_view value, std::size_t offset);
  bool bind_kept_namespaces();
  bool read_end_tag(Event& out);
  bool read_text(Event& out);
  bool bind_namespaces(std::string_view attrs, std::size_t base);
  Namespace lookup(std::string_view prefix, bool default_applies) const;
  [[gnu::noinline]] Namespace search(std::string_view prefix, bool default_applies) const;

  std::string_view in_;
  TokenizerOptions opt_;
  std::size_t pos_ = 0;
  bool failed_ = false;
  bool started_ = false;
  bool encoding_fixed_ = false;  // by a byte-order mark
  bool pop_pending_ = false;     // the last event closed an element (End or Empty)
  bool in_text_run_ = false;     // reading text that a reference interrupted
  Encoding encoding_ = Encoding::Utf8;
  XmlError error_;
  std::vector<Open> open_;
  std::vector<Binding> bindings_;
  // Per prefix, the positions of its bindings in `bindings_` (innermost
  // last), so that a lookup does not walk every binding in scope.
  core::table::TextViewMap<std::vector<std::uint32_t>> binding_index_;
  void push_binding(Binding b);
  void pop_bindings(std::size_t keep);
  // The last two lookups, kept until the bindings change (elements of one
  // prefix come in long runs, their attributes often of one other prefix).
  struct CachedLookup {
    bool valid = false;
    bool default_applies = false;
    std::string_view prefix;
    Namespace result;
  };
  mutable CachedLookup cached_[2];
  mutable unsigned cached_next_ = 0;  // the entry the next search replaces
  void forget_lookups() { cached_[0].valid = cached_[1].valid = false; }
  Open last_empty_;  // scope of the last Empty event
  // The attributes of the last Start or Empty tag where the tag's scan read
  // them (their syntax plain: no fault, no repeat), and that tag's number.
  KeptAttributes kept_;
  std::string_view kept_text_;
  bool kept_valid_ = false;
  std::uint64_t tag_count_ = 0;
};

// The remembered lookup inline, the search apart (its frame is larger).
inline Namespace Tokenizer::lookup(std::string_view prefix, bool default_applies) const {
  if (prefix.empty() && !default_applies) return {};
  for (const CachedLookup& c : cached_) {
    if (c.valid && c.default_applies == default_applies && c.prefix.size() == prefix.size() &&
        text::same_bytes(c.prefix.data(), prefix.data(), prefix.size())) {
      Namespace n = c.result;
      if (n.state == Namespace::State::Unknown) n.prefix = prefix;
      return n;
    }
  }
  return search(prefix, default_applies);
}

// The text of a general reference name: "lt", "gt", "amp", "apos" and
// "quot", and decimal ("#233") or hexadecimal ("#xE9") character references
// of valid XML characters, as UTF-8. Anything else gives nothing.
std::optional<std::string> decode_char_reference(std::string_view name);

// Replaces the references of raw text or attribute values, appending to
// `out`. False on a reference decode_char_reference refuses or a '&' without
// ';' (`fault_index` then gives the '&').
bool unescape_append(std::string_view raw, std::string& out, std::size_t& fault_index);

}  // namespace kelvane::core::xml
