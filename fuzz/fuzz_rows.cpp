// Fuzzes the printable forms and the row writers: the quoted text form is
// valid UTF-8 between double quotes with no raw control byte; the float repr
// form reads back to the same float; rows written from generated records
// under either float policy hold no non-finite float and keep every
// object's keys strictly ascending.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/num/format.hpp"
#include "core/text/utf8.hpp"
#include "py/rows/balanced.hpp"
#include "py/rows/balanced_write.hpp"
#include "py/rows/detailed.hpp"
#include "py/rows/multiconductor.hpp"
#include "py/rows/multiconductor_write.hpp"

// Records are built from their leading fields.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace kelvane;
namespace net = tx::network;
using py::rows::FloatPolicy;
using py::rows::Value;

// Aborting rather than using assert keeps the check active when NDEBUG is defined, and makes the
// fuzzer keep the input.
void require(bool ok) {
  if (!ok) std::abort();
}

// Draws values from the input; zeros once it runs out.
class Bytes {
 public:
  // Borrows the buffer without copying it, so the bytes must outlive this object and every view
  // from rest().
  Bytes(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  std::uint8_t byte() { return i_ < n_ ? d_[i_++] : 0; }
  bool flag() { return byte() & 1; }
  // The first byte picks the class: 0 to 3 modulo 8 give NaN, the infinities and negative zero,
  // and the other four take raw bits. Exhausted input draws selector 0, so a spent source yields
  // NaN here, not 0.0, while flag() yields false and the optional draws come out empty.
  double f64() {
    switch (byte() % 8) {
      case 0:
        return std::nan("");
      case 1:
        return INFINITY;
      case 2:
        return -INFINITY;
      case 3:
        return -0.0;
      default: {
        std::uint64_t bits = 0;
        // The first byte drawn becomes the most significant, so 3F F0 followed by six zero bytes
        // is 1.0 on any host. Raw bits can also form subnormals, infinities and further NaNs.
        for (int k = 0; k < 8; ++k) bits = bits << 8 | byte();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
      }
    }
  }
  std::optional<double> opt_f64() { return flag() ? std::optional<double>(f64()) : std::nullopt; }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v = v << 8 | byte();
    return v;
  }
  // The length is 0 to 11 (a length byte of 13 gives 1) and the bytes are unfiltered, so the text
  // may hold NULs, quotes or invalid UTF-8.
  std::string text() {
    std::size_t len = byte() % 12;
    std::string s;
    for (std::size_t k = 0; k < len; ++k) s += char(byte());
    return s;
  }
  std::optional<std::string> opt_text() {
    return flag() ? std::optional<std::string>(text()) : std::nullopt;
  }
  // A pair that checked() refuses is replaced by a fixed one, so records always get an accepted
  // id. That fallback is dereferenced without a test and must stay a pair checked() accepts.
  net::ComponentId id() {
    std::string t = text(), l = text();
    if (auto c = net::ComponentId::checked(t, l)) return *c;
    return *net::ComponentId::checked("x", "1");
  }
  std::optional<net::ComponentId> opt_id() {
    return flag() ? std::optional<net::ComponentId>(id()) : std::nullopt;
  }
  // Hands out everything not yet drawn and marks it consumed; later draws from this object act as
  // if the input had run out.
  std::string_view rest() {
    std::string_view r(reinterpret_cast<const char*>(d_ + i_), n_ - i_);
    i_ = n_;
    return r;
  }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
  // Never exceeds n_: byte() advances only while below it and rest() sets it equal. The
  // subtraction in rest() relies on that.
  std::size_t i_ = 0;
};

// Walks the whole value recursively and aborts at the first node that breaks a rule, so arrays and
// nested objects are held to the same rules as the root.
void check_tree(const Value& v) {
  using core::json::Kind;
  switch (v.kind()) {
    case Kind::F64:
      require(std::isfinite(v.as_f64()));
      break;
    case Kind::I64:
      // The signed kind is reserved for negative numbers: a 0 or 5 stored as I64 aborts, while -1
      // passes.
      require(v.as_i64() < 0);
      break;
    case Kind::Array:
      for (const Value& e : v.as_array()) check_tree(e);
      break;
    case Kind::Object: {
      const std::string* prev = nullptr;
      for (const auto& m : v.as_object()) {
        // The comparison is strict, so a duplicate key fails just as a misplaced one does.
        if (prev) require(*prev < m.key);
        prev = &m.key;
        check_tree(m.value);
      }
      break;
    }
    default:
      break;
  }
}

