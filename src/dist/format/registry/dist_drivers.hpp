// Each distribution format's reader and writer, joined into the slots of a
// road: the layer's own `dist_readers()` and `emit::dist_writers()`, and the
// value drivers of the module roads, take them from here.
#pragma once

#include "dist/emit/lower.hpp"
#include "dist/format/read.hpp"

namespace kelvane::dist::format {

// A format's reader into its place of `readers`, its lowering into its slot
// of `writers`.
void join_dss(DistReaders& readers, emit::DistWriters& writers);
void join_pmd(DistReaders& readers, emit::DistWriters& writers);
void join_bmopf(DistReaders& readers, emit::DistWriters& writers);
// Every format's.
void join_all(DistReaders& readers, emit::DistWriters& writers);

}  // namespace kelvane::dist::format
