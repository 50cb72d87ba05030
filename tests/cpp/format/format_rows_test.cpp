// The registry as the rows declare it: every name of every row resolves back
// to its row in every classifier, and the registrations follow the entries.
#include "tx/format/registry/format_rows.hpp"

#include <gtest/gtest.h>

#include "core/ident/value_formats.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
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
    EXPECT_EQ(driver, drivers.by_code[static_cast<std::size_t>(owner.code)]);
    if (&owner != &row) { EXPECT_EQ(drivers.by_code[static_cast<std::size_t>(row.code)], nullptr); }
    const bool reads = row.read != ReadShape::None && row.text_read != TextRead::Refused;
    EXPECT_EQ(reads, driver && driver->read);
    const bool writes = row.write == WriteShape::Network || row.write == WriteShape::Folder ||
                        row.write == WriteShape::ProfileSet;
    EXPECT_EQ(writes, driver && driver->write);
    // A directory rule without a marker or an entry suffix asks identify.
    bool sniffs = row.source_sniffer != Sniffer::None ||
                  (row.directory.rank != 0 && row.directory.marker.empty() &&
                   row.directory.entry_suffix.empty());
    for (const ExtensionRule& rule : row.extensions) sniffs = sniffs || rule.sniffer != Sniffer::None;
    EXPECT_EQ(sniffs, driver && driver->identify);
    if (row.keyed_read_when_declared) { EXPECT_TRUE(driver->read_keyed); }
    if (!row.series_what.empty()) { EXPECT_TRUE(driver->has_series); }
    if (row.options == WriterOptionsKind::PsseRevision) { EXPECT_TRUE(driver->stated_revision); }
  }
}

// One driver swapped in a copy of the table stays with its own row: a
// second format read as a text no longer shares one slot with the first.
TEST(FormatRows, SwappingOneDriverLeavesTheOthers) {
  static constexpr FormatDriver kNone{};
  FormatDrivers drivers = format_drivers();
  drivers.set(CaseFormatName::Psse35, &kNone);
  EXPECT_EQ(drivers.of(format_row(CaseFormatName::Psse)), &kNone);
  for (CaseFormatName other : {CaseFormatName::Matpower, CaseFormatName::Pslf}) {
    EXPECT_EQ(drivers.of(format_row(other)), format_drivers().of(format_row(other)));
    EXPECT_NE(drivers.of(format_row(other)), nullptr);
  }
}

// Formats are named in their folders and in the registries only: no other
// source file under src/ or python/ names a format (its token, a word of it,
// or a longer alias) outside comments. The names come from the rows, so a new
// format is watched the day its row lands. The files that still name
// formats are listed below with what they may name and why; a name that
// appears anywhere else fails the test.
namespace fs = std::filesystem;

// The names of the formats, of the case rows and of the other values' rows:
// every word of each token (revision digits dropped; "json", "csv" and the
// three-letter words of the analysis files and the layer aside), and every
// alias of four letters or more that is not an ordinary word.
std::set<std::string> format_names() {
  static const std::set<std::string> kOrdinary{"json",      "csv",       "con",
                                               "sub",       "mon",       "geo",
                                               "contingency", "subsystem", "monitored",
                                               "engineering", "geolayer"};
  std::set<std::string> names;
  for (const core::ident::ValueFormatRow& row : core::ident::kValueFormatRows) {
    std::string_view token = row.token;
    while (!token.empty()) {
      const std::size_t dash = token.find('-');
      std::string word(token.substr(0, dash));
      if (!kOrdinary.count(word)) names.insert(word);
      token = dash == std::string_view::npos ? std::string_view() : token.substr(dash + 1);
    }
    for (const std::string_view alias : row.aliases) {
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

// The text of a source file without its comments (`//` and `/* */` in C++,
// `#` in Python).
std::string code_of(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  const bool python = path.extension() == ".py";
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      out += c;
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == quote || c == '\n') {
        quote = 0;
      }
    } else if (c == '"' || (python && c == '\'')) {
      quote = c;
      out += c;
    } else if (python ? c == '#' : text.compare(i, 2, "//") == 0) {
      while (i < text.size() && text[i] != '\n') ++i;
      out += '\n';
    } else if (!python && text.compare(i, 2, "/*") == 0) {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 1;
    } else {
      out += c;
    }
  }
  return out;
}

