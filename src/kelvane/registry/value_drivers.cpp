/*
 * Holds one table that ties format tokens to the functions that read and write their values, and
 * the lookups made in it. A row may leave slots empty, so the lookups by road test for the slot
 * they need and take the first row that fits; row order matters where rows share a road. Read
 * functions take over the source and return a module or an error, while write functions take a
 * value and an output destination. Distribution rows also fill shared reader and writer sets,
 * which are put together from the table on each call.
 */
#include "kelvane/registry/value_drivers.hpp"

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "core/diagnostic/codes.hpp"
#include "dist/convert/canonical.hpp"
#include "dist/format/registry/dist_drivers.hpp"
#include "kelvane/emit/emit.hpp"
#include "kelvane/gridfm/reader.hpp"
#include "kelvane/read/distribution.hpp"
#include "kelvane/read/parse_request.hpp"
#include "kelvane/registry/value_readers.hpp"
#include "matrix/io/gridfm/export.hpp"
#include "prob/collect/collect.hpp"
#include "prob/formats/goc3/problem.hpp"
#include "prob/formats/opfdata/module.hpp"
#include "prob/formats/pypsa/snapshots.hpp"
#include "tx/contingency/con.hpp"
#include "tx/contingency/mon.hpp"
#include "tx/contingency/sub.hpp"
#include "tx/format/classify/dist_sniff.hpp"
#include "tx/format/dispatch/read_records.hpp"
#include "tx/format/emit/artifacts.hpp"
#include "tx/format/registry/format_names.hpp"
#include "tx/geo/layer/geojson.hpp"

