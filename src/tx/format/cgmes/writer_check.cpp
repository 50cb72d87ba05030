// The check of the generated documents: well-formed XML without a document
// type, every identity defined once across the set, every model header a
// urn:uuid identity, every reference and model dependency resolved.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/xml/tokenizer.hpp"
#include "tx/format/cgmes/reader.hpp"
#include "tx/format/cgmes/writer_emission.hpp"

namespace kelvane::tx::format::cgmes::write {

namespace {

constexpr std::string_view kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kMd = "http://iec.ch/TC57/61970-552/ModelDescription/1#";
constexpr std::string_view kUrn = "urn:uuid:";

std::string_view local_name(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The identity a reference value names, or nothing: the one the reader
// takes from it.
std::optional<std::string_view> reference_identity(std::string_view v) {
  if (!v.starts_with("#") && !v.starts_with(kUrn)) return std::nullopt;
  const std::string_view rest = read::rdf_identity_part(v);
  if (rest.empty()) return std::nullopt;
  return rest;
}

// Defined identities in one open-addressed array of 16-byte slots: a probe
// reads part of the hash and the text's place together, so a lookup in a
// large set costs about one cache miss, and the table stays small enough
// for a set of a million objects. Its own shape rather than a
// core::table::FlatMap<std::string_view, std::uint16_t>, whose slot takes
// 32 bytes; hashed by the library's text hash.
class DefinedIdentities {
 public:
  explicit DefinedIdentities(std::size_t expected) {
    std::size_t capacity = 64;
    while (capacity < 2 * expected) capacity *= 2;
    slots_.resize(capacity);
  }
  // Adds an identity; the artifact of an earlier definition when there is one.
  std::optional<std::size_t> insert(std::string_view id, std::size_t artifact) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    const std::size_t h = IdentityHash{}(id);
    Slot& slot = probe(slots_, h, id);
    if (slot.data) return slot.artifact;
    slot = Slot{id.data(), static_cast<std::uint32_t>(id.size()), check_tag(h),
                static_cast<std::uint16_t>(artifact)};
    ++count_;
    return std::nullopt;
  }
  bool contains(std::string_view id) const {
    if (id.size() > kMaxSize) return false;
    const std::size_t h = IdentityHash{}(id);
    const std::uint16_t tag = check_tag(h);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (!slot.data) return false;
      if (slot.tag == tag && slot.view() == id) return true;
    }
  }
  // Identities longer than this are never stored (the documents' own are
  // far shorter); the check refuses a document defining one.
  static constexpr std::size_t kMaxSize = 0xffffffffu;

 private:
  struct Slot {
    const char* data = nullptr;  // none: the slot is free
    std::uint32_t size = 0;
    std::uint16_t tag = 0;
    std::uint16_t artifact = 0;
    std::string_view view() const { return {data, size}; }
  };
  static_assert(sizeof(Slot) == 16);
  // Bits of the hash the slot index does not use.
  static std::uint16_t check_tag(std::size_t h) { return static_cast<std::uint16_t>(h >> 48); }
  static Slot& probe(std::vector<Slot>& slots, std::size_t h, std::string_view id) {
    const std::uint16_t tag = check_tag(h);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& slot = slots[i];
      if (!slot.data || (slot.tag == tag && slot.view() == id)) return slot;
    }
  }
  void grow() {
    std::vector<Slot> bigger(slots_.size() * 2);
    for (const Slot& s : slots_)
      if (s.data) probe(bigger, IdentityHash{}(s.view()), s.view()) = s;
    slots_.swap(bigger);
  }
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// Every defined identity: canonical UUIDs by their bits, any other text in
// the text table.
class Identities {
 public:
  explicit Identities(std::size_t expected) : uuids_(expected), texts_(0) {}
  std::optional<std::size_t> insert(std::string_view id, std::size_t artifact) {
    UuidKey k;
    if (!canonical_uuid(id, k)) return texts_.insert(id, artifact);
    return insert(k, artifact);
  }
  // A canonical UUID by its bits.
  std::optional<std::size_t> insert(UuidKey k, std::size_t artifact) {
    auto [first, fresh] = uuids_.try_emplace(k, static_cast<std::uint16_t>(artifact));
    if (fresh) return std::nullopt;
    return *first;
  }
  bool contains(std::string_view id) const {
    UuidKey k;
    if (canonical_uuid(id, k)) return uuids_.find(k) != nullptr;
    return texts_.contains(id);
  }
  // Defined canonical UUIDs, with the artifact of each definition.
  const UuidMap<std::uint16_t>& uuids() const { return uuids_; }

