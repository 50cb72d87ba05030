/*
 * Turns a source into the list of documents a network is read from, or into the first error met on
 * the way. collect_profile_set reads the byte limit, walks the directory entries or the single
 * file, and sends each XML text through admit_profile_document and each archive through
 * read_profile_archive. They share one CgmesAdmission, which carries the running byte total, the
 * normalized names seen and the accepted documents, so the limits and the duplicate check span
 * loose files and archives alike. sniff_profile_file is the cheaper test of whether a source looks
 * like such a set, and admits nothing.
 */
#include "tx/format/cgmes/profile_set.hpp"

#include <cstring>
#include <limits>
#include <system_error>

#include "core/text/utf8.hpp"
#include "tx/format/cgmes/archive.hpp"

namespace kelvane::tx::format::cgmes {

namespace src = core::source;

TxError read_error(std::string message) {
  return TxError::format_read(std::string(kFormatLabel), std::move(message));
}

TxError out_of_memory(std::string message) {
  return tx_error::Io{std::make_error_code(std::errc::not_enough_memory),
                      std::string(kFormatLabel) + " read error: " + std::move(message)};
}

TxError error_from_core(const core::error::Error& error) {
  // A refused reservation (a document's buffer) is no fault of the set.
  if (error.find_cause<core::error::AllocationCause>())
    return out_of_memory(error.fmt_display());
  return read_error(error.fmt_display());
}

namespace {

// Independent of the locale, and bytes above 0x7F pass unchanged, so lowering a UTF-8 name byte by
// byte cannot break a multibyte character.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string budget_message(std::uint64_t total, std::string_view name, std::uint64_t limit) {
  return "CGMES profile data would reach " + std::to_string(total) + " bytes with " +
         std::string(name) + ", above the " + std::to_string(limit) + " byte input limit set by " +
         std::string(src::kReferencedBytesVar);
}

// The signature of a ZIP local file header, "PK" followed by 3 and 4.
bool starts_with_local_header(std::string_view b) {
  return b.size() >= 4 && b[0] == 0x50 && b[1] == 0x4B && b[2] == 0x03 && b[3] == 0x04;
}

}  // namespace

// The result views a string literal, not `name`, so it may outlive the argument. "a/EQ.XML" gives
// "xml", while "a/.zip" and "eq.zip.bak" give nothing.
std::optional<std::string_view> profile_extension(std::string_view name) {
  const auto slash = name.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = last.substr(dot + 1);
  if (iequals(ext, "xml")) return "xml";
  if (iequals(ext, "zip")) return "zip";
  return std::nullopt;
}

bool has_profile_markers(std::string_view bytes) {
  // The cut at kSniffBytes can fall inside a multibyte character, so the prefix is decoded
  // leniently instead of being validated. A marker beyond the cut does not count.
  const std::string text = core::text::lossy_utf8(bytes.substr(0, kSniffBytes));
  const std::string_view t = text;
  return t.find("rdf:RDF") != t.npos && t.find("FullModel") != t.npos &&
         (t.find("CIM-schema-cim16") != t.npos || t.find("CIM100#") != t.npos);
}

std::optional<TxError> find_dtd_declaration(std::string_view text) {
  // Every "<!" found by its '!', which profile text rarely holds, where a
  // search for '<' stops at every tag.
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* bang = begin; bang < end; ++bang) {
    bang = static_cast<const char*>(std::memchr(bang, '!', static_cast<std::size_t>(end - bang)));
    if (bang == nullptr) break;
    // The test against `begin` comes first because bang[-1] would otherwise read before the text
    // when it opens with '!'.
    if (bang == begin || bang[-1] != '<') continue;
    const std::string_view rest = text.substr(static_cast<std::size_t>(bang - 1 - begin));
    // `rest` starts at the '<'. For "a<!DOCTYPE" the '!' is at 2 and `rest` begins at 1. The
    // search knows no XML structure, so a match inside a comment or CDATA section is refused too,
    // while "<!--" itself passes.
    if ((rest.size() >= 9 && iequals(rest.substr(0, 9), "<!doctype")) ||
        (rest.size() >= 8 && iequals(rest.substr(0, 8), "<!entity")))
      return read_error("CGMES XML must not contain a DTD or entity declaration");
  }
  return std::nullopt;
}

