// The multiconductor distribution network: every element connects conductor
// by conductor to named terminals of its buses, and impedances, admittances,
// powers and bounds are held per conductor or per phase. Units are SI base
// units (V, A, W, var, VA, ohm, S, m, Hz, rad).
//
// A network is a reference-counted handle to one table block. Copies share
// the block; the first change through a handle that shares it copies the
// whole block once (copy on write), and later changes through that handle
// are made in place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/geo/space.hpp"
#include "core/json/value.hpp"
#include "core/memory/optional_box.hpp"

namespace kelvane::dist::model {

// A random-access iterator over a list of texts read by position.
template <class List>
class TextIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = std::string;
  using difference_type = std::ptrdiff_t;
  using pointer = const std::string*;
  using reference = const std::string&;
  TextIterator() = default;
  TextIterator(const List* l, std::size_t i) : l_(l), i_(i) {}
  reference operator*() const { return (*l_)[i_]; }
  pointer operator->() const { return &(*l_)[i_]; }
  reference operator[](difference_type k) const { return (*l_)[at(k)]; }
  TextIterator& operator++() { return ++i_, *this; }
  TextIterator operator++(int) { return TextIterator(l_, i_++); }
  TextIterator& operator--() { return --i_, *this; }
  TextIterator operator--(int) { return TextIterator(l_, i_--); }
  TextIterator& operator+=(difference_type k) { return i_ = at(k), *this; }
  TextIterator& operator-=(difference_type k) { return i_ = at(-k), *this; }
  friend TextIterator operator+(TextIterator a, difference_type k) { return a += k; }
  friend TextIterator operator+(difference_type k, TextIterator a) { return a += k; }
  friend TextIterator operator-(TextIterator a, difference_type k) { return a -= k; }
  friend difference_type operator-(const TextIterator& a, const TextIterator& b) {
    return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
  }
  bool operator==(const TextIterator& o) const { return i_ == o.i_; }
  auto operator<=>(const TextIterator& o) const { return i_ <=> o.i_; }
  std::size_t index() const { return i_; }

 private:
  std::size_t at(difference_type k) const {
    return static_cast<std::size_t>(static_cast<difference_type>(i_) + k);
  }
  const List* l_ = nullptr;
  std::size_t i_ = 0;
};

// One terminal label per conductor of an element, in conductor order, read
// as a list of texts. Up to seven labels that are plain numbers below 1024
// (nearly every map: "1", "2", "3", "4") are held as those numbers inside the
// map, so that such a map takes no allocation and 24 bytes in all; any other
// map keeps its texts in a list on the heap. A label is changed through
// `set`, never through the text it reads as.
class TerminalMap {
 public:
  using value_type = std::string;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = const std::string&;
  using const_reference = const std::string&;
  using const_iterator = TextIterator<TerminalMap>;
  using iterator = const_iterator;

  TerminalMap() = default;
  TerminalMap(std::initializer_list<std::string_view> labels);
  // n copies of one label.
  TerminalMap(std::size_t n, std::string_view label) {
    for (std::size_t i = 0; i < n; ++i) push_back(label);
  }
  TerminalMap(const std::vector<std::string>& labels);
  TerminalMap(std::vector<std::string>&& labels);
  template <class It>
    requires(!std::is_convertible_v<It, std::string_view>)
  TerminalMap(It first, It last) {
    for (; first != last; ++first) push_back(std::string_view(*first));
  }
  TerminalMap(const TerminalMap& o);
  TerminalMap(TerminalMap&& o) noexcept;
  TerminalMap& operator=(const TerminalMap& o);
  TerminalMap& operator=(TerminalMap&& o) noexcept;
  ~TerminalMap();

