/*
 * Pins the compiled table of diagnostic codes: its order and totals, chosen entries and writer
 * families, and its agreement with the data file and the generator. The totals are literals, so
 * adding, removing or reclassifying a code means changing them here as well. Entries are often
 * compared by address, since a lookup, a named constant and a family slot must all lead to the
 * same object. The last two tests read the source tree through KELVANE_SOURCE_DIR, and the final
 * one also needs python3 and is skipped without it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/diagnostic/codes.hpp"
#include "core/diagnostic/diagnostic.hpp"

namespace {

using namespace kelvane::core::diagnostic;

TEST(DiagnosticRegistry, HoldsEveryCodeOnceInGrammar) {
  auto all = registry();
  ASSERT_EQ(all.size(), 501u);
  ASSERT_EQ(kRegistrySize, 501u);
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const DiagnosticInfo& e = *all[i];
    EXPECT_TRUE(is_valid_code(e.code)) << e.code;
    EXPECT_TRUE(seen.insert(e.code).second) << "duplicate " << e.code;
    // The grammar also admits four segments, but a registered code has exactly three: stage,
    // subject and kind.
    EXPECT_EQ(std::count(e.code.begin(), e.code.end(), '.'), 2) << e.code;
    EXPECT_TRUE(e.status.active());
    EXPECT_NE(e.severity, Severity::Note) << e.code;
    EXPECT_FALSE(e.summary.empty()) << e.code;
    if (i > 0) {
      // Strictly ascending, so two equal neighbours would fail as well as a misplaced one.
      EXPECT_LT(all[i - 1]->code, e.code);
    }
    // Compared by address: the lookup must return the table's own entry, not an equal one.
    EXPECT_EQ(find_entry(e.code), &e);
  }
  EXPECT_EQ(find_entry("READ.IO.OPEN"), &codes::READ_IO_OPEN);
  // A prefix of a registered code is no match. The codes after it have a valid form but are not in
  // the table, and null is the answer for each.
  EXPECT_EQ(find_entry("READ.IO.OPE"), nullptr);
  EXPECT_EQ(find_entry("BIND.PY.PANIC"), nullptr);
  EXPECT_EQ(find_entry("EMIT.MODULE.SERIALIZE_FAILED"), nullptr);
  EXPECT_EQ(find_entry(""), nullptr);
}

TEST(DiagnosticRegistry, StageAndCategoryTotals) {
  std::map<std::string_view, int> stages;
  std::map<std::pair<int, Severity>, int> groups;
  for (const DiagnosticInfo* e : registry()) {
    stages[e->stage()]++;
    // A missing category is keyed as -1, which keeps such entries apart from those of the first
    // enumerator.
    groups[{e->category ? static_cast<int>(*e->category) : -1, e->severity}]++;
  }
  // These add up to the table size: 224 + 121 + 52 + 33 + 30 + 27 + 8 + 6 = 501. The maps are
  // compared whole, so an unexpected stage fails too.
  std::map<std::string_view, int> want_stages{
      {"EMIT", 224},   {"READ", 121},    {"BUILD", 52}, {"TRANSFORM", 33},
      {"REQUEST", 30}, {"VALIDATE", 27}, {"PARSE", 8},  {"CANONICALIZE", 6}};
  EXPECT_EQ(stages, want_stages);
  auto key = [](std::optional<ErrorCategory> c, Severity s) {
    return std::make_pair(c ? static_cast<int>(*c) : -1, s);
  };
  std::map<std::pair<int, Severity>, int> want{{key(ErrorCategory::Io, Severity::Error), 14},
                                               {key(ErrorCategory::Request, Severity::Error), 35},
                                               {key(ErrorCategory::Parse, Severity::Error), 15},
                                               {key(ErrorCategory::Data, Severity::Error), 75},
                                               {key(ErrorCategory::Output, Severity::Error), 4},
                                               {key(ErrorCategory::Output, Severity::Warning), 4},
                                               {key(std::nullopt, Severity::Error), 26},
                                               {key(std::nullopt, Severity::Warning), 313},
                                               {key(std::nullopt, Severity::Remark), 15}};
  EXPECT_EQ(groups, want);
}

TEST(DiagnosticRegistry, EntriesAndFamilies) {
  // Codes split at dots only, so the underscores stay inside the subject and the kind.
  const auto& e = codes::TRANSFORM_MULTI_TO_BALANCED_UNKNOWN_BUS;
  EXPECT_EQ(e.code, "TRANSFORM.MULTI_TO_BALANCED.UNKNOWN_BUS");
  EXPECT_EQ(e.stage(), "TRANSFORM");
  EXPECT_EQ(e.subject(), "MULTI_TO_BALANCED");
  EXPECT_EQ(e.kind(), "UNKNOWN_BUS");
  EXPECT_FALSE(e.category.has_value());
  EXPECT_EQ(e.severity, Severity::Error);
  EXPECT_EQ(codes::EMIT_MATPOWER_FIELD_DROPPED.summary,
            "a field MATPOWER .m has no place for was dropped");
  // Having a category does not make an entry an error: this is one of the four Output warnings
  // counted above.
  EXPECT_EQ(codes::EMIT_CALCULATION_DATA_OMITTED.category, ErrorCategory::Output);
  EXPECT_EQ(codes::EMIT_CALCULATION_DATA_OMITTED.severity, Severity::Warning);
  // The stage does not settle the severity either; this PARSE entry is a warning.
  EXPECT_EQ(codes::PARSE_DSS_SOURCE_MALFORMED.severity, Severity::Warning);
  EXPECT_EQ(codes::EMIT_PSSE_RATING_SET_REMAPPED.severity, Severity::Remark);
  EXPECT_EQ(codes::REQUEST_DIAGNOSTIC_MISSING_CATEGORY.summary,
            "an error was constructed from a registry entry without an error category");

  EXPECT_EQ(
      codes::READ_IO_OPEN.debug(),
      "DiagnosticInfo { code: \"READ.IO.OPEN\", severity: Error, category: Some(Io), summary: "
      "\"a source buffer could not be opened\", status: Active }");

  const WriterFamily& f = codes::EMIT_POWERMODELS_FAMILY;
  // Indexing a family by kind yields the registry entry itself, so a writer can pick its code
  // without building a string.
  EXPECT_EQ(&f[WriterKind::FieldDropped], &codes::EMIT_POWERMODELS_FIELD_DROPPED);
  EXPECT_EQ(&f[WriterKind::ElementRelabeled], &codes::EMIT_POWERMODELS_ELEMENT_RELABELED);
  EXPECT_EQ(f[WriterKind::NotANumber].summary,
            "a non-finite value was written as the sentinel PowerModels JSON uses, because it has "
            "no Inf or NaN");
  for (const WriterFamily* fam :
       {&codes::EMIT_CGMES_FAMILY, &codes::EMIT_EGRET_FAMILY, &codes::EMIT_JIIDM_FAMILY,
        &codes::EMIT_MATPOWER_FAMILY, &codes::EMIT_PANDAPOWER_FAMILY,
        &codes::EMIT_POWERMODELS_FAMILY, &codes::EMIT_POWERWORLD_FAMILY, &codes::EMIT_PSLF_FAMILY,
        &codes::EMIT_PSSE_FAMILY, &codes::EMIT_PYPSA_FAMILY, &codes::EMIT_UCTE_FAMILY,
        &codes::EMIT_UNSUPPORTED_FAMILY, &codes::EMIT_VEXIL_FAMILY, &codes::EMIT_XIIDM_FAMILY}) {
    // Each entry in these families is a warning without a category. confirm_predicted_losses takes
    // its RecordDropped entry from such a family, and its test expects warnings.
    for (const DiagnosticInfo* k : fam->entries) {
      EXPECT_EQ(k->severity, Severity::Warning) << k->code;
      EXPECT_FALSE(k->category.has_value()) << k->code;
    }
  }
}

// The compiled table is what the data file says, line for line: catches a
// generated file that was not regenerated after the data changed.
TEST(DiagnosticRegistry, GeneratedTableMatchesDataFile) {
  std::ifstream in(std::string(KELVANE_SOURCE_DIR) + "/src/core/diagnostic/codes.tsv");
  ASSERT_TRUE(in) << "codes.tsv not found";
  std::string line;
  std::size_t n = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) cols.push_back(col);
    // Code, severity, category and summary, split at tabs. An empty summary would yield only three
    // columns and fail here, as getline returns nothing after a final tab.
    ASSERT_EQ(cols.size(), 4u) << line;
    const DiagnosticInfo* e = find_entry(cols[0]);
    ASSERT_NE(e, nullptr) << cols[0];
    EXPECT_EQ(severity_text(e->severity), cols[1]) << cols[0];
    // The file writes "-" for no category and names the others in lower case, hence the folding
    // below. The cast to unsigned char is needed because tolower is undefined for negative values.
    std::string cat = e->category ? std::string(category_name(*e->category)) : "-";
    for (auto& c : cat) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(cat, cols[2]) << cols[0];
    EXPECT_EQ(e->summary, cols[3]) << cols[0];
    ++n;
  }
  // The loop finds lines that the table lacks; the count finds entries that the file lacks,
  // provided no line is repeated.
  EXPECT_EQ(n, registry().size());
}

// The generated files are byte for byte what the generator makes of the data.
TEST(DiagnosticRegistry, GeneratedFilesAreCurrent) {
  // A trivial script probes for the interpreter, so a machine without python3 skips the test
  // instead of failing it.
  if (std::system("python3 -c pass >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not found";
  // Adjacent literals are joined at compile time, so KELVANE_SOURCE_DIR must expand to a string
  // literal. The inner quotes keep a path with spaces in one piece.
  std::string cmd = "python3 \"" KELVANE_SOURCE_DIR "/scripts/gen_diagnostic_codes.py\" --check";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "run scripts/gen_diagnostic_codes.py";
}

}  // namespace
