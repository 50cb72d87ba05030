// The distribution layer's own readers and writers, one of each per format,
// and the rows of the formats.
#include "dist/format/registry/dist_drivers.hpp"

#include <array>
#include <string>

#include "core/ident/format_rows.hpp"
#include "dist/format/bmopf/reader.hpp"
#include "dist/format/bmopf/writer.hpp"
#include "dist/format/dss/typed.hpp"
#include "dist/format/dss/write.hpp"
#include "dist/format/pmd/read.hpp"
#include "dist/format/pmd/write.hpp"
#include "dist/format/registry/dist_rows.hpp"

namespace kelvane::dist::format {

// Fills the whole-source slot, unlike the two JSON formats, so read_distribution_case hands this
// reader the source itself and not a decoded text.
void join_dss(DistReaders& r, emit::DistWriters& w) {
  r.of(model::DistSourceFormat::Dss).source = dss::read_dss;
  w.of(model::DistSourceFormat::Dss) = dss::lower_script;
}

// Fills the text slot, so the reader gets UTF-8 text with the byte-order mark already removed.
void join_pmd(DistReaders& r, emit::DistWriters& w) {
  r.of(model::DistSourceFormat::PmdJson).text = pmd::read::read_document;
  w.of(model::DistSourceFormat::PmdJson) = pmd::lower_document;
}

void join_bmopf(DistReaders& r, emit::DistWriters& w) {
  r.of(model::DistSourceFormat::BmopfJson).text = bmopf::read_document;
  w.of(model::DistSourceFormat::BmopfJson) = bmopf::lower_document;
}

// Each join writes only to its own format's slots, so their order does not matter.
void join_all(DistReaders& r, emit::DistWriters& w) {
  join_dss(r, w);
  join_pmd(r, w);
  join_bmopf(r, w);
}

const DistReaders& dist_readers() {
  // Built once on first use and shared afterwards; initialisation of a function-local static is
  // thread-safe. The joins fill both tables together, so a throwaway writer table is passed along.
  // The sniff slot stays null here.
  static const DistReaders readers = [] {
    DistReaders r;
    emit::DistWriters unused;
    join_all(r, unused);
    return r;
  }();
  return readers;
}

namespace {

// All four options must hold exactly these values; a load_vmax_pu of 1.05, for instance, is enough
// to rule out a replay.
bool replays_dss_under(const emit::DistWriteOptions& o) {
  return o.load_band_in_force == 1 && o.load_vmin_pu == 0.0 && o.load_vmax_pu == 2.0 &&
         o.buscoords_file == std::optional<std::string>("buscoords.csv");
}
bool replays_bmopf_under(const emit::DistWriteOptions& o) {
  return o.bmopf_version == 1 && o.never_replay_bmopf == 0;
}
// No option is consulted, so this format's answer is the same for every set of options.
bool replays_pmd_under(const emit::DistWriteOptions&) {
  return true;
}

// The rows of the formats, by their numbers: what the written case is comes
// from the format's row, when an unchanged source replays from here.
constexpr DistFormatRow dist_row(model::DistSourceFormat f,
                                 bool (*replays_under)(const emit::DistWriteOptions&)) {
  // The row is dereferenced without a check. Since the table below is constexpr, a format text
  // with no row stops the build instead of failing at run time.
  const core::ident::FormatRow* row =
      core::ident::format_row_by_token(model::kDistSourceFormatTexts[static_cast<std::size_t>(f)]);
  return {.format = f, .folder_output = row->is_directory, .artifact = row->artifact,
          .replays_under = replays_under};
}

// The position is the lookup key, so the rows must follow the numbering of DistSourceFormat.
constexpr std::array<DistFormatRow, model::kDistSourceFormatCount> kDistFormatRows{{
    dist_row(model::DistSourceFormat::Dss, replays_dss_under),
    dist_row(model::DistSourceFormat::BmopfJson, replays_bmopf_under),
    dist_row(model::DistSourceFormat::PmdJson, replays_pmd_under),
}};
// Checks at compile time that each row sits at its format's number, and pins the artifact names
// and the first row's folder output. A reordered enum or a changed identity row breaks the build
// here.
static_assert([] {
  for (std::size_t i = 0; i < kDistFormatRows.size(); ++i) {
    if (static_cast<std::size_t>(kDistFormatRows[i].format) != i) return false;
  }
  return kDistFormatRows[0].folder_output && kDistFormatRows[0].artifact == "case.dss" &&
         kDistFormatRows[1].artifact == "case" && kDistFormatRows[2].artifact == "case";
}());

}  // namespace

// Indexes without a bounds check, so the argument must be one of the numbered formats. The
// reference is to static storage and stays valid for the whole run.
const DistFormatRow& dist_format_row(model::DistSourceFormat f) {
  return kDistFormatRows[static_cast<std::size_t>(f)];
}

}  // namespace kelvane::dist::format
