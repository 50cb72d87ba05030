// A JIIDM text as one flat list of JSON tokens, in document order: each
// container is followed by its contents (an object by key and value pairs)
// and records where they end. The converter walks the list as it would the
// value tree, without building and tearing down a tree of strings.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/json/value.hpp"
#include "tx/format/iidm/document/document.hpp"

namespace kelvane::tx::format::iidm {

// Sixteen bytes: a large document makes millions.
struct JiidmToken {
  using Kind = core::json::Kind;
  Kind kind;
  bool flag;  // Kind::Bool
  // Kind::String and numbers: the length of the text; containers: their
  // entries (members or elements).
  std::uint32_t count;
  union {
    // Kind::String: the string; numbers (Kind::U64, Kind::I64 below zero,
    // Kind::F64 finite): the text of their value as the converter writes
    // it (the decimal integer, the repr of the double). Viewed in the input
    // where it is written so there, else in the texts.
    const char* text;
    std::uint32_t end;  // containers: the index behind their last token
  };

  bool container() const { return kind == Kind::Array || kind == Kind::Object; }
  std::string_view string() const { return {text, count}; }
  // The index of the token behind this value (and its contents).
  std::uint32_t after(std::uint32_t at) const { return container() ? end : at + 1; }
};

// The tokens of a text, in storage that is not cleared before it is written.
struct JiidmTokens {
  std::unique_ptr<JiidmToken[]> items;
  std::size_t count = 0;

  const JiidmToken* data() const { return items.get(); }
  std::size_t size() const { return count; }
  const JiidmToken& operator[](std::size_t i) const { return items[i]; }
};

// Reads `text` (one JSON value with whitespace around it) into `out`, with
// the kinds the value tree would give its values; strings that are not
// plain in the input, and the texts of numbers written otherwise in the
// input, are kept in `texts`. False, with `out` unusable,
// when the text holds anything the value tree would refuse, nests deeper
// than it allows, or is too large for the list: the caller then reads it
// through the tree, which words the failure.
bool scan_jiidm_tokens(std::string_view text, TextArena& texts, JiidmTokens& out);

class JiidmScanner;

// The same scan taken one value at a time, for a caller that walks the
// outer containers itself and converts each value inside them before the
// next is scanned: the list then holds one value, not the text. Each step
// is false where the text holds anything `scan_jiidm_tokens` would refuse
// there (the scanner is then unusable).
class JiidmValueScanner {
 public:
  // `text` shorter than 4 GiB.
  JiidmValueScanner(std::string_view text, TextArena& texts, JiidmTokens& out);
  ~JiidmValueScanner();
  // The next byte that is not whitespace (the scan stands at it), or -1 at
  // the end of the text.
  int next();
  // Past the byte `next` gave.
  void step();
  // At the opening quote of a key: the key and the colon behind it.
  bool key(std::string_view& key);
  // The next byte that is not whitespace behind the one `next` gave.
  int next_inside();
  // The value at the scan into `out` (replacing what it held), within
  // `open` containers the caller has opened.
  bool value(std::size_t open);
  // As `value`, the tokens written behind those `out` holds (the value's
  // first token at the index that was its size).
  bool more(std::size_t open);

 private:
  std::unique_ptr<JiidmScanner> scanner_;
};

}  // namespace kelvane::tx::format::iidm
