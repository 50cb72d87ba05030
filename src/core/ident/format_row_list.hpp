// The format rows, one per format: the transmission case formats in the
// order of their codes, then the formats of other values. A row is all a
// format adds to the tables of the roads; its driver and its reader and
// writer sit in its own folder.
//
// This list is included once per table made from it, with the row macros
// defined for that table (an undefined one expands to nothing):
//   KELVANE_CASE_ROW(Code, target, Source, number, driver namespace, driver, fields...)
//     a case format written through its own emission target. `Code` is its
//     `CaseFormatName` (numbered by its place here) and its
//     `EmitTargetKind`, `target` the target's number, `Source` and `number`
//     the `SourceFormat` a network read from it records, and the driver is
//     the `FormatDriver` its folder defines (`driver namespace::driver`).
//   KELVANE_REVISION_ROW(Code, Owner, fields...)
//     another revision of `Owner`'s format: its target, recorded source,
//     driver and writer facts are `Owner`'s, its names and reading its own.
//   KELVANE_UNTARGETED_ROW(Code, Source, number, driver namespace, driver, fields...)
//     a case format without an emission target of its own (a folder, raw
//     bytes, a format only read).
//   KELVANE_FOREIGN_ROW(Code, Source, number, fields...)
//     a case format read and written above the transmission layer, without
//     a driver there.
//   KELVANE_VALUE_ROW(fields...)
//     a format of another value (its `kind` says which).
// The fields are `FormatRow`'s (core/ident/format_rows.hpp), in the order
// it declares them. No include guard: each use includes it again.

#ifndef KELVANE_CASE_ROW
#define KELVANE_CASE_ROW(code, target, source, number, driver_ns, driver, ...)
#endif
#ifndef KELVANE_REVISION_ROW
// This empty form is what `EmitTargetKind` gets, since it defines `KELVANE_CASE_ROW` alone.
// `Psse34` and `Psse35` thus have the codes 4 and 5 in `CaseFormatName` but no enumerator among
// the targets. In the row table `revision_of` holds the owner's code, 3 for `Psse`, and
// `completed()` copies target 2 and source 3 from that row. The copy overwrites, so a `.label` or
// `.notes` written in a revision row is lost, while `.psse_revision` is not copied and must stand
// in the row. The owner must be no revision itself: its row is read as listed, before completion.
#define KELVANE_REVISION_ROW(code, owner, ...)
#endif
#ifndef KELVANE_UNTARGETED_ROW
// The row keeps its place in `CaseFormatName` although it adds no target: `PypsaCsv` is 9 there,
// and a table of the codes that dropped it would move `Pslf` from 10 to 9. Its `target` stays
// `kNoTarget`, which `target_count()` skips, so the count comes from the highest target number,
// 14, plus one. The five leading arguments are matched by position. If one is left out, the first
// field slides into the `driver` place and disappears from the row table. This empty form accepts
// such a row without complaint.
#define KELVANE_UNTARGETED_ROW(code, source, number, driver_ns, driver, ...)
#endif
#ifndef KELVANE_FOREIGN_ROW
// Three leading arguments come before the fields here, against five for an untargeted row, so the
// two forms cannot be swapped. Under the untargeted macro, `.token` and `.aliases` of `Gridfm`
// would fill the two driver places, and the row table would hold a format with an empty token and
// no alias. The row still counts as a case format: it takes code 12, which must equal its index in
// `kFormatRows`, and adds the pair 11 and "gridfm" to `kRecordedSources`. Its `target` keeps the
// default, 255.
#define KELVANE_FOREIGN_ROW(code, source, number, ...)
#endif
#ifndef KELVANE_VALUE_ROW
// Both enumerations in format_codes.hpp use this empty form, so value rows take no case number. In
// the row table their `code` stays 0, the same value as `Matpower`, so test `kind` before `code`,
// as `completed()` does for an owner. `kind` defaults to `Case`: a value row without it would join
// the 21 case rows with code 0 and fail the order check at the end of format_rows.hpp. The macro
// is variadic because braces do not shield commas from the preprocessor: an `.aliases` list
// arrives as several arguments, and `__VA_ARGS__` puts it together again.
#define KELVANE_VALUE_ROW(...)
#endif

