// The property tables of the OpenDSS classes, in the format's order, which
// decides positional values and abbreviations. The typed reader reads its
// classes by their places in these tables.
#pragma once

#include <span>
#include <string_view>

namespace kelvane::dist::format::dss {

// Positions count from 0. A word resolves to the entry it spells in full, else to the first entry
// it begins: `l` is linecode (2), ahead of length (3) and linetype. `inline` gives the array one
// address across the program, which exact_keywords relies on to recognise a table.
inline constexpr std::string_view kLineProperties[] = {
    "bus1",     "bus2",       "linecode", "length",    "phases",    "r1",      "x1",
    "r0",       "x0",         "c1",       "c0",        "rmatrix",   "xmatrix", "cmatrix",
    "switch",   "rg",         "xg",       "rho",       "geometry",  "units",   "spacing",
    "wires",    "earthmodel", "cncables", "tscables",  "b1",        "b0",      "seasons",
    "ratings",  "linetype",   "normamps", "emergamps", "faultrate", "pctperm", "repair",
    "basefreq", "enabled",    "like",
};

// `kva` shows why full names are tried first: kvar (11) also begins with it and stands before kva
// (22).
inline constexpr std::string_view kLoadProperties[] = {
    "phases", "bus1", "kv", "kw", "pf", "model", "yearly", "daily", "duty", "growth", "conn",
    "kvar", "rneut", "xneut", "status", "class", "vminpu", "vmaxpu", "vminnorm", "vminemerg",
    "xfkva", "allocationfactor", "kva", "%mean", "%stddev", "cvrwatts", "cvrvars", "kwh", "kwhdays",
    "cfactor", "cvrcurve", "numcust", "zipv", "%seriesrl", "relweight", "vlowpu", "puxharm",
    "xrharm", "spectrum", "basefreq", "enabled", "like",
};

// Places differ from the line table even for shared names: rmatrix is 8 here and 11 there, and `b`
// means basefreq here but bus1 there. A position is only meaningful with its own table.
inline constexpr std::string_view kLinecodeProperties[] = {
    "nphases",   "r1",      "x1",      "r0",      "x0",       "c1",       "c0",
    "units",     "rmatrix", "xmatrix", "cmatrix", "basefreq", "normamps", "emergamps",
    "faultrate", "pctperm", "repair",  "kron",    "rg",       "xg",       "rho",
    "neutral",   "b1",      "b0",      "seasons", "ratings",  "linetype", "like",
};

// Per-winding names stand before their list forms, such as bus (3) and buses (11), or kv (5) and
// kvs (13). A shortened word therefore picks the single form, and `buse` is the shortest that
// reaches the list.
inline constexpr std::string_view kTransformerProperties[] = {
    "phases",   "windings",  "wdg",         "bus",       "conn",      "kv",
    "kva",      "tap",       "%r",          "rneut",     "xneut",     "buses",
    "conns",    "kvs",       "kvas",        "taps",      "xhl",       "xht",
    "xlt",      "xscarray",  "thermal",     "n",         "m",         "flrise",
    "hsrise",   "%loadloss", "%noloadloss", "normhkva",  "emerghkva", "sub",
    "maxtap",   "mintap",    "numtaps",     "subname",   "%imag",     "ppm_antifloat",
    "%rs",      "bank",      "xfmrcode",    "xrconst",   "x12",       "x13",
    "x23",      "leadlag",   "wdgcurrents", "core",      "rdcohms",   "seasons",
    "ratings",  "normamps",  "emergamps",   "faultrate", "pctperm",   "repair",
    "basefreq", "enabled",   "like",
};

// `x1` in full is place 13, although x1r1 (8) begins with it and comes earlier. `p` is pu (2), not
// phases (5).
inline constexpr std::string_view kVsourceProperties[] = {
    "bus1",   "basekv", "pu",       "angle",    "frequency", "phases",  "mvasc3",
    "mvasc1", "x1r1",   "x0r0",     "isc3",     "isc1",      "r1",      "x1",
    "r0",     "x0",     "scantype", "sequence", "bus2",      "z1",      "z0",
    "z2",     "puz1",   "puz0",     "puz2",     "basemva",   "yearly",  "daily",
    "duty",   "model",  "puzideal", "spectrum", "basefreq",  "enabled", "like",
};

// kvar (3) stands before kv (4), so `k` means kvar, and `kv` reaches its own entry only because
// full names win.
inline constexpr std::string_view kCapacitorProperties[] = {
    "bus1",      "bus2",      "phases",  "kvar",   "kv",       "conn",    "cmatrix",
    "cuf",       "r",         "xl",      "harm",   "numsteps", "states",  "normamps",
    "emergamps", "faultrate", "pctperm", "repair", "basefreq", "enabled", "like",
};

// The one-letter names follow longer ones: r (9) after rmatrix (6), z (15) after z1, z2 and z0.
// They too depend on the full-name match.
inline constexpr std::string_view kReactorProperties[] = {
    "bus1",      "bus2",     "phases", "kvar",     "kv",      "conn",     "rmatrix",
    "xmatrix",   "parallel", "r",      "x",        "rp",      "z1",       "z2",
    "z0",        "z",        "rcurve", "lcurve",   "lmh",     "normamps", "emergamps",
    "faultrate", "pctperm",  "repair", "basefreq", "enabled", "like",
};

// The first five places equal those of the load table, but the sixth is kvar here and model there,
// so a sixth positional value changes meaning between the classes. `d` in full is place 30, not
// daily (10).
inline constexpr std::string_view kGeneratorProperties[] = {
    "phases",    "bus1",       "kv",        "kw",        "pf",       "kvar",       "model",
    "vminpu",    "vmaxpu",     "yearly",    "daily",     "duty",     "dispmode",   "dispvalue",
    "conn",      "rneut",      "xneut",     "status",    "class",    "vpu",        "maxkvar",
    "minkvar",   "pvfactor",   "forceon",   "kva",       "mva",      "xd",         "xdp",
    "xdpp",      "h",          "d",         "usermodel", "userdata", "shaftmodel", "shaftdata",
    "dutystart", "debugtrace", "balanced",  "xrdp",      "usefuel",  "fuelkwh",    "%fuel",
    "%reserve",  "refuel",     "dynamiceq", "dynout",    "spectrum", "basefreq",   "enabled",
    "like",
};

// %pmpp (5) and pctpmpp (29) are separate entries with separate places, as are the two spellings
// of cutin and cutout. Code that reads by place has to look at both.
inline constexpr std::string_view kPvsystemProperties[] = {
    "phases",      "bus1",
    "kv",          "irradiance",
    "pmpp",        "%pmpp",
    "temperature", "pf",
    "conn",        "kvar",
    "kva",         "%cutin",
    "%cutout",     "effcurve",
    "ptcurve",     "daily",
    "yearly",      "duty",
    "tdaily",      "tyearly",
    "tduty",       "class",
    "user_model",  "user_data",
    "debugtrace",  "varfollowinverter",
    "duty_start",  "wattpriority",
    "pfpriority",  "pctpmpp",
    "pctcutin",    "pctcutout",
    "kvarmax",     "kvarmaxabs",
    "kvarlimit",   "kvarlimitneg",
    "%pminnovars", "%pminkvarmax",
    "vminpu",      "vmaxpu",
    "spectrum",    "basefreq",
    "enabled",     "like",
};

// The y values come before the x values in the array entries: a third positional value is yarray,
// a fourth xarray. `x` and `y` in full are places 7 and 8, not those arrays.
inline constexpr std::string_view kXycurveProperties[] = {
    "npts", "points", "yarray", "xarray", "csvfile", "sngfile", "dblfile", "x", "y", "like",
};

// Several names share a stem: `volt` is voltage_curvex_ref (5), `volt_` is volt_watt_curve (7) and
// `voltw` is voltwatt_curve (14). Moving one of them changes what the short forms select.
inline constexpr std::string_view kInvcontrolProperties[] = {
    "derlist",
    "mode",
    "combimode",
    "vvc_curve1",
    "hysteresis_offset",
    "voltage_curvex_ref",
    "avgwindowlen",
    "volt_watt_curve",
    "dbvmin",
    "dbvmax",
    "armingtime",
    "deltaq_factor",
    "voltagechange_tolerance",
    "varchange_tolerance",
    "voltwatt_curve",
    "voltwattyaxis",
    "rateofchange_mode",
    "lpftau",
    "risefalllimit",
    "deltap_factor",
    "eventlog",
    "refreactivepower",
    "activepchange_tolerance",
    "monvoltagecalc",
    "monbus",
    "monbusesvbase",
    "basefreq",
    "enabled",
    "like",
};

// `s` and `switched` both give switchedobj (0), `st` gives state (6), and `l` gives lock (3)
// rather than like.
inline constexpr std::string_view kSwtcontrolProperties[] = {
    "switchedobj", "switchedterm", "action",   "lock",    "delay", "normal",
    "state",       "reset",        "basefreq", "enabled", "like",
};

// `b` is band (3), not bus (8), and `rev` is reversible (10), the first of the names with that
// stem. `r` is an entry of its own (6).
inline constexpr std::string_view kRegcontrolProperties[] = {
    "transformer", "winding",    "vreg",          "band",     "ptratio",      "ctprim",
    "r",           "x",          "bus",           "delay",    "reversible",   "revvreg",
    "revband",     "revr",       "revx",          "tapdelay", "debugtrace",   "maxtapchange",
    "inversetime", "tapwinding", "vlimit",        "ptphase",  "revthreshold", "revdelay",
    "revneutral",  "eventlog",   "remoteptratio", "tapnum",   "reset",        "ldc_z",
    "rev_z",       "cogen",      "basefreq",      "enabled",  "like",
};

// The conductor and geometry classes and transformer codes, which the typed
// reader reads for line impedances and transformer windings.
inline constexpr std::string_view kWiredataProperties[] = {
    "rdc",       "rac",       "runits", "gmrac",   "gmrunits",  "radius", "radunits",
    "normamps",  "emergamps", "diam",   "seasons", "ratings",   "capradius", "like",
};

// From rdc on this repeats the wiredata list eight places later: diam is 9 there and 17 here. `r`
// alone is rstrand here but rdc there.
inline constexpr std::string_view kCndataProperties[] = {
    "k",        "diastrand", "gmrstrand", "rstrand",  "epsr",     "inslayer", "diains",  "diacable",
    "rdc",      "rac",       "runits",    "gmrac",    "gmrunits", "radius",   "radunits",
    "normamps", "emergamps", "diam",      "seasons",  "ratings",  "capradius", "like",
};

// From epsr on this is the cndata list one place earlier, so epsr is 3 here and 4 there. `tapela`
// still fits two names and gives tapelayer (1).
inline constexpr std::string_view kTsdataProperties[] = {
    "diashield", "tapelayer", "tapelap",  "epsr",     "inslayer", "diains",  "diacable",
    "rdc",       "rac",       "runits",   "gmrac",    "gmrunits", "radius",  "radunits",
    "normamps",  "emergamps", "diam",     "seasons",  "ratings",  "capradius", "like",
};

// x, h and units sit at 2, 3 and 4 here but at 4, 5 and 6 in the linegeometry table, where cond
// and wire come first.
inline constexpr std::string_view kLinespacingProperties[] = {
    "nconds", "nphases", "x", "h", "units", "like",
};

// wire, cncable and tscable stand before their plurals, so shortened words select the single form;
// `wires` is reached only in full.
inline constexpr std::string_view kLinegeometryProperties[] = {
    "nconds",  "nphases",  "cond",     "wire",     "x",       "h",       "units",
    "normamps", "emergamps", "reduce", "spacing",  "wires",   "cncable", "tscable",
    "cncables", "tscables", "seasons", "ratings",  "linetype", "like",
};

// Near to the transformer table but without its bus entries, so places drift apart from the fourth
// on: conn is 3 here and 4 there, conns 10 and 12.
inline constexpr std::string_view kXfmrcodeProperties[] = {
    "phases",   "windings",  "wdg",       "conn",          "kv",          "kva",
    "tap",      "%r",        "rneut",     "xneut",         "conns",       "kvs",
    "kvas",     "taps",      "xhl",       "xht",           "xlt",         "xscarray",
    "thermal",  "n",         "m",         "flrise",        "hsrise",      "%loadloss",
    "%noloadloss", "normhkva", "emerghkva", "maxtap",      "mintap",      "numtaps",
    "%imag",    "ppm_antifloat", "%rs",   "x12",           "x13",         "x23",
    "rdcohms",  "seasons",   "ratings",   "like",
};

// Owns nothing: both members view constant data, so copies are cheap and share the same property
// array.
struct ClassTable {
  std::string_view name;
  // Its address and length identify the table in exact_keywords; a copied array would miss the
  // index and be scanned.
  std::span<const std::string_view> properties;
};

// The classes with a property table, in search order.
inline constexpr ClassTable kClasses[] = {
    {"line", kLineProperties},
    {"linecode", kLinecodeProperties},
    {"load", kLoadProperties},
    {"transformer", kTransformerProperties},
    {"vsource", kVsourceProperties},
    {"capacitor", kCapacitorProperties},
    {"reactor", kReactorProperties},
    {"generator", kGeneratorProperties},
    {"pvsystem", kPvsystemProperties},
    {"xycurve", kXycurveProperties},
    {"invcontrol", kInvcontrolProperties},
    {"swtcontrol", kSwtcontrolProperties},
    {"regcontrol", kRegcontrolProperties},
    {"wiredata", kWiredataProperties},
    {"cndata", kCndataProperties},
    {"tsdata", kTsdataProperties},
    {"linespacing", kLinespacingProperties},
    {"linegeometry", kLinegeometryProperties},
    {"xfmrcode", kXfmrcodeProperties},
};

}  // namespace kelvane::dist::format::dss
