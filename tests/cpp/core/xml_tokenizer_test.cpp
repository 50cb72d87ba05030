/*
 * Drives the tokenizer over small documents in memory and compares its events, namespaces,
 * attributes, errors and encodings with expected values, then checks the character decoders and
 * the escaping functions. A typical test calls next(e) until it fails or gives Eof; after a tag
 * event it may ask the same tokenizer for namespaces, which follow the current scope, or for a
 * reader of that tag's attributes. Faults in the structure of the markup come out of next(), while
 * faults such as a repeated attribute name come out of the reader. Expected offsets are bytes
 * counted from the start of the document.
 */
#include "core/xml/tokenizer.hpp"
#include "core/xml/escape.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kelvane::core::xml;

// "<kind>@<offset>:<raw>" per event up to Eof, or "error:<message>".
std::vector<std::string> events(std::string_view doc, TokenizerOptions opt = {}) {
  // Indexed by the integer value of e.kind, so the order must follow the enumerators of EventKind;
  // a kind inserted among them would shift the labels after it.
  static const char* names[] = {"decl", "doctype", "pi",    "comment", "start", "empty",
                                "end",  "text",    "cdata", "ref",     "bom",   "eof"};
  std::vector<std::string> out;
  Tokenizer t(doc, opt);
  Event e;
  while (true) {
    if (!t.next(e)) {
      out.push_back("error:" + t.error().message);
      break;
    }
    out.push_back(std::string(names[static_cast<int>(e.kind)]) + "@" + std::to_string(e.offset) +
                  ":" + std::string(e.raw));
    // Eof is recorded before the loop ends, so the last element of the list always tells how the
    // document ended: an "eof@" entry or an "error:" entry.
    if (e.kind == EventKind::Eof) break;
  }
  return out;
}

TEST(XmlTokenizer, EveryEventKindWithOffsets) {
  // An offset is that of the opening '<' or '&', while raw leaves the delimiters out: the
  // declaration takes 21 bytes, so the doctype is at 21. The '>' inside the quoted entity value
  // must not end the doctype.
  const std::string doc =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"x>\">]><!--c--><?pi data?>"
      "<r a='1'><x/>t&amp;u<![CDATA[<&>]]></r>";
  EXPECT_EQ(events(doc),
            (std::vector<std::string>{
                "decl@0: version=\"1.0\"", "doctype@21: r [<!ENTITY e \"x>\">]", "comment@52:c",
                "pi@60:pi data", "start@71:r", "empty@80:x", "text@84:t", "ref@85:amp", "text@90:u",
                "cdata@91:<&>", "end@106:r", "eof@110:"}));
}

TEST(XmlTokenizer, TrimmingKeepsSpacesInsideARunOfTextAndReferences) {
  TokenizerOptions trim;
  trim.trim_text = true;
  // The space at byte 9 is dropped, so the text starts at 10, but "x " and " y" keep the spaces
  // next to the reference, since losing them would join words. CDATA content is not trimmed at
  // all.
  EXPECT_EQ(
      events("<a>\n  <b> x &lt; y </b> <![CDATA[ c ]]> </a>", trim),
      (std::vector<std::string>{"start@0:a", "start@6:b", "text@10:x ", "ref@12:lt", "text@16: y",
                                "end@19:b", "cdata@24: c ", "end@40:a", "eof@44:"}));
  // One line break between tags, or more, or before text or the end.
  EXPECT_EQ(events("<a>\n<b/>\n\n<c/>\nx\n</a>\n", trim),
            (std::vector<std::string>{"start@0:a", "empty@4:b", "empty@10:c", "text@15:x",
                                      "end@17:a", "eof@22:"}));
  // Untrimmed, white space between elements is text.
  EXPECT_EQ(events("<a> <b/></a>")[1], "text@3: ");
}

