// A format's driver: its row is its metadata, and the driver is what the
// read and emit roads call. Every format folder defines its driver in its
// own `driver.cpp`, which its row names and registrations.cpp attaches; the
// roads take the drivers from one table in row order and name no format.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/source/source.hpp"
#include "tx/format/dispatch/readers.hpp"
#include "tx/format/emit/writer_dispatch.hpp"
#include "tx/format/notes/loss_report.hpp"

namespace kelvane::tx::format {

// Whether a source is a format's.
enum class Identify : std::uint8_t { No, Maybe, Yes };

// What `identify` is shown of a source: the whole source, and the primary
// buffer's bytes after one byte-order mark when it is a single buffer.
struct SourceView {
  const core::source::Source& source;
  std::optional<std::string_view> bytes;
};

// What a read is given.
enum class ReadOf : std::uint8_t {
  Text,    // one case text (or, for ReadShape::Bytes, the raw bytes in `bytes`)
  Source,  // the whole source: a folder, an archive or a profile set
};

struct ReadInput {
  ReadOf of = ReadOf::Text;
  const core::source::Source* source = nullptr;  // the source read, when there is one
  // The case text after one byte-order mark: valid UTF-8, except for a row
  // that reads bytes (TextRead::XmlBytes), whose document names its encoding.
  std::string_view text{};
  // The bytes the text came from, after one byte-order mark; for
  // ReadShape::Bytes the raw bytes.
  std::string_view bytes{};
  Stem stem{};
  // A folder's entries (ReadOf::Source of a folder).
  const std::vector<std::string>* entries = nullptr;
};

// A read before the document is classified: the network and whether the
// document's top-level keys classify it as the driver's format.
struct KeyedRead {
  NetworkResult result;
  bool classifies = false;
  // Whether the read passed every byte of the text through checks that
  // only valid UTF-8 passes.
  bool text_valid_utf8 = false;
};

// A series read before the document is classified: nothing when the keys
// do not classify the document as the format or it is not read as a series.
using KeyedSeriesRead = std::optional<SeriesResult>;

struct FormatDriver {
  // Whether the source is the format's, by content. A row's sniffers ask
  // this: `No` is a refusal, anything else an acceptance.
  Identify (*identify)(const SourceView& view) = nullptr;
  // The network the source holds.
  NetworkResult (*read)(const ReadInput& input, collect::FindingCollector& findings) = nullptr;
  // The artifacts of a network: one text, or the files of a folder or a
  // profile set. `report` takes the losses the write counts; the road
  // renders it after the writer's own notes.
  WriterResult (*write)(const network::BalancedNetwork& net, const WriterOptions& options,
                        LossReport& report) = nullptr;

  // ---- Methods a format has beside those ----

  // A read of a document before it is classified (ParseTarget::content_pending):
  // it ends at the first top-level key that rules the format out.
  KeyedRead (*read_keyed)(const ReadInput& input, collect::FindingCollector& findings) = nullptr;
  // Whether the source holds a time series of networks rather than one.
  TxResult<bool> (*has_series)(const ReadInput& input) = nullptr;
  // The series itself, and the same read before the document is classified.
  SeriesResult (*read_series)(const ReadInput& input) = nullptr;
  KeyedSeriesRead (*read_series_keyed)(const ReadInput& input) = nullptr;
  // The revision a retained source text states, when the format has
  // revisions (the emission then chooses between replaying the text and
  // writing afresh).
  TxResult<std::uint16_t> (*stated_revision)(std::string_view text) = nullptr;
};

// The drivers the format folders define, each in its `driver.cpp`, as the
// rows name them (declared here so that they have one definition the
// registry attaches).
#define KELVANE_FORMAT_DRIVER(driver_ns, driver) \
  namespace driver_ns {                          \
  extern const FormatDriver driver;              \
  }
#define KELVANE_CASE_ROW(code, target, source, number, driver_ns, driver, ...) \
  KELVANE_FORMAT_DRIVER(driver_ns, driver)
#define KELVANE_UNTARGETED_ROW(code, source, number, driver_ns, driver, ...) \
  KELVANE_FORMAT_DRIVER(driver_ns, driver)
#include "core/ident/format_row_list.hpp"
#undef KELVANE_FORMAT_DRIVER

// The drivers of a build, by case format code. Rows that share an emission
// target share its owner row's driver.
struct FormatDrivers {
  std::vector<const FormatDriver*> by_code = std::vector<const FormatDriver*>(kCaseFormatCount);

  // The driver of a row (the target owner's for a row with a target); none
  // when the build has none.
  const FormatDriver* of(const FormatRow& row) const {
    const auto code = static_cast<std::size_t>(owner(row).code);
    return code < by_code.size() ? by_code[code] : nullptr;
  }
  const FormatDriver* of(EmitTargetKind kind) const { return of(target_row(kind)); }
  // The same driver for this row, for a build (or a test) that swaps one
  // or adds a row.
  void set(const FormatRow& row, const FormatDriver* driver) {
    const auto code = static_cast<std::size_t>(owner(row).code);
    if (code >= by_code.size()) by_code.resize(code + 1);
    by_code[code] = driver;
  }
  void set(CaseFormatName code, const FormatDriver* driver) { set(format_row(code), driver); }

 private:
  static const FormatRow& owner(const FormatRow& row) {
    return has_target(row) ? target_row(target_kind(row)) : row;
  }
};

// The drivers of this build, taken from the rows.
const FormatDrivers& format_drivers();

}  // namespace kelvane::tx::format
