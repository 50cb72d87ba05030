// The registry as the rows declare it: every name of every row resolves back
// to its row in every classifier, and the registrations follow the entries.
#include "tx/format/registry/format_rows.hpp"

#include <gtest/gtest.h>

#include "core/ident/value_formats.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tx/format/registry/format_driver.hpp"
#include "tx/format/registry/format_names.hpp"

namespace kelvane::tx::format {
namespace {

// Upper-cased and with a separator inserted, as a caller may write it.
std::string decorated(std::string_view alias) {
  std::string out;
  for (char c : alias) out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  out.insert(out.size() / 2, "_");
  return out;
}

TEST(FormatRows, EveryNameResolvesToItsRow) {
  for (const FormatRow& row : kFormatRows) {
    SCOPED_TRACE(std::string(row.token));
    EXPECT_EQ(parse_format_name(row.token), row.code);
    EXPECT_EQ(case_format_token(row.code), row.token);
    for (const Word& alias : row.aliases) {
      if (alias.empty()) continue;
      EXPECT_EQ(parse_format_name(alias.text), row.code) << alias.text;
      EXPECT_EQ(parse_format_name(decorated(alias.text)), row.code) << alias.text;
    }
    const auto descriptor = target_format_descriptor(row.token);
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor->token, row.token);
    EXPECT_EQ(descriptor->extension, row.output_extension);
    EXPECT_EQ(descriptor->is_directory, row.is_directory);
    EXPECT_EQ(descriptor->can_emit, row.can_emit);
    const auto target = EmitTarget::from_name(row.token);
    ASSERT_EQ(target.has_value(), has_target(row));
    if (target) {
      EXPECT_EQ(target->kind, target_kind(row));
      EXPECT_EQ(target->token(), row.token);
      EXPECT_EQ(target->label(), row.label);
      EXPECT_EQ(&target->row(), &target_row(target->kind));
    }
    if (!row.read_only_name.empty()) {
      EXPECT_FALSE(EmitTarget::from_name(row.read_only_name));
      EXPECT_FALSE(target_format_descriptor(decorated(row.read_only_name).erase(2, 1)));
      EXPECT_EQ(target_from_format_name(row.read_only_name)->kind, target_kind(row));
    }
  }
}

TEST(FormatRows, WriterOptionsFollowTheRow) {
  EXPECT_EQ(EmitTarget::from_name("psse34")->writer_options(),
            WriterOptions(PsseWriterOptions{34}));
  EXPECT_EQ(EmitTarget::from_name("matpower")->writer_options(), WriterOptions());
}

// The driver table holds each row's own driver; rows that share a target
// share its driver; every road a row names finds the driver method it calls.
TEST(FormatRows, DriversFollowTheRows) {
  const FormatDrivers& drivers = format_drivers();
  for (const FormatRow& row : kFormatRows) {
    SCOPED_TRACE(std::string(row.token));
    const FormatDriver* driver = drivers.of(row);
    const FormatRow& owner = has_target(row) ? target_row(target_kind(row)) : row;
    EXPECT_EQ(driver, owner.driver);
    if (row.driver) EXPECT_EQ(row.driver, owner.driver);
    const bool reads = row.read != ReadShape::None && row.text_read != TextRead::Refused;
    EXPECT_EQ(reads, driver && driver->read);
    const bool writes = row.write == WriteShape::Network || row.write == WriteShape::Folder ||
                        row.write == WriteShape::ProfileSet;
    EXPECT_EQ(writes, driver && driver->write);
    // A directory rule without a marker or an entry suffix asks identify.
    bool sniffs = row.source_sniffer != Sniffer::None ||
                  (row.directory_rank != 0 && row.directory_marker.empty() &&
                   row.directory_entry_suffix.empty());
    for (const ExtensionRule& rule : row.extensions) sniffs = sniffs || rule.sniffer != Sniffer::None;
    EXPECT_EQ(sniffs, driver && driver->identify);
    if (row.keyed_read_when_declared) EXPECT_TRUE(driver->read_keyed);
    if (!row.series_what.empty()) EXPECT_TRUE(driver->has_series);
    if (row.options == WriterOptionsKind::PsseRevision) EXPECT_TRUE(driver->stated_revision);
  }
}

// One driver swapped in a copy of the table stays with its own row: a
// second format read as a text no longer shares one slot with the first.
TEST(FormatRows, SwappingOneDriverLeavesTheOthers) {
  static constexpr FormatDriver kNone{};
  FormatDrivers drivers = format_drivers();
  drivers.set(CaseFormatName::Psse35, &kNone);
  EXPECT_EQ(drivers.of(format_row(CaseFormatName::Psse)), &kNone);
  EXPECT_EQ(drivers.of(format_row(CaseFormatName::Matpower)),
            format_row(CaseFormatName::Matpower).driver);
  EXPECT_EQ(drivers.of(format_row(CaseFormatName::Pslf)), format_row(CaseFormatName::Pslf).driver);
}

// The read and emit roads reach formats through the rows and their drivers
// only: no source file of the roads names a format (its token, a word of it,
// or a longer alias), comments aside. The names come from the rows, so a new
// format is watched the day its row lands. The files that still name
// formats are listed below with what they may name and why; a name that
// appears anywhere else fails the test.
namespace fs = std::filesystem;

std::string lower_text(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The names of the formats, of the case rows and of the other values' rows:
// every word of each token (revision digits dropped; "json", "csv" and the
// three-letter words of the analysis files and the layer aside), and every
// alias of four letters or more that is not an ordinary word.
std::set<std::string> format_names() {
  static const std::set<std::string> kOrdinary{"json",      "csv",       "con",
                                               "sub",       "mon",       "geo",
                                               "contingency", "subsystem", "monitored",
                                               "engineering"};
  std::set<std::string> names;
  for (const core::format::ValueFormatRow& row : core::format::kValueFormatRows) {
    std::string_view token = row.token;
    while (!token.empty()) {
      const std::size_t dash = token.find('-');
      std::string word(token.substr(0, dash));
      if (!kOrdinary.count(word)) names.insert(word);
      token = dash == std::string_view::npos ? std::string_view() : token.substr(dash + 1);
    }
    for (const std::string_view& alias : row.aliases) {
      if (alias.size() >= 4 && !kOrdinary.count(std::string(alias))) names.insert(std::string(alias));
    }
  }
  for (const FormatRow& row : kFormatRows) {
    std::string_view token = row.token;
    while (!token.empty()) {
      const std::size_t dash = token.find('-');
      std::string word(token.substr(0, dash));
      while (word.size() > 4 && std::isdigit(static_cast<unsigned char>(word.back()))) {
        word.pop_back();
      }
      if (word != "json" && word != "csv") names.insert(word);
      token = dash == std::string_view::npos ? std::string_view() : token.substr(dash + 1);
    }
    for (const Word& alias : row.aliases) {
      if (alias.text.size() >= 4 && std::none_of(alias.text.begin(), alias.text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
          })) {
        names.insert(std::string(alias.text));
      }
    }
  }
  return names;
}

// The text of a C++ file without its comments, in lower case.
std::string code_of(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (text.compare(i, 2, "//") == 0) {
      while (i < text.size() && text[i] != '\n') ++i;
      out += '\n';
    } else if (text.compare(i, 2, "/*") == 0) {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 1;
    } else {
      out += c;
    }
  }
  return lower_text(out);
}