TEST(XmlTokenizer, StructureErrors) {
  // The byte in a message is where the fault itself lies: the opening quote for an unclosed value
  // (5), the inner '<' for a tag in a tag (3), the '&' for a bad reference (3), and the length of
  // the input when an element is left open (3).
  struct Case {
    const char* doc;
    const char* message;
  } cases[] = {
      {"<a></b>", "end tag </b> does not match start tag <a> at byte 3"},
      {"<a/></a>", "end tag </a> closes no open element at byte 4"},
      {"<a>", "unexpected end of input: element <a> is not closed at byte 3"},
      {"<a b=\"x></a>", "quoted value in tag <a> is not closed at byte 5"},
      {"<a <b>", "'<' inside tag <a> at byte 3"},
      {"<1a/>", "invalid element name at byte 0"},
      {"<a\"/>", "unexpected character after element name <a> at byte 2"},
      {"<a>&amp</a>", "reference without ';' at byte 3"},
      {"<a>& x;</a>", "invalid reference `& x;` at byte 3"},
      {"<a><!-- x</a>", "comment is not closed at byte 3"},
      {"<a/><?xml version='1.0'?>", "XML declaration not at the start of the document at byte 4"},
      {"<a><!ELEMENT a></a>", "unsupported markup `<!` at byte 3"},
      {"<a xmlns:p=''/>", "namespace prefix `p` bound to an empty URI at byte 3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(events(c.doc).back(), std::string("error:") + c.message) << c.doc;
  // Here </a> meets the open element <b>, and two start tags face one end tag, so the document
  // reaches Eof only with both checks off.
  TokenizerOptions loose;
  loose.check_end_names = false;
  loose.require_closed = false;
  EXPECT_EQ(events("<a><b></a>", loose).back(), "eof@10:");
}

TEST(XmlTokenizer, NamespaceStatesFollowScope) {
  // The binding of p to urn:q lives on one empty element, so p:b sees urn:p again. q is never
  // declared and comes out as Unknown, while xmlns='' cancels the default and leaves d neither
  // Bound nor Unknown.
  Tokenizer t(
      "<r xmlns='urn:d' xmlns:p='urn:p'><p:a xmlns:p='urn:q'/><p:b/><q:c/><d xmlns=''/></r>");
  std::vector<std::string> seen;
  Event e;
  while (t.next(e) && e.kind != EventKind::Eof) {
    if (e.kind == EventKind::End) continue;
    // The lookup uses the scope of the tag just read, so it has to come before the next call to
    // next().
    const Namespace ns = t.element_namespace(e.raw);
    seen.push_back(std::string(e.raw) + "=" +
                   (ns.state == Namespace::State::Bound     ? std::string(ns.uri)
                    : ns.state == Namespace::State::Unknown ? "?" + std::string(ns.prefix)
                                                            : std::string("-")));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"r=urn:d", "p:a=urn:q", "p:b=urn:p", "q:c=?q", "d=-"}));
}

// Names are cut at their first ':' as the tag is read (start, empty and end
// tags, end tags matching the open element or not); the element and
// attribute lookups of two prefixes that alternate follow every binding.
TEST(XmlTokenizer, NamesCutAtTheirColonAndAlternatingPrefixes) {
  const auto uri = [](const Namespace& ns) {
    return ns.state == Namespace::State::Bound     ? std::string(ns.uri)
           : ns.state == Namespace::State::Unknown ? "?" + std::string(ns.prefix)
                                                   : std::string("-");
  };
  const auto read = [&](std::string_view doc, TokenizerOptions opt) {
    Tokenizer t(doc, opt);
    std::vector<std::string> seen;
    Event e;
    while (t.next(e) && e.kind != EventKind::Eof) {
      if (e.kind != EventKind::Start && e.kind != EventKind::Empty && e.kind != EventKind::End)
        continue;
      // The overload that takes the event and the one that takes the raw name must resolve alike;
      // a wrong cut at the colon would show up as a difference between them.
      const std::string ns = uri(t.element_namespace(e));
      EXPECT_EQ(ns, uri(t.element_namespace(e.raw))) << e.raw;
      std::string line = std::string(e.local_name()) + "=" + ns;
      if (e.kind != EventKind::End) {
        AttributeReader attrs = t.attributes(e);
        // Declarations are left out of the line, though they still take effect: in <q:b ...
        // xmlns:q='urn:q2'/> the binding stands after q:y in the tag and governs it all the same.
        for (Attribute a; attrs.next(a);)
          if (!a.name.starts_with("xmlns")) line += " " + std::string(a.name) + "=" +
                                                    uri(t.attribute_namespace(a.name));
      }
      seen.push_back(line);
    }
    EXPECT_EQ(t.error().message, "");
    return seen;
  };
  // A prefix of 20 characters checks that long prefixes are cut and compared in full. In the same
  // document <:c/> has an empty prefix and takes the default namespace, and a:b:c is cut at the
  // first colon only, giving b:c.
  const std::string prefix(20, 'p');
  EXPECT_EQ(read("<r xmlns='urn:d' xmlns:p='urn:p' xmlns:q='urn:q'><p:a q:x='1'>"
                 "<q:b p:y='2' q:y='5' xmlns:q='urn:q2'/><p:a q:x='3' z:w='4'/></p:a>"
                 "<" + prefix + ":name xmlns:" + prefix + "='urn:long'/><:c/>"
                 "<a:b:c xmlns:a='urn:a'/></r>",
                 {}),
            (std::vector<std::string>{"r=urn:d", "a=urn:p q:x=urn:q", "b=urn:q2 p:y=urn:p q:y=urn:q2",
                                      "a=urn:p q:x=urn:q z:w=?z", "a=urn:p", "name=urn:long",
                                      "c=urn:d", "b:c=urn:a", "r=urn:d"}));
  TokenizerOptions loose;
  loose.check_end_names = false;
  // With name checks off, </q:zz> closes p:a, yet its namespace comes from its own prefix q, not
  // from the element it closes.
  EXPECT_EQ(read("<r xmlns:p='urn:p' xmlns:q='urn:q'><p:a></q:zz></r>", loose),
            (std::vector<std::string>{"r=-", "a=urn:p", "zz=urn:q", "r=-"}));
}