  std::size_t size() const { return texts_ ? texts_->size() : count_; }
  bool empty() const { return size() == 0; }
  const std::string& operator[](std::size_t i) const {
    return texts_ ? (*texts_)[i] : number_text(codes_[i]);
  }
  const std::string& at(std::size_t i) const;
  const std::string& front() const { return (*this)[0]; }
  const std::string& back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  void push_back(std::string_view label);
  void emplace_back(std::string_view label) { push_back(label); }
  // Adds the label that is the number t written plainly.
  void push_number(std::int64_t t) {
    if (!texts_ && count_ < kInline && t >= 0 && t < kNumbers)
      codes_[count_++] = static_cast<std::uint16_t>(t);
    else
      push_text(std::to_string(t));
  }
  // Label i becomes `label`.
  void set(std::size_t i, std::string_view label);
  const_iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
  const_iterator erase(const_iterator first, const_iterator last);
  const_iterator insert(const_iterator pos, std::string_view label);
  void clear();
  // Labels past n dropped, or empty labels added up to n.
  void resize(std::size_t n);
  void reserve(std::size_t) {}
  template <class It>
  void assign(It first, It last) {
    TerminalMap m(first, last);
    *this = std::move(m);
  }
  // The labels as a list of their own: for a caller that keeps or changes
  // them apart from the map.
  std::vector<std::string> texts() const { return {begin(), end()}; }
  // Whether the labels are all held in place as numbers (so none holds
  // anything but digits).
  bool numbers_in_place() const { return texts_ == nullptr; }
  // The number label i is held as; only while the labels are held in place.
  // Two such labels are the same text exactly when their numbers are equal.
  std::uint16_t number_at(std::size_t i) const { return codes_[i]; }

  bool operator==(const TerminalMap& o) const;
  bool operator==(const std::vector<std::string>& o) const;
  bool operator==(std::initializer_list<std::string_view> o) const;

  static constexpr std::size_t kInline = 7;
  static constexpr std::uint16_t kNumbers = 1024;
  // The text of a number held in place (below kNumbers).
  static const std::string& number_text(std::uint16_t n) { return kNumberTexts[n]; }

 private:
  static const std::array<std::string, kNumbers> kNumberTexts;
  void push_text(std::string label);
  // The number a label is held as in place, or none.
  static std::optional<std::uint16_t> code_of(std::string_view label);
  // Moves the labels into a heap list.
  std::vector<std::string>& spill();
  std::array<std::uint16_t, kInline> codes_{};
  std::uint16_t count_ = 0;
  std::vector<std::string>* texts_ = nullptr;
};
static_assert(sizeof(TerminalMap) == 24);
// Drops every label equal to `label`; the count dropped.
std::size_t erase(TerminalMap& m, std::string_view label);

// A list of texts read where it is held: a terminal map's labels or a list
// of strings, so that a reader of labels takes either without a copy.
class TextList {
 public:
  using const_iterator = TextIterator<TextList>;
  using iterator = const_iterator;

  TextList(const TerminalMap& m) : map_(&m) {}
  TextList(const std::vector<std::string>& v) : list_(&v) {}

  std::size_t size() const { return map_ ? map_->size() : list_->size(); }
  bool empty() const { return size() == 0; }
  const std::string& operator[](std::size_t i) const { return map_ ? (*map_)[i] : (*list_)[i]; }
  const std::string& front() const { return (*this)[0]; }
  const std::string& back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }
  // The terminal map read, or null for a list of strings.
  const TerminalMap* map() const { return map_; }

 private:
  const TerminalMap* map_ = nullptr;
  const std::vector<std::string>* list_ = nullptr;
};
// Source fields without a typed place, sorted by key.
using Extras = core::json::Value::Object;
// A square matrix as a list of rows.
using Matrix = std::vector<std::vector<double>>;
using TextPair = std::pair<std::string, std::string>;
using Floats = std::vector<double>;

// Enumerations; text values in declaration order.
enum class WindingConnection : std::uint8_t { Wye, Delta };
enum class DistConfiguration : std::uint8_t { Wye, Delta, SinglePhase };
enum class IbrTopology : std::uint8_t { SinglePhase, ThreeLeg, FourLeg };
enum class IbrPrimeMover : std::uint8_t { Pv, Battery, Generic, Statcom, Dstatcom };
enum class VoltageAggregation : std::uint8_t { PerPhase, Average };
enum class VoltageReference : std::uint8_t {
  PnPerPhase,
  PpPerPhase,
  PpAveraged,
  PgAveraged,
  PnAveraged,
  PgPerPhase
};
enum class VoltVarReactiveUnit : std::uint8_t { VaFraction, Var };
enum class VoltVarReactiveReference : std::uint8_t { VarMax, VarAvailable };
enum class VoltWattPowerUnit : std::uint8_t { VaFraction, W };
enum class VoltWattPowerReference : std::uint8_t { PAvailable, PMax, SMax };
enum class DistSourceFormat : std::uint8_t { Dss, BmopfJson, PmdJson };
inline constexpr std::size_t kDistSourceFormatCount = 3;
// The recorded texts of the formats, by number.
inline constexpr std::array<std::string_view, kDistSourceFormatCount> kDistSourceFormatTexts{
    "dss", "bmopf-json", "pmd-json"};
