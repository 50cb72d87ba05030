// The emit roads of calculation values: which network each instance and
// solution kind writes, its one note, and the refusals.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../dist/fixtures.hpp"
#include "kelvane/emit/emit.hpp"
#include "prob/instance/lindist3flow.hpp"

namespace kelvane::write {
namespace {

namespace inst = prob::instance;
namespace sol = prob::solution;
using core::output::MemoryPlace;

// The whole case is one reference bus with no branches, loads or generators, so the solutions
// built on it need bus columns of length one and empty columns elsewhere.
tx::network::BalancedNetwork one_bus_case() {
  tx::network::BalancedNetwork net("calc", 100.0);
  auto& body = net.make_mut();
  body.buses.mut().resize(1);
  body.buses.mut()[0].id = 7;
  body.buses.mut()[0].kind = tx::network::BusType::ref;
  body.buses.mut()[0].base_kv = 100;
  return net;
}

// Everything beside the value starts empty, so the emit road finds no retained source to replay;
// the last test fills in the records itself to get the other outcome.
Module holding(ModuleValue value) {
  return Module{std::move(value), {}, {}};
}

// The output root is dereferenced without a check, which relies on "out" being accepted. Refusals
// come back in the result, so callers must test `ok()` before reading the output.
core::Result<core::output::ArtifactOutput> emitted(const Module& m, std::string_view target) {
  return emit::emit_module_request(m, target, *core::output::check_output_root("out"));
}

// Artifacts are joined without a separator, since callers only search for a short text and a
// format may write several. `std::get` throws `std::bad_variant_access` if the output went
// anywhere but memory, which fails the test.
std::string all_bytes(const core::output::ArtifactOutput& out) {
  std::string all;
  for (const auto& a : std::get<MemoryPlace>(out.place).artifacts) all += a.bytes;
  return all;
}

// One module with the single note expected for it. Code and message are kept apart here and joined
// by a space when compared.
struct NoteCase {
  Module module;
  std::string code;
  std::string message;
};

// Emits each module and requires canonical fidelity, exactly the one expected note, and `written`
// somewhere in the bytes. The last check shows that the network was really written beside the note
// about what was left out.
void expect_one_note(const std::vector<NoteCase>& cases, std::string_view target,
                     std::string_view written) {
  for (const NoteCase& c : cases) {
    const std::string type(type_name(c.module.value));
    auto out = emitted(c.module, target);
    // A failed ASSERT returns from this helper only: the remaining cases are skipped, but the
    // calling test goes on, for instance to its next target.
    ASSERT_TRUE(out.ok()) << type << ": " << out.error().fmt_display();
    EXPECT_EQ(out->fidelity, core::output::Fidelity::Canonical) << type;
    std::vector<std::string> notes;
    for (const auto& d : out->diagnostics) {
      // Only the note families of this road are collected. Diagnostics with other codes, such as
      // losses reported by a format's writer, neither fail the case nor count towards the one
      // note.
      if (d.code().starts_with("EMIT.CALCULATION") || d.code().starts_with("EMIT.SOLUTION") ||
          d.code().starts_with("EMIT.RELAXATION"))
        notes.push_back(std::string(d.code()) + " " + d.message());
    }
    // Comparing whole vectors catches a missing note, a repeated one and a changed text in a
    // single check, and prints all collected notes on failure.
    EXPECT_EQ(notes, std::vector<std::string>{c.code + " " + c.message}) << type;
    EXPECT_NE(all_bytes(*out).find(written), std::string::npos) << type;
  }
}

// For "matpower" and "kelvane.DcPfInstance" this gives "matpower represents a grid case, not the
// complete kelvane.DcPfInstance; emitted its electrical network".
std::string calculation_note(std::string_view target, std::string_view type) {
  return std::string(target) + " represents a grid case, not the complete " + std::string(type) +
         "; emitted its electrical network";
}

std::string solution_note(std::string_view target, std::string_view type) {
  return std::string(target) + " cannot represent every " + std::string(type) +
         " result; emitted the network values it supports, while Kelvane IR retains the "
         "complete solution";
}

// All values share one network, so the cases differ only in the kind of value held. Instances get
// the calculation code, the DC solution the solution code, and the relaxation a code of its own.
TEST(CalculationRoads, TransmissionInstancesAndSolutions) {
  const auto net = one_bus_case();
  // Held by shared pointer because the solution check below takes its instance that way; the same
  // instance is later copied into a module as a case of its own.
  auto opf = std::make_shared<const inst::AcOpfInstance>(
      inst::AcOpfInstance{net, {}, {}, std::nullopt});
  sol::SocwrOpfValues w;
  // One entry for the one bus; the check must accept the column before there is a solution to
  // emit.
  w.bus_voltage_magnitude_squared = {1.0};
  auto socwr = sol::check_socwr_opf_values(opf, sol::Termination::converged, w, 0.0);
  ASSERT_TRUE(socwr.ok()) << socwr.error().fmt_display();
  auto dc = std::make_shared<const inst::DcPfInstance>(inst::DcPfInstance{net, {}, {}, {}});
  auto dc_solved = sol::check_dc_pf_values(dc, sol::Termination::converged, {0.5}, {0}, {}, {}, {});
  ASSERT_TRUE(dc_solved.ok());

  const std::string calc = "EMIT.CALCULATION.DATA_OMITTED";
  std::vector<NoteCase> cases;
  cases.push_back({holding(inst::DcPfInstance{net, {}, {}, {}}), calc,
                   calculation_note("matpower", "kelvane.DcPfInstance")});
  cases.push_back({holding(inst::AcPfInstance{net, {}, {}}), calc,
                   calculation_note("matpower", "kelvane.AcPfInstance")});
  cases.push_back({holding(inst::DcOpfInstance{net, {}, {}, {}, {}}), calc,
                   calculation_note("matpower", "kelvane.DcOpfInstance")});
  cases.push_back({holding(*opf), calc, calculation_note("matpower", "kelvane.AcOpfInstance")});
  cases.push_back({holding(inst::AcScucInstance{net, {}}), calc,
                   calculation_note("matpower", "kelvane.AcScucInstance")});
  cases.push_back({holding(*dc_solved), "EMIT.SOLUTION.DATA_OMITTED",
                   solution_note("matpower", "kelvane.DcPfSolution")});
  // The relaxation does not use `solution_note`: its message says that the squared voltages and
  // the bound are left out, and that the network comes from the instance alone.
  cases.push_back({holding(*socwr), "EMIT.RELAXATION.DATA_OMITTED",
                   "matpower cannot represent SOCWR W-space values or the objective lower bound; "
                   "emitted the instance network without treating the relaxation as an AC power "
                   "flow solution"});
  // `mpc.baseMVA` is a field of every MATPOWER case, so finding it shows that a case was written,
  // whatever its values.
  expect_one_note(cases, "matpower", "mpc.baseMVA");
}

// Runs the multiconductor kinds through two targets. The values are built once and the case list
// is rebuilt for each target, because the target's name is part of every message.
TEST(CalculationRoads, DistributionInstancesAndSolutions) {
  const auto feeder = dist_fixtures::four_wire_feeder();
  auto pf = std::make_shared<const inst::McAcPfInstance>(inst::McAcPfInstance{feeder, {}});
  // Column lengths must fit the feeder: the voltage columns hold twice as many entries as it has
  // wires, 8 for this four-wire one and 6 for the three-phase one below.
  auto solved = sol::check_mc_ac_pf_voltages(pf, sol::Termination::converged, sol::Column(8, 1.0),
                                             sol::Column(8, 0.0), sol::Column(4, 0.0));
  ASSERT_TRUE(solved.ok()) << solved.error().fmt_display();
  // Both LinDist3Flow instances are derived from this one three-phase OPF instance.
  inst::McAcOpfInstance base{dist_fixtures::three_phase_feeder(), {}, {}, {}};
  auto ld_opf = inst::lindist3flow::new_lindist3flow_opf_instance(base, {});
  ASSERT_TRUE(ld_opf.ok()) << ld_opf.error().fmt_display();
  auto ld_pf = inst::lindist3flow::new_lindist3flow_pf_instance(base, {});
  ASSERT_TRUE(ld_pf.ok()) << ld_pf.error().fmt_display();
  sol::LinDist3FlowOpfValues v;
  v.terminal_voltage_magnitude_squared = sol::Column(6, 1.0);
  v.line_active_power = v.line_reactive_power = sol::Column(3, 0.0);
  v.source_active_power = v.source_reactive_power = sol::Column(3, 0.0);
  // The power flow solution takes the same values struct as the OPF, but is tied to the power flow
  // instance.
  auto ld_solved = sol::new_lindist3flow_pf_solution(
      std::make_shared<const inst::LinDist3FlowPfInstance>(*ld_pf), sol::Termination::converged,
      v);
  ASSERT_TRUE(ld_solved.ok()) << ld_solved.error().fmt_display();
  for (std::string_view target : {"dss", "bmopf-json@0.1.0"}) {
    std::vector<NoteCase> cases;
    cases.push_back({holding(*ld_opf), "EMIT.CALCULATION.DATA_OMITTED",
                     calculation_note(target, "kelvane.LinDist3FlowOpfInstance")});
    cases.push_back({holding(*ld_pf), "EMIT.CALCULATION.DATA_OMITTED",
                     calculation_note(target, "kelvane.LinDist3FlowPfInstance")});
    cases.push_back({holding(*ld_solved), "EMIT.SOLUTION.DATA_OMITTED",
                     solution_note(target, "kelvane.LinDist3FlowPfSolution")});
    cases.push_back({holding(*pf), "EMIT.CALCULATION.DATA_OMITTED",
                     calculation_note(target, "kelvane.McAcPfInstance")});
    cases.push_back({holding(inst::McAcOpfInstance{feeder, {}, {}, {}}),
                     "EMIT.CALCULATION.DATA_OMITTED",
                     calculation_note(target, "kelvane.McAcOpfInstance")});
    cases.push_back({holding(*solved), "EMIT.SOLUTION.DATA_OMITTED",
                     solution_note(target, "kelvane.McAcPfSolution")});
    // The marker is the line `l1`, spelled as each format names it: `Line.l1` in DSS, a quoted
    // name in JSON. Both feeders must therefore contain a line of that name.
    expect_one_note(cases, target, target == "dss" ? "Line.l1" : "\"l1\"");
  }
}

// Two refusals are told apart. An unsupported value type means the name is known but cannot take
// this kind; an unknown format means the name is not recognized on the value's road. Names match
// exactly, so another version or upper case is unknown.
TEST(CalculationRoads, Refusals) {
  const auto net = one_bus_case();
  const auto feeder = dist_fixtures::four_wire_feeder();
  struct Case {
    Module module;
    const char* target;
    const char* error;
  };
  const Case cases[] = {
      // The commitment format writes solutions only.
      {holding(inst::AcScucInstance{net, {}}), "goc3",
       "REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE: a kelvane.AcScucInstance module cannot be emitted "
       "as goc3; serialize writes Kelvane IR"},
      // A road refuses the other side's names as unknown.
      {holding(inst::McAcPfInstance{feeder, {}}), "matpower",
       "REQUEST.EMIT.UNKNOWN_FORMAT: matpower is not a recognized target format name"},
      {holding(feeder), "psse",
       "REQUEST.EMIT.UNKNOWN_FORMAT: psse is not a recognized target format name"},
      {holding(inst::DcPfInstance{net, {}, {}, {}}), "dss",
       "REQUEST.EMIT.UNKNOWN_FORMAT: dss is not a recognized target format name"},
      // Versioned BMOPF names take the distribution kinds only.
      {holding(inst::AcPfInstance{net, {}, {}}), "bmopf-json@0.2.0",
       "REQUEST.EMIT.UNSUPPORTED_VALUE_TYPE: a kelvane.AcPfInstance module cannot be emitted as "
       "bmopf-json@0.2.0; serialize writes Kelvane IR"},
      {holding(inst::McAcPfInstance{feeder, {}}), "bmopf-json@0.3.0",
       "REQUEST.EMIT.UNKNOWN_FORMAT: bmopf-json@0.3.0 is not a recognized target format name"},
      {holding(inst::McAcPfInstance{feeder, {}}), "BMOPF-JSON@0.1.0",
       "REQUEST.EMIT.UNKNOWN_FORMAT: BMOPF-JSON@0.1.0 is not a recognized target format name"},
  };
  for (const Case& c : cases) {
    auto out = emitted(c.module, c.target);
    // This must stop the test, since `error()` is meaningful only on a failed result.
    ASSERT_FALSE(out.ok()) << c.target;
    EXPECT_EQ(out.error().fmt_display(), c.error) << c.target;
  }
}

// A derived network never replays the source its module keeps: the instance
// of a case read from a file is written anew, with its note.
TEST(CalculationRoads, DerivedNetworkIsWrittenAnew) {
  // The text is no usable case; its word "kept" only marks whether the source's bytes reach the
  // output.
  auto source = core::source::Source::from_memory(
      "case.m", core::source::Bytes::copy_of("function mpc = kept\n"));
  // The declared format equals the target used below, which a same-format replay needs.
  source->set_declared_format(*core::ident::FormatId::parse("matpower"));
  Module m = holding(inst::DcPfInstance{one_bus_case(), {}, {}, {}});
  m.records.retained_source = std::move(*source);
  m.records.value_read_from_source = true;
  auto out = emitted(m, "matpower");
  ASSERT_TRUE(out.ok()) << out.error().fmt_display();
  // Step 3 replays a calculation read from a case of the target's own format.
  EXPECT_EQ(out->fidelity, core::output::Fidelity::ExactSameFormat);
  // Only this flag changes between the two emissions. The retained source is still there, so the
  // switch from an exact replay to a canonical writing is due to the flag alone.
  m.records.value_read_from_source = false;
  auto anew = emitted(m, "matpower");
  ASSERT_TRUE(anew.ok()) << anew.error().fmt_display();
  EXPECT_EQ(anew->fidelity, core::output::Fidelity::Canonical);
  EXPECT_EQ(all_bytes(*anew).find("kept"), std::string::npos);
}

}  // namespace
}  // namespace kelvane::write
