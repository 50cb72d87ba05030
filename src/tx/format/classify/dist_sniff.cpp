#include "tx/format/classify/dist_sniff.hpp"

#include <array>

#include "core/json/reader.hpp"
#include "core/text/utf8.hpp"

namespace kelvane::tx::format::probe {
namespace {

namespace json = core::json;

constexpr std::array<std::string_view, 13> kCompanions{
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

constexpr std::array<std::string_view, 8> kPowerModelsKeys{
    "gen", "branch", "dcline", "baseMVA", "storage", "per_unit", "source_type", "source_version",
};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (std::string_view k : keys) {
    if (k == key) return true;
  }
  return false;
}

struct Keys {
  bool is_object = false;
  bool data_model = false;
  bool bus = false;
  bool companion = false;
  bool powermodels = false;
};

json::Result<Keys> scan(std::string_view text) {
  json::Reader rd(text);
  Keys keys;
  if (rd.peek_kind() != json::Peek::Object) {
    KELVANE_JSON_TRY(rd.skip_value());
    KELVANE_JSON_TRY(rd.expect_end());
    return keys;
  }
  keys.is_object = true;
  KELVANE_JSON_TRY(rd.begin_object());
  bool first = true;
  for (;;) {
    std::string_view key;
    auto more = rd.next_key(first, key);
    if (!more) return std::move(more).error();
    if (!*more) break;
    keys.data_model = keys.data_model || key == "data_model";
    keys.bus = keys.bus || key == "bus";
    keys.companion = keys.companion || one_of(kCompanions, key);
    keys.powermodels = keys.powermodels || one_of(kPowerModelsKeys, key);
    KELVANE_JSON_TRY(rd.expect_colon());
    KELVANE_JSON_TRY(rd.skip_value());
  }
  KELVANE_JSON_TRY(rd.end_object());
  KELVANE_JSON_TRY(rd.expect_end());
  return keys;
}

}  // namespace

std::string not_a_distribution_document(std::string_view reason) {
  std::string companions = "[";
  for (std::size_t i = 0; i < kCompanions.size(); ++i) {
    if (i) companions += ", ";
    companions += '"';
    companions += kCompanions[i];
    companions += '"';
  }
  companions += ']';
  return "(not a recognized distribution document: " + std::string(reason) +
         ". PMD ENGINEERING JSON carries `data_model`; BMOPF JSON carries a `bus` table beside one "
         "of " +
         companions + "). Pass the format explicitly to override.";
}

DistSniff sniff_distribution_json(std::string_view text) {
  auto keys = scan(core::text::skip_all_feff(text));
  if (!keys) return DistJsonFormat::BmopfJson;
  if (!keys->is_object) {
    return DistSniffRefusal{not_a_distribution_document("the top level is not an object")};
  }
  if (keys->data_model) return DistJsonFormat::PmdJson;
  if (!keys->bus) {
    return DistSniffRefusal{not_a_distribution_document("it carries no marker of either format")};
  }
  if (keys->powermodels) {
    return DistSniffRefusal{not_a_distribution_document(
        "it carries a `bus` table with PowerModels keys beside it, so it is a transmission "
        "document; read it through the transmission hub")};
  }
  if (keys->companion) return DistJsonFormat::BmopfJson;
  return DistSniffRefusal{
      not_a_distribution_document("its `bus` table has no distribution element table beside it")};
}

}  // namespace kelvane::tx::format::probe
