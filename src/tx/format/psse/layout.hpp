// The record layouts of the RAW sections, declared once and used by the
// reader (field positions) and the writer (field order). Each record kind
// has an enumeration of its columns, named as the RAWX tables name them, and
// one column list per revision layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelvane::tx::format::psse {

// A revision layout: the columns of a record in file order.
template <class Col, std::size_t N>
struct Layout {
  std::array<Col, N> columns;
  static constexpr std::size_t size() { return N; }
  // The position of a column; a column the layout lacks does not compile.
  consteval std::size_t at(Col c) const {
    for (std::size_t i = 0; i < N; ++i)
      if (columns[i] == c) return i;
    throw "column not in this layout";
  }
  // The position of a column, or -1 when the layout lacks it.
  constexpr int find(Col c) const {
    for (std::size_t i = 0; i < N; ++i)
      if (columns[i] == c) return static_cast<int>(i);
    return -1;
  }
  // `find` of every column (numbered below 64), looked up by its number.
  constexpr std::array<std::int8_t, 64> positions() const {
    std::array<std::int8_t, 64> p{};
    for (auto& v : p) v = -1;
    for (std::size_t i = 0; i < N; ++i)
      p[static_cast<std::size_t>(columns[i])] = static_cast<std::int8_t>(i);
    return p;
  }
};

template <class Col, class... C>
constexpr auto layout(C... c) {
  return Layout<Col, sizeof...(C)>{{c...}};
}

// BUS DATA, every revision (positions 9 to 12 are not read in revision 32).
enum class BusCol : std::uint8_t {
  ibus,
  name,
  baskv,
  ide,
  area,
  zone,
  owner,
  vm,
  va,
  nvhi,
  nvlo,
  evhi,
  evlo
};
inline constexpr std::array<std::string_view, 13> kBusNames{"ibus", "name",  "baskv", "ide", "area",
                                                            "zone", "owner", "vm",    "va",  "nvhi",
                                                            "nvlo", "evhi",  "evlo"};
inline constexpr auto kBusLayout = [] {
  using C = BusCol;
  return layout<C>(C::ibus, C::name, C::baskv, C::ide, C::area, C::zone, C::owner, C::vm, C::va,
                   C::nvhi, C::nvlo, C::evhi, C::evlo);
}();

// LOAD DATA: INTRPT from revision 33, DGENP..DGENM from 34, LOADTYPE in 35.
enum class LoadCol : std::uint8_t {
  ibus,
  loadid,
  stat,
  area,
  zone,
  pl,
  ql,
  ip,
  iq,
  yp,
  yq,
  owner,
  scale,
  intrpt,
  dgenp,
  dgenq,
  dgenm,
  loadtype
};
inline constexpr std::array<std::string_view, 18> kLoadNames{
    "ibus", "loadid", "stat",  "area",  "zone",   "pl",    "ql",    "ip",    "iq",
    "yp",   "yq",     "owner", "scale", "intrpt", "dgenp", "dgenq", "dgenm", "loadtype"};
inline constexpr auto kLoadLayout = [] {
  using C = LoadCol;
  return layout<C>(C::ibus, C::loadid, C::stat, C::area, C::zone, C::pl, C::ql, C::ip, C::iq, C::yp,
                   C::yq, C::owner, C::scale, C::intrpt, C::dgenp, C::dgenq, C::dgenm, C::loadtype);
}();

// FIXED SHUNT DATA, every revision.
enum class FixedShuntCol : std::uint8_t { ibus, shntid, stat, gl, bl };
inline constexpr std::array<std::string_view, 5> kFixedShuntNames{"ibus", "shntid", "stat", "gl",
                                                                  "bl"};
inline constexpr auto kFixedShuntLayout = [] {
  using C = FixedShuntCol;
  return layout<C>(C::ibus, C::shntid, C::stat, C::gl, C::bl);
}();

// GENERATOR DATA: revision 35 adds NREG after IREG and BASLOD after PB.
enum class GenCol : std::uint8_t {
  ibus,
  machid,
  pg,
  qg,
  qt,
  qb,
  vs,
  ireg,
  nreg,
  mbase,
  zr,
  zx,
  rt,
  xt,
  gtap,
  stat,
  rmpct,
  pt,
  pb,
  baslod,
  o1,
  f1,
  o2,
  f2,
  o3,
  f3,
  o4,
  f4,
  wmod,
  wpf
};
inline constexpr std::array<std::string_view, 30> kGenNames{
    "ibus", "machid", "pg", "qg", "qt",   "qb",   "vs",    "ireg", "nreg", "mbase",
    "zr",   "zx",     "rt", "xt", "gtap", "stat", "rmpct", "pt",   "pb",   "baslod",
    "o1",   "f1",     "o2", "f2", "o3",   "f3",   "o4",    "f4",   "wmod", "wpf"};
