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
    }
    return w;
  }();
  return writers;
}

}  // namespace kelvane::tx::format
