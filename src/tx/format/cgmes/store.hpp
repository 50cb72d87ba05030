// The object store of one CGMES profile set: every object by mRID with all
// values any document stated for it, the merge rules, the reference check and
// the accessors, which record what they read so that what no reader used can
// be reported.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/table/flat_table.hpp"
#include "tx/format/cgmes/profile_set.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::cgmes {

enum class CgmesPropertyKind : std::uint8_t { Literal, Reference };

// A property and an object as a document states them, in texts of their own
// (`std::string`: what a caller builds), or as views (`std::string_view`:
// what the decoder gives, of the document's text or of texts it made where
// the document's could not serve).
template <class Text>
struct BasicCgmesProperty {
  Text name;
  CgmesPropertyKind kind = CgmesPropertyKind::Literal;
  Text value;
  bool is_reference() const { return kind == CgmesPropertyKind::Reference; }
};

template <class Text>
struct BasicCgmesFragment {
  Text class_name;
  Text mrid;
  std::vector<BasicCgmesProperty<Text>> properties;
  bool defined_by_rdf_id = false;
};

using CgmesProperty = BasicCgmesProperty<std::string>;
using CgmesObjectFragment = BasicCgmesFragment<std::string>;
using CgmesPropertyText = BasicCgmesProperty<std::string_view>;
using CgmesFragmentText = BasicCgmesFragment<std::string_view>;

// Texts kept for an owner's life in blocks that never move, so views of
// them stay valid when the owner moves.
class TextArena {
 public:
  TextArena() = default;
  // A moved-from arena starts again with no room.
  TextArena(TextArena&& other) noexcept
      : blocks_(std::move(other.blocks_)),
        at_(std::exchange(other.at_, nullptr)),
        left_(std::exchange(other.left_, 0)) {}
  TextArena& operator=(TextArena&& other) noexcept {
    blocks_ = std::move(other.blocks_);
    at_ = std::exchange(other.at_, nullptr);
    left_ = std::exchange(other.left_, 0);
    return *this;
  }

  std::string_view keep(std::string_view text);

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* at_ = nullptr;
  std::size_t left_ = 0;
};

// A stored value: the property by its name's number in the store's name
// table, the text a view of what the store keeps.
struct CgmesValue {
  std::string_view value;
  std::uint32_t name = 0;
  CgmesPropertyKind kind = CgmesPropertyKind::Literal;
  bool is_reference() const { return kind == CgmesPropertyKind::Reference; }
};

struct CgmesObject {
  // The identity, a view of the texts the store keeps.
  std::string_view mrid;
  // The class name, a view of the store's name table.
  std::string_view class_name;
  std::vector<CgmesValue> properties;
  // The modeling authority of the document that defined it (rdf:ID), one
  // text of the store's per authority.
  const std::string* authority = nullptr;
  std::uint32_t class_id = 0;
  bool defined_by_rdf_id = false;
  // Defined (rdf:ID) by a boundary set document rather than by the model.
  bool defined_in_boundary = false;
  // Defined by both: the model restated a boundary object.
  bool restated = false;
};

// The assembly's working maps by mRID, looked up by text views: standard
// maps (their entries stay where they are while others are added) hashed
// through the core mixer.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return core::table::hash_text(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;
// The same keyed by views of texts that outlive the map (the store's).
template <class V>
using ViewMap = std::unordered_map<std::string_view, V, StringHash, std::equal_to<>>;

class CgmesObjectStore {
 public:
  CgmesObjectStore() = default;
  // Objects hold views of the store's own texts: a store moves, never copies.
  CgmesObjectStore(const CgmesObjectStore&) = delete;
  CgmesObjectStore& operator=(const CgmesObjectStore&) = delete;
  CgmesObjectStore(CgmesObjectStore&&) = default;
  CgmesObjectStore& operator=(CgmesObjectStore&&) = default;

  // Merging. Discards the caches. `boundary` tells a boundary set document
  // (EQ_BD, TP_BD) from a model document: an object defined by both is one
  // object with the model's values over the boundary set's; defined twice by
  // the same side it is refused.
  std::optional<TxError> merge_fragment(CgmesObjectFragment fragment,
                                        const std::optional<std::string>& authority,
                                        bool boundary = false);
  // The same for a fragment whose identity and values are views of texts the
  // store was given to keep (keep_texts), or that otherwise outlive it.
  std::optional<TxError> merge_fragment(const CgmesFragmentText& fragment,
                                        const std::optional<std::string>& authority,
                                        bool boundary = false);
  // Texts the store keeps for its life: the documents and decoded texts its
  // values view.
  void keep_texts(std::vector<CgmesDocument> documents);
  void keep_texts(TextArena arena);
  // The reference check of the finished store.
  std::optional<TxError> check_references() const;
  // Room for `count` objects in all, so that a document's new objects are
  // entered without the list and its index growing under them.
  void reserve_objects(std::size_t count);
  // Fetches ahead the index word a lookup or merge of `mrid` reads first (a
  // hint: a document's fragments are known before they are merged).
  void prefetch_object(std::string_view mrid) const {
    index_.prefetch(core::table::hash_text(mrid));
  }
  // Gives back the room merging left over once every document is merged.
  void settle();
  // Gives back the room of the lookups' caches (objects by class, objects by
  // the references naming them) once the readers are done with them; what
  // they consumed stays known.
  void release_lookups() const;

