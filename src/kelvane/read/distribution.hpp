// The read road of a distribution case: the distribution read dispatch with
// the JSON sniffer of the format registry.
#pragma once

#include "core/source/source.hpp"
#include "dist/format/read.hpp"
#include "kelvane/read/module.hpp"

namespace kelvane::read {

// The readers of the value drivers, with the registry's distribution JSON sniffer.
dist::format::DistReaders distribution_readers();

core::Result<Module> read_distribution_source(
    core::source::Source source, const dist::format::DistReaders& readers = distribution_readers());

}  // namespace kelvane::read
