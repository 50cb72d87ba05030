/*
 * Turns the split fields of one RAW record into one network object (bus, load, shunt, generator,
 * branch, switch, area or DC line), or into solver settings for a system-wide record. Fields are
 * found by position, the position tables depending on the revision and sometimes on the record's
 * length, and absent values take the defaults written at the call. A field that cannot be read
 * ends the reader with an error, so no half-filled object comes back. Source values with no typed
 * member go under "psse_" keys in the object's extras or retained texts, mostly only when they
 * differ from the default. State passed between calls comes from the caller: the generator ids
 * taken at each bus, the solver parameters and the finding collector.
 */
#include "tx/format/psse/records.hpp"

#include <array>
#include <cmath>
#include <span>

#include "core/diagnostic/codes.hpp"
#include "core/text/decimal.hpp"
#include "core/text/text.hpp"
#include "core/text/utf8.hpp"
#include "tx/format/pslf/text.hpp"
#include "tx/format/psse/layout.hpp"
#include "tx/format/psse/numbers.hpp"
#include "tx/format/psse/try.hpp"

namespace kelvane::tx::format::psse {

namespace net = kelvane::tx::network;
namespace text = core::text;
namespace codes = core::diagnostic::codes;

// ---------------------------------------------------------------- bus

TxResult<net::Bus> read_bus(const Fields& f, std::uint32_t revision) {
  constexpr auto L = kBusLayout;
  using C = BusCol;
  net::Bus bus;
  // I
  std::optional<double> id;
  if (!f.empty()) id = field_number(f[L.at(C::ibus)]);
  if (!id) return raw_error("bus record missing numeric id (field I)");
  // The test is written as a negated range so that NaN fails it too. The upper bound is 2^63,
  // which a double holds exactly, and the check has to precede the cast because converting an
  // out-of-range double is undefined. A fraction within range is cut off, so 12.7 would become 12.
  if (!(*id >= 0.0 && *id < 9223372036854775808.0)) return id_range_error("bus field I", *id);
  bus.id = static_cast<std::uint64_t>(*id);
  // NAME
  if (auto t = field_text(f, L.at(C::name))) bus.name = std::string(*t);
  // limits
  double nvhi = 1.1, nvlo = 0.9, evhi = 1.1, evlo = 0.9;
  // Shorter or older records keep the four defaults above. The emergency limits fall back on the
  // normal limits just read, not on 1.1 and 0.9: with NVHI 1.05 and no EVHI, evhi is 1.05 as well.
  // The normal pair must therefore be read first.
  if (revision >= 33 && f.size() >= 10) {
    KV_TRY(hi, read_float_field(f, L.at(C::nvhi), 1.1));
    KV_TRY(lo, read_float_field(f, L.at(C::nvlo), 0.9));
    KV_TRY(ehi, read_float_field(f, L.at(C::evhi), hi));
    KV_TRY(elo, read_float_field(f, L.at(C::evlo), lo));
    nvhi = hi, nvlo = lo, evhi = ehi, evlo = elo;
  }
  // OWNER
  KV_TRY(owner, read_int_field(f, L.at(C::owner), 1));
  // An absent owner and an explicit owner 1 look the same afterwards: neither leaves an extra.
  if (owner != 1) bus.extras.emplace("psse_owner", owner);
  // IDE
  KV_TRY(ide, read_int_field(f, L.at(C::ide), 1));
  bus.kind = net::bus_type_of_code(ide);
  KV_TRY(vm, read_float_field(f, L.at(C::vm), 1.0));
  KV_TRY(va, read_float_field(f, L.at(C::va), 0.0));
  KV_TRY(baskv, read_float_field(f, L.at(C::baskv), 0.0));
  KV_TRY(area, read_id_field(f, L.at(C::area)));
  KV_TRY(zone, read_id_field(f, L.at(C::zone)));
  bus.vm = vm;
  bus.va = va;
  bus.base_kv = baskv;
  bus.area = area;
  bus.zone = zone;
  bus.vmax = nvhi;
  bus.vmin = nvlo;
  // An unset evhi or evlo means that the emergency limit equals the normal one.
  if (evhi != nvhi) bus.evhi = evhi;
  if (evlo != nvlo) bus.evlo = evlo;
  return bus;
}

// ---------------------------------------------------------------- load

std::optional<std::int32_t> parse_load_type(std::string_view t) {
  // Gives no value when the trimmed text is not a 32-bit integer. The load type then stays out of
  // the voltage model, while read_load still hands the original text to retain_text.
  return text::parse_i32(text::trim(t));
}

// Reads a load as its total demand at nominal voltage, and adds a voltage model when the record
// says more than constant power. `buses` may be null; it serves only to tell whether the load's
// area and zone repeat those of its bus.
TxResult<net::Load> read_load(const Fields& f, std::uint32_t revision,
                              collect::FindingCollector& collector, const BusFacts* buses) {
  constexpr auto L = kLoadLayout;
  using C = LoadCol;
  net::Load load;
  KV_TRY(bus, read_id_field(f, L.at(C::ibus)));
  const std::string_view id = field_text(f, L.at(C::loadid)).value_or(std::string_view());
  KV_TRY(pl, read_float_field(f, L.at(C::pl), 0.0));
  KV_TRY(ql, read_float_field(f, L.at(C::ql), 0.0));
  KV_TRY(ip, read_float_field(f, L.at(C::ip), 0.0));
  KV_TRY(iq, read_float_field(f, L.at(C::iq), 0.0));
  KV_TRY(yp, read_float_field(f, L.at(C::yp), 0.0));
  KV_TRY(yq, read_float_field(f, L.at(C::yq), 0.0));
  load.extras = retain_id(f, L.at(C::loadid));
  KV_TRY(area, read_id_field(f, L.at(C::area)));
  KV_TRY(zone, read_id_field(f, L.at(C::zone)));
  // An area or zone is kept only when it adds something. With the bus in area 3, a load in area 3
  // leaves no extra and one in area 4 does. When the bus is not found or no facts were given, a
  // nonzero number is kept, since nothing shows it to be redundant.
  const BusFacts::Facts* at_bus = buses != nullptr ? buses->find(bus) : nullptr;
  if (area != 0 && !(at_bus && at_bus->area == area)) load.extras.emplace("psse_area", area);
  if (zone != 0 && !(at_bus && at_bus->zone == zone)) load.extras.emplace("psse_zone", zone);
  // PL and QL do not count here: a load with these alone is pure constant power.
  const bool components = ip != 0.0 || iq != 0.0 || yp != 0.0 || yq != 0.0;
  // One nonzero component is enough to keep all six, zeros included, because the typed load holds
  // only sums from which the split could not be recovered.
  if (components) {
    load.extras.emplace("psse_pl", pl);
    load.extras.emplace("psse_ql", ql);
    load.extras.emplace("psse_ip", ip);
    load.extras.emplace("psse_iq", iq);
    load.extras.emplace("psse_yp", yp);
    load.extras.emplace("psse_yq", yq);
  }
  KV_CHECK(retain_int(load.extras, f, L.at(C::owner), "psse_owner", 1));
  KV_CHECK(retain_int(load.extras, f, L.at(C::scale), "psse_scal", 1));
  if (revision >= 33) KV_CHECK(retain_int(load.extras, f, L.at(C::intrpt), "psse_intrpt", 0));
  std::optional<std::int32_t> load_type;
  if (revision >= 34) {
    KV_CHECK(retain_float(load.extras, f, L.at(C::dgenp), "psse_pdgen", 0.0));
    KV_CHECK(retain_float(load.extras, f, L.at(C::dgenq), "psse_qdgen", 0.0));
    KV_CHECK(retain_int(load.extras, f, L.at(C::dgenm), "psse_flagstatus", 0));
    // The load type is read only from revision 35 records of at least 18 fields. The length is
    // tested first because the field is then indexed directly, with no default to fall back on.
    if (revision == 35 && f.size() >= 18) {
      retain_text(load.extras, f, L.at(C::loadtype), "psse_loadtype");
      load_type = parse_load_type(f[L.at(C::loadtype)].view());
    }
  }
  KV_TRY(scale, read_int_field(f, L.at(C::scale), 1));
  // A plain constant-power load with scale 1 and no load type gets no voltage model at all. Within
  // the model, `scaling` is set only when it differs from 1, so a model made for its components
  // alone has it unset.
  if (components || scale != 1 || load_type) {
    net::LoadZip zip;
    zip.p_constant_power = pl;
    zip.q_constant_power = ql;
    zip.p_constant_current = ip;
    zip.q_constant_current = iq;
    zip.p_constant_impedance = yp;
    zip.q_constant_impedance = yq;
    if (scale != 1) zip.scaling = static_cast<double>(scale);
    zip.load_type = load_type;
    load.voltage_model = zip;
  }
  // The extras serve as the record of which fields were kept, so this test must come after the
  // retain calls above. However many of the four keys are there, the load gives one finding.
  if (load.extras.contains("psse_intrpt") || load.extras.contains("psse_pdgen") ||
      load.extras.contains("psse_qdgen") || load.extras.contains("psse_flagstatus")) {
    std::string m = "PSS/E load at bus ";
    m += std::to_string(bus);
    m += " id ";
    text::append_quoted(m, id);
    m += ": interruptible/DG/flag fields are retained in extras";
    collect::push_finding(collector, codes::READ_PSSE_RETAINED_SOURCE_ONLY, std::move(m));
  }
  KV_TRY(status, read_status_field(f, L.at(C::stat)));
  load.bus = bus;
  load.in_service = status;
  // The three active shares add up at a voltage of 1.0 per unit: PL 10, IP 2 and YP 3 give p = 15.
  // The shares themselves live on in the voltage model and the extras.
  load.p = (pl + ip) + yp;
  load.q = (ql + iq) + yq;
  return load;
}

// ---------------------------------------------------------------- fixed shunt

TxResult<net::Shunt> read_fixed_shunt(const Fields& f) {
  constexpr auto L = kFixedShuntLayout;
  using C = FixedShuntCol;
  // The shunt's control is left unset here; read_switched_shunt is the reader that fills it.
  net::Shunt s;
  KV_TRY(bus, read_id_field(f, L.at(C::ibus)));
  KV_TRY(g, read_float_field(f, L.at(C::gl), 0.0));
  KV_TRY(b, read_float_field(f, L.at(C::bl), 0.0));
  KV_TRY(status, read_status_field(f, L.at(C::stat)));
  s.bus = bus;
  s.g = g;
  s.b = b;
  s.in_service = status;
  s.extras = retain_id(f, L.at(C::shntid));
  return s;
}

// ---------------------------------------------------------------- generator

std::optional<TxError> retain_real_text(net::Properties& retained, const Fields& f,
                                        std::size_t index, std::string_view key, double fallback) {
  // An absent field is neither retained nor an error, so a missing key later reads as the default.
  // A field that is present has to be finite, or the whole record fails.
  if (!present(f, index)) return std::nullopt;
  auto v = finite_field(f, index);
  if (!v) return std::move(v).error();
  // The comparison is exact and made on the number, not the text: RMPCT written 100 or 100.0
  // retains nothing, while 80 is stored as text.
  if (v.value() != fallback)
    retained.insert_or_assign(std::string(key), number_text(v.value(), kPlainNumber));
  return std::nullopt;
}

// The integer counterpart of retain_real_text: the value is kept in decimal digits, and only when
// it differs from `fallback`. A key already there is overwritten.
std::optional<TxError> retain_code_text(net::Properties& retained, const Fields& f,
                                        std::size_t index, std::string_view key,
                                        std::int64_t fallback) {
  if (!present(f, index)) return std::nullopt;
  auto v = read_int_field(f, index, fallback);
  if (!v) return std::move(v).error();
  if (v.value() != fallback) retained.insert_or_assign(std::string(key), std::to_string(v.value()));
  return std::nullopt;
}

namespace {

// The ownership fields' keys and defaults, O1, F1, ... F4.
struct OwnerField {
  // The key is the same in a generator's retained texts and in a branch's extras.
  std::string_view key;
  // True for an owner number, read as an integer; false for an ownership fraction, read as a real.
  bool code;
  // Held as a double for both sorts and cast back to an integer for owner numbers, which loses
  // nothing for the values 0 and 1 used here.
  double fallback;
};
// The order is that of the record: entry k describes the field k places after O1. Moving an entry
// would read a value under another field's key.
constexpr std::array<OwnerField, 8> kOwnerFields{{
    {"psse_o1", true, 1},
    {"psse_f1", false, 1.0},
    {"psse_o2", true, 0},
    {"psse_f2", false, 1.0},
    {"psse_o3", true, 0},
    {"psse_f3", false, 1.0},
    {"psse_o4", true, 0},
    {"psse_f4", false, 1.0},
}};

}  // namespace

// Reads a generator together with the texts to retain and, when present, its regulated node
// number. The node is returned apart because it is resolved only after the case is assembled. The
// registry has to be the same one for the whole case and the records have to come in order, since
// what is retained for an id depends on the ids seen earlier at that bus.
TxResult<GeneratorRecord> read_generator(const Fields& f, std::uint32_t revision,
                                         BusIdRegistry& registry) {
  using C = GenCol;
  const bool v35 = revision == 35;
  // The positions are worked out at compile time, one table per layout, and `at` looks a column up
  // in the chosen table. NREG and BASLOD are looked up only under v35.
  static constexpr auto k35 = kGenLayout35.positions(), k33 = kGenLayout33.positions();
  const auto& positions = v35 ? k35 : k33;
  auto at = [&](C c) {
    return static_cast<std::size_t>(static_cast<int>(positions[static_cast<std::size_t>(c)]));
  };
  GeneratorRecord out;
  net::Generator& g = out.generator;
  KV_TRY(bus, read_id_field(f, at(C::ibus)));
  KV_TRY(ireg, read_id_field(f, at(C::ireg)));
  if (v35 && present(f, at(C::nreg))) {
    KV_TRY(nreg, finite_field(f, at(C::nreg)));
    const double t = std::trunc(nreg);
    // The truncated value is checked before the cast, which would be undefined outside the range.
    // So 2147483647.9 becomes 2147483647 and passes, while 2147483648 is an error.
    if (t < -2147483648.0 || t > 2147483647.0)
      return raw_error("generator NREG is outside the i32 range");
    out.nreg = static_cast<std::int32_t>(t);
  }
  // A blank machine id takes no part in this: nothing is registered for it and nothing retained.
  if (f.size() >= 2 && !f[1].view().empty()) {
    const std::string_view id = f[at(C::machid)].view();
    TakenIds& taken = *registry.try_emplace(bus).first;
    // The free id has to be asked for before this record's own id is inserted, since it is the one
    // the record would get by default. If it is "1" and the record says "1", nothing is retained;
    // if the record says "2", that goes under "psse_eqid".
    const std::string d = taken.first_free();
    // An id already taken at this bus does not fail the record. The first free id is used up in
    // its place, so the count of ids at the bus still moves on for the generators that follow.
    if (!taken.insert(id)) taken.take_first_free();
    if (id != d) out.retained.emplace("psse_eqid", std::string(id));
  }
  net::Properties& r = out.retained;
  KV_CHECK(retain_real_text(r, f, at(C::zr), "psse_zr", 0.0));
  KV_CHECK(retain_real_text(r, f, at(C::zx), "psse_zx", 1.0));
  KV_CHECK(retain_real_text(r, f, at(C::rt), "psse_rt", 0.0));
  KV_CHECK(retain_real_text(r, f, at(C::xt), "psse_xt", 0.0));
  KV_CHECK(retain_real_text(r, f, at(C::gtap), "psse_gtap", 1.0));
  KV_CHECK(retain_real_text(r, f, at(C::rmpct), "psse_rmpct", 100.0));
  if (v35) KV_CHECK(retain_code_text(r, f, at(C::baslod), "psse_baslod", 0));
  const std::size_t o1 = at(C::o1);
  // This relies on the eight ownership fields standing side by side after O1 in both layouts: k =
  // 3 reads the field at O1 + 3 and keeps it as "psse_f2".
  for (std::size_t k = 0; k < kOwnerFields.size(); ++k) {
    const OwnerField& of = kOwnerFields[k];
    if (of.code)
      KV_CHECK(retain_code_text(r, f, o1 + k, of.key, static_cast<std::int64_t>(of.fallback)));
    else
      KV_CHECK(retain_real_text(r, f, o1 + k, of.key, of.fallback));
  }
  KV_CHECK(retain_code_text(r, f, at(C::wmod), "psse_wmod", 0));
  KV_CHECK(retain_real_text(r, f, at(C::wpf), "psse_wpf", 1.0));
  KV_TRY(pg, read_float_field(f, at(C::pg), 0.0));
  KV_TRY(qg, read_float_field(f, at(C::qg), 0.0));
  // Limits absent from the record take the format's defaults.
  KV_TRY(qt, read_float_field(f, at(C::qt), 9999.0));
  KV_TRY(qb, read_float_field(f, at(C::qb), -9999.0));
  KV_TRY(vs, read_float_field(f, at(C::vs), 1.0));
  KV_TRY(mbase, read_float_field(f, at(C::mbase), 100.0));
  KV_TRY(stat, read_status_field(f, at(C::stat)));
  KV_TRY(pt, read_float_field(f, at(C::pt), 9999.0));
  KV_TRY(pb, read_float_field(f, at(C::pb), -9999.0));
  g.bus = bus;
  g.pg = pg;
  g.qg = qg;
  g.qmax = qt;
  g.qmin = qb;
  g.vg = vs;
  g.mbase = mbase;
  g.pmax = pt;
  g.pmin = pb;
  g.in_service = stat;
  // IREG 0 names no bus, so the regulated bus stays unset instead of pointing at a bus 0.
  if (ireg != 0) g.regulated_bus = ireg;
  // These two are the same for each generator read here; no field of the record is consulted for
  // them.
  g.voltage_regulation_on = true;
  g.energy_source = net::EnergySource::other;
  return out;
}

// ---------------------------------------------------------------- ownership

std::optional<TxError> read_ownership(net::Extras& extras, const Fields& f, std::size_t at) {
  // `at` is the place of O1. Owner numbers sit at even offsets and are read first, the fractions
  // at odd offsets in a second pass, so an unreadable owner number is reported before an
  // unreadable fraction. With `at` 13, O2 (k = 2) is read at 15.
  for (std::size_t k = 0; k < kOwnerFields.size(); k += 2)
    KV_CHECK(retain_int(extras, f, at + k, kOwnerFields[k].key,
                        static_cast<std::int64_t>(kOwnerFields[k].fallback)));
  for (std::size_t k = 1; k < kOwnerFields.size(); k += 2)
    KV_CHECK(retain_float(extras, f, at + k, kOwnerFields[k].key, kOwnerFields[k].fallback));
  return std::nullopt;
}

// ---------------------------------------------------------------- branch

namespace {

// The nonzero ones of RATE4..RATE12.
std::vector<net::BranchRatingSet> branch_rating_sets(std::span<const double, 9> rates) {
  std::vector<net::BranchRatingSet> sets;
  // k is the rating's own number, so skipped zeros do not shift the names: 150 in the second place
  // and zeros elsewhere give the single set RATE5 = 150.
  for (std::size_t k = 4; k <= 12; ++k) {
    const double v = rates[k - 4];
    // The threshold is the machine epsilon of a double. It applies to the magnitude, so a negative
    // rating is kept.
    if (std::fabs(v) > 2.220446049250313e-16) sets.push_back({"RATE" + std::to_string(k), v});
  }
  return sets;
}

}  // namespace

// `first_rating` is the place of RATE1, with the other ratings following it, so RATE4 is read at
// first_rating + 3. A narrow layout has no such fields and gives an empty list without touching
// the record.
TxResult<std::vector<net::BranchRatingSet>> read_branch_rating_sets(const Fields& f,
                                                                    std::size_t first_rating,
                                                                    bool wide_layout) {
  if (!wide_layout) return std::vector<net::BranchRatingSet>{};
  std::array<double, 9> rates;
  for (std::size_t k = 4; k <= 12; ++k) {
    KV_TRY(v, read_float_field(f, first_rating + k - 1, 0.0));
    rates[k - 4] = v;
  }
  return branch_rating_sets(rates);
}

// Reads a line in two stages: the numbers are fetched into one array, in a quick way if possible,
// and the branch is filled from it at the end. The array's order is what ties the two stages
// together.
TxResult<net::Branch> read_branch(const Fields& f, std::uint32_t revision) {
  using C = BranchCol;
  // A record of revision 34 or later with fewer than 24 fields is read by the revision 33 layout,
  // and so without a name and without RATE4 to RATE12.
  const bool wide = revision >= 34 && f.size() >= 24;
  static constexpr auto k35 = kBranchLayout35.positions(), k33 = kBranchLayout33.positions();
  const auto& positions = wide ? k35 : k33;
  auto at = [&](C c) {
    return static_cast<std::size_t>(static_cast<int>(positions[static_cast<std::size_t>(c)]));
  };
  // The numbers in reading order: B GI BI GJ BJ, then R X RATE1-3 and, in the
  // wide layout, RATE4-12 (all default to 0). When every one is absent or a
  // plain finite number they are taken at once; otherwise each is read in
  // turn between the other fields, so that the first failure is the one
  // reported.
  constexpr std::size_t kHead = 5, kAll = 19;
  // RATE4 to RATE12 are addressed by offset from RATE1. In the narrow layout those offsets belong
  // to other fields, which is why `count` stops at 10 there and the last nine entries are never
  // read.
  const std::size_t rate1 = at(C::rate1);
  const std::array<std::size_t, kAll> index{
      at(C::bpu),   at(C::gi),    at(C::bi),  at(C::gj),  at(C::bj),  at(C::rpu), at(C::xpu),
      rate1,        at(C::rate2), at(C::rate3), rate1 + 3, rate1 + 4, rate1 + 5,  rate1 + 6,
      rate1 + 7,    rate1 + 8,    rate1 + 9,  rate1 + 10, rate1 + 11};
  const std::size_t count = wide ? kAll : kAll - 9;
  std::array<double, kAll> v{};
  // The first field that the quick reader cannot settle ends the loop and turns `quick` off.
  // Values taken up to then do not matter, as `numbers` reads them again.
  bool quick = true;
  for (std::size_t k = 0; quick && k < count; ++k)
    quick = quick_field(f, index[k], v[k]) != QuickField::Other;
  // Reads the entries from `first` up to but not including `last`, and does nothing when the quick
  // pass has already filled the array. It is called once before the bus numbers and once after the
  // ownership fields, which fixes the order in which errors surface.
  auto numbers = [&](std::size_t first, std::size_t last) -> std::optional<TxError> {
    for (std::size_t k = first; !quick && k < last; ++k) {
      KV_TRY(x, read_float_field(f, index[k], 0.0));
      v[k] = x;
    }
    return std::nullopt;
  };
  net::Branch br;
  KV_CHECK(numbers(0, kHead));
  KV_TRY(from, read_id_field(f, at(C::ibus)));
  KV_TRY(to, read_id_field(f, at(C::jbus)));
  if (wide) {
    if (auto t = field_text(f, at(C::name))) br.name = std::string(*t);
  }
  br.extras = retain_id(f, at(C::ckt));
  KV_CHECK(retain_int(br.extras, f, at(C::met), "psse_met", 1));
  KV_CHECK(retain_float(br.extras, f, at(C::len), "psse_len", 0.0));
  KV_CHECK(read_ownership(br.extras, f, at(C::o1)));
  KV_CHECK(numbers(kHead, count));
  KV_TRY(st, read_status_field(f, at(C::stat)));
  // The subscripts follow the order of `index` above; a change there has to be repeated here.
  // RATE4 is entry 10, where the span below begins.
  const double b = v[0], gi = v[1], bi = v[2], gj = v[3], bj = v[4];
  const double r = v[5], x = v[6], ra = v[7], rb = v[8], rc = v[9];
  if (wide) br.rating_sets = branch_rating_sets(std::span<const double, 9>(v.data() + 10, 9));
  br.from = from;
  br.to = to;
  br.r = r;
  br.x = x;
  br.rate_a = ra;
  br.rate_b = rb;
  br.rate_c = rc;
  br.in_service = st;
  // Half of the line's total charging goes to each end, on top of the shunt connected there. B
  // 0.04, BI 0.01 and BJ 0 give b_fr = 0.03 and b_to = 0.02, and br.b becomes their sum, 0.05,
  // which is not the B of the record when the end shunts are nonzero.
  net::BranchCharging ch;
  ch.g_fr = gi;
  ch.b_fr = bi + b / 2.0;
  ch.g_to = gj;
  ch.b_to = bj + b / 2.0;
  br.b = ch.b_fr + ch.b_to;
  br.charging = ch;
  // The fields read here carry no ratio, phase shift or angle limits, so fixed values are set; 360
  // degrees either way leaves the angle practically unbounded.
  br.tap = 0.0;
  br.shift = 0.0;
  br.angmin = -360.0;
  br.angmax = 360.0;
  return br;
}

// ---------------------------------------------------------------- switching device

TxResult<net::Switch> read_system_switching_device(const Fields& f) {
  constexpr auto L = kSwitchLayout;
  using C = SwitchCol;
  net::Switch sw;
  KV_TRY(from, read_id_field(f, L.at(C::ibus)));
  KV_TRY(to, read_id_field(f, L.at(C::jbus)));
  // A device counts as closed unless told otherwise: a record of fewer than 17 fields or without a
  // status stays closed, and of the values given only 0 opens it.
  bool closed = true;
  if (f.size() >= 17 && present(f, L.at(C::stat))) {
    KV_TRY(st, finite_field(f, L.at(C::stat)));
    closed = st != 0.0;
  }
  KV_TRY(rate1, read_float_field(f, L.at(C::rate1), 0.0));
  net::Extras extras;
  // The circuit id is needed twice, so it is settled before use: it goes to the extras only when
  // it is not "1", but into the uid in either case.
  std::string ckt = "1";
  if (auto t = field_text(f, L.at(C::ckt))) ckt = std::string(*t);
  if (ckt != "1") extras.emplace("psse_ckt", ckt);
  KV_CHECK(retain_float(extras, f, L.at(C::xpu), "psse_xpu", 0.0));
  // RATEk stands k - 1 places after RATE1. The loop starts at 2 because RATE1 has a typed member
  // and needs no extra.
  for (std::size_t k = 2; k <= 12; ++k)
    KV_CHECK(retain_float(extras, f, L.at(C::rate1) + k - 1, "psse_rate" + std::to_string(k), 0.0));
  KV_CHECK(retain_int(extras, f, L.at(C::nstat), "psse_nstat", 1));
  KV_CHECK(retain_int(extras, f, L.at(C::met), "psse_met", 1));
  KV_CHECK(retain_int(extras, f, L.at(C::stype), "psse_stype", 1));
  retain_text(extras, f, L.at(C::name), "psse_name");
  sw.from = from;
  sw.to = to;
  sw.closed = closed;
  // A RATE1 of 0 leaves the thermal rating unset, so that it is not taken for a limit of zero.
  if (rate1 > 0.0) sw.thermal_rating = rate1;
  // The buses keep the order of the record: 101 to 102 with circuit "1" gives "101-102-1", and the
  // reverse direction gives another uid.
  sw.uid = std::to_string(from) + "-" + std::to_string(to) + "-" + ckt;
  sw.extras = std::move(extras);
  return sw;
}

// ---------------------------------------------------------------- area

TxResult<net::Area> read_area(const Fields& f) {
  constexpr auto L = kAreaLayout;
  using C = AreaCol;
  net::Area a;
  KV_TRY(isw, read_id_field(f, L.at(C::isw)));
  KV_TRY(number, read_id_field(f, L.at(C::iarea)));
  KV_TRY(pdes, read_float_field(f, L.at(C::pdes), 0.0));
  KV_TRY(ptol, read_float_field(f, L.at(C::ptol), 0.0));
  a.number = number;
  // ISW 0 means that no swing bus is named, so the member stays unset.
  if (isw != 0) a.slack_bus = isw;
  a.net_interchange = pdes;
  a.tolerance = ptol;
  // The name is indexed directly, hence the length test first. A name of blanks alone is treated
  // as none.
  if (f.size() > L.at(C::arname)) {
    std::string name = pslf::trimmed_owned(f[L.at(C::arname)].view());
    if (!name.empty()) a.name = std::move(name);
  }
  a.area_type = "ControlArea";
  return a;
}

// ---------------------------------------------------------------- switched shunt

net::SwitchedShuntMode switched_shunt_mode(std::int64_t modsw) {
  // Codes other than 0 and 2 fall together as discrete. The caller can detect that loss by
  // comparing the code with canonical_modsw.
  if (modsw == 0) return net::SwitchedShuntMode::locked;
  if (modsw == 2) return net::SwitchedShuntMode::continuous;
  return net::SwitchedShuntMode::discrete;
}

// The code that stands for a mode when nothing more is known. Code 1 maps to discrete and back to
// 1, so it needs no extra; code 4 maps to discrete and comes back as 1, so read_switched_shunt
// keeps the 4.
std::int64_t canonical_modsw(net::SwitchedShuntMode mode) {
  switch (mode) {
    case net::SwitchedShuntMode::locked:
      return 0;
    case net::SwitchedShuntMode::continuous:
      return 2;
    default:
      return 1;
  }
}

// Reads a switched shunt by positions worked out here instead of a layout table. The blocks are
// read between the leading fields and the limits, so an error in a block is reported before one in
// the limits.
TxResult<SwitchedShuntRecord> read_switched_shunt(const Fields& f, std::uint32_t revision,
                                                  collect::FindingCollector& collector) {
  const bool v35 = revision >= 35;
  const std::size_t s = v35 ? 1 : 0;  // fields after ID move one place
  // From revision 35 the ID at place 1 moves the following fields by one, and NREG at place 8
  // moves those after it by one more: SWREG goes from 6 to 7, but RMPCT from 7 to 9. A block also
  // grows from the pair N, B to the triple S, N, B.
  const std::size_t modsw_at = 1 + s, adjm_at = 2 + s, stat_at = 3 + s, vswhi_at = 4 + s,
                    vswlo_at = 5 + s, swreg_at = 6 + s, rmpct_at = v35 ? 9 : 7,
                    rmidnt_at = v35 ? 10 : 8, binit_at = v35 ? 11 : 9, first = v35 ? 12 : 10,
                    width = v35 ? 3 : 2;
  SwitchedShuntRecord out;
  KV_TRY(bus, read_id_field(f, 0));
  KV_TRY(modsw, read_int_field(f, modsw_at, 1));
  KV_TRY(adjm, read_int_field(f, adjm_at, 0));
  KV_TRY(swreg, read_id_field(f, swreg_at));
  std::vector<net::ShuntBlock> blocks;
  // Only whole blocks are read. A revision 35 record of 18 fields has blocks at 12 and 15; with 17
  // fields the second is incomplete and is passed over. k numbers the blocks from 1 for the
  // message.
  for (std::size_t at = first, k = 1; at + width <= f.size(); at += width, ++k) {
    std::size_t n_at = at;
    if (v35) {
      KV_TRY(status, read_float_field(f, at, 1.0));
      if (status != 1.0) {
        collect::push_finding(collector, codes::READ_PSSE_FIELD_DROPPED,
                              "PSS/E switched shunt at bus " + std::to_string(bus) + " block " +
                                  std::to_string(k) +
                                  " has S=" + number_text(status, kPlainNumber) +
                                  "; block status is not represented and the block was retained "
                                  "as enabled");
      }
      n_at = at + 1;
    }
    KV_TRY(n, read_int_field(f, n_at, 0));
    KV_TRY(b, read_float_field(f, n_at + 1, 0.0));
    // A block with no steps and no susceptance ends the list; blocks after it are not read.
    if (n == 0 && b == 0.0) break;
    net::ShuntBlock block;
    // The step count is clamped, not refused: -3 becomes 0, and 5000000000 becomes 4294967295.
    block.steps = n < 0 ? 0u : (n > 4294967295LL ? 4294967295u : static_cast<std::uint32_t>(n));
    block.b = b;
    blocks.push_back(block);
  }
  KV_TRY(vswhi, read_float_field(f, vswhi_at, 0.0));
  KV_TRY(vswlo, read_float_field(f, vswlo_at, 0.0));
  KV_TRY(rmpct, read_float_field(f, rmpct_at, 100.0));
  net::Shunt& sh = out.shunt;
  // Before revision 35 the record has no ID, and place 1 holds MODSW instead.
  sh.extras = v35 ? retain_id(f, 1) : net::Extras{};
  const net::SwitchedShuntMode mode = switched_shunt_mode(modsw);
  // Kept only when the mode alone would not lead back to the same code.
  if (modsw != canonical_modsw(mode)) sh.extras.insert_or_assign("psse_modsw", modsw);
  if (adjm != 0) sh.extras.insert_or_assign("psse_adjm", adjm);
  retain_text(sh.extras, f, rmidnt_at, "psse_rmidnt");
  // Place 8 is NREG only from revision 35; in the older layout RMIDNT stands there, so the
  // revision has to be tested first.
  if (v35 && present(f, 8)) {
    KV_TRY(nreg, finite_field(f, 8));
    const double t = std::trunc(nreg);
    if (t < -2147483648.0 || t > 2147483647.0)
      return raw_error("switched shunt NREG is outside the i32 range");
    out.nreg = static_cast<std::int32_t>(t);
  }
  KV_TRY(binit, read_float_field(f, binit_at, 0.0));
  KV_TRY(stat, read_status_field(f, stat_at));
  sh.bus = bus;
  sh.g = 0.0;
  // The susceptance in use is the record's BINIT, not a sum over the blocks, which only describe
  // the steps available to the control.
  sh.b = binit;
  sh.in_service = stat;
  net::SwitchedShuntControl control;
  control.mode = mode;
  control.vhigh = vswhi;
  control.vlow = vswlo;
  if (swreg != 0) control.control_bus = swreg;
  control.rmpct = rmpct;
  control.blocks = std::move(blocks);
  sh.control = std::move(control);
  return out;
}

// ---------------------------------------------------------------- two-terminal DC

const std::vector<std::string_view> kDcControlTail{"0.0", "0.0", "0.0", "'I'", "0.0", "20", "1.0"};
// The sixteen tokens that follow the bus number on a converter line. tail_if_changed compares them
// as text and not as numbers, so "15" differs from "15.0" and makes the whole tail be retained.
const std::vector<std::string_view> kDcConverterTail{"1",   "15.0", "5.0", "0.0",  "0.0",     "0.0",
                                                     "1.0", "1.0",  "1.5", "0.51", "0.00625", "0",
                                                     "0",   "0",    "'1'", "0.0"};

namespace {

// NDR (NDI) in a converter tail: the field after ICR, the 14th field of the
// converter line and the 13th of its tail.
constexpr std::size_t kNdrToken = 12;

// The tail from `from` on, unless it equals the default (apostrophes trimmed
// from the default's tokens; a converter's NDR of "0" in the 17-token form
// is left out of the comparison).
std::optional<core::json::Value> tail_if_changed(const Fields& f, std::size_t from,
                                                 const std::vector<std::string_view>& fallback,
                                                 bool converter) {
  std::vector<std::string_view> tail;
  for (std::size_t i = from; i < f.size(); ++i) tail.push_back(f[i].view());
  // The comparison works on a copy: NDR may be taken out of it, yet the tail returned is complete,
  // NDR included.
  std::vector<std::string_view> compared = tail;
  if (converter && compared.size() == fallback.size() + 1 && compared[kNdrToken] == "0")
    compared.erase(compared.begin() + kNdrToken);
  // A tail of another length counts as changed whatever its tokens say, and the length test also
  // keeps the loop within `fallback`.
  bool same = compared.size() == fallback.size();
  for (std::size_t i = 0; same && i < compared.size(); ++i) {
    std::string_view d = fallback[i];
    while (!d.empty() && d.front() == '\'') d.remove_prefix(1);
    while (!d.empty() && d.back() == '\'') d.remove_suffix(1);
    same = compared[i] == d;
  }
  if (same) return std::nullopt;
  core::json::Value::Array out;
  for (auto t : tail) out.emplace_back(std::string(t));
  return core::json::Value(std::move(out));
}

}  // namespace

// Turns the scheduled power or current into the power at both ends, `pf` at the rectifier and `pt`
// at the inverter, the difference being the loss in the line's resistance. `k` is the record's
// number, used in the messages and for the default name.
TxResult<net::Hvdc> read_two_terminal_dc(const Fields& c, const Fields& rect, const Fields& inv,
                                         std::size_t k, collect::FindingCollector& collector) {
  std::int64_t mdc = 1;
  if (c.size() > 1) {
    KV_TRY(v, read_int_field(c, 1, 1));
    mdc = v;
  }
  KV_TRY(rdc, read_float_field(c, 2, 0.0));
  KV_TRY(setvl, read_float_field(c, 3, 0.0));
  KV_TRY(vschd, read_float_field(c, 4, 0.0));
  // These starting values stand when MDC is 1 but no positive VSCHD is given: no current can be
  // worked out, so no loss is taken off and both ends get SETVL.
  double pf = setvl, pt = setvl;
  bool at_inverter = false;
  bool unpriced = false;
  if (mdc == 1 && vschd > 0.0) {
    if (setvl >= 0.0) {
      // Megawatts over kilovolts give kiloamperes, and their square times ohms gives megawatts
      // again. SETVL 500, VSCHD 500 and RDC 10 give i = 1, pf = 500 and pt = 490.
      const double i = setvl / vschd;
      pf = setvl;
      pt = setvl - i * i * rdc;
    } else {
      // A negative SETVL states the power at the inverter, so the loss is added on the rectifier's
      // side: -500 with the same figures gives pt = 500 and pf = 510. The flag keeps this apart
      // from a demand set at the rectifier.
      const double i = -setvl / vschd;
      pt = -setvl;
      pf = -setvl + i * i * rdc;
      at_inverter = true;
    }
  } else if (mdc == 2 && vschd > 0.0) {
    // In current mode SETVL is in amperes, hence the division: 1000 A at 500 kV and 10 ohms gives
    // pf = 500 and pt = 490.
    const double i = setvl / 1000.0;
    pf = i * vschd;
    pt = pf - i * i * rdc;
  } else if (mdc == 2) {
    pf = pt = 0.0;
    unpriced = true;
  } else if (mdc == 0) {
    // A blocked line carries no power; its demand is kept for writing back.
    pf = pt = 0.0;
  }
  const std::string record = "two-terminal DC record " + std::to_string(k);
  // Squaring the current can overflow, for instance when VSCHD is tiny, so the outcome is tested
  // before it is stored. The inverter flag is cleared along with the powers, as it would say
  // nothing about two zeros.
  if (!std::isfinite(pf) || !std::isfinite(pt)) {
    pf = pt = 0.0;
    at_inverter = false;
    collect::push_finding(collector, codes::READ_PSSE_VALUE_SUBSTITUTED,
                          record +
                              " states a drop model that does not evaluate to a finite power; "
                              "both ends read as zero");
  }
  if (unpriced)
    collect::push_finding(collector, codes::READ_PSSE_VALUE_SUBSTITUTED,
                          record +
                              " schedules a current with no scheduled voltage; the demand cannot "
                              "be priced into power and both ends read as zero");
  net::Hvdc h;
  net::Extras& e = h.extras;
  // The default name is "DC" and the record's number, so "DC3" on the third record is not kept,
  // while the same name on another record is.
  if (auto name = field_text(c, 0); name && *name != "DC" + std::to_string(k))
    e.emplace("psse_dc_name", std::string(*name));
  // Modes 0 and 1 can be told from in_service, so they need no extra.
  if (mdc != 0 && mdc != 1) e.emplace("psse_dc_mdc", mdc);
  if (rdc != 0.0) e.emplace("psse_dc_rdc", rdc);
  if (vschd != 0.0) e.emplace("psse_dc_vschd", vschd);
  if (at_inverter) e.emplace("psse_dc_setvl_at_inverter", true);
  // SETVL is kept where the powers were set to zero and cannot give it back: a current without a
  // scheduled voltage, or a blocked line with a demand.
  if ((mdc == 2 && !(vschd > 0.0)) || (mdc == 0 && setvl != 0.0)) e.emplace("psse_dc_setvl", setvl);
  if (auto t = tail_if_changed(c, 5, kDcControlTail, false)) e.emplace("psse_dc_control_tail", *t);
  if (auto t = tail_if_changed(rect, 1, kDcConverterTail, true))
    e.emplace("psse_dc_rectifier_tail", *t);
  if (auto t = tail_if_changed(inv, 1, kDcConverterTail, true))
    e.emplace("psse_dc_inverter_tail", *t);
  KV_TRY(from, read_id_field(rect, 0));
  KV_TRY(to, read_id_field(inv, 0));
  h.from = from;
  h.to = to;
  h.in_service = mdc != 0;
  h.pf = pf;
  h.pt = pt;
  // The limit is the larger magnitude of the two ends, so 500 and 490 give 500.
  h.pmax = std::max(std::fabs(pf), std::fabs(pt));
  h.converter_kind = net::HvdcConverterKind::lcc;
  return h;
}

// ---------------------------------------------------------------- system-wide

namespace {
constexpr std::array<std::string_view, 7> kSystemWideRecords{
    "GENERAL", "GAUSS", "NEWTON", "ADJUST", "TYSL", "SOLVER", "RATING"};
}

bool is_system_wide_record(const Fields& f) {
  if (f.empty()) return false;
  // The record's name is matched whole and without regard to case. Names that the solver
  // parameters have no place for are recognised too; read_system_wide_record reports those.
  const std::string name = text::ascii_upper(f[0].view());
  for (auto k : kSystemWideRecords)
    if (k == name) return true;
  return false;
}

// Only words and pushes the finding. Leaving the solver field unset, as the message states, is up
// to the caller.
void note_system_wide_value_unusable(std::string_view name, std::string_view key,
                                     std::string_view value, std::string_view expectation,
                                     collect::FindingCollector& collector) {
  std::string m = "PSS/E system wide ";
  m += name;
  m += '.';
  m += key;
  m += " value ";
  text::append_quoted(m, value);
  m += " is not ";
  m += expectation;
  m += "; left the typed solver field unset";
  collect::push_finding(collector, codes::READ_PSSE_VALUE_SUBSTITUTED, std::move(m));
}

// A number is tried first and anything but 0 means on; then the words are matched in any case. A
// value that is neither gives a finding and no result, which the caller stores as an unset field.
std::optional<bool> parse_solver_flag(std::string_view name, std::string_view key,
                                      std::string_view value,
                                      collect::FindingCollector& collector) {
  if (auto v = parse_number(value); v && std::isfinite(*v)) return *v != 0.0;
  const std::string upper = text::ascii_upper(value);
  if (upper == "ON" || upper == "YES" || upper == "ENABLED") return true;
  if (upper == "OFF" || upper == "NO" || upper == "DISABLED") return false;
  note_system_wide_value_unusable(
      name, key, value, "a finite number or ENABLED/DISABLED, ON/OFF, or YES/NO", collector);
  return std::nullopt;
}

// Adds the settings of one record to `solver`, which is carried over from record to record. When a
// key comes again the later value wins, and a later unusable value clears an earlier good one.
void read_system_wide_record(const Fields& f, net::SolverParams& solver,
                             collect::FindingCollector& collector) {
  if (f.empty()) return;
  const std::string name = text::ascii_upper(f[0].view());
  if (name != "GENERAL" && name != "NEWTON" && name != "SOLVER") {
    collect::push_finding(collector, codes::READ_PSSE_FIELD_DROPPED,
                          "PSS/E system wide " + name +
                              " record has no typed representation; retained only in the same "
                              "format source");
    return;
  }
  // Blanks around an equals sign split KEY=VALUE into several fields; they
  // are joined again ("THRSHZ = 0.0001" reads as "THRSHZ=0.0001").
  std::vector<std::string> tokens;
  for (std::size_t i = 1; i < f.size(); ++i) {
    std::string_view v = f[i].view();
    // A blank field becomes an empty token so that it separates its neighbours: the next field
    // finds nothing to join. Empty tokens are skipped when the keys are read.
    if (v.empty()) {
      tokens.emplace_back();
      continue;
    }
    // A field is joined when the token before it ends in an equals sign, or when it begins with
    // one and that token has none yet. So "THRSHZ" then "=0.0001" are joined, but "A=1" then "=2"
    // are not.
    const bool joins = !tokens.empty() && !tokens.back().empty() &&
                       (tokens.back().back() == '=' ||
                        (v.front() == '=' && tokens.back().find('=') == std::string::npos));
    if (joins)
      tokens.back() += v;
    else
      tokens.emplace_back(v);
  }
  for (const std::string& token : tokens) {
    const std::string_view field = token;
    if (field.empty()) continue;
    // The first equals sign divides key from value, so a further one stays in the value. A token
    // without any is reported and the rest of the record is still read.
    const std::size_t eq = field.find('=');
    if (eq == std::string_view::npos) {
      std::string m = "PSS/E system wide " + name + " token ";
      text::append_quoted(m, field);
      m += " is not a KEY=VALUE field; retained only in the same format source";
      collect::push_finding(collector, codes::READ_PSSE_FIELD_DROPPED, std::move(m));
      continue;
    }
    const std::string key = text::ascii_upper(text::trim(field.substr(0, eq)));
    const std::string_view value = text::trim(field.substr(eq + 1));
    // On failure this reports the value and returns nothing; assigning that result is what unsets
    // the solver field.
    auto finite_real = [&]() -> std::optional<double> {
      auto v = parse_number(value);
      if (v && std::isfinite(*v)) return v;
      note_system_wide_value_unusable(name, key, value, "a finite number", collector);
      return std::nullopt;
    };
    if (name == "NEWTON" && key == "TOLN") {
      solver.newton_tolerance = finite_real();
    } else if (name == "GENERAL" && key == "THRSHZ") {
      solver.zero_impedance_threshold = finite_real();
    } else if (name == "NEWTON" && key == "ITMXN") {
      auto v = parse_number(value);
      // The range and the whole-number test come before the cast, so 20 passes while -1, 20.5 and
      // 4294967296 are reported.
      if (v && std::isfinite(*v) && *v >= 0.0 && *v <= 4294967295.0 && std::trunc(*v) == *v) {
        solver.max_iterations = static_cast<std::uint32_t>(*v);
      } else {
        note_system_wide_value_unusable(name, key, value, "a nonnegative integer in the u32 range",
                                        collector);
        // Clears a count that an earlier record may have set, in line with what the finding says.
        solver.max_iterations.reset();
      }
    } else if (name == "SOLVER" && key == "ACTAPS") {
      solver.adjust_taps = parse_solver_flag(name, key, value, collector);
    } else if (name == "SOLVER" && key == "AREAIN") {
      solver.adjust_area_interchange = parse_solver_flag(name, key, value, collector);
    } else if (name == "SOLVER" && key == "PHSHFT") {
      solver.adjust_phase_shift = parse_solver_flag(name, key, value, collector);
    } else if (name == "SOLVER" && key == "DCTAPS") {
      solver.adjust_dc_taps = parse_solver_flag(name, key, value, collector);
    } else if (name == "SOLVER" && key == "SWSHNT") {
      solver.adjust_switched_shunt = parse_solver_flag(name, key, value, collector);
    } else {
      collect::push_finding(collector, codes::READ_PSSE_FIELD_DROPPED,
                            "PSS/E system wide " + name + "." + key +
                                " has no typed representation; retained only in the same format "
                                "source");
    }
  }
}

}  // namespace kelvane::tx::format::psse
