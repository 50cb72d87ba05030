// Stored operating points: the quantity map (quantity name to identities
// and values) that operating point records, operating point series,
// operating point scenarios and calculation instances carry, the
// "kelvane.OperatingPoint<...>" records, and the conversions between a
// stored quantity map and an operating point over a network.
//
// The quantity map reads as an object only: at most 64 names of at most
// 65536 bytes, each once, kept in ascending byte order; a quantity reads as
// an object of exactly `identities` and `values` or as an array of the two.
// Values follow the stored-float rule ("NaN", "Infinity", "-Infinity").
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "dist/model/network.hpp"
#include "kelvane/stored/codecs.hpp"
#include "kelvane/stored/dist_network.hpp"
#include "kelvane/stored/engine.hpp"
#include "kelvane/stored/network.hpp"
#include "prob/operating/operating_point.hpp"
#include "tx/network/network.hpp"

namespace kelvane::stored {

// The identities of one quantity column. Copies share one list, so the
// columns of a series or scenario set that state the same identities hold
// them once; equality compares the texts.
class IdentityList {
 public:
  using List = std::vector<std::string>;
  IdentityList() = default;
  IdentityList(List ids)  // NOLINT(google-explicit-constructor): a list is its identities
      : shared_(ids.empty() ? nullptr : std::make_shared<const Shared>(std::move(ids))) {}
  IdentityList(std::initializer_list<std::string> ids) : IdentityList(List(ids)) {}

  const List& list() const noexcept { return shared_ ? shared_->ids : empty_list(); }
  operator const List&() const noexcept { return list(); }  // NOLINT(google-explicit-constructor)
  std::size_t size() const noexcept { return list().size(); }
  bool empty() const noexcept { return list().empty(); }
  const std::string& operator[](std::size_t i) const noexcept { return list()[i]; }
  List::const_iterator begin() const noexcept { return list().begin(); }
  List::const_iterator end() const noexcept { return list().end(); }
  // Whether an identity is the empty text.
  bool has_empty() const noexcept { return shared_ && shared_->has_empty; }
  // Whether both hold one list (equal texts, without comparing them).
  bool shares(const IdentityList& o) const noexcept { return shared_ && shared_ == o.shared_; }

  friend bool operator==(const IdentityList& a, const IdentityList& b) {
    return a.shares(b) || a.list() == b.list();
  }
  friend bool operator==(const IdentityList& a, const List& b) { return a.list() == b; }

 private:
  struct Shared {
    explicit Shared(List l) : ids(std::move(l)) {
      for (const auto& id : ids) has_empty = has_empty || id.empty();
    }
    List ids;
    bool has_empty = false;
  };
  static const List& empty_list() noexcept {
    static const List none;
    return none;
  }
  std::shared_ptr<const Shared> shared_;
};

// One quantity column: the element identities and one value per identity.
struct StoredQuantity {
  IdentityList identities;
  std::vector<double> values;
  friend bool operator==(const StoredQuantity&, const StoredQuantity&) = default;
};

// Quantity name to column, in ascending byte order of the names.
using StoredQuantities = std::map<std::string, StoredQuantity, std::less<>>;

// An operating point record: the whole network and the quantities.
template <class Network>
struct StoredOperatingPoint {
  Network network;
  StoredQuantities quantities;
};
using StoredBalancedPoint = StoredOperatingPoint<tx::network::BalancedNetwork>;
using StoredMulticonductorPoint = StoredOperatingPoint<dist::model::MulticonductorNetwork>;

// While one is open on a thread, the quantity maps read there keep, per
// quantity name, the identities read last, and a later column stating the
// same identities shares that list. Collections open one over their entries.
class IdentitySharing {
 public:
  IdentitySharing() noexcept;
  ~IdentitySharing();
  IdentitySharing(const IdentitySharing&) = delete;
  IdentitySharing& operator=(const IdentitySharing&) = delete;

