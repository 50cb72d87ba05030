/*
 * Reads a GO Challenge 3 document from a buffer into an AC unit commitment instance plus a list of
 * findings. The text is checked as UTF-8, parsed into a network and a JSON tree, and the tree is
 * then read twice: once to decode the commitment inputs and once to report optional fields that
 * have no typed place. The tree is released after that, and network and inputs are joined into the
 * instance. A failing step returns its error at once, without findings.
 */
#include "prob/formats/goc3/problem.hpp"

#include <array>

#include "core/diagnostic/codes.hpp"
#include "core/text/utf8.hpp"
#include "prob/goc3/decode.hpp"
#include "tx/format/goc3/network.hpp"

namespace kelvane::prob::formats {

// The result is a view of the text and not a copy, so the buffer must outlive it. The byte order
// mark is removed before validation, and positions in the fault count from the text after it.
core::Result<std::string_view> source_text_utf8(const core::source::AcquiredBuffer& file) {
  const std::string_view text = core::text::strip_one_bom(file.view());
  if (auto fault = core::text::validate_utf8(text)) {
    return tx::tx_error_to_error(
        tx::TxError::format_read("case text", "not valid UTF-8: " + fault->describe()));
  }
  return text;
}

}  // namespace kelvane::prob::formats

namespace kelvane::prob::formats::goc3 {
namespace {

namespace codes = core::diagnostic::codes;
using core::diagnostic::Diagnostic;
using core::json::Value;

// Items of an array section that are objects with a string uid and meet `pred`:
// how many, and the first three uids.
template <class Pred>
std::optional<std::pair<std::size_t, std::string>> count_items(const Value* section, Pred pred) {
  // A missing section or one of another type is treated like one without matches, so callers need
  // no check of their own.
  if (section == nullptr || !section->is_array()) return std::nullopt;
  std::size_t count = 0;
  std::string samples;
  for (const Value& item : section->as_array()) {
    if (!item.is_object()) continue;
    const Value* uid = item.get("uid");
    if (uid == nullptr || !uid->is_string() || !pred(item)) continue;
    // The samples stop at three while the count goes on: matches a, b, c, d and e give 5 and "a,
    // b, c".
    if (count < 3) {
      if (count > 0) samples += ", ";
      samples += uid->as_string();
    }
    ++count;
  }
  // Returning nothing for zero matches lets callers test the result and skip the finding.
  if (count == 0) return std::nullopt;
  return std::pair{count, std::move(samples)};
}

// Joins the parts into one sentence: two matching buses end it with "for 2 buses (sample uids: b1,
// b2)", one with "for 1 bus (sample uids: b1)".
std::string counted(std::string_view statement, std::string_view keeping, std::size_t count,
                    std::string_view singular, std::string_view plural,
                    const std::string& samples) {
  return std::string(statement) + "; " + std::string(keeping) + " for " + std::to_string(count) +
         " " + std::string(count == 1 ? singular : plural) + " (sample uids: " + samples + ")";
}

// Tests for the key alone and doesn't look at the type or content of its value. `o` must be an
// object, which the callers check first.
bool states(const Value& o, std::string_view key) {
  return o.get(key) != nullptr;
}

}  // namespace

// Reports and changes nothing: each finding tells the user where an untyped field can still be
// found, in the extras of a typed record or just in the source. Findings are grouped by field and
// not by item, so a large case gives a short list.
std::vector<Diagnostic> optional_field_findings(const Value& root) {
  std::vector<Diagnostic> out;
  const Value* network = root.get("network");
  const Value* series = root.get("time_series_input");
  // Without a network object there are no findings at all, not even for time_series_input.
  if (network == nullptr || !network->is_object()) return out;
  const Value* general = network->get("general");
  if (general != nullptr && general->is_object()) {
    static constexpr std::string_view kGeneral[] = {"timestamp_start",
                                                    "timestamp_stop",
                                                    "season",
                                                    "electricity_demand",
                                                    "vre_availability",
                                                    "solar_availability",
                                                    "wind_availability",
                                                    "weather_temperature",
                                                    "day_type",
                                                    "net_load"};
    std::string fields;
    // Follows the order of kGeneral and not that of the document, so a file that states season
    // before timestamp_start still yields "timestamp_start, season".
    for (auto f : kGeneral) {
      if (!states(*general, f)) continue;
      if (!fields.empty()) fields += ", ";
      fields += f;
    }
    if (!fields.empty()) {
      out.push_back(Diagnostic::from_entry(
          codes::READ_GOC3_RETAINED_SOURCE_ONLY,
          "optional network.general fields retained in source only: " + fields));
    }
  }
  const Value* buses = network->get("bus");
  // Each key is counted separately, so a bus that states both area and zone appears in two
  // findings.
  for (std::string_view key : {"area", "zone", "city", "county", "state", "country"}) {
    if (auto c = count_items(buses, [&](const Value& b) { return states(b, key); })) {
      out.push_back(Diagnostic::from_entry(
          codes::READ_GOC3_OPTIONAL_FIELD_UNTYPED,
          counted("`network.bus." + std::string(key) + "` has no typed Kelvane field",
                  "retained in `Bus.extras`", c->first, "bus", "buses", c->second)));
    }
  }
  // Tries both directions: a bus with longitude alone matches the first pass, one with latitude
  // alone the second, and a bus with both or neither matches none.
  for (auto [has, lacks] : {std::pair<std::string_view, std::string_view>{"longitude", "latitude"},
                            {"latitude", "longitude"}}) {
    if (auto c = count_items(buses,
                             [&](const Value& b) { return states(b, has) && !states(b, lacks); })) {
      out.push_back(Diagnostic::from_entry(
          codes::READ_GOC3_OPTIONAL_FIELD_UNTYPED,
          counted("`network.bus." + std::string(has) + "` without `" + std::string(lacks) +
                      "` cannot form a typed bus location",
                  "retained in `Bus.extras`", c->first, "bus", "buses", c->second)));
    }
  }
  if (auto c = count_items(buses, [](const Value& b) { return states(b, "con_loss_factor"); })) {
    out.push_back(
        Diagnostic::from_entry(codes::READ_GOC3_RETAINED_SOURCE_ONLY,
                               "legacy network.bus.con_loss_factor retained in source only for " +
                                   std::to_string(c->first) + " buses (sample uids: " + c->second +
                                   "); GO Challenge 3 data format 1.1.1 removed this field"));
  }
  // The series pointer may be null or lead to something other than an object, as it was not
  // checked above; the test here covers both.
  for (auto [object, name] : {std::pair<const Value*, std::string_view>{network, "network"},
                              {series, "time_series_input"}}) {
    if (object != nullptr && object->is_object() && states(*object, "development")) {
      out.push_back(Diagnostic::from_entry(
          codes::READ_GOC3_RETAINED_SOURCE_ONLY,
          "optional " + std::string(name) + ".development retained in source only"));
    }
  }
  const Value* devices = network->get("simple_dispatchable_device");
  // A device whose device_type is missing or not a string matches neither kind and gets no finding
  // below.
  auto typed = [](const Value& d, std::string_view type) {
    const Value* t = d.get("device_type");
    return t != nullptr && t->is_string() && t->as_string() == type;
  };
  constexpr std::string_view kDev = "`network.simple_dispatchable_device.";
  // Kept apart from the consumer loop because the text ends up elsewhere: a producer's description
  // stays in the source, while a consumer's goes to the extras of its load.
  if (auto c = count_items(devices, [&](const Value& d) {
        return typed(d, "producer") && states(d, "description");
      })) {
    out.push_back(Diagnostic::from_entry(
        codes::READ_GOC3_RETAINED_SOURCE_ONLY,
        counted(std::string(kDev) + "description` on a producer has no typed Kelvane field",
                "retained in the original source only", c->first, "device", "devices", c->second)));
  }
  for (std::string_view key : {"description", "vm_setpoint", "nameplate_capacity"}) {
    if (auto c = count_items(
            devices, [&](const Value& d) { return typed(d, "consumer") && states(d, key); })) {
      out.push_back(Diagnostic::from_entry(
          codes::READ_GOC3_OPTIONAL_FIELD_UNTYPED,
          counted(
              std::string(kDev) + std::string(key) + "` on a consumer has no typed Kelvane field",
              "retained in `Load.extras`", c->first, "device", "devices", c->second)));
    }
  }
  return out;
}

// The parsed network and tree arrive together in `net` and are used up piece by piece, so the
// order of the steps below matters.
core::Result<ProblemRead> read_goc3_problem(const core::source::AcquiredBuffer& file) {
  auto text = source_text_utf8(file);
  if (!text) return std::move(text).error();
  auto read = tx::format::goc3::read_network(*text);
  if (!read) {
    // The registry entry comes from the reader's own error, which keeps its code; the file name is
    // put in front of the message.
    const tx::TxError& e = read.error();
    return core::Error::from_registry(tx::tx_error_entry(e), file.name() + ": " + e.display());
  }
  tx::format::goc3::NetworkRead net = std::move(read).value();
  auto decoded = prob::goc3::decode::decode_goc3_document(*net.document);
  // The decoder reports three kinds of failure: a network error keeps its own code, a JSON error
  // becomes PARSE_GOC3_MALFORMED, and a plain message becomes READ_GOC3_INVALID_DOCUMENT.
  if (auto* err = std::get_if<prob::goc3::decode::Goc3DecodeError>(&decoded)) {
    if (auto* tx = std::get_if<tx::TxError>(&err->what)) {
      return core::Error::from_registry(tx::tx_error_entry(*tx),
                                        "invalid GOC3 source: " + tx->display());
    }
    if (auto* js = std::get_if<core::json::Error>(&err->what)) {
      return core::Error::from_registry(codes::PARSE_GOC3_MALFORMED,
                                        "invalid GOC3 JSON: " + js->display());
    }
    return core::Error::from_registry(codes::READ_GOC3_INVALID_DOCUMENT,
                                      std::get<std::string>(err->what));
  }
  // The network reader's findings come first, followed by those on optional fields.
  std::vector<core::diagnostic::Diagnostic> findings = std::move(net.findings);
  for (auto& d : optional_field_findings(*net.document)) findings.push_back(std::move(d));
  // Must stay below optional_field_findings, the last step that reads the tree; releasing it here
  // means it isn't held while the instance is built.
  net.document.reset();
  // The error branch above has returned in every case, so `decoded` must hold the inputs here;
  // std::get would throw on another alternative.
  auto instance = instance::new_ac_scuc_instance(std::move(net.network),
                                                 std::get<scuc::ScucInputs>(std::move(decoded)));
  if (!instance) return std::move(instance).error();
  return ProblemRead{std::move(*instance), std::move(findings)};
}

}  // namespace kelvane::prob::formats::goc3
