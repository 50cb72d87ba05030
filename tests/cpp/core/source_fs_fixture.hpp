// Temporary directories, files and environment settings for the source and
// output tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/error/error.hpp"

namespace kelvane::testing {

// Owns one fresh directory and deletes the whole tree at the end of its life. Helpers take paths
// relative to it and return full paths.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kelvane-test-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs the string's own writable memory.
    char* p = ::mkdtemp(tmpl.data());
    if (p != nullptr) path_ = p;
  }
  ~TempDir() {
    std::error_code ec;
    // The error code overload is used because an exception leaving a destructor would end the
    // program.
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would delete the same directory a second time, while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Writes a file (creating its directories) and returns its full path.
  std::string write(const std::string& rel, const std::string& bytes) const {
    std::string full = *this / rel;
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    // The unnamed stream is closed at the end of this statement, so the bytes are written before
    // the path is returned.
    std::ofstream(full, std::ios::binary) << bytes;
    return full;
  }
  std::string mkdir(const std::string& rel) const {
    std::string full = *this / rel;
    std::filesystem::create_directories(full);
    return full;
  }
  std::string symlink(const std::string& target, const std::string& rel) const {
    std::string full = *this / rel;
    // The target is stored as given and need not exist, but the link's parent directory must.
    std::filesystem::create_symlink(target, full);
    return full;
  }
  std::string fifo(const std::string& rel) const {
    std::string full = *this / rel;
    ::mkfifo(full.c_str(), 0600);
    return full;
  }
  // Entry names of a directory, sorted.
  std::vector<std::string> entries(const std::string& rel = "") const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(rel.empty() ? path_ : *this / rel)) {
      names.push_back(e.path().filename().string());
    }
    // Directory iteration has no defined order, so sorting makes results comparable.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

// Sets (or unsets) an environment variable for the life of the guard.
class EnvGuard {
 public:
  EnvGuard(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied because a later setenv may invalidate the pointer from getenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Guards on the same variable must end in reverse order of creation, as nested scopes ensure;
  // otherwise an outdated value is restored.
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // The pointer is kept without a copy, so the name must outlive the guard, as a string literal
  // does.
  const char* name_;
  std::optional<std::string> old_;
};

inline std::string read_file(const std::string& path) {
  // A file that cannot be opened reads as empty text.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

template <class T>
std::string code_of(const core::error::Result<T>& r) {
  return r.ok() ? std::string("ok") : std::string(r.error().code());
}

template <class T>
std::string message_of(const core::error::Result<T>& r) {
  // An unexpected success gives "", which fails a comparison with any real message.
  if (r.ok() || r.error().principal() == nullptr) return "";
  return r.error().principal()->message();
}

}  // namespace kelvane::testing
