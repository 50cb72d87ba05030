// PSS/E .con, .sub and .mon: reading and writing throughput, action
// resolution and automatic expansion over a synthetic 10,000-bus network.
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "bench_common.hpp"
#include "tx/contingency/con.hpp"
#include "tx/contingency/expand.hpp"
#include "tx/contingency/mon.hpp"
#include "tx/contingency/resolve.hpp"
#include "tx/contingency/sub.hpp"

namespace {

namespace c = kelvane::tx::contingency;
using kelvane::bench::seconds_per_run;

// 100,000 cases of three actions each over the branches, machines and
// loads of the synthetic network.
std::string con_text(const kelvane::bench::net::BalancedNetwork& n) {
  const auto& branches = *n->branches;
  const auto& gens = *n->generators;
  std::string out = "/ synthetic contingency description\n";
  for (std::size_t i = 0; i < 100000; ++i) {
    // The modulo cycles through both tables, so each needs at least one row: an empty one would
    // make this a division by zero. The indexes wrap independently, so the branch and the machine
    // of a case need not be near each other.
    const auto& b = branches[i % branches.size()];
    const auto& g = gens[i % gens.size()];
    out += "CONTINGENCY 'CASE " + std::to_string(i) + "'\n";
    out += "  OPEN LINE FROM BUS " + std::to_string(b.from) + " TO BUS " + std::to_string(b.to) +
           " CKT 1\n";
    out += "  REMOVE MACHINE 1 FROM BUS " + std::to_string(g.bus) + "\n";
    out += "  SET BUS " + std::to_string(g.bus) + " LOAD TO 12.5 MW\n";
    out += "END\n";
  }
  // Each case has closed itself with its own END; this last one closes the whole description.
  out += "END\n";
  return out;
}

// A high-water mark that never falls during the process, so two readings show only growth beyond
// the earlier peak. Linux reports it in kilobytes, which the division by 1024 in main relies on.
long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main() {
  const auto network = kelvane::bench::synthetic(10000);
  const std::string con = con_text(network);
  std::string sub;
  // The inner END closes the JOIN group and the outer one the SUBSYSTEM.
  for (int a = 1; a <= 7; ++a) {
    sub += "SUBSYSTEM 'AREA " + std::to_string(a) + "'\n  AREA " + std::to_string(a) +
           "\n  JOIN\n    ZONES 1 3 KVRANGE 100 400\n  END\nEND\n";
  }
  std::string mon;
  // The bus numbers run up to 20001, more than the network has buses. That is harmless because
  // this text is only read and written, never resolved against the network.
  for (int i = 0; i < 20000; ++i) {
    mon +=
        "MONITOR BRANCHES\n " + std::to_string(i + 1) + " " + std::to_string(i + 2) + " 1\nEND\n";
  }
  mon += "MONITOR VOLTAGE RANGE ALL BUSES 0.95 1.05\nEND\n";
  const double mb = static_cast<double>(con.size()) / 1e6;

  // Parsed once outside the timing, since both the write and the resolve measurements below need
  // the set.
  const c::ContingencySet set = c::read_psse_con(con).value().set;
  const double read_s = seconds_per_run([&] { (void)c::read_psse_con(con); });
  std::string written;
  // The text is kept outside the lambda because the write rate is worked out from the written
  // size, while the read rate uses the input size.
  const double write_s = seconds_per_run([&] { written = c::write_psse_con(set); });
  std::printf("con: %.1f MB, read %.0f MB/s, write %.0f MB/s\n", mb, mb / read_s,
              static_cast<double>(written.size()) / 1e6 / write_s);
  const double sub_s = seconds_per_run([&] { (void)c::read_psse_sub(sub); });
  const double mon_s = seconds_per_run([&] { (void)c::read_psse_mon(mon); });
  const auto mon_set = c::read_psse_mon(mon).value().set;
  const double mon_w = seconds_per_run([&] { (void)c::write_psse_mon(mon_set); });
  std::printf("sub: read %.0f MB/s; mon: read %.0f MB/s, write %.0f MB/s\n",
              static_cast<double>(sub.size()) / 1e6 / sub_s,
              static_cast<double>(mon.size()) / 1e6 / mon_s,
              static_cast<double>(mon.size()) / 1e6 / mon_w);

  const double ctx_s = seconds_per_run([&] { (void)c::resolve::build_lookup_maps(network); });
  const c::ResolutionContext ctx = c::resolve::build_lookup_maps(network);
  const double resolve_s = seconds_per_run([&] { (void)c::resolve::resolve_actions(set, ctx); });
  // 300000 is the 100,000 cases times three actions from con_text, and must change with them. A
  // resolve time of 0.15 s prints as 2.00 M actions/s.
  std::printf("context %.1f ms; resolve %.2f M actions/s\n", ctx_s * 1e3,
              300000.0 / resolve_s / 1e6);

  // 1,000 in-service branches: a subsystem of the buses 1 to 1001 holds the
  // ring branches between them.
  const c::SubsystemSet subs = c::read_psse_sub("SUBSYSTEM S\n BUSES 1 1001\nEND\n").value().set;
  const auto buses = c::expand::subsystem_bus_set(subs.subsystems[0], network);
  std::size_t inside = 0;
  for (const auto& b : *network->branches) {
    // The whole condition is evaluated first and adds 0 or 1, so a branch counts only when both
    // its ends lie in 1 to 1001.
    inside += b.from >= 1 && b.from <= 1001 && b.to >= 1 && b.to <= 1001;
  }
  std::printf("expansion subsystem: %zu buses, %zu branches\n", buses.size(), inside);
  // SINGLE has to come first: the peak never falls, so the far larger set of pairs would hide its
  // memory use. With 1,000 branches, DOUBLE has 1000 * 999 / 2 = 499,500 pairs.
  for (const char* spec : {"SINGLE BRANCH IN SUBSYSTEM S\n", "DOUBLE BRANCH IN SUBSYSTEM S\n"}) {
    const c::ContingencySet auto_set = c::read_psse_con(spec).value().set;
    std::size_t cases = 0, bytes = 0;
    const long rss_before = peak_rss_kb();
    const double s = seconds_per_run(
        [&] {
          auto e = c::expand::expand_automatic(auto_set, ctx, subs);
          cases = e.set.cases.size();
          bytes = c::write_psse_con(e.set).size();
        },
        1.0);
    // The precision in %.6s cuts the spec to its first word, SINGLE or DOUBLE, and so also drops
    // its newline.
    std::printf(
        "%.6s: %zu cases, %.1f MB text, %.2f M cases/s expanded and written, peak RSS "
        "%ld MB (was %ld MB)\n",
        spec, cases, static_cast<double>(bytes) / 1e6, static_cast<double>(cases) / s / 1e6,
        peak_rss_kb() / 1024, rss_before / 1024);
  }
  return 0;
}
