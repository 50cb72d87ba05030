/*
 * Builds and validates the parts of a module's records, converts their enums to and from text,
 * compares whole record sets and hashes identity strings. The history builders take an entry by
 * value, check the new part and return either the changed entry or an error, so a caller who needs
 * the entry after a refusal must keep a copy. The only shared state is a process-wide seed and a
 * counter, from which a newly constructed hasher draws its keys.
 */
#include "core/module/records.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "core/diagnostic/codes.hpp"
#include "core/num/format.hpp"
#include "core/table/hash.hpp"

namespace kelvane::core::module {

namespace codes = diagnostic::codes;
using error::Error;
using error::Result;

namespace {

// Indexed by the enumerator's value, so the order must match SourceRelation. A swapped pair would
// exchange two names in both directions without any error.
constexpr std::array<std::string_view, 9> kRelationTexts{
    "exact", "defaulted", "inferred",    "converted_units", "aggregated",
    "split", "synthetic", "transformed", "retained_extra",
};

// Position must match HistoryKind in the same way: Parse is 0, Edit is 2.
constexpr std::array<std::string_view, 5> kHistoryKindTexts{
    "parse", "transform", "edit", "repair", "solve",
};

// Spreads the process seed and the per-index counter: the library's mixer
// over the word moved off zero (which it keeps at zero).
std::uint64_t mix64(std::uint64_t x) {
  // The offset matters for the first index, whose counter value is 0.
  return core::table::mix(x + core::table::kGolden);
}

std::uint64_t process_seed() {
  // A local static is initialized once even when several threads arrive together, so the indexes
  // of one process share this seed.
  static const std::uint64_t seed = [] {
    std::random_device rd;
    // Two 32-bit draws fill the high and low halves. The clock is folded in so that the seed can
    // still vary between runs where random_device repeats its sequence.
    std::uint64_t s = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    s ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return s;
  }();
  return seed;
}

// Atomic, so that hashers constructed on different threads take different numbers.
std::atomic<std::uint64_t> g_index_counter{0};

std::uint64_t mul_fold(std::uint64_t a, std::uint64_t b) {
  // Widening one operand first keeps the full product. With a = 2^63 and b = 4 the product is
  // 2^65: the low half is 0, the high half 2, and the fold gives 2 where a 64-bit product would
  // give 0.
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
}

std::uint64_t load_u64(const char* p) {
  std::uint64_t v;
  // memcpy reads from any alignment, which a load through a cast pointer may not. Byte order is
  // the platform's.
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

std::string_view relation_text(SourceRelation relation) {
  // There is no range check: the value must be a declared enumerator.
  return kRelationTexts[static_cast<std::size_t>(relation)];
}

std::optional<SourceRelation> relation_from_text(std::string_view text) {
  // The match is exact and case-sensitive: "split" is found at 5 and becomes
  // SourceRelation::Split, while "Split" gives nullopt.
  for (std::size_t i = 0; i < kRelationTexts.size(); ++i) {
    if (kRelationTexts[i] == text) return static_cast<SourceRelation>(i);
  }
  return std::nullopt;
}

bool relation_allows_no_spans(SourceRelation relation) {
  return relation == SourceRelation::Defaulted || relation == SourceRelation::Synthetic ||
         relation == SourceRelation::Transformed;
}

std::string_view history_kind_text(HistoryKind kind) {
  return kHistoryKindTexts[static_cast<std::size_t>(kind)];
}

std::optional<HistoryKind> history_kind_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kHistoryKindTexts.size(); ++i) {
    if (kHistoryKindTexts[i] == text) return static_cast<HistoryKind>(i);
  }
  return std::nullopt;
}

std::string_view digest_algorithm_text(DigestAlgorithm) {
  return "sha256";
}

Result<Digest> check_sha256_digest(std::string value) {
  bool ok = value.size() == 64;
  for (char c : value) {
    // Uppercase is refused, so one digest has one spelling and Digest's plain string equality is
    // enough.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) ok = false;
  }
  if (!ok) {
    return Error::from_registry(
        codes::REQUEST_RECORD_INVALID_DIGEST,
        "a SHA-256 digest must contain 64 lowercase hexadecimal characters");
  }
  return Digest{DigestAlgorithm::Sha256, std::move(value)};
}

Result<void> check_source_map_entry_spans(SourceRelation relation, std::size_t span_count) {
  // Exactly kMaxSpansPerEntry spans pass; one more is refused.
  if (span_count > kMaxSpansPerEntry) {
    return Error::from_registry(
        codes::REQUEST_RECORD_TOO_LARGE,
        fmt::format("a source map entry carries more than {} byte spans", kMaxSpansPerEntry));
  }
  if (span_count == 0 && !relation_allows_no_spans(relation)) {
    return Error::from_registry(codes::REQUEST_RECORD_INVALID_SPAN,
                                "this source relation requires at least one byte span");
  }
  return {};
}

Result<SourceMapEntry> make_source_map_entry(std::string target, SourceRelation relation,
                                             std::vector<diagnostic::SourceSpan> spans) {
  auto checked = check_source_map_entry_spans(relation, spans.size());
  if (!checked) return std::move(checked).error();
  return SourceMapEntry{std::move(target), relation, std::move(spans)};
}

bool is_json_pointer(std::string_view text) {
  if (text.empty()) return true;
  if (text.front() != '/') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '~') continue;
    // The bounds test must come first, since a "~" may be the last character. "/a~1b" passes,
    // "/a~" and "/a~2" fail.
    if (i + 1 >= text.size() || (text[i + 1] != '0' && text[i + 1] != '1')) return false;
  }
  return true;
}