TEST(XmlTokenizer, AttributesAreRawAndCheckedWhenIterated) {
  Tokenizer t(
      "<r xmlns:rdf='urn:rdf'><a rdf:about=\"#_a&amp;b\" x = 'y'/><b c='1' c='2'/><d "
      "c='1'e='2'/></r>");
  Event e;
  // The first call reads <r>, which binds the rdf prefix, and the second reads <a>, whose
  // attributes are examined next.
  ASSERT_TRUE(t.next(e));
  ASSERT_TRUE(t.next(e));
  auto attrs = t.attributes(e);
  Attribute a;
  ASSERT_TRUE(attrs.next(a));
  // The value is the text between the quotes with its reference still undecoded; a caller that
  // needs the characters has to unescape it.
  EXPECT_EQ(a.value, "#_a&amp;b");
  EXPECT_EQ(a.local_name(), "about");
  EXPECT_EQ(t.attribute_namespace(a.name).uri, "urn:rdf");
  ASSERT_TRUE(attrs.next(a));
  EXPECT_EQ(a.name, "x");
  EXPECT_EQ(t.attribute_namespace(a.name).state, Namespace::State::Unbound);
  EXPECT_FALSE(attrs.next(a));
  EXPECT_FALSE(attrs.error());
  // The tags themselves tokenize; their attributes fail when read.
  for (const char* expected : {"duplicate attribute `c` at byte 66",
                               "attributes must be separated by white space at byte 81"}) {
    ASSERT_TRUE(t.next(e));
    auto bad = t.attributes(e);
    // The reader hands out the good attributes before it reaches the fault, so it must be drained
    // before its error is looked at. Byte 66 is the second c (the first is at 60), and byte 81 is
    // the e that directly follows a closing quote.
    while (bad.next(a)) {
    }
    ASSERT_TRUE(bad.error());
    EXPECT_EQ(bad.error()->message, expected);
  }
}

