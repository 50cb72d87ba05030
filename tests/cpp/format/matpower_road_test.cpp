// A MATPOWER case read from a path and written back through the roads.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kelvane/emit/emit.hpp"
#include "kelvane/read/parse_request.hpp"

namespace kelvane {
namespace {

using core::output::Fidelity;
using core::output::MemoryPlace;

// Built from a compile-time source directory, so the tests do not depend on the working directory.
const std::string kCase9 = std::string(KELVANE_SOURCE_DIR) + "/examples/data/case9.m";

// Binary mode keeps line endings as they are on disk, which the byte comparison of the replay
// needs. A file that cannot be opened gives an empty string.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Uses EXPECT because the ASSERT macros return void and cannot stand in a function that returns a
// value.
Module read_case9() {
  auto source = core::source::Source::from_path(kCase9);
  EXPECT_TRUE(source.ok());
  auto m = read::parse_request(std::move(*source), {});
  EXPECT_TRUE(m.ok()) << (m.ok() ? "" : m.error().fmt_display());
  return std::move(*m);
}

// The output root is checked even though the callers read their artifacts from a MemoryPlace.
core::Result<core::output::ArtifactOutput> emit(const Module& m, std::string_view target) {
  return kelvane::emit::emit_module_request(m, target, *core::output::check_output_root("out"));
}

TEST(MatpowerRoad, ReadsRecordsAndReplaysExactly) {
  Module m = read_case9();
  const auto& net = m.value.get<tx::network::BalancedNetwork>();
  EXPECT_EQ(net->buses->size(), 9u);
  EXPECT_EQ(net->name, "case9");
  ASSERT_EQ(m.records.sources.size(), 1u);
  EXPECT_EQ(m.records.sources[0].name, "case9.m");
  EXPECT_EQ(m.records.sources[0].format->view(), "matpower");
  EXPECT_EQ(m.records.retained_source->declared_format()->view(), "matpower");

  // The target equals the format the module was read from, so the output is the retained source
  // byte for byte and its fidelity is ExactSameFormat.
  auto out = emit(m, "matpower");
  ASSERT_TRUE(out.ok()) << out.error().fmt_display();
  EXPECT_EQ(out->fidelity, Fidelity::ExactSameFormat);
  const auto& artifacts = std::get<MemoryPlace>(out->place).artifacts;
  ASSERT_EQ(artifacts.size(), 1u);
  EXPECT_EQ(artifacts[0].bytes, file_bytes(kCase9));
}

TEST(MatpowerRoad, PowerModelsTargetGoesThroughTheWriter) {
  Module m = read_case9();
  // A target other than the source format cannot replay the retained bytes; the network is written
  // anew and reported as Canonical.
  auto out = emit(m, "powermodels-json");
  ASSERT_TRUE(out.ok()) << out.error().fmt_display();
  EXPECT_EQ(out->fidelity, Fidelity::Canonical);
  const auto& artifacts = std::get<MemoryPlace>(out->place).artifacts;
  ASSERT_EQ(artifacts.size(), 1u);
  EXPECT_TRUE(artifacts[0].bytes.find("\"baseMVA\"") != std::string::npos);

  // Read back from memory, the document classifies as PowerModels JSON and
  // carries the same buses.
  auto again = core::source::Source::from_memory("case9.json",
                                                 core::source::Bytes::copy_of(artifacts[0].bytes));
  auto m2 = read::parse_request(std::move(*again), {});
  ASSERT_TRUE(m2.ok()) << m2.error().fmt_display();
  EXPECT_EQ(m2->value.get<tx::network::BalancedNetwork>()->buses->size(), 9u);
  EXPECT_EQ(m2->records.retained_source->declared_format()->view(), "powermodels-json");
  // pm is accepted as another name of powermodels-json, so this target matches the format just
  // recorded and the second module replays exactly.
  auto replay = emit(*m2, "pm");
  ASSERT_TRUE(replay.ok());
  EXPECT_EQ(replay->fidelity, Fidelity::ExactSameFormat);
}

}  // namespace
}  // namespace kelvane
