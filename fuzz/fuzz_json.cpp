// Drives the JSON reader (tree parse, document-order parse, skip) and the
// writers' round trip: parse, write, parse again, equal.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/brackets.hpp"
#include "core/json/mapping.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

using namespace kelvane::core::json;

namespace {

// NaN-free trees compare equal to themselves; -0.0 and 0.0 are told apart by
// the writers, so equality of the reparsed tree is exact.
void check(bool ok) {
  if (!ok) std::abort();
}

// The target record for typed reading, filled from the stream through kPair or from a captured
// value through kBufferedPair.
struct Pair {
  std::string name;
  std::optional<double> rating;
  std::vector<std::uint32_t> ids;
  StringMap props;
};
Result<std::optional<double>> read_rating(Reader& r) {
  return read_optional(r, [](Reader& x) { return read_stored_f64(x, FloatSet::Network); });
}
// A bound of 4 is low enough for short inputs to go past it.
Result<std::vector<std::uint32_t>> read_ids(Reader& r) {
  return read_bounded_list(r, read_u32, 4, "ids");
}
// Each row ties a key to a member and its reader at compile time. A new member of Pair needs a row
// here, and one in kBufferedPairFields to be read from captured values too.
constexpr Field<Pair> kPairFields[] = {
    {"name", Presence::Required, &into<&Pair::name, &read_text>},
    {"rating", Presence::Optional, &into<&Pair::rating, &read_rating>},
    {"ids", Presence::Defaulted, &into<&Pair::ids, &read_ids>},
    {"props", Presence::Defaulted, &into<&Pair::props, &read_string_map>},
};
constexpr RecordSpec<Pair> kPair{"struct Pair", kPairFields};

Result<std::string> name_of(BufferedValue& v) {
  return text_of(v);
}
Result<std::optional<double>> rating_of(BufferedValue& v) {
  return optional_of(v, [](BufferedValue& x) { return stored_f64_of(x, FloatSet::Network); });
}
Result<std::vector<std::uint32_t>> ids_of(BufferedValue& v) {
  return list_of(v, [](BufferedValue& x) -> Result<std::uint32_t> {
    // The bound is the largest 32-bit unsigned value, so the cast below loses nothing.
    auto u = uint_of(x, 4294967295u, "u32");
    if (!u.ok()) return std::move(u).error();
    return static_cast<std::uint32_t>(*u);
  });
}
// The two null slots stand where kPairFields puts its stream reader, since this table is used on
// captured values. It has no row for props, so a "props" key meets the reader as one the record
// does not list.
constexpr Field<Pair> kBufferedPairFields[] = {
    {"name", Presence::Required, nullptr, nullptr, &into_buffered<&Pair::name, &name_of>},
    {"rating", Presence::Optional, nullptr, nullptr, &into_buffered<&Pair::rating, &rating_of>},
    {"ids", Presence::Defaulted, nullptr, nullptr, &into_buffered<&Pair::ids, &ids_of>},
};
constexpr RecordSpec<Pair> kBufferedPair{"struct Pair", kBufferedPairFields, true, true};
constexpr std::string_view kTokens[] = {"a", "b", "c"};

// Typed reading never crashes and every failure carries a position.
void typed(std::string_view text) {
  // Each typed reader starts on its own Reader at byte 0, so one that stops halfway does not
  // affect the next.
  Reader r(text);
  auto list = read_list(r, [](Reader& x) -> Result<Pair> {
    Pair p;
    KELVANE_JSON_TRY(read_record(x, kPair, p));
    return p;
  });
  if (!list.ok()) check(list.error().has_position());
  Reader e(text);
  auto en = read_unit_enum(e, kTokens, true);
  if (!en.ok()) check(en.error().has_position());
  Reader b(text);
  auto captured = capture(b);
  // The buffered readers need a complete value, so they run only after a successful capture. Their
  // results are dropped, and no position is asked of their errors.
  if (captured.ok()) {
    Pair p;
    (void)read_record(*captured, kBufferedPair, p);
    (void)unit_enum_of(*captured, kTokens);
  }
  Reader vm(text);
  auto m = read_value_map(vm, 3, "detail keys");
  if (!m.ok()) check(m.error().has_position());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  typed(text);

  Reader skipper(text);
  // Passes over one value and leaves trailing text alone. The bracket comparison uses the offset
  // reached here, so it has to come before expect_end, which may move it.
  auto skipped = skipper.skip_value();
  // Where the skipper passes over an array or object, the bracket walk ends
  // at the same byte.
  if (skipped) {
    std::size_t at = 0;
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
      ++at;
    // A scalar such as 12 has no brackets to walk and is left out.
    if (at < text.size() && (text[at] == '[' || text[at] == '{'))
      check(bracket_end(text, at) == skipper.offset());
  }
  // Replaces the result only after success, so an earlier error is kept. For "1 2" the value is
  // skipped, and this step turns that into a failure, as a whole-document parse requires.
  if (skipped) skipped = skipper.expect_end();

  auto tree = parse_document(text);
  // A text the tree reader takes is grammatical, so the skipper takes it too.
  if (tree.ok()) check(skipped.ok());
  // Both report a failure with a position.
  if (!skipped.ok()) check(skipped.error().has_position());

  Reader ordered_reader(text);
  auto ordered = parse_ordered(ordered_reader);
  // The check runs one way only: parse_ordered is not followed by expect_end here, so it may
  // accept "1 2" where the tree parse does not.
  if (tree.ok()) {
    check(ordered.ok());
    check(json_equal(to_value(std::move(*ordered)), *tree));
  }
  Reader jiidm_reader(text);
  (void)parse_ordered_finite(jiidm_reader);

  if (!tree.ok()) {
    check(tree.error().has_position());
    return 0;
  }
  // Each number form must survive both layouts, as the tree is read back from the pretty and the
  // compact text.
  for (auto form : {FloatForm::Ir, FloatForm::Generic, FloatForm::Found}) {
    std::string pretty = to_pretty(*tree, form);
    std::string compact = to_compact(*tree, form);
    auto again_pretty = parse_document(pretty);
    auto again_compact = parse_document(compact);
    check(again_pretty.ok() && again_compact.ok());
    check(json_equal(*again_pretty, *tree));
    check(json_equal(*again_compact, *tree));
    // Compares bytes rather than trees, so it also catches a difference that json_equal lets
    // through.
    check(to_compact(*again_pretty, form) == compact);
  }
  // The first ordered tree was moved into to_value, so the text is parsed again for the spaced
  // writer.
  Reader again(text);
  auto doc_order = parse_ordered(again);
  check(doc_order.ok());
  std::string jiidm;
  write_spaced(jiidm, *doc_order);
  auto back = parse_document(jiidm);
  check(back.ok() && json_equal(*back, *tree));
  return 0;
}