Result<HistoryEntry> HistoryEntry::with_parameters(HistoryEntry entry, JsonMap parameters) {
  if (parameters.size() > kMaxHistoryParameters) {
    return Error::from_registry(
        codes::REQUEST_RECORD_TOO_LARGE,
        fmt::format("a history entry carries more than {} parameters", kMaxHistoryParameters));
  }
  for (const auto& [key, value] : parameters) {
    if (!ident::is_bounded_text(key)) {
      return Error::from_registry(codes::REQUEST_RECORD_INVALID_IDENTIFIER,
                                  "a history parameter key must be nonempty and bounded");
    }
  }
  // Replaces the entry's earlier parameters rather than merging, and only after every key has
  // passed.
  entry.parameters = std::move(parameters);
  return entry;
}

Result<std::vector<std::string>> HistoryEntry::push_note(std::vector<std::string> notes,
                                                         std::string note, std::string_view what) {
  // Tested before appending, hence >=: a list of 255 notes takes one more, a list of 256 refuses.
  if (notes.size() >= kMaxHistoryNotes) {
    return Error::from_registry(
        codes::REQUEST_RECORD_TOO_LARGE,
        fmt::format("a history entry carries more than {} {}", kMaxHistoryNotes, what));
  }
  if (!ident::is_bounded_text(note)) {
    return Error::from_registry(
        codes::REQUEST_RECORD_INVALID_IDENTIFIER,
        fmt::format("a history {} note must be nonempty and bounded", what));
  }
  notes.push_back(std::move(note));
  return notes;
}

Result<HistoryEntry> HistoryEntry::set_input_type(HistoryEntry entry, std::string_view type) {
  auto checked = check_history_value_type(std::string(type));
  if (!checked) return std::move(checked).error();
  entry.input_type = std::move(*checked);
  return entry;
}

Result<HistoryEntry> HistoryEntry::set_output_type(HistoryEntry entry, std::string_view type) {
  auto checked = check_history_value_type(std::string(type));
  if (!checked) return std::move(checked).error();
  entry.output_type = std::move(*checked);
  return entry;
}

Result<HistoryEntry> HistoryEntry::add_assumption(HistoryEntry entry, std::string note) {
  // The list is moved out and put back below. On refusal the entry, by then without its notes, is
  // dropped.
  auto notes = push_note(std::move(entry.assumptions), std::move(note), "assumptions");
  if (!notes) return std::move(notes).error();
  entry.assumptions = std::move(*notes);
  return entry;
}

Result<HistoryEntry> HistoryEntry::add_loss(HistoryEntry entry, std::string note) {
  auto notes = push_note(std::move(entry.losses), std::move(note), "losses");
  if (!notes) return std::move(notes).error();
  entry.losses = std::move(*notes);
  return entry;
}