// The extras key of a table that keeps its elements' terminal conventions.
inline constexpr std::string_view kTerminalConventionsKey = "bmopf_terminal_conventions";
// Whether the format's names are compared without letter case, and whether
// its loads without a voltage band of their own take the format's default.
constexpr bool names_fold_case(DistSourceFormat f) {
  return f == DistSourceFormat::Dss;
}
constexpr bool has_default_load_band(DistSourceFormat f) {
  return f == DistSourceFormat::Dss;
}
// The formats an unknown name is told to choose from.
inline constexpr std::string_view kDistFormatChoices = "dss, bmopf, or pmd";
enum class DistLocationKind : std::uint8_t { Source, Synthetic, Manual, Derived };

std::string_view text(WindingConnection v);
std::string_view text(DistConfiguration v);
std::string_view text(IbrTopology v);
std::string_view text(IbrPrimeMover v);
std::string_view text(VoltageAggregation v);
std::string_view text(VoltageReference v);
std::string_view text(VoltVarReactiveUnit v);
std::string_view text(VoltVarReactiveReference v);
std::string_view text(VoltWattPowerUnit v);
std::string_view text(VoltWattPowerReference v);
std::string_view text(DistSourceFormat v);
std::string_view text(DistLocationKind v);

// The enumerator whose text is `t` (exact), or none.
template <class E>
std::optional<E> from_text(std::string_view t);

struct DistLocation {
  double x = 0.0;
  double y = 0.0;
  std::optional<DistLocationKind> kind;
  bool operator==(const DistLocation&) const = default;
};

struct DistGeoMeta {
  core::geo::CoordinateSpace space = core::geo::UnknownSpace{};
  std::optional<DistLocationKind> kind;
  bool operator==(const DistGeoMeta&) const = default;
};

// The part of a record that few sources fill, held behind one pointer so
// that the record keeps eight bytes for it: it reads (through `->` or `get`)
// as an empty T while nothing is held, and two parts compare by what they
// read as. `mut` gives the part to change, holding it from then on.
template <class T>
class RarePart {
 public:
  RarePart() = default;
  // Holds v unless it is the empty part.
  RarePart(T v) {
    if (!(v == kEmpty)) box_ = std::move(v);
  }
  const T& get() const { return box_ ? *box_ : kEmpty; }
  const T* operator->() const { return &get(); }
  const T& operator*() const { return get(); }
  T& mut() { return box_ ? *box_ : box_.emplace(); }
  bool operator==(const RarePart& o) const { return get() == o.get(); }

 private:
  static constinit inline const T kEmpty{};
  core::memory::OptionalBox<T> box_;
};

// The bounds a bus rarely states, each absent unless stated.
struct DistBusBounds {
  core::memory::OptionalBox<Floats> v_min_phase;
  core::memory::OptionalBox<Floats> v_max_phase;
  core::memory::OptionalBox<Floats> vpn_min;
  core::memory::OptionalBox<Floats> vpn_max;
  core::memory::OptionalBox<Floats> vpp_min;
  core::memory::OptionalBox<Floats> vpp_max;
  core::memory::OptionalBox<double> vpos_min;
  core::memory::OptionalBox<double> vpos_max;
  core::memory::OptionalBox<double> vneg_max;
  core::memory::OptionalBox<double> vzero_max;
  core::memory::OptionalBox<double> vn_max;
  bool operator==(const DistBusBounds&) const = default;
};

struct DistBus {
  std::string id;
  TerminalMap terminals;
  TerminalMap grounded;
  std::optional<double> v_min;
  std::optional<double> v_max;
  // Read as `bus.bounds->vpn_min`, changed through `bus.bounds.mut()`.
  RarePart<DistBusBounds> bounds;
  std::optional<DistLocation> location;
  Extras extras;
  bool operator==(const DistBus&) const = default;
};

struct DistLineCode {
  std::string name;
  std::uint64_t n_conductors = 0;
  Matrix r_series;
  Matrix x_series;
  Matrix g_from;
  Matrix b_from;
  Matrix g_to;
  Matrix b_to;
  std::optional<Floats> i_max;
  std::optional<Floats> s_max;
  std::optional<std::string> source;
  Extras extras;
  bool operator==(const DistLineCode&) const = default;
};