std::string document_key(std::string_view key_name) {
  std::string key(key_name);
  for (char& c : key) c = c == '\\' ? '/' : lower(c);
  return key;
}

std::optional<TxError> add_document_bytes(CgmesAdmission& admission, std::uint64_t n,
                                          std::string_view name) {
  std::uint64_t total = 0;
  const bool overflow = __builtin_add_overflow(admission.total_bytes, n, &total);
  // The sum wrapped, so the message gets the largest value instead of a small, misleading one. On
  // either refusal total_bytes stays as it was. With a limit of 100 and 60 bytes counted, 40 more
  // pass and 41 do not.
  if (overflow) total = std::numeric_limits<std::uint64_t>::max();
  if (overflow || total > admission.byte_limit)
    return read_error(budget_message(total, name, admission.byte_limit));
  admission.total_bytes = total;
  return std::nullopt;
}

namespace {

// The count and the byte budget come before the two scans of the whole text, so a text over the
// limits is refused without being scanned. The bytes stay charged when a later check fails, so an
// admission that has refused a document should be dropped, as collect_profile_set does.
std::optional<TxError> check_document(const std::string& document_name, std::string_view key_name,
                                      std::string_view text, CgmesAdmission& admission) {
  // Tested before the document is added: number 4096 is accepted and number 4097 is refused.
  if (admission.documents.size() >= kMaxDocuments)
    return read_error("CGMES profile set contains more than " + std::to_string(kMaxDocuments) +
                      " XML documents");
  if (auto e = add_document_bytes(admission, text.size(), document_name)) return e;
  if (auto fault = core::text::validate_utf8(text))
    return read_error(document_name + " is not UTF-8 XML: " + fault->describe());
  if (auto e = find_dtd_declaration(text)) return e;
  // insert reports false for a key already present. "Grid\EQ.xml" and "grid/eq.xml" both become
  // "grid/eq.xml", so the second is refused. Being last, this step records no name for a text that
  // failed an earlier check.
  if (!admission.keys.insert(document_key(key_name)).second)
    return read_error("CGMES profile set contains duplicate normalized name " +
                      std::string(key_name));
  return std::nullopt;
}

}  // namespace

std::optional<TxError> admit_profile_document(std::string document_name, std::string_view key_name,
                                              std::string text, CgmesAdmission& admission) {
  if (auto e = check_document(document_name, key_name, text, admission)) return e;
  // Name and text are moved only after check_document has passed, since it reads both.
  admission.documents.push_back(CgmesDocument{std::move(document_name), std::move(text)});
  admission.documents.back().valid_utf8 = true;
  return std::nullopt;
}

// `owner` must not be null: CgmesDocument::view() returns the borrowed text only when an owner is
// set, and its own empty text otherwise.
std::optional<TxError> admit_profile_document(std::string document_name, std::string_view key_name,
                                              std::string_view text,
                                              std::shared_ptr<const void> owner,
                                              CgmesAdmission& admission) {
  if (auto e = check_document(document_name, key_name, text, admission)) return e;
  admission.documents.push_back(
      CgmesDocument{std::move(document_name), text, std::move(owner)});
  admission.documents.back().valid_utf8 = true;
  return std::nullopt;
}

// Compares `n` alone with the source's limit and keeps no running total; a size equal to the limit
// passes.
std::optional<TxError> check_referenced_bytes(const src::Source& source, std::uint64_t n) {
  auto limit = src::referenced_byte_limit(source);
  if (!limit) return error_from_core(limit.error());
  if (n <= *limit) return std::nullopt;
  return read_error(budget_message(n, source.name(), *limit));
}

