// Telling a BMOPF JSON document from a PowerModelsDistribution ENGINEERING
// JSON document by its top-level keys, or saying why it is neither.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/ident/dist_json_keys.hpp"

namespace kelvane::tx::format::classify {

// The refusal: the message of a malformed "distribution" JSON document
// ("(not a recognized distribution document: <reason>. ...). Pass the format
// explicitly to override.").
struct DistSniffRefusal {
  std::string message;
  friend bool operator==(const DistSniffRefusal&, const DistSniffRefusal&) = default;
};

using core::ident::DistJsonFormat;
using core::ident::not_a_distribution_document;

using DistSniff = std::variant<DistJsonFormat, DistSniffRefusal>;

// Skips every value; a syntax error (an empty text included) answers the
// tabled format, whose reader then reports the error itself.
DistSniff sniff_distribution_json(std::string_view text);

}  // namespace kelvane::tx::format::classify
