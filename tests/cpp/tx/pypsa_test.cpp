/*
 * Checks reading and writing of PyPSA CSV folders against in-memory cases. A map of file name to
 * text becomes a folder view, which the static reader, the snapshot reader or the entry probe
 * fetches from; what the writer produces can be put back into such a map and read again, so both
 * directions meet in one test. Error and note texts are compared word for word, so a change of
 * wording in the format code shows up here. Other tests give one content in two spellings, or hold
 * a short way of parsing against the full decimal reader, and ask for equal results. The snapshot
 * thread count is set outside any object, so a test that changes it has to put it back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/text/decimal.hpp"
#include "tx/format/pypsa/csv.hpp"
#include "tx/format/pypsa/reader.hpp"
#include "tx/format/pypsa/writer.hpp"
#include "written_notes.hpp"

namespace py = kelvane::tx::format::pypsa;
namespace net = kelvane::tx::network;

namespace {

using Files = std::map<std::string, std::string>;

// The files and the notes of the report the writer filled.
struct PypsaWritten {
  // In the order the writer produced them, which FilesAndRoundTrip compares.
  std::vector<py::Artifact> artifacts;
  std::vector<kelvane::core::diagnostic::Diagnostic> notes;
};
// The writer fills the report that `noted` hands to the lambda, and the files and notes are then
// moved out of the pair it returns. Notes keep their own codes: FilesAndRoundTrip gets a
// READ.PYPSA code back through here although the family passed is the EMIT one.
PypsaWritten py_written(const net::BalancedNetwork& n) {
  auto w = kelvane::testing::noted(kelvane::core::diagnostic::codes::EMIT_PYPSA_FAMILY,
                                   [&](auto& report) { return py::write_folder(n, report); });
  return PypsaWritten{std::move(w.out.artifacts), std::move(w.notes)};
}

// Buses 1..n at one base voltage, the first a reference bus.
std::vector<net::Bus> numbered_buses(int n, double kv) {
  // Needs n of at least 1, because the first bus is written to unconditionally below. Bus id k
  // sits at index k - 1, so a test that changes buses[2] changes bus 3.
  std::vector<net::Bus> buses(n);
  for (int i = 0; i < n; ++i) {
    buses[i].id = i + 1;
    buses[i].base_kv = kv;
    buses[i].area = buses[i].zone = 1;  // as a PyPSA folder reads back
  }
  buses[0].kind = net::BusType::ref;
  return buses;
}

// Entries come out in the byte order of the map's keys, so `loads-p.csv` is listed before
// `loads-p_set.csv` ('.' sorts below '_'). Tests in which two files set one field depend on that
// order.
py::FolderView folder(Files files) {
  py::FolderView v;
  // The names are copied before the map is moved from on the next statement; the other way round
  // the listing could come out empty.
  for (const auto& [name, _] : files) v.entries.push_back(name);
  // The fetch callback outlives this call, so it shares ownership of the map instead of referring
  // to the parameter. Copies of the view then serve the same texts.
  auto shared = std::make_shared<Files>(std::move(files));
  v.fetch = [shared](std::string_view name) -> kelvane::core::Result<std::string> {
    // A name that is not in the map throws std::out_of_range here instead of giving an error
    // result.
    return shared->at(std::string(name));
  };
  v.folder_name = "case";
  return v;
}

// The notes are filled whether or not the read succeeded, so `net` has to be checked before its
// value is used.
struct PypsaTestRead {
  kelvane::tx::TxResult<net::BalancedNetwork> net;
  std::vector<std::string> notes;
};

// Runs the static reader and keeps just the message of each finding, without its code. Expected
// notes of the reading tests therefore have no code prefix, unlike those of the writing tests.
PypsaTestRead read(Files files) {
  kelvane::tx::collect::FindingCollector c;
  auto r = py::read_folder(folder(std::move(files)), c, {});
  std::vector<std::string> notes;
  for (const auto& d : c.findings) notes.push_back(d.message());
  return {std::move(r), std::move(notes)};
}

// For input that must be refused. If the read succeeds after all, the expectation records the
// failure and an empty string comes back, so a caller searching it for a message fails as well
// instead of asking a good result for its error.
std::string failure(Files files) {
  auto r = read(std::move(files));
  EXPECT_FALSE(r.net.ok());
  return r.net.ok() ? "" : r.net.error().fmt_display();
}

// A lexing failure is recorded and gives no records, so the caller's comparison still runs. The
// name `t.csv` matters only for error texts.
std::vector<std::vector<std::string>> records(std::string_view text) {
  auto r = py::lex(text, "t.csv");
  EXPECT_TRUE(r.ok());
  return r.ok() ? r.value() : std::vector<std::vector<std::string>>{};
}

}  // namespace

// Covers the lexer first, then the table built on it, then the typed cell accessors and the
// quoting used for output.
TEST(PypsaCsv, LexicalRules) {
  using R = std::vector<std::vector<std::string>>;
  // A last line without a line end still counts as a record, and CRLF and LF give the same
  // records.
  EXPECT_EQ(records("a,b\r\n1,2"), (R{{"a", "b"}, {"1", "2"}}));
  EXPECT_EQ(records("a,b\n1,2\n"), (R{{"a", "b"}, {"1", "2"}}));
  // A carriage return that no line feed follows is data, so `b`, the return and `1` form one
  // field.
  EXPECT_EQ(records("a,b\r1,2"), (R{{"a", "b\r1", "2"}}));
  // A quote may open in the middle of a field: `a`, then the quoted `b,c`, then `d` join into the
  // single field `ab,cd`.
  EXPECT_EQ(records("a\"b,c\"d\n"), (R{{"ab,cd"}}));
  EXPECT_EQ(records("\"x\"\"y\",\"1,2\"\n,\n"), (R{{"x\"y", "1,2"}, {"", ""}}));
  // Records keep their own widths; the lexer neither pads nor refuses short ones. In the last line
  // a quoted part, a bare `r` and a second quoted part join into one field, and the doubled quote
  // inside the second part stands for one quote character.
  EXPECT_EQ(records("a,b,c\n1\n2,3\n\"p\rq\"r\"\"\"s\"\n"),
            (R{{"a", "b", "c"}, {"1"}, {"2", "3"}, {"p\rqr\"s"}}));
  // The quote opened before `2` is still open at the end of the text, which is an error and not a
  // field that ends there.
  auto bad = py::lex("a,b\n1,\"2", "t.csv");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().fmt_display(),
            "PyPSA CSV read error: t.csv: unterminated quoted field (unbalanced `\"`)");

  // The byte order mark is dropped, and the empty line and the line of spaces are skipped, while
  // `,` counts as a row. That leaves two rows.
  auto t = py::decode_table("\xEF\xBB\xBFx,p,p,\n\n  \n1,2,3,4\n,\n", "t.csv");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.value().size(), 2u);
  EXPECT_EQ(t.value().cell_text(0, "x"), "1");
  // Two columns are called `p`, and the later one answers: 3, not 2. The unnamed fourth column can
  // be asked for by the empty name.
  EXPECT_EQ(t.value().cell_text(0, "p"), "3");
  EXPECT_EQ(t.value().cell_text(0, ""), "4");
  // An empty cell reads as absent, not as an empty text.
  EXPECT_FALSE(t.value().cell_text(1, "x"));
  // Column names asked through one reused buffer, and more names than the
  // table keeps answers for, each find their own column.
  for (int round = 0; round < 2; ++round) {
    for (std::string column : {"x", "p", "q", ""}) {
      const auto cell = t.value().cell_text(0, column);
      if (column == "q")
        EXPECT_FALSE(cell);
      else
        EXPECT_EQ(cell, column == "x" ? "1" : column == "p" ? "3" : "4") << column;
    }
    for (int k = 0; k < 40; ++k) EXPECT_FALSE(t.value().cell_text(0, "c" + std::to_string(k)));
  }
  // Nothing but a byte order mark is a valid table without columns, not an error.
  auto empty = py::decode_table("\xEF\xBB\xBF", "t.csv");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().header_width(), 0u);
  // The literal is split because a hex escape takes every hex digit after it: written as one,
  // `\xBFab` would be a single escape. The reported index counts from behind the mark, so `a` and
  // `b` are 0 and 1 and the bad byte is 2.
  auto utf = py::decode_table(
      "\xEF\xBB\xBF"
      "ab\xFF",
      "t.csv");
  ASSERT_FALSE(utf.ok());
  EXPECT_EQ(utf.error().fmt_display(),
            "PyPSA CSV read error: `t.csv` is not valid UTF-8: invalid utf-8 sequence of 1 bytes "
            "from index 2");

  // Neither accessor trims: ` 1` is no number and ` true` is no flag. The flag ignores letter
  // case, and a word it does not know, such as `yes`, reads as absent and not as false.
  auto cells = py::decode_table("n,active\n 1,TRUE\n1e3,False\n.5,yes\ninf, true\n", "t.csv");
  ASSERT_TRUE(cells.ok());
  const auto& c = cells.value();
  EXPECT_FALSE(c.number_cell(0, "n"));
  EXPECT_EQ(c.number_cell(1, "n"), 1000.0);
  EXPECT_EQ(c.number_cell(2, "n"), 0.5);
  EXPECT_TRUE(std::isinf(*c.number_cell(3, "n")));
  EXPECT_EQ(c.active_flag(0), true);
  EXPECT_EQ(c.active_flag(1), false);
  EXPECT_FALSE(c.active_flag(2));
  EXPECT_FALSE(c.active_flag(3));
  EXPECT_EQ(py::quote_field("a\"b"), "\"a\"\"b\"");
  // A lone carriage return is left unquoted, which fits the lexer's rule that it is plain data.
  EXPECT_EQ(py::quote_field("\r"), "\r");
}

// The seed is fixed, so every run tries the same 4000 texts and a failure can be repeated.
TEST(PypsaCsv, TextsWithoutQuotesLexAsWithThem) {
  // A text without quotes or carriage returns is split where it lies; the
  // same text with its first cell quoted goes through the quote-aware
  // scanner. Lengths cross the sixteen-byte blocks of the first.
  std::mt19937 rng(46105);
  // A char array has no terminating zero, so `sizeof` is exactly the number of characters to draw
  // from.
  const char alphabet[] = {'a', '7', ',', '\n', ' ', '.'};
  for (int k = 0; k < 4000; ++k) {
    std::string text;
    // Lengths run from 0 to 69, which is up to four full blocks of sixteen bytes and a tail of
    // five.
    const int n = static_cast<int>(rng() % 70);
    for (int i = 0; i < n; ++i) text += alphabet[rng() % sizeof alphabet];
    // With neither a comma nor a line feed in the text, `cut` is npos and the whole text is the
    // first cell. The check below keeps `substr` from being called with npos as its start, which
    // would throw.
    const std::size_t cut = text.find_first_of(",\n");
    const std::string first = text.substr(0, cut);
    // As an example, `7a,.` becomes `"7a",.`: the content is the same, but there is now a quote in
    // the text. An empty text becomes `""`, and both must give the same records.
    const std::string quoted =
        "\"" + first + "\"" + (cut == std::string::npos ? "" : text.substr(cut));
    ASSERT_EQ(records(text), records(quoted)) << text;
  }
}

TEST(PypsaCsv, ShortDecimalsReadAsTheFullReader) {
  // Texts of at most eight bytes after a sign are read as one word; every
  // text must give what the full reader gives, bit for bit.
  const kelvane::core::text::DecimalOpts words{.words = true};
  // Every text goes through one cache, so an answer wrongly kept from an earlier text would show
  // as a mismatch. An ASSERT inside a lambda leaves just the lambda, so the remaining texts are
  // still checked.
  auto check = [&](py::NumberCache& cache, const std::string& t) {
    auto want = kelvane::core::text::parse_decimal(t, kelvane::core::text::DecimalGrammar::Std,
                                                   words);
    auto got = cache.parse(t);
    ASSERT_EQ(got.has_value(), want.has_value()) << "[" << t << "]";
    if (got) {
      // Comparing the bits tells -0 from 0 and lets a NaN match itself, neither of which `==`
      // would do.
      std::uint64_t a, b;
      std::memcpy(&a, &*got, 8);
      std::memcpy(&b, &*want, 8);
      EXPECT_EQ(a, b) << "[" << t << "]";
    }
  };
  py::NumberCache cache;
  // Many of these sit on the limit of eight bytes after the sign: `-12345678` is just within it
  // and `123456789` just beyond. `/` and `:` are the characters next to `0` and `9` in ASCII,
  // where a loose digit test would let them in. The `\x80` literal is split so that the `1` does
  // not become part of the escape.
  for (const char* t :
       {"0",        "-0",        "+0",        ".",         "-.",        "+.5",      "5.",
        ".5",       "-.5",       "..5",       "5..",       "1.2.3",     "12345678", "1234567.",
        ".1234567", "-12345678", "+1234567.", "123456789", ".12345678", "99999999", "00000000",
        "0.000001", "1e5",       "1E-5",      "-1e+3",     "inf",       "-nan",     "1,5",
        "1 5",      " 15",       "15 ",       "1/5",       "1:5",       "\x80" "1",  "1\xff",
        "--1",      "-+1",       "+",         "-",         "0x1F",      "9.9999999", "1.0000001"})
    check(cache, t);
  std::mt19937 rng(8760);
  const char alphabet[] = "0123456789.-+e/:\x80 ";
  for (int k = 0; k < 200000; ++k) {
    std::string t;
    const int n = static_cast<int>(rng() % 11);
    for (int i = 0; i < n; ++i) {
      // Three draws in four give a digit, each digit equally likely, so many texts are real
      // numbers. The rest come from the whole alphabet, where 1 is taken off because `sizeof` of a
      // string literal counts its terminating zero.
      const unsigned r = rng() % 40;
      t += r < 30 ? static_cast<char>('0' + r % 10) : alphabet[rng() % (sizeof alphabet - 1)];
    }
    check(cache, t);
  }
}

// One folder holds a row or two of each static table together with files the reader has to pass
// over. The figures are small enough to check the unit conversions by hand.
TEST(PypsaRead, StaticFolder) {
  auto r = read({
      {"network.csv", "name,kelvane_base_mva\nN,100\n"},
      {"buses.csv", "name,v_nom,x,y\n10,100,7,50\n20,100,,\n+30,100,,\n"},
      {"loads.csv", "name,bus,p_set,q_set,active\nl,10,5,1,0\n"},
      {"generators.csv",
       "name,bus,control,p_nom,p_set,marginal_cost,marginal_cost_quadratic,p_max_pu\n"
       "g1,10,Slack,,-50,20,,0.5\ng2,20,pv,200,10,,0.01,\ng3,20,Slack,,,,,\ng4,20,PV,,,,,\n"},
      {"lines.csv", "name,bus0,bus1,r,x,b\nL,10,20,1,10,0.0001\n"},
      {"transformers.csv", "name,bus0,bus1,s_nom,r,x,b\nT,20,+30,50,0.01,0.1,0.001\n"},
      {"shunt_impedances.csv", "name,bus,g\ns,20,0.001\n"},
      {"links.csv", "name,bus0,bus1,efficiency,p_set\nk,10,20,0.97,100\n"},
      {"storage_units.csv", "name,bus,p_nom,max_hours\ns,10,10,4\n"},
      {"extra.CSV", "a\n"},
      {"loads-p_set.csv", "snapshot\n"},
      {"notes.txt", ""},
      {"sub/x.csv", ""},
  });
  ASSERT_TRUE(r.net.ok()) << r.net.error().fmt_display();
  const auto& n = r.net.value();
  EXPECT_EQ(n->name, "N");
  EXPECT_EQ(n->base_mva, 100.0);
  const auto& b = *n->buses;
  EXPECT_EQ(b[0].id, 10u);
  // The bus is named `+30`: its id is the number, but the transformer refers to it by the text
  // `+30`. NamesAndRefusals shows that `30` would not find such a bus.
  EXPECT_EQ(b[2].id, 30u);
  EXPECT_FALSE(b[0].name);
  EXPECT_EQ(b[0].kind, net::BusType::ref);
  EXPECT_EQ(b[1].kind, net::BusType::pv);  // Slack then PV: the later row wins
  EXPECT_TRUE(b[0].location);
  EXPECT_FALSE(b[1].location);
  EXPECT_FALSE(n->loads->at(0).in_service);
  const auto& g = *n->generators;
  // g1 states no p_nom, so the size of its p_set, 50, stands in for it, and p_max_pu 0.5 gives 25.
  EXPECT_EQ(g[0].pmax, 25.0);
  // Coefficients run from the highest power down. A marginal cost alone gives a linear cost with
  // two terms; a quadratic cost alone gives three, with zero for the missing linear one.
  EXPECT_EQ(g[0].cost->coeffs, (std::vector<double>{20.0, 0.0}));
  EXPECT_EQ(g[1].cost->coeffs, (std::vector<double>{0.01, 0.0, 0.0}));
  // This is the base of the case, not the generator's p_nom, which is 200.
  EXPECT_EQ(g[1].mbase, 100.0);
  const auto& br = *n->branches;
  // Lines are stated in ohms and siemens. The base impedance is 100 kV squared over 100 MVA, or
  // 100 ohms, so r is 1 / 100, x is 10 / 100 and b is 0.0001 * 100.
  EXPECT_DOUBLE_EQ(br[0].r, 0.01);
  EXPECT_DOUBLE_EQ(br[0].x, 0.1);
  EXPECT_DOUBLE_EQ(br[0].b, 0.01);
  // Transformers are stated per unit on their own s_nom. Going from 50 to 100 MVA doubles the
  // impedance, 0.01 to 0.02, and halves the admittance, 0.001 to 0.0005.
  EXPECT_DOUBLE_EQ(br[1].r, 0.02);
  EXPECT_DOUBLE_EQ(br[1].b, 0.0005);
  // Without a `model` column the whole shunt is put at the from end.
  EXPECT_EQ(br[1].charging->b_to, 0.0);
  EXPECT_EQ(br[1].tap, 1.0);
  // 0.001 siemens at 100 kV is 0.001 * 100 * 100 = 10 MW.
  EXPECT_DOUBLE_EQ(n->shunts->at(0).g, 10.0);
  // Of the 100 sent, an efficiency of 0.97 loses 3, so 97 arrive.
  EXPECT_DOUBLE_EQ(n->hvdc->at(0).pt, 100 - (1 - 0.97) * 100);
  // Energy is p_nom times max_hours, 10 * 4.
  EXPECT_EQ(n->storage->at(0).energy_rating, 40.0);
  // The list is compared whole, so it also shows what draws no note: `notes.txt` and the file in a
  // subfolder pass silently, while `extra.CSV` is reported, its extension matching in capitals
  // too.
  EXPECT_EQ(r.notes,
            (std::vector<std::string>{
                "links.csv: 1 links read as HVDC lines; PyPSA links carry no reactive or voltage "
                "data (q limits 0, voltage setpoints 1.0)",
                "`extra.CSV` ignored: only the static element tables are read (time series and "
                "other tables are not modeled)",
                "`loads-p_set.csv` ignored: only the static element tables are read (time series "
                "and other tables are not modeled)"}));
}

TEST(PypsaRead, NamesAndRefusals) {
  // Gives each bus as `id`, or `id:name` where the reader kept a name. A refused read gives an
  // empty list, which matches none of the expectations.
  auto ids = [](std::string buses) {
    auto r = read({{"buses.csv", "name,v_nom\n" + buses}});
    std::vector<std::string> out;
    if (!r.net.ok()) return out;
    for (const auto& b : *r.net.value()->buses)
      out.push_back(std::to_string(b.id) + (b.name ? ":" + *b.name : ""));
    return out;
  };
  using S = std::vector<std::string>;
  // 0 does not serve as a bus id, and one unusable name renumbers all buses from 1 and keeps the
  // texts as names.
  EXPECT_EQ(ids("0,1\n1,1\n"), (S{"1:0", "2:1"}));
  // `7` and `07` are different names but the same number, so they cannot both be ids and the buses
  // are renumbered. `3` and `+03` below collide in the same way.
  EXPECT_EQ(ids("7,1\n07,1\n"), (S{"1:7", "2:07"}));
  EXPECT_EQ(ids("5,1\n3,1\n"), (S{"5", "3"}));
  // Numbers out of order are ids while they are distinct.
  EXPECT_EQ(ids("5,1\n3,1\n9,1\n4,1\n"), (S{"5", "3", "9", "4"}));
  EXPECT_EQ(ids("3,1\n2,1\n+03,1\n"), (S{"1:3", "2:2", "3:+03"}));
  const std::string pre = "PyPSA CSV read error: ";
  // The message need only occur somewhere in the error. Rows are counted from 1 without the
  // header. A transformer that states no s_nom has 0, on which its impedance cannot be rebased,
  // and the last id, 2 to the power 63, is one more than an int64 can hold.
  struct Case {
    Files files;
    std::string message;
  } cases[] = {
      {{{"loads.csv", "bus\n"}}, "missing required `buses.csv`"},
      {{{"buses.csv", "name,v_nom\n,1\n"}}, "buses.csv row 1: missing bus name"},
      {{{"buses.csv", "name,v_nom\na,1\na,1\n"}}, "buses.csv: duplicate bus name `a`"},
      {{{"buses.csv", "name,v_nom\na,nan\n"}},
       "buses.csv row 1: required column `v_nom` is missing or not numeric"},
      {{{"buses.csv", "name,v_nom\n1,1\n2,1\n+30,1\n"}, {"loads.csv", "bus\n30\n"}},
       "loads.csv row 1: column `bus` references unknown bus `30`"},
      {{{"buses.csv", "name,v_nom\na,1\n"}, {"loads.csv", "bus,p_set\n,1\n"}},
       "loads.csv row 1: missing bus reference `bus`"},
      {{{"buses.csv", "name,v_nom\na,1\n"}, {"transformers.csv", "bus0,bus1\na,a\n"}},
       "transformers.csv row 1 (``): s_nom must be positive to rebase impedances (got 0)"},
      {{{"buses.csv", "name,v_nom\n"}}, "case has no buses or DC equipment"},
      {{{"buses.csv", "name,v_nom\n9223372036854775808,1\n"}},
       "bus id 9223372036854775808 is outside the int64 id space"},
  };
  for (const auto& c : cases) {
    auto msg = failure(c.files);
    EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
  }
}

// Writes a small case, compares the files as text, then reads them back. Names, costs and ratings
// are picked so that each meets a special rule of the writer.
TEST(PypsaWrite, FilesAndRoundTrip) {
  net::NetworkBody body;
  body.name = "a,\"b";
  body.base_mva = 100;
  auto buses = numbered_buses(3, 100);
  // Two buses share the name `x`, and the third is called `1`, which is the id of the first. None
  // of these names can serve as a key, so all three buses are written under their ids.
  buses[0].name = "x";
  buses[1].name = "x";
  buses[2].name = "1";
  body.buses = net::Table<net::Bus>(std::move(buses));
  net::Branch line, trafo;
  line.from = 1;
  line.to = 2;
  line.r = 0.01;
  line.x = 0.1;
  trafo.from = 2;
  trafo.to = 3;
  trafo.x = 0.1;
  // The tap is what makes this branch a transformer; `line` leaves it at 0.
  trafo.tap = 1.05;
  trafo.rate_a = 50;
  // With the transformer in the middle, the files show that element names count positions in the
  // branch table: line_1, transformer_2, line_3.
  body.branches = net::Table<net::Branch>(std::vector{line, trafo, line});
  net::Generator g;
  g.bus = 1;
  g.pg = 20;
  g.pmax = 150;
  g.pmin = 30;
  // Infinite limits draw no note about lost q bounds, whereas the generators of
  // ValuesNoColumnHoldsAreNamed, which leave theirs at the defaults, do.
  g.qmax = INFINITY;
  g.qmin = -INFINITY;
  g.mbase = 100;
  // A cubic, highest power first: 5, 0.01, 20, 100. The file has room for the quadratic and the
  // linear term, so 0.01 and 20 are written and the cut is noted.
  g.cost = net::GenCost{2, 0, 0, 4, {5, 0.01, 20, 100}};
  body.generators = net::Table<net::Generator>(std::vector{g});
  const net::BalancedNetwork network(std::move(body));
  auto w = py_written(network);
  std::map<std::string, std::string> files;
  // Kept beside the map because the map sorts its names and would lose the order of writing.
  std::vector<std::string> order;
  for (const auto& a : w.artifacts) {
    files[a.name] = a.text;
    order.push_back(a.name);
  }
  // `loads.csv` is expected although the case has no load, while the tables for shunts, links and
  // storage are left out.
  EXPECT_EQ(order,
            (std::vector<std::string>{"network.csv", "snapshots.csv", "buses.csv", "generators.csv",
                                      "loads.csv", "lines.csv", "transformers.csv"}));
  EXPECT_EQ(files["network.csv"], "name,srid,kelvane_base_mva\n\"a,\"\"b\",4326,100\n");
  EXPECT_EQ(files["snapshots.csv"], ",snapshot\n0,now\n");
  EXPECT_EQ(files["buses.csv"],
            "name,v_nom,v_mag_pu_set,v_mag_pu_min,v_mag_pu_max\n1,100,1,0.9,1.1\n2,100,1,0.9,1.1\n"
            "3,100,1,0.9,1.1\n");
  // p_nom is pmax, 150, so p_max_pu is 1 and p_min_pu is 30 / 150 = 0.2. The control is Slack
  // because the generator stands at the reference bus.
  EXPECT_EQ(files["generators.csv"],
            "name,bus,control,p_nom,p_set,q_set,p_min_pu,p_max_pu,marginal_cost,"
            "marginal_cost_quadratic,active,v_mag_pu_set\ngen_1,1,Slack,150,20,0,0.2,1,20,0.01,"
            "true,1\n");
  // Back to ohms on a base impedance of 100 ohms: 0.01 becomes 1 and 0.1 becomes 10.
  EXPECT_EQ(files["lines.csv"],
            "name,bus0,bus1,r,x,b,g,s_nom,v_ang_min,v_ang_max,active\n"
            "line_1,1,2,1,10,0,0,0,-360,360,true\nline_3,1,2,1,10,0,0,0,-360,360,true\n");
  // The impedance is restated on s_nom, which comes from rate_a: 0.1 * 50 / 100 = 0.05.
  EXPECT_EQ(files["transformers.csv"],
            "name,bus0,bus1,r,x,b,g,s_nom,tap_ratio,phase_shift,active,model\n"
            "transformer_2,2,3,0,0.05,0,0,50,1.05,0,true,t\n");
  std::vector<std::string> notes;
  for (const auto& d : w.notes) notes.push_back(std::string(d.code()) + ": " + d.message());
  // `x` is listed once although two buses carry it.
  EXPECT_EQ(notes,
            (std::vector<std::string>{
                "READ.PYPSA.NAME_REMAPPED: buses.csv: bus names `1`, `x` collide with another "
                "bus name or id; those buses are keyed by their numeric id instead",
                "EMIT.PYPSA.VALUE_TRUNCATED: 1 generator costs truncated to quadratic for PyPSA "
                "marginal cost columns"}));

  Files back;
  for (const auto& a : w.artifacts) back[a.name] = a.text;
  auto r = read(back);
  ASSERT_TRUE(r.net.ok()) << r.net.error().fmt_display();
  const auto& n = r.net.value();
  EXPECT_EQ(n->name, "a,\"b");
  ASSERT_EQ(n->branches->size(), 3u);
  // Lines come back first, then the transformer.
  EXPECT_NEAR(n->branches->at(0).r, 0.01, 1e-15);
  // Impedances were multiplied by a base and divided by it again, so the last bit may differ. The
  // tap is written as it stands and has to come back exactly.
  EXPECT_NEAR(n->branches->at(1).x, 0.1, 1e-15);
  EXPECT_NEAR(n->branches->at(2).x, 0.1, 1e-15);
  EXPECT_EQ(n->branches->at(2).tap, 1.05);
  EXPECT_EQ(n->generators->at(0).pmin, 30);
  EXPECT_EQ(n->buses->at(0).kind, net::BusType::ref);
}

TEST(PypsaSnapshots, SeriesApplication) {
  // The three generators differ in what p_max_pu can scale: g1 has a p_nom of 200, g2 just a p_set
  // of -40, and g3 neither.
  Files base{
      {"buses.csv", "name,v_nom\nb1,100\nb2,100\n"},
      {"loads.csv", "name,bus,p_set\nl1,b2,5\n"},
      {"generators.csv", "name,bus,p_nom,p_set\ng1,b1,200,\ng2,b1,,-40\ng3,b1,,\n"},
      {"snapshots.csv", "name,snapshot\nx,t0\ny,t1\n"},
  };
  // Lays the extra files over a copy of the base folder, replacing any of the same name, so the
  // cases cannot affect each other.
  auto with = [&](Files extra) {
    Files f = base;
    for (auto& [k, v] : extra) f[k] = v;
    return py::read_snapshots(folder(f));
  };
  auto s = with({{"loads-p.csv", "snapshot,l1\nt0,1\nt1,2\n"},
                 {"loads-p_set.csv", "snapshot,l1\nt0,3\nt1,4\n"},
                 {"generators-p_max_pu.csv", "snapshot,g1,g2,g3\nt0,0.5,0.5,0.5\nt1,1,1,1\n"},
                 {"buses-v_ang.csv", "snapshot,b2\nt0,0.5\nt1,0\n"},
                 {"lines-s_max_pu.csv", "snapshot\nt0\nt1\n"}});
  ASSERT_TRUE(s.ok()) << s.error().fmt_display();
  const auto& ser = s.value();
  EXPECT_TRUE(ser.has_series);
  EXPECT_TRUE(ser.has_set_point_series);
  ASSERT_EQ(ser.series.values->size(), 2u);
  EXPECT_EQ(ser.series.time_points->at(1).label, "t1");
  const auto& n0 = ser.series.values->at(0);
  EXPECT_EQ(n0->loads->at(0).p, 3.0);  // loads-p_set.csv is applied after loads-p.csv
  // 0.5 of g1's 200 is 100; g2 falls back on the size of its p_set, 0.5 * 40 = 20; g3 has nothing
  // to scale and gets 0.
  EXPECT_EQ(n0->generators->at(0).pmax, 100.0);
  EXPECT_EQ(n0->generators->at(1).pmax, 20.0);
  EXPECT_EQ(n0->generators->at(2).pmax, 0.0);
  // The angle is stated in radians and held in degrees; the factor is 180 / pi.
  EXPECT_EQ(n0->buses->at(1).va, 0.5 * 57.29577951308232);
  EXPECT_EQ(ser.series.values->at(1)->loads->at(0).p, 4.0);
  // A series of a kind that is not applied is reported as a finding and does not fail the read.
  bool unsupported = std::any_of(ser.findings.begin(), ser.findings.end(), [](const auto& d) {
    return d.message() ==
           "`lines-s_max_pu.csv` is outside the snapshot-local series profile; retained for exact "
           "same format writing";
  });
  EXPECT_TRUE(unsupported);

  // Each of these stops the whole read. An empty cell is refused here, while an empty cell in a
  // static table can simply mean that nothing is stated.
  struct Case {
    Files extra;
    std::string message;
  } cases[] = {
      {{{"loads-p.csv", "snapshot,l1\nt0,1\nt1,2\nt2,3\n"}},
       "`loads-p.csv` states 3 rows for 2 snapshots"},
      {{{"loads-p.csv", "snapshot,l9\nt0,1\nt1,2\n"}},
       "`loads-p.csv` column `l9` names no element of its table"},
      {{{"loads-p.csv", "snapshot,l1\nt0,1\nt1,\n"}},
       "`loads-p.csv` column `l1` row 2: not a number"},
      {{{"snapshots.csv", "snapshot\nt0\n\"\"\n,\n"}}, "snapshots.csv row 2: empty snapshot label"},
  };
  for (const auto& c : cases) {
    auto r = with(c.extra);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_NE(r.error().fmt_display().find(c.message), std::string::npos)
        << r.error().fmt_display();
  }
  // A snapshot whose values for a table equal an earlier snapshot's
  // shares that table; one equal in every table to the previous snapshot,
  // or to one earlier snapshot, shares the whole network.
  Files four = base;
  // As pairs of load and p_max_pu the snapshots are t0 (3, 0.5), t1 (3, 1), t2 and t3 (4, 1), t4
  // (3, 0.5), t5 (4, 0.5), t6 (0, 0.5) and t7 (-0, 0.5). So t3 repeats t2, t4 repeats t0, and t5
  // is a new pair of values that each occurred before.
  four["snapshots.csv"] = "snapshot\nt0\nt1\nt2\nt3\nt4\nt5\nt6\nt7\n";
  four["loads-p_set.csv"] = "snapshot,l1\nt0,3\nt1,3\nt2,4\nt3,4\nt4,3\nt5,4\nt6,0\nt7,-0\n";
  four["generators-p_max_pu.csv"] =
      "snapshot,g1\nt0,0.5\nt1,1\nt2,1\nt3,1\nt4,0.5\nt5,0.5\nt6,0.5\nt7,0.5\n";
  auto shared = py::read_snapshots(folder(four));
  ASSERT_TRUE(shared.ok()) << shared.error().fmt_display();
  const auto& v = *shared.value().series.values;
  ASSERT_EQ(v.size(), 8u);
  EXPECT_EQ(v[0]->loads->at(0).p, 3.0);
  EXPECT_EQ(v[1]->loads->at(0).p, 3.0);
  EXPECT_EQ(v[2]->loads->at(0).p, 4.0);
  EXPECT_EQ(v[3]->loads->at(0).p, 4.0);
  EXPECT_EQ(v[0]->generators->at(0).pmax, 100.0);
  EXPECT_EQ(v[1]->generators->at(0).pmax, 200.0);
  EXPECT_EQ(v[2]->generators->at(0).pmax, 200.0);
  EXPECT_TRUE(v[1]->loads.same_storage(v[0]->loads));
  EXPECT_FALSE(v[1]->generators.same_storage(v[0]->generators));
  EXPECT_TRUE(v[2]->generators.same_storage(v[1]->generators));
  EXPECT_FALSE(v[2]->loads.same_storage(v[1]->loads));
  EXPECT_TRUE(v[3].same_body(v[2]));
  // No series touches the buses, so their table is shared throughout.
  EXPECT_TRUE(v[0]->buses.same_storage(v[3]->buses));
  EXPECT_TRUE(v[4].same_body(v[0]));
  // t5 equals no earlier snapshot as a whole, yet takes its loads from t2 and its generators from
  // t0.
  EXPECT_FALSE(v[5].same_body(v[2]) || v[5].same_body(v[0]));
  EXPECT_TRUE(v[5]->loads.same_storage(v[2]->loads));
  EXPECT_TRUE(v[5]->generators.same_storage(v[0]->generators));
  // Equal bits only: -0 does not share the table of 0.
  EXPECT_FALSE(v[7]->loads.same_storage(v[6]->loads));
  // The sign bit is asked for because -0 compares equal to 0.
  EXPECT_TRUE(std::signbit(v[7]->loads->at(0).p));
  EXPECT_TRUE(v[7]->generators.same_storage(v[6]->generators));

  // Snapshots and no series: every snapshot is the static network.
  auto plain = py::read_snapshots(folder(base));
  ASSERT_TRUE(plain.ok()) << plain.error().fmt_display();
  ASSERT_EQ(plain.value().series.values->size(), 2u);
  EXPECT_FALSE(plain.value().has_series);
  EXPECT_TRUE(plain.value().series.values->at(1).same_body(plain.value().series.values->at(0)));

  auto entry = py::read_entry(folder(base));
  ASSERT_TRUE(entry.ok());
  // Two snapshots are enough for a yes, even without a series file. With a single snapshot the
  // answer is no until a series file is present.
  EXPECT_TRUE(entry.value());
  Files one = base;
  one["snapshots.csv"] = "snapshot\nt0\n";
  EXPECT_FALSE(py::read_entry(folder(one)).value());
  one["Loads-p_set.csv"] = "x\n";
  // The capital `L` keeps this name from counting as a series of `loads`.
  EXPECT_FALSE(py::read_entry(folder(one)).value());
  one["buses-v_ang.csv"] = "x\n";
  // The file's content, `x`, is no usable series; its name alone turns the answer.
  EXPECT_TRUE(py::read_entry(folder(one)).value());
}

TEST(PypsaSnapshots, RepeatedCellTextsKeepTheirValues) {
  // Cells that share their first eight or sixteen bytes, lengths around
  // sixteen, number words, and texts that recur, each value checked against
  // a reading of its own text.
  const std::vector<std::string> cells{"1",
                                       "1.0",
                                       "01",
                                       "1",
                                       "12345678",
                                       "123456789",
                                       "12345678",
                                       "123456780",
                                       "1234567890123456",
                                       "1234567890123457",
                                       "12345678901234567",
                                       "1234567890123456",
                                       "-0",
                                       "0",
                                       "-0",
                                       "inf",
                                       "-inf",
                                       "1e3",
                                       "1E3",
                                       "0.5",
                                       "0.50",
                                       "0.5",
                                       "12345678901234567",
                                       "12",
                                       "21",
                                       "1.25",
                                       "1.52",
                                       "12.345",
                                       "12.354",
                                       "0.000003141592653589793",
                                       "0.000003141592653589794",
                                       "0.00000314159265358979",
                                       "12345678901234567890123",
                                       "12345678901234567890124",
                                       "0.000003141592653589793"};
  Files f{{"buses.csv", "name,v_nom\nb1,100\n"}, {"loads.csv", "name,bus,p_set\nl1,b1,5\n"}};
  // One load and one snapshot per cell, so the reader meets the cells in the order of the list and
  // snapshot k holds the value of cell k.
  std::string snapshots = "snapshot\n", series = "snapshot,l1\n";
  for (std::size_t k = 0; k < cells.size(); ++k) {
    snapshots += "t" + std::to_string(k) + "\n";
    series += "t" + std::to_string(k) + "," + cells[k] + "\n";
  }
  f["snapshots.csv"] = snapshots;
  f["loads-p_set.csv"] = series;
  auto s = py::read_snapshots(folder(f));
  ASSERT_TRUE(s.ok()) << s.error().fmt_display();
  const auto& v = *s.value().series.values;
  ASSERT_EQ(v.size(), cells.size());
  const kelvane::core::text::DecimalOpts words{.words = true};
  for (std::size_t k = 0; k < cells.size(); ++k) {
    // The full decimal reader, which keeps nothing between calls, says what each cell is worth.
    // The list leaves out NaN, which would never compare equal below.
    auto want = kelvane::core::text::parse_decimal(cells[k],
                                                   kelvane::core::text::DecimalGrammar::Std, words);
    ASSERT_TRUE(want) << cells[k];
    const double got = v[k]->loads->at(0).p;
    EXPECT_EQ(got, *want) << cells[k];
    EXPECT_EQ(std::signbit(got), std::signbit(*want)) << cells[k];
  }

  // The static tables read their cells through the same kind of cache.
  std::string column = "x\n";
  // None of the cells is blank, so row k of the table is cell k; a blank one would be skipped and
  // shift the rows after it.
  for (const auto& c : cells) column += c + "\n";
  auto table = py::decode_table(column, "t.csv");
  ASSERT_TRUE(table.ok());
  for (std::size_t k = 0; k < cells.size(); ++k) {
    auto want = kelvane::core::text::parse_decimal(cells[k],
                                                   kelvane::core::text::DecimalGrammar::Std, words);
    auto got = table.value().number_cell(k, "x");
    ASSERT_TRUE(got) << cells[k];
    EXPECT_EQ(*got, *want) << cells[k];
    EXPECT_EQ(std::signbit(*got), std::signbit(*want)) << cells[k];
  }

  // A bad cell after a good one sharing its first bytes still fails.
  f["snapshots.csv"] = "snapshot\nt0\nt1\n";
  // The second cell repeats the eight bytes of the first and adds an `x`, so a lookup by the first
  // word alone would wrongly give 12345678.
  f["loads-p_set.csv"] = "snapshot,l1\nt0,12345678\nt1,12345678x\n";
  auto bad = py::read_snapshots(folder(f));
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().fmt_display().find("`loads-p_set.csv` column `l1` row 2: not a number"),
            std::string::npos)
      << bad.error().fmt_display();
}

TEST(PypsaSnapshots, SeriesWithoutQuotesReadAsLexed) {
  // A series text without quotes or carriage returns is read straight from
  // its bytes; the same text with every field quoted, or with CRLF line
  // ends, goes through the lexer. Both must give the same values, or the
  // same failure.
  auto quoted = [](std::string_view text) {
    // Closes and reopens the quotes around each comma and line feed: `a,1` becomes `"a","1"`. A
    // blank line, and the end of a text after its last line feed, become `""`, which must still
    // count as blank.
    std::string out = "\"";
    for (char c : text) {
      if (c == ',' || c == '\n') {
        out += '"';
        out += c;
        out += '"';
      } else {
        out += c;
      }
    }
    return out + "\"";
  };
  auto crlf = [](std::string_view text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  // The text at index 12, whose second row lacks a cell, is used again by its position further
  // down, so new texts belong after it.
  const std::vector<std::string> texts{
      "snapshot,l1,l2\nt0,1,2\nt1,3,4\nt2,5,6\n",
      "snapshot,l1,l2\nt0,1,2\nt1,3,4\nt2,5,6",
      "\n\nsnapshot,l1,l2\n \nt0,1,2\n\t\nt1,3,4\n\xC2\xA0\nt2,5,6\n\n",
      "\xEF\xBB\xBFsnapshot,l2\nt0,1\nt1,2\nt2,3\n",
      "snapshot,,l2\nt0,x,2\nt1,,4\nt2,y,6\n",
      "snapshot,l2,l1\nt0,1,2,zz\nt1,3,4,\nt2,5,6,7\n",
      "snapshot,l1\nt0,12345678\nt1,123456789\nt2,1234567890123456789012345\n",
      "snapshot,l1,l2\nt0,1e3,-0\nt1,+.5,inf\nt2,-12.5,0.000003141592653589793\n",
      "snapshot,l1\nlong label of many words,0.1234567\nt1,12345678\nt2,87654321",
      "snapshot,l1,l1\nt0,1,2\nt1,3,4\nt2,5,6\n",
      "snapshot\nt0\nt1\nt2\n",
      "x,l1\n0,1\n1,2\n2,3\n",
      "snapshot,l1,l2\nt0,1,2\nt1,3\nt2,5,6\n",
      "snapshot,l1,l2\nt0,1,2\nt1\nt2,5,6\n",
      "snapshot,l1,l2\nt0,1,2\nt1,3,x\nt2,y,6\n",
      "snapshot,l1,l2\nt0,1,2\nt1, 3,4\nt2,5,6\n",
      "snapshot,l1,l9\nt0,1,2\nt1,x,4\nt2,5,6\n",
      "snapshot,l9,l1\nt0,1,2\nt1,3,4\n",
      "snapshot,l1\nt0,1\nt1,x\n",
      "snapshot,l1,l2\n",
      "",
      "\n \n",
      // Rows long enough that each cell is found and read within one word.
      "snapshot,l1,l2\nt0,-1.5,+.5,0000000000\nt1,1234567,-123456,0000000000\n"
      "t2,.1234,-0.,0000000000\n",
      "snapshot,l1,l2\nt0,1,2,0000000000\nt1,-,2,0000000000\nt2,1,2,0000000000\n",
      "snapshot,l1,l2\nt0,1,+,0000000000\nt1,1,2,0000000000\nt2,1,2,0000000000\n",
      "snapshot,l1,l2\nt0,1..2,2,0000000000\nt1,1,2,0000000000\nt2,1,2,0000000000\n",
      "snapshot,l1,l2\nt0,,2,0000000000\nt1,1,2,0000000000\nt2,1,2,0000000000\n",
      "snapshot,l1,l2\nt0,1e-3,-1E3,0000000000\nt1,-inf,nan,0000000000\nt2,+7,07.,0000000000\n",
  };
  Files base{{"buses.csv", "name,v_nom\nb1,100\n"},
             {"loads.csv", "name,bus,p_set\nl1,b1,5\nl2,b1,6\n"},
             {"snapshots.csv", "snapshot\nt0\nt1\nt2\n"}};
  // Turns a read into one string to compare: the error text, or the bits of each load's p by
  // snapshot and then by load. Bits make -0, NaN and a difference in the last place count.
  auto outcome = [&](const std::string& text) {
    Files f = base;
    f["loads-p_set.csv"] = text;
    auto r = py::read_snapshots(folder(f));
    if (!r.ok()) return r.error().fmt_display();
    std::string out;
    for (const auto& n : *r.value().series.values)
      for (const auto& l : *n->loads) {
        std::uint64_t bits;
        std::memcpy(&bits, &l.p, sizeof bits);
        out += std::to_string(bits) + " ";
      }
    return out;
  };
  for (const auto& text : texts) {
    const std::string plain = outcome(text);
    EXPECT_EQ(plain, outcome(quoted(text))) << text;
    EXPECT_EQ(plain, outcome(crlf(text))) << text;
  }
  // The added quoted empty field stands on a line of its own, which counts as blank. It changes
  // how the text is read but must not change the outcome.
  EXPECT_EQ(outcome(texts[12]), outcome(texts[12] + "\"\"")) << "a trailing quoted field";
  // Random cells of the decimal alphabet, of every length up to ten.
  std::mt19937 rng(42);
  const std::string alphabet = "0123456789.-+e";
  for (int round = 0; round < 300; ++round) {
    std::string text = "snapshot,l1,l2\n";
    for (int t = 0; t < 3; ++t) {
      text += "t" + std::to_string(t);
      for (int c = 0; c < 3; ++c) {
        text += ',';
        // Length 0 leaves an empty cell, so a good part of the rounds compare error texts and not
        // values. Each row has three cells under a header that names two loads, so the third lies
        // beyond the header.
        const std::size_t len = rng() % 11;
        // The first ten characters are the digits. Two rounds in three use those alone; every
        // third round adds the point, the signs and `e`.
        for (std::size_t i = 0; i < len; ++i) text += alphabet[rng() % (round % 3 ? 10 : 14)];
      }
      text += '\n';
    }
    EXPECT_EQ(outcome(text), outcome(quoted(text))) << text;
  }
}

TEST(PypsaSnapshots, ManySnapshotsHoldTheirOwnValues) {
  // Tables made on three threads and on one: every snapshot must hold what
  // applying its row of each series, in listing order, over the previous
  // snapshot gives. Values recur (so some tables
  // are shared with earlier snapshots), two files set the same field, one
  // file names an element twice, and bus results ride along.
  constexpr std::size_t kElements = 60, kSnapshots = 400;
  Files f;
  std::string buses = "name,v_nom\n", loads = "name,bus,p_set,q_set\n",
              gens = "name,bus,p_nom,p_set\n";
  // Every third generator states no p_nom, so its p_max_pu scales its static p_set, i % 5, instead
  // of 10 + i.
  for (std::size_t i = 0; i < kElements; ++i) {
    const std::string k = std::to_string(i);
    buses += "b" + k + ",110\n";
    loads += "l" + k + ",b" + k + "," + k + ",1\n";
    gens += "g" + k + ",b" + k + "," + (i % 3 ? std::to_string(10 + i) : std::string()) + "," +
            std::to_string(i % 5) + "\n";
  }
  f["buses.csv"] = buses;
  f["loads.csv"] = loads;
  f["generators.csv"] = gens;
  std::string snapshots = "snapshot\n";
  for (std::size_t t = 0; t < kSnapshots; ++t) snapshots += "t" + std::to_string(t) + "\n";
  f["snapshots.csv"] = snapshots;
  // Each file: its columns and the value of column c at snapshot t.
  struct Series {
    // `value` takes the snapshot and the position of the column in `columns`, not the element
    // number. The two agree for `all`, but in `some` position 2 is element 3.
    std::string file;
    std::vector<std::size_t> columns;
    std::function<double(std::size_t, std::size_t)> value;
  };
  // Element 3 appears twice, and its second column has to win: at snapshot 0 bus 3 gets 1.002 from
  // position 2, not 1.0 from position 0.
  std::vector<std::size_t> all(kElements), some{3, 7, 3, 11};
  for (std::size_t i = 0; i < kElements; ++i) all[i] = i;
  // Listed in the same order as the names sort in the folder, because the replay below goes
  // through this list to decide which file has the last word. Bus voltages change just once in 50
  // snapshots, which leaves their table free to be shared in between.
  const std::vector<Series> series{
      {"buses-v_mag_pu.csv", some, [](auto t, auto c) { return 1.0 + 0.001 * ((t / 50) % 4 + c); }},
      {"generators-p_max_pu.csv", all, [](auto t, auto c) { return (t * 7 + c) % 13 / 8.0; }},
      {"generators-p_set.csv", some, [](auto t, auto c) { return -0.25 * ((t % 9) + c); }},
      {"loads-p.csv", all, [](auto t, auto c) { return t + 0.5 * c; }},
      {"loads-p_set.csv", some, [](auto t, auto c) { return (t % 11) * 1.5 - c; }},
  };
  for (const auto& s : series) {
    const char prefix = s.file[0] == 'b' ? 'b' : s.file[0] == 'g' ? 'g' : 'l';
    std::string text = "snapshot";
    for (std::size_t c : s.columns) text += "," + std::string(1, prefix) + std::to_string(c);
    text += "\n";
    for (std::size_t t = 0; t < kSnapshots; ++t) {
      text += "t" + std::to_string(t);
      // The printed text has to read back as the same double, since the tables are compared for
      // exact equality later.
      for (std::size_t c = 0; c < s.columns.size(); ++c)
        text += "," + kelvane::core::num::plain(s.value(t, c));
      text += "\n";
    }
    f[s.file] = text;
  }
  py::set_snapshot_threads(3);
  auto read_series = py::read_snapshots(folder(f));
  py::set_snapshot_threads(1);
  auto one_thread = py::read_snapshots(folder(f));
  // Put back before the first ASSERT, which on failure would leave the function and pass a count
  // of 1 on to the tests that follow.
  py::set_snapshot_threads(0);
  ASSERT_TRUE(read_series.ok()) << read_series.error().fmt_display();
  ASSERT_TRUE(one_thread.ok()) << one_thread.error().fmt_display();
  const auto& v = *read_series.value().series.values;
  const auto& v1 = *one_thread.value().series.values;
  ASSERT_EQ(v.size(), kSnapshots);
  ASSERT_EQ(v1.size(), kSnapshots);

  // The first snapshot only lends its shape; all rows of the three tables are replaced by the
  // static ones below. The changes go to this copy, because v[0] itself is compared at t = 0.
  net::BalancedNetwork want = v[0];
  auto& want_loads = want.make_mut().loads.mut();
  auto& want_gens = want.make_mut().generators.mut();
  auto& want_buses = want.make_mut().buses.mut();
  // The static rows, taken from a snapshot-free read of the same tables.
  Files statics = f;
  for (const auto& s : series) statics.erase(s.file);
  statics.erase("snapshots.csv");
  auto base = read(statics);
  ASSERT_TRUE(base.net.ok());
  want_loads = *base.net.value()->loads;
  want_gens = *base.net.value()->generators;
  want_buses = *base.net.value()->buses;
  std::size_t shared = 0;
  // The expected tables are not reset between snapshots: each one is the result of laying its row
  // over the one before.
  for (std::size_t t = 0; t < kSnapshots; ++t) {
    for (const auto& s : series) {
      for (std::size_t c = 0; c < s.columns.size(); ++c) {
        const std::size_t at = s.columns[c];
        const double x = s.value(t, c);
        if (s.file == "buses-v_mag_pu.csv") want_buses[at].vm = x;
        if (s.file == "generators-p_set.csv") want_gens[at].pg = x;
        if (s.file == "loads-p.csv" || s.file == "loads-p_set.csv") want_loads[at].p = x;
        // The factor applies to the static rating even for generators whose p_set has a series of
        // its own. Generator 3 keeps scaling 3, its static p_set, whatever pg it was given.
        if (s.file == "generators-p_max_pu.csv")
          want_gens[at].pmax = x * (at % 3 ? 10.0 + at : static_cast<double>(at % 5));
      }
    }
    // Whole rows are compared, so a field that no series sets but that changed anyway fails too.
    ASSERT_EQ(*v[t]->loads, want_loads) << "snapshot " << t;
    ASSERT_EQ(*v[t]->generators, want_gens) << "snapshot " << t;
    ASSERT_EQ(*v[t]->buses, want_buses) << "snapshot " << t;
    ASSERT_EQ(*v1[t]->loads, want_loads) << "snapshot " << t;
    ASSERT_EQ(*v1[t]->generators, want_gens) << "snapshot " << t;
    // Tables are shared with the same earlier snapshots.
    if (t > 0) {
      // Which tables are shared must not depend on the number of threads.
      ASSERT_EQ(v[t]->buses.same_storage(v[t - 1]->buses),
                v1[t]->buses.same_storage(v1[t - 1]->buses)); }
    if (t > 0 && v[t]->buses.same_storage(v[t - 1]->buses)) ++shared;
  }
  // The voltages change at 7 of the 399 steps, so up to 392 steps can share; asking for more than
  // half leaves room.
  EXPECT_GT(shared, kSnapshots / 2);
}

TEST(PypsaRead, StandardLineTypesDefaultVoltageAndSlacks) {
  // There is no `v_nom` column, no `network.csv` and no Slack generator, so the defaults and the
  // choice of slack are put to work. The link joins b to c but does not make one sub-network of
  // the two sides.
  auto r = read({
      {"buses.csv", "name\na\nb\nc\nd\n"},
      {"lines.csv",
       "name,bus0,bus1,r,x,type,length,num_parallel\n"
       "L,a,b,5,5,243-AL1/39-ST1A 110.0,10,2\nM,c,d,1,2,no such type,,\n"},
      {"generators.csv", "name,bus,control,p_set\ng,b,PQ,10\n"},
      {"links.csv", "name,bus0,bus1,p_nom,p_set,p_min_pu,efficiency\nk,b,c,100,40,-1,0.9\n"},
  });
  ASSERT_TRUE(r.net.ok()) << r.net.error().fmt_display();
  const auto& n = r.net.value();
  const auto& b = *n->buses;
  EXPECT_EQ(b[0].base_kv, 1.0);  // PyPSA's default v_nom
  // Each sub-network's slack: its first generator's bus, else its first bus.
  EXPECT_EQ(b[0].kind, net::BusType::pq);
  // The only generator stands at b, so b is the slack of the first pair and a stays PQ. The pair c
  // and d has no generator and takes c, its first bus.
  EXPECT_EQ(b[1].kind, net::BusType::ref);
  EXPECT_EQ(b[2].kind, net::BusType::ref);
  const auto& br = *n->branches;
  // The type's values per kilometre replace the stated 5: 0.1188 * 10 km / 2 circuits. No scaling
  // appears because the base is 1 kV and, with none stated, 1 MVA.
  EXPECT_DOUBLE_EQ(br[0].r, 0.1188 * 10 / 2);
  EXPECT_DOUBLE_EQ(br[0].x, 0.39 * 10 / 2);
  // Capacitance adds up over parallel circuits, so this is multiplied by 2 where r and x are
  // divided: 2 pi * 50 Hz * 9 nF per km * 10 km * 2.
  EXPECT_DOUBLE_EQ(br[0].b, 2 * std::numbers::pi * 1e-9 * 50 * 9 * 10 * 2);
  EXPECT_EQ(br[1].x, 2.0);
  EXPECT_EQ(r.notes,
            (std::vector<std::string>{
                "lines.csv: line type(s) `no such type` are not standard PyPSA line types; their "
                "lines keep the stated r, x and b",
                "links.csv: 1 links read as HVDC lines; PyPSA links carry no reactive or voltage "
                "data (q limits 0, voltage setpoints 1.0)",
                "2 sub-network(s) without a Slack generator: their first generator's bus (else "
                "their first bus) is the reference bus, as PyPSA chooses it"}));
  // Links are written back as links.
  auto w = py_written(n);
  Files back;
  for (const auto& a : w.artifacts) back[a.name] = a.text;
  EXPECT_EQ(back["links.csv"],
            "name,bus0,bus1,p_nom,p_set,p_min_pu,p_max_pu,efficiency,active\n"
            "link_1,b,c,100,40,-1,1,0.9,true\n");
  auto again = read(back);
  ASSERT_TRUE(again.net.ok());
  const auto& h = again.net.value()->hvdc->at(0);
  // p_min_pu -1 times p_nom 100 gives -100, so a link that runs both ways keeps its range.
  EXPECT_EQ(std::tuple(h.pf, h.pmin, h.pmax), std::tuple(40.0, -100.0, 100.0));
  // The loss is 1 - 0.9, which in doubles is not exactly 0.1.
  EXPECT_NEAR(h.loss1, 0.1, 1e-15);
}

// A closed switch keeps its buses together as a line of negligible
// reactance; an open one joins nothing and is dropped. A second reference
// bus of one sub-network is named.
TEST(PypsaWrite, ClosedSwitchesJoinTheirBuses) {
  net::NetworkBody body;
  body.base_mva = 100;
  auto buses = numbered_buses(3, 10);
  buses[2].kind = net::BusType::ref;  // joined to bus 1 through the switch
  body.buses = net::Table<net::Bus>(std::move(buses));
  net::Branch line;
  line.from = 1;
  line.to = 2;
  line.x = 0.2;
  body.branches = net::Table<net::Branch>(std::vector{line});
  // `closed` never sets its flag and relies on a switch being closed by default.
  net::Switch closed, open;
  closed.from = 2;
  closed.to = 3;
  open.from = 1;
  open.to = 3;
  open.closed = false;
  body.switches = net::Table<net::Switch>(std::vector{closed, open});
  auto w = py_written(net::BalancedNetwork(std::move(body)));
  std::map<std::string, std::string> files;
  for (const auto& a : w.artifacts) files[a.name] = a.text;
  // Bus 3 is written as bus 2, the first bus of the pair the closed switch
  // joins.
  EXPECT_EQ(files["buses.csv"],
            "name,v_nom,v_mag_pu_set,v_mag_pu_min,v_mag_pu_max\n1,10,1,0.9,1.1\n2,10,1,0.9,1.1\n");
  // At 10 kV and 100 MVA the base impedance is 1 ohm, so the reactance reads the same as per unit.
  EXPECT_EQ(files["lines.csv"],
            "name,bus0,bus1,r,x,b,g,s_nom,v_ang_min,v_ang_max,active\n"
            "line_1,1,2,0,0.2,0,0,0,-360,360,true\n");
  std::vector<std::string> notes;
  for (const auto& d : w.notes) notes.push_back(std::string(d.code()) + ": " + d.message());
  // Bus 3 is named by its own id in the last note although it is written as part of bus 2: its
  // kind still counts against bus 1, the other reference bus of the group.
  EXPECT_EQ(notes,
            (std::vector<std::string>{
                "EMIT.PYPSA.VALUE_COLLAPSED: 1 closed switch(es) collapsed: a PyPSA folder has no "
                "switches, so the buses each joins are written as one, the first of its group in "
                "the bus table, as PyPSA's own import joins them; 1 bus(es) merged into another "
                "(3)",
                "EMIT.PYPSA.RECORD_DROPPED: 1 open switch(es) dropped: a PyPSA folder has no "
                "switches, and an open one joins nothing",
                "EMIT.PYPSA.VALUE_COLLAPSED: 1 reference bus(es) share a sub-network with "
                "another: PyPSA takes one slack per sub-network, so their generators solve as PV "
                "and their angles are not held (buses 3)"}));
}

// Each value set here, or left unset, is one the files cannot state. Comparing the full list of
// notes shows that none is lost silently and none is reported twice.
TEST(PypsaWrite, ValuesNoColumnHoldsAreNamed) {
  net::NetworkBody body;
  body.base_mva = 100;
  body.base_frequency = 50;
  auto buses = numbered_buses(2, 10);
  buses[1].va = -3.5;
  buses[1].zone = 2;
  body.buses = net::Table<net::Bus>(std::move(buses));
  net::Branch shifter;
  shifter.from = 1;
  shifter.to = 2;
  shifter.x = 0.1;
  // The phase shift alone makes this a transformer. Its tap and rate_a stay 0, and each of them
  // draws a note.
  shifter.shift = 5;
  body.branches = net::Table<net::Branch>(std::vector{shifter});
  net::Generator plain, costed;
  plain.bus = costed.bus = 1;
  // A quadratic fits the cost columns, so nothing is cut short; it is the constant 300 that has no
  // column.
  costed.cost = net::GenCost{2, 0.0, 0.0, 3, {0.01, 20.0, 300.0}};
  body.generators = net::Table<net::Generator>(std::vector{plain, costed});
  auto w = py_written(net::BalancedNetwork(std::move(body)));
  std::vector<std::string> notes;
  for (const auto& d : w.notes) notes.push_back(std::string(d.code()) + ": " + d.message());
  EXPECT_EQ(notes,
            (std::vector<std::string>{
                "EMIT.PYPSA.FIELD_DROPPED: network base frequency 50 Hz dropped: a PyPSA folder "
                "states none, and reads back at 60 Hz",
                "EMIT.PYPSA.FIELD_DROPPED: 1 bus(es): `va` dropped: buses.csv states no voltage "
                "angle (a solved angle is a result series) (first: 2)",
                "EMIT.PYPSA.FIELD_DROPPED: 1 bus(es): `zone` dropped: a PyPSA bus has no zone, "
                "and reads back in zone 1 (first: 2)",
                "EMIT.PYPSA.VALUE_DEFAULTED: 1 transformer(s): `rate_a` 0 written as s_nom = the "
                "base MVA, on which PyPSA states a transformer's impedance; it reads back at that "
                "rating (first: 1-2)",
                "EMIT.PYPSA.VALUE_SUBSTITUTED: 1 transformer(s): `tap` 0 written as tap_ratio 1, "
                "the ratio it stands for (first: 1-2)",
                "EMIT.PYPSA.VALUE_DEFAULTED: 1 generator(s): `cost` not stated: written as zero "
                "marginal costs, which read back as a stated zero cost (first: bus 1)",
                "EMIT.PYPSA.FIELD_DROPPED: 1 generator(s): `cost` constant term, startup and "
                "shutdown costs dropped: PyPSA states marginal costs only, read back as a "
                "three-term quadratic (first: bus 1)",
                "EMIT.PYPSA.FIELD_DROPPED: 2 generator reactive limit(s) dropped: PyPSA "
                "generators carry no q bounds"}));
}

// Looks at what survives a write and a read: where transformer shunts sit, uneven storage ratings,
// and bus kinds that the reader has to work out anew.
TEST(PypsaWrite, ShuntsRatingsAndBusKindsReadBackAsWritten) {
  net::NetworkBody body;
  body.base_mva = 100;
  auto buses = numbered_buses(5, 10);
  buses[1].kind = net::BusType::pv;  // no generator: reads back PQ
  buses[4].kind = net::BusType::pv;  // alone in its sub-network: its slack
  body.buses = net::Table<net::Bus>(std::move(buses));
  // A transformer whose charging splits evenly (PyPSA's "pi" model holds
  // it), one with a shunt at its from end only, and one stating `b` alone.
  net::Branch even, one_sided, total;
  even.from = one_sided.from = total.from = 1;
  even.to = 2;
  one_sided.to = 3;
  total.to = 4;
  even.x = one_sided.x = total.x = 0.1;
  even.tap = one_sided.tap = total.tap = 1.02;
  even.rate_a = one_sided.rate_a = total.rate_a = 50;
  // The order is g and b at the from end, then g and b at the to end. On the rating of 50 the sums
  // double: b 0.04 becomes 0.08 and g 0.002 becomes 0.004.
  even.charging = net::BranchCharging{0.001, 0.02, 0.001, 0.02};
  one_sided.charging = net::BranchCharging{0.0, 0.02, 0.0, 0.0};
  total.b = 0.04;
  body.branches = net::Table<net::Branch>(std::vector{even, one_sided, total});
  net::Generator g;
  g.bus = 5;
  g.pmax = INFINITY;
  g.pmin = -INFINITY;
  body.generators = net::Table<net::Generator>(std::vector{g});
  net::Storage st;
  st.bus = 3;
  // Charging and discharging differ on purpose, so a reader that took p_nom for both would give 50
  // where 20 is expected.
  st.charge_rating = 20;
  st.discharge_rating = 50;
  st.thermal_rating = 50;
  st.energy_rating = 100;
  body.storage = net::Table<net::Storage>(std::vector{st});
  auto w = py_written(net::BalancedNetwork(std::move(body)));
  Files files;
  for (const auto& a : w.artifacts) files[a.name] = a.text;
  EXPECT_EQ(files["transformers.csv"],
            "name,bus0,bus1,r,x,b,g,s_nom,tap_ratio,phase_shift,active,model\n"
            "transformer_1,1,2,0,0.05,0.08,0.004,50,1.02,0,true,pi\n"
            "transformer_2,1,3,0,0.05,0.04,0,50,1.02,0,true,t\n"
            "transformer_3,1,4,0,0.05,0.08,0,50,1.02,0,true,pi\n");
  std::vector<std::string> notes;
  for (const auto& d : w.notes) notes.push_back(std::string(d.code()) + ": " + d.message());
  // Only the presence of these notes is asked for; other notes may stand beside them.
  for (const char* expected :
       {"EMIT.PYPSA.VALUE_SUBSTITUTED: 1 bus(es): `kind` PV reads back as PQ: a PyPSA bus takes "
        "PV or Slack from its generators' control, and a sub-network without a Slack generator "
        "takes its first generator's bus, else its first bus, as its slack (first: 2)",
        "EMIT.PYPSA.VALUE_SUBSTITUTED: 1 bus(es): `kind` PV reads back as REF: a PyPSA bus takes "
        "PV or Slack from its generators' control, and a sub-network without a Slack generator "
        "takes its first generator's bus, else its first bus, as its slack (first: 5)",
        "EMIT.PYPSA.VALUE_DEFAULTED: 1 generator(s): `pmax` not finite, written as p_max_pu 1, "
        "which reads back as p_nom (first: bus 5)",
        "EMIT.PYPSA.VALUE_DEFAULTED: 1 generator(s): `pmin` not finite, written as p_min_pu 0, "
        "which reads back as 0 (first: bus 5)"})
    EXPECT_NE(std::find(notes.begin(), notes.end(), expected), notes.end()) << expected;
  // Every shunt is held (the one-sided one at the from end), none collapsed.
  for (const auto& m : notes) EXPECT_EQ(m.find("terminal admittance"), std::string::npos) << m;

  auto r = read(files);
  ASSERT_TRUE(r.net.ok()) << r.net.error().fmt_display();
  const auto& n = r.net.value();
  const auto& back = *n->branches;
  ASSERT_EQ(back.size(), 3u);
  // Index 2 stated just a total of 0.04 and comes back as two ends of 0.02, the same form as the
  // branch that was split from the start.
  for (int k : {0, 2}) {  // split evenly, as written
    ASSERT_TRUE(back[k].charging);
    EXPECT_NEAR(back[k].charging->b_fr, 0.02, 1e-15);
    EXPECT_NEAR(back[k].charging->b_to, 0.02, 1e-15);
  }
  EXPECT_NEAR(back[0].charging->g_to, 0.001, 1e-15);
  EXPECT_NEAR(back[1].charging->b_fr, 0.02, 1e-15);
  // Exactly zero, because the `t` model puts nothing at the to end.
  EXPECT_EQ(back[1].charging->b_to, 0.0);
  ASSERT_EQ(n->storage->size(), 1u);
  EXPECT_EQ(n->storage->at(0).charge_rating, 20.0);
  EXPECT_EQ(n->storage->at(0).discharge_rating, 50.0);
  EXPECT_EQ(n->buses->at(1).kind, net::BusType::pq);
  // Bus 5 was written as PV but stands alone, so it becomes the slack of its own sub-network.
  EXPECT_EQ(n->buses->at(4).kind, net::BusType::ref);
}
