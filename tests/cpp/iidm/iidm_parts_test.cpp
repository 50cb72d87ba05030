// The IIDM reader's building blocks: attribute accessors, namespaces, the
// quoted list form and the JSON road's conversion rules.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/reader.hpp"
#include "core/text/decimal.hpp"
#include "iidm_fixture.hpp"
#include "kelvane/stored/network.hpp"
#include "tx/format/iidm/build/builder.hpp"
#include "tx/format/iidm/document/document.hpp"
#include "tx/format/iidm/json/jiidm_document.hpp"
#include "tx/format/iidm/json/jiidm_tokens.hpp"
#include "tx/format/iidm/write/writer.hpp"
#include "iidm_written.hpp"

namespace {

using namespace kelvane;
namespace iidm = tx::format::iidm;

iidm::XiidmAttributes attrs(std::initializer_list<std::pair<const char*, const char*>> list) {
  iidm::XiidmAttributes a;
  for (const auto& [k, v] : list) a.set(k, v);
  return a;
}

std::vector<iidm::XiidmAttributes::Entry> entry_list(const iidm::XiidmAttributes& a) {
  return {a.entries().begin(), a.entries().end()};
}

std::string message(const tx::TxError& e) {
  return e.get_if<tx::tx_error::FormatRead>()->message;
}

TEST(IidmParts, Accessors) {
  struct Case {
    const char* value;
    const char* kind;      // f64, i32, u32, bool
    const char* expected;  // the value read, or the failure message
  };
  const std::vector<Case> cases = {
      {"1e309", "f64", "attribute `a` is not finite: `1e309`"},
      {"NaN", "f64", "attribute `a` is not finite: `NaN`"},
      {"-Infinity", "f64", "attribute `a` is not finite: `-Infinity`"},
      {" 1", "f64", "attribute `a` is not a number: ` 1`"},
      {"", "f64", "attribute `a` is not a number: ``"},
      {"1.", "f64", "1"},
      {".5", "f64", "0.5"},
      {"2147483648", "i32", "attribute `a` is not an integer: `2147483648`"},
      {"-2147483648", "i32", "-2147483648"},
      {"+7", "i32", "7"},
      {"1.0", "i32", "attribute `a` is not an integer: `1.0`"},
      {"-0", "u32", "attribute `a` is not a nonnegative integer: `-0`"},
      {"4294967295", "u32", "4294967295"},
      {"4294967296", "u32", "attribute `a` is not a nonnegative integer: `4294967296`"},
      {"True", "bool", "attribute `a` is not a boolean: `True`"},
      {"1", "bool", "true"},
      {"0", "bool", "false"},
  };
  for (const auto& c : cases) {
    auto a = attrs({{"a", c.value}});
    std::string got;
    std::string kind = c.kind;
    if (kind == "f64") {
      auto r = iidm::attr_f64(a, "a");
      got = r ? iidm::format_number(*r.value()) : message(r.error());
    } else if (kind == "i32") {
      auto r = iidm::attr_i32(a, "a");
      got = r ? std::to_string(*r.value()) : message(r.error());
    } else if (kind == "u32") {
      auto r = iidm::attr_u32(a, "a");
      got = r ? std::to_string(*r.value()) : message(r.error());
    } else {
      auto r = iidm::attr_bool(a, "a");
      got = r ? (*r.value() ? "true" : "false") : message(r.error());
    }
    EXPECT_EQ(got, c.expected) << c.kind << " " << c.value;
  }
  auto empty = attrs({{"a", ""}});
  EXPECT_EQ(message(iidm::required_str(empty, "a").error()), "missing required attribute `a`");
  EXPECT_EQ(message(iidm::required_u32(empty, "a").error()), "missing required attribute `a`");
  EXPECT_EQ(message(iidm::required_f64(empty, "a").error()), "attribute `a` is not a number: ``");
  EXPECT_EQ(message(iidm::required_f64(attrs({}), "a").error()),
            "missing required numeric attribute `a`");
  EXPECT_EQ(message(iidm::required_bool(attrs({}), "a").error()),
            "missing required `a` attribute");
  // Side 1 prefers the numbered name and falls back to the bare one; side 2
  // never falls back.
  auto t = attrs({{"bus", "X"}, {"bus1", "Y"}});
  EXPECT_EQ(*iidm::terminal_attr(t, "bus", 1), "Y");
  EXPECT_EQ(iidm::terminal_attr(attrs({{"bus", "X"}}), "bus", 2), nullptr);
}

// Numbers take the grammar's value to the bit, or its failure, also where
// short plain decimals and short ones with an exponent are read without the
// grammar's scan: signs, zeros, 15 and 16 digits, a lone point, powers of
// ten at and beyond 22 either way, forms only the grammar reads.
TEST(IidmParts, NumbersReadAsTheGrammarReads) {
  std::vector<std::string> texts = {
      "+1.5", "-0", "-0.0", "+0", "0012", "007.50", "1.", ".5", "+.5", "-.5", ".", "-", "+",
      "1..2", "--1", "+-1", "123456789012345", "1234567890123456", "12345678.9012345",
      "0.000000000000001", "99999999999999.9", "-999999999999999.", "9007199254740993",
      "0.30000000000000004", "1e5", "1E-3", "-1.5e+2", "inf", "0x10", "1_0", "1 ",
      "1.57E-5", "6.612E-4", "-0e5", "+0E-7", "1e22", "1e23", "1e-22", "1e-23", "1.5e-21",
      "1.5e-22", "123456789012345e7", "12345678901234.5e23", "1234567890123456e1", "1e005",
      "1e0005", "1e", "1e+", "e5", ".e5", "1.e3", ".5E1", "1e5.", "1e5 ", "5e-324", "1e400",
      "9.99999999999999e22", "999999999999999e-22", "1e-", "1E+0", "1ee5", "1e+-5",
      "1e0000000000000000005", "2e99999999999", "3e-99999999999"};
  // A sweep of digits and powers across the exact range and past it.
  for (const char* digits : {"1", "7", "3.3", "0.1", "98765.4321", "123456789012345",
                             "4503599627370497", "2.2250738585072014"})
    for (int power = -27; power <= 27; power += 3)
      texts.push_back(std::string(digits) + (power % 2 ? "e" : "E") + std::to_string(power));
  for (const std::string& text : texts) {
    auto got = iidm::attr_f64(attrs({{"a", text.c_str()}}), "a");
    const auto want = core::text::parse_decimal(text, core::text::DecimalGrammar::Std);
    if (want && std::isfinite(*want)) {
      ASSERT_TRUE(got) << text;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*got.value()), std::bit_cast<std::uint64_t>(*want))
          << text;
    } else {
      ASSERT_FALSE(got) << text;
      EXPECT_EQ(message(got.error()), std::string("attribute `a` is not ") +
                                          (want ? "finite" : "a number") + ": `" + text + "`");
    }
  }
}