void check_rows(const Value& v) {
  check_tree(v);
  // Serialising is mainly a test that the compact writer gets through the value; of its text, only
  // that it is not empty is checked.
  std::string text = core::json::to_compact(v);
  require(!text.empty());
}

// A row sink that only checks what the Python dict builder relies on: each
// object's keys arrive in strictly ascending byte order.
class OrderSink {
 public:
  void null(const char* k) { key(k); }
  void boolean(const char* k, bool) { key(k); }
  void u64(const char* k, std::uint64_t) { key(k); }
  void i64(const char* k, std::int64_t) { key(k); }
  void f64(const char* k, double) { key(k); }
  void str(const char* k, std::string_view) { key(k); }
  void f64_list(const char* k, std::span<const double>) { key(k); }
  // Both extras overloads check only where the "extras" key falls among its siblings; the contents
  // are not walked by this sink.
  void extras(const net::Extras&) { key("extras"); }
  void extras(const Value::Object&) { key("extras"); }
  void str_list(const char* k, dist::model::TextList) { key(k); }
  void f64_matrix(const char* k, std::span<const std::vector<double>>) { key(k); }
  template <class Range>
  void text_pairs(const char* k, const Range&) {
    key(k);
  }
  template <class F>
  void object(const char* k, F&& fn) {
    key(k);
    // A nested object gets its own sink with no previous key, so its keys are ordered among
    // themselves and the parent resumes from k afterwards.
    OrderSink child;
    fn(child);
  }
  template <class Range, class F>
  void objects(const char* k, const Range& items, F&& fn) {
    key(k);
    // Each item is a separate object and needs a fresh child; sharing one would make the second
    // item's first key fail against the first item's last. An empty range checks only the list's
    // key.
    for (const auto& item : items) {
      OrderSink child;
      fn(child, item);
    }
  }

 private:
  // An empty last_ means no key has arrived yet. After "name", "uid" passes, while "bus" or a
  // second "name" aborts.
  void key(const char* k) {
    require(last_.empty() || last_ < std::string_view(k));
    // Copies the key, so the writer's pointer need not stay valid after the call.
    last_ = k;
  }
  std::string last_;
};

template <class T>
void check_order(const T& record) {
  OrderSink s;
  py::rows::write::row(s, record);
}

void fuzz_quoted(std::string_view s) {
  std::string q = core::text::quoted(s);
  // The size test comes first because front() and back() need a non-empty string, and because a
  // lone quote would otherwise count as both ends.
  require(q.size() >= 2 && q.front() == '"' && q.back() == '"');
  require(core::text::is_valid_utf8(q));
  // The loop variable is unsigned so that UTF-8 bytes from 0x80 up do not turn negative and fail
  // the lower bound.
  for (unsigned char c : q) require(c >= 0x20 && c != 0x7f);
}

void fuzz_repr(double v) {
  std::string r = core::num::repr(v);
  // NaN must leave before the byte comparison below, since its sign and payload are not part of
  // the text "NaN".
  if (std::isnan(v)) return require(r == "NaN");
  if (std::isinf(v)) return require(r == (v > 0 ? "inf" : "-inf"));
  require(r.find('+') == std::string::npos);
  double back = std::strtod(r.c_str(), nullptr);
  // Comparing bytes instead of using == also tells -0.0 from 0.0, so the sign of zero must survive
  // the text form.
  require(std::memcmp(&back, &v, sizeof v) == 0);
  // A finite float must look like a float: 5.0 written as "5" would abort here.
  require(r.find('.') != std::string::npos || r.find('e') != std::string::npos);
}

net::DcTerminal dc_terminal(Bytes& b) {
  net::DcTerminal t;
  t.component = b.opt_id();
  // The cast keeps the low 32 bits, which are the last four of the eight bytes drawn.
  if (b.flag()) t.sequence_number = std::uint32_t(b.u64());
  t.dc_node = b.opt_id();
  if (b.flag()) t.polarity = net::DcPolarity(b.byte() % 3);
  // Two flags are drawn, one for presence and one for the value, so unset, false and true can all
  // occur.
  if (b.flag()) t.connected = b.flag();
  t.active_power_mw = b.opt_f64();
  t.current_a = b.opt_f64();
  return t;
}

