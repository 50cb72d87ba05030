// The detailed connectivity of a network read from IIDM: the source
// hierarchy kept beside the calculation tables.
#include "tx/format/iidm/build/connectivity.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "tx/format/iidm/build/fetch_ahead.hpp"
#include "tx/format/iidm/build/limits.hpp"
#include "tx/format/iidm/build/records.hpp"
#include "tx/format/iidm/try.hpp"

namespace kelvane::tx::format::iidm {
namespace {

using namespace network;

// The identity of node `node` of level `vl` (at place `at` in the topology,
// or UINT32_MAX: found by its id): a copy of the one kept where the node was
// numbered, as its connectivity node record holds, else made (nothing where
// it cannot be, as `node_identity`).
std::optional<ComponentId> node_of(const XiidmTopology& topo, std::string_view vl,
                                   std::uint32_t at, std::int32_t node) {
  if (at == UINT32_MAX) at = topo.level_index(vl);
  if (at != UINT32_MAX)
    if (const OptionalComponentId* id = topo.node_identity_at(at, node); id && *id) return **id;
  return node_identity(vl, node);
}

// The endpoint of a switch end in level `vl` (at place `level` in the
// topology, or UINT32_MAX): a node's identity, or a bus's.
TxResult<TopologyEndpoint> switch_endpoint(const XiidmTopology& topo, std::string_view vl,
                                           std::uint32_t level, const SwitchEnd& end) {
  if (const auto* n = std::get_if<std::int32_t>(&end)) {
    auto id = node_of(topo, vl, level, *n);
    if (!id) return node_id(vl, *n).error();
    return TopologyEndpoint{TopologyEndpointKind::node, std::move(*id)};
  }
  const std::string& bus = std::get<std::string>(end);
  const IidmDocument& doc = *topo.document;
  const XiidmTopology::LevelBus* found = topo.level_bus(vl, level, bus);
  auto id = bus_identity(doc, found ? found->identity() : nullptr, bus);
  if (!id) return known_component(doc, "bus", bus).error();
  return TopologyEndpoint{TopologyEndpointKind::bus, std::move(*id)};
}

std::optional<TapChangerRegulationMode> regulation_mode(std::optional<RegulationMode> m) {
  if (!m) return std::nullopt;
  switch (*m) {
    case RegulationMode::voltage:
      return TapChangerRegulationMode::voltage;
    case RegulationMode::reactive_power:
      return TapChangerRegulationMode::reactive_power;
    case RegulationMode::active_power_control:
      return TapChangerRegulationMode::active_power;
    case RegulationMode::current_limiter:
      return TapChangerRegulationMode::current;
  }
  return std::nullopt;
}

TxResult<TapChanger> tap_changer_record(const IidmDocument& doc, const IidmEquipment& e,
                                        const IidmTapChanger& tc, std::uint8_t winding,
                                        TapChangerKind kind) {
  ComponentId transformer = registered_component(e.identity);
  if (tc.steps.empty()) {
    return read_error("transformer " + bq(e.id()) + " tap changer has no step");
  }
  TapChanger t{std::nullopt,
               std::move(transformer),
               winding,
               kind,
               tc.tap_position,
               tc.solved_tap_position,
               tc.low_tap_position,
               tc.low_tap_position,
               tc.tap_position,
               std::nullopt,
               tc.load_tap_changing_capabilities,
               tc.regulating,
               regulation_mode(tc.regulation_mode),
               tc.regulation_value,
               tc.target_deadband,
               std::nullopt,
               {}};
  if (tc.regulating_terminal) {
    KV_TRY(ref, resolve_terminal_ref(doc, *tc.regulating_terminal));
    t.regulation_terminal = std::move(ref);
  }
  for (std::size_t i = 0; i < tc.steps.size(); ++i) {
    if (i >= 2147483648ULL) return read_error("tap changer has too many steps");
    std::int64_t position =
        static_cast<std::int64_t>(tc.low_tap_position) + static_cast<std::int64_t>(i);
    if (position > 2147483647LL) return read_error("tap changer step position overflows i32");
    const auto& s = tc.steps[i];
    t.steps.push_back(
        TapChangerStep{static_cast<std::int32_t>(position), s.rho, s.alpha, s.r, s.x, s.g, s.b});
  }
  return t;
}

TxResult<std::optional<ConverterControlMode>> converter_control_mode(const IidmAcDcConverter& c) {
  KV_TRY(mode, required_str(c.attributes, "controlMode"));
  if (mode == "P_PCC") {
    if (!c.attributes.contains("targetP")) {
      return read_error("AC/DC converter " + bq(c.id) + " uses P_PCC control without targetP");
    }
    return std::optional(ConverterControlMode::active_power_at_pcc);
  }
  if (mode == "V_DC") {
    if (!c.attributes.contains("targetVdc")) {
      return read_error("AC/DC converter " + bq(c.id) + " uses V_DC control without targetVdc");
    }
    return std::optional(ConverterControlMode::dc_voltage);
  }
  // IIDM 1.18 names the droop curve control DC_DROOP.
  if (mode == "P_PCC_DROOP" || mode == "DC_DROOP") {
    return std::optional(ConverterControlMode::active_power_at_pcc_and_dc_voltage_droop_curve);
  }
  return read_error("AC/DC converter " + bq(c.id) + " has unknown controlMode " + bq(mode));
}

TxResult<std::optional<ConverterControlMode>> check_converter(const IidmAcDcConverter& c) {
  std::array<double, 3> losses{};
  const std::array<std::string_view, 3> names{"idleLoss", "switchingLoss", "resistiveLoss"};
  for (std::size_t i = 0; i < 3; ++i) {
    KV_TRY(v, required_f64(c.attributes, names[i]));
    losses[i] = v;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (losses[i] < 0) {
      return read_error("AC/DC converter " + bq(c.id) + " has negative " + std::string(names[i]));
    }
  }
  KV_TRY(mode, converter_control_mode(c));
  if (c.droop_curve) {
    if (c.droop_curve->empty())
      return read_error("AC/DC converter " + bq(c.id) + " has an empty droopCurve");
    for (const auto& s : *c.droop_curve) {
      if (s.min_v > s.max_v) {
        return read_error("AC/DC converter " + bq(c.id) +
                          " has a droop segment with minV greater than maxV");
      }
    }
  }
  return mode;
}

// Fills the fields both converter kinds share; every other field starts
// absent.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
template <class R>
TxResult<R> common_converter_fields(const IidmDocument& doc, const IidmAcDcConverter& c,
                                    std::string_view type) {
  auto id = component_id(type, c.id);
  if (!id) return std::move(id).error();
  R r{.component = std::move(id).value()};
  for (unsigned side = 1; side <= 2; ++side) {
    auto t = converter_dc_terminal(c.attributes, side);
    if (!t) return std::move(t).error();
    (side == 1 ? r.dc_terminal1 : r.dc_terminal2) = std::move(t).value();
  }
  for (auto [name, field] : {std::pair{"idleLoss", &r.idle_loss_mw},
                             std::pair{"switchingLoss", &r.switching_loss_mw_per_ampere},
                             std::pair{"resistiveLoss", &r.resistive_loss_ohm}}) {
    auto v = required_f64(c.attributes, name);
    if (!v) return std::move(v).error();
    *field = v.value();
  }
  auto mode = converter_control_mode(c);
  if (!mode) return std::move(mode).error();
  r.control_mode = mode.value();
  auto tp = attr_f64(c.attributes, "targetP");
  if (!tp) return std::move(tp).error();
  auto tv = attr_f64(c.attributes, "targetVdc");
  if (!tv) return std::move(tv).error();
  r.target_active_power_mw = tp.value();
  r.target_dc_voltage_kv = tv.value();
  // Without a pccTerminal the converter couples at its own terminal 1.
  if (c.pcc_terminal) {
    auto pcc = resolve_terminal_ref(doc, *c.pcc_terminal);
    if (!pcc) return std::move(pcc).error();
    r.pcc_terminal = std::move(pcc).value();
  } else {
    r.pcc_terminal = network::TerminalReference{r.component, 1};
  }
  if (c.droop_curve) {
    DroopCurve curve;
    for (const auto& s : *c.droop_curve) curve.segments.push_back({s.k, s.min_v, s.max_v});
    r.droop_curve = std::move(curve);
  }
  return r;
}
#pragma GCC diagnostic pop

TxResult<VoltageSourceConverter> vsc_record(const IidmDocument& doc, const IidmAcDcConverter& c) {
  KV_TRY(checked, check_converter(c));
  (void)checked;
  const std::string label = "voltageSourceConverter " + bq(c.id);
  if (std::holds_alternative<std::monostate>(c.reactive_limits)) {
    return read_error(label + " has no reactive limits");
  }
  if (const auto* mm = std::get_if<IidmMinMax>(&c.reactive_limits)) {
    if (mm->min_q > mm->max_q) return read_error(label + " has minQ greater than maxQ");
  } else {
    const auto& curve = std::get<IidmCurve>(c.reactive_limits);
    if (curve.points.size() < 2)
      return read_error(label + " reactiveCapabilityCurve has fewer than two points");
    for (const auto& p : curve.points) {
      if (p.min_q > p.max_q)
        return read_error(label + " reactiveCapabilityCurve has minQ greater than maxQ");
    }
  }
  KV_TRY(vreg, attr_bool(c.attributes, "voltageRegulatorOn"));
  if (!vreg) return read_error("missing required `voltageRegulatorOn` attribute");
  KV_TRY(vset, attr_f64(c.attributes, "voltageSetpoint"));
  KV_TRY(qset, attr_f64(c.attributes, "reactivePowerSetpoint"));
  if (*vreg && !vset) return read_error(label + " regulates voltage without voltageSetpoint");
  if (!*vreg && !qset)
    return read_error(label + " regulates reactive power without reactivePowerSetpoint");
  KV_TRY(r, common_converter_fields<VoltageSourceConverter>(doc, c, "voltage_source_converter"));
  r.voltage_regulator_on = *vreg;
  r.voltage_setpoint_kv = vset;
  r.reactive_power_setpoint_mvar = qset;
  r.reactive_limits = reactive_limits_record(c.reactive_limits);
  return r;
}

TxResult<LineCommutatedConverter> lcc_record(const IidmDocument& doc, const IidmAcDcConverter& c) {
  KV_TRY(checked, check_converter(c));
  (void)checked;
  KV_TRY(model, required_str(c.attributes, "reactiveModel"));
  LccReactiveModel rm;
  if (model == "FIXED_POWER_FACTOR")
    rm = LccReactiveModel::fixed_power_factor;
  else if (model == "CALCULATED_POWER_FACTOR")
    rm = LccReactiveModel::calculated_power_factor;
  else
    return read_error("lineCommutatedConverter " + bq(c.id) + " has unknown reactiveModel " +
                      bq(model));
  KV_TRY(pf, required_f64(c.attributes, "powerFactor"));
  if (pf < 0 || pf > 1) {
    return read_error("lineCommutatedConverter " + bq(c.id) + " has powerFactor outside [0, 1]");
  }
  KV_TRY(r, common_converter_fields<LineCommutatedConverter>(doc, c, "line_commutated_converter"));
  r.reactive_model = rm;
  r.power_factor = pf;
  return r;
}

// Whether `a` and `b` view the same bytes (then equal, unread).
bool same_view(std::string_view a, std::string_view b) {
  return a.data() == b.data() && a.size() == b.size();
}

DcTerminal dc_terminal(const IidmDcSide& s) {
  DcTerminal t;
  t.dc_node = s.dc_node;
  t.connected = s.connected;
  t.active_power_mw = s.dc_p;
  t.current_a = s.dc_i;
  return t;
}

// The first eight bytes of `s`, big-endian and zero-padded: ordering these
// orders the strings (no identity holds a NUL byte) unless they are equal.
std::uint64_t order_prefix(std::string_view s) {
  if (s.size() >= 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data(), 8);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  if (n >= 4) {
    // Two loads of four bytes, overlapping where n < 8: a byte read twice
    // lands in its own place both times.
    std::uint32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    if constexpr (std::endian::native == std::endian::little) {
      head = __builtin_bswap32(head);
      tail = __builtin_bswap32(tail);
    }
    return (std::uint64_t{head} << 32) | (std::uint64_t{tail} << (64 - 8 * n));
  }
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < n; ++i) key |= std::uint64_t{p[i]} << (56 - 8 * i);
  return key;
}

// A text to order: the first eight bytes of it as `order_prefix` gives them,
// and its place.
struct TextKey {
  std::uint64_t prefix;
  std::uint32_t place;
};

// A component identity to order: its local id's first eight bytes as
// `order_prefix` gives them, and the identity itself.
struct IdentityKey {
  std::uint64_t prefix;
  IidmIdentity* identity;
};

// Orders `keys` (in place order; a key is a TextKey or an IdentityKey) by
// prefix, keys of one prefix by `less` (which orders the prefix first): a
// radix sort where there are many, least significant digit first, six
// digits of 11 bits, the counts of every digit taken in one pass and a
// digit all keys share taking no pass; then the runs of one prefix by
// `less`. A long run (ids that share their leading bytes, as numbered ids
// do) takes the eight bytes behind those as its keys' prefixes and is
// sorted so again, rather than by comparing whole texts: `text_of(key)`
// gives a key's text, of which the prefixes hold the eight bytes from
// `offset`. The keys' prefixes are restored after.
template <class Key, class Less, class TextOf>
void sort_by_prefix(std::span<std::type_identity_t<Key>> keys, std::vector<Key>& scratch,
                    const Less& less, const TextOf& text_of, std::size_t offset = 0) {
  constexpr std::size_t kSorted = 1024;
  if (keys.size() < kSorted) {
    std::sort(keys.begin(), keys.end(), less);
    return;
  }
  constexpr unsigned kDigits = 6;
  constexpr unsigned kBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  auto digit = [](const Key& k, unsigned d) -> std::size_t {
    return static_cast<std::size_t>((k.prefix >> (d * kBits)) & (kBuckets - 1));
  };
  std::vector<std::uint32_t> counts(kDigits * kBuckets);
  for (const Key& k : keys)
    for (unsigned d = 0; d < kDigits; ++d) ++counts[d * kBuckets + digit(k, d)];
  scratch.resize(keys.size());
  Key* from = keys.data();
  Key* to = scratch.data();
  const std::size_t n = keys.size();
  for (unsigned d = 0; d < kDigits; ++d) {
    std::uint32_t* count = counts.data() + d * kBuckets;
    if (count[digit(from[0], d)] == n) continue;
    std::uint32_t sum = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) sum += std::exchange(count[b], sum);
    for (std::size_t i = 0; i < n; ++i) to[count[digit(from[i], d)]++] = from[i];
    std::swap(from, to);
  }
  if (from != keys.data()) std::copy(from, from + n, keys.data());
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && keys[j].prefix == keys[i].prefix) ++j;
    if (j - i >= kSorted) {
      // Texts of one prefix share its bytes, or are equal where they end
      // within it (no identity holds a NUL byte): the next eight bytes
      // order them, unless every one ends within these.
      const std::uint64_t prefix = keys[i].prefix;
      const std::size_t next = offset + 8;
      bool longer = false;
      for (std::size_t k = i; k < j; ++k) {
        const std::string_view t = text_of(keys[k]);
        longer |= t.size() > next;
        keys[k].prefix = t.size() > next ? order_prefix(t.substr(next)) : 0;
      }
      const std::span<Key> run(keys.data() + i, j - i);
      if (longer)
        sort_by_prefix<Key>(run, scratch, less, text_of, next);
      else
        std::sort(run.begin(), run.end(), less);
      for (std::size_t k = i; k < j; ++k) keys[k].prefix = prefix;
    } else if (j - i > 1) {
      std::sort(keys.begin() + i, keys.begin() + j, less);
    }
    i = j;
  }
}