 private:
  UuidMap<std::uint16_t> uuids_;
  DefinedIdentities texts_;
};

// A reference as read.
struct Reference {
  const char* data;
  std::uint32_t size;
  std::uint16_t artifact;
  bool about;
  std::string_view identity() const { return {data, size}; }
};

// References to canonical UUIDs are resolved a batch at a time, each slot
// prefetched when the reference is read, so that the misses overlap. A
// reference found undefined goes to the pending list, checked against the
// whole set once every document is read; as that list alone decides a
// dangling reference, resolving late gives the same result. Definitions the
// layout check reads are batched the same way: each batch inserts its
// definitions before it resolves its references, and an identity defined
// twice is found at that insert (clean() turns false).
class ReferenceBatch {
 public:
  ReferenceBatch(Identities& ids, std::vector<Reference>& pending)
      : ids_(ids), pending_(pending) {}
  void add(const Reference& r) {
    UuidKey k;
    if (!canonical_uuid(r.identity(), k)) {
      flush();  // the pending list stays in document order
      if (!ids_.contains(r.identity())) pending_.push_back(r);
      return;
    }
    add(r, k);
  }
  // A reference to a canonical UUID, with its bits.
  void add(const Reference& r, UuidKey k) {
    ids_.uuids().prefetch(k);
    keys_[size_] = k;
    refs_[size_] = r;
    if (++size_ == kSize) flush();
  }
  // A definition of a canonical UUID; false once any definition was found
  // to repeat an earlier one.
  bool define(UuidKey k, std::size_t artifact) {
    ids_.uuids().prefetch(k);
    defined_[defined_size_] = k;
    defined_in_[defined_size_] = static_cast<std::uint16_t>(artifact);
    if (++defined_size_ == kSize) flush();
    return clean_;
  }
  void flush() {
    for (std::size_t i = 0; i < defined_size_; ++i)
      if (ids_.insert(defined_[i], defined_in_[i])) clean_ = false;
    defined_size_ = 0;
    for (std::size_t i = 0; i < size_; ++i)
      if (!ids_.uuids().find(keys_[i])) pending_.push_back(refs_[i]);
    size_ = 0;
  }
  bool clean() const { return clean_; }

 private:
  static constexpr std::size_t kSize = 32;
  Identities& ids_;
  std::vector<Reference>& pending_;
  UuidKey keys_[kSize];
  Reference refs_[kSize];
  std::size_t size_ = 0;
  UuidKey defined_[kSize];
  std::uint16_t defined_in_[kSize];
  std::size_t defined_size_ = 0;
  bool clean_ = true;
};

// What the check gathers over the whole set.
class CheckState {
 public:
  explicit CheckState(const std::vector<CgmesArtifact>& artifacts)
      : CheckState(artifacts, expected(artifacts)) {}
  // With room for `objects` identities.
  CheckState(const std::vector<CgmesArtifact>& artifacts, std::size_t objects)
      : artifacts_(artifacts), objects_(objects), batch_(objects_, pending_) {}

  // Reads the events of `text` (all of artifact `i`, or the part before its
  // body) and records what they define and refer to. `root` is the element
  // the last event at depth one opened.
  std::optional<TxError> scan_events(std::size_t i, core::xml::Tokenizer& tok,
                                     std::string_view& root);
  // The end of the check: every reference and dependency resolved.
  std::optional<TxError> finish();

