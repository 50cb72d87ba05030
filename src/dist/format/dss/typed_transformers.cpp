// Transformers of the typed OpenDSS reader: the properties walked in order,
// statement by statement (wdg selects the winding later properties apply
// to, windings starts the list afresh), and the analysis of the
// transformers that regulator controls name.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>

#include "core/diagnostic/codes.hpp"
#include "dist/format/dss/typed_context.hpp"
#include "dist/model/services.hpp"

namespace kelvane::dist::format::dss::read {

namespace codes = core::diagnostic::codes;
using namespace model;
using core::json::Value;

namespace {

struct Winding {
  std::optional<BusSpec> bus;
  bool delta = false;
  double kv = 12.47;
  double kva = 1000.0;
  double tap = 1.0;
  double r = 0.2;
  std::optional<double> rneut, xneut;
  bool kv_stated = false;
  bool kva_stated = false;
};

std::size_t pair_count(std::size_t n) {
  return n * (n - (n ? 1 : 0)) / 2;
}

// The position of winding pair (i, j), i < j, in the order (1,2), (1,3), ...,
// (1,n), (2,3), ..., for n windings.
std::optional<std::size_t> pair_index(std::size_t i, std::size_t j, std::size_t n) {
  if (i >= j || j >= n) return std::nullopt;
  std::size_t k = 0;
  for (std::size_t a = 0; a < i; ++a) k += n - 1 - a;
  return k + (j - i - 1);
}

// What a transformer property does in the walk.
enum class Act : std::uint8_t {
  kv, kva, tap, r, rneut, xneut, wdg, bus, conn, buses, conns, kvs, rs, kvas, taps, windings,
  xhl, xht, xlt, xscarray, loadloss, phases, other,
};

constexpr Act act_of(std::string_view n) {
  if (n == "kv") return Act::kv;
  if (n == "kva") return Act::kva;
  if (n == "tap") return Act::tap;
  if (n == "%r") return Act::r;
  if (n == "rneut") return Act::rneut;
  if (n == "xneut") return Act::xneut;
  if (n == "wdg") return Act::wdg;
  if (n == "bus") return Act::bus;
  if (n == "conn") return Act::conn;
  if (n == "buses") return Act::buses;
  if (n == "conns") return Act::conns;
  if (n == "kvs") return Act::kvs;
  if (n == "%rs") return Act::rs;
  if (n == "kvas") return Act::kvas;
  if (n == "taps") return Act::taps;
  if (n == "windings") return Act::windings;
  if (n == "xhl" || n == "x12") return Act::xhl;
  if (n == "xht" || n == "x13") return Act::xht;
  if (n == "xlt" || n == "x23") return Act::xlt;
  if (n == "xscarray") return Act::xscarray;
  if (n == "%loadloss") return Act::loadloss;
  if (n == "phases") return Act::phases;
  return Act::other;
}

// The act of each place of the transformer table.
constexpr auto kActs = [] {
  std::array<Act, std::size(kTransformerProperties)> a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = act_of(kTransformerProperties[i]);
  return a;
}();

class Walk {
 public:
  // The transformer codes walked so far, by object: a feeder names a few
  // codes from many transformers.
  using Codes = std::map<const RawObject*, std::unique_ptr<Walk>>;
  Walk(ReadContext& ctx, const RawObject& o, Codes* codes = nullptr)
      : ctx_(ctx),
        o_(o),
        own_places_(std::string_view(o.class_name) == "transformer"),
        codes_(codes),
        w_(2) {}

  void run() {
    walk();
    build();
  }

 private:
  void walk() {
    for_each_statement(o_, [this](std::size_t begin, std::size_t end) {
      statement_reactance_ = false;
      for (std::size_t i = begin; i < end; ++i) {
        const RawProperty& rp = o_.properties[i];
        if (!rp.name) continue;
        // A property with a place in the transformer table acts as its
        // name there does (a code's places are those of its own table).
        const Act act = ctx_.slot_road && own_places_ && rp.slot < kActs.size()
                            ? kActs[rp.slot]
                            : act_of(*rp.name);
        property(act, *rp.name, rp);
        fit_reactances();
      }
      const std::size_t n = w_.size();
      if (statement_reactance_ && (n == 2 || n == 3)) {
        x_[0] = xhl_;
        if (n == 3) x_[1] = xht_, x_[2] = xlt_;
      }
    });
  }