// A reader still reads its tag's attributes after the tokenizer has gone
// on to later tags, from where it stopped; tags of 32 attributes and of 33
// (read the general way) give the same list.
TEST(XmlTokenizer, AttributesOfAnEarlierTag) {
  Tokenizer t("<r a='1' b=\"2\" c='3'><s d='4'/><t e='5'/></r>");
  Event e;
  ASSERT_TRUE(t.next(e));
  auto attrs = t.attributes(e);
  Attribute a;
  ASSERT_TRUE(attrs.next(a));
  EXPECT_EQ(a.name, "a");
  // These two calls overwrite e with the tags s and t; the reader opened for r must go on with b
  // at byte 9 regardless.
  ASSERT_TRUE(t.next(e));
  ASSERT_TRUE(t.next(e));
  ASSERT_TRUE(attrs.next(a));
  EXPECT_EQ(a.name, "b");
  EXPECT_EQ(a.value, "2");
  EXPECT_EQ(a.offset, 9u);
  ASSERT_TRUE(attrs.next(a));
  EXPECT_EQ(a.name, "c");
  EXPECT_FALSE(attrs.next(a));
  EXPECT_FALSE(attrs.error());
  for (int count : {32, 33}) {
    std::string doc = "<e";
    for (int i = 0; i < count; ++i)
      doc += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
    doc += " />";
    Tokenizer u(doc);
    ASSERT_TRUE(u.next(e));
    EXPECT_EQ(e.kind, EventKind::Empty);
    auto list = u.attributes(e);
    int seen = 0;
    while (list.next(a)) {
      EXPECT_EQ(a.name, "a" + std::to_string(seen));
      // The search includes the space before the name, hence the + 1, and the '=' after it, so
      // that a1 is not found inside a10.
      EXPECT_EQ(a.offset, doc.find(" a" + std::to_string(seen) + "=") + 1);
      ++seen;
    }
    EXPECT_EQ(seen, count);
    EXPECT_FALSE(list.error());
  }
}

// Repeats are found wherever they fall in a long attribute list, and each
// value says whether it holds a reference.
TEST(XmlTokenizer, RepeatedNamesAmongManyAttributes) {
  std::string tag = "<e";
  for (int i = 0; i < 30; ++i) tag += " a" + std::to_string(i) + "='v" + std::to_string(i) + "'";
  // Together with b and the repeat the tag has 32 attributes. The repeats are taken from near the
  // start and from the end of the list, and a1 is also the beginning of the names a10 to a19.
  for (std::string repeat : {"a3", "a27", "a29", "a1"}) {
    const std::string doc = tag + " b='&amp;' " + repeat + "='x'/>";
    Tokenizer t(doc);
    Event e;
    ASSERT_TRUE(t.next(e));
    auto attrs = t.attributes(e);
    Attribute a;
    std::size_t count = 0;
    bool references = false;
    while (attrs.next(a)) {
      ++count;
      if (a.has_reference) references = a.name == "b";
    }
    // 30 numbered attributes and b are handed out; the repeat makes next() return false, so it is
    // not counted.
    EXPECT_EQ(count, 31u);
    EXPECT_TRUE(references);
    ASSERT_TRUE(attrs.error());
    // rfind gives the later of the two places, because the error must point at the repeat and not
    // at the first use of the name.
    EXPECT_EQ(attrs.error()->message, "duplicate attribute `" + repeat + "` at byte " +
                                          std::to_string(doc.rfind(" " + repeat + "=") + 1));
  }
  // Names of one length and ends that differ inside, and value faults.
  for (auto [doc, expected] : std::vector<std::pair<std::string, std::string>>{
           {"<e abc='1' axc='2' abc='3'/>", "duplicate attribute `abc` at byte 19"},
           {"<e a='1<2'/>", "value of attribute `a` contains '<' at byte 6"},
           {"<e a='1\" b='2'/>", "quoted value in tag <e> is not closed at byte 13"}}) {
    Tokenizer t(doc);
    Event e;
    // An unclosed quote already fails the tag, while the other two faults wait for the reader. In
    // <e a='1" b='2'/> the value opened at byte 5 ends at the quote at byte 11, so the quote at
    // byte 13 opens a value that has no end.
    if (!t.next(e)) {
      EXPECT_EQ(t.error().message, expected) << doc;
      continue;
    }
    auto attrs = t.attributes(e);
    Attribute a;
    while (attrs.next(a)) {
    }
    ASSERT_TRUE(attrs.error()) << doc;
    EXPECT_EQ(attrs.error()->message, expected) << doc;
  }
}