  void refer(std::size_t artifact, bool about, std::string_view id) {
    batch_.add({id.data(), static_cast<std::uint32_t>(id.size()),
                static_cast<std::uint16_t>(artifact), about});
  }
  void refer(std::size_t artifact, bool about, std::string_view id, UuidKey k) {
    batch_.add({id.data(), static_cast<std::uint32_t>(id.size()),
                static_cast<std::uint16_t>(artifact), about},
               k);
  }
  // False when id was defined before.
  bool define_object(std::string_view id, std::size_t artifact) {
    return !objects_.insert(id, artifact);
  }
  bool define_object(UuidKey k, std::size_t artifact) {
    return batch_.define(k, artifact);
  }
  // Whether the events scanned so far defined or referred to an object
  // identity (model identities and dependencies aside).
  bool objects_seen() const { return objects_seen_; }

 private:
  static std::size_t expected(const std::vector<CgmesArtifact>& artifacts) {
    std::size_t n = 0;
    for (const auto& a : artifacts) n += a.content.size() / 600;
    return n;
  }
  const std::vector<CgmesArtifact>& artifacts_;
  std::unordered_map<std::string_view, std::size_t, IdentityHash> models_;
  // References to identities not defined when they were resolved, in
  // document order; the others are known to resolve.
  std::vector<Reference> pending_;
  std::vector<std::pair<std::size_t, std::string_view>> dependencies_;
  std::deque<std::string> unescaped_;  // values that held references
  Identities objects_;
  ReferenceBatch batch_;
  bool objects_seen_ = false;
};

std::optional<TxError> CheckState::scan_events(std::size_t i, core::xml::Tokenizer& tok,
                                               std::string_view& root) {
  const auto& artifacts = artifacts_;
  const std::string& name = artifacts[i].name;
  auto define = [&](auto& map, std::string_view id, std::size_t artifact,
                    std::string_view kind) -> std::optional<TxError> {
    if (id.empty())
      return failure("generated CGMES file `" + artifacts[artifact].name + "` defines an empty " +
                     std::string(kind));
    auto [it, fresh] = map.try_emplace(id, artifact);
    if (!fresh)
      return failure("generated CGMES defines " + std::string(kind) + " `" + std::string(id) +
                     "` more than once: first in `" + artifacts[it->second].name + "`, then in `" +
                     artifacts[artifact].name + "`");
    return std::nullopt;
  };
  std::string_view rdf_uri;
  core::xml::Event ev;
  while (true) {
    if (!tok.next(ev)) {
      return failure("generated CGMES file `" + name +
                     "` is not valid XML during RDF graph validation: " + tok.error().message);
    }
    if (ev.kind == core::xml::EventKind::Eof) break;
    if (ev.kind == core::xml::EventKind::DocType)
      return failure("generated CGMES file `" + name + "` contains a DTD");
    if (ev.kind != core::xml::EventKind::Start && ev.kind != core::xml::EventKind::Empty)
      continue;
    if (ev.kind == core::xml::EventKind::Start && tok.depth() == 1) root = ev.raw;
    // Namespaces are resolved only for the names that matter.
    const std::string_view element = local_name(ev.raw);
    bool header = false, dependency = false;
    if (element == "FullModel" || element == "Model.DependentOn") {
      const auto ns = tok.element_namespace(ev.raw);
      const bool md = ns.bound() && ns.uri == kMd;
      header = md && element == "FullModel";
      dependency = md && element == "Model.DependentOn";
    }
    auto attrs = tok.attributes(ev);
    core::xml::Attribute at;
    while (attrs.next(at)) {
      const auto prefix = at.prefix();
      if (prefix.empty()) continue;
      const std::string_view local = at.local_name();
      if (local != "ID" && local != "about" && local != "resource") continue;
      const auto ans = tok.attribute_namespace(at.name);
      if (!ans.bound()) continue;
      // Bindings point into the document: the one last found to be RDF's
      // needs no compare.
      if (ans.uri.data() != rdf_uri.data() || ans.uri.size() != rdf_uri.size()) {
        if (ans.uri != kRdf) continue;
        rdf_uri = ans.uri;
      }
      std::string_view value = at.value;
      if (value.find('&') != std::string_view::npos) {
        std::string out;
        std::size_t fault = 0;
        if (!core::xml::unescape_append(value, out, fault))
          return failure("generated CGMES file `" + name +
                         "` has an invalid RDF attribute value: a reference at offset " +
                         std::to_string(at.offset + fault) + " cannot be decoded");
        value = unescaped_.emplace_back(std::move(out));
      }
      if (local == "ID") {
        // The identity the reader takes from it, whose rule for what is
        // defined twice this check keeps.
        value = read::rdf_identity_part(value);
        if (value.empty())
          return failure("generated CGMES file `" + name + "` defines an empty mRID");
        if (value.size() > DefinedIdentities::kMaxSize)
          return failure("generated CGMES file `" + name + "` defines an mRID of " +
                         std::to_string(value.size()) + " bytes");
        objects_seen_ = true;
        if (auto first = objects_.insert(value, i))
          return failure("generated CGMES defines mRID `" + std::string(value) +
                         "` more than once: first in `" + artifacts[*first].name + "`, then in `" +
                         name + "`");
      } else if (local == "about" && header) {
        if (!value.starts_with(kUrn))
          return failure("generated CGMES FullModel in `" + name + "` has rdf:about `" +
                         std::string(value) + "` instead of a urn:uuid identifier");
        if (auto err = define(models_, value.substr(kUrn.size()), i, "model UUID")) return err;
      } else if (local == "about") {
        if (auto id = reference_identity(value)) {
          objects_seen_ = true;
          refer(i, true, *id);
        }
      } else if (local == "resource" && dependency) {
        if (!value.starts_with(kUrn))
          return failure("generated CGMES model dependency in `" + name + "` has rdf:resource `" +
                         std::string(value) + "` instead of a urn:uuid identifier");
        dependencies_.emplace_back(i, value.substr(kUrn.size()));
      } else if (local == "resource") {
        if (auto id = reference_identity(value)) {
          objects_seen_ = true;
          refer(i, false, *id);
        }
      }
    }
    if (attrs.error())
      return failure("generated CGMES file `" + name +
                     "` has an invalid XML attribute: " + attrs.error()->message);
  }
  return std::nullopt;
}

std::optional<TxError> CheckState::finish() {
  batch_.flush();
  if (!batch_.clean()) return failure("generated CGMES defines an mRID more than once");
  for (const auto& r : pending_) {
    if (!objects_.contains(r.identity()))
      return failure("generated CGMES file `" + artifacts_[r.artifact].name +
                     "` contains a dangling " + (r.about ? "rdf:about" : "rdf:resource") +
                     " reference to `" + std::string(r.identity()) + "`");
  }
  for (const auto& [artifact, id] : dependencies_) {
    if (!models_.count(id))
      return failure("generated CGMES file `" + artifacts_[artifact].name +
                     "` contains a dangling model dependency reference to `" + std::string(id) +
                     "`");
  }
  return std::nullopt;
}

// The body of a document as the element writers lay it out, read line by
// line: objects opened by an rdf:ID or rdf:about, holding only properties
// with a text or an rdf:resource, each on its own line. Whatever departs
// from that layout, or would fail the check, ends the reading (false) and
// the documents are checked by their XML events instead; so a document read
// here is one those events accept, with the same identities and references.
// What it reads goes to a sink: the whole set's check state, or the record
// of one piece of a body (see PieceRecord).
template <class Sink>
class BodyScanner {
 public:
  BodyScanner(Sink& state, std::size_t artifact, std::string_view body)
      : state_(state), artifact_(artifact), p_(body.data()), end_(body.data() + body.size()) {}