namespace kelvane::registry {
namespace {

using core::module::ValueKind;
using core::output::ArtifactOutput;
using core::output::OutputTarget;
using core::source::Source;
namespace txf = tx::format;
namespace vf = core::ident;

// ---- Distribution cases ----

core::Result<Module> read_distribution_road(Source source, const ReadContext&) {
  // The unqualified call is the registry's own function, so the readers passed on are those the
  // table's rows have joined, plus the JSON sniffer.
  return read::read_distribution_source(std::move(source), distribution_readers());
}

// Translates the classifier's answer into the distribution library's terms: a refusal becomes a
// JSON error that keeps its message, and a format becomes the matching source format.
dist::DistResult<dist::model::DistSourceFormat> sniff_distribution_document(
    std::string_view text) {
  using namespace txf::classify;
  DistSniff s = sniff_distribution_json(text);
  if (auto* refusal = std::get_if<DistSniffRefusal>(&s)) {
    return dist::DistError(dist::error::Json{"distribution", std::move(refusal->message)});
  }
  // Every format other than PMD JSON is taken as BMOPF JSON, so a further enumerator in the
  // classifier would need its own branch here.
  return std::get<DistJsonFormat>(s) == DistJsonFormat::PmdJson
             ? dist::model::DistSourceFormat::PmdJson
             : dist::model::DistSourceFormat::BmopfJson;
}

// The version travels in the write options; the format is fixed to BMOPF JSON, whatever format the
// network was read from.
core::Result<ArtifactOutput> write_bmopf_version(const dist::model::MulticonductorNetwork& network,
                                                 std::uint8_t version, OutputTarget destination) {
  dist::emit::DistWriteOptions options;
  options.bmopf_version = version;
  return dist::convert::emit_canonical({network, nullptr},
                                       dist::model::DistSourceFormat::BmopfJson, options,
                                       std::move(destination), distribution_writers());
}

// ---- The geographic layer and its display file ----

core::Result<Module> read_geo_road(Source source, const ReadContext&) {
  return read_geo_source(std::move(source));
}

// Shared by the layer and analysis file writers, so that a known target that cannot hold the value
// is refused under one code, apart from the error for an unknown target name.
core::Error unsupported_value(std::string message) {
  return core::Error::from_registry(core::diagnostic::codes::REQUEST_EMIT_UNSUPPORTED_VALUE_TYPE,
                                    message);
}

// The canonical GeoJSON for a layer target, refusals for every other.
core::Result<ArtifactOutput> write_geo_layer(const Module& module, std::string_view target,
                                             OutputTarget destination) {
  // The tests run from the narrowest to the widest, and the last return is reached only by a known
  // target that is neither a geographic nor a display name. Testing the general descriptor first
  // would lose the more specific messages.
  const std::string t(target);
  if (txf::is_geo_format_name(target)) {
    // The value is fetched as a GeoLayer without a check, so the caller must have matched the
    // module's kind to this writer.
    return emit::one_file(std::move(destination), "geo.json",
                          tx::geo::layer::write_geojson(module.value.get<tx::geo::GeoLayer>()),
                          core::output::Fidelity::Canonical);
  }
  if (txf::is_display_format_name(target)) {
    return unsupported_value(
        t + " names the PowerWorld display file, which has no writer; write the layer as "
            "`geo-json`");
  }
  if (!txf::target_format_descriptor(target)) return txf::unknown_target_error(target);
  return unsupported_value(t +
                           " states a grid case, not kelvane.GeoLayer; write a layer as `geo-json` "
                           "or place it onto a case with apply_geo_layer");
}

// ---- The PSS/E analysis files ----

core::Result<Module> read_analysis_road(Source source, const ReadContext& context) {
  // The three analysis rows share this reader; the target says which of the three files to parse.
  return read_psse_analysis_file(std::move(source), context.target.analysis);
}

// The replay of the file read, and the refusals of other targets.
core::Result<ArtifactOutput> write_analysis_file(const Module& module, std::string_view target,
                                                 OutputTarget destination) {
  using K = txf::AnalysisFileKind;
  const ValueKind kind = value_kind(module.value);
  // Any kind other than the first two is treated as a monitored set, and the text branch below
  // makes the same assumption, so only these three kinds may come here.
  const K own = kind == ValueKind::ContingencySet ? K::ContingencyFile
                : kind == ValueKind::SubsystemSet ? K::SubsystemFile
                                                  : K::MonitoredFile;
  const std::string_view token = txf::analysis_file_token(own);
  // The enumerator's number is the key of the row within the analysis file family. The result is
  // dereferenced unchecked, so each of the three kinds must have a row there.
  const vf::ValueFormatRow& row =
      *vf::value_format(vf::ValueFamily::AnalysisFile, static_cast<std::uint8_t>(own));
  const std::string type(type_name(module.value));
  const auto wanted = txf::classify_analysis_file_name(target);
  // An empty `wanted` compares unequal to any kind, so a name that is no analysis file falls
  // through to the refusals.
  if (wanted == own) {
    std::string text;
    if (const auto* con = module.value.get_if<tx::contingency::ContingencySet>()) {
      text = tx::contingency::write_psse_con(*con);
    } else if (const auto* sub = module.value.get_if<tx::contingency::SubsystemSet>()) {
      text = tx::contingency::write_psse_sub(*sub);
    } else {
      text = tx::contingency::write_psse_mon(module.value.get<tx::contingency::MonitoredSet>());
    }
    return emit::one_file(std::move(destination), std::string(row.artifact), std::move(text),
                          core::output::Fidelity::Canonical);
  }
  // A target of the same family but another kind lands here: `psse-sub` asked of a contingency set
  // is refused, and the message names the token that would work.
  if (wanted) {
    return unsupported_value(std::string(target) +
                             " names another PSS/E contingency analysis file, not " + type +
                             "; write this one as `" + std::string(token) + "`");
  }
  if (!txf::target_format_descriptor(target)) return txf::unknown_target_error(target);
  return unsupported_value(std::string(target) + " states a grid case, not " + type +
                           "; write this file as `" + std::string(token) + "`");
}

// ---- GO Challenge 3 ----

core::Result<Module> read_goc3_road(Source source, const ReadContext&) {
  return read_goc3_source(std::move(source));
}

// The value must hold an AcScucSolution. The text is produced in full before the destination is
// used, so a failed conversion writes nothing.
core::Result<ArtifactOutput> write_goc3_solution(const ModuleValue& value,
                                                 OutputTarget destination) {
  auto text = prob::formats::goc3::write_goc3_output(value.get<prob::solution::AcScucSolution>());
  if (!text) return std::move(text).error();
  return emit::one_file(std::move(destination), "solution.json", std::move(*text),
                        core::output::Fidelity::Canonical);
}

// ---- OPFData ----

core::Result<Module> read_opfdata_road(Source source, const ReadContext&) {
  return prob::formats::opfdata::read_opfdata_module(std::move(source));
}

// ---- PyPSA folders ----

core::ident::FormatId format_id_of(const txf::FormatRow& row) {
  // Dereferenced unchecked, so the token of the row passed in has to parse as a format id.
  return *core::ident::FormatId::parse(row.token);
}

// One network, or a series when the folder holds time-varying data.
core::Result<Module> read_pypsa_road(Source source, const ReadContext& context) {
  // Only a folder is asked about a series; any other source goes straight to the transmission
  // reader.
  if (!source.is_directory()) {
    return read::read_transmission_module(std::move(source), std::nullopt, context.drivers);
  }
  // The lookup is dereferenced without a test, so the format rows must keep this token.
  const txf::FormatRow& row = *txf::find_format_row("pypsa-csv");
  // A declaration already on the source is kept; the folder's format is filled in only where there
  // is none.
  if (!source.declared_format()) source.set_declared_format(format_id_of(row));
  const txf::FormatDriver* driver = context.drivers.of(row);
  // Without the driver's question there is no telling a series from a single network, so the read
  // stops with an error instead of assuming one.
  if (!driver || !driver->has_series) {
    return reader_unavailable(std::move(source), row.series_what);
  }
  auto series = driver->has_series(txf::ReadInput{.of = txf::ReadOf::Source, .source = &source});
  if (!series) {
    return tx::tx_error_to_error(series.error()).retain_source(std::move(source));
  }
  if (series.value()) {
    // The source is passed without being moved, because it is needed again afterwards: for the
    // error if the read fails, for the records if it stands.
    auto read = prob::formats::pypsa::read_operating_point_series(source);
    if (!read) return std::move(read).error().retain_source(std::move(source));
    // The series is a variant over element types. One generic lambda serves them all, which
    // requires each alternative to have time points and values and the collected result to be of
    // one type.
    auto value = std::visit(
        [](auto& s) {
          return kelvane::prob::collect::time_series_from_list(std::move(s.time_points),
                                                               std::move(s.values));
        },
        read->series);
    if (!value) return std::move(value).error();
    // The findings of the series read go in with the source, so they reach the module through the
    // records built here.
    auto records = txf::build_read_records(std::move(source), format_id_of(row),
                                           std::move(read->findings));
    if (!records) return std::move(records).error();
    return Module{ModuleValue(std::move(*value)), std::move(records->diagnostics),
                  std::move(records->records)};
  }
  // A folder without time-varying data is one network and takes the same reader as a single file.
  return read::read_transmission_module(std::move(source), std::nullopt, context.drivers);
}

// ---- GridFM ----

// A single file is handed to the transmission reader, which decides; a
// folder needs the dataset reader.
core::Result<Module> read_gridfm_road(Source source, const ReadContext& context) {
  if (!source.is_directory()) {
    return read::read_transmission_module(std::move(source), std::nullopt, context.drivers);
  }
  return gridfm::read_gridfm_dataset(std::move(source));
}

// One snapshot, scenario 0, with the default options.
core::Result<ArtifactOutput> write_gridfm_dataset(const tx::network::BalancedNetwork& network,
                                                  OutputTarget destination) {
  // The exporter works on a numbered batch, so the one network is wrapped in a list and numbered
  // from 0.
  auto batch = matrix::io::gridfm::number_snapshots({network}, 0);
  if (!batch) return std::move(batch).error().into_error();
  auto written = matrix::io::gridfm::export_dataset(batch.value(), {});
  if (!written) return std::move(written).error().into_error();
  std::vector<core::output::Artifact> artifacts;
  // All artifacts are made before anything is handed to the output, so one that is refused ends
  // the export with nothing written. The bytes are copied into a string, the form an artifact
  // takes.
  for (auto& f : written.value().artifacts) {
    auto a = core::output::Artifact::make(std::move(f.name),
                                          std::string(f.bytes.begin(), f.bytes.end()));
    if (!a) return std::move(a).error();
    artifacts.push_back(std::move(*a));
  }
  return core::output::write_output(std::move(destination), core::output::OutputLayout::Directory,
                                    core::output::Fidelity::Canonical, std::move(artifacts),
                                    std::move(written.value().diagnostics));
}

using R = ReadRoad;
using W = WriteRoad;

// clang-format off
constexpr std::array<ValueDriver, 12> kValueDrivers{{
    {.token = "dss", .road = R::Distribution, .what = "a distribution case",
     .read = read_distribution_road, .join_distribution = dist::format::join_dss},
    {.token = "pmd-json", .road = R::Distribution, .what = "a distribution case",
     .read = read_distribution_road, .join_distribution = dist::format::join_pmd},
    {.token = "bmopf-json", .road = R::Distribution, .what = "a distribution case",
     .read = read_distribution_road, .join_distribution = dist::format::join_bmopf,
     .write_versioned = write_bmopf_version},
    {.token = "geo-json", .road = R::Geographic, .what = "a geographic layer",
     .read = read_geo_road, .writes = W::Geographic, .write_value = write_geo_layer},
    {.token = "powerworld-pwd", .road = R::Geographic, .what = "a geographic layer",
     .read = read_geo_road},
    {.token = "psse-con", .road = R::AnalysisFile, .what = "a PSS/E analysis file",
     .read = read_analysis_road, .writes = W::AnalysisFile, .write_value = write_analysis_file},
    {.token = "psse-sub", .road = R::AnalysisFile, .what = "a PSS/E analysis file",
     .read = read_analysis_road, .writes = W::AnalysisFile, .write_value = write_analysis_file},
    {.token = "psse-mon", .road = R::AnalysisFile, .what = "a PSS/E analysis file",
     .read = read_analysis_road, .writes = W::AnalysisFile, .write_value = write_analysis_file},
    {.token = "goc3-json", .road = R::Challenge, .what = "a GO Challenge 3 source",
     .read = read_goc3_road, .write_document = write_goc3_solution},
    {.token = "opfdata-json", .road = R::Dataset, .what = "an OPFData document",
     .read = read_opfdata_road},
    {.token = "pypsa-csv", .road = R::Folder, .what = "a PyPSA time series",
     .read = read_pypsa_road},
    {.token = "gridfm", .road = R::Archive, .what = "a GridFM dataset", .read = read_gridfm_road,
     .write_dataset = write_gridfm_dataset},
}};
// clang-format on

// Every driver's token is a row's: of the value rows, or of the case rows.
constexpr bool tokens_are_rows() {
  // Runs at compile time, so a token without a row stops the build at the assertion below instead
  // of failing a lookup at run time.
  for (const ValueDriver& d : kValueDrivers) {
    if (!vf::has_format_row(d.token)) return false;
  }
  return true;
}
static_assert(tokens_are_rows(), "a value driver names no row");

}  // namespace

// The span views a constant with static storage, so it and pointers to its rows stay valid for the
// whole run.
std::span<const ValueDriver> value_drivers() {
  return kValueDrivers;
}

// Matches the token exactly and gives null for one that has no driver, so callers must test the
// result.
const ValueDriver* value_driver(std::string_view token) {
  for (const ValueDriver& d : kValueDrivers) {
    if (d.token == token) return &d;
  }
  return nullptr;
}

// Rows that share a road also share a read function in this table, so the first one answers for
// them all: the distribution road yields the `dss` row. Null means that no driver reads the road,
// which parse_request turns into an error.
const ValueDriver* road_reader(ReadRoad road) {
  for (const ValueDriver& d : kValueDrivers) {
    if (d.road == road && d.read) return &d;
  }
  return nullptr;
}

// Needs no reader in the row, so it can still name the input when road_reader finds nothing; the
// folder road gives `a PyPSA time series`.
std::string_view road_what(ReadRoad road) {
  for (const ValueDriver& d : kValueDrivers) {
    if (d.road == road && !d.what.empty()) return d.what;
  }
  return "the case";
}

// The row must have a writer as well as the road. For analysis files this gives the `psse-con`
// row, whose writer handles all three kinds by looking at the value itself.
const ValueDriver* road_writer(WriteRoad road) {
  for (const ValueDriver& d : kValueDrivers) {
    if (d.writes == road && d.write_value) return &d;
  }
  return nullptr;
}

WriteRoad family_road(vf::ValueFamily family) {
  switch (family) {
    case vf::ValueFamily::Case:
      return WriteRoad::Transmission;
    case vf::ValueFamily::Distribution:
      return WriteRoad::Distribution;
    case vf::ValueFamily::Geographic:
    // Display names share the geographic road, where the layer writer answers them with a refusal
    // of their own.
    case vf::ValueFamily::Display:
      return WriteRoad::Geographic;
    case vf::ValueFamily::AnalysisFile:
      // Leaves the switch for the return below, which also covers a value outside the enumerators.
      break;
  }
  return WriteRoad::AnalysisFile;
}

namespace {

// The distribution roads' slots, filled by every driver that joins them.
std::pair<dist::format::DistReaders, dist::emit::DistWriters> distribution_slots() {
  std::pair<dist::format::DistReaders, dist::emit::DistWriters> slots;
  for (const ValueDriver& d : kValueDrivers) {
    // Each join function receives both sets and adds to them in table order; rows of other roads
    // have none and are skipped.
    if (d.join_distribution) d.join_distribution(slots.first, slots.second);
  }
  return slots;
}

}  // namespace

dist::format::DistReaders distribution_readers() {
  // Only the reader half is kept. The sniffer is set afterwards because it belongs to no single
  // row: it chooses between the two JSON formats.
  dist::format::DistReaders readers = distribution_slots().first;
  readers.sniff = sniff_distribution_document;
  return readers;
}

dist::emit::DistWriters distribution_writers() {
  return distribution_slots().second;
}

}  // namespace kelvane::registry
