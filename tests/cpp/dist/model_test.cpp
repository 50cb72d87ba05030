/*
 * Exercises the distribution network model and the helpers around it: shared storage, terminal
 * maps, defaulted-field records, findings, errors, reference checks, terminal roles, no-load
 * shunts and the graph export. The storage tests copy a value, change one side and then read both,
 * since a change that reached the other side would corrupt an unrelated network. Compact and
 * heap-held forms are expected to compare equal whenever they read the same. The later tests build
 * small tables by hand, pass them to one function and compare exact messages, numbers or JSON
 * text, so order and wording are part of what is checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/diagnostic/codes.hpp"
#include "dist/collect/findings.hpp"
#include "dist/error/dist_error.hpp"
#include "dist/graph/graph.hpp"
#include "dist/model/services.hpp"
#include "fixtures.hpp"

namespace {

using namespace dist_fixtures;
using namespace kelvane;
namespace codes = core::diagnostic::codes;
using dist::collect::Findings;
using kelvane::dist::DistError;

TEST(DistNetworkCopyOnWrite, CloneCopiesTheBlockOnceThenWritesInPlace) {
  MulticonductorNetwork a = four_wire_feeder();
  MulticonductorNetwork b = a;
  ASSERT_TRUE(a.shares_block_with(b));
  const void* shared = a.block_address();
  // a still holds the block, so this first write gives b a block of its own. a must keep both its
  // address and its values.
  b.tables_mut().loads[0].p_nom[0] = 99.0;
  EXPECT_FALSE(a.shares_block_with(b));
  EXPECT_EQ(a.block_address(), shared);
  EXPECT_EQ(a.tables().loads[0].p_nom[0], 1000.0);
  const void* copied = b.block_address();
  b.tables_mut().loads[0].p_nom[1] = 98.0;
  // b is now the only holder, so a second write must not copy again.
  EXPECT_EQ(b.block_address(), copied);
  // An unshared handle writes in place from the start.
  a.tables_mut().name = "renamed";
  // When b moved away, a was left as sole holder of the first block, so even a write through a
  // keeps that address.
  EXPECT_EQ(a.block_address(), shared);
}

TEST(DistNetworkCopyOnWrite, HeapHeldBusBoundsAreCopiedNotShared) {
  MulticonductorNetwork a = four_wire_feeder();
  // Fills one list and one plain number, so the copy below has both kinds of bound to separate.
  a.tables_mut().buses[0].bounds.mut().vpn_max = Floats{230.0, 231.0};
  a.tables_mut().buses[0].bounds.mut().vn_max = 5.0;
  MulticonductorNetwork b = a;
  // The reference is taken after tables_mut has detached b, so the writes below land in b's own
  // block. The bounds sit on the heap and need a copy of their own, or a would see them change.
  DistBus& bb = b.tables_mut().buses[0];
  (*bb.bounds.mut().vpn_max)[0] = 1.0;
  // Together the three writes change an element, unset a value and set a new one; the checks on ab
  // cover all three.
  bb.bounds.mut().vn_max.reset();
  bb.bounds.mut().vpp_min = std::optional<Floats>(Floats{400.0});
  const DistBus& ab = a.tables().buses[0];
  EXPECT_EQ(ab.bounds->vpn_max, (Floats{230.0, 231.0}));
  EXPECT_EQ(ab.bounds->vn_max.value_or(0.0), 5.0);
  EXPECT_FALSE(ab.bounds->vpp_min);
  EXPECT_EQ(*bb.bounds->vpp_min, (Floats{400.0}));
  EXPECT_NE(ab, bb);
  // Assignments over set and unset bounds, from values, options and other
  // records (itself too), and equality of set against unset.
  DistBus c = ab;
  EXPECT_EQ(c, ab);
  c.bounds.mut().vpn_max = std::optional<Floats>();
  EXPECT_FALSE(c.bounds->vpn_max.has_value());
  EXPECT_NE(c, ab);
  const DistBus& same = c;
  // Self-assignment through a reference. An assignment that released its own bounds before reading
  // the source would lose them here.
  c = same;
  EXPECT_FALSE(c.bounds->vpn_max.has_value());
  c = ab;
  EXPECT_EQ(c, ab);
  // Equal content but different addresses: the assigned record owns its list and doesn't borrow
  // that of ab.
  EXPECT_NE(&*c.bounds->vpn_max, &*ab.bounds->vpn_max);
  // An integer is accepted and stored as 1.0.
  c.bounds.mut().vpos_min = 1;
  EXPECT_EQ(std::optional<double>(c.bounds->vpos_min), std::optional<double>(1.0));
  // ab never had this bound set, so value() throws; the write to c left it alone.
  EXPECT_THROW((void)ab.bounds->vpos_min.value(), std::bad_optional_access);
}

// A terminal map reads as its list of texts whichever way it holds them:
// numbers in place, or texts on the heap once a label is no plain number
// below 1024 or the map outgrows its room.
// Rarely filled parts (bus bounds, ZIP shares, exponents) compare by what
// they read as: a part opened for change and left empty equals one never
// held, and a copy's part is its own.
TEST(DistNetworkCopyOnWrite, RarePartsCompareByWhatTheyReadAs) {
  using dist::model::DistBus;
  using dist::model::DistLoad;
  using dist::model::ExponentialModel;
  using dist::model::ZipModel;
  // Calling mut() creates the part in one bus, while the other never holds one. Both read as
  // having no bounds, so they must be equal.
  DistBus opened, untouched;
  (void)opened.bounds.mut();
  EXPECT_FALSE(opened.bounds->vn_max);
  EXPECT_EQ(opened, untouched);
  // Zero is a set value, distinct from an unset bound.
  opened.bounds.mut().vn_max = 0.0;
  EXPECT_NE(opened, untouched);
  opened.bounds.mut().vn_max.reset();
  EXPECT_EQ(opened, untouched);

  // Shares given as empty lists equal shares left out altogether.
  EXPECT_EQ(ZipModel(Floats{230.0}, {}, {}, {}, {}, {}, {}), ZipModel(Floats{230.0}));
  EXPECT_NE(ZipModel(Floats{230.0}), ZipModel(Floats{240.0}));
  EXPECT_EQ(ExponentialModel(Floats{}, {}, {}), ExponentialModel{});
  ZipModel z(Floats{230.0}, {0.5}, {0.2}, {0.3}, {1}, {0}, {0});
  ZipModel copy = z;
  // Writing through the copy's shares must detach them first, so z still reads 0.5.
  copy.shares.mut().alpha_z[0] = 0.1;
  EXPECT_EQ(z.shares->alpha_z, (Floats{0.5}));
  EXPECT_NE(copy, z);
  DistLoad a, b;
  // The equality must reach through the load's variant into separately allocated shares.
  a.voltage_model = z;
  b.voltage_model = ZipModel(Floats{230.0}, {0.5}, {0.2}, {0.3}, {1}, {0}, {0});
  EXPECT_EQ(a, b);
  // The leading numbers, 230 and 0.5, are the same as before, but a different model type makes the
  // loads unequal.
  b.voltage_model = ExponentialModel(Floats{230.0}, {0.5});
  EXPECT_NE(a, b);
}

TEST(DistTerminalMap, ReadsAsItsTextsInPlaceOrOnTheHeap) {
  using Texts = std::vector<std::string>;
  // The labels sit on both sides of the limits of the in-place form: 1023 against 1024, and seven
  // labels against eight.
  const struct {
    Texts labels;
  } cases[] = {
      {{}},
      {{"1", "2", "3", "4"}},
      {{"0"}},
      {{"1023", "7"}},
      {{"1024", "1"}},                          // past the numbers held in place
      {{"01", "1"}},                            // a leading zero is text
      {{"", "1"}},                              // an empty label
      {{"a", "b", "n"}},                        // words
      {{"1", "2", "3", "4", "5", "6", "7"}},    // room for seven
      {{"1", "2", "3", "4", "5", "6", "7", "8"}},  // one more spills
      {{"12345", "-1", "+1", "1.5", " 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.labels));
    // Built one label at a time, so a map may start with numbers in place and move to the heap
    // partway, as at the eighth label of the eight-label case.
    const TerminalMap pushed = [&] {
      TerminalMap m;
      for (const auto& l : c.labels) m.push_back(l);
      return m;
    }();
    // The first is built from a list that stays alive, the second from a temporary it may take
    // over. Both must read like the pushed map.
    const TerminalMap copied(c.labels), moved_in{Texts(c.labels)};
    for (const TerminalMap* m : {&pushed, &copied, &moved_in}) {
      // Size, indexing, iteration and comparison with a plain list must agree, since callers may
      // use any of these and can't tell which form is held.
      EXPECT_EQ(m->texts(), c.labels);
      EXPECT_TRUE(*m == c.labels);
      ASSERT_EQ(m->size(), c.labels.size());
      for (std::size_t i = 0; i < c.labels.size(); ++i) EXPECT_EQ((*m)[i], c.labels[i]);
      EXPECT_EQ(Texts(m->begin(), m->end()), c.labels);
    }
    EXPECT_EQ(pushed, copied);
    // A copy is its own: changing it leaves the source as it was.
    TerminalMap other = pushed;
    // "x" is no number, so a copy holding numbers in place has to change form as well; the source
    // must keep its labels and its form's reading.
    other.push_back("x");
    EXPECT_EQ(pushed.texts(), c.labels);
    EXPECT_FALSE(other == pushed);
    TerminalMap taken = std::move(other);
    // The test relies on a moved-from map being empty, a firmer promise than the unspecified state
    // usual for moved-from library objects.
    EXPECT_TRUE(other.empty());
    EXPECT_EQ(taken.size(), c.labels.size() + 1);
  }
}

TEST(DistTerminalMap, ChangesKeepEqualityAcrossForms) {
  TerminalMap m{"1", "2", "3", "4"};
  m.set(3, "n");  // a word: the map moves to texts
  EXPECT_EQ(m.texts(), (std::vector<std::string>{"1", "2", "3", "n"}));
  m.set(3, "4");
  // Equal to a map of numbers held in place although it holds texts now.
  EXPECT_EQ(m, (TerminalMap{"1", "2", "3", "4"}));
  // Removes the single label at index 1, here "2", from a map that holds texts; the range form
  // below works on numbers in place.
  m.erase(m.begin() + 1);
  EXPECT_EQ(m, (TerminalMap{"1", "3", "4"}));
  TerminalMap p{"1", "2", "3", "4"};
  p.erase(p.begin(), p.begin() + 2);
  EXPECT_EQ(p.texts(), (std::vector<std::string>{"3", "4"}));
  // Inserts ahead of the existing labels, so "3" and "4" each move up by one.
  p.insert(p.begin(), "9");
  // 2000 is past the in-place range, so it can only be kept as text, while the 0 after it must
  // still read as "0".
  p.push_number(2000);
  p.push_number(0);
  EXPECT_EQ(p.texts(), (std::vector<std::string>{"9", "3", "4", "2000", "0"}));
  // Shrinking drops labels from the end.
  p.resize(2);
  EXPECT_EQ(p, (TerminalMap{"9", "3"}));
  // Growing adds an empty label, which is text and not the number 0.
  p.resize(3);
  EXPECT_EQ(p.texts(), (std::vector<std::string>{"9", "3", ""}));
  p.clear();
  EXPECT_TRUE(p.empty());
  // Parentheses select the constructor that repeats a label: three times "0".
  EXPECT_EQ(TerminalMap(3, "0").texts(), (std::vector<std::string>{"0", "0", "0"}));
  // at() checks its index, so an empty map throws.
  EXPECT_THROW((void)p.at(0), std::out_of_range);
}

TEST(DistTerminalMap, EveryEqualLabelDroppedAndListsReadInPlace) {
  // Repeated labels, in place and on the heap: each one dropped, the
  // others kept in order.
  TerminalMap m{"4", "1", "4", "2", "4"};
  // The return value is the number of labels removed. Adjacent, first and last matches must not be
  // skipped as the others move up.
  EXPECT_EQ(erase(m, "4"), 3u);
  EXPECT_EQ(m, (TerminalMap{"1", "2"}));
  TerminalMap w{"n", "a", "n"};
  EXPECT_EQ(erase(w, "n"), 2u);
  // A label that isn't there gives 0 and leaves the map alone.
  EXPECT_EQ(erase(w, "x"), 0u);
  EXPECT_EQ(w.texts(), (std::vector<std::string>{"a"}));
  // A text list reads a map (numbers in place or texts) and a vector alike,
  // at the labels' own storage.
  const TerminalMap in_place{"1", "2", "3", "4"}, words{"1", "N"};
  const std::vector<std::string> vec{"1", "N"};
  // Words such as "N" rule out the in-place form, so the two maps cover both kinds of storage a
  // TextList can read.
  EXPECT_TRUE(in_place.numbers_in_place());
  EXPECT_FALSE(words.numbers_in_place());
  for (const dist::model::TextList l : {dist::model::TextList(words), dist::model::TextList(vec)}) {
    EXPECT_EQ(l.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(l.begin(), l.end()), vec);
    EXPECT_EQ(l.back(), "N");
  }
  // Equal addresses prove that the list refers to the labels of its source instead of copying
  // them. The source must therefore outlive the list.
  EXPECT_EQ(&dist::model::TextList(vec)[1], &vec[1]);
  EXPECT_EQ(&dist::model::TextList(words)[1], &words[1]);
  // Numbers in place have no stored strings to point at, so the list refers to the map itself, and
  // indexing yields the label as text.
  EXPECT_EQ(dist::model::TextList(in_place).map(), &in_place);
  EXPECT_EQ(dist::model::TextList(in_place)[3], "4");
}

TEST(DistSourceDefaults, KeysInByteOrderNamesOnceInTheOrderNoted) {
  using dist::model::SourceDefaults;
  SourceDefaults d;
  // append_key opens an entry and the add_field calls that follow belong to it. A repeated name,
  // like the second "r1", is kept once.
  d.append_key("line", "L1");
  d.add_field("r1");
  d.add_field("x1");
  d.add_field("r1");
  EXPECT_TRUE(d.last_key_is("line", "L1"));
  // A shorter name must not match just because it is a prefix of "L1".
  EXPECT_FALSE(d.last_key_is("line", "L"));
  // "lin" followed by "e.L1" spells the same letters as "line.L1" when joined without a dot. The
  // two parts must be compared separately from the separator.
  EXPECT_FALSE(d.last_key_is("lin", "e.L1"));
  d.append_key("load", "a");
  d.add_field("kw");
  // Set by key: a new key in its place, an old one's names replaced, the
  // names of another entry untouched.
  d.assign("line.L0", {"emergamps"});
  // The old list is replaced, not extended: "kw" now follows "pf", and the second "pf" is dropped.
  d.assign("load.a", {"pf", "kw", "pf"});
  // An entry without names is still kept and listed.
  d.assign("zz", {});
  // Flattens the record to text with a comma after each name and a semicolon after each entry, so
  // one comparison checks keys, names and both orders.
  std::string listed;
  for (const auto& [key, names] : d) {
    listed += std::string(key) + ":";
    for (std::string_view n : names) (listed += n) += ",";
    listed += ";";
  }
  EXPECT_EQ(listed, "line.L0:emergamps,;line.L1:r1,x1,;load.a:pf,kw,;zz:;");
  EXPECT_EQ(d.at("line.L1"), (std::vector<std::string>{"r1", "x1"}));
  // Lookup is case-sensitive: "line.l1" doesn't find "line.L1". Nor does the bare "load" below
  // find "load.a".
  EXPECT_EQ(d.find("line.l1"), d.end());
  EXPECT_THROW((void)d.at("load"), std::out_of_range);
  // Equal by content whatever the layout of the text; a copy views its own.
  SourceDefaults e;
  // Adds the keys from last to first, so the stored text is laid out differently from that of d
  // while the content is the same.
  e.assign("zz", {});
  e.assign("load.a", {"pf", "kw"});
  e.assign("line.L1", {"r1", "x1"});
  e.assign("line.L0", {"emergamps"});
  EXPECT_EQ(d, e);
  SourceDefaults f = d;
  // Clearing the source must not disturb f; entries that still viewed the text of d would be left
  // dangling.
  d.clear();
  EXPECT_TRUE(d.empty());
  EXPECT_EQ(f, e);
  // Only the names of one entry change, from none to "kv", and that is enough to break equality.
  e.assign("zz", {"kv"});
  EXPECT_FALSE(f == e);
  // Filling out of order is refused and leaves the record as it was.
  SourceDefaults g;
  // There is no open entry for the name to belong to.
  EXPECT_THROW(g.add_field("kw"), std::logic_error);
  g.append_key("load", "b");
  g.add_field("kw");
  // "load.a" sorts before the last key "load.b", and the next line repeats that key. append_key
  // takes only strictly rising keys, which keeps the entries sorted without a search.
  EXPECT_THROW(g.append_key("load", "a"), std::logic_error);
  EXPECT_THROW(g.append_key("load", "b"), std::logic_error);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g.at("load.b"), (std::vector<std::string>{"kw"}));
  // Still true after two refused keys, so filling could go on from "load.b".
  EXPECT_TRUE(g.last_key_is("load", "b"));
}

TEST(DistFindings, MessagesAreNormalisedAndCutAtACharacterStart) {
  // Line breaks and blank lines collapse to one space and the ends are trimmed. Text made only of
  // blanks becomes empty.
  EXPECT_EQ(dist::collect::normalize_message_str("  first line\r\n\r\nsecond line  "),
            "first line second line");
  EXPECT_EQ(dist::collect::normalize_message_str(" \r\n \n"), "");
  std::string ascii(20000, 'a');
  std::string cut = dist::collect::normalize_message_str(ascii);
  // The limit of 16384 bytes includes the mark: 16381 bytes of text plus the three bytes of the
  // UTF-8 ellipsis.
  EXPECT_EQ(cut.size(), 16384u);
  EXPECT_EQ(cut.substr(16381), "\xE2\x80\xA6");
  // A two-byte character straddling byte 16381 moves the cut back to its start.
  std::string wide(16380, 'a');
  for (int i = 0; i < 2000; ++i) wide += "\xC3\xA9";
  std::string c2 = dist::collect::normalize_message_str(wide);
  // The first two-byte character starts at byte 16380, so keeping 16381 bytes would split it. The
  // result is 16383 bytes, one short of the limit.
  EXPECT_EQ(c2.size(), 16380u + 3u);
  EXPECT_EQ(c2.substr(16380), "\xE2\x80\xA6");
}

TEST(DistFindings, SpansTargetsAndDetails) {
  Findings f;
  f.position = dist::collect::Position{10, 5, "/input", 100};  // reversed
  // With the start after the end no span can be formed; the finding is still recorded, just
  // without one.
  f.push(codes::READ_DSS_VALUE_DEFAULTED, "x");
  EXPECT_TRUE(f.findings[0].spans().empty());
  f.position = dist::collect::Position{1, 4, "/input", 100};
  f.push(codes::READ_DSS_VALUE_DEFAULTED, "y");
  ASSERT_EQ(f.findings[1].spans().size(), 1u);
  // The last field of the position is an offset added to both ends: 100 + 1 = 101 and 100 + 4 =
  // 104.
  EXPECT_EQ(f.findings[1].spans()[0].byte_start, 101u);
  EXPECT_EQ(f.findings[1].spans()[0].byte_end, 104u);
  EXPECT_EQ(f.findings[1].severity(), core::diagnostic::Severity::Warning);
  // A finding keeps the first span it was given.
  auto d = dist::collect::attach_span(dist::collect::Position{7, 8, "/input", 0}, f.findings[1]);
  // The later position would have given 7 to 8, but the finding already has its span.
  EXPECT_EQ(d.spans()[0].byte_start, 101u);

  struct Case {
    std::size_t bytes;
    bool set;
  };
  // 8192 bytes is the longest target kept. One byte more, or an empty target, is dropped.
  for (Case c : {Case{8192, true}, Case{8193, false}, Case{0, false}}) {
    auto g = dist::collect::finding_from_registry(codes::READ_DSS_VALUE_DEFAULTED, "m");
    dist::collect::set_target(g, std::string(c.bytes, 't'));
    EXPECT_EQ(g.target().has_value(), c.set) << c.bytes;
    if (!c.set) {
      // The dropped size is recorded in the details, so the loss stays visible, even for a size of
      // 0.
      EXPECT_EQ(g.details().at("dropped_target_bytes").as_u64(), c.bytes);
    }
  }

  auto h = dist::collect::finding_from_registry(codes::READ_DSS_VALUE_DEFAULTED, "m");
  ASSERT_TRUE(dist::collect::with_detail(h, "k", core::json::Value(1)).ok());
  // A known key is overwritten and doesn't add to the count, hence one detail with the value 2.
  ASSERT_TRUE(dist::collect::with_detail(h, "k", core::json::Value(2)).ok());
  EXPECT_EQ(h.details().size(), 1u);
  EXPECT_EQ(h.details().at("k").as_u64(), 2u);
  // Adds 255 keys to the "k" already there, which fills the record to exactly 256. The next new
  // key is the 257th and is refused.
  for (int i = 1; i < 256; ++i)
    ASSERT_TRUE(
        dist::collect::with_detail(h, "key" + std::to_string(i), core::json::Value(i)).ok());
  auto over = dist::collect::with_detail(h, "one-too-many", core::json::Value(0));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().fmt_display(),
            "REQUEST.RECORD.TOO_LARGE: a diagnostic carries more than 256 detail keys");
  // The explicit length of 3 keeps the NUL inside the string; without it the key would end after
  // "a". A key holding a NUL is refused.
  EXPECT_FALSE(dist::collect::with_detail(h, std::string("a\0b", 3), core::json::Value(0)).ok());
  EXPECT_EQ(dist::collect::position_prefix("case.dss", 7, "bad"), "case.dss:7: bad");
}

TEST(DistError, DisplayTextsAndErrorConstruction) {
  EXPECT_EQ(DistError(dist::error::UnknownFormat{"xml"}).fmt_display(),
            "unknown distribution format `xml` (expected dss, bmopf, or pmd)");
  EXPECT_EQ(DistError::kron("x").fmt_display(), "neutral Kron reduction failed: x");
  EXPECT_EQ(DistError::lindist3flow("y").fmt_display(), "LinDist3Flow preparation failed: y");
  EXPECT_EQ(DistError(dist::error::FormatRead{"case text", "z"}).fmt_display(),
            "case text read error: z");
  // An I/O error carries the system error it came from, while the read error below has text only
  // and so returns null.
  DistError io = dist::error::Io{"a.dss", std::make_error_code(std::errc::permission_denied)};
  EXPECT_NE(io.inner(), nullptr);
  EXPECT_EQ(DistError(dist::error::FormatRead{"dss", "m"}).inner(), nullptr);
  // This code is registered as a warning and has no error category. Building an error from it
  // still works: the first diagnostic is raised to Error severity and a second one names the
  // missing category.
  auto e = dist::error::from_registry_str(codes::READ_DSS_VALUE_DEFAULTED, "m");
  ASSERT_EQ(e.diagnostics().size(), 2u);
  EXPECT_EQ(e.diagnostics()[0].severity(), core::diagnostic::Severity::Error);
  EXPECT_EQ(e.diagnostics()[1].message(), "READ.DSS.VALUE_DEFAULTED declares no error category");
}

TEST(DistReferences, UnresolvedReferencesInTheirOrder) {
  MulticonductorNetworkTables t;
  // The line refers to "b1" and the bus is "B1". No finding is expected for it, so bus names match
  // without regard to case.
  t.buses = {bus("B1", {"1"})};
  t.linecodes = {linecode("lc", 1)};
  t.lines = {line("l1", "b1", "nowhere", {"1"}, "")};
  DistTransformer x;
  x.name = "t1";
  x.windings.resize(3);
  x.windings[0].bus = "u1";
  x.windings[1].bus = "u2";
  x.windings[2].bus = "";
  t.transformers = {x};
  Findings f;
  dist::model::resolve_references(t, f);
  std::vector<std::string> got;
  for (auto& d : f.findings) got.push_back(d.message());
  // Bus references come first, for lines and then for transformers, and linecode references
  // follow. That is why line l1 appears both first and last. An empty name gets its own wording
  // instead of "undefined bus".
  EXPECT_EQ(got, (std::vector<std::string>{"line l1: references undefined bus `nowhere`",
                                           "transformer t1: references undefined bus `u1`",
                                           "transformer t1: references undefined bus `u2`",
                                           "transformer t1: `bus` reference is empty or missing",
                                           "line l1: `linecode` reference is empty or missing"}));

  Findings freq;
  dist::model::default_line_susceptance(t, "frequency", freq);
  // This linecode draws no finding, so assuming a frequency goes unreported here.
  EXPECT_TRUE(freq.findings.empty());
  // A NaN on the from side must not hide the real value on the to side; the pair gives one
  // finding.
  t.linecodes[0].b_from[0][0] = std::nan("");
  t.linecodes[0].b_to[0][0] = 1e-6;
  dist::model::default_line_susceptance(t, "frequency", freq);
  ASSERT_EQ(freq.findings.size(), 1u);
  EXPECT_EQ(freq.findings[0].message(),
            "document states no frequency and carries line susceptance; read at 60 Hz");
}

TEST(DistTerminals, PhaseRolesAndPairs) {
  auto conv = core::json::parse_document(R"({"neutral":["4"],"earth":["g"]})");
  struct Case {
    std::vector<std::string> terminals;
    const core::json::Value* conventions;
    std::vector<std::size_t> phases;
  };
  auto empty = core::json::parse_document("{}");
  // Without conventions the fourth terminal "4" and the label "N" are taken as neutral, yet in {1,
  // 2, 4} the "4" counts as a phase. Stated conventions take over from that guess: an empty object
  // leaves "N" a phase.
  for (const Case& c : std::vector<Case>{{{"1", "2", "3", "4"}, nullptr, {0, 1, 2}},
                                         {{"a", "b", "c", "N"}, nullptr, {0, 1, 2}},
                                         {{"1", "2", "4"}, nullptr, {0, 1, 2}},
                                         {{"1", "2", "3", "4", "g"}, &*conv, {0, 1, 2}},
                                         {{"1", "N"}, &*empty, {0, 1}}}) {
    EXPECT_EQ(dist::model::bus_terminal_roles(bus("b", c.terminals), c.conventions), c.phases);
  }
  struct Pair {
    TerminalMap map;
    bool is_pair;
  };
  // Labels are compared as numbers, so "+3", "01" and "002" qualify. A pair needs exactly two
  // different phases; 0, 4, 256, words and repeats are refused.
  for (const Pair& p : std::vector<Pair>{{{"1", "2"}, true},
                                         {{"+3", "1"}, true},
                                         {{"01", "002"}, true},
                                         {{"2", "2"}, false},
                                         {{"1", "4"}, false},
                                         {{"0", "1"}, false},
                                         {{"1", "N"}, false},
                                         {{"256", "1"}, false},
                                         {{"1"}, false},
                                         {{"1", "2", "3"}, false}}) {
    EXPECT_EQ(dist::model::terminal_phase_pair(p.map).is_pair, p.is_pair) << p.map[0];
  }
}

TEST(DistNoLoad, ShuntExtraAsPercentages) {
  DistTransformer x;
  x.phases = 3;
  x.windings.resize(2);
  x.windings[0].s_rating = 100000;
  // Line-to-line voltage, so that winding 2 has 240 across each phase.
  x.windings[1].v_ref = 240 * 1.7320508075688772;
  auto set = [&](const char* json) { x.extras = core::json::parse_document(json)->as_object(); };
  set(R"({"no_load_shunt":{"winding":2,"g":0.001,"b":-0.002}})");
  auto r = dist::model::no_load_shunt_extra(x);
  ASSERT_TRUE(r);
  // Three phases at 240 V on a base of 100000: 3 * 240^2 / 100000 = 1.728, times 0.001 and 100
  // gives 0.1728 percent. The second value uses 0.002 and comes out positive although b is
  // negative.
  EXPECT_NEAR(r->first, 0.1728, 1e-12);
  EXPECT_NEAR(r->second, 0.3456, 1e-12);
  // The refused forms are a winding other than 2, a winding given as text, a negative g and a
  // positive b.
  for (const char* bad : {R"({"no_load_shunt":{"winding":1,"g":0.001,"b":-0.002}})",
                          R"({"no_load_shunt":{"winding":"2","g":0.001,"b":-0.002}})",
                          R"({"no_load_shunt":{"winding":2,"g":-0.001,"b":-0.002}})",
                          R"({"no_load_shunt":{"winding":2,"g":0.001,"b":0.002}})"}) {
    set(bad);
    EXPECT_FALSE(dist::model::no_load_shunt_extra(x)) << bad;
  }
  set(R"({"no_load_shunt":{"winding":2,"g":0.001,"b":0}})");
  // A delta winding uses v_ref as it stands, without dividing by sqrt(3). A phase count of 0 is
  // treated as 1, so the result is 57600 * 100 / 100000 * 0.001 = 0.0576.
  x.windings[1].conn = WindingConnection::Delta;
  x.windings[1].v_ref = 240;
  x.phases = 0;
  r = dist::model::no_load_shunt_extra(x);
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->first, 240.0 * 240.0 * 100 / 100000 * 0.001, 1e-12);
}

TEST(DistGraph, NodesEdgesAttachmentsAndJson) {
  MulticonductorNetworkTables t;
  t.buses = {bus("A", {"1", "2", "3", "4"}), bus("b", {"1"})};
  // One coordinate is infinite, so the whole location is passed over in favour of the extras.
  // There "lat" is text and is skipped, and "latitude" supplies the 4, giving (3, 4).
  t.buses[0].location = DistLocation{1.5, std::numeric_limits<double>::infinity(), {}};
  t.buses[0].extras =
      core::json::parse_document(R"({"lon":3,"lat":"x","latitude":4})")->as_object();
  t.linecodes = {linecode("lc", 3)};
  auto l = line("l1", "a", "ghost", {"1", "2", "3", "4"}, "lc");
  // Four terminals at one end and three at the other; the edge pairs them up and so has three
  // conductors.
  l.terminal_map_to = {"1", "2", "3"};
  t.lines = {l};
  DistSwitch s;
  s.name = "sw";
  s.bus_from = "A";
  // Spelled unlike the bus "b". The edge must carry the bus's own spelling, as must the line that
  // starts at "a".
  s.bus_to = "B";
  s.open = true;
  t.switches = {s};
  DistTransformer x;
  x.name = "t3";
  x.phases = 3;
  x.windings.resize(3);
  x.windings[0].bus = "A";
  x.windings[1].bus = "b";
  x.windings[2].bus = "ghost";
  t.transformers = {x};
  // Both ends are on terminal "1", so the load is listed there twice, while its power counts once:
  // 2000 + 500 = 2500, or 2.5 kW.
  t.loads = {load("ld", "a", {"1", "1"}, {2000, 500})};
  DistIbr pv;
  pv.name = "pv";
  pv.bus = "b";
  // With no terminal map the unit is filed under the empty label, and its 5000 shows up as 5 kW of
  // generation.
  pv.p_max = Floats{5000};
  t.ibrs = {pv};
  auto g = dist::graph::build_graph(MulticonductorNetwork(std::move(t)));
  ASSERT_EQ(g.buses.size(), 3u);
  // A bus that is only referred to is added after the declared ones, with no terminals.
  EXPECT_EQ(g.buses[2].id, "ghost");
  EXPECT_TRUE(g.buses[2].terminals.empty());
  ASSERT_TRUE(g.buses[0].xy);
  EXPECT_EQ(*g.buses[0].xy, (std::pair<double, double>{3, 4}));
  EXPECT_DOUBLE_EQ(g.buses[0].load_kw, 2.5);
  EXPECT_DOUBLE_EQ(g.buses[1].gen_kw, 5.0);
  EXPECT_EQ(g.buses[0].attachments("1")->size(), 2u);
  // A terminal without equipment still has an entry, an empty one, and not a missing one.
  EXPECT_TRUE(g.buses[0].attachments("4")->empty());
  EXPECT_EQ(g.buses[1].attachments("")->size(), 1u);
  // One line, one switch and three transformer edges: three windings are joined pairwise as A to
  // b, A to ghost and b to ghost.
  ASSERT_EQ(g.edges.size(), 5u);
  EXPECT_EQ(g.edges[0].conductors.size(), 3u);
  EXPECT_EQ(g.edges[0].n_phases, 3u);
  EXPECT_EQ(g.edges[0].from, "A");
  EXPECT_FALSE(g.edges[1].closed);
  EXPECT_EQ(g.edges[1].to, "b");
  EXPECT_EQ(g.edges[2].to, "b");
  EXPECT_EQ(g.edges[3].to, "ghost");
  EXPECT_EQ(g.edges[4].from, "b");
  EXPECT_EQ(g.edges[4].n_phases, 3u);

  // Coordinates from a non-finite location fall back to extras; a bus with
  // nothing attached has no attachment map; a ghost bus has no "xy".
  g.buses[0].xy = std::pair{std::nan(""), 1.0};
  std::string json = dist::graph::graph_json(g);
  // JSON has no NaN, so that number is written as null and the other coordinate is kept.
  EXPECT_NE(json.find(R"("xy":[null,1.0])"), std::string::npos) << json;
  // The closing bracket in the text also shows that ghost is the last bus.
  EXPECT_NE(
      json.find(
          R"({"id":"ghost","terminals":[],"grounded":[],"load_kw":0.0,"gen_kw":0.0,"has_source":false}],"edges")"),
      std::string::npos)
      << json;
  EXPECT_NE(
      json.find(
          R"("terminal_attachments":{"1":[{"kind":"load","id":"ld"},{"kind":"load","id":"ld"}],"2":[],"3":[],"4":[]})"),
      std::string::npos)
      << json;
  EXPECT_NE(
      json.find(
          R"({"kind":"switch","id":"sw","from":"A","to":"b","conductors":[],"closed":false,"n_phases":0})"),
      std::string::npos);
}

}  // namespace
