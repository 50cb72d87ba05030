/*
 * Reads, checks, converts and writes stored collections: time series and scenario sets over
 * networks, operating points or series of these. The tables lay out each record for the record
 * engine, and one variant holds whichever collection is present, with std::monostate for none. On
 * the way in, a kind number picks the alternative, check_collection states the first broken rule
 * as text, and collection_from_stored builds the ModuleValue. On the way out, collection_to_stored
 * picks the stored type by the text of the element type. Operating points are stored as one base
 * network plus the quantities of each entry, so encoding first compares their networks.
 */
#include "kelvane/stored/collections.hpp"

#include <memory>
#include <set>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/diagnostic/codes.hpp"
#include "core/ident/ident.hpp"
#include "core/module/record_checks.hpp"
#include "kelvane/stored/dist_network.hpp"
#include "kelvane/stored/network.hpp"
#include "prob/collect/dynamic.hpp"

namespace kelvane::stored::engine {

// The u32 codec admits nanos up to 4294967295 while reading. The tighter limit of one second
// belongs to time_point_rule, which runs over the finished record.
KELVANE_STRICT_TABLE(core::collect::Duration, "struct Duration", KELVANE_COLS(U64, secs),
                     KELVANE_COLS(U32, nanos));

// The label reads as a RecordId, and a JSON null for duration becomes none through Opt. Whether
// the label is empty is asked later, by time_point_rule.
KELVANE_STRICT_TABLE(core::collect::TimePoint, "struct TimePoint", KELVANE_COLS(RecordId, label),
                     KELVANE_COLS_WITH((Opt<Rec<core::collect::Duration>>, Mark::Optional,
                                        Put::OmitAbsent),
                                       duration));

// Lists of time points, values and scenarios share the bound 65536 and one label, where the plain
// List codec has no bound. Each list is bounded by itself, so equal lengths of two sibling lists
// are a matter for check_series.
template <class C>
using Entries = BoundedList<C, 65536, kCollectionEntriesLabel>;

// The codec of a network kind, or of a stored series.
template <class V>
struct ValueCodec {
  using type = Rec<V>;
};
// Networks have codecs of their own, so both kinds need a specialization. Without one, the primary
// template would send the network to Rec and look for a record table.
template <>
struct ValueCodec<stored::BNet> {
  using type = BalancedNet;
};
template <>
struct ValueCodec<stored::MNet> {
  using type = MulticonductorNet;
};
template <class V>
using ValueOf = typename ValueCodec<V>::type;

// One template table serves both network kinds, since ValueOf picks the element codec. Position i
// of values belongs to position i of time_points; the table does not tie the two lengths together.
KELVANE_STRICT_TEMPLATE_TABLE(N, stored::StoredTimeSeries<N>, "struct StoredTimeSeries",
                              KELVANE_COLS(Entries<Rec<core::collect::TimePoint>>, time_points),
                              KELVANE_COLS(Entries<ValueOf<N>>, values));

KELVANE_STRICT_TABLE(stored::StoredAssignment, "struct StoredOperatingPointAssignment",
                     KELVANE_COLS(Quantities, quantities));

// The network stands once beside the lists, and each entry of values holds quantities alone. It is
// optional because an empty series has no point to take a network from.
KELVANE_STRICT_TEMPLATE_TABLE(N, stored::StoredPointSeries<N>,
                              "struct StoredOperatingPointTimeSeries",
                              KELVANE_COLS_WITH((Opt<ValueOf<N>>, Mark::Optional, Put::OmitAbsent),
                                                network),
                              KELVANE_COLS(Entries<Rec<core::collect::TimePoint>>, time_points),
                              KELVANE_COLS(Entries<Rec<stored::StoredAssignment>>, values));

// The value may be a network or a whole stored series. ValueOf resolves a series to Rec, so the
// series tables above are used again inside a scenario.
KELVANE_STRICT_TEMPLATE_TABLE(V, stored::StoredScenario<V>, "struct StoredScenario",
                              KELVANE_COLS(RecordId, id),
                              KELVANE_COLS_WITH((Opt<ValueF64>, Mark::Optional, Put::OmitAbsent),
                                                probability),
                              KELVANE_COLS(ValueOf<V>, value));

KELVANE_STRICT_TEMPLATE_TABLE(V, stored::StoredScenarioSet<V>, "struct StoredScenarioSet",
                              KELVANE_COLS(Entries<Rec<stored::StoredScenario<V>>>, scenarios));

// Takes the place of StoredScenario for operating points: it carries quantities instead of a full
// value, as the network is held by the set around it.
KELVANE_STRICT_TABLE(stored::StoredPointScenario, "struct StoredOperatingPointScenario",
                     KELVANE_COLS(RecordId, id),
                     KELVANE_COLS_WITH((Opt<ValueF64>, Mark::Optional, Put::OmitAbsent),
                                       probability),
                     KELVANE_COLS(Quantities, quantities));

KELVANE_STRICT_TEMPLATE_TABLE(N, stored::StoredPointScenarioSet<N>,
                              "struct StoredOperatingPointScenarioSet",
                              KELVANE_COLS_WITH((Opt<ValueOf<N>>, Mark::Optional, Put::OmitAbsent),
                                                network),
                              KELVANE_COLS(Entries<Rec<stored::StoredPointScenario>>, scenarios));

}  // namespace kelvane::stored::engine

