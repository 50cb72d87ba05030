// Feeds arbitrary bytes to the PowerModels JSON reader; a network it accepts
// is written back and read again. Format detection is checked on the same
// bytes: the quick pass answers as the full one, except that it may name
// PowerModels JSON or PSS/E RAWX for a text the full pass refuses, and then
// that format's reader (for RAWX, its parse of the text) must refuse it.
// Each top-level member read as a flat component table gives the same rows
// and failure as the record-by-record table road. A read whose top-level keys
// name PowerModels JSON stands for the classification of a `.json` document,
// so the full pass must answer PowerModels JSON for that text too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/open_record.hpp"
#include "core/json/writer.hpp"
#include "core/text/utf8.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/classify/json_class.hpp"
#include "tx/format/dispatch/readers.hpp"
#include "tx/format/powermodels/reader.hpp"
#include "tx/format/powermodels/rows.hpp"
#include "tx/format/powermodels/top_keys.hpp"
#include "tx/format/powermodels/writer.hpp"
#include "tx/format/registry/format_names.hpp"

namespace {

namespace pm = kelvane::tx::format::powermodels;
namespace json = kelvane::core::json;

struct PowerModelsKeyCheck final : kelvane::tx::format::TopKeyCheck {
  bool admit(std::string_view key) override { return keys.admit(key); }
  pm::PowerModelsKeys keys;
};

// One row: its key, fields, extras and cost model.
std::string row_text(const std::string& key, const pm::Row& row) {
  std::string out = key + ":";
  for (const auto& f : row.fields) {
    out += std::to_string(f.index());
    if (auto* d = std::get_if<double>(&f)) out.append(reinterpret_cast<const char*>(d), 8);
    if (auto* u = std::get_if<std::uint64_t>(&f)) out += std::to_string(*u);
    if (auto* k = std::get_if<std::int64_t>(&f)) out += std::to_string(*k);
    if (auto* b = std::get_if<bool>(&f)) out += *b ? "t" : "f";
    if (auto* x = std::get_if<std::string>(&f)) out += *x;
    if (auto* v = std::get_if<json::Value>(&f)) out += json::to_compact(*v);
    out += ",";
  }
  out += json::to_compact(json::Value(row.extras));
  return out + "\n";
}

// The rows of a flat table, or the failure.
std::string flat_text(std::string_view text, pm::RowType type) {
  json::Reader r(text);
  auto t = pm::read_flat_table(r, type);
  if (!t) return t.error().display();
  std::string out;
  for (std::size_t i = 0; i < t->size(); ++i) out += row_text(t->keys[i], t->row(i));
  return out + std::to_string(r.offset());
}

// The same table read record by record.
std::string record_text(std::string_view text, pm::RowType type) {
  json::Reader r(text);
  std::string out;
  pm::Row row;
  row.type = type;
  auto st = json::read_open_table(
      r, pm::row_spec(type),
      [&](std::string key, json::OpenRecord& record) -> json::Status {
        row.fields = record.fields;
        row.extras = record.kept.empty() ? json::Object{} : json::kept_object(std::move(record.kept));
        out += row_text(key, row);
        return json::Status{};
      });
  if (!st) return st.error().display();
  return out + std::to_string(r.offset());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace classify = kelvane::tx::format::classify;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Each top-level member read as a table (its type taken from the last byte).
  const auto type = static_cast<pm::RowType>(size == 0 ? 0 : data[size - 1] % 8);
  {
    json::Reader top(text);
    bool first = true;
    std::string_view key;
    if (top.begin_object().ok()) {
      while (true) {
        auto more = top.next_key(first, key);
        if (!more || !*more || !top.expect_colon().ok()) break;
        top.peek();
        const std::string_view rest = text.substr(top.offset());
        if (flat_text(rest, type) != record_text(rest, type)) std::abort();
        if (!top.skip_value().ok()) break;
      }
    }
  }
  kelvane::tx::collect::FindingCollector col;
  auto r = pm::read_json(text, std::nullopt, col);
  // The read before classification runs on texts not yet checked as UTF-8
  // (a read of one that fails the check is dropped).
  kelvane::tx::collect::FindingCollector keyed_col;
  PowerModelsKeyCheck keys;
  auto keyed = pm::read_json_keyed(text, std::nullopt, keyed_col, keys);
  if (kelvane::core::text::is_valid_utf8(text)) {
    const classify::JsonClassification full = classify::classify_json_document(text);
    const classify::JsonClassification quick = classify::classify_json_quick(text);
    const classify::JsonClassification powermodels{
        classify::JsonClassStatus::KnownTransmission,
        static_cast<std::uint8_t>(kelvane::tx::format::CaseFormatName::PowerModelsJson)};
    const classify::JsonClassification rawx{
        classify::JsonClassStatus::KnownTransmission,
        static_cast<std::uint8_t>(kelvane::tx::format::CaseFormatName::PsseRawx)};
    // A read ended by its keys stands only where the full pass agrees, and
    // then as the plain read.
    if (keyed.ok() && keys.keys.classifies()) {
      if (full != powermodels || !r.ok() || keyed_col.findings.size() != col.findings.size()) {
        std::abort();
      }
    }
    if (quick != full) {
      const bool refused = (quick == powermodels && !r.ok()) ||
                           (quick == rawx && !kelvane::core::json::parse_document(text));
      if (full.status != classify::JsonClassStatus::Unrecognized || !refused) std::abort();
    }
  }
  if (r.ok()) {
    auto out = pm::write_json(r.value());
    kelvane::tx::collect::FindingCollector again;
    (void)pm::read_json(out.text, std::nullopt, again);
  }
  return 0;
}
