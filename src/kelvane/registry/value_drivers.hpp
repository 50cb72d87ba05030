// The drivers of the formats whose values are more than one balanced
// network, or another kind of value: the distribution cases, the
// geographic layer and its display file, the PSS/E analysis files, and the
// calculation documents, datasets and series read and written above the
// transmission layer. One table, keyed by the rows' tokens (the case rows of
// tx/format/registry and the value rows of core/ident/value_formats.hpp);
// the read and emit roads take their drivers from it and name no format.
// The transmission case formats' own drivers are tx::format::FormatDrivers,
// which the drivers here are handed where they read or write a network.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/diagnostic/diagnostic.hpp"
#include "core/error/error.hpp"
#include "core/ident/value_formats.hpp"
#include "core/module/value_kind.hpp"
#include "core/output/output.hpp"
#include "core/source/source.hpp"
#include "dist/emit/lower.hpp"
#include "dist/format/read.hpp"
#include "kelvane/read/module.hpp"
#include "tx/format/dispatch/parse_target.hpp"
#include "tx/format/registry/format_driver.hpp"

namespace kelvane::registry {

// The parse road a driver reads.
using ReadRoad = tx::format::ParseTarget::Kind;

// The emit road a value kind takes once no replay applies.
enum class WriteRoad : std::uint8_t {
  Transmission,  // a balanced network written by a transmission writer
  Distribution,  // a multiconductor network written by a distribution writer
  Geographic,    // the layer written by its format's driver
  AnalysisFile,  // the PSS/E analysis file writers
  Refused,       // kept whole only by Kelvane IR
};

using EmitNotes = std::vector<core::diagnostic::Diagnostic>;

// What a driver's read is given beside the source.
struct ReadContext {
  const tx::format::ParseTarget& target;
  const tx::format::FormatDrivers& drivers;
};

struct ValueDriver {
  // The token of the driver's row.
  std::string_view token{};

  // ---- Reading ----
  // The parse road whose sources the driver reads (Transmission: none).
  ReadRoad road = ReadRoad::Transmission;
  // What the road reads, named by the refusal of a build without its reader.
  std::string_view what{};
  core::Result<Module> (*read)(core::source::Source source, const ReadContext& context) = nullptr;
  // A distribution format's reader and writer, put into the distribution
  // roads' slots.
  void (*join_distribution)(dist::format::DistReaders& readers,
                            dist::emit::DistWriters& writers) = nullptr;

  // ---- Writing ----
  // The emit road whose values the driver writes whole, by target name
  // (the refusals of other names included).
  WriteRoad writes = WriteRoad::Refused;
  core::Result<core::output::ArtifactOutput> (*write_value)(
      const Module& module, std::string_view target,
      core::output::OutputTarget destination) = nullptr;
  // A value the format holds as its own document (a commitment solution).
  core::Result<core::output::ArtifactOutput> (*write_document)(
      const ModuleValue& value, core::output::OutputTarget destination) = nullptr;
  // A balanced network as the format's dataset of tables.
  core::Result<core::output::ArtifactOutput> (*write_dataset)(
      const tx::network::BalancedNetwork& network, core::output::OutputTarget destination) = nullptr;
  // A multiconductor network in the schema of a versioned output name (its
  // place among the row's versioned names), never replayed.
  core::Result<core::output::ArtifactOutput> (*write_versioned)(
      const dist::model::MulticonductorNetwork& network, std::uint8_t version,
      core::output::OutputTarget destination) = nullptr;
};

// The drivers, in the order their roads try them.
std::span<const ValueDriver> value_drivers();

// The driver of a row's token, or null.
const ValueDriver* value_driver(std::string_view token);
// The first driver that reads the road, or null.
const ValueDriver* road_reader(ReadRoad road);
// What a road reads, for the refusal of a build without its reader.
std::string_view road_what(ReadRoad road);
// The first driver that writes the road's values whole, or null.
const ValueDriver* road_writer(WriteRoad road);
// The emit road of the values a family of value rows holds.
WriteRoad family_road(core::ident::ValueFamily family);

// The distribution roads' readers and writers, from the drivers (the
// readers with the registry's JSON sniffer).
dist::format::DistReaders distribution_readers();
dist::emit::DistWriters distribution_writers();

}  // namespace kelvane::registry