// Integers take the strict parser's value or its failure, also where short
// ones are read without it: signs, leading zeros, "-0", nine and ten digits,
// the bounds and one past them, a lone sign, signs doubled.
TEST(IidmParts, IntegersReadAsTheStrictParserReads) {
  const std::vector<std::string> texts = {
      "0", "-0", "+0", "+7", "-7", "007", "-007", "+007", "000000000", "999999999",
      "-999999999", "+999999999", "0000000001", "1000000000", "-1000000000", "2147483647",
      "2147483648", "-2147483648", "-2147483649", "00000000002147483647", "-", "+", "",
      "--1", "+-1", "-+1", "++1", "1-", "1+", " 1", "1 ", "1.0", "1e3", "0x1", "12a", "a12"};
  for (const std::string& text : texts) {
    auto got = iidm::attr_i32(attrs({{"a", text.c_str()}}), "a");
    const auto want = core::text::parse_i32_checked(text);
    if (want) {
      ASSERT_TRUE(got) << text;
      EXPECT_EQ(*got.value(), *want) << text;
    } else {
      ASSERT_FALSE(got) << text;
      EXPECT_EQ(message(got.error()), "attribute `a` is not an integer: `" + text + "`");
    }
  }
}

// A line's numbers found in one pass over its attributes: the values a
// lookup of each name gives, names that differ in their side digit, their
// length or their letter left alone, in a set scanned or kept sorted, and
// the first fault in the order the values are read.
TEST(IidmParts, LineNumbersInOnePassAsByName) {
  using Set = std::vector<std::pair<std::string, std::string>>;
  // The set views the names it is given: the padding names outlive it.
  std::vector<std::string> extras;
  for (int i = 0; i < 40; ++i) extras.push_back("extra" + std::to_string(i));
  auto branch = [&extras](const Set& set, bool padded) {
    iidm::XiidmAttributes a;
    for (const auto& [name, value] : set) a.push_unsorted(name, value);
    // Past 32 entries a set is kept sorted by name.
    if (padded)
      for (const std::string& name : extras) a.push_unsorted(name, "1");
    a.finish_keep_last();
    return iidm::line_branch(a, 1, 2, 400, 225);
  };
  const Set plain = {{"r", "1"},   {"x", "10"},  {"g1", "0.1"}, {"b1", "0.2"}, {"g2", "0.3"},
                     {"b2", "0.4"}, {"p1", "5"}, {"q1", "6"},   {"p2", "-5"},  {"q2", "-7"}};
  Set decoys = plain;
  for (const char* name : {"r1", "x2", "g", "b", "g3", "b0", "p", "q3", "ratedU1", "gg", "R"})
    decoys.insert(decoys.begin(), {name, "junk"});
  auto want = branch(plain, false);
  ASSERT_TRUE(want);
  EXPECT_DOUBLE_EQ(want.value().r, 100.0 / (400 * 225));
  ASSERT_TRUE(want.value().solution);
  EXPECT_EQ(want.value().solution->qt, -7);
  EXPECT_DOUBLE_EQ(want.value().charging->b_to,
                   ((225.0 - 400) * 225 * (-10.0 / 101) + 0.4 * 225 * 225) / 100);
  for (const Set* set : {&plain, static_cast<const Set*>(&decoys)}) {
    for (bool padded : {false, true}) {
      auto got = branch(*set, padded);
      ASSERT_TRUE(got) << padded << " " << message(got.error());
      EXPECT_EQ(got.value(), want.value()) << padded;
    }
  }
  // A flow missing leaves the solution out.
  Set partial(plain.begin(), plain.end() - 1);
  auto without = branch(partial, false);
  ASSERT_TRUE(without);
  EXPECT_FALSE(without.value().solution);
  struct Fault {
    Set set;
    std::string message;
  };
  const std::vector<Fault> faults = {
      {{{"x", "1"}, {"g1", "a"}}, "missing required numeric attribute `r`"},
      {{{"r", "1"}, {"x", "a"}, {"g1", "b"}}, "attribute `x` is not a number: `a`"},
      {{{"r", "1"}, {"x", ""}}, "attribute `x` is not a number: ``"},
      {{{"p1", "c"}, {"r", "1"}, {"x", "1"}, {"b2", "d"}}, "attribute `b2` is not a number: `d`"},
      {{{"r", "1"}, {"x", "1"}, {"q2", "1e999"}, {"p2", "e"}},
       "attribute `p2` is not a number: `e`"},
      {{{"r", "1"}, {"x", "1"}, {"q2", "1e999"}}, "attribute `q2` is not finite: `1e999`"},
  };
  for (const Fault& f : faults) {
    for (bool padded : {false, true}) {
      auto got = branch(f.set, padded);
      ASSERT_FALSE(got) << f.message;
      EXPECT_EQ(message(got.error()), f.message) << padded;
    }
  }
}

TEST(IidmParts, Namespaces) {
  using F = iidm::IidmNamespaceFamily;
  const std::string base(iidm::IIDM_NS_BASE), equipment(iidm::IIDM_NS_EQUIPMENT_BASE),
      legacy(iidm::IIDM_NS_LEGACY_BASE);
  struct Case {
    std::string uri;
    F family;
    unsigned minor;
  };
  const std::vector<Case> cases = {
      {base + "1_0", F::unsupported, 0},
      {legacy + "1_1", F::unsupported, 0},
      {legacy + "1_0", F::base, 0},
      {equipment + "1_6", F::unsupported, 0},
      {equipment + "1_7", F::equipment, 7},
      {equipment + "1_17", F::equipment, 17},
      {equipment + "1_18", F::equipment, 18},
      {equipment + "1_19", F::unsupported, 0},
      {base + "1_17", F::base, 17},
      {base + "1_+5", F::base, 5},
      {base + "1_-5", F::unsupported, 0},
      {base + "1_07", F::base, 7},
      {base + "2_0", F::unsupported, 0},
  };
  for (const auto& c : cases) {
    auto r = iidm::classify_namespace(c.uri);
    EXPECT_EQ(r.family, c.family) << c.uri;
    if (c.family != F::unsupported) {
      EXPECT_EQ(r.minor, c.minor) << c.uri;
    }
  }
  EXPECT_TRUE(iidm::is_iidm_namespace(base + "3_2"));
  EXPECT_FALSE(iidm::is_iidm_namespace(base + "1_"));
  EXPECT_FALSE(iidm::is_iidm_namespace(std::string(iidm::IIDM_NS_APC_1_1)));
  std::string apc13(iidm::IIDM_NS_APC_1_2);
  apc13.back() = '3';
  EXPECT_FALSE(iidm::is_extension_element("activePowerControl", apc13));
  EXPECT_TRUE(iidm::is_extension_element(
      "slackTerminal", std::string(iidm::IIDM_NS_SLACK_TERMINAL_BASE) + "1_12"));
  const std::string head = "<iidm:network xmlns:iidm=\"" + base + "1_17\"/>";
  EXPECT_TRUE(iidm::sniff_iidm_xml(head));
  EXPECT_FALSE(iidm::sniff_iidm_xml(std::string(16384, ' ') + head));
}

TEST(IidmParts, QuotedLists) {
  struct Case {
    std::string text;
    std::vector<std::string> ids;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a,b", {"a", "b"}, ""},
      {"a,,b", {"a", "", "b"}, ""},
      {"a,", {"a", ""}, ""},
      {"", {""}, ""},
      {"\"x,y\",z", {"x,y", "z"}, ""},
      {"\"a\"\"b\"", {"a\"b"}, ""},
      {"\"ab\"c", {"abc"}, ""},
      {"ab\"c", {}, "selected operational limits group list contains an unexpected quote"},
      {" \"a\"", {}, "selected operational limits group list contains an unexpected quote"},
      {"\"ab", {}, "selected operational limits group list contains an unclosed quote"},
  };
  for (const auto& c : cases) {
    auto r = iidm::parse_selected_limit_groups(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(r.value(), c.ids) << c.text;
      EXPECT_EQ(iidm::parse_selected_limit_groups(iidm::write_quoted_list(c.ids)).value(), c.ids);
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(message(r.error()), c.error);
    }
  }
  EXPECT_EQ(iidm::format_number(-0.0), "0");
  EXPECT_EQ(iidm::format_number(1e-7), "0.0000001");
}