  void ensure(std::uint64_t m) {
    if (m > 64) {
      ctx_.push(codes::READ_DSS_VALUE_CLAMPED, "transformer " + std::string(o_.name) + ": winding count " +
                                                   std::to_string(m) +
                                                   " exceeds the supported maximum of 64; clamped");
      m = 64;
    }
    if (w_.size() < m) w_.resize(m);
  }

  // A list fills the windings there are: only `windings` sets their count,
  // and OpenDSS ignores the values beyond it.
  void beyond_count(std::string_view property, std::size_t length) {
    if (length <= w_.size()) return;
    ctx_.push(codes::READ_DSS_VALUE_CLAMPED, "transformer " + std::string(o_.name) + ": " +
                                                 std::string(property) + " has " + std::to_string(length) +
                                                 " values for " + std::to_string(w_.size()) +
                                                 " windings; the values beyond winding " +
                                                 std::to_string(w_.size()) + " are ignored");
  }

  void fit_reactances() {
    const std::size_t want = pair_count(w_.size());
    if (x_.size() > want)
      x_.resize(want);
    else
      x_.resize(want, 30.0);
  }

  std::optional<double> num(const RawProperty& rp) { return eval(ctx_, rp.value, rp.quoted); }

  // OpenDSS takes a zero `xhl` (or `x12`), `xht` or `xlt` as a hundred times
  // its default (700, 3500, 3000 %), in the short-circuit array its solve
  // uses; a zero `x13`, `x23` or `xscarray` entry stays zero.
  double stated_reactance(std::string_view n, double x, double zero_as) {
    if (x != 0.0 || n == "x13" || n == "x23") return x;
    ctx_.push(codes::READ_DSS_VALUE_DEFAULTED,
              "transformer " + std::string(o_.name) + ": " + std::string(n) + "=0 is read as OpenDSS reads it, " +
                  std::string(n) + "=" + std::to_string(static_cast<int>(zero_as)));
    return zero_as;
  }

  // `buses` or `conns`: one entry per winding there is.
  void word_list(Act act, std::string_view n, const RawProperty& rp) {
    const auto words = split_words(rp.value, ctx_.variables());
    beyond_count(n, words.size());
    for (std::size_t i = 0; i < words.size() && i < w_.size(); ++i) {
      if (act == Act::buses)
        w_[i].bus = parse_bus_spec(words[i]);
      else
        w_[i].delta = is_delta_text(words[i]);
    }
    // OpenDSS walks every winding for a list and leaves the last active.
    active_ = w_.size() - 1;
  }

  // `kvs`, `kvas`, `taps` or `%rs`: one number per winding there is.
  void number_list(Act act, std::string_view n, const RawProperty& rp) {
    auto l = parse_number_list(rp.value, rp.quoted, ctx_.variables());
    if (l.index() != 0) {
      ctx_.push(codes::READ_DSS_VALUE_DEFAULTED, "transformer " + std::string(o_.name) + ": " +
                                                     std::string(n) + ": " +
                                                     number_error_text(std::get<1>(l)));
      return;
    }
    const auto& vals = std::get<0>(l);
    beyond_count(n, vals.size());
    for (std::size_t i = 0; i < vals.size() && i < w_.size(); ++i) {
      if (act == Act::kvs)
        w_[i].kv = vals[i], w_[i].kv_stated = true;
      else if (act == Act::kvas)
        w_[i].kva = vals[i], w_[i].kva_stated = true;
      else if (act == Act::taps)
        w_[i].tap = vals[i];
      else
        w_[i].r = vals[i];
    }
    active_ = w_.size() - 1;
  }

