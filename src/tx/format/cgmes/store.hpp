// The object store of one CGMES profile set: every object by mRID with all
// values any document stated for it, the merge rules, the reference check and
// the accessors, which record what they read so that what no reader used can
// be reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/table/flat_table.hpp"
#include "tx/network/tx_error.hpp"

namespace kelvane::tx::format::cgmes {

enum class CgmesPropertyKind : std::uint8_t { Literal, Reference };

struct CgmesProperty {
  std::string name;
  CgmesPropertyKind kind = CgmesPropertyKind::Literal;
  std::string value;
  bool is_reference() const { return kind == CgmesPropertyKind::Reference; }
};

struct CgmesObjectFragment {
  std::string class_name;
  std::string mrid;
  std::vector<CgmesProperty> properties;
  bool defined_by_rdf_id = false;
};

struct CgmesObject {
  std::string mrid;
  std::string class_name;
  std::vector<CgmesProperty> properties;
  std::optional<std::string> authority;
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

class CgmesObjectStore {
 public:
  // Merging. Discards the caches. `boundary` tells a boundary set document
  // (EQ_BD, TP_BD) from a model document: an object defined by both is one
  // object with the model's values over the boundary set's; defined twice by
  // the same side it is refused.
  std::optional<TxError> merge_fragment(CgmesObjectFragment fragment,
                                        const std::optional<std::string>& authority,
                                        bool boundary = false);
  // The reference check of the finished store.
  std::optional<TxError> check_references() const;

  const std::vector<CgmesObject>& objects() const { return objects_; }
  std::size_t size() const { return objects_.size(); }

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
    using Positions = core::table::FlatMap<std::string, std::vector<std::size_t>>;
    std::unique_ptr<Positions> class_index;  // objects by class name
    // Per reference property, the objects whose property names each target.
    core::table::FlatMap<std::string, Positions> reverse;
    // Per property name, the object and position of each reference it
    // states, in store order: one walk of the store serves every property.
    // (An object takes tens of bytes of input: no read reaches 2^32 of them.)
    using Sites = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    std::unique_ptr<core::table::FlatMap<std::string, Sites>> reference_sites;
    std::vector<std::size_t> first_flag;  // per object
    std::vector<std::uint8_t> consumed;   // per property
    bool reverse_in_use = false;
  };
  Caches& caches() const { return caches_; }
  // The object's position by mRID.
  using ObjectIndex = core::table::FlatMap<std::string, std::size_t>;
  const ObjectIndex& index() const { return index_; }

  // Whether the property at `position` of the object at `index` was consumed.
  bool consumed(std::size_t index, std::size_t position) const;
  void mark_consumed(std::size_t index, std::size_t position) const;

 private:
  std::vector<CgmesObject> objects_;
  ObjectIndex index_;
  mutable Caches caches_;
};

// The four multi-valued associations.
bool is_multi_valued(std::string_view property);
// The reference integrity table.
bool must_reference(std::string_view property);

// Merges incoming properties into a list by the merge rules.
std::optional<TxError> merge_properties(std::string_view mrid, std::vector<CgmesProperty>& target,
                                        std::vector<CgmesProperty> incoming);

// The typed literal check of one fragment.
std::optional<TxError> validate_typed_literals(std::string_view class_name, std::string_view mrid,
                                               const std::vector<CgmesProperty>& properties);

namespace read {

std::optional<std::size_t> object_index(const CgmesObjectStore& store, std::string_view mrid);
const std::string& object_id_at(const CgmesObjectStore& store, std::size_t index);
std::optional<std::string> object_class(const CgmesObjectStore& store, std::string_view mrid);
std::string object_name(const CgmesObjectStore& store, std::string_view mrid);
const std::vector<std::size_t>& objects_of_class(const CgmesObjectStore& store,
                                                 std::string_view class_name);
std::optional<std::string> property_text(const CgmesObjectStore& store, std::string_view mrid,
                                         std::string_view property);
std::optional<std::string> property_reference(const CgmesObjectStore& store, std::string_view mrid,
                                              std::string_view property);
TxResult<std::optional<double>> property_f64(const CgmesObjectStore& store, std::string_view mrid,
                                             std::string_view property);
TxResult<std::optional<bool>> property_bool(const CgmesObjectStore& store, std::string_view mrid,
                                            std::string_view property);
TxResult<std::optional<std::uint32_t>> property_u32(const CgmesObjectStore& store,
                                                    std::string_view mrid,
                                                    std::string_view property);
std::optional<std::string> limit_type_kind(const CgmesObjectStore& store, std::string_view mrid,
                                           bool cgmes3);
std::vector<std::string> reverse_references(const CgmesObjectStore& store,
                                            std::string_view property, std::string_view target);

}  // namespace read

}  // namespace kelvane::tx::format::cgmes