// clang-format off
// ---- Transmission case formats, in the order of their codes ----
KELVANE_CASE_ROW(Matpower, 6, matpower, 0, matpower, kDriver,
     .token = "matpower", .aliases = {"m", "matpower"}, .listed = {"m"},
     .help_position = 0, .label = "MATPOWER .m",
     .output_extension = "m", .replay_extension = "m", .can_emit = true,
     .write = WriteShape::Network,
     .needs = {.ids_below_2_63 = true}, .family = &codes::EMIT_MATPOWER_FAMILY,
     .notes = {.reference = true, .frequency = 60, .coordinates = true, .dropped = true,
               .unstated = true},
     .source_token = "matpower",
     .read = ReadShape::Target, .extension_settles_road = true, .extensions = {{{"m"}}})
KELVANE_CASE_ROW(PowerModelsJson, 0, powermodels_json, 1, powermodels, kDriver,
     .token = "powermodels-json",
     .aliases = {"pm", "powermodels", "powermodelsjson"}, .listed = {"powermodels", "pm"},
     .help_position = 1, .label = "PowerModels JSON",
     .output_extension = "json", .replay_extension = "json", .can_emit = true,
     .write = WriteShape::Network, .needs = {.positive_base_mva = true},
     .family = &codes::EMIT_POWERMODELS_FAMILY,
     .notes = {.relabeled = true, .reference = true, .frequency = 60, .coordinates = true,
               .dropped = true, .unstated = true},
     .source_token = "powermodels-json",
     .read = ReadShape::Target, .json = true)
KELVANE_CASE_ROW(EgretJson, 1, egret_json, 2, egret, kDriver,
     .token = "egret-json", .aliases = {"egret", "egretjson"},
     .listed = {"egret"}, .help_position = 2, .label = "egret JSON",
     .output_extension = "json", .replay_extension = "json", .can_emit = true,
     .write = WriteShape::Network, .needs = {.ids_below_2_63 = true, .finite_base_mva = true},
     .family = &codes::EMIT_EGRET_FAMILY,
     .notes = {.relabeled = true, .frequency = 60, .coordinates = true, .dropped = true,
               .unstated = true},
     .source_token = "egret-json",
     .read = ReadShape::Target, .json = true, .request_road = RequestRoad::CaseText,
     .keyed_read_when_declared = true, .series_what = "an EGRET time series")
KELVANE_CASE_ROW(Psse, 2, psse, 3, psse, kDriver,
     .token = "psse", .aliases = {"raw", "psse", "raw33", "psse33"},
     .listed = {"raw"}, .help_position = 3, .psse_revision = 33,
     .options = WriterOptionsKind::PsseRevision, .label = "PSS/E .raw",
     .output_extension = "raw", .replay_extension = "raw", .can_emit = true,
     .write = WriteShape::Network,
     .needs = {.positive_base_mva = true, .ids_below_2_63 = true},
     .family = &codes::EMIT_PSSE_FAMILY,
     .notes = {.relabeled = true, .reference = true, .coordinates = true, .unstated = true},
     .source_token = "psse", .read = ReadShape::Target,
     .extension_settles_road = true, .extensions = {{{"raw"}}})
KELVANE_REVISION_ROW(Psse34, Psse,
     .token = "psse34", .aliases = {"raw34", "psse34"}, .help_position = 4,
     .psse_revision = 34, .read = ReadShape::Target)
KELVANE_REVISION_ROW(Psse35, Psse,
     .token = "psse35", .aliases = {"raw35", "psse35"}, .help_position = 5,
     .psse_revision = 35, .read = ReadShape::Target)
KELVANE_CASE_ROW(PsseRawx, 3, psse_rawx, 4, psse_rawx, kDriver,
     .token = "psse-rawx", .aliases = {"rawx", "psserawx"},
     .listed = {"rawx"}, .help_position = 6, .read_only_name = "rawx",
     .label = "PSS/E RAWX 35", .output_extension = "rawx",
     .replay_extension = "rawx", .can_emit = true, .write = WriteShape::Network,
     .needs = {.positive_base_mva = true, .ids_below_2_63 = true},
     .family = &codes::EMIT_PSSE_FAMILY,
     .notes = {.relabeled = true, .reference = true, .coordinates = true, .unstated = true},
     .source_token = "psse-rawx",
     .read = ReadShape::Target, .extensions = {{{"rawx"}}}, .json = true,
     .identity = {.rank = 1, .declared_through_target = true, .by_class = true,
                  .class_needs_full_pass = true})