  // The innermost one open on this thread, or null.
  static IdentitySharing* current() noexcept;
  // The identities read last under `name`, or null.
  const IdentityList* last(std::string_view name) const;
  void keep(std::string_view name, const IdentityList& ids);

 private:
  IdentitySharing* outer_;
  std::map<std::string, IdentityList, std::less<>> last_;
};

// The bounds of the quantity map.
inline constexpr std::size_t kMaxQuantities = 64;
inline constexpr std::size_t kMaxQuantityValues = 4194304;

}  // namespace kelvane::stored

namespace kelvane::stored::engine {

// Floats by the value-float rule of calculation records: a number or one of
// "Infinity", "-Infinity", "NaN"; never null.
using ValueF64 = QuickF64<StoredFloat<json::FloatSet::Calculation>>;

// The text road of a list of at most `Max` elements, and its writing half.
template <class C, std::uint64_t Max, const std::string_view& Label>
struct BoundedListText {
  using T = std::vector<typename C::T>;
  static Result<T> read(Reader& r) {
    return json::read_bounded_list(
        r, [](Reader& x) { return C::read(x); }, Max, Label);
  }
  static void write(Writer& w, const T& x) { List<C>::write(w, x); }
  static Tree tree(const T& x) { return List<C>::tree(x); }
  static bool resolve(const T& x, Ptr p) { return List<C>::resolve(x, p); }
};

// A bounded list: an array whose element beyond `Max` is read before it is
// refused, on both roads.
template <class C, std::uint64_t Max, const std::string_view& Label>
struct BoundedList : BoundedListText<C, Max, Label> {
  using T = std::vector<typename C::T>;
  static Result<T> read_buf(Buf& b) {
    if (!b.is_array())
      return json::Error(
          json::msg::invalid_type(json::Found::of(b), json::msg::sequence_at_most(Max, Label)));
    T out;
    for (auto& e : b.as_array()) {
      auto v = C::read_buf(e);
      if (!v.ok()) return std::move(v).error();
      if (out.size() >= Max) return json::Error(json::msg::carries_more_than(Max, Label));
      out.push_back(std::move(*v));
    }
    return out;
  }
};

// A text of at most `Max` bytes.
template <std::uint64_t Max, const std::string_view& Label>
struct BoundedText {
  using T = std::string;
  static Result<T> read(Reader& r) { return json::read_bounded_text(r, Max, Label); }
  static Result<T> read_buf(Buf& b) {
    if (!b.is_string())
      return json::Error(
          json::msg::invalid_type(json::Found::of(b), json::msg::text_at_most(Label, Max)));
    if (b.as_string().size() > Max) return json::Error(json::msg::label_exceeds(Label, Max));
    return std::move(b.as_string());
  }
  static void write(Writer& w, const T& x) { w.string(x); }
  static Tree tree(const T& x) { return Tree(x); }
  static bool resolve(const T& x, Ptr p) { return leaf(x, p); }
};

inline constexpr std::string_view kRecordIdentifierLabel = "record identifier";
inline constexpr std::string_view kCollectionEntriesLabel = "collection entries";
// Identities, scenario ids and time point labels.
using RecordId = BoundedText<65536, kRecordIdentifierLabel>;

inline constexpr std::string_view kIdentitiesLabel = "operating point identities";
inline constexpr std::string_view kValuesLabel = "operating point values";

// The identities of a quantity column.
using IdentityTexts = BoundedList<RecordId, stored::kMaxQuantityValues, kIdentitiesLabel>;
struct Identities : ReadAs<IdentityTexts, stored::IdentityList> {
  using Texts = IdentityTexts;
  static void write(Writer& w, const T& x) { Texts::write(w, x.list()); }
  static Tree tree(const T& x) { return Texts::tree(x.list()); }
  static bool resolve(const T& x, Ptr p) { return Texts::resolve(x.list(), p); }
};

KELVANE_STRICT_TABLE(
    stored::StoredQuantity, "struct StoredQuantity", KELVANE_COLS(Identities, identities),
    col<&R::values, BoundedList<ValueF64, stored::kMaxQuantityValues, kValuesLabel>>("values"));

// The quantity map of operating points, assignments, scenarios and
// instances.
struct Quantities {
  using T = stored::StoredQuantities;
  static Result<T> read(Reader& r);
  static Result<T> read_buf(Buf& b);
  static void write(Writer& w, const T& x);
  static Tree tree(const T& x);
  static bool resolve(const T& x, Ptr p);
};

// The network records as member values.
using BalancedNet = Rec<tx::network::BalancedNetwork>;
using MulticonductorNet = Rec<dist::model::MulticonductorNetwork>;

// The codecs of the two operating point records, defined beside their key
// tables.
KELVANE_DECLARED_RECORD(stored::StoredBalancedPoint);
KELVANE_DECLARED_RECORD(stored::StoredMulticonductorPoint);

}  // namespace kelvane::stored::engine

