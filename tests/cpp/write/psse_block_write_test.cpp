// The substation block of a written PSS/E RAW text: each substation with its
// own nodes, switching devices and terminals whatever order the tables keep
// them in, quoted texts and records numbered 0 made safe, texts longer than
// the room set aside written whole, a failure that drops the block alone,
// and plain number texts written as they stand.
#include <gtest/gtest.h>

#include <charconv>
#include <random>
#include <string>
#include <vector>

#include "tests/cpp/tx/psse_written.hpp"
#include "tx/format/psse/reader.hpp"
#include "tx/format/psse/writer.hpp"
#include "tx/format/psse_rawx/reader.hpp"
#include "tx/format/psse_rawx/substations.hpp"
#include "tx/format/psse_rawx/tables.hpp"
#include "tx/format/psse_rawx/writer.hpp"

namespace ps = kelvane::tx::format::psse;
namespace rx = kelvane::tx::format::psse_rawx;
namespace net = kelvane::tx::network;
using kelvane::tx::collect::FindingCollector;

namespace {

// Two substations whose rows interleave in every table, with quotes and
// line breaks in names and a node numbered 0.
constexpr std::string_view kInterleaved = R"({"network": {
  "caseid": {"fields": ["ic", "sbase", "rev", "title1"], "data": [0, 100, 35, "NB"]},
  "bus": {"fields": ["ibus", "name", "baskv", "ide"],
          "data": [[1, "A", 138.0, 3], [2, "B", 138.0, 1], [3, "C", 13.8, 1]]},
  "load": {"fields": ["ibus", "loadid", "stat", "pl", "ql"], "data": [[2, "1", 1, 10.0, 5.0]]},
  "acline": {"fields": ["ibus", "jbus", "ckt", "rpu", "xpu"], "data": [[1, 3, "1", 0.01, 0.1]]},
  "sub": {"fields": ["isub", "name", "lati", "long", "srg"],
          "data": [[7, "No'rth", 45.5, -90.0, 0.0], [2, "So\nuth", 0.0, 0.0, 12.5]]},
  "subnode": {"fields": ["isub", "inode", "name", "ibus", "stat", "vm", "va"],
              "data": [[7, 1, "N'1", 1, 1, 1.0010, 0.0], [2, 0, "S0", 3, 1, 1.0, -1e-9],
                       [7, 2, "N2", 2, 1, null, null], [2, 4, "S4", 3, 0, 1.0, 0.0]]},
  "subswd": {"fields": ["isub", "inode", "jnode", "swdid", "name", "type", "stat", "nstat",
                        "xpu", "rate1", "rate2", "rate3"],
             "data": [[2, 0, 4, "Z'", "ZZ", 2, 1, 0, 0.5, 0.0, 0.0, 0.0],
                      [7, 1, 2, "1", "BK", 2, 1, 1, 0.0001, 0.0, 0.0, 0.0]]},
  "subterm": {"fields": ["isub", "inode", "type", "eqid", "ibus", "jbus", "kbus"],
              "data": [[2, 0, "B", "1", 3, 1, null], [7, 2, "L", "1", 2, null, null],
                       [7, 1, "B", "1", 1, 3, null]]}}})";

net::BalancedNetwork read_rawx(std::string_view text) {
  FindingCollector c;
  auto r = rx::read_document(text, std::nullopt, c);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
  return std::move(r).value();
}

// The lines between the substation block's markers.
std::string block_of(const std::string& text) {
  constexpr std::string_view kBegin = "BEGIN SUBSTATION DATA\n";
  const auto from = text.find(kBegin);
  const auto to = text.find("0 / END OF SUBSTATION DATA\n");
  if (from == std::string::npos || to == std::string::npos) return "<none>";
  return text.substr(from + kBegin.size(), to - from - kBegin.size());
}

using kelvane::testing::raw_written;

std::vector<std::string> notes_of(const kelvane::testing::PsseWritten& w) {
  std::vector<std::string> out;
  for (const auto& d : w.notes)
    out.push_back(std::string(d.code()) + " " + std::string(d.message()));
  return out;
}

constexpr std::string_view kAltered =
    "EMIT.PSSE.VALUE_SUBSTITUTED 4 quoted PSS/E substation field(s) (`sub.name`, "
    "`subnode.name`, `subswd.swdid`/`name`, or `subterm.type`/`eqid`) contained a quote or line "
    "break; replaced with spaces";

}  // namespace