// The identities ordered by component (type, then local id): placed type by
// type in the order of the types' texts, then each type's sorted by the
// leading bytes of its local ids, whole ids compared only on a tie. Each
// key holds its identity, which the keys' reader then fetches from the key
// alone.
std::vector<IdentityKey> identities_in_order(std::deque<IidmIdentity>& identities) {
  // The types in order of first sight (a type is never empty), each
  // identity's as its place there; then each place's rank among the types
  // sorted. Identities of one model type view one text, so most are told by
  // its address alone: a few slots, each the place of the last type text
  // seen at an address that maps there, are tried before the list is
  // searched.
  auto same = [](std::string_view a, std::string_view b) {
    return a.data() == b.data() ? a.size() == b.size()
                                : a.size() == b.size() && a[0] == b[0] && a == b;
  };
  struct Seen {
    const char* text = nullptr;
    std::uint32_t place = 0;
  };
  constexpr std::size_t kSlots = 64;
  std::array<Seen, kSlots> seen{};
  std::vector<std::string_view> types;
  std::vector<std::uint32_t> count;
  std::vector<std::uint32_t> type_of;
  type_of.reserve(identities.size());
  // Each local id's leading bytes, taken while its identity is at hand (at
  // scale the identities are far larger than the cache).
  std::vector<std::uint64_t> prefixes;
  prefixes.reserve(identities.size());
  // The blocks holding the local ids are fetched a few identities ahead,
  // and the identities themselves twice as far (the deque's blocks lie
  // apart, so that the walk is not followed by the core's own fetching).
  auto far = identities.begin();
  const auto far_end = identities.end();
  for (std::size_t k = 0; k < 32 && far != far_end; ++k) fetch_whole(&*far++);
  auto fetch_local_id = [&](const IidmIdentity& i) {
    if (far != far_end) fetch_whole(&*far++);
    core::memory::prefetch_read(&i.component.local_id());
  };
  for_each_ahead_in_order<16>(identities, fetch_local_id, [&](const IidmIdentity& i) {
    prefixes.push_back(order_prefix(i.component.local_id()));
    const std::string_view t = i.component.component_type();
    Seen& slot = seen[(reinterpret_cast<std::uintptr_t>(t.data()) >> 4) % kSlots];
    std::size_t last = slot.place;
    if (slot.text != t.data() || !same(types[last], t)) {
      last = 0;
      while (last < types.size() && !same(types[last], t)) ++last;
      if (last == types.size()) {
        types.push_back(t);
        count.push_back(0);
      }
      slot = Seen{t.data(), static_cast<std::uint32_t>(last)};
    }
    ++count[last];
    type_of.push_back(static_cast<std::uint32_t>(last));
  });
  std::vector<std::uint32_t> by_bytes(types.size());
  for (std::size_t j = 0; j < types.size(); ++j) by_bytes[j] = static_cast<std::uint32_t>(j);
  std::sort(by_bytes.begin(), by_bytes.end(),
            [&](std::uint32_t a, std::uint32_t b) { return types[a] < types[b]; });
  // Where each type's keys start, the types in text order.
  std::vector<std::uint32_t> begin(types.size() + 1);
  std::vector<std::uint32_t> fill(types.size());
  for (std::size_t r = 0; r < by_bytes.size(); ++r) {
    fill[by_bytes[r]] = begin[r];
    begin[r + 1] = begin[r] + count[by_bytes[r]];
  }
  std::vector<IdentityKey> keys(type_of.size());
  std::size_t p = 0;
  for (IidmIdentity& i : identities) {
    keys[fill[type_of[p]]++] = IdentityKey{prefixes[p], &i};
    ++p;
  }
  // Local ids are unique within a type.
  auto less = [](const IdentityKey& a, const IdentityKey& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return a.identity->component.local_id() < b.identity->component.local_id();
  };
  std::vector<IdentityKey> scratch;
  for (std::size_t r = 0; r < by_bytes.size(); ++r)
    sort_by_prefix(std::span<IdentityKey>(keys.data() + begin[r], begin[r + 1] - begin[r]),
                   scratch, less, [](const IdentityKey& k) -> std::string_view {
                     return k.identity->component.local_id();
                   });
  return keys;
}

