/*
 * Joins the distribution read dispatch to the module type: the readers come from the registry's
 * driver table, and a successful read is moved, with its diagnostics and records, into a Module.
 */
#include "kelvane/read/distribution.hpp"

#include "kelvane/registry/value_drivers.hpp"

namespace kelvane::read {

dist::format::DistReaders distribution_readers() {
  return registry::distribution_readers();
}

core::Result<Module> read_distribution_source(core::source::Source source,
                                              const dist::format::DistReaders& readers) {
  auto read = dist::format::read_distribution_case(std::move(source), readers);
  if (!read.ok()) return std::move(read).error();
  return Module{ModuleValue(std::move(read->value)), std::move(read->diagnostics),
                std::move(read->records)};
}

}  // namespace kelvane::read
