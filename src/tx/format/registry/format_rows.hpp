// One row per transmission case format: every fact the registry, the read
// road, the emit road and the writer notes know about a format. The name
// tables, the alias help text, the mappings between the three numberings
// (case format, emission target, recorded source format), the reader and
// writer registrations and the note families are all derived from these
// rows, and the numberings and texts that stored files and callers rely on
// are checked here at compile time.
//
// Adding a format: its folder under src/tx/format/<format>/ (with a
// `driver.cpp` that defines its `kDriver`), and its row below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/diagnostic/codes.hpp"
#include "tx/format/registry/format_codes.hpp"
#include "tx/network/enums.hpp"

namespace kelvane::tx::format {

// A format's driver (registry/format_driver.hpp), defined in the format's
// own folder.
struct FormatDriver;
namespace matpower {
extern const FormatDriver kDriver;
}
namespace powermodels {
extern const FormatDriver kDriver;
}
namespace ucte {
extern const FormatDriver kDriver;
}
namespace ieee_cdf {
extern const FormatDriver kDriver;
}
namespace psse {
extern const FormatDriver kDriver;
}
namespace pslf {
extern const FormatDriver kDriver;
}
namespace egret {
extern const FormatDriver kDriver;
}
namespace cgmes {
extern const FormatDriver kDriver;
}
namespace psse_rawx {
extern const FormatDriver kDriver;
}
namespace vexil {
extern const FormatDriver kDriver;
}
namespace pandapower {
extern const FormatDriver kDriver;
}
namespace pypsa {
extern const FormatDriver kDriver;
}
namespace powerworld {
extern const FormatDriver kDriver;
extern const FormatDriver kPwbDriver;
}  // namespace powerworld
namespace opfdata {
extern const FormatDriver kDriver;
}
namespace goc3 {
extern const FormatDriver kDriver;
}
namespace xiidm {
extern const FormatDriver kDriver;
extern const FormatDriver kJiidmDriver;
}  // namespace xiidm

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

struct FormatRow {
  CaseFormatName code{};
  std::string_view token{};           // canonical case-format token
  std::array<Word, 6> aliases{};      // normalised names that select it
  std::array<Word, 2> listed{};       // the aliases the help text lists
  std::uint8_t help_position = 255;   // place in the help text; 255: not listed
  std::string_view read_only_name{};  // exact 4-byte name that reads but never names an output

  // Emission target and writer.
  std::uint8_t target = kNoTarget;
  std::uint16_t psse_revision = 0;
  WriterOptionsKind options = WriterOptionsKind::None;
  std::string_view label{};
  std::optional<std::string_view> output_extension{};
  std::string_view replay_extension{};
  bool is_directory = false;
  bool can_emit = false;
  WriteShape write = WriteShape::UnknownTarget;
  DirectoryReplay directory_replay = DirectoryReplay::None;
  bool needs_positive_base_mva = false;
  bool needs_ids_below_2_63 = false;  // its reader takes bus, area and zone ids below 2^63 only
  bool needs_finite_base_mva = false;  // its reader takes a finite base only (any sign)
  bool replays_whole_file = false;    // the single file of a same-format source, unchanged
  // The format of a commitment calculation itself: a commitment solution is
  // written as the format's solution document, and an instance is refused
  // (the format's problem document is only read).
  bool commitment_document = false;
  const core::diagnostic::WriterFamily* family = &core::diagnostic::codes::EMIT_UNSUPPORTED_FAMILY;
  SharedNotePolicy notes{};