// The records whose parts lie elsewhere fetch those parts this many
// records ahead.
constexpr std::size_t kPartsAhead = 8;

// Fetches a record's identity, which lies apart from it.
constexpr auto fetch_identity = [](const auto& record) {
  core::memory::prefetch_read(record.identity);
};

// The document tables that the steps of one block read last: they end with
// the block, so that no later step reaches them and the tables made after
// it find their memory. Every text a record made in the block keeps views
// the document's identities or text arena, never these tables.
template <class... Tables>
class ReadLastIn {
 public:
  explicit ReadLastIn(Tables&... tables) : tables_(tables...) {}
  ReadLastIn(const ReadLastIn&) = delete;
  ReadLastIn& operator=(const ReadLastIn&) = delete;
  ~ReadLastIn() {
    std::apply([](auto&... t) { ((t = std::remove_reference_t<decltype(t)>()), ...); }, tables_);
  }

 private:
  std::tuple<Tables&...> tables_;
};

// One build of the detailed connectivity: the source hierarchy of an IIDM
// document (substations, voltage levels, nodes, buses, switches, equipment
// parts, the DC grid) as records beside the calculation tables.
struct ConnectivityBuild {
  IidmDocument& doc;
  XiidmTopology& topo;
  DetailedConnectivity& d;
  // The identity of the last voltage level asked for, and the identities
  // made for levels the document does not register.
  const ComponentId* last_level = nullptr;
  std::deque<ComponentId> made_levels{};