// The files of the roads that still name formats, and the names each may
// use. Each is a seam still to move behind a row field or a driver method.
const std::map<std::string, std::set<std::string>>& exceptions() {
  static const std::map<std::string, std::set<std::string>> kExceptions{
      // The parse targets: the GO Challenge 3 document probe and the
      // directory tests of GO Challenge 3, PyPSA and GridFM folders, and the
      // roads of the values read above the transmission layer.
      {"src/tx/format/dispatch/parse_target.cpp", {"goc3", "pypsa", "gridfm", "opfdata"}},
      {"src/tx/format/dispatch/parse_target.hpp", {"goc3", "pypsa", "gridfm", "opfdata"}},
      // The PSS/E revisions: the writer options, the revision check and the
      // downgrade note.
      {"src/tx/format/emit/artifacts.cpp", {"psse"}},
      {"src/tx/format/emit/artifacts.hpp", {"psse"}},
      {"src/tx/format/emit/writer_dispatch.cpp", {"psse"}},
      {"src/tx/format/emit/writer_dispatch.hpp", {"psse"}},
      // The distribution read road's slots, and the distribution layer's
      // own default readers for its direct callers.
      {"src/dist/format/read.cpp", {"bmopf", "dss", "pmd"}},
      {"src/dist/format/read.hpp", {"bmopf", "bmopfjson", "dss", "pmd", "pmdjson"}},
  };
  return kExceptions;
}

TEST(RoadFormatNames, TheRoadsNameNoFormat) {
  const fs::path root(KELVANE_SOURCE_DIR);
  std::vector<fs::path> files;
  for (const char* folder : {"src/tx/format/dispatch", "src/tx/format/emit", "src/kelvane/read",
                             "src/kelvane/emit", "src/kelvane/write"}) {
    for (const auto& entry : fs::directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext == ".cpp" || ext == ".hpp") files.push_back(entry.path());
    }
  }
  files.push_back(root / "src/dist/format/read.cpp");
  files.push_back(root / "src/dist/format/read.hpp");
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 10u);

  const std::set<std::string> names = format_names();
  ASSERT_TRUE(names.count("matpower"));
  ASSERT_TRUE(names.count("psse"));
  for (const fs::path& path : files) {
    const std::string relative = fs::relative(path, root).generic_string();
    const std::string code = code_of(path);
    const auto listed = exceptions().find(relative);
    for (const std::string& name : names) {
      if (code.find(name) == std::string::npos) continue;
      const bool allowed = listed != exceptions().end() && listed->second.count(name);
      EXPECT_TRUE(allowed) << relative << " names the format `" << name << "`";
    }
    // An exception holds only what the file still names.
    if (listed == exceptions().end()) continue;
    for (const std::string& name : listed->second) {
      EXPECT_NE(code.find(name), std::string::npos)
          << relative << " no longer names `" << name << "`: drop it from the exceptions";
    }
  }
  // Every exception is a file of the roads.
  for (const auto& [relative, names] : exceptions()) {
    EXPECT_TRUE(std::find(files.begin(), files.end(), root / relative) != files.end())
        << relative << " is not a file of the roads";
  }
}

// The check finds a name in code and in strings, and none in comments.
TEST(RoadFormatNames, CommentsAreNotCode) {
  const fs::path file = fs::temp_directory_path() / "kvn_road_names.cpp";
  std::ofstream(file) << "// matpower\n/* egret */ int x = 1; const char* s = \"a\\\"pslf\";\n";
  const std::string code = code_of(file);
  fs::remove(file);
  EXPECT_EQ(code.find("matpower"), std::string::npos);
  EXPECT_EQ(code.find("egret"), std::string::npos);
  EXPECT_NE(code.find("pslf"), std::string::npos);
}

}  // namespace
}  // namespace kelvane::tx::format
