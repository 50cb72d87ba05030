// A JIIDM text as one flat list of JSON tokens, in document order: each
// container is followed by its contents (an object by key and value pairs)
// and records where they end. The converter walks the list as it would the
// value tree, without building and tearing down a tree of strings.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "tx/format/iidm/document.hpp"

namespace kelvane::tx::format::xiidm {

struct JiidmToken {
  using Kind = core::json::Kind;
  Kind kind;
  bool flag;  // Kind::Bool
  // Kind::String: the length; containers: their entries (members or
  // elements).
  std::uint32_t count;
  // Containers: the index behind their last token.
  std::uint32_t end;
  union {
    const char* text;  // Kind::String, viewed in the input or in the texts
    std::uint64_t u;   // Kind::U64
    std::int64_t i;    // Kind::I64 (below zero)
    double f;          // Kind::F64 (finite)
  };

  bool container() const { return kind == Kind::Array || kind == Kind::Object; }
  std::string_view string() const { return {text, count}; }
  // The index of the token behind this value (and its contents).
  std::uint32_t after(std::uint32_t at) const { return container() ? end : at + 1; }
};

// Reads `text` (one JSON value with whitespace around it) into `out`, with
// the values and numbers the value tree would hold; strings that are not
// plain in the input are kept in `texts`. False, with `out` unusable,
// when the text holds anything the value tree would refuse, nests deeper
// than it allows, or is too large for the list: the caller then reads it
// through the tree, which words the failure.
bool scan_jiidm_tokens(std::string_view text, TextArena& texts, std::vector<JiidmToken>& out);

}  // namespace kelvane::tx::format::xiidm