  bool run() {
    while (p_ != end_) {
      if (!skip("  <")) return false;
      const std::string_view cls = name();
      if (cls.empty()) return false;
      bool about;
      if (skip(" rdf:ID=\"")) {
        about = false;
      } else if (skip(" rdf:about=\"")) {
        about = true;
      } else {
        return false;
      }
      std::string_view value;
      if (!attribute_value(value) || !skip("\">\n")) return false;
      if (about) {
        if (!reference(value, true)) return false;
      } else {
        const std::string_view id = read::rdf_identity_part(value);
        UuidKey k;
        if (canonical_uuid(id, k)) {
          if (!state_.define_object(k, artifact_)) return false;
        } else {
          if (!plain(value) || id.empty() || id.size() > DefinedIdentities::kMaxSize) return false;
          if (!state_.define_object(id, artifact_)) return false;
        }
      }
      while (skip("    <")) {
        const std::string_view property = name();
        if (property.empty()) return false;
        if (skip(" rdf:resource=\"")) {
          if (!attribute_value(value) || !skip("\"/>\n") || !reference(value, false)) return false;
          continue;
        }
        if (!skip(">") || !text() || !skip("</") || !skip(property) || !skip(">\n")) return false;
      }
      if (!skip("  </") || !skip(cls) || !skip(">\n")) return false;
    }
    return true;
  }