  const std::vector<CgmesObject>& objects() const { return objects_; }
  std::size_t size() const { return objects_.size(); }

  // The property or class name of a number, and the number of a name the
  // store holds.
  std::string_view name_of(std::uint32_t name) const { return names_[name].text; }
  std::optional<std::uint32_t> name_number(std::string_view name) const;
  // The same through the caches' memo of the caller's texts.
  std::optional<std::uint32_t> name_number_of_text(std::string_view name) const;
  std::size_t name_count() const { return names_.size(); }

  bool own_authority_seen = false;
  bool foreign_authority_seen = false;
  bool own_writer_set() const { return own_authority_seen && !foreign_authority_seen; }

  // Objects of the boundary set the model restated, in merge order, and the
  // number of boundary values the model's replaced.
  std::vector<std::size_t> restated_objects;
  std::size_t replaced_boundary_values = 0;
  // DCNodes that are also DCTopologicalNodes under the same identity.
  std::vector<std::size_t> dc_nodes_named_as_topological;

  // Caches, filled by the accessors through read-only access.
  struct Caches {
    std::optional<std::size_t> last_lookup;
    // Keys are views of the store's texts.
    using Positions = core::table::FlatMap<std::string_view, std::vector<std::size_t>>;
    // Objects by class number, once built.
    std::vector<std::vector<std::size_t>> class_index;
    bool class_index_built = false;
    // Per reference property, the objects whose property names each target.
    core::table::FlatMap<std::string, Positions> reverse;
    // Per property number, the object and position of each reference it
    // states, in store order: one walk of the store serves every property.
    // (An object takes tens of bytes of input: no read reaches 2^32 of them.)
    using Sites = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    std::unique_ptr<std::vector<Sites>> reference_sites;
    std::vector<std::size_t> first_flag;  // per object
    std::vector<std::uint8_t> consumed;   // per property
    // Per property, the object a reference names once it was looked up by
    // the text property_reference gave (kUnresolved before, kNowhere when
    // the set defines none), and the last reference that gave: a caller
    // mostly looks up next the object a reference names.
    static constexpr std::uint32_t kUnresolved = UINT32_MAX, kNowhere = UINT32_MAX - 1;
    std::vector<std::uint32_t> targets;
    std::string_view recent_reference;
    std::size_t recent_site = SIZE_MAX;
    // Names looked up before, by where the caller's text lies (callers
    // mostly pass the same literals); a hit is checked against the name.
    // A name the store holds none of is kept with its text and the number
    // of names then held.
    struct NameMemo {
      const char* data = nullptr;
      std::size_t size = 0;
      std::uint32_t number = 0;
      std::size_t absent = 0;
      std::array<char, 48> text{};
    };
    std::array<NameMemo, 256> name_memo{};
    // Objects looked up before, by where the caller's identity text lies:
    // a handler asks for several values of one object between lookups of
    // others, through the same text. A hit is checked against the object's
    // identity.
    struct ObjectMemo {
      const char* data = nullptr;
      std::size_t size = 0;
      std::uint32_t index = 0;
    };
    std::array<ObjectMemo, 64> object_memo{};
    // Whether any entry was set since the memo was last cleared.
    bool object_memo_used = false;
    bool reverse_in_use = false;
  };
  Caches& caches() const { return caches_; }
  // The object's position by mRID.
  std::optional<std::size_t> position_of(std::string_view mrid) const;

  // Whether the property at `position` of the object at `index` was consumed.
  bool consumed(std::size_t index, std::size_t position) const;
  // Marks it consumed; returns its place among every property of the store.
  std::size_t mark_consumed(std::size_t index, std::size_t position) const;

  // What the store knows of a name, found once when the name is entered.
  struct NameFacts {
    std::string_view text;
    std::uint8_t literal = 0xFF;  // the typed literal kind, 0xFF for none
    bool multi_valued = false;
    bool must_reference = false;
    bool boundary_membership = false;
    // The name that followed this one in the last fragment that stated it.
    std::uint32_t next = UINT32_MAX;
  };
  const NameFacts& name_facts(std::uint32_t name) const { return names_[name]; }

