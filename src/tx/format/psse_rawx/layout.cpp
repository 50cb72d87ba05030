/*
 * Holds the field-name lists for the record kinds of the format, as tables built on first use and
 * kept for the life of the program. Kinds whose fields form a single list sit together in one
 * table searched by name, while the transformer and the two DC kinds have an accessor for each
 * part plus one that joins the parts in order. The joined lists are built from the part accessors,
 * so a name added to a part shows up in the whole as well. Apart from the winding lists, which are
 * returned by value, callers get references to shared constant objects.
 */
#include "tx/format/psse_rawx/layout.hpp"

#include <array>
#include <string>

namespace kelvane::tx::format::psse_rawx {

// Each entry gives the lookup name, an upper-case section title, the ordered field names and last
// a subset of those same fields. A field renamed in the third list must be renamed in the fourth
// too if it appears there.
const std::vector<LineTable>& line_tables() {
  static const std::vector<LineTable> tables{
      {"bus",
       "BUS",
       {"ibus", "name", "baskv", "ide", "area", "zone", "owner", "vm", "va", "nvhi", "nvlo", "evhi",
        "evlo"},
       {"name"}},
      {"load",
       "LOAD",
       {"ibus", "loadid", "stat", "area", "zone", "pl", "ql", "ip", "iq", "yp", "yq", "owner",
        "scale", "intrpt", "dgenp", "dgenq", "dgenm", "loadtype"},
       {"loadid", "loadtype"}},
      {"fixshunt", "FIXED SHUNT", {"ibus", "shntid", "stat", "gl", "bl"}, {"shntid"}},
      {"generator",
       "GENERATOR",
       {"ibus", "machid", "pg", "qg", "qt",   "qb",   "vs",    "ireg", "nreg", "mbase",
        "zr",   "zx",     "rt", "xt", "gtap", "stat", "rmpct", "pt",   "pb",   "baslod",
        "o1",   "f1",     "o2", "f2", "o3",   "f3",   "o4",    "f4",   "wmod", "wpf"},
       {"machid"}},
      {"acline",
       "BRANCH",
       {"ibus",   "jbus",  "ckt",   "rpu",   "xpu",   "bpu",   "name",  "rate1",  "rate2",
        "rate3",  "rate4", "rate5", "rate6", "rate7", "rate8", "rate9", "rate10", "rate11",
        "rate12", "gi",    "bi",    "gj",    "bj",    "stat",  "met",   "len",    "o1",
        "f1",     "o2",    "f2",    "o3",    "f3",    "o4",    "f4"},
       {"ckt", "name"}},
      {"area", "AREA", {"iarea", "isw", "pdes", "ptol", "arname"}, {"arname"}},
      {"swshunt",
       "SWITCHED SHUNT",
       {"ibus",  "shntid", "modsw", "adjm", "stat", "vswhi", "vswlo", "swreg", "nreg",
        "rmpct", "rmidnt", "binit", "s1",   "n1",   "b1",    "s2",    "n2",    "b2",
        "s3",    "n3",     "b3",    "s4",   "n4",   "b4",    "s5",    "n5",    "b5",
        "s6",    "n6",     "b6",    "s7",   "n7",   "b7",    "s8",    "n8",    "b8"},
       {"shntid", "rmidnt"}},
      {"facts",
       "FACTS DEVICE",
       {"name", "ibus", "jbus", "mode", "pdes", "qdes", "vset", "shmx", "trmx", "vtmn", "vtmx",
        "vsmx", "imx", "linx", "rmpct", "owner", "set1", "set2", "vsref", "fcreg", "nreg",
        "mname"},
       {"name", "mname"}},
  };
  return tables;
}

// Linear search by exact, case-sensitive name. A name that matches nothing yields the first entry,
// "bus", so the reference is valid but does not tell the caller that the lookup missed. Moving
// "bus" from the front of the table would change that fallback.
const LineTable& line_table(std::string_view name) {
  for (const auto& t : line_tables())
    if (t.name == name) return t;
  return line_tables().front();
}

namespace {

// Stems of the per-winding names. An '@' marks where the winding digit goes; a stem without one
// takes the digit at its end.
constexpr std::string_view kWindingStems[] = {
    "windv",      "nomv",      "ang",       "wdg@rate1", "wdg@rate2", "wdg@rate3",  "wdg@rate4",
    "wdg@rate5",  "wdg@rate6", "wdg@rate7", "wdg@rate8", "wdg@rate9", "wdg@rate10", "wdg@rate11",
    "wdg@rate12", "cod",       "cont",      "node",      "rma",       "rmi",        "vma",
    "vmi",        "ntp",       "tab",       "cr",        "cx",        "cnxa"};

// Names built at run time live here for the program's life.
const std::vector<std::string>& winding_names(int n) {
  static const auto built = [] {
    std::array<std::vector<std::string>, 3> all;
    for (int w = 1; w <= 3; ++w)
      for (std::string_view stem : kWindingStems) {
        std::string s(stem);
        const char digit = static_cast<char>('0' + w);
        // For winding 2, "wdg@rate10" becomes "wdg2rate10" and "windv" becomes "windv2". Appending
        // the digit to the rate stems would run it into the rate number.
        if (auto at = s.find('@'); at != std::string::npos)
          s[at] = digit;
        else
          s += digit;
        all[static_cast<std::size_t>(w - 1)].push_back(std::move(s));
      }
    return all;
  }();
  return built[static_cast<std::size_t>(n - 1)];
}

}  // namespace

// Returns a new list on each call, with 27 names in stem order. The range 1 to 3 for n carries
// over from winding_names.
FieldList winding_fields(int n) {
  const auto& names = winding_names(n);
  return FieldList(names.begin(), names.end());
}

const FieldList& transformer_line1() {
  static const FieldList f{"ibus", "jbus", "kbus", "ckt",  "cw",     "cz",  "cm", "mag1",
                           "mag2", "nmet", "name", "stat", "o1",     "f1",  "o2", "f2",
                           "o3",   "f3",   "o4",   "f4",   "vecgrp", "zcod"};
  return f;
}

const FieldList& transformer_line2() {
  static const FieldList f{"r1_2", "x1_2", "sbase1_2", "r2_3",   "x2_3",  "sbase2_3",
                           "r3_1", "x3_1", "sbase3_1", "vmstar", "anstar"};
  return f;
}

const FieldList& transformer_fields() {
  static const FieldList f = [] {
    FieldList all = transformer_line1();
    all.insert(all.end(), transformer_line2().begin(), transformer_line2().end());
    for (int w = 1; w <= 3; ++w) {
      // Kept in a local because winding_fields returns by value: begin and end taken from two
      // separate calls would belong to different vectors.
      const auto wf = winding_fields(w);
      all.insert(all.end(), wf.begin(), wf.end());
    }
    return all;
  }();
  return f;
}

const FieldList& dc_line1() {
  static const FieldList f{"name",  "mdc",   "rdc", "setvl",  "vschd",   "vcmod",
                           "rcomp", "delti", "met", "dcvmin", "cccitmx", "cccacc"};
  return f;
}

const FieldList& dc_rectifier() {
  static const FieldList f{"ipr",  "nbr",  "anmxr", "anmnr", "rcr", "xcr", "ebasr", "trr", "tapr",
                           "tmxr", "tmnr", "stpr",  "icr",   "ndr", "ifr", "itr",   "idr", "xcapr"};
  return f;
}

const FieldList& dc_inverter() {
  static const FieldList f{"ipi",  "nbi",  "anmxi", "anmni", "rci", "xci", "ebasi", "tri", "tapi",
                           "tmxi", "tmni", "stpi",  "ici",   "ndi", "ifi", "iti",   "idi", "xcapi"};
  return f;
}

// Joins 12 line names, 18 rectifier names and 18 inverter names, 48 in all, in that order.
const FieldList& dc_fields() {
  static const FieldList f = [] {
    FieldList all = dc_line1();
    all.insert(all.end(), dc_rectifier().begin(), dc_rectifier().end());
    all.insert(all.end(), dc_inverter().begin(), dc_inverter().end());
    return all;
  }();
  return f;
}

const FieldList& vsc_line1() {
  static const FieldList f{"name", "mdc", "rdc", "o1", "f1", "o2", "f2", "o3", "f3", "o4", "f4"};
  return f;
}

// Any n other than 1 selects the second list. The two lists run in parallel, with the same 16
// stems in the same order, and should be edited together.
const FieldList& vsc_converter(int n) {
  static const FieldList one{"ibus1", "type1",  "mode1", "dcset1", "acset1", "aloss1",
                             "bloss1", "minloss1", "smax1", "imax1", "pwf1", "maxq1",
                             "minq1", "vsreg1", "nreg1", "rmpct1"};
  static const FieldList two{"ibus2", "type2",  "mode2", "dcset2", "acset2", "aloss2",
                             "bloss2", "minloss2", "smax2", "imax2", "pwf2", "maxq2",
                             "minq2", "vsreg2", "nreg2", "rmpct2"};
  return n == 1 ? one : two;
}

// The 11 line names followed by 16 for each converter, 43 in all.
const FieldList& vsc_fields() {
  static const FieldList f = [] {
    FieldList all = vsc_line1();
    for (int n = 1; n <= 2; ++n) {
      const FieldList& c = vsc_converter(n);
      all.insert(all.end(), c.begin(), c.end());
    }
    return all;
  }();
  return f;
}

}  // namespace kelvane::tx::format::psse_rawx