 private:
  // Bytes that end an XML name, as the tokenizer reads one.
  static constexpr std::array<bool, 256> kEndsName = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view(" \t\n\r/><=\"'&;?!")) t[c] = true;
    return t;
  }();

  // A literal: compared with a fixed length, which the compiler unrolls.
  template <std::size_t N>
  [[gnu::always_inline]] bool skip(const char (&s)[N]) {
    constexpr std::size_t n = N - 1;
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, s, n) != 0) return false;
    p_ += n;
    return true;
  }
  [[gnu::always_inline]] bool skip(std::string_view s) {
    if (static_cast<std::size_t>(end_ - p_) < s.size() ||
        !same_text(std::string_view(p_, s.size()), s))
      return false;
    p_ += s.size();
    return true;
  }
  // An element name followed by a space or '>'; empty when there is none,
  // or when the header's names appear.
  std::string_view name() {
    const char* start = p_;
    if (p_ == end_) return {};
    const char c0 = *p_;
    if (c0 == '-' || c0 == '.' || (c0 >= '0' && c0 <= '9')) return {};
#if defined(__SSE2__)
    // Sixteen bytes at a time to the first byte that may end the name: one
    // below 0x40 other than "-.0123456789:" (the table decides).
    while (end_ - p_ >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      auto at_most = [&x](char c) { return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(c)), x); };
      auto at_least = [&x](char c) { return _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(c)), x); };
      const __m128i kept = _mm_andnot_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('/')),
                                            _mm_and_si128(at_least('-'), at_most(':')));
      int mask = _mm_movemask_epi8(_mm_andnot_si128(kept, at_most(0x3f)));
      while (mask && !kEndsName[static_cast<unsigned char>(p_[__builtin_ctz(mask)])])
        mask &= mask - 1;
      if (mask) {
        p_ += __builtin_ctz(mask);
        return name_from(start);
      }
      p_ += 16;
    }