  void winding_count(const RawProperty& rp) {
    std::uint64_t c = read_count(ctx_, &rp).value_or(w_.size());
    if (c == 0) c = 1;
    // OpenDSS starts every winding afresh but keeps the buses already
    // named for the windings that remain.
    std::vector<Winding> fresh(static_cast<std::size_t>(std::min<std::uint64_t>(c, 64)));
    for (std::size_t i = 0; i < fresh.size() && i < w_.size(); ++i) fresh[i].bus = std::move(w_[i].bus);
    w_ = std::move(fresh);
    active_ = 0;
  }

  // `xscarray`: every winding pair's reactance, or none taken.
  void reactance_array(const RawProperty& rp) {
    auto l = parse_number_list(rp.value, rp.quoted, ctx_.variables());
    if (l.index() != 0) {
      ctx_.push(codes::READ_DSS_VALUE_DEFAULTED,
                "transformer " + std::string(o_.name) + ": xscarray: " + number_error_text(std::get<1>(l)));
      return;
    }
    auto& vals = std::get<0>(l);
    const std::size_t want = pair_count(w_.size());
    if (vals.size() != want) {
      ctx_.push(codes::READ_DSS_VALUE_DEFAULTED,
                "transformer " + std::string(o_.name) + ": xscarray has " + std::to_string(vals.size()) +
                    " values; expected " + std::to_string(want) + " for " +
                    std::to_string(w_.size()) + " windings; retained reactances apply");
      return;
    }
    x_ = std::move(vals);
  }

  void property(Act act, std::string_view n, const RawProperty& rp) {
    Winding& a = w_[active_];
    switch (act) {
      case Act::kv:
        if (auto x = num(rp)) a.kv = *x;
        a.kv_stated = true;
        return;
      case Act::kva:
        // OpenDSS gives both windings of a two-winding unit the rating, and
        // every winding the rating of winding 1.
        if (auto x = num(rp)) {
          if (w_.size() == 2 || active_ == 0) {
            for (Winding& w : w_) w.kva = *x, w.kva_stated = true;
          } else {
            a.kva = *x;
          }
        }
        a.kva_stated = true;
        return;
      case Act::tap:
        if (auto x = num(rp)) a.tap = *x;
        return;
      case Act::r:
        if (auto x = num(rp)) a.r = *x;
        return;
      case Act::rneut:
        a.rneut = num(rp);
        return;
      case Act::xneut:
        a.xneut = num(rp);
        return;
      case Act::wdg: {
        std::uint64_t c = read_count(ctx_, &rp).value_or(1);
        if (c == 0) c = 1;
        ensure(c);
        active_ = static_cast<std::size_t>(std::min<std::uint64_t>(c, 64) - 1);
        return;
      }
      case Act::bus:
        a.bus = parse_bus_spec(rp.value);
        return;
      case Act::conn:
        a.delta = is_delta_text(rp.value);
        return;
      case Act::buses:
      case Act::conns:
        return word_list(act, n, rp);
      case Act::kvs:
      case Act::rs:
      case Act::kvas:
      case Act::taps:
        return number_list(act, n, rp);
      case Act::windings:
        return winding_count(rp);
      case Act::xhl:
        if (auto x = num(rp)) xhl_ = stated_reactance(n, *x, 700.0);
        statement_reactance_ = true;
        xhl_flag_ = true;
        return;
      case Act::xht:
        if (auto x = num(rp)) xht_ = stated_reactance(n, *x, 3500.0);
        statement_reactance_ = true;
        return;
      case Act::xlt:
        if (auto x = num(rp)) xlt_ = stated_reactance(n, *x, 3000.0);
        statement_reactance_ = true;
        return;
      case Act::xscarray:
        return reactance_array(rp);
      case Act::loadloss:
        // The windings' %r carry it. It is not kept in extras: written after
        // the windings, it would override a later %r or %rs when the script
        // is read back.
        if (auto x = num(rp))
          if (w_.size() >= 2) w_[0].r = w_[1].r = *x / 2.0;
        return;
      case Act::phases:
        if (auto c = read_count(ctx_, &rp)) phases_ = *c;
        return;
      case Act::other:
        break;
    }
    if (n == "xfmrcode") fetch_code(rp);
    // A pair reactance such as x14 (the table holds none but x12, x13 and
    // x23), else a property kept as written.
    if (auto pr = parse_reactance_key(n)) {
      const auto [i, j] = *pr;
      if (auto k = pair_index(static_cast<std::size_t>(std::min(i, j)),
                              static_cast<std::size_t>(std::max(i, j)), w_.size()))
        x_[*k] = num(rp).value_or(0.0);
      return;
    }
    extras_.insert_or_assign(std::string(n), Value(rp.value));
  }