namespace kelvane::stored {

namespace codes = core::diagnostic::codes;
namespace op = prob::operating;
using namespace engine;
using prob::value::ModuleValue;

// ---------------------------------------------------------------------------
// Records.

constexpr const char* kNotCollection = "not a stored collection kind";

// The entries' columns that state the same identities share one list.
Result<StoredCollection> read_collection(std::size_t kind, Reader& r) {
  // The object takes effect through its lifetime, as nothing else refers to it. It has to stay a
  // named local that lives until the read returns; a temporary would end before the first entry is
  // read.
  IdentitySharing sharing;
  // Alternative 0 is std::monostate, hence the + 1: the first collection kind reads alternative 1,
  // and the kind two after it reads alternative 3. An index of 0 or past the last alternative
  // matches nothing in the walk, which starts at 1, and ends in the refusal text.
  return read_alternative<StoredCollection>(kind - kFirstCollectionKind + 1, r, kNotCollection);
}
Result<StoredCollection> read_collection_buffered(std::size_t kind, Buf& b) {
  IdentitySharing sharing;
  return read_alternative<StoredCollection>(kind - kFirstCollectionKind + 1, b, kNotCollection);
}

void write_collection(Writer& w, const StoredCollection& c) {
  write_alternative(w, c);
}
Tree collection_to_json_value(const StoredCollection& c) {
  return alternative_tree(c);
}
// An empty collection is named by the empty pointer alone; any other is resolved by the codec of
// its record.
bool collection_resolves(const StoredCollection& c, Ptr p) {
  return alternative_resolves(c, p);
}

namespace {

std::size_t network_guess(const BNet& n) { return network_size_guess(n); }
std::size_t network_guess(const MNet& n) { return multiconductor_size_guess(n); }
// Estimates text length from a flat cost per column and per identity, without writing anything. A
// single column with a two-letter name and three identities gives 64 + 96 + 2 + 56 * 4 = 386.
std::size_t quantities_guess(const StoredQuantities& q) {
  std::size_t n = 64;
  for (const auto& [name, col] : q) n += 96 + name.size() + 56 * (col.identities.size() + 1);
  return n;
}
template <class N>
std::size_t guess(const N& n) requires std::is_same_v<N, BNet> || std::is_same_v<N, MNet> {
  return network_guess(n);
}
// Ten time points count 64 + 960 = 1024 before the networks are added. Labels are not measured, so
// the result is an estimate and no upper bound.
template <class N>
std::size_t guess(const StoredTimeSeries<N>& s) {
  std::size_t n = 64 + 96 * s.time_points.size();
  for (const auto& v : s.values) n += network_guess(v);
  return n;
}
// The base network is counted once, as it is stored once, and an absent one adds nothing.
template <class N>
std::size_t guess(const StoredPointSeries<N>& s) {
  std::size_t n = 64 + 96 * s.time_points.size() + (s.network ? network_guess(*s.network) : 0);
  for (const auto& v : s.values) n += quantities_guess(v.quantities);
  return n;
}
// The inner guess resolves by overload to the network or the series form, so a set of series adds
// up the estimates of its nested series.
template <class V>
std::size_t guess(const StoredScenarioSet<V>& s) {
  std::size_t n = 64;
  for (const auto& sc : s.scenarios) n += 128 + sc.id.size() + guess(sc.value);
  return n;
}
template <class N>
std::size_t guess(const StoredPointScenarioSet<N>& s) {
  std::size_t n = 64 + (s.network ? network_guess(*s.network) : 0);
  for (const auto& sc : s.scenarios) n += 128 + sc.id.size() + quantities_guess(sc.quantities);
  return n;
}

}  // namespace

std::size_t collection_size_guess(const StoredCollection& c) {
  return std::visit(
      [](const auto& x) -> std::size_t {
        // None needs its own branch because no guess overload takes std::monostate.
        if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::monostate>)
          return 128;
        else
          return guess(x);
      },
      c);
}