struct DistLine {
  std::string name;
  std::string bus_from;
  std::string bus_to;
  TerminalMap terminal_map_from;
  TerminalMap terminal_map_to;
  std::string linecode;
  double length = 0.0;
  // Few sources give a line a route or ratings: each is held behind one
  // pointer, read and assigned like an optional.
  core::memory::OptionalBox<std::vector<DistLocation>> route;
  core::memory::OptionalBox<Floats> i_max;
  core::memory::OptionalBox<Floats> s_max;
  Extras extras;
  bool operator==(const DistLine&) const = default;
};
static_assert(sizeof(DistLine) <= 232);

struct DistSwitch {
  std::string name;
  std::string bus_from;
  std::string bus_to;
  TerminalMap terminal_map_from;
  TerminalMap terminal_map_to;
  bool open = false;
  std::optional<Floats> i_max;
  Extras extras;
  bool operator==(const DistSwitch&) const = default;
};

struct DistWinding {
  std::string bus;
  TerminalMap terminal_map;
  WindingConnection conn = WindingConnection::Wye;
  double v_ref = 0.0;
  double s_rating = 0.0;
  double r_pct = 0.0;
  double tap = 1.0;
  std::optional<double> r_neutral{};
  std::optional<double> x_neutral{};
  bool operator==(const DistWinding&) const = default;
};

struct DistTransformer {
  std::string name;
  std::vector<DistWinding> windings;
  Floats xsc_pct;
  std::uint64_t phases = 0;
  Extras extras;
  bool operator==(const DistTransformer&) const = default;
};

// Load voltage models, tagged by "model". Each states the nominal voltage
// per phase at which the powers are stated.
struct ConstantPowerModel {
  Floats v_nom;
  bool operator==(const ConstantPowerModel&) const = default;
};
struct ConstantCurrentModel {
  Floats v_nom;
  bool operator==(const ConstantCurrentModel&) const = default;
};
struct ConstantImpedanceModel {
  Floats v_nom;
  bool operator==(const ConstantImpedanceModel&) const = default;
};
// The shares of a ZIP model, per phase: held out of the load record, as few
// loads have them.
struct ZipShares {
  Floats alpha_z, alpha_i, alpha_p;
  Floats beta_z, beta_i, beta_p;
  bool operator==(const ZipShares&) const = default;
  // The first six of `given` in their written order (alpha_z, alpha_i,
  // alpha_p, beta_z, beta_i, beta_p), each for all `phases`; `given` holds six
  // or more.
  void assign(std::size_t phases, const Floats& given) {
    Floats* const rows[6] = {&alpha_z, &alpha_i, &alpha_p, &beta_z, &beta_i, &beta_p};
    for (std::size_t k = 0; k < 6; ++k) rows[k]->assign(phases, given[k]);
  }
};
struct ZipModel {
  ZipModel() = default;
  explicit ZipModel(Floats v, Floats alpha_z = {}, Floats alpha_i = {}, Floats alpha_p = {},
           Floats beta_z = {}, Floats beta_i = {}, Floats beta_p = {})
      : v_nom(std::move(v)),
        shares(ZipShares{std::move(alpha_z), std::move(alpha_i), std::move(alpha_p),
                         std::move(beta_z), std::move(beta_i), std::move(beta_p)}) {}
  Floats v_nom;
  // Read as `zip.shares->alpha_z`, changed through `zip.shares.mut()`.
  RarePart<ZipShares> shares;
  bool operator==(const ZipModel&) const = default;
};
// The exponents of an exponential model, per phase, held out of the load
// record.
struct ExponentialExponents {
  Floats gamma_p, gamma_q;
  bool operator==(const ExponentialExponents&) const = default;
};
struct ExponentialModel {
  ExponentialModel() = default;
  explicit ExponentialModel(Floats v, Floats gamma_p = {}, Floats gamma_q = {})
      : v_nom(std::move(v)),
        exponents(ExponentialExponents{std::move(gamma_p), std::move(gamma_q)}) {}
  Floats v_nom;
  // Read as `exp.exponents->gamma_p`, changed through `exp.exponents.mut()`.
  RarePart<ExponentialExponents> exponents;
  bool operator==(const ExponentialModel&) const = default;
};
using DistLoadVoltageModel = std::variant<ConstantPowerModel, ConstantCurrentModel,
                                          ConstantImpedanceModel, ZipModel, ExponentialModel>;
