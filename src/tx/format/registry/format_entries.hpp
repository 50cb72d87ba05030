// The entry points a format's folder registers through its row: its text
// reader and its network writer. Each format defines its `kEntries` in its
// own `entries.cpp`; the registration tables of the read and emit roads are
// built from the rows.
#pragma once

#include "tx/format/dispatch/readers.hpp"
#include "tx/format/emit/writer_dispatch.hpp"

namespace kelvane::tx::format {

struct FormatEntries {
  TextReader read_text = nullptr;
  NetworkWriter write{};
};

}  // namespace kelvane::tx::format