KELVANE_CASE_ROW(PowerWorld, 4, powerworld, 5, powerworld, kDriver,
     .token = "powerworld", .aliases = {"aux", "powerworld"},
     .listed = {"aux"}, .help_position = 7, .label = "PowerWorld .aux",
     .output_extension = "aux", .replay_extension = "aux",
     .can_emit = true, .write = WriteShape::Network, .family = &codes::EMIT_POWERWORLD_FAMILY,
     .notes = {.relabeled = true, .frequency = 60, .dropped = true, .unstated = true},
     .source_token = "powerworld",
     .read = ReadShape::Target, .extension_settles_road = true,
     .extensions = {{{"aux"}}})
KELVANE_CASE_ROW(PandapowerJson, 5, pandapower_json, 6, pandapower, kDriver,
     .token = "pandapower-json",
     .aliases = {"pp", "pandapower", "pandapowerjson"}, .listed = {"pandapower", "pp"},
     .help_position = 8, .label = "pandapower JSON",
     .output_extension = "json", .replay_extension = "json", .can_emit = true,
     .write = WriteShape::Network, .needs = {.positive_base_mva = true},
     .family = &codes::EMIT_PANDAPOWER_FAMILY,
     .notes = {.relabeled = true, .reference = true, .dropped = true, .unstated = true},
     .source_token = "pandapower-json",
     .read = ReadShape::Target, .json = true)
KELVANE_UNTARGETED_ROW(PypsaCsv, pypsa_csv, 12, pypsa, kDriver,
     .token = "pypsa-csv", .aliases = {"pypsa", "pypsacsv"},
     .listed = {"pypsa"}, .help_position = 10, .label = "PyPSA CSV", .is_directory = true,
     .can_emit = true, .write = WriteShape::Folder,
     .directory_replay = DirectoryReplay::SameToken, .family = &codes::EMIT_PYPSA_FAMILY,
     .source_token = "pypsa-csv",
     .read = ReadShape::Folder,
     .directory = {.file_refusal = "a PyPSA CSV case is a directory holding a network.csv; open "
                                   "the folder as the source",
                   .marker = "network.csv", .rank = 2},
     .request_road = RequestRoad::Folder,
     .series_what = "a PyPSA folder")
KELVANE_CASE_ROW(Pslf, 7, pslf, 7, pslf, kDriver,
     .token = "pslf", .aliases = {"epc", "pslf", "pslfepc"}, .listed = {"epc"},
     .help_position = 9, .label = "PSLF .epc",
     .output_extension = "epc", .replay_extension = "epc", .can_emit = true,
     .write = WriteShape::Network, .needs = {.ids_below_2_63 = true},
     .family = &codes::EMIT_PSLF_FAMILY,
     .notes = {.relabeled = true, .reference = true, .frequency = 60, .coordinates = true,
               .dropped = true, .unstated = true},
     .source_token = "pslf", .read = ReadShape::CaseText,
     .extension_settles_road = true, .extensions = {{{"epc"}}})
KELVANE_UNTARGETED_ROW(Pwb, powerworld_pwb, 8, powerworld, kPwbDriver,
     .token = "pwb", .aliases = {"pwb"}, .help_position = 11,
     .label = "PowerWorld .pwb", .output_extension = "pwb",
     .source_token = "powerworld-pwb",
     .read = ReadShape::Bytes, .declared_exact = true, .extension_settles_road = true,
     .extensions = {{{"pwb"}}})
KELVANE_FOREIGN_ROW(Gridfm, gridfm, 11,
     .token = "gridfm", .aliases = {"gridfm"}, .label = "GridFM",
     .is_directory = true, .can_emit = true, .write = WriteShape::Dataset,
     .directory_replay = DirectoryReplay::ExactName, .source_token = "gridfm",
     .directory = {.rank = 3, .entry_suffix = "bus_data.parquet", .entry_depth = 3},
     .request_road = RequestRoad::Archive, .request_road_by_token = true)
