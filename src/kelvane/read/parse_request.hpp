// The entry of the read road: from an acquired source and a request to the
// module the chosen reader built.
#pragma once

#include <optional>
#include <string>

#include "core/error/error.hpp"
#include "core/ident/format_id.hpp"
#include "core/source/source.hpp"
#include "kelvane/read/module.hpp"
#include "tx/format/classify/json_class.hpp"
#include "tx/format/registry/format_driver.hpp"

namespace kelvane::read {

struct ParseRequest {
  // A directory that the case's referenced files are looked up under.
  std::optional<std::string> acquisition_root;
  // Replaces the source's declared format.
  std::optional<core::ident::FormatId> declared_format;
};

// The transmission read road's module of a source.
core::Result<Module> read_transmission_module(
    core::source::Source source, std::optional<tx::format::classify::JsonClassification> hint,
    const tx::format::FormatDrivers& drivers);

core::Result<Module> parse_request(
    core::source::Source source, const ParseRequest& request,
    const tx::format::FormatDrivers& drivers = tx::format::format_drivers());

}  // namespace kelvane::read