namespace kelvane::stored {

// The label rule of one quantity map, names in ascending order: a name or
// identity that is empty, or a value count that differs from the identity
// count, gives its message.
std::optional<std::string> check_operating_point_labels(const StoredQuantities& quantities);

// Fills missing component identities of a balanced network (through its own
// handle; tables shared with others are copied first). A network whose
// records all carry an identity is left alone.
void fill_missing_component_ids(tx::network::BalancedNetwork& net);

// EMIT.MODULE.RECORD_CAP for a list of `count` values, over 4194304.
core::Error record_cap_error(std::size_t count);

// Decoding: the operating point over the network (balanced: its missing
// identities filled first) that the quantities state. Identities must be,
// position by position, those the network resolves; boolean quantities
// hold only 0 and 1. Failures are READ.MODULE.INVALID.
core::Result<prob::operating::BalancedOperatingPoint> balanced_operating_point_from_stored(
    tx::network::BalancedNetwork network, const StoredQuantities& quantities);
core::Result<prob::operating::MulticonductorOperatingPoint>
multiconductor_operating_point_from_stored(dist::model::MulticonductorNetwork network,
                                           const StoredQuantities& quantities);

// The same for many quantity maps over one network, in order: the points
// share the network and, when the maps name the same quantities, one
// column table.
core::Result<std::vector<prob::operating::BalancedOperatingPoint>>
balanced_operating_points_from_stored(tx::network::BalancedNetwork network,
                                      const std::vector<const StoredQuantities*>& maps);
core::Result<std::vector<prob::operating::MulticonductorOperatingPoint>>
multiconductor_operating_points_from_stored(dist::model::MulticonductorNetwork network,
                                            const std::vector<const StoredQuantities*>& maps);

// Encoding: the quantity map of a point (float quantities, then the boolean
// ones stored as 1 and 0), each column within the record cap. The balanced
// map takes the identities that `network` (the point's network, identities
// filled) resolves; a column of another length is READ.MODULE.INVALID.
core::Result<StoredQuantities> balanced_quantities_to_stored(
    const prob::operating::BalancedOperatingPoint& point,
    const tx::network::BalancedNetwork& network);
core::Result<StoredQuantities> multiconductor_quantities_to_stored(
    const prob::operating::MulticonductorOperatingPoint& point);
// The maps of many points over one network, in order; the first failure
// ends the walk.
core::Result<std::vector<StoredQuantities>> balanced_quantities_to_stored(
    std::span<const prob::operating::BalancedOperatingPoint* const> points,
    const tx::network::BalancedNetwork& network);

// The records of a point (the balanced network with its identities filled).
core::Result<StoredBalancedPoint> balanced_point_to_stored(
    const prob::operating::BalancedOperatingPoint& point);
core::Result<StoredMulticonductorPoint> multiconductor_point_to_stored(
    const prob::operating::MulticonductorOperatingPoint& point);

}  // namespace kelvane::stored