// The format names a code text uses: its identifiers and strings split into
// words (at punctuation and at a lower-to-upper change of case, revision
// digits of a longer word dropped), a name being one word or a run of up to
// four adjacent words of one identifier written together.
std::set<std::string> names_in(const std::string& code, const std::set<std::string>& names) {
  std::set<std::string> found;
  std::size_t i = 0;
  while (i < code.size()) {
    if (!std::isalnum(static_cast<unsigned char>(code[i]))) {
      ++i;
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(code[i]))) {  // a number, not a name
      while (i < code.size() && std::isalnum(static_cast<unsigned char>(code[i]))) ++i;
      continue;
    }
    std::vector<std::string> words{std::string()};
    for (; i < code.size() && std::isalnum(static_cast<unsigned char>(code[i])); ++i) {
      const char c = code[i];
      const char prev = words.back().empty() ? 0 : code[i - 1];
      if (std::isupper(static_cast<unsigned char>(c)) && prev &&
          (std::islower(static_cast<unsigned char>(prev)) || std::isdigit(static_cast<unsigned char>(prev)))) {
        words.emplace_back();
      }
      words.back() += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (std::string& w : words) {
      while (w.size() > 4 && std::isdigit(static_cast<unsigned char>(w.back()))) w.pop_back();
    }
    for (std::size_t a = 0; a < words.size(); ++a) {
      std::string run;
      for (std::size_t b = a; b < words.size() && b < a + 4; ++b) {
        run += words[b];
        if (names.count(run)) found.insert(run);
      }
    }
    while (i < code.size() && code[i] == '_') ++i;
  }
  return found;
}

// The registries: where the rows, the drivers and the numberings recorded
// with a network live.
bool is_registry(const std::string& relative) {
  for (const char* prefix :
       {"src/tx/format/registry/", "src/kelvane/registry/", "src/dist/format/registry/"}) {
    if (relative.starts_with(prefix)) return true;
  }
  static const std::set<std::string> kFiles{
      // The rows of every format and the numberings of the case formats.
      "src/core/ident/format_row_list.hpp",
      "src/core/ident/format_rows.hpp",
      "src/core/ident/format_codes.hpp",
      // The keys that tell the distribution JSON formats apart, and their refusal.
      "src/core/ident/dist_json_keys.hpp",
      // The catalogue of diagnostic codes, whose codes carry their format's name.
      "src/core/diagnostic/codes.hpp",
      "src/core/diagnostic/codes.cpp",
      "src/core/diagnostic/info.cpp",
      // The numberings of the source formats recorded with a network.
      "src/tx/network/enums.hpp",
      "src/dist/model/network.hpp",
  };
  return kFiles.count(relative) > 0;
}

// A format's folder: a folder named after a format (a name, or its words
// written with `_`), or the folder of a value family's formats.
bool in_format_folder(const std::string& relative, const std::set<std::string>& names) {
  static const std::set<std::string> kFamilyFolders{
      "src/tx/geo/layer",    // the geographic layer and its display file
      "src/tx/contingency",  // the PSS/E analysis files
  };
  fs::path folder = fs::path(relative).parent_path();
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    if (kFamilyFolders.count(p.generic_string())) return true;
    std::string name = p.filename().string();
    std::erase(name, '_');
    if (names.count(name)) return true;
  }
  return false;
}