// Values are scanned in blocks: a '<', an '&' or the other quote is seen
// (or not) wherever it falls, before, at and past each block's end, and the
// value ends at its own closing quote.
TEST(XmlTokenizer, ValueBytesAtEveryPlace) {
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const char mark : {'<', '&', '"', 'z'}) {
        std::string value(length, 'v');
        value[at] = mark;
        // The value of a starts at byte 6 and that of b at 6 + length + 5. The '<' in b makes the
        // second read fail every time, at an offset that is right only if a ended at its own
        // quote.
        const std::string doc = "<e a='" + value + "' b='&amp;" + std::string(20, 'w') + "<'/>";
        Tokenizer t(doc);
        Event e;
        ASSERT_TRUE(t.next(e));
        auto attrs = t.attributes(e);
        Attribute a;
        if (mark == '<') {
          EXPECT_FALSE(attrs.next(a));
          ASSERT_TRUE(attrs.error());
          // The error gives the start of the value, byte 6, wherever in the value the '<' stands.
          EXPECT_EQ(attrs.error()->message, "value of attribute `a` contains '<' at byte 6");
          continue;
        }
        ASSERT_TRUE(attrs.next(a)) << doc;
        EXPECT_EQ(a.value, value);
        // The double quote is ordinary text inside single quotes; only the '&' may set the flag.
        EXPECT_EQ(a.has_reference, mark == '&') << doc;
        EXPECT_FALSE(attrs.next(a));
        ASSERT_TRUE(attrs.error());
        EXPECT_EQ(attrs.error()->message,
                  "value of attribute `b` contains '<' at byte " + std::to_string(length + 11));
      }
    }
  }
}

// Double-quoted attributes are read with their tag from bit masks of 64
// bytes at a time: names, values and their marks that fall before, across
// and past a window's end give the attributes the tag's text gives when
// read again, and a '<' in a value leaves the tag to the general road.
TEST(XmlTokenizer, DoubleQuotedAttributesAtEveryPlaceOfTheWindow) {
  struct Read {
    std::string name, value;
    std::size_t offset;
    bool reference;
    bool operator==(const Read&) const = default;
  };
  // Each step of pad lengthens the first name by one byte and so moves everything after it by one
  // place, while the lengths from 61 to 65 put the closing quote around the 64-byte limit.
  for (std::size_t pad = 0; pad <= 66; ++pad) {
    for (std::size_t length : {0u, 1u, 30u, 61u, 62u, 63u, 64u, 65u, 130u}) {
      for (const char mark : {'v', '&', '=', '\'', '<'}) {
        std::string value(length, 'v');
        if (length > 0) value[length / 2] = mark;
        const std::string name = "a" + std::string(pad, 'n');
        // The first name stands at byte 6. The 70 bytes of c are longer than one window, and 88
        // bytes follow the tag, so the input does not end within the window after it.
        const std::string doc = "<r><e " + name + "=\"" + value + "\" b=\"1\" c=\"" +
                                std::string(70, 'w') + "\" d=\"2\"/><f/>" +
                                std::string(80, ' ') + "</r>";
        Tokenizer t(doc);
        Event e;
        ASSERT_TRUE(t.next(e));
        ASSERT_TRUE(t.next(e));
        // A null result means the attributes were not taken in with the tag; the reader made on
        // the next line has to give them, or their error, in either case.
        const KeptAttributes* kept = t.tag_attributes(e);
        AttributeReader again = t.attributes(e);
        std::vector<Read> with_tag;
        // The bits and the kept attributes are copied out before the tokenizer goes on to <f/>, so
        // that nothing compared later depends on what it holds for the current tag.
        const std::uint64_t name_bits = kept ? kept->name_bits() : 0;
        if (kept)
          for (std::size_t i = 0; i < kept->size(); ++i) {
            const auto& [n, v] = kept->begin()[i];
            // The names are views into doc, so subtracting the two pointers gives the byte offset
            // of the name.
            with_tag.push_back({std::string(n), std::string(v),
                                static_cast<std::size_t>(n.data() - doc.data()),
                                kept->has_reference(i)});
          }
        ASSERT_TRUE(t.next(e));  // <f/>: `again` now reads the text
        std::vector<Read> from_text;
        for (Attribute a; again.next(a);)
          from_text.push_back({std::string(a.name), std::string(a.value), a.offset,
                               a.has_reference});
        const std::string where = name + "=" + value;
        // With length 0 no mark is placed in the value, so the tag is a good one even when mark is
        // '<'. Otherwise the value starts after 6 bytes, the name and two more for the '=' and the
        // quote, hence name.size() + 8.
        if (mark == '<' && length > 0) {
          EXPECT_EQ(kept, nullptr) << where;
          ASSERT_TRUE(again.error()) << where;
          EXPECT_EQ(again.error()->message, "value of attribute `" + name +
                                                "` contains '<' at byte " +
                                                std::to_string(name.size() + 8))
              << where;
          continue;
        }
        const std::vector<Read> expected = {
            {name, value, 6, mark == '&' && length > 0},
            {"b", "1", doc.find(" b=") + 1, false},
            {"c", std::string(70, 'w'), doc.find(" c=") + 1, false},
            {"d", "2", doc.find(" d=") + 1, false}};
        ASSERT_NE(kept, nullptr) << where;
        EXPECT_EQ(with_tag, expected) << where;
        EXPECT_EQ(from_text, expected) << where;
        // The kept set marks the bit of each of its names, and only those.
        std::uint64_t bits = 0;
        for (const Read& r : expected) bits |= attribute_name_bit(r.name);
        EXPECT_EQ(name_bits, bits) << where;
        EXPECT_FALSE(again.error()) << where;
      }
    }
  }
}

