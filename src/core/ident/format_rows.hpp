// One row per format, of every kind: the transmission case formats, the
// distribution cases, the geographic layer and its display file, and the
// PSS/E analysis files. A row holds every plain fact the roads of any layer
// know about its format: its names, the numberings that travel in bytes and
// stored records, the descriptor of a requested output, how the read road
// reaches it and what its writer reports. The facts only some formats need
// are grouped (`needs`, `text_limit`, `refused`, `directory`, `versioned`),
// so a plain row stays short.
//
// The rows themselves are the list in core/ident/format_row_list.hpp, from
// which the case formats' numberings (`CaseFormatName`, `EmitTargetKind`,
// the recorded `SourceFormat`) and the transmission driver table are made
// too. The rows sit in core because every layer reads them: the
// transmission registry derives its name tables, help text and numberings
// from them, and the distribution layer its names, versioned outputs and
// written artifacts. What calls a format's code (its driver) is attached by
// the layer that owns it: the transmission drivers as the case rows name
// them (`tx::format::format_drivers()`), the distribution registry's replay
// rules and `kelvane::registry::value_drivers()` by the row's token.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "core/diagnostic/codes.hpp"
#include "core/ident/format_codes.hpp"

namespace kelvane::core::ident {

// What kind of value a format holds.
enum class FormatKind : std::uint8_t {
  Case,          // one balanced transmission network (or a calculation read beside one)
  Distribution,  // a multiconductor network
  Geographic,    // a geographic layer
  Display,       // a display file of a layer (read, never written)
  AnalysisFile,  // a PSS/E contingency, subsystem or monitored-element file
};
// The kinds of the formats that hold another value than a balanced case.
using ValueFamily = FormatKind;

inline constexpr std::uint8_t kNoTarget = 255;

// How a single-buffer source of the format is read once the format is known.
enum class ReadShape : std::uint8_t {
  None,      // no reader: a declared name is refused as unknown
  Target,    // the text dispatcher of the format's emission target
  CaseText,  // the target's text reader, outside the dispatcher (no span base)
  TextWithBytes,  // the text with the bytes without byte-order mark
  Bytes,     // the raw bytes: no UTF-8 check, no emptiness check
  Folder,    // only a directory holds a case
};

// How the text dispatcher runs the format's target.
enum class TextRead : std::uint8_t {
  Text,        // the registered text reader
  XmlBytes,    // the bytes without byte-order mark (the document names its encoding)
  ProfileSet,  // one profile document of a profile set
  Refused,     // never a network: `refusal` says what to use instead
};

// The content tests a row may ask of its driver's `identify`: of the primary
// buffer's bytes (a source without one is refused), or of the whole source
// (files, folders and archives).
enum class Sniffer : std::uint8_t { None, Bytes, Source };

// What the emit road does with a name of the format.
enum class WriteShape : std::uint8_t {
  UnknownTarget,  // no output of this name: "not a recognized target format name"
  Network,        // the network writer of the target
  Refused,        // a known output without a writer here (WriteUnsupported)
  Folder,         // a directory of files
  ProfileSet,     // a set of profile files
  Dataset,        // a dataset of tables built from the network's matrices
};

// When an unchanged directory source is replayed for an output name.
enum class DirectoryReplay : std::uint8_t {
  None,
  SameToken,  // both names resolve to the format's token
  ExactName,  // both names are the token itself, in any letter case
};

// The module road a parse request of the format takes: a balanced network,
// or one of the roads that read another kind of value or source.
enum class RequestRoad : std::uint8_t {
  Network,    // the transmission read road
  CaseText,   // a case text that may hold a time series of networks
  Dataset,    // a calculation dataset (instances and solutions)
  Challenge,  // a challenge document (problem or solution)
  Folder,     // a folder of tables
  Archive,    // a dataset of tables
};

// The options a format's writer takes.
enum class WriterOptionsKind : std::uint8_t { None, PsseRevision };

// One name of a list of names (an empty text ends the list).
struct Word {
  std::string_view text{};
  constexpr operator std::string_view() const { return text; }
  constexpr bool empty() const { return text.empty(); }
};

// A file-name extension that selects the format when none is declared, and
// the content test that must accept the bytes as well.
struct ExtensionRule {
  std::string_view extension;
  Sniffer sniffer = Sniffer::None;
};

// The losses every writer shares that a format's writer reports after a
// successful write.
struct SharedNotePolicy {
  bool relabeled = false;               // normalised unit-tap branches lose their label
  bool reference = false;               // no reference bus
  int frequency = 0;                    // the frequency the format reads back as; 0: no note
  std::string_view frequency_reason{};  // replaces "<label> has no frequency field ..."
  bool coordinates = false;             // bus locations and branch routes
  bool dropped = false;                 // case metadata and detailed records
  bool unstated = false;                // values the source leaves unstated get a number
};

// How the format marks the identifier recorded for a read source, and the
// rank among the formats that do (1 decides first).
struct IdentityRule {
  std::uint8_t rank = 0;                 // 0: the format records no identity of its own
  bool declared_through_target = false;  // the declared name must select the target
  bool by_class = false;                 // the JSON classification names the format
  bool by_sniff = false;                 // its sniffer accepts an undeclared source
  // A quick classification naming the format stands only once the full one
  // (or a read by content) bears it out.
  bool class_needs_full_pass = false;
};

// What a format's reader takes of a network's numbers, which its writer
// checks before it writes.
struct InputChecks {
  bool positive_base_mva = false;
  bool ids_below_2_63 = false;  // bus, area and zone ids below 2^63 only
  bool finite_base_mva = false;  // a finite base only (any sign)
};

// The largest text the format's reader takes, when it has one of its own.
struct TextLimit {
  std::size_t bytes = 0;       // 0: no limit of its own
  std::string_view label{};    // the reader named by the refusal
  std::string_view what{};     // what exceeds the limit
};

// File-name extensions refused when the format is declared.
struct RefusedExtensions {
  std::array<Word, 2> extensions{};
  std::string_view message{};
};

// How the format's folders are told apart.
struct DirectoryRule {
  std::string_view file_refusal{};  // a single-buffer source is refused with this
  std::string_view marker{};        // a directory holding this file is the format's
  // The place of the format among those whose folders a parse request
  // tells apart (1 first; 0 none), by its marker, else an entry ending with
  // `entry_suffix` under fewer than `entry_depth` slashes, else its
  // driver's identify.
  std::uint8_t rank = 0;
  std::string_view entry_suffix{};
  std::uint8_t entry_depth = 0;
};

// Output names of a schema version, matched byte for byte: each begins with
// the prefix, and the writer's schema index is the name's place.
struct VersionedNames {
  std::string_view prefix{};
  std::array<std::string_view, 2> names{};
};

inline constexpr std::uint8_t kNoSource = 255;

struct FormatRow {
  FormatKind kind = FormatKind::Case;
  CaseFormatName code{};  // a case format's number
  std::uint8_t target = kNoTarget;  // its emission target's number
  std::uint8_t source = kNoSource;  // the number of the source format it records
  // Another revision's row: the case format whose target, recorded source
  // and writer facts it takes.
  std::uint8_t revision_of = kNoCaseFormat;
  // Another value's format: its number within its kind, as the roads number
  // it: the distribution formats 0 "dss", 1 "pmd-json", 2 "bmopf-json"; the
  // analysis files 0 "psse-con", 1 "psse-sub", 2 "psse-mon".
  std::uint8_t index = 0;
  std::string_view token{};           // canonical token
  // Normalised names that select it (ASCII lower-cased, '-' and '_' removed).
  std::array<Word, 6> aliases{};
  std::array<Word, 2> listed{};       // the aliases the help text lists
  std::uint8_t help_position = 255;   // place in the help text; 255: not listed
  std::string_view read_only_name{};  // exact 4-byte name that reads but never names an output