// Small attribute sets keep their reading order and are scanned; larger ones
// are sorted: both answer as a map of the last value of each name would.
TEST(IidmParts, AttributeSetsAcrossTheScannedSize) {
  for (const std::size_t n : {3u, 31u, 32u, 33u, 40u}) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i) names.push_back("n" + std::to_string((i * 7) % n));
    names.push_back("");  // an empty name is a name too
    std::vector<std::string> values;
    for (std::size_t i = 0; i < names.size(); ++i) values.push_back("v" + std::to_string(i));
    std::map<std::string, std::string> model;
    iidm::XiidmAttributes unique, repeated;
    for (std::size_t i = 0; i < names.size(); ++i) {
      unique.push_unsorted(names[i], values[i]);
      repeated.push_unsorted(names[i], values[i]);
      model[names[i]] = values[i];
    }
    repeated.push_unsorted("n2", "late");
    repeated.push_unsorted("n1", "later");
    model["n1"] = "later";
    model["n2"] = "late";
    unique.finish_keep_last();
    EXPECT_EQ(unique.size(), model.size()) << n;
    // A copy holds its own texts: it outlives the set and the names it viewed.
    auto held = std::make_unique<iidm::XiidmAttributes>(repeated);
    {
      std::vector<std::string> gone = names;
      iidm::XiidmAttributes source;
      for (auto& g : gone) source.push_unsorted(g, g);
      source.finish_keep_last();
      *held = source;
      for (auto& g : gone) g.assign(g.size(), '#');
    }
    for (const auto& name : names) {
      ASSERT_NE(held->find(name), nullptr) << n << " " << name;
      EXPECT_EQ(*held->find(name), name) << n;
    }
    repeated.finish_keep_last();
    // Held in an arena (as the records keep their sets), the set answers
    // the same and goes on changing below; the set it came from is left
    // empty, ready for the next element.
    iidm::EntryArena arena;
    arena.take(5);
    {
      iidm::XiidmAttributes held_there;
      repeated.move_into(arena, held_there);
      EXPECT_TRUE(repeated.empty());
      EXPECT_EQ(repeated.find("n1"), nullptr);
      repeated.push_unsorted("reused", "1");
      repeated.finish_distinct();
      EXPECT_EQ(*repeated.find("reused"), "1");
      repeated = std::move(held_there);
    }
    ASSERT_EQ(repeated.size(), model.size()) << n;
    for (const auto& [name, value] : model) {
      ASSERT_NE(repeated.find(name), nullptr) << n << " " << name;
      EXPECT_EQ(*repeated.find(name), value) << n << " " << name;
    }
    EXPECT_EQ(repeated.find("n"), nullptr);
    EXPECT_EQ(repeated.find("absent"), nullptr);
    // Changes across the boundary: a set grows past it and shrinks back.
    EXPECT_FALSE(repeated.insert("n0", "x"));
    EXPECT_TRUE(repeated.insert("z0", "z"));
    repeated.set("z1", "y");
    repeated.set("n0", "w");
    model["z0"] = "z";
    model["z1"] = "y";
    model["n0"] = "w";
    EXPECT_EQ(repeated.take("n2"), std::optional<std::string_view>("late"));
    EXPECT_EQ(repeated.take("n2"), std::nullopt);
    model.erase("n2");
    // A rename keeps the value and stands where taking it and setting it
    // under the new name would put it; onto a name already there it drops.
    constexpr std::pair<std::string_view, std::string_view> kRenames[] = {
        {"n0", "r0"}, {"n1", "z0"}, {"absent", "r1"}, {"z1", "a1"}};
    for (const auto& [from, to] : kRenames) {
      iidm::XiidmAttributes by_set = repeated;
      if (auto v = by_set.take(from); v && !by_set.contains(to)) by_set.set(to, *v);
      repeated.rename(from, to);
      EXPECT_EQ(entry_list(repeated), entry_list(by_set)) << n << " " << from;
      const std::string f(from), t(to);
      if (model.count(f) && !model.count(t)) model[t] = model[f];
      model.erase(f);
    }
    ASSERT_EQ(repeated.size(), model.size()) << n;
    for (const auto& [name, value] : model) {
      ASSERT_NE(repeated.find(name), nullptr) << n << " " << name;
      EXPECT_EQ(*repeated.find(name), value) << n << " " << name;
    }
  }
}

// A set that views entries held elsewhere (the XML tokenizer's) never
// writes them: each change first copies them into the set's own room, and
// a record keeps a copy of its own.
TEST(IidmParts, ViewedAttributesAreCopiedBeforeAChange) {
  using Entry = iidm::XiidmAttributes::Entry;
  const std::vector<Entry> held = {{"id", "L"}, {"p0", "1"}, {"q0", "2"}, {"bus", "B"}};
  std::uint64_t bits = 0;
  for (const auto& e : held) bits |= core::xml::attribute_name_bit(e.first);
  const std::vector<Entry> before = held;
  const std::vector<std::function<void(iidm::XiidmAttributes&)>> changes = {
      [](auto& a) { a.set("p0", "5"); },
      [](auto& a) { a.set("z", "9"); },
      [](auto& a) { a.take("q0"); },
      [](auto& a) { a.rename("p0", "targetP"); },
      [](auto& a) { a.insert("x", "0"); },
      [](auto& a) { a.finish_keep_last(); },
      [](auto& a) { a.reserve(2); },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    iidm::XiidmAttributes a;
    a.push_unsorted("gone", "1");
    a.view_distinct(held.data(), held.size(), bits);
    EXPECT_EQ(a.find("gone"), nullptr);
    EXPECT_EQ(*a.find("bus"), "B");
    changes[i](a);
    EXPECT_EQ(held, before) << i;
    iidm::EntryArena arena;
    iidm::XiidmAttributes kept;
    a.move_into(arena, kept);
    ASSERT_NE(kept.find("id"), nullptr) << i;
    EXPECT_EQ(*kept.find("id"), "L") << i;
  }
  iidm::XiidmAttributes a;
  a.view_distinct(held.data(), held.size(), bits);
  a.set("p0", "5");
  a.rename("q0", "targetQ");
  EXPECT_EQ(entry_list(a), (std::vector<Entry>{{"id", "L"}, {"p0", "5"}, {"bus", "B"},
                                               {"targetQ", "2"}}));
}

// A repeated name keeps its last value however the entries came in: pushed
// one by one, appended in one copy (the repeat inside the copy or across
// it), and in a set emptied and filled again.
TEST(IidmParts, RepeatedNamesKeepTheLastValueAcrossFills) {
  using Entry = iidm::XiidmAttributes::Entry;
  const std::vector<Entry> batch = {{"id", "a"}, {"bus1", "b"}, {"id", "c"}};
  struct Case {
    const char* what;
    std::vector<Entry> pushed;
    bool append;
    std::string_view id;
  };
  const Case cases[] = {
      {"repeat within the copy", {}, true, "c"},
      {"repeat across the copy", {{"id", "z"}, {"r", "1"}}, true, "c"},
      {"repeat among pushes", {{"id", "z"}, {"r", "1"}, {"id", "y"}}, false, "y"},
  };
  iidm::XiidmAttributes a;
  for (const Case& c : cases) {
    a.clear();
    for (const auto& [name, value] : c.pushed) a.push_unsorted(name, value);
    if (c.append) a.append_unsorted(batch.data(), batch.data() + batch.size());
    a.finish_keep_last();
    ASSERT_NE(a.find("id"), nullptr) << c.what;
    EXPECT_EQ(*a.find("id"), c.id) << c.what;
    std::size_t ids = 0;
    for (const auto& e : a.entries()) ids += e.first == "id";
    EXPECT_EQ(ids, 1u) << c.what;
  }
}

