/*
 * Exercises the CGMES reader from XML text to finished network, one stage at a time. Small
 * builders wrap hand-written RDF in a document, and the cases feed it to decoding, to the merge of
 * documents into one object store, to the lookups on that store and to the whole read. Findings go
 * to a sink in the stage tests and to a collector in the whole reads, and many are compared word
 * for word. Reading a property marks it as consumed, so reads made before a report change what it
 * lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "../tx/matpower_testdata.hpp"
#include "core/uuid/uuid.hpp"
#include "tx/format/cgmes/assembly.hpp"
#include "tx/format/cgmes/reader.hpp"

namespace {

using namespace kelvane::tx::format::cgmes;
using kelvane::tx::TxError;

constexpr const char* kReaderCim16 = "http://iec.ch/TC57/2013/CIM-schema-cim16#";
constexpr const char* kReaderCim100 = "http://iec.ch/TC57/CIM100#";

// A document with the usual prefixes; `body` goes inside rdf:RDF.
std::string doc(const std::string& body, const char* cim = kReaderCim100) {
  // The length of this opening fixes where the body starts, byte 251 with the CIM100 namespace.
  // The byte offsets expected in the decode failures depend on it, so a change here shifts them.
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rdf:RDF "
             "xmlns:rdf=\"http://www.w3.org/1999/02/"
             "22-rdf-syntax-ns#\" xmlns:cim=\"") +
         cim +
         "\" xmlns:md=\"http://iec.ch/TC57/61970-552/ModelDescription/1#\" "
         "xmlns:eu=\"http://iec.ch/TC57/CIM100-European#\">\n" +
         body + "\n</rdf:RDF>\n";
}

// The argument may already hold several profile elements joined into one string; the braces make a
// list of one, so it is appended once. The model identity is fixed, so two documents of one set
// that both use this header share m1.
std::string header(const std::string& profiles, const std::string& extra = "") {
  std::string h = "<md:FullModel rdf:about=\"urn:uuid:m1\">";
  for (const auto& p : {profiles}) h += p;
  return h + extra + "</md:FullModel>";
}
std::string profile(const std::string& uri) {
  return "<md:Model.profile>" + uri + "</md:Model.profile>";
}
// With this profile and ConnectivityNodes in the set, buses can be calculated without any TP data.
// The bus-branch EquipmentCore profile used in a later test does not allow that.
const std::string kEqProfile = profile("http://iec.ch/TC57/ns/CIM/CoreEquipment-EU/3.0");
const std::string kTpProfile = profile("http://iec.ch/TC57/ns/CIM/Topology-EU/3.0");

// Precondition: the error holds a FormatRead, since the result of get_if is dereferenced without a
// check.
std::string tx_message(const TxError& e) {
  return e.get_if<kelvane::tx::tx_error::FormatRead>()->message;
}

// A decode that succeeds is recorded as a test failure, and an empty format error is returned so
// that tx_message still has something to read and the loop over the cases goes on.
TxError decode_error(const std::string& text) {
  const CgmesDocument d{"d.xml", text};
  auto r = decode_document(d);
  EXPECT_FALSE(r.ok()) << text;
  return r.ok() ? kelvane::tx::TxError::format_read("", "") : std::move(r).error();
}

TEST(CgmesDecode, PropertiesInCompletionOrderWithRawIdentities) {
  // The first Terminal gives its five values in five ways: padded text with an entity, a reference
  // with text beside it, CDATA next to a character reference, an empty element, and text inside a
  // child element. The three elements after it vary how identity and class prefix are written.
  const CgmesDocument d{
      "d.xml",
      doc("<cim:Terminal rdf:ID=\"_T&amp;1\">"
          "<cim:IdentifiedObject.name>  North &amp; South  </cim:IdentifiedObject.name>"
          "<cim:Terminal.ConductingEquipment rdf:resource=\"#_E1\">ignored "
          "text</cim:Terminal.ConductingEquipment>"
          "<cim:IdentifiedObject.description>\xC2\xA0<![CDATA[a<b]]>&#x41;\xE3\x80\x80</"
          "cim:IdentifiedObject.description>"
          "<cim:IdentifiedObject.shortName/>"
          "<cim:ACDCTerminal.connected><x>true</x></cim:ACDCTerminal.connected>"
          "</cim:Terminal><cim:Terminal rdf:about=\"urn:uuid:T2\"/><eu:Thing rdf:about=\"x#y#_z\"/>"
          "<other:C xmlns:other=\"http://example.org/ns/ext#/\" rdf:ID=\"c\"/>")};
  auto r = decode_document(d);
  ASSERT_TRUE(r.ok()) << r.error().display();
  const auto& f = r.value().fragments;
  ASSERT_EQ(f.size(), 4u);
  // _T&amp;1 loses its leading underscore and nothing else. The same entity is decoded in element
  // text, as the first property shows.
  EXPECT_EQ(f[0].mrid, "T&amp;1");  // attribute values stay as written
  EXPECT_TRUE(f[0].defined_by_rdf_id);
  ASSERT_EQ(f[0].properties.size(), 5u);
  // A reference completes at its start tag, a literal at its end tag.
  EXPECT_EQ(f[0].properties[0].name, "IdentifiedObject.name");
  EXPECT_EQ(f[0].properties[0].value, "North & South");
  EXPECT_EQ(f[0].properties[1].name, "Terminal.ConductingEquipment");
  EXPECT_TRUE(f[0].properties[1].is_reference());
  // Both the # and the underscore go, which leaves the same form an object declared with rdf:ID
  // _E1 would get, so the two can be matched. The text inside the element is dropped.
  EXPECT_EQ(f[0].properties[1].value, "E1");
  // The value is built from CDATA a<b and the character reference for A. The no-break space before
  // it and the ideographic space after it are trimmed, although neither is ASCII white space.
  EXPECT_EQ(f[0].properties[2].value, "a<bA");  // Unicode white space trimmed
  EXPECT_EQ(f[0].properties[3].value, "");
  EXPECT_EQ(f[0].properties[4].value, "true");  // child text of an object property stays
  // The urn:uuid: prefix is stripped like the # of a local reference. rdf:about only refers to an
  // object, so the flag for a definition stays false.
  EXPECT_EQ(f[1].mrid, "T2");
  EXPECT_FALSE(f[1].defined_by_rdf_id);
  EXPECT_EQ(f[2].class_name, "eu:Thing");
  // What follows the last # counts, and then the underscore goes: x#y#_z gives z.
  EXPECT_EQ(f[2].mrid, "z");
  // The prefix written in the document, other, does not survive: ext comes from the end of the
  // namespace URI, with the closing #/ passed over.
  EXPECT_EQ(f[3].class_name, "ext:C");
  // The eu and other namespaces are used by elements above but do not enter this set, which serves
  // to tell the CIM release.
  EXPECT_EQ(r.value().cim_namespaces, std::set<std::string>{kReaderCim100});
}

TEST(CgmesDecode, IllFormedBytesInIdentitiesAndNamesReadReplaced) {
  // Identities are normalized after the replacement; a prefixed name is
  // its prefix and its replaced local part, the first time and after.
  const CgmesDocument d{
      "d.xml", doc("<eu:Thing rdf:about=\"urn:uuid:_\xFFz\">"
                   "<eu:Thing.p rdf:resource=\"#_a\xFF\"/><eu:Thing.q\xFF>1</eu:Thing.q\xFF>"
                   "</eu:Thing><eu:Thing rdf:ID=\"_b\"/>")};
  // Damaged bytes in names and attributes do not fail the decode. In literal text they do, as a
  // failure case of the next test shows.
  auto r = decode_document(d);
  ASSERT_TRUE(r.ok()) << r.error().display();
  const auto& f = r.value().fragments;
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].class_name, "eu:Thing");
  // FF can start no UTF-8 sequence, so it reads as U+FFFD, the bytes EF BF BD. The urn:uuid:_ in
  // front is stripped as usual.
  EXPECT_EQ(f[0].mrid, "\xEF\xBF\xBDz");
  ASSERT_EQ(f[0].properties.size(), 2u);
  EXPECT_EQ(f[0].properties[0].name, "eu:Thing.p");
  // A reference target follows the same path as an identity, so a damaged reference still matches
  // an object whose identity is damaged in the same way.
  EXPECT_EQ(f[0].properties[0].value, "a\xEF\xBF\xBD");
  EXPECT_EQ(f[0].properties[1].name, "eu:Thing.q\xEF\xBF\xBD");
  EXPECT_EQ(f[1].class_name, "eu:Thing");
  EXPECT_EQ(f[1].mrid, "b");
}

TEST(CgmesDecode, HeaderSlotsNestedValuesAndFailures) {
  const CgmesDocument d{
      "d.xml",
      doc(header(kEqProfile,
                 "<md:Model.DependentOn rdf:resource=\"urn:uuid:dep\"/>"
                 "<md:Model.x>1</md:Model.x><md:Model.nested><a>b</a></md:Model.nested>"))};
  auto r = decode_document(d);
  ASSERT_TRUE(r.ok());
  const auto& h = *r.value().header;
  EXPECT_EQ(h.identity, "m1");
  // The dependency is stripped of urn:uuid: as identities are, so it can be compared with the
  // identity of another header.
  EXPECT_EQ(h.dependencies, std::vector<std::string>{"dep"});
  // Profile and dependency have slots of their own and the nested element is listed apart, which
  // leaves md:Model.x as the one unmapped value.
  ASSERT_EQ(h.unmapped.size(), 1u);
  EXPECT_EQ(h.unmapped[0].name, "md:Model.x");
  // An element with child elements is kept by name alone; its inner text b is not among the header
  // values checked here.
  EXPECT_EQ(h.nested_names, std::vector<std::string>{"md:Model.nested"});

  // Offsets count bytes from the start of the document. The body begins at 251, so the second
  // rdf:about stands at 251 + 21 = 272 and the wrong end tag at 251 + 18 = 269. The UTF-8 error
  // counts from the start of the literal instead, hence index 0.
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"<cim:ACLineSegment xmlns:cim=\"http://iec.ch/TC57/CIM100#\"></cim:ACLineSegment>",
       "top level element is `ACLineSegment`, not rdf:RDF"},
      {doc("<cim:A rdf:ID=\"a\"><cim:A.n>&nbsp;</cim:A.n></cim:A>"),
       "CGMES XML contains an undeclared or external entity reference"},
      {"<!DOCTYPE r><r/>", "CGMES XML must not contain a DTD"},
      {doc("<cim:A rdf:about=\"a\" rdf:about=\"b\"/>"),
       "duplicate attribute `rdf:about` at byte 272"},
      {doc("<cim:A rdf:ID=\"a\"><cim:A.n>\xFF</cim:A.n></cim:A>"),
       "cannot decode input using UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {doc("<cim:A rdf:ID=\"a\"></cim:B>"),
       "end tag </cim:B> does not match start tag <cim:A> at byte 269"},
  };
  // XML itself defines only amp, lt, gt, apos and quot. Any other name, such as nbsp, would need a
  // DTD, and a document with a DTD is refused as well.
  for (const auto& c : cases) EXPECT_EQ(tx_message(decode_error(c.text)), c.message) << c.text;
}

TEST(CgmesMerge, StoreMergeRulesAndReferenceCheck) {
  // Runs one merge over the bodies, named d0.xml, d1.xml and so on, and returns ok or the error
  // text, so a case needs only its bodies and one string. The first document alone gets a header;
  // its EQ and TP profiles stand for the whole set.
  const auto merge = [](std::vector<std::string> bodies) -> std::string {
    std::vector<CgmesDocument> docs;
    for (std::size_t i = 0; i < bodies.size(); ++i)
      docs.push_back({"d" + std::to_string(i) + ".xml",
                      doc((i == 0 ? header(kEqProfile + kTpProfile) : "") + bodies[i])});
    CgmesFindingSink sink;
    auto r = merge_documents(std::move(docs), sink);
    return r.ok() ? "ok" : tx_message(r.error());
  };
  // The header declares TP, and a TP set without a TopologicalNode is refused. Each case therefore
  // starts with this node, so that the rule it is about decides the outcome.
  const std::string tn = "<cim:TopologicalNode rdf:ID=\"_tn\"/>";
  // Both elements describe one machine. Equipment is a more general class of SynchronousMachine
  // and comes by rdf:about, so it may add inService to _g, and stating the same name again is no
  // conflict.
  EXPECT_EQ(merge({tn + "<cim:SynchronousMachine "
                        "rdf:ID=\"_g\"><cim:IdentifiedObject.name>G</cim:IdentifiedObject.name>"
                        "</cim:SynchronousMachine>",
                   "<cim:Equipment "
                   "rdf:about=\"#_g\"><cim:IdentifiedObject.name>G</cim:IdentifiedObject.name>"
                   "<cim:Equipment.inService>true</cim:Equipment.inService></cim:Equipment>"}),
            "ok");
  // The Equipment case turns the accepted merge above around: here the general class defines the
  // object and the special class only refers to it, which is refused. In the case after it, a and
  // _a are one identity once the underscore is gone, so two rdf:ID attributes define it twice.
  struct Case {
    std::vector<std::string> bodies;
    std::string message;
  } cases[] = {
      {{tn + "<cim:A rdf:ID=\"a\"><cim:IdentifiedObject.name>x</cim:IdentifiedObject.name></cim:A>",
        "<cim:A rdf:about=\"#a\"><cim:IdentifiedObject.name>y</cim:IdentifiedObject.name></cim:A>"},
       "RDF object `a` assigns conflicting `IdentifiedObject.name` values: text `x` and text `y`"},
      {{tn + "<cim:Equipment rdf:ID=\"g\"/>", "<cim:SynchronousMachine rdf:about=\"#g\"/>"},
       "RDF identifier `g` is used for both Equipment and SynchronousMachine"},
      {{tn + "<cim:A rdf:ID=\"a\"/>", "<cim:A rdf:ID=\"_a\"/>"},
       "RDF identifier `a` is defined more than once"},
      {{tn + "<cim:A/>"}, "A object has no rdf:ID or rdf:about identifier"},
      {{tn + "<cim:Terminal "
             "rdf:ID=\"t\"><cim:Terminal.ConductingEquipment>e</cim:Terminal.ConductingEquipment></"
             "cim:Terminal>"},
       "Terminal `t` property Terminal.ConductingEquipment is not an RDF resource reference"},
      // Observing a node the set does not define is a note of the
      // SvVoltage pass, not a broken reference.
      {{tn + "<cim:SvVoltage rdf:ID=\"s\"><cim:SvVoltage.TopologicalNode "
             "rdf:resource=\"#x\"/></cim:SvVoltage>"},
       "ok"},
      {{tn + "<cim:SvPowerFlow rdf:ID=\"s\"><cim:SvPowerFlow.Terminal "
             "rdf:resource=\"#x\"/></cim:SvPowerFlow>"},
       "SvPowerFlow `s` property SvPowerFlow.Terminal references missing `x`"},
      {{tn, "<cim:A rdf:ID=\"a\"/>"}, "ok"},

      {{tn,
        "<cim:A rdf:ID=\"a2\"/><c16:A xmlns:c16=\"http://iec.ch/TC57/2013/CIM-schema-cim16#\" "
        "rdf:ID=\"b\"/>"},
       "one CGMES XML document mixes CIM16 and CIM100 namespaces: "
       "http://iec.ch/TC57/2013/CIM-schema-cim16#, http://iec.ch/TC57/CIM100#"},
  };
  for (const auto& c : cases) EXPECT_EQ(merge(c.bodies), c.message) << c.message;
  // A set of no CIM object (an empty network) takes its release from its
  // profiles, and is refused for having no buses, not as no CGMES.
  EXPECT_TRUE(merge({""}).starts_with("the TP profile data defines no TopologicalNode records"));
}

// A DCNode and a DCTopologicalNode of one identity, in either document
// order, are one DCNode with a note; a DCNode and another class are still
// refused.
TEST(CgmesMerge, DcNodeThatIsItsOwnTopologicalNode) {
  // The DCNode and the DCTopologicalNode below both claim _n by rdf:ID. For most classes that
  // would be a second definition; both also state the same name, so no value conflict gets in the
  // way.
  const std::string eq = header(kEqProfile) +
                         "<cim:DCNode rdf:ID=\"_n\"><cim:IdentifiedObject.name>n"
                         "</cim:IdentifiedObject.name></cim:DCNode>";
  const std::string tp = header(kTpProfile) +
                         "<cim:TopologicalNode rdf:ID=\"_tn\"/><cim:DCTopologicalNode "
                         "rdf:ID=\"_n\"><cim:IdentifiedObject.name>n</cim:IdentifiedObject.name>"
                         "</cim:DCTopologicalNode>";
  // In one order the DCNode is met first, in the other the DCTopologicalNode. DCNode must come out
  // both ways, so the class cannot simply be the first one seen.
  for (bool eq_first : {true, false}) {
    // Built again on each pass, because the merge is handed the vector by move.
    std::vector<CgmesDocument> docs{{"eq.xml", doc(eq)}, {"tp.xml", doc(tp)}};
    if (!eq_first) std::swap(docs[0], docs[1]);
    CgmesFindingSink sink;
    auto r = merge_documents(std::move(docs), sink);
    ASSERT_TRUE(r.ok()) << tx_message(r.error());
    EXPECT_EQ(read::object_class(r.value().store, "n"), "DCNode");
    // Searched for rather than taken by position, which leaves room for other findings in the
    // sink.
    EXPECT_TRUE(std::any_of(sink.findings.begin(), sink.findings.end(), [](const auto& f) {
      return f.message ==
             "1 identity(ies) [`n`] name both a DCNode and a DCTopologicalNode; each is read as "
             "one DC node, its own DC topological node";
    }));
  }
  // The tolerance covers that one pair of classes. This TopologicalNode states no name, so the
  // clash of classes is the only thing left to refuse.
  std::vector<CgmesDocument> docs{
      {"eq.xml", doc(eq)},
      {"tp.xml", doc(header(kTpProfile) + "<cim:TopologicalNode rdf:ID=\"_n\"/>")}};
  CgmesFindingSink sink;
  auto r = merge_documents(std::move(docs), sink);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(tx_message(r.error()),
            "RDF identifier `n` is used for both DCNode and TopologicalNode");
}

// A boundary node an exported model states again (its own name, base
// voltage and voltage level): one node, the model's values but for the
// boundary membership, in either document order; a second definition on
// the same side is still refused.
TEST(CgmesMerge, BoundaryNodeRestatedByTheModel) {
  // Written out by hand because header() would give the model identity m1. The EquipmentBoundary
  // profile and the identity bd set this document apart from the model's.
  const std::string boundary_header =
      "<md:FullModel rdf:about=\"urn:uuid:bd\">" +
      profile("http://iec.ch/TC57/ns/CIM/EquipmentBoundary-EU/3.0") + "</md:FullModel>";
  const std::string model_header = header(kEqProfile + kTpProfile);
  // Builds the same object _tn each time. Name, base voltage and container are the three values in
  // which boundary and model can disagree.
  const auto node = [](const char* name, const char* voltage, const char* container) {
    return std::string("<cim:TopologicalNode rdf:ID=\"_tn\"><cim:IdentifiedObject.name>") + name +
           "</cim:IdentifiedObject.name><cim:TopologicalNode.BaseVoltage rdf:resource=\"#" +
           voltage + "\"/><cim:TopologicalNode.ConnectivityNodeContainer rdf:resource=\"#" +
           container + "\"/></cim:TopologicalNode>";
  };
  // These are the targets of the references in both versions of the node, since a reference to an
  // identity nobody defines can fail the merge. They stand in the first model document only:
  // repeated in model_again, they would be second definitions themselves and could hide the error
  // about tn.
  const std::string objects =
      "<cim:BaseVoltage rdf:ID=\"bv\"/><cim:BaseVoltage rdf:ID=\"bv_bd\"/>"
      "<cim:VoltageLevel rdf:ID=\"vl\"/><cim:Line rdf:ID=\"line_bd\"/>";
  const std::string boundary = boundary_header + node("TN_Border", "bv_bd", "line_bd");
  const std::string model = model_header + objects + node("BE-Line_NODE", "bv", "vl");
  const std::string model_again = model_header + node("BE-Line_NODE", "bv", "vl");
  for (bool boundary_first : {true, false}) {
    std::vector<CgmesDocument> docs{{"bd.xml", doc(boundary)}, {"tp.xml", doc(model)}};
    if (!boundary_first) std::swap(docs[0], docs[1]);
    CgmesFindingSink sink;
    auto r = merge_documents(std::move(docs), sink);
    ASSERT_TRUE(r.ok()) << tx_message(r.error());
    const auto& store = r.value().store;
    EXPECT_EQ(read::property_text(store, "tn", "IdentifiedObject.name"), "BE-Line_NODE");
    EXPECT_EQ(read::property_reference(store, "tn", "TopologicalNode.BaseVoltage"), "bv");
    // The one value taken from the boundary set. The model's vl would lose the fact that the node
    // lies on a boundary line, while its name and base voltage replace the others.
    EXPECT_EQ(read::property_reference(store, "tn", "TopologicalNode.ConnectivityNodeContainer"),
              "line_bd");
    // Found by a fragment and then compared whole, so a change of wording elsewhere in the note
    // prints both texts.
    const auto note = std::find_if(sink.findings.begin(), sink.findings.end(), [](const auto& f) {
      return f.message.find("defined again by the model") != std::string::npos;
    });
    ASSERT_NE(note, sink.findings.end());
    // The three values that differed are name, base voltage and container; the container counts
    // although the boundary's value is kept.
    EXPECT_EQ(note->message,
              "1 boundary set object(s) are defined again by the model (TopologicalNode: 1 "
              "[`tn`]); the model's values replace the boundary set's but for the node's boundary "
              "membership (3 value(s) differed)");
  }
  // Each side may define the node once. Here the model defines it twice, then the boundary does,
  // and last the model does with no boundary in the set.
  for (const auto& twice : {std::vector<std::string>{boundary, model, model_again},
                            std::vector<std::string>{boundary, boundary, model},
                            std::vector<std::string>{model, model_again}}) {
    std::vector<CgmesDocument> docs;
    // All documents carry the name d.xml, and the error is still the one about tn.
    for (const auto& t : twice) docs.push_back({"d.xml", doc(t)});
    CgmesFindingSink sink;
    auto r = merge_documents(std::move(docs), sink);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(tx_message(r.error()), "RDF identifier `tn` is defined more than once");
  }
}

// Limits hang on the property: sequenceNumber runs from 1 to 255, normalStep is a signed 32-bit
// number and normalSections an unsigned one, while sections may be a fraction. A whole number may
// be written with a decimal point, so 2.0 passes with spaces around it and 1.5 does not.
// 2147483648 is one above the signed maximum.
TEST(CgmesMerge, TypedLiterals) {
  struct Case {
    const char* cls;
    const char* property;
    const char* value;
    const char* expected;  // nullptr: accepted
  } cases[] = {
      {"Terminal", "Terminal.sequenceNumber", "0", "an integer from 1 through 255"},
      {"Terminal", "Terminal.sequenceNumber", "256", "an integer from 1 through 255"},
      {"Terminal", "Terminal.sequenceNumber", "1.5", "an integer from 1 through 255"},
      {"Terminal", "Terminal.sequenceNumber", " 2.0 ", nullptr},
      {"RatioTapChanger", "TapChanger.normalStep", "-3", nullptr},
      {"RatioTapChanger", "TapChanger.normalStep", "2147483648",
       "an integer from -2147483648 through 2147483647"},
      {"LinearShuntCompensator", "ShuntCompensator.sections", "0.5", nullptr},
      {"LinearShuntCompensator", "ShuntCompensator.normalSections", "0.5",
       "an integer from 0 through 4294967295"},
      {"NonlinearShuntCompensatorPoint", "NonlinearShuntCompensatorPoint.sectionNumber", "0",
       "an integer from 1 through 4294967295"},
      {"Breaker", "Switch.open", "TRUE", nullptr},
      {"Breaker", "Switch.open", "tRuE", "true, false, 1, or 0"},
      {"Breaker", "IdentifiedObject.isFictitious", "yes", "true, false, 1, or 0"},
      {"ACLineSegment", "ACLineSegment.r", "NaN", "a finite number"},
      {"ACLineSegment", "ACLineSegment.r", "1e999", "a finite number"},
      {"ACLineSegment", "Conductor.length", "abc", nullptr},
      {"CurrentLimit", "CurrentLimit.value", "x", "a finite number"},
      {"CurrentLimit", "eu:CurrentLimit.value", "x", nullptr},
      // pypowsybl writes "∞" for a machine with no rating.
      {"SynchronousMachine", "RotatingMachine.ratedS", " ∞ ", nullptr},
      {"SynchronousMachine", "RotatingMachine.ratedS", "-∞", "a finite number or ∞"},
      {"SynchronousMachine", "RotatingMachine.ratedS", "NaN", "a finite number or ∞"},
      {"SynchronousMachine", "RotatingMachine.p", "∞", "a finite number"},
  };
  // For real numbers, 1e999 is refused because it is too large for a double and so not finite.
  // Conductor.length passes with abc, and eu:CurrentLimit.value passes with x although the name
  // without eu: is checked, so a property without a rule is let through. TRUE is a known spelling
  // of a boolean, tRuE is not. Infinity is allowed for ratedS alone of the two machine properties,
  // and only without a sign.
  for (const auto& c : cases) {
    // The check needs no store: it takes the class, an identity for the message and the bare list
    // of properties.
    std::vector<CgmesProperty> props{{c.property, CgmesPropertyKind::Literal, c.value}};
    auto e = validate_typed_literals(c.cls, "m", props);
    if (!c.expected) {
      EXPECT_FALSE(e) << c.property << " " << c.value;
      continue;
    }
    ASSERT_TRUE(e) << c.property << " " << c.value;
    EXPECT_EQ(tx_message(*e), std::string(c.cls) + " `m` property " + c.property +
                               " has invalid value `" + c.value + "`; expected " + c.expected);
  }
  // The text x would also fail as a number, but the kind is what gets reported: a checked property
  // must be a literal.
  std::vector<CgmesProperty> ref{{"CurrentLimit.value", CgmesPropertyKind::Reference, "x"}};
  EXPECT_EQ(tx_message(*validate_typed_literals("CurrentLimit", "m", ref)),
            "CurrentLimit `m` property CurrentLimit.value is an RDF resource reference, not a "
            "typed literal");
}

TEST(CgmesStore, AccessorsMarkOnlySuccessfulReads) {
  CgmesObjectStore store;
  // The fields are class, identity, properties and the flag that the object was defined by rdf:ID.
  CgmesObjectFragment f{"X", "x", {}, true};
  // The order here gives the indices checked at the end: X.b is 0, X.bad 1, X.f 2, X.u 3, X.n 4,
  // and X.ref, pushed after the loop, is 5.
  for (auto [n, v] :
       std::initializer_list<std::pair<const char*, const char*>>{{"X.b", "True"},
                                                                  {"X.bad", "yes"},
                                                                  {"X.f", "1e3"},
                                                                  {"X.u", "4294967296"},
                                                                  {"X.n", " 7.0 "}})
    f.properties.push_back({n, CgmesPropertyKind::Literal, v});
  f.properties.push_back({"X.ref", CgmesPropertyKind::Reference, "LimitKind.patl"});
  // An error comes back only on failure, so an empty result means the fragment is in the store.
  ASSERT_FALSE(store.merge_fragment(f, std::nullopt));
  EXPECT_EQ(read::property_bool(store, "x", "X.b").value(), true);
  EXPECT_EQ(tx_message(read::property_bool(store, "x", "X.bad").error()),
            "X `x` property X.bad must be true, false, 1, or 0");
  EXPECT_EQ(read::property_f64(store, "x", "X.f").value(), 1000.0);
  // 4294967296 is 2 to the power 32, one more than a 32-bit unsigned value can hold.
  EXPECT_EQ(tx_message(read::property_u32(store, "x", "X.u").error()),
            "x property X.u is not a valid unsigned integer: 4294967296");
  // Spaces are trimmed and a whole number with a decimal point is accepted, as in the validation
  // of literals.
  EXPECT_EQ(read::property_u32(store, "x", "X.n").value(), 7u);
  EXPECT_EQ(tx_message(read::property_f64(store, "x", "X.ref").error()),
            "X `x` property X.ref must be a finite number");
  // Asking a reference for its text gives nothing, whereas asking it for a number, just above, is
  // an error.
  EXPECT_FALSE(read::property_text(store, "x", "X.ref"));
  // The object states no IdentifiedObject.name, so its identity stands in.
  EXPECT_EQ(read::object_name(store, "x"), "x");
  // An object the store does not know is no error: the result is good and holds no value.
  EXPECT_FALSE(read::property_f64(store, "nobody", "X.f").value());
  // Consumed: b, f, u (it parsed as a number), n; not bad, not the reference.
  const std::vector<bool> expected{true, false, true, true, true, false};
  // The store holds one object, at index 0, and k is the place of the property in it.
  for (std::size_t k = 0; k < expected.size(); ++k)
    EXPECT_EQ(store.consumed(0, k), expected[k]) << k;
}

// The lookups remember the object last found, the object a reference names
// and where a caller's name text lies: none of it may answer for a text
// that only shares the place or the length of one seen before.
TEST(CgmesStore, RememberedLookupsAnswerOnlyForTheSameText) {
  CgmesObjectStore moved;
  // ASSERT_FALSE returns from the enclosing function on failure, so it needs one that returns
  // void, as this lambda does. It ends the lambda, not the test.
  const auto add = [&](const char* cls, const char* id, std::vector<CgmesProperty> props) {
    ASSERT_FALSE(
        moved.merge_fragment(CgmesObjectFragment{cls, id, std::move(props), true}, std::nullopt));
  };
  // Objects are indexed in the order they are added: t1 is 0, t2 is 1 and e1 is 2. The reference
  // to e9 names an object that is never added.
  add("Terminal", "t1",
      {{"IdentifiedObject.name", CgmesPropertyKind::Literal, "first terminal"},
       {"Terminal.ConductingEquipment", CgmesPropertyKind::Reference, "e1"},
       {"X.other", CgmesPropertyKind::Reference, "e9"}});
  add("Terminal", "t2", {{"IdentifiedObject.name", CgmesPropertyKind::Literal, "second"}});
  add("Breaker", "e1", {{"IdentifiedObject.name", CgmesPropertyKind::Literal, "breaker"}});
  // Values view the store's own texts, which move with it.
  const CgmesObjectStore store = std::move(moved);
  using namespace read;
  // The second pass meets whatever the first one left behind, misses included, and must give the
  // same answers.
  for (int pass = 0; pass < 2; ++pass) {
    // Reading the reference first offers the lookup a target to remember. The search for e1 may
    // use it; the search for e2 right after must not take over its answer.
    ASSERT_EQ(property_reference(store, "t1", "Terminal.ConductingEquipment"), "e1");
    EXPECT_EQ(object_index(store, "e1"), 2u) << pass;
    EXPECT_EQ(object_index(store, "e2"), std::nullopt) << pass;  // same length, not the same
    ASSERT_EQ(property_reference(store, "t1", "X.other"), "e9");
    EXPECT_EQ(object_index(store, "e9"), std::nullopt) << pass;  // named, not defined
  }
  EXPECT_EQ(object_id_at(store, 1), "t2");
  EXPECT_EQ(property_text(store, "t1", "IdentifiedObject.name"), "first terminal");
  std::string name = "IdentifiedObject.name";
  // 64 bytes hold the longest name assigned below, which has 28 characters, so assign writes into
  // the same buffer. Without the reserve, a name could move to a new address and the lookups below
  // would no longer test a reused place.
  name.reserve(64);
  EXPECT_EQ(property_text(store, "t2", name), "second");
  name.assign("IdentifiedObject.namE");  // where the last name lay, as long
  // Only the last letter differs. A lookup that trusted address and length alone would answer
  // second here.
  EXPECT_EQ(property_text(store, "t2", name), std::nullopt);
  name.assign("Terminal.ConductingEquipment");
  // The address is the same again but the length is not, 28 against 21, and the object changes
  // from t2 to t1.
  EXPECT_EQ(property_reference(store, "t1", name), "e1");
  EXPECT_EQ(object_class(store, "e1"), "Breaker");
}

// A small node-breaker set without TopologicalNodes: three nodes, a closed
// breaker joining n1 and n2, an open one to n3.
std::string node_breaker_eq(const std::string& breaker2_open) {
  // EQ is the only profile and no TopologicalNode follows, so a read has to work out the buses
  // from nodes and switches.
  std::string b = header(kEqProfile);
  b += "<cim:BaseVoltage "
       "rdf:ID=\"bv\"><cim:BaseVoltage.nominalVoltage>110</cim:BaseVoltage.nominalVoltage></"
       "cim:BaseVoltage>"
       "<cim:VoltageLevel rdf:ID=\"vl\"><cim:VoltageLevel.BaseVoltage "
       "rdf:resource=\"#bv\"/></cim:VoltageLevel>";
  // n2 stands before n1 in the document, while the bus identity expected later lists n1 first. The
  // joined nodes are therefore put in order before the identity is made.
  for (const char* n : {"n2", "n1", "n3"})
    b += std::string("<cim:ConnectivityNode rdf:ID=\"") + n +
         "\"><cim:ConnectivityNode.ConnectivityNodeContainer "
         "rdf:resource=\"#vl\"/></cim:ConnectivityNode>";
  const auto terminal = [](const char* id, const char* eq, const char* node, int seq) {
    return std::string("<cim:Terminal rdf:ID=\"") + id +
           "\"><cim:Terminal.ConductingEquipment rdf:resource=\"#" + eq +
           "\"/><cim:Terminal.ConnectivityNode rdf:resource=\"#" + node +
           "\"/><cim:ACDCTerminal.sequenceNumber>" + std::to_string(seq) +
           "</cim:ACDCTerminal.sequenceNumber></cim:Terminal>";
  };
  b += "<cim:Breaker rdf:ID=\"b1\"><cim:Switch.open>false</cim:Switch.open></cim:Breaker>";
  // b1 is fixed as closed; the caller sets only b2, which decides whether n3 may join the others.
  b += "<cim:Breaker rdf:ID=\"b2\"><cim:Switch.open>" + breaker2_open +
       "</cim:Switch.open></cim:Breaker>";
  // Terminal t2 comes before t1, though its sequence number is the higher one, so document order
  // and terminal order disagree.
  b += terminal("t2", "b1", "n2", 2) + terminal("t1", "b1", "n1", 1) +
       terminal("t3", "b2", "n2", 1) + terminal("t4", "b2", "n3", 2);
  // The busbar section sits on n1, and its name BB1 becomes the name of the bus that holds n1.
  b += "<cim:BusbarSection "
       "rdf:ID=\"bb\"><cim:IdentifiedObject.name>BB1</cim:IdentifiedObject.name></"
       "cim:BusbarSection>" +
       terminal("t5", "bb", "n1", 1);
  return doc(b);
}

TEST(CgmesAssembly, CalculatedBusesHaveNameBasedIdentities) {
  kelvane::tx::collect::FindingCollector collector;
  // Passing "true" opens b2. The second argument becomes the name of the network.
  auto net = cgmes_read({{"EQ.xml", node_breaker_eq("true")}}, std::string("grid"), collector);
  ASSERT_TRUE(net.ok()) << net.error().display();
  const auto& buses = *net.value()->buses;
  // b1 joins n1 and n2 while the open b2 leaves n3 alone, so three nodes make two buses.
  ASSERT_EQ(buses.size(), 2u);
  // A name-based UUID depends on its text alone, so reading the same nodes again gives the same
  // bus identity. The text lists the joined nodes.
  EXPECT_EQ(*buses[0].uid, kelvane::core::uuid::name_uuid("calculated-bus:n1,n2"));
  EXPECT_EQ(*buses[0].name, "BB1");
  EXPECT_EQ(*buses[1].uid, kelvane::core::uuid::name_uuid("calculated-bus:n3"));
  // n3 states no voltage itself: the 110 kV come from its voltage level vl and that level's base
  // voltage.
  EXPECT_EQ(buses[1].base_kv, 110.0);
  EXPECT_EQ(net.value()->name, "grid");
  // The document states no frequency, so this is the default.
  EXPECT_EQ(net.value()->base_frequency, 50.0);
  std::vector<std::string> codes;
  for (const auto& d : collector.findings) codes.emplace_back(d.code());
  EXPECT_NE(std::find(codes.begin(), codes.end(), "READ.CGMES.TOPOLOGY_CALCULATED"), codes.end());
  const auto summary =
      std::find_if(collector.findings.begin(), collector.findings.end(),
                   [](const auto& d) { return d.code() == "READ.CGMES.TOPOLOGY_CALCULATED"; });
  // The counts follow from the set: n1, n2 and n3 in two buses, b1 closed and b2 open.
  EXPECT_EQ(
      summary->message(),
      "no TopologicalNode data: 2 calculated bus(es) joined 3 ConnectivityNode(s) through 1 closed "
      "switch(es); 1 "
      "open switch(es) separate nodes; bus identities are UUIDv5 values derived from the joined "
      "ConnectivityNode mRIDs, not source TopologicalNode mRIDs");
}

// Without TopologicalNodes as with them, a closed switch whose terminal is
// disconnected joins nothing and reads open, as pypowsybl reads it: b2
// (closed) keeps n3 apart when its terminal t4 states connected false.
TEST(CgmesAssembly, SwitchWithADisconnectedTerminalJoinsNothing) {
  // Both breakers are closed in this text, so only the state of a terminal can keep n3 apart.
  std::string eq = node_breaker_eq("false");
  const std::string t4 = "<cim:Terminal rdf:ID=\"t4\">";
  // Puts the flag in as the first property of t4. The text searched for must match what the
  // terminal builder writes: with no match, find gives npos and replace throws out_of_range.
  eq.replace(eq.find(t4), t4.size(),
             t4 + "<cim:ACDCTerminal.connected>false</cim:ACDCTerminal.connected>");
  kelvane::tx::collect::FindingCollector collector;
  auto net = cgmes_read({{"EQ.xml", eq}}, std::nullopt, collector);
  ASSERT_TRUE(net.ok()) << net.error().display();
  ASSERT_EQ(net.value()->buses->size(), 2u);
  const auto& switches = *net.value()->switches;
  // b1 lies inside the bus of n1 and n2 and gets no row at bus level. b2 stands between two buses,
  // so it does.
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(*switches[0].uid, "b2");
  EXPECT_FALSE(switches[0].closed);
  const auto& detail = (**net.value()->detailed_connectivity).switches;
  ASSERT_EQ(detail.size(), 2u);
  // The detailed records keep both breakers, b1 at 0 and b2 at 1. b2 reads open here although the
  // file states Switch.open false, in step with its row at bus level.
  EXPECT_FALSE(detail[0].open);
  EXPECT_TRUE(detail[1].open);
}

TEST(CgmesAssembly, FindingsQueuedBeforeAFailureStillArrive) {
  kelvane::tx::collect::FindingCollector collector;
  // Bus-branch EQ without TP data: the connectivity check is both a finding and the failure.
  const std::string eq = doc(header(profile("http://entsoe.eu/CIM/EquipmentCore/3/1"),
                                    "<md:Model.created>2020</md:Model.created>") +
                                 "<cim:Terminal rdf:ID=\"t\"/>",
                             kReaderCim16);
  // No TP data and no ConnectivityNode: with this bus-branch profile nothing says which terminals
  // share a bus, so the read must fail.
  auto r = cgmes_read({{"EQ.xml", eq}}, std::nullopt, collector);
  ASSERT_FALSE(r.ok());
  const std::string expected =
      "the set declares no TP profile data and buses cannot be calculated: the declared profiles "
      "describe bus branch "
      "equipment (no EquipmentOperation or CGMES 3 CoreEquipment profile with ConnectivityNodes), "
      "so nothing states "
      "which terminals share a bus; the set has 0 ConnectivityNode record(s); a TP profile, or an "
      "EQ profile with "
      "ConnectivityNode connectivity and switch positions, is required";
  EXPECT_EQ(tx_message(r.error()), expected);
  // A failed read returns no network, so the collector is the one place where these findings can
  // still be seen.
  ASSERT_EQ(collector.findings.size(), 3u);  // identity, created, connectivity
  EXPECT_EQ(collector.findings[2].code(), "READ.CGMES.CONNECTIVITY_INSUFFICIENT");
  EXPECT_EQ(collector.findings[2].message(), expected);
  // An empty list declares no namespace, which is a different error from the one above. The
  // collector is used again, but its findings are not looked at any more.
  EXPECT_EQ(tx_message(cgmes_read({}, std::nullopt, collector).error()),
            "no file declares a CIM16/CIM100 namespace; not a CGMES set");
}

// pypowsybl's saves observe the boundary nodes of their tie lines, which
// they do not define, may observe one node twice, and state 0 kV for a bus
// without a solved state: the first and the last are noted and change no
// bus, the node observed twice takes the last observation, in its bus and
// in its detailed record alike (a write from the record would otherwise
// state the first).
TEST(CgmesAssembly, VoltageObservationsOfUndefinedAndRepeatedNodes) {
  // One load on one node tn, with a base of 100 kV so that per-unit values are easy to read. Of
  // the four observations, sv1 and sv2 give tn 101 and 102 kV, sv3 names a node that is not
  // defined, and sv4 gives tn 0 kV.
  const std::string set = doc(
      header(kEqProfile + kTpProfile +
             profile("http://iec.ch/TC57/ns/CIM/StateVariables-EU/3.0")) +
      "<cim:BaseVoltage rdf:ID=\"bv\"><cim:BaseVoltage.nominalVoltage>100"
      "</cim:BaseVoltage.nominalVoltage></cim:BaseVoltage>"
      "<cim:Substation rdf:ID=\"s\"/>"
      "<cim:VoltageLevel rdf:ID=\"vl\"><cim:VoltageLevel.BaseVoltage rdf:resource=\"#bv\"/>"
      "<cim:VoltageLevel.Substation rdf:resource=\"#s\"/></cim:VoltageLevel>"
      "<cim:EnergyConsumer rdf:ID=\"ld\"><cim:Equipment.EquipmentContainer "
      "rdf:resource=\"#vl\"/></cim:EnergyConsumer>"
      "<cim:Terminal rdf:ID=\"t\"><cim:Terminal.ConductingEquipment rdf:resource=\"#ld\"/>"
      "<cim:ACDCTerminal.sequenceNumber>1</cim:ACDCTerminal.sequenceNumber>"
      "<cim:Terminal.TopologicalNode rdf:resource=\"#tn\"/></cim:Terminal>"
      "<cim:TopologicalNode rdf:ID=\"tn\"><cim:TopologicalNode.BaseVoltage rdf:resource=\"#bv\"/>"
      "<cim:TopologicalNode.ConnectivityNodeContainer rdf:resource=\"#vl\"/></cim:TopologicalNode>"
      "<cim:SvVoltage rdf:ID=\"sv1\"><cim:SvVoltage.v>101</cim:SvVoltage.v><cim:SvVoltage.angle>1"
      "</cim:SvVoltage.angle><cim:SvVoltage.TopologicalNode rdf:resource=\"#tn\"/></cim:SvVoltage>"
      "<cim:SvVoltage rdf:ID=\"sv2\"><cim:SvVoltage.v>102</cim:SvVoltage.v><cim:SvVoltage.angle>2"
      "</cim:SvVoltage.angle><cim:SvVoltage.TopologicalNode rdf:resource=\"#tn\"/></cim:SvVoltage>"
      "<cim:SvVoltage rdf:ID=\"sv3\"><cim:SvVoltage.v>7</cim:SvVoltage.v>"
      "<cim:SvVoltage.TopologicalNode rdf:resource=\"#x_TN\"/></cim:SvVoltage>"
      "<cim:SvVoltage rdf:ID=\"sv4\"><cim:SvVoltage.v>0</cim:SvVoltage.v><cim:SvVoltage.angle>0"
      "</cim:SvVoltage.angle><cim:SvVoltage.TopologicalNode rdf:resource=\"#tn\"/>"
      "</cim:SvVoltage>");
  kelvane::tx::collect::FindingCollector collector;
  auto net = cgmes_read({{"set.xml", set}}, std::nullopt, collector);
  ASSERT_TRUE(net.ok()) << net.error().display();
  const auto& buses = *net.value()->buses;
  ASSERT_EQ(buses.size(), 1u);
  // sv2 wins: 102 / 100 = 1.02. sv4 comes later in the document and also names tn, but its 0 kV is
  // passed over, so it neither replaces the voltage nor resets the angle.
  EXPECT_DOUBLE_EQ(buses[0].vm, 1.02);
  EXPECT_EQ(buses[0].va, 2.0);
  const auto& dc = **net.value()->detailed_connectivity;
  ASSERT_EQ(dc.bus_breaker_buses.size(), 1u);
  // The detailed record states the voltage in kV where the bus has it per unit, so 102.0 and 1.02
  // are the same observation.
  EXPECT_EQ(dc.bus_breaker_buses[0].voltage_kv, 102.0);
  EXPECT_EQ(dc.bus_breaker_buses[0].angle_degrees, 2.0);
  std::vector<std::pair<std::string, std::string>> notes;
  for (const auto& d : collector.findings)
    if (d.message().find("SvVoltage") != std::string::npos)
      notes.emplace_back(d.code(), d.message());
  // Comparing the whole list checks number and order too: one note for sv3, one for sv4 and one
  // for the 101 and 102 kV that disagree on tn.
  EXPECT_EQ(notes, (std::vector<std::pair<std::string, std::string>>{
                       {"READ.CGMES.RECORD_UNMAPPED",
                        "1 SvVoltage record(s) [`sv3`] observe TopologicalNode identities the set "
                        "does not define; no bus takes their voltage"},
                       {"READ.CGMES.VALUE_DEFAULTED",
                        "1 SvVoltage record(s) [`sv4`] state a voltage of 0 kV or below, which is "
                        "no solved voltage; their buses keep the default voltage and angle"},
                       {"READ.CGMES.VALUE_APPROXIMATED",
                        "1 TopologicalNode(s) [`tn`] have SvVoltage observations that differ; "
                        "each bus takes the last in document order"}}));
}

TEST(CgmesAssembly, ConformitySetsRead) {
  const std::filesystem::path root = kelvane::testing::testdata_dir() / "cgmes";
  // Without the sample data the test is skipped, so a checkout that lacks it does not fail.
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no CGMES test data";
  struct Case {
    const char* dir;
    std::size_t buses;
  } cases[] = {{"v2.4.15-microgrid-be", 12}, {"v3.0-microgrid-be", 12}};
  for (const auto& c : cases) {
    auto source = kelvane::core::source::Source::from_path((root / c.dir).string());
    ASSERT_TRUE(source.ok());
    kelvane::tx::collect::FindingCollector collector;
    // Starts from a directory on disk, so gathering the documents is part of the run; the tests
    // above hand texts straight to cgmes_read.
    auto net = load_profile_set(source.value(), collector);
    ASSERT_TRUE(net.ok()) << c.dir << ": " << net.error().display();
    EXPECT_EQ(net.value()->buses->size(), c.buses) << c.dir;
    EXPECT_EQ(net.value()->source_format, kelvane::tx::network::SourceFormat::cgmes);
  }
}

}  // namespace

namespace {

TEST(CgmesAssembly, DetailedConnectivitySubstituteNodesAndTerminalOrder) {
  std::string b = header(kEqProfile + kTpProfile);
  b += "<cim:BaseVoltage "
       "rdf:ID=\"bv\"><cim:BaseVoltage.nominalVoltage>110</cim:BaseVoltage.nominalVoltage></"
       "cim:BaseVoltage>"
       "<cim:VoltageLevel rdf:ID=\"V\"><cim:VoltageLevel.BaseVoltage "
       "rdf:resource=\"#bv\"/></cim:VoltageLevel>"
       "<cim:TopologicalNode rdf:ID=\"t\"><cim:TopologicalNode.BaseVoltage rdf:resource=\"#bv\"/>"
       "<cim:TopologicalNode.ConnectivityNodeContainer rdf:resource=\"#V\"/></cim:TopologicalNode>"
       "<cim:BusbarSection rdf:ID=\"bb\"><cim:Equipment.EquipmentContainer "
       "rdf:resource=\"#V\"/></cim:BusbarSection>";
  // These terminals name a TopologicalNode and no ConnectivityNode. The detailed records need a
  // node all the same, so the read has to supply one.
  const auto terminal = [](const std::string& id, const std::string& eq, int seq) {
    return "<cim:Terminal rdf:ID=\"" + id +
           "\"><cim:Terminal.ConductingEquipment rdf:resource=\"#" + eq +
           "\"/><cim:Terminal.TopologicalNode "
           "rdf:resource=\"#t\"/><cim:ACDCTerminal.sequenceNumber>" +
           std::to_string(seq) + "</cim:ACDCTerminal.sequenceNumber></cim:Terminal>";
  };
  b += terminal("tb", "bb", 1);
  // Identities that share their first eight bytes order by the bytes after.
  for (const char* line : {"L2", "L10", "segment-0010", "segment-0002"}) {
    b += std::string("<cim:ACLineSegment rdf:ID=\"") + line + "\"/>";
    // The second terminal of each line is written before the first, so -a before -b in the result
    // cannot be document order.
    b += terminal(std::string(line) + "-b", line, 2) + terminal(std::string(line) + "-a", line, 1);
  }
  kelvane::tx::collect::FindingCollector collector;
  auto net = cgmes_read({{"EQ.xml", doc(b)}}, std::nullopt, collector);
  ASSERT_TRUE(net.ok()) << net.error().display();
  const auto& dc = **net.value()->detailed_connectivity;
  ASSERT_EQ(dc.busbar_sections.size(), 1u);
  // The substitute node is named terminal- followed by the identity of the busbar section's
  // terminal, so the name is the same on each read.
  EXPECT_EQ(dc.busbar_sections[0].node.local_id(), "terminal-tb");
  // There are nine terminals but one substitute node: the eight line terminals get none, although
  // they lie on the same TopologicalNode.
  ASSERT_EQ(dc.connectivity_nodes.size(), 1u);
  EXPECT_EQ(dc.connectivity_nodes[0].component.local_id(), "terminal-tb");
  // The substitute lies on t, the single TopologicalNode, which is bus 1.
  EXPECT_EQ(dc.connectivity_nodes[0].calculated_bus, 1u);
  std::vector<std::string> order;
  for (const auto& t : dc.terminals) order.push_back(t.component->local_id());
  // By equipment identity in byte order (branch/L10 before branch/L2), then terminal number.
  EXPECT_EQ(order, (std::vector<std::string>{"L10-a", "L10-b", "L2-a", "L2-b", "segment-0002-a",
                                             "segment-0002-b", "segment-0010-a", "segment-0010-b",
                                             "tb"}));
  // Index 8 is tb, the last in the order above. It must point at the same substitute node as the
  // busbar section does.
  EXPECT_EQ(dc.terminals[8].node->local_id(), "terminal-tb");
  // The objects' records by identity: type first, then the local identity's bytes.
  EXPECT_TRUE(std::is_sorted(dc.component_metadata.begin(), dc.component_metadata.end(),
                             [](const auto& x, const auto& y) { return x.component < y.component; }));
  // The document also defines 17 objects: bv, V, t, bb, four lines and nine terminals. An object
  // added to the text changes this number.
  EXPECT_EQ(dc.component_metadata.size(), 17u);
  ASSERT_EQ(dc.voltage_levels.size(), 1u);
  EXPECT_EQ(dc.voltage_levels[0].buses, std::vector<kelvane::tx::network::BusNumber>{1});
  EXPECT_EQ(dc.voltage_levels[0].nominal_kv, 110.0);
}

// A TP profile that states the TopologicalNode of the terminals only (as
// pypowsybl's exports do): the ConnectivityNode lies on the one its
// terminals name.
TEST(CgmesAssembly, ConnectivityNodeTakesTheTopologicalNodeOfItsTerminals) {
  // ConnectivityNode n states its container but no TopologicalNode. Terminal tb is the only object
  // that names both n and t, so the link between them has to come from it.
  std::string b = header(kEqProfile + kTpProfile);
  b += "<cim:BaseVoltage "
       "rdf:ID=\"bv\"><cim:BaseVoltage.nominalVoltage>110</cim:BaseVoltage.nominalVoltage></"
       "cim:BaseVoltage>"
       "<cim:VoltageLevel rdf:ID=\"V\"><cim:VoltageLevel.BaseVoltage "
       "rdf:resource=\"#bv\"/></cim:VoltageLevel>"
       "<cim:TopologicalNode rdf:ID=\"t\"><cim:TopologicalNode.BaseVoltage rdf:resource=\"#bv\"/>"
       "<cim:TopologicalNode.ConnectivityNodeContainer rdf:resource=\"#V\"/></cim:TopologicalNode>"
       "<cim:ConnectivityNode rdf:ID=\"n\"><cim:ConnectivityNode.ConnectivityNodeContainer "
       "rdf:resource=\"#V\"/></cim:ConnectivityNode>"
       "<cim:BusbarSection rdf:ID=\"bb\"><cim:Equipment.EquipmentContainer "
       "rdf:resource=\"#V\"/></cim:BusbarSection>"
       "<cim:Terminal rdf:ID=\"tb\"><cim:Terminal.ConductingEquipment rdf:resource=\"#bb\"/>"
       "<cim:Terminal.ConnectivityNode rdf:resource=\"#n\"/>"
       "<cim:Terminal.TopologicalNode rdf:resource=\"#t\"/>"
       "<cim:ACDCTerminal.sequenceNumber>1</cim:ACDCTerminal.sequenceNumber></cim:Terminal>";
  kelvane::tx::collect::FindingCollector collector;
  auto net = cgmes_read({{"EQ.xml", doc(b)}}, std::nullopt, collector);
  ASSERT_TRUE(net.ok()) << net.error().display();
  const auto& dc = **net.value()->detailed_connectivity;
  // The busbar section's terminal names a real node here, so the list holds n alone and no
  // substitute such as terminal-tb.
  ASSERT_EQ(dc.connectivity_nodes.size(), 1u);
  EXPECT_EQ(dc.connectivity_nodes[0].component.local_id(), "n");
  // Bus 1 is made from t, which n reaches through tb.
  EXPECT_EQ(dc.connectivity_nodes[0].calculated_bus, 1u);
}

// A node-breaker set whose TP states a TopologicalNode per group of nodes
// between retained breakers (as pypowsybl saves one): a closed breaker joins
// its two TopologicalNodes into one bus, as pypowsybl reads the set; an open
// one, one with a disconnected terminal and one to another level do not.
// The bus keeps its first TopologicalNode's identity and voltage; each
// TopologicalNode stays a bus-breaker bus of it.
TEST(CgmesAssembly, ClosedSwitchesJoinTopologicalNodesIntoOneBus) {
  // The StateVariables profile goes with the SvVoltage records written below, one for each
  // TopologicalNode.
  std::string b = header(kEqProfile + kTpProfile +
                         profile("http://iec.ch/TC57/ns/CIM/StateVariables-EU/3.0"));
  b += "<cim:BaseVoltage rdf:ID=\"bv\"><cim:BaseVoltage.nominalVoltage>100"
       "</cim:BaseVoltage.nominalVoltage></cim:BaseVoltage>";
  for (const char* v : {"V", "W"})
    b += std::string("<cim:VoltageLevel rdf:ID=\"") + v +
         "\"><cim:VoltageLevel.BaseVoltage rdf:resource=\"#bv\"/></cim:VoltageLevel>";
  // TopologicalNode tK holds ConnectivityNode nK; t5 lies in W.
  for (int k = 1; k <= 5; ++k) {
    // Node k gets 100 + k kV against a base of 100 kV, so the voltage of a bus tells which node it
    // came from: 1.01 means t1 and 1.02 would mean t2.
    const std::string n = std::to_string(k), v = k == 5 ? "W" : "V";
    b += "<cim:TopologicalNode rdf:ID=\"t" + n +
         "\"><cim:TopologicalNode.BaseVoltage rdf:resource=\"#bv\"/>"
         "<cim:TopologicalNode.ConnectivityNodeContainer rdf:resource=\"#" + v +
         "\"/></cim:TopologicalNode>"
         "<cim:ConnectivityNode rdf:ID=\"n" + n +
         "\"><cim:ConnectivityNode.ConnectivityNodeContainer rdf:resource=\"#" + v +
         "\"/><cim:ConnectivityNode.TopologicalNode rdf:resource=\"#t" + n +
         "\"/></cim:ConnectivityNode>"
         "<cim:SvVoltage rdf:ID=\"sv" + n + "\"><cim:SvVoltage.v>" + std::to_string(100 + k) +
         "</cim:SvVoltage.v><cim:SvVoltage.angle>0</cim:SvVoltage.angle>"
         "<cim:SvVoltage.TopologicalNode rdf:resource=\"#t" + n + "\"/></cim:SvVoltage>";
  }
  // A terminal is connected unless told otherwise; the flag is written out in both cases.
  const auto terminal = [](const std::string& id, const std::string& eq, const std::string& node,
                           int seq, bool connected = true) {
    return "<cim:Terminal rdf:ID=\"" + id + "\"><cim:Terminal.ConductingEquipment rdf:resource=\"#" +
           eq + "\"/><cim:Terminal.ConnectivityNode rdf:resource=\"#" + node +
           "\"/><cim:ACDCTerminal.sequenceNumber>" + std::to_string(seq) +
           "</cim:ACDCTerminal.sequenceNumber><cim:ACDCTerminal.connected>" +
           (connected ? "true" : "false") + "</cim:ACDCTerminal.connected></cim:Terminal>";
  };
  // from gets terminal a with number 1 and to gets terminal b with number 2. The connected field
  // concerns terminal b only.
  struct Breaker {
    const char *id, *from, *to, *open;
    bool connected;
  };
  // b21 joins t1 and t2 (retained, as pypowsybl's breakers are); b23 is
  // open; b34 has a disconnected terminal; b45 leads to another level.
  for (const Breaker& k : {Breaker{"b21", "n2", "n1", "false", true},
                           Breaker{"b23", "n2", "n3", "true", true},
                           Breaker{"b34", "n3", "n4", "false", false},
                           Breaker{"b45", "n4", "n5", "false", true}}) {
    b += std::string("<cim:Breaker rdf:ID=\"") + k.id + "\"><cim:Switch.open>" + k.open +
         "</cim:Switch.open><cim:Switch.retained>true</cim:Switch.retained></cim:Breaker>";
    b += terminal(std::string(k.id) + "a", k.id, k.from, 1) +
         terminal(std::string(k.id) + "b", k.id, k.to, 2, k.connected);
  }
  // The load hangs on n2, whose TopologicalNode t2 is joined into the bus of t1, so it has to
  // follow to that bus.
  b += "<cim:EnergyConsumer rdf:ID=\"ld\"/>" + terminal("tl", "ld", "n2", 1);
  kelvane::tx::collect::FindingCollector collector;
  auto net = cgmes_read({{"set.xml", doc(b)}}, std::nullopt, collector);
  ASSERT_TRUE(net.ok()) << net.error().display();
  const auto& n = net.value();
  std::vector<std::string> uids;
  for (const auto& bus : *n->buses) uids.push_back(*bus.uid);
  // t2 is gone because its bus carries the identity of t1. b21 runs from n2 to n1, so the choice
  // of t1 does not follow the order of the breaker's terminals.
  EXPECT_EQ(uids, (std::vector<std::string>{"t1", "t3", "t4", "t5"}));
  EXPECT_DOUBLE_EQ((*n->buses)[0].vm, 1.01);
  // Bus 1 is the joined bus; before the join, t2 was a node of its own.
  EXPECT_EQ((*n->loads)[0].bus, 1u);
  std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t, bool>> switches;
  for (const auto& s : *n->switches) switches.emplace_back(*s.uid, s.from, s.to, s.closed);
  // With t1 and t2 as bus 1, the others number t3 as 2, t4 as 3 and t5 as 4. b21 has both ends in
  // bus 1 and gets no row. b34 turns open through its disconnected terminal, while b45 stays
  // closed between two buses because it leads to another voltage level.
  EXPECT_EQ(switches, (std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t, bool>>{
                          {"b23", 1, 2, false}, {"b34", 2, 3, false}, {"b45", 3, 4, true}}));
  const auto& dc = **n->detailed_connectivity;
  // The detailed switch of b34 is open as its bus-level row is.
  EXPECT_TRUE(std::any_of(dc.switches.begin(), dc.switches.end(), [](const auto& s) {
    return s.component.local_id() == "b34" && s.open;
  }));
  std::vector<std::optional<std::uint64_t>> of_tn;
  for (const auto& bb : dc.bus_breaker_buses) of_tn.push_back(bb.calculated_bus);
  // One entry for each TopologicalNode from t1 to t5, so the two that share bus 1 can still be
  // told apart.
  EXPECT_EQ(of_tn, (std::vector<std::optional<std::uint64_t>>{1, 1, 2, 3, 4}));
  ASSERT_EQ(dc.calculated_buses.size(), 4u);
  std::vector<std::string> nodes;
  for (const auto& id : dc.calculated_buses[0].nodes) nodes.push_back(id.local_id());
  // The calculated bus lists the ConnectivityNodes of both joined TopologicalNodes, again in order
  // of identity.
  EXPECT_EQ(nodes, (std::vector<std::string>{"n1", "n2"}));
  std::vector<std::string> messages;
  for (const auto& d : collector.findings)
    if (d.code() == "READ.CGMES.VALUE_APPROXIMATED") messages.push_back(d.message());
  // Each text is matched against the start of a message, since rfind with position 0 can only
  // succeed there. What follows in the message is free to vary.
  for (const char* expected :
       {"5 TopologicalNode(s) make 4 bus(es) through 1 closed switch(es) between them",
        "1 TopologicalNode(s) [`t2`] joined through closed switches into the bus of another "
        "state another SvVoltage than that bus's first TopologicalNode",
        "1 closed switch(es) [`b34`] with a disconnected terminal (ACDCTerminal.connected false) "
        "connect nothing and were read open",
        "1 switch(es) internal to one topological node"})
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [&](const std::string& m) { return m.rfind(expected, 0) == 0; }))
        << expected;
}

}  // namespace

namespace {

TEST(CgmesReports, UnmappedReportsGoldenList) {
  CgmesObjectStore store;
  const auto add = [&](const char* cls, const char* id, std::vector<CgmesProperty> props) {
    ASSERT_FALSE(
        store.merge_fragment(CgmesObjectFragment{cls, id, std::move(props), true}, std::nullopt));
  };
  const auto lit = [](const char* n, const char* v) {
    return CgmesProperty{n, CgmesPropertyKind::Literal, v};
  };
  // The mRID of a1 equals its identity once the spaces and urn:uuid: are gone, so it gets no
  // finding. That of a2 below reads other and is reported.
  add("ACLineSegment", "a1",
      {lit("ACLineSegment.r", "1"), lit("IdentifiedObject.mRID", " urn:uuid:a1 ")});
  add("ACLineSegment", "a2",
      {lit("ACLineSegment.r", "1"), lit("Conductor.length", "2"),
       lit("IdentifiedObject.mRID", "other")});
  add("ACLineSegment", "a3", {lit("ACLineSegment.r", "1")});
  // The Bay is reported once as a whole object; its name does not show up again as an unmapped
  // field.
  add("Bay", "bay", {lit("IdentifiedObject.name", "B")});
  add("TapChangerControl", "tcc", {});
  // Six objects are one more than a message names, so the expected texts list c1 to c5 and then
  // say 1 more.
  for (const char* id : {"c1", "c2", "c3", "c4", "c5", "c6"})
    add("CurveData", id, {lit("CurveData.xvalue", "1")});
  // Without this read, the finding for ACLineSegment.r would count three objects, a3 among them,
  // instead of two.
  ASSERT_EQ(read::property_text(store, "a3", "ACLineSegment.r"), "1");  // read, so not reported
  CgmesFindingSink sink;
  // The identities are reported before the fields, and the expected list follows the order of
  // these two calls.
  read::report_subordinate_identities(store, sink);
  read::report_unmapped_fields(store, sink);
  std::vector<std::string> messages;
  for (const auto& f : sink.findings)
    messages.push_back(std::string(f.entry->code) + " " + f.message);
  // The plural message reuses this text: substr(3) cuts off the leading " is", and the words
  // before it end in "are".
  const std::string tail =
      " is the mRID of an object subordinate to an element, and the balanced calculation view "
      "identifies elements "
      "and not their subordinate objects; the electrical values and relationships are retained, "
      "and fresh CGMES "
      "assigns deterministic subordinate mRIDs";
  const std::string field_tail =
      " value(s) that no field of the balanced calculation view holds (objects: ";
  // The whole list is compared, so an extra finding or a change of order fails too. CurveData
  // appears twice, once for its identities and once for its values, while the TapChangerControl
  // has no properties and appears once.
  EXPECT_EQ(
      messages,
      (std::vector<std::string>{
          "READ.CGMES.RECORD_UNMAPPED 1 TapChangerControl identity [`tcc`]" + tail,
          "READ.CGMES.RECORD_UNMAPPED 6 CurveData identities [`c1`, `c2`, `c3`, `c4`, `c5`] and 1 "
          "more are" +
              tail.substr(3),
          "READ.CGMES.FIELD_UNMAPPED ACLineSegment `a2` property `IdentifiedObject.mRID` is text "
          "`other`, but "
          "its RDF identity is `a2`; a CIM object has one identity in the balanced calculation "
          "view, taken from "
          "the RDF identity, and fresh CGMES output replaces this mRID",
          "READ.CGMES.RECORD_UNMAPPED 1 Bay object(s) state no electrical value and no container "
          "the balanced "
          "calculation view holds; their identity metadata is retained and nothing else",
          "READ.CGMES.FIELD_UNMAPPED 2 ACLineSegment object(s) state 2 `ACLineSegment.r`" +
              field_tail + "[`a1`, `a2`]); fresh CGMES output omits this field",
          "READ.CGMES.FIELD_UNMAPPED 1 ACLineSegment object(s) state 1 `Conductor.length`" +
              field_tail + "[`a2`]); fresh CGMES output omits this field",
          "READ.CGMES.FIELD_UNMAPPED 6 CurveData object(s) state 6 `CurveData.xvalue`" +
              field_tail +
              "[`c1`, `c2`, `c3`, `c4`, `c5`] and 1 more); fresh CGMES output omits this field",
      }));
}

}  // namespace

namespace {

TEST(CgmesLookups, InServiceAndSshPowerWithStateVariableFallback) {
  CgmesObjectStore store;
  const auto lit = [](const char* n, const char* v) {
    return CgmesProperty{n, CgmesPropertyKind::Literal, v};
  };
  const auto add = [&](const char* id, std::vector<CgmesProperty> props) {
    ASSERT_FALSE(store.merge_fragment(
        CgmesObjectFragment{"EnergyConsumer", id, std::move(props), true}, std::nullopt));
  };
  // The four objects cover the combinations of p and q being stated or missing. The service flag
  // is true on the first, false on the second and absent on the others.
  add("both", {lit("EnergyConsumer.p", "10"), lit("EnergyConsumer.q", "2"),
               lit("Equipment.inService", "true")});
  add("p-only", {lit("EnergyConsumer.p", "10"), lit("Equipment.inService", "false")});
  add("q-only", {lit("EnergyConsumer.q", "0.5")});
  add("none", {});
  CgmesFindingSink sink;
  // The members are given by position, so their order must match the struct. The context reports
  // into this very sink, which lets the cases clear and inspect it directly.
  CgmesAssemblyContext ctx{{}, store, {}, {}, {}, {}, {}, sink, false, {}, {}};
  TextArena texts;
  for (const char* e : {"both", "p-only", "q-only", "none"}) {
    // The names are put together in temporary strings, so the arena keeps them for the lookups
    // that follow. Each object gets two terminals, -1 and -2.
    ctx.terminals.equipment_terminals[e] = {texts.keep(std::string(e) + "-1"),
                                            texts.keep(std::string(e) + "-2")};
  }
  // This flow sits on the second terminal, so both terminals must be looked at. Only its 3 may be
  // used, for the missing q; the 7 must not replace the stated p of 10.
  ctx.power_flows["p-only-2"] = {7, 3};
  // Both values of this object are stated in SSH, so if 99 turned up in a result, the power flow
  // would have been preferred wrongly.
  ctx.power_flows["both-1"] = {99, 99};
  // Contradicts the inService true stated by the object itself, to show which of the two sources
  // wins.
  ctx.in_service["both"] = false;
  ctx.terminals.terminal_connected["none-2"] = false;

  // A null message means the case must leave no finding. p-only combines p = 10 from SSH with q =
  // 3 from the power flow. q-only has no flow to fall back on, so its p becomes 0, and none gets
  // zero for both.
  struct Case {
    const char* id;
    std::pair<double, double> pq;
    const char* message;
  } cases[] = {
      {"both", {10, 2}, nullptr},
      {"p-only",
       {10, 3},
       "EnergyConsumer `p-only` has SSH p=10 MW but no SSH q assignment; Kelvane kept p and used "
       "q=3 MVAr from its "
       "SvPowerFlow terminal result"},
      {"q-only",
       {0, 0.5},
       "EnergyConsumer `q-only` has SSH q=0.5 MVAr but no p assignment or complete SvPowerFlow "
       "terminal result; p was "
       "defaulted to 0 MW"},
      {"none",
       {0, 0},
       "EnergyConsumer `none` has neither SSH p/q assignments nor a complete SvPowerFlow terminal "
       "result; p and q "
       "were defaulted to zero"},
  };
  for (const auto& c : cases) {
    // Emptied before each case, so the count below belongs to this case alone.
    sink.findings.clear();
    auto pq = read::ssh_pq(ctx, c.id, "EnergyConsumer");
    ASSERT_TRUE(pq.ok()) << c.id;
    EXPECT_EQ(pq.value(), c.pq) << c.id;
    ASSERT_EQ(sink.findings.size(), c.message ? 1u : 0u) << c.id;
    if (c.message) {
      EXPECT_EQ(sink.findings[0].message, c.message);
    }
  }

  sink.findings.clear();
  EXPECT_FALSE(read::equipment_in_service(ctx, "both").value());  // SvStatus wins over SSH
  ASSERT_EQ(sink.findings.size(), 1u);
  EXPECT_EQ(sink.findings[0].message,
            "equipment `both` has SvStatus.inService=false but SSH Equipment.inService=true; "
            "Kelvane used the solved "
            "SvStatus value");
  // There is no SvStatus entry for this object, so the SSH flag, which is false, decides.
  EXPECT_FALSE(read::equipment_in_service(ctx, "p-only").value());
  EXPECT_FALSE(
      read::equipment_in_service(ctx, "none").value());  // a terminal states connected false
  // Nothing states a service flag here and no terminal is marked as disconnected, so in service is
  // the default.
  EXPECT_TRUE(read::equipment_in_service(ctx, "q-only").value());
  // An identity that is in neither the store nor the tables also counts as in service, and no
  // error is raised.
  EXPECT_TRUE(read::equipment_in_service(ctx, "nobody").value());
  // Still the one finding from the first call: a contradiction between two sources is noted, but
  // the fallbacks and the default are not.
  EXPECT_EQ(sink.findings.size(), 1u);
}

}  // namespace
