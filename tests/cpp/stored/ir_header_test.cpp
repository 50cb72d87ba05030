// The lenient header reading of a document that fails the strict one: the
// members it skips are held to the document's nesting limit.
#include <gtest/gtest.h>

#include <string>

#include "kelvane/stored/document.hpp"

namespace kelvane::stored {
namespace {

std::string header_failure(const std::string& text) {
  auto r = decode_module(text);
  return r.ok() ? "ok" : r.error().fmt_display();
}

std::string arrays(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(IrHeader, SkippedMembersStayWithinTheNestingLimit) {
  // The document is the first level: a skipped value opens its 127th array
  // at the 128th level, the first one the reader refuses.
  const std::string later = R"({"schema":"kvn-ir","version":3,"value":)";
  const std::string current =
      R"({"schema":"kvn-ir","version":2,"producer":{"name":"kelvane","version":"0.11.5"},"value":)";
  const std::string records = R"({"schema":"kvn-ir","version":3,"records":)";
  const std::string too_deep = "READ.MODULE.INVALID: recursion limit exceeded at line 1 column ";
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {later + arrays(126) + "}",
       "READ.MODULE.UNSUPPORTED: unsupported stored module `kvn-ir` version 3: upgrade Kelvane "
       "to a release that supports this later IR version"},
      {later + arrays(127) + "}", too_deep + std::to_string(later.size() + 127)},
      {later + arrays(200) + "}", too_deep + std::to_string(later.size() + 127)},
      // A key the strict reading refuses is skipped by the lenient one too.
      {records + arrays(130) + "}", too_deep + std::to_string(records.size() + 127)},
      {records + arrays(100) + "}",
       "READ.MODULE.UNSUPPORTED: unsupported stored module `kvn-ir` version 3: upgrade Kelvane "
       "to a release that supports this later IR version"},
      // A current document: the value nesting 128 arrays fails on the limit.
      {current + arrays(128) + "}", too_deep + std::to_string(current.size() + 127)},
  };
  for (const Case& c : cases) EXPECT_EQ(header_failure(c.text), c.expected) << c.text.size();
}

}  // namespace
}  // namespace kelvane::stored