net::ReactiveLimits reactive_limits(Bytes& b) {
  if (b.flag()) {
    net::MinMaxReactiveLimits m{b.f64(), b.f64(), {}};
    // The right side of an assignment is evaluated first, so the value's text is drawn before the
    // key's.
    if (b.flag()) m.properties[b.text()] = b.text();
    return m;
  }
  net::ReactiveCapabilityCurve c;
  // Draws 0 to 2 points, so a curve without points is also written.
  for (int k = b.byte() % 3; k > 0; --k) c.points.push_back({b.f64(), b.f64(), b.f64(), {}});
  return c;
}

namespace dm = dist::model;

// Absent and present but empty are distinct results: a clear flag gives nullopt, while a set flag
// with a length byte of 4 gives an empty list. At most three floats are drawn.
std::optional<dm::Floats> opt_floats(Bytes& r) {
  if (!r.flag()) return std::nullopt;
  dm::Floats v(r.byte() % 4);
  for (double& x : v) x = r.f64();
  return v;
}

dm::Floats floats(Bytes& r) {
  // For fields that are not optional, an absent list becomes an empty one; the flag byte is still
  // consumed.
  return opt_floats(r).value_or(dm::Floats{});
}

// Yields enum values 0 to n - 1. The caller passes n by hand and nothing ties it to E, so it has
// to be revisited when the enum changes.
template <class E>
std::optional<E> opt_enum(Bytes& r, int n) {
  return r.flag() ? std::optional<E>(E(r.byte() % n)) : std::nullopt;
}

template <class T>
void check_record(const T& record) {
  check_order(record);
  for (FloatPolicy p : {FloatPolicy::text, FloatPolicy::null})
    check_rows(py::rows::to_row_value(record, p));
}