static_assert(sizeof(DistLoadVoltageModel) <= 40);
// "constant_power", "constant_current", "constant_impedance", "zip",
// "exponential".
std::string_view voltage_model_text(const DistLoadVoltageModel& m);
const Floats& voltage_model_v_nom(const DistLoadVoltageModel& m);

struct DistLoad {
  std::string name;
  std::string bus;
  TerminalMap terminal_map;
  DistConfiguration configuration = DistConfiguration::Wye;
  Floats p_nom;
  Floats q_nom;
  DistLoadVoltageModel voltage_model = ConstantPowerModel{};
  Extras extras;
  bool operator==(const DistLoad&) const = default;
};

struct DistGenerator {
  std::string name;
  std::string bus;
  TerminalMap terminal_map;
  DistConfiguration configuration = DistConfiguration::Wye;
  Floats p_nom;
  Floats q_nom;
  std::optional<Floats> p_min;
  std::optional<Floats> p_max;
  std::optional<Floats> q_min;
  std::optional<Floats> q_max;
  std::optional<Floats> cost;
  std::optional<Floats> s_max;
  std::optional<Floats> i_max;
  Extras extras;
  bool operator==(const DistGenerator&) const = default;
};

struct DistIbr {
  std::string name;
  std::string bus;
  TerminalMap terminal_map;
  IbrTopology topology = IbrTopology::ThreeLeg;
  IbrPrimeMover prime_mover = IbrPrimeMover::Pv;
  Floats s_max;
  std::optional<Floats> i_max;
  std::optional<double> p_avail;
  std::optional<Floats> p_min;
  std::optional<Floats> p_max;
  std::optional<Floats> q_min;
  std::optional<Floats> q_max;
  std::optional<std::string> control_profile;
  std::optional<VoltageAggregation> voltage_aggregation;
  Extras extras;
  bool operator==(const DistIbr&) const = default;
};

struct PowerFactorControl {
  double pf = 1.0;
  bool operator==(const PowerFactorControl&) const = default;
};
struct VoltVarControl {
  std::optional<VoltageReference> voltage_reference;
  Floats breakpoints;
  Floats q_limits;
  std::optional<VoltVarReactiveUnit> q_unit;
  std::optional<VoltVarReactiveReference> q_ref;
  std::optional<double> p_min_for_q;
  std::optional<double> p_min_for_q_max;
  bool operator==(const VoltVarControl&) const = default;
};
struct VoltWattControl {
  std::optional<VoltageReference> voltage_reference;
  Floats breakpoints;
  Floats p_limits;
  std::optional<VoltWattPowerUnit> p_unit;
  std::optional<VoltWattPowerReference> p_ref;
  bool operator==(const VoltWattControl&) const = default;
};

struct DistControlProfile {
  std::string name{};
  std::optional<PowerFactorControl> power_factor{};
  std::optional<VoltVarControl> volt_var{};
  std::optional<VoltWattControl> volt_watt{};
  Extras extras{};
  bool operator==(const DistControlProfile&) const = default;
};

struct DistShunt {
  std::string name;
  std::string bus;
  TerminalMap terminal_map;
  Matrix g;
  Matrix b;
  Extras extras;
  bool operator==(const DistShunt&) const = default;
};

struct DistCapacitor {
  std::string name;
  std::string bus;
  TerminalMap terminal_map;
  DistConfiguration configuration = DistConfiguration::Wye;
  double q_rated = 0.0;
  double v_nom = 0.0;
  Extras extras;
  bool operator==(const DistCapacitor&) const = default;
};

struct VoltageSource {
  std::string name;
  std::string bus;
  TerminalMap terminal_map;
  Floats v_magnitude;
  Floats v_angle;
  std::optional<Floats> energy_cost_rate;
  Extras extras;
  bool operator==(const VoltageSource&) const = default;
};

// One property of an untyped object; a positional property has no name.
struct UntypedProperty {
  std::optional<std::string> name;
  std::string value;
  bool operator==(const UntypedProperty&) const = default;
};

struct UntypedObject {
  std::string class_name;  // stored as "class"
  std::string name;
  std::vector<UntypedProperty> props;
  bool operator==(const UntypedObject&) const = default;
};

