// CGMES profile sets as sources: a folder of RDF/XML files and ZIP archives,
// one ZIP archive, or one RDF/XML document, admitted document by document
// under a document count and the source's referenced-bytes budget.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/source/source.hpp"
#include "core/table/text_hasher.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::cgmes {

inline constexpr std::string_view kFormatLabel = "CGMES";
inline constexpr std::size_t kMaxDocuments = 4096;
inline constexpr std::size_t kSniffBytes = 16384;

// A document's text is its own, or a view of a buffer `owner` keeps (a
// source's file), which is not copied.
struct CgmesDocument {
  CgmesDocument() = default;
  CgmesDocument(std::string name, std::string text)
      : name(std::move(name)), text(std::move(text)) {}
  CgmesDocument(std::string name, std::string_view borrowed, std::shared_ptr<const void> owner)
      : name(std::move(name)), borrowed(borrowed), owner(std::move(owner)) {}

  std::string name;
  std::string text;
  std::string_view borrowed;
  std::shared_ptr<const void> owner;
  // Whether the whole text was found to be UTF-8 when it was admitted.
  bool valid_utf8 = false;
  std::string_view view() const { return owner ? borrowed : std::string_view(text); }
  // Lets the text go.
  void release() {
    std::string().swap(text);
    borrowed = {};
    owner.reset();
  }
};

struct CgmesAdmission {
  std::vector<CgmesDocument> documents;
  core::table::TextHashSet keys;
  std::uint64_t total_bytes = 0;
  std::uint64_t byte_limit = 0;
};

// The documents of a profile set in admission order and the case name
// candidate taken from the source's name.
struct CgmesProfileSet {
  std::vector<CgmesDocument> documents;
  std::optional<std::string> case_name;
};

TxError read_error(std::string message);
// The format-read error whose message is the core error's display text, or
// `out_of_memory` with that text when the core error is a refused reservation.
TxError error_from_core(const core::error::Error& error);
// The host out of memory while reading the set: an I/O failure of that kind
// (MemoryError to Python), with the text a read failure would have.
TxError out_of_memory(std::string message);

// "xml", "zip" or nothing (ASCII case ignored; a leading dot is no extension).
std::optional<std::string_view> profile_extension(std::string_view name);
bool has_profile_markers(std::string_view bytes);
// Refuses a text holding "<!doctype" or "<!entity" (ASCII case ignored)
// anywhere.
std::optional<TxError> find_dtd_declaration(std::string_view text);
// Backslashes to slashes, ASCII capitals to lower case.
std::string document_key(std::string_view key_name);

std::optional<TxError> admit_profile_document(std::string document_name, std::string_view key_name,
                                              std::string text, CgmesAdmission& admission);
// The same for a text `owner` keeps.
std::optional<TxError> admit_profile_document(std::string document_name, std::string_view key_name,
                                              std::string_view text,
                                              std::shared_ptr<const void> owner,
                                              CgmesAdmission& admission);
// The running-total check of an admission, shared with archive entries:
// advances total_bytes when it passes.
std::optional<TxError> add_document_bytes(CgmesAdmission& admission, std::uint64_t n,
                                          std::string_view name);
std::optional<TxError> check_referenced_bytes(const core::source::Source& source, std::uint64_t n);

bool sniff_profile_file(const core::source::Source& source);

// Every document of the source, or the first refusal.
TxResult<CgmesProfileSet> collect_profile_set(const core::source::Source& source);

// The stem of the source name's last component, when it is a normal valid
// UTF-8 name.
std::optional<std::string> case_name_candidate(std::string_view source_name);

}  // namespace kelvane::tx::format::cgmes
