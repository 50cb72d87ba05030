/*
 * Resolves format names to registry rows, and from those to codes, emission targets, tokens,
 * output descriptors and refusal texts. A name is first folded to one spelling, then looked up
 * among the aliases of the case rows or in the table of other values' formats, where the family
 * decides which classifier accepts it. An emission target is a kind plus a PSS/E revision, because
 * several rows share one kind; its other facts are read from the row that owns the kind. Nothing
 * is stored here, but case lookups go through `case_rows()`, so a live `CaseRowsInUse` changes
 * their answers.
 */
#include "tx/format/registry/format_names.hpp"

#include <array>

#include "core/diagnostic/codes.hpp"
#include "core/ident/value_formats.hpp"
#include "core/num/format.hpp"
#include "core/text/text.hpp"

namespace kelvane::tx::format {
namespace {

namespace vf = core::ident;

// The row of a family's format that a name selects, after normalisation.
const vf::ValueFormatRow* value_row(std::string_view name, vf::ValueFamily family) {
  // The lookup covers every family at once, so the family test is what stops, say, a display name
  // from being taken for a distribution format.
  const vf::ValueFormatRow* row = vf::find_value_format(normalize_case_format_name(name));
  return row && row->kind == family ? row : nullptr;
}

// No name selects both a case format and a format of another value.
constexpr bool names_are_disjoint() {
  // Walks the build's own rows at compile time; rows stood in through `CaseRowsInUse` are not
  // covered by this check.
  for (const FormatRow& row : kFormatRows) {
    for (const Word& alias : row.aliases) {
      if (!alias.empty() && vf::find_value_format(alias.text)) return false;
    }
  }
  return true;
}
static_assert(names_are_disjoint(), "a case format and another value's format share a name");
// Ties the index constants to their table rows: renumbering the distribution rows stops the build
// instead of silently changing what a stored index means.
static_assert(vf::value_format(vf::ValueFamily::Distribution, kDistDss)->token == "dss" &&
              vf::value_format(vf::ValueFamily::Distribution, kDistPmdJson)->token == "pmd-json" &&
              vf::value_format(vf::ValueFamily::Distribution, kDistBmopfJson)->token ==
                  "bmopf-json");

}  // namespace

std::string normalize_case_format_name(std::string_view name) {
  // For example "PSS-E_34" becomes "psse34".
  return core::text::choice_word(name);
}

const FormatRow* find_format_row(std::string_view name) {
  const std::string key = normalize_case_format_name(name);
  // A name made only of '-' and '_' also ends up empty here and selects nothing.
  if (key.empty()) return nullptr;
  for (const FormatRow& row : case_rows()) {
    for (const Word& alias : row.aliases) {
      // Only the key is normalised, so an alias must be stored in lower case without '-' or '_' to
      // be found. The pointer refers into the rows in use and is valid only as long as they are.
      if (!alias.empty() && alias.text == key) return &row;
    }
  }
  return nullptr;
}

std::optional<CaseFormatName> parse_format_name(std::string_view name) {
  const FormatRow* row = find_format_row(name);
  if (!row) return std::nullopt;
  return row->code;
}

std::string_view case_format_token(CaseFormatName code) {
  auto i = static_cast<std::size_t>(code);
  // One span serves both the bound check and the access, so the two cannot see different row sets.
  const std::span<const FormatRow> rows = case_rows();
  return i < rows.size() ? rows[i].token : std::string_view{};
}

std::optional<std::uint8_t> classify_distribution_name(std::string_view name) {
  const vf::ValueFormatRow* row = value_row(name, vf::ValueFamily::Distribution);
  if (!row) return std::nullopt;
  return row->index;
}

std::string_view distribution_token(std::uint8_t index) {
  const vf::ValueFormatRow* row = vf::value_format(vf::ValueFamily::Distribution, index);
  return row ? row->token : std::string_view{};
}

namespace {

// The target of a row, as named by an output: none for a read-only name.
std::optional<EmitTarget> row_target(const FormatRow& row) {
  // Rows such as "pwb" carry no target, so a known name can still yield none.
  if (!has_target(row)) return std::nullopt;
  return EmitTarget{target_kind(row), row.psse_revision};
}

}  // namespace

std::optional<EmitTarget> EmitTarget::from_name(std::string_view name) {
  const FormatRow* row = find_format_row(name);
  if (!row) return std::nullopt;
  // Compares the name as given, not its normalised key: "RAWX" is refused, while "psse-rawx"
  // selects the same row and keeps its target.
  if (!row->read_only_name.empty() && core::text::ascii_ieq(name, row->read_only_name)) {
    return std::nullopt;
  }
  return row_target(*row);
}

std::string_view EmitTarget::extension() const {
  return row().replay_extension;
}

std::string_view EmitTarget::label() const {
  return row().label;
}

std::string_view EmitTarget::token() const {
  // Kind alone is ambiguous: "psse", "psse34" and "psse35" share one target and differ in
  // revision. A revision that no row has, such as 36, falls through to the owner's token, "psse".
  for (const FormatRow& r : case_rows()) {
    if (r.target == static_cast<std::uint8_t>(kind) && r.psse_revision == psse_revision) {
      return r.token;
    }
  }
  return row().token;
}

WriterOptions EmitTarget::writer_options() const {
  switch (row().options) {
    case WriterOptionsKind::PsseRevision:
      // The revision is passed on unchecked; `writer_options_refusal` is where its range is
      // tested.
      return PsseWriterOptions{psse_revision};
    case WriterOptionsKind::None:
      break;
  }
  return std::monostate{};
}

std::optional<std::string> writer_options_refusal(const WriterOptions& options) {
  if (const auto* psse = std::get_if<PsseWriterOptions>(&options)) {
    if (psse->revision < 33 || psse->revision > 35) {
      return "unsupported revision " + core::num::u64_text(psse->revision) +
             "; emission supports only revisions 33, 34, and 35";
    }
  }
  return std::nullopt;
}

std::optional<RevisionDowngrade> revision_downgrade(EmitTarget target,
                                                   std::uint16_t source_revision) {
  // An equal or newer target loses nothing to the layout: source 33 to target 35 gives no note,
  // source 35 to target 33 does.
  if (!target.has_revisions() || target.psse_revision >= source_revision) return std::nullopt;
  const std::string r = core::num::u64_text(source_revision);
  return RevisionDowngrade{
      &core::diagnostic::codes::EMIT_PSSE_DOWNGRADED,
      "PSS/E source is revision " + r + " but the emission target is revision " +
          core::num::u64_text(target.psse_revision) +
          "; the older layout drops fields the source carried (emit as psse" + r +
          " to keep them)"};
}

bool is_geo_format_name(std::string_view name) {
  return value_row(name, vf::ValueFamily::Geographic) != nullptr;
}

bool is_display_format_name(std::string_view name) {
  return value_row(name, vf::ValueFamily::Display) != nullptr;
}

std::optional<AnalysisFileKind> classify_analysis_file_name(std::string_view name) {
  const vf::ValueFormatRow* row = value_row(name, vf::ValueFamily::AnalysisFile);
  if (!row) return std::nullopt;
  // The cast relies on the table's index for this family using the same numbers as
  // `AnalysisFileKind`.
  return static_cast<AnalysisFileKind>(row->index);
}

bool is_pypsa_format_name(std::string_view name) {
  std::string n = normalize_case_format_name(name);
  return n == "pypsa" || n == "pypsacsv";
}

std::optional<EmitTarget> target_from_format_name(std::string_view name) {
  const FormatRow* row = find_format_row(name);
  // Skips the read-only name test of `EmitTarget::from_name`, which is why a bare "rawx" gets a
  // target here.
  return row ? row_target(*row) : std::nullopt;
}

std::string_view analysis_file_token(AnalysisFileKind kind) {
  const auto index = static_cast<std::uint8_t>(kind);
  const vf::ValueFormatRow* row = vf::value_format(vf::ValueFamily::AnalysisFile, index);
  // (Every kind has its row; the last file's token stands for any other.)
  return row ? row->token : vf::value_format(vf::ValueFamily::AnalysisFile, 2)->token;
}

std::optional<TargetFormatDescriptor> target_format_descriptor(std::string_view name) {
  // Versioned names are matched byte for byte.
  const vf::VersionedValueName versioned = vf::versioned_value_name(name);
  // The version indexes `names` below, so a negative one must not get past this test.
  if (versioned.row && versioned.version >= 0) {
    return TargetFormatDescriptor{versioned.row->output_extension,
                                  versioned.row->versioned.names[versioned.version],
                                  versioned.row->is_directory, versioned.row->can_emit};
  }
  // No name selects both a case format and another value's format.
  if (const vf::ValueFormatRow* row = vf::find_value_format(normalize_case_format_name(name))) {
    // A descriptor is returned even for a format that cannot be written; callers have to look at
    // `can_emit`.
    return TargetFormatDescriptor{row->output_extension, row->token, row->is_directory,
                                  row->can_emit};
  }
  // A case format: its own descriptor, unless the name only reads.
  const FormatRow* row = find_format_row(name);
  if (!row) return std::nullopt;
  // The two tests separate two reasons for having no target: "rawx" has a row with a target but is
  // refused as an output name, whereas "pwb" has no target at all and still gets its descriptor.
  if (has_target(*row) && !EmitTarget::from_name(name)) return std::nullopt;
  return TargetFormatDescriptor{row->output_extension, row->token, row->is_directory,
                                row->can_emit};
}

std::string unknown_format_message(std::string_view name) {
  std::string out;
  // Distribution names are recognised first, so that they are pointed to the right entry point
  // instead of being listed as unknown.
  if (auto dist = classify_distribution_name(name)) {
    out += '`';
    out += distribution_token(*dist);
    out +=
        "` is a distribution format, and this parser reads only balanced transmission formats; "
        "parse it through the one module family (`kelvane::parse`, or `kelvane.parse` in the "
        "Python bindings), which routes distribution formats";
    return out;
  }
  out.append(name);
  out += "; accepted names: ";
  // This list is built at compile time from the build's rows, so a format added through
  // `CaseRowsInUse` is accepted but not named here.
  out += kAliasHelpText;
  return out;
}

}  // namespace kelvane::tx::format
