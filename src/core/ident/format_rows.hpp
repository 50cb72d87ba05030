// One row per format, of every kind: the transmission case formats, the
// distribution cases, the geographic layer and its display file, and the
// PSS/E analysis files. A row holds every plain fact the roads of any layer
// know about its format: its names, the numberings that travel in bytes and
// stored records, the descriptor of a requested output, how the read road
// reaches it and what its writer reports. The facts only some formats need
// are grouped (`needs`, `text_limit`, `refused`, `directory`, `versioned`),
// so a plain row stays short.
//
// The rows sit in core because every layer reads them: the transmission
// registry derives its name tables, help text and numberings from them, and
// the distribution layer its names, versioned outputs and written artifacts.
// What calls a format's code (its driver) is attached by the layer that owns
// it, by the row's code or token: `tx::format::format_drivers()`, the
// distribution registry's replay rules and `kelvane::registry::value_drivers()`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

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

struct FormatRow {
  FormatKind kind = FormatKind::Case;
  CaseFormatName code{};  // a case format's number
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
  std::uint8_t target = kNoTarget;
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
constexpr std::uint8_t t(EmitTargetKind k) {
  return static_cast<std::uint8_t>(k);
}
using K = EmitTargetKind;
using S = Sniffer;
using F = FormatKind;

// Name lists are written as plain literal lists.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wmissing-braces"
#endif
// clang-format off
inline constexpr FormatRow kRows[] = {
    // ---- Transmission case formats, in the order of their codes ----
    {.code = C::Matpower, .token = "matpower", .aliases = {"m", "matpower"}, .listed = {"m"},
     .help_position = 0, .target = t(K::Matpower), .label = "MATPOWER .m",
     .output_extension = "m", .replay_extension = "m", .can_emit = true,
     .write = WriteShape::Network,
     .needs = {.ids_below_2_63 = true}, .family = &codes::EMIT_MATPOWER_FAMILY,
     .notes = {.reference = true, .frequency = 60, .coordinates = true, .dropped = true},
     .source_token = "matpower",
     .read = ReadShape::Target, .extension_settles_road = true, .extensions = {{{"m"}}}},
    {.code = C::PowerModelsJson, .token = "powermodels-json",
     .aliases = {"pm", "powermodels", "powermodelsjson"}, .listed = {"powermodels", "pm"},
     .help_position = 1, .target = t(K::PowerModelsJson), .label = "PowerModels JSON",
     .output_extension = "json", .replay_extension = "json", .can_emit = true,
     .write = WriteShape::Network, .needs = {.positive_base_mva = true},
     .family = &codes::EMIT_POWERMODELS_FAMILY,
     .notes = {.relabeled = true, .reference = true, .frequency = 60, .coordinates = true,
               .dropped = true},
     .source_token = "powermodels-json",
     .read = ReadShape::Target, .json = true},
    {.code = C::EgretJson, .token = "egret-json", .aliases = {"egret", "egretjson"},
     .listed = {"egret"}, .help_position = 2, .target = t(K::EgretJson), .label = "egret JSON",
     .output_extension = "json", .replay_extension = "json", .can_emit = true,
     .write = WriteShape::Network, .needs = {.ids_below_2_63 = true, .finite_base_mva = true},
     .family = &codes::EMIT_EGRET_FAMILY,
     .notes = {.relabeled = true, .frequency = 60, .coordinates = true, .dropped = true},
     .source_token = "egret-json",
     .read = ReadShape::Target, .json = true, .request_road = RequestRoad::CaseText,
     .keyed_read_when_declared = true, .series_what = "an EGRET time series"},
    {.code = C::Psse, .token = "psse", .aliases = {"raw", "psse", "raw33", "psse33"},
     .listed = {"raw"}, .help_position = 3, .target = t(K::Psse), .psse_revision = 33,
     .options = WriterOptionsKind::PsseRevision, .label = "PSS/E .raw",
     .output_extension = "raw", .replay_extension = "raw", .can_emit = true,
     .write = WriteShape::Network,
     .needs = {.positive_base_mva = true, .ids_below_2_63 = true},
     .family = &codes::EMIT_PSSE_FAMILY,
     .notes = {.relabeled = true, .reference = true, .coordinates = true},
     .source_token = "psse", .read = ReadShape::Target,
     .extension_settles_road = true, .extensions = {{{"raw"}}}},
    {.code = C::Psse34, .token = "psse34", .aliases = {"raw34", "psse34"}, .help_position = 4,
     .target = t(K::Psse), .psse_revision = 34, .options = WriterOptionsKind::PsseRevision,
     .label = "PSS/E .raw", .output_extension = "raw", .replay_extension = "raw",
     .can_emit = true, .write = WriteShape::Network,
     .needs = {.positive_base_mva = true, .ids_below_2_63 = true},
     .family = &codes::EMIT_PSSE_FAMILY,
     .notes = {.relabeled = true, .reference = true, .coordinates = true},
     .source_token = "psse", .read = ReadShape::Target},
    {.code = C::Psse35, .token = "psse35", .aliases = {"raw35", "psse35"}, .help_position = 5,
     .target = t(K::Psse), .psse_revision = 35, .options = WriterOptionsKind::PsseRevision,
     .label = "PSS/E .raw", .output_extension = "raw", .replay_extension = "raw",
     .can_emit = true, .write = WriteShape::Network,
     .needs = {.positive_base_mva = true, .ids_below_2_63 = true},
     .family = &codes::EMIT_PSSE_FAMILY,
     .notes = {.relabeled = true, .reference = true, .coordinates = true},
     .source_token = "psse", .read = ReadShape::Target},
    {.code = C::PsseRawx, .token = "psse-rawx", .aliases = {"rawx", "psserawx"},
     .listed = {"rawx"}, .help_position = 6, .read_only_name = "rawx",
     .target = t(K::PsseRawx), .label = "PSS/E RAWX 35", .output_extension = "rawx",
     .replay_extension = "rawx", .can_emit = true, .write = WriteShape::Network,
     .needs = {.positive_base_mva = true, .ids_below_2_63 = true},
     .family = &codes::EMIT_PSSE_FAMILY,
     .notes = {.relabeled = true, .reference = true, .coordinates = true},
     .source_token = "psse-rawx",
     .read = ReadShape::Target, .extensions = {{{"rawx"}}}, .json = true,
     .identity = {.rank = 1, .declared_through_target = true, .by_class = true,
                  .class_needs_full_pass = true}},
    {.code = C::PowerWorld, .token = "powerworld", .aliases = {"aux", "powerworld"},
     .listed = {"aux"}, .help_position = 7, .target = t(K::PowerWorld),
     .label = "PowerWorld .aux", .output_extension = "aux", .replay_extension = "aux",
     .can_emit = true, .write = WriteShape::Network, .family = &codes::EMIT_POWERWORLD_FAMILY,
     .notes = {.relabeled = true, .frequency = 60, .dropped = true},
     .source_token = "powerworld",
     .read = ReadShape::Target, .extension_settles_road = true,
     .extensions = {{{"aux"}}}},
    {.code = C::PandapowerJson, .token = "pandapower-json",
     .aliases = {"pp", "pandapower", "pandapowerjson"}, .listed = {"pandapower", "pp"},
     .help_position = 8, .target = t(K::PandapowerJson), .label = "pandapower JSON",
     .output_extension = "json", .replay_extension = "json", .can_emit = true,
     .write = WriteShape::Network, .needs = {.positive_base_mva = true},
     .family = &codes::EMIT_PANDAPOWER_FAMILY,
     .notes = {.relabeled = true, .reference = true, .dropped = true},
     .source_token = "pandapower-json",
     .read = ReadShape::Target, .json = true},
    {.code = C::PypsaCsv, .token = "pypsa-csv", .aliases = {"pypsa", "pypsacsv"},
     .listed = {"pypsa"}, .help_position = 10, .label = "PyPSA CSV", .is_directory = true,
     .can_emit = true, .write = WriteShape::Folder,
     .directory_replay = DirectoryReplay::SameToken, .family = &codes::EMIT_PYPSA_FAMILY,
     .source_token = "pypsa-csv",
     .read = ReadShape::Folder,
     .directory = {.file_refusal = "a PyPSA CSV case is a directory holding a network.csv; open "
                                   "the folder as the source",
                   .marker = "network.csv", .rank = 2},
     .request_road = RequestRoad::Folder,
     .series_what = "a PyPSA folder"},
    {.code = C::Pslf, .token = "pslf", .aliases = {"epc", "pslf", "pslfepc"}, .listed = {"epc"},
     .help_position = 9, .target = t(K::Pslf), .label = "PSLF .epc",
     .output_extension = "epc", .replay_extension = "epc", .can_emit = true,
     .write = WriteShape::Network, .needs = {.ids_below_2_63 = true},
     .family = &codes::EMIT_PSLF_FAMILY,
     .notes = {.relabeled = true, .reference = true, .frequency = 60, .coordinates = true,
               .dropped = true},
     .source_token = "pslf", .read = ReadShape::CaseText,
     .extension_settles_road = true, .extensions = {{{"epc"}}}},
    {.code = C::Pwb, .token = "pwb", .aliases = {"pwb"}, .help_position = 11,
     .label = "PowerWorld .pwb", .output_extension = "pwb",
     .source_token = "powerworld-pwb",
     .read = ReadShape::Bytes, .declared_exact = true, .extension_settles_road = true,
     .extensions = {{{"pwb"}}}},
    {.code = C::Gridfm, .token = "gridfm", .aliases = {"gridfm"}, .label = "GridFM",
     .is_directory = true, .can_emit = true, .write = WriteShape::Dataset,
     .directory_replay = DirectoryReplay::ExactName, .source_token = "gridfm",
     .directory = {.rank = 3, .entry_suffix = "bus_data.parquet", .entry_depth = 3},
     .request_road = RequestRoad::Archive, .request_road_by_token = true},
    {.code = C::Goc3Json, .token = "goc3-json",
     .aliases = {"c3", "go3", "goc3", "goc3json", "gochallenge3"}, .listed = {"goc3"},
     .help_position = 12, .target = t(K::Goc3Json), .label = "GO Challenge 3 JSON",
     .output_extension = "json", .replay_extension = "json", .can_emit = true,
     .write = WriteShape::Refused, .commitment_document = true,
     .source_token = "goc3-json", .read = ReadShape::Target, .text_read = TextRead::Refused,
     .refusal = "goc3-json defines a GO Challenge 3 calculation; use kelvane::parse to obtain "
                "AcScucInstance or AcScucSolution",
     .json = true, .directory = {.rank = 1}, .request_road = RequestRoad::Challenge},
    {.code = C::VexilJson, .token = "vexil-json", .aliases = {"vexil", "vexiljson"},
     .listed = {"vexil"}, .help_position = 13, .target = t(K::VexilJson),
     .label = "Vexil JSON", .output_extension = "json", .replay_extension = "json",
     .can_emit = true, .write = WriteShape::Network, .needs = {.ids_below_2_63 = true},
     .family = &codes::EMIT_VEXIL_FAMILY,
     .notes = {.relabeled = true, .reference = true, .coordinates = true, .dropped = true},
     .source_token = "vexil-json",
     .read = ReadShape::Target, .json = true},
    {.code = C::OpfdataJson, .token = "opfdata-json",
     .aliases = {"opfdata", "opfdatajson", "deepmindopfdata", "deepmindopfdatajson", "gridopt",
                 "gridoptjson"},
     .listed = {"opfdata", "gridopt"}, .help_position = 14, .target = t(K::OpfdataJson),
     .label = "DeepMind OPFData JSON", .output_extension = "json", .replay_extension = "json",
     .write = WriteShape::Refused, .source_token = "opfdata-json", .read = ReadShape::Target,
     .json = true,
     .refused = {.extensions = {"pt", "gz"},
                 .message = "OPFData .pt tensor caches and .tar.gz archives are not case "
                            "files; extract and parse an example_N.json source file"},
     .request_road = RequestRoad::Dataset},
    {.code = C::Xiidm, .token = "xiidm", .aliases = {"iidm", "xiidm"}, .listed = {"iidm"},
     .help_position = 15, .read_only_name = "iidm", .target = t(K::Xiidm),
     .label = "XIIDM 1.17 XML", .output_extension = "xiidm", .replay_extension = "xiidm",
     .can_emit = true, .write = WriteShape::Network, .replays_whole_file = true,
     .family = &codes::EMIT_XIIDM_FAMILY,
     .notes = {.relabeled = true, .frequency = 60, .coordinates = true},
     .source_token = "xiidm", .read = ReadShape::Target,
     .text_read = TextRead::XmlBytes, .extensions = {{{"xiidm"}, {"xml", S::Bytes}}},
     .voltage_levels_hold_a_case = true, .identity = {.rank = 3, .by_sniff = true}},
    {.code = C::Jiidm, .token = "jiidm", .aliases = {"jiidm"}, .help_position = 16,
     .target = t(K::Jiidm), .label = "JIIDM 1.17 JSON", .output_extension = "jiidm",
     .replay_extension = "jiidm", .can_emit = true, .write = WriteShape::Network,
     .replays_whole_file = true, .family = &codes::EMIT_JIIDM_FAMILY,
     .notes = {.relabeled = true, .frequency = 60, .coordinates = true},
     .source_token = "jiidm", .read = ReadShape::Target,
     .extensions = {{{"jiidm"}}}, .json = true,
     .text_limit = {.bytes = 67108864, .label = "XIIDM XML", .what = "JIIDM JSON"},
     .voltage_levels_hold_a_case = true, .identity = {.rank = 2, .by_class = true}},
    {.code = C::Cgmes, .token = "cgmes", .aliases = {"cgmes"}, .help_position = 17,
     .target = t(K::Cgmes), .label = "CGMES 3.0 profile set", .replay_extension = "xml",
     .is_directory = true, .can_emit = true, .write = WriteShape::ProfileSet,
     .directory_replay = DirectoryReplay::SameToken, .family = &codes::EMIT_CGMES_FAMILY,
     .source_token = "cgmes", .read = ReadShape::Target,
     .text_read = TextRead::ProfileSet, .extensions = {{{"xml"}, {"zip"}}},
     .source_sniffer = S::Source, .declared_profile_set = true},
    {.code = C::Ucte, .token = "ucte", .aliases = {"uct", "ucte", "uctedef"}, .listed = {"uct"},
     .help_position = 18, .target = t(K::Ucte), .label = "UCTE-DEF .uct",
     .output_extension = "uct", .replay_extension = "uct", .can_emit = true,
     .write = WriteShape::Network, .family = &codes::EMIT_UCTE_FAMILY,
     .notes = {.relabeled = true, .frequency = 50,
               .frequency_reason = "UCTE-DEF describes the 50 Hz synchronous area and has no "
                                   "frequency field (reads back as 50 Hz)",
               .coordinates = true, .dropped = true},
     .source_token = "ucte", .read = ReadShape::Target,
     .extension_settles_road = true, .extensions = {{{"uct"}}}},
    {.code = C::IeeeCdf, .token = "ieee-cdf", .aliases = {"cdf", "ieeecdf"}, .listed = {"cdf"},
     .help_position = 19, .label = "IEEE CDF", .output_extension = "txt",
     .source_token = "ieee-cdf",
     .read = ReadShape::TextWithBytes,
     .extensions = {{{"txt", S::Bytes}, {"cdf", S::Bytes}}}},

    // ---- Distribution cases ----
    {.kind = F::Distribution, .index = 0, .token = "dss", .aliases = {"dss", "opendss"},
     .output_extension = "dss", .is_directory = true, .can_emit = true, .artifact = "case.dss",
     .extensions = {{{"dss"}}}},
    {.kind = F::Distribution, .index = 1, .token = "pmd-json",
     .aliases = {"pmd", "pmdjson", "engineering"}, .output_extension = "json", .can_emit = true,
     .artifact = "case"},
    {.kind = F::Distribution, .index = 2, .token = "bmopf-json", .aliases = {"bmopf", "bmopfjson"},
     .output_extension = "json", .can_emit = true, .artifact = "case",
     .versioned = {.prefix = "bmopf-json@", .names = {"bmopf-json@0.1.0", "bmopf-json@0.2.0"}}},
    // ---- The geographic layer and its display file ----
    {.kind = F::Geographic, .token = "geo-json", .aliases = {"geo", "geojson", "geolayer"},
     .output_extension = "geo.json", .can_emit = true, .artifact = "geo.json",
     .extensions = {{{"geojson"}}}},
    {.kind = F::Display, .token = "powerworld-pwd",
     .aliases = {"pwd", "powerworldpwd", "powerworlddisplay"}, .output_extension = "pwd",
     .extensions = {{{"pwd"}}},
     .network_refusal = "a PowerWorld .pwd is display data, not a BalancedNetwork case; "
                        "`kelvane::parse` reads it as kelvane.GeoLayer"},
    // ---- The PSS/E analysis files ----
    {.kind = F::AnalysisFile, .index = 0, .token = "psse-con",
     .aliases = {"con", "pssecon", "contingency"}, .output_extension = "con", .can_emit = true,
     .artifact = "contingency.con", .extensions = {{{"con"}}}},
    {.kind = F::AnalysisFile, .index = 1, .token = "psse-sub",
     .aliases = {"sub", "pssesub", "subsystem"}, .output_extension = "sub", .can_emit = true,
     .artifact = "subsystem.sub", .extensions = {{{"sub"}}}},
    {.kind = F::AnalysisFile, .index = 2, .token = "psse-mon",
     .aliases = {"mon", "pssemon", "monitored"}, .output_extension = "mon", .can_emit = true,
     .artifact = "monitored.mon", .extensions = {{{"mon"}}}},
};
// clang-format on
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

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
    if ((r.kind == FormatKind::Case) == cases) out[at++] = r;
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

static_assert([] {
  for (std::size_t i = 0; i < kFormatRows.size(); ++i) {
    if (static_cast<std::size_t>(kFormatRows[i].code) != i) return false;
  }
  return true;
}(), "the case rows are not in the order of their codes");

}  // namespace kelvane::core::ident