  // A voltage level's identity: its registered one, else one made here.
  TxResult<const ComponentId*> level_id(std::string_view vl) {
    if (!last_level || !same_text(last_level->local_id(), vl)) {
      if (const IidmVoltageLevel* known = topo.voltage_level(vl)) {
        last_level = &registered_component(known->identity);
      } else {
        KV_TRY(id, component_id("voltage_level", vl));
        last_level = &made_levels.emplace_back(std::move(id));
      }
    }
    return last_level;
  }
  // The identity of the voltage level a record is read inside.
  template <class Record>
  TxResult<const ComponentId*> record_level_id(const Record& record) {
    const std::uint32_t at = topo.record_level(record);
    if (at == UINT32_MAX) return level_id(record.voltage_level);
    return &topo.level_component(at);
  }

  // Substations, each with its registered identity, country, TSO and
  // geographical tags.
  void substations() {
    auto substation = [&](const IidmSubstation& s) {
      emplace_made(d.substations, [&] {
        return Substation{registered_component(s.identity), s.country, s.tso, s.geographical_tags};
      });
    };
    core::memory::for_each_ahead<kPartsAhead>(doc.substations, fetch_identity, substation);
  }

  // A voltage level's substation: the registered one of the id it names (the
  // levels of one substation come together, after it), else the one known
  // by its id; none for a level outside any substation. `last` and `next`
  // walk the substations in order from level to level.
  TxResult<std::optional<ComponentId>> level_substation(const IidmVoltageLevel& vl,
                                                        std::size_t& last, std::size_t& next) {
    // The substations are passed in order: the local id of one some
    // substations ahead is fetched for the comparison.
    if (next + kPartsAhead < d.substations.size())
      core::memory::prefetch_read(&d.substations[next + kPartsAhead].component.local_id());
    if (!vl.substation) return std::optional<ComponentId>();
    const std::string_view text = *vl.substation;
    auto names = [&](std::size_t k) { return d.substations[k].component.local_id() == text; };
    if (last == SIZE_MAX || !names(last)) {
      last = SIZE_MAX;
      while (next < d.substations.size() && !names(next)) ++next;
      if (next < d.substations.size()) last = next;
    }
    std::optional<ComponentId> substation;
    if (last != SIZE_MAX)
      substation = d.substations[last].component;
    else
      substation = known_identity(doc, "substation", text);
    if (!substation) return known_component(doc, "substation", text).error();
    return substation;
  }