#endif
    while (p_ != end_) {
      if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes at a time: only bytes below 0x40 can end a name, and
        // the lowest such byte of a word is found exactly.
        if (end_ - p_ >= 8) {
          std::uint64_t w;
          std::memcpy(&w, p_, 8);
          const std::uint64_t low = (w - 0x4040404040404040ULL) & ~w & 0x8080808080808080ULL;
          if (!low) {
            p_ += 8;
            continue;
          }
          p_ += __builtin_ctzll(low) / 8;
        }
      }
      if (kEndsName[static_cast<unsigned char>(*p_)]) break;
      ++p_;
    }
    return name_from(start);
  }
  // The name from start to p_, where it ends; empty when nothing, or not a
  // space or '>', follows it, or when it is one of the header's names.
  std::string_view name_from(const char* start) const {
    if (p_ == start || p_ == end_ || (*p_ != ' ' && *p_ != '>')) return {};
    const std::string_view n(start, static_cast<std::size_t>(p_ - start));
    if (n.ends_with("FullModel") || n.ends_with("Model.DependentOn")) {
      const auto colon = n.find(':');
      const std::string_view local = colon == std::string_view::npos ? n : n.substr(colon + 1);
      if (local == "FullModel" || local == "Model.DependentOn") return {};
    }
    return n;
  }
  // A quoted value up to its closing quote.
  bool attribute_value(std::string_view& value) {
    const void* quote = std::memchr(p_, '"', static_cast<std::size_t>(end_ - p_));
    if (!quote) return false;
    value = std::string_view(p_, static_cast<std::size_t>(static_cast<const char*>(quote) - p_));
    p_ = static_cast<const char*>(quote);
    return true;
  }
  // A value holding no '<' and no reference, which the event check would
  // refuse or decode; a canonical UUID after a reference's prefix is one.
  static bool plain(std::string_view value) {
    for (char c : value)
      if (c == '<' || c == '&') return false;
    return true;
  }
  bool reference(std::string_view value, bool about) {
    const auto id = reference_identity(value);
    UuidKey k;
    if (id && canonical_uuid(*id, k)) {
      state_.refer(artifact_, about, *id, k);
      return true;
    }
    if (!plain(value)) return false;
    if (id) state_.refer(artifact_, about, *id);
    return true;
  }
  // Character data up to the next '<'; the references are the element
  // writers' three.
  bool text() {
    while (p_ != end_ && *p_ != '<') {
      if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes at a time to the first '<' or '&': the lowest byte a
        // zero-byte test flags is exact.
        constexpr std::uint64_t k01 = 0x0101010101010101ULL, k80 = 0x8080808080808080ULL;
        if (end_ - p_ >= 8) {
          std::uint64_t w;
          std::memcpy(&w, p_, 8);
          const std::uint64_t lt = w ^ (k01 * '<'), amp = w ^ (k01 * '&');
          const std::uint64_t hit = (((lt - k01) & ~lt) | ((amp - k01) & ~amp)) & k80;
          if (!hit) {
            p_ += 8;
            continue;
          }
          p_ += __builtin_ctzll(hit) / 8;
          if (*p_ == '<') break;
        }
      }
      if (*p_ == '&') {
        const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
        if (rest.starts_with("&amp;")) {
          p_ += 5;
        } else if (rest.starts_with("&lt;") || rest.starts_with("&gt;")) {
          p_ += 4;
        } else {
          return false;
        }
        continue;
      }
      ++p_;
    }
    return p_ != end_;
  }

  Sink& state_;
  std::size_t artifact_;
  const char* p_;
  const char* end_;
};

constexpr std::string_view kHeaderEnd = "\n  </md:FullModel>\n";

// The header of document i read through its XML events into `state`; its
// body, or none when the document departs from the writer's layout.
std::optional<std::string_view> layout_body(CheckState& state,
                                            const std::vector<CgmesArtifact>& artifacts,
                                            std::size_t i) {
  const std::string_view content = artifacts[i].content;
  const std::size_t header_end = content.find(kHeaderEnd);
  if (header_end == std::string_view::npos || !content.ends_with(kDocumentFooter))
    return std::nullopt;
  const std::size_t body_start = header_end + kHeaderEnd.size();
  if (body_start > content.size() - kDocumentFooter.size()) return std::nullopt;
  core::xml::TokenizerOptions options;
  options.require_closed = false;
  core::xml::Tokenizer tok(content.substr(0, body_start), options);
  std::string_view root;
  if (state.scan_events(i, tok, root)) return std::nullopt;
  // The body sits in the root element, which the footer closes, and every
  // rdf: attribute in it is RDF's.
  if (tok.depth() != 1 || root != "rdf:RDF") return std::nullopt;
  const auto ns = tok.attribute_namespace("rdf:ID");
  if (!ns.bound() || ns.uri != kRdf) return std::nullopt;
  return content.substr(body_start, content.size() - kDocumentFooter.size() - body_start);
}