// Continues drawing where fuzz_records stopped, so short inputs leave these records mostly empty
// or NaN. The initialisers are positional, and braced lists are evaluated left to right, which
// fixes which bytes reach which field.
void fuzz_multiconductor(Bytes& r, const Value::Object& extras) {
  dm::DistBus b{r.text(),
                {r.text()},
                {},
                r.opt_f64(),
                r.opt_f64(),
                dm::DistBusBounds{opt_floats(r), opt_floats(r), opt_floats(r), opt_floats(r),
                                  opt_floats(r), opt_floats(r), r.opt_f64(), r.opt_f64(),
                                  r.opt_f64(), r.opt_f64(), r.opt_f64()}};
  if (r.flag())
    b.location = dm::DistLocation{r.f64(), r.f64(), opt_enum<dm::DistLocationKind>(r, 4)};
  b.extras = extras;
  dm::DistLineCode c{r.text(), r.u64(), {floats(r), floats(r)}};
  c.i_max = opt_floats(r);
  c.source = r.opt_text();
  dm::DistLine l{r.text(), r.text(), r.text(), {r.text()}, {}, r.text(), r.f64()};
  if (r.flag()) l.route = std::vector<dm::DistLocation>{{r.f64(), r.f64()}};
  l.s_max = opt_floats(r);
  dm::DistSwitch sw{r.text(), r.text(), r.text(), {}, {}, r.flag(), opt_floats(r)};
  dm::DistTransformer t{r.text()};
  t.windings.push_back({r.text(),
                        {},
                        dm::WindingConnection(r.byte() % 2),
                        r.f64(),
                        r.f64(),
                        r.f64(),
                        r.f64(),
                        r.opt_f64(),
                        r.opt_f64()});
  dm::DistLoad d{r.text(), r.text()};
  // Remainders 3 and 4 leave the model the load starts with; exhausted input takes case 0.
  switch (r.byte() % 5) {
    case 0:
      d.voltage_model = dm::ZipModel{floats(r), floats(r), {}, {}, {}, {}, floats(r)};
      break;
    case 1:
      d.voltage_model = dm::ExponentialModel{floats(r), floats(r), floats(r)};
      break;
    case 2:
      d.voltage_model = dm::ConstantCurrentModel{floats(r)};
      break;
    default:
      break;
  }
  dm::DistGenerator g{r.text(),
                      r.text(),
                      {},
                      dm::DistConfiguration(r.byte() % 3),
                      floats(r),
                      floats(r),
                      opt_floats(r),
                      opt_floats(r),
                      opt_floats(r),
                      opt_floats(r),
                      opt_floats(r),
                      opt_floats(r),
                      opt_floats(r)};
  dm::DistIbr ibr{r.text(),
                  r.text(),
                  {},
                  dm::IbrTopology(r.byte() % 3),
                  dm::IbrPrimeMover(r.byte() % 5),
                  floats(r),
                  opt_floats(r),
                  r.opt_f64()};
  ibr.control_profile = r.opt_text();
  ibr.voltage_aggregation = opt_enum<dm::VoltageAggregation>(r, 2);
  dm::DistControlProfile cp{r.text()};
  if (r.flag()) cp.power_factor = dm::PowerFactorControl{r.f64()};
  if (r.flag())
    cp.volt_var = dm::VoltVarControl{opt_enum<dm::VoltageReference>(r, 6),
                                     floats(r),
                                     floats(r),
                                     opt_enum<dm::VoltVarReactiveUnit>(r, 2),
                                     opt_enum<dm::VoltVarReactiveReference>(r, 2),
                                     r.opt_f64(),
                                     r.opt_f64()};
  if (r.flag())
    cp.volt_watt = dm::VoltWattControl{opt_enum<dm::VoltageReference>(r, 6), floats(r), floats(r),
                                       opt_enum<dm::VoltWattPowerUnit>(r, 2),
                                       opt_enum<dm::VoltWattPowerReference>(r, 3)};
  dm::DistShunt sh{r.text(), r.text(), {}, {floats(r)}, {floats(r)}};
  dm::DistCapacitor cap{r.text(), r.text(), {}, dm::DistConfiguration(r.byte() % 3),
                        r.f64(),  r.f64()};
  dm::VoltageSource vs{r.text(), r.text(), {}, floats(r), floats(r), opt_floats(r)};
  dm::UntypedObject u{r.text(), r.text(), {{r.opt_text(), r.text()}}};

  check_record(b);
  check_record(c);
  check_record(l);
  check_record(sw);
  check_record(t);
  check_record(d);
  check_record(g);
  check_record(ibr);
  check_record(cp);
  check_record(sh);
  check_record(cap);
  check_record(vs);
  check_record(u);
}