inline constexpr auto kGenLayout33 = [] {
  using C = GenCol;
  return layout<C>(C::ibus, C::machid, C::pg, C::qg, C::qt, C::qb, C::vs, C::ireg, C::mbase, C::zr,
                   C::zx, C::rt, C::xt, C::gtap, C::stat, C::rmpct, C::pt, C::pb, C::o1, C::f1,
                   C::o2, C::f2, C::o3, C::f3, C::o4, C::f4, C::wmod, C::wpf);
}();
inline constexpr auto kGenLayout35 = [] {
  using C = GenCol;
  return layout<C>(C::ibus, C::machid, C::pg, C::qg, C::qt, C::qb, C::vs, C::ireg, C::nreg,
                   C::mbase, C::zr, C::zx, C::rt, C::xt, C::gtap, C::stat, C::rmpct, C::pt, C::pb,
                   C::baslod, C::o1, C::f1, C::o2, C::f2, C::o3, C::f3, C::o4, C::f4, C::wmod,
                   C::wpf);
}();

// NON-TRANSFORMER BRANCH DATA: revisions 34 and 35 add NAME and RATE4..RATE12.
enum class BranchCol : std::uint8_t {
  ibus,
  jbus,
  ckt,
  rpu,
  xpu,
  bpu,
  name,
  rate1,
  rate2,
  rate3,
  rate4,
  rate5,
  rate6,
  rate7,
  rate8,
  rate9,
  rate10,
  rate11,
  rate12,
  gi,
  bi,
  gj,
  bj,
  stat,
  met,
  len,
  o1,
  f1,
  o2,
  f2,
  o3,
  f3,
  o4,
  f4
};
inline constexpr std::array<std::string_view, 34> kBranchNames{
    "ibus",   "jbus",  "ckt",   "rpu",   "xpu",   "bpu",   "name",  "rate1",  "rate2",
    "rate3",  "rate4", "rate5", "rate6", "rate7", "rate8", "rate9", "rate10", "rate11",
    "rate12", "gi",    "bi",    "gj",    "bj",    "stat",  "met",   "len",    "o1",
    "f1",     "o2",    "f2",    "o3",    "f3",    "o4",    "f4"};
inline constexpr auto kBranchLayout33 = [] {
  using C = BranchCol;
  return layout<C>(C::ibus, C::jbus, C::ckt, C::rpu, C::xpu, C::bpu, C::rate1, C::rate2, C::rate3,
                   C::gi, C::bi, C::gj, C::bj, C::stat, C::met, C::len, C::o1, C::f1, C::o2, C::f2,
                   C::o3, C::f3, C::o4, C::f4);
}();
inline constexpr auto kBranchLayout35 = [] {
  using C = BranchCol;
  return layout<C>(C::ibus, C::jbus, C::ckt, C::rpu, C::xpu, C::bpu, C::name, C::rate1, C::rate2,
                   C::rate3, C::rate4, C::rate5, C::rate6, C::rate7, C::rate8, C::rate9, C::rate10,
                   C::rate11, C::rate12, C::gi, C::bi, C::gj, C::bj, C::stat, C::met, C::len, C::o1,
                   C::f1, C::o2, C::f2, C::o3, C::f3, C::o4, C::f4);
}();

// SYSTEM SWITCHING DEVICE DATA, revision 35.
enum class SwitchCol : std::uint8_t {
  ibus,
  jbus,
  ckt,
  xpu,
  rate1,
  rate2,
  rate3,
  rate4,
  rate5,
  rate6,
  rate7,
  rate8,
  rate9,
  rate10,
  rate11,
  rate12,
  stat,
  nstat,
  met,
  stype,
  name
};
inline constexpr std::array<std::string_view, 21> kSwitchNames{
    "ibus",   "jbus",   "ckt",   "xpu",   "rate1", "rate2", "rate3",
    "rate4",  "rate5",  "rate6", "rate7", "rate8", "rate9", "rate10",
    "rate11", "rate12", "stat",  "nstat", "met",   "stype", "name"};
inline constexpr auto kSwitchLayout = [] {
  using C = SwitchCol;
  return layout<C>(C::ibus, C::jbus, C::ckt, C::xpu, C::rate1, C::rate2, C::rate3, C::rate4,
                   C::rate5, C::rate6, C::rate7, C::rate8, C::rate9, C::rate10, C::rate11,
                   C::rate12, C::stat, C::nstat, C::met, C::stype, C::name);
}();

// AREA DATA, every revision.
enum class AreaCol : std::uint8_t { iarea, isw, pdes, ptol, arname };
inline constexpr std::array<std::string_view, 5> kAreaNames{"iarea", "isw", "pdes", "ptol",
                                                            "arname"};
inline constexpr auto kAreaLayout = [] {
  using C = AreaCol;
  return layout<C>(C::iarea, C::isw, C::pdes, C::ptol, C::arname);
}();

// The RAWX name of a column.
template <std::size_t N, class Col>
constexpr std::string_view column_name(const std::array<std::string_view, N>& names, Col c) {
  return names[static_cast<std::size_t>(c)];
}

}  // namespace kelvane::tx::format::psse