// The check of documents as the writer lays them out: each header through
// its XML events, each body line by line. False when a document departs
// from that layout or the check would fail; the caller then checks the
// documents by their events alone.
bool check_writer_layout(const std::vector<CgmesArtifact>& artifacts) {
  CheckState state(artifacts);
  for (std::size_t i = 0; i < artifacts.size(); ++i) {
    const auto body = layout_body(state, artifacts, i);
    if (!body || !BodyScanner<CheckState>(state, i, *body).run()) return false;
  }
  return !state.finish();
}

// ------------------------------------------- the layout check on threads

// Canonical identities are checked in shards: each shard's definitions go
// to one table, built and then asked by one thread. The shard is taken from
// the identity's bits mixed otherwise than UuidMap's slots are, so each
// shard's table still spreads its keys over the whole table.
constexpr std::size_t kShards = 16;
inline std::size_t shard_of(UuidKey k) {
  return static_cast<std::size_t>(((k.hi + k.lo) * 0xc2b2ae3d27d4eb4fULL) >> 60);
}

// What one piece of a body defines and refers to: canonical identities by
// shard, other texts in reading order. Whether they repeat or resolve is
// decided once every piece is read.
class PieceRecord {
 public:
  bool define_object(UuidKey k, std::size_t) {
    defs[shard_of(k)].push_back(k);
    return true;
  }
  bool define_object(std::string_view id, std::size_t) {
    text_defs.push_back(id);
    return true;
  }
  void refer(std::size_t, bool, std::string_view, UuidKey k) { refs[shard_of(k)].push_back(k); }
  void refer(std::size_t, bool, std::string_view id) { text_refs.push_back(id); }

  std::array<std::vector<UuidKey>, kShards> defs, refs;
  std::vector<std::string_view> text_defs, text_refs;
};

struct BodyPiece {
  std::size_t artifact;
  std::string_view text;
};

// A body cut before lines opening an object ("\n  <" not followed by '/'),
// about every `size` bytes. In a body the scanner accepts, such a line
// starts an object (a value holding '<' is refused), so the pieces pass
// exactly when the whole does.
void cut_body(std::size_t artifact, std::string_view body, std::size_t size,
              std::vector<BodyPiece>& out) {
  while (body.size() > size) {
    std::size_t at = size - 1;
    while ((at = body.find("\n  <", at)) != std::string_view::npos &&
           (at + 4 >= body.size() || body[at + 4] == '/'))
      at += 4;
    if (at == std::string_view::npos) break;
    out.push_back({artifact, body.substr(0, at + 1)});
    body.remove_prefix(at + 1);
  }
  out.push_back({artifact, body});
}

}  // namespace