  // Reading.
  network::SourceFormat source_format{};
  std::string_view source_token{};  // the recorded source format's text
  ReadShape read = ReadShape::None;
  TextRead text_read = TextRead::Text;
  std::string_view refusal{};           // TextRead::Refused
  bool declared_exact = false;          // only the token itself, byte for byte, when declared
  bool extension_settles_road = false;  // its extensions alone pick the network road
  std::array<ExtensionRule, 2> extensions{};
  bool json = false;                         // a JSON document classification can name it
  std::size_t text_limit = 0;                // largest text read (0: no limit of its own)
  std::string_view text_limit_label{};       // the reader named by the refusal
  std::string_view text_limit_what{};        // what exceeds the limit
  std::array<Word, 2> refused_extensions{};  // when declared
  std::string_view refused_extension_message{};
  std::string_view file_refusal{};         // a single-buffer source is refused with this
  std::string_view directory_marker{};     // a directory holding this file is the format's
  // The place of the format among those whose folders a parse request
  // tells apart (1 first; 0 none), by its directory marker, else an entry
  // ending with `directory_entry_suffix` under fewer than
  // `directory_entry_depth` slashes, else its driver's identify.
  std::uint8_t directory_rank = 0;
  std::string_view directory_entry_suffix{};
  std::uint8_t directory_entry_depth = 0;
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