// For each element whose values a reader supplied by default, the names of
// those fields: entries in ascending byte order of their keys, each key with
// its names in the order noted. Keys and names live in one text, so that a
// feeder of many defaulted elements costs a few allocations, not several
// per element.
class SourceDefaults {
  // An iterator over positions of the record (names or entries), giving
  // each as the value the record makes of it.
  template <class V>
  class Cursor {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = V;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = V;
    Cursor() = default;
    Cursor(const SourceDefaults* d, std::size_t i) : d_(d), i_(i) {}
    V operator*() const { return d_->at_position(i_, static_cast<V*>(nullptr)); }
    Cursor& operator++() { return ++i_, *this; }
    Cursor operator++(int) { return Cursor(d_, i_++); }
    difference_type operator-(const Cursor& o) const {
      return static_cast<difference_type>(i_) - static_cast<difference_type>(o.i_);
    }
    bool operator==(const Cursor& o) const { return i_ == o.i_; }

   private:
    const SourceDefaults* d_ = nullptr;
    std::size_t i_ = 0;
  };

 public:
  // The field names of one entry.
  class Fields {
   public:
    using const_iterator = Cursor<std::string_view>;
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::string_view operator[](std::size_t i) const { return d_->field(first_ + i); }
    const_iterator begin() const { return const_iterator(d_, first_); }
    const_iterator end() const { return const_iterator(d_, first_ + count_); }
    bool contains(std::string_view name) const;
    bool operator==(const Fields& o) const;
    bool operator==(const std::vector<std::string>& names) const;

   private:
    friend class SourceDefaults;
    Fields(const SourceDefaults* d, std::size_t first, std::size_t count)
        : d_(d), first_(first), count_(count) {}
    const SourceDefaults* d_;
    std::size_t first_;
    std::size_t count_;
  };
  // One entry: its key and its field names, views of the record.
  struct Entry {
    std::string_view first;
    Fields second;
  };
  using const_iterator = Cursor<Entry>;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, entries_.size()); }
  // The entry of that key, or end().
  const_iterator find(std::string_view key) const;
  // The names of that key; std::out_of_range when it has no entry.
  Fields at(std::string_view key) const;
  // Sets the names of `key` (each kept once), its entry made in key order
  // or its old names replaced. Each call rebuilds the whole record: for a
  // few entries; a reader fills the record with `append_key`.
  void assign(std::string_view key, std::initializer_list<std::string_view> names);

  // Filling in key order: `append_key` opens an entry "<cls>.<name>", whose
  // key must sort after every key held, and `add_field` gives the last entry
  // a name it does not hold yet (std::logic_error for a key out of order
  // or a name with no entry).
  void append_key(std::string_view cls, std::string_view name);
  void add_field(std::string_view name);
  // Whether the last entry's key is "<cls>.<name>".
  bool last_key_is(std::string_view cls, std::string_view name) const;
  // Room for n entries holding `fields` names and `bytes` bytes of text in
  // all (totals, not additions).
  void reserve(std::size_t n, std::size_t fields, std::size_t bytes);
  void clear();

  bool operator==(const SourceDefaults& o) const;

 private:
  struct Span {
    std::size_t at = 0;
    std::size_t size = 0;
  };
  struct Slot {
    Span key;
    std::size_t first = 0;  // its first name in names_
    std::size_t count = 0;
  };
  std::string_view text(Span s) const { return std::string_view(text_).substr(s.at, s.size); }
  std::string_view field(std::size_t i) const { return text(names_[i]); }
  Entry entry(std::size_t i) const {
    const Slot& s = entries_[i];
    return Entry{text(s.key), Fields(this, s.first, s.count)};
  }
  std::string_view at_position(std::size_t i, std::string_view*) const { return field(i); }
  Entry at_position(std::size_t i, Entry*) const { return entry(i); }
  Span hold(std::string_view t);
  // A new last entry keyed by the parts' concatenation.
  void open_entry(std::initializer_list<std::string_view> parts);
  std::string text_;
  std::vector<Slot> entries_;
  std::vector<Span> names_;
};

// The system frequency a network starts with.
inline constexpr double kDefaultBaseFrequency = 60.0;