 private:
  std::uint32_t enter_name(std::string_view name);
  const std::string* enter_authority(const std::optional<std::string>& authority);
  void discard_caches();
  // Places every property among all of the store's, for the per-property
  // caches.
  void prepare_sites() const;

  std::vector<CgmesObject> objects_;
  // Object positions by mRID, whose views of kept texts `keys_` holds per
  // object.
  core::table::RecordIndex index_;
  std::vector<std::string_view> keys_;
  static constexpr std::uint32_t kNoName = UINT32_MAX;
  std::vector<NameFacts> names_;
  // The name the last fragment stated first.
  std::uint32_t first_name_ = kNoName;
  // The class of the last fragment: a document states its objects class by
  // class.
  std::string_view last_class_;
  std::uint32_t last_class_id_ = kNoName;
  core::table::FlatMap<std::string_view, std::uint32_t> name_numbers_;
  TextArena arena_;
  std::vector<std::vector<CgmesDocument>> documents_;
  std::vector<std::unique_ptr<const std::string>> authorities_;
  core::table::FlatMap<std::string_view, const std::string*> authority_numbers_;
  std::vector<TextArena> arenas_;
  std::vector<CgmesValue> incoming_;
  mutable Caches caches_;
};

// The four multi-valued associations.
bool is_multi_valued(std::string_view property);
// The reference integrity table.
bool must_reference(std::string_view property);

// The typed literal check of one fragment.
std::optional<TxError> validate_typed_literals(std::string_view class_name, std::string_view mrid,
                                               const std::vector<CgmesProperty>& properties);

namespace read {

std::optional<std::size_t> object_index(const CgmesObjectStore& store, std::string_view mrid);
std::string_view object_id_at(const CgmesObjectStore& store, std::size_t index);
// The class name, a view of the store's.
std::optional<std::string_view> object_class(const CgmesObjectStore& store, std::string_view mrid);
std::string object_name(const CgmesObjectStore& store, std::string_view mrid);
const std::vector<std::size_t>& objects_of_class(const CgmesObjectStore& store,
                                                 std::string_view class_name);
// pypowsybl writes "∞" as the rating of a machine that has none.
bool is_no_rating(std::string_view text);
std::optional<std::string> property_text(const CgmesObjectStore& store, std::string_view mrid,
                                         std::string_view property);
std::optional<std::string> property_reference(const CgmesObjectStore& store, std::string_view mrid,
                                              std::string_view property);
// The same as a view of the store's text.
std::optional<std::string_view> reference_view(const CgmesObjectStore& store,
                                               std::string_view mrid, std::string_view property);
TxResult<std::optional<double>> property_f64(const CgmesObjectStore& store, std::string_view mrid,
                                             std::string_view property);
TxResult<std::optional<bool>> property_bool(const CgmesObjectStore& store, std::string_view mrid,
                                            std::string_view property);
TxResult<std::optional<std::uint32_t>> property_u32(const CgmesObjectStore& store,
                                                    std::string_view mrid,
                                                    std::string_view property);
// The same for the object at `index` and the name numbered `name` (of
// name_number; none where the store holds no such name), found once by the
// caller.
std::optional<std::string> property_text_at(const CgmesObjectStore& store, std::size_t index,
                                            std::optional<std::uint32_t> name);
std::optional<std::string_view> reference_view_at(const CgmesObjectStore& store,
                                                  std::size_t index,
                                                  std::optional<std::uint32_t> name);
TxResult<std::optional<double>> property_f64_at(const CgmesObjectStore& store, std::size_t index,
                                                std::optional<std::uint32_t> name);
TxResult<std::optional<bool>> property_bool_at(const CgmesObjectStore& store, std::size_t index,
                                               std::optional<std::uint32_t> name);
// A reference of the object at `index` with the position of the object it
// names, none where the set defines no such object: found through what the
// reference check kept, without a lookup of the text.
struct ReferenceAt {
  std::string_view text;
  std::optional<std::size_t> target;
};
std::optional<ReferenceAt> reference_at(const CgmesObjectStore& store, std::size_t index,
                                        std::optional<std::uint32_t> name);
std::optional<std::string> limit_type_kind(const CgmesObjectStore& store, std::string_view mrid,
                                           bool cgmes3);
std::vector<std::string> reverse_references(const CgmesObjectStore& store,
                                            std::string_view property, std::string_view target);
// The same as the positions of the objects (a view of the caches: valid
// until they are discarded).
std::span<const std::size_t> referring_objects(const CgmesObjectStore& store,
                                              std::string_view property, std::string_view target);

}  // namespace read

}  // namespace kelvane::tx::format::cgmes