TEST(XmlTokenizer, CharacterReferences) {
  EXPECT_EQ(decode_char_reference("#233"), "\xC3\xA9");
  EXPECT_EQ(decode_char_reference("#x41"), "A");
  EXPECT_EQ(decode_char_reference("quot"), "\"");
  EXPECT_EQ(decode_char_reference("apos"), "'");
  EXPECT_EQ(decode_char_reference("#x1F600"), "\xF0\x9F\x98\x80");
  // Signs, an upper-case X, surrogates, characters past Unicode and those
  // XML forbids (C0 controls but TAB/LF/CR, U+FFFE) name no character.
  for (const char* bad : {"nbsp", "#", "#x", "#0", "#1", "#xFFFE", "#xD800", "#x110000",
                          "#99999999999", "#12a", "#X41", "#+65", "#-65"})
    EXPECT_FALSE(decode_char_reference(bad)) << bad;
  std::string out;
  std::size_t fault = 0;
  // Named and numeric references may stand side by side: &lt; gives '<' and hexadecimal 42 is 66,
  // the letter B.
  EXPECT_TRUE(unescape_append("a&lt;&#x42;c", out, fault));
  EXPECT_EQ(out, "a<Bc");
  // out still holds the earlier result, as the function appends; what counts here is fault, the
  // offset of the '&' in the input.
  EXPECT_FALSE(unescape_append("x&nbsp;", out, fault));
  EXPECT_EQ(fault, 1u);
}

TEST(XmlTokenizer, EncodingDetection) {
  TokenizerOptions detect;
  detect.detect_encoding = true;
  // The encoding is read after one event. Labels are matched without regard to case or outer
  // spaces, an unknown label leaves UTF-8 in place, and a UTF-8 mark outweighs what the
  // declaration says.
  auto encoding_after_first = [&](std::string doc) {
    Tokenizer t(doc, detect);
    Event e;
    EXPECT_TRUE(t.next(e));
    return std::string(encoding_name(t.encoding()));
  };
  EXPECT_EQ(encoding_after_first("<?xml version='1.0' encoding='ISO-8859-1'?><a/>"),
            "windows-1252");
  EXPECT_EQ(encoding_after_first("<?xml version='1.0' encoding=' Latin2 '?><a/>"), "ISO-8859-2");
  EXPECT_EQ(encoding_after_first("<?xml version='1.0' encoding='no-such'?><a/>"), "UTF-8");
  EXPECT_EQ(encoding_after_first("\xEF\xBB\xBF<?xml version='1.0' encoding='latin1'?><a/>"),
            "UTF-8");
  // The explicit length 6 keeps the zero bytes, since a plain literal would end at the first of
  // them. The mark is still reported as an event, and the next call fails just after it.
  EXPECT_EQ(
      events(std::string("\xFF\xFE<\0a\0", 6), detect),
      (std::vector<std::string>{"bom@0:\xFF\xFE", "error:cannot read UTF-16LE input at byte 2"}));
  // Fixed UTF-8 ignores the declaration and skips a UTF-8 mark.
  Tokenizer fixed("\xEF\xBB\xBF<?xml version='1.0' encoding='latin1'?><a/>");
  Event e;
  ASSERT_TRUE(fixed.next(e));
  EXPECT_EQ(e.offset, 3u);
  EXPECT_EQ(fixed.encoding(), Encoding::Utf8);

  std::optional<std::string_view> label;
  XmlError err;
  // A declaration event built by hand, whose raw text begins after the five bytes of "<?xml". The
  // unquoted value is at index 24 of that text, so the error names byte 5 + 24 = 29.
  Event decl{EventKind::Declaration, 0, " version='1.0' encoding=latin1", {}};
  EXPECT_FALSE(Tokenizer::declaration_encoding(decl, label, err));
  EXPECT_EQ(err.message, "value of attribute `encoding` is not quoted at byte 29");
}