// Names of one length that differ in a single byte, at any place, are told
// apart by a lookup, which compares names by word loads.
TEST(IidmParts, AttributeLookupsTellApartNamesDifferingInOneByte) {
  for (std::size_t length = 1; length <= 20; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      std::vector<std::string> names;
      for (char c = 'a'; c < 'a' + 20; ++c) {
        names.push_back(std::string(length, 'x'));
        names.back()[at] = c;
      }
      for (const bool keep_last : {false, true}) {
        iidm::XiidmAttributes a;
        for (const auto& n : names) a.push_unsorted(n, n);
        keep_last ? a.finish_keep_last() : a.finish_distinct();
        ASSERT_EQ(a.size(), names.size()) << length << " " << at;
        for (const auto& n : names) {
          const std::string_view* v = a.find(n);
          ASSERT_NE(v, nullptr) << n;
          EXPECT_EQ(*v, n);
        }
        std::string absent(length, 'x');
        absent[at] = 'A';
        EXPECT_EQ(a.find(absent), nullptr) << absent;
        EXPECT_EQ(a.find(std::string(length, 'x')), nullptr) << length;
        EXPECT_EQ(a.find(names[0] + "x"), nullptr);
      }
    }
  }
}

// The identifier table, sized for none and grown as identities come, both
// ways: added at once into the slot found, and added later (settled by a
// lookup, and by one made while a large batch waits). Each identity is
// found by its text (ids that share a hash's low bits or a prefix
// included), absent ids are not, and the first repeat added later is the
// one told, whichever batch holds it.
TEST(IidmParts, IdentifierTableFindsEveryIdentityAsItGrows) {
  std::deque<iidm::IidmIdentity> identities;
  const auto type = tx::network::ComponentId::model_type("load");
  std::vector<std::string> ids;
  for (int i = 0; i < 3000; ++i) ids.push_back(i % 3 ? "L" + std::to_string(i) : std::to_string(i));
  ids.push_back(std::string(40, 'x'));
  ids.push_back(std::string(40, 'x') + "y");
  for (const bool later : {false, true}) {
    iidm::IdentifierTable table;
    identities.clear();
    for (const std::string& id : ids) {
      iidm::IidmIdentity* identity =
          &identities.emplace_back(type, id, std::nullopt, std::nullopt, 0);
      const iidm::IdText key(identity->component.local_id());
      if (later) {
        table.add_later(key.hash, identity);
        // A lookup early on settles the few waiting; the rest wait for the
        // lookups below, in one batch.
        if (identities.size() == 5) { ASSERT_EQ(table.find(key), identity); }
      } else {
        const std::size_t slot = table.slot_for(key);
        ASSERT_EQ(table.at(slot), nullptr) << id;
        table.insert_at(slot, key.hash, identity);
      }
    }
    if (later) { EXPECT_EQ(table.size(), 5u); }
    for (std::size_t i = 0; i < ids.size(); ++i)
      ASSERT_EQ(table.find(iidm::IdText(ids[i])), &identities[i]) << ids[i];
    // Counted once settled (a lookup settles those waiting).
    EXPECT_EQ(table.size(), ids.size()) << later;
    for (const char* absent : {"L0", "", "L30000", "x", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxz"})
      EXPECT_EQ(table.find(iidm::IdText(absent)), nullptr) << absent;
    if (!later) continue;
    EXPECT_EQ(table.first_repeat(), nullptr);
    // Repeats in two batches, each batch's first not its lowest in the
    // table: the first to come is the one told, and neither is added.
    const auto add = [&](const char* id) {
      iidm::IidmIdentity* identity =
          &identities.emplace_back(type, id, std::nullopt, std::nullopt, 0);
      table.add_later(iidm::IdText(id).hash, identity);
      return identity;
    };
    add("new1");
    const iidm::IidmIdentity* first = add("L7");
    add("12");
    add("new1");
    EXPECT_NE(table.find(iidm::IdText("new1")), nullptr);
    add("L5");
    EXPECT_EQ(table.first_repeat(), first);
    EXPECT_EQ(table.find(iidm::IdText("L7")), &identities[7]);
    EXPECT_EQ(table.find(iidm::IdText("L5")), &identities[5]);
    EXPECT_EQ(table.size(), ids.size() + 1);
  }
}

// Large batches added later are settled part of the table by part: into a
// table made then (its slots cleared part by part) and into one that has
// grown from an earlier batch. Every identity is found, and the repeat
// told is the first to have come, though a later one starts its probe in
// an earlier part.
TEST(IidmParts, IdentifierTableSettlesLargeBatches) {
  const auto type = tx::network::ComponentId::model_type("load");
  constexpr int kIds = 20000;
  // The part of the table a probe starts in, for the table's final 65,536
  // slots (the batch needs 40,000) and parts of 4,096 slots.
  const auto part = [](const std::string& id) { return (iidm::IdText(id).hash & 65535) >> 12; };
  std::string early, late;
  for (int i = 0; i < kIds && early.empty(); ++i)
    for (int j = 0; j < kIds && early.empty(); ++j)
      if (part("L" + std::to_string(i)) > part("L" + std::to_string(j)))
        early = "L" + std::to_string(i), late = "L" + std::to_string(j);
  ASSERT_FALSE(early.empty());
  for (const bool grown : {false, true}) {
    std::deque<iidm::IidmIdentity> identities;
    iidm::IdentifierTable table;
    const auto add = [&](const std::string& id) {
      iidm::IidmIdentity* identity =
          &identities.emplace_back(type, id, std::nullopt, std::nullopt, 0);
      table.add_later(iidm::IdText(id).hash, identity);
      return identity;
    };
    if (grown) {
      add("first");
      ASSERT_NE(table.find(iidm::IdText("first")), nullptr);
    }
    const std::size_t before = identities.size();
    for (int i = 0; i < kIds; ++i) add("L" + std::to_string(i));
    const iidm::IidmIdentity* repeat = add(early);
    add(late);
    EXPECT_EQ(table.first_repeat(), repeat) << grown;
    EXPECT_EQ(table.size(), before + kIds) << grown;
    for (int i = 0; i < kIds; ++i) {
      const std::string id = "L" + std::to_string(i);
      ASSERT_EQ(table.find(iidm::IdText(id)), &identities[before + i]) << id;
    }
    for (const char* absent : {"L20000", "L", "first2", ""})
      EXPECT_EQ(table.find(iidm::IdText(absent)), nullptr) << absent;
    EXPECT_EQ(table.find(iidm::IdText("first")) != nullptr, grown);
  }
}

// The JSON road: events of a converted object, seen through a document.
TEST(IidmParts, JsonConversion) {
  // 256 nested objects are read; 257 fail (a tree built here).
  auto chain = [](int depth) {
    core::json::OrderedValue leaf = core::json::OrderedValue::Object();
    for (int i = 1; i < depth; ++i) {
      core::json::OrderedValue outer = core::json::OrderedValue::Object();
      outer.as_object().push_back("x", std::move(leaf));
      leaf = std::move(outer);
    }
    return leaf;
  };
  for (int depth : {256, 257}) {
    iidm::IidmDocument doc;
    tx::collect::FindingCollector f;
    auto root = chain(depth);
    // Passed over as an unmapped extension subtree, so only the depth rule
    // can fail.
    doc.root_seen = true;
    doc.current_extension = "E";
    doc.unmapped_depth = 1;
    auto e = iidm::read_jiidm_events("urn:x", {}, doc, "x", root.as_object(), std::string("urn:y"),
                                      1, f);
    if (depth == 256) {
      EXPECT_FALSE(e.has_value());
    } else {
      ASSERT_TRUE(e);
      EXPECT_EQ(message(*e), "JIIDM JSON exceeds the 256 element nesting limit");
    }
  }
  // Scalars, lists and the members that never become attributes.
  core::json::Reader reader(
      R"({"version":"1.17","a":["a","b,c","q\"x"],"n":null,"e":[],"f":1.5,"i":-3,"t":true})");
  auto v = core::json::parse_ordered_finite(reader);
  ASSERT_TRUE(v);
  EXPECT_EQ(iidm::jiidm_scalar_text(v->as_object().find("t")[0]), "true");
  EXPECT_EQ(iidm::jiidm_scalar_text(v->as_object().find("i")[0]), "-3");
  EXPECT_EQ(iidm::jiidm_scalar_text(v->as_object().find("f")[0]), "1.5");
}