struct MulticonductorNetworkTables {
  std::optional<std::string> name;
  double base_frequency = kDefaultBaseFrequency;
  std::optional<DistGeoMeta> geo;
  std::vector<DistBus> buses;
  std::vector<DistLineCode> linecodes;
  std::vector<DistLine> lines;
  std::vector<DistSwitch> switches;
  std::vector<DistTransformer> transformers;
  std::vector<DistLoad> loads;
  std::vector<DistGenerator> generators;
  std::vector<DistIbr> ibrs;
  std::vector<DistControlProfile> control_profiles;
  std::vector<DistShunt> shunts;
  std::vector<DistCapacitor> capacitors;
  std::vector<VoltageSource> sources;
  std::vector<UntypedObject> untyped;
  std::vector<TextPair> commands;
  std::vector<TextPair> options;
  std::optional<DistSourceFormat> source_format;
  Extras extras;
  // Not stored: for each element whose values a reader supplied by default,
  // the names of those fields (keys in ascending byte order).
  SourceDefaults source_defaults;

  // Equal in the twenty stored fields: the readers' record of defaults is
  // advice about where the values came from, not part of the network, so a
  // network restored from its stored form equals the one stored.
  friend bool operator==(const MulticonductorNetworkTables& a,
                         const MulticonductorNetworkTables& b) {
    auto stored = [](const MulticonductorNetworkTables& t) {
      return std::tie(t.name, t.base_frequency, t.geo, t.buses, t.linecodes, t.lines, t.switches,
                      t.transformers, t.loads, t.generators, t.ibrs, t.control_profiles, t.shunts,
                      t.capacitors, t.sources, t.untyped, t.commands, t.options, t.source_format,
                      t.extras);
    };
    return stored(a) == stored(b);
  }
};

// Calls `f(bus, terminal_map)` for every terminal an element other than a
// line or switch connects: every transformer winding, and each load,
// generator, inverter-based resource, shunt, capacitor and source.
template <class F>
void for_each_terminal_off_branches(const MulticonductorNetworkTables& t, F&& f) {
  for (const auto& x : t.transformers)
    for (const auto& w : x.windings) f(w.bus, w.terminal_map);
  for (const auto& x : t.loads) f(x.bus, x.terminal_map);
  for (const auto& x : t.generators) f(x.bus, x.terminal_map);
  for (const auto& x : t.ibrs) f(x.bus, x.terminal_map);
  for (const auto& x : t.shunts) f(x.bus, x.terminal_map);
  for (const auto& x : t.capacitors) f(x.bus, x.terminal_map);
  for (const auto& x : t.sources) f(x.bus, x.terminal_map);
}
// Calls `f(bus, terminal_map)` for every terminal an element connects: both
// ends of each line and (unless `with_switches` is false) each switch, then
// those of `for_each_terminal_off_branches`.
template <class F>
void for_each_element_terminal(const MulticonductorNetworkTables& t, F&& f,
                               bool with_switches = true) {
  for (const auto& x : t.lines) f(x.bus_from, x.terminal_map_from), f(x.bus_to, x.terminal_map_to);
  if (with_switches)
    for (const auto& x : t.switches)
      f(x.bus_from, x.terminal_map_from), f(x.bus_to, x.terminal_map_to);
  for_each_terminal_off_branches(t, f);
}

class MulticonductorNetwork {
 public:
  // An empty block: no name, empty tables, the default base frequency.
  MulticonductorNetwork();
  explicit MulticonductorNetwork(MulticonductorNetworkTables tables);

  // Shared, read-only view of the block.
  const MulticonductorNetworkTables& tables() const { return *block_; }
  // Exclusive, writable block: a shared block is deep-copied first.
  MulticonductorNetworkTables& tables_mut();

  // Whether two networks hold the same block (no copy between them).
  bool shares_block_with(const MulticonductorNetwork& other) const {
    return block_ == other.block_;
  }
  // The identity of the block, for tests and diagnostics of sharing.
  const void* block_address() const { return block_.get(); }

  friend bool operator==(const MulticonductorNetwork& a, const MulticonductorNetwork& b) {
    return a.block_ == b.block_ || *a.block_ == *b.block_;
  }

 private:
  std::shared_ptr<MulticonductorNetworkTables> block_;
};

// The table names of the network, in declaration order, and their lengths.
inline constexpr std::array<std::string_view, 13> kTableNames{
    "buses", "linecodes",        "lines",  "switches",   "transformers", "loads",  "generators",
    "ibrs",  "control_profiles", "shunts", "capacitors", "sources",      "untyped"};

}  // namespace kelvane::dist::model
