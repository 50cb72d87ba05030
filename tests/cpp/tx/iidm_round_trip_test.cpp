// Write and read back: every public IIDM document and the fixture of every
// element family, read, written as XIIDM and as JIIDM, and read again, give
// the tables of the first read.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "matpower_testdata.hpp"
#include "../iidm/iidm_fixture.hpp"
#include "kelvane/stored/network.hpp"
#include "tx/format/iidm/document/document.hpp"
#include "tx/format/iidm/write/writer.hpp"
#include "../iidm/iidm_written.hpp"

namespace {

using namespace kelvane;
namespace iidm = tx::format::iidm;

struct IidmDocument {
  std::string name;
  std::string text;
  bool json;
};

tx::TxResult<tx::network::BalancedNetwork> read_iidm_doc(const std::string& text, bool json) {
  tx::collect::FindingCollector findings;
  return json ? iidm::read_jiidm_text(text, findings) : iidm::xiidm_read_xml(text, findings);
}

std::string with_replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The fixture with the current steps of its transformers' tap changers
// changing every series and shunt value: the writers must divide those
// factors out of the values they write beside the tap changers.
std::string stepped_iidm_fixture() {
  std::string t = kelvane::testing::kIidmFixtureXml;
  t = with_replaced(t, R"(<iidm:step rho="1.0"/>)", R"(<iidm:step rho="1.0" r="4" x="-3" g="2" b="7"/>)");
  t = with_replaced(t, R"(r3="0" x3="1" ratedU3="20")", R"(r3="0.2" x3="1" ratedU3="20" g1="1e-5" b1="-2e-4")");
  t = with_replaced(t, R"(<iidm:ratioTapChanger2 tapPosition="0" loadTapChangingCapabilities="false" regulating="false">
        <iidm:step rho="1"/>
      </iidm:ratioTapChanger2>)",
               R"(<iidm:ratioTapChanger1 lowTapPosition="1" tapPosition="2" loadTapChangingCapabilities="false" regulating="false">
        <iidm:step rho="1"/>
        <iidm:step rho="1.02" r="10" x="5" g="-20" b="30"/>
      </iidm:ratioTapChanger1>
      <iidm:ratioTapChanger2 tapPosition="0" loadTapChangingCapabilities="false" regulating="false">
        <iidm:step rho="1" r="-7" x="12"/>
      </iidm:ratioTapChanger2>
      <iidm:phaseTapChanger3 tapPosition="0" loadTapChangingCapabilities="false" regulating="false">
        <iidm:step rho="1" alpha="3" r="25" x="-9"/>
      </iidm:phaseTapChanger3>)");
  return t;
}

std::vector<IidmDocument> round_trip_documents() {
  std::vector<IidmDocument> docs = {{"fixture.xml", kelvane::testing::kIidmFixtureXml, false},
                                {"fixture.jiidm", kelvane::testing::kIidmFixtureJson, true},
                                {"stepped fixture.xml", stepped_iidm_fixture(), false}};
  const auto root = kelvane::testing::testdata_dir() / "iidm";
  if (!std::filesystem::is_directory(root)) return docs;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto ext = entry.path().extension();
    if (ext != ".xml" && ext != ".xiidm" && ext != ".jiidm") continue;
    docs.push_back({std::filesystem::relative(entry.path(), root).string(),
                    kelvane::testing::slurp(entry.path()), ext == ".jiidm"});
  }
  return docs;
}

// The fields where two tables differ, as paths, numbers compared to a few
// units in the last place (the writers' conversions of the impedances and
// admittances are not exact in binary).
void table_differences(const core::json::Value& a, const core::json::Value& b,
                       const std::string& path, std::vector<std::string>& out) {
  if (a.is_number() && b.is_number()) {
    const double x = a.number_f64(), y = b.number_f64();
    const bool same = x == y || (std::isnan(x) && std::isnan(y)) ||
                      std::fabs(x - y) <= 1e-14 * std::max(std::fabs(x), std::fabs(y));
    if (!same)
      out.push_back(path + ": " + std::to_string(x) + " became " + std::to_string(y));
  } else if (a.is_object() && b.is_object()) {
    const auto& ma = a.as_object().members();
    const auto& mb = b.as_object().members();
    std::size_t i = 0, j = 0;
    while (i < ma.size() || j < mb.size()) {
      if (j == mb.size() || (i < ma.size() && ma[i].key < mb[j].key)) {
        out.push_back(path + "." + std::string(ma[i++].key) + " lost");
      } else if (i == ma.size() || mb[j].key < ma[i].key) {
        out.push_back(path + "." + std::string(mb[j++].key) + " gained");
      } else {
        table_differences(ma[i].value, mb[j].value, path + "." + std::string(ma[i].key), out);
        ++i, ++j;
      }
    }
  } else if (a.is_array() && b.is_array()) {
    const auto& xa = a.as_array();
    const auto& xb = b.as_array();
    if (xa.size() != xb.size()) {
      out.push_back(path + ": " + std::to_string(xa.size()) + " rows became " +
                    std::to_string(xb.size()));
      return;
    }
    for (std::size_t k = 0; k < xa.size(); ++k)
      table_differences(xa[k], xb[k], path + "[" + std::to_string(k) + "]", out);
  } else if (!(a == b)) {
    out.push_back(path + " changed");
  }
}

TEST(IidmRoundTrip, WrittenDocumentsReadBackToTheSameTables) {
  for (const auto& doc : round_trip_documents()) {
    SCOPED_TRACE(doc.name);
    auto first = read_iidm_doc(doc.text, doc.json);
    ASSERT_TRUE(first.ok()) << first.error().display();
    const core::json::Value tables =
        stored::engine::Rec<tx::network::BalancedNetwork>::tree(first.value());
    for (const bool json : {false, true}) {
      SCOPED_TRACE(json ? "as JIIDM" : "as XIIDM");
      auto written = json ? kelvane::testing::jiidm_written(first.value())
                          : kelvane::testing::xiidm_written(first.value());
      ASSERT_TRUE(written.ok()) << written.error().display();
      auto back = read_iidm_doc(written.value().text, json);
      ASSERT_TRUE(back.ok()) << back.error().display();
      std::vector<std::string> diffs;
      table_differences(
          tables, stored::engine::Rec<tx::network::BalancedNetwork>::tree(back.value()), "", diffs);
      std::erase_if(diffs, [&](const std::string& d) {
        // The bus-branch tables are compared, not the detailed connectivity:
        // the written document reads back with its terminals in another
        // order, and with connectable buses and reactive limits that the
        // first read did not make.
        if (d.starts_with(".detailed_connectivity")) return true;
        // The read records the form it read.
        if (d == ".source_format changed") return true;
        // Known loss: IIDM 1.0 gives node-breaker bus voltages on busbar
        // sections; the written document (a later version) has no calculated
        // bus to carry them, so they read back as flat start.
        return doc.name == "v1.0/fictitiousSwitchRef.xml" && d.starts_with(".buses[") &&
               (d.find("].vm:") != std::string::npos || d.find("].va:") != std::string::npos);
      });
      std::string text;
      for (const auto& d : diffs) text += d + "\n";
      EXPECT_TRUE(diffs.empty()) << text;
    }
  }
}

}  // namespace