KELVANE_CASE_ROW(Goc3Json, 8, goc3_json, 13, goc3, kDriver,
     .token = "goc3-json",
     .aliases = {"c3", "go3", "goc3", "goc3json", "gochallenge3"}, .listed = {"goc3"},
     .help_position = 12, .label = "GO Challenge 3 JSON",
     .output_extension = "json", .replay_extension = "json", .can_emit = true,
     .write = WriteShape::Refused, .commitment_document = true,
     .source_token = "goc3-json", .read = ReadShape::Target, .text_read = TextRead::Refused,
     .refusal = "goc3-json defines a GO Challenge 3 calculation; use kelvane::parse to obtain "
                "AcScucInstance or AcScucSolution",
     .json = true, .directory = {.rank = 1}, .request_road = RequestRoad::Challenge)
KELVANE_CASE_ROW(VexilJson, 9, vexil_json, 14, vexil, kDriver,
     .token = "vexil-json", .aliases = {"vexil", "vexiljson"},
     .listed = {"vexil"}, .help_position = 13, .label = "Vexil JSON",
     .output_extension = "json", .replay_extension = "json",
     .can_emit = true, .write = WriteShape::Network, .needs = {.ids_below_2_63 = true},
     .family = &codes::EMIT_VEXIL_FAMILY,
     .notes = {.relabeled = true, .reference = true, .coordinates = true, .dropped = true,
               .unstated = true},
     .source_token = "vexil-json",
     .read = ReadShape::Target, .json = true)
KELVANE_CASE_ROW(OpfdataJson, 10, opfdata_json, 15, opfdata, kDriver,
     .token = "opfdata-json",
     .aliases = {"opfdata", "opfdatajson", "deepmindopfdata", "deepmindopfdatajson", "gridopt",
                 "gridoptjson"},
     .listed = {"opfdata", "gridopt"}, .help_position = 14, .label = "DeepMind OPFData JSON",
     .output_extension = "json", .replay_extension = "json",
     .write = WriteShape::Refused, .source_token = "opfdata-json", .read = ReadShape::Target,
     .json = true,
     .refused = {.extensions = {"pt", "gz"},
                 .message = "OPFData .pt tensor caches and .tar.gz archives are not case "
                            "files; extract and parse an example_N.json source file"},
     .request_road = RequestRoad::Dataset)
KELVANE_CASE_ROW(Xiidm, 11, xiidm, 16, iidm, kDriver,
     .token = "xiidm", .aliases = {"iidm", "xiidm"}, .listed = {"iidm"},
     .help_position = 15, .read_only_name = "iidm", .label = "XIIDM 1.17 XML",
     .output_extension = "xiidm", .replay_extension = "xiidm",
     .can_emit = true, .write = WriteShape::Network, .replays_whole_file = true,
     .family = &codes::EMIT_XIIDM_FAMILY,
     .notes = {.relabeled = true, .frequency = 60, .coordinates = true},
     .source_token = "xiidm", .read = ReadShape::Target,
     .text_read = TextRead::XmlBytes, .extensions = {{{"xiidm"}, {"xml", S::Bytes}}},
     .voltage_levels_hold_a_case = true, .identity = {.rank = 3, .by_sniff = true})
KELVANE_CASE_ROW(Jiidm, 12, jiidm, 17, iidm, kJiidmDriver,
     .token = "jiidm", .aliases = {"jiidm"}, .help_position = 16,
     .label = "JIIDM 1.17 JSON", .output_extension = "jiidm",
     .replay_extension = "jiidm", .can_emit = true, .write = WriteShape::Network,
     .replays_whole_file = true, .family = &codes::EMIT_JIIDM_FAMILY,
     .notes = {.relabeled = true, .frequency = 60, .coordinates = true},
     .source_token = "jiidm", .read = ReadShape::Target,
     .extensions = {{{"jiidm"}}}, .json = true,
     .text_limit = {.bytes = 67108864, .label = "XIIDM XML", .what = "JIIDM JSON"},
     .voltage_levels_hold_a_case = true, .identity = {.rank = 2, .by_class = true})
KELVANE_CASE_ROW(Cgmes, 13, cgmes, 18, cgmes, kDriver,
     .token = "cgmes", .aliases = {"cgmes"}, .help_position = 17,
     .label = "CGMES 3.0 profile set", .replay_extension = "xml",
     .is_directory = true, .can_emit = true, .write = WriteShape::ProfileSet,
     .directory_replay = DirectoryReplay::SameToken, .family = &codes::EMIT_CGMES_FAMILY,
     .source_token = "cgmes", .read = ReadShape::Target,
     .text_read = TextRead::ProfileSet, .extensions = {{{"xml"}, {"zip"}}},
     .source_sniffer = S::Source, .declared_profile_set = true)
