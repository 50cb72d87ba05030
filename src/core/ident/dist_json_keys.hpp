// The keys by which a distribution JSON document is told from the other
// one, and the text that refuses a document that is neither. The
// transmission classification sniffs with them and the distribution layer
// refuses with the same text, so they sit below both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelvane::core::ident {

enum class DistJsonFormat : std::uint8_t { BmopfJson, PmdJson };

// The keys that tell the distribution JSON formats apart: a document holding
// `marked_key` is `marked`; else one holding `table_key` beside one of the
// companions, and none of the transmission keys, is `tabled`; any other is
// refused for the reason given.
struct DistJsonSniffRow {
  std::string_view marked_key;
  DistJsonFormat marked;
  std::string_view table_key;
  DistJsonFormat tabled;
  std::span<const std::string_view> companions;
  std::span<const std::string_view> transmission_keys;
  // Why a document is refused: not an object, no key of either format, the
  // table beside transmission keys, and the table with no companion.
  std::string_view not_an_object;
  std::string_view no_marker;
  std::string_view transmission_beside;
  std::string_view no_companion;
};

namespace dist_json_keys_detail {

inline constexpr std::array<std::string_view, 13> kCompanions{
    "capacitor",
    "control_profile",
    "generator",
    "ibr",
    "line",
    "linecode",
    "load",
    "meta",
    "shunt",
    "switch",
    "terminal_conventions",
    "transformer",
    "voltage_source",
};

inline constexpr std::array<std::string_view, 8> kTransmissionKeys{
    "gen", "branch", "dcline", "baseMVA", "storage", "per_unit", "source_type", "source_version",
};

}  // namespace dist_json_keys_detail

inline constexpr DistJsonSniffRow kDistJsonSniffRow{
    "data_model",
    DistJsonFormat::PmdJson,
    "bus",
    DistJsonFormat::BmopfJson,
    dist_json_keys_detail::kCompanions,
    dist_json_keys_detail::kTransmissionKeys,
    "the top level is not an object",
    "it carries no marker of either format",
    "it carries a `bus` table with PowerModels keys beside it, so it is a transmission "
    "document; read it through the transmission hub",
    "its `bus` table has no distribution element table beside it",
};

// The refusal message for a reason.
inline std::string not_a_distribution_document(std::string_view reason) {
  std::string companions = "[";
  for (std::size_t i = 0; i < dist_json_keys_detail::kCompanions.size(); ++i) {
    if (i) companions += ", ";
    companions += '"';
    companions += dist_json_keys_detail::kCompanions[i];
    companions += '"';
  }
  companions += ']';
  return "(not a recognized distribution document: " + std::string(reason) +
         ". PMD ENGINEERING JSON carries `data_model`; BMOPF JSON carries a `bus` table beside one "
         "of " +
         companions + "). Pass the format explicitly to override.";
}

}  // namespace kelvane::core::ident
