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

struct FormatEntries {
  TextReader read_text = nullptr;
  NetworkWriter write{};
  const ProfileSetEntries* profile_set = nullptr;
};

}  // namespace kelvane::tx::format