  // Voltage levels, each with its substation, nominal voltage, limits,
  // topology kind and the calculation buses numbered in it (consecutive).
  Status voltage_levels() {
    std::size_t last_substation = SIZE_MAX;
    std::size_t next_substation = 0;
    for (std::size_t l = 0; l < doc.voltage_levels.size(); ++l) {
      const IidmVoltageLevel& vl = doc.voltage_levels[l];
      KV_TRY(substation, level_substation(vl, last_substation, next_substation));
      const std::size_t first_bus = topo.level_bus_starts[l];
      std::vector<BusNumber> buses(topo.level_bus_starts[l + 1] - first_bus);
      for (std::size_t b = 0; b < buses.size(); ++b) buses[b] = first_bus + b + 1;
      emplace_made(d.voltage_levels, [&] {
        return VoltageLevel{topo.level_component(static_cast<std::uint32_t>(l)),
                            std::move(substation),
                            vl.nominal_v,
                            vl.low_voltage_limit,
                            vl.high_voltage_limit,
                            vl.topology,
                            std::move(buses)};
      });
    }
    return std::nullopt;
  }

  // The order of the connectivity nodes: by voltage level id (bytes), then
  // node. The entries of one level come together, numbered in node order:
  // the runs of one level are ordered by its id and laid end to end. Entries
  // out of that shape are sorted whole. A node without an identity fails.
  TxResult<std::vector<std::uint32_t>> connectivity_node_order() const {
    const auto& entries = topo.node_entries;
    struct Run {
      std::uint64_t prefix;
      std::uint32_t first, end;
    };
    // The entries of one level hold its place (the places of two levels
    // differ, as their ids do), and the topology keeps the levels' ids in
    // place order: runs are told, and ordered, without reading the ids
    // the entries view in the document.
    const auto& levels = topo.node_entry_levels;
    std::vector<Run> runs;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto at = static_cast<std::uint32_t>(i);
      if (runs.empty() || levels[runs.back().first] != levels[i])
        runs.push_back(Run{order_prefix(topo.level_id(levels[i])), at, at + 1});
      else
        runs.back().end = at + 1;
    }
    std::vector<TextKey> by_level;
    by_level.reserve(runs.size());
    for (std::size_t r = 0; r < runs.size(); ++r)
      by_level.push_back(TextKey{runs[r].prefix, static_cast<std::uint32_t>(r)});
    std::vector<TextKey> scratch;
    sort_by_prefix(by_level, scratch, [&](const TextKey& a, const TextKey& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      const Run& ra = runs[a.place];
      const Run& rb = runs[b.place];
      const int c = topo.level_id(levels[ra.first]).compare(topo.level_id(levels[rb.first]));
      return c != 0 ? c < 0 : ra.first < rb.first;
    }, [&](const TextKey& k) -> std::string_view {
      return topo.level_id(levels[runs[k.place].first]);
    });
    std::vector<std::uint32_t> order;
    order.reserve(entries.size());
    // (level id, node, place) ascending. The runs are in id order, a tie
    // in place order, so the order holds unless the nodes of a run, or of
    // two runs of one level laid one after the other, descend: only those
    // are checked, the whole sorted where one fails.
    bool ascending = true;
    for (std::size_t k = 0; k < by_level.size(); ++k) {
      const Run& run = runs[by_level[k].place];
      if (k > 0) {
        const Run& last = runs[by_level[k - 1].place];
        if (levels[last.first] == levels[run.first] &&
            entries[last.end - 1].second > entries[run.first].second)
          ascending = false;
      }
      order.push_back(run.first);
      for (std::uint32_t i = run.first + 1; i < run.end; ++i) {
        if (entries[i - 1].second > entries[i].second) ascending = false;
        order.push_back(i);
      }
    }
    if (!ascending) {
      std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (const int c = entries[a].first.compare(entries[b].first); c != 0) return c < 0;
        if (entries[a].second != entries[b].second) return entries[a].second < entries[b].second;
        return a < b;
      });
    }
    for (const std::uint32_t index : order)
      if (!topo.node_ids[index])
        return node_id(entries[index].first, entries[index].second).error();
    return order;
  }

  // Bus-breaker buses, by bus id (bytes; ids are identities, so each names
  // one bus record, the one its level keeps), each with its level, its
  // calculation bus and its state (v, angle) where the record is the one
  // read in that level.
  Status bus_breaker_buses() {
    const auto& entries = topo.bus_entries;
    std::vector<TextKey> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
      keys.push_back(TextKey{order_prefix(entries[i].second), static_cast<std::uint32_t>(i)});
    std::vector<TextKey> scratch;
    sort_by_prefix(keys, scratch, [&](const TextKey& a, const TextKey& b) {
      if (a.prefix != b.prefix) return a.prefix < b.prefix;
      const int c = entries[a.place].second.compare(entries[b.place].second);
      return c != 0 ? c < 0 : a.place < b.place;
    }, [&](const TextKey& k) -> std::string_view { return entries[k.place].second; });
    d.bus_breaker_buses.reserve(entries.size());
    // The entries are visited in id order, far from the order read: each
    // entry's bus is found ahead and its record fetched.
    auto find = [&](std::size_t i) -> const XiidmTopology::LevelBus* {
      const std::uint32_t place = keys[i].place;
      const XiidmTopology::LevelBus* found =
          topo.level_bus(entries[place].first, topo.bus_entry_levels[place], entries[place].second);
      if (found && found->record) core::memory::prefetch_read(found->record);
      return found;
    };
    return for_each_found_ahead<2 * kPartsAhead>(
        keys.size(), find, [&](std::size_t i, const XiidmTopology::LevelBus* found) -> Status {
          const TextKey& k = keys[i];
          const auto& [vl, bus] = entries[k.place];
          // The entry's level is the one numbered at its place.
          const std::uint32_t at = topo.bus_entry_levels[k.place];
          auto id = bus_identity(doc, found ? found->identity() : nullptr, bus);
          if (!id) return known_component(doc, "bus", bus).error();
          const ComponentId* vl_id = &topo.level_component(at);
          const std::optional<BusNumber> number =
              found ? std::optional<BusNumber>(found->number) : std::nullopt;
          BusBreakerBus& rec = emplace_made(d.bus_breaker_buses, [&] {
            return BusBreakerBus{std::move(*id), *vl_id, number, std::nullopt, std::nullopt};
          });
          // The record's level mostly views the entry's own text: the texts,
          // far apart in the document, are compared only where it does not.
          if (const IidmBus* state = found ? found->record : nullptr;
              state && (same_view(state->voltage_level, vl) || state->voltage_level == vl)) {
            rec.voltage_kv = state->v;
            rec.angle_degrees = state->angle;
          }
          return std::nullopt;
        });
  }

  // Calculated buses (a bus record without id, the node-breaker buses
  // solved): each with its level, calculation bus and nodes.
  Status calculated_buses(const std::vector<IidmBus>& buses) {
    for (const auto& bus : buses) {
      if (bus.id) continue;
      if (bus.nodes.empty()) return read_error("calculated bus has no nodes");
      const std::uint32_t at = topo.record_level(bus);
      auto number = at == UINT32_MAX ? std::nullopt : topo.node_number_at(at, bus.nodes.front());
      if (!number) return read_error("calculated bus references an unknown node");
      KV_TRY(vl, record_level_id(bus));
      CalculatedBus& rec = emplace_made(d.calculated_buses, [&] {
        return CalculatedBus{*vl, *number, {}, bus.v, bus.angle};
      });
      rec.nodes.reserve(bus.nodes.size());
      for (std::int32_t n : bus.nodes) {
        auto id = node_of(topo, bus.voltage_level, at, n);
        if (!id) return node_id(bus.voltage_level, n).error();
        rec.nodes.push_back(std::move(*id));
      }
    }
    // An IIDM 1.0 busbar section's v and angle are its bus's solved state,
    // which later versions state as a calculated bus over the bus's nodes.
    for (const auto& s : topo.busbar_states) {
      const ComponentId& vl = topo.level_component(s.level);
      CalculatedBus& rec = emplace_made(d.calculated_buses, [&] {
        return CalculatedBus{vl, s.number, {}, s.v, s.angle};
      });
      rec.nodes.reserve(s.nodes.size());
      for (std::int32_t n : s.nodes) {
        auto id = node_of(topo, topo.level_id(s.level), s.level, n);
        if (!id) return node_id(topo.level_id(s.level), n).error();
        rec.nodes.push_back(std::move(*id));
      }
    }
    return std::nullopt;
  }

  // Busbar sections, each at its node, and a terminal for each after the
  // equipment's terminals.
  Status busbar_sections(const std::vector<IidmBusbarSection>& sections,
                         std::vector<Terminal>&& terminals) {
    KV_CHECK(for_each_ahead_until<kPartsAhead>(
        sections, fetch_identity, [&](const IidmBusbarSection& s) -> Status {
          KV_TRY(vl, record_level_id(s));
          auto node = node_of(topo, s.voltage_level, topo.record_level(s), s.node);
          if (!node) return node_id(s.voltage_level, s.node).error();
          emplace_made(d.busbar_sections, [&] {
            return BusbarSection{registered_component(s.identity), *vl, std::move(*node)};
          });
          return std::nullopt;
        }));
    d.terminals = std::move(terminals);
    for (const auto& s : d.busbar_sections) {
      emplace_made(d.terminals, [&] {
        return Terminal{std::nullopt, s.component, 1,    s.voltage_level, std::nullopt,
                        std::nullopt, s.node,      true, std::nullopt,    std::nullopt};
      });
    }
    return std::nullopt;
  }

  // Switches, each end a node (node-breaker) or a bus (bus-breaker).
  Status switches(const std::vector<IidmSwitch>& records) {
    return for_each_ahead_until<kPartsAhead>(
        records, fetch_identity, [&](const IidmSwitch& sw) -> Status {
          KV_TRY(vl, record_level_id(sw));
          const std::uint32_t at = topo.record_level(sw);
          KV_TRY(e1, switch_endpoint(topo, sw.voltage_level, at, sw.end1));
          KV_TRY(e2, switch_endpoint(topo, sw.voltage_level, at, sw.end2));
          emplace_made(d.switches, [&] {
            return TopologySwitch{registered_component(sw.identity), *vl, sw.kind, std::move(e1),
                                  std::move(e2), sw.open, sw.retained};
          });
          return std::nullopt;
        });
  }

  // Internal connections, joining two nodes of one level.
  Status internal_connections(const std::vector<IidmInternalConnection>& records) {
    for (const auto& ic : records) {
      KV_TRY(vl, record_level_id(ic));
      const std::uint32_t at = topo.record_level(ic);
      auto n1 = node_of(topo, ic.voltage_level, at, ic.node1);
      if (!n1) return node_id(ic.voltage_level, ic.node1).error();
      auto n2 = node_of(topo, ic.voltage_level, at, ic.node2);
      if (!n2) return node_id(ic.voltage_level, ic.node2).error();
      emplace_made(d.internal_connections,
                   [&] { return InternalConnection{*vl, std::move(*n1), std::move(*n2)}; });
    }
    return std::nullopt;
  }

  // The connectivity nodes in `order`, each identity moved into its record
  // (the switches and internal connections copied theirs before).
  void connectivity_nodes(const std::vector<std::uint32_t>& order) {
    const auto& entries = topo.node_entries;
    d.connectivity_nodes.reserve(order.size());
    for (const std::uint32_t index : order) {
      const auto& e = entries[index];
      // The entry's level is the one numbered at its place.
      const std::uint32_t at = topo.node_entry_levels[index];
      const ComponentId* vl = &topo.level_component(at);
      const std::optional<BusNumber> number = topo.node_number_at(at, e.second);
      ComponentId& id = *topo.node_ids[index];
      emplace_made(d.connectivity_nodes,
                   [&] { return ConnectivityNode{std::move(id), *vl, e.second, number}; });
    }
  }

  // Subnetworks, each with its case metadata and members.
  void subnetworks() {
    for (auto& s : doc.subnetworks) {
      CaseMetadata meta;
      meta.case_date = s.case_date;
      meta.forecast_distance = s.forecast_distance;
      meta.source_model_format = s.source_format;
      meta.minimum_validation_level = s.minimum_validation_level;
      d.subnetworks.push_back(Subnetwork{std::move(s.identity), std::move(s.parent),
                                         std::move(meta), std::move(s.members)});
    }
  }

  // An equipment's tap changers, ratio before phase, the two-winding ones
  // (winding 1) before the legs of a three-winding transformer.
  Status equipment_tap_changers(const IidmEquipment& e) {
    const IidmTapChangers& taps = *e.tap_changers;
    auto add = [&](const std::optional<IidmTapChanger>& tc, std::uint8_t winding,
                   TapChangerKind kind) -> std::optional<TxError> {
      if (!tc) return std::nullopt;
      auto rec = tap_changer_record(doc, e, *tc, winding, kind);
      if (!rec) return std::move(rec).error();
      d.tap_changers.push_back(std::move(rec).value());
      return std::nullopt;
    };
    std::optional<TxError> err = add(taps.ratio_tap_changer, 1, TapChangerKind::ratio);
    if (!err) err = add(taps.phase_tap_changer, 1, TapChangerKind::phase);
    for (std::uint8_t leg = 0; leg < 3 && !err; ++leg) {
      err = add(taps.leg_ratio_tap_changers[leg], leg + 1, TapChangerKind::ratio);
      if (!err) err = add(taps.leg_phase_tap_changers[leg], leg + 1, TapChangerKind::phase);
    }
    return err;
  }

  // The equipment's omitted fields (noted attributes the record lacks, and a
  // shunt's absent gPerSection), tap changers and reactive limits, taken in
  // one pass (few records hold any of them).
  Status equipment_parts(const std::deque<IidmEquipment>& equipment) {
    auto fetch = [](const IidmEquipment& e) { fetch_whole(&e); };
    auto parts = [&](const IidmEquipment& e) -> Status {
      const std::span<const NotedAttribute> noted = noted_attributes(e.kind);
      for (std::size_t i = 0; i < noted.size(); ++i)
        if (e.absent_noted & (1u << i))
          d.omitted_fields.push_back(
              OmittedField{registered_component(e.identity), noted[i].field});
      if (e.kind == EquipmentKind::shunt && e.g_absent) {
        d.omitted_fields.push_back(OmittedField{registered_component(e.identity),
                                                OmittedFieldName::shunt_conductance_per_section});
      }
      if (e.tap_changers) KV_CHECK(equipment_tap_changers(e));
      if (e.held_models &&
          !std::holds_alternative<std::monostate>(e.held_models->reactive_limits)) {
        d.equipment_reactive_limits.push_back(
            EquipmentReactiveLimits{registered_component(e.identity),
                                    reactive_limits_record(e.held_models->reactive_limits)});
      }
      return std::nullopt;
    };
    return for_each_ahead_in_order<kPartsAhead>(equipment, fetch, parts);
  }

  // The DC grid: nodes, grounds, lines and switches.
  void dc_grid() {
    for (const auto& n : doc.dc_nodes) {
      DcNode rec{n.identity, n.nominal_v, std::nullopt, std::nullopt, n.v};
      d.dc_nodes.push_back(std::move(rec));
    }
    for (const auto& g : doc.dc_grounds) {
      DcGround rec{g.identity, std::nullopt, dc_terminal(g.side), std::nullopt, g.r, std::nullopt};
      d.dc_grounds.push_back(std::move(rec));
    }
    for (const auto& l : doc.dc_lines) {
      DcLine rec{l.identity, std::nullopt, dc_terminal(l.side1), dc_terminal(l.side2),
                 std::nullopt, l.r, std::nullopt, std::nullopt, std::nullopt};
      d.dc_lines.push_back(std::move(rec));
    }
    for (const auto& s : doc.dc_switches) {
      DcTerminal t1, t2;
      t1.dc_node = s.dc_node1;
      t2.dc_node = s.dc_node2;
      DcSwitch rec{s.identity, std::nullopt, t1, t2, s.kind, std::nullopt, s.open, s.r};
      d.dc_switches.push_back(std::move(rec));
    }
  }

  // AC/DC converters, voltage-source before line-commutated.
  Status converters() {
    for (const auto& c : doc.voltage_source_converters) {
      KV_TRY(rec, vsc_record(doc, c));
      d.voltage_source_converters.push_back(std::move(rec));
    }
    for (const auto& c : doc.line_commutated_converters) {
      KV_TRY(rec, lcc_record(doc, c));
      d.line_commutated_converters.push_back(std::move(rec));
    }
    return std::nullopt;
  }

  // The component metadata, made last: each identity's component moves to
  // its record with its name, aliases and properties, in component order
  // (nothing reads them after this; the texts stay where they are).
  void component_metadata() {
    const std::vector<IdentityKey> ordered = identities_in_order(doc.identities);
    d.component_metadata.reserve(ordered.size());
    // The identities are visited out of document order: each is fetched
    // ahead, twice as far as the records read in order (each record's
    // work is short beside a miss: at 8 the identity's notes were still
    // waited for).
    auto fetch = [](const IdentityKey& k) { fetch_whole(k.identity); };
    core::memory::for_each_ahead<2 * kPartsAhead>(ordered, fetch, [&](const IdentityKey& k) {
      IidmIdentity* identity = k.identity;
      IidmIdentityNotes* notes = identity->notes.get();
      ComponentMetadata& m = emplace_made(d.component_metadata, [&] {
        return ComponentMetadata{std::move(identity->component),
                                 std::move(identity->name),
                                 std::nullopt,
                                 {},
                                 {},
                                 notes ? std::move(notes->properties) : Properties(),
                                 identity->fictitious.value_or(false)};
      });
      if (!notes || notes->aliases.empty()) return;
      m.aliases.reserve(notes->aliases.size());
      for (auto& a : notes->aliases)
        m.aliases.push_back(ComponentAlias{std::move(a.text), std::move(a.type)});
    });
  }
};

}  // namespace