TEST(PsseBlockWrite, SubstationsTakeTheirOwnRowsInTableOrder) {
  const net::BalancedNetwork n = read_rawx(kInterleaved);
  const auto w = raw_written(n, 35);
  EXPECT_EQ(block_of(w.bytes),
            "7, 'No rth', 45.5, -90.0, 0.0\n"
            "1, 'N 1', 1, 1, 1.001, 0.0\n"
            "2, 'N2', 2, 1, , \n"
            "0 / END OF SUBSTATION NODE DATA, BEGIN SUBSTATION SWITCHING DEVICE DATA\n"
            "1, 2, '1', 'BK', 2, 1, 1, 0.0001, 0.0, 0.0, 0.0\n"
            "0 / END OF SUBSTATION SWITCHING DEVICE DATA, BEGIN SUBSTATION EQUIPMENT TERMINAL "
            "DATA\n"
            "1, 1, 'B', 3, '1'\n"
            "2, 2, 'L', '1'\n"
            "0 / END OF SUBSTATION EQUIPMENT TERMINAL DATA\n"
            "2, 'So uth', 0.0, 0.0, 12.5\n"
            "00, 'S0', 3, 1, 1.0, -1e-9\n"
            "4, 'S4', 3, 0, 1.0, 0.0\n"
            "0 / END OF SUBSTATION NODE DATA, BEGIN SUBSTATION SWITCHING DEVICE DATA\n"
            "00, 4, 'Z ', 'ZZ', 2, 1, 0, 0.5, 0.0, 0.0, 0.0\n"
            "0 / END OF SUBSTATION SWITCHING DEVICE DATA, BEGIN SUBSTATION EQUIPMENT TERMINAL "
            "DATA\n"
            "3, 0, 'B', 1, '1'\n"
            "0 / END OF SUBSTATION EQUIPMENT TERMINAL DATA\n");
  EXPECT_EQ(notes_of(w), (std::vector<std::string>{
                             std::string(kAltered),
                             "EMIT.PSSE.VALUE_SUBSTITUTED 2 record(s) numbered 0 written with the "
                             "number 00: a PSS/E record whose first field is 0 ends its section"}));
  // Revision 33 has no block: the altered texts are still counted, the
  // records numbered 0 are not.
  EXPECT_EQ(notes_of(raw_written(n, 33)),
            (std::vector<std::string>{std::string(kAltered),
                                      "EMIT.PSSE.RECORD_DROPPED detailed substation connectivity "
                                      "dropped: PSS/E revision 33 has no substation data block"}));
}

// Revision 33 counts the block's notes without its lines; a row those
// counts cannot judge (a substation number beyond 2^53, which the lines'
// own check reads) is judged by making the lines, with the same notes.
TEST(PsseBlockWrite, Revision33JudgesUnusualRowsByTheBlockLines) {
  std::string doc(kInterleaved);
  for (std::size_t at = 0; (at = doc.find("[7, ", at)) != std::string::npos;)
    doc.replace(at, 4, "[9007199254740993, ");
  const net::BalancedNetwork n = read_rawx(doc);
  EXPECT_EQ(notes_of(raw_written(n, 33)),
            (std::vector<std::string>{std::string(kAltered),
                                      "EMIT.PSSE.RECORD_DROPPED detailed substation connectivity "
                                      "dropped: PSS/E revision 33 has no substation data block"}));
}

// Substation numbers are integers, held and written exactly beyond 2^53,
// where a double would make 2^53 + 1 and 2^53 one number: read from RAWX,
// written as RAW and RAWX, and read back from either.
TEST(PsseBlockWrite, SubstationNumbersBeyondTwoToThe53AreExact) {
  std::string doc(kInterleaved);
  const auto renumber = [&](std::string_view from, std::string_view to) {
    for (std::size_t at = doc.find("\"sub\""); (at = doc.find(from, at)) != std::string::npos;)
      doc.replace(at, from.size(), to);
  };
  renumber("[7, ", "[9007199254740993, ");
  renumber("[2, ", "[9007199254740992, ");
  std::string expected = block_of(ps::write_raw(read_rawx(kInterleaved), 35).bytes);
  expected.replace(expected.find("7, 'No rth'"), 1, "9007199254740993");
  expected.replace(expected.find("2, 'So uth'"), 1, "9007199254740992");

  const net::BalancedNetwork n = read_rawx(doc);
  const auto raw = ps::write_raw(n, 35);
  EXPECT_EQ(block_of(raw.bytes), expected);
  const auto rawx = rx::write_json(n);
  ASSERT_TRUE(rawx.ok()) << rawx.error().display();
  FindingCollector c;
  auto from_raw = ps::read_raw(raw.bytes, std::nullopt, c);
  ASSERT_TRUE(from_raw.ok()) << from_raw.error().display();
  // (A RAW reading trims the switching device id 'Z '.)
  for (const net::BalancedNetwork& again : {from_raw.value(), read_rawx(rawx.value().bytes)}) {
    const std::string block = block_of(ps::write_raw(again, 35).bytes);
    EXPECT_TRUE(block.starts_with("9007199254740993, 'No rth'")) << block;
    EXPECT_NE(block.find("\n9007199254740992, 'So uth'"), std::string::npos) << block;
  }
}

