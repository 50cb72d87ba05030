// Feeds arbitrary bytes to the EGRET JSON one-pass reader, which must agree
// with the typed rows alone; a network it accepts is written back and must
// read again, and the written text must be
// the document tree written by the shared pretty writer. The same bytes read
// as one element table must give what the JSON layer's record reader gives:
// entries, fields, kept members, failure text and position, end offset.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/open_record.hpp"
#include "core/json/writer.hpp"
#include "core/text/utf8.hpp"
#include "tx/format/classify/json_class.hpp"
#include "tx/format/dispatch/readers.hpp"
#include "tx/format/egret/reader.hpp"
#include "tx/format/egret/rows.hpp"
#include "tx/format/egret/top_keys.hpp"
#include "tx/format/egret/writer.hpp"
#include "tx/format/registry/format_codes.hpp"
#include "tx/network/identity.hpp"

namespace {

namespace eg = kelvane::tx::format::egret;
namespace json = kelvane::core::json;
namespace classify = kelvane::tx::format::classify;

std::string text_of(const json::FieldValue& f) {
  return json::to_compact(std::holds_alternative<json::Value>(f) ? std::get<json::Value>(f)
                                                                   : eg::field_value(f));
}

void compare_table(std::string_view text, eg::TableKind kind) {
  json::Reader fast(text);
  auto got = eg::read_table_onepass(fast, kind);
  json::Reader slow(text);
  std::vector<std::pair<std::string, json::OpenRecord>> want;
  auto status = json::read_open_table(slow, eg::row_spec(kind),
                                      [&](std::string name, json::OpenRecord record) {
                                        want.emplace_back(std::move(name), std::move(record));
                                        return json::Status{};
                                      });
  if (bool(got) != bool(status)) std::abort();
  if (!got) {
    if (got.error().display() != status.error().display()) std::abort();
    return;
  }
  if (fast.offset() != slow.offset() || got->size() != want.size()) std::abort();
  for (std::size_t i = 0; i < want.size(); ++i) {
    const eg::Row& row = (*got)[i].row;
    if ((*got)[i].name != want[i].first || row.fields.size() != want[i].second.fields.size() ||
        !(row.kept == want[i].second.kept))
      std::abort();
    for (std::size_t k = 0; k < row.fields.size(); ++k)
      if (text_of(row.fields[k]) != text_of(want[i].second.fields[k])) std::abort();
  }
}

// Admits every key: the read before classification then stands or falls
// by the document alone.
class AnyKey final : public kelvane::tx::format::TopKeyCheck {
 public:
  bool admit(std::string_view) override { return true; }
};

// EGRET's own key check, as the read before classification uses it.
class EgretKeyCheck final : public kelvane::tx::format::TopKeyCheck {
 public:
  bool admit(std::string_view key) override { return keys.admit(key); }
  eg::EgretKeys keys;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = eg::read_snapshot(text, std::nullopt);
  // The usual document is read straight into the records: it must give what
  // the typed rows give, network or failure, and the component ids the
  // filler gives the rows' network (the direct road may give them itself).
  {
    auto rows = eg::read_snapshot_by_rows(text, std::nullopt);
    if (r.ok() != rows.ok()) std::abort();
    if (!r.ok()) {
      if (r.error().display() != rows.error().display()) std::abort();
    } else {
      auto direct = r.value();
      kelvane::tx::network::fill_component_ids(direct);
      kelvane::tx::network::fill_component_ids(rows.value());
      const auto& x = direct.body();
      const auto& y = rows.value().body();
      if (x.name != y.name || x.base_mva != y.base_mva || !(x.buses == y.buses) ||
          !(x.loads == y.loads) || !(x.shunts == y.shunts) || !(x.branches == y.branches) ||
          !(x.generators == y.generators) || !(x.hvdc == y.hvdc) ||
          !std::equal(x.generated_uids->begin(), x.generated_uids->end(),
                      y.generated_uids->begin(), y.generated_uids->end()))
        std::abort();
    }
  }
  // A read before classification that stands is the snapshot read of a
  // document the probe answers false for; with EGRET's own key check, one
  // (of valid UTF-8, as the read is given) that the classification finds to
  // be EGRET JSON.
  const auto same = [&](const kelvane::tx::network::BalancedNetwork& n) {
    return r.ok() && eg::write_json(n).text == eg::write_json(r.value()).text;
  };
  kelvane::tx::collect::FindingCollector findings;
  AnyKey any;
  auto keyed = eg::read_case_keyed(text, std::nullopt, findings, any);
  if (keyed.ok() && (eg::has_time_keys(text) || !same(keyed.value()))) std::abort();
  // A read that says the text is valid UTF-8 spares the dispatch its check:
  // it must be.
  if (any.text_valid_utf8() && !kelvane::core::text::is_valid_utf8(text)) std::abort();
  EgretKeyCheck egret;
  auto checked = eg::read_case_keyed(text, std::nullopt, findings, egret);
  if (checked.ok() && egret.keys.classifies() && kelvane::core::text::is_valid_utf8(text)) {
    const auto c = classify::classify_json_document(text);
    if (c.status != classify::JsonClassStatus::KnownTransmission ||
        c.code != static_cast<std::uint8_t>(kelvane::tx::format::CaseFormatName::EgretJson) ||
        !same(checked.value()))
      std::abort();
  }
  if (r.ok()) {
    auto out = eg::write_json(r.value());
    if (!eg::read_snapshot(out.text, std::nullopt).ok()) std::abort();
    kelvane::tx::format::LossReport losses;
    if (out.text != kelvane::core::json::to_pretty(eg::document_value(r.value(), losses)))
      std::abort();
  }
  compare_table(text, eg::TableKind::Bus);
  compare_table(text, eg::TableKind::Branch);
  return 0;
}
