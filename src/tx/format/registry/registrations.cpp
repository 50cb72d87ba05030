// The reader and writer registrations of this build, taken from the rows.
#include "tx/format/registry/format_entries.hpp"

namespace kelvane::tx::format {

const TransmissionReaders& transmission_readers() {
  static const TransmissionReaders readers = [] {
    TransmissionReaders r;
    for (const FormatRow& row : kFormatRows) {
      if (row.entries && has_target(row) && row.entries->read_text) {
        r.text[row.target] = row.entries->read_text;
      }
      if (row.entries && row.request_road == RequestRoad::CaseText) {
        r.egret_has_time_keys = row.entries->has_time_series;
        r.egret_time_series = row.entries->read_series;
      }
      if (row.entries && row.entries->profile_set) {
        const ProfileSetEntries& p = *row.entries->profile_set;
        r.cgmes_profile_set = p.read_source;
        r.sniff_cgmes = p.sniff;
        r.cgmes_check_referenced_bytes = p.check_referenced_bytes;
        r.cgmes_find_dtd = p.find_dtd;
        r.cgmes_documents = p.read_documents;
      }
      if (row.entries && row.text_read == TextRead::XmlBytes) {
        r.xiidm_xml = row.entries->read_xml;
        r.sniff_iidm_xml = row.entries->sniff_bytes;
      }
      if (row.entries && row.read == ReadShape::Folder) {
        if (row.entries->read_folder) r.pypsa_folder = row.entries->read_folder;
        if (row.entries->folder_has_series) r.pypsa_has_series = row.entries->folder_has_series;
      }
      if (row.entries && row.code == CaseFormatName::PowerModelsJson) {
        r.powermodels_first = row.entries->read_powermodels_first;
      }
      if (row.entries && row.code == CaseFormatName::EgretJson) {
        r.egret_first = row.entries->read_egret_first;
        r.egret_series_first = row.entries->read_egret_series_first;
      }
      if (row.entries && row.read == ReadShape::Bytes && row.entries->read_raw) {
        r.pwb = row.entries->read_raw;
      }
      if (row.entries && row.read == ReadShape::CdfText) {
        if (row.entries->read_bytes_text) r.ieee_cdf = row.entries->read_bytes_text;
        if (row.entries->sniff_bytes) r.looks_like_ieee_cdf = row.entries->sniff_bytes;
      }
    }
    return r;
  }();
  return readers;
}

const TransmissionWriters& transmission_writers() {
  static const TransmissionWriters writers = [] {
    TransmissionWriters w;
    for (const FormatRow& row : kFormatRows) {
      if (row.entries && has_target(row) && row.entries->write) {
        w.writers[row.target] = row.entries->write;
      }
      if (row.entries && row.write == WriteShape::Folder && row.entries->write_folder) {
        w.pypsa_folder = row.entries->write_folder;
      }
      if (row.entries && row.entries->write_profile_set) w.cgmes = row.entries->write_profile_set;
      if (row.entries && row.entries->stated_revision) {
        w.psse_header_revision = row.entries->stated_revision;
      }
    }
    return w;
  }();
  return writers;
}

}  // namespace kelvane::tx::format