// The files outside the format folders and the registries that still name
// formats, and the names each may use. Each names a format in a text that
// stored files, diagnostics or the Python face carry, so the name stays.
const std::map<std::string, std::set<std::string>>& exceptions() {
  static const std::map<std::string, std::set<std::string>> kExceptions{
      // ---- Kept ----
      // The namespace URL of every generated identity: changing its text
      // changes every UUID written.
      {"src/core/uuid/uuid.hpp", {"cgmes"}},
      // A component type of the stored document and of the Python face.
      {"src/tx/network/component_id.cpp", {"cgmes"}},
      // The network error texts of the MATPOWER parse failures, carried by
      // every failure with its code.
      {"src/tx/network/tx_error.cpp", {"matpower"}},
      // The dataset export's error kinds (Python face names) and texts.
      {"src/matrix/error.cpp", {"gridfm"}},
      {"src/matrix/error.hpp", {"gridfm"}},
      // A readiness code and its text, carried by findings and by the
      // message of BUILD.DIST.ELECTRICAL_INCOMPLETE.
      {"src/dist/convert/readiness.cpp", {"dss", "opendss"}},
      {"src/dist/convert/readiness.hpp", {"dss"}},
      // The Python face: docstrings, the "geojson" key of a layer's form and
      // the analysis files' handles, and the test hooks' sample failures.
      {"src/py/table.hpp", {"bmopf", "dss", "geojson", "matpower", "opendss", "pmd", "powermodels"}},
      {"src/py/testing.cpp", {"dss", "gridfm", "matpower", "powerworld", "pwb", "pwd"}},
      {"src/py/handles/contingency.cpp", {"psse"}},
      {"src/py/handles/geo.cpp", {"geojson"}},
  };
  return kExceptions;
}

TEST(FormatNames, OnlyFormatFoldersAndRegistriesNameFormats) {
  const fs::path root(KELVANE_SOURCE_DIR);
  const std::set<std::string> names = format_names();
  ASSERT_TRUE(names.count("matpower"));
  ASSERT_TRUE(names.count("psse"));
  ASSERT_TRUE(names.count("dss"));
  std::vector<std::string> files;
  for (const char* top : {"src", "python"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      if (!entry.is_regular_file()) continue;
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".hpp" && ext != ".h" && ext != ".py") continue;
      const std::string relative = fs::relative(entry.path(), root).generic_string();
      if (is_registry(relative) || in_format_folder(relative, names)) continue;
      files.push_back(relative);
    }
  }
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 100u);
  ASSERT_TRUE(std::count(files.begin(), files.end(), "src/tx/format/dispatch/transmission_read.cpp"));

  std::string seams;  // the exceptions the tree calls for, to copy from a failure
  for (const std::string& relative : files) {
    const std::set<std::string> used = names_in(code_of(root / relative), names);
    const auto listed = exceptions().find(relative);
    for (const std::string& name : used) {
      const bool allowed = listed != exceptions().end() && listed->second.count(name);
      EXPECT_TRUE(allowed) << relative << " names the format `" << name << "`";
    }
    if (!used.empty()) {
      seams += "{\"" + relative + "\", {";
      for (const std::string& name : used) seams += "\"" + name + "\", ";
      seams += "}},\n";
    }
    // An exception holds only what the file still names.
    if (listed == exceptions().end()) continue;
    for (const std::string& name : listed->second) {
      EXPECT_TRUE(used.count(name)) << relative << " no longer names `" << name
                                    << "`: drop it from the exceptions";
    }
  }
  // Every exception is a file the check reads.
  for (const auto& [relative, listed] : exceptions()) {
    EXPECT_TRUE(std::count(files.begin(), files.end(), relative))
        << relative << " is not a file outside the format folders and the registries";
  }
  if (HasFailure()) std::cerr << seams;
}

// The check finds a name in code and in strings, and none in comments; a
// name is a word or adjacent words of an identifier, not a part of a word.
TEST(FormatNames, NamesAreWordsOfCodeNotComments) {
  const std::set<std::string> names{"matpower", "egret", "pslf", "cdf", "pmdjson", "psse"};
  const fs::path file = fs::temp_directory_path() / "kvn_road_names.cpp";
  std::ofstream(file) << "// matpower\n/* egret */ int x = 0xacdf; const char* s = \"a\\\"pslf\";\n"
                         "auto f = DistFormat::PmdJson; int psse35_rev;\n";
  const std::set<std::string> found = names_in(code_of(file), names);
  fs::remove(file);
  EXPECT_EQ(found, (std::set<std::string>{"pmdjson", "pslf", "psse"}));
  const fs::path py = fs::temp_directory_path() / "kvn_road_names.py";
  std::ofstream(py) << "# matpower\nx = 'egret'  # pslf\n";
  EXPECT_EQ(names_in(code_of(py), names), (std::set<std::string>{"egret"}));
  fs::remove(py);
}

}  // namespace
}  // namespace kelvane::tx::format