bool sniff_profile_file(const src::Source& source) {
  if (source.is_directory()) {
    auto entries = source.list_entries();
    // A listing that fails for lack of memory still makes the source a candidate; another failure
    // does not.
    if (!entries) return entries.error().find_cause<core::error::AllocationCause>() != nullptr;
    for (const auto& name : *entries) {
      const auto ext = profile_extension(name);
      if (!ext) continue;
      // An archive counts by its name alone and is not opened here.
      if (*ext == "zip") return true;
      auto child = source.child_buffer(name);
      // A document the host had no memory for is taken as a candidate, so
      // that the read reports the refusal instead of an unknown format.
      if (!child) {
        if (child.error().find_cause<core::error::AllocationCause>()) return true;
        continue;
      }
      if (has_profile_markers(core::text::strip_one_bom((*child)->view()))) return true;
    }
    return false;
  }
  const auto ext = profile_extension(source.name());
  if (!ext) return false;
  if (*ext == "zip") return true;
  auto primary = source.primary_buffer();
  if (!primary) return false;
  return has_profile_markers(core::text::strip_one_bom((*primary)->view()));
}

// "sets/grid.v2.zip/" gives "grid.v2": trailing slashes go first, then the directory, then the
// last extension. A name such as ".xml" is kept whole, and "/" gives nothing.
std::optional<std::string> case_name_candidate(std::string_view source_name) {
  while (source_name.size() > 1 && source_name.back() == '/') source_name.remove_suffix(1);
  const auto slash = source_name.find_last_of('/');
  const std::string_view last =
      slash == std::string_view::npos ? source_name : source_name.substr(slash + 1);
  if (last.empty() || last == "." || last == ".." || last == "/") return std::nullopt;
  const auto dot = last.rfind('.');
  const std::string_view stem =
      dot == std::string_view::npos || dot == 0 ? last : last.substr(0, dot);
  if (!core::text::is_valid_utf8(stem)) return std::nullopt;
  return std::string(stem);
}

TxResult<CgmesProfileSet> collect_profile_set(const src::Source& source) {
  auto limit = src::referenced_byte_limit(source);
  if (!limit) return error_from_core(limit.error());
  CgmesAdmission admission;
  admission.byte_limit = *limit;
  if (source.is_directory()) {
    auto entries = source.list_entries();
    if (!entries) return error_from_core(entries.error());
    // Listing order becomes document order, and also decides which of two clashing names is
    // reported.
    for (const auto& name : *entries) {
      const auto ext = profile_extension(name);
      if (!ext) continue;
      auto child = source.child_buffer(name);
      if (!child) return error_from_core(child.error());
      // The byte order mark is removed before admission, so it is not charged to the budget.
      // `child` keeps the viewed bytes alive during this iteration.
      const std::string_view bytes = core::text::strip_one_bom((*child)->view());
      std::optional<TxError> refused;
      // An XML text is borrowed, with *child passed as the owner so that the buffer lives as long
      // as the document.
      if (*ext == "xml")
        refused = admit_profile_document(name, name, bytes, *child, admission);
      else
        refused = read_profile_archive(name, bytes, admission);
      if (refused) return std::move(*refused);
    }
  } else {
    auto primary = source.primary_buffer();
    if (!primary) return error_from_core(primary.error());
    const std::string_view bytes = core::text::strip_one_bom((*primary)->view());
    const auto ext = profile_extension(source.name());
    std::optional<TxError> refused;
    // A single file is also taken as an archive by its first bytes, whatever its name. Anything
    // else is tried as XML, where the admission checks decide.
    if ((ext && *ext == "zip") || starts_with_local_header(bytes))
      refused = read_profile_archive(source.name(), bytes, admission);
    else
      refused = admit_profile_document(source.name(), source.name(), bytes, *primary, admission);
    if (refused) return std::move(*refused);
  }
  // Reached for an empty directory, for one without .xml or .zip entries, and for archives that
  // added no document.
  if (admission.documents.empty())
    return read_error("the source contains no CGMES XML profile documents");
  return CgmesProfileSet{std::move(admission.documents), case_name_candidate(source.name())};
}

}  // namespace kelvane::tx::format::cgmes