// The JIIDM token list and the road through it: a text it takes reads to
// the network, findings and failure the value tree gives; a text it does
// not take is left to the tree, whose failure keeps its wording and place.

using TokenKind = iidm::JiidmToken::Kind;

// The read as one text: the tables and findings, or the failure.
template <class Read>
std::string road_outcome(Read read) {
  tx::collect::FindingCollector findings;
  auto r = read(findings);
  std::string out = r ? stored::network_compact(r.value()) : "ERROR " + r.error().display();
  for (const auto& f : findings.findings)
    out += "\n" + std::string(f.code()) + " " + std::string(f.message());
  return out;
}

// The value-tree road alone.
tx::TxResult<tx::network::BalancedNetwork> jiidm_tree_road(std::string_view text,
                                                    tx::collect::FindingCollector& findings) {
  auto d = tx::format::iidm::read_jiidm_document(text);
  if (!d) return std::move(d).error();
  tx::format::iidm::JiidmDocument& jd = d.value();
  iidm::IidmDocument doc;
  doc.json = true;
  doc.reserve_for_input(text.size());
  if (auto e = iidm::read_jiidm_events(jd.iidm_namespace, jd.extension_versions, doc, "network",
                                        jd.network.as_object(), std::nullopt, 1, findings))
    return std::move(*e);
  return iidm::build_network_entry(std::move(doc), findings);
}

std::string with_replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(JiidmTokens, RoadReadsAsTheTree) {
  const std::string fx = kelvane::testing::kIidmFixtureJson;
  const std::string id = R"("id": "LD1")";
  const std::string p0 = R"("p0": 100)";
  const std::string tie =
      R"("tieLines": [{"id": "TL", "boundaryLineId1": "BL1", "boundaryLineId2": "BL4"}])";
  const auto versions_at = fx.find(R"("extensionVersions")");
  const std::string versions = fx.substr(versions_at, fx.find(R"("id": "fx")") - versions_at);
  const std::string slack = R"("slackTerminal": {"id": "BBS2"})";
  // `n` objects, one inside the other.
  auto chain = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += R"({"x": )";
    text += "1";
    for (int i = 0; i < n; ++i) text += "}";
    return text;
  };
  // The text with members added at the end of the root object.
  auto root_tail = [](const std::string& text, std::string_view members) {
    return text.substr(0, text.rfind('}')) + ", " + std::string(members) + "}";
  };
  std::vector<std::string> texts = {
      fx,
      "\xEF\xBB\xBF\xEF\xBB\xBF" + fx,
      fx + " \t\r\n",
      // Strings with escapes, outside ASCII, and malformed.
      with_replaced(fx, id, R"("id": "L\u00c9\"\\\/\n1")"),
      with_replaced(fx, id, "\"id\": \"L\xC3\x89\xE2\x82\xAC\""),
      with_replaced(fx, id, R"("\u0069d": "LD1")"),
      with_replaced(fx, id, "\"id\": \"L\xC3\""),
      with_replaced(fx, id, "\"id\": \"L\x01\""),
      with_replaced(fx, id, R"("id": "L\ud800")"),
      with_replaced(fx, id, R"("id": "L\q")"),
      // Numbers of every shape, and out of range.
      with_replaced(fx, p0,
                    R"("p0": 1e2, "q1": -0, "q2": 18446744073709551615, )"
                    R"("q3": 18446744073709551616)"),
      with_replaced(fx, p0,
                    R"("p0": 100.000000000000000001, "q1": -9223372036854775808, )"
                    R"("q2": -9223372036854775809)"),
      with_replaced(fx, p0, R"("p0": 1E-7)"),
      with_replaced(fx, R"({"name": "owner", "value": "x"})",
                    R"({"name": "owner", "value": 0.00012}, {"name": "a", "value": 10.50}, )"
                    R"({"name": "b", "value": -0}, {"name": "c", "value": 1e2}, )"
                    R"({"name": "d", "value": 123456789012345.6}, {"name": "e", "value": -7}, )"
                    R"({"name": "f", "value": [0.5, 1.10, 3]})"),
      // Numbers that end at or past the sixteenth byte, and the zeros a
      // number's own text may not have.
      with_replaced(fx, R"({"name": "owner", "value": "x"})",
                    R"({"name": "a", "value": 123456789012.5}, {"name": "b", "value": 1234567890123.25}, )"
                    R"({"name": "c", "value": -1234567890123.25}, {"name": "d", "value": 1234567890123456}, )"
                    R"({"name": "e", "value": -123456789012345}, {"name": "f", "value": 12345678901234567}, )"
                    R"({"name": "g", "value": 0.0001}, {"name": "h", "value": 0.00001}, )"
                    R"({"name": "i", "value": -0.0000000000012}, {"name": "j", "value": 0.1234567890123456}, )"
                    R"({"name": "k", "value": 100.10}, {"name": "l", "value": -0.0}, )"
                    R"({"name": "n", "value": 0.5e3}, {"name": "o", "value": 7E2})"),
      // Keys of 16, 17 and 32 bytes and beyond, and one whose stop byte is
      // an escape behind the first 16.
      with_replaced(fx, p0,
                    R"("p0": 100, "k234567890123456": 1, "k2345678901234567": 2, )"
                    R"("k2345678901234567890123456789012": 3, "k23456789012345678901234567890123": 4, )"
                    R"("k2345678901234567\u0030": 5, "k23456789012345678901234567890123456": 6)"),
      with_replaced(fx, p0, R"("p0": 1e400)"),
      with_replaced(fx, p0, R"("p0": 01)"),
      with_replaced(fx, p0, R"("p0": 1.)"),
      // Duplicate keys, content, scalar lists, nulls and nested values.
      with_replaced(fx, p0, R"("p0": 100, "p0": 101)"),
      with_replaced(fx, id, R"("id": "LD1", "content": "t", "content": 3)"),
      with_replaced(fx, p0,
                    R"("p0": 100, "tags": [null, true, 1.5, -2, "a,b", "q\"x"], "e": [], "o": {})"),
      with_replaced(fx, p0, R"("p0": 100, "mixed": [{"id": "x"}, 1])"),
      with_replaced(fx, p0, R"("p0": 100, "deep": [[[1]]])"),
      // Containers at the allowance and beyond it.
      with_replaced(fx, p0, R"("p0": 100, "d": )" + std::string(120, '[') + std::string(120, ']')),
      // Objects an extension passes over, to the allowance and one beyond.
      with_replaced(fx, slack, slack + R"(, "x": )" + chain(124)),
      with_replaced(fx, slack, slack + R"(, "x": )" + chain(125)),
      with_replaced(fx, p0, R"("p0": 100, "d": )" + std::string(126, '[') + std::string(126, ']')),
      with_replaced(fx, p0, R"("p0": 100, "d": )" + std::string(127, '[') + std::string(127, ']')),
      // Grammar faults and the document rules.
      with_replaced(fx, p0, R"("p0": 100,)"),
      with_replaced(fx, p0, R"("p0" 100)"),
      with_replaced(fx, p0, R"("p0": tru)"),
      fx + " x",
      fx.substr(0, fx.size() / 2),
      with_replaced(fx, R"("version": "1.17")", R"("version": 17)"),
      with_replaced(fx, R"("extensionName": "slackTerminal", )", ""),
      with_replaced(fx, R"("STEADY_STATE_HYPOTHESIS")", R"("EQUIPMENT")"),
      "[]",
      "",
      R"({"version":"1.12","id":"n","a":[1,2.5,-3,true,null,"x"]})",
      // Root members behind its first element: attributes, text, the
      // version and extension versions, members that make nothing, and a
      // child object; a root list that turns to scalars after an element,
      // and one that starts with a scalar; a finding made before a failure.
      root_tail(fx, R"("id": "late")"),
      root_tail(fx, R"("minimumValidationLevel": "EQUIPMENT")"),
      root_tail(fx, R"("content": "t")"),
      root_tail(with_replaced(fx, R"("version": "1.17",)", ""), R"("version": "1.17")"),
      root_tail(with_replaced(fx, versions, ""),
                R"("extensionVersions": [{"extensionName": "slackTerminal", "version": "9.9"}])"),
      root_tail(fx, R"("n": null, "e": [], "version": 3, "extensionVersions": 5)"),
      root_tail(fx, R"("o": {"id": "x"})"),
      with_replaced(fx, tie, tie.substr(0, tie.size() - 1) + ", 1]"),
      with_replaced(fx, R"("sourceFormat": "test",)",
                    R"("sourceFormat": "test", "t": [1, {"id": "x"}],)"),
      with_replaced(with_replaced(fx, tie, tie.substr(0, tie.size() - 1) + ", 1]"), "1.17", "1.12"),
  };
  // Indented text: a line break and indentation between entries, and
  // blanks around the colons.
  auto indented = [](std::string text) {
    for (auto [from, to] : {std::pair<std::string_view, std::string_view>{", \"", ",\n        \""},
                            {"\": ", "\" : "}}) {
      for (std::size_t at = text.find(from); at != std::string::npos;
           at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    }
    return text;
  };
  const std::size_t plain_texts = texts.size();
  for (std::size_t i = 0; i < plain_texts; ++i) texts.push_back(indented(texts[i]));
  for (const std::string& text : texts) {
    EXPECT_EQ(road_outcome([&](auto& f) { return iidm::read_jiidm_text(text, f); }),
              road_outcome([&](auto& f) { return jiidm_tree_road(text, f); }))
        << text.substr(0, 300);
  }
}

