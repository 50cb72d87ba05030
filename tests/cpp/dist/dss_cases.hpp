// The shared OpenDSS case files: every script under the test data's
// "opendss" folder (included files among them), none without test data.
#pragma once

#include <algorithm>
#include <filesystem>
#include <vector>

#include "../tx/matpower_testdata.hpp"

namespace kelvane::testing {

inline std::vector<std::filesystem::path> shared_dss_cases() {
  std::vector<std::filesystem::path> out;
  const std::filesystem::path dir = testdata_dir() / "opendss";
  if (testdata_dir().empty() || !std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.path().extension() == ".dss") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kelvane::testing
