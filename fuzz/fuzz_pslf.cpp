// Reads arbitrary bytes as PSLF EPC (a network or a coded error, never a
// crash), and checks the record tokenizer, which hands out views into the
// text, against a plain character-by-character one that copies every token:
// on the whole input as one record, and on its lines as the pieces of one
// record when every piece but the last ends outside quotes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "tx/collect/findings.hpp"
#include "tx/format/pslf/epc.hpp"

namespace {

std::size_t white_space_length(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return kelvane::core::text::is_white_space(b) ? 1 : 0;
  const auto st = kelvane::core::text::decode_utf8(s, i);
  if (st.status != kelvane::core::text::Utf8Step::Status::Valid) return 0;
  return kelvane::core::text::is_white_space(st.code_point) ? st.length : 0;
}

// Tokens of a text; `open` tells whether it ended inside quotes.
std::vector<std::string> reference(std::string_view text, bool* open = nullptr) {
  std::vector<std::string> tokens;
  std::string current;
  bool quoted = false;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < n && text[i + 1] == '"') {
        current.push_back('"');
        i += 2;
      } else if (c == '"') {
        quoted = false;
        tokens.push_back(std::move(current));
        current.clear();
        ++i;
      } else {
        current.push_back(c);
        ++i;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
      ++i;
      continue;
    }
    if (c == ':') {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
      tokens.emplace_back(":");
      ++i;
      continue;
    }
    if (const std::size_t len = white_space_length(text, i)) {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
      i += len;
      continue;
    }
    current.push_back(c);
    ++i;
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  if (open) *open = quoted;
  return tokens;
}

void same(kelvane::tx::format::pslf::TokenSpan got, const std::vector<std::string>& want) {
  if (got.size() != want.size()) std::abort();
  for (std::size_t i = 0; i < want.size(); ++i)
    if (got[i] != want[i]) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pslf = kelvane::tx::format::pslf;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    kelvane::tx::collect::FindingCollector findings;
    auto r = pslf::read_epc(text, std::nullopt, findings);
    (void)r;
  }
  if (size > 4096) return 0;
  pslf::Tokens tokens;
  tokens.assign(text);
  same(tokens.all(), reference(text));
  std::vector<std::string_view> pieces;
  std::string joined;
  for (std::size_t start = 0; start <= size;) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = size;
    const std::string_view piece = text.substr(start, nl - start);
    bool open = false;
    reference(piece, &open);
    pieces.push_back(piece);
    if (!joined.empty() || pieces.size() > 1) joined.push_back(' ');
    joined.append(piece);
    if (open) break;
    start = nl + 1;
  }
  tokens.assign(pieces);
  same(tokens.all(), reference(joined));
  // Reused buffers give the same tokens as a fresh tokenizer.
  tokens.assign(text);
  same(tokens.all(), reference(text));
  return 0;
}