TxResult<DetailedConnectivity> build_detailed_connectivity(IidmDocument& doc, XiidmTopology& topo,
                                                           std::vector<Terminal> terminals,
                                                           std::vector<BoundaryLine> boundary_lines,
                                                           std::vector<TieLine> tie_lines) {
  DetailedConnectivity d;
  // The lists of one record per document record, sized at once.
  d.substations.reserve(doc.substations.size());
  d.voltage_levels.reserve(doc.voltage_levels.size());
  d.busbar_sections.reserve(doc.busbar_sections.size());
  d.switches.reserve(doc.switches.size());
  d.internal_connections.reserve(doc.internal_connections.size());
  ConnectivityBuild build{doc, topo, d};
  build.substations();
  KV_CHECK(build.voltage_levels());
  // The connectivity node records are made after the switches and internal
  // connections, which copy the nodes' identities, so that each identity
  // then moves into its record.
  KV_TRY(node_order, build.connectivity_node_order());
  {
    // The equipment, the busbar sections and the identifier table are read
    // last by the steps up to the AC/DC converters.
    const ReadLastIn equipment(doc.equipment, doc.busbar_sections, doc.identifiers);
    {
      // The bus-breaker and calculated buses, switches and internal
      // connections: the bus, switch and internal connection records.
      const ReadLastIn switching(doc.buses, doc.switches, doc.internal_connections);
      KV_CHECK(build.bus_breaker_buses());
      KV_CHECK(build.calculated_buses(doc.buses));
      KV_CHECK(build.busbar_sections(doc.busbar_sections, std::move(terminals)));
      KV_CHECK(build.switches(doc.switches));
      KV_CHECK(build.internal_connections(doc.internal_connections));
    }
    build.connectivity_nodes(node_order);
    // The component metadata is made last, in `component_metadata`.
    build.subnetworks();
    KV_TRY(groups, operational_limit_group_records(doc.equipment));
    d.operational_limit_groups = std::move(groups);
    KV_CHECK(build.equipment_parts(doc.equipment));
    // An HVDC line of the equipment level may state no set point.
    for (const auto& line : doc.hvdc_lines) {
      if (!line.attributes.contains("activePowerSetpoint"))
        d.omitted_fields.push_back(OmittedField{line.identity, OmittedFieldName::active_power});
    }
    d.boundary_lines = std::move(boundary_lines);
    d.tie_lines = std::move(tie_lines);
    build.dc_grid();
    KV_CHECK(build.converters());
  }
  build.component_metadata();
  return d;
}

}  // namespace kelvane::tx::format::iidm