KELVANE_CASE_ROW(Ucte, 14, ucte, 19, ucte, kDriver,
     .token = "ucte", .aliases = {"uct", "ucte", "uctedef"}, .listed = {"uct"},
     .help_position = 18, .label = "UCTE-DEF .uct",
     .output_extension = "uct", .replay_extension = "uct", .can_emit = true,
     .write = WriteShape::Network, .family = &codes::EMIT_UCTE_FAMILY,
     .notes = {.relabeled = true, .frequency = 50,
               .frequency_reason = "UCTE-DEF describes the 50 Hz synchronous area and has no "
                                   "frequency field (reads back as 50 Hz)",
               .coordinates = true, .dropped = true, .unstated = true},
     .source_token = "ucte", .read = ReadShape::Target,
     .extension_settles_road = true, .extensions = {{{"uct"}}})
KELVANE_UNTARGETED_ROW(IeeeCdf, ieee_cdf, 20, ieee_cdf, kDriver,
     .token = "ieee-cdf", .aliases = {"cdf", "ieeecdf"}, .listed = {"cdf"},
     .help_position = 19, .label = "IEEE CDF", .output_extension = "txt",
     .source_token = "ieee-cdf",
     .read = ReadShape::TextWithBytes,
     .extensions = {{{"txt", S::Bytes}, {"cdf", S::Bytes}}})

// ---- Distribution cases ----
KELVANE_VALUE_ROW(.kind = F::Distribution, .index = 0, .token = "dss",
     .aliases = {"dss", "opendss"},
     .output_extension = "dss", .is_directory = true, .can_emit = true, .artifact = "case.dss",
     .extensions = {{{"dss"}}})
KELVANE_VALUE_ROW(.kind = F::Distribution, .index = 1, .token = "pmd-json",
     .aliases = {"pmd", "pmdjson", "engineering"}, .output_extension = "json", .can_emit = true,
     .artifact = "case")
KELVANE_VALUE_ROW(.kind = F::Distribution, .index = 2, .token = "bmopf-json",
     .aliases = {"bmopf", "bmopfjson"},
     .output_extension = "json", .can_emit = true, .artifact = "case",
     .versioned = {.prefix = "bmopf-json@", .names = {"bmopf-json@0.1.0", "bmopf-json@0.2.0"}})
// ---- The geographic layer and its display file ----
KELVANE_VALUE_ROW(.kind = F::Geographic, .token = "geo-json",
     .aliases = {"geo", "geojson", "geolayer"},
     .output_extension = "geo.json", .can_emit = true, .artifact = "geo.json",
     .extensions = {{{"geojson"}}})
KELVANE_VALUE_ROW(.kind = F::Display, .token = "powerworld-pwd",
     .aliases = {"pwd", "powerworldpwd", "powerworlddisplay"}, .output_extension = "pwd",
     .extensions = {{{"pwd"}}},
     .network_refusal = "a PowerWorld .pwd is display data, not a BalancedNetwork case; "
                        "`kelvane::parse` reads it as kelvane.GeoLayer")
// ---- The PSS/E analysis files ----
KELVANE_VALUE_ROW(.kind = F::AnalysisFile, .index = 0, .token = "psse-con",
     .aliases = {"con", "pssecon", "contingency"}, .output_extension = "con", .can_emit = true,
     .artifact = "contingency.con", .extensions = {{{"con"}}})
KELVANE_VALUE_ROW(.kind = F::AnalysisFile, .index = 1, .token = "psse-sub",
     .aliases = {"sub", "pssesub", "subsystem"}, .output_extension = "sub", .can_emit = true,
     .artifact = "subsystem.sub", .extensions = {{{"sub"}}})
KELVANE_VALUE_ROW(.kind = F::AnalysisFile, .index = 2, .token = "psse-mon",
     .aliases = {"mon", "pssemon", "monitored"}, .output_extension = "mon", .can_emit = true,
     .artifact = "monitored.mon", .extensions = {{{"mon"}}})

// clang-format on

#undef KELVANE_CASE_ROW
#undef KELVANE_REVISION_ROW
#undef KELVANE_UNTARGETED_ROW
#undef KELVANE_FOREIGN_ROW
#undef KELVANE_VALUE_ROW