  // A transformer code gives its phases, windings but their buses, their
  // reactances and the properties it keeps as written, as OpenDSS copies
  // them at the point the code is named: properties after it override.
  void fetch_code(const RawProperty& rp) {
    // Codes name no codes: a code's own xfmrcode is kept as written.
    if (std::string_view(o_.class_name) != "transformer") return;
    const RawObject* code = nullptr;
    for (const RawObject* c : objects_of(ctx_, "xfmrcode"))
      if (BusTable::same_name(c->name, rp.value)) code = c;
    if (!code || !codes_) return;
    std::unique_ptr<Walk>& slot = (*codes_)[code];
    if (!slot) {
      slot = std::make_unique<Walk>(ctx_, *code);
      slot->walk();
    }
    const Walk& from = *slot;
    phases_ = from.phases_;
    std::vector<Winding> w = from.w_;
    for (std::size_t k = 0; k < w.size() && k < w_.size(); ++k) w[k].bus = std::move(w_[k].bus);
    w_ = std::move(w);
    active_ = std::min(active_, w_.size() - 1);
    x_ = from.x_;
    xhl_ = from.xhl_, xht_ = from.xht_, xlt_ = from.xlt_;
    xhl_flag_ = xhl_flag_ || from.xhl_flag_;
    for (const auto& m : from.extras_) extras_.insert_or_assign(std::string(m.key), m.value);
  }

  void build() {
    if (!xhl_flag_) note_default(ctx_, o_.class_name, o_.name, "xhl");
    DistTransformer t;
    t.name = o_.name;
    t.phases = phases_;
    const std::uint64_t p = phases_;
    for (std::size_t k = 0; k < w_.size(); ++k) {
      const Winding& wi = w_[k];
      if (!wi.kv_stated) note_default(ctx_, o_.class_name, o_.name, "kv");
      if (!wi.kva_stated) note_default(ctx_, o_.class_name, o_.name, "kva");
      const BusSpec spec =
          wi.bus ? *wi.bus : parse_bus_spec(std::string(o_.name) + "_w" + std::to_string(k + 1));
      const std::uint64_t u = !wi.delta ? p + 1 : (p >= 3 ? p : 2);
      DistWinding d;
      d.bus = spec.bus;
      d.terminal_map = terminal_map(ctx_, spec, p, p + 1, u);
      d.conn = wi.delta ? WindingConnection::Delta : WindingConnection::Wye;
      d.v_ref = wi.kv * 1000.0;
      d.s_rating = wi.kva * 1000.0;
      d.r_pct = wi.r;
      d.tap = wi.tap;
      d.r_neutral = wi.rneut;
      d.x_neutral = wi.xneut;
      t.windings.push_back(std::move(d));
    }
    t.xsc_pct = std::move(x_);
    t.extras = std::move(extras_);
    ctx_.t.transformers.push_back(std::move(t));
  }

