// The entry points a format's folder registers through its row: its text
// reader and its network writer. Each format defines its `kEntries` in its
// own `entries.cpp`; the registration tables of the read and emit roads are
// built from the rows.
#pragma once

#include "tx/format/dispatch/readers.hpp"
#include "tx/format/emit/writer_dispatch.hpp"

namespace kelvane::tx::format {

// The entry points of a format read as a profile set (a folder, an archive
// or one document of a set), with its recognition and its input checks.
struct ProfileSetEntries {
  decltype(TransmissionReaders::cgmes_profile_set) read_source = nullptr;
  decltype(TransmissionReaders::sniff_cgmes) sniff = nullptr;
  decltype(TransmissionReaders::cgmes_check_referenced_bytes) check_referenced_bytes = nullptr;
  decltype(TransmissionReaders::cgmes_find_dtd) find_dtd = nullptr;
  decltype(TransmissionReaders::cgmes_documents) read_documents = nullptr;
};

// A reader of a case text that also takes the bytes the text came from
// (without byte-order mark), and a content test of those bytes.
using BytesTextReader = NetworkResult (*)(std::string_view text, Stem stem, std::string_view bytes,
                                          collect::FindingCollector& findings);
using BytesSniffer = bool (*)(std::string_view bytes);

struct FormatEntries {
  TextReader read_text = nullptr;
  NetworkWriter write{};

  // The revision a retained source text of the format states, when the
  // format has revisions (the emission then chooses between replaying the
  // text and writing afresh).
  TxResult<std::uint16_t> (*stated_revision)(std::string_view text) = nullptr;
  // Formats read by ReadShape::CdfText: the reader and the content test that
  // the row's extension rules name.
  BytesTextReader read_bytes_text = nullptr;
  BytesSniffer sniff_bytes = nullptr;
  // A case text that may hold a time series of networks: the test, and the
  // reader of the series.
  bool (*has_time_series)(std::string_view text) = nullptr;
  SeriesReader read_series = nullptr;
  // Formats read as XML bytes (the document names its encoding); the row's
  // sniffer is `sniff_bytes`.
  decltype(TransmissionReaders::xiidm_xml) read_xml = nullptr;
  // Formats read as profile sets.
  const ProfileSetEntries* profile_set = nullptr;
  // Formats read and written as folders: the static reader, the test for a
  // time series, and the folder writer.
  decltype(TransmissionReaders::pypsa_folder) read_folder = nullptr;
  decltype(TransmissionReaders::pypsa_has_series) folder_has_series = nullptr;
  decltype(TransmissionWriters::pypsa_folder) write_folder = nullptr;
  // Formats read as raw bytes (ReadShape::Bytes).
  decltype(TransmissionReaders::pwb) read_raw = nullptr;
  // Formats written as a set of named documents.
  decltype(TransmissionWriters::cgmes) write_profile_set = nullptr;
  // PowerModels JSON: the read of a document before it is classified (see
  // TransmissionReaders::powermodels_first).
  KeyedTextReader read_powermodels_first = nullptr;
  // EGRET JSON: the same (TransmissionReaders::egret_first).
  KeyedTextReader read_egret_first = nullptr;
  KeyedSeriesReader read_egret_series_first = nullptr;
};

}  // namespace kelvane::tx::format
