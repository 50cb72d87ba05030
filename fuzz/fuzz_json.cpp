// Drives the JSON reader (tree parse, document-order parse, skip) and the
// writers' round trip: parse, write, parse again, equal.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  Reader skipper(text);
  auto skipped = skipper.skip_value();
  if (skipped) skipped = skipper.expect_end();

  auto tree = parse_document(text);
  // A text the tree reader takes is grammatical, so the skipper takes it too.
  if (tree.ok()) check(skipped.ok());
  // Both report a failure with a position.
  if (!skipped.ok()) check(skipped.error().has_position());

  Reader ordered_reader(text);
  auto ordered = parse_ordered(ordered_reader);
  if (tree.ok()) {
    check(ordered.ok());
    check(json_equal(to_value(std::move(*ordered)), *tree));
  }
  Reader jiidm_reader(text);
  (void)parse_jiidm(jiidm_reader);

  if (!tree.ok()) {
    check(tree.error().has_position());
    return 0;
  }
  for (auto form : {FloatForm::Ir, FloatForm::Generic, FloatForm::Goc3}) {
    std::string pretty = to_pretty(*tree, form);
    std::string compact = to_compact(*tree, form);
    auto again_pretty = parse_document(pretty);
    auto again_compact = parse_document(compact);
    check(again_pretty.ok() && again_compact.ok());
    check(json_equal(*again_pretty, *tree));
    check(json_equal(*again_compact, *tree));
    check(to_compact(*again_pretty, form) == compact);
  }
  Reader again(text);
  auto doc_order = parse_ordered(again);
  check(doc_order.ok());
  std::string jiidm;
  write_jiidm(jiidm, *doc_order);
  auto back = parse_document(jiidm);
  check(back.ok() && json_equal(*back, *tree));
  return 0;
}