  ReadContext& ctx_;
  const RawObject& o_;
  bool own_places_;
  Codes* codes_ = nullptr;
  std::vector<Winding> w_;
  std::size_t active_ = 0;
  Floats x_{7.0};
  std::uint64_t phases_ = 3;
  double xhl_ = 7.0, xht_ = 35.0, xlt_ = 30.0;
  bool statement_reactance_ = false;
  bool xhl_flag_ = false;
  Extras extras_;
};

TerminalMap without_ground(const TerminalMap& m) {
  TerminalMap out;
  for (const std::string& l : m)
    if (l != "0") out.push_back(l);
  return out;
}

bool positive_finite(double v) {
  return std::isfinite(v) && v > 0;
}

bool single_phase_autotransformer(const DistTransformer& t) {
  if (t.phases != 1 || t.windings.size() != 2) return false;
  const DistWinding& a = t.windings[0];
  const DistWinding& b = t.windings[1];
  if (a.conn != b.conn) return false;
  if (a.v_ref != b.v_ref || !positive_finite(a.v_ref)) return false;
  if (a.s_rating != b.s_rating || !positive_finite(a.s_rating)) return false;
  if (lower(a.bus) == lower(b.bus)) return false;
  const TerminalMap ma = without_ground(a.terminal_map);
  const TerminalMap mb = without_ground(b.terminal_map);
  if (ma != mb) return false;
  return ma.size() == 1 || (ma.size() == 2 && ma[0] != ma[1]);
}

bool open_delta_pair(int a1, int a2, int b1, int b2) {
  static constexpr int kPairs[][4] = {{3, 1, 2, 1}, {2, 1, 3, 1}, {2, 3, 1, 2},
                                      {2, 3, 1, 3}, {1, 2, 2, 3}, {1, 3, 2, 3}};
  for (const auto& p : kPairs)
    if (p[0] == a1 && p[1] == a2 && p[2] == b1 && p[3] == b2) return true;
  return false;
}

bool same_extra(const Extras& a, const Extras& b, std::string_view key) {
  const Value* x = a.find(key);
  const Value* y = b.find(key);
  if (!x || !y) return !x && !y;
  return *x == *y;
}

bool open_delta_match(const DistTransformer& a, const DistTransformer& b) {
  if (a.windings.size() != 2 || b.windings.size() != 2) return false;
  for (std::size_t k = 0; k < 2; ++k) {
    const DistWinding& x = a.windings[k];
    const DistWinding& y = b.windings[k];
    if (x.v_ref != y.v_ref || x.s_rating != y.s_rating || x.r_pct != y.r_pct) return false;
  }
  if (a.xsc_pct != b.xsc_pct) return false;
  for (std::string_view key : {"%noloadloss", "%imag", "g_no_load", "b_no_load"})
    if (!same_extra(a.extras, b.extras, key)) return false;
  return true;
}

}  // namespace

void read_transformers(ReadContext& ctx) {
  Walk::Codes codes;
  for_class(ctx, "transformer", [&](const RawObject& o) { Walk(ctx, o, &codes).run(); });
}

void analyse_regulators(ReadContext& ctx) {
  struct Candidate {
    std::size_t index;
    int a1, a2;
  };
  std::map<std::pair<std::string, std::string>, std::vector<Candidate>> groups;
  auto& list = ctx.t.transformers;
  for (std::size_t i = 0; i < list.size(); ++i) {
    DistTransformer& t = list[i];
    if (!ctx.regulated.contains(lower(t.name))) continue;
    if (!single_phase_autotransformer(t)) continue;
    t.extras.insert_or_assign("bmopf_subtype", Value("single_phase_autotransformer"));
    const PhasePair pp = terminal_phase_pair(t.windings[0].terminal_map);
    if (!pp.is_pair) continue;
    groups[{lower(t.windings[0].bus), lower(t.windings[1].bus)}].push_back(
        {i, pp.first, pp.second});
  }
  for (auto& [key, g] : groups) {
    if (g.size() != 2) continue;
    const Candidate& a = g[0];
    const Candidate& b = g[1];
    if (!open_delta_pair(a.a1, a.a2, b.a1, b.a2)) continue;
    if (!open_delta_match(list[a.index], list[b.index])) continue;
    list[a.index].extras.insert_or_assign("bmopf_subtype", Value("open_delta_regulator"));
    list[b.index].extras.insert_or_assign("bmopf_subtype", Value("open_delta_regulator"));
  }
}

}  // namespace kelvane::dist::format::dss::read