// ---------------------------------------------------------------------------
// Value checks.

namespace {

// Returns the text of the first broken rule, or none when all points pass. For one point the label
// is tested before the duration, so the duration message has a label to quote.
std::optional<std::string> time_point_rule(const std::vector<core::collect::TimePoint>& points) {
  for (const auto& tp : points) {
    if (tp.label.empty()) return "time point label cannot be empty";
    // A remainder of 999999999 passes and 1000000000 is refused, since that would be a full
    // second. A point without a duration skips the test.
    if (tp.duration && tp.duration->nanos > 999'999'999)
      return "time point `" + tp.label + "` has an invalid nanosecond remainder " +
             std::to_string(tp.duration->nanos);
  }
  return std::nullopt;
}

template <class N>
std::optional<std::string> check_series(const StoredTimeSeries<N>& s) {
  // Lengths are compared before the points are looked at, so three values over two points report
  // the counts even if a label is empty too.
  if (s.values.size() != s.time_points.size())
    return "time series has " + std::to_string(s.values.size()) + " values for " +
           std::to_string(s.time_points.size()) + " time points";
  return time_point_rule(s.time_points);
}

template <class N>
std::optional<std::string> check_series(const StoredPointSeries<N>& s) {
  // Here the time points are examined before the lengths, the reverse of the network series above.
  // Swapping the two would change which message a doubly broken series gets.
  if (auto f = time_point_rule(s.time_points)) return f;
  if (s.values.size() != s.time_points.size())
    return "operating point time series has " + std::to_string(s.values.size()) + " values for " +
           std::to_string(s.time_points.size()) + " time points";
  // Network and entries come together or not at all. By now both lists have the same length, so
  // time_points stands for values as well in these two tests.
  if (!s.time_points.empty() && !s.network)
    return std::string("a nonempty operating point time series needs its base network");
  if (s.time_points.empty() && s.network)
    return std::string("an empty operating point time series cannot carry a network");
  for (const auto& a : s.values)
    if (auto f = check_operating_point_labels(a.quantities)) return f;
  return std::nullopt;
}

// The set holds views into the ids of the stored scenarios, so those strings have to stay in place
// and unchanged while the walk over them runs.
std::optional<std::string> check_scenario_id(const std::string& id,
                                             std::set<std::string_view>& seen) {
  if (id.empty()) return std::string("scenario id cannot be empty");
  // The failed insertion is itself the duplicate test. With the ids a, b, a the third call finds a
  // present and names it.
  if (!seen.insert(id).second) return "duplicate scenario id `" + id + "`";
  return std::nullopt;
}

template <class N>
std::optional<std::string> check_set(const StoredScenarioSet<N>& s) {
  std::set<std::string_view> seen;
  for (const auto& sc : s.scenarios) {
    if (auto f = check_scenario_id(sc.id, seen)) return f;
    // Series as scenario values have rules of their own and go through check_series; for a network
    // value the id is the only thing tested here. The branch is settled at compile time because
    // check_series has no overload for networks.
    if constexpr (!std::is_same_v<N, BNet> && !std::is_same_v<N, MNet>)
      if (auto f = check_series(sc.value)) return f;
  }
  return std::nullopt;
}

template <class N>
std::optional<std::string> check_set(const StoredPointScenarioSet<N>& s) {
  // The presence of the network is settled before the walk, so a set that breaks this rule reports
  // it ahead of any bad id or label.
  if (s.scenarios.empty() && s.network)
    return std::string("an empty operating point scenario set cannot carry a network");
  if (!s.scenarios.empty() && !s.network)
    return std::string("a nonempty operating point scenario set needs its base network");
  std::set<std::string_view> seen;
  for (const auto& sc : s.scenarios) {
    if (auto f = check_scenario_id(sc.id, seen)) return f;
    if (auto f = check_operating_point_labels(sc.quantities)) return f;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_collection(const StoredCollection& c) {
  return std::visit(
      [](const auto& x) -> std::optional<std::string> {
        using R = std::decay_t<decltype(x)>;
        // Sets are told from series by having a member named scenarios. A new alternative without
        // that member lands in check_series and needs an overload there to compile.
        if constexpr (std::is_same_v<R, std::monostate>)
          return std::nullopt;
        else if constexpr (requires { x.scenarios; })
          return check_set(x);
        else
          return check_series(x);
      },
      c);
}

// ---------------------------------------------------------------------------
// Element kinds and their type names.

namespace {

core::Error invalid_text(std::string message) {
  return core::Error::from_registry(codes::READ_MODULE_INVALID, std::move(message));
}
// Rewraps an error raised by another module under READ_MODULE_INVALID and keeps its displayed text
// as the message.
core::Error restated(const core::Error& e) { return invalid_text(e.fmt_display()); }

// Gathers what differs between the two network kinds, so the templates below can be written once.
// The names given here are compared with element types while encoding, and must stay equal to the
// texts those values carry.
template <class N>
struct NetKind;
template <>
struct NetKind<BNet> {
  using Point = op::BalancedOperatingPoint;
  static constexpr std::string_view network = "kelvane.BalancedNetwork";
  static constexpr std::string_view point = "kelvane.OperatingPoint<kelvane.BalancedNetwork>";
  // A quick test that two networks share their content. A false answer does not prove a
  // difference; first_other_network then compares the compact texts.
  static bool shares(const BNet& a, const BNet& b) { return a.same_body(b); }
  static std::string compact(const BNet& n) { return network_compact(n); }
  static void fill(BNet& n) { fill_missing_component_ids(n); }
};
template <>
struct NetKind<MNet> {
  using Point = op::MulticonductorOperatingPoint;
  static constexpr std::string_view network = "kelvane.MulticonductorNetwork";
  static constexpr std::string_view point =
      "kelvane.OperatingPoint<kelvane.MulticonductorNetwork>";
  static bool shares(const MNet& a, const MNet& b) { return a.shares_block_with(b); }
  static std::string compact(const MNet& n) { return multiconductor_compact(n); }
  // Does nothing, so that shared code can call fill for either kind without a branch.
  static void fill(MNet&) {}
};

std::string series_type(std::string_view element) {
  return "kelvane.TimeSeries<" + std::string(element) + ">";
}
std::string set_type(std::string_view element) {
  return "kelvane.ScenarioSet<" + std::string(element) + ">";
}

core::Error element_type_error(std::string_view declared, const ModuleValue& v) {
  return invalid_text("collection declares `" + std::string(declared) +
                      "` elements but contains `" + std::string(v.type_name()) + "`");
}

// ---------------------------------------------------------------------------
// Decoding.

core::Result<std::vector<core::collect::TimePoint>> time_points_from_stored(
    std::vector<core::collect::TimePoint> points) {
  // Each label is moved out, checked and moved back in, and the first refused one ends the
  // conversion. The vector is taken by value because its labels are consumed.
  for (auto& tp : points) {
    auto label = core::ident::check_time_point_label(std::move(tp.label));
    if (!label) return restated(label.error());
    tp.label = std::move(*label);
  }
  return points;
}

// The pointers lead into the entries of values, which must outlive the result and must not be
// resized while it is in use.
std::vector<const StoredQuantities*> maps_of(const std::vector<StoredAssignment>& values) {
  std::vector<const StoredQuantities*> maps;
  maps.reserve(values.size());
  for (const auto& a : values) maps.push_back(&a.quantities);
  return maps;
}

// Takes the network by value so that callers can give theirs away, and decodes all maps against it
// in one call. Point i of the result belongs to map i.
template <class N>
core::Result<std::vector<typename NetKind<N>::Point>> points_of(
    N network, const std::vector<const StoredQuantities*>& maps) {
  if constexpr (std::is_same_v<N, BNet>)
    return balanced_operating_points_from_stored(std::move(network), maps);
  else
    return multiconductor_operating_points_from_stored(std::move(network), maps);
}

template <class N>
core::Result<prob::collect::DynamicTimeSeries> series_value(StoredTimeSeries<N> s) {
  auto points = time_points_from_stored(std::move(s.time_points));
  if (!points) return std::move(points).error();
  // Counts are compared before any component ids are filled in, so a mismatched series ends
  // without that work.
  if (points->size() != s.values.size())
    return restated(core::collect::time_series_shape_error(s.values.size(), points->size()));
  for (auto& n : s.values) NetKind<N>::fill(n);
  std::string element(NetKind<N>::network);
  // The type text is built while element still holds its value, because both strings are moved
  // into the result below.
  std::string type = series_type(element);
  return prob::collect::DynamicTimeSeries{
      std::move(element), std::move(type),
      core::collect::SharedList<core::collect::TimePoint>(std::move(*points)),
      prob::collect::SeriesValues(core::collect::SharedList<N>(std::move(s.values)))};
}

template <class N>
core::Result<prob::collect::DynamicTimeSeries> series_value(StoredPointSeries<N> s) {
  using Point = typename NetKind<N>::Point;
  auto points = time_points_from_stored(std::move(s.time_points));
  if (!points) return std::move(points).error();
  std::vector<Point> values;
  // Without a network nothing is decoded and values stays empty. Two time points and no network
  // therefore end in the shape error below, with 0 values against 2 points.
  if (s.network) {
    // The network is moved out while the maps still point into s.values; they are separate
    // members, so the move leaves the maps intact.
    auto decoded = points_of(std::move(*s.network), maps_of(s.values));
    if (!decoded) return std::move(decoded).error();
    values = std::move(*decoded);
  }
  if (points->size() != values.size())
    return restated(core::collect::time_series_shape_error(values.size(), points->size()));
  std::string element(NetKind<N>::point);
  std::string type = series_type(element);
  return prob::collect::DynamicTimeSeries{
      std::move(element), std::move(type),
      core::collect::SharedList<core::collect::TimePoint>(std::move(*points)),
      prob::collect::SeriesValues(core::collect::SharedList<Point>(std::move(values)))};
}

// Brings a network or a series to the common ModuleValue that scenario sets hold. A network is
// filled first, just as the entries of a network series are.
template <class V>
core::Result<ModuleValue> scenario_value(V v) {
  if constexpr (std::is_same_v<V, BNet> || std::is_same_v<V, MNet>) {
    NetKind<V>::fill(v);
    return ModuleValue(std::move(v));
  } else {
    auto s = series_value(std::move(v));
    if (!s) return std::move(s).error();
    return ModuleValue(std::move(*s));
  }
}

// Gives the element type of a scenario set by its stored value type. The series names are literals
// because the result is a view: the string built by series_type would be gone on return. Each has
// to match what series_type yields, for instance kelvane.TimeSeries<kelvane.BalancedNetwork>,
// since collection_to_stored compares against these texts.
template <class V>
std::string_view element_of() {
  if constexpr (std::is_same_v<V, BNet> || std::is_same_v<V, MNet>) return NetKind<V>::network;
  if constexpr (std::is_same_v<V, StoredTimeSeries<BNet>>)
    return "kelvane.TimeSeries<kelvane.BalancedNetwork>";
  if constexpr (std::is_same_v<V, StoredTimeSeries<MNet>>)
    return "kelvane.TimeSeries<kelvane.MulticonductorNetwork>";
  if constexpr (std::is_same_v<V, StoredPointSeries<BNet>>)
    return "kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.BalancedNetwork>>";
  if constexpr (std::is_same_v<V, StoredPointSeries<MNet>>)
    return "kelvane.TimeSeries<kelvane.OperatingPoint<kelvane.MulticonductorNetwork>>";
  return {};
}

// The scenario rule over the converted scenarios, then the set value.
core::Result<ModuleValue> scenario_set_value(
    std::string_view element, std::vector<core::collect::Scenario<ModuleValue>> list) {
  // The rule is checked on ids and probabilities alone, and the resulting index is stored with the
  // set. Positions must not change afterwards, so the list is moved in as it stands.
  std::vector<core::collect::ScenarioKey> keys;
  keys.reserve(list.size());
  for (const auto& s : list) keys.push_back(core::collect::ScenarioKey{s.id, s.probability});
  auto index = core::collect::check_scenario_rule(keys);
  if (!index) return restated(index.error());
  return ModuleValue(prob::collect::DynamicScenarioSet{
      std::string(element), set_type(element),
      core::collect::SharedList<core::collect::Scenario<ModuleValue>>(std::move(list)),
      std::make_shared<const core::collect::ScenarioIndex>(std::move(*index))});
}

core::Result<std::string> scenario_id(std::string id) {
  auto checked = core::module::check_scenario_id(std::move(id));
  if (!checked) return restated(checked.error());
  return std::move(*checked).into_string();
}

template <class V>
core::Result<ModuleValue> set_value(StoredScenarioSet<V> s) {
  std::vector<core::collect::Scenario<ModuleValue>> list;
  list.reserve(s.scenarios.size());
  for (auto& sc : s.scenarios) {
    // Id before value, scenario by scenario: the error returned is that of the earliest faulty
    // scenario, and within it the id goes first.
    auto id = scenario_id(std::move(sc.id));
    if (!id) return std::move(id).error();
    auto v = scenario_value(std::move(sc.value));
    if (!v) return std::move(v).error();
    list.push_back(
        core::collect::Scenario<ModuleValue>{std::move(*id), sc.probability, std::move(*v)});
  }
  return scenario_set_value(element_of<V>(), std::move(list));
}

template <class N>
core::Result<ModuleValue> set_value(StoredPointScenarioSet<N> s) {
  std::vector<core::collect::Scenario<ModuleValue>> list;
  if (s.network) {
    // The points are decoded together; a bad identity ends the walk where
    // its scenario stands.
    std::size_t good = 0;
    // Kept instead of returned at once, because a scenario ahead of the bad id may hold quantities
    // that fail to decode, and that earlier failure takes precedence.
    std::optional<core::Error> id_fault;
    std::vector<std::string> ids;
    ids.reserve(s.scenarios.size());
    for (auto& sc : s.scenarios) {
      auto id = scenario_id(std::move(sc.id));
      if (!id) {
        id_fault = std::move(id).error();
        break;
      }
      ids.push_back(std::move(*id));
      ++good;
    }
    std::vector<const StoredQuantities*> maps;
    maps.reserve(good);
    // Covers only the scenarios ahead of a bad id. If the third of five ids is refused, good is 2
    // and the maps of scenarios 0 and 1 are decoded. The ids were moved out before this, while the
    // quantities are still in place.
    for (std::size_t i = 0; i < good; ++i) maps.push_back(&s.scenarios[i].quantities);
    auto points = points_of(std::move(*s.network), maps);
    // The decoding error goes ahead of id_fault. Reversing these two returns would report a later
    // scenario before an earlier one.
    if (!points) return std::move(points).error();
    if (id_fault) return std::move(*id_fault);
    list.reserve(good);
    for (std::size_t i = 0; i < good; ++i)
      list.push_back(core::collect::Scenario<ModuleValue>{
          std::move(ids[i]), s.scenarios[i].probability, ModuleValue(std::move((*points)[i]))});
  }
  return scenario_set_value(NetKind<N>::point, std::move(list));
}

}  // namespace

core::Result<ModuleValue> collection_from_stored(StoredCollection c) {
  return std::visit(
      [](auto&& x) -> core::Result<ModuleValue> {
        using R = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<R, std::monostate>) {
          return invalid_text("not a stored collection");
        } else if constexpr (requires { x.scenarios; }) {
          // The visited variant is given up by the caller, so each record is moved on and its
          // networks and lists need not be copied here.
          return set_value(std::move(x));
        } else {
          auto s = series_value(std::move(x));
          if (!s) return std::move(s).error();
          return ModuleValue(std::move(*s));
        }
      },
      std::move(c));
}

// ---------------------------------------------------------------------------
// Encoding.

namespace {

// The first position whose network is written differently from the
// first's. A network sharing the tables of the first, or of the entry
// before it (which matched), is not written.
template <class N>
std::optional<std::size_t> first_other_network(const std::vector<const N*>& nets) {
  // Filled at the first comparison that needs it, so a collection whose networks all share their
  // tables writes no text at all.
  std::optional<std::string> first;
  for (std::size_t i = 1; i < nets.size(); ++i) {
    // Comparing with the entry before is enough because that one already matched the first. Take
    // A, B, B, C with separate tables but equal text in A and B: entry 1 is written and matches,
    // entry 2 shares with entry 1 and is skipped, entry 3 differs and 3 is returned.
    if (NetKind<N>::shares(*nets[i], *nets[0]) || NetKind<N>::shares(*nets[i], *nets[i - 1]))
      continue;
    if (!first) first = NetKind<N>::compact(*nets[0]);
    if (NetKind<N>::compact(*nets[i]) != *first) return i;
  }
  return std::nullopt;
}

core::Error other_network(std::size_t i) {
  return invalid_text("operating point collection entry " + std::to_string(i) +
                      " uses a different base network");
}

// Result i belongs to point i, and callers pair them by position. The balanced kind is converted
// in one call against the filled base; the multiconductor kind goes point by point and stops at
// the first failure.
template <class N>
core::Result<std::vector<StoredQuantities>> stored_maps(
    const std::vector<const typename NetKind<N>::Point*>& points, const N& base) {
  if constexpr (std::is_same_v<N, BNet>) {
    return balanced_quantities_to_stored(points, base);
  } else {
    std::vector<StoredQuantities> out;
    out.reserve(points.size());
    for (const auto* p : points) {
      auto q = multiconductor_quantities_to_stored(*p);
      if (!q) return std::move(q).error();
      out.push_back(std::move(*q));
    }
    return out;
  }
}

// The points' shared base network (filled), or the position of the first
// point over another one.
template <class N>
core::Result<N> base_network(const std::vector<const typename NetKind<N>::Point*>& points) {
  // Needs at least one point, since front is read below; both callers return early for an empty
  // collection.
  std::vector<const N*> nets;
  nets.reserve(points.size());
  for (const auto* p : points) nets.push_back(&p->network);
  if (auto i = first_other_network(nets)) return other_network(*i);
  // A copy is filled because the points are const here and belong to the caller.
  N base = points.front()->network;
  NetKind<N>::fill(base);
  return base;
}

template <class N>
core::Result<StoredTimeSeries<N>> network_series_to_stored(
    const prob::collect::DynamicTimeSeries& ts, std::string_view declared) {
  StoredTimeSeries<N> out;
  out.values.reserve(ts.values.size());
  for (std::size_t i = 0; i < ts.values.size(); ++i) {
    // The entry is kept in a named local because n points into it. Filling and moving then work on
    // that local.
    ModuleValue e = ts.values.at(i);
    N* n = e.get_if<N>();
    if (!n) return element_type_error(declared, e);
    NetKind<N>::fill(*n);
    out.values.push_back(std::move(*n));
  }
  out.time_points = *ts.time_points;
  return out;
}

template <class N>
core::Result<StoredPointSeries<N>> point_series_to_stored(
    const prob::collect::DynamicTimeSeries& ts, std::string_view declared) {
  using Point = typename NetKind<N>::Point;
  // The entries are collected as owned values first, and pointers to them are taken once the
  // vector has its final size. Taking them inside the loop would tie them to a vector still being
  // built.
  std::vector<Point> entries;
  entries.reserve(ts.values.size());
  for (std::size_t i = 0; i < ts.values.size(); ++i) {
    ModuleValue e = ts.values.at(i);
    Point* p = e.get_if<Point>();
    if (!p) return element_type_error(declared, e);
    entries.push_back(std::move(*p));
  }
  if (entries.size() != ts.time_points.size())
    return restated(core::collect::time_series_shape_error(entries.size(), ts.time_points.size()));
  StoredPointSeries<N> out;
  // An empty series is returned without a network, as check_series demands, and before
  // base_network would read a first point.
  if (entries.empty()) return out;
  std::vector<const Point*> points;
  points.reserve(entries.size());
  for (const auto& p : entries) points.push_back(&p);
  auto base = base_network<N>(points);
  if (!base) return std::move(base).error();
  auto maps = stored_maps<N>(points, *base);
  if (!maps) return std::move(maps).error();
  // The base is moved only after stored_maps has used it by reference.
  out.network = std::move(*base);
  out.time_points = *ts.time_points;
  out.values.reserve(maps->size());
  for (auto& m : *maps) out.values.push_back(StoredAssignment{std::move(m)});
  return out;
}

// Here declared is the element type of the set and names what was expected when the scenario holds
// something else. Once a series is found, its entries are judged by their own element name
// instead.
template <class V>
core::Result<V> scenario_to_stored(const ModuleValue& v, std::string_view declared) {
  if constexpr (std::is_same_v<V, BNet> || std::is_same_v<V, MNet>) {
    const V* n = v.get_if<V>();
    if (!n) return element_type_error(declared, v);
    // Fills a copy, as the value belongs to the caller's set and is read through a const pointer.
    V out = *n;
    NetKind<V>::fill(out);
    return out;
  } else {
    const auto* ts = v.get_if<prob::collect::DynamicTimeSeries>();
    if (!ts) return element_type_error(declared, v);
    if constexpr (std::is_same_v<V, StoredTimeSeries<BNet>>)
      return network_series_to_stored<BNet>(*ts, NetKind<BNet>::network);
    else if constexpr (std::is_same_v<V, StoredTimeSeries<MNet>>)
      return network_series_to_stored<MNet>(*ts, NetKind<MNet>::network);
    else if constexpr (std::is_same_v<V, StoredPointSeries<BNet>>)
      return point_series_to_stored<BNet>(*ts, NetKind<BNet>::point);
    else
      return point_series_to_stored<MNet>(*ts, NetKind<MNet>::point);
  }
}

template <class V>
core::Result<StoredCollection> set_to_stored(const prob::collect::DynamicScenarioSet& set) {
  StoredScenarioSet<V> out;
  out.scenarios.reserve(set.scenarios.size());
  for (const auto& sc : *set.scenarios) {
    auto v = scenario_to_stored<V>(sc.value, set.element_type);
    if (!v) return std::move(v).error();
    out.scenarios.push_back(StoredScenario<V>{sc.id, sc.probability, std::move(*v)});
  }
  return StoredCollection(std::move(out));
}

template <class N>
core::Result<StoredCollection> point_set_to_stored(const prob::collect::DynamicScenarioSet& set) {
  using Point = typename NetKind<N>::Point;
  // These pointers lead straight into the set's own scenarios, which the caller keeps alive, so no
  // point is copied.
  std::vector<const Point*> points;
  points.reserve(set.scenarios.size());
  for (const auto& sc : *set.scenarios) {
    const Point* p = sc.value.get_if<Point>();
    if (!p) return element_type_error(set.element_type, sc.value);
    points.push_back(p);
  }
  StoredPointScenarioSet<N> out;
  // An empty set keeps its network absent, in line with check_set, and does not reach
  // base_network.
  if (points.empty()) return StoredCollection(std::move(out));
  auto base = base_network<N>(points);
  if (!base) return std::move(base).error();
  auto maps = stored_maps<N>(points, *base);
  if (!maps) return std::move(maps).error();
  out.network = std::move(*base);
  out.scenarios.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto& sc = (*set.scenarios)[i];
    // Scenario and map are joined by position, which holds because points was filled in the order
    // of the scenarios with none left out.
    out.scenarios.push_back(StoredPointScenario{sc.id, sc.probability, std::move((*maps)[i])});
  }
  return StoredCollection(std::move(out));
}

// Lifts a typed series into the variant, so that all branches of collection_to_stored return the
// same type; an error passes through unchanged.
template <class R>
core::Result<StoredCollection> as_collection(core::Result<R> r) {
  if (!r) return std::move(r).error();
  return StoredCollection(std::move(*r));
}

}  // namespace

core::Result<StoredCollection> collection_to_stored(const ModuleValue& value) {
  if (const auto* ts = value.get_if<prob::collect::DynamicTimeSeries>()) {
    const std::string& e = ts->element_type;
    // The stored type follows from the declared element type and not from the entries, so an empty
    // series can be encoded as well. Entries that do not fit the declaration fail inside the
    // conversion.
    if (e == NetKind<BNet>::network)
      return as_collection(network_series_to_stored<BNet>(*ts, e));
    if (e == NetKind<MNet>::network)
      return as_collection(network_series_to_stored<MNet>(*ts, e));
    if (e == NetKind<BNet>::point) return as_collection(point_series_to_stored<BNet>(*ts, e));
    if (e == NetKind<MNet>::point) return as_collection(point_series_to_stored<MNet>(*ts, e));
    return invalid_text("Kelvane IR cannot encode a time series of `" + e + "`");
  }
  const auto* set = value.get_if<prob::collect::DynamicScenarioSet>();
  if (!set) return invalid_text("not a collection value");
  const std::string& e = set->element_type;
  if (e == element_of<BNet>()) return set_to_stored<BNet>(*set);
  if (e == element_of<MNet>()) return set_to_stored<MNet>(*set);
  // Sets of operating points take a separate path from the other sets, because their network is
  // shared by the set and not repeated in each scenario.
  if (e == NetKind<BNet>::point) return point_set_to_stored<BNet>(*set);
  if (e == NetKind<MNet>::point) return point_set_to_stored<MNet>(*set);
  if (e == element_of<StoredTimeSeries<BNet>>()) return set_to_stored<StoredTimeSeries<BNet>>(*set);
  if (e == element_of<StoredTimeSeries<MNet>>()) return set_to_stored<StoredTimeSeries<MNet>>(*set);
  if (e == element_of<StoredPointSeries<BNet>>())
    return set_to_stored<StoredPointSeries<BNet>>(*set);
  if (e == element_of<StoredPointSeries<MNet>>())
    return set_to_stored<StoredPointSeries<MNet>>(*set);
  return invalid_text("Kelvane IR cannot encode a scenario set of `" + e + "`");
}

}  // namespace kelvane::stored
