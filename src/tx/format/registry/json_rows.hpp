// The rows of the JSON formats: how the JSON classification knows each
// format's documents, in the order the formats rank. The keys by which a
// distribution JSON document is told from the other one are in
// core/ident/dist_json_keys.hpp, as the distribution layer names them too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tx/format/classify/json_probe.hpp"
#include "tx/format/egret/top_keys.hpp"
#include "tx/format/iidm/json/json_prefix.hpp"
#include "tx/format/powermodels/top_keys.hpp"
#include "tx/format/registry/format_codes.hpp"
#include "tx/format/registry/format_names.hpp"

namespace kelvane::tx::format {

// What a row's answer makes of a document:
// - Transmission: the first such row that knows it names its format, unless
//   a marked distribution row knows it too (then it is ambiguous);
// - MarkedDistribution: a distribution format whatever else it holds;
// - BaseDistribution: a distribution format when no other row knows it.
enum class JsonRole : std::uint8_t { Transmission, MarkedDistribution, BaseDistribution };

// Whether the quick pass's answer of a row stands without the full pass.
enum class QuickAnswer : std::uint8_t { Recheck, StandsWhereNestedChecked, Stands };

struct JsonRow {
  JsonRole role;
  // A case-format code (Transmission) or a distribution index.
  std::uint8_t code;
  bool (*identify)(const classify::JsonFormatProbe&);
  QuickAnswer quick = QuickAnswer::Recheck;
};

// A format known from the start of the raw text, before any key is read.
struct JsonPrefixRow {
  std::uint8_t code;
  bool (*identify)(std::string_view);
};

namespace json_rows_detail {

using classify::Field;
using Probe = const classify::JsonFormatProbe&;

constexpr std::uint8_t case_code(CaseFormatName c) { return static_cast<std::uint8_t>(c); }

constexpr bool any_present(Probe p, std::uint32_t bits) {
  for (std::size_t i = 0; i < classify::kFields.size(); ++i) {
    if ((bits >> i & 1u) && p.present[i]) return true;
  }
  return false;
}

}  // namespace json_rows_detail

inline constexpr std::array<JsonPrefixRow, 1> kJsonPrefixRows{{
    {json_rows_detail::case_code(CaseFormatName::Jiidm), &iidm::begins_as_json_network},
}};

inline constexpr std::array<JsonRow, 10> kJsonRows{{
    {JsonRole::Transmission, json_rows_detail::case_code(CaseFormatName::PandapowerJson),
     [](json_rows_detail::Probe p) { return p.text_is(classify::kClass, "pandapowerNet"); }},
    {JsonRole::Transmission, json_rows_detail::case_code(CaseFormatName::EgretJson),
     [](json_rows_detail::Probe p) {
       return p.present[classify::kElements] && p.present[classify::kSystem];
     }},
    {JsonRole::Transmission, json_rows_detail::case_code(CaseFormatName::PsseRawx),
     [](json_rows_detail::Probe p) {
       const classify::Nested& net = p.nested[classify::kNetwork];
       return net.is_object && net.members[0];
     },
     QuickAnswer::Stands},
    {JsonRole::Transmission, json_rows_detail::case_code(CaseFormatName::Goc3Json),
     [](json_rows_detail::Probe p) {
       const classify::Nested& net = p.nested[classify::kNetwork];
       return p.present[classify::kTsOutput] ||
              ((p.present[classify::kTsInput] || p.present[classify::kReliability]) &&
               net.is_object && (net.members[1] || net.members[2] || net.members[3]));
     }},
    {JsonRole::Transmission, json_rows_detail::case_code(CaseFormatName::VexilJson),
     [](json_rows_detail::Probe p) {
       return p.text_is(classify::kFormat, "vexil-json") && p.present[classify::kSchemaVersion] &&
              p.present[classify::kNetwork];
     }},
    {JsonRole::Transmission, json_rows_detail::case_code(CaseFormatName::OpfdataJson),
     [](json_rows_detail::Probe p) {
       return p.all_members(classify::kGrid, 3) && p.all_members(classify::kSolution, 2) &&
              p.all_members(classify::kMetadata, 1);
     }},
    {JsonRole::Transmission, json_rows_detail::case_code(CaseFormatName::PowerModelsJson),
     [](json_rows_detail::Probe p) {
       return json_rows_detail::any_present(p, powermodels::kPowerModelsMarkers);
     },
     QuickAnswer::StandsWhereNestedChecked},
    {JsonRole::MarkedDistribution, kDistPmdJson,
     [](json_rows_detail::Probe p) { return p.present[classify::kDataModel]; }},
    {JsonRole::MarkedDistribution, kDistBmopfJson,
     [](json_rows_detail::Probe p) {
       return json_rows_detail::any_present(
           p, classify::key_bits({classify::kLine, classify::kLinecode, classify::kTransformer,
                                  classify::kVoltageSource}));
     }},
    {JsonRole::BaseDistribution, kDistBmopfJson,
     [](json_rows_detail::Probe p) {
       return json_rows_detail::any_present(
           p, classify::key_bits({classify::kBus, classify::kLoad, classify::kGenerator,
                                  classify::kShunt, classify::kSwitch}));
     }},
}};

// Whether a distribution index is one a JSON row answers.
constexpr bool is_distribution_json_code(std::uint8_t code) {
  for (const JsonRow& row : kJsonRows) {
    if (row.role != JsonRole::Transmission && row.code == code) return true;
  }
  return false;
}

}  // namespace kelvane::tx::format