// An element with more members holding children than the converter notes
// as it reads the attributes: every child is converted once, in member
// order, those of the added members among the others.
TEST(JiidmTokens, ChildrenOfManyMembersKeepTheirOrder) {
  const std::string fx = kelvane::testing::kIidmFixtureJson;
  const std::string level = "\"voltageLevels\": [{";
  std::string added;
  for (int i = 0; i < 12; ++i) added += "\"u" + std::to_string(i) + "\": [{\"id\": \"x\"}], ";
  const std::size_t at = fx.find(level);
  ASSERT_NE(at, std::string::npos);
  std::string text = fx;
  text.insert(at + level.size(), added);
  const std::string plain = road_outcome([&](auto& f) { return iidm::read_jiidm_text(fx, f); });
  const std::string many = road_outcome([&](auto& f) { return iidm::read_jiidm_text(text, f); });
  std::string unmapped;
  for (int i = 0; i < 12; ++i)
    unmapped += "\nREAD.XIIDM.ELEMENT_UNMAPPED XIIDM element `u" + std::to_string(i) + "` is not mapped";
  // The tables and the other findings as without the added members.
  const std::size_t tables_end = plain.find('\n');
  EXPECT_EQ(many.substr(0, tables_end), plain.substr(0, tables_end));
  EXPECT_EQ(many.substr(tables_end, unmapped.size()), unmapped);
  EXPECT_EQ(many.substr(tables_end + unmapped.size()), plain.substr(tables_end));
}

TEST(JiidmTokens, ListHoldsValuesAndExtents) {
  iidm::IidmDocument doc;
  iidm::JiidmTokens t;
  ASSERT_TRUE(iidm::scan_jiidm_tokens(
      R"( {"a": [1, -2, 0.5, true, null], "b\n": {}, "c": "x\u00e9"} )", doc.texts, t));
  ASSERT_EQ(t.size(), 12u);
  EXPECT_EQ(t[0].kind, TokenKind::Object);
  EXPECT_EQ(t[0].count, 3u);
  EXPECT_EQ(t[0].end, 12u);
  EXPECT_EQ(t[1].string(), "a");
  EXPECT_EQ(t[2].kind, TokenKind::Array);
  EXPECT_EQ(t[2].count, 5u);
  EXPECT_EQ(t[2].end, 8u);
  EXPECT_EQ(t[3].kind, TokenKind::U64);
  EXPECT_EQ(t[3].string(), "1");
  EXPECT_EQ(t[4].kind, TokenKind::I64);
  EXPECT_EQ(t[4].string(), "-2");
  EXPECT_EQ(t[5].kind, TokenKind::F64);
  EXPECT_EQ(t[5].string(), "0.5");
  EXPECT_EQ(t[6].kind, TokenKind::Bool);
  EXPECT_TRUE(t[6].flag);
  EXPECT_EQ(t[7].kind, TokenKind::Null);
  EXPECT_EQ(t[8].string(), "b\n");
  EXPECT_EQ(t[9].kind, TokenKind::Object);
  EXPECT_EQ(t[9].count, 0u);
  EXPECT_EQ(t[9].end, 10u);
  EXPECT_EQ(t[11].string(), "x\xC3\xA9");
  // Texts the tree refuses, and nesting beyond its allowance.
  const std::vector<std::string> refused = {
      "", "{", "{} 1", "[1,]", "{\"a\" 1}", "[01]", "[1e999]", "[\"\\x\"]", "[nul]",
      std::string(128, '[') + std::string(128, ']')};
  for (const std::string& bad : refused) {
    EXPECT_FALSE(iidm::scan_jiidm_tokens(bad, doc.texts, t)) << bad;
  }
  EXPECT_TRUE(
      iidm::scan_jiidm_tokens(std::string(127, '[') + std::string(127, ']'), doc.texts, t));
}

