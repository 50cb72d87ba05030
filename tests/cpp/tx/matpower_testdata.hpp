// Where the public case files are: beside the checkout, or beside the
// repository that a work tree belongs to.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kelvane::testing {

inline std::filesystem::path testdata_dir() {
  namespace fs = std::filesystem;
  for (fs::path p : {fs::path(KELVANE_TESTDATA_DIR),
                     fs::path(KELVANE_SOURCE_DIR) / ".." / ".." / "shared" / "testdata"})
    if (fs::is_directory(p)) return p;
  return {};
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace kelvane::testing