Result<HistoryEntry> check_history_operation_name(ident::HistoryId id, HistoryKind kind,
                                                  std::string_view name) {
  // This overload builds an entry; the one-argument call picks the text check of the same name.
  auto checked = check_history_operation_name(std::string(name));
  if (!checked) return std::move(checked).error();
  // Positional, in HistoryEntry's declaration order: the empty braces are input type, output type,
  // parameters, assumptions and losses. A field inserted earlier would shift them.
  HistoryEntry entry{std::move(id), kind, std::move(*checked), {}, {}, {}, {}, {}};
  return entry;
}

Result<ident::HistoryId> check_history_id_str(std::string_view text) {
  return check_history_id(std::string(text));
}

// The identity indexes hash through their own keyed hash rather than the
// library's one mixer (core/table/hash.hpp), which is unkeyed: they hold
// identities from stored files, and keys drawn per index keep a file made
// to collide them from making the lookups quadratic.
SeededHash::SeededHash() {
  // Relaxed order is enough because only the number's uniqueness matters; no other data is
  // published through it.
  const std::uint64_t n = g_index_counter.fetch_add(1, std::memory_order_relaxed);
  k0_ = mix64(process_seed() ^ mix64(n));
  k1_ = mix64(k0_ ^ 0xA0761D6478BD642FULL);
}

std::size_t SeededHash::operator()(std::string_view text) const {
  // A multiply-fold hash over 8-byte words, keyed by the index's keys.
  constexpr std::uint64_t kP0 = 0xE7037ED1A0B428DBULL;
  constexpr std::uint64_t kP1 = 0x8EBC6AF09C88C6E3ULL;
  // The length goes in because the tail is zero-padded: without it, "a" and "a" followed by a zero
  // byte would hash alike.
  std::uint64_t h = k0_ ^ (text.size() * kP0);
  const char* p = text.data();
  std::size_t n = text.size();
  // A 20-byte text takes two rounds and leaves a 4-byte tail.
  while (n >= 8) {
    h = mul_fold(h ^ load_u64(p), kP1 ^ k1_);
    p += 8;
    n -= 8;
  }
  std::uint64_t tail = 0;
  // Skipped when nothing is left, which also avoids passing memcpy the null pointer an empty view
  // may hold.
  if (n > 0) std::memcpy(&tail, p, n);
  h = mul_fold(h ^ tail ^ k1_, kP0);
  return static_cast<std::size_t>(mul_fold(h, kP1));
}

ModuleRecords new_empty_records() {
  return ModuleRecords{};
}

bool records_equal(const ModuleRecords& a, const ModuleRecords& b) {
  if (!(a.producer == b.producer && a.sources == b.sources && a.source_map == b.source_map &&
        a.history == b.history && a.extensions == b.extensions &&
        a.value_read_from_source == b.value_read_from_source)) {
    return false;
  }
  // Once both tests here have passed, both sides hold a source and can be dereferenced.
  if (a.retained_source.has_value() != b.retained_source.has_value()) return false;
  if (!a.retained_source) return true;
  const source::Source& x = *a.retained_source;
  const source::Source& y = *b.retained_source;
  // Kinds are compared by address, so sources with separately held state differ even if their
  // contents match.
  return x.shared_name() == y.shared_name() && &x.kind() == &y.kind() &&
         x.declared_format() == y.declared_format();
}

Error record_limit_error(std::string_view what, std::uint64_t limit) {
  // A limit of 4096 with "extension keys" ends the message in "the maximum 4096 extension keys".
  std::string message = "the module already holds the maximum ";
  message += num::u64_text(limit);
  message += ' ';
  message += what;
  return Error::from_registry(codes::REQUEST_RECORD_TOO_LARGE, message);
}

Error identity_index_allocation_refused(std::string reservation_failure) {
  return Error::from_registry(codes::REQUEST_RECORD_ALLOCATION_REFUSED,
                              "cannot reserve the record identity index")
      .with_source(error::AllocationCause(std::move(reservation_failure)));
}

bool history_id_index_lookup(const IdSet& index, std::string_view id) {
  // An empty index answers without hashing. Otherwise find takes the view directly, with no
  // temporary string, because both the hasher and TextEq are transparent.
  if (index.empty()) return false;
  return index.find(id) != index.end();
}

}  // namespace kelvane::core::module