// Containers opened inside others keep their own entry counts and extents
// at every depth, in compact and indented texts: the list walked as the
// tree holds the same kinds, counts, keys and strings in the same places.
TEST(JiidmTokens, NestedContainersKeepTheirCountsAndExtents) {
  const std::vector<std::string> texts = {
      R"({"a":[[],[1,[2,{}],3],{"b":{"c":[{"d":4}]},"e":5}],"f":{"g":[]},"h":"i"})",
      R"([[[[[1]]],2],{"k":{"l":{"m":{"n":[3,{"o":null}]}}},"p":true},[],{}])",
      "{\n  \"a\" : [ {\n    \"b\" : [ 1, 2 ],\n    \"c\" : { }\n  }, [ ] ],\n  \"d\" : 1.5\n}",
      "{ \"a\":1 , \"b\" :[ 2 ,3 ] ,\"c\": { \"d\" :{ } } }",
  };
  using Walk = std::function<std::uint32_t(const core::json::OrderedValue&, const iidm::JiidmTokens&,
                                           std::uint32_t)>;
  Walk walk = [&](const core::json::OrderedValue& v, const iidm::JiidmTokens& t,
                  std::uint32_t at) -> std::uint32_t {
    EXPECT_EQ(t[at].kind, v.kind()) << at;
    if (v.is_string()) { EXPECT_EQ(t[at].string(), v.as_string()) << at; }
    std::uint32_t next = at + 1;
    if (v.is_array()) {
      EXPECT_EQ(t[at].count, v.as_array().size()) << at;
      for (const auto& item : v.as_array()) next = walk(item, t, next);
    } else if (v.is_object()) {
      EXPECT_EQ(t[at].count, v.as_object().size()) << at;
      for (const auto& m : v.as_object()) {
        EXPECT_EQ(t[next].string(), m.key) << next;
        next = walk(m.value, t, next + 1);
      }
    }
    if (t[at].container()) { EXPECT_EQ(t[at].end, next) << at; }
    return next;
  };
  for (const std::string& text : texts) {
    core::json::Reader reader(text);
    auto tree = core::json::parse_ordered_finite(reader);
    ASSERT_TRUE(tree) << text;
    iidm::IidmDocument doc;
    iidm::JiidmTokens t;
    ASSERT_TRUE(iidm::scan_jiidm_tokens(text, doc.texts, t)) << text;
    EXPECT_EQ(walk(*tree, t, 0), t.size()) << text;
  }
}

// Number tokens hold the text the tree's value converts to, with its kind:
// texts taken as written (the shapes the repr writes back) and texts
// rewritten, at the limits of each shape, with room behind them and at
// the end of the input.
TEST(JiidmTokens, NumbersHoldTheTextsOfTheirValues) {
  std::vector<std::string> numbers = {
      "0", "7", "-7", "-0", "1234567890123456", "12345678901234567", "-1234567890123456",
      "18446744073709551615", "18446744073709551616", "-9223372036854775808", "0.0", "-0.0",
      "1.0", "100.0", "-200.0", "0.5", "0.16", "10.50", "1.00", "0.0001", "0.00012", "0.00001",
      "-0.0009", "0.000", "123456789012345.0", "123456789012345.6", "12345678901234.5",
      "0.123456789012345", "0.1234567890123456", "0.000123456789012345",
      "0.0001234567890123456", "9007199254740993.0", "1.7976931348623157", "4.35", "2.675",
      "0.1e1", "1E2", "1e-5", "5e-324", "1.5E+16", "12345678901234567890.5",
      "1.00000000000000000001",
      // Exponent forms: zeros, signs, the repr window's ends, the normal
      // range's, significands of 15 digits and more, exponents of 1 to 4
      // digits.
      "0E0", "-0.0E0", "0.000E-7", "1.57E-5", "-6.612E-4", "2.0e+3", "12.5E-6", "0.00125E3",
      "1.000E2", "100E-2", "1.0E15", "9.99E15", "1.0E16", "1E-4", "1.0E-5", "-1e5",
      "1.23456789012345E-300", "1.23456789012345E300", "1E-301", "1E301", "1E0005",
      "4.4999999999999996E-5", "1.2345678901234567E-5", "123456789012345678901E-5",
      "0.000000000000000000001E5"};
  // Significands of 15 and 16 digits at exponents across the repr window.
  for (const char* digits : {"1", "123456789012345", "1234567890123456"}) {
    const std::string d = digits;
    for (int e = -7; e <= 18; ++e) {
      numbers.push_back(d.substr(0, 1) + (d.size() > 1 ? "." + d.substr(1) : "") + "E" +
                        std::to_string(e));
      numbers.push_back("-" + d + "e" + std::to_string(e));
    }
  }
  // Decimals of 14 to 17 digits placed around the point.
  for (const char* digits : {"31415926535897", "314159265358979", "3141592653589793",
                             "99999999999999999", "10000000000000001"}) {
    const std::string d = digits;
    for (std::size_t at = 1; at < d.size(); ++at) numbers.push_back(d.substr(0, at) + "." + d.substr(at));
    numbers.push_back("0." + d);
    numbers.push_back("-0.00" + d);
  }
  for (const std::string& number : numbers) {
    for (const std::string& text : {"[" + number + "]", "[" + number + std::string(60, ' ') + "]"}) {
      core::json::Reader reader(text);
      auto tree = core::json::parse_ordered_finite(reader);
      ASSERT_TRUE(tree) << number;
      const auto& value = tree->as_array()[0];
      iidm::IidmDocument doc;
      iidm::JiidmTokens t;
      ASSERT_TRUE(iidm::scan_jiidm_tokens(text, doc.texts, t)) << number;
      ASSERT_EQ(t.size(), 2u);
      EXPECT_EQ(t[1].kind, value.kind()) << number;
      EXPECT_EQ(t[1].string(), iidm::jiidm_scalar_text(value)) << number;
    }
  }
}

}  // namespace

