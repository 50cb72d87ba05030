// Names, byte sequences and nesting a caller can hand to the roads: each
// gives a result or a coded error, never a crash.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/diagnostic/diagnostic.hpp"
#include "kelvane/emit/emit.hpp"
#include "kelvane/read/parse_request.hpp"
#include "tx/format/classify/json_class.hpp"
#include "tx/format/registry/format_names.hpp"

namespace kelvane {
namespace {

using core::source::Bytes;
using core::source::Source;

// The length is drawn first, from 0 to max_len inclusive, so empty strings occur. The alphabet
// must not be empty, because size() - 1 would wrap around to a huge index.
std::string random_bytes(std::mt19937& rng, std::size_t max_len, std::string_view alphabet) {
  std::uniform_int_distribution<std::size_t> len(0, max_len);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string out(len(rng), '\0');
  for (char& c : out) c = alphabet[pick(rng)];
  return out;
}

std::string any_bytes() {
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<char>(i);
  return all;
}

TEST(HostileInput, RandomTextsAndNamesReachACodedOutcome) {
  // The fixed seed repeats the same engine sequence on every run, so a failing input can be met
  // again.
  std::mt19937 rng(20261216);
  const std::string json_alphabet = "{}[]\":,0123456789.-+eE truefalsn\\ubusgenline\xEF\xBB\xBF";
  const std::string name_alphabet = "abcmjsonrawx._-/\\<>: \xFF";
  const std::string bytes_alphabet = any_bytes();
  int reached = 0;
  for (int i = 0; i < 3000; ++i) {
    // Odd rounds draw JSON-like characters, even rounds any of the 256 byte values, NUL included.
    const std::string text = random_bytes(rng, 64, i % 2 ? json_alphabet : bytes_alphabet);
    const std::string name = random_bytes(rng, 12, name_alphabet);
    (void)tx::format::classify::classify_json_text(text);
    (void)tx::format::target_format_descriptor(name);
    (void)tx::format::unknown_format_message(name);
    // An empty name becomes "x" here only; the calls above and the emit below still get it empty.
    auto source = Source::from_memory(name.empty() ? "x" : name, Bytes::copy_of(text));
    if (!source) continue;  // an invalid in-memory name is refused at acquisition
    ++reached;
    auto m = read::parse_request(std::move(*source), {});
    if (!m) {
      // A refused text is an accepted outcome as long as its code is valid; the round then ends,
      // as there is no module to emit.
      EXPECT_TRUE(core::diagnostic::is_valid_code(m.error().code())) << m.error().fmt_display();
      continue;
    }
    auto out =
        kelvane::emit::emit_module_request(*m, name, *core::output::check_output_root("out"));
    if (!out) {
      EXPECT_TRUE(core::diagnostic::is_valid_code(out.error().code()));
    }
  }
  // Guards against a vacuous pass: if most names were refused at acquisition, the loop would check
  // almost nothing.
  EXPECT_GT(reached, 1000);
}

TEST(HostileInput, DeepJsonIsSkippedWithoutRecursion) {
  const std::size_t depth = 1000000;
  // A million opening and a million closing brackets: a parser spending one stack frame per level
  // would be likely to exhaust the stack.
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  // The nesting stands in turn as a member with another after it, as the whole document, and under
  // a single key.
  for (const std::string& text :
       {"{\"bus\": " + deep + ", \"gen\": 1}", deep, "{\"network\": " + deep + "}"}) {
    auto source = Source::from_memory("deep.json", Bytes::copy_of(text));
    auto m = read::parse_request(std::move(*source), {});
    ASSERT_FALSE(m.ok());
    EXPECT_TRUE(core::diagnostic::is_valid_code(m.error().code()));
  }
}

}  // namespace
}  // namespace kelvane