  // Emission target and writer.
  std::uint16_t psse_revision = 0;
  WriterOptionsKind options = WriterOptionsKind::None;
  std::string_view label{};
  std::optional<std::string_view> output_extension{};  // of a requested output
  std::string_view replay_extension{};
  bool is_directory = false;
  bool can_emit = false;
  WriteShape write = WriteShape::UnknownTarget;
  DirectoryReplay directory_replay = DirectoryReplay::None;
  InputChecks needs{};
  bool replays_whole_file = false;    // the single file of a same-format source, unchanged
  // The format of a commitment calculation itself: a commitment solution is
  // written as the format's solution document, and an instance is refused
  // (the format's problem document is only read).
  bool commitment_document = false;
  const diagnostic::WriterFamily* family = &diagnostic::codes::EMIT_UNSUPPORTED_FAMILY;
  SharedNotePolicy notes{};
  // Another value's format: the one file its writer writes, and its output
  // names of a schema version.
  std::string_view artifact{};
  VersionedNames versioned{};

  // Reading.
  std::string_view source_token{};  // the recorded source format's text
  ReadShape read = ReadShape::None;
  TextRead text_read = TextRead::Text;
  std::string_view refusal{};           // TextRead::Refused
  bool declared_exact = false;          // only the token itself, byte for byte, when declared
  bool extension_settles_road = false;  // its extensions alone pick the network road
  // The file-name extensions that select the format when none is declared.
  std::array<ExtensionRule, 2> extensions{};
  bool json = false;                    // a JSON document classification can name it
  TextLimit text_limit{};
  RefusedExtensions refused{};
  DirectoryRule directory{};
  Sniffer source_sniffer = Sniffer::None;  // the whole source, files and folders
  bool declared_profile_set = false;       // a declared name reads the source as a profile set
  RequestRoad request_road = RequestRoad::Network;
  // A `.json` document left to its content is first read by the driver's
  // `read_keyed`, in row order, before it is classified; with this set, a
  // source declared in the format is read the same way.
  bool keyed_read_when_declared = false;
  // What the road names when the driver lacks the series reader of its
  // request road ("an EGRET time series").
  std::string_view series_what{};
  bool request_road_by_token = false;  // only the token itself (any letter case) takes it
  // A network of voltage levels without buses or DC equipment is a case.
  bool voltage_levels_hold_a_case = false;
  IdentityRule identity{};
  // What the balanced-network road says of a source of another value's
  // format, when it refuses it with a text of its own.
  std::string_view network_refusal{};
};

namespace rows_detail {
namespace codes = diagnostic::codes;
using C = CaseFormatName;
using S = Sniffer;
using F = FormatKind;

// Name lists are written as plain literal lists.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wmissing-braces"
#endif
inline constexpr FormatRow kRows[] = {
#define KELVANE_CASE_ROW(code_, target_, source_, number_, driver_ns, driver, ...) \
  FormatRow{.code = C::code_, .target = target_, .source = number_, __VA_ARGS__},
#define KELVANE_REVISION_ROW(code_, owner, ...) \
  FormatRow{.code = C::code_, .revision_of = static_cast<std::uint8_t>(C::owner), __VA_ARGS__},
#define KELVANE_UNTARGETED_ROW(code_, source_, number_, driver_ns, driver, ...) \
  FormatRow{.code = C::code_, .source = number_, __VA_ARGS__},
#define KELVANE_FOREIGN_ROW(code_, source_, number_, ...) \
  FormatRow{.code = C::code_, .source = number_, __VA_ARGS__},
#define KELVANE_VALUE_ROW(...) FormatRow{__VA_ARGS__},
#include "core/ident/format_row_list.hpp"
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

// A revision's row with the facts it takes from its owner's.
constexpr FormatRow completed(const FormatRow& row) {
  if (row.revision_of == kNoCaseFormat) return row;
  FormatRow out = row;
  for (const FormatRow& owner : kRows) {
    if (owner.kind != FormatKind::Case || static_cast<std::uint8_t>(owner.code) != row.revision_of)
      continue;
    out.target = owner.target;
    out.source = owner.source;
    out.options = owner.options;
    out.label = owner.label;
    out.output_extension = owner.output_extension;
    out.replay_extension = owner.replay_extension;
    out.can_emit = owner.can_emit;
    out.write = owner.write;
    out.needs = owner.needs;
    out.family = owner.family;
    out.notes = owner.notes;
    out.source_token = owner.source_token;
  }
  return out;
}

inline constexpr std::size_t kRowCount = sizeof(kRows) / sizeof(kRows[0]);

constexpr std::size_t count_rows(bool cases) {
  std::size_t n = 0;
  for (const FormatRow& r : kRows) n += (r.kind == FormatKind::Case) == cases;
  return n;
}

// The rows of one side, in the order of the table.
template <std::size_t N>
constexpr std::array<FormatRow, N> rows_of(bool cases) {
  std::array<FormatRow, N> out{};
  std::size_t at = 0;
  for (const FormatRow& r : kRows) {
    if ((r.kind == FormatKind::Case) == cases) out[at++] = completed(r);
  }
  return out;
}

constexpr std::uint8_t target_count() {
  std::uint8_t n = 0;
  for (const FormatRow& r : kRows) {
    if (r.target != kNoTarget && r.target >= n) n = static_cast<std::uint8_t>(r.target + 1);
  }
  return n;
}

}  // namespace rows_detail

inline constexpr std::uint8_t kCaseFormatCount =
    static_cast<std::uint8_t>(rows_detail::count_rows(true));
inline constexpr std::uint8_t kEmitTargetCount = rows_detail::target_count();

// The case formats' rows, by case format code.
inline constexpr std::array<FormatRow, kCaseFormatCount> kFormatRows =
    rows_detail::rows_of<kCaseFormatCount>(true);

// The rows of the formats of another value, in the order of the table.
inline constexpr std::size_t kValueFormatCount = rows_detail::count_rows(false);
inline constexpr std::array<FormatRow, kValueFormatCount> kValueFormatRows =
    rows_detail::rows_of<kValueFormatCount>(false);

// The source formats the case rows record, as (number, text), one per row
// that is not another's revision, in row order.
inline constexpr std::size_t kRecordedSourceCount = [] {
  std::size_t n = 0;
  for (const FormatRow& r : kFormatRows) n += r.revision_of == kNoCaseFormat;
  return n;
}();
inline constexpr auto kRecordedSources = [] {
  std::array<std::pair<std::uint8_t, std::string_view>, kRecordedSourceCount> out{};
  std::size_t at = 0;
  for (const FormatRow& r : kFormatRows) {
    if (r.revision_of == kNoCaseFormat) out[at++] = {r.source, r.source_token};
  }
  return out;
}();

// The row of a canonical token, of any kind, or null.
constexpr const FormatRow* format_row_by_token(std::string_view token) {
  for (const FormatRow& row : kFormatRows) {
    if (row.token == token) return &row;
  }
  for (const FormatRow& row : kValueFormatRows) {
    if (row.token == token) return &row;
  }
  return nullptr;
}

// Whether some row has `token` (compile-time checks ask this rather than
// compare a row's address with null, which a build with the null-pointer
// sanitizer cannot evaluate at compile time).
constexpr bool has_format_row(std::string_view token) {
  for (const FormatRow& row : kFormatRows)
    if (row.token == token) return true;
  for (const FormatRow& row : kValueFormatRows)
    if (row.token == token) return true;
  return false;
}

static_assert([] {
  for (std::size_t i = 0; i < kFormatRows.size(); ++i) {
    if (static_cast<std::size_t>(kFormatRows[i].code) != i) return false;
  }
  return true;
}(), "the case rows are not in the order of their codes");

}  // namespace kelvane::core::ident