// The element names told apart by length and bytes read as the text
// comparisons they replace: every name the reader acts on, its digit
// forms, and near misses (a digit out of range, a prefix, a longer name,
// letter case, a prefix with its colon).
TEST(IidmParts, ElementClassesMatchTheNameComparisons) {
  using K = iidm::ElementKind;
  auto reference = [](std::string_view name) -> iidm::ElementClass {
    static const std::map<std::string_view, K, std::less<>> kPlain = {
        {"network", K::network},
        {"substation", K::substation},
        {"voltageLevel", K::voltage_level},
        {"busbarSection", K::busbar_section},
        {"internalConnection", K::internal_connection},
        {"bus", K::bus},
        {"switch", K::switch_element},
        {"area", K::area},
        {"voltageLevelRef", K::voltage_level_ref},
        {"areaBoundary", K::area_boundary},
        {"zipModel", K::zip_model},
        {"exponentialModel", K::exponential_model},
        {"shuntLinearModel", K::shunt_linear_model},
        {"section", K::section},
        {"minMaxReactiveLimits", K::min_max_reactive_limits},
        {"reactiveCapabilityCurve", K::reactive_capability_curve},
        {"point", K::point},
        {"tieLine", K::tie_line},
        {"hvdcLine", K::hvdc_line},
        {"dcNode", K::dc_node},
        {"dcLine", K::dc_line},
        {"dcGround", K::dc_ground},
        {"dcSwitch", K::dc_switch},
        {"voltageSourceConverter", K::voltage_source_converter},
        {"lineCommutatedConverter", K::line_commutated_converter},
        {"droopCurve", K::droop_curve},
        {"segment", K::segment},
        {"pccTerminal", K::pcc_terminal},
        {"extension", K::extension},
        {"activePowerControl", K::active_power_control},
        {"step", K::step},
        {"alias", K::alias},
        {"property", K::property},
        {"slackTerminal", K::slack_terminal},
        {"terminalRef", K::terminal_ref},
        {"temporaryLimit", K::temporary_limit},
        {"regulatingTerminal", K::regulating_terminal},
        {"busBreakerTopology", K::bus_breaker_topology},
        {"nodeBreakerTopology", K::node_breaker_topology},
        {"shuntNonLinearModel", K::shunt_non_linear_model},
        {"permanentLimit", K::permanent_limit},
        {"selectedOperationalLimitsGroup", K::selected_operational_limits_group},
        {"load", K::load},
        {"generator", K::generator},
        {"battery", K::battery},
        {"shunt", K::shunt},
        {"shuntCompensator", K::shunt_compensator},
        {"staticVarCompensator", K::static_var_compensator},
        {"danglingLine", K::dangling_line},
        {"boundaryLine", K::boundary_line},
        {"line", K::line},
        {"twoWindingsTransformer", K::two_windings_transformer},
        {"threeWindingsTransformer", K::three_windings_transformer},
        {"vscConverterStation", K::vsc_converter_station},
        {"lccConverterStation", K::lcc_converter_station},
    };
    if (auto it = kPlain.find(name); it != kPlain.end()) return {it->second, 0};
    // The names read with a side or leg: the bare name or one digit 1 to 3.
    static const std::pair<std::string_view, K> kSided[] = {
        {"ratioTapChanger", K::ratio_tap_changer},
        {"phaseTapChanger", K::phase_tap_changer},
        {"activePowerLimits", K::active_power_limits},
        {"apparentPowerLimits", K::apparent_power_limits},
        {"currentLimits", K::current_limits},
        {"operationalLimitsGroup", K::operational_limits_group},
    };
    for (const auto& [base, kind] : kSided) {
      if (!name.starts_with(base)) continue;
      const std::string_view rest = name.substr(base.size());
      if (rest.empty()) return {kind, 0};
      if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '3')
        return {kind, static_cast<std::uint8_t>(rest[0] - '0')};
    }
    return {};
  };
  std::vector<std::string> names = {"",
                                    "n",
                                    "Network",
                                    "iidm:network",
                                    "networks",
                                    "ratioTapChanger0",
                                    "ratioTapChanger4",
                                    "ratioTapChanger12",
                                    "currentLimits ",
                                    "operationalLimitsGroups",
                                    "operationalLimitsGroup0",
                                    "selectedOperationalLimitsGroup1",
                                    "lin",
                                    "lines",
                                    "busbar",
                                    "twoWindingsTransformerX",
                                    std::string("load\0", 5),
                                    std::string(40, 'a'),
                                    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                                    "stepx",
                                    "Step"};
  const std::vector<std::string> bases = {
      "network", "substation", "voltageLevel", "busbarSection", "internalConnection", "bus",
      "switch", "area", "voltageLevelRef", "areaBoundary", "zipModel", "exponentialModel",
      "shuntLinearModel", "section", "minMaxReactiveLimits", "reactiveCapabilityCurve", "point",
      "tieLine", "hvdcLine", "dcNode", "dcLine", "dcGround", "dcSwitch", "voltageSourceConverter",
      "lineCommutatedConverter", "droopCurve", "segment", "pccTerminal", "extension",
      "activePowerControl", "step", "alias", "property", "slackTerminal", "terminalRef",
      "temporaryLimit", "regulatingTerminal", "busBreakerTopology", "nodeBreakerTopology",
      "shuntNonLinearModel", "permanentLimit", "selectedOperationalLimitsGroup",
      "operationalLimitsGroup", "ratioTapChanger", "phaseTapChanger", "activePowerLimits",
      "apparentPowerLimits", "currentLimits", "load", "generator", "battery", "shunt",
      "shuntCompensator", "staticVarCompensator", "danglingLine", "boundaryLine", "line",
      "twoWindingsTransformer", "threeWindingsTransformer", "vscConverterStation",
      "lccConverterStation"};
  for (const std::string& b : bases) {
    names.push_back(b);
    for (const char* tail : {"0", "1", "2", "3", "4", "11", "s"}) names.push_back(b + tail);
    names.push_back(b.substr(0, b.size() - 1));
    std::string upper = b;
    upper[0] = static_cast<char>(upper[0] - 32);
    names.push_back(upper);
    std::string last = b;
    last.back() = static_cast<char>(last.back() ^ 1);
    names.push_back(last);
  }
  std::size_t known = 0;
  for (const std::string& n : names) {
    const iidm::ElementClass expected = reference(n);
    const iidm::ElementClass got = iidm::classify_element(n);
    EXPECT_EQ(got.kind, expected.kind) << n;
    EXPECT_EQ(got.digit, expected.digit) << n;
    if (expected.kind != K::other) ++known;
  }
  // Every base name, and three digit forms of each of the six sided names.
  EXPECT_EQ(known, bases.size() + 6 * 3);
}

// Records keep the place of the voltage level they were read in; the
// builder checks it against the level's id and finds the level by id where
// it does not match, so a stale or absent place changes nothing.
TEST(IidmParts, LevelPlacesOfRecordsAreCheckedBeforeUse) {
  auto build = [](auto scramble) {
    tx::collect::FindingCollector findings;
    auto d = tx::format::iidm::read_jiidm_document(kelvane::testing::kIidmFixtureJson);
    EXPECT_TRUE(d);
    if (!d) return std::string();
    iidm::IidmDocument doc;
    doc.json = true;
    if (auto e = iidm::read_jiidm_events(d.value().iidm_namespace, d.value().extension_versions,
                                          doc, "network", d.value().network.as_object(),
                                          std::nullopt, 1, findings))
      return "ERROR " + e->display();
    EXPECT_GE(doc.voltage_levels.size(), 2u);
    std::size_t hinted = 0;
    auto hint = [&](std::uint32_t& place) {
      hinted += place != UINT32_MAX;
      place = scramble(place, static_cast<std::uint32_t>(doc.voltage_levels.size()));
    };
    for (auto& r : doc.buses) hint(r.level_place);
    for (auto& r : doc.switches) hint(r.level_place);
    for (auto& r : doc.busbar_sections) hint(r.level_place);
    for (auto& r : doc.internal_connections) hint(r.level_place);
    EXPECT_GT(hinted, 4u);
    auto r = iidm::build_network_entry(std::move(doc), findings);
    if (!r) return "ERROR " + r.error().display();
    auto w = kelvane::testing::xiidm_written(r.value());
    return stored::network_compact(r.value()) + (w ? w.value().text : w.error().display());
  };
  const std::string as_read = build([](std::uint32_t p, std::uint32_t) { return p; });
  ASSERT_EQ(as_read.rfind("ERROR", 0), std::string::npos) << as_read;
  EXPECT_EQ(build([](std::uint32_t, std::uint32_t) { return UINT32_MAX; }), as_read);
  EXPECT_EQ(build([](std::uint32_t p, std::uint32_t n) { return (p + 1) % n; }), as_read);
  EXPECT_EQ(build([](std::uint32_t, std::uint32_t n) { return n; }), as_read);
}