void fuzz_records(Bytes& b) {
  net::Extras extras;
  // The remaining bytes serve twice: whole, as a JSON document for the extras, and again through r
  // as the source of the field values. Input that does not parse simply leaves the extras empty.
  std::string_view json = b.rest();
  if (auto parsed = core::json::parse_document(json); parsed.ok())
    extras["e"] = std::move(parsed).value();
  Bytes r(reinterpret_cast<const std::uint8_t*>(json.data()), json.size());

  net::Storage st;
  st.bus = r.u64();
  st.ps = r.f64();
  st.energy_rating = r.f64();
  st.current_rating = r.opt_f64();
  if (r.flag())
    st.active_power_control =
        net::ActivePowerControl{r.flag(), r.opt_f64(), r.opt_f64(), r.opt_f64(), r.opt_f64()};
  st.uid = r.opt_text();
  st.extras = extras;

  net::Hvdc h;
  h.loss1 = r.f64();
  h.resistance_ohm = r.opt_f64();
  if (r.flag()) h.cost = net::GenCost{r.byte(), r.f64(), r.f64(), r.u64(), {r.f64(), r.f64()}};
  // Each side is drawn on its own, so a link can have both converters, one, or neither.
  for (auto* side : {&h.converter1, &h.converter2}) {
    if (!r.flag()) continue;
    net::HvdcConverter c{r.id(), net::HvdcConverterKind(r.byte() % 2), r.f64()};
    if (r.flag()) c.voltage_regulator_on = r.flag();
    c.voltage_setpoint_kv = r.opt_f64();
    c.reactive_power_setpoint_mvar = r.opt_f64();
    c.power_factor = r.opt_f64();
    if (r.flag()) c.regulating_terminal = net::TerminalReference{r.id(), r.byte()};
    *side = c;
  }
  if (r.flag()) h.converters_mode = net::ConvertersMode(r.byte() % 2);
  h.nominal_voltage_kv = r.opt_f64();
  h.uid = r.opt_text();
  h.extras = extras;

  net::Transformer3W t;
  net::TransformerControl control;
  if (r.flag()) control.controlled_bus = r.u64();
  if (r.flag()) control.regulating_terminal = net::TerminalReference{r.id(), r.byte()};
  control.winding_connection_angle = r.opt_f64();
  control.band_max = r.f64();
  // Only one of the three windings gets the control, so windings with and without one are written
  // in the same row.
  t.windings[r.byte() % 3].control = control;
  t.z[0].r = r.f64();
  t.name = r.opt_text();
  t.uid = r.opt_text();

  net::Area a;
  a.slack_bus = r.flag() ? std::optional<std::uint64_t>(r.u64()) : std::nullopt;
  a.tolerance = r.f64();
  a.name = r.opt_text();
  a.uid = r.opt_text();
  a.area_type = r.opt_text();

  net::StaticVarCompensator svc;
  svc.p = r.f64();
  if (r.flag()) svc.regulating_terminal = net::TerminalReference{r.id(), r.byte()};
  svc.uid = r.opt_text();

  net::DetailedConnectivity d;
  d.dc_lines.push_back(net::DcLine{r.id(), r.opt_id(), dc_terminal(r), std::nullopt, r.opt_f64(),
                                   r.opt_f64(), r.opt_f64(), r.opt_f64(), r.opt_f64()});
  d.equipment_reactive_limits.push_back({r.id(), reactive_limits(r)});
  net::TapChanger tc{r.opt_id(), r.id()};
  // Narrowing wraps modulo 2^32, so low bits of FFFFFFFF become -1 and negative positions get
  // exercised too.
  tc.low_tap_position = std::int32_t(r.u64());
  tc.regulation_value = r.opt_f64();
  tc.steps.push_back({std::int32_t(r.u64()), r.f64(), r.f64(), r.f64(), r.f64(), r.f64(), r.f64()});
  d.tap_changers.push_back(tc);
  net::VoltageSourceConverter vsc{r.id()};
  vsc.dc_terminal1 = dc_terminal(r);
  if (r.flag()) vsc.droop_curve = net::DroopCurve{{{r.f64(), r.f64(), r.f64()}}};
  if (r.flag()) vsc.reactive_limits = reactive_limits(r);
  d.voltage_source_converters.push_back(vsc);
  d.subnetworks.push_back(
      {r.id(),
       r.id(),
       net::CaseMetadata{r.opt_text(), std::int32_t(r.u64()), std::nullopt, std::nullopt},
       {r.id()}});

  check_order(st);
  check_order(h);
  check_order(t);
  check_order(a);
  check_order(svc);
  // Both policies must remove every non-finite float from the tree. Even an empty input tests
  // this, since st.ps is then NaN. The connectivity record d is checked only here, without the
  // ordering sink.
  for (FloatPolicy p : {FloatPolicy::text, FloatPolicy::null}) {
    check_rows(py::rows::to_row_value(st, p));
    check_rows(py::rows::to_row_value(h, p));
    check_rows(py::rows::to_row_value(t, p));
    check_rows(py::rows::to_row_value(a, p));
    check_rows(py::rows::to_row_value(svc, p));
    check_rows(py::rows::to_row_value(d, p));
  }
  // The two row families hold extras in different types, so the entries are copied across one by
  // one.
  Value::Object mc_extras;
  for (const auto& [k, v] : extras) mc_extras.insert_or_assign(k, v);
  fuzz_multiconductor(r, mc_extras);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  fuzz_quoted(all);
  // The guard keeps the eight-byte copy inside the input. The bytes are taken in host order,
  // unlike in Bytes::f64().
  if (size >= 8) {
    double v;
    std::memcpy(&v, data, sizeof v);
    fuzz_repr(v);
  }
  // Starts again at the first byte, so the bytes already used for the text and float checks also
  // shape the records.
  Bytes b(data, size);
  fuzz_records(b);
  return 0;
}
