/*
 * Decides a document's distribution format in two steps: one pass over the whole text turns its
 * top-level keys into flags, then an ordered series of tests turns the flags into a format or a
 * refusal. The key names, formats and refusal reasons all come from one shared row.
 */
#include "tx/format/classify/dist_sniff.hpp"

#include <span>

#include "core/json/reader.hpp"
#include "core/text/utf8.hpp"

namespace kelvane::tx::format::classify {
namespace {

namespace json = core::json;

bool one_of(std::span<const std::string_view> keys, std::string_view key) {
  for (std::string_view k : keys) {
    if (k == key) return true;
  }
  return false;
}

struct Keys {
  bool is_object = false;
  bool marked = false;
  bool table = false;
  bool companion = false;
  bool transmission = false;
};

json::Result<Keys> scan(std::string_view text, const core::ident::DistJsonSniffRow& row) {
  json::Reader rd(text);
  Keys keys;
  // A value that is not an object is still read to its end, so a broken array counts as a syntax
  // error, not as a refusal.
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
    // Flags are only ever set, so key order and repeated keys do not matter. The loop does not
    // stop at the marked key, because a later syntax error must still change the answer.
    keys.marked = keys.marked || key == row.marked_key;
    keys.table = keys.table || key == row.table_key;
    keys.companion = keys.companion || one_of(row.companions, key);
    keys.transmission = keys.transmission || one_of(row.transmission_keys, key);
    KELVANE_JSON_TRY(rd.expect_colon());
    KELVANE_JSON_TRY(rd.skip_value());
  }
  KELVANE_JSON_TRY(rd.end_object());
  KELVANE_JSON_TRY(rd.expect_end());
  return keys;
}

}  // namespace

DistSniff sniff_distribution_json(std::string_view text) {
  const core::ident::DistJsonSniffRow& row = core::ident::kDistJsonSniffRow;
  auto keys = scan(core::text::skip_all_feff(text), row);
  if (!keys) return row.tabled;
  if (!keys->is_object) return DistSniffRefusal{not_a_distribution_document(row.not_an_object)};
  // Tested before the transmission keys, so a marked document is accepted even with those beside
  // it.
  if (keys->marked) return row.marked;
  if (!keys->table) return DistSniffRefusal{not_a_distribution_document(row.no_marker)};
  // Must precede the companion test: a table key with both a companion and a transmission key is
  // refused.
  if (keys->transmission) {
    return DistSniffRefusal{not_a_distribution_document(row.transmission_beside)};
  }
  if (keys->companion) return row.tabled;
  return DistSniffRefusal{not_a_distribution_document(row.no_companion)};
}

}  // namespace kelvane::tx::format::classify