TEST(XmlTokenizer, LabelsAndFatalSingleByteDecoding) {
  EXPECT_EQ(encoding_for_label("ascii"), Encoding::Windows1252);
  EXPECT_EQ(encoding_for_label("SHIFT_JIS"), Encoding::ShiftJis);
  EXPECT_EQ(encoding_for_label("hz-gb-2312"), Encoding::Replacement);
  EXPECT_FALSE(encoding_for_label("utf-7"));
  EXPECT_TRUE(is_single_byte(Encoding::XUserDefined));
  EXPECT_TRUE(is_single_byte(Encoding::XMacCyrillic));
  EXPECT_FALSE(is_single_byte(Encoding::Utf16Le));
  std::string out;
  std::size_t fault = 0;
  EXPECT_TRUE(decode_append(Encoding::Windows1252, "\x80\x81\xE9", out, fault));
  // 0x80 becomes U+20AC, 0x81 stays the control character U+0081 instead of failing, and 0xE9
  // becomes U+00E9.
  EXPECT_EQ(out, "\xE2\x82\xAC\xC2\x81\xC3\xA9");
  // decode_append adds to the string, so the earlier result has to go before the next comparison.
  out.clear();
  EXPECT_TRUE(decode_append(Encoding::XUserDefined, "\x80", out, fault));
  EXPECT_EQ(out, "\xEF\x9E\x80");                                            // U+F780
  EXPECT_FALSE(decode_append(Encoding::Windows1253, "ab\xAA", out, fault));  // unmapped
  EXPECT_EQ(fault, 2u);
  // 0xC3 opens a two-byte sequence that the input does not finish; the fault is the index of that
  // first byte.
  EXPECT_FALSE(decode_append(Encoding::Utf8, "a\xC3", out, fault));
  EXPECT_EQ(fault, 1u);
}

TEST(XmlTokenizer, DeepNestingNeedsNoRecursion) {
  const std::size_t n = 200000;
  std::string doc;
  for (std::size_t i = 0; i < n; ++i) doc += "<a>";
  for (std::size_t i = 0; i < n; ++i) doc += "</a>";
  Tokenizer t(doc);
  Event e;
  // The depth is sampled after each event, so it reaches n at the last start tag and falls with
  // the end tags.
  std::size_t deepest = 0;
  while (t.next(e) && e.kind != EventKind::Eof) deepest = std::max(deepest, t.depth());
  EXPECT_EQ(e.kind, EventKind::Eof);
  EXPECT_EQ(deepest, n);
}

// What the writers escape reads back as the text given, in element text
// and in attributes; element text keeps quotes and white space as they are.
TEST(XmlEscape, ReadsBackAsGiven) {
  const std::string texts[] = {"", "plain", "a&b<c>d", "\"q\" 'a'", "line\nbreak\r\ttab",
                               "&amp; already", "\xc3\xa9t\xc3\xa9 <&>\"'"};
  for (const std::string& t : texts) {
    for (EscapeFor where : {EscapeFor::text, EscapeFor::attribute}) {
      const std::string e = escaped(t, where);
      EXPECT_EQ(e.find('<'), std::string::npos) << e;
      // XML readers turn a literal line break or tab in an attribute value into a space, so these
      // must be written as references; quotes could end the value.
      if (where == EscapeFor::attribute) {
        EXPECT_EQ(e.find_first_of("\"'\n\r\t"), std::string::npos) << e;
      }
      std::string back;
      std::size_t fault = 0;
      // The text "&amp; already" shows why every '&' must be escaped, even one that seems to begin
      // a reference: otherwise it would read back as "& already".
      ASSERT_TRUE(unescape_append(e, back, fault)) << e;
      EXPECT_EQ(back, t);
    }
  }
  EXPECT_EQ(escaped("\"a\"\n", EscapeFor::text), "\"a\"\n");
  EXPECT_EQ(escaped("\"a\"\n", EscapeFor::attribute), "&quot;a&quot;&#10;");
}

}  // namespace