bool check_writer_layout_in_pieces(const std::vector<CgmesArtifact>& artifacts,
                                   std::size_t threads, std::size_t piece_size) {
  if (artifacts.size() > 0xffff) return false;
  CheckState state(artifacts, 0);
  std::vector<BodyPiece> pieces;
  for (std::size_t i = 0; i < artifacts.size(); ++i) {
    const auto body = layout_body(state, artifacts, i);
    if (!body) return false;
    cut_body(i, *body, std::max<std::size_t>(piece_size, 1), pieces);
  }
  // Headers naming objects are the writer's never: such a set is read whole.
  if (state.objects_seen()) return check_writer_layout(artifacts);
  std::atomic<bool> failed{false};
  std::vector<PieceRecord> records(pieces.size());
  for_each_on_threads(pieces.size(), threads, [&](std::size_t i) {
    if (failed.load(std::memory_order_relaxed)) return;
    auto& r = records[i];
    const std::size_t room = pieces[i].text.size() / (64 * kShards);
    for (std::size_t s = 0; s < kShards; ++s) r.refs[s].reserve(room);
    if (!BodyScanner<PieceRecord>(r, pieces[i].artifact, pieces[i].text).run())
      failed.store(true, std::memory_order_relaxed);
  });
  if (failed.load()) return false;
  // Each shard: its definitions into one table, none twice; then every
  // reference to it found there.
  for_each_on_threads(kShards, threads, [&](std::size_t s) {
    if (failed.load(std::memory_order_relaxed)) return;
    std::size_t count = 0;
    for (const auto& r : records) count += r.defs[s].size();
    UuidMap<std::uint8_t> defined(count);
    constexpr std::size_t kAhead = 16;
    for (const auto& r : records) {
      const auto& keys = r.defs[s];
      for (std::size_t j = 0; j < keys.size(); ++j) {
        if (j + kAhead < keys.size()) defined.prefetch(keys[j + kAhead]);
        if (!defined.try_emplace(keys[j], 1).second) {
          failed.store(true, std::memory_order_relaxed);
          return;
        }
      }
    }
    for (const auto& r : records) {
      const auto& keys = r.refs[s];
      for (std::size_t j = 0; j < keys.size(); ++j) {
        if (j + kAhead < keys.size()) defined.prefetch(keys[j + kAhead]);
        if (!defined.find(keys[j])) {
          failed.store(true, std::memory_order_relaxed);
          return;
        }
      }
    }
  });
  if (failed.load()) return false;
  // Identities other than canonical UUIDs, which the writer seldom writes.
  DefinedIdentities texts(0);
  for (std::size_t i = 0; i < pieces.size(); ++i)
    for (std::string_view id : records[i].text_defs)
      if (texts.insert(id, pieces[i].artifact)) return false;
  for (const auto& r : records)
    for (std::string_view id : r.text_refs)
      if (!texts.contains(id)) return false;
  return !state.finish();
}

bool check_writer_layout_passes(const std::vector<CgmesArtifact>& artifacts) {
  return artifacts.size() <= 0xffff && check_writer_layout(artifacts);
}

namespace {

// Sets this large are checked in pieces on several threads.
constexpr std::size_t kPiecesFrom = 4u << 20;

bool check_writer_layout_fast(const std::vector<CgmesArtifact>& artifacts) {
  std::size_t total = 0;
  for (const auto& a : artifacts) total += a.content.size();
  const std::size_t threads = worker_threads();
  if (total < kPiecesFrom || threads < 2) return check_writer_layout_passes(artifacts);
  // Pieces smaller than a thread's share, so that threads finishing early
  // take more.
  return check_writer_layout_in_pieces(artifacts, threads,
                                       std::max<std::size_t>(total / (3 * threads), 1u << 20));
}

}  // namespace

std::optional<TxError> check_documents_by_events(const std::vector<CgmesArtifact>& artifacts) {
  if (artifacts.size() > 0xffff) return failure("generated CGMES holds too many files to check");
  CheckState state(artifacts);
  for (std::size_t i = 0; i < artifacts.size(); ++i) {
    core::xml::Tokenizer tok(artifacts[i].content);
    std::string_view root;
    if (auto err = state.scan_events(i, tok, root)) return err;
  }
  return state.finish();
}

std::optional<TxError> check_generated_documents(const std::vector<CgmesArtifact>& artifacts) {
  if (check_writer_layout_fast(artifacts)) return std::nullopt;
  return check_documents_by_events(artifacts);
}

}  // namespace kelvane::tx::format::cgmes::write