  const FormatDriver* driver = nullptr;
};

namespace rows_detail {
namespace codes = core::diagnostic::codes;
using network::SourceFormat;
using C = CaseFormatName;
constexpr std::uint8_t t(EmitTargetKind k) {
  return static_cast<std::uint8_t>(k);
}
using K = EmitTargetKind;
using S = Sniffer;

inline constexpr SharedNotePolicy kNoNotes{};

// Name lists are written as plain literal lists.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wmissing-braces"
#endif
// clang-format off
constexpr std::array<FormatRow, kCaseFormatCount> make_rows() {
  return {{
    {.code = C::Matpower, .token = "matpower", .aliases = {"m", "matpower"}, .listed = {"m"},
     .help_position = 0, .target = t(K::Matpower), .label = "MATPOWER .m",
     .output_extension = "m", .replay_extension = "m", .can_emit = true,
     .write = WriteShape::Network,
     .needs_ids_below_2_63 = true, .family = &codes::EMIT_MATPOWER_FAMILY,
     .notes = {.reference = true, .frequency = 60, .coordinates = true, .dropped = true},
     .source_format = SourceFormat::matpower, .source_token = "matpower",
     .read = ReadShape::Target, .extension_settles_road = true, .extensions = {{{"m"}}},
     .driver = &matpower::kDriver},
    {.code = C::PowerModelsJson, .token = "powermodels-json",
     .aliases = {"pm", "powermodels", "powermodelsjson"}, .listed = {"powermodels", "pm"},
     .help_position = 1, .target = t(K::PowerModelsJson), .label = "PowerModels JSON",
     .output_extension = "json", .replay_extension = "json", .can_emit = true,
     .write = WriteShape::Network, .needs_positive_base_mva = true,
     .family = &codes::EMIT_POWERMODELS_FAMILY,
     .notes = {.relabeled = true, .reference = true, .frequency = 60, .coordinates = true,
               .dropped = true},
     .source_format = SourceFormat::powermodels_json, .source_token = "powermodels-json",
     .read = ReadShape::Target, .json = true, .driver = &powermodels::kDriver},
    {.code = C::EgretJson, .token = "egret-json", .aliases = {"egret", "egretjson"},
     .listed = {"egret"}, .help_position = 2, .target = t(K::EgretJson), .label = "egret JSON",
     .output_extension = "json", .replay_extension = "json", .can_emit = true,
     .write = WriteShape::Network, .needs_ids_below_2_63 = true,
     .needs_finite_base_mva = true, .family = &codes::EMIT_EGRET_FAMILY,
     .notes = {.relabeled = true, .frequency = 60, .coordinates = true, .dropped = true},
     .source_format = SourceFormat::egret_json, .source_token = "egret-json",
     .read = ReadShape::Target, .json = true, .request_road = RequestRoad::CaseText,
     .keyed_read_when_declared = true, .series_what = "an EGRET time series",
     .driver = &egret::kDriver},
    {.code = C::Psse, .token = "psse", .aliases = {"raw", "psse", "raw33", "psse33"},
     .listed = {"raw"}, .help_position = 3, .target = t(K::Psse), .psse_revision = 33,
     .options = WriterOptionsKind::PsseRevision, .label = "PSS/E .raw",
     .output_extension = "raw", .replay_extension = "raw", .can_emit = true,
     .write = WriteShape::Network, .needs_positive_base_mva = true, .needs_ids_below_2_63 = true,
     .family = &codes::EMIT_PSSE_FAMILY,
     .notes = {.relabeled = true, .reference = true, .coordinates = true},
     .source_format = SourceFormat::psse, .source_token = "psse", .read = ReadShape::Target,
     .extension_settles_road = true, .extensions = {{{"raw"}}}, .driver = &psse::kDriver},
    {.code = C::Psse34, .token = "psse34", .aliases = {"raw34", "psse34"}, .help_position = 4,
     .target = t(K::Psse), .psse_revision = 34, .options = WriterOptionsKind::PsseRevision,
     .label = "PSS/E .raw", .output_extension = "raw", .replay_extension = "raw",
     .can_emit = true, .write = WriteShape::Network, .needs_positive_base_mva = true,
     .needs_ids_below_2_63 = true,
     .family = &codes::EMIT_PSSE_FAMILY,
     .notes = {.relabeled = true, .reference = true, .coordinates = true},
     .source_format = SourceFormat::psse, .source_token = "psse", .read = ReadShape::Target,
     .driver = &psse::kDriver},
    {.code = C::Psse35, .token = "psse35", .aliases = {"raw35", "psse35"}, .help_position = 5,
     .target = t(K::Psse), .psse_revision = 35, .options = WriterOptionsKind::PsseRevision,
     .label = "PSS/E .raw", .output_extension = "raw", .replay_extension = "raw",
     .can_emit = true, .write = WriteShape::Network, .needs_positive_base_mva = true,
     .needs_ids_below_2_63 = true,
     .family = &codes::EMIT_PSSE_FAMILY,
     .notes = {.relabeled = true, .reference = true, .coordinates = true},
     .source_format = SourceFormat::psse, .source_token = "psse", .read = ReadShape::Target,
     .driver = &psse::kDriver},
    {.code = C::PsseRawx, .token = "psse-rawx", .aliases = {"rawx", "psserawx"},
     .listed = {"rawx"}, .help_position = 6, .read_only_name = "rawx",
     .target = t(K::PsseRawx), .label = "PSS/E RAWX 35", .output_extension = "rawx",
     .replay_extension = "rawx", .can_emit = true, .write = WriteShape::Network,
     .needs_positive_base_mva = true,
     .needs_ids_below_2_63 = true, .family = &codes::EMIT_PSSE_FAMILY,
     .notes = {.relabeled = true, .reference = true, .coordinates = true},
     .source_format = SourceFormat::psse_rawx, .source_token = "psse-rawx",
     .read = ReadShape::Target, .extensions = {{{"rawx"}}}, .json = true,
     .identity = {.rank = 1, .declared_through_target = true, .by_class = true,
                  .class_needs_full_pass = true},
     .driver = &psse_rawx::kDriver},
    {.code = C::PowerWorld, .token = "powerworld", .aliases = {"aux", "powerworld"},
     .listed = {"aux"}, .help_position = 7, .target = t(K::PowerWorld),
     .label = "PowerWorld .aux", .output_extension = "aux", .replay_extension = "aux",
     .can_emit = true, .write = WriteShape::Network, .family = &codes::EMIT_POWERWORLD_FAMILY,
     .notes = {.relabeled = true, .frequency = 60, .dropped = true},
     .source_format = SourceFormat::powerworld, .source_token = "powerworld",
     .read = ReadShape::Target, .extension_settles_road = true,
     .extensions = {{{"aux"}}}, .driver = &powerworld::kDriver},
    {.code = C::PandapowerJson, .token = "pandapower-json",
     .aliases = {"pp", "pandapower", "pandapowerjson"}, .listed = {"pandapower", "pp"},
     .help_position = 8, .target = t(K::PandapowerJson), .label = "pandapower JSON",
     .output_extension = "json", .replay_extension = "json", .can_emit = true,
     .write = WriteShape::Network, .needs_positive_base_mva = true, .family = &codes::EMIT_PANDAPOWER_FAMILY,
     .notes = {.relabeled = true, .reference = true, .dropped = true},
     .source_format = SourceFormat::pandapower_json, .source_token = "pandapower-json",
     .read = ReadShape::Target, .json = true, .driver = &pandapower::kDriver},
    {.code = C::PypsaCsv, .token = "pypsa-csv", .aliases = {"pypsa", "pypsacsv"},
     .listed = {"pypsa"}, .help_position = 10, .label = "PyPSA CSV", .is_directory = true,
     .can_emit = true, .write = WriteShape::Folder,
     .directory_replay = DirectoryReplay::SameToken, .family = &codes::EMIT_PYPSA_FAMILY,
     .source_format = SourceFormat::pypsa_csv, .source_token = "pypsa-csv",
     .read = ReadShape::Folder,
     .file_refusal = "a PyPSA CSV case is a directory holding a network.csv; open the folder as "
                     "the source",
     .directory_marker = "network.csv", .directory_rank = 2, .request_road = RequestRoad::Folder,
     .series_what = "a PyPSA folder", .driver = &pypsa::kDriver},
    {.code = C::Pslf, .token = "pslf", .aliases = {"epc", "pslf", "pslfepc"}, .listed = {"epc"},
     .help_position = 9, .target = t(K::Pslf), .label = "PSLF .epc",
     .output_extension = "epc", .replay_extension = "epc", .can_emit = true,
     .write = WriteShape::Network, .needs_ids_below_2_63 = true, .family = &codes::EMIT_PSLF_FAMILY,
     .notes = {.relabeled = true, .reference = true, .frequency = 60, .coordinates = true,
               .dropped = true},
     .source_format = SourceFormat::pslf, .source_token = "pslf", .read = ReadShape::CaseText,
     .extension_settles_road = true, .extensions = {{{"epc"}}}, .driver = &pslf::kDriver},
    {.code = C::Pwb, .token = "pwb", .aliases = {"pwb"}, .help_position = 11,
     .label = "PowerWorld .pwb", .output_extension = "pwb",
     .source_format = SourceFormat::powerworld_pwb, .source_token = "powerworld-pwb",
     .read = ReadShape::Bytes, .declared_exact = true, .extension_settles_road = true,
     .extensions = {{{"pwb"}}}, .driver = &powerworld::kPwbDriver},
    {.code = C::Gridfm, .token = "gridfm", .aliases = {"gridfm"}, .label = "GridFM",
     .is_directory = true, .can_emit = true, .write = WriteShape::Dataset,
     .directory_replay = DirectoryReplay::ExactName, .source_format = SourceFormat::gridfm,
     .source_token = "gridfm", .directory_rank = 3,
     .directory_entry_suffix = "bus_data.parquet", .directory_entry_depth = 3,
     .request_road = RequestRoad::Archive, .request_road_by_token = true},
    {.code = C::Goc3Json, .token = "goc3-json",
     .aliases = {"c3", "go3", "goc3", "goc3json", "gochallenge3"}, .listed = {"goc3"},
     .help_position = 12, .target = t(K::Goc3Json), .label = "GO Challenge 3 JSON",
     .output_extension = "json", .replay_extension = "json", .can_emit = true,
     .write = WriteShape::Refused, .commitment_document = true,
     .source_format = SourceFormat::goc3_json,
     .source_token = "goc3-json", .read = ReadShape::Target, .text_read = TextRead::Refused,
     .refusal = "goc3-json defines a GO Challenge 3 calculation; use kelvane::parse to obtain "
                "AcScucInstance or AcScucSolution",
     .json = true, .directory_rank = 1, .request_road = RequestRoad::Challenge,
     .driver = &goc3::kDriver},
    {.code = C::VexilJson, .token = "vexil-json", .aliases = {"vexil", "vexiljson"},
     .listed = {"vexil"}, .help_position = 13, .target = t(K::VexilJson),
     .label = "Vexil JSON", .output_extension = "json", .replay_extension = "json",
     .can_emit = true, .write = WriteShape::Network, .needs_ids_below_2_63 = true,
     .family = &codes::EMIT_VEXIL_FAMILY,
     .notes = {.relabeled = true, .reference = true, .coordinates = true, .dropped = true},
     .source_format = SourceFormat::vexil_json, .source_token = "vexil-json",
     .read = ReadShape::Target, .json = true, .driver = &vexil::kDriver},
    {.code = C::OpfdataJson, .token = "opfdata-json",
     .aliases = {"opfdata", "opfdatajson", "deepmindopfdata", "deepmindopfdatajson", "gridopt",
                 "gridoptjson"},
     .listed = {"opfdata", "gridopt"}, .help_position = 14, .target = t(K::OpfdataJson),
     .label = "DeepMind OPFData JSON", .output_extension = "json", .replay_extension = "json",
     .write = WriteShape::Refused, .source_format = SourceFormat::opfdata_json,
     .source_token = "opfdata-json", .read = ReadShape::Target, .json = true,
     .refused_extensions = {"pt", "gz"},
     .refused_extension_message = "OPFData .pt tensor caches and .tar.gz archives are not case "
                                  "files; extract and parse an example_N.json source file",
     .request_road = RequestRoad::Dataset, .driver = &opfdata::kDriver},
    {.code = C::Xiidm, .token = "xiidm", .aliases = {"iidm", "xiidm"}, .listed = {"iidm"},
     .help_position = 15, .read_only_name = "iidm", .target = t(K::Xiidm),
     .label = "XIIDM 1.17 XML", .output_extension = "xiidm", .replay_extension = "xiidm",
     .can_emit = true, .write = WriteShape::Network, .replays_whole_file = true,
     .family = &codes::EMIT_XIIDM_FAMILY,
     .notes = {.relabeled = true, .frequency = 60, .coordinates = true},
     .source_format = SourceFormat::xiidm, .source_token = "xiidm", .read = ReadShape::Target,
     .text_read = TextRead::XmlBytes, .extensions = {{{"xiidm"}, {"xml", S::Bytes}}},
     .voltage_levels_hold_a_case = true, .identity = {.rank = 3, .by_sniff = true},
     .driver = &xiidm::kDriver},
    {.code = C::Jiidm, .token = "jiidm", .aliases = {"jiidm"}, .help_position = 16,
     .target = t(K::Jiidm), .label = "JIIDM 1.17 JSON", .output_extension = "jiidm",
     .replay_extension = "jiidm", .can_emit = true, .write = WriteShape::Network,
     .replays_whole_file = true, .family = &codes::EMIT_JIIDM_FAMILY,
     .notes = {.relabeled = true, .frequency = 60, .coordinates = true},
     .source_format = SourceFormat::jiidm, .source_token = "jiidm", .read = ReadShape::Target,
     .extensions = {{{"jiidm"}}}, .json = true, .text_limit = 67108864,
     .text_limit_label = "XIIDM XML", .text_limit_what = "JIIDM JSON",
     .voltage_levels_hold_a_case = true, .identity = {.rank = 2, .by_class = true},
     .driver = &xiidm::kJiidmDriver},
    {.code = C::Cgmes, .token = "cgmes", .aliases = {"cgmes"}, .help_position = 17,
     .target = t(K::Cgmes), .label = "CGMES 3.0 profile set", .replay_extension = "xml",
     .is_directory = true, .can_emit = true, .write = WriteShape::ProfileSet,
     .directory_replay = DirectoryReplay::SameToken, .family = &codes::EMIT_CGMES_FAMILY,
     .source_format = SourceFormat::cgmes, .source_token = "cgmes", .read = ReadShape::Target,
     .text_read = TextRead::ProfileSet, .extensions = {{{"xml"}, {"zip"}}},
     .source_sniffer = S::Source, .declared_profile_set = true, .driver = &cgmes::kDriver},
    {.code = C::Ucte, .token = "ucte", .aliases = {"uct", "ucte", "uctedef"}, .listed = {"uct"},
     .help_position = 18, .target = t(K::Ucte), .label = "UCTE-DEF .uct",
     .output_extension = "uct", .replay_extension = "uct", .can_emit = true,
     .write = WriteShape::Network, .family = &codes::EMIT_UCTE_FAMILY,
     .notes = {.relabeled = true, .frequency = 50,
               .frequency_reason = "UCTE-DEF describes the 50 Hz synchronous area and has no "
                                   "frequency field (reads back as 50 Hz)",
               .coordinates = true, .dropped = true},
     .source_format = SourceFormat::ucte, .source_token = "ucte", .read = ReadShape::Target,
     .extension_settles_road = true, .extensions = {{{"uct"}}}, .driver = &ucte::kDriver},
    {.code = C::IeeeCdf, .token = "ieee-cdf", .aliases = {"cdf", "ieeecdf"}, .listed = {"cdf"},
     .help_position = 19, .label = "IEEE CDF", .output_extension = "txt",
     .source_format = SourceFormat::ieee_cdf, .source_token = "ieee-cdf",
     .read = ReadShape::TextWithBytes,
     .extensions = {{{"txt", S::Bytes}, {"cdf", S::Bytes}}},
     .driver = &ieee_cdf::kDriver},
}};
}
// clang-format on
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

inline constexpr std::array<FormatRow, kCaseFormatCount> kRows = make_rows();

// ---- Derived tables and the checks of the fixed numberings and texts ----

constexpr std::size_t help_text_size() {
  std::size_t n = 0;
  std::size_t listed = 0;
  for (const FormatRow& r : kRows) {
    if (r.help_position == 255) continue;
    if (listed++) n += 2;
    n += r.token.size();
    for (const Word& a : r.listed) {
      if (!a.empty()) n += 1 + a.text.size();
    }
  }
  return n;
}

inline constexpr std::size_t kHelpSize = help_text_size();

constexpr std::array<char, kHelpSize> help_text() {
  std::array<char, kHelpSize> out{};
  std::size_t at = 0;
  auto put = [&](std::string_view s) {
    for (char c : s) out[at++] = c;
  };
  for (std::uint8_t position = 0; position < kCaseFormatCount; ++position) {
    for (const FormatRow& r : kRows) {
      if (r.help_position != position) continue;
      if (at) put(", ");
      put(r.token);
      for (const Word& a : r.listed) {
        if (a.empty()) continue;
        put("/");
        put(a.text);
      }
    }
  }
  return out;
}

inline constexpr std::array<char, kHelpSize> kHelpChars = help_text();

// The first row of each target owns the target's facts (label, extension,
// family, notes); later rows of the same target differ only in revision.
constexpr std::array<std::uint8_t, kEmitTargetCount> target_rows() {
  std::array<std::uint8_t, kEmitTargetCount> out{};
  for (auto& o : out) o = kNoCaseFormat;
  for (std::uint8_t i = 0; i < kCaseFormatCount; ++i) {
    const std::uint8_t t = kRows[i].target;
    if (t != kNoTarget && t < kEmitTargetCount && out[t] == kNoCaseFormat) out[t] = i;
  }
  return out;
}

inline constexpr std::array<std::uint8_t, kEmitTargetCount> kTargetRows = target_rows();

constexpr bool rows_are_consistent() {
  for (std::uint8_t i = 0; i < kCaseFormatCount; ++i) {
    const FormatRow& r = kRows[i];
    if (static_cast<std::uint8_t>(r.code) != i) return false;
    if (r.token.empty() || r.aliases[0].empty()) return false;
    if (enum_text(r.source_format) != r.source_token) return false;
    if (r.target != kNoTarget) {
      if (r.target >= kEmitTargetCount) return false;
      const FormatRow& owner = kRows[kTargetRows[r.target]];
      // Rows sharing a target agree on everything a target carries.
      if (owner.label != r.label || owner.output_extension != r.output_extension ||
          owner.family != r.family || owner.write != r.write || owner.options != r.options ||
          owner.source_format != r.source_format)
        return false;
    }
    // Aliases are unique across rows.
    for (std::size_t a = 0; a < r.aliases.size(); ++a) {
      if (r.aliases[a].empty()) continue;
      for (std::uint8_t j = 0; j < kCaseFormatCount; ++j) {
        for (std::size_t b = 0; b < kRows[j].aliases.size(); ++b) {
          if ((i != j || a != b) && r.aliases[a].text == kRows[j].aliases[b].text) return false;
        }
      }
    }
  }
  for (std::uint8_t owner : kTargetRows) {
    if (owner == kNoCaseFormat) return false;  // every target has a format
  }
  return true;
}

static_assert(rows_are_consistent(), "format rows disagree with each other");

// The numberings that travel in bytes and in stored records.
constexpr bool numberings_are_fixed() {
  constexpr std::array<std::uint8_t, kCaseFormatCount> kCaseToTarget{
      6, 0, 1, 2, 2, 2, 3, 4, 5, 255, 7, 255, 255, 8, 9, 10, 11, 12, 13, 14, 255,
  };
  constexpr std::array<std::uint8_t, kCaseFormatCount> kCaseToSource{
      0, 1, 2, 3, 3, 3, 4, 5, 6, 12, 7, 8, 11, 13, 14, 15, 16, 17, 18, 19, 20,
  };
  constexpr std::array<std::string_view, kCaseFormatCount> kTokens{
      "matpower",   "powermodels-json", "egret-json", "psse",  "psse34", "psse35", "psse-rawx",
      "powerworld", "pandapower-json",  "pypsa-csv",  "pslf",  "pwb",    "gridfm", "goc3-json",
      "vexil-json", "opfdata-json",     "xiidm",      "jiidm", "cgmes",  "ucte",   "ieee-cdf",
  };
  for (std::size_t i = 0; i < kCaseFormatCount; ++i) {
    if (kRows[i].target != kCaseToTarget[i]) return false;
    if (static_cast<std::uint8_t>(kRows[i].source_format) != kCaseToSource[i]) return false;
    if (kRows[i].token != kTokens[i]) return false;
  }
  return true;
}

static_assert(numberings_are_fixed(), "a format row changed a fixed numbering");

}  // namespace rows_detail

inline constexpr const std::array<FormatRow, kCaseFormatCount>& kFormatRows = rows_detail::kRows;

// The list of accepted names quoted by the refusal of an unknown case format.
inline constexpr std::string_view kAliasHelpText{rows_detail::kHelpChars.data(),
                                                 rows_detail::kHelpChars.size()};

static_assert(kAliasHelpText ==
                  "matpower/m, powermodels-json/powermodels/pm, egret-json/egret, psse/raw, "
                  "psse34, psse35, psse-rawx/rawx, powerworld/aux, pandapower-json/pandapower/pp, "
                  "pslf/epc, pypsa-csv/pypsa, pwb, goc3-json/goc3, vexil-json/vexil, "
                  "opfdata-json/opfdata/gridopt, xiidm/iidm, jiidm, cgmes, ucte/uct, "
                  "ieee-cdf/cdf",
              "the alias help text changed");
static_assert(kAliasHelpText.size() == 296);

// The row of a case format.
constexpr const FormatRow& format_row(CaseFormatName code) {
  return kFormatRows[static_cast<std::size_t>(code)];
}

// The row that owns an emission target's facts.
constexpr const FormatRow& target_row(EmitTargetKind kind) {
  return kFormatRows[rows_detail::kTargetRows[static_cast<std::size_t>(kind)]];
}

constexpr EmitTargetKind target_kind(const FormatRow& row) {
  return static_cast<EmitTargetKind>(row.target);
}

// Whether a network read from the source format is a case when it holds
// voltage levels and neither buses nor DC equipment.
constexpr bool voltage_levels_hold_a_case(network::SourceFormat format) {
  for (const FormatRow& row : kFormatRows) {
    if (row.source_format == format && row.voltage_levels_hold_a_case) return true;
  }
  return false;
}

constexpr bool has_target(const FormatRow& row) {
  return row.target != kNoTarget;
}

// Whether the row's source is one case text (or its bytes) that its driver
// reads into a network, rather than raw bytes, a folder or a profile set.
constexpr bool reads_one_text(const FormatRow& row) {
  const bool text_shape = row.read == ReadShape::Target || row.read == ReadShape::CaseText ||
                          row.read == ReadShape::TextWithBytes;
  return text_shape && (row.text_read == TextRead::Text || row.text_read == TextRead::XmlBytes);
}

}  // namespace kelvane::tx::format