// The writer sets room aside from the record counts; texts far longer than
// that room are written whole, in their tables and in the block.
TEST(PsseBlockWrite, TextsBeyondTheRoomSetAsideAreWrittenWhole) {
  const std::string name(300000, 'x');
  std::string doc(kInterleaved);
  doc.replace(doc.find("No'rth"), 6, name);
  doc.replace(doc.find("\"S4\""), 4, '"' + name + '"');
  std::string expected = ps::write_raw(read_rawx(kInterleaved), 35).bytes;
  expected.replace(expected.find("'No rth'"), 8, '\'' + name + '\'');
  expected.replace(expected.find("'S4'"), 4, '\'' + name + '\'');
  const std::string written = ps::write_raw(read_rawx(doc), 35).bytes;
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
}

TEST(PsseBlockWrite, TablesThatCannotBeMadeDropOnlyTheBlock) {
  net::BalancedNetwork n = read_rawx(kInterleaved);
  const std::string elements = [&] {
    const std::string text = ps::write_raw(n, 35).bytes;
    return text.substr(0, text.find("BEGIN SUBSTATION DATA"));
  }();
  // A switching device between nodes of the two substations.
  net::DetailedConnectivity dc = **n->detailed_connectivity;
  ASSERT_GE(dc.switches.size(), 2u);
  dc.switches[1].endpoint2 = dc.switches[0].endpoint2;
  n.make_mut().detailed_connectivity = net::Shared<net::DetailedConnectivity>(std::move(dc));
  for (std::uint32_t rev : {33u, 35u}) {
    const auto w = raw_written(n, rev);
    const auto notes = notes_of(w);
    ASSERT_EQ(notes.size(), 1u) << rev;
    EXPECT_TRUE(notes[0].starts_with("EMIT.PSSE.FIELD_DROPPED detailed connectivity dropped from "
                                     "PSS/E revision " +
                                     std::to_string(rev) + " output: "))
        << notes[0];
    if (rev == 35) {
      EXPECT_EQ(block_of(w.bytes), "");
      EXPECT_TRUE(w.bytes.starts_with(elements));
    }
  }
}

// A network the RAWX writer cannot take fails as a write, never as a read,
// also where the writer shares a pass with the reader.
TEST(PsseBlockWrite, RawxRefusalIsTheWritersOwn) {
  net::BalancedNetwork n = read_rawx(kInterleaved);
  net::DetailedConnectivity dc = **n->detailed_connectivity;
  for (auto& vl : dc.voltage_levels) vl.substation.reset();
  ASSERT_FALSE(dc.connectivity_nodes.empty());
  dc.connectivity_nodes[0].node_number.reset();
  n.make_mut().detailed_connectivity = net::Shared<net::DetailedConnectivity>(std::move(dc));
  const auto w = rx::write_json(n);
  ASSERT_FALSE(w.ok());
  ASSERT_NE(w.error().get_if<kelvane::tx::tx_error::Emit>(), nullptr) << w.error().display();
  EXPECT_TRUE(w.error().display().starts_with(
      "PSS/E RAWX 35 emission failed: connectivity node "))
      << w.error().display();
}

// The writer copies the text of a number cell that `plain_number` passes:
// it must be the text the cell's value is written as.
TEST(PsseBlockWrite, PlainNumberTextsAreTheTextsOfTheirValues) {
  std::vector<std::string> texts = {"0",    "-5",       "12345678901234567", "0.0",
                                    "-0.0", "1.001",    "0.000001",          "123456789.123",
                                    "1.5",  "100.0",    "999999999999999.9", "0.1"};
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Decimals of a few digits at many scales, as a reader keeps them.
    char buf[64];
    const double v = static_cast<double>(rng() % 100000000) /
                     static_cast<double>(std::uint64_t{1} << (rng() % 40)) *
                     ((rng() & 1) != 0 ? -1.0 : 1.0);
    texts.emplace_back(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr);
    texts.push_back(std::to_string(static_cast<std::int64_t>(rng() >> (rng() % 64))));
  }
  std::size_t plain = 0;
  for (const auto& t : texts) {
    if (!rx::plain_number(t)) continue;
    ++plain;
    rx::SinkCell cell;
    cell.kind = t.find('.') == std::string::npos ? rx::SinkCell::Kind::PlainInt
                                                 : rx::SinkCell::Kind::PlainFloat;
    cell.text = t;
    const rx::Value v = rx::sink_value(cell);
    std::string out;
    std::size_t substitutions = 0;
    ASSERT_FALSE(rx::append_cell_value(out, &v, false, "subnode", "vm", substitutions));
    EXPECT_EQ(out, t);
  }
  EXPECT_GT(plain, texts.size() / 4);
}
